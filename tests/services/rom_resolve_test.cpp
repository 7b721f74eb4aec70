#include "services/rom_resolve.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/interrupted_write.h"
#include "support/test_bytes.h"
#include "support/test_support.h"
#include "util/crc32.h"
#include "util/paths.h"
#include "util/sha.h"

namespace fs = std::filesystem;
using tessera_test::slurp_file;

namespace {

using tessera_test::Bytes;
using tessera_test::pattern;


void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}
void spit(const std::string& path, const Bytes& b) { spit(path, std::string(b.begin(), b.end())); }

std::string hex(const uint8_t* d) {
  char t[65];
  digest_hex(d, 32, t);
  return t;
}

// A folder standing in for the executable's (through $APPIMAGE, so "rom.cfg"
// lands there), a folder of fake desktop choosers that is the whole PATH, and
// a log of every chooser call with its arguments.
struct rom_resolve : ::testing::Test {
  tessera_test::TempDir dir;
  std::string old_path, old_cwd;
  std::string bin() const { return dir.path + "/bin"; }
  std::string log() const { return dir.path + "/choosers.log"; }
  std::string cfg() const { return dir.path + "/rom.cfg"; }

  void SetUp() override {
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_cwd = fs::current_path();
    fs::create_directories(bin());
    fs::create_directories(dir.path + "/work");
    fs::current_path(dir.path + "/work");
    setenv("APPIMAGE", (dir.path + "/Tessera.AppImage").c_str(), 1);
    setenv("PATH", bin().c_str(), 1);
    setenv("HOME", "/home/player", 1);
  }
  void TearDown() override {
    tessera_set_user_files_in_working_dir(0);
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("APPIMAGE");
    fs::current_path(old_cwd);
  }

  // The tool answers its n-th call with answers[n-1] and status 0; after the
  // list it exits with `final_status` printing nothing. Shell builtins only.
  void chooser(const std::string& tool, const std::vector<std::string>& answers, int final_status = 1) {
    std::string path = bin() + "/" + tool;
    std::string s = "#!/bin/sh\n";
    s += "printf '%s' '" + tool + "' >> '" + log() + "'\n";
    s += "for a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + log() + "'; done\n";
    s += "printf '\\n' >> '" + log() + "'\n";
    s += "n=0; [ -f '" + path + ".n' ] && read n < '" + path + ".n'; n=$((n+1)); echo $n > '" + path + ".n'\n";
    s += "case $n in\n";
    for (size_t i = 0; i < answers.size(); i++) s += std::to_string(i + 1) + ") printf '%s\\n' '" + answers[i] + "'; exit 0;;\n";
    s += "esac\nexit " + std::to_string(final_status) + "\n";
    spit(path, s);
    fs::permissions(path, fs::perms::owner_all);
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream f(log());
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
  }
};

const char* kZenityArgs =
    "zenity [--file-selection] [--title=Select SNES ROM] [--file-filter=SNES ROMs (.sfc .smc) | *.sfc *.smc *.SFC "
    "*.SMC] [--file-filter=All files | *]";
const char* kKdialogArgs = "kdialog [--getopenfilename] [/home/player] [*.sfc *.smc *.SFC *.SMC|SNES ROMs]";
const char* kQarmaArgs = "qarma [--file-selection] [--title=Select SNES ROM]";

}  // namespace

