/*
 * Exercises the HTTP/1.x client from its innermost parts outwards. Literal bytes go first to the
 * head and chunk parsers, then through a canned byte source into the response reader, and finally
 * whole requests run over loopback against a Python server that plays a named scenario. Failures
 * are matched by exact text or by error kind, so rewording a message in the client breaks tests
 * here. The tests share no state: those that need a server start their own and learn its port from
 * a file, which has to happen before a URL can be built.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "net/digest.hpp"
#include "net/http.hpp"
#include "net/tests/peers.hpp"

namespace qx::net {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::TempDir;

// One raw Python server per scenario, on its own port.
class RawServer {
 public:
  // Starts the script, then takes the port from the file that the script is told to use, so the
  // server picks the port and the tests need no fixed one.
  explicit RawServer(const std::string& scenario)
      : proc_({test::python(), test::script("raw_http_server.py"), dir_.file("port"), scenario}, dir_.file("log")) {
    // An empty line becomes port 0 instead of reaching std::stoi, which would throw on it; a test
    // can then check port() against 0.
    const std::string p = test::wait_file_line(dir_.file("port"));
    port_ = p.empty() ? 0 : std::stoi(p);
  }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  // Must stay declared before proc_: members are initialized in this order and the arguments of
  // proc_ call dir_.file(). Destruction runs in reverse, so proc_ is destroyed while the directory
  // object still exists.
  TempDir dir_;
  Process proc_;
  int port_ = 0;
};

// Sends a GET without extra headers and without a body; the path is fixed because the scenario,
// not the path, selects the answer.
std::expected<HttpResponse, NetError> get(const RawServer& s, Duration timeout = 10s) {
  return http_request("GET", s.url("/x"), {}, nullptr, timeout);
}

TEST(HttpParse, HeadStatusLineAndTokens) {
  // The value of A loses the blanks and the tab at its ends but keeps its inner space. "b:" is a
  // header with an empty value, which the lookup below tells apart from an absent header while
  // ignoring case.
  auto h = parse_head("HTTP/1.1 200 OK\r\nA:  x y \t\r\nb:\r\n\r\n");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->status_line, "HTTP/1.1 200 OK");
  ASSERT_EQ(h->headers.size(), 2u);
  EXPECT_EQ(h->headers[0].value, "x y");
  EXPECT_EQ(h->headers[1].value, "");
  EXPECT_EQ(header(h->headers, "B"), std::optional<std::string_view>(""));
  // Whitespace before the colon counts as part of the name and is refused, unlike whitespace
  // around the value, which is trimmed.
  EXPECT_EQ(parse_head("HTTP/1.1 200 OK\r\nBad\t: x\r\n\r\n").error(), std::string_view("bad header name"));
  EXPECT_EQ(parse_head("HTTP/1.1 200 OK\r\n: x\r\n\r\n").error(), std::string_view("bad header name"));
  EXPECT_EQ(parse_status_line("HTTP/1.0 404 Not Found").value(), 404);
  // The code is judged by three characters: "+99" has three and reads as 99, while the bare "99"
  // further down has two and is refused.
  EXPECT_EQ(parse_status_line("HTTP/1.1 +99").value(), 99);
  // An empty minor version passes, but the dot is required: "HTTP/1" below is not taken as a
  // status line.
  EXPECT_EQ(parse_status_line("HTTP/1. 200").value(), 200);
  EXPECT_EQ(parse_status_line("HTTP/1.1").error(), std::string_view("missing status code"));
  EXPECT_EQ(parse_status_line("HTTP/1.1 99").error(), std::string_view("bad status code"));
  EXPECT_EQ(parse_status_line("HTTP/1").error(), std::string_view("not an HTTP/1.x status line"));
  EXPECT_TRUE(header_has_token("keep-alive, Close", "close"));
  EXPECT_TRUE(header_has_token("Upgrade", "upgrade"));
  // The bytes C2 A0 are a no-break space in UTF-8, so trimming around a token covers more than
  // ASCII blanks.
  EXPECT_TRUE(header_has_token("a,\xc2\xa0upgrade ", "upgrade"));
  // Tokens are compared whole; a prefix match would wrongly read "closed" as a request to close.
  EXPECT_FALSE(header_has_token("closed", "close"));
}

TEST(HttpChunks, DecoderStatesByteAtATime) {
  // Sizes are hexadecimal: E is 14, the length of " in\r\n\r\nchunks.", whose inner line ends must
  // pass through as data. The extension ";x=1" and the trailer "T: 1" are consumed without
  // reaching the output, and "rest" lies beyond the end of the body.
  const std::string body = "4;x=1\r\nwiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\nrest";
  ChunkDecoder d;
  std::vector<uint8_t> out;
  size_t used = 0;
  // Feeding single bytes makes the decoder carry its state across calls at every possible split.
  // The loop ends on done(), so "rest" is not offered.
  for (size_t i = 0; i < body.size() && !d.done(); ++i) {
    auto r = d.feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()) + i, 1), out);
    ASSERT_TRUE(r.has_value()) << r.error();
    used += *r;
  }
  EXPECT_TRUE(d.done());
  EXPECT_EQ(std::string(out.begin(), out.end()), "wikipedia in\r\n\r\nchunks.");
  // The 4 bytes of "rest" are left over; a count that is too high would swallow bytes after the
  // body.
  EXPECT_EQ(used, body.size() - 4);
  // Each text ends where its error must already be known. In the last one, 10000001 is hexadecimal
  // for 268435457, one more than 256 MiB, and the size line alone is enough for the refusal,
  // before data is stored.
  const std::pair<const char*, const char*> bad[] = {{"x\r\n", "missing chunk size"},
                                                     {"1x\r\n", "bad chunk size"},
                                                     {"1 \n", "bare LF in chunk header"},
                                                     {"1\rx", "expected LF after chunk size"},
                                                     {"1\r\nab", "expected CRLF after chunk data"},
                                                     {"1\r\na\rx", "expected CRLF after chunk data"},
                                                     {"0\r\nT\rx", "expected LF after trailer"},
                                                     {"0\r\n\rx", "expected final CRLF"},
                                                     {"1234567890abcdef\r\n", "chunk size too large"},
                                                     {"10000001\r\n", "response body too large"}};
  for (const auto& [text, err] : bad) {
    ChunkDecoder e;
    std::vector<uint8_t> o;
    auto r = e.feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), strlen(text)), o);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_STREQ(r.error(), err) << text;
  }
}

// Canned response bytes, handed out a few at a time.
class CannedResponse final : public ResponseSource {
 public:
  // Takes the bytes by value and moves them in, so a source does not depend on the string it was
  // built from.
  explicit CannedResponse(std::string bytes) : bytes_(std::move(bytes)) {}
  // Nothing here waits, so the time-out is accepted and ignored; the 10 s deadlines in the tests
  // leave ample room.
  std::expected<void, IoError> set_recv_timeout(Duration) override { return {}; }
  std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
    // At most 7 bytes per read, so heads, chunk lines and bodies arrive split across calls. Once
    // the bytes are used up the result is 0, which stands for the end of the stream and completes
    // a body that has no length of its own.
    const size_t k = std::min<size_t>({buf.size(), bytes_.size() - pos_, 7});
    std::memcpy(buf.data(), bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

TEST(HttpBodyCap, ACallersLimitHoldsForEveryFraming) {
  // Pairs of 10 and 11 body bytes for the three framings: a declared length, chunks (6 + 4 against
  // 6 + 5) and a body that runs to the close. The limit of 10 is inclusive.
  const struct {
    const char* response;
    bool fits;  // within a 10-byte limit
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n4\r\n6789\r\n0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\n\r\n0123456789", true},
      {"HTTP/1.1 200 OK\r\n\r\n0123456789a", false},
  };
  for (const auto& c : cases) {
    CannedResponse src(c.response);
    auto r = read_response_from(src, Clock::now() + 10s, 10);
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << c.response;
      EXPECT_EQ(r->body_text().substr(0, 6), "012345") << c.response;
    } else {
      ASSERT_FALSE(r.has_value()) << c.response;
      // The predicate and the displayed text are both checked, since callers can rely on either
      // one to recognize the cap.
      EXPECT_TRUE(is_body_too_large(r.error())) << c.response;
      EXPECT_EQ(net_error_display(r.error()), "protocol error: response body too large");
    }
  }
  // A caller who asks gets the refused answer's status and headers, never its body; the
  // refusal stays an error.
  for (const auto& c : cases) {
    std::string response = c.response;
    // Offset 9 is just past "HTTP/1.1 ", and "429 No" is as long as the "200 OK" it replaces. The
    // first line end therefore stays at 15 and the new header goes in at 17, directly below the
    // status line.
    response.replace(9, 6, "429 No").insert(response.find("\r\n") + 2, "Retry-After: 120\r\n");
    CannedResponse src(response);
    HttpResponse head;
    // Filled beforehand so that the final check proves the body was cleared, not merely left
    // alone.
    head.body = {1, 2, 3};
    // The 0 gives answers outside 200..299 no limit of their own: the 429 answers with 11 bytes
    // are still refused by the 10.
    auto r = read_response_from(src, Clock::now() + 10s, 10, 0, &head);
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << response;
      EXPECT_EQ(head.status, 0) << response;  // untouched when nothing was refused
      continue;
    }
    ASSERT_FALSE(r.has_value()) << response;
    EXPECT_TRUE(is_body_too_large(r.error())) << response;
    EXPECT_EQ(head.status, 429) << response;
    EXPECT_EQ(header(head, "retry-after"), std::optional<std::string_view>("120")) << response;
    EXPECT_TRUE(head.body.empty()) << response;
  }
  // Other protocol errors are not the cap.
  EXPECT_FALSE(is_body_too_large(NetError::protocol("bad chunk size")));
  // A limit of its own for answers outside 200..299: their status decides, not their length.
  for (const char* response :
       {"HTTP/1.1 404 Not Found\r\nContent-Length: 11\r\n\r\n0123456789a", "HTTP/1.1 500 Oops\r\n\r\n0123456789a"}) {
    CannedResponse src(response);
    // With 100 as the separate limit, 11 bytes pass for a 404 or a 500 although they exceed the
    // ordinary 10. The 200 answer below, with the same body and limits, is refused.
    auto r = read_response_from(src, Clock::now() + 10s, 10, 100);
    ASSERT_TRUE(r.has_value()) << response;
    EXPECT_EQ(r->body_text(), "0123456789a");
  }
  CannedResponse ok("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a");
  EXPECT_FALSE(read_response_from(ok, Clock::now() + 10s, 10, 100).has_value());
}

TEST(HttpRaw, MalformedResponsesGiveTheirTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"head70k", "protocol error: response head too large"},
      {"chunk16", "protocol error: chunk size too large"},
      {"barelf", "protocol error: bad chunk size"},
      {"barelfext", "protocol error: bare LF in chunk header"},
      {"clminus1", "protocol error: bad Content-Length"},
      {"clempty", "protocol error: bad Content-Length"},
      {"clhuge", "protocol error: response body too large"},
      {"spacename", "protocol error: bad header name"},
      {"nocolon", "protocol error: header line without ':'"},
      {"http2", "protocol error: not an HTTP/1.x status line"},
      {"status4", "protocol error: bad status code"},
      {"versiononly", "protocol error: missing status code"},
      {"notutf8", "protocol error: head is not UTF-8"},
      {"closecl", "protocol error: connection closed before Content-Length bytes"},
      {"closechunked", "protocol error: connection closed inside a chunked body"},
      {"closehead", "protocol error: connection closed before the response head"},
  };
  for (const auto& [scenario, text] : cases) {
    // A fresh server per scenario; the port check that follows reports a failed start as such
    // instead of as a wrong protocol error.
    RawServer s(scenario);
    ASSERT_NE(s.port(), 0);
    auto r = get(s);
    ASSERT_FALSE(r.has_value()) << scenario;
    EXPECT_EQ(net_error_display(r.error()), text) << scenario;
  }
}

TEST(HttpRaw, FramingCases) {
  struct Case {
    const char* scenario;
    uint16_t status;
    const char* body;
  };
  // 204 and 304 must yield an empty body, and a status of 999 is passed on to the caller, not
  // refused.
  const Case cases[] = {
      {"clplus5", 200, "hello"},
      {"clextra", 200, "abc"},
      {"chunk15", 200, "abc"},
      {"chunkext", 200, "abcde"},
      {"trailers", 200, "wikipedia"},
      {"gzipchunked", 200, "abc"},
      {"chunkedgzip", 200, "abcd"},
      {"interim", 200, "ok"},
      {"204", 204, ""},
      {"304", 304, ""},
      {"closebody", 200, "until the close"},
      {"resetclosebody", 200, "before the reset"},
      {"status999", 999, ""},
  };
  for (const auto& c : cases) {
    RawServer s(c.scenario);
    // Taken after the server is up, so the start of the Python process does not count towards the
    // 20 s bound.
    const auto t0 = Clock::now();
    // The time-out is far above the 30 s idle close on purpose: a client that waits for the close
    // would still succeed and then be caught by the elapsed time below.
    auto r = get(s, 120s);
    ASSERT_TRUE(r.has_value()) << c.scenario << ": " << net_error_display(r.error());
    EXPECT_EQ(r->status, c.status) << c.scenario;
    EXPECT_EQ(r->body_text(), c.body) << c.scenario;
    // Bodies framed by their head return without waiting for the server to close (it
    // closes an idle connection after 30 s).
    if (std::string_view(c.scenario).find("close") == std::string_view::npos) {
      // Scenarios with "close" in their name are exempt, because there the end of the connection
      // is what ends the body.
      EXPECT_LT(Clock::now() - t0, 20s) << c.scenario;
    }
  }
}

// The counterpart of "resetclosebody" above: where a length or chunks say how much is due, a reset
// before that point must not pass for a complete body.
TEST(HttpRaw, BodyCutShortByResetIsAnError) {
  for (const char* scenario : {"resetcl", "resetchunked"}) {
    RawServer s(scenario);
    auto r = get(s);
    ASSERT_FALSE(r.has_value()) << scenario;
    EXPECT_EQ(r.error().kind, NetErrorKind::Io) << net_error_display(r.error());
    EXPECT_EQ(r.error().io.kind, IoKind::ConnectionReset);
  }
}

TEST(HttpRaw, RequestHeadBytes) {
  RawServer s("echo");
  const HttpHeader hs[] = {{"user-AGENT", "mine/1"}, {"X-Key", "v"}};
  const std::string body = "{\"a\":1}";
  // The "echo" scenario answers with the request head it received, so the response body can be
  // compared byte for byte with the text below. The caller's "user-AGENT" takes the place of the
  // default one despite its case, the caller's headers keep their order, and the 7 is the size of
  // {"a":1}.
  auto r = http_post(s.url("/p?q=1"), hs, "application/json", as_bytes(body), 10s);
  ASSERT_TRUE(r.has_value()) << net_error_display(r.error());
  const std::string want = "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                           "\r\nConnection: close\r\nAccept-Encoding: identity\r\nAccept: */*\r\n"
                           "user-AGENT: mine/1\r\nX-Key: v\r\nContent-Type: application/json\r\n"
                           "Content-Length: 7\r\n\r\n";
  EXPECT_EQ(r->body_text(), want);
  auto g = http_request("GET", s.url(), {}, nullptr, 10s);
  ASSERT_TRUE(g.has_value());
  // Without a caller's User-Agent the default appears. The blank line directly after Accept shows
  // that a request with a null body sends neither Content-Type nor Content-Length.
  EXPECT_NE(g->body_text().find("\r\nUser-Agent: qx-net/0.1\r\nAccept: */*\r\n\r\n"), std::string_view::npos);
}

