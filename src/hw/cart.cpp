#include "hw/cart.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/coproc/cx4.h"
#include "hw/coproc/dsp1.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/sdd1.h"
#include "hw/coproc/superfx.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "util/state_stream.h"
#include "util/user_file.h"

namespace {

// Largest image we take (the file readers stop at the same size). The board
// mappings reach far less; anything bigger is not a cartridge dump and would
// only make us allocate without bound.
constexpr int kMaxRomBytes = int(kUserRomFileMax);
// Largest battery RAM a header may ask for; beyond it the field is treated as
// unusable (the same as a size that computes to 0).
constexpr uint32_t kMaxHeaderRamBytes = 1u << 20;

uint32_t size_code(uint8_t byte) {
  uint32_t shift = byte & 31;
  return shift >= 22 ? 0 : 1024u << shift;  // 32-bit arithmetic, as stored
}

void copy_printable(char* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; i++) dst[i] = (src[i] >= 32 && src[i] <= 126) ? static_cast<char>(src[i]) : '.';
  dst[n] = 0;
}

// Title prefixes of the S-DD1 boards whose headers do not say so.
struct TitleQuirk {
  const char* title;
  size_t length;
};
constexpr TitleQuirk kSdd1Titles[] = {
    {"STAR OCEAN", 10},
    {"STREET FIGHTER ALPHA2", 21},
    {"STREET FIGHTER ZERO2", 20},
};
// The one DSP-1 game on a HiROM board (its header reads map byte $31); no
// other image with that header gets the board.
constexpr TitleQuirk kDsp1HiRomTitle = {"SUPER BASES LOADED 2", 20};


uint32_t lorom_offset(uint8_t bank, uint16_t offset) {
  return static_cast<uint32_t>(bank & 0x7F) << 15 | (offset & 0x7FFF);
}

bool lorom_is_rom(uint8_t bank, uint16_t offset) { return (bank & 0x7F) >= 0x40 || offset >= 0x8000; }

bool hirom_is_rom(uint8_t bank, uint16_t offset) { return (bank & 0x40) || offset >= 0x8000; }

uint32_t hirom_offset(uint8_t bank, uint16_t offset) { return static_cast<uint32_t>(bank & 0x3F) << 16 | offset; }

bool lorom_sram_window(const Cart* cart, uint8_t bank, uint16_t offset) {
  return cart->sram && offset < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0);
}

uint8_t* lorom_sram_ptr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!lorom_sram_window(cart, bank, offset)) return nullptr;
  return &cart->sram[((static_cast<uint32_t>(bank & 0x0F) << 15) | offset) & (cart->sram_size - 1)];
}

uint8_t* hirom_sram_ptr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart->sram || (bank & 0x40) || offset < 0x6000 || offset >= 0x8000) return nullptr;
  return &cart->sram[((static_cast<uint32_t>(bank & 0x3F) << 13) | (offset & 0x1FFF)) & (cart->sram_size - 1)];
}

void destroy_coprocessors(Cart* cart) {
  superfx_destroy(cart->superfx);
  cx4_destroy(cart->cx4);
  dsp1_destroy(cart->dsp1);
  sa1_destroy(cart->sa1);
  sdd1_destroy(cart->sdd1);
  cart->superfx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
}

}  // namespace

