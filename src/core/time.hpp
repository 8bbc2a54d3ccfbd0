#pragma once
// Time inside the system: signed 64-bit nanoseconds since 1970-01-01 00:00:00 UTC.
// Clocks, civil dates, RFC 3339 text, the nine built-in time zones (their daylight
// rules are computed here, no tz database is read) and trading sessions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::core {

struct JsonValue;

inline constexpr int64_t kNsPerSecond = 1'000'000'000;
inline constexpr int64_t kNsPerMinute = 60 * kNsPerSecond;
inline constexpr int64_t kNsPerHour = 60 * kNsPerMinute;
inline constexpr int64_t kNsPerDay = 24 * kNsPerHour;

// Time zones known to the program. Any other value behaves as UTC.
enum class ZoneKind : uint16_t {
  Utc = 0,
  FixedOffset = 1,  // "UTC+05:30": the offset is stored beside the kind
  NewYork = 2,
  Chicago = 3,
  LosAngeles = 4,
  London = 5,
  Berlin = 6,
  Tokyo = 7,
  Sydney = 8,
};

// A date and time of day in UTC, proleptic Gregorian calendar.
struct CivilDateTime {
  int32_t year = 1970;
  uint8_t month = 1;   // 1..=12
  uint8_t day = 1;     // 1..=31
  uint8_t hour = 0;    // 0..=23
  uint8_t minute = 0;  // 0..=59
  uint8_t second = 0;  // 0..=59
  uint32_t nanosecond = 0;
  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// An instrument's session hours, in the session's own zone.
struct SessionSpec {
  ZoneKind tz = ZoneKind::Utc;
  int16_t offset = 0;  // minutes east of UTC, used only by ZoneKind::FixedOffset
  uint16_t open = 0;   // minutes after local midnight, 0..=1440
  uint16_t close = 0;  // 0..=1440; 0 counts as 1440; close <= open: began the day before
  uint8_t days = 0;    // bit 0 Monday .. bit 6 Sunday; no weekday bit set: every day
  friend bool operator==(const SessionSpec&, const SessionSpec&) = default;
};

// UTC start (inclusive) and end (exclusive) of one day's session.
struct SessionBounds {
  int64_t start = 0;
  int64_t end = 0;
  friend bool operator==(const SessionBounds&, const SessionBounds&) = default;
};

// Wall-clock time taken once plus the monotonic reading at the same moment.
struct ClockAnchor {
  int64_t wall_ns = 0;
  int64_t mono_ns = 0;
};

// Current time from the system's precise wall clock; negative before 1970.
int64_t now_unix_ns();

// Monotonic clock reading in ns (arbitrary origin).
int64_t monotonic_ns();

// The process-wide anchor, made on first use.
const ClockAnchor& clock_anchor();

// Hot-path time: anchor wall time plus monotonic time elapsed since; never steps back.
int64_t anchored_now_ns();

// Nanoseconds per time-stamp-counter tick, measured over at least `milliseconds`.
double tsc_ns_per_tick(uint32_t milliseconds);

// Reads the processor's time-stamp counter (monotonic ns where there is none).
uint64_t read_tsc();

CivilDateTime datetime_from_unix_ns(int64_t ns);

// Saturates at the limits of int64.
int64_t civil_to_unix_ns(const CivilDateTime& dt);

// Days since 1970-01-01 (negative before) of a proleptic Gregorian date; the input is
// not validated. The one day-number routine of the program.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
// The same routine under its older name.
inline int64_t rfc3339_days_from_civil(int64_t year, unsigned month, unsigned day) {
  return days_from_civil(year, month, day);
}

// "2024-03-10T07:00:00.000000000Z".
std::string format_timestamp_ns_utc(int64_t ns);

// Strict RFC 3339 with a mandatory zone; none when invalid or out of range.
std::optional<int64_t> parse_rfc3339_ns(std::string_view text);

// Weekday of a day index, 0 = Monday .. 6 = Sunday.
int weekday_of_day(int64_t day);

struct ZoneName {
  ZoneKind kind = ZoneKind::Utc;
  int16_t offset = 0;
  friend bool operator==(const ZoneName&, const ZoneName&) = default;
};

std::string tz_name(ZoneKind kind, int16_t offset);
std::optional<ZoneName> tz_from_name(std::string_view text);

// Standard (non-daylight) offset of a zone in ns; kind 1 uses `offset` minutes.
int64_t tz_standard_offset_ns(ZoneKind kind, int16_t offset);

bool tz_is_dst(ZoneKind kind, int64_t utc_ns);

// Offset of local time from UTC at a UTC instant, daylight time included.
int64_t tz_offset_at_ns(ZoneKind kind, int16_t offset, int64_t utc_ns);

// A local time in the spring gap reads as standard time; a repeated autumn hour as its
// first (daylight) occurrence. Saturates at the limits of int64.
int64_t tz_local_to_utc(ZoneKind kind, int16_t offset, int64_t local_ns);

// "HH:MM" to minutes after midnight; "24:00" is 1440.
std::optional<uint16_t> parse_hhmm(std::string_view text);

// Minutes to "HH:MM".
std::string format_hhmm(uint16_t minutes);

// Reads {"tz": zone name, "open": "HH:MM", "close": "HH:MM", "days": 0..=255}, taking the
// first member of each name; none when a member is missing, of the wrong type or bad.
std::optional<SessionSpec> parse_session_spec(const JsonValue& value);

// The session object with its members in the order "tz", "open", "close", "days".
JsonValue session_spec_to_json(const SessionSpec& spec);

SessionBounds session_bounds_for_day(const SessionSpec& spec, int64_t day);

int64_t session_day_index(const SessionSpec& spec, int64_t utc_ns);

int64_t session_prev_trading_day(uint8_t days, int64_t day);

}  // namespace qx::core
