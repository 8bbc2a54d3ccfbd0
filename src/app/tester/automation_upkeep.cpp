/*
 * Keeps the paper-trading worker in step with the slots and the data source, and copies its
 * reports into the shared AutomationState. automation_new_markers turns the fills in that status
 * into chart marks, so it sees new fills only after automation_upkeep has copied them.
 * automation_carry_out applies the window's actions to the same slots, status and worker, or hands
 * them to the host.
 */
#include "app/tester/automation_upkeep.hpp"

#include <algorithm>

namespace qx::app {

void automation_upkeep(AutomationState& s, uint64_t generation, bool connected, const AutomationStart& start,
                       std::vector<std::string>& toasts) {
  if (generation != s.marker_generation) {
    s.markers.clear();
    s.marker_generation = generation;
  }
  // Marks are reset even without slots, but past this point an empty list leaves worker and status
  // as they are.
  if (s.slots.empty()) return;
  if (s.worker && generation != s.worker_generation) {
    // Counted before the status is cleared below; the user is told only when a slot was armed or
    // paused.
    const auto running = std::count_if(s.status.begin(), s.status.end(), [](const SlotReport& r) {
      return r.state == SlotReportState::Armed || r.state == SlotReportState::Paused;
    });
    // Moving the link out leaves s.worker null, so the start block below can bring up a
    // replacement in this same call.
    std::unique_ptr<AutomationLink> old = std::move(s.worker);
    AutomationCommand stop_all;
    stop_all.kind = AutomationCommandKind::StopAll;
    stop_all.close = false;
    (void)old->send(std::move(stop_all));
    old.reset();
    s.status.clear();
    for (StrategySlot& slot : s.slots) slot.active = false, slot.fills_copied = 0;
    if (running > 0) {
      s.error = std::string(kDataSourceChangedText);
      toasts.emplace_back(kDataSourceChangedText);
    }
  }
  if (!s.worker && connected) {
    auto started = start();
    if (!started) {
      // The worker stays null, so the next connected call with slots tries again.
      s.error = "Automation could not start: " + started.error();
    } else {
      for (const StrategySlot& slot : s.slots) {
        AutomationCommand add;
        add.kind = AutomationCommandKind::Add;
        add.slot = slot.id;
        add.record = slot.record;
        (void)(*started)->send(std::move(add));
        // A slot started before its worker existed starts now; a change of
        // data source cleared every slot's flag, so those wait for the user.
        if (slot.active) {
          AutomationCommand go;
          go.kind = AutomationCommandKind::Start;
          go.slot = slot.id;
          (void)(*started)->send(std::move(go));
        }
      }
      s.worker = std::move(*started);
      s.worker_generation = generation;
    }
  }
  // When the worker has no reports to give, the last status stays in place.
  if (s.worker)
    if (auto reports = s.worker->reports()) s.status = std::move(*reports);
}

std::vector<std::pair<uint64_t, std::vector<TestMarker>>> automation_new_markers(AutomationState& s) {
  std::vector<std::pair<uint64_t, std::vector<TestMarker>>> out;
  for (StrategySlot& slot : s.slots) {
    if (!slot.show_on_chart) continue;
    auto it = std::find_if(s.status.begin(), s.status.end(), [&](const SlotReport& r) { return r.slot == slot.id; });
    // Any difference in count rebuilds the whole list: with 3 fills copied and 5 reported, the
    // chart gets 5 marks, not 2.
    if (it == s.status.end() || it->fills.size() == slot.fills_copied) continue;
    slot.fills_copied = it->fills.size();
    std::vector<TestMarker> marks;
    marks.reserve(it->fills.size());
    for (const FillMarker& f : it->fills) marks.push_back({f.time, f.price, !f.opening});
    out.emplace_back(slot.chart, std::move(marks));
  }
  for (const auto& [chart, marks] : out) s.markers[chart] = marks;
  return out;
}

void automation_carry_out(AutomationState& s, const std::vector<AutomationAction>& actions,
                          AutomationActionHost& host) {
  for (const AutomationAction& a : actions) {
    switch (a.kind) {
      case AutomationActionKind::Start:
        if (host.start_paper(a.slot)) s.error.reset();
        break;
      case AutomationActionKind::Stop:
        automation_stop_slot(SlotTable{s.slots, s.status, s.worker.get()}, a.slot, a.option != 0);
        break;
      case AutomationActionKind::Remove:
        automation_remove_slot(s.slots, s.status, s.worker.get(), a.slot);
        break;
      case AutomationActionKind::StopAll:
        host.stop_all(a.flag);
        break;
      case AutomationActionKind::ClosePosition: {
        // An id that is not in the list closes nothing and shows no toast.
        auto it = std::find_if(s.slots.begin(), s.slots.end(), [&](const StrategySlot& x) { return x.id == a.slot; });
        if (it != s.slots.end() && host.close_position(it->instrument)) host.toast("Closing the position.");
        break;
      }
      case AutomationActionKind::AddFile:
        host.add_strategy_file(a.text);
        break;
    }
  }
}

}  // namespace qx::app
