// The bounded Thrift compact decoder: what the encoder writes reads back, other types
// are skipped, and every short, lying or too deep input is a failure, not a read past
// the end.
#include <gtest/gtest.h>

#include "parquet/thrift.hpp"

namespace qx::parquet {
namespace {

TEST(ThriftReader, ReadsWhatTheWriterWrites) {
  ThriftCompactWriter w;
  w.begin_struct();
  w.i32_field(1, -7);
  // INT64_MIN zig-zags to 64 one bits and so takes ten ULEB128 bytes, the longest form the reader
  // accepts.
  w.i64_field(3, INT64_MIN);
  // From id 3 to 20 the delta is 17, which does not fit the short header, so this covers the long
  // form: the type byte 0x08, then 0x28 (2 x 20).
  w.binary_field(20, "hello");
  w.bool_field(21, true);
  // Twenty elements are more than the 14 a one-byte list header can hold, so the count follows as
  // ULEB128.
  w.list_field(22, ThriftType::I32, 20);
  for (int i = 0; i < 20; ++i) w.i32_value(i * 1000);
  w.begin_struct_field(23);
  w.i32_field(1, 5);
  w.end_struct();
  w.end_struct();
  // This is a view into the writer's buffer, so w must stay alive and unchanged while r reads.
  const auto b = w.bytes();
  ThriftCompactReader r(b.data(), b.size());
  r.begin_struct();
  int16_t id;
  ThriftType t;
  std::vector<int16_t> ids;
  while (r.next_field(id, t)) {
    ids.push_back(id);
    switch (id) {
      case 1:
        EXPECT_EQ(r.read_i32(), -7);
        break;
      case 3:
        EXPECT_EQ(r.read_i64(), INT64_MIN);
        break;
      case 20:
        EXPECT_EQ(r.read_binary(), "hello");
        break;
      case 21:
        EXPECT_TRUE(r.bool_value(t));
        break;
      case 22: {
        ThriftType e;
        uint32_t n;
        ASSERT_TRUE(r.read_list_header(e, n));
        ASSERT_EQ(n, 20u);
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(r.read_i32(), int32_t(i * 1000));
        break;
      }
      // Field 23 arrives here. Skipping it must consume the nested struct with its stop byte and
      // leave the outer struct's ids as they were.
      default:
        r.skip(t);
    }
  }
  r.end_struct();
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(ids, (std::vector<int16_t>{1, 3, 20, 21, 22, 23}));
  // A failure also moves the reader to the end of the bytes, so this equality means something only
  // together with the failed() check above.
  EXPECT_EQ(r.consumed(), b.size());
}

TEST(ThriftReader, SkipsEveryTypeAndRefusesBadInput) {
  // i16, double, set of two bytes, map {1: "a"}, then stop
  const std::vector<uint8_t> ok = {0x14, 0x04, 0x27, 0, 0,    0,    0,    0,    0,    0xF0, 0x3F,
                                   0x1A, 0x23, 1,    2, 0x1B, 0x01, 0x58, 0x02, 0x01, 'a',  0x00};
  ThriftCompactReader r(ok.data(), ok.size());
  r.begin_struct();
  int16_t id;
  ThriftType t;
  int fields = 0;
  while (r.next_field(id, t)) {
    // A skip that took a byte too many or too few would make the next header start in the wrong
    // place, so the count of four fields also checks the length of each skip.
    r.skip(t);
    ++fields;
  }
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(fields, 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // In the length cases the claimed size exceeds the bytes that follow: the list announces
  // 33,554,431 elements with nothing left, the map 127 entries with one byte left.
  const Case bad[] = {
      {"no stop", {0x15, 0x02}},
      {"binary longer than the bytes", {0x18, 0x05, 'a', 'b'}},
      {"list longer than the bytes", {0x19, 0xF5, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"endless varint", {0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"unknown type", {0x1D, 0x00}},
      {"double cut short", {0x17, 0x00, 0x00}},
      {"map longer than the bytes", {0x1B, 0x7F, 0x58}},
  };
  for (const Case& c : bad) {
    ThriftCompactReader b(c.bytes.data(), c.bytes.size());
    b.begin_struct();
    while (b.next_field(id, t)) b.skip(t);
    EXPECT_TRUE(b.failed()) << c.what;
  }
  // nesting deeper than 64 structs fails
  std::vector<uint8_t> deep;
  // 0x1C is delta 1 with type Struct, so this opens 70 structs inside the outer one. The 71 stop
  // bytes close them all, which leaves the depth as the only reason to fail.
  for (int i = 0; i < 70; ++i) deep.push_back(0x1C);
  for (int i = 0; i < 71; ++i) deep.push_back(0x00);
  ThriftCompactReader d(deep.data(), deep.size());
  d.begin_struct();
  while (d.next_field(id, t)) d.skip(t);
  EXPECT_TRUE(d.failed());
}

}  // namespace
}  // namespace qx::parquet
