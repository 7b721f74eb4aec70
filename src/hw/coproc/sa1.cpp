/*
 * Emulates the SA-1: a second 65C816 core with its own bus, sharing ROM, BW-RAM and I-RAM with the
 * S-CPU, plus DMA, character conversion, arithmetic, a bit reader and timers. sa1_sync runs the
 * core up to a master time, raising interrupts before each instruction and charging bus waits to
 * the clock and timers after it. The S-CPU enters through the sa1_cpu_* calls, which work on the
 * same registers and memories. Reads by the SA-1 go through a page map that has to be rebuilt
 * whenever a bank register, the BW-RAM window or a loaded state changes it.
 */
#include "hw/coproc/sa1.h"

#include <cstdlib>
#include <cstring>

#include "hw/coproc/sa1_step.h"
#include "hw/interp816.h"
#include "util/state_stream.h"

namespace {

inline bool lorom_half(uint8_t bank) { return (bank & 0x40) == 0; }  // $00-$3F, $80-$BF

// ---------------------------------------------------------------- ROM
// The ROM offset of a bank and address through the bank controller, or -1.
inline int64_t rom_offset(const Sa1* s, uint8_t bank, uint16_t off) {
  if (!s->rom) return -1;
  uint32_t lin;
  if (lorom_half(bank) && off >= 0x8000) {
    // Banks $80-$BF continue 2 MB above $00-$3F, and each bank adds 32 KB. Bank $A0 at $8000 gives
    // 0x300000, block 3; if that block's mode bit is set with value 5, it becomes 0x500000.
    lin = ((bank & 0x80) ? (1u << 21) : 0) | (static_cast<uint32_t>(bank & 0x3F) << 15) | (off & 0x7FFF);
    const int block = (lin >> 20) & 3;
    if (s->r.bank_mode[block]) lin = (lin & 0xFFFFF) | (static_cast<uint32_t>(s->r.bank_value[block] & 7) << 20);
  } else if (bank >= 0xC0) {
    // Banks $C0-$FF go through bank_value whatever the mode bit says, one register per 16 banks.
    const int block = (bank - 0xC0) >> 4;
    lin = (static_cast<uint32_t>(s->r.bank_value[block] & 7) << 20) |
          (((static_cast<uint32_t>(bank) << 16 | off) - 0xC00000) & 0xFFFFF);
  } else {
    return -1;
  }
  // A ROM smaller than the mapped range repeats. The mask is a quick form of the remainder for
  // power-of-two sizes.
  return s->rom_pow2 ? (lin & s->rom_mask) : (lin % s->rom_size);
}

// The vector bytes the S-CPU sees replaced, or -1.
inline int vector_override(const Sa1* s, uint8_t bank, uint16_t off) {
  // Replacement applies to the native NMI and IRQ vectors in banks $00 and $80. -1 is outside the
  // byte range, so a replaced byte of 0 is still recognised.
  if ((bank & 0x7F) != 0) return -1;
  if ((off == 0xFFEA || off == 0xFFEB) && s->r.scnt_nmi_vector)
    return static_cast<uint8_t>(off & 1 ? s->r.snv >> 8 : s->r.snv);
  if ((off == 0xFFEE || off == 0xFFEF) && s->r.scnt_irq_vector)
    return static_cast<uint8_t>(off & 1 ? s->r.siv >> 8 : s->r.siv);
  return -1;
}

inline uint8_t rom_read(const Sa1* s, uint8_t bank, uint16_t off, uint8_t open_bus) {
  int v = vector_override(s, bank, off);
  if (v >= 0) return static_cast<uint8_t>(v);
  int64_t at = rom_offset(s, bank, off);
  return at < 0 ? open_bus : s->rom[at];
}

// ---------------------------------------------------------------- BW-RAM
inline int64_t bwram_offset(const Sa1* s, uint32_t addr) {
  // Mirrors addresses beyond the memory size. size is nonzero whenever bwram is set, because
  // sa1_create drops the pointer for an empty memory.
  if (!s->bwram) return -1;
  const uint32_t size = s->bwram_size;
  return (size & (size - 1)) == 0 ? (addr & (size - 1)) : (addr % size);
}

inline uint8_t* bwram_at(Sa1* s, uint32_t addr) {
  const int64_t at = bwram_offset(s, addr);
  return at < 0 ? nullptr : &s->bwram[at];
}

inline bool bwram_writable(const Sa1* s, uint32_t addr) {
  // Either CPU's enable bit opens all of BW-RAM for both. Otherwise the first 256 << bwpa bytes
  // are protected: bwpa 2 protects 1 KB, and 15 covers the whole 256 KB range compared here.
  return s->r.sbwe || s->r.cbwe || (addr & 0x3FFFF) >= (256u << (s->r.bwpa & 15));
}

inline void bwram_write(Sa1* s, uint32_t addr, uint8_t v) {
  if (!bwram_writable(s, addr)) return;
  if (uint8_t* p = bwram_at(s, addr)) *p = v;
}

// Packed-pixel view: a byte address selects a 2- or 4-bit pixel.
uint8_t bitmap_read(Sa1* s, uint32_t addr, uint8_t open_bus) {
  // Four pixels share a byte, lowest bits first: pixel address 5 is bits 2-3 of byte 1.
  if (s->r.bbf_2bit) {
    uint8_t* p = bwram_at(s, addr >> 2);
    return p ? static_cast<uint8_t>((*p >> ((addr & 3) * 2)) & 3) : open_bus;
  }
  uint8_t* p = bwram_at(s, addr >> 1);
  return p ? static_cast<uint8_t>((addr & 1) ? *p >> 4 : *p & 15) : open_bus;
}

void bitmap_write(Sa1* s, uint32_t addr, uint8_t v) {
  // Protection is checked on the byte holding the pixel, not on the pixel address. The write then
  // changes that pixel's bits and keeps its neighbours.
  const uint32_t byte = s->r.bbf_2bit ? addr >> 2 : addr >> 1;
  if (!bwram_writable(s, byte)) return;
  uint8_t* p = bwram_at(s, byte);
  if (!p) return;
  if (s->r.bbf_2bit) {
    const int sh = (addr & 3) * 2;
    *p = static_cast<uint8_t>((*p & ~(3 << sh)) | ((v & 3) << sh));
  } else if (addr & 1) {
    *p = static_cast<uint8_t>((*p & 0x0F) | (v & 15) << 4);
  } else {
    *p = static_cast<uint8_t>((*p & 0xF0) | (v & 15));
  }
}

// ---------------------------------------------------------------- read map
// A page is mapped only when its 4096 bytes are contiguous in the host array
// (small or odd-sized memories wrap inside a page and keep the full decode).
const uint8_t* contiguous_page(const uint8_t* base, int64_t first, int64_t last) {
  // An unmapped first byte is -1, and a wrap inside the page breaks the distance of 0xFFF. Both
  // give null.
  return (first >= 0 && last - first == 0xFFF) ? base + first : nullptr;
}

// Fills a pointer for each 4 KB page of the 16 MB space so that sa1_bus_read can skip the
// decoding. A null page, such as I-RAM, registers, vectors or pixel views, takes the full decode.
// The pointers depend on the bank registers, bmap_bank and bmap_bitmap, so a change to one of
// those has to end up here.
void rebuild_read_map(Sa1* s) {
  for (uint32_t page = 0; page < 4096; page++) {
    const uint8_t bank = static_cast<uint8_t>(page >> 4);
    const uint16_t off = static_cast<uint16_t>(page << 12);
    const uint8_t* p = nullptr;
    uint8_t bwram = 0;
    if (lorom_half(bank)) {
      // The top page of banks $00/$80 holds the vectors the SA-1 or the
      // S-CPU may see replaced.
      if (off >= 0x8000 && !(off == 0xF000 && (bank & 0x7F) == 0)) {
        p = contiguous_page(s->rom, rom_offset(s, bank, off), rom_offset(s, bank, off | 0xFFF));
      } else if ((off == 0x6000 || off == 0x7000) && !s->r.bmap_bitmap) {
        // bmap_bank picks an 8 KB block, and the two 4 KB pages of the window are its halves. In
        // bitmap mode they stay unmapped, since a byte there has to be unpacked.
        const uint32_t a = (static_cast<uint32_t>(s->r.bmap_bank & 0x7F) << 13) | (off & 0x1FFF);
        p = contiguous_page(s->bwram, bwram_offset(s, a), bwram_offset(s, a | 0xFFF));
        bwram = 1;
      }
    } else if (bank >= 0xC0) {
      p = contiguous_page(s->rom, rom_offset(s, bank, off), rom_offset(s, bank, off | 0xFFF));
    } else if (bank >= 0x40 && bank <= 0x5F) {
      const uint32_t a = (static_cast<uint32_t>(bank) << 16 | off) - 0x400000;
      p = contiguous_page(s->bwram, bwram_offset(s, a), bwram_offset(s, a | 0xFFF));
      bwram = 1;
    }
    s->read_page[page] = p;
    // The flag adds one wait cycle in the fast path.
    s->read_page_bwram[page] = p ? bwram : 0;
  }
}

// The bank registers, a reset or a loaded state may have moved the ROM under
// both CPUs.
void bank_mapping_changed(Sa1* s) {
  // The counter is shared by all instances, so a replaced chip does not bring back an epoch still
  // remembered for the old one. Zero is skipped because sa1_cpu_rom_epoch returns it for a null
  // chip.
  static uint32_t s_epochs;
  if (++s_epochs == 0) s_epochs = 1;
  s->cpu_rom_epoch = s_epochs;
  rebuild_read_map(s);
}

// ---------------------------------------------------------------- S-CPU ROM bytes
void clear_cpu_rom_bytes(Sa1* s) {
  // The maximum due time keeps the quick comparison in take_due_cpu_rom_bytes false while the
  // queue is empty.
  s->cpu_rom_bytes_first = 0;
  s->cpu_rom_bytes_count = 0;
  s->cpu_rom_byte_due = UINT64_MAX;
}

// The waiting S-CPU bytes whose time the clock has reached, oldest first.
[[gnu::noinline]] void take_cpu_rom_bytes(Sa1* s) {
  // S-CPU ROM bytes change the open bus at their own time, so they wait in a 16-entry ring until
  // the SA-1 clock gets there. Entries have to be in time order, because the loop stops at the
  // first one still in the future.
  while (s->cpu_rom_bytes_count && s->cpu_rom_byte_time[s->cpu_rom_bytes_first] <= s->master_clock) {
    s->open_bus = s->cpu_rom_byte[s->cpu_rom_bytes_first];
    s->cpu_rom_bytes_first = static_cast<uint8_t>((s->cpu_rom_bytes_first + 1) & 15);
    s->cpu_rom_bytes_count--;
  }
  s->cpu_rom_byte_due = s->cpu_rom_bytes_count ? s->cpu_rom_byte_time[s->cpu_rom_bytes_first] : UINT64_MAX;
}

inline void take_due_cpu_rom_bytes(Sa1* s) {
  if (__builtin_expect(s->cpu_rom_byte_due <= s->master_clock, 0)) take_cpu_rom_bytes(s);
}

// ---------------------------------------------------------------- conversion
inline int depth_code(const Sa1* s) { return s->r.cdma_depth > 2 ? 2 : s->r.cdma_depth; }

// Pixels 0-7 of one bitmap line of n = 8 >> c bytes.
void unpack_line(const uint8_t* bytes, int c, uint8_t px[8]) {
  // The leftmost pixel sits in the lowest bits of its byte.
  for (int x = 0; x < 8; x++) {
    if (c == 0) px[x] = bytes[x];
    else if (c == 1) px[x] = static_cast<uint8_t>((bytes[x >> 1] >> ((x & 1) * 4)) & 15);
    else px[x] = static_cast<uint8_t>((bytes[x >> 2] >> ((x & 3) * 2)) & 3);
  }
}

// Planar byte p of eight pixels: bit 7 - x holds bit p of pixel x.
inline uint8_t plane_byte(const uint8_t px[8], int p) {
  uint8_t b = 0;
  for (int x = 0; x < 8; x++) b |= static_cast<uint8_t>(((px[x] >> p) & 1) << (7 - x));
  return b;
}

// Type 1: the S-CPU reads BW-RAM address t and is served converted
// characters from I-RAM.
uint8_t conversion1_read(Sa1* s, uint32_t t, uint8_t open_bus) {
  // Reading a character's first byte converts the whole character into I-RAM at dda; its other
  // bytes are then served from there. Reads at other offsets return whatever the last conversion
  // left, so a character must be read from its start.
  const int c = depth_code(s);
  const uint32_t char_bytes = 64u >> c;
  const uint32_t offset = t & (char_bytes - 1);
  const uint32_t dda = s->r.dda;
  if (offset != 0) return s->iram[(dda + offset) & 0x7FF];
  const uint32_t size = s->bwram_size;
  // Without BW-RAM the size is 0, and the remainder would divide by zero.
  const uint32_t o = s->bwram ? (t - s->r.sda) % size : 0;
  const uint32_t k = o >> (6 - c);
  const uint32_t w = s->r.cdma_width > 5 ? 5 : s->r.cdma_width;
  const uint32_t line_len = (8u << w) >> c;
  // Steps over whole character rows, then over characters within the row. At 4 bits and 4
  // characters per line, a line is 16 bytes and character 5 starts at 128 + 4 = sda + 132.
  const uint32_t first = s->r.sda + (k >> w) * 8 * line_len + ((k & ((1u << w) - 1)) << (3 - c));
  const int n = 8 >> c;
  for (uint32_t i = 0; i < 8; i++) {
    uint8_t bytes[8];
    for (int j = 0; j < n; j++) {
      uint8_t* p = bwram_at(s, first + i * line_len + j);
      bytes[j] = p ? *p : open_bus;
    }
    uint8_t px[8];
    unpack_line(bytes, c, px);
    for (int q = 0; q < n / 2; q++) {
      // Planes are stored in pairs: two bytes per row for planes 0 and 1, with the next pair 16
      // bytes further on.
      s->iram[(dda + 2 * i + 16 * q) & 0x7FF] = plane_byte(px, 2 * q);
      s->iram[(dda + 2 * i + 16 * q + 1) & 0x7FF] = plane_byte(px, 2 * q + 1);
    }
  }
  return s->iram[dda & 0x7FF];
}

// Type 2: one row of eight pixels from the bitmap register file.
void conversion2_row(Sa1* s) {
  // Rows alternate between the two halves of the 16-entry register file, and conv_row counts 16 of
  // them, which makes two characters. At 4 bits, row 9 lands at 32 + 2 = 34 from the aligned dda.
  const int c = depth_code(s);
  const uint8_t row = s->conv_row & 15;
  uint8_t px[8];
  for (int x = 0; x < 8; x++) px[x] = s->r.brf[(row & 1) * 8 + x];
  const uint32_t base =
      ((static_cast<uint32_t>(row & 8)) << (3 - c)) + (row & 7) * 2 + (s->r.dda & ~((1u << (7 - c)) - 1));
  for (int p = 0; p < (8 >> c); p++) s->iram[(base + (p & 1) + 16 * (p >> 1)) & 0x7FF] = plane_byte(px, p);
  s->conv_row = static_cast<uint8_t>((row + 1) & 15);
}

// ---------------------------------------------------------------- DMA
void normal_dma(Sa1* s) {
  // Copies the whole block at the moment a register write starts it, and charges the time to
  // extra_cycles. A length of 0 means 65536 bytes.
  uint32_t count = s->r.dtc ? s->r.dtc : 65536;
  uint32_t src = s->r.sda & 0xFFFFFF, dst = s->r.dda & 0xFFFFFF;
  const uint8_t source = s->r.dcnt_source & 3;
  const bool to_bwram = s->r.dcnt_dest_bwram;
  // ROM to I-RAM takes one cycle a byte; the other combinations take two.
  const uint32_t per_byte = (source == 0 && !to_bwram) ? 1 : 2;
  for (; count; count--) {
    uint8_t v;
    switch (source) {
      case 0: v = rom_read(s, static_cast<uint8_t>(src >> 16), static_cast<uint16_t>(src), s->open_bus); break;
      case 1: {
        uint8_t* p = bwram_at(s, src);
        v = p ? *p : s->open_bus;
        break;
      }
      case 2: v = s->iram[src & 0x7FF]; break;
      default: v = s->open_bus; break;
    }
    // BW-RAM destinations obey write protection, while I-RAM ones do not consult the per-page
    // write masks.
    if (to_bwram) bwram_write(s, dst, v);
    else s->iram[dst & 0x7FF] = v;
    s->extra_cycles += per_byte;
    src = (src + 1) & 0xFFFFFF;
    dst = (dst + 1) & 0xFFFFFF;
  }
  // The count ends at zero, and the flag becomes an interrupt if cie_dma is set.
  s->r.dtc = 0;
  s->r.cfr_dma = 1;
}

// ---------------------------------------------------------------- arithmetic
void arithmetic(Sa1* s) {
  // Runs when the high byte of mb is written, so ma and the mode have to be set before that.
  Sa1Regs& r = s->r;
  constexpr uint64_t k40 = (uint64_t{1} << 40) - 1;
  if (r.mcnt_div) {
    // Dividing by zero gives quotient and remainder 0.
    if (r.mb == 0) {
      r.mr = 0;
    } else {
      // The dividend is signed and the divisor unsigned. The remainder is made non-negative and
      // the quotient adjusted to match: -7 / 2 gives remainder 1 and quotient -4, stored as
      // 0x0001FFFC.
      const int32_t a = r.ma, b = r.mb;
      int32_t rem = a % b;
      if (rem < 0) rem += b;
      const int32_t q = (a - rem) / b;
      r.mr = static_cast<uint64_t>(static_cast<uint32_t>(rem) & 0xFFFF) << 16 | (static_cast<uint32_t>(q) & 0xFFFF);
    }
    r.ma = 0;
    r.mb = 0;
  } else if (r.mcnt_acc) {
    // The running sum is cut to 40 bits. of is set when the sum leaves that range, and a later sum
    // inside it does not clear the flag.
    const int64_t sum = static_cast<int64_t>(r.mr) + static_cast<int64_t>(r.ma) * static_cast<int16_t>(r.mb);
    if (sum < 0 || static_cast<uint64_t>(sum) > k40) r.of = 1;
    r.mr = static_cast<uint64_t>(sum) & k40;
    // ma is kept after a product, so the next one needs just a new mb. Division clears both.
    r.mb = 0;
  } else {
    const int32_t p = static_cast<int32_t>(r.ma) * static_cast<int16_t>(r.mb);
    // Goes through 32 unsigned bits, so a negative product leaves the top 8 of the 40 bits zero:
    // -1 is stored as 0xFFFFFFFF.
    r.mr = static_cast<uint32_t>(p);
    r.mb = 0;
  }
}

// ---------------------------------------------------------------- bit reader
uint8_t varlen_byte(Sa1* s, uint32_t addr) {
  // The bit reader has its own address map: I-RAM, BW-RAM and ROM, with 0xFF for everything else,
  // registers included. Its $6000 window is placed by bmaps, not by bmap_bank. It adds no wait
  // cycles and leaves the open bus alone.
  const uint8_t bank = static_cast<uint8_t>(addr >> 16);
  const uint16_t off = static_cast<uint16_t>(addr);
  if (lorom_half(bank)) {
    if (off < 0x0800 || (off >= 0x3000 && off < 0x3800)) return s->iram[off & 0x7FF];
    if (off >= 0x6000 && off < 0x8000) {
      uint8_t* p = bwram_at(s, (static_cast<uint32_t>(s->r.bmaps & 0x1F) << 13) | (off & 0x1FFF));
      return p ? *p : s->open_bus;
    }
    if (off >= 0x8000) return rom_read(s, bank, off, s->open_bus);
    return 0xFF;
  }
  if (bank >= 0x40 && bank <= 0x4F) {
    uint8_t* p = bwram_at(s, addr & 0xFFFFF);
    return p ? *p : s->open_bus;
  }
  if (bank >= 0xC0) return rom_read(s, bank, off, s->open_bus);
  return 0xFF;
}

uint16_t varlen_bits(Sa1* s) {
  // Three bytes are needed because 16 bits starting at bit 7 reach bit 22.
  const uint32_t v = varlen_byte(s, s->r.vda & 0xFFFFFF) | varlen_byte(s, (s->r.vda + 1) & 0xFFFFFF) << 8 |
                     static_cast<uint32_t>(varlen_byte(s, (s->r.vda + 2) & 0xFFFFFF)) << 16;
  return static_cast<uint16_t>(v >> (s->r.bitpos & 7));
}

void varlen_advance(Sa1* s) {
  // Moves the position by the field length, whole bytes into vda and the rest into bitpos. From
  // bit 5, a length of 6 gives 11 bits: one byte on, at bit 3.
  const uint32_t len = s->r.vbd_len ? s->r.vbd_len : 16;
  const uint32_t total = len + (s->r.bitpos & 7);
  s->r.vda = (s->r.vda + (total >> 3)) & 0xFFFFFF;
  s->r.bitpos = total & 7;
}

// ---------------------------------------------------------------- timers
void timers_advance_slow(Sa1* s, uint32_t n);

// Most steps neither wrap the H counter nor pass the H match point: below
// timer_fast_limit nothing but the count changes.
inline void timers_advance(Sa1* s, uint32_t n) {
  const uint32_t next = s->timer_h + n;
  if (__builtin_expect(next < s->timer_fast_limit, 1)) {
    s->timer_h = next;
    return;
  }
  timers_advance_slow(s, n);
}

// The end of the period, or the match point while the count is still short
// of it and H matching is on.
void refresh_timer_fast_limit(Sa1* s) {
  const Sa1Regs& r = s->r;
  const uint32_t period = r.tmc_linear ? 2048 : 1364;
  // The H counter runs in master clocks, four to each hcnt unit.
  const uint32_t target = static_cast<uint32_t>(r.hcnt) * 4;
  uint32_t limit = period;
  // Once the count has reached the match point, the period end becomes the limit, so the same
  // match is not looked for again on this line.
  if (r.tmc_h && s->timer_h < target && target < limit) limit = target;
  // A count beyond the period, possible after a mode change, gives 0, which forces the slow path
  // to bring it back in range.
  s->timer_fast_limit = s->timer_h < period ? limit : 0;
}

// Advances in pieces that end at the period boundary, so that matches and line changes are all
// seen however large n is. From 1360 with a period of 1364, 10 clocks run as 4, a new line, then
// 6.
void timers_advance_slow(Sa1* s, uint32_t n) {
  Sa1Regs& r = s->r;
  const uint32_t period = r.tmc_linear ? 2048 : 1364;
  const uint16_t vmax = r.tmc_linear ? 512 : 262;
  const uint32_t target = static_cast<uint32_t>(r.hcnt) * 4;
  while (n) {
    if (s->timer_h >= period) s->timer_h %= period;  // the mode changed under a running count
    const uint32_t step = n < period - s->timer_h ? n : period - s->timer_h;
    const uint32_t before = s->timer_h;
    s->timer_h += step;
    n -= step;
    // Fires when the step passes or lands on the match point. Position 0 is left to the wrap
    // below, and a target at or beyond the period does not match.
    if (r.tmc_h && target != 0 && before < target && target <= s->timer_h && target < period) {
      if (!r.tmc_v || s->timer_v == r.vcnt) r.cfr_timer = 1;
    }
    if (s->timer_h == period) {
      s->timer_h = 0;
      // The line number moves on before the tests below, so a match at position 0 compares vcnt
      // with the line that is just starting.
      s->timer_v = static_cast<uint16_t>((s->timer_v + 1) % vmax);
      if (r.tmc_h && target == 0) {
        // With H matching off, V matching fires once, at the start of the line.
        if (!r.tmc_v || s->timer_v == r.vcnt) r.cfr_timer = 1;
      } else if (!r.tmc_h && r.tmc_v && s->timer_v == r.vcnt) {
        r.cfr_timer = 1;
      }
    }
  }
  // The count and the line position have changed, so the old limit no longer holds.
  refresh_timer_fast_limit(s);
}

// ---------------------------------------------------------------- registers
void release_from_reset(Sa1* s) {
  // Resetting the core loads its ordinary vector, so pc is overwritten with crv afterwards.
  // Clearing ciwp closes I-RAM to SA-1 writes until $222A opens pages again.
  interp816_reset(s->core);
  interp816_set_brk_hook_enabled(s->core, false);
  s->core->pc = s->r.crv;
  s->core->pb = 0;
  s->core->waiting = 0;
  s->core->stopped = 0;
  s->r.ciwp = 0;
}

inline void set_lo(uint16_t& w, uint8_t v) { w = static_cast<uint16_t>((w & 0xFF00) | v); }
inline void set_hi(uint16_t& w, uint8_t v) { w = static_cast<uint16_t>((w & 0x00FF) | v << 8); }

// $2231-$2237, written by either CPU.
void shared_write(Sa1* s, uint16_t a, uint8_t v) {
  Sa1Regs& r = s->r;
  switch (a) {
    case 0x2231:
      // Depth 3 and widths above 5 are cut to the largest supported value, since shift counts are
      // built from them.
      r.cdma_depth = (v & 3) == 3 ? 2 : (v & 3);
      r.cdma_width = ((v >> 2) & 7) > 5 ? 5 : ((v >> 2) & 7);
      r.cdma_end = v >> 7;
      // The end bit returns the S-CPU's BW-RAM reads to plain memory.
      if (v & 0x80) s->conv1_active = 0;
      break;
    case 0x2232: r.sda = (r.sda & 0xFFFF00) | v; break;
    case 0x2233: r.sda = (r.sda & 0xFF00FF) | static_cast<uint32_t>(v) << 8; break;
    case 0x2234: r.sda = (r.sda & 0x00FFFF) | static_cast<uint32_t>(v) << 16; break;
    case 0x2235: r.dda = (r.dda & 0xFFFF00) | v; break;
    case 0x2236:
      r.dda = (r.dda & 0xFF00FF) | static_cast<uint32_t>(v) << 8;
      // An I-RAM address fits in the low two bytes, so this byte starts the transfer. BW-RAM
      // destinations wait for the third byte in $2237. Source, length and control must already be
      // written by then.
      if (r.dcnt_enable) {
        if (r.dcnt_charconv && r.dcnt_type1) {
          // From here sa1_cpu_read serves converted characters, and sfr_conv reports that
          // conversion is ready.
          s->conv1_active = 1;
          r.sfr_conv = 1;
        } else if (!r.dcnt_charconv && !r.dcnt_dest_bwram) {
          normal_dma(s);
        }
      }
      break;
    case 0x2237:
      r.dda = (r.dda & 0x00FFFF) | static_cast<uint32_t>(v) << 16;
      if (r.dcnt_enable && !r.dcnt_charconv && r.dcnt_dest_bwram) normal_dma(s);
      break;
    default: break;
  }
}

void scpu_reg_write(Sa1* s, uint16_t a, uint8_t v) {
  Sa1Regs& r = s->r;
  if (a >= 0x2231 && a <= 0x2237) {
    shared_write(s, a, v);
    return;
  }
  switch (a) {
    case 0x2200:
      // Compares the old reset bit with the new one, so it has to come before ccnt_reset is
      // updated. The start address in $2203-$2204 is read at this moment.
      if (r.ccnt_reset && !(v & 0x20)) release_from_reset(s);
      r.ccnt7 = v >> 7;
      r.ccnt_wait = (v >> 6) & 1;
      r.ccnt_reset = (v >> 5) & 1;
      r.ccnt4 = (v >> 4) & 1;
      r.msg_from_scpu = v & 15;
      if (v & 0x80) r.cfr_scpu = 1;
      if (v & 0x10) {
        r.cfr_nmi = 1;
        // Re-arms the NMI, so that a second request reaches the core even if the flag was never
        // cleared.
        r.nmi_taken = 0;
      }
      break;
    case 0x2201:
      r.sie_irq = v >> 7;
      r.sie_conv = (v >> 5) & 1;
      break;
    case 0x2202:
      if (v & 0x20) r.sfr_conv = 0;
      if (v & 0x80) r.sfr_irq = 0;
      break;
    case 0x2203: set_lo(r.crv, v); break;
    case 0x2204: set_hi(r.crv, v); break;
    case 0x2205: set_lo(r.cnv, v); break;
    case 0x2206: set_hi(r.cnv, v); break;
    case 0x2207: set_lo(r.civ, v); break;
    case 0x2208: set_hi(r.civ, v); break;
    // These registers move ROM for both CPUs, so the SA-1's page map and the S-CPU's epoch change
    // together.
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      r.bank_mode[a - 0x2220] = v >> 7;
      r.bank_value[a - 0x2220] = v & 7;
      bank_mapping_changed(s);
      break;
    case 0x2224: r.bmaps = v & 0x1F; break;
    case 0x2226: r.sbwe = v >> 7; break;
    case 0x2228: r.bwpa = v & 15; break;
    // One bit per 256-byte page of I-RAM, for S-CPU writes. ciwp does the same for the SA-1.
    case 0x2229: r.siwp = v; break;
    default: break;
  }
}

void sa1_reg_write(Sa1* s, uint16_t a, uint8_t v) {
  Sa1Regs& r = s->r;
  if (a >= 0x2231 && a <= 0x2237) {
    shared_write(s, a, v);
    return;
  }
  if (a >= 0x2240 && a <= 0x224F) {
    r.brf[a - 0x2240] = v;
    // The last byte of each half completes a row of eight pixels and converts it at once, so
    // pixels must be written before $2247 or $224F.
    if ((a == 0x2247 || a == 0x224F) && r.dcnt_enable && r.dcnt_charconv && !r.dcnt_type1) conversion2_row(s);
    return;
  }
  switch (a) {
    case 0x2209:
      r.msg_to_scpu = v & 15;
      r.scnt_nmi_vector = (v >> 4) & 1;
      r.scnt_irq_vector = (v >> 6) & 1;
      r.scnt7 = v >> 7;
      if (v & 0x80) r.sfr_irq = 1;
      break;
    case 0x220A:
      r.cie_scpu = v >> 7;
      r.cie_timer = (v >> 6) & 1;
      r.cie_dma = (v >> 5) & 1;
      r.cie_nmi = (v >> 4) & 1;
      break;
    case 0x220B:
      // Clearing the NMI flag also clears nmi_taken, so the next request is delivered.
      if (v & 0x10) {
        r.cfr_nmi = 0;
        r.nmi_taken = 0;
      }
      if (v & 0x20) r.cfr_dma = 0;
      if (v & 0x40) r.cfr_timer = 0;
      if (v & 0x80) r.cfr_scpu = 0;
      break;
    case 0x220C: set_lo(r.snv, v); break;
    case 0x220D: set_hi(r.snv, v); break;
    case 0x220E: set_lo(r.siv, v); break;
    case 0x220F: set_hi(r.siv, v); break;
    case 0x2210:
      r.tmc_linear = v >> 7;
      r.tmc_v = (v >> 1) & 1;
      r.tmc_h = v & 1;
      // Zero sends the next step through the slow path, which works out a new limit. The registers
      // below that move the count or the H target need the same.
      s->timer_fast_limit = 0;
      break;
    case 0x2211:
      s->timer_h = 0;
      s->timer_v = 0;
      s->timer_fast_limit = 0;
      break;
    case 0x2212:
      set_lo(r.hcnt, v);
      s->timer_fast_limit = 0;
      break;
    case 0x2213:
      set_hi(r.hcnt, v);
      s->timer_fast_limit = 0;
      break;
    case 0x2214: set_lo(r.vcnt, v); break;
    case 0x2215: set_hi(r.vcnt, v); break;
    case 0x2225:
      r.bmap_bank = v & 0x7F;
      r.bmap_bitmap = v >> 7;
      // No new ROM epoch is needed: this window affects SA-1 reads and leaves the ROM where it is.
      rebuild_read_map(s);
      break;
    case 0x2227: r.cbwe = v >> 7; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2230:
      r.dcnt_enable = v >> 7;
      r.dcnt_priority = (v >> 6) & 1;
      r.dcnt_charconv = (v >> 5) & 1;
      r.dcnt_type1 = (v >> 4) & 1;
      r.dcnt_dest_bwram = (v >> 2) & 1;
      r.dcnt_source = v & 3;
      // Turning DMA off restarts type 2 conversion at the first row.
      if (!(v & 0x80)) s->conv_row = 0;
      break;
    case 0x2238: set_lo(r.dtc, v); break;
    case 0x2239: set_hi(r.dtc, v); break;
    case 0x223F: r.bbf_2bit = v >> 7; break;
    case 0x2250:
      r.mcnt_div = v & 1;
      r.mcnt_acc = (v >> 1) & 1;
      // Selecting accumulation starts the sum from zero.
      if (v & 2) r.mr = 0;
      break;
    case 0x2251: r.ma = static_cast<int16_t>((r.ma & 0xFF00) | v); break;
    case 0x2252: r.ma = static_cast<int16_t>((r.ma & 0x00FF) | v << 8); break;
    case 0x2253: set_lo(r.mb, v); break;
    case 0x2254:
      set_hi(r.mb, v);
      // The high byte starts the calculation, so it must be written last.
      arithmetic(s);
      break;
    case 0x2258:
      // A length of 0 stands for 16 bits.
      r.vbd_len = (v & 15) ? (v & 15) : 16;
      r.vbd_auto = v >> 7;
      // With auto mode off, the write itself steps past the field. With it on, reading $230D does.
      if (!(v & 0x80)) varlen_advance(s);
      break;
    case 0x2259: r.vda = (r.vda & 0xFFFF00) | v; break;
    case 0x225A: r.vda = (r.vda & 0xFF00FF) | static_cast<uint32_t>(v) << 8; break;
    case 0x225B:
      r.vda = (r.vda & 0x00FFFF) | static_cast<uint32_t>(v) << 16;
      // Writing the top address byte restarts reading at bit 0, so the lower bytes go first.
      r.bitpos = 0;
      break;
    default: break;
  }
}

uint8_t sa1_reg_read(Sa1* s, uint16_t a) {
  Sa1Regs& r = s->r;
  switch (a) {
    case 0x2301:
      return static_cast<uint8_t>(r.cfr_scpu << 7 | r.cfr_timer << 6 | r.cfr_dma << 5 | r.cfr_nmi << 4 |
                                  (r.msg_from_scpu & 15));
    case 0x2302:
      // Reading $2302 freezes both counters, so the three registers after it belong to the same
      // moment. Read without it, they return the previous latch.
      r.hcr = static_cast<uint16_t>(s->timer_h >> 2);
      r.vcr = s->timer_v;
      return static_cast<uint8_t>(r.hcr);
    case 0x2303: return static_cast<uint8_t>(r.hcr >> 8);
    case 0x2304: return static_cast<uint8_t>(r.vcr);
    case 0x2305: return static_cast<uint8_t>(r.vcr >> 8);
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A:
      // The 40-bit result, lowest byte first.
      return static_cast<uint8_t>(r.mr >> (8 * (a - 0x2306)));
    case 0x230B: return static_cast<uint8_t>(r.of << 7);
    case 0x230C: return static_cast<uint8_t>(varlen_bits(s));
    case 0x230D: {
      uint8_t v = static_cast<uint8_t>(varlen_bits(s) >> 8);
      // Advancing on the high byte lets a program read $230C and then $230D from the same field.
      // The other order gives a low byte from the next field.
      if (r.vbd_auto) varlen_advance(s);
      return v;
    }
    default: return 0xFF;
  }
}

// The S-CPU's BW-RAM address for a bank and offset, or -1.
inline int64_t scpu_bwram_address(const Sa1* s, uint8_t bank, uint16_t off) {
  // $40-$4F reach 1 MB directly, while the $6000 window shows one 8 KB block. With bmaps at 2,
  // $6010 is address 0x4010.
  if (bank >= 0x40 && bank <= 0x4F) return (static_cast<uint32_t>(bank) << 16 | off) & 0xFFFFF;
  if (lorom_half(bank) && off >= 0x6000 && off < 0x8000)
    return (static_cast<uint32_t>(s->r.bmaps & 0x1F) << 13) | (off & 0x1FFF);
  return -1;
}

inline bool cpu_bus_in_rom(const Sa1* s) { return s->cpu_in_rom; }

// Clears registers and I-RAM but leaves BW-RAM as it is.
void reset_state(Sa1* s) {
  std::memset(&s->r, 0, sizeof s->r);
  std::memset(s->iram, 0, sizeof s->iram);
  // The SA-1 starts held, until the S-CPU clears bit 5 of $2200.
  s->r.ccnt_reset = 1;
  // Each block starts on the megabyte of its own number, and bwpa 15 starts with all of BW-RAM
  // protected.
  for (int i = 0; i < 4; i++) s->r.bank_value[i] = static_cast<uint8_t>(i);
  s->r.bwpa = 15;
  s->r.vbd_len = 16;
  s->master_clock = 0;
  s->instructions = 0;
  s->timer_h = 0;
  s->timer_v = 0;
  s->timer_fast_limit = 0;
  s->conv_row = 0;
  s->conv1_active = 0;
  s->open_bus = 0xFF;
  s->vector_select = 0;
  s->extra_cycles = 0;
  sa1_note_cpu_bus_address(s, 0);
  clear_cpu_rom_bytes(s);
  // Has to come before the core reset, which fetches its vector over the bus and so through the
  // page map.
  bank_mapping_changed(s);
  interp816_reset(s->core);
  interp816_set_brk_hook_enabled(s->core, false);
  s->open_bus = 0xFF;  // the vector fetch above went over the bus
}

// Interrupt lines to the core, decided before each instruction.
inline void raise_interrupts(Sa1* s) {
  Sa1Regs& r = s->r;
  Interp816* core = s->core;
  // Nothing pending and no line up: the usual case. The four flags are
  // neighbours in the record and are tested as one word.
  static_assert(offsetof(Sa1Regs, cfr_timer) == offsetof(Sa1Regs, cfr_scpu) + 1 &&
                offsetof(Sa1Regs, cfr_dma) == offsetof(Sa1Regs, cfr_scpu) + 2 &&
                offsetof(Sa1Regs, cfr_nmi) == offsetof(Sa1Regs, cfr_scpu) + 3);
  uint32_t flags;
  std::memcpy(&flags, &r.cfr_scpu, sizeof flags);
  // irq_wanted is tested as well because a line that is still up has to be taken down below once
  // its flag has gone.
  if (!(flags | core->irq_wanted)) return;
  // The NMI flag stays set until CIC clears it, but the core takes one NMI
  // per setting; offering it again before every instruction would re-enter
  // the handler before its first instruction forever.
  if (r.cie_nmi && r.cfr_nmi && !r.nmi_taken) {
    // Makes sa1_bus_read answer the coming vector fetch from cnv; 2, set below, selects civ.
    // run_instructions clears it after the step.
    s->vector_select = 1;
    core->nmi_wanted = 1;
    r.nmi_taken = 1;
    // An NMI goes ahead of an IRQ, which is looked at again before the next instruction.
    return;
  }
  const bool irq = (r.cie_timer && r.cfr_timer) || (r.cie_dma && r.cfr_dma) || (r.cie_scpu && r.cfr_scpu);
  // The line follows the flags, so an IRQ stays requested until the program clears its flag
  // through $220B or disables it.
  core->irq_wanted = irq ? 1 : 0;
  if (irq) s->vector_select = 2;
}

void call_observer(Sa1* s) {
  const Interp816* core = s->core;
  // These tests leave out steps that will not execute the instruction at pc: a stopped core, a
  // pending NMI, a wait that goes on, or an IRQ about to be taken. A waiting core with an IRQ up
  // but masked does carry on at pc and is reported.
  if (core->stopped || core->nmi_wanted) return;
  if (core->waiting && !core->irq_wanted) return;
  if (core->irq_wanted && !core->i) return;
  const uint32_t pc = static_cast<uint32_t>(core->pb) << 16 | core->pc;
  for (uint64_t i = 0; i < s->observer_count; i++) {
    if (s->observer_pcs[i] != pc) continue;
    // The record points at live memory, not at a copy.
    Sa1ObserverRecord rec{};
    rec.pc = pc;
    rec.master_clock = s->master_clock;
    rec.iram = s->iram;
    rec.bwram = s->bwram;
    rec.iram_size = 2048;
    rec.bwram_size = s->bwram_size;
    rec.x = core->x;
    s->observer(s->observer_user, &rec);
    return;
  }
}

}  // namespace

