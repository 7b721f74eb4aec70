#include "runtime/interp_bridge.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/cart.h"
#include "hw/coproc/cx4.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/sdd1.h"
#include "hw/coproc/superfx.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_step.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/interp_diag.h"
#include "runtime/interp_tier.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/tier2_capture.h"
#include "runtime/write_log.h"

uint64_t g_interp_bridge_write_epoch;
uint64_t g_interp_bridge_steps;
uint64_t g_interp_bridge_bounces;
uint32_t g_interp_wlog_pc24;
InterpBridgePcHook g_interp_bridge_pc_hook;
InterpBridgeBounceHook g_interp_bridge_bounce_hook;
InterpBridgeBlockHook g_interp_bridge_block_hook;
bool g_interp_bridge_reference_path;

uint32_t s_interp_bus_timing_active;
uint32_t s_interp_bus_cycles;
uint64_t s_interp_bus_master;
uint64_t s_apu_pending_master;
uint64_t s_interp_continuous_read_epoch;
uint64_t s_interp_volatile_read_epoch;
uint64_t s_interp_dynamic_progress_epoch;
InterpBridgeDynValue s_bridge_dynamic_values[64];
ReadMap s_map;
bool s_map_live;

int32_t s_interp_bridge_depth;
int32_t s_sched_yield_pc;
uint16_t s_sched_yield_flag_addr;
uint8_t s_sched_yield_flag_value;
uint16_t s_interp_owner_exit_s;
uint8_t s_interp_owner_exit_valid;
int32_t s_interp_owner_is_scheduler;

void interp_sched_reset_for_tests();
void interp_diag_reset_for_tests();
void interp_tier_reset_for_tests();

namespace {

// ---- Developer switches, read once ----------------------------------------

bool env_set(const char* name) { return std::getenv(name) != nullptr; }
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}

struct BridgeSwitches {
  bool read;
  uint64_t step_cap;
  uint64_t flush_thresh;
  bool noapu, wlog_state, regwrite_diag, apu_port_diag, no_pollgate, yield_diag, vff_log, no_vblank_ff, no_d9ff;
  bool bounce_env_allows;
  bool interp_target_set;
  uint32_t interp_target;
  // Traces; `traces` is set when any of them is on, so the step pays one test.
  bool traces;
  bool interp_trace, dtrace, xce_trace, c2watch, trap_badpb, yield_stack_diag;
  long pctrace;
  bool cyc_watch;
  unsigned long cyc_lo, cyc_hi;
  bool ibr;
  unsigned long ibr_lo, ibr_hi;
  bool ibr_frame_set;
  long ibr_frame;
};
BridgeSwitches s_sw;

const BridgeSwitches& sw() {
  if (s_sw.read) return s_sw;
  BridgeSwitches& w = s_sw;
  w.read = true;
  const char* cap = std::getenv("TESSERA_INTERP_STEP_CAP");
  if (cap) {
    unsigned long long v = std::strtoull(cap, nullptr, 10);
    w.step_cap = v < 1001 ? 1000 : v;
  } else {
    w.step_cap = 2000000;
  }
  const char* th = std::getenv("TESSERA_LLE_APU_FLUSH_THRESH");
  if (th) {
    long long v = std::strtoll(th, nullptr, 0);
    w.flush_thresh = v < 1 ? 0 : uint64_t(v);
  } else {
    w.flush_thresh = 1024;
  }
  w.noapu = env_set("TESSERA_INTERP_NOAPU");
  w.wlog_state = env_set("TESSERA_WLOG_STATE");
  w.regwrite_diag = env_set("TESSERA_REGWRITE_DIAG");
  w.apu_port_diag = env_set("TESSERA_APU_PORT_DIAG");
  w.no_pollgate = env_set("TESSERA_NO_POLLGATE");
  w.yield_diag = env_set("TESSERA_YIELD_DIAG");
  w.vff_log = env_on("TESSERA_VFF_LOG");
  w.no_vblank_ff = env_set("TESSERA_NO_VBLANK_FF");
  w.no_d9ff = env_on("TESSERA_NO_D9FF");
  const char* b = std::getenv("TESSERA_LLE_BOUNCE");
  w.bounce_env_allows = !(b && b[0] == '0');
  const char* t = std::getenv("TESSERA_LLE_INTERP_TARGET");
  if (t && *t) {
    char* end = nullptr;
    unsigned long v = std::strtoul(t, &end, 16);
    if (end != t) {
      w.interp_target_set = true;
      w.interp_target = uint32_t(v & 0xFFFFFF);
    }
  }
  w.interp_trace = env_set("TESSERA_INTERP_TRACE");
  w.dtrace = env_set("TESSERA_INTERP_DTRACE");
  w.xce_trace = env_set("TESSERA_XCE_TRACE");
  w.c2watch = env_set("TESSERA_C2WATCH");
  w.trap_badpb = env_set("TESSERA_TRAP_BADPB");
  w.yield_stack_diag = env_set("TESSERA_YIELD_STACK_DIAG");
  const char* pt = std::getenv("TESSERA_INTERP_PCTRACE");
  w.pctrace = pt ? std::strtol(pt, nullptr, 10) : 0;
  if (w.pctrace < 1) w.pctrace = 0;
  const char* cw = std::getenv("TESSERA_CYC_WATCH");
  w.cyc_watch = cw && *cw && std::sscanf(cw, "%lx-%lx", &w.cyc_lo, &w.cyc_hi) == 2;
  const char* ib = std::getenv("TESSERA_IBRWATCH");
  w.ibr = ib && std::sscanf(ib, "%lx-%lx", &w.ibr_lo, &w.ibr_hi) == 2;
  const char* ibf = std::getenv("TESSERA_IBRWATCH_FRAME");
  if (ibf && *ibf) {
    w.ibr_frame_set = true;
    w.ibr_frame = std::strtol(ibf, nullptr, 0);
  }
  w.traces = w.interp_trace || w.dtrace || w.xce_trace || w.c2watch || w.trap_badpb || w.pctrace || w.cyc_watch;
  return s_sw;
}

void (*s_refresh_charge)();

// ---- Small helpers ---------------------------------------------------------

// The exchange runs twice on every interpreted step (around the game's block
// hook), so the core loop gets it inlined; the named functions are the same.
// A, X, Y and S lie in the same order in both records and move as one
// 8-byte word: the reload right after the block hook then reads what the
// write-back stored in a single access instead of stalling on four narrower
// stores.
static_assert(offsetof(CpuState, X) == offsetof(CpuState, A) + 2 && offsetof(CpuState, Y) == offsetof(CpuState, A) + 4 &&
                  offsetof(CpuState, S) == offsetof(CpuState, A) + 6,
              "CpuState keeps A, X, Y, S adjacent");
static_assert(offsetof(Interp816, x) == offsetof(Interp816, a) + 2 && offsetof(Interp816, y) == offsetof(Interp816, a) + 4 &&
                  offsetof(Interp816, sp) == offsetof(Interp816, a) + 6,
              "Interp816 keeps a, x, y, sp adjacent");

[[gnu::always_inline]] inline void regs_from_cpu(const CpuState* cpu, Interp816* r) {
  uint64_t axys;
  std::memcpy(&axys, &cpu->A, 8);
  std::memcpy(&r->a, &axys, 8);
  r->dp = cpu->D;
  r->db = cpu->DB;
  r->pb = cpu->PB;
  r->c = cpu->c_flag != 0;
  r->z = cpu->z_flag != 0;
  r->v = cpu->v_flag != 0;
  r->n = cpu->n_flag != 0;
  r->i = cpu->i_flag != 0;
  r->d = cpu->d_flag != 0;
  r->xf = cpu->x_flag != 0;
  r->mf = cpu->m_flag != 0;
  r->e = cpu->emulation != 0;
}

[[gnu::always_inline]] inline void regs_to_cpu(const Interp816* r, CpuState* cpu) {
  uint64_t axys;
  std::memcpy(&axys, &r->a, 8);
  std::memcpy(&cpu->A, &axys, 8);
  cpu->D = r->dp;
  cpu->DB = r->db;
  cpu->PB = r->pb;
  cpu->c_flag = r->c;
  cpu->z_flag = r->z;
  cpu->v_flag = r->v;
  cpu->n_flag = r->n;
  cpu->i_flag = r->i;
  cpu->d_flag = r->d;
  cpu->x_flag = r->xf;
  cpu->m_flag = r->mf;
  cpu->emulation = r->e;
  cpu->P = interp816_get_p(r);
}


inline uint32_t pc24(const Interp816& r) { return uint32_t(r.pb) << 16 | r.pc; }

inline uint8_t mode_byte(const CpuState* c) {
  return uint8_t((c->emulation & 1) << 2 | (c->m_flag & 1) << 1 | (c->x_flag & 1));
}

inline bool system_bank(uint8_t b) { return !(b & 0x40); }

bool sdd1_board() { return g_snes && g_snes->cart && g_snes->cart->type == kCartSdd1; }

// Sources whose value can change without a guest write: the low-RAM mirror,
// the PPU's readable registers and the APU ports, the Super FX window, the
// pads, HVBJOY; with an S-DD1 every bank with bit 6 set.
inline bool changing_source(uint8_t b, uint16_t o) {
  if (system_bank(b))
    return o < 0x2000 || (o >= 0x2134 && o <= 0x217F) || (o >= 0x3000 && o <= 0x32FF) || o == 0x4016 ||
           o == 0x4017 || o == 0x4212;
  return sdd1_board();
}

// Program ROM of a plain LoROM/HiROM board, where the address alone decides
// (the cartridge maps ROM at $8000 and up, and in all of HiROM's upper banks):
// every opcode fetch lands here, so it skips the general mapping look-up.
// False means "ask the cartridge".
inline bool plain_rom(const Cart* cart, uint8_t b, uint16_t o) {
  if (!cart || !cart->rom) return false;
  if (cart->type == kCartLoRom) return o >= 0x8000;
  if (cart->type == kCartHiRom) return o >= 0x8000 || (b & 0x40);
  return false;
}

// Work RAM and plain program ROM without the general path: the same value,
// open bus, last bus address, charge and epochs as the code below, which
// handles everything else. False leaves the access to it.
[[gnu::always_inline]] inline bool fast_read(CpuState* cpu, uint8_t b, uint16_t o, uint8_t* out) {
  Snes* s = g_snes;
  Cart* cart = s ? s->cart : nullptr;
  uint8_t v;
  // cpu_region_speed of these regions: work RAM 8; program ROM 6 in banks
  // $80 and up with FastROM on, else 8.
  uint32_t speed = 8;
  if ((b & 0xFE) == 0x7E && !(cart && cart->type == kCartSdd1)) {
    v = cpu->wram[uint32_t(b & 1) << 16 | o];
  } else if (system_bank(b) && o < 0x2000) {
    v = cpu->wram[o];
    s_interp_continuous_read_epoch++;
    cache_value(uint32_t(b) << 16 | o, v);
  } else if (cart && cart->rom && cart->type == kCartLoRom && o >= 0x8000) {
    v = cart->rom[(uint32_t(b & 0x7F) << 15 | (o & 0x7FFF)) & (cart->rom_size - 1)];
    if ((b & 0x80) && g_memsel) speed = 6;
  } else if (cart && cart->rom && cart->type == kCartHiRom && (o >= 0x8000 || (b & 0x40))) {
    v = cart->rom[(uint32_t(b & 0x3F) << 16 | o) & (cart->rom_size - 1)];
    if ((b & 0x80) && g_memsel) speed = 6;
  } else {
    return false;
  }
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += speed;
  }
  cart_note_cpu_bus(cart, b, o);
  cpu->open_bus = v;
  *out = v;
  return true;
}

// The opcode byte at pc when it lies in work RAM (not the low-RAM mirror,
// whose reads count as progress) or plain program ROM; false otherwise.
inline bool peek_fast(CpuState* cpu, uint32_t pc, uint8_t* out) {
  uint8_t b = uint8_t(pc >> 16);
  uint16_t o = uint16_t(pc);
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom) return false;
  if ((b & 0xFE) == 0x7E) {
    if (cart->type == kCartSdd1) return false;
    *out = cpu->wram[uint32_t(b & 1) << 16 | o];
  } else if (cart->type == kCartLoRom && o >= 0x8000) {
    *out = cart->rom[(uint32_t(b & 0x7F) << 15 | (o & 0x7FFF)) & (cart->rom_size - 1)];
  } else if (cart->type == kCartHiRom && (o >= 0x8000 || (b & 0x40))) {
    *out = cart->rom[(uint32_t(b & 0x3F) << 16 | o) & (cart->rom_size - 1)];
  } else {
    return false;
  }
  return true;
}

inline bool apu_port(uint8_t b, uint16_t o) { return system_bank(b) && o >= 0x2140 && o <= 0x217F; }

// ---- Read map (interp_bridge_bus.h) ---------------------------------------

