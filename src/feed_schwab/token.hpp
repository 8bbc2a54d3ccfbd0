#pragma once
// The broker token a REST client works with, where it comes from (the registered login
// store), how it is saved after a refresh, the refresh itself, and the old token files
// of the broker folder, which are only ever detected and wiped: no token is written to a
// file by this program.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed_schwab/error.hpp"

namespace qx::feed_schwab {

class SchwabLoginStore;

// The broker's API base on the internet; tests pass their own.
inline constexpr std::string_view kSchwabApiBase = "https://api.schwabapi.com";
// A sign-in is good for 7 days.
inline constexpr int64_t kRefreshLifetimeSecs = 604'800;

// Unix seconds from the system clock (0 before 1970).
int64_t clock_unix_secs();
int64_t clock_unix_ms();

struct SchwabToken {
  std::string app_key;
  std::string app_secret;
  std::string access;
  std::string refresh;
  int64_t access_expires_at = 0;  // 0 forces a refresh
  int64_t issued_at = 0;
  std::string redirect_uri;
  std::function<int64_t()> clock = clock_unix_secs;
  std::shared_ptr<SchwabLoginStore> store;
  bool rotated = false;  // the broker handed out a new refresh token

  SchwabToken() = default;
  SchwabToken(const SchwabToken&) = default;
  SchwabToken(SchwabToken&&) = default;
  SchwabToken& operator=(const SchwabToken&) = default;
  SchwabToken& operator=(SchwabToken&&) = default;
  ~SchwabToken();  // wipes the secret and both tokens
};

// <data folder>/schwab; nothing is created there.
std::string schwab_data_dir(std::string_view data_folder);

// The token of the registered store's login; the folder's legacy lookup otherwise, which
// never yields a key and ends in its error.
std::expected<SchwabToken, MdError> schwab_token_load(std::string_view broker_folder);
// Saves the token back to its store; the store's error text when it refused.
std::expected<void, std::string> schwab_token_save(const SchwabToken& token);
// Renews the access token with one POST to <api_base>/v1/oauth/token.
std::expected<void, MdError> schwab_token_request(SchwabToken& token, std::string_view api_base);
// now + seconds, held at the ends of the range: a broker reply may name any lifetime.
int64_t saturating_add_secs(int64_t now, int64_t seconds);
// The display text of an error.
std::string schwab_error_text(const MdError& error);

// Old settings file of the broker folder: the app-key file named by "zud3_env".
struct SchwabLegacySettings {
  std::optional<std::string> zud3_env;
};
SchwabLegacySettings schwab_read_app_key_file(std::string_view broker_folder);
// Never yields a key: always the Auth error naming why there is none.
MdError schwab_app_key_or_error(const SchwabLegacySettings& settings);

// Whether token.json, token.json.tmp or settings.cfg exists in the folder.
bool legacy_token_files_present(std::string_view broker_folder);
// Overwrites each regular legacy file with zeros, flushes and deletes it; returns the names
// it could not wipe (links, pipes and other non-regular files are listed and left alone).
std::vector<std::string> legacy_token_files_wipe(std::string_view broker_folder);

}  // namespace qx::feed_schwab
