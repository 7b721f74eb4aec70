#pragma once
// The DMA controller: eight channels moving bytes between the A-bus (the
// machine's system bus) and the B-bus registers $2100-$21FF, as general DMA
// (MDMAEN, all at once) and per-line HDMA.
#include <cstdint>

struct Snes;
struct SaveLoadHandler;

// One channel's registers and progress; 26 bytes stored raw in save states,
// so the byte layout is part of the stream format.
struct DmaChannel {
  uint8_t b_addr;         // 0  $43x1
  uint8_t zero1;          // 1
  uint16_t a_addr;        // 2  $43x2/$43x3
  uint8_t a_bank;         // 4  $43x4
  uint8_t zero5;          // 5
  uint16_t size;          // 6  $43x5/$43x6, also the HDMA indirect address
  uint8_t ind_bank;       // 8  $43x7
  uint8_t zero9;          // 9
  uint16_t table_addr;    // 10 $43x8/$43x9
  uint8_t rep_count;      // 12 $43xA
  uint8_t unused_byte;    // 13 $43xB/$43xF
  uint8_t dma_active;     // 14
  uint8_t hdma_active;    // 15
  uint8_t mode;           // 16
  uint8_t fixed;          // 17
  uint8_t decrement;      // 18
  uint8_t indirect;       // 19
  uint8_t from_b;         // 20
  uint8_t unused_bit;     // 21
  uint8_t do_transfer;    // 22
  uint8_t terminated;     // 23
  uint8_t offset_index;   // 24
  uint8_t zero25;         // 25
};
static_assert(sizeof(DmaChannel) == 26, "DmaChannel is a save-state block");

struct Dma {
  Snes* snes;
  uint8_t hdma_init_pending;  // bit i: channel i reloads its table before its next line
  DmaChannel channel[8];
  uint32_t dma_timer;
  uint8_t dma_busy;
};

typedef void (*DmaVramNotifyHook)(uint8_t a_bank, uint16_t a_addr, uint16_t vram_addr, uint16_t size);

extern Dma* g_dma;
// 1 while a general DMA byte moves, 2 while an HDMA byte moves, else 0.
extern uint8_t g_ppu_wlog_src;

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
uint8_t dma_read(Dma* dma, uint16_t addr);
void dma_write(Dma* dma, uint16_t addr, uint8_t value);
void dma_startDma(Dma* dma, uint8_t value, int hdma);
int dma_cycle(Dma* dma);
void dma_initHdma(Dma* dma);
void dma_doHdma(Dma* dma);
void dma_primeHdmaFirstLine(Dma* dma);
// Whether dma_doHdma would touch any channel (one runs HDMA this frame).
inline bool dma_hdma_any_active(const Dma* dma) {
  if (!dma) return false;
  uint8_t any = 0;
  for (const DmaChannel& c : dma->channel) any |= c.hdma_active;
  return any != 0;
}
uint8_t dma_hdma_pending_init_get(Dma* dma);
void dma_hdma_pending_init_set(Dma* dma, uint8_t mask);
void dma_set_vram_notify_hook(DmaVramNotifyHook fn);
uint32_t dma_hdmaMasterEstimate(Dma* dma);
bool dma_source_is_offmap(int cart_type, int from_b, uint8_t bank, uint16_t addr);
void dma_saveload(Dma* dma, SaveLoadHandler* h);
