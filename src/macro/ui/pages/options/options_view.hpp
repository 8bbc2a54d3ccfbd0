#pragma once
// The Options page's state and the pure rules over one chain: the request step, the
// picker's two actions, the default expiry, the chart width, the payoff strikes, the
// chain table's strike window, the open-interest chart's bars and the expiry table's
// shading.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/quotes/analysis.hpp"
#include "macro/quotes/board.hpp"
#include "macro/quotes/chain.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

struct MacroQuotesState;

// The toolkit fields of the page, placed by the window layer where the paint left room.
enum class OptionsWidgetKind : uint8_t { Underlying, Entry, StrikesEachSide, Strategy, LowerStrike, UpperStrike };
struct OptionsWidgetSlot {
  OptionsWidgetKind kind = OptionsWidgetKind::Underlying;
  std::array<float, 4> rect{};  // x, y, width, height in the page's coordinates
};

inline constexpr uint64_t kStrikesEachSideMin = 3, kStrikesEachSideMax = 40;

struct OptionsView {
  std::string symbol = "SPY";
  std::string entry;
  size_t expiry = 0;
  bool expiry_chosen = false;
  uint64_t strikes_each_side = 8;
  uint8_t strategy = 0;
  double lower = 0, upper = 0;
  // The underlying and the expiry the strikes were set for.
  std::optional<std::pair<std::string, size_t>> payoff_key;
  std::optional<std::string> last_requested;
  uint32_t starts_at_request = 0;
  // How far the expiry table's and the chain table's scroll areas are scrolled down, in
  // points, by area id (the window layer writes the toolkit's wheel and bar here).
  std::map<std::string, float, std::less<>> scroll_y;
  // Written by each paint for the window layer: its fields and the combo box's items.
  std::vector<OptionsWidgetSlot> widgets;
  std::vector<std::string> core;
};

// Pushes the chain request when a worker runs and nothing was asked yet, the symbol
// changed, or the worker was started again since; true when it pushed.
bool options_request_step(OptionsView& v, MacroQuotesState& q);
// "Load chain": the entry trimmed and its ASCII letters upper-cased becomes the symbol
// (a blank entry does nothing), the first expiry shown and the default chosen again,
// and the request pushed (and recorded) when a worker runs, also for the same symbol.
bool options_load_chain(OptionsView& v, MacroQuotesState& q);
// A core underlying picked from the combo box: the symbol, the first expiry.
void options_pick_core(OptionsView& v, std::string_view symbol);

// The first expiry of 7 or more days, else 0.
size_t options_default_expiry(std::span<const macro::ExpiryStats> expiries);
// Chooses the default once per view, then keeps the index within the expiries.
void options_settle_expiry(OptionsView& v, std::span<const macro::ExpiryStats> expiries);
// The three charts stand in a row from this width on.
inline constexpr float kChartsRowWidth = 1014;
// Each chart card's width: min(w - 4, 640) stacked, min((w - 34) / 3, 560) in a row.
float options_chart_width(float available);
// The 30-day one-sigma move in percent of spot: the 30-day ATM IV x sqrt(30 / 365.25).
inline constexpr double kThirtyDaysRootYears = 0.2865929580676452;
// Strikes reset for a chain and expiry they were not set for: step 1 up to a spot of
// 200, else 5; lower = step x floor(spot / step), upper = lower + 4 steps.
void options_payoff_strikes(OptionsView& v, std::string_view chain_symbol, double spot);

// The chain table's rows: each strike of the expiry once, ascending, with its first call
// and first put; the window [c - N, c + N] around the first strike at or above spot (the
// last when none is); the nearest strike (the lower on a tie); the largest open interest
// (at least 1).
struct ChainRow {
  double strike = 0;
  const macro::OptionContract* call = nullptr;
  const macro::OptionContract* put = nullptr;
};
struct ChainWindow {
  std::vector<ChainRow> rows;
  std::optional<double> nearest;
  double max_open_interest = 1;
};
ChainWindow options_chain_window(std::span<const macro::OptionContract> contracts, std::string_view expiry, double spot,
                                 uint64_t each_side);

// The open-interest chart's entries of one side: the contracts of the expiry and side
// whose strike is within 12 % of spot (strictly), in chain order.
struct StrikeBar {
  double strike = 0, open_interest = 0, volume = 0;
};
std::vector<StrikeBar> options_strike_side_data(std::span<const macro::OptionContract> contracts,
                                                std::string_view expiry, double spot, bool calls);

// The smile points (strike, volatility) and the term points (days, ATM IV).
std::vector<std::pair<double, double>> options_smile_points(const macro::ExpiryStats& e);
std::vector<std::pair<double, double>> options_term_points(const std::vector<macro::ExpiryStats>& expiries);

// The expiry table's shading scale (the largest ATM IV, at least 1) and a cell's tint.
double options_expiry_scale(std::span<const macro::ExpiryStats> expiries);
Rgba options_expiry_tint(double atm_iv, double scale, const MacroPalette& pal);

}  // namespace qx::macro_ui
