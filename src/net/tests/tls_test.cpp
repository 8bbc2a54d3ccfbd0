// HTTPS against real peers on loopback: nginx for the good paths, openssl s_server for failures.
#include <unistd.h>

#include <chrono>
#include <fstream>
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

// One CA per process, trusted before the first TLS connection.
test::TestCa& ca() {
  // The static local is built on the first call, so SSL_CERT_FILE is set before a fixture can get
  // a certificate from here, and so before a client connects to it. The object is never deleted,
  // which keeps its folder with the CA files in place until the process ends.
  static test::TestCa* c = [] {
    auto* x = new test::TestCa();
    x->trust();
    return x;
  }();
  return *c;
}

// An nginx with its own folder, port and certificate. The constructor works in a fixed order:
// issue the certificate, pick the port, write the served files and the configuration, start the
// process, then wait until it accepts connections. The files must be complete before the start,
// since the server reads them on its own from then on.
class Nginx {
 public:
  Nginx() {
    auto [crt, key] = ca().issue("nginx", "DNS:localhost,IP:127.0.0.1");
    // free_port closes its probe socket before it returns, so nginx can bind the same number.
    port_ = test::free_port();
    const auto www = dir_.path() / "www";
    std::filesystem::create_directories(www);
    std::filesystem::create_directories(dir_.path() / "tmp");
    // A large file with a known digest, and a text served through a filter so it goes out chunked.
    std::mt19937_64 rng(5);
    // 20971537 bytes. The odd 17 keeps the size from being a multiple of a power-of-two buffer, so
    // the last read is a partial one. The generator has a fixed seed, so the bytes are the same on
    // each run.
    big_.resize(20 * 1024 * 1024 + 17);
    for (auto& b : big_) b = uint8_t(rng());
    // The stream is a temporary: it is flushed and closed at the end of this statement, well
    // before nginx starts.
    std::ofstream(www / "big.bin", std::ios::binary).write(reinterpret_cast<const char*>(big_.data()), big_.size());
    chunked_text_.clear();
    // About 6.3 MB. Each line carries its own number, so a chunk that is lost, repeated or swapped
    // changes the text.
    for (int i = 0; i < 200000; ++i) chunked_text_ += "line " + std::to_string(i) + " of the chunked body\n";
    std::ofstream(www / "chunked.txt") << chunked_text_;
    const std::string d = dir_.path().string();
    std::ofstream conf(dir_.file("nginx.conf"));
    // A root master would otherwise run its workers as another user, who cannot enter the 0700
    // folder that mkdtemp makes. The temp paths lie in the same folder, so an ordinary user can
    // start nginx too. $connection is the connection's serial number, which lets a test see reuse.
    // The text has no 'zzz', so sub_filter leaves it unchanged, but the filter drops
    // Content-Length and the body goes out chunked.
    conf << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
         << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n access_log off;\n"
         << " client_body_temp_path " << d << "/tmp/body;\n proxy_temp_path " << d << "/tmp/proxy;\n"
         << " fastcgi_temp_path " << d << "/tmp/fcgi;\n uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
         << " scgi_temp_path " << d << "/tmp/scgi;\n"
         << " default_type application/octet-stream;\n keepalive_requests 1000;\n"
         << " server {\n  listen 127.0.0.1:" << port_ << " ssl;\n  server_name localhost;\n"
         << "  ssl_certificate " << crt << ";\n  ssl_certificate_key " << key << ";\n"
         << "  ssl_protocols TLSv1.2 TLSv1.3;\n  root " << www.string() << ";\n"
         << "  location = /conn { return 200 \"$connection\"; }\n"
         << "  location = /empty { return 204; }\n"
         << "  location = /chunked.txt { sub_filter_types *; sub_filter 'zzz' 'y'; sub_filter_once off;\n"
         << "    add_trailer X-Trailer \"t1\"; add_trailer X-Other \"t2\"; }\n"
         << " }\n}\n";
    // conf stays in scope past the start of nginx, so it has to be closed here to flush the
    // buffered text to disk.
    conf.close();
    // With "daemon off;" nginx stays the direct child, so the pid that Process signals and reaps
    // is the master's. The -e option sends errors from before the configuration is read to the
    // file that log() returns.
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx", "-p", d,
                                 "-c", dir_.file("nginx.conf"), "-e", dir_.file("error.log"), "-g", "daemon off;"},
        dir_.file("stdout.log"));
    // Kept as a flag because a fatal gtest assertion cannot be used in a constructor; the test
    // asserts ready() itself.
    ready_ = test::wait_listening(port_);
  }
  std::string base(const char* host = "localhost") const {
    return "https://" + std::string(host) + ":" + std::to_string(port_);
  }
  bool ready() const { return ready_; }
  const std::vector<uint8_t>& big() const { return big_; }
  const std::string& chunked_text() const { return chunked_text_; }
  std::string log() const { return test::slurp(dir_.file("error.log")); }

 private:
  // Declared before proc_, so it is destroyed after it: nginx has stopped before its folder is
  // removed.
  TempDir dir_;
  uint16_t port_ = 0;
  std::vector<uint8_t> big_;
  std::string chunked_text_;
  std::unique_ptr<Process> proc_;
  bool ready_ = false;
};

