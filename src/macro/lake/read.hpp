#pragma once
// Loading one lake source from disk: the batch log and the macro_v2 data files of the
// current layout, or the date folders of the legacy layout.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "macro/lake/files.hpp"
#include "macro/lake/records.hpp"
#include "parquet/reader.hpp"

namespace qx::macro {

// The columns of one macro_v2 file, in schema order; columns not asked for stay empty.
// period_len, publish_lag and vintage_lag are turned into period end, published at
// and vintage at when read.
struct MacroV2Columns {
  parquet::PodVector<std::string_view> series_key;  // into `keep`
  std::vector<std::shared_ptr<const void>> keep;
  parquet::PodVector<int64_t> period_start, period_end, published_at, vintage_at, ingested_at;
  parquet::PodVector<double> value;
  parquet::PodVector<int32_t> status, quality, publication;
  parquet::PodVector<int64_t> batch_id;
  size_t rows = 0;
};

std::expected<MacroV2Columns, std::string> lake_read_macro_v2_file(const std::string& path, uint32_t mask);
ParquetFileList lake_list_data_files(const std::string& root, std::string_view source);

// Per-load key texts: equal keys share one text.
struct KeyInterner {
  std::unordered_map<std::string_view, SharedText> map;
  SharedText last;
};
SharedText lake_intern_key(KeyInterner& interner, std::string_view key);

// The initialiser of a cache cell.
std::expected<LakeSource, std::string> lake_read_partitions(const MacroLake& lake, std::string_view source,
                                                            LakeLayout layout);

}  // namespace qx::macro
