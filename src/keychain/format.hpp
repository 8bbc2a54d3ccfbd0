#pragma once
// Stored forms of the credential store: the entry blobs (single, chunked head, chunk)
// and the v1 text of a venue credential. The byte layouts are written out in format.cpp.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qx::keychain {

inline constexpr size_t kMaxBlob = 2560;          // bytes in one credential entry
inline constexpr size_t kChunkPayload = 2551;     // sealed bytes carried by one chunk
inline constexpr size_t kChunkHeader = 9;         // kind, generation, index
inline constexpr size_t kChunkedHeadSize = 21;    // kind, total, count, generation, checksum
inline constexpr size_t kMaxSingleSealed = 2559;  // sealed data of a single-form head
inline constexpr size_t kMaxSealed = 69632;       // sealed data of one key
inline constexpr size_t kMaxSecret = 65536;       // secret bytes of one key
inline constexpr uint64_t kChecksumSeed = 0x51584B4376310001ULL;

enum class EntryKind : uint8_t { Single = 1, Head = 2, Chunk = 3 };

// The chunked form of a head entry.
struct ChunkedHead {
  uint32_t total = 0;       // sealed bytes, 2560..=69632
  uint32_t count = 0;       // chunks: total / 2551 rounded up
  uint32_t generation = 0;  // shared with its chunks, at least 1
  uint64_t checksum = 0;    // sealed_checksum of the whole sealed data
  friend bool operator==(const ChunkedHead&, const ChunkedHead&) = default;
};

// Chunks needed for sealed data of this many bytes.
constexpr uint32_t chunk_count(size_t total) {
  return static_cast<uint32_t>((total + kChunkPayload - 1) / kChunkPayload);
}

// XXH64 of the sealed data with kChecksumSeed.
uint64_t sealed_checksum(std::span<const uint8_t> sealed);

std::array<uint8_t, kChunkedHeadSize> encode_chunked_head(const ChunkedHead& head);
// None unless the blob is exactly a chunked head with total in range and a matching count.
std::optional<ChunkedHead> decode_chunked_head(std::span<const uint8_t> blob);

// Writes chunk `index` (1-based) of the sealed data into out and returns its length.
size_t encode_chunk(uint32_t generation, uint32_t index, std::span<const uint8_t> sealed,
                    std::span<uint8_t, kMaxBlob> out);

// Name of a chunk entry: target + "#" + generation + "." + index.
std::string chunk_entry_name(std::string_view target, uint32_t generation, uint32_t index);

// Generation of a chunk name's text after "#" ("gen.index", both canonical decimal u32).
std::optional<uint32_t> chunk_name_generation(std::string_view after_hash);

// One more than the largest generation in use, 1 when none; after 4294967295 the
// smallest free one from 1.
uint32_t next_generation(std::span<const uint32_t> in_use);

// ---- v1 text of venue credentials ----

// Clears a string's whole buffer before it is released.
void wipe_string(std::string& s);

struct ApiKeyCredential {
  std::string key;
  std::string secret;
  std::optional<std::string> passphrase;
  ApiKeyCredential() = default;
  ApiKeyCredential(const ApiKeyCredential&) = default;
  ApiKeyCredential(ApiKeyCredential&&) = default;
  ApiKeyCredential& operator=(const ApiKeyCredential&) = default;
  ApiKeyCredential& operator=(ApiKeyCredential&&) = default;
  ~ApiKeyCredential();
  friend bool operator==(const ApiKeyCredential&, const ApiKeyCredential&) = default;
};

struct OAuthCredential {
  std::string app_key;
  std::string app_secret;
  std::string refresh_token;
  int64_t issued_at = 0;
  int64_t refresh_expires_at = 0;
  OAuthCredential() = default;
  OAuthCredential(const OAuthCredential&) = default;
  OAuthCredential(OAuthCredential&&) = default;
  OAuthCredential& operator=(const OAuthCredential&) = default;
  OAuthCredential& operator=(OAuthCredential&&) = default;
  ~OAuthCredential();
  friend bool operator==(const OAuthCredential&, const OAuthCredential&) = default;
};

using VenueCredential = std::variant<ApiKeyCredential, OAuthCredential>;

using CredentialFields = std::vector<std::pair<std::string_view, std::string_view>>;

// Appends name "=" value and a line feed; "empty field" or "a field contains a line
// break" (NUL, CR or LF) leave the text unchanged.
std::expected<void, std::string> credential_push_field(std::string& text, std::string_view name,
                                                       std::string_view value);
// The value of the first pair with that name, else "a required field is missing".
std::expected<std::string_view, std::string> credential_field(const CredentialFields& fields, std::string_view name);
// That value as a signed decimal 64-bit integer, else "a time is not a number".
std::expected<int64_t, std::string> credential_time_field(const CredentialFields& fields, std::string_view name);

// The v1 text; a field error gives its message.
std::expected<std::string, std::string> venue_credential_to_text(const VenueCredential& cred);
// Reads v1 text; failures give the format message (never any of the text itself).
std::expected<VenueCredential, std::string> venue_credential_from_text(std::string_view text);

}  // namespace qx::keychain
