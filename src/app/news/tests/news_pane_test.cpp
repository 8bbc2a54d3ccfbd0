// The news pane's list, counts, reading position and read mark, the rail's entries and
// the settings' form in the layout.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/news/news_pane.hpp"
#include "news/fetch.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

// A fixed time in seconds, so that read marks and headline times can be compared exactly, whatever
// the machine's clock says.
constexpr int64_t kNow = 1'750'000'000;

// Builds a list, newest first, with headlines 60 s apart. Odd ids become crypto headlines with
// "bitcoin" in the title and even ids become stocks, so a test can work out its chip counts from
// the ids alone.
std::shared_ptr<const news::NewsSnapshot> snapshot(uint64_t revision, const std::vector<uint64_t>& ids,
                                                   int64_t newest_time = kNow - 10) {
  auto s = std::make_shared<news::NewsSnapshot>();
  s->revision = revision;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto item = std::make_shared<news::NewsItem>();
    item->id = ids[i];
    item->title = "Headline " + std::to_string(ids[i]) + (ids[i] % 2 ? " bitcoin" : " stocks");
    item->time = newest_time - int64_t(i) * 60;
    item->group = ids[i] % 2 ? news::NewsFeedGroup::crypto : news::NewsFeedGroup::stocks;
    s->items.push_back(std::move(item));
  }
  return s;
}

// Counts down from `from` to `to`, both included. The second condition catches the unsigned wrap:
// with `to` at 0, stepping below 0 gives a huge number that still passes `i >= to`, and without `i
// <= from` the loop would not end.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> v;
  for (uint64_t i = from; i >= to && i <= from; --i) v.push_back(i);
  return v;
}

TEST(NewsPane, OnlyWebLinksReachTheBrowser) {
  EXPECT_TRUE(news_link_openable("https://example.org/a?b=1"));
  EXPECT_TRUE(news_link_openable("http://example.org/"));
  // The refused texts cover other schemes, a text shaped like a command-line option, white space
  // inside an address, and the empty link.
  for (const char* bad : {"file:///etc/passwd", "--help", "javascript:alert(1)", "https://a b", "https://a\nb", ""})
    EXPECT_FALSE(news_link_openable(bad)) << bad;
}

TEST(NewsPane, UnreadCountStopsAt99AndAtTheFirstReadHeadline) {
  auto s = snapshot(1, range(150, 1));
  // All 150 headlines are newer than a mark of 0, so this checks the cap.
  EXPECT_EQ(news_unread_count(*s, 0), 99u);
  // The headlines lie 10, 70, 130 and 190 s before kNow. The mark equals the fourth one's time,
  // and a headline exactly at the mark counts as read, which leaves 3.
  EXPECT_EQ(news_unread_count(*s, kNow - 10 - 3 * 60), 3u);
  EXPECT_EQ(news_unread_count(*s, kNow), 0u);
}

TEST(NewsPane, ClosingThePaneMarksTheNewestHeadlineOrNowAsRead) {
  // newest headline's time (none: no headline) -> the read mark the close leaves
  const struct {
    std::optional<int64_t> newest;
    int64_t read_mark;
  } cases[] = {
      {std::nullopt, kNow},
      {kNow - 600, kNow},
      {kNow, kNow},
      {kNow + 86'400, kNow + 86'400},  // a feed's clock a day ahead: that headline is read too
  };
  // The read mark after closing is the later of the current time and the newest headline's time;
  // the cases put the newest before, at and after kNow.
  for (const auto& c : cases) {
    NewsPaneState st;
    news::NewsSettings settings = news::news_settings_default();
    news_pane_update(st, settings, "BTCUSDT", c.newest ? snapshot(1, {3, 2, 1}, *c.newest) : snapshot(1, {}), false,
                     double(kNow));
    const int64_t before = settings.read_mark;
    // The default settings start with the pane closed, so the first toggle opens it. Opening
    // copies the old read mark to seen_mark, while closing moves the read mark forward.
    news_pane_toggle(st, settings, kNow);  // open
    EXPECT_EQ(st.seen_mark, before);
    news_pane_toggle(st, settings, kNow);  // close
    EXPECT_FALSE(settings.open);
    EXPECT_EQ(settings.read_mark, c.read_mark) << c.newest.value_or(-1);
    // A null snapshot keeps the headlines already held and works out the counts again. In the
    // day-ahead case the count reaches 0 because the mark moved to that headline's time, not
    // merely to kNow.
    news_pane_update(st, settings, "BTCUSDT", nullptr, false, double(kNow));
    EXPECT_EQ(st.unread, 0u) << "nothing listed stays unread after the pane was read";
    news_pane_toggle(st, settings, kNow);  // open again
    EXPECT_EQ(st.seen_mark, c.read_mark);
  }
}

