// S-DD1: registers, bank mapping, the two ways a transfer is served from the
// decompressor, the decompressor itself, and the save block.
#include "hw/coproc/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/dma.h"
#include "util/state_stream.h"

namespace {

// ---- debugging switches ------------------------------------------------------

bool sdd1_debug() {
  // The environment is looked up once and the answer cached, -1 meaning not looked up yet, so a
  // later change of the variable has no effect. Its mere presence turns logging on, even with an
  // empty value.
  static int on = -1;
  if (on < 0) on = std::getenv("TESSERA_SDD1_DEBUG") ? 1 : 0;
  return on == 1;
}

bool mmc_map_debug() {
  static int on = -1;
  if (on < 0) {
    const char* v = std::getenv("TESSERA_MMC_MAP");
    // Here the value counts too: unset, empty or starting with '0' means off.
    on = (v && *v && *v != '0') ? 1 : 0;
  }
  return on == 1;
}

// Lines logged so far by each kind of message. They are shared by the whole process and sdd1_reset
// leaves them alone, so the limits hold across resets.
int s_write_logs, s_ch_write_logs, s_mmc_logs, s_cpu_read_logs, s_decomp_logs, s_cpu_decomp_logs, s_test_logs;

void log_first16(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n && i < 16; i++) std::fprintf(stderr, "%02X ", p[i]);
  std::fprintf(stderr, "\n");
}

// ---- the decompressor ----------------------------------------------------------

struct Evolution {
  // One adaptation state: the number of the run-length generator it draws from, then the states
  // that follow a run ending without and with a less probable symbol (LPS).
  uint8_t code, next_mps, next_lps;
};

// States 25 to 32 are a fast start: state 0 leads to 25 either way, and each run without an LPS
// then raises the code number by one, where states 1 to 24 take several runs per code. An LPS
// drops from there into the slow part, as from 28 to 8. No entry leads back to state 0.
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22},
};

