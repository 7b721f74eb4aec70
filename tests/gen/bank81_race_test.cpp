// The race routines of bank $81 (the bookkeeping pass and the lap-line
// handler) run natively against hand-assembled guest code of the same
// routines, which the interpreter runs for comparison.
#include <random>

#include "gen/gen_machine.h"
#include "recomp/funcs.h"
#include "recomp/gen_rt.h"
#include "runtime/interp_sched.h"
#include "runtime/rtl.h"

namespace {

constexpr uint16_t kDB = 0x80;  // absolute operands reach low WRAM through the bank-$80 mirror

class bank81 : public gen_test::Machine {
 protected:
  void assemble() override {
    assemble_event_ring();
    assemble_bookkeeping();
  }

  // $82:8000: appends A to the 16-slot event ring at $7E:2000, saving P, X, Y.
  void assemble_event_ring() {
    put(0x828000, {
        0x08,                      // PHP
        0xC2, 0x30,                // REP #$30
        0xDA, 0x5A,                // PHX / PHY
        0xA8,                      // TAY
        0xAF, 0x02, 0x20, 0x7E,    // LDA $7E2002
        0x29, 0xFF, 0x00,          // AND #$00FF
        0xAA,                      // TAX
        0x1A,                      // INC A
        0x29, 0x0F, 0x00,          // AND #$000F
        0xE2, 0x20,                // SEP #$20
        0xCF, 0x00, 0x20, 0x7E,    // CMP $7E2000
        0xF0, 0x13,                // BEQ full
        0x8F, 0x02, 0x20, 0x7E,    // STA $7E2002
        0x98,                      // TYA
        0x9F, 0x06, 0x20, 0x7E,    // STA $7E2006,X
        0xC2, 0x20,                // REP #$20
        0x98,                      // TYA
        0xEB,                      // XBA
        0xE2, 0x20,                // SEP #$20
        0x9F, 0x16, 0x20, 0x7E,    // STA $7E2016,X
        0x7A, 0xFA, 0x28,          // full: PLY / PLX / PLP
        0x6B,                      // RTL
    });
  }

