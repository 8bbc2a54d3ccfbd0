// Symbol preparation from one quotes reply and the REST quote polling, with a scripted
// REST side (no network): instruments, lookup and quote names, unknown symbols, the
// errors that leave earlier lists alone, and polled quotes becoming events.
#include <gtest/gtest.h>

#include <deque>

#include "feed/router.hpp"
#include "feed_schwab/adapter.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/state.hpp"

namespace qx::feed_schwab {
namespace {

struct ScriptedApi : SchwabApi {
  std::deque<std::expected<MarketReply, std::string>> replies;
  std::vector<std::string> paths;
  std::expected<std::string, std::string> access_token() override { return std::string("t"); }
  std::expected<StreamerInfo, std::string> streamer_info() override { return std::unexpected(std::string("none")); }
  std::expected<MarketReply, std::string> market_get(std::string_view path) override {
    paths.emplace_back(path);
    if (replies.empty()) return std::unexpected(std::string("network: no more replies"));
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
};

std::vector<ConfiguredSymbol> syms(std::initializer_list<const char*> names) {
  std::vector<ConfiguredSymbol> out;
  uint32_t id = 1;
  for (const char* n : names) out.push_back({id++, n});
  return out;
}

TEST(Prepare, InstrumentsFromTheQuotesReply) {
  auto api = std::make_shared<ScriptedApi>();
  auto state = std::make_shared<SchwabState>();
  api->replies.push_back(MarketReply{R"({
    "AAPL":{"assetMainType":"EQUITY","quote":{"lastPrice":190.1}},
    "PENNY":{"assetMainType":"EQUITY","quote":{"lastPrice":0.5}},
    "FUND":{"assetMainType":"MUTUAL_FUND","quote":{"lastPrice":1.0}},
    "$SPX":{"assetMainType":"INDEX","quote":{"lastPrice":0.5}},
    "/ESH26":{"assetMainType":"FUTURE","quote":{"tick":0.25},"reference":{"futureMultiplier":50}},
    "/ESZ25":{"assetMainType":"FUTURE","quote":{"tick":0.25}},
    "OPT":{"assetMainType":"OPTION","quote":{}},
    "NOQ":{"assetMainType":"EQUITY"}})",
                                     1.0});
  SchwabAdapter a(syms({"aapl:extra", "PENNY", "FUND", "$SPX", "/ES", "/es", "OPT", "NOQ", "msft"}), api, state);
  auto r = a.prepare();
  ASSERT_TRUE(r) << feed::format_feed_error(r.error());
  ASSERT_EQ(api->paths.size(), 1u);
  EXPECT_EQ(
      api->paths[0],
      "/marketdata/v1/quotes?symbols=aapl%2CPENNY%2CFUND%2C%24SPX%2C%2FES%2C%2Fes%2COPT%2CNOQ%2Cmsft&fields=quote%"
      "2Creference");
  ASSERT_EQ(r->size(), 9u);
  struct Want {
    const char* symbol;
    const char* quote_name;
    core::AssetClass asset;
    int64_t tick, point;
  };
  const Want want[] = {
      {"aapl:extra", "AAPL", core::AssetClass::Equity, 100, 1'000'000},
      {"PENNY", "PENNY", core::AssetClass::Equity, 1, 1'000'000},
      {"FUND", "FUND", core::AssetClass::Equity, 100, 1'000'000},
      {"$SPX", "$SPX", core::AssetClass::Index, 100, 1'000'000},
      {"/ES", "/ESH26", core::AssetClass::Future, 2500, 50'000'000},
      {"/es", "/es", core::AssetClass::Future, 100, 1'000'000},
      {"OPT", "OPT", core::AssetClass::Option, 100, 100'000'000},
      {"NOQ", "NOQ", core::AssetClass::Equity, 100, 1'000'000},
      {"msft", "msft", core::AssetClass::Equity, 100, 1'000'000},
  };
  for (size_t k = 0; k < 9; ++k) {
    const core::Instrument& i = (*r)[k].instrument;
    EXPECT_EQ(i.symbol.view(), want[k].symbol);
    EXPECT_EQ(a.quote_names[k], want[k].quote_name) << k;
    EXPECT_EQ(i.asset_class, want[k].asset) << k;
    EXPECT_EQ(i.tick_units, want[k].tick) << k;
    EXPECT_EQ(i.point_value, want[k].point) << k;
    EXPECT_EQ(i.price_exp, 4);
    EXPECT_EQ(i.id, k + 1);
    EXPECT_EQ(i.venue, core::VenueCode::Schwab);
  }
  EXPECT_EQ(a.lookup_names[0], "aapl");
  EXPECT_EQ(r->at(4).instrument.session.tz, core::ZoneKind::Chicago);
  EXPECT_EQ(r->at(4).instrument.session.open, 1020);
  EXPECT_EQ(r->at(0).instrument.session.close, 1200);
  EXPECT_EQ(r->at(6).instrument.session.open, 570);
  EXPECT_EQ(state->snapshot().error, "Schwab does not know: /es, NOQ, msft");

