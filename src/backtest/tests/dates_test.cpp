// Date texts and ranges: the reading rules as a table, and the zone
// conversion and description against Python's zoneinfo around every
// daylight-saving change of the nine zones.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backtest/dates.hpp"

namespace qx::backtest {
namespace {

// Checks parsing in two layers: parse_date_time_text turns one text into a wall-clock time with no
// zone, and parse_date_range turns two texts plus a zone into UTC nanoseconds and a description.
// The first two tests compare against values written out by hand. The last one writes its results
// to a temporary file and lets a Python script work out the same instants independently, so its
// verdict comes back as an exit status. The tests share only the two unit constants, both in
// nanoseconds.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kHour = 3'600'000'000'000;

TEST(DateText, AcceptedAndRefusedForms) {
  // Midnight as if the wall clock were UTC, because the parser at this level applies no zone.
  const int64_t mar4 = core::rfc3339_days_from_civil(2024, 3, 4) * kDay;
  const struct {
    const char* text;
    // Empty means the text must be refused; date_only is then not compared.
    std::optional<int64_t> local;
    bool date_only;
  } cases[] = {
      {"2024-03-04", mar4, true},
      {"  2024-03-04\t", mar4, true},
      {"2024-3-4", mar4, true},
      {"+2024-03-+04", mar4, true},
      {"2024-03-04 09:30", mar4 + 9 * kHour + 30 * 60'000'000'000LL, false},
      {"2024-03-04T09:30", mar4 + 9 * kHour + 30 * 60'000'000'000LL, false},
      {"2024-03-04  09:30", mar4 + 9 * kHour + 30 * 60'000'000'000LL, false},
      {"2024-03-04 9:5", mar4 + 9 * kHour + 5 * 60'000'000'000LL, false},
      {"2024-03-04 09:30:15", mar4 + 9 * kHour + 30 * 60'000'000'000LL + 15'000'000'000LL, false},
      {"2024-02-29", core::rfc3339_days_from_civil(2024, 2, 29) * kDay, true},
      {"2200-12-31", core::rfc3339_days_from_civil(2200, 12, 31) * kDay, true},
      {"2024-03-04t09:30", std::nullopt, false},
      {"2024-03-04 09", std::nullopt, false},
      {"2024-03-04 09:30:00:00", std::nullopt, false},
      {"2024- 03-04", std::nullopt, false},
      {"2024-02-30", std::nullopt, false},
      {"2024-13-01", std::nullopt, false},
      {"2024-01-115", std::nullopt, false},
      {"1899-12-31", std::nullopt, false},
      {"2201-01-01", std::nullopt, false},
      {"2023-02-29", std::nullopt, false},
      {"2024-03-04 24:00", std::nullopt, false},
      {"2024-03-04 23:60", std::nullopt, false},
      {"2024-03-04 -1:00", std::nullopt, false},
      {"2024-03-04-01", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto r = parse_date_time_text(c.text);
    // Stops the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(r.has_value(), c.local.has_value()) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->local_ns, *c.local) << c.text;
    EXPECT_EQ(r->date_only, c.date_only) << c.text;
  }
}

TEST(DateRange, MessagesAndDescriptions) {
  // A date without a time as the end covers that whole day, so equal dates give 24 hours. The end
  // is exclusive: it lies at 5 Mar 00:00 and is described by its last millisecond, 23:59:59.999.
  auto day = parse_date_range("2024-03-04", "2024-03-04", core::ZoneKind::Utc, 0);
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->end_ns - day->start_ns, kDay);
  EXPECT_EQ(day->description, "4 Mar 2024 00:00 to 4 Mar 2024 23:59:59.999 UTC (1 day)");
  // New York is still on standard time on 4 March, five hours behind UTC, so 09:30 becomes 14:30
  // UTC. The exclusive end 16:00 is shown as 15:59:59, and six and a half hours still read as 1
  // day.
  auto ny = parse_date_range("2024-03-04 09:30", "2024-03-04 16:00", core::ZoneKind::NewYork, 0);
  ASSERT_TRUE(ny.has_value());
  EXPECT_EQ(ny->start_ns, core::rfc3339_days_from_civil(2024, 3, 4) * kDay + 14 * kHour + 30 * 60'000'000'000LL);
  EXPECT_EQ(ny->description,
            "2024-03-04 09:30 to 2024-03-04 15:59:59 America/New_York (4 Mar 2024 14:30:00 to 4 Mar 2024 "
            "20:59:59.999 UTC (1 day))");
  EXPECT_EQ(parse_date_range("", "2024-03-04", core::ZoneKind::Utc, 0).error(),
            "\"\" is not a date (YYYY-MM-DD [HH:MM])");
  EXPECT_EQ(parse_date_range("2024-03-04", "x\"y", core::ZoneKind::Utc, 0).error(),
            "\"x\\\"y\" is not a date (YYYY-MM-DD [HH:MM])");
  // A pasted date with a zero-width space inside shows where the invisible character is.
  EXPECT_EQ(parse_date_range("2024\xE2\x80\x8B-03-04", "2024-03-05", core::ZoneKind::Utc, 0).error(),
            "\"2024\\u{200b}-03-04\" is not a date (YYYY-MM-DD [HH:MM])");
  // With times given, the end is not stretched to the end of the day, so equal texts make an empty
  // range and are refused.
  EXPECT_EQ(parse_date_range("2024-03-04 10:00", "2024-03-04 10:00", core::ZoneKind::Utc, 0).error(),
            "the start must be before the end");
}

// Local times around each change of 2024 and 2025 in every zone; Python's
// zoneinfo (fold 0: a skipped hour as standard time, a repeated one as its
// first, daylight occurrence) gives the UTC instant and the wall clock back.
TEST(DateRange, ZonesAgainstPythonZoneinfo) {
  const struct {
    core::ZoneKind zone;
    const char* name;
  } zones[] = {{core::ZoneKind::Utc, "UTC"},
               {core::ZoneKind::FixedOffset, "+05:30"},
               {core::ZoneKind::NewYork, "America/New_York"},
               {core::ZoneKind::Chicago, "America/Chicago"},
               {core::ZoneKind::LosAngeles, "America/Los_Angeles"},
               {core::ZoneKind::London, "Europe/London"},
               {core::ZoneKind::Berlin, "Europe/Berlin"},
               {core::ZoneKind::Tokyo, "Asia/Tokyo"},
               {core::ZoneKind::Sydney, "Australia/Sydney"}};
  // In each year the order is: US clocks forward, Europe forward, Sydney back, Sydney forward,
  // Europe back, US back. Every zone runs through all the days, so each is also tested on days
  // when only others change.
  const char* days[] = {"2024-03-10", "2024-03-31", "2024-04-07", "2024-10-06", "2024-10-27", "2024-11-03",
                        "2025-03-09", "2025-03-30", "2025-04-06", "2025-10-05", "2025-10-26", "2025-11-02"};
  const auto dir = std::filesystem::temp_directory_path() / ("qx_bt_dates_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "cases.txt";
  {
    std::ofstream out(path);
    for (const auto& z : zones)
      for (const char* d : days)
        for (int half = 0; half < 10; half++) {
          char text[48];
          // Half-hour steps from 00:00 to 04:30; half = 5 gives 02:30.
          std::snprintf(text, sizeof text, "%s %02d:%02d", d, half / 2, half % 2 ? 30 : 0);
          char end[48];
          // Noon lies after every start, so the range is valid; the script doesn't check the end
          // instant.
          std::snprintf(end, sizeof end, "%s 12:00", d);
          // The offset is in minutes: 5 * 60 + 30 = 330 for +05:30.
          auto r = parse_date_range(text, end, z.zone, z.zone == core::ZoneKind::FixedOffset ? 330 : 0);
          ASSERT_TRUE(r.has_value()) << text;
          // The script splits each line into exactly four fields, so a description must not
          // contain '|'.
          out << z.name << '|' << text << '|' << r->start_ns << '|' << r->description << '\n';
        }
  }
  // For New York, 2024-03-10 02:30 is skipped: read at the standard offset it is 07:30 UTC, which
  // reads back as 03:30, and the description must start with that. UTC descriptions use another
  // date form, so only their instant is compared.
  const char* script = R"PY(
import sys, datetime
from zoneinfo import ZoneInfo
bad = 0
for line in open(sys.argv[1]):
    name, text, utc, desc = line.rstrip("\n").split("|")
    if name.startswith("+"):
        tz = datetime.timezone(datetime.timedelta(hours=int(name[1:3]), minutes=int(name[4:6])))
    else:
        tz = ZoneInfo(name)
    local = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M").replace(tzinfo=tz, fold=0)
    want = int(local.astimezone(datetime.timezone.utc).timestamp()) * 10**9
    back = datetime.datetime.fromtimestamp(want // 10**9, tz).strftime("%Y-%m-%d %H:%M")
    if want != int(utc):
        print("utc", name, text, utc, want); bad += 1
    if name != "UTC" and not desc.startswith(back + " to "):
        print("desc", name, text, desc, back); bad += 1
sys.exit(1 if bad else 0)
)PY";
  const auto py = dir / "check.py";
  // The temporary stream closes at the end of this statement, so the script is on disk before
  // Python starts.
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + path.string() + "'";
  // Zero needs Python to start and find no difference. A failure here doesn't end the test, so the
  // directory is still removed.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::backtest
