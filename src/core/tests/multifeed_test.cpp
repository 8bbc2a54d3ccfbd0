// Feed references in panel settings, symbol splitting and feed labels; ladder columns.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/ladder.hpp"
#include "core/multifeed.hpp"

namespace qx::core {
namespace {

// Both halves come back normalised: surrounding blanks go, ASCII letters become upper case, a base
// of XBT becomes BTC and a PERP suffix counts as USD. A separator splits at its first occurrence,
// so A-B-C gives A and B-C, and it may leave the base empty, as in -USD. Without a separator a
// known quote must leave at least one letter of base: USDT stays whole, while FDUSD falls through
// to FD and USD.
TEST(Multifeed, SplitSymbolTable) {
  struct Case {
    const char* text;
    const char* base;
    const char* quote;
  };
  const Case cases[] = {
      {"BTCUSDT", "BTC", "USDT"},
      {"ETH-PERP", "ETH", "USD"},
      {"XBT/USD", "BTC", "USD"},
      {"btc_usdc", "BTC", "USDC"},
      {"BTCFDUSD", "BTC", "FDUSD"},
      {"USDT", "USDT", ""},
      {"ESZ4", "ESZ4", ""},
      {"AAPL", "AAPL", ""},
      {"EURUSD", "EUR", "USD"},
      {"A-B-C", "A", "B-C"},
      {"  ethbtc \t", "ETH", "BTC"},
      {"XBTUSD", "XB", "TUSD"},
      {"FDUSD", "FD", "USD"},
      {"XFDUSD", "X", "FDUSD"},
      {"AUSD", "A", "USD"},
      {"USD", "USD", ""},
      {"BTC", "BTC", ""},
      {"", "", ""},
      {"-USD", "", "USD"},
      {"ETHDAI", "ETH", "DAI"},
      {"SOLTUSD", "SOL", "TUSD"},
      {"BUSD", "B", "USD"},
      {"XBUSD", "X", "BUSD"},
      {"é-usd", "é", "USD"},
  };
  // The four-letter quotes are tried first, so XBTUSD splits at TUSD.
  for (const auto& c : cases) {
    SplitSymbol s = multifeed_split_symbol(c.text);
    EXPECT_EQ(s.base.view(), c.base) << c.text;
    EXPECT_EQ(s.quote.view(), c.quote) << c.text;
  }
  // Parts longer than a symbol are cut at a character boundary.
  std::string long_base = std::string(30, 'A') + "\xC3\xA9" + "-USD";  // 32 bytes before the dash
  // The two bytes of the accented letter are the 31st and 32nd of the base. It does not fit whole,
  // so both go and 30 bytes remain, rather than 31 with half a character at the end. Cutting the
  // base leaves the quote untouched.
  SplitSymbol s = multifeed_split_symbol(long_base);
  EXPECT_EQ(s.base.view(), std::string(30, 'A'));
  EXPECT_EQ(s.quote.view(), "USD");
}

// The match is exact, with no trimming or case folding, so a caller passes a quote already
// normalised, such as the USDC that the splitter makes from btc_usdc. A known prefix is not enough
// either: USDD is refused.
TEST(Multifeed, UsdQuotes) {
  for (const char* q : {"USD", "USDT", "USDC", "BUSD", "TUSD", "FDUSD", "PYUSD"}) EXPECT_TRUE(is_usd_quote(q)) << q;
  for (const char* q : {"usd", "EUR", "", "USDD", " USD"}) EXPECT_FALSE(is_usd_quote(q)) << q;
}

TEST(Multifeed, ParseFeedRefs) {
  // The parsed JSON is dereferenced unchecked, so the texts below must be well-formed JSON even
  // where the feed list in them is wrong.
  auto parse = [](const std::string& text) { return parse_feed_refs(*json_parse(text)); };
  // The extra key x is ignored, so settings that carry unknown fields still load.
  auto one = parse(R"([{"instrument":1,"venue":"kraken","symbol":"XBT/USD","x":0}])");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].instrument, 1u);
  EXPECT_EQ((*one)[0].venue, VenueCode::Kraken);
  EXPECT_EQ((*one)[0].symbol.view(), "XBT/USD");
  EXPECT_TRUE(parse("[]").has_value());

  struct Case {
    const char* text;
    const char* message;
  };
  // The order of the checks shows in the messages. The list length is tested before the entries,
  // or [1,2,3,4,5] would complain about an instrument. 4294967296 is 2^32, one more than 32 bits
  // hold, and is refused instead of wrapping to 0. Duplicates go by instrument alone, even when
  // venue and symbol differ, and one bad entry fails the whole list.
  const Case errors[] = {
      {R"([{"instrument":0,"venue":"kraken","symbol":"XBT/USD"}])", "a feed needs a positive `instrument`"},
      {R"([{"instrument":4294967296,"venue":"kraken","symbol":"X"}])", "a feed needs a positive `instrument`"},
      {R"([{"instrument":"1","venue":"kraken","symbol":"X"}])", "a feed needs a positive `instrument`"},
      {R"([{"venue":"kraken","symbol":"X"}])", "a feed needs a positive `instrument`"},
      {R"([7])", "a feed needs a positive `instrument`"},
      {R"([{"instrument":1,"venue":"nyse","symbol":"XBT/USD"}])", "a feed needs a known `venue`"},
      {R"([{"instrument":1,"venue":3,"symbol":"XBT/USD"}])", "a feed needs a known `venue`"},
      {R"([{"instrument":1,"symbol":"XBT/USD"}])", "a feed needs a known `venue`"},
      {R"([{"instrument":1,"venue":"kraken","symbol":""}])", "a feed needs a `symbol`"},
      {R"([{"instrument":1,"venue":"kraken","symbol":"0123456789012345678901234567890X"}])", "a feed needs a `symbol`"},
      {R"([{"instrument":1,"venue":"kraken"}])", "a feed needs a `symbol`"},
      {R"([1,2,3,4,5])", "at most 4 overlay feeds"},
      {R"([{"instrument":7,"venue":"kraken","symbol":"A"},{"instrument":7,"venue":"coinbase","symbol":"B"}])",
       "feed 7 listed twice"},
      {R"([{"instrument":1,"venue":"kraken","symbol":"A"},{"instrument":0}])", "a feed needs a positive `instrument`"},
      {R"({"instrument":1})", "feeds must be an array"},
  };
  for (const auto& e : errors) {
    auto r = parse(e.text);
    // This has to stop the test, because error() below may be read only when there is no value.
    ASSERT_FALSE(r.has_value()) << e.text;
    EXPECT_EQ(r.error(), e.message) << e.text;
  }
}

