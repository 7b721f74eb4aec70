// The idle-loop count of apu_run_cycles: wherever the SPC700 spins in a loop
// that only reads, a batch counts its passes instead of running them. The
// count must leave everything exactly as running every instruction does: the
// save blocks (RAM, registers, timers, S-DSP, output ring), the samples, the
// cycle counters and what the audio trace records. Each program below runs
// twice from the same start, with the count and without it (the test switch),
// in batches of mixed sizes while the CPU side writes the ports at odd
// cycles, and the two runs are compared after every batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hw/apu.h"
#include "hw/audio_trace.h"
#include "hw/dsp.h"
#include "hw/spc.h"
#include "util/state_stream.h"
#include "hw/save_block.h"

namespace {

struct PortWrite {
  uint64_t at;  // guest time in APU cycles
  uint8_t port;
  uint8_t value;
};

struct Program {
  const char* name;
  void (*setup)(Apu*);
  std::vector<PortWrite> (*writes)();
  bool idles;  // the loop qualifies at some point (the count is exercised)
  uint64_t cycles = 200000;
};

void dsp_regs(Apu* a, std::initializer_list<std::pair<uint8_t, uint8_t>> regs) {
  for (auto [reg, v] : regs) dsp_write(a->dsp, reg, v);
}

// One voice looping a BRR block at $1000, unmuted, with echo sent and fed
// back when `echo_page` is not 0 (buffer at echo_page << 8, 2 KiB).
void sounding_voice(Apu* a, uint8_t echo_page) {
  for (int k = 0; k < 9; ++k) a->aram[0x1000 + k] = uint8_t(k ? 0x17 * k + 0x21 : 0xB3);
  a->aram[0x0F00] = 0x00, a->aram[0x0F01] = 0x10, a->aram[0x0F02] = 0x00, a->aram[0x0F03] = 0x10;
  dsp_regs(a, {{0x5D, 0x0F}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x00, 0x7F}, {0x01, 0x50}, {0x02, 0x00},
               {0x03, 0x10}, {0x05, 0x8F}, {0x06, 0xE0}});
  if (echo_page) {
    dsp_regs(a, {{0x6D, echo_page}, {0x7D, 0x01}, {0x4D, 0x01}, {0x2C, 0x40}, {0x3C, 0x40}, {0x0D, 0x50},
                 {0x0F, 0x7F}});
    dsp_regs(a, {{0x6C, 0x00}});  // unmuted, echo writes on
  } else {
    dsp_regs(a, {{0x6C, 0x20}});  // unmuted, echo writes off
  }
  dsp_regs(a, {{0x4C, 0x01}});
}

void load(Apu* a, uint16_t at, const std::vector<uint8_t>& prog) {
  std::memcpy(&a->aram[at], prog.data(), prog.size());
  a->spc->pc = at;
}

// Writes at every phase of a short loop's pass: a step of 1,013 cycles moves
// the phase by 5 (mod 9) and by 1,013 mod 35 for the long pass, plus 0-10.
std::vector<PortWrite> sweep(uint8_t port, std::initializer_list<uint8_t> values, int count) {
  std::vector<PortWrite> w;
  const std::vector<uint8_t> v(values);
  for (int k = 0; k < count; ++k)
    w.push_back({uint64_t(3000 + 1013 * k + k % 11), port, v[size_t(k) % v.size()]});
  return w;
}

// Boot program: waits for $CC, then the CPU uploads a loop to $0300 and
// starts it; the loop reports once on port 3, then polls port 1.
void setup_boot(Apu*) {}
std::vector<PortWrite> writes_boot() {
  const std::vector<uint8_t> code = {
      0x8F, 0x5A, 0xF7,  // MOV $F7,#$5A
      0xE4, 0xF5,        // loop: MOV A,$F5
      0xF0, 0xFC,        // BEQ loop
      0xC4, 0xF6,        // MOV $F6,A
      0x2F, 0xF8,        // BRA loop
  };
  std::vector<PortWrite> w;
  uint64_t t = 40001;  // the boot program spins in its wait first
  for (auto [port, v] : std::initializer_list<std::pair<uint8_t, uint8_t>>{{1, 0x33}, {2, 0x44}})
    w.push_back({t, port, v}), t += 7777;
  w.push_back({t, 2, 0x00}), w.push_back({t + 3, 3, 0x03}), w.push_back({t + 6, 1, 0x01});
  w.push_back({t + 9, 0, 0xCC});
  t += 409;
  for (size_t i = 0; i < code.size(); ++i) {
    w.push_back({t, 1, code[i]});
    w.push_back({t + 3, 0, uint8_t(i)});
    t += 297 + i % 5;
  }
  w.push_back({t, 2, 0x00}), w.push_back({t + 3, 3, 0x03}), w.push_back({t + 6, 1, 0x00});
  w.push_back({t + 9, 0, uint8_t(code.size() + 1)});
  t += 5003;
  for (int k = 0; k < 40; ++k, t += 2011 + k % 7) w.push_back({t, 1, uint8_t(k % 3 ? 0 : k)});
  return w;
}

