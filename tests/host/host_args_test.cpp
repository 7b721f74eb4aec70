/*
 * Checks how the desktop host reads its command line, looks up environment switches and picks its
 * working folder. parse() runs the parser on a made-up argv and returns the flags, the leftover
 * arguments and the captured stderr, so a case can compare all three. Errors that carry the usage
 * text are compared with a golden file. The working folder, the environment and g_game belong to
 * the whole process, so tests that change the folder or g_game put them back at the end.
 */
#include "host/host_args.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/game_host.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof(buf)) ? buf : "";
}

struct Parsed {
  int ok;
  HostArgs args;
  std::vector<std::string> rest;  // argv after parsing, without argv[0]
  std::string err;
};

// Builds an argv as main() gets it, ending in a null pointer. The parser takes out what it
// understands and lowers argc: {tessera, game.sfc, --launcher, -x} goes in as 4 and comes back as
// 2, leaving rest = {-x}. The null has to move down with the list, which the check on p[argc]
// holds it to.
Parsed parse(std::vector<const char*> list) {
  std::vector<char*> argv;
  for (const char* a : list) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  int argc = int(list.size());
  char** p = argv.data();
  Parsed out;
  testing::internal::CaptureStderr();
  out.ok = tessera_host_args_parse(&argc, &p, &out.args);
  out.err = testing::internal::GetCapturedStderr();
  for (int i = 1; i < argc; i++) out.rest.push_back(p[i]);
  EXPECT_EQ(p[argc], nullptr);
  return out;
}

std::string usage_text(const char* program) {
  testing::internal::CaptureStderr();
  tessera_host_args_usage(program, nullptr);
  return testing::internal::GetCapturedStderr();
}

std::string golden_usage() { return tessera_test::read_text(std::string(TESSERA_SOURCE_DIR) + "/tests/host/data/usage.txt"); }

}  // namespace

