#pragma once
// A sandbox for the codegen host: a temporary tree with its own HOME, cache
// and PATH, the variables the host reads saved and restored, and helpers that
// make project trees, toolchain packs, archives and fake programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/codegen_host.h"
#include "support/test_support.h"
#include "util/spawn.h"

namespace codegen_test {

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  tessera_test::write_text(path, text);
  if (executable) chmod(path.c_str(), 0755);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Progress calls as the launcher's worker would see them.
struct ProgressLog {
  std::vector<std::pair<std::string, float>> calls;
  static void record(void* user, const char* message, float fraction) {
    static_cast<ProgressLog*>(user)->calls.emplace_back(message ? message : "<null>", fraction);
  }
  bool saw(const std::string& message) const {
    for (const auto& c : calls)
      if (c.first == message) return true;
    return false;
  }
};

class CodegenSandbox : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {
      "PATH",          "HOME",         "XDG_DATA_HOME",       "CALDER_DATA_HOME",    "CALDER_TOOLCHAIN_CACHE",
      "CALDER_TOOLCHAIN_DIR", "CMAKE", "PYTHON",              "TESSERA_PROJECT_ROOT", "TESSERA_BUILD_DIR",
      "TESSERA_FORCE_SETUP",  "CANARY_DIR"};

  void SetUp() override {
    for (const char* v : kVars) {
      const char* value = std::getenv(v);
      saved_.emplace_back(v, value ? std::string(value) : std::string("\x01"));
      if (std::strcmp(v, "PATH") != 0) unsetenv(v);
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    root = tmp.path;
    home = root + "/home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    elsewhere = root + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    exe_dir = root + "/exe";
    std::filesystem::create_directories(exe_dir);
    codegen_host_set_exe_dir_for_tests(exe_dir.c_str());
    codegen_host_set_release_for_tests(nullptr, nullptr);
    codegen_host_reset_log_for_tests();
    canary = root + "/canary";
    setenv("CANARY_DIR", root.c_str(), 1);
  }

  void TearDown() override {
    EXPECT_FALSE(exists(canary)) << "a path or name was run as a command";
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    for (const auto& [name, value] : saved_) {
      if (value == "\x01")
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    codegen_host_set_exe_dir_for_tests(nullptr);
    codegen_host_set_release_for_tests(nullptr, nullptr);
    codegen_host_reset_log_for_tests();
    RecompLauncherCGame game{};
    CodegenHostConfig none{};
    tessera_codegen_host_apply(&game, &none);
  }

  // A project tree the host recognises (generator script and marker).
  void make_project(const std::string& dir) {
    write_file(dir + "/tessera/tessera_cli.py", "");
    write_file(dir + "/recomp/bank00.cfg", "");
  }

  // A PATH of one folder holding links to the named real programs (and
  // whatever fakes a test writes there), so nothing else is found.
  std::string isolated_path(std::initializer_list<const char*> real_programs) {
    const std::string bin = root + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* name : real_programs) {
      char found[1024];
      if (spawn_find_program(name, found, sizeof found))
        std::filesystem::create_symlink(found, bin + "/" + name);
    }
    setenv("PATH", bin.c_str(), 1);
    return bin;
  }

  // A toolchain pack: bin/cmake, bin/clang, a Python and its version file.
  void make_pack(const std::string& dir, const std::string& version = "1.2") {
    write_file(dir + "/bin/cmake", "#!/bin/sh\nexit 0\n", true);
    write_file(dir + "/bin/clang", "#!/bin/sh\nexit 0\n", true);
    write_file(dir + "/python/bin/python3", "#!/bin/sh\nexit 0\n", true);
    write_file(dir + "/calder-toolchain.json", "{\"name\":\"cmake-clang-v1\",\"version\":\"" + version + "\"}\n");
  }

  // Runs a real program by its path (found before the test narrows PATH).
  static int run(std::vector<std::string> args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return spawn_run(argv.data(), kSpawnDiscard);
  }

  // A pack archive: "tar" (pack at the top) or "zip" (pack inside a folder).
  std::string make_archive(const std::string& kind, const std::string& version = "1.2") {
    const std::string stage = root + "/stage-" + kind;
    const std::string out = root + "/pack-" + kind + "." + kind;
    if (kind == "tar") {
      make_pack(stage, version);
      EXPECT_EQ(run({"/bin/sh", "-c", "cd \"$1\" && tar -cf \"$2\" .", "sh", stage, out}), 0);
    } else {
      make_pack(stage + "/cmake-clang-v1", version);
      EXPECT_EQ(run({"/bin/sh", "-c", "cd \"$1\" && zip -qr \"$2\" cmake-clang-v1", "sh", stage, out}), 0);
    }
    return out;
  }

  tessera_test::TempDir tmp;
  std::string root, home, elsewhere, exe_dir, canary;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::string old_cwd_;
};

// Path components that a shell would run or split: spaces, quotes, command
// substitution and backticks that touch the canary.
inline const char* hostile_name() {
  return "dir with 'q' \"dq\" $(/bin/touch $CANARY_DIR/canary) `/bin/touch $CANARY_DIR/canary`";
}

}  // namespace codegen_test