  void assemble_bookkeeping() {
    put(0x8185BB, {
        0xC2, 0x20,               // $85BB          REP #$20
        0xAD, 0x1F, 0x0F,         // $85BD          LDA $0F1F
        0x3A,                     // $85C0          DEC A
        0x30, 0x03,               // $85C1          BMI c1
        0x8D, 0x1F, 0x0F,         // $85C3          STA $0F1F
        0xAD, 0x19, 0x0F,         // $85C6 c1:      LDA $0F19
        0xD0, 0x09,               // $85C9          BNE c2
        0xAD, 0x25, 0x0F,         // $85CB          LDA $0F25
        0x3A,                     // $85CE          DEC A
        0x30, 0x03,               // $85CF          BMI c2
        0x8D, 0x25, 0x0F,         // $85D1          STA $0F25
        0xAE, 0xEF, 0x0F,         // $85D4 c2:      LDX $0FEF
        0xBD, 0x51, 0x03,         // $85D7          LDA $0351,X
        0x10, 0x06,               // $85DA          BPL c3
        0x1A,                     // $85DC          INC A
        0x9D, 0x51, 0x03,         // $85DD          STA $0351,X
        0x80, 0x69,               // $85E0          BRA step4
        0xBD, 0x55, 0x03,         // $85E2 c3:      LDA $0355,X
        0x3A,                     // $85E5          DEC A
        0x30, 0x5D,               // $85E6          BMI neg0
        0x9D, 0x55, 0x03,         // $85E8          STA $0355,X
        0xC9, 0x01, 0x00,         // $85EB          CMP #$0001
        0xD0, 0x5B,               // $85EE          BNE step4
        0x9C, 0x41, 0x0F,         // $85F0          STZ $0F41
        0x9C, 0x37, 0x0F,         // $85F3          STZ $0F37
        0x9C, 0x4F, 0x0F,         // $85F6          STZ $0F4F
        0x9C, 0x21, 0x0F,         // $85F9          STZ $0F21
        0xBD, 0x51, 0x03,         // $85FC          LDA $0351,X
        0xF0, 0x22,               // $85FF          BEQ e1
        0xAD, 0x47, 0x0F,         // $8601          LDA $0F47
        0xD0, 0x1D,               // $8604          BNE e1
        0xA9, 0x14, 0x00,         // $8606          LDA #$0014
        0x8D, 0x49, 0x0F,         // $8609          STA $0F49
        0x80, 0x1B,               // $860C          BRA e2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // $860E unused
        0xA9, 0x24, 0x00,         // $8623 e1:      LDA #$0024
        0x8D, 0x49, 0x0F,         // $8626          STA $0F49
        0xA9, 0x01, 0x00,         // $8629 e2:      LDA #$0001
        0x8D, 0x0B, 0x0F,         // $862C          STA $0F0B
        0xA9, 0x02, 0x00,         // $862F          LDA #$0002
        0x8D, 0x43, 0x0F,         // $8632          STA $0F43
        0xBD, 0x51, 0x03,         // $8635          LDA $0351,X
        0xC9, 0x09, 0x00,         // $8638          CMP #$0009
        0xD0, 0x0E,               // $863B          BNE step4
        0xBD, 0x4D, 0x03,         // $863D          LDA $034D,X
        0x8D, 0x47, 0x0F,         // $8640          STA $0F47
        0x80, 0x06,               // $8643          BRA step4
        0xA9, 0x00, 0x00,         // $8645 neg0:    LDA #$0000
        0x9D, 0x51, 0x03,         // $8648          STA $0351,X
        0x9C, 0x51, 0x0F,         // $864B step4:   STZ $0F51
        0xAD, 0x2B, 0x0F,         // $864E          LDA $0F2B
        0xD0, 0x48,               // $8651          BNE step6
        0xA9, 0x05, 0x00,         // $8653          LDA #$0005
        0x85, 0x00,               // $8656          STA $00
        0xAD, 0x2D, 0x0F,         // $8658          LDA $0F2D
        0x30, 0x0D,               // $865B          BMI n1
        0xC9, 0x00, 0x02,         // $865D          CMP #$0200
        0x30, 0x13,               // $8660          BMI s2
        0x9C, 0x2D, 0x0F,         // $8662          STZ $0F2D
        0x9C, 0x2B, 0x0F,         // $8665          STZ $0F2B
        0x80, 0x0B,               // $8668          BRA s2
        0xC9, 0x00, 0xFE,         // $866A n1:      CMP #$FE00
        0x10, 0x06,               // $866D          BPL s2
        0x9C, 0x2B, 0x0F,         // $866F          STZ $0F2B
        0x9C, 0x2D, 0x0F,         // $8672          STZ $0F2D
        0xAD, 0x19, 0x0F,         // $8675 s2:      LDA $0F19
        0xF0, 0x05,               // $8678          BEQ s3
        0xA9, 0x02, 0x00,         // $867A          LDA #$0002
        0x85, 0x00,               // $867D          STA $00
        0xAD, 0x2D, 0x0F,         // $867F s3:      LDA $0F2D
        0xF0, 0x17,               // $8682          BEQ step6
        0x30, 0x0A,               // $8684          BMI neg
        0x38,                     // $8686          SEC
        0xE5, 0x00,               // $8687          SBC $00
        0x10, 0x0D,               // $8689          BPL st
        0xA9, 0x00, 0x00,         // $868B          LDA #$0000
        0x80, 0x08,               // $868E          BRA st
        0x18,                     // $8690 neg:     CLC
        0x65, 0x00,               // $8691          ADC $00
        0x30, 0x03,               // $8693          BMI st
        0xA9, 0x00, 0x00,         // $8695          LDA #$0000
        0x8D, 0x2D, 0x0F,         // $8698 st:      STA $0F2D
        0xA9, 0x00, 0x00,         // $869B step6:   LDA #$0000
        0x8D, 0x2B, 0x0F,         // $869E          STA $0F2B
        0x8D, 0x19, 0x0F,         // $86A1          STA $0F19
        0x8D, 0x1D, 0x0F,         // $86A4          STA $0F1D
        0x8D, 0x31, 0x0F,         // $86A7          STA $0F31
        0x8D, 0x33, 0x0F,         // $86AA          STA $0F33
        0x8D, 0x35, 0x0F,         // $86AD          STA $0F35
        0x8D, 0x37, 0x0F,         // $86B0          STA $0F37
        0x8D, 0x23, 0x0F,         // $86B3          STA $0F23
        0x8D, 0xE7, 0x11,         // $86B6          STA $11E7
        0xAD, 0x3B, 0x0F,         // $86B9          LDA $0F3B
        0xF0, 0x06,               // $86BC          BEQ t1
        0x3A,                     // $86BE          DEC A
        0x8D, 0x3B, 0x0F,         // $86BF          STA $0F3B
        0x80, 0x12,               // $86C2          BRA step8
        0xAD, 0x3D, 0x0F,         // $86C4 t1:      LDA $0F3D
        0xF0, 0x0D,               // $86C7          BEQ step8
        0xA9, 0x00, 0x00,         // $86C9          LDA #$0000
        0x8D, 0x3D, 0x0F,         // $86CC          STA $0F3D
        0xA9, 0x13, 0x02,         // $86CF          LDA #$0213
        0x22, 0x00, 0x80, 0x82,   // $86D2          JSL $828000
        0xAD, 0x3F, 0x0F,         // $86D6 step8:   LDA $0F3F
        0xD0, 0x20,               // $86D9          BNE step9
        0x9C, 0x9D, 0x0F,         // $86DB          STZ $0F9D
        0xAD, 0x4F, 0x0F,         // $86DE          LDA $0F4F
        0xF0, 0x0D,               // $86E1          BEQ k2
        0xC9, 0x00, 0x06,         // $86E3          CMP #$0600
        0x30, 0x08,               // $86E6          BMI k2
        0xC9, 0x10, 0x06,         // $86E8          CMP #$0610
        0x10, 0x03,               // $86EB          BPL k2
        0x9C, 0x4F, 0x0F,         // $86ED          STZ $0F4F
        0xAD, 0x27, 0x0F,         // $86F0 k2:      LDA $0F27
        0x29, 0x80, 0x00,         // $86F3          AND #$0080
        0xD0, 0x03,               // $86F6          BNE step9
        0x9C, 0x41, 0x0F,         // $86F8          STZ $0F41
        0xAD, 0x3F, 0x0F,         // $86FB step9:   LDA $0F3F
        0x10, 0x03,               // $86FE          BPL z9
        0x1A,                     // $8700          INC A
        0x80, 0x03,               // $8701          BRA w9
        0xA9, 0x00, 0x00,         // $8703 z9:      LDA #$0000
        0x8D, 0x3F, 0x0F,         // $8706 w9:      STA $0F3F
        0x9C, 0xA7, 0x0F,         // $8709          STZ $0FA7
        0xAE, 0xEF, 0x0F,         // $870C          LDX $0FEF
        0xBD, 0xF5, 0x0F,         // $870F          LDA $0FF5,X
        0xF0, 0x04,               // $8712          BEQ u1
        0x3A,                     // $8714          DEC A
        0x9D, 0xF5, 0x0F,         // $8715          STA $0FF5,X
        0xBD, 0x41, 0x05,         // $8718 u1:      LDA $0541,X
        0xF0, 0x04,               // $871B          BEQ u2
        0x3A,                     // $871D          DEC A
        0x9D, 0x41, 0x05,         // $871E          STA $0541,X
        0x9C, 0x2F, 0x0F,         // $8721 u2:      STZ $0F2F
        0xC2, 0x20,               // $8724          REP #$20
        0xAD, 0x9F, 0x0C,         // $8726          LDA $0C9F
        0xF0, 0x04,               // $8729          BEQ u3
        0x3A,                     // $872B          DEC A
        0x8D, 0x9F, 0x0C,         // $872C          STA $0C9F
        0xAD, 0xA1, 0x0C,         // $872F u3:      LDA $0CA1
        0xF0, 0x10,               // $8732          BEQ u4
        0x3A,                     // $8734          DEC A
        0x8D, 0xA1, 0x0C,         // $8735          STA $0CA1
        0x80, 0x0A,               // $8738          BRA u4
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // $873A unused
        0x60,                     // $8744 u4:      RTS
    });
  }

