#include "host/config.h"

#include <SDL3/SDL_keycode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "game/ws_settings.h"
#include "host/presenter.h"
#include "support/test_support.h"
#include "util/user_file.h"

namespace {

using tessera_test::TempDir;
using tessera_test::write_text;

// A fresh working folder for the reader (restored afterwards) with all
// configuration state reset; read() runs the reader on a "config.ini" text
// and returns what it printed on standard error.
class ConfigFolder {
 public:
  ConfigFolder() {
    char cwd[4096];
    old_ = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    EXPECT_EQ(chdir(dir_.path.c_str()), 0);
    ConfigResetForTests();
  }
  ~ConfigFolder() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  std::string read(const std::string& ini) {
    write_text("config.ini", ini);
    testing::internal::CaptureStderr();
    ParseConfigFile(nullptr);
    return testing::internal::GetCapturedStderr();
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string old_;
};

int key_cmd(uint32_t keycode, uint16_t mods = 0) { return FindCmdForSdlKey(keycode, mods); }
int pad_cmd(int seat, int button, uint32_t held = 0) { return FindCmdForGamepadButton(seat * kPadButtons + button, held); }

constexpr int kPadBack = 4, kPadStart = 6, kPadL2 = 15, kPadR2 = 16, kPadDpadUp = 11;

// A table row of the reader's tests: a config.ini, the exact messages it
// gives, and what must hold after.
struct ReaderRow {
  const char* name;
  std::string ini;
  std::string messages;
  std::function<void()> check;
};

template <size_t N>
void read_rows(const ReaderRow (&rows)[N]) {
  for (const ReaderRow& r : rows) {
    SCOPED_TRACE(r.name);
    ConfigFolder folder;
    EXPECT_EQ(folder.read(r.ini), r.messages);
    r.check();
  }
}

}  // namespace

TEST(config, reader_table) {
  const ReaderRow rows[] = {
      {"former dead zone migrated", "[GamepadMap]\nGamepadDeadzone = 10000\n", "",
       [] {
         EXPECT_EQ(g_config.gamepad_deadzone, 3277);
         EXPECT_TRUE(ConfigDeadzoneMigrated());
       }},
      {"other dead zone kept", "[GamepadMap]\nGamepadDeadzone = 5000\n", "",
       [] {
         EXPECT_EQ(g_config.gamepad_deadzone, 5000);
         EXPECT_FALSE(ConfigDeadzoneMigrated());
       }},
      {"Shift+= moves to Keypad +", "[KeyMap]\nVolumeUp = Shift+=\n", "",
       [] {
         EXPECT_EQ(key_cmd(SDLK_KP_PLUS), kKeys_VolumeUp);
         EXPECT_EQ(key_cmd(SDLK_EQUALS, SDL_KMOD_LSHIFT), 0);
         EXPECT_TRUE(ConfigKeyMapMigrated());
       }},
      {"one key per slot, many keys per hotkey", "[KeyMap]\nLoad = F1, F2\nTurbo = Tab, t\n", "",
       [] {
         EXPECT_EQ(key_cmd(SDLK_F1), kKeys_Load);
         EXPECT_EQ(key_cmd(SDLK_F2), kKeys_Load + 1);
         EXPECT_EQ(key_cmd(SDLK_F3), 0);  // Load was named: no defaults for it
         EXPECT_EQ(key_cmd(SDLK_TAB), kKeys_Turbo);
         EXPECT_EQ(key_cmd(SDLK_T), kKeys_Turbo);
         EXPECT_FALSE(ConfigKeyMapMigrated());
       }},
      {"Null swallows the Turbo default", "[KeyMap]\nNull = Tab\n", "",
       [] {
         EXPECT_EQ(key_cmd(SDLK_TAB), 0);
         EXPECT_EQ(key_cmd(SDLK_F1), kKeys_Load);  // other defaults stay
       }},
      {"duplicate slot key reported", "[KeyMap]\nLoad = F1, F1\n", "config.ini:2: Load: Duplicate key: 'F1'\n",
       [] { EXPECT_EQ(key_cmd(SDLK_F1), kKeys_Load); }},
      {"slot key moves to the state menu silently", "[KeyMap]\nLoad = F1, F2, F3, F4, F5\nSaveStateMenu = F5\n", "",
       [] { EXPECT_EQ(key_cmd(SDLK_F5), kKeys_SaveStateMenu); }},
      {"unknown key", "[KeyMap]\nReset = Ctrl+NoSuchKey, None, (unbound)\n",
       "config.ini:2: Reset: Unknown key: 'Ctrl+NoSuchKey'\n", [] { EXPECT_EQ(key_cmd(SDLK_R, SDL_KMOD_LCTRL), 0); }},
      {"unknown key of a hotkey without a default", "[General]\nAutosave = 1\n\n[KeyMap]\nScreenshot = Lefft\n",
       "config.ini:5: Screenshot: Unknown key: 'Lefft'\n", [] { EXPECT_EQ(g_config.autosave, 1); }},
      {"a renderer is kept as written and found in any case",
       "[Graphics]\nRenderer = SOFTWARE\n[Video]\nRenderer = OpenGL\n", "",
       [] {
         EXPECT_STREQ(g_config.renderer_name, "OpenGL");
         EXPECT_STREQ(g_renderer_id[RendererChoiceIndex()], "opengl");
       }},
      // A name from a build with more drivers is no mistake in the file: it
      // is kept for the next rewrite, and start-up tells what the run uses.
      {"a name this build does not offer is kept as written",
       "[Graphics]\nOutputMethod = OpenGL\nRenderer = opengles9\n[Video]\nRenderer = Fancy Driver 3000\n", "",
       [] {
         EXPECT_STREQ(g_config.renderer_name, "Fancy Driver 3000");
         EXPECT_EQ(g_config.output_method, 2);
       }},
      {"a name is cut to 31 characters", "[Graphics]\nRenderer = " + std::string(40, 'r') + "\n", "",
       [] { EXPECT_EQ(std::string(g_config.renderer_name), std::string(31, 'r')); }},
      {"Controls line replaces seat 0's pad defaults",
       "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Start, Back, B, A, Y, X, Lb, Rb\n", "",
       [] {
         EXPECT_EQ(pad_cmd(0, kPadStart), kKeys_Controls + 4);  // Select now on Start
         EXPECT_EQ(pad_cmd(0, kPadBack), kKeys_Controls + 5);
         EXPECT_EQ(pad_cmd(1, kPadBack), kKeys_ControlsP2 + 4);  // seat 1 keeps its defaults
       }},
      {"chord: R2 with L2 held", "[GamepadMap]\nTurbo = L2+R2\n", "",
       [] {
         EXPECT_EQ(pad_cmd(0, kPadR2, 1u << kPadL2), kKeys_Turbo);
         EXPECT_EQ(pad_cmd(0, kPadR2, 0), 0);
         EXPECT_EQ(pad_cmd(0, kPadDpadUp), kKeys_Controls);
       }},
      {"no blanks after a plus", "[GamepadMap]\nTurbo = L2 + R2\n", "Unknown gamepad button: 'L2 + R2'\n",
       [] { EXPECT_EQ(pad_cmd(0, kPadR2, 1u << kPadL2), 0); }},
      {"a hash starts a comment", "[Graphics]\nShader = a#b.glslp\n", "",
       [] { EXPECT_STREQ(g_config.shader_path, "a"); }},
      {"window size with one part", "[Graphics]\nWindowSize = 1280\n", "config.ini:2: Can't parse 'WindowSize'\n",
       [] { EXPECT_EQ(g_config.window_width, 1280); }},
      {"window size", "[Graphics]\nWindowSize = 640x480\nWindowSize = 1280x720\n", "",
       [] {
         EXPECT_EQ(g_config.window_width, 1280);
         EXPECT_EQ(g_config.window_height, 720);
       }},
      {"window sizes that are not two positive numbers are refused",
       "[Graphics]\nWindowSize = -5x-5\nWindowSize = 0x480\nWindowSize = 640x0\nWindowSize = 640 x 480 px\n"
       "WindowSize = 640x480x2\nWindowSize = 99999999999x2\n",
       "config.ini:2: Can't parse 'WindowSize'\nconfig.ini:3: Can't parse 'WindowSize'\n"
       "config.ini:4: Can't parse 'WindowSize'\nconfig.ini:5: Can't parse 'WindowSize'\n"
       "config.ini:6: Can't parse 'WindowSize'\nconfig.ini:7: Can't parse 'WindowSize'\n",
       [] {
         EXPECT_EQ(g_config.window_width, 0);  // still "Auto"
         EXPECT_EQ(g_config.window_height, 0);
       }},
      {"a huge window size is read as given (start-up holds it to the display)",
       "[Graphics]\nWindowSize = 99999x99999\n", "",
       [] {
         EXPECT_EQ(g_config.window_width, 99999);
         EXPECT_EQ(g_config.window_height, 99999);
       }},
      {"sound values the device cannot take are refused",
       "[Sound]\nAudioFreq = 0\nAudioChannels = 0\nAudioSamples = 0\nAudioFreq = 96000\nAudioChannels = 3\n"
       "AudioSamples = 1000\nAudioFreq = 44100Hz\nAudioSamples = 65536\nAudioFreq = 10000\n",
       "config.ini:2: Can't parse 'AudioFreq'\nconfig.ini:3: Can't parse 'AudioChannels'\n"
       "config.ini:4: Can't parse 'AudioSamples'\nconfig.ini:5: Can't parse 'AudioFreq'\n"
       "config.ini:6: Can't parse 'AudioChannels'\nconfig.ini:7: Can't parse 'AudioSamples'\n"
       "config.ini:8: Can't parse 'AudioFreq'\nconfig.ini:9: Can't parse 'AudioSamples'\n"
       "config.ini:10: Can't parse 'AudioFreq'\n",
       [] {
         EXPECT_EQ(g_config.audio_freq, 32040);  // the defaults
         EXPECT_EQ(g_config.audio_channels, 2);
         EXPECT_EQ(g_config.audio_samples, 512);
       }},
      {"sound values at the ends of their ranges",
       "[Sound]\nAudioFreq = 11025\nAudioChannels = 1\nAudioSamples = 32768\n[Graphics]\nWindowSize = 1 x 1\n", "",
       [] {
         EXPECT_EQ(g_config.audio_freq, 11025);
         EXPECT_EQ(g_config.audio_channels, 1);
         EXPECT_EQ(g_config.audio_samples, 32768);
         EXPECT_EQ(g_config.window_width, 1);
         EXPECT_EQ(g_config.window_height, 1);
       }},
      {"header with a trailing blank", "[Graphics] \nNewRenderer = 1\n", "",
       [] { EXPECT_EQ(g_config.new_renderer, 1); }},
      {"blanks inside the brackets", "[ Graphics ]\nNewRenderer = 1\nnot a pair\n",
       "config.ini:1: Invalid .ini section [ Graphics ]\nconfig.ini:3: Expecting 'key=value'\n",
       [] { EXPECT_EQ(g_config.new_renderer, 0); }},
      {"player source out of range", "[Controller]\nSourceP3 = 5\nSourceP9 = 1\nSourceP2 = 2\nUnknown = x\n",
       "config.ini:2: Can't parse 'SourceP3'\n",
       [] {
         EXPECT_EQ(g_config.player_source[2], 0);
         EXPECT_FALSE(ConfigHasPlayerSource(2));
         EXPECT_EQ(g_config.player_source[1], 2);
         EXPECT_TRUE(ConfigHasPlayerSource(1));
         EXPECT_FALSE(ConfigHasPlayerSource(8));
       }},
      {"keys before a section", "Volume = 5\n\n[Features]\nAnything = 1\n",
       "config.ini:1: Expecting [section]\nconfig.ini:4: Can't parse 'Anything'\n",
       [] { EXPECT_EQ(g_config.volume, 100); }},
      {"booleans and words", "[Graphics]\nVSync = adaptive\nOutputMethod = opengl\nFrameBlend = maybe\n"
       "DisplayAspect = squarepixels\n[Diagnostics]\nCoverageCapture = on\nExposeCoverageMod = 2\n"
       "[Controller.0300abcd]\nAnything = 1\n[Widescreen]\nVsync = 0\nMaxWidth = 400\n",
       "config.ini:4: Can't parse 'FrameBlend'\nconfig.ini:8: Can't parse 'ExposeCoverageMod'\n",
       [] {
         EXPECT_EQ(g_config.vsync, 0);  // the alias section came later
         EXPECT_EQ(g_config.output_method, 2);
         EXPECT_EQ(g_config.display_aspect, 1);
         EXPECT_EQ(g_config.coverage_capture, 1);
         EXPECT_EQ(g_config.frame_blend, 0);
       }},
  };
  read_rows(rows);
}

// Both readers of config.ini, the host's and the game layer's: a value its
// key cannot hold is reported with file and line and leaves the key at its
// default; the values at the ends of each range are kept. A number beyond the
// range of a key that clamps is held to the nearer end, and its line named.
TEST(config, values_a_key_cannot_hold_are_refused_with_their_line) {
  enum Outcome { kept, refused, clamped };
  struct Row {
    const char* section;
    const char* key;
    const char* value;
    Outcome outcome;
    std::function<std::string()> read;  // the setting as it stands after reading
    const char* want;                   // its expected value
  };
  auto host = [](auto field) { return [field] { return std::to_string(int(field())); }; };
  auto game = [](uint32_t row) { return [row] { return std::string(WsSettingValue(row)); }; };
  const auto scale = host([] { return g_config.window_scale; });
  const auto fullscreen = host([] { return g_config.fullscreen; });
  const auto volume = host([] { return g_config.volume; });
  const auto run_ahead = host([] { return g_config.run_ahead; });
  const Row rows[] = {
      {"Graphics", "WindowScale", "300", refused, scale, "0"},
      {"Graphics", "WindowScale", "11", refused, scale, "0"},
      {"Graphics", "WindowScale", "-1", refused, scale, "0"},
      {"Graphics", "WindowScale", "3x", refused, scale, "0"},
      {"Graphics", "WindowScale", "10", kept, scale, "10"},
      {"Graphics", "Fullscreen", "7", refused, fullscreen, "0"},
      {"Graphics", "Fullscreen", "yes", refused, fullscreen, "0"},
      {"Graphics", "Fullscreen", "2", kept, fullscreen, "2"},
      {"Sound", "Volume", "250", clamped, volume, "100"},
      {"Sound", "Volume", "-5", clamped, volume, "0"},
      {"Sound", "Volume", "-99999999999999999999", clamped, volume, "0"},
      {"Sound", "Volume", "loud", refused, volume, "100"},
      {"Sound", "Volume", "5%", refused, volume, "100"},
      {"Sound", "Volume", "0", kept, volume, "0"},
      {"General", "RunAhead", "99", refused, run_ahead, "0"},
      {"General", "RunAhead", "-1", refused, run_ahead, "0"},
      {"Video", "RunAhead", "5", refused, run_ahead, "0"},
      {"Emulation", "RunAhead", "4", kept, run_ahead, "4"},
      {"Widescreen", "Aspect", "99:1", refused, game(kWsRowAspect), "auto"},
      {"Widescreen", "Aspect", "1:2", refused, game(kWsRowAspect), "auto"},
      {"Widescreen", "Aspect", "wide", refused, game(kWsRowAspect), "auto"},
      {"Widescreen", "Aspect", "5:4", kept, game(kWsRowAspect), "5:4"},
      {"Widescreen", "Aspect", "32:9", kept, game(kWsRowAspect), "32:9"},
      {"Widescreen", "MaxWidth", "99999", clamped, game(kWsRowMaxWidth), "512"},
      {"Widescreen", "MaxWidth", "341", clamped, game(kWsRowMaxWidth), "342"},
      {"Widescreen", "MaxWidth", "100", clamped, game(kWsRowMaxWidth), "342"},
      {"Widescreen", "MaxWidth", "400px", refused, game(kWsRowMaxWidth), "512"},
      {"Widescreen", "MaxWidth", "342", kept, game(kWsRowMaxWidth), "342"},
      {"Widescreen", "Margin", "mirror", refused, game(kWsRowMargin), "source"},
      {"Widescreen", "Margin", "wrap", kept, game(kWsRowMargin), "clamp"},
      {"Widescreen", "Hud", "maybe", refused, game(kWsRowHud), "1"},
      {"Widescreen", "Hud", "off", kept, game(kWsRowHud), "0"},
      {"Widescreen", "Cull", "2", refused, game(kWsRowCull), "1"},
      {"Video", "MiniMap", "-1", refused, game(kWsRowMinimap), "1"},
      {"Video", "MiniMap", "No", kept, game(kWsRowMinimap), "0"},
      {"Emulation", "UnlockAllTours", "sometimes", refused, game(kWsRowUnlockTours), "0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " = " + r.value);
    ConfigFolder folder;
    ws_settings_reset_for_tests();
    std::string messages = folder.read(std::string("# a comment\n[") + r.section + "]\n" + r.key + " = " + r.value + "\n");
    testing::internal::CaptureStderr();
    WsSettingsLoad();
    messages += testing::internal::GetCapturedStderr();
    const std::string line = "config.ini:3: ";
    const std::string want_messages = r.outcome == kept      ? ""
                                      : r.outcome == refused ? line + "Can't parse '" + r.key + "'\n"
                                                             : line + "'" + r.key + "' out of range, using " + r.want + "\n";
    EXPECT_EQ(messages, want_messages);
    EXPECT_EQ(r.read(), r.want);
  }
  ws_settings_reset_for_tests();
}

// A write cut short by a power loss can leave NUL bytes where lines were: such
// a line is named and skipped, and every line after it still counts, under its
// own number. A byte-order mark that some editors put first is no text.
TEST(config, lines_with_nul_bytes_and_a_byte_order_mark) {
  using namespace std::string_literals;
  const ReaderRow rows[] = {
      {"a block of NUL bytes between two lines",
       "[Sound]\nVolume = 40\n"s + std::string(4096, '\0') + "\nEnableAudio = 0\nnot a pair\n",
       "config.ini:3: Ignoring a line with NUL bytes\nconfig.ini:5: Expecting 'key=value'\n",
       [] {
         EXPECT_EQ(g_config.volume, 40);
         EXPECT_EQ(g_config.enable_audio, 0);
       }},
      {"NUL bytes that end a line and the file", "[Sound]\nEnableAudio = 0\nVolume = 40\0\0\0"s,
       "config.ini:3: Ignoring a line with NUL bytes\n",
       [] {
         EXPECT_EQ(g_config.enable_audio, 0);
         EXPECT_EQ(g_config.volume, 100);
       }},
      {"a byte-order mark before the first section", "\xEF\xBB\xBF[Sound]\nVolume = 40\n", "",
       [] { EXPECT_EQ(g_config.volume, 40); }},
  };
  read_rows(rows);
  // The key map read again after the launcher gets past both as well.
  ConfigFolder folder;
  folder.read("");
  write_text("config.ini", "\xEF\xBB\xBF[KeyMap]\n"s + std::string(64, '\0') + "\nTurbo = t\n");
  ConfigReloadKeyMap(nullptr);
  EXPECT_EQ(key_cmd(SDLK_T), kKeys_Turbo);
  EXPECT_EQ(key_cmd(SDLK_TAB), 0);
}

TEST(config, defaults_without_a_file) {
  ConfigFolder folder;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseConfigFile(nullptr), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Unable to read config file config.ini\n  (No such file or directory)\n");
  const Config& c = g_config;
  EXPECT_EQ(c.enable_audio, 1);
  EXPECT_EQ(c.audio_freq, 32040);
  EXPECT_EQ(c.audio_channels, 2);
  EXPECT_EQ(c.audio_samples, 512);
  EXPECT_EQ(c.coverage_capture, -1);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.rewind_enabled, 1);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.rewind_interval, 6);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.enable_gamepad[1], 1);
  EXPECT_EQ(c.enable_gamepad[2], 0);
  EXPECT_EQ(c.player_source[0], 1);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  // Default keys and pad buttons.
  EXPECT_EQ(key_cmd(SDLK_UP), kKeys_Controls);
  EXPECT_EQ(key_cmd(SDLK_RSHIFT, SDL_KMOD_RSHIFT), kKeys_Controls + 4);
  EXPECT_EQ(key_cmd(SDLK_F1, SDL_KMOD_LSHIFT), kKeys_Save);
  EXPECT_EQ(key_cmd(SDLK_RETURN, SDL_KMOD_RALT), kKeys_Fullscreen);
  EXPECT_EQ(key_cmd(SDLK_F11), kKeys_SaveStateMenu);
  EXPECT_EQ(key_cmd(SDLK_L, SDL_KMOD_LCTRL), 0);
  EXPECT_EQ(pad_cmd(0, 1), kKeys_Controls + 6);  // pad B (east) is SNES A
  EXPECT_EQ(pad_cmd(1, 1), kKeys_ControlsP2 + 6);
  EXPECT_EQ(pad_cmd(2, 1), 0);                     // two seats only
}

