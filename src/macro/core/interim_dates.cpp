/*
 * Converts between calendar dates, day numbers since 1970-01-01 and nanosecond periods, and finds
 * the US Eastern offset of a date. The day-number arithmetic underlies the rest: Sundays, offsets
 * and periods are all derived from days_from_civil. macro_parse_date_text picks a form by
 * separator and length, parses its digit fields and hands them to day_period or month_period,
 * which refuse invalid dates and those beyond the nanosecond range. Periods are half-open, the end
 * being the first midnight after them.
 */
#include "macro/core/interim_dates.hpp"

#include <cstdio>

#include "macro/core/text.hpp"

namespace qx::macro {

namespace {

bool day_fits_ns(int64_t d);


bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

uint32_t month_days(int64_t y, int64_t m) { return days_in_month(y, static_cast<uint32_t>(m)); }

// Weekday with Sunday 0.
int64_t weekday_sun0(int64_t day_number) {
  // Day 0 was a Thursday, hence the 4. The remainder takes the sign of the dividend, so days
  // before 1970 need the correction below: day -5 gives -1, then 6, a Saturday.
  const int64_t w = (day_number + 4) % 7;
  return w < 0 ? w + 7 : w;
}

// Day of month of the n-th (1-based) Sunday of a month.
int64_t nth_sunday(int64_t y, uint32_t m, int n) {
  const int64_t first = days_from_civil(y, m, 1);
  // The outer remainder turns 7 into 0 when the month begins on a Sunday. March 2024 begins on a
  // Friday (5), so the first Sunday is 2 days on, the 3rd, and the second is the 10th.
  const int64_t to_sunday = (7 - weekday_sun0(first)) % 7;
  return 1 + to_sunday + 7 * (n - 1);
}

int64_t last_sunday(int64_t y, uint32_t m) {
  const int64_t last_dom = month_days(y, m);
  const int64_t last = days_from_civil(y, m, static_cast<uint32_t>(last_dom));
  // Steps back from the month's last day by its weekday: 31 October 2006 is a Tuesday (2), which
  // gives the 29th.
  return last_dom - weekday_sun0(last);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::pair<int64_t, int64_t>> day_period(int64_t y, int64_t m, int64_t d) {
  auto s = civil_date_days_checked(y, m, d);
  if (!s) return std::nullopt;
  return std::pair{*s, *s + kMacroNsPerDay};
}

std::optional<std::pair<int64_t, int64_t>> month_period(int64_t y, int64_t m, int64_t months) {
  auto s = civil_date_days_checked(y, m, 1);
  if (!s) return std::nullopt;
  // The month after the period may fall in the next year: the fourth quarter has 10 + 3 = 13,
  // which becomes January.
  int64_t ey = y, em = m + months;
  while (em > 12) em -= 12, ++ey;
  const int64_t end_day = days_from_civil(ey, static_cast<uint32_t>(em), 1);
  // The end is tested as a day number, before the multiplication that could overflow.
  if (!day_fits_ns(end_day)) return std::nullopt;
  return std::pair{*s, end_day * kMacroNsPerDay};
}

bool day_fits_ns(int64_t d);

bool day_fits_ns(int64_t d) {
  // Both quotients are cut toward zero, so days -106751 to 106751 pass and their product with the
  // day length fits.
  return d <= INT64_MAX / kMacroNsPerDay && d >= INT64_MIN / kMacroNsPerDay;
}

}  // namespace

namespace {

}  // namespace

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division cuts toward zero, so an inexact quotient of operands with unlike signs is one too
  // high: -1 / 400 gives 0 and becomes -1. b must not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

uint32_t days_in_month(int64_t y, uint32_t m) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[(m - 1) % 12];
}

int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  const int64_t m = month, d = day;
  // Years are counted from March, so the leap day is the last day of its year and shifts no later
  // month.
  const int64_t y = m <= 2 ? year - 1 : year;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (m + 9) % 12;
  // The fraction gives the days before a month counted from March (0): April is 1 and gives 155 /
  // 5 = 31.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. For 2000-03-01 era is 5
  // and doe is 0, so 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day: for doe 146096 it keeps the year at 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the calendar year is one
  // higher.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<uint32_t>(m), static_cast<uint32_t>(d)};
}

