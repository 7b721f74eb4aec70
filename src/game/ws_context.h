#pragma once
// What every widescreen piece of the game layer needs to know each frame (is
// widescreen on, is a race live, is the screen split, how wide are the
// margins, which half a line belongs to), read from the game's work RAM and
// the settings; plus the layer's small shared tools: the cached environment
// lookup, the diagnostic CSV logs and the text helpers.
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct Ppu;

// Extra columns per side of the frame being drawn. The host sets it before
// every draw; 0 until it does.
extern int32_t g_ws_extra;

// Game variables in bank $7E (offsets into g_ram).
enum : uint32_t {
  kWsRaceRunning = 0x00B4,   // byte: one-player race running
  kWsGameMode = 0x0300,      // byte: 0 or 1 during a race
  kWsScaleShift = 0x03ED,    // word: screen pixels to cull-window units
  kWsRider1X = 0x0411,
  kWsRider2X = 0x0413,
  kWsRider1Y = 0x0415,
  kWsRider2Y = 0x0417,
  kWsCamera0X = 0x0419,
  kWsCamera1X = 0x041B,
  kWsCamera0Y = 0x041D,
  kWsCamera1Y = 0x041F,
  kWsCullLeft = 0x0421,
  kWsCullRight = 0x0423,
  kWsTwoPlayer = 0x0DDB,     // byte: split screen
  kWsRaceBlocked = 0x0EE9,   // byte: must be 0 for a live race
  kWsAirborne = 0x0BE9,      // byte: the rider is in the air
};

// Little-endian work-RAM reads and writes, addresses wrapped to the 128 KiB.
uint8_t ws_ram8(uint32_t addr);
uint16_t ws_ram16(uint32_t addr);
int16_t ws_ram_s16(uint32_t addr);
void ws_ram_write16(uint32_t addr, uint16_t value);

struct WsFrameCtx {
  Ppu* ppu;        // the machine's PPU, may be null
  int wide;        // WIDESCREEN setting on
  int live;        // a race is live
  int active;      // ppu present, live and wide
  int extra;       // extra columns per side, 0..128
  int two_player;  // split screen
};

bool WsWideEnabled();
bool WsCullIsEnabled();
// The game's cull window looks like a live race: left <= 0 and right >= 128.
bool WsCullLooksLive();
bool WsCullPairLooksLive(int16_t left, int16_t right);
bool WsInLiveRace();
int WsExtra();
// 0 for one-player frames and the top half, -1 for the divider lines 112 and
// 113, 1 for lines 114 and below.
int WsViewportOfLine(int two_player, int line);
void WsFrameCtxBuild(WsFrameCtx* ctx, Ppu* ppu);

// Environment values, looked up once per name (the first 32 names) and kept;
// later names are looked up afresh. Every text returned stays valid for the
// life of the process.
const char* WsEnvStr(const char* name);
// Unset or empty: `def`; "0": false; any other text: true.
bool WsEnvFlag(const char* name, bool def);
// The CSV log named by an environment variable, opened (truncated) on the
// first call with `header` and a newline written first when non-empty. At
// most 16 names; a failed open is not retried. Null when absent.
FILE* WsLogOpen(const char* env_name, const char* header);

// Text helpers.
char* WsTrim(char* text);
bool WsCiEq(const char* a, const char* b);
// 1 for "1", "true", "on", "yes"; 0 for "0", "false", "off", "no" (any case,
// whole text); else `def`.
int WsParseBool(const char* text, int def);
// One key of an ini file; `section` with its brackets ("[Graphics]"). The
// last matching line wins. 1 when found; `line`, when given, gets that
// line's number (from 1).
int WsConfigReadStr(const char* path, const char* section, const char* key, char* out, size_t capacity,
                    int* line = nullptr);

// Forget the cached environment and close the logs (tests).
void ws_env_reset_for_tests();
void ws_log_reset_for_tests();
