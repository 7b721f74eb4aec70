/*
 * Runs the emulated machine for the host. SnesInit builds it and wires the hooks between guest
 * CPU, cartridge, sound and tracing; RtlRunFrame then feeds the pads, runs the game's frame hook
 * under a processor-time watchdog and ends with the traces, the audio sync and the frame count.
 * The machine's clock is set from g_cpu.master_cycles, to which the refresh charge adds lazily as
 * WatchdogCheck is polled. A frame that overruns leaves through g_watchdog_jmp, which is valid
 * only while RtlRunFrame is active.
 */
#include "runtime/rtl.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <strings.h>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/audio_trace.h"
#include "hw/cart.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "hw/interp816.h"
#include "hw/joypad.h"
#include "hw/msu1.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/ppudma.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/io.h"
#include "runtime/program_module.h"
#include "runtime/recomp.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"
#include "runtime/write_log.h"
#include "util/sha.h"

const RtlGameInfo* g_rtl_game_info;
jmp_buf g_watchdog_jmp;
void (*g_framedump_callback)(uint32_t frame, const uint8_t* wram);

namespace {

// Watchdog: a frame that uses more than five seconds of processor time is
// abandoned. The clock is only read on every 10,000th check.
constexpr uint32_t kWatchdogCallsPerLook = 10000;
constexpr double kWatchdogSeconds = 5.0;
double s_wd_limit = kWatchdogSeconds;
clock_t s_wd_frame_start;
bool s_wd_enabled;
bool s_wd_tripped;
uint32_t s_wd_calls;  // checks since the last look at the clock
uint32_t s_wd_looks;  // looks at the clock this frame

// DRAM refresh: 40 master clocks per 1364 (one line), charged lazily.
constexpr uint64_t kRefreshPeriod = 1364;
constexpr uint64_t kRefreshCharge = 40;
constexpr uint64_t kRefreshGiveUp = 4097 * kRefreshPeriod;  // 5,588,308
// Clocks gathered towards the next refresh; a charge that counts time leaves it below 1364.
uint64_t s_refresh_phase;
// Master clock up to which time has been counted into the phase; 0 means counting has not begun.
uint64_t s_refresh_charged_to;

uint64_t s_state_generation;
bool s_speculative;

bool s_multitap_read;
// -1 means the environment has not been read yet; after that 0 or 1, so getenv is not called on
// every frame.
int s_fps_switch = -1;
int s_phase_ms_switch = -1;
int s_fps_count;
time_t s_fps_second;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// One developer trace of a memory range, written as JSON lines of changed bytes.
struct ByteTrace {
  const char* env;
  // Set before the open is tried, so an unset variable or a failed open is not tried again each
  // frame.
  bool resolved;
  FILE* out;
  // Numbers the traced frames from 1, independently of snes_frame_counter.
  uint32_t frames;
  // Owned copy of the bytes at the last traced frame. The first call fixes its length, so a trace
  // must be given the same size every time.
  uint8_t* previous;
};
ByteTrace s_wram_trace{"TESSERA_WRAM_TRACE_FILE", false, nullptr, 0, nullptr};
ByteTrace s_apuram_trace{"TESSERA_APURAM_TRACE_FILE", false, nullptr, 0, nullptr};
ByteTrace s_dspreg_trace{"TESSERA_DSPREG_TRACE_FILE", false, nullptr, 0, nullptr};

void byte_trace_frame(ByteTrace& t, const uint8_t* now, uint32_t size) {
  if (!t.resolved) {
    t.resolved = true;
    const char* path = std::getenv(t.env);
    if (path && *path) t.out = std::fopen(path, "a");
  }
  if (!t.out || !now) return;
  if (!t.previous) {
    t.previous = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!t.previous) {
      std::fclose(t.out);
      t.out = nullptr;
      return;
    }
  }
  t.frames++;
  for (uint32_t i = 0; i < size; i++) {
    // The first frame writes every byte, zeros included, as a full baseline; later frames write
    // differences only. Byte 5 going from 0x12 to 0x34 in frame 2 gives f 2, adr 0x00005, old
    // 0x12, val 0x34.
    if (t.frames == 1) {
      std::fprintf(t.out, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", t.frames, i, now[i]);
    } else if (now[i] != t.previous[i]) {
      std::fprintf(t.out, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", t.frames, i,
                   t.previous[i], now[i]);
    }
  }
  std::memcpy(t.previous, now, size);
  // Flushing every 30 frames bounds what a crash can lose without paying for a flush on each
  // frame.
  if (t.frames % 30 == 0) std::fflush(t.out);
}

void byte_trace_close(ByteTrace& t) {
  if (t.out) std::fclose(t.out);
  std::free(t.previous);
  t.out = nullptr;
  t.previous = nullptr;
  t.resolved = false;
  t.frames = 0;
}

// TESSERA_DSPOUT: every stereo frame the S-DSP produced since the last frame.
bool s_dspout_resolved;
FILE* s_dspout;
bool s_dspout_primed;
uint32_t s_dspout_last_write;

void dspout_frame() {
  if (!s_dspout_resolved) {
    s_dspout_resolved = true;
    const char* path = std::getenv("TESSERA_DSPOUT");
    if (path && *path) s_dspout = std::fopen(path, "wb");
  }
  if (!s_dspout || !g_snes || !g_snes->apu || !g_snes->apu->dsp) return;
  Dsp* dsp = g_snes->apu->dsp;
  uint32_t write = dsp_output_ring_write(dsp);
  // The first call only notes the write position, so the dump starts with the sound produced after
  // it.
  if (s_dspout_primed) {
    // The ring keeps the last kDspRingFrames frames; older ones are gone.
    uint32_t first = write - s_dspout_last_write > kDspRingFrames ? write - kDspRingFrames : s_dspout_last_write;
    // Frame numbers run on and wrap at 32 bits: the loop tests for inequality rather than
    // less-than, and the mask picks the ring slot, which needs kDspRingFrames to be a power of
    // two.
    for (uint32_t n = first; n != write; n++) {
      const int16_t* lr = &dsp->ring[(n & (kDspRingFrames - 1)) * 2];
      // Samples go out low byte first, left before right, whatever the host's byte order.
      uint8_t bytes[4] = {static_cast<uint8_t>(lr[0]), static_cast<uint8_t>(lr[0] >> 8), static_cast<uint8_t>(lr[1]),
                          static_cast<uint8_t>(lr[1] >> 8)};
      std::fwrite(bytes, 1, 4, s_dspout);
    }
  }
  s_dspout_primed = true;
  s_dspout_last_write = write;
}

void read_multitap_switch() {
  if (s_multitap_read) return;
  // Latched before parsing: the variable is applied once, on the first frame that runs, and a
  // later RtlSetMultitap is not overridden. When it is unset, empty or not understood, the ports
  // keep the host's setting.
  s_multitap_read = true;
  const char* v = std::getenv("SNES_MULTITAP");
  if (!v || !*v) return;
  int p1, p2;
  if (!strcasecmp(v, "off") || !strcasecmp(v, "none") || !std::strcmp(v, "0")) {
    p1 = p2 = 0;
  } else if (!strcasecmp(v, "port1") || !std::strcmp(v, "1")) {
    p1 = 1, p2 = 0;
  } else if (!strcasecmp(v, "port2") || !std::strcmp(v, "2")) {
    p1 = 0, p2 = 1;
  } else if (!strcasecmp(v, "both") || !std::strcmp(v, "8")) {
    p1 = p2 = 1;
  } else {
    std::fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) \xE2\x80\x94 ignoring\n",
                 v);
    return;
  }
  joypad_set_multitap(0, p1);
  joypad_set_multitap(1, p2);
  std::fprintf(stderr, "tessera: multitap port1=%d port2=%d (%d seats)\n", p1, p2, joypad_player_count());
}

