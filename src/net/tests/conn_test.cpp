/*
 * Checks URL parsing, error texts, connecting under a deadline and a host policy, socket time-outs
 * and the token bucket. The URL tests run tables of inputs through parse_url, and the connect
 * tests pass its result to net_connect. The host policy is installed once for the whole process,
 * so the order of steps in the test that installs it matters. Checks that depend on the clock use
 * bounds rather than exact values, so that a slow machine does not fail them.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/conn.hpp"
#include "net/net_error.hpp"

namespace qx::net {
namespace {

using namespace std::chrono_literals;

TEST(ParseUrl, Accepted) {
  struct Case {
    const char* url;
    bool http;
    const char* host;
    uint16_t port;
    bool tls;
    const char* host_header;
    const char* path;
  };
  const Case cases[] = {
      {"HTTPS://Api.Example.com/v1/x?q=1&r=2#frag", true, "Api.Example.com", 443, true, "Api.Example.com",
       "/v1/x?q=1&r=2"},
      {"http://h:8080", true, "h", 8080, false, "h:8080", "/"},
      {"http://h:80/a", true, "h", 80, false, "h", "/a"},
      {"ws://[::1]:9001/s", false, "::1", 9001, false, "[::1]:9001", "/s"},
      {"wss://[::1]", false, "::1", 443, true, "[::1]", "/"},
      {"http://h?x=1", true, "h", 80, false, "h", "/?x=1"},
      {"http://h#f", true, "h", 80, false, "h", "/"},
      {"http://h:+81", true, "h", 81, false, "h:81", "/"},
      {"wss://h/", false, "h", 443, true, "h", "/"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url, c.http);
    // Ends the test on a refusal, since reading through u without a value is undefined; the
    // message, and with it u.error(), is evaluated only on failure.
    ASSERT_TRUE(u.has_value()) << c.url << ": " << net_error_display(u.error());
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host_header, c.host_header) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
  }
}

TEST(ParseUrl, RefusedWithTheirTexts) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"http://h/a b", true, "URL contains whitespace or control characters"},
      {"ftp://h\t", true, "URL contains whitespace or control characters"},
      {"http://h/\x7f", true, "URL contains whitespace or control characters"},
      {"h/x", true, "missing scheme://"},
      {"ftp://h", true, "scheme must be http or https"},
      {"wss://h", true, "scheme must be http or https"},
      {"://h", true, "scheme must be http or https"},
      {"https://h", false, "scheme must be ws or wss"},
      {"http://user:pw@h/", true, "userinfo in URL is not supported"},
      {"ws://[::1]x", false, "junk after IPv6 literal"},
      {"ws://[::1", false, "unterminated IPv6 literal"},
      {"ws://[]:80", false, "empty host"},
      {"http://", true, "empty host"},
      {"http://:80", true, "empty host"},
      {"http://h:0", true, "bad port"},
      {"http://h:65536", true, "bad port"},
      {"http://h:8a", true, "bad port"},
      {"http://h:", true, "bad port"},
  };
  for (const auto& [url, http, text] : cases) {
    auto u = parse_url(url, http);
    ASSERT_FALSE(u.has_value()) << url;
    EXPECT_EQ(u.error().kind, NetErrorKind::Url);
    // Compares the whole text, so both the prefix added by net_error_display and the parser's
    // static message are pinned.
    EXPECT_EQ(net_error_display(u.error()), std::string("bad URL: ") + text) << url;
  }
}

TEST(NetErrorText, DisplayCodeAndIoConversion) {
  EXPECT_EQ(net_error_display(NetError::closed(1002)), "connection closed (code 1002)");
  EXPECT_EQ(net_error_display(NetError::http(503)), "unexpected HTTP status 503");
  EXPECT_EQ(net_error_display(NetError::timeout()), "timed out");
  EXPECT_EQ(net_error_display(NetError::protocol("bad chunk size")), "protocol error: bad chunk size");
  EXPECT_EQ(net_error_display(NetError::handshake("bad Sec-WebSocket-Accept")),
            "WebSocket handshake failed: bad Sec-WebSocket-Accept");
  EXPECT_EQ(net_error_display(NetError::make_tls("x")), "TLS error: x");
  EXPECT_EQ(net_error_code(NetError::closed(1001)), 1001);
  EXPECT_EQ(net_error_code(NetError::http(404)), 404);
  EXPECT_EQ(net_error_code(NetError::timeout()), 0);
  EXPECT_STREQ(net_error_name(NetErrorKind::Handshake), "Handshake");
  // EAGAIN becomes WouldBlock first and Timeout second, so this covers both mappings in one step.
  EXPECT_EQ(net_error_from_io(IoError::from_errno(EAGAIN)).kind, NetErrorKind::Timeout);
  EXPECT_EQ(net_error_from_io(IoError::from_errno(ETIMEDOUT)).kind, NetErrorKind::Timeout);
  const NetError reset = net_error_from_io(IoError::from_errno(ECONNRESET));
  EXPECT_EQ(reset.kind, NetErrorKind::Io);
  EXPECT_EQ(reset.io.kind, IoKind::ConnectionReset);
  // The wording and the number 104 are those of Linux; other systems number ECONNRESET
  // differently.
  EXPECT_EQ(net_error_display(reset), "I/O error: Connection reset by peer (os error 104)");
}

TEST(Connect, RefusedPortPassedDeadlineAndPolicy) {
  // A closed loopback port: the system's error.
  auto u = parse_url("http://127.0.0.1:1/", true);
  // Relies on nothing listening on port 1 of the loopback address; the five seconds only bound the
  // wait.
  auto c = net_connect(*u, deadline_after(5s));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind, NetErrorKind::Io);
  EXPECT_EQ(c.error().io.kind, IoKind::ConnectionRefused);

  // A deadline already passed: Timeout without an attempt.
  c = net_connect(*u, Clock::now() - 1ms);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind, NetErrorKind::Timeout);

  // A huge time-out is replaced by one year instead of overflowing the clock.
  const auto d = deadline_after(Duration::max());
  // The bounds lie one day either side of 365 days, so the time spent between the two clock reads
  // cannot matter.
  EXPECT_GT(d, Clock::now() + std::chrono::hours(24 * 364));
  EXPECT_LT(d, Clock::now() + std::chrono::hours(24 * 366));

  // The application's policy refuses before any lookup (these names never resolve here).
  EXPECT_FALSE(host_policy("api.binance.com"));
  // Letter case and a trailing dot must not change the answer.
  EXPECT_FALSE(host_policy("BINANCE.COM."));
  EXPECT_FALSE(host_policy("ws.kraken.com"));
  // The name ends in "binance.com" but not at a label boundary, so a plain suffix comparison would
  // wrongly close it.
  EXPECT_TRUE(host_policy("notbinance.com"));
  EXPECT_TRUE(host_policy("api.binance.us"));
  EXPECT_TRUE(host_policy("api.hyperliquid.xyz"));
  EXPECT_TRUE(host_policy("data-api.binance.vision"));
  EXPECT_TRUE(host_policy("127.0.0.1"));
  // A closed venue's names and every name below them; look-alikes outside them stay open.
  const std::pair<const char*, bool> names[] = {
      {"eu.ws.kraken.com", false},
      {"WS.Kraken.com.", false},
      {"x.api.exchange.coinbase.com", false},
      {"a.b.streamer-api.schwab.com", false},
      {"fapi.binance.com", false},
      {"stream.binance.com", false},
      {"notws.kraken.com", true},
      {"ws.kraken.com.evil.example", true},
      {"data-stream.binance.vision", true},
      {"stream.binance.us", true},
      {"api.hyperliquid.xyz", true},
  };
  for (const auto& [name, allowed] : names) EXPECT_EQ(host_policy(name), allowed) << name;
  // Up to here host_policy was only called directly; from this line net_connect is expected to
  // consult it, for the rest of the process.
  set_host_policy(host_policy);
  set_host_policy([](std::string_view) { return false; });  // a second install has no effect
  auto refused = net_connect(*parse_url("https://stream.binance.com:9443/ws", true), deadline_after(5s));
  ASSERT_FALSE(refused.has_value());
  // The refusal carries a library message, so IoError::text prints it alone, without an "(os error
  // N)" ending.
  EXPECT_EQ(net_error_display(refused.error()), "I/O error: this exchange is not enabled in this build");
  EXPECT_EQ(refused.error().io.kind, IoKind::PermissionDenied);
  // Had the second policy, which refuses every name, taken over, this name would be refused too.
  EXPECT_TRUE(host_allowed("localhost"));
}

TEST(Connect, UnknownNameIsAnIoError) {
  // The top-level domain "invalid" is reserved and never resolves, so the lookup itself has to
  // fail.
  auto c = net_connect(*parse_url("http://name.invalid/", true), deadline_after(5s));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind, NetErrorKind::Io);
}

TEST(SocketTimeout, RoundsUpToWholeMillisecondsWithinBounds) {
  // A passed deadline gives one millisecond rather than zero, because a socket time-out of zero
  // means waiting without limit.
  EXPECT_EQ(socket_timeout_left(Clock::now() - 5s), std::chrono::milliseconds(1));
  // With 1.5 ms left the result rounds up to 2 ms; if more than 0.5 ms passes before the call it
  // is 1 ms, so both are accepted.
  const auto t = socket_timeout_left(Clock::now() + 1500us);
  EXPECT_GE(t, std::chrono::milliseconds(1));
  EXPECT_LE(t, std::chrono::milliseconds(2));
  // The cap is 2^32 - 1 milliseconds, about 49.7 days, far below the year asked for.
  EXPECT_EQ(socket_timeout_left(Clock::now() + std::chrono::hours(24 * 365)), std::chrono::milliseconds(4294967295LL));
}

TEST(TokenBucket, FullAtStartThenRefillsAtRate) {
  TokenBucket b(5, 1000);  // fast rate keeps the test short; the arithmetic is the same
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.try_take());
  // Below one token: the wait is at most one token's time.
  const auto w = b.wait_time();
  // Tokens may already have come back during the loop above, so only the upper limit is certain: 1
  // s / 1000 = 1 ms.
  EXPECT_LE(w, 1ms);
  // Bounds the retry loop, so a bucket that never refills fails the test instead of hanging it.
  const auto until = Clock::now() + 60s;
  while (!b.try_take()) ASSERT_LT(Clock::now(), until);
  // A token per 1,000 s: no stall of a loaded machine between the steps refills one.
  TokenBucket slow(5, 0.001);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(slow.try_take());
  EXPECT_FALSE(slow.try_take());
  const auto ws = slow.wait_time();
  // One token takes 1 / 0.001 = 1000 s; the lower bound leaves 100 s for delays since the bucket
  // was emptied.
  EXPECT_GT(ws, 900s);
  EXPECT_LE(ws, 1000s);
  // Asking for the wait time must not hand out a token.
  EXPECT_FALSE(slow.try_take());
}

}  // namespace
}  // namespace qx::net
