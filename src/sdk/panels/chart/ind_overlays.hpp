#pragma once
// The chart's overlay builders: its own simple and exponential moving averages
// and the cumulative-delta overlay, the registry of every overlay name (the two
// averages, the standard catalogue, cumulative delta) and building one by name.
// Points are keyed by the bar's index, as every other overlay's.
#include <expected>
#include <memory>
#include <string_view>

#include "sdk/docs/indicator_list.hpp"
#include "sdk/host/errors.hpp"
#include "sdk/indicators/indicator.hpp"

namespace qx::sdk {

// "SMA 20": the plain mean of the last `period` source values.
std::unique_ptr<Indicator> sma_overlay_new(const AverageSettings& s);
// "EMA 20": alpha 2 / (period + 1); the first bar's value is its own source value.
std::unique_ptr<Indicator> ema_overlay_new(const AverageSettings& s);
// "Cumulative delta": each bar's cumulative delta, shown as bars in a pane of its own.
std::unique_ptr<Indicator> cum_delta_overlay_new();

// Registers, in this order: "sma", "ema", the catalogue's names, "cum_delta".
void chart_overlay_registry_fill(IndicatorRegistry& registry);

// Builds the chart settings' indicator list from the registry: each entry's
// instance is a std::shared_ptr<Indicator> (see `entry_indicator`), ready for
// `chart_attach_indicator`; a refusal is the builder's own text.
class RegistryIndicatorMaker final : public IndicatorMaker {
 public:
  explicit RegistryIndicatorMaker(const IndicatorRegistry& registry) : registry_(registry) {}
  bool knows(std::string_view name) const override;
  std::expected<std::shared_ptr<void>, Msg> make(std::string_view name, const JsonValue& settings) const override;

 private:
  const IndicatorRegistry& registry_;
};
// The indicator a list entry made by `RegistryIndicatorMaker` holds.
std::shared_ptr<Indicator> entry_indicator(const IndicatorEntry& entry);

// The overlay registered under `name` built from its settings: "nothing
// registered under {name}" or "invalid settings: {the builder's text}".
std::expected<std::unique_ptr<Indicator>, PanelError> chart_overlay_build(const IndicatorRegistry& registry,
                                                                          std::string_view name,
                                                                          const core::JsonValue& settings);

}  // namespace qx::sdk
