// Orders, positions and safety limits through the engine's interface, on real
// engines: without threads (commands run on the caller's thread) and with
// shard threads running, some of them held up so they miss their deadlines.
#include "engine/api/orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "../../runtime/tests/engine_fixture.hpp"
#include "../../shard/tests/fixture.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/commands.hpp"
#include "engine/runtime/threads.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using R = oms::RejectReason;

template <class T>
std::string text(const ApiResult<T>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

// The refusal reason of an answer; none for an acceptance or an error.
std::optional<R> refused(const ApiResult<oms::OmsReply>& r) {
  if (!r) return std::nullopt;
  if (const auto* x = std::get_if<oms::OmsReject>(&*r)) return x->reason;
  return std::nullopt;
}

bool same(const oms::OmsReply& a, const oms::OmsReply& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<oms::OmsReject>(&a)) return *x == std::get<oms::OmsReject>(b);
  const auto &x = std::get<oms::OmsAccepted>(a), &y = std::get<oms::OmsAccepted>(b);
  return x.order_id == y.order_id && x.time == y.time;
}

uint64_t accepted_id(const ApiResult<oms::OmsReply>& r) {
  EXPECT_TRUE(r && std::holds_alternative<oms::OmsAccepted>(*r))
      << (r ? std::string(oms::reject_reason_name(std::get<oms::OmsReject>(*r).reason)) : text(r));
  return r && std::holds_alternative<oms::OmsAccepted>(*r) ? std::get<oms::OmsAccepted>(*r).order_id : 0;
}

