#pragma once
// State the desktop host's modules share: the input words, the request flags
// that commands raise and the main loop consumes, the window and frame-size
// values, and the re-synchronisation after a jump of the game state.
#include <cstdint>

struct SDL_Window;

// Pad words: player 1 in bits 0-11, player 2 in 12-23 (bit 0 B, 1 Y,
// 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R);
// bit 30 / 31 mark players 1 / 2 connected.
extern uint32_t g_input_state;   // keyboard
extern uint32_t g_pad_buttons;   // gamepads
extern uint16_t g_seat_keymap[8];  // seats 3..8 (index 2..7) from key commands
extern uint16_t g_seat_pad[8];     // from gamepad buttons
extern uint16_t g_seat_keys[8];    // from the per-frame keyboard poll

extern uint8_t g_turbo;
extern uint8_t g_paused;
extern uint8_t g_pause_dimmed;  // the pause came from PauseDimmed: its picture is dimmed
extern uint8_t g_savestate_menu_hotkey;
extern uint8_t g_rewind_hotkey;
extern uint8_t g_open_launcher_hotkey;
extern uint8_t g_title_menu_hotkey;
extern uint8_t g_volume_changed;
extern uint8_t g_fullscreen_changed;
extern uint8_t g_reset_clock;
extern uint8_t g_overlay_modal;
extern uint32_t g_overlay_release_mask;
extern float g_present_alpha;
extern uint32_t g_present_frame;
extern uint32_t g_blend_frame;
// The last RtlStateGeneration the main loop acted on.
extern uint64_t g_state_generation;

extern SDL_Window* g_window;
extern uint32_t g_win_flags;     // 0x1 fullscreen, 0x2 OpenGL, 0x10 borderless, 0x20 resizable
extern uint8_t g_cursor;
extern uint8_t g_current_window_scale;
extern uint32_t g_ppu_render_flags;
extern uint8_t g_new_ppu;
extern uint8_t g_ws_active;
extern const char* g_active_config_file;
extern const char* g_program_path;
extern int32_t g_sdl_audio_mixer_volume;  // 0..128

// Player-bit number of each of a command group's twelve buttons (Up, Down,
// Left, Right, Select, Start, A, B, X, Y, L, R).
extern const uint8_t kKbdRemap[12];

// A restart request (left by the in-game launcher): start the executable
// again when the run ends, with the ROM and optionally a state to resume.
struct HostRelaunch {
  uint8_t requested;
  uint8_t has_resume_state;
  uint8_t open_launcher;
  char rom_path[1024];
  char resume_state_path[1024];
};
extern HostRelaunch g_relaunch;
// Where the restart saves the game to resume from (relative to the working
// folder). The run that loads it removes it only at an orderly quit.
constexpr char kRestartStatePath[] = "saves/resume.sav";
// The restart's arguments (after the program path) into `out` (room for 8);
// returns their count.
int HostRelaunchArgs(const HostRelaunch* relaunch, const char* config_path, const char** out);

// Re-synchronisation after a state jump: the game's on_reset hook, frame
// blending restarted, the pacing clock reset on the next turn.
void GameReset();
// Machine reset (keeping battery RAM), then GameReset.
void ConsoleReset();
