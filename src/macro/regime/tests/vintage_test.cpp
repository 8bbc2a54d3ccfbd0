// The vintage book: which vintage each period has as public at a cutoff, the bounds,
// the period keys and the rows that never reach the book.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/lake/select.hpp"
#include "macro/regime/vintage.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kDay = kNsPerDay;

int64_t month_start(int64_t y, unsigned m) {
  return days_from_civil(y, m, 1) * kDay;
}

MacroObservation row(std::string_view key, int64_t start, int64_t end, int64_t released, int64_t vintage, double v,
                     uint8_t status = 0, uint64_t batch = 1, uint8_t publication = 0) {
  MacroObservation r = observation_new(key, start, end, released, vintage, vintage, v, nullptr, publication);
  r.status = status;
  r.batch_id = int64_t(batch);
  return r;
}

// Three months of one series, each with two or three vintages; rows out of order.
std::vector<MacroObservation> sample_rows() {
  const int64_t jan = month_start(2024, 1), feb = month_start(2024, 2), mar = month_start(2024, 3),
                apr = month_start(2024, 4);
  const std::string k = "CPIAUCSL|lin|M";
  return {
      row(k, feb, mar, mar + 10 * kDay, mar + 10 * kDay, 2.0, 0, 2),
      row(k, jan, feb, feb + 10 * kDay, feb + 10 * kDay, 1.0, 0, 1),
      row(k, jan, feb, feb + 10 * kDay, mar + 10 * kDay, 1.1, 0, 2),  // revised a month later
      row(k, jan, feb, feb + 10 * kDay, apr + 10 * kDay, 1.2, 0, 3),
      row(k, feb, mar, mar + 10 * kDay, apr + 10 * kDay, 2.1, 0, 3),
      row(k, mar, apr, apr + 10 * kDay, apr + 10 * kDay, 3.0, 0, 3),
      // never in the book: a null, a NaN and an infinity, each the newest vintage
      row(k, mar, apr, apr + 10 * kDay, apr + 20 * kDay, 9.0, 1, 4),
      row(k, mar, apr, apr + 10 * kDay, apr + 20 * kDay, std::nan(""), 0, 4),
      row(k, mar, apr, apr + 10 * kDay, apr + 20 * kDay, std::numeric_limits<double>::infinity(), 0, 4),
      row("ICSA", jan, jan + 7 * kDay, jan + 12 * kDay, jan + 12 * kDay, 200000, 0, 5, 1),
  };
}

TEST(VintageBook, GroupsByNativeIdSortedAndDropsUnusableRows) {
  const VintageBook book = vintage_book_from_rows(sample_rows());
  ASSERT_EQ(book.size(), 2u);
  const auto& cpi = book.at("CPIAUCSL");
  ASSERT_EQ(cpi.size(), 6u);
  std::vector<double> values;
  for (const auto& o : cpi) values.push_back(o.value);
  EXPECT_EQ(values, (std::vector<double>{1.0, 1.1, 1.2, 2.0, 2.1, 3.0}));
  EXPECT_TRUE(cpi[0].archived);
  // a key without '|' is its own id; publication 1 is not an archived record
  ASSERT_EQ(book.at("ICSA").size(), 1u);
  EXPECT_FALSE(book.at("ICSA")[0].archived);
  EXPECT_EQ(book.at("ICSA")[0].batch_id, 5u);
  EXPECT_TRUE(vintage_book_from_rows({}).empty());
}

// The value of each month at a cutoff, by cutoff.
TEST(VintageBook, EachPeriodTakesItsNewestVintagePublicAtTheCutoff) {
  const VintageBook book = vintage_book_from_rows(sample_rows());
  const int64_t feb = month_start(2024, 2), mar = month_start(2024, 3), apr = month_start(2024, 4);
  struct Case {
    int64_t cutoff;
    std::vector<double> values;
    std::vector<int64_t> keys;
  };
  const int64_t jan_key = 2024 * 12;
  const Case cases[] = {
      {feb + 10 * kDay - 1, {}, {}},
      {feb + 10 * kDay, {1.0}, {jan_key}},  // public from exactly the cutoff
      {mar + 10 * kDay - 1, {1.0}, {jan_key}},
      {mar + 10 * kDay, {1.1, 2.0}, {jan_key, jan_key + 1}},
      {apr + 10 * kDay, {1.2, 2.1, 3.0}, {jan_key, jan_key + 1, jan_key + 2}},
      {std::numeric_limits<int64_t>::max(), {1.2, 2.1, 3.0}, {jan_key, jan_key + 1, jan_key + 2}},
  };
  for (const Case& c : cases) {
    const auto got = vintage_series_at_cutoff(book, "CPIAUCSL", c.cutoff, month_start(2000, 1), month_key);
    std::vector<double> values;
    std::vector<int64_t> keys;
    for (const PeriodValue& p : got) values.push_back(p.value), keys.push_back(p.key);
    EXPECT_EQ(values, c.values) << c.cutoff;
    EXPECT_EQ(keys, c.keys) << c.cutoff;
  }
  EXPECT_TRUE(vintage_series_at_cutoff(book, "PAYEMS", apr * 2, 0, month_key).empty());
}

