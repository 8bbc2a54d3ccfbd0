#pragma once
// The interface through which the application drives a running engine:
// views, reads of an instrument's flow and series, feed control and owners.
// Every operation runs on the caller's thread and may be called from any
// thread at once. It checks its arguments against the engine's own tables,
// sends shard commands and waits for their answers with a bounded deadline
// (250 ms for light answers, 2 s for data, per shard), so a stalled shard
// never holds the caller for long. After the engine stopped every operation
// answers at once: EngineStopped (an order submission its EngineUnavailable
// refusal, the reads without an error answer empty).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream.hpp"
#include "engine/api/orders.hpp"
#include "engine/api/stats.hpp"
#include "engine/cmd/flow_reads.hpp"
#include "engine/cmd/series_read.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/history/reads.hpp"
#include "engine/runtime/engine.hpp"
#include "engine/runtime/heat_rings.hpp"

namespace qx::engine {

// A view as the application holds it: one snapshot reader per shard that
// holds a part of it (ascending shard order) and the signal they wake.
struct EngineView {
  uint64_t handle = 0;
  std::vector<ViewReader> parts;
  std::shared_ptr<spsc::WakeSignal> signal;
};

// The engine's record of a live subscription.
struct SubscriptionEntry {
  uint64_t handle = 0;
  std::vector<uint32_t> instruments;  // ascending, duplicates kept
  std::vector<uint8_t> shards;        // ascending
  NeedKind kind = NeedKind::Chart;
};

struct TradeGroupsRequest {
  int64_t since = 0;    // groups that began at this time or later
  int64_t min_qty = 0;  // of at least this size
  uint32_t instrument_id = 0;
  uint32_t count = 0;
  uint16_t min_prices = 0;
};

struct TapeRequest {
  uint64_t session = 0;  // the tape's session key: the current or the previous one
  uint32_t instrument_id = 0;
  uint32_t first_row = 0;
  uint32_t count = 0;
};

// What a stream asks for: its instruments (repeats count once) and the
// reader options every shard gets unchanged.
struct StreamRequest {
  std::vector<uint32_t> instruments;
  uint16_t order_mode = 0;  // 0 none, 1 the working orders of `owner`, else all
  uint16_t owner = 0;
  uint32_t clock_ms = 0;  // sampling interval: 0, 10, 100 or 1000
  uint8_t option_flags = 0;
  uint8_t depth = 0;  // 0 no book, 1 best level, 2 or more deeper levels
};

// What a consumer of the request keeps: trades when asked, book records to its
// depth, sampled intervals, and with an order mode the position records of
// every owner (kinds 16 and 17) and the order records of its owner alone
// (mode 1) or of all owners.
core::StreamFilter stream_filter_of(const StreamRequest& r);

// An open stream: its key, the reader over every shard's ring and one filled
// consumer record per instrument, in the stream's instrument order.
struct EngineStream {
  uint64_t key = 0;
  core::Stream stream;
  std::vector<StreamConsumerRecord> records;
};

// What a feed control writes: pause (false) or resume (true).
enum class FeedCommand : bool { Pause = false, Resume = true };

// The operations, in their fixed order.
class EngineApi {
 public:
  virtual ~EngineApi() = default;
  virtual std::vector<core::Instrument> list_instruments() const = 0;
  virtual ApiResult<EngineView> subscribe_with_signal(PanelDataNeed need, std::shared_ptr<spsc::WakeSignal> signal) = 0;
  virtual ApiResult<EngineView> subscribe(PanelDataNeed need) = 0;
  virtual ApiResult<void> update_subscription(uint64_t view, PanelDataNeed need) = 0;
  virtual ApiResult<void> unsubscribe(uint64_t view) = 0;
  virtual ApiResult<void> read_flow_postings_into(const PostingsRequest& r, FlowPostings& out) = 0;
  virtual ApiResult<FlowPostings> read_flow_postings(const PostingsRequest& r) = 0;
  virtual ApiResult<std::vector<flow::FlowGroup>> read_recent_trade_groups(const TradeGroupsRequest& r) = 0;
  virtual EngineStats read_engine_stats() = 0;
  virtual std::vector<MemorySummaryRecord> read_memory_summary() = 0;
  virtual ApiResult<void> control_feed(uint64_t feed, FeedCommand command) = 0;
  virtual std::shared_ptr<void> feed_shared_handle() const = 0;
  virtual std::shared_ptr<void> config_shared_handle() const = 0;
  virtual ApiResult<void> read_tape_rows(const TapeRequest& r, TapeRowsAnswer& buffer) = 0;
  virtual std::shared_ptr<void> extension_handle() const = 0;
  virtual ApiResult<uint16_t> register_owner(std::string_view name, uint8_t kind) = 0;
  virtual ApiResult<void> owner_release(uint16_t owner) = 0;
  virtual std::optional<std::string> owner_name(uint16_t owner) = 0;
  virtual ApiResult<void> set_publish_interval(uint64_t view, uint32_t interval_us) = 0;
  virtual ApiResult<void> read_series(uint64_t view, uint32_t generation, int64_t first_key, int64_t end_key,
                                      SeriesAnswer& buffer) = 0;
  virtual ApiResult<EngineStream> open_stream(const StreamRequest& r, std::shared_ptr<spsc::WakeSignal> wake) = 0;
  virtual ApiResult<StreamConsumerRecord> stream_add_instrument(uint64_t key, uint32_t id,
                                                                StreamConsumerRecord record) = 0;
  virtual ApiResult<void> stream_remove_instrument(uint64_t key, uint32_t id) = 0;
  virtual ApiResult<std::vector<StreamConsumerRecord>> stream_resync(uint64_t key, uint32_t id,
                                                                     std::vector<StreamConsumerRecord> records) = 0;
  virtual ApiResult<void> close_stream(uint64_t key) = 0;

