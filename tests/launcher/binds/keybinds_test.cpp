#include "launcher/binds/keybinds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/keybinds.h"
#include "support/test_support.h"

namespace {

std::string golden(const char* name) {
  return tessera_test::read_text(std::string(TESSERA_SOURCE_DIR) + "/tests/launcher/binds/golden/" + name);
}

// The store is process-wide: every test starts from the defaults in a fresh
// working folder.
struct keybinds : ::testing::Test {
  tessera_test::TempDir dir;
  std::string old_cwd;
  void SetUp() override {
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    gantry_keybinds_reset_player(1);
    gantry_keybinds_reset_player(2);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_cwd.c_str()), 0); }
};

TEST_F(keybinds, missing_file_is_written_with_the_defaults) {
  gantry_keybinds_init(nullptr);
  EXPECT_STREQ(gantry_keybinds_path(), "keybinds.ini");
  EXPECT_EQ(tessera_test::read_text("keybinds.ini"), golden("keybinds_default.ini"));
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), 27);
  EXPECT_EQ(gantry_keybinds_get_button(2, kGkbSelect), 229);
}

TEST_F(keybinds, file_choice) {
  gantry_keybinds_init("some/where/else.cfg");
  EXPECT_STREQ(gantry_keybinds_path(), "some/where/keybinds.ini");
  gantry_keybinds_init("name-only.cfg");
  EXPECT_STREQ(gantry_keybinds_path(), "keybinds.ini");
  // The separator must sit at offset 497 at most, or the name stands alone.
  std::string deep(498, 'd');
  gantry_keybinds_init((deep + "/k.ini").c_str());
  EXPECT_STREQ(gantry_keybinds_path(), "keybinds.ini");
}

TEST_F(keybinds, reading_rules) {
  // 255 bytes fill the reading buffer: the rest of the line is a line of its own.
  std::string long_line = "# " + std::string(253, 'x') + "start = Tab\n";
  tessera_test::write_text("keybinds.ini",
                           "a = Q\n"  // before any section: ignored
                           "[Player1]\nb = Q\n"  // wrong case: no player
                           "[player1]\n"
                           "START = space\n"
                           "select=Left Shift\n"
                           "x \t=\t esc \n"
                           "y = None\n"
                           "l =\n"
                           "r = NoSuchKey\n"
                           "unknown = Q\n"
                           "up = W\nup = E\n" +
                               long_line + "[player2]\n  ; comment\nl2 = return\n");
  const int32_t default_r = gantry_keybinds_get_button(1, kGkbR);
  ASSERT_NE(default_r, 0);
  gantry_keybinds_init(nullptr);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), 27);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbB), 29);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbStart), 43);  // the tail piece of the long line
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbSelect), 225);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbX), 41);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbY), 0);
  // As the game reads them: an empty value unbinds, an unknown name keeps the key.
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbL), 0);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbR), default_r);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbUp), 8);
  EXPECT_EQ(gantry_keybinds_get_button(2, kGkbL2), 40);
  EXPECT_EQ(gantry_keybinds_get_button(2, kGkbR2), 8);  // not mentioned: keeps its default
}

// The launcher and the game read a value alike: an empty value and "None"
// unbind the button, a name nobody knows keeps its key (the game names that
// line). A save from the launcher then writes what it read, so the game
// finds the button as the user left it.
TEST_F(keybinds, a_value_reads_as_the_game_reads_it_and_survives_a_save) {
  const struct Row {
    const char* value;
    int32_t code;
  } rows[] = {
      {"", 0}, {"None", 0}, {"none", 0}, {"Lefft", 80}, {"Q", 20}, {"esc", 41},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("left = ") + r.value);
    gantry_keybinds_reset_player(1);
    tessera_test::write_text("keybinds.ini", std::string("[player1]\nleft = ") + r.value + "\n");
    gantry_keybinds_init(nullptr);
    EXPECT_EQ(gantry_keybinds_get_button(1, kGkbLeft), r.code);
    testing::internal::CaptureStderr();
    keybinds_init((dir.path + "/tessera").c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(keybinds_get_button(1, kGkbLeft), r.code) << "the game reads it otherwise";
    // A change to another button rewrites the whole file.
    gantry_keybinds_set_button(1, kGkbA, 20);
    gantry_keybinds_save();
    keybinds_init((dir.path + "/tessera").c_str());
    EXPECT_EQ(keybinds_get_button(1, kGkbLeft), r.code) << tessera_test::read_text("keybinds.ini");
    EXPECT_EQ(keybinds_get_button(1, kGkbA), 20);
  }
}

