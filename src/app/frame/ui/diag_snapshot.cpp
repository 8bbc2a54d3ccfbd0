/*
 * Gathers process, frame, panel, renderer and engine figures into one snapshot kept in app.diag,
 * for the diagnostics window and for a flat summary. Engine sizes are read on a detached thread,
 * which leaves its answer in a locked cell shared with the caller; a later call moves that answer
 * into the snapshot. Everything else is read directly while the snapshot is built. A request
 * therefore comes before a build, and the build carries the last engine sizes over until newer
 * ones arrive.
 */
#include "app/frame/diag_snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "app/chart/chart_popups.hpp"
#include "app/frame/stats.hpp"
#include "engine/api/engine_api.hpp"
#include "platform/thread.hpp"
#include "render/renderer.hpp"
#include "scene/scene.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {

std::pair<std::vector<DiagEngine>, std::optional<DiagTotals>> diag_engine_sizes(engine::EngineApi& api) {
  std::vector<DiagEngine> engines;
  for (const engine::MemorySummaryRecord& r : api.read_memory_summary()) {
    DiagEngine e;
    // The symbol is a fixed array that may be full without a terminator, so the length is bounded
    // by its size.
    e.name.assign(r.symbol, strnlen(r.symbol, sizeof r.symbol));
    e.tape_rows_a = r.tape_rows[0];
    e.tape_rows_b = r.tape_rows[1];
    e.views = r.subscribers;
    e.tape_bytes = r.tape_bytes;
    e.bytes = r.tape_bytes + r.view_bytes;
    for (const engine::SeriesMemory& s : r.series) {
      e.series.push_back(
          {bar_type_report_label(interval_bar_type(s.spec)), s.bars, s.cells, s.bytes, uint32_t(s.users)});
      // The engine's total covers tape, views and every series: 1000 + 200 bytes with series of
      // 300 and 500 make 2000.
      e.bytes += s.bytes;
    }
    engines.push_back(std::move(e));
  }
  const engine::EngineStats es = api.read_engine_stats();
  DiagTotals t;
  t.events_per_s = es.events_per_second;
  t.deepest_queue = es.peak_backlog;
  t.views = es.subscriptions;
  t.gaps = es.feed_gap_events;
  t.resyncs = es.feed_book_resyncs;
  t.rec_dropped = es.not_recorded_events;
  return {std::move(engines), std::move(t)};
}

namespace {

// The state is created on first use, so callers get a valid reference without checking app.diag.
DiagState& diag_of(App& app) {
  if (!app.diag) app.diag = std::make_shared<DiagState>();
  return *app.diag;
}

bool engine_runs(const App& app) {
  return app.connection && app.connection->live && app.connection->live->api;
}

// Takes the request's answer into the snapshot once it is there; false while it is due.
bool take_diag_sizes(DiagState& d) {
  // The caller must have checked that d.pending is set.
  std::unique_lock lock(d.pending->lock);
  if (!d.pending->answer) return false;
  d.snapshot.engines = std::move(d.pending->answer->first);
  d.snapshot.totals = std::move(d.pending->answer->second);
  d.pending->closed = true;
  // Unlock before the reset: dropping the last reference destroys the mutex, which must not be
  // held then.
  lock.unlock();
  d.pending.reset();
  return true;
}

}  // namespace

