// The real program, started as a child process: exit statuses, the scripted
// end-to-end run with its presentation log, screenshots and disk audio, turbo
// presentation, and the widened frame of a live race.
#include <gtest/gtest.h>
#include <SDL3/SDL_render.h>
#include <SDL3/SDL_scancode.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "host/desktop_main.h"
#include "host/config.h"
#include "host/game_host.h"
#include "util/crc32.h"
#include "util/sha.h"
#include "host/frame_draw.h"
#include "host/ws_present.h"
#include "host/x11_keys.h"
#include "hw/ppu.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "services/osd.h"
#include "support/killed_battery_write.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

using tessera_test::TempDir;

struct ProgramRun {
  int status = -1;
  int signal = 0;  // the signal that ended it, else 0
  bool timed_out = false;
  long max_rss_kb = 0;  // the program's peak resident memory
  std::string err, out;
};

std::string rom_path() { return tessera_test::fixture_dir() + "/e2e_cart.bin"; }

// In a child process: the environment of a run in `dir` with extra
// environment `env` ("NAME=value"), sound into `audio_path`.
void set_program_environment(const std::string& dir, const std::vector<std::string>& env,
                             const std::string& audio_path) {
  // Windows and sound without a display or a sound card, unless the
  // caller (the xvfb run) chose a video driver.
  if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIO_DRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", audio_path.c_str(), 1);
  setenv("SDL_AUDIO_DISK_OUTPUT_FILE", audio_path.c_str(), 1);
  // The remembered ROM ("rom.cfg", beside the executable) goes beside a
  // stand-in AppImage path in the test folder, not into the build.
  setenv("APPIMAGE", (dir + "/Tessera.AppImage").c_str(), 1);
  for (const std::string& e : env) putenv(strdup(e.c_str()));
}

// In a child process: becomes the program, in `dir` with `args` and extra
// environment `env` ("NAME=value"), standard output into `out_path`, sound
// into `audio_path`. `before_exec`, when given, runs just before.
[[noreturn]] void exec_program(const std::string& dir, std::vector<std::string> args,
                               const std::vector<std::string>& env, const std::string& out_path,
                               const std::string& audio_path, const std::function<void()>& before_exec = nullptr) {
  if (chdir(dir.c_str()) != 0) _exit(90);
  FILE* out = fopen(out_path.c_str(), "w");
  if (out) dup2(fileno(out), STDOUT_FILENO);
  set_program_environment(dir, env, audio_path);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TESSERA_PROGRAM));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (before_exec) before_exec();
  execv(TESSERA_PROGRAM, argv.data());
  _exit(91);
}

// Starts the program in `dir` with `args` and extra environment `env`
// ("NAME=value"); standard output is kept apart from standard error.
// `before_exec`, when given, runs in the child just before the program starts.
ProgramRun run_program(const std::string& dir, std::vector<std::string> args, std::vector<std::string> env = {},
                int timeout = 240, const std::function<void(int pid, const std::string& err)>& watch = nullptr,
                const std::function<void()>& before_exec = nullptr) {
  const std::string out_path = dir + "/.stdout";
  tessera_test::ChildResult r = tessera_test::run_child(
      [&] { exec_program(dir, args, env, out_path, dir + "/audio.raw", before_exec); }, timeout, watch);
  ProgramRun run;
  run.timed_out = r.timed_out;
  run.max_rss_kb = r.max_rss_kb;
  run.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  run.signal = WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0;
  run.err = r.err;
  run.out = tessera_test::read_text(out_path);
  return run;
}

struct PresentLine {
  unsigned present, frame;
  double alpha;
  uint32_t crc;
  double luma;
};

std::vector<PresentLine> read_presents(const std::string& path) {
  std::vector<PresentLine> lines;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "present,frame,alpha,crc32,luma");
  while (std::getline(in, line)) {
    PresentLine p{};
    if (sscanf(line.c_str(), "%u,%u,%lf,%x,%lf", &p.present, &p.frame, &p.alpha, &p.crc, &p.luma) == 5)
      lines.push_back(p);
  }
  return lines;
}

// The CRC of every present a running program has logged so far, in order
// (a line still being written is left out).
std::vector<uint32_t> present_crcs(const std::string& path) {
  std::vector<uint32_t> crcs;
  std::istringstream in(tessera_test::read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    PresentLine p{};
    if (!in.eof() && sscanf(line.c_str(), "%u,%u,%lf,%x,%lf", &p.present, &p.frame, &p.alpha, &p.crc, &p.luma) == 5)
      crcs.push_back(p.crc);
  }
  return crcs;
}

// A PPM (P6) file's size and pixels as 0xRRGGBB.
std::vector<uint32_t> read_ppm(const std::string& path, int* w, int* h) {
  std::vector<uint8_t> bytes = tessera_test::read_file(path);
  int maxv = 0, header = 0;
  *w = *h = 0;
  if (sscanf(reinterpret_cast<const char*>(bytes.data()), "P6\n%d %d\n%d\n%n", w, h, &maxv, &header) < 3) return {};
  std::vector<uint32_t> px(size_t(*w) * *h);
  for (size_t i = 0; i < px.size() && header + i * 3 + 2 < bytes.size(); i++) {
    const uint8_t* p = &bytes[header + i * 3];
    px[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  return px;
}

// Writes `px` (0xRRGGBB rows) as an 8-bit RGB PNG with stored (uncompressed)
// deflate blocks: a viewable artefact without an image library.
void write_png(const std::string& path, const std::vector<uint32_t>& px, int w, int h) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; i--) s.push_back(char(v >> (8 * i)));
  };
  std::string raw;
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    for (int x = 0; x < w; x++) {
      const uint32_t c = px[size_t(y) * w + x];
      raw.push_back(char(c >> 16));
      raw.push_back(char(c >> 8));
      raw.push_back(char(c));
    }
  }
  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - off);
    z.push_back(off + n >= raw.size() ? 1 : 0);
    z.push_back(char(n & 255));
    z.push_back(char(n >> 8));
    z.push_back(char(~n & 255));
    z.push_back(char((~n >> 8) & 255));
    z.append(raw, off, n);
    if (off + n >= raw.size()) break;
  }
  be32(z, b << 16 | a);
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, crc32(body.data(), body.size()));
  };
  std::string ihdr;
  be32(ihdr, uint32_t(w));
  be32(ihdr, uint32_t(h));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  tessera_test::write_text(path, png);
}

constexpr const char* kGlConfig =
    "[Graphics]\nOutputMethod = OpenGL\nWindowSize = 960x720\nDisplayAspect = 4:3\n[Sound]\nEnableAudio = 1\n";

TEST(program, statuses) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(dir.file("empty.sfc"), "");
  tessera_test::write_text(dir.file("truncated.sfc"), std::string(20000, '\x42'));
  tessera_test::write_text(dir.file("foreign.sfc"), "#!/bin/sh\necho this is not a cartridge\n");
  mkdir(dir.file("folder.sfc").c_str(), 0755);
  const std::string long_path = dir.path + "/" + std::string(1030, 'r') + ".sfc";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error (or output), may be null
  } cases[] = {
      {{"--help"}, 0, "usage:"},
      {{"-x", rom_path()}, 2, "unknown option: -x"},
      {{"--config", cfg}, 1, "You must legally own a copy of Kestrelix."},
      {{"--config", cfg, dir.file("missing.sfc")}, 1, "Error: unable to load rom"},
      {{"--config", cfg, dir.file("empty.sfc")}, 1, "Error: unable to load rom"},
      {{"--config", cfg, dir.file("truncated.sfc")}, 1, "Error: unable to load rom"},
      {{"--config", cfg, dir.file("foreign.sfc")}, 1, "Error: unable to load rom"},
      {{"--config", cfg, dir.file("folder.sfc")}, 1, "Error: unable to load rom"},
      {{"--config", cfg, long_path}, 1, nullptr},
  };
  for (const Case& c : cases) {
    // The dummy video driver: no message box can appear and block the run.
    // Without a ROM the program looks at "rom.cfg" and asks desktop choosers
    // on PATH (none here).
    ProgramRun r = run_program(dir.path, c.args, {"SDL_VIDEODRIVER=dummy", "PATH=" + dir.file("no-tools")});
    EXPECT_FALSE(r.timed_out) << c.args.back();
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    if (c.message) {
      EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << c.args.back() << "\n" << r.err;
    }
  }
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> names_with_prefix(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The processes of a run started by run_program in `dir` that are the
// program or a copy of it it forked (a message box), found by the stand-in
// AppImage path their environment holds (unique to the folder), also once
// the program is gone. Programs it started (a D-Bus helper) do not count.
std::vector<int> processes_of_run(const std::string& dir) {
  const std::string mark = "APPIMAGE=" + dir + "/Tessera.AppImage";
  char program[PATH_MAX];
  if (!realpath(TESSERA_PROGRAM, program)) return {};
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = readdir(proc)) {
    const int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    char exe[PATH_MAX];
    const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n <= 0 || std::string(exe, size_t(n)) != program) continue;
    const std::string env = tessera_test::read_text(base + "/environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, end - at, mark) == 0) {
        pids.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  closedir(proc);
  return pids;
}

// Waits until no process of the run in `dir` is left; kills what is left
// after the backstop (those are this test's own) and says false.
bool run_leaves_no_process(const std::string& dir) {
  // A look at every process is dear: a few dozen a second are enough.
  if (tessera_test::wait_until([&] { return processes_of_run(dir).empty(); }, 30, 20000)) return true;
  for (int pid : processes_of_run(dir)) kill(pid, SIGKILL);
  return false;
}

// The user's own mistakes with the ROM path: each is named with its path and
// reason, ends with status 1, leaves no crash report, leaves the remembered
// ROM ("rom.cfg") as it was, byte for byte, and never waits on a message box
// in a scripted run (under xvfb a box would stay open until clicked, so a
// waiting run would time out here). A ROM that loads is remembered. A ROM
// named is the user's choice: "Skip launcher on boot" sends none of them to
// the launcher.
TEST(program, a_rom_path_that_names_no_usable_file) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\nSkipLauncher = 1\n");
  tessera_test::write_text(dir.file("empty.sfc"), "");
  tessera_test::write_text(dir.file("truncated.sfc"), std::string(20000, '\x42'));
  tessera_test::write_text(dir.file("game.zip"), std::string("PK\x03\x04", 4) + std::string(40000, '\x11'));
  mkdir(dir.file("folder.sfc").c_str(), 0755);
  tessera_test::write_text(dir.file("s.txt"), "wait 5\nquit\n");
  // Beside the stand-in executable ($APPIMAGE in the test folder).
  const std::string remembered = "/home/player/roms/Kestrelix (USA).sfc\r\n";
  tessera_test::write_text(dir.file("rom.cfg"), remembered);
  const struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.file("nonexistent/game.sfc"), "No such file or directory"},
      {dir.file("folder.sfc"), "it is a folder, not a ROM file"},
      {dir.file("empty.sfc"), "the file is empty"},
      {dir.file("truncated.sfc"), "ROM too small (20000 bytes)"},
      {dir.file("game.zip"), "it is a ZIP archive, not a ROM; extract the .sfc or .smc file from it first"},
  };
  // How the run is started: as typed without any display, with an input
  // script, with a frame limit (the last two with the display the test has).
  const struct Mode {
    const char* name;
    std::vector<std::string> args, env;
  } modes[] = {
      {"no display", {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}},
      {"script", {"--config", dir.file("config.ini"), "--script", dir.file("s.txt")}, {}},
      {"frame limit", {"--config", dir.file("config.ini")}, {"TESSERA_RUN_FRAMES=5"}},
  };
  for (const Mode& m : modes) {
    for (const Case& c : cases) {
      std::vector<std::string> args = m.args;
      args.push_back(c.path);
      ProgramRun r = run_program(dir.path, args, m.env);
      const std::string message = "Error: unable to load rom '" + c.path + "': " + c.reason + "\n";
      EXPECT_FALSE(r.timed_out) << m.name << " " << c.path;
      EXPECT_EQ(r.status, 1) << m.name << " " << c.path << "\n" << r.err;
      EXPECT_NE(r.err.find(message), std::string::npos) << m.name << "\n" << message << r.err;
      EXPECT_EQ(names_with_prefix(dir.path, "crash_report_"), std::vector<std::string>{}) << m.name << " " << c.path;
      EXPECT_NE(tessera_test::read_text(dir.file("last_run_report.json")), "");
      EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), remembered) << m.name << " " << c.path;
    }
  }
  // As the user would type it: ended by timeout(1) if it waited at all.
  const std::string missing = dir.file("nonexistent/game.sfc");
  tessera_test::ChildResult r = tessera_test::run_child(
      [&] {
        if (chdir(dir.path.c_str()) != 0) _exit(90);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        setenv("APPIMAGE", dir.file("Tessera.AppImage").c_str(), 1);
        if (FILE* null_out = fopen("/dev/null", "w")) dup2(fileno(null_out), STDOUT_FILENO);
        execlp("timeout", "timeout", "10", TESSERA_PROGRAM, missing.c_str(), static_cast<char*>(nullptr));
        _exit(91);
      },
      240);
  EXPECT_TRUE(r.exited_with(1)) << r.err;
  EXPECT_NE(r.err.find("Error: unable to load rom '" + missing + "': No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), remembered);

  ProgramRun good = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), rom_path() + "\n");
}

// A ROM path that leads to no regular file (a FIFO, named on the command line
// or remembered in "rom.cfg"; a device that never ends) or to a file far
// larger than any cartridge is refused before anything reads it: the path and
// the reason, status 1, and the run stays small. A FIFO once held the program
// in its open for good, and /dev/zero was read for a quarter GiB first.
TEST(program, a_rom_that_is_no_regular_file_or_far_too_large_is_refused_unread) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_EQ(mkfifo(dir.file("fifo.sfc").c_str(), 0644), 0);
  tessera_test::write_text(dir.file("huge.sfc"), "");
  ASSERT_EQ(truncate(dir.file("huge.sfc").c_str(), off_t(300) << 20), 0);  // sparse
  const struct Case {
    std::string arg;  // on the command line, or empty
    std::string remembered;  // "rom.cfg" (beside the stand-in executable), or empty for none
    std::string rom, reason;
  } cases[] = {
      {dir.file("fifo.sfc"), "", dir.file("fifo.sfc"), "it is not a regular file"},
      {"", dir.file("fifo.sfc") + "\n", dir.file("fifo.sfc"), "it is not a regular file"},
      {"/dev/zero", "", "/dev/zero", "it is not a regular file"},
      {dir.file("huge.sfc"), "", dir.file("huge.sfc"), "it is larger than 67108864 bytes"},
  };
  // What a run that reads no ROM at all takes (a missing file), the measure
  // for the rest: a build with sanitizers starts far larger than a plain one.
  // The files refused here would add hundreds of MiB if they were read.
  const std::vector<std::string> missing_args = {"--config", dir.file("config.ini"), dir.file("missing.sfc")};
  const ProgramRun missing =
      run_program(dir.path, missing_args, {"SDL_VIDEODRIVER=dummy", "PATH=" + dir.file("no-tools")}, 120);
  ASSERT_EQ(missing.status, 1) << missing.err;
  ASSERT_GT(missing.max_rss_kb, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom + (c.arg.empty() ? " (rom.cfg)" : ""));
    unlink(dir.file("rom.cfg").c_str());
    if (!c.remembered.empty()) tessera_test::write_text(dir.file("rom.cfg"), c.remembered);
    std::vector<std::string> args = {"--config", dir.file("config.ini")};
    if (!c.arg.empty()) args.push_back(c.arg);
    // The backstop only ends a hang: no desktop file chooser, no message box.
    ProgramRun r = run_program(dir.path, args, {"SDL_VIDEODRIVER=dummy", "PATH=" + dir.file("no-tools")}, 120);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: unable to load rom '" + c.rom + "': " + c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_LT(r.max_rss_kb, missing.max_rss_kb + 64 * 1024) << "the file was read";
    if (!c.remembered.empty()) {
      EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), c.remembered);
    }
  }
}

// With a display someone could see, an error waits in a message box: the
// ROM error (before SDL starts) and a fatal error in the running game (the
// crash drill, while SDL's own signal handlers are installed). SIGTERM,
// SIGINT and SIGHUP (a closed terminal) still end the process while the box
// is up, with the status of the error the box shows (1, as its OK gives),
// not as killed by the signal, and the box (drawn by a process of its own)
// goes with it.
TEST(program, signals_end_the_run_while_an_error_box_is_up) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!getenv("DISPLAY") || !driver || strcmp(driver, "x11") != 0) GTEST_SKIP() << "needs an X server (the xvfb run)";
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const struct Case {
    std::vector<std::string> args, env;
    const char* box_up;  // printed just before the box opens
  } cases[] = {
      {{"--config", dir.file("config.ini"), dir.file("nonexistent/game.sfc")}, {}, "Error: unable to load rom"},
      {{"--config", dir.file("config.ini"), rom_path()}, {"TESSERA_CRASH_TEST=die"}, "FATAL: TESSERA_CRASH_TEST=die"},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      bool sent = false;
      // The signal once the box's process is there beside the program.
      ProgramRun r = run_program(dir.path, c.args, c.env, 240, [&](int pid, const std::string& err) {
        if (!sent && err.find(c.box_up) != std::string::npos && processes_of_run(dir.path).size() > 1) {
          sent = true;
          kill(pid, sig);
        }
      });
      EXPECT_TRUE(sent) << r.err;
      EXPECT_FALSE(r.timed_out) << c.box_up << " " << sig;
      EXPECT_EQ(r.signal, 0) << c.box_up << " " << sig << "\n" << r.err;
      EXPECT_EQ(r.status, 1) << c.box_up << " " << sig << "\n" << r.err;
      EXPECT_TRUE(run_leaves_no_process(dir.path)) << c.box_up << " " << sig << ": the box outlived the program";
    }
  }
}

// The first 16 hex digits of a ROM file's SHA-256: the name a cartridge
// that is not the game gives its own files.
std::string cartridge_id(const std::string& rom) {
  const std::vector<uint8_t> image = tessera_test::read_file(rom);
  uint8_t digest[32];
  sha256_compute(image.data(), image.size(), digest);
  char id[17];
  for (int i = 0; i < 8; i++) snprintf(id + 2 * i, 3, "%02x", digest[i]);
  return id;
}

// The game's battery save belongs to the game: another cartridge with
// battery RAM, played from the same folder, keeps its RAM in a file of its
// own (named after its SHA-256) and never touches "saves/save.srm" or its
// backup.
TEST(program, another_cartridge_keeps_its_battery_ram_apart_from_the_games) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string cfg = dir.file("config.ini");
  mkdir(dir.file("saves").c_str(), 0755);
  std::string earlier(8192, '\0');
  for (size_t i = 0; i < earlier.size(); i++) earlier[i] = char(i * 13 + 5);
  tessera_test::write_text(dir.file("saves/save.srm"), earlier);
  // The game's cartridge (it holds every translated routine's bytes).
  ProgramRun r = run_program(dir.path, {"--config", cfg, tessera_test::fixture_dir() + "/gen_rom.bin"},
                             {"TESSERA_RUN_FRAMES=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("battery save: saves/save.srm (the game's cartridge)"), std::string::npos) << r.err;
  // Its battery RAM ends as the save holds it: nothing is written.
  const std::vector<uint8_t> game_save = tessera_test::read_file(dir.file("saves/save.srm"));
  ASSERT_EQ(game_save, std::vector<uint8_t>(earlier.begin(), earlier.end()));

  const std::string other = tessera_test::fixture_dir() + "/battery_cart.bin";
  const std::string own = cartridge_id(other) + ".srm";
  std::vector<uint8_t> first;
  for (int run = 1; run <= 2; run++) {
    r = run_program(dir.path, {"--config", cfg, other}, {"TESSERA_RUN_FRAMES=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("battery save: saves/") + own + " (not the game's cartridge"), std::string::npos)
        << r.err;
    EXPECT_EQ(tessera_test::read_file(dir.file("saves/save.srm")), game_save) << "run " << run;
    EXPECT_EQ(names_with_prefix(dir.file("saves"), "save.srm"), std::vector<std::string>{"save.srm"});
    // The cartridge counts its starts in its battery RAM.
    const std::vector<uint8_t> ram = tessera_test::read_file(dir.file(std::string("saves/") + own));
    ASSERT_EQ(ram.size(), 2048u) << "run " << run;
    EXPECT_EQ(std::string(ram.begin() + 1, ram.begin() + 4), "BAT");
    if (run == 1) first = ram;
    else EXPECT_EQ(ram[0], uint8_t(first[0] + 1));  // the first run's RAM came back
  }
  // And the game's cartridge still finds its own save: a run without it
  // would write its blank battery RAM over it.
  r = run_program(dir.path, {"--config", cfg, tessera_test::fixture_dir() + "/gen_rom.bin"}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tessera_test::read_file(dir.file("saves/save.srm")), game_save);
  EXPECT_EQ(names_with_prefix(dir.file("saves"), "save.srm"), std::vector<std::string>{"save.srm"});
}

// The three bytes at work RAM $1F000 in the dump a script's "dump after"
// left in `dir`, as hex ("" when there is no dump).
std::string wram_mark(const std::string& dir) {
  const std::vector<uint8_t> wram = tessera_test::read_file(dir + "/after.wram.bin");
  if (wram.size() != 0x20000) return "";
  char mark[7];
  snprintf(mark, sizeof mark, "%02X%02X%02X", wram[0x1F000], wram[0x1F001], wram[0x1F002]);
  return mark;
}

// Save states belong to the cartridge that made them, as the battery save
// does: the game keeps "saves/save<N>.sav", any other cartridge files of its
// own. Each cartridge's state survives the others' saves byte for byte, and
// a state made by another cartridge is refused with its reason on every path
// (the resume file, the autosave, a script's loadstate): the machine runs on
// with its own cartridge, and the refused file is kept.
TEST(program, each_cartridge_keeps_its_own_save_states_and_refuses_the_others) {
  TempDir dir;
  tessera_test::write_text(dir.file("auto.ini"), "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("plain.ini"), "[General]\n");
  const std::string fx = tessera_test::fixture_dir();
  const std::string e2e = fx + "/e2e_cart.bin", battery = fx + "/battery_cart.bin";
  const struct Cart {
    const char* name;
    std::string rom, slot, mark;  // its ROM, its slot 1 file (in the run's folder), what it pokes into work RAM
  } carts[] = {
      {"the game", fx + "/gen_rom.bin", "saves/save0.sav", "A1A1A1"},
      {"the end-to-end cartridge", e2e, "saves/" + cartridge_id(e2e) + "_save0.sav", "B2B2B2"},
      {"the battery cartridge", battery, "saves/" + cartridge_id(battery) + "_save0.sav", "C3C3C3"},
  };
  const std::string refusal = " was made by another cartridge; not loaded";
  // Each saves slot 1 when it quits (Autosave), in turn and again: what the
  // others saved stays byte for byte.
  std::vector<std::vector<uint8_t>> saved(3);
  for (int i : {0, 1, 2, 0, 1}) {
    const Cart& c = carts[i];
    tessera_test::write_text(dir.file("save.txt"), "wait 3\npoke 1F000 " + c.mark + "\nwait 2\nquit\n");
    ProgramRun r = run_program(dir.path, {"--config", dir.file("auto.ini"), "--script", dir.file("save.txt"), c.rom});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find(refusal), std::string::npos) << c.name << " loads its own state\n" << r.err;
    saved[i] = tessera_test::read_file(dir.file(c.slot));
    ASSERT_FALSE(saved[i].empty()) << c.name;
    for (int j = 0; j < 3; j++) {
      if (saved[j].empty()) continue;
      EXPECT_EQ(tessera_test::read_file(dir.file(carts[j].slot)), saved[j]) << carts[j].name << " after " << c.name;
    }
  }

  // Handed another cartridge's state as the resume file: refused, kept, and
  // the run goes on with its own cartridge (without the other one's mark).
  tessera_test::write_text(dir.file("after.txt"), "wait 2\ndump after\nquit\n");
  for (const auto& [running, from] : {std::pair{1, 2}, std::pair{2, 0}, std::pair{0, 1}}) {
    const std::string resume = dir.file("resume.sav");
    ASSERT_TRUE(atomic_file_write(resume.c_str(), saved[from].data(), saved[from].size()));
    ProgramRun r = run_program(dir.path,
                               {"--config", dir.file("plain.ini"), "--script", dir.file("after.txt"), "--resume-state",
                                resume, carts[running].rom},
                               {"TESSERA_DUMP_DIR=" + dir.path});
    const std::string what = std::string(carts[running].name) + " resuming " + carts[from].name + "'s state";
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << what << "\n" << r.err;
    EXPECT_NE(r.err.find("exit: script quit"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(tessera_test::read_file(resume), saved[from]) << what << ": the refused file is kept";
    const std::string mark = wram_mark(dir.path);
    EXPECT_NE(mark, "") << what;
    EXPECT_NE(mark, carts[from].mark) << what;
  }

  // Another cartridge's state in its own slot 1: the autosave load at start
  // and a script's loadstate both refuse it; the mark poked in between stays,
  // and the script, whose loadstate loaded nothing, fails.
  tessera_test::write_text(dir.file("load.txt"), "wait 2\npoke 1F000 D4D4D4\nloadstate 0\nwait 1\ndump after\nquit\n");
  for (const auto& [running, from] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{0, 2}}) {
    const Cart& c = carts[running];
    ASSERT_TRUE(atomic_file_write(dir.file(c.slot).c_str(), saved[from].data(), saved[from].size()));
    ProgramRun r = run_program(dir.path, {"--config", dir.file("auto.ini"), "--script", dir.file("load.txt"), c.rom},
                               {"TESSERA_DUMP_DIR=" + dir.path});
    const std::string what = std::string(c.name) + " loading " + carts[from].name + "'s state";
    ASSERT_EQ(r.status, 3) << what << ": the script's loadstate loaded nothing\n" << r.err;
    const size_t first = r.err.find(c.slot + refusal);
    EXPECT_NE(first, std::string::npos) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.slot + refusal, first + 1), std::string::npos) << what << ": refused twice\n" << r.err;
    EXPECT_EQ(wram_mark(dir.path), "D4D4D4") << what << ": the machine is its own";
  }
}

// A slot file far larger than any state (here 64 GiB, sparse) is refused as
// a failed load, with its size on standard error, before anything is read;
// the run goes on (and the script whose loadstate it was fails).
TEST(program, a_slot_file_far_larger_than_any_state_is_refused) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string slot = "saves/" + cartridge_id(rom_path()) + "_save0.sav";  // as the program names it
  tessera_test::write_text(dir.file(slot), "SLTR");
  ASSERT_EQ(truncate(dir.file(slot).c_str(), off_t(64) << 30), 0);
  tessera_test::write_text(dir.file("load.txt"), "wait 2\npoke 1F000 E5E5E5\nloadstate 0\nwait 1\ndump after\nquit\n");
  ProgramRun r = run_program(dir.path,
                             {"--config", dir.file("config.ini"), "--script", dir.file("load.txt"), rom_path()},
                             {"TESSERA_DUMP_DIR=" + dir.path});
  ASSERT_EQ(r.status, 3) << "the script's loadstate loaded nothing\n" << r.err;
  EXPECT_NE(r.err.find("Save file " + slot + ": 68719476736 bytes, larger than any save state; not loaded"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("exit: script quit"), std::string::npos) << r.err;
  EXPECT_EQ(wram_mark(dir.path), "E5E5E5");
}

// A battery file of another size than the cartridge's RAM is kept whole,
// once, under a name that says why, before the first write cuts or pads it;
// a later mismatch never replaces an earlier one.
TEST(program, a_battery_file_of_another_size_is_kept_whole) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string cfg = dir.file("config.ini");
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string rom = tessera_test::fixture_dir() + "/battery_cart.bin";
  const std::vector<uint8_t> image = tessera_test::read_file(rom);
  uint8_t digest[32];
  sha256_compute(image.data(), image.size(), digest);
  char own[40];
  snprintf(own, sizeof own, "saves/%02x%02x%02x%02x%02x%02x%02x%02x.srm", digest[0], digest[1], digest[2],
           digest[3], digest[4], digest[5], digest[6], digest[7]);
  const std::string save = dir.file(own);
  std::string larger(4096, '\0'), smaller(100, '\0');
  for (size_t i = 0; i < larger.size(); i++) larger[i] = char(i * 7 + 1);
  for (size_t i = 0; i < smaller.size(); i++) smaller[i] = char(i * 5 + 3);
  const struct Step {
    const char* name;
    const std::string* put;  // the save file before the run, or null to keep the last run's
    std::vector<std::string> kept;  // "<save>.size-mismatch..." files after it, in name order
  } steps[] = {
      {"larger", &larger, {larger}},
      {"right size", nullptr, {larger}},
      {"smaller", &smaller, {larger, smaller}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.put) tessera_test::write_text(save, *step.put);
    ProgramRun r = run_program(dir.path, {"--config", cfg, rom}, {"TESSERA_RUN_FRAMES=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tessera_test::read_file(save).size(), 2048u);
    const std::vector<std::string> names = names_with_prefix(dir.file("saves"), std::string(own + 6) + ".size-mismatch");
    ASSERT_EQ(names.size(), step.kept.size());
    for (size_t i = 0; i < names.size(); i++)
      EXPECT_EQ(tessera_test::read_text(dir.file("saves/" + names[i])), step.kept[i]) << names[i];
    if (step.put) {
      EXPECT_NE(r.err.find(std::string(own) + " held " + std::to_string(step.put->size()) +
                           " bytes, but this cartridge's battery RAM is 2048 bytes; the file is kept whole as " +
                           own + ".size-mismatch"),
                std::string::npos)
          << r.err;
      // Said at start-up already, before the game runs.
      const size_t told = r.err.find(std::string(own) + " holds " + std::to_string(step.put->size()) +
                                     " bytes, but this cartridge's battery RAM is 2048 bytes: it may be another "
                                     "cartridge's or another program's save");
      EXPECT_NE(told, std::string::npos) << r.err;
      EXPECT_LT(told, r.err.find("entering main loop")) << r.err;
    } else {
      EXPECT_EQ(r.err.find("size-mismatch"), std::string::npos) << r.err;
    }
  }
}

// The battery test cartridge, its own save file in a run's folder, and that
// file as the cartridge leaves it after `starts` starts (the count at
// offset 0, "BAT" after it).
std::string battery_rom() { return tessera_test::fixture_dir() + "/battery_cart.bin"; }
std::string battery_save(const TempDir& dir) { return dir.file("saves/" + cartridge_id(battery_rom()) + ".srm"); }
std::string battery_image(uint8_t starts) {
  std::string image(2048, '\0');
  image[0] = char(starts);
  image.replace(1, 3, "BAT");
  return image;
}
// A run's folder for it: config.ini with `config`, and its save after 0x40
// starts. Returns the save's path.
std::string battery_folder(const TempDir& dir, const std::string& config = "[General]\n") {
  tessera_test::write_text(dir.file("config.ini"), config);
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string save = battery_save(dir);
  tessera_test::write_text(save, battery_image(0x40));
  return save;
}

// Battery RAM the game changed reaches the disk while it plays, within
// seconds: killed (kill -9) after an in-game save, the program leaves that
// save on disk. The cartridge counts each start in battery RAM, so the
// script's console reset is an in-game save made well into the run.
TEST(program, an_in_game_save_reaches_the_disk_while_playing) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  tessera_test::write_text(dir.file("s.txt"), "wait 30\nreset\nwait 100000000\nquit\n");
  bool killed = false;
  unsigned watches = 0;
  ProgramRun r = run_program(
      dir.path, {"--config", dir.file("config.ini"), "--script", dir.file("s.txt"), battery_rom()}, {}, 240,
      [&](int pid, const std::string& err) {
        // The boot counted the first start; the reset, the second.
        if (killed || watches++ % 10 != 0 || err.find("console reset") == std::string::npos) return;
        if (tessera_test::read_text(save) == battery_image(0x42)) killed = kill(pid, SIGKILL) == 0;
      });
  EXPECT_TRUE(killed) << "the save never reached the disk while the game ran\n" << r.err;
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x42));
}

// The battery save's backup holds the save as it was before the last run
// changed it. The cartridge counts each start in battery RAM (a console
// reset counts as a start). A long run's save reaches the disk in play and
// is written again at quit, with the same bytes; a run that saves twice in
// play (its start, then a reset) writes twice: after each, the backup
// still holds the save from before that run. A run whose battery RAM ends
// as the save holds it (the autosave loads back the battery RAM it saved)
// writes nothing, so the backup stays.
TEST(program, the_battery_backup_holds_the_save_from_before_the_run) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("autosave.ini"), "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  // The reset comes five seconds into play, well after the start's save
  // reached the disk (two seconds after the change, looked at each second).
  tessera_test::write_text(dir.file("reset.txt"), "wait 300\nreset\nwait 100000000\nquit\n");
  const std::string save = battery_save(dir), backup = save + ".bak";
  const std::string id = cartridge_id(battery_rom());
  auto run = [&](const char* config) {
    ProgramRun r =
        run_program(dir.path, {"--config", dir.file(config), battery_rom()}, {"TESSERA_RUN_FRAMES=30"});
    EXPECT_EQ(r.status, 0) << r.err;
  };
  // Ended (as a closed window ends it) once the save holds `starts`.
  auto run_until_saved = [&](const char* script, uint8_t starts) {
    bool ended = false;
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--script", dir.file(script),
                                          battery_rom()},
                               {}, 240, [&](int pid, const std::string&) {
                                 if (!ended && tessera_test::read_text(save) == battery_image(starts))
                                   ended = kill(pid, SIGTERM) == 0;
                               });
    EXPECT_TRUE(ended) << "the save never reached the disk in play\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  };
  run("config.ini");
  EXPECT_EQ(tessera_test::read_text(save), battery_image(1));
  EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm"), std::vector<std::string>{id + ".srm"});
  run("config.ini");
  EXPECT_EQ(tessera_test::read_text(save), battery_image(2));
  EXPECT_EQ(tessera_test::read_text(backup), battery_image(1));
  run_until_saved("idle.txt", 3);
  EXPECT_EQ(tessera_test::read_text(save), battery_image(3));
  EXPECT_EQ(tessera_test::read_text(backup), battery_image(2));
  run_until_saved("reset.txt", 5);
  EXPECT_EQ(tessera_test::read_text(save), battery_image(5));
  EXPECT_EQ(tessera_test::read_text(backup), battery_image(3));

  run("autosave.ini");
  EXPECT_EQ(tessera_test::read_text(save), battery_image(6));
  EXPECT_EQ(tessera_test::read_text(backup), battery_image(5));
  run("autosave.ini");
  EXPECT_EQ(tessera_test::read_text(save), battery_image(6));
  EXPECT_EQ(tessera_test::read_text(backup), battery_image(5));
  EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm"), (std::vector<std::string>{id + ".srm", id + ".srm.bak"}));
}

