/*
 * Turns a start and an end text into a half-open UTC range with a readable description.
 * parse_date_range sends both texts through parse_date_time_text, which yields zone-less
 * wall-clock nanoseconds, moves a date-only end to the next midnight, and lets zone_local_to_utc
 * apply the zone. The order check and the description then work on the UTC instants, which
 * local_of turns back into wall-clock time. Nothing is kept between calls, and unreadable text
 * comes back as an empty or error value.
 */
#include "backtest/dates.hpp"

#include <limits>
#include <vector>

#include "backtest/text.hpp"
#include "core/utf8.hpp"

namespace qx::backtest {

namespace {

using core::kNsPerDay;
using core::kNsPerHour;

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// Empty pieces are kept, so "2024-03-" gives three pieces and number refuses the last. The views
// point into s, whose characters must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// A decimal number with an optional leading "+"; huge values saturate.
std::optional<int64_t> number(std::string_view p, bool minus_is_out_of_range) {
  bool negative = false;
  if (!p.empty() && p[0] == '+')
    p.remove_prefix(1);
  else if (minus_is_out_of_range && !p.empty() && p[0] == '-') {
    // Any signed-minus number that parses becomes -1, even "-0", so the hour, minute and second
    // checks refuse it by range.
    negative = true;
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    // Above 100,000,000,000 the value stops growing, which rules out overflow, while the loop
    // still checks the remaining characters for digits.
    v = v > 100'000'000'000LL ? v : v * 10 + (c - '0');
  }
  return negative ? -1 : v;
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The zone's name and its wall clock at a UTC instant.
int64_t local_of(core::ZoneKind zone, int16_t offset, int64_t utc) {
  return sat_add(utc, core::tz_offset_at_ns(zone, offset, utc));
}

std::string zone_text(int64_t local, bool seconds) {
  const core::CivilDateTime d = core::datetime_from_unix_ns(local);
  char buf[48];
  if (seconds)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", int(d.year), unsigned(d.month), unsigned(d.day),
                  unsigned(d.hour), unsigned(d.minute), unsigned(d.second));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u", int(d.year), unsigned(d.month), unsigned(d.day),
                  unsigned(d.hour), unsigned(d.minute));
  return buf;
}

}  // namespace

std::optional<ParsedDateTime> parse_date_time_text(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  // npos is the largest size_t, so min picks whichever separator comes first and gives npos only
  // when neither is present.
  const size_t cut = std::min(t.find('T'), t.find(' '));
  const std::string_view date = cut == std::string_view::npos ? t : core::trim_unicode_white(t.substr(0, cut));
  const std::optional<std::string_view> time =
      cut == std::string_view::npos ? std::nullopt : std::optional(core::trim_unicode_white(t.substr(cut + 1)));
  const std::vector<std::string_view> dp = split(date, '-');
  if (dp.size() != 3) return std::nullopt;
  const auto y = number(dp[0], false), m = number(dp[1], false), d = number(dp[2], false);
  if (!y || !m || !d || *y < 1900 || *y > 2200 || *m < 1 || *m > 12) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int64_t month_days = kDays[*m - 1] + (*m == 2 && leap(*y) ? 1 : 0);
  if (*d < 1 || *d > month_days) return std::nullopt;
  // The year limits also keep the product with kNsPerDay inside int64, whose nanoseconds since
  // 1970 end in the year 2262.
  const int64_t days = core::rfc3339_days_from_civil(*y, unsigned(*m), unsigned(*d));
  if (!time) return ParsedDateTime{days * kNsPerDay, true};
  const std::vector<std::string_view> tp = split(*time, ':');
  if (tp.size() < 2 || tp.size() > 3) return std::nullopt;
  const auto h = number(tp[0], true), mi = number(tp[1], true);
  const auto s = tp.size() == 3 ? number(tp[2], true) : std::optional<int64_t>(0);
  if (!h || !mi || !s || *h < 0 || *h > 23 || *mi < 0 || *mi > 59 || *s < 0 || *s > 59) return std::nullopt;
  return ParsedDateTime{days * kNsPerDay + *h * kNsPerHour + *mi * core::kNsPerMinute + *s * core::kNsPerSecond, false};
}

int64_t zone_local_to_utc(core::ZoneKind zone, int16_t offset, int64_t local) {
  using Z = core::ZoneKind;
  switch (zone) {
    case Z::Utc:
      return local;
    case Z::FixedOffset:
      return sat_sub(local, int64_t(offset) * core::kNsPerMinute);
    case Z::Tokyo:
      return sat_sub(local, 9 * kNsPerHour);
    default:
      break;
  }
  int64_t daylight = 0, standard = 0;
  switch (zone) {
    case Z::NewYork:
      daylight = -4, standard = -5;
      break;
    case Z::Chicago:
      daylight = -5, standard = -6;
      break;
    case Z::LosAngeles:
      daylight = -7, standard = -8;
      break;
    case Z::London:
      daylight = 1, standard = 0;
      break;
    case Z::Berlin:
      daylight = 2, standard = 1;
      break;
    case Z::Sydney:
      daylight = 11, standard = 10;
      break;
    default:
      return local;  // any other value behaves as UTC
  }
  // New York's 01:30 on 2024-11-03 occurs twice; the daylight candidate, 05:30 UTC, is still in
  // daylight time, so the first one wins. The skipped 02:30 on 2024-03-10 gives the candidate
  // 06:30 UTC, before the change at 07:00, so standard time makes it 07:30 UTC.
  const int64_t dst = sat_sub(local, daylight * kNsPerHour);
  return core::tz_is_dst(zone, dst) ? dst : sat_sub(local, standard * kNsPerHour);
}

std::expected<DateRange, std::string> parse_date_range(std::string_view start, std::string_view end,
                                                       core::ZoneKind zone, int16_t offset) {
  const auto a = parse_date_time_text(start);
  if (!a) return std::unexpected(quoted_literal(start) + " is not a date (YYYY-MM-DD [HH:MM])");
  const auto b = parse_date_time_text(end);
  if (!b) return std::unexpected(quoted_literal(end) + " is not a date (YYYY-MM-DD [HH:MM])");
  const int64_t end_local = b->date_only ? sat_add(b->local_ns, kNsPerDay) : b->local_ns;
  DateRange r;
  r.start_ns = zone_local_to_utc(zone, offset, a->local_ns);
  r.end_ns = zone_local_to_utc(zone, offset, end_local);
  // Compared in UTC because wall-clock order can differ: on that March day 02:30 becomes 07:30 UTC
  // but 03:15 becomes 07:15 UTC, so this pair is refused.
  if (r.start_ns >= r.end_ns) return std::unexpected(std::string("the start must be before the end"));
  const std::string utc = backtest_range_label(r.start_ns, r.end_ns).value_or("");
  if (zone == core::ZoneKind::Utc || uint16_t(zone) > 8) {
    r.description = utc;
  } else {
    // The end is exclusive, so one nanosecond is taken off to show the last second inside the
    // range: an end of midnight reads as 23:59:59 of the day before.
    r.description = zone_text(local_of(zone, offset, r.start_ns), false) + " to " +
                    zone_text(local_of(zone, offset, r.end_ns - 1), true) + " " + core::tz_name(zone, offset) + " (" +
                    utc + ")";
  }
  return r;
}

}  // namespace qx::backtest
