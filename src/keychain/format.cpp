// Stored forms of the credential store.
//
// A key owns one head entry, named by its target name, and, when its sealed data is
// 2560 bytes or longer, chunk entries named target + "#" + generation + "." + index
// (decimal, no leading zeros). Every entry's blob is at most 2560 bytes; integers are
// little-endian.
//
// Head, single form (sealed data of 1..=2559 bytes):
//   0   1  kind = 1
//   1   n  the sealed data
//
// Head, chunked form (exactly 21 bytes):
//   0   1  kind = 2
//   1   4  total: sealed bytes, u32, 2560..=69632
//   5   4  count: chunks, u32, total / 2551 rounded up
//   9   4  generation, u32, at least 1
//   13  8  checksum, u64: XXH64 of the whole sealed data, seed 0x51584B4376310001
//
// Chunk:
//   0   1  kind = 3
//   1   4  generation, u32, equal to the head's
//   5   4  index, u32, 1..=count
//   9   m  sealed bytes (index - 1) * 2551 onwards; m = 2551 except in the last chunk
//
// Crash safety: a store writes every chunk of a new, unused generation first and the
// head last, in one write; the head is what makes a secret readable, so an interrupted
// store leaves the old head (and its chunks) or the new one. Chunks that no head names
// are removed by the next successful store of the key. A reader refuses a head whose
// count does not match its total, a chunk of another generation or index, a chunk of
// the wrong length or kind, and assembled data whose checksum differs.
//
// Venue credential, v1 text (UTF-8), stored as the secret of Ostrevo/venue/<venue>/<name>:
//   "v1 apikey" LF "key=" v LF "secret=" v LF ["passphrase=" v LF]
//   "v1 oauth" LF "app_key=" v LF "app_secret=" v LF "refresh_token=" v LF
//                 "issued_at=" i64 LF "refresh_expires_at=" i64 LF
// A value is never empty and holds no NUL, CR or LF; it may hold "=" (a line splits at
// its first "="). Readers drop one CR before each LF and take the first of repeated names.
#include "keychain/format.hpp"

#include <algorithm>
#include <cstring>

#include "core/hash.hpp"
#include "core/utf8.hpp"
#include "keychain/secret.hpp"

namespace qx::keychain {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Canonical decimal u32: digits only, no sign, no leading zero except "0".
std::optional<uint32_t> canonical_u32(std::string_view s) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size())
    if (!core::utf8_next(s, i, cp)) return false;
  return true;
}

constexpr std::string_view kApiKeyNames[] = {"key", "secret", "passphrase"};
constexpr std::string_view kOAuthNames[] = {"app_key", "app_secret", "refresh_token", "issued_at",
                                            "refresh_expires_at"};

}  // namespace

uint64_t sealed_checksum(std::span<const uint8_t> sealed) {
  return core::hash64_seeded(sealed.data(), sealed.size(), kChecksumSeed);
}

std::array<uint8_t, kChunkedHeadSize> encode_chunked_head(const ChunkedHead& h) {
  std::array<uint8_t, kChunkedHeadSize> b{};
  b[0] = static_cast<uint8_t>(EntryKind::Head);
  put32(&b[1], h.total);
  put32(&b[5], h.count);
  put32(&b[9], h.generation);
  put64(&b[13], h.checksum);
  return b;
}

std::optional<ChunkedHead> decode_chunked_head(std::span<const uint8_t> b) {
  if (b.size() != kChunkedHeadSize || b[0] != static_cast<uint8_t>(EntryKind::Head)) return std::nullopt;
  ChunkedHead h;
  h.total = get32(&b[1]);
  h.count = get32(&b[5]);
  h.generation = get32(&b[9]);
  h.checksum = get64(&b[13]);
  if (h.total < kMaxSingleSealed + 1 || h.total > kMaxSealed || h.count != chunk_count(h.total)) return std::nullopt;
  return h;
}

size_t encode_chunk(uint32_t generation, uint32_t index, std::span<const uint8_t> sealed,
                    std::span<uint8_t, kMaxBlob> out) {
  const size_t offset = static_cast<size_t>(index - 1) * kChunkPayload;
  const size_t m = std::min(kChunkPayload, sealed.size() - offset);
  out[0] = static_cast<uint8_t>(EntryKind::Chunk);
  put32(&out[1], generation);
  put32(&out[5], index);
  std::memcpy(&out[kChunkHeader], sealed.data() + offset, m);
  return kChunkHeader + m;
}

std::string chunk_entry_name(std::string_view target, uint32_t generation, uint32_t index) {
  std::string name(target);
  name += '#';
  name += std::to_string(generation);
  name += '.';
  name += std::to_string(index);
  return name;
}

std::optional<uint32_t> chunk_name_generation(std::string_view after_hash) {
  const size_t dot = after_hash.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto gen = canonical_u32(after_hash.substr(0, dot));
  if (!gen || !canonical_u32(after_hash.substr(dot + 1))) return std::nullopt;
  return gen;
}

uint32_t next_generation(std::span<const uint32_t> in_use) {
  if (in_use.empty()) return 1;
  const uint32_t largest = *std::max_element(in_use.begin(), in_use.end());
  if (largest < UINT32_MAX) return largest + 1;
  std::vector<uint32_t> sorted(in_use.begin(), in_use.end());
  std::sort(sorted.begin(), sorted.end());
  uint32_t g = 1;
  for (const uint32_t u : sorted) {
    if (u < g) continue;
    if (u > g) break;
    ++g;
  }
  return g;  // at most 2^32 - 1 names can be in use, so a free one exists below the top
}

