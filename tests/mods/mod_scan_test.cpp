// The package scan over real folders: what it uses, what it skips, and the
// texts it fails with.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "mods/mod_archive_util.h"
#include "mods/mod_test_util.h"

using namespace Tessera;
using namespace mods_test;

namespace {
class mod_scan : public ModTest {};
}  // namespace

TEST_F(mod_scan, missing_folder_gives_only_the_engine_package) {
  const std::string root = dir.file("deep/mods");
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), stock_sha().c_str()), 1) << last_error();
  EXPECT_TRUE(std::filesystem::is_directory(root + "/packages"));
  ASSERT_EQ(state().packages.size(), 1u);
  const Package& p = state().packages.at(kEngineOwnedId).at("1.0.0");
  EXPECT_TRUE(p.engine_owned);
  EXPECT_EQ(p.name, "Developer diagnostics");
  EXPECT_EQ(p.author, "tessera");
  EXPECT_EQ(p.targets.at(0).game_id, kGame);
  EXPECT_EQ(p.targets.at(0).rom_sha256, stock_sha());
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "capture");
  EXPECT_EQ(p.features[0].name, "Coverage Capture");
  EXPECT_EQ(p.features[0].group, "Developer");
  EXPECT_TRUE(state().validation.ok);
}

TEST_F(mod_scan, skips_strays_and_follows_links) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  tessera_test::write_text(dir.file("packages/stray.txt"), "x");
  tessera_test::write_text(dir.file("packages/a.pkg/stray.txt"), "x");
  std::filesystem::create_directories(dir.file("packages/a.pkg/2.0.0"));               // no manifest
  std::filesystem::create_directories(dir.file("packages/a.pkg/3.0.0/manifest.toml"));  // a folder of that name
  // Linked id and version folders count as folders.
  tessera_test::TempDir elsewhere;
  install(elsewhere.path, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0"));
  ASSERT_EQ(symlink((elsewhere.path + "/packages/b.pkg").c_str(), dir.file("packages/b.pkg").c_str()), 0);
  install(elsewhere.path, "c.pkg", "1.0.0", manifest("c.pkg", "1.0.0"));
  std::filesystem::create_directories(dir.file("packages/c.pkg"));
  ASSERT_EQ(symlink((elsewhere.path + "/packages/c.pkg/1.0.0").c_str(), dir.file("packages/c.pkg/1.0.0").c_str()), 0);
  ASSERT_TRUE(init()) << last_error();
  auto& packages = state().packages;
  ASSERT_EQ(packages.size(), 4u);
  EXPECT_EQ(packages.at("a.pkg").size(), 1u);
  EXPECT_EQ(packages.at("a.pkg").at("1.0.0").root, std::filesystem::path(dir.file("packages/a.pkg/1.0.0")));
  EXPECT_EQ(packages.at("b.pkg").count("1.0.0"), 1u);
  EXPECT_EQ(packages.at("c.pkg").count("1.0.0"), 1u);
}

// A version folder the scan cannot take is set aside with its reason; the
// rest of the catalog loads and the runtime starts, so the launcher can show
// the folder and remove it. Start-up names it on standard error.
TEST_F(mod_scan, packages_that_cannot_be_loaded_are_set_aside) {
  struct Case {
    const char* id_folder;
    const char* version_folder;
    std::string text;
    std::string message;
  } cases[] = {
      {"b.pkg", "1.0.0", manifest("b.pkg", "1.0.0") + "oops\n", "invalid manifest line 13"},
      {"b.pkg", "1.0", manifest("b.pkg", "1.0.0"),
       "package directory does not match manifest: " + dir.file("packages/b.pkg/1.0/manifest.toml")},
      {"B.pkg", "1.0.0", manifest("b.pkg", "1.0.0"),
       "package directory does not match manifest: " + dir.file("packages/B.pkg/1.0.0/manifest.toml")},
      {kEngineOwnedId, "1.0.0", manifest(kEngineOwnedId, "1.0.0"),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id_folder) + "/" + c.version_folder);
    std::filesystem::remove_all(dir.file("packages"));
    install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0", "default_enabled = true\n"));
    const std::filesystem::path folder = install(dir.path, c.id_folder, c.version_folder, c.text);
    testing::internal::CaptureStderr();
    const bool ok = init();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << last_error();
    EXPECT_TRUE(state().initialized);
    ASSERT_EQ(state().load_issues.size(), 1u);
    const LoadIssue& issue = state().load_issues[0];
    EXPECT_EQ(issue.id_folder, c.id_folder);
    EXPECT_EQ(issue.version_folder, c.version_folder);
    EXPECT_EQ(issue.folder, folder);
    EXPECT_EQ(issue.message, c.message);
    EXPECT_NE(err.find("mods: " + folder.string() + " cannot be loaded and is left out: " + c.message),
              std::string::npos)
        << err;
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 1);
    EXPECT_EQ(state().packages.count(kEngineOwnedId), 1u);
    EXPECT_EQ(state().packages.at(kEngineOwnedId).at("1.0.0").author, "tessera");  // the engine's own, not the folder's
  }
}

