// The sprite table upload at $82:D357 and its long entry at $82:D353: the
// DMA into OAM on the real machine, the stores into WRAM when DB is a WRAM
// bank, the exit state, the cycle charge and the yield before any write.
#include "gen/gen_compare.h"
#include "hw/ppu.h"
#include "recomp/funcs.h"

namespace {

class bank82_upload : public gen_test::Compare {
 protected:
  // A different byte in each of the 544 table bytes.
  static void fill_table() {
    for (uint32_t i = 0; i < 544; ++i) g_ram[0x1381 + i] = uint8_t(i * 7 + 3);
  }
  const gen_test::Entry kUpload{bank_82_D357_M1X0, 0x82D357, 0x82F100, 2};
  const gen_test::Entry kWrapper{bank_82_D353_M1X0, 0x82D353, 0x80F100, 3};
};

}  // namespace

TEST_F(bank82_upload, oam_receives_the_table_and_the_exit_state_matches_the_interpreter) {
  for (const gen_test::Entry& e : {kUpload, kWrapper}) {
    SCOPED_TRACE(testing::Message() << std::hex << e.pc);
    std::memset(snes_->ppu->oam, 0, sizeof snes_->ppu->oam);
    std::memset(snes_->ppu->high_oam, 0, sizeof snes_->ppu->high_oam);
    const gen_test::Outcome o = expect_same(e, [] {
      fill_table();
      g_cpu.DB = 0x80;
      g_cpu.A = 0xBEEF;
      g_cpu.c_flag = 1;
      set_mx(&g_cpu, 1, 0);
    });
    EXPECT_EQ(o.regs.A, 0x0401);
    EXPECT_EQ(o.regs.m, 1);
    EXPECT_EQ(o.regs.x, 0);
    EXPECT_EQ(o.regs.S, 0x01FF);
    EXPECT_EQ(o.cycles, e.kind == 2 ? 53u : 65u);
    EXPECT_EQ(o.p & 0x83, 0x01);  // N=0, Z=0, carry kept
    const uint8_t* oam = reinterpret_cast<const uint8_t*>(snes_->ppu->oam);
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(oam[i], g_ram[0x1381 + i]) << "OAM byte " << i;
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(snes_->ppu->high_oam[i], g_ram[0x1581 + i]) << "high table " << i;
  }
}

// The routine's own write log: the ten register bytes in the order the
// guest code stores them, the OAM address before the channel and the channel
// complete before MDMAEN, and nothing else written; the same through the
// long entry.
TEST_F(bank82_upload, register_writes_come_in_the_guest_order) {
  const uint8_t kOrder[][3] = {{0x21, 0x02, 0x00}, {0x21, 0x03, 0x00}, {0x43, 0x02, 0x81}, {0x43, 0x03, 0x13},
                               {0x43, 0x05, 0x20}, {0x43, 0x06, 0x02}, {0x43, 0x00, 0x00}, {0x43, 0x01, 0x04},
                               {0x43, 0x04, 0x00}, {0x42, 0x0B, 0x01}};
  gen_test::WriteLog log("bank_82_D357_M");
  for (const gen_test::Entry& e : {kUpload, kWrapper}) {
    SCOPED_TRACE(testing::Message() << std::hex << e.pc);
    run(e, true, [] {
      fill_table();
      g_cpu.DB = 0x80;
      set_mx(&g_cpu, 1, 0);
    });
    const std::vector<gen_test::WriteLog::Call> calls = log.take();
    ASSERT_EQ(calls.size(), 1u);
    gen_test::WriteLog::Call want;
    for (const auto& w : kOrder) want.push_back({0x800000u | w[0] << 8 | w[1], w[2]});
    EXPECT_EQ(calls[0], want);
  }
}

TEST_F(bank82_upload, a_wram_data_bank_takes_the_stores_and_no_dma_runs) {
  std::memset(snes_->ppu->oam, 0, sizeof snes_->ppu->oam);
  expect_same(kUpload, [] {
    fill_table();
    g_cpu.DB = 0x7E;
    set_mx(&g_cpu, 1, 0);
  });
  const struct {
    uint16_t addr;
    uint8_t value;
  } stores[] = {{0x2102, 0x00}, {0x2103, 0x00}, {0x4300, 0x00}, {0x4301, 0x04}, {0x4302, 0x81},
                {0x4303, 0x13}, {0x4304, 0x00}, {0x4305, 0x20}, {0x4306, 0x02}, {0x420B, 0x01}};
  for (const auto& s : stores) EXPECT_EQ(g_ram[s.addr], s.value) << std::hex << s.addr;
  for (uint16_t w : snes_->ppu->oam) ASSERT_EQ(w, 0);
  EXPECT_EQ(g_cpu.A, 0x0401);
}

TEST_F(bank82_upload, other_entry_states_run_in_the_interpreter_with_the_same_effect) {
  for (int mx : {0, 1, 3}) {
    SCOPED_TRACE(mx);
    fill_table();
    std::memset(snes_->ppu->oam, 0, sizeof snes_->ppu->oam);
    g_cpu.S = 0x01FF;
    g_cpu.DB = 0x00;
    set_mx(&g_cpu, mx >> 1, mx & 1);
    push_jsl_frame(&g_cpu, 0x80F100);
    g_cpu.PB = 0x82;
    g_recomp_stack_top = 0;
    EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, 0x82D353, 0x80F100, 3, nullptr), 0u);
    const uint8_t* oam = reinterpret_cast<const uint8_t*>(snes_->ppu->oam);
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(oam[i], g_ram[0x1381 + i]) << "OAM byte " << i;
    EXPECT_EQ(g_cpu.A & 0xFF, 0x01);
  }
}

// Every deadline: the yield comes at a block start, the interpreter
// finishes, and registers, cycles and WRAM equal the uninterrupted run; with
// DB = $7E the stores land in WRAM, so a store made before a yield at $D357
// would show as a write the resumed run repeats (the cycle check catches a
// block charged twice).
TEST_F(bank82_upload, yields_come_before_any_write_and_the_interpreter_finishes) {
  const std::vector<DispatchEntry> rows = {{0x82D353, {nullptr, nullptr, bank_82_D353_M1X0, nullptr}, 0},
                                           {0x82D357, {nullptr, nullptr, bank_82_D357_M1X0, nullptr}, 0}};
  for (uint8_t db : {0x00, 0x7E}) {
    SCOPED_TRACE(int(db));
    const auto setup = [db] {
      fill_table();
      g_cpu.DB = db;
      set_mx(&g_cpu, 1, 0);
    };
    EXPECT_EQ(sweep(rows, 0x82D353, 0x82D37A, 0x82F010, 0x82F015, setup, 2),
              (std::vector<uint32_t>{0x82D353, 0x82D357, 0x82D356}));
  }
}
