// The ROM-byte check of the generated program. The translations were made
// from the game's code as it was reconstructed; on a dump whose code differs
// a translated routine would change the game's state in ways the guest code
// never would. So each routine runs natively only where the loaded ROM holds
// the bytes it was made from, and the interpreter runs it everywhere else.
#include <cstdio>

#include "recomp/program.h"

// Row by row beside g_dispatch_table: guest PC, label, FNV-1a 32 of the
// spans, the spans, and the rows called directly. A span is the routine's
// address range without the runs it never reaches: the bytes its branches
// and jumps pass over (at $81:81AB, $81:8414, $81:8492, $81:84C4, $81:8618,
// $81:8705, $81:870E, $81:8720, $81:8743, $81:8863, $81:895B, before
// $81:B7CD, $82:A794-$A7A5 and $83:ED61-$ED8A, the last holding the folded
// jump). $81:82E6's range takes in its slot table $81:8320-$833D, whose
// addresses its switch calls by. The IRQ entry at $00:8584 executes none of
// the handler's code but charges its first block, so the handler is covered
// to its RTI.
const DispatchRowGuard g_dispatch_row_guards[] = {
    {0x008584, "I_IRQ", 0xAD73412Du, {{0x008584, 0x00858C}}, {}},
    {0x8085A5, "FrameDisplay", 0x174A0034u, {{0x8085A5, 0x80860F}}, {0x82D353, 0x82B8A7, 0x80B0E1}},
    {0x8096FD, "bank_80_96FD", 0x4A545B54u, {{0x8096FD, 0x809700}}, {0x809701}},
    {0x809701, "bank_80_9701", 0x46A18834u, {{0x809701, 0x809718}}, {}},
    {0x80B0E1, "bank_80_B0E1", 0x58DBB1CBu, {{0x80B0E1, 0x80B0EA}}, {}},
    {0x818050, "bank_81_8050", 0x14C7A683u, {{0x818050, 0x8181AA}, {0x8181B3, 0x8182E1}}, {0x81C5B3, 0x828000}},
    {0x8182E6, "Race_8182E6", 0x23E3DC21u, {{0x8182E6, 0x818340}}, {0x818050, 0x818341, 0x8183A4, 0x8184D2, 0x8184DB, 0x818515, 0x81857D, 0x818745, 0x818785, 0x8187EB, 0x818970, 0x8189B9, 0x818A17}},
    {0x818341, "bank_81_8341", 0x637C0B39u, {{0x818341, 0x818371}}, {}},
    {0x8183A4, "bank_81_83A4", 0x1F6396CBu, {{0x8183A4, 0x818413}, {0x818415, 0x818491}, {0x818497, 0x8184C3}, {0x8184D1, 0x8184D1}}, {}},
    {0x8184D2, "Race_8184D2", 0x6C09CC97u, {{0x8184D2, 0x8184D5}}, {}},
    {0x8184DB, "bank_81_84DB", 0xB16FFB7Eu, {{0x8184DB, 0x818514}}, {}},
    {0x818515, "bank_81_8515", 0x00F9898Bu, {{0x818515, 0x81857C}}, {}},
    {0x81857D, "bank_81_857D", 0x1954CF40u, {{0x81857D, 0x8185B6}}, {}},
    {0x8185BB, "Race_8185BB", 0x7249B6F0u, {{0x8185BB, 0x818617}, {0x818629, 0x818704}, {0x818708, 0x81870D}, {0x81870F, 0x81871F}, {0x818721, 0x818742}, {0x818744, 0x818744}}, {0x828000}},
    {0x818745, "bank_81_8745", 0x02090126u, {{0x818745, 0x818784}}, {}},
    {0x818785, "bank_81_8785", 0x1DA999EEu, {{0x818785, 0x8187E7}}, {}},
    {0x8187EB, "bank_81_87EB", 0x07DA2800u, {{0x8187EB, 0x818862}, {0x818866, 0x81895A}, {0x81895D, 0x81896F}}, {0x818745, 0x828000}},
    {0x818970, "bank_81_8970", 0x35DF6229u, {{0x818970, 0x8189B8}}, {}},
    {0x8189B9, "bank_81_89B9", 0x5EE0FA71u, {{0x8189B9, 0x818A16}}, {0x828000}},
    {0x818A17, "bank_81_8A17", 0x5DF189E6u, {{0x818A17, 0x818A49}}, {}},
    {0x818A4A, "Race_818A4A", 0x9A35C287u, {{0x818A4A, 0x818B94}}, {0x81B664}},
    {0x818B95, "bank_81_8B95", 0x8FB89E68u, {{0x818B95, 0x818D13}}, {0x818A4A}},
    {0x818B98, "bank_81_8B98", 0x96164BA6u, {{0x818B98, 0x818D13}}, {}},
    {0x81AE59, "CameraUpdate", 0x6B610E38u, {{0x81AE59, 0x81AFC2}}, {}},
    {0x81B664, "Race_81B664", 0x71267416u, {{0x81B664, 0x81B667}}, {0x81B668}},
    {0x81B668, "Race_81B668", 0x3160B8C0u, {{0x81B668, 0x81B68A}}, {}},
    {0x81B773, "bank_81_B773", 0x3CF7A07Eu, {{0x81B773, 0x81B776}}, {0x81B77B}},
    {0x81B77B, "Race_81B77B", 0x591A3153u, {{0x81B77B, 0x81B7A2}, {0x81B7CD, 0x81B7FB}}, {}},
    {0x81C5B3, "bank_81_C5B3", 0x4AC6179Eu, {{0x81C5B3, 0x81C604}}, {}},
    {0x828000, "bank_82_8000", 0xD4E37FD2u, {{0x828000, 0x828034}}, {}},
    {0x82A6F1, "Race_82A6F1", 0x9A1B2A3Cu, {{0x82A6F1, 0x82A793}, {0x82A7A6, 0x82A8C1}}, {}},
    {0x82B8A7, "bank_82_B8A7", 0xBCEF2965u, {{0x82B8A7, 0x82B8AA}}, {0x82B8AB}},
    {0x82B8AB, "bank_82_B8AB", 0xB705855Du, {{0x82B8AB, 0x82D196}}, {}},
    {0x82D353, "bank_82_D353", 0xA9BB232Eu, {{0x82D353, 0x82D356}}, {0x82D357}},
    {0x82D357, "bank_82_D357", 0xB8A12DD5u, {{0x82D357, 0x82D37A}}, {}},
    {0x83ED33, "Race_83ED33", 0xD0AF0B39u, {{0x83ED33, 0x83ED60}, {0x83ED8B, 0x83EF0F}}, {0x83EF10, 0x81B773, 0x8096FD}},
    {0x83EF10, "Race_83EF10", 0xA895DD8Cu, {{0x83EF10, 0x83F0B6}}, {}},
};
const uint32_t g_dispatch_row_guard_count = sizeof g_dispatch_row_guards / sizeof g_dispatch_row_guards[0];

