/*
 * Turns typed interval text into bars or refusals and checks the labels written for a number of
 * seconds. The parsing tables pass through one helper that flattens a result into a short string,
 * so accepted bars and error texts compare the same way. Further tests take the products to the
 * edges of 32 and 64 bits. The last test joins both directions by formatting a length and parsing
 * the label again.
 */
#include "scene/nav/interval.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace qx::scene {
namespace {

constexpr const char* kUnitHint = " is not an interval unit (use s, m, h, D, W, M, ms, us, T or R)";

// "kind:payload" for a bar, or "!message" for a refusal.
std::string outcome(std::string_view text) {
  auto r = parse_interval(text);
  if (!r) return "!" + interval_error_text(r.error());
  // Nanosecond bars carry their length in param2; the other kinds tested here carry a count or
  // seconds in param.
  const uint64_t payload = r->kind == kBarNanos ? static_cast<uint64_t>(r->param2) : r->param;
  const char* name = r->kind == kBarTime     ? "time"
                     : r->kind == kBarSecond ? "second"
                     : r->kind == kBarTick   ? "tick"
                     : r->kind == kBarRange  ? "range"
                     : r->kind == kBarNanos  ? "nanos"
                                             : "other";
  return std::string(name) + ":" + std::to_string(payload);
}

// Whole minutes and longer become time bars counted in seconds, as do second counts from 60 up, so
// 60s equals 1m while 15s stays a second bar. Unit case is ignored except for M and m: 1M is 30
// days (2592000 s) and 1m is 60 s. Commas around the digits are dropped. Seconds must fit 32 bits:
// 71582788 minutes is 4294967280, just under 4294967295.
TEST(IntervalParse, AcceptedSpellings) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"5", "time:300"},
      {"  15 ", "time:900"},
      {"\xC2\xA0"
       "15\xE3\x80\x80",
       "time:900"},  // no-break and ideographic spaces trim too
      {"71582788", "time:4294967280"},
      {"15s", "second:15"},
      {"60s", "time:60"},
      {"90S", "time:90"},
      {"1sec", "second:1"},
      {"1SEC", "second:1"},
      {"1h", "time:3600"},
      {"1H", "time:3600"},
      {"1D", "time:86400"},
      {"1d", "time:86400"},
      {"1W", "time:604800"},
      {"1M", "time:2592000"},
      {"1m", "time:60"},
      {"2min", "time:120"},
      {"2MIN", "time:120"},
      {"100ms", "nanos:100000000"},
      {"100MS", "nanos:100000000"},
      {"500us", "nanos:500000"},
      {"500\xC2\xB5s", "nanos:500000"},
      {"500\xC2\xB5S", "nanos:500000"},
      {"7ns", "nanos:7"},
      {"7NS", "nanos:7"},
      {"100T", "tick:100"},
      {"100t", "tick:100"},
      {"20R", "range:20"},
      {"4294967295T", "tick:4294967295"},
      {"5,", "time:300"},
      {",5", "time:300"},
      {",,5,,s", "second:5"},
      {"007", "time:420"},
      {"1657M", "time:4294944000"},
      {"9223372036854ms", "nanos:9223372036854000000"},
      {"9223372036854775807ns", "nanos:9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << "input [" << c.text << "]";
}

TEST(IntervalParse, EveryRefusalText) {
  const std::string unit = kUnitHint;
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"", "!type an interval such as 5, 15s, 100ms, 1h or 1D"},
      {"   \t", "!type an interval such as 5, 15s, 100ms, 1h or 1D"},
      {"abc", "!abc does not start with a number"},
      {"  abc  ", "!abc does not start with a number"},
      {"-5", "!-5 does not start with a number"},
      {"1.5h", "!1.5 is not a whole number"},
      {"1,000", "!1,000 is not a whole number"},
      {",", "!, is not a whole number"},
      {"123456789012345678901", "!123456789012345678901 is not a whole number"},
      {"18446744073709551616s", "!18446744073709551616 is not a whole number"},
      {"0", "!an interval cannot be zero"},
      {"0s", "!an interval cannot be zero"},
      {"0T", "!an interval cannot be zero"},
      {",0,", "!an interval cannot be zero"},
      {"0zz", "!an interval cannot be zero"},
      {"71582789", "!that interval is too long"},
      {"50000D", "!that interval is too long"},
      {"1658M", "!that interval is too long"},
      {"18446744073709551615W", "!that interval is too long"},
      {"4294967296s", "!that interval is too long"},
      {"5x", "!x" + unit},
      {"5 m", "! m" + unit},
      {"5mm", "!mm" + unit},
      {"5hours", "!hours" + unit},
      {"5Mo", "!Mo" + unit},
      {"5\xC2\xB5", "!\xC2\xB5" + unit},
      {"4294967296T", "!that many trades per bar is too many"},
      {"4294967296R", "!that range is too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << "input [" << c.text << "]";
}

