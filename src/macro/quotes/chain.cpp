/*
 * Builds the request path for an option chain and turns the JSON reply into an OptionChain. The
 * reply nests expiry key, strike key and an array of entries; the reader flattens each entry into
 * one contract, calls before puts. Missing or mistyped fields leave an optional empty or a default
 * in place, so an error comes back just for text that does not parse or for a FAILED status.
 * Nothing is kept between calls.
 */
#include "macro/quotes/chain.hpp"

#include <charconv>
#include <cmath>

#include "core/json.hpp"
#include "feed_schwab/rest.hpp"
#include "macro/core/dates.hpp"

namespace qx::macro {

namespace {

using core::JsonValue;

// A null pointer, a JSON string such as "NaN" and an infinite value all read as absent, so callers
// can pass a lookup result unchecked.
std::optional<double> finite_number(const JsonValue* v) {
  if (!v) return std::nullopt;
  double d;
  if (v->is_int())
    d = static_cast<double>(v->i);
  else if (v->is_float())
    d = v->f;
  else
    return std::nullopt;
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Greeks and volatility: -999 is the broker's "not computed".
std::optional<double> model_number(const JsonValue* v) {
  auto d = finite_number(v);
  // A threshold instead of a test for equality: -999 and -990 are dropped, -989.5 stays.
  if (d && !(*d > -990.0)) return std::nullopt;
  return d;
}

std::optional<double> parse_strike(std::string_view key) {
  // A decimal number may carry its sign, "+" as well as "-" (one of them).
  if (key.starts_with('+')) {
    // std::from_chars takes a leading minus but not a plus, so the plus goes first; the next test
    // refuses "+-5", which would otherwise read as -5.
    key.remove_prefix(1);
    if (key.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  // The whole key must be used up: "450.0" gives 450, while "450x" and an empty key give none.
  // from_chars also reads "inf" and "nan", hence the finite test.
  if (ec != std::errc() || end != key.data() + key.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

OptionContract read_contract(const JsonValue& e, std::string_view expiry, double strike, bool call) {
  OptionContract c;
  c.call = call;
  c.strike = strike;
  c.expiry = std::string(expiry);
  const auto get = [&](std::string_view k) { return core::json_object_get(e, k); };
  if (const JsonValue* s = get("symbol"); s && s->is_string()) c.symbol = s->s;
  if (const JsonValue* d = get("daysToExpiration"))
    if (auto n = core::json_as_i64(*d)) c.days_to_expiration = *n;
  c.bid = finite_number(get("bid"));
  c.ask = finite_number(get("ask"));
  c.last = finite_number(get("last"));
  c.mark = finite_number(get("mark"));
  c.total_volume = finite_number(get("totalVolume")).value_or(0.0);
  c.open_interest = finite_number(get("openInterest")).value_or(0.0);
  c.volatility = model_number(get("volatility"));
  c.delta = model_number(get("delta"));
  c.gamma = model_number(get("gamma"));
  c.theta = model_number(get("theta"));
  c.vega = model_number(get("vega"));
  c.rho = model_number(get("rho"));
  if (const JsonValue* b = get("inTheMoney"); b && b->is_bool()) c.in_the_money = b->b;
  c.multiplier = finite_number(get("multiplier")).value_or(100.0);
  return c;
}

void read_map(const JsonValue& root, std::string_view name, bool call, std::vector<OptionContract>& out) {
  const JsonValue* map = core::json_object_get(root, name);
  if (!map || !map->is_object()) return;
  for (const core::JsonMember& exp : map->obj) {
    if (!exp.value.is_object()) continue;
    const std::string_view key = exp.key;
    // "2026-12-18:45" gives "2026-12-18"; without a colon find returns npos and substr keeps the
    // whole key.
    const std::string_view expiry = key.substr(0, key.find(':'));
    for (const core::JsonMember& st : exp.value.obj) {
      auto strike = parse_strike(st.key);
      if (!strike || !st.value.is_array()) continue;
      for (const JsonValue& e : st.value.arr) out.push_back(read_contract(e, expiry, *strike, call));
    }
  }
}

}  // namespace

std::string option_chain_request_path(std::string_view symbol, int64_t now_ms) {
  // 8,640,000,000 ms is 100 days of 86,400,000 ms, so a now_ms of 0 gives day number 100.
  const int64_t end_ms = now_ms + 8'640'000'000;
  const std::string date = format_day_iso(floor_div(end_ms, 86'400'000));
  return "/marketdata/v1/chains?symbol=" + feed_schwab::schwab_symbol_param(symbol) +
         "&contractType=ALL&includeUnderlyingQuote=true&strikeCount=" + std::to_string(kChainStrikeCount) +
         "&toDate=" + date;
}

std::expected<OptionChain, std::string> option_chain_from_reply(std::string_view body, double elapsed_ms,
                                                                std::string_view requested_symbol,
                                                                int64_t retrieved_at_ms) {
  auto parsed = core::json_parse(body);
  if (!parsed) return std::unexpected("chain: " + core::json_error_text(parsed.error()));
  const JsonValue& root = *parsed;
  OptionChain chain;
  chain.raw_body = std::string(body);
  chain.elapsed_ms = elapsed_ms;
  chain.retrieved_at_ms = retrieved_at_ms;
  chain.symbol = std::string(requested_symbol);
  // Valid JSON that is not an object, such as [], is no error: the chain comes back without
  // contracts but with the raw body and the requested symbol.
  if (!root.is_object()) return chain;
  if (const JsonValue* st = core::json_object_get(root, "status"); st && st->is_string() && st->s == "FAILED")
    return std::unexpected(std::string("chain: venue status FAILED"));
  read_map(root, "callExpDateMap", true, chain.contracts);
  read_map(root, "putExpDateMap", false, chain.contracts);
  chain.underlying_price = finite_number(core::json_object_get(root, "underlyingPrice"));
  if (!chain.underlying_price) {
    const JsonValue* u = core::json_object_get(root, "underlying");
    if (u && u->is_object()) {
      // mark is preferred to last and last to close; the first finite one wins, and with none the
      // price stays empty.
      for (std::string_view k : {"mark", "last", "close"})
        if (auto v = finite_number(core::json_object_get(*u, k))) {
          chain.underlying_price = v;
          break;
        }
    }
  }
  chain.interest_rate = finite_number(core::json_object_get(root, "interestRate"));
  chain.dividend_yield = finite_number(core::json_object_get(root, "dividendYield"));
  // The reply's own symbol wins when it is a non-empty string; recording later keys the archive
  // times and the series by it.
  if (const JsonValue* s = core::json_object_get(root, "symbol"); s && s->is_string() && !s->s.empty())
    chain.symbol = s->s;
  return chain;
}

}  // namespace qx::macro
