#pragma once
// PPU/DMA trace hooks. The machine reports general DMA starts, frame ends and
// interrupt runs here, and the run report and the state dump read the trace
// back. This program keeps no trace: the hooks record nothing, the readers
// find nothing, and the report says so ("disabled"). The entry points stay so
// that a trace can be put behind them without touching the callers.
#include <cstdint>
#include <cstdio>

// One DMA event as the state dump lists it.
struct PpuDmaEvent {
  int32_t frame;
  int16_t scanline;
  uint8_t phase;      // 0 CPU time, else raster time
  uint8_t channel;
  uint8_t direction;  // 0 A-bus to B-bus, else B-bus to A-bus
  uint8_t src_bank;
  uint8_t b_reg;
  uint16_t src_addr;
  uint16_t dest;
  uint32_t size;
};

void ppudma_record_dma(int channel, uint8_t direction, uint8_t a_bank, uint16_t a_addr, uint8_t b_addr, uint32_t size);
void ppudma_frame_snapshot(uint32_t frame);
void ppudma_note_interrupt(uint8_t in_nmi);
void ppudma_set_frame_phase();

// The run report's "ppu_frames", "wram_probes" and "dma_events" members.
void ppudma_dump_json(FILE* out);

// Readers: no records here.
const void* ppudma_frame_at(int index);
int ppudma_frame_count();
const PpuDmaEvent* ppudma_dma_at(int index);
int ppudma_dma_count();
// Fills up to `capacity` events of `frame`; sets *evicted (when given) when
// the trace lost part of that frame. Returns the count (0 here).
int ppudma_dma_collect(uint32_t frame, PpuDmaEvent* out, int capacity, int* evicted);
