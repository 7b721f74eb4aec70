/*
 * Writes two text logs of guest memory writes, both set up from environment variables on first
 * use. CPU writes arrive through wlog_note_write_slow, which prints to the per-routine stream
 * while a scope is open and then hands the write to the address log; WRAM port and DMA writes go
 * straight to the address log. The shadow stack opens a scope when a pushed name matches the
 * prefix and closes it when that same frame is popped.
 */
#include "runtime/write_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/recomp_stack.h"

uint8_t g_wlog_scope_active;
uint8_t g_wlog_scope_possible = 1;
int8_t g_wlog_addr_enabled = -1;

namespace {
// Per-routine log.
bool s_scope_settings_read;
FILE* s_scope_stream;
bool s_scope_configured;
uint32_t s_scope_limit = 3;
// Counts just the scopes that logged a write, so calls that write nothing do not use up
// s_scope_limit.
uint32_t s_scopes_written;
bool s_scope_open;
bool s_scope_wrote;
char s_scope_name[80];
// Registers are held from entry because the CALL line is printed at the first write, when the live
// ones may have changed.
uint16_t s_entry_a, s_entry_x, s_entry_y;
uint8_t s_entry_m, s_entry_xf, s_entry_db, s_entry_pb;
int s_scope_index = -1;
const char* s_prefix = "vram_payload_handler_M";
size_t s_prefix_len = std::strlen("vram_payload_handler_M");

// Address log.
uint16_t s_addr_lo = 0xFFFF, s_addr_hi = 0;
FILE* s_addr_stream;
bool s_addr_state;
uint64_t s_addr_cap = 2000000;
uint64_t s_addr_lines;
int64_t s_halt_offset = -1;
uint32_t s_halt_min;

const uint32_t* s_interp_pc;
void (*s_halt_dump)();


// Keeps the pointer getenv returns for the prefix instead of a copy, so that environment entry
// must stay unchanged while the log is in use. A limit without digits parses as 0 and lets no
// scope open.
void read_scope_settings() {
  if (s_scope_settings_read) return;
  s_scope_settings_read = true;
  const char* path = std::getenv("TESSERA_WLOG");
  if (path && *path) {
    s_scope_stream = std::fopen(path, "w");
    s_scope_configured = s_scope_stream != nullptr;
  }
  g_wlog_scope_possible = s_scope_configured;
  const char* max = std::getenv("TESSERA_WLOG_MAXCALLS");
  if (max && *max) s_scope_limit = uint32_t(std::strtoul(max, nullptr, 10));
  const char* prefix = std::getenv("TESSERA_WLOG_FUNC_PREFIX");
  if (prefix && *prefix) {
    s_prefix = prefix;
    s_prefix_len = std::strlen(prefix);
  }
}

// Guest bytes for the register dump are read through a copy of the state so
// the log never moves the live open-bus byte.
uint8_t dp_byte(uint16_t d, uint16_t n) {
  CpuState scratch = g_cpu;
  // The sum wraps at 16 bits and stays in bank 0: D=FFF0 with n=34 reads 00:0024.
  return recomp_guest_read8(&scratch, 0, uint16_t(d + n));
}
uint16_t dp_word(uint16_t d, uint16_t n) { return uint16_t(dp_byte(d, n) | dp_byte(d, uint16_t(n + 1)) << 8); }

// WRAM offset of a guest address, or -1 when it is not work RAM.
int64_t wram_offset_of(uint8_t bank, uint16_t addr) {
  if (bank == 0x7E) return addr;
  if (bank == 0x7F) return 0x10000 + int64_t(addr);
  // Banks 00-3F and 80-BF have bit 6 clear and mirror the first 8 KB of WRAM, so 80:0010 gives
  // offset 0010.
  if (!(bank & 0x40) && addr < 0x2000) return addr;
  return -1;
}

[[noreturn]] void halt(uint8_t byte, int64_t offset) {
  std::fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
               byte, long(offset), recomp_frame_number(), g_last_recomp_func ? g_last_recomp_func : "?", wlog_interp_pc());
  // The hook runs before the flush so that whatever it prints through stdio is written out as
  // well.
  if (s_halt_dump) s_halt_dump();
  std::fflush(nullptr);
  std::exit(42);
}
}  // namespace

int wlog_scope_available() {
  read_scope_settings();
  return s_scope_configured && s_scopes_written < s_scope_limit;
}

