/*
 * Checks how the codegen host finds a project tree, wires its jobs into the launcher's game
 * record, finds or installs a toolchain pack and restarts into a rebuilt binary. The host keeps
 * its wiring and active toolchain between calls and also reads the current directory and
 * environment, so the order of chdir, setenv and apply within a test matters. Downloads go through
 * a fake curl on a narrowed PATH, which copies a local archive, fails or is killed. Tests narrow
 * PATH only after building their archives, since that step needs the real tools.
 */
#include "host/codegen_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "host/codegen_fixture.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "support/test_support.h"
#include "util/paths.h"
#include "util/sha.h"

using codegen_test::CodegenSandbox;
using codegen_test::exists;
using codegen_test::ProgressLog;
using codegen_test::write_file;

namespace {

// A fresh copy for each caller, so a test can change fields freely. Its strings are literals and
// outlive the copy.
CodegenHostConfig game_config() {
  CodegenHostConfig c{};
  c.cmake_target = "tessera";
  c.exe_name = "tessera";
  c.cfg_roots = 1;
  return c;
}

// Turns "not found" into an empty string, so one comparison covers both the answer and the path.
std::string found_root(const CodegenHostConfig& c) {
  char out[1024];
  return codegen_find_project_root(&c, out, sizeof out) ? std::string(out) : std::string();
}

// Gives the digest in the hex form that the release pin takes; 65 bytes hold 64 digits and the
// terminator.
std::string sha256_of_file(const std::string& path) {
  const std::vector<uint8_t> bytes = tessera_test::read_file(path);
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char hex[65];
  digest_hex(d, 32, hex);
  return hex;
}

using codegen_host = CodegenSandbox;

TEST_F(codegen_host, finds_the_root_from_the_build_folder_or_up_to_seven_parents) {
  const CodegenHostConfig c = game_config();
  const std::string project = root + "/project";
  make_project(project);

  // Started from elsewhere, the executable sitting in the root's build folder.
  std::filesystem::create_directories(project + "/build");
  // The current directory is still the sandbox's `elsewhere`, so only the executable's folder can
  // lead to the project. Moving it away again, below, must lose the project.
  codegen_host_set_exe_dir_for_tests((project + "/build").c_str());
  EXPECT_EQ(found_root(c), project);
  codegen_host_set_exe_dir_for_tests(exe_dir.c_str());
  EXPECT_EQ(found_root(c), "");

  // From the current directory: 7 levels down is still found, 9 is not.
  struct Case {
    int depth;
    bool found;
  } cases[] = {{0, true}, {7, true}, {9, false}};
  // Depth 7 means project/d0/…/d6, whose seventh parent is the project. The executable's folder
  // lies outside the tree here, so the result depends on the current directory alone.
  for (const Case& k : cases) {
    std::string dir = project;
    for (int i = 0; i < k.depth; i++) dir += "/d" + std::to_string(i);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(found_root(c), k.found ? project : "") << "depth " << k.depth;
  }
}

// Both trees exist and the current directory is in `project`. The variable wins only once the
// folder it names has the marker as well as the script; until then the search goes on as if it
// were unset.
TEST_F(codegen_host, root_variable_without_the_marker_is_ignored) {
  const CodegenHostConfig c = game_config();
  const std::string project = root + "/project", other = root + "/other";
  make_project(project);
  write_file(other + "/tessera/tessera_cli.py", "");  // script, no marker
  ASSERT_EQ(chdir(project.c_str()), 0);
  setenv("TESSERA_PROJECT_ROOT", other.c_str(), 1);
  EXPECT_EQ(found_root(c), project);
  make_project(other);
  EXPECT_EQ(found_root(c), other);
}

TEST_F(codegen_host, wiring_force_setup_and_generate_only) {
  const std::string project = root + "/project";
  make_project(project);
  ASSERT_EQ(chdir(project.c_str()), 0);
  const CodegenHostConfig c = game_config();

  // Unset, empty and "0" leave the setup screen unforced; the other two values force it, so the
  // text need not be a number.
  struct Case {
    const char* value;  // null: unset
    int forced;
  } cases[] = {{nullptr, 0}, {"0", 0}, {"", 0}, {"1", 1}, {"yes", 1}};
  for (const Case& k : cases) {
    if (k.value)
      setenv("TESSERA_FORCE_SETUP", k.value, 1);
    else
      unsetenv("TESSERA_FORCE_SETUP");
    // A new record each time, so a field set in an earlier pass cannot satisfy the checks.
    RecompLauncherCGame game{};
    tessera_codegen_host_apply(&game, &c);
    EXPECT_EQ(game.force_setup, k.forced) << (k.value ? k.value : "unset");
    EXPECT_EQ(game.force_setup_rebuild, k.forced);
    EXPECT_EQ(game.setup_mode, 1);
    EXPECT_STREQ(game.rebuild_action_label, "Generate & rebuild…");
    EXPECT_EQ(game.rebuild_job, host_rebuild_game);
    EXPECT_EQ(game.prepare_job, host_prepare_generate);
    // Nothing has been built, so this path is put together from the project and exe_name and does
    // not show that a binary exists.
    EXPECT_EQ(std::string(codegen_host_exe_path()), project + "/build/tessera");
  }
  unsetenv("TESSERA_FORCE_SETUP");

  // A build folder whose path cannot be held: generate only, with the texts
  // that say to rebuild by hand.
  setenv("TESSERA_BUILD_DIR", (root + "/" + std::string(1200, 'b')).c_str(), 1);
  RecompLauncherCGame game{};
  tessera_codegen_host_apply(&game, &c);
  EXPECT_TRUE(codegen_host_ready());
  // Generating does not need the build folder, so the host stays ready and offers that half alone.
  EXPECT_STREQ(game.rebuild_action_label, "Generate sources…");
  EXPECT_STREQ(game.rebuild_action_help,
               "Regenerates sources with the local tessera SDK. CMake/build dir not found — rebuild manually with "
               "cmake --build, then relaunch.");
  EXPECT_STREQ(game.prepare_done_message, "Sources generated. Rebuild manually, then relaunch.");
  EXPECT_EQ(game.rebuild_job, nullptr);
  EXPECT_EQ(game.prepare_job, host_prepare_generate);
  char result[64], error[256];
  // Calling the job directly must be refused as well, not just left out of the launcher's record.
  EXPECT_EQ(host_rebuild_game("", result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Project tree is not available.");

  // No project: nothing offered and the jobs refuse.
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  // The wiring outlives a single apply. Applying again without a project has to drop the earlier
  // one, or the jobs would go on using the tree that was left.
  RecompLauncherCGame none{};
  tessera_codegen_host_apply(&none, &c);
  EXPECT_FALSE(codegen_host_ready());
  EXPECT_EQ(none.setup_mode, 0);
  EXPECT_EQ(none.prepare_job, nullptr);
  EXPECT_EQ(host_prepare_generate("rom.sfc", result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Local codegen tools are not available.");
}

TEST_F(codegen_host, autowire_and_missing_sources) {
  const std::string project = root + "/project";
  make_project(project);
  ASSERT_EQ(chdir(project.c_str()), 0);
  // The running executable names both the target and the binary.
  RecompLauncherCGame game{};
  // No config is passed: the binary's name has to come from the test program itself, which the
  // check below reads the same way.
  tessera_codegen_host_autowire(&game, "Game");
  ASSERT_TRUE(codegen_host_ready());
  char name[300];
  ASSERT_TRUE(tessera_exe_basename(name, sizeof name));
  EXPECT_EQ(std::string(codegen_host_exe_path()), project + "/build/" + name);

  CodegenHostConfig c = game_config();
  // True takes two things: a project that is found and a marker file that is absent. Without a
  // sources_marker the file looked for is src/gen/dispatch_v2.c.
  EXPECT_TRUE(tessera_codegen_host_sources_missing(&c));
  write_file(project + "/src/gen/dispatch_v2.c", "");
  EXPECT_FALSE(tessera_codegen_host_sources_missing(&c));
  c.sources_marker = "gen/other.c";
  EXPECT_TRUE(tessera_codegen_host_sources_missing(&c));
  // The marker file is still absent, so the null name alone turns the answer to false.
  c.exe_name = nullptr;
  EXPECT_FALSE(tessera_codegen_host_sources_missing(&c));
  c = game_config();
  // With no project in reach there is nothing to call missing, so the answer is false even for a
  // complete config.
  ASSERT_EQ(chdir(elsewhere.c_str()), 0);
  EXPECT_FALSE(tessera_codegen_host_sources_missing(&c));
}

TEST_F(codegen_host, relaunch_remembers_the_rom_and_starts_the_new_binary) {
  const std::string record = root + "/relaunch-args";
  const std::string exe = root + "/rebuilt game";
  // Stands in for the rebuilt game and writes its own path and then its arguments to `record`, one
  // on each line.
  write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + record + "\"\n", true);

  // Without a recorded executable: a message and status 1.
  tessera_test::ChildResult r = tessera_test::run_child([] { tessera_codegen_host_relaunch_or_exit("/roms/a.sfc"); });
  EXPECT_TRUE(r.exited_with(1));
  EXPECT_NE(r.err.find("tessera-codegen: relaunch requested but no path\n"), std::string::npos) << r.err;

  // The launcher ended with its restart result and the rebuilt binary.
  auto relaunch = [&](const char* rom) {
    // Runs in a child because the relaunch ends in an exit or in the new program. The executable
    // path recorded there does not reach the test process, so each call has to set it up afresh.
    return tessera_test::run_child([&] {
      RecompLauncherCGame game{};
      game.system_name = "SUPER NINTENDO";
      auto settings = std::make_unique<RecompLauncherCSettings>();
      auto before = std::make_unique<RecompLauncherCSettings>();
      auto model = std::make_unique<LauncherModel>();
      launcher_model_init(model.get(), settings.get(), &game, "/roms/a.sfc");
      *before = model->settings;
      std::snprintf(model->relaunch_exe, sizeof model->relaunch_exe, "%s", exe.c_str());
      char out[512];
      // With the relaunch action, this step hands model->relaunch_exe on to the call below.
      // Without it, the relaunch ends with status 1, as in the first case.
      launcher_run_finish(model.get(), kLauncherActionRelaunch, settings.get(), before.get(), &game, "/roms/a.sfc",
                          out, sizeof out);
      tessera_codegen_host_relaunch_or_exit(rom);
    });
  };
  r = relaunch("/roms/with space.sfc");
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("tessera-codegen: relaunching " + exe + "\n"), std::string::npos) << r.err;
  // The ROM is not among the arguments. It reaches the new process through rom.cfg in the current
  // directory, which is why that file is checked next.
  EXPECT_EQ(tessera_test::read_text(record), exe + "\n--launcher\n");
  EXPECT_EQ(tessera_test::read_text(elsewhere + "/rom.cfg"), "/roms/with space.sfc\n");

  // A path rom.cfg would give back cut is not remembered; the restart goes on.
  r = relaunch("/roms/two\nlines.sfc");
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  // The message shows the line break as a backslash and an n, so it stays on one line itself.
  EXPECT_NE(r.err.find("tessera-codegen: cannot remember /roms/two\\nlines.sfc in rom.cfg: it holds a line break\n"),
            std::string::npos)
      << r.err;
  // The path remembered before is kept, not emptied or half overwritten.
  EXPECT_EQ(tessera_test::read_text(elsewhere + "/rom.cfg"), "/roms/with space.sfc\n");
}

// Parts compare as numbers, so 1.10 is newer than 1.9 although it sorts lower as text. A leading v
// or V is ignored, a missing part ranks lower (1.2 before 1.2.1), an empty version ranks lowest,
// and equal versions are not newer.
TEST_F(codegen_host, version_comparison) {
  struct Case {
    const char* current;
    const char* latest;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", false}, {"v1.10", "V1.9", false}, {"1.9", "v1.10", true}, {"1.2", "1.2.1", true},
      {"1.2.1", "1.2", false}, {"1.2", "1.2", false},   {"", "", false},        {"", "1.0", true},
      {"2.0", "10.0", true},
  };
  for (const Case& k : cases)
    EXPECT_EQ(codegen_version_is_newer(k.current, k.latest), k.newer) << k.current << " vs " << k.latest;
}

TEST_F(codegen_host, json_get_string_escapes) {
  struct Case {
    const char* json;
    const char* want;  // null: missing
  } cases[] = {
      {R"({"a":"plain"})", "plain"},
      {R"({"a":"t\tn\nr\rb\bf\f"})", "t\tn\nr\rb\bf\f"},
      {R"({"a":"\u0041\u00e9\u001f"})", "A??"},
      {R"({"a":"\u41"})", "?41"},
      {R"({"a":"q\"s\\/\/"})", "q\"s\\//"},
      {R"({"a":"end\)", "end\\"},
      {R"({"a":""})", nullptr},
      {R"({"a": "spaced"})", nullptr},
      {R"({"b":"x","a":"second"})", "second"},
      {R"({"a":"unterminated)", "unterminated"},
  };
  for (const Case& k : cases) {
    char out[64];
    const bool got = json_get_string(k.json, "a", out, sizeof out);
    EXPECT_EQ(got, k.want != nullptr) << k.json;
    if (k.want) {
      EXPECT_STREQ(out, k.want) << k.json;
    }
  }
  // Room for three characters and the terminator. A cut value still counts as found, so the return
  // value does not tell the caller about the loss.
  char small[4];
  EXPECT_TRUE(json_get_string(R"({"a":"abcdef"})", "a", small, sizeof small));
  EXPECT_STREQ(small, "abc");
}


TEST_F(codegen_host, pack_found_in_the_cache_and_put_on_path) {
  const std::string cache = root + "/cache";
  setenv("CALDER_TOOLCHAIN_CACHE", cache.c_str(), 1);
  // Leaves PATH with one empty folder, so a cmake installed on the machine cannot answer in place
  // of the pack.
  isolated_path({});
  char out[1100];
  // "latest", and any other direct subfolder by the scan.
  make_pack(cache + "/latest");
  ASSERT_TRUE(codegen_resolve_pack_under(cache.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), cache + "/latest");
  // With no "latest" left, only the scan of subfolders can find the pack. The next rename shows
  // that the scan passes over names starting with a dot.
  std::filesystem::rename(cache + "/latest", cache + "/v1.2");
  ASSERT_TRUE(codegen_resolve_pack_under(cache.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), cache + "/v1.2");
  std::filesystem::rename(cache + "/v1.2", cache + "/.hidden");
  EXPECT_FALSE(codegen_resolve_pack_under(cache.c_str(), out, sizeof out));
  std::filesystem::rename(cache + "/.hidden", cache + "/v1.2");

  // More than a query: finding the pack also records its root, sets CALDER_TOOLCHAIN_DIR and puts
  // its two program folders at the front of PATH.
  EXPECT_EQ(host_toolchain_is_ready(), 1);
  EXPECT_EQ(std::string(codegen_host_toolchain_root()), cache + "/v1.2");
  EXPECT_STREQ(std::getenv("CALDER_TOOLCHAIN_DIR"), (cache + "/v1.2").c_str());
  const std::string path = std::getenv("PATH");
  EXPECT_EQ(path.rfind(cache + "/v1.2/bin:" + cache + "/v1.2/python/bin:", 0), 0u) << path;
  // Activating again does not grow PATH.
  EXPECT_EQ(host_toolchain_is_ready(), 1);
  EXPECT_EQ(std::string(std::getenv("PATH")), path);
}

TEST_F(codegen_host, tool_resolution_reasons_without_a_pack) {
  isolated_path({});
  char error[256];
  EXPECT_EQ(host_toolchain_is_ready(), 0);
  // Install mode 0 without an archive says why.
  setenv("CALDER_TOOLCHAIN_CACHE", (root + "/cache").c_str(), 1);
  // Mode 0 does not download, and without an archive it has nothing to install. The text names the
  // ways out and then, in brackets, the tool that could not be found.
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error,
               "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
               "CALDER_TOOLCHAIN_DIR. (cmake was not found (no toolchain pack, none on PATH).)");
  // A rebuild without tools tries to fetch them first.
  make_project(root + "/project");
  ASSERT_EQ(chdir((root + "/project").c_str()), 0);
  RecompLauncherCGame game{};
  CodegenHostConfig c = game_config();
  tessera_codegen_host_apply(&game, &c);
  ProgressLog progress;
  char result[64];
  // The fetch is tried but this sandbox has no release set, so the caller gets the download's
  // refusal rather than the missing cmake.
  EXPECT_EQ(host_rebuild_game("", result, sizeof result, error, sizeof error, ProgressLog::record, &progress), 0);
  EXPECT_TRUE(progress.saw("Toolchain missing — fetching…"));
  EXPECT_STREQ(error,
               "This build has no toolchain download. Pick a cmake-clang-v1 zip you downloaded, or set "
               "CALDER_TOOLCHAIN_DIR.");
  // Generating reports the missing tool itself, unlike the rebuild above.
  EXPECT_EQ(host_prepare_generate("rom.sfc", result, sizeof result, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "cmake was not found (no toolchain pack, none on PATH).");

  // No cache base at all.
  unsetenv("CALDER_TOOLCHAIN_CACHE");
  unsetenv("HOME");
  // SetUp has already unset the other data folder variables, so with these two gone no place for a
  // cache remains. TearDown puts HOME back.
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "No writable toolchain cache (set CALDER_TOOLCHAIN_CACHE).");
}

