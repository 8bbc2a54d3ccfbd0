// The rotation signal: evidence from the IC history and the verdict, ranking and sizes,
// volatility, menus, and the scenario loss cap with its notes.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/exposure/panel.hpp"
#include "macro/exposure/tests/testing.hpp"
#include "macro/signals/signal.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Exercises the rotation signal at two levels: scenario_cap_apply on hand-written weights, and
// rotation_signal_build on synthetic monthly data. The cap tests pair one-scenario loss tables
// with bare rows, and the call edits the signal in place, so a signal is rebuilt before each new
// check. The build tests take panel, composites and prices from one setup whose months share an
// index, and decide on the last month. The verdict gate is a separate argument, so the bar and the
// pass flag can vary over the same data. The builds get no scenario tables, which leaves the cap
// arithmetic to the direct calls.
PoolScenarioPnl table(std::vector<std::string> tickers, std::vector<double> mid, std::vector<double> low,
                      std::vector<double> high, uint8_t code = 0, std::string id = "s1") {
  PoolScenarioPnl t;
  t.tickers = std::move(tickers);
  t.scenarios = {{id, "HYPOTHETICAL: x"}};
  t.pnl_mid_pct = {mid};
  t.pnl_low_pct = {low};
  t.pnl_high_pct = {high};
  t.range_code = {code};
  t.range_verdict = {std::string(kRangeVerdicts[code])};
  return t;
}

// Sets only ticker and weight and keeps the given order, so expected row indices follow the
// argument list. All other row fields keep their defaults.
RotationSignal rows_of(std::vector<std::pair<std::string, double>> held) {
  RotationSignal s;
  for (auto& [t, w] : held) {
    SignalRow r;
    r.ticker = t;
    r.weight = w;
    s.rows.push_back(r);
  }
  return s;
}

TEST(ScenarioCap, BookPnlScaleAndNotes) {
  struct Case {
    double w, mid, low, high;
    uint8_t code;
    double want;
  };
  // A long loses at the low edge, 0.05 * -10 = -0.5, and a short at the high edge, -0.05 * 8 =
  // -0.4. With range code 1, or with a NaN band, the expected loss is twice the mid: 0.05 * 2 * -4
  // = -0.4.
  const Case cases[] = {{0.05, -4, -10, 2, 0, -0.5},
                        {0.05, -4, -10, 2, 1, -0.4},
                        {-0.05, -4, -10, 8, 0, -0.4},
                        {0.05, -4, kNaN, kNaN, 0, -0.4}};
  for (const Case& c : cases) {
    RotationSignal s = rows_of({{"XLE", c.w}});
    const PoolScenarioPnl t = table({"XLE"}, {c.mid}, {c.low}, {c.high}, c.code);
    const PoolScenarioPnl* refs[] = {&t};
    // The cap is in percent of equity and weights are fractions. All four losses are below 2, so
    // the worst P&L is still recorded but no scenario is named.
    scenario_cap_apply(s, refs, 2);
    EXPECT_DOUBLE_EQ(s.worst_pnl_pct, c.want) << c.w << " " << int(c.code);
    EXPECT_EQ(s.scale, 1);
    EXPECT_FALSE(s.worst_scenario.has_value());
  }
  // W = -4 with cap 2 halves every weight, rows of weight 0 included
  RotationSignal s = rows_of({{"XLE", 0.4}, {"XLK", 0}});
  PoolScenarioPnl t = table({"XLE"}, {-5}, {-10}, {3});
  // The flag changes only the reported label, adding the vintage suffix to the scenario id; the
  // loss is still 0.4 * -10 = -4.
  t.flagged_series_used = true;
  const PoolScenarioPnl* refs[] = {&t};
  scenario_cap_apply(s, refs, 2);
  EXPECT_EQ(s.scale, 0.5);
  EXPECT_EQ(s.rows[0].weight, 0.2);
  EXPECT_EQ(s.worst_scenario, "s1 (LATEST VINTAGE betas)");
  for (const SignalRow& r : s.rows)
    EXPECT_EQ(r.notes, std::vector<std::string>{"scaled x0.50: worst library scenario would lose 4.00% of equity at "
                                                "its adverse band edge (cap 2.0%)"});
  // exactly at the cap: unscaled and not reported
  s = rows_of({{"XLE", 0.2}});
  // The loss is 0.2 * -10 = -2, equal to the cap, so only a loss strictly beyond the cap may scale
  // the book. refs still points to the flagged table, which shows that its flag alone reports
  // nothing.
  scenario_cap_apply(s, refs, 2);
  EXPECT_EQ(s.scale, 1);
  EXPECT_FALSE(s.worst_scenario.has_value());
  EXPECT_EQ(s.worst_pnl_pct, -2);
  // a negative cap counts as 0: the book is scaled to 0, never flipped
  s = rows_of({{"XLE", 0.2}});
  scenario_cap_apply(s, refs, -2);
  EXPECT_EQ(s.scale, 0);
  EXPECT_EQ(s.rows[0].weight, 0);
  // EXPECT_EQ treats -0 and 0 as equal, so the sign bit needs its own check. The note must also
  // print the clamped cap, 0.0%, not the configured -2.
  EXPECT_FALSE(std::signbit(s.rows[0].weight));
  EXPECT_NE(s.rows[0].notes.at(0).find("(cap 0.0%)"), std::string::npos);
}

