/*
 * Keeps gamepad mappings for several consoles in memory and mirrors them to an ini file. Public
 * calls that need a mapping go through ready, which finds the store claimed by the spec and loads
 * the file if that store does not hold it yet. Queries then read the store, while changes edit one
 * pad's record and call write_store. Writing rebuilds the mapping sections from memory and carries
 * other sections over from the file on disk. The stores are shared static state, matched by the
 * spec's address, so a spec must stay at one address for as long as it is used.
 */
#include "launcher/binds/pad_binds.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"

namespace {

// The position in this array is the input number callers pass, and each default below pairs with
// the key at the same position, so both arrays must change together.
const char* const kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// The face buttons are crossed because SDL names them by Xbox position: SNES B is the bottom
// button, which SDL calls "a".
const char* const kSnesDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back", "start",
                                     "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char* const kPsxKeys[] = {"up",    "down",  "left",    "right",   "triangle", "circle", "cross",   "square",
                                "l1",    "l2",    "r1",      "r2",      "l3",       "r3",     "start",   "select",
                                "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",  "rs_down", "rs_left", "rs_right"};
const char* const kPsxDefaults[] = {"dpup",    "dpdown",  "dpleft",       "dpright",      "y",          "b",
                                    "a",       "x",       "leftshoulder", "lefttrigger",  "rightshoulder", "righttrigger",
                                    "leftstick", "rightstick", "start",   "back",         "lefty-",     "lefty+",
                                    "leftx-",  "leftx+",  "righty-",      "righty+",      "rightx-",    "rightx+"};
const char* const kN64Keys[] = {"a",       "b",         "z",         "start",   "dpad_up",  "dpad_down",
                                "dpad_left", "dpad_right", "l",       "r",       "c_up",     "c_down",
                                "c_left",  "c_right",   "stick_up",  "stick_down", "stick_left", "stick_right"};
const char* const kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                    "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                    "rightx-", "rightx+", "lefty-",       "lefty+",  "leftx-",  "leftx+"};
// Prefixes load looks for at the start of trimmed lines. One hit anywhere marks the file as having
// stick entries; with none, the file is rewritten so that they appear.
const char* const kPsxProbes[] = {"ls_", "rs_", nullptr};

const char kSnesHeader[] =
    "; tessera input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
// The [controller] section is not one write_store regenerates, so after seeding it is carried over
// from the file, and load ignores its deadzone key.
const char kPsxHeader[] =
    "; Orrery input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
const char kN64Header[] =
    "; vellum input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

PadMapStore s_stores[GANTRY_PAD_MAX_STORES];

int input_count(const PadMapSpec* spec) { return spec->input_count < kGantryPadMaxInputs ? spec->input_count : kGantryPadMaxInputs; }

// Fills all 24 slots, blanking those past the spec's inputs, so no source from earlier contents
// remains.
void copy_defaults(const PadMapSpec* spec, char (*layout)[48]) {
  for (int i = 0; i < kGantryPadMaxInputs; i++) binds_text_copy(layout[i], 48, i < input_count(spec) ? spec->default_sources[i] : "");
}

// Searches for the spec's own store before claiming a free one, so a spec cannot end up with two.
// A claimed store is not given back. Zeroing leaves loaded at 0, which makes ready read the file.
PadMapStore* store_for(const PadMapSpec* spec) {
  for (PadMapStore& s : s_stores)
    if (s.spec == spec) return &s;
  for (PadMapStore& s : s_stores)
    if (!s.spec) {
      std::memset(&s, 0, sizeof s);
      s.spec = spec;
      return &s;
    }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise GANTRY_PAD_MAX_STORES\n",
               static_cast<const void*>(spec));
  return nullptr;
}

// The comparison is case-sensitive and load lower-cases the GUIDs it reads, so a caller must pass
// lower case to match a pad that came from the file.
PadMapDevice* find_device(PadMapStore* s, const char* guid) {
  if (!guid || !*guid) return nullptr;
  for (PadMapDevice& d : s->devices)
    if (d.in_use && std::strcmp(d.guid, guid) == 0) return &d;
  return nullptr;
}

