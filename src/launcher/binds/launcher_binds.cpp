/*
 * Carries the binding screens' changes to the files of the active console profile and puts what
 * those files hold back into the model's label tables. The profile key picks the branch in each
 * entry point, and launcher_binds_load must run first because it sets the two paths from which the
 * file names are worked out. SNES pad layouts, controller profiles and hotkeys live in config.ini,
 * which is read again from disk at each use. Captures on the shared keyboard store copy the store,
 * change it in memory, then commit both files or put the copy back. Labels are refreshed after
 * that, so the screens show what was really stored.
 */
#include "launcher/binds/launcher_binds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/gb_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/binds/psx_pad_binds.h"
#include "launcher/binds/launcher_ini.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "util/text_util.h"

// Both hold the caller's pointers as given to launcher_binds_load, not copies, so those strings
// must outlive later calls here. Null or empty selects the built-in file names.
const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

namespace {

// Set by launcher_binds_set_zapper and handed out by launcher_binds_zapper_flags. The values
// launcher_binds_load finds go into the model, not into these two.
int s_zapper_mouse = 1;
int s_zapper_crosshair = 1;

// ---- Profile and paths -----------------------------------------------------

const char* profile_key(const LauncherModel* m) {
  // Null when the model, its profile or the key is missing. is_key is then false for any name, so
  // such a model falls through to the last, keyboard-store branch of a dispatcher that does not
  // test for a key first.
  return m && m->profile && m->profile->key ? m->profile->key : nullptr;
}

bool is_key(const LauncherModel* m, const char* key) {
  const char* k = profile_key(m);
  return k && std::strcmp(k, key) == 0;
}

const char* config_path() {
  return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}

// Both handhelds share one key file and one set of bindings, so every branch for them must test
// this rather than a single key.
bool is_gb(const LauncherModel* m) { return is_key(m, "gb") || is_key(m, "gbc"); }

// The key file of a profile key: relative names resolve against the working
// directory.
const char* key_file_for(const char* key) {
  // A path given at load wins over the per-profile names, whichever key is asked for. The pad
  // files follow it too, since they are placed relative to this result.
  if (g_launcher_keybinds_path && *g_launcher_keybinds_path) return g_launcher_keybinds_path;
  if (!key) return "keybinds.ini";
  if (std::strcmp(key, "n64") == 0) return "input.cfg";
  if (std::strcmp(key, "genesis") == 0) return "settings.ini";
  if (std::strcmp(key, "gb") == 0 || std::strcmp(key, "gbc") == 0) return "runtime_prefs.ini";
  return "keybinds.ini";
}
const char* key_file(const LauncherModel* m) { return key_file_for(profile_key(m)); }

// The pad-mapping files of the PlayStation and N64 profiles, beside their
// key files.
char s_psx_pad_path[1024];
char s_n64_pad_path[1024];

// Returns a static buffer that is refilled on each call, so the pointer stays valid but its text
// follows a later change of the key-file path.
const char* psx_pad_path() {
  gantry_pad_binds_sibling_path(key_file_for("psx"), "input.ini", s_psx_pad_path, sizeof s_psx_pad_path);
  return s_psx_pad_path;
}
// Works like psx_pad_path with a buffer of its own, so both results can be held at the same time.
const char* n64_pad_path() {
  gantry_n64_pad_binds_path(key_file_for("n64"), s_n64_pad_path, sizeof s_n64_pad_path);
  return s_n64_pad_path;
}

// ---- Labels ------------------------------------------------------------------

using LabelRow = char[32];

// The model keeps label tables for all 8 players.
LabelRow* key_labels(LauncherModel* m, int player) {
  // Players count from 1 here and the tables from 0. Null for a number outside 1 to 8, so callers
  // test the result or pass it to set_key_label, which accepts null.
  return player >= 1 && player <= 8 ? m->key_labels[player - 1] : nullptr;
}
LabelRow* pad_labels(LauncherModel* m, int player) {
  return player >= 1 && player <= 8 ? m->pad_labels[player - 1] : nullptr;
}
LabelRow* alt_labels(LauncherModel* m, int player) {
  return player >= 1 && player <= 8 ? m->alt_key_labels[player - 1] : nullptr;
}

// Ignores a null table and rows outside 0 to 23, which lets callers hand over the result of
// key_labels or alt_labels unchecked. 32 is the size of one LabelRow.
void set_key_label(LabelRow* table, int row, int32_t code) {
  if (table && row >= 0 && row < 24) binds_text_key_label(code, table[row], 32);
}

// ---- Keyboard profiles ("snes", "gba" and every key without a file of its own)

const int kSnesRowToStore[12] = {kGkbUp, kGkbDown, kGkbLeft, kGkbRight, kGkbA, kGkbB,
                                 kGkbX,  kGkbY,    kGkbL,    kGkbR,     kGkbStart, kGkbSelect};
// Without X and Y the rows after B move up: row 6 is L here but X in the SNES table. A row number
// therefore means nothing without the profile.
const int kGbaRowToStore[10] = {kGkbUp, kGkbDown, kGkbLeft, kGkbRight, kGkbA,
                                kGkbB,  kGkbL,    kGkbR,    kGkbStart, kGkbSelect};

int keyboard_rows(const LauncherModel* m) { return is_key(m, "gba") ? 10 : 12; }
// The row must already be below keyboard_rows(m); neither table is checked here, and the GBA one
// is two entries shorter.
int keyboard_store_button(const LauncherModel* m, int row) {
  return is_key(m, "gba") ? kGbaRowToStore[row] : kSnesRowToStore[row];
}

// ---- SNES gamepad layouts in config.ini ------------------------------------

constexpr int kLayoutSlots = 12;
// Slots stand in the order of the comma-separated value in the file, which differs from the
// screen: row 4 shows slot 6 (B), row 10 slot 5 (Start) and row 11 slot 4 (Back).
const char* const kDefaultTokens[kLayoutSlots] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                  "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Row r of the screen shows slot kRowSlot[r].
const int kRowSlot[kLayoutSlots] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by the button number launcher_binds_set_pad_button receives, in the same order as SDL's
// gamepad buttons from 0 (south) to 14 (d-pad right). Reordering it would store the wrong token.
const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

// The pad label the screens show for a layout token ("Lb" -> "L1", ...).
void token_label(const char* token, char out[32]) {
  struct Name {
    const char* token;
    const char* label;
  };
  // The shoulder buttons have two spellings, "L1" and "Lb", and both must give the same label,
  // since a layout in the file may hold either.
  static const Name kNames[] = {{"DpadUp", "D-Pad Up"},       {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                                {"DpadRight", "D-Pad Right"}, {"Back", "Back"},           {"Guide", "Guide"},
                                {"Start", "Start"},           {"L1", "L1"},               {"Lb", "L1"},
                                {"R1", "R1"},                 {"Rb", "R1"},               {"L2", "L2"},
                                {"R2", "R2"},                 {"L3", "L3"},               {"R3", "R3"}};
  std::string t = token ? token : "";
  // The starting label is the fallback: an empty token reads as unbound, and a token missing from
  // the table is shown as the file spells it.
  const char* label = t.empty() ? "(unbound)" : t.c_str();
  for (const Name& n : kNames)
    if (binds_text_equal_no_case(t, n.token)) label = n.label;
  binds_text_copy(out, 32, label);
}

// One token per slot in file order; an empty string is a slot with nothing bound.
struct Layout {
  std::string slot[kLayoutSlots];
};

// Any number but 2 gives player 1's key, so callers must have limited the player to 1 or 2 before
// writing.
const char* layout_key(int player) { return player == 2 ? "ControlsP2" : "Controls"; }

// The configuration file's lines as the gamepad readers see them: empty lines
// skipped, leading spaces/tabs and trailing spaces/tabs/CR removed.
std::vector<std::string> config_lines() {
  std::string text;
  std::vector<std::string> out;
  // A file that is missing or cannot be read gives no lines, and the readers below then return
  // their defaults or "not found".
  if (binds_text_read(config_path(), &text) <= 0) return out;
  size_t at = 0;
  // Equality is allowed so that a last line without a newline is still taken. After a final
  // newline this gives one empty piece, which is dropped below.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t a = at, b = end;
    while (a < b && (text[a] == ' ' || text[a] == '\t')) a++;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) b--;
    // Because blank lines are dropped here, every line returned has at least one character, and
    // the readers may look at line[0] without a check.
    if (b > a) out.emplace_back(text, a, b - a);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// "[name]" (or "[rest of line") -> name.
std::string section_name(const std::string& line) {
  // The line must start with "[". Text after the bracket is ignored: in "[KeyMap] x" the bracket
  // is at 7, so six characters from position 1 are taken, "KeyMap".
  size_t end = line.find(']');
  return line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Trims both ends, for pieces cut out of the middle of a line, where blanks can stand on either
// side.
std::string strip_piece(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
  return s.substr(a, b - a);
}

// Trims the end only. That is enough for a key cut from a config_lines line, whose leading blanks
// are already gone.
std::string rtrim_blanks(const std::string& s) {
  size_t b = s.size();
  while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
  return s.substr(0, b);
}

Layout read_layout(int player) {
  Layout layout;
  // Starting from the defaults means that slots a short value does not reach keep their default
  // token, as does a player whose line is missing.
  for (int i = 0; i < kLayoutSlots; i++) layout.slot[i] = kDefaultTokens[i];
  bool inside = false;
  for (const std::string& line : config_lines()) {
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      inside = binds_text_equal_no_case(section_name(line), "GamepadMap");
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    if (!binds_text_equal_no_case(rtrim_blanks(line.substr(0, eq)), layout_key(player))) continue;
    std::string value = line.substr(eq + 1);
    // A remark after the layout must go before the value is split, or it would become part of the
    // last token.
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    size_t at = 0;
    // An empty piece and a missing one differ. "DpadUp,,X" puts DpadUp in slot 0, unbinds slot 1,
    // puts X in slot 2 and leaves slots 3 to 11 at their defaults.
    for (int i = 0; i < kLayoutSlots; i++) {
      size_t comma = value.find(',', at);
      std::string piece = strip_piece(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      layout.slot[i] = piece.substr(0, 47);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    // The first matching line decides. The [KeyMap] reader further down works the other way round
    // and lets the last line win.
    break;
  }
  return layout;
}

std::string join_layout(const Layout& layout) {
  std::string value;
  for (int i = 0; i < kLayoutSlots; i++) {
    if (i) value += ", ";
    value += layout.slot[i];
  }
  // Twelve tokens of at most 47 characters and eleven separators come to 586, so a layout from
  // read_layout is not cut. The limit matches the 768-byte buffers that read the value back from a
  // controller profile.
  return value.substr(0, 767);
}

void write_layout(int player, const Layout& layout) {
  launcher_ini_kv_write(config_path(), "GamepadMap", layout_key(player), join_layout(layout).c_str());
}

std::string controller_section(const char* guid) {
  char name[96];
  // "Controller." takes 11 of the 95 usable characters, leaving 84 for the GUID. Readers and
  // writers both build the name here, so even a shortened one would be the same on both sides.
  std::snprintf(name, sizeof name, "Controller.%s", guid);
  return name;
}

// A key of [Controller.<guid>]; 1 only for a non-empty value.
int read_profile_key(const char* guid, const char* key, char* out, size_t size) {
  // Emptied before the first return, so a caller that ignores the result still finds a terminated
  // string.
  if (size) out[0] = 0;
  if (!guid || !*guid) return 0;
  std::string section = controller_section(guid);
  bool inside = false;
  for (const std::string& line : config_lines()) {
    // Lines starting with ";" are remarks as well here, while the layout and hotkey readers skip
    // only "#" lines.
    if (line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      inside = binds_text_equal_no_case(section_name(line), section);
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    if (!binds_text_equal_no_case(strip_piece(line.substr(0, eq)), key)) continue;
    // Unlike a layout or a hotkey, this value is not cut at "#", so a pad name may contain one.
    std::string value = strip_piece(line.substr(eq + 1));
    binds_text_copy(out, size, value.c_str());
    // The first line with this key ends the search even when its value is empty. An emptied key
    // therefore counts as absent, which is how a deleted profile is recognised.
    return out[0] != 0;
  }
  return 0;
}

// Also serves as the range check for the SNES functions: once it holds, player - 1 is a valid
// index and 3 - player is the other player.
bool snes_player(const LauncherModel* m, int player) { return is_key(m, "snes") && (player == 1 || player == 2); }

// No range check: the player must be 1 to 8 before this or player_on_pad is called.
const char* player_guid(const LauncherModel* m, int player) { return m->settings.pad_guid[player - 1]; }
bool player_on_pad(const LauncherModel* m, int player) { return m->settings.player_source[player - 1] == 2; }

// Reads the layout back from config.ini, so a write must come before it for the labels to show the
// new state.
void relabel_snes_pads(LauncherModel* m, int player) {
  LabelRow* labels = pad_labels(m, player);
  if (!labels) return;
  Layout layout = read_layout(player);
  for (int r = 0; r < kLayoutSlots; r++) token_label(layout.slot[kRowSlot[r]].c_str(), labels[r]);
}

// Writes all twelve default tokens out as a full line instead of removing the player's line.
void write_default_layout(int player) {
  Layout layout;
  for (int i = 0; i < kLayoutSlots; i++) layout.slot[i] = kDefaultTokens[i];
  write_layout(player, layout);
}

// ---- Hotkeys ([KeyMap]) ----------------------------------------------------

const char* const kHotkeyKey[18] = {"Fullscreen",    "Reset",         "Pause",         "PauseDimmed",
                                    "Turbo",         "WindowBigger",  "WindowSmaller", "VolumeUp",
                                    "VolumeDown",    "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
                                    "SolarDimmer",   "SolarLive",     "Rewind",        "SaveStateMenu",
                                    "OpenLauncher",  "TurboToggle"};
// Same order as kHotkeyKey, so an entry added to one table needs its partner in the other and a
// new value for the 18 used below. An empty entry is a hotkey with no key by default.
const char* const kHotkeyDefault[18] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "",   "",       "Keypad +", "Keypad -",
                                        "F",          "R",      "",        "",   "",    "F8", "F7", "Ctrl+L", "F9"};

// An empty value, "None" and "(unbound)" all end up as one label. The index must be 0 to 17.
void set_hotkey_label(LauncherModel* m, int n, const std::string& value) {
  bool unbound = value.empty() || binds_text_equal_no_case(value, "None") || binds_text_equal_no_case(value, "(unbound)");
  binds_text_copy(m->hotkey_labels[n], 32, unbound ? "(unbound)" : value.c_str());
}

// [KeyMap] as the file has it: per hotkey its last line's value (cut at "#",
// blanks trimmed), or nothing where no line names it.
struct KeyMapValues {
  // An empty string with found set is a hotkey the file unbinds, while found unset means the
  // default key applies. Testing the string alone would mix the two up.
  std::string value[18];
  bool found[18] = {};
};

KeyMapValues read_keymap_values() {
  KeyMapValues v;
  bool inside = false;
  for (const std::string& line : config_lines()) {
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      inside = binds_text_equal_no_case(section_name(line), "KeyMap");
      continue;
    }
    size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    std::string key = rtrim_blanks(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    size_t a = 0;
    while (a < value.size() && (value[a] == ' ' || value[a] == '\t')) a++;
    value = value.substr(a);
    // The remark is cut before the end is trimmed, so "Ctrl+R # again" becomes "Ctrl+R" without
    // the blank that stood before the sign.
    size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    value = rtrim_blanks(value);
    for (int n = 0; n < 18; n++)
      if (binds_text_equal_no_case(key, kHotkeyKey[n])) {
        // No break out of the line loop follows, so a later line for the same hotkey overwrites
        // this one.
        v.value[n] = value;
        v.found[n] = true;
        break;
      }
  }
  return v;
}

void read_keymap(LauncherModel* m) {
  const KeyMapValues v = read_keymap_values();
  for (int n = 0; n < 18; n++) {
    if (v.found[n])
      set_hotkey_label(m, n, v.value[n]);
    else
      binds_text_copy(m->hotkey_labels[n], 32, kHotkeyDefault[n]);
  }
}

// One key of a [KeyMap] value ("Ctrl+Shift+F5"), as the game reads it: any
// number of "Ctrl+", "Alt+" and "Shift+" in any order and case, then SDL's
// name of the key. Key 0 for none ("None", empty) or a name SDL does not know.
struct KeyCombo {
  // 0 is SDLK_UNKNOWN, the value SDL_GetKeyFromName gives for a name it does not know.
  SDL_Keycode key = 0;
  int mods = 0;  // 1 Ctrl, 2 Alt, 4 Shift
  // The modifiers count, so "R" and "Ctrl+R" are different bindings and do not take each other's
  // key. Two unknown names would compare equal, which is why take_from_hotkeys leaves early for an
  // unknown key.
  bool operator==(const KeyCombo& o) const { return key == o.key && mods == o.mods; }
};

// An empty key, "None" or "(unbound)": a part that binds nothing.
bool binds_nothing(const char* text) {
  return !*text || StringEqualsNoCase(text, "None") || StringEqualsNoCase(text, "(unbound)");
}

KeyCombo parse_key_combo(const std::string& text) {
  KeyCombo c;
  const char* t = text.c_str();
  // Each pass moves t past one prefix, so the loop ends at the first text that is none.
  // "Shift+Ctrl+F5" sets 4, then 1, giving mods 5 with "F5" left over. A name like "Keypad +" is
  // not split, as only the three prefixes are looked for.
  for (;;) {
    if (const char* r = StringStartsWithNoCase(t, "Ctrl+")) c.mods |= 1, t = r;
    else if (const char* r2 = StringStartsWithNoCase(t, "Alt+")) c.mods |= 2, t = r2;
    else if (const char* r3 = StringStartsWithNoCase(t, "Shift+")) c.mods |= 4, t = r3;
    else break;
  }
  // Tests what is left after the prefixes, so "Ctrl+None" has no key either.
  if (!binds_nothing(t)) c.key = SDL_GetKeyFromName(t);
  return c;
}

// A [KeyMap] value split at commas as the game splits it, each key trimmed.
std::vector<std::string> keymap_parts(const std::string& value) {
  std::vector<std::string> parts;
  size_t at = 0;
  // "P, F9" gives "P" and "F9". An empty value still gives one empty part, which callers pass over
  // with binds_nothing.
  for (;;) {
    const size_t comma = value.find(',', at);
    parts.push_back(strip_piece(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) return parts;
    at = comma + 1;
  }
}

// How the game shares a key. It gives a key to one host command only, and a
// hotkey without Ctrl, Alt or Shift takes its key away from the pads; a key
// on two buttons of one player presses both (the players sharing keys is the
// default, and fine). So a key captured for a hotkey or a pad button is taken
// from every other hotkey the panel shows that has it and, for a hotkey, from
// the pad buttons; a pad button that shares its key with another button of
// its player keeps it. The notice says which binding lost or shares the key,
// so that no key changes hands unseen.

std::string moved_sentence(const std::string& key, const std::string& from, const std::string& to,
                           const std::string& kept) {
  // An empty `kept` means the binding lost its last key and picks the first wording. A sentence
  // longer than 199 characters is cut.
  char line[200];
  if (kept.empty())
    std::snprintf(line, sizeof line, "%s moved from %s to %s: %s has no key now.", key.c_str(), from.c_str(),
                  to.c_str(), from.c_str());
  else
    std::snprintf(line, sizeof line, "%s moved from %s to %s: %s keeps %s.", key.c_str(), from.c_str(), to.c_str(),
                  from.c_str(), kept.c_str());
  return line;
}

void add_sentence(std::string* notice, const std::string& sentence) {
  *notice += (notice->empty() ? "" : " ") + sentence;
}

// Shows what a capture did besides storing its own binding, on the page it
// was made on ("hotkeys": Settings, "keys": the controller page; what the
// file's load found, "keybinds": both); an empty notice clears the last one.
void set_key_notice(LauncherModel* m, const char* what, const std::string& notice) {
  // "keybinds" matches neither name, so both tests below let it through and it reaches both pages.
  const bool hotkeys = std::strcmp(what, "hotkeys") == 0, keys = std::strcmp(what, "keys") == 0;
  if (!hotkeys) binds_text_copy(m->key_notice, sizeof m->key_notice, notice.c_str());
  if (!keys) binds_text_copy(m->hotkey_notice, sizeof m->hotkey_notice, notice.c_str());
  // Comes after the copies on purpose: an empty notice must still clear the old text, but leaves
  // nothing to print.
  if (notice.empty()) return;
  // Prints the text as the model's field holds it, so the log shows the same lines as the screen.
  for (const std::string& line : binds_text_lines(hotkeys ? m->hotkey_notice : m->key_notice))
    std::fprintf(stderr, "[gantry] %s: %s\n", what, line.c_str());
}

void relabel_player(LauncherModel* m, int player);

// What one capture changes besides its own binding, made whole or not at
// all: the [KeyMap] keys of config.ini it writes (with the labels they get),
// the pad keys it takes (in the key store), and what the notice says of it.
struct KeyMove {
  // Only hotkey changes are collected here. Pad keys are taken straight out of the store in memory
  // and are undone from a StoreCopy when the commit fails.
  std::vector<LauncherIniEntry> keymap;
  // Hotkey index and new label text, empty for unbound. Callers apply these only after commit_move
  // succeeds, so a failed write leaves the hotkey labels as they were.
  std::vector<std::pair<int, std::string>> hotkey_labels;
  std::string notice;
};

// Takes `taken` (shown to the user as `key`) from every hotkey the panel
// shows but `except` (-1 for none) that has it, for `to`.
void take_from_hotkeys(LauncherModel* m, int except, const KeyCombo& taken, const std::string& key,
                       const std::string& to, KeyMove* move) {
  // Key 0 is also what an unknown name in the file parses to; without this return such entries
  // would match and be removed.
  if (taken.key == SDLK_UNKNOWN) return;
  // Read from the file at each capture, so hotkeys edited by hand while the launcher runs are
  // compared as they stand now.
  const KeyMapValues v = read_keymap_values();
  const uint32_t shown = launcher_model_hotkeys_visible_mask(m);
  for (int n = 0; n < 18; n++) {
    // Hotkeys the panel does not show keep their key, since the user could neither see the loss
    // nor bind them again there.
    if (n == except || !(shown & (1u << n))) continue;
    // A hotkey without a line still holds its default key, so that key can be taken from it as
    // well.
    const std::string had = v.found[n] ? v.value[n] : kHotkeyDefault[n];
    std::string kept;
    // Kept apart from `kept` because an empty `kept` alone does not say whether the key was found.
    // Taking F9 from "P, F9" leaves held true and kept "P"; from "F9" alone it leaves held true
    // and kept empty.
    bool held = false;
    for (const std::string& part : keymap_parts(had)) {
      if (binds_nothing(part.c_str())) continue;
      if (parse_key_combo(part) == taken) {
        held = true;
        continue;
      }
      // Keys the game takes but SDL does not know stay as they are.
      kept += (kept.empty() ? "" : ", ") + part;
    }
    if (!held) continue;
    // "None" has to be written out. If F9 is taken from TurboToggle while the file has no line for
    // it, leaving the file alone would let the default F9 apply again.
    move->keymap.push_back({"KeyMap", kHotkeyKey[n], kept.empty() ? "None" : kept});
    move->hotkey_labels.emplace_back(n, kept);
    add_sentence(&move->notice, moved_sentence(key, launcher_hotkey_name(n), to, kept));
  }
}

// The players whose keys the keyboard store holds and the screens show.
int keyboard_players(const LauncherModel* m) { return launcher_model_visible_player_count(m) < 2 ? 1 : 2; }

// A pad button as the notices name it: "Player 1 B".
std::string pad_button_name(const LauncherModel* m, int player, int row) {
  // The profile's own button names come first; a row past its table, or a profile without one,
  // uses the general launcher name.
  const char* name = m->profile && m->profile->pad_buttons && row < m->profile->pad_button_count
                         ? m->profile->pad_buttons[row].label
                         : launcher_button_name(row);
  return "Player " + std::to_string(player) + " " + name;
}

// The key a pad key's scancode types, as the game matches hotkeys; 0 for
// none (mouse buttons and unbound rows).
SDL_Keycode keycode_of(int32_t scancode) {
  // The range check comes before the cast, as the store can hold codes that are not SDL scancodes.
  if (scancode <= 0 || scancode >= SDL_SCANCODE_COUNT) return SDLK_UNKNOWN;
  // The store holds physical key positions and hotkeys hold typed keys, so the two can only be
  // compared after this conversion. It follows the active keyboard layout: scancode 4 types "a" on
  // QWERTY and "q" on AZERTY.
  return SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode), SDL_KMOD_NONE, false);
}

// A hotkey captured without Ctrl, Alt or Shift takes its key from the pad
// buttons of every player: the game would give it to the hotkey alone.
void take_from_pad_buttons(LauncherModel* m, const KeyCombo& taken, const std::string& key, const std::string& to,
                           KeyMove* move) {
  // With a modifier the plain key still reaches the pads, so capturing Ctrl+R leaves a pad button
  // on R alone.
  if (taken.key == SDLK_UNKNOWN || taken.mods != 0) return;
  for (int p = 1; p <= keyboard_players(m); p++)
    for (int row = 0; row < keyboard_rows(m); row++) {
      const int button = keyboard_store_button(m, row);
      // Compared as typed keys, so if two scancodes type the same key, the buttons on both lose
      // it.
      if (keycode_of(gantry_keybinds_get_button(p, button)) != taken.key) continue;
      // Changes the store in memory only; commit_move later saves it or puts the earlier copy
      // back.
      gantry_keybinds_set_button(p, button, 0);
      add_sentence(&move->notice, moved_sentence(key, pad_button_name(m, p, row), to, ""));
    }
}

using StoreCopy = int32_t[2][kGantryKeybindsButtons];

// The store takes player numbers, not row indexes: 2 means the second row and any other number the
// first. Passing p without the + 1 would read the first row twice.
void copy_store(StoreCopy* out) {
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < kGantryKeybindsButtons; b++) (*out)[p][b] = gantry_keybinds_get_button(p + 1, b);
}

// Restores the memory side only. keybinds.ini changes when gantry_keybinds_save is called
// afterwards.
void restore_store(const StoreCopy& copy) {
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < kGantryKeybindsButtons; b++) gantry_keybinds_set_button(p + 1, b, copy[p][b]);
}

// Decides whether keybinds.ini needs writing at all, so setting a button to the key it already has
// causes no save.
bool store_differs(const StoreCopy& copy) {
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < kGantryKeybindsButtons; b++)
      if (gantry_keybinds_get_button(p + 1, b) != copy[p][b]) return true;
  return false;
}

// Writes a capture whole: keybinds.ini (when the store changed since
// `before`) and config.ini's [KeyMap] keys (plus `own`, the captured
// hotkey's key, when given), or none of it. A file that cannot be read or
// written, the user's read-only one included, leaves the store as it was
// and both files as they are: false, with `error` saying why. A key shown
// as moved that the game would not find moved gives it to two bindings.
bool commit_move(const StoreCopy& before, const KeyMove& move, const LauncherIniEntry* own, std::string* error) {
  std::vector<LauncherIniEntry> keymap = move.keymap;
  if (own) keymap.insert(keymap.begin(), *own);
  // Checked before keybinds.ini is touched, so a read-only config.ini is found while there is
  // still nothing to undo on disk. With no hotkey to change, config.ini need not be writable.
  if (!keymap.empty() && !launcher_ini_writable(config_path(), error)) {
    restore_store(before);
    return false;
  }
  // Taken before the save, because saving can itself bring hand-edited keys from the file into the
  // store.
  const bool store = store_differs(before);
  if (store && !gantry_keybinds_save(error)) {
    restore_store(before);
    return false;
  }
  if (!keymap.empty() && !launcher_ini_kv_write_all(config_path(), keymap, error)) {
    // config.ini failed after all (a full disk): take the keys back.
    if (store) {
      // The save compares the store with the values it wrote a moment ago, so the restored keys
      // count as changed and are written out again.
      restore_store(before);
      gantry_keybinds_save();
    }
    return false;
  }
  return true;
}

// The notice of a capture that was not written: nothing moved.
std::string not_changed(const std::string& what, const std::string& error) {
  return what + " is not changed: " + error + ".";
}

// A key captured for a pad button: taken from the hotkeys that have it, and
// shared with the player's other buttons that have it. The button keeps its
// key when the files cannot take the change.
void capture_pad_key(LauncherModel* m, int player, int row, int32_t scancode) {
  // The copy must be made before the first change, since it is both the state to go back to and
  // the measure of whether anything changed.
  StoreCopy before;
  copy_store(&before);
  gantry_keybinds_set_button(player, keyboard_store_button(m, row), scancode);
  const std::string to = pad_button_name(m, player, row);
  KeyMove move;
  char key[64];
  binds_text_key_label(scancode, key, sizeof key);
  if (scancode > 0) {  // unbound: nothing shared, nothing taken
    // Modifiers 0, because a pad button is a plain key: capturing R takes it from a hotkey on "R"
    // but leaves one on "Ctrl+R".
    take_from_hotkeys(m, -1, KeyCombo{keycode_of(scancode), 0}, key, to, &move);
    for (int other = 0; other < keyboard_rows(m); other++) {
      // Compares scancodes within one player only. The new key is already in the store, so the
      // captured row has to be skipped or it would be reported as sharing with itself.
      if (other == row || gantry_keybinds_get_button(player, keyboard_store_button(m, other)) != scancode) continue;
      char line[200];
      std::snprintf(line, sizeof line, "%s is shared by %s and %s: it presses both.", key,
                    pad_button_name(m, player, other).c_str(), to.c_str());
      add_sentence(&move.notice, line);
    }
  }
  std::string error;
  const bool done = commit_move(before, move, nullptr, &error);
  // Done for success and failure alike and for both players: a failed commit put old keys back,
  // and a successful save may have brought in keys edited by hand.
  for (int p = 1; p <= 2; p++) relabel_player(m, p);
  if (!done) {
    set_key_notice(m, "keys", not_changed(to, error));
    return;
  }
  for (const auto& label : move.hotkey_labels) set_hotkey_label(m, label.first, label.second);
  set_key_notice(m, "keys", move.notice);
}

// ---- Relabelling -------------------------------------------------------------

void genesis_pad_label(int kind, int code, int direction, char out[32]) {
  // The text set here is what remains for kind 0 and for a button code without a name. An axis
  // without a name still shows its direction, as "axis+" or "axis-".
  char text[64] = "(unbound)";
  if (kind == 2) {
    const char* n = binds_text_axis_name(code);
    std::snprintf(text, sizeof text, "%s%c", n ? n : "axis", direction >= 0 ? '+' : '-');
  } else if (kind == 1) {
    const char* n = binds_text_button_name(code);
    if (n) binds_text_copy(text, sizeof text, n);
  }
  binds_text_copy(out, 32, text);
}

void relabel_psx_pad(LauncherModel* m, int player, int input) {
  // The label depends on the player's GUID, so it must be refreshed when the player gets another
  // pad. The input indexes a row directly and must be 0 to 23.
  LabelRow* pads = pad_labels(m, player);
  if (pads) gantry_psx_pad_binds_label(psx_pad_path(), player_guid(m, player), input, pads[input], 32);
}

void relabel_psx_keys(LauncherModel* m, int player) {
  for (int i = 0; i < 24; i++) {
    // Slot 0 is the main key and fills key_labels; slot 1 is the second key and fills
    // alt_key_labels.
    set_key_label(key_labels(m, player), i, gantry_psx_binds_get_slot(key_file(m), player - 1, i, 0));
    set_key_label(alt_labels(m, player), i, gantry_psx_binds_get_slot(key_file(m), player - 1, i, 1));
  }
}

void relabel_n64_pad(LauncherModel* m, int player, int input) {
  LabelRow* pads = pad_labels(m, player);
  if (pads) gantry_n64_pad_binds_source(n64_pad_path(), player_guid(m, player), input, pads[input], 32);
}

void relabel_player(LauncherModel* m, int player) {
  // Players a profile has no bindings for are passed over here and in the branches below, so
  // callers may loop over all 8 without knowing the profile.
  if (player < 1 || player > 8) return;
  if (is_key(m, "psx")) {
    relabel_psx_keys(m, player);
    for (int i = 0; i < 24; i++) relabel_psx_pad(m, player, i);
  } else if (is_key(m, "nes")) {
    // With settings_bindings the NES key file is not used: launcher_binds_load does not open it
    // and the setters return early as well.
    if (m->settings_bindings) return;
    for (int i = 0; i < 8; i++) set_key_label(key_labels(m, player), i, gantry_nes_binds_get(key_file(m), player - 1, i));
  } else if (is_key(m, "genesis")) {
    if (player > 2) return;
    for (int i = 0; i < 12; i++) {
      set_key_label(key_labels(m, player), i, gantry_genesis_binds_get_key(key_file(m), player - 1, i));
      int kind = 0, code = 0, direction = 0;
      gantry_genesis_binds_get_pad(key_file(m), player - 1, i, &kind, &code, &direction);
      if (LabelRow* pads = pad_labels(m, player)) genesis_pad_label(kind, code, direction, pads[i]);
    }
  } else if (is_gb(m)) {
    if (player != 1) return;
    for (int i = 0; i < 8; i++) {
      set_key_label(key_labels(m, player), i, gantry_gb_binds_get_slot(key_file(m), i, 0));
      set_key_label(alt_labels(m, player), i, gantry_gb_binds_get_slot(key_file(m), i, 1));
    }
  } else if (is_key(m, "n64")) {
    for (int i = 0; i < 18; i++) {
      int kind = 0, code = -1;
      // Device 0 is read whatever the player number, so all players show the same N64 keys. Only
      // the pad labels differ, by GUID.
      gantry_n64_binds_get(key_file(m), 0, i, 0, &kind, &code);
      if (LabelRow* keys = key_labels(m, player)) gantry_n64_binds_label(kind, code, keys[i], 32);
      relabel_n64_pad(m, player, i);
    }
  } else {
    // The keyboard store has two rows, and it would answer a higher player number with player 1's
    // keys.
    if (player > 2) return;
    LabelRow* keys = key_labels(m, player);
    for (int r = 0; r < keyboard_rows(m); r++)
      set_key_label(keys, r, gantry_keybinds_get_button(player, keyboard_store_button(m, r)));
    if (is_key(m, "snes")) relabel_snes_pads(m, player);
  }
}

void relabel_all(LauncherModel* m) {
  for (int p = 1; p <= 8; p++) relabel_player(m, p);
}

// ---- PlayStation and N64 pad names -----------------------------------------

bool usable_name(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

// Stands in where usable_name rejects a name, that is a missing or empty one or the bare
// "Gamepad".
std::string default_pad_name(const char* guid) {
  size_t len = guid ? std::strlen(guid) : 0;
  if (len == 0) return "Controller";
  if (len < 8) return std::string("Controller ") + guid;
  // The three bytes are an ellipsis in UTF-8. The last eight characters follow it, so a GUID of 32
  // digits shows digits 25 to 32.
  return std::string("Controller \xE2\x80\xA6") + (guid + len - 8);
}

// Another of the 8 players is on a gamepad with this GUID.
bool guid_claimed(const LauncherModel* m, int index, const char* guid) {
  // An empty GUID is not a claim; otherwise players still waiting for a pad would block each
  // other. The index counts from 0.
  if (!guid || !*guid) return false;
  for (int i = 0; i < 8; i++)
    if (i != index && m->settings.player_source[i] == 2 && std::strcmp(m->settings.pad_guid[i], guid) == 0) return true;
  return false;
}

int visible_players(const LauncherModel* m) {
  int n = m->player_count < 1 ? 1 : m->player_count > 8 ? 8 : m->player_count;
  // Without the multitap a PlayStation has two ports, so a player count of 5 becomes 2.
  if (is_key(m, "psx") && n > 2 && !m->settings.multitap) n = 2;
  return n;
}

int clamp_deadzone(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

bool pad_player_1_8(const LauncherModel* m, int player) {
  // The range test must come first, as the two after it use the player as an index. It also
  // requires a GUID, under which the pad files keep their entries.
  return player >= 1 && player <= 8 && player_on_pad(m, player) && *player_guid(m, player);
}

// Shared by the PlayStation and N64 pad files, whose functions take the same arguments. Only the
// path and the two functions passed in differ.
template <typename SaveFn, typename CustomFn>
void save_pad_profile(LauncherModel* m, int player, const char* path, SaveFn save, CustomFn is_custom) {
  const char* guid = player_guid(m, player);
  std::string name = usable_name(m->pad_name[player - 1]) ? m->pad_name[player - 1] : default_pad_name(guid);
  // The present custom flag is passed back in, so saving does not turn a generated name into one
  // the user chose, or the reverse.
  save(path, guid, name.c_str(), is_custom(path, guid), clamp_deadzone(m->settings.deadzone_pct[player - 1]));
  binds_text_copy(m->pad_name[player - 1], 64, name.c_str());
}

template <typename DeleteFn>
void delete_pad_profile(LauncherModel* m, int player, const char* path, DeleteFn remove) {
  // Copied because launcher_model_set_source in the loop is given the model this GUID lives in,
  // and the players after the first must still be compared with the original text.
  std::string guid = player_guid(m, player);
  remove(path, guid.c_str());
  // Goes over all eight players, since several can be on the same pad; each leaves the gamepad
  // source once its profile is gone.
  for (int i = 0; i < 8; i++)
    if (m->settings.player_source[i] == 2 && guid == m->settings.pad_guid[i])
      launcher_model_set_source(m, i, 1, 0, nullptr, nullptr);
  relabel_all(m);
}

}  // namespace


void launcher_binds_load(LauncherModel* m, const char* config, const char* keybinds) {
  // Both paths must be set before the first key_file, psx_pad_path or n64_pad_path call below, as
  // those read them.
  g_launcher_config_path = config;
  g_launcher_keybinds_path = keybinds;
  if (is_key(m, "psx")) {
    gantry_psx_binds_init(key_file(m));
    gantry_psx_pad_binds_init(psx_pad_path());
    // Needs the pad file opened on the line above, because the names come from it.
    launcher_binds_hydrate_psx_pad_names(m);
  } else if (is_key(m, "n64")) {
    gantry_n64_binds_init(key_file(m));
    gantry_n64_pad_binds_init(n64_pad_path());
  } else if (is_key(m, "nes")) {
    if (m->settings_bindings) {
      // In these two settings a negative number is off, while zero and above are on.
      m->zapper_mouse_on = m->settings.zapper_mouse >= 0;
      m->zapper_crosshair_on = m->settings.zapper_crosshair >= 0;
    } else {
      gantry_nes_binds_init(key_file(m));
      int mouse = 1, crosshair = 1;
      gantry_nes_zapper_get(key_file(m), &mouse, &crosshair);
      m->zapper_mouse_on = uint8_t(mouse);
      m->zapper_crosshair_on = uint8_t(crosshair);
    }
  } else if (is_key(m, "genesis")) {
    gantry_genesis_binds_init(key_file(m));
  } else if (is_gb(m)) {
    gantry_gb_binds_init(key_file(m));
  } else {
    // The launcher's keyboard file always lives in the working directory,
    // whatever key-file path the descriptor names.
    gantry_keybinds_init(nullptr);
    // Lines of keybinds.ini the store does not take are said, and so is a
    // file that cannot be read or written: the keys shown are then not what
    // the file holds, or a key set here would not be kept.
    if (m) {
      std::string notice = gantry_keybinds_notice();
      // The file's problem goes first and the lines not taken follow, one per line, so
      // set_key_notice can log them separately.
      if (*gantry_keybinds_problem())
        notice = std::string(gantry_keybinds_problem()) + ". Pad keys set here are not kept." +
                 (notice.empty() ? "" : "\n" + notice);
      if (!notice.empty()) set_key_notice(m, "keybinds", notice);
    }
  }
  // Without a model only the keyboard store is loaded: with no key to match, the last branch above
  // runs and there are no labels to fill.
  if (!m) return;
  // The labels come last because they are read back from the stores opened above. The hotkeys come
  // from config.ini and are read for every profile.
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  read_keymap(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  if (!m || !profile_key(m)) return;
  relabel_all(m);
}

void launcher_binds_set_button(LauncherModel* m, int player, int row, int scancode) {
  if (!profile_key(m)) return;
  if (is_key(m, "n64")) {
    // Goes to slot 0 with the key kind. The N64, PlayStation and Game Boy setters called here do
    // their own range checks.
    launcher_binds_set_field(m, player, row, 0, kGantryN64Key, scancode);
    return;
  }
  if (is_key(m, "psx")) {
    launcher_binds_set_button_slot(m, player, row, 0, scancode);
    return;
  }
  if (is_key(m, "nes")) {
    if (m->settings_bindings || player < 1 || player > 8 || row < 0 || row > 7) return;
    gantry_nes_binds_set(key_file(m), player - 1, row, scancode);
    set_key_label(key_labels(m, player), row, scancode);
    return;
  }
  // The profiles with up to eight players have returned by now; those below have keys for two at
  // most.
  if (player < 1 || player > 2) return;
  if (is_key(m, "genesis")) {
    if (row < 0 || row > 11) return;
    gantry_genesis_binds_set_key(key_file(m), player - 1, row, scancode);
    set_key_label(key_labels(m, player), row, scancode);
    return;
  }
  if (is_gb(m)) {
    launcher_binds_set_button_slot(m, player, row, 0, scancode);
    return;
  }
  if (row < 0 || row >= keyboard_rows(m)) return;
  // Reached by SNES, GBA and any profile without a key file of its own. Only these share keys with
  // the hotkeys through the common store.
  capture_pad_key(m, player, row, scancode);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int index, int direction) {
  if (!profile_key(m) || player < 1 || player > 8) return;
  if (is_key(m, "psx")) {
    // Pad mappings are filed under the controller's GUID, so without one there is no entry to
    // write to.
    if (row < 0 || row > 23 || !*player_guid(m, player)) return;
    const char* guid = player_guid(m, player);
    gantry_psx_pad_binds_set(psx_pad_path(), guid, row, kind, index, direction);
    gantry_psx_pad_binds_remember(psx_pad_path(), guid, m->pad_name[player - 1], -1);
    relabel_psx_pad(m, player, row);
    return;
  }
  if (is_key(m, "n64")) {
    if (row < 0 || row > 17 || !*player_guid(m, player)) return;
    const char* guid = player_guid(m, player);
    gantry_n64_pad_binds_set(n64_pad_path(), guid, row, kind, index, direction);
    gantry_n64_pad_binds_remember(n64_pad_path(), guid, m->pad_name[player - 1], -1);
    // Turns the screen's kinds into those of the N64 key file: kind 2 with direction -1 becomes
    // kGantryN64AxisNeg, and kind 0 stays 0 and is stored with code -1.
    int cfg_kind = kind == 1 ? kGantryN64Button : kind == 2 ? (direction >= 0 ? kGantryN64AxisPos : kGantryN64AxisNeg) : 0;
    // The same choice also goes to device 1 of the key file, beside the mapping kept per
    // controller.
    gantry_n64_binds_set(key_file(m), 1, row, 0, cfg_kind, cfg_kind ? index : -1);
    relabel_n64_pad(m, player, row);
    return;
  }
  if (is_key(m, "genesis")) {
    if (player > 2 || row < 0 || row > 11) return;
    gantry_genesis_binds_set_pad(key_file(m), player - 1, row, kind, index, direction);
    if (LabelRow* pads = pad_labels(m, player)) genesis_pad_label(kind, index, direction, pads[row]);
    return;
  }
  if (!snes_player(m, player) || row < 0 || row >= kLayoutSlots) return;
  std::string token;
  if (kind == 1) {
    if (index < 0 || index > 14) return;
    token = kButtonTokens[index];
  } else if (kind == 2) {
    // A layout has tokens only for SDL axes 4 and 5, the triggers, and only pressed. Stick
    // directions are ignored and the old binding stays.
    if (direction < 0 || (index != 4 && index != 5)) return;
    token = index == 4 ? "L2" : "R2";
  } else if (kind != 0) {
    return;
  }
  // The file holds the layout as one value, so it is read, changed in one slot and written whole.
  // For row 4 that is slot 6; slots that were only defaults are now spelled out.
  Layout layout = read_layout(player);
  layout.slot[kRowSlot[row]] = token;
  write_layout(player, layout);
  LabelRow* labels = pad_labels(m, player);
  if (labels) token_label(token.c_str(), labels[row]);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (!profile_key(m) || player < 1 || player > 8) return;
  if (is_key(m, "n64")) {
    // A player on a pad resets the mapping of that controller and device 1; any other player
    // resets the keyboard, device 0.
    if (pad_player_1_8(m, player)) {
      gantry_n64_pad_binds_reset(n64_pad_path(), player_guid(m, player));
      gantry_n64_binds_reset_device(key_file(m), 1);
    } else {
      gantry_n64_binds_reset_device(key_file(m), 0);
    }
    relabel_all(m);
    return;
  }
  if (is_key(m, "psx")) {
    // A PlayStation player with a GUID gets the pad mapping reset and keeps the keys; the keys are
    // reset only when there is no GUID.
    if (*player_guid(m, player)) gantry_psx_pad_binds_reset(psx_pad_path(), player_guid(m, player));
    else gantry_psx_binds_reset(key_file(m), player - 1);
    relabel_player(m, player);
    return;
  }
  if (is_key(m, "nes")) {
    if (m->settings_bindings) return;
    gantry_nes_binds_reset(key_file(m), player - 1);
    relabel_player(m, player);
    return;
  }
  if (player > 2) return;
  if (is_key(m, "genesis")) {
    gantry_genesis_binds_reset(key_file(m), player - 1);
    relabel_player(m, player);
    return;
  }
  if (is_gb(m)) {
    if (player != 1) return;
    gantry_gb_binds_reset(key_file(m));
    relabel_player(m, 1);
    return;
  }
  StoreCopy before;
  copy_store(&before);
  gantry_keybinds_reset_player(player);
  std::string error;
  // When the keys already are the defaults nothing is saved, and the SNES pad layout below is
  // still reset.
  if (store_differs(before) && !gantry_keybinds_save(&error)) {
    // The keys stay as the file has them; so does the pad layout, so that
    // a reset is not half made.
    restore_store(before);
    relabel_player(m, player);
    set_key_notice(m, "keys", not_changed("Player " + std::to_string(player), error));
    return;
  }
  if (is_key(m, "snes")) write_default_layout(player);
  relabel_player(m, player);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int input, int slot, int code) {
  if (is_gb(m)) {
    if (player != 1 || input < 0 || input > 7) return;
    // Any slot but 1 counts as the main one, so no other number reaches the Game Boy store.
    gantry_gb_binds_set_slot(key_file(m), input, slot == 1 ? 1 : 0, code);
    relabel_player(m, 1);
  } else if (is_key(m, "psx")) {
    if (player < 1 || player > 8 || input < 0 || input > 23) return;
    gantry_psx_binds_set_slot(key_file(m), player - 1, input, slot, code);
    relabel_psx_keys(m, player);
  }
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int kind, int code) {
  if (!is_key(m, "n64") || player < 1 || player > 8 || input < 0 || input > 17) return;
  // Keys go to device 0 even for a player on a pad; other sources go to device 1 when the player
  // is on one.
  int device = kind != kGantryN64Key && player_on_pad(m, player) ? 1 : 0;
  gantry_n64_binds_set(key_file(m), device, input, slot, kind, code);
  // All players are refreshed, because the N64 bindings are kept per device and not per player.
  relabel_all(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
  // is_key is false for a null model, so this test also keeps the next read of m from being
  // reached with null.
  if (!is_key(m, "nes") || m->settings_bindings) return;
  for (int c = 0; c < 12; c++) binds_text_key_label(gantry_nes_camera_bind_get(key_file(m), c), m->camera_labels[c], 32);
}

void launcher_binds_set_camera(LauncherModel* m, int key, int code) {
  if (!is_key(m, "nes") || m->settings_bindings || key < 0 || key > 11) return;
  gantry_nes_camera_bind_set(key_file(m), key, code);
  binds_text_key_label(code, m->camera_labels[key], 32);
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (!is_key(m, "nes") || m->settings_bindings) return;
  gantry_nes_camera_bind_reset(key_file(m));
  launcher_binds_refresh_camera(m);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!is_key(m, "psx")) return;
  for (int p = 1; p <= 8; p++) {
    // A name the model already has is left alone; only players on a pad with a missing or
    // placeholder name are filled in.
    if (!pad_player_1_8(m, p) || usable_name(m->pad_name[p - 1])) continue;
    char name[64];
    gantry_psx_pad_binds_name(psx_pad_path(), player_guid(m, p), name, sizeof name);
    binds_text_copy(m->pad_name[p - 1], 64, usable_name(name) ? name : default_pad_name(player_guid(m, p)).c_str());
  }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_key(m, "psx")) return;
  if (!pads) count = 0;
  const char* path = psx_pad_path();
  // Only players the screen shows are matched, so with the multitap off players 3 and up do not
  // use up a pad.
  for (int i = 0; i < visible_players(m); i++) {
    if (m->settings.player_source[i] != 2) continue;
    if (!m->settings.pad_guid[i][0]) {
      if (count > 0) {
        // Index 0 stands when every listed pad is taken, so two players with one pad connected
        // both get that pad.
        int pick = 0;
        for (int k = 0; k < count; k++)
          if (pads[k].guid[0] && !guid_claimed(m, i, pads[k].guid)) {
            pick = k;
            break;
          }
        launcher_model_set_source(m, i, 2, int(pads[pick].joystick_id), pads[pick].name, pads[pick].guid);
      } else {
        char guid[40], name[64];
        // With nothing connected the pads remembered in the file are offered instead, the first
        // one no other player has. Joystick id 0 goes with it, as no device is open.
        for (int k = 0; gantry_psx_pad_binds_known_at(path, k, guid, sizeof guid, name, sizeof name); k++) {
          if (guid_claimed(m, i, guid)) continue;
          char stored[64];
          gantry_psx_pad_binds_name(path, guid, stored, sizeof stored);
          std::string shown = usable_name(stored) ? stored : default_pad_name(guid);
          launcher_model_set_source(m, i, 2, 0, shown.c_str(), guid);
          break;
        }
      }
      // Neither a connected nor a remembered pad was free, so the player stays without a GUID and
      // has no name to look up.
      if (!m->settings.pad_guid[i][0]) continue;
    }
    const char* guid = m->settings.pad_guid[i];
    const LauncherGamepadInfo* listed = nullptr;
    for (int k = 0; k < count && !listed; k++)
      if (std::strcmp(pads[k].guid, guid) == 0) listed = &pads[k];
    char stored[64];
    gantry_psx_pad_binds_name(path, guid, stored, sizeof stored);
    // The assigned pad is not connected. The player keeps it and its stored name, and the joystick
    // id is cleared so that it does not point at another device.
    if (!listed) {
      if (usable_name(stored)) binds_text_copy(m->pad_name[i], 64, stored);
      else if (!usable_name(m->pad_name[i])) binds_text_copy(m->pad_name[i], 64, default_pad_name(guid).c_str());
      m->pad_joystick_id[i] = 0;
      continue;
    }
    m->pad_joystick_id[i] = int32_t(listed->joystick_id);
    if (gantry_psx_pad_binds_name_is_custom(path, guid)) {
      if (stored[0]) binds_text_copy(m->pad_name[i], 64, stored);
    } else if (usable_name(listed->name)) {
      // Compared before the copy overwrites the old name. The pad file is written only on a real
      // change and not on every sync.
      bool changed = std::strcmp(listed->name, m->pad_name[i]) != 0;
      binds_text_copy(m->pad_name[i], 64, listed->name);
      if (changed) gantry_psx_pad_binds_remember(path, guid, listed->name, -1);
    }
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player) {
  if (!is_key(m, "psx")) return;
  // The player counts from 0 here, unlike in the neighbouring functions, and is clamped to 0 to 7;
  // the helpers that count from 1 therefore get i + 1.
  int i = player < 0 ? 0 : player > 7 ? 7 : player;
  if (!pad_player_1_8(m, i + 1)) return;
  char name[64];
  gantry_psx_pad_binds_name(psx_pad_path(), player_guid(m, i + 1), name, sizeof name);
  if (usable_name(name)) binds_text_copy(m->pad_name[i], 64, name);
  m->settings.deadzone_pct[i] = gantry_psx_pad_binds_deadzone(psx_pad_path(), player_guid(m, i + 1));
  relabel_player(m, i + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
  if (!is_key(m, "psx") || !pad_player_1_8(m, player)) return;
  save_pad_profile(m, player, psx_pad_path(), gantry_psx_pad_binds_save_profile, gantry_psx_pad_binds_name_is_custom);
  relabel_player(m, player);
}

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  if (!is_key(m, "n64") || !pad_player_1_8(m, player)) return;
  save_pad_profile(m, player, n64_pad_path(), gantry_n64_pad_binds_save_profile, gantry_n64_pad_binds_name_is_custom);
  relabel_all(m);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
  if (!is_key(m, "psx") || player < 1 || player > 8 || !name || !*name || !*player_guid(m, player)) return;
  gantry_psx_pad_binds_rename(psx_pad_path(), player_guid(m, player), name);
  binds_text_copy(m->pad_name[player - 1], 64, name);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  if (!is_key(m, "n64") || player < 1 || player > 8 || !name || !*name || !*player_guid(m, player)) return;
  gantry_n64_pad_binds_rename(n64_pad_path(), player_guid(m, player), name);
  binds_text_copy(m->pad_name[player - 1], 64, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
  if (!is_key(m, "psx") || player < 1 || player > 8 || !*player_guid(m, player)) return;
  delete_pad_profile(m, player, psx_pad_path(), gantry_psx_pad_binds_delete);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  if (!is_key(m, "n64") || player < 1 || player > 8 || !*player_guid(m, player)) return;
  delete_pad_profile(m, player, n64_pad_path(), gantry_n64_pad_binds_delete);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
  if (!is_key(m, "psx") || player < 1 || player > 8) return;
  gantry_psx_binds_save(key_file(m));
  relabel_player(m, player);
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_key(m, "psx")) return;
  if (!pads) count = 0;
  const char* path = psx_pad_path();
  // Goes over all eight players, hidden ones included, while launcher_binds_sync_psx_pad_sources
  // stops at the visible ones.
  for (int i = 0; i < 8; i++) {
    if (m->settings.player_source[i] != 2) continue;
    if (!m->settings.pad_guid[i][0] && count > 0) {
      int pick = 0;
      // Player 1 takes the first pad without a search. Each later player takes the first pad no
      // earlier player holds, or again the first when all are held.
      for (int k = 0; i > 0 && k < count; k++) {
        bool held = false;
        for (int j = 0; j < i; j++)
          held = held || (m->settings.player_source[j] == 2 && std::strcmp(m->settings.pad_guid[j], pads[k].guid) == 0);
        if (!held) {
          pick = k;
          break;
        }
      }
      launcher_model_set_source(m, i, 2, int(pads[pick].joystick_id), pads[pick].name, pads[pick].guid);
    }
    // Read only after the assignment above, which can fill an empty GUID.
    const char* guid = m->settings.pad_guid[i];
    if (!*guid) continue;
    int custom = gantry_psx_pad_binds_name_is_custom(path, guid);
    std::string name;
    if (custom) {
      char stored[64];
      gantry_psx_pad_binds_name(path, guid, stored, sizeof stored);
      name = stored[0] ? stored : default_pad_name(guid);
    } else {
      name = usable_name(m->pad_name[i]) ? m->pad_name[i] : default_pad_name(guid);
    }
    for (int k = 0; k < count; k++)
      if (std::strcmp(pads[k].guid, guid) == 0 && pads[k].name[0]) {
        name = pads[k].name;
        binds_text_copy(m->pad_name[i], 64, name.c_str());
        m->pad_joystick_id[i] = int32_t(pads[k].joystick_id);
        break;
      }
    gantry_psx_pad_binds_save_profile(path, guid, name.c_str(), custom, clamp_deadzone(m->settings.deadzone_pct[i]));
  }
}

int launcher_binds_psx_known_count() { return gantry_psx_pad_binds_known_count(psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char* guid, size_t guid_size, char* name, size_t name_size) {
  return gantry_psx_pad_binds_known_at(psx_pad_path(), index, guid, guid_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
  if (!guid || !*guid) return 0;
  return gantry_psx_pad_binds_name_is_custom(psx_pad_path(), guid);
}

void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int keycode, int modifiers) {
  if (!m || hotkey < 0 || hotkey > 17) return;
  // Stays "None" for keycode 0 and for a key SDL has no name for, and both unbind the hotkey.
  std::string value = "None";
  if (keycode != 0) {
    std::string text;
    // The modifier masks cover the left and right keys alike, so the side is not kept. The order
    // is fixed, and Ctrl, Alt and F5 together give "Ctrl+Alt+F5".
    if (modifiers & SDL_KMOD_CTRL) text += "Ctrl+";
    if (modifiers & SDL_KMOD_ALT) text += "Alt+";
    if (modifiers & SDL_KMOD_SHIFT) text += "Shift+";
    const char* name = SDL_GetKeyName(SDL_Keycode(keycode));
    if (name && *name) value = (text + name).substr(0, 63);
  }
  StoreCopy before;
  copy_store(&before);
  KeyMove move;
  if (value != "None") {
    // Parsed back from the text that will be stored, so the comparison sees the key just as the
    // other hotkeys' values are read.
    const KeyCombo taken = parse_key_combo(value);
    // The hotkey itself is the exception, otherwise capturing its present key again would be
    // reported as moved from itself.
    take_from_hotkeys(m, hotkey, taken, value, launcher_hotkey_name(hotkey), &move);
    take_from_pad_buttons(m, taken, value, launcher_hotkey_name(hotkey), &move);
  }
  // The new value replaces the whole line: a hotkey that had "P, F9" and captures F5 has only F5
  // afterwards.
  const LauncherIniEntry own{"KeyMap", kHotkeyKey[hotkey], value};
  std::string error;
  const bool done = commit_move(before, move, &own, &error);
  for (int p = 1; p <= 2; p++) relabel_player(m, p);
  if (!done) {
    set_key_notice(m, "hotkeys", not_changed(launcher_hotkey_name(hotkey), error));
    return;
  }
  // Labels change only past the failure return, so the panel does not show a key the file did not
  // get.
  set_hotkey_label(m, hotkey, value == "None" ? std::string() : value);
  for (const auto& label : move.hotkey_labels) set_hotkey_label(m, label.first, label.second);
  set_key_notice(m, "hotkeys", move.notice);
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
  if (!snes_player(m, player)) return 0;
  char value[768];
  const char* guid = player_guid(m, player);
  // Either value is enough. Both are empty after a delete, so the profile then counts as missing
  // although its section may still be in the file.
  return read_profile_key(guid, "Controls", value, sizeof value) || read_profile_key(guid, "Name", value, sizeof value);
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!snes_player(m, player)) return;
  const char* guid = player_guid(m, player);
  if (!*guid) return;
  char value[768];
  // Copied as text into the player's active layout. A profile without a layout leaves the present
  // one in place.
  if (read_profile_key(guid, "Controls", value, sizeof value))
    launcher_ini_kv_write(config_path(), "GamepadMap", layout_key(player), value);
  // 10 applies when the profile names no deadzone. A stored "250" becomes 100 and "-5" becomes 0.
  int deadzone = 10;
  if (read_profile_key(guid, "Deadzone", value, sizeof value)) {
    long v = std::strtol(value, nullptr, 10);
    deadzone = v < 0 ? 0 : v > 100 ? 100 : int(v);
  }
  m->settings.deadzone_pct[player - 1] = deadzone;
  if (read_profile_key(guid, "Name", value, sizeof value)) binds_text_copy(m->pad_name[player - 1], 64, value);
  // Has to follow the write above, since the pad labels are read back from config.ini.
  relabel_player(m, player);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!is_key(m, "snes")) return;
  if (pads && count > 0) {
    for (int player = 1; player <= 2; player++) {
      // 3 - player swaps 1 and 2.
      int other = 3 - player;
      if (!player_on_pad(m, player) || *player_guid(m, player)) continue;
      for (int i = 0; i < count; i++) {
        if (!pads[i].guid[0]) continue;
        // Unlike the PlayStation matching, no pad is shared as a last resort: if the other player
        // has the only one, this player stays without.
        if (player_on_pad(m, other) && std::strcmp(pads[i].guid, player_guid(m, other)) == 0) continue;
        launcher_model_set_source(m, player - 1, 2, int(pads[i].joystick_id), pads[i].name, pads[i].guid);
        launcher_binds_apply_snes_pad_profile(m, player);
        break;
      }
    }
  }
  for (int player = 1; player <= 2; player++) {
    if (!player_on_pad(m, player) || !*player_guid(m, player)) continue;
    char name[768];
    if (read_profile_key(player_guid(m, player), "Name", name, sizeof name)) {
      binds_text_copy(m->pad_name[player - 1], 64, name);
      continue;
    }
    for (int i = 0; pads && i < count; i++)
      if (std::strcmp(pads[i].guid, player_guid(m, player)) == 0) {
        binds_text_copy(m->pad_name[player - 1], 64, pads[i].name);
        m->pad_joystick_id[player - 1] = int32_t(pads[i].joystick_id);
        break;
      }
  }
}

// A controller profile's keys go into config.ini in one write each time: a
// file left as it is (read-only) is said once for the button pressed, and a
// profile is never half saved, renamed or deleted.
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player) || !*player_guid(m, player)) return;
  std::string section = controller_section(player_guid(m, player));
  int deadzone = m->settings.deadzone_pct[player - 1];
  deadzone = deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone;
  // The layout saved is the player's active one from [GamepadMap], read from the file and not from
  // the labels.
  std::vector<LauncherIniEntry> entries = {{section, "Controls", join_layout(read_layout(player))},
                                           {section, "Deadzone", std::to_string(deadzone)}};
  // Left out when the model has no name, so that a name already stored in the profile is not
  // blanked.
  if (m->pad_name[player - 1][0]) entries.push_back({section, "Name", m->pad_name[player - 1]});
  launcher_ini_kv_write_all(config_path(), entries);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!snes_player(m, player) || !*player_guid(m, player) || !name || !*name) return;
  std::string section = controller_section(player_guid(m, player));
  // NameCustom goes in together with the name, marking it as one the user chose; deleting the
  // profile sets it back to 0.
  launcher_ini_kv_write_all(config_path(), {{section, "Name", name}, {section, "NameCustom", "1"}});
  binds_text_copy(m->pad_name[player - 1], 64, name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player) || !*player_guid(m, player)) return;
  std::string section = controller_section(player_guid(m, player));
  // The values are emptied and the keys stay. read_profile_key treats an empty value as absent, so
  // this is enough to make the profile disappear.
  launcher_ini_kv_write_all(config_path(), {{section, "Controls", ""},
                                            {section, "Name", ""},
                                            {section, "NameCustom", "0"},
                                            {section, "Deadzone", ""}});
}

void launcher_binds_set_zapper(int mouse, int crosshair) {
  s_zapper_mouse = mouse != 0;
  s_zapper_crosshair = crosshair != 0;
  // There is no model here to take the key from, so the NES file is asked for by name. The flags
  // are reduced to 0 or 1 first.
  gantry_nes_zapper_set(key_file_for("nes"), s_zapper_mouse, s_zapper_crosshair);
}

void launcher_binds_zapper_flags(int* mouse, int* crosshair) {
  if (mouse) *mouse = s_zapper_mouse;
  if (crosshair) *crosshair = s_zapper_crosshair;
}
