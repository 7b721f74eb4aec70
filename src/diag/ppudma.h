#pragma once
// PPU/DMA trace hooks. The machine reports general DMA starts, frame ends and
// interrupt runs here; in this program the trace records nothing.
#include <cstdint>

void ppudma_record_dma(int channel, uint8_t direction, uint8_t a_bank, uint16_t a_addr, uint8_t b_addr, uint32_t size);
void ppudma_frame_snapshot(uint32_t frame);
void ppudma_note_interrupt(uint8_t in_nmi);
