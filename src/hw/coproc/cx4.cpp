// CX4: the HG51B core, its program cache and bus unit, the data ROM, the
// S-CPU window with the control registers, DMA, IRQ, clocking and save state.
#include "hw/coproc/cx4.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "util/state_stream.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;
constexpr uint64_t kCx4Hz = 20000000;
constexpr uint32_t kMask24 = 0xFFFFFF;

bool s_guard_reported;

constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                     0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
constexpr uint32_t kShiftTable[4] = {0, 1, 8, 16};

inline uint32_t sext24(uint32_t v) { return (v & 0x800000) ? (v | 0xFF000000u) : v; }

// ---- the cartridge bus as the chip sees it ------------------------------------

enum Region { kOther, kRom, kSram, kOwnRam, kOwnIo };

Region region_of(uint32_t a) {
  uint8_t bank = (a >> 16) & 0xFF;
  uint16_t off = a & 0xFFFF;
  if (bank >= 0xC0) return kRom;
  if (!(bank & 0x40)) {
    if (off >= 0x8000) return kRom;
    if (off >= 0x6000) return (off & 0xFFF) < 0xC00 ? kOwnRam : kOwnIo;
    return kOther;
  }
  if (bank >= 0x70 && bank <= 0x77 && off < 0x8000) return kSram;
  return kOther;
}

inline uint32_t memory_cost(const Cx4* c, Region r) {
  return r == kRom ? c->k.rom_wait + 1u : (r == kSram ? c->k.ram_wait + 1u : 1u);
}

uint8_t io_read(Cx4* c, uint32_t reg);
void io_write(Cx4* c, uint32_t reg, uint8_t v);

uint8_t bus_read(Cx4* c, uint32_t a) {
  a &= kMask24;
  switch (region_of(a)) {
    case kRom:
      if (!c->rom || !c->rom_size) return 0;
      return c->rom[(((a >> 1) & 0x1F8000) | (a & 0x7FFF)) % c->rom_size];
    case kSram:
      if (!c->sram || !c->sram_size) return 0;
      return c->sram[(((a >> 1) & 0x38000) | (a & 0x7FFF)) % c->sram_size];
    case kOwnRam: return c->ram[a & 0xFFF];
    case kOwnIo: return io_read(c, a & 0x3FF);
    default: return 0;
  }
}

void bus_write(Cx4* c, uint32_t a, uint8_t v) {
  a &= kMask24;
  switch (region_of(a)) {
    case kSram:
      if (c->sram && c->sram_size) c->sram[(((a >> 1) & 0x38000) | (a & 0x7FFF)) % c->sram_size] = v;
      return;
    case kOwnRam: c->ram[a & 0xFFF] = v; return;
    case kOwnIo: io_write(c, a & 0x3FF, v); return;
    default: return;  // ROM and open space drop writes
  }
}

// The bus unit counts down with every cycle the chip spends.
inline void tick_bus(Cx4* c, uint32_t n) {
  Cx4Control& k = c->k;
  if (!k.bus_countdown) return;
  if (n < k.bus_countdown) {
    k.bus_countdown = static_cast<uint8_t>(k.bus_countdown - n);
    return;
  }
  k.bus_countdown = 0;
  k.bus_in_flight = 0;
  if (k.bus_read) c->r.mdr = bus_read(c, k.bus_address);
  else if (k.bus_write) bus_write(c, k.bus_address, static_cast<uint8_t>(c->r.mdr));
  k.bus_read = k.bus_write = 0;
}

// Spends n cycles outside the instruction loop (DMA, cache loads, waiting).
inline void spend(Cx4* c, uint32_t n) {
  c->pending -= n;
  c->cycles += n;
  tick_bus(c, n);
}

void start_bus(Cx4* c, bool write, uint8_t wait) {
  Cx4Control& k = c->k;
  k.bus_in_flight = 1;
  k.bus_read = !write;
  k.bus_write = write;
  k.bus_address = c->r.mar & kMask24;
  k.bus_countdown = static_cast<uint8_t>(wait + 1);
}

void halt(Cx4* c) {
  c->k.halted = 1;
  c->io_touched = 1;  // ends the instruction loop
  if (!c->k.irq_disabled) {
    c->r.i = 1;
    c->irq_pending = 1;
  }
}

// ---- program cache ----------------------------------------------------------

inline uint32_t block_address(const Cx4* c) { return (c->r.pb * 512u + c->k.program_base) & kMask24; }

// Fills a page; returns the cycles the 256 word reads cost.
uint32_t load_page(Cx4* c, int page, uint32_t block) {
  uint32_t cost = memory_cost(c, region_of(block));
  for (int i = 0; i < 256; i++) {
    uint32_t a = (block + 2 * i) & kMask24;
    c->cache[page][i] = static_cast<uint16_t>(bus_read(c, a) | bus_read(c, a + 1) << 8);
  }
  c->k.page_source[page] = block;
  std::memset(c->decoded[page], 0, sizeof(c->decoded[page]));
  return 256 * cost;
}

// Brings the running block into a page once it is no longer known to sit in
// the current one; returns the cycles a load took, or -1 when no page may be
// replaced. Kept out of line so the instruction loop stays small.
[[gnu::noinline]] int64_t find_block(Cx4* c) {
  Cx4Control& k = c->k;
  uint32_t block = block_address(c);
  uint8_t cur = k.cache_page & 1;
  int64_t cost = 0;
  if (k.page_source[cur] == block) {
    // already the current page
  } else if (k.page_source[cur ^ 1] == block) {
    k.cache_page = cur ^ 1;
  } else {
    int target = !k.page_locked[cur ^ 1] ? (cur ^ 1) : (!k.page_locked[cur] ? cur : -1);
    if (target < 0) return -1;
    cost = load_page(c, target, block);
    k.cache_page = static_cast<uint8_t>(target);
  }
  c->run_page = c->cache[k.cache_page & 1];
  return cost;
}

// Makes sure the running block is in a page, adding the load's cycles to
// *cost; false when it cannot be loaded.
inline bool ensure_block(Cx4* c, uint32_t* cost) {
  if (c->run_page) return true;
  int64_t load = find_block(c);
  if (load < 0) return false;
  *cost += static_cast<uint32_t>(load);
  return true;
}

// PC ran off the end of a page: off page 0 moves to page 1 (returning the
// load's cycles), off page 1 halts (-1).
[[gnu::noinline]] int64_t leave_page(Cx4* c) {
  Cx4Control& k = c->k;
  if (k.cache_page == 0) {
    c->r.pb = c->r.p & 0x7FFF;
    c->run_page = nullptr;
    k.cache_page = 1;
    if (k.page_locked[1]) return -1;
    return load_page(c, 1, block_address(c));
  }
  return -1;
}

// Advances PC; returns false when the chip is to halt.
inline bool advance_pc(Cx4* c, uint32_t* cost) {
  if (++c->r.pc != 0) return true;
  int64_t load = leave_page(c);
  if (load < 0) return false;
  *cost += static_cast<uint32_t>(load);
  return true;
}

// ---- register file ------------------------------------------------------------

uint32_t reg_read_special(Cx4* c, uint32_t n);

// The general registers inline; the special ones out of line, so that the
// many operand sites in the instruction switch stay small.
inline uint32_t reg_read(Cx4* c, uint32_t n) {
  if (n >= 0x60) return c->r.r[n & 15];
  return reg_read_special(c, n);
}

