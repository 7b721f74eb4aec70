#include "hw/apu_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/audio_trace.h"
#include "hw/dsp.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"

uint64_t g_main_cpu_cycles_estimate;
int g_apu_read_observer_count;
uint8_t g_apu_extended_timing;
uint64_t g_apu_pace_cycles_estimate;
// Set by the interpreter bridge: 1 while an interpreter run drives guest time,
// 0 while a bounced generated routine runs (the machine's HVBJOY read and the
// APU catch-up look at it).
uint32_t g_interp_apu_driving;

namespace {

// Stands in for the guest CPU clock until the execution core binds its own.
const uint64_t s_unbound_clock = 0;

constexpr uint64_t kApuCyclesPerFrame = 17088;
constexpr uint64_t kMasterPerFrame = 357368;
constexpr uint64_t kLastInFrameOffset = 357367;
constexpr uint64_t kSyncBudget = 1048576;

// Frame time line.
uint8_t s_timeline_valid;
uint64_t s_frame_start_master;
uint64_t s_ext_frame_start;
uint64_t s_prev_frame_end;
uint64_t s_this_frame_end;
uint64_t s_last_frame_length;
// APU cycles given to short frames beyond the clocks they took (every frame
// gets at least a whole frame of sound time). Later long frames give them
// back, never going below a whole frame themselves, so over a run the sound
// unit runs the guest's time and not more: with frames alternating long and
// short (a large DMA every other frame) it otherwise ran ahead of the picture
// and the output ring filled up. Bounded so that no one-off stretch shortens
// many frames after it.
uint64_t s_short_frame_credit;
constexpr uint64_t kMaxShortFrameCredit = 4 * kApuCyclesPerFrame;

// Catch-up before the time line exists.
uint64_t s_last_sync_estimate;
uint64_t s_last_sync_master;
double s_touch_scale = -1.0;
// Its wall-clock part: while no host drains the output ring, the sound unit
// is also given the wall time that passed (so a game that polls the sound
// CPU before its first frame is not left waiting on a stopped clock).
uint64_t (*s_wall_ms)() = audio_trace_wall_ms;
uint32_t s_seen_ring_read;
uint64_t s_ring_read_seen_ms;  // 0: never seen move
uint64_t s_last_catchup_ms;    // 0: no catch-up yet
constexpr uint64_t kHostConsumingWithinMs = 250;
constexpr uint64_t kMaxWallStepMs = 32;
constexpr uint64_t kApuCyclesPerWallMs = 1024;

constexpr int kMaxObservers = 8;
RtlApuPortObserver s_write_observers[kMaxObservers];
int s_write_observer_count;
RtlApuPortReadObserver s_read_observers[kMaxObservers];

Apu* machine_apu() { return g_snes ? g_snes->apu : nullptr; }

RtlApuPendingHook s_pending_hook;

double touch_scale() {
  if (s_touch_scale < 0) {
    const char* v = std::getenv("TESSERA_APU_TOUCH_CYCLES");
    double d = v && *v ? std::strtod(v, nullptr) / 256.0 : 0.0;
    s_touch_scale = d > 0 ? d : 1.0;
  }
  return s_touch_scale;
}


}  // namespace

const uint64_t* g_apu_guest_master_clock = &s_unbound_clock;

namespace {

inline uint64_t guest_time_at(uint64_t m) {
  if (!g_apu_extended_timing) {
    uint64_t d = m - s_frame_start_master;  // unsigned on purpose: a clock behind the start counts as the frame end
    if (d > kLastInFrameOffset) d = kLastInFrameOffset;
    return static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame + d * kApuCyclesPerFrame / kMasterPerFrame;
  }
  if (m < s_ext_frame_start) return s_prev_frame_end;
  return s_prev_frame_end + (m - s_ext_frame_start) * kApuCyclesPerFrame / kMasterPerFrame;
}

}  // namespace

uint64_t rtl_apu_guest_time_now() { return guest_time_at(*g_apu_guest_master_clock); }
uint64_t rtl_apu_guest_time_at(uint64_t m) { return guest_time_at(m); }

