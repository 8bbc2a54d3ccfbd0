// The daily factor panel built from rows handed in, without a lake.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/exposure/panel.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/select.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

// Nanoseconds in a day, since observation times are counted in nanoseconds and the panel counts in
// days.
constexpr int64_t kDay = 86'400'000'000'000;

// Rows per source folder; mode 1 leaves out latest-vintage publication as the lake does.
class FakeRows final : public PanelRowSource {
 public:
  std::map<std::string, std::vector<MacroObservation>, std::less<>> rows;
  std::map<std::string, std::string, std::less<>> failures;
  // load is const but must record its calls, hence mutable; the order of entries is what the tests
  // compare.
  mutable std::vector<std::pair<std::string, uint8_t>> calls;

  // The cutoff argument is ignored, so rows are withheld by mode alone. The call is logged before
  // a failure is returned, so failed loads are recorded too.
  std::expected<std::vector<MacroObservation>, std::string> load(std::string_view source, int64_t,
                                                                 uint8_t mode) const override {
    calls.emplace_back(std::string(source), mode);
    if (auto f = failures.find(source); f != failures.end()) return std::unexpected(f->second);
    std::vector<MacroObservation> out;
    // A source without rows returns an empty list and no error, which lets a test tell a gap from
    // a failed read.
    if (auto it = rows.find(source); it != rows.end())
      for (const auto& r : it->second)
        if (mode != 1 || r.publication != 3) out.push_back(r);
    return out;
  }

  void add(const std::string& source, const std::string& key, int64_t day, double v, uint8_t publication = 0,
           uint32_t quality = 0, int64_t batch = 1, int64_t time_of_day = 0) {
    // time_of_day moves the first timestamp only; the other four stay at the following midnight.
    MacroObservation r = observation_new(key, day * kDay + time_of_day, day * kDay + kDay, day * kDay + kDay,
                                         day * kDay + kDay, day * kDay + kDay, v, nullptr, publication);
    r.quality = quality;
    r.batch_id = batch;
    // Rows keep the order they were added in and are not sorted, which the same-day test relies
    // on.
    rows[source].push_back(r);
  }
};

// Two SPY series: the tests expect the first when latest vintage is off and the second when it is
// on.
const std::string kSpyClose = "SPY|lin|D|CLOSE|split|USD";
const std::string kSpyAdj = "SPY|lin|D|ADJCLOSE|split+dividend|USD";

// Monday 2024-01-01 is day 19723.
constexpr int64_t kMon = 19723;

FakeRows week() {
  FakeRows f;
  // Plain closes start at 100 and adjusted ones at 90, so a value alone reveals which series a
  // panel used. VIX rises by 2 a day, and the FRED rows are marked as latest vintage.
  for (int d = 0; d < 5; ++d) {
    f.add("yahoo", kSpyClose, kMon + d, 100 + d);
    f.add("yahoo", kSpyAdj, kMon + d, 90 + d);
    f.add("cboe", "VIX_CLOSE|lin|D", kMon + d, 15 + 2 * d);
    f.add("fred", "DGS10|lin|D", kMon + d, 4.0 + 0.01 * d, 3, 16);
  }
  f.add("yahoo", "XLE|lin|D|CLOSE|split|USD", kMon, 80);
  f.add("yahoo", "XLE|lin|D|CLOSE|split|USD", kMon + 1, 0);  // not a price
  f.add("yahoo", "XLE|lin|D|CLOSE|split|USD", kMon + 2, 82);
  f.add("yahoo", "XLE|lin|D|CLOSE|split|USD", kMon + 3, 83);
  f.add("yahoo", "XLE|lin|D|CLOSE|split|USD", kMon + 5, 99);  // Saturday: no SPY close
  f.add("fred", "T10Y2Y|lin|D", kMon, -0.35, 3);
  f.add("fred", "T10Y2Y|lin|D", kMon + 1, -0.30, 3);
  f.add("fred", "DTWEXBGS|lin|D", kMon, 100, 3);
  f.add("fred", "DTWEXBGS|lin|D", kMon + 1, 101, 3);
  f.add("fred", "DCOILBRENTEU|lin|D", kMon, 80, 3);
  // A zero oil price has no logarithm, so this day's percentage change cannot be formed.
  f.add("fred", "DCOILBRENTEU|lin|D", kMon + 1, 0, 3);
  return f;
}

