// The signals build on the seeded sample lake: what it holds, its failures, that rows
// public after the cutoff change nothing, the split and correction of the sample's
// re-fetch, and the POOLS view of the result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/write.hpp"
#include "macro/signals/build.hpp"
#include "macro/signals/view.hpp"

namespace qx::macro {
namespace {

namespace fs = std::filesystem;
// The largest timestamp there is, so no row of the lake falls after this cutoff.
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// The lake lives in <tmp>/data/macro so pools.cfg is looked for in <tmp>/config/macro.
class SignalsBuild : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one lake and must leave it as they found it.
  // The process id in the path keeps parallel runs apart, and the removal clears what an earlier
  // process with the same id may have left.
  static void SetUpTestSuite() {
    base_ = (fs::temp_directory_path() / ("qx_signals_" + std::to_string(::getpid()))).string();
    fs::remove_all(base_);
    lake_ = base_ + "/data/macro";
    fs::create_directories(lake_);
    auto s = macro_sample_lake_write(lake_, 11);
    ASSERT_TRUE(s.has_value()) << s.error();
  }
  // The copied and empty lakes of the single tests also live under base_, so this removes them
  // too.
  static void TearDownTestSuite() { fs::remove_all(base_); }
  static std::string base_, lake_;
};
std::string SignalsBuild::base_, SignalsBuild::lake_;

// The last nanosecond of the day: a cutoff here still includes everything stamped on that day.
int64_t end_of_day(int64_t y, unsigned m, unsigned d) {
  return days_from_civil(y, m, d) * kNsPerDay + kNsPerDay - 1;
}

// Everything of the panel, composite and signal as text, exact to the last bit.
std::string dump(const RotationPanel& p, const std::vector<CompositeMonth>& c, const RotationSignal& s) {
  std::ostringstream o;
  // The trailing blank keeps neighbouring numbers from running together, which could make two
  // different states print alike.
  const auto num = [&](double v) { o << format_shortest(v) << ' '; };
  for (const RotationMonth& m : p.months) {
    // An absent exit prints as -1 and an absent regime as "-", so a value present in only one of
    // two states shows up as a difference.
    o << m.day << ' ' << m.close_index << ' ' << (m.exit_index ? int64_t(*m.exit_index) : -1) << ' '
      << m.regime.value_or("-") << '\n';
    for (const auto& r : m.raw)
      for (double v : r) num(v);
    for (const auto& r : m.z)
      for (double v : r) num(v);
    for (double v : m.fwd) num(v);
    num(m.spy_fwd);
    o << '\n';
  }
  for (const CompositeMonth& m : c) {
    o << m.train_months << ' ' << m.train_rows << ' ' << m.beta.has_value() << '\n';
    for (double v : m.scores) num(v);
    for (double v : m.ew_scores) num(v);
  }
  for (const SignalRow& r : s.rows) {
    o << r.ticker << ' ' << r.rank << ' ';
    num(r.z), num(r.vol_pct), num(r.weight);
  }
  for (const std::string& n : s.notes) o << n << '\n';
  return o.str();
}

TEST_F(SignalsBuild, SampleLakeAtTheLargestCutoff) {
  auto st = signals_build(lake_, kAll);
  ASSERT_TRUE(st.has_value()) << st.error();
  // rfind with position 0 tests for a prefix. The built-in copy is expected because the fixture
  // writes no pools.cfg.
  EXPECT_EQ(st->pools.source.rfind("built-in copy of config/macro/pools.cfg", 0), 0u);
  EXPECT_EQ(st->month_count, st->panel.months.size());
  EXPECT_GE(st->month_count, 14u);
  EXPECT_GT(st->labelled_months, 0u) << "the sample's ALFRED vintages label the month-ends";
  EXPECT_EQ(st->composites.size(), st->month_count);
  // The last listed day counts as a month end even in a running month, so the decision falls on
  // the calendar's last day.
  EXPECT_EQ(st->signal.decision_day, st->panel.calendar.back());
  EXPECT_EQ(st->signal.method, "equal-weight composite");
  // Rows can be listed at weight 0, because evidence multiplies the strength and not the ranking.
  for (const SignalRow& r : st->signal.rows) EXPECT_EQ(r.weight, 0);
  // rotation_signal_build sets this flag to false, so the comparison checks what the full build
  // makes of it.
  EXPECT_TRUE(st->signal.incomplete_month == month_incomplete_after(st->panel.calendar.back()));
  // A build without the as-of scenario table has to say why.
  EXPECT_TRUE(st->scenario_asof.has_value() || st->scenario_error.has_value());
  // the re-fetch restated SMH's days before its split and corrected one GLD close
  bool smh = false, gld = false;
  for (const std::string& n : st->prices.notes) {
    smh = smh || n.rfind("SMH: kept, not dropped. 1 split-like restatement (ratio 0.5000)", 0) == 0;
    gld = gld || (n.rfind("GLD:", 0) == 0 && n.find("1 corrected date quarantined") != std::string::npos);
  }
  EXPECT_TRUE(smh && gld);
  const auto& s = st->prices.series.at("SMH");
  // A 2-for-1 split left unadjusted would show as a log step of about 0.69, far above the 0.1
  // allowed here.
  for (size_t i = 1; i < s.close.size(); ++i) EXPECT_LT(std::fabs(std::log(s.close[i] / s.close[i - 1])), 0.1) << i;

  const std::vector<ViewCard> cards = pools_view_text(*st);
  // Setting the variable prints the cards for reading; the checks below run either way.
  if (std::getenv("QX_SIGNALS_PRINT"))
    for (const ViewCard& c : cards) {
      std::printf("== %s\n", c.title.c_str());
      for (const std::string& l : c.lines) std::printf("%s\n", l.c_str());
    }
  ASSERT_EQ(cards.size(), 12u);
  EXPECT_EQ(cards[0].title, "POOLS: how to read this");
  EXPECT_EQ(cards[0].lines[0], "Information set: " + std::string(kPriceBasisAsOfText));
  EXPECT_EQ(cards[0].lines[2],
            "ASSUMPTIONS (editable in the file): equity $100000 | pool cap 10% of equity | scenario loss cap 2.0% | "
            "participation 10% of ADV");
  EXPECT_EQ(cards[1].title, "Energy complex [energy]");
  // A pool member without prices has to stay visible with its reason and the command that fetches
  // it, not vanish from the card.
  bool excluded = false;
  for (const std::string& l : cards[1].lines)
    excluded = excluded || l == "  XOP   excluded: no recorded prices (run `qx-macro fetch proxies`)";
  EXPECT_TRUE(excluded);
  EXPECT_EQ(cards[1].lines.back(),
            "instruments (text only): ETF XLE (integrated + large E&P), XOP (E&P, higher beta), USO (WTI futures ETF, "
            "roll yield) | stocks XOM CVX COP EOG SLB OXY (verify current holdings) | future CL (WTI), NG (Henry Hub) "
            "at AMP: not connected | option XLE call/put vertical 1-3 months; USO put spread as an oil hedge");
}

// Runs the price, label, panel, composite and signal steps twice for one cutoff, once on all rows
// and once on those public by then. A difference in the text means that a step read the future.
TEST_F(SignalsBuild, RowsPublicAfterTheCutoffChangeNothing) {
  const int64_t cutoff = end_of_day(2024, 3, 15);
  auto yahoo = lake_load_source_named(MacroLake{lake_, 0}, "yahoo");
  auto alfred = lake_load_source_named(MacroLake{lake_, 0}, "alfred");
  ASSERT_TRUE(yahoo && alfred);
  const auto public_by = [&](const std::vector<MacroObservation>& rows) {
    std::vector<MacroObservation> kept;
    // A row is public at the later of its two stamps, so a revision of an old observation is
    // dropped when its vintage comes after the cutoff.
    for (const MacroObservation& r : rows)
      if (std::max(r.published_at, r.vintage_at) <= cutoff) kept.push_back(r);
    return kept;
  };
  // The price step gets the cutoff itself, but the label step gets only the month-end days. Equal
  // results therefore also show that the labels ignore rows public after the cutoff.
  const auto state = [&](const std::vector<MacroObservation>& y, const std::vector<MacroObservation>& a) {
    const SectorPrices prices = sector_prices_assemble(y, y.size(), PriceBasis::AvailableAsOf, cutoff);
    const TickerColumns& spy = prices.series.at("SPY");
    const std::vector<size_t> ends = month_end_indices(spy.days);
    std::vector<int64_t> end_days;
    for (size_t i : ends) end_days.push_back(spy.days[i]);
    const RotationPanel panel =
        rotation_panel_build(spy.days, ends, prices, regime_labels_from_rows(a, end_days), RotationConfig{});
    const auto comp = walk_forward_composite(panel);
    // The passed verdict with a bar of 0 does not itself force the evidence to 0, and with no
    // scenario table the cap leaves the weights alone. The last panel month is the decision.
    const RotationSignal sig =
        rotation_signal_build(panel, comp, prices.series, {}, PoolsConfig{}, panel.months.size() - 1, {"v", 0, true});
    std::string notes;
    for (const std::string& n : prices.notes) notes += n + "\n";
    return notes + dump(panel, comp, sig);
  };
  const std::string all = state(yahoo->rows, alfred->rows);
  const std::string cut = state(public_by(yahoo->rows), public_by(alfred->rows));
  EXPECT_EQ(all, cut);
  // Guards against an empty success: two states without any regime label would also be equal.
  EXPECT_NE(all.find("Goldilocks"), std::string::npos) << all.substr(0, 400);
  EXPECT_EQ(all.find("SMH: kept"), std::string::npos) << "the re-fetch is vintaged after the cutoff";
}

// The whole build as text, the as-of scenario table included. The latest-vintage table
// reads revised series by design (its texts say revision-biased), so it stays out.
std::string dump_state(const std::expected<SignalsState, std::string>& st) {
  // A failed build becomes text as well, so two equal failures would compare equal. The test below
  // therefore also checks that the text does not begin with "error".
  if (!st) return "error: " + st.error();
  std::ostringstream o;
  o << dump(st->panel, st->composites, st->signal) << st->labelled_months << ' ' << st->month_count << '\n';
  for (const std::string& n : st->prices.notes) o << n << '\n';
  for (const auto* t : {&st->scenario_asof}) {
    // The missing table is written out, so a table found in only one of two builds makes the texts
    // differ.
    if (!*t) {
      o << "no table\n";
      continue;
    }
    const PoolScenarioPnl& p = **t;
    o << p.basis_note << '|' << join_texts(p.tickers) << '|' << join_texts(p.factors) << '\n';
    for (size_t u = 0; u < p.scenarios.size(); ++u) {
      o << p.scenarios[u].first << ' ' << p.range_verdict[u] << ':';
      for (size_t j = 0; j < p.tickers.size(); ++j)
        o << ' ' << format_shortest(p.pnl_mid_pct[u][j]) << '/' << format_shortest(p.pnl_low_pct[u][j]);
      o << '\n';
    }
    for (const auto& [n, r] : p.skipped) o << n << ": " << r << '\n';
  }
  return o.str();
}

// Where the test above feeds rows to the single steps, this one runs signals_build on two lakes on
// disk, so loading and the scenario table are covered too.
TEST_F(SignalsBuild, WholeBuildUnchangedByRowsPublicAfterTheCutoff) {
  // a copy of the sample lake without the rows public after the cutoff, source by source
  const int64_t cutoff = end_of_day(2024, 6, 7);  // the exposure panel needs 300 days
  // Keeps the data/macro ending, so pools.cfg is looked for beside the copy, where there is none,
  // and both builds use the same pools.
  const std::string copy = base_ + "/copy/data/macro";
  fs::create_directories(copy);
  size_t dropped = 0;
  for (const std::string& source : lake_list_sources(lake_).current) {
    const LakeSourceSummary summary =
        lake_load_source_cached(MacroLake{lake_, 0}, source, LakeLayout::Current, kAll, 0);
    auto rows = lake_load_source_named(MacroLake{lake_, 0}, source);
    ASSERT_TRUE(rows.has_value());
    IngestBatch b;
    b.source = source;
    b.kind = "sample";
    b.url = "https://sample.invalid/ostrevo";
    b.checksum = "sha256:00";
    b.content_type = "application/json";
    b.note = "copy";
    // The definitions come from the source's summary, because the loop below copies observations
    // only.
    for (const SeriesSummary& s : summary.series)
      if (s.definition) b.definitions.push_back(*s.definition);
    for (const MacroObservation& r : rows->rows) {
      if (std::max(r.published_at, r.vintage_at) > cutoff) {
        ++dropped;
        continue;
      }
      // The batch is stamped with the newest ingestion time among the rows it keeps, so dropped
      // rows leave no trace in it.
      b.retrieved_at = std::max(b.retrieved_at, r.ingested_at);
      b.rows.push_back(r);
    }
    // A source whose rows all came after the cutoff is left out of the copy instead of being
    // appended as an empty batch.
    if (b.rows.empty()) continue;
    auto w = lake_append_batch(MacroLake{copy, 0}, std::move(b));
    ASSERT_TRUE(w.has_value()) << source << ": " << w.error();
  }
  // Shows that the copy really is smaller; if nothing had been dropped, the comparison would prove
  // nothing.
  EXPECT_GT(dropped, 1000u);
  // (the latest-vintage table sees revised factor rows, so it differs when they go)
  const std::string full = dump_state(signals_build(lake_, cutoff));
  EXPECT_EQ(full, dump_state(signals_build(copy, cutoff)));
  EXPECT_EQ(full.rfind("error", 0), std::string::npos) << full.substr(0, 200);
  // Two builds without a scenario table would match too, so a known scenario name has to appear.
  EXPECT_NE(full.find("vix_plus_10"), std::string::npos) << "a scenario table is part of the comparison\n"
                                                         << full.substr(full.size() > 600 ? full.size() - 600 : 0);
}

TEST_F(SignalsBuild, Failures) {
  // The directory exists but holds no sources, so the build fails on the missing SPY series and
  // not on the path.
  const std::string empty = base_ + "/empty/data/macro";
  fs::create_directories(empty);
  EXPECT_EQ(signals_build(empty, kAll).error(), "SPY is not in the price book");
  // the sample's SPY history starts in April 2023: 13 month-ends by the end of April 2024
  EXPECT_EQ(signals_build(lake_, end_of_day(2024, 4, 30)).error(), "only 13 month-ends of SPY");
  // The single month also checks the singular wording.
  EXPECT_EQ(signals_build(lake_, end_of_day(2023, 4, 30)).error(), "only 1 month-end of SPY");
  // both scenario tables fail on 299 panel days: A, then the full-factor table's text
  const auto may = signals_build(lake_, end_of_day(2024, 5, 31));
  ASSERT_TRUE(may.has_value()) << may.error();
  EXPECT_FALSE(may->scenario_asof || may->scenario_latest);
  EXPECT_EQ(may->scenario_error,
            "only 299 calendar days in the exposure panel; full-factor table: only 299 calendar "
            "days in the exposure panel");
  EXPECT_EQ(may->signal.notes.back(), "Scenario cap NOT applied: no scenario table (exposures unavailable).");
  fs::create_directories(base_ + "/config/macro");
  // A pools.cfg that exists but is invalid has to fail the build with its path and reason, not
  // fall back to the built-in copy.
  std::ofstream(base_ + "/config/macro/pools.cfg") << "[pool a]\n";
  EXPECT_EQ(signals_build(lake_, kAll).error(), base_ + "/config/macro/pools.cfg: pool 'a' has no members");
  // The file lies where the other tests of the suite look for their pools, so leaving it would
  // break them.
  fs::remove(base_ + "/config/macro/pools.cfg");
}

TEST(SignalsBuildParts, IncompleteMonthAndScenarioTickers) {
  // A month is complete when only weekend days remain: after Friday 29 March 2024 come just
  // Saturday and Sunday. The 1969 dates have negative day numbers and check the weekday arithmetic
  // below zero.
  struct Case {
    int64_t y;
    unsigned m, d;
    bool want;
  };
  // Wednesday the 15th; Friday the 31st; Friday the 29th of a 31-day month; Thursday the 30th
  for (const Case& c : {Case{2024, 5, 15, true}, Case{2024, 5, 31, false}, Case{2024, 3, 29, false},
                        Case{2024, 5, 30, true}, Case{1969, 12, 31, false}, Case{1969, 12, 30, true}})
    EXPECT_EQ(month_incomplete_after(days_from_civil(c.y, c.m, c.d)), c.want) << c.y << "-" << c.m << "-" << c.d;
  // XLE is already among the 11 sector tickers and ZZ is listed twice, so only XL and ZZ are new:
  // 11 + 2 = 13. The result is sorted, and XL comes before XLB because it is its prefix.
  PoolsConfig p;
  p.pools.push_back(PoolSpec{"a", "a", {{"XLE", 1}, {"ZZ", 1}, {"XL", 1}, {"ZZ", 2}}, {}, "", std::nullopt});
  const auto t = scenario_tickers(p);
  EXPECT_EQ(t.size(), 13u);
  EXPECT_EQ(t.front(), "XL");
  EXPECT_EQ(t[1], "XLB");
  EXPECT_EQ(t.back(), "ZZ");
}

}  // namespace
}  // namespace qx::macro
