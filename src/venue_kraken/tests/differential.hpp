#pragma once
// Runs a sequence of messages through the fast path and through the general
// path alone, and reports the first difference in events or book state.
#include <algorithm>
#include <iterator>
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

// Both paths' state and routers, built once. Building them (pairs from JSON, two
// 65,536-event rings) costs far more than decoding a few messages, so a fuzzer keeps
// one rig and resets it to the state it was built in before each input.
class DifferentialRig {
 public:
  DifferentialRig()
      : fresh_a_(differential_state(true)), fresh_b_(differential_state(false)), sa_({7, 9, 11}), sb_({7, 9, 11}) {
    std::copy(std::begin(sa_.router.words), std::end(sa_.router.words), std::begin(words_a_));
    std::copy(std::begin(sb_.router.words), std::end(sb_.router.words), std::begin(words_b_));
    reset();
  }

  // Empty when both paths agree, else a description of the first difference.
  std::string run(const std::vector<std::string>& messages) {
    reset();
    KrakenDecodeContext ca, cb;
    ca.router = &sa_.router;
    ca.state = &a_;
    cb.router = &sb_.router;
    cb.state = &b_;
    for (size_t m = 0; m < messages.size(); ++m) {
      kraken_decode_message(ca, {KrakenMessageKind::Text, messages[m], 0}, int64_t(m) + 1);
      kraken_decode_message(cb, {KrakenMessageKind::Text, messages[m], 0}, int64_t(m) + 1);
      const auto ea = sa_.drain(), eb = sb_.drain();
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
      for (size_t p = 0; p < a_.books.size(); ++p) {
        const PairBook &x = a_.books[p], &y = b_.books[p];
        bool same = x.synced == y.synced && x.resync_requested == y.resync_requested && x.served == y.served &&
                    x.last_trade_id == y.last_trade_id && x.latest_exch_ns == y.latest_exch_ns &&
                    x.bids.levels.size() == y.bids.levels.size() && x.asks.levels.size() == y.asks.levels.size() &&
                    x.checksum == y.checksum;
        if (!same) return "message " + std::to_string(m) + ": pair " + std::to_string(p) + " state differs";
      }
      if (a_.trade_message_number != b_.trade_message_number || a_.book_messages != b_.book_messages ||
          ca.stop_request != cb.stop_request || ca.error_text != cb.error_text) {
        return "message " + std::to_string(m) + ": decoder state differs";
      }
    }
    return {};
  }

 private:
  // Back to the state the rig was built in: sessions copied from the fresh ones,
  // routers with nothing pending, their words as built, their rings drained.
  void reset() {
    a_ = fresh_a_;
    b_ = fresh_b_;
    reset_router(sa_, words_a_);
    reset_router(sb_, words_b_);
  }
  static void reset_router(Sink& s, const uint64_t (&words)[feed::kFeedWords]) {
    for (feed::FeedRoute& r : s.router.routes) {
      r.batch.clear();
      r.wake_pending = false;
    }
    s.router.pending.clear();
    std::copy(std::begin(words), std::end(words), std::begin(s.router.words));
    s.router.unrouted = 0;
    s.router.stats_changed = false;
    s.drain();
  }

  KrakenSessionState fresh_a_, fresh_b_, a_, b_;
  Sink sa_, sb_;
  uint64_t words_a_[feed::kFeedWords] = {}, words_b_[feed::kFeedWords] = {};
};

// One run on a rig of its own.
inline std::string differential_run(const std::vector<std::string>& messages) {
  DifferentialRig rig;
  return rig.run(messages);
}

}  // namespace qx::venue_kraken::test
