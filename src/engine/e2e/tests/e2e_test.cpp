// The whole engine at once: the practice feed runs on its own thread through a
// started two-shard engine into DOM, chart and tape views and into the
// recorder, once with price-level books and once with order-level books. A
// plain model (std::map books and orders, a trade list, bars summed by hand)
// is fed the same events from a second run of the same seeded feed; the views
// and the day read back from the recordings folder (with the engine's own
// checkpoint books in it) must all equal it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "../../runtime/tests/engine_fixture.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"

namespace qx::engine {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

constexpr std::string_view kSymbols[] = {"BTCUSD", "ETHUSD", "SOLUSD", "XRPUSD"};
constexpr uint32_t kInstruments = 4;
constexpr int64_t kBarNs = 60'000'000'000;
constexpr uint16_t kDomRows = 41;
constexpr uint32_t kTapeRows = 500;

// A few minutes of practice market on a simulated clock: same seed, same events.
feed::SyntheticConfig practice(bool order_book) {
  feed::SyntheticConfig c = feed::synthetic_practice_config(kSymbols);
  c.order_level_book = order_book;
  c.virtual_clock = true;
  c.max_steps = 6'000;
  c.steps_per_second = 10;  // 600 s of market: ten one-minute bars
  c.depth = 10;
  return c;
}

using test::eventually;

// ---- The plain model ----

struct ModelTrade {
  int64_t time = 0, price = 0, qty = 0;
  uint64_t id = 0;
  uint8_t side = 0;
  bool operator==(const ModelTrade&) const = default;
};

struct ModelBar {
  int64_t open_time = 0, open = 0, high = 0, low = 0, close = 0, volume = 0, delta = 0;
  uint32_t trades = 0;
  bool operator==(const ModelBar&) const = default;
};

// The fields that carry market meaning; batch marks and ring slots differ by route.
struct EventKey {
  int64_t ts_exch = 0, price = 0, qty = 0, aux = 0;
  uint64_t id = 0;
  uint8_t kind = 0, side = 0;
  bool operator==(const EventKey&) const = default;
};
EventKey key_of(const MarketEvent& e) {
  return {e.ts_exch, e.price, e.qty, e.aux, e.id, e.kind_byte(), e.side()};
}

struct RestingOrder {
  int64_t price = 0, qty = 0;
  uint8_t side = 0;
};

struct InstrumentModel {
  std::map<int64_t, int64_t> bids, asks;    // price -> size (levels, or the orders' sum)
  std::map<uint64_t, RestingOrder> orders;  // order-level books
  std::vector<ModelTrade> trades;
  std::vector<EventKey> events;  // every market event but feed status

  std::map<int64_t, int64_t>& side_of(uint8_t side) { return side == core::kSideBid ? bids : asks; }
  void add_size(uint8_t side, int64_t price, int64_t qty) {
    auto& m = side_of(side);
    if ((m[price] += qty) <= 0) m.erase(price);
  }
  void remove_order(std::map<uint64_t, RestingOrder>::iterator o, int64_t qty) {
    add_size(o->second.side, o->second.price, -qty);
    if ((o->second.qty -= qty) <= 0) orders.erase(o);
  }

  void apply(const MarketEvent& e) {
    if (e.kind() == MarketEventKind::FeedStatus) return;
    events.push_back(key_of(e));
    switch (e.kind()) {
      case MarketEventKind::BookLevel: {
        auto& side = e.side() == core::kSideBid ? bids : asks;
        if (e.qty <= 0)
          side.erase(e.price);
        else
          side[e.price] = e.qty;
        break;
      }
      case MarketEventKind::ClearBook:
        if (e.side() != core::kSideAsk) bids.clear();
        if (e.side() != core::kSideBid) asks.clear();
        std::erase_if(orders, [&](const auto& o) { return e.side() == core::kSideBoth || o.second.side == e.side(); });
        break;
      case MarketEventKind::OrderAdd:
        orders[e.id] = {e.price, e.qty, e.side()};
        add_size(e.side(), e.price, e.qty);
        break;
      case MarketEventKind::OrderModify:
        if (auto o = orders.find(e.id); o != orders.end()) {
          const RestingOrder now{e.price, e.qty, o->second.side};
          remove_order(o, o->second.qty);
          orders[e.id] = now;
          add_size(now.side, now.price, now.qty);
        }
        break;
      case MarketEventKind::OrderDelete:
        if (auto o = orders.find(e.id); o != orders.end()) remove_order(o, o->second.qty);
        break;
      case MarketEventKind::OrderFill:
        if (auto o = orders.find(e.id); o != orders.end()) remove_order(o, std::min(e.qty, o->second.qty));
        break;
      case MarketEventKind::Trade:
        trades.push_back({e.ts_exch, e.price, e.qty, e.id, e.side()});
        break;
      default:
        break;
    }
  }

