// Labels, latency sentence, refusal names, errors and the warm-up start.
#include <gtest/gtest.h>

#include "backtest/error.hpp"
#include "backtest/text.hpp"

namespace qx::backtest {
namespace {

// Times in these tests are nanoseconds since the Unix epoch, in UTC, so a day is 86,400 seconds
// times 10^9.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kMs = 1'000'000;
// 2024-01-03 00:00 UTC
constexpr int64_t kJan3 = 19'725 * kDay;

// The end of a range is exclusive, so the label shows the millisecond before it: an end at 3000 ms
// past midnight prints as 00:00:02.999. The day count is of calendar dates touched, not of 24-hour
// spans: 25 hours from midnight end at 00:59:59.999 on the next date and count as 2 days.
TEST(RangeLabel, DaysTimesAndErrors) {
  const struct {
    int64_t start, end;
    const char* text;
  } cases[] = {
      {kJan3, kJan3 + 2 * kDay, "3 Jan 2024 00:00 to 4 Jan 2024 23:59:59.999 UTC (2 days)"},
      {kJan3, kJan3 + kDay, "3 Jan 2024 00:00 to 3 Jan 2024 23:59:59.999 UTC (1 day)"},
      {kJan3, kJan3 + 25 * 3600 * 1000 * kMs, "3 Jan 2024 00:00 to 4 Jan 2024 00:59:59.999 UTC (2 days)"},
      {kJan3 + (9 * 3600 + 30 * 60) * 1000 * kMs, kJan3 + (16 * 3600) * 1000 * kMs,
       "3 Jan 2024 09:30:00 to 3 Jan 2024 15:59:59.999 UTC (1 day)"},
      {kJan3 + 1500 * kMs, kJan3 + 3000 * kMs, "3 Jan 2024 00:00:01.500 to 3 Jan 2024 00:00:02.999 UTC (1 day)"},
  };
  for (const auto& c : cases) {
    auto r = backtest_range_label(c.start, c.end);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.text);
  }
  // Because the end is exclusive, equal bounds make an empty range, which is refused with both raw
  // values in the message.
  EXPECT_EQ(backtest_range_label(5, 5).error(), "start (5) must be before end (5)");
}

TEST(LatencyText, TrailingZerosGo) {
  // Nanoseconds become milliseconds with up to six decimals, so a single nanosecond still shows as
  // 0.000001, while 2'000'000 loses its decimal point along with the zeros.
  const std::pair<uint64_t, const char*> cases[] = {{250'000, "0.25"}, {2'000'000, "2"}, {1, "0.000001"}, {0, "0"}};
  for (const auto& [ns, ms] : cases)
    EXPECT_EQ(latency_text(ns),
              std::string("Orders reach the paper venue ") + ms + " ms after the market event that triggered them");
}

TEST(RejectNames, CodesAndOthers) {
  EXPECT_EQ(reject_reason_name(1), "MaxPosition");
  EXPECT_EQ(reject_reason_name(7), "UnknownInstrument");
  EXPECT_EQ(reject_reason_name(11), "EngineUnavailable");
  EXPECT_EQ(reject_reason_name(40), "NoRoute");
  EXPECT_EQ(reject_reason_name(52), "ProtectionBusy");
  // A code without a name comes back as its decimal digits, and so does 0.
  EXPECT_EQ(reject_reason_name(17), "17");
  EXPECT_EQ(reject_reason_name(0), "0");
}

TEST(BacktestErrors, DisplayTexts) {
  EXPECT_EQ(backtest_error_text(BacktestError::cancelled()), "backtest cancelled");
  // A plain message carries no prefix, so an empty one stays empty, whereas a configuration error
  // keeps its prefix even with nothing after it.
  EXPECT_EQ(backtest_error_text(BacktestError::message("")), "");
  EXPECT_EQ(backtest_error_text(BacktestError::config("")), "backtest configuration error: ");
  const std::string runaway = backtest_error_text(BacktestError::failed(kRunawayText));
  // The prefix with its colon and space takes 17 characters and the runaway sentence 76, so
  // rewording either changes this number.
  EXPECT_EQ(runaway.size(), 93u);
  EXPECT_EQ(runaway.rfind("backtest_failed: ", 0), 0u);
  EXPECT_EQ(backtest_error_text(BacktestError::strategy_core("x")), "backtest strategy core error: x");
  EXPECT_EQ(backtest_error_text(BacktestError::io(2)), "backtest I/O error: No such file or directory");
  // A missing recording is the user's message; other feed failures keep the layer.
  EXPECT_EQ(backtest_error_text(feed_error_to_backtest(feed::FeedError::config("replay: no recording of x"))),
            "replay: no recording of x");
  EXPECT_EQ(feed_error_to_backtest(feed::FeedError::protocol("bad")).kind, BacktestErrorKind::Feed);
}

TEST(WarmupStart, CalendarDaysBeforeTheSessionDay) {
  const core::SessionSpec utc{core::ZoneKind::Utc, 0, 0, 1440, 0};
  // Zero warm-up days still moves the start back, from 5 ms into the session day to that session's
  // opening.
  EXPECT_EQ(warmup_start_time(utc, kJan3 + 5 * kMs, 0), kJan3);
  EXPECT_EQ(warmup_start_time(utc, kJan3 + 5 * kMs, 1), kJan3 - kDay);
  // A New York session from 09:30 to 16:00 in January (UTC-5): opens 14:30 UTC.
  const core::SessionSpec ny{core::ZoneKind::NewYork, 0, 570, 960, 0};
  // 15:00 UTC is 10:00 in New York, inside the session of 3 January; two calendar days back gives
  // 1 January at 14:30 UTC, a public holiday that counts like any other day.
  EXPECT_EQ(warmup_start_time(ny, kJan3 + 15 * 3600 * 1000 * kMs, 2), kJan3 - 2 * kDay + (14 * 60 + 30) * 60'000 * kMs);
}

TEST(QuotedLiteral, Escapes) {
  EXPECT_EQ(quoted_literal(""), "\"\"");
  // The explicit length of 10 keeps the zero byte and the x after it, which a plain C string would
  // cut off.
  EXPECT_EQ(quoted_literal(std::string("a\"b\\c\t\n\r\0x", 10)), "\"a\\\"b\\\\c\\t\\n\\r\\0x\"");
  EXPECT_EQ(quoted_literal("\x01"), "\"\\u{1}\"");
  // Characters that do not print: a C1 control, a zero-width space, a soft hyphen.
  EXPECT_EQ(quoted_literal("\xC2\x85|\xE2\x80\x8B|\xC2\xAD|\xC3\xA9"), "\"\\u{85}|\\u{200b}|\\u{ad}|\xC3\xA9\"");
}

}  // namespace
}  // namespace qx::backtest
