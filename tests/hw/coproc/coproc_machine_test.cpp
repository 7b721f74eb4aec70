// SA-1 and Super FX cartridges end to end: ca65 programs on synthetic
// cartridges, built into the machine with SnesInit and run frame by frame
// through RtlRunFrame and the beam-timed frame driver on the real interpreter.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/coproc/python_model.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/superfx.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/interp_sched.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "support/test_support.h"
#include "util/state_stream.h"

namespace {

constexpr int kWidth = 256, kHeight = 224;

class coproc_machine : public ::testing::Test {
 protected:
  void boot(const std::string& fixture) {
    rtl_reset_for_tests();
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    superfx_job_log_reset_for_tests();
    info = RtlGameInfo{};
    info.title = "coproc";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    snes_frame_counter = 0;
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/" + fixture + ".bin", &ok);
    ASSERT_TRUE(ok) << fixture;
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    pixels.assign(kWidth * kHeight, 0);
  }
  void TearDown() override {
    g_rtl_game_info = nullptr;
    snes_free(machine);
    machine = nullptr;
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    snes_frame_counter = 0;
    rtl_reset_for_tests();
  }
  void frame() {
    RtlRunFrame(0);
    PpuBeginDrawing(g_ppu, pixels.data(), kWidth * 4, kPpuRenderPerLine);
    info.draw_ppu_frame();
  }
  std::vector<uint8_t> save() {
    snes_saveload_set_version(10);
    SaveLoadHandler measure = state_stream_measure();
    snes_saveload(machine, &measure);
    std::vector<uint8_t> buf(measure.position);
    SaveLoadHandler out = state_stream_memory_save(buf.data(), buf.size());
    snes_saveload(machine, &out);
    EXPECT_FALSE(out.failed);
    return buf;
  }
  // Replaces the running machine by a fresh one from the same cartridge that
  // takes the stream; the frame drivers and the CPU record carry on.
  void swap_in_loaded(const std::vector<uint8_t>& stream) {
    Snes* fresh = snes_init(g_ram);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(snes_loadRom(fresh, rom.data(), int(rom.size())));
    cart_set_master_clock_source(fresh->cart, &g_cpu.insn_master_cycles);
    SaveLoadHandler in = state_stream_memory_load(stream.data(), stream.size());
    ASSERT_TRUE(snes_load_checked(fresh, &in));
    // The machine's own clock is not part of the stream (the execution
    // core's CPU record, which carries on here, holds the time); take it over
    // as a host restoring a snapshot would.
    fresh->master_clock = machine->master_clock;
    snes_free(machine);
    machine = fresh;
    g_snes = fresh;
    g_ppu = fresh->ppu;
    g_rom = fresh->cart->rom;
  }
  uint32_t pixel(int x, int y) const { return pixels[y * kWidth + x] & 0xFFFFFF; }

  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
  std::vector<uint32_t> pixels;
};

// ------------------------------------------------------------ SA-1

TEST_F(coproc_machine, sa1_programs_talk_through_messages_irqs_iram_and_bwram) {
  boot("coproc_sa1_e2e");
  ASSERT_EQ(machine->cart->type, kCartSa1);
  Sa1* sa1 = machine->cart->sa1;
  ASSERT_NE(sa1, nullptr);
  for (int f = 0; f < 10 && g_ram[0x11] == 0; f++) frame();
  ASSERT_EQ(g_ram[0x11], 1) << "the S-CPU program did not finish";
  EXPECT_EQ(g_ram[0x10], 0xC5);  // SFR: IRQ, SIV in use, message 5
  EXPECT_EQ(g_ram[0x12], 0xC6);  // the answer to message 3
  EXPECT_EQ(g_ram[0x14], 0);     // the ROM's own IRQ vector was never used
  const uint8_t mr[5] = {0xFC, 0xFF, 0x01, 0x00, 0x00};  // -7 / 2
  for (int i = 0; i < 5; i++) EXPECT_EQ(g_ram[0x20 + i], mr[i]) << i;
  EXPECT_EQ(g_ram[0x25], 3);     // the SA-1 read the S-CPU's message
  EXPECT_EQ(g_ram[0x26], 0xA5);  // BW-RAM $4000 through both CPUs' windows
  EXPECT_EQ(g_ram[0x27], 0x5A);  // BW-RAM $0010 through bank $40
  EXPECT_EQ(machine->cart->sram[0x4000], 0xA5);
  EXPECT_EQ(machine->cart->sram[0x0000] >> 4, 3);  // the bitmap view's pixel
  EXPECT_EQ(sa1->iram[0x20], 3);
  EXPECT_GT(sa1_instructions_executed(sa1), 100u);
  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 0);
}

