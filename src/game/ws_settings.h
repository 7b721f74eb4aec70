#pragma once
// The game layer's eleven settings: seven it keeps in the configuration file
// itself (aspect, width, margin fill, HUD, cull, minimap, tour unlock) and
// four it only mirrors from the host (widescreen, window mode, pixel shape,
// volume). Values are layered: defaults, the configuration file,
// "config.local.ini", then the environment; the last two lock a row.
#include <cstdint>

enum : uint32_t {
  kWsRowWidescreen = 0,
  kWsRowAspect = 1,
  kWsRowMaxWidth = 2,
  kWsRowMargin = 3,
  kWsRowHud = 4,
  kWsRowCull = 5,
  kWsRowFullscreen = 6,
  kWsRowPixelAspect = 7,
  kWsRowVolume = 8,
  kWsRowMinimap = 9,
  kWsRowUnlockTours = 10,
  kWsSettingRows = 11,
};

enum : uint32_t { kWsKindBool = 0, kWsKindChoice = 1, kWsKindInt = 2 };
enum : uint32_t { kWsSourceDefault = 0, kWsSourceConfig = 1, kWsSourceLocal = 2, kWsSourceEnv = 3 };

struct WsSettingDef {
  uint32_t row;
  const char* label;
  const char* section;      // without brackets
  const char* key;
  const char* env;          // primary environment variable, may be null
  const char* env2;         // secondary one (row 3 only)
  uint32_t kind;
  const char* const* values;  // choice and boolean rows
  const char* const* labels;
  const int* presets;         // integer rows
  uint32_t count;
  int32_t min, max;
  const char* def;
  uint32_t note;  // 0 none, 1 next race, 2 restart, 3 permanent for this save
};

// The host's fields the four host rows mirror. The host binds pointers into
// its own configuration record; without a binding the layer keeps its own
// copy (widescreen 0, windowed, pixel shape 0, volume 100).
struct WsHostConfig {
  uint8_t* widescreen;
  uint8_t* fullscreen;
  uint8_t* display_aspect;
  int32_t* volume;
};
void WsSettingsBindHost(const WsHostConfig* host);

// The host's active configuration file ("config.ini" when none was set). The
// copy is kept; null or empty restores "config.ini".
void WsSettingsSetConfigPath(const char* path);
const char* WsSettingsConfigPath();

void WsSettingsLoad();
void WsSettingsSyncHost();
const WsSettingDef* WsSetting(uint32_t row);
uint32_t WsSettingsCount();
const char* WsSettingValue(uint32_t row);
const char* WsSettingDisplayValue(uint32_t row);
int WsSettingInt(uint32_t row);
bool WsSettingBool(uint32_t row);
uint32_t WsSettingSourceOf(uint32_t row);
bool WsSettingLocked(uint32_t row);
const char* WsSettingLockedBy(uint32_t row);
const char* WsSettingSourceName(uint32_t source);
int WsSettingsSetValue(uint32_t row, const char* text);
int WsSettingCycle(uint32_t row, int direction);
void WsSettingsOnChange(uint32_t row, const char* old_value);
int WsSettingsHasUnsaved();
// Writes the changed file rows into the configuration file; the number of
// rows written, or 0 when nothing was written. A file that exists but cannot
// be read whole as text is never replaced.
int WsSettingsSave();
// Why the last WsSettingsSave wrote nothing though rows were waiting; "" when
// it saved them or had nothing to save.
const char* WsSettingsSaveError();

// The field aspect an ASPECT text asks for: "W:H" with both numbers positive,
// or one positive number; 0 for anything else ("auto" included).
double WsAspectRatio(const char* text);

// Defaults everywhere, no binding, "config.ini" (tests).
void ws_settings_reset_for_tests();
