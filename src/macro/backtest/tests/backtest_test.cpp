// The backtest: book engine rules on hand-made panels, statistics and the bootstrap
// against a standard-library Python version with the same splitmix64 stream, the
// deflated Sharpe of the published example, the trial ledger's faults and the suite.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "macro/backtest/ledger.hpp"
#include "macro/backtest/suite.hpp"
#include "macro/core/dates.hpp"
#include "macro/exposure/tests/testing.hpp"

namespace qx::macro {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A panel over consecutive days: months of 5 days (decision on the 5th, fill on the
// next day); `closes` per ticker and day (NaN: no close that day).
struct HandPanel {
  // view() hands out raw pointers to these three members, so a HandPanel must outlive its view and
  // must not be moved or copied while the view is in use. Edits made to the panel after view() are
  // seen through it, which the tests use when they rescore months or reset the models.
  RotationPanel panel;
  std::vector<CompositeMonth> models;
  std::map<std::string, TickerColumns> prices;
  BacktestPanel view() {
    BacktestPanel p;
    p.panel = &panel;
    p.models = &models;
    p.prices = &prices;
    return p;
  }
};

// Builds months * 5 + 1 days numbered from 0, so a calendar index and its day label are the same
// number. Month m closes at 5m + 4 and fills at 5m + 5; the extra day is there for the last
// month's fill. scores needs one row per month, and its columns follow the order of SECTORS.
HandPanel hand_panel(size_t months, const std::map<std::string, std::vector<double>>& closes,
                     const std::vector<std::vector<double>>& scores) {
  HandPanel h;
  for (const SectorFund& s : SECTORS) h.panel.tickers.emplace_back(s.ticker);
  const size_t days = months * 5 + 1;
  for (size_t d = 0; d < days; ++d) h.panel.calendar.push_back(int64_t(d));
  for (size_t m = 0; m < months; ++m) {
    RotationMonth mo;
    mo.month = m;
    mo.close_index = 5 * m + 4;
    mo.entry_index = mo.close_index + 1;
    // A month's exit is the next month's fill: month 0 enters on day 5 and exits on day 10, where
    // month 1 enters. The last month gets no exit and so stays unresolved, which is why four
    // months yield three monthly returns.
    if (m + 1 < months) mo.exit_index = 5 * (m + 1) + 5;
    mo.day = int64_t(mo.close_index);
    mo.spy_fwd = 0;
    CompositeMonth c;
    c.month = m;
    for (size_t t = 0; t < 11; ++t) {
      // A score row may be shorter than the eleven sectors; the rest get NaN and count as not
      // measured. A test can therefore limit the cross-section to its first few tickers.
      const double s = t < scores[m].size() ? scores[m][t] : kNaN;
      // The score goes into feature 0 alone, and z starts as an unscaled copy of raw. Tests that
      // depend on real z-scores have to call zscore_months afterwards.
      mo.raw.push_back({s, kNaN, kNaN, kNaN});
      mo.z.push_back({s, kNaN, kNaN, kNaN});
      mo.fwd.push_back(0);
      c.scores.push_back(s);
      c.ew_scores.push_back(s);
    }
    // Setting beta marks the month as having a fitted model. The suite test resets this field to
    // reach the error for a panel without one.
    c.beta = std::array<double, 4>{1, 0, 0, 0};
    h.panel.months.push_back(mo);
    h.models.push_back(c);
  }
  for (const auto& [t, v] : closes) {
    TickerColumns c;
    // A NaN close is dropped rather than stored, so the ticker's columns simply skip that day.
    // This is how a test makes a gap or an early end of trading.
    for (size_t d = 0; d < v.size(); ++d)
      if (std::isfinite(v[d])) c.days.push_back(int64_t(d)), c.close.push_back(v[d]), c.volume.push_back(kNaN);
    h.prices[t] = c;
  }
  return h;
}

// Day d is start * (1 + daily)^d, so the return from one day to the next is daily up to rounding,
// and a daily of 0 gives a constant price.
std::vector<double> path(size_t days, double start, double daily) {
  std::vector<double> v;
  for (size_t d = 0; d < days; ++d) v.push_back(start * std::pow(1 + daily, double(d)));
  return v;
}

// Each month's z rows as the signals build them: the cross-section z-score of every
// feature column over the month's measured rows.
void zscore_months(HandPanel& h, uint64_t min_count) {
  // Overwrites z from raw, column by column, so it can be run again with another minimum count.
  // raw stays as it was and still holds the measured values.
  for (RotationMonth& mo : h.panel.months)
    for (size_t k = 0; k < kFeatureCount; ++k) {
      std::vector<double> column;
      for (const FeatureRow& f : mo.raw) column.push_back(f[k]);
      const std::vector<double> z = zscore_min_count(column, min_count);
      for (size_t t = 0; t < mo.z.size(); ++t) mo.z[t][k] = z[t];
    }
}

// Five scored names give legs of two, each weighted 0.25. Turnover is half the sum of absolute
// weight changes, 1.0 / 2 = 0.5, while the cost applies to the full sum: 1.0 at 3 bp gives the
// first day's -3 / 10000.
TEST(BookEngine, LongShortWeightsCostAndBorrow) {
  std::map<std::string, std::vector<double>> closes;
  const char* five[] = {"XLB", "XLC", "XLE", "XLF", "XLI"};
  for (size_t i = 0; i < 5; ++i) closes[five[i]] = path(21, 100, 0.001 * double(i));
  HandPanel h = hand_panel(4, closes, std::vector<std::vector<double>>(4, {5, 4, 3, 2, 1}));
  BacktestPanel p = h.view();
  // Only five sectors carry scores and prices here, so the minimum is set to exactly that number.
  p.min_names = 5;
  const VariantSpec ls{VariantKind::SingleFeature, 0, "x", false, false};
  const BookRun run = run_variant_book(p, ls, 0);
  ASSERT_EQ(run.monthly.size(), 3u) << "months 0 to 2 are resolved";
  EXPECT_EQ(run.turnover.at(0), 0.5) << "+0.25, +0.25, -0.25, -0.25 from flat";
  EXPECT_GT(run.borrow_total, 0);
  EXPECT_EQ(run.invested_rebalances, 3u);
  // The daily series starts on month 0's fill day, index 5, and ends on month 2's exit, 5 * 3 + 5
  // = 20. The unresolved month 3 adds no day after it.
  EXPECT_EQ(run.daily.front().first, 5);
  EXPECT_EQ(run.daily.back().first, 20);
  EXPECT_NEAR(run.daily.front().second, -3.0 / 10000, 1e-15) << "the first day pays only the fill cost";
  // The same panel without a short leg: nothing is borrowed, and two weights of 0.5 bought from
  // flat again make a turnover of 1.0 / 2.
  const BookRun lo = run_variant_book(p, {VariantKind::SingleFeature, 0, "y", true, false}, 0);
  EXPECT_EQ(lo.borrow_total, 0);
  EXPECT_EQ(lo.turnover.at(0), 0.5);  // +0.5, +0.5
  // only resolved months before the start: an empty run
  const BookRun none = run_variant_book(p, ls, 3);
  EXPECT_TRUE(none.daily.empty() && none.monthly.empty() && none.turnover.empty());
  // The spec is kept even when nothing was run, so an empty result can still be named in a table.
  EXPECT_EQ(none.spec.name, "x");
}

TEST(BookEngine, AFeatureVariantRanksTheFeatureZScores) {
  std::map<std::string, std::vector<double>> closes;
  const char* six[] = {"XLB", "XLC", "XLE", "XLF", "XLI", "XLK"};
  for (size_t i = 0; i < 6; ++i) closes[six[i]] = path(16, 100, 0.001 * double(i));
  // month 0: every sector reads the same, so it has no z-score; month 1 ranks XLB lowest
  HandPanel h = hand_panel(3, closes, {{1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}});
  BacktestPanel p = h.view();
  p.min_names = 6;
  // This comes after view() on purpose: p points into h, so the book sees the new z rows. Without
  // the call, month 0 would rank six equal raw values instead of having no z-score.
  zscore_months(h, p.min_names);
  const BookRun run = run_variant_book(p, {VariantKind::SingleFeature, 0, "x", true, false}, 0);
  EXPECT_EQ(run.invested_rebalances, 1u) << "month 0 is held flat";
  ASSERT_EQ(run.turnover.size(), 2u);
  // A month held flat still adds an entry to turnover, with value 0, so that entries and
  // rebalances stay in step.
  EXPECT_EQ(run.turnover[0], 0);
  EXPECT_EQ(run.turnover[1], 0.5);
  // month 1 holds the three best z-scores, XLF, XLI and XLK, each 1/3
  ASSERT_GE(run.daily.size(), 7u);
  // daily[0] is day 5, so index 1 is day 6, inside the flat month. Index 5 is day 10, the fill of
  // month 1 that carries its cost, and index 6 is the first day with a return on the new weights:
  // (0.003 + 0.004 + 0.005) / 3 = 0.004.
  EXPECT_EQ(run.daily[1].second, 0);
  EXPECT_NEAR(run.daily[6].second, (0.003 + 0.004 + 0.005) / 3, 1e-12);
}

// The feature rows of the IC table rank the month's z-scores: two measured values one
// step of a double apart that the z-score rounds to one value tie.
TEST(IcTable, FeatureRowsRankTheCrossSectionZScores) {
  const double a = 0.5, b = std::nextafter(0.5, 1.0);
  // No prices are passed, because the IC table needs only the scores and the forward returns
  // stored in the months.
  HandPanel h = hand_panel(3, {}, std::vector<std::vector<double>>(3, {a, b, 1.5, 2.5, 3.5, 4.5}));
  BacktestPanel p = h.view();
  p.min_names = 6;
  zscore_months(h, p.min_names);
  for (RotationMonth& mo : h.panel.months) {
    // This is the premise of the test. If the two values stayed apart after scaling, ranking raw
    // and ranking z would give the same result and the check on the mean would prove nothing.
    ASSERT_EQ(mo.z[0][0], mo.z[1][0]) << "the z-score merges the two lowest";
    // The two lowest names have their returns in reverse order. Ranked on raw values the
    // correlation would be 1 - 6 * 2 / (6 * 35) = 0.943; with the tie it is about 0.986, so the
    // expected mean tells the two apart.
    const double fwd[] = {0.02, 0.01, 0.03, 0.04, 0.05, 0.06};
    for (size_t t = 0; t < 6; ++t) mo.fwd[t] = fwd[t];
  }
  const std::vector<IcRow> rows = ic_table(p);
  // The table keeps a row for a feature that was not measured, with n at 0, so row positions do
  // not depend on the data.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].name, "mom_12_1");
  EXPECT_EQ(rows[0].n, 2u) << "both resolved months";
  // ranks 1.5, 1.5, 3, 4, 5, 6 against 2, 1, 3, 4, 5, 6: 17 / sqrt(17 * 17.5)
  EXPECT_NEAR(rows[0].mean, std::sqrt(17.0 / 17.5), 1e-12);
  EXPECT_EQ(rows[0].median_names, 6);
  EXPECT_EQ(rows[1].n, 0u) << "rev_1 is not measured";
}

// A close may be used for up to five days. XLK last trades on day 4, so it is still priced at day
// 9 (age 5) and no longer at day 10 (age 6), which is the fill of month 1.
TEST(BookEngine, StaleClosesAndExits) {
  std::map<std::string, std::vector<double>> closes;
  for (const char* t : {"XLB", "XLC", "XLE", "XLF", "XLI", "XLK"}) closes[t] = path(21, 50, 0.0);
  // XLK's last close is day 4: 6 days old at month 1's fill (day 10), 5 days at day 9
  for (size_t d = 5; d < 21; ++d) closes["XLK"][d] = kNaN;
  HandPanel h = hand_panel(4, closes, std::vector<std::vector<double>>(4, {1, 2, 3, 4, 5, 6}));
  BacktestPanel p = h.view();
  // The arguments are month 0 and sector index 5, which is XLK. Its day 4 close is recent enough
  // for the fill on day 5, so the book can buy it before it stops trading.
  EXPECT_TRUE(priced_at_fill(p, 0, 5));  // day 5, one day old
  double c;
  EXPECT_TRUE(backtest_close(p, "XLK", 9, c));
  EXPECT_FALSE(backtest_close(p, "XLK", 10, c));
  EXPECT_FALSE(priced_at_fill(p, 1, 5));
  // From month 1 on only five of the six scored sectors can be priced, so a minimum of six would
  // leave no month after the first with enough names.
  p.min_names = 5;
  const BookRun run = run_variant_book(p, {VariantKind::SingleFeature, 0, "x", true, false}, 0);
  // month 0 holds XLK (the best score); it stops trading and leaves unpriced at month 1
  EXPECT_EQ(run.unpriced_exits, 1u);
  // the SPY benchmark without SPY prices earns nothing but its first cost
  const BookRun spy = run_benchmark_book(p, "SPY buy-and-hold", false, 0);
  // A benchmark weight of 1 bought from flat costs 1 * 3 bp once. Buying and holding makes no
  // later trade, so the remaining days show exactly 0.
  EXPECT_DOUBLE_EQ(spy.cost_total, 3.0 / 10000);
  for (size_t i = 1; i < spy.daily.size(); ++i) EXPECT_EQ(spy.daily[i].second, 0);
}

TEST(BookEngine, ALossOfTheWholeBookLeavesNothingToDrift) {
  // long XLB goes to 0 while short XLC doubles: the day's return is below -100 %
  std::map<std::string, std::vector<double>> closes;
  closes["XLB"] = path(16, 100, 0);
  closes["XLC"] = path(16, 100, 0);
  // From day 7 the long leg returns -1 and the short leg's ticker +1.5. With weights of 0.5 and
  // -0.5 the day's return is -0.5 - 0.75 = -1.25. The close of 1e-300 is still a positive price,
  // yet its return rounds to exactly -1.
  for (size_t d = 7; d < 16; ++d) closes["XLB"][d] = 1e-300, closes["XLC"][d] = 250;
  HandPanel h = hand_panel(3, closes, std::vector<std::vector<double>>(3, {2, 1}));
  BacktestPanel p = h.view();
  p.min_names = 2;
  // One name per side puts the whole gross weight of 1 on two tickers, which makes the day's loss
  // large enough.
  p.top_k = 1;
  const BookRun run = run_variant_book(p, {VariantKind::SingleFeature, 0, "x", false, false}, 0);
  ASSERT_FALSE(run.daily.empty());
  // After a return of -1.25 the book's value factor is -0.25. Dividing drifted weights by it would
  // flip their signs, and by a factor of 0 would give infinities, so the book has to be emptied
  // instead.
  for (const auto& [d, r] : run.daily) EXPECT_TRUE(std::isfinite(r)) << d;
  for (const auto& [l, r] : run.monthly) EXPECT_TRUE(std::isfinite(r)) << l;
  // after the loss the book holds nothing until the next fill (day 10)
  for (const auto& [d, r] : run.daily)
    if (d > 7 && d < 10) EXPECT_EQ(r, 0) << d;
  // Drawdown compounds the same daily returns, so it too has to cope with a factor below zero.
  const VariantStats s = book_stats(run);
  EXPECT_TRUE(std::isfinite(s.max_drawdown));
}

// Without the bootstrap only its interval is left out: every other figure is the same.
TEST(BookStats, LeavingOutTheBootstrapKeepsEveryOtherFigure) {
  BookRun run;
  Gen g{0x5EEDull};
  // The generator returns values in [-0.5, 0.5), so monthly returns lie between -0.04 and 0.06.
  // Forty months are well above the six that the bootstrap needs.
  for (int64_t m = 0; m < 40; ++m) run.monthly.emplace_back(m, g.next() * 0.1 + 0.01);
  for (int64_t d = 0; d < 300; ++d) run.daily.emplace_back(d, g.next() * 0.02 + 0.0005);
  const VariantStats all = book_stats(run), part = book_stats(run, false);
  // The full run must really have an interval, otherwise both results would lack one and the
  // comparison would not test the switch.
  ASSERT_TRUE(std::isfinite(all.boot_low) && std::isfinite(all.boot_high));
  EXPECT_TRUE(std::isnan(part.boot_low) && std::isnan(part.boot_high));
  // bit for bit, so that a NaN figure compares equal to itself
  const auto figures = [](const VariantStats& s) {
    std::vector<uint64_t> bits;
    for (double v : {s.lo_low, s.lo_high, s.cagr, s.vol, s.sharpe, s.t_mean, s.hit, s.skew, s.kurtosis, s.max_drawdown,
                     s.turnover_per_year, s.cost_bp_per_year, s.borrow_bp_per_year, s.dsr})
      bits.push_back(std::bit_cast<uint64_t>(v));
    bits.push_back(s.months);
    bits.push_back(s.max_drawdown_days);
    return bits;
  };
  EXPECT_EQ(figures(part), figures(all));
}

TEST(BookStats, EdgeCasesAndBootstrapAgainstPython) {
  // Only monthly returns are filled in, labelled 0, 1, 2 and so on. The daily series, turnover and
  // costs stay empty, so figures that rest on them see empty input.
  const auto stats_of = [](std::vector<double> r) {
    BookRun run;
    for (size_t i = 0; i < r.size(); ++i) run.monthly.emplace_back(int64_t(i), r[i]);
    return book_stats(run);
  };
  // With a single return there is no sample variance. The Sharpe ratio then falls back to 0 and
  // kurtosis to the normal value 3, while volatility and both intervals are NaN.
  VariantStats one = stats_of({0.02});
  EXPECT_EQ(one.sharpe, 0);
  EXPECT_TRUE(std::isnan(one.lo_low) && std::isnan(one.vol) && std::isnan(one.boot_low));
  EXPECT_EQ(one.hit, 1);
  EXPECT_EQ(one.kurtosis, 3);
  // Six months is the shortest series that gets a bootstrap interval; five give NaN.
  EXPECT_TRUE(std::isnan(stats_of({0.01, 0.02, -0.01, 0.03, 0.0}).boot_low));
  EXPECT_TRUE(std::isfinite(stats_of({0.01, 0.02, -0.01, 0.03, 0.0, 0.01}).boot_low));
  // equal returns have no spread, though their rounded mean leaves a residue of 1e-36
  VariantStats flat = stats_of(std::vector<double>(12, 0.01));
  // Dividing by the rounding residue would give an enormous Sharpe ratio, so equal returns have to
  // be recognised before the division. With a ratio of 0 the upper limit is 1.96 * sqrt(12) /
  // sqrt(12) = 1.96, and since a resample of a constant series is constant too, both bootstrap
  // bounds are 0.
  EXPECT_EQ(flat.sharpe, 0);
  EXPECT_DOUBLE_EQ(flat.lo_high, 1.96 * kSqrt12 / std::sqrt(12.0));
  EXPECT_EQ(flat.boot_low, 0);
  EXPECT_EQ(flat.boot_high, 0);
  // Growth is (1 - 1.5) * 1.2 = -0.6. Raising that to the power 12 / 2 = 6 would give a positive
  // number and hide the loss, so a wiped-out series reports NaN.
  EXPECT_TRUE(std::isnan(stats_of({-1.5, 0.2}).cagr));
  BookRun empty;
  const VariantStats e = book_stats(empty);
  // With no months at all the yearly rates must not divide by zero; they come out as 0.
  EXPECT_EQ(e.turnover_per_year, 0);
  EXPECT_EQ(e.max_drawdown, 0);

  // 30 seeded panels of monthly returns against Python
  Gen g{0xB007ull};
  std::ostringstream prog;
  // The bootstrap draws 2000 resamples from blocks of three consecutive months that wrap round the
  // end. One random stream serves all resamples with one draw per block, so a change in the order
  // of draws on either side breaks the match. Bounds interpolate in the sorted list: 0.025 * 1999
  // = 49.975 lies 0.975 of the way from item 49 to item 50.
  prog << "import math\n"
          "M=(1<<64)-1\n"
          "def sm(s):\n"
          "  while True:\n"
          "    s=(s+0x9E3779B97F4A7C15)&M; z=s\n"
          "    z=((z^(z>>30))*0xBF58476D1CE4E5B9)&M; z=((z^(z>>27))*0x94D049BB133111EB)&M\n"
          "    yield z^(z>>31)\n"
          "R12=3.4641016151377544\n"
          "def shp(r):\n"
          "  n=len(r)\n"
          "  if n<2: return 0.0\n"
          "  m=sum(r)/n; v=sum((x-m)**2 for x in r)/(n-1)\n"
          "  if all(x==r[0] for x in r): return 0.0\n"
          "  return m/math.sqrt(v)*R12 if v>0 else 0.0\n"
          "def st(r):\n"
          "  n=len(r); m=sum(r)/n; s2=sum((x-m)**2 for x in r); m2=s2/n\n"
          "  m3=sum((x-m)**3 for x in r)/n; m4=sum((x-m)**4 for x in r)/n\n"
          "  g=sm(1592590337); v=[]\n"
          "  for b in range(2000):\n"
          "    s=[]\n"
          "    while len(s)<n:\n"
          "      j=next(g)%n\n"
          "      for k in range(3):\n"
          "        if len(s)<n: s.append(r[(j+k)%n])\n"
          "    v.append(shp(s))\n"
          "  v.sort()\n"
          "  def pt(p):\n"
          "    x=p*1999; i=math.floor(x); f=x-i\n"
          "    return v[i]+f*(v[i+1]-v[i])\n"
          "  return [shp(r), m/(math.sqrt(s2/(n-1))/math.sqrt(n)), m3/m2**1.5, m4/m2**2, pt(0.025), pt(0.975)]\n";
  std::vector<std::vector<double>> cases;
  for (int c = 0; c < 30; ++c) {
    std::vector<double> r;
    // Lengths run 6, 9, ..., 93, starting at the shortest series that has an interval.
    for (int i = 0; i < 6 + c * 3; ++i) r.push_back(0.004 + 0.05 * g.next());
    cases.push_back(r);
    // repr prints enough digits to read the same double back, so the tolerances below cover
    // arithmetic differences and not lost digits.
    prog << "print(\" \".join(repr(x) for x in st(" << list_text(r) << ")))\n";
  }
  // One Python process handles all cases and prints one line for each, in the order of cases. The
  // loop below has to read six numbers per case in that same order.
  std::istringstream in(python(prog.str()));
  for (const auto& r : cases) {
    const VariantStats s = stats_of(r);
    double want[6];
    for (double& w : want) in >> w;
    EXPECT_NEAR(s.sharpe, want[0], 1e-12 * std::fabs(want[0]));
    EXPECT_NEAR(s.t_mean, want[1], 1e-12 * std::fabs(want[1]));
    EXPECT_NEAR(s.skew, want[2], 1e-10);
    EXPECT_NEAR(s.kurtosis, want[3], 1e-10);
    EXPECT_NEAR(s.boot_low, want[4], 1e-12 * std::max(1.0, std::fabs(want[4]))) << r.size();
    EXPECT_NEAR(s.boot_high, want[5], 1e-12 * std::max(1.0, std::fabs(want[5]))) << r.size();
  }
}

TEST(DeflatedSharpe, PublishedExampleAndLimits) {
  // N 100 trials, T 1,250 observations, skewness -3, kurtosis 10: 0.9004
  const double dsr = deflated_sharpe(2.5 / std::sqrt(250.0), std::sqrt(0.5 / 250), 100, 1250, -3, 10);
  // Sharpe ratio and dispersion go in per observation, not per year: an annual 2.5 becomes 2.5 /
  // sqrt(250) = 0.158, and an annual variance of 0.5 becomes 0.5 / 250.
  EXPECT_NEAR(dsr, 0.9004, 5e-5);
  // Two observations are too few, and the result is NaN instead of a probability.
  EXPECT_TRUE(std::isnan(deflated_sharpe(0.1, 0.05, 10, 2, 0, 3)));
  // one trial deflates against 0: Phi(sqrt(T - 1) sr)
  EXPECT_NEAR(deflated_sharpe(0.2, 0.05, 1, 37, 0, 3), 0.5 * (1 + std::erf(6 * 0.2 / std::sqrt(1.02) / std::sqrt(2.0))),
              2e-7);
  // 22 * (1 - 0.5) + 0.5 = 11.5. Perfectly correlated trials count as one, and a negative or
  // undefined correlation is taken as 0, which leaves all 22.
  EXPECT_EQ(effective_trial_count(22, 0.5), 11.5);
  EXPECT_EQ(effective_trial_count(22, 1), 1);
  EXPECT_EQ(effective_trial_count(22, -0.3), 22);
  EXPECT_EQ(effective_trial_count(22, kNaN), 22);
}

// Binary mode keeps carriage returns and odd bytes, so contents can be compared byte for byte. A
// file that does not exist reads as an empty string.
std::string read_all(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TrialLedger, FaultsAsATable) {
  const std::string base = (fs::temp_directory_path() / ("qx_ledger_" + std::to_string(::getpid()))).string();
  fs::remove_all(base);
  std::vector<std::string> lines;
  for (const VariantSpec& v : suite_variants()) lines.push_back(variant_ledger_line(v.name, 3, 3, 30));
  // The whole line is a trial's identity in the ledger. A change in its wording or number format
  // would make configurations already on record count as new ones.
  EXPECT_EQ(lines[5], "variant|walk-forward composite long-short|top_k=3|cost_bp=3|borrow_bp=30");
  EXPECT_EQ(variant_ledger_line("v", 2, 2.5, 0.0001), "variant|v|top_k=2|cost_bp=2.5|borrow_bp=0.0001");
  // The complete ledger is the 8 design lines followed by the 14 variant lines, 22 distinct
  // entries.
  std::string all22;
  for (const char* d : kDesignLines) all22 += std::string(d) + "\n";
  for (const auto& l : lines) all22 += l + "\n";

  struct Case {
    const char* name;
    std::string before;  // nullptr-like "\x01" means: no file
    uint64_t trials;
    size_t appended_lines;
  };
  std::string messy;
  // Spaces, carriage returns, blank lines and repeats must not change the count: after trimming,
  // these are the same 22 entries, so nothing is appended.
  for (const char* d : kDesignLines) messy += "  " + std::string(d) + " \r\n\n";
  for (const auto& l : lines) messy += l + "\r\n" + l + "\n";
  const std::string foreign = all22 + "a\nb\nc\nd\ne\n";
  const std::string bad_bytes = "variant|\xFF\xFE old|top_k=9\n";
  // Unknown lines still count as trials: 22 + 5 = 27, and 22 + 1 = 23. In the last case 23 line
  // feeds are added, one to end the unfinished line and 22 for the new entries.
  const Case cases[] = {
      {"missing", "\x01", 22, 22},
      {"same lines, messy", messy, 22, 0},
      {"five foreign lines", foreign, 27, 0},
      {"bad bytes are a line of their own", bad_bytes, 23, 22},
      {"a last line without a line feed keeps its own line", "edited by hand", 23, 23},
  };
  for (const Case& c : cases) {
    const std::string dir = base + "/" + c.name + "/macro_config", file = dir + "/trials.ledger";
    // For the missing case the folder is not created either, so record_trials has to make it.
    if (c.before != "\x01") {
      fs::create_directories(dir);
      std::ofstream(file, std::ios::binary) << c.before;
    }
    const TrialCount t = record_trials(file, lines, 14);
    EXPECT_EQ(t.trials, c.trials) << c.name;
    EXPECT_EQ(t.note, "trial ledger " + file + " (" + std::to_string(c.trials) + " distinct configurations on record)")
        << c.name;
    const std::string after = read_all(file);
    const std::string before = c.before == "\x01" ? "" : c.before;
    // The ledger only grows at its end: earlier bytes, even messy or unreadable ones, stay exactly
    // as they were.
    EXPECT_EQ(after.substr(0, before.size()), before) << c.name;
    EXPECT_EQ(size_t(std::count(after.begin() + ptrdiff_t(before.size()), after.end(), '\n')), c.appended_lines)
        << c.name;
    // a second run appends nothing and counts the same
    EXPECT_EQ(record_trials(file, lines, 14).trials, c.trials) << c.name;
    EXPECT_EQ(read_all(file), after) << c.name;
  }
  // a ledger that cannot be read: the fallback count, nothing written
  const std::string as_dir = base + "/unreadable/trials.ledger";
  fs::create_directories(as_dir);
  TrialCount t = record_trials(as_dir, lines, 14);
  // The fallback is the count passed in plus the design lines, 14 + 8 = 22.
  EXPECT_EQ(t.trials, 22u);
  EXPECT_EQ(t.note, "trial ledger " + as_dir +
                        ": Is a directory (os error 21); using this run's variants plus the 8 seeded design choices");
  // a folder that cannot be made: its parent is a file
  const std::string blocked = base + "/blocked";
  std::ofstream(blocked) << "x";
  // The failure happens while making the folder, before the ledger is opened, so this note names
  // no path, unlike the other two.
  t = record_trials(blocked + "/macro_config/trials.ledger", lines, 14);
  EXPECT_EQ(t.trials, 22u);
  EXPECT_EQ(t.note,
            "trial ledger: Not a directory (os error 20); using this run's variants plus the 8 seeded design choices");
  // a folder that refuses the new file
  if (::geteuid() != 0) {
    // Root ignores permission bits and could create the file, so this case runs only for other
    // users.
    const std::string ro = base + "/readonly";
    fs::create_directories(ro);
    ::chmod(ro.c_str(), 0555);
    t = record_trials(ro + "/trials.ledger", lines, 14);
    EXPECT_EQ(t.trials, 22u);
    EXPECT_EQ(t.note, "trial ledger " + ro +
                          "/trials.ledger: Permission denied (os error 13); using this run's variants plus the 8 "
                          "seeded design choices");
    ::chmod(ro.c_str(), 0755);
  }
  fs::remove_all(base);
}

TEST(BacktestSuite, RunsOnAFittedPanelAndStatesItsVerdict) {
  // ninety months of two days each; the scores favour the tickers that drift up
  std::map<std::string, std::vector<double>> closes;
  HandPanel h;
  {
    std::vector<int64_t> cal;
    for (size_t m = 0; m < 90; ++m) {
      cal.push_back(days_from_civil(2000 + int64_t(m / 12), unsigned(1 + m % 12), 2));
      cal.push_back(days_from_civil(2000 + int64_t(m / 12), unsigned(1 + m % 12), 27));
    }
    SectorPrices prices;
    Gen g{77};
    std::vector<std::string> tickers = {"SPY"};
    for (const SectorFund& s : SECTORS) tickers.emplace_back(s.ticker);
    for (size_t t = 0; t < tickers.size(); ++t) {
      TickerColumns c;
      double p = 100;
      for (int64_t d : cal) {
        // SPY is index 0 and the sectors follow, so the drift per step rises from -0.008 for the
        // first sector to 0.012 for the last. Noise stays within 0.015 either way, and the
        // exponential keeps prices positive.
        p *= std::exp(0.002 * (double(t) - 5) + 0.03 * g.next());
        c.days.push_back(d), c.close.push_back(p), c.volume.push_back(kNaN);
      }
      prices.series[tickers[t]] = c;
    }
    h.prices = prices.series;
    // The models are fitted from the finished panel, so the panel has to be built first, and both
    // must be in place before view() is used.
    h.panel = rotation_panel_build(cal, month_end_indices(cal), prices, {}, RotationConfig{});
    h.models = walk_forward_composite(h.panel);
  }
  BacktestPanel p = h.view();
  const std::string ledger =
      (fs::temp_directory_path() / ("qx_suite_" + std::to_string(::getpid())) / "trials.ledger").string();
  // A ledger left by an earlier process with the same id would change the trial count, which is
  // expected to be exactly 22.
  fs::remove_all(fs::path(ledger).parent_path());
  auto r = backtest_suite_run(p, ledger);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->variants.size(), 14u);
  EXPECT_EQ(r->variants[r->primary_index].run.spec.name, "walk-forward composite long-short");
  EXPECT_EQ(r->variants[13].run.spec.name, "walk-forward composite long-only, evidence-gated");
  EXPECT_EQ(r->trials, 22u);
  EXPECT_EQ(r->ic_rows.size(), 6u);
  EXPECT_EQ(r->ic_rows.back().name, "walk-forward composite");
  EXPECT_EQ(r->sector_rows.size(), 11u);
  // The suite starts at the first month with a fitted model; the months before it only supply
  // history.
  EXPECT_EQ(r->start_month, 62u);
  EXPECT_EQ(r->spy.run.spec.name, "SPY buy-and-hold");
  EXPECT_GT(r->variants[0].months, 20u);
  const std::string label = r->edge ? std::string(kVerdictEdge) : "";
  EXPECT_NE(r->verdict_text.find(": primary book Sharpe "), std::string::npos);
  EXPECT_NE(r->verdict_text.find(" for 22 variants tried, walk-forward IC t "), std::string::npos) << r->verdict_text;
  EXPECT_NE(r->verdict_text.find(". Bar fixed in advance: lower bootstrap bound > 0 and DSR >= 0.95 and IC t >= 2."),
            std::string::npos);
  // A NaN fails both comparisons, so this also requires that each variant has a deflated figure.
  for (const VariantStats& v : r->variants) EXPECT_TRUE(v.dsr >= 0 && v.dsr <= 1) << v.run.spec.name;
  EXPECT_EQ(r->effective_trials, effective_trial_count(22, r->mean_pair_corr));
  fs::remove_all(fs::path(ledger).parent_path());

  // p still points at h.models, so clearing the fits here is enough for the second run to find
  // none.
  for (CompositeMonth& c : h.models) c.beta.reset();
  EXPECT_EQ(backtest_suite_run(p, ledger).error(),
            "no month has a fitted walk-forward model yet (not enough resolved history)");
  fs::remove_all(fs::path(ledger).parent_path());
}

}  // namespace
}  // namespace qx::macro
