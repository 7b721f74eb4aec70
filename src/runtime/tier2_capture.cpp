#include "runtime/tier2_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hw/coproc/sa1.h"
#include "runtime/recomp.h"
#include "util/atomic_file.h"
#include "util/sha.h"

int g_tier2_capture_active;

namespace {
// --- Settings ---
int s_default_enabled;
int s_mod_selection;
int s_config = -1;
int s_launch = -1;
int s_exposed;
const char* s_source = "default";
bool s_evaluated;
void (*s_checkpoint_hook)();
const char* (*s_entry_probe)(uint32_t, int);

// Switches, read once.
struct Switches {
  bool read;
  int env_choice;  // -1 none, 0 off, 1 on
  bool journal_env;  // TESSERA_TIER2_JOURNAL set, non-empty and not "0"
  char journal_path[1024];
  char manifest_env[1024];
  char coverage_dir[1024];
  char xdg_state[1024];
  char home[1024];
  bool verbose;
};
Switches s_sw;

void copy_env(char* dst, size_t cap, const char* name) {
  const char* v = std::getenv(name);
  std::snprintf(dst, cap, "%s", v ? v : "");
}

void read_switches() {
  if (s_sw.read) return;
  s_sw = Switches{};
  s_sw.read = true;
  s_sw.env_choice = -1;
  const char* v = std::getenv("TESSERA_TIER2_CAPTURE");
  if (!v || !*v) v = std::getenv("TESSERA_TIER2");
  if (v && *v && std::strlen(v) < 8) {
    char low[8] = {};
    for (size_t i = 0; v[i]; i++) low[i] = char(std::tolower(static_cast<unsigned char>(v[i])));
    if (!std::strcmp(low, "1") || !std::strcmp(low, "true") || !std::strcmp(low, "on") || !std::strcmp(low, "yes"))
      s_sw.env_choice = 1;
    else if (!std::strcmp(low, "0") || !std::strcmp(low, "false") || !std::strcmp(low, "off") || !std::strcmp(low, "no"))
      s_sw.env_choice = 0;
    else
      std::fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", low);
  }
  const char* j = std::getenv("TESSERA_TIER2_JOURNAL");
  s_sw.journal_env = j && *j && std::strcmp(j, "0") != 0;
  if (s_sw.journal_env) std::snprintf(s_sw.journal_path, sizeof s_sw.journal_path, "%s", j);
  copy_env(s_sw.manifest_env, sizeof s_sw.manifest_env, "TESSERA_TIER2_MANIFEST");
  copy_env(s_sw.coverage_dir, sizeof s_sw.coverage_dir, "TESSERA_COVERAGE_DIR");
  copy_env(s_sw.xdg_state, sizeof s_sw.xdg_state, "XDG_STATE_HOME");
  copy_env(s_sw.home, sizeof s_sw.home, "HOME");
  const char* verbose = std::getenv("TESSERA_TIER2_VERBOSE");
  s_sw.verbose = verbose && *verbose && verbose[0] != '0';
}

// --- Identity ---
char s_rom_hex[65];
char s_module_id[128] = "main";
char s_program_digest[65];
char s_mapper[32] = "unknown";
char s_build_digest[65];
char s_exe_sha[65];
char s_title[128] = "unknown";  // the title of the latest call that named one

void sanitize_into(char* dst, size_t max_chars, const char* src) {
  size_t n = 0;
  if (src)
    for (; src[n] && n < max_chars; n++) {
      unsigned char c = static_cast<unsigned char>(src[n]);
      dst[n] = (c == '\\' || c == '"' || c < 0x20 || c == 0x7F) ? '_' : char(c);
    }
  dst[n] = 0;
}

void remember_title(const char* title) { sanitize_into(s_title, 127, title ? title : "unknown"); }

// --- Paths and journal ---
char s_capture_id[1024];
char s_manifest[1024];
char s_journal_path[1024];
bool s_paths_ready;
bool s_paths_built_off;
bool s_preserve_explicit;
uint32_t s_capture_counter;
uint64_t s_sequence;
bool s_journal_failed;
FILE* s_journal;
char* s_journal_buf;
bool s_atexit_registered;
uint64_t s_journal_write_failures;

// --- Discoveries ---
struct Record {
  uint32_t site, target;
  uint8_t mx, kind;
  uint64_t completed, observed, yielded, pending;
  uint64_t sequence;
  uint32_t journaled;
  const char* reason;
  uint64_t bail;
  int32_t first_frame, last_frame;
};
constexpr int kMaxRecords = 65536;
constexpr uint32_t kLookupSlots = 131072;
Record* s_records;
int s_record_count;
int s_record_cap;
uint32_t* s_lookup;
uint64_t s_overflowed_tuples;
long s_total_tier_hits;

struct RamRoutine {
  uint32_t entry;
  uint32_t first_caller;
  uint8_t mx;
  uint8_t nondeterministic;
  uint16_t length;  // 0 means 512
  uint32_t hash;
  uint64_t hits;
  int32_t first_frame;
  uint8_t snapshot[512];
};
constexpr int kMaxRamRoutines = 64;
RamRoutine s_ram[kMaxRamRoutines];
int s_ram_count;
uint64_t s_ram_overflow;

struct CostSlot {
  uint32_t pc;
  uint8_t mx;
  uint8_t emulation;
  uint8_t used;
  uint8_t processor;
  uint64_t count;
  uint64_t cycles;
};
CostSlot* s_costs;
uint64_t s_dropped_costs;

time_t s_tick_started;
time_t s_last_flush;
time_t s_last_checkpoint;
bool s_tick_seen;

void run_checkpoint_hook() {
  if (s_checkpoint_hook) s_checkpoint_hook();
}

void evaluate() {
  read_switches();
  int prev = g_tier2_capture_active;
  const char* source = s_config >= 0 ? "config" : s_mod_selection ? "mod" : "default";
  int on;
  if (s_sw.env_choice >= 0) {
    on = s_sw.env_choice;
    source = "environment";
  } else if (s_sw.journal_env) {
    on = 1;
    source = "journal environment";
  } else {
    on = s_config >= 0 ? s_config : (s_mod_selection || s_default_enabled);
  }
  if (s_launch >= 0) {
    on = s_launch;
    source = "launch";
  }
  s_source = source;
  s_evaluated = true;
  if (prev && !on) {
    // The last checkpoint is written while capture still counts as on.
    run_checkpoint_hook();
    g_tier2_capture_active = 0;
    g_sa1_instruction_hook = nullptr;
    tier2_capture_flush();
  }
  g_tier2_capture_active = on ? 1 : 0;
  g_sa1_instruction_hook = on ? tier2_capture_cpu_instruction : nullptr;
  if (!prev && on && s_paths_ready && s_paths_built_off) s_paths_ready = false;
}

void ensure_evaluated() {
  if (!s_evaluated) evaluate();
}

void compute_exe_digest() {
  if (s_exe_sha[0]) return;
  char path[1023];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && st.st_size >= 1 && st.st_size <= 256LL * 1024 * 1024) {
    size_t size = size_t(st.st_size);
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size));
    if (buf && std::fread(buf, 1, size, f) == size) {
      uint8_t digest[32];
      sha256_compute(buf, size, digest);
      for (int i = 0; i < 32; i++) std::snprintf(s_exe_sha + 2 * i, 3, "%02x", digest[i]);
    }
    std::free(buf);
  }
  std::fclose(f);
}

