// The venues' instrument lists: which pairs and markets become rows and how they are
// named, and what a venue's failure looks like, against the mock venue on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/venue_lists.hpp"
#include "core/json.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {

// Feeds hand-written venue answers to the list parsers and compares the rows they give, then
// fetches such answers over HTTP from a mock venue. Small builders write one exchange pair as
// JSON, leaving out the base asset when it is given as empty, and quote a whole answer so that it
// fits inside the mock's own JSON script. Rows are mostly compared as an ordered list of symbols,
// so a skipped, doubled or moved row shows at once. The mock hands out its scripted answers in
// turn, which makes the order of fetches in the last test matter.
std::string pair(const std::string& symbol, const std::string& status, const std::string& base,
                 const std::string& quote) {
  std::string s = R"({"symbol":")" + symbol + R"(","status":")" + status + "\"";
  if (!base.empty()) s += R"(,"baseAsset":")" + base + "\"";
  return s + R"(,"quoteAsset":")" + quote + R"(","filters":[]})";
}

// Mixes pairs that become rows with entries that must be skipped without spoiling their
// neighbours: a BREAK status, a lower-case status, a missing symbol, an array and a number in
// place of an object, and a symbol that is a number.
const std::string kInfo = R"({"timezone":"UTC","symbols":[)" + pair("BTCUSDT", "TRADING", "BTC", "USDT") + "," +
                          pair("ETHBTC", "TRADING", "ETH", "BTC") + "," + pair("BNBBUSD", "TRADING", "BNB", "BUSD") +
                          "," + pair("XRPUSDC", "BREAK", "XRP", "USDC") + "," +
                          pair("NOBASEUSDT", "TRADING", "", "USDT") + "," +
                          pair("ABCDEFUSDC", "TRADING", "ABCDEF", "USDC") + "," +
                          R"({"symbol":"LOWUSDT","status":"trading","quoteAsset":"USDT"},)"
                          R"({"status":"TRADING","quoteAsset":"USDT"},[1],7,)"
                          R"({"symbol":5,"status":"TRADING","quoteAsset":"USDT"}]})";

// Returns the text as a JSON string with its quotes, because the result is placed directly after a
// "body": key in the mock's script.
std::string core_quote(std::string_view text) {
  std::string out;
  core::json_write_string(out, text);
  return out;
}

std::vector<std::string> symbols_of(const std::vector<SymbolRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.symbol);
  return out;
}

TEST(VenueLists, ExchangeInfoRowsWithAndWithoutQuoteFilter) {
  const std::vector<std::string_view> quotes = {"USDT", "USDC"};
  const auto binance = parse_exchange_info(kInfo, kVenueBinance, &quotes);
  // The filter drops ETHBTC and BNBBUSD, whose quotes are BTC and BUSD. NOBASEUSDT stays although
  // it has no base asset; its name then starts with an empty base.
  EXPECT_EQ(symbols_of(binance), (std::vector<std::string>{"BTCUSDT", "NOBASEUSDT", "ABCDEFUSDC"}));
  ASSERT_EQ(binance.size(), 3u);
  EXPECT_EQ(binance[0].name, "BTC / USDT spot - Bitcoin");
  EXPECT_EQ(binance[1].name, " / USDT spot");
  EXPECT_EQ(binance[2].name, "ABCDEF / USDC spot");
  for (const auto& r : binance) {
    // Compares pointers, not text: a row's venue has to refer to the constant's own characters.
    EXPECT_EQ(r.venue.data(), kVenueBinance.data());
    EXPECT_EQ(r.symbol_class, SymbolClass::CryptoPair);
    EXPECT_EQ(r.preferred, 0);
  }
  // A null filter lets every quote through, so all five pairs with status TRADING become rows.
  const auto us = parse_exchange_info(kInfo, kVenueBinanceUs, nullptr);
  EXPECT_EQ(symbols_of(us), (std::vector<std::string>{"BTCUSDT", "ETHBTC", "BNBBUSD", "NOBASEUSDT", "ABCDEFUSDC"}));
  EXPECT_EQ(us[0].venue, "binanceus");
}

TEST(VenueLists, UnreadableExchangeInfoGivesNoRow) {
  const std::string ok = pair("BTCUSDT", "TRADING", "BTC", "USDT");
  // A text that is broken anywhere gives no rows at all, not the ones read so far: the last case
  // has two good pairs ahead of its bad escape.
  const std::vector<std::string> cases = {
      "",
      "garbage",
      "[]",
      R"({"symbols":{}})",
      R"({"symbols":[)" + ok + "]} x",
      R"({"symbols":[)" + ok + "]",
      R"({"symbols":"BTCUSDT"})",
      R"({"timezone":"UTC"})",
      R"({"symbols":5,"symbols":[)" + ok + "]}",  // the first "symbols" is the one that counts
      R"({"symbols":[)" + ok + "," + ok + R"(,{"symbol":"\q"}]})",
  };
  for (const auto& text : cases) EXPECT_TRUE(parse_exchange_info(text, kVenueBinanceUs, nullptr).empty()) << text;
  // The mirror of the case with two "symbols" keys: the filled first list gives its one row and
  // the empty second one is ignored.
  EXPECT_EQ(parse_exchange_info(R"({"symbols":[)" + ok + R"(],"symbols":[]})", kVenueBinanceUs, nullptr).size(), 1u);
  // Surrounding white space is allowed.
  EXPECT_EQ(parse_exchange_info(" \r\n\t{\"symbols\":[" + ok + "]}\n", kVenueBinanceUs, nullptr).size(), 1u);
}

