// Feed legend rows of multi-feed DOMs and tapes, and a chart's compare legend.
#include <gtest/gtest.h>

#include "app/trading/legend.hpp"

namespace qx::app {
namespace {

TEST(FeedLegend, MergedDomRowsTellStatusDifferenceAndBook) {
  // Six feeds meet a palette of five colours below, so the last record, with colour index 5, tests
  // an index past the palette's end.
  std::vector<MergeRecord> recs(6);
  for (size_t i = 0; i < recs.size(); ++i) {
    recs[i].label = "Feed " + std::to_string(i);
    recs[i].symbol = "BTCUSDT";
    recs[i].color_index = int32_t(i);
  }
  recs[0].status = 0;
  recs[1].status = 3;
  recs[1].diff_bp = 12.5;
  recs[1].book_kind = 2;
  const uint32_t colors[] = {10, 11, 12, 13, 14};
  const auto rows = dom_merge_legend(recs, colors, true, 99);
  // Six feed rows plus the closing note on shaded rows, which takes the separate colour 99 passed
  // as the last argument.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].help, "Feed 0: main feed. Book: Price levels (aggregated).");
  EXPECT_FALSE(rows[0].color_index) << "the main feed has no colour index";
  EXPECT_EQ(rows[1].label, "Feed 1 - kept apart (other currency) 12.5 bp");
  EXPECT_EQ(rows[1].help,
            "Feed 1: not merged: different currency. Its middle price is 12.5 bp from the main feed's (a different "
            "currency is a different price). Book: Order by order (MBO).");
  EXPECT_TRUE(rows[1].dimmed);
  EXPECT_EQ(rows[1].color_index, 1);
  // The index is clamped, not wrapped: feed 5 gets colors[4] = 14, where 5 % 5 would give it
  // colors[0] = 10.
  EXPECT_EQ(rows[4].color, 14u);
  EXPECT_EQ(rows[5].color, 14u) << "a sixth feed takes the fifth colour";
  EXPECT_EQ(rows[6].label, "Shaded rows: a price gap between exchanges");
  EXPECT_EQ(rows[6].color, 99u);
}

TEST(FeedLegend, UncombinedDomAndTapeFeeds) {
  const LegendFeed feeds[] = {{"Coinbase BTC-USD (USD)", 5, 0}};
  const auto dom = dom_feed_legend(feeds);
  ASSERT_EQ(dom.size(), 1u);
  EXPECT_EQ(dom[0].label, "Coinbase BTC-USD (USD) - not combined");
  EXPECT_TRUE(dom[0].dimmed);
  EXPECT_EQ(dom[0].help, "Turn on \"Add the feeds together\" in the Feeds menu to merge it into this DOM.");
  // The same feed list goes to both builders: the DOM row is dimmed as not combined, while the
  // tape row is drawn at full strength.
  EXPECT_EQ(tape_feed_legend(feeds).size(), 1u);
  EXPECT_FALSE(tape_feed_legend(feeds)[0].dimmed);
  EXPECT_TRUE(tape_feed_legend({}).empty()) << "no feeds, no legend";
}

TEST(FeedLegend, CompareSeriesLabels) {
  CompareSeries s;
  s.name = "ETHUSDT";
  s.currency = "USDT";
  s.change_pct = 1.5;
  s.last_price = "2,500.00";
  auto rows = compare_legend_rows(std::span(&s, 1));
  EXPECT_EQ(rows[0].label, "ETHUSDT (own scale, right, USDT)  +1.50%");
  EXPECT_EQ(rows[0].tooltip,
            "ETHUSDT: drawn on its own price scale; the numbers at the edge are its prices in its own currency. "
            "Latest price 2,500.00 USDT");
  // The fields change step by step on one series, so percent_mode stays set for the waiting case
  // too. With change_pct reset, the label ends without a figure.
  s.percent_mode = true;
  s.change_pct.reset();
  EXPECT_EQ(compare_legend_rows(std::span(&s, 1))[0].label, "ETHUSDT (% from start)");
  // Waiting takes precedence: percent_mode is still true, yet the "(% from start)" note gives way
  // to the waiting text.
  s.waiting = true;
  EXPECT_EQ(compare_legend_rows(std::span(&s, 1))[0].label, "ETHUSDT - waiting for data");
}

}  // namespace
}  // namespace qx::app
