#pragma once
// Test peers on loopback: temporary folders, child processes (Python servers, nginx,
// openssl s_server) started and stopped by each test, and a test certificate authority.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "net/tests/test_env.hpp"

namespace qx::net::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-net-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A child process; stopped (SIGTERM, then SIGKILL) and reaped when destroyed.
class Process {
 public:
  Process(std::vector<std::string> argv, const std::string& log_path, std::vector<std::string> env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      for (auto& e : env) putenv(e.data());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      status_ = st;
      return false;
    }
    return true;
  }
  // Waits for the process to end by itself; false when it is still running at the deadline.
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::milliseconds(3000))) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

inline uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// True once something accepts connections on 127.0.0.1:port (polled until the limit).
inline bool wait_listening(uint16_t port, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until a file that a server writes (its port, a result) holds a full line.
inline std::string wait_file_line(const std::string& path,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const std::string s = slurp(path);
    if (!s.empty() && s.back() == '\n') return s.substr(0, s.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

inline int run(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// A certificate authority made at test time, with server certificates signed by it. The process
// trusts it through SSL_CERT_FILE, set before the first TLS connection.
struct TestCa {
  TempDir dir;
  std::string ca_cert, ca_key;

  TestCa() {
    ca_key = dir.file("ca.key");
    ca_cert = dir.file("ca.pem");
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=qx test CA' "
        "-keyout " +
        ca_key + " -out " + ca_cert + " >/dev/null 2>&1");
  }
  // Issues a server certificate with the given subjectAltName; returns {cert, key} paths.
  std::pair<std::string, std::string> issue(const std::string& name, const std::string& san,
                                            const std::string* other_ca_cert = nullptr,
                                            const std::string* other_ca_key = nullptr) {
    const std::string key = dir.file(name + ".key"), csr = dir.file(name + ".csr"), crt = dir.file(name + ".pem"),
                      ext = dir.file(name + ".ext");
    std::ofstream(ext) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout " + key +
        " -out " + csr + " >/dev/null 2>&1");
    run("openssl x509 -req -in " + csr + " -CA " + (other_ca_cert ? *other_ca_cert : ca_cert) + " -CAkey " +
        (other_ca_key ? *other_ca_key : ca_key) + " -CAcreateserial -days 2 -extfile " + ext + " -out " + crt +
        " >/dev/null 2>&1");
    return {crt, key};
  }
  void trust() const { setenv("SSL_CERT_FILE", ca_cert.c_str(), 1); }
};

inline std::string python() {
  return "/usr/bin/python3";
}
inline std::string script(const std::string& name) {
  return (source_dir() / "src/net/tests" / name).string();
}

}  // namespace qx::net::test
