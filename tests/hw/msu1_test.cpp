#include "hw/msu1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using tessera_test::TempDir;

double g_rate = 44100.0;
double test_rate() { return g_rate; }

int g_lock_depth = 0;
int g_lock_calls = 0;
void test_lock() {
  ++g_lock_depth;
  ++g_lock_calls;
}
void test_unlock() { --g_lock_depth; }

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct Frame {
  int16_t l, r;
};

// A track file: optional "MSU1" header with a loop point, then the frames.
void write_track(const std::string& path, const std::vector<Frame>& frames, bool header,
                 uint32_t loop = 0) {
  std::vector<uint8_t> b;
  if (header) {
    b = {'M', 'S', 'U', '1', (uint8_t)loop, (uint8_t)(loop >> 8), (uint8_t)(loop >> 16),
         (uint8_t)(loop >> 24)};
  }
  for (const Frame& f : frames) {
    b.push_back((uint8_t)f.l);
    b.push_back((uint8_t)((uint16_t)f.l >> 8));
    b.push_back((uint8_t)f.r);
    b.push_back((uint8_t)((uint16_t)f.r >> 8));
  }
  write_bytes(path, b);
}

// Left = frame index, right = minus the index: a ramp makes every
// interpolated position visible in the output.
std::vector<Frame> ramp(int n) {
  std::vector<Frame> v;
  for (int i = 0; i < n; ++i) v.push_back({(int16_t)i, (int16_t)-i});
  return v;
}

// Starts MSU-1 afresh with TESSERA_MSU1 = value (null = unset).
int start_msu(const char* value) {
  if (value)
    setenv("TESSERA_MSU1", value, 1);
  else
    unsetenv("TESSERA_MSU1");
  msu1_reset_for_tests();
  return msu1_init();
}

void select_track(unsigned track) {
  msu1_write(0x2004, (uint8_t)track);
  msu1_write(0x2005, (uint8_t)(track >> 8));
}

std::vector<int16_t> mix(int frames) {
  std::vector<int16_t> out((size_t)frames * 2, 0);
  msu1_mix(out.data(), frames);
  return out;
}

class msu1 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rate = 44100.0;
    msu1_set_output_rate_source(test_rate);
    msu1_set_audio_lock(nullptr, nullptr);
  }
  void TearDown() override {
    unsetenv("TESSERA_MSU1");
    msu1_reset_for_tests();
  }
  TempDir dir;
};

TEST_F(msu1, switch_words) {
  struct Case {
    const char* value;  // null = unset
    int init_result;
    bool enabled_now;  // before any ROM path
  };
  const Case cases[] = {
      {nullptr, 0, false}, {"", 0, false},    {"0", 0, false},     {"OFF", 0, false},
      {"no", 0, false},    {"1", 1, false},   {"on", 1, false},    {"AUTO", 1, false},
      {"True", 1, false},  {"autox", 1, true}, {"/nowhere/pack", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_msu(c.value), c.init_result);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(msu1_enabled(), c.enabled_now);
    if (c.init_result && !c.enabled_now) {
      EXPECT_EQ(err, "[MSU-1] enabled: base='(awaiting ROM path)'\n");
    }
    if (c.enabled_now) {
      EXPECT_EQ(err, std::string("[MSU-1] enabled: base='") + c.value + "'\n");
    }
    if (!c.init_result) {
      EXPECT_EQ(err, "");
    }
    // Off and auto-without-ROM both leave the registers dead.
    if (!c.enabled_now) {
      EXPECT_EQ(msu1_read(0x2002), 0);
    }
  }
}

TEST_F(msu1, switch_is_read_once_until_reset) {
  ::testing::internal::CaptureStderr();
  start_msu("auto");
  setenv("TESSERA_MSU1", "", 1);
  EXPECT_EQ(msu1_init(), 1);  // cached value still says auto
  ::testing::internal::GetCapturedStderr();
  msu1_reset_for_tests();
  EXPECT_EQ(msu1_init(), 0);
}