// The microsecond and millisecond products leave 64 bits at different counts;
// both edges refuse cleanly, and nanosecond spans the bar type cannot hold
// (above 2^63 - 1) are refused the same way instead of turning negative.
TEST(IntervalParse, NanosecondOverflowEdges) {
  EXPECT_EQ(outcome("18446744073709552ms"), "!that interval is too long");
  EXPECT_EQ(outcome("18446744073709552us"), "!that interval is too long");
  EXPECT_EQ(outcome("18446744073710ms"), "!that interval is too long");
  // This product, 18446744073709000000, still fits an unsigned 64-bit value but is above 2^63 - 1,
  // so a check for unsigned wraparound alone would let it through.
  EXPECT_EQ(outcome("18446744073709ms"), "!that interval is too long");
  EXPECT_EQ(outcome("9223372036855ms"), "!that interval is too long");
  // The largest whole microsecond count that fits: one more gives 9223372036854776000, past
  // 9223372036854775807.
  EXPECT_EQ(outcome("9223372036854775us"), "nanos:9223372036854775000");
  EXPECT_EQ(outcome("9223372036854776us"), "!that interval is too long");
  EXPECT_EQ(outcome("9223372036854775808ns"), "!that interval is too long");
}

TEST(IntervalParse, CheckedSeconds) {
  EXPECT_EQ(interval_checked_seconds(71582788, 60).value(), 4294967280u);
  EXPECT_EQ(interval_checked_seconds(4294967295u, 1).value(), 4294967295u);
  EXPECT_FALSE(interval_checked_seconds(4294967296u, 1).has_value());
  // The product wraps past 64 bits here, so the limit has to hold for the true product and not
  // just the wrapped one.
  EXPECT_FALSE(interval_checked_seconds(UINT64_MAX, 2).has_value());
  EXPECT_EQ(interval_error_text(interval_checked_seconds(UINT64_MAX, 2).error()), "that interval is too long");
}

// A label uses the largest unit that divides the length exactly, else a smaller one: 5400 s is 90m
// because it is not whole hours. Months are not written, so 2592000 s is 30D, which is not a whole
// number of weeks either.
TEST(IntervalFormat, CompactLabels) {
  struct Case {
    uint64_t secs;
    const char* want;
  } cases[] = {{0, "0s"},
               {59, "59s"},
               {60, "1m"},
               {90, "90s"},
               {3600, "1h"},
               {5400, "90m"},
               {86400, "1D"},
               {1209600, "2W"},
               {2592000, "30D"},
               {604800, "1W"},
               {UINT64_MAX, "18446744073709551615s"}};
  for (const auto& c : cases) EXPECT_EQ(format_interval_seconds(c.secs), c.want) << c.secs;
}

// A label written for a time or second bar reads back as the same bar.
TEST(IntervalFormat, LabelsReadBack) {
  // The fixed seed gives the same 4000 lengths on each run, so a failure can be repeated.
  std::mt19937_64 rng(19);
  const uint64_t lens[] = {1, 60, 3600, 86400, 604800};
  for (int i = 0; i < 4000; ++i) {
    const uint64_t len = lens[rng() % 5];
    // The multiplier runs from 1 to UINT32_MAX / len, so secs is never zero and never leaves the
    // 32 bits the parser accepts.
    const uint64_t secs = (rng() % (UINT32_MAX / len) + 1) * len;
    auto r = parse_interval(format_interval_seconds(secs));
    ASSERT_TRUE(r.has_value()) << format_interval_seconds(secs);
    EXPECT_EQ(r->kind, secs < 60 ? kBarSecond : kBarTime);
    EXPECT_EQ(r->param, secs);
  }
}

}  // namespace
}  // namespace qx::scene
