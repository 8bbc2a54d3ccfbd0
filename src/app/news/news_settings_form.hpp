#pragma once
// What the "News settings" window does to the news settings, without drawing: which
// cards differ from their defaults and their resets, the add-feed row (its key, the
// name cut to 24 characters, when "Add" may be used), an address field left with an
// address the fetcher refuses, and the tags editor's draft, "Apply tags" and "Back to
// the built-in tags".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "news/settings.hpp"
#include "news/tags.hpp"

namespace qx::app {

// The window's own fields; they live as long as the App, so a closed and reopened
// window shows what was typed.
struct NewsSettingsForm {
  std::string tags_draft;    // the tags editor's text
  std::string tags_message;  // the error of the last failed "Apply tags"
  std::string new_feed_name;
  std::string new_feed_address;
  news::NewsFeedGroup new_feed_group = news::NewsFeedGroup::crypto;
  // The address a feed's field held when it took focus (feed index, text).
  size_t editing_feed = SIZE_MAX;
  std::string address_before;
};

// What an edit asks of the host: `changed` publishes a new fetcher configuration and
// saves; `dirty` only saves (the pane's look).
struct NewsSettingsEdit {
  bool changed = false;
  bool dirty = false;
  bool tags_changed = false;  // the pane recomputes the chart's tags
};

// Show: refresh 90 s, text 13 pt (within 0.01), today strip on.
bool news_show_differs(const news::NewsSettings& s);
void news_show_reset(news::NewsSettings& s);
// Feeds: exactly the built-in list (count, and each feed's on, key, name, address, group).
bool news_feeds_differ(const std::vector<news::NewsFeed>& feeds);
void news_feeds_reset(news::NewsSettings& s);
// Tags: a tags text that is not blank.
bool news_tags_differ(const news::NewsSettings& s);

bool news_feed_is_builtin(const news::NewsFeed& feed);
// "custom{n}" for n feeds, with "x" appended while a feed already has that key.
std::string news_new_feed_key(const std::vector<news::NewsFeed>& feeds);
// The first `max_chars` characters (UTF-8 code points) of `text`.
std::string news_cut_chars(const std::string& text, size_t max_chars);
// "Add" is offered for an acceptable address and a name that is not blank, while the
// list has room: the settings reader refuses more than 100 feeds, so a 101st would
// make every news setting unreadable at the next start.
bool news_add_enabled(const NewsSettingsForm& form, const news::NewsSettings& s);
// Appends the typed feed (on, the chosen group), empties the name and address fields
// and keeps the group; false (nothing changes) when "Add" is not enabled.
bool news_add_feed(NewsSettingsForm& form, news::NewsSettings& s);
// An address field lost focus: a built-in feed's refused address goes back to its
// built-in one. An own feed keeps what was typed while it is acceptable, else the
// address it had when the field took focus (`before`), so the stored settings stay
// readable.
void news_feed_address_left(news::NewsSettings& s, size_t index, const std::string& before);
// Removes feed `index` when it is an own feed; false otherwise.
bool news_remove_feed(news::NewsSettings& s, size_t index);

// The editor's text when it was emptied: the saved tags, or the built-in ones.
void news_tags_fill_draft(NewsSettingsForm& form, const news::NewsSettings& s);
// "Apply tags": the draft parsed; on failure only the message changes. A draft equal
// to the built-in text (ignoring surrounding white space) stores blank tags.
bool news_tags_apply(NewsSettingsForm& form, news::NewsSettings& s);
// "Back to the built-in tags" and the Tags card's reset.
void news_tags_back(NewsSettingsForm& form, news::NewsSettings& s);

// The name a feed group is shown by: "Crypto", "Stocks", "Futures", "Macro", "Earnings",
// "Venue status" (the stored texts are lower case).
std::string_view news_feed_group_name(news::NewsFeedGroup group);

}  // namespace qx::app
