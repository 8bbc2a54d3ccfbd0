#pragma once
// The lake side of chain recording: turns a batch of derived chain series into the
// lake's definitions and rows and appends it to the option source.
#include <cstdint>
#include <expected>
#include <string>

#include "macro/lake/records.hpp"
#include "macro/lake/write.hpp"
#include "macro/quotes/chain_record.hpp"

namespace qx::macro {

// The lake batch of one recording: a definition and a row per value, every instant the
// retrieval time, publication kind "first retrieved", the URL cleaned of secrets. The
// lake's text when a definition or row is refused.
std::expected<IngestBatch, std::string> option_series_ingest_batch(const OptionSeriesBatch& batch);

// The quote worker's lake writer for one lake: rows written as the lake counts them.
OptionSeriesAppend option_series_lake_append(MacroLake lake);

}  // namespace qx::macro
