// Register routing: APU port scheduling on the frame time line, word-wide
// port writes, observers, what the routing ignores, and the SPC upload from
// direct page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/ppu_wlog_window.h"
#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "hw/spc.h"
#include "runtime/cpu.h"
#include "runtime/io.h"

namespace {

struct Machine {
  Machine() {
    snes = snes_init(g_ram);
    g_snes = snes;
    cpu_state_init(&g_cpu, g_ram);
    snes_reset(snes, 1);
    rtl_reset_host_pacing();
  }
  ~Machine() { snes_free(snes); }
  Snes* snes;
};

std::vector<int> s_seen;
bool swallow_a(uint16_t addr, uint8_t) {
  s_seen.push_back(addr * 10 + 1);
  return true;
}
bool watch_b(uint16_t addr, uint8_t) {
  s_seen.push_back(addr * 10 + 2);
  return false;
}
int s_vram_port_writes;
void count_vram_port_write(uint16_t, uint8_t) { s_vram_port_writes++; }

bool bump(uint16_t, uint8_t* v) {
  *v = static_cast<uint8_t>(*v + 1);
  return false;
}

}  // namespace

TEST(io, apu_port_writes_follow_the_frame_time_line) {
  Machine m;
  Apu* apu = m.snes->apu;
  // Before the first frame the write lands at once.
  WriteReg(0x2141, 0x11);
  EXPECT_EQ(apu->in_ports[1], 0x11);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);

  // Normal timing, frame 5: the writes queue for the APU, each due at the
  // guest time the CPU made it. The first one anchors the queue's clock, so
  // every entry's guest time is the anchor plus its distance from it. Each
  // write first runs the APU up to its own instant: the earlier writes are
  // delivered on the way, none ahead of its time.
  snes_frame_counter = 5;
  g_cpu.master_cycles = 1000000;
  rtl_apu_frame_timeline_begin();
  auto last_guest_time = [apu] {
    return apu->anchor_guest + (apu->queue[(apu->queue_write - 1) % kApuPortQueueSize].due - apu->anchor_apu);
  };
  WriteReg(0x2140, 0x22);
  EXPECT_EQ(last_guest_time(), 85440u);
  g_cpu.master_cycles += 200000;
  WriteReg(0x2143, 0x33);
  EXPECT_EQ(last_guest_time(), 85440u + 9563);
  EXPECT_EQ(apu->queue[(apu->queue_write - 1) % kApuPortQueueSize].port, 3);
  EXPECT_EQ(apu->in_ports[0], 0x22);
  EXPECT_EQ(apu->in_ports[3], 0x00);
  g_cpu.master_cycles += 1000000;  // past the frame: held at its last cycle
  WriteReg(0x2140, 0x44);
  EXPECT_EQ(last_guest_time(), 85440u + 357367ull * 17088 / 357368);
  EXPECT_EQ(apu->last_guest, last_guest_time());
  EXPECT_EQ(apu->in_ports[0], 0x22);  // nothing delivered ahead of its time
  EXPECT_EQ(apu->in_ports[3], 0x33);
  EXPECT_EQ(apu_portQueueDepth(apu), 1u);

  // Extended timing: the frame's length follows the clocks it took. A write
  // at the frame's start anchors the queue at guest time 0, so how far the
  // boundary sync runs the APU shows the guest time it ran to.
  apu_clearPortQueue(apu);
  RtlEnableExtendedFrameTiming();
  rtl_apu_frame_timeline_begin();
  WriteReg(0x2141, 0x55);
  ASSERT_EQ(apu_portQueueDepth(apu), 1u);
  EXPECT_EQ(apu->anchor_guest, 0u);
  auto ran_to = [apu] { return apu->anchor_guest + (apu->apu_cycles - apu->anchor_apu); };
  uint64_t start = g_cpu.master_cycles;
  g_cpu.master_cycles = start + 400000;
  rtl_apu_frame_boundary_sync();
  EXPECT_EQ(ran_to(), 19126u);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);  // delivered on the way
  EXPECT_EQ(apu->in_ports[1], 0x55);
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 19126.0 / 17088);
  rtl_apu_frame_timeline_begin();
  g_cpu.master_cycles += 300000;
  rtl_apu_frame_boundary_sync();
  EXPECT_EQ(ran_to(), 19126u + 17088);
  rtl_apu_frame_timeline_begin();
  g_cpu.master_cycles += 100000;
  EXPECT_EQ(rtl_apu_guest_time_now(), 19126u + 17088 + 100000ull * 17088 / 357368);
  snes_frame_counter = 0;
}

