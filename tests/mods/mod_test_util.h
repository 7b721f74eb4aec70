#pragma once
// Shared pieces of the mod-runtime tests: a mods folder with real manifests
// in a temporary directory, the target identity, and a clean runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mods/mod_runtime_internal.h"
#include "runtime/tier2_capture.h"
#include "services/variant.h"
#include "support/test_bytes.h"
#include "support/test_support.h"
#include "util/sha.h"

namespace mods_test {

inline const std::string kGame = "kestrelix";

inline std::string sha_hex(const std::string& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char hex[65];
  digest_hex(d, 32, hex);
  return hex;
}
inline std::string sha_hex(const tessera_test::Bytes& bytes) {
  return sha_hex(std::string(bytes.begin(), bytes.end()));
}

// The stock ROM the tests' catalog targets: 64 KiB of a fixed pattern.
inline const tessera_test::Bytes& stock_rom() {
  static const tessera_test::Bytes rom = tessera_test::pattern(65536, 7);
  return rom;
}
inline const std::string& stock_sha() {
  static const std::string sha = sha_hex(stock_rom());
  return sha;
}

// A valid manifest: package `id` at `version`, targeting the stock ROM, with
// one feature "main" (unless `body` brings its own sections), then `body`.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body = "",
                            bool main_feature = true) {
  std::string s = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                  "\"\n\n[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha256 = \"" + stock_sha() + "\"\n";
  if (main_feature) s += "\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
  return s + body;
}

// Writes <root>/packages/<id>/<version>/manifest.toml.
inline std::filesystem::path install(const std::string& root, const std::string& id, const std::string& version,
                                     const std::string& text) {
  std::filesystem::path dir = std::filesystem::path(root) / "packages" / id / version;
  std::filesystem::create_directories(dir);
  tessera_test::write_text((dir / "manifest.toml").string(), text);
  return dir;
}

// Every test starts from a runtime, capture settings, hooks and variants in
// their first state, and an environment without the capture switches.
class ModTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    for (const char* name : {"TESSERA_TIER2_CAPTURE", "TESSERA_TIER2", "TESSERA_TIER2_JOURNAL", "TESSERA_MSU1"})
      unsetenv(name);
    tier2_capture_reset_for_tests();
    Tessera::state() = Tessera::Runtime{};
    Tessera::mod_hooks_reset_for_tests();
    Tessera::mod_hash_memo_clear_for_tests();
    Tessera::mod_read_fail_after_for_tests(-1);
    snes_variant_reset_for_tests();
    snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  }
  bool init() { return snes_mod_runtime_initialize_c(dir.path.c_str(), kGame.c_str(), stock_sha().c_str()) == 1; }
  std::string last_error() const { return snes_mod_runtime_last_error_c(); }
  std::string state_file() const { return tessera_test::read_text(dir.file("state.toml")); }

  tessera_test::TempDir dir;
};

}  // namespace mods_test
