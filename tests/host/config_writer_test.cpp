#include "host/config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/game_host.h"
#include "host/presenter.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

using tessera_test::TempDir;
using tessera_test::run_child;
using tessera_test::read_text;
using tessera_test::write_text;

std::string data_file(const char* name) { return std::string(TESSERA_SOURCE_DIR) + "/tests/host/data/" + name; }

// Defaults as the reader leaves them without a file.
void config_defaults() {
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile("/nonexistent/config.ini");
  testing::internal::GetCapturedStderr();
}

// Compares a golden file; with TESSERA_UPDATE_GOLDEN set, rewrites it instead.
void expect_golden(const std::string& actual, const char* name) {
  std::string path = data_file(name);
  if (getenv("TESSERA_UPDATE_GOLDEN")) write_text(path, actual);
  EXPECT_EQ(actual, read_text(path)) << "golden " << name;
}

}  // namespace

TEST(config_writer, rewrites_in_place_keeping_the_rest) {
  TempDir d;
  std::string path = d.file("config.ini");
  config_defaults();
  g_config.fullscreen = 2;
  g_config.vsync = 1;
  g_config.volume = 35;
  g_config.skip_launcher = 1;
  write_text(path, read_text(data_file("config_writer_sections.before.ini")));
  WriteConfigFile(path.c_str());
  expect_golden(read_text(path), "config_writer_sections.after.ini");

  // No section header: every host section is appended after the lines.
  write_text(path, read_text(data_file("config_writer_nosection.before.ini")));
  WriteConfigFile(path.c_str());
  expect_golden(read_text(path), "config_writer_nosection.after.ini");

  // No file: only the host's sections, each after an empty line.
  std::string fresh = d.file("fresh.ini");
  WriteConfigFile(fresh.c_str());
  std::string text = read_text(fresh);
  EXPECT_EQ(text.rfind("\n[Graphics]\nWindowScale = 3\nFullscreen = 2\n", 0), 0u) << text;
  for (const char* section : {"[Sound]", "[GamepadMap]", "[General]", "[Netplay]", "[Controller]"})
    EXPECT_NE(text.find(std::string("\n\n") + section + "\n"), std::string::npos) << section;
  EXPECT_EQ(text.find("[Rewind]"), std::string::npos);
  EXPECT_EQ(text.find("[KeyMap]"), std::string::npos);
}

TEST(config_writer, rewind_keys_migrated_keys_and_more_seats) {
  TempDir d;
  std::string path = d.file("config.ini");
  config_defaults();
  ConfigEnableRewindKeys();
  ConfigSetPadSeats(3);
  write_text(path, "[KeyMap]\nVolumeUp = Shift+=\n");
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());  // migrates VolumeUp
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ConfigKeyMapMigrated());
  WriteConfigFile(path.c_str());
  std::string text = read_text(path);
  EXPECT_EQ(text.rfind("[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = Keypad -\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("EnableGamepad3 = false\n"), std::string::npos);
  EXPECT_NE(text.find("SourceP3 = 0\n"), std::string::npos);
  EXPECT_EQ(text.find("EnableGamepad4"), std::string::npos);
}

TEST(config_writer, written_file_reads_back_the_same_config) {
  TempDir d;
  std::string path = d.file("config.ini");
  config_defaults();
  ConfigSetPadSeats(4);
  ConfigEnableRewindKeys();
  Config& c = g_config;
  c.window_scale = 2, c.fullscreen = 1, c.display_aspect = 2, c.output_method = 1, c.linear_filtering = 1;
  static char shader[] = "shaders/crt one.glslp";
  c.shader_path = shader;
  c.widescreen = 1, c.enable_audio = 0, c.audio_freq = 48000, c.skip_launcher = 1, c.gamepad_deadzone = 4000;
  strcpy(c.player_name, "Ann B");
  c.frame_blend = 1, c.vsync = 2, c.run_ahead = 2, c.volume = 55;
  strcpy(c.renderer_name, "opengl");
  c.enable_gamepad[0] = 0, c.enable_gamepad[3] = 1;
  c.player_source[0] = 2, c.player_source[1] = 1, c.player_source[3] = 2;
  c.rewind_enabled = 0, c.rewind_depth = 120, c.rewind_interval = 3;
  const Config written = c;
  WriteConfigFile(path.c_str());

  ConfigResetForTests();
  ConfigSetPadSeats(4);
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const Config& r = g_config;
#define SAME(f) EXPECT_EQ(r.f, written.f) << #f
  SAME(window_width); SAME(window_height); SAME(new_renderer); SAME(ignore_aspect_ratio); SAME(display_aspect);
  SAME(fullscreen); SAME(window_scale); SAME(enable_audio); SAME(linear_filtering); SAME(output_method);
  SAME(audio_freq); SAME(audio_channels); SAME(audio_samples); SAME(autosave); SAME(no_sprite_limits);
  SAME(widescreen); SAME(display_perf_in_title); SAME(disable_frame_delay); SAME(skip_launcher);
  SAME(expose_coverage_mod); SAME(coverage_capture); SAME(frame_blend); SAME(vsync); SAME(rewind_enabled);
  SAME(rewind_depth); SAME(rewind_interval); SAME(run_ahead); SAME(volume); SAME(gamepad_deadzone);
#undef SAME
  EXPECT_STREQ(r.player_name, written.player_name);
  EXPECT_STREQ(r.rewind_gesture, written.rewind_gesture);
  EXPECT_STREQ(r.launcher_gesture, written.launcher_gesture);
  EXPECT_STREQ(r.renderer_name, written.renderer_name);
  EXPECT_STREQ(r.shader_path, written.shader_path);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(r.enable_gamepad[i], written.enable_gamepad[i]) << i;
    EXPECT_EQ(r.player_source[i], written.player_source[i]) << i;
  }
}

