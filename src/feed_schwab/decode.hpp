#pragma once
// Turning the streamer's content into market events: sparse level-one updates into
// trades and top-of-book levels, the three depth-book services merged into one
// price-level book per instrument with snapshot framing, chart bars and option quotes
// into the shared status record. Everything here runs on the feed thread.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"

namespace qx::core {
struct JsonValue;
}
namespace qx::feed {
class FeedRouter;
}

namespace qx::feed_schwab {

class SchwabState;

// One level-one update; each value present or absent.
struct QuoteFields {
  std::optional<double> bid, ask, last, bid_size, ask_size, last_size, total_volume;
  std::optional<int64_t> trade_time, quote_time;  // Unix ms
};

// A book side: (price key in ticks, size), ascending by key, one entry per key.
using BookSide = std::vector<std::pair<int64_t, int64_t>>;

enum class BookSource : uint8_t { Nasdaq = 0, Nyse = 1, Options = 2 };

struct SymbolStreamState {
  QuoteFields last;
  std::optional<double> volume_baseline;
  std::optional<int64_t> last_trade_time;
  std::optional<std::pair<int64_t, int64_t>> bid_level, ask_level;  // top of book sent (key, qty)
  double last_trade_price = 0;
  uint8_t last_trade_side = 255;  // 255: no trade yet
  int64_t trade_count = 0;
  bool snapshot_seen = false;
  BookSide merged[2];
  BookSide sources[3][2];
};

// What a feed streams: its instruments (one state each) and the size multiplier.
struct StreamPlan {
  std::vector<core::Instrument> instruments;
  std::vector<std::string> lookup_names;  // the streamer key of each instrument
  std::vector<SymbolStreamState> states;
  int64_t size_multiplier = 1;
};

// Saturating float to signed 64-bit (NaN gives 0).
int64_t saturate_i64(double v);
// round(round(price × 10^price_exp) ÷ tick), a tick below 2 counting as 1.
int64_t price_key(const core::Instrument& inst, double price);

// Appends 0 to 3 events for one update.
void level_one_to_events(StreamPlan& plan, size_t i, const QuoteFields& q, int64_t element_ms, int64_t recv_ns,
                         std::vector<core::MarketEvent>& out);
// While a depth book is streamed: empties it and appends a clear and a status event.
void clear_symbol_book(StreamPlan& plan, size_t i, int64_t now_ns, std::vector<core::MarketEvent>& out);
// Clears what a new connection must build again; the last level-one values stay.
void reset_for_connection(SymbolStreamState& st);

// Readers of a content item's numbered fields.
std::optional<int64_t> content_field_int(const core::JsonValue& item, unsigned n);
std::optional<double> content_field_float(const core::JsonValue& item, unsigned n);
struct BookLevelIn {
  double price = 0, size = 0;
  int64_t count = 0;
};
void book_side_levels(const core::JsonValue& item, unsigned n, std::vector<BookLevelIn>& out);

// The streamer services this feed understands.
enum class StreamService : uint8_t {
  Unknown,
  LevelOneEquities,
  LevelOneFutures,
  LevelOneOptions,
  NasdaqBook,
  NyseBook,
  OptionsBook,
  ChartEquity,
  ChartFutures,
};
StreamService stream_service_from_name(std::string_view name);

// Decodes the Data elements of one connection.
class StreamDecoder {
 public:
  // `unknown`: lookup names the broker did not know at preparation; they are not
  // subscribed, so no streamer data is taken as theirs.
  StreamDecoder(StreamPlan& plan, SchwabState* state, const std::set<std::string>* unknown = nullptr);
  // One Data element; its events go through the router, one flush per item.
  void handle_data(std::string_view service, const core::JsonValue& content, int64_t timestamp_ms, int64_t recv_ns,
                   feed::FeedRouter& router);
  // The events of one item of an instrument (tests and the polling path use it).
  void decode_item(StreamService service, size_t i, const core::JsonValue& item, int64_t element_ms, int64_t recv_ns,
                   std::vector<core::MarketEvent>& out);
  // One depth message of a source whose levels are already read (book time: field 1 when
  // present, else the element's time).
  void apply_book(BookSource src, size_t i, std::span<const BookLevelIn> bids, std::span<const BookLevelIn> asks,
                  int64_t book_ms, int64_t recv_ns, std::vector<core::MarketEvent>& out);
  // The instrument index of a streamer key.
  std::optional<size_t> index_of(std::string_view key) const;
  // Now in Unix ms for the status record; tests pin it.
  int64_t (*now_ms)() = nullptr;

 private:
  void decode_book(BookSource src, size_t i, const core::JsonValue& item, int64_t element_ms, int64_t recv_ns,
                   std::vector<core::MarketEvent>& out);
  StreamPlan& plan_;
  SchwabState* state_;
  std::vector<std::pair<std::string_view, size_t>> index_;  // sorted by key
  std::vector<core::MarketEvent> scratch_;
  std::vector<BookLevelIn> levels_[2];
  BookSide fresh_;
};

// Sends one event through the router as the decoder does (gap count, fan-out of slot 0).
void emit_event(feed::FeedRouter& router, const core::MarketEvent& ev);

}  // namespace qx::feed_schwab
