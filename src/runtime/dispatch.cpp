/*
 * Finds the compiled body for a 24-bit guest address and runs it, or hands the address to the
 * interpreter hooks. A lookup searches the active row table, picks the entry for the live M and X
 * flags and, for code in work RAM, compares a hash of the live bytes with the recorded one. When
 * the direct row yields no entry, a ROM address gets a second try in the bank with bit 7 flipped.
 * The tables are kept as plain pointers in file-wide state, so they must be installed before
 * dispatching starts and stay alive while in use.
 */
#include "runtime/dispatch.h"

#include <cstdint>
#include <cstdio>

namespace {
// The generated program's own tables (empty until it installs them).
const DispatchEntry* s_builtin_table;
uint32_t s_builtin_rows;
const RamRoutineGuard* s_builtin_guards;
uint32_t s_builtin_guard_rows;

// Selected tables; a null table pointer means the built-in ones.
const DispatchEntry* s_table;
uint32_t s_rows;
const RamRoutineGuard* s_guards;
uint32_t s_guard_rows;

// Dispatch totals. A miss is counted even when the interpreter hook then runs the target; the pure
// queries below leave both alone.
uint64_t s_found;
uint64_t s_not_found;

struct GuardNotice {
  uint32_t pc;
  uint64_t count;
};
constexpr int kGuardNotices = 32;
GuardNotice s_notices[kGuardNotices];
int s_notice_count;

uint64_t s_no_interp_notices;

DispatchInterpHooks s_hooks;
DispatchRomPtrFn s_rom_ptr;
const uint8_t* s_rom;
uint32_t s_rom_size;
DispatchRomCheckFn s_rom_check;

// Rows the ROM check could not vouch for, by index into their table.
const DispatchEntry* s_off_table;
// One byte per row of s_off_table, nonzero meaning disabled. Borrowed, not copied.
const uint8_t* s_off;
uint32_t s_off_rows;

bool row_disabled(const DispatchEntry* row) {
  if (!s_off_table) return false;
  // Compared as integers because row may belong to another table, and ordering pointers into
  // different arrays has no specified result in C++.
  const uintptr_t at = reinterpret_cast<uintptr_t>(row), base = reinterpret_cast<uintptr_t>(s_off_table);
  if (at < base || at >= base + uintptr_t(s_off_rows) * sizeof(DispatchEntry)) return false;
  return s_off[(at - base) / sizeof(DispatchEntry)] != 0;
}

// A row's entry for state mx; a disabled row has none in any state.
RecompEntryFn row_entry(const DispatchEntry* row, int mx) { return row_disabled(row) ? nullptr : row->entries[mx]; }

const DispatchEntry* active_table(uint32_t* rows) {
  // A non-null table with zero rows still counts as selected, so every lookup misses instead of
  // falling back to the built-in rows.
  if (s_table) {
    *rows = s_rows;
    return s_table;
  }
  *rows = s_builtin_rows;
  return s_builtin_table;
}

const RamRoutineGuard* active_guards(uint32_t* rows) {
  // Tests s_table, not s_guards: a selected program without guards must not borrow the built-in
  // ones, which describe other code.
  if (s_table) {
    *rows = s_guard_rows;
    return s_guards;
  }
  *rows = s_builtin_guard_rows;
  return s_builtin_guards;
}

// Binary search, so the table has to be sorted by ascending pc. The match is on all 24 bits;
// callers mask the target first and try the mirror bank themselves.
const DispatchEntry* find_row(uint32_t pc) {
  uint32_t rows = 0;
  const DispatchEntry* t = active_table(&rows);
  if (!t) return nullptr;
  uint32_t lo = 0, hi = rows;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t[mid].pc == pc) return &t[mid];
    if (t[mid].pc < pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

const RamRoutineGuard* find_guard(uint32_t pc) {
  uint32_t rows = 0;
  const RamRoutineGuard* g = active_guards(&rows);
  if (!g) return nullptr;
  uint32_t lo = 0, hi = rows;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (g[mid].pc == pc) return &g[mid];
    if (g[mid].pc < pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// Index into a row's entries: M is bit 1 and X is bit 0, so M=1, X=0 gives 2.
int mx_index(const CpuState* s) { return (s->m_flag & 1) << 1 | (s->x_flag & 1); }

bool in_wram_space(uint32_t pc) { return pc >= 0x7E0000 && pc <= 0x7FFFFF; }

// The mirror bank is tried only in ROM space and only when the cartridge shows
// the same bytes through both banks (or there is no cartridge to ask).
bool mirror_allowed(uint32_t pc) {
  // Passes only with bit 22 clear and bit 15 set, that is $8000-$FFFF of banks $00-$3F and
  // $80-$BF. $7E8000 fails on bit 22, so a mirror is never tried for work RAM.
  if ((pc & 0x408000) != 0x8000) return false;
  if (!s_rom_ptr) return true;
  uint8_t bank = uint8_t(pc >> 16);
  uint16_t addr = uint16_t(pc);
  const uint8_t* a = s_rom_ptr(bank, addr);
  // Compares host addresses, not contents: both banks must map to the same byte of the image. An
  // unmapped address (null) is refused even if its mirror is null too.
  return a && a == s_rom_ptr(uint8_t(bank ^ 0x80), addr);
}

// Counts a notice for pc; true on the 1st, 2nd, 4th, 8th ... of that pc.
bool note_guard(uint32_t pc, uint64_t* count_after) {
  GuardNotice* n = nullptr;
  for (int i = 0; i < s_notice_count; i++)
    if (s_notices[i].pc == pc) {
      n = &s_notices[i];
      break;
    }
  if (!n) {
    if (s_notice_count < kGuardNotices) {
      n = &s_notices[s_notice_count++];
      *n = GuardNotice{pc, 0};
    } else {
      n = &s_notices[0];  // a full table lets later PCs share the first count
    }
  }
  // before & (before + 1) is zero only for 0, 1, 3, 7 and so on, so the calls that bring the count
  // to 1, 2, 4, 8 return true. This keeps a routine that fails on every call from flooding stderr.
  uint64_t before = n->count++;
  *count_after = n->count;
  return (before & (before + 1)) == 0;
}

// Hashes the bytes as the guest sees them now. The 16-bit cast makes the address wrap inside the
// bank: from $7EFFFF the next byte is $7E0000, not $7F0000.
uint32_t live_fnv(CpuState* state, uint32_t pc, uint32_t length) {
  uint32_t h = kFnv1aBasis;
  uint8_t bank = uint8_t(pc >> 16);
  for (uint32_t i = 0; i < length; i++)
    h = recomp_fnv1a_step(h, recomp_guest_read8(state, bank, uint16_t(pc + i)));
  return h;
}

// True means the compiled body must not run. Addresses outside banks $7E-$7F pass at once; inside
// them the live hash must equal the recorded one, and a row without a guard record is refused
// because nothing shows that its code is still in RAM. The hash is taken anew on each call, since
// the guest can overwrite the routine at any time.
bool ram_guard_blocks(CpuState* state, uint32_t pc) {
  if (!in_wram_space(pc)) return false;
  const RamRoutineGuard* g = find_guard(pc);
  uint64_t count = 0;
  if (g) {
    uint32_t got = live_fnv(state, pc, g->length);
    if (got == g->fnv1a) return false;
    if (note_guard(pc, &count)) {
      std::fprintf(stderr,
                   "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
                   "%08X); running interpreter floor [x%llu]\n",
                   pc, g->fnv1a, got, (unsigned long long)count);
      std::fflush(stderr);
    }
    return true;
  }
  if (note_guard(pc, &count)) {
    std::fprintf(stderr,
                 "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter floor "
                 "[x%llu]\n",
                 pc, (unsigned long long)count);
    std::fflush(stderr);
  }
  return true;
}

void note_no_interpreter(uint32_t target) {
  // One counter serves all targets, so a new target may go unprinted: the third notice is silent
  // whichever address it is for.
  uint64_t before = s_no_interp_notices++;
  if ((before & (before + 1)) == 0)
    std::fprintf(stderr, "[dispatch] $%06X needs the interpreter tier, which is not linked; continuing [x%llu]\n",
                 target, (unsigned long long)s_no_interp_notices);
}

// Without a hook the target is skipped: S takes the value the caller passed and 0 is returned, so
// the calling code carries on.
RecompSkip popped_return(CpuState* state, uint32_t target, uint32_t own, uint16_t s) {
  if (s_hooks.dispatch_popped_return) return s_hooks.dispatch_popped_return(state, target, own, s);
  note_no_interpreter(target);
  state->S = s;
  return 0;
}

RecompSkip run_call(CpuState* state, uint32_t target, uint32_t call_pc) {
  if (s_hooks.run_call) return s_hooks.run_call(state, target, call_pc);
  note_no_interpreter(target);
  // Drops the two return bytes cpu_dispatch_call_pc pushed, as the skipped routine's RTS would
  // have done.
  state->S = uint16_t(state->S + 2);
  return 0;
}

RecompSkip run_call_frame(CpuState* state, uint32_t target, uint32_t call_pc, uint8_t size, void* resume) {
  if (s_hooks.run_call_frame) return s_hooks.run_call_frame(state, target, call_pc, size, resume);
  note_no_interpreter(target);
  // The caller pushed this frame itself, so its size decides how much to drop: 2 or 3 bytes for a
  // JSR or JSL.
  state->S = uint16_t(state->S + size);
  return 0;
}

// Entry of a row for the live state that the guard allows, or null.
RecompEntryFn usable_entry(CpuState* state, const DispatchEntry* row, uint32_t pc, bool guard) {
  if (!row) return nullptr;
  RecompEntryFn fn = row_entry(row, mx_index(state));
  if (!fn) return nullptr;
  if (guard && ram_guard_blocks(state, pc)) return nullptr;
  return fn;
}

// Shared by the two call forms: host_return_valid is already set.
RecompSkip dispatch_call(CpuState* state, uint32_t target, uint32_t call_pc, uint8_t size, bool pushed, void* resume) {
  // Direct row first, then the mirror, then the interpreter. A row that exists but is disabled,
  // lacks this M/X state or fails its guard is treated like no row, so the mirror still gets its
  // turn.
  const DispatchEntry* row = find_row(target);
  if (RecompEntryFn fn = usable_entry(state, row, target, true)) {
    s_found++;
    return fn(state);
  }
  if ((target & 0x408000) == 0x8000 && mirror_allowed(target)) {
    uint32_t mirror = target ^ 0x800000;
    if (RecompEntryFn fn = usable_entry(state, find_row(mirror), mirror, true)) {
      s_found++;
      state->host_return_valid = size;
      return fn(state);
    }
  }
  s_not_found++;
  return pushed ? run_call_frame(state, target, call_pc, size, resume) : run_call(state, target, call_pc);
}
}  // namespace

// Jump-style dispatch: host_return_valid is cleared because no host caller is paired with a return
// frame. S is left alone when a compiled body runs, and s matters only on the miss paths.
RecompSkip cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t s, uint32_t own) {
  target &= 0xFFFFFF;
  uint8_t bank = uint8_t(target >> 16);
  const DispatchEntry* row = find_row(target);
  if (RecompEntryFn fn = usable_entry(state, row, target, true)) {
    s_found++;
    state->host_return_valid = 0;
    state->PB = bank;
    return fn(state);
  }
  if (mirror_allowed(target)) {
    const DispatchEntry* mrow = find_row(target ^ 0x800000);
    if (mrow) {
      state->host_return_valid = 0;
      // PB takes the bank that was asked for, not the mirror's: the body found under $008000 for
      // target $808000 runs with PB=$80.
      state->PB = bank;
      if (RecompEntryFn fn = row_entry(mrow, mx_index(state))) {
        s_found++;
        return fn(state);
      }
      s_not_found++;
      return popped_return(state, target, own, s);
    }
  }
  s_not_found++;
  // A row marks the address as known code, so it goes to the interpreter when its body can't be
  // used. With no row under either bank, only S and PB are set and control returns to the caller.
  if (row) {
    state->host_return_valid = 0;
    state->PB = bank;
    return popped_return(state, target, own, s);
  }
  state->S = s;
  state->PB = bank;
  return 0;
}

RecompSkip cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t s) {
  return cpu_dispatch_pc_from(state, target, s, 0xFFFFFF);
}

RecompSkip cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t call_pc) {
  target &= 0xFFFFFF;
  // A JSR pushes the address of its own last byte, high byte first. For call_pc $808123 and
  // S=$01FF, $81 goes to $01FF and $25 to $01FE, leaving S=$01FD.
  uint16_t ret = uint16_t(call_pc + 2);
  recomp_guest_write8(state, 0, state->S, uint8_t(ret >> 8));
  state->S = uint16_t(state->S - 1);
  recomp_guest_write8(state, 0, state->S, uint8_t(ret));
  state->S = uint16_t(state->S - 1);
  state->host_return_valid = 2;
  return dispatch_call(state, target, call_pc & 0xFFFFFF, 2, false, nullptr);
}

