#pragma once
// Read-only API-key tests and account calls for Kraken, Coinbase Exchange and
// Binance.US. Every operation builds one request and hands it to the guarded
// account client, which refuses anything that could move money. Results and
// failures are values with a ready user text; keys, secrets and signatures
// never appear in any text.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "venue_api/account_client.hpp"
#include "venue_api/venue_decimal.hpp"

namespace qx::venue_keytest {

using venue_api::AccountHttpClient;
using venue_api::AccountRequest;
using venue_api::VenueDecimal;

// One input of the key form.
struct KeyField {
  std::string_view name;
  std::string_view label;
  std::string_view help;
  bool secret = false;
};

struct VenueInfo {
  std::string_view id;
  std::string_view display_name;
  std::string_view description;
  std::string_view trading_rules_source;
  std::string_view rate_limits;
  std::string_view key_setup_help;
  std::string_view protection_note;
  std::string_view replace_note;
  std::vector<KeyField> key_fields;
  std::vector<uint8_t> order_kinds;
  std::vector<uint8_t> time_in_force;
  uint32_t venue_option_tag = 0;
  uint32_t venue_option_value = 0;
  uint8_t capabilities[14] = {};
};

// The user's key for one call; wiped when destroyed.
struct ApiCredentials {
  std::string key;
  std::string secret;
  std::string passphrase;
  ~ApiCredentials();
};

enum class KeyTestVerdict : uint8_t {
  Works = 0,
  WrongKey = 1,
  NoPermission = 2,
  IpRefused = 3,
  ClockOff = 4,
  Refused = 5,
  Unreachable = 6,
};

// Permission values: 0 no, 1 yes, 2 not reported.
struct KeyTestResult {
  std::string message;
  uint8_t can_withdraw = 2;
  uint8_t can_trade = 2;
  KeyTestVerdict verdict = KeyTestVerdict::Refused;
};

enum class AccountErrorKind : uint8_t {
  InsufficientBalance = 0,
  BelowMinimum = 1,
  BadPrice = 2,
  BadSize = 3,
  TooManyRequests = 4,
  ClockOff = 5,
  WrongKey = 6,
  KeyRefused = 7,
  IpNotAllowed = 8,
  UnknownPair = 9,
  UnknownOrder = 10,
  DuplicateOrder = 11,
  MakerWouldTrade = 12,
  OrderRefused = 13,
  ServerError = 14,
  Unreachable = 15,
  NotOffered = 16,
  Unreadable = 17,
};

struct AccountError {
  std::optional<int64_t> code;
  std::string message;
  AccountErrorKind kind = AccountErrorKind::Unreadable;
};

struct VenueBalance {
  VenueDecimal free;
  VenueDecimal locked;
  std::string asset;
};

struct SymbolRules {
  std::string symbol, base_asset, quote_asset;
  bool trading = false;
  VenueDecimal tick_size, min_price, max_price, step_size, min_qty, max_qty, min_notional;
};

// The balance call's inputs.
struct BalancesCall {
  const ApiCredentials& credentials;
  const AccountHttpClient& client;
  uint64_t now_ms = 0;
};

class VenueAccount {
 public:
  virtual ~VenueAccount() = default;
  virtual const VenueInfo& info() const = 0;
  // The signed account request, or verdict 1 when the secret cannot be used.
  virtual std::expected<AccountRequest, KeyTestResult> sign_request(const ApiCredentials& c, uint64_t now_ms) const = 0;
  virtual KeyTestResult read_key_reply(uint16_t status, std::string_view body) const = 0;
  // Signs, sends and reads: the whole key test.
  KeyTestResult test_key(const ApiCredentials& c, const AccountHttpClient& client, uint64_t now_ms) const;
  // Venue clock minus local clock, in milliseconds.
  virtual std::expected<int64_t, AccountError> server_time_offset(const AccountHttpClient& client) const = 0;
  virtual std::expected<std::vector<SymbolRules>, AccountError> trading_rules(
      const AccountHttpClient& client, const std::vector<std::string>& symbols) const;
  virtual std::expected<std::vector<VenueBalance>, AccountError> balances(const BalancesCall& call) const;
  virtual AccountError read_error_reply(uint16_t status, std::string_view body) const = 0;
  const std::string& base() const { return base_; }

 protected:
  explicit VenueAccount(std::string base) : base_(std::move(base)) {}
  std::string base_;
};

struct CatalogueEntry {
  std::shared_ptr<const VenueAccount> account;
  std::shared_ptr<const void> extra;  // always absent here
};

class VenueCatalogue {
 public:
  // Replaces the entry with the same id in place, else appends.
  void add(std::shared_ptr<const VenueAccount> account);
  const std::vector<CatalogueEntry>& entries() const { return entries_; }

 private:
  std::vector<CatalogueEntry> entries_;
};

// binanceus, coinbase, kraken, on their public HTTPS addresses.
VenueCatalogue build_venue_catalogue();

// The venue objects on any base address (tests point them at a local mock).
std::shared_ptr<const VenueAccount> make_kraken_account(std::string base);
std::shared_ptr<const VenueAccount> make_coinbase_account(std::string base);
std::shared_ptr<const VenueAccount> make_binanceus_account(std::string base);

// Letters, digits and "-._~" kept; every other byte as %XX.
std::string keytest_percent_encode(std::string_view text);
// The lower-cased "msg" (else "message") text of a JSON object reply, or "".
std::string reply_error_text(std::string_view body);

// Signing primitives, exposed for the venues' published examples.
// base64(HMAC-SHA-512(secret, path + SHA-256(nonce + body))).
std::string kraken_api_sign(std::string_view path, std::string_view nonce, std::string_view body,
                            std::span<const uint8_t> secret);
// 64 lower-case hex characters of HMAC-SHA-256(secret, payload).
std::string binance_hmac_hex(std::string_view payload, std::string_view secret);
// HMAC-SHA-256 / SHA-512 whose key blocks, pads and hash states are wiped before returning.
std::array<uint8_t, 32> hmac_sha256_wiped(std::span<const uint8_t> key, std::span<const uint8_t> message);
std::array<uint8_t, 64> hmac_sha512_wiped(std::span<const uint8_t> key, std::span<const uint8_t> message);

}  // namespace qx::venue_keytest