// How program ROM lies at bank b, offset o where nothing but the image
// answers: laid out as LoROM, as HiROM, or not at all (kNoRom). On a
// coprocessor board only the fixed half at $8000 and up counts (LoROM, or
// HiROM for the DSP-1's HiROM board); the chip's windows stay out, and so do
// the S-DD1's banks $20-$3F and $A0-$BF, which follow its bank registers.
enum RomLayout { kNoRom, kLoRomLayout, kHiRomLayout };
RomLayout plain_rom_layout(const Cart* cart, uint8_t b, uint16_t o) {
  switch (cart->type) {
    case kCartLoRom:
    case kCartDsp1LoRom:
    case kCartCx4:
      return o >= 0x8000 ? kLoRomLayout : kNoRom;
    case kCartHiRom:
      return o >= 0x8000 || (b & 0x40) ? kHiRomLayout : kNoRom;
    case kCartDsp1HiRom:
      return o >= 0x8000 ? kHiRomLayout : kNoRom;
    case kCartSdd1:
      return o >= 0x8000 && !(b & 0x40) && (b & 0x7F) < 0x20 ? kLoRomLayout : kNoRom;
    default:
      return kNoRom;
  }
}

void build_read_map(Cart* cart, uint8_t* wram) {
  s_map.cart = cart;
  s_map.rom = cart->rom;
  s_map.rom_size = cart->rom_size;
  s_map.type = cart->type;
  s_map.wram = wram;
  const uint32_t mask = cart->rom_size - 1;
  for (uint32_t page = 0; page < kMapPages; page++) {
    const uint8_t b = uint8_t(page >> 3);
    const uint16_t o = uint16_t((page & 7) << 13);
    uint8_t kind = kPageGeneral;
    uint8_t* base = nullptr;
    // The order and the rules of fast_read.
    if ((b & 0xFE) == 0x7E && cart->type != kCartSdd1) {
      kind = kPageRam;
      base = wram + (uint32_t(b & 1) << 16 | o);
    } else if (system_bank(b) && o < 0x2000) {
      kind = kPageLowRam;
      base = wram;
    } else if (const RomLayout layout = plain_rom_layout(cart, b, o)) {
      // A coprocessor's windows stay general pages, so every access to them
      // goes through the cartridge, which brings the chip up first.
      kind = b & 0x80 ? kPageRomHigh : kPageRom;
      const uint32_t at =
          layout == kHiRomLayout ? uint32_t(b & 0x3F) << 16 | o : uint32_t(b & 0x7F) << 15 | (o & 0x7FFF);
      base = cart->rom + (at & mask);
    }
    s_map.kind[page] = kind;
    s_map.base[page] = base;
  }
}

// Whether the map can serve this machine, rebuilt when the cartridge or work
// RAM changed since it was made.
bool read_map_ready(const CpuState* cpu) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom || cart->rom_size < 0x8000 || !cpu->wram) return false;
  if (s_map.cart != cart || s_map.rom != cart->rom || s_map.rom_size != cart->rom_size || s_map.type != cart->type ||
      s_map.wram != cpu->wram)
    build_read_map(cart, cpu->wram);
  return true;
}

// Reads code bytes for the loop recognisers without counting as guest reads.
uint8_t peek8(CpuState* cpu, uint32_t addr) {
  uint8_t ob = cpu->open_bus;
  uint8_t v = cpu_read8(cpu, uint8_t(addr >> 16), uint16_t(addr));
  cpu->open_bus = ob;
  return v;
}

void apu_sync_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

bool irq_source_pending() {
  Snes* s = g_snes;
  if (!s) return false;
  if (s->timeup) return true;
  Cart* c = s->cart;
  if (!cart_has_coprocessor(c)) return false;
  return superfx_irq_line(c->superfx) || cx4_irq_pending(c->cx4) || sa1_cpu_irq_pending(c->sa1);
}

// 65C816 instruction lengths with one-byte immediates.
constexpr uint8_t kLen[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 00
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 10
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 20
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 30
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 40
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // 50
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 60
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 70
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 80
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 90
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // A0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // B0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // C0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // D0
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // E0
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // F0
};

// What the core loop does after an instruction, by opcode: most do nothing.
enum : uint8_t { kOpRti = 1, kOpIndirectJump = 2, kOpCall = 4, kOpReturn = 8 };
constexpr auto kOpClass = [] {
  std::array<uint8_t, 256> t{};
  t[0x40] = kOpRti;
  t[0x6C] = t[0xDC] = t[0x7C] = kOpIndirectJump;
  t[0x20] = t[0x22] = t[0xFC] = kOpCall;
  t[0x60] = t[0x6B] = kOpReturn;
  return t;
}();

// Opcodes whose immediate operand is one byte longer with a 16-bit A (1) or
// 16-bit index registers (2).
constexpr auto kImmWide = [] {
  std::array<uint8_t, 256> t{};
  for (uint8_t op : {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}) t[op] = 1;
  for (uint8_t op : {0xA0, 0xA2, 0xC0, 0xE0}) t[op] = 2;
  return t;
}();

// Lengths by the M and X flags (index M << 1 | X, 1 = 8-bit).
constexpr auto kLenByWidth = [] {
  std::array<std::array<uint8_t, 256>, 4> t{};
  for (int mx = 0; mx < 4; mx++)
    for (int op = 0; op < 256; op++) {
      const uint8_t k = kImmWide[op];
      t[mx][op] = uint8_t(kLen[op] + ((k == 1 && !(mx & 2)) || (k == 2 && !(mx & 1))));
    }
  return t;
}();

inline uint8_t insn_length(uint8_t op, const Interp816& r) { return kLenByWidth[(r.mf & 1) << 1 | (r.xf & 1)][op]; }

// ---- Sound CPU catch-up ----------------------------------------------------
//
// The per-instruction path only books the guest time it runs; the sound CPU
// runs it when something looks at it. On the port schedule's timeline the
// sound CPU is run to a position computed from the guest clock, so booked
// time means nothing there: the machine's port read and the port write path
// (RtlApuWrite) catch it up to the CPU's instant themselves, and the frame's
// end runs it to the frame's end, in one batch each. Off the timeline the
// accrual takes the master clocks at the exact ratio 17088 / 357368 and
// carries the remainder, so any split of the same time gives the same whole
// cycles. Until the game's first port write a flush point (the end of a
// run, a bounce, a stop) keeps the booked time too, up to a bounded amount
// (snes_catchupApu clamps one catch-up to 10,000 cycles), and whatever looks
// at the sound unit (a port access from anywhere, a DMA into the ports, an
// upload, the frame's end, a machine save or load) first takes what is
// booked through the pending hook: a game that does not talk to the sound
// CPU yet gets one catch-up per bounded amount instead of one per run.

constexpr uint64_t kApuRatioNum = 2136;   // 17088 / 8
constexpr uint64_t kApuRatioDen = 44671;  // 357368 / 8
// About 3,100 APU cycles: one catch-up stays far below the 10,000-cycle clamp
// of snes_catchupApu.
constexpr uint64_t kApuBookedLimit = 65536;
uint64_t s_apu_booked_master;
// Time booked on the timeline before a port read: it only tells the next
// flush point that a catch-up is due there.
uint64_t s_apu_booked_timeline;
CpuState* s_apu_booked_cpu;
// Off the timeline: the part of the booked time a flush point kept (always
// below kApuBookedLimit), and the CPU's clock at that flush point.
uint64_t s_apu_held_master;
uint64_t s_apu_held_at;

// The machine's APU accrual holds whole cycles plus a fraction that is always
// a multiple of 1 / 44671: the fraction is recovered exactly from the double,
// the sum is taken in integers, and the double is rebuilt the same way every
// time, so it carries the same bits however the time was split.
void split_apu_accrual(const Snes* s, uint64_t* whole, uint64_t* rem) {
  double a = s->apu_accrual > 0 ? s->apu_accrual : 0;
  double w = std::floor(a);
  uint64_t r = uint64_t(std::llround((a - w) * double(kApuRatioDen)));
  *whole = uint64_t(w) + r / kApuRatioDen;
  *rem = r % kApuRatioDen;
}
void set_apu_accrual(Snes* s, uint64_t whole, uint64_t rem) {
  s->apu_accrual = double(whole) + double(rem) / double(kApuRatioDen);
}
void accrue_apu_master(Snes* s, uint64_t master) {
  uint64_t whole, rem;
  split_apu_accrual(s, &whole, &rem);
  uint64_t num = rem + master * kApuRatioNum;
  set_apu_accrual(s, whole + num / kApuRatioDen, num % kApuRatioDen);
}

inline void apu_book(CpuState* cpu) {
  if (sw().noapu) {
    s_apu_pending_master = 0;
    return;
  }
  s_apu_booked_master += s_apu_pending_master;
  s_apu_pending_master = 0;
  s_apu_booked_cpu = cpu;
}

// Whether the sound CPU follows the port schedule's timeline, where a catch-up
// runs it to the position of the CPU's clock (rather than adding to the
// accrual).
[[gnu::always_inline]] inline bool apu_on_timeline() {
  Snes* s = g_snes;
  if (!s) return false;
  if (s->apu && s->apu->anchor_valid && rtl_apu_extended_frame_timing()) return true;
  Cart* cart = s->cart;
  return cart && cart->type == kCartSa1 && cart->sa1 && rtl_apu_frame_timeline_active();
}

// Whether the sound CPU has an anchor on the port schedule (the game wrote a
// port): off the timeline (without extended frame timing) a catch-up then
// also runs it to the CPU's clock, and a run to a clock does not add up over
// splits the way the accrual does, so such time is never kept.
inline bool apu_anchored() {
  const Snes* s = g_snes;
  return s && s->apu && s->apu->anchor_valid;
}

// Master time into the accrual and its whole cycles run.
void apu_run_accrued(Snes* s, uint64_t master) {
  if (s) accrue_apu_master(s, master);
  snes_catchupApu(s);
  if (s) {
    uint64_t whole, rem;
    split_apu_accrual(s, &whole, &rem);
    set_apu_accrual(s, whole, rem);
  }
}