  uint16_t w(uint32_t off) const { return uint16_t(g_ram[off] | g_ram[off + 1] << 8); }
  void setw(uint32_t off, uint16_t v) {
    g_ram[off] = uint8_t(v);
    g_ram[off + 1] = uint8_t(v >> 8);
  }
  // The ring's queued codes, oldest first.
  std::vector<uint16_t> events() const {
    std::vector<uint16_t> out;
    for (unsigned i = g_ram[0x2000]; i != g_ram[0x2002]; i = (i + 1) & 0x0F)
      out.push_back(uint16_t(g_ram[0x2006 + i] | g_ram[0x2016 + i] << 8));
    return out;
  }

  // Registers as the caller at $81:9000 leaves them before its JSR.
  void enter(int m, int x, uint16_t d = 0) {
    g_cpu.S = 0x01FF;
    g_cpu.D = d;
    g_cpu.DB = kDB;
    g_cpu.PB = 0x81;
    set_mx(&g_cpu, m, x);
    g_cpu.d_flag = 0;
    g_cpu.A = 0x1234;
    g_cpu.X = 0x0056;
    g_cpu.Y = 0x0078;
    g_recomp_stack_top = 0;
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x90);  // JSR at $81:9000 pushes $9002
    cpu_write8(&g_cpu, 0, g_cpu.S--, 0x02);
    g_cpu.host_return_valid = 2;
  }
  RecompSkip run_interpreted(uint32_t pc) { return interp_tier_run_call_frame(&g_cpu, pc, 0x819000, 2, nullptr); }

