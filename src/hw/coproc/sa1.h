#pragma once
// SA-1: the coprocessor of board 7. A second 65C816 (run on the interpreter
// core) at half the master clock, with 2 KiB of I-RAM, the cartridge's
// battery RAM as BW-RAM (also through packed-pixel bitmap views), a ROM bank
// controller, H/V and linear timers, interrupts both ways, a DMA unit with two
// character conversions, a multiply/divide/accumulate unit and a bit reader.
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;
struct Interp816;

// Every I/O register and flag, saved byte for byte (a file format: the
// offsets are pinned below).
struct Sa1Regs {
  uint8_t ccnt7, ccnt_wait, ccnt_reset, ccnt4, msg_from_scpu;
  uint8_t sie_irq, sie_conv, reserved7;
  uint16_t crv, cnv, civ;
  uint8_t scnt7, scnt_irq_vector, scnt_nmi_vector, msg_to_scpu;
  uint8_t cie_scpu, cie_timer, cie_dma, cie_nmi;
  uint16_t snv, siv;
  uint8_t tmc_linear, tmc_v, tmc_h, reserved29;
  uint16_t hcnt, vcnt;
  uint8_t bank_mode[4];   // CXB, DXB, EXB, FXB bit 7
  uint8_t bank_value[4];  // bits 0-2
  uint8_t bmaps, bmap_bitmap, bmap_bank;
  uint8_t sbwe, cbwe, bwpa, siwp, ciwp;
  uint8_t dcnt_enable, dcnt_priority, dcnt_charconv, dcnt_type1, dcnt_dest_bwram, dcnt_source;
  uint8_t cdma_end, cdma_width, cdma_depth, reserved59;
  uint32_t sda, dda;
  uint16_t dtc;
  uint8_t bbf_2bit;
  uint8_t brf[16];
  uint8_t mcnt_acc, mcnt_div, reserved89;
  int16_t ma;
  uint16_t mb;
  uint8_t reserved94[2];
  uint64_t mr;
  uint8_t of, vbd_auto, vbd_len, bitpos;
  uint32_t vda;
  uint8_t sfr_irq, sfr_conv, cfr_scpu, cfr_timer, cfr_dma, cfr_nmi;
  uint16_t hcr, vcr;
  // Offset 122: 1 once the pending NMI was handed to the core (the flag itself
  // stays set until CIC); the other five bytes are reserved.
  uint8_t nmi_taken;
  uint8_t reserved123[5];
};
static_assert(sizeof(Sa1Regs) == 128);
static_assert(offsetof(Sa1Regs, crv) == 8 && offsetof(Sa1Regs, scnt7) == 14 && offsetof(Sa1Regs, snv) == 22);
static_assert(offsetof(Sa1Regs, tmc_linear) == 26 && offsetof(Sa1Regs, hcnt) == 30 && offsetof(Sa1Regs, bank_mode) == 34);
static_assert(offsetof(Sa1Regs, bmaps) == 42 && offsetof(Sa1Regs, bwpa) == 47 && offsetof(Sa1Regs, dcnt_enable) == 50);
static_assert(offsetof(Sa1Regs, cdma_end) == 56 && offsetof(Sa1Regs, sda) == 60 && offsetof(Sa1Regs, dtc) == 68);
static_assert(offsetof(Sa1Regs, brf) == 71 && offsetof(Sa1Regs, mcnt_acc) == 87 && offsetof(Sa1Regs, ma) == 90);
static_assert(offsetof(Sa1Regs, mr) == 96 && offsetof(Sa1Regs, of) == 104 && offsetof(Sa1Regs, vda) == 108);
static_assert(offsetof(Sa1Regs, sfr_irq) == 112 && offsetof(Sa1Regs, hcr) == 118 && offsetof(Sa1Regs, nmi_taken) == 122);

// What the PC observer is shown.
struct Sa1ObserverRecord {
  uint32_t pc;
  uint32_t zero;
  uint64_t master_clock;
  uint8_t* iram;
  uint8_t* bwram;
  uint32_t iram_size;
  uint32_t bwram_size;
  uint16_t x;
  uint8_t pad[6];
};
typedef void (*Sa1ObserverFn)(void* user, const Sa1ObserverRecord* record);

