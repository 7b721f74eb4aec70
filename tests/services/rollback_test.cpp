// Rollback images and the execution block on the save-state test cartridge.
#include "services/rollback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/apu.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "hw/neighbours.h"
#include "runtime/interp_sched.h"
#include "services/snapshot.h"
#include "state_machine.h"
#include "util/state_stream.h"

using state_test::StateMachine;

namespace {

// Each test boots its own StateMachine, but the machine it drives lives in globals such as g_snes,
// g_cpu and the pacing counters, so TearDown shuts it down before the next test boots.
class rollback : public ::testing::Test {
 protected:
  void TearDown() override { sm.shutdown(); }
  // This has to stay a void function: ASSERT_TRUE expands to a bare return, which leaves this
  // helper and not the test that called it.
  void boot(const RtlGameInfo* base = nullptr) { ASSERT_TRUE(sm.boot(base)); }
  // The buffer starts at the upper bound and is cut to the bytes really written. Tests find the
  // tail by counting kRollbackTail back from the end, so an untrimmed image would put every tail
  // offset in the wrong place.
  std::vector<uint8_t> image() {
    std::vector<uint8_t> buf(RtlRollbackSnapshotBound());
    size_t n = RtlRollbackSaveToMemory(buf.data(), buf.size());
    EXPECT_GT(n, 0u);
    buf.resize(n);
    return buf;
  }
  // The samples the S-DSP wrote during one frame, hashed, then handed to the
  // host renderer like a real frame.
  uint64_t frame(uint32_t pad) {
    Dsp* dsp = g_snes->apu->dsp;
    uint32_t before = dsp_output_ring_write(dsp);
    RtlRunFrame(pad);
    uint32_t after = dsp_output_ring_write(dsp);
    static DspOutputRingSnapshot ring;
    dsp_output_ring_save(dsp, &ring);
    // The write cursor is a running count, not a ring index, so unsigned subtraction gives the
    // number of samples even across a 32-bit wrap. Hashing the count first makes a frame of a
    // different length differ as well.
    uint32_t produced = after - before;
    uint64_t h = state_test::fnv1a(&produced, 4);
    for (uint32_t i = before; i != after; i++) h = state_test::fnv1a(&ring.ring[(i % kDspRingFrames) * 2], 4, h);
    sm.draw();
    sm.render_audio();
    // The factors 3 and 5 keep equal WRAM and picture hashes from cancelling under XOR. The shift
    // leaves only the low 16 bits of the frame counter, in the top of the result: counter 40 gives
    // 0x0028 there.
    return h ^ sm.wram_hash() * 3 ^ sm.picture_hash() * 5 ^ uint64_t(snes_frame_counter) << 48;
  }
  StateMachine sm;
};

// Copies the value out because offsets into an image need not be aligned for T. There is no bounds
// check; the caller must leave sizeof(T) bytes behind offset.
template <typename T>
T at(const uint8_t* block, size_t offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

}  // namespace

// Every global the block carries gets a sentinel; the block must hold each at
// its offset, zeros in every gap, and give them all back.
TEST_F(rollback, execution_block_offsets_and_round_trip) {
  boot();
  for (int f = 0; f < 5; f++) sm.host_frame(0);
  // The fill below also overwrites the WRAM pointer, so it is kept here and put back before
  // anything can follow it.
  uint8_t* wram = g_cpu.wram;
  std::memset(&g_cpu, 0xC3, sizeof g_cpu);
  g_cpu.wram = wram;
  g_cpu.master_cycles = 0x1122334455667788ull;
  ApuPortSchedSnapshot sched;
  std::memset(&sched, 0xA7, sizeof sched);
  apu_port_sched_restore(g_snes->apu, &sched);
  g_snes->master_clock = 0x0102030405060708ull;
  g_apu_pace_cycles_estimate = 0x1111;
  g_main_cpu_cycles_estimate = 0x5555;
  // The fields land in three places in the block: the first three at 16520, 16528 and 16536, the 1
  // as a single byte at 16556, and the nested frame clock at 18536 to 18560.
  RtlApuPacing pacing{0x2222, 0x3333, 0x4444, 1, {0x6661, 0x6662, 0x6663, 0x6664}};
  rtl_apu_pacing_set(&pacing);
  snes_frame_counter = 0x77777777;
  InterpBridgeRbState bridge;
  std::memset(&bridge, 0x5B, sizeof bridge);
  std::memcpy(bridge.magic, "SRBI", 4);
  interp_bridge_rb_state_load(&bridge);
  InterpBridgeRbState bridge_now;
  // The block is compared with what the bridge reports after the load, not with the raw fill, so
  // the check does not depend on the bridge keeping every filled byte. The PPU residue below is
  // handled the same way.
  interp_bridge_rb_state_save(&bridge_now);
  g_memsel = 0x01;
  g_tessera_last_hdmaen = 0x9C;
  // The block keeps this as a flag, not a count: 5 is stored as 1 at offset 17586, and loading
  // gives back 1.
  g_interp_apu_driving = 5;
  snes_refresh_state_set(0xAAAA, 0xBBBB);
  dma_hdma_pending_init_set(g_snes->dma, 0x3E);
  PpuRbResidue residue;
  std::memset(&residue, 0x6D, sizeof residue);
  ppu_rb_residue_set(g_snes->ppu, &residue);
  PpuRbResidue residue_now;
  ppu_rb_residue_get(g_snes->ppu, &residue_now);

  static uint8_t block[kExecutionBlockSize];
  rtl_execution_block_fill(block);
  // The block opens with four magic bytes and a little-endian 32-bit version, 7, which puts
  // CpuState at offset 8.
  EXPECT_EQ(std::memcmp(block, "RBRS\x07\0\0\0", 8), 0);
  CpuState cpu;
  std::memcpy(&cpu, block + 8, sizeof cpu);
  // A host address means nothing in a saved image, so the block holds null here. The load must
  // keep the live pointer, which is checked at the end of the test.
  EXPECT_EQ(cpu.wram, nullptr);
  EXPECT_EQ(cpu.master_cycles, 0x1122334455667788ull);
  EXPECT_EQ(cpu.A, 0xC3C3);
  EXPECT_EQ(std::memcmp(block + 64, &sched, sizeof sched), 0);
  struct U64 {
    size_t offset;
    uint64_t want;
  };
  for (U64 f : {U64{16504, 0x0102030405060708ull}, U64{16512, 0x1111}, U64{16520, 0x2222}, U64{16528, 0x3333},
                U64{16536, 0x4444}, U64{16544, 0x5555}, U64{17592, 0xAAAA}, U64{17600, 0xBBBB}, U64{18536, 0x6661},
                U64{18544, 0x6662}, U64{18552, 0x6663}, U64{18560, 0x6664}})
    EXPECT_EQ(at<uint64_t>(block, f.offset), f.want) << f.offset;
  EXPECT_EQ(at<uint32_t>(block, 16552), 0x77777777u);
  EXPECT_EQ(block[16556], 1);
  EXPECT_EQ(std::memcmp(block + 16560, &bridge_now, sizeof bridge_now), 0);
  EXPECT_EQ(block[17584], 0x01);
  EXPECT_EQ(block[17585], 0x9C);
  EXPECT_EQ(block[17586], 1);
  EXPECT_EQ(block[17608], 0x3E);
  EXPECT_EQ(std::memcmp(block + 17616, &residue_now, sizeof residue_now), 0);
  struct Gap {
    size_t from, to;
  };
  // Ranges are half open. The flag byte at 16556 is followed by a field at 16560, for example, so
  // bytes 16557 to 16559 must be zero. Stray padding would make blocks of the same state compare
  // unequal.
  for (Gap g : {Gap{64 + sizeof(ApuPortSchedSnapshot), 16504}, Gap{16557, 16560}, Gap{16560 + sizeof(InterpBridgeRbState) + 5, 17584},
                Gap{17587, 17592}, Gap{17609, 17616}})
    for (size_t i = g.from; i < g.to; i++) ASSERT_EQ(block[i], 0) << "padding byte " << i;

  // An image carries the block behind the snapshot and a zero extra length.
  std::vector<uint8_t> img = image();
  // n is the offset of the 32-bit extra length that starts the tail; the block follows at n + 4,
  // and any game extra lies directly in front of n.
  size_t n = img.size() - kRollbackTail;
  EXPECT_EQ(std::memcmp(img.data(), "SLTR", 4), 0);
  EXPECT_EQ(at<uint32_t>(img.data(), n), 0u);
  EXPECT_EQ(std::memcmp(img.data() + n + 4, "RBRS\x07\0\0\0", 8), 0);

  // Scramble everything, load: every global comes back.
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.wram = wram;
  g_apu_pace_cycles_estimate = g_main_cpu_cycles_estimate = 0;
  RtlApuPacing zero{};
  rtl_apu_pacing_set(&zero);
  snes_frame_counter = 0;
  g_memsel = 0;
  g_tessera_last_hdmaen = 0;
  g_interp_apu_driving = 0;
  snes_refresh_state_set(0, 0);
  dma_hdma_pending_init_set(g_snes->dma, 0);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(img.data(), img.size()));
  static uint8_t again[kExecutionBlockSize];
  rtl_execution_block_fill(again);
  // Filling a second block from the loaded globals and comparing it whole covers every stored
  // field at once, including those without a check of their own.
  EXPECT_EQ(std::memcmp(block, again, kExecutionBlockSize), 0);
  EXPECT_EQ(g_cpu.wram, wram);
  EXPECT_EQ(g_interp_apu_driving, 1u);
}