namespace {

uint8_t s_disabled[sizeof g_dispatch_row_guards / sizeof g_dispatch_row_guards[0]];
uint64_t s_notices[sizeof s_disabled];

int row_of(uint32_t pc) {
  for (uint32_t i = 0; i < g_dispatch_table_count; ++i)
    if (g_dispatch_table[i].pc == pc) return int(i);
  return -1;
}

// The 1st, 2nd, 4th, 8th ... notice about a row is printed.
bool take_notice(uint32_t row, uint64_t* count) {
  const uint64_t before = s_notices[row]++;
  *count = s_notices[row];
  return (before & (before + 1)) == 0;
}

void notice_bytes(uint32_t row, bool mapped, uint32_t unmapped_at, uint32_t got) {
  const DispatchRowGuard& g = g_dispatch_row_guards[row];
  uint64_t count = 0;
  if (!take_notice(row, &count)) return;
  if (mapped)
    std::fprintf(stderr,
                 "[rom-guard] $%02X:%04X %s: the ROM's bytes differ from those it was translated from (expected FNV "
                 "%08X, got %08X); running it in the interpreter [x%llu]\n",
                 g.pc >> 16, g.pc & 0xFFFF, g.label, g.fnv1a, got, (unsigned long long)count);
  else
    std::fprintf(stderr, "[rom-guard] $%02X:%04X %s: $%02X:%04X is not mapped; running it in the interpreter [x%llu]\n",
                 g.pc >> 16, g.pc & 0xFFFF, g.label, unmapped_at >> 16, unmapped_at & 0xFFFF,
                 (unsigned long long)count);
  std::fflush(stderr);
}

void notice_caller(uint32_t row, uint32_t callee) {
  const DispatchRowGuard& g = g_dispatch_row_guards[row];
  const DispatchRowGuard& c = g_dispatch_row_guards[callee];
  uint64_t count = 0;
  if (!take_notice(row, &count)) return;
  std::fprintf(stderr,
               "[rom-guard] $%02X:%04X %s: calls %s ($%02X:%04X) directly, which runs in the interpreter; running it "
               "in the interpreter too [x%llu]\n",
               g.pc >> 16, g.pc & 0xFFFF, g.label, c.label, c.pc >> 16, c.pc & 0xFFFF, (unsigned long long)count);
  std::fflush(stderr);
}

// Digest of a row's spans; on an unmapped byte, false with its address.
bool digest_spans(const DispatchRowGuard& row, DispatchRomPtrFn rom_ptr, uint32_t* digest, uint32_t* unmapped_at) {
  uint32_t h = kFnv1aBasis;
  for (const GuestSpan& s : row.spans) {
    if (!s.first && !s.last) break;
    for (uint32_t a = s.first; a <= s.last; ++a) {
      const uint8_t* p = rom_ptr ? rom_ptr(uint8_t(a >> 16), uint16_t(a)) : nullptr;
      if (!p) {
        *unmapped_at = a;
        return false;
      }
      h = recomp_fnv1a_step(h, *p);
    }
  }
  *digest = h;
  return true;
}

}  // namespace

