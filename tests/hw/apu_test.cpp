// APU: the port queue's timing rules, the boot program's upload protocol
// end to end, the fast upload ends, timers, the bus registers and the save
// blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "hw/apu.h"
#include "hw/dsp.h"
#include "hw/spc.h"
#include "util/state_stream.h"
#include "hw/save_block.h"

namespace {

struct ApuHandle {
  Apu* apu;
  ApuHandle() : apu(apu_init()) { apu_reset(apu); }
  ~ApuHandle() { apu_free(apu); }
  void run(uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) apu_cycle(apu);
  }
};

// The CPU side of the upload protocol, writing through the time-stamped
// queue and reading the output ports after bringing the APU up to its time.
struct CpuSide {
  Apu* apu;
  uint64_t g = 0;  // guest time in APU cycles
  void write(uint8_t port, uint8_t v) {
    ASSERT_TRUE(apu_schedulePortWrite(apu, port, v, g));
    g += 3;  // a store takes a few APU cycles of CPU time
  }
  uint8_t read(uint8_t port) {
    EXPECT_TRUE(apu_runToGuestCycle(apu, g, 1 << 20));
    return apu->out_ports[port & 3];
  }
  bool wait_for(uint8_t port, uint8_t v) {
    for (int k = 0; k < 100000; ++k) {
      g += 10;
      if (read(port) == v) return true;
    }
    return false;
  }
  void upload(uint16_t addr, const std::vector<uint8_t>& bytes, uint8_t* counter) {
    write(2, uint8_t(addr));
    write(3, uint8_t(addr >> 8));
    write(1, 1);
    write(0, *counter);
    ASSERT_TRUE(wait_for(0, *counter));
    uint8_t i = 0;
    for (uint8_t b : bytes) {
      write(1, b);
      write(0, i);
      ASSERT_TRUE(wait_for(0, i)) << "byte " << int(i);
      i++;
    }
    // The next command uses a counter that is not the next index (nor 0).
    *counter = uint8_t(i + 1);
    if (*counter == 0) *counter = 1;
  }
  void start(uint16_t entry, uint8_t counter) {
    write(2, uint8_t(entry));
    write(3, uint8_t(entry >> 8));
    write(1, 0);
    write(0, counter);
    ASSERT_TRUE(wait_for(0, counter));
  }
};

}  // namespace

TEST(apu, boot_program_shape) {
  EXPECT_EQ(kApuBootRom[62], 0xC0);
  EXPECT_EQ(kApuBootRom[63], 0xFF);
  ApuHandle h;
  EXPECT_EQ(h.apu->spc->pc, 0xFFC0);
  EXPECT_EQ(apu_cpuRead(h.apu, 0xFFC0), kApuBootRom[0]);
  // With bit 7 of $F1 clear the top 64 bytes read ARAM (which writes reach
  // in either case).
  apu_cpuWrite(h.apu, 0xFFC0, 0x12);
  EXPECT_EQ(apu_cpuRead(h.apu, 0xFFC0), kApuBootRom[0]);
  apu_cpuWrite(h.apu, 0xF1, 0x00);
  EXPECT_EQ(apu_cpuRead(h.apu, 0xFFC0), 0x12);
  apu_cpuWrite(h.apu, 0xF1, 0x80);
  EXPECT_EQ(apu_cpuRead(h.apu, 0xFFC0), kApuBootRom[0]);
}

