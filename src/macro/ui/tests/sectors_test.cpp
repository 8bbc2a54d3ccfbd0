// The Sectors page: row order, filter, leaders, alignment and rotation trails (also
// against a numpy reference on the sample lake), the table's widths, cells, header and
// row clicks, the sensitivities and what-if panels and the page itself.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "macro/lake/sample.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/sectors/detail.hpp"
#include "macro/ui/pages/sectors/sectors.hpp"
#include "macro/ui/quotes/quotes.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"
#include "paint_helpers.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

namespace fs = std::filesystem;
// Used both as a close that is present but not a number and as an input that fails any ordered
// comparison, which is how the quadrant test below reaches its last branch.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Nanoseconds in a day. Dates in these books are 64-bit nanosecond counts from 1970-01-01, so a
// session's index times this value is its date: index 3 is 1970-01-04.
constexpr int64_t kDay = 86'400'000'000'000;

// One shared palette for the tests. Expected colours are read from it or computed with it, so they
// can be compared exactly with what the painter recorded.
MacroPalette dark() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}

// Builds a price record whose returns and excess returns start out as a reason text, which the
// table shows as "n/a". A number is placed only in slot 2, the 21-day period, and only if `r21` is
// given. The last date, day 19,900, is 2024-06-26. Tests that need another period overwrite that
// slot after the call.
macro::PriceEntry record(std::string t, std::string name, std::optional<double> r21,
                         std::optional<uint32_t> rank = {}) {
  macro::PriceEntry e;
  e.label = std::move(t);
  e.title = std::move(name);
  for (auto& r : e.returns) r = std::string("needs 22 closes, have 3");
  for (auto& r : e.excess) r = std::string("needs 22 closes, have 3");
  // The comma keeps both assignments under the one `if`. The excess is the return less 0.01, as if
  // SPY had gained 1% over the period: a return of 0.03 gives 0.02 over SPY. A NaN argument is
  // still a value here, so it is stored as a number and not as a missing return.
  if (r21) e.returns[2] = *r21, e.excess[2] = *r21 - 0.01;
  e.rank = rank;
  e.has_close = 1;
  e.last_close = 50;
  e.last_date = 19900 * kDay;
  return e;
}

// Reduces rows to their tickers, so that an expected order can be written as a plain list and a
// failed comparison prints both orders in full.
std::vector<std::string> tickers(const std::vector<SectorTableRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ticker);
  return out;
}

