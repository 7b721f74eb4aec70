#include "runtime/io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/cart.h"
#include "hw/coproc/sa1.h"
#include "hw/dma.h"
#include "hw/mod_audio.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "hw/spc.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"

namespace {

constexpr uint64_t kSyncBudget = 1048576;
constexpr uint64_t kUploadQueueBudget = 4194304;
constexpr uint32_t kUploadMaxBlocks = 513;

Snes* machine() { return g_snes; }
Apu* machine_apu() { return g_snes ? g_snes->apu : nullptr; }
Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }

bool in(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

bool sa1_window(Cart* cart, uint16_t a) {
  return cart && cart->type == kCartSa1 && cart->sa1 && (in(a, 0x2200, 0x23FF) || in(a, 0x3000, 0x37FF));
}

void sync_coprocessors(Cart* cart) { cart_sync_coprocessors(cart, g_cpu.master_cycles); }

}  // namespace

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
    if (!(g_mod_filter_apu_write_hook && g_mod_filter_apu_write_hook(a, v))) RtlApuWrite(a, v);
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
  // The CPU's own registers first: an interrupt handler's acknowledge, a
  // status poll or a multiplier result, read far more often than the rest
  // and claimed by nothing else on the way down.
  if (in(a, 0x4200, 0x421F)) return recomp_read_internal_reg(a);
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
  if (in(a, 0x3000, 0x32FF) && cart && cart->type == kCartSuperFx) return cart_superfx_io_read(cart, a, g_cpu.master_cycles);
  if (in(a, 0x2140, 0x217F)) return snes ? snes_readApuPort(snes, static_cast<uint8_t>(a)) : ob;
  if (in(a, 0x2100, 0x213F)) return ppu_read(snes ? snes->ppu : nullptr, static_cast<uint8_t>(a & 0xFF));
  if (a == 0x2180) return snes ? snes_readBBus(snes, 0x80) : ob;
  if (a == 0x4016 || a == 0x4017) return snes ? snes_readReg(snes, a) : ob;
  if (in(a, 0x4300, 0x437F)) return dma_read(snes ? snes->dma : nullptr, a);
  if (in(a, 0x4800, 0x4807) && cart && cart->type == kCartSdd1) {
    sync_coprocessors(cart);
    return cart_read(cart, 0, a);
  }
  return ob;
}

uint16_t ReadRegPairOpenBus(uint16_t a, uint8_t ob) {
  Cart* cart = machine_cart();
  uint8_t lo, hi;
  if (in(a, 0x3000, 0x37FE) && sa1_window(cart, a)) {
    // Both bytes in the SA-1's I-RAM: the second byte's sync would find the
    // chip there already, at the same bus address.
    sync_coprocessors(cart);
    lo = sa1_cpu_read(cart->sa1, 0, a, ob);
    hi = sa1_cpu_read(cart->sa1, 0, static_cast<uint16_t>(a + 1), lo);
  } else {
    lo = ReadRegOpenBus(a, ob);
    hi = ReadRegOpenBus(static_cast<uint16_t>(a + 1), lo);
  }
  return static_cast<uint16_t>(hi << 8 | lo);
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

void rtl_reset_host_pacing() {
  snes_frame_counter = 0;
  rtl_apu_time_line_reset(g_cpu.master_cycles);
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  snes_mod_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_cycles);
}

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
  // The upload takes the sound unit over from where the guest time so far
  // has brought it; time the execution core still holds is run first.
  rtl_apu_catch_up_pending();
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
  rtl_apu_mark_synced(g_apu_pace_cycles_estimate, g_cpu.master_cycles);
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
