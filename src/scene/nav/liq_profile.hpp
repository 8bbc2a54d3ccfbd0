#pragma once
// Overlays of the liquidation map: the profile of the newest slot at the right
// edge of the plot, the labels of its biggest levels, and the hover line.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scene/nav/liq.hpp"
#include "scene/nav/price_scale.hpp"

namespace qx::scene {

struct LiqProfileBar {
  float y0 = 0, y1 = 0;  // panel pixels
  float long_usd = 0, short_usd = 0;
};

struct LiqWall {
  std::string label;       // "$12M +1.5%"
  std::string label_up;    // "▲ " + label
  std::string label_down;  // "▼ " + label
  double price = 0;
  double size = 0;   // the larger of its long and short dollars
  uint8_t side = 0;  // 1 longs, 0 shorts
};

// Visible levels grouped into bars: thin levels in the same row summed, a level
// taller than a row kept alone over its band.
void liq_profile_bars(std::span<const LiqLevel> levels, double band_pct, const PriceScale& scale, double ticks_per_unit,
                      float top, float height, float row_h, std::vector<LiqProfileBar>& out);
// "$1.2M", "$25M", "$999", "$3.4B".
std::string liq_amount_text(double usd);

}  // namespace qx::scene
