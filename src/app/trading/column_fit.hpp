#pragma once
// Which columns of an account table fit a tab's width: the least important
// ones give way first, and the table keeps its own order for the rest.
#include <cstdint>
#include <span>
#include <vector>

namespace qx::app {

// Indices of the columns kept, in table order. `need` is each column's widest text plus its
// padding, `rank` its importance (0 goes last; ties drop the rightmost first), `gap` the space
// between two columns. The most important column always stays, cut when even it is too wide.
std::vector<uint32_t> fit_columns(std::span<const float> need, std::span<const uint8_t> rank, float avail, float gap);

}  // namespace qx::app
