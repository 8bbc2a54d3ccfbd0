#pragma once
// The top strip of a chart panel: where its orders go, its exchange, chart type
// and look, events, compared symbols and icebergs, then the rows of the chart's
// kind (TPO display, footprint bars, or the general rows: bars, styles, profiles,
// trade bubbles, big orders, resting-order heat, liquidations). The strip never
// changes the panel: every change is a queued `UiAction`, and the three settings
// buttons only write the open-popover request the tab body draws from next frame.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

// A popover asked for by a settings button: kind (2 footprint, 3 tpo, 15 liq_map),
// panel, anchor in window points and the cleared placement flag.
struct PopoverAsk {
  uint8_t kind = 0;
  uint64_t panel = 0;
  float x = 300, y = 120;
  bool placed = false;
};

// The submenus and cards other parts of the App draw inside the strip; an empty
// hook draws nothing. `colors_card` gets the in-candle flag.
struct ChartStripHooks {
  std::function<void()> route, exchange, chart_type, appearance, events, compare, icebergs;
  std::function<void()> bar_rows, footprint_bars, style_rows, profile_rows, column_rows, dom_card;
  std::function<void(bool)> colors_card;
};

struct ChartStripInputs {
  uint64_t panel = 0;
  std::string_view kind;  // "candle", "footprint", "tpo", "resting_orders"; any other text: general
  const core::JsonValue* settings = nullptr;
  std::string_view tpo_display;
  bool tpo_merge = false;
  bool show_prints = false, show_iceberg = false, show_heat = false;
};

// What the bubble fields show: the member × 100 (single precision widened), else `fallback`.
double bubble_percent(const core::JsonValue* settings, std::string_view key, double fallback);
// The member "bubble_labels" when it is a text (one the buttons do not know selects
// none of them); "big" when it is missing or not a text.
std::string_view bubble_labels(const core::JsonValue* settings);
// The TPO chooser's text for a display key ("Cubes with letters" for one it does not know).
std::string_view tpo_display_label(std::string_view key);

// The TPO display chooser's list inside the open chooser.
void tpo_display_entries(uint64_t panel, std::string_view current, std::vector<UiAction>& queue);

// Draws the strip; appends to `queue`, and sets `popover` when a settings button is pressed.
void chart_panel_menu(const ChartStripInputs& in, const ChartStripHooks& hooks, std::vector<UiAction>& queue,
                      std::optional<PopoverAsk>& popover);
// The Liquidations toggle with its note; the panel header's menu draws it too.
void liquidations_row(uint64_t panel, const core::JsonValue* settings, std::vector<UiAction>& queue);

}  // namespace qx::app