TEST_F(coproc_machine, sa1_machine_save_mid_run_loads_and_continues_unchanged) {
  // Uninterrupted: 8 frames.
  boot("coproc_sa1_e2e");
  frame();
  frame();
  const uint64_t mid_clock = g_cpu.master_cycles;
  for (int f = 0; f < 6; f++) frame();
  const std::vector<uint8_t> straight = save();
  TearDown();
  // Interrupted after 2 frames: saved, loaded into a fresh machine, resaved
  // byte for byte, then the same 6 frames.
  boot("coproc_sa1_e2e");
  frame();
  frame();
  ASSERT_EQ(g_cpu.master_cycles, mid_clock);
  const std::vector<uint8_t> mid = save();
  // The cartridge's part: BW-RAM, the S-CPU bus address, the SA-1 block.
  SaveLoadHandler cart = state_stream_measure();
  cart_saveload(machine->cart, &cart);
  EXPECT_EQ(cart.position, 32768u + 4 + 2238);
  swap_in_loaded(mid);
  EXPECT_TRUE(save() == mid);
  for (int f = 0; f < 6; f++) frame();
  EXPECT_EQ(g_ram[0x11], 1);
  EXPECT_TRUE(save() == straight);
}

// ------------------------------------------------------------ Super FX

std::vector<std::array<int, 2>> probe_points() {
  std::vector<std::array<int, 2>> pts;
  for (int x : {0, 7, 8, 15, 37, 64, 100, 129, 200, 254, 255})
    for (int y : {0, 5, 8, 63, 64, 100, 127}) pts.push_back({x, y});
  return pts;
}

uint32_t rgb_of(uint16_t bgr15) {
  auto c = [](int v) { return static_cast<uint32_t>((v << 3) | (v >> 2)); };
  return c(bgr15 & 31) << 16 | c((bgr15 >> 5) & 31) << 8 | c((bgr15 >> 10) & 31);
}

TEST_F(coproc_machine, superfx_plots_a_pattern_that_the_s_cpu_shows) {
  boot("coproc_gsu_e2e");
  ASSERT_EQ(machine->cart->type, kCartSuperFx);
  SuperFx* fx = machine->cart->superfx;
  ASSERT_NE(fx, nullptr);
  for (int f = 0; f < 20 && g_ram[0x11] == 0; f++) frame();
  ASSERT_EQ(g_ram[0x11], 1) << "the picture was never shown";
  frame();
  EXPECT_EQ(g_ram[0x14], 1);  // one GSU IRQ, taken through the frame driver
  EXPECT_FALSE(superfx_irq_line(fx));
  SuperFxJobRecord job{};
  ASSERT_EQ(superfx_job_log(&job, 1), 1);
  // The model: every pixel plotted with colour value (x XOR y) >> 3.
  nlohmann::json c;
  c["scmr"] = 0x19;
  c["por"] = 0;
  c["scbr"] = 0;
  c["fill"] = "zero";
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 256; x++) c["plots"].push_back({x, y, (x ^ y) >> 3});
  const auto probes = probe_points();
  c["probes"] = probes;
  nlohmann::json job_in;
  job_in["ram_size"] = 65536;
  job_in["cases"].push_back(c);
  const nlohmann::json want = coproc_test::run_python_model("gsu_plot_model.py", job_in);
  ASSERT_TRUE(want.is_array());
  // The game RAM as the model has it.
  for (auto& [at, v] : want[0]["changes"].items())
    ASSERT_EQ(machine->cart->sram[std::stoul(at)], v.get<int>()) << "game RAM $" << at;

  static const uint16_t kPalette[16] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x03FF, 0x7FE0, 0x7C1F, 0x7FFF,
                                        0x0010, 0x0200, 0x4000, 0x0210, 0x4200, 0x4010, 0x4210, 0x2108};
  for (size_t i = 0; i < probes.size(); i++) {
    const int colour = want[0]["probes"][i].get<int>();
    EXPECT_EQ(pixel(probes[i][0], probes[i][1]), rgb_of(kPalette[colour]))
        << "pixel " << probes[i][0] << "," << probes[i][1] << " colour " << colour;
  }
  EXPECT_EQ(pixel(10, 200), rgb_of(kPalette[0]));  // below the GSU's 128 lines

  std::vector<uint8_t> rgb(kWidth * kHeight * 3);
  for (int i = 0; i < kWidth * kHeight; i++) {
    rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  EXPECT_NE(stbi_write_png("superfx_e2e_frame.png", kWidth, kHeight, 3, rgb.data(), kWidth * 3), 0);
}

