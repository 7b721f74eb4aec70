// Runs a fuzz target's entry over inputs without fuzzing: the target's own
// seeds (FuzzSeeds), then every file in the folders or files named on the
// command line (the committed seeds and every input that once failed). Built
// with the ordinary compiler, so the ctest cases need no libFuzzer.
//
//   fuzz_<name>_replay [--write-seeds=<dir>] [<dir or file>...]
//
// --write-seeds writes the generated seeds into <dir> and stops (the fuzz
// script starts each run from them).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void FuzzSeeds(FuzzSeedEmit emit);

namespace {

std::string s_seed_dir;
std::vector<std::pair<std::string, std::vector<uint8_t>>> s_seeds;

void keep_seed(const char* name, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s_seeds.emplace_back(name, std::vector<uint8_t>(p, p + size));
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

int run(const std::string& name, const std::vector<uint8_t>& bytes) {
  // A copy of exactly the input's size, so a read past its end is caught.
  std::vector<uint8_t> copy(bytes);
  std::fprintf(stderr, "replay %s (%zu bytes)\n", name.c_str(), copy.size());
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--write-seeds=", 14) == 0)
      s_seed_dir = argv[i] + 14;
    else
      inputs.push_back(argv[i]);
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (FuzzSeeds) FuzzSeeds(keep_seed);
  if (!s_seed_dir.empty()) {
    mkdir(s_seed_dir.c_str(), 0755);
    for (const auto& [name, bytes] : s_seeds) {
      std::string p = s_seed_dir + "/" + name;
      FILE* f = std::fopen(p.c_str(), "wb");
      if (!f || (bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return 1;
      }
      std::fclose(f);
    }
    std::printf("wrote %zu seeds to %s\n", s_seeds.size(), s_seed_dir.c_str());
    return 0;
  }
  int count = 0;
  for (const auto& [name, bytes] : s_seeds) count += run("seed:" + name, bytes);
  for (const std::string& in : inputs) {
    struct stat st;
    if (stat(in.c_str(), &st) != 0) continue;  // a target without committed inputs
    std::vector<std::string> files;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* d = opendir(in.c_str())) {
        while (dirent* e = readdir(d))
          if (e->d_name[0] != '.') files.push_back(in + "/" + e->d_name);
        closedir(d);
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(in);
    }
    for (const std::string& f : files) {
      std::vector<uint8_t> bytes;
      if (!read_whole(f, &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 1;
      }
      count += run(f, bytes);
    }
  }
  std::printf("replayed %d inputs\n", count);
  return count > 0 ? 0 : 1;
}
