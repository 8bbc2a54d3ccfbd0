#pragma once
// Settings that hold credentials, kept in the credential store under
// "Ostrevo/settings/<key>" instead of settings.json.
#include <string>
#include <vector>

#include "keychain/keychain.hpp"
#include "shell/settings.hpp"

namespace qx::shell {

// Reads every secret setting from the credential store into the store; a stored
// value replaces one read from an older settings file. Messages for the user on failure.
std::vector<std::string> settings_secrets_load(SettingsStore& s, keychain::Keychain& kc);
// Writes every secret setting of the store (a value at its default removes the entry).
std::vector<std::string> settings_secrets_save(const SettingsStore& s, keychain::Keychain& kc);

}  // namespace qx::shell