TEST_F(msu1, base_from_rom_path) {
  // (ROM path relative to the temp folder, data file expected beside it)
  struct Case {
    const char* rom;
    const char* data;
  };
  const Case cases[] = {
      {"game.sfc", "game.msu"},
      {"game.v1.smc", "game.v1.msu"},
      {"noext", "noext.msu"},
      {"d.x/game", "d.x/game.msu"},        // the dot belongs to the folder
      {"w.y\\game", "w.y\\game.msu"},      // a backslash separates too
      {"w.y\\game.sfc", "w.y\\game.msu"},
  };
  mkdir(dir.file("d.x").c_str(), 0755);
  uint8_t marker = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    write_bytes(dir.file(c.data), {++marker});
    ::testing::internal::CaptureStderr();
    start_msu("auto");
    ::testing::internal::GetCapturedStderr();
    msu1_set_rom_path("");  // ignored
    EXPECT_FALSE(msu1_enabled());
    msu1_set_rom_path(dir.file(c.rom).c_str());
    ASSERT_TRUE(msu1_enabled());
    msu1_set_rom_path(dir.file("other.sfc").c_str());  // only the first path counts
    EXPECT_EQ(msu1_read(0x2001), marker);
  }
}

TEST_F(msu1, rom_path_ignored_unless_auto) {
  write_bytes(dir.file("rom.msu"), {0x11});
  write_bytes(dir.file("pack.msu"), {0x22});
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("pack").c_str());
  ::testing::internal::GetCapturedStderr();
  msu1_set_rom_path(dir.file("rom.sfc").c_str());
  EXPECT_EQ(msu1_read(0x2001), 0x22);
}

TEST_F(msu1, pack_folder_detection) {
  std::string pack = dir.file("pack");
  mkdir(pack.c_str(), 0755);
  write_track(pack + "/song-1.pcm", ramp(4), true);
  write_track(pack + "/song-2.pcm", ramp(4), true);
  write_track(pack + "/SONG-3.PCM", ramp(4), true);  // another prefix (case counts)
  write_track(pack + "/song-12.pcm", ramp(4), true);
  write_track(pack + "/other-1.pcm", ramp(4), true);
  write_track(pack + "/other-2.pcm", ramp(4), true);
  write_track(pack + "/-5.pcm", ramp(4), true);      // too short
  write_track(pack + "/-55.pcm", ramp(4), true);     // no prefix
  write_track(pack + "/x-1b.pcm", ramp(4), true);    // no number before the extension
  write_track(pack + "/xx-.pcm", ramp(4), true);     // no digits
  write_track(pack + "/xxyy.pcm", ramp(4), true);    // no dash
  write_track(pack + "/zz-1.wav", ramp(4), true);    // not a track
  write_bytes(pack + "/song.msu", {0x5A});

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start_msu((pack + "//").c_str()), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[MSU-1] pack base auto-detected: " + pack + "/song (3 tracks)\n" +
                     "[MSU-1] enabled: base='" + pack + "/song'\n");
  EXPECT_TRUE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2001), 0x5A);
  select_track(12);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
  select_track(3);  // only SONG-3.PCM exists
  EXPECT_EQ(msu1_read(0x2000), 0x09);
}

TEST_F(msu1, folder_without_tracks_stays_the_base) {
  std::string pack = dir.file("empty");
  mkdir(pack.c_str(), 0755);
  write_bytes(dir.file("empty.msu"), {0x77});
  ::testing::internal::CaptureStderr();
  start_msu((pack + "/").c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[MSU-1] enabled: base='" + pack + "'\n");
  EXPECT_EQ(msu1_read(0x2001), 0x77);
}

TEST_F(msu1, identification_status_and_data_port) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; ++i) data.push_back((uint8_t)(i * 7 + 3));
  write_bytes(dir.file("g.msu"), data);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();

  std::string id;
  for (uint16_t a = 0x2002; a <= 0x2007; ++a) id += (char)msu1_read(a);
  EXPECT_EQ(id, "S-MSU1");
  EXPECT_EQ(msu1_read(0xA00C), 'M');  // only the low three bits select
  EXPECT_EQ(msu1_read(0x2000), 0x01);

  // Sequential reads from the start, then a seek to 0x0102 (byte 3 applies it).
  EXPECT_EQ(msu1_read(0x2001), data[0]);
  EXPECT_EQ(msu1_read(0x2001), data[1]);
  msu1_write(0x2000, 0x02);
  msu1_write(0x2001, 0x01);
  msu1_write(0x2002, 0x00);
  EXPECT_EQ(msu1_read(0x2001), data[2]);  // not moved before the fourth byte
  msu1_write(0x2003, 0x00);
  EXPECT_EQ(msu1_read(0x2001), data[0x102]);
  EXPECT_EQ(msu1_read(0x2001), data[0x103]);
  // Seek to the last byte, then read past the end; far past the end too.
  msu1_write(0x2000, 43);
  msu1_write(0x2001, 1);
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), data[299]);
  EXPECT_EQ(msu1_read(0x2001), 0);
  msu1_write(0x2000, 0xFF);
  msu1_write(0x2001, 0xFF);
  msu1_write(0x2002, 0xFF);
  msu1_write(0x2003, 0xFF);
  EXPECT_EQ(msu1_read(0x2001), 0);
}

