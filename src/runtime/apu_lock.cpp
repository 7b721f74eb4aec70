#include "runtime/apu_lock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::recursive_mutex s_mutex;
thread_local int t_depth;
std::atomic<bool> s_have_emulation_thread{false};
std::thread::id s_emulation_thread;
std::atomic<RtlApuRingFillProbe> s_fill_probe{nullptr};
std::atomic<RtlApuConsumerStalledProbe> s_stalled_probe{nullptr};

constexpr size_t kDrainAbove = 4096;
constexpr auto kDrainBudget = std::chrono::milliseconds(250);

bool on_emulation_thread() {
  return s_have_emulation_thread.load(std::memory_order_acquire) && std::this_thread::get_id() == s_emulation_thread;
}

}  // namespace

void RtlApuLock() {
  s_mutex.lock();
  t_depth++;
}

void RtlApuUnlock() {
  if (t_depth <= 0) return;  // not held by this thread: nothing to release
  if (t_depth == 1 && on_emulation_thread()) {
    RtlApuRingFillProbe fill = s_fill_probe.load(std::memory_order_acquire);
    RtlApuConsumerStalledProbe stalled = s_stalled_probe.load(std::memory_order_acquire);
    // The ring's fill level first: it is cheap, and below the mark the wait
    // below would not run whatever the consumer does (the stall probe reads
    // the clock).
    if (fill && fill() > kDrainAbove && !(stalled && stalled())) {
      // Let the audio thread catch up before producing more: keeps the ring
      // from overflowing when the emulation runs ahead of playback.
      auto start = std::chrono::steady_clock::now();
      while (fill() > kDrainAbove && std::chrono::steady_clock::now() - start < kDrainBudget) {
        s_mutex.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_mutex.lock();
      }
    }
  }
  t_depth--;
  s_mutex.unlock();
}

int RtlApuLockDepth() { return t_depth; }

void RtlApuLockSetEmulationThread() {
  s_emulation_thread = std::this_thread::get_id();
  s_have_emulation_thread.store(true, std::memory_order_release);
}

void RtlApuLockSetRingProbe(RtlApuRingFillProbe frames_waiting, RtlApuConsumerStalledProbe consumer_stalled) {
  s_fill_probe.store(frames_waiting, std::memory_order_release);
  s_stalled_probe.store(consumer_stalled, std::memory_order_release);
}