TEST(apu, upload_through_boot_program) {
  ApuHandle h;
  CpuSide cpu{h.apu};
  // The handshake: nothing is queued yet, so the APU is stepped directly.
  for (int k = 0; k < 10000 && !(h.apu->out_ports[0] == 0xAA && h.apu->out_ports[1] == 0xBB); ++k)
    apu_cycle(h.apu);
  ASSERT_EQ(h.apu->out_ports[0], 0xAA);
  ASSERT_EQ(h.apu->out_ports[1], 0xBB);
  cpu.g = 1000;

  // Program at $0200: answers with two bytes of the data block on ports 1
  // and 2 and $5A on port 3, then waits for $77 on port 0 and re-enters the
  // boot program.
  const std::vector<uint8_t> code = {
      0xE5, 0x00, 0x03,  // MOV A,$0300
      0xC4, 0xF5,        // MOV $F5,A
      0xE5, 0x2B, 0x04,  // MOV A,$042B
      0xC4, 0xF6,        // MOV $F6,A
      0x8F, 0x5A, 0xF7,  // MOV $F7,#$5A
      0x78, 0x77, 0xF4,  // wait: CMP $F4,#$77
      0xD0, 0xFB,        // BNE wait
      0x5F, 0xC0, 0xFF,  // JMP $FFC0
  };
  // 300 bytes of data: the index wraps and the boot program moves on to the
  // next page.
  std::vector<uint8_t> data(300);
  for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 7 + 3);

  uint8_t counter = 0xCC;
  cpu.upload(0x0200, code, &counter);
  cpu.upload(0x0300, data, &counter);
  cpu.start(0x0200, counter);

  EXPECT_TRUE(cpu.wait_for(3, 0x5A));
  EXPECT_EQ(cpu.read(1), data[0]);
  EXPECT_EQ(cpu.read(2), data[299]);
  for (size_t k = 0; k < data.size(); ++k) ASSERT_EQ(h.apu->aram[0x300 + k], data[k]) << k;

  // Jumping back to $FFC0 restarts the handshake like a reset does.
  cpu.write(0, 0x77);
  EXPECT_TRUE(cpu.wait_for(0, 0xAA));
  EXPECT_TRUE(cpu.wait_for(1, 0xBB));

  // The fast upload's two ends: wait for the signature, place a program
  // directly in ARAM, and start it through the boot program.
  ASSERT_TRUE(apu_runUntilPortQueueEmpty(h.apu, 1 << 20));
  apu_clearPortQueue(h.apu);
  ASSERT_TRUE(apu_waitForTransferReady(h.apu, 1, h.apu->in_ports[1], 1 << 20));
  const uint8_t prog[] = {0x8F, 0x99, 0xF7, 0x2F, 0xFE};  // MOV $F7,#$99; BRA *
  std::memcpy(&h.apu->aram[0x0400], prog, sizeof prog);
  ASSERT_TRUE(apu_finishHleTransfer(h.apu, 0x0400, 1 << 20));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(h.apu->in_ports[k], 0) << k;
  h.run(200);
  EXPECT_EQ(h.apu->out_ports[3], 0x99);
  EXPECT_EQ(h.apu->out_ports[0], 0xCC);
}

TEST(apu, fast_upload_budget_runs_out) {
  ApuHandle h;
  EXPECT_FALSE(apu_waitForTransferReady(h.apu, 0, 0, 10));  // the signature takes longer
  EXPECT_TRUE(apu_waitForTransferReady(h.apu, 0, 0, 1 << 20));
  // A program that never echoes: the terminator times out.
  apu_cpuWrite(h.apu, 0xF1, 0x00);  // the boot program is gone
  const uint8_t spin[] = {0x2F, 0xFE};
  std::memcpy(&h.apu->aram[h.apu->spc->pc], spin, sizeof spin);
  EXPECT_FALSE(apu_finishHleTransfer(h.apu, 0x0400, 5000));
}

TEST(apu, queue_same_time_applies_together_in_order) {
  ApuHandle h;
  h.run(50);
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 0, 0x11, 500));
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 0, 0x22, 500));
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 5, 0x33, 500));  // port & 3
  EXPECT_EQ(apu_portQueueDepth(h.apu), 3u);
  apu_cycle(h.apu);
  EXPECT_EQ(apu_portQueueDepth(h.apu), 0u);
  EXPECT_EQ(h.apu->in_ports[0], 0x22);
  EXPECT_EQ(h.apu->in_ports[1], 0x33);
}

