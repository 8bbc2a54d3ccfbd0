/*
 * Answers which popover sections have cards and which chart type a panel shows, from one switch
 * and one constant table.
 */
#include "app/settings/popover_cards.hpp"

namespace qx::app {

namespace {

// The first key is also the fallback that `current_chart_type` returns.
constexpr ChartTypeChoice kChartTypes[] = {{"candle", "Candles"},
                                           {"footprint", "Footprint"},
                                           {"tpo", "TPO (market profile)"},
                                           {"resting_orders", "Resting orders (heatmap)"}};

}  // namespace

bool popover_section_has_cards(PopoverSection section) {
  // A new section needs its own case here; otherwise it falls to the default and reports no cards,
  // as `None` does.
  switch (section) {
    case PopoverSection::Profile:
    case PopoverSection::Chart:
    case PopoverSection::Footprint:
    case PopoverSection::Tpo:
    case PopoverSection::HeatMap:
    case PopoverSection::Pane:
    case PopoverSection::DomOnChart:
    case PopoverSection::Dom:
    case PopoverSection::Tape:
    case PopoverSection::Watchlist:
    case PopoverSection::Asset:
    case PopoverSection::PriceScale:
    case PopoverSection::TimeScale:
    case PopoverSection::Drawing:
    case PopoverSection::Icebergs:
    case PopoverSection::LiquidationMap:
    case PopoverSection::Look:
      return true;
    default:
      return false;
  }
}

std::span<const ChartTypeChoice> chart_types() {
  return kChartTypes;
}

// The view can point into the settings' own text, so it holds only while that object lives
// unchanged. A text that is not in `kChartTypes` is returned as it stands.
std::string_view current_chart_type(const core::JsonValue& settings) {
  if (settings.is_object())
    if (const core::JsonValue* v = core::json_object_get(settings, "chart_type"); v && v->is_string()) return v->s;
  return "candle";
}

}  // namespace qx::app
