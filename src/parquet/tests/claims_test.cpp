// Pages whose headers claim far more than their bytes hold: a small file that claims
// about a gigabyte uncompressed, or 2^27 delta values or dictionary indices, is
// refused naming the damage without taking room for the claim (each is read in a
// child process whose address space may grow by 256 MiB only); pages that really
// expand that much, up to each codec's own maximum ratio, still read, and so does a
// run of 2^27 null levels.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <snappy-c.h>
#include <zstd.h>

#include <cstring>
#include <string>

#include "parquet/metadata.hpp"
#include "parquet/reader.hpp"
#include "parquet/tests/compress.hpp"
#include "parquet/tests/footer_edit.hpp"
#include "parquet/tests/limited_child.hpp"
#include "parquet/thrift.hpp"

namespace qx::parquet {
namespace {

std::string text_of(const std::vector<uint8_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// A PLAIN dictionary page of `count` values held in `values`, uncompressed.
std::string dictionary_page(int32_t count, const std::string& values) {
  ThriftCompactWriter h;
  h.begin_struct();
  h.i32_field(1, int32_t(PageType::DictionaryPage));
  h.i32_field(2, int32_t(values.size()));
  h.i32_field(3, int32_t(values.size()));
  h.begin_struct_field(7);
  h.i32_field(1, count);
  h.i32_field(2, int32_t(Encoding::Plain));
  h.end_struct();
  h.end_struct();
  return text_of(h.take()) + values;
}

// A file of one column `c` and one row group of `rows` rows in one v1 data
// page of `page` bytes whose header claims `uncompressed` bytes, after the pages
// `before` (a dictionary page) when there are any.
std::string one_page_file(PhysicalType type, Repetition repetition, Codec codec, int32_t encoding, int64_t rows,
                          int64_t uncompressed, const std::string& page, const std::string& before = "") {
  ThriftCompactWriter h;
  h.begin_struct();
  h.i32_field(1, int32_t(PageType::DataPage));
  h.i32_field(2, int32_t(uncompressed));
  h.i32_field(3, int32_t(page.size()));
  h.begin_struct_field(5);
  h.i32_field(1, int32_t(rows));
  h.i32_field(2, encoding);
  h.i32_field(3, int32_t(Encoding::Rle));
  h.i32_field(4, int32_t(Encoding::Rle));
  h.end_struct();
  h.end_struct();
  const std::string chunk = before + text_of(h.take()) + page;
  const auto len = int64_t(chunk.size());
  const RowGroupWritten g{{ChunkWritten{4, rows, len, len, 4}}, len, rows};
  ThriftCompactWriter f;
  ColumnDescription column;
  column.name = "c";
  column.type = type;
  column.repetition = repetition;
  encode_file_metadata(f, "r", {column}, rows, {g}, {}, "test");
  const std::string footer = text_of(f.take());
  const auto flen = uint32_t(footer.size());
  std::string file = "PAR1" + chunk + footer + std::string(reinterpret_cast<const char*>(&flen), 4) + "PAR1";
  return test::edit_footer(file, {{4, 0, 1, 0, 3, 4}, int64_t(codec)});
}

// Reads column 0 of `file` in a child whose address space may grow by 256 MiB:
// "<entries> entries, last <value>", the refusal's text, or "died" when the read
// did not end normally (a failed allocation, a crash).
std::string read_limited(const std::string& file) {
  const test::ChildReport r = test::run_limited(uint64_t(256) << 20, [&] {
    auto reader = ParquetReader::from_bytes(file);
    if (!reader) return reader.error().text;
    ColumnValues v;
    v.type = *reader->column(0).type;
    if (auto rd = reader->read_chunk(0, 0, v); !rd) return rd.error().text;
    std::string out = std::to_string(v.entries) + " entries";
    if (v.type == PhysicalType::Int64 && !v.i64.empty()) out += ", last " + std::to_string(v.i64.back());
    if (v.type == PhysicalType::ByteArray && !v.bytes.empty()) out += ", last " + std::string(v.bytes.back());
    return out;
  });
  return r.finished ? r.text : "died";
}

std::string compressed(Codec codec, const std::string& data) {
  std::string out;
  switch (codec) {
    case Codec::Snappy: {
      size_t n = snappy_max_compressed_length(data.size());
      out.resize(n);
      EXPECT_EQ(snappy_compress(data.data(), data.size(), out.data(), &n), SNAPPY_OK);
      out.resize(n);
      return out;
    }
    case Codec::Gzip:
      return test::gzip_member(data, 9);
    case Codec::Lz4Raw:
      return test::lz4_block(data);
    case Codec::Zstd:
      out.resize(ZSTD_compressBound(data.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19));
      return out;
    case Codec::Brotli: {
      size_t n = BrotliEncoderMaxCompressedSize(data.size());
      out.resize(n);
      EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(),
                                        reinterpret_cast<const uint8_t*>(data.data()), &n,
                                        reinterpret_cast<uint8_t*>(out.data())));
      out.resize(n);
      return out;
    }
    default:
      return data;
  }
}

std::string uleb(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += char((v & 0x7F) | 0x80);
  return out + char(v);
}

// A DELTA_BINARY_PACKED section: one block of `block` values in one miniblock of
// width 0 (every delta 1) after the first value 5, whose header says `count` values.
std::string delta_run(uint64_t block, uint64_t count) {
  return uleb(block) + uleb(1) + uleb(count) + uleb(10) + uleb(2) + std::string(1, '\0');
}

// RLE definition levels behind their 4-byte length: one run of `count` nulls.
std::string null_levels(uint64_t count) {
  const std::string run = uleb(count << 1) + std::string(1, '\0');
  const auto len = uint32_t(run.size());
  return std::string(reinterpret_cast<const char*>(&len), 4) + run;
}

constexpr int64_t kClaim = 1'000'000'000;  // just under the largest page read
constexpr uint64_t kEntries = uint64_t(1) << 27;

std::string little_endian(uint64_t v, size_t bytes) {
  std::string out;
  for (size_t k = 0; k < bytes; ++k) out += char((v >> (8 * k)) & 0xFF);
  return out;
}

// Two dictionary values of each type: INT64 7 and 9, texts "ab" and "cd".
const std::string kIntDictionary = dictionary_page(2, little_endian(7, 8) + little_endian(9, 8));
const std::string kTextDictionary = dictionary_page(2, little_endian(2, 4) + "ab" + little_endian(2, 4) + "cd");
// Dictionary indices of width 1: one bit-packed group of eight (0, 1, 0, 1, ...), or
// one RLE run of `count` ones.
const std::string kEightIndices = std::string("\x01\x03\xAA", 3);
std::string index_run(uint64_t count) {
  return "\x01" + uleb(count << 1) + "\x01";
}

TEST(ParquetPageClaims, AClaimPastWhatThePageHoldsIsRefusedWithoutRoomForIt) {
  // 1 MiB of zeros, 131,072 INT64 values: the most each codec expands (zeros reach
  // snappy's 64-for-3 copies, deflate's 258-byte matches, LZ4's runs of 255)
  const std::string zeros(size_t(1) << 20, '\0');
  const int64_t rows = int64_t(zeros.size() / 8);
  const std::string snappy_lie = uleb(uint64_t(kClaim)) +
                                 "\x0c"
                                 "abcd";
  const struct {
    const char* name;
    PhysicalType type;
    Codec codec;
    Encoding encoding;
    int64_t rows, claim;
    std::string page;
    std::string want;
    bool optional = false;
    std::string dictionary;
  } cases[] = {
      {"snappy whose length says 1e9", PhysicalType::Int64, Codec::Snappy, Encoding::Plain, rows, kClaim, snappy_lie,
       "damaged snappy page"},
      {"snappy", PhysicalType::Int64, Codec::Snappy, Encoding::Plain, rows, kClaim, compressed(Codec::Snappy, zeros),
       "damaged snappy page"},
      {"gzip", PhysicalType::Int64, Codec::Gzip, Encoding::Plain, rows, kClaim, compressed(Codec::Gzip, zeros),
       "damaged gzip page"},
      {"lz4", PhysicalType::Int64, Codec::Lz4Raw, Encoding::Plain, rows, kClaim, compressed(Codec::Lz4Raw, zeros),
       "damaged lz4 page"},
      {"lz4 hadoop", PhysicalType::Int64, Codec::Lz4, Encoding::Plain, rows, kClaim, compressed(Codec::Lz4Raw, zeros),
       "damaged lz4 page"},
      {"zstd", PhysicalType::Int64, Codec::Zstd, Encoding::Plain, rows, kClaim, compressed(Codec::Zstd, zeros),
       "damaged zstd page"},
      {"brotli", PhysicalType::Int64, Codec::Brotli, Encoding::Plain, rows, kClaim, compressed(Codec::Brotli, zeros),
       "damaged brotli page"},
      {"delta integers", PhysicalType::Int64, Codec::Uncompressed, Encoding::DeltaBinaryPacked, int64_t(kEntries), -1,
       delta_run(128, kEntries), "damaged delta values"},
      {"delta texts", PhysicalType::ByteArray, Codec::Uncompressed, Encoding::DeltaByteArray, int64_t(kEntries), -1,
       delta_run(128, kEntries), "damaged text prefixes"},
      {"definition levels", PhysicalType::Int64, Codec::Uncompressed, Encoding::Plain, int64_t(kEntries), -1,
       null_levels(8), "damaged definition levels", true},
      {"delta lengths", PhysicalType::ByteArray, Codec::Uncompressed, Encoding::DeltaLengthByteArray, int64_t(kEntries),
       -1, delta_run(128, kEntries), "damaged text lengths"},
      // eight dictionary indices where the page and the footer say 2^27
      {"dictionary integers", PhysicalType::Int64, Codec::Uncompressed, Encoding::RleDictionary, int64_t(kEntries), -1,
       kEightIndices, "damaged dictionary indices", false, kIntDictionary},
      {"dictionary texts", PhysicalType::ByteArray, Codec::Uncompressed, Encoding::RleDictionary, int64_t(kEntries), -1,
       kEightIndices, "damaged dictionary indices", false, kTextDictionary},
      {"dictionary texts, old style", PhysicalType::ByteArray, Codec::Uncompressed, Encoding::PlainDictionary,
       int64_t(kEntries), -1, kEightIndices, "damaged dictionary indices", false, kTextDictionary},
      // the same pages with the claims their bytes hold read
      {"snappy, true size", PhysicalType::Int64, Codec::Snappy, Encoding::Plain, rows, int64_t(zeros.size()),
       compressed(Codec::Snappy, zeros), "131072 entries, last 0"},
      {"gzip, true size", PhysicalType::Int64, Codec::Gzip, Encoding::Plain, rows, int64_t(zeros.size()),
       compressed(Codec::Gzip, zeros), "131072 entries, last 0"},
      {"lz4, true size", PhysicalType::Int64, Codec::Lz4Raw, Encoding::Plain, rows, int64_t(zeros.size()),
       compressed(Codec::Lz4Raw, zeros), "131072 entries, last 0"},
      {"zstd, true size", PhysicalType::Int64, Codec::Zstd, Encoding::Plain, rows, int64_t(zeros.size()),
       compressed(Codec::Zstd, zeros), "131072 entries, last 0"},
      {"brotli, true size", PhysicalType::Int64, Codec::Brotli, Encoding::Plain, rows, int64_t(zeros.size()),
       compressed(Codec::Brotli, zeros), "131072 entries, last 0"},
      // a size off by one either way stays refused
      {"brotli, one byte more", PhysicalType::Int64, Codec::Brotli, Encoding::Plain, rows, int64_t(zeros.size()) + 1,
       compressed(Codec::Brotli, zeros), "damaged brotli page"},
      {"brotli, one byte less", PhysicalType::Int64, Codec::Brotli, Encoding::Plain, rows, int64_t(zeros.size()) - 1,
       compressed(Codec::Brotli, zeros), "damaged brotli page"},
      {"zstd, one byte more", PhysicalType::Int64, Codec::Zstd, Encoding::Plain, rows, int64_t(zeros.size()) + 1,
       compressed(Codec::Zstd, zeros), "damaged zstd page"},
      // a block of width 0 holds its 2^20 values in no bytes
      {"definition levels, true count", PhysicalType::Int64, Codec::Uncompressed, Encoding::Plain, int64_t(1) << 20, -1,
       null_levels(uint64_t(1) << 20), "1048576 entries", true},
      {"delta integers, true count", PhysicalType::Int64, Codec::Uncompressed, Encoding::DeltaBinaryPacked,
       int64_t(1) << 20, -1, delta_run(uint64_t(1) << 20, uint64_t(1) << 20), "1048576 entries, last 1048580"},
      // one run of 2^27 nulls: a byte a level is the column's flags and nothing more
      {"definition levels, a true run of 2^27", PhysicalType::Int64, Codec::Uncompressed, Encoding::Plain,
       int64_t(kEntries), -1, null_levels(kEntries), "134217728 entries", true},
      // runs of one index hold what they say
      {"dictionary integers, true count", PhysicalType::Int64, Codec::Uncompressed, Encoding::RleDictionary,
       int64_t(1) << 20, -1, index_run(uint64_t(1) << 20), "1048576 entries, last 9", false, kIntDictionary},
      {"dictionary texts, true count", PhysicalType::ByteArray, Codec::Uncompressed, Encoding::RleDictionary,
       int64_t(1) << 20, -1, index_run(uint64_t(1) << 20), "1048576 entries, last cd", false, kTextDictionary},
      {"dictionary texts, eight", PhysicalType::ByteArray, Codec::Uncompressed, Encoding::RleDictionary, 8, -1,
       kEightIndices, "8 entries, last cd", false, kTextDictionary},
  };
  for (const auto& c : cases) {
    const int64_t claim = c.claim < 0 ? int64_t(c.page.size()) : c.claim;
    EXPECT_EQ(read_limited(one_page_file(c.type, c.optional ? Repetition::Optional : Repetition::Required, c.codec,
                                         int32_t(c.encoding), c.rows, claim, c.page, c.dictionary)),
              c.want)
        << c.name << " (" << c.page.size() << " page bytes)";
  }
}

}  // namespace
}  // namespace qx::parquet
