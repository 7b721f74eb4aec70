/*
 * Ties the machine's units together: creates them, decodes bus addresses to them, and keeps the
 * beam position (h in master clocks, v in lines). Guest time comes in through the sync and advance
 * calls; walk_with_events hands it to snes_advance_beam, which runs HDMA, the auto-joypad read and
 * IRQ points in beam order. A cheaper path skips that walk when beam_quiet_clocks finds nothing
 * due, so both must agree on what counts as due. Register writes change the enables and targets
 * that both read. One save-state routine serves saving and loading alike.
 */
#include "hw/snes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/apu_sync.h"
#include "hw/audio_trace.h"
#include "hw/cart.h"
#include "hw/coproc/sdd1.h"
#include "hw/dma.h"
#include "hw/joypad.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "util/state_stream.h"

// snes_init does not set these two; snes_free clears each one that still points into the machine
// being freed.
Snes* g_snes;
Ppu* g_ppu;

// The PPU latches and stamps by the beam of the machine it belongs to.
static void snes_ppu_beam_probe(void*, uint32_t* h_master, uint32_t* v) {
  *h_master = g_snes ? g_snes->h : 0;
  *v = g_snes ? g_snes->v : 0;
}
PpuBeamProbeFn g_ppu_beam_probe = snes_ppu_beam_probe;
void* g_ppu_beam_probe_ctx = nullptr;
uint8_t g_tessera_last_hdmaen;
// Runs after the byte is stored, with its offset, old and new value. The clear in snes_reset and a
// state load bypass it.
SnesWramWatchByteHook g_wram_watch_byte_hook;
SnesWramWatchWordHook g_wram_watch_word_hook;

namespace {

SnesMasterClockChargeHook s_charge_hook;
SnesWramWriteLogHook s_wram_log_hook;
// Kept inverted, so that the zero default leaves beam IRQs on.
bool s_raster_irq_beam_off;
// While set, the two sync calls ignore new time and snes_quiet_until answers 0;
// snes_advance_master_cycles and direct beam walks still move the beam.
bool s_beam_hold;
int s_saveload_version = 10;
uint64_t s_catchup_calls;
uint64_t s_catchup_cycles;
// -1 means the environment has not been read yet; reg_trace then settles it to 0 or 1 for the rest
// of the run.
int s_reg_trace = -1;
int s_nmitimen_lines;
int s_mdmaen_lines;

constexpr uint64_t kMaxWalkPiece = 0xFFFFFFFFull;

bool reg_trace() {
  if (s_reg_trace < 0) {
    const char* v = std::getenv("TESSERA_REG_TRACE");
    s_reg_trace = (v && *v && *v != '0') ? 1 : 0;
  }
  return s_reg_trace == 1;
}

// Masking to 17 bits lets callers pass a full address: $7E0000 becomes offset 0 and $7F0000
// becomes 0x10000. The store comes before the hooks, so a hook that looks at WRAM finds the new
// byte.
void wram_store(Snes* snes, uint32_t off, uint8_t value, const char* origin) {
  off &= 0x1FFFF;
  uint8_t old = snes->wram[off];
  snes->wram[off] = value;
  if (s_wram_log_hook) s_wram_log_hook(off, value, origin);
  if (g_wram_watch_byte_hook) g_wram_watch_byte_hook(off, old, value);
}

// Walks in pieces that fit the beam's 32-bit step arithmetic; stops early when
// an IRQ point is reached. Returns the clocks walked.
uint64_t walk_with_events(Snes* snes, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    uint64_t want = n - done;
    if (want > kMaxWalkPiece) want = kMaxWalkPiece;
    uint64_t got = snes_advance_beam(snes, want, 1);
    done += got;
    snes->master_clock += got;
    // A short piece means an IRQ point ended it. The remaining clocks are not counted in
    // master_clock, so a later sync to the same absolute time walks them then.
    if (got < want) break;
  }
  return done;
}

// Charges the time first and moves the data afterwards, so HDMA and beam events within the charged
// time happen before the copy. The cost is 12 clocks, plus 8 per channel and 8 per byte: one
// channel of 256 bytes costs 12 + 2048 + 8 = 2068. A value of 0 still costs 12.
void general_dma(Snes* snes, uint8_t v) {
  Dma* dma = snes->dma;
  if (reg_trace() && v && s_mdmaen_lines < 30 && dma) {
    s_mdmaen_lines++;
    for (int i = 0; i < 8; i++) {
      if (!((v >> i) & 1)) continue;
      const DmaChannel& c = dma->channel[i];
      std::fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", i, c.b_addr, c.a_bank, c.a_addr,
                   c.size);
    }
  }
  uint64_t charge = 12;
  if (dma) {
    for (int i = 0; i < 8; i++) {
      if (!((v >> i) & 1)) continue;
      const DmaChannel& c = dma->channel[i];
      // A size register of 0 stands for a full 65536 bytes, not for an empty transfer.
      uint64_t size = c.size ? c.size : 65536;
      charge += 8 * size + 8;
      ppudma_record_dma(i, c.from_b, c.a_bank, c.a_addr, c.b_addr, uint32_t(size));
    }
  }
  if (s_charge_hook)
    s_charge_hook(snes, charge);
  else
    walk_with_events(snes, charge);
  if (!dma) return;
  dma_startDma(dma, v, 0);
  // Runs the transfer to its end, so the register write that started it returns with all the data
  // moved.
  while (dma_cycle(dma)) {
  }
}

}  // namespace

