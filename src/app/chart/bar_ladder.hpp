#pragma once
// The bar-type ladder the timeframe commands step through, with the menu labels
// that name a bar type wherever a chart says which one it shows.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bar_type.hpp"

namespace qx::app {

struct LadderStep {
  shell::BarType bars;
  std::string_view label;
};
inline constexpr size_t kBarLadderSize = 15;
const std::array<LadderStep, kBarLadderSize>& bar_type_ladder();
// Index of an equal ladder entry (kind, and the parameters that kind uses).
std::optional<size_t> bar_type_ladder_index(const shell::BarType& t);
// The ladder label of an equal entry, else the bar type's general text.
std::string bar_type_menu_label(const shell::BarType& t);

}  // namespace qx::app
