/*
 * Checks the setters that copy fresh input into retained state for trade bubbles, footprint
 * margins, acceptance bars and book rows. Most tests follow one pattern: set an input, plant a
 * marker such as a valid key or a cached flag, set again, and see whether the marker survived. A
 * repeated input must leave it alone, and a change that matters must clear it. The allocation
 * counter shows that later calls reuse the storage they already have.
 */
#include "scene/nav/staging.hpp"

#include "scene/flow/footprint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/nav/tests/alloc_counter.hpp"

namespace qx::scene {
namespace {

using Bubble = FootprintTrade;

std::vector<Bubble> bubbles(size_t n) {
  std::vector<Bubble> v(n);
  // The time equals the index, so the first stored time tells which trades were kept. Sizes cycle
  // from 0 to 699.
  for (size_t i = 0; i < n; ++i) v[i] = Bubble{int64_t(i), 100'000, int64_t(i % 700), 1, 2};
  return v;
}

TEST(TradeBubbles, KeepsTheLastWindowAndDetectsNoChange) {
  FootprintState fp;
  fp.data_key.valid = true;
  const std::vector<Bubble> in = bubbles(1500);
  trade_bubbles_set(fp, in.data(), in.size());
  ASSERT_EQ(fp.bubbles.size(), 1024u);
  // Of 1500 trades the last 1024 stay, so the window starts at 1500 - 1024 = 476.
  EXPECT_EQ(fp.bubbles.front().time_ns, 476);
  EXPECT_EQ(fp.bubbles.back().time_ns, 1499);
  EXPECT_EQ(fp.largest_bubble, 699);
  const Bubble* stored = fp.bubbles.data();
  std::vector<Bubble> moved = in;
  // The last trade is inside the kept window and had size 1499 % 700 = 99, so 5000 becomes the new
  // largest.
  moved[1499].size = 5000;
  // Read after the copy into moved, so that only allocations made by the two setter calls count.
  const uint64_t before = g_news.load();
  trade_bubbles_set(fp, in.data(), in.size());        // same window: untouched, nothing allocated
  trade_bubbles_set(fp, moved.data(), moved.size());  // same length, one word differs: replaced in place
  EXPECT_EQ(g_news.load(), before);
  EXPECT_EQ(fp.bubbles.data(), stored);
  EXPECT_EQ(fp.largest_bubble, 5000);
  // Sizes of 0 or below give 1; so does an empty window.
  std::vector<Bubble> small = bubbles(3);
  for (Bubble& b : small) b.size = -4;
  small[1].size = 0;
  trade_bubbles_set(fp, small.data(), small.size());
  EXPECT_EQ(fp.bubbles.size(), 3u);
  EXPECT_EQ(fp.largest_bubble, 1);
  trade_bubbles_set(fp, in.data(), in.size());
  trade_bubbles_set(fp, nullptr, 0);
  EXPECT_TRUE(fp.bubbles.empty());
  EXPECT_EQ(fp.largest_bubble, 1);
}

TEST(FootprintMargins, ResetsAutoAndPlacesTheRightEdge) {
  FootprintState fp;
  fp.axis = TimeAxisView{8, 0, 1, 400, 800, 1000, 0};
  // All flags start true so that the reset to false can be seen.
  fp.nav.pending = fp.nav.initialised = fp.nav.whole_bars = true;
  fp.data_key.valid = true;
  footprint_set_margins(fp, ChartMargins{5, 10, 20, 30});
  // 10 % of 800 px at 8 px a bar is 10 bars, plus the 4 spare slots.
  EXPECT_DOUBLE_EQ(fp.axis.offset, 14);
  EXPECT_DOUBLE_EQ(fp.margins[2], 0.2);
  EXPECT_DOUBLE_EQ(fp.margins[3], 0.3);
  EXPECT_TRUE(fp.nav.enabled);
  EXPECT_FALSE(fp.nav.pending || fp.nav.initialised || fp.nav.whole_bars);
  EXPECT_FALSE(fp.data_key.valid);
  // The same margins again change nothing.
  fp.data_key.valid = true;
  // Differs from the 14 these margins would give, so a needless second placement would show.
  fp.axis.offset = 3;
  footprint_set_margins(fp, ChartMargins{5, 10, 20, 30});
  EXPECT_TRUE(fp.data_key.valid);
  EXPECT_DOUBLE_EQ(fp.axis.offset, 3);
  // Two bars and 40 slots on screen: the edge is clamped into [0, 38].
  fp.axis = TimeAxisView{8, 0, 1, 400, 320, 11, 10};
  footprint_set_margins(fp, ChartMargins{5, 100, 20, 30});
  // 100 % of 320 px is 40 bars, plus 4 spare makes 44, cut to 38: the 40 slots less the two bars.
  // With -200 % the sum is -80 + 4 = -76, raised to 0.
  EXPECT_DOUBLE_EQ(fp.axis.offset, 38);
  footprint_set_margins(fp, ChartMargins{5, -200, 20, 30});
  EXPECT_DOUBLE_EQ(fp.axis.offset, 0);
  // A NaN margin always counts as changed.
  fp.data_key.valid = true;
  footprint_set_margins(fp, ChartMargins{NAN, 0, 0, 0});
  EXPECT_FALSE(fp.data_key.valid);
  fp.data_key.valid = true;
  // Identical arguments still clear the key, because NaN compares unequal even to itself.
  footprint_set_margins(fp, ChartMargins{NAN, 0, 0, 0});
  EXPECT_FALSE(fp.data_key.valid);
}

AcceptanceBar bar(int64_t start, uint64_t kind, double ratio) {
  AcceptanceBar b;
  b.start = start;
  b.end = start + 60;
  b.kind = kind;
  b.ratio = ratio;
  b.numerator = 3;
  b.denominator = 2;
  b.rows = 4;
  return b;
}

TEST(AcceptanceInput, ChangesOnlyWhatThePaneDraws) {
  AcceptanceStage st;
  std::vector<AcceptanceBar> bars = {bar(0, 0, 1.5), bar(60, 2, 0)};
  // Puts the baseline input back first, so each change is measured against the same state and not
  // against the previous case. The cached flag is then raised by hand, and the result is true if
  // the change lowered it.
  auto cleared_after = [&](auto&& change) {
    acceptance_set_input(st, true, bars, AcceptanceSettings{}, "", 12);
    st.cached = true;
    change();
    return !st.cached;
  };
  EXPECT_FALSE(cleared_after([&] { acceptance_set_input(st, true, bars, AcceptanceSettings{}, "", 12); }));
  // One edit and whether it must drop the cache. A row price counts only once the strongest row
  // was found, and a ratio counts for kind 0 but not for kind 2.
  struct Case {
    const char* what;
    bool changes;
    void (*edit)(std::vector<AcceptanceBar>&, AcceptanceSettings&);
  };
  const Case cases[] = {
      {"price without strongest", false, [](auto& b, auto&) { b[0].row_price = 99; }},
      {"price with strongest", true,
       [](auto& b, auto&) {
         b[0].strongest_found = true;
         b[0].row_price = 99;
       }},
      {"ratio of kind 0", true, [](auto& b, auto&) { b[0].ratio = 1.25; }},
      {"ratio of kind 2", false, [](auto& b, auto&) { b[1].ratio = 7; }},
      {"kind", true, [](auto& b, auto&) { b[1].kind = 1; }},
      {"up", true, [](auto& b, auto&) { b[1].up = true; }},
      {"end", true, [](auto& b, auto&) { b[1].end += 1; }},
      {"bar count", true, [](auto& b, auto&) { b.pop_back(); }},
      {"colour set", true, [](auto&, auto& s) { s.up_color = 0xFF00FF00u; }},
      {"highlight off", true, [](auto&, auto& s) { s.highlight = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AcceptanceBar> edited = bars;
    AcceptanceSettings s;
    c.edit(edited, s);
    EXPECT_EQ(cleared_after([&] { acceptance_set_input(st, true, edited, s, "", 12); }), c.changes);
    // An edit that doesn't drop the cache need not be stored, so the stored bars are checked only
    // for the others.
    if (c.changes) EXPECT_EQ(st.layer.bars.size(), edited.size());
  }
  EXPECT_TRUE(cleared_after([&] { acceptance_set_input(st, true, bars, AcceptanceSettings{}, "Loading", 12); }));
  EXPECT_EQ(st.layer.message, "Loading");
  EXPECT_TRUE(cleared_after([&] { acceptance_set_input(st, true, bars, AcceptanceSettings{}, "", 13); }));
  // The baseline has the flag on and the same limit, so turning the flag off is the only
  // difference here.
  EXPECT_TRUE(cleared_after([&] { acceptance_set_input(st, false, bars, AcceptanceSettings{}, "", 12); }));
  EXPECT_FALSE(st.has_left_limit);
  // Without the flag the limit value alone changes nothing.
  acceptance_set_input(st, false, bars, AcceptanceSettings{}, "", 12);
  st.cached = true;
  // The limit goes from 12 to 40 while the flag stays off.
  acceptance_set_input(st, false, bars, AcceptanceSettings{}, "", 40);
  EXPECT_TRUE(st.cached);
}

TEST(BookRows, CapsRowsAndGrouping) {
  ChartBookState st;
  std::vector<BookRow> rows(300);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].price = int64_t(i);
  // Only the first 256 of the 300 rows are kept, and a grouping of 0 is stored as 1.
  chart_book_set_rows(st, rows.data(), rows.size(), 0, 5, std::nullopt);
  ASSERT_EQ(st.rows.size(), 256u);
  EXPECT_EQ(st.rows.back().price, 255);
  EXPECT_EQ(st.grouping, 1u);
  EXPECT_EQ(st.best_bid, 5);
  EXPECT_FALSE(st.best_ask);
  const uint64_t before = g_news.load();
  // Ten rows fit in the storage left from the 256, so nothing may be allocated.
  chart_book_set_rows(st, rows.data(), 10, 5, std::nullopt, 7);
  EXPECT_EQ(g_news.load(), before);
  EXPECT_EQ(st.rows.size(), 10u);
  EXPECT_EQ(st.grouping, 5u);
  chart_book_set_rows(st, nullptr, 0, 1, std::nullopt, std::nullopt);  // the book switched off
  EXPECT_TRUE(st.rows.empty());
}

}  // namespace
}  // namespace qx::scene
