// PPU record, register ports, save block, rollback residue and the register
// write log.
#include "hw/ppu.h"

#include <cstdlib>
#include <cstring>

#include "hw/neighbours.h"
#include "hw/ppu_internal.h"
#include "hw/ws_shadow.h"
#include "util/state_stream.h"

// The machine's PPU (defined by the machine) and the write-log source
// (defined by the DMA unit, which sets it around its transfers).
extern Ppu* g_ppu;
extern uint8_t g_ppu_wlog_src;

// The guest frame number, counted by the execution core's per-frame loop. It
// lives here, at the bottom of its readers, so the machine needs nothing above it.
uint32_t snes_frame_counter;

namespace {

// A power of two, so masking an ever-growing count with kWlogSize - 1 gives the slot.
constexpr uint32_t kWlogSize = 131072;
PpuWlogEntry s_wlog[kWlogSize];
// Counts entries appended, not a slot: it is masked at each access, and ppu_wlog_collect compares
// it with kWlogSize to tell whether old entries were overwritten.
uint32_t s_wlog_head = 0;
int s_wlog_line = 225;
// The frame in which s_wlog_line was marked. -1 matches no 32-bit frame number, so nothing counts
// as marked at start.
int64_t s_wlog_line_frame = -1;
uint8_t s_last_hdmaen = 0;
PpuVramWriteLogFn s_vram_write_log_hook = nullptr;

// A mark holds just for the frame it was made in. Until the first mark of a new frame the stamp is
// 0, which ppu_wlog_collect counts with that frame's own picture rather than the next one.
uint16_t wlog_line_stamp() {
  return (int64_t)snes_frame_counter == s_wlog_line_frame ? (uint16_t)s_wlog_line : 0;
}

void wlog_append(uint16_t addr, uint8_t value) {
  PpuWlogEntry& e = s_wlog[s_wlog_head & (kWlogSize - 1)];
  e.frame = snes_frame_counter;
  e.line = wlog_line_stamp();
  e.addr = addr;
  e.value = value;
  e.source = g_ppu_wlog_src;
  s_wlog_head++;
}

// Fills the read buffer that $2139/$213A hand out. The mask keeps the index within 32K words, so
// addresses from 0x8000 up mirror the lower half.
void prefetch_vram(Ppu* ppu) {
  ppu->vram_read_buffer = ppu->vram[ppu_getVramRemap(ppu->vram_addr, ppu->vram_remap) & 0x7FFF];
}

// Scroll values arrive low byte first through shared latches. Writing 0x34 then 0x01 gives (0x134
// & 0x3F8) | (0x34 & 7) = 0x134 on the second write. The low three bits come from a latch of their
// own because vertical writes change bgofs_latch but not bghofs_latch.
void write_hscroll(Ppu* ppu, int n, uint8_t value) {
  ppu->hscroll[n] = (uint16_t)((((value << 8) | ppu->bgofs_latch) & 0x3F8) | (ppu->bghofs_latch & 7));
  ppu->bgofs_latch = value;
  ppu->bghofs_latch = value;
}

void write_vscroll(Ppu* ppu, int n, uint8_t value) {
  ppu->vscroll[n] = (uint16_t)(((value & 3) << 8) | ppu->bgofs_latch);
  ppu->bgofs_latch = value;
}

// The low table takes whole words: the first byte waits in oam_buffer and the second commits both.
// The high table stores each byte at once. When the word address wraps to 0, access moves on to
// the other table.
void write_oam_data(Ppu* ppu, uint8_t value) {
  if (ppu->oam_in_high) {
    // The high table has 32 bytes, so the word address mirrors every 16: address 0x12 gives (0x24
    // & 0x1E) = 4, hence bytes 4 and 5.
    ppu->high_oam[((ppu->oam_addr * 2) & 0x1E) | ppu->oam_second] = value;
    if (!ppu->oam_second) {
      ppu->oam_second = 1;
    } else {
      ppu->oam_addr++;
      if (ppu->oam_addr == 0) ppu->oam_in_high = 0;
      ppu->oam_second = 0;
    }
    return;
  }
  if (!ppu->oam_second) {
    ppu->oam_buffer = value;
    ppu->oam_second = 1;
  } else {
    ppu->oam[ppu->oam_addr] = (uint16_t)((value << 8) | ppu->oam_buffer);
    ppu->oam_addr++;
    if (ppu->oam_addr == 0) ppu->oam_in_high = 1;
    ppu->oam_second = 0;
  }
}

void write_vram_data(Ppu* ppu, bool high, uint8_t value) {
  uint16_t w = ppu_getVramRemap(ppu->vram_addr, ppu->vram_remap) & 0x7FFF;
  if (high)
    ppu->vram[w] = (uint16_t)((ppu->vram[w] & 0x00FF) | (value << 8));
  else
    ppu->vram[w] = (uint16_t)((ppu->vram[w] & 0xFF00) | value);
  // The hooks run after the store and before the address step. This one gets a byte address: the
  // high byte of word 0x1000 is reported as 0x2001.
  if (s_vram_write_log_hook) s_vram_write_log_hook((uint16_t)(2 * w + (high ? 1 : 0)), value);
  if (g_text_xlate_vram_write_hook) g_text_xlate_vram_write_hook(w);  // lets a text patcher know it must rescan
  WsShadowOnVramWrite(w, ppu->vram[w]);
  // The address steps after just one of the two ports, chosen by bit 7 of $2115, so a low/high
  // pair lands in the same word.
  if ((high ? 1 : 0) == (ppu->vram_inc_on_high ? 1 : 0)) ppu->vram_addr = (uint16_t)(ppu->vram_addr + ppu->vram_inc);
}

// The buffer is refilled before the address moves, so reads lag by one word. After setting address
// 0x100, the first two stepping reads both return word 0x100 and the third returns 0x101; guest
// code expects this and discards the first read.
void read_vram_step(Ppu* ppu) {
  prefetch_vram(ppu);
  ppu->vram_addr = (uint16_t)(ppu->vram_addr + ppu->vram_inc);
}

}  // namespace

