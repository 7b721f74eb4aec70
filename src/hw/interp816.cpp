/*
 * Steps a 65816-style CPU through caller-supplied read and write callbacks and gathers profiling
 * counts on the way. In slow_step, switches are loaded and the PC sampled, then stop, wait and
 * interrupt states are settled, and only if none of them uses up the step is an opcode fetched,
 * dispatched and counted. Register state lives in each Interp816, while the statistics and
 * switches are process-wide and shared by all instances. After interp816_init, interp816_reset
 * must run to load PC from the reset vector. The two dump functions print their tables and then
 * clear them.
 */
#include "hw/interp816.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "hw/interp816_ops.h"
#include "util/state_stream.h"

static_assert(std::endian::native == std::endian::little,
              "the register block is transferred as host memory and must be little-endian");

uint32_t g_interp816_cur_pc;

namespace interp816_detail {

// ---------------------------------------------------------------------------
// Process-wide statistics.

uint64_t s_steps;
uint64_t s_insns;
uint64_t s_cycles_total;
PageCount s_page[kPageCount];
// Zero means the environment has not been read yet. Bit 0 marks it as read, bit 1 turns on PC
// sampling and bit 2 opcode timing.
uint8_t s_switches;

}  // namespace interp816_detail

using namespace interp816_detail;

namespace {

constexpr uint32_t kPcBuckets = 4096;

uint32_t s_pc_hits[kPcBuckets];
// The latest PC that hashed to the bucket. When addresses collide, it stands for the hits of all
// of them.
uint32_t s_pc_last[kPcBuckets];
uint32_t s_pc_samples;

uint32_t s_op_count[256];
uint32_t s_op_ns[256];

uint32_t s_brk_reports;

// Starts from 1 so that the result is nonzero even with both features off; otherwise slow_step
// would query the environment again. The first variable counts when merely present, even as "0",
// while the second must be nonempty and not begin with '0'.
__attribute__((noinline, cold)) uint8_t load_switches() {
  uint8_t sw = 1;
  if (std::getenv("TESSERA_PHASE_MS")) sw |= 2;
  const char* h = std::getenv("TESSERA_INTERP_OPCODE_HIST");
  if (h && h[0] && h[0] != '0') sw |= 4;
  s_switches = sw;
  return sw;
}

// Steps that are not a plain instruction fetch: stopped, waiting, pending
// interrupts. Returns -1 when the step goes on with an instruction.
__attribute__((noinline)) int special_step(S* s) {
  if (s->stopped) {
    s->cycles = 1;
    return 1;
  }
  // NMI is tested before the waiting state and IRQ, so it wakes a waiting CPU and wins when both
  // are pending; the IRQ request stays set for a later step.
  if (s->nmi_wanted) {
    s->waiting = 0;
    s->nmi_wanted = 0;
    s->cycles = 7;
    interrupt_sequence(Cpu<CallbackBus>{s}, 0xFFEA);
    return s->cycles;
  }
  if (s->waiting) {
    if (!s->irq_wanted) {
      s->cycles = 1;
      return 1;
    }
    s->waiting = 0;
  }
  if (s->irq_wanted && !s->i) {
    s->irq_wanted = 0;
    s->cycles = 7;
    interrupt_sequence(Cpu<CallbackBus>{s}, 0xFFEE);
    return s->cycles;
  }
  return -1;
}

__attribute__((noinline, cold)) void sample_pc(const S* s) {
  uint32_t pc = pc24(s);
  // The multiplication wraps at 32 bits and the shift keeps the top 12, giving 0-4095, which
  // matches kPcBuckets.
  uint32_t bucket = static_cast<uint32_t>(pc * 0x9E3779B1u) >> 20;
  s_pc_hits[bucket]++;
  s_pc_last[bucket] = pc;
  s_pc_samples++;
}

// Fetches and executes the opcode at PB:PC over the callbacks; `s->cycles`
// ends at its cycles.
I816_INLINE uint32_t fetch_and_run(S* s, bool timed) {
  // Taken before dispatch, which can move PB:PC, so the caller can count the instruction under its
  // own address.
  const uint32_t at = pc24(s);
  const uint8_t op = begin_insn<CallbackBus>(s, at);
  if (I816_UNLIKELY(timed)) {
    int64_t t0 = tessera_host_now_ns();
    dispatch<CallbackBus>(s, op);
    int64_t dt = tessera_host_now_ns() - t0;
    // Clamps the elapsed time to the 32-bit range: a negative difference becomes 0.
    uint32_t ns = dt < 0 ? 0 : (dt > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(dt));
    s_op_count[op]++;
    s_op_ns[op] += ns;
  } else {
    dispatch<CallbackBus>(s, op);
  }
  return at;
}

}  // namespace

