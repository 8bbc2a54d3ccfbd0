#pragma once
// Frame probes: the time stamps of one drawn frame on its way to the screen,
// turned into samples once the frame was presented (or gave up after 2 s):
// the event latency shown by the chart's tick trace, the CPU delay that sets
// the adaptive present lead, the display delay of the last 5 s, and the
// submit intervals. The pacing grid is taken from the frames while no
// compositor gives one.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/frame/workers.hpp"
#include "gui/vblank.hpp"

namespace qx::app {

// Stamps on the process clock; 0 means not stamped.
struct FrameProbe {
  std::atomic<int64_t> created_ns{0}, feed_ns{0}, batch_ns{0}, panels_ns{0}, pace_start_ns{0}, submit_ns{0},
      present_ns{0};
};

// A list with a limit: before a push at the limit, the older half goes (and is counted).
struct BoundedSamples {
  std::vector<int64_t> values;
  size_t limit = 65'536;
  uint64_t dropped = 0;
  void push(int64_t v);
};

// The process-wide event-latency ring (128 values) read by the chart's tick trace.
std::vector<int64_t> event_latency_samples();
void event_latency_reset();

struct ProbeState {
  std::deque<std::shared_ptr<FrameProbe>> queue;  // at most 256 wait
  BoundedSamples submit_interval, created_to_panels;
  std::deque<int64_t> delay_ring;                          // newest 120
  std::deque<std::pair<int64_t, int64_t>> display_window;  // (present time, display delay), last 5 s
  uint64_t retired = 0;
  int64_t previous_submit = 0;
  // The display delays of the probes the last `retire_probes` retired, for the usage data's
  // feed-lag figures (emptied at every call).
  std::vector<int64_t> retired_display;
};

// Most probes waiting to be retired; an older one goes first.
inline constexpr size_t kProbeQueueMax = 256;
// Completes the frame's probe with the render pass's stamps (the receive time of
// the data painted fresh, the submit time) and the latest event stamp, and queues it.
void complete_frame_probe(ProbeState& s, std::shared_ptr<FrameProbe> probe, int64_t feed_ns, int64_t panels_ns,
                          int64_t batch_ns);

// The first grid point at or after t (t itself with an immediate present mode or no grid).
int64_t grid_aligned(const PresentPacing& p, bool immediate, int64_t t);

// The compositor's timing as the pacing grid at `now`: its period, and its last vertical
// blank as the anchor; from then on the frames no longer set the grid. None changes nothing.
void take_compositor_grid(PresentPacing& p, int64_t now, const std::optional<gui::VblankTiming>& t);
// The frame's compositor clock: reads the compositor when 250 ms have passed since the grid
// was last taken (also after a read that gave nothing) and takes what it gives; returns
// whether it read.
bool compositor_clock_step(PresentPacing& p, int64_t now,
                           const std::function<std::optional<gui::VblankTiming>()>& read);

// Retires every finished probe at the front of the queue.
void retire_probes(ProbeState& s, PresentPacing& pacing, double refresh_hz, bool immediate, int64_t now);

// The reason the frame reports a lost device with, or none: nothing while a restart is
// already asked for; a context reset the renderer found is named as such; otherwise a
// lost flag (the renderer's own after a staging buffer could not be mapped, or the
// process-wide one) is a failed upload.
std::optional<std::string> frame_device_loss_reason(bool lost, bool restart_requested,
                                                    const std::optional<std::string>& renderer_reset);

}  // namespace qx::app