// The lines of the file the store does not take (a key or a button nobody
// knows) are said in the game's own words, numbered as the game numbers them
// (a line longer than the reading buffer is one line); a write keeps those
// lines (it writes only the keys changed here), so the notice stays until a
// change replaces the line.
TEST_F(keybinds, the_lines_it_does_not_take_are_said_as_the_game_says_them) {
  const std::string long_line = "# " + std::string(300, 'x') + "\n";
  tessera_test::write_text("keybinds.ini", "[player1]\nr = NoSuchKey\n" + long_line +
                                               "Unknown = Q\n[player2]\nleft = Lfet\nl2 = return\n");
  gantry_keybinds_init(nullptr);
  const std::string said = gantry_keybinds_notice();
  EXPECT_EQ(said,
            "keybinds.ini:2: r: Unknown key: 'NoSuchKey'\nkeybinds.ini:4: Unknown button: 'Unknown'\n"
            "keybinds.ini:6: left: Unknown key: 'Lfet'");
  // The game's start: the same lines, its file named by its own path.
  testing::internal::CaptureStderr();
  keybinds_init((dir.path + "/tessera").c_str());
  std::string game = testing::internal::GetCapturedStderr();
  for (size_t at; (at = game.find(dir.path + "/")) != std::string::npos;) game.erase(at, dir.path.size() + 1);
  EXPECT_EQ(game, said + "\n");

  gantry_keybinds_save();
  EXPECT_EQ(gantry_keybinds_notice(), said);
  gantry_keybinds_set_button(2, kGkbLeft, 4);  // A
  gantry_keybinds_save();
  EXPECT_STREQ(gantry_keybinds_notice(),
               "keybinds.ini:2: r: Unknown key: 'NoSuchKey'\nkeybinds.ini:4: Unknown button: 'Unknown'");
  gantry_keybinds_init(nullptr);
  EXPECT_STREQ(gantry_keybinds_notice(),
               "keybinds.ini:2: r: Unknown key: 'NoSuchKey'\nkeybinds.ini:4: Unknown button: 'Unknown'")
      << tessera_test::read_text("keybinds.ini");
}

// A byte-order mark before the first section hides nothing, and the file
// written back keeps the bindings it held.
TEST_F(keybinds, a_byte_order_mark_is_read_past) {
  tessera_test::write_text("keybinds.ini", "\xEF\xBB\xBF[player1]\na = Q\n[player2]\nb = E\n");
  gantry_keybinds_init(nullptr);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), 20);
  EXPECT_EQ(gantry_keybinds_get_button(2, kGkbB), 8);
  gantry_keybinds_set_button(1, kGkbX, 4);  // A
  gantry_keybinds_set_button(2, kGkbA, 5);  // B
  gantry_keybinds_save();
  EXPECT_EQ(tessera_test::read_text("keybinds.ini"),
            "\xEF\xBB\xBF[player1]\na = Q\nx       = A\n[player2]\nb = E\na       = B\n");
}

TEST_F(keybinds, start_with_a_space_key) {
  tessera_test::write_text("keybinds.ini", "[player1]\nSTART = space\n");
  gantry_keybinds_init(nullptr);
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbStart), 44);
}

TEST_F(keybinds, addressing_and_unbound_written_as_none) {
  gantry_keybinds_init(nullptr);
  gantry_keybinds_set_button(3, kGkbA, 44);  // any number but 2 is the first player
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), 44);
  gantry_keybinds_set_button(2, kGkbB, 0);
  gantry_keybinds_set_button(2, 16, 44);  // ignored
  EXPECT_EQ(gantry_keybinds_get_button(2, 16), 0);
  EXPECT_STREQ(gantry_keybinds_button_name(16), "?");
  gantry_keybinds_save();
  std::string text = tessera_test::read_text("keybinds.ini");
  EXPECT_NE(text.find("[player1]\na       = Space\n"), std::string::npos);
  EXPECT_NE(text.find("[player2]\na       = X\nb       = None\n"), std::string::npos);
  EXPECT_EQ(text.find("= \n"), std::string::npos);
}

