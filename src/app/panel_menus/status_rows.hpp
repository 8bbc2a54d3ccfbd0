#pragma once
// The one-line status rows under a panel's strip.
#include <string_view>

namespace qx::app {

// A DOM's position row: what the account holds in the symbol, then "·", two spaces and
// how the day stands.
void dom_position_row(std::string_view position, std::string_view day);

}  // namespace qx::app
