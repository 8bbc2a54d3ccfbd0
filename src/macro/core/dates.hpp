#pragma once
// Macro dates: Gregorian day numbers and checked dates, date and period texts, and the
// US Eastern offset by daylight-saving era. Instants are signed 64-bit nanoseconds
// since 1970-01-01 00:00 UTC.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace qx::macro {

inline constexpr int64_t kNsPerDay = 86'400'000'000'000;

using core::days_from_civil;

// The instant of a valid date (year 1 to 9999), or none. Dates whose instant does not
// fit signed 64-bit nanoseconds saturate to its least or greatest value.
std::optional<int64_t> civil_date_days_checked(int64_t year, int64_t month, int64_t day);
// -14400 on dates of US Eastern daylight time, else -18000.
int32_t us_eastern_utc_offset(int64_t year, int64_t month, int64_t day);
// A non-empty run of ASCII digits that fits signed 64 bits.
std::optional<int64_t> parse_digits_i64(std::string_view s);

struct MacroPeriod {
  int64_t start = 0;  // included
  int64_t end = 0;    // excluded
  friend bool operator==(const MacroPeriod&, const MacroPeriod&) = default;
};
// Dates, months, quarters and years in the accepted written forms. A period that does
// not fit the time line (starting before 1677-09-22 or ending after 2262-04-11) is
// none rather than a saturated one.
std::optional<MacroPeriod> macro_parse_date_text(std::string_view text);

// "YYYY-MM-DD" of a day number (days since 1970-01-01).
std::string format_day_iso(int64_t day);
// The civil date of a day number.
void civil_from_day_number(int64_t day, int64_t& year, unsigned& month, unsigned& dom);

// Weekday of a day number, 0 = Sunday to 6 = Saturday.
int weekday_sunday0(int64_t day);
// a / b rounded toward minus infinity (b not 0).
int64_t floor_div(int64_t a, int64_t b);
// Days of a month (1 to 12) of the proleptic Gregorian calendar: 28 to 31.
int64_t days_in_month(int64_t year, int64_t month);

}  // namespace qx::macro