TEST(io, word_writes) {
  Machine m;
  Apu* apu = m.snes->apu;
  WriteRegWord(0x2140, 0xBBAA);
  EXPECT_EQ(apu->in_ports[0], 0xAA);
  EXPECT_EQ(apu->in_ports[1], 0xBB);
  // On the time line the order shows in the queue: the high port first, as
  // the sound program reads port 0 as the "data ready" signal.
  snes_frame_counter = 1;
  rtl_apu_frame_timeline_begin();
  WriteRegWord(0x2142, 0xDDCC);
  ASSERT_EQ(apu_portQueueDepth(apu), 2u);
  const ApuPortWrite& first = apu->queue[apu->queue_read % kApuPortQueueSize];
  const ApuPortWrite& second = apu->queue[(apu->queue_read + 1) % kApuPortQueueSize];
  EXPECT_EQ(first.port, 3);
  EXPECT_EQ(first.value, 0xDD);
  EXPECT_EQ(second.port, 2);
  EXPECT_EQ(second.value, 0xCC);
  rtl_reset_host_pacing();

  Ppu* ppu = m.snes->ppu;
  ppu->vram_addr = 0x7FFF;
  ppu->vram_inc = 32;
  WriteRegWord(0x2118, 0x1234);
  EXPECT_EQ(ppu->vram[0x7FFF], 0x1234);
  EXPECT_EQ(ppu->vram_addr, 0x7FFF + 32);
  ppu->vram_addr = 0xFFFF;  // bit 15 is ignored for the store
  // Straight to VRAM: neither the byte ports nor any other register see it.
  s_vram_port_writes = 0;
  ppu_set_vram_write_log_hook(count_vram_port_write);
  PpuWlogWindow log;
  WriteRegWord(0x2118, 0x5678);
  ppu_set_vram_write_log_hook(nullptr);
  EXPECT_EQ(ppu->vram[0x7FFF], 0x5678);
  EXPECT_EQ(s_vram_port_writes, 0);
  EXPECT_TRUE(log.writes().empty());

  log.open();
  WriteRegWord(0x2105, 0x0203);
  EXPECT_EQ(log.pairs(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x05, 0x03}, {0x06, 0x02}}));
  EXPECT_EQ(ppu->bgmode, 0x03);
  EXPECT_EQ(ppu->mosaic, 0x02);
}

TEST(io, observers) {
  Machine m;
  s_seen.clear();
  EXPECT_EQ(RtlAddApuPortObserver(swallow_a), 1);
  EXPECT_EQ(RtlAddApuPortObserver(watch_b), 1);
  EXPECT_EQ(RtlAddApuPortObserver(watch_b), 1);  // already present
  EXPECT_EQ(RtlAddApuPortObserver(nullptr), 0);
  WriteReg(0x2142, 0x99);
  EXPECT_EQ(s_seen, (std::vector<int>{0x2142 * 10 + 1, 0x2142 * 10 + 2}));
  EXPECT_EQ(m.snes->apu->in_ports[2], 0x00);  // swallowed
  EXPECT_EQ(RtlRemoveApuPortObserver(swallow_a), 1);
  WriteReg(0x2142, 0x98);
  EXPECT_EQ(m.snes->apu->in_ports[2], 0x98);
  EXPECT_EQ(RtlRemoveApuPortObserver(watch_b), 1);
  EXPECT_EQ(RtlRemoveApuPortObserver(watch_b), 0);

  EXPECT_EQ(RtlAddApuPortReadObserver(bump), 1);
  m.snes->apu->out_ports[2] = 0x10;
  m.snes->apu->out_ports[3] = 0x20;
  EXPECT_EQ(ReadRegWord(0x2142), 0x2111);
  EXPECT_EQ(g_cpu.open_bus, 0x21);
  EXPECT_EQ(ReadReg(0x2142), 0x11);
  RtlRemoveApuPortReadObserver(bump);
}

