// The engine's application interface on real engines: without threads (every
// command runs on the caller's thread) and with shard and feed threads running.
#include "engine/api/engine_api.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "../../runtime/tests/engine_fixture.hpp"
#include "../../runtime/tests/first_publish.hpp"
#include "engine/api/requests.hpp"
#include "engine/runtime/threads.hpp"
#include "engine/shard/catch_up.hpp"

namespace qx::engine {
namespace {

template <class T>
std::string text(const ApiResult<T>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

// Four instruments over two shards, one feed.
EngineHandle build(uint64_t max_views = 256) {
  EngineConfig c = test::small_config(4, 2);
  c.settings.max_views = max_views;
  c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3, 4}));
  auto e = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(e.has_value());
  return *e;
}

PanelDataNeed need(NeedKind kind, std::vector<uint32_t> ids) {
  PanelDataNeed n;
  n.kind = kind;
  n.instruments = std::move(ids);
  n.dom.rows = 20;
  n.chart.spec = BarSpec{0, 60, 0};
  n.footprint.spec = BarSpec{0, 60, 0};
  return n;
}

// An instrument on each shard: (shard 0's, shard 1's).
std::pair<uint32_t, uint32_t> one_per_shard(const Engine& e) {
  uint32_t a = 0, b = 0;
  for (uint32_t id = 1; id <= e.instrument_shard.size(); ++id) (e.instrument_shard[id - 1] == 0 ? a : b) = id;
  return {a, b};
}

TEST(EngineApi, SubscriptionsOverTwoShardsWithoutThreads) {
  EngineApiHandle api(build());
  auto [a, b] = one_per_shard(api.engine());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(api.list_instruments().size(), 4u);

  const struct {
    std::vector<uint32_t> ids;
    std::string want;
  } refused[] = {
      {{}, R"(Invalid("a subscription needs at least one instrument"))"},
      {{0, a}, "UnknownInstrument(InstrumentId(0))"},
      {{a, 5, 0}, "UnknownInstrument(InstrumentId(5))"},
  };
  for (const auto& c : refused) EXPECT_EQ(text(api.subscribe(need(NeedKind::Watchlist, c.ids))), c.want);

  auto v = api.subscribe(need(NeedKind::Watchlist, {b, a, b}));
  ASSERT_TRUE(v) << text(v);
  EXPECT_EQ(v->handle, 1u);  // refused subscribes took no key
  EXPECT_EQ(v->parts.size(), 2u);
  EXPECT_EQ(api.subscription_count(), 1u);

  EXPECT_EQ(text(api.update_subscription(v->handle, need(NeedKind::Watchlist, {a, b, b}))), "ok");
  EXPECT_EQ(text(api.update_subscription(v->handle, need(NeedKind::Watchlist, {a, b}))),
            R"(Invalid("update must keep the instrument set"))");
  EXPECT_EQ(text(api.update_subscription(v->handle, need(NeedKind::Tape, {a, b, b}))),
            R"(Invalid("update must keep the subscription kind"))");
  EXPECT_EQ(text(api.update_subscription(77, need(NeedKind::Dom, {a}))), "UnknownView(ViewId(77))");

  EXPECT_EQ(text(api.set_publish_interval(v->handle, 0)), "ok");
  EXPECT_EQ(text(api.set_publish_interval(77, 10)), "UnknownView(ViewId(77))");

  EXPECT_EQ(text(api.unsubscribe(v->handle)), "ok");
  EXPECT_EQ(text(api.unsubscribe(v->handle)), "UnknownView(ViewId(1))");
  EXPECT_EQ(api.subscription_count(), 0u);
  // The shards removed their parts: a fresh subscription builds them again.
  auto again = api.subscribe(need(NeedKind::Watchlist, {a, b}));
  ASSERT_TRUE(again) << text(again);
  EXPECT_EQ(again->handle, 2u);
}

