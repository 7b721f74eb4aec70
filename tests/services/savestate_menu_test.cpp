// The save-state menu: pad and key handling, slot actions and their status
// lines, thumbnail files, the viewport and the panel image.
#include "services/savestate_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/sram/sram.h"
#include "services/osd.h"
#include "services/snapshot.h"
#include "state_machine.h"
#include "support/osd_pictures.h"
#include "util/crc32.h"

using state_test::StateMachine;

namespace {

constexpr uint32_t B = kSavestatePadB, A = kSavestatePadA, X = kSavestatePadX, UP = kSavestatePadUp,
                   DOWN = kSavestatePadDown, CHORD = kSavestateMenuChord;

using tessera_test::osd_bytes;
using tessera_test::osd_for;

// A PNG of 0xAARRGGBB pixels (stored deflate blocks), for looking at panels.
void write_png(const std::string& path, const uint32_t* px, int w, int h) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    for (int x = 0; x < w; x++) {
      uint32_t p = px[y * w + x];
      raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t off = 0; off < raw.size(); off += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - off);
    z.push_back(off + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + off, raw.begin() + off + n);
  }
  uint32_t adler = b << 16 | a;
  z.insert(z.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    uint32_t n = uint32_t(data.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    uint32_t c = crc32_compute(body.data(), body.size());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  };
  chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
                 uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0});
  chunk("IDAT", z);
  chunk("IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

class savestate_menu : public ::testing::Test {
 protected:
  void SetUp() override {
    snes_savestate_menu_reset_for_tests();
    snes_osd_reset_for_tests();
    RtlSetSaveRoot(dir.path.c_str());
  }
  void TearDown() override {
    snes_savestate_menu_reset_for_tests();
    snes_osd_reset_for_tests();
    RtlSetSaveRoot(nullptr);
    RtlSetSnapshotCartridge(nullptr);
    sm.shutdown();
  }
  void open() {
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(CHORD), 1);
    snes_savestate_menu_poll_nav(CHORD, 0);
    snes_savestate_menu_poll_nav(0, 0);
  }
  void press(uint32_t button, int32_t now = 0) {
    snes_savestate_menu_poll_nav(button, now);
    snes_savestate_menu_poll_nav(0, now);
  }
  tessera_test::TempDir dir;
  StateMachine sm;
};

}  // namespace

TEST_F(savestate_menu, pad_samples_and_times) {
  enum Op { kOpen, kNav, kFilter };
  struct Step {
    Op op;
    uint32_t pad;
    int32_t now;
    int want;  // open: result; nav: selection after; filter: the pad the game sees
    bool open_after;
  };
  const int32_t T = 0x7FFFFF00;  // the tick counter wraps during the hold below
  const Step steps[] = {
      {kOpen, kSavestatePadSelect, 0, 0, false},
      {kOpen, CHORD, 0, 1, true},                // rising edge of Select+R
      {kNav, CHORD, 0, 0, true},                 // still held: nothing new pressed
      {kNav, 0, 0, 0, true},
      {kNav, DOWN, 1000, 1, true},               // moves at once
      {kNav, DOWN, 1349, 1, true},
      {kNav, DOWN, 1350, 2, true},               // after 350 ms
      {kNav, DOWN, 1439, 2, true},
      {kNav, DOWN, 1440, 3, true},               // then every 90 ms
      {kNav, DOWN, 1530, 4, true},
      {kNav, DOWN | UP, 1620, 5, true},          // Down wins over Up
      {kNav, 0, 1700, 5, true},
      {kNav, UP, 1800, 4, true},
      {kNav, 0, 1800, 4, true},
      {kNav, UP, T, 3, true},
      {kNav, UP, int32_t(uint32_t(T) + 349u), 3, true},
      {kNav, UP, int32_t(uint32_t(T) + 350u), 2, true},   // past 0x7FFFFFFF
      {kNav, UP, int32_t(uint32_t(T) + 439u), 2, true},
      {kNav, UP, int32_t(uint32_t(T) + 440u), 1, true},
      {kNav, UP, int32_t(uint32_t(T) + 530u), 0, true},
      {kNav, UP, int32_t(uint32_t(T) + 620u), 12, true},  // wraps to the quick slot
      {kNav, 0, 0, 12, true},
      {kNav, DOWN, 5000, 0, true},                        // and back to slot 0
      {kNav, 0, 5000, 0, true},
      {kNav, B, 5000, 0, false},                          // B closes, still held
      {kFilter, B | DOWN, 0, DOWN, false},                // B stays hidden from the game
      {kFilter, B, 0, 0, false},
      {kOpen, CHORD, 0, 1, true},
      {kNav, CHORD, 0, 0, true},
      {kNav, 0, 0, 0, true},
      {kNav, CHORD, 0, 0, false},                         // the chord again closes
      {kOpen, CHORD, 0, 0, false},                        // held: no reopen
      {kOpen, 0, 0, 0, false},
      {kFilter, 0, 0, 0, false},                          // released: the guard lifts
      {kFilter, B, 0, int(B), false},
      {kOpen, CHORD, 0, 1, true},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++);
    if (s.op == kOpen) {
      EXPECT_EQ(snes_savestate_menu_poll_open(s.pad), s.want);
    } else if (s.op == kNav) {
      snes_savestate_menu_poll_nav(s.pad, s.now);
      EXPECT_EQ(snes_savestate_menu_selected(), s.want);
    } else {
      EXPECT_EQ(int(snes_savestate_menu_filter_guest_input(s.pad)), s.want);
    }
    EXPECT_EQ(snes_savestate_menu_is_open(), s.open_after);
  }
}

