#pragma once
// What the user is looking at, as the sources read it: which kinds of fundamentals
// panels are open, the news feeds the news panels follow, the user's options feed and
// the tickers and crypto assets of the data connection. Process-wide; the UI thread
// writes it with lock attempts that never wait, the sources read it any time.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::fund {

// Bits of the wanted-kinds mask.
inline constexpr uint32_t kWantCompany = 1;       // "filings", "earnings", "company_events"
inline constexpr uint32_t kWantNews = 2;          // "news"
inline constexpr uint32_t kWantCryptoDerivs = 4;  // "crypto_derivs"
inline constexpr uint32_t kWantPositioning = 8;   // "positioning"
inline constexpr uint32_t kWantOnchain = 16;      // "onchain"
inline constexpr uint32_t kWantCharts = 32;       // "chart", "watchlist"

std::atomic<uint32_t>& fund_wanted_kinds();
// The bit of a panel kind, 0 for kinds the sources do not care about.
uint32_t fund_wanted_bit(std::string_view panel_kind);

struct NewsFeed {
  std::string name;
  std::string address;
  friend bool operator==(const NewsFeed&, const NewsFeed&) = default;
};

struct BuiltinNewsFeed {
  std::string_view name;
  std::string_view address;
  std::string_view terms;
};
std::span<const BuiltinNewsFeed> builtin_news_feeds();

// What a news panel follows: its selected built-in feeds and its own feed addresses.
class FundFeedList {
 public:
  virtual ~FundFeedList() = default;
  virtual std::vector<uint64_t> selected_builtin_feeds() const = 0;
  virtual std::vector<std::string> own_feed_addresses() const = 0;
};

struct OptionsFeed {
  std::string address;
  std::string name;
  friend bool operator==(const OptionsFeed&, const OptionsFeed&) = default;
};

// Readers: a copy of the value and its generation (raised at every replacement).
std::pair<std::vector<NewsFeed>, uint64_t> fund_news_feeds();
std::pair<std::optional<OptionsFeed>, uint64_t> fund_options_feed();
// Writers, UI thread: false when the lock was held elsewhere (try again next frame).
bool fund_news_feeds_try_publish(const std::vector<NewsFeed>& feeds);
bool fund_options_feed_try_publish(const std::optional<OptionsFeed>& feed);

inline constexpr size_t kWatchSlots = 64;
// 64 ticker keys each; 0 marks an empty slot, the used ones come first.
std::array<std::atomic<uint64_t>, kWatchSlots>& fund_watch_tickers();
std::array<std::atomic<uint64_t>, kWatchSlots>& fund_watch_assets();
// Writes the keys of the names in order (at most 64, blank names left out), zeros after.
void fund_watch_publish(std::array<std::atomic<uint64_t>, kWatchSlots>& table, const std::vector<std::string>& names);
// The keys a table holds now, in slot order.
std::vector<uint64_t> fund_watch_read(const std::array<std::atomic<uint64_t>, kWatchSlots>& table);

}  // namespace qx::fund
