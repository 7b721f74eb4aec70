/*
 * Derives the per-frame widescreen state from work RAM and the settings, and provides the small
 * tools the layer shares. WsFrameCtxBuild gathers the race, split-screen and margin state into one
 * snapshot, so the steps of a drawn frame agree with each other. Environment values and log files
 * sit in fixed tables filled on first use; WsLogOpen finds its path through the environment cache.
 * The config reader works on its own copy of the file, which it cuts up in place.
 */
#include "game/ws_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "game/ws_settings.h"
#include "runtime/cpu.h"
#include "util/text_util.h"
#include "util/user_file.h"

int32_t g_ws_extra = 0;

uint8_t ws_ram8(uint32_t addr) { return g_ram[addr & (kWramSize - 1)]; }

uint16_t ws_ram16(uint32_t addr) {
  // Each byte is masked separately, so a read at 0x1FFFF takes its high byte from offset 0.
  return (uint16_t)(g_ram[addr & (kWramSize - 1)] | (g_ram[(addr + 1) & (kWramSize - 1)] << 8));
}

int16_t ws_ram_s16(uint32_t addr) { return (int16_t)ws_ram16(addr); }

void ws_ram_write16(uint32_t addr, uint16_t value) {
  g_ram[addr & (kWramSize - 1)] = (uint8_t)value;
  g_ram[(addr + 1) & (kWramSize - 1)] = (uint8_t)(value >> 8);
}

bool WsWideEnabled() { return WsSettingBool(kWsRowWidescreen); }
bool WsCullIsEnabled() { return WsSettingBool(kWsRowCull); }

bool WsCullPairLooksLive(int16_t left, int16_t right) { return left <= 0 && right >= 128; }

bool WsCullLooksLive() { return WsCullPairLooksLive(ws_ram_s16(kWsCullLeft), ws_ram_s16(kWsCullRight)); }

bool WsInLiveRace() {
  // The race-running byte counts only for one player; a split-screen race passes without it. The
  // cull window test also rejects moments when the mode bytes fit but the window does not span 0
  // to 128.
  return ws_ram8(kWsRaceBlocked) == 0 && ws_ram8(kWsGameMode) <= 1 && WsCullLooksLive() &&
         (ws_ram8(kWsTwoPlayer) != 0 || ws_ram8(kWsRaceRunning) != 0);
}

// Limits whatever the host stored to 0..128: -5 gives 0 and 200 gives 128.
int WsExtra() { return g_ws_extra < 0 ? 0 : (g_ws_extra > 128 ? 128 : (int)g_ws_extra); }

int WsViewportOfLine(int two_player, int line) {
  if (!two_player || line < 112) return 0;
  return line < 114 ? -1 : 1;
}

void WsFrameCtxBuild(WsFrameCtx* ctx, Ppu* ppu) {
  if (!ctx) return;
  ctx->ppu = ppu;
  ctx->wide = WsWideEnabled() ? 1 : 0;
  ctx->live = WsInLiveRace() ? 1 : 0;
  // Work that needs the PPU tests this one flag, which implies that ppu is not null.
  ctx->active = (ppu && ctx->live && ctx->wide) ? 1 : 0;
  ctx->extra = WsExtra();
  ctx->two_player = ws_ram8(kWsTwoPlayer) != 0 ? 1 : 0;
}

// ---- environment cache ----

namespace {

constexpr int kEnvSlots = 32;
struct EnvEntry {
  const char* name;  // the caller's pointer, compared first
  char* name_copy;
  char* value;       // our own copy: a later setenv must not pull it away
};
// Entries are filled in order and stay put, so the first s_env_count are the valid ones.
EnvEntry s_env[kEnvSlots];
int s_env_count;
// The values of names looked up past the cache, one copy per distinct text,
// kept for the process: a caller may hold several such values at once.
std::set<std::string>& env_uncached() {
  // Set nodes do not move when others are inserted, so earlier c_str() pointers stay valid. The
  // set is never deleted, which also keeps them valid during static destruction.
  static std::set<std::string>* values = new std::set<std::string>;
  return *values;
}

char* dup_or_null(const char* s) { return s ? strdup(s) : nullptr; }

}  // namespace

const char* WsEnvStr(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < s_env_count; i++)
    if (s_env[i].name == name || !strcmp(s_env[i].name_copy, name)) return s_env[i].value;
  const char* v = getenv(name);
  // An unset variable takes a slot too, with a null value, so setting it later goes unnoticed.
  // Once the table is full, new names reach getenv on every call.
  if (s_env_count < kEnvSlots) {
    EnvEntry& e = s_env[s_env_count++];
    e.name = name;
    e.name_copy = strdup(name);
    e.value = dup_or_null(v);
    return e.value;
  }
  if (!v) return nullptr;
  return env_uncached().insert(v).first->c_str();
}

