#pragma once
// The tick trace: every trade of the chart as a dot the moment it reaches the
// screen, a live zone on the right with the newest trades joined by a line, a
// glowing newest dot with its price, high/low guides and the forming candle,
// faint dots behind finished bars, and the info pills above (bar timer,
// trade-to-screen delay, broker note).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/instrument.hpp"
#include "scene/format.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/tick_trace_settings.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

struct TraceTick {
  int64_t time = 0;   // ns since 1970 UTC
  int64_t price = 0;  // ticks
  int64_t qty = 0;
  uint64_t seq = 0;  // running number in this ring
};

struct TraceBar {
  int64_t index = 0;
  int64_t start = 0;  // ns
};

inline constexpr uint32_t kTraceCapacity = 20000;
inline constexpr uint32_t kTraceZoneTicks = 4000;
inline constexpr uint32_t kTraceQuads = 24014;
inline constexpr uint32_t kTraceLines = 4128;
inline constexpr uint32_t kTraceTexts = 6;
inline constexpr uint16_t kTraceTextCap = 56;

// Per-chart state; the ring and the bar list are filled by the chart panel.
struct TickTraceState {
  bool source_present = false;
  uint64_t source = 0;
  bool block_valid = false;
  uint64_t version = 0;
  uint32_t quad_base = 0, line_base = 0, text_base = 0;
  std::vector<TraceTick> ring = std::vector<TraceTick>(kTraceCapacity);
  uint32_t len = 0;
  uint32_t capacity = kTraceCapacity;
  uint32_t head = 0;  // oldest entry once full
  uint64_t next_seq = 0;
  std::vector<TraceBar> bars;
  int64_t nominal_bar_ns = 60'000'000'000;
  TickTraceSettings settings;
  bool feed_present = false;
  uint32_t feed = 0;
  uint64_t last_id = 0;
  int64_t last_time = 0;
  int64_t pending_recv_ns = 0;
  int64_t last_recv_ns = 0;
  int64_t frame_now_ns = 0;
  bool drew = false;
  // In-bar dot slots [0, in_bar_used) may hold a dot; a ring restarted for a new
  // trade source hides the ones its ticks no longer reach.
  uint32_t in_bar_used = 0;
  TextBuf label;
};

// Empties the ring (a new trade source).
void tick_trace_clear(TickTraceState& st);
// Appends a trade with the next running number, overwriting the oldest when full.
void tick_trace_push(TickTraceState& st, int64_t time, int64_t price, int64_t qty);
// Logical entry i of the ring, 0 the oldest.
const TraceTick& tick_trace_at(const TickTraceState& st, uint32_t i);
// Copies the chart's bars and derives the nominal bar length from the last 17.
void tick_trace_set_bars(TickTraceState& st, std::span<const TraceBar> bars);

struct TraceCurrentBar {
  int64_t start = 0;
  int64_t open = 0, high = 0, low = 0, close = 0;
};

// What the chart panel hands the layer each frame.
struct TickTraceFrame {
  uint64_t time_bars = 0;  // 1 for time-based bars
  int64_t bar_ns = 0;
  std::optional<TraceCurrentBar> current;
  TimeAxisView time_axis;
  PriceScale price_scale;
  const ChartStyle* style = nullptr;
  const core::Instrument* instrument = nullptr;
  Rect plot{};
  int64_t now_ns = 0;
  int64_t chart_now_ns = 0;
  float scale = 1;
};

void tick_trace_build(TickTraceState& st, PanelScene& s, const TickTraceFrame& f);
void tick_trace_hide(TickTraceState& st, PanelScene& s);

// Receive time of the newest drawn batch not yet measured (0: none).
int64_t latency_pending_recv_ns();
// Notes the receive time of a drawn batch for the next frame's measurement.
void latency_note_pending_recv_ns(int64_t recv_ns);
// Takes the pending receive time, leaving 0.
int64_t latency_take_pending_recv_ns();
// Appends one measured trade-to-screen delay (ns) to the last 128.
void trade_latency_push(int64_t delay_ns);
// Copies the valid samples out; returns how many.
size_t trade_latency_samples(std::array<int64_t, 128>& out);
// Forgets every sample (tests and a fresh start).
void trade_latency_reset();

// Bar timer text: "02:03.4" or "1:02:03.4".
void tick_trace_timer_text(int64_t v, TextBuf& out);

}  // namespace qx::scene