// The return frame is already on the guest stack, so nothing is pushed here; frame_size goes into
// host_return_valid and tells the fallback how much to drop.
RecompSkip cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t call_pc, uint8_t frame_size,
                                       void* resume) {
  target &= 0xFFFFFF;
  state->host_return_valid = frame_size;
  return dispatch_call(state, target, call_pc & 0xFFFFFF, frame_size, true, resume);
}

RecompSkip cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t frame_size) {
  target &= 0xFFFFFF;
  RecompEntryFn fn = usable_entry(state, find_row(target), target, true);
  if (!fn && mirror_allowed(target)) {
    uint32_t mirror = target ^ 0x800000;
    fn = usable_entry(state, find_row(mirror), mirror, true);
  }
  // A miss changes no registers and calls no interpreter hook. The 0 returned can't be told from a
  // body that returned 0; cpu_dispatch_has_entry answers that question.
  if (!fn) {
    s_not_found++;
    return 0;
  }
  s_found++;
  state->host_return_valid = frame_size;
  return fn(state);
}

// Applies the same tests as a real dispatch in the current M/X state, so the answer can change
// with the flags or with work RAM. A failed guard is also counted and may be printed here.
int cpu_dispatch_has_entry(CpuState* state, uint32_t target) {
  target &= 0xFFFFFF;
  if (usable_entry(state, find_row(target), target, true)) return 1;
  if (mirror_allowed(target)) {
    uint32_t mirror = target ^ 0x800000;
    if (usable_entry(state, find_row(mirror), mirror, true)) return 1;
  }
  return 0;
}