TEST(ScenarioCap, UncoveredNamesAndTieOrder) {
  // The first table has no XLK at all, and the second has its band but a NaN mid. XLB is in
  // neither table, but its weight is 0, so it must not be listed as an uncovered held name.
  const PoolScenarioPnl a = table({"XLE"}, {-1}, {-2}, {1}, 0, "first");
  const PoolScenarioPnl b = table({"XLE", "XLK"}, {-1, kNaN}, {-2, -1}, {1, 1}, 0, "second");
  const PoolScenarioPnl* both[] = {&a, &b};
  RotationSignal s = rows_of({{"XLK", 0.1}, {"XLE", 0.5}, {"XLB", 0}});
  scenario_cap_apply(s, both, 2);
  EXPECT_EQ(s.scale, 0);
  EXPECT_EQ(s.notes, std::vector<std::string>{"Book sized to 0: held name(s) XLK have no scenario estimate."});
  // One uncovered name blocks the whole book: XLE goes to 0 although both tables cover it, and the
  // zero-weight XLB row gets the note too.
  for (const SignalRow& r : s.rows) {
    EXPECT_EQ(r.weight, 0);
    EXPECT_EQ(r.notes, std::vector<std::string>{
                           "size 0: no scenario estimate for XLK (the cap cannot be checked, so it blocks)"});
  }
  // The worst P&L comes from the weights before they were zeroed: 0.5 * -2 + 0.1 * -1 = -1.1 in
  // the second table, against -1 in the first.
  EXPECT_DOUBLE_EQ(s.worst_pnl_pct, -1.1) << "XLK still adds its edge in the second table";
  // equal worst P: the earlier table's scenario is reported
  s = rows_of({{"XLE", 2}});
  const PoolScenarioPnl c = table({"XLE"}, {-1}, {-2}, {1}, 0, "second");
  const PoolScenarioPnl* tied[] = {&a, &c};
  // Both tables lose 2 * -2 = -4, beyond the cap, so a scenario is named and the order of the
  // references settles the tie.
  scenario_cap_apply(s, tied, 2);
  EXPECT_EQ(s.worst_scenario, "first");
  s = rows_of({{"XLE", 1}});
  scenario_cap_apply(s, {}, 2);
  EXPECT_EQ(s.notes, std::vector<std::string>{"Scenario cap NOT applied: no scenario table (exposures unavailable)."});
}

// A panel whose months each hold the given z rows, with composites that rank the
// tickers by `score`; `ics` earlier resolved months whose scores match the outcome.
struct SignalCase {
  // The month at index i of panel and the entry at index i of comps describe the same month.
  // series is keyed by ticker, and pools keeps its defaults until a test changes it.
  RotationPanel panel;
  std::vector<CompositeMonth> comps;
  std::map<std::string, TickerColumns> series;
  PoolsConfig pools;
};

