// End to end on the real machine: a trusted plugin registered here, claimed
// by an installed package, committed and activated, counts frame ticks and
// swallows the writes to APU port 2 while the test cartridge runs 60 frames.
#include "hw/cart.h"
#include "hw/snes.h"
#include "mods/mod_test_util.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"

using namespace Tessera;
using namespace mods_test;

namespace {

int s_ticks = 0;
int s_swallowed = 0;
int s_reached[4] = {};

void count_tick() { s_ticks++; }
int swallow_port2(uint16_t addr, uint8_t) {
  if ((addr & 3) != 2) return 0;
  s_swallowed++;
  return 1;
}
void activate() {
  snes_mod_register_frame_callback(count_tick);
  snes_mod_register_apu_write_callback(swallow_port2);
}
// Sees every write that reaches the APU port queue; lets it through.
bool observe(uint16_t addr, uint8_t) {
  s_reached[addr & 3]++;
  return false;
}

class mod_e2e : public ModTest {
 protected:
  void TearDown() override {
    RtlRemoveApuPortObserver(observe);
    g_rtl_game_info = nullptr;
    if (machine) snes_free(machine);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    snes_frame_counter = 0;
    rtl_reset_for_tests();
    ModTest::TearDown();
  }
  Snes* machine = nullptr;
};

}  // namespace

TEST_F(mod_e2e, a_committed_plugin_ticks_and_filters_on_the_running_machine) {
  const std::string rom_path = tessera_test::fixture_dir() + "/e2e_cart.bin";
  bool ok = false;
  std::vector<uint8_t> rom = tessera_test::read_file(rom_path, &ok);
  ASSERT_TRUE(ok);
  const std::string rom_sha = sha_hex(std::string(rom.begin(), rom.end()));

  ASSERT_EQ(snes_mod_register_activation_plugin("test.apu-mute", activate), 1);
  std::string text = manifest("mute.pkg", "1.0.0",
                              "[[feature]]\nid = \"mute\"\nname = \"Mute\"\ndefault_enabled = true\n"
                              "[[plugin]]\nfeature = \"mute\"\nid = \"test.apu-mute\"\n");
  text.replace(text.find(stock_sha()), 64, rom_sha);
  install(dir.path, "mute.pkg", "1.0.0", text);
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path.c_str(), kGame.c_str(), rom_sha.c_str()), 1) << last_error();
  ASSERT_EQ(snes_mod_runtime_commit_c(rom_path.c_str()), 1) << last_error();

  // The host's order: commit, build the machine, activate.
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
  machine = SnesInit(rom.data(), int(rom.size()));
  ASSERT_NE(machine, nullptr);
  RtlEnableExtendedFrameTiming();
  snes_mod_runtime_activate_plugins_c();
  ASSERT_EQ(RtlAddApuPortObserver(observe), 1);

  for (int frame = 0; frame < 60; frame++) RtlRunFrame(0);
  EXPECT_EQ(s_ticks, 60);
  EXPECT_GT(s_swallowed, 0);      // the cartridge wrote port 2 ...
  EXPECT_EQ(s_reached[2], 0);     // ... and none of it reached the APU
  EXPECT_GT(s_reached[0], 0);
  EXPECT_GT(s_reached[1], 0);
  EXPECT_GT(s_reached[3], 0);
  EXPECT_EQ(g_ram[0x14], 1);      // the sound upload still finished (port 2 stays 0 anyway)
}

// A plugin's cartridge-RAM request reaches the cartridge loader below the mod
// runtime: the ROM-only test cartridge gets battery RAM only when asked.
TEST_F(mod_e2e, a_plugin_s_cartridge_ram_request_gives_the_cartridge_battery_ram) {
  bool ok = false;
  std::vector<uint8_t> rom = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin", &ok);
  ASSERT_TRUE(ok);
  for (uint32_t request : {0u, 8192u}) {
    SCOPED_TRACE(request);
    if (request) {
      ASSERT_EQ(snes_mod_request_synthetic_sram_c(request), 1);
    }
    if (machine) snes_free(machine);
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->cart->sram_size, request);
  }
}