[[gnu::noinline]] uint32_t reg_read_special(Cx4* c, uint32_t n) {
  Cx4Regs& r = c->r;
  switch (n) {
    case 0x01: return static_cast<uint32_t>(r.mul >> 24) & kMask24;
    case 0x02: return static_cast<uint32_t>(r.mul) & kMask24;
    case 0x03: return r.mdr;
    case 0x08: return r.rom_data;
    case 0x0C: return r.ram_data;
    case 0x13: return r.mar;
    case 0x1C: return r.dpr;
    case 0x20: return r.pc;
    case 0x28: return r.p;
    case 0x2E: start_bus(c, false, c->k.rom_wait); return 0;
    case 0x2F: start_bus(c, false, c->k.ram_wait); return 0;
    default:
      if (n >= 0x50 && n <= 0x5F) return kConstants[n - 0x50];
      if (n >= 0x60 && n <= 0x7F) return r.r[n & 15];
      return 0;
  }
}

inline void reg_write(Cx4* c, uint32_t n, uint32_t v) {
  Cx4Regs& r = c->r;
  v &= kMask24;
  if (n >= 0x60) {
    r.r[n & 15] = v;
    return;
  }
  switch (n) {
    case 0x01: r.mul = (r.mul & kMask24) | static_cast<uint64_t>(v) << 24; break;
    case 0x02: r.mul = (r.mul & (static_cast<uint64_t>(kMask24) << 24)) | v; break;
    case 0x03: r.mdr = v; break;
    case 0x08: r.rom_data = v; break;
    case 0x0C: r.ram_data = v; break;
    case 0x13: r.mar = v; break;
    case 0x1C: r.dpr = v; break;
    case 0x20: r.pc = static_cast<uint8_t>(v); break;
    case 0x28: r.p = v & 0x7FFF; break;
    case 0x2E: start_bus(c, true, c->k.rom_wait); break;
    case 0x2F: start_bus(c, true, c->k.ram_wait); break;
    default:
      if (n >= 0x60 && n <= 0x7F) r.r[n & 15] = v;
      break;
  }
}

inline uint32_t ram_index(uint32_t a) {
  a &= 0xFFF;
  return a >= 0xC00 ? a - 0x400 : a;
}

inline void set_nz(Cx4Regs& r, uint32_t v) {
  r.n = (v >> 23) & 1;
  r.z = (v & kMask24) == 0;
}

uint32_t add24(Cx4Regs& r, uint32_t x, uint32_t y) {
  uint32_t sum = x + y;
  uint32_t res = sum & kMask24;
  r.c = (sum >> 24) & 1;
  r.v = (((x ^ res) & ~(x ^ y)) >> 23) & 1;
  set_nz(r, res);
  return res;
}

uint32_t sub24(Cx4Regs& r, uint32_t x, uint32_t y) {
  uint32_t res = (x - y) & kMask24;
  r.c = x >= y;
  r.v = (((x ^ res) & ~(x ^ y)) >> 23) & 1;
  set_nz(r, res);
  return res;
}

void note_rdrom(Cx4* c, uint32_t index) {
  c->rdrom_hits++;
  c->rdrom_map[index >> 6] |= 1ull << (index & 63);
  c->rdrom_blocks[index >> 8]++;
  if (!c->rdrom_range_valid || index < c->rdrom_low) c->rdrom_low = static_cast<uint16_t>(index);
  if (!c->rdrom_range_valid || index > c->rdrom_high) c->rdrom_high = static_cast<uint16_t>(index);
  c->rdrom_range_valid = 1;
  if (!c->data_rom_ready && !c->rdrom_warned) {
    c->rdrom_warned = 1;
    std::fprintf(stderr,
                 "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n[cx4] every result "
                 "derived from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during cartridge "
                 "initialization.\n");
  }
}

void push(Cx4* c) {
  std::memmove(&c->stack[1], &c->stack[0], 7 * sizeof(uint32_t));
  c->stack[0] = static_cast<uint32_t>(c->r.pb) << 8 | c->r.pc;
}

void pop(Cx4* c) {
  uint32_t v = c->stack[0];
  std::memmove(&c->stack[0], &c->stack[1], 7 * sizeof(uint32_t));
  c->stack[7] = 0;
  c->r.pb = (v >> 8) & 0x7FFF;
  c->r.pc = v & 0xFF;
  c->run_page = nullptr;
}

inline uint32_t jump(Cx4* c, uint32_t word) {
  if (word & 0x200) {
    c->r.pb = c->r.p & 0x7FFF;
    c->run_page = nullptr;
  }
  c->r.pc = word & 0xFF;
  return 2;
}

// The ALU's second operand: the immediate byte, or the register it names.
inline uint32_t operand_of(Cx4* c, bool imm, uint32_t lo) { return imm ? lo : reg_read(c, lo & 0x7F); }

// A shifted left by the instruction's shift selector, cut to 24 bits.
inline uint32_t shifted_a(const Cx4Regs& r, uint32_t hi) { return (r.a << kShiftTable[hi & 3]) & kMask24; }

// Shift counts are 5 bits; 25 and above count as 0.
inline uint32_t shift_count_of(Cx4* c, bool imm, uint32_t lo) {
  uint32_t v = operand_of(c, imm, lo) & 31;
  return v >= 25 ? 0u : v;
}

// The dispatch index of an opcode group: one dense table of 64 entries.
constexpr uint32_t op(uint32_t group) { return group >> 2; }

