#pragma once
// Starts the Python mock venue (mock_venue.py) on a free loopback port for one
// test, over TLS with a certificate authority made at test time (or plain
// HTTP when asked), and reads back its JSON-lines log.
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "net/tests/peers.hpp"

namespace qx::venue_kraken::test {

inline net::test::TestCa& test_ca() {
  static net::test::TestCa* ca = [] {
    auto* c = new net::test::TestCa();
    c->trust();
    return c;
  }();
  return *ca;
}

class MockVenue {
 public:
  explicit MockVenue(const std::string& scenario_json, bool tls = true) : tls_(tls) {
    const std::string scen = dir_.file("scenario.json");
    std::ofstream(scen) << scenario_json;
    port_file_ = dir_.file("port");
    log_ = dir_.file("log.jsonl");
    std::vector<std::string> argv = {net::test::python(), script(), scen, port_file_, log_};
    if (tls) {
      auto [crt, key] = test_ca().issue("venue", "DNS:localhost,IP:127.0.0.1");
      argv.push_back(crt);
      argv.push_back(key);
    }
    proc_ = std::make_unique<net::test::Process>(argv, dir_.file("stderr.txt"));
    port_ = static_cast<uint16_t>(std::stoi("0" + net::test::wait_file_line(port_file_)));
  }
  bool ok() const { return port_ != 0; }
  std::string http() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::string ws(const std::string& path) const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Every log line parsed, in order.
  std::vector<core::JsonValue> log() const {
    std::vector<core::JsonValue> out;
    std::ifstream f(log_);
    std::string line;
    while (std::getline(f, line)) {
      if (auto v = core::json_parse(line)) out.push_back(std::move(*v));
    }
    return out;
  }
  // Log lines with "ev" equal to ev.
  std::vector<core::JsonValue> events(const std::string& ev) const {
    std::vector<core::JsonValue> out;
    for (auto& v : log()) {
      const core::JsonValue* e = core::json_object_get(v, "ev");
      if (e && e->is_string() && e->s == ev) out.push_back(v);
    }
    return out;
  }
  // Waits until pred holds for the log (polled), up to the limit.
  template <typename Pred>
  bool wait_log(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred(*this)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred(*this);
  }
  std::string stderr_text() const { return net::test::slurp(dir_.file("stderr.txt")); }

  static std::string script() { return (net::test::source_dir() / "src/venue_kraken/tests/mock_venue.py").string(); }

 private:
  bool tls_;
  net::test::TempDir dir_;
  std::string port_file_, log_;
  std::unique_ptr<net::test::Process> proc_;
  uint16_t port_ = 0;
};

inline std::string jstr(const core::JsonValue& v, const char* key) {
  const core::JsonValue* m = core::json_object_get(v, key);
  return m && m->is_string() ? m->s : std::string();
}

}  // namespace qx::venue_kraken::test
