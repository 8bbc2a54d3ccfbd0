/*
 * Turns the graph and the shock estimate into rows of text cells and paints such rows as a striped
 * grid. Each row builder puts a header first, so a table without data still has one row, and
 * graph_grid takes its column count from that header. Tooltips travel inside the cells, and the
 * grid registers a hover area for each cell that has one. The missing share of traffic is computed
 * in one function here, so the table's figure and the closure button agree.
 */
#include "macro/ui/pages/graph/tables.hpp"
#include "core/helpers.hpp"

#include <algorithm>

#include "macro/core/dates.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/graph/view.hpp"

namespace qx::macro_ui {

namespace {

// Cells are plain and strong labels at the body size.
constexpr float kGraphGridPt = kBodyPt, kGridRow = 22.0f, kGridGap = 18.0f;

// Pairs a figure with the plain text of the metric it came from, so hovering explains the number.
GraphCell estimate_cell(std::string text, const macro::ShockMetric& m) {
  return {std::move(text), macro::metric_plain_text(m)};
}

std::vector<GraphCell> header(std::initializer_list<std::string_view> names) {
  std::vector<GraphCell> row;
  for (std::string_view n : names) row.push_back({std::string(n), {}});
  return row;
}

// Takes US dollars: 2.5e9 gives "2.5 bn", and amounts under 50 million round to "0.0 bn".
std::string bn(double usd) {
  return macro_format("{:.1f} bn", usd / 1e9);
}

}  // namespace

// Returns the height used, 22 per row with the header, so a header and two rows take 66. The salt
// starts every hover id, as in "graph:traffic:1:0", and must differ between grids on the page.
// Cells beyond the header's column count are not drawn, and shorter rows are allowed.
float graph_grid(MacroPainter& p, float x, float y, float width, const GraphRows& rows, std::string_view salt,
                 const MacroPalette& pal) {
  if (rows.empty()) return 0;
  const size_t cols = rows.front().size();
  // The header row is strong.
  const auto face = [](size_t r) { return r == 0 ? FontFamily::Strong : FontFamily::Proportional; };
  // Each column is as wide as its widest cell, measured in the face it is drawn with, since strong
  // text can differ in width. This needs a full pass before any cell is painted.
  std::vector<float> w(cols, 0);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < std::min(cols, rows[r].size()); ++c)
      w[c] = std::max(w[c], p.measure(rows[r][c].text, kGraphGridPt, face(r)));
  for (size_t r = 0; r < rows.size(); ++r) {
    const float top = y + float(r) * kGridRow;
    // Striped as every grid of the tab: the rows after the header in turn, from the first.
    if (r % 2 == 1) p.fill({x, top, width, kGridRow}, macro_fade(pal.card_border, 0.35f), 2);
    // Drawn with the first data row, so a grid holding only its header has no rule.
    if (r == 1) p.line({{x, top}, {x + width, top}}, pal.card_border, 1);  // under the header
    float cx = x + 4;
    for (size_t c = 0; c < std::min(cols, rows[r].size()); ++c) {
      const GraphCell& cell = rows[r][c];
      // Space left to the right edge less a margin of 4: with x at 0, a width of 400 and the cell
      // at 300, 96 remain.
      const float room = x + width - cx - 4;
      std::string shown = cell.text;
      std::string tip = cell.tip;
      // Only the last column is shortened to fit; the others keep their measured width. A
      // shortened cell without a tip of its own shows its full text on hover.
      if (c + 1 == cols && p.measure(shown, kGraphGridPt, face(r)) > room) {
        while (!shown.empty() && p.measure(shown + "...", kGraphGridPt, face(r)) > room) {
          shown.pop_back();
          while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
        }
        shown += "...";
        if (tip.empty()) tip = cell.text;
      }
      // A colour of 0 stands for the palette's text colour, which is why builders can leave it
      // unset.
      const float tw = p.text(cx, top + (kGridRow - macro_line_height(kGraphGridPt)) / 2, shown, kGraphGridPt,
                              cell.colour ? cell.colour : pal.text, face(r));
      // The hover area is at least 8 wide, so a very short cell can still be pointed at.
      if (!tip.empty())
        p.hit(macro_format("{}:{}:{}", salt, uint64_t(r), uint64_t(c)), {cx, top, std::max(tw, 8.0f), kGridRow},
              std::move(tip));
      cx += w[c] + kGridGap;
    }
  }
  return float(rows.size()) * kGridRow;
}

std::optional<double> traffic_missing_share(const macro::ChokepointState& s) {
  // Written as a negated comparison so that a NaN baseline is refused together with zero and
  // negative ones, before the division.
  if (!s.baseline || !(*s.baseline > 0)) return std::nullopt;
  // A mean of 30 against a baseline of 120 gives 0.75; a mean of 130 would give a negative share
  // and is held at 0.
  return std::min(1.0, std::max(0.0, 1 - s.recent_mean / *s.baseline));
}