TEST(apu, queue_timing_rules) {
  ApuHandle h;
  // The first write anchors guest time 5000 to APU cycle 0.
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 0, 1, 5000));
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 1, 2, 5100));
  EXPECT_EQ(h.apu->queue[0].due, 0u);
  EXPECT_EQ(h.apu->queue[1].due, 100u);
  // Running to an earlier guest time still delivers every queued write.
  ASSERT_TRUE(apu_runToGuestCycle(h.apu, 5050, 1 << 20));
  EXPECT_EQ(h.apu->apu_cycles, 101u);
  EXPECT_EQ(h.apu->in_ports[1], 2);
  ASSERT_TRUE(apu_runToGuestCycle(h.apu, 6000, 1 << 20));
  EXPECT_EQ(h.apu->apu_cycles, 1000u);
  // Time going backwards re-anchors, but the write still lands after the
  // one queued before it.
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 2, 3, 9000));  // due 4000
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 2, 4, 100));   // re-anchored at cycle 1000
  EXPECT_EQ(h.apu->queue[2].due, 4000u);
  EXPECT_EQ(h.apu->queue[3].due, 4000u);
  EXPECT_EQ(h.apu->anchor_guest, 100u);
  EXPECT_EQ(h.apu->anchor_apu, 1000u);
  ASSERT_TRUE(apu_runUntilPortQueueEmpty(h.apu, 1 << 20));
  EXPECT_EQ(h.apu->in_ports[2], 4);
  EXPECT_EQ(h.apu->apu_cycles, 4001u);
  // A time the APU has already passed applies on the next cycle.
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 3, 9, 150));  // anchor says cycle 1050
  EXPECT_EQ(h.apu->queue[4].due, 4001u);
  apu_cycle(h.apu);
  EXPECT_EQ(h.apu->in_ports[3], 9);
  // Budget: false when it runs out, the APU left where it stopped.
  ASSERT_TRUE(apu_schedulePortWrite(h.apu, 0, 7, 10000));
  EXPECT_FALSE(apu_runToGuestCycle(h.apu, 10000, 10));
  EXPECT_EQ(h.apu->apu_cycles, 4012u);
  EXPECT_FALSE(apu_runUntilPortQueueEmpty(h.apu, 0));
  // Without an anchor there is no timeline to run to.
  apu_clearPortQueue(h.apu);
  EXPECT_EQ(h.apu->apu_cycles, 4012u);
  EXPECT_TRUE(apu_runToGuestCycle(h.apu, 1u << 30, 0));
  EXPECT_EQ(h.apu->apu_cycles, 4012u);
}

TEST(apu, queue_full_and_snapshot) {
  ApuHandle h;
  for (uint32_t k = 0; k < kApuPortQueueSize; ++k) ASSERT_TRUE(apu_schedulePortWrite(h.apu, 0, uint8_t(k), 100 + k));
  EXPECT_FALSE(apu_schedulePortWrite(h.apu, 0, 0, 5000));
  ApuPortSchedSnapshot* snap = new ApuPortSchedSnapshot;
  apu_port_sched_save(h.apu, snap);
  apu_cycle(h.apu);
  EXPECT_EQ(apu_portQueueDepth(h.apu), kApuPortQueueSize - 1);
  apu_port_sched_restore(h.apu, snap);
  EXPECT_EQ(apu_portQueueDepth(h.apu), kApuPortQueueSize);
  EXPECT_EQ(h.apu->apu_cycles, 0u);
  apu_port_sched_save(h.apu, nullptr);
  apu_port_sched_restore(h.apu, nullptr);
  delete snap;
}

