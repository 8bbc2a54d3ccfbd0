#pragma once
// The topmost layer of bar charts: crosshair with price and time readouts, the
// "+" button and the legend, written into a fixed slot block of the panel scene
// and rewritten only where a frame differs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "core/time.hpp"
#include "scene/format.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

// One bar as the navigation layer reads it.
struct BarSummary {
  uint32_t net_present = 0;  // 1: `net` is meaningful
  int64_t net = 0;           // fixed-point quantity, 10^-qty_exp
  int64_t index = 0;
  int64_t time = 0;  // ns since 1970 UTC
  int64_t open = 0;  // ticks
  int64_t high = 0;
  int64_t low = 0;
  int64_t close = 0;
  int64_t volume = 0;  // fixed-point quantity
};

struct LegendLine {
  std::string text;
  Rgba color = 0;
};

// The two (bar, price) points of a measure, prices in ticks.
struct MeasurePoints {
  int64_t start_bar = 0;
  double start_price = 0.0;
  int64_t end_bar = 0;
  double end_price = 0.0;
};

// What the chart panel hands the layer each frame.
struct NavInput {
  std::optional<MeasurePoints> measure;
  PriceScale price_scale;
  std::span<const BarSummary> bars;  // ascending bar index
  const core::Instrument* instrument = nullptr;
  std::string_view symbol;
  std::string_view bar_label;
  std::span<const LegendLine> indicators;
  TimeAxisView time_axis;
  int64_t reference = 0;  // ticks, for the percent and indexed modes
  std::optional<std::pair<float, float>> cursor;
  Rect plot{};
  float price_axis_x = 0, price_axis_w = 0;
  float time_axis_y = 0, time_axis_h = 0;
  float font_px = 12;
  float pad_px = 4;
  float scale = 1;
  bool legend = false;
  uint8_t snap = 0;        // 0 free, 1 snap to open/high/low/close, 2 no crosshair
  uint8_t seconds = 0;     // time label: 0 minutes, 1 seconds, 2 milliseconds
  uint8_t scale_mode = 0;  // 2 percent from reference, 3 indexed to 100, else prices
};

inline constexpr uint32_t kNavQuads = 6;
inline constexpr uint32_t kNavLines = 908;
inline constexpr uint32_t kNavTexts = 23;
inline constexpr uint16_t kNavTextCap = 120;

// Per-chart state of the layer.
struct NavLayerState {
  bool reserved = false;
  uint64_t version = 0;
  uint32_t first_quad = 0, first_line = 0, first_text = 0;
  std::optional<Rgba> crosshair_color;
  std::optional<Rect> plus_button;  // where "+" was drawn this frame
  std::optional<Rect> legend_box;
  // The legend's texts as drawn this frame, each as wide as its estimate and one row high:
  // the items of its first rows (symbol and bar type, prices, change, volume, net) and the
  // indicator lines below them (none while they are collapsed into one line).
  std::array<Rect, 8> legend_items{};
  uint8_t legend_item_count = 0;
  std::array<Rect, 10> legend_lines{};
  uint8_t legend_line_count = 0;
  uint32_t quads_used = 0, lines_used = 0, texts_used = 0;
};

// What lies under the cursor.
struct NavHover {
  uint64_t state = 2;     // 0 column without a bar, 1 bar found, 2 no hover
  uint64_t position = 0;  // in the bar list, state 1
  int64_t bar_index = 0;
  double price = 0.0;  // ticks
  float x = 0, y = 0;  // snapped crosshair point
  bool over_plot = false;
};

// Resolves the hover alone; the chart panel also calls it before the other layers.
NavHover nav_hover_at(const Rect& plot, float price_axis_x, float price_axis_w, const TimeAxisView& axis,
                      const PriceScale& ps, std::span<const BarSummary> bars, float x, float y, uint8_t snap);
// Time of bar index i, extrapolated past the ends from the bar interval.
std::optional<int64_t> nav_bar_time(std::span<const BarSummary> bars, int64_t i);
// Price label: plain, percent from the reference (mode 2) or indexed to 100 (mode 3).
void nav_price_text(int64_t tick_units, uint8_t price_exp, uint8_t scale_mode, int64_t reference, double price,
                    TextBuf& out);
// "Mon 15 Dec '25  14:03" in the session's zone, with seconds or milliseconds.
void nav_time_text(int64_t utc_ns, core::ZoneKind zone, int16_t offset_min, uint8_t seconds, TextBuf& out);
// A ratio label: kind 0 a number ("0.50", "12.3", "150", "2.5k"), 1 "∞", else "–".
void ratio_text(uint8_t kind, double v, TextBuf& out);
// A size in the current number detail; empty when nothing fits.
std::string size_text_owned(int64_t value, uint8_t decimals);

// Span between two bar times: "250ms", "45s", "1m 30s", "2h 5m", "1d 0h".
void measure_span_text(int64_t ns, TextBuf& out);

// Builds the layer for one frame and returns the hover.
NavHover nav_layer_scene(NavLayerState& st, PanelScene& s, const NavInput& in, const ChartStyle& style);

}  // namespace qx::scene
