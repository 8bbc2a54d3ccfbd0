// The working orders drawn over the ladder: order lines with their labels, the
// "LINKED" marks of stop and target pairs, the drag line with its hint, the idle
// status line and the order menu.
#include <algorithm>
#include <cmath>

#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_detail.hpp"

namespace qx::sdk::detail {
namespace {

const WorkingOrderItem* find_order(const DomModel& m, uint64_t id) {
  if (!m.orders) return nullptr;
  for (const WorkingOrderItem& o : m.orders->items)
    if (o.id == id) return &o;
  return nullptr;
}

// The order as the chart's order lines describe it: the same words, sizes and marks.
OverlayOrder overlay_order_of(const WorkingOrderItem& o) {
  OverlayOrder r;
  r.id = o.id;
  r.price = o.price;
  r.quantity = o.quantity;
  r.filled = o.filled;
  r.pair_id = o.link_id;
  r.role = o.leg == 1 ? kRoleStop : o.leg == 2 ? kRoleTarget : kRolePlain;
  r.status = o.state;
  r.side = o.side == 1 ? kSideBuy : kSideSell;
  r.placed_outside = o.outside;
  return r;
}

}  // namespace

// Menu geometry: the popup list of the entries' labels opened below the order's row
// (the anchor), as wide as its longest label and kept 4 px inside the panel.
std::vector<MenuRect> menu_layout(const DomModel& m, const DomOrderMenu& menu) {
  const float s = m.scale;
  const float row = m.ladder.layout ? m.ladder.layout->row_h : 0.0f;
  std::vector<std::string> labels;
  labels.reserve(menu.entries.size());
  for (const DomMenuEntry& e : menu.entries) labels.emplace_back(e.label);
  const PopupRect anchor{menu.x, menu.y - row * 0.5f, 0, row};
  const PopupRect panel{0, 0, m.settings.size.w, m.settings.size.h};
  std::vector<MenuRect> out;
  for (const PopupRect& r : dom_popup_layout(labels, anchor, panel, s)) out.push_back({r.x, r.y, r.w, r.h});
  return out;
}
void paint_order_overlay(DomModel& m, const scene::ChartStyle& style, scene::PanelScene& scene) {
  if (!m.orders) {
    scene::trade_overlay_hide(m.overlay_block, scene);
    return;
  }
  const WorkingOrders& w = *m.orders;
  if (m.menu) {
    const WorkingOrderItem* o = find_order(m, m.menu->order_id);
    if (o == nullptr) {
      m.menu.reset();
    } else if (const auto y = price_y(m, o->price)) {
      m.menu->y = *y;
    }
  }
  scene::TradeOverlay ov;
  // The overlay covers the ladder's rows only: the footer below them keeps the
  // position text, so a notice (the drag hint, the order status) sits above it.
  const float rows_top = m.ladder.layout ? m.ladder.layout->rows_top : 0;
  const float rows_end = m.ladder.layout ? m.ladder.layout->footer_top : m.settings.size.h;
  ov.plot = {0, rows_top, m.settings.size.w, std::max(rows_end - rows_top, 0.0f)};
  // The drag of a delivered press or the one of a held-back press: drawn alike.
  const std::optional<DomOrderDrag>& drag = m.drag ? m.drag : m.held_drag;
  const auto in_drag = [&](uint64_t id) {
    return drag && std::find(drag->ids.begin(), drag->ids.end(), id) != drag->ids.end();
  };
  for (const WorkingOrderItem& o : w.items) {
    const auto y = price_y(m, o.price);
    if (!y) continue;
    const bool dragged = in_drag(o.id);
    if (!dragged && !(o.state != 0 || o.outside || o.link_id != 0)) continue;
    uint32_t color = style.accent;
    if (o.state == 1 || o.outside)
      color = style.gold;
    else if (o.state == 2)
      color = style.text_dim;
    else if (o.leg == 1)
      color = style.down;
    else if (o.leg == 2)
      color = style.up;
    scene::PriceLineItem line;
    line.y = *y;
    line.line_color = line.text_color = color;
    line.line_width = dragged ? 3.0f : 1.5f;
    line.label = order_line_text(m.instrument, overlay_order_of(o), o.price, 0);
    ov.lines.push_back(std::move(line));
  }
  // One "LINKED" label per pair whose two legs are both on the ladder, midway between
  // them. The order lines run across the whole ladder, so the label stands 3 px x scale
  // right of where they begin: right of their far end it would lie outside the panel.
  for (size_t i = 0; i < w.items.size(); ++i) {
    const WorkingOrderItem& a = w.items[i];
    if (a.link_id == 0) continue;
    for (size_t j = i + 1; j < w.items.size(); ++j) {
      const WorkingOrderItem& b = w.items[j];
      if (b.link_id != a.link_id || b.id == a.id) continue;
      const auto ya = price_y(m, a.price), yb = price_y(m, b.price);
      if (ya && yb) {
        scene::LabelItem linked;
        linked.label = "LINKED";
        linked.x = ov.plot.x + 3 * m.scale;
        linked.y = (*ya + *yb) / 2;
        linked.text_color = (a.state == 0 && b.state != 1) ? style.accent_2 : style.gold;
        ov.labels.push_back(std::move(linked));
      }
      break;
    }
  }
  if (drag && drag->target != drag->source) {
    if (const auto y = price_y(m, drag->target)) {
      scene::PriceLineItem line;
      line.y = *y;
      line.line_color = line.text_color = style.accent_2;
      line.line_width = 3.0f;
      ov.lines.push_back(std::move(line));
      ov.notice = kDomDragHint;  // in place of the order status
    }
  } else if (!drag && !m.menu) {
    ov.notice = w.status;
  }
  if (m.menu) {
    const auto rects = menu_layout(m, *m.menu);
    for (size_t i = 0; i < rects.size(); ++i) {
      scene::ChipItem c;
      c.label = m.menu->entries[i].label;
      c.x = rects[i].x;
      c.y = rects[i].y;
      c.w = rects[i].w;
      c.h = rects[i].h;
      c.color_flag = m.menu->hover && m.menu->hover_index == i ? 1 : 0;
      ov.chips.push_back(std::move(c));
    }
  }
  scene::OverlayStyle os;
  os.font_size = style.font_px > 0 ? style.font_px : 12;
  // The display scale reaches the overlay once, as its factor below; the style
  // adds only its own text scale, as the chart's order lines do.
  os.scale = style.text_scale > 0 ? style.text_scale : 1.0f;
  os.label_box = style.label_bg;
  os.notice_text = style.text;
  os.chip_fill[0] = style.surface;
  os.chip_fill[1] = style.accent;
  os.chip_text[0] = style.text;
  os.chip_text[1] = style.label_text;
  scene::trade_overlay_scene(m.overlay_block, scene, ov, os, m.scale);
}

}  // namespace qx::sdk::detail
