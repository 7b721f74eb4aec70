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
    assemble_lap_line();
    // $81:9000: REP #$20 / SEP #$10 / JSR $85BB / spin
    put(0x819000, {0xC2, 0x20, 0xE2, 0x10, 0x20, 0xBB, 0x85, 0x80, 0xFE});
    rom_[0x7FD6] = 0x02;  // ROM + battery RAM
    rom_[0x7FD8] = 0x03;  // 8 KiB, seen in bank $77
  }

  // The runtime reaches battery RAM through its own view of the cartridge.
  void SetUp() override {
    gen_test::Machine::SetUp();
    g_sram = snes_->cart->sram;
    g_sram_size = snes_->cart->sram_size;
  }
  void TearDown() override {
    g_sram = nullptr;
    g_sram_size = 0;
    gen_test::Machine::TearDown();
  }

  void assemble_lap_line() {
    // The digit tables: each clock digit's worth in hundredths.
    static const uint16_t kUnits[] = {6000, 1000, 100, 10};
    for (int t = 0; t < 4; ++t)
      for (int d = 0; d < 10; ++d) {
        uint16_t v = uint16_t(kUnits[t] * d);
        put(0x818000 + t * 0x14 + d * 2, {uint8_t(v), uint8_t(v >> 8)});
      }
    // $81:C5B3 stands in for the code-ring routine: it records A.
    put(0x81C5B3, {0x8D, 0x10, 0x1E, 0x60});  // STA $1E10 / RTS
    put(0x818050, {
        0xC2, 0x30,               // $8050          REP #$30
        0xAC, 0xEF, 0x0F,         // $8052          LDY $0FEF
        0xB9, 0xF5, 0x0E,         // $8055          LDA $0EF5,Y
        0xF0, 0x03,               // $8058          BEQ z0
        0x4C, 0xE1, 0x82,         // $805A          JMP ret
        0xAD, 0x09, 0x0F,         // $805D z0:      LDA $0F09
        0x29, 0x00, 0x1C,         // $8060          AND #$1C00
        0xC9, 0x00, 0x00,         // $8063          CMP #$0000
        0xD0, 0x05,               // $8066          BNE q1
        0xA9, 0x00, 0x00,         // $8068          LDA #$0000
        0x80, 0x35,               // $806B          BRA zsel
        0xC9, 0x00, 0x04,         // $806D q1:      CMP #$0400
        0xD0, 0x05,               // $8070          BNE q2
        0xA9, 0x01, 0x00,         // $8072          LDA #$0001
        0x80, 0x2B,               // $8075          BRA zsel
        0xC9, 0x00, 0x08,         // $8077 q2:      CMP #$0800
        0xD0, 0x05,               // $807A          BNE q3
        0xA9, 0x02, 0x00,         // $807C          LDA #$0002
        0x80, 0x21,               // $807F          BRA zsel
        0xC9, 0x00, 0x0C,         // $8081 q3:      CMP #$0C00
        0xD0, 0x05,               // $8084          BNE q4
        0xA9, 0x03, 0x00,         // $8086          LDA #$0003
        0x80, 0x17,               // $8089          BRA zsel
        0xC9, 0x00, 0x10,         // $808B q4:      CMP #$1000
        0xD0, 0x05,               // $808E          BNE q5
        0xA9, 0x04, 0x00,         // $8090          LDA #$0004
        0x80, 0x0D,               // $8093          BRA zsel
        0xC9, 0x00, 0x14,         // $8095 q5:      CMP #$1400
        0xD0, 0x05,               // $8098          BNE q6
        0xA9, 0x05, 0x00,         // $809A          LDA #$0005
        0x80, 0x03,               // $809D          BRA zsel
        0xA9, 0x00, 0x00,         // $809F q6:      LDA #$0000
        0xC9, 0x00, 0x00,         // $80A2 zsel:    CMP #$0000
        0xF0, 0x03,               // $80A5          BEQ lap
        0x4C, 0x91, 0x82,         // $80A7          JMP zones
        0xB9, 0x9D, 0x11,         // $80AA lap:     LDA $119D,Y
        0xF0, 0x03,               // $80AD          BEQ count
        0x4C, 0xE1, 0x82,         // $80AF          JMP ret
        0xA9, 0x01, 0x00,         // $80B2 count:   LDA #$0001
        0x99, 0x9D, 0x11,         // $80B5          STA $119D,Y
        0xAC, 0xEF, 0x0F,         // $80B8          LDY $0FEF
        0x64, 0x00,               // $80BB          STZ $00
        0xAD, 0x0F, 0x0E,         // $80BD          LDA $0E0F
        0x99, 0x39, 0x0E,         // $80C0          STA $0E39,Y
        0x0A,                     // $80C3          ASL A
        0xAA,                     // $80C4          TAX
        0xBF, 0x00, 0x80, 0x81,   // $80C5          LDA $818000,X
        0x18,                     // $80C9          CLC
        0x65, 0x00,               // $80CA          ADC $00
        0x85, 0x00,               // $80CC          STA $00
        0xAD, 0x13, 0x0E,         // $80CE          LDA $0E13
        0x99, 0x3D, 0x0E,         // $80D1          STA $0E3D,Y
        0x0A,                     // $80D4          ASL A
        0xAA,                     // $80D5          TAX
        0xBF, 0x14, 0x80, 0x81,   // $80D6          LDA $818014,X
        0x18,                     // $80DA          CLC
        0x65, 0x00,               // $80DB          ADC $00
        0x85, 0x00,               // $80DD          STA $00
        0xAD, 0x17, 0x0E,         // $80DF          LDA $0E17
        0x99, 0x41, 0x0E,         // $80E2          STA $0E41,Y
        0x0A,                     // $80E5          ASL A
        0xAA,                     // $80E6          TAX
        0xBF, 0x28, 0x80, 0x81,   // $80E7          LDA $818028,X
        0x18,                     // $80EB          CLC
        0x65, 0x00,               // $80EC          ADC $00
        0x85, 0x00,               // $80EE          STA $00
        0xAD, 0x1B, 0x0E,         // $80F0          LDA $0E1B
        0x99, 0x45, 0x0E,         // $80F3          STA $0E45,Y
        0x0A,                     // $80F6          ASL A
        0xAA,                     // $80F7          TAX
        0xBF, 0x3C, 0x80, 0x81,   // $80F8          LDA $81803C,X
        0x18,                     // $80FC          CLC
        0x65, 0x00,               // $80FD          ADC $00
        0x85, 0x00,               // $80FF          STA $00
        0xAD, 0x1F, 0x0E,         // $8101          LDA $0E1F
        0x38,                     // $8104          SEC
        0xE9, 0x04, 0x00,         // $8105          SBC #$0004
        0x30, 0x06,               // $8108          BMI h1
        0xAD, 0x1F, 0x0E,         // $810A          LDA $0E1F
        0x3A,                     // $810D          DEC A
        0x80, 0x03,               // $810E          BRA h2
        0xAD, 0x1F, 0x0E,         // $8110 h1:      LDA $0E1F
        0x0A,                     // $8113 h2:      ASL A
        0x18,                     // $8114          CLC
        0x6D, 0x00, 0x03,         // $8115          ADC $0300
        0xC9, 0x0A, 0x00,         // $8118          CMP #$000A
        0x30, 0x03,               // $811B          BMI h3
        0xA9, 0x09, 0x00,         // $811D          LDA #$0009
        0x99, 0x35, 0x0E,         // $8120 h3:      STA $0E35,Y
        0x18,                     // $8123          CLC
        0x65, 0x00,               // $8124          ADC $00
        0x85, 0x02,               // $8126          STA $02
        0x64, 0x00,               // $8128          STZ $00
        0xA2, 0x12, 0x00,         // $812A          LDX #$0012
        0xC0, 0x00, 0x00,         // $812D          CPY #$0000
        0xD0, 0x2E,               // $8130          BNE second
        0xBF, 0x55, 0x07, 0x77,   // $8132 first:   LDA $770755,X
        0xC9, 0x60, 0xEA,         // $8136          CMP #$EA60
        0xF0, 0x05,               // $8139          BEQ f2
        0x18,                     // $813B          CLC
        0x65, 0x00,               // $813C          ADC $00
        0x85, 0x00,               // $813E          STA $00
        0xCA,                     // $8140 f2:      DEX
        0xCA,                     // $8141          DEX
        0x10, 0xEE,               // $8142          BPL first
        0xA5, 0x02,               // $8144          LDA $02
        0x38,                     // $8146          SEC
        0xE5, 0x00,               // $8147          SBC $00
        0x85, 0x00,               // $8149          STA $00
        0xAA,                     // $814B          TAX
        0xAD, 0x0F, 0x0D,         // $814C          LDA $0D0F
        0x38,                     // $814F          SEC
        0xF9, 0xF1, 0x0E,         // $8150          SBC $0EF1,Y
        0x3A,                     // $8153          DEC A
        0x30, 0x36,               // $8154          BMI nostore
        0x0A,                     // $8156          ASL A
        0xA8,                     // $8157          TAY
        0x8A,                     // $8158          TXA
        0xBB,                     // $8159          TYX
        0x9F, 0x55, 0x07, 0x77,   // $815A          STA $770755,X
        0x80, 0x2C,               // $815E          BRA nostore
        0xBF, 0xBF, 0x07, 0x77,   // $8160 second:  LDA $7707BF,X
        0xC9, 0x60, 0xEA,         // $8164          CMP #$EA60
        0xF0, 0x05,               // $8167          BEQ g2
        0x18,                     // $8169          CLC
        0x65, 0x00,               // $816A          ADC $00
        0x85, 0x00,               // $816C          STA $00
        0xCA,                     // $816E g2:      DEX
        0xCA,                     // $816F          DEX
        0x10, 0xEE,               // $8170          BPL second
        0xA5, 0x02,               // $8172          LDA $02
        0x38,                     // $8174          SEC
        0xE5, 0x00,               // $8175          SBC $00
        0x85, 0x00,               // $8177          STA $00
        0xAA,                     // $8179          TAX
        0xAD, 0x0F, 0x0D,         // $817A          LDA $0D0F
        0x38,                     // $817D          SEC
        0xF9, 0xF1, 0x0E,         // $817E          SBC $0EF1,Y
        0x3A,                     // $8181          DEC A
        0x30, 0x08,               // $8182          BMI nostore
        0x0A,                     // $8184          ASL A
        0xA8,                     // $8185          TAY
        0x8A,                     // $8186          TXA
        0xBB,                     // $8187          TYX
        0x9F, 0xBF, 0x07, 0x77,   // $8188          STA $7707BF,X
        0xAC, 0xEF, 0x0F,         // $818C nostore: LDY $0FEF
        0xA9, 0x01, 0x00,         // $818F          LDA #$0001
        0x8D, 0x11, 0x0D,         // $8192          STA $0D11
        0xB9, 0xF1, 0x0E,         // $8195          LDA $0EF1,Y
        0x3A,                     // $8198          DEC A
        0x99, 0xF1, 0x0E,         // $8199          STA $0EF1,Y
        0xAD, 0x0F, 0x0D,         // $819C          LDA $0D0F
        0x38,                     // $819F          SEC
        0xF9, 0xF1, 0x0E,         // $81A0          SBC $0EF1,Y
        0xC9, 0x01, 0x00,         // $81A3          CMP #$0001
        0xD0, 0x0B,               // $81A6          BNE s12
        0x4C, 0x82, 0x82,         // $81A8          JMP reset
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // $81AB unused
        0xB9, 0xF1, 0x0E,         // $81B3 s12:     LDA $0EF1,Y
        0xC9, 0x01, 0x00,         // $81B6          CMP #$0001
        0xD0, 0x18,               // $81B9          BNE s13
        0xE2, 0x20,               // $81BB          SEP #$20
        0xAF, 0x4B, 0x07, 0x77,   // $81BD          LDA $77074B
        0xF0, 0x08,               // $81C1          BEQ noring
        0xC2, 0x20,               // $81C3          REP #$20
        0xA9, 0x0F, 0x00,         // $81C5          LDA #$000F
        0x20, 0xB3, 0xC5,         // $81C8          JSR $C5B3
        0xC2, 0x20,               // $81CB noring:  REP #$20
        0xAC, 0xEF, 0x0F,         // $81CD          LDY $0FEF
        0xB9, 0xF1, 0x0E,         // $81D0          LDA $0EF1,Y
        0xC0, 0x00, 0x00,         // $81D3 s13:     CPY #$0000
        0xF0, 0x04,               // $81D6          BEQ r0
        0x18,                     // $81D8          CLC
        0x69, 0x08, 0x00,         // $81D9          ADC #$0008
        0xC9, 0x08, 0x00,         // $81DC r0:      CMP #$0008
        0xF0, 0x0C,               // $81DF          BEQ racetime
        0xC9, 0x00, 0x00,         // $81E1          CMP #$0000
        0xF0, 0x07,               // $81E4          BEQ racetime
        0xA5, 0x00,               // $81E6          LDA $00
        0xA2, 0x00, 0x00,         // $81E8          LDX #$0000
        0x80, 0x14,               // $81EB          BRA conv
        0xA2, 0x00, 0x00,         // $81ED racetime: LDX #$0000
        0xA5, 0x02,               // $81F0          LDA $02
        0xC0, 0x00, 0x00,         // $81F2          CPY #$0000
        0xD0, 0x06,               // $81F5          BNE rt2
        0x8F, 0x69, 0x07, 0x77,   // $81F7          STA $770769
        0x80, 0x04,               // $81FB          BRA conv
        0x8F, 0xD3, 0x07, 0x77,   // $81FD rt2:     STA $7707D3
        0xC9, 0x70, 0x17,         // $8201 conv:    CMP #$1770
        0x30, 0x07,               // $8204          BMI c1e
        0xE8,                     // $8206          INX
        0x38,                     // $8207          SEC
        0xE9, 0x70, 0x17,         // $8208          SBC #$1770
        0x80, 0xF4,               // $820B          BRA conv
        0x85, 0x00,               // $820D c1e:     STA $00
        0x8A,                     // $820F          TXA
        0x99, 0x39, 0x0E,         // $8210          STA $0E39,Y
        0xA5, 0x00,               // $8213          LDA $00
        0xA2, 0x00, 0x00,         // $8215          LDX #$0000
        0xC9, 0xE8, 0x03,         // $8218 c2:      CMP #$03E8
        0x30, 0x07,               // $821B          BMI c2e
        0xE8,                     // $821D          INX
        0x38,                     // $821E          SEC
        0xE9, 0xE8, 0x03,         // $821F          SBC #$03E8
        0x80, 0xF4,               // $8222          BRA c2
        0x85, 0x00,               // $8224 c2e:     STA $00
        0x8A,                     // $8226          TXA
        0x99, 0x3D, 0x0E,         // $8227          STA $0E3D,Y
        0xA5, 0x00,               // $822A          LDA $00
        0xA2, 0x00, 0x00,         // $822C          LDX #$0000
        0xC9, 0x64, 0x00,         // $822F c3:      CMP #$0064
        0x30, 0x07,               // $8232          BMI c3e
        0xE8,                     // $8234          INX
        0x38,                     // $8235          SEC
        0xE9, 0x64, 0x00,         // $8236          SBC #$0064
        0x80, 0xF4,               // $8239          BRA c3
        0x85, 0x00,               // $823B c3e:     STA $00
        0x8A,                     // $823D          TXA
        0x99, 0x41, 0x0E,         // $823E          STA $0E41,Y
        0xA5, 0x00,               // $8241          LDA $00
        0xA2, 0x00, 0x00,         // $8243          LDX #$0000
        0xC9, 0x0A, 0x00,         // $8246 c4:      CMP #$000A
        0x30, 0x07,               // $8249          BMI c4e
        0xE8,                     // $824B          INX
        0x38,                     // $824C          SEC
        0xE9, 0x0A, 0x00,         // $824D          SBC #$000A
        0x80, 0xF4,               // $8250          BRA c4
        0x85, 0x00,               // $8252 c4e:     STA $00
        0x8A,                     // $8254          TXA
        0x99, 0x45, 0x0E,         // $8255          STA $0E45,Y
        0xA5, 0x00,               // $8258          LDA $00
        0x99, 0x35, 0x0E,         // $825A          STA $0E35,Y
        0xB9, 0xF1, 0x0E,         // $825D          LDA $0EF1,Y
        0xD0, 0x16,               // $8260          BNE s17
        0xA9, 0x01, 0x00,         // $8262          LDA #$0001
        0x99, 0xF5, 0x0E,         // $8265          STA $0EF5,Y
        0xA9, 0xFF, 0xFF,         // $8268          LDA #$FFFF
        0xC0, 0x00, 0x00,         // $826B          CPY #$0000
        0xD0, 0x05,               // $826E          BNE fin2
        0x8D, 0x49, 0x03,         // $8270          STA $0349
        0x80, 0x03,               // $8273          BRA s17
        0x8D, 0x4B, 0x03,         // $8275 fin2:    STA $034B
        0xEA,                     // $8278 s17:     NOP
        0xEA,                     // $8279          NOP
        0xEA,                     // $827A          NOP
        0xEA,                     // $827B          NOP
        0xA9, 0x78, 0x00,         // $827C          LDA #$0078
        0x99, 0xF5, 0x0F,         // $827F          STA $0FF5,Y
        0xAC, 0xEF, 0x0F,         // $8282 reset:   LDY $0FEF
        0xA9, 0x00, 0x00,         // $8285          LDA #$0000
        0x99, 0x95, 0x11,         // $8288          STA $1195,Y
        0x1A,                     // $828B          INC A
        0x99, 0x99, 0x11,         // $828C          STA $1199,Y
        0x80, 0x28,               // $828F          BRA events
        0xC9, 0x02, 0x00,         // $8291 zones:   CMP #$0002
        0xD0, 0x0E,               // $8294          BNE other
        0xB9, 0x9D, 0x11,         // $8296          LDA $119D,Y
        0xF0, 0x46,               // $8299          BEQ ret
        0x3A,                     // $829B          DEC A
        0x99, 0x9D, 0x11,         // $829C          STA $119D,Y
        0xA9, 0x02, 0x00,         // $829F          LDA #$0002
        0x80, 0x05,               // $82A2          BRA rec
        0xD9, 0x99, 0x11,         // $82A4 other:   CMP $1199,Y
        0xD0, 0x38,               // $82A7          BNE ret
        0x99, 0x95, 0x11,         // $82A9 rec:     STA $1195,Y
        0x1A,                     // $82AC          INC A
        0x29, 0x03, 0x00,         // $82AD          AND #$0003
        0x99, 0x99, 0x11,         // $82B0          STA $1199,Y
        0xA9, 0x78, 0x00,         // $82B3          LDA #$0078
        0x99, 0xF5, 0x0F,         // $82B6          STA $0FF5,Y
        0xB9, 0xB7, 0x04,         // $82B9 events:  LDA $04B7,Y
        0x30, 0x07,               // $82BC          BMI negs
        0xC9, 0x00, 0x01,         // $82BE          CMP #$0100
        0x30, 0x10,               // $82C1          BMI small
        0x80, 0x05,               // $82C3          BRA big
        0xC9, 0x00, 0xFF,         // $82C5 negs:    CMP #$FF00
        0x10, 0x09,               // $82C8          BPL small
        0xA9, 0x14, 0x0B,         // $82CA big:     LDA #$0B14
        0x22, 0x00, 0x80, 0x82,   // $82CD          JSL $828000
        0x80, 0x07,               // $82D1          BRA ev2
        0xA9, 0x14, 0x06,         // $82D3 small:   LDA #$0614
        0x22, 0x00, 0x80, 0x82,   // $82D6          JSL $828000
        0xA9, 0x0E, 0x02,         // $82DA ev2:     LDA #$020E
        0x22, 0x00, 0x80, 0x82,   // $82DD          JSL $828000
        0x60,                     // $82E1 ret:     RTS
    });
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
    std::vector<uint8_t> sram_before(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    setup();
    ASSERT_EQ(native(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    gen_test::Regs nat = gen_test::Regs::of(g_cpu);
    std::vector<uint8_t> after(g_ram, g_ram + sizeof g_ram);
    std::vector<uint8_t> sram_after(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    std::memcpy(g_ram, before.data(), before.size());
    std::copy(sram_before.begin(), sram_before.end(), snes_->cart->sram);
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
    EXPECT_TRUE(std::equal(sram_after.begin(), sram_after.end(), snes_->cart->sram)) << "battery RAM differs";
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

// ---- $81:8050 lap-line handler --------------------------------------------

namespace {

using Words = std::vector<std::pair<uint16_t, uint16_t>>;

struct LapCase {
  const char* what;
  uint16_t y;          // racer offset at $0FEF
  Words in, want;      // WRAM words (DB = $80 mirror)
  Words sram_in, sram_want;  // battery-RAM words, seen in bank $77
  std::vector<uint16_t> events;
};

constexpr uint16_t E = 0xEA60;  // empty lap slot

// A clock of m:ts s.t with `frames` into the tenth.
Words clock(uint16_t m, uint16_t ts, uint16_t s, uint16_t t, uint16_t frames) {
  return {{0x0E0F, m}, {0x0E13, ts}, {0x0E17, s}, {0x0E1B, t}, {0x0E1F, frames}};
}
Words operator+(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Words empty_laps(uint16_t table) {
  Words w;
  for (int k = 0; k < 10; ++k) w.push_back({uint16_t(table + 2 * k), E});
  return w;
}

const LapCase kLapCases[] = {
    {"first crossing records no lap",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 3}, {0x1199, 2}, {0x04B7, 0x0050}} + clock(0, 1, 2, 3, 0),
     Words{{0x119D, 1}, {0x0EF1, 2}, {0x0D11, 1}, {0x1195, 0}, {0x1199, 1}, {0x0E39, 0}, {0x0E3D, 1}, {0x0E41, 2},
           {0x0E45, 3}, {0x0E35, 0}, {0x0FF5, 0}, {0x0EF5, 0}},
     empty_laps(0x0755),
     empty_laps(0x0755),
     {0x0614, 0x020E}},
    {"last crossing finishes the first racer",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 1}, {0x04B7, 0x0100}} + clock(1, 2, 3, 4, 2),
     Words{{0x0EF1, 0}, {0x0EF5, 1}, {0x0349, 0xFFFF}, {0x034B, 0}, {0x0E39, 1}, {0x0E3D, 2}, {0x0E41, 3},
           {0x0E45, 4}, {0x0E35, 4}, {0x0FF5, 0x0078}, {0x1195, 0}, {0x1199, 1}},
     empty_laps(0x0755) + Words{{0x0755, 2500}, {0x0757, 2600}},
     // Slot k = laps - remaining - 1 = 1 takes the lap time.
     Words{{0x0755, 2500}, {0x0757, 8344 - 5100}, {0x0759, E}, {0x0769, 8344}},
     {0x0B14, 0x020E}},
    {"second racer's lap skips an empty slot in the middle",
     2,
     Words{{0x0D0F, 5}, {0x0EF3, 3}, {0x04B9, 0xFF00}} + clock(1, 3, 0, 0, 0),
     Words{{0x0EF3, 2}, {0x0EF7, 0}, {0x119F, 1}, {0x0E3B, 0}, {0x0E3F, 2}, {0x0E43, 9}, {0x0E47, 0}, {0x0E37, 0},
           {0x0FF7, 0x0078}, {0x1197, 0}, {0x119B, 1}},
     empty_laps(0x07BF) + Words{{0x07BF, 3000}, {0x07C3, 3100}},
     Words{{0x07BF, 3000}, {0x07C1, 2900}, {0x07C3, 3100}, {0x07D3, 0}},
     {0x0614, 0x020E}},
    {"last lap begins with the ring code",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 2}, {0x04B7, 0xFEFF}} + clock(0, 4, 0, 0, 9),
     Words{{0x1E10, 0x000F}, {0x0EF1, 1}, {0x0EF5, 0}},
     empty_laps(0x0755) + Words{{0x074A, 0x0100}},
     Words{},
     {0x0B14, 0x020E}},
    {"last lap begins without the ring code",
     0,
     Words{{0x0D0F, 3}, {0x0EF1, 2}, {0x1E10, 0x5555}} + clock(0, 4, 0, 0, 9),
     Words{{0x1E10, 0x5555}, {0x0EF1, 1}},
     empty_laps(0x0755) + Words{{0x074C, 0x00FF}},  // a neighbour byte does not count
     Words{},
     {0x0614, 0x020E}},
    {"eight laps left takes the race-time path for the first racer",
     0,
     Words{{0x0D0F, 10}, {0x0EF1, 9}} + clock(0, 5, 0, 0, 0),
     Words{{0x0EF1, 8}, {0x0EF5, 0}, {0x0349, 0}, {0x0E3D, 5}},
     empty_laps(0x0755) + Words{{0x0755, 2000}},
     Words{{0x0769, 5000}, {0x0755, 3000}},
     {0x0614, 0x020E}},
    {"a race time of $9770 or more lands whole in the hundredths",
     0,
     Words{{0x0D0F, 2}, {0x0EF1, 1}} + clock(6, 5, 0, 0, 0),
     Words{{0x0E39, 0}, {0x0E3D, 0}, {0x0E41, 0}, {0x0E45, 0}, {0x0E35, 41000}, {0x0EF5, 1}},
     empty_laps(0x0755) + Words{{0x0755, 1000}},
     Words{{0x0769, 41000}, {0x0755, 40000}},
     {0x0614, 0x020E}},
    {"zone $1800 is the lap line", 0, Words{{0x0F09, 0x1800}, {0x0D0F, 3}, {0x0EF1, 3}}, Words{{0x119D, 1}, {0x0EF1, 2}},
     empty_laps(0x0755), Words{}, {0x0614, 0x020E}},
    {"latched racer ignores the lap line", 0, Words{{0x119D, 1}, {0x0EF1, 3}}, Words{{0x119D, 1}, {0x0EF1, 3}, {0x0D11, 0}},
     Words{}, Words{}, {}},
    {"finished racer changes nothing", 2, Words{{0x0EF7, 1}, {0x0F09, 0x0800}, {0x119F, 1}}, Words{{0x119F, 1}, {0x1197, 0}},
     Words{}, Words{}, {}},
    {"half-way zone releases the latch", 2, Words{{0x0F09, 0x0800}, {0x119F, 1}, {0x04B9, 0x7000}},
     Words{{0x119F, 0}, {0x1197, 2}, {0x119B, 3}, {0x0FF7, 0x0078}}, Words{}, Words{}, {0x0B14, 0x020E}},
    {"half-way zone without the latch", 0, Words{{0x0F09, 0x0800}}, Words{{0x1195, 0}, {0x1199, 0}, {0x0FF5, 0}},
     Words{}, Words{}, {}},
    {"expected zone is recorded", 0, Words{{0x0F09, 0x0C00 | 0x2003}, {0x1199, 3}},
     Words{{0x1195, 3}, {0x1199, 0}, {0x0FF5, 0x0078}}, Words{}, Words{}, {0x0614, 0x020E}},
    {"unexpected zone is ignored", 0, Words{{0x0F09, 0x0400}, {0x1199, 3}}, Words{{0x1195, 0}, {0x1199, 3}},
     Words{}, Words{}, {}},
    {"zone 5", 0, Words{{0x0F09, 0x1400}, {0x1199, 5}}, Words{{0x1195, 5}, {0x1199, 2}}, Words{}, Words{}, {0x0614, 0x020E}},
};

}  // namespace

