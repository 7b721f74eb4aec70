#pragma once
// The beam-timed frame driver: runs one console frame of guest code against
// the machine's beam, from wherever the beam stands up to the start of
// vertical blank (line 225), servicing NMI at the frame start, the raster IRQ
// and coprocessor IRQs, and WAI halts. Guest code runs in slices through the
// interpreter bridge, which bounces into generated routines where it can.
//
// Drawing is separate: the PPU register writes recorded while the frame ran
// are replayed line by line, each line rendered just after its writes.
#include <cstdint>

struct Ppu;

// Optional per-line hook (PPU, line, context), called before each drawn line
// renders. The game layer installs it every frame.
typedef void (*SnesBeamLineHook)(Ppu* ppu, int line, void* ctx);
extern SnesBeamLineHook g_snes_beam_line_hook;
extern void* g_snes_beam_line_ctx;

// Runs one frame. The first frame after boot or reset starts at the reset
// vector and runs no NMI.
void snes_beam_frame_driver_run_frame();
// Draws lines 1-224 into the buffer bound with PpuBeginDrawing. The PPU's
// frame-start effects (mosaic table, STAT77 flags, field flip) happen once,
// just before line 1.
void snes_beam_frame_driver_draw_ppu_frame();
// The same, calling observer (PPU, line, context) after each line renders.
void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineHook observer, void* ctx);
// Back to the boot state: the next frame starts at the reset vector.
void snes_beam_frame_driver_reset();

// Where the guest continues next frame (0 = not booted), and whether it is
// halted in WAI.
uint32_t snes_beam_frame_driver_resume_pc();
int snes_beam_frame_driver_wai_halted();
// The driver's place in the guest program (resume PC, 0 = not booted, and
// whether the guest waits in WAI), which rollback images carry so that a
// rolled-back machine resumes at the same instruction.
void snes_beam_frame_driver_set_position(uint32_t resume_pc, int wai_halted);

// What the last run_frame did, for diagnostics and tests.
struct SnesBeamFrameStats {
  uint64_t start_master;     // guest master clock when the frame began
  uint64_t deadline;         // master clock the frame ran to
  uint32_t iterations;       // slice-loop iterations (at most 1024)
  uint32_t bridge_slices;    // interpreter-bridge slices run
  uint32_t idle_steps;       // iterations in which only time passed
  uint32_t longest_idle;     // master clocks of the longest idle step
  uint32_t nmis;             // NMI handlers run (0 or 1)
  uint32_t irqs;             // IRQ handlers run
  uint8_t boot;              // the frame started at the reset vector
  uint8_t forced;            // the loop gave up and the clock was forced to the deadline
};
const SnesBeamFrameStats* snes_beam_frame_driver_stats();
