#include "runtime/generic_frame_driver.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "hw/cart.h"
#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"
#include "runtime/write_log.h"

namespace {

constexpr uint32_t kMaxRuns = 64;
constexpr uint16_t kVectorNmi = 0xFFEA;
constexpr uint16_t kVectorIrq = 0xFFEE;
constexpr uint16_t kVectorReset = 0xFFFC;

BootPolicy s_policy;
uint32_t s_resume_pc;  // 0: not booted
uint32_t s_last_runs;
RtlGameInfo s_game_info;
char s_title[64] = "variant";

// Bytes per HDMA transfer and the B-bus offset of each byte, by mode.
constexpr uint8_t kTransferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
constexpr uint8_t kBusOffset[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                      {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

void take_bridge_resume_pc() { frame_driver_take_resume_pc(&s_resume_pc); }
void run_interrupt(uint16_t vector, uint64_t deadline, bool after_run = false) {
  frame_driver_take_interrupt(&s_resume_pc, vector, deadline, after_run);
}

// True when n bytes from p lie inside WRAM or inside the ROM image.
bool source_ok(const uint8_t* p, size_t n) {
  if (!p) return false;
  if (p >= g_ram && p + n <= g_ram + kWramSize) return true;
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->rom && p >= cart->rom && p + n <= cart->rom + cart->rom_size) return true;
  return false;
}

void stop_channel(SimpleHdma* s) { s->table = nullptr; }

// The drawing loop keeps its channels on the stack while guest IRQ handlers
// run; a watchdog expiry may jump over it.
static_assert(std::is_trivially_destructible_v<SimpleHdma>);

}  // namespace

namespace {
// Pushes the frame with P already rebuilt from the flag bytes: each byte
// with cpu_write8 at S in bank 0, S decreasing after each. The stack nearly
// always lies in the low-RAM mirror, where cpu_write8 comes down to the
// store, the cartridge's note of the bus address and the open bus, the last
// byte's note and open bus being what stays: the whole frame is stored so
// when it fits there, no log records writes, nothing watches work RAM and
// the bridge is not on its reference path. Returns whether it was stored so
// (the bus was not used).
bool push_interrupt_frame(uint32_t pc, uint8_t p) {
  g_cpu.P = p;
  const uint16_t s = g_cpu.S;
  const uint16_t n = g_cpu.emulation ? 3 : 4;
  if (s < 0x2000 && s >= n - 1 && g_cpu.wram && !(g_wlog_scope_active | uint8_t(g_wlog_addr_enabled)) &&
      !g_interp_bridge_reference_path && !g_stage_window_store_hook && !g_wram_watch_byte_hook) {
    uint8_t* top = g_cpu.wram + s;
    if (n == 4) *top-- = static_cast<uint8_t>(pc >> 16);
    top[0] = static_cast<uint8_t>(pc >> 8);
    top[-1] = static_cast<uint8_t>(pc);
    top[-2] = p;
    const uint16_t last = static_cast<uint16_t>(s - (n - 1));
    cart_note_cpu_bus(g_snes ? g_snes->cart : nullptr, 0, last);
    g_cpu.open_bus = p;
    g_cpu.S = static_cast<uint16_t>(last - 1);
    return true;
  }
  auto push = [](uint8_t b) {
    cpu_write8(&g_cpu, 0, g_cpu.S, b);
    g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
  };
  if (n == 4) push(static_cast<uint8_t>(pc >> 16));
  push(static_cast<uint8_t>(pc >> 8));
  push(static_cast<uint8_t>(pc));
  push(p);
  return false;
}

// Where the two bytes of a bank-0 vector lie in the ROM image, for the boards
// on which the machine bus reads them straight from there (plain LoROM and
// HiROM: no coprocessor to bring up, no vector override). One entry per
// vector, made for one mapping of one cartridge (its map epoch is unique to
// each load); a null byte pointer leaves the read to the bus.
struct VectorBytes {
  const Cart* cart;
  uint32_t map_epoch;
  uint16_t addr;
  const uint8_t* lo;
  const uint8_t* hi;
};
VectorBytes s_vectors[4];

const VectorBytes* rom_vector(Cart* cart, uint16_t addr) {
  if (!cart || !cart->map_epoch || (cart->type != kCartLoRom && cart->type != kCartHiRom) || addr < 0x8000 ||
      addr == 0xFFFF)
    return nullptr;
  VectorBytes& v = s_vectors[(addr >> 1) & 3];
  if (v.cart != cart || v.map_epoch != cart->map_epoch || v.addr != addr)
    v = VectorBytes{cart, cart->map_epoch, addr, cart_getRomPtr(cart, 0, addr),
                    cart_getRomPtr(cart, 0, static_cast<uint16_t>(addr + 1))};
  return v.lo && v.hi ? &v : nullptr;
}
}  // namespace

void cpu_push_interrupt_frame_at(uint32_t pc) { push_interrupt_frame(pc, cpu_pack_p(&g_cpu)); }

uint16_t frame_driver_read_vector(Snes* snes, uint16_t addr) {
  if (!g_interp_bridge_reference_path)
    if (const VectorBytes* v = rom_vector(snes->cart, addr)) return static_cast<uint16_t>(*v->lo | *v->hi << 8);
  return static_cast<uint16_t>(snes_read(snes, addr) | snes_read(snes, addr + 1u) << 8);
}

void frame_driver_take_resume_pc(uint32_t* resume_pc) {
  uint32_t pc = interp_bridge_lle_resume_pc();
  if (pc) *resume_pc = pc;
}

void frame_driver_take_interrupt(uint32_t* resume_pc, uint16_t vector, uint64_t deadline, bool after_run) {
  const uint16_t s_before = g_cpu.S;
  const uint8_t p_before = cpu_pack_p(&g_cpu);
  // A frame stored straight into work RAM leaves the beam as the last run did.
  if (push_interrupt_frame(*resume_pc, p_before) && after_run) interp_bridge_keep_beam_quiet_end();
  // As the CPU does on taking an interrupt: no nested IRQ, binary mode. The
  // handler's RTI brings back the flags pushed above.
  g_cpu.i_flag = 1;
  g_cpu.d_flag = 0;
  g_cpu.P = static_cast<uint8_t>((p_before | 0x04) & ~0x08);
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_interrupt(&g_cpu, vector);
  interp_bridge_set_master_deadline(0);
  if (interp_bridge_took_interrupt_overrun()) {
    // The handler never returned: the interrupted program goes on where it
    // was, with the stack and flags it had, as if the handler had returned
    // at once. Its frame on the stack is dropped, not left to pile up.
    g_cpu.S = s_before;
    cpu_unpack_p(&g_cpu, p_before);
    return;
  }
  frame_driver_take_resume_pc(resume_pc);
}

void snes_generic_frame_driver_set_boot_policy(const BootPolicy* policy) {
  s_policy = policy ? *policy : BootPolicy{};
  if (s_policy.poke_count > kBootPolicyMaxPokes) s_policy.poke_count = kBootPolicyMaxPokes;
}

const BootPolicy* snes_generic_frame_driver_boot_policy() { return &s_policy; }

void snes_generic_frame_driver_run_frame() {
  Snes* snes = g_snes;
  if (!snes) return;
  const uint64_t deadline = g_cpu.master_cycles + kSnesMasterPerFrame;
  s_last_runs = 0;

  if (s_resume_pc == 0) {
    s_resume_pc = frame_driver_read_vector(snes, kVectorReset);
    for (uint32_t i = 0; i < s_policy.poke_count; i++)
      snes_write(snes, s_policy.pokes[i].address & 0xFFFFFF, s_policy.pokes[i].value);
    if (s_policy.entry_pc) s_resume_pc = s_policy.entry_pc & 0xFFFFFF;
    if (s_policy.poke_count || s_policy.entry_pc)
      std::fprintf(stderr, "[frame-driver] boot policy: %u poke(s), entry $%06X\n", s_policy.poke_count, s_resume_pc);
  } else if (snes->nmi_enable) {
    snes->in_nmi = 1;
    run_interrupt(frame_driver_read_vector(snes, kVectorNmi), deadline);
    snes->in_nmi = 0;
  }

  // Whether the machine has only been read since the bridge's last run
  // returned (the next run may keep the beam's quiet end).
  bool after_run = false;
  for (uint32_t n = 0; n < kMaxRuns && g_cpu.master_cycles < deadline; n++) {
    if (after_run) interp_bridge_keep_beam_quiet_end();
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
    interp_bridge_set_master_deadline(0);
    take_bridge_resume_pc();
    s_last_runs++;
    bool wai = interp_bridge_lle_took_wai() != 0;
    after_run = true;
    if (snes->timeup && !g_cpu.i_flag) {
      run_interrupt(frame_driver_read_vector(snes, kVectorIrq), deadline, after_run);
    } else if (wai) {
      break;
    }
  }
}

void snes_generic_frame_driver_draw_ppu_frame() {
  Snes* snes = g_snes;
  if (!snes) return;
  dma_startDma(snes->dma, g_tessera_last_hdmaen, 1);
  SimpleHdma channels[8];
  for (int i = 0; i < 8; i++) SimpleHdma_Init(&channels[i], &snes->dma->channel[i]);

  auto irq_line = [snes] { return snes->virq_enable ? static_cast<int>(snes->vtime) : -1; };
  int irq_at = irq_line();
  for (int line = 0; line <= kPpuFrameRows; line++) {
    for (SimpleHdma& ch : channels) SimpleHdma_DoLine(&ch);
    if (line == irq_at) {
      snes->timeup = 1;
      run_interrupt(frame_driver_read_vector(snes, kVectorIrq), 0);  // no deadline while drawing
      snes->timeup = 0;
      irq_at = irq_line();
    }
    ppu_runLine(snes->ppu, line);
  }
}

void snes_generic_frame_driver_reset() { s_resume_pc = 0; }
uint32_t snes_generic_frame_driver_resume_pc() { return s_resume_pc; }
uint32_t snes_generic_frame_driver_last_runs() { return s_last_runs; }

const RtlGameInfo* snes_generic_frame_driver_game_info(const char* title) {
  s_game_info = RtlGameInfo{};
  if (title && *title) {
    std::strncpy(s_title, title, sizeof s_title - 1);
    s_title[sizeof s_title - 1] = 0;
  } else {
    std::strcpy(s_title, "variant");
  }
  s_game_info.title = s_title;
  s_game_info.run_frame = snes_generic_frame_driver_run_frame;
  s_game_info.draw_ppu_frame = snes_generic_frame_driver_draw_ppu_frame;
  s_game_info.save_prefix = "save";
  s_game_info.session_reset = snes_generic_frame_driver_reset;
  return &s_game_info;
}

// ---- Simple HDMA -----------------------------------------------------------

const uint8_t* SimpleHdma_GetPtr(uint32_t addr24) {
  const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
  const uint16_t addr = static_cast<uint16_t>(addr24);
  if (bank == 0x7F) return g_ram + 0x10000 + addr;
  if (bank == 0x7E) return g_ram + addr;
  if (!(bank & 0x40) && addr < 0x2000) return g_ram + addr;
  return RomPtr(addr24 & 0xFFFFFF);
}

void SimpleHdma_Init(SimpleHdma* state, const DmaChannel* channel) {
  if (g_snes) snes_set_hdma_beam_enabled(g_snes, 0);
  *state = SimpleHdma{};
  if (!channel || !channel->hdma_active) return;
  state->table = SimpleHdma_GetPtr(uint32_t(channel->a_bank) << 16 | channel->a_addr);
  state->line_counter = 0;
  state->mode = static_cast<uint8_t>((channel->indirect ? 0x40 : 0) | (channel->mode & 7));
  state->b_reg = channel->b_addr;
  state->ind_bank = channel->ind_bank;
}

void SimpleHdma_DoLine(SimpleHdma* s) {
  if (!s->table) return;
  if (s->line_counter & 0x7F) {
    if (!(s->line_counter & 0x80)) {
      s->line_counter--;
      return;
    }
  } else {
    if (!source_ok(s->table, 1)) return stop_channel(s);
    uint8_t count = *s->table++;
    if (count == 0) return stop_channel(s);
    s->line_counter = count;
    if (s->mode & 0x40) {
      if (!source_ok(s->table, 2)) return stop_channel(s);
      uint16_t addr = static_cast<uint16_t>(s->table[0] | s->table[1] << 8);
      s->table += 2;
      s->indirect = SimpleHdma_GetPtr(uint32_t(s->ind_bank) << 16 | addr);
    }
  }
  const int mode = s->mode & 7;
  const uint8_t*& src = (s->mode & 0x40) ? s->indirect : s->table;
  Ppu* ppu = g_snes ? g_snes->ppu : g_ppu;
  for (int i = 0; i < kTransferLength[mode]; i++) {
    if (!source_ok(src, 1)) return stop_channel(s);
    uint8_t value = *src++;
    if (!ppu) continue;
    uint8_t saved = g_ppu_wlog_src;
    g_ppu_wlog_src = 2;
    ppu_write(ppu, static_cast<uint8_t>(s->b_reg + kBusOffset[mode][i]), value);
    g_ppu_wlog_src = saved;
  }
  s->line_counter--;
}