TEST(FactorPanel, AvailableAsOfKeepsVixOnly) {
  FakeRows f = week();
  auto p = exposure_factor_panel(f, false, kCutoffEverythingNs);
  ASSERT_TRUE(p.has_value()) << exposure_error_text(p.error());
  // SPY's closes set the day axis, so the Saturday that only XLE has adds no day.
  EXPECT_EQ(p->days, (std::vector<int64_t>{kMon, kMon + 1, kMon + 2, kMon + 3, kMon + 4}));
  EXPECT_FALSE(p->latest_vintage);
  EXPECT_EQ(p->cutoff_ns, kCutoffEverythingNs);
  // yahoo, cboe and fred once each, in mode 1
  EXPECT_EQ(f.calls, (std::vector<std::pair<std::string, uint8_t>>{{"yahoo", 1}, {"cboe", 1}, {"fred", 1}}));
  // The FRED rows here are all latest vintage and are left out, so VIX is the one factor with
  // levels.
  ASSERT_EQ(p->levels.size(), 1u);
  EXPECT_EQ(p->changes.at(FactorId::VixChg)[2], 2.0);
  EXPECT_TRUE(std::isnan(p->changes.at(FactorId::VixChg)[0]));
  // gaps: ten sector closes (XLE present), then the five FRED factors excluded
  ASSERT_EQ(p->gaps.size(), 15u);
  EXPECT_EQ(p->gaps[0].series, "XLB|lin|D|CLOSE|split|USD");
  EXPECT_EQ(p->gaps[0].reason, "no rows at this cutoff");
  // The FRED gaps follow the ten sector gaps. Their reason is the exclusion and not "no rows",
  // although the source handed back no FRED rows in this mode.
  EXPECT_EQ(p->gaps[10].series, "fred:DGS10|lin|D");
  EXPECT_EQ(p->gaps[10].reason, "latest-vintage evidence: excluded from the available information set");
  EXPECT_EQ(p->gaps[14].series, "fred:BAMLH0A0HYM2|lin|D");

  // XLE: the zero price is NaN and blanks its row's and the next row's returns;
  // the Saturday close is never placed; a missing day stays NaN (no filling forward).
  const auto& xle = p->closes.at("XLE").values;
  EXPECT_EQ(xle[0], 80);
  EXPECT_TRUE(std::isnan(xle[1]));
  EXPECT_TRUE(std::isnan(xle[4]));
  const auto& r = p->returns.at("XLE");
  EXPECT_TRUE(std::isnan(r[1]) && std::isnan(r[2]) && std::isnan(r[4]));
  // Wednesday and Thursday are the only two neighbouring days with valid XLE prices, so this is
  // its single return.
  EXPECT_DOUBLE_EQ(r[3], std::log(83.0 / 82.0));
  EXPECT_DOUBLE_EQ(p->returns.at("SPY")[1], std::log(101.0 / 100.0));
}

TEST(FactorPanel, LatestVintageChangeRules) {
  FakeRows f = week();
  auto p = exposure_factor_panel(f, true, kCutoffEverythingNs);
  ASSERT_TRUE(p.has_value());
  // 90 and not 100: latest-vintage mode reads the adjusted series.
  EXPECT_DOUBLE_EQ(p->closes.at("SPY").values[0], 90);
  EXPECT_EQ(p->closes.count("XLE"), 0u);  // only the unadjusted XLE series was recorded
  EXPECT_EQ(p->levels.size(), 5u);        // HY OAS has no rows
  EXPECT_EQ(p->gaps.back().series, "fred:BAMLH0A0HYM2|lin|D");
  EXPECT_EQ(p->gaps.back().reason, "no rows at this cutoff");
  // The spread goes from -0.35 to -0.30 percent, which is 5 basis points; the level itself stays
  // in percent, as the next line shows.
  EXPECT_NEAR(p->changes.at(FactorId::Curve2s10sChgBp)[1], 5.0, 1e-9);
  EXPECT_EQ(p->levels.at(FactorId::Curve2s10sChgBp).values[0], -0.35);
  // The move is 1 basis point. The expected value repeats the conversion step by step because
  // EXPECT_EQ leaves no room for rounding.
  EXPECT_EQ(p->changes.at(FactorId::Us10yChgBp)[1], ((4.01 - 4.0) * 0.01) / 0.0001);
  EXPECT_DOUBLE_EQ(p->changes.at(FactorId::UsdBroadPct)[1], 100 * std::log(1.01));
  EXPECT_TRUE(std::isnan(p->changes.at(FactorId::BrentPct)[1]));
  // The mark is kept per column, so VIX stays unmarked even in a panel built from latest-vintage
  // data.
  EXPECT_TRUE(p->levels.at(FactorId::Us10yChgBp).latest_vintage);
  EXPECT_FALSE(p->levels.at(FactorId::VixChg).latest_vintage);
  EXPECT_EQ(p->levels.at(FactorId::VixChg).batch_ids[0], 1);
}

