// Thrift compact protocol, the subset the Parquet footer and page headers use.
//
// Field header: with `last` the id of the previous field of the same struct,
// delta = id - last (16-bit). 1 <= delta <= 15: one byte (delta << 4) | type.
// Otherwise the type byte, then the id zig-zagged as ULEB128 (ids stay below 64,
// so one byte, 2 x id). Booleans are carried in the type code (1 true, 2 false).
// i32/i64: zig-zag, then ULEB128 (seven bits a byte, low group first, bit 7 on
// every byte but the last). Binary: ULEB128 length, then the bytes. List header:
// count <= 14: (count << 4) | element type; else 0xF0 | type, then the count as
// ULEB128. A struct ends with the stop byte 0x00.
#include "export/thrift.hpp"

#include <cstdio>
#include <cstdlib>

namespace qx::exporter {

namespace {
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "thrift writer: %s\n", what);
  std::abort();
}
}  // namespace

void ThriftCompactWriter::uleb(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
}

void ThriftCompactWriter::begin_struct_field(int16_t id) {
  field_header(id, ThriftType::Struct);
  ids_.push_back(0);
}

void ThriftCompactWriter::begin_struct() {
  ids_.push_back(0);
}

void ThriftCompactWriter::end_struct() {
  if (ids_.empty()) misuse("open struct");
  out_.push_back(0);
  ids_.pop_back();
}

void ThriftCompactWriter::field_header(int16_t id, ThriftType type) {
  if (ids_.empty()) misuse("field outside a struct");
  const auto delta = static_cast<int16_t>(id - ids_.back());
  const auto t = static_cast<uint8_t>(type);
  if (delta >= 1 && delta <= 15) {
    out_.push_back(static_cast<uint8_t>((delta << 4) | t));
  } else {
    out_.push_back(t);
    uleb(thrift_zigzag32(id));
  }
  ids_.back() = id;
}

void ThriftCompactWriter::i32_field(int16_t id, int32_t v) {
  field_header(id, ThriftType::I32);
  uleb(thrift_zigzag32(v));
}

void ThriftCompactWriter::i64_field(int16_t id, int64_t v) {
  field_header(id, ThriftType::I64);
  uleb(thrift_zigzag64(v));
}

void ThriftCompactWriter::bool_field(int16_t id, bool v) {
  field_header(id, v ? ThriftType::True : ThriftType::False);
}

void ThriftCompactWriter::byte_field(int16_t id, uint8_t v) {
  field_header(id, ThriftType::Byte);
  out_.push_back(v);
}

void ThriftCompactWriter::binary_field(int16_t id, std::string_view bytes) {
  field_header(id, ThriftType::Binary);
  binary_value(bytes);
}

void ThriftCompactWriter::list_field(int16_t id, ThriftType element, uint32_t count) {
  field_header(id, ThriftType::List);
  list_header(element, count);
}

void ThriftCompactWriter::list_header(ThriftType element, uint32_t count) {
  const auto t = static_cast<uint8_t>(element);
  if (count <= 14) {
    out_.push_back(static_cast<uint8_t>((count << 4) | t));
  } else {
    out_.push_back(static_cast<uint8_t>(0xF0 | t));
    uleb(count);
  }
}

void ThriftCompactWriter::i32_value(int32_t v) {
  uleb(thrift_zigzag32(v));
}

void ThriftCompactWriter::binary_value(std::string_view bytes) {
  uleb(bytes.size());
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

}  // namespace qx::exporter
