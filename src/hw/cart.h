#pragma once
// The cartridge: ROM image and board type, battery RAM, and the register and
// RAM windows of the coprocessor boards.
#include <cstddef>
#include <cstdint>

#include "hw/coproc/cx4.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/superfx.h"

struct Snes;
struct SaveLoadHandler;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

enum CartType : uint8_t {
  kCartNone = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1LoRom = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

struct Cart {
  Snes* snes;
  uint8_t type;
  uint8_t* rom;
  uint32_t rom_size;         // power of two, at least 32 KiB
  uint32_t rom_loaded_size;  // as loaded, before padding
  uint8_t* sram;
  uint32_t sram_size;
  const uint64_t* master_clock_source;
  uint32_t last_bus;  // bank << 16 | offset of the last S-CPU cartridge access
  // Changes with every cart_load, process-wide unique (0 = nothing loaded):
  // tables derived from the mapping (the CPU's bus pages) compare it to know
  // they are still current.
  uint32_t map_epoch;
  // SA-1 board: a read of plain ROM the CPU made in the instruction under way
  // without the cartridge (the last one's byte), for the chip
  // (cart_sa1_rom_read_seen) before anything else reaches it.
  uint8_t sa1_rom_read_pending;
  uint8_t sa1_rom_read_byte;
  SuperFx* superfx;
  Cx4* cx4;
  Dsp1* dsp1;
  Sa1* sa1;
  Sdd1* sdd1;
};

// One candidate internal header and its plausibility score.
struct CartHeader {
  char name[22];
  uint8_t speed;
  uint8_t map_type;
  uint8_t coprocessor;
  uint8_t chips;
  uint32_t rom_size;
  uint32_t ram_size;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksum_complement;
  uint16_t checksum;
  uint8_t header_version;
  char maker_code[3];
  char game_code[5];
  uint32_t flash_size;
  uint32_t exp_ram_size;
  uint8_t special_version;
  uint8_t exp_coprocessor;
  uint8_t pal;
  uint8_t board;  // 1 LoROM, 2 HiROM
  int16_t score;
};

bool snes_loadRom(Snes* snes, const uint8_t* bytes, int length);
// Why the last snes_loadRom refused its ROM ("ROM too small (20000 bytes)"),
// empty after one that loaded.
const char* snes_load_error();
// Whether snes_loadRom would refuse this image, found the way it finds it
// but without loading or printing anything; `why` (cut at `size`) gets the
// reason it would give ("ROM too small (100 bytes)"), or "" for an image it
// would load. For a caller that must tell before the machine is built.
constexpr size_t kCartRefusalSize = 160;
bool cart_image_refused(const uint8_t* bytes, size_t length, char* why, size_t size);
// The battery RAM, in bytes, that snes_loadRom would give this image's
// cartridge (what the save file must hold); 0 for an image it would refuse
// and for a cartridge without battery RAM. Prints nothing.
uint32_t cart_image_battery_size(const uint8_t* bytes, size_t length);
void readHeader(const uint8_t* bytes, int length, int location, CartHeader* out);
// A cart that holds an image mapped as snes_loadRom would map it (board,
// copier header, mirrored padding), to look at its ROM through cart_getRomPtr
// without a machine: no battery RAM and no chips, so the boards whose chip
// maps the ROM (SA-1, S-DD1, Super FX) show none. Prints nothing; null for an
// image snes_loadRom would refuse. Free it with cart_free.
Cart* cart_map_image(const uint8_t* bytes, int length);

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t size, uint32_t sram_size);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t offset);
void cart_write(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value);
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t offset);
void cart_sync_coprocessors(Cart* cart, uint64_t time);
// Whether cart_sync_coprocessors has anything to do (callers on a per-step
// path test this first).
inline bool cart_has_coprocessor(const Cart* cart) {
  return cart && (cart->superfx || cart->cx4 || cart->dsp1 || cart->sdd1 || cart->sa1);
}
// Whether a CPU running this cartridge must bring its coprocessors up to its
// clock after every instruction. A chip is brought up by the CPU's accesses
// to the cartridge (cart_read, cart_write and the register window: its
// registers, the memory it shares or may own, the vectors, DMA from
// cartridge space), by the CPU's look at the interrupt lines
// (cart_sync_coprocessor_irq_lines) and at the end of each run, which gives
// the same result at a fraction of the calls. A chip that has just adopted a
// loaded state's time wants its first sync where the per-step sync would
// make it.
bool cart_coprocessors_need_step_sync(const Cart* cart);
// Whether the cartridge has a chip with an interrupt line to the CPU.
inline bool cart_has_irq_chip(const Cart* cart) { return cart && (cart->cx4 || cart->sa1 || cart->superfx); }
// A board carries one chip at most. The interrupt-line looks below come every
// step of a run on a board with a chip that has a line, so they are inline;
// the Cx4's parts stay in cart.cpp.
bool cart_cx4_irq_may_rise(Cx4* cx4);
void cart_sync_cx4_irq_line(Cx4* cx4, uint64_t time);
// For a cartridge whose chips the CPU does not sync every step: whether a
// chip's interrupt line may rise (or already is up) without the CPU touching
// the chip, and so wants the chip brought up wherever the CPU looks at it.
inline bool cart_coprocessor_irq_may_rise(const Cart* cart) {
  if (!cart) return false;
  if (cart->sa1) return sa1_cpu_irq_may_rise(cart->sa1);
  if (cart->superfx) return superfx_irq_line(cart->superfx) || superfx_irq_may_rise(cart->superfx);
  return cart->cx4 && cart_cx4_irq_may_rise(cart->cx4);
}
// Whether a line that may rise by itself (above) is one a stretch of CPU steps
// can watch, bringing the chip up after each step as the step-by-step path
// does before the next: the GSU's before it is up (its sync depends on
// nothing of the CPU's but the time).
inline bool cart_coprocessor_irq_watchable(const Cart* cart) {
  return cart && cart->superfx && !superfx_irq_line(cart->superfx);
}
// The GSU up to `time` where its line may rise by then, and the time up to
// which it cannot rise after that. Before SuperFx::stop_free_until no sync
// can reach a STOP, so it would leave the line as it is.
inline void cart_sync_superfx_irq_line(SuperFx* fx, uint64_t time) {
  if (time >= fx->stop_free_until && superfx_irq_may_rise(fx)) {
    superfx_sync(fx, time);
    superfx_note_stop_bound(fx);
  }
}
// In a stretch that watches the line (above): the GSU up to `time` while its
// line may still rise, and whether the line is up.
inline bool cart_watch_superfx_irq_line(Cart* cart, uint64_t time) {
  SuperFx* fx = cart->superfx;
  cart_sync_superfx_irq_line(fx, time);
  return superfx_irq_line(fx);
}
// Brings up to `time` the chips whose interrupt line may rise by itself, so
// the line reads as a sync after every step would leave it.
inline void cart_sync_coprocessor_irq_lines(Cart* cart, uint64_t time) {
  if (!cart) return;
  if (cart->sa1) {
    sa1_sync_irq_line(cart->sa1, time, cart->last_bus);
  } else if (cart->superfx) {
    cart_sync_superfx_irq_line(cart->superfx, time);
  } else if (cart->cx4) {
    cart_sync_cx4_irq_line(cart->cx4, time);
  }
}
// Whether a chip holds the CPU's IRQ line up now.
inline bool cart_coprocessor_irq_line(Cart* cart) {
  if (cart->sa1) return sa1_cpu_irq_pending(cart->sa1);
  if (cart->superfx) return superfx_irq_line(cart->superfx);
  return cart->cx4 && cx4_irq_pending(cart->cx4);
}

