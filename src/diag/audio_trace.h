#pragma once
// Audio trace hooks. The APU, the S-DSP and the runtime's APU paths report
// their events here. In this program the hooks are inert: they keep the beam
// probe and the producer tag they are given and record nothing else.
#include <cstdint>

// Reports the machine's beam position (scanline, dot) to the trace.
typedef void (*AudioTraceBeamProbe)(int16_t* scanline, uint16_t* dot);

void audio_trace_set_beam_probe(AudioTraceBeamProbe probe);
// 0 host render (or none), 1 guest clock sync.
void audio_trace_set_producer(int producer);
// kind 0 CPU-port sync, 1 frame boundary.
void audio_trace_on_guest_sync(int kind, uint64_t apu_cycles);

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_write(uint8_t port, uint8_t value);

void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_trace_on_consume(uint32_t read_pos, uint32_t consumed, uint32_t left);
void audio_trace_on_pace(int consuming, uint32_t apu_cycles_added, uint64_t ms_since_read);
uint64_t audio_trace_wall_ms();
void audio_trace_on_output_priming(uint32_t occupancy);
void audio_trace_on_output_underflow(uint32_t occupancy, uint32_t missing);
void audio_trace_on_fast_forward_discard(uint32_t discarded, uint32_t left);

// What the hooks were last given (read by diagnostics).
AudioTraceBeamProbe audio_trace_beam_probe();
int audio_trace_producer();
