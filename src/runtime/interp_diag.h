#pragma once
// What the interpreter bridge remembers for explaining stalls and crashes: a
// ring of the most recent interpreted steps, a ring of control transfers
// (edges) with repeat counts, the bail trace, hooks before chosen guest
// instructions and the list of PCs that must always be interpreted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/rtl.h"

struct InterpRecentStep {
  uint32_t pc;
  uint32_t frame;
  uint16_t s;
  uint8_t op;
  uint8_t zero;
};
static_assert(sizeof(InterpRecentStep) == 12, "recent step layout");
constexpr int kInterpRecentCapacity = 8192;
extern InterpRecentStep g_itrace_recent[kInterpRecentCapacity];
extern uint64_t g_itrace_recent_n;

struct InterpEdge {
  uint32_t from;  // 0 for an entry edge
  uint32_t to;
  uint32_t first_frame;
  uint32_t last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind;
  uint8_t op;
};
static_assert(sizeof(InterpEdge) == 24, "edge layout");
constexpr int kInterpEdgeCapacity = 16384;
extern InterpEdge g_interp_edges[kInterpEdgeCapacity];
extern uint64_t g_interp_edges_n;

// Records a control transfer, or counts it again when it is one of the last
// eight recorded. Inline: the interpreter notes one on every taken branch.
// The look compares from and to as one word (they lie side by side).
inline void interp_edge_note(uint32_t from, uint32_t to, uint8_t kind, uint8_t op, uint16_t s) {
  static_assert(offsetof(InterpEdge, to) == offsetof(InterpEdge, from) + 4, "edge from and to adjacent");
  to &= 0xFFFFFF;
  const uint64_t key = uint64_t(from) | uint64_t(to) << 32;
  const uint64_t n = g_interp_edges_n;
  const uint64_t at = n % kInterpEdgeCapacity;
  auto counted = [&](InterpEdge& e) {
    uint64_t ft;
    std::memcpy(&ft, &e.from, sizeof ft);
    if (ft != key || e.kind != kind) return false;
    e.count++;
    e.last_frame = snes_frame_counter;
    return true;
  };
  if (at >= 8) {
    // The last eight lie in a row just below the next slot: no wrap to
    // follow, and a fixed count the compiler unrolls (every new edge looks
    // at all eight).
    InterpEdge* next = &g_interp_edges[at];
#pragma GCC unroll 8
    for (int i = 1; i <= 8; i++)
      if (counted(next[-i])) return;
  } else {
    const uint64_t look = n < 8 ? n : 8;
    for (uint64_t i = 1; i <= look; i++)
      if (counted(g_interp_edges[(n - i) % kInterpEdgeCapacity])) return;
  }
  InterpEdge& e = g_interp_edges[at];
  e = InterpEdge{from, to, snes_frame_counter, snes_frame_counter, 1, s, kind, op};
  g_interp_edges_n = n + 1;
}
uint64_t interp_bridge_edge_total();
int interp_bridge_edge_capacity();
int interp_bridge_edge_get(uint64_t n, InterpEdge* out);
const char* interp_bridge_edge_kind_name(int kind);

void interp_bridge_dump_recent_steps(int count, FILE* out);
void interp_bridge_dump_recent_edges(int count, FILE* out);
void interp_bridge_dump_recent(int count, FILE* out);

// Set at program start; the WRAM write log calls it before a halt exit.
extern void (*g_interp_recent_dump_hook)(int count, FILE* out);
void itrace_install_dump_hook();

// The bail trace: the run's first steps and the last steps of its 256-step
// trace ring (pc << 8 | opcode entries, trace_total entries written).
void itrace_dump(uint32_t entry_pc, const uint32_t* first_steps, int first_count, const uint32_t* trace_ring,
                 long trace_total);

typedef void (*InterpPreOpcodeHookFn)(CpuState* cpu, uint32_t pc24);
int interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHookFn hook);
void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHookFn hook);
void interp_bridge_pre_opcode_redirect(uint32_t pc);
int interp816_opcode_hook();

int rtl_aot_node_denied(uint32_t pc);
void interp_bridge_reset_dynamic_cache();
