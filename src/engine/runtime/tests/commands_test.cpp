// Commands and replies: inline execution without threads, the inbox and the
// order-request ring of a running engine (Busy when the ring is full), waits
// that honour their deadlines, parked replies released once answered, and
// every command answered with its stop answer and every order refused after the stop.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/runtime/commands.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "engine/runtime/threads.hpp"

namespace qx::engine {
namespace {

using Clock = std::chrono::steady_clock;
using test::Gate;
using test::ScriptedFeed;
using test::ValueCommand;

EngineHandle build(size_t instruments, uint64_t shards, uint64_t command_ring = 1024) {
  EngineConfig c = test::small_config(instruments, shards);
  c.settings.command_ring_capacity = command_ring;
  std::vector<uint32_t> ids;
  for (uint32_t i = 1; i <= instruments; ++i) ids.push_back(i);
  c.feeds.push_back(std::make_unique<ScriptedFeed>("f", ids));
  auto e = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(e) << engine_error_text(e.error());
  return e ? *e : nullptr;
}

OrderQueueEntry owner_release(uint16_t owner, std::shared_ptr<ReplySlot<uint32_t>> reply) {
  OrderQueueEntry q;
  q.release = OwnerRelease{0, 0, owner, 0, std::move(reply)};
  return q;
}

TEST(EngineCommands, WithoutThreadsACommandRunsBeforeTheSendReturns) {
  EngineHandle e = build(3, 2);
  auto slot = std::make_shared<ReplySlot<uint32_t>>();
  engine_send_to_shard(*e, 1, std::make_unique<ValueCommand>(40, slot));
  ASSERT_TRUE(slot->answer);  // already there: the wait will not sleep
  const auto t0 = Clock::now();
  EXPECT_EQ(reply_wait(*slot, kShardReplyWait), 41u);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000)) << "well under the 2 s the wait would sleep";
  EXPECT_FALSE(slot->answer);  // taken out

  auto released = std::make_shared<ReplySlot<uint32_t>>();
  ASSERT_TRUE(engine_push_order_request(*e, 0, owner_release(5, released)));
  EXPECT_EQ(reply_wait(*released, kLightReplyWait), 0u);
}

TEST(EngineCommands, RunningShardsAnswerThroughTheirInbox) {
  EngineHandle e = build(4, 2);
  ASSERT_TRUE(engine_start_threads(*e));
  for (uint32_t k = 0; k < 2; ++k) {
    auto slot = std::make_shared<ReplySlot<uint32_t>>();
    engine_send_to_shard(*e, k, std::make_unique<ValueCommand>(10, slot));
    EXPECT_EQ(reply_wait_parked(*e, slot, kShardReplyWait), 10u + k);
  }
  auto released = std::make_shared<ReplySlot<uint32_t>>();
  ASSERT_TRUE(engine_push_order_request(*e, 1, owner_release(9, released)));
  EXPECT_EQ(reply_wait(*released, kShardReplyWait), 0u);
  engine_stop_and_join(*e);
}

TEST(EngineCommands, AFullOrderRingIsBusyUntilTheShardReadsAgain) {
  for (const auto& [capacity, holds] : {std::pair<uint64_t, uint64_t>{2, 2}, {1000, 1024}}) {
    EngineHandle e = build(2, 1, capacity);
    ASSERT_TRUE(engine_start_threads(*e));
    Gate gate;
    auto stalled = std::make_shared<ReplySlot<uint32_t>>();
    engine_send_to_shard(*e, 0, std::make_unique<ValueCommand>(1, stalled, &gate));
    gate.wait_entered();  // the shard is inside the command and reads nothing else
    std::vector<std::shared_ptr<ReplySlot<uint32_t>>> slots;
    for (uint64_t i = 0; i < holds; ++i) {
      slots.push_back(std::make_shared<ReplySlot<uint32_t>>());
      ASSERT_TRUE(engine_push_order_request(*e, 0, owner_release(3, slots.back()))) << i;
    }
    auto refused = std::make_shared<ReplySlot<uint32_t>>();
    auto r = engine_push_order_request(*e, 0, owner_release(3, refused));
    ASSERT_FALSE(r);
    EXPECT_EQ(core::api_error_text(r.error()), "Busy { retry_after_us: 200 }");
    EXPECT_EQ(refused.use_count(), 1);  // dropped with the request
    gate.release();
    for (auto& s : slots) EXPECT_EQ(reply_wait(*s, kShardReplyWait), 0u);
    EXPECT_TRUE(engine_push_order_request(*e, 0, owner_release(3, nullptr)));
    engine_stop_and_join(*e);
  }
}

