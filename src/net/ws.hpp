#pragma once
// WebSocket client (RFC 6455) over a Conn: upgrade within a deadline, masked text frames out,
// and ws_poll, which hands each complete message to a handler with its receive time
// (ws_read_messages also hands on the peer's pongs and its close).
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "net/conn.hpp"
#include "net/http.hpp"

namespace qx::net {

struct WsConfig {
  std::string url;                                         // ws:// or wss://
  std::vector<HttpHeader> headers;                         // extra upgrade request headers, sent in order
  Duration connect_timeout = std::chrono::seconds(10);     // connect, TLS and upgrade; then the send time-out
  Duration read_timeout = std::chrono::milliseconds(100);  // receive time-out: the longest one poll blocks
  size_t read_buffer = 1'048'576;                          // initial receive buffer (at least 4096)
  size_t max_message = 16'777'216;                         // largest frame payload and assembled message (at least 125)
};

// The frame opcodes of what a poll hands on: data messages, and with ws_read_messages
// the peer's pongs and close.
enum class WsKind : uint8_t { Text = 1, Binary = 2, Close = 8, Pong = 10 };

// One open WebSocket connection; used by one thread at a time. Dropping it closes the connection
// without sending anything.
struct WsClient {
  Conn conn;
  std::vector<uint8_t> rbuf;     // receive buffer (fixed length; grows only for frames larger than it)
  size_t read_pos = 0;           // first unconsumed byte
  size_t end = 0;                // end of received data
  size_t needed = 0;             // bytes needed at read_pos for an incomplete frame (0: header incomplete)
  bool pending = false;          // bytes that came with the upgrade response are not parsed yet
  std::vector<uint8_t> message;  // assembly of a fragmented message
  uint8_t fragment_kind = 0;     // 0 none, 1 text, 2 binary
  std::vector<uint8_t> sbuf;     // every outgoing frame is built here
  Duration read_timeout{};
  size_t max_message = 0;
  bool closed = false;
  uint16_t close_code = 0;
  // The clock that stamps each read's receive time (ns since 1970); none: the
  // system's wall clock.
  int64_t (*clock)() = nullptr;
  bool close_sent = false;
  // Masking keys come from the kernel's random source, fetched in batches.
  std::array<uint8_t, 256> random{};
  size_t random_pos = 256;
};

std::expected<WsClient, NetError> ws_connect(const WsConfig& config);
// Sends one text frame.
std::expected<void, NetError> ws_send_text(WsClient& c, std::string_view text);

using WsHandlerFn = void (*)(void* ctx, WsKind kind, std::span<const uint8_t> bytes, int64_t recv_ns);
// Reads once and delivers every complete message; returns data messages + pongs (+1 on a close).
// With control set, each pong (its payload) and the peer's close (its payload: code and reason,
// handed after the answer is sent and the client is marked closed) go to the handler as well.
std::expected<size_t, NetError> ws_poll_fn(WsClient& c, WsHandlerFn fn, void* ctx, bool control = false);

template <typename F>
std::expected<size_t, NetError> ws_poll_with(WsClient& c, F& handler, bool control) {
  return ws_poll_fn(
      c,
      [](void* ctx, WsKind kind, std::span<const uint8_t> bytes, int64_t t) {
        (*static_cast<std::remove_reference_t<F>*>(ctx))(kind, bytes, t);
      },
      &handler, control);
}
// ws_poll with any callable (kind, bytes, receive time in ns since 1970) that takes text and
// binary messages only; bytes are valid during the call only.
template <typename F>
std::expected<size_t, NetError> ws_poll(WsClient& c, F&& handler) {
  return ws_poll_with(c, handler, false);
}
// The same read handing on every message it counts: text, binary, pongs and the peer's close.
template <typename F>
std::expected<size_t, NetError> ws_read_messages(WsClient& c, F&& handler) {
  return ws_poll_with(c, handler, true);
}

// Starts the closing handshake with 1000.
std::expected<void, NetError> ws_close(WsClient& c);
// Sends a 1002 close once, records the close and returns Protocol with the message.
NetError ws_close_protocol_error(WsClient& c, const char* message);
// Records 1006 and converts a write's I/O error.
NetError ws_write_failed(WsClient& c, IoError e);
// Encodes one masked frame into the send buffer and writes it.
std::expected<void, IoError> ws_send_frame(WsClient& c, uint8_t opcode, std::span<const uint8_t> payload);

// Appends one frame with FIN set; masked when a key is given.
void encode_frame(std::vector<uint8_t>& out, uint8_t opcode, std::optional<std::array<uint8_t, 4>> key,
                  std::span<const uint8_t> payload);

}  // namespace qx::net