// ---- The machine's CPU register record ------------------------------------

void cpu_reset(Cpu* cpu) {
  if (!cpu) return;
  *cpu = Cpu{};
  // Emulation mode with interrupts masked: 8-bit registers and the stack in page 1, the same
  // limits cpu_setFlags enforces while e is set.
  cpu->sp = 0x0100;
  cpu->i = 1;
  cpu->xf = 1;
  cpu->mf = 1;
  cpu->e = 1;
}

// Packs the flags from c in bit 0 to n in bit 7. Each field must hold 0 or 1, or it would spill
// into its neighbours. Straight after cpu_reset i, xf and mf are set, which gives 0x34.
uint8_t cpu_getFlags(const Cpu* c) {
  return static_cast<uint8_t>(c->c | c->z << 1 | c->i << 2 | c->d << 3 | c->xf << 4 | c->mf << 5 | c->v << 6 |
                              c->n << 7);
}

void cpu_setFlags(Cpu* c, uint8_t p) {
  c->c = p & 1;
  c->z = (p >> 1) & 1;
  c->i = (p >> 2) & 1;
  c->d = (p >> 3) & 1;
  c->xf = (p >> 4) & 1;
  c->mf = (p >> 5) & 1;
  c->v = (p >> 6) & 1;
  c->n = (p >> 7) & 1;
  // Emulation mode overrides the bits just loaded: even p = 0 leaves xf and mf at 1. Whenever the
  // index registers are 8 bits wide their high bytes are lost for good: x = 0x1234 becomes 0x34,
  // and clearing xf later does not bring 0x12 back.
  if (c->e) {
    c->xf = 1;
    c->mf = 1;
    c->sp = static_cast<uint16_t>(0x0100 | (c->sp & 0xFF));
    c->x &= 0xFF;
    c->y &= 0xFF;
  } else if (c->xf) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

// Transfers the struct as raw bytes, so any change to the layout of Cpu changes the save-state
// format.
void cpu_saveload(Cpu* cpu, SaveLoadHandler* h) {
  if (cpu && h) h->transfer(h, cpu, sizeof(Cpu));
}

// ---- Life cycle -----------------------------------------------------------

Snes* snes_init(uint8_t* wram) {
  // The WRAM buffer stays the caller's: it must hold 0x20000 bytes and outlive the machine, and
  // snes_free does not release it. Zeroed memory is not the reset state; htime, vtime and the
  // multiply and divide registers get their values in snes_reset.
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  if (!snes) return nullptr;
  snes->wram = wram;
  snes->cpu = static_cast<Cpu*>(std::calloc(1, sizeof(Cpu)));
  cpu_reset(snes->cpu);
  snes->apu = apu_init();
  // Receives a half-built machine: ppu and cart are still null at this point.
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init();
  snes->cart = cart_init(snes);
  return snes;
}

void snes_free(Snes* snes) {
  if (!snes) return;
  std::free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  // These checks come before the machine itself is freed, because the second one reads its ppu
  // field.
  if (g_snes == snes) g_snes = nullptr;
  if (g_ppu == snes->ppu) g_ppu = nullptr;
  std::free(snes);
}

// A soft reset keeps WRAM; a hard one clears all 128 KB. master_clock is not set here, so the beam
// goes back to the frame's start while absolute time is left as it was.
void snes_reset(Snes* snes, int hard) {
  if (!snes) return;
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  ppu_rasterReset();
  if (hard && snes->wram) std::memset(snes->wram, 0, 0x20000);
  snes->wram_port_addr = 0;
  snes->h = 0;
  snes->v = 0;
  snes->apu_accrual = 0;
  snes->hirq_enable = 0;
  snes->virq_enable = 0;
  snes->nmi_enable = 0;
  // Both targets start out of reach: the IRQ distance queries reject an htime above 340 or a vtime
  // above 261.
  snes->htime = 0x1FF;
  snes->vtime = 0x1FF;
  snes->in_nmi = 0;
  snes->timeup = 0;
  snes->rdnmi_latch = 0;
  snes->in_vblank = 0;
  snes->auto_joy_enable = 0;
  snes->auto_joy_timer = 0;
  snes->strobe_latch = 0;
  snes->port_read_count[0] = snes->port_read_count[1] = 0;
  snes->port_latched[0] = snes->port_latched[1] = 0;
  joypad_reset_state();
  snes->wrio_latch_bit = 0;
  // The four values fit together as results: 0xFF * 0xFF = 0xFE01, and 0xFFFF / 0xFF = 0x0101.
  snes->wrmpya = 0xFF;
  snes->rdmpy = 0xFE01;
  snes->wrdiv = 0xFFFF;
  snes->rddiv = 0x0101;
}

void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn) { s_charge_hook = fn; }
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn) { s_wram_log_hook = fn; }

