#pragma once
// Super FX (GSU): the coprocessor of board 3. A 16-bit RISC core with a
// 512-byte instruction cache, buffered ROM and RAM ports and a pixel plotter
// that writes bitplane tiles into the cartridge's game RAM. The cartridge
// creates one over its ROM and SRAM, runs it up to the master clock before
// touching it, and routes $3000-$32FF, the game RAM and the ROM through the
// S-CPU accessors below.
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;
struct SuperFx;

// SFR bits.
enum : uint16_t {
  kGsuFlagZ = 1u << 1,
  kGsuFlagCY = 1u << 2,
  kGsuFlagS = 1u << 3,
  kGsuFlagOV = 1u << 4,
  kGsuFlagG = 1u << 5,
  kGsuFlagR = 1u << 6,
  kGsuFlagAlt1 = 1u << 8,
  kGsuFlagAlt2 = 1u << 9,
  kGsuFlagIL = 1u << 10,
  kGsuFlagIH = 1u << 11,
  kGsuFlagB = 1u << 12,
  kGsuFlagIrq = 1u << 15,
};

struct SuperFxReg {
  uint16_t value;
  uint8_t modified;
  uint8_t reserved;
};

struct SuperFxPixelCache {
  uint16_t offset;  // (y << 5) | (x >> 3); 0xFFFF = none
  uint8_t mask;     // bit i: slot i holds a pending pixel
  uint8_t pixels[8];
  uint8_t reserved;
};

// The processor state the save stream carries byte for byte (a file format:
// offsets are pinned below).
struct SuperFxState {
  SuperFxReg r[16];
  uint16_t sfr;
  uint8_t pbr, rombr, rambr, reserved69;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline, reserved81;
  uint16_t ramaddr;
  uint8_t sreg, dreg;
  uint8_t reserved86[2];
  uint32_t rom_countdown;
  uint8_t rom_byte;
  uint8_t reserved93[3];
  uint32_t ram_countdown;
  uint16_t ram_addr;
  uint8_t ram_byte;
  uint8_t cache[512];
  uint8_t cache_valid[32];
  uint8_t reserved647;
  SuperFxPixelCache pcache[2];  // primary, secondary
  uint64_t master_time;
  int64_t budget;
  uint8_t irq_line;
  uint8_t reserved689[7];
};
constexpr size_t kSuperFxStateSize = 696;
static_assert(sizeof(SuperFxState) == kSuperFxStateSize);
static_assert(offsetof(SuperFxState, sfr) == 64 && offsetof(SuperFxState, cbr) == 70);
static_assert(offsetof(SuperFxState, pipeline) == 80 && offsetof(SuperFxState, ramaddr) == 82);
static_assert(offsetof(SuperFxState, rom_countdown) == 88 && offsetof(SuperFxState, ram_countdown) == 96);
static_assert(offsetof(SuperFxState, cache) == 103 && offsetof(SuperFxState, cache_valid) == 615);
static_assert(offsetof(SuperFxState, pcache) == 648 && offsetof(SuperFxState, master_time) == 672);
static_assert(offsetof(SuperFxState, budget) == 680 && offsetof(SuperFxState, irq_line) == 688);

struct SuperFxTraceEntry {
  uint64_t counter;
  uint16_t r15;
  uint16_t sfr;
  uint8_t pbr;
  uint8_t opcode;
};

// The instruction ring, a field per array (each stored on its own as an
// instruction starts, all at the same index; the program bank only when PBR
// changes, see SuperFx::trace_pbr_from). The run loop keeps S and Z as the
// last result until something reads them: an entry's sfr may say so (a bit
// above the register's 16), and then its S and Z come from `result`
// (superfx_trace_entry gives them worked out).
//
// The run loop writes the entries one after another from `origin` on without
// looking for the end: a run of N clocks runs at most N instructions (each
// takes a clock at least), so it makes room for that many before it starts,
// moving the last 256 entries to the front. Entry i holds instruction
// `origin + i`; the program banks stay a 256-entry ring (instruction & 255).
constexpr uint32_t kSuperFxTraceCapacity = 8192;
struct SuperFxTraceRing {
  uint16_t r15[kSuperFxTraceCapacity];
  uint32_t sfr[kSuperFxTraceCapacity];
  uint16_t result[kSuperFxTraceCapacity];
  uint8_t opcode[kSuperFxTraceCapacity];
  uint8_t pbr[256];
  uint64_t origin;  // the instruction count entry 0 holds
};