TEST_F(msu1, data_file_absent_or_unusable_reads_zero) {
  for (const char* kind : {"folder", "empty", "missing"}) {
    SCOPED_TRACE(kind);
    std::string base = dir.file(kind);
    if (std::string(kind) == "folder") mkdir((base + ".msu").c_str(), 0755);
    if (std::string(kind) == "empty") write_bytes(base + ".msu", {});
    ::testing::internal::CaptureStderr();
    start_msu(base.c_str());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(msu1_read(0x2001), 0);
    msu1_write(0x2003, 0);
    EXPECT_EQ(msu1_read(0x2001), 0);
  }
  // (still based on "missing") A failed open is not retried: the file
  // appearing later is not seen.
  write_bytes(dir.file("missing.msu"), {0x33});
  EXPECT_EQ(msu1_read(0x2001), 0);
}

TEST_F(msu1, missing_track_and_absurd_numbers) {
  write_track(dir.file("g-1.pcm"), ramp(8), true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  for (unsigned t : {0u, 2u, 0x100u, 0xFFFFu}) {
    SCOPED_TRACE(t);
    msu1_write(0x2007, 0);  // repeat survives a select; clear it first
    select_track(t);
    EXPECT_EQ(msu1_read(0x2000), 0x09);
    msu1_write(0x2007, 0x01);
    EXPECT_EQ(msu1_read(0x2000), 0x09);
    msu1_write(0x2007, 0x03);
    EXPECT_EQ(msu1_read(0x2000), 0x29);
    EXPECT_EQ(mix(16), std::vector<int16_t>(32, 0));
  }
  // Only $2005 selects: $2004 alone keeps the previous choice.
  msu1_write(0x2004, 1);
  EXPECT_EQ(msu1_read(0x2000), 0x29);
  msu1_write(0x2005, 0);
  EXPECT_EQ(msu1_read(0x2000), 0x21);  // select clears missing, keeps repeat
  msu1_write(0x2007, 0x01);
  EXPECT_EQ(msu1_read(0x2000), 0x11);
  msu1_write(0x2007, 0x00);
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(msu1, registers_dead_until_based) {
  write_bytes(dir.file("g.msu"), {0x44});
  ::testing::internal::CaptureStderr();
  start_msu("auto");
  ::testing::internal::GetCapturedStderr();
  for (uint16_t a = 0x2000; a <= 0x2007; ++a) EXPECT_EQ(msu1_read(a), 0);
  msu1_write(0x2006, 0);  // ignored: volume stays 255 once based
  msu1_set_rom_path(dir.file("g.sfc").c_str());
  write_track(dir.file("g-1.pcm"), {{1000, -1000}}, true);
  select_track(1);
  msu1_write(0x2007, 1);
  EXPECT_EQ(mix(1), (std::vector<int16_t>{1000, -1000}));
}

TEST_F(msu1, playback_volume_and_clamping) {
  write_track(dir.file("g-1.pcm"), {{1000, -1000}, {30000, -30000}, {-7, 7}, {255, 510}}, true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  select_track(1);
  msu1_write(0x2007, 1);
  EXPECT_EQ(msu1_read(0x2000), 0x11);
  // At 44.1 kHz output one source frame per output frame, added onto the output.
  std::vector<int16_t> out = {5, 5, 10000, -10000, 0, 0};
  msu1_mix(out.data(), 3);
  EXPECT_EQ(out, (std::vector<int16_t>{1005, -995, 32767, -32768, -7, 7}));
  // Volume 128: 255 * 128 / 255 = 128, 510 * 128 / 255 = 256.
  msu1_write(0x2006, 128);
  std::vector<int16_t> rest = mix(2);  // the track ends without repeat
  EXPECT_EQ(rest, (std::vector<int16_t>{128, 256, 0, 0}));
  EXPECT_EQ(msu1_read(0x2000), 0x01);
  EXPECT_EQ(mix(4), std::vector<int16_t>(8, 0));
}

TEST_F(msu1, volume_zero_still_consumes) {
  write_track(dir.file("g-1.pcm"), ramp(10), true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  select_track(1);
  msu1_write(0x2007, 1);
  msu1_write(0x2006, 0);
  EXPECT_EQ(mix(4), std::vector<int16_t>(8, 0));
  msu1_write(0x2006, 255);
  EXPECT_EQ(mix(2), (std::vector<int16_t>{4, -4, 5, -5}));
}

TEST_F(msu1, loop_and_repeat) {
  struct Case {
    const char* name;
    bool header;
    uint32_t loop;
    uint8_t ctrl;             // $2007 value
    std::vector<int16_t> left;  // left channel of 10 output frames
    bool playing_after;
  };
  const Case cases[] = {
      {"headerless loops to 0", false, 0, 3, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, true},
      {"header loop point", true, 1, 3, {0, 1, 2, 3, 1, 2, 3, 1, 2, 3}, true},
      {"loop shorter than a block", true, 3, 3, {0, 1, 2, 3, 3, 3, 3, 3, 3, 3}, true},
      {"no repeat stops", true, 1, 1, {0, 1, 2, 3, 0, 0, 0, 0, 0, 0}, false},
      {"loop past the end stops", true, 4, 3, {0, 1, 2, 3, 0, 0, 0, 0, 0, 0}, false},
      {"absurd loop point stops", true, 0xFFFFFFFF, 3, {0, 1, 2, 3, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_track(dir.file("g-1.pcm"), ramp(4), c.header, c.loop);
    ::testing::internal::CaptureStderr();
    start_msu(dir.file("g").c_str());
    ::testing::internal::GetCapturedStderr();
    select_track(1);
    msu1_write(0x2007, c.ctrl);
    std::vector<int16_t> out = mix(10);
    std::vector<int16_t> left;
    for (int i = 0; i < 10; ++i) left.push_back(out[i * 2]);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ((msu1_read(0x2000) & 0x10) != 0, c.playing_after);
  }
}

// Mixes `total` frames in pieces of the given sizes (cycled) from a fresh
// start of track 1.
std::vector<int16_t> mix_in_pieces(int total, const std::vector<int>& pieces) {
  select_track(1);
  msu1_write(0x2007, 3);
  std::vector<int16_t> out((size_t)total * 2, 0);
  int done = 0;
  for (size_t k = 0; done < total; ++k) {
    int n = std::min(pieces[k % pieces.size()], total - done);
    msu1_mix(out.data() + done * 2, n);
    done += n;
  }
  return out;
}

TEST_F(msu1, split_calls_match_one_call) {
  // A looping track of varied samples so that every interpolation shows.
  std::vector<Frame> frames;
  for (int i = 0; i < 997; ++i) frames.push_back({(int16_t)(i * 61 % 20011 - 10000), (int16_t)(i * 37 % 9001)});
  write_track(dir.file("g-1.pcm"), frames, true, 311);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  msu1_write(0x2006, 200);
  for (double rate : {8000.0, 17640.0, 22050.0, 32040.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(rate);
    g_rate = rate;
    const int n = 1500;
    std::vector<int16_t> whole = mix_in_pieces(2 * n, {2 * n});
    EXPECT_EQ(mix_in_pieces(2 * n, {n}), whole);
    EXPECT_EQ(mix_in_pieces(2 * n, {1}), whole);
    EXPECT_EQ(mix_in_pieces(2 * n, {7, 1, 333, 64}), whole);
  }
}

TEST_F(msu1, resampling_follows_the_source_rate) {
  write_track(dir.file("g-1.pcm"), ramp(30000), true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  // 48 kHz: 0.91875 source frames per output frame, the fraction carried
  // across calls; 17,640 Hz: 2.5 frames, none skipped between calls.
  for (double rate : {48000.0, 17640.0, 8000.0}) {
    SCOPED_TRACE(rate);
    g_rate = rate;
    const double step = 44100.0 / rate;
    const int n = std::min(2000, (int)(29000 / step));
    std::vector<int16_t> out = mix_in_pieces(n, {480, 3});
    for (int i = 0; i < n; ++i) {
      int expect = (int)(i * step + 1e-9);  // the ramp's value at the exact position
      ASSERT_EQ(out[i * 2], expect) << "frame " << i;
      ASSERT_EQ(out[i * 2 + 1], -expect) << "frame " << i;
    }
  }
}

TEST_F(msu1, bad_track_files) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> first;  // first two output frames, stereo
    uint8_t status_after_select;
  };
  const Case cases[] = {
      {"empty", {}, {0, 0, 0, 0}, 0x01},
      {"three bytes", {'M', 'S', 'U'}, {0, 0, 0, 0}, 0x01},
      {"header cut short", {'M', 'S', 'U', '1', 1, 0}, {0x534D, 0x3155, 0x534D, 0x3155}, 0x01},
      {"garbage header", {'X', 'S', 'U', '1', 2, 0, 3, 0, 4, 0}, {0x5358, 0x3155, 2, 3}, 0x01},
      {"header only", {'M', 'S', 'U', '1', 0, 0, 0, 0}, {0, 0, 0, 0}, 0x01},
      {"odd trailing bytes", {'M', 'S', 'U', '1', 0, 0, 0, 0, 9, 0, 8, 0, 7}, {9, 8, 9, 8}, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir.file("g-1.pcm"), c.bytes);
    ::testing::internal::CaptureStderr();
    start_msu(dir.file("g").c_str());
    ::testing::internal::GetCapturedStderr();
    select_track(1);
    EXPECT_EQ(msu1_read(0x2000), c.status_after_select);
    msu1_write(0x2007, 3);
    EXPECT_EQ(mix(2), c.first);
    mix(64);  // runs dry, loops or stops, never spins
  }
  // A folder where a track should be is a missing track.
  mkdir(dir.file("g-2.pcm").c_str(), 0755);
  msu1_write(0x2007, 0);
  select_track(2);
  EXPECT_EQ(msu1_read(0x2000), 0x09);
}

struct ResolverCtx {
  std::string path;
  int mode = 0;  // 0 good, 1 false, 2 empty, 3 unterminated
  unsigned seen_track = 0;
  std::string seen_base;
};

bool test_resolver(void* context, const char* base, unsigned track, char* out, size_t out_size) {
  auto* ctx = static_cast<ResolverCtx*>(context);
  ctx->seen_track = track;
  ctx->seen_base = base;
  EXPECT_EQ(out_size, MSU1_TRACK_PATH_SIZE);
  switch (ctx->mode) {
    case 0:
      std::snprintf(out, out_size, "%s", ctx->path.c_str());
      return true;
    case 1:
      std::snprintf(out, out_size, "%s", ctx->path.c_str());
      return false;
    case 2:
      out[0] = 0;
      return true;
    default:
      std::memset(out, 'a', out_size);
      return true;
  }
}

TEST_F(msu1, track_resolver) {
  write_track(dir.file("elsewhere.pcm"), {{321, 123}}, true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  ResolverCtx ctx;
  ctx.path = dir.file("elsewhere.pcm");
  msu1_set_track_resolver(test_resolver, &ctx);
  for (int mode : {1, 2, 3, 0}) {
    SCOPED_TRACE(mode);
    ctx.mode = mode;
    select_track(0x1234);
    EXPECT_EQ(ctx.seen_track, 0x1234u);
    EXPECT_EQ(ctx.seen_base, dir.file("g"));
    EXPECT_EQ(msu1_read(0x2000), mode == 0 ? 0x01 : 0x09);
  }
  msu1_write(0x2007, 1);
  EXPECT_EQ(mix(1), (std::vector<int16_t>{321, 123}));
  msu1_set_track_resolver(nullptr, nullptr);
  select_track(0x1234);
  EXPECT_EQ(msu1_read(0x2000), 0x09);
}

TEST_F(msu1, long_base_is_cut_and_harmless) {
  std::string base(3000, 'q');
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(start_msu(base.c_str()), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[MSU-1] enabled: base='" + base.substr(0, MSU1_BASE_MAX) + "'\n");
  EXPECT_EQ(msu1_read(0x2001), 0);
  select_track(65535);
  EXPECT_EQ(msu1_read(0x2000), 0x09);

  // An over-long ROM path in auto mode is refused, and a usable one still counts.
  ::testing::internal::CaptureStderr();
  start_msu("auto");
  ::testing::internal::GetCapturedStderr();
  msu1_set_rom_path((std::string(2000, 'r') + ".sfc").c_str());
  EXPECT_FALSE(msu1_enabled());
  msu1_set_rom_path(dir.file("g.sfc").c_str());
  EXPECT_TRUE(msu1_enabled());
}

TEST_F(msu1, mix_arguments_out_of_range) {
  write_track(dir.file("g-1.pcm"), ramp(100), true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  select_track(1);
  msu1_write(0x2007, 1);
  msu1_mix(nullptr, 10);
  std::vector<int16_t> out(4, 9);
  msu1_mix(out.data(), 0);
  msu1_mix(out.data(), -5);
  EXPECT_EQ(out, std::vector<int16_t>(4, 9));
  // Rates below 1 Hz (or not a number) play one source frame per output frame.
  for (double bad : {0.0, -48000.0, 0.5, std::nan("")}) {
    SCOPED_TRACE(bad);
    g_rate = bad;
    select_track(1);
    msu1_write(0x2007, 1);
    EXPECT_EQ(mix(3), (std::vector<int16_t>{0, 0, 1, -1, 2, -2}));
  }
  // 1 Hz: 44,100 source frames per output frame; the track simply ends.
  g_rate = 1.0;
  select_track(1);
  msu1_write(0x2007, 1);
  EXPECT_EQ(mix(3), (std::vector<int16_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(msu1_read(0x2000), 0x01);
}

TEST_F(msu1, register_access_and_mixing_take_the_audio_lock) {
  write_track(dir.file("g-1.pcm"), ramp(100), true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  msu1_set_audio_lock(test_lock, test_unlock);
  g_lock_calls = 0;
  msu1_read(0x2000);
  EXPECT_EQ(g_lock_calls, 1);
  select_track(1);
  EXPECT_EQ(g_lock_calls, 3);
  msu1_write(0x2007, 1);
  mix(10);
  msu1_set_track_resolver(nullptr, nullptr);
  EXPECT_EQ(g_lock_calls, 6);
  EXPECT_EQ(g_lock_depth, 0);
  msu1_set_audio_lock(nullptr, nullptr);
}

}  // namespace

// Reading ahead (what the audio thread does before it takes the audio lock)
// changes nothing in what is heard: loops, ends and block splits give the
// same output and the same status as the mixer reading the file itself.
TEST_F(msu1, read_ahead_plays_the_same) {
  struct Case {
    const char* name;
    int frames;
    bool header;
    uint32_t loop;
    uint8_t ctrl;
  };
  const Case cases[] = {
      {"long track", 9000, true, 0, 1},          {"loops within the read-ahead", 1500, true, 100, 3},
      {"headerless loop", 700, false, 0, 3},     {"ends without repeat", 5000, true, 0, 1},
      {"loop past the end stops", 300, true, 400, 3},
  };
  g_rate = 48000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_track(dir.file("g-1.pcm"), ramp(c.frames), c.header, c.loop);
    std::vector<int16_t> heard[2];
    uint8_t status[2];
    for (int ahead = 0; ahead < 2; ahead++) {
      ::testing::internal::CaptureStderr();
      start_msu(dir.file("g").c_str());
      ::testing::internal::GetCapturedStderr();
      select_track(1);
      msu1_write(0x2007, c.ctrl);
      for (int block = 0; block < 16; block++) {
        if (ahead) msu1_read_ahead();
        std::vector<int16_t> out = mix(800);
        heard[ahead].insert(heard[ahead].end(), out.begin(), out.end());
      }
      status[ahead] = msu1_read(0x2000);
    }
    EXPECT_TRUE(heard[0] == heard[1]);
    EXPECT_EQ(status[0], status[1]);
  }
}

// The read-ahead does not take the audio lock, and a block mixed after it
// plays what was read then: the mixer did not go to the file under the lock
// (the file's data is overwritten on disk in between).
TEST_F(msu1, read_ahead_reads_the_file_outside_the_audio_lock) {
  const std::string track = dir.file("g-1.pcm");
  write_track(track, ramp(20000), true);
  ::testing::internal::CaptureStderr();
  start_msu(dir.file("g").c_str());
  ::testing::internal::GetCapturedStderr();
  select_track(1);
  msu1_write(0x2007, 1);
  msu1_set_audio_lock(test_lock, test_unlock);
  const int calls = g_lock_calls;
  msu1_read_ahead();
  EXPECT_EQ(g_lock_calls, calls);

  FILE* f = std::fopen(track.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 8, SEEK_SET);
  const std::vector<uint8_t> zeros(20000 * 4, 0);
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);

  const std::vector<int16_t> out = mix(3000);  // 44.1 kHz: one source frame each
  int ramp_frames = 0;
  while (ramp_frames < 3000 && out[size_t(ramp_frames) * 2] == ramp_frames) ramp_frames++;
  EXPECT_EQ(ramp_frames, 3000) << "the mixer read the file again";
  msu1_set_audio_lock(nullptr, nullptr);
}
