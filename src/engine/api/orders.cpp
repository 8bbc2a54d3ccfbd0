// Orders, positions and safety limits through the engine. Orders live in the
// order management of the shard that owns their instrument; an order id
// names that shard in its top byte. Messages that cannot be routed are
// refused here, before any shard is asked.
#include "engine/api/orders.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/api/engine_api.hpp"
#include "engine/api/requests.hpp"
#include "engine/runtime/commands.hpp"

namespace qx::engine {

namespace {

bool stopped(const Engine& e) {
  return e.stopped.load(std::memory_order_acquire);
}

OrderRoute by_instrument(const Engine& e, uint32_t id) {
  if (const auto shard = engine_shard_of(e, id)) return *shard;
  return oms::RejectReason::UnknownInstrument;
}

OrderRoute by_order(const Engine& e, uint64_t order_id) {
  const uint8_t shard = oms::order_id_owner(order_id);
  if (shard >= e.shard_count()) return oms::RejectReason::UnknownOrder;
  return shard;
}

// The instrument id a message names, for the refusal that carries it.
uint32_t named_instrument(const oms::OmsMessage& m) {
  return std::visit(
      [](const auto& msg) -> uint32_t {
        using M = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<M, oms::MsgNew>) {
          return msg.request.instrument_id;
        } else if constexpr (std::is_same_v<M, oms::MsgNewBracket> || std::is_same_v<M, oms::MsgNewWithExits>) {
          return msg.entry.instrument_id;
        } else if constexpr (requires { msg.instrument_id; }) {
          return msg.instrument_id;
        } else {
          return 0;
        }
      },
      m);
}

// The shards a routed message goes to, in order.
std::pair<size_t, size_t> shard_range(const Engine& e, const OrderRoute& r) {
  if (const auto* one = std::get_if<uint8_t>(&r)) return {*one, size_t{*one} + 1};
  return {0, e.shard_count()};
}

// One lock for every engine of the process: limits are set rarely, and the
// publish and the sends to the shards of two callers must not interleave, or
// a shard could keep the limits that were published first.
std::mutex& limits_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

OrderRoute order_message_route(const Engine& e, const oms::OmsMessage& m) {
  return std::visit(
      [&](const auto& msg) -> OrderRoute {
        using M = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<M, oms::MsgProtect> || std::is_same_v<M, oms::MsgCancelLeg>) {
          return oms::RejectReason::NoRoute;
        } else if constexpr (std::is_same_v<M, oms::MsgCancel> || std::is_same_v<M, oms::MsgReplace>) {
          return by_order(e, msg.id);
        } else if constexpr (std::is_same_v<M, oms::MsgCancelAll>) {
          if (msg.has_instrument == 0) return RouteAllShards{};
          return by_instrument(e, msg.instrument_id);
        } else {
          return by_instrument(e, named_instrument(m));
        }
      },
      m);
}

oms::OmsReply order_answers_fold(const std::vector<std::optional<oms::OmsReply>>& a) {
  oms::OmsReply result = oms::OmsAccepted{};
  for (const std::optional<oms::OmsReply>& answer : a) {
    result = answer ? *answer : order_refusal(oms::RejectReason::EngineUnavailable);
    if (std::holds_alternative<oms::OmsReject>(result)) break;
  }
  return result;
}

SafetyLimits published_safety_limits(const oms::SharedAccount& a) {
  const oms::AccountLimits l = oms::shared_read_limits(a);
  const int64_t minutes = std::clamp<int64_t>(l.lockout_minutes, 0, std::numeric_limits<uint32_t>::max());
  return SafetyLimits{l.max_position, l.max_order_qty, l.max_daily_loss, static_cast<uint32_t>(minutes)};
}

ApiResult<oms::OmsReply> EngineApiHandle::submit_order_message(const oms::OmsMessage& m) {
  Engine& e = *e_;
  // Nothing was sent, so a retry cannot duplicate anything.
  if (stopped(e)) return order_refusal(oms::RejectReason::EngineUnavailable);
  const OrderRoute route = order_message_route(e, m);
  if (const auto* refused = std::get_if<oms::RejectReason>(&route)) return order_refusal(*refused);
  const auto [first, end] = shard_range(e, route);
  // Every shard's answer is awaited, also once the outcome is settled: a
  // cancel-all has then been carried out on every shard that answered. A shard
  // that does not answer in time refuses it as an engine that did not answer.
  std::vector<std::optional<oms::OmsReply>> answers;
  for (const Reply<oms::OmsReply>& slot : engine_send_order_to_shards(e, first, end, m))
    answers.push_back(reply_wait_order(*slot));
  return order_answers_fold(answers);
}

ApiResult<void> EngineApiHandle::post_order_message(const oms::OmsMessage& m, uint64_t tag) {
  Engine& e = *e_;
  if (stopped(e)) return fail(core::ApiError::engine_stopped());
  const OrderRoute route = order_message_route(e, m);
  if (const auto* refused = std::get_if<oms::RejectReason>(&route)) {
    switch (*refused) {
      case oms::RejectReason::NoRoute:
        return fail(core::ApiError::invalid("a linked stop and target is for a live venue account"));
      case oms::RejectReason::UnknownOrder:
        return fail(core::ApiError::invalid("unknown order id"));
      default:
        return fail(core::ApiError::unknown_instrument(named_instrument(m)));
    }
  }
  const auto [first, end] = shard_range(e, route);
  // Requests already in earlier shards' rings stay there when a later push fails.
  for (size_t shard = first; shard < end; ++shard) {
    OrderQueueEntry request;
    request.message = m;
    request.client_word = tag;
    if (auto pushed = engine_push_order_request(e, shard, std::move(request)); !pushed) return fail(pushed.error());
  }
  return {};
}

