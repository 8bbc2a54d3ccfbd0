// The export window's small services: the default file name, typed dates and the
// calendar arithmetic under both.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

#include "core/instrument.hpp"
#include "core/utf8.hpp"
#include "export/export.hpp"
#include "store/format.hpp"

namespace qx::exporter {

namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

// Rounds towards minus infinity, where plain division rounds towards zero: floor_div(-1,
// kNsPerDay) is -1, which puts the last nanosecond before 1970 on 1969-12-31.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Packs the UTC date into decimal digits: 2024-10-05 gives 2024 * 10,000 + 10 * 100 + 5 =
// 20241005.
uint32_t day_number(int64_t ns) {
  const CivilDate d = civil_from_days(floor_div(ns, kNsPerDay));
  return static_cast<uint32_t>(d.year * 10'000 + int32_t(d.month * 100 + d.day));
}

// Decimal digits with an optional leading '+' (and '-' when signed), 64-bit.
std::optional<int64_t> parse_int(std::string_view s, bool allow_minus) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // Parsing into an unsigned value accepts no further sign, so "+-5" fails; the end check refuses
  // trailing characters such as "12x".
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  if (v > (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return std::nullopt;
  // Negating while still unsigned lets a magnitude of 2^63 become INT64_MIN without signed
  // overflow.
  return neg ? int64_t(0 - v) : int64_t(v);
}

}  // namespace

// Counts in 400-year eras of 146,097 days whose years start on 1 March, so a leap day comes last
// in its year. Day 0 gives z = 719,468, era 4, doe 135,080, yoe 369, doy 306 and mp 10, hence 1
// January; January and February belong to the next civil year, so y = 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(int64_t days) {
  static const int64_t lo = days_from_civil(INT32_MIN, 1, 1);
  static const int64_t hi = days_from_civil(INT32_MAX, 12, 31);
  const int64_t z = std::clamp(days, lo, hi) + 719'468;
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return CivilDate{static_cast<int32_t>(y), m, d};
}

std::string export_time_text(int64_t ns) {
  const int64_t days = floor_div(ns, kNsPerDay);
  // Because days is rounded down, the remainder is never negative: -1 ns gives second 86,399,
  // printed as 23:59:59.
  const int64_t secs = (ns - days * kNsPerDay) / kNsPerSecond;
  const CivilDate d = civil_from_days(days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", d.year, d.month, d.day, int(secs / 3600),
                int(secs / 60 % 60), int(secs % 60));
  return buf;
}

const char* export_dataset_name(ExportDataset d) {
  switch (d) {
    case ExportDataset::Trades:
      return "trades";
    case ExportDataset::Bars:
      return "bars";
    case ExportDataset::Book:
      return "book";
  }
  return "trades";
}

std::string export_file_name(uint8_t venue, std::string_view symbol, ExportDataset dataset, int64_t from_ns,
                             int64_t to_ns) {
  // The end is exclusive, so the name carries the day of the last nanosecond inside: an end at
  // 2024-10-06 midnight gives 20241005. INT64_MIN is not decremented, which would overflow, and an
  // empty range falls back to the start's day.
  const int64_t last_ns = std::max(to_ns == INT64_MIN ? to_ns : to_ns - 1, from_ns);
  std::string out(core::venue_name(static_cast<core::VenueCode>(venue)));
  out += '_';
  out += store::store_sanitize_symbol(symbol);
  out += '_';
  out += export_dataset_name(dataset);
  out += '_' + std::to_string(day_number(from_ns)) + '_' + std::to_string(day_number(last_ns)) + ".parquet";
  return out;
}

ExportTime parse_export_time(std::string_view text) {
  ExportTime bad;
  std::string_view s = core::trim_unicode_white(text);
  while (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
  // Without a separator cut is npos: substr then takes the whole text as the date and time stays
  // empty.
  const size_t cut = s.find_first_of("T ");
  const std::string_view date = s.substr(0, cut);
  std::optional<std::string_view> time;
  if (cut != std::string_view::npos) time = s.substr(cut + 1);

  std::string_view parts[3];
  std::string_view rest = date;
  for (int i = 0; i < 3; ++i) {
    const size_t dash = rest.find('-');
    if (i < 2 && dash == std::string_view::npos) return bad;
    if (i == 2 && dash != std::string_view::npos) return bad;
    parts[i] = rest.substr(0, dash);
    if (i < 2) rest.remove_prefix(dash + 1);
  }
  const auto y = parse_int(parts[0], false), m = parse_int(parts[1], false), d = parse_int(parts[2], false);
  if (!y || !m || !d || *y < 1970 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return bad;
  const int64_t days = days_from_civil(int32_t(*y), uint32_t(*m), uint32_t(*d));
  // The range check lets 2023-02-29 through, but civil_from_days yields real calendar dates, so
  // the round trip cannot return it and the date is refused.
  if (civil_from_days(days) != CivilDate{int32_t(*y), uint32_t(*m), uint32_t(*d)}) return bad;
  // Years up to 9999 pass the checks, but a count of nanoseconds ends in 2262: a
  // later time would wrap around into the past.
  int64_t ns;
  if (__builtin_mul_overflow(days, kNsPerDay, &ns)) return bad;
  if (time) {
    std::string_view tp[3];
    int pieces = 0;
    std::string_view t = *time;
    for (;;) {
      // Stops a fourth piece, as in "1:2:3:4", before it is written past the end of tp.
      if (pieces == 3) return bad;
      const size_t colon = t.find(':');
      tp[pieces++] = t.substr(0, colon);
      if (colon == std::string_view::npos) break;
      t.remove_prefix(colon + 1);
    }
    if (pieces < 2) return bad;
    const auto hh = parse_int(tp[0], true), mm = parse_int(tp[1], true);
    const auto ss = pieces == 3 ? parse_int(tp[2], true) : std::optional<int64_t>(0);
    if (!hh || !mm || !ss || *hh < 0 || *hh > 23 || *mm < 0 || *mm > 59 || *ss < 0 || *ss > 59) return bad;
    // The last day's midnight still fits, but its nanoseconds run out within 23:47:16, so
    // 2262-04-11T23:48 is refused here.
    if (__builtin_add_overflow(ns, ((*hh * 60 + *mm) * 60 + *ss) * kNsPerSecond, &ns)) return bad;
  }
  return ExportTime{true, ns, time.has_value()};
}

int64_t export_range_end(const ExportTime& end) {
  if (end.has_time) return end.ns;
  // The last day nanoseconds reach (2262-04-11) ends past them: the range runs to the last one.
  int64_t next = 0;
  return __builtin_add_overflow(end.ns, kNsPerDay, &next) ? INT64_MAX : next;
}

}  // namespace qx::exporter