bool make_dir(const char* path) {
  if (mkdir(path, 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void build_paths(const char* title) {
  if (s_paths_ready) return;
  remember_title(title);
  if (g_tier2_capture_active) compute_exe_digest();
  s_journal_failed = false;
  char file_title[80];
  const char* t = title ? title : "unknown";
  size_t n = 0;
  for (; t[n] && n < 79; n++) {
    char c = t[n];
    file_title[n] = (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? c : '_';
  }
  file_title[n] = 0;
  s_capture_counter++;
  std::snprintf(s_capture_id, sizeof s_capture_id, "%s_%lld_p%ld_s%u", file_title, (long long)std::time(nullptr),
                (long)getpid(), s_capture_counter);

  bool fits = true;
  bool dirs_ok = true;
  if (s_sw.manifest_env[0]) {
    int w;
    if (s_preserve_explicit) {
      w = std::snprintf(s_manifest, sizeof s_manifest, "%s.%s.json", s_sw.manifest_env, s_capture_id);
      s_preserve_explicit = false;
    } else {
      w = std::snprintf(s_manifest, sizeof s_manifest, "%s", s_sw.manifest_env);
    }
    fits = w >= 0 && size_t(w) < sizeof s_manifest;
  } else {
    char dir[1024];
    int w;
    if (s_sw.coverage_dir[0])
      w = std::snprintf(dir, sizeof dir, "%s", s_sw.coverage_dir);
    else if (s_sw.xdg_state[0])
      w = std::snprintf(dir, sizeof dir, "%s/tessera-coverage", s_sw.xdg_state);
    else
      w = std::snprintf(dir, sizeof dir, "%s/.tessera-coverage", s_sw.home[0] ? s_sw.home : ".");
    fits = w >= 0 && size_t(w) < sizeof dir;
    char sub[1024];
    if (fits) {
      w = std::snprintf(sub, sizeof sub, "%s/%s", dir, file_title);
      fits = w >= 0 && size_t(w) < sizeof sub;
    }
    if (fits && g_tier2_capture_active) dirs_ok = make_dir(dir) && make_dir(sub);
    if (fits) {
      w = std::snprintf(s_manifest, sizeof s_manifest, "%s/%s.json", sub, s_capture_id);
      fits = w >= 0 && size_t(w) < sizeof s_manifest;
    }
  }
  if (fits) {
    int w;
    if (!s_sw.journal_env) {
      size_t len = std::strlen(s_manifest);
      if (len >= 5 && std::strcmp(s_manifest + len - 5, ".json") == 0)
        w = std::snprintf(s_journal_path, sizeof s_journal_path, "%.*s.jsonl", int(len - 5), s_manifest);
      else
        w = std::snprintf(s_journal_path, sizeof s_journal_path, "%s.jsonl", s_manifest);
    } else {
      w = std::snprintf(s_journal_path, sizeof s_journal_path, "%s", s_sw.journal_path);
    }
    fits = w >= 0 && size_t(w) < sizeof s_journal_path;
  }
  s_paths_ready = true;
  s_paths_built_off = !g_tier2_capture_active;
  if (!fits || !dirs_ok) {
    s_manifest[0] = 0;
    s_journal_path[0] = 0;
    s_journal_failed = true;
    std::fprintf(stderr, "[coverage] cannot create capture directory/path\n");
    return;
  }
  std::fprintf(stderr, "[coverage] %s (%s); export: %s\n", g_tier2_capture_active ? "enabled" : "disabled", s_source,
               s_manifest);
}

void close_at_exit() { tier2_capture_close(); }

const char* mx_name(uint8_t mx) {
  static const char* const kNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return kNames[mx & 3];
}

const char* kind_name(uint8_t kind) {
  switch (kind) {
    case 1: return "indirect_goto";
    case 2: return "bank_miss";
    case 3: return "call_gap";
    case 4: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

void write_discovery(FILE* out, const Record& r) {
  std::fprintf(out,
               "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
               "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
               "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,"
               "\"last_frame\":%d}",
               r.site, r.target, mx_name(r.mx), unsigned(r.mx >> 2 & 1), kind_name(r.kind), r.reason ? r.reason : "",
               (unsigned long long)r.observed, (unsigned long long)r.completed, (unsigned long long)r.yielded,
               (unsigned long long)r.pending, (unsigned long long)r.bail, (unsigned long long)r.sequence,
               r.first_frame, r.last_frame);
}

bool ensure_lookup() {
  if (s_lookup) return true;
  s_lookup = static_cast<uint32_t*>(std::calloc(kLookupSlots, sizeof(uint32_t)));
  return s_lookup != nullptr;
}

void free_records() {
  std::free(s_records);
  std::free(s_lookup);
  s_records = nullptr;
  s_lookup = nullptr;
  s_record_count = 0;
  s_record_cap = 0;
}

bool ram_routine_hit(uint32_t site, uint32_t target, uint8_t mx) {
  RamRoutine* r = nullptr;
  for (int i = 0; i < s_ram_count; i++)
    if (s_ram[i].entry == target && s_ram[i].mx == mx) {
      r = &s_ram[i];
      break;
    }
  // Snapshots are read through a copy of the CPU state so that capture never
  // moves the live open-bus byte.
  CpuState scratch = g_cpu;
  auto snapshot_hash = [&](uint8_t* into) {
    uint32_t h = kFnv1aBasis;
    uint8_t bank = uint8_t(target >> 16);
    for (int i = 0; i < 512; i++) {
      uint8_t b = recomp_guest_read8(&scratch, bank, uint16_t(target + i));
      if (into) into[i] = b;
      h = recomp_fnv1a_step(h, b);
    }
    return h;
  };
  if (!r) {
    if (s_ram_count >= kMaxRamRoutines) {
      s_ram_overflow++;
      return false;
    }
    r = &s_ram[s_ram_count++];
    *r = RamRoutine{};
    r->entry = target;
    r->first_caller = site;
    r->mx = mx;
    r->first_frame = recomp_frame_number();
    r->hash = snapshot_hash(r->snapshot);
    r->hits = 1;
    return true;
  }
  uint64_t n = ++r->hits;
  if (!r->nondeterministic && (n <= 64 || n % 256 == 0)) {
    if (snapshot_hash(nullptr) != r->hash) r->nondeterministic = 1;
  }
  return true;
}

bool write_manifest_file(const char* path, const char* title, bool costs_only) {
  // A temporary file of this write's own: two copies exporting into one
  // folder never truncate or publish each other's half-written manifest.
  std::string tmp_name;
  const int fd = atomic_file_create_temp(path, 0644, &tmp_name);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) {
      close(fd);
      unlink(tmp_name.c_str());
    }
    std::fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", tmp_name.empty() ? path : tmp_name.c_str());
    return false;
  }
  const char* tmp = tmp_name.c_str();
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, 0);
  if (costs_only) {
    tier2_capture_write_costs(f);
    std::fprintf(f, "\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n");
  } else {
    std::fprintf(f,
                 "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
                 "\"discoveries\":[",
                 s_total_tier_hits, s_record_count, (unsigned long long)s_overflowed_tuples,
                 (unsigned long long)(s_journal_write_failures + (s_journal_failed ? 1 : 0)));
    for (int i = 0; i < s_record_count; i++) {
      std::fputs(i ? ",\n  " : "\n  ", f);
      write_discovery(f, s_records[i]);
    }
    std::fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)s_ram_overflow);
    for (int i = 0; i < s_ram_count; i++) {
      const RamRoutine& r = s_ram[i];
      unsigned len = r.length ? r.length : 512;
      std::fputs(i ? ",\n  " : "\n  ", f);
      std::fprintf(f,
                   "{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
                   "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
                   "\"nondeterministic\":%s,\"bytes\":\"",
                   r.entry, len, r.length ? "true" : "false", r.hash, (unsigned long long)r.hits, r.first_frame,
                   r.first_caller, mx_name(r.mx), unsigned(r.mx >> 2 & 1), r.nondeterministic ? "true" : "false");
      for (unsigned k = 0; k < len && k < 512; k++) std::fprintf(f, "%02X", r.snapshot[k]);
      std::fputs("\"}", f);
    }
    std::fputs("],", f);
    tier2_capture_write_costs(f);
    std::fputs("\"checkpoint_complete\":true}\n", f);
  }
  bool ok = std::fflush(f) == 0 && !std::ferror(f);
  if (ok) ok = fsync(fileno(f)) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (ok) ok = std::rename(tmp, path) == 0;
  if (!ok) {
    std::remove(tmp);
    std::fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
  }
  return ok;
}
}  // namespace

