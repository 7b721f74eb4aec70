#pragma once
// The runtime's face towards the host: the game registers its hook table, the
// host builds the machine with SnesInit and then runs one frame per call of
// RtlRunFrame. Also the frame watchdog that generated code polls, the DRAM
// refresh charge and the controller front ends.
#include <csetjmp>
#include <cstddef>
#include <cstdint>

struct Snes;
struct SaveLoadHandler;

// The game's table of twenty 8-byte slots; an empty slot is null and skipped.
struct RtlGameInfo {
  const char* title;                                      // 0
  void (*init)();                                         // 1
  void (*run_frame)();                                    // 2
  void (*draw_ppu_frame)();                               // 3
  void* reserved;                                         // 4
  const char* save_prefix;                                // 5
  void (*save_extra)(SaveLoadHandler* stream);            // 6
  void (*load_extra)(SaveLoadHandler* stream, int version);  // 7
  void (*after_load)(int version);                        // 8
  void (*session_reset)();                                // 9
  void (*after_reset)();                                  // 10
  uint32_t capture_default;                               // 11, first half
  uint32_t min_save_version;                              // 11, second half
  // 12: bytes the game's rollback extra may need; 0 = cannot roll back now.
  uint32_t (*rollback_extra_size)();
  // 13: writes the rollback extra into (dst, room); bytes written, 0 = failure.
  uint32_t (*rollback_save)(void* dst, uint32_t room);
  // 14: restores it from (src, length); non-zero on success.
  int (*rollback_load)(const void* src, uint32_t length);
  // 15: identity text, or null for plain snapshots. Loads from memory pass the
  // image and its length; saves pass null and 0.
  const char* (*snapshot_identity)(const uint8_t* image, size_t length);
  bool (*snapshot_check)(const uint8_t* image, uint32_t size);  // 16
  // 17: called before every snapshot save or load, with the file path (buffer
  // null) or with the memory image (path null); false refuses.
  bool (*snapshot_path_gate)(const char* path, const uint8_t* buffer, size_t length);
  bool (*input_filter)(uint32_t* pad_word);               // 18
  void (*end_frame)();                                    // 19
};
static_assert(sizeof(RtlGameInfo) == 20 * 8, "twenty 8-byte slots");

extern const RtlGameInfo* g_rtl_game_info;
extern uint32_t snes_frame_counter;
extern jmp_buf g_watchdog_jmp;
// Optional per-frame callback (frame number, WRAM) of the frame-dump facility.
extern void (*g_framedump_callback)(uint32_t frame, const uint8_t* wram);

int RtlRegisterGame(const RtlGameInfo* info);
const char* rtl_game_title();

Snes* SnesInit(const uint8_t* rom, int size);
void SnesEnterNativeMode();

int RtlRunFrame(uint32_t pad_word);
// Bit 0 of flags keeps battery RAM. The guest starts again at its reset
// vector: the registers go back to their reset state and every frame driver
// returns to its boot state.
void RtlReset(int flags);

// The host's optional SPC player object (created from the game's descriptor),
// or null. Its third pointer-sized slot is its reset operation, called with
// the object: once when the host creates it and, under the audio lock, on
// every RtlReset.
extern void* g_spc_player;
void rtl_spc_player_reset(void* player);

void RtlSetPadState(int player, uint16_t mask);
uint16_t RtlGetPadState(int player);
void RtlSetPadConnected(int player, bool on);
bool RtlGetPadConnected(int player);
void RtlSetMultitap(int port, bool on);
bool RtlGetMultitap(int port);
int RtlPlayerCount();

void WatchdogFrameStart();
void WatchdogCheck();
// Whether the last frame's watchdog expired (cleared by WatchdogFrameStart).
bool WatchdogTripped();
// Tests only: the processor time a frame may take before the watchdog fires
// (5 s normally); a value <= 0 restores the 5 s.
void WatchdogSetLimitForTests(double seconds);

void snes_refresh_exempt();
void snes_refresh_charge();
// The master clock from which the next snes_refresh_charge can add refresh
// time; before it a call only moves the charged-up-to point, so calls there
// may be left out and made once later with the same result. 0: every call
// counts (nothing charged yet, or a state from outside).
uint64_t snes_refresh_due();
void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_up_to);
void snes_refresh_state_set(uint64_t phase, uint64_t charged_up_to);

void rtl_snes_charge_master_cycles(Snes* snes, uint64_t n);
void snes_beam_probe_for_audio_trace(int16_t* line, uint16_t* dot);

uint64_t RtlStateGeneration();
// Snapshot loads count a new state; a rollback load puts the count back.
void RtlStateGenerationBump();
void RtlStateGenerationSet(uint64_t generation);
void RtlSetSpeculativeFrame(bool speculative);
bool RtlSpeculativeFrame();

// Forgets the cached SNES_MULTITAP / TESSERA_FPS / trace switches (tests).
void rtl_reset_for_tests();