// Finds the pad or claims a free slot for it; null for an empty GUID or when all 16 slots are
// taken. Changes memory only, so callers that want the pad kept must call write_store.
PadMapDevice* remember(PadMapStore* s, const char* guid) {
  if (!guid || !*guid) return nullptr;
  if (PadMapDevice* d = find_device(s, guid)) return d;
  for (PadMapDevice& d : s->devices) {
    if (d.in_use) continue;
    std::memset(&d, 0, sizeof d);
    d.in_use = 1;
    binds_text_copy(d.guid, sizeof d.guid, guid);
    d.deadzone = s->spec->default_deadzone;
    copy_defaults(s->spec, d.layout);
    // The store's default layout overrides the built-in sources, but an empty entry there leaves
    // the built-in one in place. During load this sees just what has been read of [mapping] so
    // far.
    for (int i = 0; i < input_count(s->spec); i++)
      if (s->default_layout[i][0]) binds_text_copy(d.layout[i], 48, s->default_layout[i]);
    return &d;
  }
  return nullptr;
}

// One "key = source" line into a layout; a key that names no input is ignored.
void mapping_line(const PadMapSpec* spec, char (*layout)[48], const std::string& key, const std::string& value) {
  std::string k = binds_text_lower(key.substr(0, 31));
  for (int i = 0; i < input_count(spec); i++) {
    if (k != spec->input_keys[i]) continue;
    // Only the first source of a list is kept.
    std::string v = value.substr(0, 47);
    // For example, "B, X" is cut at index 1 and becomes "b".
    size_t comma = v.find(',');
    if (comma != std::string::npos) v.resize(comma);
    v = binds_text_lower(binds_text_trim(v));
    // An empty string is the in-memory form of unbound; write_store turns it back into "none".
    if (v == "none" || v == "disabled") v.clear();
    binds_text_copy(layout[i], 48, v.c_str());
    return;
  }
}

