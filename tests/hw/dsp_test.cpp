// S-DSP: BRR decoding, interpolation, envelopes, key on/off timing, noise,
// echo and FIR, and the output ring. Expected values were worked out by
// hand from the decoding and mixing rules, not taken from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "hw/dsp.h"
#include "util/state_stream.h"

namespace {

struct Rig {
  std::vector<uint8_t> ram = std::vector<uint8_t>(65536, 0);
  Dsp* d;
  Rig() : d(dsp_init(ram.data())) { dsp_reset(d); }
  ~Rig() { dsp_free(d); }
  void run(int n) {
    for (int k = 0; k < n; ++k) dsp_cycle(d);
  }
  void put16(uint16_t a, int v) {
    ram[a] = uint8_t(v);
    ram[uint16_t(a + 1)] = uint8_t(v >> 8);
  }
  int16_t get16(uint16_t a) const { return int16_t(ram[a] | ram[uint16_t(a + 1)] << 8); }
};

struct BrrCase {
  const char* what;
  uint8_t header;
  uint8_t data[8];
  int16_t a, b;  // the two previous samples
  int16_t want[16];
};

const BrrCase kBrrCases[] = {
    {"filter 0 shift 12", 0xC0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 0, 0,
     {2048, 4096, 6144, 8192, 10240, 12288, 14336, -16384, -14336, -12288, -10240, -8192, -6144, -4096, -2048, 0}},
    {"shift 13: -2048 for negative nibbles, else 0", 0xD0, {0x7F, 0x80, 0x19, 0xE6, 0x00, 0xFF, 0x88, 0x77}, 0, 0,
     {0, -2048, -2048, 0, 0, -2048, -2048, 0, 0, 0, -2048, -2048, -2048, -2048, 0, 0}},
    {"shift 15", 0xF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 0, 0,
     {0, 0, 0, 0, 0, 0, 0, -2048, -2048, -2048, -2048, -2048, -2048, -2048, -2048, 0}},
    {"filter 1 shift 0 decays the last sample", 0x04, {0, 0, 0, 0, 0, 0, 0, 0}, 1000, 0,
     {937, 878, 823, 771, 722, 676, 633, 593, 555, 520, 487, 456, 427, 400, 375, 351}},
    {"filter 2 shift 4 with 15-bit wrap", 0x48, {0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88}, -3000, 2000,
     {-7586, -11657, -15095, 14905, -1, -14000, 6112, -8024, 11782, -2827, 16381, -1, -15304, 3538, -11741, 7005}},
    {"filter 3 shift 8 saturating", 0x8C, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}, 16000, -16000,
     {-1, -12106, 11911, -634, -9922, 16350, -1, -12391, 11398, -1325, -10746, 15430, -1, -11643, 12742, -1}},
    {"filter 3 shift 13", 0xDC, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 500, -700,
     {1466, 2227, 2809, 3237, 3533, 3717, 3807, 1771, -1960, -7009, -13051, 12962, -922, -14237, 5886, -10625}},
};

}  // namespace

TEST(dsp, reset_state_is_muted) {
  Rig r;
  EXPECT_EQ(dsp_read(r.d, 0x7C), 0xFF);  // ENDX
  EXPECT_EQ(r.d->mute, 1);
  EXPECT_EQ(r.d->reset, 1);
  EXPECT_EQ(r.d->noise_sample, int16_t(0xC000));
  EXPECT_EQ(r.d->echo_length, 1);
  // A voice playing full scale still gives silence until FLG is written.
  r.d->voices[0].level = 2047;
  r.d->voices[0].vol_left = 127;
  r.d->master_left = 127;
  r.run(4);
  ASSERT_EQ(dsp_available(r.d), 4u);
  for (uint32_t k = 0; k < 4; ++k) {
    int16_t L = 1, R = 1;
    dsp_peek(r.d, k, &L, &R);
    EXPECT_EQ(L, 0);
    EXPECT_EQ(R, 0);
  }
  EXPECT_EQ(r.d->voices[0].level, 0);  // FLG reset keeps envelopes at 0
}

TEST(dsp, brr_blocks) {
  for (const BrrCase& c : kBrrCases) {
    SCOPED_TRACE(c.what);
    Rig r;
    DspVoice& v = r.d->voices[0];
    r.ram[0x0200] = c.header;
    std::memcpy(&r.ram[0x0201], c.data, 8);
    v.brr_address = 0x0200;
    v.last1 = c.a;
    v.last2 = c.b;
    v.decode[16] = 11;
    v.decode[17] = 22;
    v.decode[18] = 33;
    v.pitch = 0x1000;
    v.pitch_counter = 0xF000;  // the next sample crosses into a new block
    dsp_cycle(r.d);
    EXPECT_EQ(v.decode[0], 11);
    EXPECT_EQ(v.decode[1], 22);
    EXPECT_EQ(v.decode[2], 33);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(v.decode[3 + k], c.want[k]) << "sample " << k;
    EXPECT_EQ(v.brr_address, 0x0209);
    EXPECT_EQ(v.last1, c.want[15]);
    EXPECT_EQ(v.last2, c.want[14]);
    EXPECT_EQ(v.pitch_counter, 0);
  }
}