// `n` instruments over `shards` shards, one feed, every instrument with a book
// of 499 / 501 (applied before any thread runs).
EngineHandle build(uint32_t n, uint64_t shards, uint64_t ring_capacity = 0) {
  EngineConfig c = test::small_config(n, shards);
  if (ring_capacity) c.settings.command_ring_capacity = ring_capacity;
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; id <= n; ++id) ids.push_back(id);
  c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", ids));
  auto e = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(e.has_value());
  for (uint32_t id = 1; id <= n; ++id) {
    ShardState& s = (*e)->parts->shards[(*e)->instrument_shard[id - 1]];
    shard_apply_event(s, test::event(id, K::SnapshotBegin, 0, 1'000, 0, 0), 0);
    shard_apply_event(s, test::event(id, K::BookLevel, 0, 1'000, 499, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(s, test::event(id, K::BookLevel, 1, 1'000, 501, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(
        s, test::event(id, K::SnapshotEnd, 0, 1'000, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
  }
  return *e;
}

oms::OmsMessage order(uint32_t id, int64_t qty, bool resting = true) {
  oms::OrderRequest q;
  q.qty = qty;
  q.instrument_id = id;
  q.side = oms::Side::Buy;
  if (resting) {
    q.order_type = oms::OrderType::Limit;
    q.limit_price = 450;
  }
  return oms::MsgNew{q};
}

uint64_t tag(uint16_t owner) {
  return uint64_t{owner} << kTagOwnerShift;
}

// An instrument of shard `k`.
uint32_t on_shard(const Engine& e, size_t k) {
  for (uint32_t id = 1; id <= e.instrument_shard.size(); ++id)
    if (e.instrument_shard[id - 1] == k) return id;
  return 0;
}

TEST(OrderRouting, ByKindInstrumentAndOrderId) {
  EngineHandle e = build(4, 2);
  const uint32_t b = on_shard(*e, 1);
  oms::MsgNewBracket bracket{};
  bracket.entry.instrument_id = b;
  oms::MsgNewWithExits exits{};
  exits.entry.instrument_id = 5;
  const struct {
    oms::OmsMessage m;
    OrderRoute want;
  } cases[] = {
      {order(b, 1), uint8_t{1}},
      {order(0, 1), R::UnknownInstrument},
      {bracket, uint8_t{1}},
      {exits, R::UnknownInstrument},
      {oms::MsgCancel{oms::make_order_id(1, 7)}, uint8_t{1}},
      {oms::MsgCancel{oms::make_order_id(2, 7)}, R::UnknownOrder},  // top byte = shard count
      {oms::MsgCancelAll{}, RouteAllShards{}},
      {oms::MsgCancelAll{1, b}, uint8_t{1}},
      {oms::MsgCancelAll{1, 0}, R::UnknownInstrument},
      {oms::MsgReplace{{}, 452, {}, oms::make_order_id(0, 3)}, uint8_t{0}},
      {oms::MsgReplace{{}, 452, {}, oms::make_order_id(255, 3)}, R::UnknownOrder},
      {oms::MsgFlatten{b}, uint8_t{1}},
      {oms::MsgReverse{9}, R::UnknownInstrument},
      {oms::MsgClosePart{1, b}, uint8_t{1}},
      {oms::MsgProtect{}, R::NoRoute},
      {oms::MsgCancelLeg{oms::make_order_id(0, 1)}, R::NoRoute},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const OrderRoute got = order_message_route(*e, cases[k].m);
    EXPECT_TRUE(got == cases[k].want) << k;
  }
}

TEST(OrderRouting, AnswersOfEveryShardMakeOne) {
  const oms::OmsReply ok = oms::OmsAccepted{{}, 4, 9};
  const oms::OmsReply no = oms::OmsReject{R::LockedOut, 1, 2};
  const oms::OmsReply silent = oms::OmsReject{R::EngineUnavailable, 0, 0};
  using A = std::vector<std::optional<oms::OmsReply>>;
  const struct {
    A answers;
    oms::OmsReply want;
  } cases[] = {
      {{ok, ok}, ok},
      {{no, std::nullopt, ok}, no},      // the first refusal stands, a silent shard after it does not matter
      {{ok, std::nullopt, no}, silent},  // accepted, then silent: refused as an engine that did not answer
      {{std::nullopt, no}, silent},
      {{std::nullopt}, silent},  // the one shard of an order is silent
      {{ok, no, std::nullopt}, no},
      {{}, oms::OmsAccepted{}},
  };
  for (size_t k = 0; k < std::size(cases); ++k)
    EXPECT_TRUE(same(order_answers_fold(cases[k].answers), cases[k].want)) << k;
}

TEST(EngineOrders, RefusalsAndErrorsWithoutThreads) {
  EngineApiHandle api(build(4, 2));
  Engine& e = api.engine();
  const uint32_t b = on_shard(e, 1);
  EXPECT_EQ(refused(api.submit_order_message(oms::MsgProtect{})), R::NoRoute);
  EXPECT_EQ(refused(api.submit_order_message(oms::MsgCancelLeg{1})), R::NoRoute);
  EXPECT_EQ(refused(api.submit_order_message(order(0, 1))), R::UnknownInstrument);
  EXPECT_EQ(refused(api.submit_order_message(order(5, 1))), R::UnknownInstrument);
  EXPECT_EQ(refused(api.submit_order_message(oms::MsgCancel{oms::make_order_id(2, 1)})), R::UnknownOrder);

  const std::pair<oms::OmsMessage, std::string> posted[] = {
      {oms::MsgProtect{}, R"(Invalid("a linked stop and target is for a live venue account"))"},
      {oms::MsgCancelLeg{1}, R"(Invalid("a linked stop and target is for a live venue account"))"},
      {oms::MsgCancel{oms::make_order_id(2, 1)}, R"(Invalid("unknown order id"))"},
      {order(5, 1), "UnknownInstrument(InstrumentId(5))"},
      {oms::MsgFlatten{0}, "UnknownInstrument(InstrumentId(0))"},
  };
  for (const auto& [m, want] : posted) EXPECT_EQ(text(api.post_order_message(m, tag(3))), want);
  EXPECT_EQ(text(api.cancel_owner_orders(3, true, 0, false)), "UnknownInstrument(InstrumentId(0))");

  // An order on shard 1 carries that shard in its id and is cancelled there.
  const uint64_t id = accepted_id(api.submit_order_message(order(b, 2)));
  EXPECT_EQ(oms::order_id_owner(id), 1);
  EXPECT_FALSE(refused(api.submit_order_message(oms::MsgCancel{id})));
  EXPECT_EQ(refused(api.submit_order_message(oms::MsgCancel{id})), R::UnknownOrder);  // the shard's own refusal

  // Posted orders belong to the tag's owner; only the owner's are cancelled.
  for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(text(api.post_order_message(order(i, 1), tag(i % 2 ? 3 : 4))), "ok");
  // A foreign owner's cancel-all over every shard cancels nothing of owner 3.
  ASSERT_EQ(text(api.post_order_message(oms::MsgCancelAll{}, tag(5))), "ok");
  AccountSnapshot snap;
  ASSERT_EQ(text(api.read_account_snapshot(snap)), "ok");
  ASSERT_EQ(snap.orders.size(), 4u);
  for (const oms::OrderRow& row : snap.orders) EXPECT_EQ(row.owner >> kTagOwnerShift, row.instrument_id % 2 ? 3u : 4u);
  EXPECT_EQ(api.cancel_owner_orders(3, true, 1, false), 1u);
  EXPECT_EQ(api.cancel_owner_orders(3, false, 0, false), 1u);
  EXPECT_EQ(api.cancel_owner_orders(3, false, 0, true), 0u);
  EXPECT_EQ(api.cancel_owner_orders(4, false, 0, true), 2u);

  engine_stop_and_join(e);
  EXPECT_EQ(refused(api.submit_order_message(order(b, 1))), R::EngineUnavailable);
  EXPECT_EQ(text(api.post_order_message(order(b, 1), 0)), "EngineStopped");
  EXPECT_EQ(text(api.cancel_owner_orders(3, false, 0, false)), "EngineStopped");
  EXPECT_EQ(text(api.read_account_snapshot(snap)), "EngineStopped");
  EXPECT_EQ(text(api.set_safety_limits({})), "EngineStopped");
  EXPECT_EQ(text(api.lock_out_until(5)), "EngineStopped");
}

// The kinds of every record a stream hands its consumer, ring by ring, until
// the rings hold no complete batch.
std::vector<uint8_t> kinds_read(core::Stream& st) {
  std::vector<uint8_t> out;
  core::StreamReadResult lost;
  for (size_t p = 0; p < st.parts.size(); ++p) {
    for (;;) {
      core::stream_read_next(st, p, lost);
      if (!st.parts[p].ready) break;
      for (const core::StreamRecord& r : st.parts[p].records) out.push_back(r.kind);
    }
  }
  EXPECT_EQ(lost.lost, 0u);
  return out;
}

TEST(EngineOrders, StreamsInOrderModeSeeEveryPositionRecordAndTheirOwnersOrders) {
  EngineApiHandle api(build(1, 1));
  StreamRequest owner3;
  owner3.instruments = {1};
  owner3.order_mode = 1;
  owner3.owner = 3;
  StreamRequest all = owner3, none = owner3;
  all.order_mode = 2;
  none.order_mode = 0;
  auto mine = api.open_stream(owner3, std::make_shared<spsc::WakeSignal>());
  auto every = api.open_stream(all, std::make_shared<spsc::WakeSignal>());
  auto blind = api.open_stream(none, std::make_shared<spsc::WakeSignal>());
  ASSERT_TRUE(mine && every && blind);
  ASSERT_EQ(text(api.post_order_message(order(1, 1), tag(4))), "ok");
  ASSERT_EQ(text(api.post_order_message(order(1, 1), tag(3))), "ok");
  (void)accepted_id(api.submit_order_message(order(1, 2, false)));
  // The next market batch reports the position the fill moved (16).
  shard_apply_event(api.engine().parts->shards[0],
                    test::event(1, K::BookLevel, 0, 2'000, 498, 5, 0, core::kFlagEndOfBatch), 0);
  ASSERT_TRUE(api.set_safety_limits(SafetyLimits{100, 50, 1'000, 5}));  // posted positions (17)
  const auto count = [](const std::vector<uint8_t>& v, uint8_t k) { return std::count(v.begin(), v.end(), k); };
  const std::vector<uint8_t> m = kinds_read(mine->stream), a = kinds_read(every->stream), b = kinds_read(blind->stream);
  EXPECT_EQ(count(m, 9), 1);  // owner 3's accepted order only
  EXPECT_EQ(count(m, 11), 0);
  EXPECT_GE(count(m, 16), 1);
  EXPECT_EQ(count(m, 17), 1);
  EXPECT_EQ(count(a, 9), 3);  // both owners' and the engine's
  EXPECT_GE(count(a, 11), 1);
  EXPECT_GE(count(a, 16), 1);
  EXPECT_EQ(count(a, 17), 1);
  for (uint8_t k = 9; k <= 17; ++k) EXPECT_EQ(count(b, k), 0) << int(k);
}

TEST(EngineOrders, LimitsAndLockOutReachEveryShard) {
  EngineApiHandle api(build(4, 2));
  Engine& e = api.engine();
  const SafetyLimits wide{100, 50, 1'000, 4'294'967'295u};
  auto set = api.set_safety_limits(wide);
  ASSERT_TRUE(set) << text(set);
  EXPECT_EQ(set->lockout_minutes, 4'294'967'295u);
  EXPECT_EQ(set->max_order_size, 50);
  for (const ShardState& s : e.parts->shards) {
    EXPECT_EQ(s.oms.limits.max_position, 100);
    EXPECT_EQ(s.oms.limits.max_order_qty, 50);
    EXPECT_EQ(s.oms.limits.max_daily_loss, 1'000);
    EXPECT_EQ(s.oms.limits.lockout_minutes, 4'294'967'295);
  }
  // The shards check orders against the new limits.
  const auto big = api.submit_order_message(order(on_shard(e, 1), 51));
  ASSERT_EQ(refused(big), R::MaxOrderQty);
  EXPECT_EQ(std::get<oms::OmsReject>(*big).a, 50);

  EXPECT_EQ(api.lock_out_until(7'000), 7'000);
  EXPECT_EQ(api.lock_out_until(6'000), 7'000);  // never lowered
  EXPECT_EQ(e.oms_shared->lockout_until.load(), 7'000);

  AccountSnapshot snap;
  ASSERT_EQ(text(api.read_account_snapshot(snap)), "ok");
  EXPECT_EQ(snap.locked_until, 7'000);
  EXPECT_EQ(snap.lockout_max, 7'000);
  EXPECT_EQ(snap.max_position, 100);
  EXPECT_EQ(snap.max_order_size, 50);
  EXPECT_EQ(snap.max_daily_loss, 1'000);
  EXPECT_EQ(snap.lockout_minutes, 4'294'967'295u);
}

// Size limits kept at 8 decimals reach the shards with their scale: a limit of one
// unit refuses two units on instruments of 8 and of 2 size decimals alike, and
// takes one. Limits without a scale stay in each instrument's raw units.
TEST(EngineOrders, SizeLimitsWithAScaleAreOneUnitOfWhateverIsTraded) {
  EngineHandle built = build(2, 1);
  ShardState& shard = built->parts->shards[0];
  int64_t unit[3] = {0, 0, 0};
  for (oms::OmsInstrument& i : shard.oms.instruments) {
    i.instrument.qty_exp = i.instrument.id == 1 ? 8 : 2;
    unit[i.instrument.id] = i.instrument.id == 1 ? 100'000'000 : 100;
  }
  EngineApiHandle api(std::move(built));
  SafetyLimits one;
  one.max_order_size = 100'000'000;  // 1 at 8 decimals
  one.qty_exp = oms::kLimitQtyExp;
  ASSERT_TRUE(api.set_safety_limits(one));
  for (uint32_t id : {1u, 2u}) {
    EXPECT_EQ(refused(api.submit_order_message(order(id, 2 * unit[id]))), R::MaxOrderQty) << id;
    accepted_id(api.submit_order_message(order(id, unit[id])));
  }
  SafetyLimits raw;
  raw.max_order_size = 100'000'000;
  ASSERT_TRUE(api.set_safety_limits(raw));
  accepted_id(api.submit_order_message(order(2, 2 * unit[2])));
}

TEST(EngineOrders, AccountSnapshotGrowsItsListsInRounds) {
  // 60 instruments over two shards: the 30 of shard 0 hold positions; shard 1
  // holds 70 working orders on five instruments.
  EngineApiHandle api(build(60, 2));
  Engine& e = api.engine();
  int64_t position_sum = 0;
  std::vector<uint32_t> shard1;
  for (uint32_t id = 1; id <= 60; ++id) {
    if (e.instrument_shard[id - 1] == 1) {
      if (shard1.size() < 5) shard1.push_back(id);
      continue;
    }
    const int64_t qty = 1 + id % 7;
    accepted_id(api.submit_order_message(order(id, qty, false)));  // filled at once
    position_sum += qty;
  }
  for (int k = 0; k < 70; ++k) accepted_id(api.submit_order_message(order(shard1[k % 5], 1)));

  AccountSnapshot snap;
  ASSERT_EQ(text(api.read_account_snapshot(snap)), "ok");
  // Shard 0's first round asked for 30 rows; the list grew by 30 + 16 and the
  // second round filled it. Shard 1's 35 rows then fit.
  EXPECT_GE(snap.positions.capacity(), 46u);
  ASSERT_EQ(snap.positions.size(), 35u);
  int64_t sum = 0;
  for (const auto& p : snap.positions) sum += p.position;
  EXPECT_EQ(sum, position_sum);
  EXPECT_GE(snap.orders.capacity(), 134u);  // 70 + 64
  ASSERT_EQ(snap.orders.size(), 70u);
  for (const auto& row : snap.orders) EXPECT_EQ(e.instrument_shard[row.instrument_id - 1], 1);

  // A second read reuses the room: no round asks for more.
  const size_t room = snap.positions.capacity();
  const auto* where = snap.positions.data();
  ASSERT_EQ(text(api.read_account_snapshot(snap)), "ok");
  EXPECT_EQ(snap.positions.size(), 35u);
  EXPECT_EQ(snap.positions.capacity(), room);
  EXPECT_EQ(snap.positions.data(), where);
}

// Holds shard `k`'s thread in a command until released; the end of its scope
// releases it and waits until the shard is done with the gate.
struct Stall {
  test::Gate gate;
  Reply<uint32_t> done = reply_new<uint32_t>();
  Stall(Engine& e, size_t k) {
    engine_send_to_shard(e, k, std::make_unique<test::ValueCommand>(0, done, &gate));
    gate.wait_entered();
  }
  ~Stall() {
    gate.release();
    EXPECT_TRUE(reply_wait(*done, std::chrono::seconds(60)));
  }
};

TEST(EngineOrders, SilentShardsWithThreads) {
  EngineApiHandle api(build(4, 2));
  Engine& e = api.engine();
  ASSERT_TRUE(engine_start_threads(e).has_value());
  const uint32_t a = on_shard(e, 0), b = on_shard(e, 1);
  {
    // Both shards held: an order id of no shard is refused without a command.
    Stall s0(e, 0), s1(e, 1);
    EXPECT_EQ(refused(api.submit_order_message(oms::MsgCancel{oms::make_order_id(2, 1)})), R::UnknownOrder);
  }
  {
    Stall s1(e, 1);
    // A shard that does not answer in time refuses as an engine that did not answer.
    const auto late = api.submit_order_message(order(b, 1));
    ASSERT_EQ(refused(late), R::EngineUnavailable);
    EXPECT_EQ(std::get<oms::OmsReject>(*late).a, 0);
    EXPECT_EQ(std::get<oms::OmsReject>(*late).b, 0);
    accepted_id(api.submit_order_message(order(a, 1)));
    // New limits are published and queued for the held shard, which takes them when it runs again.
    EXPECT_EQ(text(api.set_safety_limits({0, 9, 0, 3})), "Timeout");
    EXPECT_EQ(published_safety_limits(*e.oms_shared).max_order_size, 9);
    EXPECT_EQ(text(api.lock_out_until(123)), "Timeout");
    EXPECT_EQ(e.oms_shared->lockout_until.load(), 123);
  }
  {
    Stall s0(e, 0);
    // Held first: the shards after it are told all the same, before anyone waits.
    EXPECT_EQ(text(api.set_safety_limits({0, 8, 0, 3})), "Timeout");
    EXPECT_EQ(published_safety_limits(*e.oms_shared).max_order_size, 8);
  }
  {
    // A lock-out is posted shard by shard: after the first silent one, the next is not asked.
    Stall s0(e, 0), s1(e, 1);
    EXPECT_EQ(text(api.lock_out_until(456)), "Timeout");
    EXPECT_EQ(e.oms_shared->lockout_until.load(), 456);
    std::lock_guard g(e.inboxes[1].queue->lock);
    EXPECT_TRUE(e.inboxes[1].queue->commands.empty());
  }
  AccountSnapshot snap;
  ASSERT_TRUE(test::eventually([&] {
    EXPECT_EQ(text(api.read_account_snapshot(snap)), "ok");
    return snap.orders.size() == 2;
  }));
  for (uint32_t id : {a, b}) {
    const auto r = api.submit_order_message(order(id, 9));
    ASSERT_EQ(refused(r), R::MaxOrderQty) << id;
    EXPECT_EQ(std::get<oms::OmsReject>(*r).a, 8);
  }
  EXPECT_EQ(api.cancel_owner_orders(0, false, 0, true), 2u);
  engine_stop_and_join(e);
  EXPECT_EQ(refused(api.submit_order_message(order(b, 1))), R::EngineUnavailable);
}

TEST(EngineOrders, CancelAllOverThreeShardsWithASilentOne) {
  EngineApiHandle api(build(6, 3));
  Engine& e = api.engine();
  ASSERT_TRUE(engine_start_threads(e).has_value());
  for (size_t k = 0; k < 3; ++k) accepted_id(api.submit_order_message(order(on_shard(e, k), 1)));
  {
    Stall s1(e, 1);
    // Shard 0 accepts, shard 1 stays silent: refused as an engine that did not answer.
    EXPECT_EQ(refused(api.submit_order_message(oms::MsgCancelAll{})), R::EngineUnavailable);
  }
  AccountSnapshot snap;
  EXPECT_TRUE(test::eventually([&] { return api.read_account_snapshot(snap) && snap.orders.empty(); }));
  engine_stop_and_join(e);
}

TEST(EngineOrders, FullOrderRingAnswersBusy) {
  EngineApiHandle api(build(4, 2, 2));
  Engine& e = api.engine();
  ASSERT_TRUE(engine_start_threads(e).has_value());
  const uint32_t a = on_shard(e, 0);
  {
    Stall s0(e, 0);
    EXPECT_EQ(text(api.post_order_message(order(a, 1), tag(1))), "ok");
    EXPECT_EQ(text(api.post_order_message(order(a, 1), tag(1))), "ok");
    EXPECT_EQ(text(api.post_order_message(order(a, 1), tag(1))), "Busy { retry_after_us: 200 }");
    // A cancel-all over every shard stops at the full ring of shard 0.
    EXPECT_EQ(text(api.post_order_message(oms::MsgCancelAll{}, tag(1))), "Busy { retry_after_us: 200 }");
  }
  AccountSnapshot snap;
  EXPECT_TRUE(test::eventually([&] { return api.read_account_snapshot(snap) && snap.orders.size() == 2; }));
  EXPECT_EQ(api.cancel_owner_orders(1, true, a, false), 2u);
  engine_stop_and_join(e);
}

TEST(EngineOrders, ConcurrentLimitSettersLeaveEveryShardWithThePublishedLimits) {
  EngineApiHandle api(build(4, 2));
  Engine& e = api.engine();
  ASSERT_TRUE(engine_start_threads(e).has_value());
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto r = api.set_safety_limits({0, 10 + t, 0, 0});
        EXPECT_TRUE(r) << text(r);
        EXPECT_EQ(text(api.lock_out_until(round)), "ok");
      }
    });
  for (auto& c : callers) c.join();
  const int64_t published = published_safety_limits(*e.oms_shared).max_order_size;
  for (uint32_t id : {on_shard(e, 0), on_shard(e, 1)}) {
    const auto r = api.submit_order_message(order(id, 100));
    ASSERT_EQ(refused(r), R::MaxOrderQty);
    EXPECT_EQ(std::get<oms::OmsReject>(*r).a, published);
  }
  EXPECT_EQ(e.oms_shared->lockout_until.load(), 49);
  engine_stop_and_join(e);
}

}  // namespace
}  // namespace qx::engine
