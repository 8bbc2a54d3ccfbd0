// Share compression.
//
// Stream (RFC 1950), as written:
//   offset 0      1 byte   CMF 0x78: method 8 (DEFLATE), 32 KiB window
//   offset 1      1 byte   FLG 0x9C: no preset dictionary; CMF*256 + FLG is a multiple of 31
//   offset 2      n bytes  DEFLATE blocks (RFC 1951): bits packed from the least significant
//                          bit, Huffman codes sent most significant bit first, extra bits and
//                          header fields least significant bit first
//   offset 2 + n  4 bytes  Adler-32 of the uncompressed bytes, big-endian
//
// Written: one final fixed-Huffman block made by a single greedy pass over hash chains
// (no lazy matching), or, when that is longer than the input plus the stored-block
// headers, final-flagged stored blocks of at most 65,535 bytes. The output depends only on
// the input, so links of the same object are the same text.
//
// Read: a reader accepts any CMF with method 8 and window field below 8, no dictionary
// flag and a valid check; stored, fixed and dynamic blocks; incomplete Huffman codes (some
// compressors write them for one-symbol alphabets). It refuses over-subscribed codes,
// HLIT or HDIST fields above 29, distances before the start of the output, symbols 286,
// 287, 30 and 31, and output beyond kInflateLimit, checked before each append so a bomb
// never grows past the limit. Bytes between the final block and the checksum are ignored.
#include "sync/zlib.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace qx::sync {
namespace {

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t adler32(std::span<const uint8_t> in) {
  uint32_t s1 = 1, s2 = 0;
  size_t i = 0;
  while (i < in.size()) {
    // 5,552 is the longest run whose sums cannot overflow 32 bits before reduction.
    const size_t end = std::min(in.size(), i + 5552);
    for (; i < end; ++i) {
      s1 += in[i];
      s2 += s1;
    }
    s1 %= 65521;
    s2 %= 65521;
  }
  return (s2 << 16) | s1;
}

// ---------------------------------------------------------------- compressor

struct BitWriter {
  std::vector<uint8_t>& out;
  uint64_t buf = 0;
  unsigned count = 0;
  // At most 16 bits a call; whole bytes go out four at a time.
  void put(uint32_t bits, unsigned n) {
    buf |= uint64_t(bits) << count;
    count += n;
    if (count >= 32) {
      const uint8_t four[4] = {uint8_t(buf), uint8_t(buf >> 8), uint8_t(buf >> 16), uint8_t(buf >> 24)};
      out.insert(out.end(), four, four + 4);
      buf >>= 32;
      count -= 32;
    }
  }
  void flush() {
    for (; count > 0; count = count > 8 ? count - 8 : 0) {
      out.push_back(uint8_t(buf));
      buf >>= 8;
    }
    buf = 0;
  }
};

uint32_t reverse_bits(uint32_t v, unsigned n) {
  uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
  return r;
}

// Fixed literal/length codes, already bit-reversed for the least-significant-first writer.
struct FixedCodes {
  uint16_t code[288];
  uint8_t len[288];
  uint8_t len_sym[259];    // length 3..258 -> index into kLengthBase
  uint8_t near_dist[257];  // distance 1..256 -> distance code
  uint8_t far_dist[256];   // (distance - 1) >> 7 for distances past 256 -> distance code
  FixedCodes() {
    for (unsigned s = 0; s < 288; ++s) {
      unsigned c, n;
      if (s < 144)
        c = 0x30 + s, n = 8;
      else if (s < 256)
        c = 0x190 + (s - 144), n = 9;
      else if (s < 280)
        c = s - 256, n = 7;
      else
        c = 0xC0 + (s - 280), n = 8;
      code[s] = uint16_t(reverse_bits(c, n));
      len[s] = uint8_t(n);
    }
    for (unsigned l = 3; l <= 258; ++l) {
      unsigned k = 28;
      while (kLengthBase[k] > l) --k;
      len_sym[l] = uint8_t(k);
    }
    near_dist[0] = 0;
    for (unsigned d = 1; d <= 256; ++d) near_dist[d] = find_dist(d);
    for (unsigned i = 0; i < 256; ++i) far_dist[i] = find_dist((i << 7) + 1);
  }
  static uint8_t find_dist(unsigned d) {
    unsigned k = 29;
    while (kDistBase[k] > d) --k;
    return uint8_t(k);
  }
  // Codes 16 and up cover ranges aligned to 128, so (d - 1) >> 7 picks the code above 256.
  unsigned dist_code(unsigned d) const { return d <= 256 ? near_dist[d] : far_dist[(d - 1) >> 7]; }
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

inline uint32_t hash3(const uint8_t* p) {
  const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  return (v * 0x9E3779B1u) >> 17;
}

// Equal bytes at a and b, up to limit, eight at a time.
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t l = 0;
  while (l + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + l, 8);
    std::memcpy(&y, b + l, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return l + size_t(std::countr_zero(x ^ y) / 8);
      while (a[l] == b[l]) ++l;
      return l;
    }
    l += 8;
  }
  while (l < limit && a[l] == b[l]) ++l;
  return l;
}

