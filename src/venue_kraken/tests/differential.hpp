#pragma once
// Runs a sequence of messages through the fast path and through the general
// path alone, and reports the first difference in events or book state.
#include <string>
#include <vector>

#include "venue_kraken/decoder.hpp"
#include "venue_kraken/tests/test_support.hpp"

namespace qx::venue_kraken::test {

inline KrakenSessionState differential_state(bool fast) {
  KrakenSessionState st =
      kraken_session_state_new({make_pair(7, "BTC/USD", "0.1", 1, 8), make_pair(9, "ETH/USD", "0.01", 2, 8),
                                make_pair(11, "DOT/EUR", "0.5", 2, 3)},
                               10, true);
  st.fast_path = fast;
  kraken_reset_books(st);
  return st;
}

// Empty when both paths agree, else a description of the first difference.
inline std::string differential_run(const std::vector<std::string>& messages) {
  KrakenSessionState a = differential_state(true), b = differential_state(false);
  Sink sa({7, 9, 11}), sb({7, 9, 11});
  KrakenDecodeContext ca, cb;
  ca.router = &sa.router;
  ca.state = &a;
  cb.router = &sb.router;
  cb.state = &b;
  for (size_t m = 0; m < messages.size(); ++m) {
    kraken_decode_message(ca, {KrakenMessageKind::Text, messages[m], 0}, int64_t(m) + 1);
    kraken_decode_message(cb, {KrakenMessageKind::Text, messages[m], 0}, int64_t(m) + 1);
    const auto ea = sa.drain(), eb = sb.drain();
    if (ea.size() != eb.size()) {
      return "message " + std::to_string(m) + ": " + std::to_string(ea.size()) + " events against " +
             std::to_string(eb.size());
    }
    for (size_t i = 0; i < ea.size(); ++i) {
      // Feed-wide status events carry the wall clock of their posting.
      core::MarketEvent x = ea[i], y = eb[i];
      if (x.kind() == core::MarketEventKind::FeedStatus && x.id == 6) x.ts_recv = y.ts_recv;
      if (!same_event(x, y)) return "message " + std::to_string(m) + ": event " + std::to_string(i) + " differs";
    }
    for (size_t p = 0; p < a.books.size(); ++p) {
      const PairBook &x = a.books[p], &y = b.books[p];
      bool same = x.synced == y.synced && x.resync_requested == y.resync_requested && x.served == y.served &&
                  x.last_trade_id == y.last_trade_id && x.latest_exch_ns == y.latest_exch_ns &&
                  x.bids.levels.size() == y.bids.levels.size() && x.asks.levels.size() == y.asks.levels.size() &&
                  x.checksum == y.checksum;
      if (!same) return "message " + std::to_string(m) + ": pair " + std::to_string(p) + " state differs";
    }
    if (a.trade_message_number != b.trade_message_number || a.book_messages != b.book_messages ||
        ca.stop_request != cb.stop_request || ca.error_text != cb.error_text) {
      return "message " + std::to_string(m) + ": decoder state differs";
    }
  }
  return {};
}

}  // namespace qx::venue_kraken::test
