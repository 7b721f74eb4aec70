#include "hw/apu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hw/audio_trace.h"
#include "hw/dsp.h"
#include "hw/spc.h"
#include "util/state_stream.h"

uint64_t g_apu_timer0_total_ticks = 0;

namespace {

inline void reanchor(Apu* apu, uint64_t guest_time) {
  apu->anchor_guest = guest_time;
  apu->anchor_apu = apu->apu_cycles;
  apu->anchor_valid = 1;
}

inline bool queue_front_due_by(const Apu* apu, uint64_t cycle) {
  return apu->queue_read != apu->queue_write &&
         apu->queue[apu->queue_read & (kApuPortQueueSize - 1)].due <= cycle;
}

inline void set_in_port(Apu* apu, uint8_t port, uint8_t value) {
  apu->in_ports[port & 3] = value;
  audio_trace_on_cpu_port_apply(port & 3, value);
}

inline void apply_due_writes(Apu* apu) {
  while (queue_front_due_by(apu, apu->apu_cycles)) {
    const ApuPortWrite& e = apu->queue[apu->queue_read & (kApuPortQueueSize - 1)];
    set_in_port(apu, e.port, e.value);
    apu->queue_read++;
  }
}

// n cycles of one timer's stepping at once. With the divider at d the
// inner counter ticks on cycles d, d + reload, d + 2 * reload ...; each
// tick moves the 8-bit inner counter, and reaching the target (0 standing
// for 256) clears it and counts the 4-bit output.
void timer_advance(ApuTimer& t, int i, uint64_t n) {
  const uint64_t d = t.divider;
  if (n <= d) {
    t.divider = static_cast<uint8_t>(d - n);
    return;
  }
  const uint64_t reload = i == 2 ? 16 : 128;
  const uint64_t ticks = 1 + (n - 1 - d) / reload;
  const uint64_t last = d + (ticks - 1) * reload;
  t.divider = static_cast<uint8_t>(reload - (n - last));
  if (!t.enabled) return;
  const uint64_t period = t.target ? t.target : 256;
  const uint64_t first = ((uint32_t(t.target) - t.inner - 1) & 0xFF) + 1;  // ticks to the next match
  if (ticks < first) {
    t.inner = static_cast<uint8_t>(t.inner + ticks);
    return;
  }
  const uint64_t matches = 1 + (ticks - first) / period;
  t.inner = static_cast<uint8_t>((ticks - first) % period);
  t.out = static_cast<uint8_t>((t.out + matches) & 15);
  if (i == 0) g_apu_timer0_total_ticks += matches;
}

// Brings lagging timers up to the start of the current cycle (the SPC700
// runs before the timers step within a cycle).
inline void timers_catch_up(Apu* apu) {
  const uint64_t n = apu->apu_cycles - apu->timer_cycle;
  if (!n) return;
  apu->timer_cycle = apu->apu_cycles;
  ApuTimer* t = apu->timers;
  if (n <= t[0].divider && n <= t[1].divider && n <= t[2].divider) {  // no tick due: the common short stretch
    for (int i = 0; i < 3; ++i) t[i].divider = static_cast<uint8_t>(t[i].divider - n);
    return;
  }
  for (int i = 0; i < 3; ++i) timer_advance(t[i], i, n);
}

// The first cycle whose read of timer i's output can see it leave 0 (the
// timers standing at the current cycle, the output at 0): one past the tick
// that reaches the target.
uint64_t timer_first_output_read(const Apu* apu, int i) {
  const ApuTimer& t = apu->timers[i];
  if (!t.enabled) return UINT64_MAX;
  const uint64_t reload = i == 2 ? 16 : 128;
  const uint64_t first = ((uint32_t(t.target) - t.inner - 1) & 0xFF) + 1;
  return apu->apu_cycles + t.divider + (first - 1) * reload + 1;
}

// The byte an SPC700 read gives now without its effects (apu_idle_peek).
inline int idle_peek(Apu* apu, uint16_t a) {
  if ((a & 0xFFF0) != 0x00F0) {
    if (a >= 0xFFC0 && apu->ipl_readable) return kApuBootRom[a - 0xFFC0];
    return apu->aram[a];
  }
  switch (a) {
    case 0xF2: return apu->dsp_address;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: return apu->in_ports[a - 0xF4];
    case 0xF8: case 0xF9: return apu->spare_regs[a - 0xF8];
    case 0xFD: case 0xFE: case 0xFF:
      timers_catch_up(apu);
      return apu->timers[a - 0xFD].out ? -1 : 0;
    case 0xF3: return -1;
    default: return 0;
  }
}

// Whether a read of the cached pass is of RAM (not an I/O register, not the
// boot ROM while it overlays the top of RAM).
inline bool pass_read_is_ram(uint16_t a, bool ipl) { return (a & 0xFFF0) != 0x00F0 && !(ipl && a >= 0xFFC0); }

// Whether the cached pass's reads still give what they gave: the boot ROM
// only needs the overlay as it was, the rest are looked at (each address
// once).
inline bool idle_pass_reads_hold(Apu* apu) {
  if (apu->ipl_readable != apu->idle_ipl) return false;
  const SpcIdlePass& pass = apu->idle;
  for (int k = 0; k < pass.reads; ++k)
    if (idle_peek(apu, pass.addr[k]) != pass.value[k]) return false;
  return true;
}

// Keeps in the cached pass's list only the reads that can change, once each.
void idle_sort_checks(Apu* apu) {
  SpcIdlePass& pass = apu->idle;
  int n = 0;
  for (int k = 0; k < pass.reads; ++k) {
    const uint16_t a = pass.addr[k];
    if (apu->ipl_readable && a >= 0xFFC0) continue;
    bool seen = false;
    for (int i = 0; i < n && !seen; ++i) seen = pass.addr[i] == a;
    if (seen) continue;
    pass.addr[n] = a;
    pass.value[n] = pass.value[k];
    n++;
  }
  pass.reads = uint8_t(n);
  apu->idle_ipl = apu->ipl_readable;
}

// The instruction of the cached pass the SPC700 stands before, or -1.
inline int idle_step_at(const Apu* apu) {
  const SpcIdlePass& pass = apu->idle;
  const Spc* spc = apu->spc;
  const uint8_t pc_lo = uint8_t(spc->pc), pc_hi = uint8_t(spc->pc >> 8);
  static_assert(offsetof(Spc, pc) - offsetof(Spc, a) == 4, "pc in the state bytes");
  for (int k = 0; k < pass.steps; ++k)
    if (pass.state[k][4] == pc_lo && pass.state[k][5] == pc_hi &&
        std::memcmp(pass.state[k], &spc->a, sizeof pass.state[k]) == 0)
      return k;
  return -1;
}

// Looks at the loop the SPC700 has just jumped back into. A loop head that
// does not qualify is looked at again only after 1, 2, 4 ... 256 more
// arrivals, so a loop doing work costs little.
void idle_look_at_head(Apu* apu) {
  const Spc* spc = apu->spc;
  Apu::IdleMiss& miss = apu->idle_miss[(spc->pc ^ spc->pc >> 4) & 15];
  if (miss.head == spc->pc && miss.wait) {
    miss.wait--;
    return;
  }
  apu->idle_valid = spc_idle_pass_analyse(spc, &apu->idle);
  apu->idle_echo_key = 0;
  if (apu->idle_valid) {
    idle_sort_checks(apu);
    if (miss.head == spc->pc) miss.misses = 0;
    return;
  }
  if (miss.head != spc->pc) miss = Apu::IdleMiss{spc->pc, 0, 0};
  miss.wait = uint16_t(1u << miss.misses);
  if (miss.misses < 8) miss.misses++;
}

// Whether an echo write at `ea` touches a RAM byte the pass reads.
inline bool echo_hits_pass(const SpcIdlePass& pass, bool ipl, uint16_t ea) {
  for (int k = 0; k < pass.reads; ++k) {
    const uint16_t a = pass.addr[k];
    if (pass_read_is_ram(a, ipl) && uint16_t(a - ea) < 4) return true;
  }
  return false;
}

// Whether the echo buffer holds a RAM byte the cached pass reads; kept with
// the buffer's place and size it was worked out for.
bool echo_region_holds_pass_bytes(Apu* apu) {
  const Dsp* dsp = apu->dsp;
  const uint32_t key = 1u << 31 | uint32_t(dsp->echo_length) << 16 | dsp->echo_start | (apu->ipl_readable ? 1u << 30 : 0);
  if (apu->idle_echo_key == key) return apu->idle_echo_overlap;
  const SpcIdlePass& pass = apu->idle;
  const uint32_t size = uint32_t(dsp->echo_length) * 4;
  bool overlap = false;
  for (int k = 0; k < pass.reads && !overlap; ++k) {
    const uint16_t a = pass.addr[k];
    overlap = pass_read_is_ram(a, apu->ipl_readable) && uint16_t(a - dsp->echo_start) < size;
  }
  apu->idle_echo_key = key;
  apu->idle_echo_overlap = overlap;
  return overlap;
}

// The first cycle, at or before `stop`, from which an instruction of the
// cached pass could read something new, the APU standing where its counters
// are (the timers caught up to it when the pass reads them): a due port
// write, a timer output leaving 0, an S-DSP echo write into a byte the loop
// reads. An instruction starting before it reads what the pass read.
uint64_t idle_first_new_read(Apu* apu, uint64_t stop) {
  const SpcIdlePass& pass = apu->idle;
  if (apu->queue_read != apu->queue_write) stop = std::min(stop, apu->queue[apu->queue_read & (kApuPortQueueSize - 1)].due);
  for (int i = 0; i < 3; ++i)
    if (pass.timer_mask >> i & 1) stop = std::min(stop, timer_first_output_read(apu, i));
  const Dsp* dsp = apu->dsp;
  if (dsp->echo_writes && echo_region_holds_pass_bytes(apu)) {
    // Echo writes go through the buffer 4 bytes a sample (the SPC700 runs
    // before the S-DSP within a cycle): nothing after the first sample that
    // writes a byte the loop reads is counted.
    const bool ipl = apu->ipl_readable != 0;
    uint16_t index = dsp->echo_index, remaining = dsp->echo_remaining;
    for (uint64_t n = apu->apu_cycles + ((0u - apu->cycle_count) & 31); n < stop; n += 32) {
      if (echo_hits_pass(pass, ipl, uint16_t(index * 4 + dsp->echo_start))) {
        stop = n + 1;
        break;
      }
      index++;
      if (--remaining == 0) remaining = dsp->echo_length, index = 0;
    }
  }
  return stop;
}

// Batches shorter than this run as they are: the few instructions they hold
// cost less than looking (the CPU side polling a port catches the APU up a
// few cycles at a time).
constexpr uint64_t kIdleMinStretch = 12;

// When the SPC700 stands in the cached idle loop (its next instruction due
// before `limit`: no sample, due write or batch end before it), counts the
// loop's instructions instead of running them: every one that starts before
// the first cycle at which a read could see something new (a due port write,
// a timer output leaving 0, an S-DSP echo write into a byte the loop reads)
// or the batch's end, with the S-DSP samples that fall among them. Returns
// whether it moved.
bool idle_skip(Apu* apu, uint64_t end, uint64_t limit) {
  const uint64_t x = apu->apu_cycles + apu->spc_cycles_left;
  if (x >= limit || end - x < kIdleMinStretch) return false;
  const int j = idle_step_at(apu);
  if (j < 0) return false;
  const SpcIdlePass& pass = apu->idle;
  // The wait before the instruction: only counters move (as in the batch
  // loop), and the timers come up to it for the reads.
  apu->cycle_count += apu->spc_cycles_left;
  apu->apu_cycles = x;
  apu->spc_cycles_left = 0;
  if (pass.timer_mask) timers_catch_up(apu);
  if (!idle_pass_reads_hold(apu)) {
    apu->idle_valid = 0;
    return false;
  }
  // A port read that the audio trace would record (the first after a new
  // value) is left to the loop run in full.
  for (int p = 0; pass.port_mask >> p; ++p)
    if ((pass.port_mask >> p & 1) && !audio_trace_spc_port_read_is_repeat(uint8_t(p), apu->in_ports[p])) return false;
  const uint64_t stop = idle_first_new_read(apu, end);
  Dsp* dsp = apu->dsp;
  const uint64_t first_sample = x + ((0u - apu->cycle_count) & 31);
  // The instructions from j on (pass after pass) that start before stop;
  // offsets count from the start of the pass instruction j is in.
  const uint64_t len = pass.cycles;
  const uint64_t m = pass.steps;
  const uint64_t reach = pass.start[j] + (stop - x);  // first offset not counted
  uint64_t next = (reach / len) * m;                  // index after the last counted
  for (uint64_t k = 0, r = reach % len; k < m && pass.start[k] < r; ++k) next++;
  const uint64_t last = next - 1;
  const uint64_t last_start = (last / m) * len + pass.start[last % m] - pass.start[j];  // from x
  for (uint64_t n = first_sample; n <= x + last_start; n += 32) dsp_cycle(dsp);
  const uint64_t reads = (next / m - uint64_t(j) / m) * pass.port_reads_before[m] + pass.port_reads_before[next % m] -
                         pass.port_reads_before[j];
  std::memcpy(&apu->spc->a, pass.state[next % m], sizeof pass.state[0]);
  apu->spc_cycles_left = uint8_t(pass.length[last % m] - 1);
  apu->cycle_count += uint32_t(last_start + 1);
  apu->apu_cycles = x + last_start + 1;
  if (reads) audio_trace_on_spc_port_reads_repeated(pass.port_mask, reads);
  return true;
}

}  // namespace