  std::vector<ModelBar> bars() const {
    std::vector<ModelBar> out;
    for (const ModelTrade& t : trades) {
      const int64_t open = t.time / kBarNs * kBarNs;
      if (out.empty() || out.back().open_time != open)
        out.push_back({open, t.price, t.price, t.price, t.price, 0, 0, 0});
      ModelBar& b = out.back();
      b.high = std::max(b.high, t.price);
      b.low = std::min(b.low, t.price);
      b.close = t.price;
      b.volume += t.qty;
      b.delta += t.side == core::kAggressorBuy ? t.qty : t.side == core::kAggressorSell ? -t.qty : 0;
      ++b.trades;
    }
    return out;
  }
};

// A second run of the same feed, drained through a router of its own.
std::vector<InstrumentModel> run_model(const feed::SyntheticConfig& cfg) {
  std::vector<uint32_t> slots;
  for (uint32_t id = 1; id <= kInstruments; ++id) slots.push_back(id);
  auto [router, consumer, wake] = feed::feed_router_single_route(slots);
  std::vector<InstrumentModel> model(kInstruments);
  std::atomic<bool> done{false};
  std::thread runner([&, &router = router] {
    feed::SyntheticFeed f(cfg);
    feed::StopFlag stop{0};
    EXPECT_TRUE(f.run(router, stop).has_value());
    done.store(true);
  });
  for (;;) {
    const bool finished = done.load();
    while (auto e = consumer.pop()) {
      EXPECT_GE(e->slot(), 1u);
      EXPECT_LE(e->slot(), kInstruments);
      if (e->slot() >= 1 && e->slot() <= kInstruments) model[e->slot() - 1].apply(*e);
    }
    if (finished) break;
    std::this_thread::yield();
  }
  runner.join();
  return model;
}

// ---- The engine side ----

EngineConfig engine_config(const std::filesystem::path& recordings, bool order_book) {
  EngineConfig c;
  c.settings.shards = 2;
  c.settings.recording_dir = recordings;
  c.settings.pin_threads = false;
  c.settings.high_priority = false;
  c.settings.buffer_pools = false;
  c.settings.order_capacity = 1 << 12;
  c.settings.level_capacity = 1 << 12;
  c.settings.feed_ring_capacity = 4'096;
  // Room for every event the run sends (about 55,000 per instrument, two on one shard):
  // a recorder thread the machine runs late must not make the shard drop events, so
  // the recorded days are compared whole however slow the machine is.
  c.settings.recorder_ring_capacity = 1 << 18;
  c.settings.stream_ring_capacity = 1 << 10;
  c.settings.checkpoint_every_ns = 120'000'000'000;  // a few books written into the recording
  for (std::string_view s : kSymbols)
    c.instruments.push_back({static_cast<uint8_t>(core::VenueCode::Synth), std::string(s)});
  c.feeds.push_back(std::make_unique<feed::SyntheticFeed>(practice(order_book)));
  return c;
}

PanelDataNeed need_of(NeedKind kind, uint32_t id) {
  PanelDataNeed n;
  n.kind = kind;
  n.instruments = {id};
  n.dom.rows = kDomRows;
  n.dom.anchor_mode = AnchorMode::Mid;
  n.dom.recent_trades = 20;
  n.chart.spec = BarSpec{0, 60, 0};
  n.chart.bar_count = 50;
  n.tape.row_limit = kTapeRows;
  for (uint64_t& w : n.tape.filter.venues) w = ~uint64_t{0};  // every venue
  return n;
}

template <class T>
const T* content(EngineView& v) {
  return std::get_if<T>(&v.parts.front().triple_read_latest().content);
}

struct Views {
  EngineView dom, chart, tape;
};

// What the views show now, for a failure message.
std::string describe(Views& v, const InstrumentModel& m) {
  std::string out = "model: " + std::to_string(m.trades.size()) + " trades, last id " +
                    std::to_string(m.trades.back().id) + " at " + std::to_string(m.trades.back().time);
  if (const auto* t = content<TapeSnapshot>(v.tape))
    out += "; tape: " + std::to_string(t->rows.size()) + " rows, count " + std::to_string(t->row_count) +
           (t->rows.empty() ? std::string() : ", newest id " + std::to_string(t->rows.front().trade_id));
  else
    out += "; no tape";
  if (const auto* d = content<DomSnapshot>(v.dom))
    out += "; dom: last trade " + std::to_string(d->last_trade.present) + "/" + std::to_string(d->last_trade.price);
  else
    out += "; no dom";
  if (const auto* c = content<ChartSnapshot>(v.chart))
    out += "; chart: " + std::to_string(c->bars.size()) + " bars" +
           (c->bars.empty() ? std::string() : ", newest end " + std::to_string(c->bars.back().end_time));
  else
    out += "; no chart";
  return out;
}

std::string api_text(const core::ApiError& e) {
  return core::api_error_text(e);
}

// A book the engine wrote into the recording on its own (a checkpoint): the
// feed events recorded before it and the book it holds.
struct Checkpoint {
  size_t after_events = 0;
  std::map<int64_t, int64_t> bids, asks;
};

// What the recorded day(s) of one instrument hold: the trade rows, the feed's
// events in row order, the checkpoints between them, and the book replayed
// over all of it.
struct Recorded {
  std::vector<ModelTrade> trades;
  std::vector<EventKey> events;
  std::vector<Checkpoint> checkpoints;
  std::map<int64_t, int64_t> bids, asks;
};

// Checkpoints are whole books the engine marks with id 2^64 - 1 on their
// clear and snapshot events: a clear of both sides, a snapshot begin, the
// levels and the snapshot end.
constexpr uint64_t kEngineMade = UINT64_MAX;

Recorded read_back(const std::filesystem::path& root, std::string_view symbol) {
  Recorded out;
  auto days = store::store_list_days(root, static_cast<uint8_t>(core::VenueCode::Synth), symbol);
  EXPECT_TRUE(days.has_value());
  if (!days) return out;
  EXPECT_FALSE(days->empty()) << symbol;
  InstrumentModel feed_events, book;  // the model's own rules over the recorded events
  std::optional<InstrumentModel> checkpoint;
  for (const store::RecordedDay& d : *days) {
    auto day = store::store_open_day(d.path);
    EXPECT_TRUE(day.has_value()) << d.path;
    if (!day) continue;
    const store::TradeColumns cols = store::day_trade_columns(**day);
    for (uint64_t r = 0; r < (*day)->trade_rows; ++r) {
      const store::TradeRow t = store::day_trade_at(cols, r);
      out.trades.push_back({t.ts_exch, t.price, t.qty, t.trade_id, t.side});
    }
    auto cursor = store::day_read_event_range(**day, 0, (*day)->event_rows);
    while (auto e = store::day_event_cursor_next(*cursor)) {
      book.apply(*e);
      if (e->kind() == MarketEventKind::ClearBook && e->id == kEngineMade) {
        EXPECT_FALSE(checkpoint.has_value()) << "a checkpoint inside a checkpoint";
        checkpoint.emplace();
      }
      if (!checkpoint) {
        feed_events.apply(*e);
        continue;
      }
      checkpoint->apply(*e);
      if (e->kind() == MarketEventKind::SnapshotEnd && e->id == kEngineMade) {
        out.checkpoints.push_back(
            {feed_events.events.size(), std::move(checkpoint->bids), std::move(checkpoint->asks)});
        checkpoint.reset();
      }
    }
  }
  EXPECT_FALSE(checkpoint.has_value()) << "a checkpoint without its end";
  out.events = std::move(feed_events.events);
  out.bids = std::move(book.bids);
  out.asks = std::move(book.asks);
  return out;
}

// A started two-shard engine with a recordings folder and the three views on
// every instrument, run until the practice feed has finished and every view
// shows the model's last trade.
struct PracticeRun {
  bool order_book;
  std::vector<InstrumentModel> model = run_model(practice(order_book));
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qx-e2e-" + std::to_string(getpid()));
  std::unique_ptr<EngineApiHandle> api;
  std::vector<Views> views;

