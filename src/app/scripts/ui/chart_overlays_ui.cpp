// The scripts area's overlays put on the App's charts: the editor's script and a
// chart's trade markers, each an entry of the chart's indicator list whose
// drawing the App's overlay sources hold.
#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/scripts/chart_overlays.hpp"
#include "app/scripts/scripts_window.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {
namespace {

// Null both when the layout has no such panel and when its settings hold no "indicators" entry.
// The result points at existing settings and is not a copy, so use it before the layout changes.
const core::JsonValue* chart_indicator_list(const App& app, uint64_t chart) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, chart);
  return p ? core::json_object_get(p->settings, "indicators") : nullptr;
}

// Only queues the change: the patch waits in ui_actions, so chart_indicator_list still gives the
// old list right after this call. The list passed in must be the whole new one, as it goes out as
// the full "indicators" value.
void patch_indicators(App& app, uint64_t chart, core::JsonValue list) {
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "indicators", std::move(list));
  app.ui_actions.push_back(ui_panel_patch(std::move(patch), chart));
}

}  // namespace

// A panel can have an entry in app.panels without a host, or a host without its panel object; all
// three must be there before a message to the panel makes sense.
bool app_has_panel_object(const App& app, uint64_t panel) {
  const auto it = app.panels.find(panel);
  return it != app.panels.end() && it->second.host && it->second.host->panel;
}

std::optional<core::Instrument> chart_instrument(const App& app, uint64_t chart) {
  const auto idx = shell::layout_panel_instrument(app.layout, chart);
  return idx ? layout_instrument(app, *idx) : std::nullopt;
}

// idx counts from 1: with three instruments 1 to 3 are valid, while 0 and 4 give nothing. Also
// empty without a live connection that has an api.
std::optional<core::Instrument> layout_instrument(const App& app, uint32_t idx) {
  if (!app.connection || !app.connection->live || !app.connection->live->api) return std::nullopt;
  if (idx < 1 || idx > app.layout.instruments.size()) return std::nullopt;
  const shell::InstrumentRef& ref = app.layout.instruments[idx - 1];
  const std::vector<core::Instrument> list = app.connection->live->api->list_instruments();
  // The one of that venue, else (practice data stands in for every venue) the one of that symbol.
  auto found = std::find_if(list.begin(), list.end(), [&](const core::Instrument& i) {
    return i.venue == ref.venue && core::symbol_eq(i.symbol, ref.symbol);
  });
  // The second pass runs only when no venue matched, and takes the first listed instrument with
  // that symbol.
  if (found == list.end())
    found = std::find_if(list.begin(), list.end(),
                         [&](const core::Instrument& i) { return core::symbol_eq(i.symbol, ref.symbol); });
  if (found == list.end()) return std::nullopt;
  return *found;
}

// Returns nothing on success, else the message to show. The overlay source and the indicator list
// are changed only after the trial creation worked, so a script that fails leaves the chart's
// current overlay in place.
std::optional<std::string> show_script_on_chart(App& app, uint64_t chart, const ScriptEditorState& e,
                                                std::shared_ptr<ScriptOutputLog> log) {
  if (!e.compile.module || !app.chart_overlay_sources) return std::string("the script is not compiled yet");
  const auto has_object = [&app](uint64_t id) { return app_has_panel_object(app, id); };
  const auto context = chart_panel_context(app.layout, chart, has_object);
  if (!context) return std::string("no chart panel open to show this script on");
  ChartScriptSpec spec;
  spec.name = e.name;
  spec.module = *e.compile.module;
  if (auto ins = chart_instrument(app, chart)) {
    spec.instrument = *ins;
  } else {
    // Without the data connection's record the candles' own units are the prices.
    spec.instrument.symbol = context->instrument.symbol;
    // Only symbol and venue are filled in here; the other instrument fields keep their defaults.
    spec.instrument.venue = context->instrument.venue;
  }
  spec.bars = context->bars;
  spec.status = e.shared;
  spec.log = std::move(log);
  spec.fundamentals = app_fund_event_source(app);
  // Made once here for its errors and declared outputs; the chart makes its own from the same spec.
  auto probe = chart_script_create(spec);
  if (!probe) return "could not run on the chart: " + probe.error();
  // Read from the probe while it lives; it goes away at the end of this function.
  const std::vector<sdk::SeriesStyle> styles = script_output_styles((*probe)->outputs());
  // The spec is moved from here on, so anything needing it must come earlier. The source gets the
  // script before the indicator entry is queued, so the entry finds its script when the patch is
  // handled.
  app.chart_overlay_sources->set_script(chart, std::move(spec));
  // The last argument is the compiled hash with its lowest bit set, so it is never zero: 0 becomes
  // 1, 6 becomes 7 and 7 stays 7.
  patch_indicators(app, chart,
                   indicators_with_overlay(chart_indicator_list(app, chart), kScriptOverlayName, chart, e.name, styles,
                                           e.compile.compiled_hash | 1));
  return std::nullopt;
}

// Clears the source first, then queues a patch only if indicators_without_overlay hands back a
// list.
void remove_script_from_chart(App& app, uint64_t chart) {
  if (!app.chart_overlay_sources) return;
  app.chart_overlay_sources->clear_script(chart);
  if (auto list = indicators_without_overlay(chart_indicator_list(app, chart), kScriptOverlayName, chart))
    patch_indicators(app, chart, std::move(*list));
}

// The time travels as decimal text in a command, so t = 1500 sends "chart.scroll_to_time:1500".
// True only when a live chart panel answers that it handled it; a missing panel, another kind or
// no reply gives false.
bool chart_panel_scroll_to_time(App& app, uint64_t panel, int64_t t) {
  const auto it = app.panels.find(panel);
  if (it == app.panels.end() || it->second.kind != "chart" || !app_has_panel_object(app, panel)) return false;
  sdk::PanelEvent e;
  e.kind = sdk::PanelEventKind::Command;
  e.text = "chart.scroll_to_time:" + std::to_string(t);
  const auto reply = send_panel_message(app, panel, e);
  return reply && reply->tag == sdk::kResponseHandled;
}

void show_chart_markers(App& app, uint64_t chart, std::vector<TradeMarker> markers) {
  if (!app.chart_overlay_sources || !shell::layout_find_panel(app.layout, chart)) return;
  // Sorts and stores the markers and raises their version, which is what
  // TradeMarkersOverlay::needs_refeed looks for; new markers therefore reach an overlay already on
  // the chart without a new indicator entry.
  show_trade_markers(*app.chart_overlay_sources->markers(chart), std::move(markers));
  const core::JsonValue* list = chart_indicator_list(app, chart);
  core::JsonValue with =
      indicators_with_overlay(list, kTradeMarkersOverlayName, chart, "Trade markers", trade_marker_styles());
  // A chart without a list gets its first one; otherwise a patch is queued only if the entry
  // changes something, so repeated calls do not fill the action queue.
  if (!list || !(with == *list)) patch_indicators(app, chart, std::move(with));
}

}  // namespace qx::app
