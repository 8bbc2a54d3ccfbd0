#pragma once
// The painted sections of the Options page, each at (x, y) and answering the height it
// took: the section heading, the 30-day tiles, the three chart cards and their row, the
// expiry table, the option chain table, the greeks self-check and the structure payoff.
// Clicks come back as hit ids "options:...", toolkit fields as widget slots.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/quotes/board.hpp"
#include "macro/quotes/strategy.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/options/options_view.hpp"
#include "macro/ui/pages/options/xy_chart.hpp"

namespace qx::macro_ui {

inline constexpr float kSectionTitlePt = 15.5f;
inline constexpr float kCellPt = 13.0f;

// Title in the text colour at 15.5 pt, the help mark after it, then 4 points.
float options_heading(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
                      const MacroPalette& pal);
// A card frame under what `body(x + 12, y + 12, width - 24)` painted; answers its height.
template <class Body>
float options_card(MacroPainter& p, float x, float y, float width, const MacroPalette& pal, Body body);

// The five 30-day tiles in a wrapping row, 8 points apart.
struct Tiles30 {
  std::optional<double> atm_iv, skew, pc_volume, pc_open_interest, one_sigma_pct;
};
float options_30d_tiles(MacroPainter& p, float x, float y, float width, const Tiles30& t, const MacroPalette& pal);

// What the chart cards draw, made once a frame.
struct OptionsCharts {
  const macro::ChainSnapshot* chain = nullptr;
  std::string_view expiry;
  float width = 0;  // each card's width W
  std::vector<XyPoint> smile, term;
};
inline constexpr float kChartHeight = 170;
// Card kind 0 smile, 1 term structure, 2 open interest and volume; another draws nothing.
// The frame is `frame_width` wide (the page's width when the cards are stacked), or the
// chart width W when it is 0; the chart inside is W - 26 either way.
float options_chart_card(MacroPainter& p, float x, float y, const OptionsCharts& c, uint64_t kind,
                         const MacroPalette& pal, float frame_width = 0);
// The three cards side by side, each in a W x 240 column, 6 points after each.
float options_chart_row(MacroPainter& p, float x, float y, const OptionsCharts& c, const MacroPalette& pal);
// The open-interest chart of the selected expiry (the heading drawn by the card).
void options_oi_volume_chart(MacroPainter& p, float x, float y, float w, const macro::ChainSnapshot& chain,
                             std::string_view expiry, const MacroPalette& pal);

// "Expiries: ...": one row per expiry, the selected one marked; a click on a marker
// arrives as "options:expiry:<i>". The header and rows stand in a scroll area at most
// 250 points high, scrolled down by `offset` (kept within the table by the paint).
inline constexpr std::string_view kExpiryScrollArea = "options_expiry_rows";
inline constexpr float kExpiryAreaHeight = 250;
float options_expiry_section(MacroPainter& p, float x, float y, float width,
                             std::span<const macro::ExpiryStats> expiries, size_t selected, float& offset,
                             const MacroPalette& pal);

// The table's cells: the header row, then per expiry the marker, label, days, ATM IV,
// skew, the two put/call ratios, the straddle and the one-sigma move.
std::vector<std::array<std::string, 9>> options_expiry_cells(std::span<const macro::ExpiryStats> expiries,
                                                             size_t selected);

// "Option chain {}": the strikes field (a widget slot), then the table in a scroll area
// at most 470 points high, scrolled by the view's offset under `kChainScrollArea`.
inline constexpr float kChainTableWidth = 828;
inline constexpr std::string_view kChainScrollArea = "options_chain_rows";
inline constexpr float kChainAreaHeight = 470;
float options_chain_section(MacroPainter& p, float x, float y, float width, OptionsView& v,
                            const macro::ChainSnapshot& chain, const MacroPalette& pal, int64_t now_ms);
// A contract's six cells: bid, ask, iv %, delta, vol, OI.
std::array<std::string, 6> options_contract_cells(const macro::OptionContract& c);
// One contract's block of a row tooltip.
std::string contract_tooltip_text(const macro::OptionContract* c, std::string_view side);

// "Greeks: Schwab versus Black-Scholes".
float options_greeks_section(MacroPainter& p, float x, float y, float width, const macro::ChainAnalysis& a,
                             const MacroPalette& pal);

// "Structure payoff": the badge, the strategy row (widget slots), the summary and chart.
inline constexpr std::string_view kStrategyNames[5] = {
    "bull call spread", "bear put spread", "risk reversal (long call, short put)",
    "collar (stock + long put, short call)", "calendar call (short this expiry, long next)"};
float options_payoff_section(MacroPainter& p, float x, float y, float width, OptionsView& v,
                             const macro::ChainAnalysis& a, const MacroPalette& pal);
// "{label}: cost {:+.2} per share ({:+.0} per contract of 100), max gain ..., breakevens ...".
std::string options_payoff_summary(const macro::OptionStrategy& s);

// ---- template body

float macro_card_under(MacroPainter& p, size_t first, std::array<float, 4> rect, const MacroPalette& pal);

template <class Body>
float options_card(MacroPainter& p, float x, float y, float width, const MacroPalette& pal, Body body) {
  const size_t first = p.ops.size();
  const float h = body(x + 12, y + 12, width - 24) + 24;
  return macro_card_under(p, first, {x, y, width, h}, pal);
}

}  // namespace qx::macro_ui