uint16_t sanitize_mask(uint32_t mask) {
  // Opposite directions held together cancel each other, as a real pad cannot press both: 0x0F1
  // becomes 0x001. Bits above the twelve buttons are dropped.
  mask &= 0xFFF;
  if ((mask & 0x30) == 0x30) mask &= ~0x30u;  // Up + Down
  if ((mask & 0xC0) == 0xC0) mask &= ~0xC0u;  // Left + Right
  return static_cast<uint16_t>(mask);
}

const char* mapper_name(int type) {
  static const char* const kNames[] = {"unknown", "lorom", "hirom", "superfx", "cx4", "dsp1", "dsp1_hirom", "sa1", "sdd1"};
  // The table is indexed by the cartridge type, so its order must follow those numbers; anything
  // outside 0 to 8 reads as "unknown".
  return type >= 0 && type <= 8 ? kNames[type] : "unknown";
}

// Takes no arguments so that it can serve both as the checkpoint hook and as an atexit handler;
// the title is looked up when it runs.
void write_default_manifest() { Tier2CoverageWriteDefaultManifest(rtl_game_title()); }

// Dispatch asks the cartridge where a ROM address lives.
const uint8_t* dispatch_rom_ptr(uint8_t bank, uint16_t addr) {
  return g_snes && g_snes->cart ? cart_getRomPtr(g_snes->cart, bank, addr) : nullptr;
}