TEST(dsp, brr_end_and_loop) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x20);  // out of reset
  dsp_write(r.d, 0x7C, 0);     // clear ENDX
  dsp_write(r.d, 0x5D, 0x01);  // directory at $0100
  r.put16(0x0100, 0x0200);     // source 0: start $0200, loop $0300
  r.put16(0x0102, 0x0300);
  r.ram[0x0200] = 0x03;  // end + loop
  r.ram[0x0300] = 0x01;  // end, no loop
  DspVoice& v = r.d->voices[0];
  v.brr_address = 0x0200;
  v.pitch = 0x3FFF;
  v.level = 1000;
  v.env_state = kEnvSustain;
  v.pitch_counter = 0xFFFF;
  dsp_cycle(r.d);  // decodes $0200
  EXPECT_EQ(v.brr_address, 0x0209);
  EXPECT_EQ(dsp_read(r.d, 0x7C), 0);
  r.run(4);  // the counter wraps again: end with loop -> $0300
  EXPECT_EQ(dsp_read(r.d, 0x7C), 0x01);
  EXPECT_EQ(v.brr_address, 0x0309);
  EXPECT_EQ(v.env_state, kEnvSustain);
  r.run(4);  // end without loop: release at level 0
  EXPECT_EQ(v.env_state, kEnvRelease);
  EXPECT_EQ(v.level, 0);
  EXPECT_EQ(v.brr_address, 0x0309);  // looped back to $0300 and read it again
}

TEST(dsp, gaussian_interpolation_wraps_and_clamps) {
  struct Case {
    int16_t s[4];
    int pos;
    int16_t want;
  };
  const Case cases[] = {
      {{32767, 32767, 32767, 32767}, 0, 14},   // the first three sum past 16 bits and wrap
      {{32767, 32767, 32767, 32767}, 128, -2},
      {{0, 0, 24000, 32767}, 255, 16383},      // no wrap, the last term clamps high
      {{0, 0, -24000, -32768}, 255, -16384},   // and low
      {{100, -200, 300, -400}, 0, -55},
      {{100, -200, 300, -400}, 77, -6},
      {{1000, 2000, 3000, 4000}, 200, 2784},
  };
  Rig r;
  for (const Case& c : cases) {
    std::memcpy(&r.d->voices[2].decode[5], c.s, sizeof c.s);
    EXPECT_EQ(dsp_getSample(r.d, 2, 5, c.pos), c.want) << c.s[0] << " pos " << c.pos;
  }
  EXPECT_EQ(kDspGaussTable[0], 0);
  EXPECT_EQ(kDspGaussTable[255], 370);
  EXPECT_EQ(kDspGaussTable[256], 374);
  EXPECT_EQ(kDspGaussTable[511], 1305);
}

TEST(dsp, attack_15_and_decay_to_sustain) {
  Rig r;
  r.run(2);  // still in reset: every voice released at level 0
  dsp_write(r.d, 0x6C, 0x20);
  dsp_write(r.d, 0x05, 0xFF);  // ADSR, attack 15, decay 7 (every 2 samples)
  dsp_write(r.d, 0x06, 0x80);  // sustain level 4 -> 1280, sustain rate 0
  dsp_write(r.d, 0x4C, 0x01);
  DspVoice& v = r.d->voices[0];
  r.run(1);  // odd sample: key-on waits
  EXPECT_EQ(v.key_on, 1);
  EXPECT_EQ(v.level, 0);
  r.run(1);
  EXPECT_EQ(v.level, 1024);
  EXPECT_EQ(v.env_state, kEnvAttack);
  r.run(1);
  EXPECT_EQ(v.level, 2047);
  EXPECT_EQ(v.env_state, kEnvDecay);
  EXPECT_EQ(dsp_read(r.d, 0x08), 2047 >> 4);  // ENVX
  // Decay: e - ((e-1) >> 8) - 1 every other sample until below 1280.
  int e = 2047;
  int steps = 0;
  while (e >= 1280) {
    e = e - ((e - 1) >> 8) - 1;
    steps++;
  }
  r.run(2 * steps);
  EXPECT_EQ(v.env_state, kEnvSustain);
  EXPECT_EQ(v.level, e);
  EXPECT_EQ(e, 1275);
  r.run(100);
  EXPECT_EQ(v.level, 1275);  // sustain rate 0 never steps
}

