#pragma once
// Reads back, from the real PPU's register write log, the B-bus writes made
// while a window is open. The log is process-wide and keeps what earlier
// tests wrote, so each window stamps its writes with a guest frame number no
// other window used and collects that frame alone; closing it puts the
// frame counter back.
//
// The log leaves out the data ports ($2104, $2118, $2119, $2122): what goes
// through them is read from OAM, VRAM and CGRAM instead.
#include <cstdint>
#include <utility>
#include <vector>

#include "hw/ppu.h"

struct PpuWlogWrite {
  uint16_t addr;
  uint8_t value;
  uint8_t source;  // 0 CPU, 1 general DMA, 2 HDMA, 3 raster replay
  bool operator==(const PpuWlogWrite&) const = default;
};

class PpuWlogWindow {
 public:
  PpuWlogWindow() : saved_(snes_frame_counter) { open(); }
  ~PpuWlogWindow() { snes_frame_counter = saved_; }
  PpuWlogWindow(const PpuWlogWindow&) = delete;
  PpuWlogWindow& operator=(const PpuWlogWindow&) = delete;

  // Starts over: later writes land in a frame of their own.
  void open() {
    // Frames two apart: a collect also takes the previous frame's V-blank
    // writes, and those must never be another window's.
    next_frame() += 2;
    frame_ = next_frame();
    snes_frame_counter = frame_;
  }

  std::vector<PpuWlogWrite> writes(int capacity = 8192) const {
    std::vector<PpuWlogEntry> items(static_cast<size_t>(capacity));
    int n = ppu_wlog_collect(frame_, items.data(), static_cast<int>(items.size()), nullptr);
    std::vector<PpuWlogWrite> out;
    for (int i = 0; i < n; i++) out.push_back({items[i].addr, items[i].value, items[i].source});
    return out;
  }

  // Register/value pairs of writes to $21xx, the page dropped, for compact
  // tables.
  std::vector<std::pair<uint8_t, uint8_t>> pairs() const {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const PpuWlogWrite& w : writes())
      if ((w.addr & 0xFF00) == 0x2100) out.push_back({static_cast<uint8_t>(w.addr & 0xFF), w.value});
    return out;
  }

 private:
  static uint32_t& next_frame() {
    static uint32_t frame = 0x40000000;
    return frame;
  }
  uint32_t saved_;
  uint32_t frame_ = 0;
};
