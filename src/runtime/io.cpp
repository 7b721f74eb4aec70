#include "runtime/io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/audio_trace.h"
#include "hw/cart.h"
#include "hw/coproc/sa1.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "hw/mod_audio.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "hw/spc.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"

namespace {

constexpr uint64_t kApuCyclesPerFrame = 17088;
constexpr uint64_t kMasterPerFrame = 357368;
constexpr uint64_t kLastInFrameOffset = 357367;
constexpr uint64_t kSyncBudget = 1048576;
constexpr uint64_t kUploadQueueBudget = 4194304;
constexpr uint32_t kUploadMaxBlocks = 513;

// Frame time line.
uint8_t s_timeline_valid;
uint64_t s_frame_start_master;
uint8_t s_extended_timing;
uint64_t s_ext_frame_start;
uint64_t s_prev_frame_end;
uint64_t s_this_frame_end;
uint64_t s_last_frame_length;
// APU cycles given to short frames beyond the clocks they took (every frame
// gets at least a whole frame of sound time). Later long frames give them
// back, never going below a whole frame themselves, so over a run the sound
// unit runs the guest's time and not more: with frames alternating long and
// short (a large DMA every other frame) it otherwise ran ahead of the picture
// and the output ring filled up. Bounded so that no one-off stretch shortens
// many frames after it.
uint64_t s_short_frame_credit;
constexpr uint64_t kMaxShortFrameCredit = 4 * kApuCyclesPerFrame;

// Catch-up before the time line exists.
uint64_t s_last_sync_estimate;
uint64_t s_last_sync_master;
double s_touch_scale = -1.0;
// Its wall-clock part: while no host drains the output ring, the sound unit
// is also given the wall time that passed (so a game that polls the sound
// CPU before its first frame is not left waiting on a stopped clock).
uint32_t s_seen_ring_read;
uint64_t s_ring_read_seen_ms;  // 0: never seen move
uint64_t s_last_catchup_ms;    // 0: no catch-up yet
constexpr uint64_t kHostConsumingWithinMs = 250;
constexpr uint64_t kMaxWallStepMs = 32;
constexpr uint64_t kApuCyclesPerWallMs = 1024;

constexpr int kMaxObservers = 8;
RtlApuPortObserver s_write_observers[kMaxObservers];
int s_write_observer_count;
RtlApuPortReadObserver s_read_observers[kMaxObservers];
int s_read_observer_count;

Snes* machine() { return g_snes; }
Apu* machine_apu() { return g_snes ? g_snes->apu : nullptr; }
Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }

bool in(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

bool sa1_window(Cart* cart, uint16_t a) {
  return cart && cart->type == kCartSa1 && cart->sa1 && (in(a, 0x2200, 0x23FF) || in(a, 0x3000, 0x37FF));
}

void sync_coprocessors(Cart* cart) { cart_sync_coprocessors(cart, g_cpu.master_cycles); }

double touch_scale() {
  if (s_touch_scale < 0) {
    const char* v = std::getenv("TESSERA_APU_TOUCH_CYCLES");
    double d = v && *v ? std::strtod(v, nullptr) / 256.0 : 0.0;
    s_touch_scale = d > 0 ? d : 1.0;
  }
  return s_touch_scale;
}

}  // namespace

uint64_t rtl_apu_guest_time_now() {
  uint64_t m = g_cpu.master_cycles;
  if (!s_extended_timing) {
    uint64_t d = m - s_frame_start_master;  // unsigned on purpose: a clock behind the start counts as the frame end
    if (d > kLastInFrameOffset) d = kLastInFrameOffset;
    return static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame + d * kApuCyclesPerFrame / kMasterPerFrame;
  }
  if (m < s_ext_frame_start) return s_prev_frame_end;
  return s_prev_frame_end + (m - s_ext_frame_start) * kApuCyclesPerFrame / kMasterPerFrame;
}

