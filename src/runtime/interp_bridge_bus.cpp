// The bridge's bus: the read map of plain memory, the callbacks the
// interpreter reaches the machine through (with the beam, sound-port and
// epoch work each access needs), and the code peeks of the loop recognisers.
// The inline plain-memory paths the map serves are in interp_bridge_bus.h.
#include "runtime/interp_bridge_bus.h"

#include "hw/apu_lock.h"
#include "runtime/interp_bridge_core.h"

ReadMap s_map;
bool s_map_live;

using namespace interp_bridge_core;

namespace {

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

inline bool apu_port(uint8_t b, uint16_t o) { return system_bank(b) && o >= 0x2140 && o <= 0x217F; }

// What the Super FX board answers from the GSU alone: its register window and
// its game RAM (banks $70-$71 and the $6000 window). None of it looks at the
// beam, so a read there leaves the beam lazy and a stretch going on.
inline bool superfx_owned(const Cart* cart, uint8_t b, uint16_t o) {
  if (!cart || !cart->superfx) return false;
  if ((b & 0xFE) == 0x70) return true;
  return system_bank(b) && ((o >= 0x3000 && o < 0x3300) || (o >= 0x6000 && o < 0x8000));
}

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

// The SA-1 board's program ROM as the CPU sees it through the chip's bank
// registers now: $8000 and up in banks $00-$3F/$80-$BF, and banks $C0-$FF.
void map_sa1_rom_pages(Cart* cart) {
  const Sa1* sa1 = cart->sa1;
  s_map.sa1 = sa1;
  s_map.sa1_epoch = sa1_cpu_rom_epoch(sa1);
  for (uint32_t page = 0; page < kMapPages; page++) {
    const uint8_t b = uint8_t(page >> 3);
    const uint16_t o = uint16_t((page & 7) << 13);
    if (s_map.kind[page] != kPageGeneral && s_map.kind[page] < kPageSa1Rom) continue;
    const uint8_t* p = sa1_cpu_rom_page(sa1, b, o, 0x2000);
    s_map.kind[page] = !p ? kPageGeneral : b & 0x80 ? kPageSa1RomHigh : kPageSa1Rom;
    s_map.base[page] = const_cast<uint8_t*>(p);
  }
}

void build_read_map(Cart* cart, uint8_t* wram) {
  s_map.cart = cart;
  s_map.rom = cart->rom;
  s_map.rom_size = cart->rom_size;
  s_map.type = cart->type;
  s_map.map_epoch = cart->map_epoch;
  s_map.sa1 = nullptr;
  s_map.sa1_epoch = 0;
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
  if (cart->type == kCartSa1 && cart->sa1) map_sa1_rom_pages(cart);
}

void apu_sync_after_port_write() {
  if (!g_snes || !g_snes->apu) return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

}  // namespace

namespace interp_bridge_core {

// Whether the map can serve this machine, rebuilt when the cartridge or work
// RAM changed since it was made.
bool read_map_ready(const CpuState* cpu) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom || cart->rom_size < 0x8000 || !cpu->wram) return false;
  if (s_map.cart != cart || s_map.rom != cart->rom || s_map.rom_size != cart->rom_size || s_map.type != cart->type ||
      s_map.map_epoch != cart->map_epoch || s_map.wram != cpu->wram ||
      s_map.sa1 != (cart->type == kCartSa1 ? cart->sa1 : nullptr))
    build_read_map(cart, cpu->wram);
  keep_sa1_rom_pages_current();
  return true;
}

// Reads code bytes for the loop recognisers without counting as guest reads.
uint8_t peek8(CpuState* cpu, uint32_t addr) {
  uint8_t ob = cpu->open_bus;
  uint8_t v = cpu_read8(cpu, uint8_t(addr >> 16), uint16_t(addr));
  cpu->open_bus = ob;
  return v;
}

}  // namespace interp_bridge_core

void sync_sa1_rom_pages() { map_sa1_rom_pages(s_map.cart); }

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

// The CPU's status and arithmetic results ($4210, $4211, $4214-$4217) on a
// board without coprocessors: reading one changes nothing the beam's quiet
// stretch or the core loop's horizon depends on (a latch or TIMEUP cleared at
// most). An interrupt handler's acknowledge is one of these.
inline bool quiet_register(const Cart* cart, uint8_t b, uint16_t o) {
  return system_bank(b) && (o == 0x4210 || o == 0x4211 || (o >= 0x4214 && o <= 0x4217)) &&
         !cart_has_coprocessor(cart);
}

// beam_catch_up for a read of a quiet register: the beam is brought up the
// same way, but the end of its quiet stretch stays known, and so does the
// running stretch's horizon, which that end bounds.
inline void beam_catch_up_keeping_quiet(const CpuState* cpu) {
  const uint64_t known = s_beam_quiet_until;
  if (!known || !g_snes || cpu->master_cycles >= known) {
    beam_catch_up(cpu);
    return;
  }
  if (snes_sync_quiet(g_snes, cpu->master_cycles, known) != known) {
    s_beam_quiet_until = 0;
    s_stretch_horizon = 0;
  }
}

// A polled read outside the reference path whose byte comes from one chip
// and no beam: bus time, a volatile and changing source (with `before` in
// between), the read, the value cache.
template <class Before, class Read>
__attribute__((always_inline)) inline uint8_t polled_chip_read(CpuState* cpu, uint32_t addr, uint32_t clocks,
                                                               Before before, Read read) {
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += clocks;
  }
  s_interp_volatile_read_epoch++;
  before();
  s_interp_continuous_read_epoch++;
  const uint8_t v = read(cpu, uint8_t(addr >> 16), uint16_t(addr));
  cache_value(addr, v);
  return v;
}

