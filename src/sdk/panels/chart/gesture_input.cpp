/*
 * Turns each panel event into changes of the navigation, drawing, trade and heat-view state that
 * ChartInputState points to, and answers with a response tag. chart_input_event picks the route:
 * the resting-orders view offers pointer events to the drawings and then to heat_event, while the
 * other views try the overlay, drawings, keys, pinch zoom and quick measure before common_event.
 * In the drawing helpers an empty optional means "not taken, offer it to the next handler", while
 * a Nothing response still consumes the event. Gestures span several events: a press records its
 * starting values, moves work from that record, and a release or leave ends it, so state must
 * survive between calls.
 */
#include "sdk/panels/chart/gesture_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "scene/nav/drawing_hit.hpp"

namespace qx::sdk {
namespace {

using K = PanelEventKind;
using scene::DrawingKind;

// Compared with |dx| + |dy|, not the straight distance: 3 px right and 2 px down already counts as
// a move. It separates a click from a drag both when moving a drawing and when creating one.
constexpr float kDrawMovePx = 5;
// Vertical travel at which a plot drag in the heat view starts to shift prices too; below it the
// drag pans time only.
constexpr float kHeatPriceFollowPx = 6;
// Time span a double click on the heat view's time axis fits into the plot width: 240 s, so an 800
// px plot gets 3e8 ns per pixel.
constexpr double kHeatResetNs = 2.4e11;

PanelResponse tag(uint32_t t) {
  return response_of(t);
}

bool primary_press(const PanelEvent& e) {
  return (e.kind == K::RawPress || e.kind == K::RawDoublePress) && e.button == 0;
}
// On a move the button field is read as a set of held-button bits, unlike a press or release,
// where the value 0 itself means the primary button. A move with 3 counts as held, one with 0 does
// not.
bool primary_held(const PanelEvent& e) {
  return (e.button & 1) != 0;
}

// All four edges count as inside. A NaN coordinate fails every comparison and so lies outside.
bool in_rect(const scene::Rect& r, float x, float y) {
  return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

// --- drawings ---------------------------------------------------------------------

uint8_t magnet_for(const DrawState& d, const PanelEvent& e) {
  const uint8_t m = uint8_t(d.magnet);
  if (!(e.mods & kPanelModCtrl)) return m;
  return m == 0 ? 1 : 0;  // Ctrl: off becomes weak, weak and strong become off
}

// Empty when the pointer cannot be mapped to a chart point. Callers then keep the drawing's last
// point, or place nothing if there is no drawing yet.
std::optional<scene::ChartPoint> snapped(const DrawState& d, const PanelEvent& e) {
  auto p = scene::chart_point_at(d.view, e.x, e.y, magnet_for(d, e));
  if (!p) return std::nullopt;
  return *p;
}

// Gestures store the id and look the drawing up again on each event, so a drawing removed in
// mid-gesture yields null and its points are simply not written.
scene::Drawing* find(DrawState& d, uint64_t id) {
  for (scene::Drawing& x : d.set.items)
    if (x.id == id) return &x;
  return nullptr;
}

// Kinds that a single point defines. The others enter the Creating state and get their second
// point from a drag or a second press.
bool completes_at_once(DrawingKind k) {
  return k == DrawingKind::HLine || k == DrawingKind::VLine || k == DrawingKind::Text || k == DrawingKind::HRay;
}

// Moves one handle to p and keeps the redundant fields of one-point kinds in step: a horizontal
// line holds the same price in p0 and p1, a vertical line the same time in t0 and t1.
void drag_handle(scene::Drawing& dr, uint32_t handle, const scene::ChartPoint& p) {
  switch (dr.kind) {
    case DrawingKind::HLine:
    case DrawingKind::HRay:
      dr.p0 = dr.p1 = p.price;
      dr.t1 = dr.t0;
      return;
    case DrawingKind::VLine:
      dr.t0 = dr.t1 = p.time;
      dr.p1 = dr.p0;
      return;
    case DrawingKind::Text:
      dr.t0 = dr.t1 = p.time;
      dr.p0 = dr.p1 = p.price;
      return;
    // Handles 0 to 3 are the corners (t0,p0), (t1,p0), (t1,p1) and (t0,p1). Each writes only the
    // two values it shares, so the opposite corner stays put. Corners may cross; nothing sorts
    // them.
    case DrawingKind::Rect:
      if (handle == 0)
        dr.t0 = p.time, dr.p0 = p.price;
      else if (handle == 1)
        dr.t1 = p.time, dr.p0 = p.price;
      else if (handle == 2)
        dr.t1 = p.time, dr.p1 = p.price;
      else
        dr.t0 = p.time, dr.p1 = p.price;
      return;
    case DrawingKind::Channel:
      // Handle 2 sets the channel's price offset from its base line, measured at the pointer's
      // time. With a line from 100 at time 0 to 110 at time 10, a pointer at time 5 and price 108
      // gives 108 - 105 = 3. When both ends share one time the slope would divide by zero, so p0
      // serves as the line.
      if (handle == 2) {
        double line = dr.p0;
        if (dr.t1 != dr.t0)
          line = dr.p0 + (dr.p1 - dr.p0) * (double(p.time) - double(dr.t0)) / (double(dr.t1) - double(dr.t0));
        dr.extra = p.price - line;
        // Keeps the offset from ever being stored as exactly zero.
        if (dr.extra == 0) dr.extra = 1e-6;
        return;
      }
      break;
    case DrawingKind::Position:
      // The third handle is stored relative to p0, so dragging handle 0 later carries that level
      // along: p0 100 with offset 4 means 104, and moving p0 to 101 makes it 105.
      if (handle == 2) {
        dr.extra = p.price - dr.p0;
        if (dr.extra == 0) dr.extra = 1e-6;
        return;
      }
      break;
    default:
      break;
  }
  // Two-point kinds, and the end points of channels and positions. Any handle other than 0 moves
  // the second point; extra is left alone.
  if (handle == 0)
    dr.t0 = p.time, dr.p0 = p.price;
  else
    dr.t1 = p.time, dr.p1 = p.price;
}

// Tries in turn to finish a drawing being created, to place one with the active tool, and to pick
// an existing one. A press outside the drawing plot is passed on, even while a creation is waiting
// for its second point.
std::optional<PanelResponse> drawing_press(DrawState& d, const PanelEvent& e, const core::Instrument* inst) {
  if (!d.has_pane || !in_rect(d.view.plot, e.x, e.y)) return std::nullopt;
  DrawGesture& g = d.gesture;
  // Second click of a click-by-click creation. It must come before the tool test, since with the
  // tool still set this press would start another drawing instead. If the point cannot be mapped,
  // the second point stays where the last move left it.
  if (g.tag == DrawGesture::Tag::Creating) {
    if (auto p = snapped(d, e); p)
      if (scene::Drawing* dr = find(d, g.id)) dr->t1 = p->time, dr->p1 = p->price;
    drawstate_select(d, g.id);
    return tag(kResponseHandled);
  }
  if (d.active_tool != kNoTool) {
    const auto p = snapped(d, e);
    // The press is consumed although nothing is placed, so the chart below does not start a pan
    // while a tool is active.
    if (!p) return tag(kResponseNothing);
    const DrawingKind kind = DrawingKind(d.active_tool);
    // Both points start at the same place; later moves stretch the second one away from the first.
    const uint64_t id =
        scene::drawings_add(d.set, kind, p->time, p->price, p->time, p->price, drawstate_style_for(d, kind));
    d.selected = id;
    d.dirty = true;
    if (completes_at_once(kind)) {
      drawstate_select(d, id);
    } else {
      g = DrawGesture{};
      g.tag = DrawGesture::Tag::Creating;
      g.id = id;
      // The press position is what drawing_move measures against to tell a drag creation from a
      // click creation.
      g.x = e.x;
      g.y = e.y;
      g.moved = false;
    }
    return tag(kResponseHandled);
  }
  if (d.hidden) return std::nullopt;
  const scene::DrawingHit hit = scene::drawings_hit_test(d.set.items, d.selected, d.view, inst, e.x, e.y);
  // Part 0 is a handle and part 1 the body; higher values are a miss. A miss clears the selection
  // but passes the press on, so the same press can still pan the chart.
  scene::Drawing* dr = hit.part < 2 ? find(d, hit.id) : nullptr;
  if (!dr) {
    d.selected.reset();
    return std::nullopt;
  }
  d.selected = dr->id;
  // A lock on the drawing or on the whole set stops the gesture, not the selection, and the press
  // is still consumed.
  if (!dr->locked && !d.locked) {
    g = DrawGesture{};
    g.id = dr->id;
    g.x = e.x;
    g.y = e.y;
    if (hit.part == 1) {
      g.tag = DrawGesture::Tag::Moving;
      // Moves apply the total displacement to this copy rather than to the live drawing, so
      // rounding does not build up from one move to the next.
      g.original = *dr;
    } else {
      g.tag = DrawGesture::Tag::DraggingHandle;
      g.handle = hit.handle;
    }
  }
  return tag(kResponseHandled);
}

// Carries on the gesture that drawing_press began. With no gesture running it answers empty, and
// the move goes on to the chart's own handlers.
std::optional<PanelResponse> drawing_move(DrawState& d, const PanelEvent& e) {
  DrawGesture& g = d.gesture;
  if (!primary_held(e)) {
    if (g.tag == DrawGesture::Tag::Creating || g.tag == DrawGesture::Tag::DraggingHandle) return tag(kResponseNothing);
    return std::nullopt;
  }
  switch (g.tag) {
    case DrawGesture::Tag::DraggingHandle: {
      scene::Drawing* dr = find(d, g.id);
      const auto p = snapped(d, e);
      // If the pointer maps to no chart point, the handle stays at its last place, but the event
      // remains consumed.
      if (dr && p) drag_handle(*dr, g.handle, *p);
      d.dirty = true;
      return tag(kResponseHandled);
    }
    case DrawGesture::Tag::Moving: {
      const float dx = e.x - g.x, dy = e.y - g.y;
      // Below the threshold the drawing stays still, so a click that jitters by 3 + 1 px only
      // selects. The moved flag latches: after one real move, coming back close to the start still
      // moves the drawing.
      if (std::fabs(dx) + std::fabs(dy) < kDrawMovePx && !g.moved) return tag(kResponseHandled);
      g.moved = true;
      scene::Drawing* dr = find(d, g.id);
      if (dr) {
        // Only the two points are taken over; the other fields of the live drawing, such as extra,
        // keep their values. An empty result leaves the drawing in place.
        if (auto a = scene::drawing_moved(g.original, d.view, dx, dy)) {
          dr->t0 = a->t0;
          dr->p0 = a->p0;
          dr->t1 = a->t1;
          dr->p1 = a->p1;
        }
      }
      d.dirty = true;
      return tag(kResponseHandled);
    }
    case DrawGesture::Tag::Creating: {
      if (auto p = snapped(d, e); p)
        if (scene::Drawing* dr = find(d, g.id)) dr->t1 = p->time, dr->p1 = p->price;
      // Once set, the next release ends the creation; otherwise the release leaves it open for a
      // second press.
      if (std::fabs(e.x - g.x) + std::fabs(e.y - g.y) >= kDrawMovePx) g.moved = true;
      return tag(kResponseHandled);
    }
    case DrawGesture::Tag::None:
      break;
  }
  return std::nullopt;
}

// Ends a move or handle drag, whose points the moves have already written. Empty without a
// gesture, so the chart can end its own drag.
std::optional<PanelResponse> drawing_release(DrawState& d) {
  DrawGesture& g = d.gesture;
  switch (g.tag) {
    case DrawGesture::Tag::Moving:
    case DrawGesture::Tag::DraggingHandle:
      g = DrawGesture{};
      return tag(kResponseHandled);
    case DrawGesture::Tag::Creating:
      if (g.moved) drawstate_select(d, g.id);  // drag creation ends here
      return tag(kResponseHandled);            // click creation waits for a second press
    case DrawGesture::Tag::None:
      break;
  }
  return std::nullopt;
}

// --- heat-map mode ------------------------------------------------------------------

PanelResponse heat_event(ChartInputState& st, const ChartInputHost& host, const PanelEvent& e) {
  // The heat pointer must be set; chart_input_event checks it before calling.
  HeatViewNav& h = *st.heat;
  ChartNavState& nav = *st.nav;
  // The heat view follows the chart's navigation switches.
  nav.heat.smooth_zoom = nav.nav.smooth_zoom;
  nav.heat.kinetic = nav.nav.kinetic;
  // Switching smooth zoom off in mid-animation must also idle the running one, in the view and in
  // the navigation state alike.
  if (!nav.nav.smooth_zoom) {
    h.zoom.state = kAnimIdle;
    nav.heat.zoom_state = kAnimIdle;
  }
  if (!nav.nav.kinetic) nav.heat.glide = false;
  HeatDragRecord& d = st.heat_drag;
  switch (e.kind) {
    case K::Command:
      h.follow_live = true;
      nav.heat.glide = false;  // a fling would take the view back out of the live edge
      return tag(kResponseHandled);
    case K::RawPress: {
      if (e.button != 0) return tag(kResponseNothing);
      nav.heat.glide = false;  // a press stops a running fling
      const ChartHit hit = heat_hit_test(h, e.x, e.y);
      d = HeatDragRecord{};
      d.x = e.x;
      d.y = e.y;
      // Drags compute the new range from the range at the press, not from the last move, so going
      // back to the start restores it.
      d.lo = st.heat_range.lo;
      d.hi = st.heat_range.hi;
      if (hit.zone == ChartZone::HeatPlot) {
        d.kind = 0;
        d.right_edge_ns = h.right_edge_ns;
        st.heat_velocity = {};
        scene::drag_track_push(st.heat_velocity, e.x, host.now_ms());
      } else if (hit.zone == ChartZone::PriceAxis) {
        d.kind = 1;
      } else if (hit.zone == ChartZone::TimeAxis) {
        d.kind = 2;
        d.ns_per_px = h.ns_per_px;
      }
      return tag(kResponseNothing);
    }
    case K::RawMove: {
      // Kind 255 means no drag. The move then only updates the hover position.
      if (!primary_held(e) || d.kind == 255) {
        st.hover = {true, e.x, e.y};
        return tag(kResponseNothing);
      }
      if (d.kind == 0) {
        heat_drag_time(h, d.right_edge_ns, d.x, e.x);
        scene::drag_track_push(st.heat_velocity, e.x, host.now_ms());
        // Latches for the rest of the drag, and the shift then covers the whole travel since the
        // press. With prices 100 to 200 on a 500 px plot, 50 px down shifts by 50 * 100 / 500 =
        // 10, giving 110 to 210, so the price follows the pointer. Writing the range turns auto
        // range off.
        if (std::fabs(e.y - d.y) >= kHeatPriceFollowPx) d.prices_follow = true;
        if (d.prices_follow && h.plot.h > 0) {
          const double shift = (double(e.y) - d.y) * (d.hi - d.lo) / h.plot.h;
          st.heat_range = {d.lo + shift, d.hi + shift, false};
        }
      } else if (d.kind == 1) {
        // Scales the range about its middle by the ratio of distances from the plot height, each
        // padded by a fifth so the divisor stays positive a little past the bottom. With height
        // 101 the padding is 20: dragging from y 41 to 81 gives 80 / 40 = 2, and 100 to 200
        // becomes 50 to 250.
        const double ah = h.plot.h;
        const double w = (ah - 1) * 0.2;
        double f = (w + (ah - d.y)) / (w + (ah - e.y));
        // Finite factors, negative ones included, are held at 0.1 or more so the range cannot
        // collapse or flip; a non-finite one leaves it unchanged.
        if (!std::isfinite(f) || f < 0.1) f = std::isfinite(f) ? 0.1 : 1;
        const double mid = (d.lo + d.hi) / 2, half = (d.hi - d.lo) / 2;
        st.heat_range = {mid - f * half, mid + f * half, false};
      } else if (d.kind == 2) {
        // Scales by the ratio of distances to the plot width: at 800 px, dragging from x 400 to
        // 600 gives 400 / 200 = 2, twice the time per pixel. At or past the width the result is
        // infinite or negative and is ignored.
        const double v = d.ns_per_px * (double(h.plot.w) - d.x) / (double(h.plot.w) - e.x);
        if (std::isfinite(v) && v > 0) h.ns_per_px = std::clamp(v, h.min_ns_per_px, h.max_ns_per_px);
      }
      return tag(kResponseHandled);
    }
    case K::RawRelease: {
      if (e.button != 0 || d.kind == 255) return tag(kResponseNothing);
      // A fling needs a plot drag, the kinetic switch and a measurable velocity; it starts from
      // the release position and time.
      if (d.kind == 0 && nav.nav.kinetic)
        if (const std::optional<double> v = scene::drag_track_velocity(st.heat_velocity, host.now_ms())) {
          nav.heat.glide = true;
          st.fling.velocity = *v;
          st.fling.x = e.x;
          st.fling.t0_ms = host.now_ms();
        }
      d.kind = 255;
      // Letting go with the right edge within 8 px of the newest data, or beyond it, resumes
      // following. At 1e9 ns per pixel that is 8 s.
      if (h.ns_per_px * 8 >= double(h.data_now_ns) - double(h.right_edge_ns)) h.follow_live = true;
      return tag(kResponseHandled);
    }
    case K::RawDoublePress: {
      if (e.button != 0) return tag(kResponseNothing);
      const ChartHit hit = heat_hit_test(h, e.x, e.y);
      if (hit.zone == ChartZone::TimeAxis) {
        // The floor of 1 px avoids dividing by zero while the plot has no width.
        h.ns_per_px = kHeatResetNs / std::max(double(h.plot.w), 1.0);
        h.follow_live = true;
        return tag(kResponseHandled);
      }
      if (hit.zone == ChartZone::PriceAxis) {
        st.heat_range.auto_range = true;
        return tag(kResponseHandled);
      }
      return tag(kResponseNothing);
    }
    case K::RawScroll: {
      // A non-finite delta would spoil the range for good, and an empty one should not stop a
      // fling.
      if (!std::isfinite(e.dx) || !std::isfinite(e.dy) || (e.dx == 0 && e.dy == 0)) return tag(kResponseNothing);
      // A running fling sets the right edge from where it was released every frame and
      // would undo what the wheel moves: the wheel stops it first.
      nav.heat.glide = false;
      const ChartHit hit = heat_hit_test(h, e.x, e.y);
      // Brings a delta to one scale: 80 px becomes 100, a page is 100 either way, steps pass
      // unchanged. Both uses pass a non-zero delta, so the page case never has to judge zero.
      const auto amount = [&](double a) { return e.unit == 1 ? a / 0.8 : e.unit == 2 ? (a > 0 ? 100 : -100) : a; };
      if (hit.zone == ChartZone::PriceAxis && e.dy != 0) {
        // Limited to ±1, so one event changes the price range by at most a tenth: a full step up
        // turns 100 to 200 into 105 to 195.
        const double s = std::clamp(e.unit == 1   ? e.dy / 100.0
                                    : e.unit == 2 ? (e.dy > 0 ? 1.0 : -1.0)
                                                  : e.dy,
                                    -1.0, 1.0);
        const double mid = (st.heat_range.lo + st.heat_range.hi) / 2, half = (st.heat_range.hi - st.heat_range.lo) / 2;
        st.heat_range = {mid - half * (1 - s / 10), mid + half * (1 - s / 10), false};
      } else if (hit.zone == ChartZone::TimeAxis && e.dy != 0) {
        heat_zoom_time(h, nav.nav.smooth_zoom, false, e.x, e.unit, e.dy);
      } else if (e.dx != 0) {
        heat_scroll_time(h, amount(e.dx));
      } else if (e.mods & kPanelModShift) {
        // A plot without height gives 0 prices per pixel, which leaves the range in place instead
        // of dividing by zero.
        const double a = amount(e.dy), per_px = h.plot.h > 0 ? (st.heat_range.hi - st.heat_range.lo) / h.plot.h : 0;
        st.heat_range = {st.heat_range.lo + a * per_px, st.heat_range.hi + a * per_px, false};
      } else {
        // Over the plot, Ctrl zooms about the pointer; without it, and on the time axis, the right
        // edge is the fixed point.
        heat_zoom_time(h, nav.nav.smooth_zoom, (e.mods & kPanelModCtrl) != 0, e.x, e.unit, e.dy);
      }
      return tag(kResponseHandled);
    }
    case K::Leave:
      // Leaving drops the drag without a fling and without the follow check a release makes.
      d.kind = 255;
      st.hover.on = false;
      return tag(kResponseHandled);
    default:
      return tag(kResponseNothing);
  }
}

// --- keys and the common path --------------------------------------------------------

PanelResponse key_event(ChartInputState& st, const ChartInputHost& host, const PanelEvent& e) {
  ChartNavState& nav = *st.nav;
  const std::string chord = key_chord_text(e.mods, e.text);
  // Handled before the view lookup, so it goes through the same command as the host's own request.
  if (chord == "End") return chart_run_command(nav, "chart.scroll_to_now");
  ChartViewAccess* v = active_view(nav);
  if (!v) return tag(kResponseNothing);
  scene::TimeAxisView& a = v->time_axis_mut();
  // Ctrl with an arrow pans a quarter of the visible bars, at least one: 120 bars give 30, a
  // single bar gives 1.
  const double q = std::max<double>(std::round(double(host.visible_bars()) * 0.25), 1);
  if (chord == "Left")
    scene::time_axis_pan_bars(a, -1);
  else if (chord == "Right")
    scene::time_axis_pan_bars(a, 1);
  else if (chord == "Ctrl+Left")
    scene::time_axis_pan_bars(a, -q);
  else if (chord == "Ctrl+Right")
    scene::time_axis_pan_bars(a, q);
  else if (chord == "Plus" || chord == "Equals" || chord == "Shift+Equals" || chord == "Ctrl+Up")
    scene::time_axis_zoom(a, 1);
  else if (chord == "Minus" || chord == "Shift+Minus" || chord == "Ctrl+Down")
    scene::time_axis_zoom(a, -1);
  else
    return tag(kResponseNothing);
  // Only a recognised key gets here. Running animations and flings are stopped because they would
  // carry the axis away from where the key put it.
  nav.zoom.state = kAnimIdle;
  nav.scroll_to_now.active = false;
  nav.glide = false;
  nav.stop_motion = nav.stop_ease = true;
  return tag(kResponseHandled);
}

PanelResponse common_event(ChartInputState& st, const ChartInputHost& host, const PanelEvent& e) {
  ChartNavState& nav = *st.nav;
  switch (e.kind) {
    case K::Command:
      return chart_run_command(nav, e.text);
    case K::RawPress: {
      if (e.button != 0) return tag(kResponseNothing);
      nav.zoom.state = kAnimIdle;
      nav.glide = false;
      nav.stop_motion = true;
      nav.velocity = {};
      // Minus infinity lies before every clock reading, so the first sample of this press cannot
      // seem close to an earlier call.
      nav.velocity.last_call = -std::numeric_limits<double>::infinity();
      PanelResponse r = chart_pointer_down(nav, host.hit(e.x, e.y), e.x, e.y, e.mods);
      // chart_pointer_down has just chosen the drag kind. Only a pan needs velocity samples and
      // the starting offset for a later fling.
      if (nav.drag.kind == DragKind::Pan) {
        scene::drag_track_push(nav.velocity, e.x, host.now_ms());
        if (ChartViewAccess* v = active_view(nav)) st.fling.start_offset = v->time_axis().offset;
        st.fling.start_x = e.x;
      }
      return r;
    }
    case K::RawMove: {
      if (primary_held(e)) {
        if (nav.drag.kind == DragKind::Pan) scene::drag_track_push(nav.velocity, e.x, host.now_ms());
        return tag(chart_pointer_drag(nav, e.x, e.y, host.column_slot(e.x)));
      }
      // The hover position is stored in any case, but a redraw is asked for only if it changed and
      // a crosshair is there to follow it.
      const bool changed = !st.hover.on || st.hover.x != e.x || st.hover.y != e.y;
      st.hover = {true, e.x, e.y};
      return tag(changed && nav.nav.crosshair != CrosshairMode::Off ? kResponseHandled : kResponseNothing);
    }
    case K::RawRelease: {
      if (e.button != 0) return tag(kResponseNothing);
      // The drag is cleared before anything else, and its old kind decides what follows. A release
      // whose press started no drag answers nothing.
      const DragKind k = std::exchange(nav.drag.kind, DragKind::None);
      if (k == DragKind::None) return tag(kResponseNothing);
      if (k == DragKind::Pan && nav.nav.kinetic) {
        if (auto vel = scene::drag_track_velocity(nav.velocity, host.now_ms())) {
          nav.glide = true;
          st.fling.x = e.x;
          st.fling.velocity = *vel;
          st.fling.t0_ms = host.now_ms();
        }
      }
      // Dragging an axis ends with a request for a new layout, raised once at the release rather
      // than on every move.
      if (k == DragKind::PriceAxis || k == DragKind::TimeAxis) st.rebuild = true;
      return tag(kResponseHandled);
    }
    case K::RawDoublePress:
      if (e.button != 0) return tag(kResponseNothing);
      return tag(chart_double_click(nav, host.hit(e.x, e.y)));
    case K::RawScroll:
      return tag(chart_wheel(nav, host.hit(e.x, e.y), e.x, e.dx, e.dy, e.unit, e.mods));
    case K::Leave: {
      nav.drag.kind = DragKind::None;
      nav.velocity = {};
      const bool was = st.hover.on;
      st.hover.on = false;
      return tag(was && nav.nav.crosshair != CrosshairMode::Off ? kResponseHandled : kResponseNothing);
    }
    default:
      return tag(kResponseNothing);
  }
}

}  // namespace

// Follows the order in which events are handled, so the cursor shows what a press would do:
// drawings, then the heat view, then the chart. A drawing miss falls through. It changes no state.
PanelCursor chart_cursor_at(const ChartInputState& st, const ChartInputHost& host, float x, float y) {
  const ChartNavState& nav = *st.nav;
  if (const DrawState* d = nav.draw; d && !d->hidden && d->has_pane && in_rect(d->view.plot, x, y)) {
    if (d->active_tool != kNoTool || d->gesture.tag == DrawGesture::Tag::Creating) return PanelCursor::Crosshair;
    if (d->gesture.tag == DrawGesture::Tag::Moving || d->gesture.tag == DrawGesture::Tag::DraggingHandle)
      return PanelCursor::Grabbing;
    const scene::DrawingHit hit = scene::drawings_hit_test(d->set.items, d->selected, d->view, st.instrument, x, y);
    if (hit.part == 0) return PanelCursor::Hand;
    if (hit.part == 1) return PanelCursor::Crosshair;
  }
  if (nav.view_kind == ChartViewKind::RestingOrders) {
    if (!st.heat) return PanelCursor::Arrow;
    switch (heat_hit_test(*st.heat, x, y).zone) {
      case ChartZone::HeatPlot:
        // The closed hand shows for any heat drag, including an axis drag that has wandered over
        // the plot.
        return st.heat_drag.kind != 255 ? PanelCursor::Grabbing : PanelCursor::Grab;
      case ChartZone::PriceAxis:
        return PanelCursor::ResizeV;
      case ChartZone::TimeAxis:
        return PanelCursor::ResizeH;
      default:
        return PanelCursor::Arrow;
    }
  }
  if (nav.view_kind == ChartViewKind::Tpo) return PanelCursor::Arrow;
  const bool dragging = nav.drag.kind != DragKind::None;
  // These numbers are ChartZone values unless the host overrides hit_tag. Zones not listed get the
  // arrow.
  switch (host.hit_tag(x, y)) {
    case 0:
    case 1:
    case 3:
      if (dragging) return PanelCursor::Grabbing;
      return nav.nav.crosshair == CrosshairMode::Off ? PanelCursor::Grab : PanelCursor::Crosshair;
    case 5:
    case 7:
      return PanelCursor::ResizeV;
    case 6:
    case 24:
      return PanelCursor::ResizeH;
    case 9:
    case 18:
    case 19:
    case 23: {
      // Over the legend and its strip the hand closes only for what moves
      // them: a pan or an axis drag that passes over keeps the hand.
      const DragKind k = nav.drag.kind;
      const bool moves_legend_or_pane = k == DragKind::PaneTitle || k == DragKind::PaneHeight ||
                                        k == DragKind::Split || k == DragKind::BookColumn ||
                                        k == DragKind::BookPlacement || k == DragKind::BookWidth;
      return moves_legend_or_pane ? PanelCursor::Grabbing : PanelCursor::Hand;
    }
    default:
      return PanelCursor::Arrow;
  }
}

std::optional<uint64_t> event_marker_at(std::span<const EventMarker> markers, float top, float bottom, float x,
                                        float y) {
  // Written as a negated test so that a NaN y also finds nothing.
  if (!(y >= top && y <= bottom)) return std::nullopt;
  std::optional<uint64_t> best;
  float best_d = 0;
  for (const EventMarker& m : markers) {
    const float d = std::fabs(x - m.x);
    if (!(d <= m.half_width + 3)) continue;
    // The strict comparison lets the earlier marker win a tie: with markers at 100 and 110 of
    // half-width 4, each reaches 7 px, and x 105 picks the first.
    if (!best || d < best_d) {
      best = m.key;
      best_d = d;
    }
  }
  return best;
}

std::optional<uint8_t> divider_at(std::span<const float> ys, float line_width, float y) {
  // A 1 px line can be grabbed within 3 px, a 0.5 px line still within 2. The first divider in
  // reach wins, not the nearest.
  const float tol = std::max(3 * line_width, 2.0f);
  const size_t n = std::min<size_t>(ys.size(), 5);
  for (size_t i = 0; i < n; ++i)
    if (std::fabs(ys[i] - y) <= tol) return uint8_t(i);
  return std::nullopt;
}

PanelResponse overlay_response(const OverlayOutcome& o) {
  switch (o.tag) {
    // The intent's kind doubles as the response tag, and the order is a shared copy, so it
    // outlives the outcome passed in.
    case OutcomeTag::Intent: {
      PanelResponse r = tag(uint32_t(o.intent.kind));
      r.order = std::make_shared<const OrderIntent>(o.intent);
      return r;
    }
    case OutcomeTag::Handled:
      return tag(kResponseHandled);
    default:
      return tag(kResponseNothing);
  }
}

std::optional<PanelResponse> chart_drawing_input(DrawState& d, const PanelEvent& e, const core::Instrument* inst) {
  switch (e.kind) {
    case K::RawPress:
    case K::RawDoublePress:
      if (!primary_press(e)) return std::nullopt;
      return drawing_press(d, e, inst);
    case K::RawMove:
      return drawing_move(d, e);
    case K::RawRelease:
      if (e.button != 0) return std::nullopt;
      return drawing_release(d);
    case K::Leave:
      // Leaving cancels a move or handle drag, with the drawing staying where it was last put, but
      // keeps a creation open. The event is passed on so that the chart can clear its hover too.
      if (d.gesture.tag == DrawGesture::Tag::Moving || d.gesture.tag == DrawGesture::Tag::DraggingHandle)
        d.gesture = DrawGesture{};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

PanelResponse chart_input_event(ChartInputState& st, const ChartInputHost& host, const PanelEvent& e) {
  ChartNavState& nav = *st.nav;
  DrawState* draw = nav.draw;
  const bool pointer = e.kind == K::RawPress || e.kind == K::RawMove || e.kind == K::RawRelease ||
                       e.kind == K::RawDoublePress || e.kind == K::RawScroll || e.kind == K::Leave;

  if (nav.view_kind == ChartViewKind::RestingOrders) {
    // This command skips the drawings and goes to the heat view, which treats it as a return to
    // the live edge. Without a heat view it runs as an ordinary chart command.
    const bool to_now = e.kind == K::Command && e.text == "chart.scroll_to_now";
    if (pointer || to_now) {
      if (draw && !to_now)
        if (auto r = chart_drawing_input(*draw, e, st.instrument)) return *r;
      if (st.heat) return heat_event(st, host, e);
    }
    if (e.kind == K::Command) return chart_run_command(nav, e.text);
    return tag(kResponseNothing);
  }

  const bool bars_mode = nav.view_kind == ChartViewKind::Candle || nav.view_kind == ChartViewKind::Footprint;
  // With a drawing tool active the overlay gets no pointer events, so a drawing can be started on
  // top of an order line.
  const bool tool = draw && draw->active_tool != kNoTool;
  // The overlay's hints promise that Esc (the cancel command) drops a draft, a
  // drag or an open menu; it does so before the drawings and gestures see it.
  if (st.overlay && e.kind == K::Command && e.text == "chart.draw_cancel" && overlay_cancel(*st.overlay)) {
    ++nav.changes;
    return tag(kResponseHandled);
  }
  if (bars_mode && !tool && st.overlay) {
    TradeOverlay& o = *st.overlay;
    if (e.kind == K::RawPress && e.button == 0) {
      const OverlayOutcome out = overlay_press(o, e.x, e.y);
      if (out.tag != OutcomeTag::NotMine) {
        // A press taken by the overlay clears the chart's drag, so that later moves do not
        // continue an old pan.
        nav.drag.kind = DragKind::None;
        return overlay_response(out);
      }
    } else if (e.kind == K::RawMove) {
      const OverlayOutcome out = overlay_move(o, e.x, e.y, primary_held(e));
      if (out.tag != OutcomeTag::NotMine) return overlay_response(out);
    } else if (e.kind == K::RawRelease && e.button == 0) {
      const OverlayOutcome out = overlay_release(o);
      if (out.tag != OutcomeTag::NotMine) return overlay_response(out);
    } else if (e.kind == K::Leave) {
      // Not answered here: the drawings and the chart must see the leave as well.
      overlay_leave(o);
    }
  }

  if (draw && pointer)
    if (auto r = chart_drawing_input(*draw, e, st.instrument)) return *r;

  if (e.kind == K::KeyChord) return key_event(st, host, e);

  if (e.kind == K::Zoom) {
    ChartViewAccess* v = active_view(nav);
    // The negated comparison rejects zero, negative and NaN factors together; infinity is caught
    // by the second test.
    if (!v || !(e.zoom > 0) || !std::isfinite(e.zoom)) return tag(kResponseNothing);
    // A pinch factor becomes a zoom step limited to ±1: 1.1 gives 0.5, while 1.2 or more gives 1
    // and 0.8 or less gives -1.
    scene::time_axis_zoom_at(v->time_axis_mut(), e.x, std::clamp((double(e.zoom) - 1) * 5, -1.0, 1.0));
    nav.zoom.state = kAnimIdle;
    nav.glide = false;
    nav.stop_motion = true;
    return tag(kResponseHandled);
  }

  if (bars_mode && e.kind == K::RawPress && e.button == 0) {
    // Tested before the measure and the pan, since the button lies over the chart. The price is
    // left in the navigation state for the menu command that the response names.
    if (auto price = host.plus_button(e.x, e.y)) {
      nav.plus_pending = true;
      nav.plus_price = *price;
      PanelResponse r = tag(kResponseCommand);
      r.command = "chart.plus_menu";
      return r;
    }
    const ChartHit hit = host.hit(e.x, e.y);
    const bool on_plot = hit.zone == ChartZone::Plot || hit.zone == ChartZone::PlotBar;
    if ((e.mods & kPanelModShift) && nav.drag.kind == DragKind::None && on_plot) {
      const double bar = std::ceil(host.bar_at(e.x)), price = host.price_at(e.y);
      // The measure byte is 1 while the second point follows the pointer, 0 when both points are
      // fixed and kAnimIdle when there is none. The first Shift press sets both points alike, the
      // second fixes the end. Bars are rounded up, so 12.3 becomes 13.
      if (nav.measure != 1) {
        nav.measure = 1;
        st.measure = {bar, price, bar, price};
      } else {
        nav.measure = 0;
        st.measure.bar1 = bar;
        st.measure.price1 = price;
      }
      return tag(kResponseHandled);
    }
    // The next press that neither hits the plus button nor measures removes a finished measure,
    // then goes on to its normal gesture.
    if (nav.measure == 0) nav.measure = kAnimIdle;
  }
  // Follows the pointer with or without a button held, and consumes the move so that hover and
  // drags do not see it.
  if (bars_mode && e.kind == K::RawMove && nav.measure == 1) {
    st.measure.bar1 = std::ceil(host.bar_at(e.x));
    st.measure.price1 = host.price_at(e.y);
    return tag(kResponseHandled);
  }
  return common_event(st, host, e);
}

}  // namespace qx::sdk