TEST_F(coproc_machine, superfx_machine_save_mid_run_loads_and_continues_unchanged) {
  boot("coproc_gsu_e2e");
  frame();  // the GSU is plotting now
  ASSERT_TRUE(superfx_is_running(machine->cart->superfx));
  for (int f = 0; f < 6; f++) frame();
  const std::vector<uint8_t> straight = save();
  const std::vector<uint32_t> straight_picture = pixels;
  TearDown();
  boot("coproc_gsu_e2e");
  frame();
  const std::vector<uint8_t> mid = save();
  // The cartridge's part: game RAM, then the 696-byte block, only for
  // format versions above 8.
  SaveLoadHandler v10 = state_stream_measure();
  cart_saveload(machine->cart, &v10);
  EXPECT_EQ(v10.position, 65536u + kSuperFxStateSize);
  snes_saveload_set_version(8);
  SaveLoadHandler v8 = state_stream_measure();
  cart_saveload(machine->cart, &v8);
  snes_saveload_set_version(10);
  EXPECT_EQ(v8.position, 65536u);
  swap_in_loaded(mid);
  EXPECT_TRUE(save() == mid);
  for (int f = 0; f < 6; f++) frame();
  EXPECT_EQ(g_ram[0x11], 1);
  EXPECT_TRUE(save() == straight);
  EXPECT_TRUE(pixels == straight_picture);
}

// A word of the GSU's game RAM read as a pair (the bridge's word read) gives
// what two byte reads in a row give: the bytes, the bus address left behind,
// and the GSU brought up to the instruction's clock, stopped or running, with
// the RAM the GSU's or the CPU's. With a bound on the GSU's STOP known (as a
// stretch's interrupt watch leaves one), a read of RAM the running GSU holds
// before that bound leaves the GSU where it is; every other read still brings
// it up.
TEST_F(coproc_machine, superfx_word_reads_give_what_two_byte_reads_give) {
  boot("coproc_gsu_e2e");
  struct Case {
    bool running;
    bool ran;  // SCMR's RAN: the running GSU holds the RAM
    uint8_t bank;
    uint16_t offset;
  };
  const Case cases[] = {
      {false, false, 0x70, 0x0000}, {false, false, 0x70, 0x0241}, {false, false, 0x71, 0xFFFE},
      {true, true, 0x70, 0x0242},   {true, true, 0x71, 0x8001},   {true, false, 0x70, 0x1235},
      {true, false, 0x71, 0xFFFE},
  };
  bool skipped = false;  // a bounded read left the GSU behind
  for (const Case& c : cases) {
    for (const bool bounded : {false, true}) {
      const uint32_t at = uint32_t(c.bank) << 16 | c.offset;
      SCOPED_TRACE(testing::Message() << "running " << c.running << " RAN " << c.ran << " bounded " << bounded
                                      << " at $" << std::hex << at);
      if (c.running && !superfx_is_running(machine->cart->superfx)) frame();
      ASSERT_EQ(superfx_is_running(machine->cart->superfx), c.running);
      for (uint32_t i = 0; i < machine->cart->sram_size; i++)
        machine->cart->sram[i] = static_cast<uint8_t>(i * 37 + (i >> 8) * 11 + 1);
      const uint8_t scmr = machine->cart->superfx->s.scmr;
      cart_write(machine->cart, 0x00, 0x303A, static_cast<uint8_t>(c.ran ? scmr | 0x08 : scmr & ~0x08));
      // The instruction's clock, with time for the GSU to catch up on.
      uint64_t clock = machine->cart->superfx->s.master_time + 500;
      cart_set_master_clock_source(machine->cart, &clock);
      if (bounded) superfx_note_stop_bound(machine->cart->superfx);
      const uint64_t bound = machine->cart->superfx->stop_free_until;
      const uint64_t gsu_before = machine->cart->superfx->s.master_time;
      const std::vector<uint8_t> before = save();
      const uint16_t pair = cart_superfx_read_pair(machine->cart, c.bank, c.offset);
      const uint32_t pair_bus = machine->cart->last_bus;
      const std::vector<uint8_t> after_pair = save();
      const uint64_t pair_gsu_time = machine->cart->superfx->s.master_time;

      swap_in_loaded(before);
      Cart* cart = machine->cart;
      cart_set_master_clock_source(cart, &clock);
      if (bounded) superfx_note_stop_bound(cart->superfx);
      cart->last_bus = at;
      const uint8_t lo = cart_read(cart, c.bank, c.offset);
      cart->last_bus = at + 1;
      const uint8_t hi = cart_read(cart, c.bank, static_cast<uint16_t>(c.offset + 1));
      EXPECT_EQ(pair, uint16_t(hi << 8 | lo));
      EXPECT_EQ(pair_bus, cart->last_bus);
      EXPECT_EQ(pair_gsu_time, cart->superfx->s.master_time);
      const bool may_skip = bounded && c.running && c.ran && clock < bound;
      EXPECT_EQ(pair_gsu_time, may_skip ? gsu_before : clock);
      skipped |= may_skip;
      EXPECT_TRUE(save() == after_pair);
      if (!(c.running && c.ran)) {
        EXPECT_NE(lo, hi);  // the bytes themselves, told apart
      }
      cart_set_master_clock_source(cart, &g_cpu.insn_master_cycles);
    }
  }
  EXPECT_TRUE(skipped);  // the GSU's code gave a bound past the reads
}

