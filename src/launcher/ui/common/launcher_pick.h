#pragma once
// How a screen asks the user for a file or folder: one request, answered by
// the desktop's file chooser when one can run, else by the launcher's own
// browser; the screen sees only the callback.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;

struct PickRequest {
  int32_t kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
  std::string title;
  std::vector<std::string> patterns;
  std::string filter_label;
  std::string initial_path;  // only the built-in browser starts here
  bool embedded = false;     // drawn inside the setup wizard
  // Called at most once: the chosen path, or null when the user cancels.
  std::function<void(const char*)> on_pick;

  PickRequest() = default;
  PickRequest(PickRequest&&) = default;
  PickRequest& operator=(PickRequest&&) = default;
  PickRequest(const PickRequest&) = delete;
  PickRequest& operator=(const PickRequest&) = delete;
};

// The desktop chooser's answer; valid for the length of the callback.
extern char g_pick_buf[512];
// A desktop chooser was tried and could not run (never cleared).
extern bool g_native_picker_failed;

// The desktop choosers, as the launcher core offers them: 1 chosen (path in
// `out`), 0 cancelled, -1 could not run.
struct LauncherNativePickers {
  int (*available)();
  int (*pick_file)(const char* title, const char* const* patterns, int count, const char* filter, char* out,
                   int capacity);
  int (*pick_save_file)(const char* title, const char* const* patterns, int count, const char* filter, char* out,
                        int capacity);
  int (*pick_folder)(const char* title, char* out, int capacity);
};

// Whether GANTRY_BUILTIN_FILE_PICKER asks for the built-in browser: set to
// anything but "", "0", "false" or "FALSE".
bool launcher_builtin_picker_requested();

// Dispatches a request to the given desktop choosers, falling back to the
// built-in browser when asked for, when none is installed, for an unknown
// kind, or when the chooser cannot run.
void ui_pick_with(LauncherModel* model, PickRequest request, const LauncherNativePickers& natives);

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded);
// The BIOS request's title, patterns, label and starting path (no callback).
PickRequest bios_pick_request(LauncherModel* model, const char* title, bool embedded);

// A folder as a "file:" URL for the desktop's file manager; false with a
// message in `error` when it is not an existing folder.
bool launcher_directory_url(const char* path, std::string* url, std::string* error);
std::string launcher_directory_path_url(const std::string& path);

// The desktop choosers `ui_pick` uses. Empty until the launcher entry point
// installs the launcher core's choosers; while empty every request goes to
// the built-in browser.
extern LauncherNativePickers g_launcher_native_pickers;

// The one way a screen asks for a path.
void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  std::function<void(const char*)> on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick);
// A game-file request whose answer selects the ROM (a cancel changes nothing).
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded);
// A BIOS request whose answer becomes the BIOS choice (a cancel changes nothing).
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);
