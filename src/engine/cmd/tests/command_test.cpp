// Shard commands driven against a shard state without threads.
#include "engine/cmd/command.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

// Feeds one whole book snapshot: three levels a side around `mid`, 10 lots each. A mid of 500
// gives side 0 the prices 499, 498, 497 and side 1 the prices 501, 502, 503. The argument called
// `slot` takes the same instrument ids that place_limit takes.
void book_snapshot(ShardState& s, uint32_t slot, int64_t t, int64_t mid) {
  shard_apply_event(s, event(slot, K::SnapshotBegin, 0, t, 0, 0), 0);
  for (int k = 1; k <= 3; ++k) {
    shard_apply_event(s, event(slot, K::BookLevel, 0, t, mid - k, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(s, event(slot, K::BookLevel, 1, t, mid + k, 10, 0, core::kFlagSnapshot), 0);
  }
  // Only this last event carries the end-of-batch flag, so the begin marker and the six levels
  // before it belong to the same batch.
  shard_apply_event(s, event(slot, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
}

// Places a limit order of quantity 1 and returns its order id. A refusal is recorded as a test
// failure and gives 0, so std::get is not tried on another alternative and the test runs on.
uint64_t place_limit(ShardState& s, uint32_t id, int64_t price, uint64_t owner = 0) {
  oms::OrderRequest r;
  r.qty = 1;
  r.instrument_id = id;
  r.order_type = oms::OrderType::Limit;
  r.limit_price = price;
  r.owner = owner;
  const auto reply = shard_handle_order(s, oms::MsgNew{r});
  EXPECT_TRUE(std::holds_alternative<oms::OmsAccepted>(reply));
  return std::holds_alternative<oms::OmsAccepted>(reply) ? std::get<oms::OmsAccepted>(reply).order_id : 0;
}

// Moves the answer out of the reply under its lock. The command must have answered already:
// nothing here waits, and the check does not stop the test. The optional stays engaged afterwards,
// so a second take sees a moved-from value.
template <class T>
T take(const Reply<T>& r) {
  std::lock_guard g(r->lock);
  EXPECT_TRUE(r->answer.has_value());
  return std::move(*r->answer);
}

// A parked item that finishes after `steps` steps and answers how many it took.
struct CountingItem final : PendingQuery {
  // The default `reader` of 0 is for items whose test does not release a reader; the others pass
  // the key that pending_work_refuse_reader is to match.
  CountingItem(int steps, Reply<ApiResult<int>> reply, uint64_t reader = 0)
      : left(steps), reply(std::move(reply)), reader(reader) {}
  std::optional<int64_t> estimate(const ShardState&) const override { return std::nullopt; }
  // Returns true on the step that finishes the item. With `steps` 2 the first call leaves 1 and
  // returns false, the second leaves 0 and returns true, so `taken` ends at 2. A count of 0 or
  // less still takes one step.
  bool step(ShardState&) override {
    ++taken;
    return --left <= 0;
  }
  void deliver(ShardState&) override { reply->set(taken); }
  // Stopping goes through refuse, so both endings set the same reply with an error in place of the
  // count.
  void complete_stopped() override { refuse(core::ApiError::engine_stopped()); }
  void refuse(core::ApiError e) override { reply->set(std::unexpected(std::move(e))); }
  uint64_t reader_key() const override { return reader; }
  int left, taken = 0;
  Reply<ApiResult<int>> reply;
  uint64_t reader;
};

// Fills the queue to its capacity with two-step items, then checks that one more is turned away
// without disturbing those already waiting.
TEST(PendingWork, FullQueueRefusesWithBusyAndKeepsTheOthers) {
  ShardState s = test::make_shard(1, 1);
  std::vector<Reply<ApiResult<int>>> replies;
  for (size_t k = 0; k < kPendingWorkCapacity; ++k) {
    replies.push_back(reply_new<ApiResult<int>>());
    ASSERT_TRUE(pending_work_push(s, std::make_unique<CountingItem>(2, replies.back())));
  }
  auto extra = reply_new<ApiResult<int>>();
  // A refused push returns false and has already answered the item's reply, which is why the next
  // line can take the error without running a step.
  EXPECT_FALSE(pending_work_push(s, std::make_unique<CountingItem>(1, extra)));
  const ApiResult<int> refused = take(extra);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(core::api_error_text(refused.error()), "Busy { retry_after_us: 1000 }");
  EXPECT_EQ(s.query_queue.size(), kPendingWorkCapacity);
  // Steps: the front item twice, then it is finished and delivered in queue order.
  EXPECT_FALSE(pending_work_step(s));
  // A true result only says that the front item is done; its answer arrives with
  // pending_work_finish, which has to follow.
  EXPECT_TRUE(pending_work_step(s));
  pending_work_finish(s);
  EXPECT_EQ(take(replies[0]), 2);
  {
    // The block ends the guard's life before the loop below, where take locks this same reply
    // again.
    std::lock_guard g(replies[1]->lock);
    EXPECT_FALSE(replies[1]->answer.has_value());
  }
  shard_run_queries_unbudgeted(s);
  // The first reply is taken a second time here. That works because moving from an expected that
  // holds an int leaves the value 2 in it.
  for (const auto& r : replies) EXPECT_EQ(take(r), 2);
  EXPECT_FALSE(pending_work_step(s));  // empty: not finished
}

// Items of reader 7 stand on both sides of the one of reader 8, so the refusal has to remove from
// the front and the back and leave the middle item able to run.
TEST(PendingWork, ReleasedReaderItemsAreRefusedInPlace) {
  ShardState s = test::make_shard(1, 1);
  auto a = reply_new<ApiResult<int>>(), b = reply_new<ApiResult<int>>(), c = reply_new<ApiResult<int>>();
  pending_work_push(s, std::make_unique<CountingItem>(1, a, 7));
  pending_work_push(s, std::make_unique<CountingItem>(1, b, 8));
  pending_work_push(s, std::make_unique<CountingItem>(1, c, 7));
  // The error is chosen by the caller and handed to each refused item; the key 7 only selects
  // which items are meant.
  pending_work_refuse_reader(s, 7, core::ApiError::unknown_view(core::ViewId{7}));
  EXPECT_EQ(core::api_error_text(take(a).error()), "UnknownView(ViewId(7))");
  EXPECT_EQ(core::api_error_text(take(c).error()), "UnknownView(ViewId(7))");
  ASSERT_EQ(s.query_queue.size(), 1u);
  shard_run_queries_unbudgeted(s);
  EXPECT_EQ(take(b), 1);
}

TEST(ShardCommands, InstrumentDigestAndCallNameOnlyInstrumentsOnTheShard) {
  // Instruments 1 and 3 here; 2 lives elsewhere (entry 0), 99 lies beyond the table.
  std::vector<ShardInstrumentSpec> specs{{test::instrument(1), {}}, {test::instrument(3), {}}};
  auto made = shard_state_new(0, 1, specs, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  ASSERT_TRUE(made.has_value());
  ShardState& s = *made;
  for (uint32_t id : {2u, 99u}) {
    auto r = reply_new<std::pair<bool, uint64_t>>();
    shard_exec_local(s, std::make_unique<InstrumentDigestCommand>(id, r));
    EXPECT_EQ(take(r), std::make_pair(false, uint64_t{0})) << id;
    int calls = 0;
    // Starts as a real pointer, so finding null afterwards proves that the callback was given null
    // rather than that nothing was written.
    InstrumentState* seen = &s.instruments[0];
    shard_exec_local(s, std::make_unique<WithInstrumentCommand>(id, [&](InstrumentState* i) {
                       ++calls;
                       seen = i;
                     }));
    // The callback runs exactly once for an absent instrument too, so a caller can rely on being
    // called back and must handle null.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, nullptr);
  }
  // The digest follows the instrument's state: equal before, different after a trade.
  auto before = reply_new<std::pair<bool, uint64_t>>();
  // Has to run before the trade is applied. The digest is stored in the reply at that moment, so
  // both replies can be read together further down.
  shard_exec_local(s, std::make_unique<InstrumentDigestCommand>(3, before));
  shard_apply_event(s, event(3, K::Trade, 1, 5'000, 100, 2, 1, core::kFlagEndOfBatch), 0);
  auto after = reply_new<std::pair<bool, uint64_t>>();
  shard_exec_local(s, std::make_unique<InstrumentDigestCommand>(3, after));
  const auto b = take(before), a = take(after);
  EXPECT_TRUE(b.first && a.first);
  EXPECT_NE(b.second, a.second);
  uint32_t seen_id = 0;
  shard_exec_local(s,
                   std::make_unique<WithInstrumentCommand>(3, [&](InstrumentState* i) { seen_id = i->instrument_id; }));
  EXPECT_EQ(seen_id, 3u);
}

// The digest's finish step, written out from the fold constants.
uint64_t finish_reference(uint64_t acc, uint64_t count) {
  // Accumulator and count enter only as their XOR, so 0 and 0 stay 0 through every step. The
  // multiplications are unsigned and wrap modulo 2^64, which the result depends on.
  uint64_t h = acc ^ count;
  h ^= h >> 33;
  h *= 0xc2b2ae3d27d4eb4fULL;
  h ^= h >> 29;
  h *= 0x165667b19e3779f9ULL;
  return h ^ (h >> 32);
}

TEST(ShardCommands, OmsDigestFinishesTheRunningFold) {
  ShardState s = test::make_shard(1, 1);
  book_snapshot(s, 1, 1'000, 500);
  place_limit(s, 1, 450);
  oms::RunningDigest d;
  // Folds the state into `d` without the finish step. Nothing may change the order state between
  // this and the command, or the two values would differ for that reason alone.
  oms::oms_state_digest(s.oms, d);
  auto r = reply_new<uint64_t>();
  shard_exec_local(s, std::make_unique<OmsDigestCommand>(r));
  EXPECT_EQ(take(r), finish_reference(d.acc, d.count));
}

TEST(ShardCommands, MinimumIntervalOfASubscriptionsViews) {
  ShardState s = test::make_shard(1, 2);
  PanelDataNeed need;
  need.kind = NeedKind::Watchlist;
  need.instruments = {1, 2};
  // Two pipelines share key 5, so the command has to reach every match and not stop at the first;
  // key 6 shows that others are left alone.
  for (uint64_t key : {5u, 5u, 6u}) {
    s.pipelines.push_back(view_pipeline_new(need, key, {0, 1}, nullptr, 0).pipeline);
    s.pipelines.back().min_period_ns = 1'000;
  }
  auto r = reply_new<ApiResult<void>>();
  // A negative interval is taken as 0: -5 replaces the 1'000 set above with 0.
  shard_exec_local(s, std::make_unique<MinIntervalCommand>(5, -5, r));
  EXPECT_TRUE(take(r).has_value());
  EXPECT_EQ(s.pipelines[0].min_period_ns, 0);
  EXPECT_EQ(s.pipelines[1].min_period_ns, 0);
  EXPECT_EQ(s.pipelines[2].min_period_ns, 1'000);
  auto missing = reply_new<ApiResult<void>>();
  shard_exec_local(s, std::make_unique<MinIntervalCommand>(9, 40, missing));
  EXPECT_EQ(core::api_error_text(take(missing).error()), "UnknownView(ViewId(9))");
  for (const ViewPipeline& p : s.pipelines) EXPECT_NE(p.min_period_ns, 40);
}

TEST(ShardCommands, PositionsAskForRoomBeforeAppendingAnything) {
  ShardState s = test::make_shard(1, 3);
  for (uint32_t id : {1u, 3u}) book_snapshot(s, id, 1'000, 500);
  place_limit(s, 1, 450);
  place_limit(s, 1, 440);
  place_limit(s, 3, 430);
  auto acc = std::make_unique<PositionAccumulator>();
  // One place is too few for instruments 1 and 3, while the three orders would fit in the eight
  // places given. Both needs are still reported, and neither list receives a partial result.
  acc->position_capacity = 1;  // two instruments have working orders
  acc->order_capacity = 8;
  acc->realised_total = INT64_MAX;
  auto r = reply_new<std::unique_ptr<PositionAccumulator>>();
  shard_exec_local(s, std::make_unique<PositionsCommand>(std::move(acc), r));
  auto got = take(r);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->positions_needed, 2u);
  EXPECT_EQ(got->orders_needed, 3u);
  EXPECT_TRUE(got->positions.empty());
  EXPECT_TRUE(got->orders.empty());
  // The same accumulator goes round again with only this capacity raised; the successful run
  // clears the needs left by the refused one.
  got->position_capacity = 4;
  auto again = reply_new<std::unique_ptr<PositionAccumulator>>();
  shard_exec_local(s, std::make_unique<PositionsCommand>(std::move(got), again));
  got = take(again);
  EXPECT_EQ(got->positions_needed, 0u);
  ASSERT_EQ(got->positions.size(), 2u);
  EXPECT_EQ(got->positions[0].instrument_id, 1u);
  EXPECT_EQ(got->positions[1].instrument_id, 3u);
  EXPECT_EQ(got->orders.size(), 3u);
  EXPECT_EQ(got->realised_total, INT64_MAX);  // saturates
  EXPECT_EQ(got->lockout_until, 0);
}

TEST(ShardCommands, MemorySummaryCountsSubscribersPerInstrument) {
  std::vector<ShardInstrumentSpec> specs{{test::instrument(1), {}}, {test::instrument(2), {}}};
  specs[1].instrument.symbol = *core::symbol_from_text("BTC-USD");
  auto made = shard_state_new(0, 1, specs, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  ASSERT_TRUE(made.has_value());
  ShardState& s = *made;
  for (int k = 0; k < 5; ++k) shard_apply_event(s, event(2, K::Trade, 1, 1'000 + k, 100, 1, k + 1, 1), 0);
  PanelDataNeed need;
  need.kind = NeedKind::Watchlist;
  need.instruments = {1, 2};
  // The watchlist reads both instruments and the tape view below only instrument 2, which gives 1
  // and 2 subscribers: a pipeline counts once for each instrument it reads.
  s.pipelines.push_back(view_pipeline_new(need, 1, {0, 1}, nullptr, 0).pipeline);
  need.kind = NeedKind::Tape;
  need.instruments = {2};
  s.pipelines.push_back(view_pipeline_new(need, 2, {1}, nullptr, 0).pipeline);
  auto r = reply_new<std::vector<MemorySummaryRecord>>();
  shard_exec_local(s, std::make_unique<MemorySummaryCommand>(r));
  const auto sum = take(r);
  ASSERT_EQ(sum.size(), 2u);
  EXPECT_EQ(sum[0].instrument_id, 1u);
  EXPECT_EQ(sum[0].subscribers, 1u);
  EXPECT_STREQ(sum[1].symbol, "BTC-USD");
  EXPECT_EQ(sum[1].subscribers, 2u);
  // Adding both entries keeps the check independent of which one holds the five trades.
  EXPECT_EQ(sum[1].tape_rows[0] + sum[1].tape_rows[1], 5u);
  EXPECT_GT(sum[1].tape_bytes, 0u);
}

// What each operation answers when the shard stops before running it.
TEST(ShardCommands, StopAnswersByOperation) {
  auto order = reply_new<oms::OmsReply>();
  auto digest = reply_new<std::pair<bool, uint64_t>>();
  auto oms_digest = reply_new<uint64_t>();
  auto publish = reply_new<bool>();
  auto summary = reply_new<std::vector<MemorySummaryRecord>>();
  auto positions = reply_new<std::unique_ptr<PositionAccumulator>>();
  auto interval = reply_new<ApiResult<void>>();
  int called = 0;
  auto acc = std::make_unique<PositionAccumulator>();
  acc->position_capacity = 17;
  // Keeps the raw address, since ownership moves into the command. Together with the capacity of
  // 17 it shows that the caller gets its own accumulator back unchanged.
  PositionAccumulator* sent = acc.get();
  std::vector<std::unique_ptr<EngineCommand>> queued;
  queued.push_back(std::make_unique<OrderMessageCommand>(oms::MsgCancel{5}, order));
  queued.push_back(std::make_unique<InstrumentDigestCommand>(1, digest));
  queued.push_back(std::make_unique<OmsDigestCommand>(oms_digest));
  queued.push_back(std::make_unique<WarmUpPublishCommand>(publish));
  queued.push_back(std::make_unique<WithInstrumentCommand>(1, [&](InstrumentState* i) { called += i == nullptr; }));
  queued.push_back(std::make_unique<MemorySummaryCommand>(summary));
  queued.push_back(std::make_unique<PositionsCommand>(std::move(acc), positions));
  queued.push_back(std::make_unique<MinIntervalCommand>(3, 10, interval));
  // No shard state is passed, so each command must answer from what it holds itself.
  for (auto& c : queued) c->complete_stopped();
  const oms::OmsReply o = take(order);
  ASSERT_TRUE(std::holds_alternative<oms::OmsReject>(o));
  EXPECT_EQ(std::get<oms::OmsReject>(o).reason, oms::RejectReason::EngineUnavailable);
  EXPECT_EQ(take(digest), std::make_pair(false, uint64_t{0}));
  EXPECT_EQ(take(oms_digest), 0u);
  // Unlike the digests, which answer with false or 0, the publish command answers true when
  // stopped.
  EXPECT_TRUE(take(publish));
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(take(summary).empty());
  const auto back = take(positions);
  EXPECT_EQ(back.get(), sent);
  EXPECT_EQ(back->position_capacity, 17u);
  EXPECT_EQ(core::api_error_text(take(interval).error()), "EngineStopped");
}

}  // namespace
}  // namespace qx::engine