// The records are deliberately out of order and hold three hard cases: XLK and XLF tie at 0.03,
// XLA and XLB have no return at all, and XLN has a NaN return. A change to the sort's comparison
// must keep all three placed as listed below.
TEST(SectorRows, OrderFilterAndTies) {
  const std::vector<macro::PriceEntry> recs = {
      record("XLK", "Technology", 0.03, 2), record("XLB", "Materials", std::nullopt),
      record("XLE", "Energy", 0.05, 1),     record("XLA", "Alpha", std::nullopt),
      record("XLF", "Financials", 0.03, 3), record("XLN", "Nan fund", std::numeric_limits<double>::quiet_NaN()),
  };
  using C = SectorSortColumn;
  struct Case {
    C column;
    bool descending;
    std::vector<std::string> want;
  };
  // NaN sorts as larger than any number, so XLN leads high to low and is the last of the numbers
  // low to high. Missing values go to the end in both directions, in ticker order, and are not
  // turned over with the rest. The XLK and XLF tie also keeps its order both ways: XLK, with rank
  // 2, stays before XLF, with rank 3, although the ticker order would be the reverse.
  const Case cases[] = {
      {C::Return, true, {"XLN", "XLE", "XLK", "XLF", "XLA", "XLB"}},
      {C::Return, false, {"XLK", "XLF", "XLE", "XLN", "XLA", "XLB"}},
      {C::Rank, false, {"XLE", "XLK", "XLF", "XLA", "XLB", "XLN"}},
      {C::Rank, true, {"XLF", "XLK", "XLE", "XLA", "XLB", "XLN"}},
      {C::Ticker, true, {"XLN", "XLK", "XLF", "XLE", "XLB", "XLA"}},
      {C::VsSpy, true, {"XLN", "XLE", "XLK", "XLF", "XLA", "XLB"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tickers(sector_rows_build(recs, "", 2, c.column, c.descending)), c.want)
        << int(c.column) << " " << c.descending;
  // The search is trimmed, ignores case and looks at the name too, since "tech" is in no ticker
  // here. The period index 9 lies past the four periods and must still give a normal result.
  EXPECT_EQ(tickers(sector_rows_build(recs, "  TECH ", 9, C::Return, true)), std::vector<std::string>{"XLK"});
  // A search of blanks trims to nothing and so filters nothing: all six records stay.
  EXPECT_EQ(sector_rows_build(recs, "   ", 2, C::Return, true).size(), 6u);
  // Any white space around the search goes (a pasted no-break space, an ideographic space).
  EXPECT_EQ(tickers(sector_rows_build(recs, "\u00a0tech\u3000", 2, C::Return, true)), std::vector<std::string>{"XLK"});
  EXPECT_EQ(sector_rows_build(recs, "\u2003\u00a0", 2, C::Return, true).size(), 6u);
  // `source_index` is the record's place in the input, not in the built rows. XLE is the single
  // row found, at row 0, yet its index is 2, so a caller can get back to the full record after
  // sorting and filtering.
  EXPECT_EQ(sector_rows_build(recs, "xle", 2, C::Return, true).at(0).source_index, 2u);
  // Lower case in the Unicode sense: "XL" and a Kelvin sign (which folds to "k") find XLK.
  EXPECT_EQ(tickers(sector_rows_build(recs, "XL\u212A", 2, C::Return, true)), std::vector<std::string>{"XLK"});
  // A shorter ticker that prefixes a longer one sorts first.
  SectorTableRow a, b;
  a.ticker = "XL";
  b.ticker = "XLE";
  // The pair is asked both ways round because a sort needs a strict order: if a goes before b, b
  // must not also go before a. With the other fields left at their defaults, the ticker decides
  // alone.
  EXPECT_TRUE(sector_row_before({C::Ticker, false, 0}, a, b));
  EXPECT_FALSE(sector_row_before({C::Ticker, false, 0}, b, a));
}

// Covers the short lists above the table, the percent text, the quadrant limits and the heat
// scale, using five numbered records and one without a return.
TEST(SectorRows, LeadersLaggardsAndTexts) {
  std::vector<macro::PriceEntry> recs;
  const double r[] = {0.01, -0.02, 0.03, 0.0, 0.01};
  for (size_t i = 0; i < 5; ++i) recs.push_back(record("T" + std::to_string(i), "n", r[i]));
  recs.push_back(record("TX", "n", std::nullopt));
  const LeadersLaggards l = sector_period_lists(recs, 2);
  using P = std::vector<std::pair<std::string, double>>;
  // From high to low the order is T2, T0, T4, T3, T1, where T0 and T4 tie at 0.01 and go by
  // ticker. Leaders are the first three of it. TX has no 21-day return and stands in neither list.
  EXPECT_EQ(l.leaders, (P{{"T2", 0.03}, {"T0", 0.01}, {"T4", 0.01}}));
  // Laggards are the same order read from its end, so the tie puts T4 here and not T0. With five
  // usable records and three places in each list, T4 appears in both.
  EXPECT_EQ(l.laggards, (P{{"T1", -0.02}, {"T3", 0.0}, {"T4", 0.01}}));
  EXPECT_TRUE(sector_period_lists({}, 2).leaders.empty());
  EXPECT_EQ(sector_pct_text(0.0123), "+1.23%");
  // Zero carries a plus sign, and a missing value becomes "n/a" instead of a zero that would look
  // like a real return.
  EXPECT_EQ(sector_pct_text(0.0), "+0.00%");
  EXPECT_EQ(sector_pct_text(std::nullopt), "n/a");
  // Quadrants at the edges.
  EXPECT_EQ(rotation_quadrant(100, 100), RotationQuadrant::Leading);
  // The first argument is relative strength and the second momentum. Exactly 100 counts as the
  // upper side on both axes, so 100 with 99.9 is already Weakening.
  EXPECT_EQ(rotation_quadrant(100, 99.9), RotationQuadrant::Weakening);
  EXPECT_EQ(rotation_quadrant(99.9, 100), RotationQuadrant::Improving);
  // NaN fails both comparisons with 100 and so falls through to Lagging. Turning the comparisons
  // round in the implementation would move it to another quadrant.
  EXPECT_EQ(rotation_quadrant(kNaN, kNaN), RotationQuadrant::Lagging);
  // Scales: at least 0.002.
  const auto rows = sector_rows_build(recs, "", 2, SectorSortColumn::Return, true);
  // No record has a 1-day return, so the scale is its floor of 0.002; a scale of zero would leave
  // nothing to divide by. For the 21-day column the largest size, 0.03, is above the floor and is
  // used as it is.
  EXPECT_EQ(sector_column_scale(rows, false, 0), 0.002);
  EXPECT_EQ(sector_column_scale(rows, false, 2), 0.03);
}

// Makes a book from plain lists of closes, where the position in a list is the day since
// 1970-01-01. A NaN is stored as an observation on its day and is not skipped, so the alignment
// code has to deal with it itself.
macro::FactorBook book_of(const std::vector<std::pair<std::string, std::vector<double>>>& closes) {
  macro::FactorBook b;
  for (const auto& [t, v] : closes) {
    auto& s = b.series[{"yahoo", sector_close_key(t)}];
    for (size_t i = 0; i < v.size(); ++i) {
      macro::MacroObservation o;
      o.period_start = int64_t(i) * kDay;
      o.value = v[i];
      s.push_back(o);
    }
  }
  return b;
}

// Three concerns in one test: which days survive the pairing with SPY, how many points a trail has
// for a given history, and when the cached trails are rebuilt.
TEST(SectorRows, AlignmentAndTrailLengths) {
  const macro::FactorBook b = book_of({{"XLE", {10, 11, kNaN, 13}}, {"SPY", {1, 0, 2, 4}}});
  const AlignedCloses a = spy_aligned_closes(b, "XLE");
  EXPECT_EQ(a.dates, (std::vector<int64_t>{0, 3 * kDay})) << "SPY 0 and a NaN close are left out";
  EXPECT_EQ(a.closes, (std::vector<double>{10, 13}));
  // XLK has no series in this book. The alignment is then empty, not an error.
  EXPECT_TRUE(spy_aligned_closes(b, "XLK").dates.empty());

  // Builds an alignment of any length directly, without a book. The sector close swings between 49
  // and 51 and SPY rises slowly, so that no close is zero and the ratio changes from day to day.
  auto trail_for = [](size_t days, uint64_t weeks) {
    AlignedCloses c;
    for (size_t i = 0; i < days; ++i) {
      c.dates.push_back(int64_t(i) * kDay);
      c.closes.push_back(50 + std::sin(double(i)));
      c.spy.push_back(100 + 0.1 * double(i));
    }
    return rotation_trail(c, "XLE", weeks);
  };
  // A trail needs an alignment of at least 74 sessions: 73 give no point, 74 give one, on the
  // newest session (index 73).
  EXPECT_TRUE(trail_for(73, 12).points.empty());
  ASSERT_EQ(trail_for(74, 12).points.size(), 1u);
  EXPECT_EQ(trail_for(74, 12).points[0].date, 73 * kDay);
  // `weeks` counts steps back from the newest point, so there is one more point than weeks: 0
  // weeks leave the newest alone and 12 weeks give 13 points if the history is long enough.
  EXPECT_EQ(trail_for(400, 0).points.size(), 1u);
  EXPECT_EQ(trail_for(400, 12).points.size(), 13u);
  // The points step back five sessions at a time and stop when the history runs out. The
  // 74-session minimum applies to the alignment as a whole, since a point at index 72 is still
  // produced here.
  EXPECT_EQ(trail_for(83, 12).points.size(), 3u) << "k = 82, 77, 72";

  // The trails walk only the newest sessions they need: the same points as the whole
  // alignment, gaps and a missing SPY day included.
  {
    // The two bad days, a NaN close on day 450 and a zero SPY close on day 470, lie near the end
    // on purpose: even a trail of 0 weeks reaches back over both. Code that counted calendar days
    // and not paired sessions would start two sessions late and give different points.
    std::vector<double> xle, spy;
    for (size_t i = 0; i < 500; ++i) {
      xle.push_back(i == 450 ? kNaN : 40 + std::cos(0.1 * double(i)));
      spy.push_back(i == 470 ? 0.0 : 300 + 0.2 * double(i));
    }
    const macro::FactorBook long_book = book_of({{"XLE", xle}, {"SPY", spy}});
    const std::vector<macro::PriceEntry> one = {record("XLE", "Energy", 0.1)};
    // The lengths run from the newest point alone to 200 weeks, which would need about 1,000
    // sessions. The alignment has 498, so the last case must use the whole history and stop at its
    // start.
    for (uint64_t weeks : {0, 2, 12, 26, 200}) {
      // A fresh cache for each length, so that the points come from a new walk through the book
      // and not from the previous pass.
      RotationTrailCache c;
      const RotationTrail want = rotation_trail(spy_aligned_closes(long_book, "XLE"), "XLE", weeks);
      const RotationTrail got = sector_rotation_entries(c, one, long_book, 1, weeks).at(0);
      // This must stop the test on a mismatch, because the loop below indexes both lists by the
      // same position.
      ASSERT_EQ(got.points.size(), want.points.size()) << weeks;
      for (size_t i = 0; i < got.points.size(); ++i) {
        EXPECT_EQ(got.points[i].date, want.points[i].date) << weeks;
        // Compared for exact equality, not nearness: reading fewer sessions must not change the
        // arithmetic of a point in any bit.
        EXPECT_EQ(got.points[i].rs, want.points[i].rs) << weeks;
        EXPECT_EQ(got.points[i].momentum, want.points[i].momentum) << weeks;
      }
    }
  }

  // The cache: recomputed on a new key or length only.
  RotationTrailCache cache;
  std::vector<macro::PriceEntry> recs = {record("XLE", "Energy", 0.1)};
  // The function returns a reference to the list inside the cache. A later call that rebuilds the
  // trails therefore changes what an earlier caller still refers to.
  const auto& t1 = sector_rotation_entries(cache, recs, b, 1, 12);
  EXPECT_EQ(&t1, &cache.trails);
  // A name planted in the cached list shows whether it was recomputed. It survives a call with the
  // same key and length, and is replaced by "XLE" once the key goes from 1 to 2.
  cache.trails[0].ticker = "mark";
  EXPECT_EQ(sector_rotation_entries(cache, recs, b, 1, 12)[0].ticker, "mark");
  EXPECT_EQ(sector_rotation_entries(cache, recs, b, 2, 12)[0].ticker, "XLE");
}

// A temporary folder named after the process, so that test processes running side by side do not
// share one. The destructor removes it, also when a failed ASSERT leaves the test early. Tests in
// one process use the same path, which works because they run one after another.
struct Folder {
  std::string path = (fs::temp_directory_path() / ("qx-sectors-" + std::to_string(::getpid()))).string();
  ~Folder() { fs::remove_all(path); }
};

// Every sector record's returns, strength and rank and every rotation point agree
// with numpy on the sample lake within 1e-12.
TEST(SectorRows, SampleLakeAgreesWithTheReference) {
  Folder lake;
  ASSERT_TRUE(testing::sample_lake_copy(lake.path, 7).has_value());
  // The third argument is 2026-01-01 00:00 UTC in nanoseconds. A fixed instant, and not the clock,
  // keeps the loaded snapshot the same on whatever day the test runs.
  auto snap = lake_snapshot_load(lake.path, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  ASSERT_TRUE(snap->book);
  // A reference into the snapshot, so `snap` has to live as long as the book is read.
  const macro::FactorBook& book = *snap->book;
  // The script gets the same sample rows and the same 12 weeks as the call below; if the two
  // lengths differed, the points could not match. A single popen stream can only be read here, and
  // the script's error output is not part of `text`.
  FILE* py = ::popen(
      ("/usr/bin/python3 " QX_MACRO_SOURCE_DIR "/tools/sectors_ref.py " + lake.path + "/sample_rows.jsonl 12").c_str(),
      "r");
  ASSERT_TRUE(py);
  std::string text;
  char buf[4096];
  // The output is drained before the process is closed. A child whose pipe is full would wait for
  // a reader while `pclose` waited for the child to end.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, py)) > 0;) text.append(buf, n);
  ASSERT_EQ(::pclose(py), 0) << text;
  RotationTrailCache cache;
  const auto& trails = sector_rotation_entries(cache, book.entries, book, 1, 12);
  // A NaN in the reference means that the value must be missing on this side; otherwise it must be
  // present and within 1e-12. The ASSERT leaves this lambda and not the test, so the remaining
  // values are still compared.
  auto near = [](double want, std::optional<double> got, const std::string& what) {
    if (std::isnan(want)) {
      EXPECT_FALSE(got) << what;
      return;
    }
    ASSERT_TRUE(got) << what;
    EXPECT_NEAR(*got, want, 1e-12) << what;
  };
  std::istringstream in(text);
  size_t records = 0, points = 0;
  // Counts the points read so far for each ticker. The next point line of that ticker is compared
  // with the trail's point at this position, so both sides must list points in the same order.
  std::map<std::string, size_t> seen;
  for (std::string line; std::getline(in, line);) {
    // A line starts with its kind and a ticker. Kind "R" carries four returns, four strengths
    // against SPY and a rank; other lines are trail points with a date, a strength and a momentum.
    std::istringstream f(line);
    std::string kind, t;
    f >> kind >> t;
    const auto it = std::find_if(book.entries.begin(), book.entries.end(),
                                 [&](const macro::PriceEntry& e) { return e.label == t; });
    ASSERT_NE(it, book.entries.end()) << t;
    const SectorTableRow row = sector_row_from_record(*it, 0);
    if (kind == "R") {
      // Read as words and converted with `std::stod`, which accepts "nan". Reading straight into a
      // double would fail on that word and leave the stream unusable for the rest of the line.
      std::string v[8];
      uint64_t rank = 0;
      for (auto& x : v) f >> x;
      f >> rank;
      for (size_t k = 0; k < 4; ++k) {
        near(std::stod(v[k]), row.period_returns[k], t + " return " + std::to_string(k));
        near(std::stod(v[4 + k]), row.relative_strength[k], t + " vs SPY " + std::to_string(k));
      }
      // The reference writes 0 for a record without a rank, which matches `value_or(0)`. Real
      // ranks start at 1, so the two cannot be confused.
      EXPECT_EQ(row.rank.value_or(0), rank) << t;
      ++records;
    } else {
      int64_t date;
      double rs, mom;
      f >> date >> rs >> mom;
      const auto tr = std::find_if(trails.begin(), trails.end(), [&](const RotationTrail& x) { return x.ticker == t; });
      ASSERT_NE(tr, trails.end());
      const size_t i = seen[t]++;
      ASSERT_LT(i, tr->points.size()) << t;
      EXPECT_EQ(tr->points[i].date, date);
      EXPECT_NEAR(tr->points[i].rs, rs, 1e-12) << t << " " << i;
      EXPECT_NEAR(tr->points[i].momentum, mom, 1e-12) << t << " " << i;
      ++points;
    }
  }
  // The counts keep the test from passing on empty or cut output: 11 sectors, and for each of them
  // 13 points, the newest and 12 weekly steps back.
  EXPECT_EQ(records, 11u);
  EXPECT_EQ(points, 11u * 13);
  // The opposite direction of the check above: a trail may not hold points that the reference
  // lacks. `seen` gives 0 for a ticker it has not met, so such a trail must be empty.
  for (const auto& tr : trails) EXPECT_EQ(seen[tr.ticker], tr.points.size()) << tr.ticker;
}

// The fixed parts take 698 points and 4 are left free. Extra width first goes to column 1, from
// 170 up to 300, and then in equal parts to the six value columns, up to 90 each. So 878 gives 878
// - 702 = 176, and 1,002 gives the full 300.
TEST(SectorsTable, WidthsAtTheEdges) {
  struct Case {
    float w, s, e;
  };
  // 600 and 871 are below the 872 points that the smallest table needs, so the columns stay at
  // their minimum and do not shrink. From 1,002 to 1,542 there are 540 points to share, 90 for
  // each of six columns; at 2,000 nothing grows any more.
  for (const Case c : {Case{600, 170, 0}, Case{871, 170, 0}, Case{872, 170, 0}, Case{878, 176, 0}, Case{1002, 300, 0},
                       Case{1542, 300, 90}, Case{2000, 300, 90}}) {
    const auto w = sectors_column_widths(c.w);
    EXPECT_EQ(w[1], c.s) << c.w;
    EXPECT_EQ(w[3], 74 + c.e) << c.w;
    EXPECT_EQ(w[7], 84 + c.e) << c.w;
    EXPECT_EQ(w[8], 110 + c.e) << c.w;
    // Columns 0, 2 and 9 keep 38 + 70 + 100 points at any width.
    EXPECT_EQ(w[0] + w[2] + w[9], 208) << c.w;
  }
  // Between the limits the share is a fraction: 98 points are left over at 1,100, so a value
  // column is 74 + 16.33 wide.
  EXPECT_FLOAT_EQ(sectors_column_widths(1100)[3], 74 + (1100 - 4 - 698 - 300) / 6.0f);
}

// The steps run on one state, so each expectation depends on the clicks before it. Reordering or
// removing a step changes what the later ones should see.
TEST(SectorsTable, HeaderAndRowClicks) {
  SectorsViewState v;  // 21d, return, high to low
  std::optional<std::string> sel;
  struct Step {
    const char* id;
    SectorSortColumn sort;
    bool descending;
    size_t period;
  };
  using C = SectorSortColumn;
  // A click on the sorted column turns the direction round; a new column starts with its own, low
  // to high for rank and ticker and high to low for SPY-relative strength. Headings 2, 8 and 9
  // change nothing. A period label keeps the column but goes back to high to low: the last step
  // finds the order low to high and leaves it descending.
  const Step steps[] = {
      {"sectors:head:4", C::Return, false, 1},  // another period column while sorted by return flips
      {"sectors:head:5", C::Return, true, 2},  {"sectors:head:5", C::Return, false, 2},
      {"sectors:head:0", C::Rank, false, 2},   {"sectors:head:7", C::VsSpy, true, 2},
      {"sectors:head:1", C::Ticker, false, 2}, {"sectors:head:1", C::Ticker, true, 2},
      {"sectors:head:2", C::Ticker, true, 2},  {"sectors:head:8", C::Ticker, true, 2},
      {"sectors:head:9", C::Ticker, true, 2},  {"sectors:period:0", C::Ticker, true, 0},
      {"sectors:head:7", C::VsSpy, true, 0},   {"sectors:head:7", C::VsSpy, false, 0},
      {"sectors:period:3", C::VsSpy, true, 3},
  };
  for (const auto& st : steps) {
    // True means that the id belongs to the table, also for headings that do not sort, so no other
    // handler needs to look at the click.
    EXPECT_TRUE(sectors_table_click(v, sel, st.id));
    EXPECT_EQ(v.sort, st.sort) << st.id;
    EXPECT_EQ(v.descending, st.descending) << st.id;
    EXPECT_EQ(v.period, st.period) << st.id;
  }
  // A row click opens that sector, a click on another row moves the selection, and a second click
  // on the open row clears it. The SPY row is accepted but selects nothing.
  sectors_table_click(v, sel, "sectors:row:XLE");
  EXPECT_EQ(sel, "XLE");
  sectors_table_click(v, sel, "sectors:row:XLK");
  EXPECT_EQ(sel, "XLK");
  sectors_table_click(v, sel, "sectors:row:XLK");
  EXPECT_FALSE(sel);
  sectors_table_click(v, sel, "sectors:spy");
  EXPECT_FALSE(sel);
  // An id from elsewhere is refused with false, so the caller can offer it to other handlers.
  EXPECT_FALSE(sectors_table_click(v, sel, "data:schwab_compare"));
}

TEST(SectorsTable, PeriodLabelsAreTheToolkitsSelectables) {
  // The control row's four periods are the toolkit's selectable labels: the chosen one
  // alone selected, each with its hover text, a button tall and the toolkit's 8 points apart.
  for (size_t chosen : {size_t(0), size_t(2), size_t(7)}) {
    // The chosen index 7 lies beyond the four periods. The row must then show the last one, index
    // 3, as selected and not leave all four unselected.
    SectorsViewState v;
    v.period = chosen;
    MacroPainter p;
    const float h = sectors_controls(p, 0, 0, v, dark());
    EXPECT_EQ(h, p.button_height);
    EXPECT_EQ(testing::text_op(p, "5d"), nullptr) << "not painted look-alikes";
    const HitArea* prev = nullptr;
    for (size_t k = 0; k < 4; ++k) {
      const std::string id = "sectors:period:" + std::to_string(k);
      const HitArea* a = nullptr;
      for (const HitArea& hit : p.hits)
        if (hit.id == id) a = &hit;
      ASSERT_NE(a, nullptr) << id;
      // A selectable label is recorded as a hit area that carries its own text and state, and the
      // toolkit draws it. That is why the search for a painted "5d" above has to find nothing.
      EXPECT_EQ(a->control, HitControl::Selectable) << id;
      EXPECT_EQ(a->button, std::string(kSectorPeriods[k]));
      EXPECT_EQ(a->on, k == std::min<size_t>(chosen, 3)) << id;
      EXPECT_EQ(a->rect[3], p.button_height);
      EXPECT_EQ(a->tooltip, "Price return over " + std::string(kSectorPeriodLong[k]));
      if (prev) EXPECT_FLOAT_EQ(a->rect[0], prev->rect[0] + prev->rect[2] + 8) << id;
      prev = a;
    }
  }
}

TEST(SectorsTable, ControlRowItemsStandTheToolkitsSpacingApart) {
  // "Find" and its field, the field and "clear", "Sort" and its order, the order and the
  // help badge: the row's own 8 points apart, as between the period labels.
  SectorsViewState v;
  // The text in the filter gives "clear" something to clear; the test needs that button on the
  // row.
  v.filter = "xl";
  MacroPainter p;
  sectors_controls(p, 0, 0, v, dark());
  const auto hit = [&](std::string_view id) -> const HitArea* {
    for (const HitArea& a : p.hits)
      if (a.id == id) return &a;
    return nullptr;
  };
  // The right end of a painted text: its left edge plus its width measured in the body font. A
  // missing text is reported and gives 0, so that the test goes on without following a null
  // pointer.
  const auto end_of = [&](std::string_view t) {
    const PaintOp* o = testing::text_op(p, std::string(t));
    EXPECT_NE(o, nullptr) << t;
    return o ? o->rect[0] + p.measure(t, kBodyPt, FontFamily::Proportional) : 0.0f;
  };
  const HitArea* field = hit(kSectorsFindField);
  const HitArea* clear = hit(kSectorsClearButton);
  const HitArea* help = hit("sectors:help");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(clear, nullptr);
  ASSERT_NE(help, nullptr);
  EXPECT_FLOAT_EQ(field->rect[0], end_of("Find") + kItemGapX);
  EXPECT_FLOAT_EQ(clear->rect[0], field->rect[0] + field->rect[2] + kItemGapX);
  // The order is spelled out from the default state: sorted by return, 21 days, high to low.
  EXPECT_FLOAT_EQ(testing::text_op(p, "return 21d high to low")->rect[0], end_of("Sort") + kItemGapX);
  EXPECT_FLOAT_EQ(help->rect[0], end_of("return 21d high to low") + kItemGapX);
}

// Draws the table directly from made-up inputs, without the page, so that scales, quotes and dates
// are fixed. The 1-day return is written by hand and does not follow from the closes, which shows
// below where each number in a tooltip comes from.
TEST(SectorsTable, CellsHeaderArrowAndSpyRow) {
  macro::FactorBook book = book_of({{"XLE", {10, 11}}, {"SPY", {100, 101}}});
  book.entries = {record("XLE", "Energy", 0.0025, 1), record("XLK", "Technology", std::nullopt)};
  book.entries[0].closes = 1;  // the tooltip's count keeps its fixed wording
  book.entries[0].returns[0] = 0.0025;
  macro::PriceEntry spy = record("SPY", "S&P 500", 0.004);
  // The benchmark measured against itself is zero. The table shows it as the reference and not as
  // a percentage.
  spy.excess[2] = 0.0;
  book.benchmark_entry = spy;
  SectorsViewState v;
  const auto rows = sector_rows_build(book.entries, "", v.period, v.sort, v.descending);
  SectorsTableInputs in;
  in.book = &book;
  in.rows = rows;
  // One scale for each period. The 1-day cell of 0.0025 is a quarter of its scale of 0.01, while
  // the same value in the 21-day column is at the full scale of 0.0025.
  in.scales = {0.01, 0.002, 0.0025, 0.002};
  // Equal to the last date that `record` gives, for SPY as well as the sectors. This is why the
  // note about different end dates must be absent further down.
  in.newest_close = 19900 * kDay;
  SectorsLive live;
  live.quotes["XLE"] = {1.25, true, 3, 1'710'030'600'000};
  // A quote that arrived without a change. It must give "n/a" in the live cell, just as a missing
  // quote does for SPY.
  live.quotes["XLK"] = {std::nullopt, true, 3, 1'710'030'600'000};
  in.live = &live;
  in.live_scale = 2.5;
  MacroPainter p;
  const MacroPalette pal = dark();
  // 872 is the narrowest width at which the columns fit, so this also draws the table at its
  // tightest.
  sectors_table_draw(p, 0, 0, 872, v, std::optional<std::string>("XLE"), in, pal);
  const std::string d = macro_paint_dump(p);
  // The 21d heading is blue with the arrow; the SPY row shows "0 (ref)"; the 1d cell of
  // 0.0025 against 0.01 is the heat colour (25, 68, 55) with light text; XLK has no
  // 21d return; the live cell of XLE shows the arrow and the Eastern clock.
  EXPECT_NE(d.find(macro_format("21d \u25BC")), std::string::npos) << d;
  EXPECT_NE(d.find(" 0 (ref)\n"), std::string::npos);
  // The heat colour is mixed into the card's fill, so the written triple holds only for a fill of
  // grey 27. The drawn cell is then compared with the colour computed on the palette's own fill.
  MacroPalette grey = pal;
  grey.card_fill = rgba(27, 27, 27);
  EXPECT_EQ(macro_heat_colour(0.0025, 0.01, grey), rgba(25, 68, 55));
  const Rgba heat = macro_heat_colour(0.0025, 0.01, pal);
  EXPECT_NE(d.find(macro_format("r3 #{:02x}{:02x}{:02x}ff\n", rgba_channel(heat, 0), rgba_channel(heat, 1),
                                rgba_channel(heat, 2))),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("#f0f4faff +0.25%\n"), std::string::npos);
  EXPECT_NE(d.find("\u25B2 +1.25%\n"), std::string::npos);
  EXPECT_NE(d.find(" 20:30:00 ET\n"), std::string::npos);
  EXPECT_NE(d.find("S&P 500 (benchmark)"), std::string::npos);
  EXPECT_EQ(d.find("SPY and the sectors end on different dates"), std::string::npos);
  size_t amber_na = 0;
  for (const auto& o : p.ops) amber_na += o.kind == PaintKind::Text && o.text == "n/a" && o.colour == pal.amber;
  EXPECT_EQ(amber_na, 12u) << "SPY: 1d, 5d, 63d and LIVE; XLE: 5d, 63d; XLK: five value cells and LIVE";
  // Row tooltips by column.
  const HitArea* live_tip = nullptr;
  // A row has several hit areas with the same id and different hover texts, one of which must be
  // picked by its words and not by the id.
  const HitArea* ret_tip = nullptr;
  for (const auto& h : p.hits) {
    if (h.id == "sectors:row:XLK" && h.tooltip.find("LIVE change since") != std::string::npos) live_tip = &h;
    if (h.id == "sectors:row:XLE" && h.tooltip.find("Return over 1 day") != std::string::npos) ret_tip = &h;
  }
  ASSERT_TRUE(live_tip);
  EXPECT_NE(live_tip->tooltip.find("LIVE change since the previous close: n/a\n"), std::string::npos);
  ASSERT_TRUE(ret_tip);
  // The return shown is the record's 0.250%, although the two closes alone would give 10%. The
  // percentage comes from the record and the closes with their dates come from the series, where
  // days 0 and 1 are the first two days of 1970.
  EXPECT_NE(
      ret_tip->tooltip.find("XLE Energy\nReturn over 1 day: +0.250%\nFormula: close(t) / close(t - 1 sessions) - 1\n"
                            "close 10.00 on 1970-01-01 to close 11.00 on 1970-01-02\n"),
      std::string::npos)
      << ret_tip->tooltip;
  EXPECT_NE(ret_tip->tooltip.find("\nSample: 1 observation in the kept tail\n"), std::string::npos) << ret_tip->tooltip;
  // The top line's leading and lagging pairs stand out in strong text, coloured by sign.
  LeadersLaggards lists;
  lists.leaders = {{"XLE", 0.0123}};
  lists.laggards = {{"XLK", -0.02}, {"XLU", 0.0}};
  // `in.lists` is a pointer to a local, so the lists must stay alive until the last draw with
  // these inputs.
  in.lists = &lists;
  MacroPainter top;
  sectors_table_draw(top, 0, 0, 872, v, std::nullopt, in, pal);
  // The pairs have one decimal, unlike the two of the cells: 0.0123 becomes "+1.2%". Zero is
  // neither gain nor loss and takes the weak text colour.
  const struct {
    std::string_view text;
    Rgba colour;
  } pairs[] = {{"XLE +1.2%", pal.green}, {"XLK -2.0%", pal.orange}, {"XLU +0.0%", pal.weak_text}};
  for (const auto& c : pairs) {
    const auto op = std::find_if(top.ops.begin(), top.ops.end(), [&](const PaintOp& o) { return o.text == c.text; });
    ASSERT_NE(op, top.ops.end()) << c.text;
    EXPECT_EQ(op->font, FontFamily::Strong) << c.text;
    EXPECT_EQ(op->colour, c.colour) << c.text;
  }
  // The words before the pairs are plain labels in the text colour.
  for (const std::string_view word : {"leading", "lagging"}) {
    const auto op = std::find_if(top.ops.begin(), top.ops.end(), [&](const PaintOp& o) { return o.text == word; });
    ASSERT_NE(op, top.ops.end()) << word;
    EXPECT_EQ(op->colour, pal.text) << word;
  }
  // The width at 1,542 points: the table ends at 698 + 4 + 300 + 6 x 90 ... wide.
  MacroPainter wide;
  sectors_table_draw(wide, 0, 0, 1542, v, std::nullopt, in, pal);
  float right = 0;
  for (const auto& h : wide.hits) right = std::max(right, h.rect[0] + h.rect[2]);
  // The sum is 1,538, the given width less the 4 free points, with all six value columns at their
  // full extra 90.
  EXPECT_FLOAT_EQ(right, 38 + 300 + 70 + 4 * 164 + 174 + 200 + 100);
}

// A finished fit that knows one sector, XLE. The basis text goes into the card's `data_text`, and
// the tests vary it to bring the vintage badge in or out.
ModelSlot slot_with(std::vector<FactorExposure> betas, double r2, std::string basis) {
  ModelSlot s;
  s.started = true;
  ModelCard c;
  c.data_text = std::move(basis);
  ExposureSummary e;
  e.name = "XLE";
  e.factors = std::move(betas);
  e.r2 = r2;
  e.n = 500;
  e.window = "2024-01-01 to 2025-12-31";
  e.method = "OLS";
  c.exposures.push_back(e);
  s.card = c;
  return s;
}

TEST(SectorPanels, SensitivityBarsAndBadge) {
  const MacroPalette pal = dark();
  std::vector<FactorExposure> betas;
  // Six rows that differ only in their t value, each for one rule: 2.0 is just strong, 1.99 just
  // weak, 9.0 is beyond the bar's full length, 6.0 exactly on it, -3.0 points left, and 0.0 has no
  // bar.
  for (double t : {2.0, 1.99, 9.0, 6.0, -3.0, 0.0})
    betas.push_back({"VIX (index points)", "index points", 0.152, t, macro::FactorId::VixChg});
  // 0.149 lies just under the limit of 0.15 that brings the low-R2 line, yet is printed as "0.15".
  // The second slot below uses exactly 0.15 and must not show the line.
  const ModelSlot slot = slot_with(betas, 0.149, "available as-of: unadjusted close (price return), VIX only");
  SectorPanels ctx;
  ctx.model = &slot;
  MacroPainter p;
  sector_sensitivities_panel(p, 0, 0, 500, ctx, "XLE", pal);
  // Bars from the track's middle at 178: t/6 of 60 points, faded below |t| 2.
  std::vector<std::string> bars;
  // Bars and their tracks are both fills with radius 2. The track's faded border colour tells them
  // apart, so changing that colour in the panel would make tracks count as bars here.
  for (const auto& o : p.ops)
    if (o.kind == PaintKind::Fill && o.radius == 2 && o.colour != macro_fade(pal.card_border, 0.4f))
      bars.push_back(macro_format("{:.1f}+{:.1f}", double(o.rect[0]), double(o.rect[2])) +
                     (o.colour == pal.green    ? " green"
                      : o.colour == pal.orange ? " orange"
                                               : " faded"));
  // A bar is min(|t|, 6) / 6 of 60 points long: 2.0 gives 20, 1.99 gives 19.9 and 9.0 stops at 60.
  // A negative t ends at the middle, so -3.0 starts at 178 - 30 = 148. Five bars for six rows, as
  // the zero draws none.
  EXPECT_EQ(bars, (std::vector<std::string>{"178.0+20.0 green", "178.0+19.9 faded", "178.0+60.0 green",
                                            "178.0+60.0 green", "148.0+30.0 orange"}));
  const std::string d = macro_paint_dump(p);
  EXPECT_NE(d.find(" +0.152% per VIX pt\n"), std::string::npos);
  EXPECT_EQ(d.find("LATEST VINTAGE"), std::string::npos) << "an as-of card carries no revision badge";
  EXPECT_NE(d.find("Low R2: these factors explain little"), std::string::npos);
  bool strong = false, weak = false;
  for (const auto& h : p.hits) {
    strong |= h.tooltip.find("t-stat +2.00 (statistically distinguishable from zero)") != std::string::npos;
    weak |= h.tooltip.find("t-stat +1.99 (weak: not distinguishable from zero)") != std::string::npos;
    if (h.id.starts_with("sens:") && h.tooltip.find("\nt-stat ") != std::string::npos)
      EXPECT_EQ(h.tooltip_width, 360) << "a factor row's hover text wraps at 360 points";
  }
  EXPECT_TRUE(strong && weak);
  {
    // Each item of the panel stands the page's 6 points under the one before it: the first
    // 22-point row under the heading, the rows, the summary row, the low-R2 line; the
    // summary's items stand the page's 8 apart.
    const PaintOp* head = testing::text_op(p, "What it is sensitive to");
    ASSERT_NE(head, nullptr);
    std::vector<const HitArea*> rows;
    for (const HitArea& h : p.hits)
      if (h.id.starts_with("sens:VIX")) rows.push_back(&h);
    // The count has to hold before the spacing is checked, because the first and last rows are
    // read directly.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_FLOAT_EQ(rows[0]->rect[1], head->rect[1] + macro_line_height(head->size) + kLineGap);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_FLOAT_EQ(rows[i]->rect[1], rows[i - 1]->rect[1] + 22 + kLineGap);
    const HitArea* r2 = testing::hit_named(p, "sens:r2");
    const HitArea* n = testing::hit_named(p, "sens:n");
    const PaintOp* r2_value = testing::text_op(p, "0.15");
    const PaintOp* n_value = testing::text_op(p, "500");
    ASSERT_TRUE(r2 && n && r2_value && n_value);
    EXPECT_FLOAT_EQ(r2->rect[1], rows.back()->rect[1] + 22 + kLineGap);
    EXPECT_FLOAT_EQ(r2_value->rect[0], r2->rect[0] + r2->rect[2] + kItemGapX);
    EXPECT_FLOAT_EQ(n->rect[0], r2_value->rect[0] + r2_value->rect[2] + kItemGapX);
    EXPECT_FLOAT_EQ(n_value->rect[0], n->rect[0] + n->rect[2] + kItemGapX);
    const PaintOp* low = testing::text_op(p, "Low R2: these factors explain little of this sector's moves.");
    ASSERT_NE(low, nullptr);
    EXPECT_FLOAT_EQ(low->rect[1], r2->rect[1] + macro_line_height(kBodyPt) + kLineGap);
    // The summary's texts are plain labels of the page, in its body style.
    for (const char* t : {"R2", "0.15", "n", "500"}) {
      ASSERT_NE(testing::text_op(p, t), nullptr) << t;
      EXPECT_EQ(testing::text_op(p, t)->size, kBodyPt) << t;
    }
  }

  const ModelSlot latest = slot_with(betas, 0.15, "LATEST VINTAGE (revision-biased): adjusted close (total return)");
  // Same factors, other basis text and R2. The badge appears because of the text, and the low-R2
  // line goes because 0.15 is no longer below the limit.
  ctx.model = &latest;
  MacroPainter q;
  sector_sensitivities_panel(q, 0, 0, 500, ctx, "XLE", pal);
  EXPECT_NE(macro_paint_dump(q).find("LATEST VINTAGE"), std::string::npos);
  EXPECT_EQ(macro_paint_dump(q).find("Low R2"), std::string::npos);
  {
    const HitArea* badge = testing::hit_named(q, "sens:vintage");
    const PaintOp* n_value = testing::text_op(q, "500");
    ASSERT_TRUE(badge && n_value);
    EXPECT_FLOAT_EQ(badge->rect[0], n_value->rect[0] + n_value->rect[2] + kItemGapX);
    MacroPainter slim;  // too narrow for one line: the badge wraps under the row
    sector_sensitivities_panel(slim, 0, 0, 120, ctx, "XLE", pal);
    const HitArea* wrapped = testing::hit_named(slim, "sens:vintage");
    const HitArea* r2 = testing::hit_named(slim, "sens:r2");
    ASSERT_TRUE(wrapped && r2);
    EXPECT_FLOAT_EQ(wrapped->rect[0], 0);
    EXPECT_GT(wrapped->rect[1], r2->rect[1] + kLineGap);
  }
  MacroPainter none;
  // The model is finished but its card holds only XLE, so another ticker gets a sentence of its
  // own and not an endless "computing".
  sector_sensitivities_panel(none, 0, 0, 500, ctx, "XLK", pal);
  EXPECT_NE(macro_paint_dump(none).find("no fit for this sector (too few rows)."), std::string::npos);
  // Neither a card nor a running fit, just an error. The panel has to show the error's own words.
  ModelSlot failed;
  failed.error = "the factor panel has no days";
  ctx.model = &failed;
  MacroPainter f;
  sector_sensitivities_panel(f, 0, 0, 500, ctx, "XLE", pal);
  EXPECT_NE(macro_paint_dump(f).find("the factor panel has no days"), std::string::npos);

  EXPECT_EQ(factor_display_label("US HY OAS (bp)"), "HY spread");
  EXPECT_EQ(factor_display_label("US 10y yield (bp)"), "10y yield");
  EXPECT_EQ(factor_display_label("USD broad index"), "Dollar");
  // The leading "US" is dropped only when a name follows it. Alone it stays, as the label would
  // otherwise be empty.
  EXPECT_EQ(factor_display_label("US"), "US");
  EXPECT_EQ(factor_display_label("Brent spot (log-%)"), "Oil (Brent)");
  // A unit without a short form is passed through unchanged.
  EXPECT_EQ(unit_short_text("percentage points"), "percentage points");
  EXPECT_EQ(unit_short_text("log-percent"), "1% move");

  // A t that is not a finite number (an exact fit gives an infinite one): no bar, and the
  // row reads as weak evidence whatever its sign.
  std::vector<FactorExposure> odd;
  // Positive infinity is the case to watch: it would pass a plain test for |t| of at least 2 and
  // be called strong. NaN fails every comparison, so it has to be caught without relying on one.
  for (double t : {HUGE_VAL, -HUGE_VAL, std::nan("")})
    odd.push_back({"VIX (index points)", "index points", 0.152, t, macro::FactorId::VixChg});
  const ModelSlot unfit = slot_with(odd, 0.5, "available as-of: unadjusted close (price return), VIX only");
  ctx.model = &unfit;
  MacroPainter u;
  sector_sensitivities_panel(u, 0, 0, 500, ctx, "XLE", pal);
  size_t rows = 0;
  for (const auto& h : u.hits)
    if (h.id.starts_with("sens:VIX")) {
      ++rows;
      EXPECT_NE(h.tooltip.find(" (weak: not distinguishable from zero)"), std::string::npos) << h.tooltip;
    }
  // Makes sure the loop above did look at three rows, since it would also pass with none.
  EXPECT_EQ(rows, 3u);
  for (const auto& o : u.ops)
    EXPECT_FALSE(o.kind == PaintKind::Fill && o.radius == 2 && o.colour != macro_fade(pal.card_border, 0.4f))
        << "a bar of " << o.rect[2] << " points";
}

TEST(SectorPanels, WhatIfOrderAndRegimeRows) {
  const MacroPalette pal = dark();
  ModelSlot slot = slot_with({}, 0.5, "x");
  // Ranked by size without regard to sign, the first three are 6.2, -4.0 and -4.0. The two equal
  // moves keep their input order, S0 before S2, and 1.5 and 0.3 are left out.
  const double moves[] = {-4.0, 1.5, -4.0, 6.2, 0.3};
  for (size_t i = 0; i < 5; ++i) {
    ScenarioOutcome o;
    o.short_label = "S" + std::to_string(i);
    o.description = "long " + std::to_string(i);
    // The leading 1 or 0 says whether the move has a band, here from -1 to 1. S2 has none, so its
    // row must say so and not print the two limits that are still in the record.
    o.sectors = {{i != 2 ? 1 : 0, -1, 1, "XLE", moves[i]}};
    o.worst_status = uint8_t(i == 0 ? 1 : i == 2 ? 2 : 0);
    slot.card->partial.push_back(o);
  }
  SectorPanels ctx;
  ctx.model = &slot;
  MacroPainter p;
  sector_what_if_panel(p, 0, 0, 500, ctx, "XLE", pal);
  std::vector<std::string> labels;
  for (const auto& o : p.ops)
    if (o.kind == PaintKind::Text && o.text.starts_with("S") && o.text.size() == 2) labels.push_back(o.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"S3", "S0", "S2"}));
  const std::string d = macro_paint_dump(p);
  EXPECT_NE(d.find("EXTRAPOLATED, no band"), std::string::npos);
  EXPECT_EQ(testing::text_op(p, "EXTRAPOLATED, no band")->size, 14.5f) << "labels at the body size";
  EXPECT_EQ(testing::text_op(p, "S3")->size, 14.5f);
  EXPECT_NE(d.find("TAIL SHOCK"), std::string::npos);
  EXPECT_NE(d.find(" EXTRAPOLATED\n"), std::string::npos);
  EXPECT_NE(d.find("(2 sd band -1.0 to +1.0)"), std::string::npos);
  EXPECT_EQ(testing::text_op(p, "(2 sd band -1.0 to +1.0)")->size, 14.5f)
      << "the band is a weak label at the body size";
  EXPECT_EQ(p.hits.back().tooltip, "long 2\n") << "no flags: the long label and one line break";

  ModelSlot running;
  // A slot with a receiver but no card and no error counts as still running. No result is ever
  // sent on this channel, so the panel must say that it is computing.
  running.rx.emplace(import::one_shot_channel<ModelResult>().second);
  ctx.model = &running;
  MacroPainter c;
  sector_what_if_panel(c, 0, 0, 500, ctx, "XLE", pal);
  EXPECT_NE(macro_paint_dump(c).find(" computing\n"), std::string::npos);

  // A cell holds the rank, ticker, name, months, mean excess per month in percent, t value and the
  // share of months ahead of SPY. With 8 months the first group is below the 12 needed for a rank
  // and has none, which the panel marks as thin.
  std::vector<macro::RegimeSectorRanks> groups(3);
  groups[0].label = "Goldilocks";
  groups[0].cells = {{std::nullopt, "XLE", "Energy", 8, 0.5, 1.2, 0.625}};
  groups[1].label = "Stagflation";
  groups[1].cells = {{2, "XLE", "Energy", 30, -0.25, -1, 0.4}};
  groups[2].label = "Reflation";
  groups[2].cells = {{std::nullopt, "XLK", "Technology", 0, 0, 0, 0}};
  ctx.rule_groups = &groups;
  ctx.current_label = "Stagflation";
  MacroPainter r;
  sector_regime_history_panel(r, 0, 0, 500, ctx, "XLE", pal);
  const std::string rd = macro_paint_dump(r);
  // The labels are padded to 11 characters, the length of "Stagflation", so the columns after them
  // line up. "Goldilocks" has 10 and gets one blank; a search for it has to include that blank.
  EXPECT_NE(rd.find(" Goldilocks \n"), std::string::npos) << rd;
  EXPECT_NE(rd.find(macro_format("#{:02x}{:02x}{:02x}ff Stagflation\n", rgba_channel(pal.blue, 0),
                                 rgba_channel(pal.blue, 1), rgba_channel(pal.blue, 2))),
            std::string::npos)
      << rd;
  EXPECT_NE(rd.find(" thin\n"), std::string::npos);
  EXPECT_NE(rd.find(" now\n"), std::string::npos);
  ASSERT_NE(testing::text_op(r, "thin"), nullptr);
  EXPECT_EQ(testing::text_op(r, "thin")->size, 14.5f) << "the rows are labels at the body size";
  EXPECT_EQ(rd.find("Reflation"), std::string::npos) << "a group without the sector is skipped";
  // Rows add their hover areas in drawing order, so the last one belongs to Stagflation and the
  // one before it to Goldilocks. The share of 0.4 is printed as 40%.
  EXPECT_NE(r.hits.back().tooltip.find("30 months with this label, mean excess return over SPY -0.250%/month, t = "
                                       "-1.00, beat SPY in 40% of months."),
            std::string::npos);
  EXPECT_TRUE(r.hits[r.hits.size() - 2].tooltip.ends_with("% of months. Fewer than 12 months: not ranked."));
  ctx.rule_groups = nullptr;
  MacroPainter none;
  sector_regime_history_panel(none, 0, 0, 500, ctx, "XLE", pal);
  EXPECT_NE(macro_paint_dump(none).find("regime report unavailable, so no per-regime history."), std::string::npos);
  // Each panel's first item stands the page's 6 points under its heading row.
  for (const auto& [painter, title, first] :
       {std::tuple{&p, "Biggest what-if impacts", "S3"}, std::tuple{&r, "Regime history", "Goldilocks "}}) {
    const PaintOp* head = testing::text_op(*painter, title);
    const PaintOp* row = testing::text_op(*painter, first);
    ASSERT_TRUE(head && row) << title;
    EXPECT_FLOAT_EQ(row->rect[1], head->rect[1] + macro_line_height(head->size) + kLineGap) << title;
  }
  // The rows one under the other, the page's 6 points apart.
  for (const auto& [painter, a, b] :
       {std::tuple{&p, "S3", "S0"}, std::tuple{&p, "S0", "S2"}, std::tuple{&r, "Goldilocks ", "Stagflation"}}) {
    const PaintOp* upper = testing::text_op(*painter, a);
    const PaintOp* lower = testing::text_op(*painter, b);
    ASSERT_TRUE(upper && lower) << a;
    EXPECT_FLOAT_EQ(lower->rect[1], upper->rect[1] + macro_line_height(kBodyPt) + kLineGap) << a << " to " << b;
  }
}

// Goes through the page's life in order: no lake, lake loaded, card open, card closed, other
// clicks, and last a book without closes. The state is carried through, so the blocks cannot be
// moved about freely.
TEST(SectorsPage, SampleLakeWithXleOpen) {
  Folder lake;
  ASSERT_TRUE(testing::sample_lake_copy(lake.path, 7).has_value());
  auto spawns = std::make_shared<testing::Spawns>();
  // Background jobs are recorded by name but not run. The model therefore stays unfinished for the
  // whole test, which is what the "computing" texts below rely on.
  spawns->run_now = false;
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  s.page = MacroPage::Sectors;
  MacroPainter empty;
  sectors_page(empty, s, 1000, dark());
  EXPECT_NE(macro_paint_dump(empty).find("Loading the lake on a background worker."), std::string::npos);
  EXPECT_TRUE(spawns->names.empty()) << "the model waits for the lake";

  auto snap = lake_snapshot_load(lake.path, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap.has_value());
  // The book has to be taken before the next line moves the snapshot away; afterwards `snap` no
  // longer holds usable contents.
  s.book = snap->book;
  s.snapshot = std::move(*snap);
  s.lake_generation = 1;
  ASSERT_TRUE(macro_lake_done(s));
  ASSERT_TRUE(macro_page_click(s, "sectors:row:XLE"));
  MacroPainter p;
  macro_page_body(p, s, 1000, dark());
  // Painting the page with a lake present is what starts the model, exactly once. The earlier
  // paint without a lake started nothing.
  EXPECT_EQ(spawns->names, std::vector<std::string>{"qx-macro-model"});
  const std::string d = macro_paint_dump(p);
  for (const char* want : {"XLE  Energy", "Price versus SPY", "Relative strength line (sector / SPY)",
                           "What it is sensitive to", "fitting sensitivities on a background worker",
                           "Biggest what-if impacts", " computing\n", "Sector rotation", "LEADING", "close card"})
    EXPECT_NE(d.find(want), std::string::npos) << want;
  EXPECT_EQ(d.find(kSectorsHint), std::string::npos);
  {
    // The status row's returns are plain labels at the body size; the range labels are
    // the toolkit's selectable labels, the chosen range's alone shown selected, and
    // "close card" is the toolkit's standard button (checked below).
    EXPECT_EQ(testing::text_op(p, "3m"), nullptr) << "not painted look-alikes";
    for (const auto& [id, label] : {std::pair{"sectors:range:63", "3m"}, std::pair{"sectors:range:126", "6m"},
                                    std::pair{"sectors:range:252", "1y"}, std::pair{"sectors:range:10000", "max"}}) {
      const HitArea* r = nullptr;
      for (const HitArea& h : p.hits)
        if (h.id == id) r = &h;
      ASSERT_NE(r, nullptr) << id;
      EXPECT_EQ(r->control, HitControl::Selectable) << id;
      EXPECT_EQ(r->button, label);
      EXPECT_EQ(r->on, std::string(id) == "sectors:range:" + std::to_string(s.sectors.chart_sessions)) << id;
      EXPECT_EQ(r->rect[3], p.button_height);
    }
    const PaintOp* day = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("1d ")) day = &o;
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->size, 14.5f);
    // Items of a row stand the toolkit's 8 points apart: the four returns, and the four
    // range labels.
    std::vector<const PaintOp*> returns;
    // The outer loop runs over the periods, so the texts are collected from left to right whatever
    // the drawing order. The match on the first text's height leaves out texts on other rows that
    // begin the same way.
    for (const char* h : {"1d ", "5d ", "21d ", "63d "})
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.text.starts_with(h) && o.rect[1] == day->rect[1]) returns.push_back(&o);
    ASSERT_EQ(returns.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
      EXPECT_FLOAT_EQ(returns[i]->rect[0],
                      returns[i - 1]->rect[0] + p.measure(returns[i - 1]->text, kBodyPt, FontFamily::Proportional) + 8)
          << returns[i]->text;
    std::vector<const HitArea*> ranges;
    for (const char* id : {"sectors:range:63", "sectors:range:126", "sectors:range:252", "sectors:range:10000"})
      for (const HitArea& h : p.hits)
        if (h.id == id) ranges.push_back(&h);
    ASSERT_EQ(ranges.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
      EXPECT_FLOAT_EQ(ranges[i]->rect[0], ranges[i - 1]->rect[0] + ranges[i - 1]->rect[2] + 8) << i;
    // The price column, top to bottom: each heading row, the page's 6 points, its chart;
    // the 4 points of space between the price chart and the second heading.
    auto chart_top = [&](float height) {  // a chart's frame: radius 6, its height
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Fill && o.radius == 6.0f && o.rect[3] == height) return o.rect[1];
      // A lambda that returns a value cannot use ASSERT, so a missing chart is recorded as a
      // failure and -1 is returned, which no comparison below will accept.
      ADD_FAILURE() << height;
      return -1.0f;
    };
    const float price_heading = testing::text_op(p, "Price versus SPY")->rect[1];
    const float rs_heading = testing::text_op(p, "Relative strength line (sector / SPY)")->rect[1];
    // The heading row is as tall as its selectables, the heading centred on its middle.
    const float row_h = std::max(macro_line_height(14.5f), p.button_height);
    EXPECT_FLOAT_EQ(ranges[0]->rect[1], price_heading - (row_h - macro_line_height(14.5f)) / 2);
    EXPECT_FLOAT_EQ(chart_top(170), ranges[0]->rect[1] + row_h + 6);
    EXPECT_FLOAT_EQ(rs_heading, chart_top(170) + 170 + 4);
    EXPECT_FLOAT_EQ(chart_top(110), rs_heading + macro_line_height(14.5f) + 6);
  }
  {
    // The title row carries the card's text in a copy button at its right end (the card
    // is 1000 wide, its inner margin 12), not in a hover text of the title.
    const HitArea* copy = nullptr;
    for (const HitArea& h : p.hits) {
      if (h.id == "copy:sector") copy = &h;
      EXPECT_NE(h.id, "sectors:text");
    }
    ASSERT_NE(copy, nullptr);
    // The button ends at 988, the card's width less its inner margin.
    EXPECT_FLOAT_EQ(copy->rect[0] + copy->rect[2], 1000 - 12);
    for (const HitArea& h : p.hits)
      if (h.id == "sectors:row:XLE") EXPECT_EQ(h.tooltip_width, 380) << "a table row's hover text wraps at 380";
    const PaintOp* title = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text == "XLE  Energy") title = &o;
    ASSERT_NE(title, nullptr);
    // The title's middle is taken as 10 points below its top, and the button's middle may differ
    // from it by less than 4, as the two have different heights.
    EXPECT_LT(std::fabs(copy->rect[1] + copy->rect[3] / 2 - (title->rect[1] + 10)), 4) << "on the title's row";
    const RotationTrail* trail = nullptr;
    for (const RotationTrail& t : s.sectors.rotation.trails)
      if (t.ticker == "XLE") trail = &t;
    const macro::PriceEntry* xle = nullptr;
    for (const auto& e : s.book->entries)
      if (e.label == "XLE") xle = &e;
    ASSERT_NE(xle, nullptr);
    // The model is null because the fit has not run. The copied text must then be the one without
    // a fit.
    EXPECT_EQ(copy->copy, sector_detail_text(*xle, trail, nullptr));
    EXPECT_EQ(copy->tooltip, kCopyTip);
    ASSERT_TRUE(macro_view_click(s, "copy:sector"));
    MacroPainter copied;
    // The note about the copy shows up on the next paint, so the page is drawn again after the
    // click.
    macro_page_body(copied, s, 1000, dark());
    EXPECT_NE(macro_paint_dump(copied).find(" Copied\n"), std::string::npos);
  }
  {
    // The trail length is a drag field of whole weeks, 2 to 26: the card leaves its slot
    // after "Trail length"; the stepper's buttons are gone.
    const HitArea* field = nullptr;
    for (const HitArea& h : p.hits) {
      if (h.id == kTrailWeeksField) field = &h;
      EXPECT_FALSE(h.id.starts_with("sectors:weeks:")) << h.id;
    }
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->rect[2], kTrailWeeksFieldWidth);
    ASSERT_NE(testing::text_op(p, "Trail length"), nullptr);
    EXPECT_EQ(testing::text_op(p, "Trail length")->size, 14.5f) << "a plain label at the body size";
    EXPECT_EQ(d.find(" weeks\n"), std::string::npos) << "the field shows the weeks itself";
    // The note under the rotation chart is the next item of the card, the page's 6 points
    // below the chart's frame.
    const PaintOp* note = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("Trails: last")) note = &o;
    ASSERT_NE(note, nullptr);
    // Finds the lowest frame edge that is not below the note, which is the edge of the chart
    // directly above it. Frames further up the card lose against it.
    float chart_bottom = -1;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Fill && o.radius == 6.0f && o.rect[1] + o.rect[3] <= note->rect[1])
        chart_bottom = std::max(chart_bottom, o.rect[1] + o.rect[3]);
    EXPECT_FLOAT_EQ(note->rect[1], chart_bottom + kLineGap);
    // The typed number is signed and the result is not. It must be clamped before the conversion,
    // or -3 would become a huge number of weeks and end at 26 instead of 2.
    for (const auto& [typed, kept] : std::vector<std::pair<int64_t, uint64_t>>{
             {-3, 2}, {0, 2}, {1, 2}, {2, 2}, {12, 12}, {26, 26}, {27, 26}, {1000, 26}})
      EXPECT_EQ(rotation_trail_weeks_clamped(typed), kept) << typed;
  }
  {
    // "close card" is the toolkit's standard button, as tall as the painter's buttons.
    const HitArea* close = nullptr;
    for (const HitArea& h : p.hits)
      if (h.id == "sectors:close") close = &h;
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->button, "close card");
    EXPECT_EQ(close->rect[3], p.button_height);
    EXPECT_EQ(testing::text_op(p, "close card"), nullptr) << "the toolkit draws its label";
  }
  // A second frame does not start the model again; closing the card shows the hint.
  ASSERT_TRUE(macro_page_click(s, "sectors:close"));
  MacroPainter q;
  macro_page_body(q, s, 1000, dark());
  EXPECT_EQ(spawns->names.size(), 1u);
  EXPECT_NE(macro_paint_dump(q).find("Click a sector row"), std::string::npos);
  // A dot click picks the k-th drawn trail.
  ASSERT_TRUE(macro_page_click(s, "sectors:dot:2"));
  EXPECT_EQ(s.selected_sector, rotation_dot_ticker(s.sectors.rotation.trails, 2));
  ASSERT_TRUE(macro_page_click(s, "sectors:range:63"));
  EXPECT_EQ(s.sectors.chart_sessions, 63u);
  // A book without closes.
  for (auto& e : s.book->entries) e.has_close = 0;
  MacroPainter n;
  sectors_page(n, s, 1000, dark());
  EXPECT_NE(macro_paint_dump(n).find(kSectorsNoCloses), std::string::npos);
}

