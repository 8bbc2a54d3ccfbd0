// Level and value decoders on hand-made bytes: runs, packed groups, the deprecated
// BIT_PACKED levels, delta blocks and byte-stream split of integers; gzip members and
// the two LZ4 framings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string_view>

#include <lz4.h>
#include <zlib.h>

#include "parquet/codec.hpp"
#include "parquet/decode.hpp"
#include "parquet/tests/compress.hpp"

namespace qx::parquet {
namespace {

ByteCursor cursor(const std::vector<uint8_t>& b) {
  return ByteCursor{b.data(), b.data() + b.size()};
}

TEST(ParquetDecode, RleHybridRunsAndGroups) {
  // RLE run of 5 x 3 (width 2), then one packed group of 8 values 0..7 (width 3)
  const std::vector<uint8_t> rle = {0x0A, 0x03};
  std::vector<uint32_t> out(5);
  auto c = cursor(rle);
  ASSERT_TRUE(decode_rle_hybrid(c, 2, 5, out.data()));
  EXPECT_EQ(out, (std::vector<uint32_t>{3, 3, 3, 3, 3}));
  const std::vector<uint8_t> packed = {0x03, 0x88, 0xC6, 0xFA};
  out.resize(8);
  c = cursor(packed);
  ASSERT_TRUE(decode_rle_hybrid(c, 3, 8, out.data()));
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // the last packed group padded past the values asked for
  out.resize(5);
  c = cursor(packed);
  ASSERT_TRUE(decode_rle_hybrid(c, 3, 5, out.data()));
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(c.p, c.end);
  out.resize(8);
  // a run value wider than the bit width, a zero-length run, bytes that end early, a
  // run of 9 and of 2^33 values for 8, and two packed groups for 8 values whose
  // second group's bytes are missing
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{0x0A, 0x04}, std::vector<uint8_t>{0x00, 0x01}, std::vector<uint8_t>{0x03, 0x88},
        std::vector<uint8_t>{0x12, 0x01}, std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x40, 0x01},
        std::vector<uint8_t>{0x05, 0xFF, 0xFF, 0xFF}}) {
    c = cursor(bad);
    EXPECT_FALSE(decode_rle_hybrid(c, 2, 8, out.data()));
  }
}

// An RLE/bit-packed hybrid section of `values` at width `bw`: runs where a value
// repeats at least `min_run` times, else packed groups (the last one padded).
std::vector<uint8_t> encode_hybrid(const std::vector<uint32_t>& values, int bw, size_t min_run) {
  std::vector<uint8_t> out;
  auto uleb = [&](uint64_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      out.push_back(uint8_t(b | (v ? 0x80 : 0)));
    } while (v);
  };
  size_t i = 0;
  while (i < values.size()) {
    size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    if (j - i >= min_run) {
      uleb(uint64_t(j - i) << 1);
      for (int k = 0; k < (bw + 7) / 8; ++k) out.push_back(uint8_t(values[i] >> (8 * k)));
      i = j;
      continue;
    }
    const size_t groups = std::min<size_t>((values.size() - i + 7) / 8, 4);
    uleb((uint64_t(groups) << 1) | 1);
    std::vector<uint8_t> bits(groups * size_t(bw), 0);
    for (size_t k = 0; k < groups * 8; ++k) {
      const uint64_t v = i + k < values.size() ? values[i + k] : 0;
      for (int b = 0; b < bw; ++b)
        if ((v >> b) & 1) bits[(k * size_t(bw) + size_t(b)) / 8] |= uint8_t(1u << ((k * size_t(bw) + size_t(b)) % 8));
    }
    out.insert(out.end(), bits.begin(), bits.end());
    i += groups * 8;
  }
  return out;
}

