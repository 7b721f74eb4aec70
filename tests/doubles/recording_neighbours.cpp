/*
 * Replaces the PPU and APU with functions that append their arguments to process-wide lists and
 * counters, which tests read back. Nothing is emulated: the objects are zeroed memory from calloc,
 * released by the matching free. Calls on a null chip are ignored, and those with a result return
 * 0 or false. Since the records outlive a test, reset must run before the next one.
 */
#include "doubles/recording_neighbours.h"

#include <cstdlib>

#include "hw/apu.h"
#include "hw/dma.h"
#include "hw/ppu.h"

namespace recording {

std::vector<PpuWrite> ppu_writes;
std::vector<uint8_t> ppu_reads;
uint8_t ppu_read_value;
std::vector<RasterRecord> raster_records;
std::vector<RasterRecord> wlog_notes;
int field_boundaries;
int raster_resets;
std::vector<ApuScheduled> apu_scheduled;
std::vector<ApuScheduled> apu_written_now;
std::vector<uint64_t> apu_run_targets;
uint64_t apu_cycles;

void reset() {
  ppu_writes.clear();
  ppu_reads.clear();
  ppu_read_value = 0;
  raster_records.clear();
  wlog_notes.clear();
  field_boundaries = 0;
  raster_resets = 0;
  apu_scheduled.clear();
  apu_written_now.clear();
  apu_run_targets.clear();
  apu_cycles = 0;
}

}  // namespace recording

using namespace recording;

Ppu* ppu_init() { return static_cast<Ppu*>(std::calloc(1, sizeof(Ppu))); }
void ppu_free(Ppu* ppu) { std::free(ppu); }
void ppu_reset(Ppu* ppu) {
  if (ppu) ppu->vram_inc = 1;
}
uint8_t ppu_read(Ppu* ppu, uint8_t reg) {
  if (!ppu) return 0;
  ppu_reads.push_back(reg);
  return ppu_read_value;
}
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value) {
  // The source is sampled at the moment of the write, so the record shows who was writing then,
  // even if the global changes later.
  if (ppu) ppu_writes.push_back({reg, value, g_ppu_wlog_src});
}
void ppu_saveload(Ppu*, SaveLoadHandler*) {}
// No line number is passed in, so the record's middle field is a fixed 0.
void ppu_wlog_note_reg(uint16_t addr, uint8_t value) { wlog_notes.push_back({addr, 0, value}); }
void ppu_rasterFieldBoundary() { field_boundaries++; }
void ppu_rasterRecord(uint16_t addr, int line, uint8_t value) { raster_records.push_back({addr, line, value}); }
void ppu_rasterReset() { raster_resets++; }
Apu* apu_init() { return static_cast<Apu*>(std::calloc(1, sizeof(Apu))); }
void apu_free(Apu* apu) { std::free(apu); }
void apu_reset(Apu*) {}
void apu_cycle(Apu* apu) {
  if (apu) apu_cycles++;
}
void apu_saveload(Apu*, SaveLoadHandler*) {}
void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) {
  if (apu) apu_written_now.push_back({port, value, 0});
}
bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest_time) {
  if (!apu) return false;
  apu_scheduled.push_back({port, value, guest_time});
  return true;
}
bool apu_runToGuestCycle(Apu* apu, uint64_t guest_time, uint64_t) {
  if (!apu) return false;
  // Only the target is kept; apu_cycles does not advance, as it counts apu_cycle calls alone.
  apu_run_targets.push_back(guest_time);
  return true;
}
