// DSP-1 command mode: the command table, the fixed-point math, the host
// protocol with its phases and busy times, and stopping on what it does not know.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/coproc/dsp1.h"

namespace {

// A chip in command mode, driven through its host ports.
struct HleChip {
  // The mode is set before the reset, so the reset brings the chip up ready for a command byte,
  // with phase 0, DRC = 1 and RQM = 1.
  HleChip() {
    d = dsp1_create();
    d->command_mode = 1;
    dsp1_reset(d);
  }
  ~HleChip() { dsp1_destroy(d); }
  uint8_t status() { return dsp1_read(d, 1); }
  // Counts from the chip's own last time, so callers keep no clock. At 7,600,000 DSP cycles per
  // 21,477,272 master clocks, 2000 clocks are about 707 cycles, more than the largest busy time in
  // busy_tables, 529; a much smaller default could leave RQM low for the next access.
  void tick(uint64_t clocks = 2000) { dsp1_sync(d, d->last_master_time + clocks); }
  void put(uint8_t b) { dsp1_write(d, 0, b); }
  // Low byte first. The tick waits until both bytes are in, because the high byte is the one that
  // drops RQM and starts a busy time.
  void word(uint16_t w) {
    put(w & 0xFF);
    put(w >> 8);
    tick();
  }
  uint16_t get_word() {
    // Two statements, not one expression: the reads have side effects and C++ does not fix the
    // order in which the operands of | are evaluated, so a combined form could swap the bytes.
    uint8_t lo = dsp1_read(d, 0);
    uint8_t hi = dsp1_read(d, 0);
    tick();
    return static_cast<uint16_t>(lo | hi << 8);
  }
  std::vector<uint16_t> command(uint8_t cmd, const std::vector<uint16_t>& in, int outs) {
    put(cmd);
    tick();
    for (uint16_t w : in) word(w);
    std::vector<uint16_t> out;
    for (int i = 0; i < outs; i++) out.push_back(get_word());
    return out;
  }
  Dsp1* d;
};

// Calls the command function directly, with no chip, ports or busy time. A refused command fails
// the test but does not stop it; n is then not positive, so the caller gets an empty vector.
std::vector<uint16_t> run(uint8_t cmd, const std::vector<uint16_t>& in) {
  uint16_t out[4] = {};
  int n = -1;
  EXPECT_TRUE(dsp1_hle_execute(cmd, in.data(), static_cast<int>(in.size()), out, 4, &n)) << int(cmd);
  return std::vector<uint16_t>(out, out + (n > 0 ? n : 0));
}

TEST(dsp1_hle, command_shapes) {
  struct Row {
    uint8_t cmd;
    int in, out;
  } rows[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x10, 2, 2}, {0x04, 2, 2}, {0x08, 3, 2}, {0x18, 4, 1},
              {0x28, 3, 1}, {0x0C, 3, 2}, {0x02, 7, 4}, {0x0A, 1, 4}, {0x06, 3, 3}, {0x80, 0, 0}};
  int supported = 0;
  // Each accepted byte adds 1. The total equals the number of distinct rows, and the loop below
  // finds each row accepted, so together they prove that no byte outside the table is.
  for (int c = 0; c < 256; c++) supported += dsp1_hle_command_shape(static_cast<uint8_t>(c), nullptr, nullptr);
  EXPECT_EQ(supported, 12);
  for (const Row& r : rows) {
    int in = -1, out = -1;
    ASSERT_TRUE(dsp1_hle_command_shape(r.cmd, &in, &out));
    EXPECT_EQ(in, r.in);
    EXPECT_EQ(out, r.out);
  }
  EXPECT_FALSE(dsp1_hle_command_shape(0x1C, nullptr, nullptr));
}

