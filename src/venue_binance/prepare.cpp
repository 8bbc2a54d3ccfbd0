/*
 * Fills the adapter's instruments from Binance exchangeInfo and returns them ready for the feed.
 * Each configured symbol is looked up in the reply, and its price and size steps are turned into a
 * decimal exponent plus a whole number of units. Results are gathered locally and stored in the
 * adapter after every symbol has resolved, so a failure part way leaves the instruments empty and
 * the next call fetches again. An adapter that already has instruments skips the request.
 */
#include <algorithm>

#include "net/http.hpp"
#include "venue_api/account_client.hpp"
#include "venue_binance/adapter.hpp"
#include "venue_binance/detail/text.hpp"

namespace qx::venue_binance {
namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The lossy conversion replaces bad sequences, so text is valid when it comes back unchanged.
bool valid_utf8(std::string_view s) {
  return venue_api::utf8_lossy(s).size() == s.size() && venue_api::utf8_lossy(s) == s;
}

// A grid from the filter, else from the precision member (0..=18, grid 1).
std::optional<std::pair<uint8_t, uint64_t>> grid_of(const core::JsonValue& sym, std::string_view filter,
                                                    std::string_view field, std::string_view precision) {
  // A filter step that is absent, zero or unreadable falls through to the precision member.
  // Precision 8 then gives {8, 1}, a step of 0.00000001.
  if (auto step = binance_symbol_filter_value(sym, filter, field)) {
    if (auto g = grid_from_step_text(*step)) return g;
  }
  if (const core::JsonValue* p = core::json_object_get(sym, precision)) {
    if (auto v = core::json_as_i64(*p); v && *v >= 0 && *v <= 18) return std::pair<uint8_t, uint64_t>{uint8_t(*v), 1};
  }
  return std::nullopt;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  return feed::url_encode_component(text);
}

// The first filter of the wanted type decides: if its field is missing or not a string, the search
// ends there and later filters are not tried.
std::optional<std::string> binance_symbol_filter_value(const core::JsonValue& symbol, std::string_view filter_type,
                                                       std::string_view field) {
  const core::JsonValue* filters = core::json_object_get(symbol, "filters");
  if (!filters || !filters->is_array()) return std::nullopt;
  for (const core::JsonValue& el : filters->arr) {
    if (!el.is_object() || el.obj.empty()) continue;
    const core::JsonValue* type = core::json_object_get(el, "filterType");
    if (!type || !type->is_string() || type->s != filter_type) continue;
    const core::JsonValue* v = core::json_object_get(el, field);
    if (v && v->is_string()) return v->s;
    return std::nullopt;
  }
  return std::nullopt;
}

// Gives the step as {exp, units}, meaning units / 10^exp in lowest decimal form. "0.01000000" is
// read as 1000000 with 8 decimals and reduces to {2, 1}; "0.05" gives {2, 5}; "10" gives {0, 10}.
std::optional<std::pair<uint8_t, uint64_t>> grid_from_step_text(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const size_t dot = t.find('.');
  const unsigned d =
      dot == std::string_view::npos ? 0 : static_cast<unsigned>(std::min<size_t>(t.size() - dot - 1, 18));
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  uint64_t v = 0;
  bool point = false, digit = false;
  unsigned frac = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digit = true;
    if (point) {
      // Decimals past the 18th may be zeros, which change nothing; another digit there would lose
      // precision, so the text is refused.
      if (frac == 18) {
        if (c != '0') return std::nullopt;
        continue;
      }
      ++frac;
    }
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
      return std::nullopt;
  }
  // Catches text with a sign or point but no digits, such as "+" or ".".
  if (!digit) return std::nullopt;
  for (unsigned k = frac; k < d; ++k)
    if (__builtin_mul_overflow(v, uint64_t{10}, &v)) return std::nullopt;
  // A step must be positive. Refusing "0.00000000" here is what lets grid_of go on to the
  // precision member.
  if (neg || v == 0) return std::nullopt;
  uint8_t exp = static_cast<uint8_t>(d);
  // Stops at exponent 0, so whole steps such as "10" keep their zeros in the units.
  while (exp > 0 && v % 10 == 0) {
    v /= 10;
    --exp;
  }
  return std::pair<uint8_t, uint64_t>{exp, v};
}