void WriteReg(uint16_t a, uint8_t v) {
  Snes* snes = machine();
  if (snes) snes_sync_master_clock(snes, g_cpu.master_cycles);
  Cart* cart = machine_cart();
  if (sa1_window(cart, a)) {
    sync_coprocessors(cart);
    cart_write(cart, 0, a, v);
    return;
  }
  if (in(a, 0x2000, 0x2007)) {
    if (msu1_enabled()) msu1_write(a, v);
    return;
  }
  if (in(a, 0x3000, 0x32FF) && cart && cart->type == kCartSuperFx) {
    sync_coprocessors(cart);
    cart_write(cart, 0, a, v);
    return;
  }
  if (in(a, 0x2140, 0x217F)) {
    if (!snes_mod_runtime_filter_apu_write_c(a, v)) RtlApuWrite(a, v);
    return;
  }
  if (in(a, 0x2100, 0x213F)) {
    ppu_write(snes ? snes->ppu : nullptr, static_cast<uint8_t>(a & 0xFF), v);
    return;
  }
  if (in(a, 0x2180, 0x2183)) {
    if (snes) snes_writeBBus(snes, static_cast<uint8_t>(a & 0xFF), v);
    return;
  }
  if (in(a, 0x4200, 0x421F)) {
    if (a == 0x420D) g_memsel = v & 1;
    if (a == 0x420C) g_tessera_last_hdmaen = v;
    recomp_write_internal_reg(a, v);
    return;
  }
  if (in(a, 0x4300, 0x437F)) {
    dma_write(snes ? snes->dma : nullptr, a, v);
    return;
  }
  if (in(a, 0x4800, 0x4807) && cart && cart->type == kCartSdd1) {
    sync_coprocessors(cart);
    cart_write(cart, 0, a, v);
    return;
  }
  // Everything else, the controller strobe at $4016 included, is not wired
  // to this path.
}

uint8_t ReadRegOpenBus(uint16_t a, uint8_t ob) {
  Snes* snes = machine();
  Cart* cart = machine_cart();
  if (sa1_window(cart, a)) {
    sync_coprocessors(cart);
    return sa1_cpu_read(cart->sa1, 0, a, ob);
  }
  if (in(a, 0x2000, 0x2007)) return msu1_enabled() ? msu1_read(a) : ob;
  if (a == 0x2137) {
    // The counter latch needs the beam where the CPU is.
    if (snes) snes_sync_master_clock(snes, g_cpu.master_cycles);
    return ppu_read(snes ? snes->ppu : nullptr, 0x37);
  }
  if (in(a, 0x3000, 0x32FF) && cart && cart->type == kCartSuperFx) {
    sync_coprocessors(cart);
    return cart_read(cart, 0, a);
  }
  if (in(a, 0x2140, 0x217F)) return snes ? snes_read(snes, a) : ob;
  if (in(a, 0x2100, 0x213F)) return ppu_read(snes ? snes->ppu : nullptr, static_cast<uint8_t>(a & 0xFF));
  if (a == 0x2180) return snes ? snes_readBBus(snes, 0x80) : ob;
  if (a == 0x4016 || a == 0x4017) return snes ? snes_readReg(snes, a) : ob;
  if (in(a, 0x4200, 0x421F)) return recomp_read_internal_reg(a);
  if (in(a, 0x4300, 0x437F)) return dma_read(snes ? snes->dma : nullptr, a);
  if (in(a, 0x4800, 0x4807) && cart && cart->type == kCartSdd1) {
    sync_coprocessors(cart);
    return cart_read(cart, 0, a);
  }
  return ob;
}

uint8_t ReadReg(uint16_t a) { return ReadRegOpenBus(a, g_cpu.open_bus); }

uint16_t ReadRegWord(uint16_t a) {
  uint8_t lo, hi;
  if (in(a, 0x2140, 0x217F)) {
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    Apu* apu = machine_apu();
    lo = apu ? apu->out_ports[a & 3] : 0;
    hi = apu ? apu->out_ports[(a + 1) & 3] : 0;
    RtlApuUnlock();
    lo = rtl_apu_port_observers_read(a, lo);
    hi = rtl_apu_port_observers_read(static_cast<uint16_t>(a + 1), hi);
  } else {
    lo = ReadRegOpenBus(a, g_cpu.open_bus);
    g_cpu.open_bus = lo;
    hi = ReadRegOpenBus(static_cast<uint16_t>(a + 1), lo);
  }
  g_cpu.open_bus = hi;
  return static_cast<uint16_t>(hi << 8 | lo);
}

void WriteRegWord(uint16_t a, uint16_t w) {
  uint8_t lo = static_cast<uint8_t>(w & 0xFF), hi = static_cast<uint8_t>(w >> 8);
  if (a == 0x2118) {
    // The word port is written whole: no clock sync, no remapping, and the
    // address steps once, whatever the increment mode says.
    Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
    if (!ppu) return;
    uint16_t at = ppu->vram_addr & 0x7FFF;
    ppu->vram[at] = w;
    WsShadowOnVramWrite(at, w);
    ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_inc);
    return;
  }
  if (in(a, 0x2140, 0x217F)) {
    // The sound program polls port 0 as the "data ready" signal, so the
    // high port must land first.
    WriteReg(static_cast<uint16_t>(a + 1), hi);
    WriteReg(a, lo);
    return;
  }
  WriteReg(a, lo);
  WriteReg(static_cast<uint16_t>(a + 1), hi);
}

