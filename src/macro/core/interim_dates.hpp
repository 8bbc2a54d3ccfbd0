#pragma once
// Calendar helpers of the macro code: day numbers, the US Eastern offset by era, date
// and period texts. The lake's core module defines the same functions; this file stands
// in for them on branches built without it and is dropped when both meet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::macro {

inline constexpr int64_t kMacroNsPerDay = 86'400'000'000'000;

// a / b rounded toward minus infinity.
int64_t floor_div(int64_t a, int64_t b);
// Days of a month of the proleptic Gregorian calendar (month 1 to 12).
uint32_t days_in_month(int64_t year, uint32_t month);

// Days since 1970-01-01 of a proleptic Gregorian date (not validated).
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);

struct CivilDate {
  int64_t year = 1970;
  uint32_t month = 1;
  uint32_t day = 1;
};
// The date of a day number.
CivilDate civil_from_days(int64_t day_number);

// 00:00 UTC of a valid date (years 1 to 9999) in ns; none for an invalid date.
std::optional<int64_t> civil_date_days_checked(int64_t year, int64_t month, int64_t day);

// -14400 on US Eastern daylight-time dates, else -18000; the whole date counts.
int32_t us_eastern_utc_offset(int64_t year, uint32_t month, uint32_t day);

// Digits only, fitting a signed 64-bit integer.
std::optional<int64_t> parse_digits_i64(std::string_view text);

// The period (start, end) in ns that a date text names: YYYY, YYMMDD, YYYYQn, YYYY-Qn,
// YYYY-MM, YYYYMMDD, YYYY-MM-DD or M/D/YYYY.
std::optional<std::pair<int64_t, int64_t>> macro_parse_date_text(std::string_view text);

// "YYYY-MM-DD" of a day number (a year below 1000 padded to four characters).
std::string day_number_to_date_text(int64_t day_number);

}  // namespace qx::macro