TEST(dsp, gain_modes) {
  struct Case {
    const char* what;
    uint8_t gain;
    int start;
    int want[4];
  };
  const Case cases[] = {
      {"direct", 0x40, 0, {1024, 1024, 1024, 1024}},
      {"linear decrease", 0x9F, 48, {16, 0, 0, 0}},
      {"exponential decrease", 0xBF, 1024, {1020, 1016, 1012, 1008}},
      {"linear increase", 0xDF, 1984, {2016, 2047, 2047, 2047}},
      {"bent increase", 0xFF, 0x5F0, {0x610, 0x618, 0x620, 0x628}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    dsp_write(r.d, 0x6C, 0x20);
    dsp_write(r.d, 0x15, 0x00);  // voice 1: GAIN
    DspVoice& v = r.d->voices[1];
    v.level = uint16_t(c.start);
    v.env_state = kEnvSustain;
    dsp_write(r.d, 0x17, c.gain);
    for (int k = 0; k < 4; ++k) {
      dsp_cycle(r.d);
      EXPECT_EQ(v.level, c.want[k]) << "sample " << k;
    }
  }
  // GAIN rates: rate 28 steps every 4th sample.
  Rig r;
  dsp_write(r.d, 0x6C, 0x20);
  dsp_write(r.d, 0x05, 0x00);
  dsp_write(r.d, 0x07, 0xDC);
  r.run(3);
  EXPECT_EQ(r.d->voices[0].level, 0);
  r.run(1);
  EXPECT_EQ(r.d->voices[0].level, 32);
}

TEST(dsp, key_on_and_off_on_even_samples) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x20);
  dsp_write(r.d, 0x5D, 0x01);
  r.put16(0x0104, 0x0456);  // source 1 starts at $0456
  dsp_write(r.d, 0x34, 0x01);
  dsp_write(r.d, 0x35, 0x8F);
  DspVoice& v = r.d->voices[3];
  v.decode[7] = 99;
  v.pitch_counter = 0x1234;
  dsp_write(r.d, 0x4C, 0x08);
  dsp_write(r.d, 0x4C, 0x00);  // a 0 bit cancels a pending key-on
  EXPECT_EQ(v.key_on, 0);
  dsp_write(r.d, 0x4C, 0x08);
  r.run(1);
  EXPECT_EQ(v.key_on, 1);
  r.run(1);
  EXPECT_EQ(v.key_on, 0);
  EXPECT_EQ(v.brr_address, 0x0456);
  EXPECT_EQ(v.decode[7], 0);
  EXPECT_EQ(v.pitch_counter, 0x1234);  // kept
  EXPECT_EQ(v.env_state, kEnvAttack);
  dsp_write(r.d, 0x5C, 0x08);  // key-off lands on the next even sample
  r.run(1);
  EXPECT_NE(v.env_state, kEnvRelease);
  r.run(1);
  EXPECT_EQ(v.env_state, kEnvRelease);
  const int before = v.level;
  r.run(1);
  EXPECT_EQ(v.level, before - 8);
}

// With attack 15 the key-on sample is already audible at level 1024, and it
// plays what the buffer held before the key-on cleared it.
TEST(dsp, the_key_on_sample_plays_the_buffer_it_clears) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x20);
  dsp_write(r.d, 0x05, 0xFF);  // attack 15
  dsp_write(r.d, 0x00, 0x40);  // volume left 64
  DspVoice& v = r.d->voices[0];
  for (int k = 0; k < 19; ++k) v.decode[k] = int16_t(1000 + 100 * k);
  v.pitch_counter = 0x2480;  // pitch 0: the counter stays, no block is decoded
  r.d->even = 1;
  dsp_write(r.d, 0x4C, 0x01);
  // Interpolation at buffer index 2, position $48: 1200..1500 weighed.
  const int x = dsp_getSample(r.d, 0, 2, 0x48);
  ASSERT_GT(x, 500);
  dsp_cycle(r.d);
  EXPECT_EQ(v.level, 1024);
  EXPECT_EQ(v.decode[5], 0);
  EXPECT_EQ(v.output, (x * 1024) >> 11);
  EXPECT_EQ(dsp_read(r.d, 0x09), uint8_t((x * 1024) >> 18));
}

TEST(dsp, noise_generator_first_values) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x3F);  // out of reset, rate 31: a step every sample
  const int16_t want[] = {0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0080, 0x0040,
                          0x0020, 0x0010, 0x0008, 0x0004, 0x0002, -16383, -8192, 0x3000};
  for (int16_t w : want) {
    dsp_cycle(r.d);
    EXPECT_EQ(r.d->noise_sample, w);
  }
}

TEST(dsp, echo_one_frame_buffer) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x00);  // echo writes on, not muted
  dsp_write(r.d, 0x6D, 0x20);  // ESA $2000
  dsp_write(r.d, 0x7D, 0x00);  // EDL 0: one 4-byte frame
  dsp_write(r.d, 0x7F, 64);    // FIR tap 7 = 1.0 on the newest entry
  dsp_write(r.d, 0x0D, 64);    // feedback 0.5
  dsp_write(r.d, 0x2C, 127);   // echo volume left
  r.put16(0x2000, 4096);
  r.put16(0x2002, 2048);
  r.ram[0x2004] = 0x77;
  dsp_cycle(r.d);
  int16_t L, R;
  dsp_peek(r.d, 0, &L, &R);
  EXPECT_EQ(L, 2048 * 127 >> 7);
  EXPECT_EQ(R, 0);  // right echo volume 0
  // Every sample reads and writes the same frame: halved by the read,
  // halved by the feedback.
  const int16_t wantL[] = {1024, 256, 64, 16, 4, 0};
  EXPECT_EQ(r.get16(0x2000), wantL[0]);
  EXPECT_EQ(r.get16(0x2002), 512);
  for (int k = 1; k < 6; ++k) {
    dsp_cycle(r.d);
    EXPECT_EQ(r.get16(0x2000), wantL[k]) << k;
  }
  EXPECT_EQ(r.ram[0x2004], 0x77);
  EXPECT_EQ(r.d->echo_index, 0);
}

