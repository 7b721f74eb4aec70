/*
 * Keeps a running account of the sound path: totals, plus rings of events, port traffic, samples
 * and once-a-second snapshots, all in the static record s_t. A ring is addressed by its running
 * total modulo its size, so new entries overwrite the oldest while positions keep their meaning.
 * The copy functions and the WAV dump take the audio lock to look at the record; the recorders
 * take none themselves, so their caller has to hold it. The sample clocks and the consume quantum
 * come from relaxed atomics and need no lock.
 */
#include "hw/audio_trace.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "hw/apu_lock.h"
#include "util/atomic_file.h"

extern uint32_t snes_frame_counter;  // the execution core's frame counter

// 1 books produced samples to prod_cpu and 2 to prod_audio, other values to neither; events also
// carry the value as a byte.
int g_audio_trace_producer;

namespace {

// What is needed per port to keep repeated accesses out of the event rings, so that a polling loop
// does not flush them. A fresh flag means a new value was delivered since the last recorded read,
// so the next read is recorded even if the byte is the same.
struct PortFreshness {
  uint8_t cpu_write_pending;
  uint8_t spc_read_fresh;
  uint8_t last_spc_read;
  uint8_t cpu_read_fresh;
  uint8_t last_spc_written;
  uint8_t last_cpu_read;
};

// Everything the recorders touch, in static storage: recording never
// allocates and never fails.
struct Trace {
  AudioTraceStats stats;
  AudioTraceEvent events[kAudioTraceEventRing];
  AudioTracePortEvent ports[kAudioTracePortRing];
  uint64_t port_events;  // port events ever recorded
  int16_t pcm[kAudioTracePcmRing][2];
  AudioTraceSnapshot snaps[kAudioTraceSnapRing];
  PortFreshness fresh[4];
  AudioTraceBeamProbe probe;
  int64_t open_run = -1;  // event index of the open drop run, -1 when none
  uint64_t last_snap_ms;
  uint32_t largest_chunk;
  int stats_mode = -1;  // -1 not read yet, 0 off, 1 on
  FILE* stats_out;
  bool header_written;
};

Trace s_t;

// Mirrors of what audio_trace_sample_clocks and audio_trace_consume_quantum
// read without the audio lock, so those readers never see a torn value.
std::atomic<uint64_t> s_pub_produced{0};
std::atomic<uint64_t> s_pub_consumed{0};
std::atomic<uint32_t> s_pub_largest_chunk{0};

AudioTraceEvent& new_event(uint8_t kind, uint32_t value, uint8_t reg, uint8_t data) {
  AudioTraceEvent& e = s_t.events[s_t.stats.events_recorded % kAudioTraceEventRing];
  // The count before the current sample is added, so a drop run carries the index of its first
  // lost sample.
  e.sample = s_t.stats.produced;
  e.value = value;
  e.kind = kind;
  e.reg = reg;
  e.data = data;
  e.producer = uint8_t(g_audio_trace_producer);
  s_t.stats.events_recorded++;
  return e;
}

void record_port(uint8_t kind, uint8_t port, uint8_t value) {
  int32_t frame = int32_t(snes_frame_counter);
  // A port event goes into both rings: the general one keeps it in order with the other events,
  // the port one adds the beam position, which stays 0 without a probe.
  new_event(kind, uint32_t(frame), port, value);
  AudioTracePortEvent& p = s_t.ports[s_t.port_events % kAudioTracePortRing];
  p.sample = s_t.stats.produced;
  p.frame = frame;
  p.scanline = 0;
  p.dot = 0;
  if (s_t.probe) s_t.probe(&p.scanline, &p.dot);
  p.kind = kind;
  p.port = port;
  p.value = value;
  p.zero = 0;
  s_t.port_events++;
}

void stats_line(uint32_t occupancy) {
  if (s_t.stats_mode < 0) {
    const char* v = getenv("TESSERA_AUDIO_STATS");
    // Set before the variable is examined, so it is read just once and a file that cannot be
    // opened leaves the log off.
    s_t.stats_mode = 0;
    if (v && v[0] && strcmp(v, "0") != 0) {
      if (strcmp(v, "1") == 0) {
        s_t.stats_out = stderr;
      } else {
        s_t.stats_out = fopen(v, "a");
      }
      s_t.stats_mode = s_t.stats_out ? 1 : 0;
    }
  }
  if (s_t.stats_mode != 1) return;
  FILE* out = s_t.stats_out;
  if (!s_t.header_written) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio missing_frames priming\n",
          out);
    s_t.header_written = true;
  }
  const AudioTraceStats& s = s_t.stats;
  fprintf(out, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
          (unsigned long long)audio_trace_wall_ms(), (unsigned long long)s.produced, (unsigned long long)s.consumed,
          (unsigned long long)s.dropped, (unsigned long long)s.dropped_audible, (unsigned long long)s.drop_runs,
          (unsigned long long)s.underflows, (unsigned long long)s.consume_calls, occupancy, s.hiwater,
          (unsigned long long)s.prod_cpu, (unsigned long long)s.prod_audio, (unsigned long long)s.missing_frames,
          (unsigned long long)s.priming);
  fflush(out);
}