TEST(config, state_menu_and_launcher_defaults) {
  ConfigFolder folder;
  ConfigSetPadSeats(5);
  ConfigUseStateMenuDefaults();
  ConfigUseInGameLauncherDefaults();
  EXPECT_EQ(folder.read("[KeyMap]\nSave = F9\n"), "");
  EXPECT_EQ(ConfigPadSeats(), 5);
  EXPECT_EQ(key_cmd(SDLK_F7), kKeys_SaveStateMenu);
  EXPECT_EQ(key_cmd(SDLK_F8), kKeys_Rewind);
  EXPECT_EQ(key_cmd(SDLK_F11), kKeys_Load + 6);
  EXPECT_EQ(key_cmd(SDLK_F12), kKeys_Load + 7);
  EXPECT_EQ(key_cmd(SDLK_L, SDL_KMOD_RCTRL), kKeys_OpenLauncher);
  EXPECT_EQ(key_cmd(SDLK_F9), kKeys_Save);
  EXPECT_EQ(pad_cmd(4, 1), 12 * 4 + 57 + 6);  // seat 5 gets defaults
  EXPECT_EQ(pad_cmd(5, 1), 0);
  // A remembered F7/F8 on slots 6 and 7 follows the moved defaults.
  ConfigResetForTests();
  ConfigUseStateMenuDefaults();
  EXPECT_EQ(folder.read("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\n"), "");
  EXPECT_EQ(key_cmd(SDLK_F11), kKeys_Load + 6);
  EXPECT_EQ(key_cmd(SDLK_F7), kKeys_SaveStateMenu);
}

