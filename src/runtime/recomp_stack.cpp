/*
 * Tracks which generated routines are active and the S value each was entered with, so that a
 * return to an outer routine can be turned into a number of host frames to skip. Pushes and pops
 * keep parallel arrays in step, with a separate count for frames beyond the 64 slots. A pending
 * tail-call context passes from one routine to the next through a single shared slot. Returns that
 * cannot be resolved restore S and are logged per site, and environment switches add traps and
 * dumps.
 */
#include "runtime/recomp_stack.h"

#include <cstdlib>
#include <cstring>

#include "runtime/write_log.h"
#include "util/fatal.h"

const char* g_recomp_stack[kRecompStackMax];
uint32_t g_recomp_stack_top;
uint16_t g_cpu_entry_s[kRecompStackMax];
uint8_t g_cpu_entry_return_frame[kRecompStackMax];
uint8_t g_cpu_entry_s_valid[kRecompStackMax];
uint8_t g_cpu_entry_tailcall[kRecompStackMax];
const char* g_last_recomp_func = "(none)";
uint32_t g_recomp_stack_overflow;

namespace {
RecompTailcallContext s_tail;
// Entry S of the outermost tracked frame, kept while untracked frames run:
// their prologues store into g_cpu_entry_s[top - 1], which is that slot.
uint16_t s_saved_outer_entry_s;
// Nesting count; cpu_interrupt_context_active reports any non-zero value as active.
int32_t s_interrupt_depth;

struct AbandonSite {
  uint32_t site;
  uint64_t hits;
  int32_t first_frame;
  int32_t last_frame;
  uint8_t last_size;
};
constexpr int kAbandonSites = 256;
uint64_t s_abandon_total;
AbandonSite s_abandon_sites[kAbandonSites];
int s_abandon_count;
// Hits from sites that found the table full; the total equals these plus the hits of all recorded
// sites.
uint64_t s_abandon_overflow;
bool s_legacy_seen;

// Switches, read once.
bool s_switches_read;
bool s_cap_abort;
constexpr int kTrapFragments = 16;
char s_trap_fragments[kTrapFragments][64];
int s_trap_fragment_count;
bool s_trap_on;
bool s_trap_has_range;
int s_trap_lo, s_trap_hi;

void read_switches() {
  if (s_switches_read) return;
  s_switches_read = true;
  // Being set is enough here, even to an empty value, whereas the trap list below must have text
  // in it.
  s_cap_abort = std::getenv("TESSERA_STACK_CAP_ABORT") != nullptr;
  const char* trap = std::getenv("TESSERA_TRAP_ANCESTOR");
  s_trap_fragment_count = 0;
  s_trap_on = trap && *trap;
  if (s_trap_on) {
    const char* p = trap;
    while (*p && s_trap_fragment_count < kTrapFragments) {
      const char* comma = std::strchr(p, ',');
      size_t len = comma ? size_t(comma - p) : std::strlen(p);
      // Longer fragments are cut to 63 characters plus the terminator. Empty ones, as in "a,,b",
      // are skipped because strstr finds an empty string in every name.
      size_t keep = len < 63 ? len : 63;
      if (keep) {
        std::memcpy(s_trap_fragments[s_trap_fragment_count], p, keep);
        s_trap_fragments[s_trap_fragment_count][keep] = 0;
        s_trap_fragment_count++;
      }
      if (!comma) break;
      p = comma + 1;
    }
  }
  s_trap_has_range = false;
  const char* range = std::getenv("TESSERA_TRAP_ANCESTOR_FRAMES");
  // Both numbers must parse, and both ends are included: "100-200" covers frames 100 to 200.
  // Otherwise the trap applies to every frame.
  if (range && *range && std::sscanf(range, "%d-%d", &s_trap_lo, &s_trap_hi) == 2) s_trap_has_range = true;
}

}  // namespace

void recomp_stack_push_untracked(const char* name) {
  read_switches();
  if (s_cap_abort) {
    std::fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", kRecompStackMax);
    RecompStackDump();
    // abort need not flush stdio buffers, so every output stream is flushed first.
    std::fflush(nullptr);
    std::abort();
  }
  // Only the first untracked push saves slot 63; by the second, a prologue may already have
  // overwritten it.
  if (g_recomp_stack_overflow++ == 0) s_saved_outer_entry_s = g_cpu_entry_s[kRecompStackMax - 1];
  g_last_recomp_func = name;
}

void recomp_stack_pop_untracked() {
  // The saved value goes back once the last untracked frame is gone. The top is still 64 here,
  // since pops use up untracked frames before tracked ones, so the index below is valid.
  if (--g_recomp_stack_overflow == 0) g_cpu_entry_s[kRecompStackMax - 1] = s_saved_outer_entry_s;
  g_last_recomp_func = g_recomp_stack[g_recomp_stack_top - 1];
}

