#pragma once
// The reader of the labour-statistics agency's release schedule, an iCalendar file: line
// unfolding, the time-zone definitions' names and standard offsets, the calendar's default
// zone, and per event only its summary, its start and whether it repeats.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace qx::fund {

// One event placed in time.
struct IcsEvent {
  std::string summary;    // unescaped, not trimmed; empty without a SUMMARY
  int64_t time_ns = 0;    // the start, UTC
  bool doubtful = false;  // repeats, or its zone's definition disagrees with the built-in one
};

// One VTIMEZONE block: its name and the offset of its standard time.
struct IcsTimezone {
  std::string tzid;
  int64_t std_offset_ns = 0;
};

struct IcsCalendar {
  std::vector<IcsEvent> events;  // in file order
  uint32_t skipped = 0;          // events without a usable start or a known zone
};

// Never fails: undecodable bytes read as U+FFFD, events that cannot be placed are counted,
// date-only events are dropped without counting.
IcsCalendar ics_read_calendar(std::string_view body);
// The built-in zone of one of the 29 names the schedules use; none for any other.
std::optional<core::ZoneKind> ics_zone_from_name(std::string_view name);
// TEXT unescaping: "\n" and "\N" a line feed, "\x" the character x, a final "\" dropped.
std::string ics_unescape_text(std::string_view value);
// The text without its leading and trailing double quotes.
std::string_view trim_quotes(std::string_view text);

}  // namespace qx::fund
