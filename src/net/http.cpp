// HTTP/1.1 client. Framing: 1xx interim responses are skipped; 101, 204 and 304 have no body;
// a chunked Transfer-Encoding wins over Content-Length; otherwise Content-Length; otherwise the
// body runs to the close. A body that the framing says is longer than what arrived is an error
// whichever way the connection ended (close, reset, or TLS stream cut without its close), so a
// truncated response never passes for a complete one; only a close-framed body ends at the close.
#include "net/http.hpp"
#include "core/trim.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace qx::net {
namespace {

// One text object, so that a body over the caller's limit can be told apart by address.
constexpr const char* kBodyTooLarge = "response body too large";

// Only ASCII letters are folded, without regard to the locale; any other byte must match exactly.
// Header names, the chunked coding and connection tokens are compared this way.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_ctl(std::string_view s) {
  // The length 3 is given explicitly because the set contains a zero byte, at which a plain C
  // string would end. Other control characters, such as a tab, are let through.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void append(std::string& out, std::string_view s) {
  out.append(s.data(), s.size());
}

std::span<const uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

NetError proto(const char* t) {
  return NetError::protocol(t);
}

}  // namespace

// A colon inside a name would move the point where the receiver splits name from value. An empty
// value is allowed, an empty name is not.
bool request_headers_valid(std::span<const HttpHeader> headers) {
  for (const auto& h : headers) {
    if (h.name.empty() || h.name.find(':') != std::string::npos || has_ctl(h.name) || has_ctl(h.value)) return false;
  }
  return true;
}