void request_diag_sizes(App& app, int64_t now_ns) {
  DiagState& d = diag_of(app);
  if (!engine_runs(app)) {
    // An answer still to come is of an engine that is gone.
    if (d.pending) {
      std::lock_guard lock(d.pending->lock);
      // Closing the cell makes a worker that is still reading throw its answer away.
      d.pending->closed = true;
    }
    d.pending.reset();
    d.snapshot.engines.clear();
    d.snapshot.totals.reset();
    return;
  }
  // At most one request is out at a time. An answer is collected even when the next request is not
  // yet due: after a request at 5.0 s, a call at 5.5 s can take the answer, and one at 6.0 s may
  // ask again.
  if (d.pending && !take_diag_sizes(d)) return;
  if (now_ns - d.last_request_ns < 1'000'000'000) return;
  d.last_request_ns = now_ns;
  auto cell = std::make_shared<DiagSizesCell>();
  std::shared_ptr<engine::EngineApi> api = app.connection->live->api;
  try {
    // The thread owns copies of both pointers, so the cell and the engine interface outlive the
    // caller's references. The sizes are read before the lock is taken, so the caller never waits
    // on the engine.
    std::thread([cell, api] {
      platform::set_current_thread_name("qx-diag-sizes");
      auto sizes = diag_engine_sizes(*api);
      std::lock_guard lock(cell->lock);
      if (!cell->closed) cell->answer = std::move(sizes);
    }).detach();
  } catch (const std::system_error&) {
    // No lock is needed, as no worker shares this cell. The empty answer is taken like a real one,
    // and the request time already set delays the next try by a second.
    cell->answer.emplace();  // no thread: empty figures at once
  }
  d.pending = std::move(cell);
}

void build_diag_snapshot(App& app) {
  DiagState& d = diag_of(app);
  DiagSnapshot s;
  // The process figures without waiting for the sampler; the last ones while it holds its lock.
  s.private_bytes = d.snapshot.private_bytes;
  s.working_set = d.snapshot.working_set;
  s.peak_working_set = d.snapshot.peak_working_set;
  s.threads = d.snapshot.threads;
  if (app.proc_sample) {
    std::unique_lock lock(app.proc_sample->lock, std::try_to_lock);
    if (lock.owns_lock()) {
      s.private_bytes = app.proc_sample->private_bytes;
      s.working_set = app.proc_sample->working_set;
      s.peak_working_set = app.proc_sample->peak_working_set;
      s.threads = app.proc_sample->thread_count;
    }
  }
  const std::vector<uint32_t> frames(app.timing.frame_time_ring.begin(), app.timing.frame_time_ring.end());
  diagnostics_frames(s, frames, app.timing.slow_frames, app.timing.completed_frames);
  // These come from the worker at most once a second, so a build without them would blank the
  // table. The old snapshot is left without them until the last line replaces it.
  s.engines = std::move(d.snapshot.engines);
  s.totals = std::move(d.snapshot.totals);
  for (const auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    const sdk::PanelCacheStats c = slot.host->panel->cache_stats();
    s.bar_mirror += c.bar_mirror_bytes;
    s.footprint_mirror += c.footprint_mirror_bytes;
    s.heat_archive += c.heat_archive_bytes;
    s.candle_window += c.candle_window_bars;
    DiagScene row{std::string(slot.host->panel->kind()) + " #" + std::to_string(id)};
    if (slot.scene) {
      row.quads = slot.scene->quads.size();
      row.lines = slot.scene->lines.size();
      row.texts = slot.scene->texts.size();
      row.text_bytes = slot.scene->text_bytes.size();
    }
    s.scenes.push_back(std::move(row));
  }
  // Labels compare as text, so "#10" comes before "#2"; the sizes only break ties.
  std::sort(s.scenes.begin(), s.scenes.end(), [](const DiagScene& a, const DiagScene& b) {
    return std::tie(a.label, a.quads, a.lines, a.texts, a.text_bytes) <
           std::tie(b.label, b.quads, b.lines, b.texts, b.text_bytes);
  });
  // The panels' pictures, the one fixed glyph atlas and the renderer's buffers.
  if (app.paint.renderer) {
    s.glyph_atlas = 4'194'304;
    s.gpu_buffers = render::gpu_buffer_bytes();
    // Four bytes a pixel: an 800 × 600 target adds 1,920,000. The cast comes first so the product
    // is 64 bits wide.
    for (const auto& [id, slot] : app.panels)
      if (slot.has_target) s.panel_images += uint64_t(slot.pixel_width) * slot.pixel_height * 4;
  }
  if (app.panel_ctl.ctl) {
    const sdk::AsyncCtl& ctl = *app.panel_ctl.ctl;
    s.lane_subscribe = ctl.counter(sdk::kCtlCtlPosted);
    s.lane_history = ctl.counter(sdk::kCtlHistPosted);
    s.lane_superseded = ctl.counter(sdk::kCtlSuperseded);
    s.lane_abandoned = ctl.counter(sdk::kCtlAbandoned);
  }
  d.snapshot = std::move(s);
}

// Returns true only when the snapshot was rebuilt, which happens at most every half second; engine
// sizes taken in between still return false.
bool refresh_diag_window(App& app, int64_t now_ns) {
  DiagState& d = diag_of(app);
  if (d.rebuilt_ns && now_ns - *d.rebuilt_ns < 500'000'000) {
    // The engine's sizes are shown as soon as they arrive, not half a second later.
    if (d.pending && engine_runs(app)) take_diag_sizes(d);
    return false;
  }
  d.rebuilt_ns = now_ns;
  d.rebuilt_frame = app.frame_counter;
  request_diag_sizes(app, now_ns);
  build_diag_snapshot(app);
  return true;
}

// Without a rebuild time the next refresh rebuilds at once, even if the window was closed a moment
// ago.
void diag_window_opened(App& app) {
  diag_of(app).rebuilt_ns.reset();
}

// Does not wait for the engine: its figures are those of the last answer taken, and before the
// first one there are no stores. The window's rebuild time stays untouched, but the one-second
// request limit is shared with it.
SummaryFigures diag_summary_figures(App& app, int64_t now_ns) {
  request_diag_sizes(app, now_ns);
  build_diag_snapshot(app);
  const DiagSnapshot& s = diag_of(app).snapshot;
  SummaryFigures f;
  f.private_bytes = s.private_bytes;
  f.working_set = s.working_set;
  f.threads = s.threads;
  f.mirror_bytes = s.bar_mirror;
  f.fp_mirror_bytes = s.footprint_mirror;
  f.heat_bytes = s.heat_archive;
  f.window_bars = s.candle_window;
  for (const DiagScene& row : s.scenes) f.scene_quads += row.quads;
  f.gpu_buffer_bytes = s.gpu_buffers;
  f.gpu_image_bytes = s.panel_images;
  f.atlas_bytes = s.glyph_atlas;
  if (s.totals) {
    f.queue_max = s.totals->deepest_queue;
    // Each wait is capped before the cast, so a huge unsigned value cannot turn negative.
    for (uint64_t w : s.totals->feed_wait_ns) f.backpressure_ns += int64_t(std::min<uint64_t>(w, INT64_MAX / 2));
    f.rec_dropped = s.totals->rec_dropped;
  }
  for (const DiagEngine& e : s.engines) {
    SummaryFigures::Store st{e.name, e.tape_rows_a, e.tape_rows_b, e.tape_bytes, e.bubble_marks, {}};
    // Copied, not moved, because the snapshot still serves the window.
    for (const DiagSeries& x : e.series) st.series.push_back({x.bar_type, x.bars, x.cells, x.bytes});
    f.stores.push_back(std::move(st));
  }
  return f;
}

}  // namespace qx::app
