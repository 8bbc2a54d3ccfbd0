#pragma once
// The sample days of the strategy test: three days of the practice market's
// `BTCUSD` (venue 1), 2024-10-04 to 2024-10-06 UTC, generated with the
// synthetic feed into the data folder's "sample" folder when they are not all
// there, and left alone when they are.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/format.hpp"

namespace qx::feed {
struct SyntheticConfig;
}

namespace qx::app {

inline constexpr std::string_view kSampleSymbol = "BTCUSD";
inline constexpr uint8_t kSampleVenue = 1;
inline constexpr uint32_t kSampleDays[3] = {20241004, 20241005, 20241006};
// 2024-10-07 00:00 UTC: the first event at or after it ends the generation.
inline constexpr int64_t kSampleEndNs = 1'728'259'200'000'000'000;

// data folder / "sample".
store::Path sample_folder(const store::Path& data_folder);

// Writes the days the generator gives before kSampleEndNs, one day folder per
// UTC day. Any sample day folder already there is removed first: reopening a
// day appends to it, and a regenerated day would hold its events twice.
// Errors are the tester's texts ("backtest store error: …", "backtest I/O error: …").
std::expected<void, std::string> sample_days_generate(const store::Path& sample_folder,
                                                      const feed::SyntheticConfig& config);

// Generates the days (with `config`) unless all three are listed already.
std::expected<void, std::string> sample_days_ensure(const store::Path& sample_folder,
                                                    const feed::SyntheticConfig& config);

}  // namespace qx::app