// Resets a direction that duplicates another one. With SNES up and down both on "dpdown", up holds
// down's default while down still has it, so up returns to "dpup". A real swap, up on "dpdown" and
// down on "dpup", is left alone because down no longer holds its own default. Returns whether
// anything changed, so that load knows to write.
bool repair(const PadMapSpec* spec, char (*layout)[48]) {
  int first = spec->first_cardinal, end = first + spec->cardinal_count;
  if (end > input_count(spec)) end = input_count(spec);
  bool changed = false;
  for (int j = first; j < end; j++) {
    if (!layout[j][0] || std::strcmp(layout[j], spec->default_sources[j]) == 0) continue;
    for (int k = first; k < end; k++) {
      if (k == j) continue;
      if (std::strcmp(layout[j], spec->default_sources[k]) == 0 && std::strcmp(layout[k], spec->default_sources[k]) == 0) {
        binds_text_copy(layout[j], 48, spec->default_sources[j]);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// Takes a long so that a huge number from strtol is limited before it is narrowed: 250 gives 100,
// -5 gives 0.
int clamp100(long v) { return v < 0 ? 0 : v > 100 ? 100 : int(v); }

// Names the sections write_store drops from the old text and generates again. Expects a lower-case
// name; a section written there but not listed here would be duplicated at each save.
bool managed_section(const std::string& lower_name) {
  return lower_name == "gamepads" || lower_name == "mapping" || lower_name.compare(0, 8, "mapping.") == 0;
}

void write_store(PadMapStore* s) {
  const PadMapSpec* spec = s->spec;
  std::string old;
  // A negative read result stops the save before anything is overwritten; the change then exists
  // only in memory.
  if (binds_text_read(s->path, &old) < 0) return;
  std::vector<std::string> kept;
  // Starts false so that lines above the first section header are kept. Each header then decides
  // for the lines up to the next one, so comments inside a regenerated section are lost.
  bool managed = false;
  for (const std::string& line : binds_text_lines(old)) {
    std::string t = binds_text_trim(line);
    if (!t.empty() && t[0] == '[') {
      size_t end = t.find(']');
      // For "[mapping]" the bracket is at 8, so 7 characters are taken from index 1. Without a
      // closing bracket the rest of the line is the name.
      managed = managed_section(binds_text_lower(t.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
    }
    if (!managed && !t.empty()) kept.push_back(line);
  }
  std::string out;
  // The seed header goes in only when nothing was carried over; otherwise it would be added again
  // on each save.
  if (kept.empty()) {
    out = spec->seed_header ? spec->seed_header : "";
  } else {
    for (const std::string& line : kept) out += line + "\n";
  }
  int width = spec->key_column_width;
  if (width <= 0) {
    // 11 is the length of "name_custom", so the default column also fits the two per-pad settings.
    // The PSX width of 9 is shorter, but the format only pads and does not cut, so that key just
    // sticks out.
    width = 11;
    for (int i = 0; i < input_count(spec); i++) width = std::max(width, int(std::strlen(spec->input_keys[i])));
  }
  // Keeps a padded line well inside the 256-byte buffer: 64 for the key, 3 for the separator, up
  // to 47 for the source and 1 for the newline make 115.
  width = std::min(width, 64);
  char line[256];
  bool named = false;
  // Looks ahead for a name so that no empty [gamepads] section is written. Unnamed pads are still
  // remembered through their own mapping section.
  for (const PadMapDevice& d : s->devices) named = named || (d.in_use && d.name[0]);
  if (named) {
    out += "[gamepads]\n";
    for (const PadMapDevice& d : s->devices)
      if (d.in_use && d.name[0]) {
        std::snprintf(line, sizeof line, "%s = %s\n", d.guid, d.name);
        out += line;
      }
    out += "\n";
  }
  auto layout_lines = [&](const char (*layout)[48]) {
    for (int i = 0; i < input_count(spec); i++) {
      std::snprintf(line, sizeof line, "%-*s = %s\n", width, spec->input_keys[i], layout[i][0] ? layout[i] : "none");
      out += line;
    }
  };
  out += "[mapping]\n";
  layout_lines(s->default_layout);
  out += "\n";
  for (const PadMapDevice& d : s->devices) {
    if (!d.in_use) continue;
    out += std::string("[mapping.") + d.guid + "]\n";
    std::snprintf(line, sizeof line, "%-*s = %d\n", width, "deadzone", clamp100(d.deadzone));
    out += line;
    std::snprintf(line, sizeof line, "%-*s = %d\n", width, "name_custom", d.name_custom ? 1 : 0);
    out += line;
    layout_lines(d.layout);
    out += "\n";
  }
  binds_text_write(s->path, out);
}

// Replaces the store's whole contents with the file's, starting from the built-in defaults so that
// keys absent from the file still have a source.
void load(PadMapStore* s, const char* path) {
  const PadMapSpec* spec = s->spec;
  binds_text_copy(s->path, sizeof s->path, path ? path : "input.ini");
  copy_defaults(spec, s->default_layout);
  std::memset(s->devices, 0, sizeof s->devices);
  std::string text;
  int got = binds_text_read(s->path, &text);
  bool probe_seen = false;
  std::string section;
  PadMapDevice* device = nullptr;
  for (const std::string& piece : binds_text_fgets_pieces(text)) {
    std::string t = binds_text_trim(piece);
    if (spec->legacy_probes)
      for (const char* const* p = spec->legacy_probes; *p; p++)
        if (t.compare(0, std::strlen(*p), *p) == 0) probe_seen = true;
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t end = t.find(']');
      section = binds_text_lower(t.substr(1, end == std::string::npos ? std::string::npos : end - 1).substr(0, 95));
      // Cleared at each header so that keys under an unrelated section cannot land in the previous
      // pad. It also stays null when the pad table is full, and that section's keys are skipped.
      device = nullptr;
      if (section.compare(0, 8, "mapping.") == 0 && section.size() > 8) device = remember(s, section.c_str() + 8);
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = binds_text_trim(t.substr(0, eq)), value = binds_text_trim(t.substr(eq + 1));
    if (section == "gamepads") {
      std::string guid = binds_text_lower(key.substr(0, 39));
      if (PadMapDevice* d = remember(s, guid.c_str())) binds_text_copy(d->name, sizeof d->name, value.c_str());
    } else if (section == "mapping") {
      mapping_line(spec, s->default_layout, key, value);
    } else if (device) {
      std::string k = binds_text_lower(key.substr(0, 31));
      if (k == "deadzone") device->deadzone = clamp100(std::strtol(value.c_str(), nullptr, 10));
      else if (k == "name_custom") device->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
      else if (k == "name") {
        // A name from [gamepads] wins in either order: it overwrites this one if read later, and
        // blocks it if read earlier.
        if (!device->name[0]) binds_text_copy(device->name, sizeof device->name, value.c_str());
      } else {
        mapping_line(spec, device->layout, k, value);
      }
    }
  }
  bool changed = repair(spec, s->default_layout);
  for (PadMapDevice& d : s->devices)
    if (d.in_use && repair(spec, d.layout)) changed = true;
  // A zero read result creates the file. An existing one is rewritten only after a repair or when
  // the probes found nothing, and a negative result leaves it untouched.
  if (got == 0 || (got > 0 && (changed || (spec->legacy_probes && !probe_seen)))) write_store(s);
  // Set even when reading failed, so later calls with the same path use memory instead of trying
  // again.
  s->loaded = 1;
}

// Reuses memory while the path is unchanged, so edits made to the file meanwhile are not seen
// until init is called. A null path reloads on each call. A different path replaces what the store
// held.
PadMapStore* ready(const PadMapSpec* spec, const char* path) {
  PadMapStore* s = store_for(spec);
  if (!s) return nullptr;
  if (s->loaded && path && s->path[0] && std::strcmp(s->path, path) == 0) return s;
  load(s, path);
  return s;
}

// Rejects SDL-style generic naming: "Gamepad" would not tell one pad from another.
bool usable_name(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

}  // namespace

const PadMapSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesHeader, nullptr, 0};
const PadMapSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxHeader, kPsxProbes, 0};
// The last value is 4 because the N64 directions start at "dpad_up", the fifth key, so the repair
// checks inputs 4 to 7 rather than the face buttons.
const PadMapSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Header, nullptr, 4};

// Loads unconditionally, which makes it the way to pick up a file changed from outside.
void gantry_pad_binds_init(const PadMapSpec* spec, const char* path) {
  if (PadMapStore* s = store_for(spec)) load(s, path);
}

// Falls through from the pad's layout to the store's default and then to the spec's source, taking
// the first that is not empty. An unknown pad therefore shows the default layout, and asking does
// not add it.
void gantry_pad_binds_label(const PadMapSpec* spec, const char* path, const char* guid, int input, char* out,
                            size_t capacity) {
  PadMapStore* s = ready(spec, path);
  const char* text = "(unbound)";
  if (s && input >= 0 && input < input_count(spec)) {
    PadMapDevice* d = find_device(s, guid);
    if (d && d->layout[input][0]) text = d->layout[input];
    else if (s->default_layout[input][0]) text = s->default_layout[input];
    else if (spec->default_sources[input][0]) text = spec->default_sources[input];
  }
  binds_text_copy(out, capacity, text);
}

void gantry_pad_binds_set(const PadMapSpec* spec, const char* path, const char* guid, int input, int kind, int code,
                          int value) {
  PadMapStore* s = ready(spec, path);
  if (!s || !guid || !*guid || input < 0 || input >= input_count(spec)) return;
  PadMapDevice* d = remember(s, guid);
  if (!d) return;
  std::string token;
  if (kind == 1) {
    const char* n = binds_text_button_name(code);
    token = n ? n : "";
  } else if (kind == 2) {
    const char* n = binds_text_axis_name(code);
    // Zero counts as positive, and an axis without a name yields "axis+" or "axis-".
    token = std::string(n ? n : "axis") + (value < 0 ? "-" : "+");
  }
  binds_text_copy(d->layout[input], 48, token.c_str());
  write_store(s);
}

void gantry_pad_binds_reset(const PadMapSpec* spec, const char* path, const char* guid) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? remember(s, guid) : nullptr;
  if (!d) return;
  // Uses the spec's sources, not the file's [mapping] layout that a new pad starts from. Name and
  // deadzone stay as they were.
  copy_defaults(spec, d->layout);
  write_store(s);
}

void gantry_pad_binds_remember(const PadMapSpec* spec, const char* path, const char* guid, const char* name,
                               int deadzone) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? remember(s, guid) : nullptr;
  if (!d) return;
  // A name the user chose is not replaced by the reported one unless it is empty.
  if (usable_name(name) && (!d->name_custom || !d->name[0])) binds_text_copy(d->name, sizeof d->name, name);
  // A negative deadzone means no change here, while save_profile takes it as a request for the
  // spec's default.
  if (deadzone >= 0) d->deadzone = deadzone > 100 ? 100 : deadzone;
  write_store(s);
}

void gantry_pad_binds_save_profile(const PadMapSpec* spec, const char* path, const char* guid, const char* name,
                                   int custom, int deadzone) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? remember(s, guid) : nullptr;
  if (!d) return;
  if (name && *name) binds_text_copy(d->name, sizeof d->name, name);
  d->name_custom = custom != 0;
  d->deadzone = deadzone < 0 ? spec->default_deadzone : clamp100(deadzone);
  write_store(s);
}

