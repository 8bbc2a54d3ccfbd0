#pragma once
// Settings that hold credentials, kept in the credential store under
// "Ostrevo/settings/<key>" instead of settings.json.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keychain/keychain.hpp"
#include "shell/settings.hpp"

namespace qx::shell {

// Reads every secret setting from the credential store into the store; a stored
// value replaces one read from an older settings file. Messages for the user when a
// store that can be reached fails (none when there is no store or lock to reach).
std::vector<std::string> settings_secrets_load(SettingsStore& s, keychain::Keychain& kc);
// One secret as stored under the setting's key: none when nothing is stored; the
// message for the user when the store failed (it never holds the secret).
std::expected<std::optional<std::string>, std::string> settings_secret_read(keychain::Keychain& kc,
                                                                            std::string_view key);
// Writes every secret setting of the store (a value at its default removes the entry).
std::vector<std::string> settings_secrets_save(const SettingsStore& s, keychain::Keychain& kc);

}  // namespace qx::shell