// --- Settings ---
void tier2_capture_set_default_enabled(int flag) {
  s_default_enabled = flag ? 1 : 0;
  evaluate();
}
void tier2_capture_set_selection(int flag) {
  s_mod_selection = flag ? 1 : 0;
  evaluate();
}
void tier2_capture_configure(int exposed, int config_value, int launch_value) {
  s_exposed = exposed ? 1 : 0;
  s_config = config_value < 0 ? -1 : (config_value ? 1 : 0);
  s_launch = launch_value < 0 ? -1 : (launch_value ? 1 : 0);
  evaluate();
}
int tier2_capture_enabled() {
  ensure_evaluated();
  return g_tier2_capture_active;
}
int tier2_capture_exposed() { return s_exposed; }
const char* tier2_capture_setting_source() {
  ensure_evaluated();
  return s_source;
}
int tier2_capture_has_identity() { return s_rom_hex[0] != 0; }

void tier2_capture_set_identity(const char* rom_hex, const char* module_id, const char* program_digest,
                                const char* mapper) {
  read_switches();
  if (s_journal) {
    if (std::fclose(s_journal) != 0) {
      std::fprintf(stderr, "[coverage] journal close failed\n");
      s_journal_failed = true;
    }
    s_journal = nullptr;
  }
  if (s_sw.manifest_env[0] && s_rom_hex[0] && s_paths_ready && s_manifest[0]) {
    struct stat st;
    if (stat(s_manifest, &st) == 0) {
      char archived[1024];
      int w = std::snprintf(archived, sizeof archived, "%s.%s.previous.json", s_manifest, s_capture_id);
      if (w < 0 || size_t(w) >= sizeof archived || std::rename(s_manifest, archived) != 0) {
        std::fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_manifest);
        s_preserve_explicit = true;
      }
    }
  }
  s_paths_ready = false;
  std::free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
  sanitize_into(s_rom_hex, 64, rom_hex);
  sanitize_into(s_module_id, 127, module_id);
  sanitize_into(s_program_digest, 64, program_digest);
  sanitize_into(s_mapper, 31, mapper);
}

