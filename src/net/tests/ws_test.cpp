/*
 * Drives the WebSocket client against Python peers on loopback and checks both ends: what the
 * client returns, and what the server writes down about the frames it got. A test starts a peer,
 * waits for the port it writes to a file, connects, and then polls, with messages arriving through
 * a callback and failures as returned errors. The peer writes its result when the connection ends,
 * so a test closes or drops the client, or sends the text the peer waits for, before it reads that
 * result. The last test needs no peer and looks at the encoded bytes themselves.
 */
#include <charconv>
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "net/tests/peers.hpp"
#include "net/ws.hpp"

namespace qx::net {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

test::TestCa& ca() {
  // Runs once, on the first TLS peer, and sets SSL_CERT_FILE before that peer's URL can be used.
  // The object is never deleted, so the CA files can still sign certificates for later peers.
  static test::TestCa* c = [] {
    auto* x = new test::TestCa();
    x->trust();
    return x;
  }();
  return *c;
}

// A Python WebSocket peer: the websockets library (tls optional) or the raw standard-library one.
class Peer {
 public:
  // Blocks until the script has written its port or 15 s have passed. The script takes its
  // arguments by position: port file, result file, scenario, then certificate and key when TLS is
  // on.
  Peer(const std::string& script, const std::string& scenario, bool tls = false, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {test::python(), test::script(script), dir_.file("port"), dir_.file("result"),
                                     scenario};
    if (tls) {
      auto [crt, key] = ca().issue("ws", "DNS:localhost,IP:127.0.0.1");
      argv.push_back(crt);
      argv.push_back(key);
    }
    proc_ = std::make_unique<Process>(argv, dir_.file("log"), env);
    const std::string p = test::wait_file_line(dir_.file("port"));
    // 0 means that no full line came in time; tests that check for it print the log. A line that
    // does not start with a number makes stoi throw.
    port_ = p.empty() ? 0 : std::stoi(p);
    scheme_ = tls ? "wss" : "ws";
  }
  std::string url(const char* host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_) + "/stream?x=1";
  }
  // What the server saw, written when the client's connection ended.
  std::string result() const { return test::wait_file_line(dir_.file("result"), 20000ms); }
  std::string log() const { return test::slurp(dir_.file("log")); }
  int port() const { return port_; }

 private:
  // Declared first and so destroyed last: the script is stopped before its port, result and log
  // files are removed.
  TempDir dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0;
  std::string scheme_;
};

// The short read timeout makes ws_poll return 0 when nothing arrives. The loops in these tests
// need that to look at their own deadline between polls.
WsConfig config(const std::string& url) {
  WsConfig c;
  c.url = url;
  c.read_timeout = 50ms;
  return c;
}

// Owns a copy of the payload, which the callback gets just as a span.
struct Msg {
  WsKind kind;
  std::string bytes;
};