TEST(VintageBook, LowerBoundIncludesAPeriodStartingExactlyThere) {
  const VintageBook book = vintage_book_from_rows(sample_rows());
  const int64_t feb = month_start(2024, 2);
  const int64_t all = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(vintage_series_at_cutoff(book, "CPIAUCSL", all, feb, month_key).size(), 2u);
  EXPECT_EQ(vintage_series_at_cutoff(book, "CPIAUCSL", all, feb + 1, month_key).size(), 1u);
  const int64_t jan = month_start(2024, 1);
  EXPECT_EQ(vintage_series_at_cutoff(book, "CPIAUCSL", all, jan, month_key).size(), 3u);
  EXPECT_EQ(vintage_series_at_cutoff(book, "CPIAUCSL", all, jan + 1, month_key).size(), 2u);
}

// Equal vintage times: the later public_from wins; with both equal, the later row.
TEST(VintageBook, TiesGoToTheLaterPublicFromThenTheLaterRow) {
  const int64_t jan = month_start(2024, 1), feb = month_start(2024, 2);
  const int64_t v = feb + 5 * kDay;
  // public_from = max(first release, vintage): 4.0 is public from v + 2 days
  const std::vector<MacroObservation> rows = {
      row("X", jan, feb, v + 2 * kDay, v, 4.0, 0, 1),
      row("X", jan, feb, v, v, 3.0, 0, 2),
      row("X", feb, feb + 29 * kDay, v, v, 5.0, 0, 3),
      row("X", feb, feb + 29 * kDay, v, v, 6.0, 0, 4),
  };
  const VintageBook book = vintage_book_from_rows(rows);
  ASSERT_EQ(book.at("X")[0].public_from, v);
  ASSERT_EQ(book.at("X")[1].public_from, v + 2 * kDay);
  auto at = [&](int64_t c) { return vintage_series_at_cutoff(book, "X", c, 0, month_key); };
  ASSERT_EQ(at(v).size(), 2u);
  EXPECT_EQ(at(v)[0].value, 3.0);
  EXPECT_EQ(at(v)[1].value, 6.0);
  EXPECT_EQ(at(v)[1].batch_id, 4u);
  EXPECT_EQ(at(v + 2 * kDay)[0].value, 4.0);
  EXPECT_EQ(at(v + 2 * kDay)[0].public_from, v + 2 * kDay);
}

// Keys from the calendar, before and after 1970, months and weeks consecutive.
TEST(VintageBook, PeriodKeys) {
  auto obs = [](int64_t start, int64_t end) { return VintageObservation{start, end, 0, 0, 0, 0, false}; };
  EXPECT_EQ(month_key(obs(month_start(1969, 12), 0)), 1969 * 12 + 11);
  EXPECT_EQ(month_key(obs(month_start(1970, 1) - 1, 0)), 1969 * 12 + 11);
  EXPECT_EQ(month_key(obs(month_start(2024, 3), 0)), 2024 * 12 + 2);
  EXPECT_EQ(month_key(obs(month_start(2024, 1), 0)) - month_key(obs(month_start(2023, 12), 0)), 1);
  EXPECT_EQ(quarter_key(obs(month_start(2024, 3), 0)), 2024 * 4);
  EXPECT_EQ(quarter_key(obs(month_start(2024, 4), 0)), 2024 * 4 + 1);
  EXPECT_EQ(quarter_key(obs(month_start(1969, 12), 0)), 1969 * 4 + 3);
  // day -1 is in week -1; day 6 in week 0, day 7 in week 1
  EXPECT_EQ(week_key(obs(0, -1)), -1);
  EXPECT_EQ(week_key(obs(0, -kDay)), -1);
  EXPECT_EQ(week_key(obs(0, 6 * kDay + kDay - 1)), 0);
  EXPECT_EQ(week_key(obs(0, 7 * kDay)), 1);
}

}  // namespace
}  // namespace qx::macro