void recomp_write_internal_reg(uint16_t addr, uint8_t value) {
  if (g_snes) snes_writeReg(g_snes, addr, value);
}

uint8_t recomp_read_internal_reg(uint16_t addr) { return g_snes ? snes_readReg(g_snes, addr) : 0; }

void RtlApuWrite(uint16_t a, uint8_t v) {
  if (rtl_apu_port_observers_filter(a, v, nullptr)) return;
  RtlApuLock();
  if (!s_timeline_valid) {
    rtl_accumulate_apu_catchup();
    if (g_snes) snes_catchupApu(g_snes);
  }
  Apu* apu = machine_apu();
  if (apu) {
    uint8_t port = a & 3;
    audio_trace_on_cpu_port_write(port, v);
    if (s_timeline_valid) {
      uint64_t t = rtl_apu_guest_time_now();
      while (!apu_schedulePortWrite(apu, port, v, t)) apu_cycle(apu);
    } else {
      apu_writePortNow(apu, port, v);
    }
  }
  RtlApuUnlock();
}

void rtl_sync_apu_to_cpu_locked() {
  if (!s_timeline_valid) {
    rtl_accumulate_apu_catchup();
    if (g_snes) snes_catchupApu(g_snes);
    return;
  }
  Apu* apu = machine_apu();
  if (!apu) return;
  uint64_t before = apu->apu_cycles;
  audio_trace_set_producer(1);
  bool done = apu_runToGuestCycle(apu, rtl_apu_guest_time_now(), kSyncBudget);
  audio_trace_set_producer(0);
  audio_trace_on_guest_sync(0, apu->apu_cycles - before);
  if (!done) std::fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void rtl_accumulate_apu_catchup() {
  if (g_interp_apu_driving) return;
  uint64_t delta = g_apu_pace_cycles_estimate - s_last_sync_estimate;
  s_last_sync_estimate = g_apu_pace_cycles_estimate;
  if (g_snes) {
    double scaled = std::trunc(static_cast<double>(delta) * touch_scale());
    g_snes->apu_accrual += scaled * 2 / 7;
  }
  s_last_sync_master = g_cpu.master_cycles;

  const uint64_t now = audio_trace_wall_ms();
  if (snes_runahead_active()) {
    // Speculative frames say nothing about the host's playback.
    s_last_catchup_ms = now;
    audio_trace_on_pace(1, 0, s_ring_read_seen_ms ? now - s_ring_read_seen_ms : 0);
    return;
  }
  const Dsp* dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  if (dsp && dsp->ring_read != s_seen_ring_read) {
    s_seen_ring_read = dsp->ring_read;
    s_ring_read_seen_ms = now;
  }
  const bool consuming = s_ring_read_seen_ms != 0 && now - s_ring_read_seen_ms < kHostConsumingWithinMs;
  uint64_t added = 0;
  if (s_last_catchup_ms != 0 && !consuming) {
    added = std::min(now - s_last_catchup_ms, kMaxWallStepMs) * kApuCyclesPerWallMs;
    if (g_snes) g_snes->apu_accrual += static_cast<double>(added);
  }
  s_last_catchup_ms = now;
  audio_trace_on_pace(consuming ? 1 : 0, static_cast<uint32_t>(added),
                      s_ring_read_seen_ms ? now - s_ring_read_seen_ms : 0);
}

void rtl_apu_pace_check() {
  if (snes_frame_counter == 0) return;
  if (g_cpu.master_cycles - s_last_sync_master < 1024) return;
  RtlApuLock();
  s_last_sync_master = g_cpu.master_cycles;
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

void rtl_apu_set_last_sync_master(uint64_t master) { s_last_sync_master = master; }

void rtl_reset_host_pacing() {
  snes_frame_counter = 0;
  s_timeline_valid = 0;
  s_ext_frame_start = 0;
  s_prev_frame_end = 0;
  s_this_frame_end = 0;
  s_last_frame_length = 0;
  s_short_frame_credit = 0;
  s_frame_start_master = g_cpu.master_cycles;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  s_last_sync_estimate = 0;
  s_last_sync_master = g_cpu.master_cycles;
  // A rebuilt or reset machine's ring counts from 0 again.
  s_seen_ring_read = 0;
  s_ring_read_seen_ms = 0;
  s_last_catchup_ms = 0;
  snes_mod_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_cycles);
}

void rtl_apu_frame_timeline_begin() {
  s_frame_start_master = g_cpu.master_cycles;
  s_timeline_valid = 1;
  s_ext_frame_start = g_cpu.master_cycles;
  s_prev_frame_end = s_this_frame_end;
}

void rtl_apu_frame_boundary_sync() {
  RtlApuLock();
  uint64_t target;
  if (!s_extended_timing) {
    target = static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame;
  } else {
    uint64_t m = g_cpu.master_cycles;
    uint64_t length = m < s_ext_frame_start ? 0 : (m - s_ext_frame_start) * kApuCyclesPerFrame / kMasterPerFrame;
    if (length > kApuCyclesPerFrame) {
      uint64_t back = std::min(s_short_frame_credit, length - kApuCyclesPerFrame);
      length -= back;
      s_short_frame_credit -= back;
    } else {
      s_short_frame_credit = std::min(kMaxShortFrameCredit, s_short_frame_credit + (kApuCyclesPerFrame - length));
      length = kApuCyclesPerFrame;
    }
    target = s_prev_frame_end + length;
    s_last_frame_length = length;
    s_this_frame_end = target;
  }
  Apu* apu = machine_apu();
  if (apu) {
    uint64_t before = apu->apu_cycles;
    audio_trace_set_producer(1);
    bool done = apu_runToGuestCycle(apu, target, kSyncBudget);
    audio_trace_set_producer(0);
    audio_trace_on_guest_sync(1, apu->apu_cycles - before);
    if (!done) std::fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  }
  RtlApuUnlock();
}

int rtl_apu_frame_timeline_active() { return s_timeline_valid; }
void RtlEnableExtendedFrameTiming() { s_extended_timing = 1; }
int rtl_apu_extended_frame_timing() { return s_extended_timing; }

double RtlLastFramePeriods() {
  if (s_extended_timing && s_last_frame_length) return static_cast<double>(s_last_frame_length) / kApuCyclesPerFrame;
  return 1.0;
}

void rtl_apu_snapshot_pacing(uint64_t* frame_start_master, uint8_t* valid) {
  if (frame_start_master) *frame_start_master = s_frame_start_master;
  if (valid) *valid = s_timeline_valid;
}

void rtl_apu_restore_pacing(uint64_t frame_start_master, uint8_t valid) {
  s_frame_start_master = frame_start_master;
  s_timeline_valid = valid;
}

void rtl_apu_pacing_get(RtlApuPacing* out) {
  if (!out) return;
  out->last_sync_cycles = s_last_sync_estimate;
  out->last_sync_master = s_last_sync_master;
  out->frame_start_master = s_frame_start_master;
  out->frame_time_valid = s_timeline_valid;
  out->frame_clock = RtlApuFrameClock{s_ext_frame_start, s_prev_frame_end, s_this_frame_end, s_last_frame_length};
}

void rtl_apu_pacing_set(const RtlApuPacing* in) {
  if (!in) return;
  s_last_sync_estimate = in->last_sync_cycles;
  s_last_sync_master = in->last_sync_master;
  s_frame_start_master = in->frame_start_master;
  s_timeline_valid = in->frame_time_valid ? 1 : 0;
  s_ext_frame_start = in->frame_clock.ext_frame_start;
  s_prev_frame_end = in->frame_clock.prev_frame_end;
  s_this_frame_end = in->frame_clock.this_frame_end;
  s_last_frame_length = in->frame_clock.last_frame_length;
}

int RtlAddApuPortObserver(RtlApuPortObserver fn) {
  if (!fn) return 0;
  for (int i = 0; i < s_write_observer_count; i++)
    if (s_write_observers[i] == fn) return 1;
  if (s_write_observer_count == kMaxObservers) return 0;
  s_write_observers[s_write_observer_count++] = fn;
  return 1;
}

int RtlRemoveApuPortObserver(RtlApuPortObserver fn) {
  for (int i = 0; i < s_write_observer_count; i++) {
    if (s_write_observers[i] != fn) continue;
    for (int j = i + 1; j < s_write_observer_count; j++) s_write_observers[j - 1] = s_write_observers[j];
    s_write_observer_count--;
    return 1;
  }
  return 0;
}

int RtlAddApuPortReadObserver(RtlApuPortReadObserver fn) {
  if (!fn) return 0;
  for (int i = 0; i < s_read_observer_count; i++)
    if (s_read_observers[i] == fn) return 1;
  if (s_read_observer_count == kMaxObservers) return 0;
  s_read_observers[s_read_observer_count++] = fn;
  return 1;
}

int RtlRemoveApuPortReadObserver(RtlApuPortReadObserver fn) {
  for (int i = 0; i < s_read_observer_count; i++) {
    if (s_read_observers[i] != fn) continue;
    for (int j = i + 1; j < s_read_observer_count; j++) s_read_observers[j - 1] = s_read_observers[j];
    s_read_observer_count--;
    return 1;
  }
  return 0;
}

uint8_t rtl_apu_port_observers_read(uint16_t addr, uint8_t value) {
  for (int i = 0; i < s_read_observer_count; i++)
    if (s_read_observers[i](addr, &value)) break;
  return value;
}

int rtl_apu_port_observers_filter(uint16_t addr, uint8_t value, void*) {
  bool swallowed = false;
  for (int i = 0; i < s_write_observer_count; i++)
    if (s_write_observers[i](addr, value)) swallowed = true;  // later observers still see the write
  return swallowed ? 1 : 0;
}

void RtlNetplayAudioReset() {}

// ---- SPC upload from direct page ------------------------------------------

namespace {

// Reads the upload stream from cartridge space, one byte at a time, so a
// stream that runs off its bank or the image reads what the bus mapping
// gives instead of past the ROM array.
struct UploadSource {
  uint32_t at;  // 24-bit
  uint8_t byte() {
    const uint8_t* p = RomPtr(at);
    at = (at + 1) & 0xFFFFFF;
    return p ? *p : 0;
  }
  uint16_t word() {
    uint8_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  }
};

int upload_failed(const char* message) {
  std::fputs(message, stderr);
  RtlApuUnlock();
  return 0;
}

}  // namespace

int RtlUploadSpcImageFromDpInternal(CpuState* state, bool register_result, bool live) {
  Apu* apu = machine_apu();
  if (!state || !apu) return 0;
  const uint16_t d = state->D;
  UploadSource src{static_cast<uint32_t>(g_ram[d] | g_ram[static_cast<uint16_t>(d + 1)] << 8 |
                                         g_ram[static_cast<uint16_t>(d + 2)] << 16)};
  RtlApuLock();
  if (!apu_runUntilPortQueueEmpty(apu, kUploadQueueBudget))
    return upload_failed("[apu] queued port events did not reach upload boundary\n");
  // This APU has no fast-upload state of its own: a live upload always goes
  // through the boot program's handshake.
  if (live && !apu_waitForTransferReady(apu, 1, apu->in_ports[1], kSyncBudget)) {
    std::fprintf(stderr,
                 "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
                 "buf=%02x%02x\n",
                 apu->spc->pc, apu->spc->stopped, apu->in_ports[0], apu->in_ports[1], apu->out_ports[0],
                 apu->out_ports[1], apu->aram[0], apu->aram[1], apu->aram[4], apu->aram[5]);
    RtlApuUnlock();
    return 0;
  }
  apu_clearPortQueue(apu);
  uint32_t blocks = 0;
  uint16_t entry;
  for (;;) {
    if (blocks == kUploadMaxBlocks) {
      std::fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", src.at >> 16, src.at & 0xFFFF);
      RtlApuUnlock();
      return 0;
    }
    const uint16_t length = src.word();
    const uint16_t address = src.word();
    if (length == 0) {
      entry = address;
      break;
    }
    for (uint32_t i = 0; i < length; i++) apu->aram[static_cast<uint16_t>(address + i)] = src.byte();
    blocks++;
  }
  if (!live) {
    std::memset(apu->in_ports, 0, sizeof(apu->in_ports));
    std::memset(apu->out_ports, 0, sizeof(apu->out_ports));
  } else if (!apu_finishHleTransfer(apu, entry, kSyncBudget)) {
    return upload_failed("[apu] SPC transfer terminator timed out\n");
  }
  s_last_sync_estimate = g_apu_pace_cycles_estimate;
  s_last_sync_master = g_cpu.master_cycles;
  RtlApuUnlock();
  if (register_result) {
    state->A = 0;
    state->X = 0;
    state->Y = 0;
    state->z_flag = 1;
    state->n_flag = 0;
    state->P = cpu_pack_p(state);
  }
  return 1;
}

int RtlUploadSpcImageFromDp(CpuState* state) { return RtlUploadSpcImageFromDpInternal(state, false, false); }
int RtlUploadSpcImageFromDpLive(CpuState* state) { return RtlUploadSpcImageFromDpInternal(state, false, true); }
int RtlHandleSpcUpload(CpuState* state) { return RtlUploadSpcImageFromDpInternal(state, true, false); }