// Maps an escape codeword, its leading 1 included, to the count of more probable symbols (MPS)
// before the LPS. The leading 1 marks the length, so one table serves all eight code numbers.
struct RunCountTable {
  uint8_t v[256];
  constexpr RunCountTable() : v() {
    for (int i = 1; i < 256; i++) {
      int k = 0;
      while ((i >> (k + 1)) != 0) k++;
      // The k bits below the leading 1 are inverted and then reversed. For codeword 101 (5), k is
      // 2, the low bits 01 invert to 10 and reverse to 01, so the run count is 1; 100 gives 3 and
      // 111 gives 0.
      int inv = ~i & ((1 << k) - 1), r = 0;
      for (int b = 0; b < k; b++) r |= ((inv >> b) & 1) << (k - 1 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr RunCountTable kRunCount;

// Fetches one compressed byte. What a position means is up to the source: a bus address for
// mmc_source, an array index for array_source.
typedef uint8_t (*ByteSource)(void* user, uint32_t position);

// All state of a single decompression: the input bit position, eight run generators, 32 adaptive
// contexts and a bit history for each of eight planes. It lives on the stack of decompress, so
// nothing carries over between streams.
struct Decoder {
  ByteSource source;
  void* user;
  uint32_t in_pos;   // 24 bits
  uint8_t bit_pos;   // bits of the current byte already taken, most significant first
  // Symbols still owed by each generator: mps_count MPS first, then one LPS if lps is 1. Both zero
  // means that the generator needs a new codeword.
  uint8_t mps_count[8];
  uint8_t lps[8];
  uint8_t state[32];
  uint8_t mps[32];
  uint8_t type;       // 0x00, 0x40, 0x80, 0xC0
  uint8_t ctx_code;   // 0x00, 0x10, 0x20, 0x30
  uint8_t plane;
  // The last 16 output bits of each plane, newest in bit 0; the contexts are built from them.
  uint16_t prev[8];
  // Wraps after 65536 bits, which is harmless because it is used only modulo 128 and modulo 8.
  uint16_t bit_counter;
  bool debug;
};

inline uint8_t in_byte(Decoder& d) { return d.source(d.user, d.in_pos); }

inline uint32_t take_bit(Decoder& d) {
  uint32_t bit = (in_byte(d) >> (7 - d.bit_pos)) & 1;
  if (++d.bit_pos == 8) {
    d.bit_pos = 0;
    // The position wraps at 24 bits, like the bus addresses it stands for in a transfer.
    d.in_pos = (d.in_pos + 1) & 0xFFFFFF;
  }
  return bit;
}

// Starts a new run for generator n by taking one codeword, of 1 or n + 1 bits, from the shared
// input.
void read_codeword(Decoder& d, uint32_t n) {
  uint8_t byte0 = in_byte(d);
  uint32_t start_bit = d.bit_pos;
  uint32_t start_pos = d.in_pos;
  // A leading 0 is the whole codeword: a full run of 2^n MPS and no LPS, so 8 symbols for one
  // input bit when n is 3. The largest run, 128 for n = 7, still fits the byte.
  if (((byte0 >> (7 - d.bit_pos)) & 1) == 0) {
    take_bit(d);
    d.mps_count[n] = static_cast<uint8_t>(1u << n);
    d.lps[n] = 0;
    if (d.debug) {
      std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, start_bit, 1u, 0u);
      std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", n, 0u, d.mps_count[n]);
    }
    return;
  }
  uint32_t codeword = 0;
  // The leading 1 is still unread here, so the loop takes it together with the n bits behind it.
  // The table needs it to tell the codeword's length.
  for (uint32_t i = 0; i <= n; i++) {
    codeword = codeword << 1 | take_bit(d);
    if (d.debug)
      std::fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
                   start_pos, byte0, start_bit, n + 1, codeword);
  }
  d.mps_count[n] = kRunCount.v[codeword];
  d.lps[n] = 1;
  if (d.debug) {
    if (start_pos != d.in_pos && d.bit_pos != 0)
      std::fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", byte0,
                   in_byte(d), start_bit, n + 1, codeword);
    else
      std::fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, start_bit, n + 1,
                   codeword);
    std::fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", n, codeword,
                 d.mps_count[n], codeword);
  }
}

// One bit of generator n; *end is set when its run is over.
inline uint32_t generator_bit(Decoder& d, uint32_t n, bool* end) {
  if (d.debug)
    std::fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n",
                 n, d.mps_count[n], d.lps[n], d.mps_count[n] == 0 && d.lps[n] == 0);
  // Codewords are fetched only when a generator has run dry. All generators share one input
  // stream, so fetching earlier would take bits that belong to another generator's codeword.
  if (d.mps_count[n] == 0 && d.lps[n] == 0) read_codeword(d, n);
  if (d.debug)
    std::fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", n, d.mps_count[n],
                 d.lps[n]);
  uint32_t bit;
  // The MPS of a run come out before its LPS. An escape with a run count of 0 goes straight to the
  // LPS; the other branch needs lps set, which holds because a fresh codeword leaves at least one
  // of the two fields nonzero.
  if (d.mps_count[n]) {
    d.mps_count[n]--;
    bit = 0;
  } else {
    d.lps[n] = 0;
    bit = 1;
  }
  *end = d.mps_count[n] == 0 && d.lps[n] == 0;
  if (d.debug) {
    std::fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", n, d.mps_count[n], d.lps[n],
                 bit);
    std::fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", n, d.mps_count[n],
                 d.lps[n], bit, *end);
  }
  return bit;
}

