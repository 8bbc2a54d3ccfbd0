// Test helper: builds modules from text with wabt's wat2wasm at test time.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qx::wasm_engine::test {

inline bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Compiles text to binary with wat2wasm; nullopt when the tool fails.
inline std::optional<std::vector<uint8_t>> wat2wasm(const std::string& text) {
  char dir[] = "/tmp/qx_wat_XXXXXX";
  if (!mkdtemp(dir)) return std::nullopt;
  std::string in = std::string(dir) + "/m.wat", out = std::string(dir) + "/m.wasm";
  {
    std::ofstream f(in);
    f << text;
  }
  std::string cmd = "wat2wasm '" + in + "' -o '" + out + "' 2>&1";
  int rc = system(cmd.c_str());
  std::optional<std::vector<uint8_t>> res;
  if (rc == 0) {
    std::string b = slurp(out);
    res = std::vector<uint8_t>(b.begin(), b.end());
  }
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return res;
}

}  // namespace qx::wasm_engine::test