TEST_F(bank81, lap_line_handler_matches_the_guest_code_and_the_race_rules) {
  for (const LapCase& k : kLapCases) {
    SCOPED_TRACE(k.what);
    auto load = [&] {
      std::memset(g_ram, 0, sizeof g_ram);
      std::memset(snes_->cart->sram, 0, snes_->cart->sram_size);
      setw(0x0FEF, k.y);
      for (auto [a, v] : k.in) setw(a, v);
      for (auto [a, v] : k.sram_in) cpu_write16(&g_cpu, 0x77, a, v);
    };
    load();
    std::vector<uint8_t> sram_before(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    enter(0, 0);
    ASSERT_EQ(bank_81_8050_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_EQ(g_cpu.S, 0x01FF);
    EXPECT_EQ(g_cpu.PB, 0x81);
    for (auto [a, v] : k.want) EXPECT_EQ(w(a), v) << std::hex << "$" << a;
    for (auto [a, v] : k.sram_want) EXPECT_EQ(cpu_read16(&g_cpu, 0x77, a), v) << std::hex << "$77:" << a;
    EXPECT_EQ(events(), k.events);
    gen_test::Regs nat = gen_test::Regs::of(g_cpu);
    std::vector<uint8_t> ram(g_ram, g_ram + sizeof g_ram);
    std::vector<uint8_t> sram(snes_->cart->sram, snes_->cart->sram + snes_->cart->sram_size);
    if (k.events.empty()) {
      EXPECT_EQ(sram, sram_before);
    }

    load();
    enter(0, 0);
    ASSERT_EQ(run_interpreted(0x818050), 0u);
    gen_test::Regs in = gen_test::Regs::of(g_cpu);
    in.PB = nat.PB;
    EXPECT_EQ(nat, in);
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), g_ram)) << "WRAM differs from the interpreter's";
    EXPECT_TRUE(std::equal(sram.begin(), sram.end(), snes_->cart->sram)) << "battery RAM differs";
  }
}