TEST_F(rom_resolve, choosers_in_order_cancel_and_long_answers_fall_through) {
  chooser("zenity", {}, 1);                                // cancelled
  chooser("kdialog", {std::string(63, 'k')}, 0);          // 63 characters fit 64 bytes
  char out[64];
  ASSERT_EQ(tessera_pick_rom_file(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(63, 'k'));
  EXPECT_EQ(calls(), (std::vector<std::string>{kZenityArgs, kKdialogArgs}));

  fs::remove(log());
  chooser("zenity", {std::string(64, 'z')}, 1);  // as long as the capacity: refused
  chooser("kdialog", {""}, 0);                  // empty answer
  chooser("qarma", {"/roms/game.sfc\r"}, 0);
  ASSERT_EQ(tessera_pick_rom_file(out, sizeof out), 1);
  EXPECT_STREQ(out, "/roms/game.sfc");
  EXPECT_EQ(calls(), (std::vector<std::string>{kZenityArgs, kKdialogArgs, kQarmaArgs}));

  // Every Linux chooser cancelled: the last one asked is osascript.
  fs::remove(log());
  fs::remove(bin() + "/qarma.n");
  chooser("qarma", {}, 1);
  chooser("osascript", {"/Volumes/roms/game.smc"}, 0);
  ASSERT_EQ(tessera_pick_rom_file(out, sizeof out), 1);
  EXPECT_STREQ(out, "/Volumes/roms/game.smc");
  EXPECT_EQ(calls().back(), "osascript [-e] [POSIX path of (choose file with prompt \"Select SNES ROM\")]");
  EXPECT_EQ(calls().size(), 4u);

  // Nothing anywhere.
  fs::remove_all(bin());
  fs::create_directories(bin());
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_pick_rom_file(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Launcher] No ROM specified and no graphical file chooser found (install zenity or kdialog), and no "
            "cached rom.cfg.\nPass the ROM path as the first argument.\n");
}

TEST_F(rom_resolve, command_line_then_rom_cfg_then_chooser) {
  spit(dir.path + "/work/game.sfc", pattern(100, 1));
  const std::string abs = dir.path + "/work/game.sfc";
  char out[512];
  struct Case {
    std::vector<const char*> argv;
    std::string want;
  };
  const Case cases[] = {
      {{"tessera", "game.sfc", "-x"}, abs},
      {{"tessera", "-x", "game.sfc"}, abs},
      {{"tessera", "", nullptr, "game.sfc"}, abs},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(tessera_launcher_resolve_rom_identity(int(c.argv.size()), c.argv.data(), out, sizeof out, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + c.want + "\n");
    EXPECT_EQ(std::string(out), c.want);
    // Remembering is left to the caller, once the ROM has loaded.
    EXPECT_FALSE(fs::exists(cfg()));
  }
  // Only options after the program: rom.cfg is used (the file need not exist
  // when nothing is required).
  spit(cfg(), "/remembered/rom.sfc\r\n");
  const char* opts[] = {"tessera", "-x", "--y"};
  testing::internal::CaptureStdout();
  ASSERT_EQ(tessera_launcher_resolve_rom_identity(3, opts, out, sizeof out, nullptr), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(out, "/remembered/rom.sfc");
  // A rom.cfg holding only a line end counts as empty: the chooser is asked.
  spit(cfg(), "\r\n");
  chooser("zenity", {"/picked.sfc"});
  testing::internal::CaptureStdout();
  ASSERT_EQ(tessera_launcher_resolve_rom_identity(1, opts, out, sizeof out, nullptr), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(out, "/picked.sfc");
  EXPECT_EQ(slurp_file(cfg()), "\r\n");
  EXPECT_EQ(tessera_launcher_resolve_rom_identity(1, opts, nullptr, 10, nullptr), 0);
  EXPECT_EQ(tessera_launcher_resolve_rom_identity(1, opts, out, 0, nullptr), 0);
}

TEST_F(rom_resolve, wrong_roms_loop_back_explicit_ones_run_after_a_warning) {
  Bytes good = pattern(0x8000, 1), bad = pattern(0x8000, 2);
  spit(dir.path + "/good.sfc", good);
  spit(dir.path + "/bad.sfc", bad);
  uint8_t d[32];
  sha256_compute(good.data(), good.size(), d);
  std::string want = hex(d);
  RomRevision rows[] = {{"Kestrelix (USA)", want.c_str(), nullptr, nullptr, nullptr}};
  RomIdentityRequirement req = {want.c_str(), rows, 1, "Kestrelix", "Dump your own cartridge."};
  char out[512];
  const std::string bad_path = dir.path + "/bad.sfc", good_path = dir.path + "/good.sfc";

  // Remembered wrong ROM, then the chooser picks the wrong one again, then
  // gives nothing: resolution fails with each rejection reported.
  spit(cfg(), bad_path + "\n");
  chooser("zenity", {bad_path}, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_launcher_resolve_rom_identity(1, nullptr, out, sizeof out, &req), 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string rejected = "[Launcher] ROM not recognized: '" + bad_path +
                         "'\n[Launcher] This file does not match any known dump (its SHA-256 is ";
  size_t first = err.find(rejected);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(rejected, first + 1), std::string::npos) << "picked ROM checked too";
  EXPECT_NE(err.find("Kestrelix needs Kestrelix (USA) (SHA-256 " + want + "). Dump your own cartridge.\n"),
            std::string::npos);
  EXPECT_NE(err.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos);
  EXPECT_EQ(err.find("Warning"), std::string::npos);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(slurp_file(cfg()), bad_path + "\n");  // a rejected path is not remembered

  // The chooser's second answer is right: taken and remembered.
  fs::remove(bin() + "/zenity.n");
  chooser("zenity", {bad_path, good_path}, 1);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(tessera_launcher_resolve_rom_identity(1, nullptr, out, sizeof out, &req), 1);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(out), good_path);
  EXPECT_EQ(slurp_file(cfg()), bad_path + "\n");  // remembered by the caller once it has loaded

  // Named on the command line: runs after its warning.
  const char* argv[] = {"tessera", bad_path.c_str()};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(tessera_launcher_resolve_rom_identity(2, argv, out, sizeof out, &req), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + bad_path + "\n");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(0, rejected.size()), rejected);
  const std::string warning = "\n[Launcher] Warning: continuing anyway with an unverified ROM\n";
  ASSERT_GE(err.size(), warning.size());
  EXPECT_EQ(err.substr(err.size() - warning.size()), warning);
  EXPECT_EQ(slurp_file(cfg()), bad_path + "\n");

  // The SHA-256 and CRC resolvers on the same files.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(tessera_launcher_resolve_rom_sha256(2, argv, out, sizeof out, d), 1);
  testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("This game needs the original ROM (SHA-256 " + want + ")."), std::string::npos) << err;
  uint32_t crc = crc32_compute(good.data(), good.size());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(tessera_launcher_resolve_rom(2, argv, out, sizeof out, crc), 1);
  testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  char crc_text[160];
  std::snprintf(crc_text, sizeof crc_text,
                "[Launcher] ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM "
                "file.\n",
                crc, crc32_compute(bad.data(), bad.size()));
  EXPECT_EQ(err, crc_text + ("[Launcher] Warning: CRC mismatch for '" + bad_path + "' - continuing anyway\n"));
}