int g_apu_idle_skip = 1;
int g_apu_ports_hold = 1;

namespace {

// A hold reaches at most this far ahead (a frame's end runs the APU anyway);
// it bounds the look along the echo buffer.
constexpr uint64_t kPortsHoldMaxCycles = 32768;

inline void ports_hold_forget(Apu* apu) { apu->ports_hold_at = UINT64_MAX; }

}  // namespace

void apu_run_to_held_reads(Apu* apu) {
  if (!apu || apu->apu_cycles >= apu->ports_read_to) return;
  // The port reads' own catch-up, put off: counted as theirs.
  const uint64_t n = apu->ports_read_to - apu->apu_cycles;
  audio_trace_set_producer(1);
  apu_run_cycles(apu, n);
  audio_trace_set_producer(0);
  audio_trace_on_guest_sync(0, n);
}

void apu_ports_hold_look(Apu* apu) {
  ports_hold_forget(apu);
  if (!g_apu_ports_hold || apu->queue_read != apu->queue_write) return;
  // The SPC700's state before its next instruction is one of the pass's
  // (a loop met here for the first time is looked at: port reads catch up
  // too few cycles for the batch loop to find it), and what the pass read
  // still reads the same: every pass to come is the same, up to the first
  // read that could see something new.
  if (!apu->idle_valid || idle_step_at(apu) < 0) {
    // (A loop head that did not qualify lately is not looked at again yet,
    // leaving the old pass in place.)
    idle_look_at_head(apu);
    if (!apu->idle_valid || idle_step_at(apu) < 0) return;
  }
  if (apu->idle.timer_mask) timers_catch_up(apu);
  if (!idle_pass_reads_hold(apu)) return;
  apu->ports_hold_until = idle_first_new_read(apu, apu->apu_cycles + kPortsHoldMaxCycles);
  apu->ports_hold_at = apu->apu_cycles;
}

