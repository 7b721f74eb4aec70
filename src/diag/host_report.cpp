#include "diag/host_report.h"

#include <atomic>
#include <cerrno>
#include <cpuid.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#if TESSERA_DIAG_SDL
#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_version.h>
#include <SDL3/SDL_video.h>
#endif

#include "diag/post_mortem.h"
#include "diag/safe_out.h"
#include "util/fatal.h"
#include "util/text_escape.h"

namespace {

// The ring and the texts live in plain static storage: the crash path reads
// them from inside a signal, where nothing may be constructed or allocated.
struct HostReport {
  char name[kHostReportNameMax];
  char version[kHostReportNameMax];
  char output_dir[kHostReportDirMax];
  HostReportBreadcrumb ring[kHostReportRingSize];
  uint32_t write_index;  // breadcrumbs ever recorded; unsigned, so it wraps cleanly
  int64_t time_base_ms;  // monotonic time of the first breadcrumb, 0 until then
  char fatal[kHostReportFatalMax];
  uint8_t has_fatal;
  char copy_path[kHostReportCopyPathMax];
  int drill_armed;  // -1 not read yet, 0 off, 1 on
  const char* drill_mode;
  int drill_ticks;
};

HostReport s_report = {"unknown", "dev", ".", {}, 0, 0, "", 0, "", -1, nullptr, 0};
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

// What the crash path must not query itself (dl_iterate_phdr takes the
// loader's lock, SDL may take its own), prepared in normal context into one
// of two buffers and published with one atomic store, so a crash on another
// thread never reads a half-built text.
struct Prepared {
  char sdl[640];
  char modules[65536];
};
Prepared s_prepared[2];
std::atomic<int> s_prepared_live{-1};
pthread_mutex_t s_prepare_lock = PTHREAD_MUTEX_INITIALIZER;

void copy_cut(char* dst, size_t room, const char* src) {
  size_t n = 0;
  if (src)
    while (src[n] && n + 1 < room) dst[n] = src[n], n++;
  dst[n] = 0;
}

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Tries the lock for about `ms` milliseconds; false when it stayed taken.
bool lock_bounded(pthread_mutex_t* m, unsigned ms) {
  for (unsigned i = 0;; i++) {
    if (pthread_mutex_trylock(m) == 0) return true;
    if (i >= ms) return false;
    safe_sleep_ms(1);
  }
}

void cpu_brand(char* out64) {
  out64[0] = 0;
  unsigned regs[12] = {};
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) || eax <= 0x80000003u) return;
  for (unsigned leaf = 0; leaf < 3; leaf++) {
    __cpuid(0x80000002u + leaf, regs[leaf * 4], regs[leaf * 4 + 1], regs[leaf * 4 + 2], regs[leaf * 4 + 3]);
  }
  char brand[49];
  memcpy(brand, regs, 48);
  brand[48] = 0;
  copy_cut(out64, 64, brand);
}

struct ModuleWalk {
  SafeText* text;
  bool first;
};

int add_module(dl_phdr_info* info, size_t, void* data) {
  ModuleWalk* w = static_cast<ModuleWalk*>(data);
  char path[1024];
  const char* name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "(main)";
  json_escape(path, sizeof(path), name);
  w->text->str(w->first ? "" : ",").str("\n    {\"base\": ").u64(uint64_t(info->dlpi_addr)).str(", \"path\": \"");
  w->text->str(path).str("\"}");
  w->first = false;
  return 0;
}

// The drivers the run has used, kept from the last look that found one: the
// report of a normal end is written after SDL has shut down, when SDL itself
// no longer names them. Written where the SDL line is prepared.
char s_video_driver[32];
char s_audio_driver[32];

