/*
 * Checks how a game's descriptor becomes host globals and accessor results: what a nearly empty
 * one falls back to, which field values count as usable, and which missing fields make
 * host_descriptor_apply fail. The tests build a DesktopGameHost on the stack, then either apply it
 * and read globals such as g_game and g_snes_width, or hand it straight to an accessor. Applying
 * stores the descriptor's address in g_game, so a test that applies one ends by clearing that
 * pointer.
 */
#include "host/game_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/config.h"
#include "runtime/rtl.h"

namespace {

const RtlGameInfo kInfo = {};

}  // namespace

TEST(game_host, minimal_descriptor_defaults) {
  DesktopGameHost game = {};
  game.display_name = "Kestrelix";
  game.game_info = &kInfo;
  ASSERT_TRUE(host_descriptor_apply(&game));
  EXPECT_EQ(g_game, &game);
  EXPECT_EQ(g_snes_width, 256);
  EXPECT_EQ(g_snes_height, 224);
  EXPECT_EQ(g_simulation_hz, 60.098811862);
  EXPECT_EQ(host_window_unit_width(&game, g_snes_width), 320);
  EXPECT_EQ(host_window_unit_height(&game), 240);
  EXPECT_STREQ(host_version(&game), "dev");
  EXPECT_STREQ(g_window_title, "Kestrelix (Recompiled)");
  EXPECT_STREQ(g_launcher_title, "Kestrelix \xE2\x80\x94 Launcher");
  char buf[2112];
  EXPECT_EQ(host_default_config_text(&game, buf, sizeof(buf)), kDefaultConfigIniContent);
  EXPECT_EQ(host_rom_sha256(&game), nullptr);
  EXPECT_EQ(host_pad_seats(&game), 2);
  EXPECT_STREQ(host_aspect_title(&game), "Aspect ratio");
  // rfind with position 0 matches only at the start, so this is a prefix check and the rest of the
  // hint may change freely.
  EXPECT_EQ(std::string(host_rom_hint(&game)).rfind("Headered (.smc) and headerless (.sfc) copies", 0), 0u);
  g_game = nullptr;
}

// The game's ROM hint names the digests the build has and no empty one.
TEST(game_host, rom_hint_names_only_the_digests_the_build_has) {
  const std::string sha(64, 'c');
  const std::string tail = "; headered (.smc) and headerless (.sfc) copies of the right dump both work.";
  struct Case {
    const char* crc32;
    const char* sha256;
    std::string want;  // empty: no hint (the default one is shown)
  } cases[] = {
      {"1a2b3c4d", sha.c_str(), "The supported dump has the CRC-32 1a2b3c4d" + tail},
      {"1a2b3c4d", "", "The supported dump has the CRC-32 1a2b3c4d" + tail},
      {"", sha.c_str(), "The supported dump has the SHA-256 " + sha + tail},
      {"", "", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // The longest hint is the SHA-256 one: 35 characters of lead-in, 64 digits and a 75-character
    // tail, 174 in all, so it fits uncut.
    char buf[192];
    const char* hint = host_rom_digest_hint(c.crc32, c.sha256, buf, sizeof buf);
    // A null hint is folded into the empty string, which is how the table writes "no hint".
    EXPECT_EQ(hint ? std::string(hint) : std::string(), c.want) << (c.crc32 ? c.crc32 : "null");
    DesktopGameHost game = {};
    game.rom_hint = hint;
    if (c.want.empty()) {
      EXPECT_EQ(std::string(host_rom_hint(&game)).rfind("Headered (.smc) and headerless (.sfc) copies", 0), 0u);
    }
  }
}

TEST(game_host, field_rules) {
  DesktopGameHost game = {};
  game.display_name = "Kestrelix";
  game.game_info = &kInfo;
  // NaN fails every ordered comparison, so a plain "hz <= 0" test would let it through.
  for (double hz : {0.0, -1.0, double(NAN), -double(INFINITY)}) {
    game.simulation_hz = hz;
    EXPECT_EQ(host_simulation_hz(&game), 60.098811862) << hz;
  }
  game.simulation_hz = 50.0;
  EXPECT_EQ(host_simulation_hz(&game), 50.0);

  const std::string sha64(64, 'a');
  // One digit short, one too many and none at all: only exactly 64 characters count as a digest.
  for (size_t len : {63u, 65u, 0u}) {
    std::string sha(len, 'a');
    game.rom_sha256 = sha.c_str();
    EXPECT_EQ(host_rom_sha256(&game), nullptr) << len;
  }
  game.rom_sha256 = sha64.c_str();
  EXPECT_STREQ(host_rom_sha256(&game), sha64.c_str());

  // Zero and negative counts give the default of 2, and 9 is capped at 8.
  struct { int32_t in, seats; } seat_rows[] = {{-1, 2}, {0, 2}, {2, 2}, {3, 3}, {8, 8}, {9, 8}};
  for (auto r : seat_rows) {
    game.pad_seats = r.in;
    EXPECT_EQ(host_pad_seats(&game), r.seats) << r.in;
  }

  // Each dimension is judged by itself: the width of 400 is kept while the negative height falls
  // back to 224.
  game.frame_width = 400;
  game.frame_height = -5;
  game.window_title = "";  // empty counts as absent
  game.launcher_title = "Own launcher";
  game.version = "";       // only null counts as absent here
  game.aspect_title = "";
  game.window_unit_width = [](int w) { return w * 2; };
  game.window_unit_height = [] { return 300; };
  ASSERT_TRUE(host_descriptor_apply(&game));
  EXPECT_EQ(g_snes_width, 400);
  EXPECT_EQ(g_snes_height, 224);
  EXPECT_STREQ(g_window_title, "Kestrelix (Recompiled)");
  EXPECT_STREQ(g_launcher_title, "Own launcher");
  EXPECT_STREQ(host_version(&game), "");
  EXPECT_STREQ(host_aspect_title(&game), "");
  EXPECT_EQ(host_window_unit_width(&game, 400), 800);
  EXPECT_EQ(host_window_unit_height(&game), 300);

  // A long window title is cut to its 128-byte buffer.
  std::string long_title(300, 't');
  game.window_title = long_title.c_str();
  ASSERT_TRUE(host_descriptor_apply(&game));
  EXPECT_EQ(std::string(g_window_title), std::string(127, 't'));

  // The required fields.
  EXPECT_FALSE(host_descriptor_apply(nullptr));
  game.game_info = nullptr;
  EXPECT_FALSE(host_descriptor_apply(&game));
  // Restored first, so that the next failure can only come from the missing name.
  game.game_info = &kInfo;
  game.display_name = nullptr;
  EXPECT_FALSE(host_descriptor_apply(&game));
  g_game = nullptr;
}
