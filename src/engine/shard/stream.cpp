/*
 * Builds a shard's stream records and collects them in one pending buffer, which goes out to the
 * record sink or stream ring when it fills or a record batch ends. Trade and book-level records
 * are filled in place there; the other kinds are put together on the stack and copied in. Each
 * append notes the record's index and the current flush generation on its instrument, so the
 * end-of-batch step can tell whether that record can still be flagged. Alongside runs a ten-level
 * book summary, patched on level changes, rebuilt when it loses track and published when its words
 * change. At batch end the order matters: position, then book top, then the final mark.
 */
#include "engine/shard/stream.hpp"

#include "engine/shard/broadcast_write.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qx::engine {
namespace {

// Adds and clamps to the 64-bit range instead of wrapping. Overflow needs two operands of the same
// sign, so the sign of b alone picks the limit: INT64_MAX + 1 stays INT64_MAX, and INT64_MIN + -1
// stays INT64_MIN.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// INT64_MIN has no positive counterpart in 64 bits, so it maps to INT64_MAX; a plain negation
// would overflow. Every other value negates exactly.
int64_t sat_neg(int64_t a) {
  return a == INT64_MIN ? INT64_MAX : -a;
}

// Fills the common fields of instrument i's record.
void fill_base(core::StreamRecord& r, const ShardState& s, const InstrumentState& inst, StreamRecordKind kind) {
  r.time = inst.last_exch_ns;
  r.word1 = s.batch_recv_ns;
  r.instrument = inst.instrument_id;
  r.kind = static_cast<uint8_t>(kind);
  // Assigned, not OR-ed: writers add their own flag bits with |= after this has run, or the bits
  // would be lost.
  r.flags = s.record_flags;
  r.venue = inst.instrument.venue == core::VenueCode::None ? 0 : static_cast<uint8_t>(inst.instrument.venue);
}

// A record with the common fields of instrument i filled and a zero payload.
core::StreamRecord record_base(const ShardState& s, const InstrumentState& inst, StreamRecordKind kind) {
  core::StreamRecord r{};
  fill_base(r, s, inst, kind);
  return r;
}

}  // namespace

// The eleven words take 88 bytes from offset 16, so the copy ends just before the instrument id at
// 104. Kinds with fewer fields pass a zero-initialised array, which leaves their unused words at
// 0.
void stream_set_words(core::StreamRecord& r, const int64_t (&w)[11]) {
  std::memcpy(reinterpret_cast<char*>(&r) + 16, w, sizeof(w));
}