TEST(dsp, echo_address_wraps_and_length_changes_at_pass_end) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x00);
  dsp_write(r.d, 0x6D, 0xFF);  // $FF00
  dsp_write(r.d, 0x7D, 0x00);
  r.run(1);                     // the one-frame pass ends, EDL below takes effect
  dsp_write(r.d, 0x7D, 0x01);   // 512 frames
  r.run(1);                     // still the old one-frame pass
  EXPECT_EQ(r.d->echo_index, 0);
  EXPECT_EQ(r.d->echo_remaining, 512);
  for (int k = 0; k < 4; ++k) r.ram[k] = 0x55;
  r.put16(0xFEFC, 0x1234);
  r.run(63);                    // frames $FF00 .. $FFF8
  EXPECT_EQ(r.ram[0], 0x55);
  r.run(1);                     // frame $FFFC
  r.run(1);                     // frame 64 wraps to $0000
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.ram[k], 0) << k;
  EXPECT_EQ(r.get16(0xFEFC), 0x1234);  // below the buffer: untouched
}

TEST(dsp, fir_wraps_then_saturates) {
  struct Case {
    const char* what;
    int8_t fir[8];
    int16_t history;   // taps 0-6 see this value
    int16_t newest;    // the echo word read this sample
    int16_t want_out;  // FIR * 127 >> 7
  };
  const Case cases[] = {
      // 7 x (127 * 16383 >> 6) = 227570 wraps to 30962.
      {"seven taps wrap in 16 bits", {127, 127, 127, 127, 127, 127, 127, 0}, 16383, 0, 30720},
      // 32510 + 32510 saturates at 32767, bit 0 cleared.
      {"the newest tap saturates", {127, 0, 0, 0, 0, 0, 0, 127}, 16383, 0x7FFE, 32510},
      {"negative saturation", {-128, 0, 0, 0, 0, 0, 0, -128}, 16383, 0x7FFE, -32512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    dsp_write(r.d, 0x6C, 0x20);  // echo writes off
    dsp_write(r.d, 0x6D, 0x20);
    dsp_write(r.d, 0x2C, 127);
    for (int k = 0; k < 8; ++k) dsp_write(r.d, uint8_t(k << 4 | 0x0F), uint8_t(c.fir[k]));
    for (int k = 1; k < 8; ++k) r.d->fir_left[k] = c.history;
    r.put16(0x2000, c.newest);
    dsp_cycle(r.d);
    int16_t L, R;
    dsp_peek(r.d, 0, &L, &R);
    EXPECT_EQ(L, c.want_out);
  }
}

TEST(dsp, output_ring) {
  Rig r;
  r.run(8192);
  EXPECT_EQ(dsp_available(r.d), 8192u);
  r.run(1);  // full: dropped, the write counter stays
  EXPECT_EQ(dsp_output_ring_write(r.d), 8192u);
  EXPECT_EQ(dsp_available(r.d), 8192u);
  EXPECT_EQ(dsp_trimSamples(r.d, 1024), 7168u);
  EXPECT_EQ(dsp_available(r.d), 1024u);
  EXPECT_EQ(dsp_trimSamples(r.d, 2000), 0u);
  // Samples go in order and come out in order, across the wrap.
  dsp_write(r.d, 0x6C, 0x00);
  dsp_write(r.d, 0x0C, 127);
  dsp_write(r.d, 0x2C, 64);
  dsp_write(r.d, 0x6D, 0x20);
  dsp_write(r.d, 0x7F, 64);
  r.put16(0x2000, 8000);  // echo return makes a recognisable value
  EXPECT_EQ(dsp_advance(r.d, 1024), 1024u);
  r.run(1);
  int16_t L, R;
  dsp_peek(r.d, 0, &L, &R);
  EXPECT_EQ(L, 4000 * 64 >> 7);
  EXPECT_EQ(dsp_advance(r.d, 5), 1u);  // only what is waiting
  EXPECT_EQ(dsp_available(r.d), 0u);
  // set_write never goes behind the read counter.
  const uint32_t rd = r.d->ring_read;
  dsp_output_ring_set_write(r.d, rd - 10);
  EXPECT_EQ(dsp_output_ring_write(r.d), rd);
  dsp_output_ring_set_write(r.d, rd + 3);
  EXPECT_EQ(dsp_available(r.d), 3u);
  int16_t buf[8] = {};
  EXPECT_EQ(dsp_getSamples(r.d, buf, 4), 3);
  EXPECT_EQ(dsp_available(r.d), 0u);
  // Save and restore of the ring.
  r.run(10);
  DspOutputRingSnapshot* snap = new DspOutputRingSnapshot;
  dsp_output_ring_save(r.d, snap);
  dsp_advance(r.d, 10);
  dsp_output_ring_restore(r.d, snap);
  EXPECT_EQ(dsp_available(r.d), 10u);
  dsp_output_ring_save(r.d, nullptr);
  dsp_output_ring_restore(r.d, nullptr);
  delete snap;
}

TEST(dsp, ring_counters_wrap) {
  Rig r;
  r.d->ring_read = r.d->ring_write = 0xFFFFFFF0u;
  r.run(32);
  EXPECT_EQ(dsp_available(r.d), 32u);
  EXPECT_EQ(dsp_advance(r.d, 40), 32u);
}

TEST(dsp, register_writes) {
  Rig r;
  dsp_write(r.d, 0x23, 0xFF);
  EXPECT_EQ(r.d->voices[2].pitch, 0x3F00);
  dsp_write(r.d, 0x22, 0x34);
  EXPECT_EQ(r.d->voices[2].pitch, 0x3F34);
  dsp_write(r.d, 0x7C, 0x55);  // any write clears ENDX
  EXPECT_EQ(dsp_read(r.d, 0x7C), 0);
  dsp_write(r.d, 0x45, 0x3A);  // attack 10, decay 3, GAIN
  EXPECT_EQ(r.d->voices[4].rates[0], kDspRateTable[21]);
  EXPECT_EQ(r.d->voices[4].rates[1], kDspRateTable[22]);
  EXPECT_TRUE(r.d->voices[4].use_gain);
  dsp_write(r.d, 0x46, 0xE5);
  EXPECT_EQ(r.d->voices[4].sustain_level, 2048);
  EXPECT_EQ(r.d->voices[4].rates[2], kDspRateTable[5]);
  dsp_write(r.d, 0x2D, 0x0A);
  dsp_write(r.d, 0x3D, 0x81);
  dsp_write(r.d, 0x4D, 0x40);
  EXPECT_TRUE(r.d->voices[1].pitch_mod && r.d->voices[3].pitch_mod);
  EXPECT_TRUE(r.d->voices[0].noise && r.d->voices[7].noise);
  EXPECT_TRUE(r.d->voices[6].echo);
  dsp_write(r.d, 0x6C, 0xC5);
  EXPECT_EQ(r.d->reset, 1);
  EXPECT_EQ(r.d->mute, 1);
  EXPECT_EQ(r.d->echo_writes, 1);
  EXPECT_EQ(r.d->noise_rate, kDspRateTable[5]);
  EXPECT_EQ(dsp_read(r.d, 0x6C), 0xC5);
}

TEST(dsp, pitch_modulation) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x20);
  dsp_write(r.d, 0x2D, 0x02);  // voice 1 follows voice 0
  dsp_write(r.d, 0x12, 0x00);
  dsp_write(r.d, 0x13, 0x10);  // pitch $1000
  // Voice 0 puts out a steady 16000 (noise is 0x2000 = 8192 after the first
  // step, so drive it with a direct level instead).
  DspVoice& v0 = r.d->voices[0];
  v0.noise = 1;
  r.d->noise_sample = 16383;
  dsp_write(r.d, 0x05, 0x00);
  dsp_write(r.d, 0x07, 0x7F);  // direct 2032
  dsp_cycle(r.d);
  const int out0 = (16383 * 2032) >> 11;
  EXPECT_EQ(v0.output, out0);
  // p = ((out0 >> 4) + 1024) * $1000 >> 10
  EXPECT_EQ(r.d->voices[1].pitch_counter, ((out0 >> 4) + 1024) * 0x1000 >> 10);
}

