#include "diag/post_mortem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#include "diag/host_report.h"
#include "diag/safe_out.h"
#include "hw/ppudma.h"
#include "runtime/cpu.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "util/atomic_file.h"

namespace {

constexpr char kReportName[] = "last_run_report.json";

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<PostMortemGameSection> s_game_section{nullptr};

// The sections other modules write through stdio, as last produced in
// normal context; double-buffered so a crash never reads a half copy.
char s_sections[2][131072];
std::atomic<int> s_sections_live{-1};
pthread_mutex_t s_sections_lock = PTHREAD_MUTEX_INITIALIZER;

// Separate writers for the two paths: a crash that gives up waiting for the
// lock must not scribble over a normal dump's buffer.
SafeFile s_normal_file;
SafeFile s_signal_file;

struct WramProbe {
  const char* key;
  uint32_t offset;
  uint32_t count;
};
const WramProbe kProbes[] = {
    {"GameMode_0100", 0x0100, 16},    {"DP_0080", 0x0080, 32},          {"DP_low_0000", 0x0000, 32},
    {"sprite_type_009E", 0x009E, 12}, {"sprite_status_14C8", 0x14C8, 12}, {"player_state_1925", 0x1925, 32},
    {"init_sig_7F8000", 0x18000, 4},
};

// Runs the stdio section writers into memory; returns the text (malloc'd,
// caller frees) or null.
char* render_sections(size_t* len) {
  char* text = nullptr;
  FILE* mem = open_memstream(&text, len);
  if (!mem) return nullptr;
  if (PostMortemGameSection game = s_game_section.load()) game(mem);
  RecompStackBalDumpJson(mem);
  CpuUnresolvedAbandonDumpJson(mem);
  CpuDispatchLogDumpJson(mem);
  ppudma_dump_json(mem);
  if (fclose(mem) != 0) {
    free(text);
    return nullptr;
  }
  return text;
}

void keep_sections(const char* text, size_t len) {
  pthread_mutex_lock(&s_sections_lock);
  int next = s_sections_live.load() == 0 ? 1 : 0;
  if (len < sizeof(s_sections[next])) {
    memcpy(s_sections[next], text, len);
    s_sections[next][len] = 0;
    s_sections_live.store(next);
  }
  pthread_mutex_unlock(&s_sections_lock);
}

SafeOut s_say;  // a path may be longer than SignalSafeLine holds

void say(const char* a, const char* b, const char* c = "", const char* d = "") {
  s_say.fd = STDERR_FILENO;
  s_say.failed = false;
  s_say.str(a).str(b).str(c).str(d).str("\n").flush();
}

void write_report(SafeOut& o, const char* reason, bool in_signal, const char* sections) {
  char when[64] = "?";
  SafeUtc t = safe_utc_now();
  SafeText w(when, sizeof(when));
  w.u64(unsigned(t.year), 4).str("-").u64(t.month, 2).str("-").u64(t.day, 2).str("T");
  w.u64(t.hour, 2).str(":").u64(t.minute, 2).str(":").u64(t.second, 2).str("Z");

  o.str("{\n");
  o.str("  \"reason\": \"").esc(reason ? reason : "unknown", 128).str("\",\n");
  o.str("  \"timestamp\": \"").str(when).str("\",\n");
  host_report_dump_json(&o, in_signal);
  o.str("  \"seh\": null,\n");

  o.str("  \"status\": {\n    \"frame\": ").i64(int32_t(snes_frame_counter)).str(",\n");
  o.str("    \"main_cycles\": ").u64(g_main_cpu_cycles_estimate).str(",\n");
  o.str("    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0\n  },\n");

  const CpuState& c = g_cpu;
  o.str("  \"cpu\": {\n    \"A\": ").u64(c.A).str(", \"X\": ").u64(c.X).str(", \"Y\": ").u64(c.Y);
  o.str(", \"S\": ").u64(c.S).str(", \"D\": ").u64(c.D).str(",\n");
  o.str("    \"DB\": ").u64(c.DB).str(", \"PB\": ").u64(c.PB).str(", \"P\": ").u64(c.P).str(",\n");
  o.str("    \"m_flag\": ").u64(c.m_flag).str(", \"x_flag\": ").u64(c.x_flag);
  o.str(", \"emulation\": ").u64(c.emulation).str("\n  },\n");

  o.str("  \"wram\": {\n");
  const size_t probes = sizeof(kProbes) / sizeof(kProbes[0]);
  for (size_t i = 0; i < probes; i++) {
    const WramProbe& p = kProbes[i];
    o.str("    \"").str(p.key).str("\": [");
    for (uint32_t k = 0; k < p.count; k++) o.str(k ? "," : "").u64(g_ram[p.offset + k]);
    o.str(i + 1 < probes ? "],\n" : "]\n");
  }
  o.str("  },\n");

  uint32_t top = g_recomp_stack_top;
  o.str("  \"recomp_stack\": {\n    \"top\": ").i64(int32_t(top)).str(",\n");
  o.str("    \"last_func\": \"").esc(g_last_recomp_func ? g_last_recomp_func : "(none)", 256).str("\",\n");
  o.str("    \"frames\": [");
  uint32_t shown = top < uint32_t(kRecompStackMax) ? top : uint32_t(kRecompStackMax);
  for (uint32_t i = 0; i < shown; i++) {
    const char* name = g_recomp_stack[shown - 1 - i];
    o.str(i ? ",\"" : "\"").esc(name ? name : "?", 256).str("\"");
  }
  o.str("]\n  },\n");

  o.str(sections);
  o.str("  \"trace_recent\": {\"disabled\": true},\n");
  o.str("  \"dbpb_recent\": {\"disabled\": true},\n");
  o.str("  \"scoped_tripwire\": {\"disabled\": true},\n");
  o.str("  \"px_tripwire\": {\"disabled\": true},\n");
  o.str("  \"threads\": []\n}\n");
}

bool lock_bounded(pthread_mutex_t* m, unsigned ms) {
  for (unsigned i = 0;; i++) {
    if (pthread_mutex_trylock(m) == 0) return true;
    if (i >= ms) return false;
    safe_sleep_ms(1);
  }
}

}  // namespace