// Polls port 1 for $42 and reports; then waits for it to change.
void setup_poll(Apu* a) {
  load(a, 0x0200, {
                      0xE4, 0xF5,  // loop: MOV A,$F5
                      0x68, 0x42,  // CMP A,#$42
                      0xD0, 0xFA,  // BNE loop
                      0xAB, 0x10,  // INC $10
                      0xFA, 0x10, 0xF6,  // MOV $F6,$10
                      0xE4, 0xF5,  // wait: MOV A,$F5
                      0x68, 0x42,  // CMP A,#$42
                      0xF0, 0xFA,  // BEQ wait
                      0x2F, 0xED,  // BRA loop
                  });
  sounding_voice(a, 0);
}
std::vector<PortWrite> writes_poll() { return sweep(1, {0x42, 0x00, 0x42, 0x41, 0x17}, 220); }

// Writes RAM every pass: never counted, and never changed by the count.
void setup_writes(Apu* a) {
  load(a, 0x0200, {
                      0xAB, 0x10,  // loop: INC $10
                      0xE4, 0xF4,  // MOV A,$F4
                      0xF0, 0xFA,  // BEQ loop
                      0xC4, 0xF5,  // MOV $F5,A
                      0x2F, 0xF6,  // BRA loop
                  });
}
std::vector<PortWrite> writes_writes() { return sweep(0, {0x00, 0x05}, 60); }

// Waits on timer 0 (target 3) and then on timer 2 (target 5), reporting each.
void setup_timers(Apu* a) {
  load(a, 0x0200, {
                      0x8F, 0x03, 0xFA,  // MOV $FA,#3
                      0x8F, 0x05, 0xFC,  // MOV $FC,#5
                      0x8F, 0x05, 0xF1,  // MOV $F1,#5
                      0xE4, 0xFD,        // loop: MOV A,$FD
                      0xF0, 0xFC,        // BEQ loop
                      0xC4, 0xF4,        // MOV $F4,A
                      0xE4, 0xFF,        // wait: MOV A,$FF
                      0xF0, 0xFC,        // BEQ wait
                      0xC4, 0xF5,        // MOV $F5,A
                      0xE4, 0xF6,        // MOV A,$F6: port 2 picks the next wait
                      0xF0, 0xF0,        // BEQ loop
                      0x2F, 0xF2,        // BRA wait
                  });
  sounding_voice(a, 0);
}
std::vector<PortWrite> writes_timers() { return sweep(2, {0x00, 0x01}, 120); }

// A pass longer than a sample (35 cycles): reads all four ports and RAM.
void setup_long(Apu* a) {
  load(a, 0x0200, {
                      0xE4, 0xF4,        // loop: MOV A,$F4
                      0xF8, 0xF5,        // MOV X,$F5
                      0xEB, 0xF6,        // MOV Y,$F6
                      0xE4, 0xF7,        // MOV A,$F7
                      0x65, 0x20, 0x03,  // CMP A,!$0320
                      0xD0, 0x0B,        // BNE out
                      0xE5, 0x21, 0x03,  // MOV A,!$0321
                      0xE5, 0x22, 0x03,  // MOV A,!$0322
                      0xE4, 0xF4,        // MOV A,$F4
                      0x68, 0x77,        // CMP A,#$77
                      0xD0, 0xE9,        // BNE loop
                      0xC4, 0xF7,        // out: MOV $F7,A
                      0x2F, 0xE5,        // BRA loop
                  });
  sounding_voice(a, 0);
}
std::vector<PortWrite> writes_long() {
  std::vector<PortWrite> w = sweep(0, {0x10, 0x77, 0x11}, 150);
  for (PortWrite p : sweep(3, {0x00, 0x09}, 70)) w.push_back({p.at + 517, 3, p.value});
  for (PortWrite p : sweep(1, {0x01, 0x02, 0x03}, 70)) w.push_back({p.at + 250, 1, p.value});
  std::sort(w.begin(), w.end(), [](const PortWrite& x, const PortWrite& y) { return x.at < y.at; });
  return w;
}

