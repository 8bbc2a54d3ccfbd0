#pragma once
// Runs a Python program (the tests' references) and returns its standard output; a
// failing program fails the calling test. Debian's interpreter comes first: its numpy
// and scipy are the packages the references are written against.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qx::macro::test {

inline const char* python_interpreter() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The standard output of a shell command line; a command that fails fails the test.
inline std::string python_output(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start python3";
    return {};
  }
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << "python3 failed: " << command << "\n" << out;
  return out;
}

inline std::string python(const std::string& program) {
  return python_output(std::string(python_interpreter()) + " -c '" + program + "'");
}

// A reference script with its arguments (already quoted for the shell where needed).
inline std::string python_script(const std::string& script_and_args) {
  return python_output(std::string(python_interpreter()) + " " + script_and_args);
}

}  // namespace qx::macro::test
