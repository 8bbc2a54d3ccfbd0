#pragma once
// News settings: feeds, tags text, refresh interval and the pane's look, kept in the workspace
// layout as its member "news"; the reader checks every member and names the rule it broke.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::core {
struct JsonValue;
struct JsonMember;
}  // namespace qx::core

namespace qx::news {

enum class NewsFeedGroup : uint8_t { crypto = 0, stocks = 1, futures = 2, macro = 3, earnings = 4, venue = 5 };
// 0..5 show one group, `all` every headline, `chart` the headlines tagged like the focused chart.
enum class NewsChip : uint8_t { crypto = 0, stocks, futures, macro, earnings, venue, all = 6, chart = 7 };

struct NewsFeed {
  std::string key;   // unique within the list, compared exactly
  std::string name;  // at most 24 characters
  std::string url;
  bool on = true;
  NewsFeedGroup group = NewsFeedGroup::crypto;
  friend bool operator==(const NewsFeed&, const NewsFeed&) = default;
};

// One row of the built-in feed table: the feed plus whether its address was seen answering and
// the note the settings window shows beside it.
struct NewsBuiltinFeed {
  NewsFeed feed;
  bool confirmed = true;
  std::string_view note;
};

struct NewsSettings {
  std::vector<NewsFeed> feeds;  // the user's first, built-ins after them
  std::string tags;             // blank: the built-in tags
  int64_t read_mark = 0;        // Unix seconds; 0 never set
  float width = 340.0f;         // 240..640 points
  uint32_t refresh_s = 90;      // 60..600
  float font_px = 13.0f;        // 10..22
  bool open = false;
  bool today = true;
  NewsChip chip = NewsChip::all;
  friend bool operator==(const NewsSettings&, const NewsSettings&) = default;
};

// The most feeds the settings hold: a longer list does not read back.
constexpr size_t kNewsMaxFeeds = 100;

// Settings as a new App starts with them: the 26 built-in feeds and the defaults above.
NewsSettings news_settings_default();
std::span<const NewsBuiltinFeed> news_builtin_feed_rows();
std::vector<NewsFeed> news_builtin_feeds();
std::optional<NewsFeedGroup> news_feed_group_from_text(std::string_view text);
std::string_view news_feed_group_text(NewsFeedGroup group);
std::string_view news_chip_text(NewsChip chip);
// A feed address the fetcher may use: https, or plain http to this computer only.
bool news_address_ok(std::string_view address);
// Applies a "news" value to settings; on failure they stay as they were and the message says
// which member broke which rule ("news.refresh_s must be 60..=600").
std::expected<void, std::string> news_settings_read(NewsSettings& settings, const core::JsonValue& value);
// Reads the layout member "news" into settings. A member that fails to read is renamed
// "news_bad" (so that writing new settings never overwrites the user's feeds and tags) and the
// returned message, to be shown once, says so; nothing when there was no failure.
std::optional<std::string> news_settings_from_layout(NewsSettings& settings, std::vector<core::JsonMember>& members);

}  // namespace qx::news