// ====================================================================== bus

uint8_t sa1_bus_read(void* user, uint32_t addr) {
  Sa1* s = static_cast<Sa1*>(user);
  const uint32_t page = (addr >> 12) & 0xFFF;
  if (const uint8_t* p = s->read_page[page]) {
    // Plain ROM or BW-RAM: ROM waits while the S-CPU is on it, BW-RAM always.
    s->extra_cycles += s->read_page_bwram[page] | s->cpu_in_rom;
    const uint8_t v = p[addr & 0xFFF];
    s->open_bus = v;
    return v;
  }
  const uint8_t bank = static_cast<uint8_t>(addr >> 16);
  const uint16_t off = static_cast<uint16_t>(addr);
  uint8_t v;
  if (lorom_half(bank)) {
    if (off < 0x0800) {
      v = s->iram[off];
    } else if (off >= 0x8000) {
      // Below $FFEA there are no replaceable vectors, so the byte comes straight from ROM.
      if (__builtin_expect(off < 0xFFEA, 1)) {
        s->extra_cycles += s->cpu_in_rom;
        const int64_t at = rom_offset(s, bank, off);
        v = at < 0 ? s->open_bus : s->rom[at];
      } else if (s->vector_select && bank == 0 &&
          (off == 0xFFEA || off == 0xFFEB || off == 0xFFEE || off == 0xFFEF || off == 0xFFFA || off == 0xFFFB ||
           off == 0xFFFE || off == 0xFFFF)) {
        // Interrupt vectors come from registers instead of ROM, in both the native ($FFEA, $FFEE)
        // and emulation ($FFFA, $FFFE) places. vector_select confines this to a step that takes an
        // interrupt; ordinary reads see ROM.
        const uint16_t vec = s->vector_select == 1 ? s->r.cnv : s->r.civ;
        v = static_cast<uint8_t>((off & 1) ? vec >> 8 : vec);
      } else {
        if (cpu_bus_in_rom(s)) s->extra_cycles++;
        v = rom_read(s, bank, off, s->open_bus);
      }
    } else if (off >= 0x3000 && off < 0x3800) {
      v = s->iram[off & 0x7FF];
    } else if (off >= 0x2200 && off < 0x2400) {
      v = sa1_reg_read(s, off);
    } else if (off >= 0x6000) {
      s->extra_cycles++;
      if (s->r.bmap_bitmap) {
        v = bitmap_read(s, (static_cast<uint32_t>(s->r.bmap_bank & 0x7F) << 13) | (off & 0x1FFF), s->open_bus);
      } else {
        uint8_t* p = bwram_at(s, (static_cast<uint32_t>(s->r.bmap_bank & 0x7F) << 13) | (off & 0x1FFF));
        v = p ? *p : s->open_bus;
      }
    } else {
      v = s->open_bus;
    }
  } else if (bank >= 0xC0) {
    if (cpu_bus_in_rom(s)) s->extra_cycles++;
    v = rom_read(s, bank, off, s->open_bus);
  } else if (bank <= 0x5F) {
    s->extra_cycles++;
    // Addresses beyond the real BW-RAM size wrap around inside bwram_at.
    uint8_t* p = bwram_at(s, addr - 0x400000);
    v = p ? *p : s->open_bus;
  } else if (bank <= 0x6F) {
    s->extra_cycles++;
    v = bitmap_read(s, addr - 0x600000, s->open_bus);
  } else {
    // Unmapped addresses return the last byte seen on the bus, which is why each read and write
    // records it.
    v = s->open_bus;
  }
  s->open_bus = v;
  return v;
}