// One instruction, cache check included; returns the cycles it took (0 when
// its block could not be loaded and the chip halted instead).
inline uint32_t execute(Cx4* c) {
  uint32_t cost = 1;
  if (!ensure_block(c, &cost)) {
    halt(c);
    return 0;
  }
  Cx4Regs& r = c->r;
  uint32_t word = c->run_page[r.pc];
  bool keep_running = advance_pc(c, &cost);
  // The bus unit sees the fetch (and any page load) before the operation.
  if (c->k.bus_countdown) tick_bus(c, cost);
  uint32_t after = 0;
  uint32_t hi = word >> 8, lo = word & 0xFF;
  // Bit 2 of the high byte selects the immediate form; it is read where
  // needed so that the other groups do not pay for it.
  const auto imm = [hi] { return (hi & 4) != 0; };
  switch (hi >> 2) {
    case op(0x08): after = jump(c, word); break;
    case op(0x0C): if (r.z) after = jump(c, word); break;
    case op(0x10): if (r.c) after = jump(c, word); break;
    case op(0x14): if (r.n) after = jump(c, word); break;
    case op(0x18): if (r.v) after = jump(c, word); break;
    case op(0x1C):  // WAIT
      after = c->k.bus_countdown;
      break;
    case op(0x24): {
      uint8_t flag = hi == 0x24 ? r.v : hi == 0x25 ? r.c : hi == 0x26 ? r.z : r.n;
      if (flag == (lo & 1)) {
        after = 1;
        if (!advance_pc(c, &after)) keep_running = false;
      }
      break;
    }
    case op(0x28): push(c); after = jump(c, word); break;
    case op(0x2C): if (r.z) { push(c); after = jump(c, word); } break;
    case op(0x30): if (r.c) { push(c); after = jump(c, word); } break;
    case op(0x34): if (r.n) { push(c); after = jump(c, word); } break;
    case op(0x38): if (r.v) { push(c); after = jump(c, word); } break;
    case op(0x3C): pop(c); after = 2; break;
    case op(0x40): r.mar = (r.mar + 1) & kMask24; break;
    case op(0x48): case op(0x4C): sub24(r, operand_of(c, imm(), lo), shifted_a(r, hi)); break;
    case op(0x50): case op(0x54): sub24(r, shifted_a(r, hi), operand_of(c, imm(), lo)); break;
    case op(0x58):
      if (hi == 0x59) r.a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(r.a))) & kMask24;
      else if (hi == 0x5A) r.a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(r.a))) & kMask24;
      else break;
      set_nz(r, r.a);
      break;
    case op(0x60):
      switch (hi & 3) {
        case 0: r.a = reg_read(c, lo & 0x7F) & kMask24; break;
        case 1: r.mdr = reg_read(c, lo & 0x7F) & kMask24; break;
        case 2: r.mar = reg_read(c, lo & 0x7F) & kMask24; break;
        default: r.p = r.r[lo & 15] & 0x7FFF; break;
      }
      break;
    case op(0x64):
      switch (hi & 3) {
        case 0: r.a = lo; break;
        case 1: r.mdr = lo; break;
        case 2: r.mar = lo; break;
        default: r.p = static_cast<uint16_t>(lo); break;
      }
      break;
    case op(0x68):
    case op(0x6C):
      if ((hi & 3) != 3) {
        uint32_t shift = 8 * (hi & 3);
        uint32_t a = !imm() ? r.a : lo + r.dpr;
        r.ram_data = (r.ram_data & ~(0xFFu << shift)) | static_cast<uint32_t>(c->ram[ram_index(a)]) << shift;
      }
      break;
    case op(0x70):
    case op(0x74): {
      uint32_t index = (!imm() ? r.a : word) & 0x3FF;
      r.rom_data = c->data_rom[index];
      note_rdrom(c, index);
      break;
    }
    case op(0x7C):
      if (hi == 0x7C) r.p = static_cast<uint16_t>((r.p & 0x7F00) | lo);
      else if (hi == 0x7D) r.p = static_cast<uint16_t>((r.p & 0x00FF) | (lo & 0x7F) << 8);
      break;
    case op(0x80): case op(0x84): r.a = add24(r, shifted_a(r, hi), operand_of(c, imm(), lo)); break;
    case op(0x88): case op(0x8C): r.a = sub24(r, operand_of(c, imm(), lo), shifted_a(r, hi)); break;
    case op(0x90): case op(0x94): r.a = sub24(r, shifted_a(r, hi), operand_of(c, imm(), lo)); break;
    case op(0x98): case op(0x9C): {
      int64_t x = static_cast<int32_t>(sext24(r.a));
      int64_t y = imm() ? static_cast<int64_t>(lo) : static_cast<int32_t>(sext24(reg_read(c, lo & 0x7F) & kMask24));
      r.mul = static_cast<uint64_t>(x * y) & 0xFFFFFFFFFFFFull;
      break;
    }
    case op(0xA0): case op(0xA4): r.a = ~(shifted_a(r, hi) ^ operand_of(c, imm(), lo)) & kMask24; set_nz(r, r.a); break;
    case op(0xA8): case op(0xAC): r.a = (shifted_a(r, hi) ^ operand_of(c, imm(), lo)) & kMask24; set_nz(r, r.a); break;
    case op(0xB0): case op(0xB4):
      r.a = (shifted_a(r, hi) & operand_of(c, imm(), lo)) & kMask24;
      set_nz(r, r.a);
      if (imm()) r.n = 0;
      break;
    case op(0xB8): case op(0xBC): r.a = (shifted_a(r, hi) | operand_of(c, imm(), lo)) & kMask24; set_nz(r, r.a); break;
    case op(0xC0): case op(0xC4): r.a = (r.a & kMask24) >> shift_count_of(c, imm(), lo); set_nz(r, r.a); break;
    case op(0xC8): case op(0xCC):
      r.a = static_cast<uint32_t>(static_cast<int32_t>(sext24(r.a)) >> shift_count_of(c, imm(), lo)) & kMask24;
      set_nz(r, r.a);
      break;
    case op(0xD0): case op(0xD4): {
      uint32_t n = shift_count_of(c, imm(), lo), a = r.a & kMask24;
      if (n) r.a = ((a >> n) | (a << (24 - n))) & kMask24;
      set_nz(r, r.a);
      break;
    }
    case op(0xD8): case op(0xDC): r.a = (r.a << shift_count_of(c, imm(), lo)) & kMask24; set_nz(r, r.a); break;
    case op(0xE0):
      if (hi == 0xE0) reg_write(c, lo & 0x7F, r.a);
      else if (hi == 0xE1) reg_write(c, lo & 0x7F, r.mdr);
      break;
    case op(0xE8):
    case op(0xEC):
      if ((hi & 3) != 3) {
        uint32_t a = !imm() ? r.a : lo + r.dpr;
        c->ram[ram_index(a)] = static_cast<uint8_t>(r.ram_data >> (8 * (hi & 3)));
      }
      break;
    case op(0xF0): {
      uint32_t t = r.a;
      r.a = r.r[lo & 15] & kMask24;
      r.r[lo & 15] = t & kMask24;
      break;
    }
    case op(0xF8): r.a = 0; r.p = 0; r.ram_data = 0; r.dpr = 0; break;
    case op(0xFC): keep_running = false; break;
    default: break;  // no operation
  }
  if (after && c->k.bus_countdown) tick_bus(c, after);
  if (!keep_running) halt(c);
  return cost + after;
}

// ---- decoded pages ------------------------------------------------------------
//
// The instruction loop runs cache words through handlers chosen once per word
// (when the word first runs after its page was filled) instead of taking the
// word apart every time. Everything a handler cannot finish on its own - the
// last word of a page (its fetch leaves the page), HALT, the bus registers,
// writes to computed registers - keeps the word-at-a-time `execute`. The
// handlers only run while the running block sits in a page and the bus unit
// is idle, so they never count it down.

// Handlers whose operand is an immediate, a plain 24-bit register read in
// place, or a register worked out by reg_read_special.
#define CX4_OPERAND_FORMS(X, name) X(name##Imm) X(name##Reg) X(name##Spc)
#define CX4_HANDLERS(X)                                                                                             \
  X(Undecoded) X(Generic) X(Nop) X(Jmp) X(Jz) X(Jc) X(Jn) X(Jv) X(Skip) X(Jsr) X(Jsrz) X(Jsrc) X(Jsrn) X(Jsrv)      \
  X(Rts) X(IncMar) X(LdPReg) X(LdPImm) X(Sext8) X(Sext16) X(RdramA) X(RdramDpr) X(RdromA) X(RdromImm) X(PLo)      \
  X(PHi) X(StA) X(StMdr) X(WrramA) X(WrramDpr) X(Swap) X(Clear)                                                     \
  CX4_OPERAND_FORMS(X, CmpOpS) CX4_OPERAND_FORMS(X, CmpSOp) CX4_OPERAND_FORMS(X, Add)                               \
  CX4_OPERAND_FORMS(X, RSub) CX4_OPERAND_FORMS(X, Sub) CX4_OPERAND_FORMS(X, Mul) CX4_OPERAND_FORMS(X, Xnor)         \
  CX4_OPERAND_FORMS(X, Xor) CX4_OPERAND_FORMS(X, And) CX4_OPERAND_FORMS(X, Or) CX4_OPERAND_FORMS(X, Shr)            \
  CX4_OPERAND_FORMS(X, Sar) CX4_OPERAND_FORMS(X, Ror) CX4_OPERAND_FORMS(X, Shl) CX4_OPERAND_FORMS(X, LdA)           \
  CX4_OPERAND_FORMS(X, LdMdr) CX4_OPERAND_FORMS(X, LdMar)

#define CX4_ENUM(name) h##name,
enum Handler : uint8_t { CX4_HANDLERS(CX4_ENUM) kHandlerCount };
#undef CX4_ENUM
static_assert(kHandlerCount < 256, "handler index is a byte");

// Where a register that reads back as stored lives in the record, or 0 for
// the registers reg_read_special works out (0 is never such a place).
uint16_t plain_register_offset(uint32_t n) {
  switch (n) {
    case 0x03: return offsetof(Cx4, r) + offsetof(Cx4Regs, mdr);
    case 0x08: return offsetof(Cx4, r) + offsetof(Cx4Regs, rom_data);
    case 0x0C: return offsetof(Cx4, r) + offsetof(Cx4Regs, ram_data);
    case 0x13: return offsetof(Cx4, r) + offsetof(Cx4Regs, mar);
    case 0x1C: return offsetof(Cx4, r) + offsetof(Cx4Regs, dpr);
    default:
      if (n >= 0x60 && n <= 0x7F) return static_cast<uint16_t>(offsetof(Cx4, r) + offsetof(Cx4Regs, r) + 4 * (n & 15));
      return 0;
  }
}
static_assert(offsetof(Cx4, r) + sizeof(Cx4Regs) < 0x10000, "register offsets fit the decoded argument");

