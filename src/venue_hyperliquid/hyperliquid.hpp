#pragma once
// The Hyperliquid perpetuals feed: the venue's market list with a ten-minute
// process-wide cache, instruments for configured symbols, book and trade
// decoding into market events, and the FeedAdapter whose run consumes what the
// shared hub connection forwards and polls one REST book per second.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "feed/feed.hpp"
#include "feed/router.hpp"

namespace qx::venue_hyperliquid {

inline constexpr std::string_view kHyperliquidWsAddress = "wss://api.hyperliquid.xyz/ws";
inline constexpr std::string_view kHyperliquidRestAddress = "https://api.hyperliquid.xyz";

// One entry of the venue's market list.
struct HyperliquidMarket {
  std::string name;
  uint32_t max_leverage = 0;
  uint8_t sz_decimals = 0;
};

// One instrument of the adapter and the coin as the venue writes it.
struct HyperliquidInstrument {
  core::Instrument instrument;
  std::string coin;
};

struct HyperliquidSymbolConfig {
  uint32_t slot = 0;
  std::string symbol;  // as typed, e.g. BTC-PERP or eth
};

// The adapter record.
struct HyperliquidAdapter {
  std::vector<HyperliquidSymbolConfig> symbols;
  std::string ws_address{kHyperliquidWsAddress};
  std::string rest_address{kHyperliquidRestAddress};
  std::vector<HyperliquidInstrument> instruments;
};

// One level of a book side.
struct HlLevel {
  int64_t price = 0;  // price units
  int64_t qty = 0;    // size units
  bool rounded = false;
};
// A side as an ordered map held flat: ascending prices, each once. Comparing
// two books is a merge walk, and the buffers are reused from book to book.
using HlBookSide = std::vector<HlLevel>;

// Per-instrument decoding state of one run.
struct HyperliquidCoinState {
  std::optional<HlBookSide> bids;
  std::optional<HlBookSide> asks;
  HlBookSide scratch_bids;  // the book being read; swapped with bids and asks
  HlBookSide scratch_asks;
  std::string coin;
  std::deque<uint64_t> recent_trade_ids;  // at most 1024
  core::Instrument instrument;
  int64_t last_book_ns = 0;
  bool first_book_seen = false;
};

struct HyperliquidFeedState {
  std::vector<HyperliquidCoinState> coins;
  std::string last_error;
  bool all_books_seen = false;
};

// The coin of a symbol ("btc-perp" gives "btc"), or none.
std::optional<std::string> hyperliquid_coin_from_symbol(std::string_view symbol);
// Parses the "meta" answer; the error text is ready for the user.
std::expected<std::vector<HyperliquidMarket>, std::string> hyperliquid_parse_meta(std::string_view body);
// Fills the adapter's instruments from the (cached) market list.
std::expected<void, feed::FeedError> hyperliquid_load_instruments(HyperliquidAdapter& a);
// The FeedAdapter prepare operation.
std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> hyperliquid_prepare(HyperliquidAdapter& a);
// The instrument record of a market for a slot.
HyperliquidInstrument hyperliquid_instrument(const HyperliquidMarket& m, uint32_t slot);

// A fresh feed state over the adapter's instruments.
HyperliquidFeedState hyperliquid_feed_state(const std::vector<HyperliquidInstrument>& instruments);
// One book ("data" of an l2Book message, or a REST book answer); flushes itself.
bool hyperliquid_decode_book(HyperliquidFeedState& st, const core::JsonValue& data, int64_t recv_ns,
                             feed::FeedRouter& router);
// One trade object; the caller flushes once per message.
bool hyperliquid_decode_trade(HyperliquidFeedState& st, const core::JsonValue& trade, int64_t recv_ns,
                              feed::FeedRouter& router);
// The elements of a recentTrades answer in ascending "time", stable.
std::vector<const core::JsonValue*> hyperliquid_trades_by_time(const core::JsonValue& array);
// Handles one hub text message; returns a refusal text when the run must end.
std::optional<std::string> hyperliquid_handle_text(HyperliquidFeedState& st, std::string_view text, int64_t recv_ns,
                                                   feed::FeedRouter& router);

// The FeedAdapter run operation.
std::expected<void, feed::FeedError> hyperliquid_session_run(HyperliquidAdapter& a, feed::FeedRouter& router,
                                                             const feed::StopFlag& stop);
// One REST book request for a coin; failures are ignored.
void hyperliquid_fetch_book(std::string_view rest_address, std::string_view coin, HyperliquidFeedState& st,
                            feed::FeedRouter& router);

class HyperliquidFeed final : public feed::FeedAdapter {
 public:
  explicit HyperliquidFeed(HyperliquidAdapter a) : a_(std::move(a)) {}
  std::string_view name() const override { return "hyperliquid"; }
  uint8_t venue() const override { return 11; }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    return hyperliquid_prepare(a_);
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override {
    return hyperliquid_session_run(a_, router, stop);
  }
  HyperliquidAdapter& adapter() { return a_; }

 private:
  HyperliquidAdapter a_;
};

}  // namespace qx::venue_hyperliquid
