#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessera_test {

std::string testdata_dir() {
  const char* env = std::getenv("TESSERA_TESTDATA");
  if (env && *env) return env;
  return TESSERA_TESTDATA_DEFAULT;
}

std::string fixture_dir() { return TESSERA_FIXTURE_DIR; }

std::vector<uint8_t> read_file(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessera-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path = made ? made : "";
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace tessera_test
