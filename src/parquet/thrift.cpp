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
#include "parquet/thrift.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::parquet {

namespace {
// Ends the process when writer calls come in an order that cannot give a valid struct. The reader,
// whose input comes from outside, latches a failure instead.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "thrift writer: %s\n", what);
  std::abort();
}
}  // namespace

// Low seven bits go first, with bit 7 set while more follow: 300 becomes 0xAC 0x02. Zero still
// gives one byte.
void ThriftCompactWriter::uleb(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
}

// The header must come before the push, because its delta is measured from the parent's last id;
// the new entry then starts the nested ids at 0.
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
  // Dropping the entry brings back the parent's last id, which is the id of this struct when it
  // was a field, so the next sibling's delta is right.
  ids_.pop_back();
}

void ThriftCompactWriter::field_header(int16_t id, ThriftType type) {
  if (ids_.empty()) misuse("field outside a struct");
  const auto delta = static_cast<int16_t>(id - ids_.back());
  const auto t = static_cast<uint8_t>(type);
  // An id equal to or below the last one gives a delta under 1 and takes the long form too, so
  // fields can be written in any order, though ascending ids are shorter.
  if (delta >= 1 && delta <= 15) {
    out_.push_back(static_cast<uint8_t>((delta << 4) | t));
  } else {
    out_.push_back(t);
    uleb(thrift_zigzag32(id));
  }
  // Needed after both forms, since the reader also measures the next delta from the last id,
  // however that id was written.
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

// The value lies in the type code of the header, so no byte follows it.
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

// The caller must write exactly `count` elements next; nothing here checks that, and a wrong
// number shifts everything after it.
void ThriftCompactWriter::list_field(int16_t id, ThriftType element, uint32_t count) {
  field_header(id, ThriftType::List);
  list_header(element, count);
}

void ThriftCompactWriter::list_header(ThriftType element, uint32_t count) {
  const auto t = static_cast<uint8_t>(element);
  // 15 in the high four bits marks the long form, so a count of 15 cannot use the short one: for
  // I32 it is written 0xF5 0x0F.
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

uint64_t ThriftCompactReader::uleb() {
  uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (p_ >= end_) {
      fail();
      return 0;
    }
    const uint8_t b = *p_++;
    // Nine groups fill 63 bits, so the tenth byte has room for a single bit. Anything above 1
    // would overflow or announce an eleventh byte.
    if (shift == 63 && b > 1) {
      fail();
      return 0;
    }
    v |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  fail();
  return 0;
}

void ThriftCompactReader::begin_struct() {
  if (++depth_ > kThriftMaxDepth) fail();
  // Pushed even when the depth check fails, so begin and end calls stay paired.
  ids_.push_back(0);
}

void ThriftCompactReader::end_struct() {
  if (!ids_.empty()) ids_.pop_back();
  --depth_;
}

bool ThriftCompactReader::next_field(int16_t& id, ThriftType& type) {
  // Running out of bytes before the stop byte is a failure and not a normal end, so after a false
  // result the caller needs failed() to tell the two apart.
  if (failed_ || ids_.empty() || p_ >= end_) {
    fail();
    return false;
  }
  const uint8_t b = *p_++;
  const uint8_t t = b & 0x0F;
  if (t == 0) {
    // Only a whole zero byte is a stop; type 0 with a delta, such as 0x10, is malformed.
    if (b != 0) fail();
    return false;
  }
  if (t > 12) {
    fail();
    return false;
  }
  const uint8_t delta = b >> 4;
  if (delta != 0) {
    id = static_cast<int16_t>(ids_.back() + delta);
  } else {
    const uint64_t z = uleb();
    // The zig-zag form of a 16-bit id fits 16 bits. Within that, 40 decodes to 20 and 39 to -20.
    if (z > 0xFFFF) {
      fail();
      return false;
    }
    id = static_cast<int16_t>(int32_t(z >> 1) ^ -int32_t(z & 1));
  }
  ids_.back() = id;
  type = static_cast<ThriftType>(t);
  // A cut-off id makes uleb() return 0, which passes the range check above, so the latch is tested
  // again here.
  return !failed_;
}

int32_t ThriftCompactReader::read_i32() {
  const uint64_t z = uleb();
  // A value wider than 32 bits is refused and not truncated. Otherwise the low bit picks the sign:
  // 13 gives 6 with all bits flipped, which is -7.
  if (z > 0xFFFFFFFFull) {
    fail();
    return 0;
  }
  const auto u = uint32_t(z);
  return int32_t((u >> 1) ^ (0u - (u & 1)));
}

int64_t ThriftCompactReader::read_i64() {
  const uint64_t z = uleb();
  return int64_t((z >> 1) ^ (0ull - (z & 1)));
}

uint8_t ThriftCompactReader::read_byte() {
  if (p_ >= end_) {
    fail();
    return 0;
  }
  return *p_++;
}

double ThriftCompactReader::read_double() {
  if (left() < 8) {
    fail();
    return 0;
  }
  double d;
  // The bytes may lie at any address, so they are copied and not read through a double pointer.
  std::memcpy(&d, p_, 8);
  p_ += 8;
  return d;
}

std::string_view ThriftCompactReader::read_binary() {
  const uint64_t n = uleb();
  if (failed_ || n > left()) {
    fail();
    return {};
  }
  // The view points into the input without a copy and is valid only as long as those bytes are.
  std::string_view v(reinterpret_cast<const char*>(p_), size_t(n));
  p_ += n;
  return v;
}

bool ThriftCompactReader::read_list_header(ThriftType& element, uint32_t& count) {
  const uint8_t b = read_byte();
  if (failed_) return false;
  uint64_t n = b >> 4;
  if (n == 15) n = uleb();
  element = static_cast<ThriftType>(b & 0x0F);
  // every element takes at least one byte
  if (failed_ || n > left() || (b & 0x0F) > 12 || (b & 0x0F) == 0) {
    fail();
    return false;
  }
  // Set only on success, whereas `element` may already have been overwritten when the header is
  // refused.
  count = uint32_t(n);
  return true;
}

bool ThriftCompactReader::list_bool() {
  // Any byte other than 1 reads as false, and so does a failed read.
  return read_byte() == 1;
}

void ThriftCompactReader::skip(ThriftType t) {
  if (failed_) return;
  switch (t) {
    case ThriftType::True:
    case ThriftType::False:
      return;
    case ThriftType::Byte:
      (void)read_byte();
      return;
    case ThriftType::I16:
    case ThriftType::I32:
    case ThriftType::I64:
      (void)uleb();
      return;
    case ThriftType::Double:
      (void)read_double();
      return;
    case ThriftType::Binary:
      (void)read_binary();
      return;
    case ThriftType::List:
    case ThriftType::Set: {
      ThriftType e;
      uint32_t n;
      if (!read_list_header(e, n)) return;
      // Containers share the depth counter with structs, so lists nested in lists cannot recurse
      // without a bound.
      if (++depth_ > kThriftMaxDepth) {
        fail();
        return;
      }
      for (uint32_t i = 0; i < n && !failed_; ++i) {
        // Inside a container a boolean takes a byte of its own, while skip() consumes nothing for
        // the boolean types because a field carries the value in its header.
        if (e == ThriftType::True || e == ThriftType::False)
          (void)read_byte();
        else
          skip(e);
      }
      --depth_;
      return;
    }
    case ThriftType::Map: {
      const uint64_t n = uleb();
      if (failed_ || n > left()) {
        fail();
        return;
      }
      // An empty map ends with its count; the byte with the key and value types is present only
      // when there are entries.
      if (n == 0) return;
      const uint8_t kv = read_byte();
      // Key type in the high half, value type in the low: 0x58 is I32 keys with Binary values.
      const auto k = static_cast<ThriftType>(kv >> 4), v = static_cast<ThriftType>(kv & 0x0F);
      if ((kv >> 4) > 12 || (kv & 0x0F) > 12 || (kv >> 4) == 0 || (kv & 0x0F) == 0 || ++depth_ > kThriftMaxDepth) {
        fail();
        return;
      }
      for (uint64_t i = 0; i < n && !failed_; ++i) {
        if (k == ThriftType::True || k == ThriftType::False)
          (void)read_byte();
        else
          skip(k);
        if (v == ThriftType::True || v == ThriftType::False)
          (void)read_byte();
        else
          skip(v);
      }
      --depth_;
      return;
    }
    case ThriftType::Struct: {
      // Gives the nested fields their own id base, so skipping them does not disturb the deltas of
      // the enclosing struct. The loop has consumed the stop byte by the time end_struct() runs.
      begin_struct();
      int16_t id;
      ThriftType ft;
      while (next_field(id, ft)) skip(ft);
      end_struct();
      return;
    }
    default:
      fail();
  }
}

}  // namespace qx::parquet
