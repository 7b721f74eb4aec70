// Raster capture and replay: writes recorded with their scanline during the
// simulated frame are replayed line by line while the frame is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hw/ppu.h"

namespace {

uint32_t s_line = 0;
void beam(void*, uint32_t* h, uint32_t* v) {
  *h = 0;
  *v = s_line;
}

struct Write {
  int line;
  uint16_t addr;
  uint8_t value;
};

// Drives the PPU the way the machine and the beam-timed driver do: a frame is
// simulated from line 225 of the previous frame (or from line 0 at boot) to
// the field boundary at the end of line 224; the draw follows.
struct RasterRig {
  Ppu* ppu;
  RasterRig() {
    ppu = ppu_init();
    ppu_reset(ppu);
    g_ppu = ppu;
    g_ppu_beam_probe = beam;
    ppu_rasterReset();
  }
  ~RasterRig() {
    ppu_rasterReset();
    g_ppu = nullptr;
    g_ppu_beam_probe = nullptr;
    ppu_free(ppu);
  }
  void write(const Write& w) {
    s_line = (uint32_t)w.line;
    if (w.addr == 0x420C)
      ppu_rasterRecord(0x420C, w.line, w.value);
    else
      ppu_write(ppu, (uint8_t)w.addr, w.value);
  }
  // Writes happen in beam order: V-blank (lines 225-261) first, then lines
  // 0-224, then the beam crosses into V-blank.
  void simulate(std::vector<Write> writes) {
    std::stable_sort(writes.begin(), writes.end(), [](const Write& a, const Write& b) {
      return (a.line >= 225 ? a.line - 225 : a.line + 37) < (b.line >= 225 ? b.line - 225 : b.line + 37);
    });
    ppu_rasterBegin(ppu);
    for (const Write& w : writes) write(w);
    ppu_rasterFieldBoundary();
  }
  // Draws lines 1-224, remembering the registers each line was drawn with.
  struct Seen {
    uint8_t inidisp, bgmode;
    int hdmaen;
  };
  std::vector<Seen> draw() {
    std::vector<Seen> seen(225);
    ppu_rasterRenderBegin(ppu);
    for (int l = 1; l <= 224; l++) {
      ppu_rasterApplyLine(ppu, l - 1);
      uint8_t h = 0;
      int got = ppu_rasterTakeHdmaen(&h);
      seen[l] = Seen{ppu->inidisp, ppu->bgmode, got ? h : -1};
    }
    ppu_rasterRenderEnd(ppu);
    return seen;
  }
};

}  // namespace

TEST(ppu, raster_write_takes_effect_on_the_next_line) {
  RasterRig rig;
  rig.simulate({{100, 0x2100, 0x05}, {40, 0x420C, 0x22}});
  auto seen = rig.draw();
  EXPECT_EQ(seen[100].inidisp, 0x00);
  EXPECT_EQ(seen[101].inidisp, 0x05);
  EXPECT_EQ(seen[224].inidisp, 0x05);
  EXPECT_EQ(seen[40].hdmaen, -1);
  EXPECT_EQ(seen[41].hdmaen, 0x22);
  EXPECT_EQ(seen[42].hdmaen, -1);
}

TEST(ppu, raster_vblank_writes_apply_before_line_one) {
  RasterRig rig;
  rig.simulate({});
  rig.draw();
  // The next frame's V-blank writes belong to that frame's field.
  rig.simulate({{230, 0x2105, 0x03}, {10, 0x2105, 0x01}});
  auto seen = rig.draw();
  EXPECT_EQ(seen[1].bgmode, 0x03);
  EXPECT_EQ(seen[10].bgmode, 0x03);
  EXPECT_EQ(seen[11].bgmode, 0x01);
}

TEST(ppu, raster_records_only_display_registers) {
  RasterRig rig;
  ppu_rasterBegin(rig.ppu);
  s_line = 50;
  ppu_write(rig.ppu, 0x15, 0x80);
  ppu_write(rig.ppu, 0x18, 0x11);
  ppu_write(rig.ppu, 0x22, 0x11);
  ppu_write(rig.ppu, 0x05, 0x01);
  g_ppu_wlog_src = 3;  // replay's own writes never come back in
  ppu_write(rig.ppu, 0x06, 0x01);
  g_ppu_wlog_src = 0;
  ppu_rasterRecord(0x2118, 50, 1);  // not a recorded register
  ppu_rasterRecord(0x420C, 50, 1);
  // A PPU that is not the machine's is not recorded.
  Ppu* other = ppu_init();
  ppu_write(other, 0x07, 0x01);
  ppu_free(other);

  char text[4096];
  int n = ppu_rasterDebugDump(text, sizeof text);
  std::string dump(text, (size_t)n);
  EXPECT_NE(dump.find("\"recording\":{\"count\":2,\"dropped\":0"), std::string::npos) << dump;
  EXPECT_NE(dump.find("{\"l\":50,\"r\":\"0x2105\",\"v\":\"0x01\"}"), std::string::npos) << dump;
  EXPECT_NE(dump.find("{\"l\":50,\"r\":\"0x420C\",\"v\":\"0x01\"}"), std::string::npos) << dump;
  EXPECT_EQ(dump.rfind("{\"armed\":1,\"have_completed\":0,", 0), 0u) << dump;
}

