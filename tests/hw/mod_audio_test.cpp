#include "hw/mod_audio.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

int g_lock_calls = 0;
int g_lock_depth = 0;
void test_lock() {
  ++g_lock_calls;
  ++g_lock_depth;
}
void test_unlock() { --g_lock_depth; }

std::vector<int16_t> ramp(int frames, int scale, int channels = 1) {
  std::vector<int16_t> v;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) v.push_back((int16_t)(c == 0 ? i * scale : -i * scale));
  return v;
}

int reg(const std::vector<int16_t>& pcm, int rate, int channels = 1) {
  return snes_mod_audio_register_pcm_s16(pcm.data(), (uint32_t)(pcm.size() / channels), rate, channels);
}

std::vector<int16_t> mix(int frames, int rate = 32000, int channels = 2) {
  std::vector<int16_t> out((size_t)frames * channels, 0);
  snes_mod_audio_mix(out.data(), frames, rate, channels);
  return out;
}

std::vector<int16_t> left_of(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> l;
  for (size_t i = 0; i < stereo.size(); i += 2) l.push_back(stereo[i]);
  return l;
}

int voice_index(uint32_t handle) { return (int)(handle & 0xF) - 1; }

class mod_audio : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    snes_mod_audio_set_audio_lock(nullptr, nullptr);
    for (int id = 1; id <= SNES_MOD_AUDIO_MAX_CLIPS; ++id) snes_mod_audio_unregister(id);
    snes_mod_audio_stop_all();
  }
};

TEST_F(mod_audio, register_refusals) {
  std::vector<int16_t> small(64, 1);
  struct Case {
    const char* name;
    const int16_t* data;
    uint32_t frames;
    int rate;
    int channels;
  };
  const Case refused[] = {
      {"no channels", small.data(), 8, 32000, 0},
      {"three channels", small.data(), 8, 32000, 3},
      {"negative channels", small.data(), 8, 32000, -1},
      {"rate too low", small.data(), 8, 7999, 1},
      {"rate too high", small.data(), 8, 192001, 1},
      {"negative rate", small.data(), 8, -44100, 1},
      {"no frames", small.data(), 0, 32000, 1},
      {"no data", nullptr, 8, 32000, 1},
      {"too many mono samples", small.data(), 8388609, 32000, 1},
      {"too many stereo samples", small.data(), 4194305, 32000, 2},
      {"frame count near 2^32", small.data(), 0xFFFFFFFFu, 32000, 2},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(c.data, c.frames, c.rate, c.channels), 0);
  }
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(small.data(), 8, 8000, 1), 1);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(small.data(), 32, 192000, 2), 2);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(small.data(), 1, 44100, 1), 3);
  EXPECT_TRUE(snes_mod_audio_unregister(1));
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(small.data(), 8, 32000, 1), 1);  // lowest free slot
  for (int id : {0, -1, 65, 4, 1000}) EXPECT_FALSE(snes_mod_audio_unregister(id)) << id;
}

TEST_F(mod_audio, clip_table_limits) {
  std::vector<int16_t> tiny(4, 7);
  for (int id = 1; id <= 64; ++id) ASSERT_EQ(reg(tiny, 32000), id);
  EXPECT_EQ(reg(tiny, 32000), 0);  // a 65th
  EXPECT_TRUE(snes_mod_audio_unregister(10));
  EXPECT_EQ(reg(tiny, 32000), 10);
  mod_audio::clear();

  // 16 MiB in all: one clip of the largest size fills it.
  std::vector<int16_t> big(SNES_MOD_AUDIO_MAX_CLIP_SAMPLES, 3);
  EXPECT_EQ(reg(big, 32000), 1);
  EXPECT_EQ(reg(tiny, 32000), 0);
  EXPECT_TRUE(snes_mod_audio_unregister(1));
  EXPECT_EQ(reg(tiny, 32000), 1);  // bytes were given back
  // Two halves less the tiny clip's 8 bytes fit; one sample more does not.
  std::vector<int16_t> half(SNES_MOD_AUDIO_MAX_CLIP_SAMPLES / 2, 3);
  EXPECT_EQ(reg(half, 32000, 2), 2);
  std::vector<int16_t> rest(SNES_MOD_AUDIO_MAX_CLIP_SAMPLES / 2 - 4 + 1, 3);
  EXPECT_EQ(reg(rest, 32000), 0);
  rest.pop_back();
  EXPECT_EQ(reg(rest, 32000), 3);
}

