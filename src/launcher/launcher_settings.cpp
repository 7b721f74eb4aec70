/*
 * Moves launcher settings between a struct and the game's INI file, driven by one table that ties
 * each section and key to a struct field, a kind and a range. Loading reads the file line by line
 * and hands each matching value to a converter, which leaves the field alone when the value is
 * unusable, so the caller fills in defaults first. Saving compares the struct with an earlier copy
 * and writes only the rows that changed, in a single write. Both skip rows whose feature the
 * descriptor does not offer, and both do nothing for a system other than the supported one. A
 * separate check tells the user beforehand when changes could not be kept.
 */
#include "launcher/launcher_settings.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/launcher_ini.h"
#include "launcher/launcher_game.h"
#include "util/atomic_file.h"
#include "util/text_util.h"
#include "util/user_file.h"

namespace {

// The kind selects both the parser in apply_value and the wording in launcher_settings_save; a new
// kind needs a case in each, or it is treated as a plain integer.
enum Kind { kInteger = 0, kBoolean = 1, kText = 2, kOutputMethod = 3, kVsyncMode = 4, kDisplayAspect = 5 };

// Where a row's offer flag sits in the descriptor; -1 for none.
constexpr ptrdiff_t kNoOffer = -1;

// For the kinds other than text, the field must be an int32_t, since it is reached through a cast
// at the offset, and min and max bound the stored value, not the text in the file.
struct SettingRow {
  const char* section;
  const char* key;
  size_t offset;  // field in RecompLauncherCSettings
  size_t size;    // field size (texts)
  ptrdiff_t offer;
  int kind;
  int min, max;
};

// Expands to two members of the row, the offset and the size, which is why rows using it look one
// value short.
#define FIELD(f) offsetof(RecompLauncherCSettings, f), sizeof(RecompLauncherCSettings::f)
#define OFFER(f) ptrdiff_t(offsetof(RecompLauncherCGame, f))

// The array entries for player sources, dead zones and GUIDs spell out their element size by hand:
// 4 for an int32_t, 40 for a GUID text with its NUL. Those sizes must follow the struct if it
// changes.
const SettingRow kSettings[26] = {
    {"Graphics", "WindowScale", FIELD(window_scale), kNoOffer, kInteger, 1, 8},
    {"Graphics", "Fullscreen", FIELD(fullscreen), kNoOffer, kInteger, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(ignore_aspect_ratio), kNoOffer, kBoolean, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(linear_filtering), kNoOffer, kBoolean, 0, 1},
    {"Graphics", "OutputMethod", FIELD(output_method), kNoOffer, kOutputMethod, 0, 2},
    {"Graphics", "Shader", FIELD(shader_path), OFFER(shader_offered), kText, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(display_aspect), OFFER(display_aspect_offered), kDisplayAspect, 0, 2},
    {"Graphics", "FrameBlend", FIELD(frame_blend), OFFER(frame_blend_offered), kBoolean, 0, 1},
    {"Graphics", "VSync", FIELD(vsync), OFFER(vsync_offered), kVsyncMode, 1, 3},
    {"Graphics", "Renderer", FIELD(renderer_id), OFFER(renderer_offered), kText, 0, 0},
    {"Sound", "EnableAudio", FIELD(enable_audio), kNoOffer, kBoolean, 0, 1},
    {"Sound", "AudioFreq", FIELD(audio_freq), kNoOffer, kInteger, 8000, 96000},
    {"Sound", "Volume", FIELD(volume), kNoOffer, kInteger, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(msu1_enabled), OFFER(msu1_offered), kBoolean, 0, 1},
    {"Sound", "Msu1Dir", FIELD(msu1_dir), OFFER(msu1_offered), kText, 0, 0},
    {"General", "SkipLauncher", FIELD(skip_launcher), kNoOffer, kBoolean, 0, 1},
    {"General", "RunAhead", FIELD(run_ahead), OFFER(run_ahead_offered), kInteger, 0, 4},
    {"Rewind", "Enabled", FIELD(rewind_enabled), OFFER(rewind_offered), kBoolean, 0, 1},
    {"Rewind", "Depth", FIELD(rewind_depth), OFFER(rewind_offered), kInteger, 1, 600},
    {"Rewind", "Interval", FIELD(rewind_interval), OFFER(rewind_offered), kInteger, 1, 60},
    {"Controller", "SourceP1", offsetof(RecompLauncherCSettings, player_source[0]), 4, kNoOffer, kInteger, 0, 2},
    {"Controller", "SourceP2", offsetof(RecompLauncherCSettings, player_source[1]), 4, kNoOffer, kInteger, 0, 2},
    {"GamepadMap", "Deadzone", offsetof(RecompLauncherCSettings, deadzone_pct[0]), 4, kNoOffer, kInteger, 0, 100},
    {"GamepadMap", "DeadzoneP2", offsetof(RecompLauncherCSettings, deadzone_pct[1]), 4, kNoOffer, kInteger, 0, 100},
    {"Controller", "GuidP1", offsetof(RecompLauncherCSettings, pad_guid[0]), 40, kNoOffer, kText, 0, 0},
    {"Controller", "GuidP2", offsetof(RecompLauncherCSettings, pad_guid[1]), 40, kNoOffer, kText, 0, 0},
};

#undef FIELD
#undef OFFER

// Reads the flag as 32 bits at a byte offset, so each field named by OFFER must be an int32_t.
// Rows without a flag are in use for every game.
bool offered(const SettingRow& row, const RecompLauncherCGame* game) {
  if (row.offer == kNoOffer) return true;
  int32_t flag;
  std::memcpy(&flag, reinterpret_cast<const char*>(game) + row.offer, sizeof flag);
  return flag != 0;
}

int32_t* int_field(RecompLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + row.offset);
}
const int32_t* int_field(const RecompLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + row.offset);
}
char* text_field(RecompLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<char*>(s) + row.offset;
}
const char* text_field(const RecompLauncherCSettings* s, const SettingRow& row) {
  return reinterpret_cast<const char*>(s) + row.offset;
}

