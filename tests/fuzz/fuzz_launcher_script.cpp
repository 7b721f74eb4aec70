// libFuzzer target: the launcher's scripted-driver lines (ZIR_SCRIPT) run
// step by step against a launcher model without a window: views, players,
// captures, synthetic keys, text, clicks and pad input, sizes and waits.
// Screenshot lines are dropped: they write files where the line says.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!SDL_Init(SDL_INIT_EVENTS)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string script(reinterpret_cast<const char*>(data), size);
  if (script.find("shot:") != std::string::npos) return 0;
  script = script.c_str();  // an environment value ends at its first NUL
  static RecompLauncherCGame game{};
  game.system_name = "SUPER NINTENDO";
  static LauncherModel model;
  launcher_model_init(&model, nullptr, &game, nullptr);
  LauncherPlatform platform{};
  setenv("ZIR_SCRIPT", script.c_str(), 1);
  launcher_debug_init();
  for (int i = 0; i < 80 && launcher_debug_active(); i++) {
    if (i % 2 == 0) launcher_debug_step_pending(&platform);
    launcher_debug_step(&platform, &model);
    if (model.action != kLauncherActionNone) break;
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
  unsetenv("ZIR_SCRIPT");
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  const std::string a =
      "view:settings; player:3; key:Down; key:Return; text:abc; wait:2; click:10,20; padbutton:1; "
      "padaxis:0,-32768; size:800x600; view:controller; capbtn:2; cappad:1; caphk:0; view:dashboard; quit";
  emit("views.txt", a.data(), a.size());
  const std::string b = "wait:1;view:netplay;view:lobby;view:credits;view:assist_tools;unknown:1;player:-5;quit";
  emit("more.txt", b.data(), b.size());
}
