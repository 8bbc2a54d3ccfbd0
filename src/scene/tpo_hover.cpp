/*
 * Builds the hover card line by line in one string: the period and its times or a general title,
 * then the price or price range, the count, and the value-area and single-print notes. The helpers
 * append to that string and work in whole numbers, with extreme times and prices handled without
 * signed overflow.
 */
#include "scene/tpo_hover.hpp"

#include <algorithm>

#include "core/time.hpp"
#include "scene/format.hpp"

namespace qx::scene {
namespace {

// A sum can only overflow when both numbers have the same sign, so the sign of b alone tells which
// limit to return.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

void append_hhmm(std::string& out, int64_t utc_ns, const core::SessionSpec& s) {
  int64_t local = sat_add(utc_ns, core::tz_standard_offset_ns(s.tz, s.offset));
  // Daylight time is looked up with the UTC instant, not with the shifted local value, and adds
  // exactly one hour.
  if (core::tz_is_dst(s.tz, utc_ns)) local = sat_add(local, core::kNsPerHour);
  // Whole seconds rounded down, so instants before 1970 still give a time of day.
  int64_t secs = local / core::kNsPerSecond - (local % core::kNsPerSecond < 0 ? 1 : 0);
  // The remainder is negative for times before 1970, so a day is added and the remainder taken
  // again: -30 becomes 86370, which is 23:59.
  int64_t tod = ((secs % 86400) + 86400) % 86400;
  const int h = int(tod / 3600), m = int(tod / 60 % 60);
  out += char('0' + h / 10);
  out += char('0' + h % 10);
  out += ':';
  out += char('0' + m / 10);
  out += char('0' + m % 10);
}

void append_price(std::string& out, int64_t ticks, const core::Instrument& inst) {
  int64_t units;
  if (__builtin_mul_overflow(ticks, inst.tick_units, &units)) return;  // the price is left out
  if (units < 0) out += '-';
  // Negating in unsigned arithmetic gives the right size even for INT64_MIN, which has no positive
  // counterpart.
  const uint64_t mag = units < 0 ? uint64_t{0} - uint64_t(units) : uint64_t(units);
  char buf[48];
  const size_t n = scene_write_digits(mag, std::min<uint32_t>(inst.price_exp, 19), buf, sizeof buf);
  out.append(buf, n);
}

}  // namespace

std::string tpo_hover_text(const TpoHoverRow& row, const core::Instrument& inst) {
  std::string out;
  if (row.has_period) {
    // Letters repeat after 52 periods: 0 is A, 26 is a, 52 is A' and 79 is b'. Every period above
    // 51 gets a single apostrophe, so 104 reads A' as well.
    const uint32_t k = row.period % 52;
    out += "Period ";
    out += char(k < 26 ? 'A' + k : 'a' + (k - 26));
    if (row.period > 51) out += '\'';
    out += "   ";
    append_hhmm(out, row.start, inst.session);
    out += " - ";
    append_hhmm(out, row.end, inst.session);
  } else {
    out += "Time price opportunities";
  }
  out += "\nPrice ";
  append_price(out, row.low, inst);
  if (row.high > row.low) {
    out += " - ";
    append_price(out, row.high, inst);
  }
  out += "\nTPOs at this price: " + std::to_string(row.count);
  out += row.in_value_area ? "\nInside the value area" : "\nOutside the value area";
  if (row.poc) out += "\nPoint of control: the price with the most TPOs";
  if (row.single_print) out += "\nSingle print: only one period traded here";
  return out;
}

}  // namespace qx::scene
