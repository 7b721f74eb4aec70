/*
 * Stub trace backend: the hooks drop their arguments, the index readers return null and the counts
 * are 0, while the JSON dump still writes its three members, each with a trailing comma, so its
 * caller must write another member afterwards.
 */
#include "hw/ppudma.h"

void ppudma_record_dma(int, uint8_t, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}
void ppudma_set_frame_phase() {}

void ppudma_dump_json(FILE* out) {
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", out);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", out);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", out);
}

const void* ppudma_frame_at(int) { return nullptr; }
int ppudma_frame_count() { return 0; }
const PpuDmaEvent* ppudma_dma_at(int) { return nullptr; }
int ppudma_dma_count() { return 0; }

int ppudma_dma_collect(uint32_t, PpuDmaEvent*, int, int* evicted) {
  if (evicted) *evicted = 0;
  return 0;
}