void readHeader(const uint8_t* bytes, int length, int location, CartHeader* out) {
  *out = CartHeader{};
  const uint8_t* h = bytes + location;
  copy_printable(out->name, h, 21);
  out->speed = h[0x15] >> 4;
  out->map_type = h[0x15] & 0x0F;
  out->coprocessor = h[0x16] >> 4;
  out->chips = h[0x16] & 0x0F;
  out->rom_size = size_code(h[0x17]);
  out->ram_size = size_code(h[0x18]);
  out->region = h[0x19];
  out->maker = h[0x1A];
  out->version = h[0x1B];
  out->checksum_complement = static_cast<uint16_t>(h[0x1C] | h[0x1D] << 8);
  out->checksum = static_cast<uint16_t>(h[0x1E] | h[0x1F] << 8);
  out->header_version = out->maker == 0x33 ? 3 : (h[0x14] == 0 ? 2 : 1);
  if (out->header_version == 3) {
    copy_printable(out->maker_code, h - 0x10, 2);
    copy_printable(out->game_code, h - 0x0E, 4);
    out->flash_size = size_code(h[-0x04]);
    out->exp_ram_size = size_code(h[-0x03]);
    out->special_version = h[-0x02];
  }
  if (out->header_version >= 2) out->exp_coprocessor = h[-0x01];
  out->pal = (out->region >= 2 && out->region <= 12) || out->region == 0x11;
  out->board = location < 0x9000 ? 1 : 2;

  int score = 0;
  score += (out->speed == 2 || out->speed == 3) ? 5 : -4;
  score += (out->map_type <= 3 || out->map_type == 5) ? 5 : -2;
  score += (out->coprocessor <= 5 || out->coprocessor >= 14) ? 5 : -2;
  score += (out->chips <= 6 || out->chips == 9 || out->chips == 10) ? 5 : -2;
  score += out->region <= 0x14 ? 5 : -2;
  score += (out->checksum + out->checksum_complement == 0xFFFF) ? 8 : -6;
  uint16_t reset = static_cast<uint16_t>(h[0x3C] | h[0x3D] << 8);
  score += reset >= 0x8000 ? 8 : -20;
  int opcode_at = (location - 0x7FC0) + (reset & 0x7FFF);
  if (opcode_at >= 0 && opcode_at < length) {
    uint8_t op = bytes[opcode_at];
    if (op == 0x78 || op == 0x18) score += 6;
    else if (op == 0x4C || op == 0x5C || op == 0x9C) score += 3;
    else if (op == 0x00 || op == 0xFF || op == 0xDB) score -= 6;
  } else {
    score -= 20;
  }
  out->score = static_cast<int16_t>(score);
}

namespace {

char s_load_error[kCartRefusalSize];

// Prints why a ROM did not load and keeps the reason for the caller.
void load_failed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void load_failed(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_load_error, sizeof s_load_error, fmt, ap);
  va_end(ap);
  std::printf("Failed to load rom: %s\n", s_load_error);
}

}  // namespace

const char* snes_load_error() { return s_load_error; }

