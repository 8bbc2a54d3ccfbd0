#pragma once
// The broker sign-in road without a window: the app field checks, the OAuth state and
// authorize address, the reading of a pasted landing address, the two workers (saving
// the app key, trading a code for the 7-day login) as functions that return their one
// message, and the cached login status the windows show.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx::feed_schwab {

class SchwabLoginStore;

// Nothing, or the text of the first failing rule (key, secret, callback address).
std::optional<std::string> check_schwab_app_fields(std::string_view app_key, std::string_view secret,
                                                   std::string_view callback);
// "qx" and 32 lower-case hex digits from the system's random source: never guessable.
std::string oauth_state_value();
// <api_base>/v1/oauth/authorize?response_type=code&client_id=..&redirect_uri=..&state=..
std::string schwab_authorize_url(std::string_view api_base, std::string_view app_key, std::string_view redirect_uri,
                                 std::string_view state);

// "%XX" to bytes (a "%" without two hex digits stays), then read as UTF-8.
std::string percent_decode(std::string_view text);
// Up to three decoding passes, then white space trimmed.
std::string decode_pasted_code(std::string_view text);
// True when a character is not one a code may hold.
bool code_has_bad_char(std::string_view text);

enum class PasteErrorKind : uint8_t { Empty, SigninPage, Provider, NoCode, NotRecognised };
struct PasteError {
  PasteErrorKind kind = PasteErrorKind::Empty;
  std::string text;  // Provider: the broker's error
};
std::string paste_error_text(const PasteError& e);

struct PastedCode {
  std::string code;
  std::optional<std::string> state;
  PastedCode() = default;
  PastedCode(PastedCode&&) = default;
  PastedCode& operator=(PastedCode&&) = default;
  ~PastedCode();  // wipes the code
};
std::expected<PastedCode, PasteError> parse_pasted_address(std::string_view text);
// The earlier-attempt text when the pasted state differs from the expected one.
std::optional<std::string> signin_check_state(const std::optional<std::string>& expected,
                                              const std::optional<std::string>& pasted);

std::string signin_error_no_login();
std::string signin_error_store_refused();

// What the windows show of the stored login.
struct LoginStatus {
  enum class State : uint8_t { NotSetUp, SignedOut, SignedIn, Lapsed, StoreError };
  State state = State::NotSetUp;
  int64_t until = 0;       // SignedIn: issued_at + 7 days
  std::string error;       // StoreError
  std::string masked_key;  // "..." and the last four characters of a key of 12 or more
  std::string app_key;
  std::string callback;
};
std::string mask_app_key(std::string_view key);
LoginStatus login_status_build(int64_t now_secs);
// The cached status; refreshes it on a "qx-schwab-status" thread at most every 20 s.
LoginStatus schwab_login_cached();
// Puts `status` into the cache, loaded now.
void login_status_store(LoginStatus status);
// The next read of the cache reads the store again; a read already under way when the
// mark is made does not count as fresh.
void login_status_mark_stale();
// How many refresh threads the cache started, and whether one is running.
uint64_t login_status_refreshes();
bool login_status_loading();
// Tests: empties the cache (the next read loads the store again) and sets its monotonic
// clock in ns (none: the steady clock).
void login_status_reset_for_tests(int64_t (*clock)() = nullptr);

// The single answer of a sign-in worker.
struct SchwabWorkerMessage {
  enum class Kind : uint8_t { Saved, SignedIn };
  Kind kind = Kind::Saved;
  bool ok = false;
  std::string text;  // the user text when not ok
  int64_t login_end = 0;
  LoginStatus status;
};
// Checks and stores the app key, secret and callback address; the same key and secret
// keep the stored sign-in.
SchwabWorkerMessage schwab_save_app_key(std::shared_ptr<SchwabLoginStore> store, std::string app_key,
                                        std::string secret, std::string callback);
// Trades a pasted code for tokens at <api_base>/v1/oauth/token and stores the login.
SchwabWorkerMessage schwab_exchange_code(std::shared_ptr<SchwabLoginStore> store, std::string_view api_base,
                                         std::string code, int64_t now_secs);

}  // namespace qx::feed_schwab