TEST_F(mod_audio, handles_and_generations) {
  int id = reg(ramp(100, 1), 32000);
  uint32_t h1 = snes_mod_audio_play_voice(id, 100);
  uint32_t h2 = snes_mod_audio_play_voice(id, 100);
  ASSERT_NE(h1, 0u);
  EXPECT_EQ(voice_index(h1), 0);
  EXPECT_EQ(voice_index(h2), 1);
  EXPECT_EQ(h2 >> 4, (h1 >> 4) + 1);  // one generation per start
  EXPECT_EQ(h1 & 0x80000000u, 0u);
  EXPECT_TRUE(snes_mod_audio_voice_active(h1));
  EXPECT_TRUE(snes_mod_audio_set_voice_gain(h1, 50));
  EXPECT_TRUE(snes_mod_audio_set_voice_pitch(h1, 2048));
  EXPECT_TRUE(snes_mod_audio_stop_voice(h1));

  // Voice 0 is free again and gets reused: the old handle is stale.
  uint32_t h3 = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(voice_index(h3), 0);
  EXPECT_NE(h3, h1);
  const std::vector<std::pair<const char*, std::function<bool(uint32_t)>>> ops = {
      {"active", [](uint32_t h) { return snes_mod_audio_voice_active(h); }},
      {"gain", [](uint32_t h) { return snes_mod_audio_set_voice_gain(h, 10); }},
      {"pitch", [](uint32_t h) { return snes_mod_audio_set_voice_pitch(h, 512); }},
      {"stop", [](uint32_t h) { return snes_mod_audio_stop_voice(h); }},
  };
  const uint32_t forged[] = {h1, 0, h3 & ~0xFu, (h3 & ~0xFu) | 9, (h3 & ~0xFu) | 15, h3 ^ 0x10, 0xFFFFFFFFu};
  for (const auto& [name, op] : ops)
    for (uint32_t bad : forged) EXPECT_FALSE(op(bad)) << name << " " << std::hex << bad;
  EXPECT_TRUE(snes_mod_audio_voice_active(h3));
  EXPECT_TRUE(snes_mod_audio_voice_active(h2));

  // Starting on a missing clip is refused.
  for (int bad_id : {0, -3, 65, id + 1}) {
    EXPECT_EQ(snes_mod_audio_play_voice(bad_id, 100), 0u);
    EXPECT_FALSE(snes_mod_audio_play(bad_id, 100));
    EXPECT_EQ(snes_mod_audio_play_loop(bad_id, 100, 0, 0), 0u);
  }
  EXPECT_TRUE(snes_mod_audio_play(id, 100));
}

TEST_F(mod_audio, replacement_rule) {
  int id = reg(ramp(1000, 1), 32000);
  uint32_t h[8];
  for (int i = 0; i < 8; ++i) {
    h[i] = i == 2 ? snes_mod_audio_play_voice(id, 100) : snes_mod_audio_play_loop(id, 100, 0, 0);
    ASSERT_EQ(voice_index(h[i]), i);
  }
  // Only voice 2 is a one-shot: it goes, wherever the cursor is.
  uint32_t n1 = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(voice_index(n1), 2);
  EXPECT_FALSE(snes_mod_audio_voice_active(h[2]));
  uint32_t n2 = snes_mod_audio_play_loop(id, 100, 0, 0);  // cursor is 3 now
  EXPECT_EQ(voice_index(n2), 2);
  // Now all loop: the voice at the cursor (3) goes, then 4.
  EXPECT_EQ(voice_index(snes_mod_audio_play_voice(id, 100)), 3);
  EXPECT_EQ(voice_index(snes_mod_audio_play_loop(id, 100, 0, 0)), 3);  // 3 was a one-shot, cursor 4
  EXPECT_EQ(voice_index(snes_mod_audio_play_loop(id, 100, 0, 0)), 4);
  // A freed voice is taken first and leaves the cursor (5) alone; a one-shot
  // behind the cursor is found by wrapping round.
  EXPECT_TRUE(snes_mod_audio_stop_voice(h[1]));
  uint32_t one_shot = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(voice_index(one_shot), 1);
  EXPECT_EQ(voice_index(snes_mod_audio_play_voice(id, 100)), 1);
  EXPECT_FALSE(snes_mod_audio_voice_active(one_shot));
  // One-shots at 1 and 6 with the cursor at 2: the search starts at the
  // cursor, so 6 goes first, then (cursor 7, wrapping) 1.
  EXPECT_TRUE(snes_mod_audio_stop_voice(h[6]));
  EXPECT_EQ(voice_index(snes_mod_audio_play_voice(id, 100)), 6);
  EXPECT_EQ(voice_index(snes_mod_audio_play_voice(id, 100)), 6);
  EXPECT_EQ(voice_index(snes_mod_audio_play_loop(id, 100, 0, 0)), 1);
  EXPECT_TRUE(snes_mod_audio_voice_active(h[0]));
  EXPECT_TRUE(snes_mod_audio_voice_active(h[7]));
}

