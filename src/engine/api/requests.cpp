/*
 * Carries order messages and stream upkeep to the shards and collects their answers. A stream's
 * consumer record starts with small rooms, then travels to its instrument's shard and back,
 * growing between rounds by what the shard asked for. A release takes the stream out of the
 * registry and sends its commands under the registry lock, but waits for the answers after letting
 * the lock go.
 */
#include "engine/api/requests.hpp"

#include <algorithm>
#include <utility>

namespace qx::engine {

std::vector<Reply<oms::OmsReply>> engine_send_order_to_shards(Engine& e, size_t first, size_t end,
                                                              const oms::OmsMessage& m) {
  return engine_send_to_shards<oms::OmsReply>(e, first, end, [&](size_t, const Reply<oms::OmsReply>& slot) {
    return std::make_unique<OrderMessageCommand>(m, slot);
  });
}

// Empty when the shard misses the deadline; order_answers_fold turns that into the refusal
// EngineUnavailable.
std::optional<oms::OmsReply> reply_wait_order(ReplySlot<oms::OmsReply>& slot) {
  return reply_wait(slot, kLightReplyWait);
}

namespace {

// Adds a quarter to the need and never shrinks: capacity 1024 stays for a need of 800 (1000
// wanted) and becomes 1250 for 1000. The sum is 64-bit so that a huge need is capped instead of
// wrapping.
uint32_t with_headroom(uint32_t capacity, uint32_t needed) {
  const uint64_t want = std::max<uint64_t>(capacity, uint64_t{needed} + needed / 4);
  return static_cast<uint32_t>(std::min<uint64_t>(want, UINT32_MAX));
}

}  // namespace

void stream_reader_prefault(StreamConsumerRecord& c) {
  c.level_capacity = with_headroom(c.level_capacity, c.levels_room_needed);
  c.order_capacity = with_headroom(c.order_capacity, c.orders_room_needed);
  prefault(c.bids, c.level_capacity);
  prefault(c.asks, c.level_capacity);
  prefault(c.orders, c.order_capacity);
  // Cleared so that a non-zero need in the next answer is a new request, which is what keeps the
  // fill loop going.
  c.levels_room_needed = 0;
  c.orders_room_needed = 0;
}

ApiResult<void> engine_fill_stream_consumer(Engine& e, uint64_t key, StreamConsumerRecord& consumer,
                                            bool add_instrument) {
  const uint32_t id = consumer.instrument_id;
  const auto shard_of = engine_shard_of(e, id);
  if (!shard_of) return std::unexpected(core::ApiError::unknown_instrument(core::InstrumentId{id}));
  const size_t shard = *shard_of;
  for (int round = 1; round <= kConsumerFillRounds; ++round) {
    const bool room_asked = consumer.orders_room_needed != 0 || consumer.levels_room_needed != 0;
    // A joining instrument is sent once even when no room is asked, since the shard must learn of
    // it; otherwise a record that asks for nothing needs no command.
    if (!room_asked && !(round == 1 && add_instrument)) return {};
    if (room_asked) stream_reader_prefault(consumer);
    auto c = std::make_unique<FillConsumerCommand>();
    c->add_instrument = add_instrument ? 1 : 0;
    c->key = key;
    c->reply = reply_new<ConsumerFill>();
    // The command owns the lists while the shard works on them. After a timeout the caller is
    // therefore left with an empty record, whereas an answered error still brings the record back.
    c->record = std::exchange(consumer, StreamConsumerRecord{});
    auto slot = c->reply;
    engine_send_to_shard(e, shard, std::move(c));
    std::optional<ConsumerFill> answer = reply_wait_parked(e, slot, kShardReplyWait);
    if (!answer) return std::unexpected(core::ApiError::timeout());
    consumer = std::move(answer->record);
    if (answer->error) return std::unexpected(std::move(*answer->error));
  }
  return {};
}

std::vector<Reply<ApiResult<std::shared_ptr<StreamRing>>>> engine_send_release_stream(Engine& e, uint64_t key,
                                                                                      bool hand_back) {
  using Answer = ApiResult<std::shared_ptr<StreamRing>>;
  return engine_send_to_shards<Answer>(e, 0, e.shard_count(), [&](size_t, const Reply<Answer>& slot) {
    auto c = std::make_unique<ReleaseReaderCommand>();
    c->hand_back = hand_back ? 1 : 0;
    c->key = key;
    c->reply = slot;
    return c;
  });
}

void engine_finish_release_stream(Engine& e, const std::vector<Reply<ApiResult<std::shared_ptr<StreamRing>>>>& slots) {
  for (auto& answer : reply_wait_each(e, slots, kShardReplyWait)) {
    // Skips a shard that timed out, answered an error or returned no ring.
    if (!answer || !*answer || !**answer) continue;
    // The shard let go of its writer: readers see that no record will follow.
    (**answer)->writer_alive.store(false, std::memory_order_release);
  }
}

ApiResult<void> engine_release_stream(Engine& e, uint64_t key) {
  std::vector<Reply<ApiResult<std::shared_ptr<StreamRing>>>> slots;
  {
    std::lock_guard g(e.streams.lock);
    if (e.streams.entries.erase(key) == 0) return std::unexpected(core::ApiError::unknown_view(core::ViewId{key}));
    const bool last = e.streams.entries.empty();
    // Rings are asked back only with the last stream. Deciding that and sending under one lock
    // keeps other holders of the lock from changing the registry in between.
    slots = engine_send_release_stream(e, key, last);
    if (last) e.streams.any_stream = false;
  }
  engine_finish_release_stream(e, slots);
  // The registry let go of the stream either way; a stopped engine says so.
  if (e.stopped.load(std::memory_order_acquire)) return std::unexpected(core::ApiError::engine_stopped());
  return {};
}

StreamConsumerRecord stream_consumer_new(const ReaderOptions& o, uint32_t id) {
  StreamConsumerRecord r;
  r.instrument_id = id;
  // Starting rooms only; a zero room allocates nothing up front and grows if the shard asks.
  r.order_capacity = o.order_mode != 0 ? 64 : 0;
  r.level_capacity = o.depth == 2 ? 1024 : 0;
  prefault(r.orders, r.order_capacity);
  prefault(r.bids, r.level_capacity);
  prefault(r.asks, r.level_capacity);
  return r;
}

}  // namespace qx::engine
