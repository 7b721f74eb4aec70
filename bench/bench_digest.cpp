// Digest speed over a 64 MiB buffer, each beside the system tool that computes
// the same digest on the same bytes (sha256sum, sha1sum, python's zlib.crc32),
// timed as a child process reading the buffer from a file. The counter
// "vs_tool" is the tool's time divided by ours: above 1 we are faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "util/crc32.h"
#include "util/sha.h"

namespace {

constexpr size_t kSize = size_t(64) << 20;

struct Buffer {
  std::vector<uint8_t> bytes;
  std::string path;
  Buffer() : bytes(kSize) {
    uint32_t x = 1;
    for (auto& b : bytes) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    char tmpl[] = "/tmp/tessera_bench_digest_XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    if (fd >= 0) {
      size_t off = 0;
      while (off < kSize) {
        ssize_t w = write(fd, bytes.data() + off, kSize - off);
        if (w <= 0) break;
        off += size_t(w);
      }
      close(fd);
    }
  }
  ~Buffer() { unlink(path.c_str()); }
};

Buffer& buffer() {
  static Buffer b;
  return b;
}

// Seconds the tool takes over the file, best of three (the file is in the page
// cache after the first run).
double tool_seconds(const std::string& cmd) {
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system((cmd + " > /dev/null").c_str()) != 0) return 0;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

template <class F>
void run(benchmark::State& state, const std::string& tool_cmd, F digest) {
  Buffer& b = buffer();
  double tool = tool_seconds(tool_cmd + " '" + b.path + "'");
  double ours = 1e9;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    digest(b.bytes.data(), b.bytes.size());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < ours) ours = s;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  state.counters["tool_MBps"] = tool > 0 ? double(kSize) / tool / 1e6 : 0;
  state.counters["vs_tool"] = tool > 0 ? tool / ours : 0;
}

void BM_sha256_64MiB(benchmark::State& state) {
  run(state, "sha256sum", [](const uint8_t* p, size_t n) {
    uint8_t d[32];
    sha256_compute(p, n, d);
    benchmark::DoNotOptimize(d);
  });
}
BENCHMARK(BM_sha256_64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_sha1_64MiB(benchmark::State& state) {
  run(state, "sha1sum", [](const uint8_t* p, size_t n) {
    uint8_t d[20];
    snes_sha1_compute(p, n, d);
    benchmark::DoNotOptimize(d);
  });
}
BENCHMARK(BM_sha1_64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_crc32_64MiB(benchmark::State& state) {
  run(state, "python3 -c \"import zlib,sys; zlib.crc32(open(sys.argv[1],'rb').read())\"",
      [](const uint8_t* p, size_t n) { benchmark::DoNotOptimize(crc32_compute(p, n)); });
}
BENCHMARK(BM_crc32_64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