TEST(config, key_lookup_modifiers_and_refused_codes) {
  ConfigFolder folder;
  EXPECT_EQ(folder.read("[KeyMap]\nPauseDimmed = Left Ctrl\nPause = Shift+Ctrl+Alt+x\n"), "");
  EXPECT_EQ(key_cmd(SDLK_R, SDL_KMOD_LCTRL), kKeys_Reset);
  EXPECT_EQ(key_cmd(SDLK_R, SDL_KMOD_RCTRL), kKeys_Reset);
  EXPECT_EQ(key_cmd(SDLK_R, SDL_KMOD_RCTRL | SDL_KMOD_NUM), kKeys_Reset);  // lock keys do not count
  EXPECT_EQ(key_cmd(SDLK_R), kKeys_ToggleRenderer);
  // A Ctrl key pressed alone is the key itself, not "Ctrl+Ctrl".
  EXPECT_EQ(key_cmd(SDLK_LCTRL, SDL_KMOD_LCTRL), kKeys_PauseDimmed);
  EXPECT_EQ(key_cmd(SDLK_X, SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL | SDL_KMOD_LALT), kKeys_Pause);
  EXPECT_EQ(key_cmd(SDLK_X, SDL_KMOD_LSHIFT | SDL_KMOD_RCTRL), 0);
  // Keycodes with bits outside 0-8 and the scancode flag cannot be bound.
  EXPECT_EQ(key_cmd(0x200u | 'x'), 0);
  EXPECT_EQ(key_cmd(0x1000u | 'r', SDL_KMOD_LCTRL), 0);
  EXPECT_EQ(key_cmd(SDLK_UP | 0x200u), 0);
  EXPECT_EQ(key_cmd(0x80000000u | 'x'), 0);
}