void tier2_capture_set_build_digest(const char* digest) { sanitize_into(s_build_digest, 64, digest); }

void tier2_capture_set_entry_probe(const char* (*probe)(uint32_t, int)) { s_entry_probe = probe; }
const char* tier2_capture_entry_reason(uint32_t target, int mx) {
  const char* r = s_entry_probe ? s_entry_probe(target, mx) : nullptr;
  return r ? r : "exact_entry_unavailable";
}
void tier2_capture_set_checkpoint_hook(void (*hook)()) { s_checkpoint_hook = hook; }

// --- Files ---
const char* tier2_capture_manifest_path(const char* title) {
  ensure_evaluated();
  build_paths(title);
  return s_manifest;
}

const char* tier2_capture_journal_path(const char* title) {
  ensure_evaluated();
  build_paths(title);
  return s_journal_path;
}

FILE* tier2_capture_journal(const char* title) {
  ensure_evaluated();
  build_paths(title);
  if (s_journal) return s_journal;
  if (s_journal_failed || !s_journal_path[0]) return nullptr;
  FILE* f = std::fopen(s_journal_path, "a");
  if (!f) {
    std::fprintf(stderr, "[coverage] cannot open journal: %s\n", s_journal_path);
    s_journal_failed = true;
    return nullptr;
  }
  if (!s_journal_buf) s_journal_buf = static_cast<char*>(std::malloc(64 * 1024));
  if (s_journal_buf) std::setvbuf(f, s_journal_buf, _IOFBF, 64 * 1024);
  s_journal = f;
  if (!s_atexit_registered) {
    s_atexit_registered = true;
    std::atexit(close_at_exit);
  }
  return s_journal;
}