namespace {

// Word k (0 to 10) of a record's payload, written in place.
void put_word(core::StreamRecord& r, int k, int64_t v) {
  std::memcpy(reinterpret_cast<char*>(&r) + 16 + 8 * k, &v, sizeof v);
}

// Runs after the record is in the buffer, since the index is taken as size - 1. The index means
// something only together with the flush generation: once flush_count moves on, the buffer has
// been emptied and the same index belongs to another record. In list mode the instrument is also
// queued once for stream_end_record_batch, with in_record_list keeping out duplicates.
[[gnu::always_inline]] inline void note_appended(ShardState& s, uint32_t i, InstrumentState& inst) {
  inst.last_record_index = static_cast<uint32_t>(s.pending_records.size() - 1);
  inst.last_record_flush = s.flush_count;
  inst.record_in_batch = 1;
  s.reader_wake_mask |= inst.stream_mask;
  if (s.record_list_mode == 1 && !inst.in_record_list) {
    inst.in_record_list = 1;
    s.record_list.push_back(i);
  }
}

// Appends one record of instrument i to the pending buffer.
void record_append(ShardState& s, uint32_t i, const core::StreamRecord& r) {
  // A full buffer is flushed before the push, not after, so the new record gets index 0 in the new
  // flush generation and can still be flagged at batch end.
  if (s.pending_records.size() >= kPendingRecordsCapacity) [[unlikely]]
    flush_pending_records(s);
  s.pending_records.push_back(r);
  note_appended(s, i, s.instruments[i]);
}

// A new record of instrument i at the end of the pending buffer, its common
// fields filled and a zero payload, for the caller to fill in place: a record
// put together on the stack and copied in reads its own fresh stores back in
// wider pieces than they were written, which stalls every copy. Inlined into
// the writers of the event path: the register saves of a call cost nearly a third of it.
[[gnu::always_inline]] inline core::StreamRecord& record_emplace(ShardState& s, uint32_t i, StreamRecordKind kind) {
  InstrumentState& inst = s.instruments[i];
  if (s.pending_records.size() >= kPendingRecordsCapacity) [[unlikely]]
    flush_pending_records(s);
  // Copied from a blank record rather than cleared: a clear of this size is
  // a string store, whose start-up costs more than the copy.
  static const core::StreamRecord blank{};
  // The reference holds only until the next append or flush, so the caller fills the record before
  // anything else writes to the buffer.
  core::StreamRecord& r = s.pending_records.emplace_back(blank);
  fill_base(r, s, inst, kind);
  note_appended(s, i, inst);
  return r;
}

// Gives the flag with the given bit set for a stale instrument and 0 otherwise; the callers pass
// bit 4, which is the value 16.
uint8_t stale_bit(const InstrumentState& inst, int bit) {
  return inst.stale ? static_cast<uint8_t>(1u << bit) : 0;
}

// The ten words of a book-top record from the summary.
void book_top_words(const BookTop& t, int64_t (&w)[10]) {
  int64_t sum5[2] = {0, 0}, sum10[2] = {0, 0};
  for (int side = 0; side < 2; ++side) {
    const BookTop::Side& sd = t.side[side];
    // Sums kept in locals: summed in the array, every step waited on the
    // previous step's store. The sum over ten goes on from the sum over five,
    // which is the same chain of additions.
    const int n = sd.count;
    // With seven levels of sizes 1 to 7, the first loop gives 1+2+3+4+5 = 15 and the second
    // carries on from there with 6 and 7 to 28. With five levels or fewer the second loop does
    // nothing and both sums are equal.
    const int n5 = n < 5 ? n : 5;
    int64_t s5 = 0;
    for (int k = 0; k < n5; ++k) s5 = sat_add(s5, sd.sizes[k]);
    int64_t s10 = s5;
    for (int k = n5; k < n; ++k) s10 = sat_add(s10, sd.sizes[k]);
    sum5[side] = s5;
    sum10[side] = s10;
  }
  const BookTop::Side& b = t.side[0];
  const BookTop::Side& a = t.side[1];
  w[0] = b.count ? b.prices[0] : 0;
  w[1] = b.count ? b.sizes[0] : 0;
  // Ask prices are kept negated in the summary, so they are turned back here. An empty side writes
  // 0 for price, size and orders.
  w[2] = a.count ? sat_neg(a.prices[0]) : 0;
  w[3] = a.count ? a.sizes[0] : 0;
  w[4] = sum5[0];
  w[5] = sum5[1];
  w[6] = sum10[0];
  w[7] = sum10[1];
  w[8] = b.count ? b.orders[0] : 0;
  w[9] = a.count ? a.orders[0] : 0;
}

// The ten best levels of each side of the instrument's book, from the book itself.
void book_top_collect(const InstrumentState& inst, BookTop& t,
                      std::vector<std::pair<int64_t, book::BookLevel>>& scratch) {
  for (uint8_t side = 0; side < 2; ++side) {
    book_top_clear_side(t, side);
    scratch.clear();
    book::level_book_collect(inst.book.view(), side, 10, scratch);
    BookTop::Side& sd = t.side[side];
    for (const auto& [price, level] : scratch) {
      // The side's arrays have ten slots, so the loop stops at ten whatever the scratch list
      // holds.
      if (sd.count == 10) break;
      // Negating asks makes the best price the largest key on both sides: asks 101, 102 are stored
      // as -101, -102, in descending order like bids. book_top_apply_level relies on this to
      // handle both sides with one comparison.
      sd.prices[sd.count] = side == 1 ? sat_neg(price) : price;
      sd.sizes[sd.count] = level.size;
      sd.orders[sd.count] = level.orders;
      ++sd.count;
    }
  }
}

// Takes the ten summary words and leaves the eleventh at 0. The extra flags let
// stream_mark_batch_final write a record that already carries the end-of-batch mark.
void write_book_top(ShardState& s, uint32_t i, const int64_t (&top)[10], uint8_t extra_flags) {
  InstrumentState& inst = s.instruments[i];
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::BookTop);
  int64_t w[11] = {};
  std::copy(top, top + 10, w);
  stream_set_words(r, w);
  r.flags |= stale_bit(inst, 4) | extra_flags;
  record_append(s, i, r);
}

}  // namespace