TEST_F(codegen_host, installs_from_tar_and_zip_archives) {
  // Built before PATH is narrowed, because zip is not among the programs linked below. The tar
  // holds the pack at its top and the zip holds it inside a folder; both must end up in the same
  // layout.
  const std::string archives[2] = {make_archive("tar"), make_archive("zip")};
  const std::string bin = isolated_path({"tar", "unzip"});
  for (const char* kind : {"tar", "zip"}) {
    SCOPED_TRACE(kind);
    // The comparison serves as the index: false (0) picks the tar, true (1) the zip.
    const std::string archive = archives[kind[0] == 'z'];
    const std::string cache = root + "/cache-" + kind;
    // A separate cache for each kind, so the second pass cannot succeed on the pack the first one
    // installed.
    setenv("CALDER_TOOLCHAIN_CACHE", cache.c_str(), 1);
    // The previous pass put its pack's folders at the front of PATH; this takes them off again.
    setenv("PATH", bin.c_str(), 1);
    ProgressLog progress;
    char error[256] = "";
    ASSERT_EQ(host_ensure_toolchain_with_progress(0, archive.c_str(), error, sizeof error, ProgressLog::record,
                                                  &progress),
              1)
        << error;
    EXPECT_TRUE(exists(cache + "/offline/bin/cmake"));
    EXPECT_EQ(std::string(codegen_host_toolchain_root()), cache + "/offline");
    EXPECT_TRUE(progress.saw("Installing toolchain from zip…"));
    EXPECT_TRUE(progress.saw("Toolchain ready"));
    // Nothing of the unpacking is left beside the pack.
    for (const auto& e : std::filesystem::directory_iterator(cache))
      EXPECT_EQ(e.path().filename().string(), "offline");
    // Activation set this to the installed pack. Left in place, it would point the next pass at
    // the first pack.
    unsetenv("CALDER_TOOLCHAIN_DIR");
  }
}

