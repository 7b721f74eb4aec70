/*
 * Holds two key codes for each button in one static table, filled on first use and saved after
 * each accepted change. Loading lays the file's entries over the defaults and then settles keys
 * held twice. Setters change the table first and then merge it into a fresh read of the file, so
 * unrelated lines survive. The path a getter passes matters only until the table is loaded, while
 * a setter writes to the path it was given.
 */
#include "launcher/binds/gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/binds_text.h"

namespace {

const char* const kActions[kGantryGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Up/W Down/S Left/A Right/D Z/J X/K Return/- Backspace/RightShift.
const int32_t kDefaults[kGantryGbActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int32_t s_keys[kGantryGbActions][2];
bool s_initialised = false;

std::string entry_key(int action, int slot) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "keyboard.%s.%d", kActions[action], slot);
  return buf;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The owner of a key among all bindings holding it: a binding that differs
// from its position's default beats one that equals it, then a primary slot
// beats a secondary, then the lower action.
void resolve_duplicates() {
  for (int a = 0; a < kGantryGbActions; a++)
    for (int s = 0; s < 2; s++) {
      int32_t key = s_keys[a][s];
      // Unbound slots hold 0 and are no duplicates of each other.
      if (key == 0) continue;
      int best_a = -1, best_s = -1, best_rank = 99;
      for (int s2 = 0; s2 < 2; s2++)
        for (int a2 = 0; a2 < kGantryGbActions; a2++) {
          if (s_keys[a2][s2] != key) continue;
          // Ranks run from 0 to 3, lowest winning. If the file gives keyboard.a.0 key 82 while
          // keyboard.up.0 still has its default 82, A ranks 0 and Up ranks 2, so A keeps the key
          // and Up's slot is cleared.
          int rank = (key == kDefaults[a2][s2] ? 2 : 0) + s2;
          if (rank < best_rank || (rank == best_rank && a2 < best_a)) {
            best_rank = rank;
            best_a = a2;
            best_s = s2;
          }
        }
      for (int a2 = 0; a2 < kGantryGbActions; a2++)
        for (int s2 = 0; s2 < 2; s2++)
          if ((a2 != best_a || s2 != best_s) && s_keys[a2][s2] == key) s_keys[a2][s2] = 0;
    }
}

void load(const char* path) {
  std::memcpy(s_keys, kDefaults, sizeof s_keys);
  // Set before the read, so a missing file leaves the defaults in force and is not tried again on
  // each call.
  s_initialised = true;
  std::string text;
  if (path && binds_text_read(path, &text) > 0) {
    for (const std::string& piece : binds_text_fgets_pieces(text)) {
      size_t at = 0;
      while (at < piece.size() && (piece[at] == ' ' || piece[at] == '\t')) at++;
      std::string t = piece.substr(at);
      if (t.empty() || t[0] == '#' || t[0] == ';') continue;
      size_t eq = t.find('=');
      if (eq == std::string::npos) continue;
      std::string key = t.substr(0, eq);
      while (!key.empty() && is_blank(key.back())) key.pop_back();
      std::string value = t.substr(eq + 1);
      size_t v = 0;
      while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) v++;
      value = value.substr(v);
      while (!value.empty() && is_blank(value.back())) value.pop_back();
      for (int a = 0; a < kGantryGbActions; a++)
        for (int s = 0; s < 2; s++) {
          if (key != entry_key(a, s)) continue;
          // Text without digits after "key:" reads as 0, unbound; a value of another form leaves
          // the slot as it was.
          if (value.compare(0, 4, "key:") == 0) s_keys[a][s] = int32_t(std::strtol(value.c_str() + 4, nullptr, 10));
          else if (value == "none") s_keys[a][s] = 0;
        }
    }
  }
  // Must wait for the whole file, since a later line can change who holds a key.
  resolve_duplicates();
}

void ensure(const char* path) {
  if (!s_initialised) load(path);
}

void rewrite(const char* path) {
  if (!path) return;
  std::string text;
  // A missing file gives 0 and empty text, so it is created with all sixteen lines; an unreadable
  // one ends the save while the change stays in memory.
  if (binds_text_read(path, &text) < 0) return;
  std::vector<std::string> lines = binds_text_lines(text);
  for (int a = 0; a < kGantryGbActions; a++)
    for (int s = 0; s < 2; s++) {
      std::string key = entry_key(a, s);
      std::string line = key + (s_keys[a][s] ? "=key:" + std::to_string(s_keys[a][s]) : "=none");
      bool replaced = false;
      for (std::string& old : lines) {
        size_t at = 0;
        while (at < old.size() && (old[at] == ' ' || old[at] == '\t')) at++;
        if (old.compare(at, key.size(), key) != 0) continue;
        at += key.size();
        while (at < old.size() && (old[at] == ' ' || old[at] == '\t')) at++;
        // The equals sign must follow, so a longer name that merely starts with this key is not
        // overwritten.
        if (at < old.size() && old[at] == '=') {
          old = line;
          replaced = true;
          break;
        }
      }
      if (!replaced) lines.push_back(line);
    }
  binds_text_write_lines(path, lines);
}

}  // namespace

void gantry_gb_binds_init(const char* path) { load(path); }

int gantry_gb_binds_get(const char* path, int action) { return gantry_gb_binds_get_slot(path, action, 0); }

int gantry_gb_binds_get_slot(const char* path, int action, int slot) {
  ensure(path);
  return action >= 0 && action < kGantryGbActions && (slot == 0 || slot == 1) ? s_keys[action][slot] : 0;
}

void gantry_gb_binds_set(const char* path, int action, int code) { gantry_gb_binds_set_slot(path, action, 0, code); }

void gantry_gb_binds_set_slot(const char* path, int action, int slot, int code) {
  if (action < 0 || action >= kGantryGbActions || (slot != 0 && slot != 1) || code >= 512) return;
  ensure(path);
  // Unbinding skips the sweep. Otherwise the button's own other slot is swept as well: giving A's
  // first slot 13, its default second key, empties the second.
  if (code != 0)
    for (int a = 0; a < kGantryGbActions; a++)
      for (int s = 0; s < 2; s++)
        if ((a != action || s != slot) && s_keys[a][s] == code) s_keys[a][s] = 0;
  s_keys[action][slot] = code;
  rewrite(path);
}

void gantry_gb_binds_reset(const char* path) {
  // Marks the table loaded, so a later getter does not read the file over the defaults if the save
  // fails.
  ensure(path);
  std::memcpy(s_keys, kDefaults, sizeof s_keys);
  rewrite(path);
}

void gantry_gb_binds_unload_for_tests() { s_initialised = false; }
