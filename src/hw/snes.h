#pragma once
// The machine record: the console around the guest program, with its master
// clock and beam, the CPU's I/O registers $4200-$421F, the WRAM data port and
// the system bus. The guest CPU does not run in here: the runtime advances its
// own master-cycle counter and brings the machine up to it before I/O.
#include <cstddef>
#include <cstdint>

struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct SaveLoadHandler;

// The machine's own 65C816 register record, stored whole (24 bytes) in save
// states, so its layout is part of the stream format.
struct Cpu {
  uint16_t a, x, y, sp, pc, dp;
  uint8_t k, db;
  uint8_t c, z, v, n, i, d, xf, mf, e;
  uint8_t reserved;
};
static_assert(sizeof(Cpu) == 24, "Cpu is a save-state block");

struct Snes {
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  uint16_t input1_word;  // 12-bit button masks of players 0 and 1
  uint16_t input2_word;
  uint8_t strobe_latch;
  uint8_t port_read_count[2];
  uint16_t port_latched[2];
  uint8_t frame_skip;
  uint32_t wram_port_addr;  // WMADD, 17 bits
  uint8_t* wram;            // not owned
  uint8_t rdnmi_latch;
  uint64_t master_clock;

  // From h to rddiv the record is one 96-byte save-state block; the explicit
  // reserved bytes keep its byte layout fixed.
  alignas(8) uint16_t h;  // 0
  uint16_t v;             // 2
  uint8_t reserved4[4];   // 4
  double apu_accrual;     // 8
  uint8_t hirq_enable;    // 16
  uint8_t virq_enable;    // 17
  uint8_t nmi_enable;     // 18
  uint8_t reserved19;     // 19
  uint16_t htime;         // 20
  uint16_t vtime;         // 22
  uint8_t in_nmi;         // 24
  uint8_t timeup;         // 25
  uint8_t reserved26[2];  // 26
  uint32_t irq_count;           // 28
  uint32_t missed_irq_frames;   // 32
  uint16_t vtime_at_last_miss;  // 36
  uint8_t irq_reached_this_frame;  // 38
  uint8_t reserved39;           // 39
  uint32_t late_irq_count;      // 40
  uint32_t late_key;            // 44
  uint16_t late_line;           // 48
  uint16_t late_by;             // 50
  uint32_t vtime_behind_count;  // 52
  uint16_t vtime_behind_vtime;  // 56
  uint16_t vtime_behind_v;      // 58
  uint8_t reserved60[20];       // 60
  uint8_t in_vblank;            // 80
  uint8_t beam_hdma_off;        // 81
  uint8_t auto_joy_enable;      // 82
  uint8_t reserved83;           // 83
  uint16_t auto_joy_timer;      // 84
  uint8_t wrio_latch_bit;       // 86
  uint8_t wrmpya;               // 87
  uint16_t rdmpy;               // 88
  uint16_t wrdiv;               // 90
  uint16_t rddiv;               // 92
  uint8_t reserved94[2];        // 94
};
static_assert(offsetof(Snes, reserved94) + 2 - offsetof(Snes, h) == 96, "timing block is 96 bytes");
static_assert(offsetof(Snes, apu_accrual) - offsetof(Snes, h) == 8, "timing block layout");
static_assert(offsetof(Snes, rdmpy) - offsetof(Snes, h) == 88, "timing block layout");

constexpr uint32_t kSnesMasterPerLine = 1364;
constexpr uint32_t kSnesLinesPerFrame = 262;
constexpr uint32_t kSnesMasterPerFrame = kSnesMasterPerLine * kSnesLinesPerFrame;  // 357,368

