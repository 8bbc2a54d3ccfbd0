// The widget table, the add-a-widget picker and placing a new panel.
#include "app/dock/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/dock/tab_viewer.hpp"
#include "gui/keyboard_focus.hpp"

namespace qx::app {

// The first five rows all make a "chart" panel, so panel_kind alone cannot tell them apart.
// new_widget_panel compares the id to choose their starting settings, which means an id renamed
// here must be renamed there too. The views point at string literals, so an id copied out of the
// table stays valid for the whole run.
const std::array<WidgetChoice, 12> kWidgetChoices = {{
    {"chart", "Chart", "Candles with the buying and selling at each price", "chart"},
    {"chart_plain", "Candles only", "A clean chart without the buying and selling columns", "chart"},
    {"footprint", "Footprint", "Bought and sold at every price inside every candle", "chart"},
    {"tpo", "TPO (market profile)", "Letters or blocks showing where time was spent", "chart"},
    {"heatmap", "Heatmap (resting orders)", "What was waiting to buy and sell, over time", "chart"},
    {"dom", "DOM", "The ladder of prices with orders and trades", "dom"},
    {"tape", "Tape", "Every trade as it prints", "tape"},
    {"watchlist", "Watchlist", "Prices of several symbols", "watchlist"},
    {"positions", "Positions", "What the account holds, with profit and loss and a Close button", "positions"},
    {"orders", "Orders", "Waiting orders of the account, with Cancel and Cancel all", "orders"},
    {"fills", "Fills", "Every execution of the account: time, price, size, fee", "fills"},
    {"balances", "Balances", "The coins of the account: total, free, held by orders", "balances"},
}};

// These entries skip placing: the picker queues the command and no zone is asked for.
const std::array<MarketInfoEntry, 9> kMarketInfo = {{
    {"calendar.open", "What's coming (calendar)"},
    {"news.open", "News"},
    {"filings.open", "Filings"},
    {"crypto_derivs.open", "Funding and leverage"},
    {"positioning.open", "Positioning"},
    {"onchain.open", "On-chain"},
    {"company_events.open", "Company results"},
    {"earnings.open", "Earnings calendar"},
    {"options_flow.open", "Options flow"},
}};

// The result points into the static table, so callers may keep it and must not free it. An id that
// matches no row, including one that differs only in case, gives null.
const WidgetChoice* find_widget(std::string_view id) {
  for (const auto& w : kWidgetChoices)
    if (w.id == id) return &w;
  return nullptr;
}

void add_widget_picker(MenuUi& menu, DockUiState& ui, std::vector<DockAction>& actions) {
  menu.min_width(220.0f);
  menu.text("Add a widget");
  menu.text("Pick one, then click where it goes.", true);
  menu.separator();
  for (const auto& w : kWidgetChoices) {
    // The menu takes C strings and a string_view does not promise a terminating zero, hence the
    // owned copies.
    const std::string label(w.label), hint(w.hint);
    if (menu.button(label.c_str(), hint.c_str())) {
      // Only the id is recorded here; the panel is made later, once a zone has been chosen. The
      // value is reset with it so that nothing from an earlier choice carries over.
      ui.pending_widget = w.id;
      ui.pending_value = 0;
      menu.close();
    }
  }
  menu.separator();
  menu.text("Market information");
  for (const auto& m : kMarketInfo) {
    const std::string label(m.label);
    if (menu.button(label.c_str())) {
      actions.push_back(DockAction::run_command(0, std::string(m.command)));
      menu.close();
    }
  }
}

const char* placing_zone_label(PlacingZone z) {
  switch (z) {
    case PlacingZone::Left:
      return "Left of this panel";
    case PlacingZone::Right:
      return "Right of this panel";
    case PlacingZone::Top:
      return "Above this panel";
    case PlacingZone::Bottom:
      return "Below this panel";
    // Tab leaves the switch for the shared return below, which also answers for a value outside
    // the enum.
    case PlacingZone::Tab:
      break;
  }
  return "As a tab here";
}

std::vector<DockLeafRect> dock_leaf_rects(const gui::dock::DockState& main) {
  std::vector<DockLeafRect> out;
  if (main.surfaces.empty()) return out;
  const gui::dock::Tree& t = main.surfaces[0].tree;
  for (size_t i : t.leaves()) {
    const gui::dock::Node& n = t.nodes[i];
    // A leaf without tabs has no panel id to serve as a target, and a sliver is too small to aim
    // at.
    if (n.tabs.empty() || n.rect.width() <= 4.0f || n.rect.height() <= 4.0f) continue;
    // An active index past the end falls back to the first tab: with 3 tabs and active 5, the id
    // is that of tab 0.
    out.push_back({n.tabs[n.active < n.tabs.size() ? n.active : 0], n.rect});
  }
  return out;
}

// Turns the point into fractions of the leaf and takes the nearest edge if it is closer than
// kPlacingEdge. In a 200 by 100 leaf at the origin, the point (30, 40) gives 0.15 and 0.4; the
// smallest distance is 0.15, under 0.28, so the zone is Left. The point (100, 50) is 0.5 from
// every edge and gives Tab. The first leaf containing the point wins.
std::optional<HoveredZone> placing_hovered_zone(const std::vector<DockLeafRect>& leaves, float x, float y) {
  for (size_t i = 0; i < leaves.size(); ++i) {
    const auto& r = leaves[i].rect;
    const float w = r.width(), h = r.height();
    // Written as !(w > 0) so that a NaN size is rejected along with zero, before the divisions
    // below.
    if (!r.contains(x, y) || !(w > 0) || !(h > 0)) continue;
    const float fx = (x - r.x0) / w, fy = (y - r.y0) / h;
    const float m = std::min({fx, 1 - fx, fy, 1 - fy});
    PlacingZone z = PlacingZone::Tab;
    if (m < kPlacingEdge) {
      // Comparing floats for equality works because the minimum is one of these four values. The
      // order settles ties: a point 10% in from both the left and the top counts as Left.
      if (m == fx)
        z = PlacingZone::Left;
      else if (m == 1 - fx)
        z = PlacingZone::Right;
      else if (m == fy)
        z = PlacingZone::Top;
      else
        z = PlacingZone::Bottom;
    }
    return HoveredZone{i, z};
  }
  return std::nullopt;
}

namespace {

// Replaces the top byte and keeps the three colour bytes: 0xFFE0A040 with 90 becomes 0x5AE0A040.
// The alpha must be 0 to 255, as higher bits are shifted out.
uint32_t with_alpha(uint32_t c, uint32_t a) {
  return (c & 0x00FFFFFFu) | (a << 24);
}

// The area shown as a preview of the new panel. Edge zones use kPlacingShare, the same share
// commit_placing hands to the layout, so change both together. For a leaf from x 100 to 600, Left
// covers 100 to 300 and Right 400 to 600. Tab is the leaf drawn in by a tenth on each side.
gui::dock::Rect zone_area(const gui::dock::Rect& r, PlacingZone z) {
  const float w = r.width(), h = r.height();
  switch (z) {
    case PlacingZone::Left:
      return {r.x0, r.y0, r.x0 + kPlacingShare * w, r.y1};
    case PlacingZone::Right:
      return {r.x1 - kPlacingShare * w, r.y0, r.x1, r.y1};
    case PlacingZone::Top:
      return {r.x0, r.y0, r.x1, r.y0 + kPlacingShare * h};
    case PlacingZone::Bottom:
      return {r.x0, r.y1 - kPlacingShare * h, r.x1, r.y1};
    case PlacingZone::Tab:
      break;
  }
  return {r.x0 + 0.1f * w, r.y0 + 0.1f * h, r.x1 - 0.1f * w, r.y1 - 0.1f * h};
}

void centred_text(ImDrawList* dl, float size, const gui::dock::Rect& r, uint32_t color, const char* text) {
  // The huge width limit and the zero wrap width measure the text as one line. Text wider than the
  // rectangle sticks out equally on both sides.
  const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, 0.0f, text);
  dl->AddText(ImGui::GetFont(), size, ImVec2((r.x0 + r.x1 - ts.x) / 2, (r.y0 + r.y1 - ts.y) / 2), color, text);
}

}  // namespace

