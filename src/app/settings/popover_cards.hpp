#pragma once
// The cards of a panel's settings popover: what the popover was opened on, what
// the caller hands over, and the entry that draws the cards of that section every
// frame. The cards read the panel's settings and never write them: every change
// leaves as a queued UI action (mostly a panel patch holding the smallest nested
// object), applied before the next frame. Drawn by the App side (settings/ui/).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/bar_menu.hpp"
#include "app/settings/card_rows.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {
class App;
struct UiAction;
// The instrument a panel shows, as the data connection defines it; none before it is known.
std::optional<core::Instrument> panel_instrument(App& app, uint64_t panel);
// What a panel's cards read: the live panel's own settings (the layout's copy for a panel that
// is not live) with the application settings they show under "@app". Kept per panel until the
// panel's settings change; the reference holds until the next call for that panel.
const core::JsonValue& panel_card_settings(App& app, uint64_t panel);
// The chart's traded amount over its last hour (nothing known before its first frame).
BarPace panel_bar_pace(App& app, uint64_t panel);
}  // namespace qx::app

namespace qx::app {

// The popover's section: the popover kind's number (0 profile column … 16 look).
enum class PopoverSection : uint8_t {
  Profile = 0,
  Chart,
  Footprint,
  Tpo,
  HeatMap,
  Pane,
  DomOnChart,
  Dom,
  Tape,
  Watchlist,
  Asset,
  PriceScale,
  TimeScale,
  Drawing,
  Icebergs,
  LiquidationMap,
  Look,
  None = 255,
};

struct CardPopoverTarget {
  std::optional<double> price;  // under the pointer when it opened
  PopoverSection section = PopoverSection::Chart;
  uint64_t index = 0;  // profile column, pane index, 1-based instrument number
  std::optional<std::string> column;
  uint64_t panel = 0;
  bool show_actions = false;
};

struct PopoverContext {
  std::optional<std::string> pane_kind;
  const core::JsonValue* settings = nullptr;  // the panel's settings with its "@app" member
  std::string_view panel_kind;
  std::string heat_status;
  std::optional<core::Instrument> instrument;  // the panel's, once the data connection knows it
  std::optional<shell::BarType> layout_bars;   // the layout's bar type of the panel (its link group's)
  std::optional<core::VenueCode> venue;        // where the layout's instrument of the panel comes from
  int64_t band_pct = 20;                       // the user's DOM edge margin, for "band:N"
  BarPace pace;                                // the chart's traded amount over its last hour
  // The asset section: the instrument's entry of the layout's table and its per-asset settings.
  std::optional<core::Symbol> asset_symbol;
  std::optional<core::VenueCode> asset_venue;
  core::JsonValue asset_settings;
  std::vector<std::string> instrument_symbols;  // the layout's instrument table, for a watchlist's symbols
};

// Whether the cards of a section are drawn here (the others keep the caller's rows).
bool popover_section_has_cards(PopoverSection section);
// Draws the section's cards, each followed by 8 points of space.
void panel_settings_rows(const CardPopoverTarget& target, const PopoverContext& ctx, std::vector<UiAction>& out);

// The row cards every section uses: the rows drawn in order (each edit one patch), a titled card
// of rows with its reset, and "Sizes".
void draw_card_rows(uint64_t panel, const core::JsonValue& settings, std::span<const CardRow> rows,
                    std::vector<UiAction>& out);
void settings_rows_card(uint64_t panel, const core::JsonValue& settings, std::string_view title, std::string_view help,
                        std::span<const CardRow> rows, std::vector<UiAction>& out);
void sizes_card(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& out);
// "Trades per bar" and "Volume per bar" of a bar-type list (quick chips, custom counts and
// amounts sized from the chart's pace), then the way back to the last time bars.
void bar_menu_trade_volume_sections(uint64_t panel, const shell::BarType& bars, const BarPace& pace,
                                    std::vector<UiAction>& out);
// "Show as" and the greyed "Delta by price" with its reason.
void chart_type_row(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& out);
void delta_unavailable_row(std::string_view note);
// The resting-orders heat cards, inline: "Show orders", "Colors", then "Behind the candles" or "On the map".
void colors_contrast_cards(uint64_t panel, const core::JsonValue& settings, bool behind_candles,
                           std::string_view status, std::vector<UiAction>& out);

// The same as a panel menu's entry "Colors & contrast": a submenu inside an open menu, else a
// button with its pop-up, holding the cards in the dense menu look, 440 wide, scrolling past 640.
void colors_contrast_menu(uint64_t panel, const core::JsonValue& settings, bool behind_candles, std::string_view status,
                          std::vector<UiAction>& out);

// "Icebergs" of a chart or DOM's cards, and the three cards of the icebergs popover.
void icebergs_card(uint64_t panel, std::string_view kind, const core::JsonValue& settings,
                   const std::optional<core::Instrument>& instrument, std::vector<UiAction>& out);
void iceberg_popover_cards(uint64_t panel, std::string_view kind, const core::JsonValue& settings,
                           const std::optional<core::Instrument>& instrument, std::vector<UiAction>& out);

// The heading of a card inside a menu: the title at 19 px, the subtitle at 13 px in the muted
// colour that reads on the background (blended towards the text colour where it would not),
// then 6 px of space.
void card_heading(std::string_view title, std::string_view subtitle);
// Panel menu entries: the DOM on a chart's toggle with, while it shows, its "DOM settings" cards;
// the contents of an "Icebergs" submenu (heading and the icebergs popover's cards, 440 wide).
void dom_on_chart_menu(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& out);
void icebergs_menu_contents(uint64_t panel, std::string_view kind, const core::JsonValue& settings,
                            const std::optional<core::Instrument>& instrument, std::vector<UiAction>& out);

// The chart types of "Show as", in menu order.
struct ChartTypeChoice {
  std::string_view key;
  std::string_view label;
};
std::span<const ChartTypeChoice> chart_types();
// The panel's chart type: its "chart_type" text, else "candle".
std::string_view current_chart_type(const core::JsonValue& settings);

}  // namespace qx::app
