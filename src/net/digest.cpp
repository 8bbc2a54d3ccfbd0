// SHA-256 and SHA-512 (FIPS 180-4), their HMACs (RFC 2104) and SHA-1 for the WebSocket accept value.
// SHA-256 compresses with the x86 SHA instructions when the processor has them; the choice is made
// once at run time, so one binary serves every machine.
#include "net/digest.hpp"

#include <atomic>
#include <cstring>

#include "net/base64.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qx::net {
namespace {

// One round constant for each of the 64 rounds. The portable code adds them one at a time; the
// SHA-instruction code loads four neighbours at once from index 4 * g, so order and tight packing
// both matter.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The count n must stay between 1 and 31: a count of 0 would make the left shift 32 bits wide,
// which is undefined for a 32-bit value. The callers here pass only literal counts inside that
// range.
inline uint32_t rotr32(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
inline uint64_t rotr64(uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}
// Reads byte by byte, so the input needs no alignment and the result doesn't depend on the
// machine's byte order. Each byte is widened to unsigned before its shift; as a plain int, a first
// byte of 0x80 or more would be shifted into the sign bit.
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) {
  return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// Writes the high half first, so that the eight bytes are big-endian as a whole. A value of 24
// gives seven zero bytes and then 0x18.
inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, uint32_t(v >> 32));
  store_be32(p + 4, uint32_t(v));
}

// Reads exactly nblocks * 64 bytes and updates h in place; zero blocks leave h as it was. It must
// give the same result as the SHA-instruction version, because either may be called for any block
// of one message.
void sha256_blocks_portable(uint32_t h[8], const uint8_t* data, size_t nblocks) {
  for (; nblocks > 0; --nblocks, data += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    // Words 16 to 63 are each derived from four earlier ones, the oldest 16 places back, so the
    // loop must run upwards. Sums wrap modulo 2^32, as the hash requires.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t S1 = rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = hh + S1 + ch + kK256[i] + w[i];
      uint32_t S0 = rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = S0 + maj;
      // The variables move down one place from the last to the first, so each is read before it is
      // overwritten. Both t1 and t2 are already computed from the old values.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the state it started from, not stored over it. This chains
    // the blocks, and without it the rounds could be run backwards.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

#if defined(__x86_64__)
// The SHA instructions work on the state as the pairs ABEF and CDGH; four rounds per group of
// four message words, the schedule computed with sha256msg1/msg2 four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_shani(uint32_t h[8], const uint8_t* data,
                                                                     size_t nblocks) {
  // The mask reverses the four bytes inside each 32-bit lane, turning big-endian message words
  // into native ones. It does for four words what load_be32 does for one.
  const __m128i kShuffle = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
  // The lane letters in these notes read from the highest lane to the lowest. h is loaded with a
  // in the lowest lane, so two shuffles, a byte-align and a blend are needed to reach the pairing
  // that the round instruction expects.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; nblocks > 0; --nblocks, data += 64) {
    // The state before the block is kept because it is added back after round 64, as in the
    // portable version.
    const __m128i abef_save = state0;
    const __m128i cdgh_save = state1;
    // A ring of four vectors holds the latest 16 schedule words, in place of the portable
    // version's full 64-word array.
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), kShuffle);
// Group g uses the words in m[g & 3]. The round instruction does two rounds with the low two lanes
// of msg, so the shuffle brings the upper two down for the second pair, while state0 and state1
// swap roles. The used vector is then replaced by the words needed four groups later: group 0
// turns words 0 to 3 into 16 to 19, and group 11 makes the last ones, 60 to 63. Groups 12 to 15
// therefore skip that step.
#define QX_SHA256_GROUP(g)                                                                                     \
  {                                                                                                            \
    __m128i msg = _mm_add_epi32(m[(g)&3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK256[4 * (g)]))); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                       \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                                        \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                                       \
    if ((g) < 12) {                                                                                            \
      __m128i t = _mm_sha256msg1_epu32(m[(g)&3], m[((g) + 1) & 3]);                                            \
      t = _mm_add_epi32(t, _mm_alignr_epi8(m[((g) + 3) & 3], m[((g) + 2) & 3], 4));                            \
      m[(g)&3] = _mm_sha256msg2_epu32(t, m[((g) + 3) & 3]);                                                    \
    }                                                                                                          \
  }
    QX_SHA256_GROUP(0)
    QX_SHA256_GROUP(1)
    QX_SHA256_GROUP(2)
    QX_SHA256_GROUP(3)
    QX_SHA256_GROUP(4)
    QX_SHA256_GROUP(5)
    QX_SHA256_GROUP(6)
    QX_SHA256_GROUP(7)
    QX_SHA256_GROUP(8)
    QX_SHA256_GROUP(9)
    QX_SHA256_GROUP(10)
    QX_SHA256_GROUP(11)
    QX_SHA256_GROUP(12)
    QX_SHA256_GROUP(13)
    QX_SHA256_GROUP(14)
    QX_SHA256_GROUP(15)