TEST_F(keybinds, round_trip) {
  gantry_keybinds_init(nullptr);
  const int32_t codes[4] = {224, 58, 89, 0};
  for (int b = 0; b < 16; b++) {
    gantry_keybinds_set_button(1, b, codes[b % 4]);
    gantry_keybinds_set_button(2, b, codes[(b + 1) % 4]);
  }
  gantry_keybinds_save();
  gantry_keybinds_reset_player(1);
  gantry_keybinds_reset_player(2);
  gantry_keybinds_init(nullptr);
  for (int b = 0; b < 16; b++) {
    EXPECT_EQ(gantry_keybinds_get_button(1, b), codes[b % 4]) << b;
    EXPECT_EQ(gantry_keybinds_get_button(2, b), codes[(b + 1) % 4]) << b;
  }
}

// The running game reads the file the launcher writes.
TEST_F(keybinds, the_game_reads_the_launcher_file) {
  gantry_keybinds_init(nullptr);
  gantry_keybinds_set_button(1, kGkbStart, 44);
  gantry_keybinds_set_button(2, kGkbUp, 26);
  gantry_keybinds_set_button(2, kGkbL3, 9);
  gantry_keybinds_save();
  keybinds_init((dir.path + "/tessera").c_str());
  for (int p = 1; p <= 2; p++)
    for (int b = 0; b < 12; b++) EXPECT_EQ(keybinds_get_button(p, b), gantry_keybinds_get_button(p, b)) << p << " " << b;
}

// The game reads players 3 to 8 from the same file; the store holds only
// players 1 and 2. A save keeps the other sections as they stand, so the
// keys set there survive every change made in the launcher.
TEST_F(keybinds, a_save_keeps_the_sections_the_store_does_not_hold) {
  const std::string others =
      "[player3]\n"
      "# the player's own note\n"
      "a       = K\n"
      "start   = L\n"
      "\n"
      "; and the fourth\n"
      "[player4]\n"
      "b       = M\n";
  tessera_test::write_text("keybinds.ini", "[player1]\na = Q\n\n" + others);
  gantry_keybinds_init(nullptr);
  gantry_keybinds_set_button(1, kGkbB, 26);  // W
  gantry_keybinds_save();
  const std::string text = tessera_test::read_text("keybinds.ini");
  EXPECT_EQ(text, "[player1]\na = Q\nb       = W\n\n" + others);
  EXPECT_EQ(text.find("[player3]"), text.rfind("[player3]")) << "kept once\n" << text;
  // A second save keeps them once more, not twice.
  gantry_keybinds_save();
  EXPECT_EQ(tessera_test::read_text("keybinds.ini"), text);

  keybinds_init((dir.path + "/tessera").c_str());
  EXPECT_EQ(keybinds_get_button(1, kGkbA), 20);  // Q
  EXPECT_EQ(keybinds_get_button(1, kGkbB), 26);
  EXPECT_EQ(keybinds_get_button(3, kGkbA), 14);  // K
  EXPECT_EQ(keybinds_get_button(3, kGkbStart), 15);  // L
  EXPECT_EQ(keybinds_get_button(4, kGkbB), 16);  // M
}

TEST_F(keybinds, unreadable_file_is_left_alone) {
  std::string binary("[player1]\na = Q\n\0", 17);
  {
    FILE* f = std::fopen("keybinds.ini", "wb");
    std::fwrite(binary.data(), 1, binary.size(), f);
    std::fclose(f);
  }
  gantry_keybinds_init(nullptr);
  gantry_keybinds_save();
  EXPECT_EQ(tessera_test::read_text("keybinds.ini").size(), binary.size());
  EXPECT_EQ(gantry_keybinds_get_button(1, kGkbA), 27);
}

