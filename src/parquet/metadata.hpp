#pragma once
// The Parquet file metadata we read and write: the footer (FileMetaData), its schema
// elements, row groups and column chunks, and the page headers. Only the fields the
// reader and the writers use are kept; everything else is skipped when decoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parquet/error.hpp"
#include "parquet/thrift.hpp"

namespace qx::parquet {

// Physical types of the format.
enum class PhysicalType : int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};
const char* physical_type_name(PhysicalType t);

enum class Repetition : int32_t { Required = 0, Optional = 1, Repeated = 2 };

// Converted types we give names to (others keep their number).
inline constexpr int32_t kConvertedUtf8 = 0;
inline constexpr int32_t kConvertedUint64 = 14;
inline constexpr int32_t kConvertedInt64 = 18;

// The logical type union, reduced to what comparisons need.
enum class LogicalKind : uint8_t { None, String, Integer, Timestamp, Other };
struct LogicalType {
  LogicalKind kind = LogicalKind::None;
  int16_t other_id = 0;       // the union's field id for Other
  uint8_t bit_width = 0;      // Integer
  bool is_signed = false;     // Integer
  bool adjusted_utc = false;  // Timestamp
  uint8_t unit = 0;           // Timestamp: 1 millis, 2 micros, 3 nanos
  friend bool operator==(const LogicalType&, const LogicalType&) = default;
};

struct SchemaElement {
  std::optional<PhysicalType> type;  // absent for groups
  int32_t type_length = 0;
  std::optional<Repetition> repetition;
  std::string name;
  int32_t num_children = 0;
  std::optional<int32_t> converted_type;
  LogicalType logical;
};

enum class Codec : int32_t {
  Uncompressed = 0,
  Snappy = 1,
  Gzip = 2,
  Lzo = 3,
  Brotli = 4,
  Lz4 = 5,
  Zstd = 6,
  Lz4Raw = 7,
};

enum class Encoding : int32_t {
  Plain = 0,
  PlainDictionary = 2,
  Rle = 3,
  BitPacked = 4,
  DeltaBinaryPacked = 5,
  DeltaLengthByteArray = 6,
  DeltaByteArray = 7,
  RleDictionary = 8,
  ByteStreamSplit = 9,
};

struct ColumnChunk {
  bool has_file_path = false;
  int64_t file_offset = 0;
  bool has_meta = false;
  PhysicalType type = PhysicalType::Int64;
  std::vector<int32_t> encodings;
  std::vector<std::string> path;
  Codec codec = Codec::Uncompressed;
  int64_t num_values = 0;
  int64_t total_uncompressed_size = 0;
  int64_t total_compressed_size = 0;
  int64_t data_page_offset = 0;
  int64_t dictionary_page_offset = 0;  // 0 when absent
  bool encrypted = false;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  int64_t total_byte_size = 0;
  int64_t num_rows = 0;
};

struct FileMetaData {
  int32_t version = 0;
  std::vector<SchemaElement> schema;  // the root first, then its children
  int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<std::pair<std::string, std::string>> key_values;
  std::string created_by;
  bool encrypted = false;  // encryption_algorithm present (plaintext footer mode)
};

// Decodes a footer; errors name what was wrong.
std::expected<FileMetaData, ParquetError> decode_file_metadata(const uint8_t* data, size_t size);

enum class PageType : int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

struct PageHeader {
  int32_t type = -1;
  int32_t uncompressed_page_size = 0;
  int32_t compressed_page_size = 0;
  // DATA_PAGE
  int32_t num_values = 0;
  int32_t encoding = 0;
  int32_t definition_level_encoding = 0;
  int32_t repetition_level_encoding = 0;
  // DATA_PAGE_V2 (num_values and encoding above too)
  int32_t num_nulls = 0;
  int32_t num_rows = 0;
  int32_t definition_levels_byte_length = 0;
  int32_t repetition_levels_byte_length = 0;
  bool is_compressed = true;
  // DICTIONARY_PAGE (num_values and encoding above)
  bool has_data_header = false;
  bool has_dict_header = false;
  bool has_v2_header = false;
};

// Decodes a page header from the front of the bytes; `consumed` is its length.
std::expected<PageHeader, ParquetError> decode_page_header(const uint8_t* data, size_t size, size_t& consumed);

// ---- writing ----

// One leaf column as our writers describe it.
struct ColumnDescription {
  std::string name;
  PhysicalType type = PhysicalType::Int64;
  Repetition repetition = Repetition::Required;
  std::optional<int32_t> converted_type;
  LogicalType logical;
};

struct ChunkWritten {
  int64_t file_offset = 0;
  int64_t num_values = 0;
  int64_t total_uncompressed_size = 0;
  int64_t total_compressed_size = 0;
  int64_t data_page_offset = 0;
};

struct RowGroupWritten {
  std::vector<ChunkWritten> columns;
  int64_t total_byte_size = 0;
  int64_t num_rows = 0;
};

// A v1 DATA_PAGE header: one uncompressed page of num_values entries.
void encode_data_page_header(ThriftCompactWriter& t, int32_t page_len, int32_t num_values, int32_t encoding,
                             int32_t def_level_encoding, int32_t rep_level_encoding);

// The footer of a file whose every chunk is one uncompressed page with encodings
// [PLAIN, RLE] (the form both of our writers produce).
void encode_file_metadata(ThriftCompactWriter& t, std::string_view root_name,
                          const std::vector<ColumnDescription>& columns, int64_t num_rows,
                          const std::vector<RowGroupWritten>& row_groups,
                          const std::vector<std::pair<std::string, std::string>>& key_values,
                          std::string_view created_by);

}  // namespace qx::parquet