// One client makes all the requests but the last. A response whose end is misjudged would leave
// bytes behind and spoil the next one, so the order of bodies matters: none, chunked with
// trailers, large, then an error page.
TEST(Https, NginxKeepAliveChunkedTrailersEmptyAndLargeBodies) {
  Nginx n;
  ASSERT_TRUE(n.ready()) << n.log();
  HttpClient c(n.base());
  auto a = http_get(c, "/conn", 20s);
  ASSERT_TRUE(a.has_value()) << net_error_display(a.error());
  auto b = http_get(c, "/conn", 20s);
  ASSERT_TRUE(b.has_value()) << net_error_display(b.error());
  EXPECT_EQ(a->body_text(), b->body_text()) << "the second GET must reuse the connection";

  // A 204 has no body and no length header, so the client must know from the status that the
  // response is over. Waiting for a body would use up the 20 s.
  auto e = http_get(c, "/empty", 20s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->status, 204);
  EXPECT_TRUE(e->body.empty());

  auto ch = http_get(c, "/chunked.txt", 20s);
  ASSERT_TRUE(ch.has_value()) << net_error_display(ch.error());
  // Makes sure that the chunk decoder is what gets tested, and not a body with a plain length.
  EXPECT_EQ(header(*ch, "transfer-encoding"), std::optional<std::string_view>("chunked"));
  EXPECT_EQ(ch->body_text(), n.chunked_text());

  auto big = http_get(c, "/big.bin", 60s);
  ASSERT_TRUE(big.has_value()) << net_error_display(big.error());
  EXPECT_EQ(big->body.size(), n.big().size());
  EXPECT_EQ(sha256(big->body), sha256(n.big()));

  auto nf = http_get(c, "/missing", 20s);
  ASSERT_TRUE(nf.has_value());
  EXPECT_EQ(nf->status, 404);  // statuses are responses, not errors

  // The same serial number as at the start shows that the connection outlived all the responses in
  // between.
  auto d = http_get(c, "/conn", 20s);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->body_text(), a->body_text());

  // The one-shot request over TLS to the IP literal (the certificate names 127.0.0.1 too).
  auto one = http_request("GET", n.base("127.0.0.1") + "/conn", {}, nullptr, 20s);
  ASSERT_TRUE(one.has_value()) << net_error_display(one.error());
  // The one-shot request opens a connection of its own, so nginx reports another serial number.
  EXPECT_NE(one->body_text(), a->body_text());
}

// An openssl s_server with a given certificate. The extra arguments go at the end of the command
// line, which lets a case limit the protocol version. With -www it answers a GET with a status
// page and code 200.
class SServer {
 public:
  SServer(const std::string& crt, const std::string& key, std::vector<std::string> extra = {}) {
    port_ = test::free_port();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                     "-cert",   crt,        "-key",    key,
                                     "-www",    "-quiet"};
    for (auto& e : extra) argv.push_back(e);
    proc_ = std::make_unique<Process>(argv, dir_.file("log"));
    ready_ = test::wait_listening(port_);
  }
  std::string url(const char* host) const { return "https://" + std::string(host) + ":" + std::to_string(port_) + "/"; }
  bool ready() const { return ready_; }
  std::string log() const { return test::slurp(dir_.file("log")); }

 private:
  // Outlives proc_, as members are destroyed in reverse order, so the log's folder is there until
  // the server has ended.
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> proc_;
  bool ready_ = false;
};

// The certificate has an IP entry and no DNS entry, so the address must be matched against the IP
// entries.
TEST(Https, SServerAcceptsAMatchingIpCertificate) {
  auto [crt, key] = ca().issue("ip", "IP:127.0.0.1");
  SServer s(crt, key);
  ASSERT_TRUE(s.ready());
  auto r = http_request("GET", s.url("127.0.0.1"), {}, nullptr, 20s);
  ASSERT_TRUE(r.has_value()) << net_error_display(r.error());
  EXPECT_EQ(r->status, 200);
}

