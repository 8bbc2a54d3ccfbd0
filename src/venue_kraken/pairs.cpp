// Kraken pair loading: the configuration check and the AssetPairs request
// that turns configured v2 symbols into instruments.
#include <cstdio>

#include "core/json.hpp"
#include "net/http.hpp"
#include "venue_kraken/adapter.hpp"

namespace qx::venue_kraken {
namespace {

// kraken_check_config spells this same list by hand in its error text, so a change here must be
// made there too.
constexpr uint32_t kDepths[] = {10, 25, 100, 500, 1000};

// Symbols are pasted unescaped into the AssetPairs query, so this set leaves out commas,
// ampersands, quotes, backslashes and spaces.
bool symbol_byte_ok(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

feed::FeedError pair_error(std::string_view symbol, std::string_view message) {
  std::string t = "Kraken pair ";
  t.append(symbol).append(": ").append(message);
  return feed::FeedError::protocol(std::move(t));
}

}  // namespace

// Needs no network. kraken_prepare runs it before building a URL, and kraken_session_run runs it
// again because a configuration whose pairs are already filled skips kraken_prepare.
std::expected<void, feed::FeedError> kraken_check_config(const KrakenFeedConfig& a) {
  if (a.symbols.empty()) return std::unexpected(feed::FeedError::config("Kraken: no symbols configured"));
  bool depth_ok = false;
  for (uint32_t d : kDepths) depth_ok = depth_ok || d == a.depth;
  if (!depth_ok) {
    return std::unexpected(feed::FeedError::config("Kraken: depth " + std::to_string(a.depth) +
                                                   " is not one of [10, 25, 100, 500, 1000]"));
  }
  for (const KrakenSymbolConfig& s : a.symbols) {
    // The same 31-byte limit that kraken_pair_from_json reports, applied here so that an overlong
    // name fails before any request is sent.
    bool ok = !s.symbol.empty() && s.symbol.size() <= 31;
    for (char c : s.symbol) ok = ok && symbol_byte_ok(c);
    if (!ok) return std::unexpected(feed::FeedError::config("Kraken: bad symbol " + s.symbol));
  }
  return {};
}

// A missing member and one that is not an integer both give "no <name>"; a value outside 0 to 18
// gives "bad <name>". The range also keeps the narrowing to uint8_t lossless.
std::expected<uint8_t, std::string> pair_decimal_field(const core::JsonValue& entry, std::string_view name) {
  const core::JsonValue* v = core::json_object_get(entry, name);
  std::optional<int64_t> n = v ? core::json_as_i64(*v) : std::nullopt;
  if (!n) return std::unexpected("no " + std::string(name));
  if (*n < 0 || *n > 18) return std::unexpected("bad " + std::string(name));
  return static_cast<uint8_t>(*n);
}

// Restates the tick in units of the last pair_decimals digit. Tick size 0.5 is stored as
// tick_units 5 with price_exp 1; with pair_decimals 3 the result is 5 * 10^2 = 500.
int64_t kraken_price_multiplier(const KrakenPair& p) {
  const int64_t tick = p.instrument.tick_units;
  // Equal exponents need no scaling. A smaller pair_decimals must not reach the loop, since the
  // negative difference would become a huge unsigned exponent.
  if (p.pair_decimals <= p.instrument.price_exp) return tick;
  // 10^(pair_decimals - price_exp) by repeated squaring, saturating.
  constexpr int64_t kMax = INT64_MAX;
  int64_t result = 1, base = 10;
  bool base_sat = false, result_sat = false;
  // Each set bit of e multiplies in the current power. For e = 5 (binary 101) result becomes 10,
  // base goes 100 then 10000, and result ends at 100000.
  for (unsigned e = p.pair_decimals - p.instrument.price_exp; e != 0; e >>= 1) {
    if (e & 1) {
      // Dividing the limit first detects overflow without performing it, as signed overflow is
      // undefined. Once base has saturated, a further set bit can only saturate the result as
      // well.
      if (base_sat || result > kMax / base) {
        result_sat = true;
        result = kMax;
      } else if (!result_sat) {
        result *= base;
      }
    }
    // The last bit needs no further square, so base is not grown past the power that is used.
    if (e > 1) {
      if (base_sat || base > kMax / base) {
        base_sat = true;
        base = kMax;
      } else {
        base *= base;
      }
    }
  }
  // The tick can push a fitting power over the limit: tick 10 with a difference of 18 exceeds
  // INT64_MAX / 10^18 = 9, so INT64_MAX is returned.
  if (result_sat || tick > kMax / result) return kMax;
  return tick * result;
}

// Reads tick_size digit by digit, with no floating point, into an integer and a decimal count,
// then drops trailing zeros. "0.0500" becomes 500 with 4 decimals, then tick_units 5 with
// price_exp 2.
std::expected<KrakenPair, feed::FeedError> kraken_pair_from_json(const core::JsonValue& entry, uint32_t instrument_id,
                                                                 std::string_view symbol) {
  const core::JsonValue* ts = core::json_object_get(entry, "tick_size");
  if (!ts || !ts->is_string()) return std::unexpected(pair_error(symbol, "no tick_size"));
  std::string_view t = ts->s;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // Scaled value and decimal count; decimals past the 18th must be zero.
  unsigned __int128 scaled = 0;
  int decimals = 0;
  bool point = false, any_digit = false;
  for (char c : t) {
    if (c == '.') {
      if (point) return std::unexpected(pair_error(symbol, "bad tick_size"));
      point = true;
      continue;
    }
    // Exponent notation such as "1e-5" is refused here too, as are spaces and a second sign.
    if (c < '0' || c > '9') return std::unexpected(pair_error(symbol, "bad tick_size"));
    any_digit = true;
    if (point) {
      // Zeros past the 18th decimal are dropped without scaling the value, so padding alone cannot
      // cause a refusal.
      if (decimals >= 18) {
        if (c != '0') return std::unexpected(pair_error(symbol, "bad tick_size"));
        continue;
      }
      ++decimals;
    }
    scaled = scaled * 10 + static_cast<unsigned>(c - '0');
    if (scaled > static_cast<unsigned __int128>(INT64_MAX)) return std::unexpected(pair_error(symbol, "bad tick_size"));
  }
  // Empty text, a lone sign or point, zero and negative ticks all end here, so tick_units is at
  // least 1 and can be divided by.
  if (!any_digit || negative || scaled == 0) return std::unexpected(pair_error(symbol, "bad tick_size"));
  int64_t value = static_cast<int64_t>(scaled);
  int k = decimals;
  // Only zeros after the point are removed: "10" keeps value 10 with exponent 0, while "1.0"
  // becomes 1 with exponent 0.
  while (k > 0 && value % 10 == 0) {
    value /= 10;
    --k;
  }
  auto pd = pair_decimal_field(entry, "pair_decimals");
  if (!pd) return std::unexpected(pair_error(symbol, pd.error()));
  auto ld = pair_decimal_field(entry, "lot_decimals");
  if (!ld) return std::unexpected(pair_error(symbol, ld.error()));
  // Guarantees pair_decimals >= price_exp for every pair built here, which kraken_price_multiplier
  // relies on for its exponent.
  if (*pd < k) return std::unexpected(pair_error(symbol, "tick_size has more decimals than pair_decimals"));
  auto sym = core::symbol_from_text(symbol);
  if (!sym) {
    return std::unexpected(feed::FeedError::config("symbol " + std::string(symbol) + " longer than 31 bytes"));
  }
  KrakenPair p;
  core::Instrument& in = p.instrument;
  in.id = instrument_id;
  in.venue = core::VenueCode::Kraken;
  in.symbol = *sym;
  in.price_exp = static_cast<uint8_t>(k);
  in.tick_units = value;
  in.qty_exp = *ld;
  // With qty_exp set to lot_decimals, one lot is one unit of the last quantity decimal.
  in.lot_units = 1;
  in.point_value = 1'000'000;
  in.asset_class = core::AssetClass::CryptoSpot;
  in.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127};
  p.pair_decimals = *pd;
  p.lot_decimals = *ld;
  return p;
}

// Asks the venue only while a.pairs is empty; later calls build their answer from the stored
// pairs. The request blocks the calling thread, with a 15-second time-out.
std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> kraken_prepare(KrakenFeedConfig& a) {
  if (auto ok = kraken_check_config(a); !ok) return std::unexpected(ok.error());
  if (a.pairs.empty()) {
    std::string url = a.rest_address;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/0/public/AssetPairs?pair=";
    for (size_t i = 0; i < a.symbols.size(); ++i) {
      if (i > 0) url += ',';
      url += a.symbols[i].symbol;
    }
    auto resp = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(15));
    if (!resp) return std::unexpected(feed::FeedError::network(resp.error()));
    const std::string body = net::lossy_utf8(resp->body_text());
    if (resp->status < 200 || resp->status > 299) {
      return std::unexpected(
          feed::FeedError::config("Kraken AssetPairs: HTTP " + std::to_string(resp->status) + ": " + body));
    }
    auto doc = core::json_parse(body);
    if (!doc)
      return std::unexpected(feed::FeedError::protocol("Kraken AssetPairs: " + core::json_error_text(doc.error())));
    const core::JsonValue* err = core::json_object_get(*doc, "error");
    // A non-empty error array fails the whole load, even if a result is present. Entries that are
    // not strings are left out of the joined text.
    if (err && err->is_array() && !err->arr.empty()) {
      std::string t = "Kraken AssetPairs: ";
      bool first = true;
      for (const core::JsonValue& e : err->arr) {
        if (!e.is_string()) continue;
        if (!first) t += "; ";
        t += e.s;
        first = false;
      }
      return std::unexpected(feed::FeedError::config(std::move(t)));
    }
    const core::JsonValue* result = core::json_object_get(*doc, "result");
    if (!result || !result->is_object()) {
      return std::unexpected(feed::FeedError::protocol("Kraken AssetPairs: no result object"));
    }
    // This form check runs over all symbols before any lookup, so a legacy name gets a helpful
    // message instead of "unknown pair". Exactly one slash with text on both sides passes: BTC/USD
    // does, XBTUSD and /USD do not.
    for (const KrakenSymbolConfig& s : a.symbols) {
      const size_t slash = s.symbol.find('/');
      const bool v2 = slash != std::string::npos && slash != 0 && slash + 1 != s.symbol.size() &&
                      s.symbol.find('/', slash + 1) == std::string::npos;
      if (v2) continue;
      std::string hint;
      for (const core::JsonMember& m : result->obj) {
        const core::JsonValue* alt = core::json_object_get(m.value, "altname");
        // A legacy name may be the REST key or its altname; either match lets the hint show the
        // pair's wsname.
        if (m.key == s.symbol || (alt && alt->is_string() && alt->s == s.symbol)) {
          const core::JsonValue* ws = core::json_object_get(m.value, "wsname");
          hint = " (the venue's legacy name of REST pair " + m.key + ", wsname " +
                 (ws && ws->is_string() ? ws->s : std::string("?")) + ")";
          break;
        }
      }
      return std::unexpected(
          feed::FeedError::config("Kraken: " + s.symbol + " is not a WebSocket v2 symbol" + hint +
                                  ": v2 symbols are BASE/QUOTE, e.g. BTC/USD (not XBT/USD, XBTUSD or XXBTZUSD)"));
    }
    std::vector<KrakenPair> pairs;
    // Pairs keep the order of a.symbols, and the session uses that position as the index of its
    // per-pair request texts and timers.
    for (const KrakenSymbolConfig& s : a.symbols) {
      const core::JsonValue* entry = core::json_object_get(*result, s.symbol);
      if (!entry) {
        return std::unexpected(
            feed::FeedError::config("Kraken: unknown pair " + s.symbol + " (not a key of the AssetPairs answer)"));
      }
      auto p = kraken_pair_from_json(*entry, s.instrument_id, s.symbol);
      if (!p) return std::unexpected(p.error());
      pairs.push_back(*p);
    }
    // Stored only after every symbol has succeeded, so a failed load leaves a.pairs empty and the
    // next call asks again.
    a.pairs = std::move(pairs);
  }
  std::vector<feed::PreparedInstrument> out;
  for (const KrakenPair& p : a.pairs) out.push_back(feed::PreparedInstrument{p.instrument, feed::BookMode::Levels});
  return out;
}

}  // namespace qx::venue_kraken
