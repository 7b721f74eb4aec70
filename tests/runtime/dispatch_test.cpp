/*
 * Checks how a 24-bit guest address leads to a translated routine, or to the interpreter when no
 * routine fits, with fakes standing in for both. Each fake appends what it was given to g_calls
 * and returns its own code, 100 + Id for a routine and 7, 8 or 9 for the interpreter hooks, so the
 * result shows which path ran. The selected program, hooks and ROM mapper are shared by the whole
 * process, so the fixture installs them before a test and removes them afterwards. Tests steer a
 * lookup through the CPU flags, g_ram and g_split_banks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/program_module.h"

namespace {

// --- Recording fakes ---
struct Call {
  std::string who;
  uint8_t pb;
  uint8_t hrv;
  uint16_t s;
  uint32_t a, b;  // hook arguments (target, own/call pc)
  // Depends on the fake: the S argument for "popped", the frame size for "run_call_frame",
  // otherwise 0.
  uint32_t c;
};
std::vector<Call> g_calls;

// One instantiation per Id gives each table slot its own function pointer and its own result, so a
// wrong variant shows up as a wrong number. PB, host_return_valid and S are copied at entry, which
// records what the dispatcher had set by then.
template <int Id>
RecompSkip fake_routine(CpuState* st) {
  g_calls.push_back({"r" + std::to_string(Id), st->PB, st->host_return_valid, st->S, 0, 0, 0});
  return 100 + Id;
}

RecompSkip fake_popped(CpuState* st, uint32_t target, uint32_t own, uint16_t s) {
  g_calls.push_back({"popped", st->PB, st->host_return_valid, st->S, target, own, s});
  return 7;
}
RecompSkip fake_run_call(CpuState* st, uint32_t target, uint32_t call) {
  g_calls.push_back({"run_call", st->PB, st->host_return_valid, st->S, target, call, 0});
  return 8;
}
RecompSkip fake_run_call_frame(CpuState* st, uint32_t target, uint32_t call, uint8_t size, void*) {
  g_calls.push_back({"run_call_frame", st->PB, st->host_return_valid, st->S, target, call, size});
  return 9;
}

// A LoROM-like cartridge: banks $00 and $80 show the same bytes unless the
// test asks for split banks.
uint8_t s_fake_rom[0x100000];
bool g_split_banks;
const uint8_t* fake_rom_ptr(uint8_t bank, uint16_t addr) {
  if (addr < 0x8000) return nullptr;
  // Bit 7 of the bank is dropped, so $00:8123 and $80:8123 both give offset 0x123. With split
  // banks the second becomes 0x80123. No test writes s_fake_rom, so the two halves differ in the
  // address returned and not in their contents.
  uint32_t off = (uint32_t(bank & 0x7F) << 15 | (addr & 0x7FFF)) & 0x7FFFF;
  if (g_split_banks && (bank & 0x80)) off += 0x80000;
  return &s_fake_rom[off];
}

constexpr uint32_t kWramRoutine = 0x7E2000;
constexpr uint32_t kWramNoGuard = 0x7E3000;

// Rows must stay in ascending address order for the binary search. The four slots are indexed by M
// * 2 + X, so the lone routine at $80:8100 serves M=1, X=0. The last field is the number of inline
// argument bytes.
const DispatchEntry kTable[] = {
    {0x7E2000, {fake_routine<20>, nullptr, nullptr, nullptr}, 0},
    {0x7E3000, {fake_routine<30>, nullptr, nullptr, nullptr}, 0},
    {0x808000, {fake_routine<0>, fake_routine<1>, fake_routine<2>, fake_routine<3>}, 0},
    {0x808100, {nullptr, nullptr, fake_routine<4>, nullptr}, 0},
    {0x808123, {fake_routine<5>, nullptr, nullptr, nullptr}, 2},
};
// Filled in by SetUp, because the hash depends on the WRAM pattern written there. It covers
// kWramRoutine only; kWramNoGuard has a table row but deliberately no guard.
RamRoutineGuard g_guards[1];

const DispatchInterpHooks kHooks = {fake_popped, fake_run_call, fake_run_call_frame};

class dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_dispatch_reset_for_tests();
    cpu_state_init(&st, g_ram);
    std::memset(g_ram, 0, sizeof g_ram);
    for (int i = 0; i < 16; i++) g_ram[0x2000 + i] = uint8_t(0xA0 + i);
    // The hash has to be taken after the 16 pattern bytes are written, since it is the snapshot
    // that live WRAM is compared with.
    g_guards[0] = {kWramRoutine, 16, recomp_fnv1a(&g_ram[0x2000], 16)};
    cpu_select_program(kTable, 5, g_guards, 1);
    cpu_dispatch_set_interp_hooks(&kHooks);
    cpu_dispatch_set_rom_mapper(fake_rom_ptr, s_fake_rom, sizeof s_fake_rom);
    g_split_banks = false;
    g_calls.clear();
  }
  // The hooks and the mapper point at objects of this test file, so they are withdrawn before the
  // dispatcher is used elsewhere.
  void TearDown() override {
    cpu_dispatch_set_interp_hooks(nullptr);
    cpu_dispatch_set_rom_mapper(nullptr, nullptr, 0);
    cpu_dispatch_reset_for_tests();
  }
  // Sets the live register widths, which pick the slot within a row.
  void set_mx(int m, int x) {
    st.m_flag = uint8_t(m);
    st.x_flag = uint8_t(x);
  }
  CpuState st{};
};

}  // namespace

TEST_F(dispatch, live_mx_selects_the_variant) {
  for (int mx = 0; mx < 4; mx++) {
    g_calls.clear();
    set_mx(mx >> 1, mx & 1);
    // PB and host_return_valid start at values the dispatch must replace, so the later checks for
    // 0x80 and 0 cannot pass by accident.
    st.PB = 0x12;
    st.host_return_valid = 3;
    EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x808000, 0x1F0, 0x80FFFF), RecompSkip(100 + mx));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].who, "r" + std::to_string(mx));
    EXPECT_EQ(g_calls[0].pb, 0x80);
    EXPECT_EQ(g_calls[0].hrv, 0);
    EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x808000), 1);
  }
  // Only the low bit of each flag byte counts; the target is taken mod 2^24.
  st.m_flag = 3;
  st.x_flag = 2;
  g_calls.clear();
  // 3 & 1 is 1 and 2 & 1 is 0, which selects slot 2 and so result 102. The top byte 0xFF of the
  // target is dropped.
  EXPECT_EQ(cpu_dispatch_pc(&st, 0xFF808000, 0x1F0), 102u);
}

TEST_F(dispatch, sorted_search_finds_every_row_and_nothing_between) {
  // A table of 37 rows like the game's, every row reachable by binary search.
  static DispatchEntry big[37];
  // The inline byte count doubles as the row number, so the lookup below proves that it found row
  // i and not a neighbour.
  for (int i = 0; i < 37; i++) big[i] = {uint32_t(0x808000 + 0x40 * i), {fake_routine<9>, nullptr, nullptr, nullptr}, uint8_t(i)};
  cpu_select_program(big, 37, nullptr, 0);
  set_mx(0, 0);
  for (int i = 0; i < 37; i++) {
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x808000 + 0x40 * i), i);
    EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x808000 + 0x40 * i), 1) << i;
    EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x808000 + 0x40 * i + 1), 0) << i;
  }
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x807FFF), 0);
}

TEST_F(dispatch, missing_variant_and_missing_row) {
  set_mx(0, 0);  // the row at $80:8100 has M1X0 only
  st.S = 0x1E0;
  st.host_return_valid = 2;
  // The row exists but its M0X0 slot is null. The interpreter is then handed the target, the
  // dispatching routine's own address and the S argument, and its result 7 is passed through.
  EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x808100, 0x1F2, 0x818050), 7u);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].who, "popped");
  EXPECT_EQ(g_calls[0].a, 0x808100u);
  EXPECT_EQ(g_calls[0].b, 0x818050u);
  EXPECT_EQ(g_calls[0].c, 0x1F2u);
  EXPECT_EQ(g_calls[0].pb, 0x80);
  EXPECT_EQ(g_calls[0].hrv, 0);

  // The paired form enters translations only: 0 with the state untouched.
  g_calls.clear();
  CpuState before = st;
  EXPECT_EQ(cpu_dispatch_pc_paired(&st, 0x808100, 3), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x808100), 0);
  set_mx(1, 0);
  // With M=1 the same row yields fake_routine<4>. The third argument reaches the routine as
  // host_return_valid, unlike the unpaired form, which clears it.
  EXPECT_EQ(cpu_dispatch_pc_paired(&st, 0x808100, 3), 104u);
  EXPECT_EQ(g_calls.back().hrv, 3);

  // No row at all: S and PB are set, result 0, the interpreter is not asked.
  g_calls.clear();
  st.PB = 0;
  EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x829999, 0x1F5, 0x818050), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(st.S, 0x1F5);
  EXPECT_EQ(st.PB, 0x82);

  // The hit is the paired entry that returned 104. The misses are the interpreted dispatch, the
  // refused paired entry and the absent row; the has_entry queries are not counted.
  uint64_t found = 0, missed = 0;
  cpu_dispatch_found_totals(&found, &missed);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(missed, 3u);
  // Either output may be null.
  cpu_dispatch_found_totals(nullptr, nullptr);
}

TEST_F(dispatch, mirror_bank_retry) {
  set_mx(0, 0);
  // $00:8123 has no row; $80:8123 does, and both banks show the same bytes.
  st.PB = 0x55;
  EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x008123, 0x1F0, 0xFFFFFF), 105u);
  // PB takes the bank that was asked for, not the bank of the row that matched.
  EXPECT_EQ(g_calls.back().pb, 0x00);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x008123), 1);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x008123), 2);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x008123, 0), "compiled_entry_available_check_policy");

  // A mirror row without the live variant goes to the interpreter.
  set_mx(1, 1);
  g_calls.clear();
  // The retry finds the row at $80:8123, but its M1X1 slot is null. The interpreter receives the
  // requested address $00:8123, not the mirror.
  EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x008123, 0x1F0, 0x00ABCD), 7u);
  EXPECT_EQ(g_calls.back().who, "popped");
  EXPECT_EQ(g_calls.back().a, 0x008123u);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x008123, 3), "missing_exact_variant");

  // Split banks: no retry, so no row.
  set_mx(0, 0);
  g_split_banks = true;
  g_calls.clear();
  st.PB = 0x55;
  // With no row at all the result is 0 and no hook runs, yet S and PB are still updated, as for
  // any absent row.
  EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x008123, 0x1F7, 0xFFFFFF), 0u);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(st.S, 0x1F7);
  EXPECT_EQ(st.PB, 0x00);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x008123), 0);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x008123), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x008123, 0), "missing_entry");

  // Without a cartridge to ask, the retry goes ahead.
  cpu_dispatch_set_rom_mapper(nullptr, nullptr, 0);
  // g_split_banks is still true here, but it only acts through the mapper that was just removed.
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x008123), 1);
  // Outside ROM space ($0000-$7FFF or banks $40-$7F/$C0-$FF) there is never a retry.
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x400123 | 0x8000), 0);
}

TEST_F(dispatch, calls_push_and_fall_back) {
  set_mx(0, 0);
  st.S = 0x1FF;
  st.PB = 0x81;
  // A translated callee: return bytes call+2 pushed, hrv 2, PB unchanged.
  EXPECT_EQ(cpu_dispatch_call_pc(&st, 0x808000, 0x81A0FF), 100u);
  EXPECT_EQ(g_calls.back().hrv, 2);
  EXPECT_EQ(g_calls.back().pb, 0x81);
  EXPECT_EQ(g_calls.back().s, 0x1FD);
  EXPECT_EQ(g_ram[0x1FF], 0xA1);
  EXPECT_EQ(g_ram[0x1FE], 0x01);
  // Untranslated: the interpreter runs the call.
  g_calls.clear();
  st.S = 0x1FF;
  EXPECT_EQ(cpu_dispatch_call_pc(&st, 0x808100, 0x81A000), 8u);
  EXPECT_EQ(g_calls.back().who, "run_call");
  EXPECT_EQ(g_calls.back().a, 0x808100u);
  EXPECT_EQ(g_calls.back().b, 0x81A000u);
  // Already pushed: the frame size is handed over, the fallback gets it too.
  g_calls.clear();
  st.S = 0x1F0;
  // Nothing is pushed here, so S stays at $01F0, and the frame size 3 becomes host_return_valid.
  // The row is found through the mirror bank.
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(&st, 0x008123, 0x80C000, 3, nullptr), 105u);
  EXPECT_EQ(g_calls.back().hrv, 3);
  EXPECT_EQ(g_calls.back().s, 0x1F0);
  g_split_banks = true;
  // Split banks leave this address without a row. A call still goes to the interpreter in that
  // case, whereas cpu_dispatch_pc_from returns 0.
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(&st, 0x008123, 0x80C000, 3, nullptr), 9u);
  EXPECT_EQ(g_calls.back().who, "run_call_frame");
  EXPECT_EQ(g_calls.back().c, 3u);
}

TEST_F(dispatch, ram_guard_refusals_and_notices) {
  set_mx(0, 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(kWramRoutine, 0), "compiled_entry_available_check_policy");
  EXPECT_EQ(cpu_dispatch_pc_from(&st, kWramRoutine, 0x1F0, 0xFFFFFF), 120u);

  g_ram[0x2005] ^= 0xFF;  // the routine's bytes change
  EXPECT_STREQ(cpu_dispatch_entry_reason(kWramRoutine, 0), "ram_guard_mismatch");
  const uint32_t expected = g_guards[0].fnv1a;
  const uint32_t got = recomp_fnv1a(&g_ram[0x2000], 16);
  testing::internal::CaptureStderr();
  // Ten refusals must print only at counts 1, 2, 4 and 8. The reason query above does not advance
  // the count, or the first notice would not say x1.
  for (int i = 0; i < 10; i++) {
    g_calls.clear();
    EXPECT_EQ(cpu_dispatch_pc_from(&st, kWramRoutine, 0x1F0, 0x7E2100), 7u);
    EXPECT_EQ(g_calls.back().who, "popped");
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string want;
  for (int n : {1, 2, 4, 8}) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
                  "%08X); running interpreter floor [x%d]\n",
                  expected, got, n);
    want += line;
  }
  EXPECT_EQ(err, want);

  // A translated WRAM routine without a guard row is never entered.
  EXPECT_STREQ(cpu_dispatch_entry_reason(kWramNoGuard, 0), "ram_guard_missing");
  testing::internal::CaptureStderr();
  // Unlike the reason query, has_entry applies the guard with its notice, so it prints x1 and the
  // paired attempt prints x2.
  EXPECT_EQ(cpu_dispatch_has_entry(&st, kWramNoGuard), 0);
  EXPECT_EQ(cpu_dispatch_pc_paired(&st, kWramNoGuard, 2), 0u);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running interpreter floor "
            "[x1]\n"
            "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running interpreter floor "
            "[x2]\n");
}

TEST_F(dispatch, selection_and_rom_mapping) {
  set_mx(0, 0);
  cpu_select_interpreted_program();
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x808000), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x808000, 0), "missing_entry");
  // Null selection returns to the built-in tables (installed by the program).
  static const DispatchEntry builtin[] = {{0x818050, {fake_routine<7>, nullptr, nullptr, nullptr}, 0}};
  cpu_dispatch_set_builtin_tables(builtin, 1, nullptr, 0);
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x818050), 1);
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x808000), 0);
  cpu_dispatch_set_builtin_tables(nullptr, 0, nullptr, 0);
  // Removing the built-in tables takes effect at once, without another selection.
  EXPECT_EQ(cpu_dispatch_has_entry(&st, 0x818050), 0);

  // ROM mapping check: $80:8000 is ROM offset 0 on this cartridge.
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x808000, 0, 4), 1);
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x808000, 1, 4), 0);
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x808000, 0, 5), 0);
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x808000, 0, 0), 0);
  // The offset is 0xFFFFE, so four bytes would run past the 0x100000-byte image.
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x808000, sizeof s_fake_rom - 2, 4), 0);
  cpu_dispatch_set_rom_mapper(nullptr, nullptr, 0);
  // Without a mapper this check fails, while the mirror-bank retry goes ahead.
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x808000, 0, 4), 0);
}

TEST_F(dispatch, without_an_interpreter_the_fallbacks_continue_and_say_so) {
  cpu_dispatch_set_interp_hooks(nullptr);
  set_mx(0, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_dispatch_pc_from(&st, 0x808100, 0x1F2, 0xFFFFFF), 0u);
  EXPECT_EQ(st.S, 0x1F2);
  st.S = 0x1FF;
  // The return address is pushed before the fallback is reached, so giving up must also take those
  // two bytes off again.
  EXPECT_EQ(cpu_dispatch_call_pc(&st, 0x808100, 0x808000), 0u);
  EXPECT_EQ(st.S, 0x1FF);  // back above the pushed return bytes
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not linked"), std::string::npos);
}

TEST_F(dispatch, dispatch_log_is_disabled) {
  EXPECT_EQ(cpu_dispatch_log_count(), 0);
  EXPECT_EQ(cpu_dispatch_log_at(0), nullptr);
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  CpuDispatchLogDumpJson(f);
  // Closing the stream makes buf and len valid; the buffer then belongs to the caller, hence the
  // free below.
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len), "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
  std::free(buf);
}