typedef void (*SnesMasterClockChargeHook)(Snes* snes, uint64_t clocks);
typedef void (*SnesWramWriteLogHook)(uint32_t wram_offset, uint8_t value, const char* origin);
// Watches on guest WRAM: after every byte write (17-bit offset, byte before,
// byte written) and after a direct word write of the memory accessors. A game
// that watches its own memory installs its debug_on_wram_write_byte/word here;
// null: nothing watches, and the writes cost no call.
typedef void (*SnesWramWatchByteHook)(uint32_t offset, uint8_t old_value, uint8_t new_value);
typedef void (*SnesWramWatchWordHook)(uint32_t offset, uint16_t old_value, uint16_t new_value);
extern SnesWramWatchByteHook g_wram_watch_byte_hook;
extern SnesWramWatchWordHook g_wram_watch_word_hook;

extern Snes* g_snes;
extern Ppu* g_ppu;
extern uint8_t g_tessera_last_hdmaen;

Snes* snes_init(uint8_t* wram);
void snes_free(Snes* snes);
void snes_reset(Snes* snes, int hard);

void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn);
void snes_set_hdma_beam_enabled(Snes* snes, int on);
void snes_set_raster_irq_beam_enabled(int on);
void snes_beam_hold(int on);

uint8_t snes_read(Snes* snes, uint32_t addr);
void snes_write(Snes* snes, uint32_t addr, uint8_t value);
uint8_t snes_readBBus(Snes* snes, uint8_t reg);
// The S-CPU's read of sound port `reg & 3` ($2140-$217F): the sound CPU is
// brought up to the CPU's clock first.
uint8_t snes_readApuPort(Snes* snes, uint8_t reg);
void snes_writeBBus(Snes* snes, uint8_t reg, uint8_t value);
uint8_t snes_readReg(Snes* snes, uint16_t addr);
void snes_writeReg(Snes* snes, uint16_t addr, uint8_t value);

// Walks the beam n clocks (ev != 0: with events) and returns the clocks
// walked, which is less than n only when an IRQ point stopped the walk.
uint64_t snes_advance_beam(Snes* snes, uint64_t n, int ev);
void snes_advance_master_cycles(Snes* snes, uint64_t n);
void snes_sync_master_clock(Snes* snes, uint64_t t);
// The master clock below which snes_sync_master_clock, from the machine's
// present state, only moves the beam within its segment (nothing due):
// a caller may leave out its syncs to any t with master_clock < t < this
// value, provided nothing looks at the beam or changes the machine in
// between. 0 when the next sync must not be left out.
uint64_t snes_quiet_until(const Snes* snes);
// snes_sync_master_clock(snes, t), returning a master clock below which the
// next syncs may be left out as with snes_quiet_until: never past the value it
// would give now, possibly short of it. `known` is a value snes_quiet_until
// gave for the machine as it stands (nothing has changed it since but syncs
// below that value), or 0 when there is none; with it a sync inside the quiet
// stretch or one past its end needs no second look at the beam's points.
uint64_t snes_sync_quiet(Snes* snes, uint64_t t, uint64_t known);
uint32_t snes_master_clocks_until_line(Snes* snes, uint32_t line);
uint32_t snes_master_clocks_until_irq(Snes* snes);
bool snes_next_irq_master(Snes* snes, uint64_t now, uint64_t* out);

void snes_catchupApu(Snes* snes);
void snes_catchup_stats(uint64_t* calls, uint64_t* cycles);
uint16_t SwapInputBits(uint16_t word);

// Machine save-state stream.
void snes_saveload_set_version(int version);
int snes_saveload_get_version();
void snes_saveload(Snes* snes, SaveLoadHandler* h);
// Loads through `h` at the version set; when the stream fails (short, or not
// a machine stream) the machine is put back exactly as it was and the result
// is false.
bool snes_load_checked(Snes* snes, SaveLoadHandler* h);
void cpu_saveload(Cpu* cpu, SaveLoadHandler* h);
void cpu_reset(Cpu* cpu);
uint8_t cpu_getFlags(const Cpu* cpu);
void cpu_setFlags(Cpu* cpu, uint8_t p);
