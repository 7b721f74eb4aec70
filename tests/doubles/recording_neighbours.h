#pragma once
// Recording stand-ins for the picture and sound units: every call the machine
// makes on them is kept, so tests can see what reached the B-bus and the APU
// ports. Link recording_neighbours.cpp into a test to use them.
#include <cstdint>
#include <vector>

namespace recording {

struct PpuWrite {
  uint8_t reg;
  uint8_t value;
  uint8_t source;  // g_ppu_wlog_src at the time of the write
};
struct RasterRecord {
  uint16_t addr;
  int line;
  uint8_t value;
};
struct ApuScheduled {
  uint8_t port;
  uint8_t value;
  uint64_t guest_time;
};

extern std::vector<PpuWrite> ppu_writes;
extern std::vector<uint8_t> ppu_reads;  // registers read
extern uint8_t ppu_read_value;         // what every ppu_read returns
extern std::vector<RasterRecord> raster_records;
extern std::vector<RasterRecord> wlog_notes;  // line unused
extern int field_boundaries;
extern int raster_resets;
extern std::vector<ApuScheduled> apu_scheduled;
extern std::vector<ApuScheduled> apu_written_now;  // guest_time unused
extern std::vector<uint64_t> apu_run_targets;
extern uint64_t apu_cycles;

void reset();

}  // namespace recording