TEST(ppu, raster_full_record_drops_and_counts) {
  RasterRig rig;
  std::vector<Write> writes;
  for (int i = 0; i < 4096; i++) writes.push_back({10, 0x2100, (uint8_t)(i & 0x0F)});
  writes.push_back({20, 0x2100, 0x0F});  // the 4097th: lost
  rig.simulate(writes);
  auto seen = rig.draw();
  EXPECT_EQ(seen[11].inidisp, 4095 & 0x0F);
  EXPECT_EQ(seen[21].inidisp, 4095 & 0x0F);
  char text[600];
  int n = ppu_rasterDebugDump(text, sizeof text);
  std::string dump(text, (size_t)n);
  EXPECT_NE(dump.find("\"completed\":{\"count\":4096,\"dropped\":1"), std::string::npos) << dump;
  EXPECT_LE((size_t)n, sizeof text - 1);
}

TEST(ppu, raster_reset_disarms_replay) {
  RasterRig rig;
  rig.simulate({{5, 0x2105, 0x01}});
  ppu_rasterReset();
  rig.ppu->bgmode = 0x07;
  ppu_rasterRenderBegin(rig.ppu);
  ppu_rasterApplyLine(rig.ppu, 100);
  ppu_rasterRenderEnd(rig.ppu);
  EXPECT_EQ(rig.ppu->bgmode, 0x07);
  char text[300];
  ppu_rasterDebugDump(text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("{\"armed\":0,", 0), 0u);
}

TEST(ppu, raster_render_end_restores_port_and_replays_the_open_field) {
  RasterRig rig;
  rig.simulate({{3, 0x2105, 0x01}});
  // Writes after the boundary (line 225 onward) belong to the open field and
  // must be in force once the draw is over.
  s_line = 226;
  ppu_write(rig.ppu, 0x2C, 0x13);
  rig.ppu->oam_addr = 0x21;
  rig.ppu->oam_in_high = 1;
  rig.ppu->oam_second = 1;
  rig.ppu->oam_buffer = 0x99;
  ppu_rasterRenderBegin(rig.ppu);
  EXPECT_EQ(rig.ppu->tm, 0x00);  // restored to the drawn field's base
  for (int l = 1; l <= 224; l++) ppu_rasterApplyLine(rig.ppu, l - 1);
  ppu_write(rig.ppu, 0x02, 0x00);  // a port write during the draw
  ppu_rasterRenderEnd(rig.ppu);
  EXPECT_EQ(rig.ppu->tm, 0x13);
  EXPECT_EQ(rig.ppu->bgmode, 0x01);
  EXPECT_EQ(rig.ppu->oam_addr, 0x21);
  EXPECT_EQ(rig.ppu->oam_in_high, 1);
  EXPECT_EQ(rig.ppu->oam_second, 1);
  EXPECT_EQ(rig.ppu->oam_buffer, 0x99);
}

// A register written on line 224 (after the last visible line) must stay in
// force: in the live registers after the draw, and in the pictures of the
// following frames.
TEST(ppu, raster_line_224_write_survives_the_draw) {
  RasterRig rig;
  rig.simulate({{224, 0x2105, 0x01}});
  auto first = rig.draw();
  EXPECT_EQ(first[224].bgmode, 0x00);  // no visible line follows the write
  EXPECT_EQ(rig.ppu->bgmode, 0x01);
  for (int frame = 2; frame <= 4; frame++) {
    rig.simulate({});
    auto seen = rig.draw();
    EXPECT_EQ(rig.ppu->bgmode, 0x01) << "live mode after frame " << frame;
    for (int l = 1; l <= 224; l++) ASSERT_EQ(seen[l].bgmode, 0x01) << "frame " << frame << " line " << l;
  }
}

TEST(ppu, raster_without_completed_field_replays_the_open_record) {
  RasterRig rig;
  ppu_rasterBegin(rig.ppu);
  s_line = 20;
  ppu_write(rig.ppu, 0x00, 0x0F);
  auto seen = rig.draw();  // no boundary yet: the record being filled is drawn
  EXPECT_EQ(seen[20].inidisp, 0x00);
  EXPECT_EQ(seen[21].inidisp, 0x0F);
  EXPECT_EQ(rig.ppu->inidisp, 0x0F);
}