template <typename Pos>
void deflate_fixed(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  const FixedCodes& fc = fixed_codes();
  const size_t n = in.size();
  const uint8_t* b = in.data();
  BitWriter w{out};
  w.put(3, 3);  // BFINAL = 1, BTYPE = 01
  // Kept per thread so that a compression allocates nothing but its output. Slots of
  // `prev` are always written for a position before they are read, so they need no reset.
  thread_local std::vector<Pos> head;
  thread_local std::vector<uint16_t> prev;
  head.assign(32768, Pos(-1));
  prev.resize(32768);
  // The previous position with the same hash, as the distance back to it, for the last
  // 32 KiB of positions. Only candidates inside the window are followed, and a slot is
  // reused only by the position 32 KiB later, so every slot read still holds its link.
  // A link of 32 KiB or more (or none) is 0: the walk would stop there anyway.
  auto link = [&](size_t p, Pos to) {
    const size_t d = to == Pos(-1) ? 0 : p - size_t(to);
    prev[p & 32767] = d < 32768 ? uint16_t(d) : 0;
  };
  auto next = [&](size_t p) -> Pos {
    const uint16_t d = prev[p & 32767];
    return d == 0 ? Pos(-1) : Pos(p - d);
  };
  auto literal = [&](uint8_t c) { w.put(fc.code[c], fc.len[c]); };
  size_t i = 0;
  while (i < n) {
    if (i + 3 > n) {
      literal(b[i++]);
      continue;
    }
    const uint32_t h = hash3(b + i);
    const Pos cand = head[h];
    if (cand == Pos(-1)) {
      link(i, Pos(-1));
      head[h] = Pos(i);
      literal(b[i++]);
      continue;
    }
    const size_t limit = std::min<size_t>(258, n - i);
    size_t best_len = 0, best_pos = 0;
    Pos c = cand;
    for (int visited = 0; c != Pos(-1) && visited < 48; ++visited) {
      const size_t cp = size_t(c);
      if (i - cp > 32768) break;
      // A candidate only wins by being longer than the best, so one byte at the best
      // length rules most of them out without a full comparison.
      if (best_len >= 3) {
        // The four bytes ending at the best length (one load each side).
        uint32_t x, y;
        std::memcpy(&x, b + cp + best_len - 3, 4);
        std::memcpy(&y, b + i + best_len - 3, 4);
        if (x != y) {
          c = next(cp);
          continue;
        }
      } else if (best_len > 0 && b[cp + best_len] != b[i + best_len]) {
        c = next(cp);
        continue;
      }
      const size_t l = match_length(b + cp, b + i, limit);
      if (l > best_len) {
        best_len = l;
        best_pos = cp;
        if (l == limit) break;
      }
      c = next(cp);
    }
    link(i, cand);
    head[h] = Pos(i);
    if (best_len >= 3) {
      const unsigned ls = fc.len_sym[best_len];
      w.put(fc.code[257 + ls], fc.len[257 + ls]);
      w.put(uint32_t(best_len - kLengthBase[ls]), kLengthExtra[ls]);
      const unsigned dist = unsigned(i - best_pos);
      const unsigned ds = fc.dist_code(dist);
      w.put(reverse_bits(ds, 5), 5);
      w.put(dist - kDistBase[ds], kDistExtra[ds]);
      for (size_t p = i + 1; p < i + best_len; ++p) {
        if (p + 3 > n) break;
        const uint32_t hp = hash3(b + p);
        link(p, head[hp]);
        head[hp] = Pos(p);
      }
      i += best_len;
    } else {
      literal(b[i++]);
    }
  }
  w.put(fc.code[256], fc.len[256]);
  w.flush();
}

