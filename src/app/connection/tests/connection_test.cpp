// The data connection: connects on the connection thread, refusals and their
// retry gaps, the standby that takes over once healthy, and a recordings
// folder that only one engine at a time writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/connection/connection.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/start/clock.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/engine.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "fund/hub.hpp"
#include "net/tests/peers.hpp"
#include "store/format.hpp"
#include "store/reader.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

shell::InstrumentRef ref(core::VenueCode v, std::string_view s) {
  shell::InstrumentRef r;
  r.venue = v;
  r.symbol = *core::symbol_from_text(s);
  return r;
}

// Steps the connection on the real clock until `done` holds (generous deadline).
template <class F>
bool step_until(DataConnection& c, F done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    start_connection_worker(c);
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Steps at a fixed time until the pending connect has answered.
void settle_at(DataConnection& c, int64_t now) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (c.pending && std::chrono::steady_clock::now() < end) {
    start_connection_worker(c, now);
    std::this_thread::yield();
  }
  ASSERT_FALSE(c.pending.has_value());
}

TEST(Connection, RefusalSentencesAndRequestsThatConnectNothing) {
  struct Case {
    std::string text, sentence;
  } cases[] = {
      {"engine feed error: HTTP STATUS 429", "the exchange's request limit is used up for a moment"},
      {"engine feed error: http status 418 banned", "the exchange's request limit is used up for a moment"},
      {"engine feed error: dns lookup failed", "no connection to the exchange"},
      {"engine feed error: operation Timed Out", "no connection to the exchange"},
      {"engine feed error: http 400 Invalid symbol",
       "the exchange refused the symbols (engine feed error: http 400 Invalid symbol)"},
      {"engine configuration error: odd", "the exchange could not be reached (engine configuration error: odd)"},
  };
  for (const Case& k : cases) EXPECT_EQ(refusal_sentence(k.text), k.sentence) << k.text;

  SourceRequest empty;
  EXPECT_EQ(source_worker_main(empty).refused, "the layout has no symbols");
  // Venues that need keys and symbols of the wrong form stay idle: nothing to connect.
  SourceRequest keyed;
  keyed.wanted = {ref(core::VenueCode::Coinbase, "BTC-USD"), ref(core::VenueCode::Kraken, "XBTUSD"),
                  ref(core::VenueCode::Binance, "BTC")};
  EXPECT_EQ(source_worker_main(keyed).refused, "the layout has no symbols the exchanges accept");
  // A held-back instrument is idle too.
  SourceRequest held;
  held.wanted = {ref(core::VenueCode::Hyperliquid, "BTC-PERP")};
  held.held_back = held.wanted;
  EXPECT_EQ(source_worker_main(held).refused, "the layout has no symbols the exchanges accept");
}

