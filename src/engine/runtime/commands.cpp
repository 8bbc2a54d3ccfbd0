#include "engine/runtime/commands.hpp"

#include <algorithm>
#include <thread>

#include "engine/cmd/orders.hpp"

namespace qx::engine {

namespace {

// An owner release run on the caller's thread: the shard's own order path,
// answered with the number of orders cancelled.
void run_order_entry_locally(ShardState& s, OrderQueueEntry& entry) {
  if (entry.release) {
    const OwnerRelease& r = *entry.release;
    const uint32_t n = shard_release_owner(s, r.owner, r.filter != 0, r.instrument_id, r.all_orders != 0);
    if (r.reply) r.reply->set(n);
    return;
  }
  // The request tag counts here as on the shard thread: owners touch only their own orders.
  oms::OmsReply reply = shard_handle_ring_order(s, entry.message, entry.client_word);
  if (entry.reply) entry.reply->set(std::move(reply));
}

}  // namespace

void engine_complete_queued_stopped(ShardControlQueue& q) {
  std::vector<std::unique_ptr<EngineCommand>> taken;
  {
    std::lock_guard g(q.lock);
    taken.swap(q.commands);
  }
  for (auto& c : taken) c->complete_stopped();
}

void engine_send_to_shard(Engine& e, size_t shard, std::unique_ptr<EngineCommand> command) {
  // A command that will never run gets its stop answer at once, so its requester
  // never waits out a deadline on a stopped engine.
  if (e.stopped.load(std::memory_order_acquire)) return command->complete_stopped();
  if (!e.running.load(std::memory_order_acquire)) {
    std::unique_lock g(e.engine_lock);
    switch (e.run) {
      case RunState::Local: {
        // Held through the whole execution: local mode runs one command at a time.
        ShardState& s = e.parts->shards[shard];
        command->execute(s);
        shard_run_queries_unbudgeted(s);
        return;
      }
      case RunState::Stopped:
        return command->complete_stopped();
      case RunState::Running:
        break;
    }
  }
  const ShardInbox& inbox = e.inboxes[shard];
  shard_send_command(*inbox.queue, *inbox.wake, std::move(command));
  // The stop may have come between the check above and the queueing, after the
  // shard's last look at its inbox and the stop's own: whoever sees the stop
  // answers what is left (each command once, under the inbox lock).
  if (e.stopped.load(std::memory_order_seq_cst)) engine_complete_queued_stopped(*inbox.queue);
}

std::expected<void, core::ApiError> engine_push_order_request(Engine& e, size_t shard, OrderQueueEntry request) {
  if (!e.running.load(std::memory_order_acquire) || e.stopped.load(std::memory_order_acquire)) {
    std::unique_lock g(e.engine_lock);
    switch (e.run) {
      case RunState::Local:
        run_order_entry_locally(e.parts->shards[shard], request);
        return {};
      case RunState::Stopped:
        return std::unexpected(core::ApiError::engine_stopped());
      case RunState::Running:
        break;
    }
  }
  if (!e.order_rings[shard].push(std::move(request)))
    return std::unexpected(core::ApiError::busy(core::kShardBusyRetryUs));
  e.inboxes[shard].wake->notify();
  return {};
}

void engine_park_reply(Engine& e, std::shared_ptr<void> slot, bool timed_out) {
  std::lock_guard g(e.parked_replies.lock);
  std::vector<std::shared_ptr<void>>& list = e.parked_replies.slots;
  if (timed_out) list.push_back(std::move(slot));
  // Only the list holds it: the shard answered or dropped its command.
  std::erase_if(list, [](const std::shared_ptr<void>& p) { return p.use_count() < 2; });
}

std::map<uint8_t, std::vector<std::pair<uint32_t, uint32_t>>> group_instruments_by_shard(
    const Engine& e, const std::vector<uint32_t>& ids) {
  std::map<uint8_t, std::vector<std::pair<uint32_t, uint32_t>>> out;
  for (uint32_t k = 0; k < ids.size(); ++k) out[e.instrument_shard[ids[k] - 1]].emplace_back(ids[k], k);
  return out;
}

}  // namespace qx::engine