TEST(apu, timers) {
  ApuHandle h;
  Apu* a = h.apu;
  apu_cpuWrite(a, 0xF1, 0x80);  // everything off, boot program kept
  // Target 0 counts 256 inner ticks per output tick, 128 cycles each.
  apu_cpuWrite(a, 0xFA, 0);
  apu_cpuWrite(a, 0xF1, 0x81);
  h.run(128 * 255 - 1);
  EXPECT_EQ(a->timers[0].out, 0);
  h.run(256);
  EXPECT_EQ(apu_cpuRead(a, 0xFD), 1);
  EXPECT_EQ(apu_cpuRead(a, 0xFD), 0);  // reading cleared it
  // Timer 2 ticks every 16 cycles: target 3, 15 output ticks in 720 cycles.
  apu_cpuWrite(a, 0xFC, 3);
  apu_cpuWrite(a, 0xF1, 0x85);
  h.run(16 * 3 * 15 + 8);
  EXPECT_EQ(a->timers[2].out, 15);
  h.run(16 * 3);
  EXPECT_EQ(apu_cpuRead(a, 0xFF), 0);  // the 4-bit counter wrapped on the 16th
  EXPECT_EQ(a->timers[2].out, 0);
  // Re-enabling a running timer keeps its counters; enabling a stopped one
  // clears them.
  h.run(16 * 3 * 2 + 8);
  EXPECT_EQ(a->timers[2].out, 2);
  apu_cpuWrite(a, 0xF1, 0x85);
  EXPECT_EQ(a->timers[2].out, 2);
  apu_cpuWrite(a, 0xF1, 0x81);
  apu_cpuWrite(a, 0xF1, 0x85);
  EXPECT_EQ(a->timers[2].out, 0);
  EXPECT_EQ(a->timers[2].inner, 0);
}

TEST(apu, timer_divider_runs_while_disabled) {
  ApuHandle h;
  Apu* a = h.apu;
  apu_cpuWrite(a, 0xF1, 0x80);
  h.run(300);
  EXPECT_EQ(a->timers[0].divider, (128 - 300 % 128) % 128);
  EXPECT_EQ(a->timers[2].divider, (16 - 300 % 16) % 16);
  apu_cpuWrite(a, 0xFA, 100);
  apu_cpuWrite(a, 0xF1, 0x81);
  h.run(a->timers[0].divider);
  EXPECT_EQ(a->timers[0].inner, 0);
  h.run(1);  // the countdown reached 0: tick, reload
  EXPECT_EQ(a->timers[0].inner, 1);
  EXPECT_EQ(a->timers[0].divider, 127);
  h.run(128);
  EXPECT_EQ(a->timers[0].inner, 2);
}

TEST(apu, bus_registers) {
  ApuHandle h;
  Apu* a = h.apu;
  a->in_ports[0] = 1;
  a->in_ports[1] = 2;
  a->in_ports[2] = 3;
  a->in_ports[3] = 4;
  apu_cpuWrite(a, 0xF1, 0x90);  // clears input ports 0 and 1
  EXPECT_EQ(apu_cpuRead(a, 0xF4), 0);
  EXPECT_EQ(apu_cpuRead(a, 0xF5), 0);
  EXPECT_EQ(apu_cpuRead(a, 0xF6), 3);
  apu_cpuWrite(a, 0xF1, 0xA0);
  EXPECT_EQ(apu_cpuRead(a, 0xF7), 0);
  // $F4-$F7 writes go to the output ports, reads come from the input ports.
  apu_cpuWrite(a, 0xF5, 0x42);
  EXPECT_EQ(a->out_ports[1], 0x42);
  EXPECT_EQ(apu_cpuRead(a, 0xF5), 0);
  EXPECT_EQ(a->aram[0xF5], 0x42);
  // DSP address and data; addresses $80 and up do not write.
  apu_cpuWrite(a, 0xF2, 0x0C);
  apu_cpuWrite(a, 0xF3, 0x7F);
  EXPECT_EQ(apu_cpuRead(a, 0xF2), 0x0C);
  EXPECT_EQ(apu_cpuRead(a, 0xF3), 0x7F);
  apu_cpuWrite(a, 0xF2, 0x8C);
  apu_cpuWrite(a, 0xF3, 0x11);
  EXPECT_EQ(apu_cpuRead(a, 0xF3), 0x7F);  // reads mirror $00-$7F
  apu_cpuWrite(a, 0xF8, 0x5E);
  EXPECT_EQ(apu_cpuRead(a, 0xF8), 0x5E);
  for (uint16_t r : {0xF0, 0xF1, 0xFA, 0xFB, 0xFC}) EXPECT_EQ(apu_cpuRead(a, r), 0) << r;
}

