#pragma once
// Times typed into the tester's "Go to" field, read in the run's zone: a date with
// or without a time of day, or a time of day on the day of the run's position.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/time.hpp"

namespace qx::app {

// The zone's wall-clock time of a UTC time: its standard offset, one hour more
// while daylight saving is in force (saturating).
int64_t zone_wall_time(core::ZoneKind zone, int16_t offset_minutes, int64_t utc_ns);
// "YYYY-MM-DD[ HH:MM[:SS]]" (daylight offset first, kept when daylight saving is in
// force at it, else standard), or "H:MM[:SS]" on the reference's day in the zone;
// the UTC time, or none.
std::optional<int64_t> tester_parse_time(std::string_view text, core::ZoneKind zone, int16_t offset_minutes,
                                         int64_t reference_utc_ns);
// Where "go to" seeks a run from `first` to `last`: the text read in the run's zone with
// the run's current time `now` as reference, held inside the range; none when the text
// is no time.
std::optional<int64_t> tester_go_to_target(std::string_view text, core::ZoneKind zone, int16_t offset_minutes,
                                           int64_t now, int64_t first, int64_t last);

}  // namespace qx::app
