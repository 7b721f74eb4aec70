#include "diag/audio_trace.h"

#include <ctime>

// Nothing here records events: the program carries the hooks so that the
// emulation reports its audio events at the right places, and a recorder can
// be put behind them without touching the callers.
static AudioTraceBeamProbe s_beam_probe = nullptr;
static int s_producer = 0;

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe) { s_beam_probe = probe; }
void audio_trace_set_producer(int producer) { s_producer = producer; }
AudioTraceBeamProbe audio_trace_beam_probe() { return s_beam_probe; }
int audio_trace_producer() { return s_producer; }

void audio_trace_on_guest_sync(int, uint64_t) {}
void audio_trace_on_cpu_port_write(uint8_t, uint8_t) {}
void audio_trace_on_cpu_port_apply(uint8_t, uint8_t) {}
void audio_trace_on_cpu_port_read(uint8_t, uint8_t) {}
void audio_trace_on_spc_port_read(uint8_t, uint8_t) {}
void audio_trace_on_spc_port_write(uint8_t, uint8_t) {}
void audio_trace_on_reg_write(uint8_t, uint8_t) {}
void audio_trace_on_sample(int16_t, int16_t, bool, uint32_t) {}
void audio_trace_on_consume(uint32_t, uint32_t, uint32_t) {}
void audio_trace_on_pace(int, uint32_t, uint64_t) {}
void audio_trace_on_output_priming(uint32_t) {}
void audio_trace_on_output_underflow(uint32_t, uint32_t) {}
void audio_trace_on_fast_forward_discard(uint32_t, uint32_t) {}

uint64_t audio_trace_wall_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