// Ignores M/X state, disabled rows and guards, so 1 does not promise that a dispatch would find a
// body.
int cpu_dispatch_has_row(uint32_t target) {
  target &= 0xFFFFFF;
  if (find_row(target)) return 1;
  return mirror_allowed(target) && find_row(target ^ 0x800000) ? 1 : 0;
}

uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target) {
  target &= 0xFFFFFF;
  if (const DispatchEntry* row = find_row(target)) return row->inline_arg_bytes;
  if (mirror_allowed(target))
    if (const DispatchEntry* row = find_row(target ^ 0x800000)) return row->inline_arg_bytes;
  return 0;
}

// Checks in the order a dispatch does and names the first obstacle. A disabled row reports as
// missing_exact_variant. The guard is hashed straight from the WRAM array, without a CpuState and
// without counting a notice.
const char* cpu_dispatch_entry_reason(uint32_t target, int mx) {
  target &= 0xFFFFFF;
  const DispatchEntry* row = find_row(target);
  if (!row && mirror_allowed(target)) row = find_row(target ^ 0x800000);
  if (!row) return "missing_entry";
  if (!row_entry(row, mx & 3)) return "missing_exact_variant";
  if (in_wram_space(target)) {
    const RamRoutineGuard* g = find_guard(target);
    if (!g) return "ram_guard_missing";
    const uint8_t* wram = g_cpu.wram ? g_cpu.wram : g_ram;
    // Bit 0 of the bank selects the 64 KB half: $7F1234 reads wram[$11234].
    uint32_t base = (target >> 16 & 1) << 16;
    uint32_t h = kFnv1aBasis;
    for (uint32_t i = 0; i < g->length; i++) h = recomp_fnv1a_step(h, wram[base | uint16_t(target + i)]);
    if (h != g->fnv1a) return "ram_guard_mismatch";
  }
  return "compiled_entry_available_check_policy";
}

