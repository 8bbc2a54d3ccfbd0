#pragma once
// Runs a Python program (the tests' references) and returns its standard output; a
// failing program fails the calling test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qx::macro::test {

inline std::string python(const std::string& program) {
  FILE* p = ::popen(("python3 -c '" + program + "'").c_str(), "r");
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
