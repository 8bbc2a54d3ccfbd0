#pragma once
// What the quote worker publishes: the quote book (latest quote, a short price track and
// daily closes per symbol) and the chain book (last good chain and last error per
// symbol), and the queries the user interface runs on them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feed_schwab/rest.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/chain.hpp"

namespace qx::macro {

struct QuoteTick {
  int64_t time_ms = 0;
  double price = 0;
};

// Points kept per symbol, and daily closes.
inline constexpr size_t kMaxQuoteTicks = 180;
inline constexpr size_t kMaxDailyCloses = 30;

struct QuoteEntry {
  feed_schwab::QuoteRow row;
  std::vector<QuoteTick> ticks;                // oldest first
  std::vector<double> daily_closes;            // oldest first
  std::optional<std::string> contract_symbol;  // /ESZ26 answered for /ES
  int64_t updated_ms = 0;
};

struct QuoteBook {
  std::vector<std::string> invalid_symbols;
  std::optional<std::string> last_quote_error;  // at most 200 characters
  std::map<std::string, QuoteEntry> entries;
  int64_t last_poll_ms = 0;
  uint64_t successful_polls = 0;
  uint64_t failed_polls = 0;
  double last_poll_duration_ms = 0;
};

struct ChainLakeOutcome {
  int64_t rows_written = 0;
  uint64_t series_recorded = 0;
  bool raw_archived = false;
};

// One fetched chain with its analysis; shared read-only once published.
struct ChainSnapshot {
  OptionChain chain;
  ChainAnalysis analysis;
  std::optional<ChainLakeOutcome> lake_outcome;
};

struct ChainBook {
  std::map<std::string, std::shared_ptr<const ChainSnapshot>> snapshots;
  std::map<std::string, std::string> errors;
};

enum class QuoteFreshnessKind : uint8_t { Live = 0, Quiet = 1, Stale = 2, Closed = 3, NoData = 4 };

struct QuoteFreshness {
  QuoteFreshnessKind kind = QuoteFreshnessKind::NoData;
  bool flag = false;    // Live: outside regular hours or no trade time known
  int64_t seconds = 0;  // Quiet: since the last trade; Stale: since the last update
};

// Files the rows of one quotes reply to a batch of requested symbols: a futures root is
// answered under its contract symbol (/ES as /ESZ26) and filed under the root; a tick is
// added when the price changed or more than 999 ms passed; 180 ticks are kept.
void quote_book_file_reply(QuoteBook& book, std::span<const std::string> batch,
                           const std::vector<feed_schwab::QuoteRow>& rows, int64_t fetched_ms);

// "live", "quiet 12s", "STALE 40s", "closed", "no data".
std::string quote_freshness_text(const QuoteFreshness& f);

QuoteFreshness quotes_lookup_symbol(const QuoteBook& book, std::string_view symbol, int64_t now_ms,
                                    int64_t interval_ms);

// (days to expiration, at-the-money volatility) of each expiry that has one.
std::vector<std::pair<int64_t, double>> chain_term_structure_points(const std::vector<ExpiryStats>& expiries);

// What lake_daily_series reads of a lake observation row.
struct LakeRowView {
  std::string_view series_key;
  int64_t period_start = 0;  // ns since 1970
  double value = 0;
};

// Day -> value of the rows whose key starts with "SYMBOL|" and has a piece equal to the
// field ("CLOSE" never matches "ADJCLOSE"); rows of one day: the last wins.
std::map<int64_t, double> lake_daily_series(std::span<const LakeRowView> rows, std::string_view symbol,
                                            std::string_view field);

}  // namespace qx::macro