TEST(config, include_depth_and_local_layering) {
  ConfigFolder folder;
  // config.ini includes inc1.ini ... inc12.ini, each setting Depth to its level.
  std::string main = "[Rewind]\nDepth = 0\n!include \"inc 1.ini\"\nInterval = 99\n";
  for (int level = 1; level <= 12; level++) {
    std::string text = "[Rewind]\nDepth = " + std::to_string(level) + "\n";
    if (level < 12) text += "!include \"inc " + std::to_string(level + 1) + ".ini\"\n";
    write_text(folder.dir().file("inc " + std::to_string(level) + ".ini"), text);
  }
  EXPECT_EQ(folder.read(main),
            "inc 11.ini:3: Warning: Unable to read inc 12.ini (includes go more than 11 files deep); the include is "
            "skipped\n");
  EXPECT_EQ(g_config.rewind_depth, 11);     // depth 11 is the deepest file read
  EXPECT_EQ(g_config.rewind_interval, 99);  // the includer goes on in its own section
  // An include that is not there is named with the line that asks for it,
  // and why it is not read.
  ConfigResetForTests();
  EXPECT_EQ(folder.read("[Sound]\n!include nothere.ini\nVolume = 30\n"),
            "config.ini:2: Warning: Unable to read nothere.ini (No such file or directory); the include is skipped\n");
  EXPECT_EQ(g_config.volume, 30);
  // An include resolves against the including file's folder.
  ConfigResetForTests();
  ASSERT_EQ(mkdir(folder.dir().file("sub").c_str(), 0755), 0);
  write_text(folder.dir().file("sub/main.ini"), "!include extra.ini\n");
  write_text(folder.dir().file("sub/extra.ini"), "[Sound]\nVolume = 42\n");
  testing::internal::CaptureStderr();
  ParseConfigFile("sub/main.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.volume, 42);
  // config.local.ini replaces the keys it names and keeps the others.
  write_text("config.local.ini", "[Sound]\nEnableAudio = 0\n");
  ParseConfigFile("config.local.ini");
  EXPECT_EQ(g_config.volume, 42);
  EXPECT_EQ(g_config.enable_audio, 0);
}

// A config file or an include that is no regular file (a FIFO, a link to a
// device that never ends) or is far larger than any settings file is not
// read: the warning says why, and the settings before and after it hold.
// Each case runs in a child, so a reader that waited on the FIFO or read
// /dev/zero for ever fails at the backstop instead of stalling the run.
TEST(config, files_that_are_no_regular_file_or_too_large_are_refused_unread) {
  ConfigFolder folder;
  ASSERT_EQ(mkfifo("fifo.ini", 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", "zero.ini"), 0);
  write_text("huge.ini", "[Sound]\nVolume = 7\n");
  ASSERT_EQ(truncate("huge.ini", off_t(kUserTextFileMax) + 1), 0);
  const struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"fifo.ini", "it is not a regular file"},
      {"zero.ini", "it is not a regular file"},
      {"huge.ini", "it is larger than 8388608 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          ConfigResetForTests();
          write_text("config.ini", std::string("[Sound]\nVolume = 40\n!include ") + c.file + "\nEnableAudio = 0\n");
          ParseConfigFile(nullptr);
          fprintf(stderr, "volume=%d audio=%d\n", g_config.volume, g_config.enable_audio);
          ParseConfigFile(c.file);
        },
        120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, std::string("config.ini:3: Warning: Unable to read ") + c.file + " (" + c.reason +
                         "); the include is skipped\nvolume=40 audio=0\nWarning: Unable to read config file " + c.file +
                         "\n  (" + c.reason + ")\n");
  }
}

