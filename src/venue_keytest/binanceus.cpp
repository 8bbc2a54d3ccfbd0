/*
 * Connects the app to a Binance.US spot account: it tests an API key, measures the clock offset
 * and reads trading rules and balances. Callers get a const VenueAccount from the factory at the
 * end and pass in the HTTP client and credentials, so the methods here keep nothing between calls.
 * Account reads go through sign_request, which signs its query with binance_hmac_hex; the server
 * time and the trading rules are asked for without a key. Failed calls end in classify, which
 * turns status, code and error text into one AccountErrorKind, while the key test has its own
 * mapping with advice about the key page.
 */
#include "net/base64.hpp"
#include "net/digest.hpp"
#include "venue_keytest/detail.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::venue_keytest {
namespace {

using venue_api::secure_wipe;

// The lambda fills the record once, on the first call; later calls return a reference to the same
// object, which lives until the program ends. Initialising a local static is thread safe, so no
// lock is needed.
const VenueInfo& binanceus_info() {
  static const VenueInfo info = [] {
    VenueInfo i;
    i.id = "binanceus";
    i.display_name = "Binance.US";
    i.description = "Binance.US serves customers in the United States (not every state).";
    i.trading_rules_source = "Binance.US exchangeInfo (price grid, size grid, minimum size, minimum order value)";
    i.rate_limits = "6,000 request weight a minute and 10 orders a second; an order pair counts as 2 orders";
    i.key_setup_help =
        "On Binance.US open Profile, API Management and create a key. Turn on Read. Turn on Trade only if you will "
        "trade from Ostrevo. Never turn on Withdraw. Limit the key to your IP address if the page offers it.";
    i.protection_note =
        "Binance.US reserves your coins for the first order you place, so a stop and a target can not rest as two "
        "separate orders. They rest together as ONE linked pair at Binance.US (called OCO): when one fills or is "
        "cancelled, Binance.US takes the other away. The pair stays there even if the app is closed. A stop or a "
        "target alone is a single order. Adding the second to a single order means cancelling it and placing the "
        "pair, so for a moment nothing rests; if the pair is refused the single order is put back.";
    i.replace_note =
        "Binance.US cancels a single order and places the new one in a single step. A stop or target that is part of "
        "a linked pair is moved by cancelling the pair and placing a new pair, so for a moment there is no "
        "protection; if the new pair is refused, the old one is put back.";
    i.key_fields = {{"key", "API key", "On the Binance.US key page this is called API Key.", false},
                    {"secret", "API secret", "Shown once when the key is made. Binance.US calls it Secret Key.", true}};
    i.order_kinds = {0, 1, 3, 5};
    i.time_in_force = {0, 1, 2};
    i.venue_option_tag = 1;
    i.venue_option_value = 2000;
    // Copied by position, so the order of the values matters and capabilities must have room for
    // all 14 of them.
    const uint8_t caps[14] = {1, 0, 1, 1, 0, 0, 1, 0, 32, 0, 1, 0, 1, 0};
    std::copy(std::begin(caps), std::end(caps), i.capabilities);
    return i;
  }();
  return info;
}

// The reason lands in parentheses in the middle of the sentence, so pass a short phrase without a
// full stop: "HTTP 400" gives "... did not accept the request (HTTP 400). Try again later."
std::string refused(std::string_view reason) {
  return "Binance.US did not accept the request (" + std::string(reason) + "). Try again later.";
}

// Both arguments are 0 for no, 1 for yes and any other value for unknown; perm in read_key_reply
// supplies 2. An unknown withdrawal right is spelled out so that the user checks it, whereas an
// unknown trade right adds no sentence.
std::string success_text(uint8_t can_withdraw, uint8_t can_trade) {
  std::string s = "It works. Binance.US accepted the key and Ostrevo could read the account.";
  if (can_withdraw == 0)
    s += " The key cannot withdraw.";
  else if (can_withdraw == 1)
    s += " Warning: this key is allowed to withdraw money. Ostrevo never needs that. Create a new key without "
         "withdrawal permission, then delete this one on the exchange.";
  else
    s +=
        " This exchange does not tell us whether the key can withdraw: check on its key page that withdrawals are off.";
  if (can_trade == 1)
    s += " The key can trade.";
  else if (can_trade == 0)
    s += " The key cannot trade (Trade is off on the key page).";
  return s;
}

// The first match wins, so the order of the tests is part of the result. Statuses and specific
// codes come first, then words in the error text, and the broad -2010 near the end. The venue's
// code, if there was one, is kept in the error whatever kind is chosen.
AccountError classify(uint16_t status, std::string_view body) {
  auto v = detail::reply_json(body);
  // Empty when the body is not readable JSON or carries no code. Every is() test then fails, and
  // the status and the text alone decide.
  const std::optional<int64_t> code = v ? detail::json_code(*v) : std::nullopt;
  const std::string d = reply_error_text(body);
  auto is = [&](std::initializer_list<int64_t> codes) {
    if (!code) return false;
    for (int64_t c : codes)
      if (*code == c) return true;
    return false;
  };
  auto has = [&](std::string_view w) { return d.find(w) != std::string::npos; };
  auto err = [&](AccountErrorKind k, std::string m) { return AccountError{code, std::move(m), k}; };
  using K = AccountErrorKind;
  // Must stay first: after a 5xx or -1007 an order may or may not have been taken. A later rule
  // that matched the text could report a definite refusal, and a caller might then place the order
  // twice.
  if ((status >= 500 && status <= 599) || is({-1007}))
    return err(K::ServerError,
               "Binance.US did not give a clear answer, so it is not known whether the order went through. Ostrevo "
               "will ask Binance.US before doing anything else.");
  if (status == 418 || status == 429 || is({-1015, -1003}))
    return err(K::TooManyRequests, "Binance.US says too many requests were sent. Wait a moment, then try again.");
  if (status == 404) return err(K::NotOffered, "Binance.US does not have this call at the address this app uses.");
  if (is({-2039, -2026, -2013, -2011}))
    return err(K::UnknownOrder, "Binance.US does not have that order (it may already be filled or cancelled).");
  if (is({-2014, -2008, -1022})) return err(K::WrongKey, "Binance.US says the key or the secret is wrong.");
  if (is({-2015}))
    return err(
        K::KeyRefused,
        "Binance.US refused the key: it may be limited to another IP address, or Trade is not turned on for it.");
  if (is({-1121})) return err(K::UnknownPair, "Binance.US does not know that trading pair.");
  if (is({-1021}))
    return err(K::ClockOff,
               "The clock of this computer is off by too much for Binance.US. Set the Windows clock to update "
               "automatically.");
  // From here the text decides, because -2010 covers many reasons. For example, -2010 with
  // "account has insufficient balance" becomes InsufficientBalance here and not the plain
  // OrderRefused below. The search is case sensitive and runs on the text as reply_error_text
  // returns it.
  if (has("insufficient balance") || has("insufficient"))
    return err(K::InsufficientBalance, "Not enough free balance for this order.");
  if (has("duplicate")) return err(K::DuplicateOrder, "Binance.US already has an order with this id.");
  if (has("min_notional") || has("notional"))
    return err(K::BelowMinimum, "The order is worth less than the smallest order Binance.US accepts for this pair.");
  if (has("lot_size") || has("market_lot_size"))
    return err(K::BadSize,
               "The size is not one Binance.US accepts for this pair (too small, too large, or not on its step).");
  if (has("price_filter") || has("percent_price"))
    return err(K::BadPrice,
               "The price is not one Binance.US accepts for this pair (not on its grid or too far from the market).");
  // Tested before the stop rule below. "order would immediately match and take" ends here, while
  // "order would trigger immediately" does not contain "would immediately" and goes on to the stop
  // rule.
  if (has("immediately match") || has("would immediately"))
    return err(K::MakerWouldTrade, "This maker-only order would have traded at once, so Binance.US refused it.");
  if (has("trigger") || has("stop price"))
    return err(K::BadPrice,
               "Binance.US refused the stop: it would trigger at once or is on the wrong side of the market.");
  // Reached with -2010 only when no wording above gave a closer reason; moving it up would hide
  // those reasons.
  if (is({-2010})) return err(K::OrderRefused, "Binance.US refused the order.");
  // The fallback for all that is left, such as a 400 with an unlisted code and unknown wording.
  // The code still travels in the error, though the message shows just the HTTP status.
  return err(K::Unreadable, "Binance.US answered with an error (HTTP " + std::to_string(status) + ").");
}

class BinanceUsAccount final : public VenueAccount {
 public:
  explicit BinanceUsAccount(std::string base) : VenueAccount(std::move(base)) {}
  const VenueInfo& info() const override { return binanceus_info(); }

