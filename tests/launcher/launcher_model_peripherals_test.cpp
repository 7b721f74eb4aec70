// Peripheral options: memory cards, multitap, stylus, Transfer Pak, solar.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::write_text;

// Builds a model through the real init with a zeroed game description that carries only the system
// name. The player count is written after init, so each test's number stands whatever init chose.
std::unique_ptr<LauncherModel> model(const char* system, int players) {
  auto m = std::make_unique<LauncherModel>();
  RecompLauncherCGame g{};
  g.system_name = system;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  m->player_count = players;
  return m;
}

TEST(launcher_model_peripherals, multitap_and_visible_players) {
  // Player indexes count from zero. In the first row, switching the multitap off drops the visible
  // players from 4 to 2, so index 3 no longer exists and is pulled back to 1, the last visible
  // one. The 12-player row shows the upper limit: with the multitap on, 8 are visible.
  struct Case {
    const char* system;
    int players, multitap, config_player;
    int visible_after, config_after, multitap_after;
  } cases[] = {
      // Switching the multitap off with player 4 shown moves to player 2.
      {"PLAYSTATION", 4, 1, 3, 2, 1, 0},
      {"PLAYSTATION", 4, 0, 1, 4, 1, 1},
      {"PLAYSTATION", 12, 0, 0, 8, 0, 1},
      {"PLAYSTATION", 2, 0, 1, 2, 1, 0},      // two players: no multitap
      {"SUPER NINTENDO", 4, 0, 3, 4, 3, 0},  // not the console with one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.system) + " " + std::to_string(c.players));
    auto m = model(c.system, c.players);
    m->settings.multitap = c.multitap;
    m->config_player = c.config_player;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->settings.multitap, c.multitap_after);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), c.visible_after);
    EXPECT_EQ(m->config_player, c.config_after);
  }
  // Without a model the count is still 1, not 0.
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  auto m = model("PLAYSTATION", 4);
  m->settings.multitap = 1;
  EXPECT_TRUE(launcher_model_multitap_available(m.get()));
  EXPECT_TRUE(launcher_model_multitap_enabled(m.get()));
  // Analog pads on the multitap: not when the pads are fixed to mode 2.
  m->pad_mode_choosable = 0;
  // The refusal needs both values: mode 2 as the default and no choice of mode. Changing just the
  // default to 1 below lets the same toggle through.
  m->default_pad_mode = 2;
  EXPECT_FALSE(launcher_model_multitap_analog_available(m.get()));
  launcher_model_toggle_multitap_analog(m.get());
  EXPECT_EQ(m->settings.multitap_analog, 0);
  m->default_pad_mode = 1;
  launcher_model_toggle_multitap_analog(m.get());
  EXPECT_TRUE(launcher_model_multitap_analog_enabled(m.get()));
}

// The stylus setting has three states. Once the stylus is offered, 0 counts as on, so the first
// toggle writes -1 (off) and the second writes 1 (on) instead of going back to 0.
TEST(launcher_model_peripherals, stylus_and_solar) {
  auto m = model("NINTENDO DS", 1);
  m->settings.virtual_stylus = 0;
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.virtual_stylus, 0);  // not offered
  m->virtual_stylus_offered = 1;
  EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.virtual_stylus, -1);
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.virtual_stylus, 1);

  launcher_model_set_solar_zip(m.get(), "12345");
  EXPECT_STREQ(m->settings.solar_zip, "");  // not offered
  m->solar_offered = 1;
  // Each text goes to both setters, which trim blanks at the ends, keep inner ones, and then cut
  // to the field: 15 characters for the zip, 7 for the country. The rows share one model, so the
  // null row also proves that earlier text is erased.
  struct Case {
    const char* text;
    const char* zip;
    const char* country;
  } cases[] = {
      {" \t 12345 \t", "12345", "12345"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", "ABCDEFG"},
      {nullptr, "", ""},
      {"  a b  ", "a b", "a b"},
  };
  for (const Case& c : cases) {
    launcher_model_set_solar_zip(m.get(), c.text);
    launcher_model_set_solar_country(m.get(), c.text);
    EXPECT_STREQ(m->settings.solar_zip, c.zip);
    EXPECT_STREQ(m->settings.solar_country, c.country);
  }
  // Out-of-range numbers are clamped to the nearest limit, not rejected: 7 becomes source 1, steps
  // stay within 0 to 8, and full sun within 300 to 1200.
  launcher_model_set_solar_source(m.get(), 7);
  EXPECT_EQ(m->settings.solar_source, 1);
  launcher_model_set_solar_manual_step(m.get(), 9);
  EXPECT_EQ(m->settings.solar_manual_step, 8);
  launcher_model_set_solar_manual_step(m.get(), -1);
  EXPECT_EQ(m->settings.solar_manual_step, 0);
  launcher_model_set_solar_full_sun(m.get(), 100);
  EXPECT_EQ(m->settings.solar_full_sun, 300);
  launcher_model_set_solar_full_sun(m.get(), 5000);
  EXPECT_EQ(m->settings.solar_full_sun, 1200);
}

