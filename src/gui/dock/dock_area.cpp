// The dock widget's drawing and interaction on Dear ImGui: splits with
// draggable separators, a tab row per leaf, the body of the shown tab in a
// child window whose id follows the tab, and tab drags with their drop hint.
#include "gui/dock/dock_area.hpp"
#include "gui/keyboard_focus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qx::gui::dock {

namespace {

// The tab row's frames are drawn inside their items: the panel under the row covers its edge.
constexpr float kEdgeFrameInset = 4;

// Blank space on both sides of a label; it is counted twice in the label's width.
constexpr float kTabPad = 10.0f;
constexpr float kTabGap = 2.0f;
// Lowers the painted tab below the row's top edge. The clickable area does not use it and starts
// at the edge itself.
constexpr float kTabTop = 4.0f;
constexpr float kCloseWidth = 18.0f;
// A linked tab's bullet: text of the row's own font, so it sizes and spaces like the title.
constexpr const char* kBullet = "\u2022 ";
constexpr float kAddWidth = 24.0f;
// Limits a separator drag to 2% to 98% of the free span, so neither side can be dragged away
// entirely. Layout itself accepts any stored fraction from 0 to 1.
constexpr float kMinFraction = 0.02f;
// Shrinking stops here, so with enough tabs the row still runs past its right end and the clip
// rectangle cuts it.
constexpr float kMinLabelWidth = 36.0f;

ImVec2 v(float x, float y) {
  return ImVec2(x, y);
}

// Gives node `i` the rectangle `r` and divides it among its children. The tree is a flat array in
// which the children of `i` sit at 2i+1 and 2i+2, so the root's are 1 and 2. Splits keep their own
// rectangle as well, because the separator is dragged relative to it.
void layout_node(Tree& t, size_t i, const Rect& r) {
  Node* n = t.at(i);
  if (!n || n->kind == NodeKind::Empty) return;
  n->rect = r;
  if (!n->is_split()) return;
  const float f = std::clamp(n->fraction, 0.0f, 1.0f);
  Rect a = r, b = r;
  if (n->dir == SplitDir::Right) {
    // The separator's width comes off before the fraction applies, so the two sides and the bar
    // add up to the whole. A rectangle narrower than the bar leaves 0 to share rather than a
    // negative width.
    const float avail = std::max(0.0f, r.width() - kSeparatorWidth);
    // Only this edge is rounded; the second side starts from it, so rounding leaves no gap or
    // overlap between them.
    a.x1 = std::round(r.x0 + avail * f);
    b.x0 = a.x1 + kSeparatorWidth;
  } else {
    const float avail = std::max(0.0f, r.height() - kSeparatorWidth);
    a.y1 = std::round(r.y0 + avail * f);
    b.y0 = a.y1 + kSeparatorWidth;
  }
  layout_node(t, 2 * i + 1, a);
  layout_node(t, 2 * i + 2, b);
}

// One show of one area: the collected edits are applied after every leaf has drawn.
struct Pass {
  DockState& s;
  TabViewer& viewer;
  const DockStyle& style;
  const DockOptions& options;
  Rect area;
  uint32_t area_id;
  ShowResult result;
  // Tabs to remove are kept as ids, not positions, because drawing holds references into the nodes
  // and a drop may move tabs before these lists are worked through. An id may be listed twice.
  std::vector<uint64_t> to_close;
  std::vector<uint64_t> to_eject;

