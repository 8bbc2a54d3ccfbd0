#include "engine/cmd/orders.hpp"

#include "engine/cmd/stream_readers.hpp"
#include "engine/shard/stream.hpp"

namespace qx::engine {

namespace {

oms::OmsReject refusal(oms::RejectReason r) {
  return oms::OmsReject{r, 0, 0};
}

uint16_t owner_of(uint64_t tag) {
  return static_cast<uint16_t>(tag >> kTagOwnerShift);
}

// The order part of a new-order message; none for the other kinds.
const oms::OrderRequest* new_order(const oms::OmsMessage& m) {
  if (const auto* x = std::get_if<oms::MsgNew>(&m)) return &x->request;
  if (const auto* x = std::get_if<oms::MsgNewBracket>(&m)) return &x->entry;
  if (const auto* x = std::get_if<oms::MsgNewWithExits>(&m)) return &x->entry;
  return nullptr;
}

bool follows_orders(const ShardState& s, uint32_t i) {
  return s.reader_in_use != 0 && (s.instruments[i].stream_kinds & kStreamOrders) != 0;
}

// An order-accepted (9) or order-refused (10) record of a ring message.
void write_answer_record(ShardState& s, uint32_t i, const oms::OmsMessage& m, uint64_t tag,
                         const oms::OmsReply& reply) {
  if (!follows_orders(s, i)) return;
  const auto* no = std::get_if<oms::OmsReject>(&reply);
  core::StreamRecord r = stream_record_new(s, i, no ? StreamRecordKind::OrderRejected : StreamRecordKind::OrderNew);
  int64_t w[11] = {};
  if (const oms::OrderRequest* q = new_order(m)) {
    const auto type = static_cast<uint8_t>(q->order_type);
    w[0] = type == 0 ? 0 : oms::type_has_stop(q->order_type) ? q->stop_price : q->limit_price;
    w[1] = q->qty;
    w[6] = type == 0 || type == 2 || type == 3 ? type : 1;
    r.side = static_cast<uint8_t>(q->side);
  } else if (const auto* part = std::get_if<oms::MsgClosePart>(&m)) {
    w[1] = part->qty;
  }
  if (no) {
    if (const auto* x = std::get_if<oms::MsgCancel>(&m)) w[2] = static_cast<int64_t>(x->id);
    if (const auto* x = std::get_if<oms::MsgReplace>(&m)) w[2] = static_cast<int64_t>(x->id);
    w[8] = no->a;
    w[9] = no->b;
    r.aux2 = oms::reject_reason_byte(no->reason);
  } else {
    w[2] = static_cast<int64_t>(std::get<oms::OmsAccepted>(reply).order_id);
  }
  w[3] = static_cast<int64_t>(tag);
  stream_set_words(r, w);
  r.sub_key = owner_of(tag);
  stream_record_append(s, i, r);
}

// A position record (17): why it went out, for which owner, before and after.
void write_position_record(ShardState& s, uint32_t i, uint8_t reason, uint16_t owner, int64_t before) {
  const int64_t after = oms::oms_position_snapshot(s.oms, s.instruments[i].instrument_id).position;
  core::StreamRecord r = stream_record_new(s, i, StreamRecordKind::PositionAction);
  const int64_t w[11] = {0, 0, reason, owner, s.instruments[i].position_marker, before, after, 0, 0, 0, 0};
  stream_set_words(r, w);
  r.sub_key = owner;
  stream_record_append(s, i, r);
}

// Runs the message through the order management, `answered` with its answer
// (before the records of what the order management did), then the shard's
// own order records. Flatten, reverse and a cancel-all over positions then
// report the positions they concern (followed ones only) with the position
// each had before, unless the message was refused and no fill moved any of
// them. The positions are kept in the shard's reserved list, never grown
// here: order handling does not allocate.
template <class Answered>
oms::OmsReply handle_reporting_positions(ShardState& s, const oms::OmsMessage& m, const OrderTarget& target,
                                         uint16_t owner, Answered answered) {
  const size_t kind = m.index();
  const std::optional<uint32_t> slot = target.slot;
  std::vector<std::pair<uint32_t, int64_t>>& before = s.position_before;
  before.clear();
  const uint8_t reason = kind == 6   ? kPositionReasonFlatten
                         : kind == 7 ? kPositionReasonReverse
                         : kind == 4 ? kPositionReasonCancelAll
                                     : 0;
  if (reason != 0 && s.reader_in_use != 0) {
    for (uint32_t i = 0; i < s.instruments.size() && before.size() < before.capacity(); ++i) {
      if (slot ? i != *slot : kind != 4) continue;
      if (!follows_orders(s, i)) continue;
      before.emplace_back(i, oms::oms_position_snapshot(s.oms, s.instruments[i].instrument_id).position);
      s.instruments[i].position_marker = 0;
    }
  }
  const oms::OmsReply reply = shard_route_order(s, m, target);
  answered(reply);
  shard_reevaluate_after_order(s, slot);
  const bool refused = std::holds_alternative<oms::OmsReject>(reply);
  bool moved = false;
  for (const auto& [i, was] : before) moved |= s.instruments[i].position_marker != 0;
  if (!refused || moved)
    for (const auto& [i, was] : before) write_position_record(s, i, reason, owner, was);
  before.clear();
  return reply;
}

// The order checks of a ring message, then the message itself; the answer
// records and position records go out with readers only.
oms::OmsReply ring_order(ShardState& s, oms::OmsMessage& m, uint64_t tag) {
  const uint16_t owner = owner_of(tag);
  const bool has_owner = owner != 0;
  const bool overridden = (tag & kTagOverride) != 0;
  const bool checked = has_owner && !overridden;
  const OrderTarget target = shard_order_target(s, m);
  const std::optional<uint32_t> slot = target.slot;
  auto refuse = [&](oms::RejectReason why) -> oms::OmsReply {
    const oms::OmsReply r = refusal(why);
    if (slot) write_answer_record(s, *slot, m, tag, r);
    return r;
  };
  // The owner of an existing order differs from the tag's.
  auto foreign = [&](uint64_t id) {
    const std::optional<oms::OrderRow> row = oms::oms_order_row(s.oms, id);
    return row && owner_of(row->owner) != owner;
  };
  const size_t kind = m.index();
  // An instrument named but held elsewhere: refused before any check, without a record.
  if (target.names_instrument && !slot) return refusal(oms::RejectReason::UnknownInstrument);
  // The submitter's tag is the new order's owner word, whatever the message held:
  // a tag without an owner leaves an order nobody's release can reach but the manual one.
  if (oms::OrderRequest* q = const_cast<oms::OrderRequest*>(new_order(m))) q->owner = tag;
  // An order is touched only by its owner's tag: a tag without an owner reaches
  // the orders nobody owns, never an owner's.
  switch (kind) {
    case 3:
      if (!overridden && foreign(std::get<oms::MsgCancel>(m).id)) return refuse(oms::RejectReason::UnknownOrder);
      break;
    case 5:
      if (!overridden && foreign(std::get<oms::MsgReplace>(m).id)) return refuse(oms::RejectReason::UnknownOrder);
      break;
    case 4: {
      const auto& all = std::get<oms::MsgCancelAll>(m);
      if (checked) {
        // An owner's cancel-all touches its own orders only.
        const oms::OmsReply done = oms::OmsAccepted{};
        if (slot) write_answer_record(s, *slot, m, tag, done);
        (void)shard_release_owner(s, owner, all.has_instrument != 0, all.instrument_id, true);
        return done;
      }
      break;
    }
    case 9:
    case 10:
      return refuse(oms::RejectReason::NoRoute);
    case 6:
    case 7:
    case 8:  // position-wide: not an owner's to ask
      if (checked) return refuse(oms::RejectReason::UnknownOrder);
      break;
    default:
      break;
  }
  return handle_reporting_positions(s, m, target, owner, [&](const oms::OmsReply& reply) {
    if (slot) write_answer_record(s, *slot, m, tag, reply);
  });
}

// Runs a message of the engine (no owner, no checks). Its refusals go to the
// caller only; an accepted new order goes out as a kind 9 record, as the order
// management does not repeat the new-order event of the order just submitted.
oms::OmsReply command_order(ShardState& s, const oms::OmsMessage& m) {
  const OrderTarget target = shard_order_target(s, m);
  const std::optional<uint32_t> slot = target.slot;
  return handle_reporting_positions(s, m, target, 0, [&](const oms::OmsReply& reply) {
    if (slot && new_order(m) && std::holds_alternative<oms::OmsAccepted>(reply))
      write_answer_record(s, *slot, m, 0, reply);
  });
}

// Runs `f` between two batch marks when the shard has readers; the batch end
// forgets the order just submitted.
template <class F>
oms::OmsReply in_batch(ShardState& s, F f) {
  const bool readers = s.reader_in_use != 0;
  if (readers) stream_begin_record_batch(s);
  const oms::OmsReply reply = f();
  if (readers) {
    s.last_submitted_order = 0;
    stream_end_record_batch(s);
  }
  return reply;
}

}  // namespace

oms::OmsReply shard_handle_ring_order(ShardState& s, oms::OmsMessage m, uint64_t tag) {
  return in_batch(s, [&] { return ring_order(s, m, tag); });
}

oms::OmsReply shard_handle_command_order(ShardState& s, const oms::OmsMessage& m) {
  return in_batch(s, [&] { return command_order(s, m); });
}

void stream_post_positions(ShardState& s, uint8_t reason, int64_t batch_time) {
  if (s.reader_in_use == 0) return;
  stream_begin_record_batch(s);
  s.batch_recv_ns = batch_time;
  for (uint32_t i = 0; i < s.instruments.size(); ++i) {
    if (!follows_orders(s, i)) continue;
    s.instruments[i].position_marker = 0;
    write_position_record(s, i, reason, 0, oms::oms_position_snapshot(s.oms, s.instruments[i].instrument_id).position);
  }
  stream_end_record_batch(s);  // readers get every position at once
}

void shard_apply_safety_limits(ShardState& s, const SafetyLimits& limits, int64_t batch_time) {
  oms::OmsLimits& l = s.oms.limits;
  l.max_position = limits.max_position;
  l.max_order_qty = limits.max_order_size;
  l.max_daily_loss = limits.max_daily_loss;
  l.lockout_minutes = limits.lockout_minutes;
  l.qty_limit_exp = limits.qty_exp;
  stream_post_positions(s, kPositionReasonLimits, batch_time);
}

void SafetyLimitsCommand::execute(ShardState& s) {
  shard_apply_safety_limits(s, limits_, engine_now_ns());
  reply_->set(true);
}
void SafetyLimitsCommand::complete_stopped() {
  reply_->set(true);
}

void PostPositionsCommand::execute(ShardState& s) {
  stream_post_positions(s, kPositionReasonLockout, engine_now_ns());
  reply_->set(true);
}
void PostPositionsCommand::complete_stopped() {
  reply_->set(true);
}

}  // namespace qx::engine
