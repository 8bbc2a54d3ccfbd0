// Connections: URL parsing, one deadline for resolution, connect attempts and the TLS handshake,
// and blocking reads and writes bounded by socket time-outs. TLS is OpenSSL standing in for the
// system provider: TLS 1.2 or newer, the default verify paths, the server name checked for names
// and the address checked for IP literals. Nothing a caller passes can switch verification off.
// Socket I/O under TLS goes through a small BIO of our own so that every send carries
// MSG_NOSIGNAL (a peer that resets never raises SIGPIPE in the process).
#include "net/conn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace qx::net {

// ---------------------------------------------------------------------------------------------
// Deadlines

Deadline deadline_after(Duration timeout) {
  const auto now = Clock::now();
  // A negative time-out counts as zero, so the deadline is already due when it is returned.
  if (timeout < Duration::zero()) timeout = Duration::zero();
  // Comparing with the room left before the clock's maximum avoids overflowing now + timeout. A
  // time-out too large to add becomes 365 days (31,536,000 seconds).
  if (timeout > Deadline::max() - now) return now + std::chrono::seconds(31'536'000);
  return now + timeout;
}

// Turns a deadline into a value the socket time-out setters accept. A deadline that has passed
// still yields 1 ms, because those setters refuse zero, so a caller must test for expiry itself,
// as net_connect does.
Duration socket_timeout_left(Deadline deadline) {
  const auto left = deadline - Clock::now();
  using std::chrono::milliseconds;
  // Rounds up, so 0.2 ms left becomes 1 ms and not 0.
  int64_t ms = std::chrono::ceil<milliseconds>(left).count();
  if (ms < 1) ms = 1;
  // The ceiling is 2^32 - 1 ms, a little under 50 days; the setters clamp to the same value.
  if (ms > 4294967295LL) ms = 4294967295LL;
  return milliseconds(ms);
}

// ---------------------------------------------------------------------------------------------
// URLs

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Accepts decimal digits with one optional leading '+': "+443" and "0080" parse, while "", "+",
// "++1", "0" and "65536" are refused.
std::expected<uint16_t, NetError> parse_port(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::unexpected(NetError::url("bad port"));
  uint32_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::unexpected(NetError::url("bad port"));
    v = v * 10 + uint32_t(c - '0');
    // Testing after every digit keeps v at 65535 or less before the next multiplication, so a long
    // run of digits cannot wrap the 32-bit value.
    if (v > 65535) return std::unexpected(NetError::url("bad port"));
  }
  if (v == 0) return std::unexpected(NetError::url("bad port"));
  return uint16_t(v);
}

}  // namespace

