#include "app/automation/automation_backend.hpp"

#include <algorithm>
#include <mutex>

#include "core/api.hpp"
#include "core/time.hpp"
#include "engine/api/engine_api.hpp"
#include "strat/recorded_days.hpp"

namespace qx::app {

namespace {

constexpr uint32_t kFirstRoom = 64;

// Grows `v` to 1.25 times the room the engine named (when it named one) and
// writes every element of the new room once, so each page is committed before
// the engine's shard copies into it.
template <class T>
void grow_touched(std::vector<T>& v, uint32_t& capacity, uint32_t needed) {
  if (needed != 0) capacity = std::max<uint32_t>(capacity, needed + needed / 4);
  if (v.capacity() >= capacity) return;
  v.resize(capacity);
  v.clear();
}

}  // namespace

std::expected<strat::OrderSideView, core::ApiError> AutomationBackend::order_state(uint32_t instrument) {
  // Room for 64 orders and 64 book levels to start with; the engine names the
  // room it needs when that is too small, and the lists grow to 1.25 times it,
  // touched before the engine copies into them.
  engine::StreamConsumerRecord record;
  record.order_capacity = kFirstRoom;
  record.level_capacity = kFirstRoom;
  for (;;) {
    grow_touched(record.orders, record.order_capacity, record.orders_room_needed);
    grow_touched(record.bids, record.level_capacity, record.levels_room_needed);
    grow_touched(record.asks, record.level_capacity, record.levels_room_needed);
    record.orders_room_needed = record.levels_room_needed = 0;
    auto r = engine_->stream_add_instrument(stream_, instrument, std::move(record));
    if (!r) return std::unexpected(r.error());
    record = std::move(*r);
    if (record.orders_room_needed == 0 && record.levels_room_needed == 0) break;
  }
  strat::OrderSideView v{instrument, record.position.position, {}};
  v.working_orders.reserve(record.orders.size());
  for (const oms::OrderRow& o : record.orders) v.working_orders.push_back(o.id);
  return v;
}

std::expected<uint16_t, core::ApiError> AutomationBackend::register_owner(std::string_view name, uint8_t flag) {
  auto r = engine_->register_owner(name, flag);
  if (r) owner_ = *r;
  return r;
}

void AutomationBackend::cancel_all(uint16_t owner, uint32_t scope, uint32_t instrument, bool include_protection) {
  (void)engine_->cancel_owner_orders(owner, scope == 1, instrument, include_protection);
}

strat::SubmitAnswer AutomationBackend::submit(const oms::OmsMessage& message, uint64_t client_order_id, int64_t) {
  // The owner slot in the top 16 bits of the client order id comes back in the
  // engine's fill and refusal records of the order.
  const auto r = engine_->post_order_message(message, client_order_id);
  if (r) return strat::SubmitAnswer::Accepted;
  if (r.error().kind == core::ApiErrorKind::Busy) return strat::SubmitAnswer::NotSent;
  last_error_ = core::api_error_text(r.error());
  return strat::SubmitAnswer::Refused;
}

std::optional<int64_t> AutomationBackend::now() {
  return core::anchored_now_ns();
}

void AutomationBackend::load_recorded_days(const core::Instrument& instrument) {
  if (recordings_) strat::trade_log_add_recorded_days(*log_, *recordings_, instrument);
}

void AutomationBackend::drop_recorded_days(uint32_t instrument) {
  std::unique_lock lock(log_->lock);
  log_->instruments.erase(instrument);
}

}  // namespace qx::app