// Dictionary indices decoded straight into the values agree with indices decoded
// first and looked up after: the same values and end of the section, and the same
// verdict on damaged bytes and indices past the dictionary (damage first), on runs,
// packed groups in place and near the end of the bytes, every width and every cut.
TEST(ParquetDecode, DictionaryIndicesIntoValuesAgreeWithIndicesLookedUp) {
  std::mt19937_64 rng(7);
  size_t cases = 0, damaged = 0, out_of_range = 0;
  for (int bw : {0, 1, 2, 3, 5, 8, 12, 17, 24, 31, 32}) {
    for (size_t n : {1, 7, 8, 9, 40, 333}) {
      // shapes: random indices, runs, random without runs; then random and runs with
      // indices past the dictionary
      for (int shape = 0; shape < 5; ++shape) {
        const bool past = shape >= 3, runs = shape == 1 || shape == 4;
        const uint64_t top = bw == 0 ? 0 : (bw == 32 ? 0xFFFFFFFFull : (uint64_t(1) << bw) - 1);
        const size_t room = size_t(std::min<uint64_t>(top + 1, 50));
        const size_t dict_size = past ? room - 1 : room + 2;
        const uint64_t limit = std::min<uint64_t>(top, past ? dict_size + 3 : dict_size - 1);
        std::vector<uint32_t> idx(n);
        for (size_t i = 0; i < n; ++i) idx[i] = uint32_t(runs ? (i / 13 + 1) % (limit + 1) : rng() % (limit + 1));
        std::vector<int64_t> dict(dict_size + 1);
        std::vector<std::string_view> texts(dict_size + 1);
        for (size_t k = 0; k < dict_size; ++k) {
          dict[k] = int64_t(rng());
          texts[k] = std::string_view("abcdefghijklmnopqrstuvwxyz").substr(k % 26, 1);
        }
        const auto bytes = encode_hybrid(idx, bw, shape == 2 ? 1000 : 3);
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
          std::vector<uint8_t> b(bytes.begin(), bytes.begin() + long(cut));
          // the reference: indices first, then the look-up
          ByteCursor r{b.data(), b.data() + b.size()};
          std::vector<uint32_t> got(n);
          DictionaryDecode want = DictionaryDecode::Ok;
          if (!decode_rle_hybrid(r, bw, n, got.data()))
            want = DictionaryDecode::Damaged;
          else
            for (uint32_t i : got)
              if (i >= dict_size) want = DictionaryDecode::OutOfRange;
          // appended after what the column holds already, which a failure leaves alone
          PodVector<uint32_t> scratch;
          PodVector<int64_t> values(1, -1);
          PodVector<std::string_view> words(1, "x");
          ByteCursor c{b.data(), b.data() + b.size()}, t{b.data(), b.data() + b.size()};
          ASSERT_EQ(decode_dictionary_indices(c, bw, n, dict.data(), dict_size, values, scratch), want)
              << bw << " " << n << " " << shape << " cut " << cut;
          ASSERT_EQ(decode_dictionary_indices(t, bw, n, texts.data(), dict_size, words, scratch), want);
          ++cases;
          damaged += want == DictionaryDecode::Damaged;
          out_of_range += want == DictionaryDecode::OutOfRange;
          ASSERT_EQ(values[0], -1);
          ASSERT_EQ(words[0], "x");
          if (want != DictionaryDecode::Ok) {
            ASSERT_EQ(values.size(), 1u);
            ASSERT_EQ(words.size(), 1u);
            continue;
          }
          ASSERT_EQ(c.p, r.p);
          ASSERT_EQ(t.p, r.p);
          ASSERT_EQ(values.size(), n + 1);
          ASSERT_EQ(words.size(), n + 1);
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(values[1 + i], dict[got[i]]) << bw << " " << n << " " << shape << " entry " << i;
            ASSERT_EQ(words[1 + i].data(), texts[got[i]].data());
          }
        }
      }
    }
  }
  EXPECT_GT(damaged, 100u);
  EXPECT_GT(out_of_range, 20u);
  EXPECT_GT(cases - damaged - out_of_range, 200u);
}

TEST(ParquetDecode, BitPackedLevelsAreMostSignificantBitFirst) {
  const std::vector<uint8_t> b = {0b10110000, 0b10000000};
  std::vector<uint32_t> out(9);
  auto c = cursor(b);
  ASSERT_TRUE(decode_bit_packed_levels(c, 1, 9, out.data()));
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 0, 1, 1, 0, 0, 0, 0, 1}));
  c = cursor(b);
  EXPECT_FALSE(decode_bit_packed_levels(c, 1, 17, out.data()));
}

