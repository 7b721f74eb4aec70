/*
 * Feeds the audio trace made-up samples, register writes, port accesses and consume calls, then
 * checks what it counts and what it keeps. Totals come back through stats(), recorded events
 * through all_events() and all_port_events(). The trace is state shared by the whole process, so
 * each test resets it before feeding it, and the expected values depend on the exact order of the
 * calls. The last test uses a running machine instead and compares the trace with what the host
 * drained from the DSP.
 */
#include "hw/audio_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/dsp.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::write_text;

// Starts at index 0 with room for a full ring, so it gets whatever is still held; the returned
// count trims the vector.
std::vector<AudioTraceEvent> all_events() {
  std::vector<AudioTraceEvent> out(kAudioTraceEventRing);
  out.resize(size_t(audio_trace_copy_events(0, kAudioTraceEventRing, out.data(), nullptr)));
  return out;
}

std::vector<AudioTracePortEvent> all_port_events() {
  std::vector<AudioTracePortEvent> out(kAudioTracePortRing);
  out.resize(size_t(audio_trace_copy_port_events(0, kAudioTracePortRing, out.data(), nullptr, nullptr)));
  return out;
}

AudioTraceStats stats() {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s;
}

}  // namespace

TEST(audio_trace, drop_runs_and_audible_drops) {
  audio_trace_reset_for_tests();
  for (int i = 0; i < 20000; i++) audio_trace_on_sample(0, 0, true, 8192);
  // A run of drops grows inside one event, whose value counts the samples, so a long overflow
  // cannot push everything else out of the ring.
  std::vector<AudioTraceEvent> ev = all_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].kind, kAudioTraceDropRun);
  EXPECT_EQ(ev[0].value, 20000u);
  EXPECT_EQ(stats().drop_runs, 1u);

  // A register write closes the run; a port event does not.
  audio_trace_on_reg_write(0x4C, 1);
  audio_trace_on_sample(0, 0, true, 8192);
  audio_trace_on_cpu_port_write(0, 5);
  audio_trace_on_sample(0, 0, true, 8192);
  ev = all_events();
  // In order: the first run, the register write, the second run, the port write. The last sample
  // raised the value of the second run although the port event already stood behind it.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[2].kind, kAudioTraceDropRun);
  EXPECT_EQ(ev[2].value, 2u);
  AudioTraceStats s = stats();
  EXPECT_EQ(s.drop_runs, 2u);
  EXPECT_EQ(s.kon_writes, 1u);
  EXPECT_EQ(s.dropped, 20002u);
  EXPECT_EQ(s.dropped_audible, 0u);

  // Once more than 16,384 events came since the run began, a new run starts.
  for (int i = 0; i < kAudioTraceEventRing; i++) audio_trace_on_cpu_port_write(1, uint8_t(i));
  // The second run's event is followed by one port write and then a full ring more, so its slot
  // has been overwritten. There is nothing left to grow, and this drop opens a third run.
  audio_trace_on_sample(0, 0, true, 8192);
  EXPECT_EQ(stats().drop_runs, 3u);

  struct Case {
    int16_t l, r;
    bool audible;
  };
  // One channel is enough to make a drop audible, and the limit is inclusive: 256 in either
  // direction still counts as silent, 257 does not.
  for (const Case& c : {Case{-256, 256, false}, Case{256, -256, false}, Case{-257, 0, true}, Case{0, 257, true}}) {
    uint64_t before = stats().dropped_audible;
    audio_trace_on_sample(c.l, c.r, true, 8192);
    EXPECT_EQ(stats().dropped_audible - before, c.audible ? 1u : 0u) << c.l << "," << c.r;
  }
}