// A read of the GSU's register window at the CPU's clock `time`, in an
// instruction started at `start`: the GSU brought up to the clock, then to
// the instruction's start where that is later, then the register, as those
// three steps one by one leave it. A clock behind the GSU sets it back.
TEST_F(coproc_machine, superfx_register_reads_bring_the_gsu_up_as_their_steps_do) {
  boot("coproc_gsu_e2e");
  struct Case {
    int64_t time, start;  // from the GSU's clock before the read
    uint16_t offset;
  };
  const Case cases[] = {
      {500, 200, 0x3030}, {200, 500, 0x3030}, {300, 300, 0x3031}, {-40, 250, 0x3030},
      {-40, -80, 0x3000}, {0, 0, 0x3001},     {150, 700, 0x3100}, {700, 0, 0x303B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time " << c.time << " start " << c.start << " $" << std::hex << c.offset);
    if (!superfx_is_running(machine->cart->superfx)) frame();
    ASSERT_TRUE(superfx_is_running(machine->cart->superfx));
    const uint64_t gsu_before = machine->cart->superfx->s.master_time;
    const uint64_t time = gsu_before + c.time;
    uint64_t start = gsu_before + c.start;
    cart_set_master_clock_source(machine->cart, &start);
    const std::vector<uint8_t> before = save();
    const uint8_t v = cart_superfx_io_read(machine->cart, c.offset, time);
    const uint64_t gsu_after = machine->cart->superfx->s.master_time;
    const std::vector<uint8_t> after = save();

    swap_in_loaded(before);
    SuperFx* fx = machine->cart->superfx;
    superfx_sync(fx, time);
    superfx_sync_if_behind(fx, start);
    EXPECT_EQ(v, superfx_cpu_read_io(fx, c.offset));
    EXPECT_EQ(gsu_after, fx->s.master_time);
    EXPECT_EQ(gsu_after, c.time < 0 && c.start <= c.time ? time : std::max(time, start));
    EXPECT_TRUE(save() == after);
    cart_set_master_clock_source(machine->cart, &g_cpu.insn_master_cycles);
  }
}

// The interpreter bridge's reads of the Super FX board outside the reference
// path (a word of game RAM, a register of the window) against the same reads
// on the reference path, which takes every byte through the general decode:
// the same value, bus time, read epochs, changing-source cache, open bus, bus
// address and machine.
TEST_F(coproc_machine, superfx_bridge_reads_match_the_reference_path) {
  boot("coproc_gsu_e2e");
  struct Case {
    uint32_t addr;
    bool word;
    bool ran;  // SCMR's RAN: the running GSU holds the RAM
  };
  const Case cases[] = {
      {0x700242, true, true},  {0x700242, true, false}, {0x71FFFD, true, false},
      {0x003030, false, true}, {0x803031, false, true}, {0x003000, false, false}, {0xBF3101, false, false},
  };
  auto effects = [&](const Case& c, bool reference, std::vector<uint8_t>* out) {
    g_interp_bridge_reference_path = reference;
    uint16_t v = 0;
    if (!c.word || !bridge_bus_read_word(&g_cpu, c.addr, c.addr + 1, &v)) {
      EXPECT_TRUE(!c.word || reference) << "the word was left to the byte reads";
      v = bridge_bus_read(&g_cpu, c.addr);
      if (c.word) v = uint16_t(v | bridge_bus_read(&g_cpu, c.addr + 1) << 8);
    }
    g_interp_bridge_reference_path = false;
    InterpBridgeRbState block;
    std::memset(&block, 0, sizeof block);
    interp_bridge_rb_state_save(&block);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&block);
    out->assign(raw, raw + sizeof block);
    const uint64_t words[] = {v, s_interp_volatile_read_epoch, g_cpu.open_bus, machine->cart->last_bus,
                              machine->cart->superfx->s.master_time};
    const uint8_t* w = reinterpret_cast<const uint8_t*>(words);
    out->insert(out->end(), w, w + sizeof words);
    const std::vector<uint8_t> state = save();
    out->insert(out->end(), state.begin(), state.end());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << c.addr << (c.word ? " word" : " byte") << " RAN " << c.ran);
    if (!superfx_is_running(machine->cart->superfx)) frame();
    ASSERT_TRUE(superfx_is_running(machine->cart->superfx));
    for (uint32_t i = 0; i < machine->cart->sram_size; i++)
      machine->cart->sram[i] = static_cast<uint8_t>(i * 37 + (i >> 8) * 11 + 1);
    const uint8_t scmr = machine->cart->superfx->s.scmr;
    cart_write(machine->cart, 0x00, 0x303A, static_cast<uint8_t>(c.ran ? scmr | 0x08 : scmr & ~0x08));
    // The CPU's clock ahead of the GSU, the instruction started a little
    // before it; bus time counted.
    g_cpu.master_cycles = machine->cart->superfx->s.master_time + 600;
    g_cpu.insn_master_cycles = g_cpu.master_cycles - 14;
    InterpBridgeRbState block;
    std::memset(&block, 0, sizeof block);
    interp_bridge_rb_state_save(&block);
    block.bus_timing_active = 1;
    interp_bridge_rb_state_load(&block);
    const uint64_t volatile_epoch = s_interp_volatile_read_epoch;
    const uint8_t open_bus = g_cpu.open_bus;
    const uint32_t last_bus = machine->cart->last_bus;
    const std::vector<uint8_t> before = save();

    std::vector<uint8_t> fast, ref;
    effects(c, false, &fast);
    swap_in_loaded(before);
    interp_bridge_rb_state_load(&block);
    s_interp_volatile_read_epoch = volatile_epoch;
    g_cpu.open_bus = open_bus;
    machine->cart->last_bus = last_bus;
    effects(c, true, &ref);
    EXPECT_TRUE(fast == ref);
    if (fast != ref) {
      for (size_t i = 0; i < std::min(fast.size(), ref.size()); i++)
        if (fast[i] != ref[i]) {
          ADD_FAILURE() << "first difference at byte " << i << " of the record";
          break;
        }
    }
    block.bus_timing_active = 0;
    interp_bridge_rb_state_load(&block);
  }
}