  // Builds the signed account read. now_ms is in milliseconds and should be taken just before
  // sending, since the venue rejects a timestamp outside recvWindow, here 10000 ms. The secret
  // itself does not enter the request; the key goes in a header and the signature in the URL.
  std::expected<AccountRequest, KeyTestResult> sign_request(const ApiCredentials& c, uint64_t now_ms) const override {
    const std::string query = "timestamp=" + keytest_percent_encode(std::to_string(now_ms)) +
                              "&recvWindow=" + keytest_percent_encode("10000");
    // The signature covers the exact bytes of query, so the same string must go into the URL
    // unchanged, with the signature appended after it. Reordering or re-encoding a parameter after
    // this point makes the venue refuse the call.
    std::string sig = binance_hmac_hex(query, c.secret);
    AccountRequest req;
    req.url = base_ + "/api/v3/account?" + query + "&signature=" + sig;
    // Clears this local copy once the URL holds the signature; req.url still contains it, so the
    // URL should not be logged.
    secure_wipe(sig);
    req.headers = {{"X-MBX-APIKEY", c.key}};
    return req;
  }

  // Turns the answer to the signed account read into a verdict and a message for the user. Any
  // status outside 200 to 299 is a failure; a 2xx reply must still look like an account before the
  // key counts as working.
  KeyTestResult read_key_reply(uint16_t status, std::string_view body) const override {
    KeyTestResult r;
    auto v = detail::reply_json(body);
    if (status < 200 || status > 299) {
      // The venue's code is tried before the HTTP status because it says more: a 401 with -2015
      // gives the message with three possible causes, while a 401 without a known code gives the
      // plain wrong-key one.
      const std::optional<int64_t> code = v ? detail::json_code(*v) : std::nullopt;
      if (code && (*code == -2017 || *code == -2016)) {
        r.verdict = KeyTestVerdict::NoPermission;
        r.message =
            "The key is valid but does not have the permission to read the account. Turn on Read on the key page.";
      } else if (code && *code == -2015) {
        // classify maps the same -2015 to KeyRefused and speaks of Trade; here the call was only a
        // read, so the advice is about Read.
        r.verdict = KeyTestVerdict::WrongKey;
        r.message =
            "Binance.US refused the key. Either the key or secret was copied wrongly, the key is limited to another "
            "IP address, or Read is not turned on. Check these three things on the key page.";
      } else if (code && (*code == -2014 || *code == -2008 || *code == -1022)) {
        r.verdict = KeyTestVerdict::WrongKey;
        r.message =
            "Binance.US says the key or the secret is wrong. Copy both again from the key page, with no spaces.";
      } else if (code && *code == -1021) {
        r.verdict = KeyTestVerdict::ClockOff;
        r.message =
            "The clock of this computer is off by too much for Binance.US. Set the Windows clock to update "
            "automatically (Settings, Time and language), then test again.";
      } else if (status == 401) {
        r.verdict = KeyTestVerdict::WrongKey;
        r.message = "Binance.US says the key is wrong. Copy it again from the key page.";
      } else if (status == 403 || status == 451) {
        r.verdict = KeyTestVerdict::IpRefused;
        r.message =
            "Binance.US blocked the request. The key may be limited to another IP address, or this location is not "
            "allowed. Check the IP list on the key page.";
      } else if (status == 418 || status == 429) {
        // Shares the IpRefused verdict with the blocked-address case above; only the message tells
        // the user that waiting helps.
        r.verdict = KeyTestVerdict::IpRefused;
        r.message =
            "Binance.US has paused this IP address for sending too many requests. Wait a few minutes and test again.";
      } else {
        r.verdict = KeyTestVerdict::Refused;
        r.message = refused("HTTP " + std::to_string(status));
      }
      return r;
    }
    if (v && v->is_object()) {
      // Gives 1 for true, 0 for false and 2 when the field is missing or not a boolean, so a
      // missing permission is never reported as off.
      auto perm = [&](std::string_view name) -> uint8_t {
        const core::JsonValue* p = core::json_object_get(*v, name);
        return p && p->is_bool() ? (p->b ? 1 : 0) : 2;
      };
      // Either field is enough to recognise an account. A 2xx reply with neither, such as an empty
      // object or a page that is not JSON, falls through to Refused below.
      if (core::json_object_get(*v, "balances") || core::json_object_get(*v, "canTrade")) {
        r.can_withdraw = perm("canWithdraw");
        r.can_trade = perm("canTrade");
        // A key that may withdraw still gets Works; the warning is in the message and in
        // can_withdraw.
        r.verdict = KeyTestVerdict::Works;
        r.message = success_text(r.can_withdraw, r.can_trade);
        return r;
      }
    }
    r.verdict = KeyTestVerdict::Refused;
    r.message = refused("the reply was not an account");
    return r;
  }