void flush_pending_records(ShardState& s) {
  std::vector<core::StreamRecord>& pending = s.pending_records;
  // An empty buffer returns without advancing flush_count, so a flush with nothing to send doesn't
  // start a new generation.
  if (pending.empty()) return;
  // The sink takes precedence when both a sink and a ring are set.
  if (s.record_sink) {
    s.record_sink->take(pending, s.stream_pos);
    s.stream_pos += pending.size();
  } else if (s.stream_ring) {
    broadcast_write_all<core::StreamRecord>(*s.stream_ring, s.stream_pos, pending);
  }
  pending.clear();
  // Must follow the clear in step: every index saved on an instrument refers to the old contents,
  // and the new generation is what tells stream_mark_batch_final not to use it.
  ++s.flush_count;
}

void stream_emit_trade(ShardState& s, uint32_t i, const TradeRecordInput& t) {
  InstrumentState& inst = s.instruments[i];
  // Best bid and ask are read from the book as it stands at this call, so the caller's order of
  // book update and trade record decides which prices go out. An empty side gives 0 for price and
  // size.
  const auto bb = inst.book.best_bid(), ba = inst.book.best_ask();
  core::StreamRecord& r = record_emplace(s, i, StreamRecordKind::Trade);
  put_word(r, 0, t.price);
  put_word(r, 1, t.qty);
  put_word(r, 2, t.passive_size);
  put_word(r, 3, t.aggressor_qty);
  put_word(r, 4, bb ? bb->first : 0);
  put_word(r, 5, ba ? ba->first : 0);
  put_word(r, 6, bb ? bb->second : 0);
  put_word(r, 7, ba ? ba->second : 0);
  put_word(r, 8, static_cast<int64_t>(t.trade_id));
  put_word(r, 9, t.exch_ns);
  // Two 32-bit values share word 10: the row in the low half, the aggressor id in the high half.
  // Row 5 with id 2 gives 2 * 2^32 + 5 = 8589934597.
  put_word(r, 10, static_cast<int64_t>(uint64_t{t.row} | uint64_t{t.aggressor_id} << 32));
  r.side = t.side;
  r.flags |= (t.in_session ? 2 : 0) | (t.inferred ? 4 : 0) | stale_bit(inst, 4);
  // Clamped before narrowing to a byte: 300 prices are written as 255, where a bare cast would
  // give 44.
  r.aux = static_cast<uint8_t>(std::min<uint16_t>(t.prices, 255));
}

void stream_emit_book_level(ShardState& s, uint32_t i, const book::LevelChange& c, uint32_t prev_refills,
                            uint32_t orders, bool removed) {
  InstrumentState& inst = s.instruments[i];
  // Only the best prices count here, not their levels (0 for an empty side).
  const std::optional<int64_t> best_bid = inst.book.best_price(0), best_ask = inst.book.best_price(1);
  const int64_t bid = best_bid.value_or(0), ask = best_ask.value_or(0);
  uint32_t refills = 0;
  int64_t hidden = 0;
  const int64_t* range = inst.icebergs.range[c.side];
  // The range, inclusive at both ends, is a cheap test ahead of the cell lookup. Outside it, or
  // with no cell found, refills and hidden stay 0.
  if (range[0] <= c.price && c.price <= range[1]) {
    if (const TradeCell* cell = trade_cell_find(inst, c.side, c.price)) {
      refills = cell->refills;
      hidden = cell->hidden;
    }
  }
  // INT64_MAX stands for an empty side. It also tells a reader that a 0 best price on the changed
  // side means no level there rather than a price of 0.
  int64_t distance = INT64_MAX;
  // The distance counts away from the best price on the changed side: best bid 100 and price 97
  // give 3, best ask 103 and price 105 give 2. It is negative when the price is better than the
  // best.
  if (const std::optional<int64_t>& best = c.side == 0 ? best_bid : best_ask) {
    // The difference clamped to the 64-bit range.
    const int64_t a = c.side == 0 ? *best : c.price, b = c.side == 0 ? c.price : *best;
    // a - b overflows upwards only when b is negative and downwards only when b is positive, so
    // the sign of b picks the limit.
    if (__builtin_sub_overflow(a, b, &distance)) distance = b < 0 ? INT64_MAX : INT64_MIN;
  }
  core::StreamRecord& r = record_emplace(s, i, StreamRecordKind::BookLevel);
  put_word(r, 0, c.price);
  put_word(r, 1, c.new_size);
  put_word(r, 2, c.old_size);
  put_word(r, 3, c.traded);
  put_word(r, 4, orders);
  put_word(r, 5, bid);
  put_word(r, 6, ask);
  put_word(r, 7, refills);
  put_word(r, 8, hidden);
  put_word(r, 9, distance);
  r.side = c.side;
  // Bit 128 reports that refills rose over the count handed in, as from 2 to 3. The UINT32_MAX
  // marker is tested first, so a call without a previous count leaves the bit clear.
  r.flags |= stale_bit(inst, 4) | (c.snapshot ? 32 : 0) | (c.far ? 64 : 0) |
             (prev_refills != UINT32_MAX && refills > prev_refills ? 128 : 0);
  r.aux2 = static_cast<uint8_t>((removed ? 1 : 0) | (c.best_changed ? 2 : 0));
}

