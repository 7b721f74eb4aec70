#include "hw/coproc/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "util/state_stream.h"

// The widescreen capture's buffers and settings (mode 1).
struct SuperFxWidescreen {
  int extra_width;
  int width;  // 256 + 2 x extra
  int lines;
  size_t buffer_bytes;  // each frame buffer
  uint8_t trigger_pbr;
  uint16_t trigger_r15;
  uint32_t left_offset, right_offset;
  uint32_t zero_words[8];
  int zero_count;
  // Frame buffers: the two being drawn and the two last finished.
  uint8_t* colour;
  uint8_t* coverage;
  uint8_t* done_colour;
  uint8_t* done_coverage;
  bool finished;  // a finished frame waits for the latch
  bool armed;     // a capture was taken at the trigger and waits for STOP
  SuperFx* copy;
  uint8_t* ram_copy;
};

namespace {

constexpr uint32_t kMaxStepsPerSync = 2000000;
constexpr uint32_t kMaxReplaySteps = 20000000;
constexpr size_t kWsBufferBytes = 153600;
constexpr int kWsMaxExtra = 288;
constexpr int kWsMaxLines = 192;

// ---------------------------------------------------------------- job log
constexpr int kJobLogSize = 4096;
SuperFxJobRecord s_jobs[kJobLogSize];
uint64_t s_job_head;  // records ever written
const SuperFx* s_job_owner;

void job_start(const SuperFx* fx, uint64_t time, uint32_t address) {
  s_jobs[s_job_head % kJobLogSize] = SuperFxJobRecord{time, 0, address};
  s_job_head++;
  s_job_owner = fx;
}

void job_stop(const SuperFx* fx, uint64_t time) {
  if (s_job_owner != fx || s_job_head == 0) return;
  SuperFxJobRecord& r = s_jobs[(s_job_head - 1) % kJobLogSize];
  if (r.stop_time == 0) r.stop_time = time;
}

// ---------------------------------------------------------------- memory
uint32_t bounded(uint32_t offset, uint32_t size, uint32_t mask, bool pow2) {
  return pow2 ? (offset & mask) : offset % size;
}

void bind(SuperFx* fx, uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  if (!rom) rom_size = 0;
  if (!ram) ram_size = 0;
  fx->rom = rom_size ? rom : nullptr;
  fx->rom_size = rom_size;
  fx->rom_mask = rom_size ? rom_size - 1 : 0;
  fx->rom_pow2 = rom_size && (rom_size & (rom_size - 1)) == 0;
  fx->ram = ram_size ? ram : nullptr;
  fx->ram_size = ram_size;
  fx->ram_mask = ram_size ? ram_size - 1 : 0;
  fx->ram_pow2 = ram_size && (ram_size & (ram_size - 1)) == 0;
}

inline uint8_t* ram_ptr(SuperFx* fx, uint32_t offset) {
  if (!fx->ram) return nullptr;
  return &fx->ram[bounded(offset, fx->ram_size, fx->ram_mask, fx->ram_pow2)];
}

inline uint8_t rom_at(const SuperFx* fx, uint32_t offset) {
  if (!fx->rom) return 0;
  return fx->rom[bounded(offset, fx->rom_size, fx->rom_mask, fx->rom_pow2)];
}

// The GSU's view of a bank and address.
inline uint8_t bus_read(SuperFx* fx, uint8_t bank, uint16_t a) {
  if (bank <= 0x3F) return rom_at(fx, (static_cast<uint32_t>(bank) << 15) | (a & 0x7FFF));
  if (bank <= 0x5F) return rom_at(fx, (static_cast<uint32_t>(bank) << 16) | a);
  if (bank == 0x70 || bank == 0x71) {
    uint8_t* p = ram_ptr(fx, (static_cast<uint32_t>(bank) << 16) | a);
    return p ? *p : 0;
  }
  return 0;
}

inline void bus_write(SuperFx* fx, uint8_t bank, uint16_t a, uint8_t v) {
  if (bank != 0x70 && bank != 0x71) return;
  if (uint8_t* p = ram_ptr(fx, (static_cast<uint32_t>(bank) << 16) | a)) *p = v;
}

// ---------------------------------------------------------------- timing
struct Step {
  uint32_t cost;     // master clocks this instruction spent
  uint32_t written;  // bit n: the instruction wrote Rn
};

inline uint32_t mem_cost(const SuperFx* fx) { return fx->s.clsr ? 5 : 6; }
inline uint32_t hit_cost(const SuperFx* fx) { return fx->s.clsr ? 1 : 2; }

inline void rom_load_now(SuperFx* fx) {
  SuperFxState& s = fx->s;
  s.rom_byte = bus_read(fx, s.rombr, s.r[14].value);
  s.rom_countdown = 0;
  s.sfr &= ~kGsuFlagR;
}

inline void ram_write_now(SuperFx* fx) {
  SuperFxState& s = fx->s;
  if (s.rambr <= 1) bus_write(fx, static_cast<uint8_t>(0x70 + s.rambr), s.ram_addr, s.ram_byte);
  s.ram_countdown = 0;
}

__attribute__((noinline)) void tick_buffers(SuperFx* fx, uint32_t n) {
  SuperFxState& s = fx->s;
  if (s.rom_countdown) {
    if (n >= s.rom_countdown) rom_load_now(fx);
    else s.rom_countdown -= n;
  }
  if (s.ram_countdown) {
    if (n >= s.ram_countdown) ram_write_now(fx);
    else s.ram_countdown -= n;
  }
}

// Time passes for this instruction: the pending buffer operations count down.
__attribute__((always_inline)) inline void spend(SuperFx* fx, Step& st, uint32_t n) {
  st.cost += n;
  if (__builtin_expect((fx->s.rom_countdown | fx->s.ram_countdown) != 0, 0)) tick_buffers(fx, n);
}

// Cost that an out-of-line helper already counted down the buffers for.
__attribute__((always_inline)) inline void add_cost(Step& st, uint32_t n) { st.cost += n; }

__attribute__((always_inline)) inline void rom_complete(SuperFx* fx, Step& st) {
  if (fx->s.rom_countdown) spend(fx, st, fx->s.rom_countdown);
}
__attribute__((always_inline)) inline void ram_complete(SuperFx* fx, Step& st) {
  if (fx->s.ram_countdown) spend(fx, st, fx->s.ram_countdown);
}

void start_rom_load(SuperFx* fx) {
  fx->s.sfr |= kGsuFlagR;
  fx->s.rom_countdown = mem_cost(fx);
}

void invalidate_cache(SuperFx* fx) { std::memset(fx->s.cache_valid, 0, sizeof fx->s.cache_valid); }

// ---------------------------------------------------------------- fetch
struct Fetched {
  uint8_t byte;
  uint32_t cost;
};
__attribute__((noinline)) Fetched fetch_slow(SuperFx* fx);

// The common case inline: a valid cache line.
__attribute__((always_inline)) inline uint8_t fetch(SuperFx* fx, Step& st) {
  SuperFxState& s = fx->s;
  const uint16_t pc = s.r[15].value;
  const uint32_t idx = pc & 0x1FF;
  if (__builtin_expect(static_cast<uint16_t>(pc - s.cbr) < 512 && s.cache_valid[idx >> 4], 1)) {
    spend(fx, st, hit_cost(fx));
    return s.cache[idx];
  }
  const Fetched f = fetch_slow(fx);
  add_cost(st, f.cost);
  return f.byte;
}

// A cache line fill or a fetch outside the cache. (The helpers that do not
// inline return their cost, so that an instruction's own counters stay in
// registers.)
Fetched fetch_slow(SuperFx* fx) {
  SuperFxState& s = fx->s;
  Step st{0, 0};
  const uint16_t pc = s.r[15].value;
  if (static_cast<uint16_t>(pc - s.cbr) < 512) {
    const uint32_t idx = pc & 0x1FF;
    const uint32_t line = idx >> 4;
    {
      const uint16_t base = pc & 0xFFF0;
      const uint32_t mc = mem_cost(fx);
      for (uint32_t i = 0; i < 16; i++) {
        s.cache[(line << 4) | i] = bus_read(fx, s.pbr, static_cast<uint16_t>(base + i));
        spend(fx, st, mc);
      }
      s.cache_valid[line] = 1;
    }
    return Fetched{s.cache[idx], st.cost};
  }
  if (s.pbr <= 0x5F) rom_complete(fx, st);
  else ram_complete(fx, st);
  spend(fx, st, mem_cost(fx));
  return Fetched{bus_read(fx, s.pbr, pc), st.cost};
}

// Immediate operand: the byte in the pipeline; R15 moves on and the next byte
// is fetched behind it.
__attribute__((always_inline)) inline uint8_t imm8(SuperFx* fx, Step& st) {
  SuperFxState& s = fx->s;
  s.r[15].value++;
  uint8_t v = s.pipeline;
  s.pipeline = fetch(fx, st);
  return v;
}

// ---------------------------------------------------------------- RAM buffer
__attribute__((always_inline)) inline void ram_store(SuperFx* fx, Step& st, uint16_t addr, uint8_t v) {
  ram_complete(fx, st);
  SuperFxState& s = fx->s;
  s.ram_countdown = mem_cost(fx);
  s.ram_addr = addr;
  s.ram_byte = v;
}

__attribute__((always_inline)) inline uint8_t ram_load(SuperFx* fx, Step& st, uint16_t addr) {
  ram_complete(fx, st);
  return bus_read(fx, static_cast<uint8_t>(0x70 + fx->s.rambr), addr);
}

__attribute__((always_inline)) inline void store_word(SuperFx* fx, Step& st, uint16_t addr, uint16_t v) {
  ram_store(fx, st, addr, static_cast<uint8_t>(v));
  ram_store(fx, st, addr ^ 1, static_cast<uint8_t>(v >> 8));
}

__attribute__((always_inline)) inline uint16_t load_word(SuperFx* fx, Step& st, uint16_t addr) {
  uint8_t lo = ram_load(fx, st, addr);
  uint8_t hi = ram_load(fx, st, addr ^ 1);
  return static_cast<uint16_t>(lo | hi << 8);
}

// ---------------------------------------------------------------- plotting
inline int planes_of(uint8_t scmr) {
  static constexpr int kPlanes[4] = {2, 4, 4, 8};
  return kPlanes[scmr & 3];
}

uint32_t pixel_row_address(const SuperFxState& s, uint8_t x, uint8_t y) {
  const int planes = planes_of(s.scmr);
  const int ht = ((s.scmr >> 5) & 1) << 1 | ((s.scmr >> 2) & 1);
  uint32_t t;
  if ((s.por & 0x10) || ht == 3) {
    t = ((x >> 3) & 15) + ((y >> 3) & 15) * 16 + ((x & 0x80) ? 256 : 0) + ((y & 0x80) ? 512 : 0);
  } else {
    static constexpr uint32_t kColumn[3] = {16, 20, 24};
    t = (x >> 3) * kColumn[ht] + (y >> 3);
  }
  return 0x700000u + (static_cast<uint32_t>(s.scbr) << 10) + t * planes * 8 + (y & 7) * 2;
}

inline uint32_t plane_address(uint32_t row, int p) { return row + (p & 1) + (p >> 1) * 16; }

inline uint8_t bus_read24(SuperFx* fx, uint32_t a) {
  return bus_read(fx, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a));
}
inline void bus_write24(SuperFx* fx, uint32_t a, uint8_t v) {
  bus_write(fx, static_cast<uint8_t>(a >> 16), static_cast<uint16_t>(a), v);
}

