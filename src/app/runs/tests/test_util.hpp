#pragma once
// Helpers of the run tests: temporary folders, whole files, running the Python
// references.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qx::app::test {

namespace fs = std::filesystem;

// The run folders in a runs folder (its exports folder aside).
inline std::vector<fs::path> run_folders(const fs::path& runs) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(runs, ec))
    if (e.is_directory() && e.path().filename() != "exports") out.push_back(e.path());
  return out;
}

// The one run folder that is in `runs` now and was not among `before` (empty unless exactly one).
inline fs::path new_run_folder(const fs::path& runs, const std::vector<fs::path>& before) {
  fs::path found;
  int n = 0;
  for (const fs::path& f : run_folders(runs))
    if (std::find(before.begin(), before.end(), f) == before.end()) {
      found = f;
      ++n;
    }
  return n == 1 ? found : fs::path();
}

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
