#pragma once
// Thread "qx-automation": runs the user's strategies on the engine's paper
// account. It takes the interface's commands, reads the engine's stream of
// records for every instrument, hands each record to the strategy core and to the
// slots, and publishes one report per slot at most every 100 ms after a change.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/automation/automation.hpp"
#include "app/strategies/channel.hpp"
#include "core/stream.hpp"
#include "strat/events.hpp"

namespace qx::engine {
class EngineApi;
}

namespace qx::app {

// What a slot's report takes from its instance at publication.
struct AutomationInstanceView {
  SlotReportState state = SlotReportState::Signals;
  std::string state_text;
  std::vector<std::string> log;  // the instance's output log as it holds it now (the newest lines)
  uint64_t log_written = 0;      // lines the instance ever wrote, the dropped old ones included
  double position = 0.0;         // units of the instrument
  double average_price = 0.0;    // price units; 0 when flat
  double realized_money = 0.0;
  uint64_t orders_sent = 0;
  uint64_t updates_run = 0;
};

// Why arming failed.
struct ArmRefusal {
  bool instrument_busy = false;
  std::string text;  // the core's text when not busy
};

// The strategy core as the worker drives it.
class AutomationCore {
 public:
  virtual ~AutomationCore() = default;
  // The worker's stream, once registered: the engine answers an instrument's
  // order state for that stream's reader.
  virtual void set_stream(uint64_t key) { (void)key; }
  // Loads, creates and adds the record's instance: its id and the owner slot its
  // orders carry, or the text of why the slot is faulted.
  virtual std::expected<std::pair<uint32_t, uint16_t>, std::string> add(const StrategyRecord& record) = 0;
  virtual std::expected<void, ArmRefusal> arm(uint32_t id) = 0;
  // Whether the instance is armed or paused (it holds its instrument).
  virtual bool active(uint32_t id) = 0;
  virtual void stop(uint32_t id, bool close) = 0;
  virtual void stop_all(bool close) = 0;
  virtual void remove(uint32_t id) = 0;
  virtual void process(const core::StreamRecord& record) = 0;
  virtual std::optional<AutomationInstanceView> view(uint32_t id) = 0;
  // The latest order submission error's text, taken once.
  virtual std::optional<std::string> take_last_error() = 0;
  // Hands a fundamental event to the event handlers of the instrument's instances
  // (run at the event's `time`) and, when one took it, runs the instrument's
  // orders step at `orders_time`. Whether an instance took it.
  virtual bool deliver_event(uint32_t instrument, const std::array<double, 32>& values, int64_t time,
                             int64_t orders_time) {
    (void)instrument, (void)values, (void)time, (void)orders_time;
    return false;
  }
};

// When the worker publishes its reports: at most every 100 ms, and a change that
// came too soon after the last publication is kept for the first pass that may
// publish, records or not, so a fill in a quiet market is still shown.
struct ReportGate {
  static constexpr int64_t kSpacingNs = 100'000'000;
  int64_t last_ns = INT64_MIN / 2;  // no publication yet
  bool dirty = true;

  // A pass that handled records (`records`) at `now_ns`; true when it publishes.
  bool pass(bool records, int64_t now_ns) {
    if ((dirty || records) && now_ns - last_ns >= kSpacingNs) {
      last_ns = now_ns;
      dirty = false;
      return true;
    }
    if (records) dirty = true;
    return false;
  }
};

// What the worker shares with the interface.
struct AutomationShared {
  std::mutex lock;
  std::vector<SlotReport> reports;  // guarded by lock; one per slot, by slot id
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> publications{0};
};

// The worker's body; returns once `shared.stop` is set. With `events` (the
// fundamentals store's query client; none where the data source has no
// fundamentals) the scheduled events of the slots' instruments are polled every
// 500 ms and new ones handed to the core.
void automation_loop(Channel<AutomationCommand>& commands, std::shared_ptr<engine::EngineApi> engine,
                     AutomationShared& shared, AutomationCore& core,
                     std::shared_ptr<strat::EventSource> events = nullptr);

// The application's handle on the worker of one engine: starts "qx-automation"
// over main's strategy core, takes commands, hands out copies of the reports.
// Dropping it sends Stop all (positions kept), raises the stop flag and joins.
class AutomationWorker {
 public:
  // `events`: the fundamentals store's query client, none without fundamentals;
  // `recordings`: the recordings root strategies warm up from, none without recordings.
  explicit AutomationWorker(std::shared_ptr<engine::EngineApi> engine,
                            std::shared_ptr<strat::EventSource> events = nullptr,
                            std::optional<std::string> recordings = std::nullopt);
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

// The engine record as the slots read it.
AutomationRecord automation_record_from_stream(const core::StreamRecord& r);

}  // namespace qx::app
