/*
 * Gives the trace hooks empty bodies, so calling them records nothing.
 */
#include "diag/ppudma.h"

void ppudma_record_dma(int, uint8_t, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}