TEST(config, reloading_the_maps) {
  ConfigFolder folder;
  folder.read("[KeyMap]\nTurbo = t\n[GamepadMap]\nEnableGamepad2 = false\nTurbo = Guide\n");
  EXPECT_EQ(g_config.enable_gamepad[1], 0);
  write_text("config.ini", "[KeyMap]\nTurbo = y\n[GamepadMap]\nEnableGamepad2 = true\nGamepadDeadzone = 1\nTurbo = L3\n");
  ConfigReloadKeyMap(nullptr);
  EXPECT_EQ(key_cmd(SDLK_T), 0);
  EXPECT_EQ(key_cmd(SDLK_Y), kKeys_Turbo);
  EXPECT_EQ(key_cmd(SDLK_F1), kKeys_Load);
  EXPECT_EQ(ConfigReloadGamepadMap(nullptr), 2);
  EXPECT_EQ(pad_cmd(0, 5), 0);
  EXPECT_EQ(pad_cmd(0, 7), kKeys_Turbo);
  EXPECT_EQ(g_config.enable_gamepad[1], 0);       // the seat keys are passed over
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
}

TEST(config, gamepad_chords_order) {
  ConfigFolder folder;
  folder.read("[GamepadMap]\nReset = Back+Start\nTurbo = L1+Back+Start\nFullscreen = R3\nPause = R3\n");
  EXPECT_EQ(pad_cmd(0, kPadStart, 1u << kPadBack | 1u << 9), kKeys_Turbo);  // more held buttons first
  EXPECT_EQ(pad_cmd(0, kPadStart, 1u << kPadBack), kKeys_Reset);
  EXPECT_EQ(pad_cmd(0, kPadStart, 0), kKeys_Controls + 5);  // the plain default last
  EXPECT_EQ(pad_cmd(0, 8), kKeys_Pause);                      // most recent first among equals
}

