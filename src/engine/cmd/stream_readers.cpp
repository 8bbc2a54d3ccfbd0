/*
 * Keeps the stream readers of a shard: registers and releases them, attaches them to instruments
 * and fills their snapshot records. A reader's key maps to one of 32 slots, and the slot's bit in
 * each instrument's mask says who follows it; what the instrument streams is worked out again
 * whenever that mask changes. Pending records are flushed before a mask changes, so they go out
 * under the old set of readers. Commands make registry changes at once but queue record fills as
 * pending queries, which run in steps and answer at delivery.
 */
#include "engine/cmd/stream_readers.hpp"

#include <bit>

#include "engine/shard/stream.hpp"

namespace qx::engine {
namespace {

// Visits occupied slots only: m &= m - 1 clears the lowest set bit, so a mask of 0b101 tries slots
// 0 and 2.
std::optional<int> slot_of_key(const ShardState& s, uint64_t key) {
  for (uint32_t m = s.reader_in_use; m != 0; m &= m - 1) {
    const int j = std::countr_zero(m);
    if (s.reader_slots[j].reader_id == key) return j;
  }
  return std::nullopt;
}

core::ApiError unknown_reader(uint64_t key) {
  return core::ApiError::unknown_view(core::ViewId{key});
}

// The initializers are positional, so they must follow the order in which the option fields are
// declared.
ReaderOptions options_of(const ReaderSlot& r) {
  return ReaderOptions{r.order_mode, r.owner, r.interval_ms, r.option_flags, r.mode};
}

// Takes reader slot j off instrument i.
void remove_from_instrument(ShardState& s, uint32_t i, int j) {
  InstrumentState& inst = s.instruments[i];
  // When this reader is the instrument's only one, its open batch is closed before the flush. With
  // j = 2, a mask of 0b0100 qualifies, while 0b0110 leaves another reader for whom the batch goes
  // on.
  if (inst.stream_mask == (1u << j) && inst.record_in_batch) stream_mark_batch_final(s, i);
  flush_pending_records(s);
  inst.stream_mask &= ~(1u << j);
  instrument_stream_flags_update(s, i);
}

// Levels of one side, best first: at most `cap` kept, every live level counted.
uint64_t fill_side(const book::LevelBook& b, uint8_t side, uint32_t cap, std::vector<StreamLevel>& out) {
  // The count goes on past the cap so that the caller learns how much room a full answer needs:
  // with cap 10 and 25 live levels, 10 are kept and 25 is returned. The list must come in empty,
  // because its size is what is compared with the cap.
  uint64_t n = 0;
  book::level_book_walk(b, side, UINT64_MAX, [&](int64_t price, int64_t size) {
    if (size <= 0) return true;
    ++n;
    if (out.size() < cap) out.push_back({price, size, book::level_book_get(b, side, price).orders});
    return true;
  });
  return n;
}

void clear_lists(StreamConsumerRecord& r) {
  r.bids.clear();
  r.asks.clear();
  r.orders.clear();
}

}  // namespace

// Turns a reader's options into interest bits on top of its own option flags. Deep book interest
// always brings plain book interest with it, so code that tests the book bit also covers depth 2
// and above.
uint8_t reader_interest(const ReaderOptions& o) {
  uint8_t f = o.option_flags;
  if (o.depth == 1) f |= kInterestBook;
  if (o.depth >= 2) f |= kInterestBook | kInterestDeepBook;
  if (o.interval_ms != 0) f |= kInterestSampled;
  if (o.order_mode != 0) f |= kInterestOrders;
  return f;
}

void stream_ring_install(ShardState& s, std::shared_ptr<StreamRing> ring) {
  // Readers still holding the replaced ring can see from this flag that its writer is gone.
  // Installing the same ring again must not mark it, hence the comparison.
  if (s.stream_ring && s.stream_ring != ring) s.stream_ring->writer_alive.store(false, std::memory_order_release);
  shard_install_stream(s, std::move(ring));
}

// Rebuilds the instrument's stream settings from its mask and the slots of the readers in it. Call
// it after either has changed; the slot must already be filled when its bit is set, since the
// options are read from there.
void instrument_stream_flags_update(ShardState& s, uint32_t i) {
  InstrumentState& inst = s.instruments[i];
  if (inst.stream_mask == 0) {
    inst.stream_kinds = 0;
    inst.interval_ns = 0;
    inst.book_top.reset();
    return;
  }
  uint8_t flags = 0;
  uint32_t interval_ms = 0;
  for (uint32_t m = inst.stream_mask; m != 0; m &= m - 1) {
    const ReaderSlot& r = s.reader_slots[std::countr_zero(m)];
    flags |= reader_interest(options_of(r));
    // The shortest non-zero interval wins, and 0 means no sampling wanted: readers with 0, 250 and
    // 100 ms give 100 ms, stored as 100,000,000 ns.
    if (r.interval_ms != 0 && (interval_ms == 0 || r.interval_ms < interval_ms)) interval_ms = r.interval_ms;
  }
  // Compares with the previous kinds, so it has to come before they are overwritten. A further
  // book reader joining does not restart the summary.
  const bool book_started = (flags & kInterestBook) && !(inst.stream_kinds & kInterestBook);
  inst.stream_kinds = flags;
  inst.interval_ns = int64_t{interval_ms} * 1'000'000;
  if (book_started) {
    // The book summary starts afresh from the book as it stands.
    inst.book_top = std::make_unique<BookTop>();
    book_top_refill(inst, s.level_scratch);
  }
}

// All refusals come before the first change, so a failed registration leaves slots and masks as
// they were. An id listed twice does no harm, since setting its bit again changes nothing.
ApiResult<StreamStart> stream_reader_register(ShardState& s, uint64_t key, const ReaderOptions& o,
                                              std::shared_ptr<spsc::WakeSignal> wake,
                                              const std::vector<uint32_t>& ids) {
  if (!s.stream_ring) return std::unexpected(core::ApiError::invalid("stream ring not installed"));
  for (uint32_t id : ids)
    if (!shard_slot_of(s, id)) return std::unexpected(core::ApiError::unknown_instrument(id));
  if (slot_of_key(s, key)) return std::unexpected(core::ApiError::invalid("stream already registered"));
  if (s.reader_in_use == UINT32_MAX) return std::unexpected(core::ApiError::too_many_views());
  // Takes the lowest free slot: 0b1011 gives 2. The full-mask test above must come first, because
  // 32 set bits would give slot 32, past the end of the mask.
  const int j = std::countr_one(s.reader_in_use);
  flush_pending_records(s);
  ReaderSlot& r = s.reader_slots[j];
  r = ReaderSlot{key, std::move(wake), o.depth, o.option_flags, o.order_mode, o.owner, o.interval_ms};
  s.reader_in_use |= 1u << j;
  for (uint32_t id : ids) {
    const uint32_t i = *shard_slot_of(s, id);
    s.instruments[i].stream_mask |= 1u << j;
    instrument_stream_flags_update(s, i);
  }
  return StreamStart{s.stream_ring, s.stream_pos};
}

ApiResult<void> reader_add_instrument(ShardState& s, uint64_t key, uint32_t id) {
  const auto j = slot_of_key(s, key);
  if (!j) return std::unexpected(unknown_reader(key));
  const auto i = shard_slot_of(s, id);
  if (!i) return std::unexpected(core::ApiError::unknown_instrument(id));
  InstrumentState& inst = s.instruments[*i];
  // Adding an instrument the reader already follows succeeds without a flush or a rebuild.
  if (!(inst.stream_mask >> *j & 1)) {
    flush_pending_records(s);
    inst.stream_mask |= 1u << *j;
    instrument_stream_flags_update(s, *i);
  }
  return {};
}

ApiResult<void> reader_drop_instrument(ShardState& s, uint64_t key, uint32_t id) {
  const auto j = slot_of_key(s, key);
  if (!j) return std::unexpected(unknown_reader(key));
  const auto i = shard_slot_of(s, id);
  if (!i) return std::unexpected(core::ApiError::unknown_instrument(id));
  // Dropping an instrument the reader does not follow is a success that changes nothing.
  if (s.instruments[*i].stream_mask >> *j & 1) remove_from_instrument(s, *i, *j);
  return {};
}

// Detaches the reader from its instruments, refuses its queued work and frees the slot. The ring
// is returned only when asked for and when no reader is left; otherwise success carries a null
// pointer.
ApiResult<std::shared_ptr<StreamRing>> reader_release(ShardState& s, uint64_t key, bool hand_back) {
  const auto j = slot_of_key(s, key);
  if (!j) return std::unexpected(unknown_reader(key));
  for (uint32_t i = 0; i < s.instruments.size(); ++i)
    if (s.instruments[i].stream_mask >> *j & 1) remove_from_instrument(s, i, *j);
  pending_work_refuse_reader(s, key, unknown_reader(key));
  s.reader_slots[*j] = ReaderSlot{};
  s.reader_in_use &= ~(1u << *j);
  // Clearing the wake bit too keeps the slot's next holder from inheriting a wake meant for this
  // reader.
  s.reader_wake_mask &= ~(1u << *j);
  if (!hand_back || s.reader_in_use != 0 || !s.stream_ring) return std::shared_ptr<StreamRing>{};
  flush_pending_records(s);
  // The shard gives up its ring here, so registrations are refused until a ring is installed
  // again.
  return std::exchange(s.stream_ring, nullptr);
}

// Measures first and copies second. If the caller's capacities are too small, it succeeds with
// empty lists and the room needed, leaving the other fields unfilled, so the caller must check
// both room fields before using the record.
ApiResult<void> stream_fill_reader_slot(ShardState& s, uint64_t key, StreamConsumerRecord& r) {
  const auto j = slot_of_key(s, key);
  if (!j) return std::unexpected(unknown_reader(key));
  const auto i = shard_slot_of(s, r.instrument_id);
  if (!i) return std::unexpected(core::ApiError::unknown_instrument(r.instrument_id));
  const ReaderSlot& reader = s.reader_slots[*j];
  InstrumentState& inst = s.instruments[*i];
  r.orders_room_needed = 0;
  r.levels_room_needed = 0;
  clear_lists(r);
  const oms::OmsPositionSnapshot pos = oms::oms_position_snapshot(s.oms, inst.instrument_id);
  // Counts the instrument's working orders whoever owns them, so for a reader limited to one owner
  // this is an upper bound: 12 working orders against a capacity of 8 ask for 12, even if only 3
  // would be listed.
  if (reader.order_mode != 0 && pos.working_count > r.order_capacity) r.orders_room_needed = pos.working_count;
  if (reader.mode == 2 && r.level_capacity > 0) {
    const book::LevelBook& b = inst.book.view();
    const uint64_t nb = fill_side(b, 0, r.level_capacity, r.bids);
    const uint64_t na = fill_side(b, 1, r.level_capacity, r.asks);
    const uint64_t most = std::max(nb, na);
    // One capacity serves both sides, so the deeper one decides: 30 bids and 45 asks against a
    // capacity of 40 ask for 45.
    if (most > r.level_capacity) r.levels_room_needed = static_cast<uint32_t>(std::min<uint64_t>(most, UINT32_MAX));
  }
  if (r.orders_room_needed != 0 || r.levels_room_needed != 0) {
    clear_lists(r);
    return {};
  }
  // Pending records go out before the ring position is noted, so that position and the state
  // copied below belong to the same point in the stream.
  flush_pending_records(s);
  r.position = pos;
  r.last_trade_price = inst.last_trade_price;
  r.last_trade_side = inst.last_trade_side;
  r.ring_position = s.stream_ring ? s.stream_pos - 1 : 0;
  const bool has_data = instrument_has_data(inst);
  r.session_delta = has_data ? inst.session_delta : 0;
  r.session_day = has_data ? inst.session_day : 0;
  r.session_start_ns = has_data && inst.session_start_ns != kUnset ? inst.session_start_ns : 0;
  r.last_event_ns = inst.last_exch_ns;
  r.gap_count = static_cast<uint32_t>(inst.gap_count);
  r.cancel_count = inst.cancel_count;
  r.stale = inst.stale;
  if (reader.order_mode != 0) {
    std::vector<oms::OrderRow>& rows = s.row_scratch;
    rows.clear();
    oms::oms_list_open_orders(s.oms, inst.instrument_id, rows);
    for (const oms::OrderRow& row : rows)
      if (reader.order_mode != 1 || static_cast<uint16_t>(row.owner >> 48) == reader.owner) r.orders.push_back(row);
    rows.clear();
  }
  return {};
}

namespace {

// Fills the records of `list` one per step.
struct ListFill {
  std::vector<StreamConsumerRecord> list;
  size_t cursor = 0;
  uint64_t key = 0;