TEST(NewsPane, ChipsAndSearchFilterTheList) {
  NewsPaneState st;
  news::NewsSettings settings = news::news_settings_default();
  settings.chip = news::NewsChip::all;
  news_pane_update(st, settings, "ZZZZ", snapshot(1, range(10, 1)), false, double(kNow));
  EXPECT_EQ(st.rows.size(), 10u);
  EXPECT_EQ(st.count_all, 10u);
  // Index 0 is the crypto group: the odd ids 1, 3, 5, 7 and 9.
  EXPECT_EQ(st.count_group[0], 5u);
  settings.chip = news::NewsChip::chart;
  news_pane_update(st, settings, "ZZZZ", nullptr, false, double(kNow));
  EXPECT_TRUE(st.rows.empty()) << "a chart without tags shows nothing under Chart";
  settings.chip = news::NewsChip::crypto;
  news_pane_update(st, settings, "ZZZZ", nullptr, false, double(kNow));
  EXPECT_EQ(st.rows.size(), 5u);
  settings.chip = news::NewsChip::all;
  // The search ignores case, as the stored title starts with a capital H. Both words must match,
  // and among ids 1 to 10 the 7 appears in one title.
  st.search = "headline 7";
  news_pane_update(st, settings, "ZZZZ", nullptr, false, double(kNow));
  ASSERT_EQ(st.ids.size(), 1u);
  EXPECT_EQ(st.ids[0], 7u);
  // Words part at every Unicode space: em space, narrow no-break space, line separator.
  for (const char* search : {"\xE2\x80\x83headline\xE2\x80\x83"
                             "7",
                             "headline\xE2\x80\xAF"
                             "7\xE2\x80\xA8"}) {
    // The literals are split before the 7 because a hex escape takes in all the hex digits that
    // follow it, so \x837 would be read as one escape. The spaces at the start and end must not
    // count as words.
    st.search = search;
    news_pane_update(st, settings, "ZZZZ", nullptr, false, double(kNow));
    ASSERT_EQ(st.ids.size(), 1u) << search;
    EXPECT_EQ(st.ids[0], 7u);
  }
}

TEST(NewsPane, ReadingPositionFollowsItsHeadline) {
  NewsPaneState st;
  news::NewsSettings settings = news::news_settings_default();
  news_pane_update(st, settings, "", snapshot(1, range(20, 1)), false, double(kNow));
  const float h = st.row_h;
  // The view is five rows high. The scrollable height is the height of the rows less this view, so
  // the checks below depend on it.
  st.list_rect = {0, 0, 300, 5 * h};
  // Half of the third row, id 18, is scrolled past. In the next list id 18 is the sixth row, at
  // index 5, so keeping it in place gives 5.5 rows.
  st.scroll = 2.5f * h;
  news_pane_update(st, settings, "", snapshot(2, range(23, 1)), false, double(kNow));
  EXPECT_FLOAT_EQ(st.scroll, 5.5f * h) << "three new rows above: the same headline stays in place";
  // The anchored headline gone: the smaller of the old offset and the new scrollable height.
  news_pane_update(st, settings, "", snapshot(3, {99, 98}), false, double(kNow));
  // Two rows are shorter than the five-row view, so the scrollable height is 0 and the old offset
  // of 5.5 rows falls to it.
  EXPECT_FLOAT_EQ(st.scroll, 0.0f);
  // At the top with the pointer over the list nothing moves; elsewhere new rows slide in.
  news_pane_update(st, settings, "", snapshot(4, {100, 99, 98}), true, double(kNow));
  // Headline 100 arrives above 99. With the pointer over the list the offset grows by one row, so
  // the row under the pointer does not change, and no glide starts.
  EXPECT_FLOAT_EQ(st.scroll, h);
  EXPECT_FALSE(st.slide);
  st.scroll = 0;
  news_pane_update(st, settings, "", snapshot(5, {102, 101, 100, 99, 98}), false, double(kNow));
  // Two rows arrived above 100. The offset first jumps by two rows, so the picture is unchanged,
  // and the slide flag then marks the glide from there to the top.
  EXPECT_FLOAT_EQ(st.scroll, 2 * h);
  EXPECT_TRUE(st.slide);
  // A new chip goes back to the top.
  settings.chip = news::NewsChip::stocks;
  // No new snapshot is passed, so the jump to the top comes from the chip change alone.
  news_pane_update(st, settings, "", nullptr, false, double(kNow));
  EXPECT_FLOAT_EQ(st.scroll, 0.0f);
}

