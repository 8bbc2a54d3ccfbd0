/*
 * Edits a chart's drawings in a DrawState: adding, selecting, deleting, undoing and hit-testing
 * them, with drawstate_command as the entry for named commands. The live set is s.set; baseline is
 * the copy as of the last committed step, and undo and redo hold whole snapshots around it. Edits
 * change the live set first, and drawstate_commit_undo later turns the difference from the
 * baseline into one undo step. Positions on screen are converted to times and prices through a
 * ChartFrame built from the current view and bars.
 */
#include "sdk/host/draw_state.hpp"

#include <algorithm>
#include <cmath>

#include "scene/nav/price_scale.hpp"

namespace qx::sdk {

using scene::Drawing;
using scene::DrawingKind;

namespace {

bool has(const DrawState& s, uint64_t id) {
  return std::any_of(s.set.items.begin(), s.set.items.end(), [&](const Drawing& d) { return d.id == id; });
}

const Drawing* find(const DrawState& s, uint64_t id) {
  for (const auto& d : s.set.items)
    if (d.id == id) return &d;
  return nullptr;
}

void end_gesture(DrawState& s) {
  s.gesture = DrawGesture{};
}

void recheck_selection(DrawState& s) {
  // Run after drawings are removed or replaced, so that the selection does not keep the id of one
  // that is gone.
  if (s.selected && !has(s, *s.selected)) s.selected.reset();
}

DrawSnapshot snapshot_of(const DrawState& s) {
  return {s.set.items, s.set.next_id};
}

void install(DrawState& s, DrawSnapshot snap) {
  s.set.items = std::move(snap.drawings);
  s.set.next_id = snap.next_id;
}

// A demonstration drawing: two points as fractions of the bar range (x) and of the pane height (y).
struct DemoEntry {
  DrawingKind kind;
  double fx0, fy0, fx1, fy1;
};

constexpr DemoEntry kDemoA[] = {
    {DrawingKind::Trend, 0.08, 0.80, 0.30, 0.55},    {DrawingKind::HLine, 0.50, 0.30, 0.50, 0.30},
    {DrawingKind::VLine, 0.62, 0.50, 0.62, 0.50},    {DrawingKind::Ray, 0.10, 0.20, 0.24, 0.30},
    {DrawingKind::Extended, 0.35, 0.90, 0.50, 0.75}, {DrawingKind::Rect, 0.66, 0.15, 0.80, 0.35},
    {DrawingKind::Fib, 0.30, 0.70, 0.52, 0.42},      {DrawingKind::Measure, 0.70, 0.75, 0.86, 0.50},
    {DrawingKind::Text, 0.20, 0.10, 0.20, 0.10},
};
constexpr DemoEntry kDemoB[] = {
    {DrawingKind::Channel, 0.06, 0.85, 0.34, 0.55},  {DrawingKind::FibExt, 0.38, 0.80, 0.52, 0.52},
    {DrawingKind::Position, 0.64, 0.62, 0.88, 0.34}, {DrawingKind::Arrow, 0.08, 0.14, 0.26, 0.30},
    {DrawingKind::HRay, 0.45, 0.16, 0.45, 0.16},
};

// Left x of a bar's slot on either axis.
std::optional<double> bar_left_x(const scene::ChartFrame& f, const scene::BarAnchor& b) {
  // In time mode the bar's own time gives the x and may have none; otherwise the slot number does,
  // through the frame's slot axis.
  if (f.time_mode == 1) {
    auto x = scene::frame_time_x(f, b.time);
    return x ? std::optional(*x) : std::nullopt;
  }
  return scene::frame_slot_x(f, static_cast<double>(b.slot));
}

// Half a bar's width in pixels.
double half_spacing(const scene::ChartFrame& f) {
  // In time mode the width is the bar's duration over the time per pixel: 60 s bars at 6 s per
  // pixel are 10 px wide, so half is 5. The floor of 1e-9 keeps a zero scale from dividing by
  // zero.
  if (f.time_mode == 1) return static_cast<double>(f.bar_duration) / std::max(f.time_per_px, 1e-9) / 2.0;
  return f.view.spacing / 2.0;
}

std::optional<int64_t> time_at_x(const scene::ChartFrame& f, double x) {
  // Measured back from the reference point: with ref_x 800, x 700 and 2 time units per pixel, the
  // result is ref_time - 200. An x right of ref_x gives a later time.
  if (f.time_mode == 1) return f.ref_time - std::llround((f.ref_x - x) * f.time_per_px);
  auto t = scene::slot_to_time(f, scene::frame_x_slot(f, x));
  return t ? std::optional(*t) : std::nullopt;
}

size_t demo_index(double fx, size_t n) {
  // Maps a fraction to the nearest index: 0.30 of 11 bars is 0.30 * 10 = 3. n must be at least 1,
  // because n - 1 would wrap at zero.
  const double v = std::round(fx * static_cast<double>(n - 1));
  const size_t i = !(v > 0) ? 0 : v >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(v);
  return std::min(i, n - 1);
}

bool demo_set(DrawState& s, size_t min_bars, std::span<const DemoEntry> entries, bool visible_only,
              DrawingKind selected_kind) {
  if (!s.has_pane) return false;
  // At least one bar is required even when min_bars is 0, since demo_index needs a non-empty list.
  // demo_pending records that the request could not be met yet.
  if (s.bars.size() < std::max<size_t>(min_bars, 1)) {
    s.demo_pending = true;
    return false;
  }
  s.demo_pending = false;
  const scene::ChartFrame f = scene::chart_frame_new(s.view, s.bars);
  std::vector<scene::BarAnchor> chosen;
  if (visible_only) {
    for (const auto& b : s.bars) {
      auto x = bar_left_x(f, b);
      if (x && *x >= f.plot.x && *x <= f.plot.x + f.plot.w) chosen.push_back(b);
    }
    // Fewer than 8 bars in view fall back to the whole list, so the fractions still have bars to
    // spread over.
    if (chosen.size() < 8) chosen = s.bars;
  } else {
    chosen = s.bars;
  }
  const size_t n = chosen.size();
  std::optional<uint64_t> pick;
  for (const DemoEntry& e : entries) {
    int64_t t[2];
    double p[2];
    bool placed = true;
    const double fx[2] = {e.fx0, e.fx1}, fy[2] = {e.fy0, e.fy1};
    for (int k = 0; k < 2 && placed; ++k) {
      auto left = bar_left_x(f, chosen[demo_index(fx[k], n)]);
      if (!left) {
        placed = false;
        break;
      }
      // The point goes to the middle of the bar's slot, and its time is read back from that x.
      const double x = *left + half_spacing(f);
      const double y = f.plot.y + fy[k] * f.plot.h;
      auto time = time_at_x(f, x);
      if (!time) {
        placed = false;
        break;
      }
      t[k] = *time;
      p[k] = scene::price_scale_value_at_y(f.scale, y);
    }
    // An entry needs both points; one that could not be placed is skipped and the others still go
    // in.
    if (!placed) continue;
    const uint64_t id = scene::drawings_add(s.set, e.kind, t[0], p[0], t[1], p[1], drawstate_style_for(s, e.kind));
    if (e.kind == DrawingKind::Text) s.set.items.back().text = "supply zone";
    if (e.kind == selected_kind) pick = id;
  }
  s.selected = pick;
  s.dirty = true;
  return true;
}

// The bars whose slot centre lies on the plot, oldest first.
std::vector<scene::BarAnchor> bars_in_view(const DrawState& s, const scene::ChartFrame& f) {
  std::vector<scene::BarAnchor> out;
  for (const scene::BarAnchor& b : s.bars)
    if (const auto x = bar_left_x(f, b)) {
      // The centre decides, so a bar cut by the plot's edge counts while its middle is inside;
      // demo_set tests the left edge instead.
      const double centre = *x + half_spacing(f);
      if (centre >= f.plot.x && centre <= f.plot.x + f.plot.w) out.push_back(b);
    }
  return out;
}

std::optional<DrawingKind> tool_of(std::string_view command) {
  constexpr std::string_view kPrefix = "chart.draw_";
  if (!command.starts_with(kPrefix)) return std::nullopt;
  return scene::drawing_kind_from_name(command.substr(kPrefix.size()));
}

}  // namespace

scene::DrawingStyle drawstate_style_for(const DrawState& s, DrawingKind kind) {
  return scene::drawing_style_for_kind(s.tool_styles, kind);
}

bool drawstate_cancel_creation(DrawState& s) {
  // Whatever the gesture was, it is ended; only a creation also removes its drawing, because that
  // one is already in the set while being placed.
  const DrawGesture g = std::exchange(s.gesture, DrawGesture{});
  if (g.tag != DrawGesture::Tag::Creating) return false;
  return scene::drawings_remove(s.set, g.id);
}

void drawstate_select(DrawState& s, uint64_t id) {
  if (const Drawing* d = find(s, id); d && d->kind == DrawingKind::Text) s.edit_text_request = id;
  end_gesture(s);
  s.active_tool = kNoTool;
  s.selected = id;
  s.dirty = true;
}

bool drawings_equal(const std::vector<Drawing>& a, const std::vector<Drawing>& b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

void drawstate_commit_undo(DrawState& s) {
  // No difference from the baseline means no step and an untouched redo list, which lets undo call
  // this first without losing redo.
  if (s.set.next_id == s.baseline.next_id && s.set.items.size() == s.baseline.drawings.size() &&
      drawings_equal(s.baseline.drawings, s.set.items, s.set.items.size()))
    return;
  // The old baseline becomes the undo step and the current set the new baseline: with baseline A
  // and live set B, undo gains A and the baseline is B. A new step clears redo, whose snapshots
  // follow from a different past.
  s.undo.push_back(std::exchange(s.baseline, snapshot_of(s)));
  if (s.undo.size() > kMaxUndoSteps) s.undo.erase(s.undo.begin());
  s.redo.clear();
}

void drawstate_reset_snapshot(DrawState& s) {
  s.baseline = snapshot_of(s);
  recheck_selection(s);
  s.dirty = true;
}

void drawstate_load_set(DrawState& s, DrawSnapshot set) {
  // Copied before the move below empties set. Baseline and live set start equal, so a commit right
  // after loading adds no step; the old history, selection and gesture go because they belong to
  // the replaced drawings.
  s.baseline = set;
  install(s, std::move(set));
  s.undo.clear();
  s.redo.clear();
  s.selected.reset();
  end_gesture(s);
  s.dirty = false;
}

void drawstate_set_tool_styles(DrawState& s, std::vector<std::pair<DrawingKind, scene::DrawingStyle>> tools,
                               std::vector<std::pair<std::string, scene::DrawingStyle>> named) {
  s.tool_styles = std::move(tools);
  s.named_styles = std::move(named);
  s.styles_dirty = false;
}

uint64_t drawstate_add_hline(DrawState& s, int64_t time_ns, double price) {
  const uint64_t id = scene::drawings_add(s.set, DrawingKind::HLine, time_ns, price, time_ns, price,
                                          drawstate_style_for(s, DrawingKind::HLine));
  s.hidden = false;
  s.selected = id;
  s.dirty = true;
  return id;
}

int64_t drawstate_bar_interval(const DrawState& s) {
  return scene::chart_frame_new(s.view, s.bars).bar_duration;
}

std::optional<scene::DrawingHit> drawstate_hover_hit(const DrawState& s, double x, double y) {
  if (!s.has_pane || s.hidden) return std::nullopt;
  const scene::ChartFrame f = scene::chart_frame_new(s.view, s.bars);
  scene::DrawingHit hit =
      scene::drawings_hit_test(s.set.items, s.selected, f, s.hover_context ? &*s.hover_context : nullptr, x, y);
  if (hit.part == 2) return std::nullopt;
  return hit;
}

bool drawstate_demo_set_a(DrawState& s, size_t min_bars) {
  return demo_set(s, min_bars, kDemoA, false, DrawingKind::Fib);
}

bool drawstate_demo_set_b(DrawState& s, size_t min_bars) {
  return demo_set(s, min_bars, kDemoB, true, DrawingKind::Position);
}

bool drawstate_place_long_short_setup(DrawState& s, size_t min_bars) {
  if (!s.has_pane) return false;
  const scene::ChartFrame f = scene::chart_frame_new(s.view, s.bars);
  const std::vector<scene::BarAnchor> shown = bars_in_view(s, f);
  if (shown.empty() || shown.size() < min_bars) return false;
  // Entry low and target high: a long setup, its stop below the entry.
  const double entry = std::round(scene::price_scale_value_at_y(f.scale, f.plot.y + 0.8 * f.plot.h));
  // y grows downward: on a plot 500 px high from y 0, the entry is read at 400 and the target at
  // 100, both rounded to whole prices.
  const double target = std::round(scene::price_scale_value_at_y(f.scale, f.plot.y + 0.2 * f.plot.h));
  scene::drawings_add(s.set, DrawingKind::Position, shown.front().time, entry, shown.back().time, target,
                      drawstate_style_for(s, DrawingKind::Position));
  s.dirty = true;
  return true;
}

bool drawstate_command(DrawState& s, std::string_view command, std::optional<double>* pending_price,
                       int64_t newest_bar_ns) {
  if (command == "chart.draw_remove_all") {
    if (s.set.items.empty()) return false;
    if (!s.remove_all_armed) {
      s.remove_all_armed = true;
      return true;
    }
    // The second press disarms; it answers "nothing" when the chart's lock (or every
    // drawing's own) keeps them all.
    s.remove_all_armed = false;
    if (s.locked) return false;
    drawstate_cancel_creation(s);
    const size_t before = s.set.items.size();
    std::erase_if(s.set.items, [](const Drawing& d) { return d.locked == 0; });
    recheck_selection(s);
    if (s.set.items.size() == before) return false;
    s.dirty = true;
    return true;
  }
  // Tool names share the chart.draw_ prefix with the commands below, which are reached only when
  // the rest of the name is no drawing kind. A kind named like one of them, such as undo, would
  // hide it.
  if (auto tool = tool_of(command)) {
    const uint8_t t = static_cast<uint8_t>(*tool);
    drawstate_cancel_creation(s);
    if (s.active_tool == t) {
      s.active_tool = kNoTool;
    } else {
      s.active_tool = t;
      s.hidden = false;
      s.selected.reset();
    }
    return true;
  }
  // Any command that gets this far breaks the pair of presses, so the next remove-all only arms
  // again.
  s.remove_all_armed = false;
  // A drawing still being placed holds history back, and so does a move: the
  // move shifts the copy it took at the press and writes its points into the
  // drawing, so an undo under it would be overwritten by the next pointer step
  // and the release's commit would empty redo. A handle drag takes its point
  // from the pointer alone and leaves undo and redo free.
  const bool unfinished = s.gesture.tag == DrawGesture::Tag::Creating || s.gesture.tag == DrawGesture::Tag::Moving;
  if (command == "chart.draw_undo") {
    if (unfinished) return false;
    // Edits not yet committed become a step first, so they can be redone. With baseline A and live
    // set B, the commit pushes A, the pop takes A back, and redo receives B.
    drawstate_commit_undo(s);
    if (s.undo.empty()) return false;
    DrawSnapshot popped = std::move(s.undo.back());
    s.undo.pop_back();
    s.redo.push_back(std::exchange(s.baseline, popped));
    install(s, std::move(popped));
    drawstate_reset_snapshot(s);
    return true;
  }
  if (command == "chart.draw_redo") {
    if (unfinished || s.redo.empty()) return false;
    DrawSnapshot popped = std::move(s.redo.back());
    s.redo.pop_back();
    s.undo.push_back(std::exchange(s.baseline, popped));
    install(s, std::move(popped));
    drawstate_reset_snapshot(s);
    return true;
  }
  if (command == "chart.draw_hide") {
    s.hidden = !s.hidden;
    if (s.hidden) s.selected.reset();
    return true;
  }
  if (command == "chart.draw_lock") {
    s.locked = !s.locked;
    return true;
  }
  if (command == "chart.draw_magnet") {
    s.magnet = static_cast<MagnetMode>((static_cast<uint8_t>(s.magnet) + 1) % 3);
    return true;
  }
  if (command == "chart.draw_cursor" || command == "chart.draw_cancel") {
    // Each press backs out one level: a drawing being placed together with its tool, then an
    // active tool, then the gesture and selection.
    if (s.gesture.tag == DrawGesture::Tag::Creating) {
      drawstate_cancel_creation(s);
      s.active_tool = kNoTool;
      return true;
    }
    if (s.active_tool != kNoTool) {
      s.active_tool = kNoTool;
      return true;
    }
    end_gesture(s);
    if (!s.selected) return false;
    s.selected.reset();
    return true;
  }
  if (command == "chart.draw_delete") {
    if (!s.selected || s.locked) return false;
    // A selection whose drawing is gone (or locked) has nothing to delete.
    if (const Drawing* d = find(s, *s.selected); !d || d->locked) return false;
    // The id is copied first, because the selection is cleared before the removal uses it.
    const uint64_t id = *s.selected;
    end_gesture(s);
    s.selected.reset();
    s.dirty = true;
    scene::drawings_remove(s.set, id);
    return true;
  }
  if (command == "chart.draw_demo") return drawstate_demo_set_a(s, 1);
  if (command == "chart.draw_demo2") return drawstate_demo_set_b(s, 1);
  if (command == "chart.plus_hline") {
    if (!pending_price || !pending_price->has_value()) return false;
    const double price = **pending_price;
    // Taking the price empties it, so a repeat of the command answers false until the caller
    // supplies another.
    pending_price->reset();
    drawstate_add_hline(s, newest_bar_ns, price);
    return true;
  }
  return false;
}

}  // namespace qx::sdk
