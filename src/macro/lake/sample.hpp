#pragma once
// A seeded synthetic lake for tests and for trying the macro tab without data: the
// sources yahoo, cboe, fred and alfred, written through the append path.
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

}  // namespace qx::macro