// The SA-1's ROM accesses wait while the CPU is on the ROM, and a sync after
// every CPU instruction runs the chip through that instruction's time with
// the CPU at the instruction's last bus address. Run lazily, the chip keeps
// the side of the ROM the CPU was on since it last ran; a CPU that changes
// sides brings it up to the instruction's start first, so every stretch of
// the chip's time still sees the side the per-step sync would show it.
// `address` is where the CPU is from `time` on.
void cart_sa1_cpu_moved(Cart* cart, uint64_t time, uint32_t address);
// What cart_read leaves in the chip besides the byte, for the pending read of
// plain ROM (Cart::sa1_rom_read_pending) of the instruction started at `time`:
// the byte as the chip's open bus once the chip is there (sa1_cpu_rom_read).
// The chip learns the CPU's side of the ROM after the instruction
// (cart_cpu_instruction_done), the address itself when it is next caught up.
void cart_sa1_rom_read_seen(Cart* cart, uint64_t time);
// On the SA-1 board: cart_read of bank:offset, then of the next offset in
// the same bank, each after noting its address as the bus's, with the chip
// brought up once: the second read's sync would find it there already (and
// tell the SA-1 only the new bus address).
uint16_t cart_read_pair(Cart* cart, uint8_t bank, uint16_t offset);
// After each instruction a run interprets (started at `instruction_start`);
// with the chip brought up after every step as well it changes nothing.
inline void cart_cpu_instruction_done(Cart* cart, uint64_t instruction_start) {
  if (cart->sa1_rom_read_pending) cart_sa1_rom_read_seen(cart, instruction_start);
  if (cart->sa1 && sa1_cpu_address_in_rom(cart->last_bus) != (cart->sa1->cpu_in_rom != 0))
    cart_sa1_cpu_moved(cart, instruction_start, cart->last_bus);
}
// Before instructions that reach nothing but work RAM at `address`, from `time`.
inline void cart_cpu_leaves_rom(Cart* cart, uint64_t time, uint32_t address) {
  if (cart->sa1 && cart->sa1->cpu_in_rom) cart_sa1_cpu_moved(cart, time, address);
}
void cart_set_master_clock_source(Cart* cart, const uint64_t* counter);
// The time the cartridge's accesses happen at: the master-clock source's, 0
// without one.
inline uint64_t cart_time(const Cart* cart) {
  return cart->master_clock_source ? *cart->master_clock_source : 0;
}
void cart_saveload(Cart* cart, SaveLoadHandler* h);

