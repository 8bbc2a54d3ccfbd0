#pragma once
// The strip a Schwab chart shows about its data: connection, data type, delay, staleness
// and login; how ticks and trade sides are derived; and, for an option contract, the
// side, the chain, the other side or the underlying on the chart, and the streamed IV and
// greeks. The strip changes nothing itself: its clicks are command ids for the panel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/chain_upkeep.hpp"
#include "feed_schwab/occ.hpp"
#include "feed_schwab/state.hpp"

namespace qx::app {

// "{} s ago" below 90,000 ms, else "{} min ago".
std::string schwab_age_text(int64_t age_ms);

struct SchwabStatusText {
  std::string text;   // "Schwab · streaming · real-time · 250 ms · STALE (2 min ago)"
  uint8_t color = 0;  // palette entry: 12 up, 13 highlight, 14 down
  std::string hover;
  bool stale = false;
};
SchwabStatusText schwab_status_text(const feed_schwab::SchwabStatus& s, int64_t now_ms, bool signed_in);

// The OCC form: root padded to 6, YYMMDD, C or P, strike x 1000 half away from zero in
// at least 8 digits (NaN 0, saturating).
std::string occ_symbol_text(std::string_view root, int32_t year, uint32_t month, uint32_t day, bool put, double strike);
// "schwab.open.<OCC>" from the first three numbers of an expiry text "YYYY-MM-DD"; none
// with fewer than three.
std::optional<std::string> open_contract_command(std::string_view root, std::string_view expiry, double strike,
                                                 bool put);
// "side: estimated" for candles on other than delta bars, else the long text.
std::string schwab_side_text(std::string_view chart_type, uint8_t bar_kind);
// "IV 23.4%  Δ 0.512  Γ 0.0123  Θ -0.045  vega 0.210", "-" for an absent value.
std::string option_greeks_text(const feed_schwab::OptionQuote& q);

// The pickers of an option contract over the contracts published for its root: the
// expiries in byte order; the strikes of one expiry ascending, equal ones once; and, for
// another expiry, the strike on the contract's side nearest K (the first on a tie).
std::vector<std::string> option_expiry_choices(const std::vector<ContractRef>& refs);
std::vector<double> option_strike_choices(const std::vector<ContractRef>& refs, std::string_view expiry);
std::optional<double> option_expiry_pick(const std::vector<ContractRef>& refs, std::string_view expiry, bool put,
                                         double strike);

// Draws the strip for a panel's Schwab symbol (ImGui, inside the caller's row); the
// commands clicked this frame. Colours are RGBA8 (red in the lowest byte).
struct SchwabStripColors {
  uint32_t up, highlight, down, blue;
};
std::vector<std::string> schwab_status_line(std::string_view symbol, uint8_t bar_kind, std::string_view chart_type,
                                            const feed_schwab::SchwabStatus& status, bool signed_in,
                                            std::string_view time_zone, const SchwabStripColors& colors, int64_t now_ms,
                                            uint64_t panel_id);

}  // namespace qx::app