void tier2_capture_flush() {
  if (!s_journal) return;
  if (std::fflush(s_journal) != 0) {
    std::fprintf(stderr, "[coverage] journal flush failed\n");
    s_journal_failed = true;
  }
}

void tier2_capture_close() {
  if (!s_journal) return;
  if (std::fclose(s_journal) != 0) {
    std::fprintf(stderr, "[coverage] journal close failed\n");
    s_journal_failed = true;
  }
  s_journal = nullptr;
}

int tier2_capture_replace(const char* from, const char* to) {
  return from && to && std::rename(from, to) == 0 ? 1 : 0;
}

uint64_t tier2_capture_next_sequence() { return ++s_sequence; }

void tier2_capture_write_header(FILE* out, const char* title, int kind) {
  char t[128];
  sanitize_into(t, 127, title ? title : "unknown");
  std::fprintf(out,
               "{\"schema\":\"tessera tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
               "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
               "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
               kind == 1 ? "discovery" : "coverage", s_capture_id, t, (unsigned long long)s_sequence, s_rom_hex,
               s_module_id, s_program_digest, s_exe_sha, s_build_digest, s_mapper);
}

void tier2_capture_write_costs(FILE* out) {
  std::fprintf(out, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)s_dropped_costs);
  bool first = true;
  if (s_costs) {
    for (uint32_t i = 0; i < kLookupSlots; i++) {
      const CostSlot& c = s_costs[i];
      if (!c.used) continue;
      std::fprintf(out,
                   "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
                   "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
                   first ? "" : ",", c.processor ? "sa1" : "snes_cpu", c.pc, unsigned(c.mx >> 1 & 1), unsigned(c.mx & 1),
                   unsigned(c.emulation), (unsigned long long)c.count, (unsigned long long)c.cycles);
      first = false;
    }
  }
  std::fputs("],", out);
}

