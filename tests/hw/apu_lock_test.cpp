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

double release_seconds() {
  RtlApuLock();
  const auto t0 = std::chrono::steady_clock::now();
  RtlApuUnlock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class apu_lock : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlApuLockResetThreadForTests();
    RtlApuLockSetRingProbe(fake_fill);
  }
  void TearDown() override {
    RtlApuLockSetRingProbe(nullptr);
    RtlApuLockResetThreadForTests();
  }
};

TEST_F(apu_lock, waits_only_above_4096_frames_for_the_producer) {
  RtlApuSetProducerActive(true);
  g_fill = 4096;
  EXPECT_LT(release_seconds(), 0.2);  // far below the 0.25 s a wait would give up after
  EXPECT_FALSE(RtlApuConsumerStalled());

  // 4097: the release waits; a consumer thread drains the ring after ~30 ms.
  // The release must end no earlier than the drain (a fixed minimum wait
  // would depend on when each thread got the processor).
  g_fill = 4097;
  std::atomic<std::chrono::steady_clock::rep> drained_at{0};
  std::thread consumer([&drained_at] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    RtlApuLock();
    RtlApuNoteCallback();
    drained_at = std::chrono::steady_clock::now().time_since_epoch().count();
    g_fill = 1000;
    RtlApuUnlock();
  });
  release_seconds();
  const auto released_at = std::chrono::steady_clock::now().time_since_epoch().count();
  consumer.join();
  EXPECT_NE(drained_at.load(), 0);
  EXPECT_GE(released_at, drained_at.load());
  // It ended because the ring drained, not at the 0.25 s budget.
  EXPECT_TRUE(RtlApuProducerActive());
  EXPECT_FALSE(RtlApuConsumerStalled());
}

TEST_F(apu_lock, nested_and_non_producer_releases_never_wait) {
  g_fill = 8000;
  EXPECT_LT(release_seconds(), 0.2);  // producer flag off
  EXPECT_FALSE(RtlApuConsumerStalled());
  RtlApuSetProducerActive(true);
  RtlApuLock();
  RtlApuLock();
  auto t0 = std::chrono::steady_clock::now();
  RtlApuUnlock();  // inner: depth still 1
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.2);
  EXPECT_FALSE(RtlApuConsumerStalled());
  EXPECT_EQ(RtlApuLockDepth(), 1);
  RtlApuSetProducerActive(false);
  RtlApuUnlock();
  EXPECT_EQ(RtlApuLockDepth(), 0);
}

TEST_F(apu_lock, stalled_consumer_costs_one_quarter_second_then_nothing_until_it_runs) {
  g_fill = 8000;
  RtlApuSetProducerActive(true);
  const double first = release_seconds();
  EXPECT_GE(first, 0.24);
  EXPECT_LT(first, 1.0);
  EXPECT_TRUE(RtlApuConsumerStalled());
  EXPECT_FALSE(RtlApuProducerActive());  // the wait turned the producer off

  // The next paced frame sets the flag again: still no wait while the
  // callback has not run since the stall.
  RtlApuSetProducerActive(true);
  EXPECT_LT(release_seconds(), 0.2);
  EXPECT_TRUE(RtlApuConsumerStalled());
  EXPECT_TRUE(RtlApuProducerActive());  // no new wait, so no new stall

  // Once the callback ran, waiting resumes (and ends when the ring drains).
  RtlApuNoteCallback();
  std::thread consumer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_fill = 10;
  });
  const double again = release_seconds();
  consumer.join();
  EXPECT_GE(again, 0.015);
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