// The catch-up itself: the booked time into the accrual (off the timeline),
// then the sound CPU run to the CPU's clock.
void apu_catch_up_booked(CpuState* cpu) {
  if (!s_apu_booked_master) return;
  uint64_t master = s_apu_booked_master;
  const uint64_t held = s_apu_held_master;
  s_apu_booked_master = 0;
  s_apu_held_master = 0;
  RtlApuLock();
  Snes* s = g_snes;
  if (apu_on_timeline()) {
    rtl_apu_set_last_sync_master(cpu->master_cycles);
  } else {
    // Time a flush point kept is run on its own when what came after it is
    // large: together they could pass the clamp of one catch-up, where run
    // at the flush point they would not. Below the bounded amount the
    // accrual makes one catch-up the same as two.
    bool only_held = master == held;
    if (held && master > kApuBookedLimit) {
      rtl_apu_set_last_sync_master(s_apu_held_at);
      apu_run_accrued(s, held);
      master -= held;
      only_held = false;
    }
    rtl_apu_set_last_sync_master(only_held ? s_apu_held_at : cpu->master_cycles);
    apu_run_accrued(s, master);
  }
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

// On the timeline booked time is only forgotten (the next look at the sound
// CPU runs it to the clock); the reference path catches up at every flush.
inline bool apu_lazy_now() { return !g_interp_bridge_reference_path && apu_on_timeline(); }

// A catch-up put off at a flush point (the end of a run, a bounce, a stop,
// the bounded amount): the master time it was due at, 0 for none. Whoever
// looks at the sound unit next first runs it there, so the sound CPU stands
// where a catch-up at the flush point would have left it: that can differ
// from a catch-up to a later time when a port write falls due on exactly
// that cycle (it is applied with one more cycle run) or when the frame's end
// gives sound time back and ends the frame before the CPU's clock.
uint64_t s_apu_owed_master;

// Time a flush point kept off the timeline, looked at only once the sound
// unit went onto it (its first port write, a loaded machine, an SA-1 frame
// time line opening): it is run as the flush point would have run it, and
// only what came after follows the timeline.
[[gnu::noinline]] void apu_settle_held_now() {
  RtlApuLock();
  rtl_apu_set_last_sync_master(s_apu_held_at);
  apu_run_accrued(g_snes, s_apu_held_master);
  s_apu_booked_master -= s_apu_held_master;
  s_apu_held_master = 0;
  RtlApuUnlock();
}
inline void apu_settle_held() {
  if (s_apu_held_master) apu_settle_held_now();
}

void apu_drop_booked(CpuState* cpu) {
  apu_settle_held();
  s_apu_booked_master = 0;
  s_apu_booked_timeline = 0;
  rtl_apu_set_last_sync_master(cpu->master_cycles);
  s_apu_owed_master = cpu->master_cycles;
}

// The audio lock across a stretch of port reads: a program polling the sound
// CPU reads a port every few instructions, and each read's catch-up would
// take and release the lock. The first read of a stretch takes it and keeps
// it until the run's next flush point or until an eighth of a frame of guest
// time has passed (checked at the next read or the per-instruction flush).
// Then the reads go back to locking one by one for a sixty-fourth of a frame:
// a release followed at once by a new lock on this thread would rarely let
// the waiting audio thread in, while between single reads it gets in. The
// machine's own lock inside a read nests in a held stretch.
constexpr uint64_t kApuLockHoldMaster = 357368 / 8;
constexpr uint64_t kApuLockPauseMaster = 357368 / 64;
bool s_apu_lock_held;
uint64_t s_apu_lock_since;
uint64_t s_apu_lock_pause_until;

inline void apu_lock_release() {
  if (!s_apu_lock_held) return;
  s_apu_lock_held = false;
  RtlApuUnlock();
}

// Ends a stretch that has lasted its time.
inline void apu_lock_bound(const CpuState* cpu) {
  if (!s_apu_lock_held || cpu->master_cycles - s_apu_lock_since < kApuLockHoldMaster) return;
  apu_lock_release();
  s_apu_lock_pause_until = cpu->master_cycles + kApuLockPauseMaster;
}

inline void apu_lock_hold(const CpuState* cpu) {
  apu_lock_bound(cpu);
  if (s_apu_lock_held || cpu->master_cycles < s_apu_lock_pause_until) return;
  RtlApuLock();
  s_apu_lock_held = true;
  s_apu_lock_since = cpu->master_cycles;
}

// A flush point of the run (its end, a bounce, a stop): hands booked time
// over, or on the timeline leaves the catch-up to the next look.
void apu_run_booked(CpuState* cpu) {
  apu_lock_release();
  if (s_apu_booked_timeline) {
    s_apu_booked_master += s_apu_booked_timeline;
    s_apu_booked_timeline = 0;
  }
  if (!s_apu_booked_master) return;
  if (apu_lazy_now()) {
    apu_drop_booked(cpu);
  } else if (g_interp_bridge_reference_path || s_apu_booked_master >= kApuBookedLimit || apu_anchored()) {
    apu_catch_up_booked(cpu);
  } else {
    // Kept for the next look (the pending hook) or the bounded amount.
    s_apu_held_master = s_apu_booked_master;
    s_apu_held_at = cpu->master_cycles;
  }
}

[[gnu::noinline]] void apu_hand_over_now() {
  if (s_apu_owed_master) {
    const uint64_t master = s_apu_owed_master;
    s_apu_owed_master = 0;
    RtlApuLock();
    rtl_sync_apu_to_master_locked(master);
    RtlApuUnlock();
  }
  // Booked time on the timeline waits for the next flush point.
  if (!s_apu_booked_master || !s_apu_booked_cpu) return;
  if (apu_lazy_now()) {
    apu_settle_held();
    return;
  }
  // The time is the interpreter's, handed over as at a flush point inside
  // its run: the pacing for guest time run outside it (before the frame time
  // line exists) stays with the looker's own catch-up that follows.
  const uint32_t saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;
  apu_catch_up_booked(s_apu_booked_cpu);
  g_interp_apu_driving = saved_driving;
}
// Installed as the APU time line's pending hook: the sound unit is about to
// be looked at or fed (a port access from anywhere, a DMA into the ports,
// the frame's end, a machine save or load). Called on every port read.
void apu_pending_hand_over() {
  if (s_apu_owed_master | s_apu_booked_master) apu_hand_over_now();
}

// The flush before a read of an APU port: the machine's port read runs the
// sound CPU to the CPU's clock itself.
void apu_flush_before_port_read(CpuState* cpu) {
  apu_lock_hold(cpu);
  apu_book(cpu);
  if (s_apu_booked_master && apu_lazy_now()) {
    apu_settle_held();
    s_apu_booked_timeline += s_apu_booked_master;
    s_apu_booked_master = 0;
    return;
  }
  apu_run_booked(cpu);
}

// The flush of the per-instruction path; it also bounds how long a polling
// stretch keeps the audio lock when the reads stop.
inline void apu_flush_lazy(CpuState* cpu) {
  apu_lock_bound(cpu);
  apu_book(cpu);
  if (g_interp_bridge_reference_path || s_apu_booked_master + s_apu_booked_timeline >= kApuBookedLimit)
    apu_run_booked(cpu);
}

// ---- The beam between events -------------------------------------------------
//
// Between two events the machine's clock sync only moves the beam along its
// segment (snes_quiet_until), so the core loop leaves those syncs out and
// brings the beam up to the CPU's clock before anything can look at it or
// change it: an access outside work RAM and plain program ROM, a bounce, a
// hook, the end of a run. The step that reaches the next event still syncs,
// so every event happens at the same step as with a sync on every step.
uint64_t s_beam_quiet_until;  // 0: the beam is up to date, sync every step
// The master clock the running stretch may run up to (see stretch_horizon);
// bringing the beam up ends the stretch after the step that did it.
uint64_t s_stretch_horizon;

inline void beam_catch_up(const CpuState* cpu) {
  s_stretch_horizon = 0;
  if (!s_beam_quiet_until) return;
  const uint64_t known = s_beam_quiet_until;
  s_beam_quiet_until = 0;
  if (g_snes) snes_sync_quiet(g_snes, cpu->master_cycles, known);
}

// ---- Per-run records -------------------------------------------------------

// The registers a snapshot or poll record compares: the interpreter's
// register block from A to the E flag (S, D, PC, PB, DB and the nine flag
// bytes included), 23 bytes read as three words with the byte after E (an
// owner's request line) masked off. Equal words mean equal registers.
struct RegWords {
  uint64_t w[3];
  bool operator==(const RegWords& o) const { return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2]; }
};
static_assert(offsetof(Interp816, e) == offsetof(Interp816, a) + 22 &&
                  offsetof(Interp816, pc) == offsetof(Interp816, a) + 8,
              "the register block runs from A to E in 23 bytes");

[[gnu::always_inline]] inline RegWords reg_words(const Interp816& r) {
  RegWords out;
  std::memcpy(out.w, &r.a, sizeof out.w);
  out.w[2] &= 0x00FFFFFFFFFFFFFFull;
  return out;
}

struct Snapshot {
  RegWords regs;
  uint64_t write_epoch;
  uint64_t cont_epoch;
  uint64_t step;  // tick + 1 when taken; 0 = empty
  uint64_t prev;  // step of the snapshot before it in its bucket's chain
  uint32_t repeat;
};

// Only a snapshot with the same PC word can match, so the snapshots are also
// chained by a hash of that word: the search visits, newest first, only those
// that share the bucket.
constexpr int kSnapBuckets = 32;
inline uint32_t snap_bucket(const RegWords& r) { return uint32_t((r.w[1] * 0x9E3779B97F4A7C15ull) >> 59); }

struct PollRecord {
  RegWords regs;
  uint32_t pc;
  uint64_t write_epoch;
  uint64_t volatile_epoch;
  uint64_t step;  // tick + 1 when stored; 0 = empty
};

struct RunCtx {
  CpuState* cpu;
  Interp816 r;
  uint32_t entry_pc;
  int32_t yield_pc;
  bool sched_mode, quiescent, sched_with_yield, interrupt;
  uint16_t flag_addr;
  uint8_t flag_value;
  uint64_t tick;  // instructions looked at in this run, never reset
  Snapshot snaps[64];
  // Newest snapshot step per bucket. Not cleared at the start of a run: an
  // entry counts only while the slot it names still holds that step, and the
  // slots a run can reach hold only its own snapshots or none.
  uint64_t q_head[kSnapBuckets];
  // Where the epoch pair of the snapshots last changed (see quiescent_now).
  uint64_t q_we, q_ce, q_since;
  bool q_started, q_monotone;
  // Search every slot in reach by position: on the reference path, and once
  // a step of this run took no snapshot.
  bool q_linear;
  PollRecord polls[4];
  uint32_t poll_counter;
  uint32_t first[8];  // pc << 8 | opcode
  int first_n;
  uint32_t trace[256];
  long trace_n;
  bool ibr;
  uint32_t yield_diag_visits;
};

// The frame watchdog longjmps out of generated code through the core loop's
// frame; the run record must need no destructor.
static_assert(std::is_trivially_destructible_v<RunCtx>, "a watchdog expiry skips destructors");

uint32_t finish(RunCtx& c) {
  regs_to_cpu(&c.r, c.cpu);
  bridge_apu_flush(c.cpu);
  return 1;
}

uint32_t stop_at(RunCtx& c, uint8_t site) {
  interp_resume_set(pc24(c.r), c.r.sp, site);
  return finish(c);
}

uint32_t stop_quiescent(RunCtx& c, uint32_t pc) {
  interp_resume_set(pc, c.r.sp, kResumeQuiescent);
  s_lle_quiescent_yield = 1;
  return finish(c);
}

// ---- Stretches ---------------------------------------------------------------
//
// Most steps meet no stage: no hook, no scheduler check, nothing due on the
// beam. A stretch runs such steps back to back up to the earliest master
// clock at which a stage could act, with only the records, the instruction
// and its time per step; the step that reaches that clock takes the whole
// time path, and the stretch ends. An instruction that needs a stage after
// it, or that the map cannot serve, goes to the general step instead.

// What a stretch needs to know of an instruction, in one look-up: whether it
// ends the stretch before it runs (calls, the indirect jumps and WAI have
// stages of their own), whether it may change the M or X width (the length
// table to use), whether it returns (stage 22) or is an RTI (stage 17), and
// whether it is a call with its target in its operand (which may stay, see
// interpreted_call).
enum : uint8_t { kStretchEnds = 1, kStretchWidth = 2, kStretchReturn = 4, kStretchCall = 8, kStretchRti = 16 };
constexpr auto kStretchOp = [] {
  std::array<uint8_t, 256> t{};
  for (int op = 0; op < 256; op++) {
    if (kOpClass[op] & (kOpIndirectJump | kOpCall)) t[op] |= kStretchEnds;
    if (kOpClass[op] & kOpReturn) t[op] |= kStretchReturn;
    if (kOpClass[op] & kOpRti) t[op] |= kStretchRti;
  }
  t[0xCB] |= kStretchEnds;  // WAI
  t[0x20] |= kStretchCall;  // JSR abs
  t[0x22] |= kStretchCall;  // JSL long
  for (uint8_t op : {0xC2, 0xE2, 0x28, 0xFB}) t[op] |= kStretchWidth;  // REP, SEP, PLP, XCE
  return t;
}();

uint64_t (*s_refresh_due)();

// What a stretch's steps give back when the run goes on past them.
constexpr uint32_t kStretchGoesOn = UINT32_MAX;
// ...and when the run's first steps are all recorded and the stretch goes on
// without looking at that record.
constexpr uint32_t kStretchFirstDone = UINT32_MAX - 1;

// Whether stage 21 keeps a call to target in the interpreter even where a
// generated routine exists: scheduler runs by the bounce policy, and the
// targets the developer switch, the exclusion list or the file list name.
bool bounce_barred(uint32_t target, bool sched_mode) {
  const BridgeSwitches& w = sw();
  if (sched_mode && !(s_scheduler_aot_policy > 0 ? true : (s_scheduler_aot_policy == 0 ? false : w.bounce_env_allows)))
    return true;
  if (w.interp_target_set && (target & 0x7FFFFF) == (w.interp_target & 0x7FFFFF)) return true;
  for (uint64_t i = 0; i < s_lle_bounce_exclusion_count; i++)
    if ((target & 0x7FFFFF) == (s_lle_bounce_exclusions[i] & 0x7FFFFF)) return true;
  return interp_file_target_listed(target) != 0;
}

// A JSR or JSL that stage 21 cannot bounce: no generated routine in any mode
// at its target, or one the bounce is barred from. A stretch runs it and
// makes the stage's note itself. The target is read from the operand before
// the call runs, so the instruction must lie in one page of program ROM,
// where running it cannot change it (the PC after it is that target).
// The last call found to bounce goes to the general step without the look:
// that step is right for every call, so the shortcut can only cost time.
// The call that stays remembers whether its target has a routine, for the
// stage's note after it runs (the same look at the same target).
uint32_t s_bouncing_call_pc = UINT32_MAX;
uint32_t s_staying_call_target;
bool s_staying_call_has_row;
inline bool interpreted_call(uint32_t pc, uint8_t op, bool sched_mode) {
  if (pc == s_bouncing_call_pc || s_map.kind[pc >> 13] < kPageRom || (pc & 0x1FFF) > 0x1FFC) return false;
  const uint8_t* p = s_map.base[pc >> 13] + (pc & 0x1FFF);
  const uint32_t bank = op == 0x22 ? uint32_t(p[3]) << 16 : pc & 0xFF0000;
  const uint32_t t = bank | uint32_t(p[2]) << 8 | p[1];
  const bool has_row = cpu_dispatch_has_row(t) != 0;
  if (!has_row || bounce_barred(t, sched_mode)) {
    s_staying_call_target = t;
    s_staying_call_has_row = has_row;
    return true;
  }
  s_bouncing_call_pc = pc;
  return false;
}

// The master clock a stretch may run up to from here; one at or below the
// CPU's clock means none. Past it lie the next beam event (the beam is only
// brought up to the CPU there), the deadline of a quiescent run, the
// interrupt overrun and the next refresh charge.
uint64_t stretch_horizon(bool quiescent, uint64_t overrun_at) {
  if (g_interp_bridge_block_hook || g_interp_pre_hook_count || g_interp_bridge_pc_hook || g_tier2_capture_active)
    return 0;
  const Snes* s = g_snes;
  uint64_t h = s_beam_quiet_until;
  if (!s || !h) return 0;
  if (quiescent) {
    // Without a deadline the V-blank wait may act on any step; with TIMEUP
    // set a CLI would end the run at the next one.
    if (!s_lle_master_deadline || s->timeup) return 0;
    h = std::min(h, s_lle_master_deadline);
  }
  if (overrun_at) h = std::min(h, overrun_at);
  if (s_refresh_charge) {
    const uint64_t due = s_refresh_due ? s_refresh_due() : 0;
    if (!due) return 0;
    h = std::min(h, due);
  }
  return h;
}

