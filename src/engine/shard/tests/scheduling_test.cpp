// When views publish (changed inputs, pending, minimum period, load, open
// batches), the deferred-query budget, reply slots and the once-per-second
// statistics flip.
#include <gtest/gtest.h>

#include <thread>

#include "engine/shard/tests/fixture.hpp"
#include "engine/shard/view_sources.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

struct ViewFixture {
  ShardState s = test::make_shard(1, 1);
  spsc::TripleReader<ViewSlot> reader;
  ViewFixture() {
    PanelDataNeed need;
    need.kind = NeedKind::Watchlist;
    need.instruments = {1};
    PipelineMade made = view_pipeline_new(need, 1, {0}, nullptr, 0);
    made.pipeline.feed_mask = 1;
    s.pipelines.push_back(std::move(made.pipeline));
    reader = std::move(made.reader);
  }
  ViewPipeline& p() { return s.pipelines[0]; }
  void trade(uint8_t flags = core::kFlagEndOfBatch) {
    shard_apply_event(s, event(1, K::Trade, 1, ++t, 100, 1, 0, flags), 0);
  }
  int64_t t = 1'000;
};

TEST(ViewScheduling, CaughtUpPublishesChangesAndPendingOnly) {
  ViewFixture f;
  const int64_t now = engine_now_ns();
  shard_schedule_views(f.s, true, now);  // pending from creation
  EXPECT_EQ(f.p().publishes, 1u);
  shard_schedule_views(f.s, true, now);
  EXPECT_EQ(f.p().publishes, 1u);  // nothing changed
  f.trade();
  shard_schedule_views(f.s, true, now);
  EXPECT_EQ(f.p().publishes, 2u);
  f.p().pending = 1;
  shard_schedule_views(f.s, true, now);
  EXPECT_EQ(f.p().publishes, 3u);
  EXPECT_EQ(f.s.stats->caught_up_passes, 4u);
}

TEST(ViewScheduling, MinimumPeriodDefersAndOpenBatchesSkip) {
  ViewFixture f;
  f.p().min_period_ns = 500'000'000;
  const int64_t t0 = engine_now_ns();
  shard_schedule_views(f.s, true, t0);
  ASSERT_EQ(f.p().publishes, 1u);
  const int64_t published = f.p().last_publish_ns;
  f.trade();
  shard_schedule_views(f.s, true, published + 200'000'000);
  EXPECT_EQ(f.p().publishes, 1u);
  EXPECT_EQ(f.s.stats->deferred_builds, 1u);
  // A ring inside a batch: the view is skipped entirely, not even counted.
  f.trade(0);
  shard_schedule_views(f.s, true, published + 600'000'000);
  EXPECT_EQ(f.p().publishes, 1u);
  EXPECT_EQ(f.s.stats->deferred_builds, 1u);
  f.trade();
  shard_schedule_views(f.s, true, published + 600'000'000);
  EXPECT_EQ(f.p().publishes, 2u);
}

TEST(ViewScheduling, UnderLoadOnlyAfterTheStalenessLimit) {
  ViewFixture f;
  f.s.limits.max_view_staleness_ns = 50'000'000;
  shard_schedule_views(f.s, true, engine_now_ns());
  const int64_t published = f.p().last_publish_ns;
  f.trade();
  shard_schedule_views(f.s, false, published + 10'000'000);
  EXPECT_EQ(f.p().publishes, 1u);
  EXPECT_EQ(f.s.stats->deferred_builds, 1u);
  shard_schedule_views(f.s, false, published + 60'000'000);
  EXPECT_EQ(f.p().publishes, 2u);
}

struct FixedClock final : FeedClock {
  std::optional<double> speed;
  std::optional<double> running_speed() const override { return speed; }
};

