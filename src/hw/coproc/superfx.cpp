#include "hw/coproc/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "util/state_stream.h"

#include "hw/coproc/superfx_internal.h"

using superfx_internal::bind;
using superfx_internal::clone_for_replay;
using superfx_internal::kMaxReplaySteps;
using superfx_internal::plot_transparent;
using superfx_internal::presentation_replay_run;
using superfx_internal::read_pixel;
using superfx_internal::refresh_plot_opaque_bits;
using superfx_internal::replay_free;
using superfx_internal::run_to_stop;
using superfx_internal::ws_free;
using superfx_internal::ws_plot;
using superfx_internal::ws_prepare;
using superfx_internal::ws_replay;
using superfx_internal::ws_rpix;

namespace {

constexpr uint32_t kMaxStepsPerSync = 2000000;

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

}  // namespace

void superfx_internal::bind(SuperFx* fx, uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  if (!rom) rom_size = 0;
  if (!ram) ram_size = 0;
  fx->loop_round_key = 0;  // the code it measured may be elsewhere
  fx->rom = rom_size ? rom : nullptr;
  fx->rom_size = rom_size;
  fx->rom_mask = rom_size ? rom_size - 1 : 0;
  fx->rom_pow2 = rom_size && (rom_size & (rom_size - 1)) == 0;
  fx->ram = ram_size ? ram : nullptr;
  fx->ram_size = ram_size;
  fx->ram_mask = ram_size ? ram_size - 1 : 0;
  fx->ram_pow2 = ram_size && (ram_size & (ram_size - 1)) == 0;
}

