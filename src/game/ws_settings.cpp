/*
 * Holds every option as canonical text together with where it came from, and moves these values
 * between the files, the environment and the host. WsSettingsLoad lays defaults, main file, local
 * file and environment over each other, the later one winning, and a row from the last two is
 * locked. WsSettingsSetValue and WsSettingCycle change the text and mark the row, and
 * WsSettingsSave writes the marked rows that differ from the file. Widescreen, fullscreen, pixel
 * aspect and volume are the host's: they are copied from its fields, and the save here leaves them
 * out.
 */
#include "game/ws_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/ws_context.h"
#include "game/ws_margin.h"
#include "util/atomic_file.h"
#include "util/write_notice.h"

namespace {

const char* const kBoolValues[] = {"0", "1"};
const char* const kBoolLabels[] = {"OFF", "ON"};
const char* const kAspectValues[] = {"auto", "16:9", "21:9", "32:9"};
const char* const kAspectLabels[] = {"AUTO", "16:9", "21:9", "32:9"};
const char* const kMarginValues[] = {"source", "clamp"};
const char* const kMarginLabels[] = {"SOURCE", "CLAMP"};
const char* const kFullscreenValues[] = {"0", "1", "2"};
const char* const kFullscreenLabels[] = {"WINDOWED", "BORDERLESS", "EXCLUSIVE"};
const char* const kPixelValues[] = {"0", "1", "2"};
const char* const kPixelLabels[] = {"CRT 4:3", "8:7", "1:1"};
const int kMaxWidthPresets[] = {384, 448, 512};
const int kVolumePresets[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

// The position in this table is the row number used everywhere, so entries cannot be moved alone.
// The value and label lists of a row run in parallel, with count entries each.
const WsSettingDef kSettings[kWsSettingRows] = {
    {0, "WIDESCREEN", "Graphics", "Widescreen", "TESSERA_WS", nullptr, kWsKindBool, kBoolValues, kBoolLabels,
     nullptr, 2, 0, 0, "1", 0},
    {1, "ASPECT", "Widescreen", "Aspect", "TESSERA_WS_ASPECT", nullptr, kWsKindChoice, kAspectValues, kAspectLabels,
     nullptr, 4, 0, 0, "auto", 0},
    {2, "MAX WIDTH", "Widescreen", "MaxWidth", nullptr, nullptr, kWsKindInt, nullptr, nullptr, kMaxWidthPresets, 3,
     342, 512, "512", 0},
    {3, "TRACK MARGIN", "Widescreen", "Margin", "TESSERA_WS_OFFWINDOW", "TESSERA_WS_TRACK_CLAMP", kWsKindChoice,
     kMarginValues, kMarginLabels, nullptr, 2, 0, 0, "source", 0},
    {4, "EXPANDED HUD", "Widescreen", "Hud", "TESSERA_WS_HUD", nullptr, kWsKindBool, kBoolValues, kBoolLabels,
     nullptr, 2, 0, 0, "1", 0},
    {5, "RIVAL IN MARGINS", "Widescreen", "Cull", "TESSERA_WS_CULL", nullptr, kWsKindBool, kBoolValues, kBoolLabels,
     nullptr, 2, 0, 0, "1", 0},
    {6, "FULLSCREEN", "Graphics", "Fullscreen", nullptr, nullptr, kWsKindChoice, kFullscreenValues, kFullscreenLabels,
     nullptr, 3, 0, 0, "0", 0},
    {7, "PIXEL ASPECT", "Graphics", "DisplayAspect", nullptr, nullptr, kWsKindChoice, kPixelValues, kPixelLabels,
     nullptr, 3, 0, 0, "0", 0},
    {8, "VOLUME", "Sound", "Volume", nullptr, nullptr, kWsKindInt, nullptr, nullptr, kVolumePresets, 11, 0, 100, "100",
     0},
    {9, "MINIMAP", "Video", "MiniMap", "TESSERA_WS_MINIMAP", nullptr, kWsKindBool, kBoolValues, kBoolLabels, nullptr,
     2, 0, 0, "1", 0},
    {10, "UNLOCK ALL TOURS", "Emulation", "UnlockAllTours", "TESSERA_UNLOCK_TOURS", nullptr, kWsKindBool, kBoolValues,
     kBoolLabels, nullptr, 2, 0, 0, "0", 3},
};

// The rows this layer writes into the configuration file.
bool is_file_row(uint32_t row) {
  // Rows 0, 6, 7 and 8 are missing because their values come from the host's fields and the host
  // writes them.
  return row == 1 || row == 2 || row == 3 || row == 4 || row == 5 || row == 9 || row == 10;
}

constexpr size_t kValueMax = 63;

struct Value {
  char text[kValueMax + 1];
  // Decides whether the row is locked, as well as what the menu names as its origin.
  uint32_t source;
};
Value s_values[kWsSettingRows];
// Set only by a change made in the session; loading and a successful save clear it.
bool s_changed[kWsSettingRows];

// Empty unless the last save failed, which is how a caller tells failure from nothing to write.
std::string s_save_error;

const char kLocalConfig[] = "config.local.ini";
std::string s_config_path = "config.ini";

// The layer's own stand-in for the host's fields while no host is bound.
uint8_t s_own_widescreen, s_own_fullscreen, s_own_aspect;
int32_t s_own_volume = 100;
WsHostConfig s_host = {&s_own_widescreen, &s_own_fullscreen, &s_own_aspect, &s_own_volume};

// Values are cut at 63 characters.
void copy_value(char* out, const char* text) {
  // Null text becomes an empty string.
  const size_t n = text ? strnlen(text, kValueMax) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

// Turns any text into the row's canonical value.
void canonicalize(uint32_t row, const char* text, char* out) {
  const WsSettingDef& d = kSettings[row];
  char buf[128];
  snprintf(buf, sizeof buf, "%s", text ? text : "");
  WsTrim(buf);
  if (!buf[0]) {
    // An empty text means the default, not an empty value.
    copy_value(out, d.def);
    return;
  }
  if (d.kind == kWsKindInt) {
    long v = strtol(buf, nullptr, 10);
    // A number out of range goes to the nearer end: 9999 for MAX WIDTH gives 512. Text without
    // digits reads as 0 and is held to the range as well.
    v = std::clamp<long>(v, d.min, d.max);
    snprintf(out, kValueMax + 1, "%ld", v);
    return;
  }
  if (d.kind == kWsKindBool) {
    // A word that is neither yes nor no falls back to the row's default.
    copy_value(out, WsParseBool(buf, WsParseBool(d.def, 0)) ? "1" : "0");
    return;
  }
  for (uint32_t i = 0; i < d.count; i++)
    if (WsCiEq(buf, d.values[i])) {
      // The table's own spelling is stored, so that later comparisons with strcmp hold whatever
      // case the user typed.
      copy_value(out, d.values[i]);
      return;
    }
  if (row == kWsRowMargin && (WsCiEq(buf, "wrap") || WsCiEq(buf, "0") || WsCiEq(buf, "off"))) {
    copy_value(out, "clamp");
    return;
  }
  // ASPECT alone keeps a text outside its list, so that a free ratio such as 5:3 survives; other
  // rows take their default.
  copy_value(out, row == kWsRowAspect ? buf : d.def);
}

// Leaves s_changed alone, so a value set by loading is not taken for one that needs saving.
void set_row(uint32_t row, const char* text, uint32_t source) {
  canonicalize(row, text, s_values[row].text);
  s_values[row].source = source;
}

std::string section_header(const char* section) { return std::string("[") + section + "]"; }

// The narrowest and widest field a free ASPECT may ask for: a square field
// (narrower ones never widen the picture) up to the widest choice offered.
constexpr double kAspectMin = 1.0, kAspectMax = 32.0 / 9.0;

// Whether a text read from a file is a value the row can hold (the
// canonical form may still differ: case, blanks, the margin's other words).
// A whole number outside an integer row's range is one: it is held to the
// nearer end, and *clamped tells so.
bool value_fits(uint32_t row, const char* text, bool* clamped) {
  const WsSettingDef& d = kSettings[row];
  char buf[128];
  snprintf(buf, sizeof buf, "%s", text ? text : "");
  const char* v = WsTrim(buf);
  *clamped = false;
  // A blank value fits because canonicalize turns it into the default.
  if (!*v) return true;
  if (d.kind == kWsKindInt) {
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    // Stricter than canonicalize: 50x is refused here, though the conversion there would take the
    // 50.
    if (end == v || *end) return false;
    *clamped = n < d.min || n > d.max;
    return true;
  }
  // The fallback of -1 cannot be mistaken for a parsed 0 or 1.
  if (d.kind == kWsKindBool) return WsParseBool(v, -1) >= 0;
  for (uint32_t i = 0; i < d.count; i++)
    if (WsCiEq(v, d.values[i])) return true;
  if (row == kWsRowMargin) return WsCiEq(v, "wrap") || WsCiEq(v, "0") || WsCiEq(v, "off");
  if (row == kWsRowAspect) {
    const double a = WsAspectRatio(v);
    // The small allowance admits a rounded 32:9 such as 3.5555555556, which lies a hair above the
    // limit.
    return a >= kAspectMin && a <= kAspectMax * (1 + 1e-9);
  }
  return false;
}

// One file's value for a row, when it has one the row can hold; a value it
// cannot hold is reported with its line and leaves the row as it was.
bool read_file_row(const char* path, uint32_t row, char* out, size_t capacity) {
  const WsSettingDef& d = kSettings[row];
  const std::string header = section_header(d.section);
  int line = 0;
  // A key with nothing after it counts as missing, so a lower layer's value stays in force.
  if (!WsConfigReadStr(path, header.c_str(), d.key, out, capacity, &line) || !out[0]) return false;
  bool clamped = false;
  if (!value_fits(row, out, &clamped)) {
    fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, line, d.key);
    return false;
  }
  if (clamped) {
    char used[kValueMax + 1];
    // Only for the message: out keeps the text as read, and set_row applies the same limit to it.
    canonicalize(row, out, used);
    fprintf(stderr, "%s:%d: '%s' out of range, using %s\n", path, line, d.key, used);
  }
  return true;
}

// The canonical value the configuration file holds for a row; false when the
// key is missing there.
bool file_value(uint32_t row, char* out) {
  char raw[512];
  const WsSettingDef& d = kSettings[row];
  if (!WsConfigReadStr(s_config_path.c_str(), section_header(d.section).c_str(), d.key, raw, sizeof raw))
    return false;
  // Made canonical so that a file saying ON compares equal to the 1 held here and causes no
  // needless write.
  canonicalize(row, raw, out);
  return true;
}

void load_host_rows(bool include_widescreen) {
  char num[16];
  // Left out when the environment decides widescreen, as the host's field would otherwise replace
  // that value and undo its lock.
  if (include_widescreen) set_row(kWsRowWidescreen, *s_host.widescreen ? "1" : "0", kWsSourceConfig);
  snprintf(num, sizeof num, "%d", (int)*s_host.fullscreen);
  set_row(kWsRowFullscreen, num, kWsSourceConfig);
  // The row has only three choices, so a field of 3 or more reads as the first.
  snprintf(num, sizeof num, "%d", *s_host.display_aspect >= 3 ? 0 : (int)*s_host.display_aspect);
  set_row(kWsRowPixelAspect, num, kWsSourceConfig);
  snprintf(num, sizeof num, "%d", (int)*s_host.volume);
  set_row(kWsRowVolume, num, kWsSourceConfig);
}

bool nonempty(const char* s) { return s && *s; }

// Every row reads its default before the settings are loaded.
[[maybe_unused]] const bool s_defaults_set = [] {
  for (uint32_t row = 0; row < kWsSettingRows; row++) set_row(row, kSettings[row].def, kWsSourceDefault);
  return true;
}();

}  // namespace

void WsSettingsBindHost(const WsHostConfig* host) {
  // All four pointers are needed, since they are followed later without a test. The struct is
  // copied, but the fields it points to must live as long as the binding.
  if (host && host->widescreen && host->fullscreen && host->display_aspect && host->volume)
    s_host = *host;
  else
    s_host = WsHostConfig{&s_own_widescreen, &s_own_fullscreen, &s_own_aspect, &s_own_volume};
}

// Null or an empty path returns to the default name.
void WsSettingsSetConfigPath(const char* path) { s_config_path = nonempty(path) ? path : "config.ini"; }
const char* WsSettingsConfigPath() { return s_config_path.c_str(); }

void WsSettingsLoad() {
  char buf[512];
  // The key in either file counts as a decision; the value read into buf is not used here.
  const bool has_key = WsConfigReadStr(s_config_path.c_str(), "[Graphics]", "Widescreen", buf, sizeof buf) ||
                       WsConfigReadStr(kLocalConfig, "[Graphics]", "Widescreen", buf, sizeof buf);
  // Widescreen stays on until the user decides otherwise in a file.
  if (!has_key && !nonempty(WsEnvStr("TESSERA_WS"))) *s_host.widescreen = 1;
  // Every row starts again from its default, which also drops changes not yet saved.
  for (uint32_t row = 0; row < kWsSettingRows; row++) {
    s_changed[row] = false;
    set_row(row, kSettings[row].def, kWsSourceDefault);
  }
  for (uint32_t row = 0; row < kWsSettingRows; row++) {
    if (!is_file_row(row)) continue;
    const WsSettingDef& d = kSettings[row];
    // The order of these layers is their rank: each set_row replaces the value and source of the
    // one before, and a layer without a usable value changes nothing.
    if (read_file_row(s_config_path.c_str(), row, buf, sizeof buf)) set_row(row, buf, kWsSourceConfig);
    if (read_file_row(kLocalConfig, row, buf, sizeof buf)) set_row(row, buf, kWsSourceLocal);
    // This row has no environment variable, so it stops before d.env is used.
    if (row == kWsRowMaxWidth) continue;
    const char* env = WsEnvStr(d.env);
    // The first variable wins over the second. The second only has to be set: whatever its text,
    // it means clamp.
    if (nonempty(env))
      set_row(row, env, kWsSourceEnv);
    else if (d.env2 && nonempty(WsEnvStr(d.env2)))
      set_row(row, "clamp", kWsSourceEnv);
  }
  // The loop above skipped the host's rows, so they are still at their defaults until this call.
  load_host_rows(true);
  const char* ws = WsEnvStr("TESSERA_WS");
  // Comes after the host's fields so that the environment has the last word and locks the row.
  if (nonempty(ws)) set_row(kWsRowWidescreen, ws, kWsSourceEnv);
}

// Widescreen set by the environment stays as it is; the other three host rows are always read
// again.
void WsSettingsSyncHost() { load_host_rows(s_values[kWsRowWidescreen].source != kWsSourceEnv); }

const WsSettingDef* WsSetting(uint32_t row) { return row < kWsSettingRows ? &kSettings[row] : nullptr; }
uint32_t WsSettingsCount() { return kWsSettingRows; }
// Points at the live text, which the next change to the row overwrites; copy it to keep the old
// value.
const char* WsSettingValue(uint32_t row) { return row < kWsSettingRows ? s_values[row].text : ""; }

const char* WsSettingDisplayValue(uint32_t row) {
  // Shared between calls and used only for the volume, so the text holds until the next volume
  // lookup.
  static char buf[32];
  if (row >= kWsSettingRows) return "";
  const WsSettingDef& d = kSettings[row];
  const char* v = s_values[row].text;
  if (row == kWsRowVolume) {
    snprintf(buf, sizeof buf, "%d%%", atoi(v));
    return buf;
  }
  if (d.kind == kWsKindBool) return WsParseBool(v, 0) ? "ON" : "OFF";
  if (d.kind == kWsKindChoice) {
    // A value without a label, such as a free ASPECT of 5:3, falls through and is shown as typed.
    for (uint32_t i = 0; i < d.count; i++)
      if (WsCiEq(v, d.values[i])) return d.labels[i];
  }
  return v;
}

int WsSettingInt(uint32_t row) {
  if (row >= kWsSettingRows) return 0;
  if (kSettings[row].kind == kWsKindBool) return WsParseBool(s_values[row].text, 0);
  // Reads leading digits only, so it suits rows whose values are numbers: 16:9 would give 16 and
  // source 0.
  return (int)strtol(s_values[row].text, nullptr, 10);
}

bool WsSettingBool(uint32_t row) { return WsSettingInt(row) != 0; }

uint32_t WsSettingSourceOf(uint32_t row) { return row < kWsSettingRows ? s_values[row].source : kWsSourceDefault; }

bool WsSettingLocked(uint32_t row) {
  const uint32_t s = WsSettingSourceOf(row);
  // These two layers are applied after config.ini, so a change saved there would be overridden at
  // the next load.
  return s == kWsSourceLocal || s == kWsSourceEnv;
}

// Null for a row that is not locked.
const char* WsSettingLockedBy(uint32_t row) {
  const uint32_t s = WsSettingSourceOf(row);
  if (s == kWsSourceLocal) return kLocalConfig;
  if (s != kWsSourceEnv) return nullptr;
  const WsSettingDef& d = kSettings[row];
  // Asks in the same order as the load: the second variable counts only when the first is empty.
  if (d.env && nonempty(WsEnvStr(d.env))) return d.env;
  if (d.env2) return d.env2;
  return "environment";
}

const char* WsSettingSourceName(uint32_t source) {
  switch (source) {
    case kWsSourceConfig: return "CONFIG";
    case kWsSourceLocal: return "LOCAL";
    case kWsSourceEnv: return "ENV";
    default: return "DEFAULT";
  }
}

int WsSettingsSetValue(uint32_t row, const char* text) {
  // 0 means nothing changed, whether the row is unknown, locked or already at that value.
  if (row >= kWsSettingRows || WsSettingLocked(row)) return 0;
  char v[kValueMax + 1];
  canonicalize(row, text, v);
  // Compared after the conversion, so ON over a stored 1 is no change and marks nothing.
  if (!strcmp(v, s_values[row].text)) return 0;
  copy_value(s_values[row].text, v);
  s_changed[row] = true;
  return 1;
}

int WsSettingCycle(uint32_t row, int direction) {
  if (row >= kWsSettingRows || direction == 0 || WsSettingLocked(row)) return 0;
  const WsSettingDef& d = kSettings[row];
  const char* cur = s_values[row].text;
  const int step = direction > 0 ? 1 : -1;
  char next[kValueMax + 1];
  if (d.kind == kWsKindBool) {
    copy_value(next, WsParseBool(cur, 0) ? "0" : "1");
  } else if (d.kind == kWsKindChoice) {
    // Stays -1 for a value outside the list, such as a free ASPECT; a step right then takes the
    // first choice and a step left the last.
    int pos = -1;
    for (uint32_t i = 0; i < d.count; i++)
      if (WsCiEq(cur, d.values[i])) pos = (int)i;
    const int n = (int)d.count;
    if (pos < 0)
      copy_value(next, d.values[step > 0 ? 0 : n - 1]);
    else
      copy_value(next, d.values[(pos + step + n) % n]);
  } else {
    // The longest preset list has 11 entries, so there is room for the current value too.
    int list[16];
    int n = 0;
    for (uint32_t i = 0; i < d.count && n < 16; i++) list[n++] = d.presets[i];
    const int now = (int)strtol(cur, nullptr, 10);
    // A value between presets is put among them, so the step goes to its neighbour: with 400 the
    // list is 384, 400, 448, 512, and right gives 448, left 384.
    if (std::find(list, list + n, now) == list + n && n < 16) list[n++] = now;
    std::sort(list, list + n);
    const int pos = (int)(std::find(list, list + n, now) - list);
    // A current value that did not fit the list steps from its sorted place.
    int at;
    if (pos < n)
      at = (pos + step + n) % n;
    else
      at = step > 0 ? (int)(std::upper_bound(list, list + n, now) - list) % n
                    : ((int)(std::lower_bound(list, list + n, now) - list) - 1 + n) % n;
    // Past either end the list wraps: volume 100 stepped right gives 0.
    snprintf(next, sizeof next, "%d", list[at]);
  }
  char canon[kValueMax + 1];
  canonicalize(row, next, canon);
  // A step that comes back to the same text is no change, so the row is not marked.
  if (!strcmp(canon, cur)) return 0;
  copy_value(s_values[row].text, canon);
  s_changed[row] = true;
  return 1;
}

void WsSettingsOnChange(uint32_t row, const char* old_value) {
  // Of all rows only the margin keeps state that a new value makes stale; an equal old value
  // resets nothing.
  if (row == kWsRowMargin && strcmp(old_value ? old_value : "", s_values[row].text) != 0) WsMarginReset();
}

namespace {

// The rows a save would write: unlocked, changed and different from what the
// file holds.
int pending_rows(bool pending[kWsSettingRows]) {
  int n = 0;
  for (uint32_t row = 0; row < kWsSettingRows; row++) {
    pending[row] = false;
    // A value that came from loading is not written, even when the file lacks its key.
    if (!is_file_row(row) || WsSettingLocked(row) || !s_changed[row]) continue;
    char have[kValueMax + 1];
    // Changed and changed back leaves nothing to write. A missing key always counts as different.
    if (file_value(row, have) && !strcmp(have, s_values[row].text)) continue;
    pending[row] = true;
    n++;
  }
  return n;
}

void emit_rows_of_section(std::string& out, const std::string& section, bool pending[kWsSettingRows],
                          bool written[kWsSettingRows]) {
  // Text before the first header belongs to no section, so no row can go there.
  if (section.empty()) return;
  for (uint32_t row = 0; row < kWsSettingRows; row++) {
    if (!pending[row] || written[row] || !WsCiEq(kSettings[row].section, section.c_str())) continue;
    out += kSettings[row].key;
    out += " = ";
    out += s_values[row].text;
    out += "\n";
    // Marked so that the later passes over the same text do not write the row a second time.
    written[row] = true;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Rewrites one "key = value" line: the text up to "=" and the blanks after
// it, the new value, then the blanks and comment that followed the old value.
std::string rewrite_line(const std::string& body, size_t eq, const char* value) {
  size_t vstart = eq + 1;
  while (vstart < body.size() && is_blank(body[vstart])) vstart++;
  // With the value 0, "Hud = 1  ; note" becomes "Hud = 0  ; note": the blanks before the comment
  // belong to the tail and are kept.
  size_t tail = body.find_first_of(";#", vstart);
  if (tail == std::string::npos) tail = body.size();
  while (tail > vstart && is_blank(body[tail - 1])) tail--;
  return body.substr(0, vstart) + value + body.substr(tail);
}

}  // namespace

int WsSettingsHasUnsaved() {
  bool pending[kWsSettingRows];
  return pending_rows(pending) > 0 ? 1 : 0;
}

// Returns 0 both when nothing is pending and when the write failed; WsSettingsSaveError tells them
// apart.
int WsSettingsSave() {
  // Cleared before the early return, so that an old failure is not reported for a save with
  // nothing to do.
  s_save_error.clear();
  bool pending[kWsSettingRows];
  if (pending_rows(pending) == 0) return 0;
  const char* path = s_config_path.c_str();
  std::string error;
  // Filled in by the callback below and counted after it.
  bool written[kWsSettingRows] = {};
  // The file is read again under the folder lock, so the lines the user or
  // another writer put there meanwhile stay. A file that exists but cannot
  // be read whole (or is no text) would lose every other setting if it were
  // replaced by our rows alone. A file the user made read-only stays as it
  // is too, though the folder would let the rename replace it.
  const AtomicUpdateResult result = atomic_file_update_text(
      path,
      [&](const std::string& text, bool, std::string* out_text) {
        std::string& out = *out_text;
        std::string section;
        out.reserve(text.size() + 256);
        size_t pos = 0;
        while (pos < text.size()) {
          size_t nl = text.find('\n', pos);
          // The line keeps its own ending, so a last line without one is copied exactly.
          size_t end = nl == std::string::npos ? text.size() : nl + 1;
          std::string line = text.substr(pos, end - pos);
          pos = end;
          size_t body_len = line.size();
          // The ending is split off and put back after a rewrite, so files with CR LF keep it.
          if (body_len && line[body_len - 1] == '\n') body_len--;
          if (body_len && line[body_len - 1] == '\r') body_len--;
          const std::string body = line.substr(0, body_len), ending = line.substr(body_len);
          size_t first = 0;
          while (first < body.size() && is_blank(body[first])) first++;
          if (first < body.size() && body[first] == '[') {
            // A new header ends the section before it: rows of that section whose key was not
            // found are added here, before the header is copied.
            emit_rows_of_section(out, section, pending, written);
            size_t close = body.find(']', first + 1);
            // Without a closing bracket the rest of the line is the name.
            section = body.substr(first + 1, (close == std::string::npos ? body.size() : close) - first - 1);
            if (section.size() > 31) section.resize(31);
            out += line;
            continue;
          }
          const size_t eq = body.find('=');
          // A commented-out setting does not match, since its comment sign becomes part of the
          // key.
          if (!section.empty() && eq != std::string::npos) {
            std::string key = body.substr(0, eq);
            const size_t k0 = key.find_first_not_of(" \t");
            const size_t k1 = key.find_last_not_of(" \t");
            key = k0 == std::string::npos ? std::string() : key.substr(k0, k1 - k0 + 1);
            if (key.size() > 63) key.resize(63);
            uint32_t match = kWsSettingRows;
            for (uint32_t row = 0; row < kWsSettingRows && match == kWsSettingRows; row++)
              if (pending[row] && !written[row] && WsCiEq(kSettings[row].key, key.c_str()) &&
                  WsCiEq(kSettings[row].section, section.c_str()))
                match = row;
            if (match < kWsSettingRows) {
              // Only the value changes; the key's spelling and the spacing stay the user's.
              out += rewrite_line(body, eq, s_values[match].text) + ending;
              written[match] = true;
              continue;
            }
          }
          // Everything not matched is passed on unchanged, comments and unknown keys included.
          out += line;
        }
        // Rows appended after a last line that has no ending of its own would run
        // into that line.
        bool any_left = false;
        for (uint32_t row = 0; row < kWsSettingRows; row++)
          if (pending[row] && !written[row] && WsCiEq(kSettings[row].section, section.c_str())) any_left = true;
        if (any_left && !out.empty() && out.back() != '\n') out += "\n";
        // The last section has no header after it to trigger this, so its remaining rows are added
        // at the end of the text.
        emit_rows_of_section(out, section, pending, written);
        for (uint32_t row = 0; row < kWsSettingRows; row++) {
          if (!pending[row] || written[row]) continue;
          out += "\n[";
          out += kSettings[row].section;
          out += "]\n";
          // Writes all pending rows of the section at once, so two missing rows share one new
          // header and the loop skips the second.
          emit_rows_of_section(out, kSettings[row].section, pending, written);
        }
        return true;
      },
      &error);
  if (result == kAtomicUpdateRefused || result == kAtomicUpdateFailed) {
    // The host's own settings follow into the same file in the same press,
    // and meet the same reason: it is said once.
    if (!write_notice_said_before(path, error)) fprintf(stderr, "[config.ini] options not saved: %s\n", error.c_str());
    // Never left empty here, because the menu takes an empty text for success. The rows keep their
    // changed marks, so the next press tries again.
    s_save_error = error.empty() ? "the file could not be written" : error;
    return 0;
  }
  if (result == kAtomicUpdateWritten) write_notice_written(path);
  int count = 0;
  for (uint32_t row = 0; row < kWsSettingRows; row++) {
    if (written[row]) count++;
    // Locked rows keep their source, and with it their lock; the others now count as coming from
    // the configuration file.
    if (!is_file_row(row) || WsSettingLocked(row)) continue;
    s_values[row].source = kWsSourceConfig;
    s_changed[row] = false;
  }
  // At least 1, since 0 is kept for a save that wrote nothing or failed.
  return count > 0 ? count : 1;
}

// The pointer holds until the next save or reset changes the text.
const char* WsSettingsSaveError() { return s_save_error.c_str(); }

double WsAspectRatio(const char* text) {
  auto positive = [](const char* t) {
    char* end = nullptr;
    const double v = strtod(t, &end);
    // Text that is no number, zero and negative values all give 0, which stands for no ratio.
    return end != t && v > 0 ? v : 0.0;
  };
  if (!text || !*text) return 0;
  if (const char* colon = strchr(text, ':')) {
    // The conversion stops at the colon, so the whole text can serve as the left side: 16:9 gives
    // 16 and 9, about 1.78.
    const double a = positive(text), b = positive(colon + 1);
    return a > 0 && b > 0 ? a / b : 0;
  }
  return positive(text);
}

void ws_settings_reset_for_tests() {
  s_save_error.clear();
  s_config_path = "config.ini";
  s_own_widescreen = s_own_fullscreen = s_own_aspect = 0;
  s_own_volume = 100;
  // Null puts the layer's own fields back, so a test does not write through an earlier test's
  // pointers.
  WsSettingsBindHost(nullptr);
  for (uint32_t row = 0; row < kWsSettingRows; row++) {
    s_changed[row] = false;
    set_row(row, kSettings[row].def, kWsSourceDefault);
  }
}