// ---------------------------------------------------------------- decompressor

struct BitReader {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buf = 0;
  unsigned count = 0;
  // Tops the buffer up with whole bytes while they are there; never fails.
  void fill() {
    while (count <= 56 && p != end) {
      buf |= uint64_t(*p++) << count;
      count += 8;
    }
  }
  // Drops the bits of the current byte and hands back the whole bytes read ahead.
  void align_to_byte() {
    p -= count / 8;
    buf = 0;
    count = 0;
  }
  bool need(unsigned n) {
    while (count < n) {
      if (p == end) return false;
      buf |= uint64_t(*p++) << count;
      count += 8;
    }
    return true;
  }
  bool bits(unsigned n, uint32_t& v) {
    if (!need(n)) return false;
    v = uint32_t(buf & ((uint64_t(1) << n) - 1));
    buf >>= n;
    count -= n;
    return true;
  }
};

using InflateResult = std::expected<void, InflateError>;

// Canonical decoding, one bit at a time; more than 15 bits is damage.
bool decode_symbol_slow(BitReader& br, const HuffmanTable& t, unsigned& sym) {
  int code = 0, first = 0, index = 0;
  for (int l = 1; l <= 15; ++l) {
    uint32_t bit;
    if (!br.bits(1, bit)) return false;
    code |= int(bit);
    const int count = t.counts[l];
    if (code - first < count) {
      sym = t.symbols[size_t(index + code - first)];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;
}

// Short codes through the table when their bits are at hand; the rest bit by bit, which
// also decides what is damage (a missing byte, no code within 15 bits).
inline bool decode_symbol(BitReader& br, const HuffmanTable& t, unsigned& sym) {
  br.fill();
  const uint16_t e = t.fast[br.buf & ((1u << kFastBits) - 1)];
  const unsigned len = e >> 12;
  if (e != 0 && len <= br.count) {
    sym = e & 0xFFF;
    br.buf >>= len;
    br.count -= len;
    return true;
  }
  return decode_symbol_slow(br, t, sym);
}

InflateResult inflate_block_codes(BitReader& br, std::vector<uint8_t>& out, const HuffmanTable& lit,
                                  const HuffmanTable& dist) {
  for (;;) {
    unsigned sym;
    if (!decode_symbol(br, lit, sym)) return std::unexpected(InflateError::Data);
    if (sym < 256) {
      if (out.size() >= kInflateLimit) return std::unexpected(InflateError::TooBig);
      out.push_back(uint8_t(sym));
      continue;
    }
    if (sym == 256) return {};
    if (sym > 285) return std::unexpected(InflateError::Data);
    const unsigned ls = sym - 257;
    uint32_t extra;
    if (!br.bits(kLengthExtra[ls], extra)) return std::unexpected(InflateError::Data);
    const size_t len = kLengthBase[ls] + extra;
    unsigned ds;
    if (!decode_symbol(br, dist, ds) || ds > 29) return std::unexpected(InflateError::Data);
    if (!br.bits(kDistExtra[ds], extra)) return std::unexpected(InflateError::Data);
    const size_t d = kDistBase[ds] + extra;
    if (d > out.size()) return std::unexpected(InflateError::Data);
    if (out.size() + len > kInflateLimit) return std::unexpected(InflateError::TooBig);
    const size_t at = out.size();
    out.resize(at + len);
    uint8_t* o = out.data() + at;
    const uint8_t* from = o - d;
    for (size_t k = 0; k < len; ++k) o[k] = from[k];  // overlapping copies repeat the pattern
  }
}

struct FixedTables {
  HuffmanTable lit, dist;
  FixedTables() {
    uint8_t l[288];
    std::memset(l, 8, 144);
    std::memset(l + 144, 9, 112);
    std::memset(l + 256, 7, 24);
    std::memset(l + 280, 8, 8);
    huffman_table_build(l, lit);
    uint8_t d[30];
    std::memset(d, 5, 30);
    huffman_table_build(d, dist);
  }
};

InflateResult inflate_dynamic(BitReader& br, std::vector<uint8_t>& out) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const auto damaged = std::unexpected(InflateError::Data);
  uint32_t hlit, hdist, hclen;
  if (!br.bits(5, hlit) || !br.bits(5, hdist) || !br.bits(4, hclen)) return damaged;
  if (hlit > 29 || hdist > 29) return damaged;
  const unsigned nlit = hlit + 257, ndist = hdist + 1, ncl = hclen + 4;
  uint8_t cl[19] = {};
  for (unsigned k = 0; k < ncl; ++k) {
    uint32_t v;
    if (!br.bits(3, v)) return damaged;
    cl[kOrder[k]] = uint8_t(v);
  }
  HuffmanTable clt;
  if (!huffman_table_build(cl, clt)) return damaged;
  uint8_t lengths[286 + 30] = {};
  const unsigned total = nlit + ndist;
  unsigned k = 0;
  while (k < total) {
    unsigned sym;
    if (!decode_symbol(br, clt, sym)) return damaged;
    if (sym < 16) {
      lengths[k++] = uint8_t(sym);
      continue;
    }
    uint32_t rep;
    uint8_t value = 0;
    if (sym == 16) {
      if (k == 0 || !br.bits(2, rep)) return damaged;
      value = lengths[k - 1];
      rep += 3;
    } else if (sym == 17) {
      if (!br.bits(3, rep)) return damaged;
      rep += 3;
    } else {
      if (!br.bits(7, rep)) return damaged;
      rep += 11;
    }
    if (k + rep > total) return damaged;
    for (uint32_t r = 0; r < rep; ++r) lengths[k++] = value;
  }
  if (lengths[256] == 0) return damaged;
  HuffmanTable lit, dist;
  if (!huffman_table_build(std::span<const uint8_t>(lengths, nlit), lit)) return damaged;
  if (!huffman_table_build(std::span<const uint8_t>(lengths + nlit, ndist), dist)) return damaged;
  return inflate_block_codes(br, out, lit, dist);
}

}  // namespace

