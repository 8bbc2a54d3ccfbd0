/*
 * Holds the steps the venues share: HMAC with wiping, reply parsing, clock measurement, error
 * mapping and the list of venues. VenueAccount::test_key fixes the sequence of sign, send and
 * read, and leaves signing and reading to virtual methods. A clock check takes two steps:
 * time_request records local times around a call, then offset_ms combines them with the venue's
 * time. Apart from the entries kept in a VenueCatalogue, the functions share no state.
 */
#include <chrono>
#include <cstring>

#include "net/conn.hpp"
#include "core/json.hpp"
#include "net/digest.hpp"
#include "venue_keytest/detail.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::venue_keytest {

using venue_api::secure_wipe;

// Each object wipes its own strings. Declaring this destructor also suppresses the implicit move
// operations, so std::move on credentials makes a copy, and both objects then wipe themselves.
ApiCredentials::~ApiCredentials() {
  secure_wipe(key);
  secure_wipe(secret);
  secure_wipe(passphrase);
}

namespace {

// Standard HMAC: hash(outer pad + hash(inner pad + message)). kBlock and kOut must be the block
// and digest sizes of the hash passed in, and a default-constructed State must be ready for
// update.
template <size_t kBlock, size_t kOut, class State, class Update, class Finish, class Hash>
std::array<uint8_t, kOut> hmac_wiped(std::span<const uint8_t> key, std::span<const uint8_t> message, Update update,
                                     Finish finish, Hash hash) {
  // Zero filling supplies the key padding. With a 64-byte block, a 32-byte key is followed by 32
  // zeros, a 64-byte key is used whole, and a 100-byte key is first replaced by its digest.
  uint8_t k0[kBlock] = {};
  if (key.size() > kBlock) {
    auto d = hash(key);
    std::memcpy(k0, d.data(), d.size());
    secure_wipe(d.data(), d.size());
  } else if (!key.empty()) {
    std::memcpy(k0, key.data(), key.size());
  }
  uint8_t pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k0[i] ^ 0x36;
  State inner;
  update(inner, std::span<const uint8_t>(pad, kBlock));
  update(inner, message);
  auto inner_digest = finish(inner);
  // The pad buffer is reused, so the inner hash must have consumed it first; k0 has to survive
  // until this point.
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k0[i] ^ 0x5c;
  State outer;
  update(outer, std::span<const uint8_t>(pad, kBlock));
  update(outer, std::span<const uint8_t>(inner_digest.data(), inner_digest.size()));
  auto out = finish(outer);
  std::array<uint8_t, kOut> result;
  std::memcpy(result.data(), out.data(), kOut);
  // Everything derived from the key is wiped after the result has been copied out. The returned
  // array is left for the caller to wipe.
  secure_wipe(k0, sizeof k0);
  secure_wipe(pad, sizeof pad);
  secure_wipe(inner_digest.data(), inner_digest.size());
  secure_wipe(out.data(), out.size());
  secure_wipe(&inner, sizeof inner);
  secure_wipe(&outer, sizeof outer);
  return result;
}

}  // namespace

std::array<uint8_t, 32> hmac_sha256_wiped(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  return hmac_wiped<64, 32, net::Sha256>(
      key, message, [](net::Sha256& s, std::span<const uint8_t> b) { net::sha256_update(s, b); },
      [](net::Sha256& s) { return net::sha256_finish(s); }, [](std::span<const uint8_t> b) { return net::sha256(b); });
}

std::array<uint8_t, 64> hmac_sha512_wiped(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  return hmac_wiped<128, 64, net::Sha512>(
      key, message, [](net::Sha512& s, std::span<const uint8_t> b) { net::sha512_update(s, b); },
      [](net::Sha512& s) { return net::sha512_finish(s); }, [](std::span<const uint8_t> b) { return net::sha512(b); });
}

std::string keytest_percent_encode(std::string_view text) { return net::percent_encode_component(text); }