void wlog_scope_enter(const char* name) {
  read_scope_settings();
  if (!s_scope_stream || s_scopes_written >= s_scope_limit) return;
  std::snprintf(s_scope_name, sizeof s_scope_name, "%s", name ? name : "?");
  s_entry_a = g_cpu.A;
  s_entry_x = g_cpu.X;
  s_entry_y = g_cpu.Y;
  s_entry_m = g_cpu.m_flag;
  s_entry_xf = g_cpu.x_flag;
  s_entry_db = g_cpu.DB;
  s_entry_pb = g_cpu.PB;
  s_scope_open = true;
  s_scope_wrote = false;
  g_wlog_scope_active = 1;
}

void wlog_scope_exit() {
  if (!s_scope_open) return;
  if (s_scope_wrote) {
    std::fprintf(s_scope_stream, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", int(s_scopes_written), g_cpu.A,
                 g_cpu.X, g_cpu.Y, int(g_cpu.m_flag), int(g_cpu.x_flag), g_cpu.DB);
    // Raised after the EXIT line, so a scope's CALL and EXIT lines carry the same number, counting
    // from 0.
    s_scopes_written++;
    std::fflush(s_scope_stream);
  }
  s_scope_open = false;
  s_scope_wrote = false;
  s_scope_index = -1;
  g_wlog_scope_active = 0;
}

void wlog_stack_pushed_slow(int index, const char* name) {
  // One scope at a time: a matching routine called inside an open scope starts no new one, and its
  // writes land in the outer scope.
  if (s_scope_open || !wlog_scope_available() || !name) return;
  if (std::strncmp(name, s_prefix, s_prefix_len) != 0) return;
  s_scope_index = index;
  wlog_scope_enter(name);
}

void wlog_stack_popping_slow(int index) {
  // Compares the index because callees pop first: a scope opened at index 5 ignores pops of 7 and
  // 6 and closes at 5.
  if (s_scope_open && index == s_scope_index) wlog_scope_exit();
}

void wlog_addr_lazy() {
  if (g_wlog_addr_enabled != -1) return;
  // Set to off before parsing, so each early return below leaves the log off and the environment
  // is not read again.
  g_wlog_addr_enabled = 0;
  const char* setting = std::getenv("TESSERA_WLOG_ADDR");
  if (!setting || !*setting) return;
  const char* c1 = std::strchr(setting, ':');
  const char* c2 = c1 ? std::strchr(c1 + 1, ':') : nullptr;
  if (!c2 || !c2[1]) return;
  // The setting is lo:hi:path with hex bounds, so 2100:21FF:w.log covers 2100 to 21FF inclusive.
  // The path starts after the second colon and may contain more colons.
  unsigned long lo = std::strtoul(setting, nullptr, 16);
  unsigned long hi = std::strtoul(c1 + 1, nullptr, 16);
  FILE* f = std::fopen(c2 + 1, "w");
  if (!f) return;
  // Unbuffered, so lines already logged reach the file even if the process dies abruptly.
  std::setvbuf(f, nullptr, _IONBF, 0);
  s_addr_stream = f;
  s_addr_lo = uint16_t(lo);
  s_addr_hi = uint16_t(hi);
  const char* cap = std::getenv("TESSERA_WLOG_ADDR_CAP");
  if (cap && *cap) s_addr_cap = std::strtoull(cap, nullptr, 0);
  s_addr_state = std::getenv("TESSERA_WLOG_STATE") != nullptr;
  const char* h = std::getenv("TESSERA_WLOG_ADDR_HALT");
  if (h && *h) {
    const char* colon = std::strchr(h, ':');
    // The rule is offset:minimum in hex, so 1F40:80 stops on a byte of 80 or more written to WRAM
    // offset 1F40. Without a colon no rule is set.
    if (colon) {
      s_halt_offset = int64_t(std::strtoul(h, nullptr, 16));
      s_halt_min = uint32_t(std::strtoul(colon + 1, nullptr, 16));
    }
  }
  g_wlog_addr_enabled = 1;
}