std::string_view inflate_error_text(InflateError e) {
  switch (e) {
    case InflateError::Header:
      return "not a compressed share (bad header)";
    case InflateError::Data:
      return "damaged or truncated compressed data";
    case InflateError::TooBig:
      return "the decompressed data is larger than allowed";
    case InflateError::Checksum:
      return "checksum mismatch";
  }
  return "damaged or truncated compressed data";
}

bool huffman_table_build(std::span<const uint8_t> lengths, HuffmanTable& out) {
  out = HuffmanTable{};
  for (uint8_t l : lengths) {
    if (l > 15) return false;
    if (l) ++out.counts[l];
  }
  int left = 1;
  for (int l = 1; l <= 15; ++l) {
    left = 2 * left - out.counts[l];
    if (left < 0) return false;
  }
  uint16_t offs[16] = {};
  for (int l = 1; l < 15; ++l) offs[l + 1] = uint16_t(offs[l] + out.counts[l]);
  out.symbols.resize(size_t(offs[15] + out.counts[15]));
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) out.symbols[offs[lengths[s]]++] = uint16_t(s);
  // Canonical codes in symbol order give each short code's entries in the fast table.
  unsigned code = 0, index = 0;
  for (unsigned l = 1; l <= kFastBits; ++l) {
    for (unsigned k = 0; k < out.counts[l]; ++k, ++code, ++index) {
      const uint32_t rev = reverse_bits(code, l);
      for (uint32_t e = rev; e < (1u << kFastBits); e += 1u << l)
        out.fast[e] = uint16_t((l << 12) | out.symbols[index]);
    }
    code <<= 1;
  }
  return true;
}