TEST_F(rollback, a_rolled_back_machine_replays_the_same_120_frames) {
  boot();
  // The 40 frames of input bring the machine to a state well past boot before the image is taken.
  // Later inputs use pad_at(40 + f) in both passes, so the replay sees the same pads.
  for (int f = 0; f < 40; f++) frame(state_test::pad_at(f));
  std::vector<uint8_t> img = image();
  std::vector<uint64_t> first;
  for (int f = 0; f < 120; f++) first.push_back(frame(state_test::pad_at(40 + f)));
  uint64_t gen = RtlStateGeneration();
  ASSERT_TRUE(RtlRollbackLoadFromMemory(img.data(), img.size()));
  // A rollback load leaves the state generation alone, whereas committing a rewind selection
  // raises it by one.
  EXPECT_EQ(RtlStateGeneration(), gen);
  // Stops at the first frame that differs, since the frames after it start from a state that has
  // already diverged.
  for (int f = 0; f < 120; f++) ASSERT_EQ(frame(state_test::pad_at(40 + f)), first[f]) << "frame " << 40 + f;
}

TEST_F(rollback, output_ring_samples_survive_the_load) {
  boot();
  for (int f = 0; f < 10; f++) RtlRunFrame(0);
  std::vector<uint8_t> img = image();
  for (int f = 0; f < 3; f++) RtlRunFrame(0);
  static DspOutputRingSnapshot before, after;
  // Taken after the three extra frames, not with the image. Equality after the load therefore
  // means the live ring was left in place, rather than replaced by the ring of the image's moment.
  dsp_output_ring_save(g_snes->apu->dsp, &before);
  ASSERT_TRUE(RtlRollbackLoadFromMemory(img.data(), img.size()));
  dsp_output_ring_save(g_snes->apu->dsp, &after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(rollback, images_with_bad_tails_are_refused) {
  boot();
  for (int f = 0; f < 6; f++) RtlRunFrame(0);
  std::vector<uint8_t> good = image();
  // Moves the live machine one frame past the good image, so a refused load that had already
  // written part of its state would show up against the state saved next.
  RtlRunFrame(0);
  std::vector<uint8_t> state = [] {
    // Called with a null buffer and no room, the save only returns the size it needs; the second
    // call writes the bytes.
    std::vector<uint8_t> v(RtlSaveSnapshotToMemory(nullptr, 0));
    RtlSaveSnapshotToMemory(v.data(), v.size());
    return v;
  }();
  size_t n = good.size() - kRollbackTail;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> v6 = good, huge = good, over = good, magic = good;
  // n + 4 is the start of the block and 4 more skips its magic, so this changes the low version
  // byte from 7 to 6.
  v6[n + 4 + 4] = 6;
  std::memset(huge.data() + n, 0xFF, 4);  // extra length 0xFFFFFFFF
  uint32_t e = uint32_t(n + 1);           // one byte more than lies in front of the tail
  std::memcpy(over.data() + n, &e, 4);
  magic[n + 4] = 'X';
  // In the first case n is 0: the tail is intact but there is no snapshot in front of it.
  const Case cases[] = {{"tail only", std::vector<uint8_t>(good.end() - kRollbackTail, good.end())},
                        {"version 6 block", v6},
                        {"extra length 0xFFFFFFFF", huge},
                        {"extra longer than the image", over},
                        {"bad magic", magic}};
  for (const Case& c : cases) {
    EXPECT_FALSE(RtlRollbackLoadFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
    std::vector<uint8_t> now(state.size());
    RtlSaveSnapshotToMemory(now.data(), now.size());
    EXPECT_TRUE(now == state) << c.name;
  }
  EXPECT_FALSE(RtlRollbackLoadFromMemory(nullptr, good.size()));
  // The hashed part leaves out the last 18568 bytes, the block's size: its last field starts at
  // 18560 and takes 8. An image shorter than that gives 0, and 20000 - 18568 = 1432.
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(18567), 0u);
  EXPECT_EQ(RtlNetplaySnapshotHashedBytes(20000), 1432u);
}

TEST_F(rollback, stream_form_and_old_blocks) {
  boot();
  for (int f = 0; f < 4; f++) RtlRunFrame(0);
  // The stream form is a 32-bit length followed by the block, so block offset 4, the version, is
  // stream offset 8.
  std::vector<uint8_t> buf(kExecutionBlockSize + 4);
  SaveLoadHandler out = state_stream_memory_save(buf.data(), buf.size());
  RtlSaveExecutionState(&out);
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(at<uint32_t>(buf.data(), 0), kExecutionBlockSize);
  uint32_t counter = snes_frame_counter;
  RtlRunFrame(0);
  SaveLoadHandler in = state_stream_memory_load(buf.data(), buf.size());
  ASSERT_TRUE(RtlLoadExecutionState(&in));
  // Loading from the stream and putting the state into the globals are separate calls; the counter
  // is checked only after both.
  RtlApplyExecutionState();
  EXPECT_EQ(snes_frame_counter, counter);

  // A version-6 block of 18,536 bytes keeps the live frame clock.
  std::vector<uint8_t> old(4 + kExecutionBlockOldSize);
  uint32_t len = kExecutionBlockOldSize;
  std::memcpy(old.data(), &len, 4);
  // The old layout is a plain prefix of the current one. It ends at 18536, exactly where the frame
  // clock starts, so an old block has no clock values to give and 91 to 94 must survive.
  std::memcpy(old.data() + 4, buf.data() + 4, kExecutionBlockOldSize);
  old[4 + 4] = 6;
  RtlApuPacing live{};
  rtl_apu_pacing_get(&live);
  live.frame_clock = {91, 92, 93, 94};
  rtl_apu_pacing_set(&live);
  SaveLoadHandler in6 = state_stream_memory_load(old.data(), old.size());
  ASSERT_TRUE(RtlLoadExecutionState(&in6));
  RtlApplyExecutionState();
  RtlApuPacing now{};
  rtl_apu_pacing_get(&now);
  EXPECT_EQ(now.frame_clock.ext_frame_start, 91u);
  EXPECT_EQ(now.frame_clock.last_frame_length, 94u);

  // A long block that says version 6, or another length, is not taken.
  buf[4 + 4] = 6;
  SaveLoadHandler bad = state_stream_memory_load(buf.data(), buf.size());
  EXPECT_FALSE(RtlLoadExecutionState(&bad));
  len = 1000;
  std::memcpy(buf.data(), &len, 4);
  SaveLoadHandler odd = state_stream_memory_load(buf.data(), buf.size());
  EXPECT_FALSE(RtlLoadExecutionState(&odd));
  // Only the four length bytes were consumed: a length of 1000 is turned down before any of the
  // block is read.
  EXPECT_EQ(odd.position, 4u);
}

TEST_F(rollback, producer_cursor_and_peer_images) {
  boot();
  for (int f = 0; f < 3; f++) RtlRunFrame(0);
  Dsp* dsp = g_snes->apu->dsp;
  uint32_t cursor = RtlAudioProducerCursor();
  EXPECT_EQ(cursor, dsp_output_ring_write(dsp));
  static DspOutputRingSnapshot ring;
  dsp_output_ring_save(dsp, &ring);
  RtlAudioRewindProducer(ring.ring_read - 10);  // behind the reader: stops at it
  EXPECT_EQ(dsp_output_ring_write(dsp), ring.ring_read);
  // The same call also moves the cursor forward again. The comparison with the saved ring further
  // down shows that neither move disturbed the samples.
  RtlAudioRewindProducer(cursor);
  EXPECT_EQ(dsp_output_ring_write(dsp), cursor);

  // A peer image is taken with a silent ring, and the live ring comes back.
  std::vector<uint8_t> peer(RtlRollbackSnapshotBound());
  size_t n = RtlNetplaySnapshotToMemory(peer.data(), peer.size());
  ASSERT_GT(n, 0u);
  static DspOutputRingSnapshot after;
  dsp_output_ring_save(dsp, &after);
  EXPECT_EQ(std::memcmp(&ring, &after, sizeof ring), 0);
  static DspOutputRingSnapshot silent{};
  dsp_output_ring_restore(dsp, &silent);
  std::vector<uint8_t> quiet(RtlRollbackSnapshotBound());
  size_t q = RtlRollbackSaveToMemory(quiet.data(), quiet.size());
  ASSERT_EQ(q, n);
  // A plain rollback image taken with the ring zeroed must equal the peer image byte for byte, so
  // what happens to be in the local audio ring has no influence on a peer image.
  EXPECT_EQ(std::memcmp(quiet.data(), peer.data(), n), 0);

  // The same for a snapshot file.
  tessera_test::TempDir dir;
  const std::string quiet_file = dir.file("quiet.sav"), blanked = dir.file("blanked.sav");
  // The ring is still silent from the restore above, so this ordinary save is the reference. The
  // real samples go back in before the blanked save, which then has something to leave out.
  ASSERT_TRUE(RtlSaveSnapshot(quiet_file.c_str()));
  dsp_output_ring_restore(dsp, &ring);
  ASSERT_TRUE(RtlSaveSnapshotRingBlanked(blanked.c_str()));
  EXPECT_TRUE(tessera_test::read_file(blanked) == tessera_test::read_file(quiet_file));
  dsp_output_ring_save(dsp, &after);
  EXPECT_EQ(std::memcmp(&ring, &after, sizeof ring), 0);
}

namespace {
uint32_t s_extra_value;
bool s_extra_load_fails;
// An upper limit for sizing the buffer, deliberately larger than the 4 bytes extra_save writes, so
// the test can tell the bound from the length actually stored.
uint32_t extra_size() { return 16; }
uint32_t extra_save(void* dst, uint32_t room) {
  if (room < 4) return 0;
  std::memcpy(dst, &s_extra_value, 4);
  return 4;
}
int extra_load(const void* src, uint32_t length) {
  // Like a real game, look at the bytes before judging the length.
  if (static_cast<const uint8_t*>(src)[0] == 0xEE) return 0;
  // Refuses before touching s_extra_value, so a failed load leaves the game's value as it was.
  if (length != 4 || s_extra_load_fails) return 0;
  std::memcpy(&s_extra_value, src, 4);
  return 1;
}
}  // namespace

TEST_F(rollback, the_game_extra_round_trips_and_a_failing_one_puts_everything_back) {
  RtlGameInfo info{};
  info.rollback_extra_size = extra_size;
  info.rollback_save = extra_save;
  info.rollback_load = extra_load;
  boot(&info);
  for (int f = 0; f < 8; f++) RtlRunFrame(0);
  s_extra_value = 1234;
  std::vector<uint8_t> img = image();
  size_t n = img.size() - kRollbackTail;
  EXPECT_EQ(at<uint32_t>(img.data(), n), 4u);
  EXPECT_EQ(at<uint32_t>(img.data(), n - 4), 1234u);
  // The bound counts the 16 bytes the game declares, although this image carries only 4.
  EXPECT_EQ(RtlRollbackSnapshotBound(), kRollbackSnapshotRoom + kRollbackTail + 16);

  for (int f = 0; f < 3; f++) RtlRunFrame(0);
  s_extra_value = 99;
  ASSERT_TRUE(RtlRollbackLoadFromMemory(img.data(), img.size()));
  EXPECT_EQ(s_extra_value, 1234u);

  for (int f = 0; f < 3; f++) RtlRunFrame(0);
  s_extra_value = 77;
  std::vector<uint8_t> before(RtlSaveSnapshotToMemory(nullptr, 0));
  RtlSaveSnapshotToMemory(before.data(), before.size());
  static uint8_t block_before[kExecutionBlockSize], block_after[kExecutionBlockSize];
  rtl_execution_block_fill(block_before);
  // The image itself is sound, so the refusal comes from the game's hook alone. Snapshot,
  // execution block and extra value must then all read as they did before the attempt.
  s_extra_load_fails = true;
  EXPECT_FALSE(RtlRollbackLoadFromMemory(img.data(), img.size()));
  // Cleared so that the loads below are turned down for their lengths and not by this flag.
  s_extra_load_fails = false;
  std::vector<uint8_t> after(before.size());
  RtlSaveSnapshotToMemory(after.data(), after.size());
  EXPECT_TRUE(after == before);
  rtl_execution_block_fill(block_after);
  EXPECT_EQ(std::memcmp(block_before, block_after, kExecutionBlockSize), 0);
  EXPECT_EQ(s_extra_value, 77u);

  // Extra lengths the image cannot hold never reach the game's hook (it would
  // read far outside the buffer).
  for (uint32_t bad : {0xFFFFFFFFu, uint32_t(n + 1)}) {
    std::vector<uint8_t> wild = img;
    std::memcpy(wild.data() + n, &bad, 4);
    EXPECT_FALSE(RtlRollbackLoadFromMemory(wild.data(), wild.size())) << bad;
  }
  EXPECT_EQ(s_extra_value, 77u);
}
