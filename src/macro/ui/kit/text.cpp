/*
 * Builds the tab's strings at run time: a pattern is scanned once from left to right, literal runs
 * are copied, and each placeholder takes the next argument in order and turns it into text by its
 * type and the spec after the colon. The clock and quote-note builders run on this same formatter.
 */
#include "macro/ui/kit/text.hpp"

#include <cmath>
#include <cstdio>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro_ui {
namespace {

// The spec is matched by shape, the signed form before the plain one; a double with another spec
// gets the shortest form, and a text ignores its spec.
std::string one(const TextArg& a, std::string_view spec) {
  // spec is what follows ':' (may be empty).
  if (const auto* s = std::get_if<std::string_view>(&a)) return std::string(*s);
  if (const auto* d = std::get_if<double>(&a)) {
    if (spec.size() >= 4 && spec[0] == '+' && spec[1] == '.' && spec.back() == 'f') {
      // The sign always shown, as C's "%+.Nf": "+0.0000", "-0.0", "+inf"; NaN stays "NaN". A zero
      // reads "+0.0" whatever its sign bit: a change of -0.0 is no change.
      const int decimals = std::stoi(std::string(spec.substr(2, spec.size() - 3)));
      return macro::format_fixed(*d == 0 ? 0.0 : *d, decimals, true);
    }
    if (spec.size() >= 3 && spec[0] == '.' && spec.back() == 'f') {
      const int decimals = std::stoi(std::string(spec.substr(1, spec.size() - 2)));
      return macro::format_fixed(*d, decimals);
    }
    return macro::format_shortest(*d);
  }
  const bool neg = std::holds_alternative<int64_t>(a) && std::get<int64_t>(a) < 0;
  // Subtracting in unsigned arithmetic gives the magnitude even of the smallest int64_t, whose
  // signed negation would overflow.
  const uint64_t mag = std::holds_alternative<int64_t>(a)
                           ? (neg ? 0 - uint64_t(std::get<int64_t>(a)) : uint64_t(std::get<int64_t>(a)))
                           : std::get<uint64_t>(a);
  char buf[32];
  if (spec == "02x") {
    std::snprintf(buf, sizeof buf, "%02llx", static_cast<unsigned long long>(mag));
    return buf;
  }
  std::string digits = std::to_string(mag);
  if (spec.size() >= 2 && spec[0] == '0') {
    const size_t width = size_t(std::stoi(std::string(spec.substr(1))));
    // The minus sign counts towards the width: -5 with "03" leaves room for 2 digits, so "05"
    // becomes "-05".
    const size_t room = width > (neg ? 1u : 0u) ? width - (neg ? 1 : 0) : 0;
    if (digits.size() < room) digits.insert(0, room - digits.size(), '0');
  }
  return neg ? "-" + digits : digits;
}

}  // namespace

std::string macro_lower(std::string_view t) {
  std::string o(t);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return o;
}

std::string macro_format_args(std::string_view p, std::initializer_list<TextArg> args) {
  // Literal text goes over in runs up to the next brace: the pages format their labels
  // every frame, and a character at a time was most of the cost.
  std::string out;
  out.reserve(p.size() + 16 * args.size());
  auto it = args.begin();
  size_t i = 0;
  while (i < p.size()) {
    const size_t brace = p.find_first_of("{}", i);
    if (brace == std::string_view::npos) {
      out.append(p.substr(i));
      break;
    }
    out.append(p.substr(i, brace - i));
    i = brace;
    // Doubled braces are tested before placeholders, so "{{}}" writes "{}" and uses up no
    // argument.
    if (i + 1 < p.size() && p[i + 1] == p[i]) {  // "{{" and "}}"
      out += p[i];
      i += 2;
      continue;
    }
    if (p[i] == '}') {
      out += '}';
      ++i;
      continue;
    }
    const size_t close = p.find('}', i);
    // With no closing brace or no argument left, the rest of the pattern is copied as it stands;
    // surplus arguments are ignored.
    if (close == std::string_view::npos || it == args.end()) {
      out.append(p.substr(i));
      break;
    }
    std::string_view spec = p.substr(i + 1, close - i - 1);
    if (!spec.empty() && spec[0] == ':') spec.remove_prefix(1);
    out += one(*it++, spec);
    i = close + 1;
  }
  return out;
}

std::string format_et_clock(int64_t ms) {
  if (ms <= 0) return "-";
  const int64_t day = ms / 86'400'000;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  macro::civil_from_day_number(day, y, m, d);
  const int64_t secs = ms / 1000;
  // The second modulo lifts a negative remainder: 3600 s with an offset of -18000 gives -14400,
  // then 72000, which is 20:00 on the evening before.
  const int64_t local = ((secs + macro::us_eastern_utc_offset(y, m, d)) % 86400 + 86400) % 86400;
  return macro_format("{:02}:{:02}:{:02} ET", local / 3600, (local / 60) % 60, secs % 60);
}

std::string quote_time_note(bool time_known, int64_t delay_s, int64_t quote_ms) {
  if (!time_known) return "Schwab did not send a quote time.";
  const std::string clock = format_et_clock(quote_ms);
  // A delay of exactly 90 s still counts as real-time; past that, the minutes are rounded down, so
  // 150 s reads as 2 min.
  if (delay_s <= 90)
    return macro_format("Schwab quote time {}; received {} s after the venue stamp (real-time within poll noise).",
                        clock, delay_s);
  return macro_format(
      "Schwab quote time {}; our poll received it {} s later, so this entitlement looks DELAYED by about "
      "{} min.",
      clock, delay_s, delay_s / 60);
}

}  // namespace qx::macro_ui
