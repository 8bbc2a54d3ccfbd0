#pragma once
// SHA-1 (only for the WebSocket accept value), SHA-256, SHA-512 and their HMACs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx::net {

using ByteSpan = std::span<const uint8_t>;

// Views the bytes of a text as a byte span.
inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

using Digest32 = std::array<uint8_t, 32>;
using Digest64 = std::array<uint8_t, 64>;

// Running SHA-256 state; a default-constructed state is fresh.
struct Sha256 {
  uint8_t block[64] = {};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint32_t buffered = 0;  // bytes waiting in block (0..63)
  uint64_t total = 0;     // bytes absorbed so far
};

// Absorbs bytes; whole blocks are compressed at once, the rest waits in the buffer.
void sha256_update(Sha256& st, ByteSpan bytes);
inline void sha256_update(Sha256& st, std::string_view s) {
  sha256_update(st, as_bytes(s));
}
// Pads, compresses and returns the digest; the state must not be used afterwards.
Digest32 sha256_finish(Sha256& st);
// One-shot SHA-256.
Digest32 sha256(ByteSpan bytes);
inline Digest32 sha256(std::string_view s) {
  return sha256(as_bytes(s));
}
// One-shot SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(ByteSpan bytes);
inline std::string sha256_hex(std::string_view s) {
  return sha256_hex(as_bytes(s));
}
// HMAC-SHA-256 (64-byte block; a longer key is hashed first).
Digest32 hmac_sha256(ByteSpan key, ByteSpan message);
inline Digest32 hmac_sha256(std::string_view key, std::string_view message) {
  return hmac_sha256(as_bytes(key), as_bytes(message));
}

// Running SHA-512 state; a default-constructed state is fresh.
struct Sha512 {
  uint8_t block[128] = {};
  uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                   0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  uint32_t buffered = 0;  // bytes waiting in block (0..127)
  uint64_t total = 0;     // bytes absorbed so far (messages below 2^64 bytes)
};

void sha512_update(Sha512& st, ByteSpan bytes);
inline void sha512_update(Sha512& st, std::string_view s) {
  sha512_update(st, as_bytes(s));
}
Digest64 sha512_finish(Sha512& st);
Digest64 sha512(ByteSpan bytes);
inline Digest64 sha512(std::string_view s) {
  return sha512(as_bytes(s));
}
// HMAC-SHA-512 (128-byte block; a longer key is hashed first).
Digest64 hmac_sha512(ByteSpan key, ByteSpan message);
inline Digest64 hmac_sha512(std::string_view key, std::string_view message) {
  return hmac_sha512(as_bytes(key), as_bytes(message));
}

// SHA-1 compression of one 64-byte block into the five chaining words.
void sha1_compress(uint32_t h[5], const uint8_t block[64]);
// SHA-1 of a short text (used only for the WebSocket accept value).
std::array<uint8_t, 20> sha1(ByteSpan bytes);
// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string ws_accept_key(std::string_view key);

// True when this process compresses SHA-256 with the processor's SHA instructions.
bool sha256_uses_cpu_extensions();
// Forces the portable SHA-256 code (tests and benchmarks compare both paths).
void sha256_force_portable(bool portable);

}  // namespace qx::net
