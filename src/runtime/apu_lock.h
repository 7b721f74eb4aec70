#pragma once
// The audio lock: one recursive mutex shared by the emulation thread and the
// audio thread. It guards the APU, the S-DSP output ring, MSU-1 and the mod
// PCM voices.
#include <cstddef>

void RtlApuLock();
// Releases one nesting level. The outermost release on the emulation thread
// first lets the audio thread drain the output ring (see below).
void RtlApuUnlock();
// Nesting depth of the calling thread (0 when it does not hold the lock).
int RtlApuLockDepth();

// The emulation thread is the one that produces audio; mark it once at start.
void RtlApuLockSetEmulationThread();
// The outermost release on the emulation thread waits, in 1 ms sleeps for at
// most 0.25 s, while `frames_waiting` reports more than 4096 queued output
// frames, unless `consumer_stalled` says the audio side is not draining.
// Either may be null; with no probe installed the release does not wait.
typedef size_t (*RtlApuRingFillProbe)();
typedef bool (*RtlApuConsumerStalledProbe)();
void RtlApuLockSetRingProbe(RtlApuRingFillProbe frames_waiting, RtlApuConsumerStalledProbe consumer_stalled);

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