// ---- The $D9 wait loop -----------------------------------------------------

int s_d9_code = -1;  // bytes at $C0:84B2 checked once: 1 match, 0 not
uint64_t s_d9_giveups;
constexpr uint32_t kD9SpinCap = 1u << 16;

enum D9Result { kD9NotHere, kD9Stopped, kD9Left, kD9GaveUp };

void d9_advance(CpuState* cpu, Snes* s, uint32_t cycles, uint32_t master) {
  cpu->cycles += cycles;
  cpu->master_cycles += master;
  snes_sync_master_clock(s, cpu->master_cycles);
  cart_sync_coprocessors(s->cart, cpu->master_cycles);
  cpu->insn_master_cycles = cpu->master_cycles;
}

void d9_take_beq(RunCtx& c, Snes* s) {
  if (c.r.z) {
    d9_advance(c.cpu, s, 3, 18);
    c.r.pc = 0x84B2;
  } else {
    d9_advance(c.cpu, s, 2, 12);
    c.r.pc = 0x84B6;
  }
}

int d9_loop(RunCtx& c, uint32_t* result) {
  Snes* s = g_snes;
  Interp816& r = c.r;
  // The bank and PC first: they rule out almost every step.
  if (r.pb != 0xC0 || (r.pc != 0x84B2 && r.pc != 0x84B4) || !s || r.i || !r.mf || r.e || r.dp) return kD9NotHere;
  if (!s->virq_enable || s->vtime != 216 || sw().no_d9ff) return kD9NotHere;
  if (s_d9_code < 0)
    s_d9_code = peek8(c.cpu, 0xC084B2) == 0xA5 && peek8(c.cpu, 0xC084B3) == 0xD9 &&
                peek8(c.cpu, 0xC084B4) == 0xF0 && peek8(c.cpu, 0xC084B5) == 0xFC;
  if (!s_d9_code) return kD9NotHere;
  CpuState* cpu = c.cpu;
  beam_catch_up(cpu);
  const uint8_t* wram = cpu->wram ? cpu->wram : g_ram;
  for (uint32_t spins = 0;; spins++) {
    if (s->timeup) {
      *result = stop_at(c, kResumeD9Irq);
      return kD9Stopped;
    }
    if (s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline) {
      *result = stop_at(c, kResumeD9Deadline);
      return kD9Stopped;
    }
    // Without a deadline only TIMEUP or $00D9 can end the wait; when neither
    // comes (beam tracking of the raster IRQ switched off, say) the loop would
    // spin for ever. Hand it back to the interpreter, whose own limits apply.
    if (!s_lle_master_deadline && spins >= kD9SpinCap) {
      uint64_t before = s_d9_giveups++;
      if ((before & (before + 1)) == 0)
        std::fprintf(stderr,
                     "[interp_bridge] $D9 wait at $C0:%04X spun %u times with no deadline, no TIMEUP and no change "
                     "of $00D9; interpreting it instead [x%llu]\n",
                     r.pc, kD9SpinCap, (unsigned long long)s_d9_giveups);
      return kD9GaveUp;
    }
    if (r.pc == 0x84B2) {
      d9_advance(cpu, s, 3, 18);
      uint8_t v = wram[0xD9];
      r.a = uint16_t((r.a & 0xFF00) | v);
      r.z = v == 0;
      r.n = v >> 7;
      r.pc = 0x84B4;
      if (s->timeup) {
        *result = stop_at(c, kResumeD9Irq);
        return kD9Stopped;
      }
      if (s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline) {
        *result = stop_at(c, kResumeD9Deadline);
        return kD9Stopped;
      }
    }
    d9_take_beq(c, s);
    if (r.pc == 0x84B6) return kD9Left;
  }
}

// ---- The V-blank wait fast-forward -----------------------------------------

constexpr uint32_t kVffPcs[22] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                  0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                  0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};
constexpr uint64_t kFrameMaster = 357368;
constexpr uint64_t kVblankStart = 306900;  // line 225, dot 0
constexpr uint64_t kVffSlice = 188220;

void vblank_ff(RunCtx& c) {
  uint32_t pc = pc24(c.r);
  if (pc < 0xC00000 || pc > 0xCCFFFF) return;
  bool listed = false;
  for (uint32_t p : kVffPcs)
    if (p == pc) listed = true;
  if (!listed) return;
  Snes* s = g_snes;
  CpuState* cpu = c.cpu;
  beam_catch_up(cpu);
  const BridgeSwitches& w = sw();
  uint64_t master = cpu->master_cycles, intra = master % kFrameMaster;
  if (w.vff_log)
    std::fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
                 int(snes_frame_counter), pc, (unsigned long long)master, (unsigned long long)intra, unsigned(s->v),
                 unsigned(s->h), (unsigned long long)s->master_clock, (unsigned long long)s_apu_pending_master);
  if (w.no_vblank_ff || snes_frame_counter < 11 || s->hirq_enable) return;
  uint8_t bank = uint8_t(pc >> 16);
  auto at = [&](uint16_t off) { return peek8(cpu, uint32_t(bank) << 16 | uint16_t(pc + off)); };
  uint64_t p;
  uint16_t br_at;
  if (at(0) == 0xAD && at(1) == 0x12 && at(2) == 0x42) {
    p = 42;
    br_at = 3;
  } else if (at(0) == 0xAF && at(1) == 0x12 && at(2) == 0x42) {
    p = 48;
    br_at = 4;
  } else {
    return;
  }
  uint8_t br = at(br_at);
  uint64_t target = 0, d = 0;
  uint32_t v = s->v, vt = s->vtime;
  if (br == 0x10) {
    if (v < 1 || v > 224) return;
    if (s->virq_enable && v < vt && vt < 225) {
      uint64_t line = uint64_t(vt) * kSnesMasterPerLine;
      if (intra < line) {
        d = line - intra - 1;
        if (d >= p) target = master + d - d % p;
      }
    } else if (intra < kVblankStart) {
      d = kVblankStart - intra;
      if (d >= p) target = master + (d + p - 1) / p * p;
    }
  } else if (br == 0x30) {
    if (v < 225 || v > 261) return;
    if (s->virq_enable && v <= vt && vt <= 261) return;
    d = kFrameMaster - intra;
    if (d >= p) target = master + d - d % p;
  } else {
    return;
  }
  if (target <= master) return;
  uint64_t skip = target - master;
  if (w.vff_log)
    std::fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
                 int(snes_frame_counter), pc, (unsigned long long)master, v, unsigned(s->h), (unsigned long long)d,
                 (unsigned long long)target, (unsigned long long)skip);
  apu_run_booked(cpu);
  uint64_t rest = s_apu_pending_master + skip;
  for (int i = 0; i < 64 && rest; i++) {
    uint64_t chunk = rest < kVffSlice ? rest : kVffSlice;
    s_apu_pending_master = chunk;
    bridge_apu_flush(cpu);
    rest -= chunk;
  }
  s_apu_pending_master += rest;
  cpu->master_cycles = target;
  snes_sync_master_clock(s, target);
}

// ---- Quiescence and poll records ------------------------------------------

[[gnu::always_inline]] inline bool quiescent_now(RunCtx& c) {
  // A run starts with every slot empty. The search only reaches slots of
  // earlier steps of this run, and each of those took a snapshot here or had
  // its slot emptied by no_snapshot(), so the slots need no clearing at the
  // start of a run.
  const RegWords cur = reg_words(c.r);
  const uint64_t we = g_interp_bridge_write_epoch, ce = s_interp_continuous_read_epoch;
  const uint64_t tick = c.tick;
  uint32_t repeat = 0;
  // The epochs only grow (short of a reset of the dynamic cache or a rollback
  // load, which may move them back). While they have only grown, a snapshot
  // taken before the pair last changed has a smaller epoch than now and can
  // never match, so the search stops at the first snapshot older than that
  // change instead of looking at all 64 on every step. Where the pair has
  // just changed (busy code: nearly every step writes or reads a changing
  // source), nothing is in reach and only the snapshot is taken.
  uint64_t window;
  if (!c.q_started || we != c.q_we || ce != c.q_ce) {
    if (!c.q_started) {
      c.q_started = true;
      c.q_monotone = true;
    } else if (we < c.q_we || ce < c.q_ce) {
      c.q_monotone = false;
    }
    c.q_since = tick;
    c.q_we = we;
    c.q_ce = ce;
    window = c.q_monotone ? 0 : 64;
  } else {
    window = c.q_monotone ? tick - c.q_since : 64;
  }
  const uint32_t bucket = snap_bucket(cur);
  if (window) {
    // Newest first, so a loop's third sighting meets its second (repeat 1)
    // before any older first sighting: the first equal snapshot at most
    // min(64, tick, window) steps back decides. Along the bucket's chain the
    // steps only fall; a link whose slot holds another step has left the ring.
    uint64_t reach = window < 64 ? window : 64;
    if (tick < reach) reach = tick;
    if (!reach) {
    } else if (c.q_linear) {
      // Every slot in reach, by position. After a step without a snapshot (the
      // $D9 wait left) a slot may still hold an older snapshot that counts
      // where it lies, which the chains do not follow.
      for (uint64_t k = 1; k <= reach; k++) {
        const Snapshot& sn = c.snaps[(tick - k) & 63];
        if (!sn.step || tick + 1 - sn.step > 256) continue;
        if (sn.write_epoch != we || sn.cont_epoch != ce || !(sn.regs == cur)) continue;
        if (sn.repeat == 1) return true;
        repeat = 1;
        break;
      }
    } else {
      for (uint64_t h = c.q_head[bucket], above = tick + 1; h && h < above && tick + 1 - h <= reach;) {
        const Snapshot& sn = c.snaps[(h - 1) & 63];
        if (sn.step != h) break;
        if (sn.regs == cur && sn.write_epoch == we && sn.cont_epoch == ce) {
          if (sn.repeat == 1) return true;
          repeat = 1;
          break;
        }
        above = h;
        h = sn.prev;
      }
    }
  }
  Snapshot& slot = c.snaps[tick & 63];
  slot.regs = cur;
  slot.write_epoch = we;
  slot.cont_epoch = ce;
  slot.step = tick + 1;
  slot.prev = c.q_head[bucket];
  slot.repeat = repeat;
  c.q_head[bucket] = tick + 1;
  return false;
}

// A step of a quiescent run that takes no snapshot. Among the first 64 its
// slot still holds whatever the run record's memory held and is emptied;
// later it keeps the snapshot of 64 steps before, which the search by
// position counts where it lies.
inline void no_snapshot(RunCtx& c) {
  if (c.tick < 64) c.snaps[c.tick].step = 0;
}

// 1 = yield now (stable poll), 0 = go on.
bool stable_poll(RunCtx& c, uint32_t pc, uint32_t prev_pc) {
  if ((prev_pc >> 16) != (pc >> 16) || prev_pc <= pc || prev_pc - pc > 64) return false;
  const RegWords cur = reg_words(c.r);
  uint64_t we = g_interp_bridge_write_epoch, ve = s_interp_volatile_read_epoch;
  PollRecord* rec = nullptr;
  for (int i = 3; i >= 0; i--)
    if (c.polls[i].step && c.polls[i].pc == pc) {
      rec = &c.polls[i];
      break;
    }
  if (rec && c.tick + 1 - rec->step <= 256 && rec->write_epoch == we && rec->volatile_epoch == ve && rec->regs == cur)
    return true;
  if (!rec) rec = &c.polls[c.poll_counter++ % 4];
  rec->regs = cur;
  rec->pc = pc;
  rec->write_epoch = we;
  rec->volatile_epoch = ve;
  rec->step = c.tick + 1;
  return false;
}

bool joypad_wait_target(RunCtx& c, uint32_t pc, uint8_t op, uint32_t* target) {
  if (op != 0xF0 || !c.r.z) return false;
  static const uint8_t kPattern[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
  uint32_t bank = pc & 0xFF0000;
  for (int i = 0; i < 8; i++)
    if (peek8(c.cpu, bank | uint16_t(pc - 8 + i)) != kPattern[i]) return false;
  int8_t disp = int8_t(peek8(c.cpu, bank | uint16_t(pc + 1)));
  if (disp >= 0) return false;
  *target = bank | uint16_t(pc + 2 + disp);
  return true;
}

// ---- Bail ------------------------------------------------------------------

int s_bail_prints;
uint32_t s_last_diag_pc = 0xFFFFFFFF;
int s_nlr_prints;

uint32_t bail(RunCtx& c) {
  CpuState* cpu = c.cpu;
  Interp816& r = c.r;
  uint32_t pc = pc24(r);
  uint8_t op = peek8(cpu, pc);
  if (s_bail_prints < 32) {
    s_bail_prints++;
    uint8_t flag = c.sched_mode ? peek8(cpu, c.flag_addr) : 0;
    std::fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
                 c.entry_pc, pc, op, unsigned(r.mf), unsigned(r.xf), r.db, r.sp, r.a, flag);
    std::fprintf(stderr, "[interp_cap] head:");
    for (int i = 0; i < c.first_n; i++) std::fprintf(stderr, " $%06X/%02X", c.first[i] >> 8, c.first[i] & 0xFF);
    std::fprintf(stderr, "\n[interp_cap] edges:");
    uint64_t n = g_interp_edges_n < 8 ? g_interp_edges_n : 8;
    for (uint64_t i = g_interp_edges_n - n; i < g_interp_edges_n; i++) {
      const InterpEdge& e = g_interp_edges[i % kInterpEdgeCapacity];
      std::fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_bridge_edge_kind_name(e.kind), e.count);
    }
    std::fprintf(stderr, "\n");
  }
  if (sw().interp_trace) {
    itrace_dump(c.entry_pc, c.first, c.first_n, c.trace, c.trace_n);
    interp_bridge_dump_recent_edges(64, stderr);
    interp_bridge_dump_resume_ring(32, stderr);
  }
  if (!c.interrupt) interp_resume_set(pc, r.sp, kResumeStepCap);
  sync_interp_to_cpu(&r, cpu);
  bridge_apu_flush(cpu);
  if (pc != s_last_diag_pc) {
    s_last_diag_pc = pc;
    std::fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op,
                 unsigned(r.mf), unsigned(r.xf), r.db, r.a, r.x, r.y, r.sp);
    if (op == 0xCD) {
      uint16_t addr = uint16_t(peek8(cpu, (pc & 0xFF0000) | uint16_t(pc + 1)) |
                               peek8(cpu, (pc & 0xFF0000) | uint16_t(pc + 2)) << 8);
      std::fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", addr, cpu_read8(cpu, r.db, addr));
    }
  }
  return 0;
}

