#pragma once
// The automation worker's strategy core: main's strategy core with one instance
// per paper-trading slot, trading through the AutomationBackend.
#include <memory>

#include "app/automation/automation_backend.hpp"
#include "app/automation/automation_worker.hpp"
#include "app/automation/live_tail.hpp"
#include "strat/core.hpp"

namespace qx::app {

// An instrument as the strategy core's order side and its feature frame read it.
strat::OrderInstrument strat_order_instrument(const core::Instrument& in);
features::FrameInstrument strat_frame_instrument(const core::Instrument& in);

class StratAutomationCore final : public AutomationCore {
 public:
  // With `events`, scripts read fundamental event values through the core's hook; with
  // `recordings`, the first strategy on an instrument warms up from its recorded days.
  explicit StratAutomationCore(std::shared_ptr<engine::EngineApi> engine,
                               std::shared_ptr<strat::EventSource> events = nullptr,
                               std::optional<std::string> recordings = std::nullopt);

  std::expected<std::pair<uint32_t, uint16_t>, std::string> add(const StrategyRecord& record) override;
  std::expected<void, ArmRefusal> arm(uint32_t id) override;
  bool active(uint32_t id) override;
  void stop(uint32_t id, bool close) override;
  void stop_all(bool close) override;
  void remove(uint32_t id) override;
  void process(const core::StreamRecord& record) override;
  void set_stream(uint64_t key) override { backend_.set_stream(key); }
  std::optional<AutomationInstanceView> view(uint32_t id) override;
  std::optional<std::string> take_last_error() override { return backend_.take_last_error(); }
  bool deliver_event(uint32_t instrument, const std::array<double, 32>& values, int64_t time,
                     int64_t orders_time) override;

 private:
  std::shared_ptr<strat::EventSource> events_;  // outlives the hook that queries it
  AutomationBackend backend_;
  LiveTradeTail tail_;  // kept only with a recordings root
  strat::StrategyCore core_;
};

}  // namespace qx::app
