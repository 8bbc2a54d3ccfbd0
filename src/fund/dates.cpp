// Date readers and calendar helpers of the fundamentals sources.
#include "fund/dates.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/fund.hpp"
#include "core/utf8.hpp"
#include "net/xml.hpp"

namespace qx::fund {

namespace {

// Reads the date forms that feeds and statistics sources use, converts local times to UTC
// nanoseconds, and builds the texts and hashes that identify events. The readers share the strict
// digit helpers below and end in civil_to_unix_ns, apart from the RFC 3339 one, which hands its
// text to core. Bad input comes back as none rather than as a nearby date. The id builders hash
// plain text, so a change to a tag, separator or date format changes the ids. The feed walkers at
// the end pass elements to a handler and report whether one was found.
constexpr int64_t kDay = core::kNsPerDay;
constexpr int64_t kHour = core::kNsPerHour;

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, since it indexes the table; civil_to_unix_ns tests the month before it calls
// this.
uint32_t month_days(int64_t y, uint32_t m) {
  static constexpr uint32_t kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLen[m - 1];
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An unsigned decimal, optionally after one "+"; digits only.
std::optional<uint64_t> read_unsigned(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Eighteen digits stay below 10^18, so the sum cannot overflow. A lone "+" is empty by now and
  // is refused.
  if (t.empty() || t.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// A signed decimal, optionally after "+" or "-".
std::optional<int64_t> read_signed(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both terms have the same sign, so the sign of b alone tells which
  // end was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : INT64_MIN;
  return r;
}

bool ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

constexpr std::array<CalendarDate, 16> kFomc = {{{2026, 1, 28},
                                                 {2026, 3, 18},
                                                 {2026, 4, 29},
                                                 {2026, 6, 17},
                                                 {2026, 7, 29},
                                                 {2026, 9, 16},
                                                 {2026, 10, 28},
                                                 {2026, 12, 9},
                                                 {2027, 1, 27},
                                                 {2027, 3, 17},
                                                 {2027, 4, 28},
                                                 {2027, 6, 9},
                                                 {2027, 7, 28},
                                                 {2027, 9, 15},
                                                 {2027, 10, 27},
                                                 {2027, 12, 8}}};
// This table starts in October 2026, later than the Fed one, so the two cannot be paired by index.
constexpr std::array<CalendarDate, 10> kEcb = {{{2026, 10, 29},
                                                {2026, 12, 17},
                                                {2027, 2, 4},
                                                {2027, 3, 18},
                                                {2027, 4, 29},
                                                {2027, 6, 10},
                                                {2027, 7, 22},
                                                {2027, 9, 9},
                                                {2027, 10, 28},
                                                {2027, 12, 16}}};

}  // namespace

// Hour, minute and second are not range-checked here; the readers in this file do that first. A
// second of 60 rolls over, so 23:59:60 becomes midnight of the next day.
std::optional<int64_t> civil_to_unix_ns(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                        uint32_t second) {
  if (month < 1 || month > 12 || day < 1 || day > month_days(year, month)) return std::nullopt;
  const int64_t days = core::rfc3339_days_from_civil(year, month, day);
  // The sum is formed in 128 bits because a far-off year overflows 64 bits already in the day
  // product. What fits afterwards lies roughly between the years 1677 and 2262.
  const __int128 r = static_cast<__int128>(days) * kDay + static_cast<__int128>(hour) * kHour +
                     static_cast<__int128>(minute) * core::kNsPerMinute +
                     static_cast<__int128>(second) * core::kNsPerSecond;
  if (r > std::numeric_limits<int64_t>::max() || r < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::optional<int64_t> parse_rfc3339_lenient(std::string_view text) {
  std::string t(text);
  const size_t tpos = t.find('T');
  if (tpos != std::string::npos) {
    size_t i = tpos + 1;
    int colons = 0;
    // The scan stops at the zone, so the colon in "+02:00" is not counted.
    // "2026-01-28T14:00+02:00" has one colon before that point and becomes
    // "2026-01-28T14:00:00+02:00"; a text with seconds has two and stays as it is.
    while (i < t.size() && t[i] != '+' && t[i] != '-' && t[i] != 'Z') {
      if (t[i] == ':') ++colons;
      ++i;
    }
    if (colons == 1) t.insert(i, ":00");
  }
  return core::parse_rfc3339_ns(t);
}

// A sign may take the place of the first digit: "05" and "+5" give 5, "-5" gives -5.
std::optional<int32_t> parse_two_char_number(std::string_view two) {
  if (two.size() != 2) return std::nullopt;
  if (two[0] == '+' && is_digit(two[1])) return two[1] - '0';
  if (two[0] == '-' && is_digit(two[1])) return -(two[1] - '0');
  if (is_digit(two[0]) && is_digit(two[1])) return (two[0] - '0') * 10 + (two[1] - '0');
  return std::nullopt;
}

// Absent seconds mean 0, but a present and empty piece, as in "14:00:", is refused. 60 is let
// through for a leap second.
std::optional<uint32_t> parse_optional_seconds(std::optional<std::string_view> text) {
  if (!text) return 0u;
  const auto v = read_unsigned(*text);
  if (!v || *v > 60) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Expects day, month, year, time and an optional zone after an optional weekday with its comma.
// "Wed, 28 Jan 2026 14:00:00 EST" splits into five tokens, reads as 14:00 local, gains 5 hours and
// gives 19:00 UTC.
std::optional<int64_t> parse_rfc822_ns(std::string_view s) {
  if (!core::utf8_valid(s)) return std::nullopt;
  // The ends are trimmed of any white space (a feed's "&nbsp;" after the zone included);
  // only the tokens between are split at ASCII blanks.
  s = core::trim_unicode_white(s);
  if (const size_t comma = s.find(','); comma != std::string_view::npos)
    s = core::trim_unicode_white(s.substr(comma + 1));
  std::vector<std::string_view> tok;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_blank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !ascii_blank(s[i])) ++i;
    if (i > start) tok.push_back(s.substr(start, i - start));
  }
  if (tok.size() < 4) return std::nullopt;
  const auto day = read_unsigned(tok[0]);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  // The month loop reads three characters without a further length test, so shorter tokens must
  // leave here.
  if (tok[1].size() < 3) return std::nullopt;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  uint32_t month = 0;
  // Just the first three letters count, without case, so "January" matches "jan".
  for (uint32_t m = 0; m < 12; ++m) {
    bool eq = true;
    for (size_t k = 0; k < 3; ++k) {
      char c = tok[1][k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kMonths[m][k]) eq = false;
    }
    if (eq) {
      month = m + 1;
      break;
    }
  }
  if (month == 0) return std::nullopt;
  auto year = read_signed(tok[2]);
  if (!year) return std::nullopt;
  // Two-digit years pivot at 70: 26 becomes 2026, 69 becomes 2069 and 70 becomes 1970.
  if (*year < 70)
    *year += 2000;
  else if (*year < 100)
    *year += 1900;
  // The year is cast to 32 bits further down; without this test a huge one could wrap into a
  // plausible year.
  if (*year > std::numeric_limits<int32_t>::max() || *year < std::numeric_limits<int32_t>::min()) return std::nullopt;
  std::vector<std::string_view> pieces;
  {
    std::string_view t = tok[3];
    while (true) {
      const size_t c = t.find(':');
      pieces.push_back(t.substr(0, c));
      if (c == std::string_view::npos) break;
      t.remove_prefix(c + 1);
    }
  }
  // Hour and minute are required, and a third piece is read as seconds.
  if (pieces.size() < 2) return std::nullopt;
  const auto hour = read_unsigned(pieces[0]);
  const auto minute = read_unsigned(pieces[1]);
  if (!hour || *hour > 23 || !minute || *minute > 59) return std::nullopt;
  const auto second =
      parse_optional_seconds(pieces.size() > 2 ? std::optional<std::string_view>(pieces[2]) : std::nullopt);
  if (!second) return std::nullopt;
  const std::string_view zone = tok.size() > 4 ? tok[4] : std::string_view("GMT");
  // What must be added to local time to reach UTC, so its sign is the reverse of the zone's: EST
  // is 5 hours behind and adds 5, CET is 1 hour ahead and takes 1 off. Zone names match in upper
  // case only.
  int64_t add = 0;
  if (zone == "Z" || zone == "UT" || zone == "GMT" || zone == "UTC")
    add = 0;
  else if (zone == "EST")
    add = 5 * kHour;
  else if (zone == "EDT")
    add = 4 * kHour;
  else if (zone == "CST")
    add = 6 * kHour;
  else if (zone == "CDT")
    add = 5 * kHour;
  else if (zone == "PST")
    add = 8 * kHour;
  else if (zone == "PDT")
    add = 7 * kHour;
  else if (zone == "CET")
    add = -kHour;
  else if (zone == "CEST")
    add = -2 * kHour;
  else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    for (size_t k = 1; k < 5; ++k)
      if (static_cast<unsigned char>(zone[k]) >= 0x80) return std::nullopt;
    const auto hh = parse_two_char_number(zone.substr(1, 2));
    const auto mm = parse_two_char_number(zone.substr(3, 2));
    if (!hh || !mm) return std::nullopt;
    const int64_t mins = static_cast<int64_t>(*hh) * 60 + *mm;
    // "+0530" gives 330 minutes, which are subtracted; "-0530" adds them.
    add = (zone[0] == '+' ? -mins : mins) * core::kNsPerMinute;
  } else {
    return std::nullopt;
  }
  const auto base = civil_to_unix_ns(static_cast<int32_t>(*year), month, static_cast<uint32_t>(*day),
                                     static_cast<uint32_t>(*hour), static_cast<uint32_t>(*minute), *second);
  if (!base) return std::nullopt;
  int64_t r;
  // The base fits 64 bits, but close to either end the zone shift may still push it out.
  if (__builtin_add_overflow(*base, add, &r)) return std::nullopt;
  return r;
}

std::string_view release_region_tag(ReleaseRegion r) {
  switch (r) {
    case ReleaseRegion::Us:
      return "us";
    case ReleaseRegion::Ea:
      return "ea";
    case ReleaseRegion::Uk:
      return "uk";
  }
  // Reached only by a value outside the enumerators.
  return "us";
}

std::span<const CalendarDate> fomc_decision_dates() {
  return kFomc;
}
std::span<const CalendarDate> ecb_decision_dates() {
  return kEcb;
}

// Runs of other bytes, non-ASCII ones included, become a single "_", with none at either end.
// "Non-Farm Payrolls (SA)" becomes "non_farm_payrolls_sa". A name without ASCII letters or digits
// gives an empty slug.
std::string fund_slug(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || is_digit(c))
      out += c;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Hashes a text such as "us|cpi|2026-01-28". The first argument of fund_key_id is 1 here, 2 for
// decisions and 5 for the calendar's market days, which keeps the families distinct.
uint64_t release_key_id(ReleaseRegion region, std::string_view series_key, std::string_view date) {
  std::string t(release_region_tag(region));
  t += '|';
  t += series_key;
  t += '|';
  t += date;
  return core::fund_key_id(1, t);
}

// n separates the events that share one bank and date, such as a decision and its press
// conference.
uint64_t decision_key_id(std::string_view bank, std::string_view date, uint32_t n) {
  std::string t(bank);
  t += '|';
  t += date;
  t += '|';
  t += std::to_string(n);
  return core::fund_key_id(2, t);
}

// The 32-bit FNV-1a hash: each byte is XORed in before the multiplication, which wraps modulo
// 2^32.
uint32_t series_hash(std::string_view text) {
  uint32_t h = 0x811C9DC5u;
  for (char c : text) {
    // Without this cast a byte from 0x80 up could be sign-extended and change the upper bits as
    // well.
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// The zero padding matters because this text goes into the event keys: month 1 must read "01" each
// time for the id to stay the same.
std::string date_text(const CalendarDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// Daylight time is looked up for the true instant, not the shifted one. 2026-07-01 03:00 UTC in
// New York becomes 22:00 by the standard offset, then 23:00 with the summer hour, so the date is
// 2026-06-30.
std::string local_date_text(int64_t instant_ns, core::ZoneKind zone) {
  int64_t local = sat_add(instant_ns, core::tz_standard_offset_ns(zone, 0));
  if (core::tz_is_dst(zone, instant_ns)) local = sat_add(local, kHour);
  const core::CivilDateTime c = core::datetime_from_unix_ns(local);
  return date_text({c.year, c.month, c.day});
}

std::optional<int64_t> parse_local_datetime(std::string_view t, core::ZoneKind zone) {
  // The length is tested first, since the fixed positions below are read without further checks.
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  const std::string_view ys = t.substr(0, 4);
  std::optional<int64_t> year;
  if (ys[0] == '+' || ys[0] == '-') {
    if (!is_digit(ys[1]) || !is_digit(ys[2]) || !is_digit(ys[3])) return std::nullopt;
    year = read_signed(ys);
  } else {
    for (char c : ys)
      if (!is_digit(c)) return std::nullopt;
    year = read_signed(ys);
  }
  const auto month = read_unsigned(t.substr(5, 2));
  const auto day = read_unsigned(t.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  // A text with a date alone keeps these zeros and means local midnight.
  uint64_t hour = 0, minute = 0, second = 0;
  if (t.size() >= 16 && (t[10] == 'T' || t[10] == ' ')) {
    const auto h = read_unsigned(t.substr(11, 2));
    const auto m = read_unsigned(t.substr(14, 2));
    if (!h || !m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (t.size() >= 19) {
      const auto s = read_unsigned(t.substr(17, 2));
      if (!s) return std::nullopt;
      second = *s;
    }
  }
  // The day is left to civil_to_unix_ns, which knows the length of the month and refuses 30
  // February.
  if (hour > 23 || minute > 59 || second > 60 || *month < 1 || *month > 12) return std::nullopt;
  const auto local =
      civil_to_unix_ns(static_cast<int32_t>(*year), static_cast<uint32_t>(*month), static_cast<uint32_t>(*day),
                       static_cast<uint32_t>(hour), static_cast<uint32_t>(minute), static_cast<uint32_t>(second));
  if (!local) return std::nullopt;
  return core::tz_local_to_utc(zone, 0, *local);
}

// Tries the summer offset first and keeps it if that instant really lies in daylight time. 14:00
// on 2026-07-29 gives 18:00 UTC and stays; on 2026-01-28 the same trial fails and gives 19:00 UTC.
// In the hour that autumn repeats, the earlier, summer-time reading wins.
int64_t new_york_local_to_utc(int64_t l) {
  const int64_t t4 = sat_add(l, 4 * kHour);
  return core::tz_is_dst(core::ZoneKind::NewYork, t4) ? t4 : sat_add(l, 5 * kHour);
}

// The same trial for central European time, with 2 hours in summer and 1 in winter, subtracted
// because the zone is ahead of UTC.
int64_t frankfurt_local_to_utc(int64_t l) {
  const int64_t t2 = sat_add(l, -2 * kHour);
  return core::tz_is_dst(core::ZoneKind::Berlin, t2) ? t2 : sat_add(l, -kHour);
}

// Must keep the hours that the built-in calendar uses for its decision rows, or the two would give
// different instants for one decision. The date is not validated here, so pass entries of the
// tables.
int64_t decision_time(const CalendarDate& d, DecisionTable table) {
  const int64_t day =
      core::rfc3339_days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) * kDay;
  if (table == DecisionTable::Fomc) return new_york_local_to_utc(day + 14 * kHour);
  return frankfurt_local_to_utc(day + 14 * kHour + 15 * core::kNsPerMinute);
}

// An event already over when it is fetched counts as known seven days before it took place, rather
// than from now. One exactly at now is not past and gets now.
PastStamp past_event_stamp(int64_t event_ns, int64_t now_ns) {
  if (event_ns < now_ns) return {std::min(sat_add(event_ns, -7 * kDay), now_ns), true};
  return {now_ns, false};
}

std::expected<bool, std::string> feed_elements(std::string_view body, std::string_view name,
                                               const std::function<void(std::string_view)>& handler) {
  return feed_elements_attrs(body, name, [&](std::string_view content, std::string_view) { handler(content); });
}

// False means the walk succeeded without finding an element of that name; an error means the walk
// itself failed. Callers must tell the two apart.
std::expected<bool, std::string> feed_elements_attrs(
    std::string_view body, std::string_view name,
    const std::function<void(std::string_view, std::string_view)>& handler) {
  bool seen = false;
  const auto walked = net::xml_for_each_element(body, name, [&](std::string_view content, std::string_view attrs) {
    seen = true;
    handler(content, attrs);
  });
  if (!walked) return std::unexpected(std::string(walked.error()));
  return seen;
}

// Here a feed without a single item is an error, so an empty or wrong page is not taken for a
// quiet day.
std::expected<void, std::string> press_feed_items(std::string_view body,
                                                  const std::function<void(std::string_view)>& handler) {
  const auto seen = feed_elements(body, "item", handler);
  if (!seen) return std::unexpected(seen.error());
  if (!*seen) return std::unexpected(std::string("no items in the feed"));
  return {};
}

}  // namespace qx::fund
