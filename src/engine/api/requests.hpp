#pragma once
// Requests the engine handle sends to several shards or in rounds: an
// order-management message to a range of shards, the rounds that fill one
// stream consumer, and the release of a stream reader on every shard.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cmd/command.hpp"
#include "engine/cmd/history_forward.hpp"
#include "engine/cmd/stream_readers.hpp"
#include "engine/runtime/commands.hpp"

namespace qx::engine {

// The failure of an engine request, as its result.
inline std::unexpected<core::ApiError> fail(core::ApiError e) {
  return std::unexpected(std::move(e));
}

// Reserves and touches the room a shard will copy into, so its thread takes
// no page fault and allocates nothing while it fills.
template <class T>
void prefault(std::vector<T>& v, size_t room) {
  if (v.capacity() < room) v.reserve(room);
  v.resize(v.capacity());
  v.clear();
}

// A consumer fill asks at most this many times for more room.
inline constexpr int kConsumerFillRounds = 8;

// Grows every list of `c` the shard found too small to 1.25 times the room it
// asked for, touching it now, and clears the counts. The headroom lets a book
// that keeps growing between two fills fit the next one.
void stream_reader_prefault(StreamConsumerRecord& c);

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

// Removes stream `key` from the registry and releases its reader on every
// shard (handing the rings back when no stream is left), waiting 2 s per
// shard. UnknownView when the registry has no such stream.
ApiResult<void> engine_release_stream(Engine& e, uint64_t key);

// A fresh consumer record of instrument `id` with the initial room the
// reader options ask for.
StreamConsumerRecord stream_consumer_new(const ReaderOptions& o, uint32_t id);

// A recorded-history read through the shard of its instrument: overview
// (load kind 16, 2 s), a read of the query's own kind (2 s) or book heat
// (load kind 17, 20 s). `q` answers `slot` itself (the loader, or the shard
// when the read cannot go on). An instrument id outside the table is refused
// before anything is sent.
enum class HistoryRead : uint8_t { Overview, Detail, Heat };
template <class Answer>
ApiResult<Answer> engine_history_read(Engine& e, HistoryRead kind, std::unique_ptr<HistoryQuery> q,
                                      const Reply<ApiResult<Answer>>& slot) {
  const uint32_t id = q->instrument_id;
  const auto shard = engine_shard_of(e, id);
  if (!shard) return std::unexpected(core::ApiError::unknown_instrument(id));
  const Op op = kind == HistoryRead::Overview ? Op::HistoryKind16
                : kind == HistoryRead::Heat   ? Op::HistoryKind17
                                              : Op::HistoryRequest;
  engine_send_to_shard(e, *shard, std::make_unique<HistoryForwardCommand>(op, std::move(q)));
  std::optional<ApiResult<Answer>> a = reply_wait(*slot, kind == HistoryRead::Heat ? kHeatReplyWait : kShardReplyWait);
  if (!a) return std::unexpected(core::ApiError::timeout());
  return std::move(*a);
}

}  // namespace qx::engine
