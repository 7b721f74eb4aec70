/*
 * Moves bytes between the A-bus and the B-bus in two ways. General DMA is armed by dma_startDma,
 * which sets channel flags and a pacing timer; repeated dma_cycle calls then drain the timer or
 * move a single byte until the busy flag drops. HDMA follows a table in memory: dma_initHdma loads
 * each active channel's first entry, and each dma_doHdma call handles one line. Both share the
 * channel registers, so a channel's size field is a byte count for general DMA and a running data
 * pointer for indirect HDMA. B-bus writes are tagged through g_ppu_wlog_src, which is put back
 * afterwards.
 */
#include "hw/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cart.h"
#include "hw/coproc/sdd1.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "util/state_stream.h"

// Points at the controller made by the latest dma_init; dma_free clears it only when that same
// controller is freed.
Dma* g_dma;
uint8_t g_ppu_wlog_src;

namespace {

// Indexed by channel mode. Only HDMA and its cost estimate use it; general DMA stops on its byte
// count, even in the middle of a unit.
constexpr uint8_t kBytesPerUnit[8] = {1, 2, 2, 4, 4, 4, 2, 4};
// The pacing timer gets 16 units from MDMAEN, 6 per byte and 8 more after a
// channel's last byte, and drains to 0 before the next byte moves: it never
// holds more than their sum.
constexpr uint32_t kDmaTimerMax = 16 + 6 + 8;
// Added to b_addr to pick the register for each byte. General DMA steps through all four columns
// whatever the unit size, so shorter patterns are repeated: mode 1 at $18 writes $18, $19, $18,
// $19.
constexpr uint8_t kUnitOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                        {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

DmaVramNotifyHook s_vram_notify_hook;

// -1 means the environment has not been asked yet; the answer is then kept for the life of the
// process.
int s_debug = -1;
// These counters cap the debug output per kind of message. They belong to the process, so
// dma_reset does not start them again.
int s_cfg_prints[3];
int s_sdd1_arm_prints;
int s_ch_prints;
int s_sdd1_byte_prints;
int s_cgram_prints;
bool s_offmap_reported;

bool dma_debug() {
  if (s_debug < 0) s_debug = std::getenv("TESSERA_DMA_DEBUG") ? 1 : 0;
  return s_debug == 1;
}

uint32_t a_bus(uint8_t bank, uint16_t addr) { return static_cast<uint32_t>(bank) << 16 | addr; }

// Gives null unless the cartridge is an S-DD1 one, so callers test the pointer before using the
// chip.
Sdd1* sdd1_of(Dma* dma) {
  Snes* snes = dma->snes;
  if (!snes || !snes->cart || snes->cart->type != kCartSdd1) return nullptr;
  return snes->cart->sdd1;
}

void transfer_byte(Dma* dma, int ch, uint16_t a_addr, uint8_t a_bank, uint8_t b_addr, bool from_b) {
  Snes* snes = dma->snes;
  if (from_b) {
    uint8_t v = snes_readBBus(snes, b_addr);
    snes_write(snes, a_bus(a_bank, a_addr), v);
    return;
  }
  uint8_t v;
  Sdd1* sdd1 = sdd1_of(dma);
  // While the chip is active for this channel it supplies the byte and the A-bus is not read,
  // though general_step still advances a_addr.
  if (sdd1 && sdd1_dma_active(sdd1, ch)) {
    v = sdd1_dma_get_byte(sdd1, ch);
    if (dma_debug() && s_sdd1_byte_prints < 30) {
      s_sdd1_byte_prints++;
      std::fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", ch, b_addr, v);
    }
  } else {
    v = snes_read(snes, a_bus(a_bank, a_addr));
    if (dma_debug() && (b_addr == 0x21 || b_addr == 0x22) && s_cgram_prints < 30) {
      s_cgram_prints++;
      std::fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", ch, b_addr, v,
                   a_bank, a_addr, a_bus(a_bank, a_addr));
    }
  }
  snes_writeBBus(snes, b_addr, v);
}

// Reads the next table entry: a line count, then for indirect channels a 16-bit data address, low
// byte first. A count of 0 ends the channel, and no address is read after it. table_addr wraps at
// 16 bits, so a table stays in its bank.
void load_descriptor(Dma* dma, DmaChannel* c) {
  c->rep_count = snes_read(dma->snes, a_bus(c->a_bank, c->table_addr++));
  c->terminated = c->rep_count == 0;
  if (c->indirect && c->rep_count != 0) {
    uint8_t lo = snes_read(dma->snes, a_bus(c->a_bank, c->table_addr++));
    uint8_t hi = snes_read(dma->snes, a_bus(c->a_bank, c->table_addr++));
    c->size = static_cast<uint16_t>(lo | hi << 8);
  }
  c->do_transfer = !c->terminated;
}

// One HDMA unit of a channel: always A-bus to B-bus.
void hdma_unit(Dma* dma, DmaChannel* c) {
  uint8_t saved = g_ppu_wlog_src;
  for (int j = 0; j < kBytesPerUnit[c->mode]; j++) {
    uint8_t b = static_cast<uint8_t>(c->b_addr + kUnitOffsets[c->mode][j]);
    // The post-increment leaves the pointer ready for the next unit. Indirect data comes from
    // ind_bank with size as the address; direct data follows the count in the table itself.
    uint32_t src = c->indirect ? a_bus(c->ind_bank, c->size++) : a_bus(c->a_bank, c->table_addr++);
    uint8_t v = snes_read(dma->snes, src);
    g_ppu_wlog_src = 2;
    snes_writeBBus(dma->snes, b, v);
    g_ppu_wlog_src = saved;
  }
}

void general_step(Dma* dma) {
  if (dma->dma_timer) {
    // Stops at 0 for an odd value, since subtracting 2 from 1 would wrap the unsigned timer to a
    // huge wait.
    dma->dma_timer = dma->dma_timer >= 2 ? dma->dma_timer - 2 : 0;
    return;
  }
  // The lowest active channel wins on every step, so it finishes its whole transfer before a
  // higher one moves a byte.
  int ch = 0;
  while (ch < 8 && !dma->channel[ch].dma_active) ch++;
  // Reached only with the timer at 0, so the busy flag also covers the 14 units left by the last
  // byte.
  if (ch == 8) {
    dma->dma_busy = 0;
    return;
  }
  DmaChannel* c = &dma->channel[ch];
  uint8_t b = static_cast<uint8_t>(c->b_addr + kUnitOffsets[c->mode][c->offset_index]);
  uint8_t saved = g_ppu_wlog_src;
  g_ppu_wlog_src = 1;
  transfer_byte(dma, ch, c->a_addr, c->a_bank, b, c->from_b);
  g_ppu_wlog_src = saved;
  c->offset_index = (c->offset_index + 1) & 3;
  dma->dma_timer += 6;
  // The address wraps within 16 bits and the bank stays: $7E:FFFF is followed by $7E:0000.
  if (!c->fixed) c->a_addr = static_cast<uint16_t>(c->a_addr + (c->decrement ? -1 : 1));
  // Decrementing before the test makes a size of 0 wrap to $FFFF, so it moves 65536 bytes.
  c->size--;
  if (c->size == 0) {
    c->offset_index = 0;
    c->dma_active = 0;
    dma->dma_timer += 8;
  }
}

}  // namespace

