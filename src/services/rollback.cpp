/*
 * Captures the machine's execution state into one packed block and writes it back. fill() gathers
 * the block from live globals and hardware, apply() is its mirror, and both the memory image and
 * the stream form are built on that pair. A memory load checks the tail first, then loads the
 * snapshot, then the game's extra, and applies the block last. The stream form takes two calls:
 * RtlLoadExecutionState parks a checked block in s_pending and RtlApplyExecutionState puts it into
 * effect. Loads and silent captures share s_ring_copy, so one must not run inside or alongside
 * another.
 */
#include "services/rollback.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "hw/apu.h"
#include "hw/apu_lock.h"
#include "hw/cart.h"
#include "hw/coproc/cx4.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_sched.h"
#include "runtime/io.h"
#include "runtime/rtl.h"
#include "services/snapshot.h"
#include "util/state_stream.h"

namespace {

// The execution block as it lies in an image, little-endian.
#pragma pack(push, 1)
struct ExecutionState {
  char magic[4];
  uint32_t version;
  uint8_t cpu[56];
  uint8_t apu_sched[16440];
  uint64_t master_clock;
  uint64_t apu_pace_cycles_estimate;
  uint64_t apu_last_sync_cycles;
  uint64_t apu_last_sync_master;
  uint64_t apu_frame_start_master;
  uint64_t main_cpu_cycles_estimate;
  uint32_t frame_counter;
  uint8_t frame_time_valid;
  uint8_t zero1[3];
  uint8_t bridge[584];
  // The beam-timed frame driver keeps its resume PC and WAI-halt flag apart
  // from the bridge; without them a rolled-back guest resumes at the wrong
  // instruction. They use the first spare bytes of the bridge's area.
  uint32_t driver_resume_pc;
  uint8_t driver_wai_halted;
  // Pads the bridge's area to 1,024 bytes (584 + 4 + 1 + 435), so memsel stays at offset 17584. A
  // new field here must take its bytes from this padding.
  uint8_t zero_bridge[435];
  uint8_t memsel;
  uint8_t last_hdmaen;
  uint8_t apu_driving;
  uint8_t zero2[5];
  uint64_t refresh_phase;
  uint64_t refresh_charged;
  uint8_t hdma_pending;
  uint8_t zero3[7];
  uint8_t ppu_residue[920];
  // Has to stay last: a version 6 block is this struct cut off at 18,536 bytes, and these 32 bytes
  // make up the difference.
  uint8_t frame_clock[32];
};
#pragma pack(pop)
// Blocks are copied in and out as raw bytes, so a field that moved would misread stored images
// whose magic and version still match. These checks turn such a move into a build error.
static_assert(sizeof(ExecutionState) == kExecutionBlockSize, "execution block is 18,568 bytes");
static_assert(offsetof(ExecutionState, apu_sched) == 64, "execution block layout");
static_assert(offsetof(ExecutionState, master_clock) == 16504, "execution block layout");
static_assert(offsetof(ExecutionState, frame_counter) == 16552, "execution block layout");
static_assert(offsetof(ExecutionState, bridge) == 16560, "execution block layout");
static_assert(offsetof(ExecutionState, memsel) == 17584, "execution block layout");
static_assert(offsetof(ExecutionState, refresh_phase) == 17592, "execution block layout");
static_assert(offsetof(ExecutionState, hdma_pending) == 17608, "execution block layout");
static_assert(offsetof(ExecutionState, ppu_residue) == 17616, "execution block layout");
static_assert(offsetof(ExecutionState, frame_clock) == kExecutionBlockOldSize, "execution block layout");
static_assert(sizeof(CpuState) == 56 && offsetof(CpuState, wram) == 24, "CpuState is stored as it lies in memory");
// The schedule may be smaller than its area, and fill() leaves the rest zero. The three areas
// below must match their structs exactly, so a change in one of those structs needs a new layout.
static_assert(sizeof(ApuPortSchedSnapshot) <= sizeof(ExecutionState::apu_sched), "port schedule fits its area");
static_assert(sizeof(InterpBridgeRbState) == sizeof(ExecutionState::bridge), "bridge state area");
static_assert(sizeof(PpuRbResidue) == sizeof(ExecutionState::ppu_residue), "PPU residue area");
static_assert(sizeof(RtlApuFrameClock) == sizeof(ExecutionState::frame_clock), "frame clock area");

// Pending stream-form block.
ExecutionState s_pending;
// Set when a stream load has parked a usable block, and cleared by the next load or apply, so one
// block is applied at most once.
bool s_pending_valid;
// The parked block is the old length and lacks a frame clock.
bool s_pending_short;

// The live output ring while a rollback load or a peer image runs, and the
// silent ring peers' images are taken with.
DspOutputRingSnapshot s_ring_copy;
const DspOutputRingSnapshot s_silent_ring{};

// Null when the machine, its APU or the DSP does not exist.
Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }
Cx4* machine_cx4() { return g_snes && g_snes->cart ? g_snes->cart->cx4 : nullptr; }

