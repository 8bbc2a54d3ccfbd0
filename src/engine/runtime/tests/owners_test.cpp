// Owner ids and names: the cursor, wrap-around, unique names cut at a
// character boundary, and a release that is refused while any shard holds a
// working order of the owner, with and without shard threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/runtime/commands.hpp"
#include "engine/runtime/owners.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "engine/runtime/threads.hpp"

namespace qx::engine {
namespace {

std::string text(const core::ApiError& e) {
  return core::api_error_text(e);
}

TEST(Owners, IdsComeFromTheCursorAndWrapAroundSkippingZero) {
  OwnerRegistry r;
  EXPECT_EQ(owner_register(r, "a", 0), 1);
  EXPECT_EQ(r.next_owner, 2);
  EXPECT_EQ(owner_register(r, "b", 0), 2);
  EXPECT_EQ(owner_register(r, "c", 0), 3);
  r.next_owner = 2;
  EXPECT_EQ(owner_register(r, "d", 0), 4);

  r.next_owner = 65'535;
  EXPECT_EQ(owner_register(r, "e", 0), 65'535);
  EXPECT_EQ(r.next_owner, 1);
  EXPECT_EQ(owner_register(r, "f", 7), 5);  // lowest free from 1
  EXPECT_EQ(r.owners.at(5).kind, 7);

  OwnerRegistry full;
  for (uint32_t id = 1; id <= 65'535; ++id) full.owners.emplace(static_cast<uint16_t>(id), OwnerInfo{"", 0});
  full.next_owner = 9;
  auto refused = owner_register(full, "x", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text(refused.error()), "Invalid(\"no free owner id\")");
  EXPECT_EQ(full.next_owner, 9);
}

TEST(Owners, NamesAreCutAndMadeUnique) {
  OwnerRegistry r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(owner_register(r, "scalper", 0));
  EXPECT_EQ(r.owners.at(1).name, "scalper");
  EXPECT_EQ(r.owners.at(2).name, "scalper #2");
  EXPECT_EQ(r.owners.at(3).name, "scalper #3");

  // 27 ASCII bytes then a two-byte character over bytes 27..28 and more text.
  const std::string long_name = std::string(27, 'n') + "\xC3\xA9" + std::string(11, 'z');
  ASSERT_EQ(long_name.size(), 40u);
  auto a = owner_register(r, long_name, 0);
  auto b = owner_register(r, long_name, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(r.owners.at(*a).name, long_name.substr(0, 31));
  // The duplicate keeps at most 28 bytes, here 27 since byte 28 is inside "é".
  EXPECT_EQ(r.owners.at(*b).name, std::string(27, 'n') + " #2");
}

oms::OmsMessage resting_buy(uint32_t instrument, uint16_t owner) {
  oms::OrderRequest q;
  q.qty = 1;
  q.limit_price = 100;
  q.instrument_id = instrument;
  q.order_type = oms::OrderType::Limit;
  q.time_in_force = oms::TimeInForce::Gtc;
  q.side = oms::Side::Buy;
  return oms::MsgNew{q};
}

void submit(Engine& e, uint32_t instrument, uint16_t owner) {
  auto reply = std::make_shared<ReplySlot<oms::OmsReply>>();
  OrderQueueEntry q;
  q.message = resting_buy(instrument, owner);
  q.client_word = uint64_t{owner} << 48;  // the tag names the owner of the order
  q.reply = reply;
  ASSERT_TRUE(engine_push_order_request(e, e.instrument_shard[instrument - 1], std::move(q)));
  auto answer = reply_wait(*reply, kShardReplyWait);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(*answer));
}

void cancel_all(Engine& e, uint16_t owner) {
  for (size_t k = 0; k < e.shard_count(); ++k) {
    auto reply = std::make_shared<ReplySlot<uint32_t>>();
    OrderQueueEntry q;
    q.release = OwnerRelease{0, 0, owner, 1, reply};
    ASSERT_TRUE(engine_push_order_request(e, k, std::move(q)));
    ASSERT_TRUE(reply_wait(*reply, kShardReplyWait));
  }
}

EngineHandle build() {
  EngineConfig c = test::small_config(3, 2);
  c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3}));
  auto e = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(e);
  return *e;
}

TEST(Owners, ReleaseIsRefusedWhileAnyShardHoldsAWorkingOrder) {
  EngineHandle e = build();
  ASSERT_TRUE(engine_start_threads(*e));
  auto id = engine_register_owner(*e, "bot", 1);
  ASSERT_TRUE(id);
  EXPECT_EQ(engine_owner_name(*e, *id), "bot");
  EXPECT_EQ(engine_owner_name(*e, 0), "manual");
  EXPECT_EQ(engine_owner_name(*e, 999), std::nullopt);

  submit(*e, 2, *id);  // instrument 2 lives on shard 1
  submit(*e, 3, *id);  // and 3 on shard 0
  submit(*e, 1, 0);    // a manual order does not count
  auto busy = engine_release_owner(*e, *id);
  ASSERT_FALSE(busy);
  EXPECT_EQ(text(busy.error()), "Invalid(\"the owner still has working orders\")");
  EXPECT_EQ(engine_owner_name(*e, *id), "bot");  // still registered

  cancel_all(*e, *id);
  EXPECT_TRUE(engine_release_owner(*e, *id));
  EXPECT_EQ(engine_owner_name(*e, *id), std::nullopt);
  auto again = engine_release_owner(*e, *id);
  ASSERT_FALSE(again);
  EXPECT_EQ(text(again.error()), "Invalid(\"unknown owner\")");
  auto manual = engine_release_owner(*e, 0);
  ASSERT_FALSE(manual);
  EXPECT_EQ(text(manual.error()), "Invalid(\"the manual owner is never released\")");
}

// Without shard threads, and after the stop, the shards are not asked: the id is removed
// and the release succeeds. A stopped engine registers no new owner.
TEST(Owners, ReleaseWithoutShardThreadsOrAfterTheStopRemovesTheId) {
  for (const bool threads : {false, true}) {
    EngineHandle e = build();
    if (threads) ASSERT_TRUE(engine_start_threads(*e));
    auto id = engine_register_owner(*e, "bot", 1);
    ASSERT_TRUE(id);
    submit(*e, 3, *id);
    if (!threads) {
      EXPECT_TRUE(engine_release_owner(*e, *id));
      EXPECT_EQ(engine_owner_name(*e, *id), std::nullopt);
      continue;
    }
    engine_stop_and_join(*e);
    EXPECT_TRUE(engine_release_owner(*e, *id));
    EXPECT_EQ(engine_owner_name(*e, *id), std::nullopt);
    auto unknown = engine_release_owner(*e, *id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(text(unknown.error()), "Invalid(\"unknown owner\")");
    auto late = engine_register_owner(*e, "late", 0);
    ASSERT_FALSE(late);
    EXPECT_EQ(text(late.error()), "EngineStopped");
  }
}

// Holds its shard until told to go on (or a generous deadline passes).
class GateCommand final : public EngineCommand {
 public:
  explicit GateCommand(std::shared_ptr<std::atomic<bool>> go) : go_(std::move(go)) {}
  void execute(ShardState&) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!go_->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  void complete_stopped() override {}

 private:
  std::shared_ptr<std::atomic<bool>> go_;
};

// While a release waits for a shard's count, the registry is free: other owners are
// registered and named meanwhile.
TEST(Owners, TheRegistryIsFreeWhileAReleaseWaitsForAShard) {
  EngineHandle e = build();
  ASSERT_TRUE(engine_start_threads(*e));
  auto id = engine_register_owner(*e, "bot", 1);
  ASSERT_TRUE(id);
  auto go = std::make_shared<std::atomic<bool>>(false);
  engine_send_to_shard(*e, 0, std::make_unique<GateCommand>(go));
  // The shard has taken the gate out of its inbox once the inbox is empty.
  ShardControlQueue& q = *e->inboxes[0].queue;
  const auto inbox_size = [&] {
    std::lock_guard g(q.lock);
    return q.commands.size();
  };
  const auto wait_for = [](const auto& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return inbox_size() == 0; }));
  std::thread releaser([&] { (void)engine_release_owner(*e, *id); });
  // The release's count now waits behind the gate.
  const bool asked = wait_for([&] { return inbox_size() == 1; });
  const bool free = e->owners.lock.try_lock();
  if (free) e->owners.lock.unlock();
  go->store(true);
  releaser.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(free) << "the registry lock is held while a shard is asked";
  // Whatever the wait gave, a release once the shards answer removes the owner.
  (void)engine_release_owner(*e, *id);
  EXPECT_EQ(engine_owner_name(*e, *id), std::nullopt);
}

TEST(Owners, CountCommandCountsOnlyThatOwnersWorkingOrders) {
  EngineHandle e = build();
  submit(*e, 1, 4);
  submit(*e, 3, 4);
  submit(*e, 3, 5);
  submit(*e, 2, 4);  // other shard
  EXPECT_EQ(shard_count_owner_orders(e->parts->shards[0], 4), 2u);
  EXPECT_EQ(shard_count_owner_orders(e->parts->shards[0], 5), 1u);
  EXPECT_EQ(shard_count_owner_orders(e->parts->shards[1], 4), 1u);
  EXPECT_EQ(shard_count_owner_orders(e->parts->shards[1], 6), 0u);
  auto slot = std::make_shared<ReplySlot<uint32_t>>();
  engine_send_to_shard(*e, 0, std::make_unique<OwnerOrderCountCommand>(4, slot));
  EXPECT_EQ(reply_wait(*slot, kLightReplyWait), 2u);
}

}  // namespace
}  // namespace qx::engine
