// The whole program: a cartridge with the translated game code at its
// addresses and a main loop that calls every routine game code calls, plus an
// NMI handler running the frame display's code, booted through SnesInit and
// run with RtlRunFrame. With the generated program in place the guest must
// see exactly what it sees when the interpreter runs everything: work RAM,
// battery RAM, VRAM, OAM, CGRAM and the drawn picture after every frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hw/cart.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "recomp/program.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

constexpr int kWidth = 256, kHeight = 224;
// Enough frames for the fade-in to finish and the pseudo-random inputs to
// walk many paths of every routine. The sanitizer build runs a third of them
// to stay within seconds: still over eighty main-loop passes, every row
// entered in every entry state it has.
#if defined(__SANITIZE_ADDRESS__)
#define WHOLE_PROGRAM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WHOLE_PROGRAM_SANITIZED 1
#endif
#endif
#ifdef WHOLE_PROGRAM_SANITIZED
constexpr int kFrames = 100;
#else
constexpr int kFrames = 300;
#endif

// Work RAM words of the fixture's main loop.
constexpr uint32_t kPasses = 0x1F80, kNmis = 0x1F86;

// The rows the fixture's code enters with a call: all but the IRQ entry, the
// frame display and the interrupt exit, which only interrupt code enters.
bool called_from_game_code(uint32_t pc) { return pc != 0x008584 && pc != 0x8085A5 && pc != 0x80B0E1; }

constexpr int kWramPages = 16;  // of 8 KiB, so that a difference names its page

struct FrameState {
  size_t wram[kWramPages], sram, vram, oam, cgram, picture;
};

// A digest of a memory: the standard library's string hash, fast in every
// build.
size_t digest(const void* data, size_t n) {
  return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), n));
}

struct Played {
  std::vector<FrameState> frames;
  std::map<uint32_t, uint64_t> bounces;  // by row PC
  std::map<uint32_t, uint64_t> cells;    // by row PC << 2 | M << 1 | X
  std::string notices;
  uint16_t passes = 0, nmis = 0;
};

std::map<uint32_t, uint64_t>* s_bounces;
std::map<uint32_t, uint64_t>* s_cells;

uint16_t ram_word(uint32_t off) { return uint16_t(g_ram[off] | g_ram[off + 1] << 8); }

class whole_program : public ::testing::Test {
 public:
  void SetUp() override {
    bool ok = false;
    rom_ = tessera_test::read_file(tessera_test::fixture_dir() + "/whole_rom.bin", &ok);
    ASSERT_TRUE(ok) << "whole_rom.bin missing from " << tessera_test::fixture_dir();
    ASSERT_EQ(rom_.size(), 0x200000u);
  }

  // Boots `rom` and runs kFrames host frames, natively where the generated
  // program has a routine or wholly in the interpreter.
  static Played run(const std::vector<uint8_t>& rom, bool native) {
    Played r;
    tessera_test::reset_runtime();
    snes_program_check_reset_for_tests();  // each run's notices count from the first
    RtlGameInfo info{};
    info.title = "whole";
    info.run_frame = snes_beam_frame_driver_run_frame;
    info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
    RtlRegisterGame(&info);
    s_bounces = &r.bounces;
    s_cells = &r.cells;
    g_interp_bridge_bounce_hook = [](uint32_t target, int m, int x) {
      (*s_bounces)[target]++;
      (*s_cells)[target << 2 | uint32_t(m) << 1 | uint32_t(x)]++;
    };
    testing::internal::CaptureStderr();
    Snes* machine = SnesInit(rom.data(), int(rom.size()));
    if (!native) cpu_select_interpreted_program();
    std::vector<uint32_t> pixels(kWidth * kHeight);
    for (int f = 0; machine && f < kFrames; f++) {
      RtlRunFrame(0);
      PpuBeginDrawing(g_ppu, pixels.data(), kWidth * 4, kPpuRenderPerLine);
      info.draw_ppu_frame();
      const Ppu* p = g_ppu;
      const Cart* cart = machine->cart;
      FrameState s{{},
                   digest(cart->sram, cart->sram_size),
                   digest(p->vram, sizeof p->vram),
                   digest(p->oam, sizeof p->oam) * 31 + digest(p->high_oam, sizeof p->high_oam),
                   digest(p->cgram, sizeof p->cgram),
                   digest(pixels.data(), pixels.size() * 4)};
      for (int page = 0; page < kWramPages; page++) s.wram[page] = digest(g_ram + page * 0x2000, 0x2000);
      r.frames.push_back(s);
    }
    r.notices = testing::internal::GetCapturedStderr();
    r.passes = ram_word(kPasses);
    r.nmis = ram_word(kNmis);
    g_interp_bridge_bounce_hook = nullptr;
    if (machine) tessera_test::free_machine(machine);
    return r;
  }

