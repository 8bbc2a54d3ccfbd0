#pragma once
// URLs, TCP connections with one deadline, TLS, the process-wide host policy and token buckets.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "net/net_error.hpp"

typedef struct ssl_st SSL;

namespace qx::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// Now plus the time-out; a time-out too large for the clock is replaced by one year.
Deadline deadline_after(Duration timeout);
// A socket time-out for what is left until the deadline: whole milliseconds rounded up, 1 ms to
// 4294967295 ms.
Duration socket_timeout_left(Deadline deadline);

struct ParsedUrl {
  std::string host;         // as written; an IPv6 literal without brackets
  uint16_t port = 0;        // explicit or the scheme's default
  bool tls = false;         // https and wss
  std::string host_header;  // host (IPv6 in brackets), ":port" unless the default
  std::string path;         // request target: path and query, no fragment, starts with "/"
};

// Parses an http/https URL (http_mode) or a ws/wss URL; errors are Url with a fixed text.
std::expected<ParsedUrl, NetError> parse_url(std::string_view url, bool http_mode);

// Percent-encodes one query or form component: ASCII letters, digits and "-._~"
// stay, every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// An open connection, plain or TLS; owns its socket and closes it when destroyed (no TLS
// close notification is sent).
class Conn {
 public:
  Conn() = default;
  Conn(Conn&& o) noexcept;
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  bool is_open() const { return fd_ >= 0; }
  bool is_tls() const { return ssl_ != nullptr; }
  // Writes every byte; bounded by the socket's send time-out.
  std::expected<void, IoError> write_all(std::span<const uint8_t> bytes);
  // One receive (decrypted bytes for TLS); 0 means the peer closed.
  std::expected<size_t, IoError> read(std::span<uint8_t> buf);
  // Socket time-outs; a zero duration is refused with InvalidInput.
  std::expected<void, IoError> set_recv_timeout(Duration d);
  std::expected<void, IoError> set_send_timeout(Duration d);
  // Shuts the sending direction down (errors ignored by callers).
  void shutdown_send();
  // The local socket address as text ("127.0.0.1:5000", "[::1]:5000").
  std::string local_address() const;
  void close();

  struct BioState;  // socket state shared with the TLS layer's I/O callbacks

 private:
  friend std::expected<Conn, NetError> net_connect(const ParsedUrl& url, Deadline deadline);
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  BioState* bio_state_ = nullptr;
};

// Applies the host policy, resolves, connects within the deadline, sets TCP_NODELAY and the socket
// time-outs, and runs the TLS handshake (verifying the certificate for the host) when url.tls.
std::expected<Conn, NetError> net_connect(const ParsedUrl& url, Deadline deadline);

using HostPolicyFn = std::function<bool(std::string_view host)>;
// Installs the process-wide host policy; a second call has no effect.
void set_host_policy(HostPolicyFn policy);
// True when the installed policy (if any) allows the host.
bool host_allowed(std::string_view host);
// The application's policy: refuses the global Binance domain and the hosts of venues this build
// does not enable; every other host is allowed.
bool host_policy(std::string_view host);

// Token bucket for pacing requests and messages.
class TokenBucket {
 public:
  TokenBucket(double capacity, double rate);
  // Refills, then takes one token if one is there.
  bool try_take();
  // Refills, then the time until one token is there (zero when one is); takes nothing.
  Duration wait_time();

  double capacity() const { return capacity_; }
  double rate() const { return rate_; }
  double tokens() const { return tokens_; }

 private:
  void refill();
  double capacity_;
  double rate_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace qx::net
