// The interpreter bridge's fast path against its per-step reference path
// (g_interp_bridge_reference_path): the same cartridges run both ways must
// leave the same machine (the whole save stream, which holds work RAM, the
// PPU, the sound unit and its output ring), the same CPU registers and master
// clock, the same bridge state of the rollback block (pending sound time,
// epochs, the changing-source cache) and the same rendered sound after every
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/board_image.h"
#include "hw/coproc/cx4.h"
#include "hw/coproc/dsp1.h"
#include "hw/coproc/dsp1_asm.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/superfx.h"
#include "hw/interp816.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_diag.h"
#include "runtime/interp_sched.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"
#include "util/state_stream.h"

namespace {

std::vector<uint8_t> save_machine(Snes* s) {
  snes_saveload_set_version(10);
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s, &measure);
  std::vector<uint8_t> buf(measure.position);
  SaveLoadHandler out = state_stream_memory_save(buf.data(), buf.size());
  snes_saveload(s, &out);
  EXPECT_FALSE(out.failed);
  return buf;
}

// What one frame leaves behind.
struct FrameRecord {
  std::vector<uint8_t> machine;
  std::vector<uint8_t> bridge;  // the bridge's rollback block
  std::vector<int16_t> sound;
  uint64_t master = 0, cycles = 0;
  uint16_t a = 0, x = 0, y = 0, s = 0, d = 0;
  uint8_t p = 0, pb = 0, db = 0;
  uint16_t nmis = 0, irqs = 0, passes = 0;  // the cartridges' WRAM counters
  uint64_t records = 0;                     // the step and edge rings
  uint64_t chip = 0;                        // a coprocessor's clock and counters
  int peak = 0;                             // loudest rendered sample
  bool operator==(const FrameRecord& o) const {
    return machine == o.machine && bridge == o.bridge && sound == o.sound && master == o.master && cycles == o.cycles &&
           records == o.records && chip == o.chip && a == o.a &&
           x == o.x && y == o.y && s == o.s && d == o.d && p == o.p && pb == o.pb && db == o.db;
  }
};

FrameRecord record(Snes* machine, bool with_sound) {
  FrameRecord r;
  r.machine = save_machine(machine);
  InterpBridgeRbState block;
  std::memset(&block, 0, sizeof block);
  interp_bridge_rb_state_save(&block);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&block);
  r.bridge.assign(raw, raw + sizeof block);
  if (with_sound) {
    r.sound.assign(534 * 2, 0);
    RtlRenderAudio(r.sound.data(), 534, 2);
    for (int16_t v : r.sound) r.peak = std::max(r.peak, std::abs(int(v)));
  }
  r.master = g_cpu.master_cycles;
  r.cycles = g_cpu.cycles;
  r.a = g_cpu.A;
  r.x = g_cpu.X;
  r.y = g_cpu.Y;
  r.s = g_cpu.S;
  r.d = g_cpu.D;
  r.p = cpu_pack_p(&g_cpu);
  r.pb = g_cpu.PB;
  r.db = g_cpu.DB;
  r.nmis = uint16_t(g_ram[0x10] | g_ram[0x11] << 8);
  r.irqs = uint16_t(g_ram[0x16] | g_ram[0x17] << 8);
  r.passes = uint16_t(g_ram[0x18] | g_ram[0x19] << 8);
  // What the bridge's diagnostics would show: the recent-steps ring and the
  // edge ring, counts included.
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  };
  mix(&g_itrace_recent_n, sizeof g_itrace_recent_n);
  mix(g_itrace_recent, sizeof g_itrace_recent);
  mix(&g_interp_edges_n, sizeof g_interp_edges_n);
  mix(g_interp_edges, sizeof g_interp_edges);
  r.records = h;
  // What the save stream leaves out of a coprocessor: the time it has run
  // up to and what it counted on the way.
  h = 0xCBF29CE484222325ull;
  if (const Dsp1* d = machine->cart ? machine->cart->dsp1 : nullptr) {
    mix(&d->last_master_time, sizeof d->last_master_time);
    mix(&d->instructions, sizeof d->instructions);
    mix(&d->host_reads, sizeof d->host_reads);
  }
  if (const Cx4* x = machine->cart ? machine->cart->cx4 : nullptr) {
    mix(&x->last_master_time, sizeof x->last_master_time);
    mix(&x->instructions, sizeof x->instructions);
  }
  if (const Sa1* a = machine->cart ? machine->cart->sa1 : nullptr) mix(&a->instructions, sizeof a->instructions);
  if (const SuperFx* g = machine->cart ? machine->cart->superfx : nullptr)
    mix(&g->instructions, sizeof g->instructions);
  r.chip = h;
  return r;
}