TEST(apu, stores_read_their_target_first) {
  // MOV $FD,A reads the timer output before writing: the read clears it.
  ApuHandle h;
  Apu* a = h.apu;
  apu_cpuWrite(a, 0xF1, 0x00);
  a->timers[0].out = 5;
  const uint8_t prog[] = {0xC4, 0xFD};  // MOV $FD,A
  std::memcpy(&a->aram[0x0200], prog, sizeof prog);
  a->spc->pc = 0x0200;
  spc_runOpcode(a->spc);
  EXPECT_EQ(a->timers[0].out, 0);
}

TEST(apu, stopped_core_keeps_time) {
  ApuHandle h;
  Apu* a = h.apu;
  apu_cpuWrite(a, 0xF1, 0x01);
  a->aram[0x0200] = 0xFF;  // STOP
  a->spc->pc = 0x0200;
  a->spc_cycles_left = 0;
  h.run(128 * 300);
  EXPECT_TRUE(a->spc->stopped);
  EXPECT_EQ(a->spc->pc, 0x0201);
  EXPECT_EQ(a->timers[0].out, 1);
  EXPECT_EQ(dsp_output_ring_write(a->dsp), 128u * 300 / 32);
}

TEST(apu, save_blocks_round_trip) {
  ApuHandle src;
  src.run(20000);  // boot program ran: ports, stack, zero page, DSP samples
  apu_cpuWrite(src.apu, 0xF1, 0x83);
  apu_cpuWrite(src.apu, 0xFB, 7);
  src.run(5000);
  SaveLoadHandler m = state_stream_measure();
  apu_saveload(src.apu, &m);
  ASSERT_EQ(m.position, 65576u + 33664u + 15u);
  std::vector<uint8_t> buf(m.position);
  SaveLoadHandler s = state_stream_memory_save(buf.data(), buf.size());
  apu_saveload(src.apu, &s);
  ASSERT_FALSE(s.failed);
  // The stream puts the timers and ports where the block layout says.
  EXPECT_EQ(buf[65536], 1);  // IPL readable
  EXPECT_EQ(buf[65550], src.apu->out_ports[0]);
  EXPECT_EQ(buf[65554 + 5 + 2], 7);  // timer 1 target

  ApuHandle dst;
  SaveLoadHandler l = state_stream_memory_load(buf.data(), buf.size());
  apu_saveload(dst.apu, &l);
  ASSERT_FALSE(l.failed);
  EXPECT_EQ(0, std::memcmp(src.apu->aram, dst.apu->aram, kApuSaveBlockSize));
  EXPECT_EQ(0, std::memcmp(src.apu->dsp->regs, dst.apu->dsp->regs, kDspSaveBlockSize));
  EXPECT_EQ(0, std::memcmp(&src.apu->spc->a, &dst.apu->spc->a, 15));
  // Both go on identically.
  src.run(3000);
  dst.run(3000);
  EXPECT_EQ(0, std::memcmp(src.apu->aram, dst.apu->aram, kApuSaveBlockSize));
  EXPECT_EQ(src.apu->spc->pc, dst.apu->spc->pc);

  // A short stream fails the handler; the call does not crash.
  SaveLoadHandler shortl = state_stream_memory_load(buf.data(), 1000);
  apu_saveload(dst.apu, &shortl);
  EXPECT_TRUE(shortl.failed);
}

TEST(apu, absent_instance) {
  EXPECT_FALSE(apu_schedulePortWrite(nullptr, 0, 0, 0));
  EXPECT_EQ(apu_portQueueDepth(nullptr), 0u);
  EXPECT_FALSE(apu_runToGuestCycle(nullptr, 0, 10));
  apu_reset(nullptr);
  apu_free(nullptr);
}

