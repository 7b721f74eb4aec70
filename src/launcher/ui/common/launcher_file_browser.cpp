/*
 * Lets the user browse folders inside the launcher and hands the chosen path to the request's
 * callback. Opening a request fills the shared g_picker state and works out a starting folder;
 * each drawn frame then lists that folder, lets clicks and typing change the state, and passes the
 * primary button or Return to the confirm step. Confirming either leaves a message in status and
 * keeps the browser open, or finishes. Finishing resets g_picker before it calls back, so code
 * that runs after a finish must not expect the old request there.
 */
#include "launcher/ui/common/launcher_file_browser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "launcher/launcher_model.h"
#include "launcher/launcher_picker.h"

namespace fs = std::filesystem;

BuiltinPickerState g_picker;

namespace {

// True only while draw_builtin_rom_picker_contents runs for the modal. builtin_picker_finish reads
// it because CloseCurrentPopup acts on the popup being drawn, so a finish from outside that popup
// has to leave popups alone.
bool s_in_modal = false;  // the contents being drawn live in the modal popup

template <size_t N>
void put(char (&dst)[N], const std::string& text) {
  std::snprintf(dst, N, "%s", text.c_str());
}

// Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes of 0x80 and up would be where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_dir(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(fs::path(p), ec);
}

bool is_file(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(fs::path(p), ec);
}

std::string current_dir() {
  std::error_code ec;
  const fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

void navigate(const std::string& dir) {
  put(g_picker.dir, dir);
  g_picker.name[0] = 0;
  g_picker.status[0] = 0;
}

}  // namespace

void open_builtin_picker(LauncherModel* model, PickRequest request) {
  g_picker = BuiltinPickerState{};
  g_picker.open = true;
  g_picker.kind = request.kind;
  g_picker.embedded = request.embedded;
  g_picker.patterns = std::move(request.patterns);
  g_picker.filter_label = std::move(request.filter_label);
  g_picker.on_pick = std::move(request.on_pick);
  put(g_picker.title, !request.title.empty() ? request.title
                      : request.kind == 2    ? std::string("Select folder")
                      : request.kind == 1    ? std::string("Save file")
                                             : std::string("Select file"));

  std::string start;
  const char* rom = launcher_model_rom_path(model);
  const char* appimage = std::getenv("RECOMP_APPIMAGE_PATH");
  const char* home = std::getenv("HOME");
  if (!request.initial_path.empty() && (is_file(request.initial_path) || is_dir(request.initial_path))) {
    start = request.initial_path;
  } else if (rom && *rom && is_file(rom)) {
    start = rom;
  } else if (appimage && is_dir(fs::path(appimage).parent_path().string())) {
    start = fs::path(appimage).parent_path().string();
  } else if (home) {
    start = home;
  } else {
    start = current_dir();
  }
  // A file as the start is split in two: "/roms/a.bin" goes whole into the name field (not for a
  // folder request) and leaves "/roms" as the folder to list.
  if (is_file(start)) {
    if (g_picker.kind != 2) put(g_picker.name, start);
    start = fs::path(start).parent_path().string();
  }
  // A bare "a.bin" has an empty parent, and HOME may name no folder; both end up in the working
  // directory.
  if (start.empty() || !is_dir(start)) start = current_dir();
  put(g_picker.dir, start);
  g_picker.focus_name = true;
}

// Compares the file name alone, lower-cased on both sides, so "*.BIN" accepts "/roms/Game.bin".
// One matching pattern is enough, and a request without patterns accepts everything.
bool builtin_picker_matches(const char* path) {
  if (g_picker.patterns.empty()) return true;
  const std::string file = lower(fs::path(path ? path : "").filename().string());
  for (const std::string& raw : g_picker.patterns) {
    const std::string pat = lower(raw);
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    // A "*" further in, as in "*.cleared.*", reads as the desktop dialogs
    // read it.
    if (launcher_pattern_has_inner_star(pat.c_str())) {
      if (launcher_pattern_glob(pat.c_str(), file.c_str())) return true;
    } else if (pat.size() >= 2 && pat[0] == '*') {
      // For "*.bin" the tail is ".bin", and the name must be at least those 4 bytes long before
      // its end is compared; without that test the subtraction would wrap below zero.
      const std::string tail = pat.substr(1);
      if (file.size() >= tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0) return true;
    } else if (file == pat) {
      return true;
    }
  }
  return false;
}

