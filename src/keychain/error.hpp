#pragma once
// The error of every credential-store operation and its display text.
#include <cstdint>
#include <string>

namespace qx::keychain {

enum class KeychainErrorKind : uint8_t {
  NotFound,         // no entry for the key
  AccessDenied,     // the system refused access
  Unavailable,      // no credential manager for this session
  TooLarge,         // secret, sealed data or entry blob over its limit
  EmptySecret,      // zero-byte secret or empty sealed data
  InvalidKey,       // a key or key component breaks the key rules
  Damaged,          // stored entries do not form a valid secret
  StoreFull,        // the system ran out of memory for the store
  Busy,             // the cross-process lock was not obtained in time
  LockUnavailable,  // creating or waiting for the cross-process lock failed (code)
  Os,               // any other system error (code)
};

struct KeychainError {
  KeychainErrorKind kind = KeychainErrorKind::Os;
  uint32_t code = 0;  // system error code, for LockUnavailable and Os
  friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

inline KeychainError keychain_error(KeychainErrorKind kind, uint32_t code = 0) {
  return {kind, code};
}

// The user-facing text of an error; it never contains secret or key text.
std::string keychain_error_text(const KeychainError& e);

}  // namespace qx::keychain