TEST_F(mod_audio, stop_all_resets) {
  int id = reg(ramp(1000, 1), 32000);
  for (int i = 0; i < 8; ++i) snes_mod_audio_play_loop(id, 100, 0, 0);
  EXPECT_EQ(voice_index(snes_mod_audio_play_loop(id, 100, 0, 0)), 0);  // cursor 1 now
  uint32_t h = snes_mod_audio_play_voice(id, 100);
  uint32_t gen = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_reset_generation(), gen + 1);
  EXPECT_FALSE(snes_mod_audio_voice_active(h));
  EXPECT_EQ(mix(4), std::vector<int16_t>(8, 0));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(voice_index(snes_mod_audio_play_loop(id, 100, 0, 0)), i);
  EXPECT_EQ(voice_index(snes_mod_audio_play_loop(id, 100, 0, 0)), 0);  // cursor back at 0
}

TEST_F(mod_audio, unregister_frees_its_voices) {
  int a = reg(ramp(100, 1), 32000);
  int b = reg(ramp(100, 1), 32000);
  uint32_t a1 = snes_mod_audio_play_voice(a, 100);
  uint32_t a2 = snes_mod_audio_play_loop(a, 100, 0, 0);
  uint32_t b1 = snes_mod_audio_play_voice(b, 100);
  EXPECT_TRUE(snes_mod_audio_unregister(a));
  EXPECT_FALSE(snes_mod_audio_voice_active(a1));
  EXPECT_FALSE(snes_mod_audio_voice_active(a2));
  EXPECT_TRUE(snes_mod_audio_voice_active(b1));
  EXPECT_FALSE(snes_mod_audio_unregister(a));
  EXPECT_EQ(snes_mod_audio_play_voice(a, 100), 0u);
}

TEST_F(mod_audio, loop_bounds) {
  // Clip of 200 frames whose value is 10 x the frame index; clip rate equals
  // the output rate, so the output shows the frame sequence directly.
  int id = reg(ramp(200, 10), 32000);
  struct Case {
    uint32_t start, end;
    std::vector<int> frames;  // expected frame indices; empty = refused
  };
  auto seq = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
  };
  auto cat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {0, 0, cat(seq(0, 200), seq(0, 10))},                  // whole clip
      {3, 7, cat(seq(0, 7), cat(seq(3, 7), seq(3, 6)))},       // inner range
      {100, 50, cat(seq(0, 50), seq(0, 10))},                // start past end: 0
      {10, 300, cat(seq(0, 200), seq(10, 20))},              // end past the clip: clip end
      {198, 0, cat(seq(0, 200), {198, 199, 198, 199})},      // two-frame loop at the end
      {0, 1, {}},                                            // one frame: refused
      {5, 6, {}},
      {199, 0, {}},
      {199, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    snes_mod_audio_stop_all();
    uint32_t h = snes_mod_audio_play_loop(id, 100, c.start, c.end);
    if (c.frames.empty()) {
      EXPECT_EQ(h, 0u);
      continue;
    }
    ASSERT_NE(h, 0u);
    std::vector<int16_t> expect;
    for (int f : c.frames) expect.push_back((int16_t)(f * 10));
    EXPECT_EQ(left_of(mix((int)c.frames.size())), expect);
    EXPECT_TRUE(snes_mod_audio_voice_active(h));
  }
}

TEST_F(mod_audio, fast_loop_lands_on_start) {
  // 4 source frames per output frame over the 3-frame loop [4, 7): from 4 the
  // position goes 8 -> 5 and 9 -> 6 by one loop length, but 10 -> 7 is still
  // past the end, so it restarts at 4.
  int id = reg(ramp(20, 10), 8000);
  uint32_t h = snes_mod_audio_play_loop(id, 100, 4, 7);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(snes_mod_audio_set_voice_pitch(h, 4096));  // 8000 Hz clip at 8000 Hz, x4
  EXPECT_EQ(left_of(mix(7, 8000)), (std::vector<int16_t>{0, 40, 50, 60, 40, 50, 60}));
}

