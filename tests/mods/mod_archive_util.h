#pragma once
// Shared pieces of the archive tests: running the outside tools that write
// archives and streams at test time, and reading what they wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace mods_test {

inline const std::string kMaker = std::string(TESSERA_SOURCE_DIR) + "/tests/mods/archive_maker.py";

// Quotes one shell word.
inline std::string sh(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its standard output, and whether it exited with 0.
inline std::string run(const std::string& cmd, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

inline void must_run(const std::string& cmd) {
  bool ok = false;
  run(cmd, &ok);
  ASSERT_TRUE(ok) << "command failed: " << cmd;
}

inline std::vector<uint8_t> file_bytes(const std::string& path) { return tessera_test::read_file(path); }

// Every regular file below `root` by its relative path, with its bytes.
inline std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root)) return out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) out[rel + "/"] = "";
    else out[rel] = tessera_test::read_text(e.path().string());
  }
  return out;
}

}  // namespace mods_test