void wipe_string(std::string& s) {
  zeroize_bytes(s.data(), s.capacity());
  s.clear();
}

ApiKeyCredential::~ApiKeyCredential() {
  wipe_string(key);
  wipe_string(secret);
  if (passphrase) wipe_string(*passphrase);
}

OAuthCredential::~OAuthCredential() {
  wipe_string(app_key);
  wipe_string(app_secret);
  wipe_string(refresh_token);
}

std::expected<void, std::string> credential_push_field(std::string& text, std::string_view name,
                                                       std::string_view value) {
  if (value.empty()) return std::unexpected(std::string("empty field"));
  if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    return std::unexpected(std::string("a field contains a line break"));
  // Reserve first so the text never reallocates with part of a secret left behind.
  text.reserve(text.size() + name.size() + value.size() + 2);
  text += name;
  text += '=';
  text += value;
  text += '\n';
  return {};
}

std::expected<std::string_view, std::string> credential_field(const CredentialFields& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return std::unexpected(std::string("a required field is missing"));
}

std::expected<int64_t, std::string> credential_time_field(const CredentialFields& fields, std::string_view name) {
  const auto v = credential_field(fields, name);
  if (!v) return std::unexpected(v.error());
  std::string_view s = *v;
  const auto bad = [] { return std::unexpected(std::string("a time is not a number")); };
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return bad();
  // Accumulate as a negative number so that INT64_MIN is reachable.
  int64_t acc = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return bad();
    if (__builtin_mul_overflow(acc, 10, &acc) || __builtin_sub_overflow(acc, c - '0', &acc)) return bad();
  }
  if (!neg) {
    if (acc == INT64_MIN) return bad();
    acc = -acc;
  }
  return acc;
}

std::expected<std::string, std::string> venue_credential_to_text(const VenueCredential& cred) {
  std::string text;
  text.reserve(512);
  std::expected<void, std::string> r;
  auto push = [&](std::string_view name, std::string_view value) {
    if (r) r = credential_push_field(text, name, value);
  };
  if (const auto* k = std::get_if<ApiKeyCredential>(&cred)) {
    text += "v1 apikey\n";
    push("key", k->key);
    push("secret", k->secret);
    if (k->passphrase) push("passphrase", *k->passphrase);
  } else {
    const auto& o = std::get<OAuthCredential>(cred);
    text += "v1 oauth\n";
    push("app_key", o.app_key);
    push("app_secret", o.app_secret);
    push("refresh_token", o.refresh_token);
    push("issued_at", std::to_string(o.issued_at));
    push("refresh_expires_at", std::to_string(o.refresh_expires_at));
  }
  if (!r) {
    wipe_string(text);
    return std::unexpected(r.error());
  }
  return text;
}

std::expected<VenueCredential, std::string> venue_credential_from_text(std::string_view text) {
  using E = std::unexpected<std::string>;
  if (!valid_utf8(text)) return E("stored text is not UTF-8");
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = lf + 1;
    }
    lines.push_back(line);
  }
  if (lines.empty()) return E("empty");
  if (lines[0].substr(0, 3) != "v1 ") return E("unknown format version");
  const std::string_view kind = lines[0].substr(3);
  CredentialFields fields;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t eq = lines[i].find('=');
    if (eq == std::string_view::npos) return E("a line has no '='");
    fields.emplace_back(lines[i].substr(0, eq), lines[i].substr(eq + 1));
  }
  std::span<const std::string_view> names;
  if (kind == "apikey")
    names = kApiKeyNames;
  else if (kind == "oauth")
    names = kOAuthNames;
  else
    return E("unknown credential kind");
  for (const auto& [n, v] : fields)
    if (std::find(names.begin(), names.end(), n) == names.end()) return E("an unknown field");

  if (kind == "apikey") {
    ApiKeyCredential k;
    const auto key = credential_field(fields, "key");
    if (!key) return E(key.error());
    const auto secret = credential_field(fields, "secret");
    if (!secret) return E(secret.error());
    k.key = *key;
    k.secret = *secret;
    if (const auto p = credential_field(fields, "passphrase")) k.passphrase = std::string(*p);
    return VenueCredential(std::move(k));
  }
  OAuthCredential o;
  const auto app_key = credential_field(fields, "app_key");
  if (!app_key) return E(app_key.error());
  const auto app_secret = credential_field(fields, "app_secret");
  if (!app_secret) return E(app_secret.error());
  const auto refresh = credential_field(fields, "refresh_token");
  if (!refresh) return E(refresh.error());
  const auto issued = credential_time_field(fields, "issued_at");
  if (!issued) return E(issued.error());
  const auto expires = credential_time_field(fields, "refresh_expires_at");
  if (!expires) return E(expires.error());
  o.app_key = *app_key;
  o.app_secret = *app_secret;
  o.refresh_token = *refresh;
  o.issued_at = *issued;
  o.refresh_expires_at = *expires;
  return VenueCredential(std::move(o));
}

}  // namespace qx::keychain
