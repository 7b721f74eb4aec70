#include "runtime/cpu.h"

CpuState g_cpu;
uint8_t g_ram[kWramSize];
// The machine's APU time line follows this CPU's clock; bound here, where the
// record is defined, so every program with the execution core has it bound.
[[maybe_unused]] static const bool s_apu_clock_bound = (g_apu_guest_master_clock = &g_cpu.master_cycles, true);

void cpu_state_init(CpuState* s, uint8_t* wram) {
  *s = CpuState{};
  s->S = 0x01FF;
  s->P = 0x34;
  s->m_flag = 1;
  s->x_flag = 1;
  s->emulation = 1;
  s->i_flag = 1;
  s->wram = wram;
}

uint8_t cpu_pack_p(const CpuState* s) {
  return static_cast<uint8_t>((s->n_flag ? 0x80 : 0) | (s->v_flag ? 0x40 : 0) | (s->m_flag ? 0x20 : 0) |
                              (s->x_flag ? 0x10 : 0) | (s->d_flag ? 0x08 : 0) | (s->i_flag ? 0x04 : 0) |
                              (s->z_flag ? 0x02 : 0) | (s->c_flag ? 0x01 : 0));
}

void cpu_unpack_p(CpuState* s, uint8_t p) {
  s->P = p;
  s->n_flag = (p >> 7) & 1;
  s->v_flag = (p >> 6) & 1;
  s->m_flag = (p >> 5) & 1;
  s->x_flag = (p >> 4) & 1;
  s->d_flag = (p >> 3) & 1;
  s->i_flag = (p >> 2) & 1;
  s->z_flag = (p >> 1) & 1;
  s->c_flag = p & 1;
}

// ---- Guest memory ---------------------------------------------------------

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/cart.h"
#include "hw/coproc/cx4.h"
#include "hw/interp816.h"
#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/io.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/write_log.h"

uint8_t* g_sram;
uint32_t g_sram_size;
uint8_t* g_rom;
uint8_t g_memsel;
uint8_t g_fail;
CpuStageWindowStoreHook g_stage_window_store_hook;

namespace {

inline Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }

inline bool in_window_6000(uint16_t a) { return a >= 0x6000 && a < 0x8000; }

inline void count_io(uint16_t a) {
  g_main_cpu_cycles_estimate += 256;
  if ((a & 0x7FC0) == 0x2140) g_apu_pace_cycles_estimate += 256;
}

// Boards whose whole cartridge space is served by the cartridge itself.
inline bool cart_owns_all(const Cart* cart) { return cart->type == kCartSuperFx || cart->type == kCartSa1; }

// The CX4 register window, or the DSP-1 port window, at this address.
inline bool coproc_window(const Cart* cart, uint8_t b, uint16_t a) {
  if (!in_window_6000(a)) return false;
  if (cart->type == kCartCx4) return !(b & 0x40);
  if (cart->type == kCartDsp1LoRom || cart->type == kCartDsp1HiRom) return !(b & 0x60);
  return false;
}

[[gnu::always_inline]] inline void wram_byte_hooks(uint32_t off, uint8_t old_value, uint8_t new_value) {
  if (g_stage_window_store_hook && off >= 0x1E72 && off <= 0x1E79) g_stage_window_store_hook(off, g_interp816_cur_pc);
  if (g_wram_watch_byte_hook) g_wram_watch_byte_hook(off, old_value, new_value);
}

[[gnu::always_inline]] inline void wram_word_hooks(uint32_t off, uint16_t old_value, uint16_t new_value) {
  if (g_stage_window_store_hook && off >= 0x1E71 && off <= 0x1E79)
    g_stage_window_store_hook((off == 0x1E74 || off == 0x1E78) ? off + 1 : off, g_interp816_cur_pc);
  if (g_wram_watch_word_hook) g_wram_watch_word_hook(off, old_value, new_value);
}

int s_offrails_stderr = -1;