void sa1_bus_write(void* user, uint32_t addr, uint8_t v) {
  Sa1* s = static_cast<Sa1*>(user);
  const uint8_t bank = static_cast<uint8_t>(addr >> 16);
  const uint16_t off = static_cast<uint16_t>(addr);
  s->open_bus = v;
  if (lorom_half(bank)) {
    if (off < 0x0800 || (off >= 0x3000 && off < 0x3800)) {
      // Each bit opens 256 bytes: a write to $3300 needs bit 3.
      if (s->r.ciwp & (1u << ((off >> 8) & 7))) s->iram[off & 0x7FF] = v;
    } else if (off >= 0x2200 && off < 0x2400) {
      sa1_reg_write(s, off, v);
    } else if (off >= 0x6000 && off < 0x8000) {
      s->extra_cycles++;
      const uint32_t a = (static_cast<uint32_t>(s->r.bmap_bank & 0x7F) << 13) | (off & 0x1FFF);
      if (s->r.bmap_bitmap) bitmap_write(s, a, v);
      else bwram_write(s, a, v);
    } else if (off >= 0x8000 && cpu_bus_in_rom(s)) {
      // Writing to ROM changes nothing but still waits while the S-CPU is using it.
      s->extra_cycles++;
    }
  } else if (bank >= 0xC0) {
    if (cpu_bus_in_rom(s)) s->extra_cycles++;
  } else if (bank <= 0x5F) {
    s->extra_cycles++;
    bwram_write(s, addr - 0x400000, v);
  } else if (bank <= 0x6F) {
    s->extra_cycles++;
    bitmap_write(s, addr - 0x600000, v);
  }
}

