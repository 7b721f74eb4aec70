#pragma once
// Guest CPU state of the generated routines and the guest memory they see.
#include <cstdint>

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