// Takes no lock of its own. Without a machine the hardware parts stay zero, but the globals are
// still recorded.
void fill(ExecutionState* b) {
  std::memset(b, 0, sizeof(*b));
  std::memcpy(b->magic, "RBRS", 4);
  b->version = kExecutionBlockVersion;
  std::memcpy(b->cpu, &g_cpu, sizeof(CpuState));
  constexpr size_t kPointerBytes = sizeof(CpuState::wram);
  // The WRAM pointer is a host address, meaningless in another process, so its bytes are stored as
  // zero. apply() keeps the live pointer instead.
  std::memset(b->cpu + offsetof(CpuState, wram), 0, kPointerBytes);
  Snes* snes = g_snes;
  if (snes && snes->apu) {
    ApuPortSchedSnapshot sched;
    apu_port_sched_save(snes->apu, &sched);
    std::memcpy(b->apu_sched, &sched, sizeof(sched));
  }
  b->master_clock = snes ? snes->master_clock : 0;
  RtlApuPacing pacing{};
  rtl_apu_pacing_get(&pacing);
  b->apu_pace_cycles_estimate = g_apu_pace_cycles_estimate;
  b->apu_last_sync_cycles = pacing.last_sync_cycles;
  b->apu_last_sync_master = pacing.last_sync_master;
  b->apu_frame_start_master = pacing.frame_start_master;
  b->main_cpu_cycles_estimate = g_main_cpu_cycles_estimate;
  b->frame_counter = snes_frame_counter;
  b->frame_time_valid = pacing.frame_time_valid ? 1 : 0;
  InterpBridgeRbState bridge;
  // Clears bytes that the save call may leave unwritten, such as padding, so they do not carry
  // stack contents into the image.
  std::memset(&bridge, 0, sizeof(bridge));
  interp_bridge_rb_state_save(&bridge);
  std::memcpy(b->bridge, &bridge, sizeof(bridge));
  b->driver_resume_pc = snes_beam_frame_driver_resume_pc();
  b->driver_wai_halted = snes_beam_frame_driver_wai_halted() ? 1 : 0;
  b->memsel = g_memsel;
  b->last_hdmaen = g_tessera_last_hdmaen;
  b->apu_driving = g_interp_apu_driving ? 1 : 0;
  snes_refresh_state_get(&b->refresh_phase, &b->refresh_charged);
  b->hdma_pending = snes ? dma_hdma_pending_init_get(snes->dma) : 0;
  if (snes && snes->ppu) {
    PpuRbResidue residue;
    ppu_rb_residue_get(snes->ppu, &residue);
    std::memcpy(b->ppu_residue, &residue, sizeof(residue));
  }
  std::memcpy(b->frame_clock, &pacing.frame_clock, sizeof(pacing.frame_clock));
}