// Keeps snes as a borrowed pointer. Channels start zeroed here; the all-ones register values come
// from dma_reset.
Dma* dma_init(Snes* snes) {
  Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
  if (!dma) return nullptr;
  dma->snes = snes;
  g_dma = dma;
  return dma;
}

void dma_free(Dma* dma) {
  if (!dma) return;
  if (g_dma == dma) g_dma = nullptr;
  std::free(dma);
}

void dma_reset(Dma* dma) {
  if (!dma) return;
  dma->hdma_init_pending = 0;
  for (DmaChannel& c : dma->channel) {
    // Clears progress and activity flags as well, so no transfer survives a reset. The registers
    // set below then read back as $FF.
    c = DmaChannel{};
    c.b_addr = 0xFF;
    c.a_addr = 0xFFFF;
    c.a_bank = 0xFF;
    c.size = 0xFFFF;
    c.ind_bank = 0xFF;
    c.table_addr = 0xFFFF;
    c.rep_count = 0xFF;
    c.unused_byte = 0xFF;
    c.mode = 7;
    c.fixed = 1;
    c.decrement = 1;
    c.indirect = 1;
    c.from_b = 1;
    c.unused_bit = 1;
  }
  dma->dma_timer = 0;
  dma->dma_busy = 0;
}

uint8_t dma_read(Dma* dma, uint16_t addr) {
  if (!dma) return 0;
  // Bits 4-6 select the channel and the low four bits the register: $4325 is register 5 of channel
  // 2.
  const DmaChannel& c = dma->channel[(addr >> 4) & 7];
  switch (addr & 0xF) {
    case 0x0:
      return static_cast<uint8_t>(c.mode | c.fixed << 3 | c.decrement << 4 | c.unused_bit << 5 | c.indirect << 6 |
                                  c.from_b << 7);
    case 0x1: return c.b_addr;
    case 0x2: return c.a_addr & 0xFF;
    case 0x3: return c.a_addr >> 8;
    case 0x4: return c.a_bank;
    case 0x5: return c.size & 0xFF;
    case 0x6: return c.size >> 8;
    case 0x7: return c.ind_bank;
    case 0x8: return c.table_addr & 0xFF;
    case 0x9: return c.table_addr >> 8;
    case 0xA: return c.rep_count;
    case 0xB:
    case 0xF: return c.unused_byte;
    default: return 0;
  }
}