void rtl_apu_set_pending_hook(RtlApuPendingHook hook) { s_pending_hook = hook; }

void rtl_apu_catch_up_pending() {
  if (s_pending_hook) s_pending_hook();
  apu_run_to_held_reads(machine_apu());
}

void RtlApuWrite(uint16_t a, uint8_t v) {
  if (rtl_apu_port_observers_filter(a, v, nullptr)) return;
  RtlApuLock();
  // Whoever writes (the interpreter, generated code, DMA), the sound CPU
  // first runs up to this instant. Only up to it: a write already due at
  // this very cycle stays queued, so the new one lands on the same cycle
  // behind it, exactly where it would without the catch-up.
  rtl_apu_catch_up_pending();
  if (!s_timeline_valid) {
    rtl_accumulate_apu_catchup();
    if (g_snes) snes_catchupApu(g_snes);
  } else if (Apu* apu = machine_apu(); apu && apu->anchor_valid) {
    const uint64_t g = rtl_apu_guest_time_now();
    if (g >= apu->anchor_guest) {
      const uint64_t target = apu->anchor_apu + (g - apu->anchor_guest);
      if (target > apu->apu_cycles) {
        const uint64_t n = target - apu->apu_cycles;
        audio_trace_set_producer(1);
        apu_run_cycles(apu, n);
        audio_trace_set_producer(0);
        audio_trace_on_guest_sync(0, n);
      }
    }
  }
  Apu* apu = machine_apu();
  if (apu) {
    uint8_t port = a & 3;
    audio_trace_on_cpu_port_write(port, v);
    if (s_timeline_valid) {
      uint64_t t = rtl_apu_guest_time_now();
      while (!apu_schedulePortWrite(apu, port, v, t)) apu_cycle(apu);
    } else {
      apu_writePortNow(apu, port, v);
    }
  }
  RtlApuUnlock();
}

namespace {

// Every sync in one body, so a port read's catch-up is one call deep. A
// port read only needs the CPU-side port bytes: while they hold (the sound
// CPU spins in an idle loop that writes nothing before the read's instant)
// it takes them as they are and leaves the cycles to the next catch-up.
template <bool PortRead>
[[gnu::always_inline]] inline void sync_apu_to_master(uint64_t master) {
  if (!s_timeline_valid) {
    apu_run_to_held_reads(machine_apu());
    rtl_accumulate_apu_catchup();
    if (g_snes) snes_catchupApu(g_snes);
    return;
  }
  Apu* apu = machine_apu();
  if (!apu) return;
  const uint64_t g = guest_time_at(master);
  if (PortRead && apu_ports_hold(apu, g)) return;
  uint64_t before = apu->apu_cycles;
  audio_trace_set_producer(1);
  bool done = apu_runToGuestCycle(apu, g, kSyncBudget);
  audio_trace_set_producer(0);
  if (const uint64_t ran = apu->apu_cycles - before) audio_trace_on_guest_sync(0, ran);
  if (!done) std::fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
  if (PortRead) apu_ports_hold_look(apu);
}

}  // namespace

void rtl_sync_apu_to_cpu_locked() {
  rtl_apu_catch_up_pending();
  sync_apu_to_master<false>(*g_apu_guest_master_clock);
}

void rtl_sync_apu_for_port_read_locked() {
  if (s_pending_hook) s_pending_hook();
  sync_apu_to_master<true>(*g_apu_guest_master_clock);
}

void rtl_sync_apu_to_master_locked(uint64_t master) { sync_apu_to_master<false>(master); }

