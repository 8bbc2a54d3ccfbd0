// Time zones, civil dates, RFC 3339 and sessions.
//
// Daylight transitions are compared with a table generated from the system tz database
// (tests/data/gen_tz_transitions.py); civil conversions with the C library's timegm and
// gmtime_r.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"

namespace qx::core {
namespace {

// Checks the core time functions by comparing them with outside references, with fixed tables of
// edge cases and with properties that must hold over random instants. Small helpers turn text into
// the values under test: RFC 3339 strings into Unix nanoseconds, dates into day numbers counted
// from 1970, and HH:MM pairs into session specs. The zone tests come first because session bounds
// are local times converted through the same zone rules, so a broken zone rule shows up in the
// session tests as well. Random generators use fixed seeds, so a failure repeats on the next run;
// the clock test at the end is the one that depends on the running machine.
constexpr int64_t kS = kNsPerSecond;

// A text that does not parse is recorded as a failure but the test goes on with 0, the epoch, so a
// later mismatch in the same test may only be a consequence. Tests also use it for local wall
// times, written with a Z and then handed to tz_local_to_utc.
int64_t utc(const char* text) {
  auto v = parse_rfc3339_ns(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(0);
}

// Keeps the kind and drops the offset, so it suits named zones but would lose the minutes of a
// name such as UTC+5:30. An unknown name records a failure and continues as Utc.
ZoneKind zone_of(const std::string& name) {
  auto z = tz_from_name(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z ? z->kind : ZoneKind::Utc;
}

// Without QX_SOURCE_DIR the path is relative to the working directory, so the test must then be
// started from the source root.
std::string data_path(const char* file) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  return std::string(root ? root : ".") + "/src/core/tests/data/" + file;
}

// One row tagged T. The state described by dst_after and offset_after_min holds from the instant
// itself onward; one nanosecond earlier the opposite daylight state is in force.
struct Transition {
  std::string zone;
  int year;
  int64_t at;  // seconds
  bool dst_after;
  int offset_after_min;
};

// One row tagged L: a local wall time and the UTC instant it must convert to. Both are in seconds
// and have to be multiplied by kS before they meet the functions under test.
struct LocalCase {
  std::string zone;
  int64_t wall;  // seconds, local wall time read as if UTC
  int64_t utc;
};

struct TzTable {
  std::vector<Transition> transitions;
  std::vector<LocalCase> locals;
};

// Reads whitespace-separated rows, choosing the layout from the first character: T for a
// transition, L for a local time. A missing file yields empty vectors as well as a failure, which
// is why callers check the table's size before a loop that would otherwise test nothing.
TzTable load_tz_table() {
  TzTable t;
  std::ifstream in(data_path("tz_transitions.txt"));
  EXPECT_TRUE(in.good()) << "missing " << data_path("tz_transitions.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    char tag;
    ss >> tag;
    if (tag == 'T') {
      Transition tr;
      // Read as a number and then compared with zero, so the column may hold 0 or 1 without any
      // boolean text format.
      int dst;
      ss >> tr.zone >> tr.year >> tr.at >> dst >> tr.offset_after_min;
      tr.dst_after = dst != 0;
      t.transitions.push_back(tr);
    } else if (tag == 'L') {
      LocalCase lc;
      ss >> lc.zone >> lc.wall >> lc.utc;
      t.locals.push_back(lc);
    }
    // Catches a row with too few fields or a field of the wrong type. The row has already been
    // stored by then, so the failure message with its text is what points at the cause.
    EXPECT_FALSE(ss.fail()) << line;
  }
  return t;
}

// Each DST zone and the years in which its computed rule is the rule in force.
const std::vector<std::tuple<std::string, int, int>> kRuleYears = {
    {"America/New_York", 1987, 2040}, {"America/Chicago", 1987, 2040}, {"America/Los_Angeles", 1987, 2040},
    {"Europe/London", 1996, 2040},    {"Europe/Berlin", 1996, 2040},   {"Australia/Sydney", 2008, 2040},
};

TEST(TimeZones, EveryTransitionMatchesTheSystemTzDatabase) {
  const TzTable table = load_tz_table();
  // New York, Chicago and Los Angeles cover 54 years each, London and Berlin 45 each and Sydney
  // 33: 162 + 90 + 33 = 285 zone-years, times two is 570. Changing a year range in kRuleYears or
  // in the data file means changing this number too.
  ASSERT_EQ(table.transitions.size(), 570u);  // 2 a year over the ranges above
  for (const Transition& tr : table.transitions) {
    const ZoneKind k = zone_of(tr.zone);
    const int64_t at = tr.at * kS;
    SCOPED_TRACE(tr.zone + " " + format_timestamp_ns_utc(at));
    EXPECT_EQ(tz_is_dst(k, at), tr.dst_after);
    // One nanosecond before the change the old state must still hold, which pins the boundary to
    // the exact instant rather than to the right hour.
    EXPECT_EQ(tz_is_dst(k, at - 1), !tr.dst_after);
    EXPECT_EQ(tz_offset_at_ns(k, 0, at), tr.offset_after_min * kNsPerMinute);
  }
}

// The test above would pass if extra transitions existed between the listed ones; this one works
// in the other direction and collects each change our rules produce.
TEST(TimeZones, NoTransitionsBeyondTheDatabasesOnes) {
  // Every transition falls on a whole hour: scanning each hour of the covered years
  // finds all of ours, which must be exactly the database's.
  const TzTable table = load_tz_table();
  for (const auto& [zone, first, last] : kRuleYears) {
    SCOPED_TRACE(zone);
    const ZoneKind k = zone_of(zone);
    std::set<int64_t> expected;
    for (const Transition& tr : table.transitions)
      if (tr.zone == zone) expected.insert(tr.at);
    std::set<int64_t> ours;
    const int64_t from = rfc3339_days_from_civil(first, 1, 1) * 86400;
    const int64_t to = rfc3339_days_from_civil(last + 1, 1, 1) * 86400;
    // The starting state is taken from the zone itself, not assumed to be standard time: Sydney is
    // in daylight time on 1 January, and a false start would add a transition that does not exist.
    bool prev = tz_is_dst(k, from * kS);
    for (int64_t t = from + 3600; t < to; t += 3600) {
      const bool now = tz_is_dst(k, t * kS);
      // The hour stored is the first one with the new state, which equals the transition instant
      // because changes fall on whole hours. Comparing the two sets then reports missing and
      // surplus transitions alike.
      if (now != prev) ours.insert(t);
      prev = now;
    }
    EXPECT_EQ(ours, expected);
  }
}

TEST(TimeZones, LocalTimesAroundTransitionsMatchTheDatabase) {
  const TzTable table = load_tz_table();
  ASSERT_FALSE(table.locals.empty());
  for (const LocalCase& lc : table.locals) {
    const ZoneKind k = zone_of(lc.zone);
    // The second argument is the offset in minutes for fixed-offset zones; named zones take their
    // offset from the rule, so 0 is passed.
    EXPECT_EQ(tz_local_to_utc(k, 0, lc.wall * kS), lc.utc * kS)
        << lc.zone << " local " << format_timestamp_ns_utc(lc.wall * kS);
  }
}

TEST(TimeZones, RuleEdges) {
  using Z = ZoneKind;
  struct Case {
    ZoneKind kind;
    const char* at;
    bool dst;
  };
  // Most rows come in pairs around a change. New York switches at 02:00 local: 07:00Z in March,
  // when it is five hours behind, and 06:00Z in November, when it is four behind. London and
  // Berlin switch together at 01:00Z. Sydney switches at 16:00Z on the Saturday, already Sunday
  // there. The 2006 rows cover the earlier American rule, first Sunday of April to last Sunday of
  // October. A kind outside the enumeration must simply report no daylight time.
  const Case cases[] = {
      {Z::NewYork, "2024-03-10T06:59:59Z", false},
      {Z::NewYork, "2024-03-10T07:00:00Z", true},
      {Z::NewYork, "2024-11-03T05:59:59Z", true},
      {Z::NewYork, "2024-11-03T06:00:00Z", false},
      {Z::NewYork, "2006-04-02T06:59:59.999999999Z", false},
      {Z::NewYork, "2006-04-02T07:00:00Z", true},
      {Z::NewYork, "2006-10-29T05:59:59Z", true},
      {Z::NewYork, "2006-10-29T06:00:00Z", false},
      {Z::Chicago, "2024-03-10T08:00:00Z", true},
      {Z::Chicago, "2024-03-10T07:59:59Z", false},
      {Z::LosAngeles, "2024-03-10T10:00:00Z", true},
      {Z::LosAngeles, "2024-11-03T09:00:00Z", false},
      {Z::London, "2024-03-31T00:59:59Z", false},
      {Z::London, "2024-03-31T01:00:00Z", true},
      {Z::Berlin, "2024-03-31T01:00:00Z", true},
      {Z::London, "2024-10-27T00:59:59Z", true},
      {Z::Berlin, "2024-10-27T01:00:00Z", false},
      {Z::Sydney, "2024-01-15T00:00:00Z", true},
      {Z::Sydney, "2024-04-06T15:59:59Z", true},
      {Z::Sydney, "2024-04-06T16:00:00Z", false},
      {Z::Sydney, "2024-10-05T15:59:59Z", false},
      {Z::Sydney, "2024-10-05T16:00:00Z", true},
      {Z::Sydney, "2024-12-31T23:00:00Z", true},
      // Earlier years keep the same rule: first Sundays of April and of October.
      {Z::Sydney, "2007-03-24T16:00:00Z", true},
      {Z::Sydney, "2007-03-31T15:59:59Z", true},
      {Z::Sydney, "2007-03-31T16:00:00Z", false},
      {Z::Sydney, "2007-10-06T15:59:59Z", false},
      {Z::Sydney, "2007-10-06T16:00:00Z", true},
      {Z::Sydney, "2007-10-27T15:59:59Z", true},
      {Z::Sydney, "2000-09-30T15:59:59Z", false},
      {Z::Sydney, "2000-09-30T16:00:00Z", true},
      {Z::Sydney, "1999-04-03T15:59:59Z", true},
      {Z::Sydney, "1999-04-03T16:00:00Z", false},
      {Z::Sydney, "2006-04-01T15:59:59Z", true},
      {Z::Sydney, "2006-04-01T16:00:00Z", false},
      {Z::Tokyo, "2024-07-01T00:00:00Z", false},
      {Z::Utc, "2024-07-01T00:00:00Z", false},
      {Z::FixedOffset, "2024-07-01T00:00:00Z", false},
      {static_cast<ZoneKind>(99), "2024-07-01T00:00:00Z", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tz_is_dst(c.kind, utc(c.at)), c.dst) << tz_name(c.kind, 0) << " " << c.at;
}

TEST(TimeZones, LocalToUtc) {
  const int64_t h = kNsPerHour;
  // Gap read as standard time, repeated hour as its first (daylight) occurrence.
  EXPECT_EQ(tz_local_to_utc(ZoneKind::NewYork, 0, utc("2024-03-10T02:30:00Z")), utc("2024-03-10T07:30:00Z"));
  // 01:30 happens twice on this day, at 05:30Z in daylight time and at 06:30Z in standard time;
  // the earlier instant is expected.
  EXPECT_EQ(tz_local_to_utc(ZoneKind::NewYork, 0, utc("2024-11-03T01:30:00Z")), utc("2024-11-03T05:30:00Z"));
  // 02:30 happens once, after the clocks went back, so the five-hour standard offset applies.
  EXPECT_EQ(tz_local_to_utc(ZoneKind::NewYork, 0, utc("2024-11-03T02:30:00Z")), utc("2024-11-03T07:30:00Z"));
  EXPECT_EQ(tz_local_to_utc(ZoneKind::Tokyo, 0, 9 * h), 0);
  // The offset is what local time is ahead of UTC, so it is subtracted: midnight at +5:30 is 330
  // minutes before midnight UTC, and at -3:00 it is 180 minutes after.
  EXPECT_EQ(tz_local_to_utc(ZoneKind::FixedOffset, 330, 0), -330 * kNsPerMinute);
  EXPECT_EQ(tz_local_to_utc(ZoneKind::FixedOffset, -180, 0), 180 * kNsPerMinute);
  // An unknown kind is treated as UTC: the wall time comes back unchanged and the 330 is ignored.
  EXPECT_EQ(tz_local_to_utc(static_cast<ZoneKind>(40), 330, 123), 123);
  // Saturates instead of wrapping.
  EXPECT_GE(tz_local_to_utc(ZoneKind::LosAngeles, 0, INT64_MAX), INT64_MAX - kNsPerHour);
  // Taking Tokyo's nine hours from the smallest value would wrap round to a large positive one;
  // the result must stay at the limit. The next line does the same at the upper end, where an
  // offset of -600 adds ten hours.
  EXPECT_EQ(tz_local_to_utc(ZoneKind::Tokyo, 0, INT64_MIN), INT64_MIN);
  EXPECT_EQ(tz_local_to_utc(ZoneKind::FixedOffset, -600, INT64_MAX - 1), INT64_MAX);
}

TEST(TimeZones, Names) {
  // Names are matched exactly, case included, with a few aliases such as US/Pacific and
  // Europe/Frankfurt. Offset hours may have one or two digits and go up to 18, so +18:59 gives 18
  // * 60 + 59 = 1139 minutes while -19:00 is refused. Minutes need two digits below 60. UTC-0:00
  // is a fixed offset of 0, which is a different value from the plain Utc zone.
  const std::tuple<const char*, std::optional<ZoneName>> cases[] = {
      {"UTC", ZoneName{ZoneKind::Utc, 0}},
      {"America/New_York", ZoneName{ZoneKind::NewYork, 0}},
      {"America/Chicago", ZoneName{ZoneKind::Chicago, 0}},
      {"America/Los_Angeles", ZoneName{ZoneKind::LosAngeles, 0}},
      {"US/Pacific", ZoneName{ZoneKind::LosAngeles, 0}},
      {"Europe/London", ZoneName{ZoneKind::London, 0}},
      {"Europe/Berlin", ZoneName{ZoneKind::Berlin, 0}},
      {"Europe/Frankfurt", ZoneName{ZoneKind::Berlin, 0}},
      {"Asia/Tokyo", ZoneName{ZoneKind::Tokyo, 0}},
      {"Australia/Sydney", ZoneName{ZoneKind::Sydney, 0}},
      {"UTC+5:30", ZoneName{ZoneKind::FixedOffset, 330}},
      {"UTC+05:30", ZoneName{ZoneKind::FixedOffset, 330}},
      {"UTC-03:00", ZoneName{ZoneKind::FixedOffset, -180}},
      {"UTC+18:59", ZoneName{ZoneKind::FixedOffset, 1139}},
      {"UTC-0:00", ZoneName{ZoneKind::FixedOffset, 0}},
      {"UTC+05", std::nullopt},
      {"UTC-19:00", std::nullopt},
      {"UTC+01:60", std::nullopt},
      {"UTC+:30", std::nullopt},
      {"UTC+5:", std::nullopt},
      {"UTC+5:30 ", std::nullopt},
      {"UTC 5:30", std::nullopt},
      {"UTC+99999999999999999999:00", std::nullopt},
      {"US/Eastern", std::nullopt},
      {"Etc/UTC", std::nullopt},
      {"utc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tz_from_name(text), want) << text;

  // Writing uses one canonical form with two-digit hours, so UTC+5:30 is read but comes back as
  // UTC+05:30. An unknown kind is written as UTC.
  EXPECT_EQ(tz_name(ZoneKind::FixedOffset, 330), "UTC+05:30");
  EXPECT_EQ(tz_name(ZoneKind::FixedOffset, -180), "UTC-03:00");
  EXPECT_EQ(tz_name(ZoneKind::FixedOffset, 0), "UTC+00:00");
  EXPECT_EQ(tz_name(ZoneKind::Sydney, 0), "Australia/Sydney");
  EXPECT_EQ(tz_name(static_cast<ZoneKind>(9), 0), "UTC");
  // Walks through the kinds 0 to 8. The offset of 75 minutes only matters for the fixed-offset
  // kind, and the named zones read back with offset 0, so only the kind is compared.
  for (uint16_t k = 0; k <= 8; ++k) {
    const auto back = tz_from_name(tz_name(static_cast<ZoneKind>(k), 75));
    ASSERT_TRUE(back.has_value()) << k;
    EXPECT_EQ(static_cast<uint16_t>(back->kind), k);
  }
}

TEST(Civil, AgreesWithTheCLibraryOverRandomInstants) {
  std::mt19937_64 rng(7);
  // gmtime_r covers the whole int64-nanosecond range (years 1677..2262).
  std::uniform_int_distribution<int64_t> any(INT64_MIN, INT64_MAX);
  for (int i = 0; i < 200000; ++i) {
    // The first four rounds are the two limits of the range and the two sides of the epoch, which
    // random draws would practically never hit.
    const int64_t ns = i < 4 ? std::array<int64_t, 4>{INT64_MIN, INT64_MAX, -1, 0}[i] : any(rng);
    // Division in C++ rounds toward zero, while civil time needs rounding down. For ns = -1 the
    // quotient is 0 and the remainder negative, so 1 is taken off and the second is -1, that is
    // 23:59:59 on 31 December 1969.
    const int64_t sec = ns / kS - (ns % kS < 0 ? 1 : 0);
    const time_t tt = static_cast<time_t>(sec);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    const CivilDateTime dt = datetime_from_unix_ns(ns);
    ASSERT_EQ(dt.year, tm.tm_year + 1900) << ns;
    ASSERT_EQ(dt.month, tm.tm_mon + 1) << ns;
    ASSERT_EQ(dt.day, tm.tm_mday) << ns;
    ASSERT_EQ(dt.hour, tm.tm_hour) << ns;
    ASSERT_EQ(dt.minute, tm.tm_min) << ns;
    ASSERT_EQ(dt.second, tm.tm_sec) << ns;
    // Adding kS before the second remainder moves a negative remainder into 0 to 999999999: -1
    // becomes 999999999, matching the rounded-down second above.
    ASSERT_EQ(static_cast<int64_t>(dt.nanosecond), (ns % kS + kS) % kS) << ns;
    ASSERT_EQ(civil_to_unix_ns(dt), ns);
    // Subtracting the time of day from timegm's result leaves midnight of that date, which must
    // equal the day number times 86400.
    ASSERT_EQ(rfc3339_days_from_civil(dt.year, dt.month, dt.day) * 86400,
              static_cast<int64_t>(timegm(&tm)) - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec));
  }
}

TEST(Civil, SaturatesAndFormats) {
  // The years 3000 and 1000 lie outside what 64-bit nanoseconds can hold, so the result is clamped
  // to the nearer limit. The far negative year checks that the intermediate arithmetic does not
  // overflow before the clamp.
  EXPECT_EQ(civil_to_unix_ns(CivilDateTime{3000, 1, 1, 0, 0, 0, 0}), INT64_MAX);
  EXPECT_EQ(civil_to_unix_ns(CivilDateTime{1000, 1, 1, 0, 0, 0, 0}), INT64_MIN);
  EXPECT_EQ(civil_to_unix_ns(CivilDateTime{-2000000000, 1, 1, 0, 0, 0, 0}), INT64_MIN);
  EXPECT_EQ(rfc3339_days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(rfc3339_days_from_civil(1969, 12, 31), -1);
  // There are 10957 days from 1970 to the start of 2000, then 31 + 29 up to 1 March, giving 11017;
  // a missed leap day in 2000 would give 11016.
  EXPECT_EQ(rfc3339_days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(format_timestamp_ns_utc(0), "1970-01-01T00:00:00.000000000Z");
  EXPECT_EQ(format_timestamp_ns_utc(-1), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_timestamp_ns_utc(utc("2024-03-10T07:00:00Z")), "2024-03-10T07:00:00.000000000Z");
  EXPECT_EQ(format_timestamp_ns_utc(INT64_MIN), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_timestamp_ns_utc(INT64_MAX), "2262-04-11T23:47:16.854775807Z");
  // Weekdays count from Monday = 0 to Sunday = 6, the same order as the bits of a session's days
  // mask.
  EXPECT_EQ(weekday_of_day(0), 3);   // Thursday
  EXPECT_EQ(weekday_of_day(-1), 2);  // Wednesday
  // The remainder of a negative number is negative or zero, so three weeks are added to get a
  // small positive day with the same weekday. Here that is -1 + 21 = 20, again a Wednesday.
  EXPECT_EQ(weekday_of_day(INT64_MIN), weekday_of_day(INT64_MIN % 7 + 7 * 3));
}

TEST(Rfc3339, AcceptsAndRefuses) {
  // An offset is subtracted: midnight at +01:00 is 23:00Z the day before. Second 60 rolls into the
  // next minute, and fraction digits after the ninth are dropped, not rounded. The range is
  // checked to the nanosecond, and a value just past either limit is refused, unlike
  // civil_to_unix_ns, which clamps. The zone is mandatory and its offset must have the form
  // +hh:mm.
  const std::tuple<const char*, std::optional<int64_t>> cases[] = {
      {"2024-02-29T12:00:00Z", 1709208000 * kS},
      {"2024-01-01 00:00:00.5+01:00", 1704063600 * kS + 500000000},
      {"2016-12-31T23:59:60Z", 1483228800 * kS},
      {"1970-01-01t00:00:00z", 0},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"1970-01-01T00:00:00.1234567891234Z", 123456789},
      {"1970-01-01T00:00:00.1Z", 100000000},
      {"1970-01-01T05:30:00+05:30", 0},
      {"1970-01-01T00:00:00-23:59", (23 * 60 + 59) * 60 * kS},
      {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"2000-02-29T00:00:00Z", 951782400 * kS},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-01X00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00ZZ", std::nullopt},
      {"2024-01-01T00:00:00+24:00", std::nullopt},
      {"2024-01-01T00:00:00+01:60", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-01-01T00:00:00+01:00:00", std::nullopt},
      {"2024-01-01T00:00:00+01", std::nullopt},
      {"+024-01-01T00:00:00Z", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rfc3339_ns(text), want) << text;
  EXPECT_EQ(parse_rfc3339_ns("2024-01-01 00:00:00.5+01:00"), parse_rfc3339_ns("2023-12-31T23:00:00.500Z"));
  EXPECT_EQ(parse_rfc3339_ns("2016-12-31T23:59:60Z"), parse_rfc3339_ns("2017-01-01T00:00:00Z"));
}

TEST(Rfc3339, FormatReadsBack) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> any(INT64_MIN, INT64_MAX);
  for (int i = 0; i < 20000; ++i) {
    const int64_t ns = any(rng);
    EXPECT_EQ(parse_rfc3339_ns(format_timestamp_ns_utc(ns)), ns);
  }
}

TEST(Hhmm, ParseAndFormat) {
  // Unlike zone offsets, the hour needs exactly two digits. 24:00 is accepted as 1440 so that a
  // session can end at the end of the day, but nothing beyond it is.
  const std::tuple<const char*, std::optional<uint16_t>> cases[] = {
      {"00:00", 0},
      {"09:30", 570},
      {"23:59", 1439},
      {"24:00", 1440},
      {"24:01", std::nullopt},
      {"9:30", std::nullopt},
      {"12:60", std::nullopt},
      {"25:00", std::nullopt},
      {"09:30 ", std::nullopt},
      {"09-30", std::nullopt},
      {"0a:30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_hhmm(text), want) << text;
  EXPECT_EQ(format_hhmm(570), "09:30");
  EXPECT_EQ(format_hhmm(1440), "24:00");
  EXPECT_EQ(format_hhmm(0), "00:00");
}

// The days mask has bit 0 for Monday and bit 6 for Sunday, so 31 means Monday to Friday; with none
// of those bits set every day is allowed. Both times are dereferenced without a check, so callers
// must pass text that parse_hhmm accepts.
SessionSpec spec(ZoneKind tz, const char* open, const char* close, uint8_t days, int16_t offset = 0) {
  SessionSpec s;
  s.tz = tz;
  s.offset = offset;
  s.open = *parse_hhmm(open);
  s.close = *parse_hhmm(close);
  s.days = days;
  return s;
}

// Cuts the fields at fixed positions, so the date must be zero-padded. The result names a local
// calendar day of the session, not a UTC instant.
int64_t day_of(const char* date) {  // "YYYY-MM-DD"
  const std::string d(date);
  return rfc3339_days_from_civil(std::stoi(d.substr(0, 4)), std::stoi(d.substr(5, 2)), std::stoi(d.substr(8, 2)));
}

TEST(Sessions, NewYorkEquityHours) {
  const SessionSpec s = spec(ZoneKind::NewYork, "09:30", "16:00", 31);
  // Summer and winter bounds.
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-07-16")),
            (SessionBounds{utc("2024-07-16T13:30:00Z"), utc("2024-07-16T20:00:00Z")}));
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-01-16")),
            (SessionBounds{utc("2024-01-16T14:30:00Z"), utc("2024-01-16T21:00:00Z")}));
  // The end of a session is exclusive. 16:00 in New York is 20:00Z in July, so 19:59:59Z still
  // belongs to the 16th and 20:00:00Z already to the 17th. Time before the open counts toward the
  // session that is coming, and days outside the mask are skipped.
  const std::tuple<const char*, const char*> cases[] = {
      {"2024-07-20T15:00:00Z", "2024-07-22"},  // Saturday -> Monday
      {"2024-07-21T23:00:00Z", "2024-07-22"},  // Sunday evening -> Monday
      {"2024-07-16T20:00:00Z", "2024-07-17"},  // Tuesday 16:00 New York -> Wednesday
      {"2024-07-16T19:59:59Z", "2024-07-16"},
      {"2024-07-16T03:00:00Z", "2024-07-16"},  // Monday 23:00 local belongs to Tuesday
      {"2024-07-19T20:00:00Z", "2024-07-22"},  // Friday close -> Monday
      // Around the spring change (Sunday 2024-03-10): Friday close is 21:00 UTC, Monday's 20:00 UTC.
      {"2024-03-08T20:59:59Z", "2024-03-08"},
      {"2024-03-08T21:00:00Z", "2024-03-11"},
      {"2024-03-11T19:59:59Z", "2024-03-11"},
      {"2024-03-11T20:00:00Z", "2024-03-12"},
      // Around the autumn change (Sunday 2024-11-03).
      {"2024-11-01T19:59:59Z", "2024-11-01"},
      {"2024-11-04T20:59:59Z", "2024-11-04"},
      {"2024-11-04T21:00:00Z", "2024-11-05"},
  };
  for (const auto& [at, day] : cases) EXPECT_EQ(session_day_index(s, utc(at)), day_of(day)) << at;
}

TEST(Sessions, CrossingMidnightThroughNewYorkDaylightChanges) {
  // Futures-style 17:00 -> 16:00, Sunday to Friday.
  const SessionSpec s = spec(ZoneKind::NewYork, "17:00", "16:00", 0b0011111 | 0b1000000);
  // Normal day: 23 hours.
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-07-16")),
            (SessionBounds{utc("2024-07-15T21:00:00Z"), utc("2024-07-16T20:00:00Z")}));
  // Sunday 2024-03-10 session starts Saturday 17:00 EST and ends Sunday 16:00 EDT: 22 real hours.
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-03-10")),
            (SessionBounds{utc("2024-03-09T22:00:00Z"), utc("2024-03-10T20:00:00Z")}));
  // Sunday 2024-11-03 session: Saturday 17:00 EDT to Sunday 16:00 EST: 24 real hours.
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-11-03")),
            (SessionBounds{utc("2024-11-02T21:00:00Z"), utc("2024-11-03T21:00:00Z")}));
  // A session that crosses midnight carries the date on which it closes, so Monday 17:00 falls in
  // Tuesday's session. The switch to the next day happens at the close, not at the open.
  const std::tuple<const char*, const char*> cases[] = {
      {"2024-07-15T21:00:00Z", "2024-07-16"},  // Monday 17:00 opens Tuesday's session
      {"2024-07-15T20:59:59Z", "2024-07-16"},  // the hour between close and open counts as the next day
      {"2024-07-15T20:00:00Z", "2024-07-16"}, {"2024-07-15T19:59:59Z", "2024-07-15"},
      {"2024-03-10T19:59:59Z", "2024-03-10"}, {"2024-03-10T20:00:00Z", "2024-03-11"},
      {"2024-11-03T20:59:59Z", "2024-11-03"}, {"2024-11-03T21:00:00Z", "2024-11-04"},
      {"2024-07-19T21:00:00Z", "2024-07-21"},  // Friday after close: Saturday is not traded
  };
  for (const auto& [at, day] : cases) EXPECT_EQ(session_day_index(s, utc(at)), day_of(day)) << at;
}

TEST(Sessions, CrossingMidnightThroughLondonDaylightChanges) {
  // A mask of 0 allows all seven days, so the Sundays on which the clocks change have sessions of
  // their own.
  const SessionSpec s = spec(ZoneKind::London, "23:00", "22:00", 0);
  // 2024-03-31 (Sunday): starts Saturday 23:00 GMT, ends Sunday 22:00 BST.
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-03-31")),
            (SessionBounds{utc("2024-03-30T23:00:00Z"), utc("2024-03-31T21:00:00Z")}));
  // Opens Saturday 23:00 in summer time, 22:00Z, and closes Sunday 22:00 in winter time, also
  // 22:00Z: 24 real hours instead of the usual 23.
  EXPECT_EQ(session_bounds_for_day(s, day_of("2024-10-27")),
            (SessionBounds{utc("2024-10-26T22:00:00Z"), utc("2024-10-27T22:00:00Z")}));
  EXPECT_EQ(session_day_index(s, utc("2024-03-31T20:59:59Z")), day_of("2024-03-31"));
  EXPECT_EQ(session_day_index(s, utc("2024-03-31T21:00:00Z")), day_of("2024-04-01"));
  EXPECT_EQ(session_day_index(s, utc("2024-10-27T21:59:59Z")), day_of("2024-10-27"));
  EXPECT_EQ(session_day_index(s, utc("2024-10-27T22:00:00Z")), day_of("2024-10-28"));
  // London cash hours through the spring change: Friday GMT, Monday BST.
  const SessionSpec cash = spec(ZoneKind::London, "08:00", "16:30", 31);
  EXPECT_EQ(session_bounds_for_day(cash, day_of("2024-03-29")),
            (SessionBounds{utc("2024-03-29T08:00:00Z"), utc("2024-03-29T16:30:00Z")}));
  EXPECT_EQ(session_bounds_for_day(cash, day_of("2024-04-01")),
            (SessionBounds{utc("2024-04-01T07:00:00Z"), utc("2024-04-01T15:30:00Z")}));
  EXPECT_EQ(session_day_index(cash, utc("2024-03-29T16:30:00Z")), day_of("2024-04-01"));
}

TEST(Sessions, LengthsAndOddSpecs) {
  // When the open is not before the close, the session starts the day before: 17:00 to 16:00 is
  // 960 + 1440 - 1020 = 1380 minutes. A close of 00:00 counts as 1440, and an open of 24:00 is
  // held at 1439, which is why 24:00 to 24:00 lasts one minute.
  const std::tuple<const char*, const char*, int64_t> lengths[] = {
      {"17:00", "16:00", 23 * 60}, {"00:00", "00:00", 1440}, {"00:00", "24:00", 1440},
      {"09:30", "09:30", 1440},    {"22:00", "02:00", 240},  {"24:00", "24:00", 1},
  };
  for (const auto& [open, close, minutes] : lengths) {
    const SessionSpec s = spec(ZoneKind::Utc, open, close, 0);
    const SessionBounds b = session_bounds_for_day(s, 100);
    EXPECT_EQ(b.end - b.start, minutes * kNsPerMinute) << open << "-" << close;
    // Whatever the open, the session ends on the day it is named after, and a close of 00:00 means
    // the midnight that ends this day.
    EXPECT_EQ(b.end, 100 * kNsPerDay + (s.close == 0 ? 1440 : s.close) * kNsPerMinute);
  }
  // Fixed offsets shift the session; a close above 1440 is held at midnight.
  SessionSpec fixed = spec(ZoneKind::FixedOffset, "09:00", "17:00", 0, 330);
  // At +5:30, 09:00 local is 540 - 330 = 210 minutes after midnight UTC.
  EXPECT_EQ(session_bounds_for_day(fixed, 0), (SessionBounds{(540 - 330) * kNsPerMinute, (1020 - 330) * kNsPerMinute}));
  SessionSpec wide;
  wide.open = 2000;
  wide.close = 2000;
  EXPECT_EQ(session_bounds_for_day(wide, 0), (SessionBounds{1439 * kNsPerMinute, 1440 * kNsPerMinute}));
  // Extreme instants do not overflow.
  const SessionSpec s = spec(ZoneKind::Sydney, "10:00", "16:00", 31);
  (void)session_day_index(s, INT64_MAX);
  (void)session_day_index(s, INT64_MIN);
  // The day number is far out of range, so the end is clamped; converting it from Sydney time may
  // then take off at most the eleven hours of its summer offset.
  EXPECT_GE(session_bounds_for_day(s, INT64_MAX).end, INT64_MAX - 11 * kNsPerHour);
}

TEST(Sessions, DayIndexIsTheFirstAllowedDayNotYetClosed) {
  // Property over random instants: the chosen day is allowed, its session has not ended,
  // and every allowed day before it has ended.
  const SessionSpec specs[] = {
      spec(ZoneKind::NewYork, "09:30", "16:00", 31),  spec(ZoneKind::Chicago, "17:00", "16:00", 0x5f),
      spec(ZoneKind::London, "23:00", "22:00", 0),    spec(ZoneKind::Sydney, "10:00", "16:00", 31),
      spec(ZoneKind::Berlin, "00:00", "00:00", 0x60), spec(ZoneKind::FixedOffset, "20:00", "04:00", 1, -570),
  };
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int64_t> when(utc("2020-01-01T00:00:00Z"), utc("2031-01-01T00:00:00Z"));
  for (const SessionSpec& s : specs) {
    for (int i = 0; i < 3000; ++i) {
      const int64_t t = when(rng);
      const int64_t d = session_day_index(s, t);
      // Bit 7 stands for no weekday and is masked off, so a mask with only that bit set allows all
      // days, just like 0.
      const auto allowed = [&](int64_t day) { return (s.days & 0x7f) == 0 || ((s.days >> weekday_of_day(day)) & 1); };
      ASSERT_TRUE(allowed(d));
      ASSERT_GT(session_bounds_for_day(s, d).end, t) << format_timestamp_ns_utc(t);
      // Nine days back always include an earlier allowed day, even with a single weekday in the
      // mask, where the previous one is seven days away.
      for (int64_t e = d - 9; e < d; ++e)
        if (allowed(e)) {
          ASSERT_LE(session_bounds_for_day(s, e).end, t) << format_timestamp_ns_utc(t);
        }
    }
  }
}

// Malformed JSON counts as a test failure here, so a text in the refused list must be valid JSON
// and be turned down by parse_session_spec itself.
std::optional<SessionSpec> session_from_text(std::string_view text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? parse_session_spec(*v) : std::nullopt;
}

TEST(SessionJson, ReadsAndWrites) {
  const auto s = session_from_text(R"({"tz":"America/New_York","open":"09:30","close":"16:00","days":31})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, spec(ZoneKind::NewYork, "09:30", "16:00", 31));
  EXPECT_EQ(json_to_string(session_spec_to_json(*s)),
            R"({"tz":"America/New_York","open":"09:30","close":"16:00","days":31})");
  // First member of each name, unknown members ignored, members in any order.
  const auto f = session_from_text(
      R"({"days":127,"x":1,"close":"24:00","tz":"UTC+5:30","open":"00:00","tz":"Europe/London","days":"no"})");
  ASSERT_TRUE(f.has_value());
  // The second tz and the second days are ignored, even though the latter has the wrong type. The
  // zone is written back in its two-digit form.
  EXPECT_EQ(*f, spec(ZoneKind::FixedOffset, "00:00", "24:00", 127, 330));
  EXPECT_EQ(json_to_string(session_spec_to_json(*f)),
            R"({"tz":"UTC+05:30","open":"00:00","close":"24:00","days":127})");
  // The mask is kept whole: bit 7 has no effect on the days but is not cleared on reading.
  EXPECT_EQ(session_from_text(R"({"tz":"UTC","open":"00:00","close":"00:00","days":255})")->days, 255);

  // All four members are required and have no defaults. The days value must be written as a plain
  // integer from 0 to 255, so 31.0 and 3.1e1 are refused although they equal 31.
  const char* bad[] = {
      R"({"open":"09:30","close":"16:00","days":31})",
      R"({"tz":"America/New_York","close":"16:00","days":31})",
      R"({"tz":"America/New_York","open":"09:30","days":31})",
      R"({"tz":"America/New_York","open":"09:30","close":"16:00"})",
      R"({"tz":"US/Eastern","open":"09:30","close":"16:00","days":31})",
      R"({"tz":5,"open":"09:30","close":"16:00","days":31})",
      R"({"tz":"UTC","open":"9:30","close":"16:00","days":31})",
      R"({"tz":"UTC","open":"09:30","close":"24:01","days":31})",
      R"({"tz":"UTC","open":930,"close":"16:00","days":31})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":256})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":-1})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":"31"})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":31.5})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":31.0})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":3.1e1})",
      R"({"tz":"UTC","open":"09:30","close":"16:00","days":null})",
      R"(["UTC","09:30","16:00",31])",
      R"("UTC")",
  };
  for (const char* text : bad) EXPECT_FALSE(session_from_text(text).has_value()) << text;

  // Every writable session reads back as itself.
  for (uint16_t k = 0; k <= 8; ++k) {
    for (const uint16_t open : {0, 570, 1439, 1440}) {
      SessionSpec w;
      w.tz = static_cast<ZoneKind>(k);
      // Only the fixed-offset kind, number 1, writes its offset as part of the zone name; any
      // other kind would read back with 0 and differ from the original.
      w.offset = k == 1 ? -570 : 0;
      w.open = open;
      // The four opens give closes of 1440, 870, 1 and 0, so both ends of the day are covered,
      // including 24:00 as open and as close.
      w.close = static_cast<uint16_t>(1440 - open);
      w.days = static_cast<uint8_t>(open % 256);
      const auto back = parse_session_spec(session_spec_to_json(w));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, w);
    }
  }
}