// A closed terminal (SIGHUP) ends the run as SIGTERM does: an orderly end
// with status 0 that writes battery RAM and the autosave.
TEST(program, a_hang_up_ends_the_run_with_the_saves_written) {
  TempDir dir;
  const std::string save = battery_folder(dir, "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("s.txt"), "wait 100000000\nquit\n");
  bool sent = false;
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--script", dir.file("s.txt"), battery_rom()},
                             {}, 240, [&](int pid, const std::string& err) {
                               if (!sent && err.find("first frame simulated") != std::string::npos)
                                 sent = kill(pid, SIGHUP) == 0;
                             });
  ASSERT_TRUE(sent) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exit: SDL_QUIT event"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x41));
  EXPECT_GT(tessera_test::read_file(dir.file("saves/" + cartridge_id(battery_rom()) + "_save0.sav")).size(), 0u)
      << "no autosave";
}

// The program file and the libraries it loads from outside the system's
// folders (SDL from the dependency cache in root's home, the sanitizer
// build's own libraries), put where a user without root can read them:
// linked when the folder is on the same file system, else copied. Returns
// the folder the libraries are in; the program is "tessera" in it.
std::string readable_program_copy(const std::string& dir) {
  const std::string bin = dir + "/.program";
  mkdir(bin.c_str(), 0755);
  auto place = [&](const std::string& path, const std::string& name) {
    // A library's name is often a link to the versioned file.
    char real[PATH_MAX];
    const std::string from = realpath(path.c_str(), real) ? real : path;
    const std::string to = bin + "/" + name;
    // Placed by an earlier run in this folder: a hard link to the build's
    // own file, which writing a copy over would truncate under every other
    // test running the program.
    struct stat placed;
    if (lstat(to.c_str(), &placed) == 0) return;
    if (link(from.c_str(), to.c_str()) != 0) {
      tessera_test::write_text(to, tessera_test::read_text(from));
      chmod(to.c_str(), 0755);
    }
  };
  place(TESSERA_PROGRAM, "tessera");
  FILE* ldd = popen(("ldd '" + std::string(TESSERA_PROGRAM) + "'").c_str(), "r");
  if (ldd) {
    char line[1024];
    while (fgets(line, sizeof line, ldd)) {
      const char* arrow = strstr(line, "=> /");
      if (!arrow) continue;
      std::string path(arrow + 3);
      path = path.substr(0, path.find(' '));
      if (path.rfind("/lib/", 0) == 0 || path.rfind("/lib64/", 0) == 0 || path.rfind("/usr/lib", 0) == 0) continue;
      place(path, path.substr(path.rfind('/') + 1));
    }
    pclose(ldd);
  }
  return bin;
}

