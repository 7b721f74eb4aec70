#pragma once
// Shared by the file-reader fuzz targets: a private scratch folder for the
// run, files written whole into it, and the seed hook. Readers that take a
// path get the input as a file there; nothing outside the folder is touched.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_util {

// The run's scratch folder, made on first use and removed at exit.
inline const std::string& scratch() {
  static std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessera_fuzz_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) std::abort();
    std::string made(buf.data());
    static std::string s_remove = made;
    std::atexit([] { std::system(("rm -rf '" + s_remove + "'").c_str()); });
    return made;
  }();
  return dir;
}

inline std::string path(const std::string& name) { return scratch() + "/" + name; }

inline void write_file(const std::string& file, const void* data, size_t size) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
inline void write_file(const std::string& file, const std::string& text) {
  write_file(file, text.data(), text.size());
}

// A whole file as bytes ("" when it cannot be read).
inline std::string read_file(const std::string& file) {
  std::string out;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Empties the scratch folder (one level of files; the targets make no
// sub-folders they do not clear themselves).
inline void clear_scratch() {
  DIR* d = opendir(scratch().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = scratch() + "/" + n;
    if (unlink(p.c_str()) != 0) std::system(("rm -rf '" + p + "'").c_str());
  }
  closedir(d);
}

// Splits an input into up to `n` parts at the separator line "\n--8<--\n"
// (targets that need several files take them from one input).
inline std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t n) {
  static const std::string sep = "\n--8<--\n";
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  size_t at = 0;
  while (out.size() + 1 < n) {
    size_t hit = all.find(sep, at);
    if (hit == std::string::npos) break;
    out.push_back(all.substr(at, hit - at));
    at = hit + sep.size();
  }
  out.push_back(all.substr(at));
  while (out.size() < n) out.emplace_back();
  return out;
}

}  // namespace fuzz_util

// A target may define `extern "C" void FuzzSeeds(FuzzSeedEmit emit)` to hand
// the replay runner (and scripts/fuzz.sh) seed inputs it makes with the
// program's own writers.
using FuzzSeedEmit = void (*)(const char* name, const void* data, size_t size);