  // Failures are told apart in order: no answer is Unreachable, a status outside 2xx goes through
  // classify, and a 2xx reply without a usable time is Unreadable.
  std::expected<int64_t, AccountError> server_time_offset(const AccountHttpClient& client) const override {
    detail::TimeReading t = detail::time_request(*this, client, "/api/v3/time");
    if (!t.sent)
      return std::unexpected(
          AccountError{std::nullopt, detail::unreachable_call_text("Binance.US"), AccountErrorKind::Unreachable});
    if (t.status < 200 || t.status > 299) return std::unexpected(classify(t.status, t.body));
    const AccountError unreadable{std::nullopt, "Binance.US sent a time this app could not read.",
                                  AccountErrorKind::Unreadable};
    auto v = detail::reply_json(t.body);
    if (!v || !v->is_object()) return std::unexpected(unreadable);
    const core::JsonValue* st = core::json_object_get(*v, "serverTime");
    if (!st || !st->is_number()) return std::unexpected(unreadable);
    auto ms = core::json_as_i64(*st);
    // Zero and negative times are refused here, before they can turn into a huge clock offset.
    if (!ms || *ms <= 0) return std::unexpected(unreadable);
    // t0 and half come from the same time_request as the reply, so the offset is worked out
    // against that one exchange. An empty result is reported as an unreadable time.
    auto off = detail::offset_ms(*ms, t.t0, t.half, 0);
    if (!off) return std::unexpected(unreadable);
    return *off;
  }

