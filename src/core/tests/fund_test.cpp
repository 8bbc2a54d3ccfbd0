// Fundamentals keys of instruments, symbol split, ids, slugs, the query filter,
// batch and item records, and value formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/fund.hpp"

#ifdef QX_HAVE_XXHASH
#include <xxhash.h>
#endif

namespace qx::core {
namespace {

// The symbol text must be one that symbol_from_text accepts, because its result is dereferenced
// unchecked. The default venue None leads to no venue key in the lists below.
Instrument instrument(const char* symbol, AssetClass cls, VenueCode venue = VenueCode::None) {
  Instrument i;
  i.symbol = *symbol_from_text(symbol);
  i.asset_class = cls;
  i.venue = venue;
  return i;
}

// Packs exactly three characters with the first in the highest byte, so "USD" becomes 0x555344.
// The casts through uint8_t keep a negative char from spreading its sign bits over the upper
// bytes.
uint64_t cur(const char* c) {
  return (uint64_t(uint8_t(c[0])) << 16) | (uint64_t(uint8_t(c[1])) << 8) | uint8_t(c[2]);
}

TEST(Fund, InstrumentKeys) {
  using K = FundKeyKind;
  // Leads every expected list below. The vectors are compared element by element, so the order of
  // the keys is checked as well as their presence.
  const FundKey any{0, 0, K::Any};
  // The USDT quote counts as USD, which in turn brings country 840. The venue key stands between
  // the keys of the base and those of the quote.
  EXPECT_EQ(instrument_fund_keys(instrument("BTCUSDT", AssetClass::CryptoPerp, VenueCode::Binance)),
            (std::vector<FundKey>{any,
                                  {ticker_key_u64("BTC"), 0, K::CryptoAsset},
                                  {ticker_key_u64("BTC"), ticker_key_u64("133741"), K::FuturesMarket},
                                  {22, 0, K::Venue},
                                  {cur("USD"), 0, K::Currency},
                                  {840, 0, K::Country}}));
  // EUR brings a currency key but no country, unlike USD, GBP and JPY. The futures market key
  // appears for a spot instrument too, so it does not depend on the perpetual class.
  EXPECT_EQ(instrument_fund_keys(instrument("ETH-EUR", AssetClass::CryptoSpot)),
            (std::vector<FundKey>{any,
                                  {ticker_key_u64("ETH"), 0, K::CryptoAsset},
                                  {ticker_key_u64("ETH"), ticker_key_u64("146021"), K::FuturesMarket},
                                  {cur("EUR"), 0, K::Currency}}));
  // No split counts as USD; a four-letter quote other than USDT/USDC adds no currency.
  EXPECT_EQ(instrument_fund_keys(instrument("AAPL", AssetClass::CryptoSpot)),
            (std::vector<FundKey>{any, {cur("USD"), 0, K::Currency}, {840, 0, K::Country}}));
  EXPECT_EQ(instrument_fund_keys(instrument("SOL-BUSD", AssetClass::CryptoSpot)),
            (std::vector<FundKey>{any, {ticker_key_u64("SOL"), 0, K::CryptoAsset}}));
  // Both sides of an Fx pair give a currency key, base first, and each country follows its own
  // currency directly.
  EXPECT_EQ(
      instrument_fund_keys(instrument("EURUSD", AssetClass::Fx)),
      (std::vector<FundKey>{any, {cur("EUR"), 0, K::Currency}, {cur("USD"), 0, K::Currency}, {840, 0, K::Country}}));
  EXPECT_EQ(instrument_fund_keys(instrument("GBPJPY", AssetClass::Fx)),
            (std::vector<FundKey>{any,
                                  {cur("GBP"), 0, K::Currency},
                                  {826, 0, K::Country},
                                  {cur("JPY"), 0, K::Currency},
                                  {392, 0, K::Country}}));
  // A text that is no pair leaves only the Any key; Fx has no fallback to USD as the crypto
  // classes do.
  EXPECT_EQ(instrument_fund_keys(instrument("EUR", AssetClass::Fx)), (std::vector<FundKey>{any}));
  // Equal neighbours collapse: USD/USD gives its keys once each run.
  EXPECT_EQ(instrument_fund_keys(instrument("USD/USD", AssetClass::Fx)),
            (std::vector<FundKey>{any,
                                  {cur("USD"), 0, K::Currency},
                                  {840, 0, K::Country},
                                  {cur("USD"), 0, K::Currency},
                                  {840, 0, K::Country}}));
  EXPECT_EQ(instrument_fund_keys(instrument("AAPL", AssetClass::Equity)),
            (std::vector<FundKey>{
                any, {cur("USD"), 0, K::Currency}, {840, 0, K::Country}, {ticker_key_u64("AAPL"), 0, K::Equity}}));
  // For these classes the symbol itself adds no key; only the USD and country 840 defaults follow
  // Any.
  for (AssetClass c : {AssetClass::Future, AssetClass::Option, AssetClass::Index, AssetClass::Other})
    EXPECT_EQ(instrument_fund_keys(instrument("ESZ4", c)),
              (std::vector<FundKey>{any, {cur("USD"), 0, K::Currency}, {840, 0, K::Country}}));
}

TEST(Fund, SymbolSplitAndTickerKeys) {
  struct Case {
    const char* text;
    const char* base;  // nullptr: no split
    const char* quote;
  };
  // "A-B-C" splits at its last dash. Without a separator a known quote is cut from the end, but
  // "XUSD" would leave a base of one letter and is refused, while "XYUSD" splits. With a separator
  // one letter is enough, as "PFPIX_USD" shows once its prefixes are gone. Bases come back in
  // upper case and normalized, so XBT reads BTC and XDG reads DOGE.
  const Case cases[] = {
      {"BTC-USD", "BTC", "USD"},  {"PF_XBTUSD", "BTC", "USD"}, {"ETHUSDT", "ETH", "USDT"}, {"XDG/EUR", "DOGE", "EUR"},
      {"AAPL", nullptr, nullptr}, {"pi_ethusd", "ETH", "USD"}, {"A-B-C", "A-B", "C"},      {"BTC-", "BTC", nullptr},
      {"-USD", nullptr, nullptr}, {"XUSD", nullptr, nullptr},  {"XYUSD", "XY", "USD"},     {"XYUSDT", "XY", "USDT"},
      {"ABCUSDC", "ABC", "USDC"}, {"USD", nullptr, nullptr},   {"PFPIX_USD", "X", "USD"},  {"ETHBTC", "ETH", "BTC"},
  };
  for (const auto& c : cases) {
    auto s = fund_symbol_split(c.text);
    if (c.base == nullptr) {
      EXPECT_FALSE(s.has_value()) << c.text;
    } else if (c.quote == nullptr) {
      // "BTC-" has an empty quote after the dash: no separator split, and no known quote at the end.
      EXPECT_FALSE(s.has_value()) << c.text;
    } else {
      // Has to be an ASSERT: it leaves the test before the next lines dereference an empty result.
      ASSERT_TRUE(s.has_value()) << c.text;
      EXPECT_EQ(s->first, c.base) << c.text;
      EXPECT_EQ(s->second, c.quote) << c.text;
    }
  }
  EXPECT_EQ(ticker_key_u64("aapl"), ticker_key_u64("AAPL"));
  // One byte per letter from the top down, 41 41 50 4C, then padded with spaces (20) to eight
  // bytes.
  EXPECT_EQ(ticker_key_u64("AAPL"), 0x4141504C20202020ull);
  // Only the first eight characters count, so longer tickers that share them share one key.
  EXPECT_EQ(ticker_key_u64("ABCDEFGHIJ"), ticker_key_u64("ABCDEFGH"));
  EXPECT_EQ(ticker_key_u64(""), 0x2020202020202020ull);
  // The third bytes decide: the padding space 0x20 is below 'A', 0x41.
  EXPECT_LT(ticker_key_u64("AB"), ticker_key_u64("ABA"));  // keys sort like the texts
  EXPECT_EQ(normalize_asset_code("XBT"), "BTC");
  EXPECT_EQ(normalize_asset_code("XDG"), "DOGE");
  EXPECT_EQ(normalize_asset_code("ETH"), "ETH");
}

// XXH64 from Debian's xxHash: the ids are checked against a hash that is not ours.
uint64_t reference_xxh64(const void* data, size_t len, uint64_t seed) {
#ifdef QX_HAVE_XXHASH
  return XXH64(data, len, seed);
#else
  // Without the library the id tests fail visibly instead of passing unchecked. The failure is not
  // fatal, so a value must still be returned.
  ADD_FAILURE() << "libxxhash-dev is not installed: the ids cannot be checked";
  return 0;
#endif
}
uint64_t reference_xxh64(std::string_view s, uint64_t seed) {
  return reference_xxh64(s.data(), s.size(), seed);
}

TEST(Fund, IdsAndSlugs) {
  // The hashed bytes are the kind and then the text. The two literals stay apart because a hex
  // escape takes every hex digit after it: "\x02CPI" would read the C as part of the escape.
  const std::string k = std::string("\x02") + "CPI";
  EXPECT_EQ(fund_key_id(2, "CPI"), reference_xxh64(k, 0x46554E44));
  const std::string e = std::string("\x05\x0b") + "GDP";
  EXPECT_EQ(fund_event_id(5, 11, "GDP"), reference_xxh64(e, 0x46554E45));
  EXPECT_NE(fund_key_id(0, ""), 0u);

  EXPECT_TRUE(source_slug_is("nyfed", 12));
  // Code 99 is written as "other", yet that text is not accepted as its slug, so the two functions
  // are not plain inverses.
  EXPECT_FALSE(source_slug_is("other", 99));
  EXPECT_FALSE(source_slug_is("NYFED", 12));
  EXPECT_EQ(source_slug(99), "other");
  EXPECT_EQ(source_slug(90), "static");
  EXPECT_EQ(source_slug(77), "options_user");
}

TEST(Fund, ContentIdPacksTheDocumentedBytes) {
  FundEvent ev;
  // Because 7 is odd, the 128 values modulo 256 all differ, so a byte packed from the wrong offset
  // changes the key.
  for (size_t i = 0; i < 128; ++i) fund_event_raw(ev)[i] = static_cast<uint8_t>(i * 7 + 3);
  // The packing written out independently of the implementation.
  std::vector<uint8_t> key;
  // Both ends are included. The calls below must keep their order, since the hash depends on the
  // sequence of bytes and not only on which ones are taken.
  auto take = [&](size_t from, size_t to) {
    for (size_t i = from; i <= to; ++i) key.push_back(fund_event_raw(ev)[i]);
  };
  take(0, 7);
  take(24, 71);
  take(72, 79);
  take(108, 111);
  take(92, 93);
  // Only the masked bits of these two bytes count. Byte 104 holds 731 mod 256 = 0xDB and
  // contributes 0x88; byte 105 holds 0xE2 and contributes 0x02.
  key.push_back(fund_event_raw(ev)[104] & 0xAC);
  key.push_back(fund_event_raw(ev)[105] & 0x0B);
  take(94, 95);
  take(96, 96);
  take(98, 101);
  take(102, 103);
  ASSERT_EQ(key.size(), 81u);
  // Each hash is the seed of the next, so the event bytes, the first text and the second text all
  // reach the final value, in that order.
  uint64_t h = reference_xxh64(key.data(), key.size(), 0x434F4E54);
  h = reference_xxh64("first", h);
  h = reference_xxh64("second", h);
  EXPECT_EQ(fund_content_id(ev, "first", "second"), h);

  // Bytes outside the packing do not change the fingerprint; bytes inside do.
  FundEvent other = ev;
  // These offsets include both ends of the gaps 8 to 23, 80 to 91 and 112 to 127, and the single
  // byte 97 between two packed ranges.
  for (size_t i : {8, 23, 80, 91, 97, 106, 107, 112, 127}) fund_event_raw(other)[i] ^= 0xFF;
  fund_event_raw(other)[104] ^= 0x53;  // only bits outside the mask
  EXPECT_EQ(fund_content_id(other, "first", "second"), fund_content_id(ev, "first", "second"));
  // The earlier flips were just shown to have no effect, so this one bit alone must account for
  // the difference.
  fund_event_raw(other)[96] ^= 1;
  EXPECT_NE(fund_content_id(other, "first", "second"), fund_content_id(ev, "first", "second"));
  EXPECT_NE(fund_content_id(ev, "first", "secone"), fund_content_id(ev, "first", "second"));
}

// In the query, kind is tested against source_set, cls against kind_mask and level against
// min_importance. The subject key is USD with second part 5, which the key cases rely on.
FundEvent event_at(int64_t t, uint8_t kind, uint8_t cls, uint8_t level) {
  FundEvent e;
  fund_event_set_u64(e, kFundEventTimeAt, static_cast<uint64_t>(t));
  fund_event_raw(e)[kFundEventKindAt] = kind;
  fund_event_raw(e)[kFundEventClassAt] = cls;
  fund_event_raw(e)[kFundEventLevelAt] = level;
  fund_event_raw(e)[kFundEventKeyKindAt] = static_cast<uint8_t>(FundKeyKind::Currency);
  fund_event_set_u64(e, kFundEventKeyAAt, cur("USD"));
  fund_event_set_u64(e, kFundEventKeyBAt, 5);
  return e;
}

TEST(Fund, QueryFilter) {
  const FundEvent e = event_at(100, 70, 33, 2);
  const std::string title = "US CPI (YoY) beats";
  FundQuery q;
  // The window is half open, so 100 to 101 holds exactly the event's time. This base query passes,
  // and each case then changes one setting.
  q.time_from = 100;
  q.time_to = 101;
  EXPECT_TRUE(fund_event_matches(q, e, title));
  struct Case {
    const char* what;
    void (*edit)(FundQuery&);
    bool pass;
  };
  const Case cases[] = {
      {"window end exclusive", [](FundQuery& x) { x.time_to = 100; }, false},
      {"window start", [](FundQuery& x) { x.time_from = 101; }, false},
      {"kind bit 33 mod 32", [](FundQuery& x) { x.kind_mask = 2; }, true},
      {"kind other bit", [](FundQuery& x) { x.kind_mask = 4; }, false},
      {"importance met", [](FundQuery& x) { x.min_importance = 2; }, true},
      {"importance short", [](FundQuery& x) { x.min_importance = 3; }, false},
      {"source bit", [](FundQuery& x) { x.source_set[1] = uint64_t{1} << 6; }, true},
      {"source other bit", [](FundQuery& x) { x.source_set[0] = 1; }, false},
      {"key with any b",
       [](FundQuery& x) {
         // A second part of 0 in the query matches any second part, here the event's 5; a nonzero
         // one must be equal.
         x.subjects = {{cur("USD"), 0, FundKeyKind::Currency}};
       },
       true},
      {"key with b",
       [](FundQuery& x) {
         x.subjects = {{cur("USD"), 5, FundKeyKind::Currency}};
       },
       true},
      {"key wrong b",
       [](FundQuery& x) {
         x.subjects = {{cur("USD"), 6, FundKeyKind::Currency}};
       },
       false},
      {"key wrong kind",
       [](FundQuery& x) {
         x.subjects = {{cur("USD"), 0, FundKeyKind::Country}};
       },
       false},
      {"one key of several",
       [](FundQuery& x) {
         // One matching subject is enough: the country fails and the currency passes.
         x.subjects = {{840, 0, FundKeyKind::Country}, {cur("USD"), 0, FundKeyKind::Currency}};
       },
       true},
      {"include case-insensitive",
       [](FundQuery& x) {
         // One include word found in the title is enough. An empty word is contained in every
         // title, so it passes as an include word and rejects as an exclude word.
         x.include_words = {"nope", "cpi (yoy)"};
       },
       true},
      {"include missing", [](FundQuery& x) { x.include_words = {"gdp"}; }, false},
      {"empty include word", [](FundQuery& x) { x.include_words = {""}; }, true},
      {"exclude", [](FundQuery& x) { x.exclude_words = {"BEATS"}; }, false},
      {"exclude missing", [](FundQuery& x) { x.exclude_words = {"misses"}; }, true},
      {"empty exclude word", [](FundQuery& x) { x.exclude_words = {""}; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next.
    FundQuery x = q;
    c.edit(x);
    EXPECT_EQ(fund_event_matches(x, e, title), c.pass) << c.what;
  }
  // A source byte of 128 or more has no bit in the set.
  FundQuery k = q;
  // With every bit set only the range of the source byte can refuse an event. 127 is the last one
  // covered: word 1, bit 63.
  k.source_set = {~0ull, ~0ull};
  EXPECT_FALSE(fund_event_matches(k, event_at(100, 200, 0, 0), title));
  EXPECT_TRUE(fund_event_matches(k, event_at(100, 127, 0, 0), title));
}

TEST(Fund, BatchTitlesAndAlerts) {
  FundBatch batch;
  FundEvent tmpl;
  // A marker in the template, read back below to show that a push keeps bytes it does not set
  // itself.
  fund_event_set_u32(tmpl, 124, 0xCAFEBABE);
  fund_batch_push(batch, tmpl, "First title", "second", "long body");
  // All three texts exceed their limits and are cut to 512, 1024 and 65535 bytes.
  fund_batch_push(batch, tmpl, std::string(600, 'a'), std::string(2000, 'b'), std::string(70000, 'c'));
  ASSERT_EQ(batch.events.size(), 2u);
  const FundEvent& a = batch.events[0];
  const FundEvent& b = batch.events[1];
  EXPECT_EQ(fund_event_u32(a, kFundEventTextOffsetAt), 0u);
  EXPECT_EQ(fund_event_u16(a, kFundEventLen1At), 11u);
  EXPECT_EQ(fund_event_u16(a, kFundEventLen2At), 6u);
  EXPECT_EQ(fund_event_u32(a, kFundEventLongLenAt), 9u);
  // The second event's texts start where the first's end, at 11 + 6 = 17. Long bodies go to a
  // separate area with its own offsets, here 9.
  EXPECT_EQ(fund_event_u32(b, kFundEventTextOffsetAt), 17u);
  EXPECT_EQ(fund_event_u32(b, kFundEventLongOffsetAt), 9u);
  EXPECT_EQ(fund_event_u16(b, kFundEventLen1At), 512u);
  EXPECT_EQ(fund_event_u16(b, kFundEventLen2At), 1024u);
  EXPECT_EQ(fund_event_u32(b, kFundEventLongLenAt), 65535u);
  EXPECT_EQ(fund_event_u32(b, 124), 0xCAFEBABEu);
  EXPECT_EQ(batch.text.size(), 17u + 512 + 1024);
  EXPECT_EQ(batch.body.size(), 9u + 65535);

  EXPECT_EQ(fund_event_title(a, batch.text), "First title");
  EXPECT_EQ(fund_event_title(b, batch.text), std::string(512, 'a'));
  // The title lies fully inside this area; only the last byte of the second text is missing. The
  // title still reads as empty, so the check covers both texts.
  EXPECT_EQ(fund_event_title(b, std::string_view(batch.text).substr(0, 17 + 512 + 1023)), "");  // area too short
  FundBatch bad;
  fund_batch_push(bad, tmpl, "ok\xff", "", "");
  EXPECT_EQ(fund_event_title(bad.events[0], bad.text), "");

  // A title whose 512th and 513th bytes lie inside one three-byte character keeps 511
  // bytes, and the title still reads back (a broken character would read as empty).
  FundBatch cut;
  const std::string euro = "\xE2\x82\xAC";
  // The character fills bytes 511 to 513, so a cut at 512 would keep two of its three bytes; the
  // title ends at 510. The second text is exactly at its limit and stays whole.
  fund_batch_push(cut, tmpl, std::string(510, 'x') + euro + "tail", std::string(1024, 'l'));
  EXPECT_EQ(cut.events[0].title_len, 510u);
  EXPECT_EQ(cut.events[0].link_len, 1024u);
  EXPECT_EQ(fund_event_title(cut.events[0], cut.text), std::string(510, 'x'));
  FundBatch cut2;
  // Here only the character's first byte would fit, so 511 bytes remain.
  fund_batch_push(cut2, tmpl, std::string(511, 'x') + euro, "");
  EXPECT_EQ(cut2.events[0].title_len, 511u);

  FundAlert it = fund_alert_new(7, 42, 1, 3, 5, "short");
  EXPECT_EQ(it.time_ns, 7);
  EXPECT_EQ(it.event_id, 42u);
  EXPECT_EQ(it.kind, 1);
  EXPECT_EQ(it.importance, 3);
  EXPECT_EQ(it.lead, 5);
  EXPECT_EQ(it.text_len, 5);
  EXPECT_EQ(std::string(it.text, it.text_len), "short");
  EXPECT_EQ(it.text[5], 0);
  // Pins the byte layout: the length at 19, four zero bytes, then the text from 24.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&it);
  EXPECT_EQ(raw[19], 5);
  for (int i = 20; i < 24; ++i) EXPECT_EQ(raw[i], 0);
  EXPECT_EQ(raw[24], 's');
  // 103 ASCII bytes then a two-byte character: the character does not fit and is left out whole.
  std::string t = std::string(103, 'x') + "\xC3\xA9" + "tail";
  FundAlert shortened = fund_alert_new(0, 0, 0, 0, 0, t);
  EXPECT_EQ(shortened.text_len, 103);
  EXPECT_EQ(shortened.text[103], 0);
  // A text of 104 bytes fills the room up to the limit, so readers must go by text_len and not
  // look for a closing zero.
  FundAlert full = fund_alert_new(0, 0, 0, 0, 0, std::string(200, 'y'));
  EXPECT_EQ(full.text_len, 104);
}

// Ties the named members to the raw offsets that the content id test uses as plain numbers. It
// shows, for instance, that known_ns at 112 lies outside the fingerprint while the currency at 94
// to 96 is inside.
TEST(Fund, EventFieldsSitAtTheirOffsets) {
  FundEvent e;
  e.id = 0x1122334455667788ull;
  e.currency[0] = 'U';
  e.currency[1] = 'S';
  e.currency[2] = 'D';
  e.kind = 24;
  e.exp10 = -6;
  e.known_ns = -1;
  const uint8_t* r = fund_event_raw(e);
  EXPECT_EQ(fund_event_u64(e, 24), 0x1122334455667788ull);
  EXPECT_EQ(r[94], 0x55);
  EXPECT_EQ(r[95], 0x53);
  EXPECT_EQ(r[96], 0x44);
  EXPECT_EQ(r[98], 24);
  // -6 as a signed byte is 256 - 6 = 250, or 0xFA.
  EXPECT_EQ(r[103], 0xFA);
  EXPECT_EQ(fund_event_u64(e, 112), ~0ull);
}

TEST(Fund, ValueFormatting) {
  struct Case {
    int64_t value;
    int8_t exp;
    uint8_t unit;
    const char* text;
  };
  // The number shown is value times ten to the power exp, so 3200 with exp 6 is 3.2 billion. The
  // unit picks the prefix or suffix, the scaling and the decimals: 123.4567 gives "123" for unit
  // 14, while 12.345678 gives "12.3457" for unit 16. INT64_MIN gives an empty text, and a negative
  // value that rounds to zero loses its sign.
  const Case cases[] = {
      {12345, -2, 1, "123.45%"},
      {1500000, 0, 3, "$1.5M"},
      {-2000, 0, 3, "-$2K"},
      {250000000000000000, 0, 13, "250 PH/s"},
      {3, 0, 14, "3"},
      {-1, -4, 1, "0%"},
      {INT64_MIN, 0, 1, ""},
      {25, -2, 2, "0.25 pp"},
      {2, 12, 10, "$2T"},
      {3200, 6, 4, "3.2B"},
      {999, 0, 8, "999"},
      {12345, -3, 8, "12.35"},
      {1500, 0, 6, "1.5K bbl"},
      {-75, -1, 11, "-7.5 bp"},
      {123, -1, 12, "12.3 sat/vB"},
      {5, 18, 13, "5 EH/s"},
      {7, 12, 13, "7 TH/s"},
      {1234567, -4, 14, "123"},
      {12345678, -6, 16, "12.3457"},
      {10, -1, 17, "1"},
      {314159, -5, 99, "3.14"},
      {100, 0, 0, "100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_fund_value(c.value, c.exp, c.unit), c.text) << c.value << " u" << int(c.unit);
  // Rounding leaves a negative zero, which must print without its sign.
  EXPECT_EQ(format_float_trimmed(-0.001, 2), "0");
  EXPECT_EQ(format_float_trimmed(1.50, 2), "1.5");
  // Only zeros after a decimal point may be trimmed; those of 100 must stay.
  EXPECT_EQ(format_float_trimmed(100.0, 0), "100");
  EXPECT_EQ(format_compact_number(-1500.0), "-1.5K");
  EXPECT_EQ(format_compact_number(0.126), "0.13");
}

}  // namespace
}  // namespace qx::core
