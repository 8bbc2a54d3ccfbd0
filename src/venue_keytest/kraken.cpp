/*
 * Signs a balance request for Kraken, turns the reply into a verdict with a text for the user, and
 * measures how far the venue's clock is from the local one. sign_request puts one nonce into the
 * body and passes both to kraken_api_sign, since the signature covers the exact bytes that are
 * sent. read_key_reply judges the answer to that request, while a failed call for the time goes
 * through read_error_reply. The account class adds no fields of its own and its methods are const,
 * so a call leaves nothing behind for the next one.
 */
#include "net/base64.hpp"
#include "net/digest.hpp"
#include "venue_keytest/detail.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::venue_keytest {
namespace {

using venue_api::secure_wipe;

const VenueInfo& kraken_info() {
  // Built on the first call and kept until the program ends, so references handed out by info()
  // stay valid.
  static const VenueInfo info = [] {
    VenueInfo i;
    i.id = "kraken";
    i.display_name = "Kraken";
    i.description = "Kraken spot API keys.";
    i.trading_rules_source = "not built yet";
    i.rate_limits = "not checked yet";
    i.key_setup_help =
        "On Kraken open Security, API and create a key. Give it Query funds. Add order permissions only if you will "
        "trade from Ostrevo. Never give it Withdraw funds. Add an IP restriction if the page offers it.";
    i.key_fields = {{"key", "API key", "The key from the Kraken API page.", false},
                    {"secret", "API secret", "A long text that ends with = or ==.", true}};
    i.order_kinds = {0, 1};
    i.time_in_force = {0};
    i.venue_option_tag = 0;
    const uint8_t caps[14] = {0, 0, 0, 1, 0, 0, 1, 0, 36, 0, 0, 2, 3, 4};
    // Copies all 14 entries, so the array in VenueInfo must have room for at least that many.
    std::copy(std::begin(caps), std::end(caps), i.capabilities);
    return i;
  }();
  return info;
}

std::string refused(std::string_view reason) {
  return "Kraken did not accept the request (" + std::string(reason) + "). Try again later.";
}

// Overrides neither trading_rules nor balances, so those calls get the base class's "does not
// offer" answer.
class KrakenAccount final : public VenueAccount {
 public:
  explicit KrakenAccount(std::string base) : VenueAccount(std::move(base)) {}
  const VenueInfo& info() const override { return kraken_info(); }

  std::expected<AccountRequest, KeyTestResult> sign_request(const ApiCredentials& c, uint64_t now_ms) const override {
    // Decoding comes first, so a badly copied secret gives a verdict without any request being
    // built.
    auto secret = net::base64_decode(c.secret);
    if (!secret) {
      KeyTestResult r;
      r.verdict = KeyTestVerdict::WrongKey;
      r.message =
          "The secret does not look right. A Kraken secret is a long text that ends with = or ==. Copy it again.";
      return std::unexpected(std::move(r));
    }
    // The same text must go into the body and the signature: 1616492376594 gives the body
    // "nonce=1616492376594".
    const std::string nonce = std::to_string(now_ms);
    AccountRequest req;
    req.body = "nonce=" + nonce;
    // The signed path leaves out base_, so another host does not change the signature.
    std::string sign = kraken_api_sign("/0/private/Balance", nonce, *req.body, *secret);
    // Freeing the vector would not clear its bytes, so the decoded secret is overwritten once the
    // signature exists.
    secure_wipe(secret->data(), secret->size());
    req.url = base_ + "/0/private/Balance";
    req.headers = {{"API-Key", c.key}, {"API-Sign", sign}};
    // The header must hold its own copy by now, because this clears the local text.
    secure_wipe(sign);
    req.method = "POST";
    req.content_type = "application/x-www-form-urlencoded";
    return req;
  }