TEST(config, map_limits_end_the_process) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ConfigResetForTests();
  // 10,240 keys fit; growing past them is refused.
  EXPECT_EXIT(
      {
        for (int code = 1; code <= 10241; code++) KeyMapHash_Add(uint16_t(code), kKeys_Turbo);
      },
      testing::ExitedWithCode(1), "Error: Too many keys\n");
  EXPECT_EXIT(
      {
        std::string many;
        for (int i = 0; i < 1025; i++) many += "A,";
        ParseGamepadArray(0, many.data(), 0, 65535);
      },
      testing::ExitedWithCode(1), "Error: Too many joypad keys\n");
  // Just below the limits nothing happens.
  for (int code = 1; code <= 10240; code++) ASSERT_TRUE(KeyMapHash_Add(uint16_t(code), kKeys_Turbo));
  std::string ok;
  for (int i = 0; i < 1024; i++) ok += "B,";
  ParseGamepadArray(0, ok.data(), 0, 65535);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_A, 0), kKeys_Turbo);
  ConfigResetForTests();
}

// Files that each include the next several times are followed at most 64
// times in one read (depth alone would allow 4^10 reads): the cap is told
// once, and the keys of the files read still count.
TEST(config, nested_includes_are_bounded) {
  ConfigFolder folder;
  for (int level = 1; level <= 10; level++) {
    std::string text = "[Rewind]\nDepth = " + std::to_string(level) + "\n";
    for (int i = 0; i < 4 && level < 10; i++) text += "!include inc" + std::to_string(level + 1) + ".ini\n";
    write_text(folder.dir().file("inc" + std::to_string(level) + ".ini"), text);
  }
  const std::string err = folder.read("[Sound]\nVolume = 40\n!include inc1.ini\n[Sound]\nEnableAudio = 0\n");
  EXPECT_EQ(err, "inc9.ini:6: Warning: Unable to read inc10.ini (one read follows at most 64 includes); the rest are "
                 "skipped\n");
  EXPECT_EQ(g_config.volume, 40);
  EXPECT_EQ(g_config.enable_audio, 0);
  EXPECT_EQ(g_config.rewind_depth, 10);
}