// Builds `resolved` months with outcomes plus two without. fitted chooses between ridge scores
// with a beta and the equal-weight fallback; only the first `ranked` tickers get a finite score.
SignalCase make_setup(size_t resolved, bool fitted, size_t ranked = 11) {
  SignalCase s;
  for (const SectorFund& f : SECTORS) s.panel.tickers.emplace_back(f.ticker);
  s.panel.basis_text = "B";
  const size_t n = resolved + 2;
  for (size_t m = 0; m < n; ++m) {
    RotationMonth mo;
    mo.month = m;
    mo.close_index = 2 * m;
    mo.entry_index = 2 * m + 1;
    mo.day = 20000 + int64_t(30 * m);
    // A month is left at the entry close of the next one, 2 * (m + 1) + 1. The last two months get
    // no exit and NaN returns, so the number of recorded ICs equals `resolved`.
    if (m + 2 < n) mo.exit_index = 2 * (m + 1) + 1;
    mo.spy_fwd = m + 2 < n ? 0.0 : kNaN;
    CompositeMonth c;
    c.month = m;
    for (size_t t = 0; t < 11; ++t) {
      // Scores fall from 11 to 1 in ticker order, as the returns do. Every third month adds 3 to
      // odd positions, so 11, 10, 9, 8 becomes 11, 13, 9, 11. Those months have an IC below 1,
      // which gives the IC series the spread a finite t needs.
      const double score = t < ranked ? double(11 - t) + (m % 3 == 0 ? double(t % 2) * 3 : 0) : kNaN;
      // Only the first feature is present, so the equal-weight mean and the beta {1, 0, 0, 0} both
      // give back this score, and the two methods rank alike.
      mo.raw.push_back({score, kNaN, kNaN, kNaN});
      mo.z.push_back({score, kNaN, kNaN, kNaN});
      mo.fwd.push_back(m + 2 < n ? 0.01 * double(11 - t) : kNaN);
      c.ew_scores.push_back(score);
      c.scores.push_back(fitted ? score : kNaN);
    }
    if (fitted) c.beta = std::array<double, 4>{1, 0, 0, 0};
    c.train_months = fitted ? 60 : 7;
    s.panel.months.push_back(mo);
    s.comps.push_back(c);
  }
  // daily closes with a 1 % daily move for each ticker up to the decision day
  for (const SectorFund& f : SECTORS) {
    TickerColumns c;
    double p = 100;
    // Consecutive days leave no gap to drop, and 81 closes give 80 returns, more than the 63 that
    // the volatility counts.
    for (int64_t d = s.panel.months.back().day - 80; d <= s.panel.months.back().day; ++d) {
      c.days.push_back(d);
      // The factors 1.001 and 0.999 alternate, which comes to a volatility of about 1.6% a year.
      p *= (d % 2 ? 1.001 : 0.999);
      c.close.push_back(p);
      c.volume.push_back(kNaN);
    }
    s.series[std::string(f.ticker)] = c;
  }
  return s;
}

TEST(RotationSignal, PlaceholderVerdictGivesZeroSizes) {
  SignalCase s = make_setup(30, true);
  // The fields are the verdict text quoted in the note, the bar that the IC t-statistic is
  // measured against, and whether the verdict passed. An infinite bar cannot be reached.
  const VerdictGate gate{std::string(kVerdictNotComputed), std::numeric_limits<double>::infinity(), false};
  const RotationSignal sig =
      rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, s.panel.months.size() - 1, gate);
  EXPECT_EQ(sig.method, "walk-forward ridge composite");
  EXPECT_EQ(sig.ic.label, "walk-forward composite");
  EXPECT_EQ(sig.ic.months, 30u);
  ASSERT_EQ(sig.rows.size(), 6u);
  EXPECT_EQ(sig.rows[0].ticker, "XLB");
  EXPECT_EQ(sig.rows[0].sector, "Materials");
  EXPECT_EQ(sig.rows[0].rank, 1u);
  EXPECT_EQ(sig.rows[3].rank, 9u);
  EXPECT_TRUE(sig.rows[3].short_side);
  for (const SignalRow& r : sig.rows) {
    EXPECT_EQ(r.conviction, "NONE (no demonstrated edge)");
    EXPECT_EQ(r.weight, 0);
    // A short sized to nothing keeps its direction as -0, so the sign of the weight still agrees
    // with short_side.
    EXPECT_EQ(std::signbit(r.weight), r.short_side);
    EXPECT_EQ(r.horizon, std::string(kSignalHorizon));
  }
  EXPECT_NE(std::find(sig.notes.begin(), sig.notes.end(),
                      "Live size is 0: the backtest verdict has not passed its bar (backtest verdict not computed in "
                      "this view)."),
            sig.notes.end());
  EXPECT_EQ(sig.notes.front(), "Price basis: B.");
  EXPECT_EQ(sig.notes.back(), "Scenario cap NOT applied: no scenario table (exposures unavailable).");
  EXPECT_EQ(sig.rows[0].menu.etf, "");  // no pools, no menus
}

