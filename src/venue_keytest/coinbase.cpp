/*
 * Signs one read-only request for the account list and turns its reply into either a key verdict
 * or balances. The base class's test_key runs sign_request, sends the result and hands the reply
 * to read_key_reply, while balances signs the same request and parses the rows itself. Failed time
 * and balance calls go through read_error_reply, which leads back to read_key_reply, so the
 * wording of refusals is decided in one place. The object holds only its base address and its
 * methods are const, so calls need no particular order.
 */
#include <cmath>

#include "net/base64.hpp"
#include "net/digest.hpp"
#include "venue_keytest/detail.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::venue_keytest {
namespace {

using venue_api::secure_wipe;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The text fields are views, which works because they point at string literals; text built at run
// time would need an owner.
const VenueInfo& coinbase_info() {
  static const VenueInfo info = [] {
    VenueInfo i;
    i.id = "coinbase";
    i.display_name = "Coinbase Exchange";
    i.description =
        "Coinbase Exchange API keys (key, secret and passphrase). Coinbase Advanced Trade keys are a different kind "
        "and "
        "are not supported yet.";
    i.trading_rules_source =
        "Coinbase Exchange product list (price grid, size grid, smallest and largest size, smallest market order)";
    i.rate_limits =
        "15 requests a second per key profile (this app uses half), fills 10 a second (half), 500 open orders per "
        "market";
    i.key_setup_help =
        "Use a Coinbase Exchange API key (key, secret and passphrase). Make a separate profile only for this app and "
        "make the key on that profile. Give it View. Add Trade only if you will trade from Ostrevo. Never give it "
        "Transfer or Withdraw. Limit it to your IP address. The sandbox (fake money) is a separate site with its own "
        "keys.";
    i.protection_note =
        "Coinbase Exchange protection orders (stops, linked pairs) are not built into this app. A stop or a target "
        "needs a person watching, or a plain limit order.";
    i.replace_note =
        "Coinbase Exchange cannot change an order. This app cancels the old order and then places the new one, so for "
        "a moment nothing rests. If the new order is refused, the old one is gone: place it again.";
    i.key_fields = {{"key", "API key", "The key from the Coinbase Exchange API page.", false},
                    {"secret", "API secret", "A long text that ends with = or ==.", true},
                    {"passphrase", "Passphrase", "The passphrase you chose when you made the key.", true}};
    i.order_kinds = {0, 1};
    i.time_in_force = {0, 1, 2};
    i.venue_option_tag = 2;
    // The length must equal that of VenueInfo::capabilities, because std::copy does not check the
    // room in the target.
    const uint8_t caps[14] = {1, 0, 0, 1, 0, 0, 1, 1, 36, 0, 2, 2, 3, 4};
    std::copy(std::begin(caps), std::end(caps), i.capabilities);
    return i;
  }();
  return info;
}

std::string refused(std::string_view reason) {
  return "Coinbase Exchange did not accept the request (" + std::string(reason) + "). Try again later.";
}

// Case-sensitive, so the words passed in must be lower case to match text from reply_error_text.
bool has(const std::string& s, std::string_view w) {
  return s.find(w) != std::string::npos;
}

class CoinbaseAccount final : public VenueAccount {
 public:
  explicit CoinbaseAccount(std::string base) : VenueAccount(std::move(base)) {}
  const VenueInfo& info() const override { return coinbase_info(); }