// The real program run as the user nobody (uid 65534), as a player without
// root plays, in `dir` (made writable to everyone) with `args` and extra
// environment `env`; `watch` as run_child's. Windows under the offscreen
// driver whatever the caller chose (an X server's authority file is root's),
// unless the caller sends keys to the window (`on_the_display`, in the X
// server run): the program then gets a copy of that authority it can read.
tessera_test::ChildResult run_program_as_nobody(const std::string& dir, std::vector<std::string> args,
                                                const std::vector<std::string>& env,
                                                const std::function<void(int, const std::string&)>& watch = nullptr,
                                                bool on_the_display = false) {
  chmod(dir.c_str(), 0777);
  const std::string bin = readable_program_copy(dir);
  const std::string program = bin + "/tessera";
  std::string authority;
  if (on_the_display && getenv("XAUTHORITY")) {
    authority = dir + "/.Xauthority";
    tessera_test::write_text(authority, tessera_test::read_text(getenv("XAUTHORITY")));
    if (chown(authority.c_str(), 65534, 65534) != 0) authority.clear();
  }
  return tessera_test::run_child(
      [&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(92);
        if (chdir(dir.c_str()) != 0) _exit(93);
        if (!on_the_display) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (!authority.empty()) setenv("XAUTHORITY", authority.c_str(), 1);
        set_program_environment(dir, env, dir + "/audio.raw");
        setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(91);
      },
      240, watch);
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// A battery save the player cannot read (mode 000), made read-only (mode
// 444), or that another user owns, played by a user without root: start-up
// says why it is not read, and the run never writes over it; its mode and
// bytes stay, no backup is rotated, and this run's battery RAM (the
// cartridge counts its start) goes to the conflict copy beside it, said on
// standard error with the reason (whose file it is). The next run, whose
// battery RAM is the same, keeps no second copy and says so.
TEST(program, a_battery_save_the_player_cannot_read_or_made_read_only_is_left_as_it_is) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string start_line;  // said at start-up ("" none)
    std::string said;        // what the conflict line says after the file's name
    std::string kept;        // this run's battery RAM
  } cases[] = {
      {"unreadable", 65534, 0, " could not be read: Permission denied; the game starts without it, and the file is "
                               "left as it is", "could not be read at start-up (Permission denied)",
       battery_image(0x01)},
      {"read-only", 65534, 0444, "", "is read-only", battery_image(0x41)},
      {"another user's", 0, 0644, "", "is read-only (owned by root)", battery_image(0x41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string save = battery_folder(dir);
    const std::string rom = dir.file("battery.sfc");
    tessera_test::write_text(rom, tessera_test::read_text(battery_rom()));
    chmod(dir.file("saves").c_str(), 0777);
    ASSERT_EQ(chown(save.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(save.c_str(), c.mode), 0);
    tessera_test::ChildResult r =
        run_program_as_nobody(dir.path, {"--config", dir.file("config.ini"), rom}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
    const std::string name = "saves/" + cartridge_id(battery_rom()) + ".srm";
    if (!c.start_line.empty()) {
      const size_t told = r.err.find("[saves] " + name + c.start_line);
      EXPECT_NE(told, std::string::npos) << r.err;
      EXPECT_LT(told, r.err.find("entering main loop")) << r.err;
    }
    EXPECT_NE(r.err.find("[saves] " + name + " " + c.said + "; it is left as it is, and this run's battery RAM is "
                         "kept in " + name + ".conflict instead\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tessera_test::read_text(save + ".conflict"), c.kept);

    r = run_program_as_nobody(dir.path, {"--config", dir.file("config.ini"), rom}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find("[saves] " + name + " " + c.said + "; it is left as it is, and this run's battery RAM is "
                         "already kept in " + name + ".conflict (the same bytes), so no new copy is made\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(mode_of(save), c.mode);
    EXPECT_EQ(tessera_test::read_text(save), battery_image(0x40));  // read as root
    EXPECT_EQ(tessera_test::read_text(save + ".conflict"), c.kept);
    EXPECT_EQ(names_with_prefix(dir.file("saves"), cartridge_id(battery_rom())),
              (std::vector<std::string>{cartridge_id(battery_rom()) + ".srm",
                                        cartridge_id(battery_rom()) + ".srm.conflict"}));
  }
}

// A save state the player made read-only (slot 1's file, the player's own,
// mode 444), played by a user without root: the autosave at quit, the
// save-state menu and the save key (Shift+F1, in the X server run) leave it
// as it is (bytes, mode, thumbnail) and say on standard error which file was
// not saved and why. The autosave that could not be written fails the run
// (status 1), as one on a full disk does.
TEST(program, a_save_state_the_player_made_read_only_is_left_as_it_is) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const char* driver = getenv("SDL_VIDEODRIVER");
  const bool x_server = getenv("DISPLAY") && driver && strcmp(driver, "x11") == 0;
  const struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> env;
    bool key;    // Shift+F1 sent once the game runs; the run then ends as closing the window does
    int status;
  } cases[] = {
      {"the autosave at quit", "[General]\nAutosave = 1\n", {"TESSERA_RUN_FRAMES=4"}, false, 1},
      {"the save-state menu", "[General]\n",
       {"TESSERA_OVERLAY_SELFTEST=3", "TESSERA_OVERLAY_SELFTEST_SAVEONLY=1", "TESSERA_RUN_FRAMES=6"}, false, 0},
      {"Shift+F1", "[General]\n", {}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.key && !x_server) continue;  // keys go to a window on an X server
    TempDir dir;
    const std::string rom = dir.file("cart.sfc");
    tessera_test::write_text(rom, tessera_test::read_text(rom_path()));
    const std::string slot = "saves/" + cartridge_id(rom_path()) + "_save0.sav";
    // Slot 1 as a run with Autosave leaves it, state and thumbnail.
    tessera_test::write_text(dir.file("first.ini"), "[General]\nAutosave = 1\n");
    ProgramRun first = run_program(dir.path, {"--config", dir.file("first.ini"), rom}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string state = tessera_test::read_text(dir.file(slot));
    const std::string thumb = tessera_test::read_text(dir.file(slot + ".thumb"));
    ASSERT_FALSE(state.empty());
    ASSERT_FALSE(thumb.empty());
    remove(dir.file("audio.raw").c_str());  // root's; the next run writes its own
    chmod(dir.file("saves").c_str(), 0777);
    for (const std::string& f : {slot, slot + ".thumb", std::string("saves/") + cartridge_id(rom_path()) + ".srm"})
      if (access(dir.file(f).c_str(), F_OK) == 0) {
        ASSERT_EQ(chown(dir.file(f).c_str(), 65534, 65534), 0) << f;
      }
    ASSERT_EQ(chmod(dir.file(slot).c_str(), 0444), 0);
    tessera_test::write_text(dir.file("config.ini"), c.config);

    const std::string told = "[saves] State not saved: " + slot + " is read-only; the file is left as it is (make "
                             "it writable to save there)\n";
    bool sent = false, ended = false;
    unsigned watches = 0;  // the watch runs between short pauses of the runner
    auto watch = [&](int pid, const std::string& err) {
      if (!c.key || ended || watches++ % 10 != 0) return;
      if (!sent) {
        if (err.find("first frame simulated") == std::string::npos) return;
        if (!tessera_test::x11_send_key("Kestrelix", "Shift_L", true)) return;  // not shown yet
        tessera_test::x11_send_key("Kestrelix", "F1", true);
        tessera_test::x11_send_key("Kestrelix", "F1", false);
        tessera_test::x11_send_key("Kestrelix", "Shift_L", false);
        sent = true;
      } else if (err.find("savestate saved: ") != std::string::npos ||
                 err.find("savestate save FAILED: ") != std::string::npos) {
        ended = kill(pid, SIGTERM) == 0;
      }
    };
    tessera_test::ChildResult r =
        run_program_as_nobody(dir.path, {"--config", dir.file("config.ini"), rom}, c.env, watch, c.key);
    if (c.key) tessera_test::x11_release_keys();
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(c.status)) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("savestate saved: "), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("savestate loaded: " + slot + "\n"), std::string::npos) << r.err;
      const size_t saving = r.err.find("savestate save: " + slot + "\n");
      EXPECT_NE(saving, std::string::npos) << r.err;
      EXPECT_NE(r.err.find("savestate save FAILED: " + slot + ": " + slot + " is read-only\n", saving),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("autosave FAILED at quit"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(tessera_test::read_text(dir.file(slot)) == state) << "the state was replaced";
    EXPECT_EQ(mode_of(dir.file(slot)), mode_t(0444));
    EXPECT_TRUE(tessera_test::read_text(dir.file(slot + ".thumb")) == thumb) << "the thumbnail was replaced";
  }
}

// A battery save that is a symbolic link into another folder (dotfiles, a
// synced folder) stays a link, run after run: each run's battery RAM goes
// to the file it leads to, the previous one to the backup beside that file;
// nothing new appears beside the link but what a killed write left beside
// that file, which is kept beside the link (its size, not the cartridge's
// battery RAM, may be another image's write of the same file) and removed
// at start-up, and nothing else of that folder's.
TEST(program, a_battery_save_that_is_a_link_stays_a_link) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string id = cartridge_id(battery_rom());
  mkdir(dir.file("synced").c_str(), 0755);
  const std::string real = dir.file("synced/" + id + ".srm");
  ASSERT_EQ(rename(save.c_str(), real.c_str()), 0);
  const std::string leads_to = "../synced/" + id + ".srm";
  ASSERT_EQ(symlink(leads_to.c_str(), save.c_str()), 0);
  const std::string tmp = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  for (const std::string& left : {id + ".srm" + tmp, "notes.txt" + tmp}) {
    tessera_test::write_text(dir.file("synced/" + left), "left");
    ASSERT_TRUE(tessera_test::make_file_old(dir.file("synced/" + left))) << left;
  }
  for (uint8_t starts = 0x41; starts <= 0x42; starts++) {
    SCOPED_TRACE(starts);
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(save.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char text[256] = "";
    ASSERT_GT(readlink(save.c_str(), text, sizeof text - 1), 0);
    EXPECT_EQ(text, leads_to);
    EXPECT_EQ(tessera_test::read_text(real), battery_image(starts));
    EXPECT_EQ(tessera_test::read_text(real + ".bak"), battery_image(starts - 1));
    EXPECT_EQ(names_with_prefix(dir.file("synced"), id), (std::vector<std::string>{id + ".srm", id + ".srm.bak"}));
    EXPECT_EQ(names_with_prefix(dir.file("saves"), id),
              (std::vector<std::string>{id + ".srm", id + ".srm.interrupted"}));
    EXPECT_EQ(tessera_test::read_text(dir.file("saves/" + id + ".srm.interrupted")), "left");
    EXPECT_EQ(r.err.find("changed on disk by another program"), std::string::npos) << r.err;
    if (starts == 0x41) {
      EXPECT_NE(r.err.find("[saves] saves/../synced/" + id + ".srm" + tmp + ", left by a write of saves/" + id +
                           ".srm that did not finish, holds battery RAM no other file holds; it is kept as saves/" +
                           id + ".srm.interrupted, which the launcher's Import (Save row) takes back\n[files] "
                           "removed saves/../synced/" + id + ".srm" + tmp +
                           " (4 bytes), left behind by a write that did not finish\n"),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(tessera_test::read_text(dir.file("synced/notes.txt" + tmp)), "left");
  }
}

// A state loaded at start-up (the autosave with Autosave = 1, or a state to
// resume) holds the battery RAM of the run that saved it. A battery save put
// in place by hand since holds other bytes: before the state's battery RAM
// goes over it, they are kept as "<save>.replaced", which the player is told
// of, with the way back. A save that holds the state's bytes keeps no copy.
TEST(program, a_state_loaded_at_start_keeps_the_battery_save_it_replaces) {
  const std::string id = cartridge_id(battery_rom());
  const struct Case {
    const char* name;
    bool resume;  // the state is given with --resume-state (else Autosave = 1 loads it)
  } cases[] = {{"autosave", false}, {"resume state", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string save = battery_folder(dir, "[General]\nAutosave = 1\n");
    tessera_test::write_text(dir.file("plain.ini"), "[General]\n");
    // The autosave of a run that counted the 0x41st start.
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tessera_test::read_text(save), battery_image(0x41));
    const std::string slot = dir.file("saves/" + id + "_save0.sav"), resume = dir.file("resume.sav");
    std::vector<std::string> args = {"--config", dir.file("config.ini"), battery_rom()};
    if (c.resume) {
      ASSERT_EQ(rename(slot.c_str(), resume.c_str()), 0);
      args = {"--config", dir.file("plain.ini"), "--resume-state", resume, battery_rom()};
    }
    // The player's save, put in place by hand.
    tessera_test::write_text(save, battery_image(0x50));
    r = run_program(dir.path, args, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = "saves/" + id + ".srm";
    EXPECT_NE(r.err.find("[saves] " + name + " held other battery RAM than the state loaded at start-up, which "
                         "replaces it on disk in a few seconds; the file's bytes are kept as " + name +
                         ".replaced, and the launcher's Import (Save row) takes them back; " + name +
                         ".bak stays as it is\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tessera_test::read_text(save + ".replaced"), battery_image(0x50));
    EXPECT_EQ(tessera_test::read_text(save), battery_image(0x41));  // the state's
    // The backup still holds the save from before the first run: the copy
    // kept of the player's save does not push it out.
    EXPECT_EQ(tessera_test::read_text(save + ".bak"), battery_image(0x40));

    // The save now holds the state's battery RAM: no copy.
    if (c.resume) continue;
    r = run_program(dir.path, args, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("held other battery RAM"), std::string::npos) << r.err;
    EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm.replaced"), std::vector<std::string>{id + ".srm.replaced"});
  }
}

// The state a restart resumes from ("saves/resume.sav", which the in-game
// launcher writes before it starts the program again) is the only copy of
// that position, and of its battery RAM until that is on disk. Killed
// (kill -9) once play has begun, the run leaves the file as it was, and the
// next start resumes from it; a run that quits in order removes it once the
// battery RAM is written. A state file the user names is never removed.
TEST(program, the_restart_state_stays_until_the_run_quits_in_order_and_a_named_state_is_kept) {
  TempDir dir;
  const std::string save = battery_folder(dir, "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("plain.ini"), "[General]\n");
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  // A state whose battery RAM counts the 0x41st start (an autosave).
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string slot = dir.file("saves/" + cartridge_id(battery_rom()) + "_save0.sav");
  const std::vector<uint8_t> state = tessera_test::read_file(slot);
  ASSERT_FALSE(state.empty());
  const std::string restart = dir.file("saves/resume.sav"), named = dir.file("kept.sav");
  ASSERT_EQ(rename(slot.c_str(), restart.c_str()), 0);
  ASSERT_TRUE(atomic_file_write(named.c_str(), state.data(), state.size()));
  // The save holds other bytes than the state: its battery RAM is not on
  // disk when play begins.
  tessera_test::write_text(save, battery_image(0x50));

  bool killed = false;
  r = run_program(dir.path, {"--config", dir.file("plain.ini"), "--script", dir.file("idle.txt"), "--resume-state",
                             restart, battery_rom()},
                  {}, 240, [&](int pid, const std::string& err) {
                    if (!killed && err.find("entering main loop") != std::string::npos)
                      killed = kill(pid, SIGKILL) == 0;
                  });
  ASSERT_TRUE(killed) << r.err;
  EXPECT_NE(r.err.find("resume state loaded: " + restart), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_file(restart), state) << "the killed run took the state to resume with it";

  // The next start resumes from it and, quitting in order, writes the
  // state's battery RAM and removes the file.
  r = run_program(dir.path, {"--config", dir.file("plain.ini"), "--resume-state", restart, battery_rom()},
                  {"TESSERA_RUN_FRAMES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t loaded = r.err.find("resume state loaded: " + restart);
  EXPECT_NE(loaded, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("resume state removed: " + restart, loaded), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x41));
  struct stat st;
  EXPECT_NE(stat(restart.c_str(), &st), 0);

  // A state the user names loads and stays, whatever the run's end.
  r = run_program(dir.path, {"--config", dir.file("plain.ini"), "--resume-state", named, battery_rom()},
                  {"TESSERA_RUN_FRAMES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("resume state loaded: " + named), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("resume state removed"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_file(named), state);

  // A link the user names to the restart's file, symbolic or hard, is the
  // user's: neither it nor the restart's own entry goes at the quit.
  ASSERT_TRUE(atomic_file_write(restart.c_str(), state.data(), state.size()));
  const std::string soft = dir.file("soft.sav"), hard = dir.file("hard.sav");
  ASSERT_EQ(symlink(restart.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(restart.c_str(), hard.c_str()), 0);
  for (const std::string& link : {soft, hard}) {
    r = run_program(dir.path, {"--config", dir.file("plain.ini"), "--resume-state", link, battery_rom()},
                    {"TESSERA_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resume state loaded: " + link), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("resume state removed"), std::string::npos) << link << "\n" << r.err;
    EXPECT_EQ(tessera_test::read_file(link), state) << link;
    EXPECT_EQ(tessera_test::read_file(restart), state) << link;
  }
  // The own entry, spelled another way, still goes (its other name stays).
  r = run_program(dir.path, {"--config", dir.file("plain.ini"), "--resume-state", "./saves/resume.sav", battery_rom()},
                  {"TESSERA_RUN_FRAMES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("resume state removed: " + dir.file("./saves/resume.sav")), std::string::npos) << r.err;
  EXPECT_NE(lstat(restart.c_str(), &st), 0);
  EXPECT_EQ(tessera_test::read_file(hard), state);
}

// A copy of the program started beside the test, which ends it; its
// standard error goes to "<name>.err" in its folder. One still running when
// the test ends is killed.
struct Background {
  pid_t pid = -1;
  std::string err_path;
  Background(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    err_path = dir + "/" + name + ".err";
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(92);
      exec_program(dir, args, env, dir + "/" + name + ".out", dir + "/" + name + ".raw");
    }
  }
  ~Background() {
    if (pid > 0) end(SIGKILL);
  }
  std::string err() const { return tessera_test::read_text(err_path); }
  // Sends `sig` and waits for the end (a backstop kills it); the wait status.
  int end(int sig) {
    int status = -1;
    if (pid <= 0) return status;
    kill(pid, sig);
    if (!tessera_test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120, 20000)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
  }
};

// Two copies of the program play the same cartridge from one folder. The
// first one's save is replaced by the second one's newer save, whose first
// write leaves the backup (the save from before the first copy's run) as it
// is and keeps the save it replaces as "<save>.replaced"; the first copy
// then quits without writing its older battery RAM over the newer save,
// and says where it is kept. Nothing either copy saved is lost.
TEST(program, two_copies_in_one_folder_keep_each_others_battery_save) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  tessera_test::write_text(dir.file("reset.txt"), "wait 30\nreset\nwait 100000000\nquit\n");
  auto saved = [&](uint8_t starts) {
    return tessera_test::wait_until([&] { return tessera_test::read_text(save) == battery_image(starts); }, 120, 20000);
  };
  Background first(dir.path, "first", {"--config", dir.file("config.ini"), "--script", dir.file("idle.txt"), battery_rom()});
  ASSERT_TRUE(saved(0x41)) << first.err();
  Background second(dir.path, "second",
                    {"--config", dir.file("config.ini"), "--script", dir.file("reset.txt"), battery_rom()});
  ASSERT_TRUE(saved(0x43)) << second.err();  // its start and its reset, over the first one's save

  int status = first.end(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << first.err();
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x43)) << first.err();
  const std::string name = save.substr(dir.path.size() + 1);
  EXPECT_NE(first.err().find(name + " was changed on disk by another program since this run read or wrote it "
                                    "(another copy of this program playing from the same folder?); it is left as it "
                                    "is, and this run's battery RAM is already kept in " +
                             name + ".replaced (the same bytes), so no new copy is made\n"),
            std::string::npos)
      << first.err();
  EXPECT_EQ(first.err().find("holds nothing new"), std::string::npos) << first.err();
  status = second.end(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << second.err();
  EXPECT_NE(second.err().find("[saves] " + name + ".bak holds the save from before the run of another copy of this "
                              "program playing at the same time; it is left as it is, and the save from before this "
                              "run is kept as " + name + ".replaced instead, which the launcher's Import (Save row) "
                              "takes back\n"),
            std::string::npos)
      << second.err();
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x43));
  EXPECT_EQ(tessera_test::read_text(save + ".bak"), battery_image(0x40));
  EXPECT_EQ(tessera_test::read_text(save + ".replaced"), battery_image(0x41));
  EXPECT_EQ(second.err().find("changed on disk by another program"), std::string::npos) << second.err();
  const std::string id = cartridge_id(battery_rom());
  EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm"),
            (std::vector<std::string>{id + ".srm", id + ".srm.bak", id + ".srm.replaced"}));
}

// Another program holds the save folder for the whole run (as `flock saves
// -c 'sleep 40'`, or a copy of the game stopped in the middle of its write):
// the game plays on (the script's reset comes, frames go on), its battery
// writes during play write nothing and say so, the save is never touched,
// and at quit the wait is said and this run's battery RAM goes to a copy of
// its own, "<save>.blocked"; the run ends well.
TEST(program, a_save_folder_another_program_holds_never_stops_the_game_nor_is_written_past) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string name = save.substr(dir.path.size() + 1);
  tessera_test::write_text(dir.file("s.txt"), "wait 300\nreset\nwait 100000000\nquit\n");
  const int holder = open(dir.file("saves").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  mkdir(dir.file("shots").c_str(), 0755);
  Background game(dir.path, "game", {"--config", dir.file("config.ini"), "--script", dir.file("s.txt"), battery_rom()},
                  {"TESSERA_SCREENSHOT_DIR=" + dir.file("shots")});
  const std::string waits = "[saves] " + name +
                            " is not written now: another program holds the folder saves (another copy of this "
                            "program in the middle of a write, or stopped in one?); battery RAM is kept in memory and "
                            "written once it lets go\n";
  // The start's save (0x41) is not written; the game goes on to the
  // script's reset (0x42), frames later.
  ASSERT_TRUE(tessera_test::wait_until(
      [&] {
        const std::string err = game.err();
        const size_t said = err.find(waits);
        return said != std::string::npos && err.find("console reset", said) != std::string::npos;
      },
      120, 20000))
      << game.err();
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x40));
  const int status = game.end(SIGTERM);
  const std::string err = game.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x40)) << "written while another program held the folder";
  EXPECT_EQ(tessera_test::read_text(save + ".blocked"), battery_image(0x42)) << err;
  // The wait, as long as the quit had left of its ten seconds.
  const std::string wait_said = "[files] another program holds the folder saves (another copy of this program, "
                                "stopped in the middle of a write?); waiting up to ";
  const size_t wait_at = err.find(wait_said);
  ASSERT_NE(wait_at, std::string::npos) << err;
  const int seconds = std::atoi(err.c_str() + wait_at + wait_said.size());
  EXPECT_GE(seconds, 1);
  EXPECT_LE(seconds, 10);
  EXPECT_NE(err.find("[files] saves is still held by another program; nothing is written there\n[saves] "
                     "another program still holds the folder saves (another copy of this program stopped in the "
                     "middle of a write?); " +
                         name + " is left as it is, and this run's battery RAM is kept in " + name +
                         ".blocked instead, which the launcher's Import (Save row) takes back\n",
                     wait_at),
            std::string::npos)
      << err;
  // The run's own copy was made once, ten seconds into the hold: in play,
  // or during the quit's wait (a kill there loses nothing).
  const std::string made = "[saves] another program has held the folder saves for 10 s";
  const size_t made_at = err.find(made);
  EXPECT_NE(made_at, std::string::npos) << err;
  EXPECT_EQ(err.find(made, made_at + 1), std::string::npos) << err;
  // The window said it too, over the game's last picture: the last
  // picture presented is that picture with the message alone.
  const std::vector<PresentLine> presents = read_presents(dir.file("shots/presents.csv"));
  ASSERT_FALSE(presents.empty());
  char last[64];
  std::snprintf(last, sizeof last, "shots/present_%06u.ppm", unsigned(presents.back().present));
  int w = 0, h = 0;
  const std::vector<uint32_t> shown = read_ppm(dir.file(last), &w, &h);
  ASSERT_GT(w * h, 0);
  std::vector<uint32_t> expected(size_t(w) * h, 0xFF000000u);
  const std::string text = "Waiting for saves: another program holds it (up to " + std::to_string(seconds) + " s)";
  snes_osd_reset_for_tests();
  snes_osd_push(text.c_str(), 20000);
  ComposeOsd(expected.data(), w * 4, w, h, 2);
  snes_osd_reset_for_tests();
  int differ = 0;
  for (size_t i = 0; i < shown.size(); i++) differ += (expected[i] & 0xFFFFFFu) != shown[i];
  EXPECT_EQ(differ, 0) << "the last picture is not the game's with \"" << text << "\" over it";
  const std::string id = cartridge_id(battery_rom());
  EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm"), (std::vector<std::string>{id + ".srm", id + ".srm.blocked"}));
  // The frame rate, for the record (no figure is asserted).
  const size_t fps = err.find("frame service:");
  if (fps != std::string::npos) std::printf("%s\n", err.substr(fps, err.find('\n', fps) - fps).c_str());
  close(holder);

  // A player started from the desktop saw none of that: the next start says
  // where the run's battery RAM went, on the launcher's game card (and its
  // standard error) and as the game starts, until the save is newer.
  const std::string file = name.substr(name.rfind('/') + 1);
  ProgramRun launcher = run_program(dir.path, {"--config", dir.file("config.ini"), "--launcher", battery_rom()},
                                    {"ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                     "ZIR_SCRIPT=wait:3; shot:" + dir.file("card.png") + "; quit"});
  EXPECT_NE(launcher.err.find("[Launcher] Save: An earlier run's battery RAM is kept in " + file +
                              ".blocked, newer than the save (another program held the save folder, and that run "
                              "could not write the save). Import takes it back.\n"),
            std::string::npos)
      << launcher.err;
  ProgramRun next = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=30"});
  EXPECT_EQ(next.status, 0) << next.err;
  const std::string newer = "[saves] an earlier run's battery RAM is kept in " + name + ".blocked, newer than the save " +
                            name + " (another program held the save folder, and that run could not write the save); "
                            "the launcher's Import (Save row) takes it back\n";
  EXPECT_NE(next.err.find(newer), std::string::npos) << next.err;
  EXPECT_LT(next.err.find(newer), next.err.find("entering main loop")) << next.err;
  // That run wrote the save (its start counted): nothing more is said.
  ASSERT_EQ(tessera_test::read_text(save), battery_image(0x41)) << next.err;
  ProgramRun after = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
  EXPECT_EQ(after.err.find("earlier run"), std::string::npos) << after.err;
}

// A save the player renamed while the game played was not removed by the
// launcher's Clear: the quit writes the save again, with no word of another
// program removing it, and the renamed file stays as the player left it.
TEST(program, a_save_renamed_while_the_game_plays_is_written_at_quit) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  Background game(dir.path, "game", {"--config", dir.file("config.ini"), "--script", dir.file("idle.txt"), battery_rom()});
  ASSERT_TRUE(tessera_test::wait_until([&] { return tessera_test::read_text(save) == battery_image(0x41); }, 120, 20000))
      << game.err();
  ASSERT_EQ(rename(save.c_str(), dir.file("saves/mine.srm").c_str()), 0);
  const int status = game.end(SIGTERM);
  const std::string err = game.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  EXPECT_EQ(err.find("Clear?"), std::string::npos) << err;
  EXPECT_EQ(err.find("removed by another program"), std::string::npos) << err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x41)) << err;
  EXPECT_EQ(tessera_test::read_text(dir.file("saves/mine.srm")), battery_image(0x41));
  const std::string id = cartridge_id(battery_rom());
  EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm"), (std::vector<std::string>{id + ".srm", id + ".srm.bak"}));
}

// A copy of the game killed in the middle of its battery write leaves a
// complete temporary file holding that run's newest battery RAM, in no
// other file. The launcher, as it shows the save, keeps its bytes under a
// name Import offers before the temporary goes, and says so (Clear then
// finds nothing more to keep); so does the game's start.
TEST(program, a_killed_writes_battery_ram_is_kept_by_clear_and_at_start_up) {
  const std::string temp_of = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  for (const bool by_clear : {true, false}) {
    SCOPED_TRACE(by_clear ? "Clear" : "start-up");
    TempDir dir;
    const std::string save = battery_folder(dir);
    const std::string name = save.substr(dir.path.size() + 1), file = name.substr(name.rfind('/') + 1);
    const std::string temp = save + temp_of;
    tessera_test::write_text(temp, battery_image(0x47));
    ASSERT_TRUE(tessera_test::make_file_old(temp, 600));
    if (by_clear) {
      ProgramRun launcher = run_program(dir.path, {"--config", dir.file("config.ini"), "--launcher", battery_rom()},
                                        {"ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                         "ZIR_SCRIPT=wait:3; click:357,683; wait:3; quit"});
      EXPECT_NE(launcher.err.find("[saves] " + name + temp_of + ", left by a write of " + name +
                                  " that did not finish, holds battery RAM no other file holds; it is kept as " +
                                  name + ".interrupted, which the launcher's Import (Save row) takes back\n"),
                std::string::npos)
          << launcher.err;
      EXPECT_NE(launcher.err.find("[launcher] Clear: Cleared " + file + ": it is kept as " + file +
                                  ".cleared. Import takes it back.\n"),
                std::string::npos)
          << launcher.err;
      EXPECT_EQ(tessera_test::read_text(save + ".cleared"), battery_image(0x40));
    } else {
      ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("[saves] " + name + temp_of + ", left by a write of " + name +
                           " that did not finish, holds battery RAM no other file holds; it is kept as " + name +
                           ".interrupted, which the launcher's Import (Save row) takes back\n"),
                std::string::npos)
          << r.err;
    }
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
    EXPECT_EQ(tessera_test::read_text(save + ".interrupted"), battery_image(0x47));
  }
}

// PLAY in the launcher while another program holds the working folder (as
// `flock . -c 'sleep 60'`): the launcher remembers the ROM in rom.cfg and
// puts the setting changed there into config.ini, then the game puts its
// own keys into config.ini and remembers the ROM as it starts. Each file's
// failure is said once for the PLAY, neither file is written, and the game
// starts.
TEST(program, play_with_the_working_folder_held_says_each_files_failure_once) {
  TempDir dir;
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(cfg, "[Sound]\nVolume = 40\n");
  const int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  // The footer's "Restore Defaults" (the volume goes back to 100), the
  // dialog's, then PLAY.
  ProgramRun r = run_program(dir.path, {"--config", cfg, "--launcher", rom_path()},
                             {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                              "ZIR_SCRIPT=view:settings; wait:3; click:98,818; wait:3; click:550,483; wait:3; "
                              "click:970,818; wait:5; quit",
                              "TESSERA_RUN_FRAMES=1"});
  close(holder);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: action=0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos) << r.err;
  // The lines that say a file is not written because the folder is held.
  auto held_lines = [&](const std::string& name) {
    int n = 0;
    for (size_t at = 0; at < r.err.size();) {
      size_t end = r.err.find('\n', at);
      if (end == std::string::npos) end = r.err.size();
      const std::string line = r.err.substr(at, end - at);
      n += line.find("another program holds the folder") != std::string::npos && line.find(name) != std::string::npos;
      at = end + 1;
    }
    return n;
  };
  for (const char* name : {"rom.cfg", "config.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(held_lines(name), 1) << r.err;
  }
  EXPECT_EQ(tessera_test::read_text(cfg), "[Sound]\nVolume = 40\n");
  EXPECT_NE(access(dir.file("rom.cfg").c_str(), F_OK), 0);
}

// The launcher's Clear while a copy of the game plays from the same folder:
// the save the player cleared stays cleared when that copy quits (its
// battery RAM is kept, or named where it is kept already), and the next
// start does not play on from it.
TEST(program, a_save_cleared_in_the_launcher_while_the_game_plays_stays_cleared) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string name = save.substr(dir.path.size() + 1);
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  Background game(dir.path, "game", {"--config", dir.file("config.ini"), "--script", dir.file("idle.txt"), battery_rom()});
  ASSERT_TRUE(tessera_test::wait_until([&] { return tessera_test::read_text(save) == battery_image(0x41); }, 120, 20000))
      << game.err();
  const std::string shot = dir.file("cleared.png");
  ProgramRun launcher = run_program(dir.path, {"--config", dir.file("config.ini"), "--launcher", battery_rom()},
                                    {"ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                     "ZIR_SCRIPT=wait:3; click:357,683; wait:3; shot:" + shot + "; quit"});
  const std::string file = name.substr(name.rfind('/') + 1);
  // The game holds the save it wrote: Clear says that it plays on, and
  // where what it saves from then on goes.
  ASSERT_NE(launcher.err.find("[launcher] Clear: Cleared " + file + ": it is kept as " + file + ".cleared, and its "
                              "backup " + file + ".bak as " + file + ".cleared.bak. Import takes either back. A game "
                              "still plays on this save: what it saves from now on goes to " + file + ".conflict (or "
                              "the next free numbered name), not to the save, and the next start names that copy.\n"),
            std::string::npos)
      << launcher.err;
  const int status = game.end(SIGTERM);
  const std::string err = game.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  EXPECT_NE(access(save.c_str(), F_OK), 0) << "the cleared save came back\n" << err;
  EXPECT_EQ(tessera_test::read_text(save + ".cleared"), battery_image(0x41));
  EXPECT_EQ(tessera_test::read_text(save + ".cleared.bak"), battery_image(0x40));
  EXPECT_NE(err.find("[saves] " + name + " was removed by another program since this run read or wrote it (the "
                     "launcher's Clear?); it stays removed, and this run's battery RAM is already kept in " +
                     name + ".cleared (the same bytes), so no new copy is made\n"),
            std::string::npos)
      << err;
  // The next start begins afresh: its first start is counted from blank
  // battery RAM.
  ProgramRun next = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=30"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(tessera_test::read_text(save).substr(1, 3), "BAT") << next.err;
  EXPECT_NE(tessera_test::read_text(save), battery_image(0x42)) << next.err;
}

// A battery save that cannot be written says why, and the run does not end
// as one that went well: "saves" is a file, or a link to a folder that is
// not there (a drive not mounted). Start-up names the problem and what to
// do before the game runs; the write at quit names the save (not a
// temporary file the player cannot find), why, and that this run's battery
// RAM is not saved; the run ends with status 1. Nothing is made in the
// link's place, and no autosave slot file is claimed to be kept: there is
// none.
TEST(program, a_battery_save_that_cannot_be_written_says_why) {
  const std::string name = "saves/" + cartridge_id(battery_rom()) + ".srm";
  const struct Case {
    const char* name;
    bool link;  // else a file
    std::string start_line, quit_line;
  } cases[] = {
      {"a file", false,
       "[saves] saves is a file, not a folder: battery saves and save states cannot be written until it is moved "
       "away or renamed\n",
       "Unable to write " + name + ": saves is a file, not a folder; this run's battery RAM is not saved\n"},
      {"a link that leads nowhere", true,
       "[saves] saves leads to drive/saves, which is missing: battery saves and save states cannot be written until "
       "that folder is there again or the link is removed\n",
       "Unable to write " + name + ": saves leads to drive/saves, which is missing; this run's battery RAM is not "
       "saved\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\nAutosave = 1\n");
    if (c.link) {
      ASSERT_EQ(symlink("drive/saves", dir.file("saves").c_str()), 0);
    } else {
      tessera_test::write_text(dir.file("saves"), "not a folder");
    }
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t told = r.err.find(c.start_line);
    EXPECT_NE(told, std::string::npos) << r.err;
    EXPECT_LT(told, r.err.find("entering main loop")) << r.err;
    const size_t failed = r.err.find(c.quit_line);
    EXPECT_NE(failed, std::string::npos) << r.err;
    EXPECT_LT(r.err.find("entering main loop"), failed) << r.err;
    EXPECT_EQ(r.err.find(name + ".tmp"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("battery save FAILED at quit"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("kept as it is"), std::string::npos) << r.err;
    if (c.link) {
      struct stat st;
      EXPECT_NE(lstat(dir.file("drive").c_str(), &st), 0) << "the folder the link leads to was made";
    } else {
      EXPECT_EQ(tessera_test::read_text(dir.file("saves")), "not a folder");
    }
  }
}

// What writes killed mid-way left behind is removed at the next start: in
// the save folder (also the fixed "<file>.tmp" of earlier versions, such as
// a slot's 297 KB "save0.sav.tmp") and in the configuration's folder. Only
// files of the program's own naming, whose writing process is gone and
// which have lain unchanged for a while, and never a battery file's
// temporary that may be the only copy of a save.
TEST(program, leftovers_of_killed_writes_are_removed_at_the_next_start) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  mkdir(dir.file("saves").c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child), alive = std::to_string(getpid());
  const struct Case {
    std::string name;
    bool old;
    bool removed;
  } cases[] = {
      {"saves/save0.sav.tmp", true, true},
      {"saves/save1.sav.tmp." + gone + ".2", true, true},
      {"config.ini.tmp." + gone + ".5", true, true},
      // Save states are only written under the save folder's lock, which the
      // start takes: a temporary found then is a dead writer's, young or old,
      // whatever process its name carries.
      {"saves/save2.sav.tmp." + alive + ".1", true, true},
      {"saves/save3.sav.tmp." + gone + ".1", false, true},
      {"config.ini.tmp." + alive + ".6", true, false},
      {"config.ini.tmp." + gone + ".7", false, false},
      {"saves/0123456789abcdef.srm.tmp." + gone + ".1", true, false},
      {"notes.tmp", true, false},
  };
  for (const Case& c : cases) {
    tessera_test::write_text(dir.file(c.name), std::string(297 * 1024, 'x'));
    if (!c.old) continue;
    const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(c.name).c_str(), times, 0), 0);
  }
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(stat(dir.file(c.name).c_str(), &st) != 0, c.removed) << c.name;
    const std::string told = "/" + c.name.substr(c.name.rfind('/') + 1) + " (304128 bytes), left behind by a write "
                             "that did not finish\n";
    EXPECT_EQ(r.err.find(told) != std::string::npos, c.removed) << c.name << "\n" << r.err;
  }
}

// A file named like a temporary that the program never writes is someone
// else's: a user's "notes.txt.tmp.<pid>.<n>", another program's. A start
// keeps it wherever it lies (the working folder, beside the executable, in
// the folder of a --config file, which may be the user's home, in the save
// and mods folders) and removes what killed writes left of exactly the files
// that run writes, where it writes them: a --config run writes its own
// configuration in that file's folder (no config.ini there), and keybinds.ini,
// rom.cfg and its reports in the working folder, nothing beside the
// executable.
TEST(program, start_up_removes_only_leftovers_of_its_own_files) {
  TempDir dir;
  for (const char* sub : {"play", "play/saves", "play/mods", "play/mods/preloaded", "home", "bin", "work", "work/saves",
                          "work/mods", "work/mods/preloaded"})
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0) << sub;
  tessera_test::write_text(dir.file("play/config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("home/my.ini"), "[General]\n");
  const struct Run {
    const char* name;
    std::string folder;
    std::vector<std::string> args, env;
  } runs[] = {
      // The working folder is the executable's.
      {"started beside the program", dir.file("play"), {rom_path()}, {"TESSERA_RUN_FRAMES=1"}},
      {"--config in another folder",
       dir.file("work"),
       {"--config", dir.file("home/my.ini"), rom_path()},
       {"TESSERA_RUN_FRAMES=1", "APPIMAGE=" + dir.file("bin/Tessera.AppImage")}},
  };
  const std::string tmp = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const struct Case {
    int run;
    std::string name;
    bool removed;
  } cases[] = {
      {0, "play/config.ini" + tmp, true},
      {0, "play/rom.cfg" + tmp, true},
      {0, "play/keybinds.ini" + tmp, true},
      {0, "play/launcher-window.ini" + tmp, true},
      {0, "play/last_run_report.json" + tmp, true},
      {0, "play/crash_report_20240101_120000.json" + tmp, true},
      {0, "play/notes.txt" + tmp, false},
      {0, "play/my.ini" + tmp, false},  // no configuration of this run's
      {0, "play/saves/save1.sav" + tmp, true},
      {0, "play/saves/notes.txt" + tmp, false},
      {0, "play/mods/preloaded/state.toml" + tmp, true},
      {0, "play/mods/preloaded/notes.txt" + tmp, false},
      {1, "home/my.ini" + tmp, true},
      {1, "home/launcher-window.ini" + tmp, true},
      // That run writes only its own configuration in that folder.
      {1, "home/config.ini" + tmp, false},
      {1, "home/keybinds.ini" + tmp, false},
      {1, "home/notes.txt" + tmp, false},
      {1, "home/.bashrc" + tmp, false},
      // It keeps the files it shares with the launcher, and its reports, in
      // the working folder; nothing beside the executable.
      {1, "work/keybinds.ini" + tmp, true},
      {1, "work/rom.cfg" + tmp, true},
      {1, "work/last_run_report.json" + tmp, true},
      {1, "work/config.ini" + tmp, false},
      {1, "work/notes.txt" + tmp, false},
      {1, "bin/rom.cfg" + tmp, false},
      {1, "bin/keybinds.ini" + tmp, false},
      {1, "bin/notes.txt" + tmp, false},
      {1, "work/saves/save2.sav" + tmp, true},
      {1, "work/saves/notes.txt" + tmp, false},
      {1, "work/mods/preloaded/state.toml" + tmp, true},
      {1, "work/mods/preloaded/notes.txt" + tmp, false},
  };
  for (const Case& c : cases) {
    tessera_test::write_text(dir.file(c.name), "left");
    ASSERT_TRUE(tessera_test::make_file_old(dir.file(c.name))) << c.name;
  }
  for (int run = 0; run < 2; run++) {
    ProgramRun r = run_program(runs[run].folder, runs[run].args, runs[run].env);
    ASSERT_EQ(r.status, 0) << runs[run].name << "\n" << r.err;
    for (const Case& c : cases) {
      if (c.run != run) continue;
      struct stat st;
      EXPECT_EQ(stat(dir.file(c.name).c_str(), &st) != 0, c.removed) << runs[run].name << ": " << c.name;
      // Named by the folder it lay in: "./" for the working folder.
      const size_t slash = c.name.rfind('/');
      const std::string folder = dir.file(c.name.substr(0, slash));
      const std::string parent = folder == runs[run].folder ? "." : folder.substr(folder.rfind('/') + 1);
      const std::string told =
          parent + c.name.substr(slash) + " (4 bytes), left behind by a write that did not finish\n";
      EXPECT_EQ(r.err.find(told) != std::string::npos, c.removed) << runs[run].name << ": " << c.name << "\n" << r.err;
    }
  }
}

// A player runs the program from a folder they cannot write (installed by
// root). Like config.ini, keybinds.ini and the saves, the remembered ROM and
// the mods then live in the working folder: the ROM is remembered (the next
// start with SkipLauncher = 1 plays it), the mods open there, and start-up
// removes what killed writes left of those files there. A mods folder that
// cannot be made is named once, with its path and the reason.
TEST(program, an_executable_folder_the_player_cannot_write_keeps_rom_cfg_and_mods_in_the_working_folder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  TempDir dir;
  // A ROM the player may read wherever the build lies (a clone under /root,
  // say).
  const std::string rom = dir.file("game.sfc");
  tessera_test::write_text(rom, tessera_test::read_text(rom_path()));
  auto player_owns = [](const std::string& path) { return chown(path.c_str(), 65534, 65534) == 0; };
  for (const char* sub : {"mods", "mods/preloaded"}) {
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0) << sub;
    ASSERT_TRUE(player_owns(dir.file(sub))) << sub;
  }
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_TRUE(player_owns(dir.file("config.ini")));
  const std::string tmp = ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  for (const char* left : {"rom.cfg", "mods/preloaded/state.toml"}) {
    const std::string path = dir.file(left + tmp);
    tessera_test::write_text(path, "left");
    ASSERT_TRUE(player_owns(path) && tessera_test::make_file_old(path)) << left;
  }
  // The program itself (in <dir>/.program, root's and not writable), not a
  // stand-in AppImage path.
  const std::vector<std::string> env = {"APPIMAGE=", "TESSERA_RUN_FRAMES=1"};
  tessera_test::ChildResult r = run_program_as_nobody(dir.path, {rom}, env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("/.program/' is not writable"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("rom.cfg:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("mods: unavailable"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), rom + "\n");
  struct stat st;
  EXPECT_TRUE(stat(dir.file("mods/preloaded/packages").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "mods opened";
  for (const char* left : {"./rom.cfg", "mods/preloaded/state.toml"}) {
    EXPECT_NE(access(dir.file(left + tmp).c_str(), F_OK), 0) << left;
    EXPECT_NE(r.err.find(left + tmp + " (4 bytes), left behind by a write that did not finish\n"), std::string::npos)
        << left << "\n" << r.err;
  }

  // A launcher that opens after all (nothing remembered) ends at once.
  tessera_test::write_text(dir.file("config.ini"), "[General]\nSkipLauncher = 1\n");
  std::vector<std::string> skip_env = env;
  skip_env.push_back("ZIR_SCRIPT=wait:3; quit");
  r = run_program_as_nobody(dir.path, {}, skip_env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("launcher skipped (SkipLauncher=1, cached rom)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rom resolved: " + rom + "\n"), std::string::npos) << r.err;

  // A mods folder the player cannot make: root's "mods" folder.
  std::filesystem::remove_all(dir.file("mods"));
  ASSERT_EQ(mkdir(dir.file("mods").c_str(), 0755), 0);
  r = run_program_as_nobody(dir.path, {rom}, env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
  const std::string told =
      "mods: unavailable: cannot create mods directory " + std::string(real) + "/mods/preloaded/packages: Permission "
      "denied\n";
  EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("mods: unavailable"), r.err.rfind("mods: unavailable")) << "said once\n" << r.err;
}

// A program shared by several players, installed where they cannot write,
// with a remembered ROM and mods beside it. A player's run still reads what
// lies there where its working folder has none of its own, and writes nothing
// there: that rom.cfg plays with no ROM named, until the working folder
// remembers a ROM itself; the packages there load (one made for another ROM
// is said to be left out of the run: found, and on by its default); a
// selection the player changes on the Mods view is kept in the working
// folder and hides no package beside the program. Started from a folder
// below the one that holds its config.ini, the run names the folder it uses.
TEST(program, an_executable_folder_the_player_cannot_write_still_gives_the_rom_cfg_and_mods_beside_it) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  TempDir dir;
  const std::string rom = dir.file("game.sfc"), other = dir.file("other.sfc");
  for (const std::string& path : {rom, other}) tessera_test::write_text(path, tessera_test::read_text(rom_path()));
  // Beside the program (root's): the remembered ROM and two packages made for
  // another ROM, on by default.
  const std::string bin = readable_program_copy(dir.path);
  tessera_test::write_text(bin + "/rom.cfg", rom + "\n");
  for (const char* id : {"far.pkg", "far2.pkg"}) {
    const std::string folder = bin + "/mods/preloaded/packages/" + id + "/1.0.0";
    std::filesystem::create_directories(folder);
    tessera_test::write_text(folder + "/manifest.toml",
                             "format_version = 1\nid = \"" + std::string(id) + "\"\nversion = \"1.0.0\"\nname = \"" +
                                 id + "\"\n\n[[target]]\ngame_id = \"kestrelix-usa\"\nrom_sha256 = \"" +
                                 std::string(64, 'a') + "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                 "default_enabled = true\n");
  }
  auto beside_the_program = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bin))
      names.push_back(entry.path().string() + " " + std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = beside_the_program();
  auto left_out = [](const std::string& id) {
    return "mods: mod \"" + id + "\", feature \"Main\" is left out of this run: This feature does not support the "
           "selected stock ROM.\n";
  };
  // Without a display the launcher is not opened, as on a console.
  const std::vector<std::string> env = {"APPIMAGE=", "TESSERA_RUN_FRAMES=1", "SDL_VIDEODRIVER=dummy"};

  // No ROM named, nothing remembered in the working folder.
  tessera_test::ChildResult r = run_program_as_nobody(dir.path, {}, env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("rom resolved: " + rom + "\n"), std::string::npos) << r.err;
  for (const char* id : {"far.pkg", "far2.pkg"}) EXPECT_NE(r.err.find(left_out(id)), std::string::npos) << r.err;

  // The working folder's own rom.cfg wins.
  tessera_test::write_text(dir.file("rom.cfg"), other + "\n");
  r = run_program_as_nobody(dir.path, {}, env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("rom resolved: " + other + "\n"), std::string::npos) << r.err;

  // The player turns far.pkg off on the Mods view (its row comes first) and
  // presses PLAY: the selection is kept in the working folder, and far2.pkg
  // beside the program still loads.
  std::vector<std::string> launcher_env = {"APPIMAGE=", "TESSERA_RUN_FRAMES=1"};
  for (const char* e : {"ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                        "ZIR_SCRIPT=wait:3; click:904,47; wait:5; click:65,307; wait:3; click:970,818; wait:30"})
    launcher_env.push_back(e);
  r = run_program_as_nobody(dir.path, {"--launcher"}, launcher_env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rom resolved: " + other + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(left_out("far.pkg")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(left_out("far2.pkg")), std::string::npos) << r.err;
  EXPECT_NE(tessera_test::read_text(dir.file("mods/preloaded/state.toml"))
                .find("package_id = \"far.pkg\"\nid = \"main\"\nenabled = false\n"),
            std::string::npos);
  EXPECT_EQ(beside_the_program(), before) << "nothing written beside the program";

  // Started one folder below: config.ini is found above, and that folder is
  // named as the one the files stay in.
  const std::string below = dir.file("below");
  ASSERT_EQ(mkdir(below.c_str(), 0755), 0);
  r = run_program_as_nobody(below, {rom}, env);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
  EXPECT_NE(r.err.find("[Launcher] Executable directory '" + std::string(real) + "/below/.program/' is not writable; "
                       "config and saves stay in '" + real + "'.\n"),
            std::string::npos)
      << r.err;
}

// A FIFO where the battery file belongs is not opened: the run says so, plays
// without the save, and SIGTERM ends it in order, the battery RAM written as
// a file in the FIFO's place. (Its open once held the program at start, and
// at the exit write even after SIGTERM.)
TEST(program, a_battery_file_that_is_a_fifo_neither_stops_the_start_nor_the_end) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string rom = tessera_test::fixture_dir() + "/battery_cart.bin";
  const std::string save = "saves/" + cartridge_id(rom) + ".srm";
  ASSERT_EQ(mkfifo(dir.file(save).c_str(), 0644), 0);
  bool sent = false;
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom}, {}, 120,
                             [&](int pid, const std::string& err) {
                               if (!sent && err.find("first frame simulated") != std::string::npos) {
                                 sent = true;
                                 kill(pid, SIGTERM);
                               }
                             });
  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_TRUE(sent);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[saves] " + save + " is not read: it is not a regular file\n"), std::string::npos) << r.err;
  struct stat st;
  ASSERT_EQ(stat(dir.file(save).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 2048);
}

// Text from "rom.cfg" and from a mod's manifest is echoed escaped, as the
// crash report writes it: none of its bytes acts on the terminal.
TEST(program, outside_text_is_echoed_escaped) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string cfg = dir.file("config.ini");
  const std::string hostile = "\x1b]0;x\x07";
  const std::string escaped = "\\u001b]0;x\\u0007";
  auto raw_control = [](const std::string& text) {
    for (unsigned char c : text)
      if (c < 0x20 && c != '\n' && c != '\t') return true;
    return false;
  };
  // The remembered ROM, with no ROM named and no chooser on PATH.
  tessera_test::write_text(dir.file("rom.cfg"), hostile + "\n");
  ProgramRun r = run_program(dir.path, {"--config", cfg}, {"SDL_VIDEODRIVER=dummy", "PATH=" + dir.file("no-tools")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(raw_control(r.out + r.err)) << r.out << r.err;
  EXPECT_NE(r.out.find("[Launcher] ROM: " + escaped + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error: unable to load rom '" + escaped + "'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rom resolved: " + escaped + "\n"), std::string::npos) << r.err;

  // A package whose manifest holds control bytes in a field.
  const std::string package = dir.file("mods/preloaded/packages/hostile/1.0.0");
  ASSERT_EQ(system(("mkdir -p '" + package + "'").c_str()), 0);
  tessera_test::write_text(package + "/manifest.toml", "format_version = 1\nid = \"hostile\"\nversion = \"1.0.0\"\n" +
                                                           hostile + " = \"1\"\n");
  r = run_program(dir.path, {"--config", cfg, rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(raw_control(r.out + r.err)) << r.out << r.err;
  EXPECT_NE(r.err.find(escaped), std::string::npos) << r.err;
}

// A WindowSize far beyond any screen is held to the display (in proportion);
// the run goes on.
TEST(program, a_huge_window_size_is_held_to_the_display) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Graphics]\nWindowSize = 99999x99999\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()}, {"TESSERA_RUN_FRAMES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 3 frames"), std::string::npos) << r.err;
  int usable_w = 0, usable_h = 0, fit_w = 0, fit_h = 0, win_w = 0, win_h = 0;
  const size_t note = r.err.find("[video] WindowSize 99999x99999 does not fit the display (");
  ASSERT_NE(note, std::string::npos) << r.err;
  ASSERT_EQ(sscanf(r.err.c_str() + note, "[video] WindowSize 99999x99999 does not fit the display (%dx%d usable); using %dx%d",
                   &usable_w, &usable_h, &fit_w, &fit_h), 4);
  const size_t created = r.err.find("window created: ");
  ASSERT_NE(created, std::string::npos);
  ASSERT_EQ(sscanf(r.err.c_str() + created, "window created: %dx%d", &win_w, &win_h), 2);
  EXPECT_EQ(win_w, fit_w);
  EXPECT_EQ(win_h, fit_h);
  EXPECT_EQ(win_w, std::min(usable_w, usable_h));  // square, as asked
  EXPECT_EQ(win_h, win_w);
}

// A WindowScale whose window is larger than the display (the launcher offers
// scales up to 8) comes down to the largest scale that fits, told as an
// oversized WindowSize is; the run goes on.
TEST(program, a_window_scale_beyond_the_display_is_held_to_it) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Graphics]\nWindowScale = 5\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()}, {"TESSERA_RUN_FRAMES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 3 frames"), std::string::npos) << r.err;
  int asked_w = 0, asked_h = 0, usable_w = 0, usable_h = 0, fit = 0, fit_w = 0, fit_h = 0, win_w = 0, win_h = 0;
  const size_t note = r.err.find("[video] WindowScale 5 (");
  ASSERT_NE(note, std::string::npos) << r.err;
  ASSERT_EQ(sscanf(r.err.c_str() + note,
                   "[video] WindowScale 5 (%dx%d) does not fit the display (%dx%d usable); using %d (%dx%d)", &asked_w,
                   &asked_h, &usable_w, &usable_h, &fit, &fit_w, &fit_h),
            7);
  EXPECT_TRUE(asked_w > usable_w || asked_h > usable_h);
  EXPECT_GE(fit, 1);
  EXPECT_LT(fit, 5);
  EXPECT_EQ(fit_w, asked_w / 5 * fit);
  EXPECT_EQ(fit_h, asked_h / 5 * fit);
  EXPECT_LE(fit_w, usable_w);
  EXPECT_LE(fit_h, usable_h);
  const size_t created = r.err.find("window created: ");
  ASSERT_NE(created, std::string::npos);
  ASSERT_EQ(sscanf(r.err.c_str() + created, "window created: %dx%d", &win_w, &win_h), 2);
  EXPECT_EQ(win_w, fit_w);
  EXPECT_EQ(win_h, fit_h);
}

// Ctrl+Up ("bigger") on a window at the largest scale that fits the display
// leaves it as it is and says so; it never makes the window smaller.
TEST(program, bigger_at_the_largest_scale_keeps_the_window) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!getenv("DISPLAY") || !driver || strcmp(driver, "x11") != 0) GTEST_SKIP() << "needs an X server (the xvfb run)";
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Graphics]\nWindowScale = 5\n[KeyMap]\nWindowBigger = Ctrl+Up\n");
  const std::string log = dir.file("presents.csv");
  const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "TESSERA_PRESENT_LOG=" + log};
  bool sent = false, answered = false;
  unsigned watches = 0;  // the watch runs between short pauses of the runner
  ProgramRun r = run_program(
      dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()}, env, 240,
      [&](int pid, const std::string& err) {
        if (answered || watches++ % 10 != 0) return;
        if (!sent) {
          if (present_crcs(log).size() < 2) return;  // the game's picture is not up yet
          if (!tessera_test::x11_send_key("Kestrelix", "Control_L", true)) return;  // not shown yet
          tessera_test::x11_send_key("Kestrelix", "Up", true);
          tessera_test::x11_send_key("Kestrelix", "Up", false);
          tessera_test::x11_send_key("Kestrelix", "Control_L", false);
          sent = true;
          return;
        }
        if (err.find("] window scale ") == std::string::npos) return;
        answered = true;
        kill(pid, SIGTERM);  // ends the run as closing the window does
      });
  tessera_test::x11_release_keys();
  EXPECT_FALSE(r.timed_out);
  ASSERT_TRUE(answered) << "Ctrl+Up was not answered\n" << r.err;
  int fit = 0, win_w = 0, win_h = 0;
  const size_t note = r.err.find("[video] WindowScale 5 (");
  ASSERT_NE(note, std::string::npos) << r.err;
  ASSERT_EQ(sscanf(r.err.c_str() + note, "[video] WindowScale 5 (%*dx%*d) does not fit the display (%*dx%*d usable); using %d",
                   &fit),
            1);
  const size_t created = r.err.find("window created: ");
  ASSERT_NE(created, std::string::npos);
  ASSERT_EQ(sscanf(r.err.c_str() + created, "window created: %dx%d", &win_w, &win_h), 2);
  EXPECT_NE(r.err.find("] window scale " + std::to_string(fit) + ": the window is as large as the display allows\n"),
            std::string::npos)
      << r.err;
  int scale = 0, w = 0, h = 0;
  const size_t step = r.err.find("] window scale ");
  if (sscanf(r.err.c_str() + step, "] window scale %d: %dx%d", &scale, &w, &h) == 3)
    ADD_FAILURE() << "bigger changed the " << win_w << "x" << win_h << " window to " << w << "x" << h;
}

// Renderer = auto (what the launcher writes when no renderer was picked)
// leaves the choice to OutputMethod: OpenGL set by hand survives a launcher
// run and is what the game then uses.
TEST(program, output_method_survives_the_launcher) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Graphics]\nRenderer = auto\nOutputMethod = OpenGL\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini")}, {"ZIR_SCRIPT=wait:2; quit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: action=1"), std::string::npos) << r.err;
  const std::string text = tessera_test::read_text(dir.file("config.ini"));
  EXPECT_NE(text.find("OutputMethod = OpenGL\n"), std::string::npos) << text;
  r = run_program(dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("config parsed: output=2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("renderer initialized: opengl"), std::string::npos) << r.err;
}

// A block of NUL bytes in config.ini (what a write cut short by a power loss
// leaves) costs only its own line: the OutputMethod after it still decides,
// also over a Renderer that names no renderer of this build.
TEST(program, config_lines_after_nul_bytes_take_effect) {
  TempDir dir;
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(cfg, "[Graphics]\nRenderer = fancy\n" + std::string(4096, '\0') + "\nOutputMethod = OpenGL\n");
  ProgramRun r = run_program(dir.path, {"--config", cfg, rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(cfg + ":3: Ignoring a line with NUL bytes\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("config parsed: output=2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("renderer initialized: opengl"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("decides the output"), std::string::npos) << r.err;
}

// A Renderer this build does not offer (from a build with more drivers, a
// file shared between machines) stays in config.ini through the launcher's
// rewrite; each game run says it is not available and goes by OutputMethod,
// as "auto" does.
TEST(program, a_renderer_this_build_lacks_is_kept_and_the_run_uses_auto) {
  TempDir dir;
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(cfg, "[Graphics]\nRenderer = Fancy Driver 3000\nOutputMethod = OpenGL\n");
  ProgramRun r = run_program(dir.path, {"--config", cfg}, {"ZIR_SCRIPT=wait:2; quit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: action=1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Can't parse"), std::string::npos) << r.err;
  std::string text = tessera_test::read_text(cfg);
  EXPECT_NE(text.find("Renderer = Fancy Driver 3000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("OutputMethod = OpenGL\n"), std::string::npos) << text;
  // The line names what the run draws with, which is what it then starts.
  const struct {
    const char* method;
    const char* initialized;
  } runs[] = {{"OpenGL", "opengl"}, {"SDL-Software", "sdl-software"}, {"SDL", "sdl"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.method);
    tessera_test::write_text(cfg,
                             std::string("[Graphics]\nRenderer = Fancy Driver 3000\nOutputMethod = ") + run.method + "\n");
    r = run_program(dir.path, {"--config", cfg, "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("[video] Renderer 'Fancy Driver 3000' is not available in this build; using Auto (") +
                         run.method + ", from OutputMethod)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("renderer initialized: ") + run.initialized + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("renderer request:"), std::string::npos) << r.err;  // no driver asked of SDL
  }
}

TEST(program, without_a_rom_the_launcher_opens_first) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  // The launcher's scripted driver closes it at once (quit); nothing was
  // changed in it, so config.ini stays as it was, and the program ends with
  // status 0.
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini")}, {"ZIR_SCRIPT=wait:2; quit"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: opening GUI"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: action=1 rom=(none)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: player quit from the launcher"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), "[General]\n");
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
}

// The program's own launcher, walked through every view its scripted driver
// reaches: Dear ImGui reports no error or warning on any of them.
TEST(program, every_launcher_view_draws_without_imgui_errors) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  std::string script;
  for (const char* view : {"dashboard", "settings", "controller", "netplay", "lobby", "assist_tools", "credits",
                           "netplay_mode"})
    script += std::string("view:") + view + "; wait:3; ";
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini")}, {"ZIR_SCRIPT=" + script + "quit"}, 120);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[dbg] script: 17 commands"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
}

TEST(program, script_statuses_and_frame_limit) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string cfg = dir.file("config.ini");
  // An until that never holds ends the run with status 3.
  tessera_test::write_text(dir.file("until.txt"), "until 10 == 77 5\npress a 1\n");
  ProgramRun r = run_program(dir.path, {"--config", cfg, "--script", dir.file("until.txt"), rom_path()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("timed out after 5 frames"), std::string::npos);
  EXPECT_NE(r.err.find("exit: script until timed out"), std::string::npos);
  // A bad turbo line fails at the first tick.
  tessera_test::write_text(dir.file("turbo.txt"), "turbo sometimes\n");
  r = run_program(dir.path, {"--config", cfg, "--script", dir.file("turbo.txt"), rom_path()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("after 0 frames"), std::string::npos);
  // RUN_FRAMES=1: one frame, presented once.
  r = run_program(dir.path, {"--config", cfg, rom_path()},
                  {"TESSERA_RUN_FRAMES=1", "TESSERA_PRESENT_LOG=" + dir.file("one.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos) << r.err;
  std::vector<PresentLine> presents = read_presents(dir.file("one.csv"));
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].frame, 1u);
  // The program carries the translated routines; this cartridge holds none
  // of their code, so its load hands every one of them to the interpreter.
  EXPECT_NE(r.err.find("[rom-guard] $81:8A17 bank_81_8A17: the ROM's bytes differ"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[rom-guard] $00:8584 I_IRQ: "), std::string::npos) << r.err;
  // An image that holds the code keeps them all.
  r = run_program(dir.path, {"--config", cfg, tessera_test::fixture_dir() + "/gen_rom.bin"}, {"TESSERA_RUN_FRAMES=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("[rom-guard]"), std::string::npos) << r.err;
}

// A frame-dump folder that is missing is made with its parents; one that is
// a file, or lies under one, ends the run before it starts, saying why.
TEST(program, framedump_folder_is_made_or_refused) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("a_file"), "x");
  struct Case {
    std::string folder;
    const char* refusal;  // null: the dumps are written
  };
  const Case cases[] = {
      {dir.file("dumps/new/deeper"), nullptr},
      {dir.file("a_file"), "it is not a folder"},
      {dir.file("a_file/below"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--framedump", c.folder, rom_path()},
                               {"TESSERA_RUN_FRAMES=3"});
    if (!c.refusal) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("framedump: writing to '" + c.folder + "'"), std::string::npos) << r.err;
      EXPECT_FALSE(tessera_test::read_file(c.folder + "/frame_000002.json").empty());
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("framedump: cannot write frames to '" + c.folder + "': " + c.refusal), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("framedump: writing to"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("first frame simulated"), std::string::npos) << r.err;
    }
  }
}

TEST(program, screenshot_range) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()},
                             {"TESSERA_RUN_FRAMES=20", "TESSERA_SCREENSHOT_DIR=" + dir.path,
                              "TESSERA_SCREENSHOT_FROM=10", "TESSERA_SCREENSHOT_TO=12"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<PresentLine> presents = read_presents(dir.file("presents.csv"));
  ASSERT_EQ(presents.size(), 3u);
  for (unsigned i = 0; i < 3; i++) {
    EXPECT_EQ(presents[i].present, i);
    EXPECT_EQ(presents[i].frame, 10 + i);
    char name[32];
    snprintf(name, sizeof(name), "present_%06u.ppm", i);
    EXPECT_FALSE(tessera_test::read_file(dir.file(name)).empty()) << name;
  }
  EXPECT_TRUE(tessera_test::read_file(dir.file("present_000003.ppm")).empty());
}

TEST(program, developer_switches) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Sound]\nVolume = 80\n");
  // The scripted browser opening (frame 32) stays clear of the pad's
  // gestures (frames 2 and 62): the browser opens on the press edge of its
  // chord, and a scripted opening in the same turn as a late pad event would
  // take that edge.
  ProgramRun r = run_program(
      dir.path, {"--config", dir.file("config.ini"), rom_path()},
      {"TESSERA_RUN_FRAMES=130", "TESSERA_KEYMAP_DUMP=1", "TESSERA_FRAME_TIMING=" + dir.file("timing.csv"),
       "TESSERA_HOST_PROFILE_START_FRAME=5", "TESSERA_VOLUME_DEMO=3", "TESSERA_OVERLAY_SELFTEST=32",
       "TESSERA_OVERLAY_SELFTEST_PAD=0x2", "TESSERA_STATE_TRACE=" + dir.file("trace.csv"),
       "SDL_VIDEODRIVER=offscreen"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"[keymap] VolumeUp = Keypad +", "[keymap] Pause = Shift+P", "[keymap] Reset = Ctrl+R",
                           "[keymap] Screenshot = (unbound among the probed keys)",
                           "video profile window: first=5 last=130",
                           "video profile: stage=guest count=126",
                           "[overlay_selftest_pad] virtual gamepad attached",
                           "[overlay_selftest_pad] frame 2: holding Select+R on the pad",
                           "[overlay_selftest_pad] frame 62: holding Select+R3 on the pad",
                           "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad",
                           "[overlay_selftest] opening save-state browser at frame 32",
                           "[overlay_selftest] pumped 30 present passes, closed: ok"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  // The timing file: the header, then one row per presentation in the window.
  std::string timing = tessera_test::read_text(dir.file("timing.csv"));
  EXPECT_EQ(timing.rfind("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,"
                         "trace_ms,hook_ms,events_ms,wait_ms\n",
                         0),
            0u);
  EXPECT_EQ(std::count(timing.begin(), timing.end(), '\n'), 1 + 126);
  EXPECT_EQ(timing.find("\n5,"), timing.find('\n'));
  // The volume demo lowered the volume one step: the changed volume is saved.
  EXPECT_NE(tessera_test::read_text(dir.file("config.ini")).find("Volume = 75"), std::string::npos);
  // One state-trace line per frame: frame, WRAM CRC and the registers.
  std::string trace = tessera_test::read_text(dir.file("trace.csv"));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 130);
  unsigned f = 0, crc = 0, a = 0;
  ASSERT_EQ(sscanf(trace.c_str(), "%u,%8x,%4x,", &f, &crc, &a), 3);
  EXPECT_EQ(f, 1u);
}

TEST(program, turbo_presents_every_sixteenth_frame) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("s.txt"), "turbo on\nwait 70\nquit\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--script", dir.file("s.txt"), rom_path()},
                      {"TESSERA_PRESENT_LOG=" + dir.file("p.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<PresentLine> presents = read_presents(dir.file("p.csv"));
  ASSERT_EQ(presents.size(), 4u);  // frames 16, 32, 48, 64
  for (const PresentLine& p : presents) EXPECT_EQ(p.frame % 16, 0u) << p.frame;
}

// The same frames drawn in this process, as the program draws and presents
// them (the game's draw hook into a 256-column buffer, the presentation copy).
std::vector<uint32_t> in_process_crcs(int frames, int press_from, int press_frames) {
  std::vector<uint8_t> rom = tessera_test::read_file(rom_path());
  RtlRegisterGame(&kGameInfo);
  EXPECT_NE(SnesInit(rom.data(), int(rom.size())), nullptr);
  std::vector<uint32_t> crcs;
  static uint32_t pixels[256 * 224], target[256 * 224];
  for (int f = 1; f <= frames; f++) {
    const bool press = f >= press_from && f < press_from + press_frames;
    RtlRunFrame(0x40000000u | (press ? 0x1u : 0u));  // player 1 connected (+ B)
    PpuBeginDrawing(g_ppu, pixels, 1024, 0);
    PpuSetExtraSpace(g_ppu, 0);
    kGameInfo.draw_ppu_frame();
    RtlWidescreenPresent(target, 1024, pixels, 256, 224);
    crcs.push_back(FrameCrc(target, 1024, 256, 224));
  }
  return crcs;
}

TEST(program, scripted_run_end_to_end) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), kGlConfig);
  // B in frames 31 to 35 (wait 30, press b 5); frame 36 hands over, 37-40
  // wait, and the quit ends the run before frame 41.
  tessera_test::write_text(dir.file("s.txt"), "wait 30\npress b 5\nwait 4\nquit\n");
  mkdir(dir.file("shots").c_str(), 0755);
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--script", dir.file("s.txt"), rom_path()},
                      {"TESSERA_RUN_FRAMES=600", "TESSERA_SCREENSHOT_DIR=" + dir.file("shots")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("renderer initialized: opengl"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: script quit after 40 frames"), std::string::npos) << r.err;

  std::vector<PresentLine> presents = read_presents(dir.file("shots/presents.csv"));
  ASSERT_EQ(presents.size(), 40u);
  std::vector<uint32_t> crcs = in_process_crcs(40, 31, 5);
  for (size_t i = 0; i < presents.size(); i++) {
    EXPECT_EQ(presents[i].present, i);
    EXPECT_EQ(presents[i].frame, i + 1);
    EXPECT_EQ(presents[i].crc, crcs[i]) << "frame " << i + 1;
  }

  // The frame after the press: red backdrop, the green tile, as drawn.
  char name[64];
  snprintf(name, sizeof(name), "/shots/present_%06u.ppm", 36u);
  int w = 0, h = 0;
  std::vector<uint32_t> px = read_ppm(dir.path + name, &w, &h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  mkdir(TESSERA_ARTEFACT_DIR, 0755);
  write_png(std::string(TESSERA_ARTEFACT_DIR) + "/program_frame36.png", px, w, h);
  // Columns of eight: backdrop in even tile columns, the green tile in odd.
  EXPECT_EQ(px[0], 0xFF0000u) << std::hex << px[0];
  EXPECT_EQ(px[7], 0xFF0000u);
  EXPECT_EQ(px[8], 0x00FF00u);
  EXPECT_EQ(px[223 * 256 + 247], 0xFF0000u);
  EXPECT_EQ(px[223 * 256 + 255], 0x00FF00u);
  // Before the press the backdrop is dark blue.
  std::vector<uint32_t> before = read_ppm(dir.file("shots/present_000010.ppm"), &w, &h);
  EXPECT_EQ(before[0], 0x000052u) << std::hex << before[0];
  EXPECT_EQ(before[8], 0x00FF00u);

  // Sound reached the disk driver and is not silence.
  std::vector<uint8_t> audio = tessera_test::read_file(dir.file("audio.raw"));
  ASSERT_GT(audio.size(), 10000u);
  size_t loud = 0;
  for (size_t i = 0; i + 1 < audio.size(); i += 2)
    if (int16_t(audio[i] | audio[i + 1] << 8) != 0) loud++;
  EXPECT_GT(loud, audio.size() / 20);
}

TEST(program, live_race_widens_the_frame) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), kGlConfig);
  // The race variables: not blocked, mode 0, a race-like cull window, running.
  tessera_test::write_text(dir.file("s.txt"),
                           "forcepoke 0ee9 00\nforcepoke 0300 00\nforcepoke 0421 f0ff1001\nforcepoke 00b4 01\n"
                           "wait 10\nquit\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--script", dir.file("s.txt"), rom_path()},
                      {"TESSERA_RUN_FRAMES=100", "TESSERA_SCREENSHOT_DIR=" + dir.path});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  read_ppm(dir.file("present_000010.ppm"), &w, &h);
  EXPECT_EQ(w, 342);  // 4:3 window, 4:3 pixels: 16:9 field = 256 + 2 x 43
  EXPECT_EQ(h, 224);
  read_ppm(dir.file("present_000000.ppm"), &w, &h);
  EXPECT_EQ(w, 256);  // the first frame ran before the pokes
}

// A BMP file's pixel as 0xRRGGBB (24 or 32 bits, bottom-up or top-down).
uint32_t bmp_pixel(const std::vector<uint8_t>& d, int x, int y, int* w, int* h) {
  auto le32 = [&](size_t o) { return uint32_t(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | uint32_t(d[o + 3]) << 24); };
  const uint32_t off = le32(10);
  *w = int32_t(le32(18));
  const int32_t hh = int32_t(le32(22));
  *h = hh < 0 ? -hh : hh;
  const int bytes = (d[28] | d[29] << 8) / 8;
  const size_t stride = (size_t(*w) * bytes + 3) / 4 * 4;
  const size_t row = size_t(hh > 0 ? hh - 1 - y : y);
  const uint8_t* p = &d[off + row * stride + size_t(x) * bytes];
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

TEST(program, window_frames_are_letterboxed) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Graphics]\nOutputMethod = SDL-Software\nWindowSize = 800x400\n");
  // SDL's offscreen driver writes each shown window frame as a BMP file.
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_VIDEO_OFFSCREEN_SAVE_FRAMES=1",
                              "SDL_FRAMEBUFFER_ACCELERATION=0", "TESSERA_RUN_FRAMES=5"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> bmp = tessera_test::read_file(dir.file("SDL_window2-00000005.bmp"));
  if (bmp.empty()) bmp = tessera_test::read_file(dir.file("SDL_window1-00000005.bmp"));
  ASSERT_GT(bmp.size(), 54u);
  int w = 0, h = 0;
  bmp_pixel(bmp, 0, 0, &w, &h);
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 400);
  // A 4:3 picture in a 2:1 window: black bars left and right, the picture
  // (blue backdrop, green tiles) across the full height in the middle.
  for (int y : {0, 200, 399}) {
    EXPECT_EQ(bmp_pixel(bmp, 0, y, &w, &h), 0u) << y;
    EXPECT_EQ(bmp_pixel(bmp, 100, y, &w, &h), 0u) << y;
    EXPECT_EQ(bmp_pixel(bmp, 799, y, &w, &h), 0u) << y;
    EXPECT_EQ(bmp_pixel(bmp, 400, y, &w, &h), 0x000052u) << y;
  }
  bool green = false;
  for (int x = 150; x < 650; x++) green |= bmp_pixel(bmp, x, 200, &w, &h) == 0x00FF00u;
  EXPECT_TRUE(green);
}

TEST(program, slot_saved_at_exit_loads_in_the_next_run_and_each_run_leaves_its_report) {
  TempDir dir;
  // Autosave: the host saves slot 0 when the run ends (and loads it at
  // start-up, before the script runs, when the file exists).
  tessera_test::write_text(dir.file("save.ini"), "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("play.ini"), "[General]\n");
  // High work RAM the cartridge leaves alone carries a mark into the slot.
  tessera_test::write_text(dir.file("save.txt"), "wait 10\npoke 1F000 C3D2E1\nwait 5\nquit\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("save.ini"), "--script", dir.file("save.txt"), rom_path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = tessera_test::read_text(dir.file("last_run_report.json"));
  EXPECT_NE(report.find("\"breadcrumbs\""), std::string::npos) << report;
  EXPECT_NE(report.find("exit: script quit"), std::string::npos) << report;
  ASSERT_EQ(remove(dir.file("last_run_report.json").c_str()), 0);

  // A run without autosave: no mark before the script loads slot 0, the
  // mark after it.
  tessera_test::write_text(dir.file("load.txt"), "wait 3\ndump before\nloadstate 0\ndump after\nquit\n");
  r = run_program(dir.path, {"--config", dir.file("play.ini"), "--script", dir.file("load.txt"), rom_path()},
                  {"TESSERA_DUMP_DIR=" + dir.path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("dump before ok"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dump after ok"), std::string::npos) << r.err;
  const std::vector<uint8_t> before = tessera_test::read_file(dir.file("before.wram.bin"));
  const std::vector<uint8_t> after = tessera_test::read_file(dir.file("after.wram.bin"));
  ASSERT_EQ(before.size(), 0x20000u);
  ASSERT_EQ(after.size(), 0x20000u);
  EXPECT_FALSE(before[0x1F000] == 0xC3 && before[0x1F001] == 0xD2 && before[0x1F002] == 0xE1);
  EXPECT_EQ(after[0x1F000], 0xC3);
  EXPECT_EQ(after[0x1F001], 0xD2);
  EXPECT_EQ(after[0x1F002], 0xE1);
  EXPECT_NE(tessera_test::read_text(dir.file("last_run_report.json")).find("\"breadcrumbs\""), std::string::npos);
}

// The run report names the video and sound drivers the run played with,
// although it is written after SDL has shut down; "(none)" for sound that
// was switched off, or that a session that ends in the launcher never
// played (its video driver is the one the launcher drew with).
TEST(program, the_run_report_names_the_drivers_the_run_used) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  const std::string video = driver && *driver ? driver : "offscreen";  // as run_program chooses
  const struct Case {
    const char* config;
    const char* audio;
    bool launcher_only;
  } cases[] = {
      {"[General]\n", "disk", false},
      {"[Sound]\nEnableAudio = 0\n", "(none)", false},
      {"[General]\n", "(none)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + (c.launcher_only ? " (launcher only)" : ""));
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), c.config);
    ProgramRun r = c.launcher_only ? run_program(dir.path, {"--config", dir.file("config.ini")},
                                                 {"ZIR_TEST_HIDDEN=1", "ZIR_SCRIPT=wait:3; quit"})
                                   : run_program(dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()},
                                                 {"TESSERA_RUN_FRAMES=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.launcher_only) {
      EXPECT_NE(r.err.find("exit: player quit from the launcher"), std::string::npos) << r.err;
    }
    const std::string report = tessera_test::read_text(dir.file("last_run_report.json"));
    EXPECT_NE(report.find("\"video_driver\": \"" + video + "\", \"audio_driver\": \"" + c.audio + "\""),
              std::string::npos)
        << report.substr(0, report.find("\"modules\""));
  }
}

// The end-to-end cartridge's backdrop (column 0 is backdrop, row 100) in the
// first picture a run presents, from its TESSERA_SCREENSHOT; 0xFFFFFFFF when
// there is none. A fresh start shows black (the boot) then dark blue; held B
// turns it red for good, so a red first picture is the state of a run that
// held B.
uint32_t first_backdrop(const std::string& ppm) {
  int w = 0, h = 0;
  const std::vector<uint32_t> px = read_ppm(ppm, &w, &h);
  return w == 256 && h == 224 ? px[size_t(100) * w] : 0xFFFFFFFFu;
}

// A thumbnail file of one colour (0xAARRGGBB), as the save-state menu writes them.
std::string thumbnail_of(uint32_t argb) {
  std::string t("STHB\x80\0\0\0\x70\0\0\0", 12);
  for (int i = 0; i < 128 * 112; i++)
    for (int b = 0; b < 4; b++) t.push_back(char(argb >> (8 * b)));
  return t;
}

// With Autosave on, the next start plays from the state the last run quit
// with: its very first picture is that state's, and a start and quit after
// it keeps it. The quit writes the slot's thumbnail over the older picture a
// save by hand left there. A resume state (the in-game launcher's restart,
// in its own file) plays likewise and is deleted as the run quits; one that
// fails to load is kept and the run starts afresh.
TEST(program, the_autosave_and_the_resume_state_are_what_the_next_start_plays) {
  TempDir dir;
  tessera_test::write_text(dir.file("auto.ini"), "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("plain.ini"), "[General]\n");
  tessera_test::write_text(dir.file("red.txt"), "wait 10\npress b 5\nwait 5\nquit\n");
  tessera_test::write_text(dir.file("look.txt"), "wait 3\nquit\n");
  const std::string slot = dir.file("saves/" + cartridge_id(rom_path()) + "_save0.sav");
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string older = thumbnail_of(0xFF123456u);
  tessera_test::write_text(slot + ".thumb", older);
  constexpr uint32_t kRed = 0xFF0000;

  ProgramRun r = run_program(dir.path, {"--config", dir.file("auto.ini"), "--script", dir.file("red.txt"), rom_path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> saved = tessera_test::read_file(slot);
  ASSERT_FALSE(saved.empty());
  const std::string thumb = tessera_test::read_text(slot + ".thumb");
  ASSERT_EQ(thumb.size(), older.size());
  EXPECT_TRUE(thumb != older) << "the quit-time autosave leaves the older thumbnail";
  uint32_t backdrop = 0;
  memcpy(&backdrop, thumb.data() + 12 + 4 * (50 * 128), 4);
  EXPECT_EQ(backdrop, 0xFF000000u | kRed) << "the thumbnail is the picture the run quit with";

  for (int start = 1; start <= 2; start++) {
    const std::string shot = dir.file("start" + std::to_string(start) + ".ppm");
    r = run_program(dir.path, {"--config", dir.file("auto.ini"), "--script", dir.file("look.txt"), rom_path()},
                    {"TESSERA_SCREENSHOT=" + shot});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_backdrop(shot), kRed) << "start " << start << ": the first picture is the autosave's\n" << r.err;
  }

  // The resume state: the autosave's bytes, in a run without Autosave.
  const struct Resume {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loads;
    std::string told;  // the breadcrumb's line
  } resumes[] = {
      {"the saved state", saved, true, "resume state loaded: " + dir.file("saves/resume.sav")},
      {"a damaged state", std::vector<uint8_t>(saved.begin(), saved.begin() + 4000), false,
       "resume state FAILED to load (kept): " + dir.file("saves/resume.sav") +
           " (it is damaged, or not a save state of this cartridge)\n"},
  };
  for (const Resume& c : resumes) {
    const std::string resume = dir.file("saves/resume.sav"), shot = dir.file("resume.ppm");
    ASSERT_TRUE(atomic_file_write(resume.c_str(), c.bytes.data(), c.bytes.size()));
    r = run_program(dir.path,
                    {"--config", dir.file("plain.ini"), "--script", dir.file("look.txt"), "--resume-state", resume,
                     rom_path()},
                    {"TESSERA_SCREENSHOT=" + shot});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    const uint32_t first = first_backdrop(shot);
    EXPECT_NE(first, 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(first == kRed, c.loads) << c.name << ": the first picture is " << (c.loads ? "not " : "")
                                      << "the resume state's\n" << r.err;
    EXPECT_EQ(access(resume.c_str(), F_OK) == 0, !c.loads) << c.name << ": deleted after a load, else kept";
    EXPECT_NE(r.err.find(c.told), std::string::npos) << c.name << "\n" << r.err;
  }
}

// "loadstate N" loads slot N AND 15: two slots made by autosave runs with
// different marks, each moved to its own slot, then one run loads slot 2,
// slot 17 (= 1) and slot 2 again and dumps after each load.
TEST(program, script_loadstate_loads_the_slot_it_names) {
  TempDir dir;
  tessera_test::write_text(dir.file("save.ini"), "[General]\nAutosave = 1\n");
  tessera_test::write_text(dir.file("play.ini"), "[General]\n");
  const struct {
    int slot;
    const char* mark;
  } slots[] = {{1, "A1B2"}, {2, "C3D4"}};
  const std::string own = "saves/" + cartridge_id(rom_path()) + "_save";
  for (const auto& s : slots) {
    tessera_test::write_text(dir.file("save.txt"), std::string("wait 10\npoke 1F000 ") + s.mark + "\nwait 5\nquit\n");
    ProgramRun r = run_program(dir.path, {"--config", dir.file("save.ini"), "--script", dir.file("save.txt"), rom_path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The cartridge is not the game: its slots carry its own name.
    const std::string slot_file = dir.file(own + std::to_string(s.slot) + ".sav");
    ASSERT_EQ(rename(dir.file(own + "0.sav").c_str(), slot_file.c_str()), 0) << s.slot;
  }

  tessera_test::write_text(dir.file("load.txt"),
                           "wait 3\nloadstate 2\ndump two\nloadstate 17\ndump one\nloadstate 2\ndump again\nquit\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("play.ini"), "--script", dir.file("load.txt"), rom_path()},
                             {"TESSERA_DUMP_DIR=" + dir.path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("*** Loading slot 2: " + own + "2.sav"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*** Loading slot 1: " + own + "1.sav"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("*** Loading slot 0"), std::string::npos) << r.out;
  const struct {
    const char* dump;
    uint8_t mark[2];
  } loaded[] = {{"two", {0xC3, 0xD4}}, {"one", {0xA1, 0xB2}}, {"again", {0xC3, 0xD4}}};
  for (const auto& l : loaded) {
    const std::vector<uint8_t> wram = tessera_test::read_file(dir.file(std::string(l.dump) + ".wram.bin"));
    ASSERT_EQ(wram.size(), 0x20000u) << l.dump;
    EXPECT_EQ(wram[0x1F000], l.mark[0]) << l.dump;
    EXPECT_EQ(wram[0x1F001], l.mark[1]) << l.dump;
  }
}

// With Autosave on, a slot 1 file that is there but does not load at start
// (damaged, of another format version, another cartridge's) may still hold
// the player's state: it is kept byte for byte. The start says which file
// did not load and why, the game starts afresh, and the quit does not save
// over it and says so. No file at all is a first run, and the quit saves
// there. The breadcrumbs read "savestate loaded: <file>" and "savestate
// saved: <file>" only for what happened.
TEST(program, an_autosave_slot_that_does_not_load_at_start_is_kept) {
  const std::string fx = tessera_test::fixture_dir();
  const std::string e2e = fx + "/e2e_cart.bin", game = fx + "/gen_rom.bin";
  const std::string e2e_slot = "saves/" + cartridge_id(e2e) + "_save0.sav", game_slot = "saves/save0.sav";
  const std::string plain = std::string("SLTR\x0a\0\0\0", 8) + std::string(64, '\0');
  std::string newer = plain;
  newer[4] = 11;
  const struct Case {
    const char* name;
    std::string rom, slot;
    bool absent;
    std::string bytes, reason;
  } cases[] = {
      {"nothing saved yet", e2e, e2e_slot, true, "", "there is no such file"},
      {"no state", e2e, e2e_slot, false, "this is no save state",
       "it is damaged, or not a save state of this cartridge"},
      {"the game's state", e2e, e2e_slot, false, plain, "it was made by another cartridge"},
      {"cut short", game, game_slot, false, plain,
       "it is damaged: its machine data ends early or does not fit this cartridge"},
      {"a newer format", game, game_slot, false, newer, "its format version 11 is not one this program loads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("auto.ini"), "[General]\nAutosave = 1\n");
    tessera_test::write_text(dir.file("look.txt"), "wait 3\nquit\n");
    mkdir(dir.file("saves").c_str(), 0755);
    if (!c.absent) tessera_test::write_text(dir.file(c.slot), c.bytes);
    ProgramRun r = run_program(dir.path, {"--config", dir.file("auto.ini"), "--script", dir.file("look.txt"), c.rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("savestate loaded: " + c.slot), std::string::npos) << r.err;
    if (c.absent) {
      EXPECT_NE(r.err.find("savestate empty, nothing loaded: " + c.slot + " (" + c.reason + ")"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("[saves] The autosave"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("savestate saved: " + c.slot + "\n"), std::string::npos) << r.err;
      EXPECT_GT(tessera_test::read_file(dir.file(c.slot)).size(), 0u);
      continue;
    }
    EXPECT_EQ(tessera_test::read_text(dir.file(c.slot)), c.bytes) << "the slot is kept byte for byte";
    const size_t loading = r.err.find("savestate load: " + c.slot + "\n");
    EXPECT_NE(loading, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("savestate load FAILED: " + c.slot + ": " + c.reason + "\n", loading), std::string::npos)
        << r.err;
    const size_t told = r.err.find("[saves] The autosave in slot 1 (" + c.slot + ") did not load: " + c.reason +
                                   "; the game starts afresh, and the file is kept as it is (this run does not "
                                   "autosave over it when it quits)\n");
    EXPECT_NE(told, std::string::npos) << r.err;
    EXPECT_LT(told, r.err.find("entering main loop")) << r.err;
    EXPECT_NE(r.err.find("[saves] Autosave not written: slot 1 (" + c.slot + ") did not load when this run started "
                         "and is kept as it is; to autosave again, move that file away or save into slot 1 while "
                         "playing\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("savestate save"), std::string::npos) << r.err;
    EXPECT_NE(access(dir.file(c.slot + ".thumb").c_str(), F_OK), 0) << "a thumbnail for a state never saved";
  }
}

// A script's "loadstate N" that loads nothing says so, with the slot's file
// and the reason, and the script fails (status 3): what follows was not
// played from that state. The machine stays as it was and the script runs on.
TEST(program, a_script_loadstate_that_loads_nothing_fails_the_script) {
  const std::string slot = "saves/" + cartridge_id(rom_path()) + "_save3.sav";
  const struct Case {
    const char* name;
    bool absent;
    std::string reason;
  } cases[] = {
      {"nothing saved", true, "there is no such file"},
      {"no state", false, "it is damaged, or not a save state of this cartridge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    mkdir(dir.file("saves").c_str(), 0755);
    if (!c.absent) tessera_test::write_text(dir.file(slot), "this is no save state");
    tessera_test::write_text(dir.file("load.txt"), "wait 2\npoke 1F000 F6F6F6\nloadstate 3\nwait 1\ndump after\nquit\n");
    ProgramRun r = run_program(dir.path,
                               {"--config", dir.file("config.ini"), "--script", dir.file("load.txt"), rom_path()},
                               {"TESSERA_DUMP_DIR=" + dir.path});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(" loadstate 3 failed: " + slot + ": " + c.reason + "; the script fails (exit status 3)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("exit: script quit"), std::string::npos) << r.err;
    EXPECT_EQ(wram_mark(dir.path), "F6F6F6");
  }
}

TEST(program, unreadable_config_is_kept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  TempDir dir;
  chmod(dir.path.c_str(), 0777);
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(cfg, "[Sound]\nVolume = 40\n");
  // Writable but not readable for the user that runs the program: a
  // program that only asks "can it be opened for reading?" would overwrite it.
  ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
  chmod(cfg.c_str(), 0200);
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(92);
    if (chdir(dir.path.c_str()) != 0) _exit(93);
    // (no --config: the folder is anchored and searched as at a normal start)
    // No ROM: the run ends after the configuration step.
    DesktopGameHost game{};
    game.display_name = "Kestrelix";
    game.game_info = &kGameInfo;
    char arg0[] = "/nonexistent/tessera";
    char* argv[] = {arg0, nullptr};
    _exit(tessera_desktop_main(&game, 1, argv));
  });
  EXPECT_TRUE(r.exited_with(1)) << r.err;
  EXPECT_NE(r.err.find("config.ini exists but cannot be read"), std::string::npos) << r.err;
  chmod(cfg.c_str(), 0644);
  EXPECT_EQ(tessera_test::read_text(cfg), "[Sound]\nVolume = 40\n");

  // No config.ini anywhere and the executable's folder not writable: the
  // default file is generated in the working folder.
  TempDir fresh;
  chmod(fresh.path.c_str(), 0777);
  r = tessera_test::run_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(92);
    if (chdir(fresh.path.c_str()) != 0) _exit(93);
    DesktopGameHost game{};
    game.display_name = "Kestrelix";
    game.game_info = &kGameInfo;
    char arg0[] = "/nonexistent/tessera";
    char* argv[] = {arg0, nullptr};
    const int status = tessera_desktop_main(&game, 1, argv);
    fflush(stdout);
    _exit(status);
  });
  EXPECT_TRUE(r.exited_with(1)) << r.err;
  EXPECT_EQ(tessera_test::read_text(fresh.file("config.ini")), kDefaultConfigIniContent);
}

// A config.ini that is a link to a device (or a FIFO) is not read: start-up
// says why, the run plays on the defaults, and the link and what it leads to
// stay as they are. (A link to /dev/zero once held a reader of the file in a
// loop for good.)
TEST(program, a_config_that_leads_to_no_regular_file_is_refused_and_kept) {
  for (const tessera_test::NoRegularFile& c : tessera_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(c.make(dir.file("config.ini").c_str()), 0);
    struct stat before;
    ASSERT_EQ(lstat(dir.file("config.ini").c_str(), &before), 0);
    // No --config: the folder of the (stand-in) executable is anchored and
    // its config.ini looked at, as at a normal start.
    ProgramRun r = run_program(dir.path, {rom_path()}, {"TESSERA_RUN_FRAMES=2"}, 120);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[config.ini] config.ini exists but cannot be read (it is not a regular file); using the "
                         "defaults and leaving the file as it is\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Warning: Unable to read config file config.ini\n  (it is not a regular file)\n"),
              std::string::npos)
        << r.err;
    struct stat after;
    ASSERT_EQ(lstat(dir.file("config.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  struct stat zero;
  ASSERT_EQ(stat("/dev/zero", &zero), 0);
  EXPECT_TRUE(S_ISCHR(zero.st_mode));
}

// A config file named with --config that is missing or is a folder: the
// warning says which it is, and the run plays on the defaults.
TEST(program, a_config_named_on_the_command_line_that_cannot_be_read_says_why) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir.file("missing.ini"), "No such file or directory"},
      {dir.file("folder"), "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramRun r = run_program(dir.path, {"--config", c.path, "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=2"});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: Unable to read config file " + c.path + "\n  (" + c.reason + ")\n"),
              std::string::npos)
        << r.err;
  }
}

// The first run's default config.ini is whole or absent: a run cut short by
// the file-size limit or killed before the file's rename leaves none (and the
// next start writes it whole); one killed as soon as the configuration step
// is over leaves the whole default text.
TEST(program, first_run_config_is_whole_or_absent) {
  // As another user the executable's folder cannot be written, so the working
  // folder is the one place the file goes.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  enum How { kSizeLimit, kKilledBeforeRename, kKilledAfter };
  const struct {
    How how;
    const char* name;
  } cases[] = {{kSizeLimit, "cut by the file-size limit"},
               {kKilledBeforeRename, "killed before the rename"},
               {kKilledAfter, "killed after the write"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chmod(dir.path.c_str(), 0777);
    auto first_run = [&](How how) {
      return tessera_test::run_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(92);
        if (chdir(dir.path.c_str()) != 0) _exit(93);
        if (how == kSizeLimit) {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit rl = {64, 64};
          setrlimit(RLIMIT_FSIZE, &rl);
        } else if (how == kKilledBeforeRename) {
          atomic_file_before_rename_hook_for_tests([](const char* tmp) {
            if (std::strstr(tmp, "config.ini")) raise(SIGKILL);
          });
        }
        DesktopGameHost game{};
        game.display_name = "Kestrelix";
        game.game_info = &kGameInfo;
        char arg0[] = "/nonexistent/tessera";
        char* argv[] = {arg0, nullptr};
        const int status = tessera_desktop_main(&game, 1, argv);
        if (how == kKilledAfter) raise(SIGKILL);
        fflush(stdout);
        _exit(status);
      });
    };
    tessera_test::ChildResult r = first_run(c.how);
    EXPECT_FALSE(r.timed_out);
    if (c.how == kSizeLimit) {
      EXPECT_TRUE(r.exited_with(1)) << r.err;
    } else {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.err;
    }
    if (c.how == kKilledAfter) {
      EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), kDefaultConfigIniContent);
      continue;
    }
    struct stat st;
    EXPECT_NE(lstat(dir.file("config.ini").c_str(), &st), 0) << "a cut first run left a config.ini";
    r = first_run(kKilledAfter);
    EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), kDefaultConfigIniContent) << "the next start";
  }
}

}  // namespace

namespace {

// A launcher screenshot: 8-bit RGB rows, top first.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // Pixels of the box [x0, x1) x [y0, y1) for which `pred` (r, g, b) holds.
  template <typename Pred>
  int count(int x0, int y0, int x1, int y1, Pred pred) const {
    int n = 0;
    for (int y = y0; y < y1 && y < h; y++)
      for (int x = x0; x < x1 && x < w; x++) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        n += pred(p[0], p[1], p[2]) ? 1 : 0;
      }
    return n;
  }
};

Shot load_shot(const std::string& path) {
  Shot s;
  int channels = 0;
  if (stbi_uc* px = stbi_load(path.c_str(), &s.w, &s.h, &channels, 3)) {
    s.rgb.assign(px, px + size_t(s.w) * s.h * 3);
    stbi_image_free(px);
  }
  return s;
}

bool text_pixel(int r, int g, int b) { return r > 150 && g > 150 && b > 150; }
bool label_pixel(int r, int g, int b) { return std::max({r, g, b}) > 100; }
// The fill of the header's navigation buttons.
bool nav_button(int r, int g, int b) { return std::abs(r - 27) <= 4 && std::abs(g - 35) <= 4 && std::abs(b - 53) <= 4; }

std::string rom_sha256_text() {
  std::vector<uint8_t> bytes = tessera_test::read_file(rom_path());
  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  char text[65];
  digest_hex(digest, 32, text);
  return text;
}

// The launcher window (1100 x 880) under the scripted driver. Positions below
// are those of its layout at that size: the header's navigation row at
// y 47, the audio card's "Output device" row at y 283, the footer at y 818.
constexpr const char* kDevice = "System audio playback device";  // SDL's dummy driver has this one

ProgramRun run_launcher_script(const TempDir& dir, const std::string& script, std::vector<std::string> args,
                               std::vector<std::string> env = {}) {
  std::vector<std::string> full = {"--config", dir.file("config.ini")};
  full.insert(full.end(), args.begin(), args.end());
  env.insert(env.end(), {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                         "ZIR_SCRIPT=" + script});
  return run_program(dir.path, full, env, 240);
}

}  // namespace

TEST(program, launcher_pages_credits_and_mods_in_a_default_build) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string shots[4] = {dir.file("dashboard.png"), dir.file("credits.png"), dir.file("controller.png"),
                                dir.file("settings.png")};
  // With a ROM, a build that names no digest takes the mod target from it:
  // the Mods button sits between Settings and Credits. Credits is the
  // rightmost button; a click on it opens the page.
  ProgramRun r = run_launcher_script(dir,
                                     "wait:3; shot:" + shots[0] + "; click:1020,47; wait:3; shot:" + shots[1] +
                                         "; view:controller; wait:3; shot:" + shots[2] + "; view:settings; wait:3; shot:" +
                                         shots[3] + "; quit",
                                     {"--launcher", rom_path()});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("mods: unavailable"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mods: this build names no ROM digest; mods target the ROM " + rom_path() + " (SHA-256 " +
                       rom_sha256_text() + ")"),
            std::string::npos)
      << r.err;
  for (const std::string& s : shots) EXPECT_NE(r.err.find("[dbg] shot -> " + s + " (1100x880)"), std::string::npos) << r.err;

  const Shot dash = load_shot(shots[0]);
  ASSERT_EQ(dash.w, 1100);
  ASSERT_EQ(dash.h, 880);
  EXPECT_GT(dash.count(736, 35, 840, 60, nav_button), 1000) << "Settings";
  EXPECT_GT(dash.count(852, 35, 956, 60, nav_button), 1000) << "Mods";
  EXPECT_GT(dash.count(968, 35, 1072, 60, nav_button), 1000) << "Credits";
  EXPECT_EQ(dash.count(600, 35, 730, 60, nav_button), 0) << "three buttons, no more";

  // The credits text runs over several paragraphs (the page's stand-in text
  // when none is given is one line).
  const Shot credits = load_shot(shots[1]);
  ASSERT_EQ(credits.w, 1100);
  EXPECT_GT(credits.count(48, 180, 1050, 200, text_pixel), 300) << "first paragraph";
  EXPECT_GT(credits.count(48, 250, 1050, 310, text_pixel), 600) << "the libraries";
  EXPECT_GT(credits.count(48, 325, 1050, 400, text_pixel), 300) << "fonts and presets";
  EXPECT_EQ(credits.count(48, 430, 1050, 760, text_pixel), 0) << "nothing below the card";

  // Controller page: the bindings card's buttons; Settings: the audio card's
  // "Output device" row and the footer's "Restore Defaults".
  const Shot controller = load_shot(shots[2]);
  EXPECT_GT(controller.count(118, 355, 280, 495, text_pixel), 200) << "binding buttons' labels";
  const Shot settings = load_shot(shots[3]);
  EXPECT_GT(settings.count(575, 275, 670, 292, label_pixel), 50) << "the Output device label";
  EXPECT_GT(settings.count(30, 808, 170, 828, text_pixel), 100) << "Restore Defaults";

  // Played straight from the ROM, the mods commit against it, in the mods
  // folder beside the configuration; nothing was chosen, so nothing is written.
  r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("mods: plan rejected"), std::string::npos) << r.err;
  struct stat st;
  EXPECT_EQ(stat(dir.file("mods/preloaded/packages").c_str(), &st), 0);
  EXPECT_NE(stat(dir.file("mods/preloaded/state.toml").c_str(), &st), 0);

  // Without any ROM known there is no target yet, and no Mods button.
  TempDir empty;
  tessera_test::write_text(empty.file("config.ini"), "[General]\n");
  r = run_launcher_script(empty, "wait:3; shot:" + empty.file("d.png") + "; quit", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("mods: this build names no ROM digest and no ROM is known yet"), std::string::npos) << r.err;
  const Shot bare = load_shot(empty.file("d.png"));
  EXPECT_GT(bare.count(968, 35, 1072, 60, nav_button), 1000) << "Credits";
  EXPECT_GT(bare.count(852, 35, 956, 60, nav_button), 1000) << "Settings";
  EXPECT_EQ(bare.count(736, 35, 840, 60, nav_button), 0) << "no Mods";
}

namespace {

// A package manifest in the mods folder of the test's working folder.
void put_mod(const TempDir& dir, const std::string& id, const std::string& rom_sha256, const std::string& extra = "") {
  const std::string folder = dir.file("mods/preloaded/packages/" + id + "/1.0.0");
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  tessera_test::write_text(folder + "/manifest.toml",
                           "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                               "\"\n\n[[target]]\ngame_id = \"kestrelix-usa\"\nrom_sha256 = \"" + rom_sha256 +
                               "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n" + extra);
}

}  // namespace

// A mod made for another ROM does not stop this one: the run goes on
// without it and says so on standard error and on screen. A finding the user
// must settle stops the run, naming the mod and the way out.
TEST(program, mods_that_do_not_fit_the_rom_stay_out_of_the_run) {
  TempDir dir, plain;
  for (const TempDir* d : {&dir, &plain}) tessera_test::write_text(d->file("config.ini"), "[General]\n");
  put_mod(dir, "far.pkg", std::string(64, 'a'));
  auto play = [](const TempDir& d) {
    return run_program(d.path, {"--config", d.file("config.ini"), "--no-launcher", rom_path()},
                       {"TESSERA_RUN_FRAMES=4", "TESSERA_SCREENSHOT_DIR=" + d.path, "TESSERA_SCREENSHOT_FROM=2",
                        "TESSERA_SCREENSHOT_TO=2"});
  };
  ProgramRun r = play(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("mods: mod \"far.pkg\", feature \"Main\" is left out of this run: This feature does not "
                       "support the selected stock ROM."),
            std::string::npos)
      << r.err;

  // On screen: the notice over the picture's top left, where a run without
  // mods shows the game alone.
  r = play(plain);
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0, pw = 0, ph = 0;
  const std::vector<uint32_t> with = read_ppm(dir.file("present_000000.ppm"), &w, &h);
  const std::vector<uint32_t> without = read_ppm(plain.file("present_000000.ppm"), &pw, &ph);
  ASSERT_GT(w, 64);
  ASSERT_EQ(w, pw);
  ASSERT_EQ(h, ph);
  int differ_top = 0, differ_below = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      (y < 40 ? differ_top : differ_below) += with[size_t(y) * w + x] != without[size_t(y) * w + x];
  EXPECT_GT(differ_top, 100);
  EXPECT_EQ(differ_below, 0);

  // A mod made for this ROM whose required file is not chosen stops the run.
  TempDir need;
  tessera_test::write_text(need.file("config.ini"), "[General]\n");
  put_mod(need, "need.pkg", rom_sha256_text(), "[[resource]]\nfeature = \"main\"\nid = \"file\"\nlabel = \"File\"\n");
  r = run_program(need.path, {"--config", need.file("config.ini"), "--no-launcher", rom_path()},
                  {"TESSERA_RUN_FRAMES=1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("mods: plan rejected: mod \"need.pkg\", feature \"Main\": Required: select a file (open Mods "
                       "in the launcher to fix this or to turn the feature off)"),
            std::string::npos)
      << r.err;
}

// A package that cannot be loaded does not take the other mods with it, and
// it and archives dropped into the mods folders are named at start-up.
TEST(program, start_up_names_the_packages_it_cannot_use) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  put_mod(dir, "good.pkg", rom_sha256_text());
  put_mod(dir, "bad.pkg", rom_sha256_text(), "oops\n");
  tessera_test::write_text(dir.file("mods/preloaded/dropped.snesmod"), "PK");
  tessera_test::write_text(dir.file("mods/beside.snesmod"), "PK");  // "mods" is where a user looks first
  const ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()},
                                   {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"mods: mods/preloaded/packages/bad.pkg/1.0.0 cannot be loaded and is left out: invalid "
                           "manifest line 14",
                           "mods: mods/preloaded/dropped.snesmod is not installed: packages are installed from the "
                           "launcher's Mods view (Installed packages, \"Install .snesmod\")",
                           "mods: mods/beside.snesmod is not installed: packages are installed from the "
                           "launcher's Mods view (Installed packages, \"Install .snesmod\")"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(r.err.find("mods: unavailable"), std::string::npos) << r.err;
}

namespace {

// Writes a small file from a child process (no test assertion there).
bool write_in_child(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  const bool ok = f && fputs(text.c_str(), f) >= 0;
  return (f && fclose(f) == 0) && ok;
}

// In the child, before the program starts: a private mount namespace (in a
// user namespace of its own when not root) with a tmpfs of `size` ("64k")
// over the folder `folder`. The child ends with status 77 where none can be
// had.
void small_tmpfs_or_exit(const std::string& folder, const char* size) {
  const uid_t uid = geteuid();
  const std::string uid_map = "0 " + std::to_string(uid) + " 1", gid_map = "0 " + std::to_string(getegid()) + " 1";
  bool ns = uid == 0 ? unshare(CLONE_NEWNS) == 0
                     : unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_in_child("/proc/self/setgroups", "deny") &&
                           write_in_child("/proc/self/uid_map", uid_map) && write_in_child("/proc/self/gid_map", gid_map);
  if (!ns || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
    _exit(77);
}

// For run_program's before_exec: a small tmpfs over `work` (as above);
// `fill_in` writes the files the run needs there, then the tmpfs is filled up
// and becomes the working folder. The child ends with 77 when no tmpfs can be
// mounted, 78 when `fill_in` fails, 79 when the disk did not fill up.
std::function<void()> on_a_full_disk(const std::string& work, std::function<bool()> fill_in) {
  return [=] {
    small_tmpfs_or_exit(work, "64k");
    if (!fill_in()) _exit(78);
    FILE* fill = fopen((work + "/filler").c_str(), "w");
    static char block[4096];
    while (fill && fwrite(block, 1, sizeof block, fill) == sizeof block && fflush(fill) == 0) {
    }
    if (!fill || errno != ENOSPC) _exit(79);
    fclose(fill);
    if (chdir(work.c_str()) != 0) _exit(80);
  };
}

}  // namespace

// A working folder on a full disk: with nothing chosen there is nothing to
// write, and the game starts. The ROM it cannot remember there is told with
// the file and the system's reason.
TEST(program, a_full_disk_does_not_stop_a_start_with_nothing_to_save) {
  TempDir dir;
  const std::string work = dir.file("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string config = work + "/config.ini";
  ProgramRun r = run_program(dir.path, {"--config", config, "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=2"}, 240,
                             nullptr, on_a_full_disk(work, [&] { return write_in_child(config, "[General]\n"); }));
  if (r.status == 77) GTEST_SKIP() << "no private tmpfs can be mounted here";
  ASSERT_NE(r.status, 78);
  ASSERT_NE(r.status, 79) << "the tmpfs did not fill up";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("plan rejected"), std::string::npos) << r.err;
  const size_t told = r.err.find("rom.cfg: cannot remember " + rom_path() + " in " + work + "/rom.cfg: ");
  ASSERT_NE(told, std::string::npos) << r.err;
  const std::string line = r.err.substr(told, r.err.find('\n', told) - told);
  EXPECT_NE(line.find(": No space left on device"), std::string::npos) << line;
}

// The quit's autosave on a full disk: the slot is not written, the reason is
// on standard error, and the run ends with status 1, as a failed battery
// save does; no line says the state was saved.
TEST(program, an_autosave_that_cannot_be_written_at_quit_fails_the_run) {
  TempDir dir;
  const std::string work = dir.file("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string config = work + "/config.ini";
  const std::string slot = "saves/" + cartridge_id(rom_path()) + "_save0.sav";
  ProgramRun r = run_program(dir.path, {"--config", config, rom_path()}, {"TESSERA_RUN_FRAMES=3"}, 240, nullptr,
                             on_a_full_disk(work, [&] {
                               return write_in_child(config, "[General]\nAutosave = 1\n") &&
                                      mkdir((work + "/saves").c_str(), 0755) == 0;
                             }));
  if (r.status == 77) GTEST_SKIP() << "no private tmpfs can be mounted here";
  ASSERT_NE(r.status, 78);
  ASSERT_NE(r.status, 79) << "the tmpfs did not fill up";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached"), std::string::npos) << r.err;
  const size_t failed = r.err.find("savestate save FAILED: " + slot + ": ");
  ASSERT_NE(failed, std::string::npos) << r.err;
  const std::string line = r.err.substr(failed, r.err.find('\n', failed) - failed);
  EXPECT_NE(line.find(": No space left on device"), std::string::npos) << line;
  EXPECT_NE(r.err.find("autosave FAILED at quit"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("savestate saved: "), std::string::npos) << r.err;
}

// A volume changed in a run whose --config folder is full at quit: the
// settings are not kept, standard error says which and why, and the run
// ends with status 1, as a failed autosave does.
TEST(program, settings_that_cannot_be_written_at_quit_fail_the_run) {
  TempDir dir;
  const std::string work = dir.file("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string config = work + "/config.ini";
  ProgramRun r = run_program(dir.path, {"--config", config, "--no-launcher", rom_path()},
                             {"TESSERA_RUN_FRAMES=6", "TESSERA_VOLUME_DEMO=2"}, 240, nullptr,
                             on_a_full_disk(work, [&] { return write_in_child(config, "[Sound]\nVolume = 80\n"); }));
  if (r.status == 77) GTEST_SKIP() << "no private tmpfs can be mounted here";
  ASSERT_NE(r.status, 78);
  ASSERT_NE(r.status, 79) << "the tmpfs did not fill up";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached"), std::string::npos) << r.err;
  const size_t told = r.err.find("[config.ini] this run's settings (Volume = 75) are not kept: cannot ");
  ASSERT_NE(told, std::string::npos) << r.err;
  const std::string line = r.err.substr(told, r.err.find('\n', told) - told);
  EXPECT_NE(line.find(config + ": No space left on device"), std::string::npos) << line;
  EXPECT_NE(r.err.find("settings write FAILED at quit"), std::string::npos) << r.err;
}

// Frame dumps and screenshots an automated run asked for and did not get fail
// the run (status 1), the first failed write told with the file asked for
// (not a temporary one) and its reason: a frame dump folder that fills up, a
// screenshot or numbered pictures into a folder that is not there.
TEST(program, a_frame_dump_or_screenshot_that_cannot_be_written_fails_the_run) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string dumps = dir.file("dumps");
  ASSERT_EQ(mkdir(dumps.c_str(), 0755), 0);
  const struct Case {
    const char* name;
    std::vector<std::string> args, env;
    std::string told;  // the first failure's line, up to its reason (the file the user named)
    const char* reason;
  } cases[] = {
      {"a screenshot into a missing folder",
       {},
       {"TESSERA_RUN_FRAMES=3", "TESSERA_SCREENSHOT=" + dir.file("missing/shot.ppm")},
       "screenshot: cannot create " + dir.file("missing/shot.ppm") + ": ",
       "No such file or directory"},
      {"numbered pictures into a missing folder",
       {},
       {"TESSERA_RUN_FRAMES=3", "TESSERA_SCREENSHOT_DIR=" + dir.file("missing")},
       "screenshot: cannot create " + dir.file("missing/present_000000.ppm") + ": ",
       "No such file or directory"},
      // Last: where no tmpfs can be mounted the test ends with it.
      {"a frame dump folder that fills up",
       {"--framedump", dumps},
       {"TESSERA_RUN_FRAMES=60"},
       "framedump: frame ",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--config", dir.file("config.ini")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(rom_path());
    const bool dump = !c.args.empty();
    // Room for a few frames' dumps (each some 128 KiB), not for 60.
    ProgramRun r = run_program(dir.path, args, c.env, 240, nullptr,
                               [&] { if (dump) small_tmpfs_or_exit(dumps, "1m"); });
    if (r.status == 77) GTEST_SKIP() << "no private tmpfs can be mounted here";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("exit: RUN_FRAMES reached"), std::string::npos) << r.err;
    const std::string told = "\n" + c.told;  // a line of its own, not the report's breadcrumb
    const size_t at = r.err.find(told);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at + 1, r.err.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(std::string(": ") + c.reason + "; the run will end with status 1"), std::string::npos) << line;
    EXPECT_EQ(r.err.find(told, at + 1), std::string::npos) << "told more than once\n" << r.err;
  }
}

// Numbered pictures into a folder that cannot be written are told once for
// the run, not once per frame (nothing else names the folder), and the run
// still ends with status 1: a folder that is not there, and one the player
// (a user without root) may not write into.
TEST(program, a_screenshot_folder_that_cannot_be_written_is_told_once) {
  const struct Case {
    const char* name;
    bool as_nobody;
  } cases[] = {{"a missing folder", false}, {"a folder the player may not write into", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && geteuid() != 0) {
      GTEST_SKIP() << "needs root to start a child as another user";
    }
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    const std::string folder = dir.file(c.as_nobody ? "shots" : "missing");
    if (c.as_nobody) {
      ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    }
    // The ROM where the player can read it: the build's folder may be
    // closed to other users.
    const std::string rom = dir.file("game.sfc");
    tessera_test::write_text(rom, tessera_test::read_text(rom_path()));
    const std::vector<std::string> args = {"--config", dir.file("config.ini"), rom};
    const std::vector<std::string> env = {"TESSERA_RUN_FRAMES=40", "TESSERA_SCREENSHOT_DIR=" + folder};
    int status = -1;
    std::string err;
    if (c.as_nobody) {
      tessera_test::ChildResult r = run_program_as_nobody(dir.path, args, env);
      ASSERT_FALSE(r.timed_out) << r.err;
      status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
      err = r.err;
    } else {
      ProgramRun r = run_program(dir.path, args, env);
      ASSERT_FALSE(r.timed_out) << r.err;
      status = r.status;
      err = r.err;
    }
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("exit: RUN_FRAMES reached"), std::string::npos) << err;
    std::vector<std::string> naming;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      if (line.find(folder + "/") != std::string::npos) naming.push_back(line);
    ASSERT_EQ(naming.size(), 1u) << err;
    EXPECT_EQ(naming[0].rfind("screenshot: cannot create " + folder + "/present_000000.ppm: ", 0), 0u) << naming[0];
    // A folder the player may not write into is named as the reason.
    EXPECT_NE(naming[0].find(c.as_nobody ? "its folder " + folder + " cannot be written to (Permission denied)"
                                         : std::string("No such file or directory") +
                                               "; the run will end with status 1"),
              std::string::npos)
        << naming[0];
  }
}

// A shader preset that is not there is told once, as a run with OpenGL
// output starts: the file, why it could not be read, which setting named it
// and that the picture is drawn without it. The run goes on (status 0).
TEST(program, a_missing_shader_preset_is_told_once_with_why) {
  TempDir dir;
  const std::string preset = dir.file("crt.glslp");
  tessera_test::write_text(dir.file("config.ini"), "[Graphics]\nOutputMethod = OpenGL\nShader = " + preset + "\n");
  ProgramRun r =
      run_program(dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=30"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("renderer initialized: opengl"), std::string::npos) << r.err;
  const std::string told = "\nUnable to read file '" + preset + "'\n  (No such file or directory)\n[video] Shader preset '" +
                           preset + "' ([Graphics] Shader) is not used; the picture is drawn without it\n";
  const size_t at = r.err.find(told);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(preset), at + told.find(preset)) << "named before\n" << r.err;
  EXPECT_EQ(r.err.find(preset, at + told.size()), std::string::npos) << "named again\n" << r.err;
}

// A screenshot named ".png" is a PNG file of the picture a ".ppm" name gets.
TEST(program, a_png_screenshot_name_gets_a_png) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  for (const char* name : {"shot.ppm", "shot.PNG"}) {
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()},
                               {"TESSERA_RUN_FRAMES=3", "TESSERA_SCREENSHOT_FRAME=2",
                                "TESSERA_SCREENSHOT=" + dir.file(name)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int w = 0, h = 0;
  const std::vector<uint32_t> ppm = read_ppm(dir.file("shot.ppm"), &w, &h);
  ASSERT_GT(w, 0);
  const std::vector<uint8_t> png = tessera_test::read_file(dir.file("shot.PNG"));
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
  const Shot shot = load_shot(dir.file("shot.PNG"));
  ASSERT_EQ(shot.w, w);
  ASSERT_EQ(shot.h, h);
  size_t differ = 0;
  for (size_t i = 0; i < ppm.size(); i++) {
    const uint8_t* p = &shot.rgb[i * 3];
    differ += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != ppm[i];
  }
  EXPECT_EQ(differ, 0u);
}

// PLAY with a mod switched on, on a full disk: the launcher stays, and the
// Mods view and standard error give the system's reason and the way out.
// Taking the way out (switching the mod off again) lets PLAY start the game
// on the same full disk.
TEST(program, launcher_play_on_a_full_disk_says_why_and_the_way_out) {
  TempDir dir;
  const std::string work = dir.file("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string config = work + "/config.ini", shot = dir.file("refused.png");
  const std::string manifest = "format_version = 1\nid = \"a.pkg\"\nversion = \"1.0.0\"\nname = \"A\"\n\n[[target]]\n"
                               "game_id = \"kestrelix-usa\"\nrom_sha256 = \"" + rom_sha256_text() +
                               "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
  auto fill_in = [&] {
    const std::string folder = work + "/mods/preloaded/packages/a.pkg/1.0.0";
    for (const std::string& d : {work + "/mods", work + "/mods/preloaded", work + "/mods/preloaded/packages",
                                 work + "/mods/preloaded/packages/a.pkg", folder})
      if (mkdir(d.c_str(), 0755) != 0) return false;
    return write_in_child(config, "[General]\n") && write_in_child(folder + "/manifest.toml", manifest);
  };
  // Mods in the header; the feature's check box (first row of the list); PLAY;
  // then the check box again, one status line lower, and PLAY (which ends
  // the script's run long before its last wait).
  const std::string script = "wait:3; click:904,47; wait:5; click:65,307; wait:3; click:970,818; wait:5; shot:" +
                             shot + "; click:65,333; wait:3; click:970,818; wait:30";
  ProgramRun r = run_program(dir.path, {"--config", config, "--launcher", rom_path()},
                             {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                              "ZIR_SCRIPT=" + script, "TESSERA_RUN_FRAMES=2"},
                             240, nullptr, on_a_full_disk(work, fill_in));
  if (r.status == 77) GTEST_SKIP() << "no private tmpfs can be mounted here";
  ASSERT_NE(r.status, 78);
  ASSERT_NE(r.status, 79) << "the tmpfs did not fill up";
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string want =
      "mods: cannot finish writing mod state: No space left on device. Free some disk space, or undo your changes to "
      "the mods, then press PLAY again.\n";
  EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(want), r.err.rfind(want)) << "once, for the first PLAY only\n" << r.err;
  EXPECT_EQ(r.err.find("plan rejected"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rom resolved"), std::string::npos) << "the second PLAY starts the game\n" << r.err;
  // The reason and the way out, in the warning colour under the toolbar.
  const Shot refused = load_shot(shot);
  ASSERT_EQ(refused.w, 1100);
  auto warning = [](int r, int g, int b) { return r > 180 && g > 110 && g < 200 && b < 110; };
  EXPECT_GT(refused.count(24, 216, 930, 236, warning), 800);
  EXPECT_EQ(refused.count(24, 150, 1076, 170, warning), 0) << "nothing above it";
}

// A launcher screenshot replaces an older file of its name whole: the program
// stopped by the file-size limit mid-write, or killed while the new picture
// is still being written, leaves the old bytes or the whole new picture; killed
// as soon as the shot is reported, the new picture is there whole.
TEST(program, launcher_screenshot_is_old_or_whole_after_a_crash) {
  const std::string old_bytes = "an older picture";
  enum How { kSizeLimit, kKilledWhileWriting, kKilledAfter };
  const struct {
    How how;
    const char* name;
  } cases[] = {{kSizeLimit, "stopped by the file-size limit"},
               {kKilledWhileWriting, "killed while writing"},
               {kKilledAfter, "killed after the shot"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    const std::string shot = dir.file("shot.png");
    tessera_test::write_text(shot, old_bytes);
    bool stopped = false;
    // The shot's temporary file ("shot.png.tmp.<pid>.<n>").
    auto writing = [&] { return !names_with_prefix(dir.path, "shot.png.tmp.").empty(); };
    auto watch = [&](int pid, const std::string& err) {
      if (stopped || c.how == kSizeLimit) return;
      if (c.how == kKilledWhileWriting && writing()) {
        stopped = kill(pid, SIGKILL) == 0;
      } else if (err.find("[dbg] shot ") != std::string::npos) {
        stopped = kill(pid, SIGKILL) == 0;
      }
    };
    // The shot, then a long wait: only the test ends the run after the shot.
    const std::string script = c.how == kSizeLimit ? "wait:3; shot:" + shot + "; quit"
                                                    : "wait:3; shot:" + shot + "; wait:100000; quit";
    std::vector<std::string> args = {"--config", dir.file("config.ini")};
    ProgramRun r = run_program(dir.path, args,
                               {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                "ZIR_SCRIPT=" + script},
                               240, watch, [&] {
                                 if (c.how != kSizeLimit) return;
                                 // Far below the picture, above the few small files a launcher
                                 // start writes; SIGXFSZ ends the program at the write that
                                 // crosses it.
                                 const struct rlimit rl = {16384, 16384};
                                 setrlimit(RLIMIT_FSIZE, &rl);
                               });
    ASSERT_FALSE(r.timed_out) << r.err;
    const std::string now = tessera_test::read_text(shot);
    if (c.how == kSizeLimit) {
      EXPECT_EQ(r.signal, SIGXFSZ) << r.err;
      EXPECT_EQ(now, old_bytes) << r.err;
      EXPECT_TRUE(writing()) << "the program did not stop in the shot's write";
      continue;
    }
    EXPECT_EQ(r.signal, SIGKILL) << r.err;
    // The kill is aimed at the moment the temporary file shows, but it may
    // land after the rename (or the watch may miss the file altogether on a
    // busy machine): then the new picture must be whole.
    if (c.how == kKilledWhileWriting && now == old_bytes) continue;
    const Shot picture = load_shot(shot);
    EXPECT_EQ(picture.w, 1100) << "not a whole picture: " << now.size() << " bytes";
    EXPECT_EQ(picture.h, 880);
  }
}

TEST(program, launcher_output_device_and_restore_defaults_reach_config_ini) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n[Sound]\nVolume = 40\n");
  // Open the "Output device" list and pick SDL's device.
  const std::string chosen = dir.file("chosen.png");
  ProgramRun r = run_launcher_script(
      dir, "view:settings; wait:3; click:860,283; wait:3; click:800,359; wait:3; shot:" + chosen + "; quit", {});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ini = tessera_test::read_text(dir.file("config.ini"));
  EXPECT_NE(ini.find(std::string("AudioDevice = ") + kDevice + "\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Volume = 40\n"), std::string::npos) << ini;
  // The list's closed preview shows the longer device name, past where
  // "(system default)" ends.
  const Shot shot = load_shot(chosen);
  EXPECT_GT(shot.count(830, 275, 990, 292, label_pixel), 50);

  // The next start opens that device.
  r = run_program(dir.path, {"--config", dir.file("config.ini"), rom_path()},
                  {"TESSERA_RUN_FRAMES=1", "SDL_AUDIO_DRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("audio output chosen: ") + kDevice), std::string::npos) << r.err;
  // A device that is not there falls back to the system default.
  tessera_test::write_text(dir.file("gone.ini"), "[Sound]\nAudioDevice = Unplugged headphones\n");
  r = run_program(dir.path, {"--config", dir.file("gone.ini"), rom_path()},
                  {"TESSERA_RUN_FRAMES=1", "SDL_AUDIO_DRIVER=dummy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("audio output Unplugged headphones is not connected; using the system default"),
            std::string::npos)
      << r.err;

  // "Restore Defaults" in the footer, then in its dialog: the built-in
  // values replace the volume and the device.
  const std::string dialog = dir.file("dialog.png");
  r = run_launcher_script(dir, "view:settings; wait:3; click:98,818; wait:3; shot:" + dialog + "; click:550,483; wait:3; quit",
                          {});
  ASSERT_EQ(r.status, 0) << r.err;
  ini = tessera_test::read_text(dir.file("config.ini"));
  EXPECT_NE(ini.find("Volume = 100\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("AudioDevice = \n"), std::string::npos) << ini;
  // The dialog sits in the middle over a dimmed page.
  const Shot d = load_shot(dialog);
  EXPECT_GT(d.count(340, 415, 760, 450, text_pixel), 300) << "the dialog's text";
}

// A ROM remembered in rom.cfg that the loader refuses (a 100-byte file): the
// game card shows the loader's reason and where the path came from, PLAY is
// held back with that reason in its tooltip, and the launcher stays open
// until the user quits; rom.cfg is left as it was. So it is with "Skip
// launcher on boot" set, whose start would otherwise end in the error box
// each time. A playable remembered ROM shows no such text.
TEST(program, the_launcher_holds_play_back_for_a_remembered_rom_it_cannot_play) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\nSkipLauncher = 1\n");
  tessera_test::write_text(dir.file("tiny.sfc"), std::string(100, 'x'));
  const std::string remembered = dir.file("tiny.sfc") + "\n";
  tessera_test::write_text(dir.file("rom.cfg"), remembered);
  const std::string card = dir.file("card.png"), tip = dir.file("tip.png"), good = dir.file("good.png");
  // PLAY, then a look with the pointer still on it.
  ProgramRun r =
      run_launcher_script(dir, "wait:3; shot:" + card + "; click:970,818; wait:5; shot:" + tip + "; quit", {});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: action=1 rom=(none)"), std::string::npos) << "quit, not PLAY\n" << r.err;
  EXPECT_EQ(r.err.find("unable to load rom"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), remembered);

  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("rom.cfg"), rom_path() + "\n");
  r = run_launcher_script(dir, "wait:3; shot:" + good + "; quit", {});
  ASSERT_EQ(r.status, 0) << r.err;
  // The last line of the reason, just below the card's picture.
  const Shot refused = load_shot(card), playable = load_shot(good);
  EXPECT_GT(refused.count(40, 365, 420, 390, label_pixel), 150) << "the reason on the game card";
  EXPECT_EQ(playable.count(40, 365, 420, 390, label_pixel), 0);
  EXPECT_GT(load_shot(tip).count(530, 720, 1090, 795, label_pixel), 1000) << "PLAY's tooltip";
}

// --launcher naming a path the game cannot play (a missing file, a folder)
// opens the launcher on that path: the game card is the one the path alone
// gives (its name, the reason) and PLAY is held back, also when rom.cfg
// remembers a ROM that plays. The remembered ROM never takes the named
// path's place on the card, where one click on PLAY would start it.
TEST(program, launcher_named_rom_that_cannot_be_played_stays_on_the_card) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_EQ(mkdir(dir.file("roms").c_str(), 0755), 0);
  const struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"missing", dir.file("nope.sfc")}, {"folder", dir.file("roms")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing remembered: the card of the named path.
    unlink(dir.file("rom.cfg").c_str());
    const std::string alone = dir.file(std::string(c.name) + "-alone.png");
    ProgramRun r = run_launcher_script(dir, "wait:3; shot:" + alone + "; quit", {"--launcher", c.path});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    // A ROM that plays remembered; PLAY, then a look.
    tessera_test::write_text(dir.file("rom.cfg"), rom_path() + "\n");
    const std::string card = dir.file(std::string(c.name) + ".png");
    r = run_launcher_script(dir, "wait:3; shot:" + card + "; click:970,818; wait:5; quit", {"--launcher", c.path},
                            {"TESSERA_RUN_FRAMES=1"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("launcher: action=1 rom=(none)"), std::string::npos) << "quit, not PLAY\n" << r.err;
    EXPECT_EQ(r.err.find("rom resolved"), std::string::npos) << r.err;
    EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), rom_path() + "\n");
    const Shot named = load_shot(alone), shown = load_shot(card);
    ASSERT_EQ(named.w, 1100);
    ASSERT_EQ(shown.w, 1100);
    // The reason, just below the card's picture.
    EXPECT_GT(shown.count(40, 365, 420, 390, label_pixel), 150) << "the reason on the game card";
    // The whole card (picture, reason, file name, save row) as the named
    // path alone gives it.
    int differ = 0;
    for (int y = 124; y < 764; y++)
      for (int x = 24; x < 424; x++) {
        const size_t at = (size_t(y) * 1100 + x) * 3;
        differ += memcmp(&named.rgb[at], &shown.rgb[at], 3) != 0;
      }
    EXPECT_EQ(differ, 0) << "the game card shows another ROM";
  }
}

// rom.cfg holds one line: a ROM path with a line break in it would be read
// back cut, naming some other file, so it is not remembered; the game runs
// all the same.
TEST(program, a_rom_path_with_a_line_break_is_not_remembered) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::vector<uint8_t> rom = tessera_test::read_file(rom_path());
  const std::string odd = dir.file("two\nlines.sfc");
  tessera_test::write_text(odd, std::string(rom.begin(), rom.end()));
  tessera_test::write_text(dir.file("rom.cfg"), "/kept/rom.sfc\n");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), odd}, {"TESSERA_RUN_FRAMES=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("rom.cfg")), "/kept/rom.sfc\n");
}

TEST(program, a_rom_picked_in_the_launcher_becomes_the_mod_target) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  // Two dumps that differ in their last byte: the run starts with a.sfc,
  // the built-in browser picks b.sfc, PLAY commits the mods for it.
  std::vector<uint8_t> rom = tessera_test::read_file(rom_path());
  ASSERT_FALSE(rom.empty());
  tessera_test::write_text(dir.file("a.sfc"), std::string(rom.begin(), rom.end()));
  rom.back() ^= 0xFF;
  tessera_test::write_text(dir.file("b.sfc"), std::string(rom.begin(), rom.end()));
  uint8_t digest[32];
  sha256_compute(rom.data(), rom.size(), digest);
  char b_sha[65];
  digest_hex(digest, 32, b_sha);
  // "Browse For ROM (built-in)", the second file of the folder, "Use
  // selected file", PLAY; the game then runs one frame.
  const std::string script =
      "wait:3; click:224,567; wait:3; click:253,429; wait:2; click:303,725; wait:3; click:970,818; wait:5; quit";
  const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1",
                                        "ZIR_FORCE_USABLE_BOUNDS=1920x1080", "TESSERA_RUN_FRAMES=1",
                                        "ZIR_SCRIPT=" + script};
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--launcher", dir.file("a.sfc")}, env, 90);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("mods: this build names no ROM digest; mods target the ROM " + dir.file("b.sfc") + " (SHA-256 " +
                       b_sha + ")"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("rom resolved: " + dir.file("b.sfc")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos) << r.err;
}

// A ROM the game cannot start (empty, or too short to be a cartridge) that
// rom.cfg remembers is no mod target: its digest would stand for no game; nor
// is a folder rom.cfg names. The start says why (not that no ROM is known),
// and the launcher opens without a Mods view, as it does while no ROM is
// known.
TEST(program, a_remembered_rom_that_cannot_be_played_is_no_mod_target) {
  const struct {
    const char* name;
    std::string bytes, why;
    bool folder;
  } cases[] = {
      {"empty.sfc", "", "the file is empty", false},
      {"tiny.sfc", std::string(100, 'x'), "ROM too small (100 bytes)", false},
      {"roms", "", "it is a folder, not a ROM file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    put_mod(dir, "fit.pkg", rom_sha256_text());
    if (c.folder)
      ASSERT_EQ(mkdir(dir.file(c.name).c_str(), 0755), 0);
    else
      tessera_test::write_text(dir.file(c.name), c.bytes);
    tessera_test::write_text(dir.file("rom.cfg"), dir.file(c.name) + "\n");
    const std::string shot = dir.file("dash.png");
    ProgramRun r = run_launcher_script(dir, "wait:3; shot:" + shot + "; quit", {});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("mods: the ROM " + dir.file(c.name) + " cannot be played (" + c.why +
                         "): mods target no ROM until one that plays is chosen"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("mods target the ROM"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no ROM is known yet"), std::string::npos) << r.err;
    const Shot dash = load_shot(shot);
    ASSERT_EQ(dash.w, 1100);
    EXPECT_GT(dash.count(852, 35, 956, 60, nav_button), 1000) << "Settings";
    EXPECT_EQ(dash.count(736, 35, 840, 60, nav_button), 0) << "no Mods";
  }
}

// A ZIP archive named as the ROM, large or too small to be a cartridge: the
// mods' line gives the reason the load gives (the archive), before it, and
// names no mod target.
TEST(program, a_zip_named_as_the_rom_is_no_mod_target_for_the_reason_the_load_gives) {
  const char* const why = "it is a ZIP archive, not a ROM; extract the .sfc or .smc file from it first";
  const struct {
    const char* name;
    size_t bytes;  // after the ZIP signature
  } cases[] = {{"game.zip", 40000}, {"small.zip", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    put_mod(dir, "fit.pkg", rom_sha256_text());
    const std::string zip = dir.file(c.name);
    tessera_test::write_text(zip, std::string("PK\x03\x04", 4) + std::string(c.bytes, '\x11'));
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), zip}, {"SDL_VIDEODRIVER=dummy"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    const size_t mods = r.err.find("mods: the ROM " + zip + " cannot be played (" + why +
                                   "): mods target no ROM until one that plays is chosen\n");
    const size_t load = r.err.find("Error: unable to load rom '" + zip + "': " + why + "\n");
    EXPECT_NE(mods, std::string::npos) << r.err;
    EXPECT_NE(load, std::string::npos) << r.err;
    EXPECT_LT(mods, load) << r.err;
    EXPECT_EQ(r.err.find("mods target the ROM"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("too small"), std::string::npos) << r.err;
  }
}

// A ROM rom.cfg remembers that is gone since is named, with the reason, and
// not taken for no ROM at all.
TEST(program, a_remembered_rom_that_is_gone_is_named_as_the_mods_start) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  put_mod(dir, "fit.pkg", rom_sha256_text());
  tessera_test::write_text(dir.file("rom.cfg"), dir.file("gone.sfc") + "\n");
  ProgramRun r = run_launcher_script(dir, "wait:3; quit", {});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("mods: this build names no ROM digest, and the ROM " + dir.file("gone.sfc") +
                       " cannot be read (No such file or directory); mods open once a ROM is chosen"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("no ROM is known yet"), std::string::npos) << r.err;
}

// A run given its config.ini with --config keeps its files in the folder it
// was started in: the keys and the remembered ROM the launcher writes there
// are the ones the game reads, and nothing lands beside the executable.
TEST(program, a_config_run_shares_keybinds_and_rom_cfg_with_the_launcher_in_its_working_folder) {
  TempDir dir;
  const std::string work = dir.file("work"), bin = dir.file("bin");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string cfg = work + "/config.ini";
  tessera_test::write_text(cfg, "[General]\n");
  tessera_test::write_text(work + "/keybinds.ini", "[player1]\nb = Q\n");
  const std::vector<std::string> env = {"APPIMAGE=" + bin + "/Tessera.AppImage", "SDL_AUDIO_DRIVER=dummy",
                                        "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                        "ZIR_SCRIPT=wait:3; click:970,818; wait:5; quit", "TESSERA_RUN_FRAMES=1"};
  // PLAY in the launcher: the keybinds.ini it edits (the working folder's)
  // and the rom.cfg it writes are the game's.
  ProgramRun r = run_program(work, {"--config", cfg, "--launcher", rom_path()}, env);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: action=0"), std::string::npos) << r.err;
  const std::string remembered = tessera_test::read_text(work + "/rom.cfg");
  EXPECT_NE(remembered.find("/e2e_cart.bin\n"), std::string::npos) << remembered;
  for (const char* name : {"keybinds.ini", "rom.cfg", "config.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(access((bin + "/" + name).c_str(), F_OK), 0) << "written beside the executable";
  }
  // SkipLauncher starts the ROM remembered in the working folder, and the
  // game (without the launcher this time) reads the keys there.
  tessera_test::write_text(cfg, "[General]\nSkipLauncher = 1\n");
  remove((bin + "/rom.cfg").c_str());
  remove((bin + "/keybinds.ini").c_str());
  r = run_program(work, {"--config", cfg}, env);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher skipped (SkipLauncher=1, cached rom)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[Keybinds] Loaded keybinds.ini\n"), std::string::npos) << r.out;
  EXPECT_NE(access((bin + "/keybinds.ini").c_str(), F_OK), 0) << "written beside the executable";
  EXPECT_NE(r.err.find("exit: RUN_FRAMES reached after 1 frames"), std::string::npos) << r.err;
}

// The user without a gamepad: player 1 is set to a gamepad, as the launcher
// shows by default, and yet plays with the keyboard after PLAY and on later
// direct starts: B held on the keyboard (Z) turns the test cartridge's
// backdrop red. Nothing was changed in the launcher: config.ini stays as it
// was.
TEST(program, the_keyboard_plays_player_one_after_the_launcher_without_a_gamepad) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!getenv("DISPLAY") || !driver || strcmp(driver, "x11") != 0) GTEST_SKIP() << "needs an X server (the xvfb run)";
  TempDir dir;
  const std::string start = "[General]\n[Controller]\nSourceP1 = 2\n";
  tessera_test::write_text(dir.file("config.ini"), start);
  const std::string log = dir.file("presents.csv");
  // PLAY in the launcher's footer. The run ends once the picture changed; a
  // run in which the key does nothing ends at the run's backstop.
  const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1",
                                        "ZIR_FORCE_USABLE_BOUNDS=1920x1080", "ZIR_SCRIPT=wait:3; click:970,818; wait:5; quit",
                                        "TESSERA_PRESENT_LOG=" + log};
  const struct Run {
    const char* name;
    std::vector<std::string> args;
  } runs[] = {
      {"PLAY in the launcher", {"--config", dir.file("config.ini"), "--launcher", rom_path()}},
      {"a later direct start", {"--config", dir.file("config.ini"), "--no-launcher", rom_path()}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    remove(log.c_str());
    size_t before = 0;  // presents logged before the key went down
    bool changed = false, pressed = false;
    unsigned watches = 0;  // the watch runs between short pauses of the runner
    ProgramRun r = run_program(dir.path, run.args, env, 240, [&](int pid, const std::string&) {
      // Reading the log at every watch is dear: every tenth is enough.
      if (changed || watches++ % 10 != 0) return;
      const std::vector<uint32_t> crcs = present_crcs(log);
      if (crcs.size() < 2) return;  // the game's picture is not up yet
      if (!before) before = crcs.size();
      for (size_t i = before; i < crcs.size(); i++) changed = changed || crcs[i] != crcs[before - 1];
      if (changed) {
        tessera_test::x11_send_key("Kestrelix", "z", false);
        kill(pid, SIGTERM);  // ends the run as closing the window does
        return;
      }
      // Held from the first press the window takes; the server repeats it.
      if (!pressed) pressed = tessera_test::x11_send_key("Kestrelix", "z", true);
    });
    tessera_test::x11_release_keys();
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("[Gamepad] SDL reports 0 joystick(s)"), std::string::npos) << r.out;
    EXPECT_TRUE(before > 0) << "the game's picture never came up\n" << r.err;
    EXPECT_TRUE(changed) << "the held key did not change the picture\n" << r.err;
  }
  EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), start);
}

// A host key does not also press the pad: with B bound to Up in keybinds.ini,
// Ctrl+Up (window bigger) held leaves the picture as it was, also when Ctrl
// is let go first and Up goes on repeating alone; Up pressed afresh then
// turns the backdrop red. Ctrl+R (reset) pressed after the keys shows, on
// standard error, that they have arrived. The keys are pressed on the X
// server's keyboard, as a user's are: the focus and keymap notices a busy
// program gets in the middle of them (on which SDL asks the server which
// keys are down) find Ctrl and Up held as the program was told, and a key
// held down repeats as the server repeats it.
TEST(program, a_host_key_does_not_press_the_pad) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (!getenv("DISPLAY") || !driver || strcmp(driver, "x11") != 0) GTEST_SKIP() << "needs an X server (the xvfb run)";
  struct Key {
    const char* name;  // nullptr: until the program has had Up's repeats
    bool down;
  };
  const struct Case {
    const char* name;
    std::vector<Key> keys;  // sent once the picture is up
  } cases[] = {
      {"Ctrl+Up held", {{"Control_L", true}, {"Up", true}, {"r", true}, {"r", false}}},
      {"Ctrl let go first, Up repeating on",
       {{"Control_L", true},
        {"Up", true},
        {"Control_L", false},
        {nullptr, true},
        {"Control_L", true},
        {"r", true},
        {"r", false},
        {"Control_L", false}}},
  };
  // SDL's own event log tells when the program had the repeats (the server
  // starts them once the key has been down a while).
  const std::string up_repeat = "repeat=true scancode=" + std::to_string(int(SDL_SCANCODE_UP)) + " ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[KeyMap]\nWindowBigger = Ctrl+Up\nReset = Ctrl+r\n");
    tessera_test::write_text(dir.file("keybinds.ini"), "[player1]\nb = Up\n");
    const std::string log = dir.file("presents.csv");
    const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "TESSERA_PRESENT_LOG=" + log,
                                          "SDL_EVENT_LOGGING=1"};
    enum { kWaitPicture, kSend, kWaitReset, kHold, kWaitRed, kDone } phase = kWaitPicture;
    uint32_t blue = 0;
    size_t next = 0;  // the next of the case's keys
    size_t mark = 0;
    unsigned watches = 0;  // the watch runs between short pauses of the runner
    auto key = [&](const char* name, bool down) { return tessera_test::x11_send_key("Kestrelix", name, down); };
    ProgramRun r = run_program(
        dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()}, env, 240,
        [&](int pid, const std::string& err) {
          // Reading the log at every watch is dear: every tenth is enough.
          if (phase == kDone || watches++ % 10 != 0) return;
          const std::vector<uint32_t> crcs = present_crcs(log);
          switch (phase) {
            case kWaitPicture:
              if (crcs.size() < 2) return;  // the game's picture is not up yet
              blue = crcs.back();
              if (!key(c.keys[0].name, c.keys[0].down)) return;  // the window cannot take the focus yet
              next = 1;
              phase = kSend;
              [[fallthrough]];
            case kSend:
              for (; next < c.keys.size(); next++) {
                if (!c.keys[next].name) {
                  if (!mark) mark = err.size();
                  if (err.find(up_repeat, mark) == std::string::npos) return;
                  continue;
                }
                key(c.keys[next].name, c.keys[next].down);
              }
              phase = kWaitReset;
              return;
            case kWaitReset:
              if (err.find("console reset") == std::string::npos) return;
              mark = crcs.size();
              phase = kHold;
              return;
            case kHold:
              // Thirty frames with the keys as they were left, well past the
              // reset, and the picture blue: Ctrl+Up repeating may take the
              // window to its largest, and the notice that says so covers
              // the picture for a while; a backdrop B turned red stays red.
              if (crcs.size() < mark + 30 || crcs.back() != blue) return;
              key("Up", false);
              key("Control_L", false);
              key("Up", true);
              mark = crcs.size();
              phase = kWaitRed;
              return;
            case kWaitRed:
              for (size_t i = mark; i < crcs.size(); i++) {
                if (crcs[i] != blue) {
                  key("Up", false);
                  phase = kDone;
                  kill(pid, SIGTERM);  // ends the run as closing the window does
                  return;
                }
              }
              return;
            case kDone: return;
          }
        });
    tessera_test::x11_release_keys();
    EXPECT_FALSE(r.timed_out);
    ASSERT_NE(phase, kWaitPicture) << "the game's picture never came up\n" << r.err;
    ASSERT_NE(phase, kSend) << "Up held down did not repeat\n" << r.err;
    ASSERT_NE(phase, kWaitReset) << "Ctrl+R did not reset the console\n" << r.err;
    ASSERT_NE(phase, kHold) << "Up, taken by Ctrl+Up, pressed the pad's Up (B): the picture stayed "
                            << std::hex << present_crcs(log).back() << ", not blue " << blue << std::dec << "\n"
                            << r.err;
    EXPECT_EQ(phase, kDone) << "Up alone did not press B\n" << r.err;
  }
}

// Sound switched off in config.ini (the remedy for a machine without a sound
// device) stays off through the launcher's PLAY, also after "Restore
// Defaults" (the launcher has no sound switch to turn it back on with), and
// the game then starts on such a machine: SDL's disk driver writing into a
// folder that does not exist opens no device.
TEST(program, sound_switched_off_stays_off_through_the_launcher) {
  const struct Case {
    const char* name;
    const char* script;
    const char* volume;  // the restore did happen: the built-in volume is back
  } cases[] = {
      {"PLAY", "wait:3; click:970,818; wait:5; quit", "Volume = 40\n"},
      // The footer's "Restore Defaults", the dialog's, then PLAY.
      {"Restore Defaults, then PLAY",
       "view:settings; wait:3; click:98,818; wait:3; click:550,483; wait:3; click:970,818; wait:5; quit",
       "Volume = 100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[Sound]\nEnableAudio = 0\nVolume = 40\n");
    ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), "--launcher", rom_path()},
                               {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + dir.file("none/audio.raw"),
                                "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                std::string("ZIR_SCRIPT=") + c.script, "TESSERA_RUN_FRAMES=1"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("launcher: action=0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("audio disabled in config"), std::string::npos) << r.err;
    const std::string ini = tessera_test::read_text(dir.file("config.ini"));
    EXPECT_NE(ini.find("EnableAudio = 0\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find(c.volume), std::string::npos) << ini;
  }
}

// config.ini edited by hand while the launcher is open (sound switched off,
// as the remedy for a machine without sound says, another volume, a bigger
// window) keeps those edits when the launcher closes; what was changed in
// the launcher itself (the volume Restore Defaults puts back) is written.
TEST(program, the_launcher_keeps_what_was_edited_in_config_ini_while_it_was_open) {
  const struct Case {
    const char* name;
    const char* script;  // before the launcher is closed
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing changed in the launcher", "wait:3; ", {"EnableAudio = 0\n", "Volume = 42\n", "WindowScale = 5\n"}},
      // The footer's "Restore Defaults", then the dialog's.
      {"Restore Defaults", "view:settings; wait:3; click:98,818; wait:3; click:550,483; wait:3; ",
       {"EnableAudio = 0\n", "Volume = 100\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cfg = dir.file("config.ini"), open = dir.file("open.png");
    tessera_test::write_text(cfg, "[Sound]\nEnableAudio = 1\nVolume = 40\n[Graphics]\nWindowScale = 3\n");
    // Once the launcher shows its page the file is edited, then the window
    // is closed (SIGTERM arrives as a close request); the long wait is only
    // a backstop.
    const std::string script = std::string(c.script) + "shot:" + open + "; wait:100000; quit";
    bool edited = false;
    ProgramRun r = run_program(dir.path, {"--config", cfg},
                               {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                                "ZIR_SCRIPT=" + script},
                               240, [&](int pid, const std::string& err) {
                                 if (edited || err.find("[dbg] shot -> " + open) == std::string::npos) return;
                                 tessera_test::write_text(
                                     cfg, "[Sound]\nEnableAudio = 0\nVolume = 42\n[Graphics]\nWindowScale = 5\n");
                                 edited = true;
                                 kill(pid, SIGTERM);
                               });
    ASSERT_TRUE(edited) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("exit: player quit from the launcher"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
    const std::string ini = tessera_test::read_text(cfg);
    for (const std::string& line : c.lines) EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
  }
}

// A run in which the player changed only the volume (the volume demo is
// Keypad - pressed once) leaves config.ini as it was apart from Volume: no
// settings nobody set are added (the next launcher shows the players'
// sources as before), and a line edited by hand while the launcher was open
// stays through the quit's rewrite.
TEST(program, a_run_that_changes_only_the_volume_rewrites_only_the_volume) {
  const struct Case {
    const char* name;
    bool launcher;
    std::string before, edit, after;  // edit: written once the launcher shows its page ("" none)
  } cases[] = {
      // The renderer OutputMethod names is the run's, not written as Renderer.
      {"without the launcher", false,
       "[General]\nAutosave = 0\n[Graphics]\nOutputMethod = SDL-Software\n\n[Sound]\n# loud\nVolume = 80\n", "",
       "[General]\nAutosave = 0\n[Graphics]\nOutputMethod = SDL-Software\n\n[Sound]\n# loud\nVolume = 75\n"},
      {"sound switched off by hand while the launcher is open", true, "[Sound]\nEnableAudio = 1\nVolume = 100\n",
       "[Sound]\nEnableAudio = 0\nVolume = 40\n", "[Sound]\nEnableAudio = 0\nVolume = 95\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cfg = dir.file("config.ini"), open = dir.file("open.png"), log = dir.file("presents.csv");
    tessera_test::write_text(cfg, c.before);
    std::vector<std::string> args = {"--config", cfg, c.launcher ? "--launcher" : "--no-launcher", rom_path()};
    std::vector<std::string> env = {"SDL_AUDIO_DRIVER=dummy", "TESSERA_VOLUME_DEMO=3", "TESSERA_PRESENT_LOG=" + log};
    if (c.launcher) {
      for (const char* e : {"ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080"}) env.push_back(e);
      env.push_back("ZIR_SCRIPT=wait:3; shot:" + open + "; wait:10; click:970,818; wait:5; quit");
    }
    // The file is edited once the launcher shows its page; the window is
    // closed (SIGTERM arrives as a close request) once the game has played
    // well past the volume demo's frame.
    bool edited = c.edit.empty(), closed = false;
    ProgramRun r = run_program(dir.path, args, env, 240, [&](int pid, const std::string& err) {
      if (!edited && err.find("[dbg] shot -> " + open) != std::string::npos) {
        tessera_test::write_text(cfg, c.edit);
        edited = true;
      }
      if (edited && !closed && present_crcs(log).size() >= 30) closed = kill(pid, SIGTERM) == 0;
    });
    ASSERT_TRUE(closed) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
    EXPECT_EQ(tessera_test::read_text(cfg), c.after);
  }
}

// Restore Defaults in the launcher writes the built-in renderer as "auto",
// as README and the program's own writer say; never an empty Renderer line.
// OutputMethod = SDL goes with it only where the file chose another output
// or renderer: a file that names no output method is not given one.
TEST(program, restore_defaults_writes_the_renderer_as_auto) {
  const struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"[Graphics]\nRenderer = auto\n", "[Graphics]\nRenderer = auto\n"},
      {"[Graphics]\nRenderer = software\n", "[Graphics]\nRenderer = auto\nOutputMethod = SDL\n"},
      {"[Graphics]\nWindowScale = 2\n", "[Graphics]\nWindowScale = 2\nRenderer = auto\n"},
      {"[Graphics]\nOutputMethod = OpenGL\n", "[Graphics]\nOutputMethod = SDL\nRenderer = auto\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), c.before);
    // The footer's "Restore Defaults", then the dialog's.
    ProgramRun r = run_launcher_script(dir, "view:settings; wait:3; click:98,818; wait:3; click:550,483; wait:3; quit", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), c.after);
  }
}

// A config.ini the player cannot read (mode 000) or made read-only, with the
// launcher run by a user without root: the launcher says so above the
// dashboard's and the Settings page's cards, in the warning colour, with
// what it means (changes made there are not kept), and on standard error.
// A setting changed in it (Restore Defaults brings the volume back to 100)
// leaves the file's bytes and mode as they were, said once as the launcher
// closes. A readable file shows no such line.
TEST(program, the_launcher_says_when_config_ini_cannot_be_read_or_written) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const struct Case {
    const char* name;
    mode_t mode;
    const char* said;  // after the file's name ("" nothing)
  } cases[] = {
      {"unreadable", 0, " cannot be read (Permission denied): the game starts with its built-in settings, and changes "
                        "made here will not be kept."},
      {"read-only", 0444, " is read-only: changes made here will not be kept."},
      {"readable and writable", 0644, ""},
  };
  // The notice's line, between the header's rule and the cards.
  auto warning = [](int r, int g, int b) { return r > 180 && g > 110 && g < 200 && b < 110; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string cfg = dir.file("config.ini"), dash = dir.file("dash.png"), settings = dir.file("settings.png");
    const std::string text = "[Sound]\nVolume = 40\n";
    tessera_test::write_text(cfg, text);
    ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(cfg.c_str(), c.mode), 0);
    tessera_test::ChildResult r = run_program_as_nobody(
        dir.path, {"--config", cfg},
        {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
         "ZIR_SCRIPT=wait:3; shot:" + dash + "; view:settings; wait:3; shot:" + settings +
             "; click:98,818; wait:3; click:550,483; wait:3; quit"});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
    if (*c.said) {
      EXPECT_NE(r.err.find("[gantry] " + cfg + c.said + "\n"), std::string::npos) << r.err;
      if (c.mode == 0444) {
        // The launcher's own write as it closes and the game's keys after
        // it meet the same read-only file: said once.
        EXPECT_NE(r.err.find("[gantry] " + cfg + " is left as it is: " + cfg + " is read-only\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Warning: not rewriting config file " + cfg), std::string::npos) << r.err;
      }
    } else {
      EXPECT_EQ(r.err.find("changes made here will not be kept"), std::string::npos) << r.err;
    }
    for (const std::string& shot : {dash, settings}) {
      SCOPED_TRACE(shot);
      const Shot s = load_shot(shot);
      ASSERT_EQ(s.w, 1100);
      const int lit = s.count(24, 118, 1076, 148, warning);
      if (*c.said) {
        EXPECT_GT(lit, 300);
      } else {
        EXPECT_EQ(lit, 0);
      }
    }
    EXPECT_EQ(mode_of(cfg), c.mode);
    if (*c.said) {
      EXPECT_EQ(tessera_test::read_text(cfg), text);  // read as root
    } else {
      EXPECT_NE(tessera_test::read_text(cfg).find("Volume = 100\n"), std::string::npos);
    }
  }
}

// A key captured in the launcher that another binding has: the launcher
// says which binding lost it (on standard error and under the binding
// table), and the files say the same. A hotkey on the pads' B key takes it
// from both players' B; a pad button on Fast-forward's key takes it from
// Fast-forward.
TEST(program, the_launcher_says_which_binding_a_captured_key_was_taken_from) {
  const struct Case {
    const char* name;
    const char* script;
    const char* said;
    std::vector<std::string> keys, config;  // lines of keybinds.ini and config.ini afterwards
    bool on_the_controller_page;
  } cases[] = {
      {"a hotkey on the pads' B key", "view:settings; wait:3; caphk:4; wait:1; key:z; wait:3; ",
       "[gantry] hotkeys: Z moved from Player 1 B to Fast-forward: Player 1 B has no key now. Z moved from Player 2 B "
       "to Fast-forward: Player 2 B has no key now.\n",
       {"[player1]\na       = X\nb       = None\n", "[player2]\na       = X\nb       = None\n"},
       {"Turbo = Z\n"},
       false},
      {"a pad button on Fast-forward's key", "view:controller; wait:3; capbtn:4; wait:1; key:tab; wait:3; ",
       "[gantry] keys: Tab moved from Fast-forward to Player 1 A: Fast-forward has no key now.\n",
       {"[player1]\na       = Tab\nb       = Z\n", "[player2]\na       = X\nb       = Z\n"},
       {"Turbo = None\n"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Player 1 on the keyboard: the binding table shows keys.
    tessera_test::write_text(dir.file("config.ini"), "[Controller]\nSourceP1 = 1\n");
    const std::string shot = dir.file("after.png");
    ProgramRun r = run_launcher_script(dir, std::string(c.script) + "shot:" + shot + "; quit", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
    const std::string keys = tessera_test::read_text(dir.file("keybinds.ini"));
    for (const std::string& line : c.keys) EXPECT_NE(keys.find(line), std::string::npos) << line << keys;
    const std::string ini = tessera_test::read_text(dir.file("config.ini"));
    for (const std::string& line : c.config) EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    if (c.on_the_controller_page) {
      // Under the binding table, in the warning colour.
      auto warning = [](int r, int g, int b) { return r > 180 && g > 110 && g < 200 && b < 110; };
      EXPECT_GT(load_shot(shot).count(40, 550, 700, 610, warning), 200);
    }
  }
}

// Auto Map captures one row after another until it is stopped: Escape, the
// "Cancel Auto Map" button and leaving the page each end it at once, and a
// key pressed afterwards binds no row.
TEST(program, launcher_auto_map_stops_at_escape_cancel_or_leaving_the_page) {
  const struct Case {
    const char* name;
    const char* stop;
  } cases[] = {
      {"Escape", "key:escape"},
      {"Cancel Auto Map", "click:121,533"},
      {"the header's Back", "click:1020,47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[Controller]\nSourceP1 = 1\n");
    // "Auto Map All" under the binding table; W for Up, then the stop, then K.
    const std::string script = std::string("view:controller; wait:3; click:107,533; wait:3; key:w; wait:3; ") + c.stop +
                               "; wait:3; key:k; wait:3; quit";
    ProgramRun r = run_launcher_script(dir, script, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
    const std::string keys = tessera_test::read_text(dir.file("keybinds.ini"));
    EXPECT_NE(keys.find("[player1]\na       = X\nb       = Z\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("up      = W\ndown    = Down\nleft    = Left\n"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("= K\n"), std::string::npos) << keys;
  }
}

namespace {

// Dear ImGui's modal title bar: the built-in file browser is open.
bool browser_title(int r, int g, int b) { return std::abs(r - 41) <= 16 && std::abs(g - 74) <= 16 && std::abs(b - 122) <= 16; }
bool warning_text(int r, int g, int b) { return r > 180 && g > 110 && g < 200 && b < 110; }

}  // namespace

// The game card's Import takes back every copy of the save the program keeps,
// also the ".bak" ones, picked from the list or typed; after each Import the
// card says which save was replaced and the name its bytes are kept under (so
// does standard error). Escape closes the browser without an answer.
TEST(program, launcher_import_takes_any_kept_copy_and_says_what_came_of_it) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
  // Saves of the game's battery size (8 KiB): no size warning.
  const std::string save(8192, 'A'), backup(8192, 'B'), cleared_backup(8192, 'C');
  tessera_test::write_text(dir.file("saves/save.srm"), save);
  tessera_test::write_text(dir.file("saves/save.srm.bak"), backup);
  tessera_test::write_text(dir.file("saves/save.srm.cleared.bak"), cleared_backup);
  const std::string open = dir.file("open.png"), picked = dir.file("picked.png"), typed = dir.file("typed.png"),
                    escaped = dir.file("escaped.png");
  // Import on the save row; the second row of the list (save.srm.bak) and
  // "Use selected file"; Import again, the other copy's path typed into the
  // file field (it has the keys from the start) and "Use selected file";
  // Import once more, then Escape.
  const std::string script = "wait:3; click:265,662; wait:3; shot:" + open + "; click:280,403; wait:2; click:303,725; wait:3; shot:" +
                             picked + "; click:265,662; wait:3; text:" + dir.file("saves/save.srm.cleared.bak") +
                             "; wait:2; click:303,725; wait:3; shot:" + typed + "; click:265,662; wait:3; key:escape; wait:3; shot:" +
                             escaped + "; quit";
  ProgramRun r = run_launcher_script(dir, script, {"--launcher", tessera_test::fixture_dir() + "/gen_rom.bin"},
                                     {"GANTRY_BUILTIN_FILE_PICKER=1"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[launcher] Import: Imported save.srm.bak into save.srm; the save it replaced is kept as "
                       "save.srm.replaced. The backup save.srm.bak is left as it was.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[launcher] Import: Imported save.srm.cleared.bak into save.srm; the save it replaced is kept "
                       "as save.srm.replaced.1. The backup save.srm.bak is left as it was.\n"),
            std::string::npos)
      << r.err;
  // Which of the 8 KiB files a save holds: its first byte, or "" when missing.
  auto holds = [&](const char* name) { return tessera_test::read_text(dir.file(name)).substr(0, 1); };
  EXPECT_EQ(tessera_test::read_text(dir.file("saves/save.srm")).size(), 8192u);
  EXPECT_EQ(holds("saves/save.srm"), "C");
  EXPECT_EQ(holds("saves/save.srm.replaced"), "A");
  EXPECT_EQ(holds("saves/save.srm.replaced.1"), "B");
  EXPECT_EQ(holds("saves/save.srm.bak"), "B") << "the backup is left as it was";

  // The message stands on the game card between "Browse For ROM" and the save
  // row, in the success colour; the browser is gone after Escape.
  const Shot before = load_shot(open), after_pick = load_shot(picked), after_typing = load_shot(typed),
             after_escape = load_shot(escaped);
  ASSERT_EQ(after_pick.w, 1100);
  EXPECT_GT(before.count(200, 118, 900, 145, browser_title), 5000) << "the browser's title bar";
  auto success_text = [](int r, int g, int b) { return r < 130 && g > 170 && b > 110 && b < 200; };
  EXPECT_GT(after_pick.count(40, 500, 410, 640, success_text), 300);
  EXPECT_GT(after_typing.count(40, 500, 410, 640, success_text), 300);
  EXPECT_EQ(after_pick.count(40, 500, 410, 640, warning_text), 0);
  EXPECT_EQ(after_escape.count(200, 118, 900, 145, browser_title), 0);
  EXPECT_GT(after_escape.count(40, 500, 410, 640, success_text), 300) << "Escape changed nothing";
}

// The save folder held from before the start (a copy stopped with Ctrl+Z in
// the middle of its write) and the game killed later: once the hold has
// lasted the ten seconds the quit would wait, the run's battery RAM is in a
// file of its own, "<save>.blocked", kept up to date, so the kill loses
// none of it; the save is not written past the lock. The next start names
// that copy on the launcher's Save row and as the game starts.
TEST(program, a_run_killed_while_the_save_folder_is_held_keeps_its_battery_ram_in_a_file) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string name = save.substr(dir.path.size() + 1), file = name.substr(name.rfind('/') + 1);
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  const int holder = open(dir.file("saves").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  Background game(dir.path, "game", {"--config", dir.file("config.ini"), "--script", dir.file("idle.txt"), battery_rom()});
  // The start's count (0x41) reaches the run's own copy, not the save, and
  // the run says so (the line comes just after the copy).
  const std::string kept_line = "[saves] another program has held the folder saves for 10 s (another copy of this "
                                "program stopped in the middle of a write?); " + name + " is written once it lets go, "
                                "and until then this run's battery RAM is kept in " + name + ".blocked, up to date, so "
                                "that a crash or a kill does not lose it\n";
  ASSERT_TRUE(tessera_test::wait_until(
      [&] {
        return tessera_test::read_text(save + ".blocked") == battery_image(0x41) &&
               game.err().find(kept_line) != std::string::npos;
      },
      120, 20000))
      << game.err();
  const int status = game.end(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x40)) << "written past another program's lock";
  close(holder);

  ProgramRun launcher = run_launcher_script(dir, "wait:3; quit", {"--launcher", battery_rom()});
  EXPECT_NE(launcher.err.find("[Launcher] Save: An earlier run's battery RAM is kept in " + file +
                              ".blocked, newer than the save (another program held the save folder, and that run "
                              "could not write the save). Import takes it back.\n"),
            std::string::npos)
      << launcher.err;
  ProgramRun next = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("[saves] an earlier run's battery RAM is kept in " + name + ".blocked, newer than the save " +
                          name + " (another program held the save folder, and that run could not write the save); "
                          "the launcher's Import (Save row) takes it back\n"),
            std::string::npos)
      << next.err;
}

// A start right after a copy of the game was killed in the middle of its
// battery write (its temporary file complete, the rename not made: as a
// crash or a power cut leaves it): the launcher keeps the killed run's
// battery RAM at once as "<save>.interrupted" and names it on the Save row;
// Import takes it back, and the game plays on from it.
TEST(program, a_restart_right_after_a_killed_battery_write_names_its_ram_and_import_takes_it_back) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string name = save.substr(dir.path.size() + 1), file = name.substr(name.rfind('/') + 1);
  ASSERT_TRUE(tessera_test::make_file_old(save, 60));
  const std::string temp = save + ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  tessera_test::write_text(temp, battery_image(0x47));
  const std::string card = dir.file("card.png"), imported = dir.file("imported.png");
  // Import on the save row, the copy's path typed into the file field, "Use
  // selected file".
  ProgramRun launcher = run_launcher_script(
      dir,
      "wait:3; shot:" + card + "; click:265,705; wait:3; text:" + save + ".interrupted; wait:2; click:303,725; "
      "wait:3; shot:" + imported + "; quit",
      {"--launcher", battery_rom()}, {"GANTRY_BUILTIN_FILE_PICKER=1"});
  ASSERT_FALSE(launcher.timed_out);
  EXPECT_EQ(launcher.err.find("Dear ImGui"), std::string::npos) << launcher.err;
  EXPECT_NE(launcher.err.find("[saves] " + name + temp.substr(save.size()) + ", left by a write of " + name +
                              " that did not finish, holds battery RAM no other file holds; it is kept as " + name +
                              ".interrupted, which the launcher's Import (Save row) takes back\n"),
            std::string::npos)
      << launcher.err;
  EXPECT_NE(launcher.err.find("[Launcher] Save: An unfinished write of the save is kept in " + file +
                              ".interrupted, newer than the save (a run of the game, or the launcher's Import, was "
                              "ended in the middle of it). Import takes it back.\n"),
            std::string::npos)
      << launcher.err;
  EXPECT_NE(launcher.err.find("[launcher] Import: Imported " + file + ".interrupted into " + file +
                              "; the save it replaced is kept as " + file + ".replaced."),
            std::string::npos)
      << launcher.err;
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x47));
  // The row's line, in the warning colour, stood above the save row until
  // the Import.
  const Shot before = load_shot(card), after = load_shot(imported);
  ASSERT_EQ(before.w, 1100);
  EXPECT_GT(before.count(40, 560, 410, 650, warning_text), 300);
  EXPECT_EQ(after.count(40, 560, 410, 650, warning_text), 0);
  ProgramRun next = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err.find("newer than the save"), std::string::npos) << next.err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x48)) << next.err;
}

