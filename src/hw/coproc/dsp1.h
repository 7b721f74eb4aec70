#pragma once
// DSP-1: the math coprocessor of the DSP-1 LoROM and HiROM boards. A uPD77C25
// interpreter runs a user-supplied firmware image (2048 program words, 1024
// data-ROM words); without one the chip speaks through a firmware-free
// emulation of the commands games use (command mode, dsp1_hle_*). The S-CPU
// sees two byte ports: data (port 0) and status (port 1).
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;

// The register block, saved byte for byte (76 bytes, little-endian).
struct Dsp1Regs {
  uint16_t stack[16];  // 0
  uint16_t pc;         // 32, 11 bits
  uint16_t rp;         // 34, 10 bits
  uint16_t dp;         // 36, 8 bits: DPL 0-3, DPH 4-7
  uint8_t sp;          // 38, 4 bits
  uint8_t reserved39;
  uint16_t si, so, k, l, m, n, a, b, tr, trb, dr;  // 40 .. 60
  uint8_t p0, p1, ei, sic, soc, drc, dma, drs, usf0, usf1, rqm;  // 62 .. 72
  uint8_t si_ack;  // 73
  uint8_t so_ack;  // 74
  uint8_t reserved75;
};
static_assert(sizeof(Dsp1Regs) == 76, "DSP-1 register block is a save-state format");
static_assert(offsetof(Dsp1Regs, dr) == 60 && offsetof(Dsp1Regs, rqm) == 72, "register block layout");

// Flags of one accumulator (each 0 or 1).
struct Dsp1Flags {
  uint8_t ov0, ov1, z, c, s0, s1;
};
static_assert(sizeof(Dsp1Flags) == 6, "flag block is a save-state format");

// What the parameter command leaves for the project and raster commands.
struct Dsp1HleState {
  int16_t s[18];
  uint8_t valid;
  uint8_t reserved;
};
static_assert(sizeof(Dsp1HleState) == 38, "projection state is 38 bytes");

// Command mode's state, saved byte for byte (104 bytes).
struct Dsp1HleBlock {
  Dsp1HleState state;      // 0
  uint16_t input[7];       // 38
  uint16_t output[4];      // 52
  uint8_t phase;           // 60: 0 idle, 1 inputs, 2 outputs, 3 stopped
  uint8_t command;         // 61
  uint8_t in_count;        // 62 (words)
  uint8_t out_count;       // 63 (words)
  uint8_t in_index;        // 64 (bytes)
  uint8_t out_index;       // 65 (bytes)
  uint8_t written_during_output;  // 66
  uint8_t stopped_command;        // 67
  uint32_t busy;                  // 68, DSP cycles
  uint16_t param_inputs[7];       // 72
  uint8_t reserved86[2];
  uint64_t last_access_time;  // 88
  uint8_t access_seen;        // 96
  uint8_t reserved97[7];
};
static_assert(sizeof(Dsp1HleBlock) == 104, "command-mode block is a save-state format");
static_assert(offsetof(Dsp1HleBlock, busy) == 68 && offsetof(Dsp1HleBlock, last_access_time) == 88,
              "command-mode block layout");

enum Dsp1HlePhase : uint8_t { kDsp1Idle = 0, kDsp1Inputs = 1, kDsp1Outputs = 2, kDsp1Stopped = 3 };

// One host access in command mode, kept for the report when the emulation stops.
struct Dsp1HostAccess {
  uint64_t master;
  uint8_t value;
  uint8_t write;  // 0 read, 1 write
  uint8_t status;  // RQM bit 7, DRS bit 4, DRC bit 2
  uint8_t phase;
  uint8_t command;
  uint8_t in_index;
  uint8_t out_index;
  uint8_t reserved;
};
static_assert(sizeof(Dsp1HostAccess) == 16, "host ring entry");

struct Dsp1Trace {
  uint64_t stage_start;  // instruction count at the start of the stage
  uint8_t command;
  uint16_t stage;
  uint16_t words[7];
  uint8_t word_count;
};

// One program word taken apart for the interpreter: derived from `raw`, which
// is compared with the program word before every use, so a program written
// in any way is decoded again where it changed.
struct Dsp1Decoded {
  uint32_t raw;
  uint16_t value;        // LD immediate or jump target
  uint16_t cond_offset;  // flag jumps: the byte of the chip tested
  uint8_t handler;       // the source (OP, RT), LD, or the kind of jump
  uint8_t alu;           // ALU function << 1 | accumulator B (OP, RT)
  uint8_t psel;
  uint8_t dst;
  uint8_t tail;          // after the destination: nothing, the DP/RP updates, or those and the return
  uint8_t dp_add, dp_keep, dp_xor;  // DPL = (DPL + add) & keep, then DP ^= xor
  uint8_t rp_dec;
  uint8_t cond_want;     // flag jumps: 1 jump when that byte is nonzero, 0 when zero; DPL jumps: the DPL wanted
  uint8_t reserved[2];
};
static_assert(sizeof(Dsp1Decoded) == 20, "decoded word");

