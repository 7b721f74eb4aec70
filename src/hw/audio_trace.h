#pragma once
// The audio trace: an always-on, fixed-size record of the emulated audio
// path. Every stereo sample the S-DSP makes (the last 65536 kept), drops
// when its output ring is full, S-DSP register writes, the traffic on the
// four CPU<->SPC700 ports with the beam position, the host's consumption,
// underflows, priming, fast-forward discards, pacing and guest syncs, with
// running statistics, a snapshot once a second and an optional statistics
// line (TESSERA_AUDIO_STATS: "1" standard error, another value a file).
//
// Every reporter holds the audio lock (RtlApuLock) while it reports, so the
// recorders take no lock of their own; the copy-out functions and the WAV
// dump take it themselves.
#include <cstdint>

// Reports the machine's beam position (scanline, dot) to the trace.
typedef void (*AudioTraceBeamProbe)(int16_t* scanline, uint16_t* dot);

constexpr int kAudioTraceEventRing = 16384;
constexpr int kAudioTracePortRing = 65536;
constexpr int kAudioTracePcmRing = 65536;
constexpr int kAudioTraceSnapRing = 512;
constexpr uint32_t kAudioTraceMinQuantum = 534;

enum AudioTraceKind : uint8_t {
  kAudioTraceRegWrite = 1,
  kAudioTraceDropRun = 2,
  kAudioTraceConsume = 3,
  kAudioTraceCpuPortWrite = 4,
  kAudioTraceSpcPortRead = 5,
  kAudioTraceSpcPortWrite = 6,
  kAudioTraceCpuPortRead = 7,
  kAudioTraceCpuPortApply = 8,
};

struct AudioTraceCompare {
  uint64_t count;
  double sum_sq;
  double max_abs;
};

struct AudioTraceStats {
  uint64_t produced;
  uint64_t prod_cpu;
  uint64_t prod_audio;
  uint64_t dropped;
  uint64_t drop_runs;
  uint64_t dropped_audible;
  uint64_t consumed;
  uint64_t ff_discarded;
  uint64_t underflows;
  uint64_t priming;
  uint64_t missing_frames;
  uint64_t consume_calls;
  uint64_t reg_writes;
  uint64_t kon_writes;
  uint32_t hiwater;
  uint32_t occupancy;
  uint64_t events_recorded;
  uint64_t snaps_taken;
  uint64_t pace_credit;
  uint64_t pace_calls;
  uint32_t last_pace_flag;
  uint64_t frame_sync_apu_cycles;
  uint64_t port_sync_apu_cycles;
  uint64_t cpu_port_writes;
  uint64_t spc_port_reads;
  uint64_t spc_port_read_events;
  uint64_t spc_port_writes;
  uint64_t cpu_port_read_events;
  uint64_t overwritten_writes[4];
  AudioTraceCompare shadow;  // sum of (l^2 + r^2) / 2, largest |difference|
  AudioTraceCompare faithful;
  AudioTraceCompare brr;
  uint32_t brr_mismatch;
  uint16_t brr_first_a;
  uint8_t brr_first_b;
  uint8_t brr_first_c;
  int32_t brr_first_expected;
  int32_t brr_first_actual;
  int32_t brr_first_e;
  int32_t brr_first_f;
  AudioTraceCompare echo;
};

struct AudioTraceEvent {
  uint64_t sample;  // sample position when recorded
  uint32_t value;
  uint8_t kind;
  uint8_t reg;      // register or port
  uint8_t data;
  uint8_t producer;
};

struct AudioTracePortEvent {
  uint64_t sample;
  int32_t frame;
  int16_t scanline;
  uint16_t dot;
  uint8_t kind;
  uint8_t port;
  uint8_t value;
  uint8_t zero;
};

struct AudioTraceSnapshot {
  uint64_t wall_ms;
  uint64_t produced;
  uint64_t dropped;
  uint64_t consumed;
  uint32_t occupancy;
};

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe);
// 0 none, 1 guest-driven APU run, 2 audio-thread producer. Set around every
// APU catch-up, so inline.
extern int g_audio_trace_producer;
inline void audio_trace_set_producer(int producer) { g_audio_trace_producer = producer; }
// kind 0 CPU-port sync, 1 frame boundary.
void audio_trace_on_guest_sync(int kind, uint64_t apu_cycles);

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);
// Whether an SPC700 read of `value` from `port` now would only be counted
// (the port read since its last CPU write, and this value last seen); then
// `count` such reads of the ports in `port_mask` can be reported in one call.
bool audio_trace_spc_port_read_is_repeat(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_reads_repeated(uint8_t port_mask, uint64_t count);
void audio_trace_on_spc_port_write(uint8_t port, uint8_t value);

void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_trace_on_consume(uint32_t read_pos, uint32_t consumed, uint32_t left);
void audio_trace_on_pace(int consuming, uint32_t apu_cycles_added, uint64_t ms_since_read);
void audio_trace_on_output_priming(uint32_t occupancy);
void audio_trace_on_output_underflow(uint32_t occupancy, uint32_t missing);
void audio_trace_on_fast_forward_discard(uint32_t discarded, uint32_t left);

// Accuracy checks (no caller in this program).
void audio_trace_on_shadow_div(double left, double right);
void audio_trace_on_faithful_div(double diff);
void audio_trace_on_echo_div(double diff);
void audio_trace_on_brr_compare(uint16_t a, uint8_t b, uint8_t c, int32_t expected, int32_t actual, int32_t e,
                                int32_t f);

uint64_t audio_trace_wall_ms();
uint64_t audio_trace_wall_ns();

// Read without the audio lock (atomics): samples produced and consumed.
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed);
// The largest consume chunk seen, at least 534.
uint32_t audio_trace_consume_quantum();

// Copies under the audio lock.
void audio_trace_get_stats(AudioTraceStats* out);
// Entries from max(since, oldest) onward, at most `capacity`; returns the
// count. *oldest (and *total) when given: the oldest entry still held and
// the number ever written.
int audio_trace_copy_events(uint64_t since, int capacity, AudioTraceEvent* out, uint64_t* oldest);
int audio_trace_copy_port_events(uint64_t since, int capacity, AudioTracePortEvent* out, uint64_t* oldest,
                                 uint64_t* total);
int audio_trace_copy_snaps(uint64_t since, int capacity, AudioTraceSnapshot* out, uint64_t* oldest);

// Writes the latest samples as a 32,040 Hz 16-bit stereo WAV file. `since`
// negative: from the oldest held. `count` 0: all available. 0 on success,
// -1 on failure (no file is left behind).
int audio_trace_dump_wav(const char* path, int64_t since, uint64_t count, uint64_t* first_out,
                         uint64_t* written_out);

// What the hooks were last given (read by diagnostics).
AudioTraceBeamProbe audio_trace_beam_probe();
inline int audio_trace_producer() { return g_audio_trace_producer; }

// Tests only: forgets everything (counters, rings, the statistics mode).
void audio_trace_reset_for_tests();
