#pragma once
// The tester's start and end texts: wall-clock dates and times of the
// instrument's session zone, read into a UTC range with its description.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace qx::backtest {

struct ParsedDateTime {
  int64_t local_ns = 0;  // wall-clock ns since 1970 as if the zone were UTC
  bool date_only = false;
};

struct DateRange {
  int64_t start_ns = 0;  // UTC, inclusive
  int64_t end_ns = 0;    // UTC, exclusive
  std::string description;
};

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or with "T"; years 1900 to 2200.
std::optional<ParsedDateTime> parse_date_time_text(std::string_view text);

// Both texts in the zone; an end given as a date takes its whole day.
std::expected<DateRange, std::string> parse_date_range(std::string_view start, std::string_view end,
                                                       core::ZoneKind zone, int16_t offset_minutes);

// A local wall-clock time to UTC: daylight time when it is in effect at the
// daylight candidate, else standard time (a skipped spring hour reads as standard).
int64_t zone_local_to_utc(core::ZoneKind zone, int16_t offset_minutes, int64_t local_ns);

}  // namespace qx::backtest