// Every frame driver starts the guest at its reset vector again.
void restart_frame_drivers() {
  snes_beam_frame_driver_reset();
  snes_generic_frame_driver_reset();
}

// The guest CPU's registers go back to their reset state; its clocks keep
// running, since the machine's clock is set from them.
void reset_guest_registers() {
  // cpu_state_init would lose the three clock counts, so they are carried across it by value.
  const uint64_t cycles = g_cpu.cycles, master = g_cpu.master_cycles, insn = g_cpu.insn_master_cycles;
  cpu_state_init(&g_cpu, g_ram);
  g_memsel = 0;  // $420D: a reset puts banks $80-$FF back at the slow ROM speed
  g_cpu.cycles = cycles;
  g_cpu.master_cycles = master;
  g_cpu.insn_master_cycles = insn;
}

}  // namespace

// ---- Registration and set-up ----------------------------------------------

int RtlRegisterGame(const RtlGameInfo* info) {
  // The table is kept by pointer and must outlive its use. Null is accepted: capture is then off
  // by default and the title falls back to "unknown".
  g_rtl_game_info = info;
  tier2_capture_set_default_enabled(info ? static_cast<int>(info->capture_default) : 0);
  return msu1_init();
}

const char* rtl_game_title() {
  return g_rtl_game_info && g_rtl_game_info->title ? g_rtl_game_info->title : "unknown";
}

void SnesEnterNativeMode() {
  // Sets the machine's own CPU object, not g_cpu, to native mode with 16-bit accumulator and index
  // registers, interrupts masked and the stack at $01FF. It has to follow snes_reset, since a
  // 65816 comes out of reset in emulation mode.
  if (!g_snes || !g_snes->cpu) return;
  Cpu* c = g_snes->cpu;
  c->e = 0;
  c->sp = 0x01FF;
  c->dp = 0;
  c->i = 1;
  c->d = 0;
  c->mf = 0;
  c->xf = 0;
}