// Installing a ".snesmod" the Mods view cannot install names the file, says
// it is not installed and why, in the view and on standard error.
TEST(program, a_mod_archive_that_cannot_be_installed_is_named_with_the_reason) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_EQ(system(("mkdir -p '" + dir.file("mods/preloaded") + "'").c_str()), 0);
  // A ZIP with nothing in it: its end record alone.
  tessera_test::write_text(dir.file("mods/preloaded/empty.snesmod"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const std::string shot = dir.file("mods.png");
  // Mods in the header; "Install .snesmod" (the browser opens where the
  // archive lies); the archive, second row after the packages folder; "Use
  // selected file".
  const std::string script = "wait:3; click:904,47; wait:3; click:92,309; wait:3; click:292,403; wait:2; "
                             "click:303,725; wait:3; shot:" + shot + "; quit";
  ProgramRun r = run_launcher_script(dir, script, {"--launcher", tessera_test::fixture_dir() + "/gen_rom.bin"},
                                     {"GANTRY_BUILTIN_FILE_PICKER=1"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mods: mods/preloaded/empty.snesmod: not installed: archive has no root manifest.toml\n"),
            std::string::npos)
      << r.err;
  // The status line under the buttons reads "empty.snesmod: not installed:
  // archive has no root manifest.toml": the reason alone ends left of x 300.
  const Shot mods = load_shot(shot);
  ASSERT_EQ(mods.w, 1100);
  EXPECT_GT(mods.count(24, 335, 300, 353, warning_text), 300);
  EXPECT_GT(mods.count(300, 335, 600, 353, warning_text), 100);
}

// A key name the game does not know in keybinds.ini (a typing slip) and a
// button it does not know are shown on the controller page, before anything
// writes the file, in the words the game says them with at its start.
TEST(program, the_launcher_shows_the_keybinds_lines_the_game_does_not_take) {
  TempDir dir;
  // Player 1 on the keyboard: the binding table shows keys.
  tessera_test::write_text(dir.file("config.ini"), "[Controller]\nSourceP1 = 1\n");
  const std::string keys = "[player1]\nleft = Lfet\nlfet = A\n";
  tessera_test::write_text(dir.file("keybinds.ini"), keys);
  const std::string said[] = {"keybinds.ini:2: left: Unknown key: 'Lfet'", "keybinds.ini:3: Unknown button: 'lfet'"};
  const std::string shot = dir.file("controller.png");
  ProgramRun r = run_launcher_script(dir, "view:controller; wait:5; shot:" + shot + "; quit", {});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
  for (const std::string& line : said) EXPECT_NE(r.err.find("[gantry] keybinds: " + line + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("keybinds.ini")), keys) << "nothing wrote the file yet";
  // Two lines under the binding table, in the warning colour.
  const Shot page = load_shot(shot);
  ASSERT_EQ(page.w, 1100);
  EXPECT_GT(page.count(40, 555, 420, 575, warning_text), 200);
  EXPECT_GT(page.count(40, 575, 420, 595, warning_text), 200);

  // The game says the same at its start.
  r = run_program(dir.path, {"--config", dir.file("config.ini"), "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& line : said) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
}

// A hotkey capture that takes the key from another hotkey says so at the foot
// of the Settings page's hotkeys card, which is scrolled so that the notice
// shows whole (at 1100 x 880 the card runs past the page's edge).
TEST(program, the_first_hotkey_notice_in_settings_is_in_view) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  const std::string shot = dir.file("settings.png");
  // Rewind (hotkey 14) captures Tab, Fast-forward's key.
  ProgramRun r = run_launcher_script(dir, "view:settings; wait:3; caphk:14; wait:1; key:Tab; wait:5; shot:" + shot + "; quit", {});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[gantry] hotkeys: Tab moved from Fast-forward to Rewind: Fast-forward has no key now.\n"),
            std::string::npos)
      << r.err;
  // The page's visible part ends at y 764, above the footer's rule; the
  // notice's lowest pixel stands clear of it (a cut line ends on it).
  const Shot page = load_shot(shot);
  ASSERT_EQ(page.w, 1100);
  EXPECT_GT(page.count(24, 120, 1076, 764, warning_text), 300);
  int lowest = -1;
  for (int y = 120; y < 764; y++)
    if (page.count(24, y, 1076, y + 1, warning_text) > 0) lowest = y;
  EXPECT_LE(lowest, 760);
}

// PLAY is drawn as disabled as it is while no ROM can be played: its face
// is faded and it has no glow, unlike a PLAY that starts the game.
TEST(program, play_is_drawn_disabled_without_a_playable_rom) {
  auto brightness = [](const Shot& s, int x0, int y0, int x1, int y1) {
    long sum = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        const uint8_t* p = &s.rgb[(size_t(y) * s.w + x) * 3];
        sum += p[0] + p[1] + p[2];
      }
    return double(sum) / ((x1 - x0) * (y1 - y0));
  };
  TempDir none, playable;
  Shot shots[2];
  const TempDir* dirs[2] = {&none, &playable};
  for (int i = 0; i < 2; i++) {
    tessera_test::write_text(dirs[i]->file("config.ini"), "[General]\n");
    const std::string shot = dirs[i]->file("dash.png");
    std::vector<std::string> args;
    if (i == 1) args = {"--launcher", rom_path()};
    ProgramRun r = run_launcher_script(*dirs[i], "wait:3; shot:" + shot + "; quit", args);
    ASSERT_EQ(r.status, 0) << r.err;
    shots[i] = load_shot(shot);
    ASSERT_EQ(shots[i].w, 1100);
  }
  // PLAY's face (866..1076 x 796..842; inside its edge and focus ring) and
  // the glow just above it.
  const double face_off = brightness(shots[0], 880, 805, 1060, 834), face_on = brightness(shots[1], 880, 805, 1060, 834);
  EXPECT_LT(face_off, 0.75 * face_on) << face_off << " vs " << face_on;
  const double glow_off = brightness(shots[0], 880, 786, 1060, 792), glow_on = brightness(shots[1], 880, 786, 1060, 792);
  EXPECT_LT(glow_off, glow_on) << glow_off << " vs " << glow_on;
}

// The no-sound remedies: config.ini by its full path, and SDL's dummy driver.
std::string no_sound_remedy(const std::string& config_path) {
  return "To play without sound, set EnableAudio = 0 in the [Sound] section of " + config_path +
         ", or start the program with SDL_AUDIO_DRIVER=dummy.";
}

// No sound device: the run ends with status 1, the reason and its remedies
// on standard error, and in a box only where someone can see one. SDL's disk
// driver writing into a folder that does not exist opens no device.
TEST(program, no_sound_device_names_the_remedy_and_shows_it_where_the_user_looks) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  const bool x11 = getenv("DISPLAY") && driver && !strcmp(driver, "x11");
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("s.txt"), "wait 5\nquit\n");
  const std::string cfg = dir.file("config.ini");
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
  const std::string anchored = std::string(real) + "/config.ini";  // beside the (stand-in) executable
  const std::vector<std::string> no_device = {"SDL_AUDIO_DRIVER=disk",
                                              "SDL_AUDIO_DISK_OUTPUT_FILE=" + dir.file("none/audio.raw")};
  const struct Mode {
    const char* name;
    std::vector<std::string> args, env;
    bool box;
    std::string config;  // as the remedy names it
  } modes[] = {
      {"a display", {"--config", cfg, rom_path()}, {}, x11, cfg},
      {"script", {"--config", cfg, "--script", dir.file("s.txt"), rom_path()}, {}, false, cfg},
      {"frame limit", {"--config", cfg, rom_path()}, {"TESSERA_RUN_FRAMES=5"}, false, cfg},
      {"no display", {"--config", cfg, rom_path()}, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=offscreen"}, false,
       cfg},
      {"config.ini beside the program", {rom_path()}, {"TESSERA_RUN_FRAMES=5"}, false, anchored},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> env = no_device;
    env.insert(env.end(), m.env.begin(), m.env.end());
    bool box = false;
    // The reason is told just before a box would open.
    ProgramRun r = run_program(dir.path, m.args, env, 240, [&](int pid, const std::string& err) {
      if (!box && err.find("To play without sound") != std::string::npos && processes_of_run(dir.path).size() > 1) {
        box = true;
        kill(pid, SIGTERM);
      }
    });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(box, m.box) << r.err;
    // SIGTERM while the box is up ends the run as the box's OK does.
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Failed to open audio device: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(no_sound_remedy(m.config)), std::string::npos) << r.err;
    EXPECT_TRUE(run_leaves_no_process(dir.path));
  }
}

