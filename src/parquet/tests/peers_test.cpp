// Outside writers as peers: DuckDB files in every codec, page version and two
// row-group sizes, and hyparquet-writer files in each encoding it chooses, read by our
// reader value for value equal to what DuckDB reads from them.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "parquet/reader.hpp"
#include "parquet/tests/peers.hpp"

namespace qx::parquet {
namespace {

// Empty pieces are kept so that field positions hold: "a,,b" gives three pieces and an empty
// string gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return out;
}

// An empty text prints as "-", so it still shows as a token in a space-separated line.
std::string hex(std::string_view s) {
  if (s.empty()) return "-";
  static const char* d = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, since a negative char would index outside the digits.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Doubles compare by their bits, so 0.0 and -0.0 differ and no rounding hides an error, while NaNs
// of every payload print alike.
std::string bits(double v) {
  if (v != v) return "nan";
  uint64_t b;
  std::memcpy(&b, &v, 8);
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
  return buf;
}

// Every entry of a column as the manifest prints it. With `fill` set, a fixed-width
// column is read with its nulls filled in place by these bits, which print as "null".
std::expected<std::vector<std::string>, std::string> our_column(ParquetReader& r, size_t c,
                                                                std::optional<uint64_t> fill = std::nullopt) {
  std::vector<std::string> out;
  for (size_t g = 0; g < r.num_row_groups(); ++g) {
    ColumnValues v;
    v.type = *r.column(c).type;
    if (fill && v.type != PhysicalType::ByteArray) {
      v.fill_nulls = true;
      v.null_fill = *fill;
    }
    if (auto rd = r.read_chunk(g, c, v); !rd) return std::unexpected(rd.error().text);
    // Entries and stored values are counted apart: i walks the entries, k the values. With flags
    // 1, 0, 1 the entries 0 and 2 take the values 0 and 1.
    size_t k = 0;
    for (uint64_t i = 0; i < v.entries; ++i) {
      // A flagged null has no stored value, so k stays where it is.
      if (!v.defined.empty() && !v.defined[i]) {
        out.push_back("null");
        continue;
      }
      // A filled null does take up a slot, so here k moves on for nulls too. Required columns are
      // left out because none of their entries can be null.
      if (v.fill_nulls && r.column(c).repetition == Repetition::Optional) {
        if (!v.defined.empty()) return std::unexpected("flags beside filled nulls");
        // Going through uint32_t keeps a negative Int32 from being sign-extended: -1 compares as
        // 0xFFFFFFFF.
        const uint64_t b = v.type == PhysicalType::Int32   ? uint32_t(v.i32.at(k))
                           : v.type == PhysicalType::Int64 ? uint64_t(v.i64.at(k))
                                                           : std::bit_cast<uint64_t>(v.f64.at(k));
        // An Int32 column is compared with the low half of the fill only: 0x7FF4000000000123
        // becomes 0x123, so a real 291 in an optional column would print as null.
        if (b == (v.type == PhysicalType::Int32 ? uint32_t(*fill) : *fill)) {
          ++k;
          out.push_back("null");
          continue;
        }
      }
      switch (v.type) {
        case PhysicalType::Int32:
          out.push_back(std::to_string(v.i32.at(k)));
          break;
        case PhysicalType::Int64:
          out.push_back(std::to_string(v.i64.at(k)));
          break;
        case PhysicalType::Double:
          out.push_back(bits(v.f64.at(k)));
          break;
        default:
          out.push_back(hex(v.bytes.at(k)));
          break;
      }
      ++k;
    }
    // Reading too few values already throws in at(); this catches the opposite, values that no
    // entry accounts for.
    if (k != v.present()) return std::unexpected("stored values left over");
  }
  return out;
}

TEST(ParquetPeers, OutsideWritersFilesReadEqualToDuckDB) {
  test::TempDir dir;
  const std::string manifest = test::run_node("write_matrix.mjs", {dir.path, "5000"});
  std::istringstream in(manifest);
  std::string line, file;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> expected;
  std::set<std::string> encodings, codecs;
  // The order of the manifest lines matters: a "file" line names the file to which the "col" lines
  // after it belong.
  while (std::getline(in, line)) {
    if (line.rfind("file ", 0) == 0) {
      file = line.substr(5);
    } else if (line.rfind("meta ", 0) == 0) {
      const auto f = split(line.substr(5), '\t');
      // The encodings are one comma-separated field, and a space after a comma is trimmed so that
      // the names match those looked up below.
      for (const auto& e : split(f.at(2), ',')) encodings.insert(std::string(e.substr(e.find_first_not_of(' '))));
      codecs.insert(f.at(3));
    } else if (line.rfind("col ", 0) == 0) {
      const auto f = split(line.substr(4), '\t');
      // Values are split at single spaces, so no printed value may contain one; hex text keeps to
      // that.
      expected[file][f.at(0)] = split(f.at(1), ' ');
    }
  }
  // The count and the two coverage loops below keep the test from passing on a manifest that is
  // empty or lacks a codec or encoding.
  ASSERT_EQ(expected.size(), 32u);
  for (const char* c : {"UNCOMPRESSED", "SNAPPY", "GZIP", "ZSTD", "BROTLI", "LZ4_RAW"})
    EXPECT_TRUE(codecs.count(c)) << c;
  for (const char* e : {"PLAIN", "PLAIN_DICTIONARY", "RLE_DICTIONARY", "DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY",
                        "DELTA_BYTE_ARRAY", "BYTE_STREAM_SPLIT"})
    EXPECT_TRUE(encodings.count(e)) << e;
  for (const auto& [name, cols] : expected) {
    auto r = ParquetReader::open(dir.path + "/" + name);
    ASSERT_TRUE(r) << name << ": " << r.error().text;
    ASSERT_EQ(r->num_columns(), cols.size()) << name;
    for (size_t c = 0; c < r->num_columns(); ++c) {
      const std::string& col = r->column(c).name;
      auto ours = our_column(*r, c);
      ASSERT_TRUE(ours) << name << " " << col << ": " << ours.error();
      const auto& want = cols.at(col);
      // The sizes must agree before the loop indexes both lists by the same row.
      ASSERT_EQ(ours->size(), want.size()) << name << " " << col;
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ((*ours)[i], want[i]) << name << " " << col << " row " << i;
      // nulls filled in place read as the flags say, with bits no value of these files has
      auto filled = our_column(*r, c, 0x7FF4000000000123ull);
      ASSERT_TRUE(filled) << name << " " << col << ": " << filled.error();
      EXPECT_EQ(*filled, want) << name << " " << col << " with nulls filled";
    }
  }
}

}  // namespace
}  // namespace qx::parquet
