#pragma once
// Overlays a chart computes bar by bar: the `Indicator` interface, the catalogue
// of the 65 standard indicators, the factory that builds one by name from its
// settings, and the shared registry from overlay names to their builders.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::bars {
struct Bar;
}
namespace qx::core {
struct Instrument;
struct JsonValue;
struct SeriesList;
}  // namespace qx::core

namespace qx::sdk {

// One overlay on a chart. The chart attaches it, hands it every bar in series
// order (the forming bar again with the same number each time it changes; a
// refeed starts again at a lower number) and draws the points it writes.
class Indicator {
 public:
  virtual ~Indicator() = default;
  // The name shown wherever the overlay is named ("RSI 14").
  virtual std::string_view label() const = 0;
  // Takes one bar; writes output k as series id k, keyed by the bar's number.
  virtual void update(const bars::Bar& bar, core::SeriesList& out) = 0;
  // Back to the state the factory built; the next bar starts a new warm-up.
  virtual void reset() = 0;
  // The chart's instrument; standard indicators ignore it.
  virtual void set_instrument(const core::Instrument& instrument) { (void)instrument; }
  // Called before a run of bars with a value naming the chart's bar source.
  virtual void begin_feed(int64_t source) { (void)source; }
  // True when the overlay wants all bars fed again from the first.
  virtual bool needs_refeed() { return false; }
  // An optional extra value (none written as all 64 bits set by callers).
  virtual std::optional<uint64_t> extra_value() const { return std::nullopt; }
};

// One parameter of a catalogue row.
struct IndicatorParam {
  std::string_view key;    // member name in the overlay's settings object
  std::string_view label;  // shown next to the parameter's field
  double def = 0;          // default (not range-checked)
  double min = 0;          // accepted when min <= v <= max
  double max = 0;
  uint8_t whole = 0;  // 1 for bar counts: the editor rounds and stores an integer
};

// One output line of a catalogue row; output k is series id k.
struct IndicatorOutput {
  std::string_view label;
  uint8_t pane = 0;  // 0 price pane, 1 a pane of its own
};

// One catalogue row.
struct IndicatorSpec {
  std::string_view name;  // the key overlay settings, the registry and the factory use
  std::string_view title;
  std::string_view category;  // "Trend", "Volatility", "Momentum", "Trend strength", "Volume"
  std::string_view description;
  std::span<const IndicatorParam> params;    // 0 to 4, in label order
  std::span<const IndicatorOutput> outputs;  // 1 to 3
};

// The 65 rows in their fixed order.
std::span<const IndicatorSpec> indicator_catalogue();
// The row with exactly this name (case matters), or null.
const IndicatorSpec* indicator_spec(std::string_view name);
// The text inside the title's brackets, else the whole title ("RSI", "classic").
std::string_view indicator_short_title(const IndicatorSpec& spec);

using IndicatorResult = std::expected<std::unique_ptr<Indicator>, std::string>;

// Builds the standard indicator `name` from its settings: "no indicator RSI",
// "period must be a number", "period must be between 1 and 500".
IndicatorResult indicator_by_name(std::string_view name, const core::JsonValue& settings);

// Builds an overlay from its settings, or answers an error text.
class IndicatorFactory {
 public:
  virtual ~IndicatorFactory() = default;
  virtual IndicatorResult build(const core::JsonValue& settings) const = 0;
};

// The factory of one catalogue row: keeps the name and builds through indicator_by_name.
std::shared_ptr<const IndicatorFactory> catalogue_factory(std::string_view name);

// Overlay names to their factories, in insertion order, one entry per name
// (names compared byte for byte). Shared between the application and its
// charts; any thread holding it may insert or look up.
class IndicatorRegistry {
 public:
  // Replaces the factory of an entry with the same name (keeping its place) or appends one.
  void insert(std::string_view name, std::shared_ptr<const IndicatorFactory> factory);
  // The factory registered under `name`, or null.
  std::shared_ptr<const IndicatorFactory> find(std::string_view name) const;
  // The names in insertion order.
  std::vector<std::string> names() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::pair<std::string, std::shared_ptr<const IndicatorFactory>>> entries_;
};

void indicator_registry_insert(IndicatorRegistry& registry, std::string_view name,
                               std::shared_ptr<const IndicatorFactory> factory);
// One catalogue factory per row, in catalogue order, under the row's name.
void indicator_registry_add_catalogue(IndicatorRegistry& registry);

// Source price of the chart's own averages.
enum class AverageSource : uint8_t { Close = 0, Median = 1, Typical = 2 };

struct AverageSettings {
  uint64_t period = 20;
  AverageSource source = AverageSource::Close;
};

// The settings of the chart's "sma" and "ema" overlays: {"period": 1..=10000,
// "source": "close" | "median" | "typical" (also "hl2", "hlc3")}.
std::expected<AverageSettings, std::string> read_average_settings(const core::JsonValue& v);

}  // namespace qx::sdk