// The layout is not touched here: a commit only reports the target panel id and the zone, in the
// form commit_placing takes.
PlacingOutcome placing_pass(PlacingRequest& req, const std::vector<DockLeafRect>& leaves, const PlacingColors& colors) {
  PlacingOutcome out;
  if (req.mode == 2) return out;
  const WidgetChoice* w = find_widget(req.kind_id);
  if (!w) {
    req.mode = 2;
    return out;
  }
  const ImGuiIO& io = ImGui::GetIO();
  std::optional<ImVec2> point;
  // Mode 1 fixes only the point that picks the zone. Clicks still come from the mouse, so a
  // primary click elsewhere on the overlay commits the zone under the stored point.
  if (req.mode == 1)
    point = ImVec2(req.x, req.y);
  else if (ImGui::IsMousePosValid())
    point = io.MousePos;
  std::optional<HoveredZone> hovered;
  if (point) hovered = placing_hovered_zone(leaves, point->x, point->y);
  // Key repeat is off, so a held Escape counts once.
  bool cancel = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);

  // A full-screen overlay window senses the clicks so nothing under it reacts.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::SetNextWindowBgAlpha(0.0f);
  ImGui::Begin("##qx-placing", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::SetCursorScreenPos(ImVec2(0, 0));
  // The floor of 1 keeps the sensing area from having no size when the display reports 0.
  qx::gui::pointer_only_area("sense", std::max(io.DisplaySize.x, 1.0f), std::max(io.DisplaySize.y, 1.0f),
                             ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // IsItemHovered speaks of the last item submitted, so this must directly follow the sensing
  // area.
  const bool hovered_overlay = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (const auto& l : leaves) {
    const auto& r = l.rect;
    const float w0 = r.width(), h0 = r.height();
    const uint32_t strip = with_alpha(colors.zone, 18);
    // The faint strips use the same kPlacingEdge as the hit test, so what is drawn matches what a
    // click picks. On a leaf 500 wide starting at 0, the left strip runs from 3 to 137.
    dl->AddRectFilled(ImVec2(r.x0 + 3, r.y0 + 3), ImVec2(r.x0 + kPlacingEdge * w0 - 3, r.y1 - 3), strip, 2);
    dl->AddRectFilled(ImVec2(r.x1 - kPlacingEdge * w0 + 3, r.y0 + 3), ImVec2(r.x1 - 3, r.y1 - 3), strip, 2);
    dl->AddRectFilled(ImVec2(r.x0 + 3, r.y0 + 3), ImVec2(r.x1 - 3, r.y0 + kPlacingEdge * h0 - 3), strip, 2);
    dl->AddRectFilled(ImVec2(r.x0 + 3, r.y1 - kPlacingEdge * h0 + 3), ImVec2(r.x1 - 3, r.y1 - 3), strip, 2);
    dl->AddRect(ImVec2(r.x0 + 2, r.y0 + 2), ImVec2(r.x1 - 2, r.y1 - 2), with_alpha(colors.zone, 170), 0, 0, 1.5f);
  }
  if (hovered) {
    const gui::dock::Rect a = zone_area(leaves[hovered->leaf].rect, hovered->zone);
    dl->AddRectFilled(ImVec2(a.x0, a.y0), ImVec2(a.x1, a.y1), with_alpha(colors.zone, 90), 3);
    dl->AddRect(ImVec2(a.x0, a.y0), ImVec2(a.x1, a.y1), colors.zone, 3, 0, 2.0f);
    centred_text(dl, 15.0f, a, colors.text, placing_zone_label(hovered->zone));
  }
  const float mid = io.DisplaySize.x / 2;
  const gui::dock::Rect banner{mid - 230, 18 - 14, mid + 230, 18 + 14};
  dl->AddRectFilled(ImVec2(banner.x0, banner.y0), ImVec2(banner.x1, banner.y1), with_alpha(colors.card_fill, 240), 6);
  dl->AddRect(ImVec2(banner.x0, banner.y0), ImVec2(banner.x1, banner.y1), colors.card_border, 6, 0, 1.0f);
  char text[160];
  // The label is a view, so its length is passed explicitly.
  std::snprintf(text, sizeof text, "Placing \"%.*s\": click where it goes. Esc cancels.", int(w->label.size()),
                w->label.data());
  centred_text(dl, 14.0f, banner, colors.card_text, text);
  ImGui::End();

  // A primary click on a zone commits (and wins over Escape); a secondary click cancels,
  // even in the frame of a primary click that met no zone.
  if (hovered_overlay && hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    req.mode = 2;
    return {true, leaves[hovered->leaf].panel_id, hovered->zone};
  }
  if (hovered_overlay && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) cancel = true;
  // A primary click that met no leaf changes nothing, and placing goes on in the next frame.
  if (cancel) req.mode = 2;
  return out;
}

shell::DockPanel new_widget_panel(const WidgetChoice& w, uint64_t id, core::JsonValue settings) {
  shell::DockPanel p;
  p.kind = std::string(w.panel_kind);
  p.id = id;
  // The inserts below need an object, so any other JSON value is replaced by an empty one.
  if (!settings.is_object()) settings = core::JsonValue::object();
  if (w.id == "tpo") core::json_object_insert(settings, "chart_type", core::JsonValue::string("tpo"));
  if (w.id == "footprint") core::json_object_insert(settings, "chart_type", core::JsonValue::string("footprint"));
  if (w.id == "heatmap") core::json_object_insert(settings, "chart_type", core::JsonValue::string("resting_orders"));
  if (w.id == "chart_plain") core::json_object_insert(settings, "profiles", core::JsonValue::array());
  p.settings = std::move(settings);
  return p;
}

std::expected<std::string, std::string> commit_placing(shell::DockLayout& layout, std::string_view kind_id,
                                                       uint64_t target, PlacingZone zone, shell::DockPanel panel) {
  const WidgetChoice* w = find_widget(kind_id);
  if (!w) return std::unexpected("Could not add it: no widget " + std::string(kind_id));
  // This copy lets the failure path put the layout back whatever the insertion had already
  // changed.
  shell::DockLayout before = layout;
  shell::ShellResult<void> r;
  if (zone == PlacingZone::Tab) {
    r = shell::layout_add_tab(layout, target, std::move(panel));
  } else {
    // Direction and side together encode the edge: Bottom is a vertical split with the new panel
    // after the target, Left a horizontal one with it before.
    const bool vertical = zone == PlacingZone::Top || zone == PlacingZone::Bottom;
    const bool after = zone == PlacingZone::Right || zone == PlacingZone::Bottom;
    r = shell::layout_add_panel(layout, target,
                                vertical ? shell::SplitDirection::Vertical : shell::SplitDirection::Horizontal, after,
                                kPlacingShare, std::move(panel));
  }
  if (!r) {
    layout = std::move(before);
    return std::unexpected("Could not add it: " + shell::shell_error_text(r.error()));
  }
  return std::string(w->label) + " added.";
}

}  // namespace qx::app