constexpr int kDsp1HostRing = 32;
constexpr int kDsp1FirmwareBytes = 8192;
constexpr int kDsp1SaveBytes = 716;

struct Dsp1 {
  uint32_t program[2048];  // 24 significant bits
  uint16_t data_rom[1024];
  uint16_t ram[256];
  Dsp1Regs r;
  Dsp1Flags fa, fb;
  uint32_t firmware_loaded;
  uint32_t command_mode;
  uint32_t missing_firmware_count;
  uint32_t run_guard;
  uint64_t last_master_time;
  // Set by a state load: the block carries no time, so the next sync only
  // adopts its time instead of running everything since 0.
  uint32_t adopt_clock;
  uint32_t clock_remainder;  // in 1/21,477,272 of a DSP cycle
  int64_t pending;
  uint64_t instructions;
  uint64_t host_reads;
  uint64_t host_writes;
  uint64_t histogram[256];
  Dsp1Trace trace;
  Dsp1HostAccess ring[kDsp1HostRing];
  uint64_t ring_count;
  Dsp1HleBlock hle;
  Dsp1Decoded decoded[2048];  // derived from `program`, never saved
};

// Tests: run the firmware one word at a time, taking every word apart as it
// runs, instead of through the decoded program.
extern bool g_dsp1_reference_path;

Dsp1* dsp1_create();
// 1 when a firmware image was loaded, 0 when the chip fell back to command mode.
bool dsp1_load_firmware(Dsp1* dsp, const char* rom_path);
void dsp1_destroy(Dsp1* dsp);
void dsp1_reset(Dsp1* dsp);
void dsp1_sync(Dsp1* dsp, uint64_t master_time);
void dsp1_saveload(Dsp1* dsp, SaveLoadHandler* h);
// port bit 0: 0 the data register, 1 the status register.
uint8_t dsp1_read(Dsp1* dsp, int port);
void dsp1_write(Dsp1* dsp, int port, uint8_t value);

// Statistics (0 for a null instance).
int dsp1_firmware_loaded(const Dsp1* dsp);
int dsp1_hle_active(const Dsp1* dsp);
int dsp1_hle_failed(const Dsp1* dsp);
int dsp1_hle_failed_command(const Dsp1* dsp);
uint64_t dsp1_instructions_executed(const Dsp1* dsp);
uint64_t dsp1_host_reads(const Dsp1* dsp);
uint64_t dsp1_host_writes(const Dsp1* dsp);
uint64_t dsp1_command_count(const Dsp1* dsp, int byte);
uint8_t dsp1_read_data_ram(const Dsp1* dsp, uint32_t address);
void dsp1_write_data_ram(Dsp1* dsp, uint32_t address, uint8_t value);

// ---- Command mode (dsp1_hle.cpp) -------------------------------------------
bool dsp1_hle_command_shape(uint8_t command, int* in_count, int* out_count);
int dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const uint16_t* inputs, int in_count,
                           uint16_t* outputs, int out_capacity, int* out_count);
int dsp1_hle_execute(uint8_t command, const uint16_t* inputs, int in_count, uint16_t* outputs, int out_capacity,
                     int* out_count);
void dsp1_hle_state_reset(Dsp1HleState* state);
void dsp1_hle_fail(Dsp1* dsp, uint8_t command);
// Busy time in DSP cycles of a command that has just run on these inputs.
uint32_t dsp1_hle_busy_cycles(uint8_t command, const uint16_t* inputs, const uint16_t* param_inputs);

// Fixed-point helpers of the command emulation (angles: 0x8000 = half a turn).
int16_t dsp1_sin(int16_t angle);
int16_t dsp1_cos(int16_t angle);
void dsp1_normalize(int16_t value, int16_t* coefficient, int* exponent);
void dsp1_normalize_double(int32_t value, int16_t* coefficient, int* exponent);
void dsp1_inverse(int16_t value, int exponent_in, int16_t* coefficient, int* exponent_out);
int32_t dsp1_distance_node(int index);

// Host-port side of command mode, called by dsp1_read/dsp1_write.
void dsp1_hle_reset_block(Dsp1* dsp);
void dsp1_hle_host_write(Dsp1* dsp, uint8_t value);
uint8_t dsp1_hle_host_read(Dsp1* dsp);
void dsp1_hle_count_down(Dsp1* dsp, uint64_t cycles);