void compare(AudioTraceCompare& c, double magnitude, double square) {
  if (magnitude > c.max_abs) c.max_abs = magnitude;
  c.sum_sq += square;
  c.count++;
}

// Copies ring entries [max(since, oldest), n) up to `capacity`.
template <typename T>
int copy_ring(const T* ring, uint64_t ring_size, uint64_t n, uint64_t since, int capacity, T* out,
              uint64_t* oldest_out) {
  // With ring_size 4, n 10 and since 3 the oldest entry left is 6, so 6 to 9 are copied from cells
  // 2, 3, 0 and 1. An oldest_out above since tells the caller that it missed entries.
  uint64_t oldest = n > ring_size ? n - ring_size : 0;
  if (oldest_out) *oldest_out = oldest;
  if (capacity <= 0 || !out) return 0;
  int copied = 0;
  for (uint64_t i = since > oldest ? since : oldest; i < n && copied < capacity; i++) out[copied++] = ring[i % ring_size];
  return copied;
}

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

}  // namespace

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe) { s_t.probe = probe; }
AudioTraceBeamProbe audio_trace_beam_probe() { return s_t.probe; }

void audio_trace_on_guest_sync(int frame_boundary, uint64_t apu_cycles) {
  if (frame_boundary)
    s_t.stats.frame_sync_apu_cycles += apu_cycles;
  else
    s_t.stats.port_sync_apu_cycles += apu_cycles;
}

void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy) {
  AudioTraceStats& s = s_t.stats;
  // Dropped samples are stored and counted in produced too, so the PCM ring holds what was
  // generated, not what was played.
  int16_t* cell = s_t.pcm[s.produced % kAudioTracePcmRing];
  cell[0] = left, cell[1] = right;
  if (dropped) {
    // Port events do not close a run, so enough of them can push its event out of the ring.
    // Without this check the drop would then be added to an unrelated event in the same cell.
    if (s_t.open_run >= 0 && s.events_recorded - uint64_t(s_t.open_run) <= uint64_t(kAudioTraceEventRing)) {
      s_t.events[uint64_t(s_t.open_run) % kAudioTraceEventRing].value++;
    } else {
      s_t.open_run = int64_t(s.events_recorded);
      new_event(kAudioTraceDropRun, 1, 0, 0);
      s.drop_runs++;
    }
    s.dropped++;
    if (left < -256 || left > 256 || right < -256 || right > 256) s.dropped_audible++;
  } else {
    s_t.open_run = -1;
  }
  s.produced++;
  s_pub_produced.store(s.produced, std::memory_order_relaxed);
  if (g_audio_trace_producer == 1)
    s.prod_cpu++;
  else if (g_audio_trace_producer == 2)
    s.prod_audio++;
  if (occupancy > s.hiwater) s.hiwater = occupancy;
  s.occupancy = occupancy;

  // The once-a-second snapshot looks at the wall clock every 256th sample
  // (8 ms of sound), not on each of the 32,040 a second.
  if (s.snaps_taken != 0 && (s.produced & 255) != 0) return;
  uint64_t now = audio_trace_wall_ms();
  // The first sample takes a snapshot at once, which gives last_snap_ms its start. A pause of
  // several seconds yields one snapshot, not one for each second missed.
  if (s.snaps_taken == 0 || now - s_t.last_snap_ms >= 1000) {
    s_t.last_snap_ms = now;
    AudioTraceSnapshot& snap = s_t.snaps[s.snaps_taken % kAudioTraceSnapRing];
    snap = AudioTraceSnapshot{now, s.produced, s.dropped, s.consumed, occupancy};
    s.snaps_taken++;
    stats_line(occupancy);
  }
}

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  s_t.stats.reg_writes++;
  // 0x4C is the DSP's key-on register; a zero there starts no voice, so it is recorded but not
  // counted.
  if (reg == 0x4C && value != 0) s_t.stats.kon_writes++;
  new_event(kAudioTraceRegWrite, 0, reg, value);
  // Ends the drop run, so that drops before and after the write show up as separate events in the
  // right order.
  s_t.open_run = -1;
}