void report_off_rails(uint32_t addr) {
  if (g_fail) return;
  g_fail = 1;
  if (s_offrails_stderr < 0) {
    const char* v = std::getenv("TESSERA_OFFRAILS_STDERR");
    s_offrails_stderr = (v && *v && *v != '0') ? 1 : 0;
  }
  if (s_offrails_stderr) {
    // The most recently entered generated routine, when there is one.
    const char* func = g_last_recomp_func;
    if (!func || !*func || !std::strcmp(func, "(none)")) func = "<none>";
    std::fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                 addr & 0xFFFFFF, g_cpu.PB, g_cpu.DB, g_cpu.S, func, wlog_interp_pc());
  }
}

// Program ROM of a plain LoROM/HiROM board, where the address alone decides
// (nothing else answers at $8000 and up, nor in HiROM's upper banks); null
// for everything else.
inline const uint8_t* plain_rom_ptr(const Cart* cart, uint8_t b, uint16_t a) {
  if (!cart->rom) return nullptr;
  if (cart->type == kCartLoRom && a >= 0x8000)
    return &cart->rom[(static_cast<uint32_t>(b & 0x7F) << 15 | (a & 0x7FFF)) & (cart->rom_size - 1)];
  if (cart->type == kCartHiRom && (a >= 0x8000 || (b & 0x40)))
    return &cart->rom[(static_cast<uint32_t>(b & 0x3F) << 16 | a) & (cart->rom_size - 1)];
  return nullptr;
}

// Cartridge space of cpu_read8 (everything that is neither WRAM nor I/O).
inline uint8_t read_cart_space(CpuState* s, Cart* cart, uint8_t b, uint16_t a) {
  if (cart) {
    // The common case first: program ROM of a plain board, where the address
    // alone decides (nothing else answers at $8000 and up, nor in HiROM's
    // upper banks).
    if (const uint8_t* p = plain_rom_ptr(cart, b, a)) return *p;
    if (cart_owns_all(cart) || coproc_window(cart, b, a)) return cart_read(cart, b, a);
  }
  int32_t so = cpu_sram_offset(b, a);
  if (so >= 0) return g_sram[so];
  if (cart && cart->type == kCartLoRom && !(b & 0x40) && in_window_6000(a)) return s->open_bus;
  uint8_t* p = RomPtr(static_cast<uint32_t>(b) << 16 | a);
  return p ? *p : s->open_bus;  // no ROM at all: the bus floats
}

// ---- Bus pages ----------------------------------------------------------------
//
// Where each 8 KiB page of the bus is plain memory: work RAM (the two banks and
// the low-RAM mirror), program ROM of a plain LoROM/HiROM board and battery RAM.
// Those pages are read and written through one table look-up; every other page
// (I/O, coprocessor windows, open bus, off-rails ROM) and any page the table is
// not current for takes the full decode below, which also rebuilds the table
// when the cartridge was loaded anew or the battery RAM changed. ROM and
// battery RAM only count as pages when every byte of the page maps to the next
// byte of the image (sizes powers of two of at least 8 KiB).
enum : uint8_t { kPageDecode = 0, kPageWram = 1, kPageRom = 2, kPageSram = 3 };
constexpr uint32_t kBusPages = 1u << 11;  // 24-bit bus / 8 KiB
constexpr uint32_t kPageMask = 0x1FFF;

struct BusPages {
  bool built;
  uint32_t epoch;  // map_epoch of the cartridge the ROM/SRAM pages were made for (0 = none)
  const uint8_t* sram;
  uint32_t sram_size;
  uint8_t kind[kBusPages];
  // Added to the 16-bit address: the byte's host address (ROM), or its offset
  // into work RAM or battery RAM (the low 32 bits count).
  uintptr_t base[kBusPages];
};
BusPages s_pages;
bool s_pages_off_for_tests;
uint64_t s_full_decodes;  // accesses that took the full decode (tests look)

inline bool whole_pages(uint32_t size) { return size >= 0x2000 && (size & (size - 1)) == 0; }

