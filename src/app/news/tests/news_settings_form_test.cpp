// The "News settings" window's edits: card defaults and resets, adding and removing
// feeds, addresses left with a refused value, and the tags editor.
#include <gtest/gtest.h>

#include "app/news/news_pane.hpp"
#include "app/news/news_settings_form.hpp"

namespace qx::app {
namespace {

// Calls the edit functions of the settings form directly, with no window drawn. What a user would
// type goes into the form or straight into the settings, one function is called, and the test
// checks its answer, the settings and the text left in the form. Most tests start from the default
// settings, whose 26 built-in feeds take indexes 0 to 25, so added feeds begin at 26. The helper
// here makes such an added feed: switched on, in the macro group, with an acceptable https
// address.
news::NewsFeed own(std::string key, std::string name = "Mine") {
  return {std::move(key), std::move(name), "https://example.org/feed.xml", true, news::NewsFeedGroup::macro};
}

TEST(NewsSettingsForm, TheDefaultsShowNoResetAndEachResetPutsItsCardBack) {
  news::NewsSettings s = news::news_settings_default();
  EXPECT_FALSE(news_show_differs(s));
  EXPECT_FALSE(news_feeds_differ(s.feeds));
  EXPECT_FALSE(news_tags_differ(s));
  s.font_px = 13.005f;
  EXPECT_FALSE(news_show_differs(s)) << "within a hundredth of 13 is the default";

  struct Case {
    const char* what;
    // A plain function pointer, so each edit has to be a lambda that captures nothing.
    void (*edit)(news::NewsSettings&);
  };
  const Case show_cases[] = {
      {"refresh", [](news::NewsSettings& x) { x.refresh_s = 60; }},
      {"text size", [](news::NewsSettings& x) { x.font_px = 14; }},
      {"today strip", [](news::NewsSettings& x) { x.today = false; }},
  };
  // Each case starts again from the defaults, so its single edit alone must raise the difference.
  // The comparison of the whole settings after the reset also catches a field that the difference
  // check overlooks.
  for (const Case& c : show_cases) {
    news::NewsSettings t = news::news_settings_default();
    c.edit(t);
    EXPECT_TRUE(news_show_differs(t)) << c.what;
    news_show_reset(t);
    EXPECT_FALSE(news_show_differs(t)) << c.what;
    EXPECT_EQ(t, news::news_settings_default()) << c.what;
  }

  // A built-in feed switched off, an address changed and an own feed each differ; the
  // reset brings back the 26 built-in feeds with their on flags and drops own feeds.
  const Case feed_cases[] = {
      {"off", [](news::NewsSettings& x) { x.feeds[3].on = !x.feeds[3].on; }},
      {"address", [](news::NewsSettings& x) { x.feeds[0].url = "https://example.org/other.xml"; }},
      {"own feed", [](news::NewsSettings& x) { x.feeds.push_back(own("custom26")); }},
      {"group", [](news::NewsSettings& x) { x.feeds[1].group = news::NewsFeedGroup::venue; }},
  };
  // The feed list is compared as a whole after the reset. The own feed case goes from 26 to 27
  // feeds and back to 26, while the others keep the count and change one field.
  for (const Case& c : feed_cases) {
    news::NewsSettings t = news::news_settings_default();
    c.edit(t);
    EXPECT_TRUE(news_feeds_differ(t.feeds)) << c.what;
    news_feeds_reset(t);
    EXPECT_EQ(t.feeds.size(), 26u) << c.what;
    EXPECT_EQ(t.feeds, news::news_builtin_feeds()) << c.what;
  }
}

TEST(NewsSettingsForm, NewKeysCountTheFeedsAndGrowAnXWhileTaken) {
  std::vector<news::NewsFeed> feeds = news::news_builtin_feeds();
  // The number in the key is the count of feeds, so 26 feeds give custom26. With custom27 added
  // there are 27 feeds, the next candidate is already taken, and an x is appended.
  EXPECT_EQ(news_new_feed_key(feeds), "custom26");
  feeds.push_back(own("custom27"));
  EXPECT_EQ(news_new_feed_key(feeds), "custom27x");
  feeds.push_back(own("custom27x"));
  // 28 feeds now: custom28 is free.
  EXPECT_EQ(news_new_feed_key(feeds), "custom28");
  // Moves custom27x from the end to the front. The count is still 28, so the answer must stay
  // custom28 wherever the keys stand in the list.
  feeds.pop_back();
  feeds.insert(feeds.begin(), own("custom27x"));
  EXPECT_EQ(news_new_feed_key(feeds), "custom28");
  // Two feeds make custom2 the candidate. It is taken and so is custom2x, so a second x is needed:
  // one check for a clash would not be enough.
  std::vector<news::NewsFeed> few = {own("custom2"), own("custom2x")};
  EXPECT_EQ(news_new_feed_key(few), "custom2xx");
}

TEST(NewsSettingsForm, AddTakesATrimmedNameOfAtMost24CharactersAndKeepsTheGroup) {
  news::NewsSettings s = news::news_settings_default();
  NewsSettingsForm f;
  // Set once here and checked after the successful add, which empties the name and address but
  // leaves the chosen group for the next feed.
  f.new_feed_group = news::NewsFeedGroup::earnings;

  struct Case {
    const char* name;
    const char* address;
    bool enabled;
  };
  const Case cases[] = {
      {"Mine", "https://example.org/feed.xml", true},
      {"   ", "https://example.org/feed.xml", false},
      {"", "https://example.org/feed.xml", false},
      {"Mine", "http://example.org/feed.xml", false},  // plain http to another computer
      {"Mine", "http://127.0.0.1:8080/feed.xml", true},
      {"Mine", "ftp://example.org/feed.xml", false},
      {"Mine", "", false},
  };
  // Asking whether Add is enabled changes nothing, so every case is judged against the same 26
  // feeds.
  for (const Case& c : cases) {
    f.new_feed_name = c.name;
    f.new_feed_address = c.address;
    EXPECT_EQ(news_add_enabled(f, s), c.enabled) << c.name << " " << c.address;
  }

  // The add function refuses a bad address by itself and does not rely on its caller having asked
  // first.
  f.new_feed_name = "Mine";
  f.new_feed_address = "http://example.org/feed.xml";
  EXPECT_FALSE(news_add_feed(f, s));
  EXPECT_EQ(s.feeds.size(), 26u);

  // 30 characters, two of them of two bytes each: the first 24 characters are kept.
  f.new_feed_name =
      "  \xc3\xa9"
      "bcdefghijklmnopqrstuvw\xc3\xa9yz1234  ";
  // After trimming, the name is an accented letter, the 22 letters b to w, another accented letter
  // and six more characters. The first 24 characters take 26 bytes. A cut at 24 bytes would stop
  // after the w and lose the second accented letter.
  f.new_feed_address = " https://example.org/feed.xml ";
  ASSERT_TRUE(news_add_feed(f, s));
  ASSERT_EQ(s.feeds.size(), 27u);
  const news::NewsFeed& added = s.feeds.back();
  EXPECT_EQ(added.key, "custom26");
  EXPECT_EQ(added.name,
            "\xc3\xa9"
            "bcdefghijklmnopqrstuvw\xc3\xa9");
  EXPECT_EQ(added.url, "https://example.org/feed.xml");
  EXPECT_TRUE(added.on);
  EXPECT_EQ(added.group, news::NewsFeedGroup::earnings);
  EXPECT_TRUE(f.new_feed_name.empty());
  EXPECT_TRUE(f.new_feed_address.empty());
  EXPECT_EQ(f.new_feed_group, news::NewsFeedGroup::earnings);
  // Texts within the limit, the empty one included, come back unchanged.
  EXPECT_EQ(news_cut_chars("abc", 24), "abc");
  EXPECT_EQ(news_cut_chars("", 24), "");
}

// The settings hold at most 100 feeds: "Add" stops there, so the stored list always
// reads back at the next start.
TEST(NewsSettingsForm, AddStopsAtAHundredFeedsSoTheSettingsStayReadable) {
  news::NewsSettings s = news::news_settings_default();
  NewsSettingsForm f;
  // Runs 74 times, from 26 feeds up to 100. Each round refills the form because a successful add
  // empties it. The name is the same every time, so equal names are accepted.
  while (s.feeds.size() < 100) {
    f.new_feed_name = "Mine";
    f.new_feed_address = "https://example.org/" + std::to_string(s.feeds.size()) + ".xml";
    ASSERT_TRUE(news_add_enabled(f, s)) << s.feeds.size();
    ASSERT_TRUE(news_add_feed(f, s)) << s.feeds.size();
  }
  f.new_feed_name = "One more";
  f.new_feed_address = "https://example.org/more.xml";
  EXPECT_FALSE(news_add_enabled(f, s));
  EXPECT_FALSE(news_add_feed(f, s));
  EXPECT_EQ(s.feeds.size(), 100u);
  EXPECT_EQ(f.new_feed_name, "One more") << "a refused add keeps what was typed";

  // Starts with the 26 default feeds, so the equality below holds only if reading replaced the
  // list with all 100 stored feeds.
  news::NewsSettings back = news::news_settings_default();
  ASSERT_TRUE(news::news_settings_read(back, news_settings_to_json(s)));
  EXPECT_EQ(back.feeds, s.feeds);
  // After a removal there is room again.
  ASSERT_TRUE(news_remove_feed(s, 99));
  // The form still holds the name and address of the refused add, so only the feed count has
  // changed the answer.
  EXPECT_TRUE(news_add_enabled(f, s));
}

TEST(NewsSettingsForm, OnlyOwnFeedsAreRemovedAndTheOthersKeepTheirOrder) {
  news::NewsSettings s = news::news_settings_default();
  s.feeds.push_back(own("custom26", "A"));
  s.feeds.push_back(own("custom27", "B"));
  s.feeds.push_back(own("custom28", "C"));
  // Index 0 is a built-in feed, and 99 lies past the end of the 29 feeds. Both are refused, so
  // index 27 below still means feed B.
  EXPECT_FALSE(news_remove_feed(s, 0)) << "a built-in feed can only be switched off";
  EXPECT_FALSE(news_remove_feed(s, 99));
  ASSERT_TRUE(news_remove_feed(s, 27));
  ASSERT_EQ(s.feeds.size(), 28u);
  EXPECT_EQ(s.feeds[26].name, "A");
  EXPECT_EQ(s.feeds[27].name, "C");
  EXPECT_TRUE(news_feed_is_builtin(s.feeds[0]));
  EXPECT_FALSE(news_feed_is_builtin(s.feeds[26]));
}

TEST(NewsSettingsForm, ARefusedAddressGoesBackWhenTheFieldIsLeft) {
  news::NewsSettings s = news::news_settings_default();
  s.feeds.push_back(own("custom26"));
  const std::string builtin_url = s.feeds[2].url;
  // The field writes into the settings while it is typed in, so the refused text is already stored
  // when the function is called. The address passed along is acceptable, yet a built-in feed
  // ignores it in favour of its own.
  s.feeds[2].url = "http://example.org/x.xml";
  news_feed_address_left(s, 2, "https://example.org/typed-before.xml");
  EXPECT_EQ(s.feeds[2].url, builtin_url) << "a built-in feed gets its built-in address";
  s.feeds[2].url = "https://example.org/mirror.xml";
  news_feed_address_left(s, 2, builtin_url);
  EXPECT_EQ(s.feeds[2].url, "https://example.org/mirror.xml") << "an acceptable address stays";
  // An own feed has no built-in address to return to, so the address passed in is the one put
  // back.
  s.feeds[26].url = "file:///etc/passwd";
  news_feed_address_left(s, 26, "https://example.org/feed.xml");
  EXPECT_EQ(s.feeds[26].url, "https://example.org/feed.xml") << "an own feed keeps its last good address";
}

TEST(NewsSettingsForm, TagsApplyOnlyAGoodTextAndTheBuiltInTextStoresBlank) {
  news::NewsSettings s = news::news_settings_default();
  NewsSettingsForm f;
  // Both the draft and the saved tags are empty here, so the draft is filled from the built-in
  // table.
  news_tags_fill_draft(f, s);
  EXPECT_EQ(f.tags_draft, news::news_builtin_tags_text());

  // The built-in text with blank lines around it stores blank tags.
  f.tags_draft = "\n\n" + std::string(news::news_builtin_tags_text()) + "\n  \n";
  ASSERT_TRUE(news_tags_apply(f, s));
  EXPECT_TRUE(s.tags.empty());
  EXPECT_FALSE(news_tags_differ(s));

  const std::string mine = "GOLD ; XAU, GC ; gold, bullion\n";
  f.tags_draft = mine;
  ASSERT_TRUE(news_tags_apply(f, s));
  EXPECT_EQ(s.tags, mine) << "stored exactly as typed";
  EXPECT_TRUE(news_tags_differ(s));

  // Without semicolons the line has no three parts. The refusal names the line in its message and
  // leaves the earlier tags stored.
  f.tags_draft = "GOLD XAU gold\n";
  EXPECT_FALSE(news_tags_apply(f, s));
  EXPECT_EQ(f.tags_message, "line 1: expected TAG ; roots ; aliases");
  EXPECT_EQ(s.tags, mine) << "a text that does not parse is never stored";

  f.tags_draft = mine + "OIL ; CL ; crude\n";
  ASSERT_TRUE(news_tags_apply(f, s));
  EXPECT_TRUE(f.tags_message.empty()) << "a later good apply clears the message";

  // An emptied editor refills with the saved tags, or the built-in text when blank.
  f.tags_draft.clear();
  news_tags_fill_draft(f, s);
  EXPECT_EQ(f.tags_draft, s.tags);
  f.tags_draft = "unapplied";
  news_tags_fill_draft(f, s);
  EXPECT_EQ(f.tags_draft, "unapplied") << "an edit that leaves text survives";

  // The message is planted by hand to show that going back clears it along with the tags and the
  // draft.
  f.tags_message = "line 9: expected TAG ; roots ; aliases";
  news_tags_back(f, s);
  EXPECT_TRUE(s.tags.empty());
  EXPECT_EQ(f.tags_draft, news::news_builtin_tags_text());
  EXPECT_TRUE(f.tags_message.empty());
  // Tags of white space alone count as blank, both for the difference check and for refilling the
  // draft.
  s.tags = "  \n ";
  EXPECT_FALSE(news_tags_differ(s));
  f.tags_draft.clear();
  news_tags_fill_draft(f, s);
  EXPECT_EQ(f.tags_draft, news::news_builtin_tags_text());
}

// White space is Unicode's, as everywhere in the news texts: a name of no-break spaces is
// blank, pasted addresses and names lose the no-break and ideographic spaces around them,
// and a tags text of such spaces is the built-in table.
TEST(NewsSettingsForm, UnicodeWhiteSpaceCountsAsBlankAndIsTrimmed) {
  // The UTF-8 bytes of the no-break space and the ideographic space. They take two and three
  // bytes, so a trim that looks at single ASCII bytes would miss them.
  const std::string nbsp = "\xc2\xa0", ideo = "\xe3\x80\x80";
  news::NewsSettings s = news::news_settings_default();
  NewsSettingsForm f;
  f.new_feed_address = "https://example.org/feed.xml";
  // The last one mixes ASCII and no-break spaces, so trimming must handle both kinds in one run.
  // The address is acceptable, which leaves the name as the reason for refusal.
  const std::string blanks[] = {nbsp + nbsp, ideo, " " + nbsp + "\t"};
  for (const std::string& name : blanks) {
    f.new_feed_name = name;
    EXPECT_FALSE(news_add_enabled(f, s)) << "a blank name keeps Add disabled";
  }
  f.new_feed_name = nbsp + "Mine" + ideo;
  f.new_feed_address = nbsp + "https://example.org/feed.xml" + nbsp + " ";
  ASSERT_TRUE(news_add_feed(f, s));
  EXPECT_EQ(s.feeds.back().name, "Mine");
  EXPECT_EQ(s.feeds.back().url, "https://example.org/feed.xml");

  s.tags = nbsp + "\n" + ideo;
  EXPECT_FALSE(news_tags_differ(s)) << "no Reset to default for blank tags";
  f.tags_draft.clear();
  news_tags_fill_draft(f, s);
  EXPECT_EQ(f.tags_draft, news::news_builtin_tags_text());
  f.tags_draft = nbsp + std::string(news::news_builtin_tags_text()) + ideo;
  ASSERT_TRUE(news_tags_apply(f, s));
  EXPECT_TRUE(s.tags.empty()) << "the built-in text between such spaces stores blank tags";
}

TEST(NewsSettingsForm, GroupsAreShownByTheirNames) {
  // Listed in the order of the enum values 0 to 5, since the loop casts its counter to the group.
  // Reordering the enum breaks this test.
  const char* const want[6] = {"Crypto", "Stocks", "Futures", "Macro", "Earnings", "Venue status"};
  for (uint8_t g = 0; g < 6; ++g) EXPECT_EQ(news_feed_group_name(news::NewsFeedGroup(g)), want[g]);
}

}  // namespace
}  // namespace qx::app
