#pragma once
// Runs a Python reference script of the tests on an input file: its answers, one a
// line, and its exit status.
#include <string>
#include <vector>

#include "app/runs/tests/test_util.hpp"

namespace qx::app::test {

inline std::vector<std::string> python_reference(const std::string& script, const std::string& input, int& status) {
  const std::string out = run_command("/usr/bin/python3 " + script + " " + input, status);
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  return lines;
}

}  // namespace qx::app::test