namespace {

// What an image loads as: the board, the header that chose it, and the image
// itself without a copier header.
struct Board {
  int type;
  CartHeader hdr;
  const uint8_t* bytes;
  int length;
};

// Why an image is refused, kept by whoever asked (`why`, kCartRefusalSize
// bytes).
void refuse(char* why, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void refuse(char* why, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why, kCartRefusalSize, fmt, ap);
  va_end(ap);
}

// Picks the board of an image as the loader does; a refusal's reason goes
// to `why` (kCartRefusalSize bytes). `report`: an unmodelled coprocessor is
// told on standard output; without it nothing is printed.
bool pick_board(const uint8_t* bytes, int length, bool report, Board* out, char* why) {
  why[0] = 0;
  if (!bytes || length < 0) {
    refuse(why, "no rom data could be read");
    return false;
  }
  if (length < 32768) {
    refuse(why, "ROM too small (%d bytes)", length);
    return false;
  }
  if (length > kMaxRomBytes) {
    refuse(why, "rom too large (%d bytes)", length);
    return false;
  }

  static const int kLocations[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  static const int kNeeded[4] = {0, 0x8200, 0x10000, 0x10200};
  CartHeader headers[4];
  int scores[4];
  for (int i = 0; i < 4; i++) {
    scores[i] = -50;
    if (length >= kNeeded[i]) {
      readHeader(bytes, length, kLocations[i], &headers[i]);
      scores[i] = headers[i].score;
    }
  }
  int s0 = scores[0] < 0 ? 0 : scores[0];
  int pick = 0;
  auto max2 = [](int a, int b) { return a > b ? a : b; };
  if (scores[3] > max2(max2(s0, scores[1]), scores[2])) pick = 3;
  else if (scores[2] > max2(s0, scores[1])) pick = 2;
  else if (scores[1] > s0) pick = 1;
  const CartHeader& hdr = headers[pick];
  if (pick == 1 || pick == 3) {  // a 512-byte copier header precedes the image
    bytes += 512;
    length -= 512;
  }

  int type = hdr.board;
  uint8_t map_byte = static_cast<uint8_t>(hdr.speed << 4 | hdr.map_type);
  if (hdr.coprocessor == 0 && (hdr.chips == 3 || hdr.chips == 5)) {
    if (map_byte == 0x20 && hdr.chips == 3) {
      type = kCartDsp1LoRom;
    } else if (map_byte == 0x31 && hdr.chips == 5 &&
               std::strncmp(hdr.name, kDsp1HiRomTitle.title, kDsp1HiRomTitle.length) == 0) {
      type = kCartDsp1HiRom;
    } else {
      refuse(why, "unsupported NEC DSP board (map=%x, cartridge type=%02x)", map_byte, hdr.chips);
      return false;
    }
  } else {
    if (hdr.coprocessor == 1) {
      type = kCartSuperFx;
    } else if (hdr.coprocessor == 3) {
      type = kCartSa1;
    } else if (hdr.coprocessor == 15) {
      if (hdr.exp_coprocessor == 0x10)
        type = kCartCx4;
      else if (report)
        std::printf(
            "Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register window is "
            "unbacked; expect off-rails reads.\n",
            hdr.exp_coprocessor);
    }
    if (type > 7) {
      refuse(why, "unsupported type (%d)", type);
      return false;
    }
    bool sdd1 = hdr.coprocessor == 4 && (hdr.chips == 3 || hdr.chips == 5) && hdr.maker == 0x33;
    for (const TitleQuirk& q : kSdd1Titles)
      if (std::strncmp(hdr.name, q.title, q.length) == 0) sdd1 = true;
    if (sdd1) type = kCartSdd1;
  }
  *out = Board{type, hdr, bytes, length};
  return true;
}

// The image in a power-of-two buffer (at least 32 KiB), the padding filled
// the way the address decoder would mirror a smaller chip pair: repeatedly
// append the image's last power-of-two sized piece. Null when out of memory
// (*size_out is set either way).
uint8_t* mirrored_image(const Board& board, uint32_t* size_out) {
  uint32_t size = 0x8000;
  while (size < static_cast<uint32_t>(board.length)) size <<= 1;
  *size_out = size;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size));
  if (!buffer) return nullptr;
  std::memcpy(buffer, board.bytes, static_cast<size_t>(board.length));
  uint32_t filled = static_cast<uint32_t>(board.length);
  for (uint32_t n = 1; filled < size; n <<= 1) {
    if (filled & n) {
      std::memcpy(buffer + filled, buffer + filled - n, n);
      filled += n;
    }
  }
  return buffer;
}

// The battery RAM the board gets: the header's size by the board's rules,
// or what a mod asks for where the header gives none.
uint32_t battery_size(const Board& board) {
  const CartHeader& hdr = board.hdr;
  uint32_t ram = hdr.ram_size > kMaxHeaderRamBytes ? 0 : hdr.ram_size;
  uint32_t mod_size = g_mod_synthetic_sram_size_hook ? g_mod_synthetic_sram_size_hook() : 0;
  switch (board.type) {
    case kCartSuperFx:
      if (hdr.header_version == 3 && hdr.exp_ram_size >= 1025 && hdr.exp_ram_size <= 262144) return hdr.exp_ram_size;
      return ram > 1024 ? ram : 65536;
    case kCartCx4:
      return mod_size;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1:
      return ram > 1024 ? ram : mod_size;
    default:
      return (hdr.chips == 0 || ram == 0) ? mod_size : ram;
  }
}

}  // namespace

bool snes_loadRom(Snes* snes, const uint8_t* bytes, int length) {
  s_load_error[0] = 0;
  if (!snes || !snes->cart) {
    load_failed("no machine to load it into");
    return false;
  }
  Board board;
  char why[kCartRefusalSize];
  if (!pick_board(bytes, length, true, &board, why)) {
    load_failed("%s", why);
    return false;
  }
  const CartHeader& hdr = board.hdr;
  const int type = board.type;
  std::printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", hdr.name, hdr.coprocessor,
              hdr.chips, hdr.maker, type);

  uint32_t size = 0;
  uint8_t* buffer = mirrored_image(board, &size);
  if (!buffer) {
    load_failed("out of memory for %u bytes", size);
    return false;
  }

  cart_load(snes->cart, type, buffer, size, battery_size(board));
  snes->cart->rom_loaded_size = static_cast<uint32_t>(board.length);
  std::free(buffer);
  return true;
}

