#pragma once
// The APU time line: the CPU side of the four APU ports and the catch-up that
// runs the sound unit to the guest CPU's time. Port writes are scheduled on
// the APU's time line rather than applied at once; reads first bring the APU
// up to the guest CPU's position. The guest clock is the execution core's: it
// binds g_apu_guest_master_clock to its CPU record.
#include <cstdint>

// The guest CPU's master-cycle counter the time line follows (a clock
// standing at 0 until the execution core binds its own).
extern const uint64_t* g_apu_guest_master_clock;
// Bumped by 256 for every I/O-window access of the accessors; the second one
// only for $2140-$217F. The APU catch-up turns them into APU time.
extern uint64_t g_main_cpu_cycles_estimate;
extern uint64_t g_apu_pace_cycles_estimate;

// The APU port write path: observers, the APU caught up to the guest CPU's
// time, then the scheduled queue.
void RtlApuWrite(uint16_t addr, uint8_t value);
// With the audio lock held: run the APU up to the guest CPU's time.
void rtl_sync_apu_to_cpu_locked();
// The same for a read of the CPU-side port bytes: it may leave the APU
// behind while those bytes cannot change before the CPU's time (see
// apu_ports_hold); everything else looking at the APU uses the full sync.
void rtl_sync_apu_for_port_read_locked();
// The same for the guest CPU's position at master time `master` of the
// current frame (a catch-up the execution core put off until someone looks).
void rtl_sync_apu_to_master_locked(uint64_t master);
// Guest time the execution core has run but not yet handed to the APU (its
// interpreter books time and leaves the catch-up to whoever looks next). The
// core installs the hand-over; every APU sync, port write and frame-boundary
// sync calls it first, and a stage that looks at the APU from outside those
// paths calls rtl_apu_catch_up_pending itself.
typedef void (*RtlApuPendingHook)();
void rtl_apu_set_pending_hook(RtlApuPendingHook hook);
void rtl_apu_catch_up_pending();
void rtl_accumulate_apu_catchup();
// Replaces the wall clock (milliseconds) of the catch-up's wall-time part, so
// a test decides how much time passed; null restores the real one.
void rtl_apu_set_wall_clock_for_tests(uint64_t (*now_ms)());
void rtl_apu_pace_check();
// The interpreter bridge's APU flush marks the guest time it brought the APU
// up to, so the pace check does not repeat it.
void rtl_apu_set_last_sync_master(uint64_t master);

// Frame time line.
// Opens the frame's APU time line at the guest CPU's current master time.
void rtl_apu_frame_timeline_begin();
// Runs the APU to the end of the frame just counted (frame-boundary sync).
void rtl_apu_frame_boundary_sync();
int rtl_apu_frame_timeline_active();
void RtlEnableExtendedFrameTiming();
// Read on every port access of the interpreter, so inline.
extern uint8_t g_apu_extended_timing;
inline int rtl_apu_extended_frame_timing() { return g_apu_extended_timing; }
double RtlLastFramePeriods();
void rtl_apu_snapshot_pacing(uint64_t* frame_start_master, uint8_t* valid);
void rtl_apu_restore_pacing(uint64_t frame_start_master, uint8_t valid);
// The pacing values a rollback image carries besides g_apu_pace_cycles_estimate
// and g_main_cpu_cycles_estimate: the catch-up marks, the frame time line and
// the 32-byte frame clock of extended frame timing.
struct RtlApuFrameClock {
  uint64_t ext_frame_start;
  uint64_t prev_frame_end;
  uint64_t this_frame_end;
  uint64_t last_frame_length;
};
static_assert(sizeof(RtlApuFrameClock) == 32, "the frame clock is a 32-byte record");
struct RtlApuPacing {
  uint64_t last_sync_cycles;  // pace estimate at the last catch-up
  uint64_t last_sync_master;
  uint64_t frame_start_master;
  uint8_t frame_time_valid;
  RtlApuFrameClock frame_clock;
};
void rtl_apu_pacing_get(RtlApuPacing* out);
void rtl_apu_pacing_set(const RtlApuPacing* in);
// Guest APU time (APU cycles) of the guest CPU's current position, or of its
// position at a master time of the current frame.
uint64_t rtl_apu_guest_time_now();
uint64_t rtl_apu_guest_time_at(uint64_t master);

// APU port observers. A write observer returns true to swallow the write; a
// read observer may change the byte and returns true to stop the chain.
typedef bool (*RtlApuPortObserver)(uint16_t addr, uint8_t value);
typedef bool (*RtlApuPortReadObserver)(uint16_t addr, uint8_t* value);
int RtlAddApuPortObserver(RtlApuPortObserver fn);
int RtlRemoveApuPortObserver(RtlApuPortObserver fn);
int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn);
int RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn);
// Every port read passes its byte through here, so the usual case of no
// read observer is decided inline.
extern int g_apu_read_observer_count;
uint8_t rtl_apu_port_observers_read_chain(uint16_t addr, uint8_t value);
inline uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value) {
  return g_apu_read_observer_count ? rtl_apu_port_observers_read_chain(addr, value) : value;
}
int rtl_apu_port_observers_filter(uint16_t addr, uint8_t value, void* context);
void RtlNetplayAudioReset();

// Forgets the time line and the catch-up marks, starting them at `master`
// (the execution core's host-pacing reset).
void rtl_apu_time_line_reset(uint64_t master);
// Marks the APU caught up to this pace estimate and master time (after an
// upload brought it there by other means).
void rtl_apu_mark_synced(uint64_t pace_estimate, uint64_t master);