ApiResult<uint32_t> EngineApiHandle::cancel_owner_orders(uint16_t owner, bool one_instrument, uint32_t instrument_id,
                                                         bool include_all) {
  Engine& e = *e_;
  if (stopped(e)) return fail(core::ApiError::engine_stopped());
  size_t first = 0, end = e.shard_count();
  if (one_instrument) {
    auto shard = shard_of(instrument_id);
    if (!shard) return fail(shard.error());
    first = *shard;
    end = first + 1;
  }
  std::vector<std::shared_ptr<ReplySlot<uint32_t>>> slots;
  for (size_t shard = first; shard < end; ++shard) {
    OrderQueueEntry request;
    OwnerRelease& r = request.release.emplace();
    r.filter = one_instrument ? 1 : 0;
    r.instrument_id = instrument_id;
    r.owner = owner;
    r.all_orders = include_all ? 1 : 0;
    r.reply = std::make_shared<ReplySlot<uint32_t>>();
    slots.push_back(r.reply);
    if (auto pushed = engine_push_order_request(e, shard, std::move(request)); !pushed) return fail(pushed.error());
  }
  uint32_t total = 0;
  for (const auto& slot : slots) {
    const std::optional<uint32_t> n = reply_wait(*slot, kShardReplyWait);
    if (!n) return fail(core::ApiError::timeout());
    total += *n;  // wraps, as the 32-bit count it is
  }
  return total;
}

ApiResult<void> EngineApiHandle::read_account_snapshot(AccountSnapshot& snapshot) {
  Engine& e = *e_;
  if (stopped(e)) return fail(core::ApiError::engine_stopped());
  auto acc = std::make_unique<PositionAccumulator>();
  acc->positions = std::move(snapshot.positions);
  acc->orders = std::move(snapshot.orders);
  acc->positions.clear();  // the room stays
  acc->orders.clear();
  snapshot.positions.clear();
  snapshot.orders.clear();
  for (size_t shard = 0; shard < e.shard_count(); ++shard) {
    for (int round = 0; round < kSnapshotRounds; ++round) {
      // The shard appends only within the room it is told of: it never allocates.
      acc->position_capacity = acc->positions.capacity();
      acc->order_capacity = acc->orders.capacity();
      auto slot = reply_new<std::unique_ptr<PositionAccumulator>>();
      engine_send_to_shard(e, shard, std::make_unique<PositionsCommand>(std::move(acc), slot));
      std::optional<std::unique_ptr<PositionAccumulator>> a = reply_wait_parked(e, slot, kShardReplyWait);
      if (!a || !*a) return fail(core::ApiError::timeout());  // the lists stay with the parked command
      acc = std::move(*a);
      if (acc->positions_needed == 0 && acc->orders_needed == 0) break;
      if (acc->positions.capacity() < acc->positions_needed)
        acc->positions.reserve(acc->positions_needed + kSnapshotPositionSlack);
      if (acc->orders.capacity() < acc->orders_needed) acc->orders.reserve(acc->orders_needed + kSnapshotOrderSlack);
    }
  }
  snapshot.positions = std::move(acc->positions);
  snapshot.orders = std::move(acc->orders);
  snapshot.lockout_max = acc->lockout_until == std::numeric_limits<int64_t>::min() ? 0 : acc->lockout_until;
  snapshot.realised_total = acc->realised_total;
  snapshot.unrealised_total = acc->unrealised_total;
  snapshot.locked_until = e.oms_shared->lockout_until.load(std::memory_order_acquire);
  const SafetyLimits l = published_safety_limits(*e.oms_shared);
  snapshot.max_position = l.max_position;
  snapshot.max_order_size = l.max_order_size;
  snapshot.max_daily_loss = l.max_daily_loss;
  snapshot.lockout_minutes = l.lockout_minutes;
  return {};
}

ApiResult<SafetyLimits> EngineApiHandle::set_safety_limits(const SafetyLimits& limits) {
  Engine& e = *e_;
  if (stopped(e)) return fail(core::ApiError::engine_stopped());
  std::vector<Reply<bool>> slots;
  {
    // Published and sent to every shard before anyone waits: a shard that is
    // slow to confirm still takes the new limits from its inbox, so the
    // published values and the shards' never stay apart.
    std::lock_guard g(limits_lock());
    oms::shared_write_limits(*e.oms_shared, oms::AccountLimits{limits.max_position, limits.max_order_size,
                                                               limits.max_daily_loss, limits.lockout_minutes});
    slots = engine_send_to_shards<bool>(e, 0, e.shard_count(), [&](size_t, const Reply<bool>& slot) {
      return std::make_unique<SafetyLimitsCommand>(limits, slot);
    });
  }
  for (const Reply<bool>& slot : slots)
    if (!reply_wait(*slot, kLightReplyWait)) return fail(core::ApiError::timeout());
  return published_safety_limits(*e.oms_shared);
}

ApiResult<int64_t> EngineApiHandle::lock_out_until(int64_t t_ns) {
  Engine& e = *e_;
  if (stopped(e)) return fail(core::ApiError::engine_stopped());
  std::atomic<int64_t>& until = e.oms_shared->lockout_until;
  int64_t seen = until.load(std::memory_order_acquire);
  while (!until.compare_exchange_weak(seen, std::max(seen, t_ns), std::memory_order_acq_rel)) {
  }
  // Each shard posts its positions in turn; the shards after a silent one are not told.
  for (size_t shard = 0; shard < e.shard_count(); ++shard) {
    auto slot = reply_new<bool>();
    engine_send_to_shard(e, shard, std::make_unique<PostPositionsCommand>(slot));
    if (!reply_wait(*slot, kLightReplyWait)) return fail(core::ApiError::timeout());
  }
  return std::max(seen, t_ns);
}

}  // namespace qx::engine
