// Market event layout and packing; venue, asset-class and symbol vocabulary.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "core/market_event.hpp"

namespace qx::core {
namespace {

TEST(MarketEvent, LayoutIsFixed) {
  // Checked at compile time, so a member with its own copy logic stops the build before any test
  // runs.
  static_assert(std::is_trivially_copyable_v<MarketEvent>);
  // Eight 8-byte words fill the event exactly, and the 64-byte alignment starts each array element
  // on its own 64-byte boundary.
  EXPECT_EQ(sizeof(MarketEvent), 64u);
  EXPECT_EQ(alignof(MarketEvent), 64u);
  const size_t offsets[] = {offsetof(MarketEvent, ts_exch), offsetof(MarketEvent, ts_recv), offsetof(MarketEvent, seq),
                            offsetof(MarketEvent, price),   offsetof(MarketEvent, qty),     offsetof(MarketEvent, id),
                            offsetof(MarketEvent, aux),     offsetof(MarketEvent, meta)};
  // Size alone would not notice two equally wide fields changing places; the offsets pin the order
  // too.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(offsets[i], i * 8);
}

TEST(MarketEvent, MetaWordPacking) {
  MarketEvent e;
  e.meta = market_event_meta(0xDEADBEEF, MarketEventKind::OrderFill, 2, kFlagEndOfBatch | kFlagPriceRounded, 23);
  // From the top: venue 23 is 0x17, flags 17 is 0x11, side is 02, kind is 09, and the slot fills
  // the low 32 bits. The slot has its top bit set, so a sign extension while packing would spill
  // into the other fields and show up here.
  EXPECT_EQ(e.meta, 0x1711'02'09'DEADBEEFull);
  EXPECT_EQ(e.slot(), 0xDEADBEEFu);
  EXPECT_EQ(e.kind(), MarketEventKind::OrderFill);
  EXPECT_EQ(e.side(), 2);
  EXPECT_EQ(e.flags(), 17);
  EXPECT_EQ(e.venue(), 23);
  // Each setter changes its own bits only.
  e.set_slot(7);
  e.set_kind(MarketEventKind::Trade);
  e.set_side(1);
  // add_flags keeps the bits already there: 17 becomes 19, the value expected below. set_flags
  // replaces them all, which is why 0 clears them further down.
  e.add_flags(kFlagSnapshot);
  e.set_venue(22);
  EXPECT_EQ(e.meta, market_event_meta(7, MarketEventKind::Trade, 1, 19, 22));
  e.set_flags(0);
  EXPECT_EQ(e.flags(), 0);
  EXPECT_EQ(e.slot(), 7u);
  EXPECT_EQ(e.venue(), 22);
}

TEST(Instrument, VenueNamesAndPhrases) {
  struct Row {
    uint8_t code;
    const char* name;
    const char* phrase;
  };
  // The numbers are written out instead of using the enumerators, so renumbering a venue fails
  // here.
  const Row rows[] = {
      {1, "synth", "practice data"},
      {2, "binanceus", "Binance.US"},
      {3, "coinbase", "Coinbase"},
      {4, "replay", "a recording"},
      {5, "paper", "paper"},
      {10, "kraken", "Kraken"},
      {11, "hyperliquid", "Hyperliquid perpetuals"},
      {22, "binance", "Binance (public data)"},
      {30, "schwab", "a feed"},
      {32, "databento", "Databento recording"},
      {33, "imported", "an imported file"},
  };
  for (const auto& r : rows) {
    auto code = static_cast<VenueCode>(r.code);
    EXPECT_EQ(venue_name(code), r.name);
    EXPECT_EQ(venue_source_phrase(code), r.phrase);
    EXPECT_EQ(venue_from_name(r.name), code) << r.name;  // every name reads back as its code
  }
  // Sweeps every byte value, not just the rows above. A code is either nameless, with the general
  // phrase, or its name must read back as the same code, so two codes cannot share a name.
  for (int c = 0; c < 256; ++c) {
    auto code = static_cast<VenueCode>(c);
    auto name = venue_name(code);
    if (name == "unknown") {
      EXPECT_EQ(venue_source_phrase(code), "a feed");
    } else {
      EXPECT_EQ(venue_from_name(name), code);
    }
  }
  EXPECT_EQ(venue_name(VenueCode::None), "unknown");
  EXPECT_EQ(venue_name(static_cast<VenueCode>(99)), "unknown");
  // The USD-M futures code has no name of its own: it is written "unknown", and no text
  // reads back as it.
  EXPECT_EQ(venue_name(VenueCode::BinanceUsdm), "unknown");
  EXPECT_EQ(venue_source_phrase(VenueCode::BinanceUsdm), "a feed");
  // Matching is exact: case and trailing spaces count. "unknown" is output only, and reading it
  // gives no value rather than VenueCode::None.
  EXPECT_FALSE(venue_from_name("binance-usdm").has_value());
  EXPECT_FALSE(venue_from_name("Binance").has_value());
  EXPECT_FALSE(venue_from_name("unknown").has_value());
  EXPECT_FALSE(venue_from_name("").has_value());
  EXPECT_FALSE(venue_from_name("binance ").has_value());
}

// The one table of the names a venue's data goes by: as a source (tab titles, asset
// cards, idle feeds, the exchange menu) and as a phrase (alerts, trade history).
TEST(Instrument, VenueSourceNames) {
  // The two columns differ for Paper, whose source is "a feed" but whose phrase is "paper", and
  // for Schwab, which is named only as a source. Merging the two functions would break those rows.
  const struct {
    VenueCode code;
    const char* source;
    const char* phrase;
  } rows[] = {
      {VenueCode::Synth, "practice data", "practice data"},
      {VenueCode::BinanceUs, "Binance.US", "Binance.US"},
      {VenueCode::Coinbase, "Coinbase", "Coinbase"},
      {VenueCode::Replay, "a recording", "a recording"},
      {VenueCode::Paper, "a feed", "paper"},
      {VenueCode::Kraken, "Kraken", "Kraken"},
      {VenueCode::Hyperliquid, "Hyperliquid perpetuals", "Hyperliquid perpetuals"},
      {VenueCode::Binance, "Binance (public data)", "Binance (public data)"},
      {VenueCode::BinanceUsdm, "a feed", "a feed"},
      {VenueCode::Schwab, "Schwab", "a feed"},
      {VenueCode::Databento, "Databento recording", "Databento recording"},
      {VenueCode::Imported, "an imported file", "an imported file"},
      {VenueCode::None, "a feed", "a feed"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(venue_source_name(r.code), r.source) << int(r.code);
    EXPECT_EQ(venue_source_phrase(r.code), r.phrase) << int(r.code);
  }
  // Codes without a name must fall back to the general source text as well, including values that
  // have no enumerator.
  for (int c = 0; c < 256; ++c)
    if (venue_name(VenueCode(c)) == "unknown") EXPECT_EQ(venue_source_name(VenueCode(c)), "a feed") << c;
}

// The answer depends on the raw text, not on a VenueCode. Only the exact names marked false are
// closed; other text in the table, including "", "Kraken" with a capital and "okx2", comes back
// open. A caller therefore has to pass the name just as venue_name spells it.
TEST(Instrument, HeldBackVenuesAreClosed) {
  const struct {
    const char* name;
    bool open;
  } rows[] = {
      {"okx", false},      {"dydx", false},       {"bybit", false},       {"kraken", false},   {"schwab", false},
      {"gemini", false},   {"deribit", false},    {"coinbase", false},    {"bitstamp", false}, {"binance", true},
      {"binanceus", true}, {"hyperliquid", true}, {"synth", true},        {"replay", true},    {"paper", true},
      {"databento", true}, {"imported", true},    {"binance-usdm", true}, {"unknown", true},   {"", true},
      {"Kraken", true},    {"kraken ", true},     {"okx2", true},
  };
  for (const auto& r : rows) EXPECT_EQ(venue_needs_no_keys(r.name), r.open) << '"' << r.name << '"';
}

TEST(Instrument, AssetClassNames) {
  // The position in this array is the numeric value of the class, so the order pins the enum
  // numbering along with the names.
  const char* names[] = {"crypto_spot", "crypto_perp", "future", "equity", "option", "fx", "index", "other"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(asset_class_name(static_cast<AssetClass>(i)), names[i]);
    EXPECT_EQ(asset_class_from_name(names[i]), static_cast<AssetClass>(i));
  }
  EXPECT_FALSE(asset_class_from_name("Future").has_value());
  EXPECT_FALSE(asset_class_from_name("crypto").has_value());
}

TEST(Instrument, Symbols) {
  // 31 characters is the longest symbol. One more is refused, not cut short, since a cut could
  // turn two different symbols into the same one.
  std::string s31(31, 'A');
  auto a = symbol_from_text(s31);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->view(), s31);
  EXPECT_FALSE(symbol_from_text(std::string(32, 'A')).has_value());
  // An empty text is a valid symbol of length 0, which is different from the missing value
  // returned for a text that is too long.
  auto empty = symbol_from_text("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->len, 0);

  // Bytes past the length are not part of the symbol.
  Symbol x = *symbol_from_text("BTCUSDT");
  Symbol y = x;
  // "BTCUSDT" has length 7, so byte 10 is leftover space. Comparing the whole struct would wrongly
  // tell the two apart.
  y.bytes[10] = 'Z';
  EXPECT_TRUE(symbol_eq(x, y));
  // All seven bytes still match, so only the length can make these unequal.
  y.len = 6;
  EXPECT_FALSE(symbol_eq(x, y));
  EXPECT_FALSE(symbol_eq(x, *symbol_from_text("BTCUSDC")));

  std::ostringstream os;
  os << x;
  EXPECT_EQ(os.str(), "BTCUSDT");
}

// Days can be joined only while price_exp, tick_units and qty_exp all stay; the
// lot, point value and other fields may change.
TEST(Instrument, ScalesCompareDayByDay) {
  Instrument a;
  a.price_exp = 2;
  a.tick_units = 5;
  a.qty_exp = 3;
  Instrument b = a;
  b.lot_units = 10;
  b.point_value = 7;
  EXPECT_TRUE(instrument_scales_equal(a, b));
  // Each pass changes a single field, so a comparison that forgot one of the three fails with that
  // field's number.
  for (int field = 0; field < 3; ++field) {
    Instrument c = a;
    if (field == 0) c.price_exp = 3;
    if (field == 1) c.tick_units = 1;
    if (field == 2) c.qty_exp = 4;
    EXPECT_FALSE(instrument_scales_equal(a, c)) << field;
  }
  EXPECT_EQ(kScaleChangedText, "the price or size scale changed between recorded days; export each stretch separately");
}

// Members stand in the order the writer uses, with no spaces, because the round trip below
// compares the whole text. Reordering them here breaks that check, although reading would still
// work.
constexpr const char* kInstrumentJson =
    R"({"id":7,"venue":"binance","symbol":"BTCUSDT","price_exp":2,"tick_units":10,"qty_exp":5,"lot_units":1,)"
    R"("point_value":1,"asset_class":"crypto_perp","session":{"tz":"America/New_York","open":"09:30","close":"16:00",)"
    R"("days":31}})";

// The instrument text with one member's value replaced (or the member removed with "").
std::string with_member(const std::string& key, const std::string& value) {
  // Parsed anew on each call, so one case cannot leak into the next. The key must be a top-level
  // member of the text above and a non-empty value must be valid JSON, because both results are
  // dereferenced without a check.
  JsonValue v = *json_parse(kInstrumentJson);
  if (value.empty()) {
    std::erase_if(v.obj, [&](const JsonMember& m) { return m.key == key; });
  } else {
    *json_object_get(v, key) = *json_parse(value);
  }
  return json_to_string(v);
}

// Keeps two outcomes apart: text that is not JSON records a test failure of its own, while JSON
// that is no valid instrument just gives nullopt. Without this, a typo in a refused case would
// pass unnoticed.
std::optional<Instrument> read(const std::string& text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? instrument_from_json(*v) : std::nullopt;
}

TEST(InstrumentJson, ReadsAndWritesBack) {
  auto ins = read(kInstrumentJson);
  ASSERT_TRUE(ins.has_value());
  EXPECT_EQ(ins->id, 7u);
  EXPECT_EQ(ins->venue, VenueCode::Binance);
  EXPECT_EQ(ins->symbol.view(), "BTCUSDT");
  EXPECT_EQ(ins->price_exp, 2);
  EXPECT_EQ(ins->tick_units, 10);
  EXPECT_EQ(ins->qty_exp, 5);
  EXPECT_EQ(ins->asset_class, AssetClass::CryptoPerp);
  EXPECT_EQ(ins->session.tz, ZoneKind::NewYork);
  // Times are minutes after midnight: 9 * 60 + 30 = 570, and 16 * 60 = 960 for the close.
  EXPECT_EQ(ins->session.open, 570);
  EXPECT_EQ(ins->session.close, 960);
  EXPECT_EQ(ins->session.days, 31);
  EXPECT_EQ(json_to_string(instrument_to_json(*ins)), kInstrumentJson);

  // Members in another order, unknown members, duplicates (the first wins).
  auto other = read(R"({"extra":[1],"session":{"days":0,"close":"24:00","open":"00:00","tz":"UTC+05:30"},)"
                    R"("asset_class":"fx","point_value":-5,"lot_units":3,"qty_exp":0,"tick_units":1,"price_exp":2.0,)"
                    R"("symbol":"","venue":"nasdaq","id":4294967295,"id":1})");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->id, 4294967295u);
  // A venue name that is not known does not refuse the instrument; it reads as None. An unknown
  // asset class, by contrast, is refused.
  EXPECT_EQ(other->venue, VenueCode::None);
  EXPECT_EQ(other->price_exp, 2);
  EXPECT_EQ(other->point_value, -5);
  EXPECT_EQ(other->symbol.len, 0);
  EXPECT_EQ(other->session.tz, ZoneKind::FixedOffset);
  // The offset is in minutes: 5 * 60 + 30 = 330.
  EXPECT_EQ(other->session.offset, 330);
  // Writing gives the normal form, not the input: fixed member order, "extra" and the second id
  // dropped, 2.0 written as 2, and "nasdaq" turned into "unknown". The original venue text cannot
  // be recovered from it.
  EXPECT_EQ(json_to_string(instrument_to_json(*other)),
            R"({"id":4294967295,"venue":"unknown","symbol":"","price_exp":2,"tick_units":1,"qty_exp":0,)"
            R"("lot_units":3,"point_value":-5,"asset_class":"fx","session":{"tz":"UTC+05:30","open":"00:00",)"
            R"("close":"24:00","days":0}})");

  // Binance USD-M futures are written as "unknown", which reads back as no venue.
  Instrument fut = *ins;
  fut.venue = VenueCode::BinanceUsdm;
  const JsonValue fut_json = instrument_to_json(fut);
  EXPECT_EQ(json_object_get(fut_json, "venue")->s, "unknown");
  auto back = instrument_from_json(fut_json);
  ASSERT_TRUE(back.has_value());
  // The venue is lost on the way through JSON, so code that must know it is a futures venue cannot
  // rely on the stored text.
  EXPECT_EQ(back->venue, VenueCode::None);
}

// Each case changes one member of a text that is accepted as it stands, so a refusal can only come
// from that member.
TEST(InstrumentJson, RefusedMembers) {
  struct Case {
    const char* key;
    const char* value;  // "" removes the member
    bool accepted;
  };
  // Exponents run from 0 to 18, tick and lot must be at least 1, and point_value may be negative.
  // Numbers may be written 2.0 but not 2.5 or as strings. Range checks have to come before
  // narrowing: 256 cut to eight bits, or 4294967296 cut to 32, would become 0 and look valid. In a
  // session, hours need two digits, 24:00 is the last time allowed, and an unknown zone is
  // refused.
  const Case cases[] = {
      {"price_exp", "2.0", true},
      {"price_exp", "2.5", false},
      {"price_exp", "19", false},
      {"price_exp", "18", true},
      {"price_exp", "-1", false},
      {"price_exp", "256", false},
      {"qty_exp", "19", false},
      {"tick_units", "0", false},
      {"tick_units", "-1", false},
      {"lot_units", "0", false},
      {"point_value", "-5", true},
      {"point_value", "\"1\"", false},
      {"id", "4294967295", true},
      {"id", "4294967296", false},
      {"id", "-1", false},
      {"id", "\"7\"", false},
      {"id", "7.0", true},
      {"id", "", false},
      {"venue", "22", false},
      {"venue", "", false},
      {"venue", "\"Binance\"", true},  // unknown name: venue 0
      {"symbol", "\"0123456789012345678901234567890\"", true},
      {"symbol", "\"01234567890123456789012345678901\"", false},
      {"symbol", "\"\"", true},
      {"symbol", "5", false},
      {"asset_class", "\"crypto\"", false},
      {"asset_class", "1", false},
      {"session", "", false},
      {"session", "{}", false},
      {"session", R"({"tz":"Mars/Base","open":"09:30","close":"16:00","days":1})", false},
      {"session", R"({"tz":"UTC","open":"9:30","close":"16:00","days":1})", false},
      {"session", R"({"tz":"UTC","open":"09:30","close":"24:01","days":1})", false},
      {"session", R"({"tz":"UTC","open":"09:30","close":"16:00","days":256})", false},
      {"session", R"({"tz":"UTC","open":"09:30","close":"16:00","days":"1"})", false},
  };
  for (const auto& c : cases) {
    std::string text = with_member(c.key, c.value);
    // The whole changed text is printed on failure, since several cases share a key.
    EXPECT_EQ(read(text).has_value(), c.accepted) << text;
  }
  // A valid JSON value that is not an object is refused too.
  EXPECT_FALSE(instrument_from_json(*json_parse("[]")).has_value());
}

}  // namespace
}  // namespace qx::core
