// Paper automation's frame side over a fake worker: start with slots and
// data, stop once on a change of data source, status copies, chart marks of
// new fills, and the Automation window's answers in order.
#include <gtest/gtest.h>

#include "app/tester/automation_upkeep.hpp"

namespace qx::app {
namespace {

struct Worker {
  std::vector<AutomationCommand> got;
  std::vector<SlotReport> reports;
  // While false, reports() gives nullopt: a frame without an answer, as opposed to an answer with
  // no slots in it.
  bool readable = true;
  bool released = false;
};

struct FakeLink final : AutomationLink {
  explicit FakeLink(std::shared_ptr<Worker> w) : w_(std::move(w)) {}
  // The link's destruction is how a test sees that the upkeep has let go of a worker.
  ~FakeLink() override { w_->released = true; }
  bool send(AutomationCommand c) override {
    w_->got.push_back(std::move(c));
    return true;
  }
  std::optional<std::vector<SlotReport>> reports() override {
    if (!w_->readable) return std::nullopt;
    return w_->reports;
  }
  std::shared_ptr<Worker> w_;
};

// Makes links for the upkeep and keeps the worker behind each one. A refused start adds nothing,
// so started.size() counts the successful starts and started[1] is the second worker.
struct Starter {
  std::vector<std::shared_ptr<Worker>> started;
  std::optional<std::string> refuse;
  // The function returned captures this, so the Starter must outlive it. refuse is read at each
  // call, so a test can set or clear it between frames.
  AutomationStart fn() {
    return [this]() -> std::expected<std::unique_ptr<AutomationLink>, std::string> {
      if (refuse) return std::unexpected(*refuse);
      started.push_back(std::make_shared<Worker>());
      return std::make_unique<FakeLink>(started.back());
    };
  }
};

// Slots 4 and 9 sit on charts 104 and 109, so a chart id cannot pass for a slot id. The instrument
// id equals the slot id.
AutomationState two_slots() {
  AutomationState s;
  for (uint32_t id : {4u, 9u}) {
    StrategySlot slot;
    slot.id = id;
    slot.record.name = "slot " + std::to_string(id);
    slot.chart = 100 + id;
    slot.instrument = id;
    s.slots.push_back(slot);
  }
  return s;
}

SlotReport report(uint32_t slot, SlotReportState state, size_t fills) {
  SlotReport r;
  r.slot = slot;
  r.state = state;
  // Fill i has time 10 * i and price 50 + i, and the flag is true for even i. Three fills give
  // prices 50, 51, 52 as opening, closing, opening.
  for (size_t i = 0; i < fills; ++i) r.fills.push_back({int64_t(i) * 10, 50.0 + double(i), i % 2 == 0});
  return r;
}

TEST(AutomationUpkeep, StartsWithSlotsAndDataAndStopsOnceWhenTheSourceChanges) {
  Starter st;
  std::vector<std::string> toasts;
  AutomationState none;
  automation_upkeep(none, 1, true, st.fn(), toasts);  // no slots: no worker
  EXPECT_TRUE(st.started.empty());
  AutomationState s = two_slots();
  automation_upkeep(s, 1, false, st.fn(), toasts);  // slots but no data: nothing, no error
  EXPECT_TRUE(st.started.empty());
  EXPECT_FALSE(s.error);
  automation_upkeep(s, 1, true, st.fn(), toasts);
  ASSERT_EQ(st.started.size(), 1u);
  // One Add for each slot, in slot order. Neither slot is active, so no Start follows.
  ASSERT_EQ(st.started[0]->got.size(), 2u);
  EXPECT_EQ(st.started[0]->got[1].kind, AutomationCommandKind::Add);
  EXPECT_EQ(st.started[0]->got[1].slot, 9u);
  EXPECT_EQ(st.started[0]->got[1].record->name, "slot 9");
  // Reports are copied every frame.
  st.started[0]->reports = {report(4, SlotReportState::Armed, 2), report(9, SlotReportState::Paused, 0)};
  automation_upkeep(s, 1, true, st.fn(), toasts);
  ASSERT_EQ(s.status.size(), 2u);
  // An unreadable frame keeps the previous copy.
  st.started[0]->readable = false;
  automation_upkeep(s, 1, true, st.fn(), toasts);
  EXPECT_EQ(s.status.size(), 2u);
  // Set by hand, as if slot 4 had been started and two of its fills already taken over. Both
  // values belong to the old worker and must be reset with it.
  s.slots[0].active = true;
  s.slots[0].fills_copied = 2;
  // The source changes with two slots running: one stop-all (positions kept),
  // one toast, and a new worker in the same frame gets both slots again.
  automation_upkeep(s, 2, true, st.fn(), toasts);
  EXPECT_TRUE(st.started[0]->released);
  EXPECT_EQ(st.started[0]->got.back().kind, AutomationCommandKind::StopAll);
  EXPECT_FALSE(st.started[0]->got.back().close);
  EXPECT_EQ(toasts, std::vector<std::string>{std::string(kDataSourceChangedText)});
  EXPECT_EQ(s.error, std::string(kDataSourceChangedText));
  EXPECT_FALSE(s.slots[0].active);
  EXPECT_EQ(s.slots[0].fills_copied, 0u);
  ASSERT_EQ(st.started.size(), 2u);
  // Only the two Adds: the active flag was cleared before the new worker got its slots, otherwise
  // a Start would be the third command.
  EXPECT_EQ(st.started[1]->got.size(), 2u);
  // A change with nothing running stops silently.
  toasts.clear();
  // No slot is active now, so there is nothing to tell the user, yet the worker is still replaced:
  // the third start.
  automation_upkeep(s, 3, true, st.fn(), toasts);
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(st.started.size(), 3u);
}

// A slot marked active while no worker exists yet. Both Adds come first, so the worker knows slot
// 9 before the Start at index 2 names it.
TEST(AutomationUpkeep, ASlotStartedBeforeItsWorkerStartsWithIt) {
  Starter st;
  std::vector<std::string> toasts;
  AutomationState s = two_slots();
  s.slots[1].active = true;
  automation_upkeep(s, 1, true, st.fn(), toasts);
  ASSERT_EQ(st.started[0]->got.size(), 3u);
  EXPECT_EQ(st.started[0]->got[2].kind, AutomationCommandKind::Start);
  EXPECT_EQ(st.started[0]->got[2].slot, 9u);
}

TEST(AutomationUpkeep, AFailedStartSaysWhyAndTriesAgain) {
  Starter st;
  st.refuse = "Resource temporarily unavailable";
  std::vector<std::string> toasts;
  AutomationState s = two_slots();
  automation_upkeep(s, 1, true, st.fn(), toasts);
  EXPECT_EQ(s.error, "Automation could not start: Resource temporarily unavailable");
  // The state keeps no link after a refusal, so the next frame tries again with the same source
  // number, without waiting for a change of data.
  EXPECT_FALSE(s.worker);
  st.refuse.reset();
  automation_upkeep(s, 1, true, st.fn(), toasts);
  EXPECT_TRUE(s.worker);
}

TEST(AutomationUpkeep, MarksFollowNewFillsOnlyOfShownSlots) {
  AutomationState s = two_slots();
  s.slots[1].show_on_chart = false;
  // The reports stand in the opposite order to the slots, so a report has to be matched by its
  // slot id and not by its position.
  s.status = {report(9, SlotReportState::Armed, 5), report(4, SlotReportState::Armed, 3)};
  auto marks = automation_new_markers(s);
  // Slot 9 has five fills but is not shown, so the one entry is chart 104 with the three fills of
  // slot 4.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].first, 104u);
  ASSERT_EQ(marks[0].second.size(), 3u);
  EXPECT_FALSE(marks[0].second[0].exit);  // an opening fill is an entry
  EXPECT_TRUE(marks[0].second[1].exit);
  EXPECT_DOUBLE_EQ(marks[0].second[2].price, 52.0);
  EXPECT_EQ(s.markers[104].size(), 3u);
  EXPECT_TRUE(automation_new_markers(s).empty());  // unchanged count: no work
  // status[1] is the report of slot 4: its count goes from 3 to 4, which makes its chart due
  // again.
  s.status[1].fills.push_back({99, 60.0, false});
  EXPECT_EQ(automation_new_markers(s).size(), 1u);
  // A change of data source drops every mark.
  Starter st;
  std::vector<std::string> toasts;
  // This state has had no source before, so 5 counts as a change. There is no data and no worker
  // starts, but the marks go all the same.
  automation_upkeep(s, 5, false, st.fn(), toasts);
  EXPECT_TRUE(s.markers.empty());
}

// Writes every call into one log, so the order across different kinds of calls can be checked.
struct Host final : AutomationActionHost {
  std::vector<std::string> log;
  bool connected = true;
  bool start_paper(uint32_t slot) override {
    log.push_back("start " + std::to_string(slot));
    return true;
  }
  void stop_all(bool close) override { log.push_back(std::string("stop all ") + (close ? "closing" : "keeping")); }
  // Logged before it answers, so a close that fails for want of a connection still shows in the
  // log.
  bool close_position(uint32_t instrument) override {
    log.push_back("close " + std::to_string(instrument));
    return connected;
  }
  void add_strategy_file(const std::string& name) override { log.push_back("add " + name); }
  void toast(std::string text) override { log.push_back("toast " + text); }
};

TEST(AutomationUpkeep, WindowAnswersAreCarriedOutInOrder) {
  Starter st;
  std::vector<std::string> toasts;
  AutomationState s = two_slots();
  automation_upkeep(s, 1, true, st.fn(), toasts);
  s.status = {report(4, SlotReportState::Armed, 0), report(9, SlotReportState::Armed, 0)};
  s.slots[1].active = true;
  s.error = "old complaint";
  Host h;
  std::vector<AutomationAction> a(6);
  a[0] = {AutomationActionKind::Start, 4};
  a[1] = {AutomationActionKind::Stop, 9, 1};
  a[2] = {AutomationActionKind::ClosePosition, 4};
  a[3] = {AutomationActionKind::Remove, 4};
  a[4] = {AutomationActionKind::StopAll, 0, 0, true};
  a[5] = {AutomationActionKind::AddFile, 0, 0, false, "bands.vantle"};
  automation_carry_out(s, a, h);
  // Stop and Remove leave no line here because they go to the worker as commands. The other four
  // actions go through the host, and the toast follows a close that was accepted.
  EXPECT_EQ(h.log, (std::vector<std::string>{"start 4", "close 4", "toast Closing the position.", "stop all closing",
                                             "add bands.vantle"}));
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.slots[0].active);  // slot 9 is now first
  ASSERT_EQ(s.slots.size(), 1u);
  // Removing slot 4 drops its report along with the slot.
  EXPECT_EQ(s.status.size(), 1u);
  const auto& got = st.started[0]->got;
  ASSERT_EQ(got.size(), 4u);  // two adds, the stop, the remove
  EXPECT_EQ(got[2].kind, AutomationCommandKind::Stop);
  EXPECT_TRUE(got[2].close);
  EXPECT_EQ(got[3].kind, AutomationCommandKind::Remove);
  EXPECT_EQ(got[3].slot, 4u);
  // Without a worker or a connection: the lists still change, nothing is sent or told.
  AutomationState lone = two_slots();
  Host off;
  off.connected = false;
  // close_position answers false here, so the log ends at "close 4" with no toast after it.
  automation_carry_out(lone, {{AutomationActionKind::Remove, 9}, {AutomationActionKind::ClosePosition, 4}}, off);
  EXPECT_EQ(lone.slots.size(), 1u);
  EXPECT_EQ(off.log, std::vector<std::string>{"close 4"});
}

}  // namespace
}  // namespace qx::app