#undef QX_SHA256_GROUP
    state0 = _mm_add_epi32(state0, abef_save);
    state1 = _mm_add_epi32(state1, cdgh_save);
  }
  // Undoes the pairing, so that h is back in plain a to h order. The portable code and the
  // finishing functions read h in that order, and a running hash may switch between the two
  // versions from one call to the next.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b >> 29) & 1;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
  return sha && sse41 && ssse3;
}
#else
bool cpu_has_sha() {
  return false;
}
#endif

using BlocksFn = void (*)(uint32_t*, const uint8_t*, size_t);

// On processors other than x86-64 only the last line is compiled, so the portable version is the
// sole choice there.
BlocksFn pick_blocks() {
#if defined(__x86_64__)
  if (cpu_has_sha()) return sha256_blocks_shani;
#endif
  return sha256_blocks_portable;
}

// The pointer is atomic because sha256_force_portable may replace it while other threads are
// hashing.
std::atomic<BlocksFn> g_blocks{pick_blocks()};

inline void sha256_blocks(uint32_t h[8], const uint8_t* data, size_t nblocks) {
  // Relaxed order is enough: the pointer refers to a function and publishes no other data, and a
  // thread that still sees the old one computes the same digest.
  g_blocks.load(std::memory_order_relaxed)(h, data, nblocks);
}

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Same structure as the SHA-256 code, with 64-bit words, 128-byte blocks, 80 rounds and its own
// rotation counts. It reads nblocks * 128 bytes, and sums wrap modulo 2^64.
void sha512_blocks(uint64_t h[8], const uint8_t* data, size_t nblocks) {
  for (; nblocks > 0; --nblocks, data += 128) {
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(data + 8 * i);
    for (int i = 16; i < 80; ++i) {
      uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
      uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 80; ++i) {
      uint64_t S1 = rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41);
      uint64_t ch = (e & f) ^ (~e & g);
      uint64_t t1 = hh + S1 + ch + kK512[i] + w[i];
      uint64_t S0 = rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39);
      uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint64_t t2 = S0 + maj;
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

// Shared absorb step of the Merkle-Damgard hashes: fill the waiting block, compress whole
// blocks straight from the input, keep the rest.
template <size_t Block, typename Words, typename Fn>
void absorb(uint8_t (&block)[Block], uint32_t& buffered, uint64_t& total, Words* h, ByteSpan in, Fn blocks) {
  // With a 64-byte block, 60 bytes waiting and 100 coming in, 4 bytes complete the waiting block,
  // 64 of the remaining 96 are compressed directly from the input, and 32 are kept.
  const uint8_t* p = in.data();
  size_t n = in.size();
  total += n;
  if (buffered > 0) {
    size_t take = Block - buffered < n ? Block - buffered : n;
    std::memcpy(block + buffered, p, take);
    buffered += uint32_t(take);
    p += take;
    n -= take;
    // The input ran out before the block was full. Going on would copy to the start of the block
    // and overwrite the bytes already waiting there.
    if (buffered < Block) return;
    // A block is compressed as soon as it is full, so buffered is below Block whenever this
    // function returns. The padding arithmetic in the finishing functions relies on that.
    blocks(h, block, 1);
    buffered = 0;
  }
  if (n >= Block) {
    blocks(h, p, n / Block);
    p += n / Block * Block;
    n %= Block;
  }
  if (n > 0) std::memcpy(block, p, n);
  buffered = uint32_t(n);
}

}  // namespace