void builtin_picker_finish(const char* path) {
  if (s_in_modal) ImGui::CloseCurrentPopup();
  // Copy first: the callback may open another request, which resets the state.
  std::function<void(const char*)> callback = std::move(g_picker.on_pick);
  // `path` may point into g_picker, so its text is copied before the reset too; the callback's
  // pointer is good only during the call.
  const std::string chosen = path ? path : "";
  g_picker = BuiltinPickerState{};
  if (callback) callback(path ? chosen.c_str() : nullptr);
}

std::vector<PickerEntry> builtin_picker_list() {
  std::vector<PickerEntry> out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(g_picker.dir), fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    // Listing runs every frame, so a message already showing, such as a refusal from the confirm
    // step, is left in place.
    if (!g_picker.status[0]) put(g_picker.status, "Unable to open this folder.");
    return out;
  }
  for (const fs::directory_entry& entry : it) {
    std::error_code sec;
    // The link itself is looked at first; links and entries of unclear type get a second look that
    // follows them, so a link to a folder is listed as a folder.
    fs::file_status st = entry.symlink_status(sec);
    if (sec) continue;
    if (st.type() == fs::file_type::symlink || st.type() == fs::file_type::none || st.type() == fs::file_type::unknown) {
      st = entry.status(sec);
      if (sec) continue;
    }
    const bool dir = st.type() == fs::file_type::directory;
    const std::string path = entry.path().string();
    // Folders skip the patterns, or there would be no way down to the matching files; a folder
    // request lists nothing else.
    if (!dir && (g_picker.kind == 2 || !builtin_picker_matches(path.c_str()))) continue;
    out.push_back({path, dir});
  }
  std::sort(out.begin(), out.end(), [](const PickerEntry& a, const PickerEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lower(fs::path(a.path).filename().string()) < lower(fs::path(b.path).filename().string());
  });
  return out;
}