// A cartridge image through SnesInit and the beam-timed frame driver, as the
// host runs it; pad 1 presses B on the frames listed.
std::vector<FrameRecord> run_image(const std::vector<uint8_t>& rom, int frames) {
  tessera_test::reset_runtime();
  static RtlGameInfo info;
  info = RtlGameInfo{};
  info.title = "fastpath";
  info.run_frame = snes_beam_frame_driver_run_frame;
  info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  RtlRegisterGame(&info);
  std::vector<FrameRecord> out;
  Snes* machine = SnesInit(rom.data(), int(rom.size()));
  EXPECT_NE(machine, nullptr);
  if (!machine) return out;
  RtlEnableExtendedFrameTiming();
  RtlSetAudioOutputRate(32040);
  for (int f = 0; f < frames; f++) {
    RtlRunFrame(f >= 40 && f < 44 ? 1u : 0u);
    out.push_back(record(machine, true));
  }
  tessera_test::free_machine(machine);
  return out;
}

std::vector<FrameRecord> run_cart(const std::string& name, int frames) {
  bool ok = false;
  std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/" + name, &ok);
  EXPECT_TRUE(ok) << name;
  if (!ok) return {};
  return run_image(rom, frames);
}

// One line per frame: a hash of each part and the plain figures, so the two
// runs can be compared as text across processes.
uint64_t fnv64(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

std::string describe(const std::vector<FrameRecord>& frames) {
  std::string out;
  char line[400];
  for (size_t i = 0; i < frames.size(); i++) {
    const FrameRecord& f = frames[i];
    std::snprintf(line, sizeof line,
                  "frame %zu machine=%016llx bridge=%016llx sound=%016llx master=%llu cycles=%llu a=%04X x=%04X y=%04X s=%04X "
                  "d=%04X p=%02X pb=%02X db=%02X nmi=%u irq=%u pass=%u records=%016llx chip=%016llx\n",
                  i, (unsigned long long)fnv64(f.machine.data(), f.machine.size()),
                  (unsigned long long)fnv64(f.bridge.data(), f.bridge.size()),
                  (unsigned long long)fnv64(f.sound.data(), f.sound.size() * 2), (unsigned long long)f.master,
                  (unsigned long long)f.cycles, f.a, f.x, f.y, f.s, f.d, f.p, f.pb, f.db, f.nmis, f.irqs, f.passes,
                  (unsigned long long)f.records, (unsigned long long)f.chip);
    out += line;
  }
  return out;
}

// Runs `text` for each path in a fresh child process (the frame loop keeps
// process-wide state a second run in the same process would inherit) and
// returns what each wrote.
template <class Text>
void run_both_text(Text text, std::string* fast, std::string* ref) {
  tessera_test::TempDir dir;
  for (bool reference : {false, true}) {
    const std::string file = dir.file(reference ? "ref.txt" : "fast.txt");
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          g_interp_bridge_reference_path = reference;
          tessera_test::write_text(file, text());
        },
        120);
    ASSERT_TRUE(r.exited_with(0)) << r.err;
    *(reference ? ref : fast) = tessera_test::read_text(file);
  }
}

// The same for a run of frames, described line by line.
template <class Body>
void run_both(Body body, std::string* fast, std::string* ref) {
  run_both_text([&] { return describe(body()); }, fast, ref);
}

void expect_same(const std::string& fast, const std::string& ref) {
  ASSERT_FALSE(ref.empty());
  size_t at = 0;
  while (at < fast.size() && at < ref.size() && fast[at] == ref[at]) at++;
  size_t start = ref.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  EXPECT_EQ(fast, ref) << "first difference in: " << ref.substr(start, ref.find('\n', at) - start);
}

TEST(bridge_fastpath, the_e2e_cartridge_runs_the_same_both_ways) {
  std::string fast, ref;
  run_both([] { return run_cart("e2e_cart.bin", 60); }, &fast, &ref);
  expect_same(fast, ref);
}

TEST(bridge_fastpath, the_music_and_hdma_cartridges_run_the_same_both_ways) {
  std::string fast, ref;
  run_both(
      [] {
        auto frames = run_cart("music_cart.bin", 40);
        // The sound program was uploaded and plays, and the CPU saw its ticks.
        int peak = 0;
        for (const FrameRecord& f : frames) peak = std::max(peak, f.peak);
        if (frames.empty() || g_ram[0x14] != 1 || frames.back().irqs < 5 || peak < 500) std::exit(3);
        auto hdma = run_cart("hdma_cart.bin", 10);
        if (hdma.empty() || hdma.back().nmis < 8) std::exit(4);
        frames.insert(frames.end(), hdma.begin(), hdma.end());
        return frames;
      },
      &fast, &ref);
  expect_same(fast, ref);
}

