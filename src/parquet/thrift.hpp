#pragma once
// Bare Thrift structs in the compact protocol: the encoder of the page headers and
// footers our Parquet files carry, and a bounded decoder for the files we read (which
// are outside input: every length and count is checked against the bytes left).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::parquet {

// Compact protocol type codes.
enum class ThriftType : uint8_t {
  Stop = 0,
  True = 1,
  False = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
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

// Reads bare structs. Every read checks the bytes left; a failure latches `failed()`
// (later reads give zeros), so a caller checks once after decoding a struct. Nesting
// deeper than 64 structs or containers fails too.
class ThriftCompactReader {
 public:
  ThriftCompactReader(const uint8_t* data, size_t size) : p_(data), end_(data + size), begin_(data) {}

  // The next field of the open struct: false at its stop byte (or on failure).
  bool next_field(int16_t& id, ThriftType& type);
  void begin_struct();
  void end_struct();  // after next_field returned false
  int32_t read_i32();
  int64_t read_i64();
  uint8_t read_byte();
  double read_double();
  std::string_view read_binary();
  // A list or set header: element type and count (count checked against the bytes left).
  bool read_list_header(ThriftType& element, uint32_t& count);
  // The value of a field or element of type t (booleans in lists carry a byte).
  void skip(ThriftType t);
  bool bool_value(ThriftType field_type) const { return field_type == ThriftType::True; }
  bool list_bool();

  bool failed() const { return failed_; }
  void fail() {
    failed_ = true;
    p_ = end_;
  }
  size_t consumed() const { return size_t(p_ - begin_); }
  size_t left() const { return size_t(end_ - p_); }

 private:
  uint64_t uleb();
  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* begin_;
  std::vector<int16_t> ids_;
  int depth_ = 0;
  bool failed_ = false;
};

inline constexpr int kThriftMaxDepth = 64;

}  // namespace qx::parquet
