// The idle feed: what it prepares for instruments that cannot go live, its name per
// venue, its identity answers, and the names the set-up gives the idle feeds it builds.
#include "app/connection/idle_feed.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/connection/connection.hpp"
#include "app/connection/feed_sources.hpp"
#include "app/connection/source_worker.hpp"
#include "engine/runtime/engine.hpp"
#include "feed/router.hpp"

namespace qx::app {
namespace {

shell::InstrumentRef ref(core::VenueCode v, std::string_view s) {
  shell::InstrumentRef r;
  r.venue = v;
  r.symbol = *core::symbol_from_text(s);
  return r;
}

TEST(IdleFeed, NamesFollowTheVenueLabels) {
  struct Case {
    uint8_t venue;
    const char* name;
  } cases[] = {
      {1, "idle-practice data"},
      {2, "idle-Binance.US"},
      {3, "idle-Coinbase"},
      {4, "idle-a recording"},
      {5, "idle-a feed"},  // paper has no feed label of its own
      {10, "idle-Kraken"},
      {11, "idle-Hyperliquid perpetuals"},
      {22, "idle-Binance (public data)"},
      {23, "idle-a feed"},
      {30, "idle-Schwab"},
      {32, "idle-Databento recording"},
      {33, "idle-an imported file"},
      {0, "idle-a feed"},
      {200, "idle-a feed"},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_feed_name(c.venue), c.name) << int(c.venue);
}

// The sources a connection is made of, as the connecting texts name them.
TEST(FeedSources, EachSourceOnceInTheOrderOfFirstAppearance) {
  using V = std::vector<std::string_view>;
  using core::VenueCode;
  const std::vector<shell::InstrumentRef> mixed = {ref(VenueCode::Binance, "BTCUSDT"),
                                                   ref(VenueCode::Coinbase, "BTC-USD"),
                                                   ref(VenueCode::Binance, "ETHUSDT"), ref(VenueCode::Synth, "BTCUSD")};
  EXPECT_EQ(describe_feed_sources(mixed), (V{"Binance (public data)", "Coinbase", "practice data"}));
  EXPECT_EQ(describe_feed_sources({ref(VenueCode(5), "A"), ref(VenueCode(23), "B")}), V{"a feed"});
  EXPECT_TRUE(describe_feed_sources({}).empty());
  const std::vector<shell::InstrumentRef> broker = {ref(VenueCode::Schwab, "SPY"), ref(VenueCode::Binance, "BTCUSDT")};
  schwab_signin_needed.store(false);
  EXPECT_EQ(connecting_source_names(broker), (V{"Schwab", "Binance (public data)"}));
  schwab_signin_needed.store(true);
  EXPECT_EQ(connecting_source_names(broker), V{"Binance (public data)"})
      << "the broker's own banner asks for the sign-in";
  schwab_signin_needed.store(false);
}

TEST(IdleFeed, PreparesDefaultScalesAndCutsLongSymbolsOnACharacterBoundary) {
  const std::string forty(40, 'A');
  // 30 ASCII bytes, then "é" (C3 A9) across the 31-byte boundary.
  const std::string split = std::string(30, 'B') + "\xC3\xA9" + "CD";
  // A byte string made only of continuation bytes has no boundary to cut at.
  const std::string no_boundary(40, '\x80');
  IdleFeed f({{3, "AAPL"}, {7, forty}, {9, split}, {12, no_boundary}}, "idle-Schwab", 30);
  EXPECT_EQ(f.name(), "idle-Schwab");
  EXPECT_EQ(f.venue(), 30);
  EXPECT_FALSE(f.virtual_clock());
  EXPECT_EQ(f.clock_rate_permille(), 1000u);
  EXPECT_EQ(f.control(), nullptr);

  auto got = f.prepare();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 4u);
  const char* symbols[] = {"AAPL", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", ""};
  const uint32_t slots[] = {3, 7, 9, 12};
  for (size_t k = 0; k < got->size(); ++k) {
    const feed::PreparedInstrument& p = (*got)[k];
    const core::Instrument& i = p.instrument;
    SCOPED_TRACE(k);
    EXPECT_EQ(i.id, slots[k]);
    EXPECT_EQ(i.symbol.view(), symbols[k]);
    EXPECT_EQ(i.venue, core::VenueCode::Schwab);
    EXPECT_EQ(i.price_exp, 2);
    EXPECT_EQ(i.tick_units, 1);
    EXPECT_EQ(i.qty_exp, 8);
    EXPECT_EQ(i.lot_units, 1);
    EXPECT_EQ(i.point_value, 1'000'000);
    EXPECT_EQ(i.asset_class, core::AssetClass::CryptoSpot);
    EXPECT_EQ(i.session, (core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127}));
    EXPECT_EQ(p.book_mode, feed::BookMode::Levels);
  }
  EXPECT_EQ((*got)[1].instrument.symbol.len, 31);
  EXPECT_EQ((*got)[2].instrument.symbol.len, 30);  // the split character is left out whole
  // Prepare may run again and answers the same.
  auto again = f.prepare();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 4u);
}

TEST(IdleFeed, RunsUntilStoppedAndPushesNothing) {
  IdleFeed f({{1, "AAPL"}, {2, "MSFT"}}, "idle-Schwab", 30);
  auto [router, consumer, wake] = feed::feed_router_single_route({1, 2});
  feed::StopFlag stop{0};
  std::optional<std::expected<void, feed::FeedError>> result;
  std::thread t([&] { result = f.run(router, stop); });
  stop.store(1, std::memory_order_release);
  t.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(consumer.pop().has_value()) << "an idle feed pushed an event";
}

// A layout with instruments that cannot connect: each venue gets one idle feed, in
// ascending venue code, named after the venue, after the live and before the practice feed.
TEST(IdleFeed, TheSetUpNamesOneIdleFeedPerVenue) {
  SourceRequest r;
  r.settings = default_engine_settings(std::nullopt);
  r.wanted = {ref(core::VenueCode::Synth, "BTCUSD"), ref(core::VenueCode::Schwab, "AAPL"),
              ref(core::VenueCode::Kraken, "XBT/USD"), ref(core::VenueCode::Paper, "ETHUSD"),
              ref(core::VenueCode::Schwab, "MSFT")};
  r.held_back = {ref(core::VenueCode::Paper, "ETHUSD")};
  SourceReply reply = source_worker_main(std::move(r));
  ASSERT_FALSE(reply.refused) << *reply.refused;
  ASSERT_TRUE(reply.connected.engine);
  const engine::Engine& e = *reply.connected.engine;
  std::vector<std::pair<std::string, int>> feeds;
  for (const engine::FeedEntry& f : e.feeds) feeds.emplace_back(f.name, f.venue);
  const std::vector<std::pair<std::string, int>> want = {
      {"idle-a feed", 5}, {"idle-Kraken", 10}, {"idle-Schwab", 30}, {"synth", 1}};
  EXPECT_EQ(feeds, want);
  EXPECT_EQ(reply.connected.labels, std::vector<std::string>{"practice data"});
  // Both Schwab instruments are on the one Schwab idle feed, in layout order.
  ASSERT_EQ(e.instrument_table.size(), 5u);
  EXPECT_EQ(e.instrument_table[1].symbol.view(), "AAPL");
  EXPECT_EQ(e.instrument_table[4].symbol.view(), "MSFT");
  EXPECT_EQ(e.instrument_table[4].price_exp, 2);
  stop_and_release_engine(reply.connected);
}

}  // namespace
}  // namespace qx::app