int apu_idle_peek(Apu* apu, uint16_t a) { return idle_peek(apu, a); }

Apu* apu_init() {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->aram);
  ports_hold_forget(apu);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return nullptr;
  }
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  std::free(apu);
}

void apu_reset(Apu* apu) {
  if (!apu) return;
  apu->ipl_readable = 1;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  std::memset(apu->aram, 0, sizeof(apu->aram));
  apu->dsp_address = 0;
  apu->cycle_count = 0;
  std::memset(apu->in_ports, 0, sizeof(apu->in_ports));
  std::memset(apu->out_ports, 0, sizeof(apu->out_ports));
  std::memset(apu->spare_regs, 0, sizeof(apu->spare_regs));
  std::memset(apu->timers, 0, sizeof(apu->timers));
  apu->spc_cycles_left = 7;
  apu->queue_read = apu->queue_write = 0;
  apu->apu_cycles = 0;
  apu->anchor_guest = apu->anchor_apu = apu->last_guest = apu->last_due = 0;
  apu->anchor_valid = 0;
  apu->timer_cycle = 0;
  apu->idle_valid = 0;
  apu->idle_echo_key = 0;
  std::memset(apu->idle_miss, 0, sizeof(apu->idle_miss));
  ports_hold_forget(apu);
  apu->ports_read_to = 0;
}