TEST(io, routing_leftovers) {
  Machine m;
  m.snes->strobe_latch = 0;
  WriteReg(0x4016, 1);  // not wired on this path
  EXPECT_EQ(m.snes->strobe_latch, 0);
  EXPECT_EQ(ReadRegOpenBus(0x2000, 0x5C), 0x5C);  // no MSU-1
  EXPECT_EQ(ReadRegOpenBus(0x3000, 0x5D), 0x5D);  // no Super FX
  EXPECT_EQ(ReadRegOpenBus(0x4800, 0x5E), 0x5E);  // no S-DD1
  WriteReg(0x4300, 0x01);
  EXPECT_EQ(ReadRegOpenBus(0x4300, 0), 0x01);
  // $2137 brings the beam to the CPU's time before the latch read, so the
  // PPU latches the beam's place at that time: line 3, dot (5000 - 3 x 1364) / 4.
  g_cpu.master_cycles = 5000;
  ReadRegOpenBus(0x2137, 0);
  EXPECT_EQ(m.snes->master_clock, 5000u);
  EXPECT_EQ(m.snes->ppu->counters_latched, 1);
  EXPECT_EQ(m.snes->ppu->vcount_latch, 3);
  EXPECT_EQ(m.snes->ppu->hcount_latch, (5000 - 3 * 1364) / 4);
  // Writes sync the machine first.
  g_cpu.master_cycles = 9000;
  WriteReg(0x2100, 0x0F);
  EXPECT_EQ(m.snes->master_clock, 9000u);
  // Reads of other registers leave the machine where it was.
  g_cpu.master_cycles = 20000;
  ReadRegOpenBus(0x4214, 0);
  EXPECT_EQ(m.snes->master_clock, 9000u);
  // The CPU's own registers answer for the whole window, never the open bus.
  m.snes->rddiv = 0x5678;
  m.snes->rdmpy = 0x1234;
  for (uint16_t a = 0x4214; a <= 0x421F; a++) EXPECT_EQ(ReadRegOpenBus(a, 0xEE), snes_readReg(m.snes, a)) << a;
  EXPECT_EQ(ReadRegOpenBus(0x4216, 0xEE), 0x34);
}

TEST(io, audio_lock_nests) {
  EXPECT_EQ(RtlApuLockDepth(), 0);
  RtlApuLock();
  RtlApuLock();
  EXPECT_EQ(RtlApuLockDepth(), 2);
  RtlApuUnlock();
  RtlApuUnlock();
  EXPECT_EQ(RtlApuLockDepth(), 0);
  RtlApuUnlock();  // not held: ignored
  EXPECT_EQ(RtlApuLockDepth(), 0);
}

// ---- SPC upload from direct page --------------------------------------------

namespace {

constexpr uint16_t kStreamAt = 0x9000;  // $00:9000, ROM offset $1000

// A machine with a 32 KiB LoROM image holding `stream` at $00:9000, and the
// direct page at $0040 pointing at it.
struct UploadMachine : Machine {
  explicit UploadMachine(const std::vector<uint8_t>& stream) : rom(0x8000, 0) {
    std::copy(stream.begin(), stream.end(), rom.begin() + (kStreamAt - 0x8000));
    rom[0x7FD5] = 0x20;  // LoROM
    rom[0x7FD7] = 0x05;  // 32 KiB
    rom[0x7FDC] = 0xFF;
    rom[0x7FDD] = 0xFF;
    EXPECT_TRUE(snes_loadRom(snes, rom.data(), int(rom.size())));
    g_cpu.D = 0x0040;
    g_ram[0x40] = kStreamAt & 0xFF;
    g_ram[0x41] = kStreamAt >> 8;
    g_ram[0x42] = 0x00;
  }
  std::vector<uint8_t> rom;
};

void block(std::vector<uint8_t>& s, uint16_t address, const std::vector<uint8_t>& bytes) {
  const uint16_t n = uint16_t(bytes.size());
  s.insert(s.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(address), uint8_t(address >> 8)});
  s.insert(s.end(), bytes.begin(), bytes.end());
}

// A sound program at $0300 that answers $5A on port 3, a block that wraps
// around the top of APU RAM, and the terminator naming $0300 as the entry.
std::vector<uint8_t> good_stream() {
  std::vector<uint8_t> s;
  block(s, 0x0300, {0x8F, 0x5A, 0xF7, 0x2F, 0xFE});  // mov $F7,#$5A; bra *
  block(s, 0xFFFF, {0xAA, 0xBB});
  block(s, 0x0300, {});
  return s;
}

}  // namespace