// Whether the table describes this cartridge and battery RAM.
inline bool pages_current(const Cart* cart) {
  return s_pages.built && s_pages.epoch == (cart ? cart->map_epoch : 0) && s_pages.sram == g_sram &&
         s_pages.sram_size == g_sram_size;
}

__attribute__((noinline)) void build_pages(Cart* cart) {
  if (s_pages_off_for_tests) {
    // Every page through the full decode, the table left current so it stays so.
    std::memset(s_pages.kind, kPageDecode, sizeof s_pages.kind);
    s_pages.epoch = cart ? cart->map_epoch : 0;
    s_pages.sram = g_sram;
    s_pages.sram_size = g_sram_size;
    s_pages.built = true;
    return;
  }
  const bool cart_pages = cart && cart->map_epoch != 0;
  const bool rom_pages = cart_pages && cart->rom && whole_pages(cart->rom_size);
  const bool sram_pages = cart_pages && g_sram && whole_pages(g_sram_size);
  for (uint32_t page = 0; page < kBusPages; page++) {
    const uint8_t b = static_cast<uint8_t>(page >> 3);
    const uint16_t o = static_cast<uint16_t>((page & 7) << 13);
    uint8_t kind = kPageDecode;
    uint32_t off = 0;
    const uint8_t* rom = nullptr;

    // The order and rules of the full decode.
    if (b == 0x7F || b == 0x7E) {
      kind = kPageWram;
      off = (b == 0x7F ? 0x10000u : 0u) + o;
    } else if (!(b & 0x40) && o < 0x2000) {
      kind = kPageWram;
    } else if (!(b & 0x40) && o < 0x6000) {
      // I/O window.
    } else if (cart_pages) {
      if (const uint8_t* p = plain_rom_ptr(cart, b, o); p && rom_pages) {
        kind = kPageRom;
        rom = p;
      } else if (!p && !cart_owns_all(cart) && !coproc_window(cart, b, o)) {
        if (int32_t so = cpu_sram_offset(b, o); so >= 0 && sram_pages) {
          kind = kPageSram;
          off = static_cast<uint32_t>(so);
        }
      }
    }
    s_pages.kind[page] = kind;
    s_pages.base[page] = kind == kPageRom ? reinterpret_cast<uintptr_t>(rom) - o : static_cast<uint32_t>(off - o);
  }
  s_pages.epoch = cart_pages ? cart->map_epoch : 0;
  s_pages.sram = g_sram;
  s_pages.sram_size = g_sram_size;
  s_pages.built = true;
}

// The full decode's entry: brings the table up to date for the next access.
inline void refresh_pages(Cart* cart) {
  s_full_decodes++;
  if (!pages_current(cart)) build_pages(cart);
}

// The byte behind (b, a) when its page is plain memory the table is current
// for; null sends the access to the full decode.
[[gnu::always_inline]] inline uint8_t* page_byte(CpuState* s, const Cart* cart, uint8_t b, uint16_t a) {
  const uint32_t page = static_cast<uint32_t>(b) << 3 | a >> 13;
  const uint8_t kind = s_pages.kind[page];
  const uintptr_t base = s_pages.base[page] + a;
  if (kind == kPageRom) return cart && cart->map_epoch == s_pages.epoch ? reinterpret_cast<uint8_t*>(base) : nullptr;
  if (kind == kPageWram) return s->wram + static_cast<uint32_t>(base);
  if (kind == kPageSram && cart && cart->map_epoch == s_pages.epoch && g_sram == s_pages.sram &&
      g_sram_size == s_pages.sram_size)
    return g_sram + static_cast<uint32_t>(base);
  return nullptr;
}

}  // namespace

uint64_t cpu_bus_full_decodes_for_tests() { return s_full_decodes; }

void cpu_offrails_reset_for_tests() { s_offrails_stderr = -1; }

void cpu_bus_pages_for_tests(bool on) {
  s_pages_off_for_tests = !on;
  build_pages(machine_cart());
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook hook) { g_stage_window_store_hook = hook; }

void cpu_dbg_funcname(const char*) {}

