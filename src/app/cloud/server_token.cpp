#include "app/cloud/server_token.hpp"

#include "shell/settings_secrets.hpp"

namespace qx::app {

std::expected<std::optional<std::string>, std::string> read_server_token(keychain::Keychain& kc) {
  return shell::settings_secret_read(kc, kServerTokenSetting);
}

}  // namespace qx::app
