#pragma once
// Guest CPU state of the generated routines and the guest memory they see.
#include <cstdint>

#include "hw/apu_sync.h"

struct Cart;

// Register record shared by generated code, the interpreter bridge, the frame
// drivers and save states. The flag bytes are authoritative; P is a packed
// copy (bit 7..0: N V M X D I Z C). Field order is part of the save format.
struct CpuState {
  uint16_t A;
  uint16_t X;
  uint16_t Y;
  uint16_t S;
  uint16_t D;
  uint8_t DB;
  uint8_t PB;
  uint8_t host_return_valid;  // 2 before a JSR, 3 before a JSL, else 0
  uint8_t P;
  uint8_t m_flag;
  uint8_t x_flag;
  uint8_t emulation;
  uint8_t n_flag;
  uint8_t v_flag;
  uint8_t z_flag;
  uint8_t c_flag;
  uint8_t i_flag;
  uint8_t d_flag;
  uint8_t open_bus;
  uint8_t* wram;
  uint64_t cycles;
  uint64_t master_cycles;
  uint64_t insn_master_cycles;
};

constexpr uint32_t kWramSize = 0x20000;

extern CpuState g_cpu;
extern uint8_t g_ram[kWramSize];

// Reset state: S=$01FF, P=$34 (M=X=I=1), E=1, everything else 0.
void cpu_state_init(CpuState* state, uint8_t* wram);

// Packs the flag bytes into P / unpacks P into the flag bytes.
uint8_t cpu_pack_p(const CpuState* state);
void cpu_unpack_p(CpuState* state, uint8_t p);

// ---- Guest memory ---------------------------------------------------------
// Battery RAM and ROM image as the accessors see them (taken from the
// cartridge when the machine is built).
extern uint8_t* g_sram;
extern uint32_t g_sram_size;
extern uint8_t* g_rom;
// Bit 0 of the last $420D write: fast ROM timing for banks $80-$FF.
extern uint8_t g_memsel;
// g_main_cpu_cycles_estimate and g_apu_pace_cycles_estimate: hw/apu_sync.h.
// Set by the first access that leaves the mapped ROM.
extern uint8_t g_fail;

// Called after WRAM stores into the stage window with (WRAM offset, PC of the
// interpreted instruction that stored).
typedef void (*CpuStageWindowStoreHook)(uint32_t wram_offset, uint32_t pc);
extern CpuStageWindowStoreHook g_stage_window_store_hook;
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook hook);

// The four accessors of generated code. Only the low 8 bits of the bank
// count; words are little-endian. They charge no cycles.
uint8_t cpu_read8(CpuState* state, uint8_t bank, uint16_t addr);
uint16_t cpu_read16(CpuState* state, uint8_t bank, uint16_t addr);
void cpu_write8(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16(CpuState* state, uint8_t bank, uint16_t addr, uint16_t value);
// cpu_read8 of a sound port ($2140-$217F in banks $00-$3F and $80-$BF),
// without the address decode: the caller has settled that it is one.
uint8_t cpu_read8_apu_port(CpuState* state, uint8_t bank, uint16_t addr);
// cpu_read8 of bank:addr, then of addr + 1 (one bank), where both reach the
// cartridge of an SA-1 or Super FX board outside work RAM and the I/O window
// (the BW-RAM banks, the GSU's RAM banks): the same bytes, open bus, bus
// address and chip state, the chip brought up once (cart_read_pair,
// cart_superfx_read_pair).
uint16_t cpu_read8_pair_owned_cart(CpuState* state, uint8_t bank, uint16_t addr);
// cpu_read8 of the Super FX board's register window ($3000-$32FF in banks
// $00-$3F and $80-$BF) without the address decode: the caller has settled
// that the board is one and the address in the window.
uint8_t cpu_read8_superfx_window(CpuState* state, Cart* cart, uint8_t bank, uint16_t addr);
// cpu_read8_pair_owned_cart of a word of the GSU's game RAM (banks $70-$71,
// both bytes in the bank) on the Super FX board `cart`.
uint16_t cpu_read16_superfx_ram(CpuState* state, Cart* cart, uint8_t bank, uint16_t addr);

// The same, charging the region speed of every byte to master_cycles first.
uint8_t cpu_read8_paced(CpuState* state, uint8_t bank, uint16_t addr);
uint16_t cpu_read16_paced(CpuState* state, uint8_t bank, uint16_t addr);
void cpu_write8_paced(CpuState* state, uint8_t bank, uint16_t addr, uint8_t value);
void cpu_write16_paced(CpuState* state, uint8_t bank, uint16_t addr, uint16_t value);

// Battery-RAM offset of an address, or -1.
int32_t cpu_sram_offset(uint8_t bank, uint16_t addr);
// Tests only: with false every access takes the full address decode instead
// of the table of plain-memory pages (the reference the table must agree with);
// either way the table is made anew for the machine as it stands.
void cpu_bus_pages_for_tests(bool on);
// Tests only: how many accesses so far took the full decode.
uint64_t cpu_bus_full_decodes_for_tests();
// Tests only: TESSERA_OFFRAILS_STDERR is read again at the next off-rails access.
void cpu_offrails_reset_for_tests();
// Master clocks per access of a 24-bit address: 6, 8 or 12.
// Inline: the interpreter bridge charges it on every bus access.
inline uint32_t cpu_region_speed(uint32_t addr24) {
  uint8_t b = static_cast<uint8_t>(addr24 >> 16);
  uint16_t a = static_cast<uint16_t>(addr24);
  if (b >= 0x40 && b < 0x80) return 8;
  if (b < 0x40 || (b >= 0x80 && b < 0xC0)) {
    if (a < 0x8000) {
      if (a < 0x2000) return 8;
      if (a < 0x4000) return 6;
      if (a < 0x4200) return 12;
      if (a < 0x6000) return 6;
      return 8;
    }
    if (b < 0x80) return 8;
  }
  return g_memsel ? 6 : 8;
}

void cpu_dbg_funcname(const char* name);

// Host pointers into guest memory for older generated code.
uint8_t* RomPtr(uint32_t addr24);
uint8_t* SnesRomPtr(uint32_t addr24);
uint8_t* IndirPtrDB(uint32_t wram_offset, uint32_t addend);
uint8_t* IndirPtr_Slow(uint32_t addr24, uint32_t addend);
void MemCpy(void* dst, const void* src, int length);
int Unreachable();