TEST(NewsPane, ThePointerIsOverTheListUpToItsEdges) {
  // Given as x, y, width and height, so the far edges are 400 and 250. All four edges belong to
  // the list, and half a point beyond them does not. The case with -FLT_MAX is how Dear ImGui
  // reports that there is no pointer.
  const std::array<float, 4> list{100, 50, 300, 200};
  struct Case {
    float x, y;
    bool over;
  };
  const Case cases[] = {
      {100, 50, true},      {400, 250, true},    {250, 250, true},
      {400, 100, true},     {99.5f, 100, false}, {400.5f, 100, false},
      {250, 250.5f, false}, {250, 49.5f, false}, {-FLT_MAX, -FLT_MAX, false},
  };
  for (const Case& c : cases) EXPECT_EQ(news_pointer_over_list(c.x, c.y, list), c.over) << c.x << "," << c.y;
}

// The pane is uncovered and covered again linearly over 0.15 s, whatever the performance
// mode: a third of the way after 0.05 s, whole after 0.15 s, and never past either end.
TEST(NewsPane, TheRevealRunsOverAFifteenthOfASecondEachWay) {
  NewsPaneState st;
  struct Step {
    bool open;
    float dt, visible;
  };
  const Step steps[] = {{true, 0.05f, 1 / 3.0f},  {true, 0.05f, 2 / 3.0f}, {true, 0.10f, 1},
                        {false, 0.05f, 2 / 3.0f}, {false, 0.15f, 0},       {false, 0.05f, 0}};
  for (const Step& s : steps) {
    // The state carries over from step to step. The third step would reach 2/3 + 0.10/0.15 = 4/3
    // and is held at 1; the fifth would go below 0 and is held there, and the last one stays at 0.
    news_pane_slide(st, s.open, s.dt);
    EXPECT_NEAR(st.visible, s.visible, 1e-5) << s.open << " " << s.dt;
  }
}

TEST(NewsPane, SideWidthRailAndStoredForm) {
  NewsPaneState st;
  news::NewsSettings settings = news::news_settings_default();
  EXPECT_EQ(news_side_width(st, settings), 24.0f);
  settings.open = true;
  settings.width = 800;
  // The stored 800 is held to the 640 maximum, plus 24 for the rail. The whole width is taken as
  // soon as the pane is open, although nothing of it is uncovered yet.
  EXPECT_EQ(news_side_width(st, settings), 664.0f);
  news_pane_slide(st, true, 0.15f);
  EXPECT_EQ(st.visible, 1.0f);
  settings.open = false;
  news_pane_slide(st, false, 0.05f);
  EXPECT_GT(st.visible, 0.0f);
  // The width is given back once the pane is both closed and fully covered; here a third of the
  // cover has run and 2/3 is still visible.
  EXPECT_EQ(news_side_width(st, settings), 664.0f) << "still sliding shut";

  auto all_closed = [](uint8_t) { return false; };
  const auto builtin = shell::keymap_builtin();
  // A folded rail lists no tabs, whatever the key map holds.
  EXPECT_TRUE(rail_entries(true, builtin, all_closed).empty());
  const auto rail = rail_entries(false, builtin, [](uint8_t k) { return k == 3; });
  std::vector<std::string> labels;
  for (const RailEntry& e : rail) labels.push_back(e.tab->label);
  EXPECT_EQ(labels, (std::vector<std::string>{"TESTER", "ALERTS", "SCRIPTS", "ACCOUNTS", "SETUP", "FEEDBACK"}));
  EXPECT_EQ(rail[0].shortcut, "Ctrl+T");
  EXPECT_TRUE(rail[1].open);
  EXPECT_EQ(rail[1].shortcut, "Ctrl+Alt+N");
  EXPECT_EQ(rail[5].shortcut, "Ctrl+Alt+Shift+Y");
  EXPECT_EQ(rail[0].tooltip, "Strategy tester  (Ctrl+T): click to open");
  EXPECT_EQ(rail[1].tooltip, "Alerts  (Ctrl+Alt+N): click to close");
  // kRailTabs is the full table and its index 1 is not the rail's index 1: this tab is missing
  // from the six labels above. No chord runs it in the built-in map, so the tooltip has no
  // brackets.
  EXPECT_EQ(rail_tooltip(kRailTabs[1], true, builtin), "Global sectors: click to close");

  std::vector<core::JsonMember> members;
  news_settings_store(members, settings);
  // The second store must replace the "news" member; appending would leave two members with the
  // same key.
  news_settings_store(members, settings);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].key, "news");
  std::vector<std::string> keys;
  for (const auto& m : members[0].value.obj) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"open", "width", "read_mark", "chip", "refresh_s", "font_px", "tags",
                                            "today", "feeds"}));
  news::NewsSettings back = news::news_settings_default();
  // The feeds are emptied first, so the final comparison fails unless the reader fills them from
  // the stored form.
  back.feeds.clear();
  // 500 lies within 240 to 640, where limiting the width cannot change it on the way back.
  settings.width = 500;
  ASSERT_TRUE(news::news_settings_read(back, news_settings_to_json(settings)).has_value());
  EXPECT_EQ(back, settings) << "what is stored reads back the same";
}

