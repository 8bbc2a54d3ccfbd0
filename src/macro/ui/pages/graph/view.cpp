/*
 * Turns a shock estimate into three columns of boxes joined by curves, paints them, and maps
 * pointer positions back to boxes. The geometry is computed once into a layout, which painting,
 * click lookup and hover lookup all read, so they agree on where each box is. A click travels as a
 * text id: the view registers it while the pointer is over the graph, and the click handler parses
 * it into the selection that a later layout takes in. Indices in ids and selections count drawn
 * boxes, so a sector index must go through the layout's sector map to reach the estimate.
 */
#include "macro/ui/pages/graph/view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/graph/tables.hpp"

namespace qx::macro_ui {

namespace {

bool inside(const std::array<float, 4>& r, float x, float y) {
  return x >= r[0] && y >= r[1] && x <= r[0] + r[2] && y <= r[1] + r[3];  // edges inclusive
}

}  // namespace

// The floor of 3 keeps a sparse graph at 192 high; 8 importers with fewer sectors give 54 x 8 + 30
// = 462.
float graph_view_height(size_t importers, size_t sectors) {
  return kGraphRowPitch * float(std::max<size_t>({3, importers, sectors})) + 30;
}

// A covered share that is present wins even at 0, so a sector drawn only for its US share can show
// 0.0%. The value is in percent.
double graph_sector_value(const macro::SectorLink& s) {
  return s.covered_share ? s.covered_share->value : s.us_share ? s.us_share->value : 0.0;
}

// Returns positions rather than copies, so the layout can look the sector up again for its
// commodity. A NaN share fails the test against 0 and does not count.
std::vector<size_t> graph_drawn_sectors(const macro::ShockEstimate& shock) {
  std::vector<size_t> out;
  for (size_t j = 0; j < shock.sectors.size(); ++j) {
    const macro::SectorLink& s = shock.sectors[j];
    if ((s.covered_share && s.covered_share->value > 0) || (s.us_share && s.us_share->value > 0)) out.push_back(j);
  }
  return out;
}

std::optional<GraphLayout> supply_graph_layout(const macro::ShockEstimate& shock,
                                               const std::optional<GraphSelection>& selection, float x, float y,
                                               float width, const MacroPalette& pal) {
  const size_t ni = std::min(kGraphMaxImporters, shock.importers.size());
  GraphLayout L;
  L.sector_of = graph_drawn_sectors(shock);
  const size_t ns = L.sector_of.size();
  // Past this point at least one column has boxes. The other may be empty, but its loop then never
  // runs, so row_top is not called with n = 0.
  if (ni == 0 && ns == 0) return std::nullopt;
  const float H = graph_view_height(ni, ns);
  L.area = {x, y, width, H};
  L.column = width / 3;
  // Boxes take the column less 36, held to 130..280: a width of 900 gives columns of 300, boxes of
  // 264 and a margin of 18 each side.
  L.box_w = std::min(280.0f, std::max(130.0f, L.column - 36));
  const float m = (L.column - L.box_w) / 2;
  const auto col_x = [&](int k) { return x + float(k) * L.column + m; };
  // Splits the height below the titles evenly and centres a box in each share (23 is half of
  // kGraphBoxH). With 3 rows H is 192, the pitch 158 / 3 = 52.7 and the first box starts at y +
  // 27.3; the pitch stays above the box height of 46, so boxes in a column don't overlap.
  const auto row_top = [&](size_t i, size_t n) { return y + 24 + (float(i) + 0.5f) * (H - 34) / float(n) - 23; };

  const double s = macro::shock_stopped_fraction(shock.input);
  const std::string cp_name(macro::chokepoint_name(shock.input.chokepoint));
  // Puts the box's centre 8 below the middle of the area, level to within 1 with the centre of the
  // other two columns, which sit lower to leave room for the titles.
  L.chokepoint.rect = {col_x(0), (y + (y + H)) / 2 - 15, L.box_w, kGraphBoxH};
  L.chokepoint.title = cp_name;
  L.chokepoint.subtitle =
      macro_format("{:.0f}% closed, {:.0f}% re-routed", shock.input.closure * 100, shock.input.bypass * 100);
  L.chokepoint.fill = float(s);
  L.chokepoint.bar = pal.orange;
  L.chokepoint.hover =
      macro_format("{}\n{}\nStopped share of the exposed cargo {:.1f}%\nSTRUCTURAL ESTIMATE, not a forecast.", cp_name,
                   L.chokepoint.subtitle, s * 100);

  // A selection past the drawn boxes of its kind (the shock changed under it) is stale.
  const bool picked = selection.has_value();
  const bool valid = picked && selection->index < (selection->kind == GraphPick::Importer ? ni : ns);
  const bool imp_sel = valid && selection->kind == GraphPick::Importer;
  const bool sec_sel = valid && selection->kind == GraphPick::Sector;

  // Starting at 1 keeps the divisions by vmax below defined when nothing is stopped, and NaN
  // values are passed over so that they can't spoil the scale.
  double vmax = 1;
  for (size_t i = 0; i < ni; ++i)
    if (const double v = shock.importers[i].stopped_usd; !std::isnan(v)) vmax = std::max(vmax, v);
  for (size_t i = 0; i < ni; ++i) {
    const macro::ImporterExposure& e = shock.importers[i];
    GraphBoxShape b;
    b.rect = {col_x(1), row_top(i, ni), L.box_w, kGraphBoxH};
    b.title = e.importer_name;
    b.subtitle = macro_format("{}  {:.1f} bn/yr, {:.1f}%", macro::commodity_name(e.commodity), e.stopped_usd / 1e9,
                              e.share.value);
    b.fill = float(e.stopped_usd / vmax);
    b.bar = pal.orange;
    b.selected = imp_sel && selection->index == i;
    b.hover = macro_format("{}\n{}", macro::metric_plain_text(e.share), graph_suppliers_text(e));
    L.importers.push_back(std::move(b));
  }
  for (size_t j = 0; j < ns; ++j) {
    const macro::SectorLink& l = shock.sectors[L.sector_of[j]];
    const double v = graph_sector_value(l);
    GraphBoxShape b;
    b.rect = {col_x(2), row_top(j, ns), L.box_w, kGraphBoxH};
    b.title = macro_format("{} ({})", l.sector, l.etf);
    b.subtitle = macro_format("{}  {:.1f}% of imports stopped", macro::commodity_name(l.commodity), v);
    b.fill = float(v / 100);
    b.bar = pal.amber;
    b.selected = sec_sel && selection->index == j;
    b.hover =
        macro_format("{} ({})\nRole: {}\nMapping (a written convention, not data): {}\n{}", l.sector, l.etf, l.role,
                     l.convention, l.covered_share ? macro::metric_plain_text(*l.covered_share) : std::string());
    L.sectors.push_back(std::move(b));
  }

  // Without a selection every edge is normal. With one, edges are either lit or dimmed, and a
  // stale selection dims them all.
  const auto look = [&](bool lit) {
    return !picked ? EdgeLook::Normal : lit && valid ? EdgeLook::Highlight : EdgeLook::Dim;
  };
  for (size_t i = 0; i < ni; ++i) {
    const double v = shock.importers[i].stopped_usd;
    // A selected sector lights the importers of its commodity. The sec_sel test must come before
    // the lookup, as it is what proves the index lies within sector_of.
    const bool lit =
        imp_sel ? selection->index == i
                : sec_sel && shock.importers[i].commodity == shock.sectors[L.sector_of[selection->index]].commodity;
    // Width runs from 1 to 12: half the largest stopped value gives 11 x 0.5 + 1 = 6.5. The
    // argument order matters, since std::max returns its first argument when the second is NaN,
    // leaving a thin edge.
    L.chokepoint_edges.push_back(
        {L.chokepoint.rect, L.importers[i].rect, std::max(1.0f, float(11 * v / vmax + 1)), look(lit)});
  }
  for (size_t i = 0; i < ni; ++i)
    for (size_t j = 0; j < ns; ++j) {
      // Importers and sectors are linked by commodity alone, so one importer may feed several
      // sectors and the reverse.
      if (shock.sectors[L.sector_of[j]].commodity != shock.importers[i].commodity) continue;
      const bool lit = imp_sel ? selection->index == i : sec_sel && selection->index == j;
      L.sector_edges.push_back({L.importers[i].rect, L.sectors[j].rect, 1.6f, look(lit)});
    }
  return L;
}

void graph_box(MacroPainter& p, const MacroPalette& pal, const GraphBoxShape& b) {
  const auto& r = b.rect;
  p.fill(r, pal.card_fill, 6);
  if (b.selected)
    p.stroke({r[0] + 1, r[1] + 1, r[2] - 2, r[3] - 2}, pal.blue, 2, 6);
  else
    p.stroke({r[0] + 0.5f, r[1] + 0.5f, r[2] - 1, r[3] - 1}, pal.card_border, 1, 6);
  // NaN is replaced before the clamp because std::clamp would pass it through into the bar's
  // width.
  const float f = std::clamp(std::isnan(b.fill) ? 0.0f : b.fill, 0.0f, 1.0f);
  const float bottom = r[1] + r[3];
  p.fill({r[0] + 6, bottom - 6, f * (r[2] - 12), 3.5f}, b.bar, 2);
  p.text(r[0] + 8, r[1] + 4, b.title, 13.0f, pal.text);
  p.text(r[0] + 8, r[1] + 21, b.subtitle, 11.5f, pal.weak_text);
}

void graph_edge(Rgba highlight, Rgba normal, MacroPainter& p, std::array<float, 4> from, std::array<float, 4> to,
                float width, bool highlighted, bool dimmed) {
  const std::array<float, 2> p0{from[0] + from[2], from[1] + from[3] / 2};
  const std::array<float, 2> p3{to[0], to[1] + to[3] / 2};
  // Both control points lie halfway across at the height of their own end, so the curve leaves and
  // arrives horizontally.
  const float d = (p3[0] - p0[0]) / 2;
  // The faded tones as opacities: the toolkit blends straight (not premultiplied) alpha.
  const Rgba c = highlighted ? macro_fade(highlight, 0.95f)
                 : dimmed    ? macro_fade(normal, 0.12f)
                             : macro_fade(normal, 0.4f);
  p.bezier(p0, {p0[0] + d, p0[1]}, {p3[0] - d, p3[1]}, p3, c, width);
}

// The chokepoint box has no pick of its own: a click on it yields "none" and clears the selection,
// like a click on empty ground.
std::string graph_pick_at(const GraphLayout& L, float x, float y) {
  for (size_t i = 0; i < L.importers.size(); ++i)
    if (inside(L.importers[i].rect, x, y)) return macro_format("graph:pick:imp:{}", uint64_t(i));
  for (size_t j = 0; j < L.sectors.size(); ++j)
    if (inside(L.sectors[j].rect, x, y)) return macro_format("graph:pick:sec:{}", uint64_t(j));
  return "graph:pick:none";
}

std::string graph_hover_at(const GraphLayout& L, float x, float y) {
  if (inside(L.chokepoint.rect, x, y)) return L.chokepoint.hover;
  for (const GraphBoxShape& b : L.importers)
    if (inside(b.rect, x, y)) return b.hover;
  for (const GraphBoxShape& b : L.sectors)
    if (inside(b.rect, x, y)) return b.hover;
  return {};
}

// False means the id was not a well-formed pick, and the selection is left as it was. The index is
// not compared with the boxes here; the layout and the view do that when they read it.
bool graph_view_click(std::optional<GraphSelection>& selection, std::string_view id) {
  if (!id.starts_with("graph:pick:")) return false;
  const std::string_view rest = id.substr(11);
  if (rest == "none") {
    selection.reset();
    return true;
  }
  GraphSelection hit;
  if (rest.starts_with("imp:"))
    hit.kind = GraphPick::Importer;
  else if (rest.starts_with("sec:"))
    hit.kind = GraphPick::Sector;
  else
    return false;
  const std::string_view num = rest.substr(4);
  const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), hit.index);
  // The whole remainder must be a number: "imp:2" passes, while "imp:", "imp:2x" and an index too
  // large for its type are refused.
  if (ec != std::errc{} || end != num.data() + num.size()) return false;
  if (selection == hit)
    selection.reset();
  else
    selection = hit;
  return true;
}

