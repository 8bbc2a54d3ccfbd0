#pragma once
// Work run in a child process whose address space may grow by a given number of bytes
// past what it holds at the start: a read that tries to take room for a claim fails
// there (or kills the child) instead of taking the memory of the tests.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace qx::parquet::test {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS", "VmSize").
inline uint64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::stoull(line.substr(want.size()));
  return 0;
}

struct ChildReport {
  bool finished = false;  // the child ended normally and reported
  std::string text;       // what `work` returned
};

// Runs `work` (returning its report as a string) in a child under the limit.
template <typename Work>
ChildReport run_limited(uint64_t extra_bytes, Work&& work) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const rlim_t limit = rlim_t(status_kb("VmSize")) * 1024 + rlim_t(extra_bytes);
    rlimit rl{limit, limit};
    std::string out;
    // the child never returns into the tests, whatever the work throws
    try {
      if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(2);
      out = work();
    } catch (...) {
      ::_exit(3);
    }
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildReport r;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.text.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace qx::parquet::test
