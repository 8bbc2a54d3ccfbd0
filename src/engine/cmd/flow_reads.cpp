/*
 * Answers reads of an instrument's order flow on its shard: postings at one price, recent trade
 * groups and ranges of tape rows. Postings and groups are answered inside the command, except that
 * postings of a session on neither tape leave for the history loader together with the reply slot.
 * The tape command only checks and clamps its range, then parks a read that copies rows step by
 * step. The reply slot moves along with the work, so whichever object holds it last must answer
 * it.
 */
#include "engine/cmd/flow_reads.hpp"

#include <algorithm>

#include "flow/state.hpp"
#include "flow/tape.hpp"

namespace qx::engine {
namespace {

// The tape of session `session` on the instrument, or none.
const flow::TradeTape* session_tape(const InstrumentState& inst, uint64_t session) {
  if (session == inst.flow.level.session) return &inst.flow.tape;
  if (inst.flow.has_previous && session == inst.flow.previous_session) return &inst.flow.tape_prev;
  return nullptr;
}

class TapeRowsRead final : public PendingQuery {
 public:
  TapeRowsRead(uint32_t instrument_id, uint64_t session, uint32_t first, uint32_t end, TapeRowsAnswer answer,
               size_t room, Reply<ApiResult<TapeRowsAnswer>> reply)
      : id_(instrument_id),
        session_(session),
        cursor_(first),
        end_(end),
        answer_(std::move(answer)),
        room_(room),
        reply_(std::move(reply)) {}
  std::optional<int64_t> estimate(const ShardState&) const override { return std::nullopt; }
  // The instrument and tape are looked up again in each step, by session number, because the
  // session may have changed since the last one; a tape that was current is then found as the
  // previous one.
  bool step(ShardState& s) override {
    const auto i = shard_slot_of(s, id_);
    const flow::TradeTape* tape = i ? session_tape(s.instruments[*i], session_) : nullptr;
    if (tape == nullptr) return true;  // the session's tape went: what was copied stays
    answer_.row_count = tape->row_count;
    const uint32_t held = flow::tape_first_row(*tape);
    // The step ends at the nearest of four limits. With cursor 5000, end 9096, 20000 rows on the
    // tape and an empty answer with room for 4096, stop is 6024.
    uint64_t stop = std::min<uint64_t>(
        {uint64_t{cursor_} + kTapeRowsPerStep, tape->row_count, end_, cursor_ + (room_ - answer_.rows.size())});
    if (cursor_ < held) {
      // Rows the tape let go come back from the recorded day; rows that cannot are
      // passed over, and the answer goes on from the oldest row held.
      const uint64_t upto = std::min<uint64_t>(stop, held);
      // A successful read-back ends the step even if held rows could follow: with cursor 100, held
      // 600 and stop 1124 it asks for rows 100 to 599, and the next step goes on at 600.
      if (flow::tape_read_rows(*tape, cursor_, uint32_t(upto), answer_.rows)) {
        cursor_ = uint32_t(upto);
        answer_.next_row = cursor_;
        return cursor_ >= std::min(tape->row_count, end_) || answer_.rows.size() >= room_;
      }
      cursor_ = held;
      // The earlier stop may lie below the new cursor: after a jump from 100 to 3000, a stop of
      // 1124 would copy nothing. If held is beyond end_, the loop is skipped and next_row reports
      // held.
      stop = std::min<uint64_t>(
          {uint64_t{cursor_} + kTapeRowsPerStep, tape->row_count, end_, cursor_ + (room_ - answer_.rows.size())});
    }
    for (; cursor_ < stop; ++cursor_) answer_.rows.push_back(flow::tape_row(*tape, cursor_));
    answer_.next_row = cursor_;
    return cursor_ >= std::min(tape->row_count, end_) || answer_.rows.size() >= room_;
  }
  void deliver(ShardState&) override { reply_->set(std::move(answer_)); }
  void complete_stopped() override { refuse(core::ApiError::engine_stopped()); }
  void refuse(core::ApiError e) override { reply_->set(std::unexpected(std::move(e))); }

