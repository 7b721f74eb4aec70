#pragma once
// The interpreter-tier calls: where generated routines hand control to the
// interpreter (a callee without a variant for the live M/X state, an
// interrupt-entry routine, an unexpected return address, an untranslated
// jump-table slot). Each runs one bridge run and turns its end into the
// RecompSkip the generated caller expects, recording tier-2 coverage.
#include <cstdint>

#include "runtime/recomp.h"

RecompSkip interp_tier_dispatch(CpuState* cpu, uint32_t pc);
RecompSkip interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t pc);
RecompSkip interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t frame_size);
RecompSkip interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t frame_size,
                                        int kind);
RecompSkip interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, uint8_t frame_size,
                                         int kind);
RecompSkip interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t return_pc, uint32_t own_pc, uint16_t restore_s);
RecompSkip interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t return_pc, uint32_t own_pc);
// exit_pc_out: a uint32_t that receives the PC after the callee's return, or null.
RecompSkip interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t call_pc, uint8_t frame_size,
                                      void* exit_pc_out);
RecompSkip interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc);
RecompSkip interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t exit_s, uint8_t frame_size);

uint64_t interp_tier_hit_count();
void interp_tier2_stats(int* rows, uint64_t* completed, uint64_t* bail);

// Makes dispatch fall back to these calls (done at start-up).
void interp_tier_install_dispatch_hooks();