TEST_F(mod_audio, sample_values) {
  // Interpolation at half speed rounds toward zero and holds the last frame.
  int id = snes_mod_audio_register_pcm_s16(std::vector<int16_t>{0, 1001, -7}.data(), 3, 32000, 1);
  uint32_t h = snes_mod_audio_play_voice(id, 100);
  snes_mod_audio_set_voice_pitch(h, 512);
  std::vector<int16_t> out = mix(7);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 500, 500, 1001, 1001, 497, 497, -7, -7, -7, -7, 0, 0}));
  EXPECT_FALSE(snes_mod_audio_voice_active(h));

  // Gain in percent, divided toward zero; out-of-range gains are clamped.
  snes_mod_audio_unregister(id);
  id = snes_mod_audio_register_pcm_s16(std::vector<int16_t>{-3, 101}.data(), 2, 32000, 1);
  struct GainCase {
    int gain;
    std::vector<int16_t> mono;
  };
  for (const GainCase& g : std::vector<GainCase>{{50, {-1, 50}}, {-10, {0, 0}}, {500, {-6, 202}}, {200, {-6, 202}}}) {
    SCOPED_TRACE(g.gain);
    ASSERT_TRUE(snes_mod_audio_play(id, g.gain));
    EXPECT_EQ(mix(2, 32000, 1), g.mono);
  }
  h = snes_mod_audio_play_voice(id, 100);
  EXPECT_TRUE(snes_mod_audio_set_voice_gain(h, 9999));
  EXPECT_EQ(mix(1, 32000, 1), (std::vector<int16_t>{-6}));

  // Stereo clip into mono output: (left + right) / 2 toward zero; mono clip
  // into stereo output: the same sample on both sides.
  snes_mod_audio_unregister(id);
  int st = snes_mod_audio_register_pcm_s16(std::vector<int16_t>{3, -6, 1000, 2000}.data(), 2, 32000, 2);
  snes_mod_audio_play(st, 100);
  EXPECT_EQ(mix(2, 32000, 1), (std::vector<int16_t>{-1, 1500}));
  snes_mod_audio_play(st, 100);
  EXPECT_EQ(mix(2, 32000, 2), (std::vector<int16_t>{3, -6, 1000, 2000}));
  int mono = snes_mod_audio_register_pcm_s16(std::vector<int16_t>{-40, 41}.data(), 2, 32000, 1);
  snes_mod_audio_play(mono, 100);
  EXPECT_EQ(mix(2, 32000, 2), (std::vector<int16_t>{-40, -40, 41, 41}));
}

TEST_F(mod_audio, mixing_adds_and_clamps_once) {
  int hi = snes_mod_audio_register_pcm_s16(std::vector<int16_t>{30000, 30000}.data(), 1, 32000, 2);
  int lo = snes_mod_audio_register_pcm_s16(std::vector<int16_t>{-30000, -30000}.data(), 1, 32000, 2);
  // 100 + 60000 - 30000: only the final sum is clamped.
  snes_mod_audio_play(hi, 200);
  snes_mod_audio_play(lo, 100);
  std::vector<int16_t> out = {100, -100};
  snes_mod_audio_mix(out.data(), 1, 32000, 2);
  EXPECT_EQ(out, (std::vector<int16_t>{30100, 29900}));
  snes_mod_audio_play(hi, 200);
  out = {100, -32768};
  snes_mod_audio_mix(out.data(), 1, 32000, 2);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, 27232}));
  snes_mod_audio_play(lo, 200);
  snes_mod_audio_play(lo, 200);
  out = {0, 0};
  snes_mod_audio_mix(out.data(), 1, 32000, 2);
  EXPECT_EQ(out, (std::vector<int16_t>{-32768, -32768}));
}

