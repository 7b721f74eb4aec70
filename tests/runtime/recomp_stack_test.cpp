/*
 * Tests the shadow call stack kept for recompiled routines: how a return S is resolved to the
 * number of frames to unwind, how a tail jump hands on its return context, what happens past 64
 * frames, and what the logs and dumps print. Pushes read S and the return-frame size from g_cpu,
 * so these are set first; a waiting tail context is taken after the push and marks the top frame.
 * The stack, the tail context and the abandon log are global, so each test starts from
 * recomp_stack_reset_for_tests, directly or through build.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/recomp_stack.h"

namespace {

// s is the S at entry and hrv the return-frame size in bytes, 2 for a JSR and 3 for a JSL; 1 is an
// old boolean form that is recorded as 0.
struct FrameSpec {
  uint16_t s;
  uint8_t hrv;
  enum Kind { kPlain, kTail, kInterp } kind;
};

// Builds a stack the way generated prologues do: push with the live S and
// return-frame size, then take a pending tail context for tail frames.
void build(const std::vector<FrameSpec>& frames) {
  // Starting empty makes the position in frames equal the stack index. kNames has eight entries,
  // so a list can have at most eight frames.
  recomp_stack_reset_for_tests();
  static const char* const kNames[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
  int i = 0;
  for (const FrameSpec& f : frames) {
    g_cpu.S = f.s;
    g_cpu.host_return_valid = f.hrv;
    if (f.kind == FrameSpec::kInterp) {
      RecompStackPushInterpreter(kNames[i]);
    } else {
      // The inherited values equal the frame's own, so the take below marks the frame as a tail
      // frame without changing its entry S.
      if (f.kind == FrameSpec::kTail) cpu_tailcall_inherit_return_context(f.s, f.hrv);
      RecompStackPush(kNames[i]);
      uint16_t es = f.s;
      uint8_t sz = f.hrv;
      // With nothing pending this leaves es and sz alone, so a plain frame stores its own S.
      cpu_take_tailcall_return_context(&es, &sz);
      g_cpu_entry_s[g_recomp_stack_top - 1] = es;
    }
    i++;
  }
}

std::string capture(void (*fn)(FILE*)) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  // The stream's buffer and length are final only once it is closed, so this comes before the
  // copy; the buffer then belongs to the caller and needs free.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// query is the S a routine returns with. ancestor and post_return are the frame counts expected
// from the two searches, 1 being the direct caller and -1 no match.
struct SkipCase {
  const char* what;
  std::vector<FrameSpec> frames;
  uint16_t query;
  int ancestor;
  int post_return;
};

}  // namespace

TEST(recomp_stack, skip_resolution_table) {
  using F = FrameSpec;
  // The ancestor search compares query with the entry S of outer frames, the post-return search
  // with entry S plus frame size in 16 bits: $1F0 + 3 = $1F3 for the JSL row, $FFFE + 3 = $0001
  // for the wrap row. A current frame entered by tail jump lowers the ancestor count by one, from
  // 2 to 1 in the paired rows.
  const SkipCase cases[] = {
      {"depth 1 never resolves", {{0x1F0, 2, F::kPlain}}, 0x1F0, -1, -1},
      {"return with the direct caller's entry S", {{0x1F0, 2, F::kPlain}, {0x1EE, 2, F::kPlain}}, 0x1F0, 1, -1},
      {"post-return S of the caller", {{0x1F0, 2, F::kPlain}, {0x1EE, 2, F::kPlain}}, 0x1F2, -1, 1},
      {"the current frame is never a match", {{0x1F2, 2, F::kPlain}, {0x1F0, 2, F::kPlain}}, 0x1F0, -1, -1},
      {"ancestor two levels up",
       {{0x1F0, 3, F::kPlain}, {0x1EC, 2, F::kPlain}, {0x1EA, 2, F::kPlain}},
       0x1F0, 2, -1},
      {"ancestor two levels up, current entered by tail jump",
       {{0x1F0, 3, F::kPlain}, {0x1EC, 2, F::kPlain}, {0x1EA, 2, F::kTail}},
       0x1F0, 1, -1},
      {"post-return of an ancestor with a JSL frame",
       {{0x1F0, 3, F::kPlain}, {0x1EC, 2, F::kPlain}, {0x1EA, 2, F::kPlain}},
       0x1F3, -1, 2},
      {"interpreter frames never anchor a return",
       {{0x1F0, 2, F::kPlain}, {0x1F0, 2, F::kInterp}, {0x1EA, 2, F::kPlain}},
       0x1F0, 2, -1},
      {"nearest match wins",
       {{0x1F0, 2, F::kPlain}, {0x1F0, 2, F::kPlain}, {0x1EA, 2, F::kPlain}},
       0x1F0, 1, -1},
      {"no frame matches", {{0x1F0, 2, F::kPlain}, {0x1EE, 2, F::kPlain}}, 0x1000, -1, -1},
      {"a legacy boolean frame size records 0",
       {{0x1F0, 1, F::kPlain}, {0x1EE, 2, F::kPlain}},
       0x1F1, -1, -1},
      {"16-bit wrap of entry S plus frame size",
       {{0xFFFE, 3, F::kPlain}, {0xFFF0, 2, F::kPlain}},
       0x0001, -1, 1},
  };
  for (const SkipCase& c : cases) {
    build(c.frames);
    EXPECT_EQ(cpu_resolve_ancestor_skip(c.query), c.ancestor) << c.what;
    EXPECT_EQ(cpu_resolve_post_return_skip(c.query), c.post_return) << c.what;
  }
  // A push with host_return_valid = 1 records frame size 0.
  build({{0x1F0, 1, F::kPlain}});
  EXPECT_EQ(g_cpu_entry_return_frame[0], 0);
}

TEST(recomp_stack, tail_context_take) {
  recomp_stack_reset_for_tests();
  g_cpu.S = 0x1F0;
  g_cpu.host_return_valid = 2;
  RecompStackPush("r");
  // Nothing pending: 0, outputs untouched.
  uint16_t es = 0x1234;
  uint8_t sz = 9;
  EXPECT_EQ(cpu_take_tailcall_return_context(&es, &sz), 0);
  EXPECT_EQ(es, 0x1234);
  EXPECT_EQ(sz, 9);
  EXPECT_EQ(g_cpu_entry_tailcall[0], 0);
  // Pending: outputs replaced, the top frame marked as a tail frame, consumed.
  cpu_tailcall_inherit_return_context(0x1FA, 3);
  EXPECT_EQ(cpu_take_tailcall_return_context(&es, &sz), 1);
  EXPECT_EQ(es, 0x1FA);
  EXPECT_EQ(sz, 3);
  EXPECT_EQ(g_cpu_entry_tailcall[0], 1);
  EXPECT_EQ(cpu_take_tailcall_return_context(&es, &sz), 0);
  // A null first output discards a pending context and invalidates the top
  // frame's entry S without marking it as a tail frame.
  RecompStackPush("s");
  cpu_tailcall_inherit_return_context(0x1FA, 3);
  EXPECT_EQ(cpu_take_tailcall_return_context(nullptr, nullptr), 1);
  EXPECT_EQ(g_cpu_entry_s_valid[1], 0);
  EXPECT_EQ(g_cpu_entry_tailcall[1], 0);
  // Save/restore round trip.
  cpu_tailcall_inherit_return_context(0x1AB, 2);
  RecompTailcallContext saved{};
  cpu_tailcall_context_save(&saved);
  // This take uses the context up, so the next one can return 1 only because the restore put it
  // back.
  cpu_take_tailcall_return_context(&es, &sz);
  cpu_tailcall_context_restore(&saved);
  EXPECT_EQ(cpu_take_tailcall_return_context(&es, &sz), 1);
  EXPECT_EQ(es, 0x1AB);
  // The frame reset forgets everything.
  cpu_tailcall_inherit_return_context(0x1AB, 2);
  cpu_interrupt_context_enter();
  RecompStackFrameReset();
  EXPECT_EQ(g_recomp_stack_top, 0u);
  EXPECT_EQ(cpu_take_tailcall_return_context(&es, &sz), 0);
  EXPECT_EQ(cpu_interrupt_context_active(), 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
}

TEST(recomp_stack, pops_name_the_new_top) {
  recomp_stack_reset_for_tests();
  EXPECT_STREQ(g_last_recomp_func, "(none)");
  RecompStackPush("outer");
  RecompStackPush("inner");
  EXPECT_STREQ(g_last_recomp_func, "inner");
  RecompStackPopYield();
  EXPECT_STREQ(g_last_recomp_func, "outer");
  RecompStackPop();
  EXPECT_STREQ(g_last_recomp_func, "(none)");
  RecompStackPop();  // an empty stack stays empty
  EXPECT_EQ(g_recomp_stack_top, 0u);
  cpu_interrupt_context_leave();  // never below 0
  EXPECT_EQ(cpu_interrupt_context_active(), 0);
  // If the extra leave had taken the count to -1, this enter would only bring it back to 0.
  cpu_interrupt_context_enter();
  EXPECT_EQ(cpu_interrupt_context_active(), 1);
}

// Nesting beyond 64 frames: the untracked frames are counted, pops consume
// them first, and the tracked frames come back intact.
TEST(recomp_stack, overflow_keeps_outer_frames) {
  recomp_stack_reset_for_tests();
  static std::string names[70];
  for (int i = 0; i < 64; i++) {
    names[i] = "frame" + std::to_string(i);
    // Frames sit 4 bytes apart with a size of 2, so an entry S plus 2 cannot equal another frame's
    // entry S. frame61 gets $1E0C, frame62 $1E08 and frame63 $1E04.
    g_cpu.S = uint16_t(0x1F00 - 4 * i);
    g_cpu.host_return_valid = 2;
    RecompStackPush(names[i].c_str());
  }
  ASSERT_EQ(g_recomp_stack_top, 64u);
  for (int i = 64; i < 67; i++) {
    names[i] = "deep" + std::to_string(i);
    g_cpu.S = uint16_t(0x1F00 - 4 * i);
    RecompStackPush(names[i].c_str());
    // What a generated prologue does right after its push.
    g_cpu_entry_s[g_recomp_stack_top - 1] = g_cpu.S;
    EXPECT_STREQ(g_last_recomp_func, names[i].c_str());
  }
  EXPECT_EQ(g_recomp_stack_top, 64u);
  EXPECT_EQ(g_recomp_stack_overflow, 3u);
  // While an untracked routine runs the searches do not answer for it, and
  // a tail take leaves the tracked top frame alone.
  EXPECT_EQ(cpu_resolve_ancestor_skip(uint16_t(0x1F00 - 4 * 61)), -1);
  // $1E0C + 2 = $1E0E is the S after frame61 returns, yet the search must miss: the running
  // routine has no tracked frame to count from.
  EXPECT_EQ(cpu_resolve_post_return_skip(uint16_t(0x1F00 - 4 * 61 + 2)), -1);
  cpu_tailcall_inherit_return_context(0x1000, 2);
  uint16_t es = 0;
  uint8_t sz = 0;
  // The take still returns 1 and uses the context up; only the tail mark on frame63 is withheld.
  EXPECT_EQ(cpu_take_tailcall_return_context(&es, &sz), 1);
  EXPECT_EQ(g_cpu_entry_tailcall[63], 0);
  EXPECT_EQ(cpu_take_tailcall_return_context(nullptr, nullptr), 0);
  EXPECT_EQ(g_cpu_entry_s_valid[63], 1);

  for (int i = 0; i < 3; i++) RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 64u);
  EXPECT_EQ(g_recomp_stack_overflow, 0u);
  // The three prologue writes above landed in slot 63, the last one $1DF8, so the pops must bring
  // back frame63's own $1E04.
  EXPECT_EQ(g_cpu_entry_s[63], uint16_t(0x1F00 - 4 * 63));
  EXPECT_STREQ(g_last_recomp_func, "frame63");
  // frame63 returns with frame61's entry S: frame62 must unwind, skip 2.
  EXPECT_EQ(cpu_resolve_ancestor_skip(uint16_t(0x1F00 - 4 * 61)), 2);
  RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 63u);
  EXPECT_STREQ(g_last_recomp_func, "frame62");
  EXPECT_EQ(cpu_resolve_ancestor_skip(uint16_t(0x1F00 - 4 * 61)), 1);
}

TEST(recomp_stack, abandon_log_and_json) {
  recomp_stack_reset_for_tests();
  CpuState st{};
  st.S = 0x1111;
  // S becomes the entry S plus the return frame, as if the routine had returned: $01F0 + 2 =
  // $01F2.
  EXPECT_EQ(cpu_unresolved_abandon_balanced(&st, 0x818050, 0x01F0, 2), 0);
  EXPECT_EQ(st.S, 0x01F2);
  cpu_unresolved_abandon_balanced(&st, 0x818050, 0x01E0, 3);
  EXPECT_EQ(st.S, 0x01E3);
  cpu_unresolved_abandon_balanced(&st, 0x1C5B3, 0x01D0, 1);  // legacy boolean counts as 0
  EXPECT_EQ(st.S, 0x01D0);
  // The two calls for $818050 share one site: hits adds up to 2 and last_hrv keeps the later size,
  // 3.
  const std::string expected =
      "  \"unresolved_abandons\": {\n"
      "    \"total_hits\": 3,\n"
      "    \"distinct_sites\": 2,\n"
      "    \"overflowed_hits\": 0,\n"
      "    \"sites\": [\n"
      "      {\"site\": \"0x818050\", \"hits\": 2, \"first_frame\": 0, \"last_frame\": 0, \"last_hrv\": 3},\n"
      "      {\"site\": \"0x01C5B3\", \"hits\": 1, \"first_frame\": 0, \"last_frame\": 0, \"last_hrv\": 0}\n"
      "    ]\n"
      "  },\n";
  EXPECT_EQ(capture(CpuUnresolvedAbandonDumpJson), expected);

  // The 257th distinct site only raises the overflow count; S is still restored.
  recomp_stack_reset_for_tests();
  for (uint32_t i = 0; i < 256; i++) cpu_unresolved_abandon_balanced(&st, 0x800000 + i, 0x100, 2);
  cpu_unresolved_abandon_balanced(&st, 0x900000, 0x0200, 2);
  EXPECT_EQ(st.S, 0x0202);
  CpuUnresolvedAbandonStats stats = cpu_unresolved_abandon_stats();
  // The total includes the hit that found no room: 256 + 1 = 257.
  EXPECT_EQ(stats.total_hits, 257u);
  EXPECT_EQ(stats.distinct_sites, 256);
  EXPECT_EQ(stats.overflowed_hits, 1u);

  recomp_stack_reset_for_tests();
  const std::string empty =
      "  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n    \"overflowed_hits\": 0,\n"
      "    \"sites\": [\n    ]\n  },\n";
  EXPECT_EQ(capture(CpuUnresolvedAbandonDumpJson), empty);
  EXPECT_EQ(capture(RecompStackBalDumpJson), "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
}

TEST(recomp_stack, dumps) {
  build({{0x1F0, 2, FrameSpec::kPlain}, {0x1EE, 3, FrameSpec::kTail}});
  // This dump numbers from the innermost frame, so f1 is 0; the frame array below prints the stack
  // index, where f1 is 1.
  EXPECT_EQ(capture(RecompStackDumpTo), "Recomp call stack (2 deep):\n  [0] f1\n  [1] f0\n");
  EXPECT_EQ(capture([](FILE* f) { recomp_dump_frame_array(f, 0x1F0); }),
            "    [ 1] entry_s=$01EE hrv=3 f1 (tail)   <- innermost\n"
            "    [ 0] entry_s=$01F0 hrv=2 f0   <== MATCH\n");
}

TEST(recomp_stack, ancestor_trap_prints_but_keeps_result) {
  // The list names f1, the innermost frame, while the line checked below names f0, the frame whose
  // entry S the return reaches.
  setenv("TESSERA_TRAP_ANCESTOR", "zzz,f1", 1);
  setenv("TESSERA_TRAP_ANCESTOR_FRAMES", "0-5", 1);
  build({{0x1F0, 2, FrameSpec::kPlain}, {0x1EE, 2, FrameSpec::kPlain}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F0), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[trap-anc] f0 ret_s=$01F0 top=2 -> skip=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("<== MATCH"), std::string::npos);
  // Outside the frame range nothing is printed.
  setenv("TESSERA_TRAP_ANCESTOR_FRAMES", "3-5", 1);
  recomp_stack_reset_for_tests();
  build({{0x1F0, 2, FrameSpec::kPlain}, {0x1EE, 2, FrameSpec::kPlain}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Environment variables outlive the test, so they are removed here, or later searches in this
  // process could still print.
  unsetenv("TESSERA_TRAP_ANCESTOR");
  unsetenv("TESSERA_TRAP_ANCESTOR_FRAMES");
  recomp_stack_reset_for_tests();
}