bool sha256_uses_cpu_extensions() {
  return g_blocks.load() != sha256_blocks_portable;
}

void sha256_force_portable(bool portable) {
  // Passing false asks the processor again instead of restoring a remembered pointer, so a machine
  // without the SHA instructions stays on the portable version.
  g_blocks.store(portable ? sha256_blocks_portable : pick_blocks());
}

void sha256_update(Sha256& st, ByteSpan bytes) {
  absorb(st.block, st.buffered, st.total, st.h, bytes, sha256_blocks);
}

Digest32 sha256_finish(Sha256& st) {
  // The length must be taken before the padding is absorbed, because sha256_update also counts the
  // padding bytes in total.
  const uint64_t bits = st.total * 8;
  uint8_t pad[72] = {0x80};
  // The padding leaves exactly 8 bytes of a block for the length. With 3 bytes waiting it is 53
  // long (3 + 53 + 8 = 64); with 60 waiting the length no longer fits, so it is 60 long and fills
  // a second block (60 + 60 + 8 = 128). The longest case is 64 bytes, at 56 waiting, which fits in
  // pad.
  const size_t padlen = (st.buffered < 56 ? 56 : 120) - st.buffered;
  uint8_t len[8];
  store_be64(len, bits);
  sha256_update(st, ByteSpan(pad, padlen));
  sha256_update(st, ByteSpan(len, 8));
  Digest32 out;
  for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, st.h[i]);
  return out;
}

Digest32 sha256(ByteSpan bytes) {
  Sha256 st;
  sha256_update(st, bytes);
  return sha256_finish(st);
}

std::string sha256_hex(ByteSpan bytes) {
  std::string out;
  hex_append_digest32(sha256(bytes), out);
  return out;
}

