#pragma once
// The one door through which account requests leave the program. It refuses,
// before anything is sent, every request whose path names a money-moving area
// of a venue and every request that would leave the machine over plain HTTP;
// everything else goes out unchanged through the HTTP client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace qx::venue_api {

// One account request as a venue object builds it. It may carry an API key
// and a signature, so it is never logged and never copied into an error text;
// its destructor wipes the texts.
struct AccountRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  const char* method = "GET";     // "GET" or "POST"
  const char* content_type = "";  // used only with a body

  AccountRequest() = default;
  AccountRequest(const AccountRequest&) = default;
  AccountRequest(AccountRequest&&) = default;
  AccountRequest& operator=(const AccountRequest&) = default;
  AccountRequest& operator=(AccountRequest&&) = default;
  ~AccountRequest();
};

// A venue's answer: any status; the body as text with invalid UTF-8 replaced by U+FFFD.
struct AccountResponse {
  uint16_t status = 0;
  std::vector<net::HttpHeader> headers;
  std::string body;
};

// Why a request failed; callers treat both alike ("could not reach the venue").
enum class AccountSendFailure : uint8_t {
  Refused = 0,    // the guard refused it; nothing left the machine
  Transport = 1,  // connection, TLS, time-out or protocol failure
};

// What the venue objects send through.
class AccountHttpClient {
 public:
  virtual ~AccountHttpClient() = default;
  virtual std::expected<AccountResponse, AccountSendFailure> send(const AccountRequest& request) const = 0;
};

// The only implementation: the guard, then one request under the time-out.
class GuardedAccountClient final : public AccountHttpClient {
 public:
  explicit GuardedAccountClient(std::chrono::nanoseconds timeout) : timeout_(timeout) {}
  std::expected<AccountResponse, AccountSendFailure> send(const AccountRequest& request) const override;

 private:
  std::chrono::nanoseconds timeout_;
};

// True when the guard lets the address through: its path (ASCII lower-cased, as
// written) names no money-moving area, and it is HTTPS or plain HTTP to the loopback host.
bool account_url_allowed(std::string_view url);

// Bytes as text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Overwrites a text's bytes in a way the compiler keeps.
void secure_wipe(void* p, size_t n);
inline void secure_wipe(std::string& s) {
  secure_wipe(s.data(), s.size());
}

}  // namespace qx::venue_api