bool cart_image_refused(const uint8_t* bytes, size_t length, char* why, size_t size) {
  char reason[kCartRefusalSize] = "";
  Board board;
  bool refused = true;
  // An image past what the loader's length counts is far past its limit.
  if (length > size_t(INT32_MAX))
    refuse(reason, "rom too large (%zu bytes)", length);
  else
    refused = !pick_board(bytes, int(length), false, &board, reason);
  if (why && size) std::snprintf(why, size, "%s", refused ? reason : "");
  return refused;
}

uint32_t cart_image_battery_size(const uint8_t* bytes, size_t length) {
  Board board;
  char why[kCartRefusalSize];
  if (length > size_t(INT32_MAX) || !pick_board(bytes, int(length), false, &board, why)) return 0;
  return battery_size(board);
}

Cart* cart_map_image(const uint8_t* bytes, int length) {
  Board board;
  char why[kCartRefusalSize];
  if (!pick_board(bytes, length, false, &board, why)) return nullptr;
  Cart* cart = cart_init(nullptr);
  if (!cart) return nullptr;
  uint32_t size = 0;
  cart->rom = mirrored_image(board, &size);
  cart->rom_size = size;
  if (!cart->rom) {
    cart_free(cart);
    return nullptr;
  }
  cart->rom_loaded_size = static_cast<uint32_t>(board.length);
  // The SA-1 and S-DD1 boards map their ROM through the chip, which a cart
  // without chips lacks; the Super FX serves its own. None of them shows ROM
  // here.
  cart->type = static_cast<uint8_t>(board.type == kCartSa1 || board.type == kCartSdd1 ? kCartNone : board.type);
  return cart;
}

Cart* cart_init(Snes* snes) {
  Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
  if (!cart) return nullptr;
  cart->snes = snes;
  cart->master_clock_source = snes ? &snes->master_clock : nullptr;
  return cart;
}

void cart_free(Cart* cart) {
  if (!cart) return;
  destroy_coprocessors(cart);
  std::free(cart->rom);
  std::free(cart->sram);
  std::free(cart);
}

void cart_reset(Cart* cart) {
  if (!cart) return;
  superfx_reset(cart->superfx);
  cx4_reset(cart->cx4);
  dsp1_reset(cart->dsp1);
  sa1_reset(cart->sa1);
  sdd1_reset(cart->sdd1);
  cart->sa1_rom_read_pending = 0;
}

void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t size, uint32_t sram_size) {
  if (!cart) return;
  destroy_coprocessors(cart);
  std::free(cart->rom);
  std::free(cart->sram);
  cart->rom = nullptr;
  cart->sram = nullptr;
  cart->rom_size = 0;
  cart->sram_size = 0;
  cart->type = static_cast<uint8_t>(type);
  cart->sa1_rom_read_pending = 0;
  static uint32_t s_map_epochs;
  if (++s_map_epochs == 0) s_map_epochs = 1;
  cart->map_epoch = s_map_epochs;
  if (rom && size) {
    cart->rom = static_cast<uint8_t*>(std::malloc(size));
    if (cart->rom) {
      std::memcpy(cart->rom, rom, size);
      cart->rom_size = size;
    }
  }
  cart->rom_loaded_size = cart->rom_size;
  if (sram_size) {
    cart->sram = static_cast<uint8_t*>(std::calloc(1, sram_size));
    if (cart->sram) cart->sram_size = sram_size;
  }
  switch (type) {
    case kCartCx4:
      cart->cx4 = cx4_create(cart->rom, cart->rom_size, cart->sram, cart->sram_size);
      cx4_load_firmware(cart->cx4, nullptr);
      break;
    case kCartSuperFx:
      cart->superfx = superfx_create(cart->rom, cart->rom_size, cart->sram, cart->sram_size);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      cart->dsp1 = dsp1_create();
      dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case kCartSa1:
      cart->sa1 = sa1_create(cart->rom, cart->rom_size, cart->sram, cart->sram_size);
      break;
    case kCartSdd1:
      cart->sdd1 = sdd1_create(cart->rom, cart->rom_size, cart->sram, cart->sram_size);
      sdd1_bind_dma(cart->sdd1, cart->snes ? cart->snes->dma : nullptr);
      break;
    default:
      break;
  }
}

void cart_set_master_clock_source(Cart* cart, const uint64_t* counter) {
  if (cart) cart->master_clock_source = counter;
}

