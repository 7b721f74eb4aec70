#pragma once
// Shared set-up of the game-layer tests: every cache and file-local state of
// the layer back to its start, work RAM cleared, no hooks installed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/save_unlock.h"
#include "game/ws_context.h"
#include "game/ws_margin.h"
#include "game/ws_ring.h"
#include "game/ws_settings.h"
#include "game/ws_source.h"
#include "game/ws_sprites.h"
#include "hw/ppu.h"
#include "runtime/cpu.h"
#include "runtime/frame_driver.h"

namespace game_test {

inline void reset_game_layer() {
  ws_env_reset_for_tests();
  ws_log_reset_for_tests();
  ws_settings_reset_for_tests();
  ws_ring_reset_for_tests();
  ws_source_reset_for_tests();
  ws_margin_reset_for_tests();
  ws_sprites_reset_for_tests();
  save_unlock_reset_for_tests();
  memset(g_ram, 0, sizeof g_ram);
  g_ws_extra = 0;
  snes_frame_counter = 0;
  g_snes_beam_line_hook = nullptr;
  g_snes_beam_line_ctx = nullptr;
  g_ppu_margin_tile_hook = nullptr;
  g_ppu_margin_tile_ctx = nullptr;
}

inline void poke16(uint32_t addr, uint16_t v) { ws_ram_write16(addr, v); }

// A live one-player race: nothing blocks it, mode 0, a cull window that looks
// like a race, the race flag set.
inline void live_race(bool two_player = false) {
  g_ram[kWsRaceBlocked] = 0;
  g_ram[kWsGameMode] = 0;
  poke16(kWsCullLeft, (uint16_t)-16);
  poke16(kWsCullRight, 272);
  g_ram[kWsRaceRunning] = 1;
  g_ram[kWsTwoPlayer] = two_player ? 1 : 0;
}

// Environment variables set for one test and restored after it.
struct ScopedEnv {
  std::string name;
  std::string old;
  bool had;
  ScopedEnv(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    if (o) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

}  // namespace game_test
