// Arbitrary message texts: the parser never crashes, and a parsed message written as
// a file of empty columns reads back with a schema that matches it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parquet/reader.hpp"
#include "parquet/schema.hpp"
#include "parquet/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::parquet;
  auto m = parse_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  std::vector<ColumnInput> cols;
  for (const MessageField& f : m->fields) {
    ColumnInput c;
    switch (f.type) {
      case PhysicalType::Int64:
        c.values = std::vector<int64_t>{};
        break;
      case PhysicalType::Int32:
        c.values = std::vector<int32_t>{};
        break;
      case PhysicalType::Double:
        c.values = std::vector<double>{};
        break;
      case PhysicalType::ByteArray:
        c.values = std::vector<std::string>{};
        break;
      default:
        return 0;
    }
    if (f.repetition == Repetition::Repeated ||
        (!f.annotation.empty() && f.annotation != "UTF8" && f.annotation != "STRING"))
      return 0;
    cols.push_back(std::move(c));
  }
  auto bytes = write_parquet_bytes(*m, cols, {});
  if (!bytes) return 0;
  auto r = ParquetReader::from_bytes(*bytes);
  if (!r || !schema_matches_message(r->metadata().schema, *m)) __builtin_trap();
  return 0;
}