uint32_t ppu_beam_line() {
  if (!g_ppu_beam_probe) return 0;
  uint32_t h = 0, v = 0;
  g_ppu_beam_probe(g_ppu_beam_probe_ctx, &h, &v);
  return v;
}

uint8_t ppu_wlog_last_hdmaen() { return s_last_hdmaen; }

// Returns null when memory runs out. The record comes from calloc, so release it with ppu_free.
// 0xFFFF is no real scanline, so the history starts with no line recorded.
Ppu* ppu_init() {
  Ppu* ppu = (Ppu*)calloc(1, sizeof(Ppu));
  if (!ppu) return nullptr;
  ppu->oam_history_fresh = 1;
  ppu->oam_history_line = 0xFFFF;
  return ppu;
}

void ppu_free(Ppu* ppu) { free(ppu); }

void ppu_reset(Ppu* ppu) {
  if (!ppu) return;
  // The host's output binding outlives a console reset; everything else is
  // rebuilt by the guest and by the owners' per-frame calls.
  uint32_t pitch = ppu->pitch;
  uint8_t* pixels = ppu->pixels;
  uint32_t pixel_rows = ppu->pixel_rows;
  uint32_t render_flags = ppu->render_flags;
  uint32_t* m7hd_pixels = ppu->m7hd_pixels;
  uint64_t m7hd_stride = ppu->m7hd_stride;
  uint32_t m7hd_width = ppu->m7hd_width, m7hd_height = ppu->m7hd_height;
  uint32_t m7hd_scale = ppu->m7hd_scale, m7hd_state = ppu->m7hd_state;
  // Copies, because the memset below also clears the arrays inside the record. A new host-owned
  // field needs the same save and restore here, or a reset drops it.
  uint32_t overlay_stride[5];
  uint32_t* overlay_pixels[5];
  memcpy(overlay_stride, ppu->overlay_stride, sizeof overlay_stride);
  memcpy(overlay_pixels, ppu->overlay_pixels, sizeof overlay_pixels);
  memset(ppu, 0, sizeof(Ppu));
  ppu->pitch = pitch;
  ppu->pixels = pixels;
  ppu->pixel_rows = pixel_rows;
  ppu->render_flags = render_flags;
  ppu->m7hd_pixels = m7hd_pixels;
  ppu->m7hd_stride = m7hd_stride;
  ppu->m7hd_width = m7hd_width;
  ppu->m7hd_height = m7hd_height;
  ppu->m7hd_scale = m7hd_scale;
  ppu->m7hd_state = m7hd_state;
  memcpy(ppu->overlay_stride, overlay_stride, sizeof overlay_stride);
  memcpy(ppu->overlay_pixels, overlay_pixels, sizeof overlay_pixels);
  // Matches $2115 = 0, which selects a step of 1. The zero left by the memset would keep the VRAM
  // address from moving.
  ppu->vram_inc = 1;
  ppu->oam_history_fresh = 1;
  ppu->oam_history_line = 0xFFFF;
}

