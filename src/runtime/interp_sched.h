#pragma once
// The bridge's scheduler side: the master-clock deadline of a frame slice, the
// resume PC where the next slice starts, the unwind request that generated
// code raises to get back to the interpreter run that bounced into it, the
// return tests generated code makes, bounce exclusions and policy, the ring
// of resume-PC changes and the bridge-state block carried by rollback images.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/recomp.h"

// Why the resume PC changed.
enum InterpResumeSite : uint8_t {
  kResumeIrqPending = 0,
  kResumeDeadline = 1,
  kResumeD9Irq = 2,
  kResumeD9Deadline = 3,
  kResumeQuiescent = 4,
  kResumeStablePoll = 5,
  kResumeJoypadWait = 6,
  kResumeNestedHandoff = 7,
  kResumeYieldFlag = 8,
  kResumeWai = 9,
  kResumeDeadlineUnwind = 10,
  kResumeYieldUnwind = 11,
  kResumeYieldPrimitive = 12,
  kResumeStepCap = 13,
  kResumeExternal = 14,
  kResumeRollback = 15,
};
enum InterpResumeKind : uint8_t {
  kResumeSet = 0,
  kResumeUnwindArm = 1,
  kResumeUnwindConsume = 2,
  kResumeRestore = 3,
};

struct ResumeRecord {
  uint32_t prev_pc;  // for the unwind kinds: the unwind PC armed before, or 0
  uint32_t new_pc;
  uint32_t frame;
  uint16_t s;        // 0 where none is known
  uint8_t site;
  uint8_t kind;
  int8_t depth;      // bridge depth, low byte
  int8_t sched_depth;
};

constexpr int kResumeRingCapacity = 1024;

// The bridge-state block of rollback images. Copied raw, so its layout is
// part of the image format.
#pragma pack(push, 1)
struct InterpBridgeDynValue {
  uint32_t addr;
  uint8_t value;
  uint8_t valid;
  uint8_t zero[2];
};
struct InterpBridgeRbState {
  char magic[4];  // "SRBI"
  uint32_t zero;
  uint64_t apu_pending_master;
  uint64_t write_epoch;
  uint64_t continuous_read_epoch;
  uint64_t dynamic_progress_epoch;
  uint64_t bus_master;
  uint32_t bus_cycles;
  uint32_t bus_timing_active;
  uint32_t resume_pc24;
  uint32_t wai_yield;
  uint64_t master_deadline;
  InterpBridgeDynValue dynamic_values[64];
};
#pragma pack(pop)
static_assert(sizeof(InterpBridgeDynValue) == 8, "dynamic value slot is 8 bytes");
static_assert(sizeof(InterpBridgeRbState) == 584, "rollback block is 584 bytes");
static_assert(offsetof(InterpBridgeRbState, apu_pending_master) == 8, "rollback block layout");
static_assert(offsetof(InterpBridgeRbState, bus_master) == 40, "rollback block layout");
static_assert(offsetof(InterpBridgeRbState, bus_cycles) == 48, "rollback block layout");
static_assert(offsetof(InterpBridgeRbState, resume_pc24) == 56, "rollback block layout");
static_assert(offsetof(InterpBridgeRbState, master_deadline) == 64, "rollback block layout");
static_assert(offsetof(InterpBridgeRbState, dynamic_values) == 72, "rollback block layout");

int interp_bridge_in_lle_scheduler();
uint32_t interp_bridge_lle_resume_pc();
void interp_bridge_set_lle_resume_pc(uint32_t pc);
void interp_bridge_set_master_deadline(uint64_t deadline);
int interp_bridge_lle_took_wai();
int interp_bridge_lle_took_quiescent();

// Generated code's side.
int interp_bridge_lle_master_deadline_reached(CpuState* cpu);
RecompSkip interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc);
int interp_bridge_has_direct_paired_bounce();
int interp_bridge_return_targets_owner(uint16_t s_before_pull, uint16_t s_after_pull);

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int count);
int interp_bridge_set_scheduler_aot_policy(int policy);

uint64_t interp_bridge_resume_total();
int interp_bridge_resume_capacity();
int interp_bridge_resume_get(uint64_t n, ResumeRecord* out);
const char* interp_bridge_resume_site_name(int site);
const char* interp_bridge_resume_kind_name(int kind);
void interp_bridge_dump_resume_ring(int count, FILE* out);

size_t interp_bridge_rb_state_size();
void interp_bridge_rb_state_save(InterpBridgeRbState* block);
void interp_bridge_rb_state_load(const InterpBridgeRbState* block);