void dma_write(Dma* dma, uint16_t addr, uint8_t v) {
  if (!dma) return;
  int ch = (addr >> 4) & 7;
  DmaChannel& c = dma->channel[ch];
  switch (addr & 0xF) {
    case 0x0:
      c.mode = v & 7;
      c.fixed = (v >> 3) & 1;
      c.decrement = (v >> 4) & 1;
      c.unused_bit = (v >> 5) & 1;
      c.indirect = (v >> 6) & 1;
      c.from_b = (v >> 7) & 1;
      break;
    case 0x1: c.b_addr = v; break;
    case 0x2:
      c.a_addr = static_cast<uint16_t>((c.a_addr & 0xFF00) | v);
      if (dma_debug() && s_cfg_prints[0] < 40) {
        s_cfg_prints[0]++;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, addr & 0xF, v, c.a_addr);
      }
      break;
    case 0x3:
      c.a_addr = static_cast<uint16_t>((c.a_addr & 0x00FF) | v << 8);
      if (dma_debug() && s_cfg_prints[1] < 40) {
        s_cfg_prints[1]++;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, addr & 0xF, v, c.a_addr);
      }
      break;
    case 0x4: {
      uint8_t was = c.a_bank;
      c.a_bank = v;
      if (dma_debug() && s_cfg_prints[2] < 40) {
        s_cfg_prints[2]++;
        std::fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, addr & 0xF, v, was,
                     v, c.a_addr);
      }
      break;
    }
    case 0x5: c.size = static_cast<uint16_t>((c.size & 0xFF00) | v); break;
    case 0x6: c.size = static_cast<uint16_t>((c.size & 0x00FF) | v << 8); break;
    case 0x7: c.ind_bank = v; break;
    case 0x8: c.table_addr = static_cast<uint16_t>((c.table_addr & 0xFF00) | v); break;
    case 0x9: c.table_addr = static_cast<uint16_t>((c.table_addr & 0x00FF) | v << 8); break;
    case 0xA: c.rep_count = v; break;
    case 0xB:
    case 0xF: c.unused_byte = v; break;
    default: break;
  }
}

// True for $85:1234 on a LoROM cartridge, false for $85:8000 or $05:1234. It only decides whether
// a warning is printed; the transfer runs either way.
bool dma_source_is_offmap(int cart_type, int from_b, uint8_t bank, uint16_t addr) {
  return (cart_type == kCartLoRom || cart_type == kCartDsp1LoRom) && !from_b && bank >= 0x80 && addr < 0x8000;
}

