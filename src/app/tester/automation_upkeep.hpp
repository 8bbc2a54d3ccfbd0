#pragma once
// Paper automation from the frame's side: the worker is started when there
// are strategy slots and market data, stopped (never waited for) when the
// data source changes under it, and its reports copied every frame; new
// fills of a slot become trade marks on its chart; the Automation window's
// answers are carried out in order.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/automation/automation.hpp"
#include "app/automation/slot_table.hpp"
#include "app/tester/strategy_test_poll.hpp"

namespace qx::app {

// Starts "qx-automation" on the current engine, or says why it could not.
using AutomationStart = std::function<std::expected<std::unique_ptr<AutomationLink>, std::string>()>;

struct AutomationState {
  std::vector<StrategySlot> slots;
  std::vector<SlotReport> status;
  std::unique_ptr<AutomationLink> worker;
  uint64_t worker_generation = 0;                       // the data source the worker was started on
  uint64_t marker_generation = 0;                       // the data source the marks belong to
  std::map<uint64_t, std::vector<TestMarker>> markers;  // chart panel -> its automation marks
  std::optional<std::string> error;
  bool window_open = false;
  bool window_option = false;
};

inline constexpr std::string_view kDataSourceChangedText =
    "The data source changed, so paper trading was stopped. Press Start paper trading to run it again.";

// Once per frame: `generation` counts changes of data source. Toasts to show go to `toasts`.
void automation_upkeep(AutomationState& s, uint64_t generation, bool connected, const AutomationStart& start,
                       std::vector<std::string>& toasts);
// The marks of the slots whose fill count changed, in slot order; each also
// replaces that chart's marks in `s.markers`.
std::vector<std::pair<uint64_t, std::vector<TestMarker>>> automation_new_markers(AutomationState& s);

// What the Automation window returns.
enum class AutomationActionKind : uint8_t {
  Start = 0,
  Stop = 1,
  Remove = 2,
  StopAll = 3,
  ClosePosition = 4,
  AddFile = 5
};
struct AutomationAction {
  AutomationActionKind kind = AutomationActionKind::Start;
  uint32_t slot = 0;
  uint8_t option = 0;  // Stop: close the position when set
  bool flag = false;   // StopAll: close positions
  std::string text;    // AddFile: the strategy's file name
};

// What carrying out the answers needs of the App.
class AutomationActionHost {
 public:
  virtual ~AutomationActionHost() = default;
  virtual bool start_paper(uint32_t slot) = 0;
  virtual void stop_all(bool close_positions) = 0;
  // Asks the data connection to close the instrument's position; false without one.
  virtual bool close_position(uint32_t instrument) = 0;
  virtual void add_strategy_file(const std::string& name) = 0;
  virtual void toast(std::string text) = 0;
};
void automation_carry_out(AutomationState& s, const std::vector<AutomationAction>& actions, AutomationActionHost& host);

}  // namespace qx::app