TEST(EngineCommands, EveryShardIsAskedBeforeAnyIsAwaitedAndSlowOnesCostTheirDeadlineEach) {
  EngineHandle e = build(3, 3);
  ASSERT_TRUE(engine_start_threads(*e));
  Gate gate;  // shard 1 holds its command until released
  auto slots = engine_send_to_shards<uint32_t>(*e, 0, 3, [&](size_t k, std::shared_ptr<ReplySlot<uint32_t>> slot) {
    return std::make_unique<ValueCommand>(100, std::move(slot), k == 1 ? &gate : nullptr);
  });
  ASSERT_EQ(slots.size(), 3u);
  const auto t0 = Clock::now();
  const auto answers = reply_wait_each(*e, slots, kLightReplyWait);
  EXPECT_GE(Clock::now() - t0, kLightReplyWait);
  EXPECT_EQ(answers, (std::vector<std::optional<uint32_t>>{100, std::nullopt, 102}));
  gate.release();
  engine_stop_and_join(*e);
}

TEST(EngineCommands, ALateAnswerIsParkedAndReleasedOnceTheShardLetsGo) {
  EngineHandle e = build(2, 1);
  ASSERT_TRUE(engine_start_threads(*e));
  Gate gate;
  auto slot = std::make_shared<ReplySlot<uint32_t>>();
  engine_send_to_shard(*e, 0, std::make_unique<ValueCommand>(7, slot, &gate));
  const auto t0 = Clock::now();
  EXPECT_FALSE(reply_wait_parked(*e, slot, kLightReplyWait));
  EXPECT_GE(Clock::now() - t0, kLightReplyWait);
  EXPECT_TRUE(slot->requester_gone);
  std::weak_ptr<ReplySlot<uint32_t>> watch = slot;
  slot.reset();
  EXPECT_EQ(e->parked_replies.slots.size(), 1u);  // kept alive for the late answer
  const uint32_t wakes = watch.lock()->wait_counter.load();
  gate.release();
  ASSERT_TRUE(test::eventually([&] { return watch.use_count() == 1; }));  // the shard let go
  {
    auto s = watch.lock();
    EXPECT_EQ(s->answer, 7u);                  // stored
    EXPECT_EQ(s->wait_counter.load(), wakes);  // but nobody woken
  }
  engine_park_reply(*e, nullptr, false);  // any later parking step releases it
  EXPECT_TRUE(e->parked_replies.slots.empty());
  EXPECT_TRUE(watch.expired());
  engine_stop_and_join(*e);
}

TEST(EngineCommands, AfterTheStopCommandsGetTheirStopAnswersAndOrdersAreRefused) {
  EngineHandle e = build(2, 2);
  ASSERT_TRUE(engine_start_threads(*e));
  engine_stop_and_join(*e);
  auto slot = std::make_shared<ReplySlot<bool>>();
  engine_send_to_shard(*e, 1, std::make_unique<SyncCommand>(slot));
  EXPECT_EQ(slot.use_count(), 1);  // the command is gone, answered with its stop answer
  // The answer is there when the send returns: a wait of no time at all finds it.
  EXPECT_EQ(reply_wait(*slot, std::chrono::nanoseconds(0)), std::optional<bool>(true));
  auto r = engine_push_order_request(*e, 0, owner_release(1, nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(core::api_error_text(r.error()), "EngineStopped");

  EngineHandle never = build(2, 1);  // stopped without a start
  engine_stop_and_join(*never);
  EXPECT_FALSE(engine_push_order_request(*never, 0, owner_release(1, nullptr)));
}

TEST(EngineCommands, GroupingKeepsShardOrderAndInputOrder) {
  EngineHandle e = build(5, 2);
  e->instrument_shard = {0, 0, 0, 0, 1};  // 3 on shard 0, 5 on shard 1
  const auto g = group_instruments_by_shard(*e, {5, 3, 5});
  using L = std::vector<std::pair<uint32_t, uint32_t>>;
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g.at(0), (L{{3, 1}}));
  EXPECT_EQ(g.at(1), (L{{5, 0}, {5, 2}}));
}

}  // namespace
}  // namespace qx::engine