TEST(Connection, RefusalsRetryAfterGrowingGapsAndTheRequestLimitAfterAMoment) {
  DataConnection c = data_connection_new({ref(core::VenueCode::Binance, "BTCUSDT")}, true);
  std::vector<std::string> answers = {"no connection to the exchange", "no connection to the exchange",
                                      std::string(kRequestLimitSentence), "no connection to the exchange",
                                      "no connection to the exchange"};
  size_t asked = 0;
  auto count = std::make_shared<std::atomic<int>>(0);
  // Each answer waits for the test to let it through, so a connect is still pending when
  // the test looks right after starting it (a quick answer was taken in the same step).
  auto gate = std::make_shared<std::atomic<bool>>(false);
  c.worker = [&answers, count, gate](SourceRequest) {
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !gate->load() && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    SourceReply r;
    r.refused = answers[size_t(count->fetch_add(1))];
    return r;
  };
  const int64_t s = 1'000'000'000;
  int64_t now = 1'000 * s;
  // A connect starts at once (no attempt yet), then one per gap: 10 s, 20 s,
  // 1.5 s after the request limit (not counted), then 30 s, 30 s.
  const int64_t gaps[] = {10 * s, 20 * s, 3 * s / 2, 30 * s, 30 * s};
  const auto settle = [&](int64_t at) {
    gate->store(true);
    settle_at(c, at);
    gate->store(false);
  };
  start_connection_worker(c, now);
  ASSERT_TRUE(c.pending.has_value());
  settle(now);
  ++asked;
  for (int64_t gap : gaps) {
    EXPECT_EQ(next_connect_due(c), now + gap) << "the window wakes for the next try";
    start_connection_worker(c, now + gap - 1);
    EXPECT_FALSE(c.pending.has_value()) << "retried before " << gap;
    now += gap;
    start_connection_worker(c, now);
    ASSERT_TRUE(c.pending.has_value()) << "no retry after " << gap;
    settle(now);
    if (++asked == answers.size()) break;
  }
  EXPECT_EQ(count->load(), int(answers.size()));
  EXPECT_EQ(c.failures, 4u);
  EXPECT_EQ(c.status, "no connection to the exchange");
  EXPECT_EQ(c.generation, 0u);
  // A reconnect request clears the count and connects at the next step.
  request_reconnect(c);
  EXPECT_EQ(c.failures, 0u);
  answers.push_back("no connection to the exchange");
  start_connection_worker(c, now + 1);
  EXPECT_TRUE(c.pending.has_value());
  EXPECT_FALSE(next_connect_due(c)) << "nothing to wake for while a connect runs";
  settle(now + 1);
  // In practice mode a reconnect request does nothing.
  DataConnection p = data_connection_new({}, false);
  request_reconnect(p);
  EXPECT_FALSE(p.reconnect_requested);
}

TEST(Connection, DroppedConnectStopsWhatItBuilt) {
  DataConnection c = data_connection_new({ref(core::VenueCode::Paper, "BTCUSD")}, true);
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto built = std::make_shared<std::shared_ptr<engine::Engine>>();
  c.worker = [gate, built](SourceRequest r) {
    while (!gate->load()) std::this_thread::sleep_for(1ms);
    SourceReply reply = source_worker_main(std::move(r));
    *built = reply.connected.engine;
    return reply;
  };
  start_connection_worker(c);
  ASSERT_TRUE(c.pending.has_value());
  std::weak_ptr<ReplySlot> slot = c.pending->slot;
  drop_pending_connect(c);
  gate->store(true);
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!slot.expired() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(slot.expired()) << "the connection thread did not end";
  ASSERT_TRUE(*built);
  EXPECT_TRUE((*built)->stopped.load()) << "an abandoned engine was not stopped";
  EXPECT_FALSE(c.live);
}

TEST(Connection, QuietVenuesAreThoseNoPanelShows) {
  shell::DockLayout l;
  l.instruments = {ref(core::VenueCode::Binance, "BTCUSDT"), ref(core::VenueCode::Hyperliquid, "BTC-PERP"),
                   ref(core::VenueCode::BinanceUs, "BTCUSD"), ref(core::VenueCode::Binance, "ETHUSDT")};
  shell::DockPanel chart;
  chart.kind = "chart";
  chart.id = 1;
  core::json_object_insert(chart.settings, "instrument", core::JsonValue::integer(4));
  shell::DockPanel list;
  list.kind = "watchlist";
  list.id = 2;
  core::JsonValue ids = core::JsonValue::array();
  ids.arr.push_back(core::JsonValue::integer(3));
  ids.arr.push_back(core::JsonValue::integer(99));  // no such instrument: ignored
  core::json_object_insert(list.settings, "instruments", std::move(ids));
  l.root = shell::DockNode::tabs({chart, list}, 0);
  EXPECT_EQ(quiet_venues_of(l), std::vector<uint8_t>{uint8_t(core::VenueCode::Hyperliquid)});
  l.root = shell::DockNode::tabs({list}, 0);
  EXPECT_EQ(quiet_venues_of(l),
            (std::vector<uint8_t>{uint8_t(core::VenueCode::Binance), uint8_t(core::VenueCode::Hyperliquid)}));
}

