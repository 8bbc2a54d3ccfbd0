// The factor and price book: latest changes and their checks, price returns, excess
// returns against the benchmark, ranks, and the 320-row histories.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/factors/book.hpp"

namespace qx::macro {
namespace {

// Times in these tests are day numbers multiplied by this, so 102 * D is the start of day 102.
constexpr int64_t D = kNsPerDay;

// Rows built from one handle share the origin's address, which is what factor_book_append compares
// to skip repeated lookups.
SharedOrigin origin(const std::string& s) {
  return std::make_shared<const ObservationOrigin>(ObservationOrigin{s, "https://a/", "sha256:1"});
}

// A daily row of day `day` with value v, known at the end of its day.
MacroObservation day_row(const SharedOrigin& o, const std::string& key, int64_t day, double v, uint32_t quality = 0,
                         int64_t batch = 1) {
  // The period starts at day * D and the other times are one day later. A row of day 101 is
  // therefore usable from cutoff 102 * D, but not at noon of day 101.
  MacroObservation r = observation_new(key, day * D, day * D + D, day * D + D, day * D + D, day * D + D, v, o, 0);
  r.quality = quality;
  r.batch_id = batch;
  return r;
}

// The source is fixed to "fred", so rows must carry an origin of that name to match. The age limit
// stays unset and the mask 0, which leaves the frequency default in force and ignores quality
// flags.
FactorSpec spec(const std::string& key, FactorMeasure m, SeriesUnit u, uint8_t role = 0,
                Frequency f = Frequency::Daily) {
  FactorSpec s;
  s.label = key;
  s.source = "fred";
  s.key = key;
  s.measure = m;
  s.unit = u;
  s.role = role;
  s.frequency = f;
  return s;
}

// Gives the formula on success, so an unexpected success shows up as readable text in a failed
// comparison with an error name.
std::string text(const std::expected<FactorChange, FactorBookError>& r) {
  return r ? r->formula : factor_book_error_text(r.error());
}

// Walks through the checks of factor_latest_change using the same two rows, changing one condition
// at a time so that the expected error is the first one met.
TEST(MacroFactors, LatestChangeAndItsChecks) {
  const auto o = origin("fred");
  const std::vector<MacroObservation> rows = {day_row(o, "K", 100, 1.5, 0, 7), day_row(o, "K", 101, 4, 0, 7)};
  // a level factor needs role 2; then 1.5 and then 4 change by 2.5
  auto c = factor_latest_change(rows, spec("K", FactorMeasure::Level, SeriesUnit::IndexPoints, 2), 102 * D, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->change, 2.5);
  EXPECT_EQ(c->formula,
            "latest_change/v2: 4 - 1.5; distinct observations, no time normalization; input Level, recorded as-of");
  // Both rows belong to batch 7, and a repeated id is listed once.
  EXPECT_EQ(c->batch_ids, (std::vector<int64_t>{7}));
  EXPECT_EQ(c->id, "fred:K:latest_change");
  EXPECT_EQ(c->origins.size(), 2u);
  // The same call without role 2 is refused for its Level measure; the next one has the Rate
  // measure but a unit outside the accepted four.
  EXPECT_EQ(text(factor_latest_change(rows, spec("K", FactorMeasure::Level, SeriesUnit::IndexPoints), 102 * D, 0)),
            "RoleNeedsRate");
  EXPECT_EQ(text(factor_latest_change(rows, spec("K", FactorMeasure::Rate, SeriesUnit::LogPercent), 102 * D, 0)),
            "RoleNeedsRate");
  EXPECT_TRUE(factor_latest_change(rows, spec("K", FactorMeasure::Rate, SeriesUnit::Bp), 102 * D, 0));
  // A key of blanks counts as no identity, and this is checked before the rows are looked at.
  EXPECT_EQ(text(factor_latest_change(rows, spec(" ", FactorMeasure::Rate, SeriesUnit::Bp), 102 * D, 0)),
            "MissingIdentity");
  // At noon of day 101 just the row of day 100 is known, one short of the two needed.
  EXPECT_EQ(text(factor_latest_change(rows, spec("K", FactorMeasure::Rate, SeriesUnit::Bp), 101 * D + D / 2, 0)),
            "InsufficientSamples");
  // staleness by frequency, with and without an explicit limit
  const FactorSpec daily = spec("K", FactorMeasure::Rate, SeriesUnit::Percent);
  // 109 - 101 = 8 days, over the Daily default of 7.
  EXPECT_EQ(text(factor_latest_change(rows, daily, 109 * D, 0)),
            "stale: newest observation is 8 days old, limit 7 days");
  FactorSpec longer = daily;
  // The same 8 days pass under an explicit limit of 10.
  longer.max_age_ns = 10 * D;
  EXPECT_TRUE(factor_latest_change(rows, longer, 109 * D, 0));
  FactorSpec irregular = spec("K", FactorMeasure::Rate, SeriesUnit::Percent, 0, Frequency::Irregular);
  // Irregular has no default limit, so even a gap of almost 100000 days passes; the explicit limit
  // of one day set next applies all the same.
  EXPECT_TRUE(factor_latest_change(rows, irregular, 100000 * D, 0));
  irregular.max_age_ns = D;
  EXPECT_FALSE(factor_latest_change(rows, irregular, 1000 * D, 0));
  // The largest cutoff gives an age with a long day count, so the comparison covers just the 25
  // characters before it.
  EXPECT_EQ(text(factor_latest_change(rows, daily, INT64_MAX, 2)).substr(0, 25), "stale: newest observation");
  // quality flags of either row under the mask
  FactorSpec masked = daily;
  // The older row carries the flag that is reported, which shows that the newest row is not the
  // only one checked. The newer row's flag does not appear in the expected text.
  masked.quality_mask = 3;
  const std::vector<MacroObservation> flagged = {day_row(o, "K", 100, 1.5, kQualityInconsistentOhlc),
                                                 day_row(o, "K", 101, 4, kQualityLatestVintage)};
  EXPECT_EQ(text(factor_latest_change(flagged, masked, 102 * D, 0)), "input quality flagged: inconsistent OHLC");
  // problems in the rows, also after the cutoff
  std::vector<MacroObservation> bad = rows;
  // Day 200 lies well past the cutoff of day 102, yet its NaN fails the factor because validation
  // precedes selection.
  bad.push_back(day_row(o, "K", 200, std::nan("")));
  EXPECT_EQ(text(factor_latest_change(bad, daily, 102 * D, 0)), "InvalidInput(NonFinite)");
  std::vector<MacroObservation> conflict = rows;
  // A second row for day 101 has the same times as the first but the value 5 instead of 4, so
  // nothing decides which one is the later revision.
  conflict.push_back(day_row(o, "K", 101, 5));
  EXPECT_EQ(text(factor_latest_change(conflict, daily, 102 * D, 0)), "InvalidInput(ConflictingRevision)");
  // Both inputs are finite, but their difference of 3.4e308 is beyond the range of a double.
  const std::vector<MacroObservation> inf = {day_row(o, "K", 100, -1.7e308), day_row(o, "K", 101, 1.7e308)};
  EXPECT_EQ(text(factor_latest_change(inf, daily, 102 * D, 0)), "NonFiniteResult");
}

// Builds a book from plain lists: list i becomes series Ti, and position k in a list becomes day
// k. The keys in the specs and in the rows must be the same text, or the append would drop the
// rows. A positive bench_shift moves the benchmark to earlier days.
FactorBook book_with(const std::vector<std::vector<double>>& prices, const std::vector<double>& bench,
                     int bench_shift = 0) {
  std::vector<PriceSpec> specs;
  for (size_t i = 0; i < prices.size(); ++i)
    specs.push_back({"T" + std::to_string(i), "title", "yahoo", "T" + std::to_string(i) + "|lin|D"});
  FactorBook b = factor_book_new({}, specs, {"SPY", "S&P 500", "yahoo", "SPY|lin|D"}, 10'000 * D, 0);
  const auto o = origin("yahoo");
  std::vector<MacroObservation> rows;
  for (size_t i = 0; i < prices.size(); ++i)
    for (size_t k = 0; k < prices[i].size(); ++k) rows.push_back(day_row(o, specs[i].key, int64_t(k), prices[i][k]));
  for (size_t k = 0; k < bench.size(); ++k) rows.push_back(day_row(o, "SPY|lin|D", int64_t(k) - bench_shift, bench[k]));
  factor_book_append(b, rows);
  return b;
}

// Constant growth makes the one-session return equal to growth at any point. With growth 0 the
// series is flat, so as a benchmark it leaves the excess equal to the plain return.
std::vector<double> ramp(size_t n, double growth) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(100 * std::pow(1 + growth, double(i)));
  return v;
}

TEST(MacroFactors, PriceEntriesReturnsExcessAndRanks) {
  FactorBook b = book_with({ramp(10, 0.01)}, ramp(10, 0.0));
  const PriceEntry& e = b.entries[0];
  EXPECT_EQ(e.has_close, 1);
  EXPECT_EQ(e.closes, 10u);
  EXPECT_NEAR(std::get<double>(e.returns[0]), 0.01, 1e-12);
  EXPECT_TRUE(std::holds_alternative<double>(e.returns[1]));
  // Ten rows cover the 1 and 5 session horizons; 21 and 63 need one row more than their length.
  EXPECT_EQ(std::get<std::string>(e.returns[2]), "needs 22 rows, has 10");
  EXPECT_EQ(std::get<std::string>(e.returns[3]), "needs 64 rows, has 10");
  EXPECT_EQ(std::get<std::string>(e.excess[2]), "needs 22 rows, has 10");
  EXPECT_EQ(e.evidence, "archived release record");
  EXPECT_FALSE(e.rank);
  ASSERT_TRUE(b.benchmark_entry);
  // a zero close five sessions back
  std::vector<double> zero = ramp(10, 0.01);
  // Of ten rows, the prior close for five sessions is at index 10 - 1 - 5 = 4.
  zero[4] = 0;
  EXPECT_EQ(std::get<std::string>(book_with({zero}, ramp(10, 0)).entries[0].returns[1]),
            "non-positive or missing close");
  // a benchmark a day behind lacks the dates
  const FactorBook lag = book_with({ramp(30, 0.01)}, ramp(30, 0), 1);
  // The shifted benchmark covers days -1 to 28 while prices run from 0 to 29, so the newest date
  // is never matched. The 63-session horizon is not included here because 30 rows fail earlier, on
  // the row count.
  for (int k : {0, 1, 2})
    EXPECT_EQ(std::get<std::string>(lag.entries[0].excess[size_t(k)]), "benchmark lacks one of the two dates");
  EXPECT_FALSE(lag.entries[0].rank);
  // ranks by 21-session excess, highest first; an entry with 10 rows has none
  const double g1 = std::pow(1.044, 1.0 / 21) - 1, g2 = std::pow(1.022, 1.0 / 21) - 1,
               g3 = std::pow(0.989, 1.0 / 21) - 1;
  // The growth rates compound over 21 sessions to 4.4%, 2.2% and -1.1%. The specs are given out of
  // order, so the ranks 2, 3, 1 can come only from sorting by excess.
  const FactorBook ranked = book_with({ramp(30, g2), ramp(30, g3), ramp(30, g1), ramp(10, 0.5)}, ramp(30, 0));
  EXPECT_EQ(ranked.entries[0].rank, 2u);
  EXPECT_EQ(ranked.entries[1].rank, 3u);
  EXPECT_EQ(ranked.entries[2].rank, 1u);
  EXPECT_FALSE(ranked.entries[3].rank);
  EXPECT_NEAR(std::get<double>(ranked.entries[2].excess[2]), 0.044, 1e-12);
  // no rows at all
  const FactorBook empty = book_with({{}}, {});
  // The series is registered but has no rows, so the entry exists and explains itself instead of
  // being left out.
  EXPECT_EQ(empty.entries[0].has_close, 0);
  EXPECT_EQ(std::get<std::string>(empty.entries[0].returns[0]), "no recorded closes");
  EXPECT_EQ(empty.entries[0].evidence, "none");
  EXPECT_FALSE(empty.benchmark_entry);
}

TEST(MacroFactors, HistoriesKeepTheNewest320AndFactorsTheNewest16) {
  FactorSpec f = spec("K", FactorMeasure::Rate, SeriesUnit::Percent);
  // The cutoff is about 600 days after the newest row, which the Daily limit of 7 would reject as
  // stale.
  f.max_age_ns = INT64_MAX;
  FactorBook b = factor_book_new({f}, {}, {"SPY", "", "yahoo", "SPY"}, 1'000 * D, 0);
  const auto o = origin("fred");
  std::vector<MacroObservation> rows;
  // Rows are added newest first, so the expected order depends on the sort in the append.
  for (int64_t d = 399; d >= 0; --d) rows.push_back(day_row(o, "K", d, double(d)));
  rows.push_back(day_row(o, "unregistered", 5, 1));
  // a malformed row older than the newest 16 does not reach the factor
  rows.push_back(day_row(o, "K", 390 - 400, std::nan("")));
  factor_book_append(b, rows);
  const auto kept = factor_book_series(b, "fred", "K");
  ASSERT_EQ(kept.size(), 320u);
  // Days -10 and 0 to 399 make 401 rows; keeping the newest 320 leaves days 80 to 399.
  EXPECT_EQ(kept.front().period_start, 80 * D);
  EXPECT_EQ(kept.back().period_start, 399 * D);
  EXPECT_TRUE(factor_book_series(b, "fred", "unregistered").empty());
  ASSERT_TRUE(std::holds_alternative<FactorChange>(b.factor_results[0].result));
  // Each value equals its day number: 399 - 398 = 1.
  EXPECT_EQ(std::get<FactorChange>(b.factor_results[0].result).change, 1.0);
  // histories change in place through their handle; others are none
  auto* h = factor_book_history_mut(b, {"fred", "K"});
  ASSERT_NE(h, nullptr);
  // Spoils the newest row, which lies inside the factor window. The stored outcome changes only
  // with the refresh that follows.
  h->back().value = std::nan("");
  factor_book_refresh(b);
  EXPECT_EQ(std::get<std::string>(b.factor_results[0].result), "InvalidInput(NonFinite)");
  EXPECT_EQ(factor_book_history_mut(b, {"fred", "nope"}), nullptr);
  EXPECT_TRUE(factor_book_has_series(b, series_ident_of_row(rows[0])));
}

}  // namespace
}  // namespace qx::macro

namespace qx::macro {
namespace {

// Rows of several series interleaved, with shared and with separate key texts, and rows
// of a series the book does not track: each tracked history gets exactly its own rows.
TEST(FactorBookAppend, InterleavedSeriesEachGetTheirOwnRows) {
  // Role 2 lets these Level factors past the role check, though the test looks only at the
  // histories.
  FactorBook book = factor_book_new({spec("A|lin|D", FactorMeasure::Level, SeriesUnit::Pp, 2),
                                     spec("B|lin|D", FactorMeasure::Level, SeriesUnit::Pp, 2)},
                                    {}, PriceSpec{"SPY", "SPY", "yahoo", "SPY|lin|D"}, 100 * D, 0);
  const SharedOrigin fred = origin("fred"), other = origin("other");
  std::vector<MacroObservation> rows;
  for (int64_t d = 1; d <= 6; ++d) {
    rows.push_back(day_row(fred, "A|lin|D", d, double(d)));          // a text of its own each time
    rows.push_back(day_row(fred, "C|lin|D", d, 100.0 + double(d)));  // not tracked
    // Value -d falls on day 7 - d, so after sorting the first row is day 1 with -6.
    rows.push_back(day_row(fred, "B|lin|D", 7 - d, -double(d)));     // newest first
    rows.push_back(day_row(other, "A|lin|D", d, 50.0));              // another source's A
  }
  // The origin is tracked but the key is null, so the identity has an empty key that is not
  // registered and the row must be dropped.
  MacroObservation keyless = day_row(fred, "A|lin|D", 9, 9);
  keyless.series_key.reset();
  rows.push_back(keyless);
  factor_book_append(book, rows);
  const auto a = factor_book_series(book, "fred", "A|lin|D");
  ASSERT_EQ(a.size(), 6u);
  // Values 1 to 6 in order also show that neither the 50s of the other source nor the keyless 9
  // slipped in.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, double(i + 1));
  const auto b = factor_book_series(book, "fred", "B|lin|D");
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b.front().value, -6.0) << "in period order";
  EXPECT_TRUE(factor_book_series(book, "fred", "C|lin|D").empty());
  EXPECT_TRUE(factor_book_series(book, "other", "A|lin|D").empty());
}

}  // namespace
}  // namespace qx::macro