// Waits for a byte inside the echo buffer ($0400-$0BFF) to turn non-zero,
// reports and clears it: the echo write reaching it must end a count.
void setup_echo_data(Apu* a) {
  load(a, 0x0200, {
                      0xE5, 0x01, 0x04,  // loop: MOV A,!$0401
                      0xF0, 0xFB,        // BEQ loop
                      0xC4, 0xF4,        // MOV $F4,A
                      0x8F, 0x00, 0xF5,  // MOV $F5,#0
                      0xE8, 0x00,        // MOV A,#0
                      0xC5, 0x01, 0x04,  // MOV !$0401,A
                      0x2F, 0xF0,        // BRA loop
                  });
  sounding_voice(a, 0x04);
}
std::vector<PortWrite> writes_none() { return {}; }

// The loop's own code lies in the echo buffer ($0600-$0DFF): the echo write
// rewrites it from the moment it gets there.
void setup_echo_code(Apu* a) {
  load(a, 0x0A00, {
                      0xE4, 0xF4,  // loop: MOV A,$F4
                      0xF0, 0xFC,  // BEQ loop
                      0x2F, 0xFA,  // BRA loop
                  });
  sounding_voice(a, 0x06);
}

const Program kPrograms[] = {
    {"boot_program_waits_then_uploads", setup_boot, writes_boot, true},
    {"polling_a_port", setup_poll, writes_poll, true},
    {"writing_ram", setup_writes, writes_writes, false},
    {"waiting_on_timers", setup_timers, writes_timers, true},
    {"pass_longer_than_a_sample", setup_long, writes_long, true},
    {"echo_writes_into_the_bytes_read", setup_echo_data, writes_none, true},
    {"echo_writes_over_the_loop_code", setup_echo_code, writes_none, true},
};

std::vector<uint8_t> save_block(Apu* a) { return save_block_of(a, apu_saveload); }

// A quick digest of a save block, taken after every batch (a byte-wise CRC
// of 100 KiB a batch would be most of the test's time).
uint64_t digest(const std::vector<uint8_t>& b) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, &b[i], 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; i < b.size(); ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

struct Checkpoint {
  uint64_t cycles;
  uint64_t block_digest;
  uint64_t produced, spc_port_reads, spc_port_read_events, events_recorded;
};

struct Outcome {
  std::vector<Checkpoint> points;
  std::vector<int16_t> samples;
  std::vector<AudioTracePortEvent> port_events;
  std::vector<uint8_t> final_block;
  bool idled = false;
  uint8_t out_ports[4];
};

uint32_t next_random(uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 8;
}

