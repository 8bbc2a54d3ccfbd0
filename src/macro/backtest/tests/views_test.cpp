// The backtest card's lines, the replay as of a date on a long seeded lake, and the
// explorer's as-of values and lag statistics against a standard-library Python version.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "macro/backtest/card.hpp"
#include "macro/backtest/lab.hpp"
#include "macro/backtest/replay.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/tests/testing.hpp"
#include "macro/lake/sample.hpp"

namespace qx::macro {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The result refers into c, or to a static empty vector when no title matches, so a caller must
// keep the card alive while it uses the lines. ADD_FAILURE marks the test failed but lets it run
// on.
const std::vector<std::string>& lines_of(const std::vector<CardSection>& c, const std::string& title) {
  for (const CardSection& s : c)
    if (s.title == title) return s.lines;
  static const std::vector<std::string> none;
  ADD_FAILURE() << "no section " << title;
  return none;
}

// One underweight row whose numbers fit together: strength 0.25 times raw_weight -0.04 gives
// weight -0.01. The tests below start from this state and change only the fields they are about.
SignalsState signal_state() {
  SignalsState st;
  st.panel.basis_text = "B";
  st.signal.decision_day = days_from_civil(2024, 5, 31);
  st.signal.method = "equal-weight composite";
  st.signal.scale = 1;
  SignalRow r;
  r.ticker = "XLE";
  r.sector = "Energy";
  r.short_side = true;
  r.rank = 11;
  r.ranked = 11;
  r.z = -1.234;
  // The NaN in second place makes the card print "rev_1 n/a" between two ordinary values.
  r.features = {0.5, kNaN, -1, 2};
  r.conviction = "LOW";
  r.strength = 0.25;
  r.horizon = std::string(kSignalHorizon);
  r.weight = -0.01;
  r.raw_weight = -0.04;
  r.vol_pct = 20;
  st.signal.rows.push_back(r);
  st.month_count = 20;
  st.labelled_months = 12;
  return st;
}

TEST(BacktestCard, WithoutSuiteAndBindingCap) {
  SignalsState st = signal_state();
  // With neither a suite nor an error text the card opens with the SIGNALS section at index 0 and
  // the XLE section follows at index 1.
  auto card = backtest_card_text(st, std::nullopt, std::nullopt);
  ASSERT_FALSE(card.empty());
  EXPECT_EQ(card[0].title, "SIGNALS: how to read this");
  // rfind with position 0 can match only at the start of the title, so it returns 0 exactly when
  // the prefix is there.
  for (const CardSection& s : card) EXPECT_NE(s.title.rfind("BACKTEST:", 0), 0u);
  EXPECT_EQ(card[0].lines[0], "Decision 2024-05-31 (month-end). Score: equal-weight composite. Price basis: B.");
  EXPECT_EQ(card[0].lines[1], "walk-forward weights: not fitted yet");
  EXPECT_EQ(card[0].lines[3], "regime labels at decision dates: 12 of 20 months");
  EXPECT_EQ(card[0].lines[4], "scenario cap (2.0% of equity) not binding for the sized book");
  EXPECT_EQ(card[1].title, "XLE Energy  Underweight");
  EXPECT_EQ(card[1].lines[0], "Underweight vs SPY | rank 11 of 11 | score z -1.23 | conviction 0.25 (LOW)");
  EXPECT_EQ(card[1].lines[1], "features z: mom_12_1 +0.50, rev_1 n/a, rs_3m -1.00, regime_rank +2.00");
  EXPECT_EQ(card[1].lines[3],
            "size: LIVE -1.00% of equity (research size at full conviction -4.00%); vol 20.0%/yr; risk budget 0.50% of "
            "equity per signal");
  EXPECT_EQ(card[1].lines.back(), "BACKTEST CARD: unavailable (see the verdict block)");
  st.signal.scale = 0.5;
  st.signal.worst_scenario = "vix_plus_10";
  st.signal.worst_pnl_pct = -4;
  st.signal.incomplete_month = true;
  card = backtest_card_text(st, std::nullopt, std::string("boom"));
  // An error text puts a VERDICT section in front, so the SIGNALS lines checked next have moved
  // from card[0] to card[1].
  EXPECT_EQ(card[0].title, "VERDICT: unavailable");
  EXPECT_EQ(card[0].lines[0], "backtest could not run: boom");
  EXPECT_EQ(card[1].lines[4],
            "SCENARIO CAP BINDING: vix_plus_10 would lose 4.00% of equity; every weight scaled x0.50.");
  EXPECT_NE(card[1].lines[0].find("(MID-MONTH read, the month has not ended)"), std::string::npos);
}

// A setting below 0 sizes the book as 0, so the card shows the 0 the book was sized with.
TEST(BacktestCard, ShowsTheCapAndRiskBudgetTheBookWasSizedWith) {
  struct Case {
    double cap, risk;
    const char* cap_line;
    const char* risk_text;
  };
  // The second case has both settings below zero and expects 0.0% and 0.00% in the text, not -5.0%
  // or -0.50%.
  for (const Case& c :
       {Case{2, 0.5, "scenario cap (2.0% of equity) not binding for the sized book", "risk budget 0.50%"},
        Case{-5, -0.5, "scenario cap (0.0% of equity) not binding for the sized book", "risk budget 0.00%"}}) {
    SignalsState st = signal_state();
    st.pools.scenario_loss_cap_pct = c.cap;
    st.pools.risk_per_signal_pct = c.risk;
    const auto card = backtest_card_text(st, std::nullopt, std::nullopt);
    EXPECT_EQ(card[0].lines[4], c.cap_line) << c.cap;
    EXPECT_NE(card[1].lines[3].find(c.risk_text), std::string::npos) << card[1].lines[3];
  }
}

TEST(BacktestCard, SuiteLinesAndLegs) {
  SignalsState st = signal_state();
  SuiteResult s;
  VariantStats v;
  v.run.spec.name = "walk-forward composite long-short";
  v.sharpe = 0.456;
  v.lo_low = -0.1;
  v.lo_high = 1;
  v.boot_low = -0.1;
  v.boot_high = 0.9;
  v.cagr = kNaN;
  v.vol = 0.1;
  v.max_drawdown = 0.25;
  v.turnover_per_year = 3.25;
  v.dsr = 0.5;
  v.months = 30;
  // Fractions are printed as percentages, and the drawdown 0.25 appears with a minus sign as
  // -25.0%. The NaN return prints as n/a. The turnover 3.25 is exact in binary, so rounding the
  // tie to even gives 3.2, not 3.3.
  EXPECT_EQ(variant_stats_line(v), pad_right(v.run.spec.name, 48) +
                                       " Sharpe +0.46 [-0.10, +1.00] boot [-0.10, +0.90]  ret n/a  vol +10.0%  maxDD "
                                       "-25.0%  turn 3.2x/yr  cost 0+0bp/yr  DSR 0.50");
  s.variants = {v};
  s.spy = v;
  s.equal_weight = v;
  s.verdict_text = "V";
  // Six rows are needed because the closing IC line quotes the number of rows; only the last one
  // gets a name.
  s.ic_rows = std::vector<IcRow>(6);
  s.ic_rows.back().name = "walk-forward composite";
  SectorLegRow leg;
  leg.ticker = "XLE";
  // 23 is one month under the limit of 24, so the leg line must end with the "thin" remark. The
  // mean -0.5 is already in percent, while the hit rate 0.3 is a fraction printed as 30%.
  leg.bottom_n = 23;
  leg.bottom_mean = -0.5;
  leg.bottom_t = -1.5;
  leg.bottom_hit = 0.3;
  s.sector_rows = {leg};
  auto card = backtest_card_text(st, s, std::nullopt);
  EXPECT_EQ(card[0].title, "VERDICT: does the rotation signal have an edge?");
  const auto& sig = lines_of(card, "XLE Energy  Underweight");
  // The leg line is searched for in the whole section, so the test does not depend on its position
  // there.
  bool leg_line = false;
  for (const std::string& l : sig)
    leg_line = leg_line || l == "XLE in the bottom-k: 23 months, mean forward excess vs SPY -0.50%/month, t -1.50, "
                                "beat SPY 30% of those months  (thin: fewer than 24 months)";
  EXPECT_TRUE(leg_line);
  EXPECT_EQ(sig.back().rfind("costs assumed: 3.0 bp per side on traded notional, 30 bp/yr borrow", 0), 0u);
  const auto& ic = lines_of(card, "IC: monthly rank correlation");
  EXPECT_EQ(ic.back(),
            "t uses non-overlapping months; 6 scores are listed, so a single |t| near 2 is expected by chance.");
  // Four lines are one more than the three results stored above: one variant and two benchmarks.
  EXPECT_EQ(lines_of(card, "BACKTEST: all variants and benchmarks").size(), 4u);
  // Held positions closed without an exit price: one in the singular.
  const auto held_line = [&](uint64_t n) {
    // The lambda holds s by reference, so each call overwrites the count left by the one before.
    // primary_index has to point at the single variant in s. The line is returned by value because
    // the card it comes from is a temporary that ends with the loop; an empty string means no such
    // line was found.
    s.variants[s.primary_index].run.unpriced_exits = n;
    for (const CardSection& c : backtest_card_text(st, s, std::nullopt))
      for (const std::string& l : c.lines)
        if (l.rfind("backtest: ", 0) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(held_line(1),
            "backtest: 1 held position had no exit price and was closed at the last recorded close (delisted or "
            "missing data)");
  EXPECT_EQ(held_line(3),
            "backtest: 3 held position(s) had no exit price and were closed at the last recorded close (delisted or "
            "missing data)");
}

TEST(MacroReplay, GuardAndNoteLines) {
  // Day 19723 is 2024-01-01, and the cutoff is its last nanosecond: 19724 days of 86400 seconds
  // make 1704153600 s, less 1 ns.
  EXPECT_EQ(replay_cutoff(19723), 1'704'153'599'999'999'999);
  const int64_t day = days_from_civil(2024, 1, 1);
  struct Case {
    int64_t bar;
    const char* guard;
    bool note;
  };
  // The cases sit on both sides of two limits. A bar on the requested day is OK and one a day
  // later is a violation; a bar 7 days old gives no note and one 8 days old does.
  for (const Case& c : {Case{day, "OK", false}, Case{day + 1, "VIOLATION", false}, Case{day - 7, "OK", false},
                        Case{day - 8, "OK", true}}) {
    const CardSection s = replay_knowable_section(day, c.bar, std::vector<std::string>{"f"});
    EXPECT_EQ(s.lines[0], "REPLAY AS OF 2024-01-01 (Available information set).");
    EXPECT_EQ(s.lines[1],
              "Look-ahead guard: latest price bar used " + format_day_iso(c.bar) + " <= 2024-01-01: " + c.guard + ".");
    // The note is an extra line at index 4, so the section grows from 5 to 6 lines while the data
    // fault stays last.
    EXPECT_EQ(s.lines.size(), c.note ? 6u : 5u);
    if (c.note) EXPECT_EQ(s.lines[4], "NOTE: the last recorded bar is 8 days before the requested date.");
    EXPECT_EQ(s.lines.back(), "data fault: f");
  }
}

TEST(MacroReplay, LongLakeFourSectionsInOrder) {
  // The process id in the path keeps test processes that run at the same time out of each other's
  // lake.
  const std::string base = (fs::temp_directory_path() / ("qx_replay_" + std::to_string(::getpid()))).string();
  fs::remove_all(base);
  const std::string lake = base + "/data/macro";
  fs::create_directories(lake);
  ASSERT_TRUE(macro_sample_risk_lake_write(lake, 5, 1500).has_value());
  const TimedCard card = macro_replay_as_of(lake, days_from_civil(2024, 1, 1));
  // The message is streamed only when the assertion fails, so std::get<std::string> is not
  // evaluated while the result holds sections and cannot throw then.
  ASSERT_TRUE(std::holds_alternative<std::vector<CardSection>>(card.result)) << std::get<std::string>(card.result);
  const auto& s = std::get<std::vector<CardSection>>(card.result);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].title, "REPLAY: what was knowable");
  EXPECT_EQ(s[1].title, "REPLAY: regime");
  EXPECT_EQ(s[2].title, "REPLAY: sectors");
  EXPECT_EQ(s[3].title, "REPLAY: scenario risk by sector");
  // 2024-01-01 is a Monday, and the last bar before it is from Friday 2023-12-29.
  EXPECT_EQ(s[0].lines[1], "Look-ahead guard: latest price bar used 2023-12-29 <= 2024-01-01: OK.");
  EXPECT_EQ(s[2].lines[0].rfind("decision day 2023-12-29 | score ", 0), 0u) << s[2].lines[0];
  ASSERT_GE(s[2].lines.size(), 14u) << "decision line, header, eleven sectors, the column note";
  EXPECT_EQ(s[2].lines[1], "sector  mom_12_1     rev_1     rs_3m regime_rank  score z");
  EXPECT_EQ(s[2].lines[2].rfind("XLB ", 0), 0u);
  // Setting QX_REPLAY_PRINT prints the whole card for reading; the checks are the same either way.
  if (std::getenv("QX_REPLAY_PRINT"))
    for (const CardSection& c : s) {
      std::printf("== %s\n", c.title.c_str());
      for (const std::string& x : c.lines) std::printf("%s\n", x.c_str());
    }
  EXPECT_GE(card.elapsed_ms, 0);
  // eight days after the last bar of the lake (2026-06-30): the NOTE line
  const TimedCard late = macro_replay_as_of(lake, days_from_civil(2026, 7, 8));
  // If the replay returned an error text, std::get would throw and the test would fail here.
  const auto& l = std::get<std::vector<CardSection>>(late.result);
  EXPECT_EQ(l[0].lines[4], "NOTE: the last recorded bar is 8 days before the requested date.");
  fs::remove_all(base);
}

TEST(FactorExplorer, AsOfValuesOverRevisedSeriesAgainstPython) {
  // quarterly-like periods, each first available 30 days after it starts, some revised
  // much later; a late revision of an old period must not stand for the level
  Gen g{123};
  std::vector<LabPoint> pts;
  for (int64_t p = 0; p < 40; ++p) {
    // The initializer order is available day, value, period day. Period 10, for example, becomes
    // available on day 40.
    pts.push_back({p * 10 + 30, double(p) + 0.01 * std::round(100 * g.next()), p * 10});
    // The revision of period 10 arrives on day 105, when period 70 has been available since day
    // 100. The value as of day 105 must stay that of period 70.
    if (p % 4 == 1) pts.push_back({p * 10 + 95, double(p) + 0.5, p * 10});       // a revision 65 days later
    if (p % 6 == 0) pts.push_back({p * 10 + 30, double(p) - 0.25, p * 10 + 5});  // same day, later period
  }
  // The points are passed in order of available day, then period. The Python program relies on
  // this order too: for equal periods it takes the larger index, which is the later revision.
  std::stable_sort(pts.begin(), pts.end(), [](const LabPoint& a, const LabPoint& b) {
    return a.available_day != b.available_day ? a.available_day < b.available_day : a.period_day < b.period_day;
  });
  std::vector<int64_t> grid;
  // The same days as range(0,480,7) in the Python program, 69 in all. Days 0 to 28 come before the
  // first point on day 30 and give NaN.
  for (int64_t d = 0; d < 480; d += 7) grid.push_back(d);
  // The last argument is the greatest age in days. The latest period, 390, is available from day
  // 420, so day 441 still has its value and day 448, at age 28, is NaN. The revision of period 370
  // on day 465 does not end that gap.
  const std::vector<double> got = series_values_as_of(grid, pts, 25);
  std::ostringstream prog;
  prog << "pts=[";
  for (const LabPoint& p : pts)
    prog << "(" << p.available_day << "," << p.period_day << "," << list_text({p.value}) << "),";
  prog << "]\n"
          "for g in range(0,480,7):\n"
          "  av=[(pd,i,a,v) for i,(a,pd,v) in enumerate(pts) if a<=g]\n"
          "  if not av: print(\"nan\"); continue\n"
          "  pd,i,a,v=max(av)\n"
          "  print(\"nan\" if g-a>25 else repr(v[0]))\n";
  std::istringstream in(python(prog.str()));
  // Python's repr writes a double so that it reads back unchanged, which permits an exact
  // comparison. If the program printed too few lines, tok would stay empty and std::stod would
  // throw.
  for (size_t i = 0; i < grid.size(); ++i) {
    std::string tok;
    in >> tok;
    // NaN is not equal to itself, so it needs its own check.
    if (tok == "nan")
      EXPECT_TRUE(std::isnan(got[i])) << grid[i];
    else
      EXPECT_EQ(got[i], std::stod(tok)) << grid[i];
  }
  // the point with the later period among those available on one day
  const std::vector<LabPoint> same = {{10, 1, 0}, {10, 2, 3}};
  EXPECT_EQ(series_values_as_of(std::vector<int64_t>{10}, same, 5)[0], 2);
  // Day 9 comes before the points are available. Day 16, checked next, is 6 days after them with a
  // limit of 5. Both give NaN for different reasons.
  EXPECT_TRUE(std::isnan(series_values_as_of(std::vector<int64_t>{9, 16}, same, 5)[0]));
  EXPECT_TRUE(std::isnan(series_values_as_of(std::vector<int64_t>{16}, same, 5)[0]));
}

TEST(FactorExplorer, LagStatisticsAndLoadErrors) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8}, y = {0, 2, 4, 7, 8, 10, 12, 15};
  const std::vector<size_t> w = {0, 1, 2, 3, 4, 5, 6, 7};
  // Both ends of the lag range are included, so -2 to 2 gives five results and stats[1] is lag -1.
  const auto stats = lab_lag_stats(x, y, w, -2, 2);
  ASSERT_EQ(stats.size(), 5u);
  EXPECT_EQ(stats[0].lag, -2);
  EXPECT_EQ(stats[1].n, 8u);  // lag -1 pairs the same window
  EXPECT_GT(stats[1].r, 0.99);
  // Both series rise at every step, so their ranks agree exactly and rho is 1, although r is only
  // close to 1.
  EXPECT_DOUBLE_EQ(stats[1].rho, 1);
  // The 6 is n - 2 for the 8 pairs, in t = r * sqrt((n - 2) / (1 - r^2)).
  EXPECT_NEAR(stats[1].t, stats[1].r * std::sqrt(6 / (1 - stats[1].r * stats[1].r)), 1e-12);
  // A lag beyond the data leaves no pairs: r is NaN, but t is 0, so a caller must look at n or r
  // to notice it.
  const LagStat far = lab_lag_stat(x, y, w, 20);
  EXPECT_EQ(far.n, 0u);
  EXPECT_TRUE(std::isnan(far.r));
  EXPECT_EQ(far.t, 0);
  // A constant series has no variance, which leaves r undefined even with enough pairs; t is again
  // 0.
  const LagStat flat = lab_lag_stat(std::vector<double>(8, 1), y, w, -1);
  EXPECT_TRUE(std::isnan(flat.r));
  EXPECT_EQ(flat.t, 0);
  // A first lag above the last one gives an empty result.
  EXPECT_TRUE(lab_lag_stats(x, y, w, 2, 1).empty());
  // An id without a colon is refused for its form. In "fred:A:B" the second colon is accepted, and
  // the missing directory is then reported as having no rows.
  EXPECT_EQ(lab_load_series("/nonexistent", "fred", false, 0).error(), "series id must be source:key");
  EXPECT_EQ(lab_load_series("/nonexistent", "fred:A:B", false, 0).error(), "no rows for fred:A:B");
}

}  // namespace
}  // namespace qx::macro