// A file that includes itself, directly or through others, is said once per
// include line, with its file and line and the includes that lead back to
// it; the rest of the file and its other includes still count, and its keys
// are read once (no duplicate keys).
TEST(config, a_file_that_includes_itself_is_said_once) {
  ConfigFolder folder;
  write_text("other.ini", "[Sound]\nVolume = 42\n!include config.ini\n!include third.ini\n[KeyMap]\nScreenshot = F9\n");
  write_text("third.ini", "!include other.ini\n!include config.ini\n");
  write_text("last.ini", "[Rewind]\nDepth = 7\n");
  const std::string err = folder.read(
      "[KeyMap]\nTurbo = t\nReset = Ctrl+NoSuchKey\n!include config.ini\n!include ./config.ini\n"
      "!include other.ini\n[General]\nAutosave = 1\nNoSuchKey = 1\n!include last.ini\n");
  EXPECT_EQ(err,
            "config.ini:3: Reset: Unknown key: 'Ctrl+NoSuchKey'\n"
            "config.ini:4: Warning: config.ini includes itself; it is not read again\n"
            "config.ini:5: Warning: config.ini includes itself; it is not read again\n"
            "other.ini:3: Warning: config.ini is already being read (config.ini:6 includes other.ini); it is not read "
            "again\n"
            "third.ini:1: Warning: other.ini is already being read (other.ini:4 includes third.ini); it is not read "
            "again\n"
            "third.ini:2: Warning: config.ini is already being read (config.ini:6 includes other.ini, other.ini:4 "
            "includes third.ini); it is not read again\n"
            "config.ini:9: Can't parse 'NoSuchKey'\n");
  EXPECT_EQ(key_cmd(SDLK_T), kKeys_Turbo);
  EXPECT_EQ(key_cmd(SDLK_F9), kKeys_Screenshot);
  EXPECT_EQ(g_config.volume, 42);
  EXPECT_EQ(g_config.autosave, 1);
  EXPECT_EQ(g_config.rewind_depth, 7);
  // The same file included twice, not inside itself, is read twice: that is
  // what the user wrote.
  ConfigResetForTests();
  write_text("twice.ini", "[Rewind]\nInterval = 3\n");
  EXPECT_EQ(folder.read("!include twice.ini\n!include twice.ini\n"), "");
  EXPECT_EQ(g_config.rewind_interval, 3);
}
