#pragma once
// Register I/O routing: guest accesses to the I/O window ($2000-$5FFF in banks
// $00-$3F/$80-$BF) reach the PPU, the APU ports, the WRAM data port, the CPU's
// own registers, DMA, MSU-1 and coprocessor windows from here, with the
// machine's clock brought up to the guest CPU's first. APU port writes are
// scheduled on the APU's time line rather than applied at once.
#include <cstdint>

#include "hw/apu_sync.h"

void WriteReg(uint16_t addr, uint8_t value);
uint8_t ReadRegOpenBus(uint16_t addr, uint8_t open_bus);
uint8_t ReadReg(uint16_t addr);
// ReadRegOpenBus of addr, then of addr + 1 with the first byte as open bus.
uint16_t ReadRegPairOpenBus(uint16_t addr, uint8_t open_bus);
uint16_t ReadRegWord(uint16_t addr);
void WriteRegWord(uint16_t addr, uint16_t value);

void recomp_write_internal_reg(uint16_t addr, uint8_t value);
uint8_t recomp_read_internal_reg(uint16_t addr);

// The APU port path and frame time line: hw/apu_sync.h. The execution core
// resets host pacing, the frame counter and the APU time line together.
void rtl_reset_host_pacing();

// Fast SPC upload for games that keep a 24-bit pointer to an upload stream
// (blocks of length, APU RAM address and bytes, ended by a zero length whose
// address is the entry point) at the direct page: the blocks go straight into
// APU RAM. A live upload goes through the boot program's handshake and starts
// the program at the entry; the register result leaves A, X, Y = 0 and Z set.
// 1 done, 0 failed (with a message on standard error).
struct CpuState;
int RtlUploadSpcImageFromDpInternal(CpuState* state, bool register_result, bool live);
int RtlUploadSpcImageFromDp(CpuState* state);
int RtlUploadSpcImageFromDpLive(CpuState* state);
int RtlHandleSpcUpload(CpuState* state);
