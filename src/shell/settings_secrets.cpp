/*
 * Copies the secret settings between the in-memory overrides and the keychain, one entry per
 * secret key of the schema. Loading fills the overrides from the keychain, and saving makes the
 * keychain match them. Load before the first save, because saving removes the entry of a secret
 * that has no override. Both passes collect failures as messages and go on with the next key.
 */
#include "shell/settings_secrets.hpp"

#include <algorithm>

namespace qx::shell {
namespace {

// Reads, stores and removals all build their entry name here; changing the prefix would leave
// saved entries unreachable.
std::string secret_key(std::string_view setting) {
  return "Ostrevo/settings/" + std::string(setting);
}

std::string failure(std::string_view what, std::string_view key, const keychain::KeychainError& e) {
  return std::string(what) + " " + std::string(key) + " in the credential store: " + keychain::keychain_error_text(e);
}

}  // namespace

// A missing entry is an empty optional, not an error. An unavailable keychain is an error here,
// though the load pass skips it silently.
std::expected<std::optional<std::string>, std::string> settings_secret_read(keychain::Keychain& kc,
                                                                            std::string_view key) {
  auto v = kc.read(secret_key(key));
  if (v) return std::string(v->view());
  if (v.error().kind == keychain::KeychainErrorKind::NotFound) return std::nullopt;
  return std::unexpected(failure("Could not read", key, v.error()));
}

std::vector<std::string> settings_secrets_load(SettingsStore& s, keychain::Keychain& kc) {
  std::vector<std::string> msgs;
  for (const auto& spec : settings_schema()) {
    if (!setting_is_secret(spec.key)) continue;
    auto v = kc.read(secret_key(spec.key));
    if (!v) {
      // No credential manager (or no lock beside it) in this session: nothing can have been
      // saved through it either, and a notice at every start would only alarm. Saving a
      // secret is where an unusable store is reported.
      const auto kind = v.error().kind;
      if (kind != keychain::KeychainErrorKind::NotFound && kind != keychain::KeychainErrorKind::Unavailable &&
          kind != keychain::KeychainErrorKind::LockUnavailable)
        msgs.push_back(failure("Could not read", spec.key, v.error()));
      continue;
    }
    // The loaded text passes the same check as any other change, so a rejected value becomes a
    // message.
    if (auto r = shell_settings_set_text(s, spec.key, core::JsonValue::string(std::string(v->view()))); !r)
      msgs.push_back(shell_error_text(r.error()));
  }
  return msgs;
}

std::vector<std::string> settings_secrets_save(const SettingsStore& s, keychain::Keychain& kc) {
  std::vector<std::string> msgs;
  for (const auto& spec : settings_schema()) {
    if (!setting_is_secret(spec.key)) continue;
    auto v = settings_get_string(s, spec.key);
    // Only an override counts as set, whatever settings_get_string returns for a key without one.
    const bool set = std::any_of(s.overrides.begin(), s.overrides.end(),
                                 [&](const core::JsonMember& m) { return m.key == spec.key; });
    if (set && v) {
      if (auto r = kc.store(secret_key(spec.key), *v); !r)
        msgs.push_back(failure("Could not save", spec.key, r.error()));
    } else if (auto r = kc.remove(secret_key(spec.key));
               !r && r.error().kind != keychain::KeychainErrorKind::NotFound) {
      msgs.push_back(failure("Could not remove", spec.key, r.error()));
    }
  }
  return msgs;
}

}  // namespace qx::shell
