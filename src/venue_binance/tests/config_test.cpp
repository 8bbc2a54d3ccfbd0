// The configuration check's exact texts, the stream plan, step texts and
// instrument loading from the exchange information of the mock venue.
#include <gtest/gtest.h>

#include "venue_api/tests/mock_peer.hpp"
#include "venue_binance/adapter.hpp"

namespace qx::venue_binance {
namespace {

// Builds a spot adapter with ids counted from 1 and venue code 22. The REST base is left for the
// tests that start a mock venue.
BinanceAdapter spot(std::vector<std::string> syms) {
  BinanceAdapter a;
  uint32_t id = 1;
  for (auto& s : syms) a.symbols.push_back({id++, 22, s});
  a.ws_base = "wss://example.test";
  return a;
}

// Gives the formatted error, or an empty text when the configuration is accepted, so one
// comparison covers both outcomes.
std::string check_text(const BinanceAdapter& a) {
  auto r = binance_check_config(a);
  return r ? "" : feed::format_feed_error(r.error());
}

TEST(BinanceConfig, CheckTexts) {
  // The change is applied to a valid two-symbol spot adapter; want is the message without its
  // common prefix, and an empty want means the change must be accepted.
  struct C {
    std::function<void(BinanceAdapter&)> change;
    std::string want;
  };
  const std::string many(513, 'x');
  // Limits are tested from both sides: a symbol of 31 characters passes and one of 32 fails, and a
  // spot depth limit of 5000 passes while 0 and 5001 fail.
  const C cases[] = {
      {[](BinanceAdapter& a) { a.symbols.clear(); }, "Binance spot: no symbols configured"},
      {[](BinanceAdapter& a) { a.symbols[1].symbol = std::string(32, 'A'); },
       "Binance spot: bad symbol " + std::string(32, 'A')},
      {[](BinanceAdapter& a) { a.symbols[0].symbol = std::string(31, 'A'); }, ""},
      {[](BinanceAdapter& a) { a.symbols[0].symbol = ""; }, "Binance spot: bad symbol "},
      {[](BinanceAdapter& a) { a.symbols[0].symbol = "BTC USDT"; }, "Binance spot: bad symbol BTC USDT"},
      {[](BinanceAdapter& a) { a.symbols[0].symbol = "BTC/USDT"; }, "Binance spot: bad symbol BTC/USDT"},
      {[](BinanceAdapter& a) { a.depth_speed_ms = 250; },
       "Binance spot: depth speed 250 ms is not one of [0, 100, 1000]"},
      {[](BinanceAdapter& a) {
         a.futures = true;
         a.depth_speed_ms = 1000;
         // Aggregate trades are switched on so that the missing `trade` stream is not a second
         // fault; what remains is 1000 ms, a speed that the spot list has and the USD-M list
         // lacks.
         a.agg_trades = true;
       },
       "Binance USD-M futures: depth speed 1000 ms is not one of [0, 100, 250, 500]"},
      {[](BinanceAdapter& a) {
         a.futures = true;
         // 250 ms is valid on USD-M, which leaves the trade stream as the fault to report.
         a.depth_speed_ms = 250;
       },
       "Binance USD-M futures: no `trade` stream, use aggTrade"},
      {[](BinanceAdapter& a) { a.depth_limit = 0; }, "Binance spot: depth limit 0 is not valid"},
      {[](BinanceAdapter& a) { a.depth_limit = 5000; }, ""},
      {[](BinanceAdapter& a) { a.depth_limit = 5001; }, "Binance spot: depth limit 5001 is not valid"},
      {[](BinanceAdapter& a) {
         a.futures = true;
         a.agg_trades = true;
         // The same limit passes on spot in an earlier case, so the bound depends on the market.
         a.depth_limit = 5000;
       },
       "Binance USD-M futures: depth limit 5000 is not valid"},
      {[](BinanceAdapter& a) {
         a.futures = true;
         a.agg_trades = true;
         a.depth_limit = 500;
       },
       ""},
      {[](BinanceAdapter& a) {
         a.symbols.clear();
         // 512 symbols with a trade and a depth stream each make 1024 streams, exactly the limit.
         // The ids are all 1, so this also shows that the check accepts repeated ids.
         for (int i = 0; i < 512; ++i) a.symbols.push_back({1, 22, "S" + std::to_string(i)});
       },
       ""},
      {[](BinanceAdapter& a) {
         a.symbols.clear();
         // One more symbol makes 513 * 2 = 1026 streams, the number the message quotes.
         for (int i = 0; i < 513; ++i) a.symbols.push_back({1, 22, "S" + std::to_string(i)});
       },
       "Binance spot: 1026 streams on one connection exceeds the documented 1024"},
  };
  for (const auto& c : cases) {
    // A fresh adapter for each case keeps one change from leaking into the next.
    BinanceAdapter a = spot({"BTCUSDT", "ETHUSDT"});
    c.change(a);
    EXPECT_EQ(check_text(a), c.want.empty() ? "" : "feed configuration error: " + c.want);
  }
}

TEST(BinanceConfig, StreamPlan) {
  BinanceAdapter a = spot({"BTCUSDT", "EthUsdt"});
  // Both trailing slashes must be gone from the URL, and the mixed-case symbol must appear in
  // lower case.
  a.ws_base = "wss://stream.example//";
  auto plan = binance_stream_plan(a);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].url,
            "wss://stream.example/stream?streams=btcusdt@trade/btcusdt@depth@100ms/ethusdt@trade/ethusdt@depth@100ms");
  a.mark_price = true;  // spot: no mark stream
  // Two symbols with a trade and a depth stream each still make four.
  EXPECT_EQ(binance_stream_plan(a)[0].streams.size(), 4u);