  // Failures leave the lists as they were.
  const auto before = a.lookup_names;
  struct Case {
    std::expected<MarketReply, std::string> reply;
    const char* text;
  };
  const Case cases[] = {
      {std::unexpected(std::string("rate limited")), "feed configuration error: Schwab quotes: rate limited"},
      {MarketReply{"[1]", 0}, "feed protocol error: quotes: not an object"},
      {MarketReply{"{} x", 0}, "feed protocol error: quotes: JSON error at byte 3: trailing characters"},
  };
  for (const Case& c : cases) {
    api->replies.push_back(c.reply);
    auto e = a.prepare();
    ASSERT_FALSE(e);
    EXPECT_EQ(feed::format_feed_error(e.error()), c.text);
    EXPECT_EQ(a.lookup_names, before);
  }
  // A symbol too long for an instrument fails the prepare once the reply is read: the
  // request was sent, and the symbols before it stay in the lists. A reply that fails
  // earlier gives its own error.
  SchwabAdapter long_one(syms({"AAPL", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "MSFT"}), api, state);
  api->replies.push_back(MarketReply{"[1]", 0});
  EXPECT_EQ(feed::format_feed_error(long_one.prepare().error()), "feed protocol error: quotes: not an object");
  const size_t sent = api->paths.size();
  api->replies.push_back(MarketReply{R"({"AAPL":{"assetMainType":"EQUITY","quote":{}}})", 0});
  auto e = long_one.prepare();
  ASSERT_FALSE(e);
  EXPECT_EQ(feed::format_feed_error(e.error()),
            "feed configuration error: symbol too long: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456");
  EXPECT_EQ(api->paths.size(), sent + 1);
  EXPECT_EQ(long_one.lookup_names, std::vector<std::string>{"AAPL"});
  EXPECT_EQ(long_one.quote_names, std::vector<std::string>{"AAPL"});
  SchwabAdapter none({}, api, state);
  EXPECT_EQ(feed::format_feed_error(none.prepare().error()), "feed configuration error: Schwab: no symbols configured");
}

TEST(Prepare, RunStopsAtOnceWhenPreparationFails) {
  auto api = std::make_shared<ScriptedApi>();
  auto state = std::make_shared<SchwabState>();
  SchwabAdapter a({}, api, state);
  auto [router, consumer, wake] = feed::feed_router_single_route({1});
  feed::StopFlag stop{0};
  auto r = a.run(router, stop);
  ASSERT_FALSE(r);
  auto ev = consumer.pop();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->kind(), core::MarketEventKind::FeedStatus);
  EXPECT_EQ(ev->id, 10u);
  EXPECT_EQ(ev->aux, 1);
  EXPECT_EQ(state->snapshot().error, "feed configuration error: Schwab: no symbols configured");
  EXPECT_EQ(schwab_streamer_owner(), 0u);
}

TEST(Polling, QuotesBecomeEventsAndErrorsOnlyReplaceTheText) {
  auto api = std::make_shared<ScriptedApi>();
  auto state = std::make_shared<SchwabState>();
  SchwabAdapter a(syms({"AAPL"}), api, state);
  // Polled quotes are received at the feed's clock, not at the system's wall clock.
  constexpr int64_t kHeldNs = 1'000'000'000'000'000'000;  // 2001-09-09
  a.clock = [] { return kHeldNs; };
  api->replies.push_back(MarketReply{R"({"AAPL":{"assetMainType":"EQUITY","quote":{}}})", 1});
  ASSERT_TRUE(a.prepare());
  StreamPlan plan;
  plan.instruments = a.instruments;
  plan.lookup_names = a.lookup_names;
  plan.states.resize(1);
  auto [router, consumer, wake] = feed::feed_router_single_route({1});
  feed::StopFlag stop{0};
  api->replies.push_back(MarketReply{R"({"aapl":{"quote":{"bidPrice":1.0,"askPrice":1.01,"totalVolume":10}}})", 7.5});
  api->replies.push_back(MarketReply{"not json", 1});
  api->replies.push_back(MarketReply{R"({"AAPL":{"quote":{"lastPrice":1.01,"totalVolume":14}}})", 2});
  // A call shorter than one interval makes exactly one request and waits the interval out.
  a.timings.poll_interval_ms = 100;
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(schwab_poll_quotes_until(a, plan, router, stop, 100));
  EXPECT_EQ(api->paths.size(), 4u);  // the preparation's and three polls
  std::vector<core::MarketEvent> evs;
  while (auto e = consumer.pop()) evs.push_back(*e);
  // No sizes from REST: no top of book; the second good reply's volume makes one trade.
  size_t trades = 0, status4 = 0;
  for (const auto& e : evs) {
    trades += e.kind() == core::MarketEventKind::Trade;
    status4 += e.kind() == core::MarketEventKind::FeedStatus && e.id == 4;
    if (e.kind() == core::MarketEventKind::Trade) {
      EXPECT_EQ(e.qty, 4);
      EXPECT_EQ(e.side(), core::kAggressorBuy);
      EXPECT_EQ(e.ts_recv, kHeldNs);
    }
  }
  EXPECT_EQ(trades, 1u);
  EXPECT_EQ(status4, 2u);
  const auto s = state->snapshot();
  EXPECT_EQ(s.connection, SchwabConnection::Polling);
  EXPECT_EQ(s.trades, 1u);
  EXPECT_EQ(s.data_messages, 2u);
  EXPECT_EQ(s.latency_ms, 2.0);
  // A failed request's text becomes the state's error text as the client gave it.
  const std::string failed = "network: reset\tby peer\nagain";
  api->replies.push_back(std::unexpected(failed));
  EXPECT_FALSE(schwab_poll_quotes_until(a, plan, router, stop, 100));
  EXPECT_EQ(state->snapshot().error, failed);
  stop = 1;
  EXPECT_TRUE(schwab_poll_quotes_until(a, plan, router, stop, 1000));
}

}  // namespace
}  // namespace qx::feed_schwab
