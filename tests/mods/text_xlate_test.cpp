// The text translation patcher: table loading, value forms, language chains
// and glyph encoding, the frame step on the real machine running the
// end-to-end test cartridge (ROM, WRAM, and VRAM through the PPU's own data
// port hook), and the debug answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cart.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "mods/mod_package.h"
#include "mods/text_xlate_internal.h"
#include "runtime/frame_driver.h"
#include "runtime/io.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

using namespace Tessera::text_xlate;

namespace {

std::string identity() {
  char buf[64];
  snes_text_xlate_identity_c(buf, sizeof(buf));
  return buf;
}

std::string stats() {
  char buf[1024];
  int n = snes_text_xlate_debug_json_c(nullptr, buf, sizeof(buf));
  EXPECT_LT(n, int(sizeof(buf)));
  return buf;
}

std::string last_error() { return snes_text_xlate_last_error_c(); }

class text_xlate : public ::testing::Test {
 protected:
  void SetUp() override { snes_text_xlate_shutdown_c(); }
  void TearDown() override { snes_text_xlate_shutdown_c(); }
  // Writes the table and loads it; the load's result.
  int load(const std::string& text, const char* language = "en") {
    path = dir.file("table.toml");
    tessera_test::write_text(path, text);
    return snes_text_xlate_init_c(path.c_str(), language);
  }
  tessera_test::TempDir dir;
  std::string path;
};

// The end-to-end cartridge booted through SnesInit, as the desktop host runs
// it, so frames can be run and the cartridge's own VRAM writes reach the PPU.
class text_xlate_machine : public text_xlate {
 protected:
  void SetUp() override {
    text_xlate::SetUp();
    tessera_test::reset_runtime();
    info = RtlGameInfo{};
    info.title = "e2e";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    bool ok = false;
    rom = tessera_test::read_file(tessera_test::fixture_dir() + "/e2e_cart.bin", &ok);
    ASSERT_TRUE(ok);
    machine = SnesInit(rom.data(), int(rom.size()));
    ASSERT_NE(machine, nullptr);
    RtlEnableExtendedFrameTiming();
  }
  void TearDown() override {
    if (machine) tessera_test::free_machine(machine);
    text_xlate::TearDown();
  }
  uint8_t* rom_at(uint32_t offset) { return machine->cart->rom + offset; }
  uint16_t& vram_word(uint32_t word) { return g_ppu->vram[word]; }