GraphViewResult supply_graph_view(MacroPainter& p, float x, float y, float width, const macro::ShockEstimate& shock,
                                  const std::optional<GraphSelection>& selection, const MacroPalette& pal) {
  const std::optional<GraphLayout> layout = supply_graph_layout(shock, selection, x, y, width, pal);
  if (!layout) return {macro_unavailable_line(p, x, y, kGraphNothing, pal), std::nullopt};
  const GraphLayout& L = *layout;
  p.fill(L.area, macro_fade(pal.card_fill, 0.6f), 8);
  constexpr std::string_view kTitles[] = {"1  Chokepoint", "2  Importers losing supply", "3  US sector proxies"};
  for (int k = 0; k < 3; ++k)
    p.text(x + float(k) * L.column + (L.column - L.box_w) / 2, y + 3, kTitles[k], 11.5f, pal.weak_text);
  // Edges go down before the boxes, so that boxes cover the curve ends and their text stays
  // readable.
  for (const GraphEdgeShape& e : L.chokepoint_edges)
    graph_edge(pal.blue, pal.steel, p, e.from, e.to, e.width, e.look == EdgeLook::Highlight, e.look == EdgeLook::Dim);
  for (const GraphEdgeShape& e : L.sector_edges)
    graph_edge(pal.blue, pal.steel, p, e.from, e.to, e.width, e.look == EdgeLook::Highlight, e.look == EdgeLook::Dim);
  graph_box(p, pal, L.chokepoint);
  for (const GraphBoxShape& b : L.importers) graph_box(p, pal, b);
  for (const GraphBoxShape& b : L.sectors) graph_box(p, pal, b);
  // One hit area spans the whole graph, and its id and tooltip are worked out afresh from the
  // pointer's position each time the graph is painted.
  if (p.pointer && inside(L.area, (*p.pointer)[0], (*p.pointer)[1])) {
    const auto [px, py] = *p.pointer;
    p.hit(graph_pick_at(L, px, py), L.area, graph_hover_at(L, px, py));
    p.hits.back().tooltip_width = kGraphTooltipWidth;
  }
  GraphViewResult out{L.area[3], std::nullopt};
  // The selected box's text is returned wherever the pointer is; an index past the drawn boxes
  // gives none.
  if (selection) {
    const std::vector<GraphBoxShape>& boxes = selection->kind == GraphPick::Importer ? L.importers : L.sectors;
    if (selection->index < boxes.size()) out.text = boxes[selection->index].hover;
  }
  return out;
}

}  // namespace qx::macro_ui