  BinanceAdapter f = spot({"BTCUSDT"});
  f.futures = true;
  f.agg_trades = true;
  // A speed of 0 leaves the suffix off, giving `@depth` in place of `@depth@100ms`.
  f.depth_speed_ms = 0;
  // A separate mark path moves the mark price stream to a connection of its own, hence two plan
  // entries for one symbol.
  f.mark_path = "/market";
  f.mark_price_1s = true;
  f.ws_base = "";
  plan = binance_stream_plan(f);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].url, "/stream?streams=btcusdt@aggTrade/btcusdt@depth");
  EXPECT_EQ(plan[1].url, "/market/stream?streams=btcusdt@markPrice@1s");
}

TEST(BinanceConfig, StepTextsAndEncoding) {
  using G = std::optional<std::pair<uint8_t, uint64_t>>;
  // The pair is the number of decimals and the step in units of the last decimal, with trailing
  // zeros dropped: 0.01000000 becomes 2 decimals and 1 unit, and 0.50 becomes 1 decimal and 5
  // units.
  EXPECT_EQ(grid_from_step_text("0.01000000"), (G{{2, 1}}));
  EXPECT_EQ(grid_from_step_text("0.50"), (G{{1, 5}}));
  EXPECT_EQ(grid_from_step_text("0.00100000"), (G{{3, 1}}));
  // Zeros before the point are kept: the step is 10 units at 0 decimals, not 1 unit at a negative
  // exponent.
  EXPECT_EQ(grid_from_step_text("10.00000000"), (G{{0, 10}}));
  EXPECT_EQ(grid_from_step_text("1"), (G{{0, 1}}));
  EXPECT_EQ(grid_from_step_text("1.00000000"), (G{{0, 1}}));
  // A zero step has no grid, and neither has a negative, empty or malformed one; each gives no
  // value instead of a default.
  EXPECT_EQ(grid_from_step_text("0.00000000"), G{});
  EXPECT_EQ(grid_from_step_text("-0.01"), G{});
  EXPECT_EQ(grid_from_step_text(""), G{});
  EXPECT_EQ(grid_from_step_text("+"), G{});
  EXPECT_EQ(grid_from_step_text("1.2.3"), G{});
  EXPECT_EQ(percent_encode("[\"BTCUSDT\",\"ETHUSDT\"]"), "%5B%22BTCUSDT%22%2C%22ETHUSDT%22%5D");
}

// Builds exchange information for BTCUSDT. The extra text is pasted between two members, so it
// must start with a comma; filters and limits must each be complete JSON values.
std::string info_doc(const std::string& filters, const std::string& extra = "",
                     const std::string& limits =
                         R"([{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":6000}])") {
  return R"({"rateLimits":)" + limits + R"(,"symbols":[{"symbol":"BTCUSDT","quotePrecision":8,"baseAssetPrecision":8)" +
         extra + R"(,"filters":)" + filters + "}]}";
}

