#pragma once
// Keys of the credential store and the credential-manager names derived from them.
//
// A key is UTF-8 text "Ostrevo/" followed by one or more "/"-separated components of
// 1 to 256 bytes, at most 1024 bytes in all, without control characters (U+0000-U+001F,
// U+007F-U+009F), "#" or "*".
#include <expected>
#include <string>
#include <string_view>

#include "keychain/error.hpp"

namespace qx::keychain {

// The namespace every key begins with, before its "/".
inline constexpr std::string_view kKeyNamespace = "Ostrevo";

// Checks a whole key; InvalidKey when it breaks a rule.
std::expected<void, KeychainError> keychain_check_key(std::string_view key);

// Checks one key component given on its own (1..256 bytes, no forbidden character, no "/").
std::expected<void, KeychainError> keychain_check_key_part(std::string_view part);

// "Ostrevo/" + the rest of a valid key with every byte outside a-z 0-9 / - . _ written as
// "%" and two lower-case hex digits. Never contains "#", which chunk names rely on.
std::string keychain_target_name(std::string_view key);

}  // namespace qx::keychain