void apu_clearPortQueue(Apu* apu) {
  if (!apu) return;
  apu->queue_read = apu->queue_write = 0;
  apu->anchor_guest = apu->anchor_apu = apu->last_guest = apu->last_due = 0;
  apu->anchor_valid = 0;
  ports_hold_forget(apu);
}

void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) {
  if (!apu) return;
  set_in_port(apu, port, value);
  ports_hold_forget(apu);
}

bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t g) {
  if (!apu) return false;
  if (apu->queue_write - apu->queue_read >= kApuPortQueueSize) return false;
  // A write from before the last one means the guest clock was re-based
  // (a loaded state, a new timeline): start a fresh mapping at this write.
  if (!apu->anchor_valid || g < apu->last_guest) reanchor(apu, g);
  uint64_t due = apu->anchor_apu + (g - apu->anchor_guest);
  if (due < apu->apu_cycles) {
    // The APU already ran past that moment: deliver on the next cycle.
    reanchor(apu, g);
    due = apu->apu_cycles;
  }
  if (due < apu->last_due) due = apu->last_due;  // writes never overtake each other
  ApuPortWrite& e = apu->queue[apu->queue_write & (kApuPortQueueSize - 1)];
  e.due = due;
  e.port = port & 3;
  e.value = value;
  std::memset(e.unused, 0, sizeof(e.unused));
  apu->queue_write++;
  apu->last_guest = g;
  apu->last_due = due;
  return true;
}

