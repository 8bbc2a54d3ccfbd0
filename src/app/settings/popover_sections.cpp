#include "app/settings/popover_cards.hpp"

#include <algorithm>

#include "sdk/panels/watchlist/watchlist_panel.hpp"

namespace qx::app {

namespace {

constexpr ChartTypeChoice kChartTypes[] = {{"candle", "Candles"},
                                           {"footprint", "Footprint"},
                                           {"tpo", "TPO (market profile)"},
                                           {"resting_orders", "Resting orders (heatmap)"}};

}  // namespace

std::vector<std::string> watchlist_symbol_labels(std::span<const shell::InstrumentRef> instruments) {
  std::vector<std::string> out;
  out.reserve(instruments.size());
  for (const shell::InstrumentRef& i : instruments) {
    std::string t(i.symbol.view());
    const bool shared = std::count_if(instruments.begin(), instruments.end(), [&](const shell::InstrumentRef& o) {
                          return o.symbol.view() == i.symbol.view();
                        }) > 1;
    if (shared) (t += ' ') += sdk::watchlist_venue_badge(uint8_t(i.venue));
    out.push_back(std::move(t));
  }
  return out;
}

bool popover_section_has_cards(PopoverSection section) {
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

std::string_view current_chart_type(const core::JsonValue& settings) {
  if (settings.is_object())
    if (const core::JsonValue* v = core::json_object_get(settings, "chart_type"); v && v->is_string()) return v->s;
  return "candle";
}

}  // namespace qx::app