TEST(bridge_fastpath, the_busy_cartridge_runs_the_same_both_ways) {
  std::string fast, ref;
  run_both(
      [] {
        auto frames = run_cart("busy_cart.bin", 30);
        // The program really was busy and interrupted: about one H-IRQ per
        // line, one NMI per frame, and main-loop passes.
        if (frames.empty() || frames.back().nmis < 25 || frames.back().irqs < 200 * 25 || frames.back().passes < 10)
          std::exit(3);
        return frames;
      },
      &fast, &ref);
  expect_same(fast, ref);
}

// The coprocessor boards: a DSP-1 answering commands without firmware, one
// running a firmware program between the CPU's accesses, an S-DD1 decompressing
// through DMA and a CX4 counting until it raises its IRQ (once with the CPU
// standing still, once with it counting). Each program checks that it really
// did its work.
// A DSP-1 firmware that hands every word back plus one, as a file in `dir`.
std::string write_echo_firmware(const tessera_test::TempDir& dir) {
  const std::string path = dir.file("echo.rom");
  const std::vector<uint8_t> img = dsp1_asm::image(dsp1_asm::echo_program(false));
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  return path;
}

TEST(bridge_fastpath, coprocessor_boards_run_the_same_both_ways) {
  using namespace coproc_board;
  tessera_test::TempDir dir;
  const std::string firmware = write_echo_firmware(dir);
  std::string fast, ref;
  run_both(
      [&] {
        // No firmware file lying around for the first board.
        std::filesystem::current_path(dir.path);
        unsetenv("TESSERA_DSP1_ROM");
        auto wram16 = [](uint32_t a) { return uint16_t(g_ram[a] | g_ram[a + 1] << 8); };
        std::vector<FrameRecord> frames = run_image(board_image("coproc_dsp1", kDsp1Board), 12);
        if (g_ram[0xFF] != 1 || wram16(0x100) != 0x1000) std::exit(3);
        setenv("TESSERA_DSP1_ROM", firmware.c_str(), 1);
        auto part = run_image(board_image("coproc_dsp1_echo", kDsp1Board), 30);
        if (g_ram[0xFF] != 1 || wram16(0x100) != 0x1235 || wram16(0x102) != 0xABCE) std::exit(4);
        frames.insert(frames.end(), part.begin(), part.end());
        part = run_image(sdd1_image(), 12);
        if (g_ram[0xFF] != 1) std::exit(5);
        frames.insert(frames.end(), part.begin(), part.end());
        part = run_image(cx4_counting_image(), 30);
        if (g_ram[0x10] != 1 || g_ram[0x12] != 0x5A) std::exit(6);
        frames.insert(frames.end(), part.begin(), part.end());
        // The same with a CPU that counts while it waits: the IRQ ends a
        // bridge run at the step where the chip raised it.
        part = run_image(cx4_counting_image("coproc_cx4_busy"), 30);
        if (g_ram[0x10] != 1 || g_ram[0x12] != 0x5A || wram16(0x14) == 0) std::exit(7);
        frames.insert(frames.end(), part.begin(), part.end());
        return frames;
      },
      &fast, &ref);
  expect_same(fast, ref);
}

