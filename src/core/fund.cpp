// Fundamentals keys, ids, source slugs, query filter and value formatting.
#include "core/fund.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/hash.hpp"
#include "core/utf8.hpp"

namespace qx::core {

namespace {

// One seed for each kind of id, so the same bytes hash differently as a key id, an event id or a
// content fingerprint. Changing a seed changes every id made with it.
constexpr uint64_t kSeedFund = 0x46554E44;  // "FUND"
constexpr uint64_t kSeedFune = 0x46554E45;  // "FUNE"
constexpr uint64_t kSeedCont = 0x434F4E54;  // "CONT"

// Moves a hash of 0 to 1, which keeps 0 out of the ids.
uint64_t nonzero(uint64_t h) {
  return h == 0 ? 1 : h;
}

// Folds only a to z, without the locale, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_upper(std::string_view t) {
  std::string s(t);
  for (char& c : s) c = upper(c);
  return s;
}

// ASCII case-insensitive substring test; an empty needle always occurs.
bool contains_ci(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  // The bound keeps hay[i + k] in range: with 5 bytes of text and a 3-byte needle, i runs from 0
  // to 2.
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && upper(hay[i + k]) == upper(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

FundKey key(FundKeyKind kind, uint64_t a, uint64_t b = 0) {
  return FundKey{a, b, kind};
}

struct SourceRow {
  SourceId id;
  std::string_view slug;
};
// The ids have gaps, so a row is found by comparing ids, not by indexing.
constexpr SourceRow kSources[] = {
    {1, "bls"},         {2, "bea"},        {3, "fed"},        {4, "treasury"},      {5, "census"},
    {6, "eia"},         {7, "ecb"},        {8, "eurostat"},   {9, "ons"},           {10, "dbnomics"},
    {11, "fred"},       {12, "nyfed"},     {20, "sec"},       {30, "gdelt"},        {31, "rss_user"},
    {32, "statuspage"}, {40, "cftc"},      {60, "krakenfut"}, {62, "hyperliquid"},  {63, "dydx"},
    {70, "mempool"},    {71, "defillama"}, {72, "altme"},     {77, "options_user"}, {90, "static"},
};

}  // namespace

int64_t fund_event_time(const FundEvent& e) {
  return static_cast<int64_t>(fund_event_u64(e, kFundEventTimeAt));
}
// The copy lets a field be read at an unaligned offset. Nothing checks the range: at + 8 must not
// exceed 128, and the narrower accessors need the same with their own width.
uint64_t fund_event_u64(const FundEvent& e, size_t at) {
  uint64_t v;
  std::memcpy(&v, fund_event_raw(e) + at, 8);
  return v;
}
uint32_t fund_event_u32(const FundEvent& e, size_t at) {
  uint32_t v;
  std::memcpy(&v, fund_event_raw(e) + at, 4);
  return v;
}
uint16_t fund_event_u16(const FundEvent& e, size_t at) {
  uint16_t v;
  std::memcpy(&v, fund_event_raw(e) + at, 2);
  return v;
}
void fund_event_set_u64(FundEvent& e, size_t at, uint64_t v) {
  std::memcpy(fund_event_raw(e) + at, &v, 8);
}
void fund_event_set_u32(FundEvent& e, size_t at, uint32_t v) {
  std::memcpy(fund_event_raw(e) + at, &v, 4);
}
void fund_event_set_u16(FundEvent& e, size_t at, uint16_t v) {
  std::memcpy(fund_event_raw(e) + at, &v, 2);
}

// "btc" becomes the bytes of "BTC" and five spaces, 0x4254432020202020. Bytes after the eighth are
// ignored, so longer symbols with the same first eight share a key. Empty text gives eight spaces,
// not 0.
uint64_t ticker_key_u64(std::string_view text) {
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char c = i < text.size() ? upper(text[i]) : ' ';
    k = (k << 8) | static_cast<unsigned char>(c);
  }
  return k;
}

// The comparison is case-sensitive; fund_symbol_split upper-cases the symbol before it calls this.
std::string normalize_asset_code(std::string_view code) {
  if (code == "XBT") return "BTC";
  if (code == "XDG") return "DOGE";
  return std::string(code);
}

// Codes of another length add nothing, and case is not folded. "USD" packs to 0x555344 and is
// followed by its country key 840.
void currency_fund_keys(std::vector<FundKey>& keys, std::string_view code) {
  if (code.size() != 3) return;
  uint64_t packed = 0;
  for (char c : code) packed = (packed << 8) | static_cast<unsigned char>(c);
  keys.push_back(key(FundKeyKind::Currency, packed));
  if (code == "USD") keys.push_back(key(FundKeyKind::Country, 840));
  if (code == "GBP") keys.push_back(key(FundKeyKind::Country, 826));
  if (code == "JPY") keys.push_back(key(FundKeyKind::Country, 392));
}

// Separators come first, each tried from its last occurrence leftwards, then known quote endings.
// In "PF_XBTUSD" the split at '_' leaves no base once "PF" is stripped, so the ending "USD"
// decides: the base "PF_XBT" loses its prefix and becomes "BTC".
std::optional<std::pair<std::string, std::string>> fund_symbol_split(std::string_view symbol) {
  const std::string s = to_upper(symbol);
  for (char sep : {'-', '/', '_'}) {
    // A separator at position 0 must end the search: at - 1 would wrap to npos, and rfind would
    // start again from the end without ever finishing.
    for (size_t at = s.rfind(sep); at != std::string::npos; at = at == 0 ? std::string::npos : s.rfind(sep, at - 1)) {
      std::string_view base = std::string_view(s).substr(0, at);
      const std::string_view quote = std::string_view(s).substr(at + 1);
      while (base.starts_with("PF")) base.remove_prefix(2);
      while (base.starts_with("PI")) base.remove_prefix(2);
      while (!base.empty() && base.front() == '_') base.remove_prefix(1);
      while (!base.empty() && base.back() == '_') base.remove_suffix(1);
      if (!base.empty() && !quote.empty()) return std::make_pair(normalize_asset_code(base), std::string(quote));
    }
  }
  if (s.size() > 3) {
    for (std::string_view q : {"USDT", "USDC", "USD", "EUR", "GBP", "JPY", "BTC", "ETH"}) {
      // The base must have at least two characters before any prefix is removed, so "BTCUSD"
      // splits but "XUSD" does not.
      if (s.size() >= q.size() + 2 && s.ends_with(q)) {
        std::string_view base = std::string_view(s).substr(0, s.size() - q.size());
        if (base.starts_with("PF_")) base.remove_prefix(3);
        if (base.starts_with("PI_")) base.remove_prefix(3);
        return std::make_pair(normalize_asset_code(base), std::string(q));
      }
    }
  }
  return std::nullopt;
}

// Collects keys by asset class, then drops adjacent repeats. BTC-USDT on a known venue gives Any,
// CryptoAsset, FuturesMarket, Venue, Currency USD and Country 840, in that order.
std::vector<FundKey> instrument_fund_keys(const Instrument& ins) {
  std::vector<FundKey> keys{key(FundKeyKind::Any, 0)};
  const auto split = fund_symbol_split(ins.symbol.view());
  switch (ins.asset_class) {
    case AssetClass::CryptoSpot:
    case AssetClass::CryptoPerp: {
      if (split) {
        keys.push_back(key(FundKeyKind::CryptoAsset, ticker_key_u64(split->first)));
        if (split->first == "BTC")
          keys.push_back(key(FundKeyKind::FuturesMarket, ticker_key_u64("BTC"), ticker_key_u64("133741")));
        if (split->first == "ETH")
          keys.push_back(key(FundKeyKind::FuturesMarket, ticker_key_u64("ETH"), ticker_key_u64("146021")));
      }
      if (ins.venue != VenueCode::None) keys.push_back(key(FundKeyKind::Venue, static_cast<uint8_t>(ins.venue)));
      std::string quote = split ? split->second : "USD";
      // Both stablecoins count as dollars. Left as four-letter codes, they would get no currency
      // key from currency_fund_keys. A symbol that does not split is treated as quoted in USD too.
      if (quote == "USDT" || quote == "USDC") quote = "USD";
      currency_fund_keys(keys, quote);
      break;
    }
    case AssetClass::Fx:
      if (split) {
        currency_fund_keys(keys, split->first);
        currency_fund_keys(keys, split->second);
      }
      break;
    case AssetClass::Equity:
      currency_fund_keys(keys, "USD");
      // The key takes the symbol as it stands, without the split, so separators in it stay part of
      // the key.
      keys.push_back(key(FundKeyKind::Equity, ticker_key_u64(ins.symbol.view())));
      break;
    default:  // future, option, index, other
      currency_fund_keys(keys, "USD");
      break;
  }
  // Only neighbours are compared: EUR/EUR keeps one currency key, while equal keys with another
  // between them both stay. The order is preserved.
  std::vector<FundKey> out;
  for (const auto& k : keys)
    if (out.empty() || !(out.back() == k)) out.push_back(k);
  return out;
}

uint64_t fund_key_id(uint8_t kind, std::string_view text) {
  std::string buf(1, static_cast<char>(kind));
  buf += text;
  return nonzero(hash64_seeded(buf, kSeedFund));
}

uint64_t fund_event_id(uint8_t source, uint8_t kind, std::string_view text) {
  // The braces build a two-character string; with parentheses the first value would be taken as a
  // repeat count.
  std::string buf{static_cast<char>(source), static_cast<char>(kind)};
  buf += text;
  return nonzero(hash64_seeded(buf, kSeedFune));
}

// Hashes selected fields, then both texts. Fetch, publication and known times, source, revision,
// text offsets and lengths, and value sources are left out, so the same content fetched again
// later keeps its fingerprint. Changing the layout of k changes every fingerprint.
uint64_t fund_content_id(const FundEvent& e, std::string_view first, std::string_view second) {
  uint8_t k[81];
  const uint8_t* r = fund_event_raw(e);
  std::memcpy(k + 0, r + 0, 8);
  // These 48 bytes run from id through subject_key. The copies together must fill all 81 bytes of
  // k, since it starts uninitialised.
  std::memcpy(k + 8, r + 24, 48);
  std::memcpy(k + 56, r + 72, 8);
  std::memcpy(k + 64, r + 108, 4);
  std::memcpy(k + 68, r + 92, 2);
  // Flag bits outside the mask do not affect the result: flags 0x0001 count as 0, while 0x0004 is
  // kept.
  const uint16_t masked = static_cast<uint16_t>(fund_event_u16(e, 104) & 0x0BAC);
  std::memcpy(k + 70, &masked, 2);
  std::memcpy(k + 72, r + 94, 2);
  k[74] = r[96];
  std::memcpy(k + 75, r + 98, 4);
  std::memcpy(k + 79, r + 102, 2);
  uint64_t h = hash64_seeded(k, sizeof k, kSeedCont);
  // Each hash seeds the next, so the boundary between the texts counts: "ab" with "c" is a
  // different input from "a" with "bc".
  h = hash64_seeded(first, h);
  h = hash64_seeded(second, h);
  return nonzero(h);
}

std::string_view source_slug(SourceId id) {
  for (const auto& row : kSources)
    if (row.id == id) return row.slug;
  return "other";
}

bool source_slug_is(std::string_view text, SourceId id) {
  const std::string_view slug = source_slug(id);
  // An id without a row yields "other", which must not match even when the text is "other".
  return slug != "other" && text == slug;
}

std::string_view fund_event_title(const FundEvent& e, std::string_view text_area) {
  // The 64-bit values keep the sum below from wrapping near the top of the 32-bit offset range.
  const uint64_t off = fund_event_u32(e, kFundEventTextOffsetAt);
  const uint64_t len1 = fund_event_u16(e, kFundEventLen1At);
  const uint64_t len2 = fund_event_u16(e, kFundEventLen2At);
  // The link must fit as well as the title, although only the title is returned. The result is a
  // view into text_area and lives no longer than it.
  if (text_area.size() < off + len1 + len2) return {};
  const std::string_view title = text_area.substr(off, len1);
  return utf8_valid(title) ? title : std::string_view();
}

// Each condition must hold, and empty filters pass. The time window is the exception: with both
// bounds at their default 0 nothing matches. Version limits, sorting and the row limit are not
// applied here.
bool fund_event_matches(const FundQuery& q, const FundEvent& e, std::string_view title) {
  if (e.time_ns < q.time_from || e.time_ns >= q.time_to) return false;
  // Kinds 32 apart share a bit, so a mask that selects kind 1 also lets kind 33 through.
  if (q.kind_mask != 0 && (q.kind_mask & (1u << (e.kind % 32))) == 0) return false;
  if (e.importance < q.min_importance) return false;
  if (q.source_set[0] != 0 || q.source_set[1] != 0) {
    // Source 70 is bit 6 of word 1. The set has room for ids below 128, so a higher id fails as
    // soon as any source is chosen.
    if (e.source >= 128 || (q.source_set[e.source / 64] & (uint64_t{1} << (e.source % 64))) == 0) return false;
  }
  if (!q.subjects.empty()) {
    const auto kk = static_cast<FundKeyKind>(e.subject_kind);
    bool any = false;
    for (const auto& k : q.subjects) {
      // Only the second key has a wildcard. An Any entry is compared like the others and does not
      // select every subject.
      if (k.kind == kk && k.a == e.subject_key && (k.b == 0 || k.b == e.subject_key2)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (!q.include_words.empty()) {
    bool any = false;
    for (const auto& w : q.include_words) {
      if (contains_ci(title, w)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  // An empty word occurs in every title, so here it rejects every event, while among the include
  // words it accepts every event.
  for (const auto& w : q.exclude_words)
    if (contains_ci(title, w)) return false;
  return true;
}

namespace {

// The longest prefix of at most max bytes that ends before a character's first byte.
std::string_view cut_at_char(std::string_view t, size_t max) {
  if (t.size() <= max) return t;
  // Since the text is longer than max, t[n] is in range. Cutting the bytes 61 C3 A9 at 2 lands on
  // the continuation byte A9, steps back to C3 and keeps only 61.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
  return t.substr(0, n);
}

}  // namespace

namespace {

// Appends shown text: a NUL byte (which a feed may send in a title or summary, and a
// stored item may hold) would end the text wherever it is drawn, so it reads as a blank
// and the words after it stay.
void append_shown(std::string& to, std::string_view s) {
  // A position survives the reallocation that appending may cause, and it limits the replacement
  // to the new bytes. One byte replaces one, so lengths taken beforehand stay right.
  const size_t at = to.size();
  to += s;
  std::replace(to.begin() + static_cast<std::ptrdiff_t>(at), to.end(), '\0', ' ');
}

// Appends title, link and body to the buffers and points the copy of the event at them.
template <class Events>
void push_with_texts(Events& events, std::string& text, std::string& bodies, const FundEvent& event,
                     std::string_view title, std::string_view link, std::string_view body) {
  FundEvent e = event;
  // Offsets are taken before the appends, and the link starts at text_off + title_len. Callers cut
  // the title and link first, which keeps their lengths within 16 bits; the buffers must stay
  // under 4 GiB for the offsets to hold.
  e.text_off = static_cast<uint32_t>(text.size());
  e.title_len = static_cast<uint16_t>(title.size());
  e.link_len = static_cast<uint16_t>(link.size());
  e.body_off = static_cast<uint32_t>(bodies.size());
  e.body_len = static_cast<uint32_t>(body.size());
  append_shown(text, title);
  text += link;
  append_shown(bodies, body);
  events.push_back(e);
}

}  // namespace

// The texts must not be views into the batch's own buffers: appending the title can move the text
// buffer before the link is read.
void fund_batch_push(FundBatch& batch, const FundEvent& event, std::string_view title, std::string_view link,
                     std::string_view body) {
  push_with_texts(batch.events, batch.text, batch.body, event, cut_at_char(title, kFundTitleMax),
                  cut_at_char(link, kFundLinkMax), cut_at_char(body, kFundBodyMax));
}

// The body limit is one byte above the batch's, so a body already cut for a batch is not cut
// again.
void fund_result_push(FundQueryResult& r, const FundEvent& e, std::string_view title, std::string_view link,
                      std::string_view body) {
  push_with_texts(r.events, r.text, r.bodies, e, cut_at_char(title, kFundTitleMax), cut_at_char(link, kFundLinkMax),
                  cut_at_char(body, kFundResultBodyMax));
}

FundAlert fund_alert_new(int64_t time_ns, uint64_t event_id, uint8_t kind, uint8_t importance, uint8_t lead,
                         std::string_view text) {
  FundAlert a;
  a.time_ns = time_ns;
  a.event_id = event_id;
  a.kind = kind;
  a.importance = importance;
  a.lead = lead;
  const std::string_view t = cut_at_char(text, kFundAlertTextMax);
  // The limit of 104 fits the one-byte length. A text of full length leaves no terminating NUL, so
  // readers must go by text_len; after a shorter text the remaining bytes stay zero.
  a.text_len = static_cast<uint8_t>(t.size());
  if (!t.empty()) std::memcpy(a.text, t.data(), t.size());
  return a;
}

std::string format_float_trimmed(double x, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string s(buf);
  // Zeros are stripped only after a point, so "100" stays whole while "1.50" becomes "1.5" and
  // "2.00" becomes "2".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.004 at two decimals prints "-0.00", which the trimming turns into
  // "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string format_compact_number(double x) {
  // The magnitude picks the suffix and the signed value is divided, so -1500 gives "-1.5K".
  const double m = std::fabs(x);
  if (m >= 1e12) return format_float_trimmed(x / 1e12, 1) + "T";
  if (m >= 1e9) return format_float_trimmed(x / 1e9, 1) + "B";
  if (m >= 1e6) return format_float_trimmed(x / 1e6, 1) + "M";
  if (m >= 1e3) return format_float_trimmed(x / 1e3, 1) + "K";
  return format_float_trimmed(x, 2);
}

std::string format_fund_value(int64_t value, int8_t exponent, uint8_t unit) {
  if (value == INT64_MIN) return {};
  // Dividing by an exact power of ten keeps 12345 at -2 as 123.45 rather than 123.45000000000002.
  const double scale = std::pow(10.0, exponent < 0 ? -exponent : exponent);
  const double x = exponent < 0 ? static_cast<double>(value) / scale : static_cast<double>(value) * scale;
  switch (unit) {
    case 1:
      return format_float_trimmed(x, 2) + "%";
    case 2:
      return format_float_trimmed(x, 2) + " pp";
    case 3:
    case 10:
      // The sign goes before the dollar mark: -15 with exponent 5 reads "-$1.5M".
      return x < 0 ? "-$" + format_compact_number(-x) : "$" + format_compact_number(x);
    case 4:
    case 8:
      return format_compact_number(x);
    case 6:
      return format_compact_number(x) + " bbl";
    case 11:
      return format_float_trimmed(x, 1) + " bp";
    case 12:
      return format_float_trimmed(x, 1) + " sat/vB";
    case 13:
      // The value counts single hashes per second: 2.5e17 reads "250 PH/s". Anything below 1e15 is
      // shown in TH/s, however small.
      if (x >= 1e18) return format_float_trimmed(x / 1e18, 1) + " EH/s";
      if (x >= 1e15) return format_float_trimmed(x / 1e15, 1) + " PH/s";
      return format_float_trimmed(x / 1e12, 1) + " TH/s";
    case 14:
      return format_float_trimmed(x, 0);
    case 16:
    case 17:
      return format_float_trimmed(x, 4);
    default:
      // Unit codes without a case of their own are shown as a bare number with up to two decimals.
      return format_float_trimmed(x, 2);
  }
}

}  // namespace qx::core