  // Returns a finished request, or a WrongKey result when the secret is not valid base64; in that
  // case nothing is sent.
  std::expected<AccountRequest, KeyTestResult> sign_request(const ApiCredentials& c, uint64_t now_ms) const override {
    // Division drops the milliseconds: 1700000000999 becomes "1700000000". The same string goes
    // into the signed text and the timestamp header, since the two must agree for the signature to
    // match.
    const std::string ts = std::to_string(now_ms / 1000);
    auto secret = net::base64_decode(c.secret);
    if (!secret) {
      KeyTestResult r;
      r.verdict = KeyTestVerdict::WrongKey;
      r.message =
          "The secret does not look right. A Coinbase Exchange secret is a long text that ends with = or ==. Copy it "
          "again.";
      return std::unexpected(std::move(r));
    }
    // Signed text is timestamp, method and path joined without separators. The path must stay
    // identical to the one added to base_ below; the host is not part of it.
    const std::string prehash = ts + "GET" + "/accounts";
    auto mac = hmac_sha256_wiped(*secret, net::as_bytes(prehash));
    // The decoded secret is needed only for the HMAC, so it is wiped at once, as are the raw and
    // encoded signatures after their last use.
    secure_wipe(secret->data(), secret->size());
    std::string sign;
    net::base64_encode_append(std::span<const uint8_t>(mac.data(), mac.size()), sign);
    secure_wipe(mac.data(), mac.size());
    AccountRequest req;
    req.url = base_ + "/accounts";
    req.headers = {{"CB-ACCESS-KEY", c.key},
                   {"CB-ACCESS-SIGN", sign},
                   {"CB-ACCESS-TIMESTAMP", ts},
                   {"CB-ACCESS-PASSPHRASE", c.passphrase}};
    secure_wipe(sign);
    return req;
  }

  KeyTestResult read_key_reply(uint16_t status, std::string_view body) const override {
    KeyTestResult r;
    if (status < 200 || status > 299) {
      // Empty when the body is not a JSON object with a usable message; then only the status
      // decides.
      const std::string d = reply_error_text(body);
      // Message words are tested before the status because one status can have several causes. A
      // 401 saying "request timestamp expired" gives ClockOff here, while a 401 without a known
      // word falls through to WrongKey.
      if (has(d, "passphrase") || has(d, "invalid api key") || has(d, "invalid signature")) {
        r.verdict = KeyTestVerdict::WrongKey;
        r.message =
            "Coinbase says the key, the secret or the passphrase is wrong. Check all three, with no spaces. The "
            "passphrase is the one you chose when you made the key.";
      } else if (has(d, "timestamp")) {
        r.verdict = KeyTestVerdict::ClockOff;
        r.message =
            "The clock of this computer is off by too much for Coinbase. Set the Windows clock to update "
            "automatically, then test again.";
      } else if (has(d, "ip") && (has(d, "not allowed") || has(d, "whitelist") || has(d, "address"))) {
        // "ip" also occurs inside longer words such as "multiple", hence the second word. This
        // case must precede the 403 test, or an address refusal sent with 403 would be reported as
        // a missing permission.
        r.verdict = KeyTestVerdict::IpRefused;
        r.message =
            "Coinbase says this IP address is not on the key's list. Add it on the key page, or remove the IP limit.";
      } else if (status == 403 || has(d, "permission") || has(d, "forbidden")) {
        r.verdict = KeyTestVerdict::NoPermission;
        r.message = "The key is valid but does not have the View permission. Turn it on on the key page.";
      } else if (status == 429) {
        r.verdict = KeyTestVerdict::Refused;
        r.message = refused("too many requests");
      } else if (status == 401) {
        r.verdict = KeyTestVerdict::WrongKey;
        r.message = "Coinbase says the key is wrong. Check the key, the secret and the passphrase.";
      } else {
        r.verdict = KeyTestVerdict::Refused;
        r.message = refused("HTTP " + std::to_string(status));
      }
      return r;
    }
    auto v = detail::reply_json(body);
    // A success status is not enough: the body must be an array, though an empty one passes.
    // can_trade and can_withdraw keep their default of 2, not reported.
    if (v && v->is_array()) {
      r.verdict = KeyTestVerdict::Works;
      r.message =
          "It works. Coinbase Exchange accepted the key and Ostrevo could read the account. This exchange does not "
          "tell us whether the key can withdraw: check on its key page that withdrawals are off.";
    } else {
      r.verdict = KeyTestVerdict::Refused;
      r.message = refused("the reply was not an account list");
    }
    return r;
  }