// Once every voice is released at level 0 the S-DSP takes a shorter way
// through a sample. Whatever the echo, noise, pitch modulation and the
// reset flag are doing, and as voices end, are keyed off and keyed on again,
// every sample must leave the same state, output ring and echo buffer as the
// full way (forced in the reference by clearing the hint before each sample).
TEST(dsp, quiet_voices_give_the_same_samples_as_the_full_way) {
  Rig fast, full;
  for (Rig* r : {&fast, &full}) {
    // Source 0 at $1000: two blocks, the second ends without a loop; source
    // 1 at $1100: one block looping on itself.
    for (int k = 0; k < 18; ++k) r->ram[0x1000 + k] = uint8_t(0x31 * k + 7);
    r->ram[0x1000] = 0xB0, r->ram[0x1009] = 0xB5;
    for (int k = 0; k < 9; ++k) r->ram[0x1100 + k] = uint8_t(0x5B * k + 1);
    r->ram[0x1100] = 0xA3;
    r->put16(0x0200, 0x1000), r->put16(0x0202, 0x1000), r->put16(0x0204, 0x1100), r->put16(0x0206, 0x1100);
  }
  struct Write {
    int at;
    uint8_t reg, value;
  };
  std::vector<Write> script = {
      {0, 0x5D, 0x02}, {0, 0x6C, 0x1C}, {0, 0x6D, 0x40}, {0, 0x7D, 0x01}, {0, 0x0D, 0x40}, {0, 0x2C, 0x30},
      {0, 0x3C, 0x30}, {0, 0x0F, 0x40}, {0, 0x1F, 0x20}, {0, 0x0C, 0x7F}, {0, 0x1C, 0x7F}, {0, 0x4D, 0x03},
      {0, 0x2D, 0x02}, {0, 0x3D, 0x08}};
  const uint8_t pitch_hi[4] = {0x10, 0x08, 0x20, 0x04};
  for (uint8_t v = 0; v < 4; ++v) {
    const uint8_t b = uint8_t(v << 4);
    for (Write w : {Write{0, uint8_t(b | 0), 0x60}, Write{0, uint8_t(b | 1), 0x50}, Write{0, uint8_t(b | 2), 0x35},
                    Write{0, uint8_t(b | 3), pitch_hi[v]}, Write{0, uint8_t(b | 4), uint8_t(v & 1)},
                    Write{0, uint8_t(b | 5), 0x8F}, Write{0, uint8_t(b | 6), 0xE0}})
      script.push_back(w);
  }
  // Voices 4-7 are never keyed: at level 0 in attack with no rate, they
  // stay silent (until voice 4 is keyed off). For a while voice 5 gets a
  // direct gain, voice 7 a falling gain (its rate counter runs at level 0),
  // voice 6 an attack rate (it rises unkeyed) until a key-off. The echo output volume
  // goes to 0 early (the write-back still needs the FIR), the echo writes
  // stop later. Key-ons come while every voice is quiet and while not.
  for (Write w :
       {Write{2, 0x4C, 0x0F}, Write{300, 0x2C, 0x00}, Write{300, 0x3C, 0x00}, Write{400, 0x5C, 0x0A},
        Write{410, 0x5C, 0x00}, Write{1100, 0x4C, 0x01}, Write{1150, 0x5C, 0x10}, Write{1160, 0x5C, 0x00},
        Write{1199, 0x55, 0x00}, Write{1200, 0x57, 0x20}, Write{1201, 0x57, 0x00},
        Write{1220, 0x75, 0x00}, Write{1220, 0x77, 0x8A}, Write{1230, 0x77, 0x00}, Write{1240, 0x65, 0x85},
        Write{1245, 0x5C, 0x40}, Write{1255, 0x5C, 0x00}, Write{1300, 0x65, 0x00}, Write{1300, 0x67, 0xC5},
        Write{1500, 0x6C, 0x3C}, Write{2000, 0x4C, 0x04}, Write{2600, 0x4C, 0x02}, Write{2602, 0x6C, 0x9C},
        Write{2700, 0x6C, 0x1C}})
    script.push_back(w);
  std::stable_sort(script.begin(), script.end(), [](const Write& x, const Write& y) { return x.at < y.at; });
  int quiet_samples = 0;
  size_t next = 0;
  for (int k = 0; k < 3500; ++k) {
    for (; next < script.size() && script[next].at == k; ++next)
      for (Rig* r : {&fast, &full}) dsp_write(r->d, script[next].reg, script[next].value);
    full.d->voices_quiet = 0;
    dsp_cycle(full.d);
    dsp_cycle(fast.d);
    quiet_samples += fast.d->voices_quiet;
    ASSERT_EQ(0, std::memcmp(full.d->regs, fast.d->regs, kDspSaveBlockSize)) << "sample " << k;
    ASSERT_EQ(full.ram, fast.ram) << "sample " << k;
  }
  EXPECT_GT(quiet_samples, 1000);
  EXPECT_LT(quiet_samples, 3000);
}