Snes* SnesInit(const uint8_t* rom, int size) {
  Snes* snes = snes_init(g_ram);
  if (!snes) return nullptr;
  g_snes = snes;
  snes_set_master_clock_charge_hook(rtl_snes_charge_master_cycles);
  snes_set_wram_write_log_hook(wlog_addr_note_direct);

  cpu_state_init(&g_cpu, g_ram);
  g_memsel = 0;  // a new machine starts at the slow ROM speed, whatever the last one set
  // The cartridge gets the address of the counter and so reads it live; this is one reason
  // reset_guest_registers keeps the count.
  cart_set_master_clock_source(snes->cart, &g_cpu.insn_master_cycles);

  g_ppu = snes->ppu;
  audio_trace_set_beam_probe(snes_beam_probe_for_audio_trace);
  // The bridge charges DRAM refresh after each interpreted instruction; the
  // bookkeeping modules see the whole memory map and the frame number.
  interp_bridge_set_refresh_charge(snes_refresh_charge, snes_refresh_due);
  recomp_set_guest_reader(cpu_read8);
  recomp_set_guest_writer(cpu_write8);
  recomp_set_frame_counter(reinterpret_cast<const int*>(&snes_frame_counter));
  restart_frame_drivers();
  RtlAudioRenderInstall();

  if (size > 0) {
    if (!snes_loadRom(snes, rom, size)) {
      // The globals are cleared before the machine is freed, so nothing can reach it through them
      // afterwards.
      g_snes = nullptr;
      g_ppu = nullptr;
      snes_free(snes);
      return nullptr;
    }
    g_rom = snes->cart->rom;
    cpu_dispatch_set_rom_mapper(dispatch_rom_ptr, snes->cart->rom, snes->cart->rom_size);

    tier2_capture_set_entry_probe(cpu_dispatch_entry_reason);
    tier2_capture_set_checkpoint_hook(write_default_manifest);
    static bool s_atexit_done = false;
    // atexit handlers add up, so a second SnesInit in the same process must not register the
    // manifest writer again.
    if (!s_atexit_done) {
      s_atexit_done = true;
      std::atexit(write_default_manifest);
    }
    Tier2CoverageReset();

    uint8_t digest[32];
    sha256_compute(snes->cart->rom, snes->cart->rom_loaded_size, digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next one overwrites: 32 pairs and the
    // last terminator fill the 65 characters.
    for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);

    const ProgramModule* module = snes_program_module_active();
    // Without an active module the one named "main" stands in; if that is missing too, the
    // identity is still "main", with empty digests.
    if (!module) module = snes_program_module_find("main");
    tier2_capture_set_identity(hex, module ? module->id : "main", module && module->program_digest ? module->program_digest : "",
                               mapper_name(snes->cart->type));
    tier2_capture_set_build_digest(module && module->build_digest ? module->build_digest : "");

    if (g_rtl_game_info && g_rtl_game_info->init) g_rtl_game_info->init();

    snes_reset(snes, 1);
    rtl_reset_host_pacing();
    // The guest's clock keeps counting across machines, so the new machine starts from it rather
    // than from zero.
    snes->master_clock = g_cpu.master_cycles;
    SnesEnterNativeMode();
  } else {
    cpu_dispatch_set_rom_mapper(nullptr, nullptr, 0);
    Cart* cart = snes->cart;
    // Without a ROM the cartridge still gets 2 KiB of zeroed battery RAM; if the allocation fails
    // the size is 0, so the pointer and the size agree.
    std::free(cart->sram);
    cart->sram = static_cast<uint8_t*>(std::calloc(2048, 1));
    cart->sram_size = cart->sram ? 2048 : 0;
    if (g_rtl_game_info && g_rtl_game_info->init) g_rtl_game_info->init();
    ppu_reset(snes->ppu);
    dma_reset(snes->dma);
  }
  // Taken last because the branch without a ROM replaces the block; an earlier copy of the pointer
  // would dangle. The cartridge keeps ownership.
  g_sram = snes->cart->sram;
  g_sram_size = snes->cart->sram_size;
  return snes;
}

// ---- The frame -------------------------------------------------------------