  // Fills at most one record per call and returns true once the list is done, at once for an empty
  // list. A record that fails does not stop the rest; its room fields are zeroed so that values it
  // arrived with are not taken for a request for more room.
  bool step(ShardState& s) {
    if (cursor < list.size()) {
      StreamConsumerRecord& r = list[cursor];
      if (!stream_fill_reader_slot(s, key, r)) r.orders_room_needed = r.levels_room_needed = 0;
      ++cursor;
    }
    return cursor >= list.size();
  }
};

// Fills the first records of a reader that is already registered, then answers with the stream
// start and the records together.
class RegistrationFill final : public PendingQuery {
 public:
  RegistrationFill(Registration answer, uint64_t key, Reply<ApiResult<Registration>> reply)
      : start_(std::move(answer.start)), reply_(std::move(reply)) {
    fill_.list = std::move(answer.records);
    fill_.key = key;
  }
  std::optional<int64_t> estimate(const ShardState& s) const override {
    if (fill_.cursor >= fill_.list.size()) return std::nullopt;
    return reader_fill_cost(s, fill_.list[fill_.cursor].instrument_id, fill_.key);
  }
  bool step(ShardState& s) override { return fill_.step(s); }
  void deliver(ShardState& s) override {
    reply_->set(Registration{std::move(start_), std::move(fill_.list)});
    // With the requester gone, the reader is released again so that its slot and mask bits are not
    // held for nobody. The ring stays with the shard because no hand-back is asked for.
    if (requester_gone(*reply_)) (void)reader_release(s, fill_.key, false);  // nobody reads it
  }
  void complete_stopped() override { refuse(core::ApiError::engine_stopped()); }
  void refuse(core::ApiError e) override { reply_->set(std::unexpected(std::move(e))); }
  uint64_t reader_key() const override { return fill_.key; }