std::vector<uint8_t> share_deflate(std::span<const uint8_t> in) {
  const size_t n = in.size();
  std::vector<uint8_t> out;
  out.reserve(n / 2 + 16);
  out.push_back(0x78);
  out.push_back(0x9C);
  if (n < (size_t(1) << 31))
    deflate_fixed<int32_t>(in, out);
  else
    deflate_fixed<int64_t>(in, out);
  const size_t s = n + 5 * (n / 65535) + 5;
  if (out.size() - 2 > s) {
    out.resize(2);
    size_t off = 0;
    do {
      const size_t piece = std::min<size_t>(65535, n - off);
      const bool last = off + piece == n;
      out.push_back(last ? 1 : 0);
      out.push_back(uint8_t(piece));
      out.push_back(uint8_t(piece >> 8));
      out.push_back(uint8_t(~piece));
      out.push_back(uint8_t(~piece >> 8));
      out.insert(out.end(), in.begin() + ptrdiff_t(off), in.begin() + ptrdiff_t(off + piece));
      off += piece;
    } while (off < n);
  }
  const uint32_t a = adler32(in);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(a >> shift));
  return out;
}

std::expected<std::vector<uint8_t>, InflateError> share_inflate(std::span<const uint8_t> in) {
  if (in.size() < 6) return std::unexpected(InflateError::Header);
  const unsigned cmf = in[0], flg = in[1];
  if ((cmf & 0x8F) != 0x08 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0)
    return std::unexpected(InflateError::Header);
  const size_t tail = in.size() - 4;
  const uint32_t expected = (uint32_t(in[tail]) << 24) | (uint32_t(in[tail + 1]) << 16) |
                            (uint32_t(in[tail + 2]) << 8) | uint32_t(in[tail + 3]);
  static const FixedTables fixed;
  BitReader br{in.data() + 2, in.data() + tail};
  std::vector<uint8_t> out;
  for (;;) {
    uint32_t final_bit, type;
    if (!br.bits(1, final_bit) || !br.bits(2, type)) return std::unexpected(InflateError::Data);
    if (type == 0) {
      br.align_to_byte();
      if (br.end - br.p < 4) return std::unexpected(InflateError::Data);
      const unsigned len = unsigned(br.p[0]) | (unsigned(br.p[1]) << 8);
      const unsigned nlen = unsigned(br.p[2]) | (unsigned(br.p[3]) << 8);
      br.p += 4;
      if ((len ^ nlen) != 0xFFFF) return std::unexpected(InflateError::Data);
      if (out.size() + len > kInflateLimit) return std::unexpected(InflateError::TooBig);
      if (size_t(br.end - br.p) < len) return std::unexpected(InflateError::Data);
      out.insert(out.end(), br.p, br.p + len);
      br.p += len;
    } else if (type == 1) {
      if (auto r = inflate_block_codes(br, out, fixed.lit, fixed.dist); !r) return std::unexpected(r.error());
    } else if (type == 2) {
      if (auto r = inflate_dynamic(br, out); !r) return std::unexpected(r.error());
    } else {
      return std::unexpected(InflateError::Data);
    }
    if (final_bit) break;
  }
  if (adler32(out) != expected) return std::unexpected(InflateError::Checksum);
  return out;
}

}  // namespace qx::sync