// The open card's regime history reads the lake's regime run: the sign rule's groups
// with the sector, the economy's label now in blue with "now"; a failed run gives the
// panel's reason.
TEST(SectorsPage, RegimeHistoryReadsTheLakesRegimeRun) {
  Folder lake;
  ASSERT_TRUE(testing::sample_lake_copy(lake.path, 7).has_value());
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.page = MacroPage::Sectors;
  auto snap = lake_snapshot_load(lake.path, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap.has_value());
  s.book = snap->book;
  s.snapshot = std::move(*snap);
  s.lake_generation = 1;
  ASSERT_TRUE(macro_page_click(s, "sectors:row:XLE"));
  auto run = std::make_shared<macro::RegimeRun>();
  run->ranks_by_quadrant.resize(3);
  run->ranks_by_quadrant[0].label = "Goldilocks";
  run->ranks_by_quadrant[0].cells = {{3, "XLE", "Energy", 40, 0.75, 2.1, 0.6}};
  run->ranks_by_quadrant[1].label = "Reflation";
  run->ranks_by_quadrant[1].cells = {{1, "XLE", "Energy", 25, -0.5, -1.4, 0.44}};
  run->ranks_by_quadrant[2].label = "Deflation";
  // This group has no XLE cell, so its label must not appear on XLE's card.
  run->ranks_by_quadrant[2].cells = {{2, "XLK", "Technology", 20, 0.1, 0.3, 0.5}};
  macro::FactorPair now;
  // The run names the present regime as an enum value, and the panel has to match it with the
  // group whose label is "Reflation".
  now.quadrant = macro::RegimeQuadrant::Reflation;
  run->factors = now;
  const MacroPalette pal = dark();
  // The paint dump writes a text's colour directly before the text, so the prefix and the label
  // together prove that this label is the blue one.
  const std::string blue = macro_format("#{:02x}{:02x}{:02x}ff ", rgba_channel(pal.blue, 0), rgba_channel(pal.blue, 1),
                                        rgba_channel(pal.blue, 2));
  const struct {
    const char* name;
    RegimeResult regime;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"a run with the sector",
       std::shared_ptr<const macro::RegimeRun>(run),
       {"Goldilocks \n", "+0.75% / month", "rank 3", blue + "Reflation  \n", " now\n", "-0.50% / month"},
       {"regime report unavailable", "Deflation"}},
      {"a failed run",
       std::string("no growth vintages"),
       {"regime report unavailable, so no per-regime history."},
       {"Goldilocks", "% / month"}},
  };
  for (const auto& c : cases) {
    // The result is either a run or the reason why there is none. Replacing it between paints is
    // enough; nothing else in the state has to be renewed.
    s.snapshot->regime = c.regime;
    MacroPainter p;
    sectors_page(p, s, 1000, pal);
    const std::string d = macro_paint_dump(p);
    ASSERT_NE(d.find("Regime history"), std::string::npos) << c.name;
    for (const std::string& want : c.present) EXPECT_NE(d.find(want), std::string::npos) << c.name << ": " << want;
    for (const std::string& not_want : c.absent)
      EXPECT_EQ(d.find(not_want), std::string::npos) << c.name << ": " << not_want;
  }
}