// Where no sound driver starts at all, sound switched off still plays, and
// sound switched on ends with the same message and remedy as a missing device.
TEST(program, a_machine_where_no_sound_driver_starts) {
  TempDir dir;
  const std::string cfg = dir.file("config.ini");
  const std::vector<std::string> env = {"SDL_AUDIO_DRIVER=no-such-driver", "TESSERA_RUN_FRAMES=5"};
  tessera_test::write_text(cfg, "[Sound]\nEnableAudio = 0\n");
  ProgramRun r = run_program(dir.path, {"--config", cfg, rom_path()}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("audio disabled in config"), std::string::npos) << r.err;

  tessera_test::write_text(cfg, "[Sound]\nEnableAudio = 1\n");
  r = run_program(dir.path, {"--config", cfg, rom_path()}, env);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("Failed to init SDL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failed to open audio device: "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(no_sound_remedy(cfg)), std::string::npos) << r.err;

  // A video driver that does not start is named with its own reason, not
  // whatever SDL was asked afterwards.
  r = run_program(dir.path, {"--config", cfg, rom_path()}, {"SDL_VIDEODRIVER=no-such-driver", "TESSERA_RUN_FRAMES=5"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Failed to init SDL: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("has not been initialized"), std::string::npos) << r.out;
  // Also where a player started from the desktop looks (no remedy to give).
  EXPECT_NE(r.err.find("Error: Failed to init SDL: "), std::string::npos) << r.err;
}

// A renderer or a window that cannot be made ends the start with status 1 and
// SDL's reason on standard output as ever; the reason and what to do about it
// also go on standard error and, where someone can see one, into a box, the
// game's window hidden behind it. The renderer: Renderer = vulkan where no
// Vulkan driver is found. The window: OpenGL where no OpenGL library loads
// (SDL's dummy driver has none of its own).
TEST(program, a_renderer_or_window_that_cannot_be_made_is_told_in_a_box) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  const bool x11 = getenv("DISPLAY") && driver && !strcmp(driver, "x11");
  bool sdl_has_vulkan = false;
  for (int i = 0; i < SDL_GetNumRenderDrivers(); i++)
    sdl_has_vulkan = sdl_has_vulkan || !strcmp(SDL_GetRenderDriver(i), "vulkan");
  TempDir dir;
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(dir.file("s.txt"), "wait 5\nquit\n");
  const struct Failure {
    const char* name;
    const char* config;
    std::vector<std::string> env;
    const char* line;  // the standard-output line, or its start where SDL's words differ by driver
    bool whole;
    std::string remedy;
  } failures[] = {
      {"renderer", "[Graphics]\nRenderer = vulkan\n", {"VK_ICD_FILENAMES=/nonexistent.json"},
       "Failed to create renderer: vulkan not available", true,
       "To play, set Renderer = auto in the [Graphics] section of " + cfg +
           ", or pick Auto on the launcher's Settings page."},
      {"window", "[Graphics]\nOutputMethod = OpenGL\n",
       {"SDL_OPENGL_LIBRARY=" + dir.file("none.so"), "SDL_EGL_LIBRARY=" + dir.file("none.so")},
       "Failed to create window: ", false,
       "To play, set OutputMethod = SDL and Renderer = auto in the [Graphics] section of " + cfg + "."},
  };
  const struct Mode {
    const char* name;
    std::vector<std::string> args, env;
    bool box;
  } modes[] = {
      {"a display", {"--config", cfg, rom_path()}, {}, x11},
      {"script", {"--config", cfg, "--script", dir.file("s.txt"), rom_path()}, {}, false},
      {"frame limit", {"--config", cfg, rom_path()}, {"TESSERA_RUN_FRAMES=5"}, false},
      {"no display", {"--config", cfg, rom_path()}, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=offscreen"}, false},
      {"dummy video driver", {"--config", cfg, rom_path()}, {"SDL_VIDEODRIVER=dummy"}, false},
  };
  for (const Failure& f : failures) {
    if (!strcmp(f.name, "renderer") && !sdl_has_vulkan) continue;  // no Vulkan renderer to ask for
    tessera_test::write_text(cfg, f.config);
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(f.name) + ", " + m.name);
      std::vector<std::string> env = f.env;
      env.insert(env.end(), m.env.begin(), m.env.end());
      bool box = false, window_shown = false;
      int calls = 0;
      // The reason is told just before a box would open; the box is a window
      // of the title's that is not the game's.
      ProgramRun r = run_program(dir.path, m.args, env, 240, [&](int pid, const std::string& err) {
        if (box || err.find(f.remedy) == std::string::npos) return;
        if (++calls % 10 != 0) return;  // the window list is asked for at every tenth look, not every one
        const std::vector<std::string> shown = tessera_test::x11_shown_windows("Kestrelix");
        box = std::any_of(shown.begin(), shown.end(), [](const std::string& c) { return c != "tessera"; });
        if (!box) return;
        window_shown = std::find(shown.begin(), shown.end(), "tessera") != shown.end();
        kill(pid, SIGTERM);
      });
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(box, m.box) << r.err;
      EXPECT_FALSE(window_shown);
      // SIGTERM while the box is up ends the run as the box's OK does.
      EXPECT_EQ(r.signal, 0) << r.err;
      EXPECT_EQ(r.status, 1) << r.err;
      const size_t at = r.out.find(f.line);
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_TRUE(at == 0 || r.out[at - 1] == '\n') << r.out;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      if (f.whole) {
        EXPECT_EQ(line, f.line);
      }
      EXPECT_EQ(r.out.find(f.line, at + 1), std::string::npos) << r.out;  // said once
      EXPECT_NE(r.err.find("Error: " + line + "\n" + f.remedy + "\n"), std::string::npos) << r.err;
      EXPECT_TRUE(run_leaves_no_process(dir.path));
    }
  }
}

