// Run-ahead on the save-state test cartridge: the machine advances one frame
// per host frame, the host hears exactly the plain frames' sound and sees the
// picture of the frame `depth` ahead.
#include "services/runahead.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hw/snes.h"
#include "runtime/io.h"
#include "services/rollback.h"
#include "state_machine.h"

using state_test::StateMachine;

namespace {

// The capture hook is a plain function, so it reaches the running fixture's machine through this
// pointer, which SetUp sets. The three statics outlive a single test, so SetUp also clears the
// other two.
StateMachine* s_sm;
std::vector<uint64_t> s_shown;
int s_phase0;

// Phase 0 is only counted. Any other phase draws the machine as it stands at that moment and
// records the picture's hash, so s_shown holds what the player would see.
void capture(void*, int phase) {
  if (phase == 0) {
    s_phase0++;
    return;
  }
  s_sm->draw();
  s_shown.push_back(s_sm->picture_hash());
}

// Input that holds still for ten frames at a time.
uint32_t slow_pad(int frame) { return (frame / 10) % 2 ? 1u : 0u; }

class runahead : public ::testing::Test {
 protected:
  void SetUp() override {
    snes_runahead_reset_for_tests();
    s_sm = &sm;
    s_shown.clear();
    s_phase0 = 0;
  }
  // Run-ahead is reset while the machine still exists. The variable is removed so that a depth set
  // by one test cannot reach the next.
  void TearDown() override {
    snes_runahead_reset_for_tests();
    sm.shutdown();
    unsetenv("TESSERA_RUNAHEAD");
  }
  // A failed ASSERT here returns from this helper only: the test is marked failed, but its body
  // carries on.
  void boot(const RtlGameInfo* base = nullptr) { ASSERT_TRUE(sm.boot(base)); }
  StateMachine sm;
};

// GoogleTest allows one stderr capture at a time, so call this before a test starts its own
// capture, never inside it.
std::string captured_set_frames(int n) {
  testing::internal::CaptureStderr();
  snes_runahead_set_frames(n);
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST_F(runahead, depth_setting_and_messages) {
  // Depths are clamped to 0..4: 7 becomes 4, and -1 below becomes 0, which reads as off.
  EXPECT_EQ(captured_set_frames(7), "[runahead] 4 frame(s)\n");
  EXPECT_EQ(snes_runahead_frames(), 4);
  EXPECT_EQ(captured_set_frames(4), "");  // unchanged: silent
  EXPECT_EQ(captured_set_frames(-1), "[runahead] 0 frame(s) (off)\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  setenv("TESSERA_RUNAHEAD", "2", 1);
  testing::internal::CaptureStderr();
  snes_runahead_configure();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runahead] 2 frame(s)\n");
  EXPECT_EQ(snes_runahead_frames(), 2);
  // An empty variable is not taken as zero: the depth of 2 set before stays.
  setenv("TESSERA_RUNAHEAD", "", 1);
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 2);
  EXPECT_FALSE(snes_runahead_active());  // no machine
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
}

TEST_F(runahead, without_a_capture_it_warns_once_and_leaves_the_frame_to_the_caller) {
  boot();
  captured_set_frames(2);
  EXPECT_TRUE(snes_runahead_active());
  testing::internal::CaptureStderr();
  // A result of 0 means no frame was run and the caller must run it; the frame counter still at 0
  // confirms that.
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runahead] host provided no frame capture; disabling run-ahead\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(snes_frame_counter, 0u);
  // Switching run-ahead on again does not re-arm the warning: the second refusal is silent.
  captured_set_frames(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Speculative frames say nothing about the host's playback, so while run-ahead
// is on the machine's sound catch-up gives the sound unit no wall time.
TEST_F(runahead, while_on_the_sound_catch_up_takes_no_wall_time) {
  boot();
  // Depth 0 is the control: it shows that the same 20 ms do accrue when run-ahead is off.
  for (int frames : {0, 2}) {
    SCOPED_TRACE(frames);
    captured_set_frames(frames);
    // Static, because a lambda that converts to a plain function pointer cannot capture a local.
    static uint64_t s_now_ms;
    s_now_ms = 1000;
    rtl_apu_set_wall_clock_for_tests([] { return s_now_ms; });
    rtl_accumulate_apu_catchup();  // notes the time
    // Drops whatever the first call added, so the check sees only the 20 ms step.
    g_snes->apu_accrual = 0;
    s_now_ms += 20;
    rtl_accumulate_apu_catchup();
    rtl_apu_set_wall_clock_for_tests(nullptr);
    EXPECT_EQ(g_snes->apu_accrual > 0, frames == 0);
  }
}

TEST_F(runahead, depth_two_shows_two_frames_ahead_and_plays_only_the_real_frames) {
  constexpr int K = 40;
  // Plain run: the picture and sound of every frame.
  boot();
  std::vector<uint64_t> plain_picture, plain_audio;
  // Two frames more than K, because host frame 39 is compared with plain picture 41.
  for (int f = 0; f < K + 2; f++) {
    sm.host_frame(slow_pad(f));
    plain_picture.push_back(sm.picture_hash());
    plain_audio.push_back(sm.audio_hash());
  }
  sm.shutdown();

  boot();
  captured_set_frames(2);
  snes_runahead_set_capture(capture, nullptr);
  testing::internal::CaptureStderr();
  for (int f = 0; f < K; f++) {
    uint32_t before = snes_frame_counter;
    ASSERT_EQ(snes_runahead_run_frame(slow_pad(f)), 1);
    EXPECT_EQ(snes_frame_counter, before + 1) << f;
    sm.render_audio();
    // The first block fades from whatever the renderer played last, before
    // this machine existed.
    if (f > 0) {
      EXPECT_EQ(sm.audio_hash(), plain_audio[f]) << "sound of host frame " << f;
    }
    // The call knows only this frame's pad, so the picture ahead can match the plain run only if
    // the pad holds for two more frames. At f = 7 the pads of 7, 8 and 9 are all 0 and picture 9
    // is compared; at f = 8 frame 10 presses 1, so the check is skipped.
    if (slow_pad(f) == slow_pad(f + 1) && slow_pad(f) == slow_pad(f + 2)) {
      EXPECT_EQ(s_shown.back(), plain_picture[f + 2]) << "picture of host frame " << f;
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[runahead] snapshot buffer is "), std::string::npos);
  // One picture per host frame, not one per speculative frame.
  EXPECT_EQ(int(s_shown.size()), K);
  EXPECT_EQ(s_phase0, K);
  EXPECT_EQ(snes_runahead_frames(), 2);
}

namespace {
int s_refusals_left;
// A size of 0 is the refusal. With 119 left, 119 calls return 0 and the next returns 16.
uint32_t refuse_then_allow() { return s_refusals_left-- > 0 ? 0 : 16; }
uint32_t extra_save(void* dst, uint32_t room) {
  if (room < 4) return 0;
  std::memset(dst, 0x42, 4);
  return 4;
}
bool s_load_fails;
int extra_load(const void*, uint32_t) { return s_load_fails ? 0 : 1; }
}  // namespace

TEST_F(runahead, the_120th_refusal_in_a_row_turns_it_off) {
  RtlGameInfo info{};
  info.rollback_extra_size = refuse_then_allow;
  info.rollback_save = extra_save;
  info.rollback_load = extra_load;
  boot(&info);
  captured_set_frames(1);
  snes_runahead_set_capture(capture, nullptr);
  s_refusals_left = 119;
  testing::internal::CaptureStderr();
  for (int f = 0; f < 119; f++) ASSERT_EQ(snes_runahead_run_frame(0), 1);
  EXPECT_EQ(snes_runahead_frames(), 1);
  EXPECT_EQ(s_phase0, 0);  // every frame ran plain
  s_refusals_left = 0;
  // One allowed frame breaks the streak, so the 119 refusals before it do not add to those that
  // follow.
  snes_runahead_run_frame(0);  // allowed: the count starts over
  EXPECT_EQ(s_phase0, 1);
  s_refusals_left = 120;
  for (int f = 0; f < 119; f++) snes_runahead_run_frame(0);
  EXPECT_EQ(snes_runahead_frames(), 1);
  // The 120th refusal in a row.
  snes_runahead_run_frame(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_NE(err.find("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n"),
            std::string::npos);
  // 119 + 1 + 119 + 1: refused frames still advance the game, including the one that turns
  // run-ahead off.
  EXPECT_EQ(snes_frame_counter, 240u);
}

TEST_F(runahead, a_failing_rollback_load_turns_it_off_with_the_machine_intact) {
  RtlGameInfo info{};
  info.rollback_extra_size = [] { return uint32_t(16); };
  info.rollback_save = extra_save;
  info.rollback_load = extra_load;
  s_load_fails = false;
  // Reference: the machine after 10 frames and two more (where the failed
  // rollback leaves it: at the last speculative frame).
  boot(&info);
  // 9 plain frames, 1 real frame through run-ahead and 2 speculative ones make 12.
  for (int f = 0; f < 12; f++) RtlRunFrame(0);
  const uint64_t ahead = sm.wram_hash();
  sm.shutdown();

  boot(&info);
  for (int f = 0; f < 9; f++) RtlRunFrame(0);
  captured_set_frames(2);
  snes_runahead_set_capture(capture, nullptr);
  s_load_fails = true;
  testing::internal::CaptureStderr();
  // Still 1: the real frame did run, so the caller must not run it again.
  EXPECT_EQ(snes_runahead_run_frame(0), 1);
  std::string err = testing::internal::GetCapturedStderr();
  s_load_fails = false;
  EXPECT_NE(err.find("[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 2 extra frame(s))\n"),
            std::string::npos);
  EXPECT_EQ(snes_runahead_frames(), 0);
  // The counter stands at 10 host frames although work RAM matches the machine after 12.
  EXPECT_EQ(snes_frame_counter, 10u);
  EXPECT_EQ(sm.wram_hash(), ahead);
}
