#pragma once
// S-DD1: the bank controller of $C0-$FF and the decompressor between the
// cartridge ROM and the console's DMA. A DMA channel armed through $4800/$4801
// that starts from compressed data receives decompressed bytes instead of ROM.
#include <cstdint>

struct SaveLoadHandler;
struct Dma;

// The DMA engine's path, one per channel.
struct Sdd1DmaChannel {
  uint32_t active;
  uint32_t source;     // 24 bits
  uint32_t current;    // 24 bits: where the compressed stream stopped
  uint32_t remaining;  // bytes still to deliver
  uint32_t decompressed;
  uint32_t reserved;
  uint8_t* buffer;
  uint32_t buffer_size;
  uint32_t read_pos;
};

// The S-CPU read path: the channel registers as the S-CPU wrote them.
struct Sdd1Watch {
  uint32_t source;  // 24 bits: $43x2 low, $43x3 middle, $43x4 bank
  uint16_t count;   // $43x5/$43x6, 0 meaning 65,536
  uint8_t armed;
  uint8_t* buffer;
  uint32_t buffer_size;
  uint32_t read_pos;
};

struct Sdd1 {
  uint8_t dma_enable;   // $4800
  uint8_t dma_trigger;  // $4801
  uint8_t mmc[4];       // $4804-$4807
  const uint8_t* rom;
  uint32_t rom_size;
  Sdd1DmaChannel dma[8];
  Sdd1Watch watch[8];
  // The console's DMA unit, read when a channel restored in the middle of a
  // transfer resumes: its A-bus address tells how many bytes were delivered.
  const Dma* dma_unit;
};

constexpr int kSdd1SaveBytes = 118;

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size, uint8_t* sram, uint32_t sram_size);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_sync();
void sdd1_saveload(Sdd1* sdd1, SaveLoadHandler* h);
void sdd1_bind_dma(Sdd1* sdd1, const Dma* dma);
uint8_t sdd1_read(Sdd1* sdd1, uint16_t addr);
void sdd1_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t addr, uint8_t* out);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t addr);
int32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t addr);
int32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t offset);
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t addr, uint8_t value);
uint32_t sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source, uint32_t size);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel);

// Decompression outside a transfer (tools and tests).
void sdd1_decompress(uint8_t* out, const uint8_t* in, uint32_t length);
uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t addr, uint32_t length, uint8_t* out, uint32_t capacity);
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t addr, uint32_t length, uint8_t* out, uint32_t capacity);
// Entry i of the run-count table (the codeword with its leading 1).
uint8_t sdd1_run_count(int i);
