#pragma once
// The plain-words card of a hovered market-profile row.
#include <cstdint>
#include <string>

#include "core/instrument.hpp"

namespace qx::scene {

// The hovered row as the market-profile scene reports it.
struct TpoHoverRow {
  int64_t start = 0, end = 0;  // ns since 1970 UTC of the hovered period
  int64_t low = 0, high = 0;   // ticks
  uint32_t count = 0;          // TPOs at this price
  bool has_period = false;
  uint16_t period = 0;
  bool in_value_area = false, poc = false, single_print = false;
};

// The card's text, lines separated by "\n"; times in the instrument's session zone.
std::string tpo_hover_text(const TpoHoverRow& row, const core::Instrument& inst);

}  // namespace qx::scene
