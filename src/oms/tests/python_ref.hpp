#pragma once
// Runs one of the independent Python reference scripts (standard library
// only) into a fresh temporary folder, removed again afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qx::oms::test {

struct RefDir {
  std::filesystem::path dir;
  RefDir(const std::string& tag) {
    dir = std::filesystem::temp_directory_path() / ("qx_oms_" + tag + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~RefDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Runs src/oms/tests/<script> SEED COUNT DIR; fails the test when Python is missing or the script fails.
inline void run_python_reference(const std::string& script, uint64_t seed, uint64_t count, const RefDir& out) {
  const char* python = "/usr/bin/python3";
  ASSERT_EQ(access(python, X_OK), 0) << "the reference scripts need Debian's python3 package at " << python;
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string cmd = std::string(python) + " " + (src ? src : QX_OMS_SOURCE_DIR) + "/src/oms/tests/" + script +
                          " " + std::to_string(seed) + " " + std::to_string(count) + " " + out.dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace qx::oms::test