// ====================================================================== API

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size) {
  // The zeroed block starts with no observer and no mapped pages. ROM and BW-RAM are borrowed from
  // the caller, and a memory counts as present when both its pointer and its size are given.
  Sa1* s = static_cast<Sa1*>(std::calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  s->rom = rom_size ? rom : nullptr;
  s->rom_size = rom ? rom_size : 0;
  s->rom_pow2 = s->rom_size && (s->rom_size & (s->rom_size - 1)) == 0;
  s->rom_mask = s->rom_size ? s->rom_size - 1 : 0;
  s->bwram = sram_size ? sram : nullptr;
  s->bwram_size = sram ? sram_size : 0;
  // The core gets the chip as its user pointer and reaches memory through these two functions. It
  // must exist before reset_state, which resets it.
  s->core = interp816_init(s, sa1_bus_read, sa1_bus_write);
  if (!s->core) {
    std::free(s);
    return nullptr;
  }
  interp816_set_brk_hook_enabled(s->core, false);
  reset_state(s);
  return s;
}

// Frees the core and the chip. The ROM and BW-RAM arrays stay with the caller.
void sa1_destroy(Sa1* s) {
  if (!s) return;
  interp816_free(s->core);
  std::free(s);
}

void sa1_reset(Sa1* s) {
  if (s) reset_state(s);
}

void sa1_set_cpu_bus_address(Sa1* s, uint32_t addr) {
  if (s) sa1_note_cpu_bus_address(s, addr);
}

namespace {

// Instructions up to `time`. kWatched: an observer or the tier-2 capture
// looks at every instruction (neither can appear while the SA-1 runs, so a
// run without them does not test for them).
template <bool kWatched>
void run_instructions(Sa1* s, uint64_t time) {
  Interp816* core = s->core;
  // Instructions are not split, so the clock may end a little past the requested time. The next
  // sync then has less to do, or nothing.
  while (s->master_clock < time) {
    take_due_cpu_rom_bytes(s);
    raise_interrupts(s);
    // Waits are counted per instruction, so this comes after the previous step was charged and
    // before the new one touches the bus.
    s->extra_cycles = 0;
    if (kWatched && s->observer) call_observer(s);
    const uint32_t pc = static_cast<uint32_t>(core->pb) << 16 | core->pc;
    int cycles = interp816_step<sa1_step::Sa1Bus>(core, sa1_step::kRows);
    // At least one cycle is charged, so the loop moves towards its end even when a step reports
    // none.
    if (cycles < 1) cycles = 1;
    s->vector_select = 0;
    // One SA-1 cycle is two master clocks: 5 cycles with 2 waits advance the clock by 14.
    const uint32_t clocks = (static_cast<uint32_t>(cycles) + s->extra_cycles) * 2;
    s->master_clock += clocks;
    timers_advance(s, clocks);
    s->instructions++;
    if (kWatched && g_sa1_instruction_hook)
      g_sa1_instruction_hook(1, pc, core->mf << 1 | core->xf, core->e, static_cast<uint32_t>(cycles));
  }
}

}  // namespace

namespace {

// sa1_sync with the clock behind `time` (out of line: most syncs find the
// chip already there, and return without its frame).
[[gnu::noinline]] void sync_behind(Sa1* s, uint64_t time) {
  // Only the S-CPU holds or releases the SA-1, so a sync is either held
  // throughout or runs throughout.
  if (s->r.ccnt_reset || s->r.ccnt_wait) {
    // Held: only the clock and the timers move, two master clocks a cycle.
    uint64_t n = (time - s->master_clock + 1) & ~uint64_t{1};
    // The gap was rounded up to an even number, a whole SA-1 cycle: 5 clocks become 6.
    s->master_clock += n;
    while (n) {
      // timers_advance takes 32 bits, so a long gap is fed to it in pieces.
      const uint32_t chunk = n > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(n);
      timers_advance(s, chunk);
      n -= chunk;
    }
  } else if (s->observer || g_sa1_instruction_hook) {
    run_instructions<true>(s, time);
  } else {
    run_instructions<false>(s, time);
  }
  // Also covers the held case, in which the instruction loop does not run.
  take_due_cpu_rom_bytes(s);
}

}  // namespace

// Does nothing when the chip is already at or past that time, so it can be called before each
// access.
void sa1_sync(Sa1* s, uint64_t time) {
  if (s && time > s->master_clock) sync_behind(s, time);
}

void sa1_cpu_rom_read(Sa1* s, uint64_t time, uint8_t value) {
  if (!s) return;
  // The chip has already reached this moment, so the byte goes onto its bus at once.
  if (time <= s->master_clock) {
    s->open_bus = value;
    return;
  }
  // Index of the newest entry. With an empty queue it points at an unused slot, so the count is
  // tested before it is used.
  const uint8_t last = static_cast<uint8_t>((s->cpu_rom_bytes_first + s->cpu_rom_bytes_count - 1) & 15);
  if (s->cpu_rom_bytes_count && s->cpu_rom_byte_time[last] == time) {
    s->cpu_rom_byte[last] = value;  // a later read at the same time wins
    return;
  }
  // Full: the chip catches up to the newest, which takes them all.
  if (s->cpu_rom_bytes_count == 16) sa1_sync(s, s->cpu_rom_byte_time[last]);
  const uint8_t at = static_cast<uint8_t>((s->cpu_rom_bytes_first + s->cpu_rom_bytes_count) & 15);
  s->cpu_rom_byte_time[at] = time;
  s->cpu_rom_byte[at] = value;
  // The due time follows the oldest entry, so it changes only when the queue was empty. Callers
  // have to pass times that do not go backwards.
  if (s->cpu_rom_bytes_count++ == 0) s->cpu_rom_byte_due = time;
}

uint8_t sa1_cpu_read(Sa1* s, uint8_t bank, uint16_t off, uint8_t open_bus) {
  if (!s) return 0;
  uint8_t v;
  if (lorom_half(bank) && off >= 0x2200 && off < 0x2400) {
    const Sa1Regs& r = s->r;
    // $2300 is the one register readable from this side; the rest return the open bus.
    v = off == 0x2300 ? static_cast<uint8_t>(r.sfr_irq << 7 | r.scnt_irq_vector << 6 | r.sfr_conv << 5 |
                                              r.scnt_nmi_vector << 4 | (r.msg_to_scpu & 15))
                      : open_bus;
  } else if (lorom_half(bank) && off >= 0x3000 && off < 0x3800) {
    v = s->iram[off & 0x7FF];
  } else if (int64_t t = scpu_bwram_address(s, bank, off); t >= 0) {
    // While type 1 conversion is on, BW-RAM reads return converted characters, for the $6000
    // window as well as $40-$4F.
    if (s->conv1_active) {
      v = conversion1_read(s, static_cast<uint32_t>(t), open_bus);
    } else if (!s->bwram) {
      v = open_bus;
    } else {
      v = *bwram_at(s, static_cast<uint32_t>(t));
    }
  } else {
    v = rom_read(s, bank, off, open_bus);
  }
  // Both CPUs' accesses leave their byte here, and it is what the SA-1 later reads from unmapped
  // addresses.
  s->open_bus = v;
  return v;
}

void sa1_cpu_write(Sa1* s, uint8_t bank, uint16_t off, uint8_t v) {
  if (!s) return;
  s->open_bus = v;
  if (lorom_half(bank) && off >= 0x2200 && off < 0x2400) {
    scpu_reg_write(s, off, v);
  } else if (lorom_half(bank) && off >= 0x3000 && off < 0x3800) {
    // Uses siwp, the S-CPU's own page mask. A write that is refused or lands on ROM still changes
    // the open bus.
    if (s->r.siwp & (1u << ((off >> 8) & 7))) s->iram[off & 0x7FF] = v;
  } else if (int64_t t = scpu_bwram_address(s, bank, off); t >= 0) {
    bwram_write(s, static_cast<uint32_t>(t), v);
  }
}

// Gives direct access without write protection, conversion or an open bus update. A replaced
// vector byte returns null because its value lives in a register, not in memory.
uint8_t* sa1_cpu_memory_ptr(Sa1* s, uint8_t bank, uint16_t off) {
  if (!s) return nullptr;
  if (lorom_half(bank) && off >= 0x3000 && off < 0x3800) return &s->iram[off & 0x7FF];
  if (int64_t t = scpu_bwram_address(s, bank, off); t >= 0) return bwram_at(s, static_cast<uint32_t>(t));
  if (vector_override(s, bank, off) >= 0) return nullptr;
  int64_t at = rom_offset(s, bank, off);
  return at < 0 ? nullptr : &s->rom[at];
}

const uint8_t* sa1_cpu_rom_page(const Sa1* s, uint8_t bank, uint16_t off, uint32_t size) {
  // Takes power-of-two sizes up to 64 KB with an aligned offset, so the page cannot run past the
  // end of its bank.
  if (!s || !s->rom || size == 0 || size > 0x10000 || (size & (size - 1)) || (off & (size - 1))) return nullptr;
  const uint32_t last = off + size - 1u;
  // The vector page (the override is the SA-1's to switch at any time).
  if ((bank & 0x7F) == 0 && last >= 0xE000) return nullptr;
  if (lorom_half(bank) ? off < 0x8000 : bank < 0xC0) return nullptr;
  // Checks the two ends of the page: if mirroring breaks it up, their distance is not size - 1.
  // The returned pointer holds until sa1_cpu_rom_epoch changes.
  const int64_t first_at = rom_offset(s, bank, off), last_at = rom_offset(s, bank, static_cast<uint16_t>(last));
  if (first_at < 0 || last_at - first_at != static_cast<int64_t>(size - 1)) return nullptr;
  return s->rom + first_at;
}

uint32_t sa1_cpu_rom_epoch(const Sa1* s) { return s ? s->cpu_rom_epoch : 0; }

uint64_t sa1_instructions_executed(const Sa1* s) { return s ? s->instructions : 0; }
uint64_t sa1_master_clock(const Sa1* s) { return s ? s->master_clock : 0; }

int sa1_set_observer(Sa1* s, const uint32_t* pcs, int count, Sa1ObserverFn fn, void* user) {
  if (!s) return 0;
  // A null function removes the observer and counts as success.
  if (!fn) {
    s->observer = nullptr;
    s->observer_user = nullptr;
    s->observer_count = 0;
    return 1;
  }
  if (count < 1 || count > 4 || !pcs) return 0;
  // All addresses are checked before one is stored, so a refused call leaves the previous observer
  // working.
  for (int i = 0; i < count; i++)
    if (pcs[i] > 0xFFFFFF) return 0;
  for (int i = 0; i < count; i++) s->observer_pcs[i] = pcs[i];
  s->observer_count = static_cast<uint64_t>(count);
  s->observer = fn;
  s->observer_user = user;
  return 1;
}

void sa1_saveload(Sa1* s, SaveLoadHandler* h) {
  if (!s || !h) return;
  Sa1 before;
  Interp816 core_before;
  // Copied byte for byte, padding included, so that the comparison after the transfer cannot
  // differ by accident.
  std::memcpy(&before, s, sizeof before);
  std::memcpy(&core_before, s->core, sizeof core_before);
  // Saving and loading share this one list, so its order and sizes are the state format. BW-RAM is
  // not part of it.
  interp816_saveload(s->core, h);
  h->transfer(h, &s->r, sizeof s->r);
  h->transfer(h, s->iram, sizeof s->iram);
  h->transfer(h, &s->master_clock, 8);
  h->transfer(h, &s->instructions, 8);
  h->transfer(h, &s->timer_h, 4);
  h->transfer(h, &s->timer_v, 2);
  h->transfer(h, &s->conv_row, 1);
  h->transfer(h, &s->conv1_active, 1);
  h->transfer(h, &s->open_bus, 1);
  h->transfer(h, &s->vector_select, 1);
  h->transfer(h, &s->extra_cycles, 4);
  h->transfer(h, &s->cpu_bus_address, 4);
  // Nothing changed, as when saving, so the repairs below are skipped and the ROM epoch stays the
  // same.
  if (std::memcmp(&before, s, sizeof before) == 0 && std::memcmp(&core_before, s->core, sizeof core_before) == 0)
    return;
  // A stream is outside input: keep what selects a bank, an array slot, a
  // vector or a loop bound inside its range.
  Sa1Regs& r = s->r;
  // Flag bytes are shifted into register values such as $2301, where a 2 would spill into the
  // neighbouring bit.
  uint8_t* flags[] = {&r.ccnt7, &r.ccnt_wait, &r.ccnt_reset, &r.ccnt4, &r.sie_irq, &r.sie_conv, &r.scnt7,
                      &r.scnt_irq_vector, &r.scnt_nmi_vector, &r.cie_scpu, &r.cie_timer, &r.cie_dma, &r.cie_nmi,
                      &r.tmc_linear, &r.tmc_v, &r.tmc_h, &r.bmap_bitmap, &r.sbwe, &r.cbwe, &r.dcnt_enable,
                      &r.dcnt_priority, &r.dcnt_charconv, &r.dcnt_type1, &r.dcnt_dest_bwram, &r.cdma_end,
                      &r.bbf_2bit, &r.mcnt_acc, &r.mcnt_div, &r.of, &r.vbd_auto, &r.sfr_irq, &r.sfr_conv,
                      &r.cfr_scpu, &r.cfr_timer, &r.cfr_dma, &r.cfr_nmi, &r.nmi_taken, &s->conv1_active};
  for (uint8_t* f : flags) *f = *f ? 1 : 0;
  r.msg_from_scpu &= 15;
  r.msg_to_scpu &= 15;
  for (uint8_t& b : r.bank_mode) b = b ? 1 : 0;
  for (uint8_t& b : r.bank_value) b &= 7;
  r.bmaps &= 0x1F;
  r.bmap_bank &= 0x7F;
  r.bwpa &= 15;
  r.dcnt_source &= 3;
  if (r.cdma_width > 5) r.cdma_width = 5;
  if (r.cdma_depth > 2) r.cdma_depth = 2;
  r.sda &= 0xFFFFFF;
  r.dda &= 0xFFFFFF;
  r.vda &= 0xFFFFFF;
  r.mr &= (uint64_t{1} << 40) - 1;
  // varlen_advance adds this length directly, so it is held to 1 to 16.
  if (r.vbd_len == 0 || r.vbd_len > 16) r.vbd_len = 16;
  r.bitpos &= 7;
  s->conv_row &= 15;
  if (s->vector_select > 2) s->vector_select = 0;
  s->timer_h %= r.tmc_linear ? 2048 : 1364;
  s->timer_v %= r.tmc_linear ? 512 : 262;
  // The limit is not in the stream, so the first step after a load has to work it out again.
  s->timer_fast_limit = 0;
  // Passed through the same call as a live address, so what depends on it matches the loaded
  // state.
  sa1_note_cpu_bus_address(s, s->cpu_bus_address);
  // Waiting S-CPU bytes belong to the timeline before the load and are not saved, so they are
  // dropped.
  clear_cpu_rom_bytes(s);
  // The loaded bank registers may differ, which makes the page map and ROM pointers held by the
  // S-CPU side out of date.
  bank_mapping_changed(s);
  Interp816* c = s->core;
  uint8_t* core_flags[] = {&c->c, &c->z, &c->v, &c->n, &c->i, &c->d, &c->xf, &c->mf, &c->e,
                           &c->irq_wanted, &c->nmi_wanted, &c->waiting, &c->stopped};
  for (uint8_t* f : core_flags) *f = *f ? 1 : 0;
}