TEST(HttpRaw, InjectionIsRefusedBeforeConnecting) {
  // Port 1 is closed: a refusal that connected first would be a connection error instead.
  const std::string url = "http://127.0.0.1:1/";
  // Line breaks and NUL bytes are tried in values and names, plus a colon in a name and an empty
  // name. The strings with a NUL carry an explicit length, since a plain literal would end at it.
  const std::vector<std::vector<HttpHeader>> bad = {
      {{"X", "a\r\nEvil: 1"}}, {{"X", "a\nb"}}, {{"X", std::string("a\0b", 3)}}, {{"X\r\nEvil", "1"}},
      {{"X:Y", "1"}},          {{"", "1"}},     {{std::string("X\0", 2), "1"}}};
  for (const auto& hs : bad) {
    auto r = http_request("GET", url, hs, nullptr, 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(net_error_display(r.error()), "protocol error: invalid request header");
  }
  auto p = http_post(url, {}, "text/plain\r\nX: 1", as_bytes("x"), 5s);
  EXPECT_EQ(net_error_display(p.error()), "protocol error: invalid request header");
  // A request's content type may come from a data source's own headers: a NUL there is
  // refused as in a header.
  const HttpBody nul_type{std::string_view("text/plain\0", 11), as_bytes("x")};
  auto b = http_request("POST", url, {}, &nul_type, 5s);
  EXPECT_EQ(net_error_display(b.error()), "protocol error: invalid request header");
  // The method is the caller's own fixed word: it is not examined, so these reach the
  // connection (refused by the closed port).
  const std::string_view methods[] = {"", std::string_view("GE\0T", 4), "PATCH"};
  for (const std::string_view method : methods) {
    auto r = http_request(method, url, {}, nullptr, 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().kind, NetErrorKind::Protocol) << net_error_display(r.error());
  }
  // The target cannot carry them either: the URL parser refuses control bytes.
  auto t = http_request("GET", "http://127.0.0.1:1/a\r\nX: 1", {}, nullptr, 5s);
  EXPECT_EQ(t.error().kind, NetErrorKind::Url);
}

// A real connection whose waits are counted: each receive, and whether the time-out it was
// given reaches past the deadline (beyond the whole millisecond the socket rounds up to).
class CountedWaits final : public ResponseSource {
 public:
  CountedWaits(Conn& c, Deadline deadline) : c_(c), deadline_(deadline) {}
  std::expected<void, IoError> set_recv_timeout(Duration d) override {
    // Compares the requested wait with what was left when the last read ended. If 695 ms were
    // left, up to 696 ms passes, but asking for the full 700 ms again is counted.
    if (d > deadline_ - since_ + 1ms) ++past_deadline;
    return c_.set_recv_timeout(d);
  }
  std::expected<size_t, IoError> read(std::span<uint8_t> buf) override {
    // Counted before the call, so a read that ends in a time-out is included.
    ++waits;
    auto r = c_.read(buf);
    since_ = Clock::now();
    return r;
  }
  int waits = 0;
  int past_deadline = 0;

 private:
  // Held by reference: the connection has to outlive this wrapper.
  Conn& c_;
  Deadline deadline_;
  Deadline since_ = Clock::now();  // no time-out set later can be owed more than what is left now
};

// A server that never answers: the request ends in a time-out (not the close that comes
// 30 s later), and the deadline is applied once: one wait that reaches no further.
TEST(HttpRaw, SilentServerTimesOutWithinTheDeadline) {
  RawServer s("silent");
  auto r = get(s, 700ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, NetErrorKind::Timeout) << net_error_display(r.error());

  // The exchange is repeated by hand so that the counter can sit between the connection and the
  // response reader. One deadline covers connecting, sending and reading.
  const Deadline deadline = deadline_after(700ms);
  auto url = parse_url(s.url("/x"), true);
  ASSERT_TRUE(url.has_value());
  auto conn = net_connect(*url, deadline);
  ASSERT_TRUE(conn.has_value()) << net_error_display(conn.error());
  const std::string head = "GET /x HTTP/1.1\r\nHost: " + url->host_header + "\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(conn->write_all(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size())));
  CountedWaits waits(*conn, deadline);
  auto answer = read_response_from(waits, deadline);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, NetErrorKind::Timeout) << net_error_display(answer.error());
  // A second wait would mean that the reader tried again after its time-out.
  EXPECT_EQ(waits.waits, 1);
  EXPECT_EQ(waits.past_deadline, 0);
}