uint32_t apu_portQueueDepth(const Apu* apu) { return apu ? apu->queue_write - apu->queue_read : 0; }

void apu_timers_catch_up(Apu* apu) {
  if (apu) timers_catch_up(apu);
}

void apu_cycle(Apu* apu) {
  if (apu->timer_cycle != apu->apu_cycles) [[unlikely]]
    timers_catch_up(apu);
  // 1. Port writes that are due.
  apply_due_writes(apu);
  // 2. SPC700: a whole instruction on its first cycle, then wait it out.
  if (apu->spc_cycles_left == 0) {
    const int c = spc_runOpcode(apu->spc);
    apu->spc_cycles_left = static_cast<uint8_t>(c - 1);
  } else {
    apu->spc_cycles_left--;
  }
  // 3. One S-DSP sample every 32 cycles.
  if ((apu->cycle_count & 31) == 0) dsp_cycle(apu->dsp);
  // 4. Timers: 0 and 1 tick every 128 cycles, timer 2 every 16.
  for (int i = 0; i < 3; ++i) {
    ApuTimer& t = apu->timers[i];
    if (t.divider == 0) {
      if (t.enabled) {
        t.inner++;  // 8-bit: a target of 0 matches after 256 ticks
        if (t.inner == t.target) {
          t.inner = 0;
          t.out = (t.out + 1) & 15;
          if (i == 0) g_apu_timer0_total_ticks++;
        }
      }
      t.divider = i == 2 ? 16 : 128;
    }
    t.divider--;
  }
  // 5.
  apu->cycle_count++;
  apu->apu_cycles++;
  apu->timer_cycle = apu->apu_cycles;
}