  explicit PracticeRun(bool order_level_book) : order_book(order_level_book) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~PracticeRun() {
    if (api) engine_stop_and_join(api->engine());
    std::filesystem::remove_all(dir);
  }

  void start_and_finish() {
    for (const InstrumentModel& m : model) ASSERT_GT(m.trades.size(), 100u);
    auto built = engine_build(engine_config(dir, order_book), nullptr);
    ASSERT_TRUE(built.has_value()) << engine_error_text(built.error());
    api = std::make_unique<EngineApiHandle>(*built);
    Engine& e = api->engine();
    ASSERT_EQ(e.shard_count(), 2u);
    // Views first (the engine still runs commands on this thread), so they see every event.
    for (uint32_t id = 1; id <= kInstruments; ++id) {
      auto dom = api->subscribe(need_of(NeedKind::Dom, id));
      auto chart = api->subscribe(need_of(NeedKind::Chart, id));
      auto tape = api->subscribe(need_of(NeedKind::Tape, id));
      ASSERT_TRUE(dom && chart && tape) << id;
      views.push_back({std::move(*dom), std::move(*chart), std::move(*tape)});
    }
    ASSERT_TRUE(engine_start_threads(e).has_value());
    // The feed finishes its steps and its thread ends; then every view catches up
    // with the model's last trade.
    ASSERT_TRUE(eventually([&] { return e.feeds[0].halted->load(); }));
    for (uint32_t id = 1; id <= kInstruments; ++id) {
      const InstrumentModel& m = model[id - 1];
      Views& v = views[id - 1];
      ASSERT_TRUE(eventually([&] {
        const auto* t = content<TapeSnapshot>(v.tape);
        const auto* d = content<DomSnapshot>(v.dom);
        const auto* c = content<ChartSnapshot>(v.chart);
        // The book goes on changing after the last trade: the ladder has caught up once its
        // touch is the model's final one (on a busy machine it publishes the trade first).
        const bool book_caught_up = d && !m.bids.empty() && !m.asks.empty() && d->best_bid.present &&
                                    d->best_ask.present && d->best_bid.price == m.bids.rbegin()->first &&
                                    d->best_ask.price == m.asks.begin()->first;
        return t && d && c && !t->rows.empty() &&
               t->rows.front().trade_id == static_cast<int64_t>(m.trades.back().id) && d->last_trade.present &&
               book_caught_up && !c->bars.empty() && c->bars.back().end_time >= m.trades.back().time;
      })) << "views of instrument "
          << id << " never showed the last trade: " << describe(v, m);
    }
  }
};

void check_practice_run(bool order_book) {
  PracticeRun run(order_book);
  ASSERT_NO_FATAL_FAILURE(run.start_and_finish());
  const auto& model = run.model;
  auto& views = run.views;
  Engine& e = run.api->engine();

  for (uint32_t id = 1; id <= kInstruments; ++id) {
    SCOPED_TRACE("instrument " + std::to_string(id));
    const InstrumentModel& m = model[id - 1];
    Views& v = views[id - 1];

    // DOM: the touch, the last trade and every row's resting sizes.
    const DomSnapshot& dom = *content<DomSnapshot>(v.dom);
    ASSERT_FALSE(m.bids.empty());
    ASSERT_FALSE(m.asks.empty());
    EXPECT_EQ(dom.best_bid.present, 1u);
    EXPECT_EQ(dom.best_bid.price, m.bids.rbegin()->first);
    EXPECT_EQ(dom.best_ask.present, 1u);
    EXPECT_EQ(dom.best_ask.price, m.asks.begin()->first);
    EXPECT_EQ(dom.last_trade.price, m.trades.back().price);
    ASSERT_EQ(dom.rows.size(), kDomRows);
    for (const DomRow& r : dom.rows) {
      const auto b = m.bids.find(r.price);
      const auto a = m.asks.find(r.price);
      EXPECT_EQ(r.bid_size, b == m.bids.end() ? 0 : b->second) << "bid at " << r.price;
      EXPECT_EQ(r.ask_size, a == m.asks.end() ? 0 : a->second) << "ask at " << r.price;
      if (order_book) {
        uint32_t bid_orders = 0, ask_orders = 0;
        for (const auto& [id, o] : m.orders)
          if (o.price == r.price) ++(o.side == core::kSideBid ? bid_orders : ask_orders);
        EXPECT_EQ(r.bid_orders, bid_orders) << "bid orders at " << r.price;
        EXPECT_EQ(r.ask_orders, ask_orders) << "ask orders at " << r.price;
      }
    }
    EXPECT_EQ(m.orders.empty(), !order_book);

    // Tape: the newest trades, newest first.
    const TapeSnapshot& tape = *content<TapeSnapshot>(v.tape);
    const size_t shown = std::min<size_t>(kTapeRows, m.trades.size());
    ASSERT_EQ(tape.rows.size(), shown);
    for (size_t k = 0; k < shown; ++k) {
      const ModelTrade& t = m.trades[m.trades.size() - 1 - k];
      const TapeListRow& r = tape.rows[k];
      ASSERT_EQ((ModelTrade{r.exch_ns, r.price, r.size, static_cast<uint64_t>(r.trade_id), r.side}), t) << "row " << k;
    }

    // Chart: every bar of the series (the view lists up to 50) equals bars summed by hand.
    const ChartSnapshot& chart = *content<ChartSnapshot>(v.chart);
    const std::vector<ModelBar> want = m.bars();
    ASSERT_GE(want.size(), 9u);
    std::vector<ModelBar> got;
    for (const bars::Bar& b : chart.bars)
      got.push_back({b.open_time, b.open, b.high, b.low, b.close, b.volume, b.delta, b.trades});
    EXPECT_EQ(got, want);
    EXPECT_EQ(chart.series_bars, want.size());
  }

  engine_stop_and_join(e);
  {
    std::lock_guard g(e.recorder_lock);
    ASSERT_TRUE(e.recorder_report.has_value());
  }

  // The recorded days hold exactly what the views were built from.
  for (uint32_t id = 1; id <= kInstruments; ++id) {
    SCOPED_TRACE("recorded instrument " + std::to_string(id));
    const InstrumentModel& m = model[id - 1];
    const Recorded rec = read_back(run.dir, kSymbols[id - 1]);
    EXPECT_EQ(rec.trades.size(), m.trades.size());
    EXPECT_TRUE(rec.trades == m.trades);
    EXPECT_EQ(rec.events.size(), m.events.size());
    size_t first_diff = 0;
    while (first_diff < std::min(rec.events.size(), m.events.size()) && rec.events[first_diff] == m.events[first_diff])
      ++first_diff;
    EXPECT_EQ(first_diff, m.events.size()) << "first recorded event that differs";
    // Each checkpoint holds the book the feed's events had built up to it.
    EXPECT_GE(rec.checkpoints.size(), 4u);
    for (const Checkpoint& c : rec.checkpoints) {
      InstrumentModel upto;
      for (size_t k = 0; k < c.after_events && k < m.events.size(); ++k) {
        const EventKey& ek = m.events[k];
        MarketEvent ev;
        ev.price = ek.price;
        ev.qty = ek.qty;
        ev.id = ek.id;
        ev.meta = core::market_event_meta(1, static_cast<MarketEventKind>(ek.kind), ek.side, 0, 0);
        upto.apply(ev);
      }
      EXPECT_TRUE(c.bids == upto.bids && c.asks == upto.asks) << "checkpoint after " << c.after_events << " events";
    }
    EXPECT_TRUE(rec.bids == m.bids);
    EXPECT_TRUE(rec.asks == m.asks);
  }
}

TEST(EngineEndToEnd, PracticeFeedThroughTwoShardsIntoViewsAndRecorder) {
  check_practice_run(false);
}

TEST(EngineEndToEnd, OrderLevelPracticeFeedThroughTwoShardsIntoViewsAndRecorder) {
  check_practice_run(true);
}

// Older bars of a chart are read by the generation its snapshot publishes;
// once the series was built for the trading day the read must still answer.
TEST(EngineEndToEnd, ChartSeriesReadWithThePublishedGeneration) {
  PracticeRun run(false);
  ASSERT_NO_FATAL_FAILURE(run.start_and_finish());
  Views& v = run.views[0];
  const ChartSnapshot& chart = *content<ChartSnapshot>(v.chart);
  const std::vector<ModelBar> want = run.model[0].bars();
  SeriesAnswer answer;
  auto read = run.api->read_series(v.chart.handle, chart.series_epoch, kBarKeyBase, kBarKeyBase + 10'000, answer);
  ASSERT_TRUE(read.has_value()) << api_text(read.error());
  const auto* rows = std::get_if<std::vector<SeriesBarRow>>(&answer);
  ASSERT_NE(rows, nullptr);
  std::vector<ModelBar> got;
  for (const SeriesBarRow& r : *rows)
    got.push_back(
        {r.bar.open_time, r.bar.open, r.bar.high, r.bar.low, r.bar.close, r.bar.volume, r.bar.delta, r.bar.trades});
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qx::engine
