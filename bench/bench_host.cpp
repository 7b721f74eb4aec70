// One host frame of the end-to-end cartridge as the program runs it: the
// simulated frame, its capture into the host's buffer, the presentation
// through a real presenter (SDL's renderer or OpenGL) in a scale-1 window on
// SDL's offscreen driver, and one audio block through the callback's fill.
// Frames per second = items per second. BM_StartupToFirstPresent starts the
// real program for one frame (to its first present and exit) and reports the
// wall time per start.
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
#include "runtime/audio_render.h"
#include "runtime/io.h"
#include "runtime/rtl.h"

namespace {

std::vector<uint8_t> load_cart() {
  std::vector<uint8_t> rom;
  if (FILE* f = std::fopen(TESSERA_E2E_CART, "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    std::fclose(f);
  }
  return rom;
}

void host_frames(benchmark::State& state, bool opengl) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::vector<uint8_t> rom = load_cart();
  if (rom.empty()) {
    state.SkipWithError("e2e cartridge not assembled: " TESSERA_E2E_CART);
    return;
  }
  static DesktopGameHost game{};
  game.display_name = "bench";
  game.game_info = &kGameInfo;
  game.widescreen_capable = 1;
  host_descriptor_apply(&game);
  g_config.vsync = 0;  // no waiting for a display
  g_config.frame_blend = 0;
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
  g_window = SDL_CreateWindow("bench", 320, 240, flags);
  if (!g_window || !g_renderer_funcs.Init(g_window)) {
    state.SkipWithError("no window or presenter");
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
  for (auto _ : state) {
    RtlRunFrame(0x40000000u);
    frame++;
    g_present_frame = frame;
    CaptureSimulationFrame(frame);
    DrawPpuFrameWithPerf();
    AudioFillForTests(audio.data(), int(audio.size()));
  }
  state.SetItemsProcessed(state.iterations());
  AudioCloseDevice();
  g_renderer_funcs.Destroy();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
}

void BM_HostFrameSdl(benchmark::State& state) { host_frames(state, false); }
void BM_HostFrameOpenGL(benchmark::State& state) { host_frames(state, true); }
BENCHMARK(BM_HostFrameSdl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrameOpenGL)->Unit(benchmark::kMicrosecond);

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
