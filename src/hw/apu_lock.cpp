#include "hw/apu_lock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Nesting is counted per thread, so the mutex itself is taken only by a
// thread's outermost lock (the emulation thread nests: a port read inside a
// held batch, a sync inside a port write).
std::mutex s_mutex;
thread_local bool t_producer_active;
thread_local bool t_consumer_stalled;
thread_local uint64_t t_stalled_callback;
std::atomic<uint64_t> s_callback_count{0};
std::atomic<RtlApuRingFillProbe> s_fill_probe{nullptr};

constexpr size_t kDrainAbove = 4096;
constexpr int64_t kDrainBudgetMs = 250;

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void pause_1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::atomic<int64_t (*)()> s_now_ms{steady_ms};
std::atomic<void (*)()> s_pause{pause_1ms};

}  // namespace

__thread int g_apu_lock_depth;

// Reached with the depth just raised from 0.
void rtl_apu_lock_outermost() { s_mutex.lock(); }

// Reached with the depth at 1 or below.
void rtl_apu_unlock_outermost() {
  if (g_apu_lock_depth <= 0) return;  // not held by this thread: nothing to release
  g_apu_lock_depth = 0;
  RtlApuRingFillProbe fill = s_fill_probe.load(std::memory_order_acquire);
  bool wait = t_producer_active && fill;
  if (wait && t_consumer_stalled) {
    // A stalled consumer gets no more waiting until it has run again.
    if (s_callback_count.load(std::memory_order_relaxed) == t_stalled_callback)
      wait = false;
    else
      t_consumer_stalled = false;
  }
  if (wait && fill() > kDrainAbove) {
    int64_t (*now_ms)() = s_now_ms.load(std::memory_order_relaxed);
    void (*pause)() = s_pause.load(std::memory_order_relaxed);
    const int64_t deadline = now_ms() + kDrainBudgetMs;
    while (fill() > kDrainAbove) {
      s_mutex.unlock();
      pause();
      s_mutex.lock();
      if (now_ms() >= deadline) {
        t_consumer_stalled = true;
        t_stalled_callback = s_callback_count.load(std::memory_order_relaxed);
        t_producer_active = false;
        break;
      }
    }
  }
  s_mutex.unlock();
}

int RtlApuLockDepth() { return g_apu_lock_depth; }

void RtlApuLockSetRingProbe(RtlApuRingFillProbe frames_waiting) {
  s_fill_probe.store(frames_waiting, std::memory_order_release);
}

void RtlApuSetProducerActive(bool on) { t_producer_active = on; }
bool RtlApuProducerActive() { return t_producer_active; }
bool RtlApuConsumerStalled() { return t_consumer_stalled; }

void RtlApuNoteCallback() { s_callback_count.fetch_add(1, std::memory_order_relaxed); }
uint64_t RtlApuCallbackCount() { return s_callback_count.load(std::memory_order_relaxed); }

void RtlApuLockResetThreadForTests() {
  t_producer_active = false;
  t_consumer_stalled = false;
  t_stalled_callback = 0;
}

void RtlApuLockSetWaitHooksForTests(int64_t (*now_ms)(), void (*pause)()) {
  s_now_ms.store(now_ms ? now_ms : steady_ms, std::memory_order_relaxed);
  s_pause.store(pause ? pause : pause_1ms, std::memory_order_relaxed);
}
