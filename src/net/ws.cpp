// WebSocket client. Polling allocates nothing in the steady state: unfragmented messages go to
// the handler straight from the receive buffer, which is compacted only when the read position
// passes its middle or the next frame does not fit, and grows only for frames larger than it.
// Every frame the client sends is masked with a key from the kernel's random source, as is the
// Sec-WebSocket-Key: a peer or a proxy on the path must not be able to predict them.
#include "net/ws.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "net/base64.hpp"
#include "net/digest.hpp"

namespace qx::net {
namespace {

// 1005 and 1006 are only recorded in close_code and do not go into a frame, since RFC 6455
// reserves them for local reporting.
constexpr uint16_t kCloseNormal = 1000, kCloseProtocol = 1002, kCloseNoCode = 1005, kCloseAbnormal = 1006;

int64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Fills the buffer from getrandom; false only if the kernel cannot supply random bytes.
bool fill_random(uint8_t* p, size_t n) {
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until the whole buffer is filled.
  while (n > 0) {
    const ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= size_t(r);
  }
  return true;
}

// One refill of 256 bytes serves 64 keys. random_pos starts at 256, so the first call fills the
// batch, and a failed refill leaves the position unchanged, so the next call tries again.
std::optional<std::array<uint8_t, 4>> next_mask(WsClient& c) {
  if (c.random_pos + 4 > c.random.size()) {
    if (!fill_random(c.random.data(), c.random.size())) return std::nullopt;
    c.random_pos = 0;
  }
  std::array<uint8_t, 4> k;
  std::memcpy(k.data(), c.random.data() + c.random_pos, 4);
  // Used bytes are wiped so a later memory read cannot recover past keys.
  std::memset(c.random.data() + c.random_pos, 0, 4);
  c.random_pos += 4;
  return k;
}

// Reads n bytes in network order, with n at most 8: 0x01 0x2C gives 300.
uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The payload must not point into out, because appending can reallocate that storage while the
// payload is still being read.
void encode_frame(std::vector<uint8_t>& out, uint8_t opcode, std::optional<std::array<uint8_t, 4>> key,
                  std::span<const uint8_t> payload) {
  const size_t n = payload.size();
  const uint8_t mask_bit = key ? 0x80 : 0;
  out.push_back(uint8_t(0x80 | opcode));
  // The shortest length form is chosen: 125 fits the second byte, 300 is written as 126 then 01
  // 2C, and 70000 as 127 then eight bytes ending in 01 11 70.
  if (n <= 125) {
    out.push_back(uint8_t(mask_bit | n));
  } else if (n <= 65535) {
    out.push_back(uint8_t(mask_bit | 126));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  } else {
    out.push_back(uint8_t(mask_bit | 127));
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(uint64_t(n) >> (8 * i)));
  }
  if (!key) {
    out.insert(out.end(), payload.begin(), payload.end());
    return;
  }
  out.insert(out.end(), key->begin(), key->end());
  const size_t at = out.size();
  out.resize(at + n);
  uint8_t* dst = out.data() + at;
  const uint8_t* src = payload.data();
  size_t i = 0;
  // Masks eight bytes per step with the key repeated twice; memcpy avoids unaligned access, and
  // XOR gives the same bytes on either byte order. The loop stops at a multiple of 8, so the tail
  // is still in step with the key: with 11 bytes, the last three use key bytes 0, 1 and 2.
  if (n >= 8) {
    uint64_t k8;
    uint8_t kb[8];
    for (int j = 0; j < 8; ++j) kb[j] = (*key)[j & 3];
    std::memcpy(&k8, kb, 8);
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, src + i, 8);
      w ^= k8;
      std::memcpy(dst + i, &w, 8);
    }
  }
  for (; i < n; ++i) dst[i] = src[i] ^ (*key)[i & 3];
}

