/*
 * Tests the registry of program modules, the check of a ROM image against a module's size and
 * digest, SHA-256 itself, and the switch that puts a module's dispatch table in force. The
 * registry and the dispatch lookup are process-wide state, so the tests that use them reset them
 * first and clear the registry at the end. Registering a module does not make its routines
 * reachable; selecting it does. The ROM check works on a bare record that was not registered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/program_module.h"
#include "util/sha.h"

namespace {

// Only its address matters: the tests look the entry up and do not run it.
RecompSkip module_routine(CpuState*) { return 0; }

// One address with four variant slots, the last two null. The select test looks it up with m_flag
// 0 and x_flag 1 and expects a hit.
const DispatchEntry kModuleTable[] = {{0x828000, {module_routine, module_routine, nullptr, nullptr}, 0}};

// Value initialisation zeroes what is not set here, so expected_rom_size starts at 0 and the
// digest is blank until rom_matches fills it. The id pointer is stored as given, so the caller's
// string must outlive the record.
ProgramModule make_module(const char* id) {
  ProgramModule m{};
  m.id = id;
  m.label = "";
  m.dispatch_table = kModuleTable;
  m.dispatch_count = 1;
  m.program_digest = "";
  m.build_digest = "";
  return m;
}

}  // namespace

TEST(program_module, register_refusals_and_lookup) {
  snes_program_module_reset_for_tests();
  // Static because lookups hand back the address of the registered record itself, so a record must
  // stay put while registered. Seventeen is one more than the registry holds.
  static ProgramModule mods[17];
  static std::string ids[17];
  ProgramModule no_id = make_module(nullptr);
  ProgramModule empty_id = make_module("");

  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_program_module_register(nullptr), 0);
  EXPECT_EQ(snes_program_module_register(&no_id), 0);
  EXPECT_EQ(snes_program_module_register(&empty_id), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string() +
                                                        "[program-module] refusing a module with no id\n"
                                                        "[program-module] refusing a module with no id\n"
                                                        "[program-module] refusing a module with no id\n");

  for (int i = 0; i < 16; i++) {
    // Fill the array slot first, then take c_str: the pointer stays good because the string is
    // neither moved nor changed afterwards.
    ids[i] = "mod" + std::to_string(i);
    mods[i] = make_module(ids[i].c_str());
    EXPECT_EQ(snes_program_module_register(&mods[i]), 1);
  }
  // Same id, another record (byte-wise comparison, not pointer identity).
  std::string dup = "mod3";
  ProgramModule twin = make_module(dup.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_program_module_register(&twin), 0);
  // Registering the very same record again is refused as a duplicate too.
  EXPECT_EQ(snes_program_module_register(&mods[3]), 0);
  ids[16] = "mod16";
  mods[16] = make_module(ids[16].c_str());
  // A fresh id, so only the full registry can refuse it.
  EXPECT_EQ(snes_program_module_register(&mods[16]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-module] duplicate module id 'mod3' -- two generated trees claim the same identity; the second "
            "is ignored\n"
            "[program-module] duplicate module id 'mod3' -- two generated trees claim the same identity; the second "
            "is ignored\n"
            "[program-module] registry full (16); module 'mod16' dropped\n");

  EXPECT_EQ(snes_program_module_count(), 16u);
  EXPECT_EQ(snes_program_module_find("mod3"), &mods[3]);  // the first registration wins
  EXPECT_EQ(snes_program_module_find("MOD3"), nullptr);
  EXPECT_EQ(snes_program_module_find(nullptr), nullptr);
  EXPECT_EQ(snes_program_module_at(0), &mods[0]);
  EXPECT_EQ(snes_program_module_at(15), &mods[15]);
  EXPECT_EQ(snes_program_module_at(16), nullptr);
  snes_program_module_reset_for_tests();
}

TEST(program_module, rom_matches) {
  std::vector<uint8_t> image(0x1234);
  for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7);
  ProgramModule m = make_module("main");
  sha256_compute(image.data(), image.size(), m.rom_sha256);

  m.expected_rom_size = 0;  // any size
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), image.size()), 1);
  m.expected_rom_size = 0x1234;
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), image.size()), 1);
  // The digest still matches here, so the size alone causes the refusal.
  m.expected_rom_size = 0x200000;
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), image.size()), 0);
  m.expected_rom_size = 0;
  // Byte 100 was 700 & $FF = $BC and becomes $BD; with any size allowed, one flipped bit must be
  // enough to fail the digest.
  image[100] ^= 1;
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), image.size()), 0);
  EXPECT_EQ(snes_program_module_rom_matches(nullptr, image.data(), image.size()), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&m, nullptr, image.size()), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), 0), 0);

}

namespace {

// High nibble first, in lower case to match the expected strings: $BA gives "ba", and 32 bytes
// give 64 characters.
std::string hex(const uint8_t d[32]) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; i++) {
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

}  // namespace

TEST(program_module, sha256_whole_digests) {
  // Published FIPS 180-4 examples, then lengths around the padding edges
  // (a 55-byte message still fits its length into one block, 56 does not)
  // and a large input; byte i of those is (31 i + 7) & $FF.
  uint8_t d[32];
  sha256_compute(reinterpret_cast<const uint8_t*>("abc"), 3, d);
  EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const char* two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  sha256_compute(reinterpret_cast<const uint8_t*>(two_blocks), std::strlen(two_blocks), d);
  EXPECT_EQ(hex(d), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A null pointer is accepted with length 0 and gives the digest of the empty message.
  sha256_compute(nullptr, 0, d);
  EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
      {56, "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
      {63, "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
      {64, "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
      {65, "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
      {1u << 20, "06b7bbfb7824aa03382051691630eb26de85102d1b08a81e907ec0744cd8a286"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.length);
    for (size_t i = 0; i < c.length; i++) bytes[i] = uint8_t(i * 31 + 7);
    sha256_compute(bytes.data(), bytes.size(), d);
    EXPECT_EQ(hex(d), c.digest) << c.length << " bytes";
  }
}

TEST(program_module, select_installs_the_module_tables) {
  snes_program_module_reset_for_tests();
  // Lookups go through shared dispatch state, so a table left by another test could already answer
  // for $828000.
  cpu_dispatch_reset_for_tests();
  static ProgramModule m = make_module("alt");
  ASSERT_EQ(snes_program_module_register(&m), 1);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  CpuState st{};
  cpu_state_init(&st, g_ram);
  st.m_flag = 0;
  st.x_flag = 1;
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x828000), 0);
  snes_program_module_select(&m);
  EXPECT_EQ(snes_program_module_active(), &m);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x828000), 1);
  // Selecting null takes the table out again, so the lookup that just hit must miss.
  snes_program_module_select(nullptr);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x828000), 0);
  snes_program_module_reset_for_tests();
}
