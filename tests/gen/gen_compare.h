#pragma once
// Native against interpreted runs of one guest routine on the test image:
// one call from a prepared state compared field by field, and the deadline
// sweep that makes the routine yield at every block of a path and lets the
// interpreter finish from there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gen/gen_machine.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"
#include "runtime/write_log.h"

namespace gen_test {

struct Outcome {
  Regs regs;
  uint8_t p;
  uint64_t cycles, master;
  std::vector<uint8_t> ram;  // all 128 KiB of work RAM
};

// A word of work RAM (an offset into $7E:0000) and its value.
struct Mem {
  uint32_t addr;
  uint16_t value;
};
// A named case: the words set before the call and those expected after it.
struct WordCase {
  const char* what;
  std::vector<Mem> before, after;
};

// Where a routine is entered from: its PC, the call site and the frame kind
// (2 JSR, 3 JSL) the interpreter's run of it takes.
struct Entry {
  RecompEntryFn native;
  uint32_t pc, site;
  uint8_t kind;
};

// The runtime's per-routine write log of the routines whose frame name
// starts with `prefix`, for the life of this object: every guest write they
// make through the memory accessors, in order.
class WriteLog {
 public:
  // One byte written; a 16-bit store is logged as its low byte, then its high
  // byte at the next address.
  struct Byte {
    uint32_t addr;  // bank << 16 | address, as the routine named it
    uint8_t value;
    bool operator==(const Byte&) const = default;
  };
  using Call = std::vector<Byte>;

  explicit WriteLog(const char* prefix) {
    setenv("TESSERA_WLOG", dir_.file("wlog.txt").c_str(), 1);
    setenv("TESSERA_WLOG_FUNC_PREFIX", prefix, 1);
    setenv("TESSERA_WLOG_MAXCALLS", "100000", 1);
    wlog_reset_for_tests();
  }
  ~WriteLog() {
    wlog_reset_for_tests();
    unsetenv("TESSERA_WLOG");
    unsetenv("TESSERA_WLOG_FUNC_PREFIX");
    unsetenv("TESSERA_WLOG_MAXCALLS");
  }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  // The calls that wrote anything since the last take, and a fresh log.
  std::vector<Call> take() {
    wlog_reset_for_tests();  // closes the file; the next write opens it anew
    std::vector<Call> calls;
    std::istringstream in(tessera_test::read_text(dir_.file("wlog.txt")));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("# CALL", 0) == 0) calls.emplace_back();
      unsigned bank = 0, addr = 0, value = 0, width = 0;
      if (calls.empty() || std::sscanf(line.c_str(), "%2X:%4X=%X w%u", &bank, &addr, &value, &width) != 4) continue;
      for (unsigned i = 0; i < width; ++i)
        calls.back().push_back({bank << 16 | uint16_t(addr + i), uint8_t(value >> (8 * i))});
    }
    std::remove(dir_.file("wlog.txt").c_str());
    return calls;
  }

 private:
  tessera_test::TempDir dir_;
};
inline std::ostream& operator<<(std::ostream& o, const WriteLog::Byte& b) {
  return o << std::hex << "$" << b.addr << "=" << int(b.value);
}

class Compare : public Machine {
 public:
  using Setup = std::function<void()>;

  static uint16_t word(uint32_t off) { return uint16_t(g_ram[off] | g_ram[off + 1] << 8); }
  static void set_word(uint32_t off, uint16_t v) {
    g_ram[off] = uint8_t(v);
    g_ram[off + 1] = uint8_t(v >> 8);
  }
  // Sets the words and D (which the direct-page words follow).
  static Setup words(std::vector<Mem> m, uint16_t d = 0) {
    return [m, d] {
      g_cpu.D = d;
      for (const Mem& w : m) set_word(w.addr, w.value);
    };
  }

 protected:
  // Each case compared with the interpreter, then its named words checked
  // in the native run's WRAM, then `also` for what every case must show.
  void word_cases(const Entry& e, std::initializer_list<WordCase> list, const std::function<void()>& also = nullptr) {
    for (const WordCase& k : list) {
      SCOPED_TRACE(k.what);
      expect_same(e, words(k.before));
      for (const Mem& m : k.after) EXPECT_EQ(word(m.addr), m.value) << std::hex << "$" << m.addr;
      if (also) also();
    }
  }

