#pragma once
// The POOLS view: a header card with the information set, the assumptions and the
// scenario table's caveats, then one card per pool with its members' coverage, the
// pool's aggregated exposures and scenario P&L, one-day liquidity and instrument ideas.
#include <string>
#include <vector>

#include "macro/signals/build.hpp"

namespace qx::macro {

struct ViewCard {
  std::string title;
  std::vector<std::string> lines;
};

// "$2.35B", "$5.6M", "$100000"; "n/a" when not finite.
std::string format_usd_compact(double usd);

// The median of the finite, positive close x volume products over the last 20 days,
// the upper middle for an even count; nothing below 10 such days.
std::optional<double> average_daily_dollar_volume(const TickerColumns& cols);

std::vector<ViewCard> pools_view_text(const SignalsState& state);

}  // namespace qx::macro
