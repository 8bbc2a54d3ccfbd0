#pragma once
// Runs a Python program (the tests' references) and returns its standard output; a
// failing program fails the calling test. Debian's interpreter comes first: its numpy
// and scipy are the packages the references are written against.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qx::macro::test {

inline std::string python(const std::string& program) {
  const char* interpreter = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  FILE* p = ::popen((std::string(interpreter) + " -c '" + program + "'").c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start python3";
    return {};
  }
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << "python3 failed";
  return out;
}

}  // namespace qx::macro::test