  // The result can be shorter than the list asked for, or empty, and still be a success: entries
  // that can not be used are left out. Callers must look symbols up by name and not by position.
  std::expected<std::vector<SymbolRules>, AccountError> trading_rules(
      const AccountHttpClient& client, const std::vector<std::string>& symbols) const override {
    AccountRequest req;
    req.url = base_ + "/api/v3/exchangeInfo";
    // One name uses symbol, several use symbols with a JSON array, and an empty list adds no
    // filter to the request. BTCUSD and ETHUSD become ["BTCUSD","ETHUSD"], which is
    // percent-encoded as a whole because brackets and quotes can not stand in a query.
    if (symbols.size() == 1) {
      req.url += "?symbol=" + keytest_percent_encode(symbols[0]);
    } else if (symbols.size() > 1) {
      std::string list = "[";
      for (size_t i = 0; i < symbols.size(); ++i) list += (i ? ",\"" : "\"") + symbols[i] + "\"";
      list += "]";
      req.url += "?symbols=" + keytest_percent_encode(list);
    }
    auto resp = client.send(req);
    if (!resp)
      return std::unexpected(
          AccountError{std::nullopt, detail::unreachable_call_text("Binance.US"), AccountErrorKind::Unreachable});
    if (resp->status < 200 || resp->status > 299) return std::unexpected(classify(resp->status, resp->body));
    auto v = detail::reply_json(resp->body);
    const core::JsonValue* syms = v && v->is_object() ? core::json_object_get(*v, "symbols") : nullptr;
    if (!syms || !syms->is_array())
      return std::unexpected(AccountError{std::nullopt, "Binance.US sent a symbol list this app could not read.",
                                          AccountErrorKind::Unreadable});
    std::vector<SymbolRules> out;
    for (const core::JsonValue& el : syms->arr) {
      // A malformed entry costs only that pair, unlike in balances, where it fails the whole call.
      if (!el.is_object() || el.obj.empty()) continue;
      const core::JsonValue* s = core::json_object_get(el, "symbol");
      const core::JsonValue* b = core::json_object_get(el, "baseAsset");
      const core::JsonValue* q = core::json_object_get(el, "quoteAsset");
      if (!s || !s->is_string() || !b || !b->is_string() || !q || !q->is_string()) continue;
      SymbolRules r;
      r.symbol = s->s;
      r.base_asset = b->s;
      r.quote_asset = q->s;
      const core::JsonValue* status = core::json_object_get(el, "status");
      // A pair that is not trading stays in the list with trading false; a missing status counts
      // as not trading.
      r.trading = status && status->is_string() && status->s == "TRADING";
      // Reads a decimal sent as a JSON string. A missing field, a bare JSON number or text that
      // does not parse gives an empty result, and the caller picks the fallback.
      auto dec = [](const core::JsonValue& f, std::string_view name) -> std::optional<VenueDecimal> {
        const core::JsonValue* x = core::json_object_get(f, name);
        if (!x || !x->is_string()) return std::nullopt;
        return venue_api::venue_decimal_parse(x->s);
      };
      if (const core::JsonValue* filters = core::json_object_get(el, "filters"); filters && filters->is_array()) {
        for (const core::JsonValue& f : filters->arr) {
          if (!f.is_object()) continue;
          const core::JsonValue* t = core::json_object_get(f, "filterType");
          if (!t || !t->is_string()) continue;
          if (t->s == "PRICE_FILTER") {
            r.tick_size = dec(f, "tickSize").value_or(VenueDecimal{});
            r.min_price = dec(f, "minPrice").value_or(VenueDecimal{});
            r.max_price = dec(f, "maxPrice").value_or(VenueDecimal{});
          } else if (t->s == "LOT_SIZE") {
            r.step_size = dec(f, "stepSize").value_or(VenueDecimal{});
            r.min_qty = dec(f, "minQty").value_or(VenueDecimal{});
            r.max_qty = dec(f, "maxQty").value_or(VenueDecimal{});
          } else if (t->s == "NOTIONAL" || t->s == "MIN_NOTIONAL") {
            // Two filter names can carry this value. If a pair has both, the later readable one
            // wins, and an unreadable one leaves the earlier value in place.
            if (auto n = dec(f, "minNotional")) r.min_notional = *n;
          }
        }
      }
      // Prices and sizes can not be put on a grid without a positive tick and step, so a pair
      // lacking either is dropped here instead of reaching code that rounds or divides by them.
      if (r.tick_size.value > 0 && r.step_size.value > 0) out.push_back(std::move(r));
    }
    return out;
  }