inline uint32_t& plain_register(Cx4* c, uint16_t offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(c) + offset);
}

// The operand form of an ALU-style word: base + 0 immediate, + 1 a plain
// register, + 2 a worked-out register; the bus registers stay generic.
Cx4Decoded operand_form(uint8_t base, uint32_t hi, uint32_t lo, uint8_t aux) {
  if (hi & 4) return {base, aux, static_cast<uint16_t>(lo)};
  uint32_t n = lo & 0x7F;
  if (n == 0x2E || n == 0x2F) return {hGeneric, 0, 0};  // starts a bus access
  if (uint16_t off = plain_register_offset(n)) return {static_cast<uint8_t>(base + 1), aux, off};
  return {static_cast<uint8_t>(base + 2), aux, static_cast<uint16_t>(n)};
}

Cx4Decoded decode(uint16_t word, uint32_t index) {
  if (index == 255) return {hGeneric, 0, 0};  // its fetch leaves the page
  const uint32_t hi = word >> 8, lo = word & 0xFF;
  const uint8_t shift = static_cast<uint8_t>(kShiftTable[hi & 3]);
  const uint8_t far = (hi & 2) ? 1 : 0;  // bit 9 of the word
  switch (hi >> 2) {
    case op(0x08): return {hJmp, far, static_cast<uint16_t>(lo)};
    case op(0x0C): return {hJz, far, static_cast<uint16_t>(lo)};
    case op(0x10): return {hJc, far, static_cast<uint16_t>(lo)};
    case op(0x14): return {hJn, far, static_cast<uint16_t>(lo)};
    case op(0x18): return {hJv, far, static_cast<uint16_t>(lo)};
    case op(0x1C): return {hNop, 0, 0};  // WAIT with the bus unit idle
    case op(0x24): {
      const uint16_t flag = hi == 0x24   ? offsetof(Cx4Regs, v)
                            : hi == 0x25 ? offsetof(Cx4Regs, c)
                            : hi == 0x26 ? offsetof(Cx4Regs, z)
                                         : offsetof(Cx4Regs, n);
      return {hSkip, static_cast<uint8_t>(lo & 1), flag};
    }
    case op(0x28): return {hJsr, far, static_cast<uint16_t>(lo)};
    case op(0x2C): return {hJsrz, far, static_cast<uint16_t>(lo)};
    case op(0x30): return {hJsrc, far, static_cast<uint16_t>(lo)};
    case op(0x34): return {hJsrn, far, static_cast<uint16_t>(lo)};
    case op(0x38): return {hJsrv, far, static_cast<uint16_t>(lo)};
    case op(0x3C): return {hRts, 0, 0};
    case op(0x40): return {hIncMar, 0, 0};
    case op(0x48): case op(0x4C): return operand_form(hCmpOpSImm, hi, lo, shift);
    case op(0x50): case op(0x54): return operand_form(hCmpSOpImm, hi, lo, shift);
    case op(0x58):
      if (hi == 0x59) return {hSext8, 0, 0};
      if (hi == 0x5A) return {hSext16, 0, 0};
      return {hNop, 0, 0};
    case op(0x60):
      switch (hi & 3) {
        case 0: return operand_form(hLdAImm, hi, lo, 0);
        case 1: return operand_form(hLdMdrImm, hi, lo, 0);
        case 2: return operand_form(hLdMarImm, hi, lo, 0);
        default: return {hLdPReg, 0, static_cast<uint16_t>(lo & 15)};
      }
    case op(0x64):
      switch (hi & 3) {
        case 0: return {hLdAImm, 0, static_cast<uint16_t>(lo)};
        case 1: return {hLdMdrImm, 0, static_cast<uint16_t>(lo)};
        case 2: return {hLdMarImm, 0, static_cast<uint16_t>(lo)};
        default: return {hLdPImm, 0, static_cast<uint16_t>(lo)};
      }
    case op(0x68):
    case op(0x6C):
      if ((hi & 3) == 3) return {hNop, 0, 0};
      return {(hi & 4) ? hRdramDpr : hRdramA, static_cast<uint8_t>(8 * (hi & 3)), static_cast<uint16_t>(lo)};
    case op(0x70): return {hRdromA, 0, 0};
    case op(0x74): return {hRdromImm, 0, static_cast<uint16_t>(word & 0x3FF)};
    case op(0x7C):
      if (hi == 0x7C) return {hPLo, 0, static_cast<uint16_t>(lo)};
      if (hi == 0x7D) return {hPHi, 0, static_cast<uint16_t>(lo)};
      return {hNop, 0, 0};
    case op(0x80): case op(0x84): return operand_form(hAddImm, hi, lo, shift);
    case op(0x88): case op(0x8C): return operand_form(hRSubImm, hi, lo, shift);
    case op(0x90): case op(0x94): return operand_form(hSubImm, hi, lo, shift);
    case op(0x98): case op(0x9C): return operand_form(hMulImm, hi, lo, 0);
    case op(0xA0): case op(0xA4): return operand_form(hXnorImm, hi, lo, shift);
    case op(0xA8): case op(0xAC): return operand_form(hXorImm, hi, lo, shift);
    case op(0xB0): case op(0xB4): return operand_form(hAndImm, hi, lo, shift);
    case op(0xB8): case op(0xBC): return operand_form(hOrImm, hi, lo, shift);
    case op(0xC0): case op(0xC4): return operand_form(hShrImm, hi, lo, 0);
    case op(0xC8): case op(0xCC): return operand_form(hSarImm, hi, lo, 0);
    case op(0xD0): case op(0xD4): return operand_form(hRorImm, hi, lo, 0);
    case op(0xD8): case op(0xDC): return operand_form(hShlImm, hi, lo, 0);
    case op(0xE0): {
      if (hi != 0xE0 && hi != 0xE1) return {hNop, 0, 0};
      uint16_t off = plain_register_offset(lo & 0x7F);
      if (!off) return {hGeneric, 0, 0};  // a computed register, the bus or nothing
      return {hi == 0xE0 ? hStA : hStMdr, 0, off};
    }
    case op(0xE8):
    case op(0xEC):
      if ((hi & 3) == 3) return {hNop, 0, 0};
      return {(hi & 4) ? hWrramDpr : hWrramA, static_cast<uint8_t>(8 * (hi & 3)), static_cast<uint16_t>(lo)};
    case op(0xF0): return {hSwap, 0, static_cast<uint16_t>(lo & 15)};
    case op(0xF8): return {hClear, 0, 0};
    case op(0xFC): return {hGeneric, 0, 0};  // HALT
    default: return {hNop, 0, 0};
  }
}

// Every handler ends in its own jump to the next one, so that the branch
// predictor learns each handler's successors; GCC would otherwise merge the
// identical dispatch tails into a few shared jumps (one emulated second of the
// mixed benchmark program: 77 ms merged, 50 ms apart).
#if defined(__GNUC__) && !defined(__clang__)
#define CX4_OWN_DISPATCH_JUMPS [[gnu::optimize("no-crossjumping", "no-gcse")]]
#else
#define CX4_OWN_DISPATCH_JUMPS
#endif

struct RunResult {
  int64_t pending;
  uint64_t ran;
  bool last_took_no_time;  // the last instruction halted for want of a page
};