// In a run (the host notes what the file holds once it has read it), a
// rewrite puts back only the settings the run changed: a line the user
// edited while the program runs stays unless the run changed that same
// setting afterwards, and keys the file never had are not added for
// settings nobody changed. A key written once is the file's again: a later
// hand edit of it stays through the next rewrite.
TEST(config_writer, a_rewrite_in_a_run_puts_back_only_what_the_run_changed) {
  struct Step {
    const char* edit;  // the file as the user leaves it before the change (null: untouched)
    std::function<void()> change;
  };
  const struct Case {
    const char* name;
    std::string file, local;  // config.ini and a second file read over it ("" none)
    std::vector<Step> steps;  // each followed by a rewrite
    std::string after;
  } cases[] = {
      {"only the volume",
       "[General]\nAutosave = 0\n\n[Sound]\n# loud\nVolume = 80\n",
       "",
       {{nullptr, [] { g_config.volume = 75; }}},
       "[General]\nAutosave = 0\n\n[Sound]\n# loud\nVolume = 75\n"},
      {"sound switched off by hand, then the volume changed",
       "[Sound]\nEnableAudio = 1\nVolume = 100\n",
       "",
       {{"[Sound]\nEnableAudio = 0\nVolume = 40\n", [] { g_config.volume = 95; }}},
       "[Sound]\nEnableAudio = 0\nVolume = 95\n"},
      {"a changed setting the file lacks is added",
       "[Sound]\nVolume = 80\n",
       "",
       {{nullptr, [] { g_config.fullscreen = 1; }}},
       "[Sound]\nVolume = 80\n\n[Graphics]\nFullscreen = 1\n"},
      {"a key written once is the file's again",
       "[Sound]\nVolume = 80\n[Graphics]\nFullscreen = 0\n",
       "",
       {{nullptr, [] { g_config.volume = 75; }},
        {"[Sound]\nVolume = 40\n[Graphics]\nFullscreen = 0\n", [] { g_config.fullscreen = 1; }}},
       "[Sound]\nVolume = 40\n[Graphics]\nFullscreen = 1\n"},
      {"a setting changed and changed back",
       "[Sound]\nVolume = 80\n",
       "",
       {{"[Sound]\nVolume = 40\n", [] { g_config.volume = 80; }}},
       "[Sound]\nVolume = 40\n"},
      {"the second file's settings stay in it",
       "[Sound]\nVolume = 80\n",
       "[Sound]\nEnableAudio = 0\n[Graphics]\nWindowScale = 4\n",
       {{nullptr, [] { g_config.volume = 75; }}},
       "[Sound]\nVolume = 75\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string path = d.file("config.ini");
    write_text(path, c.file);
    ConfigResetForTests();
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    if (!c.local.empty()) {
      write_text(d.file("config.local.ini"), c.local);
      ParseConfigFile(d.file("config.local.ini").c_str());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ConfigNoteFileValues();
    for (const Step& step : c.steps) {
      if (step.edit) write_text(path, step.edit);
      step.change();
      std::string failure = "not cleared";
      EXPECT_TRUE(WriteConfigFile(path.c_str(), &failure));
      EXPECT_EQ(failure, "");
      EXPECT_EQ(ConfigUnwrittenText(), "");
    }
    EXPECT_EQ(read_text(path), c.after);
  }
}

// What a rewrite that did not happen leaves to be said: the settings the
// run changed, until a rewrite takes them.
TEST(config_writer, the_settings_not_written_yet_are_named) {
  TempDir d;
  const std::string path = d.file("config.ini");
  write_text(path, "[Sound]\nVolume = 80\n");
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  testing::internal::GetCapturedStderr();
  ConfigNoteFileValues();
  EXPECT_EQ(ConfigUnwrittenText(), "");
  // With nothing to put back the file is not touched: one the user made
  // read-only is not even said to be left alone.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteConfigFile(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  g_config.volume = 75;
  g_config.fullscreen = 1;
  EXPECT_EQ(ConfigUnwrittenText(), "Fullscreen = 1, Volume = 75");
  ASSERT_EQ(mkdir(d.file("gone").c_str(), 0755), 0);
  const std::string nowhere = d.file("gone/config.ini");
  ASSERT_EQ(rmdir(d.file("gone").c_str()), 0);
  std::string failure;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(nowhere.c_str(), &failure));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure.rfind("cannot create " + nowhere + ": No such file or directory", 0), 0u) << failure;
  EXPECT_EQ(ConfigUnwrittenText(), "Fullscreen = 1, Volume = 75");
  ASSERT_TRUE(WriteConfigFile(path.c_str()));
  EXPECT_EQ(ConfigUnwrittenText(), "");
  EXPECT_EQ(read_text(path), "[Sound]\nVolume = 75\n\n[Graphics]\nFullscreen = 1\n");
}

