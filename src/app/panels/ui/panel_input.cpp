/*
 * Turns a frame's pointer events into the events a panel takes, in panel pixels. panel_frame_input
 * runs filter_panel_events, which drops or rewrites what lies over another layer, and then
 * translate_panel_input, which sends the rest down the raw path or the gesture path. Both paths
 * keep the pointer, the held button and the drag anchor in PanelInputState, so a press in one
 * frame can end in a later one. The functions around them decide from the results, or from a
 * panel's hit, whether a click opens a popover or a help card is due.
 */
#include "app/panels/panel_input.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/chrome/chrome.hpp"
#include "core/json.hpp"
#include "gui/input.hpp"
#include "scene/flow/dom.hpp"
#include "scene/hit.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/chart/gesture_chart.hpp"

namespace qx::app {
namespace {

using sdk::PanelEvent;
using sdk::PanelEventKind;

// GLFW's modifier bits.
constexpr int kGlfwShift = 1, kGlfwCtrl = 2, kGlfwAlt = 4, kGlfwSuper = 8;

// The working set of one translation call. The rect is left, top, right, bottom in points; state
// and output are references, so a push or a state change lands directly in the caller's objects.
struct Ctx {
  std::array<float, 4> rect;
  float ppp;
  PanelInputState& st;
  std::vector<PanelEvent>& out;

