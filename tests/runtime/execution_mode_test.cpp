/*
 * Checks how the execution mode is chosen from two environment switches and a build default, what
 * is printed about it, and how optimizations and fallbacks are counted. The mode is resolved once
 * and then kept for the process, so tests reset that state before resolving again. Messages go to
 * stderr, and the tests capture them to check both their wording and how often they appear.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/execution_mode.h"

namespace {
// Resolves with the given switches, returning the mode and the messages.
int32_t resolve(const char* mode_env, const char* floor_env, int32_t build_default, std::string* err) {
  // A null argument removes the variable, while "" sets it to an empty value; the table below
  // covers both.
  if (mode_env) setenv("TESSERA_EXECUTION_MODE", mode_env, 1); else unsetenv("TESSERA_EXECUTION_MODE");
  if (floor_env) setenv("TESSERA_FORCE_FLOOR", floor_env, 1); else unsetenv("TESSERA_FORCE_FLOOR");
  // Without the reset, the mode kept from an earlier call would be returned and no message
  // printed.
  tessera_execution_reset_for_tests();
  testing::internal::CaptureStderr();
  int32_t m = tessera_execution_mode(build_default);
  *err = testing::internal::GetCapturedStderr();
  // Both switches are removed again so that they cannot influence a later test.
  unsetenv("TESSERA_EXECUTION_MODE");
  unsetenv("TESSERA_FORCE_FLOOR");
  return m;
}
}  // namespace

TEST(execution_mode, switch_table) {
  struct Case {
    const char* mode_env;
    const char* floor_env;
    int32_t build_default;
    int32_t expected;
    const char* policy_line;
  };
  // Modes run 0 off, 1 on, 2 force, 3 verify, 4 auto. Names match in any case, with "HLE" for on
  // and "lle" for off. A floor switch of "1" beats the mode switch, but "0" and "" do not. An
  // empty or unknown mode leaves the build default in place.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0, "policy=off (default off, from build default)"},
      {nullptr, nullptr, 4, 4, "policy=auto (default auto, from build default)"},
      {"HLE", nullptr, 0, 1, "policy=on (default off, from TESSERA_EXECUTION_MODE)"},
      {"lle", nullptr, 1, 0, "policy=off (default on, from TESSERA_EXECUTION_MODE)"},
      {"Verify", nullptr, 0, 3, "policy=verify (default off, from TESSERA_EXECUTION_MODE)"},
      {"force", "1", 0, 0, "policy=off (default off, from TESSERA_FORCE_FLOOR)"},
      {"force", "0", 0, 2, "policy=force (default off, from TESSERA_EXECUTION_MODE)"},
      {"force", "", 0, 2, "policy=force (default off, from TESSERA_EXECUTION_MODE)"},
      {"", nullptr, 2, 2, "policy=force (default force, from build default)"},
      {"turbo", nullptr, 1, 1, "policy=on (default on, from build default)"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(resolve(c.mode_env, c.floor_env, c.build_default, &err), c.expected) << (c.mode_env ? c.mode_env : "-");
    EXPECT_NE(err.find(c.policy_line), std::string::npos) << err;
  }
  std::string err;
  resolve("turbo", nullptr, 1, &err);
  // Position 0 means the complaint comes before the policy line.
  EXPECT_EQ(err.find("[execution_mode] ignoring TESSERA_EXECUTION_MODE='turbo' (expected off|on|force|verify|auto)\n"), 0u)
      << err;
  resolve("verify", nullptr, 0, &err);
  // The whole output is compared, so this holds only while no optimization is registered.
  EXPECT_EQ(err,
            "[execution_mode] policy=verify (default off, from TESSERA_EXECUTION_MODE) \xE2\x80\x94 optimized=allowed "
            "publishes=floor registered=0\n"
            "[execution_mode] no optimized replacements are registered in this build \xE2\x80\x94 every policy runs "
            "the faithful floor.\n");
}

TEST(execution_mode, resolves_once) {
  std::string err;
  EXPECT_EQ(resolve("on", nullptr, 0, &err), 1);
  setenv("TESSERA_EXECUTION_MODE", "off", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_execution_mode(3), 1);  // another default, changed switch: same result, no message
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("TESSERA_EXECUTION_MODE");
  // Drops the kept mode so that a later test does not inherit "on".
  tessera_execution_reset_for_tests();
}

TEST(execution_mode, predicates) {
  const char* names[] = {"off", "on", "force", "verify", "auto"};
  for (int32_t m = 0; m < 5; m++) {
    EXPECT_STREQ(tessera_execution_mode_name(m), names[m]);
    // Only off forbids optimized code. Verify allows it and yet publishes the floor's result, so
    // it is true in both this check and the next.
    EXPECT_EQ(tessera_execution_optimized_allowed(m), m != 0);
    EXPECT_EQ(tessera_execution_publishes_floor(m), m == 0 || m == 3);
    EXPECT_EQ(tessera_execution_fallback_is_failure(m), m == 2);
  }
  // Values outside 0 to 4 are named like mode 0.
  EXPECT_STREQ(tessera_execution_mode_name(7), "off");
  EXPECT_STREQ(tessera_execution_mode_name(-1), "off");
}

TEST(execution_mode, registry_and_fallbacks) {
  tessera_execution_reset_for_tests();
  // Static storage keeps the c_str() pointers valid after the test body ends, whether or not the
  // registry copies the names.
  static std::string names[33];
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_execution_register_optimization(nullptr), 0);
  EXPECT_EQ(tessera_execution_register_optimization(""), 0);
  // One more than the listing shows, so opt32 is registered and counted but left out of the list.
  for (int i = 0; i < 33; i++) {
    names[i] = "opt" + std::to_string(i);
    tessera_execution_register_optimization(names[i].c_str());
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[execution_mode] registered optimization: opt32\n"), std::string::npos);
  EXPECT_EQ(tessera_execution_optimization_count(), 33u);
  // The listing names the first 32 only.
  testing::internal::CaptureStderr();
  // This is the first resolution since the reset, so it prints the policy line and the listing.
  tessera_execution_mode(1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("registered=33\n"), std::string::npos);
  EXPECT_NE(err.find("[execution_mode]   optimization[31]=opt31\n"), std::string::npos);
  EXPECT_EQ(err.find("opt32"), std::string::npos);

  testing::internal::CaptureStderr();
  // The first call passes null, which is reported as "(unnamed)" and still counted.
  for (int i = 0; i < 512; i++) tessera_execution_note_fallback(i == 0 ? nullptr : "blit");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tessera_execution_fallback_count(), 512u);
  size_t lines = 0;
  // The comparison adds 1 for each newline, giving one count per notice.
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 10u);  // 1-8, 256, 512
  EXPECT_EQ(err.find("[execution_mode] FALLBACK to floor: (unnamed) (total 1)\n"), 0u);
  EXPECT_NE(err.find("[execution_mode] FALLBACK to floor: blit (total 8)\n"), std::string::npos);
  EXPECT_EQ(err.find("(total 9)"), std::string::npos);
  EXPECT_NE(err.find("[execution_mode] FALLBACK to floor: blit (total 256)\n"), std::string::npos);
  tessera_execution_reset_for_tests();
}