TEST(Multifeed, WriteAndLabel) {
  // The fields are initialised as symbol, instrument, venue, while the JSON below writes
  // instrument, venue, symbol.
  FeedRef a{*symbol_from_text("BTC-USD"), 7, VenueCode::Coinbase};
  FeedRef b{*symbol_from_text("XBT/EUR"), 9, VenueCode::Kraken};
  FeedRef c{*symbol_from_text("ESZ4"), 11, VenueCode::Schwab};
  EXPECT_EQ(
      json_to_string(feed_refs_to_json({a, b})),
      R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD"},{"instrument":9,"venue":"kraken","symbol":"XBT/EUR"}])");
  auto back = parse_feed_refs(feed_refs_to_json({a, b, c}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[2].symbol.view(), "ESZ4");
  // The label shows the symbol as the venue writes it, so XBT is not turned into BTC here. The
  // quote in brackets is left out when the symbol has none, as with ESZ4.
  EXPECT_EQ(feed_label(a), "Coinbase BTC-USD (USD)");
  EXPECT_EQ(feed_label(b), "Kraken XBT/EUR (EUR)");
  EXPECT_EQ(feed_label(c), "a feed ESZ4");
}

TEST(Ladder, ColumnNames) {
  EXPECT_EQ(dom_column_from_name("Price"), kDomColumnNone);
  EXPECT_EQ(dom_column_from_name("recent_bought"), 19);
  EXPECT_EQ(dom_column_from_name(""), kDomColumnNone);
  // The round trip also proves that the names are distinct: if two ids shared a name, the lookup
  // could return just one of them and the other would fail.
  for (uint8_t id = 0; id < kDomColumnCount; ++id) EXPECT_EQ(dom_column_from_name(dom_column_name(id)), id);
  EXPECT_EQ(dom_column_name(20), "");
}

TEST(Ladder, DefaultLayout) {
  const DomColumnLayout d = dom_default_column_order();
  const char* names[] = {"buy_orders",  "bid_orders",     "bid_size",       "bid_traded", "recent_sold",
                         "price",       "recent_bought",  "ask_traded",     "ask_size",   "ask_orders",
                         "sell_orders", "delta",          "volume",         "last_trade", "count",
                         "max_trade",   "bid_pull_stack", "ask_pull_stack", "iceberg",    "recent_prints"};
  for (size_t i = 0; i < kDomColumnCount; ++i) EXPECT_EQ(dom_column_name(d.order[i]), names[i]) << i;
  // Bits stand for column ids, not for places in the order. Bit 6 is set although recent_bought,
  // at place 6, is hidden: its id is 19, and bit 19 is clear.
  EXPECT_EQ(d.visible, 0x21F7Du);
  uint32_t shown = 0;
  for (const char* n : {"buy_orders", "bid_size", "bid_traded", "price", "ask_traded", "ask_size", "sell_orders",
                        "delta", "volume", "last_trade", "count", "recent_prints"})
    shown |= 1u << dom_column_from_name(n);
  EXPECT_EQ(shown, d.visible);
}

TEST(Ladder, MoveColumn) {
  std::array<uint8_t, kDomColumnCount> seq;
  for (size_t i = 0; i < kDomColumnCount; ++i) seq[i] = static_cast<uint8_t>(i);

  auto o = seq;
  // The target is the index in the finished order. Column 0 ends at index 3, and columns 1 to 3
  // each step one place left to fill the gap.
  move_column_in_order(o, kDomBuyOrders, 3);
  const uint8_t want[] = {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (size_t i = 0; i < kDomColumnCount; ++i) EXPECT_EQ(o[i], want[i]) << i;

  for (uint8_t col = 0; col < kDomColumnCount; ++col) {
    o = dom_default_column_order().order;
    // A target past the end is clamped, so 25 puts the column last, at index 19.
    move_column_in_order(o, col, 25);
    EXPECT_EQ(o[19], col);
    // The others keep their relative order.
    auto ref = dom_default_column_order().order;
    // k advances just for the columns that were not moved, so the reference order without col is
    // compared with the first 19 places.
    size_t k = 0;
    for (uint8_t c : ref)
      if (c != col) EXPECT_EQ(o[k++], c);
  }

  o = seq;
  move_column_in_order(o, 15, 2);  // moving left
  // Moving left pushes columns 2 to 14 one place right; those from 16 on stay where they were.
  const uint8_t want_left[] = {0, 1, 15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19};
  for (size_t i = 0; i < kDomColumnCount; ++i) EXPECT_EQ(o[i], want_left[i]) << i;

  o = seq;
  move_column_in_order(o, 7, 7);
  EXPECT_EQ(o, seq);
  move_column_in_order(o, 40, 0);  // not in the order
  EXPECT_EQ(o, seq);
}

}  // namespace
}  // namespace qx::core
