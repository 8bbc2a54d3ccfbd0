#pragma once
// The broker login: the user's developer-app key, secret and callback address and,
// once signed in, both tokens with their times. It lives only in the credential
// store, as one "v1 schwab-login" text; the stores here read and write that text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx::keychain {
class Keychain;
}

namespace qx::feed_schwab {

// Callback address when the stored login names none.
inline constexpr std::string_view kDefaultRedirectUri = "https://127.0.0.1";
// Credential-store target of the login.
inline constexpr std::string_view kSchwabLoginTarget = "Ostrevo/venue/schwab/login";

struct LoginToken {
  std::string access;  // may be empty
  std::string refresh;
  int64_t access_expires_at = 0;  // Unix seconds; 0 unknown
  int64_t issued_at = 0;          // Unix seconds; the refresh token lasts 7 days from it

  LoginToken() = default;
  LoginToken(const LoginToken&) = default;
  LoginToken(LoginToken&&) = default;
  LoginToken& operator=(const LoginToken&) = default;
  LoginToken& operator=(LoginToken&&) = default;
  ~LoginToken();  // wipes both tokens
};

struct SchwabLogin {
  std::string app_key;
  std::string app_secret;
  std::string redirect_uri;
  std::optional<LoginToken> token;

  SchwabLogin() = default;
  SchwabLogin(const SchwabLogin&) = default;
  SchwabLogin(SchwabLogin&&) = default;
  SchwabLogin& operator=(const SchwabLogin&) = default;
  SchwabLogin& operator=(SchwabLogin&&) = default;
  ~SchwabLogin();  // wipes the key and the secret
};

// True when access, refresh and both times are equal.
bool login_token_equal(const LoginToken& a, const LoginToken& b);
bool login_equal(const SchwabLogin& a, const SchwabLogin& b);

// The stored text of a login; "a value is empty or has a line break" for a value that
// cannot be written. The caller wipes the text.
std::expected<std::string, std::string> schwab_login_text(const SchwabLogin& login);
// Reads the stored text (load errors are the store's texts).
std::expected<SchwabLogin, std::string> schwab_login_parse(std::string_view text);

// Where the login is kept: load (none when nothing is stored), save, delete.
class SchwabLoginStore {
 public:
  virtual ~SchwabLoginStore() = default;
  virtual std::expected<std::optional<SchwabLogin>, std::string> load() = 0;
  virtual std::expected<void, std::string> save(const SchwabLogin& login) = 0;
  virtual std::expected<void, std::string> remove() = 0;
};

// The credential-store login (the process's default keychain when none is given).
std::shared_ptr<SchwabLoginStore> make_keychain_login_store(keychain::Keychain* kc = nullptr);

// A login kept in memory only, for runs that must not touch the credential store.
class MemoryLoginStore final : public SchwabLoginStore {
 public:
  std::expected<std::optional<SchwabLogin>, std::string> load() override;
  std::expected<void, std::string> save(const SchwabLogin& login) override;
  std::expected<void, std::string> remove() override;
  // Makes every save fail with "the protected store refused to save it" (or not).
  void refuse_saves(bool on);
  uint64_t saves() const;

 private:
  struct Impl;
  static std::shared_ptr<Impl> make_impl();
  std::shared_ptr<Impl> impl_ = make_impl();
};

// The process-wide registered store; none when nothing is registered.
std::shared_ptr<SchwabLoginStore> schwab_login_store_get();
void schwab_login_store_set(std::shared_ptr<SchwabLoginStore> store);

}  // namespace qx::feed_schwab
