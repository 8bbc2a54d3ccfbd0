#pragma once
// Small helpers of the macro quote tests: a private folder, file text, the Python
// interpreter with numpy and scipy, and where the sources are.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::macro::test {

inline std::filesystem::path source_dir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::path(QX_MACRO_SOURCE_DIR);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-macro-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// Runs a Python script of the test folder with arguments; true when it exits 0.
inline bool run_python(const std::string& script, const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 '" + (source_dir() / "src/macro/quotes/tests" / script).string() + "' " + args;
  return std::system(cmd.c_str()) == 0;
}

}  // namespace qx::macro::test