// The download path with a fake curl that copies a fixture archive.
class codegen_host_download : public CodegenSandbox {
 protected:
  // The order matters: the base SetUp clears the release and the variables, the archive needs the
  // full PATH, and the digest can be pinned only once the archive exists.
  void SetUp() override {
    CodegenSandbox::SetUp();
    archive = make_archive("tar", "1.3");
    cache = root + "/cache";
    setenv("CALDER_TOOLCHAIN_CACHE", cache.c_str(), 1);
    bin = isolated_path({"tar", "unzip"});
    codegen_host_set_release_for_tests("https://releases.invalid/cmake-clang", sha256_of_file(archive).c_str());
  }
  // curl that records its arguments and then runs `body`.
  void fake_curl(const std::string& body) {
    // Each run overwrites curl-args, so the file shows the latest call, and its absence shows that
    // curl never ran. `body` decides the exit status and what gets written.
    write_file(bin + "/curl",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root + "/curl-args\"\n" + body,
               true);
  }
  // Copies the fixture to the -o destination.
  std::string copy_body(const std::string& source) {
    // Shifts until -o is the first argument, which makes $2 the destination; the host has to pass
    // -o as an argument of its own. cp is called by its full path because PATH no longer leads to
    // it.
    return "while [ \"$1\" != -o ]; do shift; done; /bin/cp \"" + source + "\" \"$2\"\n";
  }
  // In these tests mode 1 installs by download and mode 2 updates, replacing a pack that already
  // works. No local archive is offered, so the fake curl is the one source.
  int ensure(int mode, char* error, size_t size) {
    return host_ensure_toolchain_with_progress(mode, nullptr, error, int(size), nullptr, nullptr);
  }
  std::string archive, cache, bin;
};