// Polls until the predicate holds or the deadline passes; collects messages.
template <typename Pred>
std::expected<void, NetError> poll_until(WsClient& c, std::vector<Msg>& got, Pred done, Duration limit = 60s) {
  // The predicate is tested first, so nothing is read when it already holds. One poll can deliver
  // several messages before it is tested again, so got may end up with more than the predicate
  // asks for. Messages collected before an error stay in got. A predicate that is always false
  // turns this into a wait for the connection to end.
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return std::unexpected(NetError::timeout());
    auto r = ws_poll(c, [&](WsKind k, std::span<const uint8_t> b, int64_t) {
      got.push_back({k, std::string(reinterpret_cast<const char*>(b.data()), b.size())});
    });
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

TEST(WsLib, MillionSmallMessagesInOrderOverWs) {
  Peer p("ws_server.py", "many");
  ASSERT_NE(p.port(), 0) << p.log();
  auto c = ws_connect(config(p.url()));
  ASSERT_TRUE(c.has_value()) << net_error_display(c.error());
  // The number expected next, so both a gap and a swap show up: if m42 arrives while next is 41,
  // bad is set and stays set.
  uint64_t next = 0;
  bool done = false, bad = false;
  // Taken after the handshake, as the baseline for the check that a million short messages leave
  // the buffer alone.
  const size_t cap_before = c->rbuf.capacity();
  const auto until = Clock::now() + 120s;
  while (!done && Clock::now() < until) {
    auto r = ws_poll(*c, [&](WsKind k, std::span<const uint8_t> b, int64_t t) {
      const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
      // Returns before the counter moves, so next ends at exactly 1,000,000 for m0 to m999999.
      if (s == "done") {
        done = true;
        return;
      }
      uint64_t v = 0;
      // The size check comes first, because it guards s[0] and the start of the number at s.data()
      // + 1. The receive time t must be positive as well.
      if (k != WsKind::Text || s.size() < 2 || s[0] != 'm' ||
          std::from_chars(s.data() + 1, s.data() + s.size(), v).ec != std::errc{} || v != next || t <= 0)
        bad = true;
      ++next;
    });
    ASSERT_TRUE(r.has_value()) << net_error_display(r.error());
  }
  EXPECT_TRUE(done);
  EXPECT_FALSE(bad);
  EXPECT_EQ(next, 1'000'000u);
  EXPECT_EQ(c->rbuf.capacity(), cap_before);  // small messages never grow the buffer
  ASSERT_TRUE(ws_send_text(*c, "all in order").has_value());
  std::vector<Msg> got;
  // The predicate never holds, so this ends with the server's close, or with a Timeout error that
  // the kind check below rejects.
  auto closed = poll_until(
      *c, got, [] { return false; }, 60s);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, NetErrorKind::Closed);
  EXPECT_EQ(c->close_code, 1000);
  EXPECT_EQ(p.result(), "client said all in order");
}

TEST(WsLib, ThreeMebibyteMessageWholeOverWss) {
  Peer p("ws_server.py", "big", true);
  ASSERT_NE(p.port(), 0) << p.log();
  // Connects by name here, so the certificate's DNS entry is the one that has to match.
  auto c = ws_connect(config(p.url("localhost")));
  ASSERT_TRUE(c.has_value()) << net_error_display(c.error());
  EXPECT_TRUE(c->conn.is_tls());
  std::vector<Msg> got;
  ASSERT_TRUE(poll_until(*c, got, [&] { return !got.empty(); }).has_value());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, WsKind::Binary);
  // 3145728 bytes. With a 10-byte header (2 bytes plus a 64-bit length, no mask from a server) the
  // frame is 3145738 bytes, 10 more than 48 blocks of 64 KiB. The buffer therefore grows to 49
  // blocks, 3211264 bytes.
  ASSERT_EQ(got[0].bytes.size(), 3u * 1024 * 1024);
  bool same = true;
  // The pattern runs 3, 10, 17 and so on, and repeats after 256 bytes, so a shift by less than
  // that is noticed. The single flag avoids an assertion for each of the three million bytes.
  for (size_t i = 0; i < got[0].bytes.size(); ++i) same &= uint8_t(got[0].bytes[i]) == uint8_t((i * 7 + 3) & 0xFF);
  EXPECT_TRUE(same);
  // Grown to the frame size (header + payload) rounded up to 64 KiB.
  EXPECT_EQ(c->rbuf.size(), (3u * 1024 * 1024 + 10 + 65535) / 65536 * 65536);
  ASSERT_TRUE(ws_send_text(*c, "got it").has_value());
  EXPECT_EQ(p.result(), "client said got it");
}

TEST(WsLib, FragmentsReassembledOverWss) {
  Peer p("ws_server.py", "fragments", true);
  auto c = ws_connect(config(p.url()));
  ASSERT_TRUE(c.has_value()) << net_error_display(c.error());
  std::vector<Msg> got;
  // Two whole messages are expected, not one for each fragment.
  ASSERT_TRUE(poll_until(*c, got, [&] { return got.size() >= 2; }).has_value());
  EXPECT_EQ(got[0].kind, WsKind::Text);
  EXPECT_EQ(got[0].bytes, "Hello fragments");
  EXPECT_EQ(got[1].kind, WsKind::Binary);
  // The length is given because the payload starts with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(got[1].bytes, std::string("\x00\x01\x02", 3));
  ASSERT_TRUE(ws_send_text(*c, "ok").has_value());
  EXPECT_EQ(p.result(), "client said ok");
}

