#pragma once
// The desktop host's settings (Config, one instance g_config) and the two
// input maps that "config.ini" also describes: keys and pad buttons to host
// commands. The reader takes "config.ini" (and "config.local.ini" on top of
// it); the writer puts the host's own keys back without touching anything
// else in the file.
#include <cstdint>
#include <string>

struct Config {
  int32_t window_width;       // 0 x 0 = "Auto"
  int32_t window_height;
  uint8_t new_renderer;
  uint8_t ignore_aspect_ratio;
  uint8_t display_aspect;     // 0 4:3, 1 8:7, 2 1:1
  uint8_t fullscreen;         // 0 windowed, 1 desktop, 2 with mode change
  uint8_t window_scale;
  uint8_t enable_audio;
  uint8_t linear_filtering;
  uint8_t output_method;      // 0 SDL, 1 SDL software, 2 OpenGL
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  uint8_t autosave;
  uint8_t no_sprite_limits;
  uint8_t widescreen;
  uint8_t display_perf_in_title;
  uint8_t disable_frame_delay;
  uint8_t skip_launcher;
  uint8_t expose_coverage_mod;
  int32_t coverage_capture;   // -1 not set, 0 off, 1 on
  char player_name[64];
  char audio_device[128];  // output device name; empty for the system default
  char rewind_gesture[64];
  char launcher_gesture[64];
  uint8_t frame_blend;
  uint8_t vsync;              // 0 off, 1 on, 2 adaptive
  uint8_t rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t run_ahead;
  char renderer_name[32];
  int32_t volume;             // 0..100
  char* config_text;          // text of the last file read (kept for the process)
  const char* shader_path;    // points into a kept file text; null when empty
  uint8_t enable_gamepad[8];
  int32_t player_source[8];   // 0 none, 1 keyboard, 2 gamepad
  int32_t gamepad_deadzone;   // of 32767; 3277 is 10 %
};

extern Config g_config;

// Host commands (1..152): the same numbers in both maps and the command handler.
enum {
  kKeys_Null = 0,
  kKeys_Controls = 1,        // Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
  kKeys_ControlsP2 = 13,
  kKeys_Load = 25,           // slots 0..19
  kKeys_Save = 45,
  kKeys_Fullscreen = 65,
  kKeys_Reset = 66,
  kKeys_Pause = 67,
  kKeys_PauseDimmed = 68,
  kKeys_Turbo = 69,
  kKeys_WindowBigger = 70,
  kKeys_WindowSmaller = 71,
  kKeys_DisplayPerf = 72,
  kKeys_ToggleRenderer = 73,
  kKeys_ToggleWidescreen = 74,
  kKeys_VolumeUp = 75,
  kKeys_VolumeDown = 76,
  kKeys_SaveStateMenu = 77,
  kKeys_Rewind = 78,
  kKeys_Screenshot = 79,
  kKeys_OpenLauncher = 80,
  kKeys_ControlsP3 = 81,     // players 3..8: 12 commands each up to 152
  kKeys_Total = 153,
};

// Section kinds of the reader.
enum IniSection {
  kIniSection_None = -1,
  kIniSection_KeyMap = 0,
  kIniSection_Graphics,
  kIniSection_Sound,
  kIniSection_General,
  kIniSection_Features,
  kIniSection_GamepadMap,
  kIniSection_Netplay,
  kIniSection_Controller,
  kIniSection_ControllerProfile,  // "[Controller.<guid>]": keys accepted and ignored
  kIniSection_Alias,              // [Video], [Emulation], [Widescreen]
  kIniSection_Rewind,
  kIniSection_Diagnostics,
  kIniSection_Ignored,            // an unknown header: keys ignored silently
};

// The largest whole-number window scale (WindowScale, the window size steps).
constexpr int kConfigWindowScaleMax = 10;

// Pad buttons 0..16 (0..14 in SDL's gamepad order, then the two triggers).
constexpr int kPadButtons = 17;

