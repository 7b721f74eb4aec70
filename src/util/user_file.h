#pragma once
// Opening a file whose name the user gave: on the command line, in "rom.cfg"
// or "config.ini", or found where the user keeps saves, states, presets and
// mods. Such a name may lead anywhere: to a FIFO, whose plain open waits for
// a writer that never comes; to a device such as /dev/zero, which never ends;
// to a sparse file of gigabytes. Every reader of such a path opens it here:
// the open never waits, the descriptor itself (not the name, which may be
// swapped between a look and the open) must be a regular file no larger than
// the reader's cap, and nothing is read or allocated before both hold.
#include <cstdint>
#include <cstdio>
#include <string>

// Caps by kind of file.
// A ROM: the largest image the cartridge loader takes, copier header included.
constexpr uint64_t kUserRomFileMax = uint64_t(64) << 20;
// Text the user edits or the program writes for itself: config.ini and what
// it includes, keybinds.ini, rom.cfg, shader presets and shader sources, mod
// manifests and the mod state.
constexpr uint64_t kUserTextFileMax = uint64_t(8) << 20;

// Opens `path` for reading. Returns a close-on-exec descriptor in blocking
// mode of a regular file of at most `max_size` bytes (its size in *size when
// given, also when it is refused for its size). Otherwise -1 with errno set: ENOENT when nothing is at the path (a
// caller may take that as "no file" without a word), EISDIR for a folder,
// EINVAL for any other kind of file, EFBIG for a file over the cap, else the
// system's error; `reason` (when given) says it in words: "it is a folder",
// "it is not a regular file", "it is larger than N bytes" or the system's
// text. Links are followed.
int user_file_open(const char* path, uint64_t max_size, std::string* reason = nullptr, uint64_t* size = nullptr);

// After a failed open, from its errno: whether something was there but was
// refused for its kind or size, as against missing or not opened at all.
bool user_file_refused(int err);

// Whether user_file_open gives a descriptor: a probe that never waits. When
// not, errno and `reason` are as user_file_open leaves them.
bool user_file_readable(const char* path, uint64_t max_size, std::string* reason = nullptr);

// The same as a binary stdio stream.
FILE* user_file_fopen(const char* path, uint64_t max_size, std::string* reason = nullptr, uint64_t* size = nullptr);

// The whole file into *out. Returns 1 when read; 0 when nothing is at the
// path; -1 when refused or not read to its end, `reason` saying why. A file
// that grows past the cap while it is read is refused too, so memory stays
// within the cap whatever happens to the file.
int user_file_read(const char* path, uint64_t max_size, std::string* out, std::string* reason = nullptr);