TEST_F(rom_resolve, known_digest_list_and_whole_file_checks) {
  Bytes rom = pattern(0x100000, 4);
  Bytes headered(512 + rom.size(), 0xEE);  // 1,049,088 bytes
  std::copy(rom.begin(), rom.end(), headered.begin() + 512);
  Bytes odd = pattern(0x100001, 5);                          // 1,048,577 bytes: all of it
  spit(dir.path + "/h.smc", headered);
  spit(dir.path + "/odd.sfc", odd);
  uint8_t digests[2][32];
  sha256_compute(odd.data(), odd.size(), digests[0]);
  sha256_compute(rom.data(), rom.size(), digests[1]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tessera_rom_match_sha256((dir.path + "/h.smc").c_str(), digests, 2), 1);
  EXPECT_EQ(tessera_rom_match_sha256((dir.path + "/odd.sfc").c_str(), digests, 2), 0);
  EXPECT_EQ(tessera_rom_match_sha256((dir.path + "/odd.sfc").c_str(), digests + 1, 1), -1);
  EXPECT_EQ(tessera_rom_match_sha256((dir.path + "/none").c_str(), digests, 2), -1);
  EXPECT_EQ(tessera_rom_verify_sha256((dir.path + "/h.smc").c_str(), digests[1]), 1);
  EXPECT_EQ(tessera_rom_verify_sha256((dir.path + "/h.smc").c_str(), nullptr), 1);
  EXPECT_EQ(tessera_rom_verify_sha256((dir.path + "/h.smc").c_str(), digests[0]), 0);
  EXPECT_EQ(tessera_rom_verify_crc32((dir.path + "/h.smc").c_str(), crc32_compute(rom.data(), rom.size())), 1);
  EXPECT_EQ(tessera_rom_verify_crc32((dir.path + "/none").c_str(), 0), 1);
  EXPECT_EQ(tessera_rom_verify_crc32((dir.path + "/none").c_str(), 5), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Launcher] ROM SHA-256 " + hex(digests[0]) + " matches no known hash.\n"), std::string::npos);
  EXPECT_NE(err.find("[Launcher] ROM SHA-256 mismatch.\n\nExpected:\n" + hex(digests[0]) + "\n\nGot:\n" +
                     hex(digests[1]) + "\n\nPlease select the correct ROM file.\n"),
            std::string::npos);
  EXPECT_NE(err.find("[Launcher] Cannot open '" + dir.path + "/none'\n"), std::string::npos);

  // The readable-and-known validator: an unreadable remembered path goes back
  // to the chooser; an unknown readable one runs after a warning.
  spit(cfg(), dir.path + "/none\n");
  chooser("zenity", {dir.path + "/odd.sfc"});
  char out[512];
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(tessera_launcher_resolve_rom_sha256_multi(1, nullptr, out, sizeof out, digests + 1, 1), 1);
  testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Launcher] '" + dir.path + "/none' is not readable - pick again.\n"), std::string::npos);
  EXPECT_NE(err.find("[Launcher] Warning: '" + dir.path +
                     "/odd.sfc' is not a recognized ROM for this build - loading anyway; the game may misbehave.\n"),
            std::string::npos);
  EXPECT_EQ(tessera_rom_is_readable((dir.path + "/odd.sfc").c_str()), 1);
  EXPECT_EQ(tessera_rom_is_readable(nullptr), 0);
}

