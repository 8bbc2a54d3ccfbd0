#pragma once
// Why an order was refused, in one sentence, and the user's safety-limit
// settings turned into the engine's risk limits.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api.hpp"
#include "engine/runtime/config.hpp"
#include "oms/types.hpp"

namespace qx::core {
struct Instrument;
}
namespace qx::shell {
struct SettingsStore;
}

namespace qx::app {

// The sentence the user reads for a refused order.
std::string ticket_risk_refusal_message(oms::RejectReason reason);
// The same from a code byte; a code that is no reason still gets a sentence.
std::string ticket_risk_refusal_message_for_code(uint8_t code);

// A decimal limit setting read at a scale: the key's text parsed with `decimals`
// (further decimals cut, empty is 0, a positive text cut to 0 gives `grid`, the
// smallest unit); an unreadable text gives `fallback` and appends
// "\"<label>\" (<text>) was not changed: <reason>." to `messages`.
int64_t read_limit_setting(const shell::SettingsStore& settings, std::string_view key,
                           std::vector<std::string>& messages, uint8_t decimals, int64_t grid, int64_t fallback);
// `risk.lockout_minutes`: a whole number clamped to 0..1440; anything else 60.
uint32_t read_lockout_minutes(const shell::SettingsStore& settings);

// What applying the safety limits needs of the engine: the limits in force
// (none when they could not be read) and the call that sets new ones.
struct SafetyLimitsIo {
  std::optional<engine::SafetyLimits> in_force;
  std::function<std::expected<engine::SafetyLimits, core::ApiError>(const engine::SafetyLimits&)> set;
};
// Reads the four settings, the two sizes at 8 decimals whatever is traded (each
// order's check scales them to its instrument), sends them, and returns the
// toasts to show, in order. While the limits in force are unknown an unreadable
// setting has nothing to keep, so nothing is sent and the user is told.
std::vector<std::string> apply_safety_limits_with(const shell::SettingsStore& settings, SafetyLimitsIo io,
                                                  bool announce);

inline constexpr const char* kSafetyLimitsUpdated = "Safety limits updated.";
inline constexpr const char* kSafetyLimitsFailed = "Could not set the safety limits: ";
inline constexpr const char* kSafetyLimitsUnknown =
    "The safety limits were not sent: the limits in force could not be read from the trading engine, so an "
    "unreadable setting has no limit to keep. Correct it and the limits are sent again.";

}  // namespace qx::app
