/*
 * Plays a text script against the running game, where each TickScript call is one frame and
 * returns the pad word to hold for it. LoadScript turns lines into entries with a delay;
 * TickScript waits out the delay, runs the entry and moves on, keeping its place in variables
 * shared by the whole file. Forced pokes live in a second list that is written again at every
 * tick, even after the last entry. A quit line or a failure only raises flags, which the caller
 * must read through ScriptQuit and ScriptFailed.
 */
#include "host/input_script.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/framedump.h"
#include "diag/host_report.h"
#include "game/ws_context.h"
#include "host/frame_draw.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "services/snapshot.h"
#include "util/text_escape.h"

namespace {

constexpr uint32_t kScriptWram = 0x20000;

// The top byte says what an entry does and the low 24 bits carry its data: a press's pad mask, a
// loadstate slot or turbo's on bit. A press has no bit in the top byte, so TickScript handles it
// as the default case.
enum : uint32_t {
  kKindTurbo = 0x01000000,
  kKindQuit = 0x02000000,
  kKindDump = 0x04000000,
  kKindUntil = 0x08000000,
  kKindReset = 0x10000000,
  kKindForcePoke = 0x20000000,
  kKindPoke = 0x40000000,
  kKindLoadState = 0x80000000,
  kKindMask = 0xFF000000,
};

// One script command. The entry list owns bytes and name until ScriptReset frees them. delay is
// the number of ticks to wait first, count the number of ticks to act, and waited the number of
// failed checks of an until.
struct ScriptEntry {
  uint32_t kind;
  int32_t count;
  int32_t delay;
  uint32_t address;
  uint8_t* bytes;
  uint32_t byte_count;
  uint8_t width;
  uint8_t not_equal;
  uint16_t value;
  int32_t timeout;
  uint32_t waited;
  char* name;
};

struct ForcePoke {
  uint32_t address;
  uint8_t* bytes;
  uint32_t count;
};

ScriptEntry* g_script_entries;
int g_script_count, g_script_cap;
ForcePoke* g_script_force_pokes;
uint32_t g_script_force_poke_count, g_script_force_poke_cap;
int g_script_index;
// 1 while the current entry's delay runs down, 0 once it acts; g_script_counter holds the ticks
// left in either phase.
int g_script_phase;
int32_t g_script_counter;
bool g_script_quit, g_script_failed, g_script_quit_line;
uint32_t g_script_controllers;

void add_entry(const ScriptEntry& e) {
  if (g_script_count == g_script_cap) {
    g_script_cap = g_script_cap ? g_script_cap * 2 : 64;
    // The array may move here, so no reference to an entry may be held across a call.
    g_script_entries = static_cast<ScriptEntry*>(realloc(g_script_entries, sizeof(ScriptEntry) * g_script_cap));
    if (!g_script_entries) abort();
  }
  g_script_entries[g_script_count++] = e;
}

void write_wram(uint32_t address, const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0 || address + count > kScriptWram) return;
  memcpy(g_ram + address, bytes, count);
}

void advance() {
  g_script_index++;
  // Past the last entry the phase and counter go stale, which is harmless because TickScript
  // checks the index before reading them.
  if (g_script_index < g_script_count) {
    g_script_phase = 1;
    g_script_counter = g_script_entries[g_script_index].delay;
  }
}

}  // namespace

uint8_t* ParseHexBytes(uint32_t address, const char* text, uint32_t* count) {
  const size_t len = strlen(text);
  const size_t n = len / 2;
  // Needs whole pairs of digits that fit in work RAM: at address 1FFFF one byte is accepted and
  // two are refused.
  if ((len & 1) || n == 0 || address + n > kScriptWram) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(malloc(n));
  if (!out) return nullptr;
  for (size_t i = 0; i < len; i++) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else {
      free(out);
      return nullptr;
    }
    // The first digit of a pair sets the whole byte and the second fills its low half: "3f" stores
    // 0x30, then 0x3F. This order also overwrites what malloc left there.
    if (i & 1)
      out[i / 2] = uint8_t(out[i / 2] | v);
    else
      out[i / 2] = uint8_t(v << 4);
  }
  *count = uint32_t(n);
  return out;
}

