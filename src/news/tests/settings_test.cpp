/*
 * Checks how the news settings are built by default, how addresses are judged and how JSON is read
 * into the settings. The read tests start from news_settings_default(), pass a small JSON text
 * through parse(), and compare the outcome with fresh defaults or expected fields. Reading is all
 * or nothing: a rejected text yields one error message and leaves the settings as they were. The
 * last test works one level up, on a list of layout members, where a news member that does not
 * read is renamed and kept instead of lost.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "news/settings.hpp"

namespace qx::news {
namespace {

// A text that is not JSON records a failure without stopping the test, and a default JsonValue
// comes back so that the empty result is never dereferenced.
core::JsonValue parse(const std::string& text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : core::JsonValue{};
}

// The key is pasted in unescaped and doubles as the host name, so it has to be plain letters or
// digits. Whatever is passed as extra lands just before the closing brace and must bring its own
// leading comma.
std::string feed(const std::string& key, const std::string& extra = "") {
  return "{\"key\":\"" + key + "\",\"url\":\"https://" + key + ".example.com/rss\",\"group\":\"macro\"" + extra + "}";
}

TEST(NewsSettings, DefaultsAndBuiltinFeeds) {
  const auto s = news_settings_default();
  ASSERT_EQ(s.feeds.size(), 26u);
  EXPECT_EQ(s.feeds.front().key, "coindesk");
  EXPECT_EQ(s.feeds.back().key, "nyse");
  int on = 0;
  for (const auto& row : news_builtin_feed_rows()) {
    EXPECT_TRUE(news_address_ok(row.feed.url)) << row.feed.key;
    EXPECT_EQ(row.feed.on, row.confirmed) << row.feed.key;
    // A feed that carries a note is off unless it has one of these three keys, which are on with
    // or without a note.
    EXPECT_EQ(row.feed.on,
              row.note.empty() || row.feed.key == "yahoo" || row.feed.key == "sec8k" || row.feed.key == "coinbase")
        << row.feed.key;
    // The bool adds as 0 or 1, so the sum counts the feeds that are on: 18 of the 26.
    on += row.feed.on;
  }
  EXPECT_EQ(on, 18);
  EXPECT_EQ(s.refresh_s, 90u);
  EXPECT_EQ(s.width, 340.0f);
  EXPECT_EQ(s.chip, NewsChip::all);
  EXPECT_TRUE(s.today);
  EXPECT_EQ(news_feed_group_from_text("venue"), NewsFeedGroup::venue);
  EXPECT_EQ(news_feed_group_from_text("Venue"), std::nullopt);
}

TEST(NewsSettings, AddressRuleTable) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://a.example/rss", true},
      {"  https://a.bcd  ", true},
      {"\xC2\xA0https://a.example/rss\xE3\x80\x80", true},  // pasted no-break and ideographic spaces
      {"https://abcd", false},
      {"https://a b.example", false},
      {"https://a.example/\x7F", false},
      {"https://a.example/\xC2\x85"
       "x",
       false},                               // a control character inside
      {"https://a.example/\xC2\x85", true},  // at the end it is white space, trimmed
      {"https://a.example/\xC2\xA0", true},
      {"http://example.com/rss", false},
      {"http://127.0.0.1:8080/f", true},
      {"http://localhost", true},
      {"http://localhost.evil.com/", false},
      {"http://[::1]?x", true},
      {"ftp://a.example/rss", false},
      {"HTTPS://a.example/rss", false},
  };
  for (const auto& c : cases) EXPECT_EQ(news_address_ok(c.url), c.ok) << c.url;
  // The prefix is 18 bytes, so 1982 more make exactly 2000, the longest address accepted; the next
  // line is one byte over.
  EXPECT_TRUE(news_address_ok("https://a.example/" + std::string(1982, 'x')));
  EXPECT_FALSE(news_address_ok("https://a.example/" + std::string(1983, 'x')));
}

TEST(NewsSettings, ReadErrorsLeaveSettingsUnchanged) {
  // Builds a list of 101 numbers, one more than allowed. The entries are not even feeds, yet the
  // expected error is the count, so the size must be checked before the entries are looked at.
  std::string many = "[";
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + "1";
  many += "]";
  // The wording shows which check failed: refresh_s 90.5 is refused as not a number because it is
  // not whole, while font_px 22.5 is a fine number that is merely out of range.
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {"[]", "news settings must be an object"},
      {R"({"open":1})", "news.open must be true or false"},
      {R"({"open":true,"width":1})", "news.width must be 240..=640"},
      {R"({"width":239})", "news.width must be 240..=640"},
      {R"({"width":"300"})", "news.width must be a number"},
      {R"({"read_mark":1.5})", "news.read_mark must be a number"},
      {R"({"chip":"Crypto"})", "news.chip is not a chip"},
      {R"({"chip":3})", "news.chip must be text"},
      {R"({"refresh_s":90.5})", "news.refresh_s must be a number"},
      {R"({"refresh_s":59})", "news.refresh_s must be 60..=600"},
      {R"({"font_px":22.5})", "news.font_px must be 10..=22"},
      {R"({"tags":"BTC"})", "line 1: expected TAG ; roots ; aliases"},
      {R"({"tags":5})", "news.tags must be text"},
      {R"({"today":"yes"})", "news.today must be true or false"},
      {R"({"feeds":{}})", "news.feeds must be a list"},
      {R"({"feeds":)" + many + "}", "at most 100 feeds"},
      {R"({"feeds":[1]})", "a feed needs a key"},
      {R"({"feeds":[{"key":"k"}]})", "a feed needs a url"},
      {R"({"feeds":[{"key":"k","url":"http://example.com/","group":"macro"}]})", "feed k: the address must be https"},
      {R"({"feeds":[)" + feed("x") + "," + feed("x") + "]}", "feed x is listed twice"},
      {R"({"feeds":[{"key":"k","url":"https://k.example.com","group":"news"}]})", "a feed needs a group"},
      {R"({"feeds":[{"key":"k","url":"https://k.example.com"}]})", "a feed needs a group"},
  };
  for (const auto& c : cases) {
    // Each row gets fresh defaults, so a row that wrongly changed something cannot disturb the
    // next.
    auto s = news_settings_default();
    const auto r = news_settings_read(s, parse(c.json));
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
    // Compares the whole settings, which matters for the row with a good open followed by a bad
    // width: storing fields while still checking later ones could leave half a read behind.
    EXPECT_EQ(s, news_settings_default()) << c.json;
  }
}

TEST(NewsSettings, ReadAcceptsAndMergesBuiltins) {
  auto s = news_settings_default();
  ASSERT_TRUE(news_settings_read(s, parse(R"({"open":true,"width":640.0,"read_mark":1.7e9,"chip":"chart",
      "refresh_s":90.0,"font_px":10,"tags":"   ","today":false,"open":false,"other":1,
      "feeds":[{"key":"coindesk","url":"https://c.example/rss","group":"crypto","on":false},
               {"key":"X","url":"http://[::1]:9/f","group":"venue","name":"abcdefghijklmnopqrstuvwxyz0123"},
               )" + feed("x") + "]}"))
                  .has_value());
  // The text gives open twice, true and later false; the first one counts. The unknown member
  // "other" is ignored.
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.width, 640.0f);
  // A number written with an exponent is fine for a whole-number field as long as its value is
  // whole.
  EXPECT_EQ(s.read_mark, 1'700'000'000);
  EXPECT_EQ(s.chip, NewsChip::chart);
  EXPECT_EQ(s.refresh_s, 90u);
  // The blank text is stored as typed; it is not swapped for the built-in table at this point.
  EXPECT_EQ(s.tags, "   ");
  EXPECT_FALSE(s.today);
  // 26 built-in feeds plus two new ones make 28, since coindesk replaces its built-in row. Keys
  // are case-sensitive: X and x both stay.
  ASSERT_EQ(s.feeds.size(), 28u);
  EXPECT_EQ(s.feeds[0], (NewsFeed{"coindesk", "coindesk", "https://c.example/rss", false, NewsFeedGroup::crypto}));
  // The name given has 30 characters and is cut to 24.
  EXPECT_EQ(s.feeds[1].name, "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(s.feeds[2].key, "x");
  // Listed feeds come first in their own order, and the built-in feeds that were not listed follow
  // in table order.
  EXPECT_EQ(s.feeds[3].key, "theblock");
  EXPECT_EQ(s.feeds.back().key, "nyse");

  // The feeds are cleared beforehand to show that the built-in rows are added from the table and
  // not left over from the old settings. Leaving a feed out of the list therefore does not remove
  // it.
  auto empty = news_settings_default();
  empty.feeds.clear();
  ASSERT_TRUE(news_settings_read(empty, parse(R"({"feeds":[]})")).has_value());
  EXPECT_EQ(empty.feeds, news_builtin_feeds());
}

TEST(NewsSettings, UnreadableMemberIsKeptAsNewsBad) {
  std::vector<core::JsonMember> members;
  members.emplace_back("tree", parse("{}"));
  // Tags and feeds are good and only refresh_s is out of range, so one bad field is enough to
  // reject the whole member.
  members.emplace_back("news",
                       parse(R"({"tags":"BTC ; BTC ; Bitcoin","feeds":[)" + feed("mine") + R"(],"refresh_s":5})"));
  // Copied before the call, because the call renames entries in this very list.
  const auto kept = members[1].value;
  auto s = news_settings_default();
  const auto message = news_settings_from_layout(s, members);
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("news.refresh_s must be 60..=600"), std::string::npos);
  EXPECT_NE(message->find("\"news_bad\""), std::string::npos);
  EXPECT_EQ(s, news_settings_default());
  ASSERT_EQ(members.size(), 2u);
  // The member keeps its place and its value; only the key changes.
  EXPECT_EQ(members[1].key, "news_bad");
  EXPECT_EQ(members[1].value, kept);

  // A second bad member replaces the first kept one; a good member reads and stays.
  members.emplace_back("news", parse("[]"));
  EXPECT_TRUE(news_settings_from_layout(s, members).has_value());
  ASSERT_EQ(members.size(), 2u);
  // The array is the newer bad value, so the object kept earlier is gone and there is still one
  // news_bad.
  EXPECT_TRUE(members[1].value.is_array());
  members.emplace_back("news", parse(R"({"open":true})"));
  EXPECT_EQ(news_settings_from_layout(s, members), std::nullopt);
  EXPECT_TRUE(s.open);
  // tree, news_bad and news: a good read does not clear away the value kept from an earlier
  // failure.
  EXPECT_EQ(members.size(), 3u);
}

}  // namespace
}  // namespace qx::news