TEST(FactorPanel, SameDayRowsLastWinsMarkCountsAll) {
  FakeRows f;
  // Both rows fall on the same day, this one at midnight and the next at 01:00. The later one
  // supplies value 101 and batch 8, while this one's quality of 16 still marks the column.
  f.add("yahoo", kSpyClose, kMon, 100, 0, 16, 7);
  f.add("yahoo", kSpyClose, kMon, 101, 0, 0, 8, 3600 * 1'000'000'000LL);
  f.add("yahoo", kSpyClose, kMon - 1, 99);  // earlier in time, later in the rows
  auto p = exposure_factor_panel(f, false, kCutoffEverythingNs);
  ASSERT_TRUE(p.has_value());
  // Days come out ascending although the earlier day was added last.
  EXPECT_EQ(p->days, (std::vector<int64_t>{kMon - 1, kMon}));
  EXPECT_EQ(p->closes.at("SPY").values[1], 101);
  EXPECT_EQ(p->closes.at("SPY").batch_ids[1], 8);
  EXPECT_TRUE(p->closes.at("SPY").latest_vintage);
  // no cboe rows: a gap, and the panel stands
  EXPECT_EQ(p->gaps[11].series, "cboe:VIX_CLOSE|lin|D");
  EXPECT_EQ(p->gaps[11].reason, "no rows at this cutoff");
}

TEST(FactorPanel, Refusals) {
  FakeRows none;
  auto a = exposure_factor_panel(none, true, kCutoffEverythingNs);
  ASSERT_FALSE(a.has_value());
  // SPY is required because it supplies the days; other absent series become gaps. The error names
  // the series for the mode asked for, here the adjusted one.
  EXPECT_EQ(exposure_error_text(a.error()), "missing series SPY|lin|D|ADJCLOSE|split+dividend|USD");

  FakeRows nan_only;
  // A row exists but holds no usable price, and that is refused just like having no row.
  nan_only.add("yahoo", kSpyClose, kMon, std::nan(""));
  auto b = exposure_factor_panel(nan_only, false, kCutoffEverythingNs);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), ExposureError::missing_series(kSpyClose));

  FakeRows broken = week();
  // A source that fails to read refuses the whole panel instead of becoming a gap, so a broken
  // file cannot pass for missing data.
  broken.failures["fred"] = "cannot read fred/part-0.parquet";
  auto c = exposure_factor_panel(broken, true, kCutoffEverythingNs);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(exposure_error_text(c.error()), "lake: cannot read fred/part-0.parquet");
}

TEST(FactorPanel, DaysBefore1970FloorAndEmptyLake) {
  FakeRows f;
  // One nanosecond before 1970 belongs to day -1. Integer division that truncates toward zero
  // would put it on day 0.
  MacroObservation r = observation_new(kSpyClose, -1, 0, 0, 0, 0, 50, nullptr, 0);
  f.rows["yahoo"].push_back(r);
  auto p = exposure_factor_panel(f, false, kCutoffEverythingNs);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->days, (std::vector<int64_t>{-1}));
  EXPECT_EQ(panel_day_text(p->days, 0), "1969-12-31");

  // A root that does not exist reads as an empty lake, so the error is the missing SPY series and
  // not a lake failure.
  auto lake = exposure_factor_panel(MacroLake{"/nonexistent-lake-root-for-test", 0}, false, kCutoffEverythingNs);
  ASSERT_FALSE(lake.has_value());
  EXPECT_EQ(exposure_error_text(lake.error()), "missing series SPY|lin|D|CLOSE|split|USD");
}

// The sample lake's closes are found in both modes: the split-adjusted closes as
// available, the split-and-dividend adjusted closes as latest vintage.
TEST(FactorPanel, SampleLakePricesInBothModes) {
  test::TempDir dir;
  ASSERT_TRUE(macro_sample_lake_write(dir.path().string(), 7));
  const MacroLake lake{dir.path().string(), 0};
  for (bool latest : {false, true}) {
    auto p = exposure_factor_panel(lake, latest, kCutoffEverythingNs);
    ASSERT_TRUE(p.has_value()) << exposure_error_text(p.error());
    // Both modes must find the same number of days, although each reads a different SPY series.
    EXPECT_EQ(p->days.size(), 320u) << latest;
    ASSERT_TRUE(p->closes.count("SPY")) << latest;
  }
}

TEST(FactorPanel, AsOfQueriesAndDayTexts) {
  const std::vector<int64_t> days = {0, 19723};
  EXPECT_EQ(panel_day_text(days, 0), "1970-01-01");
  EXPECT_EQ(panel_day_text(days, 1), "2024-01-01");
  std::map<FactorId, PanelColumn> levels;
  levels[FactorId::VixChg].values.assign(12, std::nan(""));
  // The only level sits at index 8: asking at 10 looks back to it, while 7 has nothing at or
  // before it and gives no value, as does a factor that is absent.
  levels[FactorId::VixChg].values[8] = 21;
  EXPECT_EQ(factor_level_asof(levels, FactorId::VixChg, 10), 21.0);
  EXPECT_EQ(factor_level_asof(levels, FactorId::VixChg, 7), std::nullopt);
  EXPECT_EQ(factor_level_asof(levels, FactorId::BrentPct, 10), std::nullopt);
  std::map<std::string, PanelColumn> closes;
  closes["XLK"].values = {5, std::nan(""), 6};
  // Index 1 is NaN and falls back to the 5 before it, while index 2 uses its own 6. This look-back
  // is for queries; the panel's columns themselves keep their gaps.
  EXPECT_EQ(close_asof(closes, "XLK", 1), 5.0);
  EXPECT_EQ(close_asof(closes, "XLK", 2), 6.0);
}

}  // namespace
}  // namespace qx::macro
