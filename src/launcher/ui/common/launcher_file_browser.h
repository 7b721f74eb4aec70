#pragma once
// The launcher's own file browser: open a file, save a file or choose a
// folder, drawn with Dear ImGui in a modal (or inside the setup wizard). It
// lists its folder afresh every frame it is drawn.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/common/launcher_theme.h"

struct LauncherModel;

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;
  int32_t kind = 0;
  char title[96] = "Select file";
  char dir[1024] = "";
  char name[1024] = "";
  char status[256] = "";
  bool overwrite_armed = false;
  std::vector<std::string> patterns;
  std::string filter_label;
  std::function<void(const char*)> on_pick;
};

extern BuiltinPickerState g_picker;

struct PickerEntry {
  std::string path;  // the folder joined with the entry's name
  bool is_dir;
};

// Shows the browser for `request`, dropping (never answering) one still open.
void open_builtin_picker(LauncherModel* model, PickRequest request);
// One frame of the browser; `in_modal` when drawn inside the
// "##builtin_picker_modal" popup, which it then closes when it finishes.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool in_modal);
// Whether a file name passes the open request's patterns.
bool builtin_picker_matches(const char* path);
// Closes the browser and answers its callback with `path` (null: cancelled).
void builtin_picker_finish(const char* path);

// The listing of `dir` for the open request (folders first, then by
// lower-cased name); `status` gets "Unable to open this folder." when the
// folder cannot be read and no other message is showing.
std::vector<PickerEntry> builtin_picker_list();
// The primary button's press; true when it finished the browser.
bool builtin_picker_confirm();
