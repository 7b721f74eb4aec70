// Machine record: the beam walk and its IRQ point, clock sync, the CPU's I/O
// registers, general DMA's charge, the system bus and the save stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "doubles/recording_coproc.h"
#include "doubles/ppu_wlog_window.h"
#include "hw/apu.h"
#include "hw/apu_sync.h"
#include "hw/cart.h"
#include "hw/dma.h"
#include "hw/joypad.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "util/state_stream.h"

namespace {

uint64_t s_wall_ms = 1000;

struct Machine {
  Machine() {
    recording_coproc::reset();
    snes = snes_init(g_ram);
    g_snes = snes;
    g_ppu = snes->ppu;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    // Before the first frame the sound unit is also given the wall time
    // that passed between syncs; these cases own their time, so the wall
    // clock stands still (a loaded machine would otherwise run the sound
    // CPU between two port reads).
    rtl_apu_set_wall_clock_for_tests([] { return s_wall_ms; });
    rtl_apu_time_line_reset(0);
  }
  ~Machine() {
    rtl_apu_set_wall_clock_for_tests(nullptr);
    snes_set_master_clock_charge_hook(nullptr);
    snes_set_wram_write_log_hook(nullptr);
    ppu_set_vram_write_log_hook(nullptr);
    ppu_rasterReset();
    snes_free(snes);
  }
  Snes* snes;
};

std::vector<std::pair<uint64_t, Snes*>> s_charges;
void record_charge(Snes* snes, uint64_t clocks) { s_charges.push_back({clocks, snes}); }

std::vector<std::string> s_wram_log;
void record_wram(uint32_t off, uint8_t value, const char* origin) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%05X=%02X %s", off, value, origin);
  s_wram_log.emplace_back(buf);
}

uint32_t s_vram_writes;
void count_vram_write(uint16_t, uint8_t) { s_vram_writes++; }

// The PPU's raster capture state, as its debug dump reports it.
nlohmann::json raster_state() {
  std::vector<char> buf(1 << 20);
  ppu_rasterDebugDump(buf.data(), buf.size());
  return nlohmann::json::parse(buf.data());
}

// Arms raster capture and records one register write in the open field.
void arm_raster_with_one_write(Snes* s) {
  ppu_rasterBegin(s->ppu);
  ppu_write(s->ppu, 0x2C, 0x11);
  ASSERT_EQ(raster_state()["recording"]["count"], 1);
}

// After exactly one field boundary the write sits in the completed field and
// the field now recording is empty; a second boundary would have emptied the
// completed one too.
void expect_one_field_boundary() {
  nlohmann::json j = raster_state();
  EXPECT_EQ(j["have_completed"], 1);
  EXPECT_EQ(j["completed"]["count"], 1);
  EXPECT_EQ(j["recording"]["count"], 0);
}

}  // namespace

