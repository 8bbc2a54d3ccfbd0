// The combined book: exact conversions against a big-integer reference, the
// overlay view requests, feed relations, the merge with its crossed rows and
// the legend.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "engine/views/pipeline.hpp"
#include "sdk/panels/dom/dom_combined.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

TEST(CombinedBook, ConversionsMatchABigIntegerReference) {
  std::mt19937_64 rng(11);
  std::ostringstream in;
  std::vector<std::string> ours;
  // The last tick size, together with exponents up to 18, pushes the products far past 64 bits,
  // where ordinary int64_t arithmetic would overflow.
  const int64_t ticks[] = {1, 5, 25, 100, 1'000'000, INT64_MAX / 3};
  for (int i = 0; i < 3000; ++i) {
    // The order in which the arguments draw from rng is unspecified, so another compiler may build
    // other cases. The comparison still holds, because the script is sent the fields of the
    // finished instruments and not the seed.
    core::Instrument o = test::instrument(2, "ETHUSD", static_cast<uint8_t>(rng() % 19), ticks[rng() % 6],
                                          static_cast<uint8_t>(rng() % 19));
    core::Instrument p = test::instrument(1, "ETHUSDT", static_cast<uint8_t>(rng() % 19), ticks[rng() % 6],
                                          static_cast<uint8_t>(rng() % 19));
    int64_t price = static_cast<int64_t>(rng());
    // Every third price is drawn from -1,000,000 to 999,999 instead of the full 64-bit range, so
    // that more conversions have a result that fits and not just "none".
    if (i % 3 == 0) price = static_cast<int64_t>(rng() % 2'000'000) - 1'000'000;
    const int64_t size = static_cast<int64_t>(rng() % 4'000'000'000'000ull);
    const uint32_t tpr = 1 + static_cast<uint32_t>(rng() % 1000);
    in << price << ' ' << o.tick_units << ' ' << int(o.price_exp) << ' ' << p.tick_units << ' ' << int(p.price_exp)
       << ' ' << size << ' ' << int(o.qty_exp) << ' ' << int(p.qty_exp) << ' ' << tpr << '\n';
    // Only the price conversion can come back empty; the size and row conversions give a number
    // for whatever input they get.
    const auto P = convert_price_ticks(price, o, p);
    std::ostringstream line;
    line << (P ? std::to_string(*P) : "none") << ' ' << convert_size(size, o.qty_exp, p.qty_exp) << ' '
         << overlay_row_ticks(p, o, tpr);
    ours.push_back(line.str());
  }
  std::istringstream ref(test::run_python("convert_ref.py", in.str()));
  std::string expect;
  for (size_t i = 0; i < ours.size(); ++i) {
    // A script that fails or stops early is caught here, before a stale line could be compared.
    ASSERT_TRUE(std::getline(ref, expect)) << "reference ended at line " << i;
    ASSERT_EQ(ours[i], expect) << "case " << i;
  }
}

TEST(CombinedBook, OverlayRequestsStayWithinTheEngineCap) {
  const core::Instrument cents = test::instrument(1, "ETHUSDT", 2, 1);
  const core::Instrument dimes = test::instrument(2, "ETHUSD", 1, 1);
  EXPECT_EQ(overlay_row_ticks(cents, dimes, 1), 1u) << "(1 x 1 x 10 + 50) / 100 rounds to 0, raised to 1";
  EXPECT_EQ(*convert_price_ticks(123, dimes, cents), 1230);
  const core::Instrument halves = test::instrument(3, "ETHUSDT", 1, 5);  // 0.5
  const core::Instrument pennies = test::instrument(4, "ETH-USD", 2, 1);
  // A row of 10 half-dollar ticks spans 5.00, which is 500 ticks of 0.01.
  EXPECT_EQ(overlay_row_ticks(halves, pennies, 10), 500u);
  engine::PanelDataNeed n = overlay_need(&halves, &pennies, 4, 10, 40);
  EXPECT_EQ(n.dom.rows, 40);
  EXPECT_EQ(n.dom.ticks_per_row, 500u);
  EXPECT_EQ(n.instruments, std::vector<uint32_t>{4});
  EXPECT_EQ(n.dom.anchor_mode, engine::AnchorMode::Recentre);
  EXPECT_EQ(n.dom.recentre_margin, 20);
  EXPECT_EQ(n.dom.recent_trades, 0);
  EXPECT_EQ(n.dom.show_orders, 0);
  // Wider still: 40 rows at the cap instead of a request the engine refuses.
  n = overlay_need(&halves, &pennies, 4, 30, 40);
  EXPECT_LE(uint64_t{n.dom.rows} * n.dom.ticks_per_row, engine::kDomMaxTicks);
  EXPECT_TRUE(engine::view_need_check(n).has_value());
  // Without a primary instrument there is nothing to convert from, and the result is one tick per
  // row. The row count is not passed through as given: 10 becomes 40 here, and 1,500 becomes 2,000
  // below.
  n = overlay_need(nullptr, &pennies, 4, 1, 10);
  EXPECT_EQ(n.dom.ticks_per_row, 1u);
  EXPECT_EQ(n.dom.rows, 40);
  n = overlay_need(&cents, &dimes, 2, 1, 1500);
  EXPECT_EQ(n.dom.rows, 2000);
}