  RtlGameInfo info;
  std::vector<uint8_t> rom;
  Snes* machine = nullptr;
};

std::vector<uint8_t> bytes_at(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

}  // namespace

// ---- Loading -------------------------------------------------------------

TEST_F(text_xlate, load_failures_name_the_line_or_the_path_and_leave_the_table_unloaded) {
  EXPECT_EQ(snes_text_xlate_init_c(nullptr, "en"), 0);
  EXPECT_EQ(last_error(), "missing translation table path");
  EXPECT_EQ(snes_text_xlate_init_c("", "en"), 0);
  EXPECT_EQ(last_error(), "missing translation table path");

  std::string missing = dir.file("nope.toml");
  EXPECT_EQ(snes_text_xlate_init_c(missing.c_str(), "en"), 0);
  EXPECT_EQ(last_error(), "cannot open translation table: " + missing);

  // A folder opens but reads nothing: no table, not an empty one. What the
  // file is refused for is said: its kind, or its size against the cap (a
  // sparse file of the cap plus one byte, never read).
  const std::string huge = dir.file("huge.toml");
  tessera_test::write_text(huge, "");
  ASSERT_EQ(truncate(huge.c_str(), off_t(kUserTextFileMax) + 1), 0);
  const struct {
    std::string path, error;
  } refused[] = {
      {dir.path, "cannot open translation table: " + dir.path + ": it is a folder"},
      {huge, "cannot open translation table: " + huge + ": it is 8388609 bytes, larger than 8388608 bytes"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(snes_text_xlate_init_c(r.path.c_str(), "en"), 0);
    EXPECT_EQ(last_error(), r.error);
    EXPECT_EQ(identity(), "off");
  }

  // Comment lines count: the bare word is line 3. What came before stays in
  // the state, but the table is not loaded.
  EXPECT_EQ(load("# a comment\n[[rom_patch]] # the first patch\nbroken\naddress = 1\n"), 0);
  EXPECT_EQ(last_error(), "invalid translation line 3");
  EXPECT_EQ(state().rom_patches.size(), 1u);
  EXPECT_FALSE(state().loaded);
  EXPECT_EQ(identity(), "off");

  // A new load starts from nothing: the error of the last one is gone.
  EXPECT_EQ(load("default_lang = \"fr\"\n"), 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(identity(), "en");
}

TEST_F(text_xlate, value_forms) {
  struct StringCase {
    const char* raw;
    bool ok;
    const char* value;
  } strings[] = {
      {"\"abc\"", true, "abc"},
      {"  \"a b\"  ", true, "a b"},
      {"\"\"", true, ""},
      {"\"a\\\\b\\n\\r\\t\\\"\"", true, "a\\b\n\r\t\""},
      {"\"a\"b\"", true, "a\"b"},  // a quote inside is taken as it is
      {"\"a\\qb\"", false, ""},    // unknown escape
      {"\"ab\\\"", false, ""},     // the backslash would eat the closing quote
      {"\"", false, ""},
      {"abc", false, ""},
      {"\"abc", false, ""},
  };
  for (const StringCase& c : strings) {
    std::string out = "unchanged";
    EXPECT_EQ(Tessera::parse_string(c.raw, &out), c.ok) << c.raw;
    EXPECT_EQ(out, c.ok ? c.value : "unchanged") << c.raw;
  }

  struct HexCase {
    const char* raw;
    bool ok;
    std::vector<uint8_t> bytes;
  } hexes[] = {
      {"\"41 42\"", true, {0x41, 0x42}},
      {"\"de-AD:be_eF\"", true, {0xDE, 0xAD, 0xBE, 0xEF}},
      {"\" 0 1\t02 \"", true, {0x01, 0x02}},
      {"\"\"", true, {}},
      {"\"414\"", false, {}},
      {"\"4g\"", false, {}},
      {"4142", false, {}},  // not quoted
  };
  for (const HexCase& c : hexes) {
    Bytes out{0x99};
    EXPECT_EQ(parse_hex(c.raw, out), c.ok) << c.raw;
    EXPECT_EQ(out, c.ok ? c.bytes : Bytes{0x99}) << c.raw;
  }

  struct NumberCase {
    const char* raw;
    bool ok;
    uint32_t value;
  } numbers[] = {
      {"4096", true, 4096},         {"0x7E1000", true, 0x7E1000}, {"0XffFFffFF", true, 0xFFFFFFFFu},
      {" 12 ", true, 12},           {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", false, 0},
      {"0x100000000", false, 0},    {"0x", false, 0},            {"", false, 0},
      {"12a", false, 0},            {"-1", false, 0},            {"\"12\"", false, 0},
  };
  for (const NumberCase& c : numbers) {
    uint32_t out = 7;
    EXPECT_EQ(parse_u32(c.raw, out), c.ok) << c.raw;
    EXPECT_EQ(out, c.ok ? c.value : 7u) << c.raw;
  }
}

TEST_F(text_xlate, keys_go_to_the_first_rule_their_value_fits) {
  ASSERT_EQ(load("schema = 2\n"
                 "default_lang = \"fr\"\n"
                 "fallback_fr = \"de\"\n"
                 "pt_br_fallback = \"pt\"\n"
                 "[[glyph]]\nchar = \"é\"\nhex = \"82\"\n"
                 "[[glyph]]\nutf8 = \"x\"\n"          // no bytes: dropped
                 "[[glyph]]\nbytes_hex = \"90\"\n"    // no text: dropped
                 "[[glyph]]\nchar = \"ñ\"\nbytes_hex = \"80 81\"\n"
                 "[[rom_patch]]\n"
                 "address = \"0x10\"\n"              // quoted: text for a language "address"
                 "addr = 0x20\n"
                 "src_hex = \"41:42\"\n"
                 "en = 5\n"                          // a number is no text: ignored
                 "de = \"ab # not a comment \\\" still text\" # a comment\n"
                 "fr_hex = \"61-62\"\n"
                 "source_hex = \"zz\"\n"             // no hex: text for a language "source_hex"
                 "[[vram_patch]]\nguard_address = 0x100\nguard_hex = \"01 02\"\n"
                 "[[notes]]\naddress = 5\n"          // unknown section: keys ignored
                 "[[entry]]\n[[ram_patch]]\n[[glyph_label]]\n"),
            1)
      << last_error();
  const State& s = state();
  EXPECT_EQ(s.default_lang, "fr");
  EXPECT_EQ(s.fallbacks, (std::map<std::string, std::string>{{"fr", "de"}, {"pt_br", "pt"}}));
  ASSERT_EQ(s.glyphs.size(), 2u);
  EXPECT_EQ(s.glyphs[0].text, "é");
  EXPECT_EQ(s.glyphs[1].bytes, (Bytes{0x80, 0x81}));

  ASSERT_EQ(s.rom_patches.size(), 1u);
  const Patch& p = s.rom_patches[0];
  EXPECT_EQ(p.kind, "rom_patch");
  EXPECT_EQ(p.address, 0x20u);
  EXPECT_EQ(p.source, (Bytes{0x41, 0x42}));
  EXPECT_EQ(p.bytes_by_language, (std::map<std::string, Bytes>{{"fr", {0x61, 0x62}}}));
  EXPECT_EQ(p.text_by_language, (std::map<std::string, std::string>{
                                    {"address", "0x10"}, {"de", "ab # not a comment \" still text"}, {"source_hex", "zz"}}));

  ASSERT_EQ(s.vram_patches.size(), 1u);
  EXPECT_EQ(s.vram_patches[0].guard_address, 0x100u);
  EXPECT_EQ(s.vram_patches[0].guard, (Bytes{1, 2}));
  ASSERT_EQ(s.ram_patches.size(), 3u);
  EXPECT_EQ(s.ram_patches[0].kind, "entry");
  EXPECT_EQ(s.ram_patches[2].kind, "glyph_label");
}

TEST_F(text_xlate, identity_is_off_without_a_table_or_a_language) {
  snes_text_xlate_set_language_c("fr");  // recorded, but no table
  EXPECT_EQ(state().language, "fr");
  EXPECT_EQ(identity(), "off");

  ASSERT_EQ(load("", nullptr), 1);
  EXPECT_EQ(identity(), "off");
  ASSERT_EQ(load("", ""), 1);
  EXPECT_EQ(identity(), "off");
  ASSERT_EQ(load("", "german"), 1);
  char small[4] = {'x', 'x', 'x', 'x'};
  snes_text_xlate_identity_c(small, 4);
  EXPECT_STREQ(small, "ger");
  snes_text_xlate_identity_c(small, 0);  // nothing written
  EXPECT_STREQ(small, "ger");
  snes_text_xlate_set_language_c(nullptr);
  EXPECT_EQ(identity(), "off");
  snes_text_xlate_shutdown_c();
  EXPECT_EQ(identity(), "off");
}

// ---- Languages -----------------------------------------------------------

TEST_F(text_xlate, language_chains_follow_fallbacks_without_repeats_up_to_eight) {
  ASSERT_EQ(load("default_lang = \"es\"\nfallback_fr = \"de\"\nfallback_de = \"en\"\n"
                 "fallback_l1 = \"l2\"\nfallback_l2 = \"l3\"\nfallback_l3 = \"l4\"\nfallback_l4 = \"l5\"\n"
                 "fallback_l5 = \"l6\"\nfallback_l6 = \"l7\"\nfallback_l7 = \"l8\"\nfallback_l8 = \"l9\"\n"
                 "fallback_x = \"off\"\nfallback_y = \"\"\n"),
            1);
  using Chain = std::vector<std::string>;
  struct Case {
    const char* language;
    Chain chain;
  } cases[] = {
      {"fr", {"fr", "de", "en"}},
      {"l1", {"l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"}},
      {"", {"es"}},  // the default language stands in
      {"off", {}},
      {"x", {"x"}},
      {"y", {"y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(language_chain(c.language), c.chain) << c.language;

  // A cycle ends where it comes back.
  ASSERT_EQ(load("fallback_fr = \"de\"\nde_fallback = \"fr\"\n"), 1);
  EXPECT_EQ(language_chain("fr"), (Chain{"fr", "de"}));
  EXPECT_EQ(language_chain("de"), (Chain{"de", "fr"}));
}

TEST_F(text_xlate, encode_text_uses_glyphs_and_plain_ascii) {
  ASSERT_EQ(load("[[glyph]]\nchar = \"é\"\nhex = \"E0 01\"\n"
                 "[[glyph]]\nchar = \"ab\"\nhex = \"FF\"\n"  // two characters: never matches
                 "[[glyph]]\nchar = \"A\"\nhex = \"10\"\n"),
            1);
  struct Case {
    std::string text;
    bool ok;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"Hé", true, {0x48, 0xE0, 0x01}, ""},
      {"AA", true, {0x10, 0x10}, ""},  // a glyph wins over the plain byte
      {"ab", true, {0x61, 0x62}, ""},
      {"", true, {}, ""},
      {"Hè", false, {}, "missing glyph mapping for 'è'"},
      {"\xC3", false, {}, "missing glyph mapping for '\xC3'"},  // a cut sequence is one byte
  };
  for (const Case& c : cases) {
    Bytes out{0x99};
    std::string error;
    EXPECT_EQ(encode_text(c.text, out, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// ---- Frame step on the machine ---------------------------------------------

// The cartridge's title at ROM offset $7FC0 begins with "TE".
TEST_F(text_xlate_machine, a_rom_patch_applies_once_per_language_change_and_is_undone_by_off) {
  ASSERT_EQ(bytes_at(rom_at(0x7FC0), 2), (Bytes{'T', 'E'}));
  ASSERT_EQ(load("[[rom_patch]]\naddress = 0x7FC0\nsource_hex = \"54 45\"\nen_hex = \"61 62\"\n"), 1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FC0), 2), (Bytes{0x61, 0x62}));
  EXPECT_EQ(state().rom_applies, 1u);

  // Once applied, the ROM is not looked at again until the language changes.
  rom_at(0x7FC0)[0] = 'T';
  rom_at(0x7FC0)[1] = 'E';
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FC0), 2), (Bytes{'T', 'E'}));
  snes_text_xlate_set_language_c("en");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FC0), 2), (Bytes{0x61, 0x62}));
  EXPECT_EQ(state().rom_applies, 2u);

  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FC0), 2), (Bytes{'T', 'E'}));
  EXPECT_EQ(state().rom_applies, 3u);
  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(state().rom_applies, 3u);  // nothing left to restore
}

