#include "runtime/cpu.h"

CpuState g_cpu;
uint8_t g_ram[kWramSize];

void cpu_state_init(CpuState* s, uint8_t* wram) {
  *s = CpuState{};
  s->S = 0x01FF;
  s->P = 0x34;
  s->m_flag = 1;
  s->x_flag = 1;
  s->emulation = 1;
  s->i_flag = 1;
  s->wram = wram;
}

uint8_t cpu_pack_p(const CpuState* s) {
  return static_cast<uint8_t>((s->n_flag ? 0x80 : 0) | (s->v_flag ? 0x40 : 0) | (s->m_flag ? 0x20 : 0) |
                              (s->x_flag ? 0x10 : 0) | (s->d_flag ? 0x08 : 0) | (s->i_flag ? 0x04 : 0) |
                              (s->z_flag ? 0x02 : 0) | (s->c_flag ? 0x01 : 0));
}

void cpu_unpack_p(CpuState* s, uint8_t p) {
  s->P = p;
  s->n_flag = (p >> 7) & 1;
  s->v_flag = (p >> 6) & 1;
  s->m_flag = (p >> 5) & 1;
  s->x_flag = (p >> 4) & 1;
  s->d_flag = (p >> 3) & 1;
  s->i_flag = (p >> 2) & 1;
  s->z_flag = (p >> 1) & 1;
  s->c_flag = p & 1;
}