void gantry_pad_binds_rename(const PadMapSpec* spec, const char* path, const char* guid, const char* name) {
  // Checked before ready so that a call with nothing to store neither loads nor writes a file.
  if (!guid || !*guid || !name || !*name) return;
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? remember(s, guid) : nullptr;
  if (!d) return;
  binds_text_copy(d->name, sizeof d->name, name);
  d->name_custom = 1;
  write_store(s);
}

void gantry_pad_binds_delete(const PadMapSpec* spec, const char* path, const char* guid) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? find_device(s, guid) : nullptr;
  if (!d) return;
  // Zeroing frees the slot for the next new pad without moving the others. The following save
  // leaves out the pad's sections because they are generated from slots in use.
  std::memset(d, 0, sizeof *d);
  write_store(s);
}

int gantry_pad_binds_known_count(const PadMapSpec* spec, const char* path) {
  PadMapStore* s = ready(spec, path);
  int n = 0;
  for (int i = 0; s && i < kGantryPadMaxDevices; i++) n += s->devices[i].in_use != 0;
  return n;
}

int gantry_pad_binds_known_at(const PadMapSpec* spec, const char* path, int index, char* guid_out,
                              size_t guid_capacity, char* name_out, size_t name_capacity) {
  PadMapStore* s = ready(spec, path);
  for (int i = 0, n = 0; s && i < kGantryPadMaxDevices; i++) {
    const PadMapDevice& d = s->devices[i];
    // n advances only on slots in use, so index skips gaps: with slots 0 and 2 taken, index 1
    // returns slot 2. Indexes can shift after a delete.
    if (!d.in_use || n++ != index) continue;
    if (guid_out) binds_text_copy(guid_out, guid_capacity, d.guid);
    if (name_out) {
      char fallback[64] = "Controller";
      size_t len = std::strlen(d.guid);
      // The length check keeps the offset from going below zero; a 32-character GUID is shown from
      // position 24, its last 8 characters.
      if (len > 7) std::snprintf(fallback, sizeof fallback, "Controller \xE2\x80\xA6%s", d.guid + len - 8);
      binds_text_copy(name_out, name_capacity, usable_name(d.name) ? d.name : fallback);
    }
    return 1;
  }
  return 0;
}