uint32_t flush_pixel_cache(SuperFx* fx, SuperFxPixelCache& c) {
  if (c.mask == 0) return 0;
  Step st{0, 0};
  const SuperFxState& s = fx->s;
  const uint8_t x = static_cast<uint8_t>((c.offset & 31) << 3);
  const uint8_t y = static_cast<uint8_t>(c.offset >> 5);
  const uint32_t row = pixel_row_address(s, x, y);
  const int planes = planes_of(s.scmr);
  const uint32_t mc = mem_cost(fx);
  // Slot i in byte i; bit p of every slot gathered into one byte (bit i from
  // slot i) by one multiply: the products land on distinct bit positions.
  uint64_t packed;
  std::memcpy(&packed, c.pixels, 8);
  for (int p = 0; p < planes; p++) {
    uint8_t byte = static_cast<uint8_t>((((packed >> p) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
    const uint32_t at = plane_address(row, p);
    if (c.mask != 0xFF) {
      uint8_t old = bus_read24(fx, at);
      spend(fx, st, mc);
      byte = static_cast<uint8_t>((byte & c.mask) | (old & ~c.mask));
    }
    bus_write24(fx, at, byte);
    spend(fx, st, mc);
  }
  c.mask = 0;
  return st.cost;
}

bool plot_transparent(const SuperFxState& s) {
  if (s.por & 1) return false;
  if ((s.scmr & 3) != 3) return (s.colr & 0x0F) == 0;
  if (s.por & 8) return (s.colr & 0x0F) == 0;
  return s.colr == 0;
}

uint8_t plot_colour(const SuperFxState& s, int x, int y) {
  if ((s.por & 2) && (s.scmr & 3) != 3) return ((x ^ y) & 1) ? (s.colr >> 4) : (s.colr & 0x0F);
  return s.colr;
}

void ws_plot(SuperFx* fx, uint16_t x, uint16_t y);
uint8_t ws_rpix(SuperFx* fx, uint16_t x, uint16_t y);

// Returns the clocks its flushes took.
uint32_t plot(SuperFx* fx) {
  SuperFxState& s = fx->s;
  if (fx->in_replay && fx->replay_ws) {
    ws_plot(fx, s.r[1].value, s.r[2].value);
    return 0;
  }
  const uint8_t x = static_cast<uint8_t>(s.r[1].value);
  const uint8_t y = static_cast<uint8_t>(s.r[2].value);
  if (plot_transparent(s)) return 0;
  uint32_t cost = 0;
  const uint8_t c = plot_colour(s, x, y);
  SuperFxPixelCache& primary = s.pcache[0];
  SuperFxPixelCache& secondary = s.pcache[1];
  const uint16_t offset = static_cast<uint16_t>((y << 5) | (x >> 3));
  if (primary.offset != offset) {
    cost += flush_pixel_cache(fx, secondary);
    secondary = primary;
    primary.offset = offset;
    primary.mask = 0;
  }
  const int slot = 7 - (x & 7);
  primary.pixels[slot] = c;
  primary.mask |= static_cast<uint8_t>(1u << slot);
  if (primary.mask == 0xFF) {
    cost += flush_pixel_cache(fx, secondary);
    secondary = primary;
    primary.mask = 0;
  }
  return cost;
}

uint8_t read_pixel(SuperFx* fx, uint8_t x, uint8_t y, uint32_t* cost) {
  const SuperFxState& s = fx->s;
  Step st{0, 0};
  const uint32_t row = pixel_row_address(s, x, y);
  const int planes = planes_of(s.scmr);
  const int bit = 7 - (x & 7);
  uint8_t colour = 0;
  for (int p = 0; p < planes; p++) {
    colour |= static_cast<uint8_t>(((bus_read24(fx, plane_address(row, p)) >> bit) & 1) << p);
    spend(fx, st, mem_cost(fx));
  }
  *cost += st.cost;
  return colour;
}

// The colour at (R1, R2); adds the clocks taken to *cost.
uint8_t rpix(SuperFx* fx, uint32_t* cost) {
  SuperFxState& s = fx->s;
  if (fx->in_replay && fx->replay_ws) return ws_rpix(fx, s.r[1].value, s.r[2].value);
  *cost += flush_pixel_cache(fx, s.pcache[1]);
  *cost += flush_pixel_cache(fx, s.pcache[0]);
  return read_pixel(fx, static_cast<uint8_t>(s.r[1].value), static_cast<uint8_t>(s.r[2].value), cost);
}

void set_colour(SuperFxState& s, uint8_t c) {
  if (s.por & 4) s.colr = static_cast<uint8_t>((c >> 4) | (s.colr & 0xF0));
  else if (s.por & 8) s.colr = static_cast<uint8_t>((c & 0x0F) | (s.colr & 0xF0));
  else s.colr = c;
}

// ---------------------------------------------------------------- execution
// Flag results of one instruction, applied to SFR once at its end (the
// instruction itself reads the flags as they were before it).
struct Flags {
  uint16_t mask = 0, value = 0;
  void set(uint16_t flag, bool on) {
    mask |= flag;
    value = static_cast<uint16_t>(on ? (value | flag) : (value & ~flag));
  }
  void sz(uint16_t v) {
    set(kGsuFlagS, v & 0x8000);
    set(kGsuFlagZ, v == 0);
  }
};
__attribute__((always_inline)) inline void wr(SuperFxState& s, Step& st, int n, uint16_t v) {
  s.r[n].value = v;
  s.r[n].modified = 1;
  st.written |= 1u << n;
}

void stop(SuperFx* fx, int64_t budget_left) {
  SuperFxState& s = fx->s;
  s.sfr &= ~kGsuFlagG;
  if (!(s.cfgr & 0x80)) {
    s.irq_line = 1;
    s.sfr |= kGsuFlagIrq;
  }
  s.pipeline = 0x01;
  fx->current_pc = -1;
  job_stop(fx, s.master_time - static_cast<uint64_t>(budget_left > 0 ? budget_left : 0));
}

inline bool branch_taken(uint16_t sfr, uint8_t op) {
  const bool s = sfr & kGsuFlagS, ov = sfr & kGsuFlagOV, z = sfr & kGsuFlagZ, cy = sfr & kGsuFlagCY;
  switch (op) {
    case 0x05: return true;
    case 0x06: return s == ov;
    case 0x07: return s != ov;
    case 0x08: return !z;
    case 0x09: return z;
    case 0x0A: return !s;
    case 0x0B: return s;
    case 0x0C: return !cy;
    case 0x0D: return cy;
    case 0x0E: return !ov;
    default: return ov;
  }
}

void run_pc_hooks(SuperFx* fx);

// One instruction. Returns its cost in master clocks.
__attribute__((always_inline)) inline uint32_t execute_one(SuperFx* fx, int64_t budget_left) {
  SuperFxState& s = fx->s;
  Step st{0, 0};
  if (fx->hook_count) {
    run_pc_hooks(fx);
    if (fx->redirect) {
      // The hooked instruction is skipped; the GSU goes on at the target
      // with the pipeline filled from there.
      fx->redirect = 0;
      s.r[15].value = fx->redirect_target;
      s.pipeline = fetch(fx, st);
      s.r[15].value++;
      fx->current_pc = static_cast<int64_t>(s.pbr) << 16 | fx->redirect_target;
      return st.cost ? st.cost : 1;
    }
  }
  const uint8_t op = s.pipeline;
  fx->trace[fx->instructions & 255] = s.r[15].value | static_cast<uint64_t>(s.sfr) << 16 |
                                      static_cast<uint64_t>(s.pbr) << 32 | static_cast<uint64_t>(op) << 40;
  fx->instructions++;
  s.pipeline = fetch(fx, st);

  const uint16_t alt = s.sfr & (kGsuFlagAlt1 | kGsuFlagAlt2);
  // The prefix bits and the register field are worked out where a case uses
  // them (from the values at the start), so the other cases do not pay.
  const auto alt1 = [alt] { return (alt & kGsuFlagAlt1) != 0; };
  const auto alt2 = [alt] { return (alt & kGsuFlagAlt2) != 0; };
  const auto n = [op] { return op & 15; };
  const uint16_t rs = s.r[s.sreg].value;
  const int d = s.dreg;
  bool keep_prefix = false;
  Flags fl;

  // One case per opcode (ranges for the register forms), so that the
  // dispatch is a single jump.
  switch (op) {
    case 0x00:
      stop(fx, budget_left);
      break;
    case 0x01:
      break;
    case 0x02: {
      const uint16_t base = s.r[15].value & 0xFFF0;
      if (base != s.cbr) {
        s.cbr = base;
        invalidate_cache(fx);
      }
      break;
    }
    case 0x03: {  // LSR
      const uint16_t v = rs >> 1;
      wr(s, st, d, v);
      fl.set(kGsuFlagCY, rs & 1);
      fl.set(kGsuFlagZ, v == 0);
      fl.set(kGsuFlagS, false);
      break;
    }
    case 0x04: {  // ROL
      const uint16_t v = static_cast<uint16_t>(rs << 1 | ((s.sfr & kGsuFlagCY) ? 1 : 0));
      wr(s, st, d, v);
      fl.set(kGsuFlagCY, rs & 0x8000);
      fl.sz(v);
      break;
    }
    case 0x05 ... 0x0F: {  // branches: the byte after the displacement runs in any case
      const bool take = branch_taken(s.sfr, op);
      const int8_t disp = static_cast<int8_t>(imm8(fx, st));
      if (take) wr(s, st, 15, static_cast<uint16_t>(s.r[15].value + disp));
      keep_prefix = true;
      break;
    }
    case 0x10 ... 0x1F:  // TO, or MOVE after WITH
      if (s.sfr & kGsuFlagB) {
        wr(s, st, n(), rs);
      } else {
        s.dreg = static_cast<uint8_t>(n());
        keep_prefix = true;
      }
      break;
    case 0x20 ... 0x2F:  // WITH
      s.sreg = s.dreg = static_cast<uint8_t>(n());
      s.sfr |= kGsuFlagB;
      keep_prefix = true;
      break;
    case 0x30 ... 0x3B:  // STW / STB
      s.ramaddr = s.r[n()].value;
      ram_store(fx, st, s.ramaddr, static_cast<uint8_t>(rs));
      if (!alt1()) ram_store(fx, st, s.ramaddr ^ 1, static_cast<uint8_t>(rs >> 8));
      break;
    case 0x3C: {  // LOOP
      const uint16_t v = static_cast<uint16_t>(s.r[12].value - 1);
      wr(s, st, 12, v);
      fl.sz(v);
      if (v != 0) wr(s, st, 15, s.r[13].value);
      break;
    }
    case 0x3D:
    case 0x3E:
    case 0x3F:  // ALT1, ALT2, ALT3
      s.sfr &= ~kGsuFlagB;
      s.sfr |= op == 0x3D ? kGsuFlagAlt1 : op == 0x3E ? kGsuFlagAlt2 : (kGsuFlagAlt1 | kGsuFlagAlt2);
      keep_prefix = true;
      break;
    case 0x40 ... 0x4B:  // LDW / LDB
      s.ramaddr = s.r[n()].value;
      if (alt1()) wr(s, st, d, ram_load(fx, st, s.ramaddr));
      else wr(s, st, d, load_word(fx, st, s.ramaddr));
      break;
    case 0x4C:  // PLOT / RPIX
      if (alt1()) {
        uint32_t cost = 0;
        const uint8_t c = rpix(fx, &cost);
        add_cost(st, cost);
        wr(s, st, d, c);
        fl.set(kGsuFlagZ, c == 0);
        fl.set(kGsuFlagS, false);
      } else {
        add_cost(st, plot(fx));
        wr(s, st, 1, static_cast<uint16_t>(s.r[1].value + 1));
      }
      break;
    case 0x4D: {  // SWAP
      const uint16_t v = static_cast<uint16_t>(rs >> 8 | rs << 8);
      wr(s, st, d, v);
      fl.sz(v);
      break;
    }
    case 0x4E:  // COLOR / CMODE
      if (alt1()) s.por = rs & 0x1F;
      else set_colour(s, static_cast<uint8_t>(rs));
      break;
    case 0x4F: {  // NOT
      const uint16_t v = static_cast<uint16_t>(~rs);
      wr(s, st, d, v);
      fl.sz(v);
      break;
    }
    case 0x50 ... 0x5F: {  // ADD, ADC, ADD #, ADC #
      const uint32_t operand = alt2() ? static_cast<uint32_t>(n()) : s.r[n()].value;
      const uint32_t carry = (alt1() && (s.sfr & kGsuFlagCY)) ? 1 : 0;
      const uint32_t r = rs + operand + carry;
      const uint16_t v = static_cast<uint16_t>(r);
      wr(s, st, d, v);
      fl.set(kGsuFlagCY, r & 0x10000);
      fl.set(kGsuFlagOV, (~(rs ^ operand) & (operand ^ r) & 0x8000) != 0);
      fl.sz(v);
      break;
    }
    case 0x60 ... 0x6F: {  // SUB, SBC, SUB #, CMP
      const bool cmp = alt1() && alt2();
      const int32_t operand = (alt2() && !alt1()) ? n() : s.r[n()].value;
      const int32_t borrow = (alt1() && !alt2() && !(s.sfr & kGsuFlagCY)) ? 1 : 0;
      const int32_t r = static_cast<int32_t>(rs) - operand - borrow;
      const uint16_t v = static_cast<uint16_t>(r);
      if (!cmp) wr(s, st, d, v);
      fl.set(kGsuFlagCY, r >= 0);
      fl.set(kGsuFlagOV, ((rs ^ operand) & (rs ^ r) & 0x8000) != 0);
      fl.sz(v);
      break;
    }
    case 0x70: {  // MERGE
      const uint16_t v = static_cast<uint16_t>((s.r[7].value & 0xFF00) | (s.r[8].value >> 8));
      wr(s, st, d, v);
      fl.set(kGsuFlagS, v & 0x8080);
      fl.set(kGsuFlagOV, v & 0xC0C0);
      fl.set(kGsuFlagCY, v & 0xE0E0);
      fl.set(kGsuFlagZ, v & 0xF0F0);
      break;
    }
    case 0x71 ... 0x7F: {  // AND, BIC, AND #, BIC #
      const uint16_t operand = alt2() ? static_cast<uint16_t>(n()) : s.r[n()].value;
      const uint16_t v = alt1() ? (rs & ~operand) : (rs & operand);
      wr(s, st, d, v);
      fl.sz(v);
      break;
    }
    case 0x80 ... 0x8F: {  // MULT, UMULT, MULT #, UMULT #
      const uint16_t operand = alt2() ? static_cast<uint16_t>(n()) : s.r[n()].value;
      uint16_t v;
      if (alt1()) v = static_cast<uint16_t>((rs & 0xFF) * (operand & 0xFF));
      else v = static_cast<uint16_t>(static_cast<int8_t>(rs) * static_cast<int8_t>(operand));
      wr(s, st, d, v);
      fl.sz(v);
      if (!(s.cfgr & 0x20)) spend(fx, st, s.clsr ? 1 : 2);
      break;
    }
    case 0x90:  // SBK
      ram_store(fx, st, s.ramaddr, static_cast<uint8_t>(rs));
      ram_store(fx, st, s.ramaddr ^ 1, static_cast<uint8_t>(rs >> 8));
      break;
    case 0x91 ... 0x94:  // LINK
      wr(s, st, 11, static_cast<uint16_t>(s.r[15].value + n()));
      break;
    case 0x95: {  // SEX
      const uint16_t v = static_cast<uint16_t>(static_cast<int8_t>(rs));
      wr(s, st, d, v);
      fl.sz(v);
      break;
    }
    case 0x96: {  // ASR / DIV2
      uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(rs) >> 1);
      if (alt1() && rs == 0xFFFF) v = 0;
      wr(s, st, d, v);
      fl.set(kGsuFlagCY, rs & 1);
      fl.sz(v);
      break;
    }
    case 0x97: {  // ROR
      const uint16_t v = static_cast<uint16_t>((rs >> 1) | ((s.sfr & kGsuFlagCY) ? 0x8000 : 0));
      wr(s, st, d, v);
      fl.set(kGsuFlagCY, rs & 1);
      fl.sz(v);
      break;
    }
    case 0x98 ... 0x9D:  // JMP / LJMP
      if (alt1()) {
        s.pbr = s.r[n()].value & 0x7F;
        wr(s, st, 15, rs);
        s.cbr = rs & 0xFFF0;
        invalidate_cache(fx);
      } else {
        wr(s, st, 15, s.r[n()].value);
      }
      break;
    case 0x9E: {  // LOB
      const uint16_t v = rs & 0xFF;
      wr(s, st, d, v);
      fl.set(kGsuFlagS, v & 0x80);
      fl.set(kGsuFlagZ, v == 0);
      break;
    }
    case 0x9F: {  // FMULT / LMULT
      const int32_t p = static_cast<int32_t>(static_cast<int16_t>(rs)) * static_cast<int16_t>(s.r[6].value);
      const uint32_t up = static_cast<uint32_t>(p);
      wr(s, st, d, static_cast<uint16_t>(up >> 16));
      if (alt1()) wr(s, st, 4, static_cast<uint16_t>(up));
      fl.set(kGsuFlagCY, up & 0x8000);
      fl.set(kGsuFlagS, p < 0);
      fl.set(kGsuFlagZ, (up >> 16) == 0);
      uint32_t extra = (s.cfgr & 0x20) ? 3 : 7;
      if (!s.clsr) extra *= 2;
      spend(fx, st, extra);
      break;
    }
    case 0xA0 ... 0xAF: {  // IBT, LMS, SMS
      const uint8_t b = imm8(fx, st);
      if (alt1()) {
        s.ramaddr = static_cast<uint16_t>(b << 1);
        wr(s, st, n(), load_word(fx, st, s.ramaddr));
      } else if (alt2()) {
        s.ramaddr = static_cast<uint16_t>(b << 1);
        store_word(fx, st, s.ramaddr, s.r[n()].value);
      } else {
        wr(s, st, n(), static_cast<uint16_t>(static_cast<int8_t>(b)));
      }
      break;
    }
    case 0xB0 ... 0xBF:  // FROM, or MOVES after WITH
      if (s.sfr & kGsuFlagB) {
        const uint16_t v = s.r[n()].value;
        wr(s, st, d, v);
        fl.set(kGsuFlagOV, v & 0x80);
        fl.sz(v);
      } else {
        s.sreg = static_cast<uint8_t>(n());
        keep_prefix = true;
      }
      break;
    case 0xC0: {  // HIB
      const uint16_t v = rs >> 8;
      wr(s, st, d, v);
      fl.set(kGsuFlagS, rs & 0x8000);
      fl.set(kGsuFlagZ, v == 0);
      break;
    }
    case 0xC1 ... 0xCF: {  // OR, XOR, OR #, XOR #
      const uint16_t operand = alt2() ? static_cast<uint16_t>(n()) : s.r[n()].value;
      const uint16_t v = alt1() ? (rs ^ operand) : (rs | operand);
      wr(s, st, d, v);
      fl.sz(v);
      break;
    }
    case 0xD0 ... 0xDE: {  // INC
      const uint16_t v = static_cast<uint16_t>(s.r[n()].value + 1);
      wr(s, st, n(), v);
      fl.sz(v);
      break;
    }
    case 0xDF:  // GETC, RAMB, ROMB
      if (alt2() && !alt1()) {
        ram_complete(fx, st);
        s.rambr = rs & 1;
      } else if (alt2()) {
        rom_complete(fx, st);
        s.rombr = rs & 0x7F;
      } else {
        rom_complete(fx, st);
        set_colour(s, s.rom_byte);
      }
      break;
    case 0xE0 ... 0xEE: {  // DEC
      const uint16_t v = static_cast<uint16_t>(s.r[n()].value - 1);
      wr(s, st, n(), v);
      fl.sz(v);
      break;
    }
    case 0xEF: {  // GETB, GETBH, GETBL, GETBS
      rom_complete(fx, st);
      const uint8_t c = s.rom_byte;
      uint16_t v;
      if (alt1() && alt2()) v = static_cast<uint16_t>(static_cast<int8_t>(c));
      else if (alt1()) v = static_cast<uint16_t>(c << 8 | (rs & 0xFF));
      else if (alt2()) v = static_cast<uint16_t>((rs & 0xFF00) | c);
      else v = c;
      wr(s, st, d, v);
      break;
    }
    default: {  // 0xF0-0xFF: IWT, LM, SM
      const uint8_t lo = imm8(fx, st);
      const uint8_t hi = imm8(fx, st);
      const uint16_t w = static_cast<uint16_t>(lo | hi << 8);
      if (alt1()) {
        s.ramaddr = w;
        wr(s, st, n(), load_word(fx, st, w));
      } else if (alt2()) {
        s.ramaddr = w;
        store_word(fx, st, w, s.r[n()].value);
      } else {
        wr(s, st, n(), w);
      }
      break;
    }
  }

  if (!keep_prefix) {
    fl.mask |= kGsuFlagAlt1 | kGsuFlagAlt2 | kGsuFlagB;
    s.sreg = s.dreg = 0;
  }
  s.sfr = static_cast<uint16_t>((s.sfr & ~fl.mask) | fl.value);
  if (!(st.written & (1u << 15))) s.r[15].value++;
  if (st.written & (1u << 14)) start_rom_load(fx);
  return st.cost;
}

// Runs an instance (a replay copy) until STOP or the step limit.
bool run_to_stop(SuperFx* fx, uint32_t limit) {
  for (uint32_t i = 0; i < limit; i++) {
    if (!(fx->s.sfr & kGsuFlagG)) return true;
    execute_one(fx, 0);
  }
  return !(fx->s.sfr & kGsuFlagG);
}

void run_pc_hooks(SuperFx* fx) {
  if (!(fx->s.sfr & kGsuFlagG)) return;
  const uint32_t pc = static_cast<uint32_t>(fx->s.pbr) << 16 | static_cast<uint16_t>(fx->s.r[15].value - 1);
  fx->current_pc = pc;
  for (uint32_t i = 0; i < fx->hook_count; i++) {
    if (fx->hooks[i].pc == pc) {
      fx->hooks[i].fn(fx, pc, fx->hooks[i].user, fx->hooks);
      return;
    }
  }
}

void reset_state(SuperFx* fx) {
  std::memset(&fx->s, 0, sizeof fx->s);
  fx->s.vcr = 4;
  fx->s.pipeline = 0x01;
  fx->s.pcache[0].offset = fx->s.pcache[1].offset = 0xFFFF;
  fx->current_pc = -1;
}

// ---------------------------------------------------------------- copies
// A replay copy: the whole instance with its own RAM and no facilities.
SuperFx* clone_for_replay(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst) {
  std::memcpy(dst, src, sizeof *dst);
  if (ram_copy && src->ram) std::memcpy(ram_copy, src->ram, src->ram_size);
  bind(dst, src->rom, src->rom_size, ram_copy, ram_copy ? src->ram_size : 0);
  dst->hooks = nullptr;
  dst->hook_count = dst->hook_capacity = 0;
  dst->ws = nullptr;
  dst->replay = nullptr;
  dst->replay_ws = nullptr;
  dst->in_replay = 0;
  dst->redirect = 0;
  return dst;
}

// ---------------------------------------------------------------- widescreen
void ws_free(SuperFxWidescreen* ws) {
  if (!ws) return;
  std::free(ws->colour);
  std::free(ws->coverage);
  std::free(ws->done_colour);
  std::free(ws->done_coverage);
  std::free(ws->copy);
  std::free(ws->ram_copy);
  std::free(ws);
}

void ws_plot(SuperFx* fx, uint16_t x16, uint16_t y16) {
  SuperFxWidescreen* ws = fx->replay_ws;
  const SuperFxState& s = fx->s;
  const int x = x16, y = y16;
  if (x >= ws->width || y >= ws->lines) return;
  if (plot_transparent(s)) return;
  uint8_t c = s.colr;
  if ((s.por & 2) && (s.scmr & 3) != 3) c = ((y ^ (x - ws->extra_width)) & 1) ? (s.colr >> 4) : (s.colr & 0x0F);
  ws->colour[y * ws->width + x] = c;
  ws->coverage[y * ws->width + x] = c != 0;
}

uint8_t ws_rpix(SuperFx* fx, uint16_t x, uint16_t y) {
  SuperFxWidescreen* ws = fx->replay_ws;
  if (x >= ws->width || y >= ws->lines) return 0;
  return ws->colour[y * ws->width + x];
}

uint16_t ram_word(const uint8_t* ram, uint32_t size, uint32_t offset) {
  if (!ram || size == 0) return 0;
  return static_cast<uint16_t>(ram[offset % size] | ram[(offset + 1) % size] << 8);
}

void put_ram_word(uint8_t* ram, uint32_t size, uint32_t offset, uint16_t v) {
  if (!ram || size == 0) return;
  ram[offset % size] = static_cast<uint8_t>(v);
  ram[(offset + 1) % size] = static_cast<uint8_t>(v >> 8);
}

// At the trigger's start: take the copy the replay will widen.
void ws_prepare(SuperFx* fx) {
  SuperFxWidescreen* ws = fx->ws;
  const uint16_t left = ram_word(fx->ram, fx->ram_size, ws->left_offset);
  const uint16_t right = ram_word(fx->ram, fx->ram_size, ws->right_offset);
  if (!(right + 2 * ws->extra_width < 800 && right >= left)) return;
  clone_for_replay(fx, ws->ram_copy, ws->copy);
  ws->armed = true;
}

// At the live GSU's STOP: decode what the copy's RAM already shows, then run
// the copy again over the widened bounds so it draws the margins.
void ws_replay(SuperFx* fx) {
  SuperFxWidescreen* ws = fx->ws;
  ws->armed = false;
  SuperFx* copy = ws->copy;
  std::memset(ws->colour, 0, ws->buffer_bytes);
  std::memset(ws->coverage, 0, ws->buffer_bytes);
  for (int i = 0; i < ws->zero_count; i++) put_ram_word(copy->ram, copy->ram_size, ws->zero_words[i], 0);
  const uint16_t left = ram_word(copy->ram, copy->ram_size, ws->left_offset);
  const uint16_t right = ram_word(copy->ram, copy->ram_size, ws->right_offset);
  for (int y = 0; y < ws->lines; y++) {
    for (int x = 0; x <= right && x < 256; x++) {
      const int dx = x + ws->extra_width;
      if (dx >= ws->width) break;
      uint32_t unused_cost = 0;
      uint8_t c = read_pixel(copy, static_cast<uint8_t>(x), static_cast<uint8_t>(y), &unused_cost);
      ws->colour[y * ws->width + dx] = c;
      ws->coverage[y * ws->width + dx] = c != 0;
    }
  }
  put_ram_word(copy->ram, copy->ram_size, ws->left_offset, static_cast<uint16_t>(left + ws->extra_width));
  put_ram_word(copy->ram, copy->ram_size, ws->right_offset, static_cast<uint16_t>(right + 2 * ws->extra_width));
  copy->in_replay = 1;
  copy->replay_ws = ws;
  if (!run_to_stop(copy, kMaxReplaySteps)) std::printf("[superfx] widescreen replay exceeded guard\n");
  copy->in_replay = 0;
  copy->replay_ws = nullptr;
  ws->finished = true;
}

void replay_free(SuperFxPresentationReplay* r) {
  if (!r) return;
  std::free(r->copy);
  std::free(r->ram_copy);
  std::free(r);
}

void presentation_replay_run(SuperFx* fx) {
  SuperFxPresentationReplay* r = fx->replay;
  r->pending = 0;
  bool stopped = run_to_stop(r->copy, kMaxReplaySteps);
  if (r->on_done) r->on_done(r->user, stopped ? r->copy : nullptr);
}

void start_gsu(SuperFx* fx) {
  SuperFxState& s = fx->s;
  s.sfr |= kGsuFlagG;
  fx->current_pc = static_cast<int64_t>(s.pbr) << 16 | s.r[15].value;
  job_start(fx, s.master_time, static_cast<uint32_t>(s.pbr) << 16 | s.r[15].value);
  if (fx->enhancement_mode == 2 && fx->replay && fx->replay->trigger_pbr == s.pbr &&
      fx->replay->trigger_r15 == s.r[15].value) {
    SuperFxPresentationReplay* r = fx->replay;
    clone_for_replay(fx, r->ram_copy, r->copy);
    int run_now = 0;
    if (r->on_start) r->on_start(r->user, r->copy, &run_now);
    r->pending = run_now ? 1 : 0;
  } else if (fx->enhancement_mode == 1 && fx->ws && fx->ws->trigger_pbr == s.pbr &&
             fx->ws->trigger_r15 == s.r[15].value) {
    ws_prepare(fx);
  }
}

}  // namespace

// ====================================================================== API

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  SuperFx* fx = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  if (!fx) return nullptr;
  bind(fx, rom, rom_size, sram, sram_size);
  reset_state(fx);
  return fx;
}

