// The layers of the candle chart over its panes: the header and status line, order flow,
// tester overlay, order book, liquidation map, events lane and acceptance sub-pane.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/time.hpp"
#include "scene/candle/chart_build.hpp"
#include "scene/candle/overlays.hpp"
#include "scene/candle/tester.hpp"
#include "scene/flow/keys.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
using namespace chart_build;

// Fills the layers drawn over the chart's panes from the frame's layout and chart state. Each
// painter copies geometry, price scale, time axis and colours into the input of its own layer,
// then hands that to the layer's builder, which writes into slots the layout has reserved. Most
// painters leave early when their layer has no slots or data this frame. The order-flow and tester
// painters meet in the held tester overlay: its label rectangles are read under the overlay's lock
// by the marks pass, so the tester belongs between the two flow passes.
TextBuf candle_status_text(const CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst) {
  TextBuf t;
  bool exchange = false, estimated = false;
  uint64_t trades = 0;
  // The flags are gathered over the whole span, so a single exchange or estimated bar is enough to
  // raise its notice.
  for (const CandleBar& b : in.bars) {
    exchange |= (b.flags & kBarExchangeCandle) != 0;
    estimated |= (b.flags & kBarEstimated) != 0;
    trades += b.trades;
  }
  // The exchange notice takes precedence over the history notice; the two never appear together.
  if (exchange) {
    textbuf_push_str(t, "exchange candles (no per-price trades) ");
  } else if (st.history_notice) {
    // Without bars there is no start time to quote, and a count of zero trades says nothing, so
    // both cases fall to the shorter notice.
    if (trades > 0 && !in.bars.empty()) {
      textbuf_push_str(t, "history: last ");
      char num[24];
      std::snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(trades));
      textbuf_push_str(t, num);
      textbuf_push_str(t, " trades, since ");
      const int64_t f = in.bars.front().open_ns, e = in.bars.back().open_ns;
      // Each end gets the zone offset valid at its own time, since the offset may change between
      // the first and the last bar.
      const int64_t lf = sat_add(f, candle_zone_offset_ns(inst.session, f));
      const int64_t le = sat_add(e, candle_zone_offset_ns(inst.session, e));
      // Local days are compared, not elapsed time: bars at 23:30 and 00:10 are 40 minutes apart
      // yet need the day spelled out. Floor division keeps this right before the epoch, where -1
      // ns belongs to day -1 while plain division would give day 0.
      if (floor_div(lf, kDayNs) != floor_div(le, kDayNs))
        textbuf_push_day_time(t, lf);
      else
        textbuf_push_hhmm(t, lf);
      textbuf_push_str(t, " ");
    } else {
      textbuf_push_str(t, "no earlier history: starts when the app opened ");
    }
  }
  // These notices add up and can follow either notice above; each ends in a space so that the next
  // one can be appended directly.
  if (estimated) textbuf_push_str(t, "estimated ");
  if (in.status_flags & kStatusClosed) textbuf_push_str(t, "closed ");
  if (in.status_flags & kStatusMissedTrades) textbuf_push_str(t, "missed trades ");
  if (in.status_flags & kStatusHistoryPartial) textbuf_push_str(t, "history partial ");
  if (in.status_flags & kStatusLoading) textbuf_push_str(t, "loading");
  return t;
}

}  // namespace qx::scene