TEST(BinancePrepare, LoadsInstrumentsOnceAndAdoptsTheBudget) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{"tick":"0.01000000","step":"0.00001000"},
                                            "ETHUSDT":{"tick":"0.05","step":"1.00000000"}}})");
  // The lower-case symbol checks that loading finds the venue's upper-case entry and stores that
  // spelling.
  BinanceAdapter a = spot({"btcusdt", "ETHUSDT"});
  a.rest_base = mock.http_base() + "/";
  auto r = binance_prepare(a);
  ASSERT_TRUE(r.has_value()) << feed::format_feed_error(r.error());
  ASSERT_EQ(r->size(), 2u);
  const core::Instrument& b = (*r)[0].instrument;
  EXPECT_EQ(b.symbol.view(), "BTCUSDT");
  // The tick 0.01000000 gives 2 decimals and 1 unit, and the step 0.00001000 gives 5 decimals and
  // 1 unit.
  EXPECT_EQ(b.price_exp, 2);
  EXPECT_EQ(b.tick_units, 1);
  EXPECT_EQ(b.qty_exp, 5);
  EXPECT_EQ(b.lot_units, 1);
  EXPECT_EQ(b.point_value, 1000000);
  EXPECT_EQ(b.venue, core::VenueCode::Binance);
  EXPECT_EQ(b.id, 1u);
  EXPECT_EQ(b.session.days, 127);
  const core::Instrument& e = (*r)[1].instrument;
  // A tick of 0.05 keeps 2 decimals but is 5 units wide, so the exponent alone does not describe
  // the grid.
  EXPECT_EQ(e.price_exp, 2);
  EXPECT_EQ(e.tick_units, 5);
  EXPECT_EQ(e.qty_exp, 0);
  EXPECT_EQ((*r)[1].book_mode, feed::BookMode::Levels);
  EXPECT_EQ(a.weight_limit, 6000u);
  EXPECT_EQ(a.stats->used_weight.load(), 10u);
  EXPECT_EQ(a.stats->depth_limit.load(), 1000u);
  // The second call must refresh the depth limit statistic although the instruments are already
  // loaded.
  a.depth_limit = 500;
  ASSERT_TRUE(binance_prepare(a).has_value());
  EXPECT_EQ(a.stats->depth_limit.load(), 500u);
  // Read after both calls, so the check for a single request below covers the second one too.
  const std::string log = mock.log();
  EXPECT_NE(log.find("/api/v3/exchangeInfo?symbols=%5B%22BTCUSDT%22%2C%22ETHUSDT%22%5D"), std::string::npos);
  EXPECT_EQ(log.find("exchangeInfo", log.find("exchangeInfo") + 1), std::string::npos);  // one request only
}

// The used weight the exchange reports is read however many leading zeros it
// carries; a value that is not a plain number leaves the last one read.
TEST(BinancePrepare, ReadsTheUsedWeightHeader) {
  struct C {
    std::string header;
    uint64_t want;
  };
  // Spaces around the number and a leading plus are accepted. 18446744073709551615 is the largest
  // 64-bit value; one more must be refused, not wrapped to 0. An inner space or a lone plus is
  // refused as well.
  const C cases[] = {
      {R"(" +0000000000000000000000042 ")", 42},
      {R"("18446744073709551615")", 18446744073709551615ull},
      {R"("18446744073709551616")", 7},
      {R"("4 2")", 7},
      {R"("+")", 7},
  };
  for (const C& c : cases) {
    venue_test::MockVenue mock(R"({"weight": )" + c.header + R"(, "symbols": {"BTCUSDT": {}}})");
    BinanceAdapter a = spot({"BTCUSDT"});
    a.rest_base = mock.http_base();
    // The 7 stands for an earlier reading: finding it afterwards shows that the header was
    // ignored, not stored as 0.
    a.stats->used_weight.store(7);
    // A header that cannot be read must not make loading fail.
    ASSERT_TRUE(binance_prepare(a).has_value()) << c.header;
    EXPECT_EQ(a.stats->used_weight.load(), c.want) << c.header;
  }
}

