/*
 * Feeds the recorder DMA events, frame snapshots and interrupts, then checks that none is kept:
 * counts stay zero, lookups give null, collecting yields nothing, and the JSON dump marks its
 * sections disabled.
 */
#include "hw/ppudma.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(ppudma, keeps_nothing_and_says_so) {
  for (int i = 0; i < 10; i++) {
    ppudma_record_dma(i & 7, 0, 0x7E, 0x2000, 0x18, 0x800);
    ppudma_frame_snapshot(uint32_t(i));
    ppudma_note_interrupt(1);
  }
  ppudma_set_frame_phase();
  EXPECT_EQ(ppudma_frame_count(), 0);
  EXPECT_EQ(ppudma_dma_count(), 0);
  EXPECT_EQ(ppudma_frame_at(0), nullptr);
  EXPECT_EQ(ppudma_dma_at(0), nullptr);
  PpuDmaEvent events[4];
  // Starts nonzero, so the zero expected below proves the call wrote it.
  int evicted = 7;
  EXPECT_EQ(ppudma_dma_collect(3, events, 4, &evicted), 0);
  EXPECT_EQ(evicted, 0);
  EXPECT_EQ(ppudma_dma_collect(3, events, 4, nullptr), 0);

  char* text = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&text, &len);
  ppudma_dump_json(mem);
  // Closing flushes the stream; only then are text and len final.
  fclose(mem);
  EXPECT_EQ(std::string(text, len),
            "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
            "  \"wram_probes\": {\"disabled\":true},\n"
            "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
  free(text);
}
