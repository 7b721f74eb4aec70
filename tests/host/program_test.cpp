// The real program, started as a child process: exit statuses, the scripted
// end-to-end run with its presentation log, screenshots and disk audio, turbo
// presentation, and the widened frame of a live race.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "host/desktop_main.h"
#include "host/config.h"
#include "host/game_host.h"
#include "util/crc32.h"
#include "host/frame_draw.h"
#include "host/ws_present.h"
#include "hw/ppu.h"
#include "runtime/rtl.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;

struct ProgramRun {
  int status = -1;
  bool timed_out = false;
  std::string err, out;
};

std::string rom_path() { return tessera_test::fixture_dir() + "/e2e_cart.bin"; }

// Starts the program in `dir` with `args` and extra environment `env`
// ("NAME=value"); standard output is kept apart from standard error.
ProgramRun run_program(const std::string& dir, std::vector<std::string> args, std::vector<std::string> env = {},
                int timeout = 240) {
  const std::string out_path = dir + "/.stdout";
  tessera_test::ChildResult r = tessera_test::run_child(
      [&] {
        if (chdir(dir.c_str()) != 0) _exit(90);
        FILE* out = fopen(out_path.c_str(), "w");
        if (out) dup2(fileno(out), STDOUT_FILENO);
        // Windows and sound without a display or a sound card, unless the
        // caller (the xvfb run) chose a video driver.
        if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIO_DRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir + "/audio.raw").c_str(), 1);
        setenv("SDL_AUDIO_DISK_OUTPUT_FILE", (dir + "/audio.raw").c_str(), 1);
        // The remembered ROM ("rom.cfg", beside the executable) goes beside a
        // stand-in AppImage path in the test folder, not into the build.
        setenv("APPIMAGE", (dir + "/Tessera.AppImage").c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TESSERA_PROGRAM));
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TESSERA_PROGRAM, argv.data());
        _exit(91);
      },
      timeout);
  ProgramRun run;
  run.timed_out = r.timed_out;
  run.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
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

TEST(program, without_a_rom_the_launcher_opens_first) {
  TempDir dir;
  tessera_test::write_text(dir.file("config.ini"), "[General]\n");
  // The launcher's scripted driver closes it at once (quit); the settings
  // are written back and the program ends with status 0.
  ProgramRun r = run_program(dir.path, {"--config", dir.file("config.ini")}, {"ZIR_SCRIPT=wait:2; quit"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: opening GUI"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: action=1 rom=(none)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: player quit from the launcher"), std::string::npos) << r.err;
  EXPECT_NE(tessera_test::read_text(dir.file("config.ini")).find("SkipLauncher = 0"), std::string::npos);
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

}  // namespace