void superfx_reset(SuperFx* fx) {
  if (!fx) return;
  if (fx->replay) fx->replay->pending = 0;
  if (SuperFxWidescreen* ws = fx->ws) {
    // The buffers and the width stay; the capture settings go.
    ws->lines = 0;
    ws->trigger_pbr = 0;
    ws->trigger_r15 = 0;
    ws->left_offset = ws->right_offset = 0;
    ws->zero_count = 0;
    ws->armed = false;
    ws->finished = false;
  }
  reset_state(fx);
  fx->instructions = 0;
  std::memset(fx->trace, 0, sizeof fx->trace);
  fx->redirect = 0;
  fx->redirect_target = 0;
}

void superfx_destroy(SuperFx* fx) {
  if (!fx) return;
  ws_free(fx->ws);
  replay_free(fx->replay);
  std::free(fx->hooks);
  std::free(fx);
}

void superfx_sync(SuperFx* fx, uint64_t time) {
  if (!fx) return;
  SuperFxState& s = fx->s;
  if (time < s.master_time) {
    s.master_time = time;
    s.budget = 0;
    return;
  }
  s.budget += static_cast<int64_t>(time - s.master_time);
  s.master_time = time;
  // The budget lives in a register while instructions run; it goes back to
  // the record whenever the GSU stops and at the end.
  int64_t budget = s.budget;
  uint32_t steps = 0;
  while (budget >= 6) {
    if (!(s.sfr & kGsuFlagG)) {
      // Stopped: every step only lets 6 clocks pass for the buffers; take
      // all the steps this call may still take at once.
      uint64_t n = static_cast<uint64_t>(budget) / 6;
      if (n > kMaxStepsPerSync - steps) n = kMaxStepsPerSync - steps;
      if (n == 0) break;
      steps += static_cast<uint32_t>(n);
      Step st{0, 0};
      const uint64_t clocks = n * 6;
      spend(fx, st, clocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(clocks));
      budget -= static_cast<int64_t>(clocks);
      continue;
    }
    if (steps++ >= kMaxStepsPerSync) {
      static bool told;
      if (!told) {
        told = true;
        std::printf("[superfx] sync gave up after %u steps; the GSU does not stop\n", kMaxStepsPerSync);
      }
      break;
    }
    budget -= execute_one(fx, budget);
    if (__builtin_expect(!(s.sfr & kGsuFlagG), 0)) {
      s.budget = budget;
      if (fx->replay && fx->replay->pending) presentation_replay_run(fx);
      if (fx->ws && fx->ws->armed) ws_replay(fx);
    }
  }
  s.budget = budget;
}

uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t addr) {
  SuperFxState& s = fx->s;
  const uint16_t a = addr & 0x3FF;
  if (a < 0x20) {
    const uint16_t v = s.r[(a >> 1) & 15].value;
    return static_cast<uint8_t>((a & 1) ? v >> 8 : v);
  }
  if (a >= 0x100 && a < 0x300) return s.cache[((a - 0x100) + s.cbr) & 0x1FF];
  switch (a) {
    case 0x30: return static_cast<uint8_t>(s.sfr);
    case 0x31: {
      uint8_t v = static_cast<uint8_t>(s.sfr >> 8);
      s.sfr &= ~kGsuFlagIrq;
      s.irq_line = 0;
      return v;
    }
    case 0x34: return s.pbr;
    case 0x36: return s.rombr;
    case 0x3B: return s.vcr;
    case 0x3C: return s.rambr;
    case 0x3E: return static_cast<uint8_t>(s.cbr);
    case 0x3F: return static_cast<uint8_t>(s.cbr >> 8);
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx* fx, uint16_t addr, uint8_t value) {
  SuperFxState& s = fx->s;
  const uint16_t a = addr & 0x3FF;
  if (a < 0x20) {
    const int n = (a >> 1) & 15;
    uint16_t& r = s.r[n].value;
    r = (a & 1) ? static_cast<uint16_t>((r & 0x00FF) | value << 8) : static_cast<uint16_t>((r & 0xFF00) | value);
    s.r[n].modified = 1;
    if (n == 14) start_rom_load(fx);
    if (a == 0x1F) start_gsu(fx);
    return;
  }
  if (a >= 0x100 && a < 0x300) {
    const uint32_t idx = ((a - 0x100) + s.cbr) & 0x1FF;
    s.cache[idx] = value;
    if ((idx & 15) == 15) s.cache_valid[idx >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x30: {
      const bool was_running = s.sfr & kGsuFlagG;
      s.sfr = static_cast<uint16_t>((s.sfr & 0xFF00) | value);
      if (was_running && !(s.sfr & kGsuFlagG)) {
        s.cbr = 0;
        invalidate_cache(fx);
        fx->current_pc = -1;
      }
      break;
    }
    case 0x31: s.sfr = static_cast<uint16_t>((s.sfr & 0x00FF) | value << 8); break;
    case 0x33: s.bramr = value & 1; break;
    case 0x34:
      s.pbr = value & 0x7F;
      invalidate_cache(fx);
      break;
    case 0x37: s.cfgr = value & 0xA0; break;
    case 0x38: s.scbr = value; break;
    case 0x39: s.clsr = value & 1; break;
    case 0x3A: s.scmr = value & 0x3F; break;
    default: break;
  }
}

uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t addr, int) {
  static constexpr uint8_t kFill[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  if ((fx->s.sfr & kGsuFlagG) && (fx->s.scmr & 0x10)) return kFill[addr & 15];
  return rom_at(fx, addr);
}

uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t addr, int fallback) {
  if ((fx->s.sfr & kGsuFlagG) && (fx->s.scmr & 0x08)) return static_cast<uint8_t>(fallback);
  uint8_t* p = ram_ptr(fx, addr);
  return p ? *p : 0;
}

void superfx_cpu_write_ram(SuperFx* fx, uint32_t addr, uint8_t value) {
  if (uint8_t* p = ram_ptr(fx, addr)) *p = value;
}

void superfx_saveload(SuperFx* fx, SaveLoadHandler* h) {
  if (!fx || !h) return;
  SuperFxState before;
  std::memcpy(&before, &fx->s, sizeof before);
  h->transfer(h, &fx->s, kSuperFxStateSize);
  if (std::memcmp(&before, &fx->s, sizeof before) == 0) return;
  // A stream is outside input: keep every field that picks a register, a
  // bank or an array slot inside its range, and the clock arithmetic sane.
  SuperFxState& s = fx->s;
  s.sreg &= 15;
  s.dreg &= 15;
  s.rambr &= 1;
  s.pbr &= 0x7F;
  s.rombr &= 0x7F;
  s.bramr &= 1;
  s.clsr &= 1;
  s.cfgr &= 0xA0;
  s.scmr &= 0x3F;
  s.por &= 0x1F;
  s.irq_line = s.irq_line ? 1 : 0;
  for (SuperFxReg& r : s.r) r.modified = r.modified ? 1 : 0;
  for (uint8_t& v : s.cache_valid) v = v ? 1 : 0;
  if (s.rom_countdown > 6) s.rom_countdown = 6;
  if (s.ram_countdown > 6) s.ram_countdown = 6;
  constexpr int64_t kBudgetBound = int64_t{1} << 32;
  if (s.budget > kBudgetBound) s.budget = kBudgetBound;
  if (s.budget < -kBudgetBound) s.budget = -kBudgetBound;
  fx->current_pc = (s.sfr & kGsuFlagG) ? (static_cast<int64_t>(s.pbr) << 16 | static_cast<uint16_t>(s.r[15].value - 1))
                                       : -1;
  fx->redirect = 0;
}

int superfx_job_log(SuperFxJobRecord* out, int n) {
  if (n <= 0 || !out) return 0;
  uint64_t have = s_job_head < kJobLogSize ? s_job_head : kJobLogSize;
  uint64_t count = static_cast<uint64_t>(n) < have ? static_cast<uint64_t>(n) : have;
  uint64_t first = s_job_head - count;
  for (uint64_t i = 0; i < count; i++) out[i] = s_jobs[(first + i) % kJobLogSize];
  return static_cast<int>(count);
}

bool superfx_trace_entry(const SuperFx* fx, int back, SuperFxTraceEntry* out) {
  if (!fx || !out || back < 0 || back > 255 || static_cast<uint64_t>(back) >= fx->instructions) return false;
  const uint64_t counter = fx->instructions - 1 - static_cast<uint64_t>(back);
  const uint64_t e = fx->trace[counter & 255];
  *out = SuperFxTraceEntry{counter, static_cast<uint16_t>(e), static_cast<uint16_t>(e >> 16),
                           static_cast<uint8_t>(e >> 32), static_cast<uint8_t>(e >> 40)};
  return true;
}

void superfx_job_log_reset_for_tests() {
  s_job_head = 0;
  s_job_owner = nullptr;
  std::memset(s_jobs, 0, sizeof s_jobs);
}

// ------------------------------------------------------------ facilities

bool superfx_is_running(const SuperFx* fx) { return fx && (fx->s.sfr & kGsuFlagG); }

uint16_t superfx_reg(const SuperFx* fx, int n) { return fx ? fx->s.r[n & 15].value : 0; }

void superfx_set_reg(SuperFx* fx, int n, uint16_t value) {
  if (!fx) return;
  Step st{0, 0};
  wr(fx->s, st, n & 15, value);
  if ((n & 15) == 14) start_rom_load(fx);
}

uint8_t superfx_ram_peek(const SuperFx* fx, uint16_t addr) {
  if (!fx) return 0;
  if (fx->s.ram_countdown && fx->s.ram_addr == addr) return fx->s.ram_byte;
  return bus_read(const_cast<SuperFx*>(fx), static_cast<uint8_t>(0x70 + (fx->s.rambr & 1)), addr);
}

bool superfx_set_pc_hook(SuperFx* fx, uint32_t pc, SuperFxPcHookFn fn, void* user) {
  if (!fx) return false;
  pc &= 0xFFFFFF;
  for (uint32_t i = 0; i < fx->hook_count; i++) {
    if (fx->hooks[i].pc != pc) continue;
    if (fn) {
      fx->hooks[i].fn = fn;
      fx->hooks[i].user = user;
    } else {
      fx->hooks[i] = fx->hooks[--fx->hook_count];
    }
    return true;
  }
  if (!fn) return true;
  if (fx->hook_count == fx->hook_capacity) {
    uint32_t cap = fx->hook_capacity ? fx->hook_capacity * 2 : 8;
    auto* grown = static_cast<SuperFxPcHook*>(std::realloc(fx->hooks, cap * sizeof(SuperFxPcHook)));
    if (!grown) return false;
    fx->hooks = grown;
    fx->hook_capacity = cap;
  }
  fx->hooks[fx->hook_count++] = SuperFxPcHook{pc, fn, user};
  return true;
}

void superfx_clear_pc_hooks(SuperFx* fx) {
  if (fx) fx->hook_count = 0;
}

void superfx_hook_redirect(SuperFx* fx, uint16_t target) {
  if (!fx) return;
  fx->redirect = 1;
  fx->redirect_target = target;
}

bool superfx_replay_snapshot_with_hooks(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst,
                                        const SuperFxPcHook* hooks, uint32_t count) {
  if (!src || !dst || src->enhancement_mode != 2) return false;
  if (count > 65535 || (count && !hooks)) return false;
  for (uint32_t i = 0; i < count; i++)
    if (!hooks[i].fn) return false;
  clone_for_replay(src, ram_copy, dst);
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; i++) ok = superfx_set_pc_hook(dst, hooks[i].pc, hooks[i].fn, hooks[i].user);
  bool stopped = ok && run_to_stop(dst, kMaxReplaySteps);
  std::free(dst->hooks);
  dst->hooks = nullptr;
  dst->hook_count = dst->hook_capacity = 0;
  return stopped;
}

