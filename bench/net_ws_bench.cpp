// WebSocket receive of small messages from a loopback server thread that streams pre-built
// frames: messages per second and heap allocations per message on the polling thread.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/digest.hpp"
#include "net/ws.hpp"
#include "net_bench_common.hpp"

// The benchmark times ws_poll on a live connection from the end of the handshake until the stream
// stops. Server's constructor builds every frame before its thread starts, so sending costs no
// formatting work while the client is on the clock. Each iteration makes a new Server, connects to
// its port, polls until an error comes back, and adds its allocations, seconds and messages to
// totals from which the counters are worked out.
QX_BENCH_COUNT_ALLOCATIONS

using namespace qx::net;

namespace {

constexpr size_t kMessages = 200'000;

// Serves one upgrade, then the frames, then a close frame.
class Server {
 public:
  Server() {
    lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname reads it back for the client's
    // URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd_, 4);
    socklen_t len = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    const std::string msg = "{\"e\":\"trade\",\"p\":\"43000.10\",\"q\":\"0.00100\",\"t\":";
    for (size_t i = 0; i < kMessages; ++i) {
      const std::string m = msg + std::to_string(i) + "}";
      frames_.push_back(0x81);
      // One length byte is enough only up to 125. The messages here are 48 to 53 bytes long, and
      // server frames carry no mask.
      frames_.push_back(uint8_t(m.size()));
      frames_.insert(frames_.end(), m.begin(), m.end());
    }
    // A close frame with a two-byte payload: 0x03E8 is 1000, normal closure.
    frames_.insert(frames_.end(), {0x88, 0x02, 0x03, 0xE8});
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    // run returns only once the client's side has ended. The client is declared after the server
    // in the benchmark, so it is destroyed before this join.
    thread_.join();
    close(lfd_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    const int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, size_t(n));
    }
    const size_t k = req.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = req.substr(k, req.find("\r\n", k) - k);
    const std::string resp =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        ws_accept_key(key) + "\r\n\r\n";
    send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
    size_t off = 0;
    while (off < frames_.size()) {
      const ssize_t n = send(fd, frames_.data() + off, std::min<size_t>(65536, frames_.size() - off), MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    // Wait for the peer to finish before closing, since closing with unread input can reset the
    // connection and lose frames still in flight.
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
  }
  int lfd_;
  uint16_t port_;
  std::vector<uint8_t> frames_;
  std::thread thread_;
};

void BM_ws_receive_small(benchmark::State& s) {
  uint64_t allocs = 0, messages = 0;
  double seconds = 0;
  for (auto _ : s) {
    Server server;
    WsConfig cfg;
    cfg.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto c = ws_connect(cfg);
    if (!c) {
      qx::bench::fail_run(s, net_error_display(c.error()).c_str());
      return;
    }
    size_t got = 0;
    // The clock and the allocation count start after ws_connect, which keeps the handshake out of
    // both.
    const auto t0 = std::chrono::steady_clock::now();
    qx::bench::AllocCount count;
    for (;;) {
      auto r = ws_poll(*c, [&](WsKind, std::span<const uint8_t> b, int64_t) {
        ++got;
        benchmark::DoNotOptimize(b.data());
      });
      if (!r) break;
    }
    allocs += count.stop();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    messages += got;
  }
  s.counters["msgs_per_s"] = double(messages) / seconds;
  s.counters["allocs_per_msg"] = double(allocs) / double(messages);
  s.SetItemsProcessed(int64_t(messages));
}

BENCHMARK(BM_ws_receive_small)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {}, {});
}