// The SA-1 and Super FX boards, each chip running all the time while the CPU
// works beside it: the CPU reads the chip's registers and shared memory,
// takes its IRQs and sends it messages, and the SA-1 meets the CPU on the ROM
// bus. Then the two boards' end-to-end programs (the GSU started from a WAI
// in work RAM, the SA-1 changing the CPU's IRQ vector), and a CPU that
// switches the SA-1's ROM banks under the code it runs and the data it reads.
TEST(bridge_fastpath, sa1_and_super_fx_boards_run_the_same_both_ways) {
  std::string fast, ref;
  run_both(
      [&] {
        auto wram16 = [](uint32_t a) { return uint16_t(g_ram[a] | g_ram[a + 1] << 8); };
        std::vector<FrameRecord> frames = run_cart("coproc_sa1_busy.bin", 24);
        // NMIs every frame, the SA-1's IRQs with its message taken, the
        // CPU's IRQs taken by the SA-1, the main loop going round.
        if (frames.size() != 24 || wram16(0x10) < 20 || wram16(0x16) < 20 || wram16(0x1A) != 5 ||
            wram16(0x24) < 20 || wram16(0x18) < 1000)
          std::exit(3);
        auto part = run_cart("coproc_gsu_busy.bin", 24);
        // The GSU started again and again, its STOP IRQ taken on every other
        // run (masked on the others), the picture read back between runs.
        if (part.size() != 24 || wram16(0x10) < 20 || wram16(0x1A) < 4 || wram16(0x16) * 2 + 2 < wram16(0x1A) ||
            wram16(0x16) * 2 > wram16(0x1A) || wram16(0x20) == 0)
          std::exit(4);
        frames.insert(frames.end(), part.begin(), part.end());
        part = run_cart("coproc_sa1_e2e.bin", 6);
        if (g_ram[0x11] != 1 || g_ram[0x12] != 0xC6 || g_ram[0x14] != 0) std::exit(5);
        frames.insert(frames.end(), part.begin(), part.end());
        part = run_cart("coproc_gsu_e2e.bin", 6);
        if (g_ram[0x11] != 1 || g_ram[0x14] != 1) std::exit(6);
        frames.insert(frames.end(), part.begin(), part.end());
        // The bytes of the bank each read and fetch found switched in.
        part = run_cart("coproc_sa1_banks.bin", 6);
        if (g_ram[0x30] != 0x55 || g_ram[0x31] != 0x55 || g_ram[0x32] != 0xAA || wram16(0x34) < 100 ||
            wram16(0x36) < 4)
          std::exit(7);
        frames.insert(frames.end(), part.begin(), part.end());
        return frames;
      },
      &fast, &ref);
  expect_same(fast, ref);
}

// The DSP-1 firmware board in bridge runs of a few hundred clocks each with
// no frame driver between them: whatever looks at the chip after a run finds
// it where a sync after every step leaves it.
TEST(bridge_fastpath, a_coprocessor_stands_at_the_cpu_clock_after_every_run_both_ways) {
  tessera_test::TempDir dir;
  const std::string firmware = write_echo_firmware(dir);
  std::string fast, ref;
  run_both(
      [&] {
        tessera_test::reset_runtime();
        setenv("TESSERA_DSP1_ROM", firmware.c_str(), 1);
        std::vector<uint8_t> rom = coproc_board::board_image("coproc_dsp1_echo", coproc_board::kDsp1Board);
        std::vector<FrameRecord> out;
        Snes* machine = SnesInit(rom.data(), int(rom.size()));
        if (!machine) std::exit(3);
        uint32_t pc = uint32_t(rom[0x7FFC] | rom[0x7FFD] << 8);
        for (int i = 0; i < 200 && g_ram[0xFF] != 1; i++) {
          interp_bridge_set_master_deadline(g_cpu.master_cycles + 250);
          interp_bridge_run_until_quiescent(&g_cpu, pc);
          interp_bridge_set_master_deadline(0);
          pc = interp_bridge_lle_resume_pc();
          out.push_back(record(machine, false));
        }
        if (g_ram[0xFF] != 1 || g_ram[0x100] != 0x35) std::exit(4);
        tessera_test::free_machine(machine);
        return out;
      },
      &fast, &ref);
  expect_same(fast, ref);
}

// The bridge benchmark's endless loop in quiescent slices of one frame's
// clocks, as the frame drivers run guest code.
// A fresh machine with the bridge benchmark's endless loop, the CPU in
// native mode with 16-bit registers, ready to run from `kBenchLoopPc`;
// null (after a failed expectation) when the fixture is missing.
constexpr uint32_t kBenchLoopPc = 0x008100;
Snes* bench_loop_machine(bool irqs_masked) {
  tessera_test::reset_runtime();
  Snes* machine = tessera_test::machine_with_fixture("bridge_bench");
  EXPECT_NE(machine, nullptr);
  if (!machine) return nullptr;
  g_cpu.emulation = 0;
  g_cpu.m_flag = 0;
  g_cpu.x_flag = 0;
  g_cpu.i_flag = irqs_masked ? 1 : 0;
  g_cpu.DB = 0x7E;
  g_cpu.S = 0x01FF;
  return machine;
}

std::vector<FrameRecord> run_slices() {
  std::vector<FrameRecord> out;
  Snes* machine = bench_loop_machine(true);
  if (!machine) return out;
  uint32_t pc = kBenchLoopPc;
  for (int i = 0; i < 8; i++) {
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 357368);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    interp_bridge_set_master_deadline(0);
    pc = interp_bridge_lle_resume_pc();
    out.push_back(record(machine, false));
  }
  tessera_test::free_machine(machine);
  return out;
}

TEST(bridge_fastpath, quiescent_slices_run_the_same_both_ways) {
  std::string fast, ref;
  run_both(run_slices, &fast, &ref);
  expect_same(fast, ref);
}