// Expects a block that has already passed block_ok(); nothing is checked here. Parts whose
// hardware is absent are skipped.
void apply(const ExecutionState* b) {
  // The block holds zero in place of this pointer, so it is saved across the copy. Without that
  // the guest CPU would be left with a null WRAM.
  uint8_t* wram = g_cpu.wram;
  std::memcpy(&g_cpu, b->cpu, sizeof(CpuState));
  g_cpu.wram = wram;
  Snes* snes = g_snes;
  if (snes && snes->apu) {
    ApuPortSchedSnapshot sched;
    std::memcpy(&sched, b->apu_sched, sizeof(sched));
    apu_port_sched_restore(snes->apu, &sched);
  }
  if (snes) snes->master_clock = b->master_clock;
  snes_frame_counter = b->frame_counter;
  g_apu_pace_cycles_estimate = b->apu_pace_cycles_estimate;
  g_main_cpu_cycles_estimate = b->main_cpu_cycles_estimate;
  // The pacing struct is rebuilt whole from the block and set in one call, the counterpart of the
  // single get in fill().
  RtlApuPacing pacing{};
  pacing.last_sync_cycles = b->apu_last_sync_cycles;
  pacing.last_sync_master = b->apu_last_sync_master;
  pacing.frame_start_master = b->apu_frame_start_master;
  pacing.frame_time_valid = b->frame_time_valid != 0;
  std::memcpy(&pacing.frame_clock, b->frame_clock, sizeof(pacing.frame_clock));
  rtl_apu_pacing_set(&pacing);
  g_memsel = b->memsel;
  g_tessera_last_hdmaen = b->last_hdmaen;
  g_interp_apu_driving = b->apu_driving ? 1 : 0;
  snes_refresh_state_set(b->refresh_phase, b->refresh_charged);
  InterpBridgeRbState bridge;
  std::memcpy(&bridge, b->bridge, sizeof(bridge));
  interp_bridge_rb_state_load(&bridge);
  snes_beam_frame_driver_set_position(b->driver_resume_pc, b->driver_wai_halted);
  if (snes) dma_hdma_pending_init_set(snes->dma, b->hdma_pending);
  if (snes && snes->ppu) {
    PpuRbResidue residue;
    std::memcpy(&residue, b->ppu_residue, sizeof(residue));
    ppu_rb_residue_set(snes->ppu, &residue);
  }
}

// The version is a parameter because the stream form also accepts version 6, while memory images
// must be current.
bool block_ok(const ExecutionState* b, uint32_t version) {
  return std::memcmp(b->magic, "RBRS", 4) == 0 && b->version == version;
}

// The game's rollback extra as it is now, to put back when a load fails late.
struct GameExtraBackup {
  std::vector<uint8_t> bytes;
  bool taken = false;
};

// Leaves `taken` false when the game lacks either hook, reports no size, or its save fails. A
// backup that could not be loaded again is therefore not made.
void take_game_extra(const RtlGameInfo* info, GameExtraBackup* out) {
  if (!info || !info->rollback_save || !info->rollback_load) return;
  uint32_t room = info->rollback_extra_size ? info->rollback_extra_size() : 0;
  if (!room) return;
  out->bytes.resize(room);
  uint32_t n = info->rollback_save(out->bytes.data(), room);
  if (n == 0 || n > room) return;
  // Trimmed to the bytes written, since the load hook is given the vector's size as its length.
  out->bytes.resize(n);
  out->taken = true;
}

// Runs `body` with the live output ring replaced by the silent one.
template <typename Body>
auto with_silent_ring(Body body) {
  Dsp* dsp = machine_dsp();
  {
    // The lock covers just the swap and is released before `body` runs, because
    // RtlRollbackSaveToMemory takes it again. `body` must not load a rollback image, which would
    // overwrite s_ring_copy.
    RtlApuLockScope lock;
    dsp_output_ring_save(dsp, &s_ring_copy);
    dsp_output_ring_restore(dsp, &s_silent_ring);
  }
  auto result = body();
  {
    RtlApuLockScope lock;
    dsp_output_ring_restore(dsp, &s_ring_copy);
  }
  return result;
}

}  // namespace