TEST(audio_trace, port_freshness_rules) {
  audio_trace_reset_for_tests();
  // An SPC700 write of 0 to a port it never wrote: counted, not recorded.
  audio_trace_on_spc_port_write(2, 0);
  EXPECT_EQ(all_port_events().size(), 0u);
  EXPECT_EQ(stats().spc_port_writes, 1u);

  // Two reads of the same value after one applied write: one event; another
  // applied write makes the next read count again.
  audio_trace_on_cpu_port_apply(1, 0x33);
  audio_trace_on_spc_port_read(1, 0x33);
  audio_trace_on_spc_port_read(1, 0x33);
  audio_trace_on_cpu_port_apply(1, 0x33);
  audio_trace_on_spc_port_read(1, 0x33);
  std::vector<AudioTracePortEvent> p = all_port_events();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].kind, kAudioTraceCpuPortApply);
  EXPECT_EQ(p[1].kind, kAudioTraceSpcPortRead);
  EXPECT_EQ(p[2].kind, kAudioTraceCpuPortApply);
  EXPECT_EQ(p[3].kind, kAudioTraceSpcPortRead);
  AudioTraceStats s = stats();
  EXPECT_EQ(s.spc_port_reads, 3u);
  // The second read repeats its value with no applied write in between, so it is counted but
  // leaves no event.
  EXPECT_EQ(s.spc_port_read_events, 2u);
  EXPECT_EQ(s.overwritten_writes[1], 0u) << "the SPC700 read the first write";

  // An applied write over one the SPC700 has not read counts as overwritten.
  audio_trace_on_cpu_port_apply(0, 1);
  audio_trace_on_cpu_port_apply(0, 2);
  EXPECT_EQ(stats().overwritten_writes[0], 1u);

  // CPU reads: a repeat of the same value is recorded only after the SPC700
  // wrote the port again; only the two low bits of the port count.
  audio_trace_on_cpu_port_read(7, 0xAA);
  audio_trace_on_cpu_port_read(3, 0xAA);
  audio_trace_on_spc_port_write(3, 0xAA);
  audio_trace_on_cpu_port_read(3, 0xAA);
  p = all_port_events();
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[6].kind, kAudioTraceCpuPortRead);
  EXPECT_EQ(p[6].port, 3);
  EXPECT_EQ(p[7].kind, kAudioTraceSpcPortWrite);
  EXPECT_EQ(p[8].kind, kAudioTraceCpuPortRead);
  EXPECT_EQ(stats().cpu_port_read_events, 2u);
}

TEST(audio_trace, port_ring_keeps_the_newest_65536) {
  audio_trace_reset_for_tests();
  for (int i = 0; i < 70000; i++) audio_trace_on_cpu_port_write(uint8_t(i), uint8_t(i));
  std::vector<AudioTracePortEvent> out(kAudioTracePortRing + 10);
  uint64_t oldest = 0, total = 0;
  // Index 0 is long overwritten, so the copy starts at the oldest event left, 70000 - 65536 =
  // 4464. The buffer has ten slots to spare, so the ring is what limits the count.
  int n = audio_trace_copy_port_events(0, int(out.size()), out.data(), &oldest, &total);
  EXPECT_EQ(oldest, 4464u);
  EXPECT_EQ(total, 70000u);
  ASSERT_EQ(n, kAudioTracePortRing);
  EXPECT_EQ(out[0].value, uint8_t(4464));
  EXPECT_EQ(out[0].port, 4464 & 3);
  // Indices count from the reset and are not ring positions: from 69990 ten events remain, from
  // 70000 none.
  EXPECT_EQ(audio_trace_copy_port_events(69990, 100, out.data(), nullptr, nullptr), 10);
  EXPECT_EQ(audio_trace_copy_port_events(70000, 100, out.data(), nullptr, nullptr), 0);
  EXPECT_EQ(audio_trace_copy_port_events(0, 0, out.data(), nullptr, nullptr), 0);
}