// Two copies of the program started together in one folder with the
// battery cartridge (it counts its starts in battery RAM), round after
// round, ended together as closing their windows ends them (each writes its
// battery RAM at quit, and in play once it settled): whatever the timing,
// after each round the save from before the round and each copy's battery
// RAM are in some file of the save (the save, its backup or a copy kept
// beside it), no two kept copies hold the same bytes (the backup aside), and every kept copy
// was said by the copy that made it.
TEST(program, two_copies_started_together_lose_no_battery_save) {
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string id = cartridge_id(battery_rom());
  tessera_test::write_text(dir.file("idle.txt"), "wait 100000000\nquit\n");
  const std::vector<std::string> args = {"--config", dir.file("config.ini"), "--script", dir.file("idle.txt"),
                                         battery_rom()};
  uint8_t before = 0x40;
  for (int round = 0; round < 15; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> names_before = names_with_prefix(dir.file("saves"), id + ".srm");
    std::string said;
    {
      const std::string n = std::to_string(round);
      Background a(dir.path, "a" + n, args), b(dir.path, "b" + n, args);
      // Both have read the save and play.
      ASSERT_TRUE(tessera_test::wait_until(
          [&] {
            return a.err().find("first frame simulated") != std::string::npos &&
                   b.err().find("first frame simulated") != std::string::npos;
          },
          120, 20000))
          << a.err() << b.err();
      kill(a.pid, SIGTERM);
      kill(b.pid, SIGTERM);
      const int status_a = a.end(0), status_b = b.end(0);
      EXPECT_TRUE(WIFEXITED(status_a) && WEXITSTATUS(status_a) == 0) << status_a << "\n" << a.err();
      EXPECT_TRUE(WIFEXITED(status_b) && WEXITSTATUS(status_b) == 0) << status_b << "\n" << b.err();
      said = a.err() + b.err();
    }
    const std::vector<std::string> names = names_with_prefix(dir.file("saves"), id + ".srm");
    std::vector<std::string> held;
    for (const std::string& name : names) held.push_back(tessera_test::read_text(dir.file("saves/" + name)));
    // Both copies counted their start from the save they read: the round's
    // save, or the other one's first save when that came before this one's
    // start.
    const uint8_t last = uint8_t(tessera_test::read_text(save)[0]);
    EXPECT_TRUE(last == before + 1 || last == before + 2) << int(last) << "\n" << said;
    for (unsigned starts = before; starts <= last; starts++)
      EXPECT_NE(std::find(held.begin(), held.end(), battery_image(uint8_t(starts))), held.end())
          << "no file holds the save after " << starts << " starts\n" << said;
    // No two kept copies alike. A copy whose run found its battery RAM in
    // the save the other copy wrote is kept all the same (that copy's next
    // write would replace it), and a later round's first write puts that
    // save in the backup: the backup is no kept copy of a run's own.
    for (size_t i = 0; i < names.size(); i++) {
      if (names[i] == id + ".srm") continue;
      for (size_t j = i + 1; j < names.size(); j++) {
        if (names[j] != id + ".srm" && names[i] != id + ".srm.bak" && names[j] != id + ".srm.bak") {
          EXPECT_NE(held[i], held[j]) << names[i] << " " << names[j];
        }
      }
      if (names[i] == id + ".srm.bak" ||
          std::find(names_before.begin(), names_before.end(), names[i]) != names_before.end())
        continue;
      EXPECT_NE(said.find("saves/" + names[i] + " instead"), std::string::npos) << names[i] << "\n" << said;
    }
    before = last;
  }
}