// The SA-1 up to `time` with the CPU on the side of the ROM it was on since
// the chip last ran (see cart_cpu_instruction_done), then told where the CPU
// is now: the time up to an access belongs to what the CPU did before it.
static void sa1_catch_up(Cart* cart, uint64_t time) {
  if (cart->sa1_rom_read_pending) cart_sa1_rom_read_seen(cart, cart_time(cart));
  sa1_sync(cart->sa1, time);
  sa1_set_cpu_bus_address(cart->sa1, cart->last_bus);
}

void cart_sync_coprocessors(Cart* cart, uint64_t time) {
  if (!cart) return;
  if (cart->superfx) superfx_sync(cart->superfx, time);
  if (cart->cx4) cx4_sync(cart->cx4, time);
  if (cart->dsp1) dsp1_sync(cart->dsp1, time);
  if (cart->sdd1) sdd1_sync();
  if (cart->sa1) sa1_catch_up(cart, time);
}

bool cart_coprocessors_need_step_sync(const Cart* cart) {
  if (!cart) return false;
  // Every chip's registers, windows and shared memory (the GSU's and the
  // SA-1's RAM and ROM included) are read and written only through the
  // cartridge; the interrupt lines have their own sync where the CPU looks at
  // them, and the SA-1's view of the CPU its own (cart_cpu_instruction_done).
  // The S-DD1 does all its work inside DMA transfers (its sync does nothing).
  return (cart->dsp1 && cart->dsp1->adopt_clock) || (cart->cx4 && cart->cx4->adopt_clock);
}

bool cart_cx4_irq_may_rise(Cx4* cx4) { return cx4_irq_pending(cx4) || !cx4_waits_for_cpu(cx4); }

void cart_sync_cx4_irq_line(Cx4* cx4, uint64_t time) {
  if (!cx4_waits_for_cpu(cx4)) cx4_sync(cx4, time);
}

void cart_sa1_cpu_moved(Cart* cart, uint64_t time, uint32_t address) {
  sa1_sync(cart->sa1, time);
  sa1_set_cpu_bus_address(cart->sa1, address);
}

void cart_sa1_rom_read_seen(Cart* cart, uint64_t time) {
  cart->sa1_rom_read_pending = 0;
  sa1_cpu_rom_read(cart->sa1, time, cart->sa1_rom_read_byte);
}

uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart || !cart->rom || bank == 0x7E || bank == 0x7F) return nullptr;
  uint32_t at;
  switch (cart->type) {
    case kCartLoRom:
      if (cart->sram && (bank & 0x70) == 0x70 && offset < 0x8000) return nullptr;
      [[fallthrough]];
    case kCartCx4:
      if (!lorom_is_rom(bank, offset)) return nullptr;
      at = lorom_offset(bank, offset);
      break;
    case kCartHiRom:
      if (!hirom_is_rom(bank, offset)) return nullptr;
      at = hirom_offset(bank, offset);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom: {
      bool window = offset >= 0x6000 && offset < 0x8000;
      if (window && (bank & 0x60) == 0) return nullptr;
      if (window && (bank & 0x60) == 0x20 && cart->sram) return nullptr;
      if (cart->type == kCartDsp1LoRom) {
        if (!lorom_is_rom(bank, offset)) return nullptr;
        at = lorom_offset(bank, offset);
      } else {
        if (!hirom_is_rom(bank, offset)) return nullptr;
        at = hirom_offset(bank, offset);
      }
      break;
    }
    case kCartSa1:
      return sa1_cpu_memory_ptr(cart->sa1, bank, offset);
    case kCartSdd1: {
      if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        int32_t off = sdd1_mmc_offset(cart->sdd1, static_cast<uint32_t>(bank) << 16 | offset);
        if (off < 0) return nullptr;
        at = static_cast<uint32_t>(off);
        break;
      }
      int32_t win = sdd1_lorom_window_offset(cart->sdd1, bank, offset);
      if (win >= 0) {
        at = static_cast<uint32_t>(win);
        break;
      }
      if (!lorom_is_rom(bank, offset)) return nullptr;
      at = lorom_offset(bank, offset);
      break;
    }
    default:  // Super FX serves its ROM itself; no board, no ROM
      return nullptr;
  }
  return &cart->rom[at & (cart->rom_size - 1)];
}