int tier2_capture_write_cost_checkpoint(const char* title) {
  if (!tier2_capture_enabled()) return 1;
  build_paths(title);
  if (!s_manifest[0] || !write_manifest_file(s_manifest, title, true)) {
    s_journal_failed = true;
    return 0;
  }
  return 1;
}

int tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, const char* entry_mx,
                                   const char* site_kind, int hits, int frame) {
  if (!tier2_capture_enabled()) return 0;
  FILE* j = tier2_capture_journal(title);
  if (!j) {
    s_journal_write_failures++;
    return 0;
  }
  tier2_capture_next_sequence();
  tier2_capture_write_header(j, title, 1);
  std::fprintf(j,
               "\"row\":{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":\"%s\","
               "\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_frame\":%d}}\n",
               site & 0xFFFFFF, target & 0xFFFFFF, entry_mx ? entry_mx : "", site_kind ? site_kind : "", hits > 0 ? 1 : 0,
               hits == 0 ? 1 : 0, hits < 0 ? 1 : 0, frame, frame);
  if (std::ferror(j)) {
    s_journal_write_failures++;
    return 0;
  }
  return 1;
}

void tier2_capture_instruction(uint32_t pc, int mx, int emulation, uint32_t cycles) {
  tier2_capture_cpu_instruction(0, pc, mx, emulation, cycles);
}

void tier2_capture_cpu_instruction(int processor, uint32_t pc, int mx, int emulation, uint32_t cycles) {
  if (!g_tier2_capture_active) return;
  if (!s_costs) {
    s_costs = static_cast<CostSlot*>(std::calloc(kLookupSlots, sizeof(CostSlot)));
    if (!s_costs) {
      s_dropped_costs++;
      return;
    }
  }
  pc &= 0xFFFFFF;
  uint8_t proc = processor ? 1 : 0;
  uint8_t m = uint8_t(mx & 3);
  uint8_t e = emulation ? 1 : 0;
  uint32_t slot = (pc * 96689u + uint32_t(m) * 17u + uint32_t(proc) * 97u + e) & (kLookupSlots - 1);
  for (int probe = 0; probe < 32; probe++) {
    CostSlot& c = s_costs[(slot + probe) & (kLookupSlots - 1)];
    if (!c.used) {
      c = CostSlot{pc, m, e, 1, proc, 1, cycles};
      return;
    }
    if (c.pc == pc && c.mx == m && c.emulation == e && c.processor == proc) {
      c.count++;
      c.cycles += cycles;
      return;
    }
  }
  s_dropped_costs++;
}

