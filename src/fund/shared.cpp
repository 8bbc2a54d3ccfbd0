// Process-wide interest state of the fundamentals sources.
#include "fund/shared.hpp"

#include <mutex>

#include "core/fund.hpp"

namespace qx::fund {

namespace {

// Keeps the process-wide values that one side publishes and the sources read. Each of the two feed
// settings sits behind a mutex with a generation counter; a publish raises the counter only when
// the value differs, so a reader that remembers the number can tell a replacement from a repeat.
// The wanted mask and the two watch tables are atomics used without a lock. All mutable state
// lives in function-local statics, built at first use.
struct NewsState {
  std::mutex mutex;
  std::vector<NewsFeed> feeds;
  std::atomic<uint64_t> generation{0};
};
struct OptionsState {
  std::mutex mutex;
  std::optional<OptionsFeed> feed;
  std::atomic<uint64_t> generation{0};
};

NewsState& news() {
  static NewsState s;
  return s;
}
OptionsState& options() {
  static OptionsState s;
  return s;
}

constexpr BuiltinNewsFeed kBuiltin[] = {
    {"CoinDesk", "https://www.coindesk.com/arc/outboundfeeds/rss/",
     "CoinDesk: personal, informational and non-commercial use only."},
    {"Cointelegraph", "https://cointelegraph.com/rss", "Cointelegraph: headlines and links for your own reading."},
    {"The Block", "https://www.theblock.co/rss.xml", "The Block: headlines and links for your own reading."},
};

}  // namespace

std::atomic<uint32_t>& fund_wanted_kinds() {
  static std::atomic<uint32_t> mask{0};
  return mask;
}

uint32_t fund_wanted_bit(std::string_view k) {
  if (k == "filings" || k == "earnings" || k == "company_events") return kWantCompany;
  if (k == "news") return kWantNews;
  if (k == "crypto_derivs") return kWantCryptoDerivs;
  if (k == "positioning") return kWantPositioning;
  if (k == "onchain") return kWantOnchain;
  if (k == "chart" || k == "watchlist") return kWantCharts;
  return 0;
}

std::span<const BuiltinNewsFeed> builtin_news_feeds() {
  return kBuiltin;
}

std::pair<std::vector<NewsFeed>, uint64_t> fund_news_feeds() {
  // The copy and the generation are taken under one lock, so the number belongs to the value
  // returned with it.
  std::lock_guard lock(news().mutex);
  return {news().feeds, news().generation.load(std::memory_order_acquire)};
}

std::pair<std::optional<OptionsFeed>, uint64_t> fund_options_feed() {
  std::lock_guard lock(options().mutex);
  return {options().feed, options().generation.load(std::memory_order_acquire)};
}

bool fund_news_feeds_try_publish(const std::vector<NewsFeed>& feeds) {
  // try_to_lock keeps the caller from waiting; on false nothing was published and the old value
  // and generation stand.
  std::unique_lock lock(news().mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (news().feeds != feeds) {
    news().feeds = feeds;
    news().generation.fetch_add(1, std::memory_order_acq_rel);
  }
  return true;
}

bool fund_options_feed_try_publish(const std::optional<OptionsFeed>& feed) {
  std::unique_lock lock(options().mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (options().feed != feed) {
    options().feed = feed;
    options().generation.fetch_add(1, std::memory_order_acq_rel);
  }
  return true;
}

std::array<std::atomic<uint64_t>, kWatchSlots>& fund_watch_tickers() {
  static std::array<std::atomic<uint64_t>, kWatchSlots> t{};
  return t;
}

std::array<std::atomic<uint64_t>, kWatchSlots>& fund_watch_assets() {
  static std::array<std::atomic<uint64_t>, kWatchSlots> t{};
  return t;
}

// Used slots stay packed at the front: for the names A, blank, B the keys go to slots 0 and 1, and
// slots 2 to 63 become 0. Slots are atomic one at a time, so a read during a publish can mix keys
// of the old and the new list.
void fund_watch_publish(std::array<std::atomic<uint64_t>, kWatchSlots>& table, const std::vector<std::string>& names) {
  constexpr uint64_t kBlank = 0x2020202020202020ull;
  size_t n = 0;
  for (const auto& name : names) {
    if (n == kWatchSlots) break;
    const uint64_t k = core::ticker_key_u64(name);
    if (k == kBlank) continue;
    table[n++].store(k, std::memory_order_release);
  }
  for (; n < kWatchSlots; ++n) table[n].store(0, std::memory_order_release);
}

std::vector<uint64_t> fund_watch_read(const std::array<std::atomic<uint64_t>, kWatchSlots>& table) {
  std::vector<uint64_t> out;
  for (const auto& s : table) {
    const uint64_t k = s.load(std::memory_order_acquire);
    // Zero ends the list, which is why fund_watch_publish leaves no gaps.
    if (k == 0) break;
    out.push_back(k);
  }
  return out;
}

}  // namespace qx::fund