int32_t cpu_sram_offset(uint8_t b, uint16_t a) {
  Cart* cart = machine_cart();
  if (!cart || !g_sram || !g_sram_size) return -1;
  uint32_t mask = g_sram_size - 1;
  switch (cart->type) {
    case kCartLoRom:
      // Banks $F0-$FF as the cartridge itself maps them (not only $F0-$FD).
      if (a < 0x8000 && ((b >= 0x70 && b <= 0x7D) || b >= 0xF0))
        return static_cast<int32_t>(((static_cast<uint32_t>(b & 0x0F) << 15) | a) & mask);
      return -1;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      if ((b & 0x60) == 0x20 && in_window_6000(a)) return static_cast<int32_t>(a & 0x1FFF & mask);
      return -1;
    case kCartHiRom:
      if (!(b & 0x40) && in_window_6000(a))
        return static_cast<int32_t>(((static_cast<uint32_t>(b & 0x3F) << 13) | (a & 0x1FFF)) & mask);
      return -1;
    default:
      return -1;
  }
}

uint8_t* RomPtr(uint32_t addr24) {
  uint8_t b = static_cast<uint8_t>(addr24 >> 16);
  uint16_t a = static_cast<uint16_t>(addr24);
  Cart* cart = machine_cart();
  if (cart && cart->type == kCartCx4 && !(b & 0x40) && in_window_6000(a)) {
    if (uint8_t* p = cx4_ram_ptr(cart->cx4, addr24 & 0xFFFFFF)) return p;
  }
  uint8_t* p = cart ? cart_getRomPtr(cart, b, a) : nullptr;
  if (p && b != 0x7E && b != 0x7F) return p;
  report_off_rails(addr24);
  return p ? p : g_rom;
}

uint8_t* SnesRomPtr(uint32_t addr24) { return RomPtr(addr24); }

// A sound port (a program waiting on the sound CPU polls one every few
// instructions): straight to the machine, as the register decode would.
[[gnu::always_inline]] static inline uint8_t apu_port_read(CpuState* s, uint16_t a) {
  count_io(a);
  const uint8_t v = g_snes ? snes_readApuPort(g_snes, static_cast<uint8_t>(a)) : s->open_bus;
  s->open_bus = v;
  return v;
}

// The full decode of cpu_read8 (after the bus note), out of line so the page
// look-up stays small.
__attribute__((noinline)) static uint8_t read8_decoded(CpuState* s, Cart* cart, uint8_t b, uint16_t a) {
  refresh_pages(cart);
  uint8_t v;
  if (b == 0x7F) {
    v = s->wram[0x10000 + a];
  } else if (b == 0x7E || (!(b & 0x40) && a < 0x2000)) {
    v = s->wram[a];
  } else if (!(b & 0x40) && (a & 0xFFC0) == 0x2140) {
    return apu_port_read(s, a);
  } else if (!(b & 0x40) && a < 0x6000) {
    count_io(a);
    v = ReadRegOpenBus(a, s->open_bus);
  } else {
    v = read_cart_space(s, cart, b, a);
  }
  s->open_bus = v;
  return v;
}

uint8_t cpu_read8(CpuState* s, uint8_t b, uint16_t a) {
  Cart* cart = machine_cart();
  cart_note_cpu_bus(cart, b, a);
  if (const uint8_t* p = page_byte(s, cart, b, a)) return s->open_bus = *p;
  return read8_decoded(s, cart, b, a);
}

uint16_t cpu_read8_pair_owned_cart(CpuState* s, uint8_t b, uint16_t a) {
  Cart* cart = machine_cart();
  // Each of the two reads takes the full decode.
  refresh_pages(cart);
  s_full_decodes++;
  const uint16_t v = cart->sa1 ? cart_read_pair(cart, b, a) : cart_superfx_read_pair(cart, b, a);
  s->open_bus = static_cast<uint8_t>(v >> 8);
  return v;
}