// A tooltip names the chord that runs the tab's command under the user's keymap.json, never a
// default the user has given to another command or removed.
TEST(NewsPane, RailTooltipsNameTheChordsOfTheUsersKeyMap) {
  // mkdtemp writes the generated name over the X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char tmpl[] = "/tmp/qx-news-keymap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/keymap.json";
  {
    // The inner block closes the stream, which writes the file out before keymap_load_file reads
    // it.
    std::ofstream f(path);
    // The adjacent raw literals join into one JSON text. It gives the tester's default chord to
    // the alerts and binds the tester to two others, one of them written in lower case.
    f << R"({"version": 1, "bindings": {"Ctrl+T": "alerts.panel", "Ctrl+Alt+T": "tester.open",)"
         R"( "ctrl+shift+f9": "tester.open", "Ctrl+Alt+Shift+Y": "help.suggest"}})";
  }
  const shell::KeymapLoad map = shell::keymap_load_file(path);
  ASSERT_FALSE(map.message) << *map.message;
  const auto rail = rail_entries(false, map.bindings, [](uint8_t k) { return k == 7; });
  struct Case {
    const char* label;
    const char* shortcut;
    const char* tooltip;
  };
  const Case cases[] = {
      {"TESTER", "Ctrl+Alt+T", "Strategy tester  (Ctrl+Alt+T): click to open"},  // the first of its two
      {"ALERTS", "Ctrl+T", "Alerts  (Ctrl+T): click to open"},                   // given the tester's default
      {"SCRIPTS", "", "Scripts: click to open"},                                 // the map binds it nothing
      {"ACCOUNTS", "", "Accounts and connections: click to close"},
      {"SETUP", "", "Setup guide: click to open"},
      {"FEEDBACK", "Ctrl+Alt+Shift+Y", "Feedback and requests  (Ctrl+Alt+Shift+Y): click to open"},
  };
  // A hard stop, because the loop below indexes `cases` by the rail's size.
  ASSERT_EQ(rail.size(), std::size(cases));
  for (size_t i = 0; i < rail.size(); ++i) {
    EXPECT_EQ(rail[i].tab->label, std::string_view(cases[i].label));
    EXPECT_EQ(rail[i].shortcut, cases[i].shortcut) << cases[i].label;
    EXPECT_EQ(rail[i].tooltip, cases[i].tooltip) << cases[i].label;
  }
  std::filesystem::remove_all(tmpl);
}