// A backup the player made read-only (mode 444), played by a user without
// root: the run's first write leaves it as it is (bytes and mode) and keeps
// the save from before the run as "<save>.replaced" (numbered), said on
// standard error; the save itself is written as ever.
TEST(program, a_battery_backup_the_player_made_read_only_is_left_as_it_is) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string name = "saves/" + cartridge_id(battery_rom()) + ".srm";
  const std::string rom = dir.file("battery.sfc");
  tessera_test::write_text(rom, tessera_test::read_text(battery_rom()));
  tessera_test::write_text(save + ".bak", battery_image(0x3F));
  chmod(dir.file("saves").c_str(), 0777);
  ASSERT_EQ(chown(save.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((save + ".bak").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((save + ".bak").c_str(), 0444), 0);
  for (const char* kept : {".replaced", ".replaced.1"}) {
    SCOPED_TRACE(kept);
    tessera_test::ChildResult r =
        run_program_as_nobody(dir.path, {"--config", dir.file("config.ini"), rom}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find("[saves] " + name + ".bak is read-only; it is left as it is, and the save from before this "
                         "run is kept as " + name + kept + " instead, which the launcher's Import (Save row) takes "
                         "back\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tessera_test::read_text(save + ".bak"), battery_image(0x3F));
    EXPECT_EQ(mode_of(save + ".bak"), 0444u);
  }
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x42));
  EXPECT_EQ(tessera_test::read_text(save + ".replaced"), battery_image(0x40));
  EXPECT_EQ(tessera_test::read_text(save + ".replaced.1"), battery_image(0x41));
}

// A game that saves twice a run (the battery cartridge counts its start,
// and a console reset five seconds in counts another) with a save the
// player cannot read: each run keeps its battery RAM beside the save, but
// four runs leave one copy of each, never two alike.
TEST(program, a_game_that_saves_twice_a_run_leaves_no_kept_copies_alike) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  TempDir dir;
  const std::string save = battery_folder(dir);
  const std::string id = cartridge_id(battery_rom());
  const std::string rom = dir.file("battery.sfc");
  tessera_test::write_text(rom, tessera_test::read_text(battery_rom()));
  tessera_test::write_text(dir.file("reset.txt"), "wait 300\nreset\nwait 100000000\nquit\n");
  chmod(dir.file("saves").c_str(), 0777);
  ASSERT_EQ(chmod(save.c_str(), 0), 0);
  for (int run = 0; run < 4; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Ended (as a closed window ends it) once the reset's count is kept.
    bool ended = false;
    unsigned watches = 0;
    tessera_test::ChildResult r = run_program_as_nobody(
        dir.path, {"--config", dir.file("config.ini"), "--script", dir.file("reset.txt"), rom}, {},
        [&](int pid, const std::string& err) {
          if (ended || watches++ % 10 != 0 || err.find("console reset") == std::string::npos) return;
          // The first run keeps the reset's count in its copy; a later run
          // finds it kept already.
          const bool kept = run == 0 ? tessera_test::read_text(save + ".conflict") == battery_image(2)
                                     : err.find(".conflict (the same bytes)") != std::string::npos;
          if (kept) ended = kill(pid, SIGTERM) == 0;
        });
    ASSERT_TRUE(ended) << r.err;
    EXPECT_TRUE(r.exited_with(0)) << r.status << "\n" << r.err;
  }
  EXPECT_EQ(names_with_prefix(dir.file("saves"), id + ".srm"),
            (std::vector<std::string>{id + ".srm", id + ".srm.conflict", id + ".srm.conflict.1"}));
  EXPECT_EQ(tessera_test::read_text(save + ".conflict"), battery_image(2));
  EXPECT_EQ(tessera_test::read_text(save + ".conflict.1"), battery_image(1));
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x40));  // read as root
}