// The first match wins when a header is repeated. The returned view points into the given headers,
// so they must outlive it and stay unchanged while it is used.
std::optional<std::string_view> header(std::span<const HttpHeader> headers, std::string_view name) {
  for (const auto& h : headers)
    if (ieq(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// Splits the head at each CRLF: the first piece is the status line and the rest are headers in
// order of arrival, duplicates included. One bad line fails the whole head.
std::expected<ParsedHead, const char*> parse_head(std::string_view head) {
  if (!core::utf8_valid(head)) return std::unexpected("head is not UTF-8");
  ParsedHead out;
  size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view piece = head.substr(pos, end - pos);
    // After the last piece this moves pos beyond the end of the text, which ends the loop. A head
    // that ends in CRLF gives one more, empty piece first.
    pos = end + 2;
    if (first) {
      out.status_line = piece;
      first = false;
      continue;
    }
    // read_response_from passes the head together with its closing blank line, so empty pieces are
    // normal here.
    if (piece.empty()) continue;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return std::unexpected("header line without ':'");
    const std::string_view name = piece.substr(0, colon);
    // Space between the name and the colon is refused rather than trimmed, since programs that
    // read such a line differently could disagree about the framing.
    if (name.empty() || name.back() == ' ' || name.back() == '\t') return std::unexpected("bad header name");
    out.headers.push_back({std::string(name), std::string(core::trim_space_tab(piece.substr(colon + 1)))});
  }
  return out;
}

std::expected<uint16_t, const char*> parse_status_line(std::string_view line) {
  const size_t s1 = line.find(' ');
  // Without a space s1 is npos and the version is the whole line. That lets the checks below tell
  // a line that isn't HTTP/1.x from one that only lacks its code.
  const std::string_view version = line.substr(0, s1);
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return std::unexpected("not an HTTP/1.x status line");
  if (s1 == std::string_view::npos) return std::unexpected("missing status code");
  std::string_view rest = line.substr(s1 + 1);
  const std::string_view code = rest.substr(0, rest.find(' '));
  // Three characters at most keep the value at or below 999, so the conversion to 16 bits loses
  // nothing. The reason text after the second space is ignored and may be missing.
  if (code.size() != 3) return std::unexpected("bad status code");
  std::string_view digits = code;
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("bad status code");
  unsigned v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("bad status code");
    v = v * 10 + unsigned(c - '0');
  }
  return uint16_t(v);
}

// Goes through a comma-separated list and compares each trimmed item as a whole. "keep-alive,
// Close" contains the token "close", while "closed" does not.
bool header_has_token(std::string_view value, std::string_view token) {
  size_t pos = 0;
  for (;;) {
    const size_t comma = value.find(',', pos);
    const std::string_view item =
        core::trim_unicode_white(value.substr(pos, comma == std::string_view::npos ? value.npos : comma - pos));
    if (ieq(item, token)) return true;
    if (comma == std::string_view::npos) return false;
    pos = comma + 1;
  }
}

// All progress is kept in the members, so the input may be cut anywhere, even between CR and LF. A
// normal chunk goes through states 0, 2, 3, 4, 5 and back to 0, with state 1 skipping an
// extension. A zero size leads from 2 to 6, where trailer lines loop through 7 and 8, and the
// final CRLF goes through 9 to 10. For "3", CRLF, "abc", CRLF, "0", CRLF, CRLF the body is "abc".
// On an error, body may already hold earlier chunks.
std::expected<size_t, const char*> ChunkDecoder::feed(std::span<const uint8_t> in, std::vector<uint8_t>& body) {
  size_t i = 0;
  const size_t n = in.size();
  // State 10 means the body is complete. Bytes after it are left alone, so the returned count can
  // be smaller than the input.
  while (i < n && state_ != 10) {
    const uint8_t c = in[i];
    switch (state_) {
      case 0: {
        int d = -1;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        if (d >= 0) {
          // Fifteen hexadecimal digits stay below 2^60, so size_ can't overflow. Leading zeros
          // count towards the limit.
          if (digits_ == 15) return std::unexpected("chunk size too large");
          size_ = size_ * 16 + uint64_t(d);
          ++digits_;
        } else if (digits_ == 0) {
          return std::unexpected("missing chunk size");
        } else if (c == ' ' || c == '\t' || c == ';') {
          state_ = 1;
        } else if (c == '\r') {
          state_ = 2;
        } else {
          return std::unexpected("bad chunk size");
        }
        ++i;
        break;
      }
      case 1:
        if (c == '\r')
          state_ = 2;
        else if (c == '\n')
          return std::unexpected("bare LF in chunk header");
        ++i;
        break;
      case 2:
        if (c != '\n') return std::unexpected("expected LF after chunk size");
        if (size_ == 0) {
          state_ = 6;
        } else {
          // The size is checked as soon as it is announced, before its data is stored. With a
          // limit of 100 and 90 bytes held, a chunk of 11 is refused and one of 10 accepted. The
          // inner min keeps the subtraction from wrapping below zero.
          if (size_ > max_body_ - std::min(body.size(), max_body_)) return std::unexpected(kBodyTooLarge);
          state_ = 3;
        }
        ++i;
        break;
      case 3: {
        // Takes what the chunk still needs or what the input still has, whichever is less. A chunk
        // longer than the input stays in this state, and size_ carries the remainder to the next
        // call.
        const size_t take = size_t(std::min<uint64_t>(size_, n - i));
        body.insert(body.end(), in.begin() + i, in.begin() + i + take);
        i += take;
        size_ -= take;
        if (size_ == 0) state_ = 4;
        break;
      }
      case 4:
        if (c != '\r') return std::unexpected("expected CRLF after chunk data");
        state_ = 5;
        ++i;
        break;
      case 5:
        if (c != '\n') return std::unexpected("expected CRLF after chunk data");
        // Size and digit count start afresh for each chunk; otherwise the next size would be
        // appended to the old digits.
        size_ = 0;
        digits_ = 0;
        state_ = 0;
        ++i;
        break;
      case 6:
        // A CR at the start of a line begins the closing blank line. Any other byte begins a
        // trailer line, whose content is skipped and never stored.
        state_ = c == '\r' ? 9 : 7;
        ++i;
        break;
      case 7:
        if (c == '\r') state_ = 8;
        ++i;
        break;
      case 8:
        if (c != '\n') return std::unexpected("expected LF after trailer");
        state_ = 6;
        ++i;
        break;
      case 9:
        if (c != '\n') return std::unexpected("expected final CRLF");
        state_ = 10;
        ++i;
        break;
    }
  }
  return i;
}

namespace {

// The receive buffer of one response: grows with what it holds (16 KiB reads up to 32 KiB held,
// then half of what is held, at most 1 MiB per read).
struct RecvBuf {
  // The vector's size is the room available, while len counts the bytes received. What lies beyond
  // len is not part of the response.
  std::vector<uint8_t> data;
  size_t len = 0;

  RecvBuf() { data.resize(32'768); }

  std::expected<size_t, NetError> read_more(ResponseSource& conn, Deadline deadline) {
    // The remaining time is worked out again for every read, so a peer that sends a few bytes at a
    // time can't stretch the response past the deadline. The explicit check is needed because
    // socket_timeout_left never returns less than 1 ms.
    if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
    if (auto r = conn.set_recv_timeout(socket_timeout_left(deadline)); !r)
      return std::unexpected(net_error_from_io(r.error()));
    // At the switch both formulas give 16384, so the read size never drops as the buffer fills.
    // With 100000 bytes held the next read asks for up to 50000; from 2 MiB on the cap applies.
    size_t want = len <= 32'769 ? 16'384 : len / 2;
    want = std::min<size_t>(want, 1'048'576);
    // Growing to at least double keeps the total copying in proportion to the bytes received.
    // Growth may move the storage, so a view taken before this call must not be used after it.
    if (data.size() < len + want) data.resize(std::max(len + want, data.size() * 2));
    auto r = conn.read(std::span<uint8_t>(data.data() + len, want));
    if (!r) return std::unexpected(net_error_from_io(r.error()));
    len += *r;
    return *r;
  }
  std::string_view view(size_t from, size_t to) const {
    return {reinterpret_cast<const char*>(data.data()) + from, to - from};
  }
};

std::expected<uint64_t, NetError> parse_content_length(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::unexpected(proto("bad Content-Length"));
  uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::unexpected(proto("bad Content-Length"));
    const uint64_t d = uint64_t(c - '0');
    // Tests for overflow before multiplying. 18446744073709551615, the largest 64-bit value, is
    // accepted; with a last digit of 6 the limit is one below n and the value is refused.
    if (n > (UINT64_MAX - d) / 10) return std::unexpected(proto("bad Content-Length"));
    n = n * 10 + d;
  }
  return n;
}

// Only the last coding decides the framing: "gzip, chunked" counts as chunked, "chunked, gzip"
// does not and falls through to the other framing rules.
bool last_item_is_chunked(std::string_view te) {
  const size_t comma = te.rfind(',');
  const std::string_view last = comma == std::string_view::npos ? te : te.substr(comma + 1);
  return ieq(core::trim_unicode_white(last), "chunked");
}

// Borrows the connection without owning it. The indirection lets read_response_from run on any
// byte source, such as the canned input of the fuzz target.
class ConnSource final : public ResponseSource {
 public:
  explicit ConnSource(Conn& c) : c_(c) {}
  std::expected<void, IoError> set_recv_timeout(Duration d) override { return c_.set_recv_timeout(d); }
  std::expected<size_t, IoError> read(std::span<uint8_t> buf) override { return c_.read(buf); }

 private:
  Conn& c_;
};

}  // namespace

std::expected<HttpResponse, NetError> read_response(Conn& conn, Deadline deadline, size_t max_body,
                                                    size_t max_failure_body, HttpResponse* refused_head) {
  ConnSource src(conn);
  return read_response_from(src, deadline, max_body, max_failure_body, refused_head);
}

bool is_body_too_large(const NetError& e) {
  return e.kind == NetErrorKind::Protocol && e.text == kBodyTooLarge;
}

std::expected<HttpResponse, NetError> read_response_from(ResponseSource& conn, Deadline deadline, size_t max_body_ok,
                                                         size_t max_failure_body, HttpResponse* refused_head) {
  RecvBuf buf;
  size_t start = 0;  // start of the current head in the buffer
  for (;;) {
    // Head: search for the blank line, never rescanning more than 3 bytes already searched.
    size_t searched = start;
    size_t head_end = 0;
    for (;;) {
      // The blank line may be split between two reads. If one ends in CR LF CR and the next begins
      // with LF, stepping back three bytes finds it; the lower bound keeps the search out of an
      // earlier interim head.
      const size_t from = searched >= start + 3 ? searched - 3 : start;
      const std::string_view hay = buf.view(from, buf.len);
      const size_t at = hay.find("\r\n\r\n");
      if (at != std::string_view::npos) {
        head_end = from + at + 4;
        break;
      }
      searched = buf.len;
      // The size is counted from the current head's start, so interim responses don't use up the
      // allowance of the final one. It is tested only while the blank line is missing.
      if (buf.len - start > kMaxResponseHead) return std::unexpected(proto("response head too large"));
      auto r = buf.read_more(conn, deadline);
      if (!r) return std::unexpected(r.error());
      if (*r == 0) return std::unexpected(proto("connection closed before the response head"));
    }
    auto head = parse_head(buf.view(start, head_end));
    if (!head) return std::unexpected(proto(head.error()));
    auto status = parse_status_line(head->status_line);
    if (!status) return std::unexpected(proto(status.error()));
    if (*status >= 100 && *status <= 199 && *status != 101) {
      // The interim head stays in the buffer and only start moves, because the next head may
      // already have arrived behind it in the same read.
      start = head_end;  // interim response: the next head follows
      continue;
    }
    HttpResponse resp;
    resp.status = *status;
    resp.headers = std::move(head->headers);
    if (*status == 101 || *status == 204 || *status == 304) return resp;
    // A separate limit applies to responses outside 200 to 299; a max_failure_body of zero means
    // that the normal limit holds for them too.
    const size_t max_body =
        (*status >= 200 && *status <= 299) || max_failure_body == 0 ? max_body_ok : max_failure_body;
    // The refused body's bytes are dropped; its status and headers go to a caller who asked.
    const auto too_large = [&] {
      if (refused_head) {
        refused_head->status = resp.status;
        refused_head->headers = std::move(resp.headers);
        refused_head->body.clear();
      }
      return std::unexpected(proto(kBodyTooLarge));
    };

    const auto te = header(resp.headers, "transfer-encoding");
    if (te && last_item_is_chunked(*te)) {
      ChunkDecoder dec(max_body);
      // The read that completed the head may also have brought body bytes, perhaps the whole body.
      // They are decoded first, since waiting for more could block until the deadline.
      auto fed = dec.feed(std::span<const uint8_t>(buf.data.data() + head_end, buf.len - head_end), resp.body);
      // This one decoding error is singled out because it alone hands status and headers to
      // refused_head. Every other one means that the framing is broken.
      if (!fed && std::string_view(fed.error()) == kBodyTooLarge) return too_large();
      if (!fed) return std::unexpected(proto(fed.error()));
      while (!dec.done()) {
        buf.len = 0;  // decoded bytes are not kept
        auto r = buf.read_more(conn, deadline);
        if (!r) return std::unexpected(r.error());
        if (*r == 0) return std::unexpected(proto("connection closed inside a chunked body"));
        fed = dec.feed(std::span<const uint8_t>(buf.data.data(), buf.len), resp.body);
        if (!fed && std::string_view(fed.error()) == kBodyTooLarge) return too_large();
        if (!fed) return std::unexpected(proto(fed.error()));
      }
      return resp;
    }
    if (const auto cl = header(resp.headers, "content-length")) {
      auto want = parse_content_length(*cl);
      if (!want) return std::unexpected(want.error());
      // The announced length is checked before the buffer is resized for it, so a huge value costs
      // no memory.
      if (*want > max_body) return too_large();
      if (buf.data.size() < head_end + *want) buf.data.resize(head_end + *want);
      while (buf.len - head_end < *want) {
        auto r = buf.read_more(conn, deadline);
        if (!r) return std::unexpected(r.error());
        if (*r == 0) return std::unexpected(proto("connection closed before Content-Length bytes"));
      }
      // Copies exactly the announced number of bytes, even when a read brought more than that.
      resp.body.assign(buf.data.begin() + head_end, buf.data.begin() + head_end + *want);
      return resp;
    }
    // Framed by the close: a reset or an abort ends the body as a close would.
    for (;;) {
      // Checking before each read bounds the memory used: a body without an announced length can
      // pass the limit by one read at most.
      if (buf.len - head_end > max_body) return too_large();
      auto r = buf.read_more(conn, deadline);
      if (!r) {
        const NetError& e = r.error();
        if (e.kind == NetErrorKind::Io &&
            (e.io.kind == IoKind::ConnectionReset || e.io.kind == IoKind::ConnectionAborted ||
             e.io.kind == IoKind::UnexpectedEof))
          break;
        return std::unexpected(e);
      }
      if (*r == 0) break;
    }
    if (buf.len - head_end > max_body) return too_large();
    resp.body.assign(buf.data.begin() + head_end, buf.data.begin() + buf.len);
    return resp;
  }
}

namespace {
// Zeroes a string's bytes when it goes out of scope, so that request texts with
// keys or signatures do not linger in freed heap memory.
struct WipeOnExit {
  // Holds a reference, so it must be declared after the string it wipes: locals are destroyed in
  // reverse order, and the bytes are cleared while the string still exists.
  std::string& text;
  // explicit_bzero is used because the compiler may remove an ordinary memset just before memory
  // is freed.
  ~WipeOnExit() { explicit_bzero(text.data(), text.size()); }
};
}  // namespace

std::expected<HttpResponse, NetError> http_request(std::string_view method, std::string_view url,
                                                   std::span<const HttpHeader> headers, const HttpBody* body,
                                                   Duration timeout, size_t max_body, size_t max_failure_body,
                                                   HttpResponse* refused_head) {
  // One deadline is set before any work and shared by connecting, sending and reading, so timeout
  // bounds the request as a whole and not each step.
  const Deadline deadline = deadline_after(timeout);
  auto pu = parse_url(url, true);
  if (!pu) return std::unexpected(pu.error());
  // No header, and no content type (a header a data source may set), may end a line of the
  // head: that would let it add headers or a second request. The method is the caller's own
  // fixed word.
  if (!request_headers_valid(headers) || (body && has_ctl(body->content_type)))
    return std::unexpected(proto("invalid request header"));
  // The head may carry an API key header and a signed query: it is sized up front so
  // that no reallocation leaves a copy behind, and wiped before its memory is freed.
  size_t head_size = 256 + method.size() + pu->path.size() + pu->host_header.size();
  // The 4 covers the colon, space and CRLF of each header line. The fixed parts, the default
  // headers and the decimal body length fit in the 256 bytes of slack. Any new fixed text in the
  // head must still fit there, or an append could reallocate.
  for (const auto& h : headers) head_size += h.name.size() + h.value.size() + 4;
  if (body) head_size += body->content_type.size();
  std::string head;
  head.reserve(head_size);
  const WipeOnExit wipe_head{head};
  const WipeOnExit wipe_path{pu->path};
  append(head, method);
  head += ' ';
  head += pu->path;
  head += " HTTP/1.1\r\nHost: ";
  head += pu->host_header;
  head += "\r\nConnection: close\r\nAccept-Encoding: identity\r\n";
  // The defaults are sent only when the caller didn't supply the header, so that neither appears
  // twice.
  if (!header(headers, "user-agent")) head += "User-Agent: qx-net/0.1\r\n";
  if (!header(headers, "accept")) head += "Accept: */*\r\n";
  for (const auto& h : headers) {
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  // A body that is present but empty still announces a length of 0; with no body at all, neither
  // header is sent.
  if (body) {
    head += "Content-Type: ";
    append(head, body->content_type);
    head += "\r\nContent-Length: ";
    head += std::to_string(body->bytes.size());
    head += "\r\n";
  }
  head += "\r\n";
  auto conn = net_connect(*pu, deadline);
  if (!conn) return std::unexpected(conn.error());
  // Connecting may have used up the time. Without this check the minimum socket time-out of 1 ms
  // would let an expired request still be sent.
  if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
  const Duration left = socket_timeout_left(deadline);
  if (auto r = conn->set_recv_timeout(left); !r) return std::unexpected(net_error_from_io(r.error()));
  if (auto r = conn->set_send_timeout(left); !r) return std::unexpected(net_error_from_io(r.error()));
  if (auto r = conn->write_all(as_span(head)); !r) return std::unexpected(net_error_from_io(r.error()));
  if (body && !body->bytes.empty()) {
    if (auto r = conn->write_all(body->bytes); !r) return std::unexpected(net_error_from_io(r.error()));
  }
  return read_response(*conn, deadline, max_body, max_failure_body, refused_head);
}

std::expected<HttpResponse, NetError> http_post(std::string_view url, std::span<const HttpHeader> headers,
                                                std::string_view content_type, std::span<const uint8_t> body,
                                                Duration timeout) {
  if (has_ctl(content_type)) return std::unexpected(proto("invalid request header"));
  const HttpBody b{content_type, body};
  return http_request("POST", url, headers, &b, timeout);
}

std::expected<HttpResponse, NetError> http_get(HttpClient& client, std::string_view path, Duration timeout) {
  // Remembers whether the connection is left over from an earlier call. The server may have closed
  // such a connection while it was idle, so a failure on it earns one retry on a new one.
  bool reused = client.conn.has_value();
  for (;;) {
    // Each attempt gets the full time-out, so a call that retries can take about twice as long as
    // timeout.
    const Deadline deadline = deadline_after(timeout);
    std::string url = client.base_url;
    append(url, path);
    auto pu = parse_url(url, true);
    if (!pu) return std::unexpected(pu.error());
    // On the first pass a kept connection is used as it is. After a failed attempt it has been
    // reset, so the second pass always connects anew. A failure to connect is returned at once.
    if (!client.conn) {
      auto c = net_connect(*pu, deadline);
      if (!c) return std::unexpected(c.error());
      client.conn.emplace(std::move(*c));
    }
    auto attempt = [&]() -> std::expected<HttpResponse, NetError> {
      if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
      const Duration left = socket_timeout_left(deadline);
      if (auto r = client.conn->set_recv_timeout(left); !r) return std::unexpected(net_error_from_io(r.error()));
      if (auto r = client.conn->set_send_timeout(left); !r) return std::unexpected(net_error_from_io(r.error()));
      std::string head = "GET ";
      head += pu->path;
      head += " HTTP/1.1\r\nHost: ";
      head += pu->host_header;
      head +=
          "\r\nConnection: keep-alive\r\nAccept-Encoding: identity\r\nUser-Agent: qx-net/0.1\r\nAccept: */*\r\n\r\n";
      if (auto r = client.conn->write_all(as_span(head)); !r) return std::unexpected(net_error_from_io(r.error()));
      return read_response(*client.conn, deadline);
    };
    auto resp = attempt();
    if (resp) {
      // Without a "close" token the connection stays in the client for the next call.
      if (const auto c = header(*resp, "connection"); c && header_has_token(*c, "close")) client.conn.reset();
      return resp;
    }
    // After a failure it is unknown how much of the response was read, so the connection can't
    // carry another request.
    client.conn.reset();
    if (!reused) return resp;
    reused = false;  // the second attempt is never retried
  }
}

// Copies valid UTF-8 unchanged and puts one U+FFFD in place of each malformed sequence, so the
// result is always valid UTF-8.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    // The range for the second byte is narrowed after certain lead bytes: E0 and F0 to exclude
    // overlong forms, ED to exclude surrogates, F4 to stay within U+10FFFF. A lead byte outside
    // the three ranges leaves len at 0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    for (; len != 0 && k < len && i + k < n; ++k) {
      const unsigned char d = s[i + k];
      if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
    }
    if (len != 0 && k == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips the bytes that formed a valid beginning and looks at the offending byte again. E2 82
      // 41 gives one replacement for the first two bytes and then "A"; a stray 80 has len 0 and is
      // replaced alone. A sequence cut off by the end of the text also gives a single replacement.
      i += len == 0 ? 1 : k;
    }
  }
  return out;
}

}  // namespace qx::net
