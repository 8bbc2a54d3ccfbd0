/*
 * Carries out commands against one shard's state and hands the answers back. A command ends in one
 * of two ways: execute does the work on the shard, or complete_stopped answers in its place when
 * the engine has stopped, so a waiting caller gets an answer on both paths. Most answers go
 * through a reply object; one command calls a function it was given. The larger commands lean on
 * free functions here that read the whole shard, one adding up memory per instrument and one
 * appending positions and orders to an accumulator that can pass through several shards.
 */
#include "engine/cmd/command.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cmd/core_calls.hpp"
#include "flow/tape.hpp"

namespace qx::engine {
namespace {

// Chunks are charged whole however few rows they hold: two row chunks and one small chunk come to
// 9,437,184 bytes before the other terms. The sizes are literals, so a change to the tape's layout
// does not reach them by itself.
uint64_t tape_bytes(const flow::TradeTape& t) {
  return t.row_chunks.size() * uint64_t{4'194'304} +
         (t.small_chunks.size() + t.large_chunks.size()) * uint64_t{1'048'576} + uint64_t{t.large_count} * 1'064 +
         uint64_t{t.small_count} * 8 + t.scratch.capacity() * 16 + t.let_go_marks.capacity();
}

// Bytes of the elements in use. sizeof does not evaluate a[0], so an empty array is fine.
template <class T>
uint64_t array_bytes(const T& a) {
  return a.size() * sizeof(a[0]);
}

template <class T>
uint64_t array_room(const T& a) {
  return a.capacity() * sizeof(a[0]);
}

uint64_t series_bytes(const bars::BarSeries& b) {
  return array_bytes(b.bars) + array_bytes(b.windows) + array_bytes(b.stamps) + array_bytes(b.cells) +
         array_bytes(b.sparse) + array_bytes(b.sparse_owner) + array_bytes(b.bricks);
}

// Reserved bytes for the same seven arrays that series_bytes counts in use; an array added to one
// sum belongs in the other too.
uint64_t series_room(const bars::BarSeries& b) {
  return array_room(b.bars) + array_room(b.windows) + array_room(b.stamps) + b.cells.bytes_held() +
         array_room(b.sparse) + array_room(b.sparse_owner) + array_room(b.bricks);
}

// What a tape view keeps between publishes (its row lists), in bytes.
uint64_t tape_view_bytes(const TapeState& t) {
  // Counted by capacity, because a vector that has been cleared still holds its memory.
  return t.spare.capacity() * sizeof(TapeListRow) + t.runs.capacity() * sizeof(TapeListRow) +
         (t.run_ends.capacity() + t.heads.capacity()) * sizeof(size_t) + t.epochs.capacity() * sizeof(uint64_t) +
         t.speed_at.capacity() * sizeof(TapeCursor);
}

}  // namespace

// The command is destroyed before the queries run, so whatever it owned is released first. c must
// not be null.
void shard_exec_local(ShardState& s, std::unique_ptr<EngineCommand> c) {
  c->execute(s);
  c.reset();
  shard_run_queries_unbudgeted(s);
}

void OrderMessageCommand::execute(ShardState& s) {
  reply_->set(shard_handle_command_order(s, m_));
}
void OrderMessageCommand::complete_stopped() {
  reply_->set(oms::OmsReject{oms::RejectReason::EngineUnavailable, 0, 0});
}

// The flag separates an instrument this shard does not have from a digest that happens to be 0. A
// stopped engine gives the same {false, 0}.
void InstrumentDigestCommand::execute(ShardState& s) {
  const auto i = shard_slot_of(s, id_);
  if (!i) {
    reply_->set({false, 0});
    return;
  }
  reply_->set({true, instrument_state_digest(s.instruments[*i])});
}
void InstrumentDigestCommand::complete_stopped() {
  reply_->set({false, 0});
}

void OmsDigestCommand::execute(ShardState& s) {
  reply_->set(shard_oms_digest(s));
}
void OmsDigestCommand::complete_stopped() {
  reply_->set(0);
}

// The reply comes last, so a caller that waits for it knows the tapes are touched and the
// scheduled views have run. A stopped engine also replies true, so true says only that the wait is
// over.
void WarmUpPublishCommand::execute(ShardState& s) {
  for (InstrumentState& inst : s.instruments) flow::tape_prefault(inst.flow.tape);
  shard_schedule_views(s, true, engine_now_ns());
  shard_run_queries_unbudgeted(s);
  reply_->set(true);
}
void WarmUpPublishCommand::complete_stopped() {
  reply_->set(true);
}

void WithInstrumentCommand::execute(ShardState& s) {
  const auto i = shard_slot_of(s, id_);
  // Moved to a local, so what the function captured is released when this call ends and not when
  // the command is destroyed. It gets null when the instrument is not on this shard.
  auto fn = std::move(fn_);
  if (fn) fn(i ? &s.instruments[*i] : nullptr);
}
void WithInstrumentCommand::complete_stopped() {
  auto fn = std::move(fn_);
  if (fn) fn(nullptr);
}

// Row k of the result describes slot k of the shard, which lets the pipeline loop at the end use
// slot numbers as indexes.
std::vector<MemorySummaryRecord> shard_memory_summary(const ShardState& s) {
  std::vector<MemorySummaryRecord> out(s.instruments.size());
  for (size_t k = 0; k < s.instruments.size(); ++k) {
    const InstrumentState& inst = s.instruments[k];
    MemorySummaryRecord& r = out[k];
    const core::Symbol& sym = inst.instrument.symbol;
    // Copies at most kMaxLen bytes and adds no terminator.
    std::memcpy(r.symbol, sym.bytes, std::min<size_t>(sym.len, core::Symbol::kMaxLen));
    r.instrument_id = inst.instrument_id;
    r.tape_rows[0] = inst.flow.tape.row_count;
    r.tape_rows[1] = inst.flow.tape_prev.row_count;
    r.tape_bytes = tape_bytes(inst.flow.tape) + tape_bytes(inst.flow.tape_prev);
    for (const flow::TradeTape* t : {&inst.flow.tape, &inst.flow.tape_prev}) {
      r.tape_chunks[0] += static_cast<uint32_t>(t->row_chunks.size());
      r.tape_chunks[1] += static_cast<uint32_t>(t->small_chunks.size());
      r.tape_chunks[2] += static_cast<uint32_t>(t->large_chunks.size());
      r.tape_blocks[0] += t->small_count;
      r.tape_blocks[1] += t->large_count;
    }
    for (size_t j = 0; j < inst.bar_series.size(); ++j) {
      const SeriesSlot& slot = inst.bar_series[j];
      if (slot.state == kSeriesSlotFree) continue;
      SeriesMemory m;
      m.spec = slot.spec;
      m.first_bar_no = slot.first_bar_no;
      // series_use may be shorter than bar_series; a series without an entry keeps the default
      // users and last use.
      if (j < inst.series_use.size()) {
        m.users = inst.series_use[j].users;
        m.last_used_ns = inst.series_use[j].last_used_ns;
      }
      m.bytes = series_bytes(slot.series);
      m.reserved_bytes = series_room(slot.series);
      m.bars = slot.series.bars.size();
      m.cells = slot.series.cells.size() + slot.series.sparse.size();
      if (slot.series.bars.size() > 0) m.first_bar_start = slot.series.bars[0].open_time;
      r.series.push_back(m);
    }
  }
  for (const ViewPipeline& p : s.pipelines) {
    // A pipeline over three instruments adds one subscriber to each of them.
    for (uint32_t i : p.slots)
      if (i < out.size()) ++out[i].subscribers;
    // The view's bytes go to its first instrument alone, so a sum over all rows counts them once.
    if (const auto* tape = std::get_if<TapeState>(&p.state);
        tape != nullptr && !p.slots.empty() && p.slots[0] < out.size())
      out[p.slots[0]].view_bytes += tape_view_bytes(*tape);
  }
  return out;
}

void MemorySummaryCommand::execute(ShardState& s) {
  reply_->set(shard_memory_summary(s));
}
void MemorySummaryCommand::complete_stopped() {
  reply_->set({});
}

// Adds all of this shard's rows or none. The first pass counts and the second appends. With room
// for 10 positions, 8 present and 3 here, positions_needed becomes 11 and the lists and totals
// stay as they were, so a retry with more room adds nothing twice.
void shard_add_positions(ShardState& s, PositionAccumulator& acc) {
  uint64_t p = 0, w = 0;
  for (const InstrumentState& inst : s.instruments) {
    const oms::OmsPositionSnapshot snap = oms::oms_position_snapshot(s.oms, inst.instrument_id);
    // Both passes must skip by this same test, or the room checked would not match the rows
    // appended.
    if (snap.position == 0 && snap.working_count == 0) continue;
    ++p;
    w += snap.working_count;
  }
  acc.positions_needed = 0;
  acc.orders_needed = 0;
  if (p + acc.positions.size() > acc.position_capacity || w + acc.orders.size() > acc.order_capacity) {
    acc.positions_needed = p + acc.positions.size();
    acc.orders_needed = w + acc.orders.size();
    return;
  }
  std::vector<oms::OrderRow>& rows = s.row_scratch;
  for (const InstrumentState& inst : s.instruments) {
    const oms::OmsPositionSnapshot snap = oms::oms_position_snapshot(s.oms, inst.instrument_id);
    if (snap.position == 0 && snap.working_count == 0) continue;
    acc.positions.push_back(snap);
    if (snap.working_count == 0) continue;
    rows.clear();
    oms::oms_list_open_orders(s.oms, inst.instrument_id, rows);
    for (const oms::OrderRow& row : rows) {
      // Keeps the list within its capacity even if more rows are listed than working_count
      // promised.
      if (acc.orders.size() >= acc.order_capacity) break;
      acc.orders.push_back(row);
    }
  }
  rows.clear();
  acc.realised_total = oms::sat_add(acc.realised_total, s.oms.realised_total);
  acc.unrealised_total = oms::sat_add(acc.unrealised_total, s.oms.unrealised_total);
  // Keeps the latest lockout end among the shards added so far.
  if (s.oms.shared) acc.lockout_until = std::max(acc.lockout_until, s.oms.shared->lockout_until.load());
}

void PositionsCommand::execute(ShardState& s) {
  if (acc_) shard_add_positions(s, *acc_);
  reply_->set(std::move(acc_));
}
// Returns the accumulator unchanged, so the caller gets back its buffers and what earlier shards
// added.
void PositionsCommand::complete_stopped() {
  reply_->set(std::move(acc_));
}

// The loop does not stop at the first match, so every pipeline of the view gets the new period. A
// negative interval becomes 0.
void MinIntervalCommand::execute(ShardState& s) {
  bool found = false;
  for (ViewPipeline& p : s.pipelines) {
    if (p.view_id != key_) continue;
    p.min_period_ns = std::max<int64_t>(interval_ns_, 0);
    found = true;
  }
  if (found)
    reply_->set({});
  else
    reply_->set(std::unexpected(core::ApiError::unknown_view(core::ViewId{key_})));
}
void MinIntervalCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

}  // namespace qx::engine
