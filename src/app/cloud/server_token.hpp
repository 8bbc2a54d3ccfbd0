#pragma once
// The sync server's account token: kept in the credential store beside the other
// secret settings, never in settings.json, a sync item, a log or a message.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qx::keychain {
class Keychain;
}

namespace qx::app {

inline constexpr std::string_view kServerTokenSetting = "sync.server_token";

// Reads the token (blocking: call it off the UI thread): none when no token is kept,
// else the message of why the store could not be read.
std::expected<std::optional<std::string>, std::string> read_server_token(keychain::Keychain& kc);

}  // namespace qx::app