void audio_trace_on_consume(uint32_t, uint32_t consumed, uint32_t left) {
  AudioTraceStats& s = s_t.stats;
  new_event(kAudioTraceConsume, left, 0, 0);
  s.consumed += consumed;
  s_pub_consumed.store(s.consumed, std::memory_order_relaxed);
  s.consume_calls++;
  s.occupancy = left;
  if (consumed > s_t.largest_chunk) {
    s_t.largest_chunk = consumed;
    s_pub_largest_chunk.store(consumed, std::memory_order_relaxed);
  }
  s_t.open_run = -1;
}

void audio_trace_on_pace(int in_step, uint32_t credit, uint64_t) {
  s_t.stats.last_pace_flag = in_step != 0;
  s_t.stats.pace_credit += credit;
  s_t.stats.pace_calls++;
}

void audio_trace_on_output_priming(uint32_t occupancy) {
  s_t.stats.priming++;
  s_t.stats.occupancy = occupancy;
}

void audio_trace_on_output_underflow(uint32_t occupancy, uint32_t missing) {
  s_t.stats.underflows++;
  s_t.stats.missing_frames += missing;
  s_t.stats.occupancy = occupancy;
}

void audio_trace_on_fast_forward_discard(uint32_t discarded, uint32_t left) {
  s_t.stats.ff_discarded += discarded;
  s_t.stats.occupancy = left;
}

// A write and its arrival at the APU are separate events; only the arrival, in
// audio_trace_on_cpu_port_apply, touches the freshness flags.
void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value) {
  port &= 3;
  s_t.stats.cpu_port_writes++;
  record_port(kAudioTraceCpuPortWrite, port, value);
}

void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value) {
  port &= 3;
  PortFreshness& f = s_t.fresh[port];
  // Counts a nonzero value replaced before the SPC read it: 0x12 then 0x34 without a read between
  // adds one, while 0 then 0x34 adds none, since zero is not marked pending.
  if (f.cpu_write_pending) s_t.stats.overwritten_writes[port]++;
  f.cpu_write_pending = value != 0;
  f.spc_read_fresh = 1;
  record_port(kAudioTraceCpuPortApply, port, value);
}

void audio_trace_on_spc_port_read(uint8_t port, uint8_t value) {
  port &= 3;
  PortFreshness& f = s_t.fresh[port];
  s_t.stats.spc_port_reads++;
  // Cleared before the repeat test, because a repeated read has still picked up the value.
  f.cpu_write_pending = 0;
  if (!f.spc_read_fresh && value == f.last_spc_read) return;
  f.spc_read_fresh = 0;
  f.last_spc_read = value;
  s_t.stats.spc_port_read_events++;
  record_port(kAudioTraceSpcPortRead, port, value);
}

// The same test as in audio_trace_on_spc_port_read, and the two must stay alike: reads found to be
// repeats here can be booked in bulk with audio_trace_on_spc_port_reads_repeated.
bool audio_trace_spc_port_read_is_repeat(uint8_t port, uint8_t value) {
  const PortFreshness& f = s_t.fresh[port & 3];
  return !f.spc_read_fresh && value == f.last_spc_read;
}

