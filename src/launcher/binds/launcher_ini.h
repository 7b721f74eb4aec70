#pragma once
// The launcher's one writer of ini files: sets one key of one section and
// keeps every other line (comments, blank lines, unknown sections, order).
// Several writers share "config.ini" with the host, so each call changes
// exactly one line.

// Sets `key` = `value` (null: empty) in [section]. Section and key match
// without regard to ASCII case; a key commented out with one "#" comes back
// to life in its place; a missing key goes after the section's last non-blank
// line; a missing section is appended. A missing file is created. A file that
// exists but cannot be read as text is left as it is. The file is replaced
// atomically; failures are reported on standard error.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