TEST_F(rom_resolve, rom_cfg_read_write) {
  char out[16];
  EXPECT_EQ(tessera_rom_cache_read(out, sizeof out), 0);
  EXPECT_EQ(tessera_rom_cache_write(nullptr), 0);
  EXPECT_EQ(tessera_rom_cache_write(""), 0);
  EXPECT_FALSE(fs::exists(cfg()));
  EXPECT_EQ(tessera_rom_cache_write("/a/b.sfc"), 1);
  EXPECT_EQ(slurp_file(cfg()), "/a/b.sfc\n");
  EXPECT_EQ(tessera_rom_cache_read(out, sizeof out), 1);
  EXPECT_STREQ(out, "/a/b.sfc");
  spit(cfg(), "/first/line.sfc\n/second\n");
  char small[8];
  EXPECT_EQ(tessera_rom_cache_read(small, sizeof small), 1);
  EXPECT_STREQ(small, "/first/");
  EXPECT_EQ(tessera_rom_cache_read(nullptr, 5), 0);
  tessera_test::expect_crash_safe_replace(
      cfg(), "/old/rom.sfc\n", 8, [] { tessera_rom_cache_write("/a/much/longer/path/to/the/new/rom.sfc"); });
}

// A path the file could not give back whole is not remembered: the file keeps
// the path it had, and the reason names the path (escaped) and the file.
TEST_F(rom_resolve, rom_cfg_refuses_a_path_it_cannot_hold) {
  const std::string longest(kPathBufferSize - 1, 'a'), too_long(kPathBufferSize, 'a');
  const struct {
    std::string path;
    const char* why;  // null: written
  } cases[] = {
      {"/roms/two\nlines.sfc", "cannot remember /roms/two\\nlines.sfc in "},
      {"/roms/ends in a return\r", "it holds a line break"},
      {too_long, "it is longer than 1023 characters"},
      {"/roms/with space.sfc", nullptr},
      {longest, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    spit(cfg(), "/kept/rom.sfc\n");
    std::string error;
    EXPECT_EQ(tessera_rom_cfg_write_file(cfg().c_str(), c.path.c_str(), &error), c.why ? 0 : 1);
    if (c.why) {
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
      EXPECT_EQ(slurp_file(cfg()), "/kept/rom.sfc\n");
      EXPECT_EQ(tessera_rom_cache_write(c.path.c_str()), 0);
      EXPECT_EQ(slurp_file(cfg()), "/kept/rom.sfc\n");
    } else {
      EXPECT_EQ(error, "");
      char back[kPathBufferSize];
      ASSERT_EQ(tessera_rom_cache_read(back, sizeof back), 1);
      EXPECT_EQ(back, c.path) << "read back whole";
    }
  }
}

// A rom.cfg the user made read-only keeps the ROM it remembers (bytes and
// mode) when another ROM is started; the reason is given the first time in a
// run only, since the launcher and the game each remember the ROM they start.
// One that remembers the very path already is no refusal. The mode's write
// bit counts, so this holds in a run as root too.
TEST_F(rom_resolve, a_read_only_rom_cfg_keeps_its_rom) {
  spit(cfg(), "/kept/rom.sfc\n");
  ASSERT_EQ(chmod(cfg().c_str(), 0444), 0);
  std::string error;
  EXPECT_EQ(tessera_rom_cfg_write_file(cfg().c_str(), "/another/rom.sfc", &error), 0);
  EXPECT_EQ(error, "cannot remember /another/rom.sfc in " + cfg() + ": " + cfg() + " is read-only");
  EXPECT_EQ(tessera_rom_cfg_write_file(cfg().c_str(), "/another/rom.sfc", &error), 0);
  EXPECT_EQ(error, "") << "said once";
  EXPECT_EQ(tessera_rom_cfg_write_file(cfg().c_str(), "/kept/rom.sfc", &error), 1);
  EXPECT_EQ(slurp_file(cfg()), "/kept/rom.sfc\n");
  struct stat st;
  ASSERT_EQ(stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Where rom.cfg is read and written for each kind of run. A run that cannot
// write the executable's folder reads the rom.cfg lying there (a program
// shared by several players) until its working folder has one of its own,
// and writes only in the working folder; a --config run never looks beside
// the executable.
TEST_F(rom_resolve, rom_cfg_beside_the_executable_and_in_the_working_folder) {
  const std::string here = dir.path + "/work/rom.cfg";
  enum Run { kBeside, kConfig, kCannotWriteBeside };
  const struct Case {
    const char* name;
    Run run;
    const char* beside;  // null: no file
    const char* in_work;  // null: no file, "/": a folder of that name
    const char* read;     // null: nothing remembered
  } cases[] = {
      {"beside the executable", kBeside, "/beside.sfc", "/work.sfc", "/beside.sfc"},
      {"--config, only beside", kConfig, "/beside.sfc", nullptr, nullptr},
      {"--config, both", kConfig, "/beside.sfc", "/work.sfc", "/work.sfc"},
      {"cannot write beside, only beside", kCannotWriteBeside, "/beside.sfc", nullptr, "/beside.sfc"},
      {"cannot write beside, both", kCannotWriteBeside, "/beside.sfc", "/work.sfc", "/work.sfc"},
      {"cannot write beside, only in work", kCannotWriteBeside, nullptr, "/work.sfc", "/work.sfc"},
      {"cannot write beside, none", kCannotWriteBeside, nullptr, nullptr, nullptr},
      // One the working folder has but cannot use is said, not passed over.
      {"cannot write beside, a folder in work", kCannotWriteBeside, "/beside.sfc", "/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg());
    fs::remove_all(here);
    if (c.beside) spit(cfg(), std::string(c.beside) + "\n");
    if (c.in_work && !strcmp(c.in_work, "/"))
      fs::create_directory(here);
    else if (c.in_work)
      spit(here, std::string(c.in_work) + "\n");
    tessera_set_user_files_in_working_dir(c.run != kBeside, c.run == kCannotWriteBeside);
    char out[64];
    testing::internal::CaptureStderr();
    EXPECT_EQ(tessera_rom_cache_read(out, sizeof out), c.read ? 1 : 0);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.read) {
      EXPECT_STREQ(out, c.read);
    }
    EXPECT_EQ(err.empty(), !(c.in_work && !strcmp(c.in_work, "/"))) << err;
  }
  // The run that cannot write beside the executable remembers a ROM in the
  // working folder alone.
  fs::remove_all(here);
  spit(cfg(), "/beside.sfc\n");
  tessera_set_user_files_in_working_dir(1, 1);
  EXPECT_EQ(tessera_rom_cache_write("/played.sfc"), 1);
  EXPECT_EQ(slurp_file(here), "/played.sfc\n");
  EXPECT_EQ(slurp_file(cfg()), "/beside.sfc\n");
}
