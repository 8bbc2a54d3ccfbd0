#pragma once
// The chart bar type: its one-member JSON object form ({"time": 60}, {"pnf": [3, 2]})
// shared by layouts and settings, the text form a chart's own settings keep
// ("time:60", "pnf:3:2"), and its labels ("5 minutes", "100 trades").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::shell {

// Kind codes 0 to 9 in this order.
enum class BarKind : uint8_t { Time = 0, Tick, Volume, Delta, Range, Renko, Kagi, Pnf, Second, Nanos };

// One bar type. `value` holds the kind's number (seconds, trades, ticks, quantity,
// nanoseconds; the box for point and figure); `reversal` is used by point and figure only.
struct BarType {
  BarKind kind = BarKind::Time;
  uint64_t value = 60;
  uint32_t reversal = 0;
  friend bool operator==(const BarType&, const BarType&) = default;
};

// The bar type of a one-member object within its kind's range; none for anything else.
std::optional<BarType> bar_type_from_json(const core::JsonValue& v);
// The one-member object with JSON integers.
core::JsonValue bar_type_to_json(const BarType& t);
// The text form: a kind name, ':' and a positive decimal (an optional '+' before
// it), "pnf" with box and reversal; counts, ticks and seconds within 32 bits,
// quantities within signed 64 bits, nanoseconds within 64. None for anything else.
std::optional<BarType> bar_type_from_text(std::string_view text);
// The settings' "bars" member in either form; none for anything else.
std::optional<BarType> bar_type_from_setting(const core::JsonValue& v);

// "1 minute", "90 seconds", "2 hours", "0 days".
std::string duration_label(uint32_t seconds);
// "1 minute", "100 trades", "volume 5", "4-tick renko", "3 x 2 point & figure".
std::string bar_type_label(const BarType& t);

}  // namespace qx::shell
