// Clocks, civil dates, RFC 3339, the built-in zones' daylight rules and sessions.
//
// Every daylight transition is an exact instant computed from the zone's rule for the
// UTC calendar year of the instant asked about; nothing is read from a tz database, so
// results are the same on every machine whatever its zone files say.
#include "core/time.hpp"

#include <time.h>

#include <climits>
#include <cstdio>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "core/detail/int_math.hpp"
#include "core/json.hpp"
#include "platform/thread.hpp"

namespace qx::core {
namespace {

using i128 = __int128;

// Converts between clock readings, civil dates, text and zone-local times, with instants held as
// int64 nanoseconds since 1970 UTC, and derives trading sessions from them. Dates pass through day
// counts: the daylight rules find their Sundays as day counts, turn them into instants and
// compare. tz_is_dst is the one place that decides on daylight time; offset lookup and
// local-to-UTC conversion ask it, and the session functions build on those two. Sums that may
// leave the int64 range are formed in 128 bits or with saturating helpers. The only lasting state
// is the clock anchor, fixed on first use.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

using detail::floor_div;
using detail::floor_mod;
using detail::sat_add;
using detail::sat_sub;
using detail::saturate;

struct Ymd {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (era arithmetic, exact for every
// int64 day count that a nanosecond instant can reach).
Ymd civil_from_days(int64_t z) {
  // Moves the origin to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306,
  // which is 1 January 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day, 146096, which would otherwise give year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table; the parser checks the month before calling.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && is_leap(y)) return 29;
  return kDays[m - 1];
}

// Day index of the n-th (1-based) Sunday of a month.
int64_t nth_sunday(int64_t year, unsigned month, int n) {
  const int64_t first = rfc3339_days_from_civil(year, month, 1);
  // Weekdays count from Monday = 0, so Sunday is 6 and this adds 0 to 6 days. 1 March 2024 is a
  // Friday (4): the first Sunday is the 3rd, the second the 10th.
  const int64_t first_sunday = first + (6 - weekday_of_day(first));
  return first_sunday + 7 * (n - 1);
}

// Takes the day before the next month's first, with December wrapping into January, then steps
// back 0 to 6 days. 31 October 2024 is a Thursday (3), so it steps back 4, to the 27th.
int64_t last_sunday(int64_t year, unsigned month) {
  const int64_t last = rfc3339_days_from_civil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) - 1;
  return last - (weekday_of_day(last) + 1) % 7;
}

// Instant of a local standard time on a given day, in a wide type so that years near
// the ends of the int64 range compare without overflow.
i128 at(int64_t day, int64_t local_minutes, int64_t std_offset_ns) {
  // Local time minus the offset is UTC: 02:00 at -5 hours becomes 07:00.
  return static_cast<i128>(day) * kNsPerDay + static_cast<i128>(local_minutes) * kNsPerMinute - std_offset_ns;
}

int64_t utc_year_of(int64_t ns) {
  return civil_from_days(floor_div(ns, kNsPerDay)).year;
}

int64_t now_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return saturate(static_cast<i128>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Fixed-width decimal field; false when any character is not a digit.
bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  // Running past the end is a refusal, so callers may ask for a field without checking the length
  // first. out is written only on success.
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Bit 0 is Monday and bit 6 Sunday, so 31 means Monday to Friday. With none of the seven bits set
// every day is allowed; bit 7 is ignored.
bool day_allowed(uint8_t mask, int64_t day) {
  if ((mask & 0x7f) == 0) return true;
  return (mask >> weekday_of_day(day)) & 1;
}

}  // namespace

int64_t now_unix_ns() {
  return now_clock(CLOCK_REALTIME);
}

int64_t monotonic_ns() {
  return now_clock(CLOCK_MONOTONIC);
}

const ClockAnchor& clock_anchor() {
  // A function-local static is the one-time initialiser: concurrent first callers wait.
  static const ClockAnchor anchor = [] {
    ClockAnchor a;
    a.wall_ns = now_unix_ns();
    a.mono_ns = monotonic_ns();
    return a;
  }();
  return anchor;
}

// Wall time at the anchor plus monotonic time since, so later steps of the wall clock do not show.
// The anchor is fetched first, or the first call could measure from a later reading.
int64_t anchored_now_ns() {
  const ClockAnchor& a = clock_anchor();
  return sat_add(a.wall_ns, monotonic_ns() - a.mono_ns);
}

uint64_t read_tsc() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(monotonic_ns());
#endif
}

// Spins for the given time and divides elapsed nanoseconds by elapsed ticks: 10,000,000 ns over
// 30,000,000 ticks gives about 0.33. The calling thread is busy throughout.
double tsc_ns_per_tick(uint32_t milliseconds) {
  const int64_t want = static_cast<int64_t>(milliseconds) * 1'000'000;
  const int64_t m0 = monotonic_ns();
  const uint64_t t0 = read_tsc();
  int64_t m1 = m0;
  while ((m1 = monotonic_ns()) - m0 < want) platform::spin_hint();
  const uint64_t t1 = read_tsc();
  uint64_t ticks = t1 - t0;
  if (ticks == 0) ticks = 1;
  return static_cast<double>(m1 - m0) / static_cast<double>(ticks);
}

// Rounds down, so instants before 1970 work: -1 is day -1 with 86,399,999,999,999 ns in it, the
// last nanosecond of 1969.
CivilDateTime datetime_from_unix_ns(int64_t ns) {
  const int64_t day = floor_div(ns, kNsPerDay);
  const int64_t in_day = floor_mod(ns, kNsPerDay);  // day * kNsPerDay can overflow at the range's ends
  const Ymd ymd = civil_from_days(day);
  CivilDateTime dt;
  dt.year = static_cast<int32_t>(ymd.year);
  dt.month = static_cast<uint8_t>(ymd.month);
  dt.day = static_cast<uint8_t>(ymd.day);
  dt.hour = static_cast<uint8_t>(in_day / kNsPerHour);
  dt.minute = static_cast<uint8_t>(in_day / kNsPerMinute % 60);
  dt.second = static_cast<uint8_t>(in_day / kNsPerSecond % 60);
  dt.nanosecond = static_cast<uint32_t>(in_day % kNsPerSecond);
  return dt;
}

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? static_cast<int64_t>(month) - 3 : static_cast<int64_t>(month) + 9;
  // Days before the month in a year starting in March: 0, 31, 61, 92 and so on. The day is not
  // checked, so one past the month's end runs on into the next month.
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Fields are not validated: second 60 becomes the next minute's first second. A date out of range
// gives the nearest int64 limit.
int64_t civil_to_unix_ns(const CivilDateTime& dt) {
  const int64_t days = rfc3339_days_from_civil(dt.year, dt.month, dt.day);
  const i128 ns = static_cast<i128>(days) * kNsPerDay + static_cast<i128>(dt.hour) * kNsPerHour +
                  static_cast<i128>(dt.minute) * kNsPerMinute + static_cast<i128>(dt.second) * kNsPerSecond +
                  dt.nanosecond;
  return saturate(ns);
}

std::string format_timestamp_ns_utc(int64_t ns) {
  const CivilDateTime dt = datetime_from_unix_ns(ns);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%09uZ", static_cast<int>(dt.year),
                static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day), static_cast<unsigned>(dt.hour),
                static_cast<unsigned>(dt.minute), static_cast<unsigned>(dt.second),
                static_cast<unsigned>(dt.nanosecond));
  return buf;
}

