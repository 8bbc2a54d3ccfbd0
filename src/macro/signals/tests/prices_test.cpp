// Sector prices: split-like restatements snapped and applied to older days, other
// corrections quarantined, the as-of basis blind to versions vintaged after the cutoff,
// notes, volumes and the close on or before a day.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "macro/core/dates.hpp"
#include "macro/signals/prices.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kDay = kNsPerDay;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Rows {
  std::vector<MacroObservation> rows;
  std::map<std::string, SharedText> keys;
  // A row of `ticker`'s `field` for `day`, public at the day's end, vintaged `vintage_lag`
  // days later and ingested at `ingested` (days).
  void add(const std::string& ticker, const std::string& field, int64_t day, double value, int64_t ingested,
           int64_t vintage_lag = 0, uint8_t status = 0) {
    const std::string key = ticker + "|lin|D|" + field + "|split|USD";
    auto& k = keys[key];
    if (!k) k = std::make_shared<const std::string>(key);
    MacroObservation r;
    r.series_key = k;
    r.period_start = day * kDay;
    r.period_end = (day + 1) * kDay;
    r.published_at = r.period_end;
    r.vintage_at = r.published_at + vintage_lag * kDay;
    r.ingested_at = ingested * kDay;
    r.value = value;
    r.status = status;
    rows.push_back(r);
  }
};

constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

