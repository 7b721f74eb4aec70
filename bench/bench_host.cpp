// One host frame of the end-to-end cartridge as the program runs it: the
// simulated frame, its capture into the host's buffer, the presentation
// through a real presenter (SDL's renderer or OpenGL) in a scale-1 window on
// SDL's offscreen driver, and one audio block through the callback's fill.
// Frames per second = items per second. BM_StartupToFirstPresent starts the
// real program for one frame (to its first present and exit) and reports the
// wall time per start. BM_ProgramFrame*: the busy, music, HDMA and mode-7
// test cartridges frame by frame on SDL's software renderer at scale 3.
#include <benchmark/benchmark.h>
#include <SDL3/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "host/audio_out.h"
#include "host/config.h"
#include "host/frame_draw.h"
#include "host/game_host.h"
#include "host/gl_presenter.h"
#include "host/host_state.h"
#include "host/presenter.h"
#include "host/sdl_presenter.h"
#include "hw/ppu.h"
#include "runtime/audio_render.h"
#include "runtime/io.h"
#include "runtime/rtl.h"

namespace {

std::vector<uint8_t> load_cart(const char* path) {
  std::vector<uint8_t> rom;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  return rom;
}

enum class Presenter { kSdl, kOpenGL, kSoftware };

// What is timed: whole host frames, or after a few frames the presentation
// of the last one alone, shown again unchanged or with one pixel of every
// row changed each time (the presenter may skip what it already shows, so
// both ends count).
enum class Timed { kFrames, kPresentSame, kPresentAllRows };

void host_frames(benchmark::State& state, Presenter presenter, const char* cart = TESSERA_E2E_CART, int win_w = 320,
                 int win_h = 240, Timed timed = Timed::kFrames, SdlScaler scaler = SdlScaler::kAvx2) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::vector<uint8_t> rom = load_cart(cart);
  if (rom.empty()) {
    state.SkipWithError("cartridge not assembled");
    return;
  }
  const bool opengl = presenter == Presenter::kOpenGL;
  // The software renderer as on a machine without a GPU: SDL's dummy video
  // driver, whose window surface is plain memory (the offscreen driver would
  // hand the surface to a GL texture every frame).
  if (presenter == Presenter::kSoftware)
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "dummy", SDL_HINT_OVERRIDE);
  else
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  static DesktopGameHost game{};
  game.display_name = "bench";
  game.game_info = &kGameInfo;
  game.widescreen_capable = 1;
  host_descriptor_apply(&game);
  g_config.vsync = 0;  // no waiting for a display
  g_config.frame_blend = 0;
  g_config.output_method = presenter == Presenter::kSoftware ? 1 : opengl ? 2 : 0;
  // The program's default settings (NewRenderer = 1, NoSpriteLimits = 1) for
  // the whole-program frames.
  g_config.no_sprite_limits = presenter == Presenter::kSoftware ? 1 : 0;
  g_ppu_render_flags = presenter == Presenter::kSoftware ? kPpuRenderPerLine | kPpuRenderNoSpriteLimits : 0u;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_WindowFlags flags = 0;
  if (opengl) {
    OpenGLRenderer_Create(&g_renderer_funcs);
    flags |= SDL_WINDOW_OPENGL;
  } else {
    g_renderer_funcs = kSdlRendererFuncs;
  }
  g_window = SDL_CreateWindow("bench", win_w, win_h, flags);
  if (!g_window || !g_renderer_funcs.Init(g_window)) {
    state.SkipWithError("no window or presenter");
    SDL_Quit();
    return;
  }
  if (!sdl_presenter_scaler_for_tests(scaler)) {
    state.SkipWithError("the processor does not run this scaler");
    g_renderer_funcs.Destroy();
    SDL_DestroyWindow(g_window);
    SDL_Quit();
    return;
  }
  RtlRegisterGame(&kGameInfo);
  if (!SnesInit(rom.data(), int(rom.size()))) {
    state.SkipWithError("SnesInit refused the cartridge");
    return;
  }
  RtlEnableExtendedFrameTiming();
  RtlSetAudioOutputRate(32040);
  AudioSetupBlockForTests(AudioFramesPerBlock(32040));
  std::vector<uint8_t> audio(534 * 4);
  uint32_t frame = 0;
  auto host_frame = [&] {
    RtlRunFrame(0x40000000u);
    frame++;
    g_present_frame = frame;
    CaptureSimulationFrame(frame);
    NoteStateFrame();
    DrawPpuFrameWithPerf();
    AudioFillForTests(audio.data(), int(audio.size()));
  };
  if (timed != Timed::kFrames) {
    for (int i = 0; i < 60; i++) host_frame();
    const int rows = g_snes_height, width = g_snes_width, stride = HostFramePitch() / 4;
    for (auto _ : state) {
      if (timed == Timed::kPresentAllRows)
        for (int y = 0; y < rows; y++) g_my_pixels[size_t(y) * size_t(stride) + size_t(y % width)] ^= 0x00010101u;
      DrawPpuFrameWithPerf();
    }
  } else {
    for (int i = 0; i < 30; i++) host_frame();  // past the cartridges' boot code
    // The presentation step (EndDraw) timed inside each frame, for its
    // share, and the source rows the presenter wrote (the rest it skipped as
    // unchanged).
    g_timings[4] = StageTiming{};
    g_profile = 1;
    double rows = 0;
    for (auto _ : state) {
      host_frame();
      rows += sdl_presenter_rows_written_for_tests();
    }
    g_profile = 0;
    const StageTiming& present = g_timings[4];
    if (present.count) state.counters["present_us"] = 1e6 * present.total / present.count;
    if (presenter == Presenter::kSoftware) state.counters["rows_written"] = rows / double(state.iterations());
  }
  state.SetItemsProcessed(state.iterations());
  AudioCloseDevice();
  sdl_presenter_scaler_for_tests(SdlScaler::kAvx2);
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
}