// A save writes back only the keys changed in the launcher; every other line
// stays as the file holds it when written, so keys the user set by hand while
// the launcher was open survive, and the store then shows them.
TEST_F(keybinds, a_save_writes_only_the_keys_changed_here) {
  const struct Case {
    const char* what;
    const char* before;  // null: the default file
    int player, button;
    int32_t code;
    const char* hand_edit_from;  // replaced in the file after the launcher read it
    const char* hand_edit_to;
    const char* after;  // null: only the checks below
  } cases[] = {
      {"a hand edit of players 1 and 2 survives a change of another key", nullptr, 1, kGkbA, 20,
       "[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n", "", nullptr},
      {"a changed key without a line goes after its section's last line", "[player1]\na = Q\n\n[player3]\na = K\n", 1,
       kGkbX, 4, nullptr, nullptr, "[player1]\na = Q\nx       = A\n\n[player3]\na = K\n"},
      {"a section the file lacks is added whole", "[player3]\na = K\n", 2, kGkbB, 5, nullptr, nullptr, nullptr},
      {"the last of several lines is the one the game goes by", "[player1]\nb = Q\nb = E\r\nb = W\r\n", 1, kGkbB, 7,
       nullptr, nullptr, "[player1]\nb = Q\nb = E\r\nb       = D\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gantry_keybinds_reset_player(1);
    gantry_keybinds_reset_player(2);
    remove("keybinds.ini");
    if (c.before) tessera_test::write_text("keybinds.ini", c.before);
    gantry_keybinds_init(nullptr);
    if (c.hand_edit_from) {
      // Players 1 and 2 edited by hand while the launcher is open.
      std::string text = tessera_test::read_text("keybinds.ini");
      const std::string p1 = "[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n";
      const size_t at = text.find(p1);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, p1.size(), "[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr = B\n");
      const size_t up2 = text.find("up      = Up", text.find("[player2]"));
      ASSERT_NE(up2, std::string::npos);
      text.replace(up2, 12, "up = W");
      tessera_test::write_text("keybinds.ini", text);
    }
    gantry_keybinds_set_button(c.player, c.button, c.code);
    std::string error;
    EXPECT_TRUE(gantry_keybinds_save(&error)) << error;
    const std::string text = tessera_test::read_text("keybinds.ini");
    if (c.after) {
      EXPECT_EQ(text, c.after);
    }
    EXPECT_EQ(gantry_keybinds_get_button(c.player, c.button), c.code);
    if (c.hand_edit_from) {
      EXPECT_NE(text.find("r = B\n"), std::string::npos) << text;
      EXPECT_NE(text.find("up = W\n"), std::string::npos) << text;
      EXPECT_NE(text.find("a       = Q\n"), std::string::npos) << text;
      // The store shows what the file holds now.
      EXPECT_EQ(gantry_keybinds_get_button(1, kGkbR), 5);
      EXPECT_EQ(gantry_keybinds_get_button(2, kGkbUp), 26);
      keybinds_init((dir.path + "/tessera").c_str());
      EXPECT_EQ(keybinds_get_button(1, kGkbR), 5);
      EXPECT_EQ(keybinds_get_button(1, kGkbA), 20);
    }
    if (!c.before || std::string(c.before).find("[player3]") != std::string::npos) {
      EXPECT_EQ(text.find("[player3]"), text.rfind("[player3]")) << text;
    }
    if (std::string(c.what).find("added whole") != std::string::npos) {
      EXPECT_EQ(text.find("[player3]\na = K\n"), 0u) << text;
      EXPECT_NE(text.find("[player2]\na       = X\nb       = B\nx       = S\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("[player1]"), std::string::npos) << "nothing of player 1 changed\n" << text;
    }
  }
}

// A file the user made read-only is left as it is (bytes and mode), the
// save says why, and so does the store from the time it reads the file. The
// mode's write bit counts, so this holds in a run as root too.
TEST_F(keybinds, a_read_only_file_is_left_as_it_is) {
  gantry_keybinds_init(nullptr);
  EXPECT_STREQ(gantry_keybinds_problem(), "");
  const std::string before = tessera_test::read_text("keybinds.ini");
  ASSERT_EQ(chmod("keybinds.ini", 0444), 0);
  gantry_keybinds_init(nullptr);
  EXPECT_STREQ(gantry_keybinds_problem(), "keybinds.ini is read-only");
  gantry_keybinds_set_button(1, kGkbA, 20);
  std::string error;
  EXPECT_FALSE(gantry_keybinds_save(&error));
  EXPECT_EQ(error, "keybinds.ini is read-only");
  EXPECT_EQ(tessera_test::read_text("keybinds.ini"), before);
  struct stat st;
  ASSERT_EQ(stat("keybinds.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(keybinds, pad_word) {
  bool state[512] = {};
  EXPECT_EQ(gantry_keybinds_read_player(nullptr, 1), 0);
  state[27] = state[82] = state[229] = true;  // a, up, select
  EXPECT_EQ(gantry_keybinds_read_player(state, 1), (1 << 3) | (1 << 7) | (1 << 9));
  gantry_keybinds_set_button(2, kGkbB, 0);
  state[29] = true;  // b of player 1 only: unbound codes never read state[0]
  state[0] = true;
  EXPECT_EQ(gantry_keybinds_read_player(state, 2), (1 << 3) | (1 << 7) | (1 << 9));
  EXPECT_EQ(gantry_keybinds_read_player(state, 1) >> 11, 1);
}

}  // namespace
