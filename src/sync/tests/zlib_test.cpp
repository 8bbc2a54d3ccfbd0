/*
 * Tests the share compressor and its reader against fixed byte strings, against each other and
 * against Python's zlib, so that an error common to both sides of our own code still shows.
 * Streams pass between C++ and Python as files in a scratch directory, and their names have to
 * match on both sides. Streams that a compressor would not write are built bit by bit with Bits or
 * patched from a good one. The reader's output limit and its choice of error are checked along the
 * way.
 */
#include "sync/zlib.hpp"

#include <gtest/gtest.h>

#include <string>

#include "py_helpers.hpp"

namespace qx::sync {
namespace {

using test::bytes_of;
using test::random_bytes;

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// A JSON-like text of about `n` bytes: repeated keys with varying numbers, as layouts hold.
std::vector<uint8_t> json_like(size_t n, uint32_t seed) {
  // The fixed seed makes a failing input repeatable from run to run.
  std::mt19937 rng(seed);
  std::string s = "[";
  while (s.size() < n) {
    s += "{\"kind\":\"chart\",\"symbol\":\"BTCUSDT\",\"x\":" + std::to_string(rng() % 100000) +
         ",\"w\":" + std::to_string(rng() % 1000) + ",\"name\":\"panel " + std::to_string(rng() % 50) + "\"},";
  }
  // The loop leaves at least n characters, so this only ever cuts, usually in the middle of a
  // record; the result need not parse as JSON.
  s.resize(n);
  return bytes_of(s);
}

TEST(ShareDeflate, KnownStreams) {
  // Three header bits and the seven-bit end-of-block code make ten bits, padded to the two bytes
  // 03 00. The Adler-32 of no bytes is 1.
  EXPECT_EQ(hex(share_deflate({})), "789c030000000001");
  // The checksum is 0x024D0127: the low half is 1 + 97 + 98 + 99 = 295 = 0x127, and the high half
  // sums the running values 98 + 196 + 295 = 589 = 0x24D.
  EXPECT_EQ(hex(share_deflate(bytes_of("abc"))), "789c4b4c4a0600024d0127");
  // One literal, a copy of 258 and one of 41 at distance 1, end of block.
  EXPECT_EQ(share_deflate(std::vector<uint8_t>(300, 'a')).size(), 12u);

  // Evenly spread bytes cost about 8.4 bits each in the fixed code (144 values take 8 bits, 112
  // take 9), so the stored form wins.
  const auto big = random_bytes(70000, 1);
  const auto z = share_deflate(big);
  // 70,000 bytes need two stored blocks: 2 header bytes + 2 * 5 block header bytes + 70,000 + 4
  // checksum bytes = 70,016.
  ASSERT_EQ(z.size(), 70016u);
  EXPECT_EQ(z[2], 0);              // first stored block, not final
  EXPECT_EQ(z[2 + 5 + 65535], 1);  // last stored block
  // The second block holds 70,000 - 65,535 = 4,465 bytes, and the low byte of its length follows
  // the flag byte.
  EXPECT_EQ(z[2 + 5 + 65535 + 1], 4465 & 0xFF);

  // 65,535 incompressible bytes fit one final stored block.
  const auto one = share_deflate(random_bytes(65535, 2));
  // The block loop stops as soon as the offset reaches the input size, so an exact multiple of
  // 65,535 gets no empty block at the end.
  ASSERT_EQ(one.size(), 65535u + 5 + 6);
  EXPECT_EQ(one[2], 1);
}

TEST(ShareDeflate, PythonInflatesOurStreams) {
  test::ScratchDir dir;
  // 131,070 is twice 65,535, so a stored split would end exactly on a block edge, and
  // kInflateLimit bytes is the most that share_inflate will give back.
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {0x00},
      bytes_of("ab"),
      std::vector<uint8_t>(300, 'a'),
      std::vector<uint8_t>(100000, 0),
      random_bytes(70000, 3),
      random_bytes(131070, 4),
      json_like(1000, 5),
      json_like(200000, 6),
      json_like(kInflateLimit, 7),
      [] {  // one copy at each distance around every distance code's edges
        std::vector<uint8_t> b;
        std::vector<size_t> distances;
        for (size_t d = 1; d <= 300; ++d) distances.push_back(d);
        // Each base up to 24577 is the first distance of a code and base - 1 the last of the code
        // before it. 32768 is the farthest distance DEFLATE can express and 32769 lies one past
        // it.
        for (size_t base : {385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769})
          distances.insert(distances.end(), {base - 1, base});
        // Bytes below 128 take 8 bits as fixed-code literals, so the copies keep the
        // whole stream under the stored form and the fixed block is what gets written.
        for (size_t d : distances) {
          // Seeding with the distance gives each segment its own content, so a repeat is unlikely
          // to match an earlier segment instead.
          auto seg = random_bytes(d, uint32_t(d));
          for (auto& c : seg) c &= 0x7F;
          b.insert(b.end(), seg.begin(), seg.end());
          // The repeat starts right after a segment of d bytes, which puts its source exactly d
          // bytes back.
          b.insert(b.end(), seg.begin(), seg.begin() + ptrdiff_t(std::min<size_t>(d, 12)));
        }
        return b;
      }(),
      [] {  // matches at distances past 32 KiB must not be taken
        // Each byte of the second half has its twin 40,000 back. The last distance code reaches
        // only 24,577 + 8,191 = 32,768, so a copy from there could not be encoded.
        auto b = random_bytes(40000, 8);
        // The copy is needed because a vector's insert must not be given iterators into that same
        // vector, whose storage may move.
        auto c = b;
        b.insert(b.end(), c.begin(), c.end());
        return b;
      }(),
  };
  for (size_t k = 0; k < inputs.size(); ++k) {
    test::write_bytes(dir.file("in" + std::to_string(k)), inputs[k]);
    const auto z = share_deflate(inputs[k]);
    test::write_bytes(dir.file("z" + std::to_string(k)), z);
    // The distance input must stay second to last in the list for this index to find it. A stored
    // stream is always longer than its input, so a shorter one proves that the fixed block was
    // written.
    if (k == inputs.size() - 2) {
      EXPECT_LT(z.size(), inputs[k].size()) << "distance table input was stored";
    }
    // Never larger than the stored form.
    EXPECT_LE(z.size(), inputs[k].size() + 5 * (inputs[k].size() / 65535) + 5 + 6) << k;
    auto back = share_inflate(z);
    ASSERT_TRUE(back.has_value()) << k;
    EXPECT_TRUE(*back == inputs[k]) << k;
  }
  // zlib.decompress also verifies the checksum and raises on damage, so a bad stream ends the
  // script with a nonzero status just as a mismatch does.
  EXPECT_EQ(test::run_python(dir,
                             "import sys, zlib, os\n"
                             "d = sys.argv[1]\n"
                             "n = " +
                                 std::to_string(inputs.size()) +
                                 "\n"
                                 "for k in range(n):\n"
                                 "    a = open(os.path.join(d, 'in%d' % k), 'rb').read()\n"
                                 "    z = open(os.path.join(d, 'z%d' % k), 'rb').read()\n"
                                 "    if zlib.decompress(z) != a:\n"
                                 "        print('mismatch', k); sys.exit(1)\n"),
            0);
}

TEST(ShareInflate, ReadsWhatZlibWritesAtEveryLevelStrategyAndWindow) {
  test::ScratchDir dir;
  const std::vector<std::vector<uint8_t>> inputs = {
      {}, std::vector<uint8_t>(1000, 'a'), json_like(30000, 9), random_bytes(3000, 10)};
  for (size_t k = 0; k < inputs.size(); ++k) test::write_bytes(dir.file("in" + std::to_string(k)), inputs[k]);
  // Window sizes 9 to 15 appear in the stream as window fields 1 to 7, all within what the reader
  // accepts. Level 0 brings in stored blocks and Z_FIXED fixed ones.
  ASSERT_EQ(test::run_python(dir,
                             "import sys, zlib, os\n"
                             "d = sys.argv[1]\n"
                             "strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY,\n"
                             "              zlib.Z_RLE, zlib.Z_FIXED]\n"
                             "for k in range(" +
                                 std::to_string(inputs.size()) +
                                 "):\n"
                                 "    a = open(os.path.join(d, 'in%d' % k), 'rb').read()\n"
                                 "    for level in range(10):\n"
                                 "        for s in range(len(strategies)):\n"
                                 "            for w in range(9, 16):\n"
                                 "                c = zlib.compressobj(level, zlib.DEFLATED, w, 8, strategies[s])\n"
                                 "                z = c.compress(a) + c.flush()\n"
                                 "                name = 'z_%d_%d_%d_%d' % (k, level, s, w)\n"
                                 "                open(os.path.join(d, name), 'wb').write(z)\n"),
            0);
  int checked = 0;
  for (size_t k = 0; k < inputs.size(); ++k)
    for (int level = 0; level < 10; ++level)
      for (int s = 0; s < 5; ++s)
        for (int w = 9; w <= 15; ++w) {
          // The name must follow the script's 'z_%d_%d_%d_%d' pattern, with s as the index into
          // its strategies list and not zlib's own constant.
          const std::string name = "z_" + std::to_string(k) + "_" + std::to_string(level) + "_" + std::to_string(s) +
                                   "_" + std::to_string(w);
          auto out = share_inflate(test::read_bytes(dir.file(name)));
          ASSERT_TRUE(out.has_value()) << name << ": " << inflate_error_text(out.error());
          ASSERT_TRUE(*out == inputs[k]) << name;
          ++checked;
        }
  // Guards against a loop range that shrinks unnoticed: 4 inputs, 10 levels, 5 strategies and 7
  // windows make 1,400 streams.
  EXPECT_EQ(checked, 4 * 10 * 5 * 7);
}

TEST(ShareInflate, OutputLimitHoldsForEveryKindOfAppend) {
  test::ScratchDir dir;
  // 0: exactly at the limit; 1: one byte over through a copy; 2: over through stored
  // blocks; 3: the extra byte is a literal; 4: over inside a dynamic block's copy.
  ASSERT_EQ(test::run_python(dir,
                             "import sys, zlib, os\n"
                             "d = sys.argv[1]\n"
                             "n = 4194304\n"
                             "def put(name, z): open(os.path.join(d, name), 'wb').write(z)\n"
                             "put('b0', zlib.compress(bytes(n)))\n"
                             "put('b1', zlib.compress(bytes(n + 1)))\n"
                             "put('b2', zlib.compress(bytes(n + 1), 0))\n"
                             "c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_HUFFMAN_ONLY)\n"
                             "put('b3', c.compress(b'a' * n + b'b') + c.flush())\n"
                             "put('b4', zlib.compress(b'xyz' * (n // 3 + 1)))\n"),
            0);
  // Reaching the limit exactly is allowed: a literal is refused only when the output is already
  // full, a copy or stored block only when its end would pass the limit.
  auto ok = share_inflate(test::read_bytes(dir.file("b0")));
  ASSERT_TRUE(ok.has_value());
  // Also ties the 4194304 written in the script to kInflateLimit; if the constant changes, the
  // script must change with it.
  EXPECT_EQ(ok->size(), kInflateLimit);
  // For b4, 4,194,304 // 3 + 1 = 1,398,102 repeats of three bytes give 4,194,306, two over. The
  // limit is tested before each append, so TooBig comes up before the checksum is looked at.
  for (const char* name : {"b1", "b2", "b3", "b4"}) {
    auto r = share_inflate(test::read_bytes(dir.file(name)));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), InflateError::TooBig) << name;
  }
}