bool superfx_replay_snapshot(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst) {
  return superfx_replay_snapshot_with_hooks(src, ram_copy, dst, nullptr, 0);
}

bool superfx_set_presentation_replay(SuperFx* fx, uint8_t trigger_pbr, uint16_t trigger_r15,
                                     SuperFxReplayStartFn on_start, SuperFxReplayDoneFn on_done, void* user) {
  if (!fx || fx->enhancement_mode != 2) return false;
  if (!fx->replay) {
    auto* r = static_cast<SuperFxPresentationReplay*>(std::calloc(1, sizeof(SuperFxPresentationReplay)));
    if (!r) return false;
    r->copy = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
    r->ram_copy = fx->ram_size ? static_cast<uint8_t*>(std::calloc(1, fx->ram_size)) : nullptr;
    if (!r->copy || (fx->ram_size && !r->ram_copy)) {
      replay_free(r);
      return false;
    }
    fx->replay = r;
  }
  SuperFxPresentationReplay* r = fx->replay;
  r->trigger_pbr = trigger_pbr & 0x7F;
  r->trigger_r15 = trigger_r15;
  r->on_start = on_start;
  r->on_done = on_done;
  r->user = user;
  r->pending = 0;
  return true;
}

void superfx_set_enhancement_mode(SuperFx* fx, int mode) {
  if (!fx) return;
  fx->enhancement_mode = (mode == 1 || mode == 2) ? static_cast<uint8_t>(mode) : 0;
  if (fx->replay) fx->replay->pending = 0;
  if (fx->ws) {
    fx->ws->armed = false;
    fx->ws->finished = false;
  }
}