// First the server closes, once with a standard code and once with one from the private range, and
// the client must echo it. Then the client closes and the server answers.
TEST(WsLib, CloseCodesAreEchoed) {
  for (const int code : {1001, 4000}) {
    Peer p("ws_server.py", "close" + std::to_string(code));
    auto c = ws_connect(config(p.url()));
    ASSERT_TRUE(c.has_value()) << net_error_display(c.error());
    std::vector<Msg> got;
    auto r = poll_until(
        *c, got, [] { return false; }, 60s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(net_error_display(r.error()), "connection closed (code " + std::to_string(code) + ")");
    // The message sent before the close is still delivered; the error comes after it.
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(c->close_code, code);
    // After the peer's close a send fails with the peer's code, not with a general write error.
    auto s = ws_send_text(*c, "late");
    EXPECT_EQ(net_error_code(s.error()), code);
    EXPECT_EQ(p.result(), "echoed " + std::to_string(code));
  }
  // A client-initiated close: the server sees 1000 and answers; the client then reads Closed.
  Peer e("ws_server.py", "echo");
  auto c = ws_connect(config(e.url()));
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(ws_send_text(*c, "ping me").has_value());
  std::vector<Msg> got;
  ASSERT_TRUE(poll_until(*c, got, [&] { return !got.empty(); }).has_value());
  EXPECT_EQ(got[0].bytes, "ping me");
  ASSERT_TRUE(ws_close(*c).has_value());
  // Sending is refused locally once the close has gone out, but reading goes on, so the polls
  // below can still fetch the server's answer.
  EXPECT_EQ(net_error_display(ws_send_text(*c, "x").error()), "protocol error: close already sent");
  auto r = poll_until(
      *c, got, [] { return false; }, 60s);
  EXPECT_EQ(net_error_code(r.error()), 1000);
  EXPECT_TRUE(ws_close(*c).has_value());  // after the server's close nothing is sent
  EXPECT_EQ(e.result(), "client closed 1000");
}

// Each scenario makes the peer break one framing rule. The client must name that rule in its error
// and send a single close with code 1002, however often it is used afterwards.
TEST(WsRaw, EachProtocolViolationSendsOne1002Close) {
  const std::pair<const char*, const char*> cases[] = {
      {"rsv1", "reserved bits set"},
      {"op3", "unknown opcode"},
      {"masked", "masked frame from server"},
      {"ctl126", "control frame payload > 125 bytes"},
      {"pingnofin", "fragmented control frame"},
      {"toolarge", "frame larger than max_message"},
      {"cont", "continuation frame without a message"},
      {"newdata", "new data frame inside a fragmented message"},
      {"close1", "close payload of 1 byte"},
      {"len64high", "64-bit length with the high bit set"},
      {"msgtoolarge", "message larger than max_message"},
  };
  for (const auto& [scenario, text] : cases) {
    Peer p("raw_ws_server.py", scenario);
    {
      WsConfig cfg = config(p.url());
      // A low limit, so that small frames are enough for the two size cases: one frame over the
      // limit, and fragments that pass it together.
      cfg.max_message = 1000;
      auto c = ws_connect(cfg);
      ASSERT_TRUE(c.has_value()) << scenario << ": " << net_error_display(c.error());
      std::vector<Msg> got;
      auto r = poll_until(
          *c, got, [] { return false; }, 60s);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(net_error_display(r.error()), std::string("protocol error: ") + text) << scenario;
      // The violation is reported once; later polls see a connection that is closed with 1002.
      auto again = ws_poll(*c, [](WsKind, std::span<const uint8_t>, int64_t) {});
      EXPECT_EQ(net_error_display(again.error()), "connection closed (code 1002)") << scenario;
      // Still returns the error it is given, but sends no second close frame, which closes=1 in
      // the result confirms.
      EXPECT_EQ(net_error_display(ws_close_protocol_error(*c, "again")), "protocol error: again");
    }  // dropping the client ends the connection: the server writes what it saw
    EXPECT_EQ(p.result(), "closes=1 codes=1002 pongs= texts= unmasked=0") << scenario;
  }
}

TEST(WsRaw, FramesWithTheUpgradeSplitHeadersAndPings) {
  {
    Peer p("raw_ws_server.py", "pending");
    auto c = ws_connect(config(p.url()));
    ASSERT_TRUE(c.has_value()) << net_error_display(c.error());
    // The first frames came in the same read as the upgrade response and already sit in the
    // buffer. The first poll must parse them before it waits on the socket, or it could sleep on
    // data it has.
    EXPECT_TRUE(c->pending);
    std::vector<Msg> got;
    // The system clock, because the callback's time counts nanoseconds since the epoch.
    const auto t0 = std::chrono::system_clock::now();
    auto r = ws_poll(*c, [&](WsKind k, std::span<const uint8_t> b, int64_t t) {
      got.push_back({k, std::string(reinterpret_cast<const char*>(b.data()), b.size())});
      EXPECT_GE(t, std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count());
    });
    ASSERT_TRUE(r.has_value());
    // Both messages come out of a single poll.
    EXPECT_EQ(*r, 2u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "first");
    EXPECT_EQ(got[1].kind, WsKind::Binary);
  }
  {
    Peer p("raw_ws_server.py", "split");
    auto c = ws_connect(config(p.url()));
    ASSERT_TRUE(c.has_value());
    std::vector<Msg> got;
    int empty_polls_with_partial = 0;
    const auto until = Clock::now() + 60s;
    while (got.empty() && Clock::now() < until) {
      auto r = ws_poll(*c, [&](WsKind k, std::span<const uint8_t> b, int64_t) {
        got.push_back({k, std::string(reinterpret_cast<const char*>(b.data()), b.size())});
      });
      ASSERT_TRUE(r.has_value()) << net_error_display(r.error());
      // A poll that timed out in the middle of a frame: nothing was delivered, but unread bytes
      // remain between read_pos and end. They must be kept, since the next poll continues the
      // frame from them.
      if (*r == 0 && c->end > c->read_pos) ++empty_polls_with_partial;
    }
    ASSERT_EQ(got.size(), 1u);
    // 300 bytes is over the 125 that fit in the short length field, so the frame has a 16-bit
    // length and a longer header to split.
    EXPECT_EQ(got[0].bytes, std::string(300, 's'));
    // Without this the test could pass even if the frame had arrived in one piece.
    EXPECT_GE(empty_polls_with_partial, 1);
  }
  {
    Peer p("raw_ws_server.py", "fragping");
    {
      auto c = ws_connect(config(p.url()));
      ASSERT_TRUE(c.has_value());
      std::vector<Msg> got;
      ASSERT_TRUE(poll_until(*c, got, [&] { return !got.empty(); }).has_value());
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].kind, WsKind::Text);
      EXPECT_EQ(got[0].bytes, "Hello world");
      // The reply goes out before the client is dropped at the end of this block. Dropping it
      // sends no close frame, hence closes=0 below; the pong for the ping between the fragments
      // shows as p1.
      ASSERT_TRUE(ws_send_text(*c, "thanks").has_value());
    }
    EXPECT_EQ(p.result(), "closes=0 codes= pongs=p1 texts=thanks unmasked=0");
  }
}