TEST(SectorPrices, RestatementRatiosSnapOrQuarantine) {
  struct Case {
    double r;
    bool split;
    double snapped;
    const char* shown;
  };
  const Case cases[] = {
      {0.5, true, 0.5, "0.5000"},        {1.5, true, 1.5, "1.5000"}, {2.0 / 3, true, 2.0 / 3, "0.6667"},
      {1.46, true, 19.0 / 13, "1.4615"}, {1.44, false, 0, nullptr},  {1.45, false, 0, nullptr},
      {1.47, false, 0, nullptr},         {21, false, 0, nullptr},    {0.04, false, 0, nullptr},
      {1.03, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    Rows in;
    // day 10 is delivered again at the new scale on day 30; days 1..9 only once, on day 20
    for (int64_t d = 1; d < 10; ++d) in.add("XLE", "CLOSE", d, 100, 20);
    in.add("XLE", "CLOSE", 10, 100, 20);
    in.add("XLE", "CLOSE", 10, 100 * c.r, 30);
    in.add("XLE", "CLOSE", 11, 100 * c.r, 30);
    const auto out = sector_prices_from_lake(in.rows, PriceBasis::AvailableAsOf, kAll);
    const TickerColumns& t = out.series.at("XLE");
    ASSERT_EQ(out.notes.size(), 1u) << c.r;
    if (c.split) {
      EXPECT_EQ(split_snap_ratio(c.r), c.snapped) << c.r;
      ASSERT_EQ(t.days.size(), 11u) << c.r;
      for (size_t i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(t.close[i], 100 * c.snapped) << c.r;
      EXPECT_DOUBLE_EQ(t.close[9], 100 * c.r) << "day 10's last version is already on the new scale";
      EXPECT_EQ(out.notes[0], std::string("XLE: kept, not dropped. 1 split-like restatement (ratio ") + c.shown +
                                  ") applied to 9 older day(s) so returns stay continuous (split-adjusted close); 0 "
                                  "corrected date(s) quarantined; 1 restated day seen");
    } else {
      EXPECT_FALSE(split_like_ratio(c.r)) << c.r;
      ASSERT_EQ(t.days.size(), 10u) << c.r;
      EXPECT_EQ(std::find(t.days.begin(), t.days.end(), 10), t.days.end()) << c.r;
      EXPECT_EQ(out.notes[0],
                "XLE: kept, not dropped. 0 split-like restatement(s) (ratio n/a) applied to 0 older day(s) so returns "
                "stay continuous (split-adjusted close); 1 corrected date quarantined; 0 restated day(s) seen")
          << c.r;
    }
    // the latest-vintage basis repairs nothing: the newest version stands
    Rows adj;
    adj.add("XLE", "ADJCLOSE", 10, 100, 20);
    adj.add("XLE", "ADJCLOSE", 10, 100 * c.r, 30);
    const auto latest = sector_prices_from_lake(adj.rows, PriceBasis::LatestVintage, kAll);
    EXPECT_TRUE(latest.notes.empty());
    EXPECT_EQ(latest.series.at("XLE").close, std::vector<double>{100 * c.r});
  }
}

TEST(SectorPrices, GroupsByRoundedRatioAndTiesGoToTheLarger) {
  Rows in;
  for (int64_t d = 1; d <= 4; ++d) in.add("XLB", "CLOSE", d, 100, 20);
  // under one time: 0.5 and 0.49996 round alike (k 5000) and outvote 1.5
  in.add("XLB", "CLOSE", 1, 50, 30);
  in.add("XLB", "CLOSE", 2, 49.996, 30);
  in.add("XLB", "CLOSE", 3, 150, 30);
  auto out = sector_prices_from_lake(in.rows, PriceBasis::AvailableAsOf, kAll);
  EXPECT_NE(out.notes.at(0).find("1 split-like restatement (ratio 0.5000)"), std::string::npos) << out.notes[0];
  EXPECT_NE(out.notes[0].find("3 restated day(s) seen"), std::string::npos);
  Rows tie;
  for (int64_t d = 1; d <= 3; ++d) tie.add("XLB", "CLOSE", d, 100, 20);
  tie.add("XLB", "CLOSE", 1, 50, 30);
  tie.add("XLB", "CLOSE", 2, 150, 30);
  out = sector_prices_from_lake(tie.rows, PriceBasis::AvailableAsOf, kAll);
  EXPECT_NE(out.notes.at(0).find("(ratio 1.5000)"), std::string::npos) << out.notes[0];
}

TEST(SectorPrices, TinyChangesEqualTimesAndNonPositiveCloses) {
  Rows in;
  in.add("XLK", "CLOSE", 1, 100, 20);
  in.add("XLK", "CLOSE", 1, 100.00000001, 30);
  in.add("XLK", "CLOSE", 2, 10, 20);
  in.add("XLK", "CLOSE", 2, 11, 20);       // same ingestion and vintage: the later row closes
  in.add("XLK", "CLOSE", 3, 0, 20);        // a zero close leaves the columns
  in.add("XLK", "CLOSE", 4, 7, 20, 0, 1);  // no usable value
  in.add("XLK", "VOLUME", 2, 5e6, 20);
  in.add("XLK", "VOLUME", 2, 6e6, 20);  // equal times: the later row wins
  in.add("XLK", "VOLUME", 9, 1e6, 20);  // no price that day
  in.add("XLK", "close", 5, 9, 20);     // another case is another field
  MacroObservation three = in.rows.front();
  three.series_key = std::make_shared<const std::string>("XLK|lin|D");
  in.rows.push_back(three);
  auto out = sector_prices_from_lake(in.rows, PriceBasis::AvailableAsOf, kAll);
  const TickerColumns& t = out.series.at("XLK");
  // 11 after 10 is a correction, whatever the times: day 2 is quarantined
  EXPECT_EQ(t.days, (std::vector<int64_t>{1}));
  EXPECT_EQ(t.close[0], 100.00000001);
  EXPECT_TRUE(std::isnan(t.volume[0]));
  ASSERT_EQ(out.notes.size(), 1u);
  EXPECT_NE(out.notes[0].find("1 corrected date quarantined"), std::string::npos);
  // on the latest-vintage basis the same rows keep day 2, closed by the later row
  for (auto& r : in.rows)
    if (*r.series_key == "XLK|lin|D|CLOSE|split|USD")
      r.series_key = std::make_shared<const std::string>("XLK|lin|D|ADJCLOSE|split|USD");
  out = sector_prices_from_lake(in.rows, PriceBasis::LatestVintage, kAll);
  const TickerColumns& l = out.series.at("XLK");
  EXPECT_EQ(l.days, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(l.close[1], 11);
  EXPECT_EQ(l.volume[1], 6e6);
  EXPECT_TRUE(out.notes.empty());
}

TEST(SectorPrices, AsOfBasisIgnoresVersionsVintagedAfterTheCutoff) {
  // A re-fetch of old days after a split is first-released long ago but vintaged today:
  // at a cutoff before that vintage the older closes must be unchanged.
  Rows in;
  for (int64_t d = 1; d <= 5; ++d) in.add("XLF", "CLOSE", d, 100 + double(d), 10);
  for (int64_t d = 1; d <= 5; ++d) in.add("XLF", "CLOSE", d, (100 + double(d)) / 2, 40, 30);
  const int64_t before = 20 * kDay;
  const auto early = sector_prices_from_lake(in.rows, PriceBasis::AvailableAsOf, before);
  EXPECT_TRUE(early.notes.empty());
  EXPECT_EQ(early.series.at("XLF").close, (std::vector<double>{101, 102, 103, 104, 105}));
  // the same rows cut only at first release would have halved every older close
  const auto late = sector_prices_from_lake(in.rows, PriceBasis::AvailableAsOf, kAll);
  EXPECT_EQ(late.series.at("XLF").close, (std::vector<double>{50.5, 51, 51.5, 52, 52.5}));
  EXPECT_NE(late.notes.at(0).find("applied to 0 older day(s) so returns stay continuous (split-adjusted close); 0 "
                                  "corrected date(s) quarantined; 5 restated day(s) seen"),
            std::string::npos)
      << late.notes[0];
}

TEST(SectorPrices, EmptySourceNotesAndCloseOnOrBefore) {
  const SectorPrices empty = sector_prices_assemble({}, 0, PriceBasis::AvailableAsOf, kAll);
  ASSERT_EQ(empty.notes.size(), 13u);
  EXPECT_EQ(empty.notes[0], "no CLOSE rows in the yahoo partition at this cutoff");
  EXPECT_EQ(empty.notes[1], "XLB: no CLOSE rows, so it is LEFT OUT of the rotation and backtest");
  EXPECT_EQ(empty.notes[12], "SPY: no CLOSE rows, so it is LEFT OUT of the rotation and backtest");
  auto missing = sector_prices_load("/nonexistent/lake/root", PriceBasis::LatestVintage, kAll);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->rows_in_source, 0u);
  EXPECT_EQ(missing->notes.at(0), "no ADJCLOSE rows in the yahoo partition at this cutoff");
  EXPECT_EQ(price_basis_text(PriceBasis::LatestVintage),
            "LATEST VINTAGE (revision-biased): adjusted close (total return)");

  Rows in;
  in.add("SPY", "CLOSE", 100, 400, 200);
  in.add("SPY", "CLOSE", 110, 410, 200);
  in.add("ZZZ", "CLOSE", 100, 1, 200);
  const SectorPrices p = sector_prices_assemble(in.rows, in.rows.size(), PriceBasis::AvailableAsOf, kAll);
  EXPECT_EQ(p.notes.size(), 11u);
  EXPECT_TRUE(p.series.contains("ZZZ"));
  struct Probe {
    int64_t day, gap;
    double want;
  };
  const Probe probes[] = {{99, 5, kNaN}, {100, 0, 400}, {105, 5, 400}, {106, 5, kNaN}, {113, 5, 410}, {120, 9, kNaN}};
  for (const Probe& q : probes) {
    const double got = close_on_or_before(p, "SPY", q.day, q.gap);
    if (std::isnan(q.want))
      EXPECT_TRUE(std::isnan(got)) << q.day;
    else
      EXPECT_EQ(got, q.want) << q.day;
  }
  EXPECT_TRUE(std::isnan(close_on_or_before(p, "XLB", 105, 5)));
}

}  // namespace
}  // namespace qx::macro
