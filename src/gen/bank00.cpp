// Generated routines of bank $00.
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"

namespace {

// The IRQ handler runs wholly in the interpreter: the entry routine charges the first
// block and hands over to an interrupt run, which ends at the handler's RTI. (A plain
// run would only end at a return above the entry S, so after the RTI it would go on
// into the interrupted code, which whoever took the interrupt then resumes again.)
RecompSkip irq_hand_over(CpuState* c, const char* name) {
  gen::Frame f;
  RecompSkip out;
  if (!gen::prologue(c, name, 0x8584, &f, &out)) return out;
  if (!gen::block(c, 0x8584, 6, &out)) return out;
  RecompStackPop();
  return interp_tier_dispatch_interrupt(c, gen::pc24(c, 0x8584));
}

}  // namespace

RecompSkip I_IRQ_M0X0(CpuState* cpu) { return irq_hand_over(cpu, "I_IRQ_M0X0"); }
RecompSkip I_IRQ_M0X1(CpuState* cpu) { return irq_hand_over(cpu, "I_IRQ_M0X1"); }
RecompSkip I_IRQ_M1X0(CpuState* cpu) { return irq_hand_over(cpu, "I_IRQ_M1X0"); }
RecompSkip I_IRQ_M1X1(CpuState* cpu) { return irq_hand_over(cpu, "I_IRQ_M1X1"); }

void I_IRQ(CpuState* cpu) {
  static constexpr RecompEntryFn kVariants[4] = {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1};
  gen::alias_result(kVariants[gen::state_index(cpu)](cpu), "I_IRQ");
}