TEST(HttpClientKeepAlive, StaleConnectionIsReplacedOnce) {
  RawServer s("stale");
  HttpClient c("http://127.0.0.1:" + std::to_string(s.port()));
  auto r1 = http_get(c, "/a", 10s);
  ASSERT_TRUE(r1.has_value()) << net_error_display(r1.error());
  // The server numbers its connections in the body, which lets the test see whether a request used
  // a new one.
  EXPECT_EQ(r1->body_text(), "conn 1");
  EXPECT_TRUE(c.conn.has_value());
  // The server has closed the kept connection: the first attempt fails, a new one answers.
  const auto until = Clock::now() + 60s;
  auto r2 = http_get(c, "/b", 120s);
  ASSERT_TRUE(r2.has_value()) << net_error_display(r2.error());
  EXPECT_EQ(r2->body_text(), "conn 2");
  // The request itself may take 120 s, so this tighter bound of 60 s catches a client that gets
  // its answer but lingers on the dead connection first.
  EXPECT_LT(Clock::now(), until);

  RawServer closing("closehdr");
  HttpClient k("http://127.0.0.1:" + std::to_string(closing.port()));
  auto r3 = http_get(k, "/", 10s);
  ASSERT_TRUE(r3.has_value());
  EXPECT_FALSE(k.conn.has_value());  // "Connection: close" drops it
  // A failure on a fresh connection is not retried and leaves no connection.
  HttpClient dead("http://127.0.0.1:1");
  EXPECT_FALSE(http_get(dead, "/", 5s).has_value());
  EXPECT_FALSE(dead.conn.has_value());
}

}  // namespace
}  // namespace qx::net
