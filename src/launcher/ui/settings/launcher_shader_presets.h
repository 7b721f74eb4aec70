#pragma once
// The display card's "Shader" row: GLSL presets found under
// "assets/shaders", a Browse for any shader file, the presets folder in the
// file manager, and Clear. The launcher only lists files and stores a path.
#include <string>
#include <vector>

#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

struct ShaderPresetEntry {
  std::string name;  // display name
  std::string path;  // full path, forward slashes
};

extern std::vector<ShaderPresetEntry> g_shader_presets;
// The presets folder; found through `asset` on the first scan when empty.
extern std::string g_shader_presets_root;

void refresh_shader_presets();
bool shader_path_matches(const std::string& entry_path, const char* model_path);
// The path a chosen preset is stored as: relative, so it travels with the
// program ("assets/shaders/..." for the SNES profile).
std::string shader_preset_stored_path(const LauncherModel* model, const std::string& preset_path);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);