// Decodes one output bit: picks the plane, forms a context from that plane's earlier bits, draws a
// symbol from the generator the context's state names, and adapts the state when the run ends.
inline uint32_t context_bit(Decoder& d) {
  switch (d.type) {
    case 0x00: d.plane ^= 1; break;
    case 0x40:
      d.plane ^= 1;
      // The planes alternate in pairs, and every 128 bits (8 rows of 8 pixels in 2 planes) the
      // next pair takes over. Starting from 7, bit 0 gives 6 and then 0; bit 128 gives 0 and then
      // 2.
      if (!(d.bit_counter & 0x7F)) d.plane = (d.plane + 2) & 7;
      break;
    case 0x80:
      d.plane ^= 1;
      // The same 128-bit step, but between just two pairs: planes 0 and 1, then 2 and 3, then 0
      // and 1 again.
      if (!(d.bit_counter & 0x7F)) d.plane ^= 2;
      break;
    default: d.plane = d.bit_counter & 7; break;
  }
  uint16_t& p = d.prev[d.plane];
  // Odd and even planes use separate halves of the 32 contexts.
  uint32_t ctx = (d.plane & 1u) << 4;
  switch (d.ctx_code) {
    // Bit 0 is the plane's previous bit; bits 6 to 8 are those seven to nine steps back, which in
    // rows of 8 pixels surround the pixel directly above. With history 0x0C1 on plane 1 the
    // context is 0x10 | 6 | 1 = 0x17.
    case 0x00: ctx |= ((p & 0x1C0) >> 5) | (p & 1); break;
    case 0x10: ctx |= ((p & 0x180) >> 5) | (p & 1); break;
    case 0x20: ctx |= ((p & 0xC0) >> 5) | (p & 1); break;
    default: ctx |= ((p & 0x180) >> 5) | (p & 3); break;
  }
  uint8_t& state = d.state[ctx];
  uint8_t& mps = d.mps[ctx];
  uint32_t code = kEvolution[state].code;
  bool end = false;
  uint32_t g = generator_bit(d, code, &end);
  // The generator yields 1 for an LPS, so the XOR turns its symbol into the real bit: the
  // context's mps value, or its opposite.
  uint32_t out = mps ^ g;
  if (d.debug)
    std::fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", ctx,
                 state, code, mps, g, end);
  // The state moves at the end of a run, not at each bit. A run may have been shared by several
  // contexts with the same code number; the one that takes its last symbol adapts.
  if (end) {
    if (g) {
      // An LPS in state 0 or 1 also swaps which bit value counts as more probable. This must be
      // tested before the assignment below, since state is a reference into the table of contexts.
      if (state <= 1) mps ^= 1;
      state = kEvolution[state].next_lps;
    } else {
      state = kEvolution[state].next_mps;
    }
  }
  if (d.debug)
    std::fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> bit=%u\n",
                 d.type, d.ctx_code, d.bit_counter, d.plane, ctx, out);
  p = static_cast<uint16_t>(p << 1 | out);
  d.bit_counter++;
  return out;
}

// Decompresses `length` bytes (0 meaning 65,536) starting at `address`;
// returns the input position where the stream stopped.
uint32_t decompress(ByteSource source, void* user, uint32_t address, uint32_t length, uint8_t* out) {
  Decoder d{};
  d.source = source;
  d.user = user;
  d.in_pos = address & 0xFFFFFF;
  d.debug = sdd1_debug();
  // The first byte carries the plane layout in bits 7-6 and the context shape in bits 5-4. Its low
  // four bits already belong to the compressed stream, which is why reading starts at bit position
  // 4.
  uint8_t header = in_byte(d);
  d.type = header & 0xC0;
  d.ctx_code = header & 0x30;
  d.bit_pos = 4;
  // Chosen so that the first step of context_bit lands on plane 0: 1 becomes 0, 7 becomes 6 and
  // then 0, 3 becomes 2 and then 0. Type 0xC0 computes its plane afresh for each bit.
  d.plane = d.type == 0x00 ? 1 : (d.type == 0x40 ? 7 : (d.type == 0x80 ? 3 : 0));
  uint32_t n = length ? length : 65536;
  if (d.type == 0xC0) {
    for (uint32_t i = 0; i < n; i++) {
      uint8_t b = 0;
      // Each byte takes one bit from each of the eight planes, lowest bit first.
      for (int j = 0; j < 8; j++) b |= static_cast<uint8_t>(context_bit(d) << j);
      out[i] = b;
    }
  } else {
    // Two bytes are built side by side, because the bits of the two planes of a pair alternate in
    // the stream, highest bit first.
    for (uint32_t i = 0; i < n; i += 2) {
      uint8_t b0 = 0, b1 = 0;
      for (int j = 7; j >= 0; j--) {
        b0 |= static_cast<uint8_t>(context_bit(d) << j);
        b1 |= static_cast<uint8_t>(context_bit(d) << j);
      }
      out[i] = b0;
      // With an odd length the second byte of the last pair is decoded but dropped, so nothing is
      // written past the end of the output.
      if (i + 1 < n) out[i + 1] = b1;
    }
  }
  return d.in_pos;
}

