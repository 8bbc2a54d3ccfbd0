#pragma once
// How a request reaches a shard and its answer comes back. Commands go into
// the shard's inbox (unbounded, one short lock); order requests go into the
// shard's bounded order-request ring, and a full ring is refused with Busy.
// The caller waits on the command's reply slot with a deadline; a slot whose
// requester gave up is parked until the shard lets go of it. An engine whose
// threads were never started runs every command on the caller's thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/api.hpp"
#include "engine/runtime/engine.hpp"

namespace qx::engine {

// Deadlines of the waits.
inline constexpr std::chrono::milliseconds kLightReplyWait{250};  // one light answer
inline constexpr std::chrono::seconds kShardReplyWait{2};         // a data answer, per shard
inline constexpr std::chrono::seconds kHeatReplyWait{20};         // the book-heat history read

// Hands a command to shard `shard`: executed at once on the caller's thread in
// local mode, appended to the shard's inbox while threads run, answered at once
// with its stop answer when the engine stopped (also when the stop came while it
// was being queued).
void engine_send_to_shard(Engine& e, size_t shard, std::unique_ptr<EngineCommand> command);
// Takes every command out of a stopped shard's inbox and gives each its stop answer.
void engine_complete_queued_stopped(ShardControlQueue& q);

// Puts an order request into shard `shard`'s ring. Local mode runs it at
// once; a stopped engine refuses it with EngineStopped; a full ring refuses it
// with Busy (retry after 200 µs). A refused request is dropped with its reply.
std::expected<void, core::ApiError> engine_push_order_request(Engine& e, size_t shard, OrderQueueEntry request);

// Parks `slot` when the wait timed out, then releases every parked slot nobody
// else holds any more.
void engine_park_reply(Engine& e, std::shared_ptr<void> slot, bool timed_out);

// Waits up to `wait` for the shard's answer and takes it out of the slot. On
// time-out the slot is marked abandoned: a later answer is stored but wakes nobody.
template <class T>
std::optional<T> reply_wait(ReplySlot<T>& slot, std::chrono::nanoseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock g(slot.lock);
  for (;;) {
    if (slot.answer) {
      std::optional<T> out = std::move(slot.answer);
      slot.answer.reset();
      return out;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      slot.requester_gone = true;
      return std::nullopt;
    }
    // Read under the lock: an answer stored after this counts one more.
    const uint32_t seen = slot.wait_counter.load(std::memory_order_acquire);
    g.unlock();
    slot.sleep(seen, deadline - now);
    g.lock();
  }
}

// The same, then the slot is parked when no answer came.
template <class T>
std::optional<T> reply_wait_parked(Engine& e, const std::shared_ptr<ReplySlot<T>>& slot,
                                   std::chrono::nanoseconds wait) {
  std::optional<T> out = reply_wait(*slot, wait);
  engine_park_reply(e, slot, !out);
  return out;
}

// Sends one command to each shard of [first, end), made by
// `make(shard, slot)` around a fresh reply slot; all are sent before anyone
// waits. Returns the slots in shard order.
template <class Answer, class Make>
std::vector<std::shared_ptr<ReplySlot<Answer>>> engine_send_to_shards(Engine& e, size_t first, size_t end, Make make) {
  std::vector<std::shared_ptr<ReplySlot<Answer>>> slots;
  slots.reserve(end > first ? end - first : 0);
  for (size_t k = first; k < end; ++k) {
    auto slot = std::make_shared<ReplySlot<Answer>>();
    engine_send_to_shard(e, k, make(k, slot));
    slots.push_back(std::move(slot));
  }
  return slots;
}

// Waits for each slot in turn, `per_shard` each, parking those that time out.
template <class Answer>
std::vector<std::optional<Answer>> reply_wait_each(Engine& e,
                                                   const std::vector<std::shared_ptr<ReplySlot<Answer>>>& slots,
                                                   std::chrono::nanoseconds per_shard) {
  std::vector<std::optional<Answer>> out;
  out.reserve(slots.size());
  for (const auto& slot : slots) out.push_back(reply_wait_parked(e, slot, per_shard));
  return out;
}

// For each listed instrument id, (id, position in the list) under its shard;
// shards ascending, each list in input order. Ids must be valid.
std::map<uint8_t, std::vector<std::pair<uint32_t, uint32_t>>> group_instruments_by_shard(
    const Engine& e, const std::vector<uint32_t>& ids);

}  // namespace qx::engine