static uint8_t rom_byte(Cart* cart, uint8_t bank, uint16_t offset) {
  uint8_t* p = cart_getRomPtr(cart, bank, offset);
  return p ? *p : 0;
}

static uint8_t read_lorom_board(Cart* cart, uint8_t bank, uint16_t offset) {
  if (uint8_t* s = lorom_sram_ptr(cart, bank, offset)) return *s;
  return rom_byte(cart, bank, offset);
}

// What the CPU reads at bank:offset of a Super FX board, the GSU up to date.
static uint8_t superfx_board_read(SuperFx* fx, uint8_t bank, uint16_t offset) {
  if (!(bank & 0x40) && offset >= 0x3000 && offset < 0x3300) return superfx_cpu_read_io(fx, offset);
  if (bank == 0x70 || bank == 0x71) return superfx_cpu_read_ram(fx, static_cast<uint32_t>(bank & 1) << 16 | offset, 0);
  if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) return superfx_cpu_read_ram(fx, offset & 0x1FFF, 0);
  if (bank & 0x40) return superfx_cpu_read_rom(fx, hirom_offset(bank, offset), 0);
  if (offset >= 0x8000) return superfx_cpu_read_rom(fx, lorom_offset(bank, offset), 0);
  return 0;
}

// Before the CPU reads bank:offset of a Super FX board at `time`: the GSU
// brought up to it (for game RAM and ROM only where the read can tell).
static void superfx_sync_for_read(SuperFx* fx, uint8_t bank, uint16_t offset, uint64_t time) {
  if (bank == 0x70 || bank == 0x71) superfx_sync_for_memory_read(fx, true, time);
  else if (!(bank & 0x40) && offset < 0x8000) superfx_sync_if_behind(fx, time);
  else superfx_sync_for_memory_read(fx, false, time);
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t offset) {
  if (!cart) return 0;
  switch (cart->type) {
    case kCartLoRom:
      return read_lorom_board(cart, bank, offset);
    case kCartHiRom:
      if (uint8_t* s = hirom_sram_ptr(cart, bank, offset)) return *s;
      return rom_byte(cart, bank, offset);
    case kCartSuperFx:
      // The GSU's registers, and which of ROM and RAM the CPU sees, are the
      // GSU's as of now.
      superfx_sync_for_read(cart->superfx, bank, offset, cart_time(cart));
      return superfx_board_read(cart->superfx, bank, offset);
    case kCartCx4:
      cart_sync_coprocessors(cart, cart_time(cart));
      if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000)
        return cx4_read(cart->cx4, static_cast<uint32_t>(bank) << 16 | offset);
      if ((bank == 0x00 || bank == 0x80) && offset >= 0xFFC0 && cx4_owns_bus(cart->cx4))
        return cx4_read_vector_override(cart->cx4, offset);
      return read_lorom_board(cart, bank, offset);
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      cart_sync_coprocessors(cart, cart_time(cart));
      if (offset >= 0x6000 && offset < 0x8000) {
        if ((bank & 0x60) == 0) return dsp1_read(cart->dsp1, (offset >> 12) & 1);
        if ((bank & 0x60) == 0x20 && cart->sram) return cart->sram[offset & 0x1FFF & (cart->sram_size - 1)];
      }
      if (cart->type == kCartDsp1LoRom)
        if (uint8_t* s = lorom_sram_ptr(cart, bank, offset)) return *s;
      return rom_byte(cart, bank, offset);
    case kCartSa1:
      sa1_catch_up(cart, cart_time(cart));
      return sa1_cpu_read(cart->sa1, bank, offset, 0xFF);
    case kCartSdd1: {
      cart_sync_coprocessors(cart, cart_time(cart));
      if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807) return sdd1_read(cart->sdd1, offset);
      uint32_t addr = static_cast<uint32_t>(bank) << 16 | offset;
      if (bank >= 0xC0) {
        uint8_t v = 0;
        if (offset >= 0x8000 && sdd1_cpu_read(cart->sdd1, addr, &v)) return v;
        return sdd1_mmc_read(cart->sdd1, addr);
      }
      return read_lorom_board(cart, bank, offset);
    }
    default:
      return 0;
  }
}

