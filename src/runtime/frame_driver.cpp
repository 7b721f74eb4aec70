#include "runtime/frame_driver.h"

#include <type_traits>

#include "hw/cart.h"
#include "hw/coproc/cx4.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/superfx.h"
#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

SnesBeamLineHook g_snes_beam_line_hook;
void* g_snes_beam_line_ctx;

namespace {

constexpr uint32_t kVblankLine = 225;
constexpr uint32_t kMaxIterations = 1024;
constexpr uint32_t kMaxCatchupCalls = 1200;
constexpr uint16_t kVectorNmi = 0xFFEA;
constexpr uint16_t kVectorIrq = 0xFFEE;
constexpr uint16_t kVectorReset = 0xFFFC;

uint32_t s_resume_pc;  // 0: not booted
uint8_t s_wai_halted;
SnesBeamFrameStats s_stats;

// A watchdog expiry longjmps out of generated code through this driver's
// frames; nothing here may need a destructor.
static_assert(std::is_trivially_destructible_v<SnesBeamFrameStats>);

// The machine's raster IRQ line or a coprocessor asking for the CPU.
bool irq_pending(Snes* snes) {
  if (snes->timeup) return true;
  Cart* cart = snes->cart;
  if (!cart) return false;
  return superfx_irq_line(cart->superfx) || (cart->cx4 && cx4_irq_pending(cart->cx4)) || sa1_cpu_irq_pending(cart->sa1);
}

void take_bridge_resume_pc() { frame_driver_take_resume_pc(&s_resume_pc); }
void run_interrupt(uint16_t vector, uint64_t deadline, bool after_run = false) {
  frame_driver_take_interrupt(&s_resume_pc, vector, deadline, after_run);
}

void sync_machine(Snes* snes) {
  snes_sync_master_clock(snes, g_cpu.master_cycles);
  cart_sync_coprocessors(snes->cart, g_cpu.master_cycles);
}

}  // namespace

void snes_beam_frame_driver_run_frame() {
  Snes* snes = g_snes;
  if (!snes) return;
  s_stats = SnesBeamFrameStats{};

  uint32_t until = snes_master_clocks_until_line(snes, kVblankLine);
  // A distance of 0 would make an empty frame, so a whole frame's clocks stand in for it.
  const uint64_t deadline = snes->master_clock + (until ? until : kSnesMasterPerFrame);
  s_stats.start_master = g_cpu.master_cycles;
  s_stats.deadline = deadline;

  const bool boot = s_resume_pc == 0;
  if (boot) {
    s_resume_pc = frame_driver_read_vector(snes, kVectorReset);
    s_wai_halted = 0;
    s_stats.boot = 1;
  } else {
    ppu_checkOverscan(snes->ppu);
    ppu_handleVblank(snes->ppu);
  }

  snes_set_hdma_beam_enabled(snes, 0);
  snes_set_raster_irq_beam_enabled(1);
  ppu_rasterBegin(snes->ppu);

  // The previous frame ran up to the start of vertical blank, so the NMI is due before other guest
  // code. It also ends a WAI; with NMI disabled the halt carries over.
  if (!boot && snes->nmi_enable) {
    snes->in_nmi = 1;
    s_wai_halted = 0;
    run_interrupt(frame_driver_read_vector(snes, kVectorNmi), deadline);
    snes->in_nmi = 0;
    s_stats.nmis++;
  }

  uint32_t iter = 0;
  // Whether the machine has only been read since the bridge's last run
  // returned (the next run may keep the beam's quiet end).
  bool after_run = false;
  for (; iter < kMaxIterations && g_cpu.master_cycles < deadline; iter++) {
    bool halted = false;
    if (s_wai_halted) {
      // A pending IRQ ends WAI even while i_flag masks it; the guest then just runs on from
      // s_resume_pc without a handler.
      if (irq_pending(snes))
        s_wai_halted = 0;
      else
        halted = true;
    }
    if (!halted && !(g_cpu.i_flag == 0 && irq_pending(snes))) {
      if (after_run) interp_bridge_keep_beam_quiet_end();
      interp_bridge_set_master_deadline(deadline);
      interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
      interp_bridge_set_master_deadline(0);
      take_bridge_resume_pc();
      if (interp_bridge_lle_took_wai()) s_wai_halted = 1;
      s_stats.bridge_slices++;
      after_run = true;
    }
    if (g_cpu.master_cycles >= deadline) {
      iter++;
      break;
    }
    if (g_cpu.i_flag == 0 && irq_pending(snes)) {
      s_wai_halted = 0;
      run_interrupt(frame_driver_read_vector(snes, kVectorIrq), deadline, after_run);
      after_run = true;
      s_stats.irqs++;
      if (g_cpu.master_cycles >= deadline) {
        iter++;
        break;
      }
      continue;
    }
    // Idle: let time pass up to just past the next IRQ point, a line at most.
    if (g_cpu.master_cycles <= snes->master_clock) {
      uint32_t k = snes_master_clocks_until_irq(snes);
      // A distance of 100 gives a step of 101, while 0 or a distance of a line or more gives one
      // full line. The clamp below cannot underflow, because the deadline check above has already
      // passed.
      uint64_t step = (k >= 1 && k <= kSnesMasterPerLine - 1) ? k + 1u : kSnesMasterPerLine;
      if (step > deadline - g_cpu.master_cycles) step = deadline - g_cpu.master_cycles;
      g_cpu.master_cycles += step;
      snes_refresh_exempt();
      if (step > s_stats.longest_idle) s_stats.longest_idle = static_cast<uint32_t>(step);
    }
    s_stats.idle_steps++;
    // When the CPU clock was already ahead of the machine, no time was added and this sync alone
    // closes the gap.
    sync_machine(snes);
    after_run = false;
  }
  s_stats.iterations = iter;
  if (g_cpu.master_cycles < deadline) {
    // A guest that makes no time pass (a tight loop the bridge cannot see
    // through) still ends the frame.
    g_cpu.master_cycles = deadline;
    snes_refresh_exempt();
    sync_machine(snes);
    s_stats.forced = 1;
  }

  // One advance may cover less than the gap, so it repeats until the deadline, giving up after
  // 1200 calls or once a call moves the clock nowhere.
  for (uint32_t n = 0; n < kMaxCatchupCalls && snes->master_clock < deadline; n++) {
    uint64_t before = snes->master_clock;
    uint64_t gap = deadline - snes->master_clock;
    snes_advance_master_cycles(snes, gap > 0xFFFFFFFFull ? 0xFFFFFFFFull : gap);
    if (snes->master_clock == before) break;
  }
  cart_sync_coprocessors(snes->cart, g_cpu.master_cycles);
}