TEST(WsRaw, ServerClosesAndEndOfStream) {
  {
    Peer p("raw_ws_server.py", "close1001");
    {
      auto c = ws_connect(config(p.url()));
      ASSERT_TRUE(c.has_value());
      auto r = ws_poll(*c, [](WsKind, std::span<const uint8_t>, int64_t) {});
      // Repeats while polls time out with 0, and stops at the first frame, an error or the
      // deadline.
      for (const auto until = Clock::now() + 60s; r && *r == 0 && Clock::now() < until;)
        r = ws_poll(*c, [](WsKind, std::span<const uint8_t>, int64_t) {});
      ASSERT_TRUE(r.has_value());
      // The close frame is counted although the callback does not get it. The error follows on the
      // next call.
      EXPECT_EQ(*r, 1u);
      EXPECT_EQ(net_error_code(ws_poll(*c, [](WsKind, std::span<const uint8_t>, int64_t) {}).error()), 1001);
      EXPECT_EQ(net_error_code(ws_send_text(*c, "x").error()), 1001);
    }
    EXPECT_EQ(p.result(), "closes=1 codes=1001 pongs= texts= unmasked=0");
  }
  {
    Peer p("raw_ws_server.py", "closeempty");
    {
      auto c = ws_connect(config(p.url()));
      std::vector<Msg> got;
      auto r = poll_until(
          *c, got, [] { return false; }, 60s);
      // 1005 stands for a close without a code. It may not be sent in a frame, so the client's
      // answer is empty too.
      EXPECT_EQ(net_error_code(r.error()), 1005);
    }
    EXPECT_EQ(p.result(), "closes=1 codes=empty pongs= texts= unmasked=0");
  }
  {
    Peer p("raw_ws_server.py", "eof");
    auto c = ws_connect(config(p.url()));
    std::vector<Msg> got;
    auto r = poll_until(
        *c, got, [] { return false; }, 60s);
    EXPECT_EQ(net_error_display(r.error()), "connection closed (code 1006)");
    // 1006 is the reserved code for a stream that ended without a close frame; it is set locally
    // and not received.
    EXPECT_EQ(c->close_code, 1006);
  }
  {
    Peer p("raw_ws_server.py", "plain");
    {
      auto c = ws_connect(config(p.url()));
      ASSERT_TRUE(c.has_value());
      // Here the client closes first and is then dropped without waiting for an answer; the server
      // must still have received the close with code 1000.
      ASSERT_TRUE(ws_close(*c).has_value());
      EXPECT_EQ(net_error_display(ws_send_text(*c, "x").error()), "protocol error: close already sent");
    }
    EXPECT_EQ(p.result(), "closes=1 codes=1000 pongs= texts= unmasked=0");
  }
}

