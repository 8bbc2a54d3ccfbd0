/*
 * Turns the time stamps of drawn frames into delay samples and into the grid and lead that pace
 * later frames. complete_frame_probe queues a probe, and retire_probes takes probes from the front
 * in order and hands each to retire_one, which fills the lists in ProbeState and updates
 * PresentPacing. The grid kept there comes from the frames until take_compositor_grid has stored
 * one, and grid_aligned reads it back to round present times. Event latencies leave for a ring
 * held by scene.
 */
#include "app/frame/probes.hpp"

#include <array>

#include "app/frame/stats.hpp"
#include "scene/nav/tick_trace.hpp"

namespace qx::app {
namespace {

// The event latency goes to the ring the chart's tick trace reads its delay pill from.
void event_latency_push(int64_t v) {
  scene::trade_latency_push(v);
}

void retire_one(ProbeState& s, const FrameProbe& p, PresentPacing& pacing, double refresh_hz, bool immediate,
                int64_t now) {
  // Each atomic stamp is read once, so all the figures below rest on the same values.
  const int64_t created = p.created_ns, feed = p.feed_ns, batch = p.batch_ns, panels = p.panels_ns,
                pace = p.pace_start_ns, submit = p.submit_ns, present = p.present_ns;
  // Event latency: from the newest event to the frame's grid point on screen.
  if (batch >= 1) {
    const int64_t d = grid_aligned(pacing, immediate, present) - batch;
    if (d >= 0) event_latency_push(d);
  }
  // Pacing wait; the grid from the frames while the compositor gives none.
  const int64_t wait = (pace >= 1 && submit >= pace) ? submit - pace : 0;
  // Only a wait above 1 ms sets a grid: its submit becomes the anchor and the refresh rate the
  // period, 16,666,666 ns at 60 Hz.
  if (wait >= 1'000'001 && refresh_hz > 0) {
    const double q = 1e9 / refresh_hz;
    // A tiny refresh rate would give a quotient beyond int64_t, and converting that is undefined.
    const int64_t period = q >= 9.2e18 ? INT64_MAX : int64_t(q);
    if (submit >= 1 && period >= 1 && !pacing.grid_from_compositor.load()) {
      pacing.period_ns.store(period);
      pacing.anchor_ns.store(submit);
      pacing.updated_ns.store(now);
    }
  }
  // CPU delay and the adaptive lead.
  if (created < submit) {
    // The second form adds the time before the pacing wait to the time from submit to present,
    // capped at 8 ms: 2 ms and 3 ms give 5 ms. Without usable pace or present stamps, only created
    // to submit counts, less the wait.
    const int64_t delay = (pace < created || present < submit)
                              ? submit - created - wait
                              : std::min<int64_t>(present + pace - created - submit, 8'000'000);
    s.delay_ring.push_back(delay);
    if (s.delay_ring.size() > 120) s.delay_ring.pop_front();
    if (s.delay_ring.size() >= 30 && s.retired % 30 == 0) {
      const std::vector<int64_t> ring(s.delay_ring.begin(), s.delay_ring.end());
      const int64_t p99 = frame_time_summary(ring).p99;
      // A p99 of 7 ms gives a lead of 8 ms; at 5 ms or less it is 6 ms, and it never exceeds 12
      // ms.
      pacing.lead_ns.store(std::min<int64_t>(p99 > 5'000'000 ? p99 + 1'000'000 : 6'000'000, 12'000'000));
    }
  }
  s.retired += 1;
  // A frame without a submit stamp leaves 0 behind, so no interval spans it.
  if (s.previous_submit != 0 && s.previous_submit < submit) s.submit_interval.push(submit - s.previous_submit);
  s.previous_submit = submit;
  if (panels >= 1) s.created_to_panels.push(panels - created);
  // Display delay over the last 5 s; a frame never presented has none (its
  // "delay" would be minus the receive time and pull the figure below zero).
  if (feed >= 1 && present >= 1) {
    const int64_t display = grid_aligned(pacing, immediate, present) - feed;
    s.display_window.emplace_back(present, display);
    s.retired_display.push_back(display);
    // The window ends at this frame's present time, not at `now`.
    while (!s.display_window.empty() && s.display_window.front().first < present - 5'000'000'000)
      s.display_window.pop_front();
  }
}

}  // namespace

void BoundedSamples::push(int64_t v) {
  // A limit of 0 means unbounded. Dropping half at once keeps the costly shift of the remaining
  // values rare.
  if (limit != 0 && values.size() >= limit) {
    const size_t half = limit / 2;
    values.erase(values.begin(), values.begin() + ptrdiff_t(half));
    dropped += half;
  }
  values.push_back(v);
}

std::vector<int64_t> event_latency_samples() {
  std::array<int64_t, 128> got{};
  const size_t n = scene::trade_latency_samples(got);
  return std::vector<int64_t>(got.begin(), got.begin() + ptrdiff_t(n));
}

void event_latency_reset() {
  scene::trade_latency_reset();
}

int64_t grid_aligned(const PresentPacing& p, bool immediate, int64_t t) {
  const int64_t period = p.period_ns.load(), anchor = p.anchor_ns.load();
  if (immediate || period < 1 || anchor < 1) return t;
  const int64_t d = t - anchor;
  // Division truncates toward zero, so each sign needs its own form to round up. With anchor 100
  // and period 10, 103 gives 110 and 87 gives 90.
  const int64_t steps = d <= 0 ? -((-d) / period) : (d + period - 1) / period;
  return anchor + period * steps;
}

void complete_frame_probe(ProbeState& s, std::shared_ptr<FrameProbe> probe, int64_t feed_ns, int64_t panels_ns,
                          int64_t batch_ns) {
  if (!probe) return;
  probe->feed_ns.store(feed_ns);
  probe->panels_ns.store(panels_ns);
  probe->batch_ns.store(batch_ns);
  s.queue.push_back(std::move(probe));
  while (s.queue.size() > kProbeQueueMax) s.queue.pop_front();
}

void take_compositor_grid(PresentPacing& p, int64_t now, const std::optional<gui::VblankTiming>& t) {
  if (!t) return;  // an earlier grid stays
  p.period_ns.store(t->period_ns);
  p.anchor_ns.store(now - t->last_vblank_ago_ns);
  p.grid_from_compositor.store(true);
}

bool compositor_clock_step(PresentPacing& p, int64_t now,
                           const std::function<std::optional<gui::VblankTiming>()>& read) {
  if (now - p.updated_ns.load() < 250'000'000) return false;
  // Stamped before the read, so a failed one also waits; a grid taken from a frame restarts the
  // same 250 ms.
  p.updated_ns.store(now);
  take_compositor_grid(p, now, read());
  return true;
}

std::optional<std::string> frame_device_loss_reason(bool lost, bool restart_requested,
                                                    const std::optional<std::string>& renderer_reset) {
  if (restart_requested) return std::nullopt;
  if (renderer_reset) return renderer_reset;
  if (lost) return std::string("a GPU upload failed (staging buffer could not be mapped)");
  return std::nullopt;
}

void retire_probes(ProbeState& s, PresentPacing& pacing, double refresh_hz, bool immediate, int64_t now) {
  s.retired_display.clear();
  while (!s.queue.empty()) {
    const FrameProbe& p = *s.queue.front();
    // An unpresented probe younger than 2 s holds back those behind it, which keeps submits in
    // queue order.
    if (p.present_ns.load() == 0 && now - p.created_ns.load() < 2'000'000'000) break;
    retire_one(s, p, pacing, refresh_hz, immediate, now);
    s.queue.pop_front();
  }
}

}  // namespace qx::app
