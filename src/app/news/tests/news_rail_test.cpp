// The rail and pane geometry without a screen: the handle and its badge, the tabs that
// fit, the width a drag gives, row heights, the reveal, the glide and the age texts.
#include <gtest/gtest.h>

#include <cmath>

#include "app/news/news_rail.hpp"

namespace qx::app {
namespace {

TEST(NewsRail, BadgeAndHandle) {
  const std::pair<uint32_t, const char*> badges[] = {{0, ""}, {1, "1"}, {42, "42"}, {98, "98"}, {99, "99+"}};
  for (const auto& [n, want] : badges) EXPECT_EQ(news_badge_text(n), want) << n;

  // Closed with unread: room for the badge, the label 26 points lower than without.
  const NewsHandleLayout with = news_handle_layout(false, 5, 30, 100, 900);
  EXPECT_TRUE(with.badge);
  EXPECT_EQ(with.base, 58);
  EXPECT_EQ(with.bottom, 100 + 58 + 30 + 12);
  EXPECT_EQ(with.label_top, 100 + 64);
  EXPECT_EQ(with.label_bottom, 100 + 64 + 30);
  const NewsHandleLayout none = news_handle_layout(false, 0, 30, 100, 900);
  EXPECT_FALSE(none.badge);
  EXPECT_EQ(with.label_top - none.label_top, 26);
  // Open: never a badge, whatever is unread.
  EXPECT_FALSE(news_handle_layout(true, 99, 30, 100, 900).badge);
  // A window shorter than the handle: the handle stops at the bottom.
  EXPECT_EQ(news_handle_layout(false, 3, 30, 100, 150).bottom, 150);
}

TEST(NewsRail, TabsStopAtTheFirstThatDoesNotFit) {
  // Tabs of 40, 50 and 60 points (labels plus 20) from y 100; the fold toggle takes the last 24.
  const std::vector<float> widths = {20, 30, 40};
  EXPECT_EQ(news_tab_spans(widths, 100, 1000).size(), 3u);
  const auto spans = news_tab_spans(widths, 100, 1000);
  EXPECT_EQ(spans[0].top, 100);
  EXPECT_EQ(spans[0].bottom, 140);
  EXPECT_EQ(spans[1].top, 140);
  EXPECT_EQ(spans[2].bottom, 250);
  // 250 + 24 = 274 fits exactly; one point less drops the third.
  EXPECT_EQ(news_tab_spans(widths, 100, 274).size(), 3u);
  EXPECT_EQ(news_tab_spans(widths, 100, 273).size(), 2u);
  // A short first tab after a long one that does not fit is not drawn either.
  EXPECT_EQ(news_tab_spans({400, 1}, 100, 300).size(), 0u);
}

TEST(NewsRail, WidthRowsRevealAndGlide) {
  EXPECT_EQ(news_width_after_drag(340, -50), 390);  // left widens
  EXPECT_EQ(news_width_after_drag(340, -5000), 640);
  EXPECT_EQ(news_width_after_drag(340, 5000), 240);
  EXPECT_EQ(news_width_after_drag(NAN, 0), 340);
  EXPECT_EQ(news_width_after_drag(340, NAN), 340);

  const std::pair<float, float> rows[] = {{13, 81}, {10, 62}, {22, 136}, {9, 56}, {5, 56}};
  for (const auto& [font, h] : rows) EXPECT_EQ(news_row_height(font), h) << font;

  EXPECT_EQ(news_reveal_left(0, 0, 1000, 340), 1000);
  EXPECT_EQ(news_reveal_left(1, 0, 1000, 340), 660);
  EXPECT_FLOAT_EQ(news_reveal_left(0.5f, 0, 1000, 340), 830);
  EXPECT_EQ(news_reveal_left(1, 900, 1000, 340), 924);  // never over the rail

  bool done = false;
  EXPECT_EQ(news_arrival_scroll(10.0, 10.0, 200, done), 200);
  EXPECT_FALSE(done);
  EXPECT_FLOAT_EQ(news_arrival_scroll(10.125, 10.0, 200, done), 100);
  EXPECT_EQ(news_arrival_scroll(10.25, 10.0, 200, done), 0);
  EXPECT_TRUE(done);
}

TEST(NewsRail, ChipLabelsAndAgesPerMinute) {
  EXPECT_EQ(news_chip_label("All", 12, true), "All");
  EXPECT_EQ(news_chip_label("Crypto", 0, false), "Crypto");
  EXPECT_EQ(news_chip_label("Crypto", 7, false), "Crypto 7");

  NewsAgeCache cache;
  const int64_t minute = 1'750'000'020;  // a whole minute starts here
  ASSERT_EQ(minute % 60, 0);
  EXPECT_EQ(news_age_cached(cache, 1, minute - 30, minute), "now");
  // Later in the same minute the text stays, though the headline is now over a minute old.
  EXPECT_EQ(news_age_cached(cache, 1, minute - 30, minute + 59), "now");
  EXPECT_EQ(cache.made, 1u);
  // The next minute makes it again.
  EXPECT_EQ(news_age_cached(cache, 1, minute - 30, minute + 60), "1m");
  EXPECT_EQ(cache.made, 2u);
  EXPECT_EQ(news_age_cached(cache, 2, minute - 7200, minute + 61), "2h");
  EXPECT_EQ(cache.made, 3u);
}

TEST(NewsRail, MatchLineHoverFooterAndTagsFit) {
  EXPECT_EQ(news_match_text("", {"Bitcoin"}), "No chart to match.");
  EXPECT_EQ(news_match_text("BTCUSDT", {}), "No instrument tags known for BTCUSDT; add them under Settings, Tags.");
  EXPECT_EQ(news_match_text("BTCUSDT", {"Bitcoin", "Crypto"}), "Stories about Bitcoin, Crypto (BTCUSDT)");
  EXPECT_EQ(news_hover_footer("CoinDesk", "now"), "CoinDesk - now ago - click to open");
  EXPECT_EQ(news_hover_footer("Reuters", "5m"), "Reuters - 5m ago - click to open");
  // Drawn whole only when it ends 50 points before the right edge.
  EXPECT_TRUE(news_tags_fit(100, 150, 300));
  EXPECT_FALSE(news_tags_fit(100, 150.5f, 300));
}

TEST(NewsRail, TabClicksOpenOrPutAwayTheirTools) {
  using A = RailTabAction;
  struct Case {
    uint8_t kind;
    A closed, open;
  } cases[] = {
      {0, A::toggle_news, A::toggle_news},  // the handle
      {1, A::none, A::none},                // sectors: never a tab
      {2, A::run_command, A::run_command},  // tester: its command opens and closes
      {3, A::run_command, A::run_command},  // alerts: likewise
      {4, A::show, A::hide},                // scripts panel
      {5, A::none, A::none},                // macro
      {6, A::none, A::none},                // quant
      {7, A::run_command, A::hide},         // accounts: put away with its form
      {8, A::run_command, A::hide},         // setup guide
      {9, A::run_command, A::hide},         // feedback
      {10, A::none, A::none},
      {255, A::none, A::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rail_tab_action(c.kind, false), c.closed) << int(c.kind);
    EXPECT_EQ(rail_tab_action(c.kind, true), c.open) << int(c.kind);
  }
}

}  // namespace
}  // namespace qx::app