// A sound port (a program polling the sound CPU reads one every few
// instructions): 6 clocks, the flush first.
[[gnu::noinline]] uint8_t bus_read_apu_port(CpuState* cpu, uint32_t addr) {
  return polled_chip_read(cpu, addr, 6, [cpu] { apu_flush_before_port_read(cpu); }, cpu_read8_apu_port);
}

// The Super FX register window (a program waiting on the GSU polls SFR):
// $3000-$32FF of a system bank, 6 clocks a byte at either memory speed.
[[gnu::noinline]] uint8_t bus_read_superfx_window(CpuState* cpu, Cart* cart, uint32_t addr) {
  return polled_chip_read(cpu, addr, 6, [] {}, [cart](CpuState* c, uint8_t b, uint16_t o) {
    return cpu_read8_superfx_window(c, cart, b, o);
  });
}

// Everything else fast_read leaves (and every read of the reference path).
[[gnu::noinline]] uint8_t bus_read_rest(CpuState* cpu, uint32_t addr) {
  uint8_t b = uint8_t(addr >> 16);
  uint16_t o = uint16_t(addr);
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  // An APU port's byte comes from the sound CPU alone, the Super FX board's
  // from the GSU; everything else here may look at the beam.
  if (quiet_register(cart, b, o))
    beam_catch_up_keeping_quiet(cpu);
  else if (!apu_port(b, o) && !superfx_owned(cart, b, o))
    beam_catch_up(cpu);
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += cpu_region_speed(addr);
  }
  // One pass over the address decides both counters. Every opcode and operand
  // fetch comes through here, so the common cases (program ROM, the low-RAM
  // mirror, work RAM) are settled first; the rules are those of
  // changing_source() and the volatile-read list.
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

// Everything fast_read leaves, each kind out of line so that the common read
// stays a short leaf and the two polled sources pay no frame for the rest.
inline uint8_t bus_read_general(CpuState* cpu, uint32_t addr) {
  const uint8_t b = uint8_t(addr >> 16);
  const uint16_t o = uint16_t(addr);
  if (system_bank(b) && o >= 0x2140 && o < 0x3300 && !g_interp_bridge_reference_path) {
    if ((o & 0xFFC0) == 0x2140) return bus_read_apu_port(cpu, addr);
    Cart* cart = g_snes ? g_snes->cart : nullptr;
    if (o >= 0x3000 && cart && cart->superfx) return bus_read_superfx_window(cpu, cart, addr);
  }
  return bus_read_rest(cpu, addr);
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
  if (s_map_live) keep_sa1_rom_pages_current();
}

bool bridge_bus_read_word(void* user, uint32_t lo, uint32_t hi, uint16_t* out) {
  CpuState* cpu = static_cast<CpuState*>(user);
  lo &= 0xFFFFFF;
  // A word of the GSU's game RAM (banks $70-$71, both bytes in the bank),
  // first: a program waiting on the GSU may poll it, and the map never holds
  // it. What the two byte reads of the general path do: two volatile sources
  // (the cartridge serves them without a ROM pointer), no changing one, no
  // beam, 8 clocks a byte; the GSU brought up once.
  if ((lo & 0xFE0000) == 0x700000 && (hi & 0xFFFFFF) == lo + 1 && uint16_t(lo) != 0xFFFF &&
      !g_interp_bridge_reference_path) {
    Cart* cart = g_snes ? g_snes->cart : nullptr;
    if (cart && cart->superfx) {
      s_interp_volatile_read_epoch += 2;
      if (s_interp_bus_timing_active) {
        s_interp_bus_cycles += 2;
        s_interp_bus_master += 16;
      }
      *out = cpu_read16_superfx_ram(cpu, cart, uint8_t(lo >> 16), uint16_t(lo));
      return true;
    }
  }
  // A word of plain memory in one page: what the two byte reads would do,
  // in one call.
  if (s_map_live && (hi & 0xFFFFFF) == lo + 1 && (lo & 0x1FFF) != 0x1FFF && map_read_word(cpu, lo, out)) return true;
  uint8_t b = uint8_t(lo >> 16);
  uint16_t o = uint16_t(lo);
  if ((b & 0x40) && (hi & 0xFFFFFF) == lo + 1 && o != 0xFFFF && !g_interp_bridge_reference_path) {
    // A word of the SA-1's BW-RAM banks: what the two byte reads of the
    // general path do (no changing source, no volatile one where the board
    // has BW-RAM, 8 clocks a byte), with the beam and the chip brought up
    // once.
    Cart* cart = g_snes ? g_snes->cart : nullptr;
    if (cart && cart->sa1 && (b & 0xF0) == 0x40 && cart->sa1->bwram) {
      beam_catch_up(cpu);
      if (s_interp_bus_timing_active) {
        s_interp_bus_cycles += 2;
        s_interp_bus_master += 16;
      }
      *out = cpu_read8_pair_owned_cart(cpu, b, o);
      return true;
    }
  }
  if ((hi & 0xFFFFFF) != lo + 1 || !system_bank(b) || o < 0x2000 || o > 0x5FFE) return false;
  if ((o < 0x2140 || o > 0x217E) &&
      !(superfx_owned(g_snes ? g_snes->cart : nullptr, b, o) && superfx_owned(g_snes->cart, b, uint16_t(o + 1))))
    beam_catch_up(cpu);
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
  if (s_map_live) keep_sa1_rom_pages_current();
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
