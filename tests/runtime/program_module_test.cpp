#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/program_module.h"
#include "util/sha.h"

namespace {

RecompSkip module_routine(CpuState*) { return 0; }

const DispatchEntry kModuleTable[] = {{0x828000, {module_routine, module_routine, nullptr, nullptr}, 0}};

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
    ids[i] = "mod" + std::to_string(i);
    mods[i] = make_module(ids[i].c_str());
    EXPECT_EQ(snes_program_module_register(&mods[i]), 1);
  }
  // Same id, another record (byte-wise comparison, not pointer identity).
  std::string dup = "mod3";
  ProgramModule twin = make_module(dup.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_program_module_register(&twin), 0);
  EXPECT_EQ(snes_program_module_register(&mods[3]), 0);
  ids[16] = "mod16";
  mods[16] = make_module(ids[16].c_str());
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
  m.expected_rom_size = 0x200000;
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), image.size()), 0);
  m.expected_rom_size = 0;
  image[100] ^= 1;
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), image.size()), 0);
  EXPECT_EQ(snes_program_module_rom_matches(nullptr, image.data(), image.size()), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&m, nullptr, image.size()), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&m, image.data(), 0), 0);

  // The digest itself against published FIPS 180-4 examples.
  uint8_t d[32];
  sha256_compute(reinterpret_cast<const uint8_t*>("abc"), 3, d);
  EXPECT_EQ(d[0], 0xBA);
  EXPECT_EQ(d[31], 0xAD);
  const char* two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  sha256_compute(reinterpret_cast<const uint8_t*>(two_blocks), std::strlen(two_blocks), d);
  EXPECT_EQ(d[0], 0x24);
  EXPECT_EQ(d[1], 0x8D);
  EXPECT_EQ(d[31], 0xC1);
  sha256_compute(nullptr, 0, d);
  EXPECT_EQ(d[0], 0xE3);
  EXPECT_EQ(d[31], 0x55);
}

TEST(program_module, select_installs_the_module_tables) {
  snes_program_module_reset_for_tests();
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
  snes_program_module_select(nullptr);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x828000), 0);
  snes_program_module_reset_for_tests();
}