// Gives the stored name as it is, empty for an unknown or unnamed pad, without the fallback
// known_at builds.
void gantry_pad_binds_name(const PadMapSpec* spec, const char* path, const char* guid, char* out, size_t capacity) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? find_device(s, guid) : nullptr;
  binds_text_copy(out, capacity, d ? d->name : "");
}

int gantry_pad_binds_name_is_custom(const PadMapSpec* spec, const char* path, const char* guid) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? find_device(s, guid) : nullptr;
  return d ? d->name_custom : 0;
}

int gantry_pad_binds_deadzone(const PadMapSpec* spec, const char* path, const char* guid) {
  PadMapStore* s = ready(spec, path);
  PadMapDevice* d = s ? find_device(s, guid) : nullptr;
  // An unknown pad reports the spec's default, 15 for N64 and 10 for the other two, and is not
  // added.
  return d ? clamp100(d->deadzone) : spec->default_deadzone;
}

void gantry_pad_binds_sibling_path(const char* base, const char* name, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  if (!name || !*name) {
    out[0] = 0;
    return;
  }
  const char* slash = base ? std::strrchr(base, '/') : nullptr;
  // The +1 keeps the slash: for "a/b/keys.ini" it is at 3, so 4 characters, "a/b/", precede the
  // name.
  std::string path = slash ? std::string(base, size_t(slash - base) + 1) + name : std::string(name);
  binds_text_copy(out, capacity, path.c_str());
}