 private:
  uint32_t id_;
  uint64_t session_;
  uint32_t cursor_, end_;
  TapeRowsAnswer answer_;
  size_t room_;
  Reply<ApiResult<TapeRowsAnswer>> reply_;
};

}  // namespace

std::optional<ApiResult<FlowPostings>> flow_postings_query(ShardState& s, const PostingsRequest& r,
                                                           Reply<ApiResult<FlowPostings>>& reply) {
  const auto i = shard_slot_of(s, r.instrument_id);
  if (!i) return std::unexpected(core::ApiError::unknown_instrument(r.instrument_id));
  InstrumentState& inst = s.instruments[*i];
  flow::TradeTape* tape = nullptr;
  int32_t gaps = 0;  // the chosen session's gap mark: its postings may miss trades
  // A selector other than 1 takes the current tape whatever session the request names, so only
  // selector 1 can lead to the previous tape or to history.
  if (r.session_selector != 1 || r.session == inst.flow.level.session) {
    tape = &inst.flow.tape;
    gaps = inst.gap_count;
  } else if (inst.flow.has_previous && r.session == inst.flow.previous_session) {
    tape = &inst.flow.tape_prev;
    gaps = inst.prev_gap_count;
  }
  if (tape == nullptr) {
    if (r.session > kPostingsHistoryMaxSession || !s.history_queries) return std::unexpected(core::ApiError::no_data());
    auto q = std::make_unique<PostingsHistoryQuery>();
    q->load_kind = kLoadPostings;
    q->instrument_id = r.instrument_id;
    q->instrument = inst.instrument;
    q->request = r;
    // The query now owns the reply slot and the caller's pointer is empty, so a query handed back
    // is failed through its own slot, and the empty return tells the caller not to answer.
    q->reply = std::move(reply);
    if (auto back = s.history_queries->send(std::move(q))) back->fail(core::ApiError::no_data());
    return std::nullopt;
  }
  FlowPostings out;
  out.price = r.price;
  out.instrument_id = r.instrument_id;
  out.flag = gaps != 0 ? 1 : 0;
  // Without a size filter the count and size come from the session's level cells, which
  // keep every counted trade: the tape's postings cover only the rows it still holds.
  flow::FlowAnswer a =
      flow::flow_query_at_price(inst.flow, r.session_selector == 1, r.session, r.price, r.min_qty, r.wanted, r.mode);
  out.rows = std::move(a.prints);
  out.count = a.count;
  out.total = a.volume;
  return out;
}

void FlowPostingsCommand::execute(ShardState& s) {
  if (auto a = flow_postings_query(s, r_, reply_)) reply_->set(std::move(*a));
}
void FlowPostingsCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

ApiResult<std::vector<flow::FlowGroup>> trade_groups_query(const ShardState& s, uint32_t instrument_id, uint32_t n,
                                                           uint16_t min_prices, int64_t since, int64_t min_qty) {
  const auto i = shard_slot_of(s, instrument_id);
  if (!i) return std::unexpected(core::ApiError::unknown_instrument(instrument_id));
  std::vector<flow::FlowGroup> out;
  // The filters go in a different order from this function's own parameters, and integers convert
  // silently, so a swapped pair would still compile.
  flow::groups_recent(s.instruments[*i].flow.groups, since, min_qty, min_prices, n, out);
  return out;
}

void TradeGroupsCommand::execute(ShardState& s) {
  reply_->set(trade_groups_query(s, id_, n_, min_prices_, since_, min_qty_));
}
void TradeGroupsCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

void TapeRowsCommand::execute(ShardState& s) {
  const auto i = shard_slot_of(s, instrument_id);
  if (!i) {
    reply->set(std::unexpected(core::ApiError::unknown_instrument(instrument_id)));
    return;
  }
  const InstrumentState& inst = s.instruments[*i];
  const flow::TradeTape* tape = instrument_has_data(inst) ? session_tape(inst, session) : nullptr;
  if (tape == nullptr) {
    reply->set(std::unexpected(core::ApiError::no_data()));
    return;
  }
  const uint32_t r = tape->row_count;
  // Rows the tape let go are read back from the recorded day; without one the read
  // starts at the oldest row held.
  const uint32_t held = flow::tape_first_row(*tape);
  // With 10000 rows, the oldest held at 3000 and first_row 100, the read starts at 3000, or at 100
  // with an archive. A first_row of 12000 becomes 10000, which gives an empty answer rather than
  // an error.
  const uint32_t first = std::min(tape->archive != nullptr ? first_row : std::max(first_row, held), r);
  // The sum is taken in 64 bits so that a large first row cannot wrap.
  const uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(r, uint64_t{first} + std::min(count, kTapeRowsPerRequest)));
  buffer.clear();
  TapeRowsAnswer answer{std::move(buffer), first, r};
  if (first == end || room == 0) {
    reply->set(std::move(answer));
    return;
  }
  pending_work_push(
      s, std::make_unique<TapeRowsRead>(instrument_id, session, first, end, std::move(answer), room, std::move(reply)));
}
void TapeRowsCommand::complete_stopped() {
  reply->set(std::unexpected(core::ApiError::engine_stopped()));
}

}  // namespace qx::engine