void snes_set_hdma_beam_enabled(Snes* snes, int on) {
  if (snes) snes->beam_hdma_off = on ? 0 : 1;
}

void snes_set_raster_irq_beam_enabled(int on) { s_raster_irq_beam_off = !on; }
void snes_beam_hold(int on) { s_beam_hold = on != 0; }

// ---- System bus -----------------------------------------------------------

uint8_t snes_read(Snes* snes, uint32_t addr) {
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  uint16_t off = static_cast<uint16_t>(addr);
  if (bank == 0x7E || bank == 0x7F) return snes->wram[addr & 0x1FFFF];
  // Banks with bit 6 clear ($00-$3F and $80-$BF) see the first 8 KB of WRAM and the registers.
  // Offsets that match nothing here, such as $8000, fall through to the cartridge.
  if (!(bank & 0x40)) {
    if (off < 0x2000) return snes->wram[off];
    if ((off & 0xFF00) == 0x2100) return snes_readBBus(snes, static_cast<uint8_t>(off));
    if (off == 0x4016 || off == 0x4017 || (off >= 0x4200 && off <= 0x421F)) return snes_readReg(snes, off);
    if (off >= 0x4300 && off <= 0x437F) return dma_read(snes->dma, off);
  }
  return cart_read(snes->cart, bank, off);
}

// Unlike snes_read this does not return at the first match: each write, WRAM and registers
// included, ends at cart_write as well.
void snes_write(Snes* snes, uint32_t addr, uint8_t value) {
  uint8_t bank = static_cast<uint8_t>(addr >> 16);
  uint16_t off = static_cast<uint16_t>(addr);
  if (bank == 0x7E || bank == 0x7F) wram_store(snes, addr, value, "snes_write");
  if (!(bank & 0x40)) {
    if (off < 0x2000) wram_store(snes, off, value, "snes_write_mirror");
    if ((off & 0xFF00) == 0x2100) snes_writeBBus(snes, static_cast<uint8_t>(off), value);
    if (off >= 0x4200 && off <= 0x421F) snes_writeReg(snes, off, value);
    if (off == 0x4016) joypad_write_strobe(snes, value);
    if (off >= 0x4300 && off <= 0x437F) {
      dma_write(snes->dma, off, value);
      Cart* cart = snes->cart;
      if (cart && cart->type == kCartSdd1 && cart->sdd1) sdd1_dma_channel_write(cart->sdd1, off, value);
    }
  }
  cart_write(snes->cart, bank, off, value);
}

uint8_t snes_readApuPort(Snes* snes, uint8_t reg) {
  // The lock covers the catch-up, the read and the observers, so the sound unit is brought up to
  // date before its output port is sampled. Observers may replace the value, and the trace records
  // what the CPU really gets. Only the low two bits pick the port, so $2144 reads the same one as
  // $2140.
  RtlApuLock();
  rtl_sync_apu_for_port_read_locked();
  uint8_t v = snes->apu ? snes->apu->out_ports[reg & 3] : 0;
  v = rtl_apu_port_observers_read(static_cast<uint16_t>(0x2100 | reg), v);
  audio_trace_on_cpu_port_read(reg & 3, v);
  RtlApuUnlock();
  return v;
}

