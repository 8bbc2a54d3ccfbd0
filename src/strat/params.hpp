#pragma once
// A strategy's trading parameters, read from the `strategy` member of its
// manifest with input references resolved against the user's input values.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/json.hpp"

namespace qx::strat {

enum class Allow : uint8_t { Long = 0, Short = 1, Both = 2 };
enum class OnFault : uint8_t { KeepProtection = 0, Exit = 1, CancelAll = 2 };
enum class OnStale : uint8_t { Keep = 0, Exit = 1 };

struct StrategyParams {
  double size = 0.0;            // finite, above 0
  double max_position = 0.0;    // 0: no cap of its own
  double max_loss_today = 0.0;  // 0: no cap of its own
  uint32_t max_orders_per_minute = 20;
  uint32_t stale_after_ms = 10000;
  Allow allow = Allow::Long;
  OnFault on_fault = OnFault::KeepProtection;
  OnStale on_stale = OnStale::Keep;
  bool present = true;
  bool operator==(const StrategyParams&) const = default;
};

// The parameters, or the message shown when the script is no usable strategy.
std::expected<StrategyParams, std::string> strat_params_from_manifest(const core::JsonValue& manifest,
                                                                      std::span<const double> inputs);

// The simulated order latency in ns, when the manifest gives a usable one.
std::optional<int64_t> strat_manifest_latency_us(const core::JsonValue& manifest, std::span<const double> inputs);

}  // namespace qx::strat