// Builds DEFLATE bits by hand for streams no compressor writes.
struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t buf = 0;
  // Number of bits waiting in buf; between calls it stays in 0..7, because a full byte is moved
  // out at once.
  unsigned n = 0;
  Bits& put(uint32_t v, unsigned count) {  // least significant bit first
    for (unsigned i = 0; i < count; ++i) {
      buf |= ((v >> i) & 1u) << n;
      // The commas keep all three steps under the one if: store the byte, then clear the buffer
      // and its count.
      if (++n == 8) bytes.push_back(uint8_t(buf)), buf = 0, n = 0;
    }
    return *this;
  }
  // Huffman codes go in from the top bit down, unlike header fields and extra bits, so mixing up
  // code and put yields a different stream.
  Bits& code(uint32_t v, unsigned count) {  // most significant bit first
    for (unsigned i = count; i-- > 0;) put((v >> i) & 1u, 1);
    return *this;
  }
  // Works on a copy of the bytes, so the builder is left as it was. The default checksum of 1 fits
  // a stream whose output is empty; any other valid stream has to pass its own.
  std::vector<uint8_t> zlib(uint32_t adler = 1) {
    std::vector<uint8_t> z = {0x78, 0x9C};
    auto b = bytes;
    if (n) b.push_back(uint8_t(buf));
    z.insert(z.end(), b.begin(), b.end());
    for (int s = 24; s >= 0; s -= 8) z.push_back(uint8_t(adler >> s));
    return z;
  }
};

