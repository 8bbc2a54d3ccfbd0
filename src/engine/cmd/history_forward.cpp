/*
 * Gives a history read its load kind and the shard's instrument, then passes it to the loader's
 * channel, or fails it when either is lacking.
 */
#include "engine/cmd/history_forward.hpp"

namespace qx::engine {

void HistoryForwardCommand::execute(ShardState& s) {
  if (!q_) return;
  const uint32_t id = q_->instrument_id;
  const auto slot = shard_slot_of(s, id);
  if (!slot) {
    q_->fail(core::ApiError::unknown_instrument(id));
    return;
  }
  if (!s.history_queries) {
    q_->fail(core::ApiError::no_data());
    return;
  }
  if (op_ == Op::HistoryKind17) q_->load_kind = kLoadBookHeat;
  if (op_ == Op::HistoryKind16) q_->load_kind = kLoadOverview;
  q_->instrument = s.instruments[*slot].instrument;
  if (std::unique_ptr<HistoryQuery> back = s.history_queries->send(std::move(q_)))
    back->fail(core::ApiError::no_data());
}

void HistoryForwardCommand::complete_stopped() {
  // The pointer is empty once execute has sent the read, so it is not answered a second time here.
  if (q_) q_->fail(core::ApiError::engine_stopped());
}

}  // namespace qx::engine