int RtlRunFrame(uint32_t pad_word) {
  const RtlGameInfo* info = g_rtl_game_info;
  // The filter may rewrite the pad word. When it returns false no frame runs at all: the pads, the
  // traces and the frame counter stay as they were.
  if (info && info->input_filter && !info->input_filter(&pad_word)) return 0;

  // Player one is in bits 0 to 11 and player two in bits 12 to 23: 0x008001 gives player one 0x001
  // and player two 0x008.
  uint16_t p1 = sanitize_mask(pad_word);
  uint16_t p2 = sanitize_mask(pad_word >> 12);
  read_multitap_switch();
  if (g_snes) {
    g_snes->input1_word = p1;
    g_snes->input2_word = p2;
  }
  joypad_set_pad(0, p1);
  joypad_set_pad(1, p2);

  rtl_apu_frame_timeline_begin();

  WatchdogFrameStart();
  // setjmp returns 0 on the way in and non-zero when WatchdogCheck jumps back. An abandoned frame
  // still goes through everything below, so it is traced and counted like any other.
  if (setjmp(g_watchdog_jmp) == 0) {
    if (info && info->run_frame) info->run_frame();
  }
  // The interpreter leaves the sound CPU's catch-up to whoever looks next;
  // the frame's end is such a look (the frame dumps below read sound RAM).
  rtl_apu_catch_up_pending();

  if (g_framedump_callback) g_framedump_callback(snes_frame_counter, g_ram);
  ppudma_frame_snapshot(snes_frame_counter);

  // Only the first 8 KiB of work RAM are traced.
  byte_trace_frame(s_wram_trace, g_ram, 8192);
  if (g_snes && g_snes->apu) {
    byte_trace_frame(s_apuram_trace, g_snes->apu->aram, 65536);
    uint8_t regs[128];
    for (int r = 0; r < 128; r++) regs[r] = dsp_read(g_snes->apu->dsp, static_cast<uint8_t>(r));
    byte_trace_frame(s_dspreg_trace, regs, 128);
  }
  dspout_frame();

  // Advanced after the dump and the snapshot, so both carry the number of the frame just run.
  snes_frame_counter++;
  Tier2CoverageTick();

  // A speculative frame skips the audio boundary sync and the mod tick, but it is still traced and
  // counted.
  if (!s_speculative) {
    if (s_phase_ms_switch < 0) s_phase_ms_switch = std::getenv("TESSERA_PHASE_MS") ? 1 : 0;
    if (s_phase_ms_switch) {
      int64_t t0 = tessera_host_now_ns();
      rtl_apu_frame_boundary_sync();
      rtl_apu_perf_add(static_cast<uint64_t>(tessera_host_now_ns() - t0));
    } else {
      rtl_apu_frame_boundary_sync();
    }
    if (g_mod_frame_tick_hook) g_mod_frame_tick_hook();
  }

  if (s_fps_switch < 0) s_fps_switch = env_set("TESSERA_FPS") ? 1 : 0;
  if (s_fps_switch) {
    s_fps_count++;
    time_t now = std::time(nullptr);
    if (now != s_fps_second) {
      // The first frame only sets the second to compare with. Later, the frame that finds a new
      // second is included in the count printed.
      if (s_fps_second != 0) std::fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_fps_count, static_cast<int>(snes_frame_counter));
      s_fps_second = now;
      s_fps_count = 0;
    }
  }

  if (info && info->end_frame) info->end_frame();
  return 0;
}

void* g_spc_player;

void rtl_spc_player_reset(void* player) {
  if (!player) return;
  using ResetFn = void (*)(void*);
  (*reinterpret_cast<ResetFn*>(static_cast<void**>(player) + 2))(player);
}

void RtlReset(int flags) {
  // The new count tells holders of an earlier state that it no longer applies.
  s_state_generation++;
  rtl_reset_host_pacing();
  restart_frame_drivers();
  reset_guest_registers();
  if (g_snes) {
    snes_reset(g_snes, 1);
    // The registers were reset above with their clocks kept, so the machine resumes at the same
    // master clock instead of jumping back.
    g_snes->master_clock = g_cpu.master_cycles;
    SnesEnterNativeMode();
    ppu_reset(g_snes->ppu);
  }
  // Battery RAM is wiped unless bit 0 of flags is set: RtlReset(0) clears it, RtlReset(1) keeps
  // it.
  if (!(flags & 1) && g_sram && g_sram_size) std::memset(g_sram, 0, g_sram_size);
  RtlApuLock();
  RtlAudioRenderReset();  // also ends fast-forward
  rtl_spc_player_reset(g_spc_player);
  RtlApuUnlock();
  if (g_rtl_game_info && g_rtl_game_info->after_reset) g_rtl_game_info->after_reset();
}