  // Runs `native` and the interpreter from the same WRAM and registers and
  // expects the same guest-visible outcome.
  template <class Native, class Setup>
  void expect_same_as_interpreter(Native native, uint32_t pc, int m, int x, Setup setup) {
    std::vector<uint8_t> before(g_ram, g_ram + sizeof g_ram);
    setup();
    ASSERT_EQ(native(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    gen_test::Regs nat = gen_test::Regs::of(g_cpu);
    std::vector<uint8_t> after(g_ram, g_ram + sizeof g_ram);
    std::memcpy(g_ram, before.data(), before.size());
    setup();
    ASSERT_EQ(run_interpreted(pc), 0u);
    gen_test::Regs in = gen_test::Regs::of(g_cpu);
    in.PB = nat.PB;  // the interpreter run leaves PB where its caller had it
    EXPECT_EQ(nat, in);
    (void)m;
    (void)x;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != g_ram[i]) {
        ADD_FAILURE() << std::hex << "WRAM $" << i << ": native " << int(after[i]) << " interpreter " << int(g_ram[i]);
        break;
      }
  }
};

// ---- $81:85BB bookkeeping pass -------------------------------------------

struct PassCase {
  const char* what;
  std::vector<std::pair<uint16_t, uint16_t>> in;    // word at DB:address
  std::vector<std::pair<uint16_t, uint16_t>> want;  // word after the pass
};

const PassCase kPassCases[] = {
    {"countdown stops at zero", {{0x0F1F, 0}}, {{0x0F1F, 0}}},
    {"countdown from $8000", {{0x0F1F, 0x8000}}, {{0x0F1F, 0x7FFF}}},
    {"countdown leaves negative values", {{0x0F1F, 0x9000}, {0x0F25, 5}}, {{0x0F1F, 0x9000}, {0x0F25, 4}}},
    {"$0F19 holds $0F25 and halves the step",
     {{0x0F19, 1}, {0x0F25, 5}, {0x0F2D, 0x0010}},
     {{0x0F25, 5}, {0x0F2D, 0x000E}, {0x0000, 2}, {0x0F19, 0}}},
    {"negative state counts up", {{0x0351, 0xFFFF}, {0x0355, 7}}, {{0x0351, 0}, {0x0355, 7}}},
    {"expired countdown resets the state", {{0x0351, 4}, {0x0355, 0}}, {{0x0351, 0}, {0x0355, 0}}},
    {"countdown to 2 does nothing else", {{0x0355, 3}, {0x0F49, 0x7777}}, {{0x0355, 2}, {0x0F49, 0x7777}}},
    {"expiry with state 0",
     {{0x0355, 2}, {0x0F41, 9}, {0x0F4F, 9}, {0x0F21, 9}, {0x0F27, 0x0080}, {0x0F3F, 3}},
     {{0x0355, 1}, {0x0F41, 0}, {0x0F4F, 0}, {0x0F21, 0}, {0x0F49, 0x0024}, {0x0F0B, 1}, {0x0F43, 2}}},
    {"expiry with state 9 copies $034D",
     {{0x0351, 9}, {0x0355, 2}, {0x034D, 0x4321}, {0x0F47, 0}},
     {{0x0F49, 0x0014}, {0x0F47, 0x4321}, {0x0351, 9}}},
    {"expiry with $0F47 set takes the long delay",
     {{0x0351, 3}, {0x0355, 2}, {0x0F47, 5}},
     {{0x0F49, 0x0024}, {0x0F47, 5}}},
    {"settle $01FF", {{0x0F2D, 0x01FF}}, {{0x0F2D, 0x01FA}, {0x0000, 5}}},
    {"drop $0200", {{0x0F2D, 0x0200}}, {{0x0F2D, 0}}},
    {"settle $FE00", {{0x0F2D, 0xFE00}}, {{0x0F2D, 0xFE05}}},
    {"drop $FDFF", {{0x0F2D, 0xFDFF}}, {{0x0F2D, 0}}},
    {"3 settles to 0", {{0x0F2D, 3}}, {{0x0F2D, 0}}},
    {"-3 settles to 0", {{0x0F2D, 0xFFFD}}, {{0x0F2D, 0}}},
    {"-8 settles to -3", {{0x0F2D, 0xFFF8}}, {{0x0F2D, 0xFFFD}}},
    {"gate closed", {{0x0F2B, 1}, {0x0F2D, 0x0300}, {0x0000, 0xAAAA}}, {{0x0F2B, 0}, {0x0F2D, 0x0300}, {0x0000, 0xAAAA}}},
    {"flags cleared",
     {{0x0F1D, 1}, {0x0F31, 1}, {0x0F33, 1}, {0x0F35, 1}, {0x0F37, 1}, {0x0F23, 1}, {0x11E7, 1}, {0x0F51, 1},
      {0x0FA7, 1}, {0x0F2F, 1}},
     {{0x0F1D, 0}, {0x0F31, 0}, {0x0F33, 0}, {0x0F35, 0}, {0x0F37, 0}, {0x0F23, 0}, {0x11E7, 0}, {0x0F51, 0},
      {0x0FA7, 0}, {0x0F2F, 0}}},
    {"event held back", {{0x0F3B, 1}, {0x0F3D, 1}}, {{0x0F3B, 0}, {0x0F3D, 1}}},
    {"clean-up clears $0F4F in range", {{0x0F4F, 0x0605}, {0x0F9D, 3}, {0x0F41, 4}}, {{0x0F4F, 0}, {0x0F9D, 0}, {0x0F41, 0}}},
    {"clean-up keeps $0F4F = $0610", {{0x0F4F, 0x0610}, {0x0F27, 0x0080}, {0x0F41, 4}}, {{0x0F4F, 0x0610}, {0x0F41, 4}}},
    {"no clean-up while $0F3F counts", {{0x0F3F, 5}, {0x0F9D, 3}, {0x0F4F, 0x0605}}, {{0x0F3F, 0}, {0x0F9D, 3}, {0x0F4F, 0x0605}}},
    {"negative $0F3F counts up", {{0x0F3F, 0xFFFE}}, {{0x0F3F, 0xFFFF}}},
    {"entry countdowns", {{0x0FF5, 0}, {0x0541, 2}, {0x0C9F, 1}, {0x0CA1, 0}}, {{0x0FF5, 0}, {0x0541, 1}, {0x0C9F, 0}, {0x0CA1, 0}}},
};

}  // namespace