// A Renderer this build does not offer is the user's text: start-up goes by
// OutputMethod for the run (as the program does: the choice, then applying
// it), and a rewrite gives the name back as it was written.
TEST(config_writer, a_renderer_this_build_lacks_is_written_back_as_written) {
  TempDir d;
  const std::string path = d.file("config.ini");
  write_text(path, "[Graphics]\n# mine\nRenderer = Fancy Driver 3000\nOutputMethod = OpenGL\n[Video]\nMiniMap = 1\n");
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  RendererApply(RendererChoiceIndex());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[video] Renderer 'Fancy Driver 3000' is not available in this build; using Auto (OpenGL, from "
            "OutputMethod)\n");
  EXPECT_EQ(g_config.output_method, 2);
  ASSERT_TRUE(WriteConfigFile(path.c_str()));
  const std::string text = read_text(path);
  EXPECT_NE(text.find("[Graphics]\n# mine\nRenderer = Fancy Driver 3000\nOutputMethod = OpenGL\n"), std::string::npos)
      << text;
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(g_config.renderer_name, "Fancy Driver 3000");
}

TEST(config_writer, default_text) {
  EXPECT_EQ(strlen(kDefaultConfigIniContent), 1974u);
  expect_golden(kDefaultConfigIniContent, "default_config.ini");
  DesktopGameHost game = {};
  char buf[2112];
  EXPECT_EQ(host_default_config_text(&game, buf, sizeof(buf)), kDefaultConfigIniContent);
  game.state_menu_defaults = 1;
  std::string menu = host_default_config_text(&game, buf, sizeof(buf));
  expect_golden(menu, "default_config_state_menu.ini");
  EXPECT_NE(menu.find("ToggleRenderer = r\nSaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9\n"
                      "Save = Shift+F1,"),
            std::string::npos);
  game.default_config_ini = "";
  EXPECT_STREQ(host_default_config_text(&game, buf, sizeof(buf)), "");  // the game's own, even empty

  // The default text reads without a message and gives the documented values.
  TempDir d;
  write_text(d.file("config.ini"), kDefaultConfigIniContent);
  ConfigResetForTests();
  testing::internal::CaptureStderr();
  ParseConfigFile(d.file("config.ini").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_EQ(g_config.new_renderer, 1);
  EXPECT_EQ(g_config.no_sprite_limits, 1);
  EXPECT_EQ(g_config.audio_freq, 32000);
}

// The old file must survive every way a rewrite can go wrong, and must never
// be rewritten from a partial read.
TEST(config_writer, never_loses_the_old_file) {
  TempDir d;
  const std::string old_text = "[Graphics]\n# mine\nFullscreen = 1\n[KeyMap]\nTurbo = q\n";
  config_defaults();

  // Not readable by the writer (a non-root child: root reads anything).
  std::string unreadable = d.file("unreadable.ini");
  write_text(unreadable, old_text);
  chmod(unreadable.c_str(), 0200);
  chmod(d.path.c_str(), 0777);
  tessera_test::ChildResult child = run_child([&] {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    WriteConfigFile(unreadable.c_str());
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_NE(child.err.find("Warning: not rewriting config file " + unreadable), std::string::npos) << child.err;
  chmod(unreadable.c_str(), 0644);
  EXPECT_EQ(read_text(unreadable), old_text);

  // A folder named config.ini.
  std::string folder = d.file("folder.ini");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  WriteConfigFile(folder.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: not rewriting config file " + folder), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // NUL bytes: not a text file.
  std::string binary = d.file("binary.ini");
  std::string nul_text = old_text + std::string("\0\x01\x02", 3);
  write_text(binary, nul_text);
  testing::internal::CaptureStderr();
  WriteConfigFile(binary.c_str());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NUL bytes"), std::string::npos) << err;
  EXPECT_EQ(read_text(binary), nul_text);

  // A write that fails part-way (file size limit in a child).
  std::string limited = d.file("limited.ini");
  write_text(limited, old_text);
  child = run_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {16, 16};
    setrlimit(RLIMIT_FSIZE, &rl);
    WriteConfigFile(limited.c_str());
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_NE(child.err.find("Warning: unable to write config file " + limited), std::string::npos) << child.err;
  EXPECT_EQ(read_text(limited), old_text);
  EXPECT_NE(access((limited + ".tmp").c_str(), F_OK), 0);

  // Killed between writing the new text and publishing it.
  std::string killed = d.file("killed.ini");
  write_text(killed, old_text);
  child = run_child([&] {
    atomic_file_before_rename_hook_for_tests([](const char*) { raise(SIGKILL); });
    WriteConfigFile(killed.c_str());
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL);
  EXPECT_EQ(read_text(killed), old_text);

  // Killed as soon as the write returned: the new text is there whole.
  WriteConfigFile(killed.c_str());
  const std::string new_text = read_text(killed);
  ASSERT_NE(new_text, old_text);
  tessera_test::expect_new_file_whole_after_kill(killed, old_text, new_text,
                                                 [&] { WriteConfigFile(killed.c_str()); });

  // A readable file is rewritten, through a symbolic link to the real file.
  std::string real = d.file("real.ini");
  std::string link = d.file("config.ini");
  write_text(real, old_text);
  ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
  WriteConfigFile(link.c_str());
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string rewritten = read_text(real);
  EXPECT_EQ(rewritten.rfind("[Graphics]\n# mine\nFullscreen = 0\n", 0), 0u) << rewritten;
  EXPECT_NE(rewritten.find("[KeyMap]\nTurbo = q\n"), std::string::npos);
}

// A config.ini the user made read-only keeps its bytes and its mode, though
// its folder would let the rename replace it. The mode's owner write bit is
// what the user set, and the writer goes by it as well as by access(): that
// is why chmod 0444 tells even a run as root (which CI is) to keep off. A file
// of another user that this one may not write is kept alike (a child that
// drops to an unprivileged user, where the run is root and may give it away).
TEST(config_writer, a_read_only_file_is_left_as_it_is) {
  const std::string old_text = "[Graphics]\n# mine\nFullscreen = 1\n";
  struct Case {
    const char* name;
    mode_t mode;
    bool as_another_user;
  };
  const Case cases[] = {
      {"no write bit", 0444, false},
      {"another user's file", 0644, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_another_user && geteuid() != 0) continue;  // cannot give a file away
    TempDir d;
    config_defaults();
    const std::string path = d.file("config.ini");
    write_text(path, old_text);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
    tessera_test::ChildResult child = run_child([&] {
      if (c.as_another_user && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      // Left alone on purpose: no write failed.
      std::string failure;
      _exit(WriteConfigFile(path.c_str(), &failure) ? 4 : failure.empty() ? 0 : 5);
    });
    EXPECT_TRUE(child.exited_with(0)) << child.err;
    EXPECT_NE(child.err.find("Warning: not rewriting config file " + path + ": " + path + " is read-only"),
              std::string::npos)
        << child.err;
    EXPECT_EQ(read_text(path), old_text);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}