bool WsEnvFlag(const char* name, bool def) {
  const char* v = WsEnvStr(name);
  if (!v || !*v) return def;
  return strcmp(v, "0") != 0;
}

void ws_env_reset_for_tests() {
  // Frees the cached copies, so pointers that WsEnvStr returned from the table must not be used
  // afterwards. Values kept in the set survive.
  for (int i = 0; i < s_env_count; i++) {
    free(s_env[i].name_copy);
    free(s_env[i].value);
    s_env[i] = EnvEntry{};
  }
  s_env_count = 0;
}

// ---- logs ----

namespace {

constexpr int kLogSlots = 16;
struct LogEntry {
  char* name;
  FILE* file;
  // Set before the open is attempted, so an unset path or a failed fopen is remembered as well.
  bool tried;
};
LogEntry s_logs[kLogSlots];
int s_log_count;

}  // namespace

// Callers with the same name share one FILE, which the table owns; they must not close it.
FILE* WsLogOpen(const char* env_name, const char* header) {
  if (!env_name) return nullptr;
  LogEntry* e = nullptr;
  for (int i = 0; i < s_log_count; i++)
    if (!strcmp(s_logs[i].name, env_name)) e = &s_logs[i];
  if (!e) {
    if (s_log_count >= kLogSlots) return nullptr;
    e = &s_logs[s_log_count++];
    e->name = strdup(env_name);
    e->file = nullptr;
    e->tried = false;
  }
  if (!e->tried) {
    e->tried = true;
    const char* path = WsEnvStr(env_name);
    if (path && *path) {
      e->file = fopen(path, "w");
      if (e->file && header && *header) {
        fprintf(e->file, "%s\n", header);
        fflush(e->file);
      }
    }
  }
  return e->file;
}

void ws_log_reset_for_tests() {
  for (int i = 0; i < s_log_count; i++) {
    if (s_logs[i].file) fclose(s_logs[i].file);
    free(s_logs[i].name);
    s_logs[i] = LogEntry{};
  }
  s_log_count = 0;
}

// ---- text helpers ----

namespace {
bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// Needs a writable, terminated buffer. It returns the pointer it was given, so a caller can go on
// using its own; text made only of blanks becomes empty.
char* WsTrim(char* text) {
  if (!text) return text;
  char* s = text;
  while (is_trim_char(*s)) s++;
  size_t n = strlen(s);
  while (n > 0 && is_trim_char(s[n - 1])) n--;
  s[n] = 0;
  // In place: the kept text moves to the front of the buffer.
  if (s != text) memmove(text, s, n + 1);
  return text;
}

bool WsCiEq(const char* a, const char* b) {
  // Two null pointers are equal; one null never matches a text.
  if (!a || !b) return a == b;
  return StringEqualsNoCase(a, b);
}

int WsParseBool(const char* text, int def) {
  bool value;
  if (!text || !ParseBool(text, &value)) return def;
  return value ? 1 : 0;
}

// `out` and `line_number` are written only on a match, so a caller's defaults survive a missing
// key. With a null `out` the call merely tests for the key.
int WsConfigReadStr(const char* path, const char* section, const char* key, char* out, size_t capacity,
                    int* line_number) {
  if (!path || !section || !key) return 0;
  FILE* f = user_file_fopen(path, kUserTextFileMax);
  if (!f) return 0;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  fclose(f);
  bool in_section = false;
  int found = 0;
  TextLines lines;
  TextLinesBegin(&lines, text.data(), text.size());
  bool has_nul = false;
  // A line with NUL bytes is skipped without a word: the host's reader of
  // the same file names it.
  while (char* line = TextLinesNext(&lines, &has_nul)) {
    if (has_nul) continue;
    // Cuts at the first ; or # anywhere in the line, so "key = a#b" yields "a". It comes before
    // the trim, which then removes the blanks left in front of the comment.
    line[strcspn(line, ";#")] = 0;
    line = WsTrim(line);
    if (!line[0]) continue;
    if (line[0] == '[') {
      in_section = WsCiEq(line, section);
      continue;
    }
    if (!in_section) continue;
    // Splits at the first =, so the value may contain more of them.
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    if (!WsCiEq(WsTrim(line), key)) continue;
    char* value = WsTrim(eq + 1);
    if (out && capacity) {
      // strncpy adds no terminator when the value fills the space, so the last byte is set by
      // hand; longer values are cut.
      strncpy(out, value, capacity - 1);
      out[capacity - 1] = 0;
    }
    if (line_number) *line_number = lines.number;
    // The loop goes on after a match, and that is what lets a later line overwrite the earlier
    // value.
    found = 1;
  }
  return found;
}