namespace {

// The batch loop of apu_run_cycles; IdleLoops also looks for idle loops to
// count (batches too short for that run the plain loop). A port read's
// catch-up is a few cycles, so the loop's own bookkeeping is most of it: the
// three counters live in locals. The APU's cycle counter is stored before
// every instruction, whose timer reads and writes catch the timers up to it;
// nothing an instruction does looks at the other two. The idle-loop code
// gets all three stored and hands them back.
template <bool IdleLoops>
[[gnu::always_inline]] inline void run_cycles(Apu* apu, uint64_t end) {
  Spc* spc = apu->spc;
  Dsp* dsp = apu->dsp;
  uint64_t now = apu->apu_cycles;
  uint32_t count = apu->cycle_count;
  uint8_t left = apu->spc_cycles_left;
  const auto store = [&] {
    apu->apu_cycles = now;
    apu->cycle_count = count;
    apu->spc_cycles_left = left;
  };
  const auto load = [&] {
    now = apu->apu_cycles;
    count = apu->cycle_count;
    left = apu->spc_cycles_left;
  };
  for (;;) {
    // The next S-DSP sample or port write due, or the batch's end: before
    // it only the SPC700 runs, instruction after instruction.
    uint64_t limit = now + ((0u - count) & 31);
    if (apu->queue_read != apu->queue_write) {
      const uint64_t due = apu->queue[apu->queue_read & (kApuPortQueueSize - 1)].due;
      if (due < limit) limit = due < now ? now : due;
    }
    if (limit > end) limit = end;
    // Still in the idle loop counted last time (a new batch, or past a
    // sample): count on.
    if (IdleLoops && end - now >= kIdleMinStretch && apu->idle_valid && now + left < limit) {
      store();
      const bool counted = idle_skip(apu, end, limit);
      load();  // moved up to the loop's instruction even when it did not count
      if (counted) continue;
    }
    bool skipped = false;
    while (now + left < limit && !(left == 0 && spc->stopped)) {
      now += left;
      count += left;
      apu->apu_cycles = now;
      const uint16_t pc = spc->pc;
      left = static_cast<uint8_t>(spc_runOpcode(spc) - 1);
      count++;
      now++;
      // A jump back is where a loop closes: look for an idle one there.
      if (IdleLoops && spc->pc <= pc && end - now >= kIdleMinStretch) {
        store();
        if (!apu->idle_valid || idle_step_at(apu) < 0) idle_look_at_head(apu);
        skipped = apu->idle_valid && idle_skip(apu, end, limit);
        load();
        if (skipped) break;
      }
    }
    if (skipped) continue;  // samples were made on the way: a new limit
    // Up to the limit only counters move (a stopped core idles).
    if (const uint64_t skip = limit - now) {
      if (spc->stopped && left == 0) spc->cycles = 1;
      else left = static_cast<uint8_t>(left - skip);
      count += static_cast<uint32_t>(skip);
      now = limit;
    }
    if (limit == end) break;
    // The cycle at the limit, as apu_cycle runs it (the timers catch up later).
    apu->apu_cycles = now;
    apply_due_writes(apu);
    if (left == 0) left = static_cast<uint8_t>(spc_runOpcode(spc) - 1);
    else left--;
    if ((count & 31) == 0) dsp_cycle(dsp);
    count++;
    now++;
  }
  store();
}

// Out of line, so the plain loop keeps its registers to itself.
[[gnu::noinline]] void run_cycles_counting_idle_loops(Apu* apu, uint64_t end) { run_cycles<true>(apu, end); }

// n > 0 cycles. Idle loops are looked for only in batches long enough to
// pay for it.
inline void run_batch(Apu* apu, uint64_t n) {
  if (n >= kIdleMinStretch && g_apu_idle_skip) run_cycles_counting_idle_loops(apu, apu->apu_cycles + n);
  else run_cycles<false>(apu, apu->apu_cycles + n);
}

}  // namespace

