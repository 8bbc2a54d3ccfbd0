#pragma once
// The Python standard-library sync server of tests/data/sync_server.py on 127.0.0.1,
// started by the test and stopped with it; its control paths switch its answers and
// report the last request it saw.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "net/http.hpp"

namespace qx::sync::test {

class PyServer {
 public:
  PyServer() {
    const char* root = std::getenv("QX_SOURCE_DIR");
    const std::filesystem::path script =
        std::filesystem::path(root ? root : ".") / "src/sync/tests/data/sync_server.py";
    pipe_ = popen(("/usr/bin/python3 '" + script.string() + "'").c_str(), "r");
    // The server prints its port once it listens; the read blocks until then.
    if (pipe_ && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
  }
  ~PyServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) pclose(pipe_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void mode(const std::string& m, const std::string& token = "") {
    const std::string q = "/control?mode=" + m + (token.empty() ? "" : "&token=" + token);
    auto r = net::http_request("POST", url() + q, {}, nullptr, std::chrono::seconds(10));
    ASSERT_TRUE(r && r->status == 200);
  }
  core::JsonValue last() {
    auto r = net::http_request("GET", url() + "/control/last", {}, nullptr, std::chrono::seconds(10));
    return r ? *core::json_parse(r->body_text()) : core::JsonValue{};
  }
  int port_ = 0;

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
};

}  // namespace qx::sync::test