// Names are lower case and joined by +, a comma or |; without a prefix they mean player 1.
// "a+p2:b" gives 0x100 | (0x1 << 12) = 0x1100. An empty element discards the whole mask, while an
// unknown name is reported and only that name is dropped.
uint32_t ParseButtonMask(const char* text) {
  static const struct {
    const char* name;
    uint32_t mask;
  } kNames[] = {{"start", 0x8}, {"select", 0x4}, {"up", 0x10}, {"down", 0x20},  {"left", 0x40}, {"right", 0x80},
                {"a", 0x100},   {"b", 0x1},      {"x", 0x200}, {"y", 0x2},      {"l", 0x400},  {"r", 0x800}};
  uint32_t mask = 0;
  const char* p = text;
  while (*p) {
    const char* end = p;
    while (*end && *end != '+' && *end != ',' && *end != '|') end++;
    const size_t len = size_t(end - p);
    if (len == 0 || len > 31) return 0;  // empty element (leading or doubled separator) or too long
    char name[32];
    memcpy(name, p, len);
    name[len] = 0;
    int shift = 0;
    const char* n = name;
    if (!strncmp(n, "p1:", 3)) {
      n += 3;
    } else if (!strncmp(n, "p2:", 3)) {
      n += 3;
      shift = 12;
    }
    bool found = false;
    for (const auto& row : kNames)
      if (!strcmp(row.name, n)) {
        mask |= row.mask << shift;
        found = true;
      }
    if (!found) fprintf(stderr, "script: unknown button '%s'\n", name);
    p = *end ? end + 1 : end;  // a trailing separator is allowed
  }
  return mask;
}

void ScriptReset() {
  for (int i = 0; i < g_script_count; i++) {
    free(g_script_entries[i].bytes);
    free(g_script_entries[i].name);
  }
  free(g_script_entries);
  g_script_entries = nullptr;
  g_script_count = g_script_cap = 0;
  for (uint32_t i = 0; i < g_script_force_poke_count; i++) free(g_script_force_pokes[i].bytes);
  free(g_script_force_pokes);
  g_script_force_pokes = nullptr;
  g_script_force_poke_count = g_script_force_poke_cap = 0;
  g_script_index = 0;
  g_script_phase = 0;
  g_script_counter = 0;
  g_script_quit = g_script_failed = g_script_quit_line = false;
  g_script_controllers = 0;
}

