#include "app/tester/tester_engine_handle.hpp"

#include "app/tester/tester_workers.hpp"
#include "backtest/visual_views.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/cmd/flow_reads.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

namespace qx::app {

namespace {

using engine::ApiResult;

core::ApiError invalid(const char* text) {
  core::ApiError e = core::ApiError::of(core::ApiErrorKind::Invalid);
  e.text = text;
  return e;
}
const char* const kUnsupported = "unsupported";
const char* const kNoManualOrders = "manual orders are off in the tester";

class TesterEngineHandle final : public engine::EngineApi {
 public:
  explicit TesterEngineHandle(std::shared_ptr<const TesterStarted> run) : run_(std::move(run)) {}

  std::vector<core::Instrument> list_instruments() const override { return run_->run.instruments; }
  // Views are served by the run from its own engine; only its instruments can be shown.
  ApiResult<engine::EngineView> subscribe_with_signal(engine::PanelDataNeed need,
                                                      std::shared_ptr<spsc::WakeSignal> signal) override {
    if (auto bad = unknown_instrument(need)) return std::unexpected(*bad);
    const uint64_t id = next_view_.fetch_add(1);
    auto view = backtest::visual_run_open_view(*run_->run.control, id, std::move(need), std::move(signal));
    if (!view) return view;
    std::lock_guard lock(lock_);
    open_views_.insert(id);
    return view;
  }
  ApiResult<engine::EngineView> subscribe(engine::PanelDataNeed need) override {
    return subscribe_with_signal(std::move(need), std::make_shared<spsc::WakeSignal>());
  }
  ApiResult<void> update_subscription(uint64_t view, engine::PanelDataNeed need) override {
    {
      std::lock_guard lock(lock_);
      if (!open_views_.contains(view)) return std::unexpected(unknown_view(view));
    }
    if (auto bad = unknown_instrument(need)) return std::unexpected(*bad);
    if (!backtest::visual_run_update_view(*run_->run.control, view, std::move(need)))
      return std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped));
    return {};
  }
  ApiResult<void> unsubscribe(uint64_t view) override {
    {
      std::lock_guard lock(lock_);
      if (open_views_.erase(view) == 0) return std::unexpected(unknown_view(view));
    }
    (void)backtest::visual_run_close_view(*run_->run.control, view);
    return {};
  }
  ApiResult<void> read_flow_postings_into(const engine::PostingsRequest& r, engine::FlowPostings& out) override {
    auto answer = ask<engine::FlowPostings>([r](engine::ShardState& s) -> ApiResult<engine::FlowPostings> {
      auto reply = engine::reply_new<ApiResult<engine::FlowPostings>>();
      // An older session would go to the history loader, which a run does not have.
      auto now = engine::flow_postings_query(s, r, reply);
      if (!now) return std::unexpected(core::ApiError::of(core::ApiErrorKind::NoData));
      return std::move(*now);
    });
    if (!answer) return std::unexpected(answer.error());
    out = std::move(*answer);
    return {};
  }
  ApiResult<engine::FlowPostings> read_flow_postings(const engine::PostingsRequest& r) override {
    engine::FlowPostings out;
    if (auto done = read_flow_postings_into(r, out); !done) return std::unexpected(done.error());
    return out;
  }
  ApiResult<std::vector<flow::FlowGroup>> read_recent_trade_groups(const engine::TradeGroupsRequest& r) override {
    return ask<std::vector<flow::FlowGroup>>([r](engine::ShardState& s) {
      return engine::trade_groups_query(s, r.instrument_id, r.count, r.min_prices, r.since, r.min_qty);
    });
  }
  engine::EngineStats read_engine_stats() override {
    engine::EngineStats s;
    std::lock_guard lock(lock_);
    s.subscriptions = uint32_t(open_views_.size());
    s.shards = 1;
    return s;
  }
  std::vector<engine::MemorySummaryRecord> read_memory_summary() override { return {}; }
  ApiResult<void> control_feed(uint64_t, engine::FeedCommand) override {
    return std::unexpected(invalid(kUnsupported));
  }
  // The playback control of the run.
  std::shared_ptr<void> feed_shared_handle() const override {
    return std::shared_ptr<void>(run_, run_->run.control.get());
  }
  std::shared_ptr<void> config_shared_handle() const override { return nullptr; }
  ApiResult<void> read_tape_rows(const engine::TapeRequest&, engine::TapeRowsAnswer&) override {
    return std::unexpected(invalid(kUnsupported));
  }
  std::shared_ptr<void> extension_handle() const override { return nullptr; }
  ApiResult<uint16_t> register_owner(std::string_view, uint8_t) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<void> owner_release(uint16_t) override { return std::unexpected(invalid(kUnsupported)); }
  std::optional<std::string> owner_name(uint16_t) override { return std::nullopt; }
  ApiResult<void> set_publish_interval(uint64_t, uint32_t) override { return std::unexpected(invalid(kUnsupported)); }
  ApiResult<void> read_series(uint64_t, uint32_t, int64_t, int64_t, engine::SeriesAnswer&) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<engine::EngineStream> open_stream(const engine::StreamRequest&,
                                              std::shared_ptr<spsc::WakeSignal>) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<engine::StreamConsumerRecord> stream_add_instrument(uint64_t, uint32_t,
                                                                engine::StreamConsumerRecord) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<void> stream_remove_instrument(uint64_t, uint32_t) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<std::vector<engine::StreamConsumerRecord>> stream_resync(
      uint64_t, uint32_t, std::vector<engine::StreamConsumerRecord>) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<void> close_stream(uint64_t) override { return std::unexpected(invalid(kUnsupported)); }
  // Orders go to the run's strategy only; the engine of a run answers as a stopped engine does.
  ApiResult<oms::OmsReply> submit_order_message(const oms::OmsMessage&) override {
    return std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped));
  }
  ApiResult<void> post_order_message(const oms::OmsMessage&, uint64_t) override {
    return std::unexpected(invalid(kNoManualOrders));
  }
  ApiResult<uint32_t> cancel_owner_orders(uint16_t, bool, uint32_t, bool) override {
    return std::unexpected(invalid(kNoManualOrders));
  }
  ApiResult<void> read_account_snapshot(engine::AccountSnapshot& snapshot) override {
    backtest::VisualRunBoard& b = *run_->run.board;
    std::lock_guard lock(b.account_lock);
    snapshot = b.account;
    return {};
  }
  ApiResult<engine::SafetyLimits> set_safety_limits(const engine::SafetyLimits&) override {
    return std::unexpected(invalid(kNoManualOrders));
  }
  ApiResult<int64_t> lock_out_until(int64_t) override { return std::unexpected(invalid(kUnsupported)); }
  ApiResult<void> read_history_overview(uint32_t, const engine::history::OverviewRequest&,
                                        engine::history::OverviewAnswer&) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<void> read_history_detail(uint32_t, const engine::history::DetailRequest&,
                                      engine::history::DetailAnswer&) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<void> read_history_heat(uint32_t, const engine::history::HeatRequest&,
                                    std::vector<book::HeatRecord>&) override {
    return std::unexpected(invalid(kUnsupported));
  }

 private:
  // Runs `read` on the run's thread between its steps; a run that does not
  // answer within 2 s gives Timeout instead of holding the caller.
  template <class T, class Read>
  ApiResult<T> ask(Read read) {
    auto answer = std::make_shared<std::promise<ApiResult<T>>>();
    auto future = answer->get_future();
    backtest::TesterControl c(backtest::TesterControlKind::Query);
    c.query = [answer, read = std::move(read)](engine::ShardState* s) {
      answer->set_value(s ? read(*s)
                          : ApiResult<T>(std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped))));
    };
    if (!run_->run.control->send(std::move(c)))
      return std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped));
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
      return std::unexpected(core::ApiError::of(core::ApiErrorKind::Timeout));
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped));  // the run went away
    }
  }

  std::optional<core::ApiError> unknown_instrument(const engine::PanelDataNeed& need) const {
    for (const auto& [id, value] : engine::spec_instrument_pairs(need)) {
      (void)value;
      const auto& list = run_->run.instruments;
      if (std::none_of(list.begin(), list.end(), [&](const core::Instrument& i) { return i.id == id; }))
        return core::ApiError::unknown_instrument(id);
    }
    return std::nullopt;
  }
  static core::ApiError unknown_view(uint64_t view) {
    core::ApiError e = core::ApiError::of(core::ApiErrorKind::UnknownView);
    e.view = core::ViewId{view};
    return e;
  }

  std::shared_ptr<const TesterStarted> run_;
  std::atomic<uint64_t> next_view_{1};
  std::mutex lock_;
  std::set<uint64_t> open_views_;
};

}  // namespace

std::shared_ptr<engine::EngineApi> tester_engine_handle(std::shared_ptr<const TesterStarted> run) {
  return std::make_shared<TesterEngineHandle>(std::move(run));
}

}  // namespace qx::app