void stream_emit_book_event(ShardState& s, uint32_t i, uint8_t code, uint8_t side, uint64_t id, bool snapshot) {
  InstrumentState& inst = s.instruments[i];
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::BookEvent);
  int64_t w[11] = {0, 0, static_cast<int64_t>(id)};
  stream_set_words(r, w);
  r.side = side;
  r.flags |= snapshot ? 32 : 0;
  r.aux2 = code;
  record_append(s, i, r);
}

void stream_emit_interval(ShardState& s, uint32_t i, int64_t prev_exch_ns) {
  InstrumentState& inst = s.instruments[i];
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::Interval);
  // The remainder takes the sign of the time, so a negative one is moved up to make the start
  // round down. With a 60 s interval, a time of -10 s gives -10, then 50, and a start of -60 s.
  // interval_ns must not be 0.
  int64_t rem = inst.last_exch_ns % inst.interval_ns;
  if (rem < 0) rem += inst.interval_ns;
  int64_t w[11] = {inst.last_exch_ns - rem, inst.interval_ns / 1'000'000, prev_exch_ns};
  stream_set_words(r, w);
  record_append(s, i, r);
}

void stream_emit_session(ShardState& s, uint32_t i, int64_t prev_day) {
  InstrumentState& inst = s.instruments[i];
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::Session);
  int64_t w[11] = {inst.session_day, 0, inst.session_start_ns, inst.session_end_ns, prev_day};
  stream_set_words(r, w);
  record_append(s, i, r);
}

void stream_emit_feed_status(ShardState& s, uint32_t i, uint64_t code, int64_t value) {
  InstrumentState& inst = s.instruments[i];
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::FeedStatus);
  int64_t w[11] = {0, 0, value};
  stream_set_words(r, w);
  r.flags |= stale_bit(inst, 4);
  // Codes over 32 bits are capped at UINT32_MAX rather than truncated. The field is signed, so
  // that cap reads back as -1.
  r.status = static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(code, UINT32_MAX)));
  record_append(s, i, r);
}

void stream_emit_gap(ShardState& s, uint32_t i, uint8_t side, uint64_t first_missing, int64_t next_seen) {
  InstrumentState& inst = s.instruments[i];
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::Gap);
  int64_t w[11] = {0, 0, static_cast<int64_t>(first_missing), next_seen};
  stream_set_words(r, w);
  r.side = side;
  record_append(s, i, r);
}

void stream_emit_position(ShardState& s, uint32_t i, uint8_t reason) {
  InstrumentState& inst = s.instruments[i];
  const oms::OmsPositionSnapshot p = oms::oms_position_snapshot(s.oms, inst.instrument_id);
  core::StreamRecord r = record_base(s, inst, StreamRecordKind::Position);
  // The cost is split into two words, low half first, using unsigned arithmetic so that the bits
  // pass unchanged. A cost of 2^64 + 5 gives low 5 and high 1.
  const auto cost = static_cast<unsigned __int128>(p.cost);
  int64_t w[11] = {reason,
                   p.position,
                   static_cast<int64_t>(static_cast<uint64_t>(cost)),
                   static_cast<int64_t>(static_cast<uint64_t>(cost >> 64)),
                   p.realised,
                   p.unrealised,
                   static_cast<int64_t>(p.working_count),
                   0,
                   s.oms.trading_day,
                   oms::oms_account_day_profit(s.oms)};
  stream_set_words(r, w);
  record_append(s, i, r);
  // Remembered as last sent: stream_instrument_batch_end compares against these two and would
  // otherwise write the same position again at every batch end.
  inst.last_unrealised = p.unrealised;
  inst.last_position = p.position;
}

