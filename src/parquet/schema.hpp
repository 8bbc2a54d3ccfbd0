#pragma once
// Parquet message texts ("message NAME { REQUIRED INT64 a; OPTIONAL BINARY b (UTF8); }"),
// parsed into flat schemas and compared with a file's schema.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parquet/error.hpp"
#include "parquet/metadata.hpp"

namespace qx::parquet {

struct MessageField {
  Repetition repetition = Repetition::Required;
  PhysicalType type = PhysicalType::Int64;
  int32_t type_length = 0;  // FIXED_LEN_BYTE_ARRAY(n)
  std::string name;
  std::string annotation;  // the word in parentheses, "" when none
};

struct MessageSchema {
  std::string name;
  std::vector<MessageField> fields;
};

// Flat messages only: a group inside is refused ("nested groups are not supported").
std::expected<MessageSchema, ParquetError> parse_message(std::string_view text);

// The columns a writer writes for the message: (UTF8) and (STRING) give converted UTF8
// and logical STRING; no annotation gives neither.
std::vector<ColumnDescription> message_columns(const MessageSchema& m);

// Whether a file's schema is the message: root name, then per field name, physical
// type, repetition and annotation, in order. "(UTF8)" matches converted UTF8, logical
// STRING or both; no annotation means neither.
bool schema_matches_message(const std::vector<SchemaElement>& file_schema, const MessageSchema& m);

}  // namespace qx::parquet