// The live column's scale: the largest live change of the twelve symbols, never below
// 0.5; the quote status reaches the LIVE tooltip.
TEST(SectorsPage, LiveScaleAndStatus) {
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  macro::FactorBook book = book_of({{"XLE", {10, 11}}, {"XLK", {5, 6}}, {"SPY", {100, 101}}});
  book.entries = {record("XLE", "Energy", 0.01, 1), record("XLK", "Technology", 0.02, 2)};
  s.book = book;
  const MacroPalette pal = dark();
  struct Case {
    std::optional<double> xle, other;
    double scale;
  };
  // A change of 0.2 is measured against the floor of 0.5. In the last case XLE's -1.5 sets the
  // scale by its size; if AAPL's 3.0 were counted, the scale would be 3.0 and the cell half as
  // strong.
  for (const Case c : {Case{std::nullopt, std::nullopt, 0.5}, Case{0.2, std::nullopt, 0.5}, Case{-1.5, 3.0, 1.5}}) {
    s.sectors_live = [c] {
      SectorsLive l;
      if (c.xle) l.quotes["XLE"] = {*c.xle, true, 1, 1'710'030'600'000};
      if (c.other) l.quotes["AAPL"] = {*c.other, true, 1, 1'710'030'600'000};  // not one of the twelve
      return l;
    };
    MacroPainter p;
    sectors_page(p, s, 1000, pal);
    // Without a quote there is no colour to look for. The case still checks that the page can be
    // painted with no live data.
    if (!c.xle) continue;
    const Rgba want = macro_heat_colour(*c.xle, c.scale, pal);
    bool found = false;
    // The width tells the live cell from the others. At this page width the columns get no extra
    // space, so return cells are at most 74 wide and the SPY-relative ones 84, while the live
    // column has 110.
    for (const auto& o : p.ops) found |= o.kind == PaintKind::Fill && o.colour == want && o.rect[2] > 90;
    EXPECT_TRUE(found) << c.scale;
  }
  // No quotes, just a status. It has to reach the hover text, as an empty cell alone would not say
  // why it is empty.
  s.sectors_live = [] { return SectorsLive{{}, "live market data is switched off"}; };
  MacroPainter off;
  sectors_page(off, s, 1000, pal);
  bool said = false;
  for (const auto& h : off.hits)
    said |= h.tooltip.ends_with("\nLIVE change: Unavailable. live market data is switched off");
  EXPECT_TRUE(said);
}