void apu_run_cycles(Apu* apu, uint64_t n) {
  if (apu && n) run_batch(apu, n);
}

bool apu_runToGuestCycle(Apu* apu, uint64_t g, uint64_t budget) {
  if (!apu) return false;
  if (!apu->anchor_valid || g < apu->anchor_guest) return true;
  uint64_t target = apu->anchor_apu + (g - apu->anchor_guest);
  if (target < apu->last_due) target = apu->last_due;
  if (target < apu->ports_read_to) target = apu->ports_read_to;  // where held reads left it
  if (apu->queue_read == apu->queue_write) {
    // Nothing queued (the usual catch-up of a port read): one stretch, and
    // running it cannot queue anything.
    if (apu->apu_cycles >= target) return true;
    const uint64_t n = target - apu->apu_cycles;
    if (n <= budget) {
      // A port read's catch-up is mostly a few cycles: the plain loop here,
      // without another call.
      if (n >= kIdleMinStretch && g_apu_idle_skip) run_cycles_counting_idle_loops(apu, target);
      else run_cycles<false>(apu, target);
      return true;
    }
  }
  while (apu->apu_cycles < target || queue_front_due_by(apu, target)) {
    if (budget == 0) return false;
    if (apu->apu_cycles < target) {
      const uint64_t n = std::min(target - apu->apu_cycles, budget);
      apu_run_cycles(apu, n);
      budget -= n;
    } else {
      apu_cycle(apu);
      budget--;
    }
  }
  return true;
}

