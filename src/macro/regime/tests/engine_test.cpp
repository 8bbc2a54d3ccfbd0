// The regime engine run: its texts on empty and early inputs, the sample lake against
// tools/regime_ref.py, the point-in-time property, the GDP reading, the price map and
// the series summaries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "macro/lake/load.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/select.hpp"
#include "macro/regime/engine.hpp"
#include "macro/regime/tests/regime_testing.hpp"

namespace qx::macro {
namespace {

using test::expect_same_line;
using test::month_ns;
using test::num;
using test::sample;

constexpr int64_t kDay = kNsPerDay;

// Gives the message when the variant holds one, otherwise what ok makes of the value. Because ok
// is a plain function pointer, a lambda passed to it must capture nothing, and the caller has to
// name T, which cannot be deduced from a lambda.
template <class T>
std::string text_or(const std::variant<T, std::string>& v, std::string (*ok)(const T&)) {
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : ok(std::get<T>(v));
}

// A month's reading is either a quadrant or the reason there is none; both come out as text, so
// they can be compared in the same place of a line.
std::string reading_text(const std::variant<RegimeQuadrant, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r)
                                                : regime_quadrant_text(std::get<RegimeQuadrant>(r));
}

// The whole run as text, but for the series summaries (which count every row of the
// lake by definition) and the elapsed time.
std::string dump(const RegimeRun& r) {
  // A variant is written out whichever alternative it holds, so a result that turns into a failure
  // text makes two dumps differ just as a changed number does.
  std::string out = "gdp ";
  if (auto* g = std::get_if<GdpReading>(&r.gdp))
    out += num(g->growth_pct) + " " + std::to_string(g->quarter_end) + " " + std::to_string(g->public_from);
  else
    out += std::get<std::string>(r.gdp);
  out += "\nfirst " + (r.first_month ? std::to_string(*r.first_month) : "none") + " rows " +
         std::to_string(r.rows_used) + "\n";
  // Growth and inflation are printed separately, each with its own error text if it has no value.
  // The rate can be absent while the change is there, and then prints as none.
  for (const auto* n : {&r.current.growth, &r.current.inflation})
    out += "now " + (*n ? num((*n)->change) + " " + ((*n)->rate ? num(*(*n)->rate) : "none") : n->error()) + "\n";
  if (auto* f = std::get_if<FactorPair>(&r.factors))
    out += std::string("factors ") + regime_quadrant_text(f->quadrant) + "\n";
  else
    out += "factors " + std::get<std::string>(r.factors) + "\n";
  for (const RegimeMonth& m : r.recent_months) {
    // The cluster is written with its own word because it may be absent; without that, a cluster
    // number could be mistaken for one of the probabilities that follow.
    out += "month " + std::to_string(m.month) + " " + (m.growth_change ? num(*m.growth_change) : "none") + " " +
           (m.inflation_change ? num(*m.inflation_change) : "none") + " " + reading_text(m.reading) +
           (m.cluster ? " cluster " + std::to_string(*m.cluster) : "");
    for (double p : m.state_probabilities) out += " " + num(p);
    out += "\n";
  }
  for (const auto* list : {&r.ranks_by_quadrant, &r.ranks_by_state, &r.ranks_by_cluster})
    for (const RegimeSectorRanks& l : *list) {
      // A cell without a rank shows a dash, so a sector that falls below the sample minimum is
      // told apart from one whose rank changed.
      out += "ranks " + l.label + " " + std::to_string(l.months);
      for (const SectorRankCell& c : l.cells)
        out += " " + c.ticker + ":" + (c.rank ? std::to_string(*c.rank) : "-") + ":" + std::to_string(c.samples) + ":" +
               num(c.mean_excess_pct) + ":" + num(c.t_stat) + ":" + num(c.hit_rate);
      out += "\n";
    }
  if (auto* h = std::get_if<HmmSummary>(&r.hmm)) {
    out += "hmm " + std::to_string(h->fit.states) + " " + num(h->fit.log_likelihood);
    for (double p : h->probabilities_next) out += " " + num(p);
    for (const auto& d : h->descriptions) out += "\n  " + d;
    out += "\n";
  } else {
    out += "hmm " + std::get<std::string>(r.hmm) + "\n";
  }
  if (auto* k = std::get_if<KMeansSummary>(&r.kmeans)) {
    out += "kmeans " + num(k->fit.inertia) + " " + std::to_string(k->nearest) + " " + num(k->ambiguity);
    for (const auto& d : k->descriptions) out += "\n  " + d;
    out += "\n";
  } else {
    out += "kmeans " + std::get<std::string>(r.kmeans) + "\n";
  }
  for (const auto& [q, n] : r.quadrant_counts) out += "count " + q + " " + std::to_string(n) + "\n";
  // The cutoff is part of the text, so two dumps can be equal only for runs made at the same
  // cutoff.
  return out + r.availability_note + " " + std::to_string(r.cutoff) + "\n";
}

// With no rows at all, the run still has to finish and explain each missing part in words. The
// second half takes real rows but a cutoff before the month grid begins, which must lead to the
// same emptiness by another path.
TEST(RegimeEngine, EmptyInputsAndEarlyCutoffs) {
  RegimeInputs in;
  in.sectors = regime_sectors_long_names();
  in.cutoff = month_ns(2024, 3);
  const RegimeRun r = regime_engine_run(in);
  EXPECT_EQ(std::get<std::string>(r.factors),
            "inputs unavailable. Growth: 0 of 5 components usable, need 3. Payrolls: no observations recorded; "
            "Industrial production: no observations recorded; Real retail sales: no observations recorded; Initial "
            "claims (inverted): no observations recorded; Unemployment rate (inverted): no observations recorded. "
            "Inflation: 0 of 3 components usable, need 2. CPI: no observations recorded; Core CPI: no observations "
            "recorded; Core PCE: no observations recorded.");
  EXPECT_EQ(std::get<std::string>(r.gdp), "no GDPC1 recorded");
  EXPECT_TRUE(r.series_summaries.empty());
  EXPECT_TRUE(r.recent_months.empty());
  EXPECT_TRUE(r.quadrant_counts.empty());
  // Zero rows fall below the 20 that regime_model_readings asks for before it tries any
  // clustering.
  EXPECT_EQ(std::get<std::string>(r.kmeans), "0 rows are too few for 4 clusters");
  // The text names 5 states because the fits are tried with 3, 4 and 5 states and the last failure
  // is the one kept.
  EXPECT_EQ(std::get<std::string>(r.hmm), "0 rows are too few for 5 states");
  EXPECT_EQ(r.availability_note,
            "ALFRED vintages as public at each date (Archived evidence); a vintage date counts as public from the end "
            "of that day, US Eastern");
  EXPECT_EQ(r.cutoff, in.cutoff);
  // The grid opens at February 2000 and includes a month from its very first nanosecond: one
  // nanosecond earlier gives nothing, the exact instant gives one month, and the last nanosecond
  // before March still gives one.
  EXPECT_TRUE(regime_month_grid(month_ns(2000, 2) - 1).empty());
  EXPECT_EQ(regime_month_grid(month_ns(2000, 2)), std::vector<int64_t>{month_ns(2000, 2)});
  EXPECT_EQ(regime_month_grid(month_ns(2000, 3) - 1), std::vector<int64_t>{month_ns(2000, 2)});
  // February 2000 to January 2024 makes 24 * 12 = 288 months; February and March 2024 add the
  // other 2, as the cutoff month itself belongs to the grid.
  EXPECT_EQ(regime_month_grid(month_ns(2024, 3)).size(), 24u * 12 + 2);
  EXPECT_TRUE(regime_month_grid(std::numeric_limits<int64_t>::min()).empty());
  // an early cutoff over the sample lake: no months at all
  in.vintage_rows = sample().alfred;
  // June 1999 lies before the first month of the grid, so there are no factor rows however many
  // observations are supplied.
  in.cutoff = month_ns(1999, 6);
  const RegimeRun early = regime_engine_run(in);
  EXPECT_TRUE(early.recent_months.empty());
  EXPECT_FALSE(early.first_month);
  EXPECT_EQ(early.rows_used, 0u);
  // The summaries count rows without regard to the cutoff, so nine series appear even though no
  // month does.
  EXPECT_EQ(early.series_summaries.size(), 9u);
}

// The month readings, factor rows and GDP reading against the reference, at the
// replay's cutoff on 2024-01-01 and at the end of the lake.
TEST(RegimeEngine, SampleLakeAgreesWithReference) {
  // The first cutoff rounds the month's start down to a whole day and moves to the last nanosecond
  // of that day; the second lies 29 days after the start of June 2024.
  for (int64_t cutoff : {(month_ns(2024, 1) / kDay) * kDay + kDay - 1, month_ns(2024, 6) + 29 * kDay}) {
    RegimeInputs in;
    in.vintage_rows = sample().alfred;
    const auto yahoo = sample().yahoo_at(cutoff);
    in.price_rows = yahoo;
    in.sectors = regime_sectors_long_names();
    in.cutoff = cutoff;
    const RegimeRun r = regime_engine_run(in);
    // Our text is laid out line for line like the reference's output: GDP, rows used, first month,
    // quadrant counts, then one line for each recent month. A change to either layout has to be
    // made on both sides.
    std::string ours = "gdp " +
                       text_or<GdpReading>(r.gdp,
                                           [](const GdpReading& g) {
                                             return num(g.growth_pct) + " " + std::to_string(g.quarter_end) + " " +
                                                    std::to_string(g.public_from);
                                           }) +
                       "\n";
    ours += "rows_used " + std::to_string(r.rows_used) + "\nfirst_month " +
            (r.first_month ? std::to_string(*r.first_month) : "none") + "\ncounts";
    for (const auto& [q, n] : r.quadrant_counts) ours += " " + q + "=" + std::to_string(n);
    ours += "\n";
    for (const RegimeMonth& m : r.recent_months)
      ours += "month " + std::to_string(m.month) + " " + (m.growth_change ? num(*m.growth_change) : "none") + " " +
              (m.inflation_change ? num(*m.inflation_change) : "none") + " " + reading_text(m.reading) + "\n";
    // The script gets the path of the sample's rows file and the same cutoff, and works out its
    // answer separately from the engine.
    const std::string ref = test::run("/usr/bin/python3 '" + test::source_dir() + "/tools/regime_ref.py' engine '" +
                                      sample().dir.string() + "/sample_rows.jsonl' " + std::to_string(cutoff));
    std::istringstream g(ours), w(ref);
    std::string gl, wl;
    // Lines are paired by position. A reference that runs out stops the test at once, since each
    // later pairing would fail for the same reason.
    for (size_t line = 1; std::getline(g, gl); ++line) {
      ASSERT_TRUE(std::getline(w, wl)) << "the reference ends before: " << gl;
      expect_same_line(gl, wl, "line " + std::to_string(line));
    }
    // More than 200 rows is far beyond the 20 needed for clustering, so the checks below can
    // demand real fits in place of failure texts.
    EXPECT_GT(r.rows_used, 200u);
    ASSERT_EQ(r.recent_months.size(), 24u);
    ASSERT_TRUE(std::holds_alternative<KMeansSummary>(r.kmeans));
    ASSERT_TRUE(std::holds_alternative<HmmSummary>(r.hmm));
    // One cluster label for each factor row: the labels are matched to months by position, so a
    // missing one would shift those after it.
    EXPECT_EQ(std::get<KMeansSummary>(r.kmeans).fit.labels.size(), r.rows_used);
    EXPECT_EQ(std::get<HmmSummary>(r.hmm).rows, r.rows_used);
    // months with a factor row carry their cluster and state probabilities
    for (const RegimeMonth& m : r.recent_months)
      EXPECT_EQ(m.cluster.has_value(), !m.state_probabilities.empty()) << m.month;
    // the sample's prices cover the last year: the ranks exist but are short of 12 samples
    EXPECT_FALSE(r.ranks_by_quadrant.empty());
    EXPECT_FALSE(r.ranks_by_state.empty());
    EXPECT_FALSE(r.ranks_by_cluster.empty());
    // Each sector gets a cell under each label, even with no samples, so the list has the full 11
    // sectors however few prices there are.
    for (const auto& l : r.ranks_by_quadrant) EXPECT_EQ(l.cells.size(), 11u);
    ASSERT_EQ(r.series_summaries.size(), 9u);
    EXPECT_EQ(r.series_summaries.front().series_id, "CPIAUCSL");
    EXPECT_TRUE(r.series_summaries.front().all_archived);
  }
}

// Rows public after the cutoff change nothing at the cutoff: the run over the whole
// lake equals the run over the rows public then.
TEST(RegimeEngine, RowsPublicAfterTheCutoffChangeNothing) {
  // The cutoffs fall at the end of a day, at a whole number of days into a month, and 5
  // nanoseconds past such a point, so the property is not tried on day boundaries alone.
  for (int64_t cutoff : {(month_ns(2024, 1) / kDay) * kDay + kDay - 1, month_ns(2021, 7) + 3 * kDay,
                         month_ns(2008, 11) + 12 * kDay + 5}) {
    std::vector<MacroObservation> public_rows;
    size_t later = 0;
    for (const MacroObservation& r : sample().alfred) {
      // A row counts as public once both instants have passed, so the later one decides: published
      // at 10 with vintage 20 is still held back at cutoff 15.
      if (std::max(r.published_at, r.vintage_at) <= cutoff)
        public_rows.push_back(r);
      else
        ++later;
    }
    // Without a good number of rows held back, the two runs would have the same input and their
    // equality would prove nothing.
    EXPECT_GT(later, 100u);
    const auto yahoo = sample().yahoo_at(cutoff);
    // Both runs get the same prices, sectors, benchmark and cutoff, which leaves the held-back
    // rows as the sole difference.
    RegimeInputs all{sample().alfred, yahoo, regime_sectors_short_names(), "SPY", cutoff};
    RegimeInputs then{public_rows, yahoo, regime_sectors_short_names(), "SPY", cutoff};
    const std::string a = dump(regime_engine_run(all)), b = dump(regime_engine_run(then));
    EXPECT_EQ(a, b) << cutoff;
    // Rules out a pass in which both runs are equal because neither has any months.
    EXPECT_NE(a.find("\nmonth "), std::string::npos);
  }
}

// Builds one quarterly level. Quarter 2 runs from month 1 + 3 = 4 to month 4 + 3 = 7; for quarter
// 4 the end is month 13, which month_ns has to carry into January of the next year. One release
// instant fills all three publication times, so the row becomes public in a single step.
MacroObservation gdp_row(int64_t year, int64_t quarter, double v, int64_t released) {
  const int64_t start = month_ns(year, 1 + 3 * (quarter - 1)), end = month_ns(year, 4 + 3 * (quarter - 1));
  return observation_new("GDPC1|lin|Q", start, end, released, released, released, v, nullptr, 0);
}

TEST(RegimeEngine, GdpReading) {
  const int64_t q4_end = month_ns(2024, 1);
  const std::vector<MacroObservation> rows = {gdp_row(2023, 3, 22000, month_ns(2023, 11)),
                                              gdp_row(2023, 4, 22100, q4_end + 30 * kDay)};
  // Runs the whole engine with GDP rows alone and returns either the growth figure or the reason
  // for its absence, so both outcomes can be checked by comparing text.
  auto gdp_at = [&](std::span<const MacroObservation> rs, int64_t cutoff) {
    RegimeInputs in{rs, {}, {}, "SPY", cutoff};
    const RegimeRun r = regime_engine_run(in);
    if (auto* g = std::get_if<GdpReading>(&r.gdp)) return num(g->growth_pct);
    return std::get<std::string>(r.gdp);
  };
  // The quarterly ratio is squared twice to give a yearly rate: 22100 / 22000 is about 1.004545,
  // its fourth power about 1.0183, so growth is about 1.83 percent.
  const double ratio = 22100.0 / 22000, q = ratio * ratio;
  // One nanosecond short of 151 days the quarter is still accepted; at exactly 151 days it is
  // stale.
  EXPECT_EQ(gdp_at(rows, q4_end + 151 * kDay - 1), num((q * q - 1) * 100));
  EXPECT_EQ(gdp_at(rows, q4_end + 151 * kDay), "stale: newest quarter ended 151 days ago");
  // before Q4 is public, Q3 is the newest and Q2 is missing
  EXPECT_EQ(gdp_at(rows, q4_end + 29 * kDay), "no previous quarter");
  EXPECT_EQ(gdp_at({}, q4_end), "no GDPC1 recorded");
  // the window reaches back 4,000 days to a quarter's start, not a nanosecond further
  const std::vector<MacroObservation> old = {gdp_row(2010, 1, 15000, month_ns(2010, 5))};
  // The age is counted from the quarter's end, the window from its start. The first quarter of
  // 2010 has 90 days, so 4000 days after its start it ended 3910 days ago.
  EXPECT_EQ(gdp_at(old, month_ns(2010, 1) + 4000 * kDay), "stale: newest quarter ended 3910 days ago");
  EXPECT_EQ(gdp_at(old, month_ns(2010, 1) + 4000 * kDay + 1), "no GDPC1 recorded");
  // the quarter before the newest missing, an older one present
  const std::vector<MacroObservation> gap = {gdp_row(2023, 2, 21900, month_ns(2023, 8)), rows[1]};
  // Forty days after the quarter's end the fourth quarter, released on day 30, is public. The
  // second quarter must not stand in for the missing third, or two quarters of growth would be
  // read as one.
  EXPECT_EQ(gdp_at(gap, q4_end + 40 * kDay), "no previous quarter");
  // a level that is not positive gives no growth figure
  const std::vector<MacroObservation> bad = {gdp_row(2023, 3, -5, month_ns(2023, 11)), rows[1]};
  EXPECT_EQ(gdp_at(bad, q4_end + 40 * kDay), "GDPC1 level is not positive");
}

// The month's state is the index of the greatest probability. Equal values go to the last of them,
// so a search that keeps the first maximum would fail here.
TEST(RegimeEngine, StateOfAMonthTiesToTheHighestIndex) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> p;
    size_t state;
  };
  // Signed zeros are not a tie: -0.0 orders below 0.0, so the positive zero wins in either
  // position. NaN orders above 0.9 and is picked.
  const Case cases[] = {{{0.2, 0.7, 0.1}, 1}, {{0.5, 0.5}, 1},  {{0.4, 0.4, 0.2}, 1}, {{1.0}, 0},
                        {{0.3, 0.3, 0.3}, 2}, {{-0.0, 0.0}, 1}, {{0.0, -0.0}, 0},     {{0.9, nan}, 1}};
  for (const Case& c : cases) EXPECT_EQ(regime_state_index(c.p), c.state) << c.p.size();
}