TEST(RotationSignal, EvidenceSizesCapsAndMenus) {
  SignalCase s = make_setup(30, false);
  s.pools.max_pool_weight_pct = 2;
  auto cfg = pools_cfg_parse_text(pools_cfg_builtin_text(), "b");
  ASSERT_TRUE(cfg.has_value());
  // Only pools and menus are copied, so the 2% cap set above and the default risk setting stay in
  // force.
  s.pools.pools = cfg->pools;
  s.pools.menus = cfg->menus;
  const size_t d = s.panel.months.size() - 1;
  // IC is 1 in every month (scores rank the outcome) except the shuffled ones
  RotationSignal probe = rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, d, {"v", 0, true});
  // The t-statistic depends on the ICs and not on the gate, so this probe lets the loop place the
  // bar at an exact distance below it.
  const double t = probe.ic.t;
  ASSERT_TRUE(std::isfinite(t) && t > 0);
  for (double bar_gap : {1.0, 3.0}) {
    const RotationSignal sig =
        rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, d, {"v", t - bar_gap, true});
    EXPECT_EQ(sig.method, "equal-weight composite");
    EXPECT_EQ(sig.ic.label, "equal-weight composite");
    // A t that is 1 above the bar earns half the evidence, and 3 above earns all of it.
    const double evidence = bar_gap == 1 ? 0.5 : 1;
    const SignalRow& top = sig.rows[0];
    EXPECT_NEAR(top.strength, std::min(std::fabs(top.z) * 0.5, 1.0) * evidence, 1e-12);
    EXPECT_TRUE(std::isfinite(top.vol_pct));
    // The raw weight is the risk per signal over the volatility: 0.005 / 0.016 is about 0.31. That
    // is so far above 0.02 that the cap binds even at half evidence.
    EXPECT_NEAR(top.raw_weight, 0.005 / (top.vol_pct / 100), 1e-12);
    EXPECT_EQ(std::fabs(top.weight), 0.02) << "capped at 2 % of equity";
    ASSERT_FALSE(top.notes.empty());
    EXPECT_EQ(top.notes[0], "capped at the pool limit 2.0% of equity");
    EXPECT_NE(std::find(sig.notes.begin(), sig.notes.end(),
                        "Weights not yet fitted (7 resolved months, need 60): equal-weight composite used."),
              sig.notes.end());
  }
  const RotationSignal sig = rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, d, {"v", t - 3, true});
  // XLB is the metals pool's sector; XLE the energy pool's; XLC only has a menu
  for (const SignalRow& r : sig.rows) {
    if (r.ticker == "XLB") EXPECT_EQ(r.menu.stocks, "NEM FCX NUE STLD AA (verify current holdings)");
    if (r.ticker == "XLC") EXPECT_EQ(r.menu.stocks, "META GOOGL NFLX DIS (verify current holdings)");
  }
  // a negative risk setting sizes to 0 instead of flipping
  s.pools.risk_per_signal_pct = -0.5;
  s.pools.max_pool_weight_pct = -10;
  const RotationSignal neg = rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, d, {"v", t - 3, true});
  for (const SignalRow& r : neg.rows) {
    EXPECT_EQ(r.weight, 0) << r.ticker;
    // Raw weights are checked by side as well, because a zero final weight would hide a raw weight
    // that had changed sign.
    EXPECT_TRUE(r.short_side ? r.raw_weight <= 0 : r.raw_weight >= 0);
  }
  // 23 ICs: evidence 0 even with a passed verdict
  SignalCase few = make_setup(23, true);
  // The bar of -9 lies far below the t of these mostly positive ICs, so only the short history can
  // bring the strength to 0.
  const RotationSignal f = rotation_signal_build(few.panel, few.comps, few.series, {}, few.pools,
                                                 few.panel.months.size() - 1, {"v", -9, true});
  EXPECT_EQ(f.ic.months, 23u);
  EXPECT_NE(std::find(f.notes.begin(), f.notes.end(), "Only 23 resolved months of IC: evidence counted as zero."),
            f.notes.end());
  for (const SignalRow& r : f.rows) EXPECT_EQ(r.strength, 0);
}

