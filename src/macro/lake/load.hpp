#pragma once
// The lake's front door: listing sources, the process-wide cache of loaded sources,
// one-source loads at a cutoff or whole, and the catalogue of every source read in
// parallel by up to 8 "qx-lake-read" threads.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/lake/records.hpp"
#include "macro/lake/select.hpp"

namespace qx::macro {

inline constexpr int64_t kCutoffEverything = INT64_MAX;

struct SourceList {
  std::vector<std::string> current;
  std::vector<std::string> legacy;
  std::vector<LakeFileProblem> problems;
};

struct SourceRows {
  std::vector<MacroObservation> rows;
  std::vector<SeriesProblem> problems;
  std::vector<LakeFileProblem> file_problems;
  uint64_t files_visited = 0;
  uint64_t rows_total = 0;
};

struct SeriesSummary {
  std::string source;
  std::optional<SeriesDefinition> definition;
  MacroObservation latest;
  SharedText series_key;
  uint64_t rows = 0;
};

struct LakeSourceSummary {
  std::vector<SeriesSummary> series;
  std::vector<SeriesProblem> problems;
  std::vector<LakeFileProblem> file_problems;
  uint64_t files_visited = 0;
  uint64_t rows_total = 0;
};

std::vector<std::string> lake_list_source_folders(const std::string& folder, std::vector<LakeFileProblem>& problems);
SourceList lake_list_sources(const std::string& root);

// The cached source (loaded once per change of its folder names), or the load's error.
std::expected<std::shared_ptr<const LakeSource>, std::string> lake_cache_source(const MacroLake& lake,
                                                                                std::string_view source,
                                                                                LakeLayout layout);
LakeSourceSummary lake_load_source_cached(const MacroLake& lake, std::string_view source, LakeLayout layout,
                                          int64_t cutoff, uint8_t mode);

std::expected<SourceRows, std::string> lake_load_source(const MacroLake& lake, std::string_view source, int64_t cutoff,
                                                        uint8_t mode);
std::expected<SourceRows, std::string> lake_load_source_named(const MacroLake& lake, std::string_view source);
// Every source but the broker's, read by at most `kLakeReadersAtOnce` threads named
// "qx-lake-read", merged in list order after the listing's problems.
inline constexpr size_t kLakeReadersAtOnce = 8;
LakeSourceSummary lake_load_all_as_of(const MacroLake& lake, int64_t cutoff, uint8_t mode);

// Test seam: called by every reader of lake_load_all_as_of with its source before it
// reads (a throwing hook stands for a reader that ends abnormally).
void lake_set_reader_hook(std::function<void(std::string_view)> hook);

}  // namespace qx::macro
