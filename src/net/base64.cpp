// Standard base64 of RFC 4648 and hexadecimal digest text. Decoding is strict: one spelling per
// byte string, so a signature or key that went through a lossy channel is refused, not repaired.
#include "net/base64.hpp"

namespace qx::net {
namespace {

// The position of a character is its 6-bit value, so encoding indexes this string and the decode
// table is built by inverting it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
  int8_t v[256];
  // Runs at compile time. Filling with -1 first leaves every byte outside the alphabet negative,
  // '=' included, which is how decoding spots it.
  constexpr DecodeTable() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = int8_t(i);
  }
};
constexpr DecodeTable kDecode;

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void base64_encode_append(std::span<const uint8_t> bytes, std::string& out) {
  const size_t n = bytes.size();
  const uint8_t* p = bytes.data();
  size_t pos = out.size();
  // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // Existing text in out is kept.
  out.resize(pos + (n + 2) / 3 * 4);
  char* o = out.data() + pos;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One byte left fills two characters, the second with four zero low bits: "M" becomes "TQ==".
  if (n - i == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

// Returns 0 for empty text. On failure, groups before the bad one may already be written to out.
std::optional<size_t> base64_decode_to(std::string_view text, std::span<uint8_t> out) {
  const size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (out.size() < base64_max_decoded(n)) return std::nullopt;
  size_t w = 0;
  for (size_t g = 0; g < n; g += 4) {
    const bool last = g + 4 == n;
    int8_t v[4];
    int pads = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[g + j];
      if (c == '=') {
        // Padding only at the end of the last group, at most two, and nothing after it.
        if (!last || j < 2) return std::nullopt;
        ++pads;
        v[j] = 0;
        continue;
      }
      if (pads > 0) return std::nullopt;
      // The cast keeps bytes above 127 from becoming negative indexes.
      v[j] = kDecode.v[static_cast<uint8_t>(c)];
      if (v[j] < 0) return std::nullopt;
    }
    const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // The second character carries four bits that reach no byte. "TQ==" has Q = 16, 16 & 15 = 0,
    // and passes; "TR==" has 17, leaving 1, and is refused.
    if (pads == 2 && (v[1] & 15) != 0) return std::nullopt;
    // Likewise two spare bits in the third character: "TWE=" passes, "TWF=" does not.
    if (pads == 1 && (v[2] & 3) != 0) return std::nullopt;
    out[w++] = uint8_t(bits >> 16);
    if (pads < 2) out[w++] = uint8_t(bits >> 8);
    if (pads < 1) out[w++] = uint8_t(bits);
  }
  return w;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::vector<uint8_t> out(base64_max_decoded(text.size()));
  const auto n = base64_decode_to(text, out);
  if (!n) return std::nullopt;
  // The buffer was sized without regard to padding, so up to two bytes are trimmed.
  out.resize(*n);
  return out;
}

void hex_append(std::span<const uint8_t> bytes, std::string& out) {
  for (const uint8_t b : bytes) {
    // 0xA5 gives "a5".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

void hex_append_digest32(std::span<const uint8_t, 32> digest, std::string& out) {
  hex_append(std::span<const uint8_t>(digest.data(), digest.size()), out);
}

}  // namespace qx::net