TEST(RotationSignal, ResolvedMonthCountsAgreeWithTheirNoun) {
  // Compares whole notes, so a change in wording or punctuation fails as well as a wrong count.
  auto has = [](const RotationSignal& sig, const std::string& note) {
    return std::find(sig.notes.begin(), sig.notes.end(), note) != sig.notes.end();
  };
  // one recorded IC reads in the singular, two and more in the plural
  for (auto [resolved, text] :
       {std::pair<size_t, const char*>{1, "Only 1 resolved month of IC"}, {2, "Only 2 resolved months of IC"}}) {
    SignalCase s = make_setup(resolved, true);
    const RotationSignal sig =
        rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, s.panel.months.size() - 1, {"v", -9, true});
    EXPECT_EQ(sig.ic.months, resolved);
    EXPECT_TRUE(has(sig, std::string(text) + ": evidence counted as zero.")) << resolved;
  }
  // a composite trained on one month before it has weights
  for (auto [trained, text] :
       {std::pair<uint64_t, const char*>{1, "(1 resolved month, need 60)"}, {2, "(2 resolved months, need 60)"}}) {
    SignalCase s = make_setup(30, false);
    // Overrides the 7 that the setup wrote. The 30 resolved months stay, so the training count and
    // the IC count are seen to be separate.
    for (CompositeMonth& c : s.comps) c.train_months = trained;
    const RotationSignal sig =
        rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, s.panel.months.size() - 1, {"v", -9, true});
    EXPECT_TRUE(has(sig, "Weights not yet fitted " + std::string(text) + ": equal-weight composite used.")) << trained;
  }
}

TEST(RotationSignal, RankingSizesAndConviction) {
  // z-scores need 6 finite scores: 7 ranked hold 3 and 3, 5 ranked hold nothing
  for (auto [ranked, rows] : {std::pair<size_t, size_t>{9, 6}, {7, 6}, {5, 0}}) {
    // Unranked tickers have NaN scores and take no rank, so with 9 ranked the shorts are ranks 7
    // to 9, not 9 to 11.
    SignalCase s = make_setup(5, true, ranked);
    const RotationSignal sig =
        rotation_signal_build(s.panel, s.comps, s.series, {}, s.pools, s.panel.months.size() - 1, {"v", 0, false});
    EXPECT_EQ(sig.rows.size(), rows) << ranked;
    if (ranked == 9) EXPECT_EQ(sig.rows[3].rank, 7u);
  }
  struct C {
    double s;
    const char* want;
  };
  // The lower bound of LOW is inclusive: 0.1 is LOW while 0.0999 still reads as no edge.
  for (const C& c : {C{0.0999, "NONE (no demonstrated edge)"}, C{0.1, "LOW"}, C{0.25, "LOW"}, C{0.35, "MEDIUM"},
                     C{0.65, "HIGH"}, C{1, "HIGH"}})
    EXPECT_EQ(conviction_text(c.s), c.want) << c.s;
}

TEST(RotationSignal, VolatilityNeedsThirtyReturnsWithoutGaps) {
  TickerColumns c;
  // Thirty closes make 29 returns, one short of the minimum; the close added next makes the
  // thirtieth.
  for (int64_t d = 0; d < 30; ++d) c.days.push_back(d), c.close.push_back(100 + double(d % 3));
  EXPECT_FALSE(realised_volatility(c, 29).has_value()) << "29 returns";
  c.days.push_back(30), c.close.push_back(100);
  EXPECT_TRUE(realised_volatility(c, 30).has_value());
  // Moving the last day from 30 to 35 loses the step from day 29 and leaves 29 returns. The second
  // argument is a day, not an index, so 40 still includes that last bar.
  c.days.back() = 35;  // a 6-day gap drops that step
  EXPECT_FALSE(realised_volatility(c, 40).has_value());
  // 100 days of one alternating move: at most 63 steps count, the sd times sqrt(252)
  TickerColumns l;
  for (int64_t d = 0; d < 100; ++d) l.days.push_back(d), l.close.push_back(d % 2 ? 101 : 100);
  const auto v = realised_volatility(l, 99);
  ASSERT_TRUE(v.has_value());
  std::vector<double> r;
  // Steps 37 to 99 are the latest 63 log returns, each using the close before it, so the first one
  // reads close 36.
  for (size_t j = 37; j <= 99; ++j) r.push_back(std::log(l.close[j] / l.close[j - 1]));
  double m = 0, ss = 0;
  for (double x : r) m += x;
  m /= double(r.size());
  for (double x : r) ss += (x - m) * (x - m);
  // The deviation divides by n - 1. The result is a fraction, about 0.159 here, while vol_pct in
  // the signal rows is in percent.
  EXPECT_DOUBLE_EQ(*v, std::sqrt(ss / double(r.size() - 1)) * 15.874507866387544);
}

}  // namespace
}  // namespace qx::macro