// Works on the sorted keys, best first, and needs inst.book_top to be set. The book must already
// hold the change: when a full side loses its tenth level, the search below reads the book and
// would find the removed price again.
void book_top_apply_level(InstrumentState& inst, uint8_t side, int64_t price, int64_t size, uint32_t orders) {
  BookTop& t = *inst.book_top;
  // A summary that isn't fresh is left alone, since book_top_refill rebuilds it from the book
  // before it is next published.
  if (!t.fresh) return;
  BookTop::Side& sd = t.side[side];
  const int64_t key = side == 1 ? sat_neg(price) : price;
  // Worse than the tenth level of a full side, so the summary doesn't change. This also keeps c at
  // 9 or below for a full side.
  if (sd.count == 10 && key < sd.prices[9]) return;
  int c = 0;
  while (c < sd.count && sd.prices[c] > key) ++c;
  if (c < sd.count && sd.prices[c] == key) {
    if (size > 0) {
      sd.sizes[c] = size;
      sd.orders[c] = orders;
      return;
    }
    // Taken before the count drops. A side with fewer than ten levels already listed all there
    // were, so a removal leaves nothing to fetch; a full side may have more levels behind it.
    const bool was_full = sd.count == 10;
    for (int k = c; k + 1 < sd.count; ++k) {
      sd.prices[k] = sd.prices[k + 1];
      sd.sizes[k] = sd.sizes[k + 1];
      sd.orders[k] = sd.orders[k + 1];
    }
    --sd.count;
    sd.prices[sd.count] = kUnset;
    sd.sizes[sd.count] = 0;
    sd.orders[sd.count] = 0;
    if (!was_full) return;
    // The tenth level is beyond the ninth: look for it one price unit at a time.
    const int64_t ninth = side == 1 ? sat_neg(sd.prices[8]) : sd.prices[8];
    for (int step = 1; step <= 64; ++step) {
      const int64_t p = side == 1 ? ninth + step : ninth - step;
      const int64_t sz = inst.book.size_at(side, p);
      if (sz > 0) {
        sd.prices[9] = side == 1 ? sat_neg(p) : p;
        sd.sizes[9] = sz;
        sd.orders[9] = inst.book.orders_at(side, p);
        sd.count = 10;
        return;
      }
    }
    // No level within 64 price units: the book may hold one farther out or none at all, and nine
    // entries can't tell which. The summary is given up until the next refill.
    t.fresh = 0;
    return;
  }
  if (size <= 0) return;
  // On a full side the shift starts at index 9, so the old tenth level is overwritten and drops
  // out; with four levels it starts at index 4, the first free slot.
  const int last = std::min<int>(sd.count, 9);
  for (int k = last; k > c; --k) {
    sd.prices[k] = sd.prices[k - 1];
    sd.sizes[k] = sd.sizes[k - 1];
    sd.orders[k] = sd.orders[k - 1];
  }
  sd.prices[c] = key;
  sd.sizes[c] = size;
  sd.orders[c] = orders;
  sd.count = static_cast<uint8_t>(std::min(sd.count + 1, 10));
}

void book_top_refill(InstrumentState& inst, std::vector<std::pair<int64_t, book::BookLevel>>& scratch) {
  book_top_collect(inst, *inst.book_top, scratch);
  inst.book_top->fresh = 1;
}