void BM_HostFrameSdl(benchmark::State& state) { host_frames(state, Presenter::kSdl); }
void BM_HostFrameOpenGL(benchmark::State& state) { host_frames(state, Presenter::kOpenGL); }
BENCHMARK(BM_HostFrameSdl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameOpenGL)->Unit(benchmark::kMicrosecond);

// One whole program frame as a user without a GPU runs it: simulate, draw,
// note the frame for save states and rewind, present through the SDL
// presenter on SDL's software renderer in a scale-3 window (960 x 720), one
// audio block, on SDL's dummy video driver; `present_us` is the presentation
// step (EndDraw) within it. BM_PresentSoftwareScale3: the presentation step
// alone, a frame changed in every row each time (the most it writes), with
// the widest scaler the processor runs (and with the narrower one for
// comparison); ...Unchanged: the same frame shown again and again.
constexpr int kScale3W = 960, kScale3H = 720;
void BM_ProgramFrameBusyCart(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_BUSY_CART, kScale3W, kScale3H);
}
void BM_ProgramFrameMusicCart(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_MUSIC_CART, kScale3W, kScale3H);
}
void BM_ProgramFrameHdmaCart(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_HDMA_CART, kScale3W, kScale3H);
}
void BM_ProgramFrameMode7Cart(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_MODE7_CART, kScale3W, kScale3H);
}
void BM_PresentSoftwareScale3(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_MODE7_CART, kScale3W, kScale3H, Timed::kPresentAllRows);
}
void BM_PresentSoftwareScale3Unchanged(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_MODE7_CART, kScale3W, kScale3H, Timed::kPresentSame);
}
BENCHMARK(BM_ProgramFrameBusyCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramFrameMusicCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramFrameHdmaCart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgramFrameMode7Cart)->Unit(benchmark::kMicrosecond);
void BM_PresentSoftwareScale3Sse2(benchmark::State& state) {
  host_frames(state, Presenter::kSoftware, TESSERA_MODE7_CART, kScale3W, kScale3H, Timed::kPresentAllRows,
              SdlScaler::kSse2);
}
BENCHMARK(BM_PresentSoftwareScale3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentSoftwareScale3Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentSoftwareScale3Sse2)->Unit(benchmark::kMicrosecond);

// Start-up of the real program to its first present (RUN_FRAMES=1 ends the
// run right after it), per start; the exit costs a few milliseconds more.
void BM_StartupToFirstPresent(benchmark::State& state) {
  char dir[] = "/tmp/tessera_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string cfg = std::string(dir) + "/config.ini";
  if (FILE* f = fopen(cfg.c_str(), "w")) {
    fputs("[Sound]\nEnableAudio = 1\n", f);
    fclose(f);
  }
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir) != 0) _exit(90);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
      setenv("SDL_AUDIO_DRIVER", "dummy", 1);
      setenv("TESSERA_RUN_FRAMES", "1", 1);
      execl(TESSERA_PROGRAM, TESSERA_PROGRAM, "--config", cfg.c_str(), TESSERA_E2E_CART, (char*)nullptr);
      _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the program failed");
  }
  const std::string cleanup = std::string("rm -rf ") + dir;
  if (system(cleanup.c_str()) != 0) state.SkipWithError("cleanup failed");
}
BENCHMARK(BM_StartupToFirstPresent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
