#pragma once
// A seeded synthetic lake for tests and for trying the macro tab without data: the
// sources yahoo, cboe, fred and alfred, written through the append path; and a long
// history of the risk views' sources.
#include <cstdint>
#include <expected>
#include <string>

namespace qx::macro {

struct SampleLake {
  uint64_t batches = 0;
  uint64_t rows = 0;
  // Every row written, one JSON object a line (source, key, the five instants, value
  // or null, status, quality, publication, url, checksum), for the Python references.
  std::string rows_jsonl;
};

// Writes the lake under `root` (also `root`/sample_rows.jsonl). Never into a user's
// own lake: the program offers it only into a folder of its own.
std::expected<SampleLake, std::string> macro_sample_lake_write(const std::string& root, uint64_t seed);

// A long daily history for the risk views, `sessions` weekdays ending 2026-06-30
// (8,000 reach back to 1995): SPY and the eleven sector funds with planted betas on
// the factors and fat-tailed residuals, XLRE from 2015-10-08 and XLC from 2018-06-19;
// VIX mean-reverting with jumps and crisis spells in 2008-09, 2011 and 2020; the five
// FRED factors as latest-vintage history (publication 3, quality bit 16). With
// `json_lines` its rows are also kept as JSON lines (in `rows_jsonl` and
// `root`/sample_rows.jsonl); a full history makes that text large.
std::expected<SampleLake, std::string> macro_sample_risk_lake_write(const std::string& root, uint64_t seed,
                                                                    int sessions = 8000, bool json_lines = false);

}  // namespace qx::macro