int superfx_get_enhancement_mode(const SuperFx* fx) { return fx ? fx->enhancement_mode : 0; }

bool superfx_set_widescreen(SuperFx* fx, int extra_width, uint8_t trigger_pbr, uint16_t trigger_r15,
                            uint32_t left_bound_offset, uint32_t right_bound_offset, int lines) {
  if (!fx) return false;
  if (extra_width <= 0) {
    ws_free(fx->ws);
    fx->ws = nullptr;
    return true;
  }
  if (extra_width > kWsMaxExtra || lines <= 0 || lines > kWsMaxLines) return false;
  ws_free(fx->ws);
  fx->ws = nullptr;
  auto* ws = static_cast<SuperFxWidescreen*>(std::calloc(1, sizeof(SuperFxWidescreen)));
  if (!ws) return false;
  // 800 x 192 bytes cover the usual frames; the widest one allowed
  // (256 + 2 x 288 columns) needs more at 192 lines.
  const size_t need = static_cast<size_t>(256 + 2 * extra_width) * static_cast<size_t>(lines);
  ws->buffer_bytes = need > kWsBufferBytes ? need : kWsBufferBytes;
  ws->colour = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->coverage = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->done_colour = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->done_coverage = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->copy = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  ws->ram_copy = fx->ram_size ? static_cast<uint8_t*>(std::calloc(1, fx->ram_size)) : nullptr;
  if (!ws->colour || !ws->coverage || !ws->done_colour || !ws->done_coverage || !ws->copy ||
      (fx->ram_size && !ws->ram_copy)) {
    ws_free(ws);
    return false;
  }
  ws->extra_width = extra_width;
  ws->width = 256 + 2 * extra_width;
  ws->lines = lines;
  ws->trigger_pbr = trigger_pbr & 0x7F;
  ws->trigger_r15 = trigger_r15;
  ws->left_offset = left_bound_offset;
  ws->right_offset = right_bound_offset;
  fx->ws = ws;
  return true;
}

bool superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint32_t* offsets, int count) {
  if (!fx || !fx->ws || count < 0 || count > 8 || (count && !offsets)) return false;
  for (int i = 0; i < count; i++) fx->ws->zero_words[i] = offsets[i];
  fx->ws->zero_count = count;
  return true;
}

bool superfx_get_widescreen_frame(const SuperFx* fx, const uint8_t** colour, const uint8_t** coverage, int* width,
                                  int* lines) {
  if (!fx || !fx->ws) return false;
  if (colour) *colour = fx->ws->done_colour;
  if (coverage) *coverage = fx->ws->done_coverage;
  if (width) *width = fx->ws->width;
  if (lines) *lines = fx->ws->lines;
  return true;
}

void superfx_latch_widescreen_frame(SuperFx* fx) {
  if (!fx || !fx->ws || !fx->ws->finished) return;
  SuperFxWidescreen* ws = fx->ws;
  std::swap(ws->colour, ws->done_colour);
  std::swap(ws->coverage, ws->done_coverage);
  ws->finished = false;
}
