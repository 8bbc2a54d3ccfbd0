/*
 * Applies one pass of the drawing menu to a chart's drawing state. drawing_edit_of makes the copy
 * that the menu edits; drawing_menu_apply compares that copy with an earlier one, writes the
 * differences to the drawing and then carries out the chosen action. Changes to drawings raise
 * `dirty` and changes to styles raise `styles_dirty`, the two flags that sync_drawings picks up
 * for saving and sharing.
 */
#include "app/chart/drawing_menu.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "scene/nav/chart_helpers.hpp"
#include "sdk/host/draw_state.hpp"

namespace qx::app {
namespace {

// The pointer goes into the item list, so it is good only until drawings are removed or reordered.
scene::Drawing* find(sdk::DrawState& d, uint64_t id) {
  for (scene::Drawing& x : d.set.items)
    if (x.id == id) return &x;
  return nullptr;
}

}  // namespace

DrawingEdit drawing_edit_of(const scene::Drawing& d) {
  const auto levels = scene::drawing_levels(d);
  return {d.text, d.locked, d.style, std::vector<double>(levels.begin(), levels.end())};
}

std::string level_list_text(std::span<const double> levels) {
  return scene::fmt_level_list(levels);
}

bool levels_differ(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return true;  // a NaN never equals
  return false;
}

DrawingMenuOutcome drawing_menu_apply(sdk::DrawState& d, uint64_t id, const DrawingEdit& before, DrawingEdit& edit,
                                      std::optional<DrawingMenuAction> action, std::string_view name) {
  DrawingMenuOutcome out;
  scene::Drawing* drawing = find(d, id);
  if (!drawing) {
    out.closes = true;  // deleted elsewhere: nothing is written
    return out;
  }
  const bool levels_changed = levels_differ(edit.levels, before.levels);
  // The edit is written before the action runs, so an action works on a drawing that already has
  // this pass's changes.
  if (levels_changed || !(edit.style == before.style) || edit.note != before.note || edit.option != before.option) {
    drawing->style = edit.style;
    drawing->text = edit.note;
    drawing->locked = edit.option;
    if (levels_changed) {
      std::vector<double> finite;
      // Infinite and NaN levels are dropped on the way to the drawing; edit.levels itself keeps
      // them.
      for (double v : edit.levels)
        if (std::isfinite(v)) finite.push_back(v);
      scene::drawing_set_levels(*drawing, finite);
    }
    d.dirty = true;
    out.written = true;
  }
  if (!action) return out;
  using A = DrawingMenuAction;
  switch (*action) {
    case A::CreateAlert:
      out.closes = true;
      break;
    case A::Delete:
      // Clears the selection whichever drawing it names, then removes by id; `drawing` must not be
      // used after the removal.
      d.selected.reset();
      scene::drawings_remove(d.set, id);
      d.dirty = true;
      out.written = out.closes = true;
      break;
    case A::BringToFront:
      scene::drawings_bring_to_front(d.set, id);
      d.dirty = true;
      out.written = true;
      break;
    case A::DefaultStyle:
      scene::remember_drawing_style(d.tool_styles, drawing->kind, edit.style);
      d.styles_dirty = true;
      out.written = true;
      out.toast = "New drawings of this kind will use this style.";
      break;
    case A::SaveStyleAs: {
      // Works on a copy of both style lists. Only the named list is moved back, and only on
      // success, so a refused name leaves the state and its flag untouched.
      scene::DrawingStyleStore store{d.tool_styles, d.named_styles};
      if (scene::save_named_drawing_style(store, name, edit.style)) {
        d.named_styles = std::move(store.named);
        d.styles_dirty = true;
        out.written = true;
      }
      break;
    }
    case A::OpenStyle:
      for (const auto& [n, style] : d.named_styles)
        if (n == name) {
          // The menu's copy takes the style too, so it agrees with the drawing. A name that is not
          // in the list changes nothing.
          drawing->style = edit.style = style;
          d.dirty = true;
          out.written = true;
          break;
        }
      break;
    case A::RemoveStyle: {
      scene::DrawingStyleStore store{d.tool_styles, d.named_styles};
      scene::remove_named_drawing_style(store, name);
      d.named_styles = std::move(store.named);
      d.styles_dirty = true;
      out.written = true;
      break;
    }
  }
  return out;
}

}  // namespace qx::app