// apu_run_cycles(n) skips only stretches where nothing but counters move: it
// must leave the unit exactly as n single cycles do, with timers running,
// port writes due in the middle of a stretch and the S-DSP sampling.
TEST(apu, run_cycles_equals_single_cycles) {
  ApuHandle one, batch;
  for (ApuHandle* h : {&one, &batch}) {
    apu_cpuWrite(h->apu, 0xFA, 3);
    apu_cpuWrite(h->apu, 0xFB, 0);
    apu_cpuWrite(h->apu, 0xFC, 5);
    apu_cpuWrite(h->apu, 0xF1, 0x87);
    // Writes due at odd cycles, some inside SPC700 instructions.
    for (uint32_t k = 0; k < 40; ++k)
      ASSERT_TRUE(apu_schedulePortWrite(h->apu, uint8_t(k), uint8_t(0xA0 + k), 1000 + k * 37 + (k & 1)));
  }
  // Short batches while the writes fall due (a batch must end inside every
  // would-be stretch), then long ones.
  const uint64_t short_steps[] = {1, 2, 3, 4, 5, 6, 7};
  const uint64_t long_steps[] = {31, 32, 33, 100, 127, 128, 129, 1000, 4096};
  uint64_t total = 0;
  for (int round = 0; round < 200; ++round) {
    for (uint64_t n : round < 100 ? std::vector<uint64_t>(std::begin(short_steps), std::end(short_steps))
                                  : std::vector<uint64_t>(std::begin(long_steps), std::end(long_steps))) {
      apu_run_cycles(batch.apu, n);
      apu_timers_catch_up(batch.apu);  // a batch leaves them behind
      one.run(n);
      total += n;
      ASSERT_EQ(one.apu->apu_cycles, batch.apu->apu_cycles);
      ASSERT_EQ(one.apu->spc_cycles_left, batch.apu->spc_cycles_left) << "after " << total;
      ASSERT_EQ(0, std::memcmp(one.apu->timers, batch.apu->timers, sizeof one.apu->timers)) << "after " << total;
      ASSERT_EQ(0, std::memcmp(one.apu->in_ports, batch.apu->in_ports, 4)) << "after " << total;
      ASSERT_EQ(apu_portQueueDepth(one.apu), apu_portQueueDepth(batch.apu)) << "after " << total;
    }
  }
  EXPECT_EQ(0, std::memcmp(one.apu->aram, batch.apu->aram, kApuSaveBlockSize));
  EXPECT_EQ(0, std::memcmp(one.apu->dsp->regs, batch.apu->dsp->regs, kDspSaveBlockSize));
  EXPECT_EQ(0, std::memcmp(&one.apu->spc->a, &batch.apu->spc->a, 15));
  EXPECT_GT(one.apu->timers[2].out + one.apu->timers[0].out, 0);
}