TEST_F(codegen_host_download, pinned_archive_installs_and_update_replaces_the_old_pack) {
  fake_curl(copy_body(archive));
  char error[300] = "";
  ASSERT_EQ(ensure(1, error, sizeof error), 1) << error;
  EXPECT_TRUE(exists(cache + "/latest/bin/cmake"));
  // The download is deleted once it has been unpacked. The fixture is really a tar under this .zip
  // name, so unpacking cannot go by the extension.
  EXPECT_FALSE(exists(cache + "/dl/cmake-clang-v1-linux-x64.zip"));
  const std::string args = tessera_test::read_text(root + "/curl-args");
  EXPECT_NE(args.find("-fsSL\n--retry\n3\n--retry-delay\n2\n-o\n" + cache + "/dl/cmake-clang-v1-linux-x64.zip\n"
                      "https://releases.invalid/cmake-clang/latest/download/cmake-clang-v1-linux-x64.zip\n"),
            std::string::npos)
      << args;

  // An update replaces the pack even though the tools resolve.
  write_file(cache + "/latest/old-marker", "");
  // The marker written above must be gone afterwards: the folder is swapped for the new pack, not
  // unpacked over.
  ASSERT_EQ(ensure(2, error, sizeof error), 1) << error;
  EXPECT_TRUE(exists(cache + "/latest/bin/cmake"));
  EXPECT_FALSE(exists(cache + "/latest/old-marker"));
  for (const auto& e : std::filesystem::directory_iterator(cache)) {
    const std::string name = e.path().filename().string();
    // Any other name would be a leftover from unpacking or from setting the old pack aside.
    EXPECT_TRUE(name == "latest" || name == "dl") << name;
  }
}