  // Orders, positions and safety limits (api/orders.cpp). A submission
  // answers the shard's order-management answer, or a refusal made before
  // anything was sent (stopped engine: EngineUnavailable; linked stop and
  // target: NoRoute; bad instrument id: UnknownInstrument; order id of no
  // shard: UnknownOrder). A shard that does not answer within 250 ms gives
  // the refusal EngineUnavailable, as a stopped engine does.
  virtual ApiResult<oms::OmsReply> submit_order_message(const oms::OmsMessage& m) = 0;
  // Into the order-request rings, without waiting; `tag` carries the owner in
  // its top 16 bits (bit 47: skip the owner checks).
  virtual ApiResult<void> post_order_message(const oms::OmsMessage& m, uint64_t tag) = 0;
  // Cancels an owner's working orders (of one instrument, or all); the count cancelled.
  virtual ApiResult<uint32_t> cancel_owner_orders(uint16_t owner, bool one_instrument, uint32_t instrument_id,
                                                  bool include_all) = 0;
  // Fills `snapshot`, reusing the room of its lists.
  virtual ApiResult<void> read_account_snapshot(AccountSnapshot& snapshot) = 0;
  // Publishes the limits and sends them to every shard before waiting for
  // any, so a slow shard never keeps old limits once it runs again. Timeout:
  // published and sent to every shard, but not every shard confirmed yet.
  virtual ApiResult<SafetyLimits> set_safety_limits(const SafetyLimits& limits) = 0;
  // Raises the engine-wide lock-out to `t_ns` (never lowers it) and has each
  // shard in turn post its positions; the lock-out now in force. Timeout: a
  // shard did not confirm within 250 ms, and the shards after it were not told.
  virtual ApiResult<int64_t> lock_out_until(int64_t t_ns) = 0;

  // Recorded history of one instrument, read by the history loader through
  // the instrument's shard (the request's own instrument field is filled
  // there). Overview and detail replace `out` on success (2 s); book heat
  // appends its records to `out` without clearing it (20 s).
  virtual ApiResult<void> read_history_overview(uint32_t instrument_id, const history::OverviewRequest& r,
                                                history::OverviewAnswer& out) = 0;
  virtual ApiResult<void> read_history_detail(uint32_t instrument_id, const history::DetailRequest& r,
                                              history::DetailAnswer& out) = 0;
  virtual ApiResult<void> read_history_heat(uint32_t instrument_id, const history::HeatRequest& r,
                                            std::vector<book::HeatRecord>& out) = 0;
};

// The engine handle's implementation.
class EngineApiHandle final : public EngineApi {
 public:
  explicit EngineApiHandle(EngineHandle engine) : e_(std::move(engine)) {}
  Engine& engine() { return *e_; }