namespace qx::scene::chart_build {

void draw_header(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
                 const ChartStyle& style, PanelScene& scene) {
  const std::string_view sym = inst.symbol.view();
  scene_set_text(scene, l.t_symbol, l.pad, l.row / 2, style.text, l.font, 0, false, sym);
  const float w_sym = scene_text_width(sym, l.font, false);
  float w_prog = 0;
  // A value of 2 in quotes means there is no progress to show; otherwise it selects between two
  // ways of writing the count.
  if (st.bar_progress.quotes != 2) {
    TextBuf t;
    const BarProgress& bp = st.bar_progress;
    textbuf_push_progress(t, bp.done, bp.target, bp.quotes != 0);
    textbuf_push_str(t, " (");
    // A bar can overshoot its target. With done 520 and target 500 this gives 0, where the bare
    // subtraction would wrap to a huge unsigned number.
    textbuf_push_u32(t, bp.target > bp.done ? bp.target - bp.done : 0);
    textbuf_push_str(t, " to go)");
    set_text_buf(scene, l.t_progress, l.pad + w_sym + 12 * l.scale, l.row / 2, style.accent_2, l.font, 0, false, t);
    // Includes the gap before the text, and stays 0 when progress is hidden, so the status line
    // gets that space back.
    w_prog = 12 * l.scale + scene_text_width(textbuf_as_str(t), l.font, false);
  } else {
    scene_hide_text(scene, l.t_progress);
  }
  const TextBuf status = candle_status_text(st, in, inst);
  const std::string_view text = textbuf_as_str(status);
  // An empty status must hide its slot, or the text of an earlier frame would stay on screen.
  if (text.empty()) {
    scene_hide_text(scene, l.t_status);
    return;
  }
  const float r = l.pane_x + l.pane_w - l.pad;
  // Width left between the end of the symbol and progress texts and the right edge. With scale 1,
  // pane 0 to 800, pad 8, a symbol of 60 and no progress, r is 792 and room is 712.
  const float room = r - (12 * l.scale + w_sym + l.pad) - w_prog;
  const float full = scene_text_width(text, l.font, false);
  // With feed blocks the pane is narrower, so a status too long for the first row moves to a
  // second one, left-aligned and fitted to the pane's width. Otherwise it stays right-aligned in
  // the first row and is cut to the room left there.
  if (l.key.feed_count > 0 && full > room) {
    const TextBuf fit = candle_fit_text(text, l.pane_x + l.pane_w - 2 * l.pad, l.font, kStatusCap);
    set_text_buf(scene, l.t_status, l.pane_x + l.pad, 1.5f * l.row, style.mark, l.font, 0, false, fit);
  } else {
    const TextBuf fit = candle_fit_text(text, room, l.font, kStatusCap);
    set_text_buf(scene, l.t_status, r, l.row / 2, style.mark, l.font, 2, false, fit);
  }
}

void paint_flow(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
                const ChartStyle& style, PanelScene& scene, bool bubbles) {
  if (!st.flow) return;
  OverlayPane pane;
  pane.plot = Rect{l.pane_x, l.header_h, l.pane_w, l.main_h};
  pane.s = l.scale;
  pane.font = l.font;
  pane.scale = st.scale;
  pane.view = st.view;
  pane.slot_px = st.drawn_spacing;
  pane.body_pct = st.appearance.body_pct;
  OverlayColors c;
  c.background = style.bg;
  c.value_text = style.text;
  c.buy = c.up = style.up;
  c.sell = c.down = style.down;
  c.label_text = style.label_text;
  c.size_hot_color = style.highlight;
  c.size_hot_x = style.size_hot_x;
  c.iceberg_buy = st.flow->iceberg_buy;
  c.iceberg_sell = st.flow->iceberg_sell;
  const auto& f = l.flow_slots;
  // The slots are matched by position, so the order of flow_slots in the layout has to agree with
  // the member order of OverlaySlots.
  const OverlaySlots slots{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
  st.flow->now = st.now_ns;
  if (bubbles) {
    candle_overlay_bubbles_scene(*st.flow, pane, in.bars, inst, c, slots, scene);
    return;
  }
  // The tester's shown labels (position, orders, trades) keep their place; level labels move aside.
  static thread_local std::vector<std::array<float, 4>> avoid;
  // The vector is static per thread to reuse its memory, so it still holds the rectangles of the
  // previous call, perhaps from another chart, until cleared.
  avoid.clear();
  // The rectangles are copied out under the lock, which is released before the marks are drawn.
  if (l.has_tester && st.overlay) {
    std::lock_guard g(st.overlay->lock);
    if (st.overlay->held)
      for (const OverlayLabel& t : st.overlay->held->layer_labels)
        if (t.shown) avoid.push_back({t.rect[0], t.rect[1], t.rect[2], t.rect[3]});
  }
  pane.avoid = avoid;
  candle_overlay_marks_scene(*st.flow, pane, in.bars, inst, c, slots, scene);
}

namespace {

// State for event_time_x, passed through an untyped pointer; left is the pane's x, added to the
// pane-relative position.
struct EventsContext {
  const CandleChartState* st;
  std::span<const CandleBar> bars;
  float left;
};

// x of a time on the candle pane, by the bars' length (the smallest step between the newest
// bars' starts): inside its bar by the share of that length, past the newest bar by further
// steps of it, so the forming bar and what comes after it stand where their times fall.
// None before the first bar: those bars cannot place it.
std::optional<float> event_time_x(const void* ctx, int64_t t) {
  const auto& c = *static_cast<const EventsContext*>(ctx);
  if (c.bars.empty() || t < c.bars.front().open_ns) return std::nullopt;
  // Converts bars to axis bars on demand, so no converted copy of the whole series is built for
  // each event.
  const auto at = [&](size_t i) {
    const CandleBar& b = c.bars[i];
    return AxisBar{static_cast<int64_t>(b.index), b.open_ns, b.end_ns};
  };
  const float x = c.left + bar_time_to_x_of(c.bars.size(), at, c.st->view, t);
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace

void paint_events(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                  PanelScene& scene) {
  EventLane lane;
  lane.x0 = l.pane_x;
  lane.x1 = l.pane_x + l.pane_w;
  lane.baseline = l.axis_top;
  lane.plot_top = l.header_h;
  lane.scale = l.scale;
  lane.font_px = l.font;
  // Lives on this stack frame and points into the chart state and the input's bars, so the
  // callback may use it only during the build call below.
  const EventsContext ctx{&st, in.bars, l.pane_x};
  events_layer_build(st.events, scene, lane, style, st.clock_now, &ctx, event_time_x);
}

// The order-book block beside the axis; its rows come from the live book, so it is drawn every frame.
void paint_book(CandleChartState& st, const core::Instrument& inst, const CandleLayout& l, const ChartStyle& style,
                PanelScene& scene) {
  if (l.book.shown != 1) return;
  st.book.now = st.now_ns;
  const BookPane pane{st.scale, l.header_h, l.main_h, l.row, l.font, l.scale};
  chart_book_scene(st.book, l.book, l.book_slots, pane, inst, style, scene);
}

// The liquidation map over the price pane while its slots are reserved; otherwise its
// layer goes idle and the scene's image layer is dropped.
void paint_liq(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
               const ChartStyle& style, PanelScene& scene) {
  if (l.key.liq_quads == 0) {
    // Resets only if something is left over from an earlier frame, so a chart without the map does
    // no work here.
    if (st.liq.built || st.liq.status_shown || scene.image) liq_layer_reset(st.liq, scene);
    return;
  }
  // Rebuilt each frame from all bars, not just the visible ones. The buffer belongs to the chart
  // state, so it keeps its capacity and outlives the call.
  st.liq_bars.clear();
  for (const CandleBar& b : in.bars) st.liq_bars.push_back({b.index, b.open_ns, b.end_ns, b.close});
  LiqMapInput li;
  li.live_price = in.last_price;
  li.scale = st.scale;
  li.time_axis = st.view;
  li.bars = st.liq_bars;
  li.instrument = &inst;
  li.style = &style;
  li.plot[0] = l.pane_x;
  li.plot[1] = l.header_h;
  li.plot[2] = l.pane_w;
  li.plot[3] = l.main_h;
  li.first_quad = l.q_liq;
  li.quad_count = l.key.liq_quads;
  li.first_text = l.t_liq;
  li.line = l.l_liq;
  li.font_px = l.font;
  li.pad_px = l.pad;
  li.display_scale = l.scale;
  li.heat_shown = in.heat_shown;
  liq_map_scene(st.liq, scene, li);
}

namespace {

// The cast is unchecked: ctx must point to exactly this pair of axis view and pane x, as built in
// draw_acceptance.
double acceptance_slot_x(const void* ctx, int64_t index) {
  const auto& c = *static_cast<const std::pair<const TimeAxisView*, float>*>(ctx);
  return slot_x_of_index(*c.first, c.second, static_cast<uint64_t>(index));
}

}  // namespace

void draw_acceptance(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                     PanelScene& scene) {
  // A negative index means the layout has no acceptance sub-pane.
  if (l.acceptance_pane < 0) return;
  const auto k = static_cast<size_t>(l.acceptance_pane);
  AcceptanceLayer& acc = st.acceptance;
  // The settings are stored first because the computation below reads detail and compare from the
  // layer.
  acc.settings = in.acceptance_settings;
  acceptance_compute(in.acceptance_bars, in.acceptance_cells, in.acceptance_row_height, acc.settings.detail,
                     acc.settings.compare, acc.bars);
  if (acc.message != in.acceptance_message) acc.message.assign(in.acceptance_message);
  // Splits are offsets below the price pane, and pane k lies between splits k and k+1. With header
  // 24, price pane 400 and splits 100 and 180, it spans y 524 to 604.
  const float top = l.header_h + l.main_h + l.pane_splits[k], bottom = l.header_h + l.main_h + l.pane_splits[k + 1];
  // The layer has the whole sub-pane: its bars stand on the pane's own baseline.
  const Rect pane{l.pane_x, top, l.pane_w, std::max(bottom - top, 0.0f)};
  // Numbers start after the space of the pane's title (":: " and the title's room at the left).
  acc.number_left_limit = 6 * l.scale + 40 * l.scale + l.pad + (5.885f * l.font * text_width_factor() + 0.13f);
  // Starts as an empty range, last before first, which stays if nothing is visible or the visible
  // window reaches past the bars given this frame.
  int64_t first = 0, last = -1;
  if (st.visible_count > 0 && st.first_visible + st.visible_count <= in.bars.size()) {
    first = static_cast<int64_t>(in.bars[st.first_visible].index);
    last = static_cast<int64_t>(in.bars[st.first_visible + st.visible_count - 1].index);
  }
  const std::pair<const TimeAxisView*, float> ctx{&st.view, l.pane_x};
  acceptance_draw(acc, scene, l.acceptance, pane, acceptance_slot_x, &ctx, st.view.spacing, first, last, style, l.font,
                  l.scale);
}

void paint_overlay(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                   const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  if (!l.has_tester || in.bars.empty() || !st.overlay) return;
  // Held through both update and copy, because the overlay is changed in place and its results are
  // read straight afterwards.
  std::lock_guard g(st.overlay->lock);
  if (!st.overlay->held) return;
  TesterOverlay& ov = *st.overlay->held;
  OverlayInput oi;
  oi.plot = Rect{l.pane_x, l.header_h, l.pane_w, l.main_h};
  oi.bars = in.bars;
  oi.view = st.view;
  oi.scale = st.scale;
  oi.s = l.scale;
  oi.font = l.font;
  std::copy(std::begin(style.tester_colors), std::end(style.tester_colors), ov.colors.begin());
  (void)inst;
  // The update has to come before the copy, which moves the overlay's current state into the scene
  // slots.
  tester_overlay_update(ov, oi, st.clock_now, in.last_price);
  TesterSlots slots{l.q_tester_boxes, l.l_tester_marks, l.l_tester_layer, l.t_tester_marks, l.t_tester_layer};
  tester_overlay_copy(ov, slots, oi.plot, scene);
}

}  // namespace qx::scene::chart_build