  KeyTestResult read_key_reply(uint16_t status, std::string_view body) const override {
    auto v = detail::reply_json(body);
    std::vector<std::string> errors;
    if (v && v->is_object()) {
      // Kraken lists errors in the body even with HTTP 200. Entries that are not text are skipped,
      // so [1,2] counts as no error, but an empty text still counts as one.
      if (const core::JsonValue* e = core::json_object_get(*v, "error"); e && e->is_array()) {
        for (const core::JsonValue& x : e->arr)
          if (x.is_string()) errors.push_back(detail::lower(x.s));
      }
    }
    // The errors were lowered above, so the words passed in must be lower case too.
    auto any = [&](std::initializer_list<std::string_view> words) {
      for (const std::string& e : errors)
        for (std::string_view w : words)
          if (e.find(w) != std::string::npos) return true;
      return false;
    };
    KeyTestResult r;
    // Past this block v holds a value, which the code below relies on when it dereferences v.
    if (status < 200 || status > 299 || !v || !errors.empty()) {
      if (any({"invalid key", "invalid signature"})) {
        r.verdict = KeyTestVerdict::WrongKey;
        r.message = "Kraken says the key or the secret is wrong. Copy both again from the key page, with no spaces.";
      } else if (any({"permission denied"})) {
        r.verdict = KeyTestVerdict::NoPermission;
        r.message =
            "The key is valid but does not have the permission to see balances. Turn on Query funds on the key page.";
      } else if (any({"nonce"})) {
        r.verdict = KeyTestVerdict::ClockOff;
        r.message =
            "Kraken did not accept the request time. Set the Windows clock to update automatically, then test again. "
            "(If you use this key in another program too, give each program its own key.)";
      } else if (any({"ip"}) && any({"not allowed", "restrict", "whitelist"})) {
        // "ip" is short enough to sit inside other words, so a second phrase is required. The two
        // may come from different entries of the error list.
        r.verdict = KeyTestVerdict::IpRefused;
        r.message =
            "Kraken says this IP address is not allowed for the key. Add it on the key page, or remove the IP limit.";
      } else if (any({"rate limit", "too many"}) || status == 429) {
        r.verdict = KeyTestVerdict::Refused;
        r.message = refused("too many requests");
      } else {
        r.verdict = KeyTestVerdict::Refused;
        // The status can be 200 here, for a body that is not JSON or an error text matched by no
        // branch above.
        r.message = refused("HTTP " + std::to_string(status));
      }
      return r;
    }
    // The presence of "result" is enough: an account with no funds sends an empty object and still
    // passes.
    if (v->is_object() && core::json_object_get(*v, "result")) {
      r.verdict = KeyTestVerdict::Works;
      r.message =
          "It works. Kraken accepted the key and Ostrevo could read the account. This exchange does not tell us "
          "whether "
          "the key can withdraw: check on its key page that withdrawals are off.";
    } else {
      r.verdict = KeyTestVerdict::Refused;
      r.message = refused("the reply was not a balance");
    }
    return r;
  }

  std::expected<int64_t, AccountError> server_time_offset(const AccountHttpClient& client) const override {
    detail::TimeReading t = detail::time_request(*this, client, "/0/public/Time");
    if (!t.sent)
      return std::unexpected(
          AccountError{std::nullopt, detail::unreachable_call_text("Kraken"), AccountErrorKind::Unreachable});
    if (t.status < 200 || t.status > 299) return std::unexpected(read_error_reply(t.status, t.body));
    const AccountError unreadable{std::nullopt, "Kraken sent a time this app could not read.",
                                  AccountErrorKind::Unreadable};
    auto v = detail::reply_json(t.body);
    if (!v) return std::unexpected(unreadable);
    const core::JsonValue* u = core::json_get_path(*v, "result.unixtime");
    // A quoted number such as "1" is refused here, before the conversion.
    if (!u || !u->is_number()) return std::unexpected(unreadable);
    auto secs = core::json_as_i64(*u);
    int64_t ms;
    // 9223372036854776 seconds times 1000 is just above the int64 maximum, so the multiplication
    // reports overflow and the time counts as unreadable.
    if (!secs || *secs <= 0 || __builtin_mul_overflow(*secs, int64_t{1000}, &ms)) return std::unexpected(unreadable);
    // The venue sends whole seconds, so its real clock is 0 to 999 ms further on. Adding 500 aims
    // at the middle.
    auto off = detail::offset_ms(ms, t.t0, t.half, 500);
    if (!off) return std::unexpected(unreadable);
    return *off;
  }

  AccountError read_error_reply(uint16_t status, std::string_view body) const override {
    return detail::key_refusal_to_error(*this, status, body, true);
  }
};

}  // namespace

// The result is base64 of HMAC-SHA512 over the path followed by SHA-256 of nonce and body. The
// secret must be decoded already.
std::string kraken_api_sign(std::string_view path, std::string_view nonce, std::string_view body,
                            std::span<const uint8_t> secret) {
  net::Sha256 st;
  net::sha256_update(st, nonce);
  net::sha256_update(st, body);
  net::Digest32 digest = net::sha256_finish(st);
  std::vector<uint8_t> message(path.begin(), path.end());
  // The 32 digest bytes go in raw, not as hex; otherwise the venue would compute another
  // signature.
  message.insert(message.end(), digest.begin(), digest.end());
  auto mac = hmac_sha512_wiped(secret, message);
  std::string out;
  net::base64_encode_append(std::span<const uint8_t>(mac.data(), mac.size()), out);
  secure_wipe(mac.data(), mac.size());
  return out;
}

// The paths start with "/", so the base must come without a slash at its end.
std::shared_ptr<const VenueAccount> make_kraken_account(std::string base) {
  return std::make_shared<KrakenAccount>(std::move(base));
}

}  // namespace qx::venue_keytest