void dma_startDma(Dma* dma, uint8_t v, int hdma) {
  if (!dma) return;
  if (hdma) {
    for (int i = 0; i < 8; i++) {
      uint8_t bit = static_cast<uint8_t>(1u << i);
      DmaChannel& c = dma->channel[i];
      // Must look at hdma_active before it is overwritten below: only a channel going from off to
      // on is marked for a table load, while one already running keeps its place.
      if (!(v & bit))
        dma->hdma_init_pending &= static_cast<uint8_t>(~bit);
      else if (!c.hdma_active)
        dma->hdma_init_pending |= bit;
      c.hdma_active = (v & bit) ? 1 : 0;
    }
    return;
  }
  Snes* snes = dma->snes;
  Cart* cart = snes ? snes->cart : nullptr;
  if (cart && !s_offmap_reported) {
    // Checks just the lowest armed channel, and once a warning has been printed no later transfer
    // is checked.
    for (int i = 0; i < 8; i++) {
      const DmaChannel& c = dma->channel[i];
      if ((v >> i) & 1) {
        if (dma_source_is_offmap(cart->type, c.from_b, c.a_bank, c.a_addr)) {
          s_offmap_reported = true;
          std::fprintf(stderr,
                       "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
                       i, c.a_bank, c.a_addr, c.size ? static_cast<unsigned>(c.size) : 65536u, c.b_addr);
        }
        break;
      }
    }
  }
  // Replaces all eight flags, so a value of 0 also stops a transfer in progress.
  for (int i = 0; i < 8; i++) dma->channel[i].dma_active = (v >> i) & 1;
  dma->dma_busy = v != 0;
  if (v) dma->dma_timer += 16;

  Sdd1* sdd1 = sdd1_of(dma);
  for (int i = 0; i < 8; i++) {
    if (!((v >> i) & 1)) continue;
    DmaChannel& c = dma->channel[i];
    if (dma_debug() && cart && cart->type == kCartSdd1 && s_sdd1_arm_prints < 20) {
      s_sdd1_arm_prints++;
      std::fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                   i, c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, sdd1_read(sdd1, 0x4800), sdd1_read(sdd1, 0x4801));
    }
    // The chip has to be set up before the first byte moves, because transfer_byte asks it for
    // each byte whether this channel is active.
    if (sdd1 && !c.from_b && c.a_bank >= 0xC0) sdd1_dma_init(sdd1, i, a_bus(c.a_bank, c.a_addr), c.size);
    if (c.b_addr == 0x18 || c.b_addr == 0x19) {
      // Called when the channel is armed, before any byte moves. The size is the raw register, so
      // 0 stands for 65536.
      if (s_vram_notify_hook) {
        uint16_t vram = snes && snes->ppu ? snes->ppu->vram_addr : 0;
        s_vram_notify_hook(c.a_bank, c.a_addr, vram, c.size);
      }
    }
    if (dma_debug() && (c.b_addr == 0x18 || c.b_addr == 0x19 || c.b_addr == 0x21 || c.b_addr == 0x22) &&
        s_ch_prints < 50) {
      s_ch_prints++;
      uint16_t vram = snes && snes->ppu ? snes->ppu->vram_addr : 0;
      std::fprintf(stderr,
                   "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n", i,
                   c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, vram, c.fixed, c.decrement, c.from_b);
    }
  }
}

// Returns the busy flag as it was before the step, so the call that clears it still returns 1.
// From an empty timer, a one-byte transfer takes 17 such calls: 8 drains, the byte, 7 drains and
// the step that finds no channel left.
int dma_cycle(Dma* dma) {
  if (!dma) return 0;
  uint8_t was = dma->dma_busy;
  if (was) general_step(dma);
  return was;
}

void dma_initHdma(Dma* dma) {
  if (!dma) return;
  for (int i = 0; i < 8; i++) {
    DmaChannel* c = &dma->channel[i];
    if (!c->hdma_active) continue;
    // The table is loaded here; a mark left set would make dma_doHdma load it again and skip a
    // line's transfer.
    dma->hdma_init_pending &= static_cast<uint8_t>(~(1u << i));
    c->table_addr = c->a_addr;
    load_descriptor(dma, c);
    c->offset_index = 0;
  }
}

void dma_doHdma(Dma* dma) {
  if (!dma) return;
  for (int i = 0; i < 8; i++) {
    DmaChannel* c = &dma->channel[i];
    if (!c->hdma_active) continue;
    uint8_t bit = static_cast<uint8_t>(1u << i);
    // A channel switched on since the last table load spends this line loading; its first transfer
    // comes on the next call.
    if (dma->hdma_init_pending & bit) {
      dma->hdma_init_pending &= static_cast<uint8_t>(~bit);
      c->table_addr = c->a_addr;
      load_descriptor(dma, c);
      c->offset_index = 0;
      continue;
    }
    if (c->terminated) continue;
    if (c->do_transfer) hdma_unit(dma, c);
    // Bit 7 of the count means transfer on each line. $83 transfers on three lines ($83, $82,
    // $81), then $80 has its low bits at 0 and the next entry loads. $03 transfers once and idles
    // for two lines.
    c->rep_count--;
    c->do_transfer = (c->rep_count & 0x80) ? 1 : 0;
    // Comes after do_transfer is set above, because a fresh entry must override it and transfer on
    // its first line.
    if ((c->rep_count & 0x7F) == 0) load_descriptor(dma, c);
  }
}

