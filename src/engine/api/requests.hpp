#pragma once
// Requests the engine handle sends to several shards or in rounds: an
// order-management message to a range of shards, the rounds that fill one
// stream consumer, and the release of a stream reader on every shard.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cmd/command.hpp"
#include "engine/cmd/stream_readers.hpp"
#include "engine/runtime/commands.hpp"

namespace qx::engine {

// A consumer fill asks at most this many times for more room.
inline constexpr int kConsumerFillRounds = 8;

// Sends a copy of `m` to each shard of [first, end) with its own reply slot;
// all are sent before anyone waits. The slots come back in shard order.
std::vector<Reply<oms::OmsReply>> engine_send_order_to_shards(Engine& e, size_t first, size_t end,
                                                              const oms::OmsMessage& m);

// Waits 250 ms for an order answer; the slot is not parked (the answer is small).
std::optional<oms::OmsReply> reply_wait_order(ReplySlot<oms::OmsReply>& slot);

// Fills `consumer` (its instrument id names the instrument) on the shard that
// holds it, first adding the instrument to reader `key` when `add_instrument`
// is set. Rounds repeat while the shard asks for more room, at most eight;
// each waits 2 s. On time-out the caller is left with an empty consumer; on
// an error the record the shard gave back is put in its place.
ApiResult<void> engine_fill_stream_consumer(Engine& e, uint64_t key, StreamConsumerRecord& consumer,
                                            bool add_instrument);

// Sends the release of reader `key` to every shard (the ring is handed back
// when `hand_back`); the caller holds its streams lock around this send so
// releases reach the shards in the order of the table's changes.
std::vector<Reply<ApiResult<std::shared_ptr<StreamRing>>>> engine_send_release_stream(Engine& e, uint64_t key,
                                                                                      bool hand_back);
// Waits 2 s for each shard in turn (parking what times out) and closes every
// ring writer handed back. Errors and silent shards are passed over.
void engine_finish_release_stream(Engine& e, const std::vector<Reply<ApiResult<std::shared_ptr<StreamRing>>>>& slots);

}  // namespace qx::engine
