#pragma once
// Appending one ingestion batch to a source: checks, repeat detection against what
// the source holds, and new files for its batch-log entry, new or changed definitions
// and remaining rows. Nothing is ever rewritten: every file is written under a new
// ".partial" name, flushed, and published by a hard link that never replaces a name.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macro/lake/records.hpp"
#include "parquet/writer.hpp"

namespace qx::macro {

struct IngestBatch {
  std::string source;
  std::string kind;
  std::string url;
  std::string checksum;
  std::string content_type;
  std::vector<SeriesDefinition> definitions;
  std::vector<MacroObservation> rows;
  std::string note;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  int64_t retrieved_at = 0;
};

struct AppendOutcome {
  std::optional<std::string> data_file;
  int64_t batch_id = 0;
  uint64_t rows_parsed = 0;
  uint64_t rows_written = 0;
  uint64_t rows_unchanged = 0;
};

std::expected<AppendOutcome, std::string> lake_append_batch(const MacroLake& lake, IngestBatch batch);

using ColumnValues = std::variant<std::vector<int64_t>, std::vector<double>, std::vector<std::string>>;
std::expected<void, std::string> lake_write_columns(const std::string& temporary_path, const std::string& final_path,
                                                    std::string_view schema_text,
                                                    const std::vector<ColumnValues>& columns);
std::expected<void, std::string> lake_write_dict_v2(const std::string& source_folder, std::string_view batch_id_text,
                                                    const std::vector<SeriesDefinition>& definitions);
// The rows sorted by key and instants, in row groups of `group_rows` rows.
std::expected<void, std::string> lake_write_macro_v2(const std::string& final_path,
                                                     const std::vector<MacroObservation>& rows,
                                                     uint64_t group_rows = parquet::kWriterRowGroupRows);
std::expected<void, std::string> lake_publish_file(const std::string& temporary_path, const std::string& final_path);

// The next batch id after `now_ns`: max(now, last + 1), last + 1 alone before 1970,
// taken by compare-and-swap from the process-wide counter.
int64_t lake_next_batch_id(int64_t now_ns);
// The next temporary-file number.
uint64_t lake_next_file_number();

}  // namespace qx::macro
