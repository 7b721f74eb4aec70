#pragma once
// Shadow call stack of the generated routines currently active, their return
// contexts, the pending tail-call context and the log of abandoned returns.
#include <cstdint>
#include <cstdio>

#include "runtime/recomp.h"
#include "runtime/write_log.h"

constexpr int kRecompStackMax = 64;

extern const char* g_recomp_stack[kRecompStackMax];
extern uint32_t g_recomp_stack_top;  // depth of tracked frames, 0..64
extern uint16_t g_cpu_entry_s[kRecompStackMax];
extern uint8_t g_cpu_entry_return_frame[kRecompStackMax];
extern uint8_t g_cpu_entry_s_valid[kRecompStackMax];
extern uint8_t g_cpu_entry_tailcall[kRecompStackMax];
extern const char* g_last_recomp_func;  // "(none)" when the stack is empty

// Frames pushed while all 64 slots were taken. They are not tracked, but pops
// consume them first, so the tracked frames stay those of the outer routines
// and the skip searches refuse to answer while an untracked routine runs.
extern uint32_t g_recomp_stack_overflow;

// A push or pop while all 64 slots are taken or untracked frames run (out of
// line: never on the common path).
void recomp_stack_push_untracked(const char* name);
void recomp_stack_pop_untracked();

// Every interpreter run pushes and pops a frame, so both are inline. An
// interpreter frame's entry S is not one a return can skip to.
inline void recomp_stack_push_frame(const char* name, bool interpreter) {
  if (g_recomp_stack_top >= uint32_t(kRecompStackMax)) return recomp_stack_push_untracked(name);
  const uint32_t i = g_recomp_stack_top;
  g_recomp_stack[i] = name;
  g_cpu_entry_s[i] = g_cpu.S;
  const uint8_t hrv = g_cpu.host_return_valid;
  g_cpu_entry_return_frame[i] = (hrv == 2 || hrv == 3) ? hrv : 0;
  g_cpu_entry_s_valid[i] = interpreter ? 0 : 1;
  g_cpu_entry_tailcall[i] = 0;
  g_recomp_stack_top = i + 1;
  wlog_stack_pushed(int(i), name);
  g_last_recomp_func = name;
}

inline void recomp_stack_pop_frame() {
  if (g_recomp_stack_overflow > 0) return recomp_stack_pop_untracked();
  if (g_recomp_stack_top == 0) return;
  wlog_stack_popping(int(g_recomp_stack_top - 1));
  g_recomp_stack_top--;
  g_last_recomp_func = g_recomp_stack_top ? g_recomp_stack[g_recomp_stack_top - 1] : "(none)";
}

void RecompStackPush(const char* name);
inline void RecompStackPushInterpreter(const char* name) { recomp_stack_push_frame(name, true); }
void RecompStackPop();
void RecompStackPopYield();

// Clears depth, overflow, the pending tail-call context and the interrupt
// depth. Called at every frame start by the watchdog so an abandoned frame
// leaves nothing behind.
void RecompStackFrameReset();

struct RecompTailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t frame_size;
};
void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t frame_size);
int cpu_take_tailcall_return_context(uint16_t* entry_s, uint8_t* frame_size);
void cpu_tailcall_context_save(RecompTailcallContext* out);
void cpu_tailcall_context_restore(const RecompTailcallContext* in);

int cpu_resolve_ancestor_skip(uint16_t s);
int cpu_resolve_post_return_skip(uint16_t s);

int cpu_unresolved_abandon_balanced(CpuState* state, uint32_t site_pc, uint16_t entry_s, uint8_t frame_size);
struct CpuUnresolvedAbandonStats {
  uint64_t total_hits;
  int distinct_sites;
  uint64_t overflowed_hits;
};
CpuUnresolvedAbandonStats cpu_unresolved_abandon_stats();

void cpu_interrupt_context_enter();
void cpu_interrupt_context_leave();
int cpu_interrupt_context_active();

void RecompStackDump();
void RecompStackDumpTo(FILE* out);
// The same text written with write(2) into `fd`, safe inside a crash signal.
void RecompStackDumpFd(int fd);
void recomp_dump_frame_array(FILE* out, uint16_t key_s);
void CpuUnresolvedAbandonDumpJson(FILE* out);
void RecompStackBalDumpJson(FILE* out);
void RecompStackBalDumpStderr();
int recomp_snap_lookup();

// Tests only: forget the stack, the abandon log and the cached switches
// (TESSERA_STACK_CAP_ABORT, TESSERA_TRAP_ANCESTOR*), so they are read again.
void recomp_stack_reset_for_tests();