  std::vector<core::Instrument> list_instruments() const override;
  ApiResult<EngineView> subscribe_with_signal(PanelDataNeed need, std::shared_ptr<spsc::WakeSignal> signal) override;
  ApiResult<EngineView> subscribe(PanelDataNeed need) override;
  ApiResult<void> update_subscription(uint64_t view, PanelDataNeed need) override;
  ApiResult<void> unsubscribe(uint64_t view) override;
  ApiResult<void> read_flow_postings_into(const PostingsRequest& r, FlowPostings& out) override;
  ApiResult<FlowPostings> read_flow_postings(const PostingsRequest& r) override;
  ApiResult<std::vector<flow::FlowGroup>> read_recent_trade_groups(const TradeGroupsRequest& r) override;
  EngineStats read_engine_stats() override;
  std::vector<MemorySummaryRecord> read_memory_summary() override;
  ApiResult<void> control_feed(uint64_t feed, FeedCommand command) override;
  std::shared_ptr<void> feed_shared_handle() const override { return e_->feed_handle; }
  std::shared_ptr<void> config_shared_handle() const override { return e_->config_handle; }
  ApiResult<void> read_tape_rows(const TapeRequest& r, TapeRowsAnswer& buffer) override;
  std::shared_ptr<void> extension_handle() const override { return nullptr; }
  ApiResult<uint16_t> register_owner(std::string_view name, uint8_t kind) override;
  ApiResult<void> owner_release(uint16_t owner) override;
  std::optional<std::string> owner_name(uint16_t owner) override;
  ApiResult<void> set_publish_interval(uint64_t view, uint32_t interval_us) override;
  ApiResult<void> read_series(uint64_t view, uint32_t generation, int64_t first_key, int64_t end_key,
                              SeriesAnswer& buffer) override;
  ApiResult<EngineStream> open_stream(const StreamRequest& r, std::shared_ptr<spsc::WakeSignal> wake) override;
  // The instrument joins the stream (listed once, even when the fill fails)
  // and `record` comes back filled.
  ApiResult<StreamConsumerRecord> stream_add_instrument(uint64_t key, uint32_t id,
                                                        StreamConsumerRecord record) override;
  ApiResult<void> stream_remove_instrument(uint64_t key, uint32_t id) override;
  // Fresh pictures of the stream's instruments on the shard of `id`, after
  // its reader was lapped there. Throttled per shard (1, 2, 4, 8 s after the
  // laps of the last minute); the fifth lap within 60 s closes the stream.
  ApiResult<std::vector<StreamConsumerRecord>> stream_resync(uint64_t key, uint32_t id,
                                                             std::vector<StreamConsumerRecord> records) override;
  ApiResult<void> close_stream(uint64_t key) override;
  ApiResult<oms::OmsReply> submit_order_message(const oms::OmsMessage& m) override;
  ApiResult<void> post_order_message(const oms::OmsMessage& m, uint64_t tag) override;
  ApiResult<uint32_t> cancel_owner_orders(uint16_t owner, bool one_instrument, uint32_t instrument_id,
                                          bool include_all) override;
  ApiResult<void> read_account_snapshot(AccountSnapshot& snapshot) override;
  ApiResult<SafetyLimits> set_safety_limits(const SafetyLimits& limits) override;
  ApiResult<int64_t> lock_out_until(int64_t t_ns) override;

  ApiResult<void> read_history_overview(uint32_t instrument_id, const history::OverviewRequest& r,
                                        history::OverviewAnswer& out) override;
  ApiResult<void> read_history_detail(uint32_t instrument_id, const history::DetailRequest& r,
                                      history::DetailAnswer& out) override;
  ApiResult<void> read_history_heat(uint32_t instrument_id, const history::HeatRequest& r,
                                    std::vector<book::HeatRecord>& out) override;

  // Live subscriptions (tests and statistics).
  size_t subscription_count();
  // The engine's record of a live view (tests).
  std::optional<SubscriptionEntry> entry(uint64_t view);
  // Tests: the clock (ns) that times resynchronisations; a steady clock by default.
  void set_clock(int64_t (*clock_ns)()) { clock_ns_ = clock_ns; }

 private:
  ApiResult<uint8_t> shard_of(uint32_t instrument_id) const;

  int64_t now_ns() const;

  EngineHandle e_;
  int64_t (*clock_ns_)() = nullptr;
  std::mutex subscriptions_lock_;
  std::map<uint64_t, SubscriptionEntry> subscriptions_;
  // Held while heat subscriptions send their commands, so the ring uses and
  // the shards' writer installs happen in one order for every caller.
  std::mutex heat_rings_lock_;
  HeatRings heat_rings_;
};

}  // namespace qx::engine