uint64_t tier2_capture_dropped_costs() { return s_dropped_costs; }
int tier2_capture_journal_failed() { return s_journal_failed ? 1 : 0; }

// --- Interpreter-tier side ---
int tier2_discover(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int mode) {
  if (!tier2_capture_enabled()) return -1;
  if (!ensure_lookup()) {
    s_overflowed_tuples++;
    return -1;
  }
  site &= 0xFFFFFF;
  target &= 0xFFFFFF;
  uint32_t slot = ((site ^ (uint32_t(mx) << 8) ^ target * 96689u) & (kLookupSlots - 1)) ^ kind;
  int index = -1;
  for (uint32_t n = 0; n < kLookupSlots; n++, slot = (slot + 1) & (kLookupSlots - 1)) {
    uint32_t v = s_lookup[slot];
    if (v == 0) break;
    const Record& r = s_records[v - 1];
    if (r.site == site && r.target == target && r.mx == mx && r.kind == kind) {
      index = int(v - 1);
      break;
    }
  }
  if (index < 0) {
    if (s_record_count >= kMaxRecords) {
      s_overflowed_tuples++;
      return -1;
    }
    if (s_record_count == s_record_cap) {
      int cap = s_record_cap ? s_record_cap * 2 : 256;
      Record* grown = static_cast<Record*>(std::realloc(s_records, size_t(cap) * sizeof(Record)));
      if (!grown) {
        s_overflowed_tuples++;
        return -1;
      }
      s_records = grown;
      s_record_cap = cap;
    }
    index = s_record_count++;
    Record& r = s_records[index];
    r = Record{};
    r.site = site;
    r.target = target;
    r.mx = mx;
    r.kind = kind;
    r.reason = tier2_capture_entry_reason(target, mx);
    r.first_frame = r.last_frame = recomp_frame_number();
    s_lookup[slot] = uint32_t(index + 1);
  }
  if (mode < 0) {
    Record& r = s_records[index];
    r.pending++;
    r.sequence = tier2_capture_next_sequence();
    if (!(r.journaled & 1)) {
      r.journaled |= 1;
      tier2_journal_row(index);
    }
  }
  return index;
}

void tier2_record(uint32_t site, uint32_t target, uint8_t mx, uint8_t kind, int type) {
  int index = tier2_discover(site, target, mx, kind, 0);
  if (index < 0) return;
  Record& r = s_records[index];
  switch (type) {
    case kTier2Observed: r.observed++; break;
    case kTier2Yielded:
    case kTier2Completed:
    case kTier2Bail:
      if (r.pending) r.pending--;
      if (type == kTier2Yielded)
        r.yielded++;
      else if (type == kTier2Completed)
        r.completed++;
      else
        r.bail++;
      break;
    default: break;
  }
  r.sequence = tier2_capture_next_sequence();
  r.last_frame = recomp_frame_number();
  uint32_t t = target & 0xFFFFFF;
  if (t >= 0x7E0000 && t <= 0x7FFFFF) ram_routine_hit(site & 0xFFFFFF, t, mx);
  if (type >= 0 && type < 31) {
    uint32_t bit = 1u << (1 + type);
    if (!(r.journaled & bit)) {
      r.journaled |= bit;
      tier2_journal_row(index);
    }
  }
}

void tier2_journal_row(int record) {
  if (record < 0 || record >= s_record_count) return;
  FILE* j = tier2_capture_journal(s_title);
  if (!j) {
    s_journal_write_failures++;
    return;
  }
  tier2_capture_write_header(j, s_title, 1);
  std::fputs("\"row\":", j);
  write_discovery(j, s_records[record]);
  std::fputs("}\n", j);
  if (std::ferror(j)) s_journal_write_failures++;
}

