#pragma once
// The news fetcher: one thread, "qx-news", polls the enabled feeds one at a time with
// conditional requests, merges new stories into a newest-first list of at most 1,500 and
// publishes it through one shared block that the window reads without waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "news/document.hpp"
#include "news/settings.hpp"
#include "news/tags.hpp"

namespace qx::news {

inline constexpr size_t kNewsKeep = 1500;
inline constexpr int64_t kNewsMaxAgeS = 259200;  // 72 h

// One headline; immutable once published.
struct NewsItem {
  std::string title;
  std::string summary;
  std::string link;
  std::shared_ptr<const std::string> source;  // the feed's name
  uint64_t id = 0;
  int64_t time = 0;     // Unix seconds
  int64_t seen_at = 0;  // Unix seconds of the fetch that added it
  uint64_t tags = 0;
  uint16_t feed = 0;  // position of the feed when the item was added
  NewsFeedGroup group = NewsFeedGroup::crypto;
};

// A published list, newest first; never changes once published.
struct NewsSnapshot {
  std::vector<std::shared_ptr<const NewsItem>> items;
  uint64_t revision = 0;
};

// What became of a feed's last fetch.
struct NewsFeedStatus {
  std::string error;     // empty after a success or a not-modified answer
  uint64_t last_ok = 0;  // Unix seconds; 0 never
  uint32_t items = 0;    // titled items of the last document that had any
  uint32_t failures = 0;
};

// What the window hands to the thread.
struct NewsThreadConfig {
  std::vector<NewsFeed> feeds;
  std::vector<NewsTag> tags;
  uint32_t refresh_s = 90;
};

// The block shared by the window and the thread.
struct NewsShared {
  std::mutex config_mu;
  NewsThreadConfig config;
  std::atomic<uint64_t> config_gen{1};
  std::mutex status_mu;
  std::vector<NewsFeedStatus> status;
  std::mutex items_mu;
  std::shared_ptr<const NewsSnapshot> items = std::make_shared<NewsSnapshot>();
  std::atomic<uint64_t> items_stamp{0};
  std::atomic<bool> fetch_now{false};
};

// A block holding the first configuration, one empty status per feed.
std::shared_ptr<NewsShared> news_shared_new(NewsThreadConfig config);
// Replaces the configuration; the thread takes it at its next pass.
void news_publish_config(NewsShared& shared, NewsThreadConfig config);
NewsThreadConfig news_config_snapshot(NewsShared& shared);
void news_publish_items(NewsShared& shared, std::vector<std::shared_ptr<const NewsItem>> items, uint64_t revision);
// The current snapshot (one handle copy under the lock).
std::shared_ptr<const NewsSnapshot> news_items_current(NewsShared& shared);

// The clocks the fetcher reads; tests drive them by hand.
struct NewsClock {
  virtual ~NewsClock() = default;
  virtual std::chrono::steady_clock::time_point mono() = 0;
  virtual int64_t unix_s() = 0;
};

// A feed's conditional-request state, kept by key for the thread's life.
struct NewsFetchState {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::chrono::steady_clock::time_point due;
  uint32_t failures = 0;
};

// The outcome of one fetch.
struct NewsFetchResult {
  enum class Kind : uint8_t { ok, not_modified, failed } kind = Kind::failed;
  std::string error;
  std::vector<RawNewsItem> items;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// One fetch with up to four requests (redirects followed by hand).
NewsFetchResult news_fetch_feed(std::string_view url, const NewsFetchState& state, std::chrono::seconds timeout);
// The address a Location value names, against the current one.
std::string news_redirect_target(std::string_view current, std::string_view location);
// Whether a fetch that began at `origin` may go on to `target`: the address rule, and
// addresses on this computer only for a feed on this computer.
bool news_redirect_allowed(std::string_view origin, std::string_view target);

// The thread's own state, and one pass of its loop: true when a feed was fetched.
struct NewsWorker {
  std::vector<std::shared_ptr<const NewsItem>> held;
  std::unordered_set<uint64_t> seen;
  std::unordered_map<std::string, NewsFetchState> fetch;
  NewsThreadConfig config;
  uint64_t gen = 0;
  uint64_t revision = 0;
  std::chrono::seconds timeout{15};
};
bool news_pass(NewsWorker& w, NewsShared& shared, NewsClock& clock);

// The body of "qx-news"; returns once `stop` is set (within 250 ms when idle).
void news_thread_main(std::shared_ptr<NewsShared> shared, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace qx::news