void rtl_accumulate_apu_catchup() {
  if (g_interp_apu_driving) return;
  uint64_t delta = g_apu_pace_cycles_estimate - s_last_sync_estimate;
  s_last_sync_estimate = g_apu_pace_cycles_estimate;
  if (g_snes) {
    double scaled = std::trunc(static_cast<double>(delta) * touch_scale());
    g_snes->apu_accrual += scaled * 2 / 7;
  }
  s_last_sync_master = *g_apu_guest_master_clock;

  const uint64_t now = s_wall_ms();
  if (g_runahead_active_hook && g_runahead_active_hook()) {
    // Speculative frames say nothing about the host's playback.
    s_last_catchup_ms = now;
    audio_trace_on_pace(1, 0, s_ring_read_seen_ms ? now - s_ring_read_seen_ms : 0);
    return;
  }
  const Dsp* dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  if (dsp && dsp->ring_read != s_seen_ring_read) {
    s_seen_ring_read = dsp->ring_read;
    s_ring_read_seen_ms = now;
  }
  const bool consuming = s_ring_read_seen_ms != 0 && now - s_ring_read_seen_ms < kHostConsumingWithinMs;
  uint64_t added = 0;
  if (s_last_catchup_ms != 0 && !consuming) {
    added = std::min(now - s_last_catchup_ms, kMaxWallStepMs) * kApuCyclesPerWallMs;
    if (g_snes) g_snes->apu_accrual += static_cast<double>(added);
  }
  s_last_catchup_ms = now;
  audio_trace_on_pace(consuming ? 1 : 0, static_cast<uint32_t>(added),
                      s_ring_read_seen_ms ? now - s_ring_read_seen_ms : 0);
}

void rtl_apu_set_wall_clock_for_tests(uint64_t (*now_ms)()) { s_wall_ms = now_ms ? now_ms : audio_trace_wall_ms; }