// `block` must have room for kExecutionBlockSize bytes.
void rtl_execution_block_fill(uint8_t* block) {
  ExecutionState b;
  fill(&b);
  std::memcpy(block, &b, sizeof(b));
}

// With no game extra this is 1,048,576 + 18,572 = 1,067,148 bytes.
size_t RtlRollbackSnapshotBound() {
  const RtlGameInfo* info = g_rtl_game_info;
  size_t extra = info && info->rollback_extra_size ? info->rollback_extra_size() : 0;
  return kRollbackSnapshotRoom + kRollbackTail + extra;
}

// Returns the image's length, or 0 on failure, when the buffer may already be partly written.
size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  size_t n = RtlSaveSnapshotToMemory(buffer, capacity);
  // Room for the tail is checked before the game's hook runs, so the subtraction for `room` cannot
  // wrap.
  if (n == 0 || capacity - n < kRollbackTail) return 0;
  uint32_t e = 0;
  const RtlGameInfo* info = g_rtl_game_info;
  if (info && info->rollback_save) {
    size_t room = capacity - n - kRollbackTail;
    e = info->rollback_save(buffer + n, room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room));
    // A game that has a save hook must write at least one byte; 0 counts as failure and drops the
    // whole image. Games without the hook get e = 0.
    if (e == 0 || e > room) return 0;
  }
  // Written even when e is 0, so the tail has a fixed size and a loader can find everything from
  // the image's end.
  std::memcpy(buffer + n + e, &e, 4);
  static ExecutionState block;  // 18 KiB: kept off the stack
  {
    RtlApuLockScope lock;
    fill(&block);
  }
  std::memcpy(buffer + n + e + 4, &block, sizeof(block));
  return n + e + kRollbackTail;
}

// Magic, version and the extra's length are checked before the machine is touched, so an image
// refused there leaves it as it was.
bool RtlRollbackLoadFromMemory(const uint8_t* buffer, size_t length) {
  if (!buffer || length <= kRollbackTail || !g_snes) return false;
  static ExecutionState block;
  // The length check above guarantees that the whole tail lies inside the buffer.
  std::memcpy(&block, buffer + length - kExecutionBlockSize, sizeof(block));
  if (!block_ok(&block, kExecutionBlockVersion)) return false;
  uint32_t e;
  std::memcpy(&e, buffer + length - kRollbackTail, 4);
  // The extra's length comes from the image: it must fit in front of the tail.
  if (e > length - kRollbackTail) return false;
  // With length 500,000 and e = 100 the snapshot is 500,000 - 18,572 - 100 = 481,328 bytes, and
  // the extra begins right after it.
  size_t snapshot_length = length - kRollbackTail - e;

  const RtlGameInfo* info = g_rtl_game_info;
  std::vector<uint8_t> backup;
  GameExtraBackup extra_backup;
  {
    RtlApuLockScope lock;
    dsp_output_ring_save(machine_dsp(), &s_ring_copy);
    // The backup is needed just for images with an extra: its hook can fail after the snapshot has
    // already replaced the machine.
    if (e > 0) {
      rtl_snapshot_backup_save(&backup);
      take_game_extra(info, &extra_backup);
    }
  }
  // The generation and the rollback flag are both put back after the load, so it leaves the
  // generation number unchanged and an enclosing rollback load keeps its flag.
  uint64_t generation = RtlStateGeneration();
  bool was_rollback = RtlIsRollbackLoad();
  rtl_snapshot_set_rollback_load(true);
  bool ok = RtlLoadSnapshotFromMemory(buffer, snapshot_length);
  rtl_snapshot_set_rollback_load(was_rollback);
  RtlStateGenerationSet(generation);
  if (ok && e > 0) {
    if (!info || !info->rollback_load || !info->rollback_load(buffer + snapshot_length, e)) {
      ok = false;
      RtlApuLockScope lock;
      rtl_snapshot_backup_restore(backup);
      // `taken` implies that info and its load hook exist, since take_game_extra() checked both,
      // so the call is sound even though the condition above also covers null hooks.
      if (extra_backup.taken)
        info->rollback_load(extra_backup.bytes.data(), static_cast<uint32_t>(extra_backup.bytes.size()));
    }
  }
  {
    RtlApuLockScope lock;
    dsp_output_ring_restore(machine_dsp(), &s_ring_copy);  // samples already produced survive
    // Applied after the snapshot and the extra, so the block's clocks, registers and latches
    // override what those loads left behind. After a failure it is not applied.
    if (ok) apply(&block);
  }
  return ok;
}

