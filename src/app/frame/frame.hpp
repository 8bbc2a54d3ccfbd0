#pragma once
// The frame area: what makes each frame of the window, which a trader sees only as a window that
// stays quick: the timed phases, the panels' render pass, the repaint bell, GPU timing, toasts, the
// autosave timer and the diagnostics figures. Owns the library qx_app_frame and the state
// FrameTiming, AutosaveTimer, ProbeState, RepaintBell, GpuPoller, FramePaint (the renderer, the
// panels' composites, the last RenderPassResult), DiagState and Toast (all in the App); no window
// of its own. Uses: cloud, panels, start; its ui/, which runs
// every area's phase, also chart, chrome, commands, dock, fundamentals, settings, symbols, tester,
// trading, windows.
//
// The timing skeleton of a frame: the phase marks, the process counters taken
// at its start, the slow-frame report and the minute's summary, the toast
// list, and the process-wide performance values the frame keeps up to date.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

// One timing mark: the phase's label and microseconds since the previous mark.
struct FramePhaseMark {
  const char* label = "";
  uint32_t micros = 0;
};

// Page faults and I/O bytes of the process at a frame's start.
struct FrameStartCounters {
  bool valid = false;
  uint64_t page_faults = 0;
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
};

// Reads the counters now (getrusage and /proc/self/io).
FrameStartCounters read_process_counters();

inline constexpr size_t kMaxPhaseMarks = 72;

// The 17 phase labels, in order.
extern const std::array<const char*, 17> kPhaseLabels;

struct FrameTiming {
  std::array<FramePhaseMark, kMaxPhaseMarks> phase_marks{};
  uint32_t phase_mark_count = 0;
  int64_t frame_start_ns = 0;
  int64_t last_mark_ns = 0;
  uint64_t frame_index = 0;
  FrameStartCounters counters;
  uint64_t completed_frames = 0;
  uint64_t slow_frames = 0;
  std::deque<uint32_t> frame_time_ring;  // microseconds, at most 4,096
  int64_t last_summary_ns = 0;
};

// Starts a frame at `now`: marks cleared, counters taken, frame index raised.
void frame_start(FrameTiming& t, int64_t now, const FrameStartCounters& counters);
// Closes the phase that ends at `now`. Allocation-free.
void mark_phase(FrameTiming& t, const char* label, int64_t now);

// Microseconds for a mark: truncated, 0 when not positive, saturated at 2^32 - 1.
uint32_t micros_between(int64_t from_ns, int64_t to_ns);

// The untimed frame end: counts the frame, keeps its time, and returns the
// slow-frame line for perf.log when the frame was slow. `counters_now` is the
// second reading (invalid when it failed); `saves` are the background file
// writer's queued, slow and failed counts.
std::optional<std::string> frame_end(FrameTiming& t, int64_t now, int64_t wall_now_ns,
                                     const FrameStartCounters& counters_now, std::array<uint64_t, 3> saves);

// The figures of the summary line that this program has; the others print 0.
struct SummaryFigures {
  uint64_t private_bytes = 0;
  uint64_t working_set = 0;
  uint32_t threads = 0;
  uint64_t slow_saves = 0;
  // The panels' caches and scenes, and the GPU's images and glyph atlas, in bytes.
  uint64_t mirror_bytes = 0, fp_mirror_bytes = 0, heat_bytes = 0;
  uint64_t window_bars = 0, scene_quads = 0;
  uint64_t gpu_buffer_bytes = 0, gpu_image_bytes = 0, atlas_bytes = 0;
  uint64_t queue_max = 0;  // the engine's deepest queue of the last size measurement
  // Of the last size measurement: the recorder's back-pressure waits and the events it
  // never got, and one entry per store of the engine.
  int64_t backpressure_ns = 0;
  uint64_t rec_dropped = 0;
  struct Series {
    std::string label;  // the bar type's label ("1 minute")
    uint64_t bars = 0, cells = 0, bytes = 0;
  };
  struct Store {
    std::string name;
    uint64_t tape_a = 0, tape_b = 0, tape_bytes = 0, marks = 0;
    std::vector<Series> series;
  };
  std::vector<Store> stores;
};
// The summary line of the last minute's frames; empties the ring.
std::string frame_summary_line(FrameTiming& t, int64_t wall_now_ns, const SummaryFigures& f);
// Whether the minute's summary is written at the end of this frame: a minute after the
// last one, and never in a frame whose end refreshed the diagnostics figures (it then
// waits for the next frame that does not).
bool frame_summary_due(const FrameTiming& t, int64_t now, bool statistics_refreshed);

// The slow-frame trace for standard error: "frame_slow ms=… chrome_ms=… slow_total=n"
// for slow frames 1–50 and every 100th; none otherwise. Counts process-wide.
std::optional<std::string> frame_slow_trace(int64_t work_ns, int64_t chrome_ns);
// Resets the process-wide frame and slow-frame counters (tests).
void frame_slow_trace_reset();

// ---- toasts

// The id of a value kept per panel under a fixed name in the toolkit's typed memory
// (never 0).
uint32_t ui_child_id(std::string_view name, uint64_t value);

// What a chart's own widgets read of its recent trading, stored every frame under
// ui_child_id("bar_context", panel id): the traded amount of its bars within the last
// hour before the newest (instrument size units), the time those bars cover and the
// size scale (10 to the power of the size exponent; 1 when that does not fit).
struct BarContext {
  uint64_t recent_present = 0;  // 1 when the chart has the figures
  int64_t recent_sum = 0;
  int64_t recent_span_ns = 0;
  int64_t size_scale = 1;
  uint64_t scale_known = 0;  // 1 when the size scale is the engine's instrument's
};
int64_t size_scale_of(uint8_t qty_exp);

struct Toast {
  std::string text;
  int64_t expires_ns = 0;
};
inline constexpr size_t kMaxToasts = 6;
inline constexpr int64_t kToastLifeNs = 5'000'000'000;
// Appends a toast expiring 5 s after `now`; the oldest goes when 6 were there.
void push_toast(std::vector<Toast>& list, std::string text, int64_t now);
// A text already on screen moves to the newest place with a fresh 5 s; otherwise it is
// pushed. For a message a held gesture repeats every frame (a refused setting while its
// slider is dragged), which would push every other toast out in six frames.
void push_or_renew_toast(std::vector<Toast>& list, std::string text, int64_t now);
// Removes the toasts whose expiry is at or before `now`.
void expire_toasts(std::vector<Toast>& list, int64_t now);

// ---- performance values, read by other threads

extern std::atomic<uint8_t> performance_mode;  // 0 max, 1 balanced, 2 light
extern std::atomic<uint32_t> panel_rate;       // 100, 50 or 25
extern std::atomic<bool> window_unfocused;
extern std::atomic<int64_t> last_bell_request_ns;
// "max" 0, "light" 2, anything else (also missing) 1.
uint8_t performance_mode_of(const std::optional<std::string>& setting);
// Stores the mode with the process-wide idle wait and the panel rate.
void set_performance_mode(uint8_t mode);

// ---- trade-to-screen delay

// ---- layout autosave

// Saves once, a little more than one second after the last of a burst of changes.
struct AutosaveTimer {
  bool changed = false;
  int64_t changed_ns = 0;
  void note_change(int64_t now) { changed = true, changed_ns = now; }
  // True when the save is due now (the flag is then cleared).
  bool due(int64_t now);
};

}  // namespace qx::app