// ---- Traces (only with a trace switch on) ---------------------------------

int s_low_exec_prints;
int s_cop_prints;

void trace_before(RunCtx& c, uint32_t pc, uint8_t op, uint32_t prev_pc, uint8_t prev_op, bool have_prev) {
  const BridgeSwitches& w = sw();
  Interp816& r = c.r;
  int frame = int(snes_frame_counter);
  if (w.trap_badpb && (r.pb & 0x40) && int8_t(r.pb) < 0x7E) {
    std::fprintf(stderr,
                 "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
                 "control transfer\n",
                 r.pb, pc, op, frame, r.sp);
    itrace_dump(c.entry_pc, c.first, c.first_n, c.trace, c.trace_n);
    interp_bridge_dump_recent(512, stderr);
    std::fflush(nullptr);
    std::exit(43);
  }
  if (w.pctrace) {
    long step = long(c.tick);
    if (step % w.pctrace == 0) std::fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", step, pc, op);
    if (step <= 3) std::fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", step, pc);
  }
  if (w.xce_trace && op == 0xFB)
    std::fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", frame, pc, int(r.e), int(r.c), r.sp);
  if (w.interp_trace && have_prev && (prev_pc & 0xFFFF) >= 0x8000 && (pc & 0xFFFF) < 0x8000 &&
      (prev_pc >> 16) == (pc >> 16) && s_low_exec_prints < 8) {
    s_low_exec_prints++;
    std::fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
                 prev_pc, prev_op, pc, unsigned(r.mf), unsigned(r.xf), r.db, r.sp, r.a);
    long n = c.trace_n < 64 ? c.trace_n : 64;
    for (long i = c.trace_n - n; i < c.trace_n; i++)
      std::fprintf(stderr, " $%06X/%02X", c.trace[i % 256] >> 8, c.trace[i % 256] & 0xFF);
    std::fprintf(stderr, "\n");
  }
  if (w.interp_trace && op == 0x02 && s_cop_prints < 8) {
    s_cop_prints++;
    std::fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, unsigned(r.mf),
                 unsigned(r.xf), r.db, r.sp, r.a);
    long n = c.trace_n < 16 ? c.trace_n : 16;
    for (long i = c.trace_n - n; i < c.trace_n; i++)
      std::fprintf(stderr, " $%06X/%02X", c.trace[i % 256] >> 8, c.trace[i % 256] & 0xFF);
    std::fprintf(stderr, "\n");
  }
  if (w.c2watch && pc >= 0xC2FC40 && pc < 0xC2FF00) {
    static int s_c2 = 0;
    if (s_c2 < 3000) {
      s_c2++;
      Cart* cart = g_snes ? g_snes->cart : nullptr;
      Sdd1* sd = cart ? cart->sdd1 : nullptr;
      uint8_t reg[4];
      for (int i = 0; i < 4; i++) reg[i] = sd ? sdd1_read(sd, uint16_t(0x4804 + i)) : 0xFF;
      uint32_t bank = pc & 0xFF0000;
      std::fprintf(stderr,
                   "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
                   "r4805=%02X r4806=%02X r4807=%02X\n",
                   frame, pc, unsigned(r.mf), unsigned(r.xf), unsigned(r.e), r.db, r.sp, r.a, op,
                   cpu_read8(c.cpu, uint8_t(bank >> 16), uint16_t(pc + 1)),
                   cpu_read8(c.cpu, uint8_t(bank >> 16), uint16_t(pc + 2)),
                   cpu_read8(c.cpu, uint8_t(bank >> 16), uint16_t(pc + 3)), reg[0], reg[1], reg[2], reg[3]);
    }
  }
}

void trace_after(RunCtx& c, uint32_t pc, uint8_t op, int cycles, uint16_t d_before, uint16_t s_before,
                 uint64_t delta) {
  const BridgeSwitches& w = sw();
  Interp816& r = c.r;
  int frame = int(snes_frame_counter);
  if (w.pctrace && c.tick <= 3)
    std::fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", long(c.tick), cycles, r.pb, r.pc);
  if (w.dtrace && r.dp != d_before)
    std::fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", frame, pc, op, d_before,
                 r.dp, s_before, r.sp);
  if (w.cyc_watch && pc >= w.cyc_lo && pc <= w.cyc_hi) {
    uint32_t internal = cycles > int(s_interp_bus_cycles) ? uint32_t(cycles) - s_interp_bus_cycles : 0;
    std::fprintf(stderr,
                 "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
                 frame, pc, op, cycles, s_interp_bus_cycles, (unsigned long long)s_interp_bus_master, internal,
                 (unsigned long long)delta);
  }
}

// ---- Tier-2 periodic flush -------------------------------------------------

uint64_t s_captured_insns;

}  // namespace

// ---- Register exchange -----------------------------------------------------

void sync_cpu_to_interp(const CpuState* cpu, Interp816* r) { regs_from_cpu(cpu, r); }

void sync_interp_to_cpu(const Interp816* r, CpuState* cpu) { regs_to_cpu(r, cpu); }

// ---- Bus -------------------------------------------------------------------

namespace {
// Work RAM and the low-RAM mirror take a byte write with no beam, port or
// register work (8 clocks each); with the register-write trace on, and on the
// reference path, every write takes the whole path.
inline bool plain_ram_write(uint8_t b, uint16_t o) {
  return ((b & 0xFE) == 0x7E || (system_bank(b) && o < 0x2000)) && !sw().regwrite_diag &&
         !g_interp_bridge_reference_path;
}
inline void ram_write(CpuState* cpu, uint8_t b, uint16_t o, uint8_t value) {
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += 8;
  }
  g_interp_bridge_write_epoch++;
  cpu_write8(cpu, b, o, value);
}

// Everything fast_read leaves (and every read of the reference path). Kept out
// of line so that the common read stays a short leaf.
[[gnu::noinline]] uint8_t bus_read_general(CpuState* cpu, uint32_t addr) {
  uint8_t b = uint8_t(addr >> 16);
  uint16_t o = uint16_t(addr);
  if (system_bank(b) && (o & 0xFFC0) == 0x2140 && !g_interp_bridge_reference_path) {
    // A sound port, as below (a program polling the sound CPU reads one every
    // few instructions): 6 clocks, a volatile and changing source, the
    // flush first, no beam.
    if (s_interp_bus_timing_active) {
      s_interp_bus_cycles++;
      s_interp_bus_master += 6;
    }
    s_interp_volatile_read_epoch++;
    apu_flush_before_port_read(cpu);
    s_interp_continuous_read_epoch++;
    const uint8_t v = cpu_read8(cpu, b, o);
    cache_value(addr, v);
    return v;
  }
  // An APU port's byte comes from the sound CPU alone; everything else here
  // may look at the beam.
  if (!apu_port(b, o)) beam_catch_up(cpu);
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += cpu_region_speed(addr);
  }
  // One pass over the address decides both counters. Every opcode and operand
  // fetch comes through here, so the common cases (program ROM, the low-RAM
  // mirror, work RAM) are settled first; the rules are those of
  // changing_source() and the volatile-read list.
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  bool changing;
  if (system_bank(b)) {
    if (o >= 0x8000) {
      changing = false;
      if (!plain_rom(cart, b, o) && !cart_getRomPtr(cart, b, o)) s_interp_volatile_read_epoch++;
    } else if (o < 0x2000) {
      changing = true;
    } else {
      s_interp_volatile_read_epoch++;
      changing = (o >= 0x2134 && o <= 0x217F) || (o >= 0x3000 && o <= 0x32FF) || o == 0x4016 || o == 0x4017 ||
                 o == 0x4212;
      if (o >= 0x2140 && o <= 0x217F) apu_flush_before_port_read(cpu);
    }
  } else {
    bool sdd1 = cart && cart->type == kCartSdd1;
    if (b != 0x7E && b != 0x7F && !plain_rom(cart, b, o) &&
        !(cart_getRomPtr(cart, b, o) != nullptr && !(b >= 0xC0 && sdd1)))
      s_interp_volatile_read_epoch++;
    changing = sdd1;
  }
  if (changing) s_interp_continuous_read_epoch++;
  uint8_t v = cpu_read8(cpu, b, o);
  if (changing) cache_value(addr, v);
  return v;
}
}  // namespace

uint8_t bridge_bus_read(void* user, uint32_t addr) {
  CpuState* cpu = static_cast<CpuState*>(user);
  addr &= 0xFFFFFF;
  if (s_map_live) {
    uint8_t v;
    if (map_read(cpu, addr, &v)) return v;
  } else if (!g_interp_bridge_reference_path) {
    uint8_t v;
    if (fast_read(cpu, uint8_t(addr >> 16), uint16_t(addr), &v)) return v;
  }
  return bus_read_general(cpu, addr);
}

void bridge_bus_write(void* user, uint32_t addr, uint8_t value) {
  CpuState* cpu = static_cast<CpuState*>(user);
  addr &= 0xFFFFFF;
  uint8_t b = uint8_t(addr >> 16);
  uint16_t o = uint16_t(addr);
  if (plain_ram_write(b, o)) return ram_write(cpu, b, o, value);
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += cpu_region_speed(addr);
  }
  g_interp_bridge_write_epoch++;
  if ((b & 0xFE) != 0x7E && !(system_bank(b) && o < 0x2000)) beam_catch_up(cpu);
  const BridgeSwitches& w = sw();
  bool port = apu_port(b, o);
  if (port) {
    bridge_apu_flush(cpu);
    static uint32_t s_port_writes;
    if (w.apu_port_diag && s_port_writes < 131072) {
      s_port_writes++;
      std::fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", o & 0x217F, value,
                   (unsigned long long)cpu->master_cycles);
    }
  }
  bool reg = w.regwrite_diag && o >= 0x2100 && o <= 0x42FF;
  if (reg) std::fprintf(stderr, "[regwrite] -> $%04X = %02X\n", o, value);
  cpu_write8(cpu, b, o, value);
  if (reg) std::fprintf(stderr, "[regwrite]    $%04X done\n", o);
  if (port) apu_sync_after_port_write();
}

bool bridge_bus_read_word(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  CpuState* cpu = static_cast<CpuState*>(user);
  lo &= 0xFFFFFF;
  // A word of plain memory in one page: what the two byte reads would do,
  // in one call.
  if (s_map_live && (hi & 0xFFFFFF) == lo + 1 && (lo & 0x1FFF) != 0x1FFF && map_read_word(cpu, lo, out)) return true;
  uint8_t b = uint8_t(lo >> 16);
  uint16_t o = uint16_t(lo);
  if ((hi & 0xFFFFFF) != lo + 1 || !system_bank(b) || o < 0x2000 || o > 0x5FFE) return false;
  if (o < 0x2140 || o > 0x217E) beam_catch_up(cpu);
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles += 2;
    s_interp_bus_master += cpu_region_speed(lo) + cpu_region_speed(lo + 1);
  }
  s_interp_volatile_read_epoch++;
  bool changing = changing_source(b, o) || changing_source(b, uint16_t(o + 1));
  if (changing) s_interp_continuous_read_epoch++;
  if (o >= 0x2140 && o <= 0x217F) apu_flush_before_port_read(cpu);
  uint16_t v = cpu_read16(cpu, b, o);
  if (sw().apu_port_diag && o == 0x2140) {
    static uint16_t s_last = 0;
    static int s_prints = 0;
    if (v != s_last && s_prints < 256) {
      s_prints++;
      std::fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
                   (unsigned long long)cpu->master_cycles, (unsigned long long)s_apu_pending_master);
    }
    s_last = v;
  }
  if (changing) {
    cache_value(lo, uint8_t(v));
    cache_value(lo + 1, uint8_t(v >> 8));
  }
  *out = v;
  return true;
}

