#pragma once
// Readers for the parameters of a script's order-flow feature objects. Each
// reader looks up its key, applies the default when the key is absent and
// returns either a value or the message shown to the script author.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::features {

// What went wrong in a feature parameter; `arg` fills the message's blank.
enum class FeatureErrorKind : uint8_t {
  NotWhole,        // arg = key
  LevelsSet,       //
  SideMissing,     //
  SideOther,       // arg = the string given
  SizeKind,        // arg = key
  SizeText,        // arg = key, arg2 = size text
  DurationKind,    //
  DurationNumber,  // arg = trimmed string
  DurationUnit,    // arg = unit text
  WindowRange,     //
};

struct FeatureError {
  FeatureErrorKind kind;
  std::string arg;
  std::string arg2;
};

// The exact message for the script author.
std::string feature_error_text(const FeatureError& e);

// Book side of a feature.
enum class FeatureSide : uint8_t { Bid = 0, Ask = 1 };

// "levels": 1, 5 or 10; absent gives 10.
std::expected<uint8_t, FeatureError> feature_levels(const core::JsonValue& obj);
// "side": "bid" or "ask"; required.
std::expected<FeatureSide, FeatureError> feature_side(const core::JsonValue& obj);
// "min" as a fixed-point size with `decimals` fraction digits; absent gives none.
std::expected<std::optional<int64_t>, FeatureError> feature_min_size(const core::JsonValue& obj, uint32_t decimals);
// A whole number under `key`; absent gives `dflt`.
std::expected<int64_t, FeatureError> feature_int(const core::JsonValue& obj, std::string_view key, int64_t dflt);
// "within_ms", else "within", as a duration; absent gives `dflt`.
std::expected<uint32_t, FeatureError> feature_window_ms(const core::JsonValue& obj, uint32_t dflt);
// A duration (number of ms or text like "30s") rounded up to whole ms, 1 ..= 4294967295.
std::expected<uint32_t, FeatureError> parse_duration_ms(const core::JsonValue& v);
// Fixed-point reading of a size text with `decimals` fraction digits; none on failure.
std::optional<int64_t> parse_fixed_size(std::string_view text, uint32_t decimals);

}  // namespace qx::features