struct Sa1 {
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* bwram;
  uint32_t bwram_size;
  uint8_t iram[2048];
  Interp816* core;
  Sa1Regs r;
  uint64_t master_clock;
  uint64_t instructions;
  uint32_t timer_h;
  uint16_t timer_v;
  uint8_t conv_row;
  uint8_t conv1_active;
  uint8_t open_bus;
  uint8_t vector_select;  // 0 none, 1 NMI, 2 IRQ
  uint32_t extra_cycles;
  uint32_t cpu_bus_address;
  uint8_t cpu_in_rom;  // the S-CPU's bus address is in ROM (derived, not saved)
  uint8_t rom_pow2;
  uint32_t rom_mask;
  // The SA-1's read map in 4 KiB pages (derived, not saved; rebuilt when a
  // bank or BW-RAM window register changes): where a page is plain ROM or
  // BW-RAM, the host address of its first byte, else null (the full decode).
  const uint8_t* read_page[4096];
  uint8_t read_page_bwram[4096];  // 1: a BW-RAM page (one wait cycle), 0: ROM
  // H timer values below this need no look at wraps or the match point
  // (derived, not saved; 0 sends the next step the long way, which sets it).
  uint32_t timer_fast_limit;
  // Changes whenever the S-CPU's view of the ROM may have changed (a bank
  // register written, a reset, a loaded state); process-wide unique, never 0.
  // Derived, not saved: a table of host pointers into the S-CPU's ROM
  // (sa1_cpu_rom_page) compares it (sa1_cpu_rom_epoch) to know it is still current.
  uint32_t cpu_rom_epoch;
  // The S-CPU's reads of plain ROM that reach the chip only as its open bus
  // (sa1_cpu_rom_read), at S-CPU times the chip has not reached yet: each
  // becomes the open bus once the chip's clock is at or past its time (where
  // a sync to that time would have put it), in order. Derived, not saved
  // (empty whenever the chip is up to the S-CPU).
  uint64_t cpu_rom_byte_time[16];
  uint8_t cpu_rom_byte[16];
  uint8_t cpu_rom_bytes_first, cpu_rom_bytes_count;
  uint64_t cpu_rom_byte_due;  // the first one's time, or UINT64_MAX
  Sa1ObserverFn observer;
  void* observer_user;
  uint32_t observer_pcs[4];
  uint64_t observer_count;
};

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
void sa1_sync(Sa1* sa1, uint64_t master_time);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t addr);
void sa1_saveload(Sa1* sa1, SaveLoadHandler* h);
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t offset, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t offset, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t offset);
// Where the `size` bytes (a power of two up to 64 KiB, `offset` a multiple of
// it) from bank:offset lie in the ROM image as the S-CPU reads them now, when
// they are plain ROM whatever the SA-1 does until the next change of
// cpu_rom_epoch: null for everything else (I-RAM, BW-RAM, the registers, and
// the top 8 KiB of banks $00 and $80, whose vectors the SA-1 may replace).
const uint8_t* sa1_cpu_rom_page(const Sa1* sa1, uint8_t bank, uint16_t offset, uint32_t size);
uint32_t sa1_cpu_rom_epoch(const Sa1* sa1);
// What sa1_cpu_read leaves in the chip for a read of plain ROM at S-CPU time
// `time` (the chip brought up to it, then the byte recorded as open bus),
// without running the chip: the byte waits until the chip gets there.
void sa1_cpu_rom_read(Sa1* sa1, uint64_t time, uint8_t value);
// The S-CPU's IRQ line from the chip: a raised flag whose interrupt SIE
// enables. Null reads 0. Inline: the CPU looks at the line every step.
inline int sa1_cpu_irq_pending(const Sa1* sa1) {
  if (!sa1) return 0;
  const Sa1Regs& r = sa1->r;
  return ((r.sie_irq && r.sfr_irq) || (r.sie_conv && r.sfr_conv)) ? 1 : 0;
}
// Whether an S-CPU bus address lies on the ROM, where the SA-1's own ROM
// accesses wait for it: $8000 and up in banks $00-$3F/$80-$BF, banks $C0-$FF.
inline bool sa1_cpu_address_in_rom(uint32_t addr) {
  const uint8_t bank = static_cast<uint8_t>(addr >> 16);
  return (!(bank & 0x40) && (addr & 0x8000)) || bank >= 0xC0;
}
// Whether the S-CPU's IRQ line from the SA-1 is up, or may rise while the
// S-CPU leaves the chip alone (the SA-1 runs and the S-CPU takes its IRQs).
inline bool sa1_cpu_irq_may_rise(const Sa1* sa1) {
  if (!sa1) return false;
  const Sa1Regs& r = sa1->r;
  if ((r.sie_irq && r.sfr_irq) || (r.sie_conv && r.sfr_conv)) return true;
  // A held SA-1 runs nothing that could raise it.
  return (r.sie_irq || r.sie_conv) && !r.ccnt_reset && !r.ccnt_wait;
}
// Where the S-CPU is on the bus from now on, as the chip's ROM waits see it.
inline void sa1_note_cpu_bus_address(Sa1* sa1, uint32_t addr) {
  sa1->cpu_bus_address = addr & 0xFFFFFF;
  sa1->cpu_in_rom = sa1_cpu_address_in_rom(addr);
}
// Where the S-CPU looks at the line: when it may rise, the chip brought up to
// `time`, then told the S-CPU's bus address (as a sync at an access would).
// Inline: the CPU looks every step, and mostly finds the chip caught up.
inline void sa1_sync_irq_line(Sa1* sa1, uint64_t time, uint32_t cpu_address) {
  if (!sa1_cpu_irq_may_rise(sa1)) return;
  if (time > sa1->master_clock) sa1_sync(sa1, time);
  sa1_note_cpu_bus_address(sa1, cpu_address);
}
uint64_t sa1_instructions_executed(const Sa1* sa1);
uint64_t sa1_master_clock(const Sa1* sa1);
int sa1_set_observer(Sa1* sa1, const uint32_t* pcs, int count, Sa1ObserverFn fn, void* user);
// The SA-1 side of the bus (the core's callbacks).
uint8_t sa1_bus_read(void* sa1, uint32_t addr);
void sa1_bus_write(void* sa1, uint32_t addr, uint8_t value);

// Told of every SA-1 instruction (processor 1, 24-bit PC, M << 1 | X, E,
// cycles) while set: the execution core's coverage capture sets it while it
// records and clears it when it stops.
typedef void (*Sa1InstructionHook)(int processor, uint32_t pc, int mx, int emulation, uint32_t cycles);
extern Sa1InstructionHook g_sa1_instruction_hook;
