#pragma once
// The trading tests' independent references: a command's output, and a Python
// program (standard library only) run on an input text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace qx::app::test {

// Everything `cmd` writes, its errors included.
inline std::string run_reference_command(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "cannot run: " + cmd;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// `program` run by Debian's python3 on `input`; `tag` names its files in the test's temporary folder.
inline std::string run_python(const std::string& program, const std::string& input, const std::string& tag) {
  const std::string dir = testing::TempDir();
  const std::string in = dir + "/" + tag + "_in.txt", py = dir + "/" + tag + ".py";
  std::ofstream(in) << input;
  std::ofstream(py) << program;
  return run_reference_command("/usr/bin/python3 " + py + " < " + in);
}

// A text as hex digits for a reference's input line ("-" for the empty text).
inline std::string hex_text(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out.empty() ? "-" : out;
}

}  // namespace qx::app::test