 private:
  StreamStart start_;
  ListFill fill_;
  Reply<ApiResult<Registration>> reply_;
};

// Fills one record in a single step. The record travels back in the answer on failure as well,
// with the error beside it; too little room is not an error and shows only in the record's room
// fields.
class SingleFill final : public PendingQuery {
 public:
  SingleFill(StreamConsumerRecord r, uint64_t key, Reply<ConsumerFill> reply)
      : r_(std::move(r)), key_(key), reply_(std::move(reply)) {}
  std::optional<int64_t> estimate(const ShardState& s) const override {
    return reader_fill_cost(s, r_.instrument_id, key_);
  }
  bool step(ShardState& s) override {
    if (auto ok = stream_fill_reader_slot(s, key_, r_); !ok) error_ = ok.error();
    return true;
  }
  void deliver(ShardState&) override { reply_->set(ConsumerFill{std::move(r_), std::move(error_)}); }
  void complete_stopped() override { refuse(core::ApiError::engine_stopped()); }
  void refuse(core::ApiError e) override { reply_->set(ConsumerFill{std::move(r_), std::move(e)}); }
  uint64_t reader_key() const override { return key_; }

 private:
  StreamConsumerRecord r_;
  uint64_t key_;
  Reply<ConsumerFill> reply_;
  std::optional<core::ApiError> error_;
};

// Fills a list for one reader and answers when the last record is done. Failures of single records
// are not reported, and a refusal answers with the error alone, without the records.
class BatchFill final : public PendingQuery {
 public:
  BatchFill(std::vector<StreamConsumerRecord> list, uint64_t key,
            Reply<ApiResult<std::vector<StreamConsumerRecord>>> reply)
      : reply_(std::move(reply)) {
    fill_.list = std::move(list);
    fill_.key = key;
  }
  std::optional<int64_t> estimate(const ShardState& s) const override {
    if (fill_.cursor >= fill_.list.size()) return std::nullopt;
    return reader_fill_cost(s, fill_.list[fill_.cursor].instrument_id, fill_.key);
  }
  bool step(ShardState& s) override { return fill_.step(s); }
  void deliver(ShardState&) override { reply_->set(std::move(fill_.list)); }
  void complete_stopped() override { refuse(core::ApiError::engine_stopped()); }
  void refuse(core::ApiError e) override { reply_->set(std::unexpected(std::move(e))); }
  uint64_t reader_key() const override { return fill_.key; }