// Runs instructions until `pending` is spent or the chip halts or its control
// registers were written (io_touched); the same as calling `execute` in a loop.
CX4_OWN_DISPATCH_JUMPS RunResult run_decoded(Cx4* c, int64_t pending) {
#define CX4_LABEL(name) &&L##name,
  static const void* const kLabels[kHandlerCount] = {CX4_HANDLERS(CX4_LABEL)};
#undef CX4_LABEL
  Cx4Regs& r = c->r;
  const int64_t start = pending;
  int64_t extra = 0;  // cycles beyond one per instruction: the count of instructions follows from it
  bool zero = false;
  // PC lives here while words run from a decoded page; r.pc holds it at
  // `top`, `recheck` and `done` and wherever a helper reads it.
  uint32_t pc;
  Cx4Decoded* page;
  Cx4Decoded e;
  uint32_t target;

// Counts an instruction of `cost` cycles and goes on to the next word.
#define CX4_NEXT(cost)                \
  do {                                \
    pending -= (cost);                \
    extra += (cost) - 1;              \
    if (pending <= 0) goto done_here; \
    e = page[pc];                     \
    goto* kLabels[e.handler];         \
  } while (0)
// Counts it and looks at the page, the bus unit and io_touched again (r.pc
// must be up to date).
#define CX4_RECHECK(cost)        \
  do {                           \
    pending -= (cost);           \
    extra += int64_t(cost) - 1;  \
    goto recheck;                \
  } while (0)

top:
  pc = r.pc;
  if (!c->run_page || c->k.bus_countdown) goto LGeneric;
  page = c->decoded[c->run_page == c->cache[1]];
  e = page[pc];
  goto* kLabels[e.handler];

recheck:
  if (pending <= 0 || c->io_touched) goto done;
  goto top;

LUndecoded:
  e = page[pc] = decode(c->run_page[pc], pc);
  goto* kLabels[e.handler];

LGeneric: {
  r.pc = static_cast<uint8_t>(pc);
  uint32_t cost = execute(c);
  zero = cost == 0;
  CX4_RECHECK(cost);
}

LNop:
  pc++;
  CX4_NEXT(1);

#define CX4_BRANCH(name, taken) \
  L##name:                      \
  pc++;                         \
  if (taken) goto jump;         \
  CX4_NEXT(1);
  CX4_BRANCH(Jmp, true)
  CX4_BRANCH(Jz, r.z)
  CX4_BRANCH(Jc, r.c)
  CX4_BRANCH(Jn, r.n)
  CX4_BRANCH(Jv, r.v)
#undef CX4_BRANCH
#define CX4_CALL(name, taken) \
  L##name:                    \
  pc++;                       \
  if (taken) goto call;       \
  CX4_NEXT(1);
  CX4_CALL(Jsr, true)
  CX4_CALL(Jsrz, r.z)
  CX4_CALL(Jsrc, r.c)
  CX4_CALL(Jsrn, r.n)
  CX4_CALL(Jsrv, r.v)
#undef CX4_CALL

call:
  r.pc = static_cast<uint8_t>(pc);
  push(c);
jump:
  target = e.arg;
  if (e.aux && (r.p & 0x7FFF) != r.pb) {
    // A far jump to another block: the next word's check may load a page.
    r.pb = r.p & 0x7FFF;
    c->run_page = nullptr;
    r.pc = static_cast<uint8_t>(target);
    CX4_RECHECK(3);
  }
  pc = target;
  CX4_NEXT(3);

LRts: {
  const uint16_t pb = r.pb;
  pop(c);  // forgets the page
  if (r.pb != pb) CX4_RECHECK(3);
  c->run_page = c->cache[page == c->decoded[1]];  // the same block, still in its page
  pc = r.pc;
  CX4_NEXT(3);
}

LSkip:
  pc++;
  if (reinterpret_cast<const uint8_t*>(&r)[e.arg] == e.aux) {
    if (pc == 255) {
      // Skipping the page's last word leaves the page.
      r.pc = static_cast<uint8_t>(pc);
      uint32_t after = 1;
      if (!advance_pc(c, &after)) halt(c);
      CX4_RECHECK(1 + after);
    }
    pc++;
    CX4_NEXT(2);
  }
  CX4_NEXT(1);

LIncMar:
  pc++;
  r.mar = (r.mar + 1) & kMask24;
  CX4_NEXT(1);

LLdPReg:
  pc++;
  r.p = r.r[e.arg] & 0x7FFF;
  CX4_NEXT(1);
LLdPImm:
  pc++;
  r.p = e.arg;
  CX4_NEXT(1);
LSext8:
  pc++;
  r.a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(r.a))) & kMask24;
  set_nz(r, r.a);
  CX4_NEXT(1);
LSext16:
  pc++;
  r.a = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(r.a))) & kMask24;
  set_nz(r, r.a);
  CX4_NEXT(1);
LRdramA:
  pc++;
  r.ram_data = (r.ram_data & ~(0xFFu << e.aux)) | static_cast<uint32_t>(c->ram[ram_index(r.a)]) << e.aux;
  CX4_NEXT(1);
LRdramDpr:
  pc++;
  r.ram_data = (r.ram_data & ~(0xFFu << e.aux)) | static_cast<uint32_t>(c->ram[ram_index(e.arg + r.dpr)]) << e.aux;
  CX4_NEXT(1);
LRdromA: {
  pc++;
  uint32_t index = r.a & 0x3FF;
  r.rom_data = c->data_rom[index];
  note_rdrom(c, index);
  CX4_NEXT(1);
}
LRdromImm:
  pc++;
  r.rom_data = c->data_rom[e.arg];
  note_rdrom(c, e.arg);
  CX4_NEXT(1);
LPLo:
  pc++;
  r.p = static_cast<uint16_t>((r.p & 0x7F00) | e.arg);
  CX4_NEXT(1);
LPHi:
  pc++;
  r.p = static_cast<uint16_t>((r.p & 0x00FF) | (e.arg & 0x7F) << 8);
  CX4_NEXT(1);
LStA:
  pc++;
  plain_register(c, e.arg) = r.a & kMask24;
  CX4_NEXT(1);
LStMdr:
  pc++;
  plain_register(c, e.arg) = r.mdr & kMask24;
  CX4_NEXT(1);
LWrramA:
  pc++;
  c->ram[ram_index(r.a)] = static_cast<uint8_t>(r.ram_data >> e.aux);
  CX4_NEXT(1);
LWrramDpr:
  pc++;
  c->ram[ram_index(e.arg + r.dpr)] = static_cast<uint8_t>(r.ram_data >> e.aux);
  CX4_NEXT(1);
LSwap: {
  pc++;
  uint32_t t = r.a;
  r.a = r.r[e.arg] & kMask24;
  r.r[e.arg] = t & kMask24;
  CX4_NEXT(1);
}
LClear:
  pc++;
  r.a = 0;
  r.p = 0;
  r.ram_data = 0;
  r.dpr = 0;
  CX4_NEXT(1);

