#include "app/frame/render_pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "app/frame/gpu_timing.hpp"
#include "app/fundamentals/fund_queries.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/views/pipeline.hpp"
#include "engine/views/read.hpp"
#include "engine/views/snapshot.hpp"
#include "render/renderer.hpp"
#include "scene/scene.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {
namespace {

// Each edge rounded on its own, so neighbours meet without a gap; at least 1.
uint32_t pixel_span(float lo, float hi, float ppp) {
  const float v = std::round(hi * ppp) - std::round(lo * ppp);
  return v < 1 ? 1u : uint32_t(v);
}

// Per thread: the UI thread draws every surface of a frame, so they share one budget.
thread_local int64_t stream_budget_ns = 0;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool shown(const PanelSlot& s, const RenderPassInput& in) {
  return s.shown_frame == in.frame && s.resting_frame != in.frame && s.surface == in.surface && s.has_target;
}

// Every need is served by a record that has data, and nothing is on its way.
bool switch_complete(const sdk::PanelHost& h, std::vector<engine::ViewLatest>& reads) {
  if (h.in_flight != 0 || h.records.size() != h.needs.size()) return false;
  for (size_t i = 0; i < h.records.size(); ++i) {
    const auto& view = h.records[i].view;
    if (!view) return false;
    if (reads.size() <= i) reads.resize(i + 1);
    engine::view_read_latest(std::span(view->parts), reads[i]);
    if (reads[i].published_parts == 0) return false;
  }
  return h.panel->history_ready();
}

}  // namespace

struct RenderPassScratch {
  engine::ViewSlot bare_footprint;  // the footprint fault's answer without bars
  std::vector<const engine::EngineView*> views;
  std::vector<engine::ViewLatest> reads;
  std::vector<const engine::ViewSlot*> slots;
  std::vector<render::PaintedPanel> painted;
  std::vector<PanelSlot*> painted_slots;
};
void RenderPassScratchDeleter::operator()(RenderPassScratch* s) const {
  delete s;
}
std::unique_ptr<RenderPassScratch, RenderPassScratchDeleter> render_pass_scratch_new() {
  return std::unique_ptr<RenderPassScratch, RenderPassScratchDeleter>(new RenderPassScratch);
}

