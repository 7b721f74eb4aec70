// The package scan over real folders: what it uses, what it skips, and the
// texts it fails with.
#include <unistd.h>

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

TEST_F(mod_scan, folder_names_must_match_the_manifest) {
  install(dir.path, "a.pkg", "1.0", manifest("a.pkg", "1.0.0"));
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error(), "package directory does not match manifest: " + dir.file("packages/a.pkg/1.0/manifest.toml"));
  std::filesystem::remove_all(dir.file("packages"));
  install(dir.path, "A.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error(),
            "package directory does not match manifest: " + dir.file("packages/A.pkg/1.0.0/manifest.toml"));
}

TEST_F(mod_scan, the_engine_owned_id_cannot_be_installed) {
  install(dir.path, kEngineOwnedId, "1.0.0", manifest(kEngineOwnedId, "1.0.0"));
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error(), "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
}

TEST_F(mod_scan, one_bad_manifest_fails_the_whole_scan) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(dir.path, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0") + "oops\n");
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error(), "invalid manifest line 13");
  EXPECT_EQ(state().packages.count(kEngineOwnedId), 0u);
  EXPECT_FALSE(state().initialized);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 0);
}