// Checks the configuration first, since the symbols are then written into the request. The
// adapter's stats must exist on every path, and its marks whenever instruments are fetched.
std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> binance_prepare(BinanceAdapter& a) {
  if (auto ok = binance_check_config(a); !ok) return std::unexpected(ok.error());
  if (a.instruments.empty()) {
    const std::string label(binance_venue_label(a));
    std::string path;
    if (a.futures) {
      path = "/fapi/v1/exchangeInfo";
    } else {
      // Spot names its symbols in the query, as ["BTCUSDT","ETHUSDT"] after percent encoding. The
      // futures request has no symbol list, so the loop below picks the configured ones out of the
      // reply.
      std::string list = "[";
      for (size_t i = 0; i < a.symbols.size(); ++i) {
        if (i) list.push_back(',');
        list += "\"" + upper_ascii(a.symbols[i].symbol) + "\"";
      }
      list.push_back(']');
      path = "/api/v3/exchangeInfo?symbols=" + percent_encode(list);
    }
    std::string url = a.rest_base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    auto r = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(15));
    if (!r) return std::unexpected(feed::FeedError::network(r.error()));
    // Read before the status check, so an error reply updates the used weight too. The first
    // header of this name ends the loop even if its value is not a number.
    for (const net::HttpHeader& h : r->headers) {
      std::string name = h.name;
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (name != "x-mbx-used-weight-1m") continue;
      if (auto n = detail::header_number(h.value, UINT64_MAX))
        a.stats->used_weight.store(*n, std::memory_order_relaxed);
      break;
    }
    const std::string_view body = r->body_text();
    if (r->status < 200 || r->status > 299) {
      return std::unexpected(feed::FeedError::config(label + " exchangeInfo: HTTP " + std::to_string(r->status) + ": " +
                                                     venue_api::utf8_lossy(body)));
    }
    // Comes after the status check, so an HTTP error with a badly encoded body is still reported
    // as that HTTP error.
    if (!valid_utf8(body)) return std::unexpected(feed::FeedError::protocol("exchangeInfo is not UTF-8"));
    size_t pos = 0;
    while (pos < body.size() && is_json_space(body[pos])) ++pos;
    auto doc = core::json_parse_value(body, pos, 0);
    if (!doc) return std::unexpected(feed::FeedError::protocol("exchangeInfo: " + core::json_error_text(doc.error())));
    while (pos < body.size() && is_json_space(body[pos])) ++pos;
    // After the document only JSON whitespace may remain; anything else fails the whole reply.
    if (pos < body.size()) {
      return std::unexpected(feed::FeedError::protocol(
          "exchangeInfo: " + core::json_error_text(core::JsonError{"trailing characters", pos})));
    }
    // Takes the limit of the first REQUEST_WEIGHT rule for one MINUTE. If that limit is absent or
    // does not fit 32 bits, candidate stays empty and the adapter's weight limit is not changed
    // from the reply.
    std::optional<uint32_t> candidate;
    if (const core::JsonValue* limits = core::json_object_get(*doc, "rateLimits"); limits && limits->is_array()) {
      for (const core::JsonValue& el : limits->arr) {
        if (!el.is_object()) continue;
        const core::JsonValue* type = core::json_object_get(el, "rateLimitType");
        const core::JsonValue* interval = core::json_object_get(el, "interval");
        const core::JsonValue* num = core::json_object_get(el, "intervalNum");
        if (!type || !type->is_string() || type->s != "REQUEST_WEIGHT") continue;
        if (!interval || !interval->is_string() || interval->s != "MINUTE") continue;
        if (!num || core::json_as_i64(*num) != 1) continue;
        if (const core::JsonValue* lim = core::json_object_get(el, "limit")) {
          if (auto v = core::json_as_i64(*lim); v && *v >= 0 && *v <= 4294967295LL) candidate = uint32_t(*v);
        }
        break;
      }
    }
    const core::JsonValue* symbols = core::json_object_get(*doc, "symbols");
    if (!symbols || !symbols->is_array())
      return std::unexpected(feed::FeedError::protocol("exchangeInfo without symbols"));
    std::vector<core::Instrument> out;
    for (const BinanceSymbolConfig& cfg : a.symbols) {
      const std::string sym = upper_ascii(cfg.symbol);
      // Points into doc, which outlives this loop.
      const core::JsonValue* found = nullptr;
      for (const core::JsonValue& el : symbols->arr) {
        if (!el.is_object()) continue;
        const core::JsonValue* s = core::json_object_get(el, "symbol");
        if (s && s->is_string() && s->s == sym) {
          found = &el;
          break;
        }
      }
      if (!found) return std::unexpected(feed::FeedError::config("unknown " + label + " symbol " + sym));
      auto price = grid_of(*found, "PRICE_FILTER", "tickSize", a.futures ? "pricePrecision" : "quotePrecision");
      if (!price) return std::unexpected(feed::FeedError::protocol(sym + ": no usable PRICE_FILTER.tickSize"));
      auto qty = grid_of(*found, "LOT_SIZE", "stepSize", a.futures ? "quantityPrecision" : "baseAssetPrecision");
      if (!qty) return std::unexpected(feed::FeedError::protocol(sym + ": no usable LOT_SIZE.stepSize"));
      auto symbol = core::symbol_from_text(sym);
      if (!symbol) return std::unexpected(feed::FeedError::config("symbol " + sym + " longer than 31 bytes"));
      core::Instrument ins;
      ins.id = cfg.instrument_id;
      ins.venue = a.futures ? core::VenueCode::BinanceUsdm : core::VenueCode::Binance;
      ins.symbol = *symbol;
      // Exponent and units belong together: a tick size of "0.05" sets price_exp 2 and tick_units
      // 5, so one tick is 5 units of 0.01.
      ins.price_exp = price->first;
      ins.tick_units = static_cast<int64_t>(price->second);
      ins.qty_exp = qty->first;
      ins.lot_units = static_cast<int64_t>(qty->second);
      ins.point_value = 1000000;
      ins.session = core::SessionSpec{};
      ins.session.days = 127;
      ins.asset_class = core::AssetClass::CryptoSpot;
      if (a.futures) {
        const core::JsonValue* ct = core::json_object_get(*found, "contractType");
        // A missing or non-text contractType counts as perpetual. Otherwise the text must contain
        // PERPETUAL, and CURRENT_QUARTER, for one, becomes a Future.
        ins.asset_class = (!ct || !ct->is_string() || ct->s.find("PERPETUAL") != std::string::npos)
                              ? core::AssetClass::CryptoPerp
                              : core::AssetClass::Future;
      }
      out.push_back(ins);
    }
    a.instruments = std::move(out);
    // A configured override wins over the venue's figure; with neither, the existing limit stays.
    if (!a.weight_limit_override && candidate) a.weight_limit = *candidate;
    if (a.weight_limit_override) a.weight_limit = *a.weight_limit_override;
    {
      // Growing the vector can move its records, so it is done under the lock. It is not shrunk
      // here, so existing records survive.
      std::lock_guard lock(a.marks->lock);
      if (a.marks->records.size() < a.instruments.size()) a.marks->records.resize(a.instruments.size());
    }
  }
  // Also runs when the instruments were supplied beforehand.
  a.stats->depth_limit.store(a.depth_limit, std::memory_order_relaxed);
  std::vector<feed::PreparedInstrument> result;
  for (const core::Instrument& ins : a.instruments)
    result.push_back(feed::PreparedInstrument{ins, feed::BookMode::Levels});
  return result;
}

}  // namespace qx::venue_binance
