// The Hyperliquid market list: parsing the "meta" answer, the process-wide
// ten-minute cache, and instruments for the configured symbols.
#include <chrono>
#include <mutex>

#include "core/time.hpp"
#include "feed/limiter.hpp"
#include "net/http.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::venue_hyperliquid {
namespace {

// Turns the configured symbols into instrument records, each tied to the coin name exactly as the
// venue spells it. Loading takes the market list from one process-wide cache entry or, on a miss,
// from an HTTP POST whose answer is parsed and stored. Every symbol is then trimmed, reduced to
// its coin and looked up in that list, and the decimals of the market found decide the price and
// size scales. The cache mutex guards only the copy out and the store, so two callers that miss
// together may both send the request.
struct MetaCache {
  std::mutex lock;
  bool filled = false;
  std::string base;
  int64_t stored_mono_ns = 0;
  std::vector<HyperliquidMarket> markets;
};
// Allocated once and left alive until the process ends, so a thread still loading during shutdown
// never meets a destroyed mutex.
MetaCache& cache() {
  static MetaCache* c = new MetaCache();
  return *c;
}

constexpr int64_t kCacheNs = 600 * core::kNsPerSecond;

// Length of a Unicode white-space character at the start of s (0 when none).
size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Each entry is a complete UTF-8 sequence, so its size is also the number of bytes the caller
  // has to remove.
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  // The size test comes first because the second and third bytes are read directly.
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;  // U+2000..U+200A
  }
  return 0;
}