bool snes_program_row_digest(const DispatchRowGuard& row, DispatchRomPtrFn rom_ptr, uint32_t* digest) {
  uint32_t unmapped_at = 0;
  return digest_spans(row, rom_ptr, digest, &unmapped_at);
}

void snes_program_check_rom(DispatchRomPtrFn rom_ptr) {
  const uint32_t rows = g_dispatch_row_guard_count;
  for (uint32_t i = 0; i < rows; ++i) {
    uint32_t got = 0, unmapped_at = 0;
    const bool mapped = digest_spans(g_dispatch_row_guards[i], rom_ptr, &got, &unmapped_at);
    s_disabled[i] = !mapped || got != g_dispatch_row_guards[i].fnv1a;
    if (s_disabled[i]) notice_bytes(i, mapped, unmapped_at, got);
  }
  // A direct call reaches the callee's native code whatever the table says,
  // so a caller of a disabled row cannot run natively either; repeated until
  // no row changes, since callers have callers.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t i = 0; i < rows; ++i) {
      if (s_disabled[i]) continue;
      for (uint32_t pc : g_dispatch_row_guards[i].callees) {
        if (!pc) break;
        const int callee = row_of(pc);
        if (callee < 0 || !s_disabled[callee]) continue;
        s_disabled[i] = 1;
        changed = true;
        notice_caller(i, uint32_t(callee));
        break;
      }
    }
  }
  cpu_dispatch_disable_rows(g_dispatch_table, s_disabled, rows);
}

bool snes_program_rom_holds_routines(DispatchRomPtrFn rom_ptr) {
  for (uint32_t i = 0; i < g_dispatch_row_guard_count; ++i) {
    uint32_t got = 0;
    if (!snes_program_row_digest(g_dispatch_row_guards[i], rom_ptr, &got) || got != g_dispatch_row_guards[i].fnv1a)
      return false;
  }
  return true;
}

bool snes_program_row_disabled(uint32_t row) { return row < g_dispatch_row_guard_count && s_disabled[row]; }

void snes_program_check_reset_for_tests() {
  for (uint64_t& n : s_notices) n = 0;
  for (uint8_t& d : s_disabled) d = 0;
}