// Only a tape or a watchlist spans its list of instruments; a ladder, a chart
// or any other kind is made of the request's first instrument alone, on that
// instrument's shard, whatever else the list holds.
TEST(EngineApi, SingleInstrumentKindsTakeTheFirstInstrumentOnly) {
  EngineApiHandle api(build());
  auto [a, b] = one_per_shard(api.engine());
  for (NeedKind kind : {NeedKind::Dom, NeedKind::Chart, NeedKind::Footprint}) {
    auto v = api.subscribe(need(kind, {a, b, 9}));  // 9 is no instrument, and is not looked at
    ASSERT_TRUE(v) << text(v);
    EXPECT_EQ(v->parts.size(), 1u);
    const auto en = api.entry(v->handle);
    ASSERT_TRUE(en);
    EXPECT_EQ(en->instruments, (std::vector<uint32_t>{a}));
    EXPECT_EQ(en->shards, (std::vector<uint8_t>{api.engine().instrument_shard[a - 1]}));
    EXPECT_EQ(text(api.update_subscription(v->handle, need(kind, {a, 7}))), "ok");
    EXPECT_EQ(text(api.update_subscription(v->handle, need(kind, {b, a}))),
              R"(Invalid("update must keep the instrument set"))");
    EXPECT_EQ(text(api.unsubscribe(v->handle)), "ok");
  }
  EXPECT_EQ(text(api.subscribe(need(NeedKind::Dom, {0, a}))), "UnknownInstrument(InstrumentId(0))");
}

TEST(EngineApi, NewViewsPublishIntoTheSlotsTheRequesterMade) {
  EngineApiHandle api(build());
  Engine& e = api.engine();
  const uint32_t id = 3;
  ShardState& s = e.parts->shards[e.instrument_shard[id - 1]];
  std::deque<EngineView> subs;
  test::check_first_publishes(
      s, id, 0,
      [&](const PanelDataNeed& need) -> ViewReader* {
        auto sub = api.subscribe(need);
        EXPECT_TRUE(sub) << text(sub);
        if (!sub || sub->parts.size() != 1) return nullptr;
        return &subs.emplace_back(std::move(*sub)).parts[0];
      },
      [&] {
        do shard_catch_up_series(s, engine_now_ns);
        while (s.series_catch_up_pending != 0);
      });
}

// A tape lists each instrument once, however often the request names it:
// a repeated instrument would print every trade twice.
TEST(EngineApi, TapeOverARepeatedInstrumentPrintsEachTradeOnce) {
  EngineApiHandle api(build());
  Engine& e = api.engine();
  const uint32_t id = 3;
  ShardState& s = e.parts->shards[e.instrument_shard[id - 1]];
  PanelDataNeed tape = need(NeedKind::Tape, {id});
  tape.tape.row_limit = 300;
  for (uint64_t& venues : tape.tape.filter.venues) venues = ~uint64_t{0};
  auto once = api.subscribe(tape);
  ASSERT_TRUE(once) << text(once);
  tape.instruments = {id, id, id};
  auto repeated = api.subscribe(tape);
  ASSERT_TRUE(repeated) << text(repeated);
  ASSERT_EQ(repeated->parts.size(), 1u);
  // The update names the same instruments: the entry holds the tape's one instrument.
  EXPECT_EQ(text(api.update_subscription(repeated->handle, tape)), "ok");
  tape.instruments = {id};
  EXPECT_EQ(text(api.update_subscription(repeated->handle, tape)), "ok");

  for (const core::MarketEvent& ev : test::market_day(id, 5, 200, 6)) shard_apply_event(s, ev, 0);
  shard_schedule_views(s, true, engine_now_ns());
  ASSERT_TRUE(once->parts[0].refresh());
  ASSERT_TRUE(repeated->parts[0].refresh());
  const auto& want = std::get<TapeSnapshot>(once->parts[0].front().content).rows;
  const auto& got = std::get<TapeSnapshot>(repeated->parts[0].front().content).rows;
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got.size(), want.size());
}

TEST(EngineApi, TooManyViewsTakesNoKey) {
  EngineApiHandle api(build(1));
  auto first = api.subscribe(need(NeedKind::Tape, {1}));
  ASSERT_TRUE(first) << text(first);
  EXPECT_EQ(text(api.subscribe(need(NeedKind::Tape, {2}))), "TooManyViews");
  ASSERT_EQ(text(api.unsubscribe(first->handle)), "ok");
  auto next = api.subscribe(need(NeedKind::Tape, {2}));
  ASSERT_TRUE(next) << text(next);
  EXPECT_EQ(next->handle, first->handle + 1);
}