// A read of the Super FX board's register window ($3000-$32FF of a system
// bank) by a CPU whose clock stands at `time`: the GSU brought up to it (and
// to the cartridge's own time, if that is later), then the register. Inline,
// with the GSU's side in one call: a program waiting on the GSU polls SFR.
inline uint8_t cart_superfx_io_read(Cart* cart, uint16_t offset, uint64_t time) {
  SuperFx* fx = cart->superfx;
  return fx ? superfx_cpu_read_io_at(fx, offset, time, cart_time(cart)) : 0;
}
// cart_read_pair on the Super FX board. A word of game RAM (banks $70-$71,
// the second byte wrapping within the bank; cart_superfx_read_ram_word) is
// the sync and both bytes in one call to the GSU; everything else takes the
// general path.
inline uint16_t cart_superfx_read_ram_word(Cart* cart, uint8_t bank, uint16_t offset) {
  const uint32_t base = static_cast<uint32_t>(bank & 1) << 16;
  cart->last_bus = (static_cast<uint32_t>(bank) << 16 | offset) + 1;
  return superfx_cpu_read_ram_word(cart->superfx, base | offset, base | static_cast<uint16_t>(offset + 1),
                                   cart_time(cart));
}
uint16_t cart_superfx_read_pair_outside_ram(Cart* cart, uint8_t bank, uint16_t offset);
inline uint16_t cart_superfx_read_pair(Cart* cart, uint8_t bank, uint16_t offset) {
  if ((bank & 0xFE) != 0x70) return cart_superfx_read_pair_outside_ram(cart, bank, offset);
  return cart_superfx_read_ram_word(cart, bank, offset);
}

// Called on every cartridge-space access of the memory accessors; kept inline
// because it sits on the guest's hottest path.
inline void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t offset) {
  if (cart) cart->last_bus = static_cast<uint32_t>(bank) << 16 | offset;
}