// Archives are installed from the launcher, never read where they lie:
// one left in the mods folder, its packages folder or the "mods" folder
// above the program's "mods/preloaded" is named at start-up with the way to
// install it; an install's own incoming file is not, nor anything further up.
TEST_F(mod_scan, archives_in_the_mods_folder_are_named_not_installed) {
  const std::string root = dir.file("mods/preloaded");
  std::filesystem::create_directories(root + "/packages");
  for (const char* name : {"mods/preloaded/dropped.snesmod", "mods/preloaded/packages/also.snesmod",
                           "mods/above.snesmod", "mods/preloaded/.incoming-1.snesmod", "outside.snesmod"})
    tessera_test::write_text(dir.file(name), "PK");
  std::filesystem::create_directories(root + "/folder.snesmod");
  testing::internal::CaptureStderr();
  const bool ok = snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), stock_sha().c_str()) == 1;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << last_error();
  const std::string how =
      " is not installed: packages are installed from the launcher's Mods view (Installed packages, \"Install "
      ".snesmod\")";
  for (const char* name : {"mods/preloaded/dropped.snesmod", "mods/preloaded/packages/also.snesmod", "mods/above.snesmod"})
    EXPECT_NE(err.find("mods: " + dir.file(name) + how), std::string::npos) << name << "\n" << err;
  for (const char* name : {".incoming-1", "folder.snesmod", "outside.snesmod"})
    EXPECT_EQ(err.find(name), std::string::npos) << name << "\n" << err;
  EXPECT_EQ(state().stray_archives.size(), 3u);
  EXPECT_EQ(state().packages.size(), 1u);  // the engine's own only
}

// An archive the player installed from the mods folder and left there is
// no news at the next start: its root manifest names a package version that
// is installed already. Whatever else lies there still is: another version
// or package, the engine's own id, and any archive whose manifest cannot be
// read (damaged, cut short, not a ZIP, manifest in a subfolder or refused).
// Big central directories and long comments are read as an install reads
// them; the file's own bytes are never changed.
TEST_F(mod_scan, an_archive_whose_package_is_installed_is_not_named_again) {
  namespace fs = std::filesystem;
  const std::string root = dir.file("mods/preloaded");
  install(root, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(root, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0"));
  tessera_test::TempDir work;
  // One folder per archive source; `files` extra files with long names.
  auto source = [&](const std::string& name, const std::string& text, int files = 0) {
    const std::string src = work.file("src-" + name);
    fs::create_directories(src + "/data");
    tessera_test::write_text(src + "/manifest.toml", text);
    for (int i = 0; i < files; i++)
      tessera_test::write_text(src + "/data/" + std::string(120, 'n') + std::to_string(i) + ".txt", "x");
    return src;
  };
  auto zip = [&](const std::string& src, const std::string& out, const char* flags) {
    must_run("cd " + sh(src) + " && zip -q -r " + flags + " " + sh(out) + " .");
  };
  const std::string a = source("a", manifest("a.pkg", "1.0.0"));
  must_run("python3 " + sh(kMaker) + " craft " + sh(work.file("craft")) + " " + sh(a + "/manifest.toml"));

  struct Case {
    std::string name;
    bool named;
  };
  std::vector<Case> cases;
  auto place = [&](const std::string& name, bool named) {
    cases.push_back({name, named});
    return (fs::path(root) / name).string();
  };
  zip(a, place("deflated.snesmod", false), "");
  zip(source("b", manifest("b.pkg", "1.0.0")), place("stored.snesmod", false), "-0");
  // Over 64 KiB of central directory, then the longest comment: both lie
  // beyond the last 64 KiB the end record is searched in.
  must_run("python3 " + sh(kMaker) + " zipfile " + sh(source("many", manifest("a.pkg", "1.0.0"), 600)) + " " +
           sh(place("many_files.snesmod", false)) + " comment 65535");
  must_run("python3 " + sh(kMaker) + " zipfile " + sh(a) + " " + sh(place("streamed.snesmod", false)) + " stream");
  zip(source("v2", manifest("a.pkg", "2.0.0")), place("other_version.snesmod", true), "");
  zip(source("c", manifest("c.pkg", "1.0.0")), place("other_package.snesmod", true), "");
  zip(source("engine", manifest(kEngineOwnedId, "1.0.0")), place("engine.snesmod", true), "");
  zip(source("bad", manifest("a.pkg", "1.0.0") + "oops\n"), place("refused_manifest.snesmod", true), "");
  for (const char* crafted : {"bad_crc", "bad_local", "bad_payload", "nested_manifest", "stored_sizes", "no_end",
                              "short", "unsafe3", "dir_beyond"})
    fs::copy_file(work.file(std::string("craft/") + crafted + ".snesmod"), place(std::string(crafted) + ".snesmod", true));
  zip(a, work.file("whole.snesmod"), "");
  std::string cut = tessera_test::read_text(work.file("whole.snesmod"));
  cut.resize(cut.size() - 30);
  tessera_test::write_text(place("cut_short.snesmod", true), cut);
  tessera_test::write_text(place("not_a_zip.snesmod", true), "PK");

  std::map<std::string, std::string> before;
  for (const Case& c : cases) before[c.name] = tessera_test::read_text((fs::path(root) / c.name).string());
  testing::internal::CaptureStderr();
  const bool ok = snes_mod_runtime_initialize_c(root.c_str(), kGame.c_str(), stock_sha().c_str()) == 1;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << last_error();
  std::set<std::string> named;
  for (const fs::path& archive : state().stray_archives) named.insert(archive.filename().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(named.count(c.name), c.named ? 1u : 0u);
    EXPECT_EQ(err.find("mods: " + root + "/" + c.name + " is not installed") != std::string::npos, c.named) << err;
    EXPECT_EQ(tessera_test::read_text((fs::path(root) / c.name).string()), before[c.name]);
  }
  EXPECT_EQ(named.size(), size_t(std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.named; })));
  EXPECT_EQ(state().packages.size(), 3u);  // a.pkg, b.pkg and the engine's own
}