bool bridge_bus_write_word(void* user, uint32_t lo, uint32_t hi, uint16_t value, bool high_first) {
  CpuState* cpu = static_cast<CpuState*>(user);
  lo &= 0xFFFFFF;
  uint8_t b = uint8_t(lo >> 16);
  uint16_t o = uint16_t(lo);
  // A plain store of a word in one page of work RAM or the low-RAM mirror:
  // the two byte writes in one call.
  if (!high_first && (hi & 0xFFFFFF) == lo + 1 && (lo & 0x1FFF) != 0x1FFF && plain_ram_write(b, o)) {
    ram_write(cpu, b, o, uint8_t(value));
    ram_write(cpu, b, uint16_t(o + 1), uint8_t(value >> 8));
    return true;
  }
  if (high_first || (hi & 0xFFFFFF) != lo + 1 || !system_bank(b) || o < 0x2000 || o > 0x5FFE) return false;
  beam_catch_up(cpu);
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles += 2;
    s_interp_bus_master += cpu_region_speed(lo) + cpu_region_speed(lo + 1);
  }
  g_interp_bridge_write_epoch++;
  bool port = o >= 0x2140 && o <= 0x217F;
  if (port) {
    bridge_apu_flush(cpu);
    if (sw().apu_port_diag)
      std::fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", o, value,
                   (unsigned long long)cpu->master_cycles);
  }
  cpu_write16(cpu, b, o, value);
  if (port) apu_sync_after_port_write();
  return true;
}

int interp_bridge_step_for_tests(CpuState* cpu, Interp816* r, bool inline_bus) {
  r->user = cpu;
  r->read8 = bridge_bus_read;
  r->write8 = bridge_bus_write;
  r->read16 = bridge_bus_read_word;
  r->write16 = bridge_bus_write_word;
  const bool saved = s_map_live;
  s_map_live = read_map_ready(cpu);
  int cyc = -1;
  if (s_map_live) {
    s_interp_bus_master = 0;
    s_interp_bus_cycles = 0;
    s_interp_bus_timing_active = 1;
    cyc = inline_bus ? interp_bridge_step(r) : interp816_runOpcode(r);
    s_interp_bus_timing_active = 0;
  }
  s_map_live = saved;
  return cyc;
}

void bridge_apu_flush(CpuState* cpu) {
  apu_book(cpu);
  apu_run_booked(cpu);
}

uint64_t interp_bridge_apu_pending_master() { return s_apu_pending_master; }

uint32_t bridge_cooperative_yield(CpuState* cpu, Interp816* r, uint32_t resume_pc, int32_t yield_pc, uint8_t site) {
  if (yield_pc != 0) {
    interp_resume_set(resume_pc, r->sp, site);
  } else {
    interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, resume_pc, r->sp, site, kResumeUnwindArm);
    interp_unwind_arm(resume_pc, s_interp_bridge_depth - 1, 0);
  }
  sync_interp_to_cpu(r, cpu);
  bridge_apu_flush(cpu);
  return 1;
}

void interp_bridge_set_refresh_charge(void (*charge)(), uint64_t (*due)()) {
  s_refresh_charge = charge;
  s_refresh_due = due;
}
int interp_bridge_depth() { return s_interp_bridge_depth; }

// ---- Interrupt runs that do not end ----------------------------------------

// An interrupt run is not held to the frame's deadline (a handler may span a
// frame or two), but one still running this far past it is taken to never
// return: it is ended, and the frame driver puts the interrupted program back
// as it was. Without this a stuck handler ran to the step cap every frame.
namespace {
constexpr uint64_t kInterruptOverrunClocks = 4ull * kSnesMasterPerFrame;
uint32_t s_interrupt_overruns;
int s_interrupt_overrun_taken;

uint32_t end_overrun_interrupt(RunCtx& c) {
  uint32_t n = ++s_interrupt_overruns;
  if ((n & (n - 1)) == 0)
    std::fprintf(stderr,
                 "[interp_bridge] interrupt handler from $%06X still running at $%06X four frames past the frame's "
                 "end; abandoned (%u so far)\n",
                 c.entry_pc, pc24(c.r), n);
  s_interrupt_overrun_taken = 1;
  return finish(c);
}
}  // namespace

// ---- The core loop ---------------------------------------------------------