TEST(ShareInflate, RefusesDamagedStreams) {
  const auto good = share_deflate(bytes_of("hello hello hello"));
  // Returns a patched copy, so that each damaged case differs from the good stream in one byte
  // only.
  auto with = [&](size_t i, uint8_t v) {
    auto z = good;
    z[i] = v;
    return z;
  };
  // Stored block with NLEN not the complement of LEN.
  const std::vector<uint8_t> bad_nlen = {0x78, 0x9C, 0x01, 0x01, 0x00, 0xFF, 0xFE, 'a', 0, 0x62, 0, 0x62};
  // The length bytes read as 0x0001 and 0xFFFE, whose XOR is 0xFFFF as required; in bad_nlen the
  // second is 0xFEFF and the XOR is 0xFEFE. The Adler-32 of 'a' is 0x00620062.
  const std::vector<uint8_t> stored_ok = {0x78, 0x9C, 0x01, 0x01, 0x00, 0xFE, 0xFF, 'a', 0, 0x62, 0, 0x62};
  // Fixed block whose first symbol copies from before the start: length 3 (code 257), distance 1.
  const auto before_start = Bits().put(1, 1).put(1, 2).code(1, 7).code(0, 5).code(0, 7).zlib();
  // Dynamic block whose first code-length symbol is 16: code-length codes 16 and 17 of length 1.
  const auto first_16 = Bits()
                            .put(1, 1)
                            .put(2, 2)
                            .put(0, 5)
                            .put(0, 5)
                            .put(0, 4)
                            .put(1, 3)
                            .put(1, 3)
                            .put(0, 3)
                            .put(0, 3)
                            .code(0, 1)
                            .put(0, 2)
                            .zlib();
  // 30 + 257 = 287 literal/length codes, one more than the 286 that the lengths array in
  // inflate_dynamic has room for. All 17 header bits are present, so the range check refuses it,
  // not the end of input.
  const auto hlit_30 = Bits().put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4).put(0, 12).zlib();
  const auto hdist_30 = Bits().put(1, 1).put(2, 2).put(0, 5).put(30, 5).put(0, 4).put(0, 12).zlib();
  const auto btype_3 = Bits().put(1, 1).put(3, 2).put(0, 13).zlib();
  // Only the end-of-block symbol has a code (one code of length 1: incomplete, yet valid).
  Bits incomplete;
  incomplete.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(14, 4);  // HLIT 257, HDIST 1, 18 code-length codes
  // Code-length code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18, 0 and 1 get 2 bits.
  for (int k = 0; k < 18; ++k) incomplete.put((k == 2 || k == 3 || k == 17) ? 2 : 0, 3);
  // Canonical: 0 -> 00, 1 -> 01, 18 -> 10.
  incomplete.code(2, 2).put(127, 7).code(2, 2).put(107, 7);  // 256 zeros
  // The distance table ends up with no codes at all, which is accepted because no copy ever
  // consults it.
  incomplete.code(1, 2).code(0, 2);                          // 256 has length 1; the one distance none
  incomplete.code(0, 1);                                     // end of block
  const auto incomplete_ok = incomplete.zlib();

  struct Case {
    const char* what;
    std::vector<uint8_t> z;
    // Empty when the stream must be accepted.
    std::optional<InflateError> error;
  };
  // 0x78BB = 997 * 31 and 0x8898 = 1,128 * 31 both pass the header check, so only the dictionary
  // flag and the window field can cause those refusals. The truncated case has the minimum six
  // bytes, but the last four are taken as the checksum and no block bits remain, hence Data and
  // not Header.
  const std::vector<Case> cases = {
      {"five bytes", {0x78, 0x9C, 0x03, 0x00, 0x00}, InflateError::Header},
      {"preset dictionary", {0x78, 0xBB, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, InflateError::Header},
      {"check bits", with(1, 0x9D), InflateError::Header},
      {"method 7", with(0, 0x77), InflateError::Header},
      {"window field 8", {0x88, 0x98, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, InflateError::Header},
      {"checksum byte", with(good.size() - 1, uint8_t(good.back() ^ 1)), InflateError::Checksum},
      {"bad NLEN", bad_nlen, InflateError::Data},
      {"stored", stored_ok, std::nullopt},
      {"stored block cut short", {0x78, 0x9C, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 0, 0x62, 0, 0x62}, InflateError::Data},
      {"copy before start", before_start, InflateError::Data},
      {"first length symbol repeats", first_16, InflateError::Data},
      {"HLIT above 29", hlit_30, InflateError::Data},
      {"HDIST above 29", hdist_30, InflateError::Data},
      {"block type 3", btype_3, InflateError::Data},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 6), InflateError::Data},
      {"incomplete code", incomplete_ok, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = share_inflate(c.z);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what;
    }
  }

  // Bytes between the final block and the checksum are not examined.
  auto padded = good;
  // The reader takes the checksum from the last four bytes of its input, so the extra pair has to
  // go in just ahead of them.
  padded.insert(padded.end() - 4, {0xDE, 0xAD});
  auto r = share_inflate(padded);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::string(r->begin(), r->end()), "hello hello hello");

  EXPECT_EQ(inflate_error_text(InflateError::Checksum), "checksum mismatch");
  EXPECT_EQ(inflate_error_text(InflateError::TooBig), "the decompressed data is larger than allowed");
}