// Entries are appended, so a second load without ScriptReset puts its entries after the first
// script's and starts play again from entry 0. A skipped line leaves the delay gathered so far to
// the next entry that is accepted.
void LoadScript(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "script: cannot open '%s'\n", path);
    return;
  }
  char line[256];
  int32_t delay = 0;
  while (fgets(line, sizeof(line), f)) {
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    char* nl = strchr(line, '\n');
    if (nl) *nl = 0;
    char cmd[64] = "", arg[64] = "";
    int number = 0;
    // Blank and comment-only lines yield no word and end here.
    if (sscanf(line, "%63s %63s %d", cmd, arg, &number) < 1) continue;
    ScriptEntry e{};
    // A wait makes no entry of its own: "wait 10" and "wait 5" before a press give that press a
    // delay of 15. A wait after the last entry has no effect.
    if (!strcmp(cmd, "wait")) {
      int n = 0;
      // Summed in 64 bits and held to 0..INT32_MAX: long waits must not
      // wrap round into an immediate entry.
      if (sscanf(line, "%*s %d", &n) == 1) delay = int32_t(std::clamp<int64_t>(int64_t(delay) + n, 0, INT32_MAX));
      continue;
    } else if (!strcmp(cmd, "press")) {
      int n = 1;
      if (sscanf(line, "%*s %*s %d", &n) != 1) n = 1;
      e.kind = ParseButtonMask(arg) & 0xFFFFFF;
      e.count = n;
      // Notes which players the script drives, bit 0 for player 1 and bit 1 for player 2, so the
      // answer is known before the first tick.
      if (e.kind & 0xFFF) g_script_controllers |= 1;
      if (e.kind & 0xFFF000) g_script_controllers |= 2;
    } else if (!strcmp(cmd, "poke") || !strcmp(cmd, "pokefor") || !strcmp(cmd, "forcepoke")) {
      unsigned addr = 0;
      char hex[256];
      int n = 0;
      // Address and data are hexadecimal and only the count is decimal: "pokefor 100 0a0b 3"
      // writes two bytes at 0x100 on three ticks.
      const int got = sscanf(line, "%*s %x %255s %d", &addr, hex, &n);
      if (got < 2) continue;
      e.bytes = ParseHexBytes(addr, hex, &e.byte_count);
      if (!e.bytes) continue;
      e.address = addr;
      if (!strcmp(cmd, "pokefor")) {
        e.kind = kKindPoke;
        e.count = got >= 3 && n > 0 ? n : 1;
      } else {
        e.kind = !strcmp(cmd, "poke") ? kKindPoke : kKindForcePoke;
        e.count = 1;
      }
    } else if (!strcmp(cmd, "until") || !strcmp(cmd, "until16")) {
      unsigned addr = 0, value = 0;
      char op[8] = "";
      int timeout = 36000;
      const int got = sscanf(line, "%*s %x %7s %x %d", &addr, op, &value, &timeout);
      const uint32_t width = !strcmp(cmd, "until16") ? 2 : 1;
      // TickScript reads the address without checking it, so the range is enforced here. The sum
      // is made in 64 bits so that a huge address cannot wrap round into range.
      if (got < 3 || uint64_t(addr) + width > kScriptWram || (strcmp(op, "==") && strcmp(op, "!="))) {
        fprintf(stderr, "script: bad %s line: %s\n", cmd, line);
        continue;
      }
      if (got < 4) timeout = 36000;
      e.kind = kKindUntil;
      e.address = addr;
      e.width = uint8_t(width);
      e.not_equal = !strcmp(op, "!=");
      e.value = uint16_t(value);
      e.timeout = timeout;
    } else if (!strcmp(cmd, "loadstate")) {
      // The slot is the word after the command, not the third field.
      int slot = 0;
      if (sscanf(line, "%*s %d", &slot) != 1) slot = 0;
      // Only the low four bits are kept, so slot 17 means slot 1.
      e.kind = kKindLoadState | uint32_t(slot & 15);
      e.count = 1;
    } else if (!strcmp(cmd, "reset")) {
      e.kind = kKindReset;
      e.count = 1;
    } else if (!strcmp(cmd, "turbo")) {
      if (strcmp(arg, "on") && strcmp(arg, "off")) {
        fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", line);
        g_script_quit = g_script_failed = true;
        continue;
      }
      e.kind = kKindTurbo | (strcmp(arg, "on") ? 0u : 1u);
    } else if (!strcmp(cmd, "dump")) {
      char name[64];
      if (sscanf(line, "%*s %63s", name) != 1) continue;
      e.kind = kKindDump;
      e.name = strdup(name);
    } else if (!strcmp(cmd, "quit")) {
      e.kind = kKindQuit;
    } else {
      fprintf(stderr, "script: unknown command '%s'\n", cmd);
      continue;
    }
    e.delay = delay;
    delay = 0;
    add_entry(e);
  }
  fclose(f);
  if (g_script_count > 0) {
    g_script_index = 0;
    g_script_phase = 1;
    g_script_counter = g_script_entries[0].delay;
    fprintf(stderr, "script: loaded %d entries from '%s'\n", g_script_count, path);
  }
}

void ApplyScriptForcePokes() {
  for (uint32_t i = 0; i < g_script_force_poke_count; i++)
    write_wram(g_script_force_pokes[i].address, g_script_force_pokes[i].bytes, g_script_force_pokes[i].count);
}