uint32_t _interp_run_core(CpuState* cpu, uint32_t entry_pc, uint16_t owner_exit_s, uint32_t* first_pc_out,
                          uint32_t* exit_pc_out, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                          int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt) {
  const BridgeSwitches& w = sw();
  RunCtx c;
  c.cpu = cpu;
  std::memset(&c.r, 0, sizeof c.r);
  Interp816& r = c.r;
  r.user = cpu;
  r.read8 = bridge_bus_read;
  r.write8 = bridge_bus_write;
  r.read16 = bridge_bus_read_word;
  r.write16 = bridge_bus_write_word;
  r.brk_report = 1;
  entry_pc &= 0xFFFFFF;
  c.entry_pc = entry_pc;
  c.yield_pc = yield_pc;
  c.sched_mode = yield_pc != 0;
  c.quiescent = yield_pc == kInterpYieldQuiescent;
  c.sched_with_yield = c.sched_mode && !c.quiescent;
  c.interrupt = interrupt != 0;
  c.flag_addr = flag_addr;
  c.flag_value = flag_value;
  c.tick = 0;
  c.q_started = false;
  c.q_linear = g_interp_bridge_reference_path;
  for (PollRecord& p : c.polls) p.step = 0;
  c.poll_counter = 0;
  c.first_n = 0;
  c.trace_n = 0;
  c.yield_diag_visits = 0;
  const bool plain = !c.sched_mode;
  const bool poll_gate =
      !w.no_pollgate && (c.sched_with_yield || (plain && s_lle_sched_depth > 0 && s_sched_yield_pc != 0 &&
                                                s_sched_yield_pc != kInterpYieldQuiescent && s_interp_bridge_depth >= 2));
  const bool nested_handoff = plain && s_lle_sched_depth > 0 && s_sched_yield_pc != 0 &&
                              s_sched_yield_pc != kInterpYieldQuiescent && s_interp_bridge_depth >= 2;

  regs_from_cpu(cpu, &r);
  r.pb = uint8_t(entry_pc >> 16);
  r.pc = uint16_t(entry_pc);
  interp_edge_note(0, entry_pc, kEdgeEntry, 0, cpu->S);
  c.ibr = w.ibr && entry_pc >= w.ibr_lo && entry_pc <= w.ibr_hi &&
          (!w.ibr_frame_set || long(snes_frame_counter) == w.ibr_frame);
  if (c.ibr)
    std::fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", int(snes_frame_counter),
                 entry_pc, owner_exit_s, cpu->S);

  uint64_t step = 0;
  const uint64_t overrun_at =
      c.interrupt && s_lle_master_deadline ? s_lle_master_deadline + kInterruptOverrunClocks : 0;
  uint64_t seen_write = g_interp_bridge_write_epoch, seen_dyn = s_interp_dynamic_progress_epoch;
  const uint64_t cap = w.step_cap;
  uint32_t prev_pc = 0, expected_fall = entry_pc;
  uint8_t prev_op = 0;
  bool have_prev = false;
  bool d9_off = false;

  const bool ref = g_interp_bridge_reference_path;
  // Coprocessors come with the cartridge; none appears during a run. Those
  // that only the CPU's accesses can observe are brought up by the accesses
  // (and at the run's end); the others, and the reference, every step.
  const bool coproc_sync =
      ref || (g_snes && cart_has_coprocessor(g_snes->cart) && cart_coprocessors_need_step_sync(g_snes->cart));
  // A coprocessor synced every step runs against the beam every step; so
  // does the reference.
  const bool lazy_beam = !coproc_sync;
  // A chip left lazy whose interrupt line may rise by itself.
  const bool lazy_irq_chip = !coproc_sync && g_snes && cart_has_irq_chip(g_snes->cart);
  const bool stage_extras = poll_gate || c.sched_with_yield || nested_handoff || stop_count > 0;
  const bool sa1_board = g_snes && g_snes->cart && g_snes->cart->type == kCartSa1 && g_snes->cart->sa1;
  // The SA-1 follows the CPU on and off the ROM (cart_cpu_instruction_done).
  const bool lazy_sa1 = sa1_board && !coproc_sync;

  // 14. Time, in two halves: the instruction's cycles and master clocks, then
  // the refresh charge, the beam, the coprocessors and the sound time.
  auto take_time = [&](int cycles) -> uint64_t {
    g_interp_bridge_steps++;
    cpu->cycles += uint64_t(cycles);
    const uint32_t bus = s_interp_bus_cycles;
    const uint64_t d = s_interp_bus_master + 6ull * (uint32_t(cycles) > bus ? uint32_t(cycles) - bus : 0);
    cpu->master_cycles += d;
    return d;
  };
  auto time_tail = [&](uint64_t d) {
    if (sa1_board) cart_cpu_instruction_done(g_snes->cart, cpu->insn_master_cycles);
    if (s_refresh_charge) s_refresh_charge();
    cpu->insn_master_cycles = cpu->master_cycles;
    if (Snes* s = g_snes) {
      const uint64_t t = cpu->master_cycles;
      if (!lazy_beam) {
        snes_sync_master_clock(s, t);
        s_beam_quiet_until = 0;
      } else if (!(t > s->master_clock && t < s_beam_quiet_until)) {
        s_beam_quiet_until = snes_sync_quiet(s, t, s_beam_quiet_until);
      }
      if (coproc_sync) cart_sync_coprocessors(s->cart, t);
    }
    if (!(sa1_board && rtl_apu_frame_timeline_active() && !rtl_apu_extended_frame_timing()))
      s_apu_pending_master += d;
    if (s_apu_pending_master >= w.flush_thresh) apu_flush_lazy(cpu);
  };
  // Stretches (see stretch_horizon) need the map, the lazy beam, a run with
  // no scheduler stage and no trace; whatever else they need is looked at
  // where each one starts.
  const bool stretch_run = s_map_live && lazy_beam && !stage_extras && !w.traces && !w.wlog_state && !c.ibr;
  // Instructions reach plain memory through the map inline while it is live;
  // the register-write trace wants every store through the callback.
  const bool map_step = s_map_live && !w.regwrite_diag;
  const bool return_ends = plain && !c.interrupt;  // stage 22 applies

  beam_catch_up(cpu);
  // A beam that stands at the CPU's clock (where the frame drivers leave it)
  // is where the first step's sync would find it: its quiet stretch is known
  // now, and the first steps may run in a stretch too.
  if (stretch_run && g_snes && g_snes->master_clock == cpu->master_cycles)
    s_beam_quiet_until = snes_quiet_until(g_snes);
  for (;; c.tick++) {
    // 0. Stretches: as long as no stage can act, the steps need only their
    // records, the instruction and its time. Each stretch runs up to the
    // first master clock at which one could (a beam event, the refresh
    // charge, the deadline, the interrupt overrun), and gives the step back
    // to the stages below before an instruction that needs them.
    while (stretch_run && (c.tick > 0 || !first_pc_out)) {
      s_stretch_horizon = stretch_horizon(c.quiescent, overrun_at);
      // In a quiescent run a coprocessor's interrupt ends the run at the
      // step after it rises, as TIMEUP does: no stretch while the line is
      // up or may rise (an idle chip starts only on an access, which ends
      // the stretch).
      if (lazy_irq_chip && c.quiescent && cart_coprocessor_irq_may_rise(g_snes->cart)) s_stretch_horizon = 0;
      if (cpu->master_cycles >= s_stretch_horizon) break;
      // A stretch's steps reach work RAM alone (the last one excepted, which
      // takes the whole time path).
      if (uint8_t op0; lazy_sa1 && map_peek(pc24(r), &op0))
        cart_cpu_leaves_rom(g_snes->cart, cpu->master_cycles, pc24(r));
      const bool has_refresh = s_refresh_charge != nullptr;
      // Every step below the horizon leaves its refresh charge call out; the
      // step at the horizon makes it with all those before it. So calls are
      // owed when a step ran and the last one did not take the time path.
      const uint64_t tick0 = c.tick;
      bool timed = false;  // this step took the whole time path
      bool at_horizon = false;  // the stretch ends after this step
      cpu->insn_master_cycles = cpu->master_cycles;
      const uint8_t* lengths = kLenByWidth[(r.mf & 1) << 1 | (r.xf & 1)].data();
      // No edge before the run's first step: its fall-through is itself.
      if (!have_prev) expected_fall = pc24(r);
      // The step cap counted down: at least one step is left, as the run
      // bails at the step that reaches the cap.
      uint64_t steps_left = cap - step;
      // The steps themselves, made once for quiescent runs and once for the
      // others, so a step tests none of the quiescent run's stages in vain,
      // and once with and once without room in the first-steps record. The
      // result is the run's when it ends here, kStretchGoesOn or
      // kStretchFirstDone otherwise.
      auto steps = [&](auto quiescent, auto first) __attribute__((always_inline)) -> uint32_t {
        constexpr bool kQuiescent = decltype(quiescent)::value;
        constexpr bool kFirst = decltype(first)::value;  // the first-steps record has room
        const bool d9_watch = kQuiescent && !d9_off;
        for (;;) {
          // Stages 1-10 do nothing here: no hook, no scheduler stage, the
          // deadline and the overrun lie past the horizon, no interrupt source
          // can rise before it. The $D9 wait and a snapshot remain.
          const uint32_t pc = pc24(r);
          uint8_t op;
          if (!map_peek(pc, &op)) return kStretchGoesOn;
          const uint8_t kind = kStretchOp[op];
          if ((kind & kStretchEnds) && !((kind & kStretchCall) && interpreted_call(pc, op, c.sched_mode)))
            return kStretchGoesOn;
          if (d9_watch && r.pb == 0xC0 && (r.pc == 0x84B2 || r.pc == 0x84B4)) return kStretchGoesOn;
          if (kQuiescent && quiescent_now(c)) {
            if (has_refresh && c.tick != tick0) s_refresh_charge();
            return stop_quiescent(c, pc);
          }
          // 11.-12.
          interp_itrace_note_step(pc, r.sp, op);
          if (pc != expected_fall) interp_edge_note(prev_pc, pc, interp_edge_kind_of_opcode(prev_op), prev_op, r.sp);
          if (kFirst) c.first[c.first_n++] = pc << 8 | op;
          const uint8_t len = lengths[op];
          // 13.
          s_interp_bus_master = 0;
          s_interp_bus_cycles = 0;
          g_interp_wlog_pc24 = pc;
          int cyc = map_step ? interp816_step<interp_bridge_bus::BridgeBus>(&r, interp_bridge_bus::kRows)
                             : interp816_runOpcode(&r);
          if (cyc < 1) cyc = 1;
          // 14. Below the horizon, with the beam still lazy (no access outside
          // the map brought it up), the charge call only books time and the
          // beam sync is left out: what remains is the sound time.
          const uint64_t delta = take_time(cyc);
          if (cpu->master_cycles >= s_stretch_horizon) {
            at_horizon = timed = true;
            time_tail(delta);
          } else {
            cpu->insn_master_cycles = cpu->master_cycles;
            s_apu_pending_master += delta;
            if (s_apu_pending_master >= w.flush_thresh) apu_flush_lazy(cpu);
          }
          // 15.
          if (kQuiescent &&
              (g_interp_bridge_write_epoch != seen_write || s_interp_dynamic_progress_epoch != seen_dyn)) {
            apu_flush_lazy(cpu);
            seen_write = g_interp_bridge_write_epoch;
            seen_dyn = s_interp_dynamic_progress_epoch;
            steps_left = cap;
          }
          // 16.-21. nothing for the instructions a stretch runs but 17 for an
          // RTI, 20, and 21's note for a call that stays.
          expected_fall = (pc & 0xFF0000) | uint16_t(pc + len);
          prev_pc = pc;
          prev_op = op;
          if (kind) {
            // The widths the next instruction starts with.
            if (kind & kStretchWidth) lengths = kLenByWidth[(r.mf & 1) << 1 | (r.xf & 1)].data();
            // 21. A call that stays interpreted: the gap note where no routine
            // serves this state (with a routine the stage looks with the
            // registers as they are now).
            if (kind & kStretchCall) {
              const uint32_t target = pc24(r);
              bool has = false;
              if (target == s_staying_call_target ? s_staying_call_has_row : cpu_dispatch_has_row(target) != 0) {
                regs_to_cpu(&r, cpu);
                has = cpu_dispatch_has_entry(cpu, target) != 0;
              }
              if (!has)
                tier2_record(pc, target, uint8_t((r.e & 1) << 2 | (r.mf & 1) << 1 | (r.xf & 1)), kTier2CallGap,
                             kTier2Observed);
              // The note's first look at the capture settings may have turned
              // capture on, which every step after it must see: the stretch
              // ends after this step.
              if (g_tier2_capture_active) at_horizon = true;
            }
            // 17. The end of an interrupt handler.
            if ((kind & kStretchRti) && c.interrupt) {
              if (has_refresh && !timed) s_refresh_charge();
              return finish(c);
            }
            // 22.
            if ((kind & kStretchReturn) && return_ends && r.sp > owner_exit_s) {
              if (has_refresh && !timed) s_refresh_charge();
              if (exit_pc_out) *exit_pc_out = pc24(r);
              return finish(c);
            }
          }
          // 23.
          if (--steps_left == 0) {
            if (has_refresh && !timed) s_refresh_charge();
            return bail(c);
          }
          c.tick++;
          if (at_horizon) return kStretchGoesOn;
          if (kFirst && c.first_n >= 8) return kStretchFirstDone;
        }
      };
      // Bus timing counts throughout: between the steps nothing reaches
      // the bus callbacks.
      s_interp_bus_timing_active = 1;
      uint32_t ended;
      do {
        const std::true_type yes;
        const std::false_type no;
        if (c.first_n < 8)
          ended = c.quiescent ? steps(yes, yes) : steps(no, yes);
        else
          ended = c.quiescent ? steps(yes, no) : steps(no, no);
      } while (ended == kStretchFirstDone);
      s_interp_bus_timing_active = 0;
      if (ended != kStretchGoesOn) return ended;
      step = cap - steps_left;
      if (c.tick != tick0) {
        have_prev = true;
        if (has_refresh && !timed) s_refresh_charge();
      }
      if (!at_horizon) break;
    }

    // 1. The game's block hook may look at and change the registers. Without
    // one the records are only exchanged where a stage needs CpuState.
    if (g_interp_bridge_block_hook || ref) {
      beam_catch_up(cpu);
      regs_to_cpu(&r, cpu);
      if (g_interp_bridge_block_hook) g_interp_bridge_block_hook(pc24(r), cpu->A, cpu->X, cpu->Y);
      regs_from_cpu(cpu, &r);
    }
    uint32_t pc = pc24(r);

    if (overrun_at && cpu->master_cycles >= overrun_at) return end_overrun_interrupt(c);

    if (c.quiescent) {
      // 2.-3. An interrupt due or the slice's time up ends the run.
      if (step > 0 && !r.i) {
        // A chip the run leaves behind whose line may rise by itself is
        // brought up to the CPU's clock first.
        if (lazy_irq_chip) cart_sync_coprocessor_irq_lines(g_snes->cart, cpu->master_cycles);
        if (irq_source_pending()) return stop_at(c, kResumeIrqPending);
      }
      if (s_lle_master_deadline && cpu->master_cycles >= s_lle_master_deadline) return stop_at(c, kResumeDeadline);
      // 4. The $D9 wait, run natively.
      if (!d9_off) {
        uint32_t result = 1;
        int d9 = d9_loop(c, &result);
        if (d9 == kD9Stopped) return result;
        if (d9 == kD9GaveUp) d9_off = true;
        if (d9 == kD9Left) {
          no_snapshot(c);
          c.q_linear = true;
          prev_pc = 0xC084B4;
          prev_op = 0xF0;
          have_prev = true;
          expected_fall = 0xC084B6;
          if (++step >= cap) return bail(c);
          continue;
        }
      }
      // 5. V-blank waits skip ahead when nothing bounds the slice.
      if (!s_lle_master_deadline && g_snes && !r.i) vblank_ff(c);
      // 6. A frozen machine ends the run.
      if (quiescent_now(c)) return stop_quiescent(c, pc);
    }

    // 7. Hooks before chosen instructions.
    if (g_interp_pre_hook_count) {
      beam_catch_up(cpu);
      sync_interp_to_cpu(&r, cpu);
      uint32_t redirect = 0;
      int redirected = interp_pre_hooks_run(cpu, pc, &redirect);
      sync_cpu_to_interp(cpu, &r);
      if (redirected) {
        r.pb = uint8_t(redirect >> 16);
        r.pc = uint16_t(redirect);
        if (++step >= cap) return bail(c);
        continue;
      }
    }

    // 8.-10. only concern scheduler runs, nested runs and resumed tasks.
    if (stage_extras) {
      // 8. Poll gate and joypad wait.
      if (poll_gate) {
        const uint64_t ve = s_interp_volatile_read_epoch, bus_master = s_interp_bus_master;
        const uint32_t bus_cycles = s_interp_bus_cycles;
        uint8_t peek = bridge_bus_read(cpu, pc);
        s_interp_volatile_read_epoch = ve;
        s_interp_bus_master = bus_master;
        s_interp_bus_cycles = bus_cycles;
        if (have_prev && stable_poll(c, pc, prev_pc))
          return bridge_cooperative_yield(cpu, &r, pc, yield_pc, kResumeStablePoll);
        uint32_t jt = 0;
        if (joypad_wait_target(c, pc, peek, &jt)) return bridge_cooperative_yield(cpu, &r, jt, yield_pc, kResumeJoypadWait);
      }

      // 9. Yield flag of a scheduler run, or the hand-off of a nested run.
      if (c.sched_with_yield && (pc & 0x7FFFFF) == (uint32_t(yield_pc) & 0x7FFFFF)) {
        if (flag_addr >= 0x2000) beam_catch_up(cpu);
        uint8_t f = cpu_read8(cpu, 0, flag_addr);
        if (f == flag_value) return stop_at(c, kResumeYieldFlag);
        uint32_t bank = pc & 0xFF0000;
        if (peek8(cpu, pc) == 0xAD && peek8(cpu, bank | uint16_t(pc + 1)) == uint8_t(flag_addr) &&
            peek8(cpu, bank | uint16_t(pc + 2)) == uint8_t(flag_addr >> 8) &&
            peek8(cpu, bank | uint16_t(pc + 3)) == 0xD0 && peek8(cpu, bank | uint16_t(pc + 4)) == 0xFB) {
          r.mf = 1;
          r.db = r.pb;
          if (c.tick > 16) {
            if (w.yield_diag && c.yield_diag_visits < 64) {
              c.yield_diag_visits++;
              std::fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
                           pc, f, flag_value, unsigned(r.mf), unsigned(r.xf), r.db, r.sp, r.a, unsigned(r.z));
            }
            return finish(c);
          }
        }
      } else if (nested_handoff && (pc & 0x7FFFFF) == (uint32_t(s_sched_yield_pc) & 0x7FFFFF) &&
                 (s_sched_yield_flag_addr < 0x2000 || (beam_catch_up(cpu), true)) &&
                 cpu_read8(cpu, 0, s_sched_yield_flag_addr) == s_sched_yield_flag_value) {
        interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, pc, r.sp, kResumeNestedHandoff,
                           kResumeUnwindArm);
        interp_unwind_arm(pc, s_interp_bridge_depth - 1, 0);
        if (c.ibr)
          std::fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc, r.sp,
                       s_sched_yield_flag_value, s_interp_bridge_depth - 1);
        return finish(c);
      }

      // 10. Stop PCs of a resumed task.
      for (int i = 0; i < stop_count; i++) {
        if ((pc & 0x7FFFFF) != (stop_pcs[i] & 0x7FFFFF)) continue;
        beam_catch_up(cpu);
        sync_interp_to_cpu(&r, cpu);
        bridge_apu_flush(cpu);
        if (cpu_dispatch_has_entry(cpu, pc)) cpu_dispatch_pc_paired(cpu, pc, 0);
        return 1;
      }
    }

    // 11. Records. The opcode is looked at before the interpreter fetches it;
    // from program ROM or work RAM that look has no effect the fetch does not
    // repeat, so it reads the byte directly.
    uint8_t op;
    if (s_map_live ? !map_peek(pc, &op) : (ref || !peek_fast(cpu, pc, &op))) op = bridge_bus_read(cpu, pc);
    interp_itrace_note_step(pc, r.sp, op);
    if (have_prev && pc != expected_fall)
      interp_edge_note(prev_pc, pc, interp_edge_kind_of_opcode(prev_op), prev_op, r.sp);
    if (c.first_n < 8) c.first[c.first_n++] = pc << 8 | op;
    if (w.interp_trace) c.trace[c.trace_n++ % 256] = pc << 8 | op;
    if (w.traces) trace_before(c, pc, op, prev_pc, prev_op, have_prev);

    // 12. Length, for the fall-through PC.
    uint8_t len = insn_length(op, r);

    // 13. Execute.
    uint16_t d_before = r.dp, s_before = r.sp;
    s_interp_bus_master = 0;
    s_interp_bus_cycles = 0;
    s_interp_bus_timing_active = 1;
    g_interp_wlog_pc24 = pc;
    if (w.wlog_state) sync_interp_to_cpu(&r, cpu);
    cpu->insn_master_cycles = cpu->master_cycles;
    if (g_interp_bridge_pc_hook) {
      beam_catch_up(cpu);
      g_interp_bridge_pc_hook(pc, r.mf, r.xf);
    }
    int cyc = map_step ? interp_bridge_step(&r) : interp816_runOpcode(&r);
    s_interp_bus_timing_active = 0;

    // 14. Time.
    if (cyc < 1) cyc = 1;
    if (g_tier2_capture_active) {
      tier2_capture_instruction(pc, r.xf | r.mf << 1, r.e, uint32_t(cyc));
      if ((++s_captured_insns & 0x3FFF) == 0x3FFF) Tier2CoverageTick();
    }
    const uint64_t delta = take_time(cyc);
    time_tail(delta);
    if (w.traces) trace_after(c, pc, op, cyc, d_before, s_before, delta);

    // 15. Progress restarts the count of a quiescent run.
    if (c.quiescent && (g_interp_bridge_write_epoch != seen_write || s_interp_dynamic_progress_epoch != seen_dyn)) {
      apu_flush_lazy(cpu);
      seen_write = g_interp_bridge_write_epoch;
      seen_dyn = s_interp_dynamic_progress_epoch;
      step = 0;
    }

    // 16. WAI.
    if (r.waiting) {
      r.waiting = 0;
      if (c.sched_mode) {
        interp_resume_set(pc24(r), r.sp, kResumeWai);
        s_lle_wai_yield = 1;
        return finish(c);
      }
    }

    const uint8_t op_class = kOpClass[op];
    // 17. The end of an interrupt handler.
    if ((op_class & kOpRti) && c.interrupt) return finish(c);

    // 18.
    if (c.tick == 0 && first_pc_out) *first_pc_out = pc24(r);

    // 19. Indirect jumps without a generated target.
    if (op_class & kOpIndirectJump) {
      sync_interp_to_cpu(&r, cpu);
      if (tier2_capture_enabled() && !cpu_dispatch_has_entry(cpu, pc24(r)))
        tier2_record(pc, pc24(r), mode_byte(cpu), kTier2GotoGap, kTier2Observed);
    }

    // 20.
    expected_fall = (pc & 0xFF0000) | uint16_t(pc + len);
    prev_pc = pc;
    prev_op = op;
    have_prev = true;

    // 21. Calls: bounce into generated code where the target has a routine.
    if (op_class & kOpCall) {
      sync_interp_to_cpu(&r, cpu);
      uint32_t target = pc24(r);
      int has = cpu_dispatch_has_entry(cpu, target);
      if (!has) tier2_record(pc, target, mode_byte(cpu), kTier2CallGap, kTier2Observed);
      if (has && !bounce_barred(target, c.sched_mode)) {
        // Generated code reaches the APU without the bridge: it finds the
        // sound CPU where the flushes so far have put it.
        if (s_apu_pending_master >= w.flush_thresh) apu_book(cpu);
        apu_run_booked(cpu);
        beam_catch_up(cpu);
        uint32_t saved_driving = g_interp_apu_driving;
        int32_t saved_base = s_interp_bounce_recomp_base, saved_owner = s_interp_bounce_owner_depth;
        g_interp_apu_driving = 0;
        s_interp_bounce_recomp_base = int32_t(g_recomp_stack_top);
        s_interp_bounce_owner_depth = s_interp_bridge_depth;
        g_interp_bridge_bounces++;
        if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, cpu->m_flag != 0, cpu->x_flag != 0);
        s_lle_next_unwind_is_deadline = 0;
        interp_edge_note(pc, target, kEdgeAotCall, op, cpu->S);
        g_interp_wlog_pc24 = 0;
        uint16_t sp_pre = cpu->S;
        RecompSkip res = cpu_dispatch_pc_paired(cpu, target, op == 0x22 ? 3 : 2);
        g_interp_apu_driving = saved_driving;
        s_interp_bounce_recomp_base = saved_base;
        s_interp_bounce_owner_depth = saved_owner;
        sync_cpu_to_interp(cpu, &r);
        uint8_t inline_bytes = cpu_dispatch_inline_arg_bytes(target);
        if (c.ibr)
          std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc,
                       target, sp_pre, int(res), cpu->S);
        bool go_on = res == 0;
        if (res != 0 && s_lle_unwind_active) {
          if (s_lle_unwind_is_deadline) {
            if (c.sched_mode) {
              interp_resume_set(s_lle_unwind_pc24, r.sp, kResumeDeadlineUnwind);
              interp_unwind_clear();
            }
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return 1;
          }
          if (s_lle_unwind_owner_depth != s_interp_bridge_depth) {
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return 1;
          }
          // A yield unwind owned by this run: resume interpreting there.
          uint32_t to = s_lle_unwind_pc24;
          interp_resume_note(pc, to, cpu->S, kResumeYieldUnwind, kResumeUnwindConsume);
          interp_unwind_clear();
          sync_cpu_to_interp(cpu, &r);
          r.pb = uint8_t(to >> 16);
          r.pc = uint16_t(to);
          interp_edge_note(pc, to, kEdgeExternal, op, r.sp);
          expected_fall = to;
          if (c.ibr)
            std::fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to, r.sp,
                         uint32_t(yield_pc) & 0xFFFFFF, s_lle_sched_depth, s_interp_bridge_depth);
          if (w.yield_stack_diag && snes_frame_counter >= 5390)
            std::fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                         int(snes_frame_counter), target, sp_pre, r.sp, to);
          if (++step >= cap) return bail(c);
          continue;
        }
        if (res != 0 && !go_on) {
          bool contained = res == 1 && (s_interp_owner_exit_valid != 1 || s_interp_owner_is_scheduler ||
                                        int16_t(cpu->S - s_interp_owner_exit_s) <= 0);
          if (contained) {
            go_on = true;
          } else if (c.sched_mode) {
            if (s_nlr_prints < 8) {
              s_nlr_prints++;
              std::fprintf(stderr,
                           "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                           "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                           int(res), target, int(snes_frame_counter), pc, sp_pre, cpu->S, s_interp_owner_exit_s);
            }
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return 0;
          } else {
            sync_interp_to_cpu(&r, cpu);
            bridge_apu_flush(cpu);
            return s_interp_bridge_depth < 2 ? 1 : res + 2;
          }
        }
        if (go_on) {
          uint32_t next = (pc + 3 + (op == 0x22 ? 1 : 0) + inline_bytes) & 0xFFFFFF;
          r.pb = uint8_t(next >> 16);
          r.pc = uint16_t(next);
          expected_fall = next;
          if (resume_task) step = 0;
        }
      } else if (c.ibr) {
        std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc, target,
                     r.sp);
      }
    }

    // 22. Returns past the owner's frame end a plain run.
    if ((op_class & kOpReturn) && plain && !c.interrupt) {
      if (c.ibr)
        std::fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, r.sp,
                     owner_exit_s, int(r.sp > owner_exit_s));
      if (r.sp > owner_exit_s) {
        if (exit_pc_out) *exit_pc_out = pc24(r);
        return finish(c);
      }
    }

    // 23.
    if (++step >= cap) return bail(c);
  }
}