// The three operand forms of one operation; `body` sees `operand`, `s` (A
// shifted by the word's selector) and `kImm`.
#define CX4_FORMS(name, ...)                                          \
  L##name##Imm : {                                                    \
    pc++;                                                             \
    [[maybe_unused]] constexpr bool kImm = true;                                     \
    const uint32_t operand = e.arg;                                   \
    [[maybe_unused]] const uint32_t s = (r.a << e.aux) & kMask24;     \
    __VA_ARGS__;                                                      \
    CX4_NEXT(1);                                                      \
  }                                                                   \
  L##name##Reg : {                                                    \
    pc++;                                                             \
    [[maybe_unused]] constexpr bool kImm = false;                                    \
    const uint32_t operand = plain_register(c, e.arg);                \
    [[maybe_unused]] const uint32_t s = (r.a << e.aux) & kMask24;     \
    __VA_ARGS__;                                                      \
    CX4_NEXT(1);                                                      \
  }                                                                   \
  L##name##Spc : {                                                    \
    pc++;                                                             \
    [[maybe_unused]] constexpr bool kImm = false;                                    \
    r.pc = static_cast<uint8_t>(pc); /* PC reads as a register */     \
    const uint32_t operand = reg_read_special(c, e.arg);              \
    [[maybe_unused]] const uint32_t s = (r.a << e.aux) & kMask24;     \
    __VA_ARGS__;                                                      \
    CX4_NEXT(1);                                                      \
  }

  CX4_FORMS(CmpOpS, sub24(r, operand, s))
  CX4_FORMS(CmpSOp, sub24(r, s, operand))
  CX4_FORMS(Add, r.a = add24(r, s, operand))
  CX4_FORMS(RSub, r.a = sub24(r, operand, s))
  CX4_FORMS(Sub, r.a = sub24(r, s, operand))
  CX4_FORMS(Mul, {
    int64_t x = static_cast<int32_t>(sext24(r.a));
    int64_t y = kImm ? static_cast<int64_t>(operand) : static_cast<int32_t>(sext24(operand & kMask24));
    r.mul = static_cast<uint64_t>(x * y) & 0xFFFFFFFFFFFFull;
  })
  CX4_FORMS(Xnor, r.a = ~(s ^ operand) & kMask24; set_nz(r, r.a))
  CX4_FORMS(Xor, r.a = (s ^ operand) & kMask24; set_nz(r, r.a))
  CX4_FORMS(And, r.a = (s & operand) & kMask24; set_nz(r, r.a); if (kImm) r.n = 0)
  CX4_FORMS(Or, r.a = (s | operand) & kMask24; set_nz(r, r.a))
  CX4_FORMS(Shr, {
    uint32_t n = operand & 31;
    r.a = (r.a & kMask24) >> (n >= 25 ? 0 : n);
    set_nz(r, r.a);
  })
  CX4_FORMS(Sar, {
    uint32_t n = operand & 31;
    r.a = static_cast<uint32_t>(static_cast<int32_t>(sext24(r.a)) >> (n >= 25 ? 0 : n)) & kMask24;
    set_nz(r, r.a);
  })
  CX4_FORMS(Ror, {
    uint32_t n = operand & 31, a = r.a & kMask24;
    if (n >= 25) n = 0;
    if (n) r.a = ((a >> n) | (a << (24 - n))) & kMask24;
    set_nz(r, r.a);
  })
  CX4_FORMS(Shl, {
    uint32_t n = operand & 31;
    r.a = (r.a << (n >= 25 ? 0 : n)) & kMask24;
    set_nz(r, r.a);
  })
  CX4_FORMS(LdA, r.a = operand & kMask24)
  CX4_FORMS(LdMdr, r.mdr = operand & kMask24)
  CX4_FORMS(LdMar, r.mar = operand & kMask24)
#undef CX4_FORMS
#undef CX4_NEXT
#undef CX4_RECHECK

done_here:
  r.pc = static_cast<uint8_t>(pc);
done:
  return {pending, static_cast<uint64_t>(start - pending - extra), zero};
}

// A DMA moves all its bytes in one step; ROM to ROM or SRAM to SRAM locks the chip.
void run_dma(Cx4* c) {
  Cx4Control& k = c->k;
  Region src = region_of(k.dma_source), dst = region_of(k.dma_target);
  if ((src == kRom && dst == kRom) || (src == kSram && dst == kSram)) {
    k.locked = 1;
    return;
  }
  for (uint32_t i = 0; i < k.dma_length; i++) {
    uint32_t s = (k.dma_source + i) & kMask24, t = (k.dma_target + i) & kMask24;
    uint8_t v = bus_read(c, s);
    spend(c, memory_cost(c, region_of(s)));
    bus_write(c, t, v);
    spend(c, memory_cost(c, region_of(t)));
  }
  k.dma_active = 0;
}

uint8_t status_byte(const Cx4* c) {
  const Cx4Control& k = c->k;
  uint8_t s = static_cast<uint8_t>(k.suspended | c->r.i << 1);
  if (k.cache_load_requested || k.dma_active || k.bus_countdown) s |= 0xC0;
  else if (!k.halted) s |= 0x40;
  return s;
}

uint8_t byte_of(uint32_t v, int k) { return static_cast<uint8_t>(v >> (8 * k)); }
void set_byte(uint32_t& v, int k, uint8_t b) { v = (v & ~(0xFFu << (8 * k))) | static_cast<uint32_t>(b) << (8 * k); }

uint8_t io_read(Cx4* c, uint32_t reg) {
  const Cx4Control& k = c->k;
  reg &= 0x3FF;
  if (reg >= 0x380 && reg < 0x3F0 && (reg & 0x3F) < 0x30) {
    uint32_t i = reg & 0x3F;
    return byte_of(c->r.r[i / 3], static_cast<int>(i % 3));
  }
  switch (reg) {
    case 0x340: case 0x341: case 0x342: return byte_of(k.dma_source, reg - 0x340);
    case 0x343: return k.dma_length & 0xFF;
    case 0x344: return k.dma_length >> 8;
    case 0x345: case 0x346: case 0x347: return byte_of(k.dma_target, reg - 0x345);
    case 0x348: return k.cache_page;
    case 0x349: case 0x34A: case 0x34B: return byte_of(k.program_base, reg - 0x349);
    case 0x34C: return static_cast<uint8_t>(k.page_locked[0] | k.page_locked[1] << 1);
    case 0x34D: return k.program_page & 0xFF;
    case 0x34E: return k.program_page >> 8;
    case 0x34F: return k.start_pc;
    case 0x350: return static_cast<uint8_t>(k.rom_wait << 4 | k.ram_wait);
    case 0x351: return k.irq_disabled;
    case 0x352: return k.r7f52;
    case 0x353: case 0x354: case 0x355: case 0x356: case 0x357: case 0x359:
    case 0x35B: case 0x35C: case 0x35D: case 0x35E: case 0x35F:
      return status_byte(c);
    default:
      if (reg >= 0x360 && reg < 0x380) return k.vectors[reg - 0x360];
      return 0;
  }
}

void io_write(Cx4* c, uint32_t reg, uint8_t v) {
  Cx4Control& k = c->k;
  c->io_touched = 1;
  reg &= 0x3FF;
  if (reg >= 0x380 && reg < 0x3F0 && (reg & 0x3F) < 0x30) {
    uint32_t i = reg & 0x3F;
    set_byte(c->r.r[i / 3], static_cast<int>(i % 3), v);
    return;
  }
  switch (reg) {
    case 0x340: case 0x341: case 0x342: set_byte(k.dma_source, reg - 0x340, v); break;
    case 0x343: k.dma_length = static_cast<uint16_t>((k.dma_length & 0xFF00) | v); break;
    case 0x344: k.dma_length = static_cast<uint16_t>((k.dma_length & 0x00FF) | v << 8); break;
    case 0x345: case 0x346: set_byte(k.dma_target, reg - 0x345, v); break;
    case 0x347:
      set_byte(k.dma_target, 2, v);
      if (k.halted) k.dma_active = 1;
      break;
    case 0x348:
      k.cache_page = v & 1;
      c->run_page = nullptr;
      if (k.halted) k.cache_load_requested = 1;
      break;
    case 0x349: case 0x34A: case 0x34B:
      set_byte(k.program_base, reg - 0x349, v);
      c->run_page = nullptr;
      break;
    case 0x34C: k.page_locked[0] = v & 1; k.page_locked[1] = (v >> 1) & 1; break;
    case 0x34D: k.program_page = static_cast<uint16_t>((k.program_page & 0x7F00) | v); break;
    case 0x34E: k.program_page = static_cast<uint16_t>((k.program_page & 0x00FF) | (v & 0x7F) << 8); break;
    case 0x34F:
      k.start_pc = v;
      if (k.halted) {
        c->r.pb = k.program_page & 0x7FFF;
        c->run_page = nullptr;
        c->r.pc = v;
        k.halted = 0;
        Cx4RunRecord& rec = c->ring[c->ring_count % kCx4RunRing];
        rec.sequence = static_cast<uint32_t>(c->ring_count);
        rec.page = k.program_page;
        rec.pc = v;
        rec.base = k.program_base;
        c->ring_count++;
      }
      break;
    case 0x350: k.ram_wait = v & 7; k.rom_wait = (v >> 4) & 7; break;
    case 0x351:
      k.irq_disabled = v & 1;
      if (v & 1) {
        c->r.i = 0;
        c->irq_pending = 0;
      }
      break;
    case 0x352: k.r7f52 = v & 1; break;
    case 0x353: k.halted = 1; k.locked = 0; break;
    case 0x355: k.suspended = 1; k.suspend_duration = 0; break;
    case 0x356: case 0x357: case 0x358: case 0x359: case 0x35A: case 0x35B: case 0x35C:
      k.suspended = 1;
      k.suspend_duration = static_cast<uint8_t>((reg - 0x355) * 32);
      break;
    case 0x35D: k.suspended = 0; k.suspend_duration = 0; break;
    case 0x35E: c->r.i = 0; break;
    default:
      if (reg >= 0x360 && reg < 0x380) k.vectors[reg - 0x360] = v;
      break;
  }
}