TEST(ViewScheduling, ReplayFedViewsRefreshAlongTheClockAtMostEvery100ms) {
  ViewFixture f;
  auto clock = std::make_shared<FixedClock>();
  f.s.feeds[0].clock = clock;
  f.p().market_refresh_ns = 30'000'000'000;
  f.trade();  // computes the session, so market time follows the clock
  shard_schedule_views(f.s, true, engine_now_ns());
  ASSERT_EQ(f.p().publishes, 1u);
  const int64_t t = f.p().last_publish_ns;
  shard_replay_refresh(f.s, t + 200'000'000);  // a live feed: never
  EXPECT_EQ(f.p().publishes, 1u);
  clock->speed = 2.0;
  shard_poll_feed_clocks(f.s, t);
  EXPECT_EQ(f.s.feeds[0].replay_speed, 2'000u);
  shard_replay_refresh(f.s, t + 50'000'000);  // within 100 ms of the last publish
  EXPECT_EQ(f.p().publishes, 1u);
  shard_replay_refresh(f.s, t + 150'000'000);
  EXPECT_EQ(f.p().publishes, 2u);
  // Paused: speed 0, the hold shown once, then no refresh.
  clock->speed.reset();
  shard_poll_feed_clocks(f.s, t + 200'000'000);
  shard_replay_refresh(f.s, f.p().last_publish_ns + 500'000'000);
  EXPECT_EQ(f.p().publishes, 3u);
  shard_replay_refresh(f.s, f.p().last_publish_ns + 500'000'000);
  EXPECT_EQ(f.p().publishes, 3u);
}

// A paused replay shows its market time where its clock stood: the header says
// so (speed 0 and held, which no live view carries), the time does not move
// with the wall clock while held, and after the resume it carries on from
// there, not from the last event as if the clock had run through the pause.
TEST(ViewScheduling, AHeldReplayClockStandsStillAndResumesWhereItStood) {
  ViewFixture f;
  auto clock = std::make_shared<FixedClock>();
  f.s.feeds[0].clock = clock;
  constexpr int64_t kS = 1'000'000'000;
  const int64_t t0 = 50 * kS;
  clock->speed = 2.0;
  shard_poll_feed_clocks(f.s, t0);
  f.s.loop_time = t0;
  f.trade();
  shard_schedule_views(f.s, true, engine_now_ns());
  ASSERT_EQ(f.p().publishes, 1u);
  const auto header = [&] { return *slot_header(f.reader.triple_read_latest()); };
  const auto market_at = [&](int64_t now) { return instrument_market_time(ShardViewSources(f.s).clock(0), now); };
  const int64_t exch = f.s.instruments[0].last_exch_ns;
  ASSERT_TRUE(f.s.instruments[0].session_known);
  EXPECT_EQ(header().replay_speed, 2'000u);
  EXPECT_EQ(header().flags & kHeaderClockHeld, 0);
  EXPECT_EQ(market_at(t0 + kS), exch + 2 * kS);

  // Paused one second after the event, the clock stood 2 s on: shown at once,
  // even within the refresh period.
  clock->speed.reset();
  shard_poll_feed_clocks(f.s, t0 + kS);
  shard_replay_refresh(f.s, f.p().last_publish_ns);
  ASSERT_EQ(f.p().publishes, 2u);
  EXPECT_EQ(header().replay_speed, 0u);
  EXPECT_EQ(header().flags & kHeaderClockHeld, kHeaderClockHeld);
  EXPECT_EQ(header().market_time_ns, exch + 2 * kS);
  for (const int64_t now : {t0 + kS, t0 + 10 * kS, t0 + 3'600 * kS}) EXPECT_EQ(market_at(now), exch + 2 * kS) << now;
  shard_poll_feed_clocks(f.s, t0 + 5 * kS);  // still paused: the hold keeps its moment
  shard_replay_refresh(f.s, f.p().last_publish_ns + 10 * kS);
  EXPECT_EQ(f.p().publishes, 2u) << "nothing moves while held";
  f.p().pending = 1;  // any other publish while held carries the hold too
  shard_schedule_views(f.s, true, engine_now_ns());
  ASSERT_EQ(f.p().publishes, 3u);
  EXPECT_EQ(header().flags & kHeaderClockHeld, kHeaderClockHeld);
  EXPECT_EQ(header().market_time_ns, exch + 2 * kS);

  // Resumed at real time 9 s after the pause: on from the 2 s, one second a second.
  clock->speed = 1.0;
  shard_poll_feed_clocks(f.s, t0 + 10 * kS);
  shard_replay_refresh(f.s, f.p().last_publish_ns);
  ASSERT_EQ(f.p().publishes, 4u);
  EXPECT_EQ(header().replay_speed, 1'000u);
  EXPECT_EQ(header().flags & kHeaderClockHeld, 0);
  EXPECT_EQ(market_at(t0 + 10 * kS), exch + 2 * kS);
  EXPECT_EQ(market_at(t0 + 13 * kS), exch + 5 * kS);
}

// A live feed has no clock: never held, whatever the speed field says.
TEST(ViewScheduling, LiveFeedsAreNeverHeld) {
  ViewFixture f;
  shard_poll_feed_clocks(f.s, 1'000);
  f.trade();
  shard_schedule_views(f.s, true, engine_now_ns());
  ASSERT_EQ(f.p().publishes, 1u);
  EXPECT_FALSE(f.s.feeds[0].clock_held);
  EXPECT_EQ(slot_header(f.reader.triple_read_latest())->flags & kHeaderClockHeld, 0);
}

// A query whose steps cost what the test says, on a clock the test moves.
int64_t g_clock = 0;
int64_t fake_tick() {
  return g_clock;
}

struct CostedQuery final : PendingQuery {
  std::optional<int64_t> cost_estimate;
  int64_t step_cost = 0;
  int steps_left = 1;
  int* delivered = nullptr;
  std::optional<int64_t> estimate(const ShardState&) const override { return cost_estimate; }
  bool step(ShardState&) override {
    g_clock += step_cost;
    return --steps_left == 0;
  }
  void deliver(ShardState&) override { ++*delivered; }
  void complete_stopped() override {}
};

std::unique_ptr<CostedQuery> query(std::optional<int64_t> est, int64_t cost, int steps, int* delivered) {
  auto q = std::make_unique<CostedQuery>();
  q->cost_estimate = est;
  q->step_cost = cost;
  q->steps_left = steps;
  q->delivered = delivered;
  return q;
}

TEST(QueryBudget, CreditPerPassAndRefill) {
  ShardState s = test::make_shard(1, 1);
  s.query_budget = query_budget_new(50, 5);  // 50,000 ns per pass, 5 % of wall time
  EXPECT_EQ(s.query_budget.credit, 50'000);
  int delivered = 0;
  s.query_queue.push_back(query(50'000, 50'000, 3, &delivered));
  const int64_t now = 1'000'000'000;
  shard_run_queries(s, now, fake_tick);  // the first call only records the refill time
  EXPECT_EQ(s.query_budget.credit, 0);
  EXPECT_EQ(s.stats->query_ns_max_pass, 50'000u);
  shard_run_queries(s, now + 999'999, fake_tick);  // 49,999 ns refilled: the step waits
  EXPECT_EQ(s.query_budget.credit, 49'999);
  EXPECT_EQ(s.stats->query_ns_total, 50'000u);
  shard_run_queries(s, now + 1'000'019, fake_tick);  // one more ns of credit: it runs
  EXPECT_EQ(s.query_budget.credit, 0);
  EXPECT_EQ(delivered, 0);
  shard_run_queries(s, now + 3'000'000, fake_tick);  // refilled to the ceiling, not beyond
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(s.query_budget.credit, 0);
  EXPECT_EQ(s.stats->query_ns_total, 150'000u);
  // A jump of more than a second refills one second's worth.
  s.query_budget = query_budget_new(10'000'000, 1);
  s.query_budget.credit = 0;
  s.query_budget.last_refill = 0;
  query_budget_refill(s.query_budget, 5'000'000'000);
  EXPECT_EQ(s.query_budget.credit, 10'000'000);
}

TEST(QueryBudget, ALargeEstimateRunsOnlyAsTheFirstStep) {
  ShardState s = test::make_shard(1, 1);
  s.query_budget = query_budget_new(50, 100);
  int delivered = 0;
  s.query_queue.push_back(query(1'000, 1'000, 1, &delivered));
  s.query_queue.push_back(query(60'000, 60'000, 1, &delivered));
  shard_run_queries(s, 1, fake_tick);
  EXPECT_EQ(delivered, 1);  // the second would be a second step over the pass budget
  s.query_budget.credit = s.query_budget.credit_max;
  shard_run_queries(s, 2, fake_tick);
  EXPECT_EQ(delivered, 2);  // first of its pass, covered by min(credit_max, 60,000)
}

TEST(QueryBudget, ReaderFillCosts) {
  ShardState s = test::make_shard(1, 1);
  shard_apply_event(s, event(1, K::BookLevel, 0, 1, 99, 5, 0, 1), 0);
  shard_apply_event(s, event(1, K::BookLevel, 1, 1, 101, 5, 0, 1), 0);
  EXPECT_EQ(reader_fill_cost(s, 9, 1), 1'000);
  EXPECT_EQ(reader_fill_cost(s, 1, 1), 2'000);
  ASSERT_TRUE(shard_register_reader(s, 1, nullptr, 2));
  EXPECT_EQ(reader_fill_cost(s, 1, 1), 2'000 + 12 * 2);
}

TEST(ReplySlot, SecondAnswerReplacesTheFirstAndGoneRequestersAreNotWoken) {
  ReplySlot<std::vector<int>> slot;
  slot.set({1, 2, 3});
  slot.set({4});
  EXPECT_EQ(*slot.answer, std::vector<int>{4});
  EXPECT_EQ(slot.wait_counter.load(), 2u);
  ReplySlot<int> gone;
  EXPECT_FALSE(gone.wait_for(std::chrono::milliseconds(1)));
  EXPECT_TRUE(gone.requester_gone);
  gone.set(7);
  EXPECT_EQ(gone.wait_counter.load(), 0u);
  EXPECT_EQ(gone.answer, 7);
  // A waiter on another thread is woken by the answer.
  auto shared = std::make_shared<ReplySlot<int>>();
  std::thread t([shared] { shared->set(5); });
  EXPECT_TRUE(shared->wait_for(std::chrono::seconds(60)));
  t.join();
  EXPECT_EQ(shared->answer, 5);
}

TEST(ShardStats, WindowsFlipOncePerSecond) {
  ShardState s = test::make_shard(1, 1);
  const int64_t t0 = s.second_tick_ns;
  shard_housekeeping(s, t0 + 999'999'999);
  EXPECT_EQ(s.stats->cost_window, 0u);
  shard_housekeeping(s, t0 + 1'000'000'000);
  EXPECT_EQ(s.stats->cost_window, 1u);
  EXPECT_EQ(s.stats->latency_window, 1u);
}

}  // namespace
}  // namespace qx::engine