void sdl_line(SafeText& t) {
  unsigned cmaj = 0, cmin = 0, cmic = 0, linked = 0;
#if TESSERA_DIAG_SDL
  cmaj = SDL_MAJOR_VERSION, cmin = SDL_MINOR_VERSION, cmic = SDL_MICRO_VERSION;
  linked = unsigned(SDL_GetVersion());
  if (const char* video = SDL_GetCurrentVideoDriver()) copy_cut(s_video_driver, sizeof(s_video_driver), video);
  if (const char* audio = SDL_GetCurrentAudioDriver()) copy_cut(s_audio_driver, sizeof(s_audio_driver), audio);
#endif
  char v[64], a[64];
  json_escape(v, sizeof(v), s_video_driver[0] ? s_video_driver : "(none)");
  json_escape(a, sizeof(a), s_audio_driver[0] ? s_audio_driver : "(none)");
  t.str("  \"sdl\": {\"compiled\": \"").u64(cmaj).str(".").u64(cmin).str(".").u64(cmic);
  t.str("\", \"linked\": \"").u64(linked / 1000000).str(".").u64(linked / 1000 % 1000).str(".").u64(linked % 1000);
  t.str("\", \"video_driver\": \"").str(v).str("\", \"audio_driver\": \"").str(a).str("\"},\n");
}

void write_breadcrumbs(SafeOut* out) {
  const HostReport& r = s_report;
  out->str("  \"breadcrumbs\": {\"write_idx\": ").u64(r.write_index).str(", \"events\": [");
  uint32_t n = r.write_index < uint32_t(kHostReportRingSize) ? r.write_index : uint32_t(kHostReportRingSize);
  for (uint32_t i = 0; i < n; i++) {
    const HostReportBreadcrumb& b = r.ring[(r.write_index - n + i) % kHostReportRingSize];
    char text[kHostReportLineMax + 1];
    memcpy(text, b.text, sizeof(text));
    text[kHostReportLineMax] = 0;  // a crash mid-store may leave it unterminated
    out->str(i ? "," : "").str("\n    {\"t_ms\": ").u64(b.ms).str(", \"msg\": \"").esc(text, 384).str("\"}");
  }
  out->str("\n  ]},\n");
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void take_segfault() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
}

}  // namespace

void host_report_refresh_static() {
  pthread_mutex_lock(&s_prepare_lock);
  int next = s_prepared_live.load() == 0 ? 1 : 0;
  Prepared& p = s_prepared[next];
  SafeText sdl(p.sdl, sizeof(p.sdl));
  sdl_line(sdl);
  SafeText modules(p.modules, sizeof(p.modules));
  ModuleWalk walk{&modules, true};
  dl_iterate_phdr(add_module, &walk);
  s_prepared_live.store(next);
  pthread_mutex_unlock(&s_prepare_lock);
}

int host_report_init(const char* game_name, const char* version) {
  pthread_mutex_lock(&s_lock);
  if (game_name) copy_cut(s_report.name, sizeof(s_report.name), game_name);
  if (version) copy_cut(s_report.version, sizeof(s_report.version), version);
  char name[kHostReportNameMax], ver[kHostReportNameMax];
  memcpy(name, s_report.name, sizeof(name));
  memcpy(ver, s_report.version, sizeof(ver));
  pthread_mutex_unlock(&s_lock);
  fatal_set_report_hook(host_report_fatal);
  recomp_post_mortem_prepare();
  return host_report_breadcrumb("host_report: %s %s", name, ver);
}

void host_report_set_output_directory(const char* dir) {
  if (!dir || !dir[0]) return;
  pthread_mutex_lock(&s_lock);
  copy_cut(s_report.output_dir, sizeof(s_report.output_dir), dir);
  pthread_mutex_unlock(&s_lock);
}

