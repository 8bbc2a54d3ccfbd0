/*
 * Joins a strategy core to an in-process engine in both directions. Outward, orders and cancels go
 * straight into engine calls and the reply is boiled down to accepted or refused. Inward, the pump
 * drains the stream partitions, translates each record, moves the backend's clock and then runs
 * the core, whose orders may put further records into the same stream for a later pass.
 */
#include "strat/local_backend.hpp"

#include <bit>
#include <cstring>

#include "engine/shard/stream.hpp"
#include "oms/digest.hpp"
#include "oms/state.hpp"

namespace qx::strat {

namespace {

// Reads payload word `i`, which starts 8 * i bytes after byte 16. Copying the bytes avoids
// aliasing trouble with the record's declared fields.
int64_t word(const core::StreamRecord& r, int i) {
  int64_t w;
  std::memcpy(&w, reinterpret_cast<const char*>(&r) + 16 + 8 * i, 8);
  return w;
}

constexpr int64_t kDayNs = 86'400'000'000'000;

}  // namespace

// The instrument is looked up first, so an unknown one gives an error and not an empty view.
std::expected<OrderSideView, core::ApiError> LocalBackend::order_state(uint32_t instrument) {
  if (!oms::oms_instrument_slot(engine_.shard.oms, instrument))
    return std::unexpected(core::ApiError::unknown_instrument(core::InstrumentId{instrument}));
  OrderSideView v{instrument, oms::oms_position_snapshot(engine_.shard.oms, instrument).position, {}};
  std::vector<oms::OrderRow> rows;
  oms::oms_list_open_orders(engine_.shard.oms, instrument, rows);
  for (const oms::OrderRow& row : rows) v.working_orders.push_back(row.id);
  return v;
}

std::expected<uint16_t, core::ApiError> LocalBackend::register_owner(std::string_view name, uint8_t flag) {
  return engine::local_register_owner(engine_, name, flag);
}

void LocalBackend::cancel_all(uint16_t owner, uint32_t scope, uint32_t instrument, bool include_protection) {
  (void)engine::local_cancel_owner_orders(engine_, owner, scope == 1, instrument, include_protection);
}

SubmitAnswer LocalBackend::submit(const oms::OmsMessage& message, uint64_t client_order_id, int64_t) {
  // The client order id is the request tag: its top 16 bits name the owner.
  const oms::OmsReply reply = engine::local_submit_order(engine_, message, client_order_id);
  if (std::holds_alternative<oms::OmsReject>(reply)) {
    refused_++;
    return SubmitAnswer::Refused;
  }
  return SubmitAnswer::Accepted;
}

// The result points into `frame`, so the caller must keep `frame` alive and unchanged for as long
// as it uses the result.
CoreRecord core_record_from_stream(const core::StreamRecord& r, features::StreamRecord& frame) {
  static_assert(sizeof(core::StreamRecord) == sizeof(features::StreamRecord));
  frame = std::bit_cast<features::StreamRecord>(r);
  CoreRecord c;
  c.stream = &frame;
  c.time = r.time;
  // A zero word1 means no separate order time, and the record's own time stands in.
  c.order_time = r.word1 != 0 ? r.word1 : r.time;
  c.instrument = r.instrument;
  c.kind = r.kind;
  c.side = r.side;
  c.flags = r.flags;
  c.owner = r.sub_key;
  switch (r.kind) {
    case 1:
      c.price = word(r, 0);
      c.qty = word(r, 1);
      break;
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      c.price = word(r, 0);
      c.qty = word(r, 1);
      c.order_id = uint64_t(word(r, 2));
      c.client_order_id = uint64_t(word(r, 3));
      c.filled = word(r, 4);
      c.fee = word(r, 5);
      c.parent = uint64_t(word(r, 7));
      // The stream stores the reason plus one so that 0 can mean none: 3 becomes reason 2.
      if (r.kind == 10) c.reason = r.aux2 != 0 ? uint8_t(r.aux2 - 1) : 0;
      // For fills the same field holds 1 for a maker and 0 otherwise.
      if (r.kind == 11) c.reason = r.aux2 == 1;
      if (r.kind == 9 && c.order_id == 0) c.kind = 0;
      break;
    case 16:
      c.qty = word(r, 1);
      // Floors the day for times before the epoch, where plain division would round towards zero:
      // time -1 gives day -1, not 0.
      c.day = (r.time >= 0 ? r.time : r.time - kDayNs + 1) / kDayNs;
      break;
    case 17:
      c.position_after = word(r, 6);
      if (word(r, 4) == 0) c.kind = 0;
      break;
    default:
      break;
  }
  return c;
}

size_t local_stream_pump(StrategyCore& core, LocalBackend& backend, core::Stream& stream, core::StreamReadResult& lost,
                         const std::function<void(const core::StreamRecord&)>& observe) {
  size_t n = 0;
  // Stops after a full pass over the partitions finds no ready batch, so records caused by the
  // core's own orders are picked up before returning.
  for (bool more = true; more;) {
    more = false;
    for (size_t p = 0; p < stream.parts.size(); p++) {
      core::stream_read_next(stream, p, lost);
      if (!stream.parts[p].ready) continue;
      more = true;
      // The core's orders write new records into the ring, never into this batch.
      for (const core::StreamRecord& rec : stream.parts[p].records) {
        if (observe) observe(rec);
        features::StreamRecord frame;
        const CoreRecord c = core_record_from_stream(rec, frame);
        // The clock moves before the core runs, so orders placed for this record see a time no
        // older than the record.
        backend.advance_time(rec.time);
        strat_core_process_update(core, backend, c);
        n++;
      }
    }
  }
  return n;
}

}  // namespace qx::strat