namespace {
// Count of non-tail frames from index from to the top, plus one.
int skip_from(int i) {
  // Frame i + 1 accounts for the initial 1, so counting starts at i + 2. With top = 5 and i = 1,
  // frames 3 and 4 give 3, or 2 if one of them was entered by a tail call.
  int k = 1;
  for (int j = i + 2; j < int(g_recomp_stack_top); j++)
    if (!g_cpu_entry_tailcall[j]) k++;
  return k;
}

// Diagnostic only: prints when any tracked name contains a fragment, and leaves the result as it
// was.
void trap_check(uint16_t s, int result) {
  if (!s_trap_on || g_recomp_stack_top == 0) return;
  int frame = recomp_frame_number();
  if (s_trap_has_range && (frame < s_trap_lo || frame > s_trap_hi)) return;
  bool hit = false;
  for (uint32_t i = 0; i < g_recomp_stack_top && !hit; i++) {
    const char* n = g_recomp_stack[i];
    if (!n) continue;
    for (int f = 0; f < s_trap_fragment_count; f++)
      if (std::strstr(n, s_trap_fragments[f])) {
        hit = true;
        break;
      }
  }
  if (!hit) return;
  std::fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", frame, s, int(g_recomp_stack_top), result);
  recomp_dump_frame_array(stderr, s);
}
}  // namespace

void RecompStackPush(const char* name) { recomp_stack_push_frame(name, false); }
void RecompStackPop() { recomp_stack_pop_frame(); }
void RecompStackPopYield() { recomp_stack_pop_frame(); }

// Frames are popped one at a time, not by zeroing the depth, so each tracked frame still gets its
// wlog_stack_popping call.
void RecompStackFrameReset() {
  while (g_recomp_stack_top > 0 || g_recomp_stack_overflow > 0) recomp_stack_pop_frame();
  s_tail = {};
  s_interrupt_depth = 0;
}

// There is one pending slot, so a second call before the context is taken replaces the first.
void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t frame_size) {
  s_tail.valid = 1;
  s_tail.entry_s = entry_s;
  s_tail.frame_size = frame_size;
}

int cpu_take_tailcall_return_context(uint16_t* entry_s, uint8_t* frame_size) {
  // While untracked frames run, the top tracked frame belongs to an outer
  // routine and must not be marked on the current routine's behalf.
  bool own_top = g_recomp_stack_top >= 1 && g_recomp_stack_overflow == 0;
  // A null entry_s marks the current frame as one that skips cannot land on, even when no context
  // is pending.
  if (!entry_s && own_top) g_cpu_entry_s_valid[g_recomp_stack_top - 1] = 0;
  if (!s_tail.valid) return 0;
  if (entry_s) *entry_s = s_tail.entry_s;
  if (frame_size) *frame_size = s_tail.frame_size;
  // The context is used once; clearing it keeps a later routine from inheriting it.
  s_tail = {};
  // From here on skip_from leaves this frame out of its count, unless it sits directly above the
  // target.
  if (entry_s && own_top) g_cpu_entry_tailcall[g_recomp_stack_top - 1] = 1;
  return 1;
}

// Copies without consuming, so the pending context stays in place after a save.
void cpu_tailcall_context_save(RecompTailcallContext* out) {
  if (out) *out = s_tail;
}
void cpu_tailcall_context_restore(const RecompTailcallContext* in) {
  if (in) s_tail = *in;
}

int cpu_resolve_ancestor_skip(uint16_t s) {
  read_switches();
  int result = -1;
  int top = int(g_recomp_stack_top);
  if (g_recomp_stack_overflow == 0 && top >= 2 && top <= kRecompStackMax) {
    // Starts below the current routine's own frame and goes outwards, so the innermost match wins
    // when several frames share an entry S.
    for (int i = top - 2; i >= 0; i--) {
      if (g_cpu_entry_s_valid[i] && g_cpu_entry_s[i] == s) {
        result = skip_from(i);
        break;
      }
    }
  }
  trap_check(s, result);
  return result;
}

int cpu_resolve_post_return_skip(uint16_t s) {
  int top = int(g_recomp_stack_top);
  if (g_recomp_stack_overflow != 0 || top < 2 || top > kRecompStackMax) return -1;
  for (int i = top - 2; i >= 0; i--) {
    // Matches S as it stands after the return address has been pulled: entry S $1FF0 with a 3-byte
    // frame matches $1FF3. The cast keeps the sum within 16 bits, so $FFFF + 2 gives $0001.
    if (g_cpu_entry_s_valid[i] && uint16_t(g_cpu_entry_s[i] + g_cpu_entry_return_frame[i]) == s) return skip_from(i);
  }
  return -1;
}

