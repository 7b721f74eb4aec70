#pragma once
// The desktop's own file dialogs (zenity or kdialog, run as child processes
// with a cleaned environment). Results of the try operations: 1 a path is in
// the caller's buffer, 0 the user cancelled (or picked a file of the wrong
// type), -1 no native dialog could be used: the caller falls back to its
// built-in browser.

int launcher_native_file_picker_available();
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                           char* out, int capacity);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                                char* out, int capacity);
int launcher_try_pick_folder(const char* title, char* out, int capacity);
// The same, reduced to 1 (chosen) or 0.
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_name, char* out,
                       int capacity);
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_name,
                            char* out, int capacity);
int launcher_pick_folder(const char* title, char* out, int capacity);
int launcher_pick_rom(char* out, int capacity);

// Whether a file name (no folder) fits a pattern whose "*" may stand past its
// first character: each "*" stands for any run of characters and everything
// else for itself, ASCII letters in either case ("*.cleared.*" fits
// "save.srm.cleared.1"). The desktop dialogs read such patterns the same way.
bool launcher_pattern_glob(const char* pattern, const char* name);
// Whether the pattern has a "*" past its first character.
bool launcher_pattern_has_inner_star(const char* pattern);

// Runs when GANTRY_PICKER_SELFTEST asks for it (prints its findings on
// standard output); 1 when it ran, 0 when not asked.
int launcher_file_picker_selftest();

// The warning shown when a picked file does not match the patterns. SDL's
// simple message box by default; tests install a recorder.
typedef void (*LauncherMessageBoxFn)(const char* title, const char* text);
void launcher_picker_set_message_box_hook(LauncherMessageBoxFn fn);

// Exposed for tests: 1 when zenity or kdialog is on PATH by that name;
// whether the desktop asks for kdialog first.
int linux_have_cmd(const char* name);
int linux_desktop_prefers_kdialog();
