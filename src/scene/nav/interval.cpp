/*
 * Turns typed interval text into a bar type or an error, and seconds back into a short label.
 * parse_interval trims the text, splits it into a leading number and the rest as unit, then hands
 * the value to the helper for that unit, which checks the range before narrowing. Errors travel as
 * a kind plus the quoted piece of input, and interval_error_text words them.
 */
#include "scene/nav/interval.hpp"

#include "core/utf8.hpp"
#include "scene/nav/text.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace qx::scene {
namespace {

IntervalError fail(IntervalErrorKind kind, std::string_view part = {}) {
  // Copies the piece, because the view points into the caller's text and the error can outlive it.
  return IntervalError{kind, std::string(part)};
}

// Products at or above 60 seconds are time bars, shorter ones second bars.
std::expected<bars::BarType, IntervalError> seconds_bar(uint64_t value, uint64_t unit) {
  // "60s" and "1m" therefore give the same time bar, while "59s" gives a second bar.
  auto secs = interval_checked_seconds(value, unit);
  if (!secs) return std::unexpected(secs.error());
  return bars::BarType{*secs < 60 ? kBarSecond : kBarTime, *secs, 0};
}

// The bar type record carries nanoseconds signed (a series subtracts them from
// times), so spans past its range are refused rather than wrapped negative.
std::expected<bars::BarType, IntervalError> nanos_bar(uint64_t value, uint64_t scale) {
  uint64_t ns = 0;
  // The largest span accepted in milliseconds is 9,223,372,036,854.
  if (__builtin_mul_overflow(value, scale, &ns) || ns > static_cast<uint64_t>(INT64_MAX))
    return std::unexpected(fail(IntervalErrorKind::TooLong));
  return bars::BarType{kBarNanos, 0, static_cast<int64_t>(ns)};
}

}  // namespace

std::string interval_error_text(const IntervalError& e) {
  switch (e.kind) {
    case IntervalErrorKind::Empty:
      return "type an interval such as 5, 15s, 100ms, 1h or 1D";
    case IntervalErrorKind::NoNumber:
      return e.part + " does not start with a number";
    case IntervalErrorKind::NotWhole:
      return e.part + " is not a whole number";
    case IntervalErrorKind::Zero:
      return "an interval cannot be zero";
    case IntervalErrorKind::TooLong:
      return "that interval is too long";
    case IntervalErrorKind::UnknownUnit:
      return e.part + " is not an interval unit (use s, m, h, D, W, M, ms, us, T or R)";
    case IntervalErrorKind::TooManyTrades:
      return "that many trades per bar is too many";
    case IntervalErrorKind::RangeTooLarge:
      return "that range is too large";
  }
  // Reached only by a value outside the enum.
  return {};
}

std::expected<uint32_t, IntervalError> interval_checked_seconds(uint64_t count, uint64_t unit_seconds) {
  uint64_t total = 0;
  // The overflow test comes first, since a wrapped product could look small enough to pass the
  // 32-bit limit.
  if (__builtin_mul_overflow(count, unit_seconds, &total) || total > UINT32_MAX)
    return std::unexpected(fail(IntervalErrorKind::TooLong));
  return static_cast<uint32_t>(total);
}

std::expected<bars::BarType, IntervalError> parse_interval(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return std::unexpected(fail(IntervalErrorKind::Empty));

  // Points and commas are taken into the number, so "1.5h" is refused as the number "1.5" and not
  // as an unknown unit ".5h".
  size_t n = 0;
  while (n < t.size() && ((t[n] >= '0' && t[n] <= '9') || t[n] == ',' || t[n] == '.')) ++n;
  // A sign is not a digit, so "-5" ends here with the whole trimmed text quoted.
  if (n == 0) return std::unexpected(fail(IntervalErrorKind::NoNumber, t));
  const std::string_view number = t.substr(0, n);
  const std::string_view unit = t.substr(n);  // kept as typed: "5 m" has the unit " m"

  // Commas at either end are forgiven ("5," and ",5" read as 5); anything
  // inside the digits (a thousands comma, a decimal point) is not.
  std::string_view digits = number;
  while (!digits.empty() && digits.front() == ',') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ',') digits.remove_suffix(1);
  // Only commas were typed, as in ",,".
  if (digits.empty()) return std::unexpected(fail(IntervalErrorKind::NotWhole, number));
  uint64_t value = 0;
  // Digits that do not fit 64 bits are reported as NotWhole too, with the number quoted as typed.
  for (char c : digits) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
      return std::unexpected(fail(IntervalErrorKind::NotWhole, number));
  }
  if (value == 0) return std::unexpected(fail(IntervalErrorKind::Zero));

  if (unit.empty()) {
    // 71,582,788 minutes are 4,294,967,280 seconds, the last whole minute that fits 32 bits, so
    // the product below cannot be cut.
    if (value > 71'582'788) return std::unexpected(fail(IntervalErrorKind::TooLong));
    return bars::BarType{kBarTime, static_cast<uint32_t>(value * 60), 0};
  }
  // Capital M alone is months (30 days); every other unit ignores ASCII case.
  if (unit == "M") {
    // At most 1657 months fit 32-bit seconds. This must run before the folding below, which would
    // turn M into minutes.
    auto secs = interval_checked_seconds(value, 2'592'000);
    if (!secs) return std::unexpected(secs.error());
    return bars::BarType{kBarTime, *secs, 0};
  }
  // Folds a copy, leaving `unit` as typed for the error message.
  std::string folded(unit);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  static constexpr std::array<std::pair<std::string_view, uint64_t>, 7> kSecondUnits{
      {{"s", 1}, {"sec", 1}, {"m", 60}, {"min", 60}, {"h", 3600}, {"d", 86400}, {"w", 604800}}};
  for (const auto& [name, len] : kSecondUnits)
    if (folded == name) return seconds_bar(value, len);
  if (folded == "t") {
    if (value > UINT32_MAX) return std::unexpected(fail(IntervalErrorKind::TooManyTrades));
    return bars::BarType{kBarTick, static_cast<uint32_t>(value), 0};
  }
  if (folded == "r") {
    if (value > UINT32_MAX) return std::unexpected(fail(IntervalErrorKind::RangeTooLarge));
    return bars::BarType{kBarRange, static_cast<uint32_t>(value), 0};
  }
  if (folded == "ns") return nanos_bar(value, 1);
  // The second spelling is the two-byte UTF-8 micro sign and s; folding changes ASCII letters only
  // and leaves those bytes alone.
  if (folded == "us" || folded == "\xC2\xB5s") return nanos_bar(value, 1'000);
  if (folded == "ms") return nanos_bar(value, 1'000'000);
  // "5 m" ends here, because the space stays part of the unit.
  return std::unexpected(fail(IntervalErrorKind::UnknownUnit, unit));
}

std::string format_interval_seconds(uint64_t seconds) {
  // Zero is divisible by every unit and would otherwise come out as "0W".
  if (seconds == 0) return "0s";
  // Largest unit first, and only exact multiples count: 5400 is not a whole number of hours, so it
  // becomes "90m", and 90 stays "90s".
  static constexpr std::array<std::pair<uint64_t, char>, 4> kUnits{
      {{604800, 'W'}, {86400, 'D'}, {3600, 'h'}, {60, 'm'}}};
  for (const auto& [len, letter] : kUnits)
    if (seconds % len == 0) return std::to_string(seconds / len) + letter;
  return std::to_string(seconds) + 's';
}

}  // namespace qx::scene
