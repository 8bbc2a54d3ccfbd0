#include "app/tester/tester_engine_handle.hpp"

#include "app/tester/tester_workers.hpp"
#include "backtest/visual_views.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/cmd/flow_reads.hpp"
#include "engine/cmd/series_read.hpp"
#include "flow/tape.hpp"

#include <algorithm>
#include <atomic>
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

// Rows [first_row, first_row + count) of the current or the previous
// session's tape, at most a request's worth, as the live engine answers them.
ApiResult<engine::TapeRowsAnswer> tape_rows(const engine::ShardState& s, const engine::TapeRequest& r,
                                            std::vector<flow::TapeRow> rows) {
  const auto i = engine::shard_slot_of(s, r.instrument_id);
  if (!i) return std::unexpected(core::ApiError::unknown_instrument(r.instrument_id));
  const engine::InstrumentState& inst = s.instruments[*i];
  const flow::TradeTape* tape = nullptr;
  if (engine::instrument_has_data(inst)) {
    if (r.session == inst.flow.level.session)
      tape = &inst.flow.tape;
    else if (inst.flow.has_previous && r.session == inst.flow.previous_session)
      tape = &inst.flow.tape_prev;
  }
  if (tape == nullptr) return std::unexpected(core::ApiError::no_data());
  const uint32_t first = std::min(std::max(r.first_row, flow::tape_first_row(*tape)), tape->row_count);
  const uint32_t end =
      uint32_t(std::min<uint64_t>(tape->row_count, uint64_t{first} + std::min(r.count, engine::kTapeRowsPerRequest)));
  rows.clear();
  rows.reserve(end - first);
  for (uint32_t row = first; row < end; row++) rows.push_back(flow::tape_row(*tape, row));
  return engine::TapeRowsAnswer{std::move(rows), end, tape->row_count};
}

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
  // The playback control of the run, as a `backtest::PlaybackControl`.
  std::shared_ptr<void> feed_shared_handle() const override {
    return std::shared_ptr<void>(run_, static_cast<backtest::PlaybackControl*>(run_->run.control.get()));
  }
  std::shared_ptr<void> config_shared_handle() const override { return nullptr; }
  // The rows are copied on the run's thread between its steps, all of a
  // request at once: the run applies no data while it answers.
  ApiResult<void> read_tape_rows(const engine::TapeRequest& r, engine::TapeRowsAnswer& buffer) override {
    auto rows = std::make_shared<std::vector<flow::TapeRow>>(std::move(buffer.rows));
    auto answer = ask<engine::TapeRowsAnswer>([r, rows](engine::ShardState& s) -> ApiResult<engine::TapeRowsAnswer> {
      return tape_rows(s, r, std::move(*rows));
    });
    if (!answer) {
      buffer = engine::TapeRowsAnswer{{}, r.first_row, 0};
      return std::unexpected(answer.error());
    }
    buffer = std::move(*answer);
    return {};
  }
  std::shared_ptr<void> extension_handle() const override { return nullptr; }
  ApiResult<uint16_t> register_owner(std::string_view, uint8_t) override {
    return std::unexpected(invalid(kUnsupported));
  }
  ApiResult<void> owner_release(uint16_t) override { return std::unexpected(invalid(kUnsupported)); }
  std::optional<std::string> owner_name(uint16_t) override { return std::nullopt; }
  ApiResult<void> set_publish_interval(uint64_t, uint32_t) override { return std::unexpected(invalid(kUnsupported)); }
  // Older bars of a chart's series, read from the run's engine between its steps: a
  // window that fell behind the run's frames (a slow frame while the run plays at Max)
  // fills the bars it missed from here. The run's engine holds only what the run has
  // replayed, so nothing past the run's cursor is ever answered.
  ApiResult<void> read_series(uint64_t view, uint32_t generation, int64_t first_key, int64_t end_key,
                              engine::SeriesAnswer& buffer) override {
    {
      std::lock_guard lock(lock_);
      if (!open_views_.contains(view)) return std::unexpected(unknown_view(view));
    }
    auto answer = ask_view<engine::SeriesAnswer>(
        view,
        [view, generation, first_key, end_key](engine::ShardState& s,
                                               uint64_t subscription) -> ApiResult<engine::SeriesAnswer> {
          if (subscription == 0) return std::unexpected(unknown_view(view));
          return engine::read_series(s, generation, subscription, first_key, end_key);
        });
    if (!answer) return std::unexpected(answer.error());
    buffer = std::move(*answer);
    return {};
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
    // Before the run's first frame the account is empty, as a fresh engine's is.
    (void)run_->run.board->account.read(snapshot);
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
  // Runs `read` on the run's thread between its steps and waits for its answer,
  // however long the run's step takes; a run that drops the question unanswered
  // (it ended) gives EngineStopped.
  template <class T, class Read>
  ApiResult<T> ask(Read read) {
    return ask_view<T>(0, [read = std::move(read)](engine::ShardState& s, uint64_t) { return read(s); });
  }
  // As `ask`, over the window's view `view` too: `read` also gets the run's engine's
  // number of that view (0 when the run has none open).
  template <class T, class Read>
  ApiResult<T> ask_view(uint64_t view, Read read) {
    auto answer = std::make_shared<std::promise<ApiResult<T>>>();
    auto future = answer->get_future();
    backtest::TesterControl c(backtest::TesterControlKind::Query);
    c.view_id = view;
    c.view_query = [answer, read = std::move(read)](engine::ShardState* s, uint64_t subscription) {
      answer->set_value(s ? read(*s, subscription)
                          : ApiResult<T>(std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped))));
    };
    if (!run_->run.control->send(std::move(c)))
      return std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped));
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