// ---- Pads ------------------------------------------------------------------

void RtlSetPadState(int player, uint16_t mask) {
  // Players 0 and 1 are also mirrored into the machine's input words. RtlRunFrame sets those two
  // again from its pad word, so for them a mask set here lasts only until the next frame that
  // runs.
  mask = sanitize_mask(mask);
  joypad_set_pad(player, mask);
  if (g_snes && player == 0) g_snes->input1_word = mask;
  if (g_snes && player == 1) g_snes->input2_word = mask;
}
uint16_t RtlGetPadState(int player) { return joypad_get_pad(player); }
void RtlSetPadConnected(int player, bool on) { joypad_set_connected(player, on); }
bool RtlGetPadConnected(int player) { return joypad_get_connected(player); }
void RtlSetMultitap(int port, bool on) { joypad_set_multitap(port, on); }
bool RtlGetMultitap(int port) { return joypad_get_multitap(port); }
int RtlPlayerCount() { return joypad_player_count(); }

// ---- Watchdog and DRAM refresh --------------------------------------------

void WatchdogFrameStart() {
  // std::clock counts processor time, so a process that sleeps or is suspended does not use up the
  // limit.
  s_wd_frame_start = std::clock();
  s_wd_enabled = true;
  s_wd_tripped = false;
  s_wd_calls = 0;
  s_wd_looks = 0;
  // An expiry jumps back over every run, bounce and shadow-stack frame that
  // was open; their bookkeeping starts from nothing again here.
  RecompStackFrameReset();
  interp_bridge_frame_reset();
}

void WatchdogSetLimitForTests(double seconds) { s_wd_limit = seconds > 0 ? seconds : kWatchdogSeconds; }

bool WatchdogTripped() { return s_wd_tripped; }

// Adds 40 clocks for each whole 1364 elapsed and keeps the remainder. With a phase of 1000 and
// 2000 clocks elapsed, 3000 holds two periods: 80 clocks are added and 272 stay. If the charged-to
// point is 0 or ahead of the clock, only the point moves.
void snes_refresh_charge() {
  uint64_t c = s_refresh_charged_to;
  if (c != 0 && c <= g_cpu.master_cycles) {
    s_refresh_phase += g_cpu.master_cycles - c;
    if (s_refresh_phase >= kRefreshGiveUp) {
      // A long stretch without checks (a skipped interval) is not charged.
      s_refresh_phase = 0;
    } else if (s_refresh_phase >= kRefreshPeriod) {
      uint64_t n = s_refresh_phase / kRefreshPeriod;
      g_cpu.master_cycles += n * kRefreshCharge;
      s_refresh_phase %= kRefreshPeriod;
    }
  }
  // Taken after the charge, so the refresh clocks just added are not themselves counted as elapsed
  // time.
  s_refresh_charged_to = g_cpu.master_cycles;
}

uint64_t snes_refresh_due() {
  const uint64_t c = s_refresh_charged_to;
  if (c == 0 || c > g_cpu.master_cycles || s_refresh_phase >= kRefreshPeriod) return 0;
  // Charged up to 5000 with a phase of 272, the next refresh falls due at 5000 + 1092 = 6092.
  return c + (kRefreshPeriod - s_refresh_phase);
}

// Skips the time since the last charge without counting it; the phase gathered before stays.
void snes_refresh_exempt() { s_refresh_charged_to = g_cpu.master_cycles; }

void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_up_to) {
  if (phase) *phase = s_refresh_phase;
  if (charged_up_to) *charged_up_to = s_refresh_charged_to;
}

void snes_refresh_state_set(uint64_t phase, uint64_t charged_up_to) {
  s_refresh_phase = phase;
  s_refresh_charged_to = charged_up_to;
}

