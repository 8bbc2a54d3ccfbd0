#pragma once
// Shared pieces of the fundamentals tests: event records, Python references, files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fund.hpp"
#include "net/tests/peers.hpp"

namespace qx::fund::test {

using net::test::TempDir;

inline std::string python() {
  return "/usr/bin/python3";
}
inline std::string tool(const std::string& rel) {
  return (net::test::source_dir() / rel).string();
}

// Runs a command and returns its standard output; the exit status goes to *status.
inline std::string run_capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t lf = s.find('\n', at);
    out.push_back(s.substr(at, lf - at));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return out;
}

// An event with no values, of a source and kind.
inline core::FundEvent event(uint64_t id, int64_t time_ns, uint8_t source = 1, uint8_t kind = 1,
                             uint8_t importance = 3) {
  core::FundEvent e;
  e.id = id;
  e.time_ns = time_ns;
  e.fetched_ns = time_ns;
  e.known_ns = time_ns;
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  e.source = source;
  e.kind = kind;
  e.importance = importance;
  for (auto& s : e.value_sources) s = source;
  return e;
}

}  // namespace qx::fund::test