  // Needs no credentials. The result is positive when the venue's clock is ahead of the local one.
  std::expected<int64_t, AccountError> server_time_offset(const AccountHttpClient& client) const override {
    detail::TimeReading t = detail::time_request(*this, client, "/time");
    if (!t.sent)
      return std::unexpected(AccountError{std::nullopt, detail::unreachable_call_text("Coinbase Exchange"),
                                          AccountErrorKind::Unreachable});
    if (t.status < 200 || t.status > 299) return std::unexpected(read_error_reply(t.status, t.body));
    const AccountError unreadable{std::nullopt, "Coinbase sent a time this app could not read.",
                                  AccountErrorKind::Unreadable};
    auto v = detail::reply_json(t.body);
    if (!v || !v->is_object()) return std::unexpected(unreadable);
    const core::JsonValue* e = core::json_object_get(*v, "epoch");
    if (!e || !e->is_number()) return std::unexpected(unreadable);
    const double secs = e->is_int() ? static_cast<double>(e->i) : e->f;
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // It also makes the cast of a negative integer to unsigned below impossible.
    if (!(secs > 0)) return std::unexpected(unreadable);
    // Whole milliseconds; the fraction is dropped and values above the range saturate.
    uint64_t venue_ms;
    // Integers are scaled without going through double, which keeps them exact: 1700000000 becomes
    // 1700000000000.
    if (e->is_int()) {
      if (__builtin_mul_overflow(static_cast<uint64_t>(e->i), uint64_t{1000}, &venue_ms)) venue_ms = UINT64_MAX;
    } else {
      const double ms = secs * 1000.0;
      // Converting a double that does not fit uint64_t is undefined behaviour, so the bound is
      // tested before the cast.
      venue_ms = ms >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(ms);
    }
    // Saturated values end here as unreadable, and whatever passes fits the signed cast below.
    if (venue_ms > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(unreadable);
    auto off = detail::offset_ms(static_cast<int64_t>(venue_ms), t.t0, t.half, 0);
    if (!off) return std::unexpected(unreadable);
    return *off;
  }

  // Returns the whole list or an error, never part of a list: one malformed row rejects the reply,
  // so a missing asset cannot be mistaken for a zero balance.
  std::expected<std::vector<VenueBalance>, AccountError> balances(const BalancesCall& call) const override {
    auto req = sign_request(call.credentials, call.now_ms);
    // The only failure of sign_request is an unusable secret, so the kind is fixed and its user
    // text is passed on.
    if (!req) return std::unexpected(AccountError{std::nullopt, req.error().message, AccountErrorKind::WrongKey});
    auto resp = call.client.send(*req);
    if (!resp)
      return std::unexpected(AccountError{std::nullopt, detail::unreachable_call_text("Coinbase Exchange"),
                                          AccountErrorKind::Unreachable});
    if (resp->status < 200 || resp->status > 299) return std::unexpected(read_error_reply(resp->status, resp->body));
    const AccountError unreadable{std::nullopt, "Coinbase sent an account list this app could not read.",
                                  AccountErrorKind::Unreadable};
    auto v = detail::reply_json(resp->body);
    if (!v || !v->is_array()) return std::unexpected(unreadable);
    std::vector<VenueBalance> out;
    for (const core::JsonValue& el : v->arr) {
      if (!el.is_object()) return std::unexpected(unreadable);
      const core::JsonValue* cur = core::json_object_get(el, "currency");
      const core::JsonValue* avail = core::json_object_get(el, "available");
      const core::JsonValue* hold = core::json_object_get(el, "hold");
      if (!cur || !cur->is_string() || !avail || !avail->is_string() || !hold || !hold->is_string())
        return std::unexpected(unreadable);
      auto a = venue_api::venue_decimal_parse(avail->s);
      auto h = venue_api::venue_decimal_parse(hold->s);
      if (!a || !h) return std::unexpected(unreadable);
      // Skips a row only when both amounts are zero; available 0 with hold 5 is kept. The test
      // follows parsing, so unreadable amounts still fail the call.
      if (a->value == 0 && h->value == 0) continue;
      out.push_back(VenueBalance{*a, *h, cur->s});
    }
    return out;
  }

  // The false argument leaves the body unsearched for "rate limit", so only status 429 can become
  // TooManyRequests.
  AccountError read_error_reply(uint16_t status, std::string_view body) const override {
    return detail::key_refusal_to_error(*this, status, body, false);
  }
};

}  // namespace

// The base must not end with a slash, because paths such as "/accounts" are appended to it
// unchanged.
std::shared_ptr<const VenueAccount> make_coinbase_account(std::string base) {
  return std::make_shared<CoinbaseAccount>(std::move(base));
}

}  // namespace qx::venue_keytest