TEST_F(mod_audio, steps_at_the_extremes) {
  struct Case {
    const char* name;
    int clip_rate, out_rate, pitch;
    uint32_t clip_frames;
    int frames_heard;  // output frames before the voice ends
  };
  const Case cases[] = {
      // 22,050 Hz at 44,100 Hz and double pitch: one source frame per output frame.
      {"pitch 2048", 22050, 44100, 2048, 50, 50},
      // 96 source frames per output frame: frames 0, 96, ..., 960.
      {"fastest", 192000, 8000, 4096, 1000, 11},
      // (8000 << 32) / 192000 / 4 = 44,739,242 per output frame: 288 frames
      // stay below frame 3, the 289th passes it.
      {"slowest", 8000, 192000, 256, 3, 289},
      {"pitch clamped up", 8000, 192000, 1, 3, 289},
      {"pitch clamped down", 192000, 8000, 1 << 30, 1000, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mod_audio::clear();
    int id = reg(ramp((int)c.clip_frames, 1), c.clip_rate);
    uint32_t h = snes_mod_audio_play_voice(id, 100);
    snes_mod_audio_set_voice_pitch(h, c.pitch);
    mix(c.frames_heard - 1, c.out_rate);
    EXPECT_TRUE(snes_mod_audio_voice_active(h));
    mix(1, c.out_rate);
    EXPECT_FALSE(snes_mod_audio_voice_active(h));
  }
  // The first case also shows the values: source frame i at output frame i.
  mod_audio::clear();
  int id = reg(ramp(4, 100), 22050);
  snes_mod_audio_set_voice_pitch(snes_mod_audio_play_voice(id, 100), 2048);
  EXPECT_EQ(left_of(mix(5, 44100)), (std::vector<int16_t>{0, 100, 200, 300, 0}));
}

// Starts the same voices each time so that runs can be compared.
void start_scene() {
  snes_mod_audio_stop_all();
  for (int id = 1; id <= 4; ++id) snes_mod_audio_unregister(id);
  std::vector<int16_t> a, b, c;
  for (int i = 0; i < 3001; ++i) a.push_back((int16_t)(i * 97 % 30011 - 15000));
  for (int i = 0; i < 777; ++i) {
    b.push_back((int16_t)(i * 53 % 20011 - 10000));
    b.push_back((int16_t)(i * 29 % 7001));
  }
  for (int i = 0; i < 50; ++i) c.push_back((int16_t)((i % 2) ? 32767 : -32768));
  int ia = reg(a, 11025, 1);
  int ib = reg(b, 44100, 2);
  int ic = reg(c, 48000, 1);
  snes_mod_audio_play_voice(ia, 130);
  uint32_t hb = snes_mod_audio_play_loop(ib, 77, 100, 700);
  snes_mod_audio_set_voice_pitch(hb, 1500);
  uint32_t hc = snes_mod_audio_play_loop(ic, 200, 0, 0);
  snes_mod_audio_set_voice_pitch(hc, 333);
}

TEST_F(mod_audio, split_calls_match_one_call) {
  for (int channels : {1, 2}) {
    for (int rate : {8000, 32040, 48000, 192000}) {
      SCOPED_TRACE(testing::Message() << channels << " ch at " << rate);
      const int n = 5000;
      start_scene();
      std::vector<int16_t> whole = mix(n, rate, channels);
      for (const std::vector<int>& pieces : std::vector<std::vector<int>>{{1}, {7, 1, 333, 64}, {n / 2}}) {
        start_scene();
        std::vector<int16_t> out((size_t)n * channels, 0);
        int done = 0;
        for (size_t k = 0; done < n; ++k) {
          int m = std::min(pieces[k % pieces.size()], n - done);
          snes_mod_audio_mix(out.data() + (size_t)done * channels, m, rate, channels);
          done += m;
        }
        EXPECT_EQ(out, whole);
      }
    }
  }
}

TEST_F(mod_audio, mix_refuses_bad_arguments) {
  int id = reg(ramp(10, 100), 32000);
  uint32_t h = snes_mod_audio_play_voice(id, 100);
  std::vector<int16_t> out(8, 5);
  snes_mod_audio_mix(nullptr, 4, 32000, 2);
  snes_mod_audio_mix(out.data(), 0, 32000, 2);
  snes_mod_audio_mix(out.data(), -4, 32000, 2);
  snes_mod_audio_mix(out.data(), 4, 7999, 2);
  snes_mod_audio_mix(out.data(), 4, 192001, 2);
  snes_mod_audio_mix(out.data(), 4, 32000, 0);
  snes_mod_audio_mix(out.data(), 4, 32000, 3);
  EXPECT_EQ(out, std::vector<int16_t>(8, 5));
  // Nothing moved: the voice still starts at frame 0.
  EXPECT_TRUE(snes_mod_audio_voice_active(h));
  EXPECT_EQ(left_of(mix(3)), (std::vector<int16_t>{0, 100, 200}));
}

TEST_F(mod_audio, operations_take_the_audio_lock_but_the_mixer_does_not) {
  std::vector<int16_t> pcm = ramp(10, 1);
  snes_mod_audio_set_audio_lock(test_lock, test_unlock);
  g_lock_calls = 0;
  int id = reg(pcm, 32000);
  uint32_t h = snes_mod_audio_play_voice(id, 100);
  snes_mod_audio_play(id, 100);
  snes_mod_audio_play_loop(id, 100, 0, 0);
  snes_mod_audio_set_voice_gain(h, 1);
  snes_mod_audio_set_voice_pitch(h, 1024);
  snes_mod_audio_voice_active(h);
  snes_mod_audio_stop_voice(h);
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(id);
  EXPECT_EQ(g_lock_calls, 10);
  mix(16);
  snes_mod_audio_reset_generation();
  EXPECT_EQ(g_lock_calls, 10);
  EXPECT_EQ(g_lock_depth, 0);
}

}  // namespace
