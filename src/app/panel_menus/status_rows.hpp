#pragma once
// The one-line status rows under a panel's strip.
#include <string_view>

namespace qx::app {

// A DOM's position row: what the account holds in the symbol, then "·", two spaces and
// how the day stands. With `right` (the row's right edge in screen points, 0: none) a day
// text too long for the row ends in ".." and shows whole, with the position, on hover.
void dom_position_row(std::string_view position, std::string_view day, float right = 0);

// The pause text on its own line under the position row (how long trading stays paused);
// with `right` a text too long for the row ends in "..".
void dom_pause_line(std::string_view text, float right = 0);

}  // namespace qx::app
