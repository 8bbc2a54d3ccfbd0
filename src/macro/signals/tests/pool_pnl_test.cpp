// Pool scenario tables on synthetic panels: which tickers are fitted and on which window,
// which scenarios run, what is skipped and why, and the bands of out-of-range shocks.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/exposure/tests/testing.hpp"
#include "macro/signals/pool_pnl.hpp"

namespace qx::macro {
namespace {

using namespace test;

// A panel of `n` rows with the given factors; every sector fund and SPY returns planted
// betas on the changes plus noise; `short_ticker` has returns only on its last
// `short_rows` rows.
FactorPanel make_panel(size_t n, std::vector<FactorId> factors, double vix_scale = 3,
                       const std::string& short_ticker = "", size_t short_rows = 0) {
  // The seed mixes in n, so a given length repeats the same numbers on each run, while panels of
  // different length draw from different streams.
  Gen g{0x9E3779B97F4A7C15ull ^ n};
  FactorPanel p;
  for (size_t r = 0; r < n; ++r) p.days.push_back(19000 + int64_t(r));
  for (FactorId f : factors) {
    // Row 0 stays NaN in the changes and in the returns below, because a change needs a row before
    // it. A panel of n rows thus has at most n - 1 usable returns.
    std::vector<double> c(n, kNaN);
    for (size_t r = 1; r < n; ++r) c[r] = (f == FactorId::VixChg ? vix_scale : 5) * g.next();
    p.changes[f] = c;
    p.levels[f] = PanelColumn{std::vector<double>(n, 1), std::vector<int64_t>(n, 0), false};
  }
  std::vector<std::string> tickers = {std::string(kBenchmarkTicker)};
  for (const SectorFund& s : SECTORS) tickers.emplace_back(s.ticker);
  for (size_t t = 0; t < tickers.size(); ++t) {
    std::vector<double> ret(n, kNaN), close(n, kNaN);
    close[0] = 100;
    for (size_t r = 1; r < n; ++r) {
      double v = 0.01 * g.next();
      size_t k = 0;
      // The planted beta is -0.001 x (t + 1 + k): SPY (t = 0) gets -0.001 on the first factor, the
      // first sector fund -0.002, and each further factor takes another -0.001. All are negative,
      // which lets a test check the sign of a shock's result.
      for (FactorId f : factors) v += -0.001 * double(t + 1 + k++) * p.changes[f][r];
      ret[r] = v;
      // v is a log return, so the close compounds with exp and both columns tell the same story.
      close[r] = close[r - 1] * std::exp(v);
    }
    // Only the returns are blanked; the closes stay complete. With n = 700 and short_rows = 400
    // the loop clears rows 0 to 299 and keeps 300 to 699.
    if (tickers[t] == short_ticker)
      for (size_t r = 0; r + short_rows < n; ++r) ret[r] = kNaN;
    p.returns[tickers[t]] = ret;
    p.closes[tickers[t]] = PanelColumn{close, std::vector<int64_t>(n, 0), false};
  }
  return p;
}

// Holds five factors, in the order in which TickersWindowsAndSkips expects their names back.
constexpr FactorId kFour[] = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct,
                              FactorId::Curve2s10sChgBp};

TEST(PoolScenarioPnl, PanelLengthAndFactorErrors) {
  const std::vector<FactorId> all(std::begin(kFour), std::end(kFour));
  // 299 and 300 rows sit on either side of the minimum length; the panel of one row checks the
  // singular "day" in the message.
  auto r = pool_scenario_pnl_on_panel(make_panel(299, all), SectorPrices{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "only 299 calendar days in the exposure panel");
  r = pool_scenario_pnl_on_panel(make_panel(1, all), SectorPrices{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "only 1 calendar day in the exposure panel");
  EXPECT_TRUE(pool_scenario_pnl_on_panel(make_panel(300, all), SectorPrices{}, {}).has_value());
  // A series that is present but not among the factors used here counts as no factor at all. The
  // curve alone, just below, is a usable factor, yet no scenario can run on it by itself, so that
  // message lists what was available.
  r = pool_scenario_pnl_on_panel(make_panel(600, {FactorId::HyOasChgBp}), SectorPrices{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no factor series in the exposure panel");
  r = pool_scenario_pnl_on_panel(make_panel(600, {FactorId::Curve2s10sChgBp}), SectorPrices{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "no library scenario can run on the factors available at this information set (curve_2s10s_chg_bp)");
}

TEST(PoolScenarioPnl, TickersWindowsAndSkips) {
  const std::vector<FactorId> all(std::begin(kFour), std::end(kFour));
  // Days run from 19000 to 19699, which is why the windows below end on 2023-12-08. XLU keeps 400
  // returns, the other tickers 699.
  FactorPanel panel = make_panel(700, all, 3, "XLU", 400);
  SectorPrices prices;
  // ZZZ has prices but no day in common with the panel, so it must be skipped for a fit that is
  // too short, unlike NOPE, which has no prices.
  prices.series["ZZZ"] = TickerColumns{{1, 2, 3}, {10, 11, 12}, {kNaN, kNaN, kNaN}};  // never on a panel day
  const std::vector<std::string> in = {"XLE", "NOPE", "ZZZ", "XLE"};
  auto r = pool_scenario_pnl_on_panel(panel, prices, in);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::string> want_tickers;
  for (const SectorFund& s : SECTORS) want_tickers.emplace_back(s.ticker);
  EXPECT_EQ(r->tickers, want_tickers) << "XLE once, at its place; NOPE and ZZZ not fitted";
  ASSERT_EQ(r->skipped.size(), 2u);
  EXPECT_EQ(r->skipped[0], (std::pair<std::string, std::string>{"NOPE", "no recorded prices in the lake"}));
  EXPECT_EQ(r->skipped[1], (std::pair<std::string, std::string>{"ZZZ", std::string(kFitTooShort)}));
  // The window is 500 rows when enough returns are valid and 250 otherwise: XLB has 699 and gets
  // 500, XLU's 400 fall short of that.
  EXPECT_EQ(r->fits.at("XLU").window_rows, 250u) << "400 valid rows fit the last 250";
  EXPECT_EQ(r->fits.at("XLB").window_rows, 500u);
  EXPECT_EQ(r->fits.at("XLB").window_end, "2023-12-08");  // the panel's last day
  EXPECT_EQ(r->factors,
            (std::vector<std::string>{"vix_chg", "us10y_chg_bp", "usd_broad_pct", "brent_pct", "curve_2s10s_chg_bp"}));
  ASSERT_EQ(r->scenarios.size(), 7u);
  EXPECT_EQ(r->scenarios[0].second, "HYPOTHETICAL: VIX +10 index points");
  EXPECT_EQ(r->fits.at("XLB").exposures[1].unit, "basis points");
  EXPECT_EQ(r->basis_note, "available as-of: unadjusted close (price return), VIX only");
  // VIX changes of at most 1.5 points: +10 lies outside the sample, so no band anywhere
  EXPECT_EQ(r->range_verdict[0], "OUT OF FIT RANGE");
  EXPECT_EQ(r->range_code[0], 2);
  for (size_t t = 0; t < r->tickers.size(); ++t) {
    // Being out of range removes the band only; the central figure is still computed for each
    // ticker.
    EXPECT_TRUE(std::isfinite(r->pnl_mid_pct[0][t]));
    EXPECT_TRUE(std::isnan(r->pnl_low_pct[0][t]) && std::isnan(r->pnl_high_pct[0][t]));
  }
  // shrunk toward SPY, the central figure still follows the planted betas' sign
  EXPECT_LT(r->pnl_mid_pct[0][0], 0);
}

TEST(PoolScenarioPnl, OnlyVixAndNoSpy) {
  // A scale of 40 instead of 3 spreads the VIX changes far enough for +10 to lie inside the
  // sample, so this time bands are expected.
  FactorPanel panel = make_panel(600, {FactorId::VixChg}, 40);
  // Without SPY the sector funds must still be fitted, and SPY must not turn up among the fits.
  panel.returns.erase("SPY");
  panel.closes.erase("SPY");
  auto r = pool_scenario_pnl_on_panel(panel, SectorPrices{}, {});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->factors, std::vector<std::string>{"vix_chg"});
  ASSERT_EQ(r->scenarios.size(), 1u);
  EXPECT_EQ(r->scenarios[0].first, "vix_plus_10");
  EXPECT_EQ(r->range_verdict[0], "inside fit range");
  for (size_t t = 0; t < r->tickers.size(); ++t) {
    EXPECT_LT(r->pnl_low_pct[0][t], r->pnl_mid_pct[0][t]);
    EXPECT_GT(r->pnl_high_pct[0][t], r->pnl_mid_pct[0][t]);
  }
  // One of the seven scenarios runs and the other six are skipped. No ticker is in this list, so
  // all sector funds were fitted.
  ASSERT_EQ(r->skipped.size(), 6u);
  EXPECT_EQ(r->skipped[0].first, "y10_plus_50bp");
  EXPECT_EQ(r->skipped[0].second, "not run: factor(s) us10y_chg_bp absent at this information set (not shown as zero)");
  // A scenario that lacks several factors names each of them in one message.
  EXPECT_EQ(r->skipped[4].second,
            "not run: factor(s) us10y_chg_bp, curve_2s10s_chg_bp absent at this information set (not shown as zero)");
  EXPECT_FALSE(r->fits.contains("SPY"));
}

TEST(PoolScenarioPnl, NoFitAtAll) {
  FactorPanel panel = make_panel(400, {FactorId::VixChg}, 3, "", 0);
  // 400 rows pass the length check, so the call succeeds and leaves each ticker to fail its own
  // fit.
  for (auto& [t, ret] : panel.returns) std::fill(ret.begin(), ret.end(), kNaN);
  auto r = pool_scenario_pnl_on_panel(panel, SectorPrices{}, {});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->tickers.empty());
  EXPECT_TRUE(r->fits.empty());
  EXPECT_TRUE(r->basis_note.empty());
  // With the same scale of 3 the shock was out of range above. Here there is no fit to exceed, so
  // the verdict stays inside and the scenario keeps an empty row.
  EXPECT_EQ(r->range_verdict, std::vector<std::string>{"inside fit range"});
  EXPECT_TRUE(r->pnl_mid_pct.at(0).empty());
  // Eleven sector funds without a fit plus six scenarios without their factors.
  EXPECT_EQ(r->skipped.size(), 11u + 6u);
}

}  // namespace
}  // namespace qx::macro
