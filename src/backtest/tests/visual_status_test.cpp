// The status slot and the result slot shared between a visual run and the window.
#include <gtest/gtest.h>

#include <thread>

#include "backtest/visual_status.hpp"

namespace qx::backtest {
namespace {

TEST(VisualStatus, SnapshotsAndFlags) {
  StatusSlot slot;
  EXPECT_EQ(backtest_status_snapshot(slot).kind, VisualStatusKind::Starting);
  backtest_status_publish(slot, VisualStatus{VisualStatusKind::Over, 0, "backtest cancelled"});
  EXPECT_EQ(backtest_status_snapshot(slot), (VisualStatus{VisualStatusKind::Over, 0, "backtest cancelled"}));
  const struct {
    VisualStatusKind kind;
    bool idle, ended;
  } cases[] = {{VisualStatusKind::Starting, true, false}, {VisualStatusKind::Paused, true, false},
               {VisualStatusKind::Playing, false, false}, {VisualStatusKind::Stepping, false, false},
               {VisualStatusKind::Busy, false, false},    {VisualStatusKind::AtEnd, true, true},
               {VisualStatusKind::Over, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(visual_status_idle(c.kind), c.idle) << int(c.kind);
    EXPECT_EQ(visual_status_ended(c.kind), c.ended) << int(c.kind);
  }
}

TEST(VisualStatus, AResultSlotIsFilledOnce) {
  RunResultSlot slot;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result_slot_read(slot)));
  auto result = std::make_shared<const RunResult>();
  std::thread run([&] { EXPECT_TRUE(result_slot_fill(slot, result)); });
  run.join();
  EXPECT_FALSE(result_slot_fill(slot, std::string(kTesterStoppedText)));
  const auto held = result_slot_read(slot);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const RunResult>>(held));
  EXPECT_EQ(std::get<std::shared_ptr<const RunResult>>(held), result);
}

}  // namespace
}  // namespace qx::backtest