TEST_F(bank81, lap_line_handler_matches_the_interpreter_on_random_states) {
  std::mt19937 rng(8050);
  const uint16_t kZones[] = {0x0000, 0x0400, 0x0800, 0x0C00, 0x1000, 0x1400, 0x1800, 0x1C00};
  const uint16_t kSpeeds[] = {0x0000, 0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFEFF, 0xFF00, 0xFFFF};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    uint16_t y = rng() % 2 ? 2 : 0;
    uint16_t laps = uint16_t(1 + rng() % 10);
    std::vector<uint16_t> slots(10);
    for (auto& s : slots) s = rng() % 3 ? 0xEA60 : uint16_t(rng() % 7000);
    uint16_t words[16];
    for (auto& wv : words) wv = uint16_t(rng());
    uint16_t d = rng() % 3 == 0 ? 0x0101 : 0;
    uint8_t ring = uint8_t(rng() % 2);
    auto setup = [&] {
      std::memset(g_ram, 0, sizeof g_ram);
      std::memset(snes_->cart->sram, 0, snes_->cart->sram_size);
      setw(0x0FEF, y);
      setw(uint16_t(0x0EF5 + y), words[0] % 4 == 0 ? 1 : 0);
      setw(0x0F09, uint16_t(kZones[words[1] % 8] | (words[2] & 0xE3FF)));
      setw(uint16_t(0x119D + y), words[3] % 3);
      setw(uint16_t(0x1199 + y), words[4] % 6);
      setw(0x0E0F, words[5] % 10);
      setw(0x0E13, words[6] % 6);
      setw(0x0E17, words[7] % 10);
      setw(0x0E1B, words[8] % 10);
      setw(0x0E1F, words[9] % 7);
      setw(0x0300, words[10] % 4);
      setw(0x0D0F, laps);
      setw(uint16_t(0x0EF1 + y), uint16_t(words[11] % (laps + 1)));
      setw(uint16_t(0x04B7 + y), kSpeeds[words[12] % 8]);
      uint32_t table = y ? 0x07BF : 0x0755;
      for (int k = 0; k < 10; ++k) cpu_write16(&g_cpu, 0x77, uint16_t(table + 2 * k), slots[k]);
      cpu_write8(&g_cpu, 0x77, 0x074B, ring);
      g_ram[0x2000] = uint8_t(words[13] & 0x0F);  // a ring that may be full
      g_ram[0x2002] = uint8_t(words[14] & 0x0F);
      enter(0, 0, d);
    };
    expect_same_as_interpreter(bank_81_8050_M0X0, 0x818050, 0, 0, setup);
    if (HasFailure()) break;
  }
}