// Leaves the state that single calls would have left, provided each read was a repeat. count
// covers all ports together, not each port in the mask.
void audio_trace_on_spc_port_reads_repeated(uint8_t port_mask, uint64_t count) {
  s_t.stats.spc_port_reads += count;
  for (int p = 0; p < 4; ++p)
    if (port_mask >> p & 1) s_t.fresh[p].cpu_write_pending = 0;
}

void audio_trace_on_spc_port_write(uint8_t port, uint8_t value) {
  port &= 3;
  PortFreshness& f = s_t.fresh[port];
  s_t.stats.spc_port_writes++;
  // Set even when the value is unchanged, so the CPU's next read is recorded after any SPC write.
  // As last_spc_written starts at 0, a first write of 0 makes no event.
  f.cpu_read_fresh = 1;
  if (value == f.last_spc_written) return;
  f.last_spc_written = value;
  record_port(kAudioTraceSpcPortWrite, port, value);
}

void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value) {
  port &= 3;
  PortFreshness& f = s_t.fresh[port];
  if (!f.cpu_read_fresh && value == f.last_cpu_read) return;
  f.cpu_read_fresh = 0;
  f.last_cpu_read = value;
  s_t.stats.cpu_port_read_events++;
  record_port(kAudioTraceCpuPortRead, port, value);
}

void audio_trace_on_shadow_div(double l, double r) {
  compare(s_t.stats.shadow, std::fmax(std::fabs(l), std::fabs(r)), (l * l + r * r) / 2);
}
void audio_trace_on_faithful_div(double x) { compare(s_t.stats.faithful, std::fabs(x), x * x); }
void audio_trace_on_echo_div(double x) { compare(s_t.stats.echo, std::fabs(x), x * x); }

void audio_trace_on_brr_compare(uint16_t a, uint8_t b, uint8_t c, int32_t expected, int32_t actual, int32_t e,
                                int32_t f) {
  AudioTraceStats& s = s_t.stats;
  double d = (double(expected) - double(actual)) / 32768.0;
  compare(s.brr, std::fabs(d), d * d);
  // The details of the first mismatch are kept; later ones go into the totals alone.
  if (expected != actual && !s.brr_mismatch) {
    s.brr_mismatch = 1;
    s.brr_first_a = a, s.brr_first_b = b, s.brr_first_c = c;
    s.brr_first_expected = expected, s.brr_first_actual = actual, s.brr_first_e = e, s.brr_first_f = f;
  }
}

uint64_t audio_trace_wall_ms() {
  timespec ts{};
  // The monotonic clock does not jump when the system time is set, but its zero point is
  // arbitrary, so only differences between two values mean something.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t audio_trace_wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
  // Two separate loads, so the pair may straddle an update and consumed can come from a later
  // moment than produced.
  if (produced) *produced = s_pub_produced.load(std::memory_order_relaxed);
  if (consumed) *consumed = s_pub_consumed.load(std::memory_order_relaxed);
}

uint32_t audio_trace_consume_quantum() {
  uint32_t q = s_pub_largest_chunk.load(std::memory_order_relaxed);
  // The largest chunk only grows until a reset, so one big request keeps the quantum raised.
  return q > kAudioTraceMinQuantum ? q : kAudioTraceMinQuantum;
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  RtlApuLockScope hold;
  *out = s_t.stats;
}

int audio_trace_copy_events(uint64_t since, int capacity, AudioTraceEvent* out, uint64_t* oldest) {
  RtlApuLockScope hold;
  return copy_ring(s_t.events, kAudioTraceEventRing, s_t.stats.events_recorded, since, capacity, out, oldest);
}

int audio_trace_copy_port_events(uint64_t since, int capacity, AudioTracePortEvent* out, uint64_t* oldest,
                                 uint64_t* total) {
  RtlApuLockScope hold;
  if (total) *total = s_t.port_events;
  return copy_ring(s_t.ports, kAudioTracePortRing, s_t.port_events, since, capacity, out, oldest);
}

int audio_trace_copy_snaps(uint64_t since, int capacity, AudioTraceSnapshot* out, uint64_t* oldest) {
  RtlApuLockScope hold;
  return copy_ring(s_t.snaps, kAudioTraceSnapRing, s_t.stats.snaps_taken, since, capacity, out, oldest);
}

