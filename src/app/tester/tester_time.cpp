/*
 * Turns a typed time into UTC nanoseconds for a seek. The text is tried first as a full date, then
 * as a time of day, whose day comes from the reference time moved into the zone. The go-to step
 * then holds the result inside the run's range.
 */
#include "app/tester/tester_time.hpp"

#include "app/tester/tester_commands.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "backtest/dates.hpp"

namespace qx::app {

namespace {

// Overflow needs two operands of the same sign, so the sign of b alone picks the limit.
int64_t add_sat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// An optionally signed decimal integer (a lone sign is none, and so is a second sign:
// "+-0" is no number).
std::optional<int64_t> integer(std::string_view s) {
  // std::from_chars takes a minus but no plus, so the plus is dropped here.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int64_t zone_wall_time(core::ZoneKind zone, int16_t offset_minutes, int64_t utc_ns) {
  int64_t t = add_sat(utc_ns, core::tz_standard_offset_ns(zone, offset_minutes));
  if (core::tz_is_dst(zone, utc_ns)) t = add_sat(t, core::kNsPerHour);
  return t;
}

std::optional<int64_t> tester_parse_time(std::string_view text, core::ZoneKind zone, int16_t offset_minutes,
                                         int64_t reference_utc_ns) {
  const std::string_view t = tester_trim(text);
  if (auto d = backtest::parse_date_time_text(t)) return backtest::zone_local_to_utc(zone, offset_minutes, d->local_ns);
  // A time of day: H:MM or H:MM:SS.
  int64_t parts[3] = {0, 0, 0};
  size_t count = 0, at = 0;
  while (count < 3) {
    const size_t colon = t.find(':', at);
    const auto v = integer(t.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (!v) return std::nullopt;
    parts[count++] = *v;
    if (colon == std::string_view::npos) break;
    at = colon + 1;
    if (count == 3) return std::nullopt;
  }
  if (count < 2 || parts[0] < 0 || parts[0] > 23 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 || parts[2] > 59)
    return std::nullopt;
  // The day is the zone's, not UTC's: with a reference of 02:00 UTC and a zone five hours behind,
  // "9:30" falls on the previous UTC date.
  const int64_t wall = zone_wall_time(zone, offset_minutes, reference_utc_ns);
  int64_t day = wall / core::kNsPerDay;
  // Division rounds toward zero, so an hour before the epoch would give day 0 instead of -1.
  if (wall % core::kNsPerDay < 0) --day;
  const int64_t local = day * core::kNsPerDay + parts[0] * core::kNsPerHour + parts[1] * core::kNsPerMinute +
                        parts[2] * core::kNsPerSecond;
  return core::tz_local_to_utc(zone, offset_minutes, local);
}

std::optional<int64_t> tester_go_to_target(std::string_view text, core::ZoneKind zone, int16_t offset_minutes,
                                           int64_t now, int64_t first, int64_t last) {
  const auto at = tester_parse_time(text, zone, offset_minutes, now);
  if (!at) return std::nullopt;
  // std::clamp needs ordered bounds; with last below first the answer is first.
  return std::clamp(*at, first, std::max(first, last));
}

}  // namespace qx::app