uint16_t cpu_read16_superfx_ram(CpuState* s, Cart* cart, uint8_t b, uint16_t a) {
  // As cpu_read8_pair_owned_cart: each of the two reads takes the full decode.
  refresh_pages(cart);
  s_full_decodes++;
  const uint16_t v = cart_superfx_read_ram_word(cart, b, a);
  s->open_bus = static_cast<uint8_t>(v >> 8);
  return v;
}

uint8_t cpu_read8_superfx_window(CpuState* s, Cart* cart, uint8_t b, uint16_t a) {
  cart_note_cpu_bus(cart, b, a);
  refresh_pages(cart);
  count_io(a);
  const uint8_t v = cart_superfx_io_read(cart, a, g_cpu.master_cycles);
  s->open_bus = v;
  return v;
}

// The page table is left for the next access that needs it (a port read
// does not).
uint8_t cpu_read8_apu_port(CpuState* s, uint8_t b, uint16_t a) {
  cart_note_cpu_bus(machine_cart(), b, a);
  return apu_port_read(s, a);
}

__attribute__((noinline)) static uint16_t read16_decoded(CpuState* s, Cart* cart, uint8_t b, uint16_t a) {
  refresh_pages(cart);
  uint16_t next = static_cast<uint16_t>(a + 1);
  uint8_t lo, hi;
  if (b == 0x7E || b == 0x7F) {
    uint32_t base = b == 0x7F ? 0x10000 : 0;
    lo = s->wram[base + a];
    hi = s->wram[base + next];
  } else if (!(b & 0x40) && a < 0x2000) {
    lo = s->wram[a];
    if (a == 0x1FFF) {
      s->open_bus = lo;
      hi = cpu_read8(s, b, 0x2000);
    } else {
      hi = s->wram[next];
    }
  } else if (!(b & 0x40) && a < 0x6000) {
    count_io(a);
    if ((a & 0x7FC0) == 0x2140) {
      uint16_t w = ReadRegWord(a);
      lo = static_cast<uint8_t>(w);
      hi = static_cast<uint8_t>(w >> 8);
    } else {
      const uint16_t w = ReadRegPairOpenBus(a, s->open_bus);
      lo = static_cast<uint8_t>(w);
      hi = static_cast<uint8_t>(w >> 8);
    }
  } else if (const uint8_t* fast = (cart && (a & 0x7FFF) != 0x7FFF) ? plain_rom_ptr(cart, b, a) : nullptr) {
    lo = fast[0];
    hi = fast[1];  // same 32 KiB piece: the next image byte is the next address's byte
  } else if (cart && cart_owns_all(cart)) {
    lo = cart_read(cart, b, a);
    hi = cart_read(cart, b, next);
  } else if (cart && coproc_window(cart, b, a)) {
    lo = cart_read(cart, b, a);
    s->open_bus = lo;
    hi = in_window_6000(next) ? cart_read(cart, b, next) : cpu_read8(s, b, next);
  } else if (int32_t so = cpu_sram_offset(b, a); so >= 0) {
    lo = g_sram[so];
    s->open_bus = lo;
    int32_t so2 = cpu_sram_offset(b, next);
    hi = so2 >= 0 ? g_sram[so2] : cpu_read8(s, b, next);
  } else if (cart && cart->type == kCartLoRom && !(b & 0x40) && in_window_6000(a)) {
    lo = cpu_read8(s, b, a);
    hi = cpu_read8(s, b, next);
  } else {
    uint8_t* p = RomPtr(static_cast<uint32_t>(b) << 16 | a);
    lo = p ? *p : s->open_bus;
    s->open_bus = lo;
    // Inside one 32 KiB piece the next image byte is the next address's byte
    // on every board. At the end of a piece (the end of a LoROM bank, or of
    // the image) the next address may map anywhere: ask the bus for it.
    if (p && (a & 0x7FFF) != 0x7FFF)
      hi = p[1];
    else
      hi = cpu_read8(s, b, next);
  }
  s->open_bus = hi;
  return static_cast<uint16_t>(hi << 8 | lo);
}