TEST(Connection, PricesInHundredths) {
  struct Case {
    int64_t price;
    uint8_t exp;
    std::optional<int64_t> want;
  } cases[] = {
      {6'500'000, 2, 6'500'000},
      {65'000'123'456, 6, 6'500'012},
      {65'000'125'000, 6, 6'500'013},
      {5, 3, 1},
      {4, 3, std::nullopt},
      {123, 0, 12'300},
      {0, 2, std::nullopt},
      {-500, 2, std::nullopt},
      {10'000'000'000'000, 0, std::nullopt},
      {INT64_MAX, 18, 922},
  };
  for (const Case& c : cases)
    EXPECT_EQ(price_in_hundredths(c.price, c.exp), c.want) << c.price << " at exponent " << int(c.exp);
}

// The live exchange engine's latest prices become the practice data's start prices.
TEST(Connection, LivePricesBecomeThePracticeStartPrices) {
  DataConnection c =
      data_connection_new({ref(core::VenueCode::Binance, "BTCUSDT"), ref(core::VenueCode::Hyperliquid, "ETH-PERP"),
                           ref(core::VenueCode::Binance, "SOLUSDT")},
                          true);
  c.live = std::make_unique<ConnectedEngine>();
  c.live->source = SourceKind::Live;
  c.live->instruments = c.wanted;
  c.live->engine_instruments.resize(3);
  for (uint32_t i = 0; i < 3; ++i) c.live->engine_instruments[i].id = i + 1;
  c.live->engine_instruments[0].price_exp = 2;
  c.live->engine_instruments[1].price_exp = 6;
  const std::map<uint32_t, int64_t> latest{{1, 6'543'210}, {2, 3'210'987'654}};  // SOLUSDT has not traded
  EXPECT_TRUE(note_live_prices(c, c.wanted, latest));
  const std::vector<std::pair<std::string, int64_t>> want{{"binance:BTCUSDT", 6'543'210},
                                                          {"hyperliquid:ETH-PERP", 321'099}};
  EXPECT_EQ(c.practice_prices, want);
  EXPECT_FALSE(note_live_prices(c, c.wanted, latest)) << "nothing changed";
  // Practice data built now starts at those prices; an instrument without one at its own.
  const feed::SyntheticConfig sc = practice_feed_config(
      {{1, core::VenueCode::Binance, "BTCUSDT"}, {3, core::VenueCode::Binance, "SOLUSDT"}}, c.practice_prices, {});
  EXPECT_EQ(sc.instruments[0].start_price, 6'543'210u);
  // SOLUSDT at its own 150.00, on the practice grid of 0.0001.
  EXPECT_EQ(sc.instruments[1].start_price, uint64_t(practice_start_price("SOLUSDT")) * 100);
  EXPECT_EQ(sc.instruments[1].instrument.price_exp, 4);
  // Kraken's bitcoin, with no live price yet, starts where bitcoin trades, not at 100.
  const feed::SyntheticConfig kraken = practice_feed_config({{1, core::VenueCode::Kraken, "XBTUSD"}}, {}, {});
  const double xbt =
      double(kraken.instruments[0].start_price) / std::pow(10.0, kraken.instruments[0].instrument.price_exp);
  EXPECT_NEAR(xbt, 65'000.0, 1e-9);
  // Prices of a practice engine never replace them.
  c.live->source = SourceKind::Practice;
  EXPECT_FALSE(note_live_prices(c, c.wanted, {{1, 100}}));
  EXPECT_EQ(c.practice_prices, want);
  // Slot 2 handed to another instrument while the running engine still serves ETH-PERP
  // there: its price is not the new instrument's.
  c.live->source = SourceKind::Live;
  std::vector<shell::InstrumentRef> table = c.wanted;
  table[1] = ref(core::VenueCode::Hyperliquid, "SOL-PERP");
  EXPECT_TRUE(note_live_prices(c, table, {{1, 6'543'211}, {2, 3'210'987'654}}));
  const std::vector<std::pair<std::string, int64_t>> kept{{"binance:BTCUSDT", 6'543'211}};
  EXPECT_EQ(c.practice_prices, kept);
}

// Each poll that sees a feed's count of events rise marks that feed's data at the poll's
// time; the connection's last data is the newest of the feeds the panels show. Feeds whose
// exchange connection is lost or failed are down, named once per source.
TEST(Connection, FeedsLastDataAndFeedsDownFollowThePolledFeedList) {
  ConnectedEngine e;
  e.source = SourceKind::Live;
  const auto row = [](core::VenueCode venue, uint8_t state, uint64_t events) {
    engine::FeedStatsRow r;
    r.venue = uint8_t(venue);
    r.state = state;
    r.words[1] = events;  // events handed to the engine
    return r;
  };
  using V = core::VenueCode;
  const std::vector<uint8_t> none;
  note_feed_data(e, {row(V::Kraken, 1, 0), row(V::Coinbase, 1, 0)}, 100, none);
  EXPECT_FALSE(e.last_data_at) << "no data yet";
  note_feed_data(e, {row(V::Kraken, 3, 5), row(V::Coinbase, 1, 0)}, 200, none);
  EXPECT_EQ(e.last_data_at, 200);
  note_feed_data(e, {row(V::Kraken, 3, 5), row(V::Coinbase, 3, 0)}, 300, none);
  EXPECT_EQ(e.last_data_at, 200) << "no new events: the time stays";
  note_feed_data(e, {row(V::Kraken, 3, 5), row(V::Coinbase, 3, 2)}, 400, none);
  EXPECT_EQ(e.last_data_at, 400);
  note_feed_data(e, {row(V::Kraken, 3, 9), row(V::Coinbase, 3, 2)}, 500, {uint8_t(V::Kraken)});
  EXPECT_EQ(e.last_data_at, 400) << "a venue no panel shows does not count";
  EXPECT_FALSE(feeds_down(e));

  struct Case {
    const char* what;
    std::vector<engine::FeedStatsRow> rows;
    std::vector<uint8_t> quiet;
    std::vector<std::string_view> names;  // empty: none down
    bool no_price_yet;
  };
  const Case cases[] = {
      {"stale and stopped feeds are not down",
       {row(V::Kraken, 4, 9), row(V::Coinbase, 6, 2), row(V::Binance, 3, 0)},
       {},
       {},
       false},
      {"a reconnecting feed that delivered",
       {row(V::Kraken, 3, 9), row(V::Coinbase, 5, 2), row(V::Binance, 3, 0)},
       {},
       {"Coinbase"},
       false},
      {"only a failed feed that never delivered",
       {row(V::Kraken, 3, 9), row(V::Coinbase, 3, 2), row(V::Binance, 7, 0)},
       {},
       {"Binance (public data)"},
       true},
      {"several, one name per source",
       {row(V::Kraken, 5, 9), row(V::Coinbase, 5, 2), row(V::Binance, 7, 0), row(V::Kraken, 7, 9)},
       {},
       {"Kraken", "Coinbase", "Binance (public data)"},
       false},
      {"a venue no panel shows is never down",
       {row(V::Kraken, 3, 9), row(V::Coinbase, 3, 2), row(V::Binance, 7, 0)},
       {uint8_t(V::Binance)},
       {},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    note_feed_data(e, k.rows, 600, k.quiet);
    const auto down = feeds_down(e);
    ASSERT_EQ(down.has_value(), !k.names.empty());
    if (!down) continue;
    EXPECT_EQ(down->names, k.names);
    EXPECT_EQ(down->no_price_yet, k.no_price_yet);
  }
  // Practice data has no exchange behind it: no last-data time and no feed down.
  e.source = SourceKind::Practice;
  note_feed_data(e, {row(V::Kraken, 5, 50)}, 700, none);
  EXPECT_FALSE(e.last_data_at);
  EXPECT_FALSE(feeds_down(e));
}

// A feed of one instrument that reports a failure and waits to be stopped.
class FailedFeed final : public feed::FeedAdapter {
 public:
  std::string_view name() const override { return "failing"; }
  uint8_t venue() const override { return uint8_t(core::VenueCode::Coinbase); }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    feed::PreparedInstrument p;
    p.instrument.id = 2;
    p.instrument.venue = core::VenueCode::Coinbase;
    p.instrument.symbol = *core::symbol_from_text("BTC-USD");
    p.instrument.price_exp = 2;
    p.instrument.qty_exp = 8;
    p.instrument.tick_units = 1;
    p.instrument.lot_units = 1;
    return std::vector{p};
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& r, const feed::StopFlag& stop) override {
    feed::feed_out_post_status(r, 10, 1);  // failed
    while (!stop.load()) std::this_thread::sleep_for(1ms);
    return {};
  }
};

TEST(Connection, AFailedFeedOfAQuietVenueLeavesTheEngineHealthy) {
  engine::EngineConfig cfg;
  cfg.settings = default_engine_settings(std::nullopt);
  cfg.instruments = {{uint8_t(core::VenueCode::Synth), "BTCUSD"}, {uint8_t(core::VenueCode::Coinbase), "BTC-USD"}};
  cfg.feeds.push_back(
      std::make_unique<feed::SyntheticFeed>(practice_feed_config({{1, core::VenueCode::Synth, "BTCUSD"}}, {}, {})));
  cfg.feeds.push_back(std::make_unique<FailedFeed>());
  auto built = engine::engine_build(std::move(cfg));
  ASSERT_TRUE(built.has_value()) << engine::engine_error_text(built.error());
  auto e = start_connected_engine({{"test"}, *built, std::make_shared<engine::EngineApiHandle>(*built)}, {}, 1);
  ASSERT_TRUE(e.has_value()) << e.error();
  ConnectedEngine& x = **e;
  // Polls until the summary reads `want` (the feeds post their states on their own threads).
  int64_t now = 2;
  auto poll_until = [&](const std::vector<uint8_t>& quiet, uint8_t want) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (update_engine_state(x, ++now, quiet); x.engine_state != want && std::chrono::steady_clock::now() < end;
         update_engine_state(x, ++now, quiet))
      std::this_thread::sleep_for(2ms);
    return x.engine_state;
  };
  // The failed feed's rank (Error) wins over the practice feed's Live.
  EXPECT_EQ(poll_until({}, 7), 7);
  EXPECT_TRUE(x.unhealthy);
  EXPECT_FALSE(x.healthy);
  // Nobody shows Coinbase: its failure no longer counts.
  EXPECT_EQ(poll_until({uint8_t(core::VenueCode::Coinbase)}, 3), 3);
  EXPECT_TRUE(x.healthy);
  EXPECT_EQ(x.healthy_since, now);
}

// A loopback exchange that refuses "NOPE..." and BTCUSDT (HTTP 400), is busy
// for "BUSY..." (HTTP 429) and lists everything else.
TEST(Connection, OnlySymbolsTheExchangeRefusesAreProbedIdle) {
  net::test::TempDir dir;
  const uint16_t port = net::test::free_port();
  const std::string server = dir.file("exchange.py");
  std::ofstream(server) << R"py(import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        code = 400 if "symbol=NOPE" in self.path or "symbol=BTCUSDT" in self.path else 429 if "symbol=BUSY" in self.path else 200
        self.send_response(code)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *a):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
)py";
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  {
    net::test::Process p({net::test::python(), server, std::to_string(port)}, dir.file("server.log"));
    ASSERT_TRUE(net::test::wait_listening(port));
    const auto gone = probe_unlisted_symbols("binance", base, {"ZZQQUSDT", "nopeusdt", "BUSYUSDT"});
    EXPECT_EQ(gone, std::vector<std::string>{"nopeusdt"});
    EXPECT_TRUE(symbol_is_unlisted("binance", "NOPEUSDT"));
    EXPECT_FALSE(symbol_is_unlisted("binance", "BUSYUSDT"));
    // A symbol the symbol index knows is never asked about.
    EXPECT_TRUE(probe_unlisted_symbols("binance", base, {"BTCUSDT"}).empty());
  }
  // With the exchange gone a probe fails, which keeps the symbol too.
  EXPECT_TRUE(probe_unlisted_symbols("binance", base, {"NOPEAGAIN"}).empty());
}

// The practice feed a practice engine runs: the fixed seed, rates and start, the live
// clock, no speed-up and no step limit, 1,000 levels a side, and every instrument on the
// practice venue with its own grid, step and trade size for its price (BTC on hundredths,
// a one-dollar coin on millionths, a coin the feed does not know at 100.00 on ten
// thousandths).
TEST(Connection, ThePracticeFeedTakesItsFixedValues) {
  const feed::SyntheticConfig sc = practice_feed_config(
      {{1, core::VenueCode::Binance, "BTCUSDT"}, {2, core::VenueCode::Kraken, "XRPUSD"}, {3, core::VenueCode::Synth, "FOO"}},
      {}, {});
  EXPECT_EQ(sc.seed, 20'260'927u);
  EXPECT_EQ(sc.steps_per_second, 1200.0);
  EXPECT_EQ(sc.trades_per_step, 0.35);
  EXPECT_EQ(sc.sweep_probability, 0.02);
  EXPECT_EQ(sc.refill_probability, 0.01);
  EXPECT_EQ(sc.virtual_start_ns, 1'767'571'200'000'000'000);
  EXPECT_EQ(sc.depth, 1000);
  EXPECT_FALSE(sc.order_level_book);
  EXPECT_FALSE(sc.virtual_clock);
  EXPECT_FALSE(sc.burst.has_value());
  EXPECT_FALSE(sc.max_steps.has_value());
  EXPECT_FALSE(sc.start_gate);
  const struct {
    uint64_t start;
    int8_t price_exp;
    int64_t trade_size;  // $4,000 of the coin
  } want[] = {{6'500'000, 2, 6'153'846}, {1'000'000, 6, 400'000'000'000}, {1'000'000, 4, 4'000'000'000}};
  ASSERT_EQ(sc.instruments.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const feed::SyntheticInstrumentSpec& s = sc.instruments[k];
    EXPECT_EQ(s.start_price, want[k].start);
    // A minute of 400 steps a second moves the path about 0.05 % of the price.
    EXPECT_NEAR(s.sigma * std::sqrt(60.0 * 400.0) / double(s.start_price), 0.0005, 1e-12);
    EXPECT_EQ(s.weight, 1.0);
    EXPECT_EQ(s.trade_size, want[k].trade_size);
    const core::Instrument& i = s.instrument;
    EXPECT_EQ(i.id, k + 1);
    EXPECT_EQ(i.venue, core::VenueCode::Synth);
    EXPECT_EQ(i.price_exp, want[k].price_exp);
    EXPECT_EQ(i.qty_exp, 8);
    EXPECT_EQ(i.tick_units, 1);
    EXPECT_EQ(i.lot_units, 1);
    EXPECT_EQ(i.point_value, 1'000'000);
    EXPECT_EQ(i.asset_class, core::AssetClass::CryptoSpot);
    EXPECT_EQ(i.session, (core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127}));
  }
}

// A service that answers nothing: it stands for the running hub.
class QuietFundService final : public fund::FundService {
 public:
  std::expected<void, core::ApiError> set_source_enabled(uint8_t, bool) override { return {}; }
  std::expected<void, core::ApiError> run_source_now(uint8_t) override { return {}; }
  std::expected<fund::FundSubscription, core::ApiError> subscribe(core::FundQuery,
                                                                  std::shared_ptr<spsc::WakeSignal>) override {
    return std::unexpected(core::ApiError::of(core::ApiErrorKind::NoData));
  }
  std::expected<void, core::ApiError> update_query(uint64_t, core::FundQuery) override { return {}; }
  void unsubscribe(uint64_t) override {}
  std::expected<fund::FundEventView, core::ApiError> watch_events() override {
    return std::unexpected(core::ApiError::of(core::ApiErrorKind::NoData));
  }
  spsc::BroadcastReader<core::FundAlert> alerts() override { return {}; }
};

// While the fundamentals hub is published, a practice engine and an engine the connection
// thread builds (a live-mode layout on the paper venue, served by the practice feed)
// carry it; once it is withdrawn, a new engine goes without.
TEST(Connection, APracticeEngineCarriesThePublishedFundamentalsHub) {
  for (const bool live_mode : {false, true}) {
    SCOPED_TRACE(live_mode ? "connected engine" : "practice engine");
    auto hub = std::make_shared<QuietFundService>();
    fund::fund_service_publish(hub);
    DataConnection c = data_connection_new({ref(core::VenueCode::Paper, "BTCUSD")}, live_mode);
    ASSERT_TRUE(step_until(c, [&] { return c.live != nullptr; })) << c.status.value_or("");
    EXPECT_EQ(c.live->source, live_mode ? SourceKind::Live : SourceKind::Practice);
    EXPECT_EQ(c.live->api->config_shared_handle().get(), static_cast<void*>(hub.get()));
    fund::fund_service_publish(nullptr);
    if (live_mode) {
      request_reconnect(c);
      ASSERT_TRUE(step_until(c, [&] { return c.generation == 2; })) << c.status.value_or("");
    } else {
      start_practice_engine(c, "you asked for practice data");
      ASSERT_EQ(c.generation, 2u);
    }
    EXPECT_EQ(c.live->api->config_shared_handle(), nullptr);
    c.live.reset();
    ASSERT_TRUE(connection_threads_drain(60'000)) << "the replaced engine stops on its own thread";
    EXPECT_EQ(hub.use_count(), 1) << "the engines let the hub go when they stop";
  }
}

class Recording : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_connection_" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// A live-mode layout whose only instrument is served by the practice feed: a
// real engine with a recorder, no network. After a reconnect the new engine
// stands by without recording, is swapped in once healthy, and starts
// recording only when the old one has stopped: the day is one ordered stream.
TEST_F(Recording, TheStandbyRecordsOnlyOnceSwappedIn) {
  DataConnection c = data_connection_new({ref(core::VenueCode::Paper, "BTCUSD")}, true);
  c.recording_folder = dir.string();
  ASSERT_TRUE(step_until(c, [&] { return c.live != nullptr; })) << c.status.value_or("");
  EXPECT_EQ(c.generation, 1u);
  EXPECT_EQ(c.live->source, SourceKind::Live);
  EXPECT_EQ(c.live->labels, std::vector<std::string>{"practice data"});
  ASSERT_TRUE(c.live->recording_gate);
  EXPECT_TRUE(c.live->recording_gate->load());
  std::shared_ptr<engine::Engine> first = c.live->engine;
  ASSERT_TRUE(step_until(c, [&] { return c.live->healthy; }));

  request_reconnect(c);
  ASSERT_TRUE(step_until(c, [&] { return c.standby != nullptr || c.generation > 1; }));
  ASSERT_TRUE(c.standby) << "swapped in before it could be seen standing by";
  EXPECT_FALSE(c.standby->recording_gate->load()) << "the standby records beside the live engine";
  std::shared_ptr<engine::Engine> second = c.standby->engine;
  auto gate = c.standby->recording_gate;
  ASSERT_TRUE(step_until(c, [&] { return c.generation == 2; }));
  EXPECT_EQ(c.live->engine, second);
  EXPECT_FALSE(c.standby);
  // The old engine stops on its own thread; then the new one records.
  ASSERT_TRUE(step_until(c, [&] { return gate->load(); }));
  EXPECT_TRUE(first->stopped.load());
  // Let the new engine record a while, then stop it.
  ASSERT_TRUE(step_until(c, [&] { return clock_now_ns() - c.live->created > 1'500'000'000; }));
  c.live.reset();

  uint64_t written = 0;
  for (const auto& e : {first, second}) {
    std::lock_guard g(e->recorder_lock);
    ASSERT_TRUE(e->recorder_report.has_value());
    EXPECT_GT(e->recorder_report->events_written, 0u);
    EXPECT_EQ(e->recorder_report->errors, 0u);
    written += e->recorder_report->events_written;
  }
  // Every day folder of the instrument reads back whole and in receive order.
  uint64_t rows = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() != "header.json") continue;
    auto day = store::store_open_day(entry.path().parent_path());
    ASSERT_TRUE(day.has_value()) << entry.path();
    store::DayEventCursor cur(**day, 0, (*day)->event_rows);
    int64_t last = INT64_MIN;
    uint64_t back = 0;
    while (auto ev = cur.next()) {
      if (ev->ts_recv < last) ++back;
      last = std::max(last, ev->ts_recv);
      ++rows;
    }
    EXPECT_EQ(back, 0u) << "two engines wrote this day at once";
  }
  EXPECT_EQ(rows, written);
}

// The practice market serves the same symbol on two exchanges (the starter layout's
// Binance and Binance.US BTCUSDT and ETHUSDT): each records below a folder of its own
// exchange, and every recorded day reads back as the one instrument that wrote it.
TEST_F(Recording, TwoPracticeMarketsOfOneSymbolEachRecordTheirOwnDays) {
  const std::vector<shell::InstrumentRef> wanted = {
      ref(core::VenueCode::Binance, "BTCUSDT"), ref(core::VenueCode::BinanceUs, "BTCUSDT"),
      ref(core::VenueCode::Binance, "ETHUSDT"), ref(core::VenueCode::BinanceUs, "ETHUSDT"),
      ref(core::VenueCode::Binance, "ETHUSDT")};
  DataConnection c = data_connection_new(wanted, false);
  c.practice_folder = dir.string();
  ASSERT_TRUE(step_until(c, [&] { return c.live != nullptr; })) << c.status.value_or("");
  std::shared_ptr<engine::Engine> e = c.live->engine;
  ASSERT_TRUE(step_until(c, [&] { return c.live->api->read_engine_stats().events_total >= 40'000; }));
  c.live.reset();
  {
    std::lock_guard g(e->recorder_lock);
    ASSERT_TRUE(e->recorder_report.has_value());
    EXPECT_EQ(e->recorder_report->errors, 0u);
    EXPECT_GT(e->recorder_report->trades_written, 0u);
  }

  // Where each wanted entry's days lie, and the id its days must carry.
  const fs::path engine_dir = dir / "1";
  const std::vector<std::pair<fs::path, uint32_t>> places = {
      {engine_dir / "binance" / "synth" / "BTCUSDT", 1},   {engine_dir / "binanceus" / "synth" / "BTCUSDT", 2},
      {engine_dir / "binance" / "synth" / "ETHUSDT", 3},   {engine_dir / "binanceus" / "synth" / "ETHUSDT", 4},
      {engine_dir / "binance-5" / "synth" / "ETHUSDT", 5},
  };
  size_t days = 0;
  for (const auto& entry : fs::recursive_directory_iterator(engine_dir))
    if (entry.is_regular_file() && entry.path().filename() == "header.json") ++days;
  EXPECT_EQ(days, places.size()) << "one recorded day for each market";
  for (const auto& [folder, id] : places) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& d : fs::directory_iterator(folder)) {
      auto day = store::store_open_day(d.path());
      ASSERT_TRUE(day.has_value()) << d.path();
      EXPECT_EQ((*day)->header.instrument.id, id) << d.path();
      EXPECT_EQ((*day)->header.instrument.symbol.view(), folder.filename().string());
      EXPECT_GT((*day)->trade_rows, 0u) << d.path();
      store::DayEventCursor cur(**day, 0, (*day)->event_rows);
      uint64_t others = 0;
      while (auto ev = cur.next())
        if (ev->slot() != id) ++others;
      EXPECT_EQ(others, 0u) << d.path() << " holds another market's trades";
    }
  }
  EXPECT_EQ(practice_record_under(wanted, 0), "binance");
  EXPECT_EQ(practice_record_under(wanted, 1), "binanceus");
  EXPECT_EQ(practice_record_under(wanted, 4), "binance-5");
}

}  // namespace
}  // namespace qx::app
