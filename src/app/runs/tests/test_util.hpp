#pragma once
// Helpers of the run tests: temporary folders, whole files, running the Python
// references.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::app::test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path dir;
  // A name, under the test's temporary folder, or an absolute path.
  explicit TempDir(const std::string& name)
      : dir((name.starts_with("/") ? fs::path(name) : fs::path(testing::TempDir()) / name).string() +
            std::to_string(::getpid())) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& rel = "") const { return rel.empty() ? dir.string() : (dir / rel).string(); }
};

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// A file of the tests' data folder.
inline std::string data_path(const std::string& name) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string root = src ? src : ".";
  return root + "/src/app/runs/tests/data/" + name;
}

// Runs a command and returns its standard output; the exit status goes to `status`.
inline std::string run_command(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace qx::app::test