TEST_F(text_xlate_machine, the_first_language_that_gives_bytes_decides) {
  // English encodes to three bytes for a two-byte place: the first patch is
  // never applied in English, and French is not tried.
  ASSERT_EQ(load("fallback_en = \"fr\"\nfallback_de = \"en\"\n"
                 "[[rom_patch]]\naddress = 0x7FC0\nsource_hex = \"54 45\"\nen = \"abc\"\nfr_hex = \"66 72\"\n"
                 "de = \"è\"\n"
                 "[[rom_patch]]\naddress = 0x7FC2\nsource_hex = \"53 53\"\nde = \"è\"\nen = \"ss\"\n"),
            1);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FC0), 4), (Bytes{'T', 'E', 's', 's'}));
  EXPECT_EQ(state().rom_applies, 1u);
  EXPECT_EQ(last_error(), "");

  // German has no glyph for its text: the error is kept and English, next
  // in the chain, gives the bytes.
  rom_at(0x7FC2)[0] = 'S';
  rom_at(0x7FC2)[1] = 'S';
  snes_text_xlate_set_language_c("de");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FC0), 4), (Bytes{'T', 'E', 's', 's'}));
  EXPECT_EQ(state().rom_applies, 2u);
  EXPECT_EQ(last_error(), "missing glyph mapping for 'è'");
}

