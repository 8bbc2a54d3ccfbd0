/*
 * Checks key text against the rules and turns an accepted key into the plain ASCII name its
 * entries are stored under. The two steps are separate: the mapping does not validate, so a key
 * has to pass the check first. A whole key and a single component share one character filter.
 */
#include "keychain/key.hpp"

#include <cstdint>

#include "core/utf8.hpp"

namespace qx::keychain {
namespace {

constexpr size_t kMaxKeyBytes = 1024;
constexpr size_t kMaxComponentBytes = 256;

std::unexpected<KeychainError> invalid() {
  return std::unexpected(keychain_error(KeychainErrorKind::InvalidKey));
}

// Decodes strict UTF-8 and refuses control characters, "#" and "*".
bool characters_ok(std::string_view s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size()) {
    if (!core::utf8_next(s, i, cp)) return false;
    if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f) || cp == '#' || cp == '*') return false;
  }
  return true;
}

}  // namespace

std::expected<void, KeychainError> keychain_check_key(std::string_view key) {
  if (key.size() > kMaxKeyBytes || !characters_ok(key)) return invalid();
  // The minimum of namespace plus 2 leaves at least one byte after the slash, so front() and
  // back() below are defined.
  if (key.size() < kKeyNamespace.size() + 2 || key.substr(0, kKeyNamespace.size()) != kKeyNamespace ||
      key[kKeyNamespace.size()] != '/')
    return invalid();
  const std::string_view rest = key.substr(kKeyNamespace.size() + 1);
  if (rest.front() == '/' || rest.back() == '/' || rest.find("//") != std::string_view::npos) return invalid();
  size_t start = 0;
  // For "a/bc" start goes 0, 2, 5, and 5 is past the size of 4, which ends the loop.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const size_t len = end - start;
    if (len < 1 || len > kMaxComponentBytes) return invalid();
    start = end + 1;
  }
  return {};
}

std::expected<void, KeychainError> keychain_check_key_part(std::string_view part) {
  if (part.empty() || part.size() > kMaxComponentBytes || part.find('/') != std::string_view::npos ||
      !characters_ok(part))
    return invalid();
  return {};
}

std::string keychain_target_name(std::string_view key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kKeyNamespace);
  out += '/';
  const std::string_view rest = key.size() > kKeyNamespace.size() ? key.substr(kKeyNamespace.size() + 1) : "";
  for (const char ch : rest) {
    const uint8_t b = static_cast<uint8_t>(ch);
    // Works byte by byte: "A" becomes "%41", and "%" itself becomes "%25", so two different keys
    // cannot share a name.
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '/' || b == '-' || b == '.' || b == '_') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace qx::keychain
