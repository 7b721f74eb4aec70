#pragma once
// Tier-2 coverage capture: records where guest code had to be interpreted
// although the generated program was expected to cover it, into a journal of
// JSON lines and a manifest rewritten atomically, both carrying the identity
// of the ROM, the program module and the executable.
#include <cstdint>
#include <cstdio>

// Site kinds of a discovery.
enum Tier2SiteKind : uint8_t {
  kTier2IndirectGoto = 1,
  kTier2BankMiss = 2,
  kTier2CallGap = 3,
  kTier2GotoGap = 4,
  kTier2IndirectDispatch = 5,
};
// Event types of tier2_record.
enum Tier2EventType : int {
  kTier2Bail = 0,
  kTier2Completed = 1,
  kTier2Observed = 2,
  kTier2Yielded = 3,
};

extern int g_tier2_capture_active;

// Settings.
void tier2_capture_set_default_enabled(int flag);
void tier2_capture_set_selection(int flag);
void tier2_capture_configure(int exposed, int config_value, int launch_value);
int tier2_capture_enabled();
int tier2_capture_exposed();
const char* tier2_capture_setting_source();
int tier2_capture_has_identity();
void tier2_capture_set_identity(const char* rom_hex, const char* module_id, const char* program_digest,
                                const char* mapper);
void tier2_capture_set_build_digest(const char* digest);
void tier2_capture_set_entry_probe(const char* (*probe)(uint32_t target, int mx));
const char* tier2_capture_entry_reason(uint32_t target, int mx);
void tier2_capture_set_checkpoint_hook(void (*hook)());

// Files.
const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);
FILE* tier2_capture_journal(const char* title);
void tier2_capture_flush();
void tier2_capture_close();
int tier2_capture_replace(const char* from, const char* to);
uint64_t tier2_capture_next_sequence();
void tier2_capture_write_header(FILE* out, const char* title, int kind);
void tier2_capture_write_costs(FILE* out);
int tier2_capture_write_cost_checkpoint(const char* title);
int tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* entry_mx,
                                   const char* site_kind, int hits, int frame);
void tier2_capture_instruction(uint32_t pc, int mx, int emulation, uint32_t cycles);
void tier2_capture_cpu_instruction(int processor, uint32_t pc, int mx, int emulation, uint32_t cycles);
uint64_t tier2_capture_dropped_costs();
int tier2_capture_journal_failed();

// Interpreter-tier side. mx byte: (M << 1) | X in bits 0-1, emulation in bit 2.
int tier2_discover(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int mode);
void tier2_record(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int type);
void tier2_journal_row(int record);
void tier2_note_tier_hit();

void Tier2CoverageTick();
void Tier2CoverageWriteDefaultManifest(const char* title);
void Tier2CoverageWriteManifest(const char* path, const char* title);
void Tier2CoverageReset();
void Tier2CoverageDumpJson(FILE* out);

// Read-outs for reports and tests.
struct Tier2CaptureCounts {
  int distinct_sites;
  uint64_t overflowed_tuples;
  uint64_t journal_write_failures;
  int ram_routines;
  uint64_t ram_routines_overflow;
  long total_tier_hits;
};
Tier2CaptureCounts tier2_capture_counts();
struct Tier2RecordView {
  uint32_t site, target;
  uint8_t mx, kind;
  uint64_t completed, observed, yielded, pending, bail;
  const char* fallback_reason;
};
int tier2_capture_record_at(int index, Tier2RecordView* out);
int tier2_capture_ram_routine_nondeterministic(uint32_t target, uint8_t mx);

// Tests only: close the journal, free every table, forget identity, paths,
// settings and the cached switches, so the environment is read again.
void tier2_capture_reset_for_tests();