void stream_instrument_batch_end(ShardState& s, uint32_t i) {
  InstrumentState& inst = s.instruments[i];
  // Instruments that stream orders go on even without a record or a dirty book, because their open
  // profit or position may have changed.
  if (!inst.record_in_batch && !inst.book_dirty && !(inst.stream_kinds & kStreamOrders)) return;
  if ((inst.stream_kinds & kStreamOrders) && inst.has_orders) {
    const oms::OmsPositionSnapshot p = oms::oms_position_snapshot(s.oms, inst.instrument_id);
    // A position that went flat is written too: without it readers keep the
    // last non-zero position and its profit and loss.
    const bool moved = p.position != inst.last_position;
    // The open profit counts only while a position is held; a move to flat is caught by the
    // position comparison.
    if (moved || (p.position != 0 && p.unrealised != inst.last_unrealised)) stream_emit_position(s, i);
  } else if ((inst.stream_kinds & kStreamOrders) && inst.last_position != 0) {
    // has_orders dropped with the position: the flat position still goes out.
    stream_emit_position(s, i);
  }
  if (inst.book_dirty) {
    inst.book_dirty = 0;
    if (inst.stream_kinds & kStreamBookTop) {
      BookTop& t = *inst.book_top;
      // Rebuilding waits until here, so several lost summaries within a batch cost one walk
      // through the book.
      if (!t.fresh) book_top_refill(inst, s.level_scratch);
      int64_t top[10];
      book_top_words(t, top);
      // Compares the published words, not the levels: a change that leaves the best levels and the
      // sums over five and ten as they were writes no record.
      if (!t.published || !std::equal(top, top + 10, t.last_published)) {
        std::copy(top, top + 10, t.last_published);
        t.published = 1;
        write_book_top(s, i, top, 0);
      }
    }
  }
  stream_mark_batch_final(s, i);
}

void stream_mark_batch_final(ShardState& s, uint32_t i) {
  InstrumentState& inst = s.instruments[i];
  if (!inst.record_in_batch) return;
  // Same generation means the record is still in the pending buffer at the saved index and can be
  // flagged there.
  if (inst.last_record_flush == s.flush_count) {
    s.pending_records[inst.last_record_index].flags |= core::kStreamFlagEndOfBatch;
  } else {
    // The newest record was flushed mid-batch: a fresh book-top record carries the mark.
    BookTop scratch_top{};
    book_top_collect(inst, scratch_top, s.level_scratch);
    int64_t top[10];
    book_top_words(scratch_top, top);
    // A reader of trades only keeps no book summary to remember it in.
    if (inst.book_top) {
      // The words just sent are remembered so that the next batch end doesn't publish the same top
      // again.
      std::copy(top, top + 10, inst.book_top->last_published);
      inst.book_top->published = 1;
    }
    write_book_top(s, i, top, core::kStreamFlagEndOfBatch);
  }
  // Cleared last, because write_book_top above sets it again through note_appended.
  inst.record_in_batch = 0;
}