typedef void (*SuperFxPcHookFn)(SuperFx* fx, uint32_t pc, void* user, void* table);
struct SuperFxPcHook {
  uint32_t pc;
  SuperFxPcHookFn fn;
  void* user;
};

// Presentation replay: a copy of the instance and its RAM taken when the GSU
// starts at the trigger, run to STOP on request.
typedef void (*SuperFxReplayStartFn)(void* user, SuperFx* copy, int* run_now);
typedef void (*SuperFxReplayDoneFn)(void* user, SuperFx* copy);
struct SuperFxPresentationReplay {
  uint8_t trigger_pbr;
  uint16_t trigger_r15;
  SuperFxReplayStartFn on_start;
  SuperFxReplayDoneFn on_done;
  void* user;
  SuperFx* copy;  // shares nothing with the live instance
  uint8_t* ram_copy;
  uint8_t pending;
};

struct SuperFxWidescreen;

struct SuperFx {
  // Host bindings (not owned).
  uint8_t* rom;
  uint32_t rom_size;
  uint32_t rom_mask;
  uint8_t* ram;
  uint32_t ram_size;
  uint32_t ram_mask;
  uint8_t rom_pow2, ram_pow2;
  // Saved processor state.
  SuperFxState s;
  // Not saved.
  uint64_t instructions;
  // The last 256 instructions at least (read them with superfx_trace_entry).
  SuperFxTraceRing trace;
  // trace.pbr holds the program bank of the instructions counted before
  // this; later ones ran in the current PBR (the bank is written out to the
  // ring only when PBR changes).
  uint64_t trace_pbr_from;
  int64_t current_pc;  // PBR << 16 | R15 at a start, a load and before PC hooks; -1 stopped
  SuperFxPcHook* hooks;
  uint32_t hook_count, hook_capacity;
  uint8_t redirect;
  uint16_t redirect_target;
  uint8_t enhancement_mode;  // 0 off, 1 widescreen capture, 2 presentation replay
  SuperFxWidescreen* ws;
  SuperFxPresentationReplay* replay;
  uint8_t in_replay;  // this instance is a replay copy drawing into ws buffers
  SuperFxWidescreen* replay_ws;
  // The COLR bits that make a PLOT's pixel opaque, while a PLOT stores COLR
  // as it is (no replay drawing, no dither, transparency on); 0 otherwise.
  // Worked out again wherever POR, SCMR or the replay drawing change (CMODE,
  // SCMR writes, reset, loads, replay copies); not saved.
  uint8_t plot_opaque_bits;
  // The plotter's row addresses split into a part per 8-pixel column and
  // one per line (a row's address is their sum), made for the screen layout
  // in `row_layout` (SCBR, SCMR's depth and height, POR's object mode; ~0
  // none yet) and made again wherever a flush finds the layout changed. Not
  // saved.
  uint32_t row_layout;
  uint32_t row_column[32];
  uint32_t row_line[256];
  // The master time before which no sync can bring the GSU to a STOP (so G
  // stays set and the IRQ line cannot rise), worked out from the code ahead
  // of it by superfx_note_stop_bound; 0 where nothing is known. Whatever the
  // S-CPU writes to the chip, a load, a reset and a sync that sets the clock
  // back put it to 0. Not saved.
  uint64_t stop_free_until;
  // The last LOOP body the bound's scan measured: its program bank, start
  // and LOOP address (bit 40 set; 0 none) and its instructions per round.
  // Any change to the code fetches see (the fetch map) drops it. Not saved.
  uint64_t loop_round_key;
  uint64_t loop_round_count;
  // Per 16-byte line of the program space (PC >> 4): 1 when fetches there
  // hit the cache (inside the 512 bytes at CBR and filled). Derived from CBR
  // and the line flags, not saved.
  uint8_t line_ready[4096];
  // Per program address: the cached byte a fetch there hits, or -1 where it
  // misses (line_ready 0). One load answers both questions on the hot path.
  // Derived from the cache, CBR and the line flags, not saved. One entry
  // past the last address, always -1: the run loop steps its copy of R15
  // without wrapping it, so that $FFFF + 1 takes the slow fetch, which wraps.
  int16_t fetch_map[65536 + 1];
};