TEST_F(codegen_host_download, failures_keep_the_old_pack) {
  // The marker file tells this pack from a newly installed one, which would also have a bin/cmake.
  make_pack(cache + "/latest", "1.2");
  write_file(cache + "/latest/old-marker", "");
  const std::string corrupt = root + "/corrupt.zip";
  write_file(corrupt, std::string(4096, 'x'));

  // tar and unzip that unpack a little and are then killed.
  const std::string killed = "/bin/mkdir -p \"$D/bin\"; : > \"$D/bin/half\"; kill -9 $$\n";
  // Each row breaks one later stage: the transfer, the arrival of the file, the digest, the
  // unpacking. The corrupt archive is pinned to its own digest, so it gets past that check and
  // fails in tar and unzip.
  struct Case {
    const char* name;
    std::string curl_body;
    std::string pinned;  // "" keeps the fixture's digest
    bool killed_tools;
    const char* expect;
  } cases[] = {
      {"curl exit 6", "exit 6\n", "", false,
       "Toolchain download failed (curl exit 6). Check your network, or pick a cmake-clang-v1 zip you "
       "downloaded."},
      {"curl exit 22", "exit 22\n", "", false, "Toolchain download failed (curl exit 22)."},
      {"curl killed", "kill -9 $$\n", "", false, "Toolchain download failed (curl exit 1)."},
      {"success without a file", "exit 0\n", "", false, "curl reported success but no file arrived"},
      {"digest mismatch", copy_body(archive), std::string(64, '0'), false,
       "does not match the digest this build expects"},
      {"corrupt archive", copy_body(corrupt), sha256_of_file(corrupt), false,
       "Failed to extract the toolchain zip (tar/unzip)."},
      {"unpack killed", copy_body(archive), "", true, "Failed to extract the toolchain zip (tar/unzip)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake_curl(k.curl_body);
    if (!k.pinned.empty())
      codegen_host_set_release_for_tests("https://releases.invalid/cmake-clang", k.pinned.c_str());
    // These fakes stay in place for the rest of the test, so a row that sets this has to come
    // last.
    if (k.killed_tools) {
      // Written under another name and then renamed, because bin/tar and bin/unzip are links to
      // the real programs: writing to them directly would follow the link, while a rename replaces
      // the link itself. The fakes take their fifth argument as the folder to unpack into.
      write_file(bin + "/tar.fake", "#!/bin/sh\nD=\"$5\"\n" + killed, true);
      write_file(bin + "/unzip.fake", "#!/bin/sh\nD=\"$5\"\n" + killed, true);
      std::filesystem::rename(bin + "/tar.fake", bin + "/tar");
      std::filesystem::rename(bin + "/unzip.fake", bin + "/unzip");
    }
    char error[300] = "";
    // Mode 2, because the old pack still resolves and the point is a replacement that fails.
    EXPECT_EQ(ensure(2, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find(k.expect), std::string::npos) << error;
    // The old pack is untouched and still the one found.
    EXPECT_TRUE(exists(cache + "/latest/old-marker"));
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(std::string(codegen_host_toolchain_root()), cache + "/latest");
    for (const auto& e : std::filesystem::directory_iterator(cache)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "latest" || name == "dl") << name;
    }
    EXPECT_FALSE(exists(cache + "/dl/cmake-clang-v1-linux-x64.zip"));
    // Puts the fixture's digest back for the next row, which may leave `pinned` empty and rely on
    // it.
    codegen_host_set_release_for_tests("https://releases.invalid/cmake-clang", sha256_of_file(archive).c_str());
  }
}

TEST_F(codegen_host_download, a_user_folder_named_latest_is_kept) {
  fake_curl(copy_body(archive));
  // A folder without bin/cmake is not taken for an installed pack, so the install must fail rather
  // than clear it away.
  write_file(cache + "/latest/notes.txt", "mine");
  char error[300] = "";
  EXPECT_EQ(ensure(1, error, sizeof error), 0);
  EXPECT_NE(std::string(error).find(cache + "/latest is not a toolchain pack this program installed (no bin/cmake); "
                                             "it was left as it is."),
            std::string::npos)
      << error;
  EXPECT_EQ(tessera_test::read_text(cache + "/latest/notes.txt"), "mine");

  // Nor is a pack folder the user named, even when it sits in the cache.
  std::filesystem::remove_all(cache + "/latest");
  make_pack(cache + "/latest");
  write_file(cache + "/latest/notes.txt", "mine");
  // Being named by this variable makes the folder the user's own, although it is a complete pack
  // at the very path an install would use.
  setenv("CALDER_TOOLCHAIN_DIR", (cache + "/latest").c_str(), 1);
  EXPECT_EQ(ensure(2, error, sizeof error), 0);
  EXPECT_EQ(tessera_test::read_text(cache + "/latest/notes.txt"), "mine");
}

TEST_F(codegen_host_download, a_build_without_a_release_offers_no_download) {
  // Takes back the release that SetUp pinned, leaving the rest of the download fixture as it is.
  codegen_host_set_release_for_tests(nullptr, nullptr);
  fake_curl("touch \"$CANARY_DIR/canary\"\n");
  char error[300] = "";
  EXPECT_EQ(ensure(1, error, sizeof error), 0);
  EXPECT_STREQ(error,
               "This build has no toolchain download. Pick a cmake-clang-v1 zip you downloaded, or set "
               "CALDER_TOOLCHAIN_DIR.");
  char current[64], latest[64];
  // With a pack present there is a current version to compare, so the 0 below comes from the
  // missing release.
  make_pack(cache + "/latest");
  EXPECT_EQ(host_toolchain_update_available(current, 64, latest, 64), 0);
  // Covers both calls above: neither the install nor the update check started curl.
  EXPECT_FALSE(exists(root + "/curl-args"));
  // The launcher shows the same advice up front.
  make_project(root + "/project");
  ASSERT_EQ(chdir((root + "/project").c_str()), 0);
  RecompLauncherCGame game{};
  CodegenHostConfig c = game_config();
  tessera_codegen_host_apply(&game, &c);
  ASSERT_NE(game.toolchain_hint, nullptr);
  EXPECT_NE(std::string(game.toolchain_hint()).find("pick a cmake-clang-v1 zip"), std::string::npos);
}

TEST_F(codegen_host_download, update_check_reads_both_versions) {
  make_pack(cache + "/latest", "1.2");
  // Answers the release query with a small JSON text whose tag is v1.3, newer than the pack's 1.2.
  // There is no space after the colons, which json_get_string needs.
  fake_curl("while [ \"$1\" != -o ]; do shift; done; printf '{\"tag_name\":\"v1.3\",\"name\":\"x\"}' > \"$2\"\n");
  char current[64], latest[64];
  EXPECT_EQ(host_toolchain_update_available(current, 64, latest, 64), 1);
  EXPECT_STREQ(current, "1.2");
  // The tag is handed back as published, with its v; the comparison ignores that letter.
  EXPECT_STREQ(latest, "v1.3");
  EXPECT_FALSE(exists(cache + "/dl/latest.json"));
  fake_curl("exit 28\n");
  // A failed query counts as no update and empties `latest`, so the v1.3 from the call before
  // cannot be shown as current news.
  EXPECT_EQ(host_toolchain_update_available(current, 64, latest, 64), 0);
  EXPECT_STREQ(latest, "");
}

TEST_F(codegen_host, hostile_paths_run_nothing) {
  // Cache, archive and project paths that a shell would split or run.
  const std::string weird = root + "/" + codegen_test::hostile_name();
  // Built under a plain name and copied afterwards, so the odd name is met by the host alone and
  // not by the helper's shell command.
  const std::string archive_src = make_archive("zip");
  const std::string archive = weird + "/pack $(touch x).zip";
  std::filesystem::create_directories(weird);
  std::filesystem::copy_file(archive_src, archive);
  setenv("CALDER_TOOLCHAIN_CACHE", (weird + "/cache").c_str(), 1);
  isolated_path({"tar", "unzip"});
  char error[300] = "";
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, archive.c_str(), error, sizeof error, nullptr, nullptr), 1)
      << error;
  EXPECT_TRUE(exists(weird + "/cache/offline/bin/cmake"));
  // The archive's name holds $(touch x) with a relative path, so a shell that expanded it would
  // leave x in its working directory. Both likely folders are checked here, and TearDown looks for
  // the canary from the folder name.
  EXPECT_FALSE(exists(root + "/x"));
  EXPECT_FALSE(exists(elsewhere + "/x"));
}

}  // namespace