bool apu_runUntilPortQueueEmpty(Apu* apu, uint64_t budget) {
  if (!apu) return false;
  while (apu->queue_read != apu->queue_write) {
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
  return true;
}

bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint64_t budget) {
  if (!apu) return false;
  for (;;) {
    if (apu->in_ports[port & 3] != value) set_in_port(apu, port, value);
    if (apu->out_ports[0] == 0xAA && apu->out_ports[1] == 0xBB) return true;
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
}

bool apu_finishHleTransfer(Apu* apu, uint16_t entry, uint64_t budget) {
  if (!apu) return false;
  set_in_port(apu, 2, static_cast<uint8_t>(entry & 0xFF));
  set_in_port(apu, 3, static_cast<uint8_t>(entry >> 8));
  set_in_port(apu, 1, 0);
  set_in_port(apu, 0, 0xCC);
  while (apu->out_ports[0] != 0xCC) {
    if (budget == 0) return false;
    apu_cycle(apu);
    budget--;
  }
  std::memset(apu->in_ports, 0, sizeof(apu->in_ports));
  return true;
}

void apu_port_sched_save(const Apu* apu, ApuPortSchedSnapshot* s) {
  if (!apu || !s) return;
  std::memcpy(s->queue, apu->queue, sizeof(s->queue));
  s->queue_read = apu->queue_read;
  s->queue_write = apu->queue_write;
  s->apu_cycles = apu->apu_cycles;
  s->anchor_guest = apu->anchor_guest;
  s->anchor_apu = apu->anchor_apu;
  s->last_guest = apu->last_guest;
  s->last_due = apu->last_due;
  s->anchor_valid = apu->anchor_valid;
}

void apu_port_sched_restore(Apu* apu, const ApuPortSchedSnapshot* s) {
  if (!apu || !s) return;
  timers_catch_up(apu);  // the timers stand at the old count; they move with it
  std::memcpy(apu->queue, s->queue, sizeof(apu->queue));
  apu->queue_read = s->queue_read;
  apu->queue_write = s->queue_write;
  apu->apu_cycles = s->apu_cycles;
  apu->anchor_guest = s->anchor_guest;
  apu->anchor_apu = s->anchor_apu;
  apu->last_guest = s->last_guest;
  apu->last_due = s->last_due;
  apu->anchor_valid = s->anchor_valid;
  apu->timer_cycle = apu->apu_cycles;
  ports_hold_forget(apu);
  apu->ports_read_to = 0;  // the reads after the image are undone with it
}

uint8_t apu_cpuRead(Apu* apu, uint16_t a) {
  if ((a & 0xFFF0) != 0x00F0) {
    if (a >= 0xFFC0 && apu->ipl_readable) return kApuBootRom[a - 0xFFC0];
    return apu->aram[a];
  }
  switch (a) {
    case 0xF2: return apu->dsp_address;
    case 0xF3: return dsp_read(apu->dsp, apu->dsp_address & 0x7F);
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
      const uint8_t v = apu->in_ports[a - 0xF4];
      audio_trace_on_spc_port_read(static_cast<uint8_t>(a - 0xF4), v);
      return v;
    }
    case 0xF8: case 0xF9: return apu->spare_regs[a - 0xF8];
    case 0xFD: case 0xFE: case 0xFF: {
      timers_catch_up(apu);
      ApuTimer& t = apu->timers[a - 0xFD];
      const uint8_t v = t.out;
      t.out = 0;
      return v;
    }
    default: return 0;  // $F0, $F1, $FA-$FC read back as 0
  }
}

void apu_cpuWrite(Apu* apu, uint16_t a, uint8_t v) {
  apu->aram[a] = v;
  if ((a & 0xFFF0) != 0x00F0) return;
  switch (a) {
    case 0xF1:
      timers_catch_up(apu);
      for (int i = 0; i < 3; ++i) {
        const uint8_t on = (v >> i) & 1;
        if (on && !apu->timers[i].enabled) {
          apu->timers[i].inner = 0;
          apu->timers[i].out = 0;
        }
        apu->timers[i].enabled = on;
      }
      if (v & 0x10) apu->in_ports[0] = apu->in_ports[1] = 0;
      if (v & 0x20) apu->in_ports[2] = apu->in_ports[3] = 0;
      apu->ipl_readable = v >> 7;
      break;
    case 0xF2: apu->dsp_address = v; break;
    case 0xF3:
      if (apu->dsp_address < 0x80) dsp_write(apu->dsp, apu->dsp_address, v);
      break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
      apu->out_ports[a - 0xF4] = v;
      audio_trace_on_spc_port_write(static_cast<uint8_t>(a - 0xF4), v);
      break;
    case 0xF8: case 0xF9: apu->spare_regs[a - 0xF8] = v; break;
    case 0xFA: case 0xFB: case 0xFC:
      timers_catch_up(apu);
      apu->timers[a - 0xFA].target = v;
      break;
    default: break;  // $F0, $FD-$FF: RAM only
  }
}

void apu_saveload(Apu* apu, SaveLoadHandler* h) {
  if (!apu || !h) return;
  apu_run_to_held_reads(apu);  // a saved block stands where the reads left it
  apu->ports_read_to = 0;
  timers_catch_up(apu);  // the block holds the timers as of now
  h->transfer(h, apu->aram, kApuSaveBlockSize);
  apu->timer_cycle = apu->apu_cycles;
  dsp_saveload(apu->dsp, h);
  spc_saveload(apu->spc, h);
  ports_hold_forget(apu);  // a loaded machine holds nothing
}