// The key is drawn first, so when random bytes run out nothing has been written. Clearing sbuf
// keeps its capacity, which lets later frames reuse the storage.
std::expected<void, IoError> ws_send_frame(WsClient& c, uint8_t opcode, std::span<const uint8_t> payload) {
  const auto key = next_mask(c);
  if (!key) return std::unexpected(IoError::library(IoKind::Other, "no random bytes for the masking key"));
  c.sbuf.clear();
  encode_frame(c.sbuf, opcode, key, payload);
  return c.conn.write_all(c.sbuf);
}

// A failed write may have sent part of a frame, after which the peer could no longer find frame
// boundaries. Marking the client closed makes later sends and polls return at once.
NetError ws_write_failed(WsClient& c, IoError e) {
  c.closed = true;
  c.close_code = kCloseAbnormal;
  return net_error_from_io(e);
}

// The result of the send is dropped because the caller needs the protocol error, not a write error
// that follows from it.
NetError ws_close_protocol_error(WsClient& c, const char* message) {
  if (!c.close_sent) {
    c.close_sent = true;
    const uint8_t code[2] = {uint8_t(kCloseProtocol >> 8), uint8_t(kCloseProtocol & 0xFF)};
    (void)ws_send_frame(c, 8, code);
  }
  c.closed = true;
  c.close_code = kCloseProtocol;
  return NetError::protocol(message);
}

std::expected<void, NetError> ws_send_text(WsClient& c, std::string_view text) {
  // This test comes first so that a finished connection reports its recorded close code; the next
  // one covers the time between our close frame and the peer's answer.
  if (c.closed) return std::unexpected(NetError::closed(c.close_code));
  if (c.close_sent) return std::unexpected(NetError::protocol("close already sent"));
  if (auto r = ws_send_frame(c, 1, bytes_of(text)); !r) return std::unexpected(ws_write_failed(c, r.error()));
  return {};
}

// Calling it again does nothing. A successful call does not set closed: keep polling until the
// peer's close frame arrives and ws_poll_fn records its code.
std::expected<void, NetError> ws_close(WsClient& c) {
  if (c.close_sent || c.closed) return {};
  c.close_sent = true;
  const uint8_t code[2] = {uint8_t(kCloseNormal >> 8), uint8_t(kCloseNormal & 0xFF)};
  if (auto r = ws_send_frame(c, 8, code); !r) return std::unexpected(ws_write_failed(c, r.error()));
  return {};
}