TEST_F(text_xlate_machine, wram_patches_take_bank_7e_7f_addresses_and_plain_offsets) {
  struct Case {
    uint32_t address;
    int64_t offset;  // -1: skipped
  } cases[] = {
      {0x7E1000, 0x1000}, {0x001000, 0x1000}, {0x7F0010, 0x10010}, {0x01FFFE, 0x1FFFE},
      {0x801000, -1},     {0x01FFFF, -1},     {0x7FFFFF, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::memset(machine->wram, 0, 0x20000);
    char table[256];
    std::snprintf(table, sizeof(table),
                  "[[ram_patch]]\naddress = 0x%X\nsource_hex = \"00 00\"\nen_hex = \"CA FE\"\n", c.address);
    ASSERT_EQ(load(table), 1);
    snes_text_xlate_on_frame_c();
    if (c.offset < 0) {
      EXPECT_EQ(state().ram_applies, 0u);
      continue;
    }
    EXPECT_EQ(state().ram_applies, 1u);
    EXPECT_EQ(bytes_at(machine->wram + c.offset, 2), (Bytes{0xCA, 0xFE}));
    // WRAM is checked at every step, but only recognised bytes are written,
    // and switching the language off leaves WRAM as it is.
    machine->wram[c.offset] = 0;
    machine->wram[c.offset + 1] = 0;
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(state().ram_applies, 2u);
    machine->wram[c.offset] = 0x12;
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(state().ram_applies, 2u);
    snes_text_xlate_set_language_c("off");
    machine->wram[c.offset] = 0xCA;
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(bytes_at(machine->wram + c.offset, 2), (Bytes{0xCA, 0xFE}));
  }
}

// The cartridge fills the BG1 map at VRAM word $0400 at boot: word $0401
// (bytes $0802/$0803) holds tile 1, written through $2118/$2119.
TEST_F(text_xlate_machine, a_vram_patch_comes_back_after_the_cartridge_writes_over_it) {
  ASSERT_EQ(load("[[vram_patch]]\naddress = 0x0802\nsource_hex = \"01 00\"\nen_hex = \"05 00\"\n"), 1);
  snes_text_xlate_on_frame_c();  // VRAM still empty: nothing recognised
  EXPECT_EQ(state().vram_applies, 0u);

  RtlRunFrame(0);  // boot: the map is written
  ASSERT_EQ(vram_word(0x401), 0x0001);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram_word(0x401), 0x0005);
  EXPECT_EQ(state().vram_applies, 1u);

  // A change that bypasses the data port is not seen: no rescan.
  vram_word(0x401) = 0x0001;
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram_word(0x401), 0x0001);
  vram_word(0x401) = 0x0005;

  // The cartridge boots again and writes its own map over the patch; the
  // PPU's data port tells the patcher, and the next step puts it back.
  RtlReset(0);
  RtlRunFrame(0);
  ASSERT_EQ(vram_word(0x401), 0x0001);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(vram_word(0x401), 0x0005);
  EXPECT_EQ(state().vram_applies, 2u);

  // Idle frames write no VRAM: nothing more to do.
  for (int i = 0; i < 3; i++) RtlRunFrame(0);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(state().vram_applies, 2u);
}