TEST(ShareInflate, HuffmanTableBuild) {
  HuffmanTable t;
  EXPECT_TRUE(huffman_table_build(std::vector<uint8_t>{}, t));
  EXPECT_TRUE(huffman_table_build(std::vector<uint8_t>{0, 0, 0}, t));
  // Symbols are sorted by code length, then by value: symbol 1 has one bit, symbol 0 two, symbols
  // 2 and 3 three. The lengths fill the code space exactly.
  EXPECT_TRUE(huffman_table_build(std::vector<uint8_t>{2, 1, 3, 3}, t));
  EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));
  // Only two one-bit codes exist, so three of them leave 2 - 3 = -1 free.
  EXPECT_FALSE(huffman_table_build(std::vector<uint8_t>{1, 1, 1}, t));  // over-subscribed
}

TEST(ShareInflate, MutatedStreamsNeverCrashOrOvergrow) {
  std::vector<std::vector<uint8_t>> seeds = {share_deflate(json_like(5000, 11)), share_deflate(random_bytes(2000, 12)),
                                             share_deflate(std::vector<uint8_t>(5000, 'q'))};
  std::mt19937 rng(13);
  for (const auto& s : seeds) {
    // Tries every prefix length up to 16, then steps that grow with the length. The whole stream
    // is never reached, so each input here is cut short.
    for (size_t len = 0; len < s.size(); len += 1 + len / 16) {
      auto r = share_inflate(std::span(s.data(), len));
      // Success is not a failure here, as damage may leave a readable stream; what must hold is
      // that the call returns and the output stays within the limit.
      EXPECT_FALSE(r.has_value() && r->size() > kInflateLimit);
    }
    for (int k = 0; k < 3000; ++k) {
      auto m = s;
      const int flips = 1 + int(rng() % 4);
      // Two flips can land on the same bit and cancel out, so a mutated stream may equal its seed.
      for (int f = 0; f < flips; ++f) m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
      auto r = share_inflate(m);
      EXPECT_FALSE(r.has_value() && r->size() > kInflateLimit);
    }
  }
}

}  // namespace
}  // namespace qx::sync