// Does at most one read, then parses every complete frame and leaves a partial one in rbuf for the
// next call. The handler gets views into rbuf or message, so it must not poll the same client,
// which could move those bytes.
std::expected<size_t, NetError> ws_poll_fn(WsClient& c, WsHandlerFn fn, void* ctx, bool control) {
  if (c.closed) return std::unexpected(NetError::closed(c.close_code));
  int64_t recv_ns;
  // Frames that arrived with the upgrade response are parsed without reading, since a read could
  // block while a whole message is already waiting. Their time stamp is that of this call.
  if (c.pending) {
    c.pending = false;
    recv_ns = c.clock ? c.clock() : wall_ns();
  } else {
    const size_t len = c.rbuf.size();
    // Compaction also guarantees free space behind end. Without it the read could be given an
    // empty span, and its zero result would be taken below for the peer hanging up.
    if (c.read_pos == c.end) {
      c.read_pos = c.end = 0;
    } else if (c.read_pos > len / 2 || len < c.read_pos + c.needed) {
      std::memmove(c.rbuf.data(), c.rbuf.data() + c.read_pos, c.end - c.read_pos);
      c.end -= c.read_pos;
      c.read_pos = 0;
    }
    // Rounds up to whole 64 KiB blocks: a need of 70000 gives 131072. The size stays bounded
    // because needed is set only after the max_message check.
    if (c.rbuf.size() < c.needed) c.rbuf.resize((c.needed + 65535) / 65536 * 65536);
    auto r = c.conn.read(std::span<uint8_t>(c.rbuf.data() + c.end, c.rbuf.size() - c.end));
    if (!r) {
      const IoKind k = r.error().kind;
      // Running out of time is a normal empty poll, and the connection stays usable.
      if (k == IoKind::WouldBlock || k == IoKind::TimedOut || k == IoKind::Interrupted) return size_t(0);
      c.closed = true;
      c.close_code = kCloseAbnormal;
      return std::unexpected(NetError::make_io(r.error()));
    }
    // The stream ended without a close frame, hence 1006 and not a code from the peer.
    if (*r == 0) {
      c.closed = true;
      c.close_code = kCloseAbnormal;
      return std::unexpected(NetError::closed(kCloseAbnormal));
    }
    c.end += *r;
    recv_ns = c.clock ? c.clock() : wall_ns();
  }

  size_t count = 0;
  while (c.end - c.read_pos >= 2) {
    const uint8_t* p = c.rbuf.data() + c.read_pos;
    const size_t avail = c.end - c.read_pos;
    const uint8_t b0 = p[0], b1 = p[1];
    const bool fin = b0 & 0x80;
    const uint8_t op = b0 & 0x0F;
    // These bits have a meaning only under an extension, and ws_connect refuses a server that
    // selects one.
    if (b0 & 0x70) return std::unexpected(ws_close_protocol_error(c, "reserved bits set"));
    if (op >= 8 && op <= 10) {
      if (!fin) return std::unexpected(ws_close_protocol_error(c, "fragmented control frame"));
      if ((b1 & 0x7F) >= 126) return std::unexpected(ws_close_protocol_error(c, "control frame payload > 125 bytes"));
    }
    if ((op >= 3 && op <= 7) || op >= 11) return std::unexpected(ws_close_protocol_error(c, "unknown opcode"));
    uint64_t plen = b1 & 0x7F;
    size_t hdr = 2;
    if (plen == 126) {
      // Nothing has been consumed yet, so the next poll parses this header again from its first
      // byte.
      if (avail < 4) break;
      plen = be(p + 2, 2);
      hdr = 4;
    } else if (plen == 127) {
      if (avail < 10) break;
      plen = be(p + 2, 8);
      if (plen >> 63) return std::unexpected(ws_close_protocol_error(c, "64-bit length with the high bit set"));
      hdr = 10;
    }
    if (b1 & 0x80) {
      if (avail >= hdr + 4) return std::unexpected(ws_close_protocol_error(c, "masked frame from server"));
      break;
    }
    // Checked on the header alone, before waiting for the payload, so an announced length cannot
    // make the buffer grow past the limit.
    if (plen > c.max_message) return std::unexpected(ws_close_protocol_error(c, "frame larger than max_message"));
    if (avail < hdr + plen) {
      // Tells the next poll how much room the whole frame takes: a 300-byte payload needs 4 + 300
      // = 304.
      c.needed = hdr + size_t(plen);
      break;
    }
    c.needed = 0;
    // The frame counts as consumed before it is handled. The payload view stays valid because rbuf
    // is moved or resized only at the start of a later poll.
    c.read_pos += hdr + size_t(plen);
    const std::span<const uint8_t> payload(p + hdr, size_t(plen));
    switch (op) {
      case 0:
        if (c.fragment_kind == 0)
          return std::unexpected(ws_close_protocol_error(c, "continuation frame without a message"));
        // Each frame has passed the limit by itself; this bounds the sum of the fragments.
        if (c.message.size() + payload.size() > c.max_message)
          return std::unexpected(ws_close_protocol_error(c, "message larger than max_message"));
        c.message.insert(c.message.end(), payload.begin(), payload.end());
        if (fin) {
          // The kind comes from the first fragment, since continuation frames carry opcode 0. It
          // must be read before the reset below.
          fn(ctx, WsKind(c.fragment_kind), c.message, recv_ns);
          c.fragment_kind = 0;
          c.message.clear();
          ++count;
        }
        break;
      case 1:
      case 2:
        if (c.fragment_kind != 0)
          return std::unexpected(ws_close_protocol_error(c, "new data frame inside a fragmented message"));
        if (fin) {
          fn(ctx, WsKind(op), payload, recv_ns);
          ++count;
        } else {
          // The first fragment is copied out because rbuf may be compacted or refilled before the
          // rest arrives.
          c.message.assign(payload.begin(), payload.end());
          c.fragment_kind = op;
        }
        break;
      case 9:
        // The pong echoes the ping's payload, and nothing may follow our own close frame. Pings
        // are not counted, and they leave a half-assembled message untouched.
        if (!c.close_sent) {
          if (auto r = ws_send_frame(c, 10, payload); !r) return std::unexpected(ws_write_failed(c, r.error()));
        }
        break;
      case 10:
        if (control) fn(ctx, WsKind::Pong, payload, recv_ns);
        // Counted even when control is off, so a caller of ws_poll can get 1 without its handler
        // having run.
        ++count;
        break;
      case 8: {
        if (payload.size() == 1) return std::unexpected(ws_close_protocol_error(c, "close payload of 1 byte"));
        // An empty payload means the peer gave no code, which is recorded as 1005.
        const uint16_t code = payload.empty() ? kCloseNoCode : uint16_t(be(payload.data(), 2));
        // If we closed first, this frame is the peer's answer and gets no reply. Otherwise the
        // reply repeats the two code bytes and leaves out the reason.
        if (!c.close_sent) {
          c.close_sent = true;
          (void)ws_send_frame(c, 8, payload.subspan(0, payload.empty() ? 0 : 2));
        }
        c.closed = true;
        c.close_code = code;
        // Must come after the reply, which could not be sent once the sending side is shut.
        c.conn.shutdown_send();
        if (control) fn(ctx, WsKind::Close, payload, recv_ns);
        // Bytes behind a close frame are not parsed.
        return count + 1;
      }
    }
  }
  return count;
}