void rtl_apu_pace_check() {
  if (snes_frame_counter == 0) return;
  if (*g_apu_guest_master_clock - s_last_sync_master < 1024) return;
  RtlApuLock();
  s_last_sync_master = *g_apu_guest_master_clock;
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

void rtl_apu_set_last_sync_master(uint64_t master) { s_last_sync_master = master; }

void rtl_apu_time_line_reset(uint64_t master) {
  s_timeline_valid = 0;
  s_ext_frame_start = 0;
  s_prev_frame_end = 0;
  s_this_frame_end = 0;
  s_last_frame_length = 0;
  s_short_frame_credit = 0;
  s_frame_start_master = master;
  s_last_sync_estimate = 0;
  s_last_sync_master = master;
  // A rebuilt or reset machine's ring counts from 0 again.
  s_seen_ring_read = 0;
  s_ring_read_seen_ms = 0;
  s_last_catchup_ms = 0;
}

void rtl_apu_mark_synced(uint64_t pace_estimate, uint64_t master) {
  s_last_sync_estimate = pace_estimate;
  s_last_sync_master = master;
}

void rtl_apu_frame_timeline_begin() {
  s_frame_start_master = *g_apu_guest_master_clock;
  s_timeline_valid = 1;
  s_ext_frame_start = *g_apu_guest_master_clock;
  s_prev_frame_end = s_this_frame_end;
}

void rtl_apu_frame_boundary_sync() {
  RtlApuLock();
  rtl_apu_catch_up_pending();
  uint64_t target;
  if (!g_apu_extended_timing) {
    target = static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame;
  } else {
    uint64_t m = *g_apu_guest_master_clock;
    uint64_t length = m < s_ext_frame_start ? 0 : (m - s_ext_frame_start) * kApuCyclesPerFrame / kMasterPerFrame;
    if (length > kApuCyclesPerFrame) {
      uint64_t back = std::min(s_short_frame_credit, length - kApuCyclesPerFrame);
      length -= back;
      s_short_frame_credit -= back;
    } else {
      s_short_frame_credit = std::min(kMaxShortFrameCredit, s_short_frame_credit + (kApuCyclesPerFrame - length));
      length = kApuCyclesPerFrame;
    }
    target = s_prev_frame_end + length;
    s_last_frame_length = length;
    s_this_frame_end = target;
  }
  Apu* apu = machine_apu();
  if (apu) {
    uint64_t before = apu->apu_cycles;
    audio_trace_set_producer(1);
    bool done = apu_runToGuestCycle(apu, target, kSyncBudget);
    audio_trace_set_producer(0);
    audio_trace_on_guest_sync(1, apu->apu_cycles - before);
    if (!done) std::fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  }
  RtlApuUnlock();
}

int rtl_apu_frame_timeline_active() { return s_timeline_valid; }
void RtlEnableExtendedFrameTiming() { g_apu_extended_timing = 1; }

double RtlLastFramePeriods() {
  if (g_apu_extended_timing && s_last_frame_length) return static_cast<double>(s_last_frame_length) / kApuCyclesPerFrame;
  return 1.0;
}

void rtl_apu_snapshot_pacing(uint64_t* frame_start_master, uint8_t* valid) {
  if (frame_start_master) *frame_start_master = s_frame_start_master;
  if (valid) *valid = s_timeline_valid;
}

void rtl_apu_restore_pacing(uint64_t frame_start_master, uint8_t valid) {
  s_frame_start_master = frame_start_master;
  s_timeline_valid = valid;
}

void rtl_apu_pacing_get(RtlApuPacing* out) {
  if (!out) return;
  out->last_sync_cycles = s_last_sync_estimate;
  out->last_sync_master = s_last_sync_master;
  out->frame_start_master = s_frame_start_master;
  out->frame_time_valid = s_timeline_valid;
  out->frame_clock = RtlApuFrameClock{s_ext_frame_start, s_prev_frame_end, s_this_frame_end, s_last_frame_length};
}

void rtl_apu_pacing_set(const RtlApuPacing* in) {
  if (!in) return;
  s_last_sync_estimate = in->last_sync_cycles;
  s_last_sync_master = in->last_sync_master;
  s_frame_start_master = in->frame_start_master;
  s_timeline_valid = in->frame_time_valid ? 1 : 0;
  s_ext_frame_start = in->frame_clock.ext_frame_start;
  s_prev_frame_end = in->frame_clock.prev_frame_end;
  s_this_frame_end = in->frame_clock.this_frame_end;
  s_last_frame_length = in->frame_clock.last_frame_length;
}

int RtlAddApuPortObserver(RtlApuPortObserver fn) {
  if (!fn) return 0;
  for (int i = 0; i < s_write_observer_count; i++)
    if (s_write_observers[i] == fn) return 1;
  if (s_write_observer_count == kMaxObservers) return 0;
  s_write_observers[s_write_observer_count++] = fn;
  return 1;
}

int RtlRemoveApuPortObserver(RtlApuPortObserver fn) {
  for (int i = 0; i < s_write_observer_count; i++) {
    if (s_write_observers[i] != fn) continue;
    for (int j = i + 1; j < s_write_observer_count; j++) s_write_observers[j - 1] = s_write_observers[j];
    s_write_observer_count--;
    return 1;
  }
  return 0;
}

int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn) {
  if (!fn) return 0;
  for (int i = 0; i < g_apu_read_observer_count; i++)
    if (s_read_observers[i] == fn) return 1;
  if (g_apu_read_observer_count == kMaxObservers) return 0;
  s_read_observers[g_apu_read_observer_count++] = fn;
  return 1;
}

int RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn) {
  for (int i = 0; i < g_apu_read_observer_count; i++) {
    if (s_read_observers[i] != fn) continue;
    for (int j = i + 1; j < g_apu_read_observer_count; j++) s_read_observers[j - 1] = s_read_observers[j];
    g_apu_read_observer_count--;
    return 1;
  }
  return 0;
}

uint8_t rtl_apu_port_observers_read_chain(uint16_t addr, uint8_t value) {
  for (int i = 0; i < g_apu_read_observer_count; i++)
    if (s_read_observers[i](addr, &value)) break;
  return value;
}

int rtl_apu_port_observers_filter(uint16_t addr, uint8_t value, void*) {
  bool swallowed = false;
  for (int i = 0; i < s_write_observer_count; i++)
    if (s_write_observers[i](addr, value)) swallowed = true;  // later observers still see the write
  return swallowed ? 1 : 0;
}

void RtlNetplayAudioReset() {}
