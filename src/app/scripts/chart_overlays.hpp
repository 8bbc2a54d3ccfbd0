#pragma once
// The overlays the scripts area puts on charts, reached through the charts' own
// indicator lists: an entry {"name": "script", "settings": {"chart": id}} draws the
// script shown on that chart, {"name": "trade-markers", "settings": {"chart": id}}
// the entries and exits of the strategy tested or paper traded there. The entries
// name only the chart; what they draw lives here, filled by the scripts panel and
// the tester, so a chart rebuilt from its settings finds the same script and list.
// Also: which chart the editor's script goes to, and what that chart shows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "app/scripts/chart_script.hpp"
#include "app/scripts/trade_markers.hpp"
#include "core/json.hpp"
#include "sdk/docs/indicator_list.hpp"
#include "shell/layout.hpp"

namespace qx::sdk {
class IndicatorRegistry;
}

namespace qx::app {

inline constexpr std::string_view kScriptOverlayName = "script";
inline constexpr std::string_view kTradeMarkersOverlayName = "trade-markers";

class ChartOverlaySources {
 public:
  // The chart's marker list, made empty on first ask.
  std::shared_ptr<SharedTradeMarkers> markers(uint64_t chart);
  void set_script(uint64_t chart, ChartScriptSpec spec);
  void clear_script(uint64_t chart);
  std::optional<ChartScriptSpec> script(uint64_t chart) const;

 private:
  mutable std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<SharedTradeMarkers>> markers_;
  std::map<uint64_t, ChartScriptSpec> scripts_;
};

// Registers the "script" and "trade-markers" overlays over `sources`. A "script"
// entry of a chart with no script shown refuses with "no script is shown on this
// chart now".
void register_chart_overlays(sdk::IndicatorRegistry& registry, std::shared_ptr<ChartOverlaySources> sources);

// The two series of a chart's trade markers: "Entries" (0) and "Exits" (1) as dots.
std::vector<sdk::SeriesStyle> trade_marker_styles();
// The series of a script's declared outputs.
std::vector<sdk::SeriesStyle> script_output_styles(const std::vector<ChartScriptOutput>& outputs);

// A chart's indicator list with the overlay `name` of `chart` in it: an entry of that
// name for that chart is replaced in place, else one is appended. `list` may be null.
// A nonzero `version` goes into the entry's settings, so that a new version of the
// same script changes the list and the chart builds the overlay again.
// `title` is what the chart's chips call it.
core::JsonValue indicators_with_overlay(const core::JsonValue* list, std::string_view name, uint64_t chart,
                                        std::string_view title, const std::vector<sdk::SeriesStyle>& series,
                                        uint64_t version = 0);
// The list without that overlay; none when it held none.
std::optional<core::JsonValue> indicators_without_overlay(const core::JsonValue* list, std::string_view name,
                                                          uint64_t chart);

// The chart the editor's script goes to: the one it was last shown on while that
// panel is still a chart, else the first chart panel (in the layout's order) whose
// panel object exists; none without one.
std::optional<uint64_t> editor_target_chart(const shell::DockLayout& layout, std::optional<uint64_t> last,
                                            const std::function<bool(uint64_t)>& has_object);

// What a chart shows: its instrument, link group and bar type.
struct ChartPanelContext {
  shell::InstrumentRef instrument;
  std::optional<uint8_t> link;
  bars::BarType bars{0, 60, 0};
};
// The context of a chart panel whose object exists; none for another kind, a
// panel without an object or one with no instrument.
std::optional<ChartPanelContext> chart_panel_context(const shell::DockLayout& layout, uint64_t panel,
                                                     const std::function<bool(uint64_t)>& has_object);

// The layout's bar type in the chart's own form.
bars::BarType chart_bars_of(const shell::BarType& t);

}  // namespace qx::app
