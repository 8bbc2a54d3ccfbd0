#pragma once
// The strategy backend of paper trading: the strategy core's orders go through it
// to the engine's paper account, and the engine's answers come back through it.
// Owned and called by the automation worker's thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/instrument.hpp"
#include "strat/orders.hpp"
#include "strat/trade_log.hpp"

namespace qx::engine {
class EngineApi;
}

namespace qx::app {

class AutomationBackend final : public strat::StrategyBackend {
 public:
  // `recordings`: the recordings root the first strategy on an instrument warms up
  // from (none: strategies start without history).
  AutomationBackend(std::shared_ptr<engine::EngineApi> engine, uint64_t stream,
                    std::optional<std::string> recordings = std::nullopt)
      : engine_(std::move(engine)), stream_(stream), recordings_(std::move(recordings)) {}

  // The instrument's position and working orders as the stream's reader sees
  // them; the engine adds the instrument to the stream when it is not in it.
  std::expected<strat::OrderSideView, core::ApiError> order_state(uint32_t instrument) override;
  // Registers the owner; a success is remembered as the latest owner slot.
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view name, uint8_t flag) override;
  // The owner's working orders cancelled: on the instrument (scope 1) or everywhere.
  void cancel_all(uint16_t owner, uint32_t scope, uint32_t instrument, bool include_protection) override;
  // Accepted; not sent when the engine is busy; refused (and kept as the last
  // error) for any other engine error.
  strat::SubmitAnswer submit(const oms::OmsMessage& message, uint64_t client_order_id, int64_t time) override;
  // The wall clock from the process's clock anchor; never steps back.
  std::optional<int64_t> now() override;
  // The recorded days of the instruments loaded and not yet let go.
  std::shared_ptr<const strat::TradeLogCatalogue> trade_log() override { return log_; }
  strat::TradeLogCatalogue& log() { return *log_; }
  bool records() const { return recordings_.has_value(); }
  // Reads the instrument's recorded days into the trade log (none without a
  // recordings root; nothing when it holds the instrument already).
  void load_recorded_days(const core::Instrument& instrument);
  // Lets the instrument's days go (read again by the next load).
  void drop_recorded_days(uint32_t instrument);

  uint16_t owner() const { return owner_; }
  uint64_t stream() const { return stream_; }
  void set_stream(uint64_t stream) { stream_ = stream; }
  // The latest submission error's text, taken once.
  std::optional<std::string> take_last_error() {
    auto e = std::move(last_error_);
    last_error_.reset();
    return e;
  }

 private:
  std::shared_ptr<engine::EngineApi> engine_;
  uint64_t stream_ = 0;
  uint16_t owner_ = 0;
  std::optional<std::string> last_error_;
  std::optional<std::string> recordings_;
  std::shared_ptr<strat::TradeLogCatalogue> log_ = std::make_shared<strat::TradeLogCatalogue>();
};

}  // namespace qx::app