void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineHook observer, void* ctx) {
  Snes* snes = g_snes;
  if (!snes) return;
  Ppu* ppu = snes->ppu;
  snes_set_hdma_beam_enabled(snes, 0);
  ppu_rasterRenderBegin(ppu);
  dma_initHdma(snes->dma);
  dma_primeHdmaFirstLine(snes->dma);
  for (int line = 1; line <= kPpuFrameRows; line++) {
    ppu_rasterApplyLine(ppu, line - 1);
    uint8_t hdmaen;
    if (ppu_rasterTakeHdmaen(&hdmaen)) dma_startDma(snes->dma, hdmaen, 1);
    // Line 0 of the compositor is never run here: its frame-start effects
    // happen with the registers of the frame's start in force.
    if (line == 1) ppu_frameStart(ppu);
    if (g_snes_beam_line_hook) g_snes_beam_line_hook(ppu, line, g_snes_beam_line_ctx);
    ppu_runLine(ppu, line);
    if (observer) observer(ppu, line, ctx);
    dma_doHdma(snes->dma);
  }
  ppu_rasterRenderEnd(ppu);
}

void snes_beam_frame_driver_draw_ppu_frame() { snes_beam_frame_driver_draw_ppu_frame_observed(nullptr, nullptr); }

void snes_beam_frame_driver_reset() {
  s_resume_pc = 0;
  s_wai_halted = 0;
}

uint32_t snes_beam_frame_driver_resume_pc() { return s_resume_pc; }
int snes_beam_frame_driver_wai_halted() { return s_wai_halted; }
// A resume PC of 0 makes the next frame boot, which also clears the halt flag given here.
void snes_beam_frame_driver_set_position(uint32_t resume_pc, int wai_halted) {
  s_resume_pc = resume_pc & 0xFFFFFF;
  s_wai_halted = wai_halted ? 1 : 0;
}
// Points at the live static, which the next frame overwrites; copy it to keep the figures.
const SnesBeamFrameStats* snes_beam_frame_driver_stats() { return &s_stats; }