TEST(audio_trace, consume_quantum_and_clocks) {
  audio_trace_reset_for_tests();
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 534, 10);
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 800, 10);
  audio_trace_on_consume(0, 600, 10);
  // The smaller request after the 800 does not lower the quantum, while the consumed clock below
  // adds all three: 534 + 800 + 600.
  EXPECT_EQ(audio_trace_consume_quantum(), 800u);
  for (int i = 0; i < 5; i++) audio_trace_on_sample(1, 1, false, 1);
  uint64_t produced = 0, consumed = 0;
  audio_trace_sample_clocks(&produced, &consumed);
  EXPECT_EQ(produced, 5u);
  EXPECT_EQ(consumed, 1934u);
  audio_trace_sample_clocks(nullptr, nullptr);
}

TEST(audio_trace, wav_dump) {
  audio_trace_reset_for_tests();
  for (int i = 0; i < 1000; i++) audio_trace_on_sample(int16_t(i), int16_t(-i), false, 0);
  TempDir d;
  uint64_t first = 9, written = 9;
  // -1 leaves the start to the dump and 0 sets no limit, so all 1,000 samples come out. The
  // outputs begin as 9 to prove that they are written.
  ASSERT_EQ(audio_trace_dump_wav(d.file("a.wav").c_str(), -1, 0, &first, &written), 0);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(written, 1000u);
  std::vector<uint8_t> w = tessera_test::read_file(d.file("a.wav"));
  // A 44-byte header, then four bytes per sample: 16 bits for each of two channels. Byte 40 starts
  // the data length, low byte first.
  ASSERT_EQ(w.size(), 44u + 4000u);
  EXPECT_EQ(w[40] | w[41] << 8 | w[42] << 16, 4000);
  // From sample 990, at most 5.
  ASSERT_EQ(audio_trace_dump_wav(d.file("b.wav").c_str(), 990, 5, &first, &written), 0);
  EXPECT_EQ(first, 990u);
  EXPECT_EQ(written, 5u);
  // Failures leave nothing and zero the outputs.
  EXPECT_EQ(audio_trace_dump_wav("", -1, 0, &first, &written), -1);
  EXPECT_EQ(written, 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio_trace_dump_wav(d.file("missing/c.wav").c_str(), -1, 0, &first, &written), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio_trace_dump_wav: cannot open " + d.file("missing/c.wav") + "\n");
}

TEST(audio_trace, statistics_line_modes) {
  TempDir d;
  struct Case {
    std::string value;
    bool to_stderr;
    bool to_file;
  };
  const std::string file = d.file("stats.txt");
  for (const Case& c : {Case{"0", false, false}, Case{"1", true, false}, Case{file, false, true}}) {
    audio_trace_reset_for_tests();
    setenv("TESSERA_AUDIO_STATS", c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    audio_trace_on_sample(1, 1, false, 3);  // the first sample always writes a line
    audio_trace_on_sample(1, 1, false, 3);  // not a second later: no line
    std::string err = testing::internal::GetCapturedStderr();
    const std::string header =
        "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
        "prod_cpu prod_audio missing_frames priming\n";
    // The file is read while the trace is still running, so the line must have reached it by now.
    std::string got = c.to_file ? read_text(file) : err;
    if (!c.to_stderr && !c.to_file) {
      EXPECT_EQ(err, "");
      continue;
    }
    if (c.to_file) {
      EXPECT_EQ(err, "");
    }
    ASSERT_EQ(got.compare(0, header.size(), header), 0) << got;
    std::string line = got.substr(header.size());
    unsigned long long ms;
    char rest[200];
    // The milliseconds differ from run to run, so they are split off. The rest begins with 1
    // produced sample, which shows that the line came from the first of the two.
    ASSERT_EQ(sscanf(line.c_str(), "%llu %199[^\n]", &ms, rest), 2) << line;
    EXPECT_EQ(std::string(rest), "1 0 0 0 0 0 0 3 3 0 0 0 0");
  }
  audio_trace_reset_for_tests();
  unsetenv("TESSERA_AUDIO_STATS");
}

// The real S-DSP and APU feed the trace while the test cartridge plays its
// tone: the WAV dump holds exactly the samples the host drained, and the
// cartridge's sound-program upload shows up as port traffic with beam
// positions.
TEST(audio_trace, fed_by_the_running_machine) {
  audio_trace_reset_for_tests();
  rtl_reset_for_tests();
  interp_bridge_reset_for_tests();
  recomp_stack_reset_for_tests();
  cpu_dispatch_reset_for_tests();
  RtlGameInfo info{};
  info.title = "e2e";
  info.run_frame = snes_beam_frame_driver_run_frame;
  info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  RtlRegisterGame(&info);
  snes_frame_counter = 0;
  bool ok = false;
  std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin", &ok);
  ASSERT_TRUE(ok);
  Snes* machine = SnesInit(rom.data(), int(rom.size()));
  ASSERT_NE(machine, nullptr);
  RtlEnableExtendedFrameTiming();

  std::vector<int16_t> heard;
  for (int frame = 0; frame < 150; frame++) {
    RtlRunFrame(0);
    // Held to the end of this iteration, so it is released before the next frame runs.
    RtlApuLockScope hold;
    int16_t block[8192 * 2];
    int n = dsp_getSamples(machine->apu->dsp, block, 8192);
    heard.insert(heard.end(), block, block + 2 * n);
  }
  AudioTraceStats s = stats();
  EXPECT_EQ(s.dropped, 0u);
  EXPECT_EQ(s.produced, heard.size() / 2);
  EXPECT_EQ(s.consumed, heard.size() / 2);
  EXPECT_GT(s.produced, 70000u);
  EXPECT_GT(s.kon_writes, 0u);
  EXPECT_GT(s.frame_sync_apu_cycles, 0u);

  std::vector<AudioTracePortEvent> ports = all_port_events();
  ASSERT_GT(ports.size(), 10u);
  bool mid_frame = false;
  for (const AudioTracePortEvent& p : ports) mid_frame |= p.scanline > 0 || p.dot > 0;
  EXPECT_TRUE(mid_frame) << "port events carry the beam position";

  TempDir d;
  uint64_t first = 0, written = 0;
  ASSERT_EQ(audio_trace_dump_wav(d.file("tone.wav").c_str(), -1, 0, &first, &written), 0);
  // More samples were produced than the PCM ring holds, so the dump covers the newest full ring
  // and first is its oldest sample.
  EXPECT_EQ(written, uint64_t(kAudioTracePcmRing));
  EXPECT_EQ(first, s.produced - kAudioTracePcmRing);
  // heard also starts at sample 0, so first means the same sample in both; it is doubled for the
  // two channels.
  std::string raw(reinterpret_cast<const char*>(heard.data() + 2 * first), size_t(written) * 4);
  write_text(d.file("expect.raw"), raw);
  // Python's wave module checks the format without help from the code that wrote it. The loudness
  // check keeps two silent recordings from passing as equal.
  write_text(d.file("check.py"),
             "import sys, wave\n"
             "w = wave.open(sys.argv[1], 'rb')\n"
             "assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 32040), w.getparams()\n"
             "frames = w.readframes(w.getnframes())\n"
             "assert frames == open(sys.argv[2], 'rb').read(), 'samples differ'\n"
             "assert max(abs(int.from_bytes(frames[i:i+2], 'little', signed=True)) "
             "for i in range(0, len(frames), 2)) > 1000, 'silent'\n");
  std::string cmd = "python3 " + d.file("check.py") + " " + d.file("tone.wav") + " " + d.file("expect.raw");
  EXPECT_EQ(system(cmd.c_str()), 0);

  // info is a local and the machine is freed here, so the globals are cleared before a later test
  // can use them.
  g_rtl_game_info = nullptr;
  snes_free(machine);
  g_snes = nullptr;
  g_ppu = nullptr;
  g_rom = nullptr;
  snes_frame_counter = 0;
  rtl_reset_for_tests();
}
