// The export window's typed dates and default file names.
#include <gtest/gtest.h>

#include <climits>

#include "export/export.hpp"

namespace qx::exporter {
namespace {

// Export times are nanoseconds since the Unix epoch, so a day is 86,400 seconds times
// 1,000,000,000.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t k20240301 = 19'783 * kDay;  // days from 1970-01-01 to 2024-03-01

// A row with valid false sets ns and has_time only as filler, since the loop compares them only
// for texts that should parse and do.
TEST(ExportTime, TypedDatesAndTimes) {
  struct Case {
    const char* text;
    bool valid;
    int64_t ns;
    bool has_time;
  };
  // 09:30 is 34,200 seconds past midnight.
  const int64_t h930 = k20240301 + 9 * 3'600'000'000'000 + 30 * 60'000'000'000;
  // Blanks at either end, U+00A0 and U+3000 among them, and trailing z or Z are dropped; a sign
  // before a number is accepted, so the minutes "-0" count as 0. The "\xC2\xA0" literal is closed
  // before the date because a hex escape takes every hex digit after it and would swallow "2024".
  const Case cases[] = {
      {"2024-03-01", true, k20240301, false},
      {" 2024-03-01Z ", true, k20240301, false},
      {"\xC2\xA0"
       "2024-03-01zZ\xE3\x80\x80",
       true, k20240301, false},
      // a broken sequence is text, not white space, and does not swallow the byte after it
      {"\xE2\x80X2024-03-01", false, 0, false},
      {"2024-03-01\xE2\x80Q", false, 0, false},
      {"+2024-+03-01", true, k20240301, false},
      {"2024-03-01T09:30", true, h930, true},
      {"2024-03-01 09:30:00", true, h930, true},
      {"2024-03-01t09:30", false, 0, false},
      {"2024-03-01T09:30:59Z", true, h930 + 59'000'000'000, true},
      {"2024-03-01T+09:-0", true, k20240301 + 9 * 3'600'000'000'000, true},
      {"1970-01-01", true, 0, false},
      // the last second a 64-bit count of nanoseconds holds, and the first past it
      {"2262-04-11T23:47:16", true, 9'223'372'036'000'000'000, true},
      {"2262-04-11T23:47:17", false, 0, false},
      {"2262-04-12", false, 0, false},
      {"9999-12-31", false, 0, false},
      {"2024-02-29", true, k20240301 - kDay, false},
      {"2024-02-30", false, 0, false},
      {"2023-02-29", false, 0, false},
      {"2024-13-01", false, 0, false},
      {"1969-12-31", false, 0, false},
      {"10000-01-01", false, 0, false},
      {"2024-03-01T24:00", false, 0, false},
      {"2024-03-01T09:60", false, 0, false},
      {"2024-03-01T09:30:00:00", false, 0, false},
      {"2024-03-01T", false, 0, false},
      {"2024-03-01T09", false, 0, false},
      {"2024-03-01T09:", false, 0, false},
      {"2024-03", false, 0, false},
      {"2024-03-01-02", false, 0, false},
      {"2024/03/01", false, 0, false},
      {"", false, 0, false},
      {"2024-03-0x", false, 0, false},
      {"2024-03-01T99999999999999999999:00", false, 0, false},
  };
  for (const Case& c : cases) {
    const ExportTime t = parse_export_time(c.text);
    EXPECT_EQ(t.valid, c.valid) << c.text;
    // A wrong verdict has already failed above, so no second failure is added for a time that was
    // never produced.
    if (!c.valid || !t.valid) continue;
    EXPECT_EQ(t.ns, c.ns) << c.text;
    EXPECT_EQ(t.has_time, c.has_time) << c.text;
  }
}

// A range end is exclusive. A date without a time therefore ends at the next midnight, while a
// typed 00:00 ends at that very midnight and leaves the day out; has_time is what tells the two
// apart.
TEST(ExportTime, ABareEndDateIncludesItsDayATypedTimeIsTheEnd) {
  const struct {
    std::string to;
    int64_t end;
  } cases[] = {
      {"2024-03-01", k20240301 + kDay},
      {" 2024-03-01Z ", k20240301 + kDay},
      {"2024-03-01T09:30", k20240301 + 9 * 3'600'000'000'000 + 1'800'000'000'000},
      {"2024-03-01 23:59:59", k20240301 + kDay - 1'000'000'000},
      {"2024-03-01T00:00", k20240301},
  };
  for (const auto& c : cases) {
    const ExportTime t = parse_export_time(c.to);
    ASSERT_TRUE(t.valid) << c.to;
    EXPECT_EQ(export_range_end(t), c.end) << c.to;
  }
  // The last day nanoseconds reach ends past them: the range runs to the last one (found by fuzzing).
  const ExportTime last = parse_export_time("2262-4-11");
  ASSERT_TRUE(last.valid);
  // The midnight after 2262-04-11 is 9,223,372,800 seconds, past the 9,223,372,036 that fit, so
  // the end is clamped instead of wrapping to a negative time.
  EXPECT_EQ(export_range_end(last), INT64_MAX);
}

TEST(ExportTime, CivilDaysRoundTripAndClamp) {
  // The range runs from before year 0 to past year 10000, and the stride of 997 days lands on
  // varied months and days.
  for (int64_t d = -800'000; d <= 3'000'000; d += 997) {
    const CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
  }
  EXPECT_EQ(days_from_civil(2024, 3, 1), 19'783);
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  // These day counts give years beyond 32 bits, so the result stops at the last or first day of
  // the extreme year.
  EXPECT_EQ(civil_from_days(INT64_MAX), (CivilDate{INT32_MAX, 12, 31}));
  EXPECT_EQ(civil_from_days(INT64_MIN), (CivilDate{INT32_MIN, 1, 1}));
  // Fractions of a second round down, also before 1970: -1 ns belongs to 23:59:59 of the day
  // before, not to 00:00:00.
  EXPECT_EQ(export_time_text(k20240301 + 3'723'999'999'999), "2024-03-01T01:02:03Z");
  EXPECT_EQ(export_time_text(-1), "1969-12-31T23:59:59Z");
}

TEST(ExportFileName, VenueSymbolDatasetAndInclusiveDates) {
  struct Case {
    uint8_t venue;
    const char* symbol;
    ExportDataset dataset;
    int64_t from, to;
    const char* want;
  };
  // The second date is the day of the last nanosecond inside the range, to - 1: an end of exactly
  // one day stays on 0301, one nanosecond more gives 0302. An empty or reversed range repeats the
  // first date, even for INT64_MIN, where to - 1 would overflow. In symbols "/" and "." become
  // "_", so ".." cannot act as a path.
  const Case cases[] = {
      {33, "ES", ExportDataset::Trades, k20240301, k20240301 + kDay, "imported_ES_trades_20240301_20240301.parquet"},
      {3, "BTC/USD", ExportDataset::Bars, k20240301, k20240301 + kDay + 1,
       "coinbase_BTC_USD_bars_20240301_20240302.parquet"},
      {99, "X", ExportDataset::Book, k20240301, k20240301, "unknown_X_book_20240301_20240301.parquet"},
      {1, "..", ExportDataset::Trades, -1, 0, "synth____trades_19691231_19691231.parquet"},
      {22, "BTCUSDT", ExportDataset::Book, 0, INT64_MIN, "binance_BTCUSDT_book_19700101_19700101.parquet"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(export_file_name(c.venue, c.symbol, c.dataset, c.from, c.to), c.want) << c.symbol;
}

}  // namespace
}  // namespace qx::exporter