uint16_t cart_read_pair(Cart* cart, uint8_t bank, uint16_t offset) {
  const uint32_t at = static_cast<uint32_t>(bank) << 16 | offset;
  const uint16_t next = static_cast<uint16_t>(offset + 1);
  cart->last_bus = at;
  const uint8_t lo = cart_read(cart, bank, offset);
  cart->last_bus = at + 1;
  sa1_set_cpu_bus_address(cart->sa1, at + 1);
  const uint8_t hi = sa1_cpu_read(cart->sa1, bank, next, 0xFF);
  return static_cast<uint16_t>(hi << 8 | lo);
}

uint16_t cart_superfx_read_pair_outside_ram(Cart* cart, uint8_t bank, uint16_t offset) {
  const uint32_t at = static_cast<uint32_t>(bank) << 16 | offset;
  SuperFx* fx = cart->superfx;
  // cart_read's case for the first byte, without the board dispatch.
  cart->last_bus = at;
  superfx_sync_for_read(fx, bank, offset, cart_time(cart));
  cart->last_bus = at + 1;
  const uint8_t lo = superfx_board_read(fx, bank, offset);
  return static_cast<uint16_t>(superfx_board_read(fx, bank, static_cast<uint16_t>(offset + 1)) << 8 | lo);
}

void cart_write(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value) {
  if (!cart) return;
  switch (cart->type) {
    case kCartLoRom:
      if (uint8_t* s = lorom_sram_ptr(cart, bank, offset)) *s = value;
      return;
    case kCartHiRom:
      if (uint8_t* s = hirom_sram_ptr(cart, bank, offset)) *s = value;
      return;
    case kCartSuperFx:
      superfx_sync_if_behind(cart->superfx, cart_time(cart));
      if (!(bank & 0x40) && offset >= 0x3000 && offset < 0x3300)
        superfx_cpu_write_io(cart->superfx, offset, value);
      else if (bank == 0x70 || bank == 0x71)
        superfx_cpu_write_ram(cart->superfx, static_cast<uint32_t>(bank & 1) << 16 | offset, value);
      else if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000)
        superfx_cpu_write_ram(cart->superfx, offset & 0x1FFF, value);
      return;
    case kCartCx4:
      cart_sync_coprocessors(cart, cart_time(cart));
      if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000)
        cx4_write(cart->cx4, static_cast<uint32_t>(bank) << 16 | offset, value);
      else if (uint8_t* s = lorom_sram_ptr(cart, bank, offset))
        *s = value;
      return;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      cart_sync_coprocessors(cart, cart_time(cart));
      if (offset >= 0x6000 && offset < 0x8000) {
        if ((bank & 0x60) == 0) {
          dsp1_write(cart->dsp1, (offset >> 12) & 1, value);
          return;
        }
        if ((bank & 0x60) == 0x20) {
          if (cart->sram) cart->sram[offset & 0x1FFF & (cart->sram_size - 1)] = value;
          return;
        }
      }
      if (cart->type == kCartDsp1LoRom)
        if (uint8_t* s = lorom_sram_ptr(cart, bank, offset)) *s = value;
      return;
    case kCartSa1:
      sa1_catch_up(cart, cart_time(cart));
      sa1_cpu_write(cart->sa1, bank, offset, value);
      return;
    case kCartSdd1:
      cart_sync_coprocessors(cart, cart_time(cart));
      if (!(bank & 0x40) && offset >= 0x4800 && offset <= 0x4807)
        sdd1_write(cart->sdd1, offset, value);
      else if (uint8_t* s = lorom_sram_ptr(cart, bank, offset))
        *s = value;
      return;
    default:
      return;
  }
}

void cart_saveload(Cart* cart, SaveLoadHandler* h) {
  if (!cart || !h) return;
  if (cart->sram && cart->sram_size) h->transfer(h, cart->sram, cart->sram_size);
  switch (cart->type) {
    case kCartSuperFx:
      if (snes_saveload_get_version() >= 9) superfx_saveload(cart->superfx, h);
      break;
    case kCartCx4:
      cx4_saveload(cart->cx4, h);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      dsp1_saveload(cart->dsp1, h);
      break;
    case kCartSdd1:
      sdd1_saveload(cart->sdd1, h);
      break;
    case kCartSa1:
      h->transfer(h, &cart->last_bus, 4);
      sa1_saveload(cart->sa1, h);
      break;
    default:
      break;
  }
}
