#pragma once
// Runs one of the Python reference models beside these tests: the job goes
// to the script's standard input as JSON, the answer comes back as JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/test_support.h"

namespace coproc_test {

inline nlohmann::json run_python_model(const std::string& script, const nlohmann::json& job) {
  tessera_test::TempDir dir;
  {
    std::ofstream(dir.file("in.json")) << job.dump();
  }
  const std::string cmd = "python3 " + std::string(TESSERA_SOURCE_DIR) + "/tests/hw/coproc/" + script + " < " +
                          dir.file("in.json") + " > " + dir.file("out.json");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir.file("out.json"));
  return nlohmann::json::parse(in, nullptr, false);
}

}  // namespace coproc_test
