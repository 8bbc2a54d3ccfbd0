#pragma once
// The liquidation map layer of a candle chart pane: hands the model's field to
// the scene's image layer with the pixel-to-slot and pixel-to-row maps and the
// shading values, writes the status text while data is missing, draws the
// current-price line, and finds the level under the mouse.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/instrument.hpp"
#include "scene/nav/liq.hpp"
#include "scene/nav/liq_profile.hpp"
#include "scene/nav/liq_settings.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

enum class LiqStatus : uint8_t { Loading = 0, Ready = 1, Offline = 2, Unsupported = 3 };

// What the layer reads of one bar of the pane.
struct LiqBar {
  uint64_t index = 0;
  int64_t open_time = 0;  // ns since 1970 UTC
  int64_t end_time = 0;   // ns
  int64_t close = 0;      // ticks
};

struct LiqMapInput {
  std::optional<int64_t> live_price;  // ticks
  PriceScale scale;
  TimeAxisView time_axis;
  std::span<const LiqBar> bars;  // ascending index
  const core::Instrument* instrument = nullptr;
  const ChartStyle* style = nullptr;
  float plot[4] = {0, 0, 0, 0};  // x, y, w, h
  uint32_t first_quad = 0;
  uint32_t quad_count = 0;  // 0: not drawn in this pane, else at least 6
  uint32_t first_text = 0;  // status, then 6 wall labels
  uint32_t line = 0;
  float font_px = 12;
  float pad_px = 4;
  float display_scale = 1;
  bool heat_shown = false;
};

struct LiqLayerState {
  std::vector<float> slot_map;  // per plot column: fractional slot, -1 none
  std::vector<float> row_map;   // per plot row: fractional model row, -1 outside
  std::vector<LiqWall> walls;   // longs first, each side largest first
  std::vector<LiqProfileBar> bars;
  LiqSettings settings;
  bool built = false;
  LiqSettings built_settings;
  PriceScale built_scale;
  uint64_t built_data_version = 0;
  uint64_t built_scene_version = 0;
  TimeAxisView built_time_axis;
  float built_plot[4] = {0, 0, 0, 0};
  uint64_t built_bar_count = 0;
  int64_t built_last_bar_time = 0;
  int32_t built_low_row = 0;
  int32_t built_high_row = 0;
  uint32_t built_quad_count = 0;
  int32_t built_price_row = 0;
  uint8_t built_light = 0;
  uint8_t built_heat_shown = 0;
  std::shared_ptr<const LiqData> data;
  std::shared_ptr<const LiqModel> model;
  uint64_t data_version = 0;
  LiqStatus status = LiqStatus::Loading;
  double ticks_per_unit = 0;
  uint64_t walls_version = 0;
  int64_t last_slot_time = 0;  // seconds
  double crossed_low = 0;
  double crossed_high = 0;
  uint64_t field_set = 0;
  uint64_t params_version = 0;
  uint32_t profile_quads = 0;
  uint32_t labels_drawn = 0;
  float smoothed_hi = 0;
  bool status_shown = false;
};

struct LiqHover {
  double usd = 0;
  double price = 0;
  double pct = 0;
  int64_t time = 0;
  uint8_t side = 2;  // 1 longs, 0 shorts, 2 nothing found
};

// Once per frame: rebuilds the layer when an input changed; an unchanged frame writes nothing.
void liq_map_scene(LiqLayerState& st, PanelScene& scene, const LiqMapInput& in);
// Removes the field, profile, labels and price line (not the status text) and leaves the state unbuilt.
void liq_layer_clear(LiqLayerState& st, PanelScene& scene, const LiqMapInput& in);
// What a pane without reserved slots does instead of drawing.
void liq_layer_reset(LiqLayerState& st, PanelScene& scene);
// The level under a cursor (panel pixels) in the layout of the last build.
LiqHover liq_hover_lookup(const LiqLayerState& st, float x, float y);
// Profile bars and wall labels of a build, in the side colours (RGBA8) of the map.
void liq_draw_profile_and_walls(LiqLayerState& st, PanelScene& scene, const LiqMapInput& in, uint32_t sell,
                                uint32_t buy);
// "liq: $25M longs (sell) at 64,250, 1.2% below spot, as of 22:13 UTC" appended to out; side 0 or 1.
void liq_hover_line(const LiqHover& h, std::string& out);
// Whether the pane's geometry moved by more than a pixel since the build.
bool liq_layout_changed(const LiqLayerState& st, const PriceScale& scale, const TimeAxisView& axis);
// Fractional slot shown at a time (seconds) for ascending slot times; negative where none applies.
double liq_slot_at(std::span<const int64_t> times, double tau);
// The 8 ramp stops (RGBA8) of a palette for a dark or light chart.
std::span<const uint32_t, 8> liq_palette_stops(uint8_t palette, bool light);

}  // namespace qx::scene
