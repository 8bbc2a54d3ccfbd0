/*
 * Decides whether a name looks like a credential by searching its lower-cased form for fixed
 * words.
 */
#include "sync/secret_filter.hpp"

#include <array>
#include <string>

namespace qx::sync {

bool is_credential_key(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "password",      "passwd",      "passphrase",  "secret",     "token",      "apikey",
      "api_key",       "api-key",     "private_key", "privatekey", "credential", "bearer",
      "authorization", "session_key", "signing_key", "keychain",   "mnemonic",   "seed_phrase"};
  // Lower-casing works on a copy because the view is read-only. The search ignores word
  // boundaries, so "max_tokens" counts as well.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (std::string_view w : kWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace qx::sync
