#pragma once
// The audio lock: one recursive mutex shared by the emulation thread and the
// audio thread. It guards the APU, the S-DSP output ring, MSU-1 and the mod
// PCM voices.
//
// Back-pressure: the outermost release on a thread that has marked itself as
// the producer (the emulation thread during a paced frame with an open audio
// device) waits, in 1 ms sleeps with the lock released, for at most 0.25 s
// while the ring holds more than 4096 frames, so the emulation cannot run
// ahead of the sound card. When a wait times out the consumer counts as
// stalled and the producer flag drops; no release waits again until the audio
// callback has run once more.
#include <cstddef>
#include <cstdint>

// The calling thread's nesting depth. A nested lock or release (every port
// read inside a held polling stretch) only counts, inline; the outermost ones
// take and release the mutex out of line.
extern __thread int g_apu_lock_depth;
void rtl_apu_lock_outermost();
void rtl_apu_unlock_outermost();
inline void RtlApuLock() {
  if (g_apu_lock_depth++ == 0) rtl_apu_lock_outermost();
}
// Releases one nesting level, applying back-pressure on the outermost one.
inline void RtlApuUnlock() {
  if (g_apu_lock_depth > 1) {
    --g_apu_lock_depth;
    return;
  }
  rtl_apu_unlock_outermost();
}
// Nesting depth of the calling thread (0 when it does not hold the lock).
int RtlApuLockDepth();

// Frames waiting in the output ring; null: the release never waits.
typedef size_t (*RtlApuRingFillProbe)();
void RtlApuLockSetRingProbe(RtlApuRingFillProbe frames_waiting);

// The calling thread's producer flag (thread-local; only the emulation thread
// sets it).
void RtlApuSetProducerActive(bool on);
bool RtlApuProducerActive();
// Whether the calling thread's last wait timed out (thread-local).
bool RtlApuConsumerStalled();

// The audio callback counts each of its runs, holding the lock.
void RtlApuNoteCallback();
uint64_t RtlApuCallbackCount();

// Forgets the calling thread's stall memory and producer flag (tests).
void RtlApuLockResetThreadForTests();
// Replaces the wait's clock (milliseconds) and its 1 ms pause, so a test can
// decide when the budget runs out instead of depending on the machine's
// speed; null restores the real ones.
void RtlApuLockSetWaitHooksForTests(int64_t (*now_ms)(), void (*pause)());

// Holds a lock for one scope through a lock/unlock pair: the audio lock, or
// whatever a module's seam put in its place.
struct RtlApuLockScope {
  RtlApuLockScope(void (*lock)() = RtlApuLock, void (*unlock)() = RtlApuUnlock) : unlock_(unlock) { lock(); }
  ~RtlApuLockScope() { unlock_(); }
  RtlApuLockScope(const RtlApuLockScope&) = delete;
  RtlApuLockScope& operator=(const RtlApuLockScope&) = delete;

 private:
  void (*unlock_)();
};