// Equality of two texts without regard to case, per byte.
bool equal(const char* a, const char* b) {
  for (;; a++, b++) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // Both bytes are equal here, so a NUL means that both texts ended together. A shorter text has
    // already failed against the other's next byte.
    if (!*a) return true;
  }
}

// Takes a whole decimal number within min and max, and leaves the output alone otherwise. For
// WindowScale (1 to 8), "3" is taken while "9" and "3x" are refused.
bool parse_int(const char* text, int min, int max, int32_t* out) {
  // strtoll would read an empty text as 0 and stop at its end, which would pass the tests below.
  if (!*text) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != 0 || v < min || v > max) return false;
  *out = int32_t(v);
  return true;
}

void trim_right(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
}

// Works in place: the result points into the caller's buffer, past any leading spaces.
char* trim(char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  trim_right(s);
  return s;
}

// Writes one file value into its field, or changes nothing if the value is not understood. It may
// cut the value buffer, so a value can be applied only once.
void apply_value(RecompLauncherCSettings* s, const SettingRow& row, char* value) {
  if (row.kind == kText) {
    // A text that does not fit is dropped whole, not shortened, as half a path or GUID would name
    // something else. A 40-byte GUID field takes at most 39 characters.
    if (std::strlen(value) < row.size) std::memcpy(text_field(s, row), value, std::strlen(value) + 1);
    return;
  }
  // An end-of-line comment is allowed after every value but a text.
  value[std::strcspn(value, "#;")] = 0;
  // Removes the space left before a comment: "3 ; large" becomes "3 " and then "3".
  value = trim(value);
  int32_t* field = int_field(s, row);
  int32_t v;
  switch (row.kind) {
    case kBoolean:
      if (StringEqualsNoCase(value, "true")) *field = 1;
      else if (StringEqualsNoCase(value, "false")) *field = 0;
      else if (parse_int(value, row.min, row.max, &v)) *field = v;
      break;
    case kOutputMethod:
      if (StringEqualsNoCase(value, "SDL")) *field = 0;
      else if (StringEqualsNoCase(value, "SDL-Software")) *field = 1;
      else if (StringEqualsNoCase(value, "OpenGL")) *field = 2;
      break;
    case kVsyncMode:
      // The field does not hold the file's number: on is 1, off is 2 and adaptive is 3, so "0" in
      // the file is stored as 2.
      if (StringEqualsNoCase(value, "adaptive")) *field = 3;
      else if (StringEqualsNoCase(value, "0") || StringEqualsNoCase(value, "false")) *field = 2;
      else if (StringEqualsNoCase(value, "1") || StringEqualsNoCase(value, "true")) *field = 1;
      break;
    case kDisplayAspect:
      if (equal(value, "4:3") || equal(value, "CRT") || equal(value, "0")) *field = 0;
      else if (equal(value, "8:7") || equal(value, "SquarePixels") || equal(value, "1")) *field = 1;
      else if (equal(value, "1:1") || equal(value, "SquareFrame") || equal(value, "2")) *field = 2;
      break;
    default:
      if (parse_int(value, row.min, row.max, &v)) *field = v;
      break;
  }
}