namespace {

using Walk = RenderPassScratch;

// The footprint fault on a candle chart's views: its footprint views, after the main one,
// held back or handed over without their bars.
void footprint_fault(FootprintFault fault, Walk& w) {
  if (w.slots.empty() || !w.slots.front() || !std::holds_alternative<engine::ChartSnapshot>(w.slots.front()->content))
    return;
  for (size_t i = 1; i < w.slots.size(); ++i) {
    const engine::ViewSlot* v = w.slots[i];
    const auto* f = v ? std::get_if<engine::FootprintSnapshot>(&v->content) : nullptr;
    if (!f) continue;
    if (fault == FootprintFault::Unanswered) {
      w.slots[i] = nullptr;
      continue;
    }
    engine::FootprintSnapshot bare;
    bare.header = f->header;
    bare.instrument_id = f->instrument_id;
    bare.series_epoch = f->series_epoch;
    bare.ids = f->ids;
    bare.ids.first_id = bare.ids.series_first_id = bare.ids.series_end_id;
    w.bare_footprint.content = std::move(bare);
    w.bare_footprint.stamp = v->stamp;
    w.slots[i] = &w.bare_footprint;
  }
}

// Steps that may fault inside the panel; false when the slot is passed over this frame.
bool walk_slot(uint64_t id, PanelSlot& s, const RenderPassInput& in, Walk& w, RenderPassResult& out) {
  sdk::PanelHost& h = *s.host;
  // A chart's or a DOM's notice becomes a toast; other kinds have nothing to tell here.
  if (s.kind == "chart" || s.kind == "dom")
    if (auto notice = h.panel->take_notice()) out.toasts.push_back(std::move(*notice));
  ++s.passes;
  // Replies that arrived, and the background request.
  sdk::panel_host_collect_replies(h);
  sdk::panel_host_refresh_request(h, in.now_ns);
  if (h.changed) {
    h.changed = false;
    s.needs_paint = true;
  }
  if (!s.scene) s.scene = std::make_unique<scene::PanelScene>();
  // The tab body's quick button over the picture, for every paint that follows.
  if (s.cover_px)
    s.scene->cover = scene::Rect{(*s.cover_px)[0], (*s.cover_px)[1], (*s.cover_px)[2], (*s.cover_px)[3]};
  else
    s.scene->cover.reset();
  // Its fundamentals query to the hub, and the events that came back.
  if (in.fund && fund_panel_exchange(*in.fund, id, *h.panel, h.primary, *in.style, in.now_ns, *s.scene))
    s.needs_paint = true;
  // The newest slot of its stream while the frame's budget lasts; over it, the slot keeps for a later frame.
  if (stream_budget_ns < kStreamBudgetNs && h.panel->stream_slot_fresh()) {
    const auto clock = in.clock_ns ? in.clock_ns : steady_ns;
    const int64_t t0 = clock();
    h.panel->take_stream_slot(*in.style, in.now_ns, *s.scene);
    const int64_t took = std::max<int64_t>(clock() - t0, 0);
    stream_budget_ns = took > INT64_MAX - stream_budget_ns ? INT64_MAX : stream_budget_ns + took;
    s.needs_paint = true;
  }
  // A source switch waits for its data (at most 4 s) before the panel paints again.
  if (h.switch_needs) {
    (void)sdk::panel_host_switch_tick(h, in.now_ns, switch_complete(h, w.reads));
    if (h.switch_needs) return false;
    s.needs_paint = true;
  }
  // Paint only with fresh data, or when asked.
  sdk::panel_host_views(h, w.views);
  if (w.reads.size() < w.views.size()) w.reads.resize(w.views.size());
  w.slots.clear();
  bool fresh = false;
  for (size_t i = 0; i < w.views.size(); ++i) {
    const engine::EngineView* v = w.views[i];
    if (!v || v->parts.empty()) {
      w.slots.push_back(nullptr);
      continue;
    }
    auto& parts = const_cast<engine::EngineView*>(v)->parts;
    engine::view_read_latest(std::span(parts), w.reads[i]);
    fresh = fresh || w.reads[i].fresh;
    w.slots.push_back(w.reads[i].slots.empty() ? nullptr : w.reads[i].slots.front());
    if (w.reads[i].slots.size() > 1) h.panel->take_view_parts(i, w.reads[i].slots);
  }
  if (in.footprint_fault != FootprintFault::None) footprint_fault(in.footprint_fault, w);
  if (!fresh && !s.needs_paint && !h.panel->wants_frame()) return false;
  s.scene->scale = s.points_to_pixels > 0 ? s.points_to_pixels : 1.0f;
  h.panel->paint_views(w.slots, h.primary, *in.style, in.now_ns, *s.scene);
  s.needs_paint = false;
  if (!w.views.empty() && w.slots.front() && w.reads[0].published_parts > 0) {
    const engine::SnapshotHeader& hd = w.reads[0].header;
    account_painted(s.newest_recv_ns, hd.newest_recv_ns, hd.newest_exch_ns, hd.published_ns, s.kind == "dom",
                    in.engine_start_ns, in.paused, in.now_ns, out.times);
  }
  ++s.paints;
  ++out.panels_painted;
  sdk::panel_host_reconcile(h);
  return true;
}

}  // namespace

void render_stream_budget_reset() {
  stream_budget_ns = 0;
}

int64_t render_stream_budget_spent() {
  return stream_budget_ns;
}

void account_painted(int64_t& slot_newest_recv, int64_t recv_ns, int64_t exch_ns, int64_t publish_ns, bool dom,
                     int64_t engine_start_ns, bool paused, int64_t now_ns, PaintedTimes& t) {
  if (recv_ns <= slot_newest_recv) return;
  slot_newest_recv = recv_ns;
  if (dom && recv_ns > t.fresh_recv_ns) {
    t.newest_dom_recv_ns = std::max(t.newest_dom_recv_ns, recv_ns);
    if (publish_ns - recv_ns >= kSlowDomNs) {
      t.slow_dom_delay_ns = std::max(t.slow_dom_delay_ns, publish_ns - recv_ns);
    } else {
      t.fresh_recv_ns = recv_ns;
      t.fresh_publish_ns = publish_ns;
    }
  }
  if (exch_ns > engine_start_ns && recv_ns != 0 && exch_ns != 0 && !paused)
    t.latency.emplace_back(now_ns, recv_ns - exch_ns);
}

void ensure_panel_target(PanelSlot& slot, render::Renderer& renderer) {
  if (slot.has_target) return;
  slot.target = renderer.new_panel_target();
  slot.has_target = true;
  slot.needs_paint = true;
  if (!slot.scene) slot.scene = std::make_unique<scene::PanelScene>();
}