void dma_primeHdmaFirstLine(Dma* dma) {
  if (!dma) return;
  for (DmaChannel& c : dma->channel) {
    if (!c.hdma_active || c.terminated || !c.do_transfer) continue;
    // hdma_unit advances the channel's pointers; restoring the copy lets the next dma_doHdma send
    // the same unit again. Entries must already be loaded.
    DmaChannel saved = c;
    hdma_unit(dma, &c);
    c = saved;
  }
}

// dma_saveload does not put this mask in its block, so a caller that wants to carry it over uses
// this getter and the setter below.
uint8_t dma_hdma_pending_init_get(Dma* dma) { return dma ? dma->hdma_init_pending : 0; }

void dma_hdma_pending_init_set(Dma* dma, uint8_t mask) {
  if (dma) dma->hdma_init_pending = mask;
}

void dma_set_vram_notify_hook(DmaVramNotifyHook fn) { s_vram_notify_hook = fn; }

uint32_t dma_hdmaMasterEstimate(Dma* dma) {
  if (!dma) return 0;
  uint32_t sum = 0;
  bool any = false;
  for (const DmaChannel& c : dma->channel) {
    if (!c.hdma_active) continue;
    any = true;
    // Counts each active channel as if it transferred on every line, even if its table has ended.
    // One direct mode 1 channel costs 8 + 16 = 24, giving 224 * 24 + 4160 = 9536.
    sum += 8 + 8 * kBytesPerUnit[c.mode] + 16 * (c.indirect ? 1 : 0);
  }
  return any ? 224 * sum + 4160 : 0;
}

// The stream keeps the channels, then the timer and busy flag. Streams from
// before the layout grew keep them packed right behind the channels; such a
// stream is recognised by the PPU block header that follows 216 bytes on.
static bool dma_stream_has_old_form(SaveLoadHandler* h) {
  if (!h || !h->peek) return false;
  uint8_t probe[8];
  // The offset counts from the start of the DMA block, so this has to run before the block is
  // transferred.
  if (!h->peek(h, 216, probe, 8)) return false;
  uint32_t len = static_cast<uint32_t>(probe[4] | probe[5] << 8 | probe[6] << 16 | static_cast<uint32_t>(probe[7]) << 24);
  return std::memcmp(probe, "PPU0", 4) == 0 && len == 66656;
}

void dma_saveload(Dma* dma, SaveLoadHandler* h) {
  if (!dma || !h) return;
  uint8_t block[222] = {};
  bool old_form = dma_stream_has_old_form(h);  // save streams cannot peek
  size_t len = old_form ? 216 : 222;
  size_t timer_at = old_form ? 208 : 210;
  size_t busy_at = old_form ? 212 : 214;
  // One path serves saving and loading: the block is filled from live state, the handler writes it
  // out or replaces it, and it is copied back. The channels take 8 * 26 = 208 bytes; unused bytes
  // stay 0.
  std::memcpy(block, dma->channel, sizeof(dma->channel));
  std::memcpy(block + timer_at, &dma->dma_timer, 4);
  block[busy_at] = dma->dma_busy;
  h->transfer(h, block, len);
  std::memcpy(dma->channel, block, sizeof(dma->channel));
  std::memcpy(&dma->dma_timer, block + timer_at, 4);
  dma->dma_busy = block[busy_at];
  if (old_form) dma->hdma_init_pending = 0;
  // A stream from elsewhere may hold values the registers cannot: the mode
  // and the unit index select rows of the constant tables above, and the
  // next MDMAEN would spin the timer down two units per step. Keep them to
  // what the controller itself can hold; a stream this program wrote is
  // unchanged by this.
  for (DmaChannel& c : dma->channel) {
    c.mode &= 7;
    c.offset_index &= 3;
  }
  if (dma->dma_timer > kDmaTimerMax) dma->dma_timer = kDmaTimerMax;
}