// Each input byte goes through the bank registers, so a stream crossing a 1 MiB boundary continues
// in the bank mapped there.
uint8_t mmc_source(void* user, uint32_t position) { return sdd1_mmc_read(static_cast<Sdd1*>(user), position); }

struct ArraySource {
  const uint8_t* bytes;
  uint32_t size;
};

uint8_t array_source(void* user, uint32_t position) {
  const ArraySource* a = static_cast<const ArraySource*>(user);
  // Input past the end of the array reads as zero.
  return position < a->size ? a->bytes[position] : 0;
}

// Drops the decompressed data of both the DMA and the CPU-read path. A null buffer is what makes
// the next byte of a channel decompress again.
void free_buffers(Sdd1* s) {
  for (int i = 0; i < 8; i++) {
    std::free(s->dma[i].buffer);
    s->dma[i].buffer = nullptr;
    s->dma[i].buffer_size = 0;
    s->dma[i].read_pos = 0;
    std::free(s->watch[i].buffer);
    s->watch[i].buffer = nullptr;
    s->watch[i].buffer_size = 0;
    s->watch[i].read_pos = 0;
  }
}

// Clears the channel's trigger bit but leaves its enable bit. The buffer stays allocated until the
// next sdd1_dma_init, a reset, a load or the destruction of the chip.
void end_dma(Sdd1* s, int ch) {
  s->dma[ch].active = 0;
  s->dma_trigger &= static_cast<uint8_t>(~(1u << ch));
}