TEST_F(bank81, bookkeeping_pass_steps_the_race_state) {
  for (const PassCase& k : kPassCases) {
    SCOPED_TRACE(k.what);
    std::memset(g_ram, 0, sizeof g_ram);
    for (auto [a, v] : k.in) setw(a, v);
    auto setup = [&] { enter(0, 1); };
    expect_same_as_interpreter(Race_8185BB_M0X1, 0x8185BB, 0, 1, setup);
    // The interpreter's run is what is left in WRAM; check it against the
    // expectation too, then the native run once more for the registers.
    std::memset(g_ram, 0, sizeof g_ram);
    for (auto [a, v] : k.in) setw(a, v);
    enter(0, 1);
    ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
    for (auto [a, v] : k.want) EXPECT_EQ(w(a), v) << std::hex << "$" << a;
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.m_flag, 0);
    EXPECT_EQ(g_cpu.x_flag, 1);
    EXPECT_EQ(g_cpu.Y, 0x0078);
    EXPECT_EQ(g_cpu.X, g_ram[0x0FEF]);
    EXPECT_EQ(g_cpu.A, w(0x0CA1));
  }
}

TEST_F(bank81, bookkeeping_pass_queues_a_held_event_once) {
  std::memset(g_ram, 0, sizeof g_ram);
  setw(0x0F3B, 1);
  setw(0x0F3D, 1);
  enter(0, 1);
  ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
  EXPECT_TRUE(events().empty());
  for (int call = 0; call < 2; ++call) {
    enter(0, 1);
    ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.PB, 0x81);
    EXPECT_EQ(g_cpu.x_flag, 1);  // the ring routine hands P back
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
  EXPECT_EQ(events(), std::vector<uint16_t>{0x0213});
  EXPECT_EQ(w(0x0F3D), 0);
  // The JSL's return bytes: PB, then $86D5.
  EXPECT_EQ(g_ram[0x01FD], 0x81);
  EXPECT_EQ(g_ram[0x01FC], 0x86);
  EXPECT_EQ(g_ram[0x01FB], 0xD5);
}