int host_report_breadcrumb(const char* fmt, ...) {
  char line[kHostReportLineMax + 1];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);

  pthread_mutex_lock(&s_lock);
  int64_t now = monotonic_ms();
  if (s_report.time_base_ms == 0) s_report.time_base_ms = now;
  uint32_t ms = uint32_t(now - s_report.time_base_ms);
  HostReportBreadcrumb& cell = s_report.ring[s_report.write_index % kHostReportRingSize];
  cell.ms = ms;
  memcpy(cell.text, line, sizeof(line));
  s_report.write_index++;
  pthread_mutex_unlock(&s_lock);

  // A breadcrumb marks a step of the host (SDL started, a driver chosen):
  // the right moment to renew what the crash path cannot ask for itself.
  host_report_refresh_static();

  // A breadcrumb may carry text from outside (a path read from "rom.cfg", a
  // mod's error): escaped, none of its bytes acts on the terminal.
  char shown[6 * sizeof(line) + 8];
  terminal_escape(shown, sizeof(shown), line);
  fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, shown);
  fflush(stdout);
  return fflush(stderr);
}

void host_report_fatal(const char* message) {
  const char* text = message ? message : "(null)";
  pthread_mutex_lock(&s_lock);
  copy_cut(s_report.fatal, sizeof(s_report.fatal), text);
  s_report.has_fatal = 1;
  pthread_mutex_unlock(&s_lock);
  host_report_breadcrumb("FATAL: %s", text);
}

int host_report_has_fatal() { return s_report.has_fatal; }

void host_report_dump_json(SafeOut* out, bool in_signal) {
  char a[128], b[128], c[128], brand64[64], brand[128];
  {
    // The name and version change only at init; read them as they stand.
    char name[kHostReportNameMax], ver[kHostReportNameMax];
    memcpy(name, s_report.name, sizeof(name));
    memcpy(ver, s_report.version, sizeof(ver));
    name[sizeof(name) - 1] = ver[sizeof(ver) - 1] = 0;
    json_escape(a, sizeof(a), name);
    json_escape(b, sizeof(b), ver);
  }
  out->str("  \"build\": {\"game\": \"").str(a).str("\", \"version\": \"").str(b).str("\", \"pe_timestamp\": 0},\n");

  cpu_brand(brand64);
  json_escape(brand, sizeof(brand), brand64);
  struct utsname u;
  if (uname(&u) == 0) {
    json_escape(a, sizeof(a), u.sysname);
    json_escape(b, sizeof(b), u.release);
    json_escape(c, sizeof(c), u.machine);
    out->str("  \"os\": {\"platform\": \"").str(a).str("\", \"version\": \"").str(b).str("\", \"arch\": \"").str(c);
    out->str("\", \"cpu_brand\": \"").str(brand).str("\"},\n");
  } else {
    out->str("  \"os\": {\"platform\": \"posix\", \"cpu_brand\": \"").str(brand).str("\"},\n");
  }

  if (!in_signal) host_report_refresh_static();
  int live = s_prepared_live.load();
  if (live >= 0) {
    out->str(s_prepared[live].sdl);
  } else {
    char sdl[640];
    SafeText t(sdl, sizeof(sdl));
    sdl_line(t);
    out->str(sdl);
  }
  out->str("  \"modules\": [").str(live >= 0 ? s_prepared[live].modules : "").str("\n  ],\n");

  // Inside a crash signal the thread that holds the lock may be the one that
  // crashed: try for a while, then read the ring without it.
  bool locked = in_signal ? lock_bounded(&s_lock, 250) : (pthread_mutex_lock(&s_lock) == 0);
  write_breadcrumbs(out);
  if (s_report.has_fatal) {
    char fatal[kHostReportFatalMax];
    memcpy(fatal, s_report.fatal, sizeof(fatal));
    fatal[sizeof(fatal) - 1] = 0;
    out->str("  \"fatal\": \"").esc(fatal, 1024).str("\",\n");
  }
  if (locked) pthread_mutex_unlock(&s_lock);
}

int host_report_write_minidump(void*) { return 0; }

