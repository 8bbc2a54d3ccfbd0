#pragma once
// A temporary folder for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qx::app::test {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string t = (std::filesystem::temp_directory_path() / "qx_cloud_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  // Writes a file below the folder, making its parent folders.
  void put(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

}  // namespace qx::app::test