int cpu_unresolved_abandon_balanced(CpuState* state, uint32_t site, uint16_t entry_s, uint8_t size) {
  site &= 0xFFFFFF;
  if (size == 1) {
    if (!s_legacy_seen) {
      s_legacy_seen = true;
      std::fprintf(stderr,
                   "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) \xE2\x80\x94 a "
                   "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry "
                   "baseline only\n",
                   site, state->S, entry_s);
    }
    // With the real size unknown, zero makes S return to exactly entry_s below.
    size = 0;
  }
  s_abandon_total++;
  int frame = recomp_frame_number();
  AbandonSite* rec = nullptr;
  for (int i = 0; i < s_abandon_count; i++)
    if (s_abandon_sites[i].site == site) {
      rec = &s_abandon_sites[i];
      break;
    }
  // Once 256 sites are recorded, new ones get no record or message, while known ones go on
  // counting.
  if (!rec && s_abandon_count < kAbandonSites) {
    rec = &s_abandon_sites[s_abandon_count++];
    *rec = AbandonSite{site, 0, frame, frame, size};
    std::fprintf(stderr,
                 "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side effects "
                 "SKIPPED \xE2\x80\x94 authorize this dispatch)\n",
                 site, frame, entry_s, unsigned(size));
  }
  if (rec) {
    rec->hits++;
    rec->last_frame = frame;
    rec->last_size = size;
  } else {
    s_abandon_overflow++;
  }
  // Drops whatever the routine left on the guest stack along with its return address: entry_s
  // $1FF0 and size 3 give $1FF3.
  state->S = uint16_t(entry_s + size);
  return 0;
}

CpuUnresolvedAbandonStats cpu_unresolved_abandon_stats() {
  return {s_abandon_total, s_abandon_count, s_abandon_overflow};
}

void cpu_interrupt_context_enter() { s_interrupt_depth++; }
void cpu_interrupt_context_leave() {
  // RecompStackFrameReset may zero the depth before a matching leave arrives; going negative would
  // read as active.
  if (s_interrupt_depth > 0) s_interrupt_depth--;
}
int cpu_interrupt_context_active() { return s_interrupt_depth != 0; }

void RecompStackDumpTo(FILE* out) {
  std::fprintf(out, "Recomp call stack (%d deep):\n", int(g_recomp_stack_top));
  for (int i = int(g_recomp_stack_top) - 1, n = 0; i >= 0; i--, n++)
    std::fprintf(out, "  [%d] %s\n", n, g_recomp_stack[i] ? g_recomp_stack[i] : "?");
}
void RecompStackDump() { RecompStackDumpTo(stderr); }

void RecompStackDumpFd(int fd) {
  SignalSafeLine line;
  line.str("Recomp call stack (").dec(int(g_recomp_stack_top)).str(" deep):\n").write(fd);
  // The depth is capped before indexing, so a damaged value cannot run past the array during a
  // crash dump.
  uint32_t top = g_recomp_stack_top <= uint32_t(kRecompStackMax) ? g_recomp_stack_top : uint32_t(kRecompStackMax);
  for (int i = int(top) - 1, n = 0; i >= 0; i--, n++)
    line.str("  [").dec(n).str("] ").str(g_recomp_stack[i] ? g_recomp_stack[i] : "?").str("\n").write(fd);
}

// Marks frames whose entry S equals key; a key of 0 marks none.
void recomp_dump_frame_array(FILE* out, uint16_t key) {
  int top = int(g_recomp_stack_top);
  for (int i = top - 1; i >= 0; i--) {
    std::fprintf(out, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", i, g_cpu_entry_s[i],
                 unsigned(g_cpu_entry_return_frame[i]), g_recomp_stack[i] ? g_recomp_stack[i] : "?",
                 g_cpu_entry_tailcall[i] ? " (tail)" : "", i == top - 1 ? "   <- innermost" : "",
                 (key != 0 && key == g_cpu_entry_s[i]) ? "   <== MATCH" : "");
  }
  std::fflush(out);
}

void CpuUnresolvedAbandonDumpJson(FILE* out) {
  std::fprintf(out,
               "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    "
               "\"overflowed_hits\": %llu,\n    \"sites\": [",
               (unsigned long long)s_abandon_total, s_abandon_count, (unsigned long long)s_abandon_overflow);
  for (int i = 0; i < s_abandon_count; i++) {
    const AbandonSite& a = s_abandon_sites[i];
    std::fprintf(out,
                 "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, "
                 "\"last_hrv\": %u}",
                 i ? "," : "", a.site, (unsigned long long)a.hits, a.first_frame, a.last_frame, unsigned(a.last_size));
  }
  // Ends with a comma, so the caller must write another member after this one in the same JSON
  // object.
  std::fprintf(out, "\n    ]\n  },\n");
}

void RecompStackBalDumpJson(FILE* out) {
  std::fprintf(out, "  \"stack_balance\": [],\n");
  std::fprintf(out, "  \"stack_balance_disabled\": true,\n");
}

void RecompStackBalDumpStderr() {
  std::fprintf(stderr, "=== stack-balance auditor: disabled ===\n");
  std::fflush(stderr);
}

int recomp_snap_lookup() { return 0; }

void recomp_stack_reset_for_tests() {
  // Drops the depth directly, without the write-log calls that popping makes.
  g_recomp_stack_top = 0;
  g_recomp_stack_overflow = 0;
  g_last_recomp_func = "(none)";
  s_tail = {};
  s_interrupt_depth = 0;
  s_abandon_total = 0;
  s_abandon_count = 0;
  s_abandon_overflow = 0;
  s_legacy_seen = false;
  // Makes the next push beyond the cap, or the next ancestor search, read the environment again.
  s_switches_read = false;
}