GraphRows traffic_table_rows(const SupplyGraph& g) {
  GraphRows rows{header({"chokepoint", "last day", "7-day mean", "baseline", "missing vs baseline"})};
  for (const macro::ChokepointState& s : g.nodes.chokepoints) {
    const std::string name(macro::chokepoint_name(s.chokepoint));
    const std::string day = macro::format_day_iso(s.last_day);
    const std::string base = s.baseline ? macro_format("{:.1f}", *s.baseline) : std::string("n/a");
    const std::string text = macro_format(
        "{}\nLatest recorded day {}: {:.0f} vessels; 7-day mean {:.1f}\nBaseline {} ({})\nFormula: missing = 1 - "
        "7-day mean / baseline, clamped to 0..1\nSample: {}\n{}",
        name, day, s.last_value, s.recent_mean, base, s.baseline_method,
        core::count_text(s.recorded_days, "recorded day"), s.provenance);
    // The name, mean and baseline cells share one explanation; the day cell has none.
    std::vector<GraphCell> row{{name, text}, {day, {}}, {macro_format("{:.1f}", s.recent_mean), text}, {base, text}};
    // The share is coloured as a warning only above a quarter: exactly 0.25 keeps the normal
    // colour. Without a usable baseline the cell reads n/a.
    if (const std::optional<double> m = traffic_missing_share(s))
      row.push_back({macro_format("{:.1f}%", *m * 100), text, *m > 0.25 ? kGraphWarning : Rgba(0)});
    else
      row.push_back({"n/a", {}});
    rows.push_back(std::move(row));
  }
  return rows;
}

GraphRows graph_commodity_rows(const macro::ShockEstimate& shock) {
  GraphRows rows{header({"commodity (covered importers)", "share of their recorded imports stopped"})};
  for (const macro::CommodityExposure& c : shock.commodities)
    rows.push_back({{std::string(macro::commodity_name(c.commodity)), {}},
                    estimate_cell(macro_format("{:.2f}%", c.share.value), c.share)});
  return rows;
}

std::string graph_suppliers_text(const macro::ImporterExposure& e) {
  std::string out;
  // The separator is added only once something has been written, giving "A 1.2 bn, B 0.3 bn"; no
  // suppliers give an empty string.
  for (const auto& [name, usd] : e.top_suppliers) out += (out.empty() ? "" : ", ") + name + " " + bn(usd);
  return out;
}

GraphRows graph_importer_rows(const macro::ShockEstimate& shock) {
  GraphRows rows{header({"importer", "commodity", "stopped share", "stopped USD/yr", "largest exposed suppliers"})};
  // Takes the first rows in the order the estimate lists them, without sorting here.
  for (size_t i = 0; i < std::min(kGraphTableRows, shock.importers.size()); ++i) {
    const macro::ImporterExposure& e = shock.importers[i];
    // The suppliers stand last because that is the column graph_grid can shorten.
    rows.push_back({{e.importer_name, {}},
                    {std::string(macro::commodity_name(e.commodity)), {}},
                    estimate_cell(macro_format("{:.1f}%", e.share.value), e.share),
                    {bn(e.stopped_usd), {}},
                    {graph_suppliers_text(e), {}}});
  }
  return rows;
}

GraphRows graph_exporter_rows(const macro::ShockEstimate& shock) {
  GraphRows rows{header({"exporter", "stopped USD/yr", "of its recorded sales to the covered importers"})};
  for (size_t i = 0; i < std::min(kGraphTableRows, shock.producers.size()); ++i) {
    const macro::ProducerExposure& e = shock.producers[i];
    // This share is already in percent, so it is printed without scaling.
    rows.push_back({{e.name, {}}, {bn(e.stopped_usd), {}}, {macro_format("{:.1f}%", e.share_of_sales_pct), {}}});
  }
  return rows;
}

GraphRows graph_sector_rows(const macro::ShockEstimate& shock) {
  GraphRows rows{header({"sector", "ETF", "role", "commodity", "US imports stopped", "covered importers"})};
  // A missing share becomes n/a with no tip, which keeps it distinct from a computed 0.00%.
  const auto share = [](const std::optional<macro::ShockMetric>& m) {
    return m ? estimate_cell(macro_format("{:.2f}%", m->value), *m) : GraphCell{"n/a", {}};
  };
  // The values are indexes into shock.sectors. If the list is empty only the header is returned,
  // which graph_card_tail tests for.
  for (size_t j : graph_drawn_sectors(shock)) {
    const macro::SectorLink& l = shock.sectors[j];
    rows.push_back({{std::string(l.sector), std::string(l.convention)},
                    {std::string(l.etf), {}},
                    {std::string(l.role), std::string(l.convention)},
                    {std::string(macro::commodity_name(l.commodity)), {}},
                    share(l.us_share),
                    share(l.covered_share)});
  }
  return rows;
}

}  // namespace qx::macro_ui