// Quiescent slices of the endless loop with interrupts unmasked. Every third
// slice is started with the beam's quiet end the slice before left (nothing
// touched the machine in between); after every third the H-IRQ point is moved
// to just ahead of the beam at the same clock, and the next slice is not told
// to keep anything: it must stop at the new point, not at one a quiet end
// from before the move would allow.
std::vector<FrameRecord> run_kept_quiet_ends() {
  std::vector<FrameRecord> out;
  Snes* machine = bench_loop_machine(false);
  if (!machine) return out;
  uint32_t pc = kBenchLoopPc;
  for (int i = 0; i < 30; i++) {
    if (i % 3 == 1) interp_bridge_keep_beam_quiet_end();
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 30000);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    interp_bridge_set_master_deadline(0);
    pc = interp_bridge_lle_resume_pc();
    // The reference path leaves the beam at the IRQ point where it stopped;
    // the fast path has it at the CPU's clock already.
    snes_sync_master_clock(machine, g_cpu.master_cycles);
    out.push_back(record(machine, false));
    if (machine->timeup) snes_read(machine, 0x4211);
    if (i % 3 == 2) {
      const uint16_t htime = uint16_t((machine->h / 4 + 12 + i) % 340);
      snes_write(machine, 0x4207, uint8_t(htime));
      snes_write(machine, 0x4208, uint8_t(htime >> 8));
      snes_write(machine, 0x4200, 0x10);
    }
  }
  tessera_test::free_machine(machine);
  return out;
}

TEST(bridge_fastpath, a_kept_quiet_end_serves_only_the_run_it_was_kept_for) {
  std::string fast, ref;
  run_both(run_kept_quiet_ends, &fast, &ref);
  expect_same(fast, ref);
}


// The bridge test programs through the stages that end runs: quiescence, a
// deadline, the $D9 wait, the joypad wait, a stable poll, the yield flag and
// a plain counted loop. Each run's registers, clocks, step count, beam and
// resume record must agree between the paths.
std::string run_stage_table() {
  std::string out;
  for (int k = 0; k < 8; k++) {
    tessera_test::reset_runtime();
    Snes* snes = tessera_test::machine_with_fixture("bridge_programs");
    if (!snes) return "no fixture";
    snes_set_raster_irq_beam_enabled(1);
    g_memsel = 0;
    g_cpu.emulation = 0;
    g_cpu.S = 0x01FF;
    g_ram[0x40] = 0;
    const uint64_t start = g_cpu.master_cycles;
    switch (k) {
      case 0: interp_bridge_run_until_quiescent(&g_cpu, 0x008200); break;  // freezes
      case 1:
      case 2:  // a wait with a write in it, and an endless spin: the deadline ends both
        interp_bridge_set_master_deadline(start + 20000);
        interp_bridge_run_until_quiescent(&g_cpu, k == 1 ? 0x008210 : 0x008300);
        interp_bridge_set_master_deadline(0);
        break;
      case 3:  // the $D9 wait with the V-IRQ at line 216
        snes_writeReg(snes, 0x4209, 216);
        snes_writeReg(snes, 0x420A, 0);
        snes_writeReg(snes, 0x4200, 0x20);
        g_cpu.i_flag = 0;
        g_cpu.D = 0;
        g_ram[0xD9] = 0;
        interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
        break;
      case 4: interp_bridge_run_loop(&g_cpu, 0x008600, 0x008700, 0x0040, 1); break;  // joypad wait
      case 5: interp_bridge_run_loop(&g_cpu, 0x008620, 0x008700, 0x0040, 1); break;  // stable poll
      case 6:
        g_ram[0x40] = 5;
        interp_bridge_run_loop(&g_cpu, 0x008640, 0x008640, 0x0040, 5);  // yield flag
        break;
      case 7:  // 1000 iterations with a 16-bit index
        g_cpu.x_flag = 0;
        interp_bridge_run(&g_cpu, 0x008700);
        break;
    }
    ResumeRecord r{};
    interp_bridge_resume_get(interp_bridge_resume_total() - 1, &r);
    char line[320];
    std::snprintf(line, sizeof line,
                  "run %d master=%llu cycles=%llu steps=%llu a=%04X x=%04X y=%04X s=%04X p=%02X pb=%02X v=%u h=%u "
                  "resume=%06X site=%u writes=%llu\n",
                  k, (unsigned long long)(g_cpu.master_cycles - start), (unsigned long long)g_cpu.cycles,
                  (unsigned long long)g_interp_bridge_steps, g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, cpu_pack_p(&g_cpu),
                  g_cpu.PB, unsigned(snes->v), unsigned(snes->h), r.new_pc, unsigned(r.site),
                  (unsigned long long)g_interp_bridge_write_epoch);
    out += line;
    tessera_test::free_machine(snes);
  }
  return out;
}