// Splits the URL into scheme, authority and tail. The http_mode flag selects which pair of schemes
// is accepted; the other pair is an error.
std::expected<ParsedUrl, NetError> parse_url(std::string_view url, bool http_mode) {
  for (const char ch : url) {
    // Without the cast, bytes above 127 would be negative where char is signed and would be
    // refused as control characters. The test also keeps CR and LF out of host_header and path.
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x21 || c == 0x7F) return std::unexpected(NetError::url("URL contains whitespace or control characters"));
  }
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(NetError::url("missing scheme://"));
  // Only the scheme is lower-cased; the host keeps the spelling it was given.
  const std::string scheme = lower_ascii(url.substr(0, sep));
  ParsedUrl out;
  // Left unset here because each branch below either assigns it or returns an error.
  uint16_t default_port;
  if (http_mode) {
    if (scheme == "http") {
      default_port = 80;
    } else if (scheme == "https") {
      default_port = 443;
      out.tls = true;
    } else {
      return std::unexpected(NetError::url("scheme must be http or https"));
    }
  } else {
    if (scheme == "ws") {
      default_port = 80;
    } else if (scheme == "wss") {
      default_port = 443;
      out.tls = true;
    } else {
      return std::unexpected(NetError::url("scheme must be ws or wss"));
    }
  }
  const std::string_view rest = url.substr(sep + 3);
  const size_t auth_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, auth_end);
  const std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  // Looks at the authority alone, so an '@' in the path or query is accepted.
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(NetError::url("userinfo in URL is not supported"));
  std::string_view port_text;
  // Tells "host" from "host:". The first takes the default port; the second has an empty port
  // text, which parse_port refuses.
  bool has_port = false;
  bool ipv6 = false;
  // An IPv6 literal contains colons, so the brackets must be handled before any search for a port.
  // "[::1]:8443" gives the host "::1", stored without brackets, and the port text "8443".
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(NetError::url("unterminated IPv6 literal"));
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(NetError::url("junk after IPv6 literal"));
      port_text = after.substr(1);
      has_port = true;
    }
    if (out.host.empty()) return std::unexpected(NetError::url("empty host"));
    ipv6 = true;
  } else {
    // Splits at the first colon. An IPv6 address without brackets therefore fails: "fe80::1"
    // leaves ":1" as the port text, and "::1" leaves an empty host.
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      out.host = std::string(authority.substr(0, colon));
      port_text = authority.substr(colon + 1);
      has_port = true;
    } else {
      out.host = std::string(authority);
    }
    if (out.host.empty()) return std::unexpected(NetError::url("empty host"));
  }
  out.port = default_port;
  if (has_port) {
    auto p = parse_port(port_text);
    if (!p) return std::unexpected(p.error());
    out.port = *p;
  }
  out.host_header = ipv6 ? "[" + out.host + "]" : out.host;
  if (out.port != default_port) out.host_header += ":" + std::to_string(out.port);
  // The fragment is cut off and is not part of the path. A target that is empty or starts with '?'
  // gets a leading slash, so "?a=1" becomes "/?a=1".
  std::string_view target = tail.substr(0, tail.find('#'));
  if (target.empty() || target[0] != '/') out.path = "/";
  out.path += target;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Host policy

namespace {
// Null until a policy is installed, and host_allowed then admits every host.
std::atomic<HostPolicyFn*> g_policy{nullptr};
}