void cpu_select_program(const DispatchEntry* table, uint32_t rows, const RamRoutineGuard* guards, uint32_t guard_rows) {
  s_table = table;
  s_rows = table ? rows : 0;
  s_guards = table ? guards : nullptr;
  s_guard_rows = table ? guard_rows : 0;
}

void cpu_select_interpreted_program() {
  // Passing null would select the built-in tables, so a non-null table with a row count of 0 is
  // needed. It is static because only its pointer is kept.
  static const DispatchEntry kNothing[1] = {};
  cpu_select_program(kNothing, 0, nullptr, 0);
}

int cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t offset, uint32_t length) {
  // offset is checked against the size before the subtraction, which would otherwise wrap. With a
  // size of $8000, offset $7FFE and length 3, only 2 bytes remain and the answer is 0.
  if (length < 1 || length > 4 || !s_rom_ptr || !s_rom || offset >= s_rom_size || s_rom_size - offset < length) return 0;
  for (uint32_t k = 0; k < length; k++) {
    // Each byte is checked on its own because the mapping may break within the range or at the
    // bank's end, where pc + k wraps.
    if (s_rom_ptr(uint8_t(pc >> 16), uint16_t(pc + k)) != s_rom + offset + k) return 0;
  }
  return 1;
}

void cpu_dispatch_found_totals(uint64_t* found, uint64_t* not_found) {
  if (found) *found = s_found;
  if (not_found) *not_found = s_not_found;
}
int cpu_dispatch_log_count() { return 0; }
const void* cpu_dispatch_log_at(int) { return nullptr; }
void CpuDispatchLogDumpJson(FILE* out) {
  std::fprintf(out, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

void cpu_dispatch_set_builtin_tables(const DispatchEntry* table, uint32_t rows, const RamRoutineGuard* guards,
                                     uint32_t guard_rows) {
  s_builtin_table = table;
  s_builtin_rows = table ? rows : 0;
  s_builtin_guards = guards;
  s_builtin_guard_rows = guards ? guard_rows : 0;
}

// The hooks are copied, so the caller's struct may go away. Null clears them all and brings back
// the skipping fallbacks.
void cpu_dispatch_set_interp_hooks(const DispatchInterpHooks* hooks) { s_hooks = hooks ? *hooks : DispatchInterpHooks{}; }

void cpu_dispatch_set_rom_mapper(DispatchRomPtrFn fn, const uint8_t* rom, uint32_t rom_size) {
  s_rom_ptr = fn;
  s_rom = rom;
  s_rom_size = rom_size;
  // Runs after the mapper and image are stored, so the check can already use them. Setting a check
  // later does not run it; it has to be registered before the mapper.
  if (fn && s_rom_check) s_rom_check(fn);
}

void cpu_dispatch_set_rom_check(DispatchRomCheckFn fn) { s_rom_check = fn; }

// Holds one table at a time: a new call replaces the previous marks, and null for either pointer
// enables every row again.
void cpu_dispatch_disable_rows(const DispatchEntry* table, const uint8_t* disabled, uint32_t rows) {
  s_off_table = table && disabled ? table : nullptr;
  s_off = s_off_table ? disabled : nullptr;
  s_off_rows = s_off_table ? rows : 0;
}

// Built-in tables, hooks, ROM mapper and ROM check stay installed. Clearing s_notice_count is
// enough for the notices, since a slot is rewritten when it is claimed.
void cpu_dispatch_reset_for_tests() {
  s_table = nullptr;
  s_rows = 0;
  s_guards = nullptr;
  s_guard_rows = 0;
  s_found = 0;
  s_not_found = 0;
  s_notice_count = 0;
  s_no_interp_notices = 0;
  cpu_dispatch_disable_rows(nullptr, nullptr, 0);
}