// Rotates the low 8, 9 or 10 address bits left by three and keeps the rest, so linear writes fill
// bitplane tiles row by row. In mode 1, 0x0021 becomes (1 << 3) | 1 = 0x0009.
uint16_t ppu_getVramRemap(uint16_t a, uint8_t mode) {
  switch (mode & 3) {
    case 1: return (uint16_t)((a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7));
    case 2: return (uint16_t)((a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7));
    case 3: return (uint16_t)((a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7));
    default: return a;
  }
}

void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value) {
  if (!ppu || reg > 0x33) return;
  // The OAM, VRAM and CGRAM data ports stay out of the log; their bulk uploads would push the
  // other register writes out of the ring.
  if (reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22) wlog_append((uint16_t)(0x2100 + reg), value);
  // Runs before the switch, so the record still holds the old register value here. Writes to a Ppu
  // other than the machine's are not noted.
  if (ppu == g_ppu) ppu_raster_note_write(ppu, reg, value);

  switch (reg) {
    case 0x00: ppu->inidisp = value; break;
    case 0x01: ppu->obsel = value; break;
    case 0x02:
      // Writing either address half reloads the working address and restarts the byte pair.
      // oamaddl and oamaddh keep the written values for the reload in ppu_handleVblank.
      ppu->oamaddl = value;
      ppu->oam_addr = value;
      ppu->oam_in_high = ppu->oamaddh & 1;
      ppu->oam_second = 0;
      break;
    case 0x03:
      ppu->oamaddh = value;
      ppu->oam_in_high = value & 1;
      ppu->oam_addr = ppu->oamaddl;
      ppu->oam_second = 0;
      break;
    case 0x04: write_oam_data(ppu, value); break;
    case 0x05: ppu->bgmode = value; break;
    case 0x06:
      ppu->mosaic = value;
      ppu->mosaic_start_line = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: ppu->bgsc[reg - 0x07] = value; break;
    case 0x0B: case 0x0C: ppu->bg_tile_adr[reg - 0x0B] = value; break;
    case 0x0D:
      // This port feeds two registers, each with its own latch: the 13-bit mode 7 scroll through
      // m7_latch and the BG1 scroll through the background latches. The mode 7 sign stays at bit
      // 12 and is not extended here.
      ppu->m7matrix[6] = (int16_t)(((value & 0x1F) << 8) | ppu->m7_latch);
      ppu->m7_latch = value;
      write_hscroll(ppu, 0, value);
      break;
    case 0x0E:
      ppu->m7matrix[7] = (int16_t)(((value & 0x1F) << 8) | ppu->m7_latch);
      ppu->m7_latch = value;
      write_vscroll(ppu, 0, value);
      break;
    case 0x0F: write_hscroll(ppu, 1, value); break;
    case 0x10: write_vscroll(ppu, 1, value); break;
    case 0x11: write_hscroll(ppu, 2, value); break;
    case 0x12: write_vscroll(ppu, 2, value); break;
    case 0x13: write_hscroll(ppu, 3, value); break;
    case 0x14: write_vscroll(ppu, 3, value); break;
    case 0x15: {
      static const uint8_t kInc[4] = {1, 32, 128, 128};
      ppu->vram_inc = kInc[value & 3];
      ppu->vram_remap = (value >> 2) & 3;
      ppu->vram_inc_on_high = (value >> 7) & 1;
      break;
    }
    case 0x16:
      ppu->vram_addr = (uint16_t)((ppu->vram_addr & 0xFF00) | value);
      // Each address half refetches, so after the second one the buffer holds the word at the
      // complete address.
      prefetch_vram(ppu);
      break;
    case 0x17:
      ppu->vram_addr = (uint16_t)((value << 8) | (ppu->vram_addr & 0xFF));
      prefetch_vram(ppu);
      break;
    case 0x18: write_vram_data(ppu, false, value); break;
    case 0x19: write_vram_data(ppu, true, value); break;
    case 0x1A: ppu->m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      // Slots 0-3 take full 16-bit values, low byte first. The latch is shared with slots 4-7, so
      // an unrelated mode 7 write between the two bytes replaces the pending low byte.
      ppu->m7matrix[reg - 0x1B] = (int16_t)((value << 8) | ppu->m7_latch);
      ppu->m7_latch = value;
      break;
    case 0x1F: case 0x20:
      ppu->m7matrix[4 + reg - 0x1F] = (int16_t)(((value & 0x1F) << 8) | ppu->m7_latch);
      ppu->m7_latch = value;
      break;
    case 0x21:
      ppu->cgram_addr = value;
      ppu->cgram_second = 0;
      break;
    case 0x22:
      // A colour changes when its second byte arrives; the first just waits in the buffer. Writing
      // $2121 drops a half-finished pair.
      if (!ppu->cgram_second) {
        ppu->cgram_buffer = value;
      } else {
        ppu->cgram[ppu->cgram_addr] = (uint16_t)((value << 8) | ppu->cgram_buffer);
        ppu->cgram_addr++;
      }
      ppu->cgram_second ^= 1;
      break;
    case 0x23: case 0x24: case 0x25: ppu->windowsel[reg - 0x23] = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: ppu->window[reg - 0x26] = value; break;
    case 0x2A: case 0x2B: ppu->wbgobjlog[reg - 0x2A] = value; break;
    case 0x2C: ppu->tm = value; break;
    case 0x2D: ppu->ts = value; break;
    case 0x2E: ppu->tmw = value; break;
    case 0x2F: ppu->tsw = value; break;
    case 0x30: ppu->cgwsel = value; break;
    case 0x31: ppu->cgadsub = value; break;
    // Bits 7, 6 and 5 select blue, green and red, and one write may set several. 0x8A sets blue to
    // 10 (0x2800) and leaves the others; 0xE0 clears all three.
    case 0x32: {
      uint16_t c = value & 0x1F;
      if (value & 0x80) ppu->fixed_color = (uint16_t)((ppu->fixed_color & ~(0x1F << 10)) | (c << 10));
      if (value & 0x40) ppu->fixed_color = (uint16_t)((ppu->fixed_color & ~(0x1F << 5)) | (c << 5));
      if (value & 0x20) ppu->fixed_color = (uint16_t)((ppu->fixed_color & ~0x1F) | c);
      break;
    }
    case 0x33: ppu->setini = value; break;
  }
}