int g_tpak_calls;
// Marks the first and last byte of the record, so a test can tell which cartridge name arrived and
// whether a save came with it. The record is filled even when the result is failure.
int fake_tpak(const char* cart, const char* save, uint8_t record[152]) {
  ++g_tpak_calls;
  record[0] = static_cast<uint8_t>(std::strlen(cart));
  record[151] = save ? 1 : 2;
  return std::strcmp(cart, "bad.gb") != 0;
}

TEST(launcher_model_peripherals, transfer_pak) {
  auto m = model("NINTENDO 64", 4);
  m->pak_port_count = 2;
  m->inspect_tpak = fake_tpak;
  // Tri-state: 0 counts as on only with a cartridge.
  EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 0));
  m->settings.tpak_enabled[0] = 0;
  // Writing the path directly bypasses the setter, which would switch the port to 1. The state
  // stays 0, and the cartridge alone makes it count as on.
  std::strcpy(m->settings.tpak_rom_path[0], "x.gb");
  EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 0));
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], -1);
  EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 0));
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], 1);

  g_tpak_calls = 0;
  launcher_model_set_tpak_rom(m.get(), 1, "game.gb");
  EXPECT_EQ(m->settings.tpak_enabled[1], 1);
  EXPECT_TRUE(m->tpak_record_valid[1]);
  // The length of "game.gb" is 7.
  EXPECT_EQ(m->tpak_records[1][0], 7);
  EXPECT_EQ(m->tpak_records[1][151], 2);  // no save: null
  launcher_model_set_tpak_save(m.get(), 1, "game.sav");
  EXPECT_EQ(m->tpak_records[1][151], 1);
  launcher_model_set_tpak_rom(m.get(), 1, "bad.gb");
  EXPECT_FALSE(m->tpak_record_valid[1]);
  // The fake wrote 6, the length of "bad.gb", before failing, so a 0 here means the model wiped
  // the record itself.
  EXPECT_EQ(m->tpak_records[1][0], 0);
  // One inspection for each change: the first cartridge, the save, and the bad cartridge.
  EXPECT_EQ(g_tpak_calls, 3);
  launcher_model_set_tpak_rom(m.get(), 1, "game.gb");
  launcher_model_clear_tpak(m.get(), 1);
  EXPECT_STREQ(m->settings.tpak_rom_path[1], "");
  EXPECT_STREQ(m->settings.tpak_save_path[1], "");
  // Clearing returns the port to the undecided 0, not to -1, so a cartridge set later is not held
  // off by an old choice.
  EXPECT_EQ(m->settings.tpak_enabled[1], 0);
  EXPECT_FALSE(m->tpak_record_valid[1]);
  // Ports past the count and negative ports do nothing.
  launcher_model_set_tpak_rom(m.get(), 2, "game.gb");
  launcher_model_set_tpak_rom(m.get(), -1, "game.gb");
  EXPECT_STREQ(m->settings.tpak_rom_path[2], "");
  EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), -1));
}

int g_inspect_calls;
// Marks block 1 as used when the path contains "used", and accepts every card.
int fake_inspect(const char* path, LauncherMemcardReport* report) {
  ++g_inspect_calls;
  report->formatted = 1;
  report->block_used[1] = std::strstr(path, "used") != nullptr;
  return 1;
}

TEST(launcher_model_peripherals, memory_cards) {
  auto m = model("PLAYSTATION", 2);
  // No inspector anywhere: the fixed masks.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);
  // The result is a bit mask with one bit per block: 9 is blocks 0 and 3, and the 37 above is
  // blocks 0, 2 and 5.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 9);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 2), 0);
  EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);

  TempDir dir;
  std::string card = dir.file("new.mcd");
  launcher_model_new_memcard(m.get(), 0, card.c_str());
  EXPECT_EQ(read_text(card).size(), 131072u);
  EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
  EXPECT_TRUE(m->memcard_fresh[0]);
  // A fresh card reports no used blocks, although the same slot gave 37 before.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  // A card that cannot be written changes nothing.
  launcher_model_new_memcard(m.get(), 1, dir.file("missing/x.mcd").c_str());
  EXPECT_STREQ(m->settings.memcard_path[1], "");
  EXPECT_FALSE(m->memcard_fresh[1]);
  launcher_model_set_memcard_path(m.get(), 0, "other.mcd");
  EXPECT_FALSE(m->memcard_fresh[0]);

  m->inspect_memcard = fake_inspect;
  g_inspect_calls = 0;
  launcher_model_set_memcard_path(m.get(), 1, "used.mcd");
  // Checked before the mask is read, so the single call belongs to setting the path.
  EXPECT_EQ(g_inspect_calls, 1);
  // Block 1 alone gives 1 << 1, which is 2.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 2);
  launcher_model_set_memcard_path(m.get(), 1, nullptr);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);  // the host inspects, nothing present

  m->settings.memcard_inserted[0] = 0;
  launcher_model_toggle_memcard(m.get(), 0);
  EXPECT_EQ(m->settings.memcard_inserted[0], 1);
  launcher_model_toggle_memcard(m.get(), 0);
  EXPECT_EQ(m->settings.memcard_inserted[0], 0);
  // Here -1 counts as inserted, so the toggle goes to 0. This differs from the Transfer Pak and
  // stylus settings, where -1 means off.
  m->settings.memcard_inserted[0] = -1;
  launcher_model_toggle_memcard(m.get(), 0);
  EXPECT_EQ(m->settings.memcard_inserted[0], 0);
}

}  // namespace