// The quiet way lasts until something can wake a voice: a reset or a
// loaded state ends it as a register write does.
TEST(dsp, a_reset_or_a_loaded_state_ends_the_quiet_way) {
  // A voice playing a looping block at a direct level, saved mid-note.
  Rig playing;
  for (int k = 0; k < 9; ++k) playing.ram[0x1000 + k] = uint8_t(k ? 0x3C * k + 5 : 0xB3);
  playing.put16(0x0200, 0x1000), playing.put16(0x0202, 0x1000);
  for (auto [reg, v] : {std::pair<int, int>{0x5D, 0x02}, {0x6C, 0x20}, {0x00, 0x7F}, {0x01, 0x7F}, {0x03, 0x10},
                        {0x05, 0x00}, {0x07, 0x60}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x4C, 0x01}})
    dsp_write(playing.d, uint8_t(reg), uint8_t(v));
  playing.run(40);
  std::vector<uint8_t> state(kDspSaveBlockSize);
  SaveLoadHandler s = state_stream_memory_save(state.data(), state.size());
  dsp_saveload(playing.d, &s);
  ASSERT_NE(playing.d->voices[0].output, 0);

  const auto quiet = [] {
    auto r = std::make_unique<Rig>();
    dsp_write(r->d, 0x6C, 0x20);  // out of reset, every voice at 0 with no rate
    r->run(4);
    EXPECT_TRUE(r->d->voices_quiet);
    return r;
  };
  {
    auto r = quiet();
    Rig fresh;
    std::copy(r->ram.begin(), r->ram.end(), fresh.ram.begin());
    dsp_reset(r->d);  // reset again: the reset flag puts every voice in release
    r->run(1);
    fresh.run(1);
    EXPECT_EQ(0, std::memcmp(fresh.d->regs, r->d->regs, kDspSaveBlockSize));
  }
  {
    auto r = quiet();
    std::copy(playing.ram.begin(), playing.ram.end(), r->ram.begin());
    SaveLoadHandler l = state_stream_memory_load(state.data(), state.size());
    dsp_saveload(r->d, &l);
    for (int k = 0; k < 20; ++k) {
      playing.run(1);
      r->run(1);
      ASSERT_EQ(0, std::memcmp(playing.d->regs, r->d->regs, kDspSaveBlockSize)) << "sample " << k;
    }
  }
}

