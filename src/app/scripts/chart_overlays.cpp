/*
 * Connects chart indicator lists to the scripts and trade markers drawn over charts. A list entry
 * carries a chart id in its settings; when an overlay is built from it, a factory reads that id
 * back and looks up the content in a ChartOverlaySources shared by both factories. A script
 * therefore has to be set for a chart before its entry is built, while a marker list is created on
 * demand. The remaining functions edit copies of those indicator lists and read the dock layout to
 * pick a chart and describe what it shows.
 */
#include "app/scripts/chart_overlays.hpp"

#include "sdk/docs/keys.hpp"
#include "sdk/indicators/indicator.hpp"

namespace qx::app {
namespace {

// A missing, non-integer, zero or negative "chart" gives none, so the factories refuse the entry
// and is_overlay never matches it.
std::optional<uint64_t> chart_of(const core::JsonValue& settings) {
  const core::JsonValue* c = core::json_object_get(settings, "chart");
  if (!c || !c->is_int() || c->i <= 0) return std::nullopt;
  return uint64_t(c->i);
}

// Identity is name plus chart id. Title, version and series are ignored, so an entry is still
// found after those change.
bool is_overlay(const core::JsonValue& entry, std::string_view name, uint64_t chart) {
  const core::JsonValue* n = core::json_object_get(entry, "name");
  const core::JsonValue* s = core::json_object_get(entry, "settings");
  return n && n->is_string() && n->s == name && s && chart_of(*s) == chart;
}

// The overlay receives the shared list itself, not a copy, so a rebuilt overlay gets the same list
// as the one before it.
class TradeMarkersFactory final : public sdk::IndicatorFactory {
 public:
  explicit TradeMarkersFactory(std::shared_ptr<ChartOverlaySources> s) : sources_(std::move(s)) {}
  sdk::IndicatorResult build(const core::JsonValue& settings) const override {
    const auto chart = chart_of(settings);
    if (!chart) return std::unexpected(std::string("chart must be a panel id"));
    return std::make_unique<TradeMarkersOverlay>(sources_->markers(*chart));
  }

 private:
  std::shared_ptr<ChartOverlaySources> sources_;
};

// Each build works on its own copy of the spec, taken at that moment. A later set_script does not
// alter an overlay already built; the entry has to be built again.
class ScriptFactory final : public sdk::IndicatorFactory {
 public:
  explicit ScriptFactory(std::shared_ptr<ChartOverlaySources> s) : sources_(std::move(s)) {}
  sdk::IndicatorResult build(const core::JsonValue& settings) const override {
    const auto chart = chart_of(settings);
    if (!chart) return std::unexpected(std::string("chart must be a panel id"));
    auto spec = sources_->script(*chart);
    if (!spec) return std::unexpected(std::string("no script is shown on this chart now"));
    auto overlay = chart_script_create(std::move(*spec));
    if (!overlay) return std::unexpected(std::move(overlay.error()));
    return std::unique_ptr<sdk::Indicator>(std::move(*overlay));
  }