void reset_state(Cx4* c) {
  std::memset(c->cache, 0, sizeof(c->cache));
  std::memset(c->decoded, 0, sizeof(c->decoded));
  std::memset(c->ram, 0, sizeof(c->ram));
  c->r = Cx4Regs{};
  c->k = Cx4Control{};
  std::memset(c->stack, 0, sizeof(c->stack));
  c->k.halted = 1;
  c->k.r7f52 = 1;
  c->k.rom_wait = c->k.ram_wait = 3;
  c->k.page_source[0] = c->k.page_source[1] = kCx4NoBlock;
  c->irq_pending = 0;
  c->last_master_time = 0;
  c->clock_remainder = 0;
  c->pending = 0;
  c->run_page = nullptr;
}

// Reads a cross-check file: true when it yields 3072 bytes.
bool read_rom_file(const char* path, uint32_t out[1024]) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[3072];
  size_t n = std::fread(buf, 1, sizeof(buf), f);
  bool unreadable = std::ferror(f) != 0;
  std::fclose(f);
  if (unreadable) return false;
  if (n != sizeof(buf)) {
    std::fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, static_cast<unsigned>(n));
    return false;
  }
  for (int i = 0; i < 1024; i++) out[i] = buf[3 * i] | buf[3 * i + 1] << 8 | buf[3 * i + 2] << 16;
  return true;
}

}  // namespace

bool g_cx4_reference_path = false;

void cx4_synthesize_data_rom(uint32_t out[1024]) {
  const double pi = std::numbers::pi;
  out[0] = 0xFFFFFF;
  for (uint32_t i = 1; i < 256; i++) out[i] = 0x800000 / i;
  for (uint64_t i = 0; i < 256; i++) {
    uint64_t v = i << 40;
    uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (s * s > v) s--;
    while ((s + 1) * (s + 1) <= v) s++;
    out[256 + i] = static_cast<uint32_t>(s) & kMask24;
  }
  for (int i = 0; i < 128; i++) {
    out[512 + i] = static_cast<uint32_t>(std::floor(std::sin(i * pi / 256) * 16777216.0)) & kMask24;
    out[640 + i] = static_cast<uint32_t>(std::floor(std::asin(i / 128.0) * 5340353.715440872)) & kMask24;
    out[768 + i] = i == 64 ? 0x10000 : static_cast<uint32_t>(std::floor(std::tan(i * pi / 256) * 65536.0)) & kMask24;
    double cv = std::floor(std::cos(i * pi / 256) * 16777216.0);
    out[896 + i] = cv >= 16777215.0 ? 0xFFFFFF : static_cast<uint32_t>(cv) & kMask24;
  }
}

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  Cx4* c = static_cast<Cx4*>(std::calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  c->rom_size = rom ? rom_size : 0;
  c->sram = sram;
  c->sram_size = sram ? sram_size : 0;
  reset_state(c);
  return c;
}

void cx4_destroy(Cx4* c) { std::free(c); }

void cx4_reset(Cx4* c) {
  if (c) reset_state(c);
}

bool cx4_load_firmware(Cx4* c, const char* rom_path) {
  if (!c) return false;
  cx4_synthesize_data_rom(c->data_rom);
  c->data_rom_ready = 1;
  std::string names[5];
  int count = 0;
  const char* env = std::getenv("TESSERA_CX4_ROM");
  if (env && *env) names[count++] = env;
  names[count++] = "cx4.rom";
  names[count++] = "cx4.data.rom";
  names[count++] = "firmware/cx4.rom";
  if (rom_path && *rom_path && std::strlen(rom_path) < 1008) {
    std::string dir(rom_path);
    size_t cut = dir.find_last_of("/\\");
    names[count++] = (cut == std::string::npos ? std::string() : dir.substr(0, cut + 1)) + "cx4.rom";
  }
  for (int n = 0; n < count; n++) {
    uint32_t file[1024];
    const char* path = names[n].c_str();
    if (!read_rom_file(path, file)) continue;
    unsigned differ = 0, first = 0;
    for (unsigned i = 0; i < 1024; i++) {
      if (file[i] != c->data_rom[i]) {
        if (!differ) first = i;
        differ++;
      }
    }
    if (!differ) {
      std::fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    } else {
      std::fprintf(stderr,
                   "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first "
                   "at %u:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
                   differ, path, first, c->data_rom[first], file[first]);
      std::fprintf(stderr,
                   "[cx4] The closed forms gave different values with this platform's maths library.\n"
                   "[cx4] Please report this platform with the two values above.\n");
      std::memcpy(c->data_rom, file, sizeof(file));
    }
    return true;
  }
  std::fprintf(stderr,
               "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
               "required)\n");
  return true;
}

bool cx4_waits_for_cpu(const Cx4* c) {
  const Cx4Control& k = c->k;
  return !k.cache_load_requested && !k.dma_active && !k.bus_countdown && k.halted && !k.locked && !k.suspended;
}

void cx4_sync(Cx4* c, uint64_t master_time) {
  if (!c || c->run_guard) return;
  // After a state load the block carries no time: the first sync adopts the
  // machine's time instead of running everything since 0.
  if (master_time <= c->last_master_time || c->adopt_clock) {
    c->adopt_clock = 0;
    c->last_master_time = master_time;
    return;
  }
  uint64_t total = (master_time - c->last_master_time) * kCx4Hz + c->clock_remainder;
  c->pending += static_cast<int64_t>(total / kMasterHz);
  c->clock_remainder = static_cast<uint32_t>(total % kMasterHz);
  c->last_master_time = master_time;
  if (c->pending <= 0) return;
  Cx4Control& k = c->k;
  if (cx4_waits_for_cpu(c)) {
    c->pending = 0;
    return;
  }
  c->run_guard = 1;
  int64_t steps = c->pending + 4096;
  // Instructions spend from a local count; the rarer steps spend through the
  // record, so the two are handed over around them.
  int64_t pending = c->pending;
  uint64_t spent = 0;
  while (pending > 0 && steps-- > 0) {
    if (!(k.locked | k.suspended | k.cache_load_requested | k.dma_active | k.halted)) {
      // Running: only a halt, or the chip writing its own control registers
      // over the bus, can change that between two instructions; both raise
      // io_touched, so the loop watches that one byte.
      // The cycles spent and instructions run are worked out once after the
      // run rather than counted per instruction; every instruction costs at
      // least one cycle except the one that halts for want of a page. So the
      // run ends by itself within `pending` instructions, and the step
      // allowance (pending + 4096 at the start, only the few S-CPU-started
      // steps below may take no time) cannot run out inside it: it is
      // charged once afterwards, as the per-instruction test would have.
      c->io_touched = 0;
      const int64_t before = pending;
      uint64_t ran = 0;
      bool last_took_no_time;
      if (!g_cx4_reference_path) {
        RunResult run = run_decoded(c, pending);
        pending = run.pending;
        ran = run.ran;
        last_took_no_time = run.last_took_no_time;
      } else {
        uint32_t cost;
        do {
          cost = execute(c);
          pending -= cost;
          ran++;
        } while (pending > 0 && !c->io_touched);
        last_took_no_time = cost == 0;
      }
      steps -= static_cast<int64_t>(ran) - (pending <= 0 ? 1 : 0);
      c->instructions += ran - last_took_no_time;
      spent += static_cast<uint64_t>(before - pending);
      continue;
    }
    c->pending = pending;
    if (k.locked || (k.suspended && !k.suspend_duration) || (k.halted && !k.cache_load_requested && !k.dma_active)) {
      // Nothing runs until the S-CPU acts: the time only drains the bus unit.
      if (!k.bus_countdown) {
        c->pending = 0;
        pending = 0;
        break;
      }
      spend(c, static_cast<uint32_t>(c->pending < k.bus_countdown ? c->pending : k.bus_countdown));
    } else if (k.suspended) {
      spend(c, k.suspend_duration);
      k.suspended = 0;
      k.suspend_duration = 0;
    } else if (k.cache_load_requested) {
      k.cache_load_requested = 0;
      uint32_t cost = 0;
      bool ok = ensure_block(c, &cost);
      spend(c, cost);
      if (!ok) halt(c);
    } else {
      run_dma(c);
    }
    pending = c->pending;
  }
  c->pending = pending;
  c->cycles += spent;
  if (c->pending > 0) {
    if (!s_guard_reported) {
      s_guard_reported = true;
      std::fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
    }
    c->pending = 0;
  }
  c->run_guard = 0;
}