 private:
  ListFill fill_;
  Reply<ApiResult<std::vector<StreamConsumerRecord>>> reply_;
};

}  // namespace

void RegisterReaderCommand::execute(ShardState& s) {
  // The ring goes in first because registration needs one. It stays installed even when the
  // registration is then refused.
  if (ring) stream_ring_install(s, std::move(ring));
  auto start = stream_reader_register(s, key, options, std::move(wake), instruments);
  if (!start) {
    reply->set(std::unexpected(start.error()));
    return;
  }
  if (records.empty()) {
    reply->set(Registration{std::move(*start), {}});
    return;
  }
  // The reader is registered before the fill is queued, so the fill can find it by key. The reply
  // moves along and is answered by the query from here on.
  pending_work_push(s, std::make_unique<RegistrationFill>(Registration{std::move(*start), std::move(records)}, key,
                                                          std::move(reply)));
}
void RegisterReaderCommand::complete_stopped() {
  reply->set(std::unexpected(core::ApiError::engine_stopped()));
}

void FillConsumerCommand::execute(ShardState& s) {
  if (add_instrument != 0) {
    // The instrument is attached before the fill is queued, and a failure here answers at once and
    // gives the record back.
    if (auto ok = reader_add_instrument(s, key, record.instrument_id); !ok) {
      reply->set(ConsumerFill{std::move(record), ok.error()});
      return;
    }
  }
  pending_work_push(s, std::make_unique<SingleFill>(std::move(record), key, std::move(reply)));
}
void FillConsumerCommand::complete_stopped() {
  reply->set(ConsumerFill{std::move(record), core::ApiError::engine_stopped()});
}

void FillConsumersCommand::execute(ShardState& s) {
  pending_work_push(s, std::make_unique<BatchFill>(std::move(records), key, std::move(reply)));
}
void FillConsumersCommand::complete_stopped() {
  reply->set(std::unexpected(core::ApiError::engine_stopped()));
}

void ReaderDropInstrumentCommand::execute(ShardState& s) {
  reply->set(reader_drop_instrument(s, key, instrument_id));
}
void ReaderDropInstrumentCommand::complete_stopped() {
  reply->set(std::unexpected(core::ApiError::engine_stopped()));
}

void ReleaseReaderCommand::execute(ShardState& s) {
  reply->set(reader_release(s, key, hand_back != 0));
}
void ReleaseReaderCommand::complete_stopped() {
  reply->set(std::unexpected(core::ApiError::engine_stopped()));
}

}  // namespace qx::engine