// A folder where the battery save belongs (the player's, with a file in
// it) is left as it is: the run keeps its battery RAM in the conflict copy
// beside it, says what to do, and ends well.
TEST(program, a_folder_in_the_battery_saves_place_is_left_as_it_is) {
  TempDir dir;
  const std::string save = battery_save(dir);
  const std::string name = "saves/" + cartridge_id(battery_rom()) + ".srm";
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(save.c_str(), 0755), 0);
  tessera_test::write_text(save + "/notes.txt", "mine");
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[saves] " + name + " is a folder, not a file (move or rename that folder to save there "
                       "again); it is left as it is, and this run's battery RAM is kept in " + name +
                       ".conflict instead\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Unable to"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(save + ".conflict"), battery_image(0x01));
  EXPECT_EQ(tessera_test::read_text(save + "/notes.txt"), "mine");
}

// A "saves" link into a folder the player may not enter (another user's),
// or a loop of links: not missing, so start-up says the system's reason,
// and the write at quit too, claiming no copy it could not make; the run
// ends with status 1 (its battery RAM is not saved).
TEST(program, a_save_folder_link_that_cannot_be_opened_says_the_real_reason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  const std::string name = "saves/" + cartridge_id(battery_rom()) + ".srm";
  const struct Case {
    const char* name;
    const char* leads_to;
    const char* reason;
  } cases[] = {
      {"a folder the player may not enter", "private/saves", "Permission denied"},
      {"a loop", "saves", "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    const std::string rom = dir.file("battery.sfc");
    tessera_test::write_text(rom, tessera_test::read_text(battery_rom()));
    ASSERT_EQ(mkdir(dir.file("private").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("private/saves").c_str(), 0755), 0);
    ASSERT_EQ(symlink(c.leads_to, dir.file("saves").c_str()), 0);
    tessera_test::ChildResult r =
        run_program_as_nobody(dir.path, {"--config", dir.file("config.ini"), rom}, {"TESSERA_RUN_FRAMES=3"});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(r.exited_with(1)) << r.status << "\n" << r.err;
    const std::string problem = std::string("saves leads to ") + c.leads_to + ", which cannot be opened: " + c.reason;
    const size_t told = r.err.find("[saves] " + problem + ": battery saves and save states cannot be written until "
                                   "the link leads to a folder this user may open, or is removed\n");
    EXPECT_NE(told, std::string::npos) << r.err;
    EXPECT_LT(told, r.err.find("entering main loop")) << r.err;
    // The save behind the link cannot be read either: its battery RAM would
    // go to a copy beside it, which cannot be made for the same reason; the
    // save is named, not that copy.
    EXPECT_EQ(r.err.find(".conflict:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unable to write " + name + ": " + problem +
                         "; this run's battery RAM is not saved\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("instead"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("missing"), std::string::npos) << r.err;
    EXPECT_EQ(names_with_prefix(dir.file("private/saves"), cartridge_id(battery_rom())), std::vector<std::string>{});
  }
}

// ---- Files the user protects: keybinds.ini and rom.cfg ----------------------

namespace {

bool file_mode_is(const std::string& path, mode_t mode) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == mode;
}

}  // namespace

// keybinds.ini made read-only: the key page says so when it opens and when
// a key is captured, under the binding table and on standard error, and the
// file keeps its bytes and mode (the mode's write bit counts, so this holds
// in a run as root too).
TEST(program, the_key_page_keeps_a_read_only_keybinds_ini_and_says_so) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[Controller]\nSourceP1 = 1\n");
  const std::string keys = "[player1]\nr = B\n";
  tessera_test::write_text(dir.file("keybinds.ini"), keys);
  ASSERT_EQ(chmod(dir.file("keybinds.ini").c_str(), 0444), 0);
  const std::string opened = dir.file("opened.png"), captured = dir.file("captured.png");
  // Row 4 of the table is A.
  ProgramRun r = run_launcher_script(
      dir, "view:controller; wait:5; shot:" + opened + "; capbtn:4; wait:2; key:Q; wait:5; shot:" + captured + "; quit",
      {});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[gantry] keybinds: keybinds.ini is read-only. Pad keys set here are not kept.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[gantry] keys: Player 1 A is not changed: keybinds.ini is read-only.\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(tessera_test::read_text(dir.file("keybinds.ini")), keys);
  EXPECT_TRUE(file_mode_is(dir.file("keybinds.ini"), 0444));
  EXPECT_EQ(tessera_test::read_text(dir.file("config.ini")), "[Controller]\nSourceP1 = 1\n");
  // The notice under the binding table, in the warning colour, on opening
  // and after the capture.
  for (const std::string& shot : {opened, captured}) {
    SCOPED_TRACE(shot);
    const Shot page = load_shot(shot);
    ASSERT_EQ(page.w, 1100);
    EXPECT_GT(page.count(40, 555, 420, 575, warning_text), 200);
  }
}

// keybinds.ini the user cannot read (a run as the user nobody; the file is
// root's): the key pages and standard error say so, and a hotkey capture that
// would take a pad key is not made: config.ini does not get the hotkey, so
// the game never finds Z on both Player 1 B and Pause (dimmed).
TEST(program, an_unreadable_keybinds_ini_is_said_and_no_key_move_is_half_made) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file the user nobody cannot read";
  TempDir dir;
  const std::string cfg = dir.file("config.ini");
  tessera_test::write_text(cfg, "[General]\n");
  ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
  tessera_test::write_text(dir.file("keybinds.ini"), "[player1]\nb = Z\n");
  ASSERT_EQ(chmod(dir.file("keybinds.ini").c_str(), 0600), 0);
  const std::string shot = dir.file("settings.png");
  // Pause (dimmed) is hotkey 3; Z is Player 1 B's default key.
  tessera_test::ChildResult r = run_program_as_nobody(
      dir.path, {"--config", cfg},
      {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
       "ZIR_SCRIPT=view:settings; wait:3; caphk:3; wait:1; key:Z; wait:5; shot:" + shot + "; quit"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_EQ(r.err.find("Dear ImGui"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[gantry] keybinds: keybinds.ini cannot be read (Permission denied); the game uses the default "
                       "keys. Pad keys set here are not kept.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[gantry] hotkeys: Pause (dimmed) is not changed: cannot read keybinds.ini: Permission "
                       "denied.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("moved from"), std::string::npos) << r.err;
  EXPECT_EQ(tessera_test::read_text(cfg), "[General]\n");
  EXPECT_EQ(tessera_test::read_text(dir.file("keybinds.ini")), "[player1]\nb = Z\n");
  // The hotkeys card shows the notice.
  const Shot page = load_shot(shot);
  ASSERT_EQ(page.w, 1100);
  EXPECT_GT(page.count(24, 120, 1076, 764, warning_text), 300);
}

// rom.cfg made read-only: a run of another ROM keeps it (bytes and mode) and
// says so once on standard error, from the launcher's PLAY as from a start
// without the launcher; the launcher says it on the dashboard.
TEST(program, a_read_only_rom_cfg_is_kept_by_a_run_of_another_rom) {
  TempDir dir;
  const std::string cfg = dir.file("config.ini"), remembered = dir.file("rom.cfg");
  tessera_test::write_text(cfg, "[General]\n");
  const std::string kept = dir.file("other.sfc") + "\n";
  tessera_test::write_text(remembered, kept);
  ASSERT_EQ(chmod(remembered.c_str(), 0444), 0);
  const std::string said = "cannot remember " + rom_path() + " in " + remembered + ": " + remembered + " is read-only";

  ProgramRun r = run_program(dir.path, {"--config", cfg, "--no-launcher", rom_path()}, {"TESSERA_RUN_FRAMES=1"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rom.cfg: " + said + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said once\n" << r.err;
  EXPECT_EQ(tessera_test::read_text(remembered), kept);
  EXPECT_TRUE(file_mode_is(remembered, 0444));

  const std::string dash = dir.file("dashboard.png");
  r = run_program(dir.path, {"--config", cfg, "--launcher", rom_path()},
                  {"SDL_AUDIO_DRIVER=dummy", "ZIR_TEST_HIDDEN=1", "ZIR_FORCE_USABLE_BOUNDS=1920x1080",
                   "ZIR_SCRIPT=wait:3; shot:" + dash + "; click:970,818; wait:5; quit", "TESSERA_RUN_FRAMES=1"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: action=0"), std::string::npos) << r.err;
  // The launcher writes the working folder's file by its name; the game's
  // own try at the same file is not said again.
  EXPECT_NE(r.err.find("[Launcher] cannot remember " + rom_path() + " in rom.cfg: rom.cfg is read-only\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("is read-only"), r.err.rfind("is read-only")) << "said once\n" << r.err;
  EXPECT_EQ(tessera_test::read_text(remembered), kept);
  EXPECT_TRUE(file_mode_is(remembered, 0444));
  const Shot page = load_shot(dash);
  ASSERT_EQ(page.w, 1100);
  EXPECT_GT(page.count(24, 122, 1076, 145, warning_text), 200) << r.err;
}

namespace {

// The battery cartridge's first-ever save, killed (SIGKILL) just before
// its rename: the runtime's own battery writer, in a child process working
// in `dir`, with `ram` in battery RAM and no save there before. The save's
// only copy is then that write's temporary file: its path, or empty.
std::string battery_first_write_killed(const TempDir& dir, const std::string& ram) {
  const std::string name = cartridge_id(battery_rom()) + ".srm";
  const bool killed = tessera_test::battery_write_killed_before_rename(ram, [&] {
    if (chdir(dir.path.c_str()) != 0) _exit(93);
    RtlSetSaveRoot("saves");
    RtlSetSramFileName(name.c_str());
  });
  if (!killed) return {};
  const std::vector<std::string> names = names_with_prefix(dir.file("saves"), name);
  return names.size() == 1 && names[0].rfind(name + ".tmp.", 0) == 0 ? dir.file("saves/" + names[0]) : std::string();
}

}  // namespace

// The game's first-ever save killed before its rename, then the launcher:
// the Save row does not say "no save yet" but that PLAY goes on from that
// write (its value and the line above it, in the warning colour; standard
// error once), and Import keeps that run's battery RAM as "<save>.interrupted"
// before it writes the imported save, Clear as "<save>.cleared"; each says
// so, and the removal of the temporary as the game's start says it. The
// next start names nothing: after Import it plays the imported save, after
// Clear it starts afresh.
TEST(program, a_first_ever_battery_write_killed_is_named_on_the_save_row_and_kept_by_import_and_clear) {
  const std::string killed_ram = battery_image(0x21);
  for (const bool by_clear : {false, true}) {
    SCOPED_TRACE(by_clear ? "Clear" : "Import");
    TempDir dir;
    tessera_test::write_text(dir.file("config.ini"), "[General]\n");
    ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
    const std::string save = battery_save(dir);
    const std::string name = save.substr(dir.path.size() + 1), file = name.substr(name.rfind('/') + 1);
    const std::string temp = battery_first_write_killed(dir, killed_ram);
    ASSERT_FALSE(temp.empty());
    const std::string temp_name = temp.substr(temp.rfind('/') + 1);
    tessera_test::write_text(dir.file("other.srm"), battery_image(0x30));
    const std::string card = dir.file("card.png"), done = dir.file("done.png");
    // Clear, or Import with the other save's path typed into the file field
    // and "Use selected file".
    const std::string act = by_clear ? "click:357,705; wait:3; "
                                     : "click:265,705; wait:3; text:" + dir.file("other.srm") +
                                           "; wait:2; click:303,725; wait:3; ";
    ProgramRun launcher = run_launcher_script(dir, "wait:3; shot:" + card + "; " + act + "shot:" + done + "; quit",
                                              {"--launcher", battery_rom()}, {"GANTRY_BUILTIN_FILE_PICKER=1"});
    ASSERT_FALSE(launcher.timed_out);
    EXPECT_EQ(launcher.status, 0) << launcher.err;
    EXPECT_EQ(launcher.err.find("Dear ImGui"), std::string::npos) << launcher.err;
    const std::string line = "[Launcher] Save: No save yet, but " + temp_name + ", left by a write of " + file +
                             " that did not finish, holds the battery RAM it was writing: PLAY goes on from it. Import "
                             "and Clear keep it under a name of its own.\n";
    EXPECT_NE(launcher.err.find(line), std::string::npos) << launcher.err;
    EXPECT_EQ(launcher.err.find(line), launcher.err.rfind(line)) << "said once\n" << launcher.err;
    const std::string how = temp_name + ", left by a write of " + file + " that did not finish, held the battery "
                            "RAM it was writing, which PLAY would have gone on from: it is kept as " + file;
    if (by_clear) {
      EXPECT_NE(launcher.err.find("[launcher] Clear: There was no save, but " + how +
                                  ".cleared, and the game starts afresh. Import takes it back.\n"),
                std::string::npos)
          << launcher.err;
      EXPECT_NE(launcher.err.find("[files] removed " + name + temp.substr(save.size()) + " (2048 bytes), left behind "
                                  "by a write that did not finish; " + name + ".cleared holds its bytes\n"),
                std::string::npos)
          << launcher.err;
      EXPECT_EQ(tessera_test::read_text(save + ".cleared"), killed_ram);
      EXPECT_NE(access(save.c_str(), F_OK), 0);
    } else {
      EXPECT_NE(launcher.err.find("[launcher] Import: Imported other.srm into " + file +
                                  ". There was no save before, but " + how + ".interrupted, which Import takes "
                                  "back.\n"),
                std::string::npos)
          << launcher.err;
      EXPECT_NE(launcher.err.find("[files] removed " + name + temp.substr(save.size()) + " (2048 bytes), left behind "
                                  "by a write that did not finish\n"),
                std::string::npos)
          << launcher.err;
      EXPECT_EQ(tessera_test::read_text(save + ".interrupted"), killed_ram);
      EXPECT_EQ(tessera_test::read_text(save), battery_image(0x30));
    }
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
    // Before: the line above the row and the row's value ("unfinished") in
    // the warning colour; after, neither.
    const Shot before = load_shot(card), after = load_shot(done);
    ASSERT_EQ(before.w, 1100);
    EXPECT_GT(before.count(40, 525, 410, 645, warning_text), 300);
    EXPECT_GT(before.count(110, 652, 220, 676, warning_text), 50) << "the row's value";
    EXPECT_EQ(after.count(40, 525, 410, 680, warning_text), 0);

    ProgramRun next = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
    EXPECT_EQ(next.status, 0) << next.err;
    for (const char* named : {"earlier run", "read from", "kept as"})
      EXPECT_EQ(next.err.find(named), std::string::npos) << named << "\n" << next.err;
    EXPECT_EQ(tessera_test::read_text(save), battery_image(by_clear ? 0x01 : 0x31)) << next.err;
  }
}

// A backup alone in the saves folder (the save deleted), which the game's
// start reads: the Save row says so (the line above it and "backup only" in
// the warning colour, standard error once) and Clear is offered; Clear
// keeps the backup as "<save>.cleared.bak", says so, and the next start
// begins afresh instead of playing on from it.
TEST(program, a_backup_alone_is_named_on_the_save_row_and_clear_starts_the_game_afresh) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
  const std::string save = battery_save(dir), file = save.substr(save.rfind('/') + 1);
  tessera_test::write_text(save + ".bak", battery_image(0x07));
  const std::string card = dir.file("card.png"), done = dir.file("done.png");
  ProgramRun launcher = run_launcher_script(dir, "wait:3; shot:" + card + "; click:357,705; wait:3; shot:" + done +
                                                     "; quit",
                                            {"--launcher", battery_rom()}, {"GANTRY_BUILTIN_FILE_PICKER=1"});
  ASSERT_FALSE(launcher.timed_out);
  EXPECT_EQ(launcher.status, 0) << launcher.err;
  EXPECT_EQ(launcher.err.find("Dear ImGui"), std::string::npos) << launcher.err;
  const std::string line = "[Launcher] Save: No save, but its backup " + file + ".bak holds the save as it was "
                           "before the last run that changed it: PLAY goes on from it. Clear keeps it as " + file +
                           ".cleared.bak, and the game then starts afresh.\n";
  EXPECT_NE(launcher.err.find(line), std::string::npos) << launcher.err;
  EXPECT_EQ(launcher.err.find(line), launcher.err.rfind(line)) << "said once\n" << launcher.err;
  EXPECT_NE(launcher.err.find("[launcher] Clear: There was no save; its backup " + file + ".bak is kept as " + file +
                              ".cleared.bak. Import takes it back.\n"),
            std::string::npos)
      << launcher.err;
  EXPECT_EQ(tessera_test::read_text(save + ".cleared.bak"), battery_image(0x07));
  EXPECT_NE(access((save + ".bak").c_str(), F_OK), 0);
  const Shot before = load_shot(card), after = load_shot(done);
  ASSERT_EQ(before.w, 1100);
  EXPECT_GT(before.count(40, 545, 410, 645, warning_text), 300) << "the line above the row";
  EXPECT_GT(before.count(110, 652, 220, 676, warning_text), 50) << "the row's value";
  EXPECT_EQ(after.count(40, 620, 410, 680, warning_text), 0);

  ProgramRun next = run_program(dir.path, {"--config", dir.file("config.ini"), battery_rom()}, {"TESSERA_RUN_FRAMES=3"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err.find("read from"), std::string::npos) << next.err;
  EXPECT_EQ(tessera_test::read_text(save), battery_image(0x01)) << "a fresh start\n" << next.err;
}

// With no ROM chosen ("No ROM loaded"), Import of a typed save writes
// nothing (the descriptor's file is no save the ROM chosen next reads) and
// says that a ROM must be chosen first, on the game card and standard error.
TEST(program, import_with_no_rom_chosen_writes_nothing_and_asks_for_a_rom) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  tessera_test::write_text(dir.file("x.srm"), battery_image(0x05));
  const std::string card = dir.file("card.png");
  ProgramRun launcher = run_launcher_script(
      dir, "wait:3; click:265,663; wait:3; text:x.srm; wait:2; click:303,725; wait:3; shot:" + card + "; quit",
      {"--launcher"}, {"GANTRY_BUILTIN_FILE_PICKER=1"});
  ASSERT_FALSE(launcher.timed_out);
  EXPECT_EQ(launcher.status, 0) << launcher.err;
  EXPECT_EQ(launcher.err.find("Dear ImGui"), std::string::npos) << launcher.err;
  EXPECT_NE(launcher.err.find("[launcher] Import: Nothing was imported: choose a ROM first (each ROM has a save of its "
                              "own).\n"),
            std::string::npos)
      << launcher.err;
  EXPECT_NE(access(dir.file("saves").c_str(), F_OK), 0) << "nothing written";
  const Shot shot = load_shot(card);
  ASSERT_EQ(shot.w, 1100);
  EXPECT_GT(shot.count(40, 560, 410, 605, warning_text), 200) << "said on the game card";
}