void release_panel_targets(PanelMap& panels, render::Renderer* renderer) {
  for (auto& [id, s] : panels) {
    if (s.has_target && renderer) renderer->release_panel_target(s.target);
    s.has_target = false;
    s.fence.reset();
  }
  if (renderer) panel_fences_retire();
}

RenderPassResult chart_render_pass(PanelMap& panels, const RenderPassInput& in, RenderPassScratch* scratch) {
  RenderPassResult out;
  if (!in.renderer || !in.style) return out;
  RenderPassScratch local;
  Walk& w = scratch ? *scratch : local;
  w.painted.clear();
  w.painted_slots.clear();
  // Fences of textures drawn again since: nothing samples them any more.
  if (!in.device_lost) panel_fences_retire();
  for (auto& [id, s] : panels) {
    if (!shown(s, in)) continue;
    // Size: the texture follows the on-screen rectangle.
    const float ppp = s.points_to_pixels > 0 ? s.points_to_pixels : 1.0f;
    const uint32_t pw = std::min(pixel_span(s.rect[0], s.rect[2], ppp), in.max_texture);
    const uint32_t ph = std::min(pixel_span(s.rect[1], s.rect[3], ppp), in.max_texture);
    const bool resized = pw != s.pixel_width || ph != s.pixel_height;
    if (resized) {
      s.pixel_width = pw;
      s.pixel_height = ph;
      s.pixel_scale = ppp;
      s.needs_paint = true;
      s.resize_due = true;
    }
    if (!s.host) continue;
    // A failed panel waits 4 s before each retry, and stops after its fifth failure.
    if (s.failure) {
      if (s.failures > kPanelMaxFailures || in.now_ns - s.failure_ns < kPanelRetryNs) continue;
      s.failure.reset();
      s.needs_paint = true;  // the retry paints whether or not new data came
    }
    bool painted = false;
    const auto clock = in.clock_ns ? in.clock_ns : steady_ns;
    const int64_t walk_start = clock();
    // The panel's own time, summed over the pass, failed or not.
    struct WalkTimer {
      int64_t (*clock)();
      int64_t start;
      int64_t& sum;
      ~WalkTimer() {
        const int64_t took = std::max<int64_t>(clock() - start, 0);
        sum = took > INT64_MAX - sum ? INT64_MAX : sum + took;
      }
    } timer{clock, walk_start, out.build_ns};
    try {
      // Told at its next call, even when it changed size while waiting to retry.
      if (s.resize_due) {
        s.host->panel->resize(float(pw), float(ph));
        sdk::panel_host_reconcile(*s.host);
        s.resize_due = false;
      }
      painted = walk_slot(id, s, in, w, out);
    } catch (const std::exception& e) {
      ++s.failures;
      s.failure = e.what()[0] ? std::string(e.what()) : std::string("panic");
      s.failure_ns = in.now_ns;
      out.crash_lines.push_back("panel '" + s.kind + "' draw panicked (caught, " + std::to_string(s.failures) +
                                " so far): " + *s.failure);
      continue;
    } catch (...) {
      ++s.failures;
      s.failure = "panic";
      s.failure_ns = in.now_ns;
      out.crash_lines.push_back("panel '" + s.kind + "' draw panicked (caught, " + std::to_string(s.failures) +
                                " so far): panic");
      continue;
    }
    if (!painted) continue;
    w.painted.push_back({s.target, s.scene.get(), s.rect[0], s.rect[1], s.rect[2], s.rect[3], ppp});
    w.painted_slots.push_back(&s);
  }
  if (in.device_lost || w.painted.empty()) return out;
  const auto clock = in.clock_ns ? in.clock_ns : steady_ns;
  const int64_t gpu_start = clock();
  in.renderer->reset_stats();
  for (void* f : in.wait_fences) panel_fence_wait(f);
  in.renderer->render_frame(w.painted);
  // A floating window's context samples these textures: one fence after their draws.
  PanelFence fence = panel_fence_new();
  for (PanelSlot* s : w.painted_slots) s->fence = fence;
  out.submit_ns = in.now_ns;
  out.upload_ns = std::max<int64_t>(clock() - gpu_start, 0);
  const render::RenderStats& st = in.renderer->stats();
  out.panels_drawn = st.passes;
  out.bytes_uploaded = st.bytes;
  in.renderer->reset_stats();
  return out;
}

}  // namespace qx::app
