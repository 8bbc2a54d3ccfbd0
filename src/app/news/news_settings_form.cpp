// The "News settings" window's edits, without drawing.
#include "app/news/news_settings_form.hpp"
#include "news/text.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qx::app {
// These three values have to match what news_show_reset writes, or the card would still count as
// changed right after its reset. The text size is a float and gets a tolerance: 13.005 counts as
// 13, 13.02 does not.
bool news_show_differs(const news::NewsSettings& s) {
  return s.refresh_s != 90 || std::fabs(s.font_px - 13.0f) > 0.01f || !s.today;
}

void news_show_reset(news::NewsSettings& s) {
  s.refresh_s = 90;
  s.font_px = 13.0f;
  s.today = true;
}

bool news_feeds_differ(const std::vector<news::NewsFeed>& feeds) {
  return feeds != news::news_builtin_feeds();
}

void news_feeds_reset(news::NewsSettings& s) {
  s.feeds = news::news_builtin_feeds();
}

bool news_tags_differ(const news::NewsSettings& s) {
  return !news::news_trim_white(s.tags).empty();
}

// The key alone decides, so a built-in feed whose name or address was edited still counts as
// built-in and news_remove_feed refuses it.
bool news_feed_is_builtin(const news::NewsFeed& feed) {
  const auto rows = news::news_builtin_feed_rows();
  return std::any_of(rows.begin(), rows.end(), [&](const news::NewsBuiltinFeed& r) { return r.feed.key == feed.key; });
}

// The count alone can repeat a key. With 10 feeds, two additions make custom10 and custom11; after
// custom10 is removed the count is 11 again, custom11 is taken, and the next feed becomes
// custom11x. The loop ends because the key grows on each pass while the list stays finite.
std::string news_new_feed_key(const std::vector<news::NewsFeed>& feeds) {
  std::string key = "custom" + std::to_string(feeds.size());
  while (std::any_of(feeds.begin(), feeds.end(), [&](const news::NewsFeed& f) { return f.key == key; })) key += 'x';
  return key;
}

std::string news_cut_chars(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte (10xxxxxx).
    if ((uint8_t(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of the character after the last one kept, so a multi-byte
      // character is not split: "é€a" cut to 2 gives its first 5 bytes.
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

bool news_add_enabled(const NewsSettingsForm& form, const news::NewsSettings& s) {
  return news::news_address_ok(form.new_feed_address) && !news::news_trim_white(form.new_feed_name).empty() &&
         s.feeds.size() < news::kNewsMaxFeeds;
}

bool news_add_feed(NewsSettingsForm& form, news::NewsSettings& s) {
  if (!news_add_enabled(form, s)) return false;
  news::NewsFeed f;
  f.key = news_new_feed_key(s.feeds);
  // Trimming comes before the cut, so leading spaces do not use up any of the 24 characters.
  f.name = news_cut_chars(std::string(news::news_trim_white(form.new_feed_name)), 24);
  f.url = std::string(news::news_trim_white(form.new_feed_address));
  f.on = true;
  f.group = form.new_feed_group;
  s.feeds.push_back(std::move(f));
  form.new_feed_name.clear();
  form.new_feed_address.clear();
  return true;
}

void news_feed_address_left(news::NewsSettings& s, size_t index, const std::string& before) {
  if (index >= s.feeds.size()) return;
  news::NewsFeed& f = s.feeds[index];
  if (news::news_address_ok(f.url)) return;
  for (const news::NewsBuiltinFeed& r : news::news_builtin_feed_rows())
    if (r.feed.key == f.key) {
      f.url = r.feed.url;
      return;
    }
  // An own feed: the settings reader refuses a feed it could not fetch, so the last
  // acceptable address stays rather than making the whole news member unreadable.
  f.url = before;
}

bool news_remove_feed(news::NewsSettings& s, size_t index) {
  // The range test stands first because the built-in test reads s.feeds[index].
  if (index >= s.feeds.size() || news_feed_is_builtin(s.feeds[index])) return false;
  s.feeds.erase(s.feeds.begin() + std::ptrdiff_t(index));
  return true;
}

void news_tags_fill_draft(NewsSettingsForm& form, const news::NewsSettings& s) {
  // Text typed but not yet applied is kept; a draft of spaces also counts as typed.
  if (!form.tags_draft.empty()) return;
  form.tags_draft = news::news_trim_white(s.tags).empty() ? std::string(news::news_builtin_tags_text()) : s.tags;
}

bool news_tags_apply(NewsSettingsForm& form, news::NewsSettings& s) {
  auto parsed = news::news_tags_parse(form.tags_draft);
  if (!parsed) {
    form.tags_message = parsed.error();
    return false;
  }
  // Blank tags stand for the built-in ones, so applying the unchanged built-in text leaves
  // news_tags_differ false.
  s.tags = news::news_trim_white(form.tags_draft) == news::news_trim_white(news::news_builtin_tags_text())
               ? std::string()
               : form.tags_draft;
  form.tags_message.clear();
  return true;
}

void news_tags_back(NewsSettingsForm& form, news::NewsSettings& s) {
  s.tags.clear();
  form.tags_draft = std::string(news::news_builtin_tags_text());
  form.tags_message.clear();
}

std::string_view news_feed_group_name(news::NewsFeedGroup group) {
  static constexpr std::string_view kNames[6] = {"Crypto", "Stocks", "Futures", "Macro", "Earnings", "Venue status"};
  const auto i = static_cast<size_t>(group);
  // kNames follows the numeric order of the enum; a value of 6 or more gives an empty name instead
  // of a read past the array.
  return i < 6 ? kNames[i] : std::string_view();
}

}  // namespace qx::app