// The echo write-back feeds the FIR output back whatever the echo output
// volume: at 0 the FIR still has to be formed.
TEST(dsp, echo_write_back_does_not_depend_on_the_echo_output_volume) {
  Rig silent, heard;
  for (Rig* r : {&silent, &heard}) {
    for (int k = 0; k < 9; ++k) r->ram[0x1000 + k] = uint8_t(k ? 0x4D * k : 0xB3);
    r->put16(0x0200, 0x1000), r->put16(0x0202, 0x1000);
    for (auto [reg, v] : {std::pair<int, int>{0x5D, 0x02}, {0x6C, 0x00}, {0x6D, 0x40}, {0x7D, 0x00}, {0x0D, 0x60},
                          {0x0F, 0x50}, {0x1F, 0x30}, {0x4D, 0x01}, {0x00, 0x7F}, {0x01, 0x7F}, {0x03, 0x10},
                          {0x05, 0x8F}, {0x06, 0xE0}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x4C, 0x01}})
      dsp_write(r->d, uint8_t(reg), uint8_t(v));
  }
  dsp_write(heard.d, 0x2C, 0x10);
  dsp_write(heard.d, 0x3C, 0x10);
  for (int k = 0; k < 600; ++k) {
    silent.run(1);
    heard.run(1);
    ASSERT_EQ(silent.ram, heard.ram) << "sample " << k;
  }
  EXPECT_NE(0, silent.get16(0x4000));
}

namespace {

// A long run of random register traffic: voices keyed on and off over BRR
// blocks of every shift and filter, ending and looping, ADSR and every gain
// mode, noise, pitch modulation, the echo with random delay, feedback and
// FIR, the reset and mute flags. Every sample's register file and voice,
// noise, echo and FIR state, the sample put out and, every 16 samples, the
// whole of sound RAM are folded into one digest. The digests were recorded
// from the straightforward one-voice-after-another mixer; any change in what
// the S-DSP computes, or in what the SPC700 would read back at any sample,
// changes them.
struct TrafficCase {
  const char* what;
  uint32_t seed;
  int pmon_percent;  // share of PMON writes that set bits
  int noise_percent; // share of NON writes that set bits
  uint64_t digest;
};

uint64_t fold(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 0x100000001B3ull;
  return h;
}

uint64_t run_traffic(const TrafficCase& c, int samples) {
  uint32_t s = c.seed;
  auto rnd = [&s](uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  };
  Rig r;
  for (auto& b : r.ram) b = uint8_t(rnd(256));
  // 64 sources in a directory at $0300, into 9-byte blocks from $1000 on:
  // an end bit on one block in 32, mostly with the loop bit.
  for (int k = 0; k < 1400; ++k) {
    uint8_t& h = r.ram[0x1000 + 9 * k];
    h = uint8_t(rnd(16) << 4 | rnd(4) << 2 | (rnd(32) == 0 ? 1 : 0) | (rnd(4) != 0) << 1);
  }
  for (int k = 0; k < 128; ++k) r.put16(uint16_t(0x0300 + 2 * k), 0x1000 + 9 * int(rnd(1400)));
  dsp_write(r.d, 0x5D, 0x03);
  const uint8_t init[][2] = {{0x6C, 0x00}, {0x0C, 0x50}, {0x1C, 0xB0}, {0x2C, 0x30}, {0x3C, 0xD0}};
  for (auto& w : init) dsp_write(r.d, w[0], w[1]);
  uint64_t h = 0xCBF29CE484222325ull;
  for (int n = 0; n < samples; ++n) {
    for (int w = int(rnd(3)); w > 0; --w) {
      const uint8_t voice = uint8_t(rnd(8) << 4);
      uint8_t reg, value = uint8_t(rnd(256));
      switch (rnd(64)) {
        case 0: reg = 0x4C; break;  // key-on
        case 1: reg = 0x5C, value &= uint8_t(rnd(256) & rnd(256) & rnd(256) & rnd(256)); break;
        case 2: case 3: case 4: reg = 0x5C, value = 0; break;
        case 5:  // FLG: mostly running with echo writes, now and then muted, reset or echo held
          reg = 0x6C;
          value = uint8_t(rnd(32) | (rnd(6) == 0 ? 0x20 : 0) | (rnd(10) == 0 ? 0x40 : 0) | (rnd(25) == 0 ? 0x80 : 0));
          break;
        case 6: reg = 0x2D, value = int(rnd(100)) < c.pmon_percent ? value : 0; break;
        case 7: reg = 0x3D, value = int(rnd(100)) < c.noise_percent ? value & uint8_t(rnd(256)) : 0; break;
        case 8: reg = 0x4D; break;
        case 9: reg = uint8_t(0x0D + 0x10 * rnd(8)); break;  // EFB, EON, DIR, ESA, EDL ...
        case 10: reg = uint8_t(rnd(8) << 4 | 0x0F); break;    // FIR
        case 11: reg = uint8_t(rnd(4) << 4 | 0x0C); break;    // main and echo volumes
        case 12: reg = 0x7C; break;                          // ENDX clears
        case 13: reg = uint8_t(rnd(128)); break;             // anything
        default: reg = uint8_t(voice | rnd(8)); break;       // a voice's own registers
      }
      if (reg == 0x5D) value = 0x03;               // keep the directory
      if (reg == 0x6D) value = uint8_t(0x40 + rnd(0x80));  // echo clear of the directory
      if ((reg & 15) == 4) value &= 127;
      dsp_write(r.d, reg, value);
    }
    dsp_cycle(r.d);
    h = fold(h, r.d->regs, offsetof(Dsp, ring) - offsetof(Dsp, regs));
    int16_t L = 0, R = 0;
    dsp_peek(r.d, dsp_available(r.d) - 1, &L, &R);
    const int16_t lr[2] = {L, R};
    h = fold(h, lr, sizeof lr);
    h = fold(h, &r.d->ring_write, sizeof r.d->ring_write);
    if (dsp_available(r.d) > 4096) dsp_advance(r.d, 4000);
    if ((n & 15) == 15) h = fold(h, r.ram.data(), r.ram.size());
  }
  return h;
}

const TrafficCase kTrafficCases[] = {
    {"no pitch modulation, little noise", 0x1234567u, 0, 10, 0x39a24344c461f166ull},
    {"pitch modulation and noise", 0x89ABCDEu, 60, 40, 0x359ff08a2de04e13ull},
    {"pitch modulation, no noise", 0x2468ACEu, 90, 0, 0x4178a2ce0c036b21ull},
    {"noise everywhere", 0x13579BDu, 20, 100, 0x99b7c4575c445d05ull},
};

}  // namespace

