#include "backtest/visual_views.hpp"

#include <algorithm>
#include <chrono>

#include "backtest/detail/visual_state.hpp"
#include "backtest/tester_engine.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/shard.hpp"

namespace qx::backtest {

namespace detail {

namespace {

int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

engine::LocalEngine& run_engine(VisualRun& run) {
  return session_engine(*run.core->session).engine;
}

}  // namespace

void view_subscribe(VisualRun& run, ViewFeed& feed) {
  feed.reader.reset();
  feed.subscription = 0;
  if (!run.core) return;
  auto sub = engine::local_subscribe(run_engine(run), feed.need, run.view_signal);
  if (!sub) return;  // the feed stays, without a subscription
  feed.reader = std::move(sub->reader);
  feed.subscription = sub->id;
}

void views_resubscribe(VisualRun& run) {
  for (ViewFeed& f : run.views) view_subscribe(run, f);
}

uint64_t view_subscription_of(const VisualRun& run, uint64_t id) {
  for (const ViewFeed& f : run.views)
    if (f.id == id && f.reader) return f.subscription;
  return 0;
}

bool views_building(const VisualRun& run) {
  return run.core && !run.views.empty() && session_engine(*run.core->session).engine.shard.series_catch_up_pending;
}

void views_publish(VisualRun& run) {
  if (!run.core || run.views.empty()) return;
  engine::ShardState& shard = run_engine(run).shard;
  // A chart's series of another candle than the run's own starts busy until it is
  // built from the run's tapes; the live engine's loop does this, the run does it here,
  // else such a chart waits for its bars for ever. Its slices are timed by the run's clock.
  engine::shard_catch_up_series(
      shard, [](const void* c) { return static_cast<const RunClock*>(c)->now(); }, run.clock.get());
  if (run.phase_changed) {
    // A new phase (paused, playing, sought, at the end) rebuilds every view of
    // the window now, also when no data moved and a view's period is not over.
    for (engine::ViewPipeline& p : shard.pipelines)
      if (std::any_of(run.views.begin(), run.views.end(),
                      [&](const ViewFeed& f) { return f.reader && f.subscription == p.view_id; })) {
        p.pending = 1;
        p.last_publish_ns = -(int64_t{1} << 62);
      }
  }
  engine::shard_schedule_views(shard, true, wall_ns());
  for (ViewFeed& f : run.views) {
    if (!f.reader || !f.reader->refresh()) continue;
    engine::ViewSlot& slot = f.out.back_mut();
    slot = f.reader->front();
    // The window knows the view by its own number.
    std::visit(
        [&](auto& v) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) v.header.view_id = f.id;
        },
        slot.content);
    f.out.publish();
    if (f.signal) f.signal->notify();
  }
}

void view_open(VisualRun& run, TesterControl& c) {
  if (!c.view) return;
  ViewFeed feed;
  feed.id = c.view_id;
  feed.need = c.view->need;
  feed.signal = c.view->signal;
  feed.out = spsc::TripleWriter<engine::ViewSlot>(c.view->output);
  view_subscribe(run, feed);
  run.views.push_back(std::move(feed));
  run.dirty = true;
  // A paused run shows the new chart at once; a playing one at its next frame.
  if (run.phase != RunPhase::Playing) publish_run_frame(run);
}

void view_update(VisualRun& run, TesterControl& c) {
  run.dirty = true;
  auto it = std::find_if(run.views.begin(), run.views.end(), [&](const ViewFeed& f) { return f.id == c.view_id; });
  if (it == run.views.end() || !c.view) return;
  it->need = c.view->need;
  if (it->reader && run.core)
    (void)engine::subscription_update(run_engine(run).shard, it->subscription, engine::spec_instrument_pairs(it->need),
                                      it->need);
}

void view_close(VisualRun& run, uint64_t id) {
  auto it = std::find_if(run.views.begin(), run.views.end(), [&](const ViewFeed& f) { return f.id == id; });
  if (it == run.views.end()) return;
  if (it->reader && run.core) (void)engine::subscription_remove(run_engine(run).shard, it->subscription);
  run.views.erase(it);
}

}  // namespace detail

engine::ApiResult<engine::EngineView> visual_run_open_view(VisualRunControl& control, uint64_t id,
                                                           engine::PanelDataNeed need,
                                                           std::shared_ptr<spsc::WakeSignal> signal) {
  auto request = std::make_shared<RunViewRequest>();
  request->output = engine::view_buffer_new(need, engine::spec_instrument_pairs(need).size());
  request->signal = signal;
  request->need = std::move(need);
  engine::EngineView view;
  view.handle = id;
  view.parts.emplace_back(request->output);
  view.signal = std::move(signal);
  TesterControl c(TesterControlKind::OpenView);
  c.view = std::move(request);
  c.view_id = id;
  if (!control.send(std::move(c))) return std::unexpected(core::ApiError::of(core::ApiErrorKind::EngineStopped));
  return view;
}

bool visual_run_update_view(VisualRunControl& control, uint64_t id, engine::PanelDataNeed need) {
  TesterControl c(TesterControlKind::UpdateView);
  c.view = std::make_shared<RunViewRequest>();
  c.view->need = std::move(need);
  c.view_id = id;
  return control.send(std::move(c));
}

bool visual_run_close_view(VisualRunControl& control, uint64_t id) {
  TesterControl c(TesterControlKind::CloseView);
  c.view_id = id;
  return control.send(std::move(c));
}

}  // namespace qx::backtest
