#pragma once
// Test side of the mock venue (mock_venue.py): a temporary folder, the Python
// process on a free loopback port, its request log and its admin routes, and a
// certificate authority made with openssl for the TLS cases.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"

namespace qx::venue_test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::filesystem::path source_dir() {
  if (const char* r = std::getenv("QX_SOURCE_DIR"); r && *r) return r;
  return ".";
}

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-venue-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A certificate authority made at test time; the process trusts it through SSL_CERT_FILE.
struct TestAuthority {
  TempFolder dir;
  std::string cert, key, server_cert, server_key;
  TestAuthority() {
    cert = dir.file("ca.pem");
    key = dir.file("ca.key");
    server_cert = dir.file("srv.pem");
    server_key = dir.file("srv.key");
    const std::string ext = dir.file("srv.ext"), csr = dir.file("srv.csr");
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                          "extendedKeyUsage=serverAuth\n";
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=qx venue CA' "
       "-keyout " +
       key + " -out " + cert);
    sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' -keyout " +
       server_key + " -out " + csr);
    sh("openssl x509 -req -in " + csr + " -CA " + cert + " -CAkey " + key + " -CAcreateserial -days 2 -extfile " + ext +
       " -out " + server_cert);
  }
  void trust() const { setenv("SSL_CERT_FILE", cert.c_str(), 1); }
  static void sh(const std::string& cmd) { (void)std::system((cmd + " >/dev/null 2>&1").c_str()); }
};

// The mock venue process, stopped when destroyed.
class MockVenue {
 public:
  // scenario: the JSON text of the scenario; tls: certificate and key paths (optional).
  explicit MockVenue(const std::string& scenario, const TestAuthority* tls = nullptr) {
    scenario_path_ = dir_.file("scenario.json");
    log_path_ = dir_.file("requests.log");
    out_path_ = dir_.file("stdout.txt");
    std::ofstream(scenario_path_) << scenario;
    std::ofstream(log_path_).flush();
    std::vector<std::string> argv = {"/usr/bin/python3", (source_dir() / "src/venue_api/tests/mock_venue.py").string(),
                                     scenario_path_, log_path_};
    tls_ = tls != nullptr;
    if (tls) {
      argv.push_back(tls->server_cert);
      argv.push_back(tls->server_key);
    }
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(out_path_.c_str(), "w", stdout);
      (void)out;
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const std::string s = read_file(out_path_);
      if (s.rfind("PORT ", 0) == 0 && s.find('\n') != std::string::npos) {
        port_ = static_cast<uint16_t>(std::stoi(s.substr(5)));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~MockVenue() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  MockVenue(const MockVenue&) = delete;
  MockVenue& operator=(const MockVenue&) = delete;

  uint16_t port() const { return port_; }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string https_base() const { return "https://localhost:" + std::to_string(port_); }
  std::string ws_base() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  // Every request the venue received, one JSON line each.
  std::string log() const { return read_file(log_path_); }
  // GET of an admin route ("/__state", "/__truth?symbol=BTCUSDT"); empty on failure.
  std::string admin(const std::string& path) const {
    auto r = net::http_request("GET", (tls_ ? https_base() : http_base()) + path, {}, nullptr, std::chrono::seconds(5));
    if (!r) return {};
    return std::string(r->body_text());
  }

 private:
  TempFolder dir_;
  std::string scenario_path_, log_path_, out_path_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool tls_ = false;
};

// Polls cond every 5 ms until it holds or the deadline passes.
template <typename F>
bool wait_until(F&& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace qx::venue_test