uint8_t cx4_read(Cx4* c, uint32_t addr) {
  if (!c) return 0;
  uint32_t off = addr & 0xFFFF;
  if (off < 0x6000 || off >= 0x8000) return 0;
  if ((off & 0xFFF) < 0xC00) return c->ram[off & 0xFFF];
  return io_read(c, off & 0x3FF);
}

void cx4_write(Cx4* c, uint32_t addr, uint8_t value) {
  if (!c) return;
  uint32_t off = addr & 0xFFFF;
  if (off < 0x6000 || off >= 0x8000) return;
  if ((off & 0xFFF) < 0xC00) c->ram[off & 0xFFF] = value;
  else io_write(c, off & 0x3FF, value);
}

uint8_t* cx4_ram_ptr(Cx4* c, uint32_t addr) {
  if (!c) return nullptr;
  uint32_t off = addr & 0xFFFF;
  if (off < 0x6000 || off >= 0x8000 || (off & 0xFFF) >= 0xC00) return nullptr;
  return &c->ram[off & 0xFFF];
}

bool cx4_owns_bus(Cx4* c) { return c && (c->k.cache_load_requested || c->k.dma_active || c->k.bus_countdown); }

uint8_t cx4_read_vector_override(Cx4* c, uint16_t addr) { return c ? io_read(c, 0x340 + (addr & 0x3F)) : 0; }

int cx4_irq_pending(Cx4* c) { return c ? c->irq_pending : 0; }

void cx4_irq_acknowledge(Cx4* c) {
  if (c) c->irq_pending = 0;
}

void cx4_saveload(Cx4* c, SaveLoadHandler* h) {
  if (!c || !h) return;
  h->transfer(h, c->cache, sizeof(c->cache));
  h->transfer(h, c->ram, sizeof(c->ram));
  h->transfer(h, &c->r, sizeof(c->r));
  h->transfer(h, &c->k, sizeof(c->k));
  h->transfer(h, c->stack, sizeof(c->stack));
  h->transfer(h, &c->irq_pending, 1);
  h->transfer(h, &c->pending, sizeof(c->pending));
  h->transfer(h, &c->clock_remainder, sizeof(c->clock_remainder));
  if (h->saving) return;
  c->adopt_clock = 1;
  c->run_page = nullptr;
  std::memset(c->decoded, 0, sizeof(c->decoded));  // the cache words came with the block
  // A damaged or foreign stream must not leave an index outside its array,
  // a flag outside 0/1 or a register wider than the chip's; valid blocks
  // pass unchanged.
  Cx4Regs& r = c->r;
  r.pb &= 0x7FFF;
  r.p &= 0x7FFF;
  for (uint8_t* f : {&r.n, &r.z, &r.c, &r.v, &r.i}) *f &= 1;
  for (uint32_t* v : {&r.a, &r.mdr, &r.rom_data, &r.ram_data, &r.mar, &r.dpr}) *v &= kMask24;
  for (uint32_t& v : r.r) v &= kMask24;
  r.mul &= 0xFFFFFFFFFFFFull;
  Cx4Control& k = c->k;
  for (uint8_t* f : {&k.locked, &k.halted, &k.irq_disabled, &k.r7f52, &k.suspended, &k.cache_load_requested,
                     &k.cache_page, &k.page_locked[0], &k.page_locked[1], &k.bus_in_flight, &k.bus_read, &k.bus_write})
    *f &= 1;
  k.rom_wait &= 7;
  k.ram_wait &= 7;
  for (uint32_t& s : k.page_source)
    if (s != kCx4NoBlock) s &= kMask24;
  k.program_base &= kMask24;
  k.program_page &= 0x7FFF;
  k.dma_active &= 1;
  k.dma_source &= kMask24;
  k.dma_target &= kMask24;
  k.bus_address &= kMask24;
  for (uint32_t& s : c->stack) s &= 0x7FFFFF;
  c->irq_pending &= 1;
  if (c->pending > static_cast<int64_t>(kCx4Hz) || c->pending < -static_cast<int64_t>(kCx4Hz)) c->pending = 0;
  if (c->clock_remainder >= kMasterHz) c->clock_remainder %= kMasterHz;
}

void cx4_saveload_clock(Cx4* c, SaveLoadHandler* h) {
  if (!c || !h) return;
  h->transfer(h, &c->last_master_time, sizeof(c->last_master_time));
  if (!h->saving) c->adopt_clock = 0;  // the time came with the image
}

int cx4_firmware_loaded(const Cx4* c) { return c ? c->data_rom_ready : 0; }
uint64_t cx4_instructions_executed(const Cx4* c) { return c ? c->instructions : 0; }
uint64_t cx4_rdrom_hits(const Cx4* c) { return c ? c->rdrom_hits : 0; }
uint32_t cx4_rdrom_block_hits(const Cx4* c, int block) {
  return (c && block >= 0 && block < 4) ? c->rdrom_blocks[block] : 0;
}
uint32_t cx4_rdrom_distinct(const Cx4* c) {
  if (!c) return 0;
  uint32_t n = 0;
  for (uint64_t w : c->rdrom_map) n += static_cast<uint32_t>(__builtin_popcountll(w));
  return n;
}
void cx4_rdrom_index_range(const Cx4* c, uint16_t* low, uint16_t* high) {
  bool valid = c && c->rdrom_range_valid;
  if (low) *low = valid ? c->rdrom_low : 0;
  if (high) *high = valid ? c->rdrom_high : 0;
}
int cx4_locked(const Cx4* c) { return c ? c->k.locked : 0; }
uint64_t cx4_run_ring_count(const Cx4* c) { return c ? c->ring_count : 0; }
uint32_t cx4_run_ring_copy(const Cx4* c, Cx4RunRecord* out, uint32_t n) {
  if (!c || !out || !n) return 0;
  uint64_t have = c->ring_count < kCx4RunRing ? c->ring_count : kCx4RunRing;
  uint32_t take = static_cast<uint32_t>(have < n ? have : n);
  for (uint32_t i = 0; i < take; i++) out[i] = c->ring[(c->ring_count - take + i) % kCx4RunRing];
  return take;
}
