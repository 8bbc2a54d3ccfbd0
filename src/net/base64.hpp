#pragma once
// Standard base64 (RFC 4648 alphabet, padded, no line breaks) and hexadecimal digest text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::net {

// Appends the base64 of the bytes to out.
void base64_encode_append(std::span<const uint8_t> bytes, std::string& out);
inline void base64_encode_append(std::string_view bytes, std::string& out) {
  base64_encode_append({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out);
}
// Decodes strict base64; nullopt for any malformed text (length, alphabet, padding, unused bits).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);
// Decodes strict base64 into out (which must hold base64_max_decoded(text.size()) bytes) and
// returns the count written; for callers that keep the result in memory of their own.
std::optional<size_t> base64_decode_to(std::string_view text, std::span<uint8_t> out);
inline constexpr size_t base64_max_decoded(size_t text_len) {
  return text_len / 4 * 3;
}

// Appends 64 lower-case hexadecimal characters of a 32-byte digest, high half of each byte first.
void hex_append_digest32(std::span<const uint8_t, 32> digest, std::string& out);
// Appends lower-case hexadecimal text of any bytes.
void hex_append(std::span<const uint8_t> bytes, std::string& out);

}  // namespace qx::net