// Bytes a channel restored in the middle of a transfer had already delivered:
// the DMA unit's A-bus address has moved past the source by that many.
uint32_t bytes_already_delivered(const Sdd1* s, int ch) {
  if (!s->dma_unit) return 0;
  const DmaChannel& c = s->dma_unit->channel[ch];
  if (c.fixed) return 0;
  uint16_t src = static_cast<uint16_t>(s->dma[ch].source);
  // The 16-bit subtraction stays right when the address wraps within its bank: from $FFF0 to $0010
  // is $20 bytes.
  return static_cast<uint16_t>(c.decrement ? src - c.a_addr : c.a_addr - src);
}

}  // namespace

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size, uint8_t*, uint32_t) {
  Sdd1* s = static_cast<Sdd1*>(std::calloc(1, sizeof(Sdd1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom ? rom_size : 0;
  // The four bank registers start by mapping the first 4 MiB of the ROM in order. The ROM itself
  // is borrowed; sdd1_destroy does not free it.
  for (int i = 0; i < 4; i++) s->mmc[i] = static_cast<uint8_t>(i);
  return s;
}

void sdd1_destroy(Sdd1* s) {
  if (!s) return;
  free_buffers(s);
  std::free(s);
}

void sdd1_reset(Sdd1* s) {
  if (!s) return;
  // This must come before the memsets, which would otherwise erase the buffer pointers and leak
  // the memory. The ROM and the bound DMA unit are kept.
  free_buffers(s);
  s->dma_enable = s->dma_trigger = 0;
  for (int i = 0; i < 4; i++) s->mmc[i] = static_cast<uint8_t>(i);
  std::memset(s->dma, 0, sizeof(s->dma));
  std::memset(s->watch, 0, sizeof(s->watch));
}

// Nothing runs in the background: the chip does its work inside the calls that access it.
void sdd1_sync() {}

void sdd1_bind_dma(Sdd1* s, const Dma* dma) {
  // Borrowed pointer, consulted to find how far a restored transfer had got.
  if (s) s->dma_unit = dma;
}

uint8_t sdd1_read(Sdd1* s, uint16_t addr) {
  // Registers 8 to 15 read as 0 and ignore writes. Only the low four address bits are decoded.
  if (!s || (addr & 8)) return 0;
  switch (addr & 0xF) {
    case 0: return s->dma_enable;
    case 1: return s->dma_trigger;
    case 4: case 5: case 6: case 7: return s->mmc[(addr & 0xF) - 4];
    default: return 0;
  }
}

void sdd1_write(Sdd1* s, uint16_t addr, uint8_t value) {
  if (!s || (addr & 8)) return;
  uint32_t reg = addr & 0xF;
  if ((reg == 0 || reg == 1) && sdd1_debug() && s_write_logs < 30) {
    s_write_logs++;
    std::fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", static_cast<int>(reg), value, addr);
  }
  switch (reg) {
    // The CPU-read watches do not follow this write; they are brought up to date at the next write
    // to the trigger register.
    case 0: s->dma_enable = value; break;
    case 1: {
      s->dma_trigger = value;
      uint8_t en = s->dma_enable & s->dma_trigger;
      for (int i = 0; i < 8; i++) {
        Sdd1Watch& w = s->watch[i];
        // A channel that stays enabled and triggered keeps its buffer and read position, so
        // rewriting the register does not restart its stream. One that lost either bit drops its
        // data.
        if ((en >> i) & 1) {
          w.armed = 1;
        } else if (w.armed) {
          std::free(w.buffer);
          w.buffer = nullptr;
          w.buffer_size = w.read_pos = 0;
          w.armed = 0;
        }
      }
      break;
    }
    // Bits 0-3 select a 1 MiB ROM bank, and bit 7 is the mirror switch tested by
    // sdd1_lorom_window_offset.
    case 4: case 5: case 6: case 7: s->mmc[reg - 4] = value & 0x8F; break;
    default: break;
  }
}

// Follows the CPU's writes to the DMA registers so that sdd1_cpu_read knows each channel's source
// and length. Writing $00, $80 and $C5 to $4312-$4314 sets channel 1's source to $C58000.
void sdd1_dma_channel_write(Sdd1* s, uint16_t addr, uint8_t value) {
  if (!s || addr < 0x4300 || addr > 0x437F) return;
  int ch = (addr >> 4) & 7;
  Sdd1Watch& w = s->watch[ch];
  switch (addr & 0xF) {
    case 2: w.source = (w.source & 0xFFFF00) | value; break;
    case 3: w.source = (w.source & 0xFF00FF) | static_cast<uint32_t>(value) << 8; break;
    case 4: w.source = (w.source & 0x00FFFF) | static_cast<uint32_t>(value) << 16; break;
    case 5: w.count = static_cast<uint16_t>((w.count & 0xFF00) | value); break;
    case 6: w.count = static_cast<uint16_t>((w.count & 0x00FF) | value << 8); break;
    default: return;
  }
  if (sdd1_debug() && s_ch_write_logs < 30) {
    s_ch_write_logs++;
    std::fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", ch, addr, value);
  }
}

int32_t sdd1_mmc_offset(Sdd1* s, uint32_t addr) {
  if (!s || !s->rom) return -1;
  // Address bits 20-21 choose the register, and the 24-bit mask drops its bit 7. With register 1
  // holding 5, $D12345 maps to offset $512345.
  uint32_t off = ((static_cast<uint32_t>(s->mmc[(addr >> 20) & 3]) << 20) & 0xFFFFFF) | (addr & 0xFFFFF);
  if (mmc_map_debug()) {
    uint32_t page = (addr >> 12) & 0xFFF;
    if (page == 0xC20 || page == 0xC2D || page == 0xCA6)
      std::fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", addr & 0xFFFFFF, off,
                   s->mmc[0], s->mmc[1], s->mmc[2], s->mmc[3]);
  }
  return off < s->rom_size ? static_cast<int32_t>(off) : -1;
}

uint8_t sdd1_mmc_read(Sdd1* s, uint32_t addr) {
  if (!s) return 0;
  int32_t off = sdd1_mmc_offset(s, addr);
  // Addresses mapped past the end of the ROM read as 0.
  uint8_t v = off >= 0 ? s->rom[off] : 0;
  if (sdd1_debug() && s_mmc_logs < 50) {
    s_mmc_logs++;
    // The offset is computed again for the log, because off is -1 when the address lies outside
    // the ROM.
    uint32_t lin = ((static_cast<uint32_t>(s->mmc[(addr >> 20) & 3]) << 20) & 0xFFFFFF) | (addr & 0xFFFFF);
    std::fprintf(stderr,
                 "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
                 "r4806=%02X r4807=%02X)\n",
                 addr & 0xFFFFFF, lin, s->rom_size, off >= 0 ? v : 255, s->mmc[0], s->mmc[1], s->mmc[2], s->mmc[3]);
  }
  return v;
}

int32_t sdd1_lorom_window_offset(Sdd1* s, uint8_t bank, uint16_t offset) {
  if (!s || !s->rom || offset < 0x8000 || (bank & 0x40)) return -1;
  uint8_t b = bank & 0x7F;
  // With bit 7 set in register 1 (banks $20-$3F) or register 3 (banks $A0-$BF), these banks mirror
  // the 32 below them. $25:9000 then gives offset $29000 instead of $129000.
  if (b >= 0x20 && ((bank < 0x80 && (s->mmc[1] & 0x80)) || (bank >= 0x80 && (s->mmc[3] & 0x80)))) b -= 0x20;
  uint32_t off = static_cast<uint32_t>(b) << 15 | (offset & 0x7FFF);
  return off < s->rom_size ? static_cast<int32_t>(off) : -1;
}

uint32_t sdd1_dma_init(Sdd1* s, int channel, uint32_t source, uint32_t size) {
  if (!s || channel < 0 || channel > 7 || !s->rom) return 0;
  // A channel must be both enabled and triggered to be served here; a return of 0 means the
  // transfer was not taken on.
  if (!(((s->dma_enable & s->dma_trigger) >> channel) & 1)) return 0;
  Sdd1DmaChannel& c = s->dma[channel];
  std::free(c.buffer);
  c.buffer = nullptr;
  c.buffer_size = c.read_pos = 0;
  c.active = 1;
  c.source = c.current = source & 0xFFFFFF;
  c.remaining = size ? size : 65536;
  // Marks a fresh transfer, so that sdd1_dma_get_byte starts at the first decompressed byte and
  // does not consult the DMA address.
  c.decompressed = 0;
  return c.remaining;
}

bool sdd1_dma_active(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return false;
  // Both are checked because a loaded state may hold an active channel with nothing remaining.
  return s->dma[channel].active && s->dma[channel].remaining > 0;
}

uint8_t sdd1_dma_get_byte(Sdd1* s, int channel) {
  if (!sdd1_dma_active(s, channel)) return 0;
  Sdd1DmaChannel& c = s->dma[channel];
  if (!c.buffer) {
    // First byte of the transfer, or the next byte of one restored from a
    // save state: decompress from the source (again) and skip what the DMA
    // has already taken.
    uint32_t skip = c.decompressed ? bytes_already_delivered(s, channel) : 0;
    // The stream can only be decoded from its start, so the bytes already delivered are produced
    // again and skipped. With $500 remaining and $300 taken, $800 bytes are decompressed and
    // reading resumes at $300.
    uint32_t total = c.remaining + skip;
    if (total > 65536) total = 65536;
    if (skip > total) skip = total;
    c.buffer = static_cast<uint8_t*>(std::calloc(total, 1));
    if (!c.buffer) {
      end_dma(s, channel);
      return 0;
    }
    c.buffer_size = total;
    c.current = decompress(mmc_source, s, c.source, total, c.buffer);
    c.read_pos = skip;
    // Saved with the state: after a load it tells that the transfer had begun and that a skip must
    // be worked out.
    c.decompressed = 1;
    if (sdd1_debug() && s_decomp_logs < 10) {
      s_decomp_logs++;
      std::fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, c.source, c.remaining,
                   total);
      log_first16(c.buffer, total);
    }
  }
  uint8_t v = c.read_pos < c.buffer_size ? c.buffer[c.read_pos++] : 0;
  // The last byte ends the transfer and clears its trigger bit, so the channel needs a new trigger
  // before it can be served again.
  if (--c.remaining == 0) end_dma(s, channel);
  return v;
}

uint32_t sdd1_dma_src_addr(Sdd1* s, int channel) {
  if (!s || channel < 0 || channel > 7) return 0;
  return s->dma[channel].source;
}

// Serves a read at the watched source address of a triggered channel from the decompressed stream.
// It returns false, with *out untouched, when the chip has nothing to supply for the address.
bool sdd1_cpu_read(Sdd1* s, uint32_t addr, uint8_t* out) {
  if (!s) return false;
  uint8_t en = s->dma_enable & s->dma_trigger;
  if (sdd1_debug() && s_cpu_read_logs < 20) {
    s_cpu_read_logs++;
    std::fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", addr & 0xFFFFFF, en,
                 s->dma_enable, s->dma_trigger);
  }
  if (!en) return false;
  addr &= 0xFFFFFF;
  for (int i = 0; i < 8; i++) {
    if (!((en >> i) & 1)) continue;
    Sdd1Watch& w = s->watch[i];
    // The address must equal the source exactly. Repeated reads of that one address yield
    // successive bytes of the stream.
    if (w.source != addr) continue;
    if (!w.buffer) {
      uint32_t n = w.count ? w.count : 65536;
      w.buffer = static_cast<uint8_t*>(std::calloc(n, 1));
      if (!w.buffer) return false;
      w.buffer_size = n;
      w.read_pos = 0;
      decompress(mmc_source, s, addr, n, w.buffer);
      if (sdd1_debug() && s_cpu_decomp_logs < 10) {
        s_cpu_decomp_logs++;
        std::fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", i, addr, n);
        log_first16(w.buffer, n);
      }
    }
    // A channel with nothing left is passed over, so a later channel watching the same address can
    // still answer.
    if (w.read_pos >= w.buffer_size) continue;
    uint8_t v = w.buffer[w.read_pos++];
    // After its last byte the channel disarms and clears its trigger bit, and further reads of the
    // address are no longer intercepted for it.
    if (w.read_pos >= w.buffer_size) {
      std::free(w.buffer);
      w.buffer = nullptr;
      w.buffer_size = w.read_pos = 0;
      w.armed = 0;
      s->dma_trigger &= static_cast<uint8_t>(~(1u << i));
    }
    // A null out still consumes the byte.
    if (out) *out = v;
    return true;
  }
  return false;
}