uint8_t ppu_read(Ppu* ppu, uint8_t reg) {
  if (!ppu) return 0;
  switch (reg) {
    case 0x34: case 0x35: case 0x36: {
      // Signed 16 x 8 bit product, using the byte last written to $211C. With slot 0 = 0x0200 and
      // that byte 0xFF (-1), the product is -512, read back as 0x00, 0xFE, 0xFF.
      int32_t product = (int32_t)ppu->m7matrix[0] * (int8_t)((uint16_t)ppu->m7matrix[1] >> 8);
      return (uint8_t)((uint32_t)product >> (8 * (reg - 0x34)));
    }
    case 0x37: {
      uint32_t h = 0, v = 0;
      if (g_ppu_beam_probe) g_ppu_beam_probe(g_ppu_beam_probe_ctx, &h, &v);
      // Four probe units make one dot, so 400 latches as 100. Without a probe both counters latch
      // 0. Clearing the two flags makes the next counter reads start at the low byte.
      ppu->hcount_latch = (uint16_t)(h / 4);
      ppu->vcount_latch = (uint16_t)v;
      ppu->hcount_second = 0;
      ppu->vcount_second = 0;
      ppu->counters_latched = 1;
      return 0;
    }
    case 0x38: {
      uint8_t r;
      // Shares address and byte flag with write_oam_data, so a read also moves the position of the
      // next write.
      if (ppu->oam_in_high) {
        r = ppu->high_oam[((ppu->oam_addr * 2) & 0x1E) | ppu->oam_second];
        if (!ppu->oam_second) {
          ppu->oam_second = 1;
        } else {
          ppu->oam_addr++;
          if (ppu->oam_addr == 0) ppu->oam_in_high = 0;
          ppu->oam_second = 0;
        }
      } else if (!ppu->oam_second) {
        r = (uint8_t)ppu->oam[ppu->oam_addr];
        ppu->oam_second = 1;
      } else {
        r = (uint8_t)(ppu->oam[ppu->oam_addr] >> 8);
        ppu->oam_addr++;
        if (ppu->oam_addr == 0) ppu->oam_in_high = 1;
        ppu->oam_second = 0;
      }
      return r;
    }
    case 0x39: {
      uint8_t r = (uint8_t)ppu->vram_read_buffer;
      // The byte is taken before the step, which overwrites the buffer.
      if (!ppu->vram_inc_on_high) read_vram_step(ppu);
      return r;
    }
    case 0x3A: {
      uint8_t r = (uint8_t)(ppu->vram_read_buffer >> 8);
      if (ppu->vram_inc_on_high) read_vram_step(ppu);
      return r;
    }
    case 0x3B: {
      uint8_t r;
      if (!ppu->cgram_second) {
        r = (uint8_t)ppu->cgram[ppu->cgram_addr];
      } else {
        // Colours have 15 bits; the top bit is stored as written but masked out on reading.
        r = (uint8_t)((ppu->cgram[ppu->cgram_addr] >> 8) & 0x7F);
        ppu->cgram_addr++;
      }
      ppu->cgram_second ^= 1;
      return r;
    }
    case 0x3C: {
      // The latched counter has nine bits: the low byte comes first, then bit 8 alone.
      uint8_t r = ppu->hcount_second ? (uint8_t)((ppu->hcount_latch >> 8) & 1) : (uint8_t)ppu->hcount_latch;
      ppu->hcount_second ^= 1;
      return r;
    }
    case 0x3D: {
      uint8_t r = ppu->vcount_second ? (uint8_t)((ppu->vcount_latch >> 8) & 1) : (uint8_t)ppu->vcount_latch;
      ppu->vcount_second ^= 1;
      return r;
    }
    case 0x3E: return (uint8_t)((ppu->time_over << 7) | (ppu->range_over << 6) | 1);
    case 0x3F: {
      // The latch flag is reported before it is cleared, so a second read shows it as 0 unless
      // $2137 was read in between.
      uint8_t r = (uint8_t)((ppu->frame_odd << 7) | (ppu->counters_latched << 6) | 3);
      ppu->counters_latched = 0;
      ppu->hcount_second = 0;
      ppu->vcount_second = 0;
      return r;
    }
    default: return 0;
  }
}