// Writes the length, the block and then the Cx4 clock. RtlLoadExecutionState must read them in the
// same order.
void RtlSaveExecutionState(SaveLoadHandler* stream) {
  if (!stream) return;
  static ExecutionState block;
  fill(&block);
  uint32_t length = kExecutionBlockSize;
  stream->transfer(stream, &length, 4);
  stream->transfer(stream, &block, sizeof(block));
  cx4_saveload_clock(machine_cx4(), stream);
}

bool RtlLoadExecutionState(SaveLoadHandler* stream) {
  // Cleared first, so a failed load cannot leave an earlier block waiting to be applied.
  s_pending_valid = false;
  if (!stream) return false;
  uint32_t length = 0;
  stream->transfer(stream, &length, 4);
  // The length decides how many bytes go into s_pending, so just the two known sizes pass. A
  // refused length returns before the block or the Cx4 clock is read.
  if (stream->failed || (length != kExecutionBlockSize && length != kExecutionBlockOldSize)) return false;
  std::memset(&s_pending, 0, sizeof(s_pending));
  stream->transfer(stream, &s_pending, length);
  cx4_saveload_clock(machine_cx4(), stream);
  s_pending_short = length == kExecutionBlockOldSize;
  // Length and version must agree: 18,536 bytes with version 6, or 18,568 with version 7. A
  // full-length block marked 6 is refused.
  s_pending_valid = !stream->failed && block_ok(&s_pending, s_pending_short ? 6 : kExecutionBlockVersion);
  return s_pending_valid;
}

void RtlApplyExecutionState() {
  if (s_pending_valid) {
    if (s_pending_short) {
      // An old block has no frame clock: the live one carries on.
      RtlApuPacing pacing{};
      rtl_apu_pacing_get(&pacing);
      std::memcpy(s_pending.frame_clock, &pacing.frame_clock, sizeof(pacing.frame_clock));
    }
    RtlApuLockScope lock;
    apply(&s_pending);
  }
  s_pending_valid = false;
}

// Gives the same image layout as RtlRollbackSaveToMemory, so RtlRollbackLoadFromMemory can read
// it.
size_t RtlNetplaySnapshotToMemory(uint8_t* buffer, size_t capacity) {
  if (!g_snes) return 0;
  return with_silent_ring([&] { return RtlRollbackSaveToMemory(buffer, capacity); });
}

// Leaves out the execution block at the end but keeps the extra's 4-byte length: an image of
// 500,000 bytes gives 481,432. Anything shorter than a block gives 0.
size_t RtlNetplaySnapshotHashedBytes(size_t length) {
  return length < kExecutionBlockSize ? 0 : length - kExecutionBlockSize;
}

bool RtlSaveSnapshotRingBlanked(const char* path) {
  if (!g_snes) return false;
  return with_silent_ring([&] { return RtlSaveSnapshot(path); });
}

// Without a DSP this returns 0, which is also a possible counter value.
uint32_t RtlAudioProducerCursor() {
  Dsp* dsp = machine_dsp();
  if (!dsp) return 0;
  RtlApuLockScope lock;
  return dsp_output_ring_write(dsp);
}

void RtlAudioRewindProducer(uint32_t cursor) {
  Dsp* dsp = machine_dsp();
  if (!dsp) return;
  RtlApuLockScope lock;
  dsp_output_ring_set_write(dsp, cursor);
}