void tier2_note_tier_hit() { s_total_tier_hits++; }

void Tier2CoverageTick() {
  if (!tier2_capture_enabled()) return;
  time_t now = std::time(nullptr);
  if (!s_tick_seen) {
    s_tick_seen = true;
    s_tick_started = s_last_flush = s_last_checkpoint = now;
    return;
  }
  if (now != s_last_flush) {
    tier2_capture_flush();
    s_last_flush = now;
  }
  if (now - s_last_checkpoint >= 5) {
    Tier2CoverageWriteDefaultManifest(s_title);
    s_last_checkpoint = now;
  }
}

void Tier2CoverageWriteDefaultManifest(const char* title) {
  if (!tier2_capture_enabled() || !tier2_capture_has_identity()) return;
  build_paths(title);
  Tier2CoverageWriteManifest(s_manifest, title);
  if (s_sw.verbose) std::fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", s_manifest);
}

void Tier2CoverageWriteManifest(const char* path, const char* title) {
  if (!tier2_capture_enabled() || !path || !path[0]) return;
  write_manifest_file(path, title, false);
  tier2_capture_flush();
}

void Tier2CoverageReset() {
  if (tier2_capture_has_identity()) Tier2CoverageWriteDefaultManifest(s_title);
  free_records();
  s_journal_write_failures = 0;
  s_overflowed_tuples = 0;
  s_ram_count = 0;
  s_ram_overflow = 0;
  s_total_tier_hits = 0;
}

void Tier2CoverageDumpJson(FILE* out) {
  std::fprintf(out,
               "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n    "
               "\"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
               s_total_tier_hits, s_record_count, (unsigned long long)s_overflowed_tuples,
               (unsigned long long)s_journal_write_failures);
  for (int i = 0; i < s_record_count; i++) {
    std::fputs(i ? ",\n      " : "\n      ", out);
    write_discovery(out, s_records[i]);
  }
  std::fputs("\n    ]\n  },\n", out);
}

Tier2CaptureCounts tier2_capture_counts() {
  return {s_record_count, s_overflowed_tuples, s_journal_write_failures, s_ram_count, s_ram_overflow, s_total_tier_hits};
}

int tier2_capture_record_at(int index, Tier2RecordView* out) {
  if (index < 0 || index >= s_record_count || !out) return 0;
  const Record& r = s_records[index];
  *out = {r.site, r.target, r.mx, r.kind, r.completed, r.observed, r.yielded, r.pending, r.bail, r.reason};
  return 1;
}

int tier2_capture_ram_routine_nondeterministic(uint32_t target, uint8_t mx) {
  for (int i = 0; i < s_ram_count; i++)
    if (s_ram[i].entry == target && s_ram[i].mx == mx) return s_ram[i].nondeterministic;
  return -1;
}

void tier2_capture_reset_for_tests() {
  tier2_capture_close();
  free_records();
  std::free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
  s_journal_write_failures = 0;
  s_overflowed_tuples = 0;
  s_ram_count = 0;
  s_ram_overflow = 0;
  s_total_tier_hits = 0;
  s_default_enabled = 0;
  s_mod_selection = 0;
  s_config = -1;
  s_launch = -1;
  s_exposed = 0;
  s_source = "default";
  s_evaluated = false;
  g_tier2_capture_active = 0;
  s_checkpoint_hook = nullptr;
  s_entry_probe = nullptr;
  s_sw.read = false;
  s_rom_hex[0] = 0;
  std::snprintf(s_module_id, sizeof s_module_id, "main");
  s_program_digest[0] = 0;
  std::snprintf(s_mapper, sizeof s_mapper, "unknown");
  s_build_digest[0] = 0;
  std::snprintf(s_title, sizeof s_title, "unknown");
  s_paths_ready = false;
  s_paths_built_off = false;
  s_preserve_explicit = false;
  s_manifest[0] = 0;
  s_journal_path[0] = 0;
  s_capture_id[0] = 0;
  s_journal_failed = false;
  s_sequence = 0;
  s_tick_seen = false;
}
