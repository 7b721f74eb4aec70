// Rewind: ring configuration, snapshots every few frames, the browser's
// selection and commit, and the strip image, on the save-state test cartridge.
#include "services/rewind.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "services/snapshot.h"
#include "state_machine.h"

using state_test::StateMachine;

namespace {

void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

class rewind : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    sm.shutdown();
  }
  void clear() {
    snes_rewind_reset_for_tests();
    for (const char* v : {"TESSERA_REWIND", "TESSERA_REWIND_DEPTH", "TESSERA_REWIND_INTERVAL"}) unsetenv(v);
  }
  void configure_quietly() {
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    testing::internal::GetCapturedStderr();
  }
  // One simulated frame the way the host feeds rewind: the frame, its picture.
  void frame() {
    sm.host_frame(0);
    snes_rewind_note_framebuffer(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
    testing::internal::CaptureStderr();
    snes_rewind_note_frame();
    testing::internal::GetCapturedStderr();
  }
  uint16_t nmi_count() const { return uint16_t(g_ram[0x10] | g_ram[0x11] << 8); }
  StateMachine sm;
};

}  // namespace

TEST_F(rewind, configuration_from_host_and_environment) {
  struct Case {
    int host_enabled, host_depth, host_interval;
    const char *on, *depth, *interval;
    bool enabled;
    int want_depth, want_interval;
  };
  const Case cases[] = {
      {1, 0, 0, nullptr, nullptr, nullptr, true, 60, 6},
      {1, 0, 0, nullptr, "2", nullptr, true, 4, 6},
      {1, 0, 0, nullptr, "1000", "0", true, 240, 1},
      {1, 0, 0, nullptr, "", "99", true, 60, 60},
      {1, 30, 3, nullptr, nullptr, nullptr, true, 30, 3},
      {1, 30, 3, nullptr, "8", "2", true, 8, 2},
      {1, 0, 0, "0", nullptr, nullptr, false, 60, 6},
      {1, 0, 0, "off", nullptr, nullptr, false, 60, 6},
      {1, 0, 0, "No", nullptr, nullptr, false, 60, 6},
      {1, 0, 0, "false", nullptr, nullptr, false, 60, 6},
      {1, 0, 0, "1", nullptr, nullptr, true, 60, 6},
      {1, 0, 0, "yes", nullptr, nullptr, true, 60, 6},
      {0, 0, 0, nullptr, nullptr, nullptr, false, 60, 6},
      {0, 0, 0, "1", nullptr, nullptr, false, 60, 6},
  };
  for (const Case& c : cases) {
    clear();
    snes_rewind_set_defaults(c.host_enabled, c.host_depth, c.host_interval);
    set_env("TESSERA_REWIND", c.on);
    set_env("TESSERA_REWIND_DEPTH", c.depth);
    set_env("TESSERA_REWIND_INTERVAL", c.interval);
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    std::string err = testing::internal::GetCapturedStderr();
    std::string label = std::string(c.on ? c.on : "-") + "/" + (c.depth ? c.depth : "-") + "/" +
                        (c.interval ? c.interval : "-") + " host " + std::to_string(c.host_enabled);
    EXPECT_EQ(snes_rewind_enabled(), c.enabled) << label;
    if (c.enabled) {
      EXPECT_EQ(snes_rewind_depth(), c.want_depth) << label;
      EXPECT_EQ(snes_rewind_interval(), c.want_interval) << label;
      char line[128];
      std::snprintf(line, sizeof line, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n",
                    c.want_depth, c.want_interval, c.want_interval * c.want_depth / 60.0);
      EXPECT_EQ(err, line) << label;
    }
  }
}

TEST_F(rewind, the_ring_keeps_the_newest_and_a_commit_loads_the_selection) {
  ASSERT_TRUE(sm.boot());
  set_env("TESSERA_REWIND_DEPTH", "4");
  set_env("TESSERA_REWIND_INTERVAL", "2");
  configure_quietly();
  std::vector<uint16_t> taken;  // NMI count at each snapshot
  for (int f = 0; f < 12; f++) {
    frame();
    if (f % 2 == 1) taken.push_back(nmi_count());
  }
  ASSERT_EQ(taken.size(), 6u);
  EXPECT_EQ(snes_rewind_count(), 4);
  EXPECT_GT(snes_rewind_memory_bytes(), 4 * size_t(300000));

  ASSERT_TRUE(snes_rewind_open());
  EXPECT_TRUE(snes_rewind_is_open());
  snes_rewind_step(1);  // already the newest
  EXPECT_EQ(snes_rewind_selection(), 0);
  for (int i = 0; i < 5; i++) snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selection(), 3);  // the oldest held
  frame();                                 // no snapshots while the browser is open
  EXPECT_EQ(snes_rewind_count(), 4);
  uint64_t gen = RtlStateGeneration();
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_open());
  EXPECT_EQ(nmi_count(), taken[2]);  // the fourth-newest of six
  EXPECT_EQ(RtlStateGeneration(), gen + 1);
  EXPECT_EQ(snes_rewind_count(), 1);
  EXPECT_FALSE(snes_rewind_open());  // one snapshot is not enough to browse
}

