/*
 * Keeps a record of what the interpreter did lately, and lets other code step in at chosen PCs.
 * Steps and control transfers sit in two rings addressed by a running total modulo the capacity,
 * and the dump functions print them oldest first. Hooks are held in a fixed table; a hook asks for
 * a redirect through a pair of variables that interp_pre_hooks_run reads as soon as the hook
 * returns. A list of target PCs is read from a file at the first query and then searched in sorted
 * order.
 */
#include "runtime/interp_diag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hw/neighbours.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/rtl.h"
#include "runtime/write_log.h"

InterpRecentStep g_itrace_recent[kInterpRecentCapacity];
// Counts every step noted, not the entries held; the next step goes to this value modulo the
// capacity.
uint64_t g_itrace_recent_n;
InterpEdge g_interp_edges[kInterpEdgeCapacity];
uint64_t g_interp_edges_n;
// Null until itrace_install_dump_hook sets it.
void (*g_interp_recent_dump_hook)(int count, FILE* out);
// The filled entries of s_hooks are the ones below this count.
int g_interp_pre_hook_count;

namespace {

// Bit 23 of the address is dropped, so $C08000 and $408000 share their hooks.
struct PreHook {
  uint32_t pc;  // 23 bits
  InterpPreOpcodeHookFn fn;
};
constexpr int kPreHookMax = 256;
PreHook s_hooks[kPreHookMax];
// Holds the requested PC and counts only while the valid flag beside it is set.
uint32_t s_pre_opcode_redirect_pc24;
uint8_t s_pre_opcode_redirect_valid;
bool s_hook_full_reported;

// Set before the file is opened, so a missing or empty file is not tried again on each query.
bool s_targets_loaded;
uint32_t* s_targets;
int s_target_count;

// Indexed by InterpEdgeKind, which starts at 1; slot 0 stands for an unknown kind.
const char* const kEdgeKinds[9] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};

void load_targets() {
  if (s_targets_loaded) return;
  s_targets_loaded = true;
  const char* path = std::getenv("TESSERA_LLE_INTERP_TARGET_FILE");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  int cap = 256, n = 0;
  uint32_t* list = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * cap));
  char line[64];
  while (list && std::fgets(line, sizeof line, f)) {
    // A longer line is read on as the next line, as 63 characters at a time.
    char* end = nullptr;
    // Reads hexadecimal, with or without 0x. A line that does not begin with a number leaves end
    // at its start and is passed over.
    unsigned long v = std::strtoul(line, &end, 16);
    if (end == line) continue;
    if (n == cap) {
      uint32_t* grown = static_cast<uint32_t*>(std::realloc(list, sizeof(uint32_t) * cap * 2));
      // When the list cannot grow, the old block is still valid, and the targets read so far are
      // used.
      if (!grown) break;
      list = grown;
      cap *= 2;
    }
    list[n++] = static_cast<uint32_t>(v & 0xFFFFFF);
  }
  std::fclose(f);
  if (!list || n == 0) {
    std::free(list);
    return;
  }
  // interp_file_target_listed does a binary search, which needs this order.
  std::sort(list, list + n);
  s_targets = list;
  s_target_count = n;
}

}  // namespace

uint64_t interp_bridge_edge_total() { return g_interp_edges_n; }
int interp_bridge_edge_capacity() { return kInterpEdgeCapacity; }

// n is an edge's number since the start, not a ring index. Edges that are not yet recorded or
// already overwritten return 0 and leave *out alone: with a total of capacity + 5, the oldest
// still readable is 5.
int interp_bridge_edge_get(uint64_t n, InterpEdge* out) {
  if (!out || n >= g_interp_edges_n || g_interp_edges_n - n > kInterpEdgeCapacity) return 0;
  *out = g_interp_edges[n % kInterpEdgeCapacity];
  return 1;
}

const char* interp_bridge_edge_kind_name(int kind) { return kind >= 1 && kind <= 8 ? kEdgeKinds[kind] : "?"; }

// A count of zero or less, or above what the ring holds, prints everything held. A null out means
// stderr.
void interp_bridge_dump_recent_steps(int count, FILE* out) {
  if (!out) out = stderr;
  uint64_t kept = std::min<uint64_t>(g_itrace_recent_n, kInterpRecentCapacity);
  uint64_t n = (count <= 0 || uint64_t(count) > kept) ? kept : uint64_t(count);
  std::fprintf(out, "[interp_recent] last %d interp steps (of %llu total):\n", int(n),
               (unsigned long long)g_itrace_recent_n);
  for (uint64_t i = g_itrace_recent_n - n; i < g_itrace_recent_n; i++) {
    const InterpRecentStep& e = g_itrace_recent[i % kInterpRecentCapacity];
    std::fprintf(out, "  f%-6d $%06X op=%02X sp=%04X\n", int(e.frame), e.pc, e.op, e.s);
  }
}

void interp_bridge_dump_recent_edges(int count, FILE* out) {
  if (!out) out = stderr;
  uint64_t kept = std::min<uint64_t>(g_interp_edges_n, kInterpEdgeCapacity);
  uint64_t n = (count <= 0 || uint64_t(count) > kept) ? kept : uint64_t(count);
  std::fprintf(out, "[interp_edges] last %d control transfers (of %llu recorded):\n", int(n),
               (unsigned long long)g_interp_edges_n);
  for (uint64_t i = g_interp_edges_n - n; i < g_interp_edges_n; i++) {
    const InterpEdge& e = g_interp_edges[i % kInterpEdgeCapacity];
    std::fprintf(out, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", int(e.first_frame),
                 int(e.last_frame), interp_bridge_edge_kind_name(e.kind), e.from, e.to, e.op, e.s, e.count);
  }
}