// ws_read_messages hands on, in arrival order, the pongs and the peer's close with their
// payloads; ws_poll over the same frames hands on the data messages only. The peer's close
// is answered once either way.
TEST(WsRaw, ReadMessagesHandsOnPongsAndThePeersClose) {
  // control selects ws_read_messages instead of ws_poll. server_saw is just the start of the
  // result line.
  struct Case {
    const char* scenario;
    bool control;
    std::vector<std::pair<WsKind, std::string>> want;
    const char* server_saw;
  };
  // A close payload is a big-endian code and a text: 0x03E9 is 1001. The escape \xe9 ends before
  // the g, which is not a hex digit.
  const std::string close_payload("\x03\xe9going away");
  const Case cases[] = {
      {"fragping", true, {{WsKind::Pong, ""}, {WsKind::Text, "Hello world"}}, "closes=0 codes= pongs=p1"},
      {"fragping", false, {{WsKind::Text, "Hello world"}}, "closes=0 codes= pongs=p1"},
      {"close1001", true, {{WsKind::Close, close_payload}}, "closes=1 codes=1001 pongs="},
      {"close1001", false, {}, "closes=1 codes=1001 pongs="},
  };
  for (const Case& k : cases) {
    Peer p("raw_ws_server.py", k.scenario);
    {
      auto c = ws_connect(config(p.url()));
      ASSERT_TRUE(c.has_value()) << k.scenario;
      std::vector<std::pair<WsKind, std::string>> got;
      auto keep = [&](WsKind kind, std::span<const uint8_t> b, int64_t t) {
        EXPECT_GT(t, 0);
        got.emplace_back(kind, std::string(reinterpret_cast<const char*>(b.data()), b.size()));
      };
      size_t counted = 0;
      // The fragping cases end at two counted messages, the close1001 cases when the client marks
      // itself closed. The deadline stops a peer that sends too little.
      for (const auto until = Clock::now() + 60s; counted < 2 && !c->closed && Clock::now() < until;) {
        auto r = k.control ? ws_read_messages(*c, keep) : ws_poll(*c, keep);
        ASSERT_TRUE(r.has_value()) << k.scenario << ": " << net_error_display(r.error());
        counted += *r;
      }
      EXPECT_EQ(got, k.want) << k.scenario << (k.control ? " with control" : "");
      // Checked for ws_read_messages alone, because ws_poll also counts frames that it does not
      // hand on.
      if (k.control) EXPECT_EQ(counted, got.size()) << k.scenario;  // every message counted is handed on
    }
    // Compares as many characters as the expected text has, so the fields after the pongs are left
    // out.
    EXPECT_EQ(p.result().substr(0, std::string(k.server_saw).size()), k.server_saw) << k.scenario;
  }
}