struct SuperFxJobRecord {
  uint64_t start_time;
  uint64_t stop_time;  // 0 while running
  uint32_t start_address;
};

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void superfx_destroy(SuperFx* fx);
void superfx_reset(SuperFx* fx);
void superfx_sync(SuperFx* fx, uint64_t master_time);
// superfx_sync for a time the GSU has not reached yet; nothing otherwise. The
// CPU's accesses come at the start of their instruction, which a GSU brought
// up to the CPU's clock outside the instruction (by the frame driver, say)
// may already have passed; they must not set its clock back.
void superfx_sync_if_behind(SuperFx* fx, uint64_t master_time);
// superfx_sync_if_behind before a CPU read of game RAM (`ram`) or of ROM,
// left out where the read cannot tell: the GSU holds that memory (SCMR's RAN
// or RON), which then reads as fixed bytes, and runs on past `time`
// (stop_free_until). Where it syncs, it works that bound out afresh.
void superfx_sync_for_memory_read(SuperFx* fx, bool ram, uint64_t time);
// Works out stop_free_until afresh for the GSU as it stands (after a sync):
// the instructions it runs for certain before it can meet a STOP, each at
// least one clock, from the code ahead of it (straight code, and the rounds
// of a LOOP whose body keeps to straight code).
void superfx_note_stop_bound(SuperFx* fx);
void superfx_saveload(SuperFx* fx, SaveLoadHandler* h);
uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t addr);
// The S-CPU's read of the register window with its clock at `time`, in an
// instruction that started at `start`: superfx_sync(fx, time), then
// superfx_sync_if_behind(fx, start), then superfx_cpu_read_io(fx, addr), in
// one call (a program waiting on the GSU polls SFR).
uint8_t superfx_cpu_read_io_at(SuperFx* fx, uint16_t addr, uint64_t time, uint64_t start);
void superfx_cpu_write_io(SuperFx* fx, uint16_t addr, uint8_t value);
uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t addr, int fallback);
// A CPU word read of game RAM at `time` in one call: superfx_sync_for_memory_read
// (fx, true, time), then superfx_cpu_read_ram of `lo` and of `hi` (fallback 0);
// the low byte is `lo`'s.
uint16_t superfx_cpu_read_ram_word(SuperFx* fx, uint32_t lo, uint32_t hi, uint64_t time);
void superfx_cpu_write_ram(SuperFx* fx, uint32_t addr, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t addr, int flags);
int superfx_job_log(SuperFxJobRecord* out, int n);

// The GSU's IRQ output; joins the S-CPU's IRQ line. Null reads 0.
inline bool superfx_irq_line(const SuperFx* fx) { return fx && fx->s.irq_line; }
// Whether the line can rise without the S-CPU touching the chip: a running
// GSU raises it at its STOP unless CFGR masks it.
inline bool superfx_irq_may_rise(const SuperFx* fx) {
  return fx && (fx->s.sfr & kGsuFlagG) && !(fx->s.cfgr & 0x80);
}

// Facilities a host may use (nothing in this program calls them).
bool superfx_is_running(const SuperFx* fx);
uint16_t superfx_reg(const SuperFx* fx, int n);
void superfx_set_reg(SuperFx* fx, int n, uint16_t value);
uint8_t superfx_ram_peek(const SuperFx* fx, uint16_t addr);
bool superfx_set_pc_hook(SuperFx* fx, uint32_t pc, SuperFxPcHookFn fn, void* user);
void superfx_clear_pc_hooks(SuperFx* fx);
void superfx_hook_redirect(SuperFx* fx, uint16_t target);
bool superfx_replay_snapshot(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst);
bool superfx_replay_snapshot_with_hooks(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst,
                                        const SuperFxPcHook* hooks, uint32_t count);
bool superfx_set_presentation_replay(SuperFx* fx, uint8_t trigger_pbr, uint16_t trigger_r15,
                                     SuperFxReplayStartFn on_start, SuperFxReplayDoneFn on_done, void* user);
void superfx_set_enhancement_mode(SuperFx* fx, int mode);
int superfx_get_enhancement_mode(const SuperFx* fx);
bool superfx_set_widescreen(SuperFx* fx, int extra_width, uint8_t trigger_pbr, uint16_t trigger_r15,
                            uint32_t left_bound_offset, uint32_t right_bound_offset, int lines);
bool superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint32_t* offsets, int count);
// The finished widescreen frame: colour and coverage buffers (width x lines).
bool superfx_get_widescreen_frame(const SuperFx* fx, const uint8_t** colour, const uint8_t** coverage,
                                  int* width, int* lines);
void superfx_latch_widescreen_frame(SuperFx* fx);

// Entry `back` of the instruction ring (0 = the newest); false when fewer
// instructions ran.
bool superfx_trace_entry(const SuperFx* fx, int back, SuperFxTraceEntry* out);

// Job log reset for tests.
void superfx_job_log_reset_for_tests();
