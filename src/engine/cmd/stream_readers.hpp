#pragma once
// Stream readers on a shard: up to 32 readers of the shard's stream ring,
// each following some of the shard's instruments. The union of a reader's
// wishes (book depth, order records, sampling) decides which records the
// shard writes for an instrument. A reader that joins late asks for consumer
// fills: a consistent picture of one instrument (book levels, working orders,
// position, times) with the ring position it corresponds to, so that it goes
// on reading the ring without a gap.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cmd/command.hpp"

namespace qx::engine {

using StreamRing = spsc::BroadcastRing<core::StreamRecord>;

// Interest flag bits the shard gives meaning to (the others come from the
// reader's option flags as they stand).
inline constexpr uint8_t kInterestBook = 2;
inline constexpr uint8_t kInterestDeepBook = 4;
inline constexpr uint8_t kInterestOrders = 8;
inline constexpr uint8_t kInterestSampled = 16;

struct ReaderOptions {
  uint16_t order_mode = 0;  // 0 none, 1 the working orders of `owner`, else all
  uint16_t owner = 0;
  uint32_t interval_ms = 0;  // 0: not sampled
  uint8_t option_flags = 0;
  uint8_t depth = 0;  // 0 no book, 1 best level, 2 or more deeper levels
};
// What one reader asks of the instruments it follows. Combined with OR: a
// sum would carry option bits into the shard's own bits.
uint8_t reader_interest(const ReaderOptions& o);

struct StreamLevel {
  int64_t price = 0;
  int64_t qty = 0;
  uint32_t count = 0;  // resting orders at the price
};

// A picture of one instrument filled in place. The lists hold at most their
// capacity; when a list has no room, the room needed is set and every list is
// left empty (the requester enlarges and asks again).
struct StreamConsumerRecord {
  oms::OmsPositionSnapshot position;
  int64_t last_trade_price = 0;
  uint8_t last_trade_side = 255;  // 255: no trade yet
  std::vector<StreamLevel> bids, asks;
  uint32_t level_capacity = 0;  // per side; 0: no book wanted
  uint64_t ring_position = 0;   // newest record in the ring when filled; 0 without a ring
  int64_t session_delta = 0, session_day = 0, session_start_ns = 0;  // zeros before any data
  int64_t last_event_ns = 0;
  std::vector<oms::OrderRow> orders;
  uint32_t order_capacity = 0;
  uint32_t instrument_id = 0;  // input: the instrument to fill
  uint32_t gap_count = 0;
  uint32_t cancel_count = 0;
  uint32_t orders_room_needed = 0;
  uint32_t levels_room_needed = 0;
  uint8_t stale = 0;
};

// Where a reader starts: the ring and the index of the first record it reads.
struct StreamStart {
  std::shared_ptr<StreamRing> ring;
  uint64_t next_index = 0;
};

// Installs the ring the shard's records go to; an earlier ring is told its writer is gone.
void stream_ring_install(ShardState& s, std::shared_ptr<StreamRing> ring);
// Registers a reader of the instruments `ids` (checks first, so a refusal changes nothing).
ApiResult<StreamStart> stream_reader_register(ShardState& s, uint64_t key, const ReaderOptions& o,
                                              std::shared_ptr<spsc::WakeSignal> wake, const std::vector<uint32_t>& ids);
ApiResult<void> reader_add_instrument(ShardState& s, uint64_t key, uint32_t id);
// The reader stops following the instrument (done also when it did not follow it).
ApiResult<void> reader_drop_instrument(ShardState& s, uint64_t key, uint32_t id);
// Frees the reader's slot and refuses its parked fills. With `hand_back` and
// no reader left the ring comes back (with every record written so far in it).
ApiResult<std::shared_ptr<StreamRing>> reader_release(ShardState& s, uint64_t key, bool hand_back);
// Recomputes the instrument's interest flags and sampling interval from its readers.
void instrument_stream_flags_update(ShardState& s, uint32_t slot);
ApiResult<void> stream_fill_reader_slot(ShardState& s, uint64_t key, StreamConsumerRecord& r);

// 15: installs the ring when one comes, registers the reader and answers at
// once, or after the initial consumer records were filled one per step.
struct Registration {
  StreamStart start;
  std::vector<StreamConsumerRecord> records;
};
struct RegisterReaderCommand final : ShardCommand {
  ReaderOptions options;
  uint64_t key = 0;
  std::shared_ptr<StreamRing> ring;  // none: the shard's ring stays
  std::shared_ptr<spsc::WakeSignal> wake;
  Reply<ApiResult<Registration>> reply;
  std::vector<uint32_t> instruments;
  std::vector<StreamConsumerRecord> records;  // initial consumer records to fill

  Op op() const override { return Op::RegisterReader; }
  void execute(ShardState& s) override;
  void complete_stopped() override;
};

// 16: one consumer fill, after adding the record's instrument to the reader when asked.
// An error comes back with the record.
struct ConsumerFill {
  StreamConsumerRecord record;
  std::optional<core::ApiError> error;
};
struct FillConsumerCommand final : ShardCommand {
  uint8_t add_instrument = 0;
  uint64_t key = 0;
  Reply<ConsumerFill> reply;
  StreamConsumerRecord record;

  Op op() const override { return Op::FillConsumer; }
  void execute(ShardState& s) override;
  void complete_stopped() override;
};

// 17: a batch of consumer fills, one record per step.
struct FillConsumersCommand final : ShardCommand {
  uint64_t key = 0;
  Reply<ApiResult<std::vector<StreamConsumerRecord>>> reply;
  std::vector<StreamConsumerRecord> records;

  Op op() const override { return Op::FillConsumers; }
  void execute(ShardState& s) override;
  void complete_stopped() override;
};

// 18
struct ReaderDropInstrumentCommand final : ShardCommand {
  uint32_t instrument_id = 0;
  uint64_t key = 0;
  Reply<ApiResult<void>> reply;

  Op op() const override { return Op::ReaderDropInstrument; }
  void execute(ShardState& s) override;
  void complete_stopped() override;
};

// 19: the answer carries the ring when it was handed back (else none).
struct ReleaseReaderCommand final : ShardCommand {
  uint8_t hand_back = 0;
  uint64_t key = 0;
  Reply<ApiResult<std::shared_ptr<StreamRing>>> reply;

  Op op() const override { return Op::ReleaseReader; }
  void execute(ShardState& s) override;
  void complete_stopped() override;
};

}  // namespace qx::engine