namespace {

// Polls all three timer outputs into the ports, echoes input port 0, and
// every 32 loops gives timer 2 a new target (passing below its inner
// counter) and switches timer 1 on or off; the master volume follows A.
const std::vector<uint8_t> kPollingProgram = {
    0x8F, 0x03, 0xFA,  // MOV $FA,#3
    0x8F, 0x00, 0xFB,  // MOV $FB,#0 (256)
    0x8F, 0x05, 0xFC,  // MOV $FC,#5
    0x8F, 0x07, 0xF1,  // MOV $F1,#7
    0xE4, 0xFD,        // loop: MOV A,$FD
    0xF8, 0xFF,        // MOV X,$FF
    0xC4, 0xF4,        // MOV $F4,A
    0xD8, 0xF5,        // MOV $F5,X
    0xE4, 0xFE,        // MOV A,$FE
    0xC4, 0xF6,        // MOV $F6,A
    0xE4, 0xF4,        // MOV A,$F4
    0xC4, 0xF7,        // MOV $F7,A
    0xAB, 0xE1,        // INC $E1
    0xE4, 0xE1,        // MOV A,$E1
    0x28, 0x1F,        // AND A,#$1F
    0xD0, 0x0E,        // BNE skip
    0xE4, 0xE1,        // MOV A,$E1
    0xC4, 0xFC,        // MOV $FC,A
    0x8D, 0x20,        // MOV Y,#$20
    0xFE, 0xFE,        // DBNZ Y,* (timer 1 ticks meanwhile)
    0x28, 0x20,        // AND A,#$20
    0x08, 0x05,        // OR A,#$05
    0xC4, 0xF1,        // MOV $F1,A
    0x8F, 0x0C, 0xF2,  // skip: MOV $F2,#$0C
    0xC4, 0xF3,        // MOV $F3,A
    0x2F, 0xD3,        // BRA loop
};
// Starts the timers and sleeps: the stopped core only idles.
const std::vector<uint8_t> kSleepingProgram = {0x8F, 0x02, 0xFA, 0x8F, 0x07, 0xF1, 0xEF};

// The program at $0200 and one looping BRR voice, unmuted, so the samples
// show the volume writes.
void load_program_and_voice(Apu* a, const std::vector<uint8_t>& prog) {
  std::memcpy(&a->aram[0x0200], prog.data(), prog.size());
  a->spc->pc = 0x0200;
  for (int k = 0; k < 9; ++k) a->aram[0x1000 + k] = uint8_t(k ? 0x17 * k : 0xB3);
  a->aram[0x0300] = 0x00, a->aram[0x0301] = 0x10, a->aram[0x0302] = 0x00, a->aram[0x0303] = 0x10;
  for (auto [reg, v] : std::initializer_list<std::pair<uint8_t, uint8_t>>{
           {0x6C, 0x00}, {0x5D, 0x03}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x00, 0x7F}, {0x01, 0x7F},
           {0x02, 0x00}, {0x03, 0x10}, {0x05, 0x8F}, {0x06, 0xE0}, {0x4C, 0x01}})
    dsp_write(a->dsp, reg, v);
}

std::vector<uint8_t> save_block(Apu* a) { return save_block_of(a, apu_saveload); }

uint32_t next_random(uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 8;
}

}  // namespace

// The same on SPC700 programs that read, reprogram and stop the timers while
// a voice plays, with batches of every size: a batch brings the timers up to
// date only when the program touches them, so a read of $FD-$FF, a new
// target or an enable in the middle of a batch must see exactly what cycle
// by cycle stepping shows, and the S-DSP must sample between the same
// instructions.
TEST(apu, run_cycles_equals_single_cycles_on_timer_programs) {
  for (const std::vector<uint8_t>* prog : {&kPollingProgram, &kSleepingProgram}) {
    SCOPED_TRACE(prog == &kPollingProgram ? "polling" : "sleeping");
    ApuHandle one, batch;
    for (ApuHandle* h : {&one, &batch}) {
      load_program_and_voice(h->apu, *prog);
      for (uint32_t k = 0; k < 60; ++k)
        ASSERT_TRUE(apu_schedulePortWrite(h->apu, uint8_t(k), uint8_t(0x40 + k), 500 + k * 211 + (k % 3)));
    }
    uint32_t seed = 12345;
    uint64_t total = 0, ticks_one = 0, ticks_batch = 0;
    while (total < 200000) {
      const uint32_t r = next_random(&seed);
      const uint64_t n = (r >> 8) % 7 == 0 ? 1 + r % 4000 : 1 + r % 40;
      uint64_t t0 = g_apu_timer0_total_ticks;
      one.run(n);
      ticks_one += g_apu_timer0_total_ticks - t0;
      t0 = g_apu_timer0_total_ticks;
      apu_run_cycles(batch.apu, n);
      apu_timers_catch_up(batch.apu);  // a batch leaves them behind
      ticks_batch += g_apu_timer0_total_ticks - t0;
      total += n;
      const Apu* x = one.apu;
      const Apu* y = batch.apu;
      ASSERT_EQ(x->apu_cycles, y->apu_cycles);
      ASSERT_EQ(x->cycle_count, y->cycle_count);
      ASSERT_EQ(x->spc_cycles_left, y->spc_cycles_left) << "after " << total;
      ASSERT_EQ(0, std::memcmp(x->timers, y->timers, sizeof x->timers)) << "after " << total;
      ASSERT_EQ(0, std::memcmp(x->in_ports, y->in_ports, 4)) << "after " << total;
      ASSERT_EQ(0, std::memcmp(x->out_ports, y->out_ports, 4)) << "after " << total;
      ASSERT_EQ(0, std::memcmp(&x->spc->a, &y->spc->a, 15)) << "after " << total;
      ASSERT_EQ(ticks_one, ticks_batch) << "after " << total;
    }
    EXPECT_EQ(0, std::memcmp(one.apu->aram, batch.apu->aram, kApuSaveBlockSize));
    EXPECT_EQ(0, std::memcmp(one.apu->dsp->regs, batch.apu->dsp->regs, kDspSaveBlockSize));
    EXPECT_GT(ticks_one, 0u);
    // A batch leaves the timers behind; the save block holds them as of the
    // last cycle run all the same.
    one.run(777);
    apu_run_cycles(batch.apu, 777);
    EXPECT_EQ(save_block(one.apu), save_block(batch.apu));
  }
}