// Batches of 1-40 cycles, every fourth or so up to 6,000.
Outcome run_program(const Program& p, bool count_idle) {
  audio_trace_reset_for_tests();
  g_apu_idle_skip = count_idle ? 1 : 0;
  Apu* a = apu_init();
  apu_reset(a);
  p.setup(a);
  // Guest time and APU time coincide: a write is due at its instant.
  a->anchor_valid = 1;
  const std::vector<PortWrite> writes = p.writes();
  size_t next_write = 0;
  Outcome run;
  uint32_t seed = 2024;
  const auto drain = [&] {
    std::vector<int16_t> buf(2 * kDspRingFrames);
    const int n = dsp_getSamples(a->dsp, buf.data(), int(kDspRingFrames));
    run.samples.insert(run.samples.end(), buf.begin(), buf.begin() + 2 * n);
  };
  while (a->apu_cycles < p.cycles) {
    const uint32_t r = next_random(&seed);
    uint64_t target = a->apu_cycles + ((r >> 8) % 4 == 0 ? 1 + r % 6000 : 1 + r % 40);
    // Every other batch brings the APU to each write's instant first (as
    // the CPU side's write path does); the others queue the writes of the
    // next 3,000 cycles ahead, due at their instants.
    const bool ahead = (r & 1) != 0;
    while (next_write < writes.size() && writes[next_write].at <= target + (ahead ? 3000 : 0)) {
      const PortWrite& w = writes[next_write++];
      if (!ahead && w.at > a->apu_cycles) apu_run_cycles(a, w.at - a->apu_cycles);
      EXPECT_TRUE(apu_schedulePortWrite(a, w.port, w.value, w.at));
    }
    if (target > a->apu_cycles) apu_run_cycles(a, target - a->apu_cycles);
    run.idled |= a->idle_valid != 0;
    drain();
    const std::vector<uint8_t> block = save_block(a);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    run.points.push_back({a->apu_cycles, digest(block), st.produced, st.spc_port_reads,
                          st.spc_port_read_events, st.events_recorded});
  }
  run.final_block = save_block(a);
  std::memcpy(run.out_ports, a->out_ports, 4);
  run.port_events.resize(kAudioTracePortRing);
  run.port_events.resize(size_t(audio_trace_copy_port_events(0, kAudioTracePortRing, run.port_events.data(), nullptr,
                                                             nullptr)));
  apu_free(a);
  g_apu_idle_skip = 1;
  return run;
}

}  // namespace

TEST(apu_idle, counting_idle_passes_matches_running_them) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const Outcome ran = run_program(p, false);
    const Outcome counted = run_program(p, true);
    EXPECT_EQ(p.idles, counted.idled);
    ASSERT_EQ(ran.points.size(), counted.points.size());
    for (size_t k = 0; k < ran.points.size(); ++k) {
      const Checkpoint& x = ran.points[k];
      const Checkpoint& y = counted.points[k];
      SCOPED_TRACE("after " + std::to_string(x.cycles) + " cycles");
      ASSERT_EQ(x.cycles, y.cycles);
      ASSERT_EQ(x.block_digest, y.block_digest) << "save block";
      ASSERT_EQ(x.produced, y.produced);
      ASSERT_EQ(x.spc_port_reads, y.spc_port_reads);
      ASSERT_EQ(x.spc_port_read_events, y.spc_port_read_events);
      ASSERT_EQ(x.events_recorded, y.events_recorded);
    }
    EXPECT_EQ(ran.final_block, counted.final_block);
    EXPECT_EQ(ran.samples, counted.samples);
    ASSERT_EQ(ran.port_events.size(), counted.port_events.size());
    for (size_t k = 0; k < ran.port_events.size(); ++k)
      ASSERT_EQ(0, std::memcmp(&ran.port_events[k], &counted.port_events[k], sizeof(AudioTracePortEvent)))
          << "port event " << k;
  }
}

// The upload above really went through the boot program, and the uploaded
// loop ran and answered.
TEST(apu_idle, the_boot_program_upload_reaches_the_uploaded_loop) {
  const Outcome counted = run_program(kPrograms[0], true);
  EXPECT_EQ(0x5A, counted.out_ports[3]);
  EXPECT_EQ(39, counted.out_ports[2]);  // the last non-zero value polled from port 1
}