// A negative since starts at the oldest sample held, and a count of 0 takes everything up to the
// newest. first_out tells where the dump really began if since was already overwritten. On failure
// the result is -1 and both outputs stay 0; with no samples to take, just the 44-byte header is
// written.
int audio_trace_dump_wav(const char* path, int64_t since, uint64_t count, uint64_t* first_out,
                         uint64_t* written_out) {
  if (first_out) *first_out = 0;
  if (written_out) *written_out = 0;
  if (!path || !path[0]) return -1;
  uint64_t room = count == 0 || count > uint64_t(kAudioTracePcmRing) ? uint64_t(kAudioTracePcmRing) : count;
  std::vector<uint8_t> wav;
  try {
    // Allocated at the largest size needed before the lock is taken, so that the lock covers just
    // the copying; the surplus is cut off below.
    wav.resize(44 + 4 * room);
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", (unsigned long long)room);
    return -1;
  }
  uint64_t first, taken;
  {
    RtlApuLockScope hold;
    uint64_t produced = s_t.stats.produced;
    uint64_t oldest = produced > uint64_t(kAudioTracePcmRing) ? produced - kAudioTracePcmRing : 0;
    if (since < 0) {
      first = oldest;
    } else {
      first = uint64_t(since) < oldest ? oldest : uint64_t(since);
      if (first > produced) first = produced;
    }
    uint64_t available = produced - first;
    taken = count == 0 || count > available ? available : count;
    if (taken > room) taken = room;
    for (uint64_t i = 0; i < taken; i++) {
      const int16_t* s = s_t.pcm[(first + i) % kAudioTracePcmRing];
      put16(wav, 44 + 4 * i, uint16_t(s[0]));
      put16(wav, 44 + 4 * i + 2, uint16_t(s[1]));
    }
  }
  wav.resize(44 + 4 * taken);
  memcpy(&wav[0], "RIFF", 4);
  // RIFF counts the bytes after its own size field: 44 + 4 * taken - 8.
  put32(wav, 4, uint32_t(36 + 4 * taken));
  memcpy(&wav[8], "WAVEfmt ", 8);
  put32(wav, 16, 16);
  put16(wav, 20, 1);
  put16(wav, 22, 2);
  put32(wav, 24, 32040);
  put32(wav, 28, 128160);
  put16(wav, 32, 4);
  put16(wav, 34, 16);
  memcpy(&wav[36], "data", 4);
  put32(wav, 40, uint32_t(4 * taken));
  // Replaced whole, so a failure leaves no cut file behind.
  std::string error;
  if (!atomic_file_write(path, wav.data(), wav.size(), &error)) {
    // The error text only selects the message; if its wording in atomic_file_write changes, an
    // open failure is reported as a write failure.
    bool at_open = error.rfind("cannot create", 0) == 0 || error.rfind("cannot replace", 0) == 0;
    fprintf(stderr, at_open ? "audio_trace_dump_wav: cannot open %s\n" : "audio_trace_dump_wav: write failed for %s\n",
            path);
    return -1;
  }
  if (first_out) *first_out = first;
  if (written_out) *written_out = taken;
  return 0;
}

// The rings keep their old contents, which no reader reaches once the totals are 0, and the beam
// probe stays installed. Setting stats_mode to -1 makes the environment variable be read again. No
// lock is taken, so nothing may record meanwhile.
void audio_trace_reset_for_tests() {
  if (s_t.stats_out && s_t.stats_out != stderr) fclose(s_t.stats_out);
  s_t.stats = AudioTraceStats{};
  s_t.port_events = 0;
  memset(s_t.fresh, 0, sizeof(s_t.fresh));
  g_audio_trace_producer = 0;
  s_t.open_run = -1;
  s_t.last_snap_ms = 0;
  s_t.largest_chunk = 0;
  s_t.stats_mode = -1;
  s_t.stats_out = nullptr;
  s_t.header_written = false;
  s_pub_produced = 0;
  s_pub_consumed = 0;
  s_pub_largest_chunk = 0;
}