// The mods beside a program the player cannot write: read, never written.
// Their packages load with the player's own (the player's copy of a version
// wins), the selection kept there holds until the player's folder has one,
// and a changed selection is saved in the player's folder alone, the
// packages beside the program still there.
TEST_F(mod_scan, a_read_only_mods_folder_beside_the_program) {
  const std::string own = dir.file("work"), shared = dir.file("beside");
  install(own, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(shared, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(shared, "a.pkg", "2.0.0", manifest("a.pkg", "2.0.0"));
  install(shared, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0", "default_enabled = true\n"));
  install(shared, "c.pkg", "1.0.0", manifest("c.pkg", "1.0.0"));
  const std::string shared_state = "format_version = 1\n\n[[feature]]\npackage_id = \"c.pkg\"\nid = \"main\"\n"
                                   "enabled = true\n";
  tessera_test::write_text(shared + "/state.toml", shared_state);
  auto start = [&] {
    return snes_mod_runtime_initialize_shared_c(own.c_str(), shared.c_str(), kGame.c_str(), stock_sha().c_str()) == 1;
  };
  ASSERT_TRUE(start()) << last_error();
  const auto& packages = state().packages;
  EXPECT_EQ(packages.at("a.pkg").at("1.0.0").root, std::filesystem::path(own + "/packages/a.pkg/1.0.0"));
  EXPECT_EQ(packages.at("a.pkg").at("2.0.0").root, std::filesystem::path(shared + "/packages/a.pkg/2.0.0"));
  EXPECT_EQ(packages.at("b.pkg").at("1.0.0").root, std::filesystem::path(shared + "/packages/b.pkg/1.0.0"));
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("b.pkg", "main"), 1);  // on by its default
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("c.pkg", "main"), 1);  // on by the selection beside the program

  // The player turns b.pkg off: saved in their folder, nothing beside.
  state().selection["b.pkg"].features["main"] = FeatureSelection{false, true, {}, {}};
  const std::string rom = dir.file("rom.sfc");
  tessera_test::write_file(rom, stock_rom());
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_NE(tessera_test::read_text(own + "/state.toml").find("package_id = \"b.pkg\"\nid = \"main\"\nenabled = false"),
            std::string::npos);
  EXPECT_EQ(tessera_test::read_text(shared + "/state.toml"), shared_state);
  ASSERT_TRUE(start()) << last_error();
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("b.pkg", "main"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("c.pkg", "main"), 1);
  EXPECT_EQ(state().packages.count("b.pkg"), 1u) << "still listed";
  EXPECT_EQ(state().packages.count("c.pkg"), 1u);

  // Nothing is made beside the program, and a folder there that cannot be
  // listed, or a selection there that cannot be read, costs the player none
  // of their own mods.
  const std::string missing = dir.file("nowhere");
  ASSERT_EQ(snes_mod_runtime_initialize_shared_c(own.c_str(), missing.c_str(), kGame.c_str(), stock_sha().c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));
  std::filesystem::remove(own + "/state.toml");
  std::filesystem::remove_all(shared);
  std::filesystem::create_directories(shared + "/state.toml");
  tessera_test::write_text(shared + "/packages", "not a folder");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start()) << last_error();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mods: the packages beside the program are left out: " + shared +
                     "/packages: cannot scan mods directory: Not a directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("mods: " + shared + "/state.toml is not read; the mods start from their defaults\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(state().packages.count("a.pkg"), 1u);
}