TEST(BinancePrepare, ErrorTexts) {
  const std::string usual =
      R"([{"filterType":"PRICE_FILTER","tickSize":"0.01"},{"filterType":"LOT_SIZE","stepSize":"0.001"}])";
  struct C {
    std::string route;  // canned answer for the exchangeInfo path
    std::string want;
    bool futures = false;
  };
  // Byte offsets count from 0: in `{} x` the stray x is byte 3, while a five-byte text that breaks
  // off ends at byte 5. Trailing white space is fine, and 201 is accepted here like 200.
  const C cases[] = {
      {R"({"status":400,"body":"{\"code\":-1121,\"msg\":\"Invalid symbol.\"}"})",
       "feed configuration error: Binance spot exchangeInfo: HTTP 400: {\"code\":-1121,\"msg\":\"Invalid symbol.\"}"},
      {R"({"status":200,"body":"{} x"})",
       "feed protocol error: exchangeInfo: JSON error at byte 3: trailing characters"},
      {R"({"status":200,"body":"{\"a\":"})", "feed protocol error: exchangeInfo: JSON error at byte 5: unexpected end"},
      {R"({"status":200,"body":"{\"symbols\":{}}"})", "feed protocol error: exchangeInfo without symbols"},
      {R"({"status":200,"body":"{\"symbols\":[]}"})", "feed configuration error: unknown Binance spot symbol BTCUSDT"},
      {R"({"status":200,"json":)" +
           info_doc(R"([{"filterType":"PRICE_FILTER","tickSize":"0"},{"filterType":"LOT_SIZE","stepSize":"1"}])",
                    R"(,"quotePrecision":19)") +
           "}",
       "feed protocol error: BTCUSDT: no usable PRICE_FILTER.tickSize"},
      {R"({"status":200,"json":)" +
           info_doc(R"([{"filterType":"PRICE_FILTER","tickSize":"0.1"}])", R"(,"baseAssetPrecision":"8")") + "}",
       "feed protocol error: BTCUSDT: no usable LOT_SIZE.stepSize"},
      {R"({"status":201,"json":)" + info_doc(usual) + "}", ""},
      {R"({"status":200,"body":"{\"symbols\":[]}   \n"})",
       "feed configuration error: unknown Binance spot symbol BTCUSDT"},
  };
  for (const auto& c : cases) {
    venue_test::MockVenue mock(R"({"routes":{"/api/v3/exchangeInfo":[)" + c.route + "]}}");
    BinanceAdapter a = spot({"BTCUSDT"});
    a.rest_base = mock.http_base();
    auto r = binance_prepare(a);
    // The wanted text includes the error kind, because configuration and protocol errors both
    // occur in this table.
    EXPECT_EQ(r ? "" : feed::format_feed_error(r.error()), c.want) << c.route;
    if (!r) {
      // A failed load must leave the list empty, since binance_session_run takes a filled list as
      // loaded and skips preparing.
      EXPECT_TRUE(a.instruments.empty());
    }
  }
  // Not UTF-8.
  venue_test::MockVenue bad(R"({"routes":{"/api/v3/exchangeInfo":[{"status":200,"body_b64":"eyJhIjoi/yJ9"}]}})");
  BinanceAdapter a = spot({"BTCUSDT"});
  a.rest_base = bad.http_base();
  auto r = binance_prepare(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(feed::format_feed_error(r.error()), "feed protocol error: exchangeInfo is not UTF-8");
  BinanceAdapter none = spot({"BTCUSDT"});
  // Nothing is expected to listen on this port, so the connection fails. The kind alone is
  // compared, as the text of a network error can differ between systems.
  none.rest_base = "http://127.0.0.1:1";
  auto n = binance_prepare(none);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().kind, feed::FeedErrorKind::Network);
}

TEST(BinancePrepare, OverTls) {
  venue_test::TestAuthority ca;
  // The authority has to be trusted before the request, or verification of the mock's certificate
  // would fail.
  ca.trust();
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{}}})", &ca);
  ASSERT_NE(mock.port(), 0);
  BinanceAdapter a = spot({"BTCUSDT"});
  a.rest_base = mock.https_base();
  auto r = binance_prepare(a);
  ASSERT_TRUE(r.has_value()) << feed::format_feed_error(r.error());
  // The symbol entry is empty, so this exponent comes from the mock's own default step.
  EXPECT_EQ((*r)[0].instrument.qty_exp, 8);
}