TEST(io, spc_upload_copies_blocks_into_apu_ram) {
  UploadMachine m(good_stream());
  Apu* apu = m.snes->apu;
  apu->in_ports[0] = 0x12;
  apu->out_ports[2] = 0x34;
  g_cpu.A = 0x1111;
  EXPECT_EQ(RtlUploadSpcImageFromDp(&g_cpu), 1);
  EXPECT_EQ(apu->aram[0x0300], 0x8F);
  EXPECT_EQ(apu->aram[0x0304], 0xFE);
  EXPECT_EQ(apu->aram[0xFFFF], 0xAA);
  EXPECT_EQ(apu->aram[0x0000], 0xBB);  // the address wraps in 16 bits
  for (int p = 0; p < 4; p++) {
    EXPECT_EQ(apu->in_ports[p], 0) << p;
    EXPECT_EQ(apu->out_ports[p], 0) << p;
  }
  EXPECT_EQ(g_cpu.A, 0x1111);  // no register result
  EXPECT_EQ(RtlApuLockDepth(), 0);
}

TEST(io, spc_upload_register_result) {
  UploadMachine m(good_stream());
  g_cpu.A = 0x1234;
  g_cpu.X = 0x5678;
  g_cpu.Y = 0x9ABC;
  g_cpu.z_flag = 0;
  g_cpu.n_flag = 1;
  EXPECT_EQ(RtlHandleSpcUpload(&g_cpu), 1);
  EXPECT_EQ(g_cpu.A, 0);
  EXPECT_EQ(g_cpu.X, 0);
  EXPECT_EQ(g_cpu.Y, 0);
  EXPECT_EQ(g_cpu.z_flag, 1);
  EXPECT_EQ(g_cpu.n_flag, 0);
  EXPECT_EQ(g_cpu.P, cpu_pack_p(&g_cpu));
  EXPECT_EQ(m.snes->apu->aram[0x0301], 0x5A);
}

TEST(io, spc_upload_live_starts_the_program_through_the_boot_handshake) {
  UploadMachine m(good_stream());
  Apu* apu = m.snes->apu;
  EXPECT_EQ(RtlUploadSpcImageFromDpLive(&g_cpu), 1);
  for (int i = 0; i < 200; i++) apu_cycle(apu);
  EXPECT_EQ(apu->out_ports[3], 0x5A) << "the uploaded program runs from its entry";
  for (int p = 0; p < 4; p++) EXPECT_EQ(apu->in_ports[p], 0) << p;
  EXPECT_EQ(RtlApuLockDepth(), 0);
}

TEST(io, spc_upload_failures) {
  std::vector<uint8_t> too_many;
  for (int i = 0; i < 514; i++) block(too_many, uint16_t(0x1000 + i), {uint8_t(i)});
  block(too_many, 0x1000, {});
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    bool live;
    void (*arrange)(Apu*);
    const char* message;
  };
  const Case cases[] = {
      // The header after 513 blocks is refused, the terminator included.
      {"514 blocks", too_many, false, [](Apu*) {}, "[apu] bad SPC upload stream at 00:9A05\n"},
      {"no boot program answering", good_stream(), true, [](Apu* apu) { apu->spc->stopped = 1; },
       "[apu] SPC transfer-ready timeout pc=ffc0 stopped=1 in=0000 out=0000 edge=0000 buf=0000\n"},
      {"no answer to the terminator", good_stream(), true,
       [](Apu* apu) {
         apu->out_ports[0] = 0xAA;  // ready, then the sound CPU stops
         apu->out_ports[1] = 0xBB;
         apu->spc->stopped = 1;
       },
       "[apu] SPC transfer terminator timed out\n"},
      {"a port write queued far ahead", good_stream(), false,
       [](Apu* apu) {
         apu_schedulePortWrite(apu, 0, 1, 0);
         apu_schedulePortWrite(apu, 0, 2, 5000000);
       },
       "[apu] queued port events did not reach upload boundary\n"},
  };
  for (const Case& c : cases) {
    UploadMachine m(c.stream);
    c.arrange(m.snes->apu);
    testing::internal::CaptureStderr();
    const int done = c.live ? RtlUploadSpcImageFromDpLive(&g_cpu) : RtlUploadSpcImageFromDp(&g_cpu);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(done, 0) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(RtlApuLockDepth(), 0) << c.what;
  }
}