TEST(EngineApi, RefusedSubscriptionLeavesNoEntryAndNoView) {
  EngineApiHandle api(build());
  auto [a, b] = one_per_shard(api.engine());
  // A chart with a bar type no series can be made of fails on its shard.
  PanelDataNeed bad = need(NeedKind::Chart, {a, b});
  bad.chart.spec = BarSpec{0, 0, 0};
  auto r = api.subscribe(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(api.subscription_count(), 0u);
  // Only the next view is left on the shards.
  auto ok = api.subscribe(need(NeedKind::Chart, {a}));
  ASSERT_TRUE(ok) << text(ok);
  auto sum = api.read_memory_summary();
  size_t subscribers = 0;
  for (const auto& m : sum) subscribers += m.subscribers;
  EXPECT_EQ(subscribers, 1u);
}

TEST(EngineApi, SingleInstrumentReadsWithoutThreads) {
  EngineApiHandle api(build());
  EXPECT_EQ(text(api.read_recent_trade_groups({0, 0, 9, 10, 0})), "UnknownInstrument(InstrumentId(9))");
  auto groups = api.read_recent_trade_groups({0, 0, 1, 10, 0});
  EXPECT_NE(text(groups), "Timeout");

  PostingsRequest pr;
  pr.instrument_id = 0;
  EXPECT_EQ(text(api.read_flow_postings(pr)), "UnknownInstrument(InstrumentId(0))");

  TapeRowsAnswer buf;
  buf.rows.resize(3);
  EXPECT_EQ(text(api.read_tape_rows({0, 5, 0, 10}, buf)), "UnknownInstrument(InstrumentId(5))");
  auto tape = api.read_tape_rows({0, 1, 7, 10}, buf);
  if (tape) {
    EXPECT_TRUE(buf.rows.empty());  // no trades yet
  } else {
    // A shard error gives the buffer back empty at the requested row.
    EXPECT_EQ(buf.next_row, 7u);
    EXPECT_EQ(buf.row_count, 0u);
    EXPECT_TRUE(buf.rows.empty());
  }

  auto chart = api.subscribe(need(NeedKind::Chart, {1}));
  ASSERT_TRUE(chart) << text(chart);
  SeriesAnswer series;
  EXPECT_EQ(text(api.read_series(99, 0, 0, 1, series)), "UnknownView(ViewId(99))");
  auto read = api.read_series(chart->handle, 0, 0, int64_t{1} << 41, series);
  EXPECT_NE(text(read), "Timeout");
  EXPECT_NE(text(read), "UnknownView(ViewId(1))");

  EXPECT_FALSE(api.extension_handle());
  EXPECT_EQ(api.read_memory_summary().size(), 4u);
}

TEST(EngineApi, FeedControlAndStoppedEngine) {
  EngineApiHandle api(build());
  Engine& e = api.engine();
  EXPECT_EQ(text(api.control_feed(1, FeedCommand::Pause)), R"(Invalid("no such feed"))");
  ASSERT_EQ(text(api.control_feed(0, FeedCommand::Pause)), "ok");
  EXPECT_EQ(e.feeds[0].control->pause_requested.load(), 1);
  EXPECT_EQ(e.feeds[0].control->run_wanted.load(), 0);
  ASSERT_EQ(text(api.control_feed(0, FeedCommand::Resume)), "ok");
  EXPECT_EQ(e.feeds[0].control->resume_requested.load(), 1);
  EXPECT_EQ(e.feeds[0].control->run_wanted.load(), 1);

  auto v = api.subscribe(need(NeedKind::Dom, {1}));
  ASSERT_TRUE(v) << text(v);
  auto owner = api.register_owner("bot", 1);
  ASSERT_TRUE(owner) << text(owner);
  EXPECT_EQ(api.owner_name(*owner), "bot");

  engine_stop_and_join(e);
  EXPECT_EQ(text(api.control_feed(1, FeedCommand::Resume)), R"(Invalid("no such feed"))");
  EXPECT_EQ(text(api.control_feed(0, FeedCommand::Resume)), "EngineStopped");
  EXPECT_EQ(text(api.subscribe(need(NeedKind::Dom, {1}))), "EngineStopped");
  EXPECT_EQ(text(api.set_publish_interval(v->handle, 5)), "EngineStopped");
  EXPECT_EQ(text(api.register_owner("late", 1)), "EngineStopped");
  TapeRowsAnswer buf;
  EXPECT_EQ(text(api.read_tape_rows({0, 1, 0, 4}, buf)), "EngineStopped");
  // Commands sent after the stop get their stop answers at once.
  EXPECT_EQ(text(api.read_recent_trade_groups({0, 0, 1, 10, 0})), "EngineStopped");
  EXPECT_TRUE(api.read_memory_summary().empty());
}

// Every kind of request to an engine whose threads stopped answers at once with
// the stop (a wait into a deadline would end in Timeout): views, streams and
// their releases, flow and series reads, owners, orders and history reads. An owner's
// release is the exception: with nothing left to count it removes the owner.
TEST(EngineApi, EveryRequestAfterTheStopAnswersEngineStopped) {
  const size_t base = test::baseline_threads();
  {
    EngineApiHandle api(build());
    Engine& e = api.engine();
    ASSERT_TRUE(engine_start_threads(e).has_value());
    auto [a, b] = one_per_shard(e);
    auto view = api.subscribe(need(NeedKind::Chart, {a, b}));
    ASSERT_TRUE(view) << text(view);
    StreamRequest sr;
    sr.instruments = {a, b};
    sr.depth = 1;
    auto stream = api.open_stream(sr, std::make_shared<spsc::WakeSignal>());
    ASSERT_TRUE(stream) << text(stream);
    auto other = api.open_stream(sr, std::make_shared<spsc::WakeSignal>());
    ASSERT_TRUE(other) << text(other);
    auto owner = api.register_owner("bot", 1);
    ASSERT_TRUE(owner) << text(owner);
    engine_stop_and_join(e);

    const uint64_t v = view->handle, key = stream->key;
    FlowPostings postings;
    TapeRowsAnswer tape;
    SeriesAnswer series;
    AccountSnapshot snapshot;
    history::OverviewAnswer overview;
    history::DetailAnswer detail;
    std::vector<book::HeatRecord> heat;
    const struct {
      const char* what;
      std::function<std::string()> ask;
    } cases[] = {
        {"subscribe", [&] { return text(api.subscribe(need(NeedKind::Dom, {a}))); }},
        {"update_subscription",
         [&] {
           return text(api.update_subscription(v, need(NeedKind::Chart, {a, b})));
         }},
        {"set_publish_interval", [&] { return text(api.set_publish_interval(v, 1000)); }},
        {"read_series", [&] { return text(api.read_series(v, 0, 0, INT64_MAX, series)); }},
        {"read_flow_postings",
         [&] {
           return text(api.read_flow_postings_into({0, 0, 0, 0, a, 4, 0}, postings));
         }},
        {"read_recent_trade_groups",
         [&] {
           return text(api.read_recent_trade_groups({0, 0, b, 4, 0}));
         }},
        {"read_tape_rows",
         [&] {
           return text(api.read_tape_rows({0, a, 0, 4}, tape));
         }},
        {"control_feed", [&] { return text(api.control_feed(0, FeedCommand::Pause)); }},
        {"open_stream", [&] { return text(api.open_stream(sr, std::make_shared<spsc::WakeSignal>())); }},
        {"stream_add_instrument",
         [&] { return text(api.stream_add_instrument(key, a, stream_consumer_new(ReaderOptions{}, a))); }},
        {"stream_remove_instrument", [&] { return text(api.stream_remove_instrument(key, b)); }},
        {"stream_resync", [&] { return text(api.stream_resync(key, a, {})); }},
        {"engine_release_stream", [&] { return text(engine_release_stream(e, key)); }},
        {"close_stream", [&] { return text(api.close_stream(other->key)); }},
        {"register_owner", [&] { return text(api.register_owner("late", 1)); }},
        {"post_order_message", [&] { return text(api.post_order_message(oms::MsgCancelAll{}, 0)); }},
        {"cancel_owner_orders", [&] { return text(api.cancel_owner_orders(*owner, false, 0, true)); }},
        {"read_account_snapshot", [&] { return text(api.read_account_snapshot(snapshot)); }},
        {"set_safety_limits", [&] { return text(api.set_safety_limits(SafetyLimits{})); }},
        {"lock_out_until", [&] { return text(api.lock_out_until(1)); }},
        {"read_history_overview",
         [&] {
           return text(api.read_history_overview(a, {history::kIntervalSeconds, 60, INT64_MAX, 10, 0, {}}, overview));
         }},
        {"read_history_detail",
         [&] {
           return text(api.read_history_detail(a, {{}, 0, INT64_MAX, {}}, detail));
         }},
        {"read_history_heat",
         [&] {
           return text(api.read_history_heat(a, {{}, 0, INT64_MAX, {}}, heat));
         }},
        {"unsubscribe", [&] { return text(api.unsubscribe(v)); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ask(), "EngineStopped") << c.what;
    // A stopped engine holds no working order to count: an owner is released (once).
    EXPECT_EQ(text(api.owner_release(*owner)), "ok");
    EXPECT_EQ(text(api.owner_release(*owner)), "Invalid(\"unknown owner\")");
    // An order submission answers with its refusal; the reads without an error, empty.
    auto submitted = api.submit_order_message(oms::MsgCancelAll{});
    ASSERT_TRUE(submitted);
    ASSERT_TRUE(std::holds_alternative<oms::OmsReject>(*submitted));
    EXPECT_EQ(std::get<oms::OmsReject>(*submitted).reason, oms::RejectReason::EngineUnavailable);
    EXPECT_TRUE(api.read_memory_summary().empty());
    // A command handed to a shard by hand is answered too, not dropped.
    auto slot = reply_new<ApiResult<void>>();
    engine_send_to_shard(e, 1, std::make_unique<UnsubscribeCommand>(v, slot));
    auto answer = reply_wait(*slot, std::chrono::nanoseconds(0));
    ASSERT_TRUE(answer);
    EXPECT_EQ(text(*answer), "EngineStopped");
  }
  EXPECT_EQ(test::threads_settled_at(base), base);
}

TEST(EngineApi, WithThreadsStarted) {
  const size_t base = test::baseline_threads();
  {
    EngineApiHandle api(build());
    Engine& e = api.engine();
    ASSERT_TRUE(engine_start_threads(e).has_value());
    auto [a, b] = one_per_shard(e);
    for (int round = 0; round < 20; ++round) {
      auto v = api.subscribe(need(round % 2 ? NeedKind::Tape : NeedKind::Watchlist, {a, b}));
      ASSERT_TRUE(v) << text(v);
      EXPECT_EQ(v->parts.size(), 2u);
      EXPECT_EQ(text(api.set_publish_interval(v->handle, 1000)), "ok");
      EXPECT_EQ(text(api.update_subscription(
                    v->handle, v->handle % 2 ? need(NeedKind::Watchlist, {b, a}) : need(NeedKind::Tape, {b, a}))),
                "ok");
      EXPECT_EQ(text(api.unsubscribe(v->handle)), "ok");
    }
    // Callers on several threads at once: every view gets its own handle.
    std::vector<std::thread> callers;
    std::mutex seen_lock;
    std::set<uint64_t> seen;
    for (int t = 0; t < 4; ++t)
      callers.emplace_back([&, t] {
        for (int round = 0; round < 10; ++round) {
          auto v = api.subscribe(need(NeedKind::Tape, {t % 2 ? a : b}));
          ASSERT_TRUE(v) << text(v);
          {
            std::lock_guard g(seen_lock);
            EXPECT_TRUE(seen.insert(v->handle).second);
          }
          EXPECT_EQ(text(api.read_recent_trade_groups({0, 0, a, 4, 0})), "ok");
          EXPECT_EQ(text(api.unsubscribe(v->handle)), "ok");
        }
      });
    for (auto& c : callers) c.join();
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(api.subscription_count(), 0u);
    EXPECT_EQ(api.read_memory_summary().size(), 4u);
    auto owner = api.register_owner("bot", 1);
    ASSERT_TRUE(owner) << text(owner);
    EXPECT_EQ(text(api.owner_release(*owner)), "ok");
    EXPECT_EQ(api.owner_name(*owner), std::nullopt);

    // Order messages to every shard: a cancel-all answers on each.
    auto slots = engine_send_order_to_shards(e, 0, e.shard_count(), oms::MsgCancelAll{});
    ASSERT_EQ(slots.size(), 2u);
    for (auto& s : slots) EXPECT_TRUE(reply_wait_order(*s).has_value());

    engine_stop_and_join(e);
    // Answered after the stop with the stop, not left to run into the deadline.
    EXPECT_EQ(text(api.read_recent_trade_groups({0, 0, a, 1, 0})), "EngineStopped");
  }
  EXPECT_EQ(test::threads_settled_at(base), base);
}

TEST(EngineApi, StalledShardTimesOutAndTheOtherShardsPartIsRemoved) {
  EngineApiHandle api(build());
  Engine& e = api.engine();
  ASSERT_TRUE(engine_start_threads(e).has_value());
  auto [a, b] = one_per_shard(e);
  test::Gate gate;
  engine_send_to_shard(e, 1, std::make_unique<test::ValueCommand>(0, reply_new<uint32_t>(), &gate));
  gate.wait_entered();
  EXPECT_EQ(text(api.subscribe(need(NeedKind::Watchlist, {a, b}))), "Timeout");
  EXPECT_EQ(api.subscription_count(), 0u);
  gate.release();
  // The late shard drops the part nobody waits for; shard 0 removed its part.
  size_t subscribers = 1;
  EXPECT_TRUE(test::eventually([&] {
    subscribers = 0;
    for (const auto& m : api.read_memory_summary()) subscribers += m.subscribers;
    return subscribers == 0;
  })) << subscribers;
  auto next = api.subscribe(need(NeedKind::Watchlist, {a, b}));
  ASSERT_TRUE(next) << text(next);
  EXPECT_EQ(next->handle, 2u);  // the timed-out attempt used its key up
  engine_stop_and_join(e);
}

TEST(EngineApi, StatisticsOfShardsAndFeeds) {
  EngineApiHandle api(build());
  Engine& e = api.engine();
  ShardStats& st = *e.inboxes[1].stats;
  // The shard writes window `latency_window`; the read takes the other one.
  cost_record(st.latency_hist[1 - st.latency_window], 1000);
  cost_record(st.latency_hist[st.latency_window], 5);  // not read
  for (uint64_t v = 1; v <= 100; ++v) cost_record(st.cost_hist[1 - st.cost_window], v);
  st.ring_backlog_max.store(7);
  e.inboxes[0].stats->events_total = 3;
  st.events_total = 4;

  EngineStats s = api.read_engine_stats();
  EXPECT_EQ(s.uptime_ns, 0);        // never started
  EXPECT_EQ(s.latency_p50, 1000u);  // a single value: the maximum at both quantiles
  EXPECT_EQ(s.latency_p99, 1000u);
  EXPECT_EQ(s.cost_p50, 50u);  // values below 64 have a bucket each
  EXPECT_EQ(s.cost_p99, 98u);  // 99 falls in [96, 100), shown at its midpoint
  EXPECT_EQ(s.peak_backlog, 7u);
  EXPECT_EQ(s.events_total, 7u);
  EXPECT_EQ(s.shards, 2u);
  ASSERT_EQ(s.feeds.size(), 1u);
  EXPECT_EQ(s.feeds[0].name, "f");
  EXPECT_EQ(s.feeds[0].venue, 3);
  EXPECT_EQ(api.read_engine_stats().peak_backlog, 0u);  // taken by the first read

  // Quantiles against a count walk over the buckets.
  std::vector<uint64_t> b(kCostBuckets, 0);
  EXPECT_EQ(histogram_quantile(b, 0, 0.5), 0u);
  b[cost_bucket(uint64_t{1} << 40)] = 3;
  EXPECT_EQ(histogram_quantile(b, uint64_t{1} << 40, 0.5), 4294967295u);  // saturated
}

// A loader stand-in: answers every read at once with its load kind and the
// symbol the shard stamped on it.
struct KindQuery final : HistoryQuery {
  Reply<ApiResult<std::pair<uint32_t, uint32_t>>> reply;
  void fail(core::ApiError e) override { reply->set(std::unexpected(std::move(e))); }
};
struct AnsweringSink final : HistoryQuerySink {
  std::unique_ptr<HistoryQuery> send(std::unique_ptr<HistoryQuery> q) override {
    auto& k = static_cast<KindQuery&>(*q);
    k.reply->set(std::pair{k.load_kind, k.instrument.id});
    return nullptr;
  }
};

TEST(EngineRequests, HistoryReadsGoThroughTheInstrumentsShard) {
  EngineHandle eh = build();
  Engine& e = *eh;
  auto read = [&](HistoryRead kind, uint32_t id, uint32_t own_kind) {
    auto q = std::make_unique<KindQuery>();
    q->instrument_id = id;
    q->load_kind = own_kind;
    q->reply = reply_new<ApiResult<std::pair<uint32_t, uint32_t>>>();
    auto slot = q->reply;
    return engine_history_read(e, kind, std::move(q), slot);
  };
  EXPECT_EQ(text(read(HistoryRead::Overview, 5, 0)), "UnknownInstrument(InstrumentId(5))");
  EXPECT_EQ(text(read(HistoryRead::Detail, 2, 3)), "NoData");  // no loader yet
  for (auto& s : e.parts->shards) s.history_queries = std::make_shared<AnsweringSink>();
  EXPECT_EQ(read(HistoryRead::Overview, 2, 0), (std::pair<uint32_t, uint32_t>{kLoadOverview, 2}));
  EXPECT_EQ(read(HistoryRead::Heat, 3, 0), (std::pair<uint32_t, uint32_t>{kLoadBookHeat, 3}));
  EXPECT_EQ(read(HistoryRead::Detail, 4, 3), (std::pair<uint32_t, uint32_t>{3, 4}));
}

TEST(EngineRequests, StreamConsumerFillAndRelease) {
  EngineHandle eh = build();
  Engine& e = *eh;
  StreamConsumerRecord rec;
  rec.instrument_id = 9;
  EXPECT_EQ(text(engine_fill_stream_consumer(e, 1, rec, true)), "UnknownInstrument(InstrumentId(9))");

  // Nothing to fill and no instrument to add: no round runs.
  rec.instrument_id = 1;
  EXPECT_EQ(text(engine_fill_stream_consumer(e, 1, rec, false)), "ok");

  // An unregistered reader: the shard's error comes back with the record in place.
  rec.level_capacity = 5;
  auto unknown = engine_fill_stream_consumer(e, 42, rec, true);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(rec.instrument_id, 1u);
  EXPECT_EQ(rec.level_capacity, 5u);

  // A registered reader of instrument 1 gets its picture; the release hands the ring back closed.
  const uint64_t key = e.next_key.fetch_add(1);
  auto ring = std::make_shared<StreamRing>(64);
  const size_t shard = e.instrument_shard[0];
  auto reg = std::make_unique<RegisterReaderCommand>();
  reg->key = key;
  reg->ring = ring;
  reg->options.depth = 1;
  reg->wake = std::make_shared<spsc::WakeSignal>();
  reg->reply = reply_new<ApiResult<Registration>>();
  auto reg_slot = reg->reply;
  engine_send_to_shard(e, shard, std::move(reg));
  auto registered = reply_wait(*reg_slot, kShardReplyWait);
  ASSERT_TRUE(registered && *registered) << (registered ? text(*registered) : "Timeout");

  StreamConsumerRecord fill;
  fill.instrument_id = 1;
  fill.level_capacity = 4;
  EXPECT_EQ(text(engine_fill_stream_consumer(e, key, fill, true)), "ok");
  EXPECT_EQ(fill.instrument_id, 1u);
  EXPECT_EQ(fill.levels_room_needed, 0u);

  EXPECT_TRUE(ring->writer_alive.load());
  engine_finish_release_stream(e, engine_send_release_stream(e, key, true));
  EXPECT_FALSE(ring->writer_alive.load());
}

}  // namespace
}  // namespace qx::engine