TEST(BinancePrepare, FuturesContractsFiltersAndBudgetRules) {
  const std::string doc =
      R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"SECOND","intervalNum":1,"limit":9},
      {"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":2,"limit":8}],
    "symbols":[
      {"symbol":"BTCUSDT","contractType":"PERPETUAL","pricePrecision":2,"quantityPrecision":3,
       "filters":[{},{"filterType":"PRICE_FILTER"},{"filterType":"PRICE_FILTER","tickSize":"0.10"},
                  {"filterType":"LOT_SIZE","stepSize":"0.001"}]},
      {"symbol":"BTCUSDT_250328","contractType":"CURRENT_QUARTER","filters":[{"filterType":"PRICE_FILTER","tickSize":"0.1"},{"filterType":"LOT_SIZE","stepSize":"0.001"}]},
      {"symbol":"ETHUSDT","filters":[{"filterType":"PRICE_FILTER","tickSize":"0.01"},{"filterType":"LOT_SIZE","stepSize":"0.001"}]}]})";
  core::JsonValue v = *core::json_parse(doc);
  // A reference into v, which has to stay alive while sym0 is used.
  const core::JsonValue& sym0 = json_object_get(v, "symbols")->arr[0];
  EXPECT_FALSE(binance_symbol_filter_value(sym0, "PRICE_FILTER", "tickSize").has_value());  // first match decides
  EXPECT_EQ(binance_symbol_filter_value(sym0, "LOT_SIZE", "stepSize"), "0.001");

  // The route's body is a JSON string, so the document is turned into a string value and
  // serialised to get its quotes escaped.
  venue_test::MockVenue mock(R"({"routes":{"/fapi/v1/exchangeInfo":[{"status":200,"body":)" +
                             std::string(core::json_to_string(core::json_string_value(doc))) + "}]}}");
  BinanceAdapter a = spot({"BTCUSDT", "BTCUSDT_250328", "ETHUSDT"});
  a.futures = true;
  a.agg_trades = true;
  a.rest_base = mock.http_base();
  auto r = binance_prepare(a);
  ASSERT_TRUE(r.has_value()) << feed::format_feed_error(r.error());
  // The first PRICE_FILTER has no tick size and ends the search, so the precision of 2 is used;
  // the later 0.10 would have given 1 decimal.
  EXPECT_EQ((*r)[0].instrument.price_exp, 2);  // from pricePrecision
  EXPECT_EQ((*r)[0].instrument.asset_class, core::AssetClass::CryptoPerp);
  EXPECT_EQ((*r)[1].instrument.asset_class, core::AssetClass::Future);
  // This symbol has no contract type and is taken as a perpetual; the quarterly contract above
  // becomes a future.
  EXPECT_EQ((*r)[2].instrument.asset_class, core::AssetClass::CryptoPerp);
  EXPECT_EQ((*r)[0].instrument.venue, core::VenueCode::BinanceUsdm);
  // One entry counts per second and the other per two minutes, so neither is adopted. The REST
  // client reads 0 as no pacing.
  EXPECT_EQ(a.weight_limit, 0u);  // no one-minute weight entry
}

TEST(BinancePrepare, OverrideAndFailedSymbolKeepNothing) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{},"ETHUSDT":{}}})");
  // The unknown symbol stands between two known ones, so the load fails after BTCUSDT has been
  // found, and that one must not be kept either.
  BinanceAdapter a = spot({"BTCUSDT", "XRPUSDT", "ETHUSDT"});
  a.rest_base = mock.http_base();
  a.weight_limit_override = 1200;
  auto r = binance_prepare(a);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(feed::format_feed_error(r.error()), "feed configuration error: unknown Binance spot symbol XRPUSDT");
  EXPECT_TRUE(a.instruments.empty());
  a.symbols.erase(a.symbols.begin() + 1);
  // The emptied list makes this call load again, and without the unknown symbol it succeeds.
  ASSERT_TRUE(binance_prepare(a).has_value());
  // The override wins over a limit taken from the exchange information.
  EXPECT_EQ(a.weight_limit, 1200u);
}

}  // namespace
}  // namespace qx::venue_binance
