#include "engine/cmd/orders.hpp"

#include "engine/cmd/stream_readers.hpp"
#include "engine/shard/stream.hpp"

namespace qx::engine {

void stream_post_positions(ShardState& s, uint8_t reason) {
  if (s.reader_in_use == 0) return;
  s.record_list_mode = 1;
  s.record_flags = 0;
  s.batch_recv_ns = engine_now_ns();
  for (uint32_t i = 0; i < s.instruments.size(); ++i)
    if (s.instruments[i].stream_kinds & kInterestOrders) stream_emit_position(s, i, reason);
  // The batch ends: each instrument's last record is marked final and readers get all of them at once.
  s.record_list_mode = 0;
  for (uint32_t i : s.record_list) {
    s.instruments[i].in_record_list = 0;
    stream_mark_batch_final(s, i);
  }
  s.record_list.clear();
  flush_pending_records(s);
}

void SafetyLimitsCommand::execute(ShardState& s) {
  oms::OmsLimits& l = s.oms.limits;
  l.max_position = limits_.max_position;
  l.max_order_qty = limits_.max_order_size;
  l.max_daily_loss = limits_.max_daily_loss;
  l.lockout_minutes = limits_.lockout_minutes;
  stream_post_positions(s, kPositionReasonLimits);
  reply_->set(true);
}
void SafetyLimitsCommand::complete_stopped() {
  reply_->set(true);
}

void PostPositionsCommand::execute(ShardState& s) {
  stream_post_positions(s, kPositionReasonLockout);
  reply_->set(true);
}
void PostPositionsCommand::complete_stopped() {
  reply_->set(true);
}

}  // namespace qx::engine