TEST_F(bank81, lap_line_handler_charges_its_blocks) {
  struct Case {
    const char* what;
    Words in;
    uint64_t cycles;
  } cases[] = {
      // $8050 (BEQ not taken), $805A JMP, $82E1 RTS.
      {"finished", {{0x0EF5, 1}}, 16 + 3 + 6},
      // $8050(+1) $805D(+1) $806D(+1) $8077 ... zone 2: $807C LDA/BRA, $80A2(+0) $80A7 JMP,
      // $8291 $8296(+1 BEQ taken) $82E1.
      {"half-way without latch", {{0x0F09, 0x0800}}, 17 + 14 + 6 + 5 + 6 + 5 + 3 + 5 + 9 + 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::memset(g_ram, 0, sizeof g_ram);
    for (auto [a, v] : k.in) setw(a, v);
    enter(0, 0);
    g_cpu.cycles = 0;
    ASSERT_EQ(bank_81_8050_M0X0(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.cycles, k.cycles);
    EXPECT_EQ(w(0x1195), 0);
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(bank81, race_aliases_run_the_variant_or_the_interpreter) {
  // Entered in its own state, each alias runs its variant; in another state
  // the interpreter runs the same guest code.
  struct Case {
    void (*alias)(CpuState*);
    int m, x;
    bool interpreted;
  } cases[] = {
      {Race_8185BB, 0, 1, false}, {Race_8185BB, 0, 0, true}, {bank_81_8050, 0, 0, false}, {bank_81_8050, 1, 1, true},
  };
  for (const Case& k : cases) {
    std::memset(g_ram, 0, sizeof g_ram);
    setw(0x0F1F, 5);
    setw(0x0EF5, 1);  // the lap-line handler returns at once
    enter(k.m, k.x);
    uint64_t hits = interp_tier_hit_count();
    k.alias(&g_cpu);
    EXPECT_EQ(interp_tier_hit_count() - hits, k.interpreted ? 1u : 0u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
  }
}

TEST_F(bank81, bookkeeping_pass_yields_at_a_block_and_the_interpreter_finishes_it) {
  static const DispatchEntry kTable[] = {
      {0x8185BB, {nullptr, Race_8185BB_M0X1, nullptr, nullptr}, 0},
  };
  for (uint64_t deadline : {100u, 600u, 1500u}) {
    SCOPED_TRACE(deadline);
    std::memset(g_ram, 0, sizeof g_ram);
    setw(0x0F1F, 5);
    setw(0x0F2D, 0xFFF8);
    setw(0x0F3D, 1);
    setw(0x0CA1, 3);
    cpu_select_program(kTable, 1, nullptr, 0);
    g_cpu.S = 0x01FF;
    g_cpu.DB = 0x80;
    g_cpu.D = 0;
    g_cpu.master_cycles = 0;
    g_recomp_stack_top = 0;
    uint64_t bounces = g_interp_bridge_bounces;
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, 0x819000);
    interp_bridge_set_master_deadline(0);
    uint32_t resume = interp_bridge_lle_resume_pc();
    EXPECT_GE(resume, 0x8185BBu);
    EXPECT_LE(resume, 0x818744u);
    EXPECT_EQ(g_recomp_stack_top, 0u);
    EXPECT_GT(g_interp_bridge_bounces, bounces);
    interp_bridge_run_until_quiescent(&g_cpu, resume);
    EXPECT_EQ(w(0x0F1F), 4);
    EXPECT_EQ(w(0x0F2D), 0xFFFD);
    EXPECT_EQ(w(0x0CA1), 2);
    EXPECT_EQ(events(), std::vector<uint16_t>{0x0213});
    EXPECT_EQ(g_cpu.S, 0x01FF);
    cpu_select_interpreted_program();
  }
}
