#pragma once
// What the Super FX's two source files share. superfx.cpp runs the chip;
// superfx_replay.cpp makes the copies of it that redraw a finished frame for
// presentation and for the widescreen margins, and runs them with the chip's
// own steps declared here.
#include <cstddef>
#include <cstdint>

#include "hw/coproc/superfx.h"

// The widescreen capture's buffers and settings (mode 1).
struct SuperFxWidescreen {
  int extra_width;
  int width;  // 256 + 2 x extra
  int lines;
  size_t buffer_bytes;  // each frame buffer
  uint8_t trigger_pbr;
  uint16_t trigger_r15;
  uint32_t left_offset, right_offset;
  uint32_t zero_words[8];
  int zero_count;
  // Frame buffers: the two being drawn and the two last finished.
  uint8_t* colour;
  uint8_t* coverage;
  uint8_t* done_colour;
  uint8_t* done_coverage;
  bool finished;  // a finished frame waits for the latch
  bool armed;     // a capture was taken at the trigger and waits for STOP
  SuperFx* copy;
  uint8_t* ram_copy;
};

namespace superfx_internal {

// A replay copy runs at most this many instructions before it counts as hung.
constexpr uint32_t kMaxReplaySteps = 20000000;

inline bool plot_transparent(const SuperFxState& s) {
  if (s.por & 1) return false;
  if ((s.scmr & 3) != 3) return (s.colr & 0x0F) == 0;
  if (s.por & 8) return (s.colr & 0x0F) == 0;
  return s.colr == 0;
}

// superfx.cpp: SuperFx::plot_opaque_bits worked out from POR, SCMR and the
// replay drawing; called wherever one of them changes.
void refresh_plot_opaque_bits(SuperFx* fx);
// superfx.cpp: points the instance at its ROM and RAM.
void bind(SuperFx* fx, uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
// superfx.cpp: the colour at (x, y) in game RAM; adds the clocks taken to *cost.
uint8_t read_pixel(SuperFx* fx, uint8_t x, uint8_t y, uint32_t* cost);
// superfx.cpp: runs an instance until STOP or the step limit; false when it never stopped.
bool run_to_stop(SuperFx* fx, uint32_t limit);

// superfx_replay.cpp
SuperFx* clone_for_replay(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst);
void ws_free(SuperFxWidescreen* ws);
void ws_plot(SuperFx* fx, uint16_t x16, uint16_t y16);
uint8_t ws_rpix(SuperFx* fx, uint16_t x, uint16_t y);
void ws_prepare(SuperFx* fx);
void ws_replay(SuperFx* fx);
void replay_free(SuperFxPresentationReplay* r);
void presentation_replay_run(SuperFx* fx);

}  // namespace superfx_internal