// Each peer spoils one part of the upgrade response, and ws_connect must fail with the reason for
// that part instead of returning a client.
TEST(WsRaw, HandshakeRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"status200", "unexpected HTTP status 200"},
      {"ext", "WebSocket handshake failed: server selected an extension we did not offer"},
      {"badaccept", "WebSocket handshake failed: bad Sec-WebSocket-Accept"},
      {"closehs", "WebSocket handshake failed: connection closed during handshake"},
      {"hugehead", "WebSocket handshake failed: upgrade response head too large"},
      {"noupgrade", "WebSocket handshake failed: missing Upgrade: websocket"},
      {"noconnection", "WebSocket handshake failed: missing Connection: Upgrade"},
  };
  for (const auto& [scenario, text] : cases) {
    Peer p("raw_ws_server.py", scenario);
    auto c = ws_connect(config(p.url()));
    ASSERT_FALSE(c.has_value()) << scenario;
    EXPECT_EQ(net_error_display(c.error()), text);
  }
  WsConfig bad = config("ws://127.0.0.1:1/");
  // The line break in the value would add a header line of its own to the request. The error is
  // about the header and not about a failed connection to port 1, so the check comes before
  // connecting.
  bad.headers = {{"Origin", "x\r\nEvil: 1"}};
  EXPECT_EQ(net_error_display(ws_connect(bad).error()), "protocol error: invalid request header");
  // An https URL is refused by its scheme, as a Url error.
  EXPECT_EQ(ws_connect(config("https://h/")).error().kind, NetErrorKind::Url);
}

TEST(WsFrame, EncodingAndMaskingKeysAreUnpredictable) {
  std::vector<uint8_t> out;
  // No mask key: 0x81 is the final-frame bit plus opcode 1, and 0x02 is the length with the mask
  // bit clear.
  encode_frame(out, 1, std::nullopt, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hi"), 2));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 0x02, 'h', 'i'}));
  out.clear();
  std::vector<uint8_t> big(70000, 0x55);
  encode_frame(out, 2, std::array<uint8_t, 4>{1, 2, 3, 4}, big);
  // 70000 does not fit in 16 bits, so the length byte is 127 and 8 length bytes follow. With the 4
  // key bytes the header is 14 bytes long and the payload starts at index 14.
  ASSERT_EQ(out.size(), 2 + 8 + 4 + 70000u);
  EXPECT_EQ(out[1], 0x80 | 127);
  EXPECT_EQ(out[14], 0x55 ^ 1);
  EXPECT_EQ(out[15], 0x55 ^ 2);
  // The key repeats every 4 bytes: 69999 % 4 is 3, so the last byte is masked with the fourth key
  // byte, 4.
  EXPECT_EQ(out[14 + 69999], 0x55 ^ 4);
  out.clear();
  std::vector<uint8_t> mid(300, 0);
  encode_frame(out, 1, std::array<uint8_t, 4>{9, 9, 9, 9}, mid);
  // From 126 up to 65535 the length byte is 126 and two big-endian bytes follow: 300 is 1 * 256 +
  // 44.
  EXPECT_EQ(out[1], 0x80 | 126);
  EXPECT_EQ((out[2] << 8) | out[3], 300);
  // Keys of consecutive frames differ (random, not a counter or a clock).
  WsClient c;
  std::set<uint32_t> keys;
  // ws_send_frame on a client without a connection still draws a key before failing to write.
  for (int i = 0; i < 200; ++i) {
    (void)ws_send_frame(c, 1, {});
    // With an empty payload a masked frame is 6 bytes, 2 of header and 4 of key, so the key starts
    // at offset 2.
    ASSERT_GE(c.sbuf.size(), 6u);
    uint32_t k;
    memcpy(&k, c.sbuf.data() + 2, 4);
    keys.insert(k);
  }
  // Allows for a few chance repeats, though even one is very unlikely among 200 random 32-bit
  // keys. A constant key would leave a set of size 1.
  EXPECT_GT(keys.size(), 190u);
}

}  // namespace
}  // namespace qx::net
