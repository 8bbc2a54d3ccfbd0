// Feed references and multi-feed symbol splitting.
//
// JSON form of a feed list (a panel's "feeds" member):
//   [{"instrument":7,"venue":"coinbase","symbol":"BTC-USD"}, ...]
// at most four elements, each with an instrument id above 0, a known venue name and
// a symbol of 1 to 31 bytes; the first member of each name counts, others are ignored.
#include "core/multifeed.hpp"

#include <cstdio>

#include "core/trim.hpp"
#include "core/utf8.hpp"

namespace qx::core {

namespace {

// Turns feed references into JSON and back, and splits symbols into base and quote for comparison
// and labels. Parsing a list runs each element through parse_feed_ref and stops at the first
// error, so a caller gets the whole list or a message. Splitting normalises the text, cuts it at a
// separator or a known quote suffix, then replaces aliases; feed_label reuses that split to show
// the quote.
Symbol symbol_cut(std::string_view text) {
  return *symbol_from_text(utf8_cut(text, Symbol::kMaxLen));
}

}  // namespace

JsonValue feed_ref_to_json(const FeedRef& ref) {
  JsonValue o = JsonValue::object();
  o.obj.reserve(3);
  o.obj.emplace_back("instrument", JsonValue::integer(ref.instrument));
  o.obj.emplace_back("venue", json_string_value(venue_name(ref.venue)));
  o.obj.emplace_back("symbol", json_string_value(ref.symbol.view()));
  return o;
}

JsonValue feed_refs_to_json(const std::vector<FeedRef>& refs) {
  JsonValue a = JsonValue::array();
  a.arr.reserve(refs.size());
  for (const auto& r : refs) a.arr.push_back(feed_ref_to_json(r));
  return a;
}

std::expected<FeedRef, std::string> parse_feed_ref(const JsonValue& v) {
  FeedRef ref;
  const JsonValue* inst = json_object_get(v, "instrument");
  std::optional<int64_t> id = inst ? json_as_i64(*inst) : std::nullopt;
  // A missing member, a value that is no integer and one out of range all end here. The upper
  // bound is the largest unsigned 32-bit value.
  if (!id || *id < 1 || *id > 4294967295LL) return std::unexpected("a feed needs a positive `instrument`");
  ref.instrument = static_cast<InstrumentId>(*id);

  const JsonValue* venue = json_object_get(v, "venue");
  std::optional<VenueCode> code = venue && venue->is_string() ? venue_from_name(venue->s) : std::nullopt;
  if (!code) return std::unexpected("a feed needs a known `venue`");
  ref.venue = *code;

  const JsonValue* symbol = json_object_get(v, "symbol");
  if (symbol == nullptr || !symbol->is_string() || symbol->s.empty() || symbol->s.size() > Symbol::kMaxLen)
    return std::unexpected("a feed needs a `symbol`");
  ref.symbol = *symbol_from_text(symbol->s);
  return ref;
}

std::expected<std::vector<FeedRef>, std::string> parse_feed_refs(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected("feeds must be an array");
  if (v.arr.size() > kMaxOverlayFeeds)
    return std::unexpected("at most " + std::to_string(kMaxOverlayFeeds) + " overlay feeds");
  std::vector<FeedRef> out;
  out.reserve(v.arr.size());
  for (const auto& e : v.arr) {
    auto ref = parse_feed_ref(e);
    if (!ref) return std::unexpected(ref.error());
    // Only the instrument id decides a duplicate; venue and symbol are not compared. The list
    // limit keeps this nested scan tiny.
    for (const auto& seen : out)
      if (seen.instrument == ref->instrument)
        return std::unexpected("feed " + std::to_string(ref->instrument) + " listed twice");
    out.push_back(*ref);
  }
  return out;
}

SplitSymbol multifeed_split_symbol(std::string_view text) {
  // The base and quote below are views into this string, so it must stay alive and unchanged until
  // they become symbols.
  std::string s(trim_ascii_white(text));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  std::string_view t = s;
  std::string_view base = t, quote;
  // The first separator wins and the rest is taken as the quote unchecked: BTC-USD-PERP gives BTC
  // and USD-PERP.
  const size_t sep = t.find_first_of("_-/");
  if (sep != std::string_view::npos) {
    base = t.substr(0, sep);
    quote = t.substr(sep + 1);
  } else {
    struct Group {
      size_t min_len;  // the text must be at least this long
      std::initializer_list<std::string_view> quotes;
    };
    // Longer quotes come before USD because the first match wins: BTCFDUSD must give BTC / FDUSD,
    // not BTCFD / USD. Each min_len is one more than its quotes' length, so the base is never
    // empty; a bare USDT stays whole as the base.
    const Group groups[] = {
        {5, {"USDT", "USDC", "BUSD", "TUSD"}},
        {6, {"FDUSD", "PYUSD"}},
        {4, {"USD", "EUR", "GBP", "BTC", "ETH", "DAI", "JPY", "CAD"}},
    };
    bool found = false;
    for (const auto& g : groups) {
      if (t.size() < g.min_len) continue;
      for (std::string_view q : g.quotes) {
        if (t.ends_with(q)) {
          base = t.substr(0, t.size() - q.size());
          quote = q;
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  // Aliases are replaced after the split, so XBTUSD also becomes BTC / USD. PERP is not a known
  // suffix, so only a separated one reaches the next test; BTCPERP stays a base without a quote.
  if (base == "XBT") base = "BTC";
  if (quote == "PERP") quote = "USD";
  return SplitSymbol{symbol_cut(base), symbol_cut(quote)};
}

std::string feed_label(const FeedRef& ref) {
  std::string label(venue_source_phrase(ref.venue));
  label += ' ';
  label += ref.symbol.view();
  const SplitSymbol split = multifeed_split_symbol(ref.symbol.view());
  if (split.quote.len > 0) {
    label += " (";
    label += split.quote.view();
    label += ')';
  }
  return label;
}

bool is_usd_quote(std::string_view quote) {
  for (std::string_view q : {"USD", "USDT", "USDC", "BUSD", "TUSD", "FDUSD", "PYUSD"})
    if (quote == q) return true;
  return false;
}

}  // namespace qx::core
