#pragma once
// Compares a test's text with its committed golden file; a deliberate run with
// QX_UPDATE_GOLDEN=1 writes the file anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qx::sdk::test {

// A path under the source tree (QX_SOURCE_DIR, else the working directory).
inline std::string source_path(std::string_view relative) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + std::string(relative);
}

inline void expect_golden(const std::string& path, const std::string& got) {
  const char* update = std::getenv("QX_UPDATE_GOLDEN");
  if (update && std::string_view(update) == "1") std::ofstream(path) << got;
  std::ifstream f(path);
  ASSERT_TRUE(f) << "missing " << path << " (run with QX_UPDATE_GOLDEN=1 to write it)";
  std::stringstream want;
  want << f.rdbuf();
  EXPECT_EQ(want.str(), got);
}

}  // namespace qx::sdk::test
