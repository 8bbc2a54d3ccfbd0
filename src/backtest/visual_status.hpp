#pragma once
// What a visual run publishes for the tester window without either waiting
// on the other: its status in a locked slot, and the slots its result goes
// into when it finishes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "backtest/report.hpp"

namespace qx::backtest {

// The status a run shows, in this order.
enum class VisualStatusKind : uint8_t { Starting = 0, Paused, Playing, Stepping, Busy, AtEnd, Over };

struct VisualStatus {
  VisualStatusKind kind = VisualStatusKind::Starting;
  uint8_t percent = 0;  // Busy only
  std::string text;     // Over only
  friend bool operator==(const VisualStatus&, const VisualStatus&) = default;
};

// The window shows Play while the run is idle; only AtEnd counts as ended.
inline bool visual_status_idle(VisualStatusKind k) {
  return k == VisualStatusKind::Starting || k == VisualStatusKind::Paused || k == VisualStatusKind::AtEnd ||
         k == VisualStatusKind::Over;
}
inline bool visual_status_ended(VisualStatusKind k) {
  return k == VisualStatusKind::AtEnd;
}

// Where a step command stops.
enum class StepUntil : uint32_t { OneStep = 0, Print, Candle, Signal, OrderEvent, Fill, ReachTime };

struct StatusSlot {
  std::mutex lock;
  VisualStatus status;
};

// A copy of the run's status, taken under the slot's lock only.
VisualStatus backtest_status_snapshot(StatusSlot& slot);
void publish_visual_status(StatusSlot& slot, VisualStatus status);

// Filled once by the run: its result, or a failure text.
struct RunResultSlot {
  std::mutex lock;
  std::variant<std::monostate, std::shared_ptr<const RunResult>, std::string> value;
};

// Fills the slot unless it is already filled; true when this call filled it.
bool result_slot_fill(RunResultSlot& slot, std::variant<std::shared_ptr<const RunResult>, std::string> value);
// A copy of what the slot holds (empty, the result or the failure text).
std::variant<std::monostate, std::shared_ptr<const RunResult>, std::string> result_slot_read(RunResultSlot& slot);

inline constexpr const char* kTesterStoppedText = "the tester has stopped";

}  // namespace qx::backtest