TEST(dsp1_hle, worked_examples) {
  EXPECT_EQ(run(0x00, {0x4000, 0x4000}), (std::vector<uint16_t>{0x2000}));
  EXPECT_EQ(run(0x20, {0x4000, 0x4000}), (std::vector<uint16_t>{0x2001}));
  // Zero has no inverse, so the result is fixed at 0x7FFF with exponent 47, whatever exponent
  // comes in.
  for (uint16_t e : {0, 5, 0xFFF0}) EXPECT_EQ(run(0x10, {0, e}), (std::vector<uint16_t>{0x7FFF, 47}));
  // Twice the sum of the squares, 2 x (1 + 1 + 1) = 6, as a 32-bit value with the low word first.
  EXPECT_EQ(run(0x08, {1, 1, 1}), (std::vector<uint16_t>{6, 0}));
  EXPECT_EQ(run(0x28, {0, 0, 0}), (std::vector<uint16_t>{0}));
  EXPECT_EQ(run(0x18, {0x4000, 0, 0, 0}), (std::vector<uint16_t>{0x2000}));  // 2^28 >> 15
  // Both nodes fit 32767 x sqrt(k / 64) rounded down: k = 16 gives half of 32767, 16383.5, so
  // 16383.
  EXPECT_EQ(dsp1_distance_node(16), 16383);
  EXPECT_EQ(dsp1_distance_node(64), 32767);
  // Rotate by a quarter turn swaps the axes.
  std::vector<uint16_t> r = run(0x0C, {0x4000, 0x1000, 0x0000});
  EXPECT_NEAR(int16_t(r[0]), 0, 2);
  EXPECT_NEAR(int16_t(r[1]), -0x1000, 2);
  // Failures: wrong count, small capacity, null pointers, stateful commands without a state.
  uint16_t in[7] = {}, out[4];
  int n = 7;
  EXPECT_FALSE(dsp1_hle_execute(0x00, in, 3, out, 4, &n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(dsp1_hle_execute(0x10, in, 2, out, 1, &n));
  EXPECT_FALSE(dsp1_hle_execute(0x00, nullptr, 2, out, 4, &n));
  EXPECT_TRUE(dsp1_hle_execute(0x80, nullptr, 0, nullptr, 0, &n));
  EXPECT_FALSE(dsp1_hle_execute(0x02, in, 7, out, 4, &n));
  EXPECT_FALSE(dsp1_hle_execute(0x1C, in, 0, out, 4, &n));
}

TEST(dsp1_hle, sine_cosine_and_inverse_sweeps) {
  for (int a = -32768; a < 32768; a += 37) {
    double s = dsp1_sin(int16_t(a)) / 32768.0, c = dsp1_cos(int16_t(a)) / 32768.0;
    EXPECT_NEAR(s * s + c * c, 1.0, 0.002) << a;
    EXPECT_NEAR(s, std::sin(a * std::numbers::pi / 32768.0), 0.002) << a;
  }
  for (int v = -32768; v < 32768; v += 13) {
    // Zero is the special case covered in worked_examples. With this start and step v passes from
    // -8 to 5, so the guard matters once either is changed.
    if (v == 0) continue;
    for (int e_in : {0, 3}) {
      int16_t c;
      int e;
      dsp1_inverse(int16_t(v), e_in, &c, &e);
      // value * 2^e_in x coefficient * 2^e, both in Q15, is 1.
      double product = (v / 32768.0) * std::ldexp(1.0, e_in) * (c / 32768.0) * std::ldexp(1.0, e);
      // Input 0x4000 with exponent 0, for example, gives 0x7FFF with exponent 1: 0.5 x 0.99997 x 2
      // is just under 1.
      EXPECT_NEAR(product, 1.0, 0.001) << v << " " << e_in;
    }
  }
}

TEST(dsp1_hle, distance_is_the_vector_length_for_odd_and_even_k) {
  int seen[2] = {0, 0};
  for (int64_t x = 1; x < 32768; x = x * 9 / 8 + 1) {
    for (int64_t y : {int64_t(0), x / 3, x}) {
      for (int64_t z : {int64_t(0), int64_t(7), x / 2}) {
        int64_t t = x * x + y * y + z * z;
        // A sum of 2^30 or more has a root of at least 32768, which does not fit the signed 16-bit
        // result. The sums are 64-bit because x = y near 32767 with z = x / 2 reaches about 2.4 x
        // 10^9, past int32_t.
        if (t >= (int64_t{1} << 30)) continue;
        int16_t m;
        int e;
        dsp1_normalize_double(int32_t(t), &m, &e);
        // Works out the index k so that the test can prove it met both parities. For m = 0x4000 an
        // even exponent gives k = 32 and an odd one 16, because the mantissa is halved first.
        int k = (m >> (e & 1)) >> 9;
        seen[k & 1]++;
        std::vector<uint16_t> out = run(0x28, {uint16_t(x), uint16_t(y), uint16_t(z)});
        EXPECT_NEAR(int16_t(out[0]), std::sqrt(double(t)), 5.0) << x << " " << y << " " << z;
      }
    }
  }
  EXPECT_GT(seen[0], 10);
  EXPECT_GT(seen[1], 10);
}

TEST(dsp1_hle, phase_drc_drs_and_rqm_after_every_byte) {
  HleChip c;
  auto st = [&] { return std::vector<int>{c.d->hle.phase, c.d->r.drc, c.d->r.drs, c.d->r.rqm}; };
  using V = std::vector<int>;
  EXPECT_EQ(st(), (V{0, 1, 0, 1}));
  c.put(0x00);
  EXPECT_EQ(st(), (V{1, 0, 0, 0}));
  EXPECT_EQ(c.d->hle.busy, 2u);
  c.tick(6);  // 6 master clocks: 2 DSP cycles
  EXPECT_EQ(st(), (V{1, 0, 0, 1}));
  // Both factors are 0x4000, sent byte by byte. The second byte of a word drops RQM, and that of
  // the last word also moves the phase from 1 to 2.
  c.put(0x00);
  EXPECT_EQ(st(), (V{1, 0, 1, 1})) << "a low byte changes only DRS";
  c.put(0x40);
  EXPECT_EQ(st(), (V{1, 0, 0, 0}));
  c.tick();
  c.put(0x00);
  EXPECT_EQ(st(), (V{1, 0, 1, 1}));
  c.put(0x40);
  EXPECT_EQ(st(), (V{2, 0, 0, 0}));
  EXPECT_EQ(c.d->hle.busy, 4u);
  EXPECT_EQ(c.status() & 0x80, 0) << "busy";
  c.tick();
  EXPECT_EQ(st(), (V{2, 0, 0, 1}));
  EXPECT_EQ(dsp1_read(c.d, 0), 0x00);
  EXPECT_EQ(st(), (V{2, 0, 1, 1}));
  EXPECT_EQ(dsp1_read(c.d, 0), 0x20);
  // The last output byte returns to phase 0 with DRC = 1 at once, but RQM stays low for 3 cycles,
  // so the host still has to wait before its next command.
  EXPECT_EQ(st(), (V{0, 1, 0, 0}));
  EXPECT_EQ(c.d->hle.busy, 3u);
  c.tick();
  EXPECT_EQ(st(), (V{0, 1, 0, 1}));
  EXPECT_EQ(dsp1_command_count(c.d, 0x00), 1u);
  // The no-operation command runs at once and returns to idle.
  c.put(0x80);
  EXPECT_EQ(st(), (V{0, 1, 0, 0}));
  EXPECT_EQ(c.d->hle.busy, 2u);
}

TEST(dsp1_hle, poll_tick_finishes_a_busy_time_without_clock_progress) {
  HleChip c;
  c.put(0x10);
  c.tick();
  c.word(0x4000);
  // Sent with put, not word, because the tick in word would use up the busy time this test is
  // about.
  c.put(0x00);
  c.put(0x00);  // inverse: busy 40
  ASSERT_EQ(c.d->hle.busy, 40u);
  ASSERT_EQ(c.d->r.rqm, 0);
  int reads = 0;
  uint8_t v = 0;
  // A data read while busy takes 6 cycles off the busy time, so a host that polls with the clock
  // standing still gets on. The read that ends the wait delivers a low byte, which leaves RQM high
  // and ends the loop; the bound of 20 keeps a failure from hanging.
  while (!c.d->r.rqm && reads < 20) {
    v = dsp1_read(c.d, 0);  // the clock does not move
    reads++;
  }
  EXPECT_EQ(reads, 7);  // 40 = 6 x 6 + 4: the seventh read already returns data
  EXPECT_EQ(v, 0xFF);
  EXPECT_EQ(dsp1_read(c.d, 0), 0x7F);
  c.tick();
  EXPECT_EQ(c.get_word(), 1);
}

TEST(dsp1_hle, busy_tables) {
  struct ParamCase {
    uint16_t i0, i5;
    uint32_t busy;
  } params[] = {{0x0EE0, 0x8000, 505}, {0x0EE0, 0x00C0, 517}, {0x0EE0, 0x1234, 521},
                {0x0880, 0x0000, 529}, {0x0800, 0x0000, 483}, {0x0123, 0x8000, 503}};
  uint16_t in[7] = {};
  for (const ParamCase& p : params) {
    in[0] = p.i0;
    in[5] = p.i5;
    EXPECT_EQ(dsp1_hle_busy_cycles(0x02, in, nullptr), p.busy) << std::hex << p.i0 << " " << p.i5;
  }
  // p0 and p5 are inputs 0 and 5 of the preceding parameter command, x and y the projection's own
  // inputs; the others stay 0. One step can matter: with p5 = 0x0001, y = 0x0BD0 takes 298 cycles
  // and y = 0x0BD1 takes 338.
  struct ProjectCase {
    uint16_t p0, p5, x, y;
    uint32_t busy;
  } projects[] = {
      {0x0EE0, 0x00C0, 0x0430, 0, 327}, {0x0EE0, 0x8000, 0x0100, 0, 339}, {0x0EE0, 0x0001, 0x0000, 0, 334},
      {0x0EE0, 0x8000, 0x0EE0, 0, 321}, {0x0EE0, 0x00C0, 0x0EE0, 0x0A50, 342},
      {0x0EE0, 0x00C0, 0x0EE0, 0x0B10, 346}, {0x0EE0, 0x00C0, 0x0EE0, 0x0BD0, 346},
      {0x0EE0, 0x00C0, 0x0EE0, 0x0001, 344}, {0x0EE0, 0x0001, 0x0EE0, 0x0BD0, 298},
      {0x0EE0, 0x0001, 0x0EE0, 0x0BD1, 338}, {0x0EE0, 0x00C0, 0x0E60, 0x0080, 351},
      {0x0EE0, 0x00C0, 0x0E60, 0x0040, 353}, {0x0EE0, 0x8000, 0x0E60, 0, 353},
      {0x0EE0, 0x0001, 0x0E60, 0, 356}, {0x0EE0, 0x8000, 0x0431, 0, 338},
      {0x0800, 0x0000, 0xFFFF, 0x0B0F, 336}, {0x0800, 0x0000, 0x0000, 0x0B10, 334},
      {0x0123, 0x8000, 0x0000, 0x0000, 338},
  };
  uint16_t param[7] = {}, xyz[3] = {};
  for (const ProjectCase& p : projects) {
    param[0] = p.p0;
    param[5] = p.p5;
    xyz[0] = p.x;
    xyz[1] = p.y;
    EXPECT_EQ(dsp1_hle_busy_cycles(0x06, xyz, param), p.busy)
        << std::hex << p.p0 << " " << p.p5 << " " << p.x << " " << p.y;
  }
  EXPECT_EQ(dsp1_hle_busy_cycles(0x28, xyz, param), 65u);
  EXPECT_EQ(dsp1_hle_busy_cycles(0x0A, xyz, param), 130u);
}

// A parameter command the projection accepts: camera at (0, 0, 0x400), looking
// from I6 = 0xE000 (an eighth of a turn), screen distance 0x100.
const std::vector<uint16_t> kParam = {0x0000, 0x0000, 0x0400, 0x0000, 0x0100, 0x0000, 0xE000};

TEST(dsp1_hle, parameter_then_project_and_raster_through_the_ports) {
  HleChip c;
  std::vector<uint16_t> p = c.command(0x02, kParam, 4);
  ASSERT_EQ(c.d->hle.phase, 0) << "the parameter command was accepted";
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(c.d->hle.state.valid, 1);
  for (int i = 0; i < 7; i++) EXPECT_EQ(c.d->hle.param_inputs[i], kParam[i]);
  std::vector<uint16_t> q = c.command(0x06, {0x0010, 0x0200, 0x0000}, 3);
  EXPECT_EQ(c.d->hle.phase, 0);
  EXPECT_EQ(q.size(), 3u);
  // The raster command repeats with the next line while the host only reads.
  c.put(0x0A);
  c.tick();
  c.word(0x0050);
  uint16_t first[4], second[4];
  for (uint16_t& w : first) w = c.get_word();
  EXPECT_EQ(c.d->hle.phase, 2) << "the next line started by itself";
  EXPECT_EQ(c.d->hle.input[0], 0x0051);
  for (uint16_t& w : second) w = c.get_word();
  uint16_t direct[4];
  int n = 0;
  // The comparison run gets a copy, so it cannot alter the state the chip goes on using.
  Dsp1HleState state = c.d->hle.state;
  uint16_t line = 0x0051;
  ASSERT_TRUE(dsp1_hle_execute_state(&state, 0x0A, &line, 1, direct, 4, &n));
  for (int i = 0; i < 4; i++) EXPECT_EQ(second[i], direct[i]);
  // A write during the output ends the command after its last output.
  c.put(0x00);
  c.tick();
  // Seven reads, not eight: four words are 8 bytes, and the write above took the place of one of
  // them.
  for (int i = 0; i < 7; i++) {
    dsp1_read(c.d, 0);
    c.tick();
  }
  EXPECT_EQ(c.d->hle.phase, 0);
  EXPECT_EQ(c.d->r.drc, 1);
}

TEST(dsp1_hle, unsupported_and_invalid_commands_stop_and_print_the_host_ring) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t stopped;
  } cases[] = {
      {"unknown byte", {0x1C}, 0x1C},
      {"project without parameter", {0x06, 1, 0, 2, 0, 3, 0}, 0x06},
      {"raster without parameter", {0x0A, 1, 0}, 0x0A},
      {"parameter with I6 = 0x4000", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x40}, 0x02},
  };
  for (const Case& k : cases) {
    // A new chip for each case, as a stop lasts until the next reset.
    HleChip c;
    testing::internal::CaptureStderr();
    for (uint8_t b : k.bytes) {
      c.put(b);
      c.tick();
    }
    std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(dsp1_hle_failed(c.d));
    EXPECT_EQ(dsp1_hle_failed_command(c.d), k.stopped);
    char tail[128];
    std::snprintf(tail, sizeof tail,
                  "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
                  k.stopped);
    EXPECT_NE(err.find(tail), std::string::npos) << err;
    // One host line per access so far, oldest first.
    size_t first = err.find("[dsp1-host] ");
    ASSERT_NE(first, std::string::npos);
    char line[160];
    // The line shows the chip as it was before the write: sr=84 is RQM and DRC, still in phase 0.
    std::snprintf(line, sizeof line, "W=%02x sr=84 phase=0 command=00 input_byte=0 output_byte=0\n", k.bytes[0]);
    EXPECT_NE(err.find(line, first), std::string::npos) << err;
    size_t count = 0;
    for (size_t at = err.find("[dsp1-host]"); at != std::string::npos; at = err.find("[dsp1-host]", at + 1)) count++;
    // This holds because the longest case is 15 bytes, below the 32 accesses the ring keeps.
    EXPECT_EQ(count, k.bytes.size());
    // Stopped: writes ignored, reads 0, RQM stays low whatever the clock does.
    c.put(0x00);
    c.tick(100000);
    EXPECT_EQ(dsp1_read(c.d, 0), 0);
    EXPECT_EQ(c.status() & 0x80, 0);
    dsp1_reset(c.d);
    EXPECT_FALSE(dsp1_hle_failed(c.d));
  }
}

TEST(dsp1_hle, host_ring_keeps_the_last_32_accesses_oldest_first) {
  HleChip c;
  // One round makes 7 accesses: 1 command byte, 4 input bytes and 2 output bytes. So 280 go in
  // before the final write, and the ring has wrapped eight times.
  for (int i = 0; i < 40; i++) {
    c.put(0x00);
    c.tick();
    c.word(uint16_t(i));
    c.word(0x7FFF);
    c.get_word();
  }
  testing::internal::CaptureStderr();
  c.put(0x1C);
  std::string err = testing::internal::GetCapturedStderr();
  size_t count = 0, last = 0;
  for (size_t at = err.find("[dsp1-host]"); at != std::string::npos; at = err.find("[dsp1-host]", at + 1)) {
    count++;
    last = at;
  }
  EXPECT_EQ(count, 32u);
  EXPECT_NE(err.find("W=1c", last), std::string::npos) << "the newest access comes last";
}

}  // namespace