namespace {

// Random loops of read-only instructions (port, timer, RAM and ROM reads,
// compares, bit tests) closed by a random branch back, some with a store on
// the way round; random timers, voices and echo buffers (over the code or
// the data read), and random port writes. Built from one seed per program.
struct RandomLoop {
  std::vector<uint8_t> code;
  uint32_t seed;
};
RandomLoop s_loop;

void setup_random_loop(Apu* a) {
  uint32_t seed = s_loop.seed;
  for (int k = 0; k < 65536; ++k)
    if (k < 0xF0 || k > 0xFF) a->aram[k] = uint8_t(next_random(&seed));
  std::memset(&a->aram[0x0400], 0, 0x400);  // data read by the loops, mostly 0
  load(a, 0x0200, s_loop.code);
  a->aram[0x0200 + s_loop.code.size()] = 0xFF;  // STOP when it falls out
  if (s_loop.seed & 1) sounding_voice(a, (s_loop.seed & 2) ? 0x02 : 0x04);
  apu_cpuWrite(a, 0xFA, uint8_t(s_loop.seed >> 3));
  apu_cpuWrite(a, 0xFC, uint8_t(s_loop.seed >> 11));
  apu_cpuWrite(a, 0xF1, uint8_t(0x80 | ((s_loop.seed >> 5) & 7)));
}

std::vector<PortWrite> writes_random_loop() {
  std::vector<PortWrite> w;
  uint32_t seed = s_loop.seed ^ 0x5555;
  uint64_t t = 100;
  for (int k = 0; k < 100; ++k) {
    t += 1 + next_random(&seed) % 1500;
    w.push_back({t, uint8_t(next_random(&seed) & 3), uint8_t(next_random(&seed) % 4)});
  }
  return w;
}

void make_random_loop(uint32_t* seed) {
  std::vector<uint8_t>& c = s_loop.code;
  c.clear();
  const int n = 1 + int(next_random(seed) % 5);
  for (int i = 0; i < n; ++i) {
    const uint32_t r = next_random(seed);
    uint8_t dp = (r >> 8) & 1 ? uint8_t(0xF2 + (r >> 9) % 14) : uint8_t((r >> 9) % 32);  // not $F0/$F1
    if (dp == 0xF3) dp = 0xF4;
    switch (r % 10) {
      case 0: c.insert(c.end(), {0xE4, dp}); break;                                     // MOV A,dp
      case 1: c.insert(c.end(), {0xF8, dp}); break;                                     // MOV X,dp
      case 2: c.insert(c.end(), {0xEB, dp}); break;                                     // MOV Y,dp
      case 3: c.insert(c.end(), {0x78, uint8_t(r >> 16), dp}); break;                   // CMP dp,#imm
      case 4: c.insert(c.end(), {0x00}); break;                                         // NOP
      case 5: c.insert(c.end(), {0xE5, uint8_t(r >> 16), 0x04}); break;                 // MOV A,!$04xx
      case 6: c.insert(c.end(), {0x68, uint8_t((r >> 16) & 3)}); break;                 // CMP A,#imm
      case 7: c.insert(c.end(), {0xE6}); break;                                         // MOV A,(X)
      case 8: c.insert(c.end(), {uint8_t(0x03 | ((r >> 16) & 0xF0)), dp, 0x00}); break;  // BBS/BBC dp.bit,+0
      default: c.insert(c.end(), {0x2E, dp, 0x00}); break;                              // CBNE dp,+0
    }
  }
  const uint32_t r = next_random(seed);
  const uint8_t branches[] = {0x2F, 0xD0, 0xF0, 0x10, 0x30, 0x90, 0xB0};
  c.insert(c.end(), {branches[r % 7], uint8_t(-int(c.size()) - 2)});
  if (r & 0x100) c.insert(c.end(), {0xC4, 0x20, 0x2F, uint8_t(-int(c.size()) - 4)});  // MOV $20,A; BRA start
  s_loop.seed = next_random(seed);
}

}  // namespace

TEST(apu_idle, random_read_only_loops_match_running_them) {
  uint32_t seed = 99;
  int idled = 0;
  for (int prog = 0; prog < 40; ++prog) {
    make_random_loop(&seed);
    const Program p{"random", setup_random_loop, writes_random_loop, false, 80000};
    const Outcome ran = run_program(p, false);
    const Outcome counted = run_program(p, true);
    idled += counted.idled;
    ASSERT_EQ(ran.points.size(), counted.points.size()) << "program " << prog;
    for (size_t k = 0; k < ran.points.size(); ++k) {
      const Checkpoint& x = ran.points[k];
      const Checkpoint& y = counted.points[k];
      ASSERT_EQ(x.block_digest, y.block_digest) << "program " << prog << " after " << x.cycles << " cycles";
      ASSERT_EQ(x.spc_port_reads, y.spc_port_reads) << "program " << prog << " after " << x.cycles << " cycles";
      ASSERT_EQ(x.events_recorded, y.events_recorded) << "program " << prog << " after " << x.cycles << " cycles";
    }
    ASSERT_EQ(ran.samples, counted.samples) << "program " << prog;
  }
  EXPECT_GT(idled, 10);
}