namespace {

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

// A program line becomes a hit (its cached bytes in the fetch map) or a miss.
void set_line_ready(SuperFx* fx, uint32_t line, bool ready) {
  fx->loop_round_key = 0;
  fx->line_ready[line] = ready ? 1 : 0;
  int16_t* map = &fx->fetch_map[line << 4];
  const uint8_t* bytes = &fx->s.cache[(line & 31) << 4];
  for (uint32_t i = 0; i < 16; i++) map[i] = ready ? bytes[i] : -1;
}

// Empties the cache. Called before CBR moves, so that the old window's lines
// in line_ready are cleared.
void invalidate_cache(SuperFx* fx) {
  std::memset(fx->s.cache_valid, 0, sizeof fx->s.cache_valid);
  for (uint32_t i = 0; i < 32; i++) set_line_ready(fx, window_line(fx->s, i), false);
}

// Builds line_ready and the fetch map from CBR and the line flags (after a
// reset or a load).
void rebuild_line_ready(SuperFx* fx) {
  std::memset(fx->line_ready, 0, sizeof fx->line_ready);
  std::memset(fx->fetch_map, 0xFF, sizeof fx->fetch_map);
  fx->loop_round_key = 0;
  for (uint32_t i = 0; i < 32; i++) {
    const uint32_t line = window_line(fx->s, i);
    if (fx->s.cache_valid[line & 31]) set_line_ready(fx, line, true);
  }
}

// Before PBR changes: the instructions counted since the last change get the
// bank they ran in written to the ring (at most its 256 entries).
__attribute__((noinline)) void trace_pbr_settle(SuperFx* fx, uint64_t counter) {
  uint64_t from = fx->trace_pbr_from;
  if (counter > 256 && from < counter - 256) from = counter - 256;
  for (uint64_t c = from; c < counter; c++) fx->trace.pbr[c & 255] = fx->s.pbr;
  fx->trace_pbr_from = counter;
}

// Moves the ring's last 256 entries (up to `at`, the next one's index) to its
// front; returns the next entry's index there.
__attribute__((noinline)) size_t trace_make_room(SuperFx* fx, size_t at) {
  SuperFxTraceRing& t = fx->trace;
  if (at <= 256) return at;
  const size_t from = at - 256;
  std::memmove(t.r15, t.r15 + from, 256 * sizeof t.r15[0]);
  std::memmove(t.sfr, t.sfr + from, 256 * sizeof t.sfr[0]);
  std::memmove(t.result, t.result + from, 256 * sizeof t.result[0]);
  std::memmove(t.opcode, t.opcode + from, 256 * sizeof t.opcode[0]);
  t.origin += from;
  return 256;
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
      set_line_ready(fx, pc >> 4, true);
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

// The address of the row of 8 pixels holding (x, y), from the registers.
uint32_t pixel_address(const SuperFxState& s, uint8_t x, uint8_t y) {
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

// What decides the row addresses: SCBR, SCMR's depth and height bits and
// POR's object mode.
inline uint32_t row_layout_of(const SuperFxState& s) {
  return s.scbr | (s.scmr & 0x27u) << 8 | (s.por & 0x10u) << 16;
}

// The column and line parts of the row addresses for the layout now (the
// address is a column term plus a line term, each taken from its
// coordinate alone).
__attribute__((noinline)) void make_row_tables(SuperFx* fx) {
  const SuperFxState& s = fx->s;
  const uint32_t origin = pixel_address(s, 0, 0);
  for (uint32_t c = 0; c < 32; c++) fx->row_column[c] = pixel_address(s, static_cast<uint8_t>(c << 3), 0) - origin;
  for (uint32_t y = 0; y < 256; y++) fx->row_line[y] = pixel_address(s, 0, static_cast<uint8_t>(y));
  fx->row_layout = row_layout_of(s);
}

inline uint32_t pixel_row_address(SuperFx* fx, uint8_t x, uint8_t y) {
  if (__builtin_expect(row_layout_of(fx->s) != fx->row_layout, 0)) make_row_tables(fx);
  return fx->row_column[x >> 3] + fx->row_line[y];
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

// A whole row's planes stored into game RAM (a power-of-two size), unrolled
// for the depth.
template <int kPlanes>
__attribute__((always_inline)) inline void store_row(uint8_t* ram, uint32_t mask, uint32_t row, uint64_t packed) {
#pragma GCC unroll 8
  for (int p = 0; p < kPlanes; p++) ram[plane_address(row, p) & mask] = plane_bits(packed, p);
}

// A whole row into game RAM of a power-of-two size with no buffered access
// counting down: plain stores, the clocks added at once. Returns false (and
// writes nothing) when the row needs the general write-out. (The row address
// starts at $70:0000 and cannot wrap, so only its top needs a check.)
__attribute__((always_inline)) inline bool flush_row_direct(SuperFx* fx, SuperFxPixelCache& c, uint32_t& cost) {
  const SuperFxState& s = fx->s;
  if (c.mask != 0xFF || !fx->ram_pow2 || (s.rom_countdown | s.ram_countdown) != 0) return false;
  const uint8_t x = static_cast<uint8_t>((c.offset & 31) << 3);
  const uint8_t y = static_cast<uint8_t>(c.offset >> 5);
  const uint32_t row = pixel_row_address(fx, x, y);
  const int planes = planes_of(s.scmr);
  if ((plane_address(row, planes - 1) >> 16) > 0x71) return false;
  uint64_t packed;
  std::memcpy(&packed, c.pixels, 8);
  if (planes == 4) store_row<4>(fx->ram, fx->ram_mask, row, packed);
  else if (planes == 2) store_row<2>(fx->ram, fx->ram_mask, row, packed);
  else store_row<8>(fx->ram, fx->ram_mask, row, packed);
  c.mask = 0;
  cost = static_cast<uint32_t>(planes) * mem_cost(fx);
  return true;
}

__attribute__((noinline)) uint32_t flush_pixel_row(SuperFx* fx, SuperFxPixelCache& c) {
  uint32_t direct_cost;
  if (flush_row_direct(fx, c, direct_cost)) return direct_cost;
  Step st{0, 0};
  const SuperFxState& s = fx->s;
  const uint8_t x = static_cast<uint8_t>((c.offset & 31) << 3);
  const uint8_t y = static_cast<uint8_t>(c.offset >> 5);
  const uint32_t row = pixel_row_address(fx, x, y);
  const int planes = planes_of(s.scmr);
  const uint32_t mc = mem_cost(fx);
  uint64_t packed;
  std::memcpy(&packed, c.pixels, 8);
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

// Writes out a pixel cache's row (nothing when it holds no pixel); returns
// the clocks taken.
inline uint32_t flush_pixel_cache(SuperFx* fx, SuperFxPixelCache& c) { return c.mask ? flush_pixel_row(fx, c) : 0; }


inline uint8_t plot_colour(const SuperFxState& s, int x, int y) {
  if ((s.por & 2) && (s.scmr & 3) != 3) return ((x ^ y) & 1) ? (s.colr >> 4) : (s.colr & 0x0F);
  return s.colr;
}


// The rarer steps of a plot, out of line: the replay copy's drawing, and the
// pixel caches moving on (each returns the clocks its flush took).
__attribute__((noinline)) void plot_replay(SuperFx* fx) { ws_plot(fx, fx->s.r[1].value, fx->s.r[2].value); }

__attribute__((noinline)) uint32_t plot_new_row(SuperFx* fx, uint16_t offset) {
  SuperFxState& s = fx->s;
  // (Mostly the row before last, filled: written out here without a call.)
  uint32_t cost = 0;
  if (s.pcache[1].mask && !flush_row_direct(fx, s.pcache[1], cost)) cost = flush_pixel_row(fx, s.pcache[1]);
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

}  // namespace

void superfx_internal::refresh_plot_opaque_bits(SuperFx* fx) {
  const SuperFxState& s = fx->s;
  const bool dither = (s.por & 2) && (s.scmr & 3) != 3;
  if ((fx->in_replay && fx->replay_ws) || dither || (s.por & 1)) fx->plot_opaque_bits = 0;
  else fx->plot_opaque_bits = ((s.scmr & 3) != 3 || (s.por & 8)) ? 0x0F : 0xFF;
}

namespace {

// Takes the clocks its flushes take from *budget (the run loop's).
__attribute__((always_inline)) inline void plot(SuperFx* fx, int64_t& budget) {
  SuperFxState& s = fx->s;
  const uint8_t colr = s.colr;
  if (__builtin_expect((colr & fx->plot_opaque_bits) != 0, 1)) {
    // COLR into the primary cache; the caches move on when (x, y) leaves
    // its 8-pixel group or the group fills.
    const uint32_t x = s.r[1].value & 0xFFu;
    const uint16_t offset = static_cast<uint16_t>(((s.r[2].value << 5) & 0x1FE0u) | (x >> 3));
    SuperFxPixelCache& primary = s.pcache[0];
    if (__builtin_expect(primary.offset != offset, 0)) budget -= plot_new_row(fx, offset);
    const uint32_t column = x & 7;  // slot 7 - column
    primary.pixels[7 - column] = colr;
    primary.mask |= static_cast<uint8_t>(0x80u >> column);
    if (__builtin_expect(primary.mask == 0xFF, 0)) budget -= plot_row_full(fx);
    return;
  }
  if (__builtin_expect(fx->in_replay != 0, 0) && fx->replay_ws) {
    plot_replay(fx);
    return;
  }
  const uint8_t x = static_cast<uint8_t>(s.r[1].value);
  const uint8_t y = static_cast<uint8_t>(s.r[2].value);
  if (plot_transparent(s)) return;
  const uint8_t c = plot_colour(s, x, y);
  SuperFxPixelCache& primary = s.pcache[0];
  const uint16_t offset = static_cast<uint16_t>((y << 5) | (x >> 3));
  if (primary.offset != offset) budget -= plot_new_row(fx, offset);
  const int slot = 7 - (x & 7);
  primary.pixels[slot] = c;
  primary.mask |= static_cast<uint8_t>(1u << slot);
  if (primary.mask == 0xFF) budget -= plot_row_full(fx);
}

}  // namespace

uint8_t superfx_internal::read_pixel(SuperFx* fx, uint8_t x, uint8_t y, uint32_t* cost) {
  const SuperFxState& s = fx->s;
  Step st{0, 0};
  const uint32_t row = pixel_row_address(fx, x, y);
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

namespace {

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

void run_pc_hooks(SuperFx* fx);

constexpr uint32_t kBusy = 1u << 16;  // in the run loop's SFR: a buffer access counts down
// In the run loop's SFR (and the ring's): S and Z are not set yet but are
// those of the last result (bit 15 and zero), kept on its own.
constexpr uint32_t kLazy = 1u << 17;

inline uint32_t busy_bit(const SuperFxState& s) { return (s.rom_countdown | s.ram_countdown) ? kBusy : 0u; }

template <uint32_t kHit>
inline uint32_t mem_clocks(const SuperFx* fx) {
  return kHit == 1 ? 5 : kHit == 2 ? 6 : mem_cost(fx);
}

__attribute__((always_inline)) inline void put_reg(SuperFx* fx, size_t reg, uint16_t v) {
  fx->s.r[reg].value = v;
  fx->s.r[reg].modified = 1;
}

// Flag updates; an instruction reads the flags as they were before it, so
// each handler sets them after it has used them.
__attribute__((always_inline)) inline uint32_t with_sz(uint32_t sfr, uint16_t v) {
  return (sfr & ~uint32_t{kGsuFlagS | kGsuFlagZ}) | ((v >> 12) & kGsuFlagS) | (v == 0 ? uint32_t{kGsuFlagZ} : 0u);
}
__attribute__((always_inline)) inline uint32_t with_flag(uint32_t sfr, uint32_t flag, bool on) {
  return (sfr & ~flag) | (static_cast<uint32_t>(on) * flag);
}
// S and Z worked out where kLazy says they wait for it.
__attribute__((always_inline)) inline uint32_t settled_flags(uint32_t sfr, uint32_t result) {
  return (sfr & kLazy) ? with_sz(sfr & ~kLazy, static_cast<uint16_t>(result)) : sfr;
}

// Instructions back to back until the budget, a STOP or `room` of them;
// returns the budget left. kHit is the clocks a cache hit takes, fixed for a
// run (CLSR picks it; the CPU cannot change it while the GSU runs); 0 reads
// CLSR each time (for runs where PC hooks may write it). The general form
// runs PC hooks and counts against `room`; the fast form is for runs without
// hooks whose budget is no more than `room`: every instruction costs at least
// one clock, so the budget runs out first.
//
// SFR, Sreg/Dreg, R15, the pipeline byte and the instruction count stay in
// locals for the run and go back to the record at its exits and around the
// calls that read or change them. R15's copy in the record is also kept
// current wherever an instruction may read it as a register: the general
// handlers (a prefix or a branch before them stores it) and the plain
// opcodes with R15 as their operand (op_with_r15_c); the plain handlers
// otherwise move it in the local only. The other registers stay in the record: the
// plotter and the buffers read them. Bit 16 of the local SFR (kBusy) is set
// while a ROM or RAM buffer access may be counting down.
//
// Dispatch jumps through one table indexed by the prefix bits and the opcode
// together, so each ALT form is its own handler and no handler tests the
// prefix; every handler ends with its own copy of the step to the next
// instruction.
template <uint32_t kHit, bool kGeneral>
int64_t run_instructions(SuperFx* fx, int64_t budget_in, uint32_t room, uint32_t* ran_out) {
  SuperFxState& s = fx->s;
  SuperFxReg (&r)[16] = s.r;
  uint32_t sfr = s.sfr | busy_bit(s);
  // In the fast form the budget is kept less kBias while kBusy is set, so
  // that the one test for room for the next instruction also sends it the
  // slow way while a buffer counts down; its cache-hit fetch then takes only
  // its clocks.
  constexpr int64_t kBias = kGeneral ? 0 : int64_t{1} << 40;
  // The fast form also keeps it less the 6 clocks the next instruction
  // needs, so that one sign test (together with the fetch map's miss, see
  // GSU_NEXT) decides whether the next instruction takes the plain step.
  constexpr int64_t kFloor = kGeneral ? 0 : 6;
  // The ring's next entry, written without a check for its end (see
  // SuperFxTraceRing): the general form makes room before each instruction,
  // the fast form before it starts, holding back the budget that does not
  // fit (`held`) until the budget in hand runs out.
  size_t at = static_cast<size_t>(fx->instructions - fx->trace.origin);
  const uint64_t counter_start = fx->instructions;
  int64_t held = 0;
  if (kGeneral) {
    if (at >= kSuperFxTraceCapacity) at = trace_make_room(fx, at);
  } else if (budget_in > static_cast<int64_t>(kSuperFxTraceCapacity - at)) {
    at = trace_make_room(fx, at);
    const int64_t fits = static_cast<int64_t>(kSuperFxTraceCapacity - at);
    if (budget_in > fits) {
      held = budget_in - fits;
      budget_in = fits;
    }
  }
  int64_t budget = budget_in - kFloor - ((sfr & kBusy) ? kBias : 0);
  size_t sreg = s.sreg, dreg = s.dreg;
  // The last result, while kLazy in `sfr` says S and Z are its.
  uint32_t result = 0;
  size_t pipe = s.pipeline;
  // R15 (a full-width copy indexes the fetch map as it is; $10000 for a
  // moment after a step from $FFFF, see GSU_STEP_PC_STORED).
  size_t pc = r[15].value;
  uint32_t ran = 0;  // the general form's count (hook redirects included)
  size_t op = 0;
  // The last fetch that missed the cache: the count it happened at and its
  // cost (STOP reports the budget from before its own fetch).
  uint64_t slow_fetch_at = ~uint64_t{0};
  uint32_t slow_fetch_cost = 0;

// The steps below are macros rather than lambdas: a closure holding
// references would keep these locals in memory.
#define GSU_COUNTER() (fx->trace.origin + at)
#define GSU_SPILL()                          \
  do {                                       \
    sfr = settled_flags(sfr, result);        \
    s.sfr = static_cast<uint16_t>(sfr);      \
    s.sreg = static_cast<uint8_t>(sreg);     \
    s.dreg = static_cast<uint8_t>(dreg);     \
    s.pipeline = static_cast<uint8_t>(pipe); \
    r[15].value = static_cast<uint16_t>(pc); \
    fx->instructions = GSU_COUNTER();        \
  } while (0)
#define GSU_RELOAD()            \
  do {                          \
    GSU_AFTER_CALL();           \
    sreg = s.sreg & 15u;        \
    dreg = s.dreg & 15u;        \
    pipe = s.pipeline;          \
    pc = r[15].value;           \
    at = static_cast<size_t>(fx->instructions - fx->trace.origin); \
    table = kHandlers + (sfr & (kGsuFlagAlt1 | kGsuFlagAlt2)); \
    refresh_plot_opaque_bits(fx); \
  } while (0)
// Around a helper that may count the buffers down (a finished ROM load
// clears R in SFR) or start one.
#define GSU_BEFORE_CALL() (sfr = settled_flags(sfr, result), s.sfr = static_cast<uint16_t>(sfr))
// S and Z from a result, worked out when read (GSU_FLAGS) or written out.
#define GSU_SZ(v)  \
  do {             \
    result = (v);  \
    sfr |= kLazy;  \
  } while (0)
#define GSU_FLAGS() (sfr = settled_flags(sfr, result))
#define GSU_AFTER_CALL()                                                                              \
  do {                                                                                                \
    const uint32_t after_ = s.sfr | busy_bit(s);                                                      \
    budget += kBias * (static_cast<int64_t>((sfr & kBusy) != 0) - static_cast<int64_t>((after_ & kBusy) != 0)); \
    sfr = after_;                                                                                     \
  } while (0)
// A buffer access starts counting down.
#define GSU_MARK_BUSY()       \
  do {                        \
    if (!(sfr & kBusy)) {     \
      budget -= kBias;        \
      sfr |= kBusy;           \
    }                         \
  } while (0)
// A helper that spends clocks (a plot, a pixel read, a flush): it touches
// SFR only by counting a buffer down, so with none counting the local SFR
// needs no trip through the record.
#define GSU_TIMED_CALL(stmt)                    \
  do {                                          \
    if (__builtin_expect(sfr & kBusy, 0)) {     \
      GSU_BEFORE_CALL();                        \
      stmt;                                     \
      GSU_AFTER_CALL();                         \
    } else {                                    \
      stmt;                                     \
    }                                           \
  } while (0)
// Time passes: the pending buffer operations count down.
#define GSU_SPEND(clocks)                          \
  do {                                             \
    const uint32_t spent_ = (clocks);              \
    budget -= spent_;                              \
    if (__builtin_expect((sfr & kBusy) != 0, 0)) { \
      GSU_BEFORE_CALL();                           \
      tick_buffers(fx, spent_);                    \
      GSU_AFTER_CALL();                            \
    }                                              \
  } while (0)
#define GSU_ROM_DONE()                               \
  do {                                               \
    if (s.rom_countdown) GSU_SPEND(s.rom_countdown); \
  } while (0)
#define GSU_RAM_DONE()                               \
  do {                                               \
    if (s.ram_countdown) GSU_SPEND(s.ram_countdown); \
  } while (0)
// (R15's local wraps here: past $FFFF it finds the fetch map's last entry,
// -1, and looks again at $0000, which a cache window may hold.)
#define GSU_FETCH_AS(hit_spend)                                     \
  ({                                                    \
    uint32_t byte_;                                     \
    int32_t hit_ = fx->fetch_map[pc];                   \
    if (__builtin_expect(hit_ < 0, 0)) {                \
      pc &= 0xFFFF;                                     \
      hit_ = fx->fetch_map[pc];                         \
    }                                                   \
    if (__builtin_expect(hit_ >= 0, 1)) {               \
      hit_spend(kHit ? kHit : (s.clsr ? 1 : 2));        \
      byte_ = static_cast<uint32_t>(hit_);              \
    } else {                                            \
      GSU_BEFORE_CALL();                                \
      r[15].value = static_cast<uint16_t>(pc);          \
      const Fetched f_ = fetch_slow(fx);                \
      GSU_AFTER_CALL();                                 \
      budget -= f_.cost;                                \
      slow_fetch_at = GSU_COUNTER();                    \
      slow_fetch_cost = f_.cost;                        \
      byte_ = f_.byte;                                  \
    }                                                   \
    byte_;                                              \
  })
#define GSU_FETCH() GSU_FETCH_AS(GSU_SPEND)
#define GSU_SET_PC(v)                        \
  do {                                       \
    pc = (v) & 0xFFFF;                       \
    r[15].value = static_cast<uint16_t>(pc); \
  } while (0)
// R15 moves on to the next byte. The local is not wrapped: $10000 finds the
// fetch map's last entry, -1, which sends the next fetch the slow way, and
// GSU_FETCH_AS wraps it.
#define GSU_STEP_PC_STORED()                 \
  do {                                       \
    pc++;                                    \
    r[15].value = static_cast<uint16_t>(pc); \
  } while (0)
// Immediate operand: the byte in the pipeline; R15 moves on and the next
// byte is fetched behind it.
#define GSU_IMM8()                                   \
  ({                                                 \
    GSU_STEP_PC();                                   \
    const uint8_t imm_ = static_cast<uint8_t>(pipe); \
    pipe = GSU_FETCH();                              \
    imm_;                                            \
  })
#define GSU_RAM_STORE(addr, v)              \
  do {                                      \
    const uint16_t at_ = (addr);            \
    const uint8_t byte_ = (v);              \
    GSU_RAM_DONE();                         \
    s.ram_countdown = mem_clocks<kHit>(fx); \
    s.ram_addr = at_;                       \
    s.ram_byte = byte_;                     \
    GSU_MARK_BUSY();                        \
  } while (0)
#define GSU_RAM_LOAD(addr)                                   \
  ({                                                         \
    const uint16_t at_ = (addr);                             \
    GSU_RAM_DONE();                                          \
    bus_read(fx, static_cast<uint8_t>(0x70 + s.rambr), at_); \
  })
#define GSU_STORE_WORD(addr, v)                                    \
  do {                                                             \
    const uint16_t word_at_ = (addr), word_ = (v);                 \
    GSU_RAM_STORE(word_at_, static_cast<uint8_t>(word_));          \
    GSU_RAM_STORE(word_at_ ^ 1, static_cast<uint8_t>(word_ >> 8)); \
  } while (0)
#define GSU_LOAD_WORD(addr)                         \
  ({                                                \
    const uint16_t word_at_ = (addr);               \
    const uint8_t lo_ = GSU_RAM_LOAD(word_at_);     \
    const uint8_t hi_ = GSU_RAM_LOAD(word_at_ ^ 1); \
    static_cast<uint16_t>(lo_ | hi_ << 8);          \
  })
#define GSU_RS() (r[GSU_SREG].value)
// The end of an instruction that wrote register `reg`: true when it was
// R15 (R15 does not move on); R14 starts a ROM load.
#define GSU_WROTE(reg)                          \
  ({                                            \
    const uint32_t wrote_ = (reg);              \
    bool r15_ = false;                          \
    if (__builtin_expect(wrote_ >= 14, 0)) {    \
      if (wrote_ == 14) {                       \
        sfr |= kGsuFlagR;                       \
        GSU_MARK_BUSY();                        \
        s.rom_countdown = mem_clocks<kHit>(fx); \
      } else {                                  \
        pc = r[15].value;                       \
        r15_ = true;                            \
      }                                         \
    }                                           \
    r15_;                                       \
  })

#define GSU_X2(x) x, x
#define GSU_X4(x) GSU_X2(x), GSU_X2(x)
#define GSU_X8(x) GSU_X4(x), GSU_X4(x)
#define GSU_X16(x) GSU_X8(x), GSU_X8(x)
  // Handler per (ALT2 << 9 | ALT1 << 8 | opcode); the opcodes with no ALT
  // form of their own run their plain form.
  static const void* const kHandlers[1024] = {
      // No prefix
      /* 00 */ &&op_stop, &&op_nop, &&op_cache, &&op_lsr, &&op_rol, &&op_bra, &&op_bge, &&op_blt, &&op_bne, &&op_beq,
                &&op_bpl, &&op_bmi, &&op_bcc, &&op_bcs, &&op_bvc, &&op_bvs,
      /* 10 */ GSU_X16(&&op_to),
      /* 20 */ GSU_X16(&&op_with),
      /* 30 */ GSU_X8(&&op_stw), GSU_X4(&&op_stw), &&op_loop, &&op_alt1, &&op_alt2, &&op_alt3,
      /* 40 */ GSU_X8(&&op_ldw), GSU_X4(&&op_ldw), &&op_plot, &&op_swap, &&op_color, &&op_not,
      /* 50 */ GSU_X16(&&op_add),
      /* 60 */ GSU_X16(&&op_sub),
      /* 70 */ &&op_merge, GSU_X8(&&op_and), GSU_X4(&&op_and), GSU_X2(&&op_and), &&op_and,
      /* 80 */ GSU_X16(&&op_mult),
      /* 90 */ &&op_sbk, GSU_X4(&&op_link), &&op_sex, &&op_asr, &&op_ror, GSU_X4(&&op_jmp), GSU_X2(&&op_jmp),
                &&op_lob, &&op_fmult,
      /* A0 */ GSU_X16(&&op_ibt),
      /* B0 */ GSU_X16(&&op_from),
      /* C0 */ &&op_hib, GSU_X8(&&op_or), GSU_X4(&&op_or), GSU_X2(&&op_or), &&op_or,
      /* D0 */ GSU_X8(&&op_inc), GSU_X4(&&op_inc), GSU_X2(&&op_inc), &&op_inc, &&op_getc,
      /* E0 */ GSU_X8(&&op_dec), GSU_X4(&&op_dec), GSU_X2(&&op_dec), &&op_dec, &&op_getb,
      /* F0 */ GSU_X16(&&op_iwt),
      // ALT1
      /* 00 */ &&op_stop, &&op_nop, &&op_cache, &&op_lsr, &&op_rol, &&op_bra, &&op_bge, &&op_blt, &&op_bne, &&op_beq,
                &&op_bpl, &&op_bmi, &&op_bcc, &&op_bcs, &&op_bvc, &&op_bvs,
      /* 10 */ GSU_X16(&&op_to),
      /* 20 */ GSU_X16(&&op_with),
      /* 30 */ GSU_X8(&&op_stb), GSU_X4(&&op_stb), &&op_loop, &&op_alt1, &&op_alt2, &&op_alt3,
      /* 40 */ GSU_X8(&&op_ldb), GSU_X4(&&op_ldb), &&op_rpix, &&op_swap, &&op_cmode, &&op_not,
      /* 50 */ GSU_X16(&&op_adc),
      /* 60 */ GSU_X16(&&op_sbc),
      /* 70 */ &&op_merge, GSU_X8(&&op_bic), GSU_X4(&&op_bic), GSU_X2(&&op_bic), &&op_bic,
      /* 80 */ GSU_X16(&&op_umult),
      /* 90 */ &&op_sbk, GSU_X4(&&op_link), &&op_sex, &&op_div2, &&op_ror, GSU_X4(&&op_ljmp), GSU_X2(&&op_ljmp),
                &&op_lob, &&op_lmult,
      /* A0 */ GSU_X16(&&op_lms),
      /* B0 */ GSU_X16(&&op_from),
      /* C0 */ &&op_hib, GSU_X8(&&op_xor), GSU_X4(&&op_xor), GSU_X2(&&op_xor), &&op_xor,
      /* D0 */ GSU_X8(&&op_inc), GSU_X4(&&op_inc), GSU_X2(&&op_inc), &&op_inc, &&op_getc,
      /* E0 */ GSU_X8(&&op_dec), GSU_X4(&&op_dec), GSU_X2(&&op_dec), &&op_dec, &&op_getbh,
      /* F0 */ GSU_X16(&&op_lm),
      // ALT2
      /* 00 */ &&op_stop, &&op_nop, &&op_cache, &&op_lsr, &&op_rol, &&op_bra, &&op_bge, &&op_blt, &&op_bne, &&op_beq,
                &&op_bpl, &&op_bmi, &&op_bcc, &&op_bcs, &&op_bvc, &&op_bvs,
      /* 10 */ GSU_X16(&&op_to),
      /* 20 */ GSU_X16(&&op_with),
      /* 30 */ GSU_X8(&&op_stw), GSU_X4(&&op_stw), &&op_loop, &&op_alt1, &&op_alt2, &&op_alt3,
      /* 40 */ GSU_X8(&&op_ldw), GSU_X4(&&op_ldw), &&op_plot, &&op_swap, &&op_color, &&op_not,
      /* 50 */ GSU_X16(&&op_addi),
      /* 60 */ GSU_X16(&&op_subi),
      /* 70 */ &&op_merge, GSU_X8(&&op_andi), GSU_X4(&&op_andi), GSU_X2(&&op_andi), &&op_andi,
      /* 80 */ GSU_X16(&&op_multi),
      /* 90 */ &&op_sbk, GSU_X4(&&op_link), &&op_sex, &&op_asr, &&op_ror, GSU_X4(&&op_jmp), GSU_X2(&&op_jmp),
                &&op_lob, &&op_fmult,
      /* A0 */ GSU_X16(&&op_sms),
      /* B0 */ GSU_X16(&&op_from),
      /* C0 */ &&op_hib, GSU_X8(&&op_ori), GSU_X4(&&op_ori), GSU_X2(&&op_ori), &&op_ori,
      /* D0 */ GSU_X8(&&op_inc), GSU_X4(&&op_inc), GSU_X2(&&op_inc), &&op_inc, &&op_ramb,
      /* E0 */ GSU_X8(&&op_dec), GSU_X4(&&op_dec), GSU_X2(&&op_dec), &&op_dec, &&op_getbl,
      /* F0 */ GSU_X16(&&op_sm),
      // ALT3
      /* 00 */ &&op_stop, &&op_nop, &&op_cache, &&op_lsr, &&op_rol, &&op_bra, &&op_bge, &&op_blt, &&op_bne, &&op_beq,
                &&op_bpl, &&op_bmi, &&op_bcc, &&op_bcs, &&op_bvc, &&op_bvs,
      /* 10 */ GSU_X16(&&op_to),
      /* 20 */ GSU_X16(&&op_with),
      /* 30 */ GSU_X8(&&op_stb), GSU_X4(&&op_stb), &&op_loop, &&op_alt1, &&op_alt2, &&op_alt3,
      /* 40 */ GSU_X8(&&op_ldb), GSU_X4(&&op_ldb), &&op_rpix, &&op_swap, &&op_cmode, &&op_not,
      /* 50 */ GSU_X16(&&op_adci),
      /* 60 */ GSU_X16(&&op_cmp),
      /* 70 */ &&op_merge, GSU_X8(&&op_bici), GSU_X4(&&op_bici), GSU_X2(&&op_bici), &&op_bici,
      /* 80 */ GSU_X16(&&op_umulti),
      /* 90 */ &&op_sbk, GSU_X4(&&op_link), &&op_sex, &&op_div2, &&op_ror, GSU_X4(&&op_ljmp), GSU_X2(&&op_ljmp),
                &&op_lob, &&op_lmult,
      /* A0 */ GSU_X16(&&op_lms),
      /* B0 */ GSU_X16(&&op_from),
      /* C0 */ &&op_hib, GSU_X8(&&op_xori), GSU_X4(&&op_xori), GSU_X2(&&op_xori), &&op_xori,
      /* D0 */ GSU_X8(&&op_inc), GSU_X4(&&op_inc), GSU_X2(&&op_inc), &&op_inc, &&op_romb,
      /* E0 */ GSU_X8(&&op_dec), GSU_X4(&&op_dec), GSU_X2(&&op_dec), &&op_dec, &&op_getbs,
      /* F0 */ GSU_X16(&&op_lm),
  };
  // The plain opcodes' handlers while no prefix is pending (the fast form
  // only; the general form stays on kHandlers). Branches keep the prefix
  // state, so their one copy serves both.
  static const void* const kClean[256] = {
      /* 00 */ &&op_stop_c, &&op_nop_c, &&op_cache_c, &&op_lsr_c, &&op_rol_c, &&op_bra, &&op_bge, &&op_blt, &&op_bne,
                &&op_beq, &&op_bpl, &&op_bmi, &&op_bcc, &&op_bcs, &&op_bvc, &&op_bvs,
      /* 10 */ GSU_X16(&&op_to_c),
      /* 20 */ GSU_X16(&&op_with_c),
      /* 30 */ GSU_X8(&&op_stw_c), GSU_X4(&&op_stw_c), &&op_loop_c, &&op_alt1_c, &&op_alt2_c, &&op_alt3_c,
      /* 40 */ GSU_X8(&&op_ldw_c), GSU_X4(&&op_ldw_c), &&op_plot_c, &&op_swap_c, &&op_color_c, &&op_not_c,
      /* 50 */ GSU_X8(&&op_add_c), GSU_X4(&&op_add_c), GSU_X2(&&op_add_c), &&op_add_c, &&op_with_r15_c,
      /* 60 */ GSU_X8(&&op_sub_c), GSU_X4(&&op_sub_c), GSU_X2(&&op_sub_c), &&op_sub_c, &&op_with_r15_c,
      /* 70 */ &&op_merge_c, GSU_X8(&&op_and_c), GSU_X4(&&op_and_c), GSU_X2(&&op_and_c), &&op_with_r15_c,
      /* 80 */ GSU_X8(&&op_mult_c), GSU_X4(&&op_mult_c), GSU_X2(&&op_mult_c), &&op_mult_c, &&op_with_r15_c,
      /* 90 */ &&op_sbk_c, GSU_X4(&&op_link_c), &&op_sex_c, &&op_asr_c, &&op_ror_c, GSU_X4(&&op_jmp_c),
                GSU_X2(&&op_jmp_c), &&op_lob_c, &&op_fmult_c,
      /* A0 */ GSU_X16(&&op_ibt_c),
      /* B0 */ GSU_X16(&&op_from_c),
      /* C0 */ &&op_hib_c, GSU_X8(&&op_or_c), GSU_X4(&&op_or_c), GSU_X2(&&op_or_c), &&op_with_r15_c,
      /* D0 */ GSU_X8(&&op_inc_c), GSU_X4(&&op_inc_c), GSU_X2(&&op_inc_c), &&op_inc_c, &&op_getc_c,
      /* E0 */ GSU_X8(&&op_dec_c), GSU_X4(&&op_dec_c), GSU_X2(&&op_dec_c), &&op_dec_c, &&op_getb_c,
      /* F0 */ GSU_X16(&&op_iwt_c),
  };
#undef GSU_X16
#undef GSU_X8
#undef GSU_X4
#undef GSU_X2
  // The row of kHandlers for the prefix bits in SFR, or kClean with no
  // prefix pending: changed where they are.
  const void* const* table = kHandlers + (sfr & (kGsuFlagAlt1 | kGsuFlagAlt2));
  if (!kGeneral && !(sfr & (kGsuFlagAlt1 | kGsuFlagAlt2 | kGsuFlagB)) && (sreg | dreg) == 0) table = kClean;

// The step into the next instruction: the trace entry, the fetch behind it
// and the jump.
#define GSU_DISPATCH_WITH(fetch)                                 \
  do {                                                           \
    op = pipe;                                                   \
    fx->trace.r15[at] = static_cast<uint16_t>(pc);               \
    fx->trace.sfr[at] = sfr;                                     \
    fx->trace.result[at] = static_cast<uint16_t>(result);        \
    fx->trace.opcode[at] = static_cast<uint8_t>(op);             \
    at++;                                                        \
    if (kGeneral) ran++;                                         \
    pipe = fetch();                                              \
    goto* table[op];                                             \
  } while (0)
#define GSU_DISPATCH() GSU_DISPATCH_WITH(GSU_FETCH)
// The fast form's step: the budget (less kFloor) and the fetch map's entry
// for the next byte are both negative only where the plain step cannot
// serve (too little budget, a buffer counting down, a cache miss).
#define GSU_HIT_BYTE() (next_byte)
#define GSU_NEXT()                                                     \
  do {                                                                 \
    if (kGeneral) goto general_next;                                   \
    const int64_t next_byte = fx->fetch_map[pc];                       \
    if (__builtin_expect((budget | next_byte) < 0, 0)) goto next_slow; \
    budget -= kHit;                                                    \
    GSU_DISPATCH_WITH(GSU_HIT_BYTE);                                   \
  } while (0)
// Ends: the prefix state kept (a prefix or a branch), cleared, or cleared
// after a write to a register picked by the opcode or Dreg.
#define GSU_KEEP()        \
  do {                    \
    GSU_STEP_PC_STORED(); \
    GSU_NEXT();           \
  } while (0)
#define GSU_END()  \
  do {             \
    GSU_RESET();   \
    GSU_STEP_PC(); \
    GSU_NEXT();    \
  } while (0)
#define GSU_END_WROTE(reg)                \
  do {                                    \
    GSU_RESET();                          \
    if (!GSU_WROTE(reg)) GSU_STEP_PC();   \
    GSU_NEXT();                           \
  } while (0)
#define GSU_BRANCH(cond)                                 \
  do {                                                   \
    const bool take = (cond);                            \
    const int8_t disp = static_cast<int8_t>(GSU_IMM8()); \
    if (take) {                                          \
      put_reg(fx, 15, static_cast<uint16_t>(pc + disp));  \
      GSU_SET_PC(r[15].value);                           \
      GSU_NEXT();                                        \
    }                                                    \
    GSU_KEEP();                                          \
  } while (0)

  if (kGeneral) goto general_top;
  GSU_DISPATCH();

// The fast form with too little budget left, or with a buffer counting down
// (the budget then less kBias).
next_slow:
  if (!kGeneral && held && budget + kFloor + ((sfr & kBusy) ? kBias : 0) < 6) {
    // The budget in hand has run out: room in the ring for more of it.
    at = trace_make_room(fx, at);
    const int64_t in_hand = budget + kFloor + ((sfr & kBusy) ? kBias : 0);
    const int64_t fits = static_cast<int64_t>(kSuperFxTraceCapacity - at) - (in_hand > 0 ? in_hand : 0);
    const int64_t more = held < fits ? held : fits;
    budget += more;
    held -= more;
  }
  if (kGeneral || budget + kFloor + ((sfr & kBusy) ? kBias : 0) < 6) goto out;
  GSU_DISPATCH();

general_next:
  if (budget < 6 || !(sfr & kGsuFlagG) || ran >= room) goto out;
  if (at >= kSuperFxTraceCapacity) at = trace_make_room(fx, at);
general_top:
  if (fx->hook_count) {
    GSU_SPILL();
    run_pc_hooks(fx);
    GSU_RELOAD();
    if (fx->redirect) {
      // The hooked instruction is skipped; the GSU goes on at the target
      // with the pipeline filled from there.
      fx->redirect = 0;
      const int64_t before = budget;
      GSU_SET_PC(fx->redirect_target);
      pipe = GSU_FETCH();
      GSU_SET_PC(pc + 1);
      fx->current_pc = static_cast<int64_t>(s.pbr) << 16 | fx->redirect_target;
      if (budget == before) budget--;  // a step takes at least one clock
      ran++;
      goto general_next;
    }
  }
  GSU_DISPATCH();

#define GSU_CLEAN 0
#define GSU_OP(name) op_##name
#define GSU_SREG sreg
#define GSU_DREG dreg
#define GSU_ALT1_ON (sfr & kGsuFlagAlt1)
#define GSU_RESET()                                            \
  do {                                                         \
    sfr &= ~uint32_t{kGsuFlagAlt1 | kGsuFlagAlt2 | kGsuFlagB}; \
    table = kGeneral ? kHandlers : kClean;                     \
    sreg = dreg = 0;                                           \
  } while (0)
#define GSU_PREFIXED() \
  do {                 \
  } while (0)
#define GSU_STEP_PC() GSU_STEP_PC_STORED()
#include "hw/coproc/superfx_ops.inc"
// No prefix pending: nothing to clear at the end; a prefix moves to the
// general handlers' rows.
#define GSU_CLEAN 1
#define GSU_OP(name) op_##name##_c
#define GSU_SREG 0
#define GSU_DREG 0
#define GSU_ALT1_ON false
#define GSU_RESET() \
  do {              \
  } while (0)
#define GSU_PREFIXED() (table = kHandlers)
#define GSU_STEP_PC() (pc++)
#include "hw/coproc/superfx_ops.inc"

// A plain opcode that reads R15 as its operand: the record's R15 brought up
// to date first (the plain handlers move R15 in the local only), then the
// general handler.
op_with_r15_c:
  r[15].value = static_cast<uint16_t>(pc);
  goto* kHandlers[op];

out:
  GSU_SPILL();
  *ran_out = kGeneral ? ran : static_cast<uint32_t>(GSU_COUNTER() - counter_start);
  return budget + kFloor + ((sfr & kBusy) ? kBias : 0) + held;
}

#undef GSU_BRANCH
#undef GSU_END_WROTE
#undef GSU_END
#undef GSU_KEEP
#undef GSU_NEXT
#undef GSU_DISPATCH
#undef GSU_WROTE
#undef GSU_RS
#undef GSU_LOAD_WORD
#undef GSU_STORE_WORD
#undef GSU_RAM_LOAD
#undef GSU_RAM_STORE
#undef GSU_IMM8
#undef GSU_SET_PC
#undef GSU_STEP_PC_STORED
#undef GSU_FETCH
#undef GSU_RAM_DONE
#undef GSU_ROM_DONE
#undef GSU_SPEND
#undef GSU_TIMED_CALL
#undef GSU_AFTER_CALL
#undef GSU_MARK_BUSY
#undef GSU_HIT_BYTE
#undef GSU_FETCH_AS
#undef GSU_DISPATCH_WITH
#undef GSU_BEFORE_CALL
#undef GSU_SZ
#undef GSU_FLAGS
#undef GSU_RELOAD
#undef GSU_SPILL
#undef GSU_COUNTER

}  // namespace

// Runs an instance (a replay copy) until STOP or the step limit, one
// instruction per call (a zero budget: a STOP reports the sync time).
bool superfx_internal::run_to_stop(SuperFx* fx, uint32_t limit) {
  for (uint32_t i = 0; i < limit; i++) {
    if (!(fx->s.sfr & kGsuFlagG)) return true;
    uint32_t ran;
    run_instructions<0, true>(fx, 0, 1, &ran);
  }
  return !(fx->s.sfr & kGsuFlagG);
}

namespace {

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
  fx->stop_free_until = 0;
  fx->row_layout = ~0u;
  rebuild_line_ready(fx);
  refresh_plot_opaque_bits(fx);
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
  std::memset(&fx->trace, 0, sizeof fx->trace);  // origin 0
  fx->trace_pbr_from = 0;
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

namespace {

// After a STOP inside a sync: the replays that wait for it run.
void after_stop(SuperFx* fx, int64_t budget) {
  fx->s.budget = budget;
  if (fx->replay && fx->replay->pending) presentation_replay_run(fx);
  if (fx->ws && fx->ws->armed) ws_replay(fx);
}

// What a sync does past its common call: a stopped GSU's clocks, a run with
// hooks or a budget above the step limit, the runs after a STOP.
[[gnu::noinline]] void sync_rest(SuperFx* fx, int64_t budget, uint32_t steps) {
  SuperFxState& s = fx->s;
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
    if (!(s.sfr & kGsuFlagG)) after_stop(fx, budget);
  }
  s.budget = budget;
}

}  // namespace

namespace {

// superfx_sync of an instance.
[[gnu::always_inline]] inline void sync_to(SuperFx* fx, uint64_t time) {
  SuperFxState& s = fx->s;
  if (time < s.master_time) {
    s.master_time = time;
    s.budget = 0;
    fx->stop_free_until = 0;
    return;
  }
  // The budget lives in a register while instructions run; it goes back to
  // the record whenever the GSU stops and at the end.
  int64_t budget = s.budget + static_cast<int64_t>(time - s.master_time);
  s.master_time = time;
  s.budget = budget;
  // Caught up: no step is due (a run ends below 6 clocks of budget).
  if (budget < 6) return;
  // The common call: a running GSU without hooks whose budget runs out
  // before it stops.
  if ((s.sfr & kGsuFlagG) && !fx->hook_count && budget <= static_cast<int64_t>(kMaxStepsPerSync)) {
    uint32_t steps = 0;
    budget = s.clsr ? run_instructions<1, false>(fx, budget, kMaxStepsPerSync, &steps)
                    : run_instructions<2, false>(fx, budget, kMaxStepsPerSync, &steps);
    if (s.sfr & kGsuFlagG) {
      s.budget = budget;
      return;
    }
    after_stop(fx, budget);
    sync_rest(fx, budget, steps);
    return;
  }
  sync_rest(fx, budget, 0);
}

}  // namespace

void superfx_sync(SuperFx* fx, uint64_t time) {
  if (fx) sync_to(fx, time);
}

void superfx_sync_if_behind(SuperFx* fx, uint64_t time) {
  if (fx && time > fx->s.master_time) superfx_sync(fx, time);
}

namespace {

// The code ahead of the GSU, read the way its fetches will read it. A byte
// the cache serves, or one from ROM, stays what it is until the S-CPU writes
// to the chip (which drops the bound) or the GSU runs CACHE or LJMP (where a
// scan ends); one from game RAM outside the cache may be stored over by the
// GSU itself: -1.
int code_byte(SuperFx* fx, uint16_t at) {
  const int16_t hit = fx->fetch_map[at];
  if (hit >= 0) return hit;
  if (fx->s.pbr > 0x5F) return -1;
  return bus_read(fx, fx->s.pbr, at);
}

// What a scan needs of an instruction.
enum ScanKind : uint8_t {
  kScanPlain,   // runs and goes on to the next byte
  kScanPrefix,  // the same, keeping the prefix state
  kScanEnd,     // runs, but where it goes on is not known here (R15 written, CACHE)
  kScanStop,
  kScanLoop,
};
struct ScanInsn {
  ScanKind kind;
  uint8_t immediates;  // operand bytes after the opcode
  uint32_t writes;     // bit n: it may write Rn
};
struct ScanPrefix {
  uint32_t alt = 0;  // ALT1 | ALT2 << 1
  bool b = false;
  uint32_t sreg = 0, dreg = 0;
};

// The instruction an opcode is under the prefix state `p`, which it moves on.
// A register an instruction may write, or not, counts as written.
ScanInsn scan_decode(uint32_t op, ScanPrefix& p) {
  const uint32_t n = op & 15, rn = 1u << n, rd = 1u << p.dreg;
  ScanInsn in{kScanPlain, 0, 0};
  switch (op >> 4) {
    case 0x0:
      if (op == 0x00) in.kind = kScanStop;
      else if (op == 0x02) in.kind = kScanEnd;  // CACHE: the window may move
      else if (op == 0x03 || op == 0x04) in.writes = rd;
      else if (op >= 0x05) in = ScanInsn{kScanEnd, 1, 0};  // branches
      break;
    case 0x1:  // TO, MOVE after WITH
      if (p.b) in.writes = rn;
      else p.dreg = n, in.kind = kScanPrefix;
      break;
    case 0x2:  // WITH
      p.sreg = p.dreg = n;
      p.b = true;
      in.kind = kScanPrefix;
      break;
    case 0x3:  // STW/STB, LOOP, ALT1-ALT3
      if (n == 0xC) in.kind = kScanLoop;
      else if (n > 0xC) p.alt |= n - 0xC, p.b = false, in.kind = kScanPrefix;
      break;
    case 0x4:  // LDW/LDB, PLOT/RPIX, SWAP, COLOR/CMODE, NOT
      if (n == 0xC) in.writes = (p.alt & 1) ? rd : 1u << 1;
      else if (n != 0xE) in.writes = rd;
      break;
    case 0x9:
      if (n >= 1 && n <= 4) in.writes = 1u << 11;  // LINK
      else if (n >= 8 && n <= 0xD) in.kind = kScanEnd;  // JMP, LJMP
      else if (n == 0xF) in.writes = rd | 1u << 4;  // FMULT, LMULT
      else if (n != 0) in.writes = rd;  // SEX, ASR/DIV2, ROR, LOB (0: SBK)
      break;
    case 0xA: in = ScanInsn{kScanPlain, 1, rn}; break;  // IBT, LMS, SMS
    case 0xB:  // FROM, MOVES after WITH
      if (p.b) in.writes = rd;
      else p.sreg = n, in.kind = kScanPrefix;
      break;
    case 0xD: in.writes = n == 0xF ? 0 : rn; break;   // INC; GETC, RAMB, ROMB
    case 0xE: in.writes = n == 0xF ? rd : rn; break;  // DEC; GETB forms
    case 0xF: in = ScanInsn{kScanPlain, 2, rn}; break;  // IWT, LM, SM
    default: in.writes = rd; break;  // 5-8, C: ALU forms into Rd
  }
  if (in.writes & (1u << 15)) in.kind = kScanEnd;
  if (in.kind != kScanPrefix) p = ScanPrefix{};
  return in;
}

constexpr uint32_t kScanLimit = 64;  // instructions looked at per straight run
constexpr uint32_t kLoopRegs = 1u << 12 | 1u << 13;

// The instructions of one round of a LOOP's body: from `start` (R13) to the
// LOOP at `loop_at`, that LOOP included, with nothing on the way that
// stops, jumps or writes R12 or R13; 0 otherwise.
uint64_t loop_round_scan(SuperFx* fx, uint16_t start, uint16_t loop_at) {
  ScanPrefix p;
  uint16_t at = start;
  for (uint32_t i = 1; i <= kScanLimit; i++) {
    const uint16_t op_at = at++;
    const int op = code_byte(fx, op_at);
    if (op < 0) return 0;
    const ScanInsn in = scan_decode(static_cast<uint32_t>(op), p);
    if (op_at == loop_at) return in.kind == kScanLoop ? i : 0;
    if ((in.kind != kScanPlain && in.kind != kScanPrefix) || (in.writes & kLoopRegs)) return 0;
    at = static_cast<uint16_t>(at + in.immediates);
  }
  return 0;
}

// loop_round_scan, kept for the body last asked about: a sync while the GSU
// runs a loop asks again about the same body. The code it reads stays as it
// was until the fetch map changes (ROM does not change; game RAM outside the
// cache reads as unknown).
uint64_t loop_round(SuperFx* fx, uint16_t start, uint16_t loop_at) {
  const uint64_t key = uint64_t{1} << 40 | uint64_t{fx->s.pbr} << 32 | uint32_t{start} << 16 | loop_at;
  if (fx->loop_round_key != key) {
    fx->loop_round_count = loop_round_scan(fx, start, loop_at);
    fx->loop_round_key = key;
  }
  return fx->loop_round_count;
}

// The instructions the GSU runs for certain before it can come to a STOP,
// from its state now (the pipeline byte first, then the bytes from R15).
uint64_t sure_instructions(SuperFx* fx) {
  const SuperFxState& s = fx->s;
  ScanPrefix p;
  p.alt = (s.sfr >> 8) & 3;
  p.b = (s.sfr & kGsuFlagB) != 0;
  p.sreg = s.sreg & 15u;
  p.dreg = s.dreg & 15u;
  uint16_t at = s.r[15].value;
  int op = s.pipeline;
  uint32_t written = 0;
  uint64_t count = 0;
  for (uint32_t i = 0; i < kScanLimit && op >= 0; i++) {
    const uint16_t op_at = static_cast<uint16_t>(at - 1);
    const ScanInsn in = scan_decode(static_cast<uint32_t>(op), p);
    if (in.kind == kScanStop) return count;
    count++;
    if (in.kind == kScanEnd) return count;
    if (in.kind == kScanLoop) {
      // R12 and R13 as this LOOP finds them; it jumps unless R12 comes to 0.
      // The rounds run from R13 to the LOOP at `op_at`, whose slot is the
      // byte at `at`, this one's too. (Where this LOOP was the pipeline byte,
      // it may have come from elsewhere, a branch's slot: it does not matter
      // where a LOOP stands.)
      const uint16_t left = static_cast<uint16_t>(s.r[12].value - 1);
      if ((written & kLoopRegs) || left == 0) return count;
      // The byte behind the LOOP runs before every jump back; it must go on
      // to the next byte as it is (no prefix, no operands, no loop register).
      const int slot = code_byte(fx, at);
      if (slot < 0) return count;
      ScanPrefix clear;
      const ScanInsn d = scan_decode(static_cast<uint32_t>(slot), clear);
      if (d.kind != kScanPlain || d.immediates || (d.writes & kLoopRegs)) return count;
      const uint64_t round = loop_round(fx, s.r[13].value, op_at);
      if (!round) return count;
      // This LOOP's slot, then `left` rounds of the body and the slot.
      return count + 1 + left * (round + 1);
    }
    written |= in.writes;
    at = static_cast<uint16_t>(at + in.immediates);
    op = code_byte(fx, at);
    at++;
  }
  return count;
}

}  // namespace

namespace {

// superfx_sync_for_memory_read of an instance. The S-CPU polling game RAM
// the running GSU holds mostly reads before the bound, which costs a test.
[[gnu::always_inline]] inline void sync_for_memory_read(SuperFx* fx, bool ram, uint64_t time) {
  const SuperFxState& s = fx->s;
  const bool held = (s.sfr & kGsuFlagG) && (s.scmr & (ram ? 0x08 : 0x10));
  if (held && time < fx->stop_free_until) return;
  superfx_sync_if_behind(fx, time);
  if (held) superfx_note_stop_bound(fx);
}

}  // namespace

void superfx_sync_for_memory_read(SuperFx* fx, bool ram, uint64_t time) {
  if (fx) sync_for_memory_read(fx, ram, time);
}

void superfx_note_stop_bound(SuperFx* fx) {
  const SuperFxState& s = fx->s;
  if (!(s.sfr & kGsuFlagG) || fx->hook_count) {
    fx->stop_free_until = 0;
    return;
  }
  // A sync to time t runs the next instruction while t less the time the
  // GSU has spent up to it is at least 6 clocks; each instruction before a
  // STOP spends at least one.
  const int64_t spent_to = static_cast<int64_t>(s.master_time) - s.budget;
  fx->stop_free_until = static_cast<uint64_t>(spent_to + 6) + sure_instructions(fx);
}

namespace {

// superfx_cpu_read_io.
[[gnu::always_inline]] inline uint8_t read_io(SuperFx* fx, uint16_t addr) {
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

}  // namespace

uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t addr) { return read_io(fx, addr); }

uint8_t superfx_cpu_read_io_at(SuperFx* fx, uint16_t addr, uint64_t time, uint64_t start) {
  sync_to(fx, time);
  // The instruction's start, which the register path's clock has passed
  // wherever the two differ: a second run only if it has not.
  if (start > fx->s.master_time) superfx_sync(fx, start);
  return read_io(fx, addr);
}

void superfx_cpu_write_io(SuperFx* fx, uint16_t addr, uint8_t value) {
  SuperFxState& s = fx->s;
  // Registers, flags, banks, clock and cache: any of them may move the GSU's
  // STOP.
  fx->stop_free_until = 0;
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
    // The program address this slot holds in the window: a byte written into
    // a line fetches already hit must reach them too.
    const uint32_t line = window_line(s, ((idx >> 4) - (s.cbr >> 4)) & 31);
    if (fx->line_ready[line]) fx->fetch_map[(line << 4) | (idx & 15)] = value;
    fx->loop_round_key = 0;
    if ((idx & 15) == 15) {
      s.cache_valid[idx >> 4] = 1;
      set_line_ready(fx, line, true);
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
      trace_pbr_settle(fx, fx->instructions);
      s.pbr = value & 0x7F;
      invalidate_cache(fx);
      break;
    case 0x37: s.cfgr = value & 0xA0; break;
    case 0x38: s.scbr = value; break;
    case 0x39: s.clsr = value & 1; break;
    case 0x3A:
      s.scmr = value & 0x3F;
      refresh_plot_opaque_bits(fx);
      break;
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

uint16_t superfx_cpu_read_ram_word(SuperFx* fx, uint32_t lo, uint32_t hi, uint64_t time) {
  sync_for_memory_read(fx, true, time);
  if ((fx->s.sfr & kGsuFlagG) && (fx->s.scmr & 0x08)) return 0;
  const uint8_t* p = ram_ptr(fx, lo);
  const uint8_t* q = ram_ptr(fx, hi);
  return static_cast<uint16_t>((q ? *q : 0) << 8 | (p ? *p : 0));
}

void superfx_cpu_write_ram(SuperFx* fx, uint32_t addr, uint8_t value) {
  if (uint8_t* p = ram_ptr(fx, addr)) *p = value;
}

void superfx_saveload(SuperFx* fx, SaveLoadHandler* h) {
  if (!fx || !h) return;
  trace_pbr_settle(fx, fx->instructions);
  SuperFxState before;
  std::memcpy(&before, &fx->s, sizeof before);
  h->transfer(h, &fx->s, kSuperFxStateSize);
  if (std::memcmp(&before, &fx->s, sizeof before) == 0) return;
  fx->stop_free_until = 0;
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
  refresh_plot_opaque_bits(fx);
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
  const SuperFxTraceRing& t = fx->trace;
  const uint64_t i = counter - t.origin;
  const uint8_t pbr = counter >= fx->trace_pbr_from ? fx->s.pbr : t.pbr[counter & 255];
  const uint16_t sfr = static_cast<uint16_t>(settled_flags(t.sfr[i], t.result[i]));
  *out = SuperFxTraceEntry{counter, t.r15[i], sfr, pbr, t.opcode[i]};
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
  fx->stop_free_until = 0;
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
  fx->stop_free_until = 0;  // a hook may redirect the GSU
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
  fx->stop_free_until = 0;
}