  // Returns the assets with something free or locked. The list is all or nothing: one unreadable
  // entry fails the call, so a partial list can not pass for the full account.
  std::expected<std::vector<VenueBalance>, AccountError> balances(const BalancesCall& call) const override {
    auto req = sign_request(call.credentials, call.now_ms);
    // req is read without a check because sign_request in this class has no failing path. If it
    // ever gains one, test the result here first.
    auto resp = call.client.send(*req);
    if (!resp)
      return std::unexpected(
          AccountError{std::nullopt, detail::unreachable_call_text("Binance.US"), AccountErrorKind::Unreachable});
    if (resp->status < 200 || resp->status > 299) return std::unexpected(classify(resp->status, resp->body));
    const AccountError unreadable{std::nullopt, "Binance.US sent a balance list this app could not read.",
                                  AccountErrorKind::Unreadable};
    auto v = detail::reply_json(resp->body);
    const core::JsonValue* list = v && v->is_object() ? core::json_object_get(*v, "balances") : nullptr;
    if (!list || !list->is_array()) return std::unexpected(unreadable);
    std::vector<VenueBalance> out;
    for (const core::JsonValue& el : list->arr) {
      if (!el.is_object() || el.obj.empty()) return std::unexpected(unreadable);
      const core::JsonValue* a = core::json_object_get(el, "asset");
      const core::JsonValue* f = core::json_object_get(el, "free");
      const core::JsonValue* l = core::json_object_get(el, "locked");
      if (!a || !a->is_string() || !f || !f->is_string() || !l || !l->is_string()) return std::unexpected(unreadable);
      auto fr = venue_api::venue_decimal_parse(f->s);
      auto lo = venue_api::venue_decimal_parse(l->s);
      if (!fr || !lo) return std::unexpected(unreadable);
      // Skipped only when both parts are zero: free "0.00" with locked "0.50" is kept, since that
      // money is tied up in orders.
      if (fr->value == 0 && lo->value == 0) continue;
      out.push_back(VenueBalance{*fr, *lo, a->s});
    }
    return out;
  }

  // Gives callers outside this class the same mapping the calls above use, including the order
  // errors that none of these reads would cause.
  AccountError read_error_reply(uint16_t status, std::string_view body) const override {
    return classify(status, body);
  }
};

}  // namespace

// Takes the payload first, while the HMAC helper takes the key first; both are plain bytes, so
// swapping them would compile and give signatures the venue refuses. The raw digest is wiped
// before returning, and the hex copy is the caller's to wipe, as sign_request does.
std::string binance_hmac_hex(std::string_view payload, std::string_view secret) {
  auto mac = hmac_sha256_wiped(net::as_bytes(secret), net::as_bytes(payload));
  std::string out;
  net::hex_append_digest32(mac, out);
  secure_wipe(mac.data(), mac.size());
  return out;
}

// The base is joined directly to paths that begin with a slash, so pass it without one at the end.
// The account is shared as const, and its methods change no member.
std::shared_ptr<const VenueAccount> make_binanceus_account(std::string base) {
  return std::make_shared<BinanceUsAccount>(std::move(base));
}

}  // namespace qx::venue_keytest