TEST(Https, VerificationFailuresGiveTlsErrors) {
  // Its trust() is not called, so SSL_CERT_FILE still names the shared CA.
  test::TestCa other;  // not trusted by the process
  // A null text means that the exact wording is not compared, just that it speaks of the protocol
  // version.
  struct Case {
    const char* name;
    std::pair<std::string, std::string> cert;
    const char* host;
    std::vector<std::string> extra;
    const char* text;
  };
  // Each case breaks one thing. The untrusted certificate has the right names but a foreign
  // issuer; the two wrong-name ones have the right issuer. The TLS 1.1 server needs security level
  // 0, as OpenSSL 3 does not allow that version at higher levels.
  const std::vector<Case> cases = {
      {"untrusted",
       ca().issue("untrusted", "DNS:localhost,IP:127.0.0.1", &other.ca_cert, &other.ca_key),
       "localhost",
       {},
       "TLS error: certificate verify failed: unable to get local issuer certificate"},
      {"wrongname",
       ca().issue("wrongname", "DNS:other.example"),
       "localhost",
       {},
       "TLS error: certificate verify failed: hostname mismatch"},
      {"wrongip",
       ca().issue("wrongip", "IP:127.0.0.2"),
       "127.0.0.1",
       {},
       "TLS error: certificate verify failed: IP address mismatch"},
      {"tls11",
       ca().issue("tls11", "DNS:localhost"),
       "localhost",
       {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
       nullptr},
  };
  for (const auto& c : cases) {
    SServer s(c.cert.first, c.cert.second, c.extra);
    ASSERT_TRUE(s.ready()) << c.name << s.log();
    const auto t0 = Clock::now();
    // The limit is twice the 60 s bound checked below, so a request that ran into it could not
    // pass.
    auto r = http_request("GET", s.url(c.host), {}, nullptr, 120s);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, NetErrorKind::Tls) << c.name << ": " << net_error_display(r.error());
    if (c.text) {
      EXPECT_EQ(net_error_display(r.error()), c.text) << c.name;
    } else {
      // TLS 1.1 is never offered: the server refuses the version.
      const std::string t = net_error_display(r.error());
      EXPECT_TRUE(t.find("protocol version") != std::string::npos ||
                  t.find("unsupported protocol") != std::string::npos)
          << t;
    }
    EXPECT_LT(Clock::now() - t0, 60s);  // a refusal, not the timeout
  }
}

// A TLS stream that ends without its close: a body the framing says is longer is an error; a
// body framed by the close is returned.
TEST(Https, TlsStreamCutWithoutCloseNotify) {
  auto [crt, key] = ca().issue("cut", "IP:127.0.0.1");
  for (const char* scenario : {"tlscutcl", "tlscutclose"}) {
    // A new folder for each scenario, so wait_file_line cannot pick up the port of the server
    // before.
    TempDir dir;
    Process server({test::python(), test::script("raw_http_server.py"), dir.file("port"), scenario, crt, key},
                   dir.file("log"));
    const std::string port = test::wait_file_line(dir.file("port"));
    ASSERT_FALSE(port.empty());
    auto r = http_request("GET", "https://127.0.0.1:" + port + "/", {}, nullptr, 20s);
    if (std::string_view(scenario) == "tlscutcl") {
      ASSERT_FALSE(r.has_value());
      // The handshake succeeded and the stream broke later, so this is an I/O error and not a TLS
      // one.
      EXPECT_EQ(r.error().kind, NetErrorKind::Io) << net_error_display(r.error());
      EXPECT_EQ(r.error().io.kind, IoKind::UnexpectedEof) << net_error_display(r.error());
    } else {
      ASSERT_TRUE(r.has_value()) << net_error_display(r.error());
      EXPECT_EQ(r->body_text(), "framed by the close");
    }
  }
}

TEST(Https, ListenerThatNeverAnswersTimesOutWithinTheDeadline) {
  // A listening socket that never accepts: TCP connects (the kernel's backlog), TLS never starts.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one and getsockname reads it back for the URL.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  const auto t0 = Clock::now();
  auto r = http_request("GET", url, {}, nullptr, 800ms);
  const auto took = Clock::now() - t0;
  // Closed before the assertions, because a fatal one returns from the test at once.
  close(fd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, NetErrorKind::Timeout) << net_error_display(r.error());
  // 50 ms below the 800 ms limit as slack; a connection that was refused at once would fail here.
  EXPECT_GE(took, 750ms);
  // generous: this catches a wait that ignores the deadline, not a slow scheduler (CI runs
  // every suite at once under sanitizers, and a loaded machine once took 3.25 s here)
  EXPECT_LT(took, 60s);  // the socket never answers: a wait past the deadline would not end
}

}  // namespace
}  // namespace qx::net