void wlog_addr_note_via(uint8_t bank, uint16_t addr, uint32_t value, int width, const char* note) {
  if (g_wlog_addr_enabled == -1) wlog_addr_lazy();
  if (g_wlog_addr_enabled != 1) return;
  if (addr < s_addr_lo || addr > s_addr_hi) return;
  // Writes outside the window or past the cap have returned by here, so the halt rule below sees
  // only logged writes.
  if (s_addr_lines >= s_addr_cap) return;
  s_addr_lines++;
  int digits = width == 2 ? 4 : 2;
  uint32_t shown = width == 2 ? (value & 0xFFFF) : (value & 0xFF);
  std::fprintf(s_addr_stream, "f%-6d %02X:%04X=%0*X w%d %s%s%s", recomp_frame_number(), bank, addr, digits, shown, width,
               g_last_recomp_func ? g_last_recomp_func : "?", note ? " via=" : "", note ? note : "");
  if (s_addr_state) {
    const CpuState& c = g_cpu;
    uint16_t d = c.D;
    // p34 is a 24-bit value, printed as the byte at 36 followed by the word at 34.
    std::fprintf(s_addr_stream,
                 " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
                 "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
                 c.A, c.X, c.Y, c.S, c.D, c.DB, unsigned(c.m_flag), unsigned(c.x_flag), wlog_interp_pc(), dp_byte(d, 0x36),
                 dp_word(d, 0x34), dp_word(d, 0x38), dp_word(d, 0x3C), dp_word(d, 0x3E), dp_byte(d, 0x42),
                 dp_byte(d, 0x46), dp_byte(d, 0x4A), dp_byte(d, 0x4E), dp_byte(d, 0x52), dp_byte(d, 0x53),
                 dp_word(d, 0x54), dp_byte(d, 0x56), dp_byte(d, 0x57));
  }
  std::fputc('\n', s_addr_stream);
  if (s_halt_offset >= 0) {
    for (int i = 0; i < width; i++) {
      uint8_t byte = uint8_t(value >> (8 * i));
      // Tests the bytes one by one, low byte first: writing 1280 to 7E:1F3F puts 80 at 1F3F and 12
      // at 1F40.
      if (wram_offset_of(bank, uint16_t(addr + i)) == s_halt_offset && byte >= s_halt_min) halt(byte, s_halt_offset);
    }
  }
}

void wlog_addr_note_direct(uint32_t wram_offset, uint8_t value, const char* note) {
  // Turns the flat offset back into a bank and address: 10010 becomes 7F:0010.
  wlog_addr_note_via(wram_offset > 0xFFFF ? 0x7F : 0x7E, uint16_t(wram_offset & 0xFFFF), value, 1, note);
}

void wlog_note_write_slow(uint8_t bank, uint16_t addr, uint32_t value, int width) {
  if (g_wlog_scope_active && s_scope_stream) {
    if (!s_scope_wrote) {
      std::fprintf(s_scope_stream, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n",
                   int(s_scopes_written), s_scope_name, s_entry_a, s_entry_x, s_entry_y, int(s_entry_m),
                   int(s_entry_xf), s_entry_db, s_entry_pb);
      s_scope_wrote = true;
    }
    std::fprintf(s_scope_stream, "%02X:%04X=%0*X w%d\n", bank, addr, width == 2 ? 4 : 2,
                 width == 2 ? (value & 0xFFFF) : (value & 0xFF), width);
  }
  if (g_wlog_addr_enabled) wlog_addr_note_via(bank, addr, value, width, nullptr);
}

void wlog_set_interp_pc_source(const uint32_t* pc) { s_interp_pc = pc; }
uint32_t wlog_interp_pc() { return s_interp_pc ? (*s_interp_pc & 0xFFFFFF) : 0; }
void wlog_set_halt_dump_hook(void (*dump)()) { s_halt_dump = dump; }

// The interpreter PC source and halt dump hook stay wired, since they are connections rather than
// settings.
void wlog_reset_for_tests() {
  if (s_scope_stream) std::fclose(s_scope_stream);
  if (s_addr_stream) std::fclose(s_addr_stream);
  s_scope_stream = nullptr;
  s_addr_stream = nullptr;
  s_scope_settings_read = false;
  s_scope_configured = false;
  g_wlog_scope_possible = 1;
  s_scope_limit = 3;
  s_scopes_written = 0;
  s_scope_open = false;
  s_scope_wrote = false;
  s_scope_index = -1;
  s_prefix = "vram_payload_handler_M";
  s_prefix_len = std::strlen(s_prefix);
  g_wlog_scope_active = 0;
  g_wlog_addr_enabled = -1;
  s_addr_lo = 0xFFFF;
  s_addr_hi = 0;
  s_addr_state = false;
  s_addr_cap = 2000000;
  s_addr_lines = 0;
  s_halt_offset = -1;
  s_halt_min = 0;
}
