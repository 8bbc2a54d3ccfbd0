// iCalendar (RFC 5545) subset reader. Lines are split at LF with one trailing CR removed;
// a line beginning with a blank or a tab continues the previous one. Only these are read:
//   BEGIN:VTIMEZONE ... TZID:<name> ... BEGIN:STANDARD TZOFFSETTO:+hhmm END:STANDARD ... END:VTIMEZONE
//   X-WR-TIMEZONE:<default zone>
//   BEGIN:VEVENT ... SUMMARY:<text> DTSTART[;TZID=<zone>][;VALUE=DATE]:<yyyymmdd[Thhmm[ss]][Z]> RRULE:... END:VEVENT
// Everything else of the file is ignored.
#include "fund/sources/ics.hpp"

#include <array>
#include <utility>

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "net/http.hpp"

namespace qx::fund {
namespace {

using core::ZoneKind;

using core::trim_unicode_white;

// Turns the text of a calendar file into events placed in UTC. ics_read_calendar runs the steps in
// order: the body is made valid UTF-8 and unfolded into lines, the zone definitions and the
// default zone are collected from the whole file, and then the event blocks are read and their
// starts handed to read_start. Zones come first because an event may name one that is defined
// further down. The file's definitions never convert a time: the built-in zones do that, and a
// definition with another standard offset just marks the event as doubtful.
std::vector<std::string> unfold_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    std::string_view piece = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // One leading blank is dropped, so "SUMMARY:Con" followed by " sumer" joins to
    // "SUMMARY:Consumer". The test for an empty vector keeps back() valid when the very first line
    // starts with a blank.
    if (!lines.empty() && !piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      lines.back().append(piece.substr(1));
    else
      lines.emplace_back(piece);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// "+hhmm" or "-hhmm", anything after the fifth character ignored.
std::optional<int64_t> parse_offset(std::string_view s) {
  s = trim_unicode_white(s);
  if (s.size() < 5 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  for (size_t i = 1; i < 5; ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  // "-0530" gives 5 hours and 30 minutes, 19800 seconds, and the sign is applied to the sum, not
  // to the hours alone.
  const int64_t hours = (s[1] - '0') * 10 + (s[2] - '0');
  const int64_t minutes = (s[3] - '0') * 10 + (s[4] - '0');
  const int64_t secs = hours * 3600 + minutes * 60;
  return (s[0] == '-' ? -secs : secs) * core::kNsPerSecond;
}

// Yields one entry per block that has both a name and a readable standard offset; other blocks are
// left out without a count. Inside a block the last TZID and the last standard offset win, and a
// later unreadable offset clears an earlier one. A block without its end line runs to the end of
// the file.
std::vector<IcsTimezone> read_timezones(const std::vector<std::string>& lines) {
  std::vector<IcsTimezone> zones;
  const size_t n = lines.size();
  size_t i = 0;
  while (i < n) {
    if (lines[i] != "BEGIN:VTIMEZONE" || i + 1 == n) {
      ++i;
      continue;
    }
    std::string tzid;
    std::optional<int64_t> offset;
    bool in_standard = false;
    size_t j = i + 1;
    for (; j < n; ++j) {
      const std::string_view line = lines[j];
      if (line == "END:VTIMEZONE") break;
      if (line.starts_with("TZID:")) {
        tzid = std::string(trim_unicode_white(line.substr(5)));
      } else if (line == "BEGIN:STANDARD") {
        // Daylight parts carry a TZOFFSETTO as well. Without this flag the summer offset could
        // replace the standard one, and the comparison in read_start would mark good events as
        // doubtful.
        in_standard = true;
      } else if (line == "END:STANDARD") {
        in_standard = false;
      } else if (in_standard && line.starts_with("TZOFFSETTO:")) {
        offset = parse_offset(line.substr(11));
      }
    }
    if (!tzid.empty() && offset) zones.push_back({std::move(tzid), *offset});
    i = j + 1;
  }
  return zones;
}

// Offsets without daylight saving, used for comparison and not for conversion. The default serves
// London and UTC, which are both at zero in standard time. A new zone with another offset needs
// its own case, or a correct definition of it would look like a disagreement.
int64_t standard_offset_ns(ZoneKind k) {
  switch (k) {
    case ZoneKind::NewYork:
      return -5 * core::kNsPerHour;
    case ZoneKind::Chicago:
      return -6 * core::kNsPerHour;
    case ZoneKind::LosAngeles:
      return -8 * core::kNsPerHour;
    case ZoneKind::Berlin:
      return 1 * core::kNsPerHour;
    case ZoneKind::Tokyo:
      return 9 * core::kNsPerHour;
    case ZoneKind::Sydney:
      return 10 * core::kNsPerHour;
    default:
      return 0;
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Fails on a non-digit and on running past the end, so callers may ask beyond a short text.
// Callers ask for four digits at most, which cannot overflow 32 bits.
std::optional<uint32_t> digits(std::string_view v, size_t from, size_t len) {
  uint32_t out = 0;
  for (size_t i = from; i < from + len; ++i) {
    if (i >= v.size() || v[i] < '0' || v[i] > '9') return std::nullopt;
    out = out * 10 + static_cast<uint32_t>(v[i] - '0');
  }
  return out;
}

// Placed becomes an event, Skipped raises the calendar's count, and Dropped (a valid date without
// a time) does neither.
enum class StartOutcome { Placed, Dropped, Skipped };

struct Start {
  StartOutcome outcome = StartOutcome::Skipped;
  int64_t time_ns = 0;
  bool doubtful = false;
};

Start read_start(std::string_view line, const std::vector<IcsTimezone>& zones,
                 const std::optional<std::string>& default_zone) {
  const size_t colon = line.find(':');
  const std::string_view params = line.substr(0, colon);
  const std::string_view raw = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);

  std::optional<std::string_view> tzid;
  // A bare eight-character value counts as a date even without VALUE=DATE, since there is no room
  // for a time in it.
  bool date_only = raw.size() == 8;
  size_t pos = 0;
  while (pos <= params.size()) {
    const size_t semi = params.find(';', pos);
    const std::string_view piece =
        params.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    if (!tzid && piece.starts_with("TZID=")) tzid = trim_quotes(piece.substr(5));
    if (ascii_iequals(piece, "VALUE=DATE")) date_only = true;
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }

  const std::string_view v = trim_unicode_white(raw);
  Start out;
  // Eight characters are yyyymmdd, thirteen are yyyymmddThhmm. Seconds are read from fifteen
  // characters on, so "20261210T1330Z" with its fourteen gets second 0.
  if (v.size() < (date_only ? 8u : 13u)) return out;
  const auto year = digits(v, 0, 4), month = digits(v, 4, 2), day = digits(v, 6, 2);
  if (!year || !month || !day) return out;
  uint32_t hour = 0, minute = 0, second = 0;
  if (!date_only) {
    const auto h = digits(v, 9, 2), m = digits(v, 11, 2);
    if (!h || !m) return out;
    hour = *h;
    minute = *m;
    if (v.size() >= 15) second = digits(v, 13, 2).value_or(0);
  }
  // civil_to_unix_ns checks the month, the day against the month's length and the range.
  const auto wall = civil_to_unix_ns(static_cast<int32_t>(*year), *month, *day, hour, minute, second);
  if (!wall) return out;
  if (date_only) {
    out.outcome = StartOutcome::Dropped;
    return out;
  }

  ZoneKind zone = ZoneKind::Utc;
  // A final Z means UTC whatever TZID says. Otherwise the event's own TZID comes before the
  // calendar's default, and a TZID that is not known is skipped, not replaced by the default.
  if (v.back() != 'Z') {
    std::optional<std::string_view> name = tzid;
    if (!name && default_zone) name = *default_zone;
    if (!name) return out;
    const auto k = ics_zone_from_name(*name);
    if (!k) return out;
    zone = *k;
  }
  // The file's definition of the named zone is checked against the zone used, a UTC time included.
  if (tzid) {
    // The first definition with this name decides. With TZID=US-Eastern, a definition of -0500
    // matches the built-in -5 hours, while -0600 makes the event doubtful. A zone the file doesn't
    // define raises no doubt.
    for (const IcsTimezone& z : zones) {
      if (z.tzid != *tzid) continue;
      out.doubtful = z.std_offset_ns != standard_offset_ns(zone);
      break;
    }
  }
  out.time_ns = core::tz_local_to_utc(zone, 0, *wall);
  out.outcome = StartOutcome::Placed;
  return out;
}

// Names match exactly, case included. The size must equal the number of rows: a larger one would
// add value-initialised pairs, and an empty name would then match.
constexpr std::array<std::pair<std::string_view, ZoneKind>, 29> kZoneNames = {{
    {"Z", ZoneKind::Utc},
    {"UTC", ZoneKind::Utc},
    {"GMT", ZoneKind::Utc},
    {"Etc/UTC", ZoneKind::Utc},
    {"EST5EDT", ZoneKind::NewYork},
    {"US/Eastern", ZoneKind::NewYork},
    {"US-Eastern", ZoneKind::NewYork},
    {"America/New_York", ZoneKind::NewYork},
    {"Eastern Standard Time", ZoneKind::NewYork},
    {"US/Central", ZoneKind::Chicago},
    {"US-Central", ZoneKind::Chicago},
    {"America/Chicago", ZoneKind::Chicago},
    {"US/Pacific", ZoneKind::LosAngeles},
    {"US-Pacific", ZoneKind::LosAngeles},
    {"America/Los_Angeles", ZoneKind::LosAngeles},
    {"Europe/London", ZoneKind::London},
    {"GMT Standard Time", ZoneKind::London},
    {"CET", ZoneKind::Berlin},
    {"Europe/Berlin", ZoneKind::Berlin},
    {"Europe/Frankfurt", ZoneKind::Berlin},
    {"Europe/Paris", ZoneKind::Berlin},
    {"Europe/Rome", ZoneKind::Berlin},
    {"Europe/Madrid", ZoneKind::Berlin},
    {"Europe/Brussels", ZoneKind::Berlin},
    {"Europe/Amsterdam", ZoneKind::Berlin},
    {"Europe/Luxembourg", ZoneKind::Berlin},
    {"W. Europe Standard Time", ZoneKind::Berlin},
    {"Asia/Tokyo", ZoneKind::Tokyo},
    {"Australia/Sydney", ZoneKind::Sydney},
}};

}  // namespace

// The result is a view into the argument, so it lives no longer than the text passed in.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::optional<core::ZoneKind> ics_zone_from_name(std::string_view name) {
  name = trim_quotes(trim_unicode_white(name));
  for (const auto& [n, k] : kZoneNames)
    if (n == name) return k;
  return std::nullopt;
}

std::string ics_unescape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == value.size()) break;
    // Stepping over the escaped character keeps it from being read again: two backslashes and an n
    // give one backslash and an n, not a line feed.
    const char next = value[++i];
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
  }
  return out;
}

IcsCalendar ics_read_calendar(std::string_view body) {
  const std::string text = net::lossy_utf8(body);
  const std::vector<std::string> lines = unfold_lines(text);
  const std::vector<IcsTimezone> zones = read_timezones(lines);
  std::optional<std::string> default_zone;
  for (const std::string& line : lines) {
    if (std::string_view(line).starts_with("X-WR-TIMEZONE:")) {
      default_zone = std::string(trim_unicode_white(std::string_view(line).substr(14)));
      break;
    }
  }

  IcsCalendar cal;
  const size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) {
    if (lines[i] != "BEGIN:VEVENT") continue;
    std::string summary;
    // A view into lines, which is not changed after unfolding and outlives this loop. The whole
    // line is kept because read_start needs the parameters before the colon too.
    std::optional<std::string_view> dtstart;
    bool repeats = false;
    size_t j = i + 1;
    for (; j < n; ++j) {
      const std::string_view line = lines[j];
      if (line == "END:VEVENT") break;
      const size_t colon = line.find(':');
      const std::string_view name_part = line.substr(0, colon);
      const std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
      const std::string_view name = name_part.substr(0, name_part.find(';'));
      if (name == "SUMMARY") {
        summary = ics_unescape_text(value);
      } else if (name == "DTSTART") {
        dtstart = line;
      } else if (name == "RRULE") {
        repeats = true;
      }
      // STATUS is read by the schedule's publisher but changes nothing here: a cancelled
      // release stays on the schedule until the agency removes it.
    }
    // Continues after the end line. An event without one has taken the rest of the file and is
    // still evaluated.
    i = j;
    if (!dtstart) {
      ++cal.skipped;
      continue;
    }
    const Start start = read_start(*dtstart, zones, default_zone);
    if (start.outcome == StartOutcome::Skipped) {
      ++cal.skipped;
      continue;
    }
    if (start.outcome == StartOutcome::Dropped) continue;
    cal.events.push_back({std::move(summary), start.time_ns, repeats || start.doubtful});
  }
  return cal;
}

}  // namespace qx::fund