void WatchdogCheck() {
  // Comes before the early returns: the refresh must be charged even while the watchdog is off or
  // during frame 0, which is never timed out.
  snes_refresh_charge();
  if (snes_frame_counter == 0 || !s_wd_enabled) return;
  // The first 9,999 calls return here and the 10,000th reads the clock, which keeps this poll
  // cheap.
  if (s_wd_calls++ < kWatchdogCallsPerLook - 1) return;
  s_wd_calls = 0;
  s_wd_looks++;
  double seconds = static_cast<double>(std::clock() - s_wd_frame_start) / CLOCKS_PER_SEC;
  if (seconds <= s_wd_limit) return;
  // The checks this frame made: every look at the clock ends a full round.
  const uint64_t calls = uint64_t(s_wd_looks) * kWatchdogCallsPerLook;
  std::fprintf(stderr,
               "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall stack (most "
               "recent first):\n",
               static_cast<int>(snes_frame_counter), seconds, g_ram[0x100],
               static_cast<int>(calls < INT32_MAX ? calls : INT32_MAX));
  if (g_recomp_stack_top == 0) {
    std::fprintf(stderr, "  (empty \xE2\x80\x94 last was %s)\n", g_last_recomp_func ? g_last_recomp_func : "(none)");
  } else {
    for (int i = static_cast<int>(g_recomp_stack_top) - 1, n = 0; i >= 0; i--, n++)
      std::fprintf(stderr, "  [%d] %s\n", n, g_recomp_stack[i] ? g_recomp_stack[i] : "?");
  }
  std::fprintf(stderr, "\n");
  RecompStackBalDumpStderr();
  std::fflush(stderr);
  // Disarmed before the jump, so checks made before the next WatchdogFrameStart cannot fire again.
  s_wd_enabled = false;
  s_wd_tripped = true;
  // The jump runs no destructors, so code below run_frame must not rely on one for clean-up.
  std::longjmp(g_watchdog_jmp, 1);
}

// ---- Clock hooks -----------------------------------------------------------

void rtl_snes_charge_master_cycles(Snes* snes, uint64_t n) {
  // The guest's count is advanced first, and the machine is then brought up to it.
  g_cpu.master_cycles += n;
  snes_sync_master_clock(snes, g_cpu.master_cycles);
}

void snes_beam_probe_for_audio_trace(int16_t* line, uint16_t* dot) {
  int16_t l = 0;
  uint16_t d = 0;
  if (g_snes) {
    l = static_cast<int16_t>(g_snes->v);
    // Four units of h make one dot: h 680 is dot 170. Without a machine both results are 0.
    d = static_cast<uint16_t>(g_snes->h / 4);
  }
  if (line) *line = l;
  if (dot) *dot = d;
}

uint64_t RtlStateGeneration() { return s_state_generation; }
void RtlStateGenerationBump() { s_state_generation++; }
void RtlStateGenerationSet(uint64_t generation) { s_state_generation = generation; }
void RtlSetSpeculativeFrame(bool speculative) { s_speculative = speculative; }
bool RtlSpeculativeFrame() { return s_speculative; }

void rtl_reset_for_tests() {
  s_multitap_read = false;
  s_fps_switch = -1;
  s_phase_ms_switch = -1;
  s_fps_count = 0;
  s_fps_second = 0;
  // Closing a trace also forgets that its variable was read, so the next frame looks it up again
  // and starts with a new baseline.
  byte_trace_close(s_wram_trace);
  byte_trace_close(s_apuram_trace);
  byte_trace_close(s_dspreg_trace);
  if (s_dspout) std::fclose(s_dspout);
  s_dspout = nullptr;
  s_dspout_resolved = false;
  // Clearing this is enough to make the old ring position unused; the state generation and the
  // speculative flag are left alone.
  s_dspout_primed = false;
  s_wd_enabled = false;
  s_wd_tripped = false;
  s_wd_calls = 0;
  s_wd_looks = 0;
  s_refresh_phase = 0;
  s_refresh_charged_to = 0;
  s_wd_limit = kWatchdogSeconds;
}