std::optional<core::JsonValue> detail::reply_json(std::string_view body) {
  auto v = core::json_parse(body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Changes ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97). Bytes of multi-byte
// UTF-8 characters lie outside the range and stay as they are.
std::string detail::lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string reply_error_text(std::string_view body) {
  auto v = detail::reply_json(body);
  if (!v || !v->is_object()) return {};
  const core::JsonValue* m = core::json_object_get(*v, "msg");
  // "message" is tried only when "msg" is absent; a "msg" that is empty or not a string gives ""
  // without a second look.
  if (!m) m = core::json_object_get(*v, "message");
  if (!m || !m->is_string() || m->s.empty()) return {};
  return detail::lower(m->s);
}

uint64_t detail::local_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 gives a negative count, which would become a huge unsigned number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string detail::unreachable_test_text(std::string_view name) {
  return "Could not reach " + std::string(name) +
         ". Check your internet connection (and any firewall or VPN) and test again.";
}

std::string detail::unreachable_call_text(std::string_view name) {
  return "Could not reach " + std::string(name) +
         ". Check your internet connection (and any firewall or VPN) and try again.";
}

std::optional<int64_t> detail::json_code(const core::JsonValue& v) {
  if (!v.is_object()) return std::nullopt;
  const core::JsonValue* c = core::json_object_get(v, "code");
  if (!c) return std::nullopt;
  return core::json_as_i64(*c);
}

// Estimates the local time at which the venue answered as the middle of the round trip. Sent at
// 1000 and answered at 1200, half is 100 and the estimate is 1100.
detail::TimeReading detail::time_request(const VenueAccount& account, const AccountHttpClient& client,
                                         std::string_view path) {
  TimeReading r;
  r.t0 = local_now_ms();
  AccountRequest req;
  req.url = account.base() + std::string(path);
  auto resp = client.send(req);
  // sent stays false, so callers must test it before reading status or body.
  if (!resp) return r;
  r.sent = true;
  const uint64_t t1 = local_now_ms();
  // The system clock can be set back during the call; zero then avoids an unsigned wrap.
  r.half = t1 < r.t0 ? 0 : (t1 - r.t0) / 2;
  r.status = resp->status;
  r.body = std::move(resp->body);
  return r;
}

// A positive result means the venue is ahead: venue 1500, t0 1000, half 100 and extra 0 give 400.
std::optional<int64_t> detail::offset_ms(int64_t venue_ms, uint64_t t0, uint64_t half, int64_t extra) {
  // Hostile server times must not overflow: every step is checked.
  uint64_t local;
  // Limiting the sum to INT64_MAX keeps the signed cast below exact.
  if (__builtin_add_overflow(t0, half, &local) || local > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t v;
  if (__builtin_add_overflow(venue_ms, extra, &v)) return std::nullopt;
  int64_t out;
  if (__builtin_sub_overflow(v, static_cast<int64_t>(local), &out)) return std::nullopt;
  return out;
}

KeyTestResult VenueAccount::test_key(const ApiCredentials& c, const AccountHttpClient& client, uint64_t now_ms) const {
  auto req = sign_request(c, now_ms);
  // The signing error is already a complete result with its user text, so it is returned without
  // any network call.
  if (!req) return std::move(req.error());
  auto resp = client.send(*req);
  if (!resp) {
    KeyTestResult r;
    r.verdict = KeyTestVerdict::Unreachable;
    r.message = detail::unreachable_test_text(info().display_name);
    return r;
  }
  return read_key_reply(resp->status, resp->body);
}

// Default for venues that do not override it, CoinbaseAccount among them; callers get NotOffered
// as an ordinary error value.
std::expected<std::vector<SymbolRules>, AccountError> VenueAccount::trading_rules(
    const AccountHttpClient&, const std::vector<std::string>&) const {
  return std::unexpected(
      AccountError{std::nullopt, "This exchange does not offer trading rules here.", AccountErrorKind::NotOffered});
}

std::expected<std::vector<VenueBalance>, AccountError> VenueAccount::balances(const BalancesCall&) const {
  return std::unexpected(
      AccountError{std::nullopt, "This exchange does not offer balances here.", AccountErrorKind::NotOffered});
}

// Translates the venue's own verdict into an error kind and keeps its message. Since
// read_error_reply may call this, read_key_reply must not call read_error_reply, or the two would
// recurse without end.
AccountError detail::key_refusal_to_error(const VenueAccount& v, uint16_t status, std::string_view body,
                                          bool rate_limit_words) {
  const KeyTestResult k = v.read_key_reply(status, body);
  AccountError e;
  e.message = k.message;
  switch (k.verdict) {
    case KeyTestVerdict::WrongKey:
      e.kind = AccountErrorKind::WrongKey;
      break;
    case KeyTestVerdict::NoPermission:
      e.kind = AccountErrorKind::KeyRefused;
      break;
    case KeyTestVerdict::IpRefused:
      e.kind = AccountErrorKind::IpNotAllowed;
      break;
    case KeyTestVerdict::ClockOff:
      e.kind = AccountErrorKind::ClockOff;
      break;
    default:
      // Verdicts without a kind of their own are split by status: 429 gives TooManyRequests, 404
      // Unreadable and 503 ServerError. The optional word search covers the whole body, not just
      // its message field.
      if (status == 429 || (rate_limit_words && lower(std::string(body)).find("rate limit") != std::string::npos))
        e.kind = AccountErrorKind::TooManyRequests;
      else if (status < 500)
        e.kind = AccountErrorKind::Unreadable;
      else
        e.kind = AccountErrorKind::ServerError;
  }
  return e;
}

// Ids are compared by content, and a replaced venue keeps its position. The account must not be
// null, since its info is read during the search. Appending may move the entries, so references
// into entries() should not be held across a call.
void VenueCatalogue::add(std::shared_ptr<const VenueAccount> account) {
  for (CatalogueEntry& e : entries_) {
    if (e.account->info().id == account->info().id) {
      e = CatalogueEntry{std::move(account), nullptr};
      return;
    }
  }
  entries_.push_back(CatalogueEntry{std::move(account), nullptr});
}

// The order of these calls is the order of entries().
VenueCatalogue build_venue_catalogue() {
  VenueCatalogue c;
  c.add(make_binanceus_account("https://api.binance.us"));
  c.add(make_coinbase_account("https://api.exchange.coinbase.com"));
  c.add(make_kraken_account("https://api.kraken.com"));
  return c;
}

}  // namespace qx::venue_keytest
