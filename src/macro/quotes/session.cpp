#include "macro/quotes/session.hpp"

#include "macro/core/dates.hpp"

namespace qx::macro {

namespace {

struct Local {
  int64_t day;
  int64_t second_of_day;
};

// The instant on the New York clock, the offset taken for its UTC date.
Local eastern_local(int64_t instant_ms) {
  const int64_t secs = floor_div(instant_ms, 1000);
  int64_t y;
  unsigned m, d;
  civil_from_day_number(floor_div(secs, 86400), y, m, d);
  const int64_t local = secs + us_eastern_utc_offset(y, m, d);
  const int64_t day = floor_div(local, 86400);
  return {day, local - day * 86400};
}

// Day of month of the n-th given weekday (Sunday 0) of a month.
int64_t nth_weekday(int64_t y, uint32_t m, int64_t weekday, int n) {
  const int64_t first = days_from_civil(y, m, 1);
  return 1 + (weekday - weekday_sunday0(first) + 7) % 7 + 7 * (n - 1);
}

int64_t last_weekday(int64_t y, uint32_t m, int64_t weekday) {
  const int64_t last_dom = days_in_month(y, m);
  const int64_t last = days_from_civil(y, m, static_cast<uint32_t>(last_dom));
  return last_dom - (weekday_sunday0(last) - weekday + 7) % 7;
}

// Easter Sunday by the Gregorian computus: month and day.
void easter(int64_t y, int64_t& month, int64_t& day) {
  const int64_t a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
  const int64_t f = (b + 8) / 25, g = (b - f + 1) / 3;
  const int64_t h = (19 * a + b - d - g + 15) % 30;
  const int64_t i = c / 4, k = c % 4;
  const int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int64_t m = (a + 11 * h + 22 * l) / 451;
  month = (h + l - 7 * m + 114) / 31;
  day = (h + l - 7 * m + 114) % 31 + 1;
}

// A fixed-date holiday moved to Friday from a Saturday and to Monday from a Sunday.
bool observed_fixed(int64_t y, uint32_t fm, uint32_t fd, int64_t day_number) {
  const int64_t h = days_from_civil(y, fm, fd);
  const int64_t w = weekday_sunday0(h);
  const int64_t obs = w == 6 ? h - 1 : (w == 0 ? h + 1 : h);
  return obs == day_number;
}

}  // namespace

bool us_equity_holiday(int64_t y, uint32_t m, uint32_t d) {
  const int64_t dn = days_from_civil(y, m, d);
  const int64_t dd = d;
  // New Year's Day: Monday the 2nd from a Sunday, not kept from a Saturday.
  if (m == 1) {
    const int64_t w1 = weekday_sunday0(days_from_civil(y, 1, 1));
    if (dd == 1 && w1 != 0 && w1 != 6) return true;
    if (dd == 2 && w1 == 0) return true;
    if (dd == nth_weekday(y, 1, 1, 3)) return true;  // Martin Luther King Jr. Day
  }
  if (m == 2 && dd == nth_weekday(y, 2, 1, 3)) return true;  // Presidents' Day
  int64_t em = 0, ed = 0;
  easter(y, em, ed);
  if (dn == days_from_civil(y, static_cast<uint32_t>(em), static_cast<uint32_t>(ed)) - 2) return true;
  if (m == 5 && dd == last_weekday(y, 5, 1)) return true;  // Memorial Day
  if (observed_fixed(y, 6, 19, dn) || observed_fixed(y, 7, 4, dn) || observed_fixed(y, 12, 25, dn)) return true;
  if (m == 9 && dd == nth_weekday(y, 9, 1, 1)) return true;    // Labor Day
  if (m == 11 && dd == nth_weekday(y, 11, 4, 4)) return true;  // Thanksgiving
  return false;
}

uint8_t us_equity_session(int64_t instant_ms) {
  const Local l = eastern_local(instant_ms);
  const int64_t w = weekday_sunday0(l.day);
  if (w == 0 || w == 6) return 2;
  int64_t y;
  unsigned m, d;
  civil_from_day_number(l.day, y, m, d);
  if (us_equity_holiday(y, m, d)) return 2;
  const int64_t minute = l.second_of_day / 60;
  if (minute >= 570 && minute < 960) return 0;
  if ((minute >= 960 && minute < 1200) || (minute >= 240 && minute < 570)) return 1;
  return 2;
}

uint8_t us_futures_session(int64_t instant_ms) {
  const Local l = eastern_local(instant_ms);
  int64_t w = (l.day + 3) % 7;  // Monday 0
  if (w < 0) w += 7;
  const int64_t s = l.second_of_day;
  if ((w == 4 && s >= 61200) || w == 5 || (w == 6 && s < 64800) || (w <= 3 && s >= 61200 && s < 64800)) return 2;
  if (w <= 4 && s >= 34200 && s <= 57599) return 0;
  return 1;
}

}  // namespace qx::macro