  // The return frame a call at `site` pushes, with PB then the callee's.
  static void push_call(const Entry& e) {
    if (e.kind == 3) {
      push_jsl_frame(&g_cpu, e.site);
    } else {
      const uint16_t ret = uint16_t(e.site + 2);
      cpu_write8(&g_cpu, 0, g_cpu.S--, uint8_t(ret >> 8));
      cpu_write8(&g_cpu, 0, g_cpu.S--, uint8_t(ret));
      g_cpu.host_return_valid = 2;
    }
    g_cpu.PB = uint8_t(e.pc >> 16);
  }
  // Registers every run starts from before `setup` changes them.
  static void reset_regs() {
    g_cpu.S = 0x01FF;
    g_cpu.D = 0;
    g_cpu.DB = 0x80;
    g_cpu.A = 0x1111;
    g_cpu.X = 0x2222;
    g_cpu.Y = 0x3333;
    g_cpu.emulation = 0;
    g_cpu.n_flag = g_cpu.v_flag = g_cpu.z_flag = g_cpu.c_flag = g_cpu.d_flag = 0;
    g_cpu.i_flag = 1;
    set_mx(&g_cpu, 0, 0);
  }
  static void clear_clocks() {
    g_cpu.cycles = 0;
    g_cpu.master_cycles = 0;
    g_recomp_stack_top = 0;
    snes_refresh_state_set(0, 0);
  }

  // Master clocks by the block rule: `rate` per CPU cycle, plus 40 per
  // scanline's time of DRAM refresh that the watchdog calls charged.
  static void expect_block_rule(const Outcome& o, uint64_t rate) {
    const uint64_t base = o.cycles * rate;
    EXPECT_GE(o.master, base);
    EXPECT_EQ((o.master - base) % 40, 0u);
    EXPECT_LE(o.master - base, 40 * (base / 1364));
  }

  // One call of the routine, natively (`native` set) or by the interpreter:
  // WRAM cleared, registers reset, `setup` run, then the call frame pushed.
  Outcome run(const Entry& e, bool native, const Setup& setup) {
    std::memset(g_ram, 0, sizeof g_ram);
    reset_regs();
    setup();
    push_call(e);
    clear_clocks();
    const RecompSkip r = native ? e.native(&g_cpu) : interp_tier_run_call_frame(&g_cpu, e.pc, e.site, e.kind, nullptr);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    Outcome o{Regs::of(g_cpu), cpu_pack_p(&g_cpu), g_cpu.cycles, g_cpu.master_cycles,
          std::vector<uint8_t>(g_ram, g_ram + sizeof g_ram)};
    o.regs.PB = uint8_t(e.site >> 16);  // the interpreter's run leaves PB as its caller had it
    return o;
  }
  // Native and interpreted runs agree on registers, P, CPU cycles and all
  // of work RAM; the native run's state stays in place for the caller.
  // `over` is what native blocks charge over their guest code where a
  // callee's block figure says so.
  Outcome expect_same(const Entry& e, const Setup& setup, uint64_t over = 0) {
    const Outcome i = run(e, false, setup);
    Outcome n = run(e, true, setup);
    EXPECT_EQ(n.regs, i.regs);
    EXPECT_EQ(int(n.p), int(i.p));
    EXPECT_EQ(n.cycles, i.cycles + over);
    const auto diff = std::mismatch(n.ram.begin(), n.ram.end(), i.ram.begin());
    if (diff.first != n.ram.end())
      ADD_FAILURE() << std::hex << "WRAM $" << (diff.first - n.ram.begin()) << " native " << int(*diff.first)
                    << " interpreter " << int(*diff.second);
    return n;
  }

