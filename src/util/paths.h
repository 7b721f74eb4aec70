#pragma once
// Where the program is and absolute forms of paths, on fixed buffers: used at
// start-up, by relaunches and by whoever keeps files beside the executable.
// Every function returns 1 on success and 0 when the answer does not fit its
// buffer (nothing is ever cut short) or cannot be found.
#include <cstddef>

constexpr size_t kPathBufferSize = 1024;

// `path` made absolute against the current directory ("%s/%s" when relative).
int tessera_abspath(const char* path, char* out, size_t size);
// The executable: $APPIMAGE when set and non-empty (the image file, not its
// mounted contents), else /proc/self/exe.
int tessera_exe_path(char* out, size_t size);
// The executable's file name without its folder, a final ".exe" (any case)
// dropped when something remains before it.
int tessera_exe_basename(char* out, size_t size);
// The executable's folder with its separator ("/opt/game/"); "./" when it
// cannot be found. Writes kPathBufferSize bytes at most.
void get_exe_dir(char* out);
// "<executable folder><relative>"; 0 when the folder is unknown.
int tessera_exe_dir_path(const char* relative, char* out, size_t size);

// The small files the game and the launcher share ("keybinds.ini",
// "rom.cfg") live where the run keeps the user's other files: beside the
// executable, or in the working folder once the run was told so (a run whose
// config.ini was named with --config stays in the folder it was started in,
// with its saves and mods; so does a run whose executable's folder cannot be
// written). Off until set.
//
// `read_beside_exe`: the run works in its working folder only because it
// cannot write the executable's folder. What lies there (a remembered ROM,
// mods installed beside a program several players share) is still read
// where the working folder has none of its own; nothing is written there.
void tessera_set_user_files_in_working_dir(int on, int read_beside_exe = 0);
int tessera_user_files_in_working_dir();
int tessera_user_files_read_beside_exe();
// Why the start declined the executable's folder, when that was not because
// the user may not write it (a full disk, a path too long ...): in words
// that follow "this run leaves it as it is: ". Empty when it was, or when
// nothing declined it.
void tessera_set_exe_dir_declined_reason(const char* why);
const char* tessera_exe_dir_declined_reason();
// "<folder of those files><name>": the bare name (the working folder) when
// they live there or the executable's folder is unknown.
int tessera_user_file_path(const char* name, char* out, size_t size);
// "<executable folder><name>" for a run set to read beside the executable as
// above, to be read only where the working folder's own file is missing; 0
// for any other run or when the folder is unknown.
int tessera_user_file_read_beside_exe_path(const char* name, char* out, size_t size);

// A name beside `base` that nothing holds yet, for keeping a user's file
// aside without ever replacing an earlier one: `base` itself, else "<base>.1",
// "<base>.2" and so on. With `companion` (a suffix such as ".bak"), a name is
// only taken when "<name><companion>" is free too. 0 when no such name fits.
int tessera_unused_path(const char* base, const char* companion, char* out, size_t size);
