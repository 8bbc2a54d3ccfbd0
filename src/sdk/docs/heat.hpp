#pragma once
// A chart's resting-orders heat map settings ("heat" of the chart's settings):
// the record with its defaults, the reader and the writer of its 39 members.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::sdk {

enum class HeatPalette : uint8_t { Split = 0, Thermal, Grayscale, BidAsk, ColorBlind };
enum class HeatScale : uint8_t { Linear = 0, Sqrt, Log };
enum class HeatValue : uint8_t { Max = 0, Last };
enum class HeatHist : uint8_t { Off = 0, Bid, Ask, Both };
enum class HeatLots : uint8_t { Off = 0, Absolute, Multiple };
enum class DotLabels : uint8_t { All = 0, Big, Off };
enum class HeatMode : uint8_t { Classic = 0, Deep };

struct HeatSettings {
  double lo_pct = 25, hi_pct = 99;
  double abs_lo = 0, abs_hi = 10;
  double gamma = 1.2, dim = 0;
  double smoothing = 0.5, size_cut = 0.4;
  double below = 0;  // fade factor of cells under the cut: 0 hide, 0.3 fade
  double overlay_opacity = 0.7;
  double volume_height = 20;
  double hist_width = 96;
  double lot_abs = 1, lot_mult = 5;
  double dot_scale = 0.8, dot_opacity = 0.5, dot_min = 0;
  double brightness = 1, thickness = 1, glow = 1;
  double extra = 1.0;  // kept by the view, not part of the JSON form
  HeatPalette palette = HeatPalette::Split;
  HeatScale scale = HeatScale::Log;
  HeatValue value = HeatValue::Max;
  HeatHist hist = HeatHist::Off;
  HeatLots lots = HeatLots::Off;
  DotLabels dot_labels = DotLabels::Big;
  HeatMode mode = HeatMode::Deep;
  bool contrast_auto = true;
  bool follow_price = true, keep_price = true, dots = true, bbo = true, step_by_column = false;
  bool volume = false, volume_stacked = true;
  bool hist_cumulative = false;
  bool chips = true, labels = true;
  bool operator==(const HeatSettings&) const = default;
};

// Reads the object onto `s`; the first bad member gives its message and `s` stays as it was.
std::expected<void, std::string> read_heat_settings(HeatSettings& s, const core::JsonValue& v);
// All 39 members in their fixed order, "design" first as 3.
core::JsonValue write_heat_settings(const HeatSettings& s);

// A number member within [lo, hi]; none when absent, else "heat.<key> must be a number" or "... must be in lo..=hi".
std::expected<std::optional<double>, std::string> heat_read_number(const core::JsonValue& o, std::string_view key,
                                                                   double lo, double hi);
// A flag member; none when absent, else "heat.<key> must be true or false".
std::expected<std::optional<bool>, std::string> heat_read_bool(const core::JsonValue& o, std::string_view key);
std::expected<HeatScale, std::string> parse_heat_scale(std::string_view text);
std::expected<HeatHist, std::string> parse_heat_hist(std::string_view text);
std::expected<HeatLots, std::string> parse_heat_lots(std::string_view text);
std::optional<DotLabels> parse_dot_labels(std::string_view text);

}  // namespace qx::sdk
