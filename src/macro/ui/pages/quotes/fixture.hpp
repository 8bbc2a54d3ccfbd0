#pragma once
// A quote board read from a small text file, for runs without a broker: tests and the
// test build's fixture worker publish it as if the broker had answered. Times are ages
// before "now", so a board read at any instant shows the same states.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "macro/quotes/worker.hpp"

namespace qx::macro_ui {

// The board of `text` at `now_ms` (ms since 1970), with the built-in symbol universe;
// "board fixture line N: ..." for a line it cannot read.
std::expected<macro::QuoteBoard, std::string> quote_board_fixture(std::string_view text, int64_t now_ms);

}  // namespace qx::macro_ui