bool builtin_picker_confirm() {
  if (g_picker.kind == 2) {
    if (is_dir(g_picker.dir)) {
      const std::string dir = g_picker.dir;
      builtin_picker_finish(dir.c_str());
      return true;
    }
    put(g_picker.status, "Open an existing folder first.");
    return false;
  }
  if (g_picker.kind == 1) {
    fs::path target(g_picker.name);
    // A name such as "saves/" has no file part and is refused like an empty one.
    if (!g_picker.name[0] || !target.has_filename()) {
      put(g_picker.status, "Type a file name to save as.");
      return false;
    }
    // A relative name goes under the folder shown, even with a folder in it: "sub/a.txt" in
    // "/home" becomes "/home/sub/a.txt". A rooted one stays as typed.
    if (!target.has_root_directory()) target = fs::path(g_picker.dir) / target;
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = g_picker.dir;
    if (!is_dir(parent.string())) {
      put(g_picker.status, "That folder does not exist.");
      return false;
    }
    std::error_code ec;
    const bool exists = fs::exists(fs::status(target, ec));
    // The first press on an existing file only arms the overwrite and returns false; a second
    // press, with overwrite_armed set, gets through.
    if (ec || !exists || g_picker.overwrite_armed) {
      const std::string path = target.string();
      builtin_picker_finish(path.c_str());
      return true;
    }
    g_picker.overwrite_armed = true;
    put(g_picker.status, "That file already exists. Press Overwrite to replace it.");
    return false;
  }
  // A bare name is one read in the listing (or typed for it): it names the
  // file in the folder shown, as a name to save does, not one in whatever
  // folder the program happens to run in. A name with a folder in it is taken
  // as typed.
  std::string path = g_picker.name;
  if (g_picker.name[0] && !fs::path(g_picker.name).has_parent_path())
    path = (fs::path(g_picker.dir) / g_picker.name).string();
  if (is_file(path) && builtin_picker_matches(path.c_str())) {
    builtin_picker_finish(path.c_str());
    return true;
  }
  if (!g_picker.filter_label.empty()) {
    std::snprintf(g_picker.status, sizeof g_picker.status, "Select an existing file matching: %s",
                  g_picker.filter_label.c_str());
  } else {
    put(g_picker.status, "Select an existing file of the right type.");
  }
  return false;
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& theme, bool in_modal) {
  if (!g_picker.open) return;
  s_in_modal = in_modal;
  ImGui::TextColored(launcher_theme_color(theme, kThemeAccent), "%s", g_picker.title);
  ImGui::TextColored(launcher_theme_color(theme, kThemeTextMuted), "%s",
                     "Built-in browser (no desktop file-picker service required)");
  if (!g_picker.filter_label.empty())
    ImGui::TextColored(launcher_theme_color(theme, kThemeTextMuted), "Showing: %s", g_picker.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::TextUnformatted("Folder");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  // The field edits g_picker.dir in place, so the listing below follows the typing; Return only
  // decides which message shows.
  if (ImGui::InputText("##builtin_picker_directory", g_picker.dir, sizeof g_picker.dir,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_dir(g_picker.dir)) g_picker.status[0] = 0;
    else put(g_picker.status, "That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button("Up", ImVec2(82, 30))) {
    const fs::path parent = fs::path(g_picker.dir).parent_path();
    if (!parent.empty()) navigate(parent.string());
  }
  ImGui::SameLine();
  if (ImGui::Button("Home", ImVec2(82, 30))) {
    if (const char* home = std::getenv("HOME")) navigate(home);
  }

  // Listed after the folder controls, so Up and Home show their folder in this same frame; a
  // folder clicked in the loop below appears with the next.
  const std::vector<PickerEntry> entries = builtin_picker_list();
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
  for (const PickerEntry& e : entries) {
    const std::string file = fs::path(e.path).filename().string();
    const std::string label = (e.is_dir ? "[Folder] " + file : file) + "##" + e.path;
    const bool selected = !e.is_dir && e.path == g_picker.name;
    if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
      if (e.is_dir) {
        put(g_picker.dir, e.path);
        g_picker.name[0] = 0;
      } else {
        put(g_picker.name, e.path);
      }
      g_picker.status[0] = 0;
    }
  }
  ImGui::EndChild();

  if (g_picker.kind != 2) {
    ImGui::TextUnformatted(g_picker.kind == 1 ? "Save as" : "File");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (g_picker.focus_name) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_name = false;
    }
    // Return in the field answers as the primary button does.
    const bool entered = ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof g_picker.name,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    // Refers to the item drawn last, so it must directly follow the field. Typing another name
    // takes back the overwrite consent given for the old one.
    if (ImGui::IsItemEdited()) g_picker.overwrite_armed = false;
    // After a finish g_picker is empty or holds a request the callback just opened, so the rest of
    // this frame must not be drawn from it.
    if (entered && builtin_picker_confirm()) {
      s_in_modal = false;
      return;
    }
  }
  // Wrapped: a refusal names the request's file types, which may run past
  // the dialog's right edge.
  if (g_picker.status[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(theme, kThemeWarning));
    ImGui::TextWrapped("%s", g_picker.status);
    ImGui::PopStyleColor();
  }

  ImGui::Dummy(ImVec2(0, 6));
  const char* primary = g_picker.kind == 2                                  ? "Use this folder"
                        : g_picker.kind == 1 && g_picker.overwrite_armed ? "Overwrite"
                        : g_picker.kind == 1                              ? "Save here"
                                                                          : "Use selected file";
  bool finished = false;
  if (ImGui::Button(primary, ImVec2(180, 34))) finished = builtin_picker_confirm();
  // Without this test an Escape in the same frame could cancel a request the callback has only
  // just opened.
  if (!finished) {
    ImGui::SameLine();
    // Escape answers as Cancel does, also while a text field has the keys
    // (the file field has them from the start).
    if (ImGui::Button("Cancel", ImVec2(110, 34)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false))
      builtin_picker_finish(nullptr);
  }
  s_in_modal = false;
}
