#pragma once
// A write-only encoder of bare Thrift structs in the compact protocol: the page
// headers and the footer of the Parquet files the export writes. Nothing reads Thrift.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qx::exporter {

// Compact protocol type codes.
enum class ThriftType : uint8_t {
  Stop = 0,
  True = 1,
  False = 2,
  Byte = 3,
  I32 = 5,
  I64 = 6,
  Binary = 8,
  List = 9,
  Struct = 12,
};

// Appends fields to one byte array; one stack entry per open struct holds the id of
// the last field written in it (0 right after the struct was opened).
class ThriftCompactWriter {
 public:
  // Opens a struct that is a field (field header of type Struct first).
  void begin_struct_field(int16_t id);
  // Opens a struct that is a list element (no header).
  void begin_struct();
  // Writes the stop byte and closes the innermost struct.
  void end_struct();
  void field_header(int16_t id, ThriftType type);
  void i32_field(int16_t id, int32_t v);
  void i64_field(int16_t id, int64_t v);
  void bool_field(int16_t id, bool v);
  void byte_field(int16_t id, uint8_t v);
  void binary_field(int16_t id, std::string_view bytes);
  // A list field's header: the field header, then the list header.
  void list_field(int16_t id, ThriftType element, uint32_t count);
  void list_header(ThriftType element, uint32_t count);
  // List elements.
  void i32_value(int32_t v);
  void binary_value(std::string_view bytes);

  std::span<const uint8_t> bytes() const { return out_; }
  std::vector<uint8_t> take() { return std::move(out_); }
  void clear() {
    out_.clear();
    ids_.clear();
  }

 private:
  void uleb(uint64_t v);
  std::vector<uint8_t> out_;
  std::vector<int16_t> ids_;
};

// The zig-zag forms of signed values.
constexpr uint32_t thrift_zigzag32(int32_t n) {
  return (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31);
}
constexpr uint64_t thrift_zigzag64(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}

}  // namespace qx::exporter