// ---- Run entry points ------------------------------------------------------

namespace {

struct ScopeName {
  uint8_t used;
  uint32_t pc;
  char name[20];
};
ScopeName s_scope_names[4096];

const char* scope_name(uint32_t pc) {
  pc &= 0xFFFFFF;
  uint32_t slot = (pc * 2481u) % 4096u;
  for (int n = 0; n < 4096; n++, slot = (slot + 1) % 4096u) {
    ScopeName& s = s_scope_names[slot];
    if (!s.used) {
      s.used = 1;
      s.pc = pc;
      std::snprintf(s.name, sizeof s.name, "interp@$%06X", pc);
      return s.name;
    }
    if (s.pc == pc) return s.name;
  }
  return "interp@(table full)";
}

}  // namespace

uint32_t interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t owner_exit_s, uint32_t* first_pc_out,
                               uint32_t* exit_pc_out, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value,
                               int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt) {
  uint32_t saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;
  int32_t saved_yield_pc = s_sched_yield_pc;
  uint16_t saved_flag_addr = s_sched_yield_flag_addr;
  uint8_t saved_flag_value = s_sched_yield_flag_value;
  if (yield_pc != 0) {
    s_lle_sched_depth++;
    if (yield_pc != kInterpYieldQuiescent) {
      s_sched_yield_pc = yield_pc;
      s_sched_yield_flag_addr = flag_addr;
      s_sched_yield_flag_value = flag_value;
    }
  }
  uint16_t saved_exit_s = s_interp_owner_exit_s;
  uint8_t saved_exit_valid = s_interp_owner_exit_valid;
  int32_t saved_is_sched = s_interp_owner_is_scheduler;
  s_interp_owner_exit_s = owner_exit_s;
  s_interp_owner_exit_valid = 1;
  s_interp_owner_is_scheduler = yield_pc != 0;
  s_interp_bridge_depth++;
  const char* saved_func = g_last_recomp_func;
  const char* name = scope_name(pc);
  g_last_recomp_func = name;
  RecompStackPushInterpreter(name);

  const bool saved_map_live = s_map_live;
  s_map_live = !g_interp_bridge_reference_path && read_map_ready(cpu);
  uint32_t result = _interp_run_core(cpu, pc, owner_exit_s, first_pc_out, exit_pc_out, yield_pc, flag_addr,
                                     flag_value, resume_task, stop_pcs, stop_count, interrupt);
  s_map_live = saved_map_live;
  apu_run_booked(cpu);
  beam_catch_up(cpu);
  // Whatever runs next (generated code, the frame driver, a save) finds a
  // coprocessor the steps left lazy where a sync after every step would have
  // left it.
  if (Cart* cart = g_snes ? g_snes->cart : nullptr;
      cart_has_coprocessor(cart) && !cart_coprocessors_need_step_sync(cart))
    cart_sync_coprocessors(cart, cpu->master_cycles);

  g_interp_wlog_pc24 = 0;
  RecompStackPop();
  s_interp_bridge_depth--;
  g_last_recomp_func = saved_func;
  s_interp_owner_exit_s = saved_exit_s;
  s_interp_owner_exit_valid = saved_exit_valid;
  s_interp_owner_is_scheduler = saved_is_sched;
  s_sched_yield_pc = saved_yield_pc;
  s_sched_yield_flag_addr = saved_flag_addr;
  s_sched_yield_flag_value = saved_flag_value;
  if (yield_pc != 0) {
    s_lle_sched_depth--;
    if (s_lle_unwind_active) {
      interp_unwind_clear();
      std::fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
                   s_lle_unwind_pc24);
    }
  }
  g_interp_apu_driving = saved_driving;
  return result;
}

uint32_t interp_bridge_run(CpuState* cpu, uint32_t pc) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

uint32_t interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t owner_exit_s, const uint32_t* stop_pcs,
                                   int stop_count) {
  return interp_bridge_run_ex2(cpu, pc, owner_exit_s, nullptr, nullptr, 0, 0, 0, 1, stop_pcs, stop_count, 0);
}

uint32_t interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, yield_pc, flag_addr, 0, 0, nullptr, 0, 0);
}

uint32_t interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int32_t yield_pc, uint16_t flag_addr, uint8_t flag_value) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, yield_pc, flag_addr, flag_value, 0, nullptr, 0, 0);
}

void interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc) {
  interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, kInterpYieldQuiescent, 0, 0, 0, nullptr, 0, 0);
}

void interp_bridge_run_interrupt(CpuState* cpu, uint32_t vector_pc) {
  ppudma_note_interrupt(g_snes ? g_snes->in_nmi : 0);
  interp_bridge_run_ex2(cpu, vector_pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

int interp_bridge_took_interrupt_overrun() {
  int r = s_interrupt_overrun_taken;
  s_interrupt_overrun_taken = 0;
  return r;
}

// ---- Start-up wiring -------------------------------------------------------

namespace {
struct BridgeStartup {
  BridgeStartup() {
    itrace_install_dump_hook();
    wlog_set_interp_pc_source(&g_interp_wlog_pc24);
    interp_tier_install_dispatch_hooks();
    rtl_apu_set_pending_hook(apu_pending_hand_over);
  }
};
BridgeStartup s_startup;
}  // namespace

void interp_bridge_frame_reset() {
  s_interp_bridge_depth = 0;
  s_lle_sched_depth = 0;
  s_sched_yield_pc = 0;
  s_sched_yield_flag_addr = 0;
  s_sched_yield_flag_value = 0;
  s_interp_owner_exit_s = 0;
  s_interp_owner_exit_valid = 0;
  s_interp_owner_is_scheduler = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  interp_unwind_clear();
  s_lle_next_unwind_is_deadline = 0;
  s_lle_master_deadline = 0;
  s_interp_bus_timing_active = 0;
  g_interp_apu_driving = 0;
  g_interp_wlog_pc24 = 0;
  s_interrupt_overrun_taken = 0;
  // After a watchdog expiry: the next step syncs the beam from where it was
  // left; sound time still booked is handed over at the next flush point or
  // look; the audio lock a polling stretch held is given back.
  apu_lock_release();
  s_map_live = false;
  s_beam_quiet_until = 0;
  s_stretch_horizon = 0;
}

void interp_bridge_reset_for_tests() {
  interp_bridge_frame_reset();
  s_sw = BridgeSwitches{};
  g_interp_bridge_write_epoch = 0;
  g_interp_bridge_steps = 0;
  g_interp_bridge_bounces = 0;
  g_interp_bridge_pc_hook = nullptr;
  g_interp_bridge_bounce_hook = nullptr;
  s_interp_bus_cycles = 0;
  s_interp_bus_master = 0;
  s_apu_pending_master = 0;
  s_apu_booked_master = 0;
  s_apu_booked_timeline = 0;
  s_apu_held_master = 0;
  s_apu_owed_master = 0;
  s_apu_lock_pause_until = 0;
  s_beam_quiet_until = 0;
  s_interp_continuous_read_epoch = 0;
  s_interp_volatile_read_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
  std::memset(s_bridge_dynamic_values, 0, sizeof s_bridge_dynamic_values);
  s_d9_code = -1;
  s_d9_giveups = 0;
  s_interrupt_overruns = 0;
  s_bail_prints = 0;
  s_last_diag_pc = 0xFFFFFFFF;
  s_nlr_prints = 0;
  s_low_exec_prints = 0;
  s_cop_prints = 0;
  s_captured_insns = 0;
  std::memset(s_scope_names, 0, sizeof s_scope_names);
  s_refresh_charge = nullptr;
  s_refresh_due = nullptr;
  s_bouncing_call_pc = UINT32_MAX;
  interp_sched_reset_for_tests();
  interp_diag_reset_for_tests();
  interp_tier_reset_for_tests();
}