// Length of the white-space character that ends s, 0 when there is none. A suffix counts only if
// the character fills it exactly: for a two-byte suffix made of a space and a letter, space_at
// gives 1, not 2, and nothing is cut.
size_t space_before(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

// Lets callers append "/info" without doubling the slash: an address ending in "//" loses both.
std::string base_without_slashes(std::string_view base) {
  std::string s(base);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> hyperliquid_coin_from_symbol(std::string_view symbol) {
  while (size_t n = space_at(symbol)) symbol.remove_prefix(n);
  while (size_t n = space_before(symbol)) symbol.remove_suffix(n);
  if (symbol.empty()) return std::nullopt;
  std::string_view coin = symbol;
  // Only the copy in tail is upper-cased, so the coin keeps the case it was typed in: "eth-Perp"
  // gives "eth". A bare "-PERP" leaves an empty coin, which the next check rejects.
  if (symbol.size() >= 5) {
    std::string tail(symbol.substr(symbol.size() - 5));
    for (char& c : tail) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    if (tail == "-PERP") coin = symbol.substr(0, symbol.size() - 5);
  }
  if (coin.empty() || coin.size() > 24) return std::nullopt;
  // A market matched later has the same length and differs at most in ASCII case, so the venue's
  // spelling is limited to these characters too.
  for (char c : coin) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return std::string(coin);
}

// Fails only when the body is not JSON or "universe" is not an array. An unusable entry is skipped
// alone, and an empty array is a valid, empty list.
std::expected<std::vector<HyperliquidMarket>, std::string> hyperliquid_parse_meta(std::string_view body) {
  const std::string text = net::lossy_utf8(body);
  auto v = core::json_parse(text);
  if (!v)
    return std::unexpected("Hyperliquid answered something unreadable (" + core::json_error_text(v.error()) + ")");
  const core::JsonValue* uni = core::json_object_get(*v, "universe");
  if (!uni || !uni->is_array()) return std::unexpected(std::string("Hyperliquid's market list had no markets"));
  std::vector<HyperliquidMarket> out;
  for (const core::JsonValue& e : uni->arr) {
    if (!e.is_object() || e.obj.empty()) continue;
    const core::JsonValue* name = core::json_object_get(e, "name");
    if (!name || !name->is_string()) continue;
    const core::JsonValue* del = core::json_object_get(e, "isDelisted");
    // Only a boolean true drops the market; a missing flag or one of another type keeps it.
    if (del && del->is_bool() && del->b) continue;
    HyperliquidMarket m;
    m.name = name->s;
    if (const core::JsonValue* sz = core::json_object_get(e, "szDecimals")) {
      // Clamped before narrowing to eight bits, so 9 becomes 6 instead of a scale the price
      // exponent could not complement. A value that is no integer, such as 2.5, leaves the default
      // 0.
      if (auto n = core::json_as_i64(*sz)) m.sz_decimals = static_cast<uint8_t>(std::clamp<int64_t>(*n, 0, 6));
    }
    if (const core::JsonValue* lev = core::json_object_get(e, "maxLeverage")) {
      if (auto n = core::json_as_i64(*lev); n && *n > 0) {
        m.max_leverage = static_cast<uint32_t>(std::min<int64_t>(*n, UINT32_MAX));
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

HyperliquidInstrument hyperliquid_instrument(const HyperliquidMarket& m, uint32_t slot) {
  HyperliquidInstrument hi;
  hi.coin = m.name;
  std::string sym = m.name + "-PERP";
  // At most 31 bytes are kept. The loop looks at the first byte to be removed and steps back while
  // it is a UTF-8 continuation byte, so no character is split. A name of 27 letters makes 32 bytes
  // with its suffix and ends in "-PER".
  if (sym.size() > 31) {
    size_t cut = 31;
    while (cut > 0 && (static_cast<unsigned char>(sym[cut]) & 0xC0) == 0x80) --cut;
    sym.resize(cut);
  }
  core::Instrument& in = hi.instrument;
  in.symbol = *core::symbol_from_text(sym);
  in.tick_units = 1;
  in.lot_units = 1;
  in.point_value = 1'000'000;
  in.id = slot;
  in.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127};
  in.asset_class = core::AssetClass::CryptoPerp;
  in.venue = core::VenueCode::Hyperliquid;
  in.qty_exp = m.sz_decimals;
  // Price and size decimals add up to 6: 5 size decimals leave 1 for the price. The test for more
  // than 6 covers records that did not pass through the parser, where the negative difference
  // would wrap in the unsigned type.
  in.price_exp = static_cast<uint8_t>(m.sz_decimals > 6 ? 0 : 6 - m.sz_decimals);
  return hi;
}

std::expected<void, feed::FeedError> hyperliquid_load_instruments(HyperliquidAdapter& a) {
  if (a.symbols.empty()) return std::unexpected(feed::FeedError::config("Hyperliquid: no symbols configured"));
  std::vector<HyperliquidMarket> markets;
  bool have = false;
  {
    MetaCache& c = cache();
    std::lock_guard g(c.lock);
    const int64_t now = core::monotonic_ns();
    // The address is compared as written, before slashes are removed, so two spellings of one host
    // do not share the entry. A clock reading below the stored time counts as fresh.
    if (c.filled && c.base == a.rest_address && (now < c.stored_mono_ns || now - c.stored_mono_ns < kCacheNs)) {
      markets = c.markets;
      have = true;
    }
  }
  if (!have) {
    const std::string key = feed::feed_source_key("hyperliquid", a.rest_address, kHyperliquidRestAddress);
    const std::string url = base_without_slashes(a.rest_address) + "/info";
    auto resp = feed::feed_http_post_json_limited(key, 20, url, R"({"type":"meta"})", 8);
    if (!resp) return std::unexpected(feed::FeedError::network(resp.error()));
    if (resp->status < 200 || resp->status > 299) {
      return std::unexpected(feed::FeedError::config("Hyperliquid's market list could not be loaded (HTTP " +
                                                     std::to_string(resp->status) + ")"));
    }
    auto parsed = hyperliquid_parse_meta(resp->body_text());
    if (!parsed) return std::unexpected(feed::FeedError::config(parsed.error()));
    markets = std::move(*parsed);
    // Reached only after a successful parse, so a failed request leaves the previous entry
    // untouched. The entry for another address is replaced.
    MetaCache& c = cache();
    std::lock_guard g(c.lock);
    c.filled = true;
    c.base = a.rest_address;
    c.stored_mono_ns = core::monotonic_ns();
    c.markets = markets;
  }
  std::vector<HyperliquidInstrument> out;
  for (const HyperliquidSymbolConfig& s : a.symbols) {
    auto coin = hyperliquid_coin_from_symbol(s.symbol);
    if (!coin) {
      return std::unexpected(
          feed::FeedError::config("Hyperliquid: " + s.symbol + " is not a perpetual name like BTC-PERP"));
    }
    // Points into the local markets vector, which must not change while the pointer is in use. The
    // exact spelling is tried over the whole list first, so that of two names differing only in
    // case the typed one wins; only then does "eth" find "ETH".
    const HyperliquidMarket* found = nullptr;
    for (const HyperliquidMarket& m : markets) {
      if (m.name == *coin) {
        found = &m;
        break;
      }
    }
    if (!found) {
      for (const HyperliquidMarket& m : markets) {
        if (m.name.size() == coin->size() &&
            std::equal(m.name.begin(), m.name.end(), coin->begin(), [](char x, char y) {
              auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
              return lower(x) == lower(y);
            })) {
          found = &m;
          break;
        }
      }
    }
    if (!found) return std::unexpected(feed::FeedError::config("Hyperliquid has no perpetual named " + *coin + "."));
    out.push_back(hyperliquid_instrument(*found, s.slot));
  }
  // Assigned once every symbol is resolved, so an error on a later symbol leaves the adapter's
  // earlier instruments in place.
  a.instruments = std::move(out);
  return {};
}

std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> hyperliquid_prepare(HyperliquidAdapter& a) {
  // Instruments already loaded are reused without looking at the cache or its age; a caller that
  // changes the symbols must clear them first to get a new load.
  if (a.instruments.empty()) {
    if (auto ok = hyperliquid_load_instruments(a); !ok) return std::unexpected(ok.error());
  }
  std::vector<feed::PreparedInstrument> out;
  for (const HyperliquidInstrument& i : a.instruments) {
    out.push_back(feed::PreparedInstrument{i.instrument, feed::BookMode::Levels});
  }
  return out;
}

}  // namespace qx::venue_hyperliquid