uint32_t TickScript() {
  ApplyScriptForcePokes();
  for (;;) {
    if (g_script_index >= g_script_count) return 0;
    ScriptEntry& e = g_script_entries[g_script_index];
    if (g_script_phase == 1) {
      // A delay of 3 returns 0 on three ticks, and the entry acts on the fourth.
      if (g_script_counter > 0) {
        g_script_counter--;
        return 0;
      }
      g_script_phase = 0;
      g_script_counter = e.count;
    }
    const uint32_t kind = e.kind & kKindMask;
    // These kinds use no frame when they complete: the loop goes straight on to the next entry, so
    // a press without a delay after an until starts on the tick where the condition holds.
    if (kind == kKindUntil || kind == kKindDump || kind == kKindTurbo || kind == kKindQuit) {
      if (kind == kKindUntil) {
        uint32_t v = g_ram[e.address];
        // The low byte comes first: 34 followed by 12 reads as 0x1234.
        if (e.width == 2) v |= uint32_t(g_ram[e.address + 1]) << 8;
        // For "!=" the result of the comparison is inverted.
        const bool holds = (v == e.value) != bool(e.not_equal);
        if (!holds) {
          const uint32_t waited = e.waited++;
          // waited is compared before its increment counts, so a timeout of 3 lets three failed
          // checks pass and fails on the fourth.
          if (waited >= uint32_t(e.timeout)) {
            fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", snes_frame_counter, e.address,
                    e.timeout);
            g_script_failed = g_script_quit = true;
          }
          return 0;
        }
        fprintf(stderr, "script f=%u until %05X ok after %d frames\n", snes_frame_counter, e.address, int(e.waited));
      } else if (kind == kKindDump) {
        ScriptDump(e.name, snes_frame_counter);
      } else if (kind == kKindTurbo) {
        g_turbo = e.kind & 1;
        fprintf(stderr, "script f=%u turbo %s\n", snes_frame_counter, g_turbo ? "on" : "off");
      } else {
        fprintf(stderr, "script f=%u quit\n", snes_frame_counter);
        g_script_quit = g_script_quit_line = true;
      }
      advance();
      // Keeps entries after a quit from running in the same tick.
      if (g_script_quit) return 0;
      continue;
    }
    // Every entry that uses frames ends with one idle tick: a press of 2 returns its mask twice
    // and then 0. Without that gap, two presses of the same button in a row would look like one
    // long press.
    if (g_script_counter <= 0) {
      advance();
      return 0;
    }
    g_script_counter--;
    switch (kind) {
      case kKindLoadState: {
        // A state that did not load leaves the machine as it was, so the run
        // goes on; but what follows was not played from that state, and the
        // exit status must not say the script went well.
        const int slot = int(e.kind & 15);
        SnapshotLoadWhy why;
        if (rtl_snapshot_load_slot(slot, &why) != SnapshotLoad::kLoaded) {
          fprintf(stderr, "script f=%u loadstate %d failed: %s: %s; the script fails (exit status 3)\n",
                  snes_frame_counter, slot, terminal_escaped(rtl_snapshot_slot_path(slot).c_str()).c_str(),
                  why.detail.c_str());
          g_script_failed = true;
        }
        GameReset();
        return 0;
      }
      case kKindReset:
        host_report_breadcrumb("console reset");
        RtlReset(1);
        GameReset();
        return 0;
      case kKindPoke: write_wram(e.address, e.bytes, e.byte_count); return 0;
      case kKindForcePoke: {
        if (g_script_force_poke_count == g_script_force_poke_cap) {
          g_script_force_poke_cap = g_script_force_poke_cap ? g_script_force_poke_cap * 2 : 8;
          g_script_force_pokes = static_cast<ForcePoke*>(
              realloc(g_script_force_pokes, sizeof(ForcePoke) * g_script_force_poke_cap));
          if (!g_script_force_pokes) abort();
        }
        // The bytes are copied because ScriptReset frees both lists, and a shared buffer would be
        // freed twice. The new poke is first written by the next ApplyScriptForcePokes, not in
        // this tick.
        uint8_t* copy = static_cast<uint8_t*>(malloc(e.byte_count));
        if (!copy) abort();
        memcpy(copy, e.bytes, e.byte_count);
        g_script_force_pokes[g_script_force_poke_count++] = ForcePoke{e.address, copy, e.byte_count};
        return 0;
      }
      default: return e.kind & 0xFFFFFF;  // press
    }
  }
}

void ScriptDump(const char* name, uint32_t frame) {
  const char* dir = getenv("TESSERA_DUMP_DIR");
  const bool wide = g_game && g_game->widescreen_capable;
  const int pitch = wide ? g_snes_width * 4 : 1024;
  // A nonzero result is only reported as partial; it does not make the script fail.
  const int r = snes_state_dump(dir ? dir : "", name, g_my_pixels, pitch, g_ws_extra, g_snes_height, frame);
  fprintf(stderr, "script f=%u dump %s %s\n", frame, name, r == 0 ? "ok" : "partial");
}

bool ScriptQuit() { return g_script_quit; }
bool ScriptFailed() { return g_script_failed; }
const char* ScriptEndReason() {
  // Once a quit line has run it is given as the reason, even if an earlier loadstate failed.
  return g_script_failed && !g_script_quit_line ? "script until timed out" : "script quit";
}
uint32_t ScriptControllers() { return g_script_controllers; }
int ScriptEntryCount() { return g_script_count; }
