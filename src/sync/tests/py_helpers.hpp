#pragma once
// Test helpers: a scratch folder and a run of /usr/bin/python3 (standard library only) as
// the independent reference for zlib and base64url.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qx::sync::test {

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx_sync_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs a Python script (written to the scratch folder) with the folder as its argument;
// the exit status, 0 on success.
inline int run_python(const ScratchDir& dir, const std::string& script) {
  const std::string py = dir.file("check.py");
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 '" + py + "' '" + dir.path.string() + "'";
  return std::system(cmd.c_str());
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& c : b) c = uint8_t(rng());
  return b;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

}  // namespace qx::sync::test
