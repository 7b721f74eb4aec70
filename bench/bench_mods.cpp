// Validation of a selection whose 20 enabled features each need the same
// 64 MiB ROM: the launcher re-validates after every edit, so with the file's
// digest memoised a call must stay far below one hashing of the file.
// Inflating a 64 MiB mix of text and binary data, ours next to zlib on the
// same raw stream: archive installs should not wait on our decoder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_inflate.h"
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

// 64 MiB: half text, a quarter tables of 16-bit values, a quarter binary
// with repeats of earlier stretches, compressed by zlib at its default level.
struct InflateInput {
  std::vector<uint8_t> raw, stream;
  InflateInput() {
    std::mt19937 rng(64);
    static const char* words[] = {"track", "lap", "the", "boost", "sprite", "palette", "and", "kestrel", "of",
                                  "mode7", "a", "shadow", "timer", "course", "player", "select"};
    const size_t total = size_t(64) << 20;
    raw.reserve(total);
    while (raw.size() < total) {
      const size_t chunk = 1 << 16;
      switch (rng() % 4) {
        case 0:
        case 1:
          for (size_t n = 0; n < chunk;) {
            const char* w = words[rng() % 16];
            for (; *w; w++, n++) raw.push_back(uint8_t(*w));
            raw.push_back(rng() % 9 ? ' ' : '\n');
            n++;
          }
          break;
        case 2: {
          uint16_t v = uint16_t(rng());
          for (size_t n = 0; n < chunk; n += 2) {
            v = uint16_t(v + (rng() % 7));
            raw.push_back(uint8_t(v));
            raw.push_back(uint8_t(v >> 8));
          }
          break;
        }
        default:
          for (size_t n = 0; n < chunk;) {
            if (raw.size() > 4096 && rng() % 2) {
              size_t len = 8 + rng() % 120, from = raw.size() - 1 - rng() % 4000;
              for (size_t i = 0; i < len; i++, n++) raw.push_back(raw[from + i]);
            } else {
              for (int i = 0; i < 16; i++, n++) raw.push_back(uint8_t(rng()));
            }
          }
      }
    }
    raw.resize(total);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.resize(deflateBound(&z, uLong(raw.size())));
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    stream.resize(z.total_out);
    deflateEnd(&z);
  }
};

const InflateInput& inflate_input() {
  static const InflateInput input;
  return input;
}

void BM_InflateOurs(benchmark::State& st) {
  const InflateInput& in = inflate_input();
  std::vector<uint8_t> out;
  for (auto _ : st) {
    if (!Tessera::inflate_deflate(in.stream.data(), in.stream.size(), in.raw.size(), out) || out != in.raw)
      st.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.raw.size()));
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& st) {
  const InflateInput& in = inflate_input();
  std::vector<uint8_t> out;
  for (auto _ : st) {
    // The same work as ours: one buffer of the declared size, filled whole.
    out.clear();
    out.resize(in.raw.size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(in.stream.data());
    z.avail_in = uInt(in.stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || out != in.raw) st.SkipWithError("zlib failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.raw.size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

// The bit-serial rule the fast decoder is held to, for scale.
void BM_InflateReference(benchmark::State& st) {
  const InflateInput& in = inflate_input();
  std::vector<uint8_t> out;
  for (auto _ : st) {
    if (!Tessera::inflate_deflate_reference(in.stream.data(), in.stream.size(), in.raw.size(), out))
      st.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.raw.size()));
}
BENCHMARK(BM_InflateReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