// The Period, Find and Sort row stands on the page above the table's card, 6 pt over its
// frame; the loading and no-closes notes are bare lines, with no card around them.
TEST(SectorsPage, ControlRowAboveTheTableCardAndBareNotes) {
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  const MacroPalette pal = dark();
  // Collects the card frames, which are the fills with radius 8; the charts use 6 and the bars 2.
  // An empty list therefore means that no card was drawn.
  auto frames = [](const MacroPainter& p) {
    std::vector<std::array<float, 4>> out;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Fill && o.radius == 8.0f) out.push_back(o.rect);
    return out;
  };
  struct Case {
    const char* name;
    bool book, closes;
    const char* note;
  };
  for (const Case c : {Case{"no lake yet", false, false, "Loading the lake on a background worker."},
                       Case{"no closes", true, false, "no sector ETF closes are recorded"}}) {
    // Clears the book left by the previous case, so that the state without a lake is tested as
    // such.
    s.book.reset();
    if (c.book) {
      macro::FactorBook book = book_of({{"XLE", {10, 11}}});
      book.entries = {record("XLE", "Energy", 0.01, 1)};
      // The series does hold closes, but the record says that it has none, and the record decides.
      book.entries[0].has_close = 0;
      s.book = book;
    }
    MacroPainter p;
    const float h = sectors_page(p, s, 1000, pal);
    EXPECT_NE(macro_paint_dump(p).find(c.note), std::string::npos) << c.name;
    EXPECT_TRUE(frames(p).empty()) << c.name << ": a bare line, no card";
    EXPECT_LT(h, 40) << c.name;
    if (!c.book) {
      // The lake's loading row: a spinner, then the note in the small weak text.
      const PaintOp* note = testing::text_op(p, c.note);
      ASSERT_NE(note, nullptr);
      EXPECT_EQ(note->size, kSmallPt);
      EXPECT_EQ(note->colour, pal.weak_text);
      EXPECT_GT(note->rect[0], 0) << "the spinner stands before the note";
      EXPECT_GT(p.ops.size(), 1u) << "the spinner is drawn";
    }
  }
  macro::FactorBook book = book_of({{"XLE", {10, 11}}, {"SPY", {100, 101}}});
  book.entries = {record("XLE", "Energy", 0.01, 1)};
  s.book = book;
  MacroPainter p;
  sectors_page(p, s, 1000, pal);
  const PaintOp* period = testing::text_op(p, "Period");
  ASSERT_NE(period, nullptr);
  // Plain labels at the body size, the period choices the toolkit's selectable labels;
  // "leading" and "lagging" are plain words in the text colour.
  EXPECT_EQ(period->size, 14.5f);
  EXPECT_EQ(testing::text_op(p, "Find")->size, 14.5f);
  EXPECT_EQ(testing::text_op(p, "Sort")->size, 14.5f);
  bool chosen_selectable = false;
  for (const HitArea& a : p.hits)
    if (a.id == "sectors:period:2") chosen_selectable = a.control == HitControl::Selectable && a.on;
  EXPECT_TRUE(chosen_selectable) << "21d, the chosen period";
  ASSERT_NE(testing::text_op(p, "leading"), nullptr);
  EXPECT_EQ(testing::text_op(p, "leading")->colour, pal.text);
  const auto f = frames(p);
  ASSERT_FALSE(f.empty());
  EXPECT_FLOAT_EQ(f[0][1], p.button_height + 6) << "the table card starts 6 pt under the button-tall control row";
  EXPECT_LT(period->rect[1], f[0][1]) << "the row stands above the card";
  EXPECT_EQ(period->rect[0], 0) << "at the page's left edge, not inside the card's margin";
}