 private:
  std::shared_ptr<ChartOverlaySources> sources_;
};

core::JsonValue series_json(const sdk::SeriesStyle& s) {
  core::JsonValue o = core::JsonValue::object();
  core::json_object_insert(o, "id", core::JsonValue::integer(s.id));
  core::json_object_insert(o, "name", core::JsonValue::string(s.name));
  static constexpr const char* kStyles[] = {"line", "histogram", "dots"};
  // An index outside the table falls back to "line": 2 gives "dots", 7 gives "line".
  core::json_object_insert(o, "style", core::JsonValue::string(kStyles[s.style < 3 ? s.style : 0]));
  core::json_object_insert(o, "pane", core::JsonValue::integer(s.pane));
  // Colour 0 counts as unset, and the key is left out.
  if (s.color) core::json_object_insert(o, "color", core::JsonValue::string(sdk::color_hex_text(s.color)));
  return o;
}

}  // namespace

std::shared_ptr<SharedTradeMarkers> ChartOverlaySources::markers(uint64_t chart) {
  std::lock_guard lock(mu_);
  // The lookup inserts a null pointer for a new chart, filled below under the same lock, so two
  // threads asking first still share one list.
  auto& m = markers_[chart];
  if (!m) m = std::make_shared<SharedTradeMarkers>();
  return m;
}

void ChartOverlaySources::set_script(uint64_t chart, ChartScriptSpec spec) {
  std::lock_guard lock(mu_);
  scripts_[chart] = std::move(spec);
}

void ChartOverlaySources::clear_script(uint64_t chart) {
  std::lock_guard lock(mu_);
  scripts_.erase(chart);
}

std::optional<ChartScriptSpec> ChartOverlaySources::script(uint64_t chart) const {
  std::lock_guard lock(mu_);
  const auto it = scripts_.find(chart);
  if (it == scripts_.end()) return std::nullopt;
  // Returned by value because a reference into the map could be changed or erased by another
  // thread once the lock is released.
  return it->second;
}

void register_chart_overlays(sdk::IndicatorRegistry& registry, std::shared_ptr<ChartOverlaySources> sources) {
  registry.insert(kTradeMarkersOverlayName, std::make_shared<TradeMarkersFactory>(sources));
  // The move must stay in the last registration, since the one above still copies the pointer.
  registry.insert(kScriptOverlayName, std::make_shared<ScriptFactory>(std::move(sources)));
}

std::vector<sdk::SeriesStyle> trade_marker_styles() {
  return {sdk::SeriesStyle{"Entries", 0, kEntryMarkerColour, 0, 2},
          sdk::SeriesStyle{"Exits", 1, kExitMarkerColour, 0, 2}};
}

std::vector<sdk::SeriesStyle> script_output_styles(const std::vector<ChartScriptOutput>& outputs) {
  std::vector<sdk::SeriesStyle> out;
  // Names are cut to their first 31 bytes; the id is kept whole, so outputs whose names become
  // equal still differ by id.
  for (const ChartScriptOutput& o : outputs)
    out.push_back(sdk::SeriesStyle{o.name.substr(0, 31), o.id, o.colour, o.pane, o.style});
  return out;
}

core::JsonValue indicators_with_overlay(const core::JsonValue* list, std::string_view name, uint64_t chart,
                                        std::string_view title, const std::vector<sdk::SeriesStyle>& series,
                                        uint64_t version) {
  core::JsonValue entry = core::JsonValue::object();
  core::json_object_insert(entry, "name", core::JsonValue::string(std::string(name)));
  core::JsonValue settings = core::JsonValue::object();
  core::json_object_insert(settings, "chart", core::JsonValue::integer(int64_t(chart)));
  core::json_object_insert(settings, "title", core::JsonValue::string(std::string(title)));
  if (version) core::json_object_insert(settings, "version", core::JsonValue::integer(int64_t(version >> 1)));
  core::json_object_insert(entry, "settings", std::move(settings));
  core::JsonValue styles = core::JsonValue::array();
  for (const sdk::SeriesStyle& s : series) styles.arr.push_back(series_json(s));
  core::json_object_insert(entry, "series", std::move(styles));
  // Edits go to a copy and the caller's list stays as it was. A null or non-array list starts as
  // an empty array.
  core::JsonValue out = list && list->is_array() ? *list : core::JsonValue::array();
  for (core::JsonValue& e : out.arr)
    if (is_overlay(e, name, chart)) {
      // Returning at once matters: entry is moved from here, so a second match must not be
      // assigned from it. Later duplicates stay as they are.
      e = std::move(entry);
      return out;
    }
  out.arr.push_back(std::move(entry));
  return out;
}

std::optional<core::JsonValue> indicators_without_overlay(const core::JsonValue* list, std::string_view name,
                                                          uint64_t chart) {
  if (!list || !list->is_array()) return std::nullopt;
  core::JsonValue out = *list;
  const size_t before = out.arr.size();
  std::erase_if(out.arr, [&](const core::JsonValue& e) { return is_overlay(e, name, chart); });
  // An unchanged size means nothing matched, and none tells the caller there is no new list to
  // apply. Unlike the replacement above, the erase removes every match.
  if (out.arr.size() == before) return std::nullopt;
  return out;
}

std::optional<uint64_t> editor_target_chart(const shell::DockLayout& layout, std::optional<uint64_t> last,
                                            const std::function<bool(uint64_t)>& has_object) {
  // The remembered chart is accepted without asking has_object; only the fallback search below
  // requires the panel's object.
  if (last)
    if (const shell::DockPanel* p = shell::layout_find_panel(layout, *last); p && p->kind == "chart") return last;
  for (const shell::DockPanel* p : shell::layout_all_panels(layout))
    if (p->kind == "chart" && has_object(p->id)) return p->id;
  return std::nullopt;
}

std::optional<ChartPanelContext> chart_panel_context(const shell::DockLayout& layout, uint64_t panel,
                                                     const std::function<bool(uint64_t)>& has_object) {
  const shell::DockPanel* p = shell::layout_find_panel(layout, panel);
  if (!p || p->kind != "chart" || !has_object(panel)) return std::nullopt;
  const auto idx = shell::layout_panel_instrument(layout, panel);
  // Instrument numbers count from 1: with three instruments, 1 to 3 are accepted and 3 reads
  // instruments[2]. The zero check also keeps the subtraction below from wrapping.
  if (!idx || *idx < 1 || *idx > layout.instruments.size()) return std::nullopt;
  ChartPanelContext c;
  c.instrument = layout.instruments[*idx - 1];
  c.link = p->link;
  // Without a bar type from the layout, the context keeps its default of {0, 60, 0}.
  if (const auto b = shell::layout_panel_bars(layout, panel)) c.bars = chart_bars_of(*b);
  return c;
}

bars::BarType chart_bars_of(const shell::BarType& t) {
  bars::BarType b;
  // The kind crosses over as a bare number, so the values of shell::BarKind must keep agreeing
  // with those the chart side expects.
  b.kind = uint32_t(t.kind);
  switch (t.kind) {
    case shell::BarKind::Volume:
    case shell::BarKind::Delta:
    case shell::BarKind::Nanos:
      // These kinds use the 64-bit field: a volume of 5000000000 would not fit the 32-bit param.
      b.param2 = int64_t(t.value);
      break;
    case shell::BarKind::Pnf:
      // The only kind here that fills both fields, value in param and reversal in param2.
      b.param = uint32_t(t.value);
      b.param2 = t.reversal;
      break;
    default:
      b.param = uint32_t(t.value);
      break;
  }
  return b;
}

}  // namespace qx::app
