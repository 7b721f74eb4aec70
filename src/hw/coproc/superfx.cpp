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

// The program lines of the cache window at CBR (line_ready is 0 outside it).
inline uint32_t window_line(const SuperFxState& s, uint32_t i) { return ((s.cbr >> 4) + i) & 0xFFF; }

// Empties the cache. Called before CBR moves, so that the old window's lines
// in line_ready are cleared.
void invalidate_cache(SuperFx* fx) {
  std::memset(fx->s.cache_valid, 0, sizeof fx->s.cache_valid);
  for (uint32_t i = 0; i < 32; i++) fx->line_ready[window_line(fx->s, i)] = 0;
}

// Builds line_ready from CBR and the line flags (after a reset or a load).
void rebuild_line_ready(SuperFx* fx) {
  std::memset(fx->line_ready, 0, sizeof fx->line_ready);
  for (uint32_t i = 0; i < 32; i++) {
    const uint32_t line = window_line(fx->s, i);
    fx->line_ready[line] = fx->s.cache_valid[line & 31];
  }
}

// ---------------------------------------------------------------- fetch
struct Fetched {
  uint8_t byte;
  uint32_t cost;
};
__attribute__((noinline)) Fetched fetch_slow(SuperFx* fx);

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
      fx->line_ready[pc >> 4] = 1;
    }
    return Fetched{s.cache[idx], st.cost};
  }
  if (s.pbr <= 0x5F) rom_complete(fx, st);
  else ram_complete(fx, st);
  spend(fx, st, mem_cost(fx));
  return Fetched{bus_read(fx, s.pbr, pc), st.cost};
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