  void node(size_t surface, size_t i);
  void separator(Node& n, size_t surface, size_t i);
  void leaf(Node& n, size_t surface, size_t i);
  // One tab of the row being laid out: its title, close rule and label width.
  struct RowTab {
    TabTitle title;
    bool closeable = false;
    float label_w = 0;
  };
  // Scratch space shared by the leaves: `leaf` refills it before calling `tab`, and index k here
  // matches index k in the node's tabs.
  std::vector<RowTab> row_tabs;
  void tab(Node& n, size_t surface, size_t k, float& x, const Rect& row);
  void body(const Node& n, const Rect& r);
  void drag();
  void finish();
};

// Walks the tree from node `i`, drawing a split's bar before its two sides. It relies on the
// rectangles of the layout done just before.
void Pass::node(size_t surface, size_t i) {
  Node* n = s.surfaces[surface].tree.at(i);
  if (!n || n->kind == NodeKind::Empty) return;
  if (n->is_leaf()) return leaf(*n, surface, i);
  separator(*n, surface, i);
  node(surface, 2 * i + 1);
  node(surface, 2 * i + 2);
}

// Draws the bar between a split's two sides and turns a drag on it into a new fraction.
void Pass::separator(Node& n, size_t surface, size_t i) {
  const Tree& t = s.surfaces[surface].tree;
  const Node* first = t.at(2 * i + 1);
  if (!first) return;
  Rect bar = n.rect;
  if (n.dir == SplitDir::Right) {
    // Starting from the first side's laid-out edge keeps the bar on the rounded pixel that layout
    // chose; working it out again from the fraction could land beside it.
    bar.x0 = first->rect.x1;
    bar.x1 = bar.x0 + kSeparatorWidth;
  } else {
    bar.y0 = first->rect.y1;
    bar.y1 = bar.y0 + kSeparatorWidth;
  }
  if (bar.width() <= 0 || bar.height() <= 0) return;
  // The bars share the name "sep", so surface and node index together keep their ids apart.
  ImGui::PushID(int(surface));
  ImGui::PushID(int(i));
  ImGui::SetCursorScreenPos(v(bar.x0, bar.y0));
  pointer_only_area("sep", bar.width(), bar.height());
  const bool active = ImGui::IsItemActive();
  if (ImGui::IsItemHovered() || active)
    ImGui::SetMouseCursor(n.dir == SplitDir::Right ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  if (active) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    const float span = n.dir == SplitDir::Right ? n.rect.width() : n.rect.height();
    const float pos = n.dir == SplitDir::Right ? m.x - n.rect.x0 : m.y - n.rect.y0;
    const float avail = span - kSeparatorWidth;
    if (avail > 0) {
      // Reverses the layout formula, taking the pointer to be at the middle of the bar. With 500
      // free and the pointer 125 past half the bar's width, the fraction becomes 0.25.
      const float f = std::clamp((pos - kSeparatorWidth / 2) / avail, kMinFraction, 1.0f - kMinFraction);
      // Changes under half a pixel are dropped, so holding the bar still reports no resize. With
      // 500 free, a step of 0.0005 is a quarter pixel and is ignored, while 0.002 is one pixel and
      // counts.
      if (std::fabs(f - n.fraction) * avail >= 0.5f) {
        // The rectangles of this pass are already laid out, so the new split shows from the next
        // one.
        n.fraction = f;
        result.events.push_back({DockEvent::Kind::Resized, 0, 0});
      }
    }
  }
  ImGui::GetWindowDrawList()->AddRectFilled(v(bar.x0, bar.y0), v(bar.x1, bar.y1),
                                            active ? style.separator_active : style.separator);
  ImGui::PopID();
  ImGui::PopID();
}

// Draws one leaf in three steps: measure the titles, place the tabs from left to right with the
// add button behind them, then fill what is left below the row with the shown tab's body.
void Pass::leaf(Node& n, size_t surface, size_t i) {
  // Emptied ahead of the early return so a leaf that is not drawn keeps no old tab edges, which a
  // reordering drop would otherwise measure against.
  n.tab_right.clear();
  const Rect& r = n.rect;
  if (n.tabs.empty() || r.width() <= 0 || r.height() <= 0) return;
  // An index past the end falls back to the first tab; `body` uses it to index the tabs without
  // checking again.
  if (n.active >= n.tabs.size()) n.active = 0;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Rect row{r.x0, r.y0, r.x1, std::min(r.y1, r.y0 + kTabRowHeight)};
  dl->AddRectFilled(v(row.x0, row.y0), v(row.x1, row.y1), style.tab_row, style.rounding, ImDrawFlags_RoundCornersTop);
  dl->PushClipRect(v(row.x0, row.y0), v(row.x1, row.y1), true);
  float x = row.x0 + 4.0f;
  // Titles first: a row too narrow for every tab shrinks the labels alike (down to a minimum).
  row_tabs.resize(n.tabs.size());
  // Only the label widths can shrink. Close buttons and gaps keep their size, so they are summed
  // apart.
  float labels = 0, fixed = 0;
  for (size_t k = 0; k < n.tabs.size(); ++k) {
    RowTab& t = row_tabs[k];
    t.title = viewer.panel_tab_title(n.tabs[k]);
    t.closeable = options.close_buttons && viewer.tab_closeable(n.tabs[k]);
    t.label_w = kTabPad + (t.title.bullet ? ImGui::CalcTextSize(kBullet).x : 0.0f) +
                ImGui::CalcTextSize(t.title.text.c_str()).x + kTabPad;
    labels += t.label_w;
    fixed += (t.closeable ? kCloseWidth : 0.0f) + kTabGap;
  }
  // Three closeable tabs in a row 400 wide with an add button leave 400 - 4 - 26 - 60 = 310 for
  // labels. Labels that want 400 are then scaled by 0.775, and one of 120 becomes 93.
  const float room = row.width() - 4.0f - (options.add_button ? kAddWidth + kTabGap : 0.0f) - fixed;
  if (labels > room && labels > 0) {
    const float k = std::max(room, 0.0f) / labels;
    // Rounding down keeps the sum within the room as long as no label is raised to the minimum.
    for (RowTab& t : row_tabs) t.label_w = std::max(kMinLabelWidth, std::floor(t.label_w * k));
  }
  // `x` goes by reference: each tab moves it past itself, and the add button is then placed where
  // it ends up.
  for (size_t k = 0; k < n.tabs.size(); ++k) tab(n, surface, k, x, row);
  if (options.add_button) {
    ImGui::PushID(int(surface));
    ImGui::PushID(int(i));
    const Rect b{x, row.y0 + kTabTop, x + kAddWidth, row.y1 - 2.0f};
    ImGui::SetCursorScreenPos(v(b.x0, b.y0));
    // ImGui asserts on an invisible button of zero size, which a very low leaf would ask for.
    if (b.width() > 0 && b.height() > 0) {
      if (ImGui::InvisibleButton("add", v(b.width(), b.height()))) ImGui::OpenPopup("add");
      frame_last_item_when_focused(kEdgeFrameInset);
      const uint32_t c = ImGui::IsItemHovered() ? style.button_hovered : style.button;
      const float cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
      dl->AddLine(v(cx - 5, cy), v(cx + 5, cy), c, 1.5f);
      dl->AddLine(v(cx, cy - 5), v(cx, cy + 5), c, 1.5f);
    }
    // Stands outside the size check, so an open menu goes on being drawn even when the button has
    // no room. The ids pushed above must still be in place, since opening and beginning the popup
    // have to resolve to the same id.
    if (ImGui::BeginPopup("add")) {
      viewer.add_button_menu();
      ImGui::EndPopup();
    }
    ImGui::PopID();
    ImGui::PopID();
  }
  dl->PopClipRect();
  const Rect b{r.x0, row.y1, r.x1, r.y1};
  if (b.height() > 0) body(n, b);
}

// Places, handles and paints tab `k` using the measurements `leaf` left in `row_tabs`. Activation
// takes effect at once, while closing and ejecting are only queued.
void Pass::tab(Node& n, size_t surface, size_t k, float& x, const Rect& row) {
  const uint64_t id = n.tabs[k];
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const TabTitle& title = row_tabs[k].title;
  const bool closeable = row_tabs[k].closeable;
  const float label_w = row_tabs[k].label_w;
  const Rect t{x, row.y0 + kTabTop, x + label_w + (closeable ? kCloseWidth : 0.0f), row.y1};
  x = t.x1 + kTabGap;
  // Recorded before the early return so there is one right edge per tab, in tab order;
  // `apply_drop` reads the list by tab index.
  n.tab_right.push_back(t.x1);
  if (t.height() <= 0) return;
  // Read before the press is handled: a tab clicked now is still painted as inactive in this pass,
  // although its body is already the one drawn below.
  const bool active = k == n.active;

  // The id comes from the tab and not from its position, so a press or an open menu stays with the
  // tab when the row is reordered.
  ImGui::PushID(reinterpret_cast<const void*>(uintptr_t(id)));
  // The tab answers over the row's whole height: a press at the row's top edge takes the tab.
  ImGui::SetCursorScreenPos(v(t.x0, row.y0));
  ImGui::InvisibleButton(
      "tab", v(label_w, row.height()),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
  frame_last_item_when_focused(kEdgeFrameInset);
  const bool hovered = ImGui::IsItemHovered();
  const ImGuiIO& io = ImGui::GetIO();
  // Acts on the press instead of the button's release, so the same press can both show the tab and
  // begin a drag.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    if (!active) {
      n.active = k;
      result.events.push_back({DockEvent::Kind::Activated, id, 0});
    }
    // Only a candidate at this point: `drag` sets the last field once the pointer has gone far
    // enough, and a plain click ends without a drop.
    if (options.drag) s.drag = DragState{id, io.MousePos.x, io.MousePos.y, false};
  }
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
    viewer.tab_double_clicked(id, io.MousePos.x, io.MousePos.y);
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle) && closeable) to_close.push_back(id);
  // On release, as ImGui's own context menus: a right press closes the popups under the pointer at frame end.
  if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && options.context_menus) ImGui::OpenPopup("ctx");

  bool close_hovered = false;
  if (closeable) {
    // Lies beside the label's button, not over it, so pressing the cross neither activates the tab
    // nor starts a drag.
    ImGui::SetCursorScreenPos(v(t.x0 + label_w, row.y0));
    if (ImGui::InvisibleButton("close", v(kCloseWidth, row.height()))) to_close.push_back(id);
    frame_last_item_when_focused(kEdgeFrameInset);
    close_hovered = ImGui::IsItemHovered();
  }

  // Label and close button are two items but look like one tab, so hovering either lights the
  // whole.
  const uint32_t fill = active ? style.tab_active : (hovered || close_hovered) ? style.tab_hovered : style.tab_inactive;
  dl->AddRectFilled(v(t.x0, t.y0), v(t.x1, t.y1), fill, style.rounding, ImDrawFlags_RoundCornersTop);
  dl->AddRect(v(t.x0, t.y0), v(t.x1, t.y1), style.tab_outline, style.rounding, ImDrawFlags_RoundCornersTop);
  float tx = t.x0 + kTabPad;
  const float ty = t.y0 + (t.height() - ImGui::GetFontSize()) / 2;
  // Cuts a shrunken title 4 pixels before the label's end. The last argument intersects this with
  // the row's clip, so a tab past the row's end stays hidden.
  dl->PushClipRect(v(t.x0, t.y0), v(t.x0 + label_w - 4.0f, t.y1), true);
  if (title.bullet) {
    // Sets the top byte, which is alpha in ImGui's default colour layout, so the bullet is opaque
    // whatever alpha its colour carries.
    dl->AddText(v(tx, ty), *title.bullet | 0xFF000000u, kBullet);
    tx += ImGui::CalcTextSize(kBullet).x;
  }
  dl->AddText(v(tx, ty), active ? style.text : style.text_inactive, title.text.c_str());
  dl->PopClipRect();
  if (closeable) {
    const float cx = t.x0 + label_w + kCloseWidth / 2 - 3, cy = t.y0 + t.height() / 2;
    const uint32_t c = close_hovered ? style.button_hovered : style.button;
    dl->AddLine(v(cx - 4, cy - 4), v(cx + 4, cy + 4), c, 1.5f);
    dl->AddLine(v(cx + 4, cy - 4), v(cx - 4, cy + 4), c, 1.5f);
  }

  if (ImGui::BeginPopup("ctx")) {
    viewer.tab_context_menu(id);
    const bool main = s.surfaces[surface].kind == SurfaceKind::Main;
    // A floating window holding just this one tab is not offered Eject, as it would only become
    // another such window. A second tab or a second leaf makes it available, and the main surface
    // offers it even for its last tab.
    const bool in_window = s.surfaces[surface].tree.leaves().size() > 1 || n.tabs.size() > 1;
    if (options.tear_out && (main || in_window) && ImGui::MenuItem("Eject")) to_eject.push_back(id);
    if (closeable && ImGui::MenuItem("Close")) to_close.push_back(id);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// Paints the leaf's background and runs the shown tab's own drawing in a child window on top. The
// caller has made sure the active index is within the tabs.
void Pass::body(const Node& n, const Rect& r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(v(r.x0, r.y0), v(r.x1, r.y1), style.body, style.rounding, ImDrawFlags_RoundCornersBottom);
  if (style.body_outline_width > 0)
    dl->AddRect(v(r.x0, r.y0), v(r.x1, r.y1), style.body_outline, style.rounding, ImDrawFlags_RoundCornersBottom,
                style.body_outline_width);
  const uint64_t id = n.tabs[n.active];
  const uint32_t wid = viewer.tab_widget_id(id);
  // Seeding the hash with the area's id keeps equal widget ids in two dock areas apart.
  const ImGuiID child = ImHashData(&wid, sizeof wid, area_id);
  ImGui::SetCursorScreenPos(v(r.x0, r.y0));
  // A transparent child background lets the rounded fill painted above show through at the
  // corners.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, 0u);
  // The body's own window has no margin; the style goes back before the body draws, so the
  // menus, lists and hover texts it opens begin with the style's margin.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(0, 0));
  const bool shown = ImGui::BeginChild(child, v(r.width(), r.height()), false,
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  if (shown) viewer.tab_body(id, r);
  // ImGui needs this call even when BeginChild returned false and the body was skipped.
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// Follows a drag from press to release: waits for the pointer to travel, shows where a drop would
// land while the button is held, and carries out the drop when it is let go.
void Pass::drag() {
  if (!s.drag) return;
  const ImGuiIO& io = ImGui::GetIO();
  DragState& d = *s.drag;
  const float dx = io.MousePos.x - d.origin_x, dy = io.MousePos.y - d.origin_y;
  // Once set, this stays set, so bringing the pointer back to its start does not turn the drag
  // into a click.
  if (!d.moving && std::sqrt(dx * dx + dy * dy) >= kDragDistance) d.moving = true;
  // The tab may have been removed since the press, and the drag then ends without an event.
  if (!s.find_tab(d.tab)) {
    s.drag.reset();
    return;
  }
  const bool main_only = !viewer.tab_may_leave_main_surface(d.tab);
  if (!io.MouseDown[ImGuiMouseButton_Left]) {
    // Copied first because `d` refers into `s.drag`, which the next line empties.
    const DragState done = d;
    s.drag.reset();
    if (done.moving) {
      if (auto e = apply_drop(s, done.tab, io.MousePos.x, io.MousePos.y, area, options.tear_out, main_only))
        result.events.push_back(*e);
    }
    return;
  }
  if (!d.moving) return;
  result.dragged = d.tab;
  auto target = drop_target_leaf(s, io.MousePos.x, io.MousePos.y, d.tab, main_only);
  // Over the tab's own leaf, or over no leaf at all, there is no target and no overlay.
  if (!target) return;
  const Tree& tt = s.surfaces[target->first].tree;
  const Rect r = tt.nodes[target->second].rect;
  // The same zone test that `apply_drop` makes, so what is shown and what a release does agree.
  const DropZone z = tree_drop_zone(tt, target->second, io.MousePos.x, io.MousePos.y);
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  // The area the drop will give the tab.
  Rect o = r;
  const float row = std::min(r.y1, r.y0 + kTabRowHeight);
  // Joining marks only the tab row, swapping only the part below it, and splitting the half of
  // that part nearest the pointer. For a leaf from x 0 to 400, a drop at the left edge marks 0 to
  // 200.
  if (z == DropZone::Join) o.y1 = row;
  if (z == DropZone::Swap) o.y0 = row;
  if (z == DropZone::Split) {
    switch (nearest_edge(r, io.MousePos.x, io.MousePos.y)) {
      case Edge::Left:
        o = {r.x0, row, (r.x0 + r.x1) / 2, r.y1};
        break;
      case Edge::Right:
        o = {(r.x0 + r.x1) / 2, row, r.x1, r.y1};
        break;
      case Edge::Top:
        o = {r.x0, row, r.x1, (row + r.y1) / 2};
        break;
      case Edge::Bottom:
        o = {r.x0, (row + r.y1) / 2, r.x1, r.y1};
        break;
    }
  }
  fg->AddRectFilled(v(o.x0, o.y0), v(o.x1, o.y1), style.overlay);
  // Without hints the overlay still appears, but no text is drawn and `result.hint` stays unset.
  if (!options.drop_hint) return;
  result.hint = z;
  const uint32_t c = ImGui::GetColorU32(ImGuiCol_Text);
  if (z == DropZone::Swap) fg->AddRect(v(r.x0 + 2.0f, row + 2.0f), v(r.x1 - 2.0f, r.y1 - 2.0f), c, 4.0f, 0, 3.0f);
  // The text stands on a patch of the tooltip background: drawn straight over a busy panel
  // (a table of prices, a chart's labels) its letters mix with the panel's own.
  const char* text = drop_zone_hint(z);
  const float tx = io.MousePos.x + 14.0f, ty = io.MousePos.y + 18.0f;
  // Measured with the font and size used for drawing below, so the patch fits the text.
  const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, text);
  fg->AddRectFilled(v(tx - kHintPadX, ty - kHintPadY), v(tx + size.x + kHintPadX, ty + size.y + kHintPadY),
                    ImGui::GetColorU32(ImGuiCol_PopupBg), 4.0f);
  fg->AddText(ImGui::GetFont(), 13.0f, v(tx, ty), c, text);
}

// Applies the queued edits. Ids are looked up again each time: one listed twice is found only
// once, and one both closed and ejected is skipped by the second loop.
void Pass::finish() {
  for (uint64_t id : to_close) {
    // The viewer is asked only about tabs that still exist, and its refusal keeps the tab.
    if (!s.find_tab(id) || !viewer.tab_close_requested(id)) continue;
    s.remove_tab(id);
    result.events.push_back({DockEvent::Kind::Closed, id, 0});
  }
  for (uint64_t id : to_eject) {
    auto place = s.find_tab(id);
    if (!place) continue;
    // Taken before the removal, after which the node index may no longer name this leaf.
    const Rect from = s.surfaces[place->surface].tree.nodes[place->node].rect;
    s.remove_tab(id);
    Surface w;
    w.kind = SurfaceKind::Window;
    w.tree = Tree::with_leaf({id});
    // The window keeps the leaf's size and is shifted by 40 both ways: a leaf from (100, 100) to
    // (500, 400) opens from (140, 140) to (540, 440).
    w.window_rect = {from.x0 + 40, from.y0 + 40, from.x1 + 40, from.y1 + 40};
    s.surfaces.push_back(std::move(w));
    result.events.push_back({DockEvent::Kind::TornOut, id, 0});
  }
}

}  // namespace

const char* drop_zone_hint(DropZone z) {
  switch (z) {
    case DropZone::Join:
      return "Drop here: join as a tab";
    case DropZone::Swap:
      return "Drop here: swap places";
    case DropZone::Split:
      break;
  }
  return "Drop on this edge: split";
}

// Sorts a point of a leaf into zones: the tab row joins, the middle of the body swaps and the band
// around it splits. The point is expected to lie in the leaf, as nothing here rejects one outside.
DropZone drop_zone(const Rect& leaf, float x, float y) {
  const float row = leaf.y0 + kTabRowHeight;
  if (y <= row) return DropZone::Join;
  const float w = leaf.x1 - leaf.x0, h = leaf.y1 - row;
  // The inset is a share of the body's width and height, so the splitting band grows with the
  // leaf. A point exactly on the inner border counts as swap.
  if (leaf.x0 + w * kSwapInset <= x && x <= leaf.x1 - w * kSwapInset && row + h * kSwapInset <= y &&
      y <= leaf.y1 - h * kSwapInset)
    return DropZone::Swap;
  return DropZone::Split;
}

// Turns a split into a join where the tree cannot split that leaf any further.
DropZone tree_drop_zone(const Tree& t, size_t leaf, float x, float y) {
  const DropZone z = drop_zone(t.nodes[leaf].rect, x, y);
  return z == DropZone::Split && !t.can_split(leaf) ? DropZone::Join : z;
}

// Compares distances as shares of the body's size, not in pixels. In a body 800 by 200, a point 60
// from the left and 30 from the top gives 0.075 and 0.15, so the left edge wins although the top
// is nearer in pixels.
Edge nearest_edge(const Rect& leaf, float x, float y) {
  const float row = std::min(leaf.y1, leaf.y0 + kTabRowHeight);
  // The small floor avoids dividing by zero when the leaf has no width or no body.
  const float w = std::max(leaf.width(), 1e-3f), h = std::max(leaf.y1 - row, 1e-3f);
  // The winning index is cast to `Edge`, so this order must match the enumerators. On a tie the
  // earlier entry wins.
  const float d[4] = {(x - leaf.x0) / w, (leaf.x1 - x) / w, (y - row) / h, (leaf.y1 - y) / h};
  size_t best = 0;
  for (size_t i = 1; i < 4; ++i)
    if (d[i] < d[best]) best = i;
  return Edge(best);
}

// Finds the leaf under the point and returns its surface and node index. The leaf that already
// holds the dragged tab is passed over, which leaves that case to the reordering in `apply_drop`.
std::optional<std::pair<size_t, size_t>> drop_target_leaf(const DockState& s, float x, float y, uint64_t dragged,
                                                          bool main_surface_only) {
  for (size_t si = 0; si < s.surfaces.size(); ++si) {
    const Surface& sf = s.surfaces[si];
    if (sf.kind == SurfaceKind::Empty || (main_surface_only && si != 0)) continue;
    for (size_t i : sf.tree.leaves()) {
      const Node& n = sf.tree.nodes[i];
      if (n.tabs.empty() || !n.rect.contains(x, y)) continue;
      if (std::find(n.tabs.begin(), n.tabs.end(), dragged) != n.tabs.end()) continue;
      return std::pair{si, i};
    }
  }
  return std::nullopt;
}

// Carries out one drop, decided in this order: outside the area the tab gets its own window, over
// its own row it is reordered, and over another leaf it swaps, joins or splits. An empty result
// means there is no event to report.
std::optional<DockEvent> apply_drop(DockState& s, uint64_t tab, float x, float y, const Rect& area, bool tear_out,
                                    bool main_surface_only) {
  auto src = s.find_tab(tab);
  if (!src) return std::nullopt;
  if (!area.contains(x, y)) {
    if (!tear_out || main_surface_only) return std::nullopt;
    const Rect from = s.surfaces[src->surface].tree.nodes[src->node].rect;
    s.remove_tab(tab);
    Surface w;
    w.kind = SurfaceKind::Window;
    w.tree = Tree::with_leaf({tab});
    // The new window's top left corner is put at the pointer, with the size of the leaf the tab
    // came from.
    w.window_rect = {x, y, x + from.width(), y + from.height()};
    s.surfaces.push_back(std::move(w));
    return DockEvent{DockEvent::Kind::TornOut, tab, 0};
  }
  auto target = drop_target_leaf(s, x, y, tab, main_surface_only);
  if (!target) {
    // Over its own leaf: the tab row reorders, the body leaves everything as it is.
    Node& own = s.surfaces[src->surface].tree.nodes[src->node];
    if (!own.rect.contains(x, y) || y > own.rect.y0 + kTabRowHeight) return std::nullopt;
    // Counts the other tabs whose middle lies left of the pointer, which is the index to insert at
    // once the tab is taken out. With right edges 100, 200 and 300 in a leaf starting at 0,
    // dragging the first tab to x 160 passes the second's middle at 150 but not the third's at
    // 250, so it lands at index 1.
    size_t to = 0;
    // The right edges exist only for rows that were drawn, so both lengths limit the loop.
    for (size_t k = 0; k < own.tabs.size() && k < own.tab_right.size(); ++k) {
      if (k == src->index) continue;
      const float left = k == 0 ? own.rect.x0 : own.tab_right[k - 1];
      if (x > (left + own.tab_right[k]) / 2) ++to;
    }
    if (to == src->index) return std::nullopt;
    own.tabs.erase(own.tabs.begin() + ptrdiff_t(src->index));
    own.tabs.insert(own.tabs.begin() + ptrdiff_t(to), tab);
    own.active = to;
    return DockEvent{DockEvent::Kind::Reordered, tab, 0};
  }
  Node& t = s.surfaces[target->first].tree.nodes[target->second];
  const Rect r = t.rect;
  if (t.active >= t.tabs.size()) t.active = 0;
  // The tab shown in the target leaf. It is reported as the partner of the drop and is used to
  // find the leaf again after the removal below.
  const uint64_t anchor = t.tabs[t.active];
  const DropZone z = tree_drop_zone(s.surfaces[target->first].tree, target->second, x, y);
  if (z == DropZone::Swap) {
    // Both tabs trade places without a removal, so the tree keeps its shape and the references
    // stay valid.
    s.surfaces[src->surface].tree.nodes[src->node].tabs[src->index] = anchor;
    t.tabs[t.active] = tab;
    return DockEvent{DockEvent::Kind::Swapped, tab, anchor};
  }
  const Edge edge = nearest_edge(r, x, y);
  // From here on `t` and the target's indices must not be used, as taking the tab out can
  // rearrange the tree. The leaf is found again through `anchor`; the zone and edge were worked
  // out beforehand for the same reason.
  s.remove_tab(tab);
  auto place = s.find_tab(anchor);
  if (!place) return std::nullopt;
  Tree& tree = s.surfaces[place->surface].tree;
  if (z == DropZone::Join) {
    Node& leaf = tree.nodes[place->node];
    leaf.tabs.push_back(tab);
    leaf.active = leaf.tabs.size() - 1;
    return DockEvent{DockEvent::Kind::Joined, tab, anchor};
  }
  const SplitDir dir = (edge == Edge::Left || edge == Edge::Right) ? SplitDir::Right : SplitDir::Below;
  // The last argument is true for Left and Top, where the dropped tab comes first. A drop on the
  // right edge gives a side-by-side split with the existing tabs on the left, each side at one
  // half.
  tree.split(place->node, dir, 0.5f, {tab}, edge == Edge::Left || edge == Edge::Top);
  return DockEvent{DockEvent::Kind::Split, tab, anchor};
}

// Writes the rectangles that drawing and drop tests read, so it has to run before both. The main
// surface fills `area`, floating ones use their own window rectangle, and empty ones are skipped.
void layout_dock(DockState& s, const Rect& area) {
  for (size_t i = 0; i < s.surfaces.size(); ++i) {
    Surface& sf = s.surfaces[i];
    if (sf.kind == SurfaceKind::Main) layout_node(sf.tree, 0, area);
    if (sf.kind == SurfaceKind::Window) layout_node(sf.tree, 0, sf.window_rect);
  }
}

// Runs one pass over the dock: lay out, draw, follow the drag, then apply the queued edits. The
// caller gets the events of all these steps in one result.
ShowResult show_dock_area(DockState& s, TabViewer& viewer, const DockStyle& style, const DockOptions& options,
                          const Rect& area, uint32_t area_id) {
  Pass p{s, viewer, style, options, area, area_id, {}, {}, {}, {}};
  // Returns before the first surface is indexed below.
  if (s.surfaces.empty()) return {};
  layout_dock(s, area);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // Replaces the id built from the enclosing window, so the ids inside depend on `area_id` and not
  // on where the area is shown.
  ImGui::PushOverrideID(area_id);
  // Sub-windows are not drawn: the host moves them into floating windows in the frame they appear.
  if (s.surfaces[0].kind == SurfaceKind::Main) p.node(0, 0);
  // Comes after the leaves because a press on a tab starts the drag there and reordering needs the
  // tab edges they record. The removals wait until after it.
  p.drag();
  p.finish();
  ImGui::PopID();
  // Placing items moved the cursor about; putting it back leaves the host's own layout where it
  // was.
  ImGui::SetCursorScreenPos(cursor);
  return std::move(p.result);
}

// Hashes the number with the text's hash as the seed, so the same number under two texts gives
// different ids in practice. ImGui reads 0 as no id, hence the replacement by 1.
uint32_t derived_id(const char* text, uint64_t value) {
  const ImGuiID id = ImHashData(&value, sizeof value, ImHashStr(text));
  return id == 0 ? 1 : id;
}

}  // namespace qx::gui::dock