// Reads one configuration file (null: "config.ini") over the current values
// (the code defaults on the first call), then binds the default keys and pad
// buttons of whatever the files left unbound. Returns the pad seat count.
int ParseConfigFile(const char* path);
// One file and what it includes; false (with `reason` when given) when the
// file itself cannot be read.
bool ParseOneConfigFile(const char* path, int depth, std::string* reason = nullptr);
bool HandleIniConfig(int section, const char* key, char* value);

int ConfigReloadGamepadMap(const char* path);
void ConfigReloadKeyMap(const char* path);
void ReloadSection(const char* path, const char* header, int section, bool skip_seat_keys);

bool KeyMapHash_Add(uint16_t key, uint16_t cmd);
int FindCmdForSdlKey(uint32_t keycode, uint16_t modifiers);
int FindCmdForGamepadButton(int chain, uint32_t held_mask);
int AddDefaultGamepadControls();
void ParseGamepadArray(int seat, char* value, int cmd, int count);
bool SnesDisplayAspect_Parse(const char* value, uint8_t* out);

void ConfigSetPadSeats(int n);
int ConfigPadSeats();

// The sound settings the device is opened with: 11025..48000 Hz, 1 or 2
// channels, a power of two of sample frames up to 32768. The reader refuses
// other values; start-up replaces any that still come through.
bool ConfigAudioFreqValid(int hz);
bool ConfigAudioChannelsValid(int channels);
bool ConfigAudioSamplesValid(int frames);
void ConfigUseStateMenuDefaults();
void ConfigUseInGameLauncherDefaults();
void ConfigEnableRewindKeys();
bool ConfigRewindKeysEnabled();  // read by the writer
bool ConfigKeyMapMigrated();
bool ConfigDeadzoneMigrated();
bool ConfigHasPlayerSource(int n);
// The values every setting takes when no file names it.
void ConfigBuiltinDefaults(Config* out);

// One of the host's keys of the file: its section and its name.
struct ConfigKeyName {
  const char* section;
  const char* key;
};

// Puts the host's keys back into the file (null: "config.ini"), keeping
// everything else in it. Once ConfigNoteFileValues has been called, only
// the keys whose settings moved since the file was read or last written go
// back: a line for any other key stays as the file has it (the user may
// have edited it while the program runs), and a key the file lacks is not
// added for a setting nobody changed. Before that call every key goes back.
// A file that exists but cannot be read whole, or is not text, or is
// read-only, is left alone with a warning; a write that fails says so too.
// The same warning for the same keys is not repeated by the next writes
// (several setters write for one press of the options menu's save), only
// after a write went through or for other keys. False when the file was not
// written; `failure` (when given) then says why a write that was due
// failed, and stays empty when the file was left alone on purpose.
bool WriteConfigFile(const char* path, std::string* failure = nullptr);

// The settings as they are now are what the file holds: the host calls this
// once it has read its files (and config.local.ini over them).
void ConfigNoteFileValues();
// The host's keys whose settings moved from what the file holds and were
// not written yet, one bit per key (an opaque mask for ConfigAdoptSettings).
uint64_t ConfigUnwrittenChanges();
// Takes the current settings as what the file holds for every key that is
// neither one of the `count` keys of `changed` nor in `pending` (a mask
// ConfigUnwrittenChanges gave before): for a caller that set settings the
// player did not change, as the launcher's commit does when it maps back a
// value it shows another way.
void ConfigAdoptSettings(uint64_t pending, const ConfigKeyName* changed, int count);
// The moved settings not written yet, as "Key = value" joined with ", ";
// empty when there are none.
std::string ConfigUnwrittenText();
// Back to writing every key, as before ConfigNoteFileValues, with nothing
// said yet (tests).
void ConfigForgetFileValues();

// WriteConfigFile for a writer that changed only some of the host's keys:
// the `count` keys of `changed` are put back (added when the file lacks
// them, as WriteConfigFile adds a key); a line the file has for any other
// host key stays as it is (the user or another writer may have set it since
// the file was read), and none is added for them.
bool WriteConfigFileChanged(const char* path, const ConfigKeyName* changed, int count);

// The "config.ini" written when none exists (1983 bytes).
extern const char kDefaultConfigIniContent[];

// Forgets every setting, map and flag, as at process start (tests only).
void ConfigResetForTests();
