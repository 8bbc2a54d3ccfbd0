#pragma once
// The Kraken WebSocket v2 message decoder: book, trade, status and heartbeat
// channels and the replies to our own requests. Book and trade messages in the
// venue's exact compact layout take a fast path that validates the whole
// message before touching any state; everything else takes the general path,
// which reads members structurally with the network JSON scanner.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "feed/router.hpp"
#include "venue_kraken/book.hpp"

namespace qx::venue_kraken {

enum class KrakenMessageKind : uint8_t { Text, Binary, Pong, Close };

// One message as the WebSocket reader delivered it.
struct KrakenMessage {
  KrakenMessageKind kind = KrakenMessageKind::Text;
  std::string_view bytes;  // text, binary or pong payload, close reason
  uint16_t close_code = 0;
};

// What the session hands the decoder with every message of one connection.
struct KrakenDecodeContext {
  feed::FeedRouter* router = nullptr;
  KrakenSessionState* state = nullptr;
  bool stop_request = false;              // the venue refused a request: close this connection
  std::optional<std::string> error_text;  // set once, for a refusal that must end the run
  bool resubscription_sent = false;       // a single-pair resubscription went out on this connection
};

enum class KrakenDecodeResult : uint8_t { Handled, Acknowledged, Refused, Malformed };

// Decodes one received message; receive time in ns since 1970 UTC.
void kraken_decode_message(KrakenDecodeContext& ctx, const KrakenMessage& msg, int64_t recv_ns);
// Every book back to unsynced and empty for a new connection.
void kraken_reset_books(KrakenSessionState& st);

// The fast paths alone: true when the message was taken (and fully decoded),
// false when it must go to the general path (nothing was changed).
bool kraken_book_fast_path(KrakenSessionState& st, std::string_view text, int64_t recv_ns, feed::FeedRouter& router);
bool kraken_trade_fast_path(KrakenSessionState& st, std::string_view text, int64_t recv_ns, feed::FeedRouter& router);
// The general path on a whole text.
KrakenDecodeResult kraken_decode_general(KrakenSessionState& st, std::string_view text, int64_t recv_ns,
                                         feed::FeedRouter& router);

}  // namespace qx::venue_kraken
