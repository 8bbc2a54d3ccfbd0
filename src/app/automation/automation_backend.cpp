#include "app/automation/automation_backend.hpp"

#include <algorithm>

#include "core/api.hpp"
#include "core/time.hpp"
#include "engine/api/engine_api.hpp"

namespace qx::app {

std::expected<strat::OrderSideView, core::ApiError> AutomationBackend::order_state(uint32_t instrument) {
  // An id the engine does not carry is refused as the engine refuses it, not answered
  // with an empty view.
  const std::vector<core::Instrument> known = engine_->list_instruments();
  if (instrument == 0 ||
      std::none_of(known.begin(), known.end(), [&](const core::Instrument& i) { return i.id == instrument; }))
    return std::unexpected(core::ApiError::unknown_instrument(core::InstrumentId{instrument}));
  engine::AccountSnapshot snap;
  if (auto r = engine_->read_account_snapshot(snap); !r) return std::unexpected(r.error());
  strat::OrderSideView v{instrument, 0, {}};
  for (const auto& p : snap.positions)
    if (p.instrument_id == instrument) v.position = p.position;
  for (const auto& o : snap.orders)
    if (o.instrument_id == instrument) v.working_orders.push_back(o.id);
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

}  // namespace qx::app