Digest32 hmac_sha256(ByteSpan key, ByteSpan message) {
  // The key block starts as zeros, so a short key is padded by copying alone and an empty key
  // leaves it all zero. A key of exactly 64 bytes is used as it is; from 65 bytes on, its 32-byte
  // digest takes its place.
  uint8_t k[64] = {};
  if (key.size() > 64) {
    const Digest32 kd = sha256(key);
    std::memcpy(k, kd.data(), kd.size());
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
  Sha256 inner;
  sha256_update(inner, ByteSpan(pad, 64));
  sha256_update(inner, message);
  const Digest32 ih = sha256_finish(inner);
  // The pad is rebuilt from k and not from its earlier content, which is already mixed with the
  // inner constant.
  for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
  Sha256 outer;
  sha256_update(outer, ByteSpan(pad, 64));
  sha256_update(outer, ih);
  // The key material is a secret: do not leave it on the stack.
  volatile uint8_t* vk = k;
  for (int i = 0; i < 64; ++i) vk[i] = 0;
  volatile uint8_t* vp = pad;
  for (int i = 0; i < 64; ++i) vp[i] = 0;
  return sha256_finish(outer);
}

void sha512_update(Sha512& st, ByteSpan bytes) {
  absorb(st.block, st.buffered, st.total, st.h, bytes, sha512_blocks);
}

Digest64 sha512_finish(Sha512& st) {
  // As in SHA-256, the length is read before the padding changes total.
  const uint64_t bits = st.total * 8;
  uint8_t pad[144] = {0x80};
  // Here 16 bytes are left for the length. With 3 bytes waiting the padding is 109 long (3 + 109 +
  // 16 = 128); with 120 waiting it is 120 long and ends a second block at 256.
  const size_t padlen = (st.buffered < 112 ? 112 : 240) - st.buffered;
  uint8_t len[16] = {};
  store_be64(len + 8, bits);
  // The length field is 128 bits wide. Multiplying by 8 pushes the top three bits of the byte
  // count out of the low half, and this shift puts them into the high half.
  store_be64(len, st.total >> 61);
  sha512_update(st, ByteSpan(pad, padlen));
  sha512_update(st, ByteSpan(len, 16));
  Digest64 out;
  for (int i = 0; i < 8; ++i) store_be64(out.data() + 8 * i, st.h[i]);
  return out;
}

Digest64 sha512(ByteSpan bytes) {
  Sha512 st;
  sha512_update(st, bytes);
  return sha512_finish(st);
}

Digest64 hmac_sha512(ByteSpan key, ByteSpan message) {
  uint8_t k[128] = {};
  if (key.size() > 128) {
    const Digest64 kd = sha512(key);
    std::memcpy(k, kd.data(), kd.size());
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t pad[128];
  for (int i = 0; i < 128; ++i) pad[i] = k[i] ^ 0x36;
  Sha512 inner;
  sha512_update(inner, ByteSpan(pad, 128));
  sha512_update(inner, message);
  const Digest64 ih = sha512_finish(inner);
  for (int i = 0; i < 128; ++i) pad[i] = k[i] ^ 0x5c;
  Sha512 outer;
  sha512_update(outer, ByteSpan(pad, 128));
  sha512_update(outer, ih);
  // Wiping can come before the last step because outer has already absorbed the pad. The writes go
  // through a volatile pointer so that the compiler can't drop them as stores to memory that is
  // never read again.
  volatile uint8_t* vk = k;
  for (int i = 0; i < 128; ++i) vk[i] = 0;
  volatile uint8_t* vp = pad;
  for (int i = 0; i < 128; ++i) vp[i] = 0;
  return sha512_finish(outer);
}

void sha1_compress(uint32_t h[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 80; ++i) {
    const uint32_t x = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    // This one-bit left rotation is what sets the SHA-1 schedule apart from its predecessor SHA-0;
    // leaving it out gives different digests.
    w[i] = (x << 1) | (x >> 31);
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    // The mixing function and the constant change every 20 rounds: choose, parity, majority, then
    // parity again with another constant.
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    const uint32_t t = ((a << 5) | (a >> 27)) + f + e + k + w[i];
    e = d;
    d = c;
    c = (b << 30) | (b >> 2);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

std::array<uint8_t, 20> sha1(ByteSpan bytes) {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  size_t n = bytes.size();
  const uint8_t* p = bytes.data();
  for (; n >= 64; n -= 64, p += 64) sha1_compress(h, p);
  // Room for the tail and its padding in one or two blocks. After the loop n is at most 63. A tail
  // of 55 bytes still fits in one block, with the marker at index 55 and the length at 56 to 63; a
  // tail of 56 needs the second. The zero fill supplies the padding between marker and length.
  uint8_t last[128] = {};
  if (n > 0) std::memcpy(last, p, n);
  last[n] = 0x80;
  const size_t total = n < 56 ? 64 : 128;
  store_be64(last + total - 8, uint64_t(bytes.size()) * 8);
  sha1_compress(h, last);
  if (total == 128) sha1_compress(h, last + 64);
  std::array<uint8_t, 20> out;
  for (int i = 0; i < 5; ++i) store_be32(out.data() + 4 * i, h[i]);
  return out;
}

// Appends the fixed GUID of the WebSocket protocol to the key as received, without decoding or
// checking it. The 20 raw digest bytes, not their hexadecimal form, are encoded, which gives 28
// characters.
std::string ws_accept_key(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const auto d = sha1(as_bytes(text));
  std::string out;
  base64_encode_append(std::span<const uint8_t>(d.data(), d.size()), out);
  return out;
}

}  // namespace qx::net
