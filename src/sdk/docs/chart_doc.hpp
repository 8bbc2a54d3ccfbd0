#pragma once
// The chart settings document: everything a chart panel lets the user choose, as
// one JSON object of 59 members in a fixed order, read all or nothing. It travels
// as the chart's settings in layouts, templates and share links.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "scene/appearance.hpp"
#include "scene/nav/acceptance.hpp"
#include "scene/nav/block_settings.hpp"
#include "scene/nav/liq_settings.hpp"
#include "scene/nav/tick_trace_settings.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/docs/heat.hpp"
#include "sdk/docs/indicator_list.hpp"
#include "sdk/docs/watchlist.hpp"

namespace qx::sdk {

// Which market data the chart loads; stored as one record.
struct ChartDataSpec {
  std::optional<std::pair<int64_t, int64_t>> price_band;
  std::vector<ProfileSpec> profiles{{kProfileCurrentBar, 0}, {kProfileSession, 0}};
  ChartWindow window;
  BarType bars{0, 60, 0};
  uint32_t instrument = 0;  // 0 none
  uint32_t ticks_per_row = 1;
  bool asp = true;
  uint8_t profile_columns = 3;  // delta and total
  uint8_t value_area_pct = 70;
  bool operator==(const ChartDataSpec&) const;
};

struct ChartSettings {
  ChartDataSpec data;
  core::JsonValue indicators_json = core::JsonValue::array();  // written back as read
  std::shared_ptr<const IndicatorList> indicators;             // built from indicators_json
  WindowSize size{1280, 720};
  uint8_t chart_type = 0;
  uint8_t chart_style = 0;
  LineStyle style;
  std::vector<uint8_t> panes;
  EventsSettings events;
  scene::LiqSettings liq;
  scene::AcceptanceSettings acceptance;
  bool show_prints = false;
  SessionProfile session_profile;
  bool show_iceberg = false;
  uint32_t iceberg_min_fills = 2;
  int64_t iceberg_min_qty = 0;
  uint32_t iceberg_stay_ms = 120000;
  std::optional<uint32_t> iceberg_color_buy, iceberg_color_sell;
  bool show_heat = false;
  HeatSettings heat;
  bool show_orderbook = false;
  bool one_click = false;
  int64_t order_qty = 0;
  std::optional<Bracket> bracket;
  bool use_bracket = false;
  float bubble_opacity = 0.35f;
  float bubble_size = 1.0f;
  double bubble_min = 0;
  bool bubble_cluster = true;
  bool bubble_outline = false;
  uint32_t bubble_group_ms = 0;
  uint8_t bubble_labels = 1;  // 0 all, 1 big, 2 off
  std::vector<CompareOverlay> compare;
  DrawingSwitches drawing;
  NavState nav;
  Margins margins;
  scene::TickTraceSettings tick_trace;
  PriceScaleSettings price_scale;
  float pane_height = 90;
  std::vector<PaneWeight> pane_layout;
  std::array<uint8_t, 8> profile_order{0, 1, 2, 3, 4, 5, 6, 7};
  scene::CandleAppearance appearance;
  CandleColors colors;
  float orderbook_width = 220;
  uint8_t orderbook_placement = 0;
  std::vector<uint8_t> orderbook_columns{2, 4, 6, 10};
  scene::BlockSettings orderbook_blocks = chart_block_defaults();
  TradedStyle orderbook_style;
  FootprintSettings footprint;
  TpoSettings tpo;
  std::optional<int64_t> ticket_price;  // read, never written
  std::string waiting_builder;          // read, never written: a bar-builder preset waiting for prices
  uint64_t revision = 0;                // moves on every read, refused or not

  static scene::BlockSettings chart_block_defaults();
};

// What a read needs from the chart beyond its settings.
struct ChartReadContext {
  const IndicatorMaker* indicators = nullptr;
  std::optional<std::pair<int64_t, int64_t>> price_range;  // last known, in ticks (bar-builder presets)
  bool builder_waits_for_prices = false;  // without a price range, a sized preset waits (`waiting_builder`)
};

// Checks every member, then applies them all; on a refusal nothing but the revision moves.
std::expected<void, Msg> chart_settings_from_json(ChartSettings& s, const core::JsonValue& v,
                                                  const ChartReadContext& ctx = {});
// A new chart's settings with the object applied.
std::expected<ChartSettings, Msg> chart_settings_new(const core::JsonValue& v, const ChartReadContext& ctx = {});
// The 59 members in their fixed order.
core::JsonValue chart_settings_to_json(const ChartSettings& s);
// A bar-type change on the same instrument, or a new instrument, drops the chart's loaded data.
bool chart_data_needs_reset(const ChartDataSpec& before, const ChartDataSpec& after);

}  // namespace qx::sdk