TEST(Sessions, PreviousTradingDay) {
  const int64_t monday = day_of("2024-07-15");
  // The search starts strictly before the given day, so a trading Monday yields the Friday three
  // days earlier and not itself.
  EXPECT_EQ(session_prev_trading_day(31, monday), monday - 3);    // Friday
  EXPECT_EQ(session_prev_trading_day(31, monday + 1), monday);    // Tuesday -> Monday
  EXPECT_EQ(session_prev_trading_day(0, monday), monday - 1);     // every day
  EXPECT_EQ(session_prev_trading_day(0x80, monday), monday - 1);  // no weekday bit: every day
  EXPECT_EQ(session_prev_trading_day(1, monday), monday - 7);     // Mondays only
  EXPECT_EQ(session_prev_trading_day(1, INT64_MIN), INT64_MIN);   // saturates
}

TEST(Clock, AnchoredTimeNeverStepsBack) {
  const int64_t wall = now_unix_ns();
  const int64_t sys = static_cast<int64_t>(::time(nullptr)) * kS;
  // time() drops the fraction of a second, so the two readings may differ by nearly a second even
  // when read together; five seconds leaves room for a slow machine.
  EXPECT_LT(std::llabs(wall - sys), 5 * kS);
  const ClockAnchor& a = clock_anchor();
  // The anchor must be one shared object: readings taken from different anchors could not be
  // ordered against each other.
  EXPECT_EQ(&a, &clock_anchor());
  int64_t prev = anchored_now_ns();
  EXPECT_GE(prev, a.wall_ns);
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = anchored_now_ns();
    // Equal neighbours are allowed, since two readings in quick succession may fall on the same
    // value; only a step backwards fails.
    ASSERT_GE(now, prev);
    prev = now;
  }
  EXPECT_LT(std::llabs(prev - now_unix_ns()), 5 * kS);
  const double f = tsc_ns_per_tick(2);
  // The rate depends on the processor, so only a wide plausible range is checked: above zero and
  // below a million nanoseconds per tick.
  EXPECT_GT(f, 0.0);
  EXPECT_LT(f, 1e6);
}

}  // namespace
}  // namespace qx::core