uint8_t snes_readBBus(Snes* snes, uint8_t reg) {
  if (reg < 0x40) return ppu_read(snes->ppu, reg);
  if (reg < 0x80) return snes_readApuPort(snes, reg);
  if (reg == 0x80) {
    // Reading moves the port address on, just as writing does; after 0x1FFFF it wraps to 0.
    uint8_t v = snes->wram[snes->wram_port_addr & 0x1FFFF];
    snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_writeBBus(Snes* snes, uint8_t reg, uint8_t value) {
  if (reg < 0x40) {
    ppu_write(snes->ppu, reg, value);
    return;
  }
  if (reg < 0x80) {
    RtlApuWrite(static_cast<uint16_t>(0x2100 | reg), value);
    return;
  }
  switch (reg) {
    case 0x80:
      wram_store(snes, snes->wram_port_addr, value, "wmdata");
      snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
      break;
    // Each of these three writes replaces its own part of the 17-bit address: 0x34, 0x12 and 0x01
    // in turn give 0x11234.
    case 0x81: snes->wram_port_addr = (snes->wram_port_addr & 0x1FF00) | value; break;
    case 0x82: snes->wram_port_addr = (snes->wram_port_addr & 0x100FF) | static_cast<uint32_t>(value) << 8; break;
    case 0x83: snes->wram_port_addr = (snes->wram_port_addr & 0x0FFFF) | static_cast<uint32_t>(value & 1) << 16; break;
    default: break;
  }
}

// ---- CPU I/O registers ----------------------------------------------------

uint8_t snes_readReg(Snes* snes, uint16_t addr) {
  switch (addr) {
    case 0x4016: return joypad_read_port(snes, 0);
    case 0x4017: return joypad_read_port(snes, 1);
    case 0x4210: {
      uint8_t v = snes->rdnmi_latch ? 0x82 : static_cast<uint8_t>(snes->in_nmi << 7 | 2);
      snes->rdnmi_latch = 0;
      snes->in_nmi = 0;
      return v;
    }
    case 0x4211: {
      // Reading acknowledges the IRQ that snes_advance_beam raised.
      uint8_t v = static_cast<uint8_t>(snes->timeup << 7);
      snes->timeup = 0;
      return v;
    }
    case 0x4212:
      // A polling loop on HVBJOY must see the beam move even though guest
      // time only reaches the machine at I/O writes.
      if (!g_interp_apu_driving) snes_advance_beam(snes, 64, 0);
      return static_cast<uint8_t>(((snes->in_vblank || snes->v >= 225) ? 0x80 : 0) | (snes->h >= 1024 ? 0x40 : 0) |
                                  (snes->auto_joy_timer ? 1 : 0));
    case 0x4213: return joypad_read_iobit();
    case 0x4214: return snes->rddiv & 0xFF;
    case 0x4215: return snes->rddiv >> 8;
    case 0x4216: return snes->rdmpy & 0xFF;
    case 0x4217: return snes->rdmpy >> 8;
    default:
      if (addr >= 0x4218 && addr <= 0x421F) return joypad_auto_read_reg_addr(snes, addr);
      return 0;
  }
}

void snes_writeReg(Snes* snes, uint16_t addr, uint8_t v) {
  switch (addr) {
    case 0x4016: joypad_write_strobe(snes, v); break;
    case 0x4200:
      snes->auto_joy_enable = v & 1;
      // Switching auto-read off also ends a running one, so the busy bit in $4212 drops at once.
      if (!snes->auto_joy_enable) snes->auto_joy_timer = 0;
      snes->hirq_enable = (v >> 4) & 1;
      snes->virq_enable = (v >> 5) & 1;
      if (reg_trace() && s_nmitimen_lines < 20) {
        s_nmitimen_lines++;
        std::fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", v, (v >> 7) & 1, (v >> 4) & 1,
                     (v >> 5) & 1, v & 1);
      }
      snes->nmi_enable = (v >> 7) & 1;
      // A pending IRQ is withdrawn once both sources are off; with either still on it waits for a
      // read of $4211.
      if (!snes->hirq_enable && !snes->virq_enable) snes->timeup = 0;
      break;
    // Only a fall of bit 7 from 1 to 0 latches. The read is made for its side effect and its value
    // is dropped; after a reset the remembered bit is 0, so a first write of 0 latches nothing.
    case 0x4201:
      if (snes->wrio_latch_bit && !(v & 0x80)) ppu_read(snes->ppu, 0x37);  // the counter latch
      snes->wrio_latch_bit = (v >> 7) & 1;
      joypad_write_iobit(snes, v);
      break;
    case 0x4202: snes->wrmpya = v; break;
    // Results are ready at once. The product shares rdmpy with the division's remainder, so
    // whichever operation ran last owns it.
    case 0x4203: snes->rdmpy = static_cast<uint16_t>(snes->wrmpya * v); break;
    case 0x4204: snes->wrdiv = static_cast<uint16_t>((snes->wrdiv & 0xFF00) | v); break;
    case 0x4205: snes->wrdiv = static_cast<uint16_t>((snes->wrdiv & 0x00FF) | v << 8); break;
    case 0x4206:
      // 1000 / 7 leaves 142 in rddiv and 6 in rdmpy. A divisor of 0 gives 0xFFFF with the dividend
      // as remainder, which also keeps the host from dividing by zero.
      if (v) {
        snes->rddiv = static_cast<uint16_t>(snes->wrdiv / v);
        snes->rdmpy = static_cast<uint16_t>(snes->wrdiv % v);
      } else {
        snes->rddiv = 0xFFFF;
        snes->rdmpy = snes->wrdiv;
      }
      break;
    // The 9-bit target arrives in two writes and the beam compares against whatever is there in
    // between: from 0x1FF, a low byte of 0x50 gives 0x150 until $4208 clears bit 8.
    case 0x4207: snes->htime = static_cast<uint16_t>((snes->htime & 0x100) | v); break;
    case 0x4208: snes->htime = static_cast<uint16_t>((snes->htime & 0xFF) | (v & 1) << 8); break;
    case 0x4209:
      snes->vtime = static_cast<uint16_t>((snes->vtime & 0x100) | v);
      if (snes->virq_enable && snes->v < 225 && snes->vtime < snes->v) {
        snes->vtime_behind_count++;
        snes->vtime_behind_vtime = snes->vtime;
        snes->vtime_behind_v = snes->v;
      }
      break;
    case 0x420A: snes->vtime = static_cast<uint16_t>((snes->vtime & 0xFF) | (v & 1) << 8); break;
    case 0x420B: general_dma(snes, v); break;
    case 0x420C:
      g_tessera_last_hdmaen = v;
      ppu_wlog_note_reg(0x420C, v);
      ppu_rasterRecord(0x420C, snes->v, v);
      // The last argument selects HDMA. Nothing is driven to completion here as in general_dma;
      // the lines are served later, at dot 1024, by snes_advance_beam.
      dma_startDma(snes->dma, v, 1);
      break;
    default: break;
  }
}

// ---- Beam and master clock ------------------------------------------------

// The HDMA point at dot 1024 of a visible line acts only when a channel runs
// HDMA; a walk past it otherwise ends exactly as one stopping there (the IRQ
// point test at the next piece repeats what the first piece found).
static inline bool hdma_point_acts(const Snes* snes) {
  return !snes->beam_hdma_off && dma_hdma_any_active(snes->dma);
}

// How far a walk (with events) from the beam's place may go while it meets
// nothing snes_advance_beam acts on: no auto-joypad start, no HDMA point that
// acts, no IRQ point reached or passed, no line end but that of an ordinary
// line (one that only steps v on). A walk of fewer clocks only moves the beam
// and counts down the auto-joypad timer. 0: something acts at once.
static inline uint64_t beam_quiet_clocks(const Snes* snes) {
  // The result is an exclusive bound: a move of strictly fewer clocks is quiet, and the clock at
  // the bound is the one that may act. Any new event in snes_advance_beam needs a matching limit
  // here, or the fast path will step over it.
  const uint32_t h = snes->h, v = snes->v;
  if (snes->auto_joy_enable && v == 225 && h == 0) return 0;
  const uint32_t to_end = kSnesMasterPerLine - h;
  uint64_t n = to_end;
  bool crosses = false;
  if (v <= 224 && h < 1024 && hdma_point_acts(snes)) {
    n = 1024u - h;
  } else if (v < 224 || (v >= 225 && v < kSnesLinesPerFrame - 1)) {
    // On to the next line's first point: its HDMA point or its end.
    n = to_end + ((v + 1 <= 224 && hdma_point_acts(snes)) ? 1024u : kSnesMasterPerLine);
    crosses = true;
  }
  if (!s_raster_irq_beam_off && (snes->hirq_enable || snes->virq_enable)) {
    const uint32_t dot = snes->hirq_enable ? snes->htime * 4u : 0;
    if (!snes->virq_enable || v == snes->vtime) {
      const uint32_t key = v << 16 | dot;
      // A target already behind the beam must go through the full walk once so that it is counted.
      // That walk stores its key, after which the same target no longer blocks the fast path.
      if (dot < h && !snes->irq_reached_this_frame && key != snes->late_key) return 0;
      // The extra 1 matches the walk, which fires on the clock after the dot. With htime 100 the
      // dot is 400; from h = 300 the bound is 101, so 100 clocks are quiet and the next one fires.
      if (dot >= h && dot - h + 1u < n) n = dot - h + 1u;
    }
    // The next line's IRQ point (a line starts past no point, so no late one).
    if (crosses && (!snes->virq_enable || v + 1 == snes->vtime) && uint64_t(to_end) + dot + 1u < n)
      n = uint64_t(to_end) + dot + 1u;
  }
  return n;
}

// Moves the beam up to n clocks and returns how many it walked, which is fewer than n only when an
// IRQ point stopped it. With ev 0 it skips IRQ points and HDMA but still handles auto-joypad and
// line changes. It leaves master_clock alone; that is the caller's to add.
uint64_t snes_advance_beam(Snes* snes, uint64_t n, int ev) {
  uint64_t walked = 0;
  while (walked < n) {
    uint64_t remain = n - walked;
    uint32_t step = kSnesMasterPerLine - snes->h;
    // With events on, the step is cut at dot 1024 so that HDMA runs exactly there and not
    // somewhere inside a longer move.
    if (ev && snes->v <= 224 && snes->h < 1024) step = 1024u - snes->h;
    if (step > remain) step = static_cast<uint32_t>(remain);

    // Tested before the beam moves, and each pass moves it off dot 0, so the read happens once per
    // frame. The pads are read at the start; the timer only keeps the busy bit up for 4224 clocks.
    if (snes->auto_joy_enable && snes->v == 225 && snes->h == 0) {
      snes->auto_joy_timer = 4224;
      joypad_auto_read(snes);
    }
    if (snes->auto_joy_timer) snes->auto_joy_timer = snes->auto_joy_timer > step ? snes->auto_joy_timer - step : 0;

    if ((ev & 1) && !s_raster_irq_beam_off && (snes->hirq_enable || snes->virq_enable)) {
      uint32_t dot = snes->hirq_enable ? snes->htime * 4u : 0;
      bool line_matches = !snes->virq_enable || snes->v == snes->vtime;
      if (line_matches) {
        uint32_t key = static_cast<uint32_t>(snes->v) << 16 | dot;
        if (dot < snes->h && !snes->irq_reached_this_frame && key != snes->late_key) {
          snes->late_irq_count++;
          snes->late_key = key;
          snes->late_line = snes->v;
          snes->late_by = static_cast<uint16_t>(snes->h - dot);
        }
        if (dot >= snes->h && dot < snes->h + step) {
          snes->timeup = 1;
          snes->irq_count++;
          snes->irq_reached_this_frame = 1;
          // Stops one clock past the dot, so that the next call does not find the same point
          // again. From h = 300 with dot 400, this adds 101 clocks and leaves h at 401.
          walked += dot - snes->h + 1;
          snes->h = static_cast<uint16_t>(dot + 1);
          snes->in_vblank = snes->v > 224;
          return walked;
        }
      }
    }

    snes->h = static_cast<uint16_t>(snes->h + step);
    walked += step;
    if (ev && !snes->beam_hdma_off && snes->v <= 224 && snes->h == 1024) {
      dma_doHdma(snes->dma);
    } else if (snes->h >= kSnesMasterPerLine) {
      snes->h = 0;
      if (snes->v == 224) {
        // Entering vertical blank sets only the latch that $4210 reports; no NMI is started from
        // here.
        snes->rdnmi_latch = 1;
        ppu_rasterFieldBoundary();
        snes->v = 225;
      } else if (snes->v < 261) {
        snes->v++;
      } else {
        snes->rdnmi_latch = 0;
        if (ev) {
          // HDMA channels are set up again for the new frame before its first line is walked.
          if (!snes->beam_hdma_off) dma_initHdma(snes->dma);
          // An IRQ was enabled at the frame's end but no point was reached in the whole frame.
          // This too is statistics.
          if ((snes->hirq_enable || snes->virq_enable) && !snes->irq_reached_this_frame) {
            snes->missed_irq_frames++;
            snes->vtime_at_last_miss = snes->vtime;
          }
        }
        snes->irq_reached_this_frame = 0;
        snes->v = 0;
      }
    }
  }
  snes->in_vblank = snes->v > 224;
  return walked;
}

void snes_advance_master_cycles(Snes* snes, uint64_t n) {
  if (snes) walk_with_events(snes, n);
}

// The common per-instruction step, for a t inside the quiet stretch: nothing
// due, at most an ordinary line's end passed.
static inline void quiet_move(Snes* snes, uint64_t t) {
  uint32_t n = static_cast<uint32_t>(t - snes->master_clock);
  if (snes->auto_joy_timer) snes->auto_joy_timer = snes->auto_joy_timer > n ? snes->auto_joy_timer - n : 0;
  uint32_t h = snes->h + n;
  if (h >= kSnesMasterPerLine) {
    h -= kSnesMasterPerLine;
    snes->v++;
  }
  snes->h = static_cast<uint16_t>(h);
  snes->master_clock = t;
  snes->in_vblank = snes->v > 224;
}

void snes_sync_master_clock(Snes* snes, uint64_t t) {
  if (!snes || s_beam_hold) return;
  if (t < snes->master_clock) {
    snes->master_clock = t;  // the beam never moves back
    return;
  }
  // Strictly less: a gap equal to the bound includes the clock that acts and has to be walked.
  if (t > snes->master_clock && t - snes->master_clock < beam_quiet_clocks(snes)) {
    quiet_move(snes, t);
    return;
  }
  walk_with_events(snes, t - snes->master_clock);
}

// Gives the absolute clock of the first point that may act; any time below it can be reached by a
// plain move. 0 means something is due at once, the beam is held or there is no machine.
uint64_t snes_quiet_until(const Snes* snes) {
  if (!snes || s_beam_hold) return 0;
  const uint64_t n = beam_quiet_clocks(snes);
  return n ? snes->master_clock + n : 0;
}

// `known` is the answer of an earlier call, or 0 to have it worked out here. It holds only as long
// as no enable, IRQ target or HDMA channel has changed since; after such a change the caller must
// pass 0.
uint64_t snes_sync_quiet(Snes* snes, uint64_t t, uint64_t known) {
  if (!snes || s_beam_hold) return 0;
  if (t <= snes->master_clock) {
    if (t == snes->master_clock && known) return known;
    snes_sync_master_clock(snes, t);
    return snes_quiet_until(snes);
  }
  if (!known) known = snes_quiet_until(snes);
  if (t < known) {
    // Moving inside the stretch passes no point that acts, so its first such
    // point is still the one at `known` (a fresh look may see further: once
    // the beam is on the next line, the line after it may be counted too).
    quiet_move(snes, t);
    return known;
  }
  // Up to the stretch's last clock nothing acts: the beam moves there as
  // inside it, and only the rest is walked.
  if (known > snes->master_clock + 1) quiet_move(snes, known - 1);
  walk_with_events(snes, t - snes->master_clock);
  return snes_quiet_until(snes);
}

// Measures to the start of the line. Part-way through that same line the answer is a whole frame
// less h, since its start has gone by; 0 means the beam is exactly there or the line does not
// exist.
uint32_t snes_master_clocks_until_line(Snes* snes, uint32_t line) {
  if (line >= kSnesLinesPerFrame) return 0;
  if (snes->v == line && snes->h == 0) return 0;
  uint32_t lines = (line + kSnesLinesPerFrame - snes->v) % kSnesLinesPerFrame;
  if (lines == 0) lines = kSnesLinesPerFrame;
  return lines * kSnesMasterPerLine - snes->h;
}

// 0 covers several cases: an IRQ already pending, none enabled, or a target outside the line or
// frame. Without a line target the search wraps within one line: with dot 400, h = 300 gives 100,
// and h = 500 gives a line's length less 100.
uint32_t snes_master_clocks_until_irq(Snes* snes) {
  if (snes->timeup || !(snes->hirq_enable || snes->virq_enable)) return 0;
  if (snes->hirq_enable && snes->htime > 340) return 0;
  int64_t dot = snes->hirq_enable ? snes->htime * 4 : 0;
  int64_t h = snes->h;
  if (!snes->virq_enable) return static_cast<uint32_t>(h < dot ? dot - h : dot - h + kSnesMasterPerLine);
  if (snes->vtime > 261) return 0;
  int64_t lines = (static_cast<int64_t>(snes->vtime) - snes->v + kSnesLinesPerFrame) % kSnesLinesPerFrame;
  // On the target line the modulo gives 0 whether the dot is ahead or behind, so a dot already
  // passed must be pushed on by a full frame.
  if (snes->v == snes->vtime) lines = h < dot ? 0 : kSnesLinesPerFrame;
  int64_t r = lines * kSnesMasterPerLine + dot - h;
  if (r < 0) r = 0;
  if (r > 0xFFFFFFFFll) r = 0xFFFFFFFFll;
  return static_cast<uint32_t>(r);
}

// Reports "no IRQ" through its return value, leaving *out untouched, and does not look at timeup.
// `now` must be the clock that belongs to the beam's present position.
bool snes_next_irq_master(Snes* snes, uint64_t now, uint64_t* out) {
  if (!snes || !(snes->hirq_enable || snes->virq_enable)) return false;
  if (snes->hirq_enable && snes->htime > 340) return false;
  int64_t dot = snes->hirq_enable ? snes->htime * 4 : 0;
  int64_t h = snes->h;
  int64_t dist;
  if (!snes->virq_enable) {
    dist = h <= dot ? dot - h : dot - h + kSnesMasterPerLine;
  } else {
    if (snes->vtime > 261) return false;
    int64_t lines = (static_cast<int64_t>(snes->vtime) - snes->v + kSnesLinesPerFrame) % kSnesLinesPerFrame;
    if (snes->v == snes->vtime) lines = h < dot ? 0 : kSnesLinesPerFrame;
    dist = lines * kSnesMasterPerLine + dot - h;
  }
  if (out) *out = now + static_cast<uint64_t>(dist);
  return true;
}

void snes_catchupApu(Snes* snes) {
  if (!snes) return;
  // A backlog above 10000 cycles is dropped, not run later. Only whole cycles are run and the
  // fraction stays for the next call: 12.75 runs 12 and keeps 0.75.
  if (snes->apu_accrual > 10000) snes->apu_accrual = 10000;
  uint64_t n = snes->apu_accrual > 0 ? static_cast<uint64_t>(snes->apu_accrual) : 0;
  audio_trace_set_producer(1);
  apu_run_cycles(snes->apu, n);
  audio_trace_set_producer(0);
  snes->apu_accrual -= static_cast<double>(n);
  if (snes->apu_accrual < 0) snes->apu_accrual = 0;
  s_catchup_calls++;
  s_catchup_cycles += n;
}

void snes_catchup_stats(uint64_t* calls, uint64_t* cycles) {
  if (calls) *calls = s_catchup_calls;
  if (cycles) *cycles = s_catchup_cycles;
}

uint16_t SwapInputBits(uint16_t word) { return joypad_auto_read_word(word); }

// ---- Save-state stream ----------------------------------------------------

void snes_saveload_set_version(int version) { s_saveload_version = version == 0 ? 10 : version; }
int snes_saveload_get_version() { return s_saveload_version; }

// Looks ahead without consuming anything. The distance of 216 bytes holds only from the point just
// before the DMA block, so it must be called there. A stream without peek counts as the newer
// form.
static bool stream_has_old_dma_form(SaveLoadHandler* h) {
  if (!h->peek) return false;
  uint8_t probe[8];
  if (!h->peek(h, 216, probe, 8)) return false;
  uint32_t len = static_cast<uint32_t>(probe[4] | probe[5] << 8 | probe[6] << 16 | static_cast<uint32_t>(probe[7]) << 24);
  return std::memcmp(probe, "PPU0", 4) == 0 && len == 66656;
}

bool snes_load_checked(Snes* snes, SaveLoadHandler* h) {
  if (!snes || !h || h->saving) return false;
  // The walk loads block by block in place, so a stream that turns out short
  // or foreign halfway would leave a machine that is neither the old one nor
  // the saved one. Keep a copy of the running machine and put it back when
  // the load fails.
  int version = s_saveload_version;
  // The backup is always written and read back as version 10, whatever version the incoming stream
  // has. The caller's version is put back for the real load and again after a restore.
  s_saveload_version = 10;
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(snes, &measure);
  std::vector<uint8_t> backup(measure.position);
  SaveLoadHandler keep = state_stream_memory_save(backup.data(), backup.size());
  snes_saveload(snes, &keep);
  // The DMA's pending HDMA-init mask is not in the stream, but an old-form
  // stream clears it: keep it beside the copy.
  const uint8_t hdma_pending = dma_hdma_pending_init_get(snes->dma);
  s_saveload_version = version;
  snes_saveload(snes, h);
  if (!h->failed) return true;
  s_saveload_version = 10;
  SaveLoadHandler restore = state_stream_memory_load(backup.data(), backup.size());
  snes_saveload(snes, &restore);
  dma_hdma_pending_init_set(snes->dma, hdma_pending);
  s_saveload_version = version;
  return false;
}

// The order of the transfers is the file format, and the same calls run for saving and loading, so
// a block may be added only behind a version test.
void snes_saveload(Snes* snes, SaveLoadHandler* h) {
  if (!snes || !h) return;
  // A state taken or replaced inside a frame looks at the sound unit: the
  // guest time the execution core has booked but not handed over yet goes
  // to it first (nothing is booked between frames).
  rtl_apu_catch_up_pending();
  int version = s_saveload_version;
  cpu_saveload(snes->cpu, h);
  apu_saveload(snes->apu, h);
  // Must be asked before dma_saveload moves the stream on.
  bool old_forms = (version == 6 || version == 7) && stream_has_old_dma_form(h);
  dma_saveload(snes->dma, h);
  ppu_saveload(snes->ppu, h);
  cart_saveload(snes->cart, h);
  if (version >= 6) {
    // The block is 96 raw bytes starting at h, so the order and sizes of the Snes fields from
    // there on are part of the format.
    uint8_t* timing = reinterpret_cast<uint8_t*>(&snes->h);
    if (old_forms) {
      uint8_t old[40] = {};
      h->transfer(h, old, sizeof(old));
      // The clearing comes first because several fields set one by one below lie inside the
      // cleared range. Bytes 30, 31, 38 and 39 of the old block are read past but not used.
      std::memset(timing + 26, 0, 88 - 26);  // statistics through WRMPYA
      std::memcpy(timing, old, 26);
      snes->in_vblank = old[26];
      snes->auto_joy_enable = old[27];
      snes->auto_joy_timer = static_cast<uint16_t>(old[28] | old[29] << 8);
      snes->rdmpy = static_cast<uint16_t>(old[32] | old[33] << 8);
      snes->wrdiv = static_cast<uint16_t>(old[34] | old[35] << 8);
      snes->rddiv = static_cast<uint16_t>(old[36] | old[37] << 8);
    } else {
      h->transfer(h, timing, 96);
    }
    // The beam arithmetic (clocks to a line, the walk's step) assumes a dot
    // inside the line and a line inside the frame; a stream from elsewhere
    // is held to them.
    if (snes->h >= kSnesMasterPerLine) snes->h = kSnesMasterPerLine - 1;
    if (snes->v >= kSnesLinesPerFrame) snes->v = kSnesLinesPerFrame - 1;
  }
  h->transfer(h, snes->wram, 0x20000);
  h->transfer(h, &snes->wram_port_addr, 4);
  if (version >= 7) {
    // Filled from the live fields before the transfer: a save writes them out and then stores the
    // same values back, while a load replaces them. Words go low byte first, so 0x1234 is stored
    // as 0x34, 0x12.
    uint8_t latches[7] = {snes->strobe_latch,
                          snes->port_read_count[0],
                          snes->port_read_count[1],
                          static_cast<uint8_t>(snes->port_latched[0]),
                          static_cast<uint8_t>(snes->port_latched[0] >> 8),
                          static_cast<uint8_t>(snes->port_latched[1]),
                          static_cast<uint8_t>(snes->port_latched[1] >> 8)};
    h->transfer(h, latches, sizeof(latches));
    snes->strobe_latch = latches[0];
    snes->port_read_count[0] = latches[1];
    snes->port_read_count[1] = latches[2];
    snes->port_latched[0] = static_cast<uint16_t>(latches[3] | latches[4] << 8);
    snes->port_latched[1] = static_cast<uint16_t>(latches[5] | latches[6] << 8);
  } else {
    snes->strobe_latch = 0;
    snes->port_read_count[0] = snes->port_read_count[1] = 0;
    snes->port_latched[0] = snes->port_latched[1] = 0;
  }
  if (version >= 8) joypad_saveload(h);
  if (version >= 10)
    h->transfer(h, &snes->rdnmi_latch, 1);
  else
    snes->rdnmi_latch = 0;
  // Applies after saving as well as loading: e is 0 when this returns, whatever the record held
  // before.
  if (snes->cpu) snes->cpu->e = 0;
}