void sdd1_decompress(uint8_t* out, const uint8_t* in, uint32_t length) {
  if (!out || !in || !length) return;
  // The input array has no stated size; the decoder never reads more than
  // 2 bytes per output bit plus the header.
  ArraySource a{in, 0xFFFFFFFFu};
  decompress(array_source, &a, 0, length, out);
  if (sdd1_debug() && s_test_logs < 10) {
    s_test_logs++;
    std::fprintf(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", static_cast<int>(length));
    log_first16(out, length);
  }
}

// Decompresses through the current bank mapping without touching any channel. It returns the
// number of bytes written: the smaller of length and capacity, and at most 65535.
uint32_t sdd1_decompress_to_buf(Sdd1* s, uint32_t addr, uint32_t length, uint8_t* out, uint32_t capacity) {
  if (!s || !out || !length || !capacity) return 0;
  uint32_t n = length < capacity ? length : capacity;
  if (n > 0xFFFF) n = 0xFFFF;
  decompress(mmc_source, s, addr, n, out);
  return n;
}

uint32_t sdd1_test_decompress(Sdd1* s, uint32_t addr, uint32_t length, uint8_t* out, uint32_t capacity) {
  if (!s || !out || !length || !capacity) return 0;
  int32_t off = sdd1_mmc_offset(s, addr);
  if (off < 0) return 0;
  // Works from a linear copy of the ROM, so unlike sdd1_decompress_to_buf it does not consult the
  // bank registers again at a 1 MiB boundary. Input beyond the copied bytes, or beyond the ROM,
  // reads as zero.
  uint32_t copy = length + 256;
  uint8_t* in = static_cast<uint8_t*>(std::calloc(copy, 1));
  if (!in) return 0;
  for (uint32_t i = 0; i < copy && static_cast<uint32_t>(off) + i < s->rom_size; i++) in[i] = s->rom[off + i];
  uint32_t n = length < capacity ? length : capacity;
  if (n > 0xFFFF) n = 0xFFFF;
  ArraySource a{in, copy};
  decompress(array_source, &a, 0, n, out);
  std::free(in);
  return n;
}

uint8_t sdd1_run_count(int i) { return (i >= 0 && i < 256) ? kRunCount.v[i] : 0; }

void sdd1_saveload(Sdd1* s, SaveLoadHandler* h) {
  if (!s || !h) return;
  // The layout is 6 register bytes and then 14 for each of the 8 channels, 118 in use. The 32-bit
  // fields are stored unaligned in host byte order, hence the memcpy calls.
  uint8_t block[kSdd1SaveBytes];
  block[0] = s->dma_enable;
  block[1] = s->dma_trigger;
  std::memcpy(block + 2, s->mmc, 4);
  for (int i = 0; i < 8; i++) {
    uint8_t* p = block + 6 + 14 * i;
    const Sdd1DmaChannel& c = s->dma[i];
    p[0] = static_cast<uint8_t>(c.active);
    std::memcpy(p + 1, &c.source, 4);
    std::memcpy(p + 5, &c.current, 4);
    std::memcpy(p + 9, &c.remaining, 4);
    p[13] = static_cast<uint8_t>(c.decompressed);
  }
  h->transfer(h, block, sizeof(block));
  // When saving, the block was filled above and the chip stays as it is.
  if (h->saving) return;
  // Loading. Decompression buffers belong to the running transfer: a load
  // drops them all, so no byte of another run is ever delivered; a channel
  // loaded in the middle of a transfer decompresses again on its next byte.
  free_buffers(s);
  s->dma_enable = block[0];
  s->dma_trigger = block[1];
  // The armed flags are not in the block; they follow from the two restored registers.
  for (int i = 0; i < 8; i++) s->watch[i].armed = ((s->dma_enable & s->dma_trigger) >> i) & 1;
  // The same mask as in sdd1_write, so a loaded value obeys the same rule as a written one.
  for (int i = 0; i < 4; i++) s->mmc[i] = block[2 + i] & 0x8F;
  for (int i = 0; i < 8; i++) {
    const uint8_t* p = block + 6 + 14 * i;
    Sdd1DmaChannel& c = s->dma[i];
    c.active = p[0] & 1;
    std::memcpy(&c.source, p + 1, 4);
    std::memcpy(&c.current, p + 5, 4);
    std::memcpy(&c.remaining, p + 9, 4);
    c.decompressed = p[13] & 1;
    c.source &= 0xFFFFFF;
    c.current &= 0xFFFFFF;
    // Keeps the count within one full transfer, which also bounds the buffer that the next byte
    // allocates.
    if (c.remaining > 65536) c.remaining = 65536;
  }
}