// Loading, saving and the notice all take the path from here, so they agree on the file. The
// fallback is relative to the working directory.
const char* config_path(const RecompLauncherCGame* game) {
  return game->config_path && *game->config_path ? game->config_path : "config.ini";
}

// Whether a text field holds its NUL inside the field.
bool text_in_field(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

int launcher_settings_supported(const RecompLauncherCGame* game) {
  return game && game->system_name && StringEqualsNoCase(game->system_name, "SUPER NINTENDO") ? 1 : 0;
}

// Keys absent from the file keep the caller's values. Lines are applied in order, so of a repeated
// key the last usable value wins.
void launcher_settings_load(RecompLauncherCSettings* settings, const RecompLauncherCGame* game) {
  if (!settings || !launcher_settings_supported(game)) return;
  FILE* f = user_file_fopen(config_path(game), kUserTextFileMax);
  if (!f) return;
  char line[2048];
  char section[64] = "";
  bool skipping = false;  // inside a line longer than the buffer
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    bool complete = n > 0 && line[n - 1] == '\n';
    // No line break and not yet at the end means the buffer filled up. A 5000-byte line arrives as
    // 2047, 2047 and 906 bytes: the first two pieces set the flag and the third is dropped by the
    // next test. A last line without a line break is at the end of the file and is still read.
    if (!complete && !std::feof(f)) {
      skipping = true;
      continue;
    }
    if (skipping) {  // the tail of an over-long line
      skipping = false;
      continue;
    }
    char* p = trim(line);
    if (!*p || *p == '#' || *p == ';') continue;
    if (*p == '[') {
      char* close = std::strchr(p, ']');
      if (!close) {
        // A broken heading clears the section, so the keys under it match no row instead of
        // landing in the previous section.
        section[0] = 0;
        continue;
      }
      *close = 0;
      trim_right(p + 1);
      std::snprintf(section, sizeof section, "%s", p + 1);
      continue;
    }
    // Splits at the first "=", so a path or other text value may contain more of them.
    char* eq = std::strchr(p, '=');
    if (!eq) continue;
    *eq = 0;
    trim_right(p);
    char* value = trim(eq + 1);
    for (const SettingRow& row : kSettings) {
      if (!StringEqualsNoCase(row.section, section) || !StringEqualsNoCase(row.key, p) || !offered(row, game))
        continue;
      apply_value(settings, row, value);
      // apply_value may have cut the buffer, and each section and key pair has one row, so the
      // search ends here.
      break;
    }
  }
  std::fclose(f);
}