TEST(dsp, random_register_traffic_gives_the_recorded_samples_and_state) {
  for (const TrafficCase& c : kTrafficCases) {
    SCOPED_TRACE(c.what);
    const uint64_t got = run_traffic(c, 24000);
    EXPECT_EQ(got, c.digest) << std::hex << "0x" << got;
  }
}

// Whatever the sample buffers hold (a loaded state may put full 16-bit
// values there, past what BRR decoding makes), each voice's output is its
// level times the interpolated sample, with one to eight voices sounding.
TEST(dsp, every_voice_plays_the_interpolated_sample_of_any_buffer) {
  Rig r;
  dsp_write(r.d, 0x6C, 0x20);
  uint32_t s = 77;
  auto rnd = [&s](uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  };
  int wrapped = 0;
  for (int round = 0; round < 3000; ++round) {
    int want[8];
    for (int vi = 0; vi < 8; ++vi) {
      DspVoice& v = r.d->voices[vi];
      const int extreme = int(rnd(3));  // near full scale one way, the other, or anywhere
      for (int16_t& x : v.decode)
        x = int16_t(extreme == 0 ? 32767 - int(rnd(600)) : extreme == 1 ? -32768 + int(rnd(600)) : int(rnd(65536)));
      v.pitch_counter = uint16_t(rnd(65536));
      dsp_write(r.d, uint8_t(vi << 4 | 5), 0x00);  // gain
      dsp_write(r.d, uint8_t(vi << 4 | 7), rnd(8) < uint32_t(round % 9) ? uint8_t(1 + rnd(127)) : 0);
      const int level = r.d->voices[vi].direct_gain_value;
      const int index = v.pitch_counter >> 12, pos = (v.pitch_counter >> 4) & 0xFF;
      const int x = dsp_getSample(r.d, vi, index, pos);
      want[vi] = (x * level) >> 11;
      const int16_t* t = &v.decode[index];
      const int16_t* g = kDspGaussTable;
      const int three = (g[255 - pos] * t[0] >> 10) + (g[511 - pos] * t[1] >> 10) + (g[256 + pos] * t[2] >> 10);
      wrapped += three != int16_t(three);
    }
    dsp_cycle(r.d);
    for (int vi = 0; vi < 8; ++vi) ASSERT_EQ(r.d->voices[vi].output, want[vi]) << "round " << round << " voice " << vi;
  }
  EXPECT_GT(wrapped, 100);
}

// A loaded noise sample is held to the generator's 15 bits, sign-extended,
// as a noise step or a reset leaves it.
TEST(dsp, loaded_noise_sample_is_held_to_fifteen_bits) {
  const struct {
    uint16_t stored;
    int16_t want;
  } cases[] = {{0x8000, 0}, {0x4000, -16384}, {0xC000, -16384}, {0x3FFF, 16383}, {0x7FFF, -1}, {0xBFFF, 16383}};
  for (const auto& c : cases) {
    Rig src, dst;
    src.d->noise_sample = int16_t(c.stored);
    std::vector<uint8_t> buf(kDspSaveBlockSize);
    SaveLoadHandler s = state_stream_memory_save(buf.data(), buf.size());
    dsp_saveload(src.d, &s);
    SaveLoadHandler l = state_stream_memory_load(buf.data(), buf.size());
    dsp_saveload(dst.d, &l);
    EXPECT_EQ(dst.d->noise_sample, c.want) << std::hex << c.stored;
  }
}
