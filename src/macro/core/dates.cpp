/*
 * Converts between civil dates, day numbers and instants, and reads written dates as half-open
 * periods. A text goes from macro_parse_date_text to date_text_period, which picks the form by
 * slashes or by length, reads the digit groups and builds the period from a checked start date.
 * day_instant turns day numbers into nanoseconds and clamps where they would overflow. The parser
 * rejects a clamped end, while civil_date_days_checked returns the clamped value to its caller. No
 * state is kept between calls.
 */
#include "macro/core/dates.hpp"

#include <cstdio>

#include "core/utf8.hpp"
#include "macro/core/vocabulary.hpp"

namespace qx::macro {

int weekday_sunday0(int64_t day) {
  // In C++ day % 7 is negative for days before 1970, so 7 is added first. Day -1 gives (-1 + 7 +
  // 4) % 7 = 3, a Wednesday.
  return int(((day % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

namespace {

// Dates outside 1677-09-22 .. 2262-04-11 saturate at the ends of the time line.
int64_t day_instant(int64_t days) {
  int64_t out;
  if (__builtin_mul_overflow(days, kNsPerDay, &out)) return days < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Day of the month of the n-th (1-based) Sunday, or of the last Sunday with n = 0.
int64_t sunday_of(int64_t year, int64_t month, int n) {
  if (n == 0) {
    const int64_t last = days_from_civil(year, unsigned(month), unsigned(days_in_month(year, month)));
    // October 2000 ended on a Tuesday (2), so its last Sunday was 31 - 2 = 29.
    return days_in_month(year, month) - weekday_sunday0(last);
  }
  const int64_t first = days_from_civil(year, unsigned(month), 1);
  const int w = weekday_sunday0(first);
  // March 2024 began on a Friday (5), so the second Sunday is 1 + 2 + 7 = 10. The % 7 keeps a
  // month that begins on a Sunday at day 1 instead of day 8.
  return 1 + (7 - w) % 7 + 7 * (n - 1);
}

std::optional<int64_t> day_start(int64_t y, int64_t m, int64_t d) {
  return civil_date_days_checked(y, m, d);
}

std::optional<MacroPeriod> day_period(int64_t y, int64_t m, int64_t d) {
  const auto s = day_start(y, m, d);
  if (!s) return std::nullopt;
  // Adding 1 to the day number carries over month and year ends without a special case.
  return MacroPeriod{*s, day_instant(days_from_civil(y, unsigned(m), unsigned(d)) + 1)};
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> num(std::string_view s) {
  return parse_digits_i64(s);
}

std::optional<MacroPeriod> month_period(int64_t y, int64_t m) {
  const auto s = day_start(y, m, 1);
  if (!s) return std::nullopt;
  // December's period ends on 1 January of the next year.
  const int64_t ny = m == 12 ? y + 1 : y, nm = m == 12 ? 1 : m + 1;
  return MacroPeriod{*s, day_instant(days_from_civil(ny, unsigned(nm), 1))};
}

// Takes the year with or without a dash, as in 2024Q3 and 2024-Q3. Quarter 3 starts in month 3 * 3
// - 2 = 7 and ends at month 10. Quarter 4 would end at month 13, so its end is 1 January of the
// next year.
std::optional<MacroPeriod> quarter(std::string_view t) {
  const size_t q = t.find_first_of("Qq");
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view year = t.substr(0, q);
  while (!year.empty() && year.back() == '-') year.remove_suffix(1);
  const auto y = num(year);
  const auto n = num(t.substr(q + 1));
  if (!y || !n || *n < 1 || *n > 4) return std::nullopt;
  const auto s = day_start(*y, 3 * *n - 2, 1);
  if (!s) return std::nullopt;
  const int64_t end = *n == 4 ? days_from_civil(*y + 1, 1, 1) : days_from_civil(*y, unsigned(3 * *n + 1), 1);
  return MacroPeriod{*s, day_instant(end)};
}

}  // namespace

std::optional<int64_t> civil_date_days_checked(int64_t year, int64_t month, int64_t day) {
  // The month is checked before days_in_month is called, because that function does not reject a
  // month outside 1 to 12.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  return day_instant(days_from_civil(year, unsigned(month), unsigned(day)));
}

int32_t us_eastern_utc_offset(int64_t year, int64_t month, int64_t day) {
  int64_t sm, sd, em, ed;
  if (year >= 2007) {
    sm = 3, sd = sunday_of(year, 3, 2), em = 11, ed = sunday_of(year, 11, 1);
  } else if (year >= 1987) {
    sm = 4, sd = sunday_of(year, 4, 1), em = 10, ed = sunday_of(year, 10, 0);
  } else {
    sm = 4, sd = sunday_of(year, 4, 0), em = 10, ed = sunday_of(year, 10, 0);
  }
  // Month and day as one number compare in calendar order. For 2024 the range is 310 to 1103: 10
  // March already has the daylight offset and 3 November already has standard time. The offset
  // belongs to the whole date, not to the hour of the change.
  const int64_t md = month * 100 + day;
  return md >= sm * 100 + sd && md < em * 100 + ed ? -14400 : -18000;
}

std::optional<int64_t> parse_digits_i64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const auto d = uint64_t(c - '0');
    // The test comes before the multiplication so that v cannot overflow. With v =
    // 922337203685477580 a last digit 7 still fits, giving INT64_MAX, and 8 is refused.
    if (v > (uint64_t(INT64_MAX) - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return int64_t(v);
}

namespace {

// The period a text names; its ends saturate beyond the time line.
std::optional<MacroPeriod> date_text_period(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  // Slashes are tested before the length, since 1/2/2024 has eight characters just like 20240102.
  // The order is month, day, four-digit year.
  if (t.find('/') != std::string_view::npos) {
    const size_t a = t.find('/');
    const size_t b = t.find('/', a + 1);
    if (b == std::string_view::npos || t.find('/', b + 1) != std::string_view::npos) return std::nullopt;
    const auto m = num(t.substr(0, a));
    const auto d = num(t.substr(a + 1, b - a - 1));
    const std::string_view ys = t.substr(b + 1);
    if (ys.size() != 4) return std::nullopt;
    const auto y = num(ys);
    if (!m || !d || !y) return std::nullopt;
    return day_period(*y, *m, *d);
  }
  const bool has_q = t.find('Q') != std::string_view::npos;
  switch (t.size()) {
    case 4: {
      const auto y = num(t);
      if (!y) return std::nullopt;
      const auto s = day_start(*y, 1, 1);
      if (!s) return std::nullopt;
      return MacroPeriod{*s, day_instant(days_from_civil(*y + 1, 1, 1))};
    }
    case 6: {
      if (has_q) return quarter(t);
      const auto yy = num(t.substr(0, 2)), m = num(t.substr(2, 2)), d = num(t.substr(4, 2));
      if (!yy || !m || !d) return std::nullopt;
      // Two-digit years up to 69 fall in 2000 to 2069, and 70 to 99 in 1970 to 1999. Six digits
      // are not read as year and month: 202401 would have month 24 and gives none.
      return day_period(*yy <= 69 ? 2000 + *yy : 1900 + *yy, *m, *d);
    }
    case 7: {
      if (has_q) return quarter(t);
      if (t[4] != '-') return std::nullopt;
      const auto y = num(t.substr(0, 4)), m = num(t.substr(5, 2));
      if (!y || !m) return std::nullopt;
      return month_period(*y, *m);
    }
    case 8: {
      const auto y = num(t.substr(0, 4)), m = num(t.substr(4, 2)), d = num(t.substr(6, 2));
      if (!y || !m || !d) return std::nullopt;
      return day_period(*y, *m, *d);
    }
    case 10: {
      if (t[4] != '-' || t[7] != '-') return std::nullopt;
      const auto y = num(t.substr(0, 4)), m = num(t.substr(5, 2)), d = num(t.substr(8, 2));
      if (!y || !m || !d) return std::nullopt;
      return day_period(*y, *m, *d);
    }
    default:
      return std::nullopt;
  }
}

bool saturated(int64_t t) {
  return t == INT64_MIN || t == INT64_MAX;
}

}  // namespace

// One clamped end is enough to refuse the period: "2262" starts within the time line but ends on
// 2263-01-01, so it gives none.
std::optional<MacroPeriod> macro_parse_date_text(std::string_view text) {
  const auto p = date_text_period(text);
  // a day's instant is a multiple of a day, never one of the int64 ends
  if (p && (saturated(p->start) || saturated(p->end))) return std::nullopt;
  return p;
}

void civil_from_day_number(int64_t day, int64_t& year, unsigned& month, unsigned& dom) {
  // Counts days from 0000-03-01, so that the leap day comes last in a year. Day 0 gives era 4,
  // year of era 369, day of year 306 and month index 10, which is 1970-01-01.
  const int64_t z = day + 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down to the right
  // 400-year era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  dom = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  year = int64_t(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string format_day_iso(int64_t day) {
  int64_t y;
  unsigned m, d;
  civil_from_day_number(day, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Truncation gives -7 / 2 = -3, which is lowered to -4; an exact -6 / 2 stays -3.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t days_in_month(int64_t year, int64_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The % 12 only keeps the index inside the table; it does not validate the month.
  return month == 2 && leap(year) ? 29 : kDays[size_t(month - 1) % 12];
}

}  // namespace qx::macro