// One deadline spans the connection, the request and the response, so a slow step leaves less time
// for the next. The client is returned only after every handshake check has passed.
std::expected<WsClient, NetError> ws_connect(const WsConfig& config) {
  const Deadline deadline = deadline_after(config.connect_timeout);
  auto pu = parse_url(config.url, false);
  if (!pu) return std::unexpected(pu.error());
  // The headers are pasted verbatim into the request below, so they are checked before any
  // connection is opened.
  if (!request_headers_valid(config.headers)) return std::unexpected(NetError::protocol("invalid request header"));
  auto conn = net_connect(*pu, deadline);
  if (!conn) return std::unexpected(conn.error());

  WsClient c;
  c.conn = std::move(*conn);
  uint8_t nonce[16];
  if (!fill_random(nonce, sizeof nonce))
    return std::unexpected(NetError::make_io(IoError::library(IoKind::Other, "no random bytes for the key")));
  std::string key;
  base64_encode_append(std::span<const uint8_t>(nonce, 16), key);

  std::string head = "GET " + pu->path + " HTTP/1.1\r\nHost: " + pu->host_header +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                     "\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& h : config.headers) head += h.name + ": " + h.value + "\r\n";
  head += "\r\n";
  if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
  {
    const Duration left = socket_timeout_left(deadline);
    if (auto r = c.conn.set_recv_timeout(left); !r) return std::unexpected(net_error_from_io(r.error()));
    if (auto r = c.conn.set_send_timeout(left); !r) return std::unexpected(net_error_from_io(r.error()));
    if (auto r = c.conn.write_all(bytes_of(head)); !r) return std::unexpected(net_error_from_io(r.error()));
  }

  // The vector gets its full size here, not just capacity, because reads write into existing
  // elements.
  c.rbuf.assign(std::max<size_t>(config.read_buffer, 4096), 0);
  // Never above the buffer size, so each read in the loop below has at least one free byte to
  // fill.
  const size_t head_limit = std::min<size_t>(c.rbuf.size(), 16'384);
  size_t head_end = 0;
  for (;;) {
    if (c.end >= 4) {
      const std::string_view have(reinterpret_cast<const char*>(c.rbuf.data()), c.end);
      const size_t at = have.find("\r\n\r\n");
      if (at != std::string_view::npos) {
        head_end = at + 4;
        break;
      }
    }
    // Comes after the search, so a complete head is accepted even if frames sent right behind it
    // fill the buffer.
    if (c.end >= head_limit) return std::unexpected(NetError::handshake("upgrade response head too large"));
    if (Clock::now() >= deadline) return std::unexpected(NetError::timeout());
    // Set again before each read: with a fixed time-out, a server sending one byte at a time could
    // stretch the handshake far past the deadline.
    if (auto r = c.conn.set_recv_timeout(socket_timeout_left(deadline)); !r)
      return std::unexpected(net_error_from_io(r.error()));
    auto r = c.conn.read(std::span<uint8_t>(c.rbuf.data() + c.end, c.rbuf.size() - c.end));
    if (!r) {
      if (r.error().kind == IoKind::Interrupted) continue;
      return std::unexpected(net_error_from_io(r.error()));
    }
    if (*r == 0) return std::unexpected(NetError::handshake("connection closed during handshake"));
    c.end += *r;
  }
  auto parsed = parse_head(std::string_view(reinterpret_cast<const char*>(c.rbuf.data()), head_end));
  if (!parsed) return std::unexpected(NetError::handshake(parsed.error()));
  auto status = parse_status_line(parsed->status_line);
  if (!status) return std::unexpected(NetError::handshake(status.error()));
  // Redirects are not followed; they come back as an HTTP error like any other status.
  if (*status != 101) return std::unexpected(NetError::http(*status));
  const auto upgrade = header(parsed->headers, "upgrade");
  // "websocket" has 9 letters, so the length test admits that single token and no list. Connection
  // may be a list, such as "keep-alive, Upgrade".
  if (!upgrade || upgrade->size() != 9 || !header_has_token(*upgrade, "websocket"))
    return std::unexpected(NetError::handshake("missing Upgrade: websocket"));
  const auto connection = header(parsed->headers, "connection");
  if (!connection || !header_has_token(*connection, "upgrade"))
    return std::unexpected(NetError::handshake("missing Connection: Upgrade"));
  const auto accept = header(parsed->headers, "sec-websocket-accept");
  // The value is derived from the key just sent, so a match shows that the server answered this
  // very request. Base64 is case-sensitive, hence the exact comparison.
  if (!accept || *accept != ws_accept_key(key)) return std::unexpected(NetError::handshake("bad Sec-WebSocket-Accept"));
  if (header(parsed->headers, "sec-websocket-extensions"))
    return std::unexpected(NetError::handshake("server selected an extension we did not offer"));
  // Replaces the time-outs cut to the deadline, which would otherwise stay in force for the life
  // of the connection.
  if (auto r = c.conn.set_recv_timeout(config.read_timeout); !r) return std::unexpected(NetError::make_io(r.error()));
  if (auto r = c.conn.set_send_timeout(config.connect_timeout); !r)
    return std::unexpected(NetError::make_io(r.error()));
  // With a head of 154 bytes and 200 received, the other 46 already belong to frames. Parsing
  // starts at 154, and pending makes the first poll use them.
  c.read_pos = head_end;
  c.pending = c.end > head_end;
  c.read_timeout = config.read_timeout;
  // 125 is the largest control payload, so a small configured limit cannot reject pings or closes.
  c.max_message = std::max<size_t>(config.max_message, 125);
  c.message.reserve(65'536);
  c.sbuf.reserve(4096);
  return c;
}

}  // namespace qx::net