TEST(host_args, usage_text) {
  std::string usage = usage_text("tessera");
  EXPECT_EQ(usage, golden_usage());
  EXPECT_EQ(usage_text(nullptr).rfind("usage: <game> [options] [<rom>]\n\n", 0), 0u);
  EXPECT_EQ(usage_text("").rfind("usage: <game> [options]", 0), 0u);
  testing::internal::CaptureStderr();
  tessera_host_args_usage("tessera", "extra words\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), golden_usage() + "extra words\n");
}

TEST(host_args, command_lines) {
  const std::string here = cwd();
  {
    // An unknown option stays in the list and is refused afterwards.
    Parsed p = parse({"tessera", "game.sfc", "--launcher", "-x"});
    EXPECT_EQ(p.ok, 1);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(std::string(p.args.rom), here + "/game.sfc");
    EXPECT_EQ(p.args.launcher, 1);
    EXPECT_EQ(p.rest, std::vector<std::string>{"-x"});
    char* rest[] = {const_cast<char*>("tessera"), const_cast<char*>("-x"), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(tessera_host_args_reject_unknown(2, rest, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown option: -x\n\n" + golden_usage());
    char* fine[] = {const_cast<char*>("tessera"), const_cast<char*>("-"), const_cast<char*>("other.sfc"), nullptr};
    EXPECT_EQ(tessera_host_args_reject_unknown(3, fine, nullptr, nullptr), 1);
  }
  {
    // --rom wins over a positional ROM, but the positional one is still consumed, so only c.sfc is
    // left. The note quotes both as typed; the next case shows there is none when they are equal.
    Parsed p = parse({"tessera", "--rom", "/roms/a.sfc", "b.sfc", "c.sfc"});
    EXPECT_EQ(p.ok, 1);
    EXPECT_STREQ(p.args.rom, "/roms/a.sfc");
    EXPECT_EQ(p.err, "note: --rom /roms/a.sfc overrides the positional ROM b.sfc\n");
    EXPECT_EQ(p.rest, std::vector<std::string>{"c.sfc"});  // only the first positional is the ROM
  }
  {
    Parsed p = parse({"tessera", "--rom", "same.sfc", "same.sfc"});
    EXPECT_EQ(p.err, "");
  }
  {
    // Asking for help lifts the conflict that the next case reports, so usage can be shown even
    // for a contradictory line.
    Parsed p = parse({"tessera", "--help", "--launcher", "--no-launcher"});
    EXPECT_EQ(p.ok, 1);
    EXPECT_EQ(p.args.help, 1);
    EXPECT_EQ(p.err, "");
  }
  {
    Parsed p = parse({"tessera", "--launcher", "--no-launcher"});
    EXPECT_EQ(p.ok, 0);
    EXPECT_EQ(p.err, "--launcher and --no-launcher are mutually exclusive\n\n" + golden_usage());
  }
  {
    Parsed p = parse({"tessera", "--script", "s.txt", "--config"});
    EXPECT_EQ(p.ok, 0);
    EXPECT_EQ(p.err, "--config requires a path\n\n" + golden_usage());
  }
  {
    // A bad value gets its one line without the usage text, unlike a missing one.
    Parsed p = parse({"tessera", "--coverage-capture=maybe"});
    EXPECT_EQ(p.ok, 0);
    EXPECT_EQ(p.err, "--coverage-capture requires on or off\n");
  }
  {
    Parsed p = parse({"tessera", "--paused", "--no-launcher", "--expose-coverage-mod", "--coverage-capture=off",
                      "", "--config", "/c/config.ini", "--script", "s.txt", "--framedump", "dumps",
                      "--resume-state", "/r.sts", "-h"});
    EXPECT_EQ(p.ok, 1);
    EXPECT_EQ(p.args.paused, 1);
    EXPECT_EQ(p.args.no_launcher, 1);
    EXPECT_EQ(p.args.expose_coverage_mod, 1);
    EXPECT_EQ(p.args.coverage_capture, 0);
    EXPECT_EQ(p.args.help, 1);
    EXPECT_EQ(p.args.rom, nullptr);
    EXPECT_EQ(p.rest, std::vector<std::string>{""});  // an empty argument is no ROM
  }
  {
    Parsed p = parse({"tessera", "--config", "/c/config.ini", "--script", "s.txt", "--framedump", "dumps",
                      "--resume-state", "/r.sts", "--coverage-capture=on"});
    EXPECT_EQ(p.ok, 1);
    EXPECT_STREQ(p.args.config, "/c/config.ini");
    // EXPECT_EQ compares the addresses here: config has to be config_abs itself and not an equal
    // text elsewhere.
    EXPECT_EQ(p.args.config, p.args.config_abs);
    EXPECT_EQ(std::string(p.args.script), here + "/s.txt");
    EXPECT_EQ(std::string(p.args.framedump), here + "/dumps");
    EXPECT_STREQ(p.args.resume_state, "/r.sts");
    EXPECT_EQ(p.args.coverage_capture, 1);
  }
  {
    // A ROM path too long to make absolute is used as given.
    std::string long_rom(kPathBufferSize, 'r');
    Parsed p = parse({"tessera", long_rom.c_str()});
    EXPECT_EQ(p.ok, 1);
    EXPECT_EQ(std::string(p.args.rom), long_rom);
  }
  HostArgs args;
  int argc = 1;
  // A null argv is refused with 0, even though argc claims one argument, and so are three null
  // pointers.
  EXPECT_EQ(tessera_host_args_parse(&argc, nullptr, &args), 0);
  EXPECT_EQ(tessera_host_args_parse(nullptr, nullptr, nullptr), 0);
}

// The lookup tries TESSERA_ plus the name first, then the game's env_prefix, an underscore and the
// name. With KX as prefix, KX_HOSTARGS_PROBE is found until TESSERA_HOSTARGS_PROBE holds something
// other than an empty text.
TEST(host_args, switch_lookup) {
  unsetenv("TESSERA_HOSTARGS_PROBE");
  unsetenv("KX_HOSTARGS_PROBE");
  const DesktopGameHost* saved = g_game;
  DesktopGameHost game = {};
  g_game = &game;
  EXPECT_EQ(HostGetenv("HOSTARGS_PROBE"), nullptr);
  setenv("KX_HOSTARGS_PROBE", "prefixed", 1);
  EXPECT_EQ(HostGetenv("HOSTARGS_PROBE"), nullptr);  // no prefix given
  game.env_prefix = "KX";
  EXPECT_STREQ(HostGetenv("HOSTARGS_PROBE"), "prefixed");
  setenv("TESSERA_HOSTARGS_PROBE", "", 1);  // empty counts as unset
  EXPECT_STREQ(HostGetenv("HOSTARGS_PROBE"), "prefixed");
  setenv("TESSERA_HOSTARGS_PROBE", "main", 1);
  EXPECT_STREQ(HostGetenv("HOSTARGS_PROBE"), "main");
  // An empty prefix acts like none: KX_HOSTARGS_PROBE is still set but no longer found.
  game.env_prefix = "";
  unsetenv("TESSERA_HOSTARGS_PROBE");
  EXPECT_EQ(HostGetenv("HOSTARGS_PROBE"), nullptr);
  unsetenv("KX_HOSTARGS_PROBE");
  g_game = saved;
}

TEST(host_args, anchoring_to_the_executable_folder) {
  const std::string here = cwd();
  TempDir d;
  std::string exe_dir = d.file("app");
  ASSERT_EQ(mkdir(exe_dir.c_str(), 0755), 0);
  // APPIMAGE decides which folder counts as the executable's, so the test can point it at its own.
  // The file named need not exist; only its folder is used.
  setenv("APPIMAGE", (exe_dir + "/Game.AppImage").c_str(), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_anchor_to_exe_dir(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] Config/saves anchored to '" + exe_dir + "/'.\n");
  EXPECT_EQ(cwd(), exe_dir);
  EXPECT_NE(access((exe_dir + "/.tessera_write_probe").c_str(), F_OK), 0);  // probe removed
  ASSERT_EQ(chdir(here.c_str()), 0);

  // Not writable (for a non-root user: root writes anywhere): left to the
  // caller to say, once it knows which folder it works in, by name.
  chmod(d.path.c_str(), 0755);
  // Runs in a child because a dropped user id cannot be taken back. Exit codes 3, 4 and 5 tell
  // which step failed, and _exit() skips the flushing of stdio, hence the fflush() calls.
  tessera_test::ChildResult child = tessera_test::run_child([&] {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    int unwritable = 0;
    int moved = tessera_anchor_to_exe_dir(&unwritable);
    fflush(stderr);
    if (moved != 0 || unwritable != 1 || cwd() != here) _exit(4);
    // The user's rights are the reason: nothing else to say of it.
    if (tessera_exe_dir_declined_reason()[0]) _exit(5);
    tessera_say_exe_dir_unwritable((exe_dir + "/").c_str());
    fflush(stderr);
    _exit(0);
  });
  EXPECT_TRUE(child.exited_with(0)) << child.status;
  EXPECT_EQ(child.err, "[Launcher] Executable directory '" + exe_dir + "/' is not writable; config and saves stay in '" +
                           here + "'.\n");

  // Declined for another reason than the user's rights: that reason is kept
  // for what is said later of the folder (a package there that cannot be
  // removed).
  ASSERT_EQ(mkdir((exe_dir + "/.tessera_write_probe").c_str(), 0755), 0);
  int unwritable = 0;
  testing::internal::CaptureStderr();
  // A folder with the probe's name stands in the way, so creating the probe file fails whoever
  // runs the test. The call declines and leaves the working folder alone.
  EXPECT_EQ(tessera_anchor_to_exe_dir(&unwritable), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cwd(), here);
  EXPECT_STREQ(tessera_exe_dir_declined_reason(), "a file could not be made there at start (Is a directory)");
  // This path is kPathBufferSize - 9 characters long and would fit a buffer of that size. Its
  // folder with the 20-character probe name comes to kPathBufferSize + 10 and does not.
  const std::string deep = "/" + std::string(kPathBufferSize - 12, 'd') + "/G";
  setenv("APPIMAGE", deep.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_anchor_to_exe_dir(&unwritable), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(tessera_exe_dir_declined_reason(), "its path is too long for this program");
  setenv("APPIMAGE", (exe_dir + "/Game.AppImage").c_str(), 1);
  ASSERT_EQ(rmdir((exe_dir + "/.tessera_write_probe").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_anchor_to_exe_dir(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(tessera_exe_dir_declined_reason(), "") << "a later start that keeps its files there";
  ASSERT_EQ(chdir(here.c_str()), 0);

  // No folder known: declined without a word.
  setenv("APPIMAGE", "Game.AppImage", 1);
  // A bare file name has no folder part to anchor to.
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_anchor_to_exe_dir(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("APPIMAGE");
}

// SwitchDirectory() looks in the working folder, then one and two levels up, and the nearest
// config.ini wins. From a/b/c that reaches a/b and a but not the temporary root.
TEST(host_args, finding_config_ini_above) {
  const std::string here = cwd();
  TempDir d;
  std::string deep = d.path + "/a/b/c";
  ASSERT_EQ(mkdir((d.path + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d.path + "/a/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  char real[PATH_MAX];
  // getcwd() reports a path with links resolved, so the expected paths are built from the resolved
  // root.
  ASSERT_NE(realpath(d.path.c_str(), real), nullptr);
  const std::string root = real;

  // Three levels up is too far.
  std::ofstream(d.path + "/config.ini") << "[General]\n";
  ASSERT_EQ(chdir(deep.c_str()), 0);
  testing::internal::CaptureStdout();
  SwitchDirectory();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cwd(), root + "/a/b/c");

  // Two levels up is found and becomes the working folder.
  std::ofstream(d.path + "/a/config.ini") << "[General]\n";
  testing::internal::CaptureStdout();
  SwitchDirectory();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found config.ini in " + root + "/a\n");
  EXPECT_EQ(cwd(), root + "/a");

  // One in the working folder itself: stay, silently.
  testing::internal::CaptureStdout();
  // The file in the root is still there, one level up, and must lose to the one here.
  SwitchDirectory();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cwd(), root + "/a");
  ASSERT_EQ(chdir(here.c_str()), 0);
}