// ------------------------------------------------------------ Super FX plotting cartridges

std::vector<std::string> gsu_plot_cases() {
  std::vector<std::string> names;
  std::string list = TESSERA_GSU_PLOT_CASES;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = list.find(',', at);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// The colour the cartridge loads for index i.
uint32_t gsu_plot_rgb(int i) { return rgb_of(static_cast<uint16_t>((i * 129) & 0x7FFF)); }

class superfx_plot_cart : public coproc_machine, public ::testing::WithParamInterface<std::string> {};

// The GSU fills LINES lines with COLOR (x + 2y) while the S-CPU waits in WRAM
// with NMI on; the game RAM must hold the screen byte for byte as the layout
// has it, and the S-CPU's copy of it must show at the pixels.
TEST_P(superfx_plot_cart, fills_game_ram_in_the_screen_layout_and_shows_it) {
  boot("coproc_gsu_plot_" + GetParam());
  ASSERT_EQ(machine->cart->type, kCartSuperFx);
  ASSERT_GE(rom.size(), 20u);
  ASSERT_EQ(std::string(rom.begin(), rom.begin() + 4), "GSUP");
  const int depth = rom[4], height = rom[5], por = rom[6], colr0 = rom[7];
  const int lines = rom[8] | rom[9] << 8;
  const int scbr = rom[10], x0 = rom[12], y0 = rom[13];
  const int width = rom[14] | rom[15] << 8, rect_lines = rom[16] | rom[17] << 8;
  const int bands = rom[19];
  // Bands: the NMI handler starts each run of the GSU and the S-CPU polls.
  const bool polls = (rom[18] & 2) || bands;
  const int scmr = depth | (height & 1) << 2 | (height & 2) << 4 | 0x18;

  int frames = 0;
  for (; frames < 60 && g_ram[0x11] == 0; frames++) frame();
  ASSERT_EQ(g_ram[0x11], 1) << "the picture was never shown";
  // At the slow clock the largest screen (192 lines of 8 bitplanes) takes
  // the GSU under two frames; the copy and the tilemap one or two more.
  // Bands start a frame apart at the most.
  EXPECT_LE(frames, 8 + bands) << "frames until the picture was shown";
  frame();
  EXPECT_EQ(g_ram[0x14], polls ? 0 : 1) << "GSU IRQs taken";
  EXPECT_EQ(g_ram[0x15], 0) << "IRQs taken while the GSU held the ROM";
  if (bands) {
    EXPECT_EQ(g_ram[0x22], bands) << "bands started";
  } else {
    EXPECT_GE(g_ram[0x20], 1) << "no NMI reached the S-CPU through $0108 while the GSU held the ROM";
    EXPECT_EQ(g_ram[0x12], 0) << "game RAM read while the GSU held it";
  }
  EXPECT_EQ(g_ram[0x13], 0x5A) << "game RAM read after the GSU stopped";
  EXPECT_FALSE(superfx_irq_line(machine->cart->superfx));

  nlohmann::json c;
  c["scmr"] = scmr;
  c["por"] = por;
  c["scbr"] = scbr;
  c["colr"] = colr0;
  c["fill"] = "zero";
  for (int y = y0; y < y0 + rect_lines; y++)
    for (int x = x0; x < x0 + width; x++) c["plots"].push_back({x, y, (x + 2 * y) & 0xFF});
  std::vector<std::array<int, 2>> probes;
  const int shown = lines < kHeight ? lines : kHeight;
  for (int y : {0, 1, 7, 8, 63, 64, 100, 127, 128, 135, 159, 160, 191, 200, 223})
    if (y < shown)
      for (int x : {0, 1, 7, 8, 15, 37, 64, 100, 127, 128, 129, 200, 254, 255}) probes.push_back({x, y});
  c["probes"] = probes;
  nlohmann::json job;
  job["ram_size"] = 65536;
  job["cases"].push_back(c);
  const nlohmann::json want = coproc_test::run_python_model("gsu_plot_model.py", job);
  ASSERT_TRUE(want.is_array());

  std::vector<uint8_t> expected(65536, 0);
  for (auto& [at, v] : want[0]["changes"].items()) expected[std::stoul(at)] = static_cast<uint8_t>(v.get<int>());
  expected[0xFFF0] = 0x5A;
  ASSERT_EQ(machine->cart->sram_size, 65536u);
  int wrong = 0;
  for (uint32_t i = 0; i < 65536; i++) {
    if (machine->cart->sram[i] != expected[i] && wrong++ < 8)
      ADD_FAILURE() << "game RAM $" << std::hex << i << ": " << int(machine->cart->sram[i]) << ", want "
                    << int(expected[i]);
  }
  EXPECT_EQ(wrong, 0) << "game RAM bytes that differ";

  for (size_t i = 0; i < probes.size(); i++) {
    const int colour = want[0]["probes"][i].get<int>();
    EXPECT_EQ(pixel(probes[i][0], probes[i][1]), gsu_plot_rgb(colour))
        << "pixel " << probes[i][0] << "," << probes[i][1] << " colour " << colour;
  }
  // Below the GSU's lines the screen shows an empty tile.
  for (int y = lines; y < kHeight; y += 13)
    for (int x : {0, 100, 255}) EXPECT_EQ(pixel(x, y), 0u) << "pixel " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(cases, superfx_plot_cart, ::testing::ValuesIn(gsu_plot_cases()),
                         [](const auto& info) { return info.param; });

}  // namespace
