#pragma once
// The codec of share links: a zlib stream (RFC 1950) around DEFLATE data (RFC 1951).
// The compressor writes one fixed-Huffman block, or stored blocks when that is smaller;
// the decompressor reads every block type, as written by any zlib compressor without a
// preset dictionary, up to kInflateLimit bytes of output.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace qx::sync {

// Most bytes a decompressed share may hold (4 MiB).
inline constexpr size_t kInflateLimit = 4194304;

enum class InflateError : uint8_t { Header, Data, TooBig, Checksum };
std::string_view inflate_error_text(InflateError e);

// The whole zlib stream of `in`; never fails.
std::vector<uint8_t> share_deflate(std::span<const uint8_t> in);
// The bytes a zlib stream expands to, at most kInflateLimit of them.
std::expected<std::vector<uint8_t>, InflateError> share_inflate(std::span<const uint8_t> in);

// Canonical decoding table: counts[L] codes of length L (1..15), symbols in code order.
// `fast` maps the next kFastBits input bits to (code length << 12 | symbol) for codes of
// at most kFastBits bits, 0 where no such code starts; longer codes are read bit by bit.
inline constexpr unsigned kFastBits = 9;
struct HuffmanTable {
  uint16_t counts[16] = {};
  std::vector<uint16_t> symbols;
  uint16_t fast[1u << kFastBits] = {};
};
// Fails (false) on an over-subscribed set of lengths; incomplete and empty sets are accepted.
bool huffman_table_build(std::span<const uint8_t> lengths, HuffmanTable& out);

}  // namespace qx::sync