void ppu_checkOverscan(Ppu* ppu) {
  if (!ppu) return;
  ppu->frame_overscan = (ppu->setini >> 2) & 1;
}

void ppu_handleVblank(Ppu* ppu) {
  if (!ppu) return;
  // The OAM address is reloaded only with the display on; under forced blank the guest's current
  // position survives.
  if (!(ppu->inidisp & 0x80)) {
    ppu->oam_addr = ppu->oamaddl;
    ppu->oam_in_high = ppu->oamaddh & 1;
    ppu->oam_second = 0;
  }
  ppu->frame_interlace = ppu->setini & 1;
}

void ppu_saveload(Ppu* ppu, SaveLoadHandler* handler) {
  if (!ppu || !handler) return;
  // The body size is part of the tag, so a state whose blocks add up to another size does not
  // match.
  const uint8_t expected[kPpuSaveTagSize] = {'P', 'P', 'U', '0',
                                             (uint8_t)(kPpuSaveBodySize & 0xFF),
                                             (uint8_t)((kPpuSaveBodySize >> 8) & 0xFF),
                                             (uint8_t)((kPpuSaveBodySize >> 16) & 0xFF),
                                             (uint8_t)(kPpuSaveBodySize >> 24)};
  uint8_t tag[kPpuSaveTagSize];
  // Starting from the expected bytes lets one transfer call serve both directions: saving writes
  // them out, loading replaces them with what the stream holds.
  memcpy(tag, expected, sizeof tag);
  handler->transfer(handler, tag, sizeof tag);
  // The tag is the one fixed landmark in a machine stream: a load that does
  // not find it is reading something else, and must not go on overwriting the
  // picture unit with it.
  if (!handler->saving && memcmp(tag, expected, sizeof tag) != 0) RtlStateStreamFail(handler);
  // Copies a run of consecutive fields starting at inidisp, and the next call does the same from
  // cgram. The field order in Ppu is therefore the save format; moving or inserting a field in
  // either run changes it.
  handler->transfer(handler, &ppu->inidisp, kPpuRegisterBlockSize);
  handler->transfer(handler, ppu->cgram, kPpuSaveMemorySize);
}