namespace {

// The CPU side polling the ports: a read every 1-12 APU cycles (now and then
// after a long gap), the writes of the program at their instants, and every
// 50th read or so a full catch-up (as a frame's end or a write does). With
// the hold a read may take the port bytes without running the APU; without
// it every read runs the APU to its instant.
struct PollOutcome {
  std::vector<uint8_t> reads;  // the four port bytes each read saw
  std::vector<uint64_t> sync_digests;
  std::vector<int16_t> samples;
  uint64_t held = 0;
};

PollOutcome poll_program(const Program& p, bool hold) {
  audio_trace_reset_for_tests();
  g_apu_ports_hold = hold ? 1 : 0;
  Apu* a = apu_init();
  apu_reset(a);
  p.setup(a);
  a->anchor_valid = 1;
  const std::vector<PortWrite> writes = p.writes();
  size_t next_write = 0;
  PollOutcome run;
  uint32_t seed = 7;
  uint64_t t = 0;
  const auto drain = [&] {
    std::vector<int16_t> buf(2 * kDspRingFrames);
    const int n = dsp_getSamples(a->dsp, buf.data(), int(kDspRingFrames));
    run.samples.insert(run.samples.end(), buf.begin(), buf.begin() + 2 * n);
  };
  while (t < p.cycles) {
    const uint32_t r = next_random(&seed);
    t += r % 64 == 0 ? 1 + r % 3000 : 1 + r % 12;
    while (next_write < writes.size() && writes[next_write].at <= t) {
      const PortWrite& w = writes[next_write++];
      if (w.at > a->apu_cycles) apu_run_cycles(a, w.at - a->apu_cycles);
      EXPECT_TRUE(apu_schedulePortWrite(a, w.port, w.value, w.at));
    }
    if (apu_ports_hold(a, t)) {
      run.held++;
    } else {
      EXPECT_TRUE(apu_runToGuestCycle(a, t, 1u << 20));
      apu_ports_hold_look(a);
    }
    run.reads.insert(run.reads.end(), a->out_ports, a->out_ports + 4);
    if ((r >> 8) % 50 == 0) {
      // A full catch-up, now and then to an instant before the last read
      // (a frame's end that gives time back): it must leave the APU where
      // the reads already took it, and later reads go on from there.
      if ((r >> 16) % 3 == 0 && t > 400) t -= 1 + (r >> 18) % 300;
      EXPECT_TRUE(apu_runToGuestCycle(a, t, 1u << 20));
      run.sync_digests.push_back(a->apu_cycles);
      drain();
      run.sync_digests.push_back(digest(save_block(a)));
    }
  }
  EXPECT_TRUE(apu_runToGuestCycle(a, t, 1u << 20));
  drain();
  run.sync_digests.push_back(digest(save_block(a)));
  apu_free(a);
  g_apu_ports_hold = 1;
  return run;
}

}  // namespace

namespace {

void expect_same_polls(const PollOutcome& ran, const PollOutcome& held) {
  EXPECT_EQ(0u, ran.held);
  ASSERT_EQ(ran.reads.size(), held.reads.size());
  for (size_t k = 0; k < ran.reads.size(); k += 4)
    ASSERT_EQ(0, std::memcmp(&ran.reads[k], &held.reads[k], 4)) << "read " << k / 4;
  EXPECT_EQ(ran.sync_digests, held.sync_digests);
  EXPECT_EQ(ran.samples, held.samples);
}

}  // namespace

// A port read that finds the sound CPU in an idle loop lets the port bytes
// hold until the loop could see something new; every read must see the
// bytes a read that runs the APU sees, and the APU, caught up, must stand
// exactly where it stands without the hold. The programs above, then random
// read-only loops.
TEST(apu_idle, held_port_reads_see_what_running_to_them_sees) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const PollOutcome ran = poll_program(p, false);
    const PollOutcome held = poll_program(p, true);
    if (p.idles) {
      EXPECT_GT(held.held, 0u);
    }
    expect_same_polls(ran, held);
  }
  uint32_t seed = 4242;
  int with_holds = 0;
  for (int prog = 0; prog < 40; ++prog) {
    make_random_loop(&seed);
    SCOPED_TRACE("random program " + std::to_string(prog));
    const Program p{"random", setup_random_loop, writes_random_loop, false, 60000};
    const PollOutcome ran = poll_program(p, false);
    const PollOutcome held = poll_program(p, true);
    with_holds += held.held > 0;
    expect_same_polls(ran, held);
  }
  EXPECT_GE(with_holds, 10);  // the random loops do let the bytes hold
}
