/*
 * Hands status and results between threads by copy or move, each under its slot's own mutex.
 */
#include "backtest/visual_status.hpp"

namespace qx::backtest {

VisualStatus backtest_status_snapshot(StatusSlot& slot) {
  std::lock_guard guard(slot.lock);
  return slot.status;
}

void publish_visual_status(StatusSlot& slot, VisualStatus status) {
  std::lock_guard guard(slot.lock);
  slot.status = std::move(status);
}

bool result_slot_fill(RunResultSlot& slot, std::variant<std::shared_ptr<const RunResult>, std::string> value) {
  std::lock_guard guard(slot.lock);
  // Test and store share one lock, so of two racing fills the first wins and the other's value is
  // dropped.
  if (!std::holds_alternative<std::monostate>(slot.value)) return false;
  if (auto* r = std::get_if<std::shared_ptr<const RunResult>>(&value))
    slot.value = std::move(*r);
  else
    slot.value = std::move(std::get<std::string>(value));
  return true;
}

std::variant<std::monostate, std::shared_ptr<const RunResult>, std::string> result_slot_read(RunResultSlot& slot) {
  std::lock_guard guard(slot.lock);
  // The copy is made before the guard unlocks and shares ownership of the result.
  return slot.value;
}

}  // namespace qx::backtest