void ppu_rb_residue_get(const Ppu* ppu, PpuRbResidue* r) {
  if (!ppu || !r) return;
  // Clears padding too, so equal states give equal bytes.
  memset(r, 0, sizeof *r);
  r->oam_addr = ppu->oam_addr;
  r->oam_in_high = ppu->oam_in_high;
  r->oam_second = ppu->oam_second;
  r->oam_buffer = ppu->oam_buffer;
  r->oam_history_line = ppu->oam_history_line;
  memcpy(r->oam_history_x, ppu->oam_history_x, sizeof r->oam_history_x);
  memcpy(r->oam_history_key, ppu->oam_history_key, sizeof r->oam_history_key);
  memcpy(r->oam_history_seen, ppu->oam_history_seen, sizeof r->oam_history_seen);
  memcpy(r->oam_history_hold, ppu->oam_history_hold, sizeof r->oam_history_hold);
}

void ppu_rb_residue_set(Ppu* ppu, const PpuRbResidue* r) {
  if (!ppu || !r) return;
  ppu->oam_addr = r->oam_addr;
  ppu->oam_in_high = r->oam_in_high ? 1 : 0;
  // Forced to 0 or 1 because it is ORed into the high table index, where a larger value would
  // select a different byte.
  ppu->oam_second = r->oam_second ? 1 : 0;
  ppu->oam_buffer = r->oam_buffer;
  ppu->oam_history_line = r->oam_history_line;
  memcpy(ppu->oam_history_x, r->oam_history_x, sizeof r->oam_history_x);
  memcpy(ppu->oam_history_key, r->oam_history_key, sizeof r->oam_history_key);
  memcpy(ppu->oam_history_seen, r->oam_history_seen, sizeof r->oam_history_seen);
  memcpy(ppu->oam_history_hold, r->oam_history_hold, sizeof r->oam_history_hold);
}

void PpuResetWidescreenOamHistory(Ppu* ppu) {
  if (!ppu) return;
  ppu->oam_history_fresh = 1;
  ppu->oam_history_line = 0xFFFF;
  memset(ppu->oam_history_x, 0, sizeof ppu->oam_history_x);
  memset(ppu->oam_history_key, 0, sizeof ppu->oam_history_key);
  memset(ppu->oam_history_seen, 0, sizeof ppu->oam_history_seen);
  memset(ppu->oam_history_hold, 0, sizeof ppu->oam_history_hold);
}

// ---- register write log ----

void ppu_wlog_note_reg(uint16_t addr, uint8_t value) {
  // Kept apart from the ring, so ppu_wlog_last_hdmaen still answers after the entry has been
  // overwritten.
  if (addr == 0x420C) s_last_hdmaen = value;
  wlog_append(addr, value);
}

void ppu_wlog_mark_line(int line) {
  // Writes after this call take effect from the following line: after mark 224 they are stamped
  // 225, which ppu_wlog_collect assigns to the next frame's picture.
  s_wlog_line = line + 1;
  s_wlog_line_frame = snes_frame_counter;
}

void ppu_wlog_position(uint32_t* frame_out, uint16_t* line_out) {
  if (frame_out) *frame_out = snes_frame_counter;
  if (line_out) *line_out = wlog_line_stamp();
}

int ppu_wlog_collect(uint32_t frame, PpuWlogEntry* items, int capacity, int* evicted_out) {
  uint32_t retained = s_wlog_head < kWlogSize ? s_wlog_head : kWlogSize;
  // With 131080 entries appended, 131072 are retained and the first is number 8.
  uint32_t first = s_wlog_head - retained;
  if (evicted_out) {
    *evicted_out = 0;
    if (s_wlog_head > kWlogSize) {
      const PpuWlogEntry& oldest = s_wlog[first & (kWlogSize - 1)];
      // If the oldest surviving entry already lies inside or after the wanted span, earlier writes
      // of that span may have been overwritten. This is reported even when the caller passes no
      // item buffer.
      if (oldest.frame > frame - 1 || (oldest.frame == frame - 1 && oldest.line > 224)) *evicted_out = 1;
    }
  }
  if (!items || capacity < 1 || retained == 0) return 0;
  int n = 0;
  for (uint32_t i = 0; i < retained && n < capacity; i++) {
    const PpuWlogEntry& e = s_wlog[(first + i) & (kWlogSize - 1)];
    if (e.frame == frame - 1 && e.line >= 225) {
      items[n] = e;
      items[n].frame = frame;
      items[n].line = 0xFFFF;
      n++;
    } else if (e.frame == frame && e.line <= 224) {
      items[n++] = e;
    }
  }
  return n;
}

void ppu_set_vram_write_log_hook(PpuVramWriteLogFn fn) { s_vram_write_log_hook = fn; }