std::optional<int64_t> civil_date_days_checked(int64_t year, int64_t month, int64_t day) {
  // The month must be in range before its length is looked up below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > month_days(year, month)) return std::nullopt;
  const int64_t d = days_from_civil(year, static_cast<uint32_t>(month), static_cast<uint32_t>(day));
  // Dates whose midnight (or the next one, which ends a one-day period) is beyond the
  // nanosecond range (before 1677-09-22 or after 2262-04-10) are refused.
  if (!day_fits_ns(d) || !day_fits_ns(d + 1)) return std::nullopt;
  return d * kMacroNsPerDay;
}

int32_t us_eastern_utc_offset(int64_t year, uint32_t month, uint32_t day) {
  int64_t start_m, start_d, end_m = 0, end_d;
  if (year >= 2007) {
    start_m = 3, start_d = nth_sunday(year, 3, 2);
    end_m = 11, end_d = nth_sunday(year, 11, 1);
  } else if (year >= 1987) {
    start_m = 4, start_d = nth_sunday(year, 4, 1);
    end_m = 10, end_d = last_sunday(year, 10);
  } else {
    start_m = 4, start_d = last_sunday(year, 4);
    end_m = 10, end_d = last_sunday(year, 10);
  }
  // Month and day become one ordered number, so 10 March is 310. In 2024 daylight time runs from
  // 310 up to but not including 1103.
  const int64_t key = static_cast<int64_t>(month) * 100 + day;
  const bool dst = key >= start_m * 100 + start_d && key < end_m * 100 + end_d;
  return dst ? -14400 : -18000;
}

std::optional<int64_t> parse_digits_i64(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    const int64_t d = c - '0';
    // Tests before multiplying, so v never overflows: after 922337203685477580 a final 7 is
    // accepted and an 8 refused.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::pair<int64_t, int64_t>> macro_parse_date_text(std::string_view raw) {
  const std::string_view t = white_space_trim(raw);
  const auto num = [](std::string_view s) { return parse_digits_i64(s); };
  if (t.find('/') != std::string_view::npos) {
    const size_t a = t.find('/'), b = t.find('/', a + 1);
    // Exactly two slashes are required.
    if (b == std::string_view::npos || t.find('/', b + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view ms = t.substr(0, a), ds = t.substr(a + 1, b - a - 1), ys = t.substr(b + 1);
    if (ys.size() != 4) return std::nullopt;
    auto m = num(ms), d = num(ds), y = num(ys);
    if (!m || !d || !y) return std::nullopt;
    return day_period(*y, *m, *d);
  }
  const size_t n = t.size();
  // Quarters are tried before the plain forms of 6 and 7 characters, which share their lengths.
  // The Q must be upper case.
  if ((n == 6 || n == 7) && t.find('Q') != std::string_view::npos) {
    const size_t q = t.find_first_of("Qq");
    std::string_view ys = t.substr(0, q);
    while (!ys.empty() && ys.back() == '-') ys.remove_suffix(1);
    auto y = num(ys), qn = num(t.substr(q + 1));
    if (ys.empty() || !y || !qn || *qn < 1 || *qn > 4) return std::nullopt;
    // Quarter n starts in month 3n - 2, so the fourth starts in October.
    return month_period(*y, 3 * *qn - 2, 3);
  }
  if (n == 4) {
    auto y = num(t);
    if (!y) return std::nullopt;
    return month_period(*y, 1, 12);
  }
  if (n == 6) {
    auto yy = num(t.substr(0, 2)), m = num(t.substr(2, 2)), d = num(t.substr(4, 2));
    if (!yy || !m || !d) return std::nullopt;
    // Two-digit years pivot at 69: 69 is 2069 and 70 is 1970.
    return day_period(*yy <= 69 ? 2000 + *yy : 1900 + *yy, *m, *d);
  }
  if (n == 7) {
    if (t[4] != '-') return std::nullopt;
    auto y = num(t.substr(0, 4)), m = num(t.substr(5, 2));
    if (!y || !m) return std::nullopt;
    return month_period(*y, *m, 1);
  }
  if (n == 8) {
    auto y = num(t.substr(0, 4)), m = num(t.substr(4, 2)), d = num(t.substr(6, 2));
    if (!y || !m || !d) return std::nullopt;
    return day_period(*y, *m, *d);
  }
  if (n == 10) {
    if (t[4] != '-' || t[7] != '-') return std::nullopt;
    auto y = num(t.substr(0, 4)), m = num(t.substr(5, 2)), d = num(t.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    return day_period(*y, *m, *d);
  }
  return std::nullopt;
}

std::string day_number_to_date_text(int64_t day_number) {
  const CivilDate c = civil_from_days(day_number);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

}  // namespace qx::macro