TEST_F(bank81, bookkeeping_pass_matches_the_interpreter_on_random_states) {
  std::mt19937 rng(8185);
  const uint16_t kWords[] = {0x0F1F, 0x0F25, 0x0F19, 0x0F41, 0x0F37, 0x0F4F, 0x0F21, 0x0F47, 0x0F49, 0x0F2B,
                             0x0F2D, 0x0F3B, 0x0F3D, 0x0F3F, 0x0F27, 0x0C9F, 0x0CA1, 0x0F9D};
  const uint16_t kValues[] = {0, 1, 2, 3, 5, 9, 0x01FF, 0x0200, 0x0605, 0x0610, 0x7FFF, 0x8000, 0xFDFF, 0xFE00, 0xFFF8, 0xFFFF};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::memset(g_ram, 0, sizeof g_ram);
    for (uint16_t a : kWords) setw(a, kValues[rng() % 16]);
    uint8_t x = uint8_t(rng() % 4 == 0 ? rng() : (rng() % 8) * 2);
    g_ram[0x0FEF] = x;
    for (uint16_t base : {0x034D, 0x0351, 0x0355, 0x0FF5, 0x0541}) setw(uint16_t(base + x), kValues[rng() % 16]);
    uint16_t d = rng() % 3 == 0 ? 0x0101 : 0;
    uint8_t dec = rng() % 5 == 0;
    auto setup = [&] {
      enter(0, 1, d);
      g_cpu.d_flag = dec;
      g_cpu.P = cpu_pack_p(&g_cpu);
    };
    expect_same_as_interpreter(Race_8185BB_M0X1, 0x8185BB, 0, 1, setup);
    if (HasFailure()) break;
  }
}

TEST_F(bank81, bookkeeping_pass_charges_its_blocks) {
  struct Case {
    uint8_t memsel;
    uint16_t d;
    uint8_t x;
    uint64_t cycles;
  } cases[] = {
      // All-zero state: 85BB(+1) 85C6 85CB(+1) 85D4(+1) 85E2(+1) 8645 864B 8653 865D(+1) 8675(+1) 867F(+1)
      // 869B(+1) 86C4(+1) 86D6 86DB(+1) 86F0 86F8 86FB(+1) 8703 8706(+1) 8718(+1) 8721(+1) 872F(+1) 8744.
      {0, 0x0000, 0x00, 279},
      {1, 0x0000, 0x00, 279},
      {0, 0x0101, 0x00, 280},  // one direct-page store on this path
      {0, 0x0000, 0xB0, 282},  // $0351,X, $0355,X and $0FF5,X cross a page; $0541,X does not
      {0, 0x0000, 0xC0, 283},  // all four cross
  };
  for (const Case& k : cases) {
    std::memset(g_ram, 0, sizeof g_ram);
    g_memsel = k.memsel;
    enter(0, 1, k.d);
    g_ram[0x0FEF] = k.x;
    g_cpu.cycles = 0;
    g_cpu.master_cycles = 0;
    snes_refresh_state_set(0, 0);
    ASSERT_EQ(Race_8185BB_M0X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.cycles, k.cycles);
    // The run is long enough for line 0's DRAM refresh (40 master clocks),
    // which the block headers' watchdog charges.
    EXPECT_EQ(g_cpu.master_cycles, k.cycles * (k.memsel ? 6 : 8) + 40);
  }
}