uint16_t cpu_read16(CpuState* s, uint8_t b, uint16_t a) {
  Cart* cart = machine_cart();
  cart_note_cpu_bus(cart, b, a);
  // Both bytes in one plain page: the next byte of the page is the next
  // address's byte (every page kind maps a page onto consecutive bytes).
  if ((a & kPageMask) != kPageMask) {
    if (const uint8_t* p = page_byte(s, cart, b, a)) {
      s->open_bus = p[1];
      return static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
  }
  return read16_decoded(s, cart, b, a);
}

__attribute__((noinline)) static void write8_decoded(CpuState* s, Cart* cart, uint8_t b, uint16_t a, uint8_t v) {
  refresh_pages(cart);
  uint32_t off;
  if (b == 0x7F) {
    off = 0x10000u + a;
  } else if (b == 0x7E || (!(b & 0x40) && a < 0x2000)) {
    off = a;
  } else {
    if (!(b & 0x40) && a < 0x6000) {
      count_io(a);
      WriteReg(a, v);
    } else if (cart && (cart_owns_all(cart) || coproc_window(cart, b, a))) {
      cart_write(cart, b, a, v);
    } else if (int32_t so = cpu_sram_offset(b, a); so >= 0) {
      g_sram[so] = v;
    }
    s->open_bus = v;
    return;
  }
  uint8_t old = s->wram[off];
  s->wram[off] = v;
  s->open_bus = v;
  wram_byte_hooks(off, old, v);
}

void cpu_write8(CpuState* s, uint8_t b, uint16_t a, uint8_t v) {
  wlog_cpu_write(b, a, v, 1);
  Cart* cart = machine_cart();
  cart_note_cpu_bus(cart, b, a);
  if (uint8_t* p = page_byte(s, cart, b, a)) {
    s->open_bus = v;
    const uint8_t kind = s_pages.kind[static_cast<uint32_t>(b) << 3 | a >> 13];
    if (kind == kPageWram) {
      const uint8_t old = *p;
      *p = v;
      wram_byte_hooks(static_cast<uint32_t>(p - s->wram), old, v);
    } else if (kind == kPageSram) {
      *p = v;
    }  // program ROM ignores writes
    return;
  }
  write8_decoded(s, cart, b, a, v);
}

__attribute__((noinline)) static void write16_decoded(CpuState* s, Cart* cart, uint8_t b, uint16_t a, uint16_t value) {
  refresh_pages(cart);
  const uint8_t lo = static_cast<uint8_t>(value), hi = static_cast<uint8_t>(value >> 8);
  uint16_t next = static_cast<uint16_t>(a + 1);
  bool wram = b == 0x7E || b == 0x7F || (!(b & 0x40) && a < 0x2000);
  if (wram) {
    uint32_t base = b == 0x7F ? 0x10000 : 0;
    uint32_t off = base + a;
    bool adjacent = (b == 0x7E || b == 0x7F) ? a != 0xFFFF : a != 0x1FFF;
    if (!adjacent) {
      cpu_write8(s, b, a, lo);
      cpu_write8(s, b, next, hi);
      return;
    }
    uint16_t old = static_cast<uint16_t>(s->wram[off] | s->wram[off + 1] << 8);
    s->wram[off] = lo;
    s->wram[off + 1] = hi;
    s->open_bus = hi;
    wram_word_hooks(off, old, value);
    return;
  }
  if (!(b & 0x40) && a < 0x6000) {
    count_io(a);
    WriteRegWord(a, value);
  } else if (cart && cart_owns_all(cart)) {
    cart_write(cart, b, a, lo);
    cart_write(cart, b, next, hi);
  } else if (cart && coproc_window(cart, b, a)) {
    cart_write(cart, b, a, lo);
    if (in_window_6000(next))
      cart_write(cart, b, next, hi);
    else
      cpu_write8(s, b, next, hi);
  } else if (int32_t so = cpu_sram_offset(b, a); so >= 0) {
    g_sram[so] = lo;
    int32_t so2 = cpu_sram_offset(b, next);
    if (so2 >= 0)
      g_sram[so2] = hi;
    else
      cpu_write8(s, b, next, hi);
  }
  s->open_bus = hi;
}

void cpu_write16(CpuState* s, uint8_t b, uint16_t a, uint16_t value) {
  wlog_cpu_write(b, a, value, 2);
  Cart* cart = machine_cart();
  cart_note_cpu_bus(cart, b, a);
  if ((a & kPageMask) != kPageMask) {
    if (uint8_t* p = page_byte(s, cart, b, a)) {
      const uint8_t kind = s_pages.kind[static_cast<uint32_t>(b) << 3 | a >> 13];
      s->open_bus = static_cast<uint8_t>(value >> 8);
      if (kind == kPageWram) {
        const uint32_t off = static_cast<uint32_t>(p - s->wram);
        const uint16_t old = static_cast<uint16_t>(p[0] | p[1] << 8);
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        wram_word_hooks(off, old, value);
      } else if (kind == kPageSram) {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
      }  // program ROM ignores writes
      return;
    }
  }
  write16_decoded(s, cart, b, a, value);
}

namespace {

int s_pacelog = -1;

void pacelog(const char* kind, uint8_t b, uint16_t a, uint32_t clocks) {
  if (s_pacelog < 0) s_pacelog = std::getenv("TESSERA_PACELOG") ? 1 : 0;
  if (s_pacelog)
    std::fprintf(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", static_cast<int>(snes_frame_counter), kind, b, a,
                 clocks);
}

uint32_t speed16(uint8_t b, uint16_t a) {
  uint32_t bank = static_cast<uint32_t>(b) << 16;
  return cpu_region_speed(bank | a) + cpu_region_speed(bank | static_cast<uint16_t>(a + 1));
}

}  // namespace

uint8_t cpu_read8_paced(CpuState* s, uint8_t b, uint16_t a) {
  uint32_t c = cpu_region_speed(static_cast<uint32_t>(b) << 16 | a);
  s->master_cycles += c;
  pacelog("r8", b, a, c);
  return cpu_read8(s, b, a);
}

uint16_t cpu_read16_paced(CpuState* s, uint8_t b, uint16_t a) {
  uint32_t c = speed16(b, a);
  s->master_cycles += c;
  pacelog("r16", b, a, c);
  return cpu_read16(s, b, a);
}

void cpu_write8_paced(CpuState* s, uint8_t b, uint16_t a, uint8_t value) {
  uint32_t c = cpu_region_speed(static_cast<uint32_t>(b) << 16 | a);
  s->master_cycles += c;
  pacelog("w8", b, a, c);
  cpu_write8(s, b, a, value);
}

void cpu_write16_paced(CpuState* s, uint8_t b, uint16_t a, uint16_t value) {
  uint32_t c = speed16(b, a);
  s->master_cycles += c;
  pacelog("w16", b, a, c);
  cpu_write16(s, b, a, value);
}

static uint8_t* indir_choice(uint32_t a) {
  uint8_t bank = static_cast<uint8_t>(a >> 16);
  if (bank == 0x7E || bank == 0x7F) return &g_ram[a & 0x1FFFF];
  if (a & 0xE000) return RomPtr(a);
  return &g_ram[a & 0x11FFF];
}

uint8_t* IndirPtrDB(uint32_t wram_offset, uint32_t addend) {
  uint32_t p = static_cast<uint32_t>(g_ram[wram_offset & 0x1FFFF] | g_ram[(wram_offset + 1) & 0x1FFFF] << 8);
  uint32_t db = (g_snes && g_snes->cpu) ? g_snes->cpu->db : 0;
  return indir_choice(((db << 16) + p + addend) & 0xFFFFFF);
}

uint8_t* IndirPtr_Slow(uint32_t addr24, uint32_t addend) { return indir_choice(((addr24 & 0xFFFFFF) + addend) & 0xFFFFFF); }

void MemCpy(void* dst, const void* src, int length) {
  if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));
}

int Unreachable() {
  std::puts("Unreachable!");
  g_ram[kWramSize - 1] = 1;
  return 0;
}
