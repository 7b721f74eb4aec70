#pragma once
// Register I/O routing: guest accesses to the I/O window ($2000-$5FFF in banks
// $00-$3F/$80-$BF) reach the PPU, the APU ports, the WRAM data port, the CPU's
// own registers, DMA, MSU-1 and coprocessor windows from here, with the
// machine's clock brought up to the guest CPU's first. APU port writes are
// scheduled on the APU's time line rather than applied at once.
#include <cstdint>

void WriteReg(uint16_t addr, uint8_t value);
uint8_t ReadRegOpenBus(uint16_t addr, uint8_t open_bus);
uint8_t ReadReg(uint16_t addr);
uint16_t ReadRegWord(uint16_t addr);
void WriteRegWord(uint16_t addr, uint16_t value);

void recomp_write_internal_reg(uint16_t addr, uint8_t value);
uint8_t recomp_read_internal_reg(uint16_t addr);

// The APU port write path: observers, then the scheduled queue.
void RtlApuWrite(uint16_t addr, uint8_t value);
// With the audio lock held: run the APU up to the guest CPU's time.
void rtl_sync_apu_to_cpu_locked();
void rtl_accumulate_apu_catchup();
void rtl_apu_pace_check();
// The interpreter bridge's APU flush marks the guest time it brought the APU
// up to, so the pace check does not repeat it.
void rtl_apu_set_last_sync_master(uint64_t master);

// Frame time line.
void rtl_reset_host_pacing();
// Opens the frame's APU time line at the guest CPU's current master time.
void rtl_apu_frame_timeline_begin();
// Runs the APU to the end of the frame just counted (frame-boundary sync).
void rtl_apu_frame_boundary_sync();
int rtl_apu_frame_timeline_active();
void RtlEnableExtendedFrameTiming();
int rtl_apu_extended_frame_timing();
double RtlLastFramePeriods();
void rtl_apu_snapshot_pacing(uint64_t* frame_start_master, uint8_t* valid);
void rtl_apu_restore_pacing(uint64_t frame_start_master, uint8_t valid);
// The pacing values a rollback image carries besides g_apu_pace_cycles_estimate
// and g_main_cpu_cycles_estimate: the catch-up marks, the frame time line and
// the 32-byte frame clock of extended frame timing.
struct RtlApuFrameClock {
  uint64_t ext_frame_start;
  uint64_t prev_frame_end;
  uint64_t this_frame_end;
  uint64_t last_frame_length;
};
static_assert(sizeof(RtlApuFrameClock) == 32, "the frame clock is a 32-byte record");
struct RtlApuPacing {
  uint64_t last_sync_cycles;  // pace estimate at the last catch-up
  uint64_t last_sync_master;
  uint64_t frame_start_master;
  uint8_t frame_time_valid;
  RtlApuFrameClock frame_clock;
};
void rtl_apu_pacing_get(RtlApuPacing* out);
void rtl_apu_pacing_set(const RtlApuPacing* in);
// Guest APU time (APU cycles) of the guest CPU's current position.
uint64_t rtl_apu_guest_time_now();

// APU port observers. A write observer returns true to swallow the write; a
// read observer may change the byte and returns true to stop the chain.
typedef bool (*RtlApuPortObserver)(uint16_t addr, uint8_t value);
typedef bool (*RtlApuPortReadObserver)(uint16_t addr, uint8_t* value);
int RtlAddApuPortObserver(RtlApuPortObserver fn);
int RtlRemoveApuPortObserver(RtlApuPortObserver fn);
int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn);
int RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn);
uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value);
int rtl_apu_port_observers_filter(uint16_t addr, uint8_t value, void* context);
void RtlNetplayAudioReset();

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
