#pragma once
// The panels' render pass: once per surface and frame, for every panel whose
// tab body was shown on that surface this frame and that owns a renderer
// target, it keeps the panel's pixel size, retries a failed panel after a
// pause, takes in what arrived for it, lets it repaint its scene only when new
// data came or it asks to, and then draws the painted scenes into their own
// textures. A frame in which nothing changed paints nothing and uploads
// nothing; the textures keep the pictures drawn last.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/panels/hosted_panel.hpp"

namespace qx::render {
class Renderer;
}
namespace qx::scene {
struct ChartStyle;
}

namespace qx::app {

struct FundPanelExchange;

// A test fault for the acceptance pane under a chart's candles: its footprint view is
// held back as though the engine had not answered yet, or answers without a bar, as a
// market that has not traded yet does. A chart in footprint mode is left alone.
enum class FootprintFault : uint8_t { None, Unanswered, WithoutBars };

// A failed panel is retried this long after its failure, and not after this many failures.
inline constexpr int64_t kPanelRetryNs = 4'000'000'000;
inline constexpr uint32_t kPanelMaxFailures = 4;

// What the pass saw of the data it painted: the newest DOM data painted fresh
// (received and published within 20 ms), the newest DOM receive time seen, the
// largest publish delay of a slow DOM frame, and (now, receive - exchange)
// latency samples.
struct PaintedTimes {
  int64_t fresh_recv_ns = 0;
  int64_t fresh_publish_ns = 0;
  int64_t newest_dom_recv_ns = 0;
  int64_t slow_dom_delay_ns = 0;  // 0: no slow DOM frame
  std::vector<std::pair<int64_t, int64_t>> latency;
};
// A DOM frame published this long or longer after its data arrived is slow.
inline constexpr int64_t kSlowDomNs = 20'000'000;

// Accounts one painted snapshot header of a slot: times newer than the slot
// has seen are recorded; DOM panels give the fresh pair or a slow frame;
// every panel gives a latency sample when its exchange time is after the
// engine started and the connection is not paused.
void account_painted(int64_t& slot_newest_recv, int64_t recv_ns, int64_t exch_ns, int64_t publish_ns, bool dom,
                     int64_t engine_start_ns, bool paused, int64_t now_ns, PaintedTimes& t);

// The time all surfaces of one frame may spend taking in stream slots; once it
// is spent, the other panels' fresh slots wait for a later frame.
inline constexpr int64_t kStreamBudgetNs = 150'000;
// Starts the frame's stream budget (once per frame, before any surface is drawn).
void render_stream_budget_reset();
// What this frame's stream-slot updates took so far on this thread.
int64_t render_stream_budget_spent();

struct RenderPassInput {
  uint64_t frame = 0;    // the App's frame counter the tab bodies stamped
  int64_t surface = -1;  // -1: the main window
  int64_t now_ns = 0;
  const scene::ChartStyle* style = nullptr;
  render::Renderer* renderer = nullptr;  // none: nothing is rendered
  bool device_lost = false;              // panels paint, nothing is uploaded or drawn
  int64_t engine_start_ns = INT64_MIN;   // when the data connection's engine started
  bool paused = false;                   // the connection is paused: no latency samples
  uint32_t max_texture = 16384;          // the renderer's largest texture side
  // Fences of other contexts that sampled the textures (floating windows): the
  // drawing waits for them on the GPU.
  std::span<void* const> wait_fences;
  int64_t (*clock_ns)() = nullptr;    // what the panels' work is timed with; none: the monotonic clock
  FundPanelExchange* fund = nullptr;  // the panels' fundamentals queries and results; none: not served
  FootprintFault footprint_fault = FootprintFault::None;
};

struct RenderPassResult {
  uint32_t panels_painted = 0;  // scenes rebuilt
  uint32_t panels_drawn = 0;    // render passes the renderer encoded
  uint64_t bytes_uploaded = 0;
  int64_t submit_ns = 0;                 // when the drawing was handed to the GPU; 0 when nothing was drawn
  int64_t build_ns = 0;                  // the panels' own work: the walk of every visited panel, summed
  int64_t upload_ns = 0;                 // from the start of the GPU work to its submission; 0 when none
  PaintedTimes times;                    // the painted data's receive, publish and latency figures
  std::vector<std::string> toasts;       // panel notices, in walk order
  std::vector<std::string> crash_lines;  // one per caught panel fault
};

// Gives a shown slot a renderer target when it has none (and a scene).
void ensure_panel_target(PanelSlot& slot, render::Renderer& renderer);
// Releases every target of the map (the renderer is going away, or the panels are).
void release_panel_targets(PanelMap& panels, render::Renderer* renderer);

// Lists a pass reuses from frame to frame, so a frame allocates nothing once they have grown.
struct RenderPassScratch;
struct RenderPassScratchDeleter {
  void operator()(RenderPassScratch* s) const;
};
std::unique_ptr<RenderPassScratch, RenderPassScratchDeleter> render_pass_scratch_new();

RenderPassResult chart_render_pass(PanelMap& panels, const RenderPassInput& in, RenderPassScratch* scratch = nullptr);

}  // namespace qx::app
