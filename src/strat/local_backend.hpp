#pragma once
// A strategy core driven over the strategy tester's local engine: the backend
// whose orders enter the engine's order management exactly as an automated
// submitter's do through the shard's order ring (owner-tagged, answered by
// stream records), and the pump that hands the engine's stream records to the
// core one at a time, the records its own orders caused included. Orders
// enter the order management at once (no simulated latency); the clock is the
// data time of the records pumped.
//
// Stream records as the core reads them (words are the eleven payload words
// from byte 16): trades give price (word 0) and quantity (word 1); order
// records give price, quantity, order id, the order's tag (its client order
// id), filled, fee, order type and parent in words 0 to 7, the side at 109,
// the owner at 112 and at 115 the refusal reason + 1 (refused orders) or 1
// maker / 2 taker (fills); position records (16) the position in word 1;
// position records of an order command (17) the position after in word 6 and,
// in word 4, whether the position moved.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/stream.hpp"
#include "engine/runtime/local.hpp"
#include "strat/core.hpp"

namespace qx::strat {

class LocalBackend final : public StrategyBackend {
 public:
  // `log` is what new instruments warm up from (none: no history).
  LocalBackend(engine::LocalEngine& engine, std::shared_ptr<const TradeLogCatalogue> log)
      : engine_(engine), log_(std::move(log)) {}

  std::expected<OrderSideView, core::ApiError> order_state(uint32_t instrument) override;
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view name, uint8_t flag) override;
  void cancel_all(uint16_t owner, uint32_t scope, uint32_t instrument, bool include_protection) override;
  SubmitAnswer submit(const oms::OmsMessage& message, uint64_t client_order_id, int64_t time) override;
  // The data time: the newest record time the pump handed over (none before the first).
  std::optional<int64_t> now() override { return now_; }
  std::shared_ptr<const TradeLogCatalogue> trade_log() override { return log_; }

  void advance_time(int64_t t) {
    if (!now_ || t > *now_) now_ = t;
  }
  uint64_t refused() const { return refused_; }

 private:
  engine::LocalEngine& engine_;
  std::shared_ptr<const TradeLogCatalogue> log_;
  std::optional<int64_t> now_;
  uint64_t refused_ = 0;
};

// The core's record of one engine stream record; `frame` receives the whole
// record for the feature frame and the result points at it. A kind 9 record
// without an order (an owner's cancel-all answered) and a kind 17 record whose
// position did not move (new limits, a lock-out) are no order events: they
// come back as kind 0 and go to the frame only.
CoreRecord core_record_from_stream(const core::StreamRecord& r, features::StreamRecord& frame);

// Reads every complete batch the stream holds into the core, record by record,
// until the stream has nothing new; `observe` (when set) sees each record
// first. Returns the records handed over.
size_t local_stream_pump(StrategyCore& core, LocalBackend& backend, core::Stream& stream, core::StreamReadResult& lost,
                         const std::function<void(const core::StreamRecord&)>& observe = {});

}  // namespace qx::strat