TEST(VenueLists, HyperliquidMarketsAndTheirLongNames) {
  const auto rows = hyperliquid_rows_from_meta(
      R"({"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":40},{"name":"kPEPE","szDecimals":0},)"
      R"({"name":"HYPE"},{"name":"kaito"},{"name":"ETH"},{"name":"OLD","isDelisted":true},{"name":"k"},)"
      R"({"name":"kSHIB2"}]})");
  // Seven rows from eight entries, as the delisted one is left out. The k of kPEPE is looked past
  // to find the long name Pepe, while kaito, k and kSHIB2 have no such match and repeat their own
  // name.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"BTC-PERP", "BTC-USD perpetual - Bitcoin"},        {"kPEPE-PERP", "kPEPE-USD perpetual - Pepe"},
      {"HYPE-PERP", "HYPE-USD perpetual - HYPE"},         {"kaito-PERP", "kaito-USD perpetual - kaito"},
      {"ETH-PERP", "ETH-USD perpetual - Ethereum Ether"}, {"k-PERP", "k-USD perpetual - k"},
      {"kSHIB2-PERP", "kSHIB2-USD perpetual - kSHIB2"},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].symbol, want[i].first);
    EXPECT_EQ(rows[i].name, want[i].second);
    EXPECT_EQ(rows[i].venue, "hyperliquid");
    EXPECT_EQ(rows[i].symbol_class, SymbolClass::Perpetual);
  }
  EXPECT_TRUE(hyperliquid_rows_from_meta(R"({"universe":[{"name":"X","isDelisted":true}]})").empty());
  EXPECT_TRUE(hyperliquid_rows_from_meta("{").empty());
  EXPECT_EQ(hyperliquid_coin_name("XRP"), "XRP Ripple");
  EXPECT_EQ(hyperliquid_coin_name("BONK"), "Bonk");
  // The lookup is case-sensitive: BTC has a long name, btc has none.
  EXPECT_FALSE(hyperliquid_coin_name("btc"));
}

TEST(VenueLists, RecordVenueResult) {
  std::vector<SymbolRow> fresh;
  std::vector<std::string_view> failed;
  record_venue_result(fresh, failed, kLabelHyperliquid, std::nullopt);
  // An answer with no rows counts as a failure just like a missing answer. Labels are collected in
  // the order of the calls.
  record_venue_result(fresh, failed, kLabelBinance, std::vector<SymbolRow>{});
  record_venue_result(fresh, failed, kLabelBinanceUs, std::vector<SymbolRow>{SymbolRow{.symbol = "A"}});
  EXPECT_EQ(failed, (std::vector<std::string_view>{"Hyperliquid perpetuals", "Binance pairs (public data)"}));
  EXPECT_EQ(symbols_of(fresh), std::vector<std::string>{"A"});
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping hits would be counted too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(VenueLists, FetchAgainstMockVenue) {
  const std::string info = R"({"symbols":[)" + pair("BTCUSDT", "TRADING", "BTC", "USDT") + "," +
                           pair("ETHBTC", "TRADING", "ETH", "BTC") + "]}";
  // Five answers are scripted for exchangeInfo. The list fetch uses up the first two, one for each
  // Binance venue, and the direct fetches further down get the 503, the HTML page and the 429 in
  // that order.
  venue_test::MockVenue mock(R"({"routes":{"/info":[{"json":{"universe":[{"name":"SOL"}]}}],)"
                             R"("/api/v3/exchangeInfo":[{"body":)" +
                             core_quote(info) + R"(},{"body":)" + core_quote(info) +
                             R"(},{"status":503,"body":"down"},{"body":"<html>"},{"status":429,"body":"{}"}]}})");
  ASSERT_NE(mock.port(), 0);
  // All three venues share one mock, so both Binance venues ask the same route.
  VenueListBases bases{mock.http_base(), mock.http_base(), mock.http_base()};
  const VenueListsResult got = fetch_venue_lists(bases);
  EXPECT_TRUE(got.failed_labels.empty());
  // Hyperliquid's rows come first, then Binance's, then Binance US's. Both Binance answers are
  // identical, but the quote filter removes ETHBTC from the first, so it appears once.
  EXPECT_EQ(symbols_of(got.fresh_rows), (std::vector<std::string>{"SOL-PERP", "BTCUSDT", "BTCUSDT", "ETHBTC"}));
  EXPECT_EQ(got.fresh_rows[1].venue, "binance");
  EXPECT_EQ(got.fresh_rows[2].venue, "binanceus");
  // Taken before the direct fetches below, which would raise the GET count above two.
  const std::string log = mock.log();
  EXPECT_EQ(count_of(log, R"("method": "POST", "path": "/info")"), 1u);
  EXPECT_EQ(count_of(log, R"("body": "{\"type\":\"meta\"}")"), 1u);
  EXPECT_EQ(count_of(log, R"("method": "GET", "path": "/api/v3/exchangeInfo")"), 2u);

  // 503, an unreadable body and 429 each fail; a key of its own keeps the 429 pause
  // away from the venue keys the other cases use.
  const std::string url = mock.http_base() + "/api/v3/exchangeInfo";
  EXPECT_FALSE(fetch_venue_text("binanceus@list-test", url));
  // The fetch itself succeeds and hands back the page as text; it is the parser that turns it into
  // no rows.
  const auto html = fetch_venue_text("binanceus@list-test", url);
  ASSERT_TRUE(html);
  EXPECT_TRUE(parse_exchange_info(*html, kVenueBinanceUs, nullptr).empty());
  EXPECT_FALSE(fetch_venue_text("binanceus@list-test", url));
  EXPECT_FALSE(fetch_venue_text("binanceus@list-test", "http://127.0.0.1:1/api/v3/exchangeInfo"));
}

}  // namespace
}  // namespace qx::app