// A frame's samples do not depend on how the CPU side splits its catch-ups:
// the CPU writes the ports at guest times of its own, catching the APU up
// only to each write's instant first (as the port write path does); one side
// brings the APU up to the CPU's time at many points in between, the other
// only at each frame's end, and the two must hand the same frames of sound
// and leave the same APU behind.
TEST(apu, a_frames_samples_do_not_depend_on_the_catch_up_points) {
  ApuHandle fine, coarse;
  for (ApuHandle* h : {&fine, &coarse}) load_program_and_voice(h->apu, kPollingProgram);
  const auto write_at = [](Apu* a, uint8_t port, uint8_t v, uint64_t g) {
    if (a->anchor_valid && g >= a->anchor_guest) {
      const uint64_t at = a->anchor_apu + (g - a->anchor_guest);
      if (at > a->apu_cycles) apu_run_cycles(a, at - a->apu_cycles);
    }
    ASSERT_TRUE(apu_schedulePortWrite(a, port, v, g));
  };
  uint32_t seed = 777;
  uint64_t g = 0;
  for (int frame = 0; frame < 40; ++frame) {
    const uint64_t frame_end = uint64_t(frame + 1) * 17088;
    while (true) {
      const uint32_t r = next_random(&seed);
      g += 1 + r % 900;
      if (g >= frame_end) break;
      if (r & 1) {  // the CPU writes a port
        const uint8_t port = uint8_t(r >> 4), v = uint8_t(r >> 8);
        write_at(fine.apu, port, v, g);
        write_at(coarse.apu, port, v, g);
      } else {  // the fine side looks at the APU
        ASSERT_TRUE(apu_runToGuestCycle(fine.apu, g, 1 << 20));
      }
    }
    g = frame_end;
    for (ApuHandle* h : {&fine, &coarse}) ASSERT_TRUE(apu_runToGuestCycle(h->apu, frame_end, 1 << 20));
    ASSERT_EQ(fine.apu->apu_cycles, coarse.apu->apu_cycles) << "frame " << frame;
    ASSERT_EQ(dsp_available(fine.apu->dsp), dsp_available(coarse.apu->dsp)) << "frame " << frame;
    for (uint32_t k = 0; k < dsp_available(fine.apu->dsp); ++k) {
      int16_t l1, r1, l2, r2;
      dsp_peek(fine.apu->dsp, k, &l1, &r1);
      dsp_peek(coarse.apu->dsp, k, &l2, &r2);
      ASSERT_TRUE(l1 == l2 && r1 == r2) << "frame " << frame << " sample " << k;
    }
    dsp_advance(fine.apu->dsp, dsp_available(fine.apu->dsp));
    dsp_advance(coarse.apu->dsp, dsp_available(coarse.apu->dsp));
  }
  EXPECT_EQ(0, std::memcmp(fine.apu->aram, coarse.apu->aram, kApuSaveBlockSize));
  EXPECT_EQ(0, std::memcmp(fine.apu->dsp->regs, coarse.apu->dsp->regs, 884));
  EXPECT_EQ(0, std::memcmp(&fine.apu->spc->a, &coarse.apu->spc->a, 15));
}
