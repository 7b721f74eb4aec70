// The audio lock's back-pressure: the producer's outermost release waits for
// the consumer while the ring holds more than 4096 frames, gives up after
// 0.25 s and then stops waiting until the consumer has run again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hw/apu_lock.h"

namespace {

std::atomic<size_t> g_fill{0};
size_t fake_fill() { return g_fill.load(); }

// The wait's clock and pause are the test's: the clock moves only when a
// case says so, so no figure depends on how fast the machine is.
std::atomic<int64_t> g_now_ms{0};
std::atomic<bool> g_clock_moves{false};
std::atomic<int> g_pauses{0};
std::atomic<int> g_drain_after{-1};  // pauses before the ring empties by itself
int64_t fake_now_ms() { return g_now_ms.load(); }
void fake_pause() {
  const int n = ++g_pauses;
  if (g_clock_moves) {
    g_now_ms += 1;
  } else {
    std::this_thread::yield();  // a consumer thread gets its turn
  }
  if (n == g_drain_after.load()) g_fill = 10;
}

// Pauses one outermost release took.
int release_pauses() {
  g_pauses = 0;
  RtlApuLock();
  RtlApuUnlock();
  return g_pauses.load();
}

class apu_lock : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlApuLockResetThreadForTests();
    RtlApuLockSetRingProbe(fake_fill);
    RtlApuLockSetWaitHooksForTests(fake_now_ms, fake_pause);
    g_now_ms = 0;
    g_clock_moves = false;
    g_drain_after = -1;
  }
  void TearDown() override {
    RtlApuLockSetWaitHooksForTests(nullptr, nullptr);
    RtlApuLockSetRingProbe(nullptr);
    RtlApuLockResetThreadForTests();
  }
};

TEST_F(apu_lock, waits_only_above_4096_frames_for_the_producer) {
  RtlApuSetProducerActive(true);
  g_fill = 4096;
  EXPECT_EQ(release_pauses(), 0);
  EXPECT_FALSE(RtlApuConsumerStalled());

  // 4097: the release waits, with the lock given back between pauses, until
  // a consumer thread drains the ring (the clock stands still, so only the
  // drain can end the wait).
  g_fill = 4097;
  std::atomic<bool> drained{false}, released{false};
  std::thread consumer([&] {
    while (g_pauses.load() == 0) {
      if (released) return;  // the release did not wait at all
      std::this_thread::yield();
    }
    RtlApuLock();
    RtlApuNoteCallback();
    g_fill = 1000;
    drained = true;
    RtlApuUnlock();
  });
  EXPECT_GT(release_pauses(), 0);
  EXPECT_TRUE(drained.load()) << "the release ended before the ring drained";
  released = true;
  consumer.join();
  EXPECT_TRUE(RtlApuProducerActive());
  EXPECT_FALSE(RtlApuConsumerStalled());
}

TEST_F(apu_lock, nested_and_non_producer_releases_never_wait) {
  g_fill = 8000;
  EXPECT_EQ(release_pauses(), 0);  // producer flag off
  EXPECT_FALSE(RtlApuConsumerStalled());
  RtlApuSetProducerActive(true);
  RtlApuLock();
  RtlApuLock();
  g_pauses = 0;
  RtlApuUnlock();  // inner: depth still 1
  EXPECT_EQ(g_pauses.load(), 0);
  EXPECT_FALSE(RtlApuConsumerStalled());
  EXPECT_EQ(RtlApuLockDepth(), 1);
  RtlApuSetProducerActive(false);
  RtlApuUnlock();
  EXPECT_EQ(RtlApuLockDepth(), 0);
}

TEST_F(apu_lock, stalled_consumer_costs_one_quarter_second_then_nothing_until_it_runs) {
  g_fill = 8000;
  g_clock_moves = true;  // 1 ms per pause
  RtlApuSetProducerActive(true);
  EXPECT_EQ(release_pauses(), 250);
  EXPECT_TRUE(RtlApuConsumerStalled());
  EXPECT_FALSE(RtlApuProducerActive());  // the wait turned the producer off

  // The next paced frame sets the flag again: still no wait while the
  // callback has not run since the stall.
  RtlApuSetProducerActive(true);
  EXPECT_EQ(release_pauses(), 0);
  EXPECT_TRUE(RtlApuConsumerStalled());
  EXPECT_TRUE(RtlApuProducerActive());  // no new wait, so no new stall

  // Once the callback ran, waiting resumes (and ends when the ring drains).
  RtlApuNoteCallback();
  g_drain_after = 20;
  EXPECT_EQ(release_pauses(), 20);
  EXPECT_FALSE(RtlApuConsumerStalled());  // drained before the budget ran out
  EXPECT_TRUE(RtlApuProducerActive());
}

TEST_F(apu_lock, the_audio_thread_shares_the_one_mutex) {
  // While the emulation holds the lock, the audio side cannot enter.
  std::atomic<bool> entered{false};
  RtlApuLock();
  std::thread audio([&] {
    RtlApuLock();
    entered = true;
    RtlApuUnlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  RtlApuUnlock();
  audio.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