// Leaves an empty text when there is nothing to say. The tests run from the gravest to the mildest
// and only the first that applies is reported; the later two need a file that was read.
void launcher_settings_config_notice(const RecompLauncherCGame* game, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!launcher_settings_supported(game)) return;
  const char* path = config_path(game);
  std::string text, reason, error;
  const int got = user_file_read(path, kUserTextFileMax, &text, &reason);
  // The writers here and in the game leave such a file as it is, so nothing
  // set in the launcher reaches it.
  if (got < 0) {
    std::snprintf(out, size,
                  "%s cannot be read (%s): the game starts with its built-in settings, and changes made here will not "
                  "be kept.",
                  path, reason.c_str());
  } else if (got > 0 && std::memchr(text.data(), 0, text.size())) {
    std::snprintf(out, size, "%s holds NUL bytes (it is not a text file): changes made here will not be kept.", path);
  } else if (got > 0 && !atomic_file_may_replace(path, &error)) {
    std::snprintf(out, size, "%s: changes made here will not be kept.", error.c_str());
  }
}

// The earlier copy should hold the values as loaded, because a row is written only where the two
// differ. Keys the user did not touch are therefore not added to the file.
void launcher_settings_save(const RecompLauncherCSettings* current, const RecompLauncherCSettings* before,
                            const RecompLauncherCGame* game) {
  if (!current || !before || !launcher_settings_supported(game)) return;
  const char* path = config_path(game);
  // Every change goes in one write: a file that is left as it is (the
  // user's read-only config.ini) is then said once for the launcher's close,
  // not once for each changed row, and no change is half kept.
  std::vector<LauncherIniEntry> entries;
  // Indexed by the field value, so the order must match the numbers apply_value stores for the
  // same words.
  static const char* const kOutputWords[] = {"SDL", "SDL-Software", "OpenGL"};
  static const char* const kAspectWords[] = {"4:3", "8:7", "1:1"};
  for (const SettingRow& row : kSettings) {
    if (!offered(row, game)) continue;
    if (row.kind == kText) {
      const char* now = text_field(current, row);
      const char* old = text_field(before, row);
      // Without a NUL inside the field, the comparison below would read on into the next one.
      if (!text_in_field(now, row.size) || !text_in_field(old, row.size)) continue;
      if (std::strcmp(now, old) == 0) continue;
      // A line break would end the line and start another key.
      if (std::strpbrk(now, "\r\n")) continue;
      entries.push_back({row.section, row.key, now});
      continue;
    }
    int32_t now = *int_field(current, row);
    // The range test also protects the word tables: with min 0 and max 2, an index outside their
    // three entries cannot get through.
    if (now == *int_field(before, row) || now < row.min || now > row.max) continue;
    char text[16];
    const char* word = text;
    switch (row.kind) {
      case kOutputMethod: word = kOutputWords[now]; break;
      case kDisplayAspect: word = kAspectWords[now]; break;
      // The reverse of loading: 1 is written as "1", 2 as "0" and 3 as "adaptive".
      case kVsyncMode: word = now == 1 ? "1" : now == 2 ? "0" : "adaptive"; break;
      default: std::snprintf(text, sizeof text, "%d", int(now)); break;
    }
    entries.push_back({row.section, row.key, word});
  }
  // These two keys follow from the source and have no row in the table, so loading ignores them.
  // Changing player 1 from 0 to 2 writes SourceP1 = 2 under Controller and EnableGamepad1 = true
  // under GamepadMap.
  for (int p = 0; p < 2; p++) {
    if (current->player_source[p] == before->player_source[p]) continue;
    entries.push_back({"GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                       current->player_source[p] == 2 ? "true" : "false"});
  }
  // With no changes the file is not touched at all.
  if (!entries.empty()) launcher_ini_kv_write_all(path, entries);
}