// The first call wins. A later call finds the pointer set, deletes its own copy and leaves the
// installed policy in force, with no sign to the caller.
void set_host_policy(HostPolicyFn policy) {
  auto* fresh = new HostPolicyFn(std::move(policy));
  HostPolicyFn* expected = nullptr;
  // Installed once per process and never freed: readers hold it without locking.
  if (!g_policy.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

// The acquire load pairs with the release in set_host_policy, so a reader that sees the pointer
// also sees the finished function object. An empty function counts as no policy.
bool host_allowed(std::string_view host) {
  const HostPolicyFn* p = g_policy.load(std::memory_order_acquire);
  return p == nullptr || !*p || (*p)(host);
}

namespace {

// Unused host slots are null, and host_policy tests each slot before comparing it.
struct VenueHosts {
  const char* name;
  bool enabled;
  const char* hosts[3];
};

// The build's venue table. Enabled venues are never refused; a host of a venue this build does not
// enable is. The global Binance exchange is refused by its domain; the Binance entry of this table
// names its public market-data hosts, which lie outside that domain.
constexpr VenueHosts kVenues[12] = {
    {"binanceus", true, {"api.binance.us", "stream.binance.us", nullptr}},
    {"coinbase", false, {"api.exchange.coinbase.com", "ws-feed.exchange.coinbase.com", nullptr}},
    {"kraken", false, {"api.kraken.com", "ws.kraken.com", nullptr}},
    {"schwab", false, {"api.schwabapi.com", "streamer-api.schwab.com", nullptr}},
    {"hyperliquid", true, {"api.hyperliquid.xyz", nullptr, nullptr}},
    {"dydx", false, {"indexer.dydx.trade", nullptr, nullptr}},
    {"okx", false, {"www.okx.com", "ws.okx.com", nullptr}},
    {"bybit", false, {"api.bybit.com", "stream.bybit.com", nullptr}},
    {"deribit", false, {"www.deribit.com", nullptr, nullptr}},
    {"gemini", false, {"api.gemini.com", nullptr, nullptr}},
    {"bitstamp", false, {"www.bitstamp.net", nullptr, nullptr}},
    {"binance", true, {"data-api.binance.vision", "data-stream.binance.vision", nullptr}},
};

}  // namespace

// Works as a deny list: a host that matches no refused domain is allowed, whether or not the table
// names it. Trailing dots are stripped first, since "name." and "name" denote the same host.
bool host_policy(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Table entries are lower-case and the comparison is exact, so the host has to be folded first.
  const std::string h = lower_ascii(host);
  // The name itself or any name below it ("eu.ws.kraken.com" lies in "ws.kraken.com").
  const auto in_domain = [&h](std::string_view domain) {
    // The dot test stops matches inside a label: "notexample.org" ends with "example.org", but the
    // character before that is 't', so it is not in the domain.
    return h == domain || (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.');
  };
  // Needs its own test because the loop below skips enabled entries and so would not refuse this
  // domain.
  if (in_domain("binance.com")) return false;
  for (const auto& v : kVenues) {
    if (v.enabled) continue;
    for (const char* vh : v.hosts)
      if (vh && in_domain(vh)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TLS plumbing

struct Conn::BioState {
  // A copy of the descriptor for the BIO callbacks; Conn owns the socket and closes it.
  int fd = -1;
  // Carries errno from the callbacks past OpenSSL to the Conn methods. They reset it to 0 before
  // an operation, so a nonzero value afterwards belongs to that operation.
  int last_errno = 0;
};

namespace {

// May write fewer bytes than asked; the count goes back through written and OpenSSL continues from
// there. Interrupted sends are repeated here and are not reported.
int bio_write_ex(BIO* b, const char* data, size_t len, size_t* written) {
  auto* st = static_cast<Conn::BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (len > size_t(INT_MAX)) len = size_t(INT_MAX);
  for (;;) {
    const ssize_t r = ::send(st->fd, data, len, MSG_NOSIGNAL);
    if (r >= 0) {
      *written = size_t(r);
      return 1;
    }
    if (errno == EINTR) continue;
    st->last_errno = errno;
    // On a blocking socket this errno means the send time-out ran out. The retry flag makes
    // SSL_get_error report a "want write" state, which Conn turns into a time-out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return 0;
  }
}

int bio_read_ex(BIO* b, char* data, size_t len, size_t* readbytes) {
  auto* st = static_cast<Conn::BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  for (;;) {
    const ssize_t r = ::recv(st->fd, data, len, 0);
    if (r > 0) {
      *readbytes = size_t(r);
      return 1;
    }
    // End of stream leaves last_errno at 0, which lets Conn::read tell a closed connection from a
    // socket error.
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    st->last_errno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return 0;
  }
}

// Nothing is buffered here, so a flush has no work to do, but it must report success or OpenSSL
// would treat its own flush as failed.
long bio_ctrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL refuses to read or write through a BIO whose init flag is not set.
int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* socket_bio_method() {
  // Built once, by the thread-safe initialisation of a static local, and kept for the life of the
  // process. It has no destroy callback, so freeing a BIO leaves the socket and the BioState to
  // Conn.
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qx-socket");
    BIO_meth_set_write_ex(bm, bio_write_ex);
    BIO_meth_set_read_ex(bm, bio_read_ex);
    BIO_meth_set_ctrl(bm, bio_ctrl);
    BIO_meth_set_create(bm, bio_create);
    return bm;
  }();
  return m;
}

// The client context: shared by every connection, created on first use.
SSL_CTX* client_ctx(std::string& err) {
  static std::once_flag once;
  static SSL_CTX* ctx = nullptr;
  static std::string ctx_err;
  // Runs a single time, so a failure is lasting: ctx stays null and each later call returns the
  // same stored message.
  std::call_once(once, [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) {
      ctx_err = "cannot create the TLS context";
      return;
    }
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    // Makes the handshake fail when the server's certificate chain does not verify.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // Lets a read go on after a record without application data, such as a session ticket.
    // Otherwise it could return "want read", which Conn::read reports as a time-out.
    SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_set_default_verify_paths(c) != 1) {
      ctx_err = "cannot load the system certificate store";
      SSL_CTX_free(c);
      return;
    }
    ctx = c;
  });
  err = ctx_err;
  return ctx;
}

// Takes the newest queued error and then empties this thread's queue. SSL_get_error consults that
// queue, so an entry left behind could distort the result of a later call.
std::string openssl_error_text(const char* fallback) {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  const char* reason = ERR_reason_error_string(e);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Recognises the library's own error for a TCP stream that ended without a TLS close message.
bool is_unexpected_eof(unsigned long e) {
  return ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

int set_timeout_opt(int fd, int opt, Duration d) {
  // Rounds up because a zero timeval means no time-out at all to the kernel. 1500 ms becomes 1
  // second and 500,000 microseconds.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  timeval tv{};
  tv.tv_sec = time_t(ms / 1000);
  tv.tv_usec = suseconds_t((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conn

Conn::Conn(Conn&& o) noexcept : fd_(o.fd_), ssl_(o.ssl_), bio_state_(o.bio_state_) {
  // The BIO points at the heap-allocated BioState and not at the Conn, so a move leaves that
  // pointer valid. Emptying the source keeps its destructor from releasing what now belongs here.
  o.fd_ = -1;
  o.ssl_ = nullptr;
  o.bio_state_ = nullptr;
}

Conn& Conn::operator=(Conn&& o) noexcept {
  // Without this test a self-move would close the very connection it is meant to keep.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    ssl_ = o.ssl_;
    bio_state_ = o.bio_state_;
    o.fd_ = -1;
    o.ssl_ = nullptr;
    o.bio_state_ = nullptr;
  }
  return *this;
}

Conn::~Conn() {
  close();
}

void Conn::close() {
  // Frees the session together with the BIO it owns. The BIO refers to bio_state_ and the
  // descriptor, so both are released after it. Resetting every field makes a second call harmless.
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  delete bio_state_;
  bio_state_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Returns success only when all bytes have been handed over; an empty span succeeds at once on an
// open connection. After an error, part of the data may already be sent, and the count is not
// reported.
std::expected<void, IoError> Conn::write_all(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(ENOTCONN));
  size_t off = 0;
  while (off < bytes.size()) {
    size_t want = bytes.size() - off;
    if (want > size_t(INT_MAX)) want = size_t(INT_MAX);
    if (ssl_) {
      bio_state_->last_errno = 0;
      size_t wrote = 0;
      if (SSL_write_ex(ssl_, bytes.data() + off, want, &wrote) == 1) {
        off += wrote;
        continue;
      }
      // SSL_get_error reads the error queue, so it has to run before ERR_clear_error. The 0 is the
      // failure result of SSL_write_ex.
      const int e = SSL_get_error(ssl_, 0);
      const int saved = bio_state_->last_errno;
      ERR_clear_error();
      // Reported as EAGAIN, the same error a timed-out send gives on a plain socket, so callers
      // handle both transports alike.
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return std::unexpected(IoError::from_errno(EAGAIN));
      if (saved != 0) return std::unexpected(IoError::from_errno(saved));
      return std::unexpected(IoError::library(IoKind::BrokenPipe, "TLS stream failed while writing"));
    }
    const ssize_t r = ::send(fd_, bytes.data() + off, want, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // Treated as an error because a send that makes no progress would keep this loop running
    // forever.
    if (r == 0) return std::unexpected(IoError::library(IoKind::Other, "failed to write whole buffer"));
    off += size_t(r);
  }
  return {};
}

std::expected<size_t, IoError> Conn::read(std::span<uint8_t> buf) {
  if (fd_ < 0) return std::unexpected(IoError::from_errno(ENOTCONN));
  // For a buffer that is not empty, 0 means end of stream, so a caller must not take the 0 from an
  // empty buffer for a close.
  if (buf.empty()) return size_t(0);
  if (ssl_) {
    bio_state_->last_errno = 0;
    size_t got = 0;
    if (SSL_read_ex(ssl_, buf.data(), buf.size(), &got) == 1) return got;
    const int e = SSL_get_error(ssl_, 0);
    const int saved = bio_state_->last_errno;
    // Saved before the queue is cleared, because the default case below still needs it to
    // recognise a cut-off stream.
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    switch (e) {
      case SSL_ERROR_ZERO_RETURN:
        // The peer sent a TLS close message, so this is an orderly end and not a truncation.
        return size_t(0);
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return std::unexpected(IoError::from_errno(saved ? saved : EAGAIN));
      default:
        if (saved != 0) return std::unexpected(IoError::from_errno(saved));
        // The peer ended the TCP stream without a TLS close: the data may have been cut short.
        if (e == SSL_ERROR_SYSCALL || is_unexpected_eof(last))
          return std::unexpected(
              IoError::library(IoKind::UnexpectedEof, "peer closed the connection without a TLS close"));
        return std::unexpected(IoError::library(IoKind::InvalidData, "TLS record error"));
    }
  }
  for (;;) {
    const ssize_t r = ::recv(fd_, buf.data(), buf.size(), 0);
    if (r >= 0) return size_t(r);
    if (errno == EINTR) continue;
    // A socket that has been shut down reads as end of stream, not as a failure.
    if (errno == ESHUTDOWN) return size_t(0);
    return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<void, IoError> Conn::set_recv_timeout(Duration d) {
  // Zero is refused because the kernel would take it as "wait forever".
  if (d <= Duration::zero())
    return std::unexpected(IoError::library(IoKind::InvalidInput, "cannot set a 0 duration timeout"));
  if (set_timeout_opt(fd_, SO_RCVTIMEO, std::min<Duration>(d, std::chrono::milliseconds(4294967295LL))) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> Conn::set_send_timeout(Duration d) {
  // Same rule as for receiving: zero would remove the limit instead of setting a short one.
  if (d <= Duration::zero())
    return std::unexpected(IoError::library(IoKind::InvalidInput, "cannot set a 0 duration timeout"));
  if (set_timeout_opt(fd_, SO_SNDTIMEO, std::min<Duration>(d, std::chrono::milliseconds(4294967295LL))) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

void Conn::shutdown_send() {
  // Ends the sending direction only: the peer sees end of stream, while this side can still read
  // and the descriptor stays open.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string Conn::local_address() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // An empty string stands for "no address", both for a closed connection and for a failed lookup.
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char host[INET6_ADDRSTRLEN] = {};
  // The longest IPv6 form adds brackets, '%', a ten-digit scope, ':' and a five-digit port to the
  // address; the extra 32 bytes cover that and the terminator.
  char out[INET6_ADDRSTRLEN + 32];
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    std::snprintf(out, sizeof out, "%s:%u", host, unsigned(ntohs(a->sin_port)));
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    if (a->sin6_scope_id != 0)
      std::snprintf(out, sizeof out, "[%s%%%u]:%u", host, unsigned(a->sin6_scope_id), unsigned(ntohs(a->sin6_port)));
    else
      std::snprintf(out, sizeof out, "[%s]:%u", host, unsigned(ntohs(a->sin6_port)));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Connecting

namespace {

// A copy of one resolver result, so the resolver's list can be freed before any connect starts.
// sockaddr_storage is large enough for every address family.
struct Addr {
  sockaddr_storage sa;
  socklen_t len;
  int family;
};

// One non-blocking connect bounded by the attempt time; the connected socket is blocking again.
std::expected<int, IoError> connect_once(const Addr& a, Duration attempt) {
  const int fd = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.sa), a.len);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final.
    if (errno != EINPROGRESS) {
      // close may overwrite errno, so it is saved first; the later failure paths do the same.
      const int e = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(e));
    }
    // A fixed end time, so interrupted or early poll returns do not lengthen the attempt.
    const auto until = Clock::now() + attempt;
    for (;;) {
      // Rounds up so that a remainder below 1 ms waits once and does not spin through polls of
      // zero.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        ::close(fd);
        return std::unexpected(IoError::from_errno(ETIMEDOUT));
      }
      pollfd p{fd, POLLOUT, 0};
      const int pr = ::poll(&p, 1, int(std::min<int64_t>(left, INT_MAX)));
      if (pr < 0 && errno == EINTR) continue;
      if (pr < 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(IoError::from_errno(e));
      }
      if (pr == 0) continue;  // re-checks the time left
      break;
    }
    // A socket becomes writable on failure as well as on success; SO_ERROR tells which of the two
    // happened.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) soerr = errno;
    if (soerr != 0) {
      ::close(fd);
      return std::unexpected(IoError::from_errno(soerr));
    }
  }
  // Back to blocking mode, because the send and receive time-outs bound only blocking calls. Left
  // non-blocking, an idle socket would return EAGAIN at once and look timed out.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(e));
  }
  return fd;
}

// A certificate failure is named first, since the general handshake error says less about the
// cause. Next come socket errors or a plain close, and last the library's own reason text.
std::string handshake_failure_text(SSL* ssl, int ret, int saved_errno) {
  const long verify = SSL_get_verify_result(ssl);
  const unsigned long last = ERR_peek_last_error();
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  const int e = SSL_get_error(ssl, ret);
  if (e == SSL_ERROR_SYSCALL && last == 0) {
    if (saved_errno != 0) return std::string("handshake I/O failed: ") + std::strerror(saved_errno);
    return "connection closed during the TLS handshake";
  }
  return openssl_error_text("TLS handshake failed");
}

}  // namespace

std::expected<Conn, NetError> net_connect(const ParsedUrl& url, Deadline deadline) {
  // Checked before resolution, so a refused host causes no name lookup.
  if (!host_allowed(url.host))
    return std::unexpected(
        NetError::make_io(IoError::library(IoKind::PermissionDenied, "this exchange is not enabled in this build")));

  // Resolution: literals are used as they are; names go to the system resolver.
  std::vector<Addr> addrs;
  // Decides later whether the certificate is matched against an IP address or a host name.
  bool literal = false;
  {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    // The first call only parses numeric addresses and does no lookup. If it fails, the host is
    // taken for a name and resolved below.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(url.port);
    int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &res);
    if (rc == 0) {
      literal = true;
    } else {
      hints.ai_flags = 0;
      rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &res);
      if (rc != 0) {
        // With this code the actual cause is in errno, and gai_strerror would give only a general
        // text.
        if (rc == EAI_SYSTEM) return std::unexpected(NetError::make_io(IoError::from_errno(errno)));
        return std::unexpected(NetError::make_io(IoError::library(
            rc == EAI_NONAME || rc == EAI_NODATA ? IoKind::NotFound : IoKind::Other, gai_strerror(rc))));
      }
    }
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      Addr a{};
      std::memcpy(&a.sa, ai->ai_addr, ai->ai_addrlen);
      a.len = ai->ai_addrlen;
      a.family = ai->ai_family;
      addrs.push_back(a);
    }
    if (res) ::freeaddrinfo(res);
  }
  if (addrs.empty())
    return std::unexpected(NetError::make_io(IoError::library(IoKind::NotFound, "host resolved to no addresses")));

  int fd = -1;
  // Overwritten by each failed attempt, so the caller gets the error of the last address tried.
  NetError last_err = NetError::timeout();
  for (size_t i = 0; i < addrs.size(); ++i) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(NetError::timeout());
    Duration left = std::max<Duration>(deadline - now, std::chrono::milliseconds(1));
    const size_t remaining = addrs.size() - i;
    // Shares the time left among the remaining addresses, with a floor of 500 ms. With 10 s and
    // four addresses the first gets 2.5 s; with 1.2 s its 300 ms share is raised to 500 ms. The
    // last address gets all that is left.
    Duration attempt = left;
    if (remaining > 1)
      attempt = std::max<Duration>(left / remaining, std::min<Duration>(left, std::chrono::milliseconds(500)));
    auto r = connect_once(addrs[i], attempt);
    if (r) {
      fd = *r;
      break;
    }
    last_err = net_error_from_io(r.error());
  }
  if (fd < 0) {
    // Once the deadline has passed, a time-out is reported in place of the last connect error.
    if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
    return std::unexpected(last_err);
  }

  Conn conn;
  // From here conn owns the socket, so every early return below closes it through the destructor.
  conn.fd_ = fd;
  const int one = 1;
  // Turns off the kernel's coalescing of small writes, so short messages go out without waiting
  // for earlier data to be acknowledged.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return std::unexpected(NetError::make_io(IoError::from_errno(errno)));
  // Must come before socket_timeout_left, which would turn an expired deadline into 1 ms.
  if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
  const Duration left = socket_timeout_left(deadline);
  // Both time-outs stay on the returned connection until a caller sets others.
  if (auto r = conn.set_recv_timeout(left); !r) return std::unexpected(NetError::make_io(r.error()));
  if (auto r = conn.set_send_timeout(left); !r) return std::unexpected(NetError::make_io(r.error()));
  if (!url.tls) return conn;

  std::string ctx_err;
  SSL_CTX* ctx = client_ctx(ctx_err);
  if (!ctx) return std::unexpected(NetError::make_tls(ctx_err));
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return std::unexpected(NetError::make_tls(openssl_error_text("cannot create the TLS session")));
  // Stored at once so that a failure in the steps below frees the session when conn is destroyed.
  conn.ssl_ = ssl;
  conn.bio_state_ = new Conn::BioState{fd, 0};
  BIO* bio = BIO_new(socket_bio_method());
  if (!bio) return std::unexpected(NetError::make_tls(openssl_error_text("cannot create the TLS stream")));
  // The read and write callbacks dereference this pointer, so it has to be set before the
  // handshake starts.
  BIO_set_data(bio, conn.bio_state_);
  // Hands the BIO to the session for both directions; SSL_free releases it, and no separate free
  // is needed.
  SSL_set_bio(ssl, bio, bio);
  bool ok;
  // A literal must appear as an IP address in the certificate, and no server name is sent for it.
  if (literal) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1;
  } else {
    // Refuses wildcards that cover only part of a label, such as "w*.example.org"; "*.example.org"
    // still matches.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Two separate jobs: the first call sends the name so that the server can choose its
    // certificate, the second makes verification check the certificate against it.
    ok = SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1 && SSL_set1_host(ssl, url.host.c_str()) == 1;
  }
  if (!ok) return std::unexpected(NetError::make_tls(openssl_error_text("cannot set the server name")));
  conn.bio_state_->last_errno = 0;
  const int ret = SSL_connect(ssl);
  if (ret != 1) {
    const int e = SSL_get_error(ssl, ret);
    const int saved = conn.bio_state_->last_errno;
    // These states mean that a socket time-out ran out during the handshake, so they are reported
    // as a time-out and not as a TLS failure.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || saved == EAGAIN || saved == ETIMEDOUT) {
      ERR_clear_error();
      return std::unexpected(NetError::timeout());
    }
    // Built before the deadline test even though the text may be dropped, because building it also
    // clears the OpenSSL error queue.
    std::string text = handshake_failure_text(ssl, ret, saved);
    if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
    return std::unexpected(NetError::make_tls(std::move(text)));
  }
  return conn;
}

// ---------------------------------------------------------------------------------------------
// Token bucket

TokenBucket::TokenBucket(double capacity, double rate)
    : capacity_(capacity), rate_(rate), tokens_(capacity), last_(Clock::now()) {}

// Adds tokens for the time since last_, fractions included, up to the capacity. With capacity 10,
// rate 5 and 9 tokens, 0.4 s adds 2 and the result is capped at 10. It changes tokens_ and last_
// without a lock.
void TokenBucket::refill() {
  const auto now = Clock::now();
  if (now > last_) {
    const double secs = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(capacity_, tokens_ + secs * rate_);
    last_ = now;
  }
}

// Never waits. A refusal takes nothing, so the fraction saved so far keeps growing.
bool TokenBucket::try_take() {
  refill();
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return true;
  }
  return false;
}

// Reserves nothing: the caller still has to call try_take after waiting. With 0.25 tokens and rate
// 5 the result is 0.75 / 5 = 0.15 s. The rate must be above zero.
Duration TokenBucket::wait_time() {
  refill();
  if (tokens_ >= 1.0) return Duration::zero();
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>((1.0 - tokens_) / rate_));
}

// Encodes every byte except letters, digits and "-._~", the slash included, so it suits a single
// component and not a whole path: "a b/c" becomes "a%20b%2Fc".
std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // The unsigned value keeps c >> 4 within 0 to 15 for bytes above 127. Multi-byte UTF-8 is
    // encoded byte by byte.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace qx::net