  // All four edges count as inside, so a point on a border shared by two panels is inside both.
  bool inside_pts(double x, double y) const { return x >= rect[0] && x <= rect[2] && y >= rect[1] && y <= rect[3]; }
  // With a left edge at 100 and 2 pixels per point, x = 130 becomes 60. Nothing is clamped: a drag
  // that leaves the panel gives negative values or values past its size.
  float px(double x) const { return float((x - rect[0]) * ppp); }
  float py(double y) const { return float((y - rect[1]) * ppp); }
  void push(PanelEventKind kind, uint8_t button, uint8_t mods, float x, float y) {
    PanelEvent e;
    e.kind = kind;
    e.button = button;
    e.mods = mods;
    e.x = x;
    e.y = y;
    out.push_back(std::move(e));
  }
  // x0, y0 is where the drag began and x, y where it is now; button and mods keep their defaults.
  void push_drag(float x0, float y0, float x, float y) {
    PanelEvent e;
    e.kind = PanelEventKind::Drag;
    e.x0 = x0;
    e.y0 = y0;
    e.x = x;
    e.y = y;
    out.push_back(std::move(e));
  }
  // Ends the hover without an event. raw_event pushes its Leave separately, while the gesture path
  // sends none.
  void leave_quietly() {
    st.inside = false;
    st.hover_start = 0;
  }
};

// A button event of the three buttons panels know, at the pointer in panel pixels.
struct ButtonAt {
  uint8_t button;
  uint8_t mods;
  float x, y;
};
// The place comes from the last known pointer, not from the button event, so translate_panel_input
// must store a move before a later button is handled. Codes outside 0 to 2 give nothing, and both
// paths ignore them.
std::optional<ButtonAt> button_at(const Ctx& c, const gui::InputEvent& e) {
  if (e.code < 0 || e.code > 2) return std::nullopt;
  return ButtonAt{uint8_t(e.code), panel_mods_of(e.mods), c.px(c.st.pointer_x), c.py(c.st.pointer_y)};
}

// The raw path does no hit test and detects no drag: presses, moves and scrolls go out as they
// come, and the drag state here is just Pressed or None.
void raw_event(Ctx& c, const gui::InputEvent& e, bool& alt_once, int64_t now_ms) {
  PanelInputState& st = c.st;
  switch (e.kind) {
    case gui::InputKind::Move: {
      if (!c.inside_pts(e.x, e.y)) {
        // Leave goes out once, on the first move outside. Further moves out there are dropped,
        // even with a button held.
        if (st.inside) {
          c.leave_quietly();
          c.push(PanelEventKind::Leave, 0, 0, 0, 0);
        }
        return;
      }
      st.inside = true;
      st.last_x = c.px(e.x);
      st.last_y = c.py(e.y);
      // For RawMove the button field is a mask, not an index: held button 1 gives 2, and no button
      // gives 0. The modifiers are those stored at the press.
      const uint8_t mask = st.held_button >= 0 ? uint8_t(1u << st.held_button) : 0;
      const uint8_t mods = st.held_button >= 0 ? st.held_mods : 0;
      // Moves in a row with the same buttons and modifiers collapse into one event at the newest
      // place. A press or scroll between them breaks the run, so the order of events stays true.
      if (!c.out.empty() && c.out.back().kind == PanelEventKind::RawMove && c.out.back().button == mask &&
          c.out.back().mods == mods) {
        c.out.back().x = st.last_x;
        c.out.back().y = st.last_y;
      } else {
        c.push(PanelEventKind::RawMove, mask, mods, st.last_x, st.last_y);
      }
      return;
    }
    case gui::InputKind::Button: {
      const auto b = button_at(c, e);
      if (!b) return;
      const uint8_t button = b->button;
      uint8_t mods = b->mods;
      const float x = b->x, y = b->y;
      // A release goes out even when the pointer is outside, so a panel that saw the press also
      // sees its end.
      if (!e.down) {
        c.push(PanelEventKind::RawRelease, button, mods, x, y);
        st.drag = PanelInputState::Drag::None;
        st.held_button = -1;
        return;
      }
      if (!st.pointer_known || !c.inside_pts(st.pointer_x, st.pointer_y)) return;
      // alt_once lends Alt to a single primary press. It is cleared here, so the next press is a
      // plain one again; a press outside the panel returned above and does not use it up.
      if (alt_once && button == 0) {
        mods |= sdk::kPanelModAlt;
        alt_once = false;
      }
      // The distance is the sum of both axes in panel pixels: 3 across and 2 down count as 5.
      if (st.has_last_press && now_ms - st.last_press_ms <= kDoublePressMs &&
          std::fabs(x - st.last_press_x) + std::fabs(y - st.last_press_y) <= kDoublePressPx) {
        c.push(PanelEventKind::RawDoublePress, button, mods, x, y);
        // Forgetting the press keeps a third quick one from being a double as well: four fast
        // presses give press, double, press, double.
        st.has_last_press = false;
      } else {
        c.push(PanelEventKind::RawPress, button, mods, x, y);
        st.has_last_press = true;
        st.last_press_ms = now_ms;
        st.last_press_x = x;
        st.last_press_y = y;
      }
      st.press_x = st.anchor_x = x;
      st.press_y = st.anchor_y = y;
      st.held_button = button;
      st.held_mods = mods;
      st.drag = PanelInputState::Drag::Pressed;
      st.press_delivered = false;
      return;
    }
    case gui::InputKind::Leave:
      if (st.inside) c.push(PanelEventKind::Leave, 0, 0, 0, 0);
      c.leave_quietly();
      return;
    case gui::InputKind::Wheel: {
      if (!st.inside) return;
      // A wheel step with no travel or with a value that is not finite would only give the panel a
      // useless scroll.
      if (!std::isfinite(e.x) || !std::isfinite(e.y) || (e.x == 0 && e.y == 0)) return;
      PanelEvent w;
      w.kind = PanelEventKind::RawScroll;
      w.mods = panel_mods_of(e.mods);
      // Unit 1 is points, 2 is pages and 0 lines. The deltas stay unconverted, unlike in
      // gesture_event, so the receiver has to read the unit.
      w.unit = e.code == gui::kWheelPoints ? 1 : e.code == gui::kWheelPages ? 2 : 0;
      w.x = st.last_x;
      w.y = st.last_y;
      w.dx = float(e.x);
      w.dy = float(e.y);
      c.out.push_back(std::move(w));
      return;
    }
    case gui::InputKind::Zoom: {
      if (!st.inside) return;
      const float factor = float(e.x);
      // A factor must be positive and finite to scale by, and 1 changes nothing.
      if (!std::isfinite(factor) || !(factor > 0) || factor == 1) return;
      PanelEvent z;
      z.kind = PanelEventKind::Zoom;
      z.x = st.last_x;
      z.y = st.last_y;
      z.zoom = factor;
      c.out.push_back(std::move(z));
      return;
    }
    default:
      return;
  }
}

// The newest place of a primary drag that has not been sent yet. It lives for one
// translate_panel_input call, and a later move overwrites it.
struct Pending {
  bool has = false;
  float x = 0, y = 0;
};

// Sends the press now and marks it delivered, which keeps the release from sending it a second
// time.
void deliver_press(Ctx& c, uint8_t button, uint8_t mods, float x, float y) {
  PanelInputState& st = c.st;
  c.push(PanelEventKind::Press, button, mods, x, y);
  st.press_x = st.anchor_x = x;
  st.press_y = st.anchor_y = y;
  st.held_button = button;
  st.held_mods = mods;
  st.press_delivered = true;
  st.drag = PanelInputState::Drag::Pressed;
}

// Several moves become one Drag: a press at 10 with moves to 20, 30 and 40 sends 10 to 40. The
// anchor is not advanced here, so the Drag of the next frame starts at the press again.
void flush_drag(Ctx& c, Pending& pending) {
  if (!pending.has) return;
  c.push_drag(c.st.anchor_x, c.st.anchor_y, pending.x, pending.y);
  pending.has = false;
}

// The gesture path settles whether a primary press on a target is a click or a drag. Let go
// without a drag, it gives Press and then Release; dragged, it gives Drag events and a Release but
// no Press.
void gesture_event(Ctx& c, const gui::InputEvent& e, const sdk::Panel* panel, bool& alt_once, Pending& pending) {
  PanelInputState& st = c.st;
  switch (e.kind) {
    case gui::InputKind::Move: {
      if (c.inside_pts(e.x, e.y)) {
        const float x = c.px(e.x), y = c.py(e.y);
        // A move that stays on the same pixel position is not repeated, except when it brings the
        // pointer back in.
        if (!st.inside || x != st.last_x || y != st.last_y) {
          st.inside = true;
          st.last_x = x;
          st.last_y = y;
          c.push(PanelEventKind::Move, 0, 0, x, y);
        }
      } else {
        c.leave_quietly();
      }
      // This runs outside the panel too, so a drag goes on past the edge. Once the straight
      // distance from the press exceeds kDragStartPx the state stays Dragging, even if the pointer
      // comes back.
      if (st.held_button >= 0) {
        const float x = c.px(e.x), y = c.py(e.y);
        if (std::hypot(x - st.press_x, y - st.press_y) > kDragStartPx) st.drag = PanelInputState::Drag::Dragging;
        // Only a held-back primary press streams its drag. One that was already delivered gets a
        // single Drag at its release.
        if (st.drag == PanelInputState::Drag::Dragging && !st.press_delivered && st.held_button == 0) {
          pending = {true, x, y};
        }
      }
      return;
    }
    case gui::InputKind::Button: {
      const auto b = button_at(c, e);
      if (!b) return;
      const uint8_t button = b->button;
      uint8_t mods = b->mods;
      const float x = b->x, y = b->y;
      if (e.down) {
        if (!st.pointer_known || !c.inside_pts(st.pointer_x, st.pointer_y)) return;
        // The waiting drag must go first, because the new press overwrites the anchor it is
        // measured from.
        if (st.held_button >= 0) flush_drag(c, pending);
        if (button != 0) {
          if (panel) (void)panel->hit_test(x, y);
          deliver_press(c, button, mods, x, y);
          return;
        }
        if (alt_once) {
          mods |= sdk::kPanelModAlt;
          alt_once = false;
        }
        // Delivered at once unless the hit test names something (a row, a cell, a header):
        // a press over empty space or a link is no click-or-drag question.
        const uint32_t tag = panel ? panel->hit_test(x, y).tag : 0;
        // Without a panel the tag is 0, so the press counts as one over empty space and is
        // delivered at once.
        const bool on_target = tag != 0 && tag != sdk::kHitNothing;
        if (!on_target) {
          deliver_press(c, button, mods, x, y);
          return;
        }
        // Held back until the release or the drag says what it was.
        st.press_x = st.anchor_x = x;
        st.press_y = st.anchor_y = y;
        st.held_button = button;
        st.held_mods = mods;
        st.press_delivered = false;
        st.drag = PanelInputState::Drag::Pressed;
        return;
      }
      // A release without a matching press here, such as one whose press fell outside the panel,
      // is ignored.
      if (st.held_button < 0 || button != st.held_button) return;
      // Sent before the Release, so the panel knows the final place of the drag when the button
      // comes up.
      flush_drag(c, pending);
      if (st.press_delivered && button == 0 && st.drag == PanelInputState::Drag::Dragging)
        c.push_drag(st.press_x, st.press_y, x, y);
      // It was a click after all. The Press carries the place and modifiers of the moment the
      // button went down, including a borrowed Alt, while the Release below has the current ones.
      if (!st.press_delivered && st.drag != PanelInputState::Drag::Dragging)
        c.push(PanelEventKind::Press, button, st.held_mods, st.press_x, st.press_y);
      c.push(PanelEventKind::Release, button, mods, x, y);
      st.drag = PanelInputState::Drag::None;
      st.held_button = -1;
      pending.has = false;
      return;
    }
    case gui::InputKind::Leave:
      c.leave_quietly();
      return;
    case gui::InputKind::Wheel: {
      if (!st.inside) return;
      // Lines as they are, points 40 to a line, a page as 3 lines.
      const float lines = float(e.code == gui::kWheelPoints ? e.y / 40 : e.code == gui::kWheelPages ? e.y * 3 : e.y);
      // Just vertical travel counts: 80 points make 2 lines and 2 pages make 6, while a purely
      // sideways step gives 0 and sends nothing.
      if (!std::isfinite(lines) || lines == 0) return;
      PanelEvent s;
      s.kind = PanelEventKind::Scroll;
      s.dy = lines;
      c.out.push_back(std::move(s));
      return;
    }
    default:
      return;
  }
}

}  // namespace

// Returns true when out holds the list to use. On false nothing was changed, out is left untouched
// and the caller keeps reading events, which spares a copy in the usual frame. pressed has one bit
// per button whose press was let through, and it must survive between frames.
bool filter_panel_events(std::span<const gui::InputEvent> events, PointerAt pointer, LayerAt layer_at, const void* ctx,
                         bool popup_open, uint8_t& pressed, std::vector<gui::InputEvent>& out) {
  bool copying = false;
  double px = pointer.x, py = pointer.y;
  bool known = pointer.known;
  for (size_t i = 0; i < events.size(); ++i) {
    const gui::InputEvent& e = events[i];
    std::optional<gui::InputEvent> keep = e;
    switch (e.kind) {
      case gui::InputKind::Move: {
        px = e.x, py = e.y, known = true;
        const LayerUnder l = layer_at(ctx, e.x, e.y);
        // Over another layer the move becomes a Leave, which ends the hover. With a button pressed
        // here it passes unchanged, so a drag can cross other layers.
        if (pressed == 0 && l == LayerUnder::Other) keep = gui::InputEvent{gui::InputKind::Leave};
        break;
      }
      case gui::InputKind::Button: {
        // Button 0 has bit 1 and button 1 has bit 2. A code outside 0 to 7 has no bit, so its
        // release is dropped below.
        const uint8_t bit = e.code >= 0 && e.code < 8 ? uint8_t(1u << e.code) : 0;
        if (e.down) {
          const LayerUnder l = known ? layer_at(ctx, px, py) : LayerUnder::None;
          if (l != LayerUnder::Other && !popup_open)
            pressed |= bit;
          else
            keep.reset();
        } else if (pressed & bit) {
          // A release passes wherever the pointer is, provided its press passed; otherwise a panel
          // would be left with a button stuck down.
          pressed &= uint8_t(~bit);
        } else {
          keep.reset();
        }
        break;
      }
      case gui::InputKind::Wheel:
      case gui::InputKind::Zoom:
        if (known && layer_at(ctx, px, py) != LayerUnder::Own && layer_at(ctx, px, py) != LayerUnder::None)
          keep.reset();
        break;
      default:
        break;
    }
    const bool changed = !keep || keep->kind != e.kind;
    if (changed && !copying) {
      copying = true;
      // Copying starts at the first change. If event 2 of 5 is the first to differ, events 0 and 1
      // are copied here and the rest follow one by one.
      out.assign(events.begin(), events.begin() + ptrdiff_t(i));
    }
    if (copying && keep) out.push_back(*keep);
  }
  return copying;
}

// The result lies between 1 and 1,000,000, so it can be a divisor. A missing value, 0 or a
// negative number gives 1, 25 stays 25, and 2,500,000 becomes 1,000,000.
uint32_t ticks_per_row_of(const core::JsonValue* v) {
  if (!v) return 1;
  auto n = core::json_as_i64(*v);
  if (!n || *n < 2) return 1;
  return *n > 1'000'000 ? 1'000'000u : uint32_t(*n);
}

// This matches the literal wording of the hover texts, so a change of that wording must be made
// here too.
bool hover_text_allows_trades_card(std::string_view text) {
  return text.find("Queue: ") == std::string_view::npos && text.find("Blocks (lots of N") == std::string_view::npos;
}

// Button 1 asks in both modes. In raw mode a single primary click does not; there the double press
// asks, through take_double_click_popover.
bool click_asks_popover(int button, bool raw) {
  return button == 1 || (button == 0 && !raw);
}

// Fed with events in order, each with the panel's reply. It returns true just at a primary release
// whose press and release both went unanswered with no drag between. A drag that arrives without a
// Press, as gesture_event sends it, leaves pressed false and so gives no click.
bool primary_click_step(PrimaryClickState& click, const PanelEvent& e, uint32_t reply_tag) {
  const bool answered = reply_tag != sdk::kResponseNothing;
  switch (e.kind) {
    case PanelEventKind::Press:
      if (e.button == 0) click = {true, answered};
      return false;
    case PanelEventKind::Drag:
      // A press that became a drag was no click.
      if (click.pressed) click.taken = true;
      return false;
    case PanelEventKind::Release: {
      if (e.button != 0) return false;
      const bool left_alone = click.pressed && !click.taken && !answered;
      click = {};
      return left_alone;
    }
    default:
      return false;
  }
}

// Takes out the primary double presses that hit and returns the place of the last one. Those that
// miss stay in the list for the panel.
std::optional<std::array<float, 2>> take_double_click_popover(std::vector<sdk::PanelEvent>& events,
                                                              const std::function<bool(float, float)>& hits) {
  std::optional<std::array<float, 2>> last;
  std::erase_if(events, [&](const PanelEvent& e) {
    if (e.kind != PanelEventKind::RawDoublePress || e.button != 0 || !hits(e.x, e.y)) return false;
    last = std::array<float, 2>{e.x, e.y};
    return true;
  });
  return last;
}

// Bits without a counterpart here, such as GLFW's lock keys, are dropped, so they can't upset a
// comparison of modifiers.
uint8_t panel_mods_of(int glfw_mods) {
  uint8_t m = 0;
  if (glfw_mods & kGlfwCtrl) m |= sdk::kPanelModCtrl;
  if (glfw_mods & kGlfwAlt) m |= sdk::kPanelModAlt;
  if (glfw_mods & kGlfwShift) m |= sdk::kPanelModShift;
  if (glfw_mods & kGlfwSuper) m |= sdk::kPanelModCommand;
  return m;
}

// Appends to out without clearing it. A scale of zero or less is taken as 1.
void translate_panel_input(std::span<const gui::InputEvent> events, std::array<float, 4> rect, float pixels_per_point,
                           PanelInputState& state, const sdk::Panel* panel, bool& alt_once, bool raw, int64_t now_ms,
                           std::vector<sdk::PanelEvent>& out) {
  Ctx c{rect, pixels_per_point > 0 ? pixels_per_point : 1.0f, state, out};
  Pending pending;
  for (const gui::InputEvent& e : events) {
    if (e.kind == gui::InputKind::Move) {
      state.pointer_known = true;
      state.pointer_x = e.x;
      state.pointer_y = e.y;
    }
    if (raw)
      raw_event(c, e, alt_once, now_ms);
    else
      gesture_event(c, e, panel, alt_once, pending);
  }
  // Pending ends with this call, so a drag still under way has to be sent now or its last place
  // would be lost.
  if (!raw && state.held_button >= 0) flush_drag(c, pending);
}

void panel_frame_input(std::span<const gui::InputEvent> events, LayerAt layer_at, const void* ctx, bool popup_open,
                       uint8_t& pressed, std::array<float, 4> rect, float pixels_per_point, PanelInputState& state,
                       const sdk::Panel* panel, bool& alt_once, bool raw, int64_t now_ms,
                       std::vector<sdk::PanelEvent>& out) {
  std::vector<gui::InputEvent> filtered;
  // Taken before the translation moves the pointer: the filter needs the place that held when the
  // batch began.
  const PointerAt before{state.pointer_known, state.pointer_x, state.pointer_y};
  const bool copied = filter_panel_events(events, before, layer_at, ctx, popup_open, pressed, filtered);
  translate_panel_input(copied ? std::span<const gui::InputEvent>(filtered) : events, rect, pixels_per_point, state,
                        panel, alt_once, raw, now_ms, out);
  // A move turned into "pointer gone" moved nothing in the translation; the pointer is where the last move put it.
  for (auto e = events.rbegin(); e != events.rend(); ++e)
    if (e->kind == gui::InputKind::Move) {
      state.pointer_known = true;
      state.pointer_x = e->x;
      state.pointer_y = e->y;
      break;
    }
}

// Returns whether the card is due and, if not, how many seconds to wait. Resting 0.2 s leaves the
// delay less 0.2; moving to another card starts over, and no card resets the timer.
ColumnHelpStep column_help_step(ColumnHelpTimer& timer, std::optional<uint32_t> card, double now_s) {
  if (!card) {
    timer = {};
    return {};
  }
  if (!timer.running || timer.card != *card) timer = {true, *card, now_s};
  const double rested = now_s - timer.start_s;
  if (rested >= kColumnHelpDelayS) return {true, 0.0};
  // The floor of 0.01 s keeps the wait from shrinking to almost nothing just before the card is
  // due.
  return {false, std::max(kColumnHelpDelayS - rested, 0.01)};
}

// Tags come from separate enums, so a tag has meaning only together with the panel kind. The
// column number sits in different fields too: a dom title has it in the low byte of b, so 0x0203
// means column 3, while tape and watchlist headers have it in a.
std::optional<HelpCard> help_card_at(std::string_view kind, const sdk::PanelHit& hit) {
  std::optional<HelpTarget> target;
  if (kind == "dom" &&
      (hit.tag == uint32_t(scene::PanelHitKind::ColumnTitle) || hit.tag == uint32_t(scene::PanelHitKind::ColumnEdge)))
    target = HelpTarget{HelpTargetKind::DomColumn, uint32_t(hit.b & 0xFF)};
  else if (kind == "tape" &&
           (hit.tag == uint32_t(scene::HitTarget::TapeHeader) || hit.tag == uint32_t(scene::HitTarget::TapeHeaderEdge)))
    target = HelpTarget{HelpTargetKind::TapeColumn, uint32_t(hit.a)};
  else if (kind == "watchlist" && (hit.tag == uint32_t(scene::HitTarget::WatchlistHeader) ||
                                   hit.tag == uint32_t(scene::HitTarget::WatchlistHeaderEdge)))
    target = HelpTarget{HelpTargetKind::WatchlistColumn, uint32_t(hit.a)};
  else if (kind == "chart" && hit.tag == uint32_t(sdk::ChartZone::BookHeader))
    target = HelpTarget{HelpTargetKind::DomColumn, uint32_t(hit.a)};
  else if (kind == "chart" && hit.tag == uint32_t(sdk::ChartZone::PaneDivider))
    target = HelpTarget{HelpTargetKind::PaneDivider, 0};
  else if (kind == "chart" && hit.tag == uint32_t(sdk::ChartZone::PaneTitle))
    target = HelpTarget{HelpTargetKind::ChartPane, 0};
  else if (kind == "chart" && hit.tag == uint32_t(sdk::ChartZone::ProfileTitle))
    target = HelpTarget{HelpTargetKind::ProfileColumn, uint32_t(hit.b)};
  else if (kind == "chart" && hit.tag == uint32_t(sdk::ChartZone::ProfileHeader))
    target = HelpTarget{HelpTargetKind::ByPriceColumn, 0};
  if (!target) return std::nullopt;
  return hover_help_card(*target);
}

}  // namespace qx::app