TEST(bridge_fastpath, bridge_program_stages_end_the_same_both_ways) {
  std::string fast, ref;
  run_both_text(run_stage_table, &fast, &ref);
  expect_same(fast, ref);
  EXPECT_NE(ref.find("run 7 "), std::string::npos) << ref;
}

// Where a run of fast steps meets something: a refresh charge, a beam update
// after an I/O or sound-port write (the H/V latch shows either one made a
// step late), an H-IRQ that rises between two steps of a quiescent run, a
// deadline that falls inside a long instruction or exactly on a step's end,
// the overrun of an interrupt handler that never returns, the RTI of one
// that does, an RTI outside an interrupt run that changes the register
// widths for the steps after it, and block moves and an STP, whose steps
// stand in place. Each run's clocks, registers, beam, resume record, refresh
// state, work RAM, step and edge records and the interpreter's instruction
// and cycle totals must agree between the paths.
std::string run_stretch_edges() {
  std::string out;
  char line[416];
  // The interpreter's own totals count on across machines: each run's share.
  uint64_t insns0 = 0, insn_cycles0 = 0;
  auto note = [&](const char* what, int k, Snes* snes, uint64_t start) {
    ResumeRecord r{};
    interp_bridge_resume_get(interp_bridge_resume_total() - 1, &r);
    uint64_t phase = 0, charged = 0;
    snes_refresh_state_get(&phase, &charged);
    // As the frame drivers do after a run: an IRQ point stops the beam's
    // walk, and the reference path leaves it there until its next step.
    snes_sync_master_clock(snes, g_cpu.master_cycles);
    std::snprintf(line, sizeof line,
                  "%s %d master=%llu cycles=%llu steps=%llu a=%04X x=%04X y=%04X p=%02X v=%u h=%u resume=%06X site=%u "
                  "refresh=%llu/%llu wram=%016llx recent=%llu edges=%llu records=%016llx/%016llx insns=%llu/%llu\n",
                  what, k, (unsigned long long)(g_cpu.master_cycles - start), (unsigned long long)g_cpu.cycles,
                  (unsigned long long)g_interp_bridge_steps, g_cpu.A, g_cpu.X, g_cpu.Y, cpu_pack_p(&g_cpu),
                  unsigned(snes->v), unsigned(snes->h), r.new_pc, unsigned(r.site), (unsigned long long)phase,
                  (unsigned long long)charged, (unsigned long long)fnv64(g_ram, sizeof g_ram),
                  (unsigned long long)g_itrace_recent_n, (unsigned long long)interp_bridge_edge_total(),
                  (unsigned long long)fnv64(g_itrace_recent, sizeof g_itrace_recent),
                  (unsigned long long)fnv64(g_interp_edges, sizeof g_interp_edges),
                  (unsigned long long)(interp816_insns_total() - insns0),
                  (unsigned long long)(interp816_cycles_total() - insn_cycles0));
    out += line;
  };
  // (kind, cases): the latch program and the returning handler from 16 start
  // points with the refresh bookkeeping at 16 points of its period; the H-IRQ
  // programs from one start
  // point with the IRQ dot moved by one; the deadline and the interrupt
  // overrun twice: once to find where a step ends past the point, then with
  // the point moved onto that step's end.
  enum Kind { kLatch, kIrq, kArm, kDeadline, kOverrun, kRti, kWidths, kMoves };
  const int kCases[][2] = {{kLatch, 16}, {kIrq, 16}, {kArm, 16},   {kDeadline, 2},
                           {kOverrun, 2}, {kRti, 16}, {kWidths, 1}, {kMoves, 2}};
  uint64_t landed = 0;  // master clock of the last probe's end
  const char* const kNames[] = {"latch", "irq", "arm", "deadline", "overrun", "rti", "widths", "moves"};
  for (const auto& kc : kCases) {
    for (int k = 0; k < kc[1]; k++) {
      const int kind = kc[0];
      const char* what = kNames[kind];
      tessera_test::reset_runtime();
      Snes* snes = tessera_test::machine_with_fixture("stretch_edges");
      if (!snes) return "no fixture";
      interp_bridge_set_refresh_charge(snes_refresh_charge, snes_refresh_due);
      snes_set_raster_irq_beam_enabled(1);
      g_memsel = 0;
      g_cpu.emulation = 0;
      g_cpu.m_flag = 1;
      g_cpu.x_flag = 0;
      g_cpu.i_flag = 1;
      g_cpu.S = 0x01FF;
      const bool phased = kind == kLatch || kind == kRti;
      g_cpu.master_cycles = 100000 + (phased ? uint64_t(k) * 2 : 0);
      snes_sync_master_clock(snes, g_cpu.master_cycles);
      snes_refresh_state_set(phased ? uint64_t(k) * 83 % 1364 : 0, g_cpu.master_cycles);
      const uint64_t start = g_cpu.master_cycles;
      insns0 = interp816_insns_total();
      insn_cycles0 = interp816_cycles_total();
      switch (kind) {
        case kLatch:
          g_cpu.X = 0x0180;
          interp_bridge_run(&g_cpu, 0x008000);
          break;
        case kIrq:
        case kArm:
          // The run starts at dot 107 of its line: the programmed IRQ comes
          // later in that line (before the HDMA point at dot 256 for the
          // program that turns it on itself).
          snes_writeReg(snes, 0x4207, uint8_t(kind == kIrq ? 60 + k : 130 + 6 * k));
          snes_writeReg(snes, 0x4208, 0);
          if (kind == kIrq) snes_writeReg(snes, 0x4200, 0x10);
          g_cpu.i_flag = 0;
          interp_bridge_set_master_deadline(start + 40000);
          interp_bridge_run_until_quiescent(&g_cpu, kind == kIrq ? 0x008100 : 0x008300);
          interp_bridge_set_master_deadline(0);
          break;
        case kDeadline:
          interp_bridge_set_master_deadline(k == 0 ? start + 5000 : landed);
          interp_bridge_run_until_quiescent(&g_cpu, 0x008100);
          interp_bridge_set_master_deadline(0);
          break;
        case kOverrun:
          interp_bridge_set_master_deadline(k == 0 ? start : landed - 4ull * kSnesMasterPerFrame);
          interp_bridge_run_interrupt(&g_cpu, 0x008200);
          interp_bridge_set_master_deadline(0);
          break;
        case kRti:
          interp_bridge_run_interrupt(&g_cpu, 0x008400);
          break;
        case kWidths:
          interp_bridge_run(&g_cpu, 0x008500);
          break;
        case kMoves:
          // A plain run to the step cap, and a quiescent one, which ends
          // where the stopped steps repeat.
          if (k == 0) {
            interp_bridge_run(&g_cpu, 0x008600);
          } else {
            interp_bridge_set_master_deadline(start + 40000);
            interp_bridge_run_until_quiescent(&g_cpu, 0x008600);
            interp_bridge_set_master_deadline(0);
          }
          break;
      }
      landed = g_cpu.master_cycles;
      note(what, k, snes, start);
      tessera_test::free_machine(snes);
    }
  }
  return out;
}