// The slots share one block of memory: after the ring has wrapped, the
// oldest slot still holds every byte it was taken with, and loading it gives
// back the machine a save at that moment gave.
TEST_F(rewind, the_oldest_slot_of_a_wrapped_ring_loads_the_bytes_it_was_taken_with) {
  ASSERT_TRUE(sm.boot());
  set_env("TESSERA_REWIND_DEPTH", "4");
  set_env("TESSERA_REWIND_INTERVAL", "1");
  configure_quietly();
  std::vector<std::vector<uint8_t>> images;  // a save right after each snapshot
  for (int f = 0; f < 7; f++) {
    frame();
    std::vector<uint8_t> image(0x100000);
    image.resize(RtlSaveSnapshotToMemory(image.data(), image.size()));
    ASSERT_GT(image.size(), 200000u);
    images.push_back(std::move(image));
  }
  ASSERT_EQ(snes_rewind_count(), 4);
  ASSERT_TRUE(snes_rewind_open());
  for (int i = 0; i < 3; i++) snes_rewind_step(-1);
  testing::internal::CaptureStderr();
  snes_rewind_commit();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::vector<uint8_t> now(0x100000);
  now.resize(RtlSaveSnapshotToMemory(now.data(), now.size()));
  EXPECT_TRUE(now == images[3]) << "the snapshot of frame 3 came back changed";
  EXPECT_FALSE(images[3] == images[6]);
}

TEST_F(rewind, committing_two_of_five_leaves_three_with_the_loaded_one_newest) {
  ASSERT_TRUE(sm.boot());
  set_env("TESSERA_REWIND_DEPTH", "8");
  set_env("TESSERA_REWIND_INTERVAL", "1");
  configure_quietly();
  std::vector<uint16_t> taken;
  for (int f = 0; f < 5; f++) {
    frame();
    taken.push_back(nmi_count());
  }
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(snes_rewind_count(), 3);
  EXPECT_EQ(nmi_count(), taken[2]);
  // The loaded snapshot is now the newest: browsing from it goes back in order.
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_step(-1);
  snes_rewind_commit();
  EXPECT_EQ(nmi_count(), taken[1]);
  EXPECT_EQ(snes_rewind_count(), 2);
}

TEST_F(rewind, age_texts) {
  struct Case {
    const char* interval;
    int selection;
    const char* want;
  };
  const Case cases[] = {{"6", 5, "-0.5S"}, {"6", 19, "-1.9S"}, {"59", 1, "-1.0S"}, {"6", 0, "-0.0S"}, {"60", 3, "-3.0S"}};
  ASSERT_TRUE(sm.boot());
  for (const Case& c : cases) {
    clear();
    set_env("TESSERA_REWIND_DEPTH", "30");
    set_env("TESSERA_REWIND_INTERVAL", c.interval);
    configure_quietly();
    // Enough snapshots to select from, one per interval.
    int interval = atoi(c.interval);
    int snapshots = c.selection + 1 < 2 ? 2 : c.selection + 1;
    for (int f = 0; f < snapshots * interval; f++) snes_rewind_note_frame();
    ASSERT_TRUE(snes_rewind_open()) << c.want;
    for (int i = 0; i < c.selection; i++) snes_rewind_step(-1);
    char text[32];
    snes_rewind_age_text(text, sizeof text);
    EXPECT_STREQ(text, c.want);
    snes_rewind_close();
    EXPECT_EQ(snes_rewind_selection(), 0);
  }
}

TEST_F(rewind, strip_image) {
  ASSERT_TRUE(sm.boot());
  set_env("TESSERA_REWIND_INTERVAL", "1");
  configure_quietly();
  const uint32_t* px = nullptr;
  int w = -1, h = -1;
  EXPECT_FALSE(snes_rewind_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  for (int f = 0; f < 3; f++) frame();
  ASSERT_TRUE(snes_rewind_open());
  ASSERT_TRUE(snes_rewind_overlay_image(&px, &w, &h));
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  auto at = [&](int x, int y) { return px[y * 512 + x]; };
  EXPECT_EQ(at(2, 2), 0xE0101014u);
  EXPECT_EQ(at(499, 31), 0xFFE0E0E0u);  // track full at the newest
  EXPECT_EQ(at(2, 170), 0xFF171B25u);    // footer
  // Columns 0-2 empty, 3-5 hold the three snapshots, the newest (5) framed white.
  for (int k = 0; k < 3; k++) EXPECT_EQ(at(12 + 78 * k + 30, 42 + 30), 0xE0101014u) << k;
  EXPECT_EQ(at(11 + 78 * 3, 41), 0xFF404048u);
  EXPECT_EQ(at(11 + 78 * 4, 60), 0xFF404048u);
  EXPECT_EQ(at(11 + 78 * 5, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(12 + 78 * 5, 50), 0xFFFFFFFFu);  // the inner ring
  EXPECT_EQ(at(84 + 78 * 5, 105), 0xFFFFFFFFu);
  // Picture pixels: the thumbnail of the frame (x 72 -> source column 128,
  // row 63 -> 112), nearest neighbour, opaque.
  const uint32_t want = sm.pixels[(10 * 112 / 63) * 224 / 112 * 256 + (20 * 128 / 72) * 256 / 128] | 0xFF000000u;
  EXPECT_EQ(at(12 + 78 * 5 + 20, 42 + 10), want);

  // At the oldest the track is two pixels long and the frame moves left.
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  ASSERT_TRUE(snes_rewind_overlay_image(&px, &w, &h));
  EXPECT_EQ(at(13, 31), 0xFFE0E0E0u);
  EXPECT_EQ(at(14, 31), 0xFF303030u);
  EXPECT_EQ(at(11 + 78 * 3, 41), 0xFFFFFFFFu);
  EXPECT_EQ(at(11 + 78 * 5, 41), 0xFF404048u);
}