TEST(NewsToday, CountdownsWindowAndUrgency) {
  // The event times are in nanoseconds, and this one is a whole second, so adding S / 2 stays
  // within the same second.
  const int64_t now = 1'767'571'200'000'000'000;
  constexpr int64_t S = 1'000'000'000;
  struct Case {
    int64_t at;
    const char* text;
    uint8_t urgency;
  } cases[] = {
      {now - 1800 * S, "now", 2},     {now + 129'600 * S, "1d 12h", 0}, {now + 59 * S, "59s", 2},
      {now + 60 * S, "1m 00s", 2},    {now + 300 * S, "5m 00s", 2},     {now + 301 * S, "5m 01s", 1},
      {now + 1800 * S, "30m 00s", 1}, {now + 1801 * S, "30m 01s", 0},   {now + 3600 * S, "1h 00m", 0},
      {now + 3900 * S, "1h 05m", 0},  {now + 86'400 * S, "1d 0h", 0},   {now + S / 2, "now", 2},
      {now - S / 2, "now", 2},
  };
  // Urgency is 2 up to 300 s ahead, 1 up to 1800 s and 0 beyond. Countdowns drop the part of a
  // second, so half a second ahead reads "now". From an hour on they show hours and minutes, and
  // from a day on days and hours: 129,600 s is 36 h, or "1d 12h".
  for (const auto& c : cases) {
    const auto rows = today_rows_build({{c.at, "CPI"}}, now);
    ASSERT_EQ(rows.size(), 1u) << c.text;
    EXPECT_EQ(rows[0].countdown, c.text);
    EXPECT_EQ(rows[0].urgency, c.urgency) << c.text;
  }
  // The window reaches from 1800 s back to 129,600 s ahead, both ends included as the cases above
  // show; one nanosecond further out drops the event.
  EXPECT_TRUE(today_rows_build({{now - 1800 * S - 1, "old"}}, now).empty());
  EXPECT_TRUE(today_rows_build({{now + 129'600 * S + 1, "far"}}, now).empty());
  std::vector<TodayEvent> five;
  for (int i = 0; i < 5; ++i) five.push_back({now + (i + 1) * 600 * S, "E" + std::to_string(i)});
  const auto rows = today_rows_build(five, now);
  // At most four rows are built, from the front of the list, so E4 is left out.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back().title, "E3");
  // Once a second, and nothing while the strip is off.
  NewsPaneState st;
  st.today_events = five;
  // Even with the strip off, the step notes the second it ran in, which is why turning the strip
  // on half a second later still shows nothing.
  news_today_step(st, false, now);
  EXPECT_TRUE(st.today_rows.empty());
  news_today_step(st, true, now + S / 2);
  EXPECT_TRUE(st.today_rows.empty()) << "the same second: kept";
  news_today_step(st, true, now + S);
  EXPECT_EQ(st.today_rows.size(), 4u);
  // E0 is 600 s after `now`, and the step ran one second later, which leaves 599 s.
  EXPECT_EQ(st.today_rows[0].countdown, "9m 59s");
}

TEST(NewsToday, TheHubsEventsAreTakenOnceASecondAndShownAtTheNextStep) {
  const int64_t now = 1'767'571'200'000'000'000;
  constexpr int64_t S = 1'000'000'000;
  const int64_t now_s = now / S;
  NewsPaneState st;
  news_today_step(st, true, now);
  EXPECT_TRUE(st.today_rows.empty()) << "no hub: no strip";
  EXPECT_TRUE(news_today_feed_due(st, now_s));
  // The first call that answers true also records the second, so asking has a side effect.
  EXPECT_FALSE(news_today_feed_due(st, now_s)) << "once a second";
  // Events arriving within the same second are shown at once, not a second later.
  news_today_set_events(st, {{now + 90 * S, "CPI"}, {now + 7200 * S, "FOMC"}});
  news_today_step(st, true, now);
  ASSERT_EQ(st.today_rows.size(), 2u);
  EXPECT_EQ(st.today_rows[0], (TodayRow{"CPI", "1m 30s", 2}));
  EXPECT_EQ(st.today_rows[1], (TodayRow{"FOMC", "2h 00m", 0}));
  // The same list again changes nothing within the second; an empty one (the hub
  // stopped) hides the strip.
  news_today_set_events(st, {{now + 90 * S, "CPI"}, {now + 7200 * S, "FOMC"}});
  // An equal list leaves today_second as it was, whereas a changed list makes the next step
  // rebuild the rows even within the same second.
  EXPECT_EQ(st.today_second, now_s);
  EXPECT_TRUE(news_today_feed_due(st, now_s + 1));
  news_today_set_events(st, {});
  // A quarter second on is still the second of the last build, so the rows vanish because the list
  // changed and not because time passed.
  news_today_step(st, true, now + S / 4);
  EXPECT_TRUE(st.today_rows.empty());
}

}  // namespace
}  // namespace qx::app
