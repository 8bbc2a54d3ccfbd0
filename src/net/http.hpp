#pragma once
// Blocking HTTP/1.1 client: one-shot requests and a keep-alive GET client, each call under one
// deadline; responses are read whole into memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/conn.hpp"

namespace qx::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

inline constexpr size_t kMaxResponseBody = 268'435'456;  // 256 MiB
inline constexpr size_t kMaxResponseHead = 65'536;

struct HttpResponse {
  uint16_t status = 0;
  std::vector<HttpHeader> headers;  // in order received; values trimmed of spaces and tabs
  std::vector<uint8_t> body;
  std::string_view body_text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

// A request body: its content type and bytes.
struct HttpBody {
  std::string_view content_type;
  std::span<const uint8_t> bytes;
};

// One request on a new connection ("Connection: close"); the connection is closed afterwards.
// Refuses CR, LF and NUL in the method and in every header name and value, and ":" or an empty
// header name, with Protocol "invalid request header" before connecting. A body longer than
// `max_body` is refused as soon as that is known (from Content-Length, a chunk size or the bytes
// read), so a caller expecting a small answer never holds a large one. `max_failure_body`,
// when not 0, is the limit for answers outside 200..299 instead. A refused body is still an
// error; when `refused_head` is given, it receives that answer's status and headers (no body),
// for a caller that must act on the status whatever the body.
std::expected<HttpResponse, NetError> http_request(std::string_view method, std::string_view url,
                                                   std::span<const HttpHeader> headers, const HttpBody* body,
                                                   Duration timeout, size_t max_body = kMaxResponseBody,
                                                   size_t max_failure_body = 0, HttpResponse* refused_head = nullptr);
// True for the error of a response body longer than the call allowed.
bool is_body_too_large(const NetError& e);
// POST with a body.
std::expected<HttpResponse, NetError> http_post(std::string_view url, std::span<const HttpHeader> headers,
                                                std::string_view content_type, std::span<const uint8_t> body,
                                                Duration timeout);

// Keep-alive GET client bound to one base URL; used by one thread at a time.
struct HttpClient {
  explicit HttpClient(std::string base) : base_url(std::move(base)) {}
  std::string base_url;
  std::optional<Conn> conn;
};
// GET base_url + path over the client's connection; a reused connection that fails is replaced
// once.
std::expected<HttpResponse, NetError> http_get(HttpClient& client, std::string_view path, Duration timeout);

// The value of the first header with that name (ASCII case ignored).
std::optional<std::string_view> header(std::span<const HttpHeader> headers, std::string_view name);
inline std::optional<std::string_view> header(const HttpResponse& r, std::string_view name) {
  return header(r.headers, name);
}

struct ParsedHead {
  std::string_view status_line;
  std::vector<HttpHeader> headers;
};
// Parses a complete head (with its final blank line); errors are static texts.
std::expected<ParsedHead, const char*> parse_head(std::string_view head);
// The status code of an HTTP/1.x status line.
std::expected<uint16_t, const char*> parse_status_line(std::string_view line);
// True when one comma-separated item of the value equals the token (ASCII case ignored).
bool header_has_token(std::string_view value, std::string_view token);
// The request-header check shared with the WebSocket upgrade.
bool request_headers_valid(std::span<const HttpHeader> headers);

// Incremental decoder of a chunked body.
class ChunkDecoder {
 public:
  explicit ChunkDecoder(size_t max_body = kMaxResponseBody) : max_body_(max_body) {}
  // Consumes input, appending chunk data to body; returns the bytes consumed (less than the
  // input only when done) or a protocol error text.
  std::expected<size_t, const char*> feed(std::span<const uint8_t> in, std::vector<uint8_t>& body);
  bool done() const { return state_ == 10; }

 private:
  size_t max_body_;
  uint64_t size_ = 0;
  uint32_t digits_ = 0;
  int state_ = 0;
};

// Reads one response (interim 1xx skipped) from a connection within the deadline.
// `max_failure_body`, when not 0, replaces `max_body` for answers outside 200..299;
// `refused_head` as for http_request.
std::expected<HttpResponse, NetError> read_response(Conn& conn, Deadline deadline, size_t max_body = kMaxResponseBody,
                                                    size_t max_failure_body = 0, HttpResponse* refused_head = nullptr);

// Where read_response_from takes its bytes: a connection, or canned bytes in tests and fuzzing.
class ResponseSource {
 public:
  virtual ~ResponseSource() = default;
  virtual std::expected<void, IoError> set_recv_timeout(Duration d) = 0;
  // One receive; 0 means the peer closed.
  virtual std::expected<size_t, IoError> read(std::span<uint8_t> buf) = 0;
};
std::expected<HttpResponse, NetError> read_response_from(ResponseSource& src, Deadline deadline,
                                                         size_t max_body = kMaxResponseBody,
                                                         size_t max_failure_body = 0,
                                                         HttpResponse* refused_head = nullptr);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD: response
// bodies are read as text this way before they are parsed or shown.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qx::net
