#pragma once
// The launcher's one writer of ini files: sets keys of sections and keeps
// every other line (comments, blank lines, unknown sections, order).
// Several writers share "config.ini" with the host, so each call changes
// exactly the lines of its own keys.
#include <string>
#include <vector>

struct LauncherIniEntry {
  std::string section, key, value;
};

// Sets `key` = `value` (null: empty) in [section]. Section and key match
// without regard to ASCII case; a key commented out with one "#" comes back
// to life in its place; a missing key goes after the section's last non-blank
// line; a missing section is appended. A missing file is created. A file that
// exists but cannot be read as text, or that the user made read-only, is left
// as it is. The file is replaced atomically; failures are reported on
// standard error. True when the file holds the key now; else `error` (when
// given) says why not.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value,
                           std::string* error = nullptr);
// The same for several keys in one replacement of the file: all of them are
// written, or none.
bool launcher_ini_kv_write_all(const char* path, const std::vector<LauncherIniEntry>& entries,
                               std::string* error = nullptr);
// Whether a write to the file would be refused (unreadable, not text,
// read-only): false with `error` saying why. Nothing is written.
bool launcher_ini_writable(const char* path, std::string* error = nullptr);
// Nothing said yet: the next failed write is said (tests).
void launcher_ini_reset_for_tests();
