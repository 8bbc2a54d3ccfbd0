#pragma once
// The automation worker's strategy core: main's strategy core with one instance
// per paper-trading slot, trading through the AutomationBackend.
#include <memory>
#include <thread>
#include <vector>

#include "app/automation/automation_backend.hpp"
#include "app/automation/automation_worker.hpp"
#include "strat/core.hpp"

namespace qx::app {

class StratAutomationCore final : public AutomationCore {
 public:
  explicit StratAutomationCore(std::shared_ptr<engine::EngineApi> engine);

  std::expected<std::pair<uint32_t, uint16_t>, std::string> add(const StrategyRecord& record) override;
  std::expected<void, ArmRefusal> arm(uint32_t id) override;
  bool active(uint32_t id) override;
  void stop(uint32_t id, bool close) override;
  void stop_all(bool close) override;
  void remove(uint32_t id) override;
  void process(const core::StreamRecord& record) override;
  std::optional<AutomationInstanceView> view(uint32_t id) override;
  std::optional<std::string> take_last_error() override { return backend_.take_last_error(); }

 private:
  AutomationBackend backend_;
  strat::StrategyCore core_;
};

}  // namespace qx::app

namespace qx::app {

// The application's handle on the worker of one engine: starts "qx-automation"
// over main's strategy core, takes commands, hands out copies of the reports.
// Dropping it sends Stop all (positions kept), raises the stop flag and joins.
class AutomationWorker {
 public:
  explicit AutomationWorker(std::shared_ptr<engine::EngineApi> engine);
  ~AutomationWorker();
  AutomationWorker(const AutomationWorker&) = delete;
  AutomationWorker& operator=(const AutomationWorker&) = delete;

  bool send(AutomationCommand command) { return commands_->send(std::move(command)); }
  std::vector<SlotReport> reports();
  // Publications so far (lets a caller wait for the next one).
  uint64_t publications() const { return shared_->publications.load(); }

 private:
  std::shared_ptr<Channel<AutomationCommand>> commands_;
  std::shared_ptr<AutomationShared> shared_;
  std::thread thread_;
};

}  // namespace qx::app
