#pragma once
// The generic frame driver: a simpler alternative to the beam-timed driver
// for content that needs no beam accuracy. It runs a fixed 357,368-clock
// frame of guest code through the interpreter bridge, can poke bytes and pick
// an entry point when it boots, and draws the frame with its own line-by-line
// HDMA, running the vertical IRQ handler at its line while drawing.
#include <cstdint>

struct Snes;

#include "runtime/rtl.h"

struct DmaChannel;

struct BootPolicyPoke {
  uint32_t address;  // 24 bits
  uint8_t value;
};
constexpr uint32_t kBootPolicyMaxPokes = 8;
struct BootPolicy {
  BootPolicyPoke pokes[kBootPolicyMaxPokes];
  uint32_t poke_count;  // at most 8; larger counts are stored as 8
  uint32_t entry_pc;    // 24 bits; 0 = the reset vector
};

// Copies the policy (null clears it).
void snes_generic_frame_driver_set_boot_policy(const BootPolicy* policy);
const BootPolicy* snes_generic_frame_driver_boot_policy();

void snes_generic_frame_driver_run_frame();
void snes_generic_frame_driver_draw_ppu_frame();
// Back to boot: the next frame starts at the reset vector (or the policy's entry).
void snes_generic_frame_driver_reset();
uint32_t snes_generic_frame_driver_resume_pc();
// Bridge runs made by the last run_frame (at most 64).
uint32_t snes_generic_frame_driver_last_runs();

// An RtlGameInfo that runs and draws with this driver; title null or empty
// gives "variant" (at most 63 characters are kept).
const RtlGameInfo* snes_generic_frame_driver_game_info(const char* title);

// Rebuilds P from the flag bytes and pushes an interrupt frame for pc onto the
// guest stack in bank 0: the bank (native mode only), PC high, PC low, P.
void cpu_push_interrupt_frame_at(uint32_t pc);

// Shared by both frame drivers. The 16-bit vector at a bank-0 address.
uint16_t frame_driver_read_vector(Snes* snes, uint16_t addr);
// Moves *resume_pc to where the bridge left the guest, when it says.
void frame_driver_take_resume_pc(uint32_t* resume_pc);
// Takes an interrupt: pushes the frame for *resume_pc, sets I and clears D as
// the CPU does, runs the handler at vector under the deadline (0 = none) and
// takes the bridge's resume PC. after_run: the caller has only read the
// machine since the last bridge run returned.
void frame_driver_take_interrupt(uint32_t* resume_pc, uint16_t vector, uint64_t deadline, bool after_run = false);

// One channel of the driver's own HDMA, built for each drawn frame.
struct SimpleHdma {
  const uint8_t* table;     // null: channel off
  const uint8_t* indirect;  // indirect-data pointer
  uint8_t line_counter;     // bit 7: repeat
  uint8_t mode;             // bit 6 indirect, bits 0-2 transfer mode
  uint8_t b_reg;            // B-bus register ($21xx low byte)
  uint8_t ind_bank;
};

void SimpleHdma_Init(SimpleHdma* state, const DmaChannel* channel);
// Host pointer of a 24-bit guest address (WRAM, low mirror or ROM).
const uint8_t* SimpleHdma_GetPtr(uint32_t addr24);
void SimpleHdma_DoLine(SimpleHdma* state);