TEST(ParquetDecode, DeltaBinaryPackedWrapsAndEndsAfterItsLastMiniblock) {
  // block 128, 4 miniblocks of 32, 3 values, first 7; min delta -2; widths 1,0,0,0;
  // deltas (minus min) 0 and 3 -> values 7, 5, 6
  std::vector<uint8_t> b = {0x80, 0x01, 0x04, 0x03, 0x0E, 0x03, 0x01, 0x00, 0x00, 0x00};
  std::vector<uint8_t> mini(4, 0);
  mini[0] = 0b00000010;  // width 1: delta0 = 0, delta1 = 1 -> + min -2 -> -2, -1
  b.insert(b.end(), mini.begin(), mini.end());
  b.push_back(0xAB);  // the next section's first byte
  int64_t out[3];
  auto c = cursor(b);
  ASSERT_TRUE(decode_delta_binary(c, 3, out));
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(*c.p, 0xAB);
  // wrapping: INT64_MAX then a delta of +1
  std::vector<uint8_t> w = {0x80, 0x01, 0x04, 0x02};
  const uint64_t z = uint64_t(INT64_MAX) << 1;  // zig-zag of INT64_MAX
  for (uint64_t v = z; v >= 0x80; v >>= 7) w.push_back(uint8_t(v | 0x80));
  w.push_back(uint8_t(z >> 63));
  w.insert(w.end(), {0x02, 0x00, 0x00, 0x00, 0x00});  // min delta +1, widths 0
  c = cursor(w);
  ASSERT_TRUE(decode_delta_binary(c, 2, out));
  EXPECT_EQ(out[1], INT64_MIN);
  // a block size that is not a multiple of 128, and a body that ends early
  const std::vector<uint8_t> odd = {0x40, 0x04, 0x02, 0x00};
  c = cursor(odd);
  EXPECT_FALSE(decode_delta_binary(c, 2, out));
  std::vector<uint8_t> cut(b.begin(), b.begin() + 11);
  c = cursor(cut);
  EXPECT_FALSE(decode_delta_binary(c, 3, out));
}

TEST(ParquetDecode, ByteStreamSplitOfIntegers) {
  const int32_t v[3] = {0x01020304, -1, 7};
  std::vector<uint8_t> split(12);
  const auto* bytes = reinterpret_cast<const uint8_t*>(v);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) split[size_t(k * 3 + i)] = bytes[i * 4 + k];
  int32_t out[3];
  auto c = cursor(split);
  ASSERT_TRUE(decode_byte_stream_split(c, 4, 3, reinterpret_cast<uint8_t*>(out)));
  EXPECT_EQ(std::memcmp(out, v, 12), 0);
  c = cursor(split);
  EXPECT_FALSE(decode_byte_stream_split(c, 4, 4, reinterpret_cast<uint8_t*>(out)));
  // a region longer than its values is damage, not values to ignore
  std::vector<uint8_t> longer = split;
  longer.push_back(0);
  c = cursor(longer);
  EXPECT_FALSE(decode_byte_stream_split(c, 4, 3, reinterpret_cast<uint8_t*>(out)));
  c = cursor(split);
  EXPECT_FALSE(decode_byte_stream_split(c, 4, 2, reinterpret_cast<uint8_t*>(out)));
}

}  // namespace
}  // namespace qx::parquet

namespace qx::parquet {
namespace {

using test::gzip_member;
using test::lz4_block;

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::expected<std::string, ParquetError> inflate_page(Codec c, const std::string& src, size_t len) {
  std::string out(len, '\0');
  auto r = decompress_page(c, reinterpret_cast<const uint8_t*>(src.data()), src.size(),
                           reinterpret_cast<uint8_t*>(out.data()), len);
  if (!r) return std::unexpected(r.error());
  return out;
}

TEST(ParquetCodecs, GzipMembersAndBothLz4Framings) {
  const std::string a(3000, 'a'), b = "then something else entirely " + std::string(500, 'b');
  EXPECT_EQ(inflate_page(Codec::Gzip, gzip_member(a) + gzip_member(b), a.size() + b.size()), a + b);
  EXPECT_FALSE(inflate_page(Codec::Gzip, gzip_member(a), a.size() + 1));  // a short result
  EXPECT_FALSE(inflate_page(Codec::Gzip, gzip_member(a).substr(0, 20), a.size()));
  // Hadoop framing: (decompressed length, compressed length, block) per block
  const std::string ba = lz4_block(a), bb = lz4_block(b);
  const std::string hadoop = be32(uint32_t(a.size())) + be32(uint32_t(ba.size())) + ba + be32(uint32_t(b.size())) +
                             be32(uint32_t(bb.size())) + bb;
  EXPECT_EQ(inflate_page(Codec::Lz4, hadoop, a.size() + b.size()), a + b);
  EXPECT_EQ(inflate_page(Codec::Lz4, ba, a.size()), a);  // a raw block
  EXPECT_EQ(inflate_page(Codec::Lz4Raw, ba, a.size()), a);
  EXPECT_FALSE(inflate_page(Codec::Lz4Raw, ba, a.size() - 1));
  EXPECT_EQ(inflate_page(Codec::Lzo, ba, a.size()).error().text, "lzo compression is not supported");
  EXPECT_EQ(inflate_page(Codec(9), ba, a.size()).error().text, "unknown compression codec 9");
  EXPECT_FALSE(inflate_page(Codec::Uncompressed, a, a.size() + 1));
}

}  // namespace
}  // namespace qx::parquet
