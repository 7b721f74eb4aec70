/*
 * Checks the controller mapping files through the SNES, PlayStation and N64 wrappers, on real
 * input.ini files in temporary folders. The usual path is to write a file, call a console's init
 * on it, ask for labels, names or deadzones by path and controller guid, and after a change read
 * the text back to see what was rewritten. An empty guid asks for the general [mapping] and not
 * for one controller. The small helpers at the end work on strings alone and touch no file.
 */
#include "launcher/binds/pad_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/psx_pad_binds.h"
#include "launcher/binds/snes_pad_binds.h"
#include "support/test_support.h"

namespace {

// Gives the label as a std::string, so the tests can compare it without a buffer of their own. The
// longest label expected here is "(unbound)", well within the 48 bytes.
std::string label(const PadMapSpec* spec, const std::string& path, const char* guid, int input) {
  char out[48];
  gantry_pad_binds_label(spec, path.c_str(), guid, input, out, sizeof out);
  return out;
}

TEST(pad_binds, new_file_is_seeded_and_written) {
  tessera_test::TempDir dir;
  std::string path = dir.file("input.ini");
  gantry_snes_pad_binds_init(path.c_str());
  // The whole seeded file is compared with a golden copy in the source tree, so a changed default
  // binding or layout needs that copy changed too.
  EXPECT_EQ(tessera_test::read_text(path),
            tessera_test::read_text(std::string(TESSERA_SOURCE_DIR) + "/tests/launcher/binds/golden/snes_input_default.ini"));
  EXPECT_EQ(label(&kSnesPadSpec, path, "", 4), "back");
  EXPECT_EQ(label(&kSnesPadSpec, path, "", 12), "(unbound)");
}

TEST(pad_binds, reading_rules) {
  tessera_test::TempDir dir;
  std::string path = dir.file("input.ini");
  // One file mixes foreign lines, a guid in capitals, keys in mixed case, two sources on one line,
  // two spellings of no binding, an unknown key and numbers out of range.
  tessera_test::write_text(path,
                           "; mine\n[other]\nkeep = me\n"
                           "[gamepads]\nABCDEF0123456789 = From list\n"
                           "[mapping]\nUp = dpup, a\nA = NONE\nb = Disabled\nbogus = x\n"
                           "[mapping.abcdef0123456789]\nname = From section\ndeadzone = 250\nname_custom = 7\nx = Guide\n");
  gantry_snes_pad_binds_init(path.c_str());
  EXPECT_EQ(label(&kSnesPadSpec, path, "abcdef0123456789", 8), "guide");
  EXPECT_EQ(label(&kSnesPadSpec, path, "abcdef0123456789", 6), "b");  // empty [mapping] token: the console default
  // A guid without a section of its own ends the same way: b = Disabled in [mapping] still gives
  // the console default.
  EXPECT_EQ(label(&kSnesPadSpec, path, "other", 7), "a");
  char name[64];
  gantry_snes_pad_binds_name(path.c_str(), "abcdef0123456789", name, sizeof name);
  // The name listed in [gamepads] wins over the name key in the controller's own section. It is
  // found by the lower-case guid although the list has it in capitals.
  EXPECT_STREQ(name, "From list");
  // 250 is held to 100 and name_custom = 7 counts as 1 already on reading, before anything is
  // written. The rewritten section below carries the same two values.
  EXPECT_EQ(gantry_snes_pad_binds_deadzone(path.c_str(), "abcdef0123456789"), 100);
  EXPECT_EQ(gantry_snes_pad_binds_name_is_custom(path.c_str(), "abcdef0123456789"), 1);
  // A guid the file does not mention answers the SNES default of 10.
  EXPECT_EQ(gantry_snes_pad_binds_deadzone(path.c_str(), "nobody"), 10);
  // A change rewrites the file: unmanaged lines stay, one source per input.
  gantry_snes_pad_binds_set(path.c_str(), "abcdef0123456789", 9, 1, 0, 0);
  std::string text = tessera_test::read_text(path);
  // rfind from position 0 can match only at the very start, so this pins the head of the file:
  // foreign lines in their order, the guid now in lower case, then [mapping].
  EXPECT_EQ(text.rfind("; mine\n[other]\nkeep = me\n[gamepads]\nabcdef0123456789 = From list\n\n[mapping]\n", 0), 0u);
  EXPECT_NE(text.find("up          = dpup\n"), std::string::npos);
  // NONE and Disabled are the same empty token and are both written as none.
  EXPECT_NE(text.find("a           = none\nb           = none\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping.abcdef0123456789]\ndeadzone    = 100\nname_custom = 1\n"), std::string::npos);
  EXPECT_NE(text.find("y           = a\n"), std::string::npos);
}

TEST(pad_binds, duplicate_direction_repair) {
  struct Case {
    const char* up;
    const char* down;
    const char* expect_up;
    bool rewritten;
  };
  // Both directions on dpdown clash, so up returns to its default dpup and the file is rewritten.
  // Swapped directions do not clash: they are kept, and init leaves the file as it was.
  const Case cases[] = {{"dpdown", "dpdown", "dpup", true}, {"dpdown", "dpup", "dpdown", false}};
  for (const Case& c : cases) {
    tessera_test::TempDir dir;
    std::string path = dir.file("input.ini");
    std::string text = std::string("[mapping]\nup = ") + c.up + "\ndown = " + c.down + "\n";
    tessera_test::write_text(path, text);
    gantry_snes_pad_binds_init(path.c_str());
    EXPECT_EQ(label(&kSnesPadSpec, path, "", 0), c.expect_up);
    EXPECT_EQ(tessera_test::read_text(path) != text, c.rewritten);
  }
}

TEST(pad_binds, psx_legacy_file_is_rewritten_with_sticks) {
  tessera_test::TempDir dir;
  std::string path = dir.file("input.ini");
  // The file binds one button and has no stick lines. Loading alone adds defaults such as ls_up,
  // keeps cross = a and writes the result back, without any set call.
  tessera_test::write_text(path, "[mapping]\ncross = a\n");
  gantry_psx_pad_binds_init(path.c_str());
  std::string text = tessera_test::read_text(path);
  EXPECT_NE(text.find("ls_up     = lefty-\n"), std::string::npos);
  EXPECT_NE(text.find("cross     = a\n"), std::string::npos);
  // A new PlayStation file carries the unmanaged [controller] block.
  tessera_test::TempDir fresh;
  gantry_psx_pad_binds_init(fresh.file("input.ini").c_str());
  EXPECT_NE(tessera_test::read_text(fresh.file("input.ini")).find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"),
            std::string::npos);
}

TEST(pad_binds, devices_and_names) {
  tessera_test::TempDir dir;
  std::string path = dir.file("input.ini");
  const char* p = path.c_str();
  gantry_n64_pad_binds_init(p);
  std::string guid32 = "0300000012345678abcdef0011223344";
  gantry_n64_pad_binds_remember(p, guid32.c_str(), "Gamepad", 30);
  char g[40], n[64];
  ASSERT_EQ(gantry_n64_pad_binds_known_at(p, 0, g, sizeof g, n, sizeof n), 1);
  // "Gamepad" would not tell two controllers apart, so the store shows "Controller", an ellipsis
  // (bytes E2 80 A6) and the last eight characters of the guid. The literal is split because a hex
  // escape would take the digits 11223344 as its own.
  EXPECT_STREQ(n, "Controller \xE2\x80\xA6" "11223344");
  EXPECT_EQ(gantry_n64_pad_binds_deadzone(p, guid32.c_str()), 30);
  gantry_n64_pad_binds_rename(p, guid32.c_str(), "Mine");
  gantry_n64_pad_binds_remember(p, guid32.c_str(), "SDL Name", -1);  // a user-given name stays
  gantry_n64_pad_binds_name(p, guid32.c_str(), n, sizeof n);
  EXPECT_STREQ(n, "Mine");
  // Kind 2 is an axis with a direction: axis 3 and -1 read back as righty-. Kind 1 is a button, so
  // number 1 below reads back as b.
  gantry_n64_pad_binds_set(p, guid32.c_str(), 10, 2, 3, -1);
  gantry_n64_pad_binds_source(p, guid32.c_str(), 10, n, sizeof n);
  EXPECT_STREQ(n, "righty-");
  gantry_n64_pad_binds_set(p, guid32.c_str(), 0, 1, 1, 0);
  gantry_n64_pad_binds_source(p, guid32.c_str(), 0, n, sizeof n);
  EXPECT_STREQ(n, "b");
  // Sixteen controllers are remembered, a seventeenth is not.
  for (int i = 1; i < 17; i++) gantry_n64_pad_binds_remember(p, ("guid" + std::to_string(i)).c_str(), "x", -1);
  // guid32 already holds one place, so guid1 to guid15 fill the store and guid16 is the
  // seventeenth.
  EXPECT_EQ(gantry_n64_pad_binds_known_count(p), 16);
  // guid16 found no room, so there is nothing for this call to change and the source read back is
  // the default a.
  gantry_n64_pad_binds_set(p, "guid16", 0, 1, 3, 0);
  gantry_n64_pad_binds_source(p, "guid16", 0, n, sizeof n);
  EXPECT_STREQ(n, "a");
  gantry_n64_pad_binds_delete(p, guid32.c_str());
  EXPECT_EQ(gantry_n64_pad_binds_known_count(p), 15);
  // The file reads back into the same store.
  gantry_n64_pad_binds_init(p);
  EXPECT_EQ(gantry_n64_pad_binds_known_count(p), 15);
  // guid3 was remembered with -1, which gives no deadzone, so the N64 default of 15 answers.
  EXPECT_EQ(gantry_n64_pad_binds_deadzone(p, "guid3"), 15);
}

TEST(pad_binds, small_helpers) {
  char out[64];
  gantry_pad_binds_sibling_path("a/b/keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "a/b/input.ini");
  gantry_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
  // out still holds "input.ini" from the call above, so this also shows that the old text is
  // cleared.
  gantry_pad_binds_sibling_path(nullptr, "", out, sizeof out);
  EXPECT_STREQ(out, "");
  gantry_n64_pad_binds_path("cfg/input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "cfg/input.ini");
  // The UI counts the inputs in an order of its own: its 10 is input 5, and 12 has no counterpart,
  // answered with -1.
  EXPECT_EQ(gantry_snes_pad_binds_index_from_ui(10), 5);
  EXPECT_EQ(gantry_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_STREQ(gantry_snes_pad_binds_legacy_token("LB"), "leftshoulder");
  EXPECT_STREQ(gantry_snes_pad_binds_legacy_token("DpadUp"), "dpup");
  // Null means the old token is not known, and an empty one counts as not known too.
  EXPECT_EQ(gantry_snes_pad_binds_legacy_token("Paddle"), nullptr);
  EXPECT_EQ(gantry_snes_pad_binds_legacy_token(""), nullptr);
}

}  // namespace

namespace {

// A mapping file that exists but cannot be read as text stays as it is,
// through loading and changes alike.
TEST(pad_binds, unreadable_file_is_left_alone) {
  tessera_test::TempDir dir;
  std::string path = dir.file("input.ini");
  // The explicit 18 takes the NUL along after 17 bytes of text. That one byte makes the file
  // unreadable, though the rest would parse as a mapping.
  std::string binary("[mapping]\nup = a\n\0", 18);
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(binary.data(), 1, binary.size(), f);
    std::fclose(f);
  }
  gantry_snes_pad_binds_init(path.c_str());
  // Had this change been written out, a fresh mapping would have replaced the bytes compared
  // below.
  gantry_snes_pad_binds_set(path.c_str(), "g", 0, 1, 0, 0);
  EXPECT_EQ(tessera_test::read_file(path), std::vector<uint8_t>(binary.begin(), binary.end()));
}

}  // namespace
