#pragma once
// The application's list of strategies on the paper account (one slot per script
// and instrument), the rule of when a slot is running, and the commands that
// register, replace, start and stop a slot through the automation worker's
// channel. Every function runs on the UI thread; a command the worker cannot
// take is dropped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation/automation.hpp"
#include "app/chrome/ui_style.hpp"
#include "strat/params.hpp"

namespace qx::app {

// One strategy put to work on the paper account.
struct StrategySlot {
  uint32_t id = 0;
  StrategyRecord record;
  bool active = false;  // run wanted
  bool show_on_chart = true;
  uint64_t chart = 0;  // the chart panel it runs on
  uint32_t instrument = 0;
  uint64_t fills_copied = 0;  // fills already handed to the chart
  uint64_t version_hash = 0;  // the semantic hash of the script as applied
};

// The frame's handle on a running worker. Releasing it raises the worker's
// stop flag; the frame never waits for the thread to end.
class AutomationLink {
 public:
  virtual ~AutomationLink() = default;
  // False when the worker is gone.
  virtual bool send(AutomationCommand command) = 0;
  // A copy of every slot's report; none when the reports cannot be read this frame.
  virtual std::optional<std::vector<SlotReport>> reports() = 0;
};

// The slot list with the worker's last reports and its channel (null: no worker).
struct SlotTable {
  std::vector<StrategySlot>& slots;
  const std::vector<SlotReport>& reports;
  AutomationLink* link = nullptr;
};

// The worker's report of a slot, or null.
const SlotReport* slot_report(const std::vector<SlotReport>& reports, uint32_t slot);
// Reported Armed or Paused, or run wanted while the worker has not reported on it yet.
bool slot_is_running(const StrategySlot& slot, const std::vector<SlotReport>& reports);
// The same rule for a slot id; an id no slot has is running only by its report.
bool strategy_is_paper_trading(const SlotTable& t, uint32_t slot);
// The slot of a script on an instrument.
StrategySlot* slot_find(std::vector<StrategySlot>& slots, std::string_view name, uint32_t instrument);
StrategySlot* slot_by_id(std::vector<StrategySlot>& slots, uint32_t id);

// "Signals", "Armed (paper trading)", "Paused: {}", "Faulted: {}", "Stopped".
std::string slot_state_text(const SlotReport& report);
// The colour a card writes its state in.
uint32_t slot_state_colour(const ThemePalette& pal, SlotReportState state);
// "{} is paper trading: your edit is a draft until you press Apply and restart paper trading"
std::string paper_draft_notice(std::string_view name);
// "{} is trading; the new version stays a draft until you press Apply and restart paper trading"
std::string paper_trading_refusal(std::string_view name);

// Registers a strategy under its script name and instrument: a new key gets the id
// `next_id` (then counted on), a key whose slot is not running takes the new
// version under its id (Remove, Add); a running slot refuses with its text. The
// slot keeps its run-wanted flag cleared; the id is the answer.
std::expected<uint32_t, std::string> strategy_register_slot(SlotTable t, StrategyRecord record, uint64_t chart,
                                                            uint32_t instrument, uint64_t version_hash,
                                                            uint32_t& next_id);
// Swaps the version of slot `id`: Stop (the position kept), Remove, Add under the
// same id, and Start only while paper trading is enabled. The slot takes the record,
// the hash, the chart and the run-wanted flag (only when started). An id the list
// does not hold sends the commands and changes no slot.
void strategy_slot_replace(SlotTable t, uint32_t id, const StrategyRecord& record, uint64_t version_hash,
                           uint64_t chart, bool paper_enabled);

inline constexpr std::string_view kPaperOffText =
    "Automated paper trading is turned off in Settings. Turn it on to start a strategy.";
// Starts slot `slot`: false with `kPaperOffText` toasted when paper trading is off;
// else sets its run-wanted flag and sends Start (both when they can), true.
template <class Toast>
bool automation_start_paper(SlotTable t, bool paper_enabled, uint32_t slot, Toast&& toast);
// Clears the run-wanted flag of the slot and sends Stop with the close flag.
void automation_stop_slot(SlotTable t, uint32_t slot, bool close);
// Sends Remove and deletes the slot and its reports from the lists.
void automation_remove_slot(std::vector<StrategySlot>& slots, std::vector<SlotReport>& reports, AutomationLink* link,
                            uint32_t slot);

bool automation_send(AutomationLink* link, AutomationCommandKind kind, uint32_t slot, bool close = false,
                     std::optional<StrategyRecord> record = std::nullopt);

template <class Toast>
bool automation_start_paper(SlotTable t, bool paper_enabled, uint32_t slot, Toast&& toast) {
  if (!paper_enabled) {
    toast(std::string(kPaperOffText));
    return false;
  }
  if (StrategySlot* s = slot_by_id(t.slots, slot)) s->active = true;
  (void)automation_send(t.link, AutomationCommandKind::Start, slot);
  return true;
}

}  // namespace qx::app

namespace qx::app {

// The texts of a slot's card in the Automation window.
// "Order size 1 (long and short, up to 10 orders a minute, stops itself after losing 250
// today). Your account limits apply too; on a fault it keeps the stop."
std::string paper_params_text(const strat::StrategyParams& p);
// "Strategy fingerprint 00000000000000ff" and " (trend.vantle, Strategies folder)" with a source file.
std::string paper_fingerprint_text(uint64_t fingerprint, const std::optional<std::string>& source_path);
// "Position 0 | profit today +12.50 | open -3.00 | orders 4 (refused 1) | ran 17 times"
std::string paper_position_text(const SlotReport& r);
// "Unmanaged: 3 left open, its stop and target are kept."
std::string paper_unmanaged_text(double position);
// The shortest decimal text that reads back as the same double, never with an exponent.
std::string shortest_plain_number(double v);

}  // namespace qx::app
