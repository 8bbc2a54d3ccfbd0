// The POOLS view on hand-made states: dollar amounts, ADV, coverage and shares, the
// book-weight title and liquidity labels, and the header without scenario tables.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/exposure/tests/testing.hpp"
#include "macro/signals/view.hpp"

namespace qx::macro {
namespace {

using namespace test;

TickerColumns columns(size_t days, double close, double volume) {
  TickerColumns c;
  for (size_t d = 0; d < days; ++d)
    c.days.push_back(19000 + int64_t(d)), c.close.push_back(close), c.volume.push_back(volume);
  return c;
}

TEST(PoolsView, DollarsAndAdv) {
  struct Case {
    double usd;
    const char* want;
  };
  for (const Case& c : {Case{100000, "$100000"}, Case{2.345e9, "$2.35B"}, Case{5.6e6, "$5.6M"}, Case{-5.6e6, "$-5.6M"},
                        Case{kNaN, "n/a"}, Case{999999.4, "$999999"}})
    EXPECT_EQ(format_usd_compact(c.usd), c.want) << c.usd;
  TickerColumns ten;
  for (int i = 1; i <= 10; ++i) ten.days.push_back(i), ten.close.push_back(1), ten.volume.push_back(i);
  EXPECT_EQ(average_daily_dollar_volume(ten), 6);
  ten.days.push_back(11), ten.close.push_back(1), ten.volume.push_back(11);
  EXPECT_EQ(average_daily_dollar_volume(ten), 6);
  TickerColumns thin = columns(25, 10, kNaN);
  for (size_t i = 16; i < 25; ++i) thin.volume[i] = 100;  // 9 positive days among the last 20
  EXPECT_FALSE(average_daily_dollar_volume(thin).has_value());
}

TEST(PoolsView, CardsForOnePool) {
  SignalsState st;
  st.pools.source = "f (checksum 0000000000000000)";
  st.pools.pools.push_back(PoolSpec{
      "energy", "Energy complex", {{"XLE", 1}, {"XOP", 1}, {"USO", 2}}, {"e", "s", "f", "o"}, "n", std::string("XLE")});
  st.prices.series["XLE"] = columns(30, 80, 1e6);
  st.prices.series["XOP"] = columns(30, 120, kNaN);
  st.prices.series["USO"] = TickerColumns{};
  st.prices.notes = {"XLB: no CLOSE rows, so it is LEFT OUT of the rotation and backtest"};
  st.signal.book = {{"XLE", -0.04}, {"XLK", 0.02}};
  st.scenario_error = "exposure panel: missing series SPY|lin|D|CLOSE|split|USD; full-factor table: x";
  const auto cards = pools_view_text(st);
  ASSERT_EQ(cards.size(), 2u);
  const auto& h = cards[0].lines;
  EXPECT_EQ(h[1], "Last bar 1970-01-01. Pools and assumptions come from f (checksum 0000000000000000).");
  EXPECT_EQ(h[3],
            "Scenario betas: UNAVAILABLE (exposure panel: missing series SPY|lin|D|CLOSE|split|USD; full-factor "
            "table: x)");
  EXPECT_EQ(h.back(), "data fault: XLB: no CLOSE rows, so it is LEFT OUT of the rotation and backtest");
  EXPECT_EQ(h.size(), 6u) << "no range flags or skips without a table";
  const ViewCard& c = cards[1];
  EXPECT_EQ(c.title, "Energy complex [energy]  book weight 4.00% of equity");
  EXPECT_EQ(c.lines[0],
            "coverage 50% of the configured weight has recorded prices (missing members are listed below "
            "and left out)");
  EXPECT_EQ(c.lines[1], "note: n");
  EXPECT_EQ(c.lines[2], "  XLE   weight  50.0%  last    80.00  bars 2022-01-08 to 2022-02-06  ADV $80.0M");
  EXPECT_EQ(c.lines[3],
            "  XOP   weight  50.0%  last   120.00  bars 2022-01-08 to 2022-02-06  ADV n/a (volume not recorded)");
  EXPECT_EQ(c.lines[4], "  USO   excluded: no recorded prices (run `qx-macro fetch proxies`)");
  EXPECT_EQ(c.lines[5], "exposures: none (no member has a factor fit at this information set)");
  EXPECT_EQ(c.lines[6], "scenario P&L: none");
  EXPECT_EQ(c.lines[7], "liquidity: Unavailable (a member lacks recorded volume)");
  EXPECT_EQ(c.lines.back(), "instruments (text only): ETF e | stocks s | future f | option o");
  // with every member covered and volumes, the capacity line; without a book position the cap
  st.prices.series["XOP"] = columns(30, 120, 1e6);
  st.prices.series["USO"] = columns(30, 10, 1e6);
  st.signal.book.clear();
  const auto again = pools_view_text(st);
  EXPECT_EQ(again[1].title, "Energy complex [energy]");
  // shares 25 %, 25 % and 50 %: USO's $10.0M ADV at 10 % over its half share binds at $2.0M
  EXPECT_EQ(again[1].lines[7],
            "liquidity: pool notional that trades in one day at 10% of ADV: $2.0M. At the pool cap $10000 uses 0.500% "
            "of that one-day capacity");
  // The file's settings are not range-checked and the card reports them as written: no
  // participation trades nothing (a capacity of $0 the position needs without end), and a
  // negative figure stays negative, as on the ASSUMPTIONS line. The pool cap is the one the
  // signal sizes with: a negative cap holds nothing, as no book row can exceed 0.
  struct Case {
    double participation, cap;
    const char* assumptions;
    const char* line;
  };
  for (const Case& k : {
           Case{0, 10, "pool cap 10% of equity | scenario loss cap 2.0% | participation 0% of ADV",
                "liquidity: pool notional that trades in one day at 0% of ADV: $0. At the pool cap $10000 uses inf% "
                "of that one-day capacity"},
           Case{-10, 10, "pool cap 10% of equity | scenario loss cap 2.0% | participation -10% of ADV",
                "liquidity: pool notional that trades in one day at -10% of ADV: $-48.0M. At the pool cap $10000 "
                "uses -0.021% of that one-day capacity"},
           Case{10, -10, "pool cap -10% of equity | scenario loss cap 2.0% | participation 10% of ADV",
                "liquidity: pool notional that trades in one day at 10% of ADV: $2.0M. At the pool cap $0 uses "
                "0.000% of that one-day capacity"},
       }) {
    st.pools.participation_pct = k.participation;
    st.pools.max_pool_weight_pct = k.cap;
    const auto cards = pools_view_text(st);
    EXPECT_EQ(cards[1].lines[7], k.line) << k.participation << " " << k.cap;
    EXPECT_EQ(cards[0].lines[2], std::string("ASSUMPTIONS (editable in the file): equity $100000 | ") + k.assumptions);
  }
}

}  // namespace
}  // namespace qx::macro
