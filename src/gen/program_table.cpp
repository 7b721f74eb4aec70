// The generated program's catalogue: every translated routine by guest PC
// with its entry per M/X state, the (empty) RAM-routine guard table, and the
// module record that names the program and the ROM it was generated from.
#include <cstring>

#include "recomp/funcs.h"
#include "recomp/program.h"
#include "runtime/dispatch.h"
#include "runtime/program_module.h"

namespace {

// Identity texts of this generated program and of the build; both are
// checked for form at compile time below.
constexpr char kProgramDigest[] = "6b657374726578a1c0ded15ba7c4e5f00000000000000000000000000000023a";
constexpr char kBuildDigest[] = "6275696c64000000000000000000000000000000000000000000000000000023";

// The ROM digest comes from the build setting TESSERA_ROM_SHA256 (64 hex
// digits). Unset, the placeholder of all zeros stands in: no image hashes to
// it, so snes_program_module_rom_matches refuses every image.
#ifndef TESSERA_ROM_SHA256
#define TESSERA_ROM_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
constexpr char kRomSha256Hex[] = TESSERA_ROM_SHA256;

constexpr bool lower_hex64(const char* s) {
  for (int i = 0; i < 64; ++i) {
    const char ch = s[i];
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return s[64] == 0;
}
static_assert(sizeof kProgramDigest == 65 && lower_hex64(kProgramDigest), "program digest: 64 lower-case hex digits");
static_assert(sizeof kBuildDigest == 65 && lower_hex64(kBuildDigest), "build digest: 64 lower-case hex digits");
static_assert(sizeof kRomSha256Hex == 65 && lower_hex64(kRomSha256Hex),
              "TESSERA_ROM_SHA256: 64 lower-case hex digits");

constexpr uint8_t nibble(char ch) { return uint8_t(ch <= '9' ? ch - '0' : ch - 'a' + 10); }

}  // namespace

// Sorted by guest PC, no PC twice: the dispatcher searches it by halves.
const DispatchEntry g_dispatch_table[] = {
    {0x008584, {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}, 0},
    {0x8085A5, {nullptr, nullptr, FrameDisplay_M1X0, nullptr}, 0},
    {0x8096FD, {bank_80_96FD_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x809701, {bank_80_9701_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80B0E1, {nullptr, nullptr, bank_80_B0E1_M1X0, nullptr}, 0},
    {0x818050, {bank_81_8050_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8182E6, {nullptr, Race_8182E6_M0X1, nullptr, nullptr}, 0},
    {0x818341, {bank_81_8341_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8183A4, {bank_81_83A4_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8184D2, {Race_8184D2_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8184DB, {bank_81_84DB_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x818515, {bank_81_8515_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x81857D, {bank_81_857D_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8185BB, {nullptr, Race_8185BB_M0X1, nullptr, nullptr}, 0},
    {0x818745, {bank_81_8745_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x818785, {bank_81_8785_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8187EB, {bank_81_87EB_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x818970, {bank_81_8970_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8189B9, {bank_81_89B9_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x818A17, {bank_81_8A17_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x818A4A, {Race_818A4A_M0X0, Race_818A4A_M0X1, Race_818A4A_M1X0, Race_818A4A_M1X1}, 0},
    {0x818B95, {bank_81_8B95_M0X0, bank_81_8B95_M0X1, bank_81_8B95_M1X0, bank_81_8B95_M1X1}, 0},
    {0x818B98, {bank_81_8B98_M0X0, bank_81_8B98_M0X1, bank_81_8B98_M1X0, bank_81_8B98_M1X1}, 0},
    {0x81AE59, {CameraUpdate_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x81B664, {Race_81B664_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x81B668, {Race_81B668_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x81B773, {bank_81_B773_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x81B77B, {Race_81B77B_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x81C5B3, {bank_81_C5B3_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x828000, {bank_82_8000_M0X0, bank_82_8000_M0X1, nullptr, nullptr}, 0},
    {0x82A6F1, {Race_82A6F1_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x82B8A7, {nullptr, nullptr, bank_82_B8A7_M1X0, nullptr}, 0},
    {0x82B8AB, {nullptr, nullptr, bank_82_B8AB_M1X0, nullptr}, 0},
    {0x82D353, {nullptr, nullptr, bank_82_D353_M1X0, nullptr}, 0},
    {0x82D357, {nullptr, nullptr, bank_82_D357_M1X0, nullptr}, 0},
    {0x83ED33, {Race_83ED33_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x83EF10, {Race_83EF10_M0X0, nullptr, nullptr, nullptr}, 0},
};
const uint32_t g_dispatch_table_count = sizeof g_dispatch_table / sizeof g_dispatch_table[0];

// No routine of this program runs from work RAM; the one row matches no PC.
const RamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFFu, 0, 0}};
const uint32_t g_ram_routine_guard_count = 1;

ProgramModule g_program_module;

int snes_program_module_register_generated() {
  g_program_module.id = "main";
  g_program_module.label = "";
  g_program_module.program_digest = kProgramDigest;
  g_program_module.build_digest = kBuildDigest;
  g_program_module.dispatch_table = g_dispatch_table;
  g_program_module.dispatch_count = g_dispatch_table_count;
  g_program_module.ram_guards = g_ram_routine_guards;
  g_program_module.ram_guard_count = g_ram_routine_guard_count;
  g_program_module.expected_rom_size = 0x200000;
  for (int i = 0; i < 32; ++i)
    g_program_module.rom_sha256[i] = uint8_t(nibble(kRomSha256Hex[2 * i]) << 4 | nibble(kRomSha256Hex[2 * i + 1]));
  // The dispatcher reads these tables whenever no program is selected.
  cpu_dispatch_set_builtin_tables(g_dispatch_table, g_dispatch_table_count, g_ram_routine_guards,
                                  g_ram_routine_guard_count);
  // Each ROM load then decides which of them may run natively.
  cpu_dispatch_set_rom_check(snes_program_check_rom);
  return snes_program_module_register(&g_program_module);
}