void recomp_post_mortem_prepare() {
  size_t len = 0;
  char* text = render_sections(&len);
  if (text) keep_sections(text, len);
  free(text);
  host_report_refresh_static();
}

void recomp_post_mortem_set_game_section(PostMortemGameSection fn) {
  s_game_section.store(fn);
  recomp_post_mortem_prepare();
}

void recomp_post_mortem_dump(const char* reason, void* context) {
  const bool crashed = reason && (strcmp(reason, "signal") == 0 || strcmp(reason, "seh") == 0);
  // A crash may strike while this very thread holds the lock (a dump that
  // crashed): wait a bounded time, then write anyway.
  const bool locked = crashed ? lock_bounded(&s_lock, 1000) : (pthread_mutex_lock(&s_lock) == 0);
  if (crashed) host_report_write_minidump(context);

  char* fresh = nullptr;
  const char* sections = "";
  if (!crashed) {
    fflush(stderr);  // our lines go out with write(2), after what is queued
    size_t len = 0;
    fresh = render_sections(&len);
    if (fresh) {
      keep_sections(fresh, len);
      sections = fresh;
    }
  } else {
    int live = s_sections_live.load();
    if (live >= 0) sections = s_sections[live];
  }

  SafeFile& f = crashed ? s_signal_file : s_normal_file;
  bool written = false;
  // A normal end writes under the folder lock every writer of the user's
  // files takes: a folder another program holds (a copy stopped in the
  // middle of a write) is not written into, and the report that is there
  // stays. A crash cannot take it (the lock allocates, and may wait on a
  // thread of this process that the crash stopped): its report is written
  // whoever holds the folder.
  std::optional<AtomicFileLock> lock;
  if (!crashed) lock.emplace(kReportName);
  if (lock && lock->busy()) {
    say("[post_mortem] cannot write ", kReportName, ": ", lock->busy_reason().c_str());
  } else {
    if (safe_file_open(&f, kReportName)) {
      write_report(f.out, reason, crashed, sections);
      written = safe_file_commit(&f);
    }
    if (!written) say("[post_mortem] cannot write ", kReportName, ": ", safe_strerror(f.error));
  }
  free(fresh);
  if (written && (crashed || host_report_has_fatal())) {
    if (const char* copy = host_report_preserve_crash_copy(kReportName))
      say("[post_mortem] crash report preserved: ", copy);
  }
  if (locked) pthread_mutex_unlock(&s_lock);
}