const char* host_report_preserve_crash_copy(const char* report_path) {
  static SafeFile s_copy;
  static char s_buf[4096];
  if (!report_path) return nullptr;
  int src;
  do {
    src = open(report_path, O_RDONLY | O_CLOEXEC);
  } while (src < 0 && errno == EINTR);
  if (src < 0) return nullptr;

  SafeUtc t = safe_utc_now();
  char path[kHostReportCopyPathMax];
  SafeText p(path, sizeof(path));
  p.str(s_report.output_dir).str("/crash_report_").u64(unsigned(t.year), 4).u64(t.month, 2).u64(t.day, 2);
  p.str("_").u64(t.hour, 2).u64(t.minute, 2).u64(t.second, 2).str(".json");
  if (!safe_file_open(&s_copy, path)) {
    close(src);
    return nullptr;
  }
  bool ok = true;
  for (;;) {
    ssize_t n = read(src, s_buf, sizeof(s_buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    s_copy.out.put(s_buf, size_t(n));
    if (s_copy.out.failed) break;
  }
  close(src);
  if (!ok) {
    safe_file_abandon(&s_copy);
    return nullptr;
  }
  if (!safe_file_commit(&s_copy)) return nullptr;
  copy_cut(s_report.copy_path, sizeof(s_report.copy_path), path);
  return s_report.copy_path;
}

void host_report_crash_test_tick() {
  HostReport& r = s_report;
  if (r.drill_armed < 0) {
    const char* v = getenv("TESSERA_CRASH_TEST");
    r.drill_armed = v && v[0] ? 1 : 0;
    r.drill_mode = r.drill_armed ? v : nullptr;
  }
  if (r.drill_armed != 1) return;
  if (++r.drill_ticks < 120) return;
  r.drill_armed = 0;  // fires once
  host_report_breadcrumb("TESSERA_CRASH_TEST firing (mode=%s)", r.drill_mode);
  if (strcmp(r.drill_mode, "die") == 0) Die("TESSERA_CRASH_TEST=die drill");
  take_segfault();
}

int host_report_breadcrumbs(HostReportBreadcrumb* out, int max) {
  pthread_mutex_lock(&s_lock);
  uint32_t w = s_report.write_index;
  uint32_t held = w < uint32_t(kHostReportRingSize) ? w : uint32_t(kHostReportRingSize);
  uint32_t n = max < 0 ? 0 : (uint32_t(max) < held ? uint32_t(max) : held);
  for (uint32_t i = 0; i < n; i++) out[i] = s_report.ring[(w - n + i) % kHostReportRingSize];
  pthread_mutex_unlock(&s_lock);
  return int(n);
}

uint32_t host_report_write_index() {
  pthread_mutex_lock(&s_lock);
  uint32_t w = s_report.write_index;
  pthread_mutex_unlock(&s_lock);
  return w;
}

void host_report_fatal_text(char* out, int room) {
  pthread_mutex_lock(&s_lock);
  if (room > 0) copy_cut(out, size_t(room), s_report.fatal);
  pthread_mutex_unlock(&s_lock);
}

void host_report_identity(char* name, char* version) {
  pthread_mutex_lock(&s_lock);
  if (name) copy_cut(name, kHostReportNameMax, s_report.name);
  if (version) copy_cut(version, kHostReportNameMax, s_report.version);
  pthread_mutex_unlock(&s_lock);
}

void host_report_lock() { pthread_mutex_lock(&s_lock); }
void host_report_unlock() { pthread_mutex_unlock(&s_lock); }

void host_report_reset_for_tests() {
  pthread_mutex_lock(&s_lock);
  copy_cut(s_report.name, sizeof(s_report.name), "unknown");
  copy_cut(s_report.version, sizeof(s_report.version), "dev");
  copy_cut(s_report.output_dir, sizeof(s_report.output_dir), ".");
  s_report.write_index = 0;
  s_report.time_base_ms = 0;
  s_report.fatal[0] = 0;
  s_report.has_fatal = 0;
  s_report.copy_path[0] = 0;
  s_report.drill_armed = -1;
  s_report.drill_mode = nullptr;
  s_report.drill_ticks = 0;
  pthread_mutex_unlock(&s_lock);
}
