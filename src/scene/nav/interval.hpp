#pragma once
// Interval text typed into a chart's interval box ("5", "15s", "100ms", "1h",
// "200T") turned into a bar type, and seconds written back in compact form.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bars/series.hpp"

namespace qx::scene {

// Why an interval text was refused; `part` is the piece of the input the message quotes.
enum class IntervalErrorKind : uint8_t {
  Empty,     // nothing but white space
  NoNumber,  // part = trimmed text
  NotWhole,  // part = number part as typed
  Zero,
  TooLong,
  UnknownUnit,  // part = unit part as typed
  TooManyTrades,
  RangeTooLarge,
};

struct IntervalError {
  IntervalErrorKind kind = IntervalErrorKind::Empty;
  std::string part;
};

// The exact message shown under the interval box.
std::string interval_error_text(const IntervalError& e);

// Bar kinds of `bars::BarType::kind` this parser produces.
inline constexpr uint32_t kBarTime = 0;
inline constexpr uint32_t kBarTick = 1;
inline constexpr uint32_t kBarRange = 4;
inline constexpr uint32_t kBarSecond = 8;
inline constexpr uint32_t kBarNanos = 9;

// Parses interval text: a whole number (minutes when bare) and a unit.
std::expected<bars::BarType, IntervalError> parse_interval(std::string_view text);

// count × unit seconds as 32-bit seconds, refused when it overflows or exceeds 32 bits.
std::expected<uint32_t, IntervalError> interval_checked_seconds(uint64_t count, uint64_t unit_seconds);

// Compact label of a number of seconds: "0s", "59s", "1m", "90m", "1D", "2W".
std::string format_interval_seconds(uint64_t seconds);

}  // namespace qx::scene