std::optional<int64_t> parse_rfc3339_ns(std::string_view s) {
  // The shortest form is 19 characters of date and time plus Z. This check is what lets the fixed
  // positions up to 19 be indexed directly.
  if (s.size() < 20) return std::nullopt;
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' || !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  size_t pos = 19;
  int64_t frac = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits past the ninth are read but dropped, which cuts rather than rounds. Shorter
      // fractions are padded below: .5 becomes 500,000,000.
      if (n < 9) frac = frac * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (size_t i = n; i < 9; ++i) frac *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t zone_ns = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool neg = s[pos] == '-';
    int64_t zh, zm;
    if (!digits(s, pos + 1, 2, zh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, zm))
      return std::nullopt;
    if (zh > 23 || zm > 59) return std::nullopt;
    zone_ns = (zh * 60 + zm) * kNsPerMinute * (neg ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const i128 ns =
      static_cast<i128>(rfc3339_days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) *
          kNsPerDay +
      static_cast<i128>(hour) * kNsPerHour + static_cast<i128>(minute) * kNsPerMinute +
      static_cast<i128>(second) * kNsPerSecond + frac - zone_ns;
  // Refuses what does not fit, where civil_to_unix_ns would saturate.
  if (ns > kMax || ns < kMin) return std::nullopt;
  return static_cast<int64_t>(ns);
}

int weekday_of_day(int64_t day) {
  // Day 0 was a Thursday, which is 3. Reducing by 7 before adding keeps the sum from overflowing,
  // and floor_mod turns a negative remainder into 0 to 6: day -4 gives 6, a Sunday.
  return static_cast<int>(floor_mod(day % 7 + 3, 7));
}

std::string tz_name(ZoneKind kind, int16_t offset) {
  switch (kind) {
    case ZoneKind::FixedOffset: {
      const int off = offset;
      // Splitting the magnitude puts the sign out once: -210 prints as UTC-03:30.
      const int mag = off < 0 ? -off : off;
      char buf[32];
      std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", off < 0 ? '-' : '+', mag / 60, mag % 60);
      return buf;
    }
    case ZoneKind::NewYork:
      return "America/New_York";
    case ZoneKind::Chicago:
      return "America/Chicago";
    case ZoneKind::LosAngeles:
      return "America/Los_Angeles";
    case ZoneKind::London:
      return "Europe/London";
    case ZoneKind::Berlin:
      return "Europe/Berlin";
    case ZoneKind::Tokyo:
      return "Asia/Tokyo";
    case ZoneKind::Sydney:
      return "Australia/Sydney";
    case ZoneKind::Utc:
    default:
      return "UTC";
  }
}

std::optional<ZoneName> tz_from_name(std::string_view t) {
  struct Named {
    std::string_view name;
    ZoneKind kind;
  };
  // Two names may share a kind, so a name does not always survive a round trip: US/Pacific comes
  // back from tz_name as America/Los_Angeles.
  static constexpr Named kNames[] = {
      {"UTC", ZoneKind::Utc},
      {"America/New_York", ZoneKind::NewYork},
      {"America/Chicago", ZoneKind::Chicago},
      {"America/Los_Angeles", ZoneKind::LosAngeles},
      {"US/Pacific", ZoneKind::LosAngeles},
      {"Europe/London", ZoneKind::London},
      {"Europe/Berlin", ZoneKind::Berlin},
      {"Europe/Frankfurt", ZoneKind::Berlin},
      {"Asia/Tokyo", ZoneKind::Tokyo},
      {"Australia/Sydney", ZoneKind::Sydney},
  };
  for (const Named& n : kNames)
    if (t == n.name) return ZoneName{n.kind, 0};

  // "UTC" sign hours ":" minutes, e.g. UTC+5:30 or UTC-03:00.
  if (t.size() < 7 || t.substr(0, 3) != "UTC" || (t[3] != '+' && t[3] != '-')) return std::nullopt;
  const bool neg = t[3] == '-';
  size_t pos = 4;
  auto number = [&](int64_t& out) {
    const size_t start = pos;
    int64_t v = 0;
    while (pos < t.size() && is_digit(t[pos])) {
      if (v < 1000) v = v * 10 + (t[pos] - '0');  // large values are refused below anyway
      ++pos;
    }
    out = v;
    return pos > start;
  };
  int64_t hours, minutes;
  if (!number(hours) || pos >= t.size() || t[pos] != ':') return std::nullopt;
  ++pos;
  if (!number(minutes) || pos != t.size()) return std::nullopt;
  if (hours > 18 || minutes > 59) return std::nullopt;
  // The sign covers hours and minutes together, so UTC-0:30 gives -30. The largest magnitude,
  // 18:59 or 1139 minutes, fits the int16.
  const int64_t off = (hours * 60 + minutes) * (neg ? -1 : 1);
  return ZoneName{ZoneKind::FixedOffset, static_cast<int16_t>(off)};
}

int64_t tz_standard_offset_ns(ZoneKind kind, int16_t offset) {
  switch (kind) {
    case ZoneKind::FixedOffset:
      return static_cast<int64_t>(offset) * kNsPerMinute;
    case ZoneKind::NewYork:
      return -5 * kNsPerHour;
    case ZoneKind::Chicago:
      return -6 * kNsPerHour;
    case ZoneKind::LosAngeles:
      return -8 * kNsPerHour;
    case ZoneKind::London:
      return 0;
    case ZoneKind::Berlin:
      return kNsPerHour;
    case ZoneKind::Tokyo:
      return 9 * kNsPerHour;
    case ZoneKind::Sydney:
      return 10 * kNsPerHour;
    case ZoneKind::Utc:
    default:
      return 0;
  }
}

bool tz_is_dst(ZoneKind kind, int64_t t) {
  switch (kind) {
    case ZoneKind::NewYork:
    case ZoneKind::Chicago:
    case ZoneKind::LosAngeles: {
      const int64_t y = utc_year_of(t);
      const int64_t std_off = tz_standard_offset_ns(kind, 0);
      i128 start, end;
      if (y >= 2007) {
        // Both changes are given in standard time. The autumn one, 02:00 on the daylight clock, is
        // therefore 60 minutes and not 120. In New York, 2024 runs from 10 March 07:00 to 3
        // November 06:00 UTC.
        start = at(nth_sunday(y, 3, 2), 120, std_off);
        end = at(nth_sunday(y, 11, 1), 60, std_off);
      } else {
        start = at(nth_sunday(y, 4, 1), 120, std_off);
        end = at(last_sunday(y, 10), 60, std_off);
      }
      return t >= start && t < end;
    }
    case ZoneKind::London:
    case ZoneKind::Berlin: {
      const int64_t y = utc_year_of(t);
      // Both zones change at 01:00 UTC, so the offset passed is 0 even for Berlin.
      return t >= at(last_sunday(y, 3), 60, 0) && t < at(last_sunday(y, 10), 60, 0);
    }
    case ZoneKind::Sydney: {
      // Southern summer: daylight time runs from the spring change of one year to the
      // autumn change of the next, both at 02:00 standard time on the first Sunday of
      // April and of October, the same for every year.
      const int64_t y = utc_year_of(t);
      const int64_t std_off = 10 * kNsPerHour;
      const int64_t end_day = nth_sunday(y, 4, 1);
      const int64_t start_day = nth_sunday(y, 10, 1);
      // A calendar year holds the end of one summer and the start of the next, hence "or" where
      // the northern zones use "and".
      return t < at(end_day, 120, std_off) || t >= at(start_day, 120, std_off);
    }
    default:
      return false;
  }
}

int64_t tz_offset_at_ns(ZoneKind kind, int16_t offset, int64_t utc_ns) {
  return tz_standard_offset_ns(kind, offset) + (tz_is_dst(kind, utc_ns) ? kNsPerHour : 0);
}

// Tries the daylight reading first and keeps it if daylight time is in force at that instant. An
// hour that occurs twice thus gives its first pass: New York 01:30 on 3 November 2024 is 05:30
// UTC. A skipped time falls back to the standard reading: 02:30 on 10 March 2024 gives 07:30 UTC,
// which the clock shows as 03:30.
int64_t tz_local_to_utc(ZoneKind kind, int16_t offset, int64_t local_ns) {
  const int64_t std_off = tz_standard_offset_ns(kind, offset);
  const int64_t standard = sat_sub(local_ns, std_off);
  switch (kind) {
    case ZoneKind::NewYork:
    case ZoneKind::Chicago:
    case ZoneKind::LosAngeles:
    case ZoneKind::London:
    case ZoneKind::Berlin:
    case ZoneKind::Sydney: {
      const int64_t daylight = sat_sub(standard, kNsPerHour);
      return tz_is_dst(kind, daylight) ? daylight : standard;
    }
    default:
      return standard;
  }
}

std::optional<uint16_t> parse_hhmm(std::string_view t) {
  int64_t h, m;
  if (t.size() != 5 || !digits(t, 0, 2, h) || t[2] != ':' || !digits(t, 3, 2, m)) return std::nullopt;
  // 24:00 is accepted as 1440, so a session can close at the end of its day; 24:01 is not.
  if (h > 24 || m > 59 || (h == 24 && m != 0)) return std::nullopt;
  return static_cast<uint16_t>(h * 60 + m);
}

std::string format_hhmm(uint16_t minutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u", static_cast<unsigned>(minutes / 60), static_cast<unsigned>(minutes % 60));
  return buf;
}

std::optional<SessionSpec> parse_session_spec(const JsonValue& v) {
  if (!v.is_object()) return std::nullopt;
  const JsonValue* tz = json_object_get(v, "tz");
  const JsonValue* open = json_object_get(v, "open");
  const JsonValue* close = json_object_get(v, "close");
  const JsonValue* days = json_object_get(v, "days");
  if (tz == nullptr || open == nullptr || close == nullptr || days == nullptr) return std::nullopt;
  if (!tz->is_string() || !open->is_string() || !close->is_string()) return std::nullopt;
  const auto zone = tz_from_name(tz->s);
  const auto o = parse_hhmm(open->s);
  const auto c = parse_hhmm(close->s);
  // The weekday mask is an integer member: 31.0 is a float and makes the session unreadable.
  if (!days->is_int()) return std::nullopt;
  const int64_t d = days->i;
  if (!zone || !o || !c || d < 0 || d > 255) return std::nullopt;
  SessionSpec s;
  s.tz = zone->kind;
  s.offset = zone->offset;
  s.open = *o;
  s.close = *c;
  s.days = static_cast<uint8_t>(d);
  return s;
}

JsonValue session_spec_to_json(const SessionSpec& spec) {
  JsonValue o = JsonValue::object();
  o.obj.reserve(4);
  o.obj.emplace_back("tz", JsonValue::string(tz_name(spec.tz, spec.offset)));
  o.obj.emplace_back("open", JsonValue::string(format_hhmm(spec.open)));
  o.obj.emplace_back("close", JsonValue::string(format_hhmm(spec.close)));
  o.obj.emplace_back("days", JsonValue::integer(spec.days));
  return o;
}

// day is the local day on which the session closes. If open is not before close, the session
// opened the day before: 18:00 to 17:00 is 1020 + 1440 - 1080 = 1380 minutes, or 23 hours. Equal
// times give a full 24 hours, and a close of 00:00 means the end of the day.
SessionBounds session_bounds_for_day(const SessionSpec& spec, int64_t day) {
  int64_t c = spec.close == 0 ? 1440 : spec.close;
  if (c > 1440) c = 1440;
  int64_t o = spec.open;
  if (o > 1439) o = 1439;
  const int64_t length = o < c ? c - o : c + 1440 - o;
  const int64_t local_end = saturate(static_cast<i128>(day) * kNsPerDay + static_cast<i128>(c) * kNsPerMinute);
  const int64_t local_start = sat_sub(local_end, length * kNsPerMinute);
  // Each end is converted with its own offset, so a session across a daylight change is an hour
  // shorter or longer in real time.
  return {tz_local_to_utc(spec.tz, spec.offset, local_start), tz_local_to_utc(spec.tz, spec.offset, local_end)};
}

// Finds the first allowed day whose session ends after t, so a time between sessions belongs to
// the next one, and so does the exact moment of closing. With 18:00 to 17:00 on Monday to Friday,
// Friday 17:00 gives Monday.
int64_t session_day_index(const SessionSpec& spec, int64_t t) {
  const int64_t off = tz_offset_at_ns(spec.tz, spec.offset, t);
  const int64_t local_day = floor_div(sat_add(t, off), kNsPerDay);
  for (int64_t i = -1; i < 15; ++i) {
    const int64_t d = local_day + i;
    if (day_allowed(spec.days, d) && session_bounds_for_day(spec, d).end > t) return d;
  }
  return local_day + 15;
}

// Looks strictly before day. A mask with any weekday set hits within seven steps: from a Monday,
// Monday to Friday gives the Friday three days back. Near the lowest int64 the day saturates.
int64_t session_prev_trading_day(uint8_t days, int64_t day) {
  for (int64_t i = 1; i <= 8; ++i) {
    const int64_t d = sat_sub(day, i);
    if (day_allowed(days, d)) return d;
  }
  return sat_sub(day, 8);
}

}  // namespace qx::core
