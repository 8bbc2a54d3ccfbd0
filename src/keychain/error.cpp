/*
 * Maps an error's kind to fixed English text, adding the numeric code only for the two kinds that
 * carry one.
 */
#include "keychain/error.hpp"

namespace qx::keychain {

std::string keychain_error_text(const KeychainError& e) {
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without a text.
  switch (e.kind) {
    case KeychainErrorKind::NotFound:
      return "keychain item not found";
    case KeychainErrorKind::AccessDenied:
      return "keychain access denied";
    case KeychainErrorKind::Unavailable:
      return "no OS keychain available (Windows: no credential set for this logon session; macOS: the login "
             "keychain did not answer; Linux: install libsecret-tools and run a Secret Service provider)";
    case KeychainErrorKind::TooLarge:
      return "secret too large for the keychain";
    case KeychainErrorKind::EmptySecret:
      return "an empty secret cannot be stored";
    case KeychainErrorKind::InvalidKey:
      return "invalid keychain key (must be Ostrevo/<component>/..., no empty components, no '*', '#' or control "
             "characters)";
    case KeychainErrorKind::Damaged:
      return "keychain item is damaged or unreadable";
    case KeychainErrorKind::StoreFull:
      return "the OS credential store is full; remove unused entries and retry";
    case KeychainErrorKind::Busy:
      return "the keychain is busy (another Ostrevo process is using it); retry";
    case KeychainErrorKind::LockUnavailable:
      // The code is printed in unsigned decimal, so code 5 reads "(OS error 5)".
      return "the keychain's cross-process lock is unavailable (OS error " + std::to_string(e.code) +
             "); nothing was read or written";
    case KeychainErrorKind::Os:
      break;
  }
  // Reached by Os and by any value outside the enumerators, so every path returns a text; a
  // default-constructed error gives "keychain OS error 0".
  return "keychain OS error " + std::to_string(e.code);
}

}  // namespace qx::keychain
