// The other consoles' binding files: PlayStation keys, N64 input.cfg, NES
// keys with light gun and camera, Genesis settings.ini, Game Boy prefs, and
// how every profile's binding file survives a crash while it is written.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/binds/gb_binds.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/genesis_binds.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/psx_binds.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"

namespace {

using tessera_test::read_text;
using tessera_test::write_text;

// Every profile's binding file is rewritten through the shared atomic
// writer: cut short mid-write or killed before the rename the old file
// stays byte for byte, killed right after the rename the new one is whole.
TEST(console_binds, every_binding_file_is_replaced_atomically) {
  // A row is one binding store. Its write callback has to start by dropping or reloading the
  // in-memory state, because the callback runs many times against a file that is put back to
  // old_text; a store still holding the earlier change would not be starting from that file.
  struct Row {
    const char* name;
    const char* old_text;
    std::function<void(const char*)> write;  // reloads the file, then changes one binding
  };
  // Most of these setters write the file themselves, so one set call is enough for a row. The
  // launcher keybinds setter changes memory only and needs the separate save, and the pad mapping
  // is written by saving a profile.
  const Row rows[] = {
      {"gb", "[keys]\nA = X\n", [](const char* p) { gantry_gb_binds_unload_for_tests(); gantry_gb_binds_set(p, 1, 7); }},
      {"genesis", "[player1]\nA = X\n",
       [](const char* p) { gantry_genesis_binds_unload_for_tests(); gantry_genesis_binds_set_key(p, 0, 1, 7); }},
      {"n64", "[device0]\n", [](const char* p) { gantry_n64_binds_unload_for_tests(); gantry_n64_binds_set(p, 0, 1, 0, 1, 7); }},
      {"nes", "[player1]\nA = X\n", [](const char* p) { gantry_nes_binds_unload_for_tests(); gantry_nes_binds_set(p, 0, 1, 7); }},
      {"psx", "[player1]\ncross = X\n", [](const char* p) { gantry_psx_binds_unload_for_tests(); gantry_psx_binds_set(p, 0, 1, 7); }},
      {"pad mapping", "[mapping]\n",
       [](const char* p) {
         // The pad and launcher keybinds rows have no unload call; running init again on the same
         // path does the reloading.
         gantry_pad_binds_init(&kSnesPadSpec, p);
         gantry_pad_binds_save_profile(&kSnesPadSpec, p, "030000005e0400008e02000010010000", "Pad", 1, 1200);
       }},
      {"launcher keybinds", "[Player1]\nA = X\n",
       [](const char* p) {
         gantry_keybinds_init(p);
         gantry_keybinds_set_button(1, 0, 7);
         gantry_keybinds_save();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tessera_test::TempDir dir;
    const std::string path = dir.file("keybinds.ini");  // the launcher keybinds file takes only this name
    write_text(path, r.old_text);
    r.write(path.c_str());
    // The first, uninterrupted write supplies the reference text that a killed but completed write
    // is compared with later.
    const std::string new_text = read_text(path);
    // The new text must be longer than the 16 handed to the interrupted-write helper below, and
    // must differ from the old text, or the checks could not tell a kept file from a replaced one.
    ASSERT_GT(new_text.size(), 16u);
    ASSERT_NE(new_text, r.old_text);
    auto write = [&] { r.write(path.c_str()); };
    tessera_test::expect_old_file_survives_interrupted_writes(path, r.old_text, 16, write);
    tessera_test::expect_new_file_whole_after_kill(path, r.old_text, new_text, write);
  }
}

TEST(psx_binds, primary_and_alternate) {
  tessera_test::TempDir dir;
  std::string path = dir.file("keybinds.ini");
  const char* p = path.c_str();
  // Sections count players from 1 and the calls below count from 0, so [player2] is index 1.
  // Sections 0 and 6 lie outside the five players and are skipped along with their lines. Button
  // names match in either case, as UP shows.
  write_text(path, "[player1]\ncross = X, Space\nsquare = mouse3\n[player0]\nup = A\n[player6]\nup = A\n[player2]\nUP = lalt\n");
  gantry_psx_binds_init(p);
  EXPECT_EQ(gantry_psx_binds_get(p, 0, 6), 27);
  EXPECT_EQ(gantry_psx_binds_get_slot(p, 0, 6, 1), 44);
  // Mouse buttons share the number space with keys, starting above 512: mouse3 is 512 + 3 = 515.
  EXPECT_EQ(gantry_psx_binds_get(p, 0, 7), 515);
  EXPECT_EQ(gantry_psx_binds_get(p, 0, 0), 82);  // "player0" was ignored, player 1 keeps its default
  EXPECT_EQ(gantry_psx_binds_get(p, 1, 0), 226);
  EXPECT_EQ(gantry_psx_binds_get(p, 2, 4), 4);  // an empty player gets the defaults
  gantry_psx_binds_save(p);
  std::string text = read_text(path);
  // Names are padded to ten columns and key names come out in the store's own spelling, so mouse3
  // is written back as Mouse3. The searches below are exact and break if either changes.
  EXPECT_NE(text.find("[player1]\nup        = Up\n"), std::string::npos);
  EXPECT_NE(text.find("cross     = X, Space\nsquare    = Mouse3\n"), std::string::npos);
  EXPECT_NE(text.find("rs_right  = None\n\n[player2]"), std::string::npos);
  // A key can sit in one slot of a button at a time. Space (44) moves from the alternate to the
  // primary and leaves the alternate at 0, replacing X; putting it back in the alternate then
  // empties the primary, so cross has no primary until the reset restores 27.
  gantry_psx_binds_set(p, 0, 6, 44);  // the alternate's key becomes the primary
  EXPECT_EQ(gantry_psx_binds_get_slot(p, 0, 6, 1), 0);
  gantry_psx_binds_set_slot(p, 0, 6, 1, 44);
  EXPECT_EQ(gantry_psx_binds_get(p, 0, 6), 0);
  gantry_psx_binds_reset(p, 0);
  EXPECT_EQ(gantry_psx_binds_get(p, 0, 6), 27);
  // Index 5 would be a sixth player; a read out of range answers 0, the same as an unbound button.
  EXPECT_EQ(gantry_psx_binds_get(p, 5, 0), 0);
  // The store outlives the test while the temporary folder does not, so it is unloaded before the
  // next test opens its own file.
  gantry_psx_binds_unload_for_tests();
}

TEST(psx_binds, old_format_is_replaced) {
  tessera_test::TempDir dir;
  std::string path = dir.file("keybinds.ini");
  write_text(path, "[player1]\nup = W\ndown = S\nstart = Space\nselect = Tab\n");
  // Init alone replaces the file, with no save call. The old W (26) for up is gone too: the store
  // answers 82, the default Up key.
  gantry_psx_binds_init(path.c_str());
  EXPECT_EQ(gantry_psx_binds_get(path.c_str(), 0, 0), 82);
  EXPECT_NE(read_text(path).find("# Orrery Keyboard Keybinds"), std::string::npos);
  gantry_psx_binds_unload_for_tests();
}

TEST(n64_binds, reading_and_writing) {
  tessera_test::TempDir dir;
  std::string path = dir.file("input.cfg");
  const char* p = path.c_str();
  // Input names are case sensitive here, so KB.B.0 and kb.b.0 are both skipped. So are slot 2,
  // since an input has slots 0 and 1, and a value of unknown kind such as bogus:1.
  write_text(path,
             "# x\nkb.A.0=key:4\nkb.Z.1=key:9\nkb.Z.0=key:5\n"  // slot 1 before slot 0 is lost
             "KB.B.0=key:4\nkb.b.0=key:4\nkb.START.2=key:4\npad.C_UP.0=axis+:3\npad.L.0=none\npad.R.0=bogus:1\n");
  gantry_n64_binds_init(p);
  int kind, code;
  gantry_n64_binds_get(p, 0, 0, 0, &kind, &code);
  // Kind and code are folded into one number so that a single check covers both: key:4 is kind 1,
  // code 4, giving 1004. An unbound slot is kind 0 with code -1, giving -1.
  EXPECT_EQ(kind * 1000 + code, 1004);
  gantry_n64_binds_get(p, 0, 2, 1, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, -1);
  gantry_n64_binds_get(p, 0, 1, 0, &kind, &code);
  EXPECT_EQ(code, 29);  // ignored lines keep the default
  gantry_n64_binds_get(p, 0, 3, 1, &kind, &code);
  EXPECT_EQ(code, 88);
  gantry_n64_binds_get(p, 1, 10, 0, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, 3003);
  // An explicit none unbinds pad L, while the unreadable value on pad R below leaves its default,
  // button 10 (2 * 1000 + 10).
  gantry_n64_binds_get(p, 1, 8, 0, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, -1);
  gantry_n64_binds_get(p, 1, 9, 0, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, 2010);
  // Device 0 is the keyboard and 1 the pad; any lookup on device 2 comes back as unbound instead
  // of failing.
  gantry_n64_binds_get(p, 2, 9, 0, &kind, &code);
  EXPECT_EQ(kind * 1000 + code, -1);
  // Clearing a slot removes its line rather than writing none, and the setter rewrites the file at
  // once. That is why the reload further down finds no line for A and brings back the default, 27.
  gantry_n64_binds_set(p, 0, 0, 0, 0, -1);
  std::string text = read_text(path);
  EXPECT_EQ(text.rfind("# Tarnwick input bindings - managed by the launcher's\n", 0), 0u);
  EXPECT_EQ(text.find("kb.A.0"), std::string::npos);
  EXPECT_NE(text.find("\nkb.B.0=key:29\nkb.Z.0=key:5\nkb.START.0=key:40\nkb.START.1=key:88\n"), std::string::npos);
  EXPECT_NE(text.find("pad.C_UP.0=axis+:3\n"), std::string::npos);
  // Reading the file again: the cleared input falls back to its default.
  gantry_n64_binds_init(p);
  gantry_n64_binds_get(p, 0, 0, 0, &kind, &code);
  EXPECT_EQ(code, 27);
  gantry_n64_binds_unload_for_tests();
}

TEST(n64_binds, labels) {
  struct Case {
    int kind, code;
    const char* text;
  };
  // Codes without a name fall back by kind: a key shows its number, while button 20 and axis 9 get
  // a bare word. Kinds 5 to 7 always show raw numbers here, and an unbound input shows the UTF-8
  // bytes of a dash.
  const Case cases[] = {{1, 4, "A"},       {1, 0, "Key 0"},          {2, 11, "D-Pad Up"}, {2, 20, "Button"},
                        {3, 1, "L-Stick Down"}, {4, 3, "R-Stick Up"}, {4, 9, "Axis-"},     {5, 3, "Btn 3"},
                        {6, 2, "Axis 2+"},  {7, 2, "Axis 2-"},        {0, -1, "\xE2\x80\x94"}};
  for (const Case& c : cases) {
    char out[32];
    gantry_n64_binds_label(c.kind, c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.kind << " " << c.code;
  }
}

TEST(nes_binds, new_file_zapper_and_camera) {
  tessera_test::TempDir dir;
  std::string path = dir.file("keybinds.ini");
  const char* p = path.c_str();
  // The file does not exist yet, so init creates it with the defaults.
  gantry_nes_binds_init(p);
  std::string text = read_text(path);
  EXPECT_NE(text.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos);
  EXPECT_NE(text.find("mouse = true\n"), std::string::npos);
  EXPECT_NE(text.find("[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\nlook_up = Keypad 8\n"),
            std::string::npos);
  EXPECT_NE(text.find("[gamepad2]\na = a,b\n"), std::string::npos);
  gantry_nes_binds_reset(p, 2);
  // A rewritten player section lists up first and select last, unlike player 1 in the new file
  // above, which starts with a. A cleared button is written as None.
  EXPECT_NE(read_text(path).find("[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\nstart = None\nselect = None\n"),
            std::string::npos);
  gantry_nes_binds_unload_for_tests();

  // An older file: the light gun read from words, camera keys added.
  write_text(path, "[zapper]\nmouse = Yes\ncrosshair = on\n[camera]\nlook_up = none\n[gamepad1]\na = b\n");
  gantry_nes_binds_init(p);
  // Both variables start at the opposite of the expected result, so the checks fail if the getter
  // leaves them untouched. Yes counts as true, but on does not.
  int mouse = 0, crosshair = 1;
  gantry_nes_zapper_get(p, &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 0);
  EXPECT_EQ(gantry_nes_camera_bind_get(p, 0), 0);
  text = read_text(path);
  // Init fills in the missing camera lines after the existing ones and keeps look_up = none as the
  // user wrote it.
  EXPECT_NE(text.find("[camera]\nlook_up = none\nlook_down = Keypad 2\n"), std::string::npos);
  EXPECT_NE(text.find("[gamepad1]\na = b\n"), std::string::npos);
  gantry_nes_camera_bind_set(p, 11, 44);
  EXPECT_NE(read_text(path).find("toggle = Space\n"), std::string::npos);
  gantry_nes_binds_unload_for_tests();
}

TEST(genesis_binds, section_rewrites) {
  tessera_test::TempDir dir;
  std::string path = dir.file("settings.ini");
  const char* p = path.c_str();
  write_text(path,
             "[video]\nscale = 3\n[input.p1]\n# mine\nkey.Up = 26\nkey.up = 4\npad.A = axis:7\nunrelated = 1\n\n\n[audio]\nvol = 5");
  gantry_genesis_binds_init(p);
  // The lower-case key.up line does not override key.Up, yet it stays in the file when the section
  // is rewritten.
  EXPECT_EQ(gantry_genesis_binds_get_key(p, 0, 0), 26);
  int kind, code, dir_;
  gantry_genesis_binds_get_pad(p, 0, 4, &kind, &code, &dir_);
  // Kind, code and direction are packed as digits: axis 7 without a sign is read as positive, so 2
  // * 100 + 7 * 10 + 1 = 271. The rewrite then spells the sign out as axis:7:+.
  EXPECT_EQ(kind * 100 + code * 10 + dir_, 271);
  gantry_genesis_binds_set_key(p, 0, 1, 5);
  std::string text = read_text(path);
  // Comments, unknown lines and the order of the section survive. Missing bindings are added after
  // its last non-blank line, so the blank lines before [audio] stay where they were.
  EXPECT_EQ(text.rfind("[video]\nscale = 3\n[input.p1]\n# mine\nkey.Up = 26\nkey.up = 4\npad.A = axis:7:+\nunrelated = 1\nkey.Down = 5\n", 0),
            0u);
  EXPECT_NE(text.find("pad.Mode = button:4\n\n\n[audio]\nvol = 5\n"), std::string::npos);
  // A missing player section is appended whole.
  gantry_genesis_binds_set_pad(p, 1, 0, 2, 1, -1);
  text = read_text(path);
  // Setting one pad input writes the other defaults of player 2 as well, after a blank line.
  // Direction -1 becomes the trailing minus in axis:1:-.
  EXPECT_NE(text.find("vol = 5\n\n[input.p2]\nkey.Up = 12\n"), std::string::npos);
  EXPECT_NE(text.find("pad.Up = axis:1:-\npad.Down = button:12\n"), std::string::npos);
  gantry_genesis_binds_unload_for_tests();
}

TEST(gb_binds, one_owner_per_key) {
  struct Case {
    const char* file;
    int keep_action, keep_slot, lose_action, lose_slot;
  };
  // When two actions claim one key, a binding that is not the action's default wins. Between two
  // such bindings the slot is compared before the action number, so in the last row a's primary
  // beats up's secondary although up is the lower action.
  const Case cases[] = {
      {"keyboard.up.0=key:29\n", 0, 0, 4, 0},                          // Z: up beats a's default
      {"keyboard.down.1 = key:82\n", 1, 1, 0, 0},                      // Up moved to down's secondary
      {"keyboard.b.1=key:9\nkeyboard.start.1=key:9\n", 5, 1, 6, 1},    // neither a default: lower action
      {"keyboard.up.1=key:9\nkeyboard.a.0=key:9\n", 4, 0, 0, 1},       // primary before secondary
  };
  tessera_test::TempDir dir;
  std::string path = dir.file("runtime_prefs.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_text(path, c.file);
    gantry_gb_binds_init(path.c_str());
    EXPECT_NE(gantry_gb_binds_get_slot(path.c_str(), c.keep_action, c.keep_slot), 0);
    EXPECT_EQ(gantry_gb_binds_get_slot(path.c_str(), c.lose_action, c.lose_slot), 0);
  }
  write_text(path, "volume=3\n  keyboard.start.0 = key:40\n");
  gantry_gb_binds_init(path.c_str());
  gantry_gb_binds_set(path.c_str(), 4, 40);  // Return moves from start to a
  EXPECT_EQ(gantry_gb_binds_get(path.c_str(), 6), 0);
  std::string text = read_text(path);
  // The start line keeps its place and loses its spaces, and the missing bindings follow it.
  // Unlike the N64 file, an empty slot is written as none, so a reload does not bring the default
  // back.
  EXPECT_EQ(text.rfind("volume=3\nkeyboard.start.0=none\nkeyboard.up.0=key:82\nkeyboard.up.1=key:26\n", 0), 0u);
  EXPECT_NE(text.find("keyboard.a.0=key:40\n"), std::string::npos);
  EXPECT_NE(text.find("keyboard.select.1=key:229\n"), std::string::npos);
  gantry_gb_binds_set(path.c_str(), 4, 512);  // not a key code
  EXPECT_EQ(gantry_gb_binds_get(path.c_str(), 4), 40);
  gantry_gb_binds_unload_for_tests();
}

}  // namespace

namespace {

std::string golden(const char* name) {
  return read_text(std::string(TESSERA_SOURCE_DIR) + "/tests/launcher/binds/golden/" + name);
}

// New files, byte for byte.
TEST(console_binds, golden_new_files) {
  tessera_test::TempDir dir;
  std::string nes = dir.file("nes.ini"), psx = dir.file("psx.ini"), n64 = dir.file("input.cfg");
  gantry_nes_binds_init(nes.c_str());
  EXPECT_EQ(read_text(nes), golden("nes_keybinds_default.ini"));
  gantry_psx_binds_init(psx.c_str());
  EXPECT_EQ(read_text(psx), golden("psx_keybinds_default.ini"));
  gantry_n64_binds_init(n64.c_str());
  // The N64 file is compared after a device reset, so this also pins that resetting the keyboard
  // gives the golden bytes.
  gantry_n64_binds_reset_device(n64.c_str(), 0);
  EXPECT_EQ(read_text(n64), golden("n64_input_default.cfg"));
  gantry_nes_binds_unload_for_tests();
  gantry_psx_binds_unload_for_tests();
  gantry_n64_binds_unload_for_tests();
}

// What a store writes, it reads back as the same bindings.
TEST(console_binds, round_trips) {
  tessera_test::TempDir dir;
  // The mix covers plain keys, two mouse codes above 512, a modifier and 0 for unbound, which must
  // not come back as the default.
  const int32_t codes[] = {44, 513, 517, 0, 225, 89};
  {
    std::string path = dir.file("psx.ini");
    const char* p = path.c_str();
    gantry_psx_binds_init(p);
    for (int pl = 0; pl < 5; pl++)
      for (int i = 0; i < 24; i++) {
        gantry_psx_binds_set_slot(p, pl, i, 0, codes[(pl + i) % 6]);
        gantry_psx_binds_set_slot(p, pl, i, 1, codes[(pl + 2 * i + 1) % 6]);
      }
    // The expected values are read from the store, not computed, because the two formulas can pick
    // the same key. For player 0, button 5, both give codes[5] = 89; the alternate takes it and
    // the primary is emptied.
    int32_t before[5][24][2];
    for (int pl = 0; pl < 5; pl++)
      for (int i = 0; i < 24; i++)
        for (int s = 0; s < 2; s++) before[pl][i][s] = gantry_psx_binds_get_slot(p, pl, i, s);
    // After the unload the next get has to load the file again, so the comparison is with what the
    // setters put on disk.
    gantry_psx_binds_unload_for_tests();
    for (int pl = 0; pl < 5; pl++)
      for (int i = 0; i < 24; i++)
        for (int s = 0; s < 2; s++) EXPECT_EQ(gantry_psx_binds_get_slot(p, pl, i, s), before[pl][i][s]) << pl << i << s;
    gantry_psx_binds_unload_for_tests();
  }
  {
    std::string path = dir.file("input.cfg");
    const char* p = path.c_str();
    gantry_n64_binds_init(p);
    for (int i = 0; i < 18; i++) {
      // The kinds run through 1 to 7 on both devices, with codes below 100 so that kind * 100 +
      // code stays unambiguous. For i = 9 the keyboard gets kind 3, code 9 (309) and the pad kind
      // 6, code 21 (621).
      gantry_n64_binds_set(p, 0, i, 0, 1 + i % 7, i);
      gantry_n64_binds_set(p, 1, i, 1, 1 + (i + 3) % 7, 30 - i);
    }
    gantry_n64_binds_unload_for_tests();
    for (int i = 0; i < 18; i++) {
      int kind, code;
      gantry_n64_binds_get(p, 0, i, 0, &kind, &code);
      EXPECT_EQ(kind * 100 + code, (1 + i % 7) * 100 + i);
      gantry_n64_binds_get(p, 1, i, 1, &kind, &code);
      EXPECT_EQ(kind * 100 + code, (1 + (i + 3) % 7) * 100 + 30 - i);
    }
    gantry_n64_binds_unload_for_tests();
  }
  {
    std::string path = dir.file("settings.ini");
    const char* p = path.c_str();
    gantry_genesis_binds_init(p);
    for (int pl = 0; pl < 4; pl++)
      for (int i = 0; i < 12; i++) {
        // Genesis buttons may share a key: for player 0, buttons 0 and 6 both get 44 and both keep
        // it.
        gantry_genesis_binds_set_key(p, pl, i, codes[(pl + i) % 6]);
        gantry_genesis_binds_set_pad(p, pl, i, (pl + i) % 3, i, i % 2 ? -5 : 5);
      }
    gantry_genesis_binds_unload_for_tests();
    for (int pl = 0; pl < 4; pl++)
      for (int i = 0; i < 12; i++) {
        EXPECT_EQ(gantry_genesis_binds_get_key(p, pl, i), codes[(pl + i) % 6]);
        int kind, code, direction;
        gantry_genesis_binds_get_pad(p, pl, i, &kind, &code, &direction);
        int want = (pl + i) % 3;
        EXPECT_EQ(kind, want);
        if (want) {
          EXPECT_EQ(code, i);
        }
        // Only the sign of the direction is stored, and only for an axis (kind 2): 5 comes back as
        // 1 and -5 as -1, while the other kinds report 0.
        EXPECT_EQ(direction, want == 2 ? (i % 2 ? -1 : 1) : 0);
      }
    gantry_genesis_binds_unload_for_tests();
  }
  {
    std::string path = dir.file("runtime_prefs.ini");
    const char* p = path.c_str();
    gantry_gb_binds_init(p);
    for (int a = 0; a < 8; a++) {
      // The sixteen key codes, 4 to 11 and 20 to 27, are all different, because a Game Boy key has
      // one owner and a repeated code would take the key from an action set earlier. Action 3
      // keeps an empty secondary to cover the unbound case.
      gantry_gb_binds_set_slot(p, a, 0, 4 + a);
      gantry_gb_binds_set_slot(p, a, 1, a == 3 ? 0 : 20 + a);
    }
    gantry_gb_binds_unload_for_tests();
    for (int a = 0; a < 8; a++) {
      EXPECT_EQ(gantry_gb_binds_get_slot(p, a, 0), 4 + a);
      EXPECT_EQ(gantry_gb_binds_get_slot(p, a, 1), a == 3 ? 0 : 20 + a);
    }
    gantry_gb_binds_unload_for_tests();
  }
}

}  // namespace
