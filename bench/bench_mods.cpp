// Validation of a selection whose 20 enabled features each need the same
// 64 MiB ROM: the launcher re-validates after every edit, so with the file's
// digest memoised a call must stay far below one hashing of the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_runtime_internal.h"

namespace {

struct Catalog {
  std::string root;
  Catalog() {
    char dir[] = "/tmp/bench_mods_XXXXXX";
    root = mkdtemp(dir);
    const std::string rom = root + "/rom.sfc";
    {
      // Real bytes, not a sparse file: the first validation hashes them.
      std::ofstream f(rom, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (int mb = 0; mb < 64; mb++) {
        for (size_t i = 0; i < block.size(); i++) block[i] = char((i * 131 + size_t(mb) * 7) >> 3);
        f.write(block.data(), std::streamsize(block.size()));
      }
    }
    std::string sha;
    Tessera::sha256_file(rom, sha, nullptr);
    std::string state = "format_version = 1\n";
    for (int i = 0; i < 20; i++) {
      const std::string id = "pkg" + std::to_string(i);
      const std::string dir = root + "/packages/" + id + "/1.0.0";
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/manifest.toml")
          << "format_version = 1\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"P\"\n"
          << "[[target]]\ngame_id = \"bench\"\nrom_sha256 = \"" << sha << "\"\n"
          << "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
          << "[[external_rom]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\nnormalized_sha256 = \"" << sha
          << "\"\n";
      state += "\n[[resource]]\npackage_id = \"" + id + "\"\nfeature_id = \"main\"\nid = \"rom\"\npath = \"" + rom +
               "\"\n";
    }
    std::ofstream(root + "/state.toml") << state;
    if (!snes_mod_runtime_initialize_c(root.c_str(), "bench", sha.c_str()) || !Tessera::state().validation.ok)
      std::abort();
  }
  ~Catalog() { std::filesystem::remove_all(root); }
};

void BM_ValidateTwentyPackagesMemoisedRom(benchmark::State& st) {
  static Catalog catalog;
  for (auto _ : st) {
    Tessera::Validation v = Tessera::validate(Tessera::state());
    benchmark::DoNotOptimize(v.ok);
  }
}
BENCHMARK(BM_ValidateTwentyPackagesMemoisedRom)->Unit(benchmark::kMicrosecond);

}  // namespace
