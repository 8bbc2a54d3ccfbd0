#pragma once
// Made-up market-data CSV files of six kinds, moving like a quiet market around
// 100.00, for trying the import without a file of one's own. Fully determined by
// the kind and the row count.
#include <cstdint>
#include <string>

namespace qx::import {

// 0 trades with side, 1 trades without side, 2 quotes, 3 depth, 4 one-minute bars,
// 5 trades with top of book.
using SampleKind = uint8_t;

// The whole file text; `rows` >= 1 (for depth, the steps after the opening book).
// Callers refuse kinds above 5 before calling.
std::string sample_csv_text(SampleKind kind, uint32_t rows);

}  // namespace qx::import