TEST(snes, beam_irq_point_and_distance_agree) {
  struct Case {
    const char* what;
    bool hirq, virq;
    uint16_t htime, vtime;
    uint16_t v, h;
    bool fires;
    uint16_t fire_v;
  };
  std::vector<Case> cases = {
      {"H-IRQ ahead on the line", true, false, 100, 0, 10, 0, true, 10},
      {"H-IRQ behind: next line", true, false, 100, 0, 10, 500, true, 11},
      {"H-IRQ at the last dot", true, false, 340, 0, 3, 2, true, 3},
      {"V-IRQ later this frame", false, true, 0, 100, 10, 5, true, 100},
      {"V-IRQ in V-blank", false, true, 0, 240, 10, 5, true, 240},
      {"V-IRQ passed: next frame", false, true, 0, 30, 31, 7, true, 30},
      {"H+V ahead", true, true, 200, 50, 40, 900, true, 50},
      {"H+V on its line but past the dot", true, true, 200, 50, 50, 900, true, 50},
      {"HTIME 341 never fires", true, false, 341, 0, 10, 0, false, 0},
      {"HTIME 511 never fires", true, true, 511, 20, 10, 0, false, 0},
      {"VTIME beyond the frame never fires", false, true, 0, 300, 10, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    Snes* s = m.snes;
    s->hirq_enable = c.hirq;
    s->virq_enable = c.virq;
    s->htime = c.htime;
    s->vtime = c.vtime;
    s->v = c.v;
    s->h = c.h;
    s->master_clock = 1000;
    uint32_t d = snes_master_clocks_until_irq(s);
    if (!c.fires) {
      EXPECT_EQ(d, 0u);
      snes_sync_master_clock(s, 1000 + 3ull * kSnesMasterPerFrame);
      EXPECT_EQ(s->timeup, 0);
      EXPECT_EQ(s->master_clock, 1000 + 3ull * kSnesMasterPerFrame);
      continue;
    }
    ASSERT_GT(d, 0u);
    uint16_t dot = c.hirq ? c.htime * 4 : 0;
    // Up to the dot itself nothing fires...
    snes_sync_master_clock(s, 1000 + d);
    EXPECT_EQ(s->timeup, 0);
    EXPECT_EQ(s->v, c.fire_v);
    EXPECT_EQ(s->h, dot);
    // ...and a sync far beyond stops one clock past it, short of its target.
    snes_sync_master_clock(s, 1000 + d + 50000);
    EXPECT_EQ(s->timeup, 1);
    EXPECT_EQ(s->irq_count, 1u);
    EXPECT_EQ(s->v, c.fire_v);
    EXPECT_EQ(s->h, dot + 1);
    EXPECT_EQ(s->master_clock, 1000 + d + 1);
    EXPECT_EQ(snes_master_clocks_until_irq(s), 0u);  // pending: nothing further ahead
    // Reading TIMEUP clears it; the next sync goes on from where it stopped.
    EXPECT_EQ(snes_readReg(s, 0x4211), 0x80);
    EXPECT_EQ(snes_readReg(s, 0x4211), 0x00);
  }
}

// The beam's quiet stretch ends at a visible line's HDMA point (dot 1024) only
// while a channel runs HDMA, and runs on across the end of an ordinary line to
// the next line's first point; a sync anywhere inside it ends exactly where the
// event-by-event walk does (IRQ points just before, at and after the dot and
// on the next line, a late one, an auto-joypad timer running down).
TEST(snes, quiet_stretch_ends_only_where_the_beam_acts) {
  struct Case {
    const char* what;
    uint8_t hdmaen;
    bool beam_hdma_off;
    int htime;  // -1: no H-IRQ
    int vtime;  // -1: no V-IRQ
    bool irq_reached;
    uint16_t v, h;
    uint64_t quiet;  // clocks from the beam's place to the stretch's end
  };
  const std::vector<Case> cases = {
      {"no HDMA, no IRQ: to the next line's end", 0, false, -1, -1, false, 40, 1000, 364 + 1364},
      {"HDMA running: up to the dot", 0x01, false, -1, -1, false, 40, 1000, 24},
      {"HDMA running but off the beam", 0x80, true, -1, -1, false, 40, 1000, 364 + 1364},
      {"HDMA running, past the dot: the next line's dot", 0x01, false, -1, -1, false, 40, 1100, 264 + 1024},
      {"HDMA running, last visible line: its end", 0x01, false, -1, -1, false, 224, 1100, 264},
      {"HDMA running, V-blank: no dot", 0x01, false, -1, -1, false, 230, 1100, 264 + 1364},
      {"last line of the frame: its end", 0, false, -1, -1, false, 261, 1000, 364},
      {"IRQ point before the dot", 0, false, 255, -1, false, 40, 1000, 21},
      {"IRQ point at the dot", 0, false, 256, -1, false, 40, 1000, 25},
      {"IRQ point past the dot", 0, false, 257, -1, false, 40, 1000, 29},
      {"IRQ point past the dot, HDMA running", 0x02, false, 257, -1, false, 40, 1000, 24},
      {"late IRQ point: no stretch", 0, false, 100, -1, false, 40, 1000, 0},
      {"IRQ point passed: the next line's", 0, false, 10, -1, true, 40, 1000, 364 + 41},
      {"H+V IRQ on the next line", 0, false, 10, 41, false, 40, 1000, 364 + 41},
      {"H+V IRQ two lines on", 0, false, 10, 42, false, 40, 1000, 364 + 1364},
      {"V-IRQ on the next line", 0, false, -1, 41, false, 40, 1000, 364 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    Snes* s = m.snes;
    snes_writeReg(s, 0x420C, c.hdmaen);
    s->beam_hdma_off = c.beam_hdma_off;
    s->hirq_enable = c.htime >= 0;
    s->htime = static_cast<uint16_t>(c.htime < 0 ? 0 : c.htime);
    s->virq_enable = c.vtime >= 0;
    s->vtime = static_cast<uint16_t>(c.vtime < 0 ? 0 : c.vtime);
    s->irq_reached_this_frame = c.irq_reached;
    s->v = c.v;
    s->h = c.h;
    s->auto_joy_timer = 300;
    s->master_clock = 5000;
    const uint64_t until = snes_quiet_until(s);
    EXPECT_EQ(until, c.quiet ? 5000 + c.quiet : 0);
    const Snes start = *s;
    const Dma dma_start = *s->dma;
    for (uint64_t n = 1; n < c.quiet + 40; n++) {
      SCOPED_TRACE(n);
      *s = start;
      *s->dma = dma_start;
      snes_sync_master_clock(s, 5000 + n);
      const Snes synced = *s;
      const Dma dma_synced = *s->dma;
      *s = start;
      *s->dma = dma_start;
      snes_advance_master_cycles(s, n);
      EXPECT_EQ(synced.master_clock, s->master_clock);
      EXPECT_EQ(std::memcmp(&synced.h, &s->h, 96), 0);
      EXPECT_EQ(dma_synced.hdma_init_pending, s->dma->hdma_init_pending);
      EXPECT_EQ(std::memcmp(dma_synced.channel, s->dma->channel, sizeof(dma_synced.channel)), 0);
      if (n < c.quiet) {  // inside the stretch only the beam moved
        EXPECT_EQ(uint64_t(s->v) * kSnesMasterPerLine + s->h, uint64_t(c.v) * kSnesMasterPerLine + c.h + n);
        EXPECT_EQ(s->timeup, 0);
      }
      // The sync that carries the stretch's end along, as the interpreter
      // bridge uses it: with the end known or not, in one call or two (the
      // second given what the first returned), it leaves the machine as the
      // same plain syncs do and never reports an end past the one a fresh
      // look finds.
      for (uint64_t mid : {uint64_t(0), n / 2, n - 1}) {
        *s = start;
        *s->dma = dma_start;
        if (mid) snes_sync_master_clock(s, 5000 + mid);
        snes_sync_master_clock(s, 5000 + n);
        const Snes plain = *s;
        const Dma dma_plain = *s->dma;
        for (bool known : {false, true}) {
          SCOPED_TRACE(testing::Message() << "mid " << mid << (known ? " known" : " unknown"));
          *s = start;
          *s->dma = dma_start;
          uint64_t end = known ? until : 0;
          if (mid) end = snes_sync_quiet(s, 5000 + mid, end);
          end = snes_sync_quiet(s, 5000 + n, end);
          EXPECT_EQ(s->master_clock, plain.master_clock);
          EXPECT_EQ(std::memcmp(&plain.h, &s->h, 96), 0);
          EXPECT_EQ(std::memcmp(dma_plain.channel, s->dma->channel, sizeof(dma_plain.channel)), 0);
          const uint64_t fresh = snes_quiet_until(s);
          if (end) {
            EXPECT_GT(end, s->master_clock);
            EXPECT_LE(end, fresh);
          }
          if (c.quiet && n < c.quiet) {
            EXPECT_EQ(end, 5000 + c.quiet);  // no new look inside the stretch
          }
          if (!end) {
            EXPECT_EQ(fresh, 0u);
          }
        }
      }
    }
  }
}

TEST(snes, sync_back_in_time_only_lowers_the_counter) {
  Machine m;
  Snes* s = m.snes;
  snes_sync_master_clock(s, 5000);
  EXPECT_EQ(s->v, 5000 / 1364);
  EXPECT_EQ(s->h, 5000 % 1364);
  snes_sync_master_clock(s, 3000);
  EXPECT_EQ(s->master_clock, 3000u);
  EXPECT_EQ(s->v, 5000 / 1364);
  EXPECT_EQ(s->h, 5000 % 1364);
  // The next sync walks on from the beam's place by the difference.
  snes_sync_master_clock(s, 3100);
  EXPECT_EQ(s->h, 5100 % 1364);
}

TEST(snes, frame_wrap_and_vblank) {
  Machine m;
  Snes* s = m.snes;
  arm_raster_with_one_write(s);
  snes_sync_master_clock(s, 225ull * 1364);
  EXPECT_EQ(s->v, 225);
  EXPECT_EQ(s->in_vblank, 1);
  EXPECT_EQ(s->rdnmi_latch, 1);
  expect_one_field_boundary();
  EXPECT_EQ(snes_readReg(s, 0x4210), 0x82);
  EXPECT_EQ(snes_readReg(s, 0x4210), 0x02);
  s->in_nmi = 1;
  EXPECT_EQ(snes_readReg(s, 0x4210), 0x82);
  EXPECT_EQ(snes_readReg(s, 0x4210), 0x02);
  EXPECT_EQ(snes_master_clocks_until_line(s, 0), 37u * 1364);
  EXPECT_EQ(snes_master_clocks_until_line(s, 225), 0u);  // standing on it
  EXPECT_EQ(snes_master_clocks_until_line(s, 262), 0u);
  snes_sync_master_clock(s, 225ull * 1364 + 10);
  EXPECT_EQ(snes_master_clocks_until_line(s, 225), 262u * 1364 - 10);  // a whole frame on
  snes_sync_master_clock(s, uint64_t(kSnesMasterPerFrame));
  EXPECT_EQ(s->v, 0);
  EXPECT_EQ(s->in_vblank, 0);
  EXPECT_EQ(snes_master_clocks_until_line(s, 0), 0u);
}

TEST(snes, hvbjoy_nudge) {
  Machine m;
  Snes* s = m.snes;
  s->v = 224;
  s->h = 1300;
  s->master_clock = 777;
  arm_raster_with_one_write(s);
  uint8_t v = snes_readReg(s, 0x4212);
  EXPECT_EQ(s->v, 225);
  EXPECT_EQ(s->h, 0);
  EXPECT_EQ(s->master_clock, 777u);  // the nudge moves the beam only
  EXPECT_EQ(s->rdnmi_latch, 1);
  EXPECT_EQ(v & 0x80, 0x80);
  expect_one_field_boundary();

  // At line 225 dot 0 the nudge starts the auto-joypad read.
  s->auto_joy_enable = 1;
  s->input1_word = 0x001;  // B
  v = snes_readReg(s, 0x4212);
  EXPECT_EQ(s->auto_joy_timer, 4224 - 64);
  EXPECT_EQ(v & 1, 1);
  EXPECT_EQ(snes_readReg(s, 0x4219), 0x80);  // B lands in bit 15

  // No events: an H-IRQ on the way is not taken.
  s->hirq_enable = 1;
  s->htime = 20;
  s->h = 40;
  snes_readReg(s, 0x4212);
  EXPECT_EQ(s->timeup, 0);
  EXPECT_EQ(s->h, 104);

  // While the interpreter drives the APU the status read leaves the beam.
  g_interp_apu_driving = 1;
  snes_readReg(s, 0x4212);
  EXPECT_EQ(s->h, 104);
  g_interp_apu_driving = 0;
  // H >= 1024 is the H-blank bit.
  s->h = 1100;
  s->v = 10;
  EXPECT_EQ(snes_readReg(s, 0x4212) & 0x40, 0x40);
}

TEST(snes, multiply_and_divide) {
  Machine m;
  Snes* s = m.snes;
  EXPECT_EQ(snes_readReg(s, 0x4216) | snes_readReg(s, 0x4217) << 8, 0xFE01);
  EXPECT_EQ(snes_readReg(s, 0x4214) | snes_readReg(s, 0x4215) << 8, 0x0101);
  struct Mul {
    uint8_t a, b;
  };
  for (Mul c : {Mul{0, 0}, Mul{3, 7}, Mul{255, 255}, Mul{16, 16}}) {
    snes_writeReg(s, 0x4202, c.a);
    snes_writeReg(s, 0x4203, c.b);
    EXPECT_EQ(snes_readReg(s, 0x4216) | snes_readReg(s, 0x4217) << 8, c.a * c.b);
  }
  struct Div {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  };
  for (Div c : {Div{1000, 7, 142, 6}, Div{0xFFFF, 1, 0xFFFF, 0}, Div{5, 10, 0, 5}, Div{1234, 0, 0xFFFF, 1234}}) {
    snes_writeReg(s, 0x4204, c.dividend & 0xFF);
    snes_writeReg(s, 0x4205, c.dividend >> 8);
    snes_writeReg(s, 0x4206, c.divisor);
    EXPECT_EQ(snes_readReg(s, 0x4214) | snes_readReg(s, 0x4215) << 8, c.quotient);
    EXPECT_EQ(snes_readReg(s, 0x4216) | snes_readReg(s, 0x4217) << 8, c.remainder);
  }
}

TEST(snes, nmitimen_and_irq_position_registers) {
  Machine m;
  Snes* s = m.snes;
  EXPECT_EQ(s->htime, 0x1FF);
  EXPECT_EQ(s->vtime, 0x1FF);
  snes_writeReg(s, 0x4207, 0x34);
  snes_writeReg(s, 0x4208, 0x01);
  snes_writeReg(s, 0x4209, 0x10);
  snes_writeReg(s, 0x420A, 0x00);
  EXPECT_EQ(s->htime, 0x134);
  EXPECT_EQ(s->vtime, 0x010);
  snes_writeReg(s, 0x4200, 0xB1);
  EXPECT_EQ(s->nmi_enable, 1);
  EXPECT_EQ(s->virq_enable, 1);
  EXPECT_EQ(s->hirq_enable, 1);
  EXPECT_EQ(s->auto_joy_enable, 1);
  s->timeup = 1;
  s->auto_joy_timer = 100;
  snes_writeReg(s, 0x4200, 0x00);
  EXPECT_EQ(s->timeup, 0);
  EXPECT_EQ(s->auto_joy_timer, 0);
  // VTIME set above the beam while V-IRQ is on is counted.
  snes_writeReg(s, 0x4200, 0x20);
  s->v = 100;
  snes_writeReg(s, 0x4209, 50);
  EXPECT_EQ(s->vtime_behind_count, 1u);
  EXPECT_EQ(s->vtime_behind_v, 100);
  // WRIO 1 -> 0 on bit 7 latches the counters through $2137: the PPU holds
  // the beam's place.
  s->h = 400;
  snes_writeReg(s, 0x4201, 0x80);
  EXPECT_EQ(s->ppu->counters_latched, 0);
  snes_writeReg(s, 0x4201, 0x40);
  EXPECT_EQ(s->ppu->counters_latched, 1);
  EXPECT_EQ(s->ppu->vcount_latch, 100);
  EXPECT_EQ(s->ppu->hcount_latch, 100);  // 400 master clocks = dot 100
  EXPECT_EQ(snes_readReg(s, 0x4213), 0x40);
}

TEST(snes, general_dma_charge) {
  {
    Machine m;
    Snes* s = m.snes;
    s->master_clock = 100;
    snes_writeReg(s, 0x420B, 0x00);
    EXPECT_EQ(s->master_clock, 112u);  // MDMAEN 0 still costs 12
    EXPECT_EQ(s->h, 12);
    // Channel 0, size 0: 65,536 bytes at 8 clocks plus 8.
    s_vram_writes = 0;
    ppu_set_vram_write_log_hook(count_vram_write);
    dma_write(s->dma, 0x4300, 0x00);
    dma_write(s->dma, 0x4301, 0x18);
    dma_write(s->dma, 0x4302, 0x00);
    dma_write(s->dma, 0x4303, 0x00);
    dma_write(s->dma, 0x4304, 0x7E);
    dma_write(s->dma, 0x4305, 0x00);
    dma_write(s->dma, 0x4306, 0x00);
    snes_writeReg(s, 0x420B, 0x01);
    EXPECT_EQ(s->master_clock, 112u + 12 + 524296);
    EXPECT_EQ(s_vram_writes, 65536u);  // the whole transfer ran inside the write
    EXPECT_EQ(s->dma->dma_busy, 0);
  }
  {
    Machine m;
    Snes* s = m.snes;
    s_charges.clear();
    snes_set_master_clock_charge_hook(record_charge);
    dma_write(s->dma, 0x4305, 0x10);
    dma_write(s->dma, 0x4306, 0x00);
    dma_write(s->dma, 0x4315, 0x00);
    dma_write(s->dma, 0x4316, 0x00);
    snes_writeReg(s, 0x420B, 0x03);
    ASSERT_EQ(s_charges.size(), 1u);
    EXPECT_EQ(s_charges[0].first, 12u + (8 * 16 + 8) + 524296);
    EXPECT_EQ(s_charges[0].second, s);
    EXPECT_EQ(s->master_clock, 0u);  // the hook owns the time
  }
}

TEST(snes, hdmaen_write) {
  Machine m;
  Snes* s = m.snes;
  s->v = 40;
  ppu_rasterBegin(s->ppu);
  PpuWlogWindow log;
  snes_writeReg(s, 0x420C, 0x05);
  EXPECT_EQ(g_tessera_last_hdmaen, 0x05);
  EXPECT_EQ(log.writes(), (std::vector<PpuWlogWrite>{{0x420C, 0x05, 0}}));
  // Raster capture keeps it on the beam's line for the replay.
  nlohmann::json recorded = raster_state()["recording"];
  ASSERT_EQ(recorded["count"], 1);
  EXPECT_EQ(recorded["entries"][0], (nlohmann::json{{"l", 40}, {"r", "0x420C"}, {"v", "0x05"}}));
  EXPECT_EQ(s->dma->channel[0].hdma_active, 1);
  EXPECT_EQ(s->dma->channel[2].hdma_active, 1);
  EXPECT_EQ(dma_hdma_pending_init_get(s->dma), 0x05);
}

TEST(snes, system_bus) {
  Machine m;
  Snes* s = m.snes;
  std::vector<uint8_t> rom(0x100000, 0);
  cart_load(s->cart, kCartSa1, rom.data(), rom.size(), 0);
  s_wram_log.clear();
  snes_set_wram_write_log_hook(record_wram);
  recording_coproc::reset();
  snes_write(s, 0x7E0010, 0x11);
  EXPECT_EQ(g_ram[0x10], 0x11);
  EXPECT_NE(std::find(recording_coproc::calls.begin(), recording_coproc::calls.end(), "sa1_cpu_write 7E:0010 11"),
            recording_coproc::calls.end());
  snes_write(s, 0x801FFF, 0x22);
  EXPECT_EQ(g_ram[0x1FFF], 0x22);
  EXPECT_EQ(snes_read(s, 0x7F0005), g_ram[0x10005]);
  // WRAM data port: 17-bit address, increments after each access, wraps.
  snes_write(s, 0x002181, 0xFF);
  snes_write(s, 0x002182, 0xFF);
  snes_write(s, 0x002183, 0x01);
  EXPECT_EQ(s->wram_port_addr, 0x1FFFFu);
  snes_write(s, 0x002180, 0x33);
  EXPECT_EQ(g_ram[0x1FFFF], 0x33);
  EXPECT_EQ(s->wram_port_addr, 0u);
  EXPECT_EQ(snes_read(s, 0x002180), g_ram[0]);
  EXPECT_EQ(s->wram_port_addr, 1u);
  ASSERT_GE(s_wram_log.size(), 3u);
  EXPECT_EQ(s_wram_log[0], "00010=11 snes_write");
  EXPECT_EQ(s_wram_log[1], "01FFF=22 snes_write_mirror");
  EXPECT_EQ(s_wram_log[2], "1FFFF=33 wmdata");
  // B-bus PPU registers reach the PPU; unmapped B-bus reads give 0.
  snes_write(s, 0x002105, 0x09);
  EXPECT_EQ(s->ppu->bgmode, 0x09);
  snes_write(s, 0x002102, 0x05);
  snes_write(s, 0x002104, 0x34);  // OAM data goes in pairs
  snes_write(s, 0x002104, 0x12);
  EXPECT_EQ(s->ppu->oam[5], 0x1234);
  EXPECT_EQ(snes_readBBus(s, 0x90), 0);
  // The controller strobe and DMA registers on the bus.
  snes_write(s, 0x004302, 0x34);
  EXPECT_EQ(snes_read(s, 0x004302), 0x34);
  // APU output ports through the B-bus.
  s->apu->out_ports[1] = 0x5A;
  EXPECT_EQ(snes_read(s, 0x002141), 0x5A);
  EXPECT_EQ(snes_read(s, 0x002145), 0x5A);  // mirrored every 4
}

TEST(snes, reset_state) {
  Machine m;
  Snes* s = m.snes;
  g_ram[5] = 9;
  s->master_clock = 12345;
  s->wram_port_addr = 77;
  s->ppu->bgmode = 3;
  s->apu->in_ports[0] = 0x44;
  ppu_rasterBegin(s->ppu);
  snes_reset(s, 0);
  EXPECT_EQ(g_ram[5], 9);  // soft reset keeps WRAM
  EXPECT_EQ(s->master_clock, 12345u);
  EXPECT_EQ(s->wram_port_addr, 0u);
  // Either reset sends the picture and sound units back too, and disarms
  // raster capture.
  EXPECT_EQ(s->ppu->bgmode, 0);
  EXPECT_EQ(s->ppu->vram_inc, 1);
  EXPECT_EQ(s->apu->in_ports[0], 0);
  EXPECT_EQ(raster_state()["armed"], 0);
  ppu_rasterBegin(s->ppu);
  snes_reset(s, 1);
  EXPECT_EQ(g_ram[5], 0);
  EXPECT_EQ(s->wrmpya, 0xFF);
  EXPECT_EQ(s->rdmpy, 0xFE01);
  EXPECT_EQ(s->wrdiv, 0xFFFF);
  EXPECT_EQ(s->rddiv, 0x0101);
  EXPECT_EQ(s->cpu->sp, 0x0100);
  EXPECT_EQ(s->cpu->e, 1);
  EXPECT_EQ(raster_state()["armed"], 0);
}

namespace {

std::vector<uint8_t> save_stream(Snes* s, int version = 10) {
  snes_saveload_set_version(version);
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s, &measure);
  std::vector<uint8_t> buf(measure.position);
  SaveLoadHandler save = state_stream_memory_save(buf.data(), buf.size());
  snes_saveload(s, &save);
  EXPECT_FALSE(save.failed);
  snes_saveload_set_version(10);
  return buf;
}

void load_stream(Snes* s, const std::vector<uint8_t>& buf, int version) {
  snes_saveload_set_version(version);
  SaveLoadHandler load = state_stream_memory_load(buf.data(), buf.size());
  snes_saveload(s, &load);
  EXPECT_FALSE(load.failed);
  EXPECT_EQ(load.position, buf.size());
  snes_saveload_set_version(10);
}

size_t apu_block_size(Apu* apu) {
  SaveLoadHandler measure = state_stream_measure();
  apu_saveload(apu, &measure);
  return measure.position;
}

}  // namespace

TEST(snes, save_stream_round_trip) {
  Machine m;
  Snes* s = m.snes;
  // No SRAM, no chip: Cpu 24 + APU + DMA 222 + PPU 66,664 + timing 96 +
  // WRAM 131072 + port 4 + latches 7 + pads 58 + RDNMI 1.
  std::vector<uint8_t> a = save_stream(s);
  size_t apu = apu_block_size(s->apu);
  EXPECT_GE(apu, size_t{kApuSaveBlockSize});  // its S-DSP and SPC700 follow the RAM block
  EXPECT_EQ(a.size(), 24u + apu + 222 + kPpuSaveBlockSize + 96 + 131072 + 4 + 7 + 58 + 1);
  EXPECT_EQ(0, std::memcmp(&a[24 + apu + 222], "PPU0", 4));

  s->h = 1000;
  s->v = 200;
  s->htime = 0x123;
  s->apu_accrual = 2.5;
  s->rddiv = 0xBEEF;
  s->wram_port_addr = 0x1ABCD;
  s->strobe_latch = 1;
  s->port_latched[1] = 0x0ABC;
  s->rdnmi_latch = 1;
  s->cpu->a = 0x4242;
  g_ram[0x1FFFE] = 0x99;
  dma_write(s->dma, 0x4372, 0x56);
  joypad_set_pad(5, 0x123);
  s->ppu->vram[0x1234] = 0xBEEF;
  s->ppu->bgmode = 0x03;
  s->apu->aram[0x0200] = 0x42;
  s->apu->in_ports[2] = 0x17;
  std::vector<uint8_t> b = save_stream(s);

  Machine fresh;
  joypad_set_pad(5, 0);
  load_stream(fresh.snes, b, 10);
  Snes* t = fresh.snes;
  EXPECT_EQ(t->h, 1000);
  EXPECT_EQ(t->v, 200);
  EXPECT_EQ(t->htime, 0x123);
  EXPECT_EQ(t->apu_accrual, 2.5);
  EXPECT_EQ(t->rddiv, 0xBEEF);
  EXPECT_EQ(t->wram_port_addr, 0x1ABCDu);
  EXPECT_EQ(t->strobe_latch, 1);
  EXPECT_EQ(t->port_latched[1], 0x0ABC);
  EXPECT_EQ(t->rdnmi_latch, 1);
  EXPECT_EQ(t->cpu->a, 0x4242);
  EXPECT_EQ(t->cpu->e, 0);
  EXPECT_EQ(g_ram[0x1FFFE], 0x99);
  EXPECT_EQ(dma_read(t->dma, 0x4372), 0x56);
  EXPECT_EQ(joypad_get_pad(5), 0x123);
  EXPECT_EQ(t->ppu->vram[0x1234], 0xBEEF);
  EXPECT_EQ(t->ppu->bgmode, 0x03);
  EXPECT_EQ(t->apu->aram[0x0200], 0x42);
  EXPECT_EQ(t->apu->in_ports[2], 0x17);
  EXPECT_EQ(save_stream(t), b);

  // A version 7 stream has no pad block and no RDNMI latch.
  std::vector<uint8_t> v7 = save_stream(s, 7);
  EXPECT_EQ(v7.size(), b.size() - 58 - 1);
  joypad_set_pad(5, 0x42);
  load_stream(t, v7, 7);
  EXPECT_EQ(joypad_get_pad(5), 0x42);
  EXPECT_EQ(t->rdnmi_latch, 0);
  EXPECT_EQ(t->port_latched[1], 0x0ABC);
  // Version 6 has no controller latches either: they are cleared.
  std::vector<uint8_t> v6 = save_stream(s, 6);
  EXPECT_EQ(v6.size(), v7.size() - 7);
  load_stream(t, v6, 6);
  EXPECT_EQ(t->strobe_latch, 0);
  EXPECT_EQ(t->port_latched[1], 0);
}

TEST(snes, old_stream_forms) {
  // The APU and PPU blocks of an old stream are today's: take them from a
  // machine with a mark in each.
  std::vector<uint8_t> apu_block, ppu_block;
  {
    Machine donor;
    donor.snes->apu->aram[0x10] = 0x66;
    donor.snes->ppu->bgmode = 0x01;
    donor.snes->ppu->vram[0x0042] = 0x4321;
    apu_block.resize(apu_block_size(donor.snes->apu));
    SaveLoadHandler a = state_stream_memory_save(apu_block.data(), apu_block.size());
    apu_saveload(donor.snes->apu, &a);
    ppu_block.resize(kPpuSaveBlockSize);
    SaveLoadHandler p = state_stream_memory_save(ppu_block.data(), ppu_block.size());
    ppu_saveload(donor.snes->ppu, &p);
    ASSERT_FALSE(a.failed || p.failed);
  }
  // An old stream: the 216-byte DMA block, found by the PPU header right
  // behind it, and the 40-byte timing block after the PPU.
  std::vector<uint8_t> buf;
  std::vector<uint8_t> cpu(24, 0);
  buf.insert(buf.end(), cpu.begin(), cpu.end());
  buf.insert(buf.end(), apu_block.begin(), apu_block.end());
  std::vector<uint8_t> dma(216, 0);
  dma[26 * 3 + 2] = 0x77;  // channel 3 A address low
  dma[208] = 24;           // timer
  dma[212] = 1;            // busy
  buf.insert(buf.end(), dma.begin(), dma.end());
  buf.insert(buf.end(), ppu_block.begin(), ppu_block.end());
  std::vector<uint8_t> timing(40, 0);
  timing[20] = 0x22;  // HTIME low
  timing[25] = 1;     // TIMEUP
  timing[26] = 1;     // in V-blank
  timing[27] = 1;     // auto-joypad enable
  timing[28] = 0x10;  // auto-joypad timer
  timing[32] = 0x34;  // RDMPY
  timing[33] = 0x12;
  timing[36] = 0x78;  // RDDIV
  timing[37] = 0x56;
  buf.insert(buf.end(), timing.begin(), timing.end());
  buf.resize(buf.size() + 131072 + 4);

  Machine m;
  Snes* s = m.snes;
  s->irq_count = 99;
  s->wrmpya = 0x33;
  dma_hdma_pending_init_set(s->dma, 0xFF);
  load_stream(s, buf, 6);
  EXPECT_EQ(dma_read(s->dma, 0x4332), 0x77);
  EXPECT_EQ(s->dma->dma_timer, 24u);
  EXPECT_EQ(s->dma->dma_busy, 1);
  EXPECT_EQ(dma_hdma_pending_init_get(s->dma), 0);
  EXPECT_EQ(s->htime, 0x22);
  EXPECT_EQ(s->timeup, 1);
  EXPECT_EQ(s->in_vblank, 1);
  EXPECT_EQ(s->auto_joy_enable, 1);
  EXPECT_EQ(s->auto_joy_timer, 0x10);
  EXPECT_EQ(s->rdmpy, 0x1234);
  EXPECT_EQ(s->rddiv, 0x5678);
  EXPECT_EQ(s->irq_count, 0u);  // statistics through WRMPYA are cleared
  EXPECT_EQ(s->wrmpya, 0);
  EXPECT_EQ(s->apu->aram[0x10], 0x66);
  EXPECT_EQ(s->ppu->bgmode, 0x01);
  EXPECT_EQ(s->ppu->vram[0x0042], 0x4321);
}