  // Deadline sweep: the caller at `caller` (which calls the routine and
  // ends in a spin at `spin`) runs through the interpreter bridge with the
  // routines of `rows` native, the master-clock deadline moved forward step
  // by step. Every yield inside [pc, end] resumes at a block PC; the
  // interpreter finishes from there, and registers, work RAM and the CPU
  // cycles at the spin equal the uninterrupted interpreted run's, plus what
  // `over` says the native blocks run before a resume PC charge over their
  // guest code. The deadlines run from `first` to below `last` (a window
  // where a long routine is only sampled). Returns the distinct resume PCs
  // in the order they appeared.
  std::vector<uint32_t> sweep(std::vector<DispatchEntry> rows, uint32_t pc, uint32_t end, uint32_t caller,
                              uint32_t spin, const Setup& setup, uint64_t step = 6,
                              const std::function<uint64_t(uint32_t)>& over = nullptr, uint64_t first = 8,
                              uint64_t last = 400000) {
    static uint64_t s_spin_cycles;
    static uint32_t s_spin_pc;
    s_spin_pc = spin;
    g_interp_bridge_pc_hook = [](uint32_t at, uint8_t, uint8_t) {
      if (at == s_spin_pc && !s_spin_cycles) s_spin_cycles = g_cpu.cycles;
    };
    auto start = [&] {
      std::memset(g_ram, 0, sizeof g_ram);
      reset_regs();
      g_cpu.PB = uint8_t(caller >> 16);
      setup();
      clear_clocks();
      s_spin_cycles = 0;
    };
    cpu_select_interpreted_program();
    start();
    interp_bridge_run_until_quiescent(&g_cpu, caller);
    const Regs want = Regs::of(g_cpu);
    const uint64_t want_cycles = s_spin_cycles;
    const std::vector<uint8_t> want_ram(g_ram, g_ram + sizeof g_ram);
    EXPECT_NE(want_cycles, 0u) << "the caller never reached its spin";

    std::vector<uint32_t> order;
    for (uint64_t deadline = first; deadline < last; deadline += step) {
      cpu_select_program(rows.data(), uint32_t(rows.size()), nullptr, 0);
      start();
      interp_bridge_set_master_deadline(deadline);
      interp_bridge_run_until_quiescent(&g_cpu, caller);
      interp_bridge_set_master_deadline(0);
      const uint32_t resume = interp_bridge_lle_resume_pc();
      EXPECT_EQ(g_recomp_stack_top, 0u);
      const bool yielded = resume >= pc && resume <= end;
      if (yielded && (order.empty() || order.back() != resume)) order.push_back(resume);
      cpu_select_interpreted_program();
      if (resume != spin && resume != spin - 1) interp_bridge_run_until_quiescent(&g_cpu, resume);
      if (!s_spin_cycles) s_spin_cycles = g_cpu.cycles;
      const Regs got = Regs::of(g_cpu);
      const uint64_t extra = over ? over(resume) : 0;
      if (got != want || (yielded && s_spin_cycles != want_cycles + extra) ||
          !std::equal(want_ram.begin() + 0x200, want_ram.end(), g_ram + 0x200)) {
        ADD_FAILURE() << std::hex << "deadline " << std::dec << deadline << " resume $" << std::hex << resume << ": "
                      << got << " cycles " << std::dec << s_spin_cycles << " want " << want << " cycles "
                      << want_cycles;
        break;
      }
      if (resume == spin || resume == spin - 1) break;  // the deadline now lies past the routine
    }
    g_interp_bridge_pc_hook = nullptr;
    return order;
  }

  // Where a run of the caller with `rows` native yields when the deadline
  // is `deadline`: the resume PC, the spin when it ran through.
  uint32_t yield_at(std::vector<DispatchEntry> rows, uint32_t caller, const Setup& setup, uint64_t deadline) {
    cpu_select_program(rows.data(), uint32_t(rows.size()), nullptr, 0);
    std::memset(g_ram, 0, sizeof g_ram);
    reset_regs();
    g_cpu.PB = uint8_t(caller >> 16);
    setup();
    clear_clocks();
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, caller);
    interp_bridge_set_master_deadline(0);
    cpu_select_interpreted_program();
    return interp_bridge_lle_resume_pc();
  }
};

}  // namespace gen_test