TEST(RegimeEngine, PriceMapAndSeriesSummaries) {
  const int64_t d = month_ns(2024, 2);
  // One daily price that starts on the given day after d and becomes public when that day ends.
  // The vintages are small bare numbers because only their order matters here; status is set
  // afterwards, as observation_new is not given one.
  auto price = [&](const char* key, int64_t day, int64_t vintage, double v, uint8_t status = 0) {
    MacroObservation r = observation_new(key, d + day * kDay, d + (day + 1) * kDay, d + (day + 1) * kDay,
                                         d + (day + 1) * kDay, vintage, v, nullptr, 2);
    r.status = status;
    return r;
  };
  const char* adj = "XLE|lin|D|ADJCLOSE|split+dividend|USD";
  // For each day the usable row with the greatest vintage wins, wherever it stands in the list. On
  // the third day both rows of vintage 9 drop out, one for its NaN and one for its status, so the
  // older 30 remains.
  const std::vector<MacroObservation> rows = {
      price(adj, 0, 5, 10),
      price(adj, 0, 9, 11),
      price(adj, 0, 7, 12),  // the greatest vintage: 11
      price(adj, 1, 5, 20),
      price(adj, 1, 5, 21),  // equal vintages: the later row
      price(adj, 2, 5, 30),
      price(adj, 2, 9, std::nan("")),
      price(adj, 2, 9, 99, 1),
      price("XLE|lin|D|CLOSE|split|USD", 3, 5, 40),
      price("XLB|lin|D|CLOSE|split|USD", 3, 5, 40),
  };
  const RegimePriceMap m = regime_price_map(rows);
  const SectorSeries s = sector_series_from_prices(m, "XLE", "Energy");
  // Three days, not four: the XLE row on the fourth day is a CLOSE price, which does not go into
  // the series.
  ASSERT_EQ(s.series.size(), 3u);
  EXPECT_EQ(s.series[0].price, 11);
  EXPECT_EQ(s.series[1].price, 21);
  EXPECT_EQ(s.series[2].price, 30);
  // A point is stamped with the start of its day, not with the later instant at which it became
  // public.
  EXPECT_EQ(s.series[0].at, d);
  // XLB has a CLOSE row and no adjusted one, so its series is empty, yet the sector keeps its
  // name.
  EXPECT_TRUE(sector_series_from_prices(m, "XLB", "Materials").series.empty());
  EXPECT_EQ(sector_series_from_prices(m, "XLB", "Materials").name, "Materials");

  auto alfred = [&](const char* key, int64_t released, uint8_t status, uint8_t publication) {
    MacroObservation r = observation_new(key, d, d + kDay, released, released, released, 1, nullptr, publication);
    r.status = status;
    return r;
  };
  // The two series are interleaved and out of time order, so the summaries have to group and sort
  // the rows themselves. UNRATE has one row with a different publication value.
  const std::vector<MacroObservation> vintages = {alfred("UNRATE|lin|M", 50, 0, 0), alfred("ICSA", 70, 2, 0),
                                                  alfred("UNRATE|lin|M", 60, 0, 1), alfred("ICSA", 40, 0, 0)};
  RegimeInputs in{vintages, {}, {}, "SPY", d};
  const RegimeRun r = regime_engine_run(in);
  ASSERT_EQ(r.series_summaries.size(), 2u);
  // Ordered by id, though an UNRATE row comes first in the input. The id is the part of the key
  // before the first bar, or the whole key when it has none.
  EXPECT_EQ(r.series_summaries[0].series_id, "ICSA");
  EXPECT_EQ(r.series_summaries[0].rows, 2u);  // the status-2 row counts
  // 70 comes from the row with status 2, so that row counts towards the newest release as well as
  // the row total.
  EXPECT_EQ(r.series_summaries[0].newest_first_release, 70);
  EXPECT_TRUE(r.series_summaries[0].all_archived);
  EXPECT_EQ(r.series_summaries[1].series_id, "UNRATE");
  // One row with publication 1 is enough to clear the flag for the whole series.
  EXPECT_FALSE(r.series_summaries[1].all_archived);
  EXPECT_EQ(r.series_summaries[1].newest_first_release, 60);
  // no benchmark prices: no rank lists
  EXPECT_TRUE(r.ranks_by_quadrant.empty() && r.ranks_by_state.empty() && r.ranks_by_cluster.empty());
}

}  // namespace
}  // namespace qx::macro
