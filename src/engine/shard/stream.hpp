#pragma once
// Stream records: the 120-byte records a shard writes per instrument while it
// applies a batch and flushes into its stream ring once per batch end.
//
// Record layout (little-endian, the payload of one broadcast slot):
//   0   i64  time_ns        the instrument's newest event time when written
//   8   i64  batch_recv_ns  receive time of the shard's newest streamed event
//   16  11 x i64 payload    by kind (StreamRecordKind below)
//   104 u32  instrument_id
//   108 u8   kind           StreamRecordKind
//   109 u8   sub            side for kinds 1, 3, 4, 8; order side for 9..15
//   110 u8   flags          bit 0: the instrument's last record of the batch;
//                           bit 3: event flag bit 2; bits 1..7 otherwise by kind
//   111 u8   levels         trades: prices the aggressor order took so far (<= 255)
//   112 u16  owner_hi       order events: top 16 bits of the owner word
//   114 u8   venue
//   115 u8   code           by kind
//   116 u32  status         feed status: the status code
#include <cstdint>

#include "book/level_book.hpp"
#include "engine/shard/shard_state.hpp"

namespace qx::engine {

enum class StreamRecordKind : uint8_t {
  Trade = 1,
  BookTop = 2,
  BookLevel = 3,
  BookEvent = 4,
  Interval = 5,
  Session = 6,
  FeedStatus = 7,
  Gap = 8,
  OrderNew = 9,
  OrderRejected = 10,
  OrderFill = 11,
  OrderCancelled = 12,
  OrderChanged = 13,
  StopTriggered = 14,
  SystemCancelled = 15,
  Position = 16,
  // A position record an order message posts (flatten, reverse, cancel-all,
  // new limits, a lock-out), whether or not the position changed.
  PositionAction = 17,
};

inline constexpr uint8_t kStreamTrades = 1;
inline constexpr uint8_t kStreamBookTop = 2;
inline constexpr uint8_t kStreamLevels = 4;
inline constexpr uint8_t kStreamOrders = 8;

// The eleven payload words of a record.
inline int64_t record_word(const core::StreamRecord& r, int i) {
  int64_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(&r) + 16 + 8 * i, 8);
  return w;
}

// Moves the pending records into the stream ring, or to the record sink while
// one is set (dropped without either), and advances the flush generation.
void flush_pending_records(ShardState& s);

// Writers used while an event is applied.
struct TradeRecordInput {
  int64_t price, qty, passive_size, aggressor_qty, exch_ns;
  uint64_t trade_id;
  uint32_t row, aggressor_id;
  uint16_t prices;
  uint8_t side, in_session, inferred;
};
void stream_emit_trade(ShardState& s, uint32_t i, const TradeRecordInput& t);
// prev_refills: refill count handed in before this change (UINT32_MAX: none).
void stream_emit_book_level(ShardState& s, uint32_t i, const book::LevelChange& c, uint32_t prev_refills,
                            uint32_t orders, bool removed);
void stream_emit_book_event(ShardState& s, uint32_t i, uint8_t code, uint8_t side, uint64_t id, bool snapshot);
void stream_emit_interval(ShardState& s, uint32_t i, int64_t prev_exch_ns);
void stream_emit_session(ShardState& s, uint32_t i, int64_t prev_day);
void stream_emit_feed_status(ShardState& s, uint32_t i, uint64_t code, int64_t value);
void stream_emit_gap(ShardState& s, uint32_t i, uint8_t side, uint64_t first_missing, int64_t next_seen);
// `reason` (payload word 0) says why a position went out without a change:
// 0 a change, 5 new safety limits, 6 a new engine-wide lock-out. Words 1 to 6:
// position, cost (low, high), realised, open profit, working orders; word 8
// (byte 80) the order management's trading day and word 9 (byte 88) the
// account's profit within that day (oms_account_day_profit).
void stream_emit_position(ShardState& s, uint32_t i, uint8_t reason = 0);

// A record of instrument i made outside the market-event path (order
// handling): the common fields filled as for every record; appended like them.
core::StreamRecord stream_record_new(const ShardState& s, uint32_t i, StreamRecordKind kind);
// Sets the eleven kind-specific words of a record (offsets 16 to 103).
void stream_set_words(core::StreamRecord& r, const int64_t (&w)[11]);
void stream_record_append(ShardState& s, uint32_t i, const core::StreamRecord& r);

// Keeps the ten-level summary in step with one level change (while fresh).
void book_top_apply_level(InstrumentState& inst, uint8_t side, int64_t price, int64_t size, uint32_t orders);
// Rebuilds the summary from the book.
void book_top_refill(InstrumentState& inst, std::vector<std::pair<int64_t, book::BookLevel>>& scratch);

// End-of-batch work of one instrument with a stream mask.
void stream_instrument_batch_end(ShardState& s, uint32_t i);
// Marks the instrument's newest record of the batch final.
void stream_mark_batch_final(ShardState& s, uint32_t i);
// Records written outside a market batch (order work, posted positions) form
// a batch of their own: `begin` starts collecting the instruments that write,
// `end` marks each one's last record final and flushes.
void stream_begin_record_batch(ShardState& s);
void stream_end_record_batch(ShardState& s);
// Turns what order management produced into order-event records (or keeps
// them while no reader is registered) and refreshes `has_orders` of instrument i.
void stream_emit_order_events(ShardState& s, uint32_t i);

}  // namespace qx::engine
