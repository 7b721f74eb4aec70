#pragma once
// CX4: an HG51B processor with a two-page program cache filled from the
// cartridge, 3 KiB of data RAM shared with the S-CPU, a data ROM of
// mathematical constants (computed here from their closed forms), a DMA unit
// and an IRQ to the S-CPU. The S-CPU reaches it through $6000-$7FFF.
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;

// The core's registers, saved byte for byte (112 bytes).
struct Cx4Regs {
  uint16_t pb;  // 0, program bank (15 bits)
  uint8_t pc;   // 2
  uint8_t n, z, c, v, i;  // 3-7
  uint32_t a;    // 8, 24 bits
  uint16_t p;    // 12, 15 bits
  uint16_t reserved14;
  uint64_t mul;  // 16, 48 bits
  uint32_t mdr;  // 24
  uint32_t rom_data;  // 28
  uint32_t ram_data;  // 32
  uint32_t mar;  // 36
  uint32_t dpr;  // 40
  uint32_t r[16];  // 44
  uint32_t reserved108;
};
static_assert(sizeof(Cx4Regs) == 112 && offsetof(Cx4Regs, r) == 44, "CX4 register block is a save-state format");

// Control registers and internal state, saved byte for byte (84 bytes).
struct Cx4Control {
  uint8_t locked;        // 0
  uint8_t halted;        // 1
  uint8_t irq_disabled;  // 2
  uint8_t r7f52;         // 3
  uint8_t vectors[32];   // 4, $7F60-$7F7F
  uint8_t rom_wait;      // 36
  uint8_t ram_wait;      // 37
  uint8_t suspended;     // 38
  uint8_t suspend_duration;  // 39
  uint8_t cache_load_requested;  // 40
  uint8_t cache_page;    // 41
  uint8_t page_locked[2];  // 42, 43
  uint32_t page_source[2];  // 44, 48: the 24-bit block a page holds (kCx4NoBlock: none)
  uint32_t program_base;  // 52
  uint16_t program_page;  // 56
  uint8_t start_pc;       // 58
  uint8_t reserved59;
  uint32_t dma_active;    // 60
  uint32_t dma_source;    // 64
  uint32_t dma_target;    // 68
  uint16_t dma_length;    // 72
  uint16_t reserved74;
  uint8_t bus_in_flight;  // 76
  uint8_t bus_read;       // 77
  uint8_t bus_write;      // 78
  uint8_t bus_countdown;  // 79
  uint32_t bus_address;   // 80
};
static_assert(sizeof(Cx4Control) == 84 && offsetof(Cx4Control, bus_address) == 80, "CX4 control block layout");

constexpr uint32_t kCx4NoBlock = 0xFFFFFFFFu;
constexpr int kCx4RunRing = 4096;
constexpr int kCx4SaveBytes = 4337;

struct Cx4RunRecord {
  uint32_t sequence;
  uint16_t page;
  uint8_t pc;
  uint32_t base;
};

// One cache word decoded for the instruction loop: which handler runs it and
// its operand (immediate, register location, flag or target).
struct Cx4Decoded {
  uint8_t handler;  // 0: not decoded yet
  uint8_t aux;
  uint16_t arg;
};

struct Cx4 {
  uint16_t cache[2][256];
  uint32_t data_rom[1024];
  uint8_t ram[3072];
  Cx4Regs r;
  Cx4Control k;
  uint32_t stack[8];  // PB << 8 | PC, most recent first
  const uint8_t* rom;
  uint32_t rom_size;
  uint8_t* sram;
  uint32_t sram_size;
  uint8_t irq_pending;
  uint8_t data_rom_ready;
  uint64_t last_master_time;
  uint32_t adopt_clock;  // set by a state load; see cx4_sync
  // The page the running block is known to sit in; null after everything that
  // moves PB, the program base or the page, so that it is looked up again.
  const uint16_t* run_page;
  uint8_t io_touched;  // set by every control-register write and by a halt
  // The cache pages decoded word by word as they first run; derived from
  // `cache`, never saved, cleared whenever a page is filled, reset or loaded.
  Cx4Decoded decoded[2][256];
  int64_t pending;
  uint32_t clock_remainder;
  uint32_t run_guard;
  Cx4RunRecord ring[kCx4RunRing];
  uint64_t ring_count;
  uint64_t instructions;
  uint64_t cycles;  // spent since creation
  uint64_t rdrom_hits;
  uint8_t rdrom_warned;
  uint64_t rdrom_map[16];
  uint32_t rdrom_blocks[4];
  uint16_t rdrom_low, rdrom_high;
  uint8_t rdrom_range_valid;
};

// Tests: run every instruction through the one-word-at-a-time reference
// decoder instead of the decoded pages.
extern bool g_cx4_reference_path;

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
bool cx4_load_firmware(Cx4* cx4, const char* rom_path);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
void cx4_sync(Cx4* cx4, uint64_t master_time);
// Whether the chip waits for the S-CPU: halted with no cache load, transfer
// or bus access under way, and not locked or suspended. Time passing then
// changes nothing but its clock, so no interrupt can rise until the S-CPU
// writes to it.
bool cx4_waits_for_cpu(const Cx4* cx4);
void cx4_saveload(Cx4* cx4, SaveLoadHandler* h);
void cx4_saveload_clock(Cx4* cx4, SaveLoadHandler* h);
// addr is the 24-bit S-CPU address (bank << 16 | offset); only the offset counts.
uint8_t cx4_read(Cx4* cx4, uint32_t addr);
void cx4_write(Cx4* cx4, uint32_t addr, uint8_t value);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint32_t addr);
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t addr);
int cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);

// Statistics (0 for a null instance).
int cx4_firmware_loaded(const Cx4* cx4);
uint64_t cx4_instructions_executed(const Cx4* cx4);
uint64_t cx4_rdrom_hits(const Cx4* cx4);
uint32_t cx4_rdrom_block_hits(const Cx4* cx4, int block);
uint32_t cx4_rdrom_distinct(const Cx4* cx4);
void cx4_rdrom_index_range(const Cx4* cx4, uint16_t* low, uint16_t* high);
int cx4_locked(const Cx4* cx4);
uint64_t cx4_run_ring_count(const Cx4* cx4);
uint32_t cx4_run_ring_copy(const Cx4* cx4, Cx4RunRecord* out, uint32_t n);

// The data ROM's 1024 entries as the closed forms give them.
void cx4_synthesize_data_rom(uint32_t out[1024]);
