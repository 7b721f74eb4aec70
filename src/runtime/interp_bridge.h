#pragma once
// The interpreter bridge: runs guest code that has no generated routine in the
// 65C816 interpreter against the machine, one instruction at a time, keeping
// the interpreter's registers and CpuState in step, turning instructions into
// CPU cycles and master clocks, keeping the APU up to date, and handing every
// call whose target has a generated routine to that routine (a bounce). It also
// notices when the guest only waits and ends the run there.
#include <cstdint>

#include "hw/interp816.h"
#include "runtime/cpu.h"

// Counters and hooks of the core loop.
extern uint64_t g_interp_bridge_write_epoch;  // + 1 on every bus write
extern uint64_t g_interp_bridge_steps;
extern uint64_t g_interp_bridge_bounces;
extern uint32_t g_interp_wlog_pc24;  // PC of the instruction in progress, 0 outside
typedef void (*InterpBridgePcHook)(uint32_t pc24, uint8_t m, uint8_t x);
typedef void (*InterpBridgeBounceHook)(uint32_t target, int m, int x);
extern InterpBridgePcHook g_interp_bridge_pc_hook;
extern InterpBridgeBounceHook g_interp_bridge_bounce_hook;
// Called before every interpreted instruction with the registers in g_cpu,
// which it may change; installed by the game layer when it needs it (null:
// none, and the step exchanges no registers for it).
typedef void (*InterpBridgeBlockHook)(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
extern InterpBridgeBlockHook g_interp_bridge_block_hook;
// Tests only: run every stage on every step the long way (registers
// exchanged, every bus access through the general path, every machine sync),
// the reference the fast path is compared against.
extern bool g_interp_bridge_reference_path;

// Run entry points. A yield PC of 0 is a plain run, -2 a quiescent run (the
// frame drivers), anything else a scheduler run waiting on that PC.
uint32_t interp_bridge_run(CpuState* cpu, uint32_t pc);
uint32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t owner_exit_s, uint32_t* first_pc_out,
                               uint32_t* exit_pc_out, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                               int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt);
uint32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t owner_exit_s, const uint32_t* stop_pcs,
                                   int stop_count);
uint32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr);
uint32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value);
void interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc);
void interp_bridge_run_interrupt(CpuState* cpu, uint32_t vector_pc);
// Said right before a run by a caller that has done nothing to the machine
// since the last run returned but read it and push a frame into work RAM:
// the run may start from the quiet stretch of the beam that run left instead
// of looking at the beam's points again. Holds for the next run only.
void interp_bridge_keep_beam_quiet_end();
// Whether the last interrupt run was abandoned because it was still running
// four frames past the frame's deadline (a handler that never returns);
// reading clears it.
int interp_bridge_took_interrupt_overrun();

// The core loop itself: 0 bail, 1 done, k + 2 a bounced routine's skip count
// k passed outwards. Only interp_bridge_run_ex2 calls it.
uint32_t _interp_run_core(CpuState* cpu, uint32_t entry_pc, uint16_t owner_exit_s, uint32_t* first_pc_out,
                          uint32_t* exit_pc_out, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                          int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt);

// Bus callbacks of the interpreter record (user = the CpuState).
uint8_t bridge_bus_read(void* cpu, uint32_t addr);
void bridge_bus_write(void* cpu, uint32_t addr, uint8_t value);
bool bridge_bus_read_word(void* cpu, uint32_t addr_lo, uint32_t addr_hi, uint16_t* out);
bool bridge_bus_write_word(void* cpu, uint32_t addr_lo, uint32_t addr_hi, uint16_t value, bool high_first);

void sync_cpu_to_interp(const CpuState* cpu, Interp816* r);
void sync_interp_to_cpu(const Interp816* r, CpuState* cpu);
// Gives the guest time not yet seen by the APU to the APU.
void bridge_apu_flush(CpuState* cpu);
uint64_t interp_bridge_apu_pending_master();
// Ends a run at a waiting loop: resume PC (scheduler-mode runs) or a yield
// unwind owned by the run one level out (plain runs). Returns 1 (done).
uint32_t bridge_cooperative_yield(CpuState* cpu, Interp816* r, uint32_t resume_pc, int32_t yield_pc, uint8_t site);

// Current nesting depth of bridge runs.
int interp_bridge_depth();

// Frame start: forgets every run still counted as in progress. A watchdog
// expiry longjmps out of generated code past the restore steps of the runs
// and bounces it crossed, so their depth, owner, yield, bounce and unwind
// bookkeeping would otherwise leak into the next frame. Only the per-frame
// loop calls it, when no run can be active.
void interp_bridge_frame_reset();

// DRAM refresh is charged by the per-frame loop's bookkeeping; the machine
// set-up installs it here (null: no refresh charge after each instruction).
// `due` tells the master clock before which a charge call only books time
// (0: none), so the core loop may make one call for a run of instructions
// that stays below it; without it the charge is called after every one.
void interp_bridge_set_refresh_charge(void (*charge)(), uint64_t (*due)() = nullptr);

// Tests only: forget the counters, epochs, rings, depths and the cached
// switches, so the environment is read again on the next run.
void interp_bridge_reset_for_tests();
// Tests only: one interpreter step of r as the core loop makes it (r gets the
// bridge's callbacks with user = cpu; bus time counted from zero), with the
// read map made ready for cpu: through the map inline (inline_bus) or through
// the callbacks. Returns the step's cycles; -1 when the map cannot serve this
// machine.
int interp_bridge_step_for_tests(CpuState* cpu, Interp816* r, bool inline_bus);