namespace interp816_detail {

__attribute__((noinline, cold)) void report_brk(const S* s, uint16_t at) {
  // The limit of eight reports is per process, not per instance.
  if (s_brk_reports >= 8) return;
  s_brk_reports++;
  std::fprintf(stderr,
               "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that "
               "reaches BRK is off the rails\n",
               s->pb, at, s->mf, s->xf, s->e, s->sp);
}

__attribute__((noinline)) int slow_step(S* s, uint64_t step) {
  uint8_t sw = s_switches;
  if (!sw) sw = load_switches();
  if ((sw & 2) && (step & 7) == 0) sample_pc(s);
  uint32_t pending;
  // Tests four one-byte flags with a single load, so they must stay adjacent, starting at
  // irq_wanted.
  std::memcpy(&pending, &s->irq_wanted, sizeof pending);  // irq, nmi, waiting, stopped
  if (pending != 0) {
    int r = special_step(s);
    if (r >= 0) return r;
  }
  const uint32_t at = fetch_and_run(s, (sw & 4) && (s_insns & 63) == 0);
  return count_insn(s, at);
}

}  // namespace interp816_detail

int interp816_runOpcode(Interp816* s) { return interp816_step<CallbackBus>(s); }

Interp816* interp816_init(void* user, Interp816Read8Fn read8, Interp816Write8Fn write8) {
  Interp816* s = new (std::nothrow) Interp816{};
  if (!s) return nullptr;
  s->user = user;
  s->read8 = read8;
  s->write8 = write8;
  s->brk_report = 1;
  return s;
}

void interp816_free(Interp816* s) { delete s; }

// Leaves the callbacks and brk_report alone. The callbacks must already be set, since PC is read
// through them, low byte first: 0x00 at 0xFFFC and 0x80 at 0xFFFD give 0x8000.
void interp816_reset(Interp816* s) {
  if (!s) return;
  s->a = s->x = s->y = 0;
  s->sp = 0x0100;
  s->dp = 0;
  s->pb = s->db = 0;
  s->c = s->z = s->v = s->n = 0;
  s->i = 1;
  s->d = 0;
  s->xf = s->mf = s->e = 1;
  s->irq_wanted = s->nmi_wanted = s->waiting = s->stopped = 0;
  s->cycles = 0;
  uint16_t lo = s->read8(s->user, 0xFFFC);
  s->pc = static_cast<uint16_t>(lo | s->read8(s->user, 0xFFFD) << 8);
}

void interp816_set_brk_hook_enabled(Interp816* s, bool on) {
  if (s) s->brk_report = on ? 1 : 0;
}

void interp816_saveload(Interp816* s, SaveLoadHandler* h) {
  if (!s || !h) return;
  // Copies raw memory starting at field a, so the order and size of the fields in this block are
  // the saved format.
  h->transfer(h, &s->a, kInterp816RegBlockSize);
}

void interp816_set_p(Interp816* s, uint8_t p) { load_p(s, p); }

uint64_t interp816_insns_total() { return s_insns; }
uint64_t interp816_cycles_total() { return s_cycles_total; }
uint64_t interp816_page_cycles(uint32_t page) { return page < kPageCount ? s_page[page].cycles : 0; }
uint64_t interp816_page_insns(uint32_t page) { return page < kPageCount ? s_page[page].insns : 0; }
uint32_t interp816_page_count() { return kPageCount; }

void interp816_perf_dump() {
  std::fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_samples);
  static uint16_t order[kPcBuckets];
  for (uint32_t b = 0; b < kPcBuckets; b++) order[b] = static_cast<uint16_t>(b);
  std::stable_sort(order, order + kPcBuckets, [](uint16_t l, uint16_t r) { return s_pc_hits[l] > s_pc_hits[r]; });
  double total = s_pc_samples ? s_pc_samples : 1;
  for (uint32_t k = 0; k < 16; k++) {
    uint32_t b = order[k];
    // Buckets are sorted by falling hits, so the first empty one ends the list.
    if (!s_pc_hits[b]) break;
    std::fprintf(stderr, "  $%06X  %u (%.1f%%)\n", s_pc_last[b], s_pc_hits[b], 100.0 * s_pc_hits[b] / total);
  }
  std::memset(s_pc_hits, 0, sizeof s_pc_hits);
  std::memset(s_pc_last, 0, sizeof s_pc_last);
  s_pc_samples = 0;
}

void interp816_opcode_hist_dump() {
  int samples = 0;
  unsigned long long total = 0;
  for (int op = 0; op < 256; op++) {
    samples += static_cast<int>(s_op_count[op]);
    total += s_op_ns[op];
  }
  std::fprintf(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", samples, total);
  uint8_t order[256];
  for (int op = 0; op < 256; op++) order[op] = static_cast<uint8_t>(op);
  std::stable_sort(order, order + 256, [](uint8_t l, uint8_t r) { return s_op_ns[l] > s_op_ns[r]; });
  double denom = total ? static_cast<double>(total) : 1.0;
  for (int k = 0; k < 24; k++) {
    uint8_t op = order[k];
    uint32_t cnt = s_op_count[op];
    // Also keeps the average below from dividing by zero.
    if (!cnt) break;
    std::fprintf(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, cnt, s_op_ns[op],
                 static_cast<unsigned long long>(s_op_ns[op] / cnt), 100.0 * s_op_ns[op] / denom);
  }
  std::memset(s_op_count, 0, sizeof s_op_count);
  std::memset(s_op_ns, 0, sizeof s_op_ns);
}

int64_t tessera_host_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}