TEST(bridge_fastpath, runs_end_the_same_both_ways_where_a_fast_stretch_meets_an_event) {
  std::string fast, ref;
  run_both_text(run_stretch_edges, &fast, &ref);
  expect_same(fast, ref);
  // Every case ran, the last one too.
  EXPECT_NE(ref.find("rti 15 "), std::string::npos) << ref;
  EXPECT_EQ(ref.find("no fixture"), std::string::npos);
  // The steps after the RTI ran with its widths: 8-bit X, 16-bit A.
  EXPECT_NE(ref.find("widths 0 "), std::string::npos) << ref;
  EXPECT_NE(ref.find(" a=2345 x=0013 "), std::string::npos) << ref;
  // Both block moves ran to their end.
  EXPECT_NE(ref.find("moves 1 "), std::string::npos) << ref;
  EXPECT_NE(ref.find(" a=FFFF x=0202 y=0302 "), std::string::npos) << ref;
}

// Sixteen-bit stores into work RAM and read-modify-write stores (high byte
// first): the fast path stores both bytes of a word on one page at once. A
// run that ends right after one must leave the open bus, the last bus
// address, the write count and the clock as the reference path's
// byte-by-byte stores do. The busy cartridge's main loop makes such stores;
// slices ending at deadlines of every phase end after each of its
// instructions.
namespace {
std::string run_word_stores() {
  std::string out;
  tessera_test::reset_runtime();
  Snes* snes = tessera_test::machine_with_fixture("busy_cart");
  if (!snes) return "no fixture";
  uint32_t pc = uint32_t(snes_read(snes, 0xFFFC) | snes_read(snes, 0xFFFD) << 8);
  for (int i = 0; i < 400; i++) {
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 600 + 2 * i);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    interp_bridge_set_master_deadline(0);
    pc = interp_bridge_lle_resume_pc();
    char line[160];
    std::snprintf(line, sizeof line, "%06X bus=%02X last=%06X writes=%llu master=%llu a=%04X\n", pc, g_cpu.open_bus,
                  snes->cart->last_bus, (unsigned long long)g_interp_bridge_write_epoch,
                  (unsigned long long)g_cpu.master_cycles, g_cpu.A);
    out += line;
    // The H-IRQ of every line is acknowledged here instead of handled.
    if (snes->timeup) snes_read(snes, 0x4211);
  }
  tessera_test::free_machine(snes);
  return out;
}
}  // namespace

