#pragma once
// The macro lake's records: observations with their point-in-time instants, origins,
// batch-log entries, loaded sources and their problems, and the lake handle.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "macro/core/vocabulary.hpp"

namespace qx::macro {

// Where rows came from; shared by every row of one batch (or legacy pair).
struct ObservationOrigin {
  std::string source;
  std::string url;
  std::string checksum;
};

using SharedText = std::shared_ptr<const std::string>;
using SharedOrigin = std::shared_ptr<const ObservationOrigin>;

struct MacroObservation {
  SharedText series_key;  // rows of one load with equal keys share one text
  int64_t period_start = 0;
  int64_t period_end = 0;
  int64_t published_at = 0;
  int64_t ingested_at = 0;
  int64_t vintage_at = 0;
  double value = 0;  // the quiet NaN when the stored value is null
  int64_t batch_id = 0;
  SharedOrigin origin;
  uint32_t quality = 0;
  uint8_t publication = 0;
  uint8_t status = 0;
};

struct BatchRecord {
  std::string kind, url, checksum, content_type, etag, last_modified, note;
  int64_t batch_id = 0, retrieved_at = 0, rows_parsed = 0, rows_written = 0, rows_unchanged = 0, min_ingested_at = 0;
};

// A file or folder that could not be used, with why.
struct LakeFileProblem {
  std::string path;
  std::string message;
  friend bool operator==(const LakeFileProblem&, const LakeFileProblem&) = default;
};

// One loaded source, immutable once loaded.
struct LakeSource {
  std::vector<MacroObservation> rows;
  std::vector<LakeFileProblem> problems;
  uint64_t files_visited = 0;
};

// A problem of one series ("*" for the whole source).
struct SeriesProblem {
  std::string source;
  std::string series;
  std::string message;
  friend bool operator==(const SeriesProblem&, const SeriesProblem&) = default;
};

// The lake handle: its root folder and a flag byte carried into the cache key.
struct MacroLake {
  std::string root;
  uint8_t flag = 0;
};

// Current layout: root/v2/SRC/{dict,batches,data}; legacy: root/SRC/ANY/YYYY-MM-DD.
enum class LakeLayout : uint8_t { Legacy = 0, Current = 1 };

// Names of 1 to 128 ASCII letters, digits, "-" and "_".
bool lake_valid_source_name(std::string_view name);
inline constexpr const char* kInvalidPartition = "invalid partition component";
// A file whose rows or columns the system has no room for: that file's problem, while
// the rest of its source loads.
inline constexpr const char* kNoRoomForFile = "not enough memory to read the file";

inline constexpr const char* kMacroV2Message =
    "message macro_v2 { REQUIRED BINARY series_key (UTF8); REQUIRED INT64 period_start; REQUIRED INT64 period_len; "
    "REQUIRED INT64 publish_lag; REQUIRED INT64 vintage_lag; REQUIRED INT64 ingested_at; OPTIONAL DOUBLE value; "
    "REQUIRED INT32 status; REQUIRED INT32 quality; REQUIRED INT32 publication; REQUIRED INT64 batch_id; }";
inline constexpr const char* kDictV2Message =
    "message dict_v2 { REQUIRED BINARY key (UTF8); REQUIRED BINARY source (UTF8); REQUIRED BINARY native_id (UTF8); "
    "REQUIRED BINARY name (UTF8); REQUIRED BINARY unit (UTF8); REQUIRED BINARY frequency (UTF8); REQUIRED BINARY "
    "transform (UTF8); REQUIRED BINARY aggregation (UTF8); REQUIRED BINARY revision (UTF8); REQUIRED BINARY "
    "period_convention (UTF8); REQUIRED BINARY dim1 (UTF8); REQUIRED BINARY dim2 (UTF8); REQUIRED BINARY dim3 "
    "(UTF8); REQUIRED BINARY dim4 (UTF8); }";
inline constexpr const char* kBatchV2Message =
    "message batch_v2 { REQUIRED INT64 batch_id; REQUIRED BINARY kind (UTF8); REQUIRED BINARY url (UTF8); REQUIRED "
    "BINARY checksum (UTF8); REQUIRED BINARY content_type (UTF8); REQUIRED BINARY etag (UTF8); REQUIRED BINARY "
    "last_modified (UTF8); REQUIRED INT64 retrieved_at; REQUIRED INT64 rows_parsed; REQUIRED INT64 rows_written; "
    "REQUIRED INT64 rows_unchanged; REQUIRED INT64 min_ingested_at; REQUIRED BINARY note (UTF8); }";

inline constexpr uint32_t kMacroV2AllColumns = 0x7FF;
inline constexpr uint32_t kMacroV2WriterColumns = 0x1FF;
// A null value as read: the quiet NaN 0x7FF8000000000000.
inline constexpr uint64_t kNullValueBits = 0x7FF8000000000000ull;
double null_value();

}  // namespace qx::macro