// Slot i in byte i of `packed`; bit p of every slot gathered into one byte
// (bit i from slot i) by one multiply: the products land on distinct bits.
inline uint8_t plane_bits(uint64_t packed, int p) {
  return static_cast<uint8_t>((((packed >> p) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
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
  uint64_t packed;
  std::memcpy(&packed, c.pixels, 8);
  // A whole row into game RAM of a power-of-two size with no buffered access
  // counting down: plain stores, the clocks added at once.
  if (c.mask == 0xFF && fx->ram_pow2 && (s.rom_countdown | s.ram_countdown) == 0 && (row >> 16) >= 0x70 &&
      (plane_address(row, planes - 1) >> 16) <= 0x71) {
    for (int p = 0; p < planes; p++)
      fx->ram[plane_address(row, p) & fx->ram_mask] = plane_bits(packed, p);
    c.mask = 0;
    return static_cast<uint32_t>(planes) * mc;
  }
  for (int p = 0; p < planes; p++) {
    uint8_t byte = plane_bits(packed, p);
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

inline bool plot_transparent(const SuperFxState& s) {
  if (s.por & 1) return false;
  if ((s.scmr & 3) != 3) return (s.colr & 0x0F) == 0;
  if (s.por & 8) return (s.colr & 0x0F) == 0;
  return s.colr == 0;
}

inline uint8_t plot_colour(const SuperFxState& s, int x, int y) {
  if ((s.por & 2) && (s.scmr & 3) != 3) return ((x ^ y) & 1) ? (s.colr >> 4) : (s.colr & 0x0F);
  return s.colr;
}

void ws_plot(SuperFx* fx, uint16_t x, uint16_t y);
uint8_t ws_rpix(SuperFx* fx, uint16_t x, uint16_t y);

// The rarer steps of a plot, out of line: the replay copy's drawing, and the
// pixel caches moving on (each returns the clocks its flush took).
__attribute__((noinline)) void plot_replay(SuperFx* fx) { ws_plot(fx, fx->s.r[1].value, fx->s.r[2].value); }

__attribute__((noinline)) uint32_t plot_new_row(SuperFx* fx, uint16_t offset) {
  SuperFxState& s = fx->s;
  const uint32_t cost = flush_pixel_cache(fx, s.pcache[1]);
  s.pcache[1] = s.pcache[0];
  s.pcache[0].offset = offset;
  s.pcache[0].mask = 0;
  return cost;
}

__attribute__((noinline)) uint32_t plot_row_full(SuperFx* fx) {
  SuperFxState& s = fx->s;
  const uint32_t cost = flush_pixel_cache(fx, s.pcache[1]);
  s.pcache[1] = s.pcache[0];
  s.pcache[0].mask = 0;
  return cost;
}

// Returns the clocks its flushes took.
__attribute__((always_inline)) inline uint32_t plot(SuperFx* fx) {
  SuperFxState& s = fx->s;
  if (__builtin_expect(fx->in_replay != 0, 0) && fx->replay_ws) {
    plot_replay(fx);
    return 0;
  }
  const uint8_t x = static_cast<uint8_t>(s.r[1].value);
  const uint8_t y = static_cast<uint8_t>(s.r[2].value);
  if (plot_transparent(s)) return 0;
  uint32_t cost = 0;
  const uint8_t c = plot_colour(s, x, y);
  SuperFxPixelCache& primary = s.pcache[0];
  const uint16_t offset = static_cast<uint16_t>((y << 5) | (x >> 3));
  if (primary.offset != offset) cost += plot_new_row(fx, offset);
  const int slot = 7 - (x & 7);
  primary.pixels[slot] = c;
  primary.mask |= static_cast<uint8_t>(1u << slot);
  if (primary.mask == 0xFF) cost += plot_row_full(fx);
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
__attribute__((always_inline)) inline void wr(SuperFxState& s, Step& st, int n, uint16_t v) {
  s.r[n].value = v;
  s.r[n].modified = 1;
  st.written |= 1u << n;
}

// The parts of STOP outside the processor state the run loop keeps in
// registers: the IRQ line, the job log and the PC the facilities report.
__attribute__((noinline)) void stop_outputs(SuperFx* fx, bool irq, int64_t budget_left) {
  if (irq) fx->s.irq_line = 1;
  fx->current_pc = -1;
  job_stop(fx, fx->s.master_time - static_cast<uint64_t>(budget_left > 0 ? budget_left : 0));
}

inline bool branch_taken(uint32_t sfr, uint8_t op) {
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

// Sets `modified` for every register whose bit is set in `mask`.
void mark_modified(SuperFxState& s, uint32_t mask) {
  for (; mask; mask &= mask - 1) s.r[__builtin_ctz(mask)].modified = 1;
}

// Case labels for the dispatch index (ALT bits of SFR | opcode): an opcode in
// every prefix mode, and a range of opcodes in every prefix mode.
#define GSU_ALL(op) \
  case (op):        \
  case 0x100 | (op): \
  case 0x200 | (op): \
  case 0x300 | (op)
#define GSU_ALL_RANGE(lo, hi)          \
  case (lo)...(hi):                    \
  case 0x100 | (lo)... 0x100 | (hi):   \
  case 0x200 | (lo)... 0x200 | (hi):   \
  case 0x300 | (lo)... 0x300 | (hi)

// Instructions back to back until the budget, a STOP or `room` of them;
// returns the budget left. kHit is the clocks a cache hit takes, fixed for a
// run (CLSR picks it; the CPU cannot change it while the GSU runs); 0 reads
// CLSR each time (for runs where PC hooks may write it). The general form
// runs PC hooks and counts against `room`; the fast form is for runs without
// hooks whose budget is no more than `room`: every instruction costs at least
// one clock, so the budget runs out first.
//
// SFR, Sreg/Dreg, the pipeline byte, the instruction count and which
// registers were written stay in locals for the run and go back to the
// record at its exits and around the calls that read or change them. The
// registers stay in the record: the plotter and the buffers read them.
// Dispatch is one jump on the prefix bits and the opcode together, so each
// ALT form is its own case.
template <uint32_t kHit, bool kGeneral>
int64_t run_instructions(SuperFx* fx, int64_t budget, uint32_t room, uint32_t* ran_out) {
  SuperFxState& s = fx->s;
  SuperFxReg* const r = s.r;
  uint32_t sfr = s.sfr;
  uint32_t sreg = s.sreg, dreg = s.dreg;
  uint8_t pipe = s.pipeline;
  uint64_t counter = fx->instructions;
  uint64_t trace_pbr = static_cast<uint64_t>(s.pbr) << 32;
  uint32_t touched = 0;  // registers written in this run
  // Nonzero while a ROM or RAM buffer access may be counting down.
  uint32_t busy = s.rom_countdown | s.ram_countdown;
  uint32_t ran = 0;

  const auto spill = [&]() __attribute__((always_inline)) {
    s.sfr = static_cast<uint16_t>(sfr);
    s.sreg = static_cast<uint8_t>(sreg);
    s.dreg = static_cast<uint8_t>(dreg);
    s.pipeline = pipe;
    fx->instructions = counter;
    mark_modified(s, touched);
    touched = 0;
  };
  const auto reload = [&]() __attribute__((always_inline)) {
    sfr = s.sfr;
    sreg = s.sreg & 15;
    dreg = s.dreg & 15;
    pipe = s.pipeline;
    counter = fx->instructions;
    trace_pbr = static_cast<uint64_t>(s.pbr) << 32;
    busy = s.rom_countdown | s.ram_countdown;
  };
  // Around a helper that may count the buffers down (a finished ROM load
  // clears R in SFR) or start one.
  const auto before_call = [&]() __attribute__((always_inline)) { s.sfr = static_cast<uint16_t>(sfr); };
  const auto after_call = [&]() __attribute__((always_inline)) {
    sfr = s.sfr;
    busy = s.rom_countdown | s.ram_countdown;
  };
  const auto mem_clocks = [&]() __attribute__((always_inline))->uint32_t {
    return kHit == 1 ? 5 : kHit == 2 ? 6 : mem_cost(fx);
  };
  // Time passes: the pending buffer operations count down.
  const auto spend = [&](uint32_t n) __attribute__((always_inline)) {
    budget -= n;
    if (__builtin_expect(busy != 0, 0)) {
      before_call();
      tick_buffers(fx, n);
      after_call();
    }
  };
  const auto rom_done = [&]() __attribute__((always_inline)) {
    if (s.rom_countdown) spend(s.rom_countdown);
  };
  const auto ram_done = [&]() __attribute__((always_inline)) {
    if (s.ram_countdown) spend(s.ram_countdown);
  };
  const auto fetch = [&]() __attribute__((always_inline))->uint8_t {
    const uint16_t pc = r[15].value;
    if (__builtin_expect(fx->line_ready[pc >> 4], 1)) {
      spend(kHit ? kHit : (s.clsr ? 1 : 2));
      return s.cache[pc & 0x1FF];
    }
    before_call();
    const Fetched f = fetch_slow(fx);
    after_call();
    budget -= f.cost;
    return f.byte;
  };
  // Immediate operand: the byte in the pipeline; R15 moves on and the next
  // byte is fetched behind it.
  const auto imm8 = [&]() __attribute__((always_inline))->uint8_t {
    r[15].value++;
    const uint8_t v = pipe;
    pipe = fetch();
    return v;
  };
  const auto ram_store = [&](uint16_t addr, uint8_t v) __attribute__((always_inline)) {
    ram_done();
    s.ram_countdown = mem_clocks();
    s.ram_addr = addr;
    s.ram_byte = v;
    busy = 1;
  };
  const auto ram_load = [&](uint16_t addr) __attribute__((always_inline))->uint8_t {
    ram_done();
    return bus_read(fx, static_cast<uint8_t>(0x70 + s.rambr), addr);
  };
  const auto store_word = [&](uint16_t addr, uint16_t v) __attribute__((always_inline)) {
    ram_store(addr, static_cast<uint8_t>(v));
    ram_store(addr ^ 1, static_cast<uint8_t>(v >> 8));
  };
  const auto load_word = [&](uint16_t addr) __attribute__((always_inline))->uint16_t {
    const uint8_t lo = ram_load(addr);
    const uint8_t hi = ram_load(addr ^ 1);
    return static_cast<uint16_t>(lo | hi << 8);
  };
  // Flag updates; an instruction reads the flags as they were before it, so
  // each case sets them after it has used them.
  const auto set_sz = [&](uint16_t v) __attribute__((always_inline)) {
    sfr = (sfr & ~uint32_t{kGsuFlagS | kGsuFlagZ}) | ((v >> 12) & kGsuFlagS) | (v == 0 ? uint32_t{kGsuFlagZ} : 0u);
  };
  const auto set_flag = [&](uint32_t flag, bool on) __attribute__((always_inline)) {
    sfr = on ? (sfr | flag) : (sfr & ~flag);
  };

  do {
    if (kGeneral && fx->hook_count) {
      spill();
      run_pc_hooks(fx);
      reload();
      if (fx->redirect) {
        // The hooked instruction is skipped; the GSU goes on at the target
        // with the pipeline filled from there.
        fx->redirect = 0;
        const int64_t before = budget;
        r[15].value = fx->redirect_target;
        pipe = fetch();
        r[15].value++;
        fx->current_pc = static_cast<int64_t>(s.pbr) << 16 | fx->redirect_target;
        if (budget == before) budget--;
        ran++;
        continue;
      }
    }
    const int64_t budget_at_start = budget;
    const uint8_t op = pipe;
    fx->trace[counter & 255] = r[15].value | sfr << 16 | trace_pbr | static_cast<uint64_t>(op) << 40;
    counter++;
    ran++;
    pipe = fetch();

    const uint32_t n = op & 15;
    const uint32_t d = dreg;
    uint32_t w = 0;  // registers this instruction wrote
    const auto rs = [&]() __attribute__((always_inline)) { return r[sreg].value; };
    const auto put = [&](uint32_t reg, uint16_t v) __attribute__((always_inline)) {
      r[reg].value = v;
      w |= 1u << reg;
    };

    switch ((sfr & (kGsuFlagAlt1 | kGsuFlagAlt2)) | op) {
      GSU_ALL(0x00) : {  // STOP
        const bool irq = !(s.cfgr & 0x80);
        sfr &= ~uint32_t{kGsuFlagG};
        if (irq) sfr |= kGsuFlagIrq;
        pipe = 0x01;
        stop_outputs(fx, irq, budget_at_start);
        break;
      }
      GSU_ALL(0x01) : break;
      GSU_ALL(0x02) : {  // CACHE
        const uint16_t base = r[15].value & 0xFFF0;
        if (base != s.cbr) {
          invalidate_cache(fx);
          s.cbr = base;
        }
        break;
      }
      GSU_ALL(0x03) : {  // LSR
        const uint16_t a = rs();
        const uint16_t v = a >> 1;
        put(d, v);
        set_flag(kGsuFlagCY, a & 1);
        set_sz(v);
        break;
      }
      GSU_ALL(0x04) : {  // ROL
        const uint16_t a = rs();
        const uint16_t v = static_cast<uint16_t>(a << 1 | ((sfr & kGsuFlagCY) ? 1 : 0));
        put(d, v);
        set_flag(kGsuFlagCY, a & 0x8000);
        set_sz(v);
        break;
      }
      GSU_ALL_RANGE(0x05, 0x0F) : {  // branches: the byte after the displacement runs in any case
        const bool take = branch_taken(sfr, op);
        const int8_t disp = static_cast<int8_t>(imm8());
        if (take) put(15, static_cast<uint16_t>(r[15].value + disp));
        goto keep_prefix;
      }
      GSU_ALL_RANGE(0x10, 0x1F) :  // TO, or MOVE after WITH
        if (sfr & kGsuFlagB) {
          put(n, rs());
          break;
        }
        dreg = n;
        goto keep_prefix;
      GSU_ALL_RANGE(0x20, 0x2F) :  // WITH
        sreg = dreg = n;
        sfr |= kGsuFlagB;
        goto keep_prefix;
      case 0x030 ... 0x03B:
      case 0x230 ... 0x23B: {  // STW
        const uint16_t a = rs();
        s.ramaddr = r[n].value;
        ram_store(s.ramaddr, static_cast<uint8_t>(a));
        ram_store(s.ramaddr ^ 1, static_cast<uint8_t>(a >> 8));
        break;
      }
      case 0x130 ... 0x13B:
      case 0x330 ... 0x33B:  // STB
        s.ramaddr = r[n].value;
        ram_store(s.ramaddr, static_cast<uint8_t>(rs()));
        break;
      GSU_ALL(0x3C) : {  // LOOP
        const uint16_t v = static_cast<uint16_t>(r[12].value - 1);
        put(12, v);
        set_sz(v);
        if (v != 0) put(15, r[13].value);
        break;
      }
      GSU_ALL(0x3D) :  // ALT1
        sfr = (sfr & ~uint32_t{kGsuFlagB}) | kGsuFlagAlt1;
        goto keep_prefix;
      GSU_ALL(0x3E) :  // ALT2
        sfr = (sfr & ~uint32_t{kGsuFlagB}) | kGsuFlagAlt2;
        goto keep_prefix;
      GSU_ALL(0x3F) :  // ALT3
        sfr = (sfr & ~uint32_t{kGsuFlagB}) | kGsuFlagAlt1 | kGsuFlagAlt2;
        goto keep_prefix;
      case 0x040 ... 0x04B:
      case 0x240 ... 0x24B:  // LDW
        s.ramaddr = r[n].value;
        put(d, load_word(s.ramaddr));
        break;
      case 0x140 ... 0x14B:
      case 0x340 ... 0x34B:  // LDB
        s.ramaddr = r[n].value;
        put(d, ram_load(s.ramaddr));
        break;
      case 0x04C:
      case 0x24C:  // PLOT
        before_call();
        budget -= plot(fx);
        after_call();
        put(1, static_cast<uint16_t>(r[1].value + 1));
        break;
      case 0x14C:
      case 0x34C: {  // RPIX
        uint32_t cost = 0;
        before_call();
        const uint8_t c = rpix(fx, &cost);
        after_call();
        budget -= cost;
        put(d, c);
        set_flag(kGsuFlagZ, c == 0);
        set_flag(kGsuFlagS, false);
        break;
      }
      GSU_ALL(0x4D) : {  // SWAP
        const uint16_t a = rs();
        const uint16_t v = static_cast<uint16_t>(a >> 8 | a << 8);
        put(d, v);
        set_sz(v);
        break;
      }
      case 0x04E:
      case 0x24E:  // COLOR
        set_colour(s, static_cast<uint8_t>(rs()));
        break;
      case 0x14E:
      case 0x34E:  // CMODE
        s.por = rs() & 0x1F;
        break;
      GSU_ALL(0x4F) : {  // NOT
        const uint16_t v = static_cast<uint16_t>(~rs());
        put(d, v);
        set_sz(v);
        break;
      }
      case 0x050 ... 0x05F:  // ADD Rn
      case 0x150 ... 0x15F:  // ADC Rn
      case 0x250 ... 0x25F:  // ADD #n
      case 0x350 ... 0x35F: {  // ADC #n
        const uint32_t alt = sfr & (kGsuFlagAlt1 | kGsuFlagAlt2);
        const uint32_t a = rs();
        const uint32_t operand = (alt & kGsuFlagAlt2) ? n : r[n].value;
        const uint32_t carry = ((alt & kGsuFlagAlt1) && (sfr & kGsuFlagCY)) ? 1 : 0;
        const uint32_t sum = a + operand + carry;
        const uint16_t v = static_cast<uint16_t>(sum);
        put(d, v);
        set_flag(kGsuFlagCY, sum & 0x10000);
        set_flag(kGsuFlagOV, (~(a ^ operand) & (operand ^ sum) & 0x8000) != 0);
        set_sz(v);
        break;
      }
      case 0x060 ... 0x06F:  // SUB Rn
      case 0x160 ... 0x16F:  // SBC Rn
      case 0x260 ... 0x26F:  // SUB #n
      case 0x360 ... 0x36F: {  // CMP Rn
        const uint32_t alt = sfr & (kGsuFlagAlt1 | kGsuFlagAlt2);
        const int32_t a = rs();
        const int32_t operand = alt == kGsuFlagAlt2 ? static_cast<int32_t>(n) : r[n].value;
        const int32_t borrow = (alt == kGsuFlagAlt1 && !(sfr & kGsuFlagCY)) ? 1 : 0;
        const int32_t diff = a - operand - borrow;
        const uint16_t v = static_cast<uint16_t>(diff);
        if (alt != (kGsuFlagAlt1 | kGsuFlagAlt2)) put(d, v);
        set_flag(kGsuFlagCY, diff >= 0);
        set_flag(kGsuFlagOV, ((a ^ operand) & (a ^ diff) & 0x8000) != 0);
        set_sz(v);
        break;
      }
      GSU_ALL(0x70) : {  // MERGE
        const uint16_t v = static_cast<uint16_t>((r[7].value & 0xFF00) | (r[8].value >> 8));
        put(d, v);
        set_flag(kGsuFlagS, v & 0x8080);
        set_flag(kGsuFlagOV, v & 0xC0C0);
        set_flag(kGsuFlagCY, v & 0xE0E0);
        set_flag(kGsuFlagZ, v & 0xF0F0);
        break;
      }
      case 0x071 ... 0x07F:  // AND Rn
      case 0x271 ... 0x27F: {  // AND #n
        const uint16_t operand = (sfr & kGsuFlagAlt2) ? static_cast<uint16_t>(n) : r[n].value;
        const uint16_t v = rs() & operand;
        put(d, v);
        set_sz(v);
        break;
      }
      case 0x171 ... 0x17F:  // BIC Rn
      case 0x371 ... 0x37F: {  // BIC #n
        const uint16_t operand = (sfr & kGsuFlagAlt2) ? static_cast<uint16_t>(n) : r[n].value;
        const uint16_t v = rs() & ~operand;
        put(d, v);
        set_sz(v);
        break;
      }
      case 0x080 ... 0x08F:  // MULT Rn
      case 0x280 ... 0x28F: {  // MULT #n
        const uint16_t operand = (sfr & kGsuFlagAlt2) ? static_cast<uint16_t>(n) : r[n].value;
        const uint16_t v = static_cast<uint16_t>(static_cast<int8_t>(rs()) * static_cast<int8_t>(operand));
        put(d, v);
        set_sz(v);
        if (!(s.cfgr & 0x20)) spend(s.clsr ? 1 : 2);
        break;
      }
      case 0x180 ... 0x18F:  // UMULT Rn
      case 0x380 ... 0x38F: {  // UMULT #n
        const uint16_t operand = (sfr & kGsuFlagAlt2) ? static_cast<uint16_t>(n) : r[n].value;
        const uint16_t v = static_cast<uint16_t>((rs() & 0xFF) * (operand & 0xFF));
        put(d, v);
        set_sz(v);
        if (!(s.cfgr & 0x20)) spend(s.clsr ? 1 : 2);
        break;
      }
      GSU_ALL(0x90) : {  // SBK
        const uint16_t a = rs();
        ram_store(s.ramaddr, static_cast<uint8_t>(a));
        ram_store(s.ramaddr ^ 1, static_cast<uint8_t>(a >> 8));
        break;
      }
      GSU_ALL_RANGE(0x91, 0x94) :  // LINK
        put(11, static_cast<uint16_t>(r[15].value + n));
        break;
      GSU_ALL(0x95) : {  // SEX
        const uint16_t v = static_cast<uint16_t>(static_cast<int8_t>(rs()));
        put(d, v);
        set_sz(v);
        break;
      }
      case 0x096:
      case 0x296:  // ASR
      case 0x196:
      case 0x396: {  // DIV2
        const uint16_t a = rs();
        uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(a) >> 1);
        if ((sfr & kGsuFlagAlt1) && a == 0xFFFF) v = 0;
        put(d, v);
        set_flag(kGsuFlagCY, a & 1);
        set_sz(v);
        break;
      }
      GSU_ALL(0x97) : {  // ROR
        const uint16_t a = rs();
        const uint16_t v = static_cast<uint16_t>((a >> 1) | ((sfr & kGsuFlagCY) ? 0x8000 : 0));
        put(d, v);
        set_flag(kGsuFlagCY, a & 1);
        set_sz(v);
        break;
      }
      case 0x098 ... 0x09D:
      case 0x298 ... 0x29D:  // JMP
        put(15, r[n].value);
        break;
      case 0x198 ... 0x19D:
      case 0x398 ... 0x39D: {  // LJMP
        const uint16_t a = rs();
        s.pbr = r[n].value & 0x7F;
        trace_pbr = static_cast<uint64_t>(s.pbr) << 32;
        put(15, a);
        invalidate_cache(fx);
        s.cbr = a & 0xFFF0;
        break;
      }
      GSU_ALL(0x9E) : {  // LOB
        const uint16_t v = rs() & 0xFF;
        put(d, v);
        set_flag(kGsuFlagS, v & 0x80);
        set_flag(kGsuFlagZ, v == 0);
        break;
      }
      case 0x09F:
      case 0x29F:  // FMULT
      case 0x19F:
      case 0x39F: {  // LMULT
        const int32_t p = static_cast<int32_t>(static_cast<int16_t>(rs())) * static_cast<int16_t>(r[6].value);
        const uint32_t up = static_cast<uint32_t>(p);
        put(d, static_cast<uint16_t>(up >> 16));
        if (sfr & kGsuFlagAlt1) put(4, static_cast<uint16_t>(up));
        set_flag(kGsuFlagCY, up & 0x8000);
        set_flag(kGsuFlagS, p < 0);
        set_flag(kGsuFlagZ, (up >> 16) == 0);
        uint32_t extra = (s.cfgr & 0x20) ? 3 : 7;
        if (!s.clsr) extra *= 2;
        spend(extra);
        break;
      }
      case 0x0A0 ... 0x0AF:  // IBT
        put(n, static_cast<uint16_t>(static_cast<int8_t>(imm8())));
        break;
      case 0x1A0 ... 0x1AF:
      case 0x3A0 ... 0x3AF:  // LMS
        s.ramaddr = static_cast<uint16_t>(imm8() << 1);
        put(n, load_word(s.ramaddr));
        break;
      case 0x2A0 ... 0x2AF:  // SMS
        s.ramaddr = static_cast<uint16_t>(imm8() << 1);
        store_word(s.ramaddr, r[n].value);
        break;
      GSU_ALL_RANGE(0xB0, 0xBF) :  // FROM, or MOVES after WITH
        if (sfr & kGsuFlagB) {
          const uint16_t v = r[n].value;
          put(d, v);
          set_flag(kGsuFlagOV, v & 0x80);
          set_sz(v);
          break;
        }
        sreg = n;
        goto keep_prefix;
      GSU_ALL(0xC0) : {  // HIB
        const uint16_t a = rs();
        const uint16_t v = a >> 8;
        put(d, v);
        set_flag(kGsuFlagS, a & 0x8000);
        set_flag(kGsuFlagZ, v == 0);
        break;
      }
      case 0x0C1 ... 0x0CF:  // OR Rn
      case 0x2C1 ... 0x2CF: {  // OR #n
        const uint16_t operand = (sfr & kGsuFlagAlt2) ? static_cast<uint16_t>(n) : r[n].value;
        const uint16_t v = rs() | operand;
        put(d, v);
        set_sz(v);
        break;
      }
      case 0x1C1 ... 0x1CF:  // XOR Rn
      case 0x3C1 ... 0x3CF: {  // XOR #n
        const uint16_t operand = (sfr & kGsuFlagAlt2) ? static_cast<uint16_t>(n) : r[n].value;
        const uint16_t v = rs() ^ operand;
        put(d, v);
        set_sz(v);
        break;
      }
      GSU_ALL_RANGE(0xD0, 0xDE) : {  // INC
        const uint16_t v = static_cast<uint16_t>(r[n].value + 1);
        put(n, v);
        set_sz(v);
        break;
      }
      case 0x0DF:
      case 0x1DF:  // GETC
        rom_done();
        set_colour(s, s.rom_byte);
        break;
      case 0x2DF:  // RAMB
        ram_done();
        s.rambr = rs() & 1;
        break;
      case 0x3DF:  // ROMB
        rom_done();
        s.rombr = rs() & 0x7F;
        break;
      GSU_ALL_RANGE(0xE0, 0xEE) : {  // DEC
        const uint16_t v = static_cast<uint16_t>(r[n].value - 1);
        put(n, v);
        set_sz(v);
        break;
      }
      case 0x0EF:  // GETB
        rom_done();
        put(d, s.rom_byte);
        break;
      case 0x1EF:  // GETBH
        rom_done();
        put(d, static_cast<uint16_t>(s.rom_byte << 8 | (rs() & 0xFF)));
        break;
      case 0x2EF:  // GETBL
        rom_done();
        put(d, static_cast<uint16_t>((rs() & 0xFF00) | s.rom_byte));
        break;
      case 0x3EF:  // GETBS
        rom_done();
        put(d, static_cast<uint16_t>(static_cast<int8_t>(s.rom_byte)));
        break;
      case 0x0F0 ... 0x0FF: {  // IWT
        const uint8_t lo = imm8();
        const uint8_t hi = imm8();
        put(n, static_cast<uint16_t>(lo | hi << 8));
        break;
      }
      case 0x1F0 ... 0x1FF:
      case 0x3F0 ... 0x3FF: {  // LM
        const uint8_t lo = imm8();
        const uint8_t hi = imm8();
        s.ramaddr = static_cast<uint16_t>(lo | hi << 8);
        put(n, load_word(s.ramaddr));
        break;
      }
      case 0x2F0 ... 0x2FF: {  // SM
        const uint8_t lo = imm8();
        const uint8_t hi = imm8();
        s.ramaddr = static_cast<uint16_t>(lo | hi << 8);
        store_word(s.ramaddr, r[n].value);
        break;
      }
      default:
        __builtin_unreachable();
    }
    // Not a prefix: the ALT and B bits and Sreg/Dreg go back to their
    // defaults.
    sfr &= ~uint32_t{kGsuFlagAlt1 | kGsuFlagAlt2 | kGsuFlagB};
    sreg = dreg = 0;
  keep_prefix:
    touched |= w;
    if (__builtin_expect((w & 0xC000) != 0, 0)) {
      if (w & (1u << 14)) {
        sfr |= kGsuFlagR;
        s.rom_countdown = mem_clocks();
        busy = 1;
      }
      if (!(w & (1u << 15))) r[15].value++;
    } else {
      r[15].value++;
    }
  } while (budget >= 6 && (sfr & kGsuFlagG) && (!kGeneral || ran < room));
  spill();
  *ran_out = ran;
  return budget;
}

#undef GSU_ALL
#undef GSU_ALL_RANGE

// Runs an instance (a replay copy) until STOP or the step limit, one
// instruction per call (a zero budget: a STOP reports the sync time).
bool run_to_stop(SuperFx* fx, uint32_t limit) {
  for (uint32_t i = 0; i < limit; i++) {
    if (!(fx->s.sfr & kGsuFlagG)) return true;
    uint32_t ran;
    run_instructions<0, true>(fx, 0, 1, &ran);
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
  rebuild_line_ready(fx);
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
    if (steps >= kMaxStepsPerSync) {
      static bool told;
      if (!told) {
        told = true;
        std::printf("[superfx] sync gave up after %u steps; the GSU does not stop\n", kMaxStepsPerSync);
      }
      break;
    }
    // Running: instructions back to back until the budget, a STOP or the
    // step limit.
    const uint32_t room = kMaxStepsPerSync - steps;
    uint32_t ran;
    if (fx->hook_count || budget > static_cast<int64_t>(room)) budget = run_instructions<0, true>(fx, budget, room, &ran);
    else if (s.clsr) budget = run_instructions<1, false>(fx, budget, room, &ran);
    else budget = run_instructions<2, false>(fx, budget, room, &ran);
    steps += ran;
    if (!(s.sfr & kGsuFlagG)) {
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
    if ((idx & 15) == 15) {
      s.cache_valid[idx >> 4] = 1;
      fx->line_ready[window_line(s, ((idx >> 4) - (s.cbr >> 4)) & 31)] = 1;
    }
    return;
  }
  switch (a) {
    case 0x30: {
      const bool was_running = s.sfr & kGsuFlagG;
      s.sfr = static_cast<uint16_t>((s.sfr & 0xFF00) | value);
      if (was_running && !(s.sfr & kGsuFlagG)) {
        invalidate_cache(fx);
        s.cbr = 0;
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
  rebuild_line_ready(fx);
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