TEST(CombinedBook, RelationsFollowBaseAndQuote) {
  // The separator in the symbol does not matter, and the flag decides whether USD and USDT may
  // mix. It lifts neither a different base (BTC against ETH) nor a quote that is no dollar (EUR).
  EXPECT_EQ(feed_relation("ETH-USD", "ETHUSDT", false), FeedRelation::OtherQuote);
  EXPECT_EQ(feed_relation("ETH-USD", "ETHUSDT", true), FeedRelation::DollarLike);
  EXPECT_EQ(feed_relation("ETHUSDT", "ETHUSDT", false), FeedRelation::SameMarket);
  EXPECT_EQ(feed_relation("BTCUSDT", "ETHUSDT", true), FeedRelation::OtherBase);
  EXPECT_EQ(feed_relation("ETHEUR", "ETHUSDT", true), FeedRelation::OtherQuote);
}

TEST(CombinedBook, MergesSizesMarksCrossedRowsAndKeepsOtherMarketsInTheLegend) {
  const core::Instrument prim = test::instrument(1, "ETHUSDT", 2, 1, 3, core::VenueCode::Binance);
  const core::Instrument over = test::instrument(2, "ETH-USD", 1, 1, 2, core::VenueCode::Coinbase);
  const core::Instrument other = test::instrument(3, "BTCUSDT", 2, 1, 3, core::VenueCode::Kraken);
  // The 40 rows run from 100,000 down to 99,961. Of the five overlay rows below, 9,999, 9,998 and
  // 9,997 land on them at 99,990, 99,980 and 99,970; the last two convert to 99,960 and 99,950 and
  // fall off the bottom.
  engine::DomSnapshot pv = test::dom_view(100'000, 40, 1);  // ask 99'981, bid 99'980
  engine::DomSnapshot ov;
  ov.top_price = 10'000;
  ov.ticks_per_row = 1;
  for (int r = 0; r < 5; ++r) {
    engine::DomRow row;
    row.price = 9'999 - r;  // 999.9 .. 999.5 -> primary ticks 99'990 .. 99'950
    row.bid_size = 125;     // 1.25 -> 1250 in thousandths
    row.bid_orders = 2;
    ov.rows.push_back(row);
  }
  ov.best_bid = {1, 9'999};  // above the primary's best ask: crossed
  // This ask converts to 100,000, worse than the primary's 99,981, so the merged book takes its
  // bid from the overlay and its ask from the primary.
  ov.best_ask = {1, 10'000};
  pv.book_kind = 2;  // the main feed keeps its orders one by one, the others price levels
  ov.book_kind = 1;
  CombinedBook book;
  // Both slots share one snapshot. If the BTC feed were merged by mistake, its sizes would be
  // added a second time and the row sums below would fail.
  const CombinedSlot slots[] = {{&over, {over.symbol, 2, over.venue}, &ov},
                                {&other, {other.symbol, 3, other.venue}, &ov}};
  combined_merge(book, pv, prim, {prim.symbol, 1, prim.venue}, slots, true);
  ASSERT_EQ(book.legend.size(), 3u);
  EXPECT_EQ(book.legend[0].relation, FeedRelation::Primary);
  EXPECT_EQ(book.legend[1].relation, FeedRelation::DollarLike);
  EXPECT_TRUE(book.legend[1].has_basis);
  EXPECT_EQ(book.legend[2].relation, FeedRelation::OtherBase);
  EXPECT_FALSE(book.legend[2].has_basis);
  EXPECT_EQ(book.legend[0].book_kind, 2);
  EXPECT_EQ(book.legend[1].book_kind, 1);
  EXPECT_EQ(book.legend[2].book_kind, 1);
  // The count includes the BTC feed, which is listed but not mixed in, so it is not the number of
  // merged feeds. It drops to 0 when no overlay can be merged at all.
  EXPECT_EQ(book.feeds, 3);
  const engine::DomSnapshot& m = *book.merged;
  EXPECT_EQ(m.best_bid.price, 99'990);
  EXPECT_EQ(m.best_ask.price, 99'981);
  EXPECT_TRUE(book.crossed);
  const size_t r = 100'000 - 99'990;  // row of 99'990
  EXPECT_EQ(m.rows[r].bid_size, pv.rows[r].bid_size + 1250);
  EXPECT_EQ(m.rows[r].bid_orders, pv.rows[r].bid_orders + 2);
  // The second index is the feed's place in the legend: 0 for the primary, 1 for the first
  // overlay.
  EXPECT_EQ(book.bid[r][1], 1250);
  EXPECT_EQ(book.bid[r][0], pv.rows[r].bid_size);
  for (size_t i = 0; i < m.rows.size(); ++i) {
    const int64_t p = m.rows[i].price;
    // Bit 0x80 marks the crossed rows, from the best ask up to the best bid with both ends
    // included: ten rows here. Bits 0x08 and 0x10 mark only the row of the best bid and of the
    // best ask.
    EXPECT_EQ((m.rows[i].flags & 0x80) != 0, p >= 99'981 && p <= 99'990) << p;
    EXPECT_EQ((m.rows[i].flags & 0x08) != 0, p == 99'990) << p;
    EXPECT_EQ((m.rows[i].flags & 0x10) != 0, p == 99'981) << p;
  }
  // Quotes that do not mix: only listed.
  combined_merge(book, pv, prim, {prim.symbol, 1, prim.venue}, slots, false);
  EXPECT_EQ(book.legend[1].relation, FeedRelation::OtherQuote);
  EXPECT_EQ(book.feeds, 0);
  EXPECT_FALSE(book.crossed);
  EXPECT_EQ(book.merged->rows[r].bid_size, pv.rows[r].bid_size);
  // A feed without a view is named but not merged.
  const CombinedSlot missing[] = {{&over, {over.symbol, 2, over.venue}, nullptr}};
  combined_merge(book, pv, prim, {prim.symbol, 1, prim.venue}, missing, true);
  EXPECT_EQ(book.legend[1].relation, FeedRelation::NotReady);
  EXPECT_EQ(book.legend[1].book_kind, 0) << "no view, no book";
  EXPECT_EQ(book.feeds, 0);
}

TEST(CombinedBook, ThePanelUsesAtMostFourOverlayFeeds) {
  std::string feeds;
  for (int i = 2; i <= 6; ++i)
    feeds += std::string(i > 2 ? "," : "") + R"({"instrument":)" + std::to_string(i) +
             R"(,"venue":"coinbase","symbol":"ETH-USD"})";
  auto p = dom_from_settings(test::json(R"({"instrument":1,"combined_book":true,"overlay_feeds":[)" + feeds + "]}"));
  if (!p) {
    // The settings document holds at most four feeds: then this is its rule.
    EXPECT_NE(p.error().find("feed"), std::string::npos) << p.error();
    return;
  }
  std::vector<core::Instrument> table{test::instrument(1, "ETHUSDT", 2, 1)};
  for (uint32_t i = 2; i <= 6; ++i) table.push_back(test::instrument(i, "ETH-USD", 2, 1));
  (*p)->set_instrument_table(table);
  std::vector<engine::PanelDataNeed> needs;
  (*p)->data_needs(needs);
  EXPECT_EQ(needs.size(), 6u);
  // The views point into this array, so it has to stay in place until the panel has painted.
  engine::ViewSlot slots[6];
  std::vector<const engine::ViewSlot*> views;
  for (auto& s : slots) {
    s.content = test::dom_view(10'000, 40, 1);
    views.push_back(&s);
  }
  scene::PanelScene scene;
  (*p)->paint_views(views, table[0], test::style(), 1, scene);
  // Five overlays were configured, but the legend ends at the primary plus four.
  EXPECT_EQ((*p)->model().combined.legend.size(), 5u);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// The merge walks row prices incrementally; over random grids it must land every
// overlay row where the exact conversion of that row puts it.
TEST(CombinedBook, MergedRowsMatchRowByRowConversion) {
  std::mt19937_64 rng(21);
  const int64_t ticks[] = {1, 2, 5, 25, 100, 12'345};
  for (int round = 0; round < 200; ++round) {
    const core::Instrument prim = test::instrument(1, "ETHUSDT", static_cast<uint8_t>(rng() % 9), ticks[rng() % 6],
                                                   static_cast<uint8_t>(rng() % 9));
    const core::Instrument over = test::instrument(2, "ETHUSDT", static_cast<uint8_t>(rng() % 9), ticks[rng() % 6],
                                                   static_cast<uint8_t>(rng() % 9));
    const uint32_t ptpr = 1 + static_cast<uint32_t>(rng() % 7), otpr = 1 + static_cast<uint32_t>(rng() % 13);
    // A primary ladder around an overlay ladder's middle, both in their own ticks.
    const int64_t otop = 1'000'000 + static_cast<int64_t>(rng() % 1'000'000) * otpr;
    const int64_t mid = *convert_price_ticks(otop - 150 * otpr, over, prim);
    // The top is cut to a multiple of ptpr and set 400 rows above the overlay's middle, which
    // centres the 800 rows on it. With mid 1,003 and ptpr 7 it is 1,001 + 2,800 = 3,801, or 543 x
    // 7.
    engine::DomSnapshot pv = test::dom_view(mid - mid % ptpr + 400 * ptpr, 800, ptpr);
    engine::DomSnapshot ov;
    ov.top_price = otop;
    ov.ticks_per_row = otpr;
    for (int r = 0; r < 300; ++r) {
      engine::DomRow row;
      row.price = otop - r * static_cast<int64_t>(otpr);
      // The step breaks twice: it is otpr + 3 into this row and otpr - 3 out of it, so the row
      // after it is back on the regular grid.
      if (r == 77) row.price -= 3;  // a row off the step: the walk starts again
      // Sizes start at 10^12 so that losing eight decimals still leaves at least 10,000 and not
      // zero. Gaining eight gives 10^20, beyond int64_t, which exercises the saturation.
      row.bid_size = 1'000'000'000'000 + static_cast<int64_t>(rng() % 1'000'000'000);
      ov.rows.push_back(row);
    }
    CombinedBook book;
    const CombinedSlot slots[] = {{&over, {over.symbol, 2, over.venue}, &ov}};
    combined_merge(book, pv, prim, {prim.symbol, 1, prim.venue}, slots, false);
    std::vector<int64_t> expect(pv.rows.size(), 0);
    for (const engine::DomRow& row : ov.rows) {
      const auto p = convert_price_ticks(row.price, over, prim);
      if (!p) continue;
      const int64_t rp = dom_row_price(*p, ptpr);
      // Rows above the ladder must be dropped before the division: their index would be negative,
      // pass the signed bound check below and then index far outside the vector.
      if (rp > pv.top_price) continue;
      const int64_t idx = (pv.top_price - rp) / ptpr;
      if (idx >= static_cast<int64_t>(pv.rows.size())) continue;
      int64_t& e = expect[static_cast<size_t>(idx)];
      const int64_t add = convert_size(row.bid_size, over.qty_exp, prim.qty_exp);
      // Several overlay rows can fall into one primary row. The builtin stores the wrapped sum in
      // e even when it overflows, so the maximum has to be written over it.
      e = __builtin_add_overflow(e, add, &e) ? INT64_MAX : e;  // sums saturate
    }
    ASSERT_EQ(book.feeds, 2);
    // If no overlay row reached the ladder, all sizes would be zero on both sides and the
    // comparison below would prove nothing.
    ASSERT_GT(std::count_if(expect.begin(), expect.end(), [](int64_t v) { return v != 0; }), 0) << round;
    for (size_t r = 0; r < expect.size(); ++r)
      ASSERT_EQ(book.bid[r][1], expect[r]) << "round " << round << " row " << r;
  }
}

}  // namespace
}  // namespace qx::sdk
