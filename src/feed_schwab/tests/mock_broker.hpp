#pragma once
// Test side of the mock broker (mock_broker.py): the Python process over TLS with the
// test authority on free loopback ports, its JSON-lines log, stopped when destroyed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "venue_api/tests/mock_peer.hpp"

namespace qx::feed_schwab::test {

using venue_test::read_file;
using venue_test::TempFolder;
using venue_test::TestAuthority;

// One certificate authority for every mock of the test binary.
inline const TestAuthority& authority() {
  static TestAuthority a;
  return a;
}

class MockBroker {
 public:
  MockBroker(const std::string& scenario, const TestAuthority& tls) {
    tls.trust();
    scenario_path_ = dir_.file("scenario.json");
    log_path_ = dir_.file("requests.log");
    out_path_ = dir_.file("stdout.txt");
    std::ofstream(scenario_path_) << scenario;
    std::ofstream(log_path_).flush();
    std::vector<std::string> argv = {
        "/usr/bin/python3", (venue_test::source_dir() / "src/feed_schwab/tests/mock_broker.py").string(),
        scenario_path_,     log_path_,
        tls.server_cert,    tls.server_key};
    pid_ = fork();
    if (pid_ == 0) {
      if (!std::freopen(out_path_.c_str(), "w", stdout)) _exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    venue_test::wait_until([&] {
      const std::string s = read_file(out_path_);
      if (s.rfind("PORT ", 0) != 0 || s.find('\n') == std::string::npos) return false;
      size_t sp = s.find(' ', 5);
      port_ = static_cast<uint16_t>(std::stoi(s.substr(5)));
      ws_port_ = static_cast<uint16_t>(std::stoi(s.substr(sp + 1)));
      return true;
    });
  }
  ~MockBroker() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  MockBroker(const MockBroker&) = delete;
  MockBroker& operator=(const MockBroker&) = delete;

  bool ok() const { return port_ != 0; }
  std::string base() const { return "https://localhost:" + std::to_string(port_); }
  std::string wss() const { return "wss://localhost:" + std::to_string(ws_port_) + "/ws"; }
  std::string log() const { return read_file(log_path_); }
  // Lines of the log that contain the text.
  size_t count(const std::string& text) const {
    const std::string l = log();
    size_t n = 0, pos = 0;
    while ((pos = l.find(text, pos)) != std::string::npos) ++n, pos += text.size();
    return n;
  }

 private:
  TempFolder dir_;
  std::string scenario_path_, log_path_, out_path_;
  pid_t pid_ = -1;
  uint16_t port_ = 0, ws_port_ = 0;
};

}  // namespace qx::feed_schwab::test
