/*
 * Scans a folder for shader presets and draws the row that picks one for the model's shader path.
 * A scan rebuilds the shared list from disk; the row matches its entries against the stored path,
 * and a click turns an entry's full path into its stored form. A scan also fills in an empty
 * presets root, which the stored form and the folder button read, so it has to come before them.
 */
#include "launcher/ui/settings/launcher_shader_presets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/frame/launcher_loop.h"

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;
std::string g_shader_presets_root;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// For example, "crt/scan_lines-soft.glslp" becomes "Crt Scan Lines Soft". generic_string gives
// forward slashes on every platform, so one test covers folder separators.
std::string display_name(const fs::path& rel) {
  std::string s = fs::path(rel).replace_extension().generic_string();
  for (char& c : s)
    if (c == '_' || c == '-' || c == '/') c = ' ';
  bool start = true;
  for (char& c : s) {
    if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    start = std::isspace(static_cast<unsigned char>(c)) != 0;
  }
  return s;
}

// A leading dot or underscore in the file name or in a folder below the root hides the preset:
// "_lib/blur.glsl" is skipped.
bool hidden_component(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

// The result may point into g_shader_presets and then dies at the next scan, so the row copies it
// into a string before scanning again.
const char* preview_of(const LauncherModel* m) {
  for (const ShaderPresetEntry& e : g_shader_presets)
    if (shader_path_matches(e.path, m->settings.shader_path)) return e.name.c_str();
  return m->settings.shader_path[0] ? "Custom" : "None";
}

}  // namespace

void refresh_shader_presets() {
  g_shader_presets.clear();
  if (g_shader_presets_root.empty()) g_shader_presets_root = asset("assets/shaders");
  const fs::path root(g_shader_presets_root);
  std::error_code ec;
  if (!fs::exists(root, ec) || ec) return;
  fs::recursive_directory_iterator it(root, ec), end;
  // A failed step ends the walk without throwing; the presets found up to then are still sorted
  // and kept.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code sec;
    fs::file_status st = entry.symlink_status(sec);
    // A link takes its target's type, so a link to a shader file is listed. The iterator's default
    // options don't descend into linked folders.
    if (!sec && (st.type() == fs::file_type::symlink || st.type() == fs::file_type::unknown)) st = entry.status(sec);
    if (sec || st.type() != fs::file_type::regular) continue;
    const std::string ext = lower(entry.path().extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    std::error_code rec;
    const fs::path rel = fs::relative(entry.path(), root, rec);
    if (rec || rel.empty() || hidden_component(rel)) continue;
    g_shader_presets.push_back({display_name(rel), entry.path().generic_string()});
  }
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}

// equivalent compares the files themselves, not their spelling, and reports an error for a missing
// one. The second try resolves the stored path through asset, for a relative path that doesn't
// lead there from the current directory.
bool shader_path_matches(const std::string& entry_path, const char* model_path) {
  if (!model_path || !*model_path) return false;
  std::error_code ec;
  if (fs::equivalent(fs::path(entry_path), fs::path(model_path), ec) && !ec) return true;
  std::error_code ec2;
  return fs::equivalent(fs::path(entry_path), fs::path(asset(model_path)), ec2) && !ec2;
}

// With the root at "/g/assets/shaders", the SNES profile stores "/g/assets/shaders/crt/a.glsl" as
// "assets/shaders/crt/a.glsl"; other profiles store it relative to the current directory. Where no
// relative path exists, as between two Windows drives, the full path is kept.
std::string shader_preset_stored_path(const LauncherModel* m, const std::string& preset_path) {
  const bool snes = m && m->system_name && std::strcmp(m->system_name, "SUPER NINTENDO") == 0;
  std::error_code ec;
  const fs::path base = snes ? fs::path(g_shader_presets_root) : fs::current_path(ec);
  if (ec) return preset_path;
  const fs::path rel = fs::relative(fs::path(preset_path), base, ec);
  if (ec || rel.empty()) return preset_path;
  return (snes ? fs::path("assets/shaders") / rel : rel).generic_string();
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m || !m->shader_offered) return;
  refresh_shader_presets();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float inner = style.ItemInnerSpacing.x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", "Shader");
  ImGui::SameLine(0, launcher_theme_size(th, kThemeGapColumn));
  // The combo gets what the three buttons and gaps leave: 600 available with a spacing of 4 gives
  // 600 - 214 - 12 = 374.
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * inner));
  const std::string preview = preview_of(m);
  const bool open = ImGui::BeginCombo("##shader_preset", preview.c_str());
  if (!open && m->settings.shader_path[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ImGui::SetTooltip("%s", m->settings.shader_path);
  if (open) {
    refresh_shader_presets();
    if (ImGui::Selectable("None", m->settings.shader_path[0] == 0)) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); i++) {
      const ShaderPresetEntry& e = g_shader_presets[i];
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(e.name.c_str(), shader_path_matches(e.path, m->settings.shader_path))) {
        const std::string stored = shader_preset_stored_path(m, e.path);
        launcher_model_set_shader_path(m, stored.c_str());
      }
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    // A path that matches no preset gets a disabled, selected entry, so the open list still shows
    // what is in use.
    if (m->settings.shader_path[0] && preview == "Custom") {
      ImGui::BeginDisabled();
      ImGui::Selectable("Custom", true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine(0, inner);
  if (ImGui::Button("Browse", ImVec2(78, 30))) {
    ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)", [m](const char* path) {
      if (path) launcher_model_set_shader_path(m, path);
    });
  }
  ImGui::SameLine(0, inner);
  if (ImGui::Button("Folder", ImVec2(72, 30))) {
    std::error_code ec;
    fs::create_directories(fs::path(g_shader_presets_root), ec);
    ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
    if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), g_shader_presets_root.c_str());
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("Open assets/shaders to add presets.");
  ImGui::SameLine(0, inner);
  ImGui::BeginDisabled(m->settings.shader_path[0] == 0);
  if (ImGui::Button("Clear", ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}