// Without a seam the table reads the quote handle: the twelve symbols on the board copy
// (others ignored), their change, quote time and delay, and the feed's status line.
TEST(SectorsPage, LiveQuotesComeFromTheQuoteHandle) {
  MacroQuotesState q;
  EXPECT_EQ(sectors_live_from_quotes(q, 0).status, "live market data is switched off");
  q.enabled = true;
  EXPECT_EQ(sectors_live_from_quotes(q, 0).status, "connecting to Schwab market data") << "no worker yet";
  std::shared_ptr<macro::QuoteWorkerShared> shared;
  // Stands in for the real worker: nothing runs and nothing connects. The shared block is kept
  // outside as well, so that the test can later report the worker as finished.
  q.spawner = [&shared](macro::QuoteWorkerSettings) {
    macro::QuoteWorker w;
    w.shared = shared = std::make_shared<macro::QuoteWorkerShared>();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    return w;
  };
  macro_quotes_ensure_worker(q);
  EXPECT_EQ(sectors_live_from_quotes(q, 0).status, "connecting to Schwab market data") << "no quote yet";
  const int64_t t = 1'710'030'600'000;
  auto book = std::make_shared<macro::QuoteBook>();
  auto put = [&](const char* symbol, feed_schwab::QuoteRow row, int64_t arrived) {
    row.symbol = symbol;
    book->entries[symbol] = macro::QuoteEntry{row, {}, {}, std::nullopt, arrived};
  };
  feed_schwab::QuoteRow xle;
  // The quote is one second older than the trade, and the row arrives 3.9 seconds after the trade.
  // The different gaps show which times the result is made from.
  xle.last = 90.5, xle.percent_change = 1.25, xle.quote_time = t - 1'000, xle.trade_time = t;
  put("XLE", xle, t + 3'900);
  feed_schwab::QuoteRow spy;
  spy.bid = 500, spy.percent_change = -0.5;  // one side: no price, but its change is shown
  // This row has neither a quote time nor a trade time. Its change must still come through, with
  // the time marked unknown and a delay of 0 in place of a number counted from 1970.
  put("SPY", spy, t);
  feed_schwab::QuoteRow other;
  other.last = 1, other.percent_change = 4;
  put("AAPL", other, t);
  q.board.quotes = book;
  const SectorsLive live = sectors_live_from_quotes(q, t + 5'000);
  EXPECT_EQ(live.status, "") << "connected";
  ASSERT_EQ(live.quotes.size(), 2u) << "AAPL is not one of the twelve";
  const SectorLiveQuote& e = live.quotes.at("XLE");
  EXPECT_EQ(e.change_pct, std::optional<double>(1.25));
  EXPECT_TRUE(e.time_known);
  EXPECT_EQ(e.quote_ms, t) << "the later of the quote and trade times";
  // The delay runs from the quote's time to its arrival: 3.9 seconds, cut to 3. Measured up to the
  // present moment, passed as five seconds after the trade, it would be 5.
  EXPECT_EQ(e.delay_s, 3);
  const SectorLiveQuote& b = live.quotes.at("SPY");
  EXPECT_EQ(b.change_pct, std::optional<double>(-0.5));
  EXPECT_FALSE(b.time_known);
  EXPECT_EQ(b.delay_s, 0);
  // The page itself colours XLE's live cell by the handle's change.
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  macro::FactorBook fb = book_of({{"XLE", {10, 11}}, {"XLK", {5, 6}}, {"SPY", {100, 101}}});
  fb.entries = {record("XLE", "Energy", 0.01, 1), record("XLK", "Technology", 0.02, 2)};
  s.book = fb;
  // With no function set here the page reads the quote handle, the other source for the same
  // column.
  s.sectors_live = {};
  // From here on the handle lives in the page's state, and `q` must not be read again.
  s.quotes = std::move(q);
  const MacroPalette pal = dark();
  MacroPainter p;
  sectors_page(p, s, 1000, pal);
  // XLE's 1.25 is the largest change among the twelve, so it is also the scale and the cell has
  // its full colour. AAPL's 4 must not count.
  const Rgba want = macro_heat_colour(1.25, 1.25, pal);
  bool found = false;
  for (const auto& o : p.ops) found |= o.kind == PaintKind::Fill && o.colour == want && o.rect[2] > 90;
  EXPECT_TRUE(found) << "the live cell at the largest change of the twelve";

  // A worker that has ended changes the status from connected to unavailable, with the board's own
  // text as the reason, even though the last quotes are still on the board.
  shared->finished.store(true);
  s.quotes.board.status = "Schwab is not signed in";
  EXPECT_EQ(sectors_live_from_quotes(s.quotes, t).status,
            "Schwab market data is not available: Schwab is not signed in");
}

// Pins the copied text word by word, since people paste it elsewhere and a changed digit or line
// would go unnoticed on the page.
TEST(SectorsPage, DetailTextLines) {
  macro::PriceEntry e = record("XLE", "Energy", 0.0123);
  e.excess[0] = -0.001;
  // Momentum 99.94 is printed as 99.9 and lies below 100, while a strength of exactly 100 is on
  // the upper side, so the point is Weakening.
  RotationTrail t{"XLE", {{0, 100.0, 99.94}}};
  ModelCard m;
  ExposureSummary x;
  x.name = "XLE";
  x.r2 = 0.4567;
  x.n = 480;
  x.window = "2024-01-01 to 2025-12-31";
  // The beta is printed with three decimals and the t value with one. -2.25 is a tie that is exact
  // in binary, and it is rounded to the even digit, -2.2.
  x.factors = {{"VIX (index points)", "index points", -0.1234, -2.25, macro::FactorId::VixChg}};
  m.exposures = {x};
  EXPECT_EQ(sector_detail_text(e, &t, &m),
            "XLE Energy sector detail\nReturn 1d: n/a | vs SPY -0.10%\nReturn 5d: n/a | vs SPY n/a\n"
            "Return 21d: +1.23% | vs SPY +0.23%\nReturn 63d: n/a | vs SPY n/a\n"
            "Rotation: Weakening (RS 100.0, momentum 99.9)\nFit: R2 0.457, n 480, 2024-01-01 to 2025-12-31\n"
            "  VIX (index points): -0.123% per index points, t -2.2\n"
            "Source: yahoo split-adjusted closes; betas qx-macro-exposure (latest-vintage FRED history). Descriptive, "
            "not a forecast.");
  // With a trail that has no points and no model, the rotation and fit lines are left out
  // entirely: the source line follows directly on the last return.
  RotationTrail empty{"XLE", {}};
  EXPECT_TRUE(sector_detail_text(e, &empty, nullptr)
                  .ends_with("vs SPY n/a\nSource: yahoo split-adjusted closes; betas "
                             "qx-macro-exposure (latest-vintage FRED history). "
                             "Descriptive, not a forecast."));
}

}  // namespace
}  // namespace qx::macro_ui