TEST(bridge_fastpath, word_stores_leave_the_bus_as_byte_stores_do) {
  std::string fast, ref;
  run_both_text(run_word_stores, &fast, &ref);
  expect_same(fast, ref);
}

// Calls through the stages: the bridge benchmark's JSL loop with a generated
// routine at its target (bounced), at the target's mirror bank (bounced
// through the mirror), with the routine on the exclusion list (interpreted),
// and in a quiescent run up to a deadline; its counted loop, whose JSR target
// has no routine. Each run's clocks, registers, bounces, step count and
// record counts must agree between the paths.
RecompSkip gen_rtl(CpuState* c) {
  static const char* kName = "bank_00_9000";
  g_last_recomp_func = kName;
  RecompStackPush(kName);
  c->S = uint16_t(c->S + 3);
  RecompStackPop();
  return 0;
}

std::string run_call_table() {
  static const DispatchEntry kAt9000[] = {{0x009000, {gen_rtl, gen_rtl, gen_rtl, gen_rtl}, 0}};
  static const DispatchEntry kAtMirror[] = {{0x809000, {gen_rtl, gen_rtl, gen_rtl, gen_rtl}, 0}};
  static const uint32_t kKeep[] = {0x009000};
  std::string out;
  for (int k = 0; k < 5; k++) {
    tessera_test::reset_runtime();
    Snes* snes = tessera_test::machine_with_fixture("bridge_bench");
    if (!snes) return "no fixture";
    if (k != 3) cpu_select_program(k == 2 ? kAtMirror : kAt9000, 1, nullptr, 0);
    interp_bridge_set_lle_bounce_exclusions(k == 1 ? kKeep : nullptr, k == 1 ? 1 : 0);
    g_cpu.emulation = 0;
    g_cpu.m_flag = 0;
    g_cpu.x_flag = 0;
    g_cpu.i_flag = 1;
    g_cpu.DB = 0x7E;
    g_cpu.S = 0x01FF;
    g_cpu.X = 300;
    g_cpu.Y = 2;
    const uint64_t start = g_cpu.master_cycles, bounces = g_interp_bridge_bounces;
    uint32_t result = 0;
    if (k == 4) {
      g_cpu.X = 0;  // more calls than the deadline leaves time for
      interp_bridge_set_master_deadline(start + 20000);
      interp_bridge_run_until_quiescent(&g_cpu, 0x008200);
      interp_bridge_set_master_deadline(0);
    } else {
      result = interp_bridge_run(&g_cpu, k == 3 ? 0x008000 : 0x008200);
    }
    char line[320];
    std::snprintf(line, sizeof line,
                  "calls %d result=%u master=%llu cycles=%llu steps=%llu bounces=%llu a=%04X x=%04X y=%04X s=%04X "
                  "p=%02X pb=%02X resume=%06X recent=%llu edges=%llu\n",
                  k, result, (unsigned long long)(g_cpu.master_cycles - start), (unsigned long long)g_cpu.cycles,
                  (unsigned long long)g_interp_bridge_steps, (unsigned long long)(g_interp_bridge_bounces - bounces),
                  g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, cpu_pack_p(&g_cpu), g_cpu.PB, interp_bridge_lle_resume_pc(),
                  (unsigned long long)g_itrace_recent_n, (unsigned long long)interp_bridge_edge_total());
    out += line;
    interp_bridge_set_lle_bounce_exclusions(nullptr, 0);
    tessera_test::free_machine(snes);
  }
  return out;
}

TEST(bridge_fastpath, calls_bounce_or_stay_in_the_interpreter_the_same_both_ways) {
  std::string fast, ref;
  run_both_text(run_call_table, &fast, &ref);
  expect_same(fast, ref);
  // The routine was reached directly and through the mirror, 300 times each;
  // kept in the interpreter it was not.
  EXPECT_NE(ref.find("calls 0 result=1 "), std::string::npos) << ref;
  EXPECT_NE(ref.find("bounces=300 "), std::string::npos) << ref;
  EXPECT_NE(ref.find("calls 4 "), std::string::npos) << ref;
}

}  // namespace
