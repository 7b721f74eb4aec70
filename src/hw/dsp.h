#pragma once
// S-DSP: eight BRR voices with envelopes, noise, pitch modulation, the echo
// unit, and the output ring the host's audio thread drains. One call of
// dsp_cycle computes one whole stereo sample (32,040 per second).
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;
struct ShadowVerifier;

struct DspVoice {
  uint16_t pitch;          // 14 bits
  uint16_t pitch_counter;
  uint8_t pitch_mod;       // PMON bit
  uint8_t zero5;
  int16_t decode[19];      // 3 samples carried over, 16 of the current block
  uint8_t source;
  uint8_t zero45;
  uint16_t brr_address;    // next byte to read
  uint8_t brr_header;      // last header's end (bit 0) and loop (bit 1) bits
  uint8_t zero49;
  int16_t last1;           // last decoded sample
  int16_t last2;           // the one before it
  uint8_t noise;           // NON bit
  uint8_t zero55;
  uint16_t rates[4];       // attack, decay, sustain, gain
  uint16_t rate_counter;
  uint8_t env_state;       // DspEnvState
  uint8_t zero67;
  uint16_t sustain_level;
  uint8_t use_gain;        // ADSR1 bit 7 clear
  uint8_t gain_mode;       // 0-3
  uint8_t direct_gain;     // GAIN bit 7 clear
  uint8_t zero73;
  uint16_t direct_gain_value;
  uint16_t level;          // envelope 0-2047
  uint8_t key_on;          // key-on pending
  uint8_t key_off;
  int16_t output;
  int8_t vol_left;
  int8_t vol_right;
  uint8_t echo;            // EON bit
  uint8_t zero85;
};
static_assert(sizeof(DspVoice) == 86, "voice record is 86 bytes");
static_assert(offsetof(DspVoice, decode) == 6 && offsetof(DspVoice, source) == 44 &&
                  offsetof(DspVoice, rates) == 56 && offsetof(DspVoice, level) == 76 &&
                  offsetof(DspVoice, output) == 80 && offsetof(DspVoice, echo) == 84,
              "voice record layout");

enum DspEnvState : uint8_t { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };

constexpr uint32_t kDspRingFrames = 8192;
// Highest envelope level.
constexpr int kDspEnvelopeMax = 2047;

struct Dsp {
  uint8_t* aram;           // not owned
  ShadowVerifier* shadow;  // owned, null unless enabled
  // From regs to zero_end: the save-state block, stored whole.
  uint8_t regs[128];       // register file as last written (ENVX, OUTX live)
  DspVoice voices[8];
  uint16_t dir;            // DIR << 8
  uint8_t even;            // even-sample flag
  uint8_t mute;            // FLG bit 6
  uint8_t reset;           // FLG bit 7
  int8_t master_left;
  int8_t master_right;
  uint8_t zero823;
  int16_t noise_sample;
  uint16_t noise_rate;     // samples per step, 0 = never
  uint16_t noise_counter;
  uint8_t echo_writes;     // FLG bit 5 clear
  int8_t echo_vol_left;
  int8_t echo_vol_right;
  int8_t echo_feedback;
  uint16_t echo_start;     // ESA << 8
  uint16_t echo_length;    // in 4-byte frames
  uint16_t echo_remaining;
  uint16_t echo_index;
  uint8_t fir_index;
  int8_t fir[8];
  uint8_t zero851;
  int16_t fir_left[8];
  int16_t fir_right[8];
  int16_t ring[kDspRingFrames * 2];  // interleaved left, right
  uint32_t ring_write;     // free-running
  uint32_t ring_read;
  uint32_t zero_end;
  // Not saved: the last sample found every voice silent for good (see
  // voice_quiet in dsp.cpp), which holds until a register write, a reset or
  // a loaded state.
  uint8_t voices_quiet;
  // Not saved: the first seven FIR coefficients laid against the history
  // entries they weigh, one row per FIR position (the newest entry's lane
  // holds 0), made for the coefficients in fir_key.
  uint64_t fir_key;
  int16_t fir_turned[8][8];
};
constexpr size_t kDspSaveBlockSize = 33664;
static_assert(offsetof(Dsp, zero_end) + 4 - offsetof(Dsp, regs) == kDspSaveBlockSize, "S-DSP save block size");
static_assert(offsetof(Dsp, voices) - offsetof(Dsp, regs) == 128, "S-DSP block layout");
static_assert(offsetof(Dsp, dir) - offsetof(Dsp, regs) == 816, "S-DSP block layout");
static_assert(offsetof(Dsp, noise_sample) - offsetof(Dsp, regs) == 824, "S-DSP block layout");
static_assert(offsetof(Dsp, echo_writes) - offsetof(Dsp, regs) == 830, "S-DSP block layout");
static_assert(offsetof(Dsp, echo_start) - offsetof(Dsp, regs) == 834, "S-DSP block layout");
static_assert(offsetof(Dsp, fir_index) - offsetof(Dsp, regs) == 842, "S-DSP block layout");
static_assert(offsetof(Dsp, fir_left) - offsetof(Dsp, regs) == 852, "S-DSP block layout");
static_assert(offsetof(Dsp, ring) - offsetof(Dsp, regs) == 884, "S-DSP block layout");
static_assert(offsetof(Dsp, ring_write) - offsetof(Dsp, regs) == 33652, "S-DSP block layout");

struct DspOutputRingSnapshot {
  int16_t ring[kDspRingFrames * 2];
  uint32_t ring_write;
  uint32_t ring_read;
};
static_assert(sizeof(DspOutputRingSnapshot) == 32776, "ring snapshot is 32,776 bytes");

// Samples per envelope or noise step by 5-bit rate (0 = never).
extern const uint16_t kDspRateTable[32];
// The S-DSP's 512-entry Gaussian interpolation table.
extern const int16_t kDspGaussTable[512];

Dsp* dsp_init(uint8_t* aram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t reg);
void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value);
void dsp_cycle(Dsp* dsp);

// Output ring, consumer side.
uint32_t dsp_available(const Dsp* dsp);
void dsp_peek(const Dsp* dsp, uint32_t k, int16_t* left, int16_t* right);
uint32_t dsp_advance(Dsp* dsp, uint32_t n);
int dsp_getSamples(Dsp* dsp, int16_t* dest, int count);
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep);
// Output ring, producer side.
uint32_t dsp_output_ring_write(const Dsp* dsp);
void dsp_output_ring_set_write(Dsp* dsp, uint32_t w);
void dsp_output_ring_save(const Dsp* dsp, DspOutputRingSnapshot* snapshot);
void dsp_output_ring_restore(Dsp* dsp, const DspOutputRingSnapshot* snapshot);

// Gaussian interpolation of one voice at a buffer index (0-15) and an
// interpolation position (0-255).
int16_t dsp_getSample(const Dsp* dsp, int voice, int index, int position);
void dsp_saveload(Dsp* dsp, SaveLoadHandler* handler);
