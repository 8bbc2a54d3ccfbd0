#include "engine/cmd/orders.hpp"

#include "engine/cmd/stream_readers.hpp"
#include "engine/shard/stream.hpp"

namespace qx::engine {

namespace {

oms::OmsReject refusal(oms::RejectReason r) {
  return oms::OmsReject{r, 0, 0};
}

}  // namespace

oms::OmsReply shard_handle_ring_order(ShardState& s, oms::OmsMessage m, uint64_t tag) {
  const auto owner = static_cast<uint16_t>(tag >> kTagOwnerShift);
  const bool has_owner = tag >> kTagOwnerShift != 0;
  // A tag that names no owner (the engine's own requests) leaves the message as it came.
  if (!has_owner) return m.index() >= 9 ? oms::OmsReply{refusal(oms::RejectReason::NoRoute)} : shard_handle_order(s, m);
  const bool checked = (tag & kTagOverride) == 0;
  // The owner of an existing order differs from the tag's.
  auto foreign = [&](uint64_t id) {
    const std::optional<oms::OrderRow> row = oms::oms_order_row(s.oms, id);
    return row && static_cast<uint16_t>(row->owner >> kTagOwnerShift) != owner;
  };
  switch (m.index()) {
    case 0:
      std::get<oms::MsgNew>(m).request.owner = tag;
      break;
    case 1:
      std::get<oms::MsgNewBracket>(m).entry.owner = tag;
      break;
    case 2:
      std::get<oms::MsgNewWithExits>(m).entry.owner = tag;
      break;
    case 3:
      if (checked && foreign(std::get<oms::MsgCancel>(m).id)) return refusal(oms::RejectReason::UnknownOrder);
      break;
    case 5:
      if (checked && foreign(std::get<oms::MsgReplace>(m).id)) return refusal(oms::RejectReason::UnknownOrder);
      break;
    case 4: {
      const auto& all = std::get<oms::MsgCancelAll>(m);
      if (all.has_instrument && !shard_slot_of(s, all.instrument_id))
        return refusal(oms::RejectReason::UnknownInstrument);
      if (checked) {
        (void)shard_release_owner(s, owner, all.has_instrument != 0, all.instrument_id, true);
        return oms::OmsAccepted{};
      }
      break;
    }
    case 9:
    case 10:
      return refusal(oms::RejectReason::NoRoute);
    default:  // flatten, reverse, close part: position-wide, not an owner's to ask
      if (checked) return refusal(oms::RejectReason::UnknownOrder);
      break;
  }
  return shard_handle_order(s, m);
}

void stream_post_positions(ShardState& s, uint8_t reason) {
  if (s.reader_in_use == 0) return;
  stream_begin_record_batch(s);
  for (uint32_t i = 0; i < s.instruments.size(); ++i)
    if (s.instruments[i].stream_kinds & kInterestOrders) stream_emit_position(s, i, reason);
  stream_end_record_batch(s);  // readers get every position at once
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