void stream_emit_order_events(ShardState& s, uint32_t i) {
  oms::OmsState& o = s.oms;
  const bool had_events = !o.events.empty();
  if (had_events) {
    if (s.reader_in_use != 0) {
      // Event k and snapshot k describe the same order, so only the part both lists cover is used.
      const size_t n = std::min(o.events.size(), o.snapshots.size());
      for (size_t k = 0; k < n; ++k) {
        const oms::OmsEvent& e = o.events[k];
        const oms::OmsOrderSnapshot& snap = o.snapshots[k];
        const uint32_t id = snap.instrument_id;
        // The table holds the instrument's index plus one, with 0 for none: an entry of 3 means
        // instruments[2].
        if (id >= s.slot_table.size() || s.slot_table[id] == 0) continue;
        const uint32_t j = s.slot_table[id] - 1;
        InstrumentState& inst = s.instruments[j];
        if (!(inst.stream_kinds & kStreamOrders)) continue;
        // The New event of the order in last_submitted_order writes no record here; its later
        // events, such as fills and cancels, still do.
        if (e.kind == oms::OmsEventKind::New && e.id == s.last_submitted_order) continue;
        StreamRecordKind kind = StreamRecordKind::OrderNew;
        uint8_t code = 0;
        // Limit orders show their limit price, market orders 0 and the remaining types their stop
        // price. Fills replace this with the price and quantity of the fill itself.
        const int64_t order_price = snap.order_type == oms::OrderType::Limit    ? snap.limit_price
                                    : snap.order_type == oms::OrderType::Market ? 0
                                                                                : snap.stop_price;
        int64_t price = order_price, qty = snap.qty, fee = 0;
        switch (e.kind) {
          case oms::OmsEventKind::MakerFill:
          case oms::OmsEventKind::TakerFill:
            kind = StreamRecordKind::OrderFill;
            code = e.kind == oms::OmsEventKind::MakerFill ? 1 : 2;
            price = e.price;
            qty = e.qty;
            fee = e.fee;
            inst.position_marker = 1;
            // Several fills of one instrument queue it once, so its final mark is set once, after
            // all events are written.
            if (!inst.in_fill_list) {
              inst.in_fill_list = 1;
              s.fill_list.push_back(j);
            }
            break;
          case oms::OmsEventKind::New:
            kind = StreamRecordKind::OrderNew;
            break;
          case oms::OmsEventKind::Cancelled:
            kind = StreamRecordKind::OrderCancelled;
            inst.cancel_count = inst.cancel_count == UINT32_MAX ? UINT32_MAX : inst.cancel_count + 1;
            break;
          case oms::OmsEventKind::Changed:
            kind = StreamRecordKind::OrderChanged;
            break;
          case oms::OmsEventKind::StopTriggered:
            kind = StreamRecordKind::StopTriggered;
            break;
          case oms::OmsEventKind::SystemCancelled:
            kind = StreamRecordKind::SystemCancelled;
            break;
        }
        core::StreamRecord r = record_base(s, inst, kind);
        int64_t w[11] = {price,
                         qty,
                         static_cast<int64_t>(e.id),
                         snap.owner,
                         snap.filled,
                         fee,
                         static_cast<int64_t>(snap.order_type),
                         snap.parent_id,
                         0,
                         0,
                         0};
        stream_set_words(r, w);
        r.side = static_cast<uint8_t>(e.side);
        // The top 16 bits of the owner word, which word 3 carries in full: an owner of 3 * 2^48 +
        // 7 gives 3.
        r.sub_key = static_cast<uint16_t>(static_cast<uint64_t>(snap.owner) >> 48);
        r.aux2 = code;
        record_append(s, j, r);
      }
      for (uint32_t j : s.fill_list) {
        stream_mark_batch_final(s, j);
        s.instruments[j].in_fill_list = 0;
      }
      s.fill_list.clear();
    } else {
      // Kept for a reader that registers later, newest 4,096 only (the list never grows).
      for (const oms::OmsEvent& e : o.events) {
        if (s.order_events.size() == kOrderEventsKept) s.order_events.erase(s.order_events.begin());
        s.order_events.push_back(e);
      }
    }
    // Both lists are emptied together, whether the events were written or kept, so the next round
    // starts with matching indexes.
    o.events.clear();
    o.snapshots.clear();
    stamp(s.instruments[i], ChangeCategory::Orders);
  }
  InstrumentState& inst = s.instruments[i];
  uint8_t has = 0;
  if (const uint32_t slot = oms::oms_instrument_index(o, inst.instrument_id); slot != oms::kNoInstrumentSlot) {
    const oms::OmsInstrument& oi = o.instruments[slot];
    // Working orders, a non-empty order list or an open position each count. An instrument unknown
    // to order management gives 0, and a stamp is made only when the answer changes.
    has = oi.working_count != 0 || !oi.order_list.empty() || oi.position != 0;
  }
  if (has != inst.has_orders) {
    inst.has_orders = has;
    stamp(inst, ChangeCategory::Orders);
  }
}

core::StreamRecord stream_record_new(const ShardState& s, uint32_t i, StreamRecordKind kind) {
  return record_base(s, s.instruments[i], kind);
}
void stream_record_append(ShardState& s, uint32_t i, const core::StreamRecord& r) {
  record_append(s, i, r);
}

void stream_begin_record_batch(ShardState& s) {
  s.record_list_mode = 1;
  // Records of this batch start without flags left over from earlier work, as fill_base copies
  // record_flags into each one.
  s.record_flags = 0;
  // INT64_MIN marks a data clock that isn't set; the engine's own time is used then.
  s.batch_recv_ns = s.data_clock_ns != INT64_MIN ? s.data_clock_ns : engine_now_ns();
}

void stream_end_record_batch(ShardState& s) {
  // List mode must be off before the loop: marking can append a book-top record, and with
  // in_record_list just cleared, note_appended would push to record_list while it is being walked.
  s.record_list_mode = 0;
  for (uint32_t i : s.record_list) {
    s.instruments[i].in_record_list = 0;
    stream_mark_batch_final(s, i);
  }
  s.record_list.clear();
  // Flushed after the marks, since a record can only be flagged while it is still pending.
  flush_pending_records(s);
}

}  // namespace qx::engine