TEST_F(savestate_menu, keys) {
  open();
  struct Key {
    int key;
    int want;
  };
  for (Key k : {Key{'1', 0}, Key{'9', 8}, Key{'0', 9}, Key{'-', 10}, Key{'=', 11}, Key{'q', 12}, Key{'z', 12}}) {
    snes_savestate_menu_handle_key(k.key, 0);
    EXPECT_EQ(snes_savestate_menu_selected(), k.want) << char(k.key);
  }
  snes_savestate_menu_handle_key('3', 1);  // repeats do nothing
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  snes_savestate_menu_handle_key(27, 1);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_handle_key(8, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  snes_savestate_menu_handle_key('2', 0);  // closed: ignored
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  open();
  snes_savestate_menu_handle_key(27, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

TEST_F(savestate_menu, saving_loading_and_empty_slots) {
  ASSERT_TRUE(sm.boot());
  for (int f = 0; f < 6; f++) sm.host_frame(0);
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
  open();

  // Slot index 4 is shown as 05, and the on-screen message names it 5 too.
  snes_savestate_menu_handle_key('5', 0);
  const std::vector<uint8_t> empty5 = osd_for("Slot 5 empty");
  press(A);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 05 IS EMPTY");
  EXPECT_TRUE(osd_bytes() == empty5);
  EXPECT_TRUE(snes_savestate_menu_is_open());

  const std::vector<uint8_t> saved5 = osd_for("Slot 5 saved");
  press(X);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 05");
  EXPECT_TRUE(osd_bytes() == saved5);
  const std::string slot = dir.file("save4.sav");
  EXPECT_EQ(tessera_test::read_file(slot).size(), RtlSaveSnapshotToMemory(nullptr, 0));

  // The thumbnail file, byte for byte.
  std::vector<uint8_t> thumb = tessera_test::read_file(slot + ".thumb");
  ASSERT_EQ(thumb.size(), kSavestateThumbFileSize);
  std::vector<uint8_t> want = {'S', 'T', 'H', 'B', 128, 0, 0, 0, 112, 0, 0, 0};
  for (uint32_t y = 0; y < 112; y++)
    for (uint32_t x = 0; x < 128; x++) {
      uint32_t p = sm.pixels[(224 * y / 112) * 256 + x * 256 / 128] | 0xFF000000u;
      want.insert(want.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)});
    }
  EXPECT_TRUE(thumb == want);

  // Load: the machine goes back and the menu closes.
  for (int f = 0; f < 4; f++) sm.host_frame(0);
  const uint16_t count_then = uint16_t(g_ram[0x10] | g_ram[0x11] << 8) - 4;
  const std::vector<uint8_t> loaded5 = osd_for("Slot 5 loaded");
  press(A);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_STREQ(snes_savestate_menu_status(), "");
  EXPECT_TRUE(osd_bytes() == loaded5);
  EXPECT_EQ(uint16_t(g_ram[0x10] | g_ram[0x11] << 8), count_then);

  // A damaged slot keeps the menu open with a status line.
  open();
  std::vector<uint8_t> bad = tessera_test::read_file(slot);
  bad.resize(bad.size() / 2);
  FILE* f = std::fopen(slot.c_str(), "wb");
  std::fwrite(bad.data(), 1, bad.size(), f);
  std::fclose(f);
  const std::vector<uint8_t> failed5 = osd_for("Slot 5 load failed");
  testing::internal::CaptureStdout();
  press(A);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 05");
  EXPECT_TRUE(osd_bytes() == failed5);  // the words a load key shows too
  EXPECT_TRUE(snes_savestate_menu_is_open());

  // The quick slot.
  snes_savestate_menu_handle_key('q', 0);
  const std::vector<uint8_t> quick_empty = osd_for("Quick slot is empty");
  press(A);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SLOT IS EMPTY");
  EXPECT_TRUE(osd_bytes() == quick_empty);
  press(X);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK STATE SAVED");
  EXPECT_FALSE(tessera_test::read_file(dir.file("savequick.sav")).empty());

  // A save that cannot be written, told on screen as well, with the
  // system's reason.
  RtlSetSaveRoot(dir.file("missing/deeper").c_str());
  snes_savestate_menu_handle_key('2', 0);
  const std::vector<uint8_t> failed2 = osd_for("Slot 2 not saved: No such file or directory");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  press(X);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 02");
  EXPECT_TRUE(osd_bytes() == failed2);
  RtlSetSaveRoot(dir.path.c_str());
}

// A slot whose file the player made read-only is not saved from the menu:
// the status line and the on-screen message say why, and the file, its mode
// and its thumbnail stay as they were.
TEST_F(savestate_menu, a_read_only_slot_is_not_saved_and_says_why) {
  ASSERT_TRUE(sm.boot());
  for (int f = 0; f < 6; f++) sm.host_frame(0);
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
  const struct Case {
    int key, slot;
    const char *status, *shown;
  } cases[] = {
      {'2', 1, "SLOT 02 IS READ-ONLY: NOT SAVED", "Slot 2 not saved: read-only"},
      {'q', kSnapshotQuickSlot, "QUICK SLOT IS READ-ONLY: NOT SAVED", "Quick slot not saved: read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string slot = rtl_snapshot_slot_path(c.slot);
    tessera_test::write_text(slot, "a state the player keeps");
    tessera_test::write_text(slot + ".thumb", "its picture");
    ASSERT_EQ(chmod(slot.c_str(), 0444), 0);
    open();
    snes_savestate_menu_handle_key(c.key, 0);
    const std::vector<uint8_t> shown = osd_for(c.shown);
    testing::internal::CaptureStderr();
    press(X);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(snes_savestate_menu_status(), c.status);
    EXPECT_TRUE(osd_bytes() == shown);
    EXPECT_NE(err.find("[saves] State not saved: " + slot + " is read-only"), std::string::npos) << err;
    EXPECT_EQ(tessera_test::read_text(slot), "a state the player keeps");
    EXPECT_EQ(tessera_test::read_text(slot + ".thumb"), "its picture");
    struct stat st;
    ASSERT_EQ(stat(slot.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    snes_savestate_menu_close();
  }
}

// While Autosave is on, the slot it writes at quit is marked in the menu and
// a save there says so; a state of another cartridge is refused with its
// reason in the status line.
TEST_F(savestate_menu, the_autosave_slot_is_marked_and_another_cartridges_state_refused) {
  ASSERT_TRUE(sm.boot());
  for (int f = 0; f < 4; f++) sm.host_frame(0);
  auto blue_in_label = [] {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    int n = 0;
    if (!snes_savestate_menu_overlay_image(&px, &w, &h)) return -1;
    for (int y = 52 + 30; y < 52 + 38; y++)  // the first row's label column
      for (int x = 32; x < 100; x++) n += px[y * w + x] == 0xFF5FA8FFu;
    return n;
  };
  for (int autosave : {-1, 0}) {
    snes_savestate_set_autosave_slot(autosave);
    open();
    snes_savestate_menu_handle_key('1', 0);  // rows show slots 0, 1, 2
    if (autosave < 0)
      EXPECT_EQ(blue_in_label(), 0);
    else
      EXPECT_GT(blue_in_label(), 20);
    const std::vector<uint8_t> said = osd_for(autosave < 0 ? "Slot 1 saved" : "Slot 1 saved (autosave slot)");
    press(X);
    EXPECT_TRUE(osd_bytes() == said) << autosave;
    snes_savestate_menu_close();
  }

  // Slot 1 now holds the game's plain state; cartridge A refuses it.
  RtlSetSnapshotCartridge("0123456789abcdef");
  ASSERT_TRUE(RtlSaveSnapshot(rtl_snapshot_slot_path(12).c_str()));  // A's own quick state
  const std::string own_slot = rtl_snapshot_slot_path(0);
  std::rename(dir.file("save0.sav").c_str(), own_slot.c_str());
  open();
  snes_savestate_menu_handle_key('1', 0);
  const std::vector<uint8_t> refused = osd_for("Slot 1 is another cart's state");
  testing::internal::CaptureStderr();
  press(A);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(snes_savestate_menu_status(), "REFUSED: SLOT 01 IS ANOTHER CARTRIDGE'S");
  EXPECT_TRUE(osd_bytes() == refused);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_handle_key('q', 0);
  press(A);
  EXPECT_FALSE(snes_savestate_menu_is_open());  // its own state loads
  RtlSetSnapshotCartridge(nullptr);
}

namespace {

// The thumbnail file a 256 x 224 picture gives.
std::vector<uint8_t> thumb_file_of(const uint32_t* px) {
  std::vector<uint8_t> want = {'S', 'T', 'H', 'B', 128, 0, 0, 0, 112, 0, 0, 0};
  for (uint32_t y = 0; y < 112; y++)
    for (uint32_t x = 0; x < 128; x++) {
      uint32_t p = px[(224 * y / 112) * 256 + x * 256 / 128] | 0xFF000000u;
      want.insert(want.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)});
    }
  return want;
}

std::vector<uint32_t> s_composed;
int compose_fixed(uint32_t* dst, int capacity, int* w, int* h) {
  if (capacity < 256 * 224) return 0;
  std::copy(s_composed.begin(), s_composed.end(), dst);
  *w = 256;
  *h = 224;
  return 1;
}

}  // namespace

// The host notes every game frame in its own buffer and redraws that buffer
// with the next frame; the live thumbnail is the frame the player saw when
// the menu opened, or the last one noted when a slot is saved directly, and a
// composed frame wins over both.
TEST_F(savestate_menu, thumbnail_is_the_frame_noted_before_the_menu_or_the_save) {
  ASSERT_TRUE(sm.boot());
  for (int f = 0; f < 6; f++) sm.host_frame(0);
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
  const std::vector<uint32_t> before = sm.pixels;
  open();
  // While the menu is open the buffer holds something else (the game is
  // frozen, but the host may draw into its buffer).
  for (uint32_t& p : sm.pixels) p ^= 0x00FFFFFFu;
  snes_savestate_menu_handle_key('1', 0);
  press(X);
  ASSERT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 01");
  EXPECT_TRUE(tessera_test::read_file(dir.file("save0.sav.thumb")) == thumb_file_of(before.data()));
  snes_savestate_menu_close();

  // Frames noted while closed: a direct save takes the latest.
  std::vector<uint32_t> other(256 * 224);
  for (size_t i = 0; i < other.size(); i++) other[i] = uint32_t(i * 2654435761u);
  snes_savestate_menu_note_frame(sm.pixels.data(), 256, 224);
  snes_savestate_menu_note_frame(other.data(), 256, 224);
  snes_savestate_menu_note_slot_saved(1);
  EXPECT_TRUE(tessera_test::read_file(dir.file("save1.sav.thumb")) == thumb_file_of(other.data()));

  // A composed frame replaces the noted one.
  s_composed.assign(256 * 224, 0xFF123456u);
  snes_savestate_menu_set_compose(compose_fixed);
  snes_savestate_menu_note_frame(other.data(), 256, 224);
  ASSERT_TRUE(snes_savestate_menu_netplay_write_slot(2));  // the save a peer asks for, menu closed
  snes_savestate_menu_set_compose(nullptr);
  EXPECT_TRUE(tessera_test::read_file(dir.file("save2.sav.thumb")) == thumb_file_of(s_composed.data()));
}

TEST_F(savestate_menu, thumbnail_files_and_the_panel) {
  // Thumbnails for slots 0 and 1 (good), 2 (111 rows), 3 (last pixel missing).
  std::vector<uint8_t> good = {'S', 'T', 'H', 'B', 128, 0, 0, 0, 112, 0, 0, 0};
  for (int i = 0; i < 128 * 112; i++) {
    uint32_t p = 0xFF000000u | uint32_t((i % 128) * 2) << 16 | uint32_t((i / 128) * 2) << 8 | 0x40;
    good.insert(good.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)});
  }
  std::vector<uint8_t> rows111 = good, short_file(good.begin(), good.end() - 1);
  rows111[8] = 111;
  auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(dir.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  put("save0.sav.thumb", good);
  put("save1.sav.thumb", good);
  put("save2.sav.thumb", rows111);
  put("save3.sav.thumb", short_file);
  put("save1.sav", {1, 2, 3});  // a slot file without... with a thumbnail, and
  put("save2.sav", {1, 2, 3});  // one whose thumbnail is refused: "SAVED"
  RtlGameInfo info{};
  info.save_prefix = "save";
  RtlRegisterGame(&info);

  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_FALSE(snes_savestate_menu_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  open();
  snes_savestate_menu_handle_key('2', 0);  // slot 1 selected: rows show slots 0, 1, 2
  ASSERT_TRUE(snes_savestate_menu_overlay_image(&px, &w, &h));
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  auto at = [&](int x, int y) { return px[y * 512 + x]; };
  auto thumb_at = [&](int row, int tx, int ty) {
    return at(108 + tx, 52 + 112 * row + 3 + ty);
  };
  // Rows 0 and 1 show the thumbnail (nearest neighbour 116 x 100 from 128 x 112).
  const uint32_t want = 0xFF000000u | uint32_t((50 * 128 / 116) * 2) << 16 | uint32_t((40 * 112 / 100) * 2) << 8 | 0x40;
  EXPECT_EQ(thumb_at(0, 50, 40), want);
  EXPECT_EQ(thumb_at(1, 50, 40), want);
  EXPECT_EQ(thumb_at(2, 5, 5), 0xFF242A35u);  // 111 rows: no thumbnail
  EXPECT_EQ(at(20, 52 + 112), 0xFFFFD24Du);   // the selected row's outline
  EXPECT_EQ(at(30, 52 + 112 + 5), 0xFF2B2830u);
  EXPECT_EQ(at(30, 52 + 5), 0xFF191D27u);
  EXPECT_EQ(at(5, 5), 0xFF171B25u);
  EXPECT_EQ(at(5, 420), 0xFF171B25u);
  write_png(std::string(TESSERA_BINARY_DIR) + "/savestate_menu_panel.png", px, w, h);

  snes_savestate_menu_handle_key('4', 0);  // slot 3: missing last pixel
  ASSERT_TRUE(snes_savestate_menu_overlay_image(&px, &w, &h));
  EXPECT_EQ(thumb_at(1, 5, 5), 0xFF242A35u);  // rows now 2, 3, 4; slot 3 in the middle
  g_rtl_game_info = nullptr;
}

// The thumbnail of every frame size the host notes (plain, widescreen up to
// 800 wide, 239 and 240 lines, a narrow one): pixel (x, y) of the 128 x 112
// image is source column x * width / 128 of row y * height / 112, opaque.
TEST(savestate_thumbnail, nearest_pixel_at_every_frame_size) {
  const int sizes[][2] = {{256, 224}, {256, 239}, {342, 224}, {400, 240}, {800, 240}, {512, 448}, {100, 60}};
  std::vector<uint32_t> thumb(kSavestateThumbWidth * kSavestateThumbHeight);
  for (const auto& size : sizes) {
    const uint32_t w = uint32_t(size[0]), h = uint32_t(size[1]);
    std::vector<uint32_t> px(w * h);
    for (uint32_t i = 0; i < px.size(); i++) px[i] = (i * 2654435761u) & 0x7FFFFFFFu;
    snes_savestate_thumbnail_downsample(thumb.data(), px.data(), int(w), int(h));
    int wrong = 0;
    for (uint32_t y = 0; y < kSavestateThumbHeight; y++)
      for (uint32_t x = 0; x < kSavestateThumbWidth; x++)
        wrong += thumb[y * kSavestateThumbWidth + x] != (px[(h * y / 112) * w + x * w / 128] | 0xFF000000u);
    EXPECT_EQ(wrong, 0) << w << "x" << h;
  }
}

TEST(savestate_menu_viewport, largest_centred_four_by_three) {
  struct Case {
    int w, h, x, y, rw, rh;
  };
  for (Case c : {Case{1920, 1080, 240, 0, 1440, 1080}, Case{1024, 768, 0, 0, 1024, 768}, Case{800, 1000, 0, 200, 800, 600},
                 Case{0, 500, 0, 0, 0, 0}, Case{640, -1, 0, 0, 0, 0}, Case{1, 1, 0, 0, 1, 0}}) {
    int x = -1, y = -1, rw = -1, rh = -1;
    snes_savestate_menu_viewport(c.w, c.h, &x, &y, &rw, &rh);
    EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(rw, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(rh, c.rh) << c.w << "x" << c.h;
  }
  snes_savestate_menu_viewport(1920, 1080, nullptr, nullptr, nullptr, nullptr);
}