TEST_F(text_xlate_machine, vram_bytes_go_into_their_word_halves_and_guards_decide_alone) {
  struct Case {
    const char* name;
    const char* patch;
    uint16_t word;  // VRAM word checked, starting at 0x1234
    uint16_t expect;
  } cases[] = {
      {"high byte only", "address = 0x1001\nsource_hex = \"12\"\nen_hex = \"AB\"\n", 0x800, 0xAB34},
      {"low byte only", "address = 0x1000\nsource_hex = \"34\"\nen_hex = \"AB\"\n", 0x800, 0x12AB},
      {"unrecognised", "address = 0x1000\nsource_hex = \"00 00\"\nen_hex = \"AB CD\"\n", 0x800, 0x1234},
      {"guard holds", "address = 0x1000\nsource_hex = \"00 00\"\nen_hex = \"AB CD\"\n"
                      "guard_address = 0x2000\nguard_hex = \"77 66\"\n", 0x800, 0xCDAB},
      {"guard wrong", "address = 0x1000\nsource_hex = \"34 12\"\nen_hex = \"AB CD\"\n"
                      "guard_address = 0x2000\nguard_hex = \"77 00\"\n", 0x800, 0x1234},
      {"guard past the end", "address = 0x1000\nsource_hex = \"34 12\"\nen_hex = \"AB CD\"\n"
                             "guard_address = 0xFFFF\nguard_hex = \"00 00\"\n", 0x800, 0x1234},
      {"last two bytes", "address = 0xFFFE\nsource_hex = \"34 12\"\nen_hex = \"AB CD\"\n", 0x7FFF, 0xCDAB},
      {"one past the end", "address = 0xFFFF\nsource_hex = \"12 00\"\nen_hex = \"AB CD\"\n", 0x7FFF, 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vram_word(c.word) = 0x1234;
    vram_word(0x1000) = 0x6677;  // the guard's place
    ASSERT_EQ(load(std::string("[[vram_patch]]\n") + c.patch), 1);
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(vram_word(c.word), c.expect);
    EXPECT_EQ(state().vram_applies, c.expect == 0x1234 ? 0u : 1u);
  }
}

// A 32-bit sum of address and length would wrap to 1 and pass every bound.
TEST_F(text_xlate_machine, patches_at_the_top_of_the_address_space_are_skipped_everywhere) {
  ASSERT_EQ(load("[[rom_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"00 00\"\nen_hex = \"01 02\"\n"
                 "[[ram_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"00 00\"\nen_hex = \"01 02\"\n"
                 "[[vram_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"00 00\"\nen_hex = \"01 02\"\n"
                 "[[vram_patch]]\naddress = 0\nsource_hex = \"00 00\"\nen_hex = \"01 02\"\n"
                 "guard_address = 0xFFFFFFFF\nguard_hex = \"00 00\"\n"
                 // Last bytes of the ROM image: inside, so applied.
                 "[[rom_patch]]\naddress = 0x7FFE\nsource_hex = \"00 00\"\nen_hex = \"01 02\"\n"
                 "[[rom_patch]]\naddress = 0x7FFF\nsource_hex = \"00 00\"\nen_hex = \"01 02\"\n"),
            1);
  rom_at(0x7FFE)[0] = 0;
  rom_at(0x7FFE)[1] = 0;
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(bytes_at(rom_at(0x7FFE), 2), (Bytes{1, 2}));
  EXPECT_EQ(state().rom_applies, 1u);
  EXPECT_EQ(state().ram_applies, 0u);
  EXPECT_EQ(state().vram_applies, 0u);
}

TEST_F(text_xlate_machine, without_a_machine_the_lists_are_skipped_and_the_flags_still_clear) {
  ASSERT_EQ(load("[[rom_patch]]\naddress = 0x7FC0\nsource_hex = \"54 45\"\nen_hex = \"61 62\"\n"
                 "[[ram_patch]]\naddress = 0x10\nsource_hex = \"00\"\nen_hex = \"01\"\n"
                 "[[vram_patch]]\naddress = 0x0\nsource_hex = \"00\"\nen_hex = \"01\"\n"),
            1);
  machine->wram[0x10] = 0;
  Snes* saved_snes = g_snes;
  Ppu* saved_ppu = g_ppu;
  g_snes = nullptr;
  g_ppu = nullptr;
  snes_text_xlate_on_frame_c();
  g_snes = saved_snes;
  g_ppu = saved_ppu;
  EXPECT_FALSE(state().rom_pending);
  EXPECT_FALSE(state().vram_pending);
  EXPECT_NE(stats().find("\"rom_applies\":0,\"ram_applies\":0,\"vram_applies\":0}"), std::string::npos);

  // With the machine back, only WRAM is looked at again by itself.
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(state().rom_applies, 0u);
  EXPECT_EQ(state().ram_applies, 1u);
  EXPECT_EQ(state().vram_applies, 0u);
}

// ---- Debug answer ----------------------------------------------------------

TEST_F(text_xlate, stats_answer_and_its_cuts) {
  ASSERT_EQ(load("fallback_fr = \"de\"\nfallback_de = \"en\"\n[[glyph]]\nchar = \"é\"\nhex = \"82\"\n"
                 "[[rom_patch]]\n[[rom_patch]]\n[[entry]]\n",
                 "fr"),
            1);
  state().vram_applies = 12345678901234ull;
  const std::string expected = "{\"ok\":true,\"language\":\"fr\",\"effective_language\":\"en\",\"table\":\"" + path +
                               "\",\"rom_patches\":2,\"ram_patches\":1,\"vram_patches\":0,\"glyphs\":1,"
                               "\"language_fallbacks\":2,\"rom_applies\":0,\"ram_applies\":0,"
                               "\"vram_applies\":12345678901234}";
  EXPECT_EQ(stats(), expected);
  char buf[64];
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", buf, sizeof(buf)), int(expected.size()));

  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(snes_text_xlate_debug_json_c(nullptr, buf, 10), int(expected.size()));
  EXPECT_EQ(std::string(buf), expected.substr(0, 9));

  // "off" has no chain: it is its own effective language.
  snes_text_xlate_set_language_c(nullptr);
  EXPECT_NE(stats().find("\"language\":\"off\",\"effective_language\":\"off\""), std::string::npos);

  const std::string unsupported = "{\"ok\":false,\"error\":\"unsupported xlate command\"}";
  for (int capacity : {1, 10, 64}) {
    EXPECT_EQ(snes_text_xlate_debug_json_c("dump", buf, capacity), 48) << capacity;
    EXPECT_EQ(std::string(buf), unsupported.substr(0, size_t(capacity - 1)));
  }
  EXPECT_EQ(snes_text_xlate_debug_json_c(nullptr, nullptr, 64), 0);
  EXPECT_EQ(snes_text_xlate_debug_json_c(nullptr, buf, 0), 0);
}

// Control bytes in the table path or the language must leave valid JSON.
TEST_F(text_xlate, stats_answer_is_json_that_python_reads) {
  const std::string odd = dir.path + "/a\x01 \"q\" \\ \t\x1f.toml";
  tessera_test::write_text(odd, "");
  ASSERT_EQ(snes_text_xlate_init_c(odd.c_str(), "e\x02n"), 1) << last_error();
  tessera_test::write_text(dir.file("stats.json"), stats());
  const std::string script =
      "import json,sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "sys.stdout.write(repr((d['table'], d['language'])))\n";
  tessera_test::write_text(dir.file("check.py"), script);
  const std::string cmd = "python3 '" + dir.file("check.py") + "' '" + dir.file("stats.json") + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "('" + dir.path + "/a\\x01 \"q\" \\\\ \\t\\x1f.toml', 'e\\x02n')");
}