void interp_bridge_dump_recent(int count, FILE* out) {
  interp_bridge_dump_recent_steps(count, out);
  // A quarter as many edges as steps, so 512 gives 128. Counts below 4 go through undivided, since
  // 3 / 4 would be 0 and print the whole ring.
  interp_bridge_dump_recent_edges(count < 4 ? count : count / 4, out);
  interp_bridge_dump_resume_ring(64, out);
}

namespace {
// Fits the dump to the write log's halt hook, which takes no arguments.
void dump_for_halt() { interp_bridge_dump_recent(512, stderr); }
}  // namespace

void itrace_install_dump_hook() {
  g_interp_recent_dump_hook = interp_bridge_dump_recent;
  wlog_set_halt_dump_hook(dump_for_halt);
}

// trace_ring must have 256 entries, each a PC shifted left by 8 with the opcode in the low byte.
// trace_total counts all steps of the run, of which at most the last 48 are printed.
void itrace_dump(uint32_t entry_pc, const uint32_t* first_steps, int first_count, const uint32_t* trace_ring,
                 long trace_total) {
  std::fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, trace_total);
  std::fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; i < first_count; i++)
    std::fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, first_steps[i] >> 8, first_steps[i] & 0xFF);
  long n = trace_total < 48 ? trace_total : 48;
  std::fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", n);
  for (long i = trace_total - n; i < trace_total; i++) {
    uint32_t e = trace_ring[i % 256];
    std::fprintf(stderr, "    $%06X op=$%02X\n", e >> 8, e & 0xFF);
  }
}

// Several different hooks may share a PC. Adding the same pair again reports success without a
// second entry; a null hook or a full table returns 0.
int interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHookFn hook) {
  if (!hook) return 0;
  pc &= 0x7FFFFF;
  for (int i = 0; i < g_interp_pre_hook_count; i++)
    if (s_hooks[i].pc == pc && s_hooks[i].fn == hook) return 1;
  if (g_interp_pre_hook_count >= kPreHookMax) return 0;
  s_hooks[g_interp_pre_hook_count++] = PreHook{pc, hook};
  return 1;
}

// Unlike the add function, this replaces the first hook found at the PC. A null hook empties the
// whole table, whatever pc is.
void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHookFn hook) {
  if (!hook) {
    g_interp_pre_hook_count = 0;
    return;
  }
  uint32_t key = pc & 0x7FFFFF;
  for (int i = 0; i < g_interp_pre_hook_count; i++)
    if (s_hooks[i].pc == key) {
      s_hooks[i].fn = hook;
      return;
    }
  if (g_interp_pre_hook_count >= kPreHookMax) {
    if (!s_hook_full_reported) {
      s_hook_full_reported = true;
      std::fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n", kPreHookMax,
                   pc & 0xFFFFFF);
    }
    return;
  }
  s_hooks[g_interp_pre_hook_count++] = PreHook{key, hook};
}

// Has an effect only when called from inside a running hook, because the flag is cleared before
// each hook is called.
void interp_bridge_pre_opcode_redirect(uint32_t pc) {
  s_pre_opcode_redirect_pc24 = pc & 0xFFFFFF;
  s_pre_opcode_redirect_valid = 1;
}

int interp_pre_hooks_run(CpuState* cpu, uint32_t pc, uint32_t* redirect_pc) {
  uint32_t key = pc & 0x7FFFFF;
  for (int i = 0; i < g_interp_pre_hook_count; i++) {
    if (s_hooks[i].pc != key) continue;
    // Drops a request left over from outside this hook, so that only its own can count.
    s_pre_opcode_redirect_valid = 0;
    s_hooks[i].fn(cpu, pc);
    if (s_pre_opcode_redirect_valid) {
      // The first redirect ends the round: later hooks for the same PC are not called.
      s_pre_opcode_redirect_valid = 0;
      *redirect_pc = s_pre_opcode_redirect_pc24;
      return 1;
    }
  }
  return 0;
}

int interp816_opcode_hook() { return 0; }

int interp_file_target_listed(uint32_t pc) {
  load_targets();
  if (!s_target_count) return 0;
  // Compares all 24 bits, where the hook table ignores the top one.
  return std::binary_search(s_targets, s_targets + s_target_count, pc & 0xFFFFFF) ? 1 : 0;
}

int rtl_aot_node_denied(uint32_t pc) { return interp_file_target_listed(pc); }

// The epoch counters start again from zero and will repeat earlier numbers, so the stored values
// are cleared along with them.
void interp_bridge_reset_dynamic_cache() {
  std::memset(s_bridge_dynamic_values, 0, sizeof s_bridge_dynamic_values);
  g_interp_bridge_write_epoch = 0;
  s_interp_continuous_read_epoch = 0;
  s_interp_volatile_read_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
}

void interp_diag_reset_for_tests() {
  std::memset(g_itrace_recent, 0, sizeof g_itrace_recent);
  g_itrace_recent_n = 0;
  std::memset(g_interp_edges, 0, sizeof g_interp_edges);
  g_interp_edges_n = 0;
  g_interp_pre_hook_count = 0;
  s_pre_opcode_redirect_valid = 0;
  s_hook_full_reported = false;
  // With the list freed and the loaded flag cleared, the next query reads the environment variable
  // and the file again.
  std::free(s_targets);
  s_targets = nullptr;
  s_target_count = 0;
  s_targets_loaded = false;
}
