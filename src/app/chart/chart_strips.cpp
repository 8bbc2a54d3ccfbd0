/*
 * Turns a chart's JSON settings into the chips and strip positions drawn over the chart.
 * chart_strip_settings reads the switches once into a flat struct, and the chip builders and the
 * tick-trace test work from that struct. The struct borrows its chart type text and its indicators
 * from the settings object, so it must not outlive that object; chart_chips copies the indicators,
 * so its result can. The two origin functions are plain arithmetic from pixels to points.
 */
#include "app/chart/chart_strips.hpp"

#include <algorithm>

#include "scene/nav/tick_trace_settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

const JsonValue* member(const JsonValue& o, std::string_view name) {
  return o.is_object() ? core::json_object_get(o, name) : nullptr;
}
// Only the JSON boolean counts: a 1 or the text "true" leaves a switch off.
bool is_true(const JsonValue* v) {
  return v && v->is_bool() && v->b;
}
// A missing value is not false, which is what lets events default to shown.
bool is_false(const JsonValue* v) {
  return v && v->is_bool() && !v->b;
}
// An object member's "on" (or other switch) that is the JSON value true.
bool nested_true(const JsonValue& o, std::string_view name, std::string_view sw) {
  const JsonValue* m = member(o, name);
  return m && m->is_object() && is_true(core::json_object_get(*m, sw));
}

JsonValue one_member(std::string_view name, JsonValue v) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back(std::string(name), std::move(v));
  return o;
}
// nested_off("liq", "on") gives {"liq": {"on": false}}.
JsonValue nested_off(std::string_view name, std::string_view sw) {
  return one_member(name, one_member(sw, JsonValue::boolean(false)));
}

// "candle" when "chart_type" is missing or not a text; the text itself otherwise.
std::string_view chart_type(const JsonValue& s) {
  const JsonValue* t = member(s, "chart_type");
  return t && t->is_string() ? std::string_view(t->s) : std::string_view("candle");
}

}  // namespace

ChartStripSettings chart_strip_settings(const JsonValue& settings) {
  ChartStripSettings r;
  if (!settings.is_object()) return r;
  const JsonValue& s = settings;
  r.chart_type = chart_type(s);
  r.liq_on = nested_true(s, "liq", "on");
  r.tick_trace_on = nested_true(s, "tick_trace", "on");
  if (const JsonValue* tt = core::json_object_get(s, "tick_trace")) {
    // Reading the whole object can fail where the plain "on" test above succeeds; a candle chart
    // then has the chip but not the strip.
    auto read = scene::read_tick_trace_settings(*tt, scene::TickTraceSettings{});
    r.tick_trace_strip = read && read->on;
  }
  r.show_iceberg = is_true(member(s, "show_iceberg"));
  r.show_orderbook = is_true(member(s, "show_orderbook"));
  r.show_heat = is_true(member(s, "show_heat"));
  r.show_prints = is_true(member(s, "show_prints"));
  const JsonValue* events = member(s, "events");
  r.events_shown = !(events && events->is_object() && is_false(core::json_object_get(*events, "show")));
  if (const JsonValue* ind = member(s, "indicators"); ind && ind->is_array()) r.indicators = &ind->arr;
  return r;
}

std::vector<ChartChip> chart_overlay_chips(const ChartStripSettings& s) {
  const bool candle = s.chart_type == "candle", footprint = s.chart_type == "footprint";
  std::vector<ChartChip> chips;
  // Other chart types get no chips, though chart_chip_indicators still returns their indicators.
  if (!candle && !footprint) return chips;
  const uint8_t bubbles_card = footprint ? 2 : 1;
  if (candle && s.liq_on) chips.push_back({nested_off("liq", "on"), 15, "Liquidations"});
  if (candle && s.tick_trace_on) chips.push_back({nested_off("tick_trace", "on"), 1, "Live tick trace"});
  if (s.show_iceberg) chips.push_back({one_member("show_iceberg", JsonValue::boolean(false)), 14, "Icebergs"});
  if (s.show_orderbook) chips.push_back({one_member("show_orderbook", JsonValue::boolean(false)), 6, "DOM on chart"});
  if (s.show_heat) chips.push_back({one_member("show_heat", JsonValue::boolean(false)), 4, "Resting orders"});
  if (s.show_prints)
    chips.push_back({one_member("show_prints", JsonValue::boolean(false)), bubbles_card, "Trade bubbles"});
  // On by default, so an empty settings object gives exactly this one chip, with card 1.
  if (s.events_shown) chips.push_back({nested_off("events", "show"), bubbles_card, "Events"});
  return chips;
}

const std::vector<JsonValue>& chart_chip_indicators(const ChartStripSettings& s) {
  // The function returns a reference, so the empty answer needs a list that outlives the call.
  static const std::vector<JsonValue> none;
  return s.indicators && s.chart_type != "footprint" ? *s.indicators : none;
}

ChipGroup chart_chips(const JsonValue& settings) {
  const ChartStripSettings s = chart_strip_settings(settings);
  ChipGroup g;
  g.indicators = chart_chip_indicators(s);
  g.chips = chart_overlay_chips(s);
  return g;
}

// With rect at (100, 50), no toolbar width yet, a status bottom of 60 pixels and 2 pixels per
// point, x is 100 + 30 + 10 = 140 and y is 50 + 30 + 4 = 84; without a status block y is 90.
std::array<float, 2> chip_strip_origin(std::array<float, 4> rect, float toolbar_width,
                                       std::optional<float> status_bottom_px, float pixels_per_point) {
  const float p = std::max(pixels_per_point, 0.1f);
  const float x = rect[0] + (toolbar_width > 0 ? toolbar_width : 30.0f) + 10;
  const float y = status_bottom_px ? rect[1] + *status_bottom_px / p + 4 : rect[1] + 40;
  return {x, y};
}

bool tick_trace_strip_wanted(const JsonValue& settings) {
  return tick_trace_strip_wanted(chart_strip_settings(settings));
}

bool tick_trace_strip_wanted(const ChartStripSettings& s) {
  return s.tick_trace_strip && s.chart_type == "candle";
}

std::array<float, 2> tick_trace_strip_origin(std::array<float, 2> panel_top_left, float pixels_per_point,
                                             std::array<float, 4> pane_px) {
  // The floor keeps a zero scale out of the divisions. For a panel at (0, 0), scale 2 and pane
  // {100, 800, 40, 600}, the corner is 500 / 2 - 92 = 158 across and 640 / 2 - 34 = 286 down.
  const float p = std::max(pixels_per_point, 0.1f);
  return {panel_top_left[0] + (pane_px[0] + pane_px[1] * 0.5f) / p - 92,
          panel_top_left[1] + (pane_px[2] + pane_px[3]) / p - 34};
}

}  // namespace qx::app