  // Frame by frame the same memories and picture; the first difference named.
  static void expect_same_frames(const Played& native, const Played& interpreted) {
    ASSERT_EQ(native.frames.size(), size_t(kFrames));
    ASSERT_EQ(interpreted.frames.size(), size_t(kFrames));
    for (int f = 0; f < kFrames; f++) {
      const FrameState &n = native.frames[size_t(f)], &i = interpreted.frames[size_t(f)];
      for (int page = 0; page < kWramPages; page++) {
        if (n.wram[page] != i.wram[page]) {
          ADD_FAILURE() << "WRAM $" << std::hex << 0x7E0000 + page * 0x2000 << "-$" << 0x7E1FFF + page * 0x2000
                        << " differs after frame " << std::dec << f;
          return;
        }
      }
      const char* what = n.sram != i.sram       ? "SRAM"
                         : n.vram != i.vram     ? "VRAM"
                         : n.oam != i.oam       ? "OAM"
                         : n.cgram != i.cgram   ? "CGRAM"
                         : n.picture != i.picture ? "picture"
                                                  : nullptr;
      if (what) {
        ADD_FAILURE() << what << " differs after frame " << f;
        return;
      }
    }
    EXPECT_EQ(native.passes, interpreted.passes);
    EXPECT_EQ(native.nmis, interpreted.nmis);
  }

  // The guest really played: its main loop made one pass per frame after
  // start-up, each pass ended inside its frame (one NMI per pass), and the
  // picture and battery RAM changed over the run.
  static void expect_program_ran(const Played& r) {
    EXPECT_GE(r.passes, kFrames - 40) << "start-up took too long";
    EXPECT_TRUE(r.nmis == r.passes || r.nmis + 1 == r.passes) << "a pass ran past its frame: " << r.nmis << " NMIs, "
                                                              << r.passes << " passes";
    EXPECT_NE(r.frames[20].picture, r.frames.back().picture);
    EXPECT_NE(r.frames[20].sram, r.frames.back().sram);
    EXPECT_NE(r.frames[20].vram, r.frames.back().vram);
  }

  std::vector<uint8_t> rom_;
};

std::string bounce_table(const Played& r) {
  std::string s;
  char buf[48];
  for (const auto& [pc, n] : r.bounces) {
    std::snprintf(buf, sizeof buf, " $%06X:%llu", pc, static_cast<unsigned long long>(n));
    s += buf;
  }
  return s;
}

}  // namespace

// Both runs of `rom` leave every frame alike, and the native run entered
// every row that game code calls, every other pass at least (the main loop
// does half its calls in one pass, half in the next; the uploads' long
// entries run once per NMI), in every entry state that has a variant; the
// rows in `disabled` never. Returns the native run.
Played expect_equal_runs(const std::vector<uint8_t>& rom, const std::set<uint32_t>& disabled) {
  const Played native = whole_program::run(rom, true);
  const Played interpreted = whole_program::run(rom, false);
  whole_program::expect_program_ran(native);
  whole_program::expect_same_frames(native, interpreted);
  EXPECT_EQ(interpreted.bounces.size(), 0u) << bounce_table(interpreted);

  std::printf("bounces per row:%s\n", bounce_table(native).c_str());
  for (uint32_t i = 0; i < g_dispatch_table_count; i++) {
    const DispatchEntry& row = g_dispatch_table[i];
    if (!called_from_game_code(row.pc) || disabled.count(row.pc)) {
      EXPECT_EQ(native.bounces.count(row.pc), 0u) << std::hex << "$" << row.pc;
      continue;
    }
    const auto it = native.bounces.find(row.pc);
    const uint64_t n = it == native.bounces.end() ? 0 : it->second;
    EXPECT_GE(n, native.passes / 2u) << std::hex << "$" << row.pc;
    for (uint32_t mx = 0; mx < 4; mx++) {
      const uint64_t c = native.cells.count(row.pc << 2 | mx) ? native.cells.at(row.pc << 2 | mx) : 0;
      if (row.entries[mx])
        EXPECT_GT(c, 0u) << std::hex << "$" << row.pc << " state " << mx;
      else
        EXPECT_EQ(c, 0u) << std::hex << "$" << row.pc << " state " << mx;
    }
  }
  return native;
}

TEST_F(whole_program, native_routines_leave_every_frame_as_the_interpreter_does) {
  const Played native = expect_equal_runs(rom_, {});
  EXPECT_EQ(native.notices, "");
}

// The cartridge's copy of one routine differs from the code it was
// translated from (an immediate operand of $81:8A17): that routine and the
// dispatcher, which calls it directly, run in the interpreter, one notice
// each, and the game still sees what it sees in the interpreter alone.
TEST_F(whole_program, a_changed_routine_and_its_direct_caller_fall_back_to_the_interpreter) {
  std::vector<uint8_t> rom = rom_;
  const uint32_t at = 0x818A38;  // ADC #$0004 -> ADC #$0005
  uint8_t& operand = rom[((at >> 16) & 0x7F) * 0x8000 + (at & 0x7FFF)];
  ASSERT_EQ(operand, 0x04);
  operand = 0x05;
  const Played native = expect_equal_runs(rom, {0x818A17, 0x8182E6});
  std::vector<std::string> lines;
  for (size_t from = 0; from < native.notices.size();) {
    const size_t end = native.notices.find('\n', from);
    lines.push_back(native.notices.substr(from, end - from));
    from = end == std::string::npos ? end : end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << native.notices;
  EXPECT_NE(lines[0].find("$81:8A17 bank_81_8A17"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("$81:82E6 Race_8182E6: calls bank_81_8A17"), std::string::npos) << lines[1];
}
