// The Overview's lake cards: the market gauge tiles, who is leading and lagging over
// three periods, and the freshness of every source.
#include <algorithm>
#include <array>
#include <cmath>
#include "core/helpers.hpp"

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/overview/card.hpp"
#include "macro/ui/pages/overview/overview.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/sectors/rows.hpp"

namespace qx::macro_ui {
namespace {

constexpr std::string_view kLoadingLake = "loading the lake";
// 86,400 seconds times 1e9. Period stamps and the reference time are compared in nanoseconds, so a
// limit in days has to be multiplied by this.
constexpr int64_t kNsPerDay = 86'400'000'000'000;

// `name` is the key matched against a recorded gauge's row label; `d` holds what the tile and its
// hover text show, whether a rise counts as stress, and the page a click opens.
struct GaugeRow {
  std::string_view name;
  GaugeDescriptor d;
};
// The names must equal the recorded labels exactly, since a gauge without a match here gets no
// tile. The order of this table does not set the order on screen: tiles follow the recorded
// gauges.
constexpr GaugeRow kGauges[] = {
    {"Brent",
     {"Oil (Brent)", "Price of a barrel of Brent crude in US dollars (EIA via FRED).", false, MacroPage::Risk}},
    {"Dollar index",
     {"US dollar (broad)",
      "Trade-weighted value of the US dollar against a broad basket (FRED DTWEXBGS, not the ICE DXY).", false,
      MacroPage::Risk}},
    {"10y yield",
     {"10-year yield",
      "What the US government pays to borrow for 10 years. It sets the price of money for mortgages and stocks' "
      "valuations.",
      false, MacroPage::Risk}},
    {"10y-2y curve",
     {"Yield curve 10y-2y", "Long yield minus 2-year yield. Below zero (inverted) has often come before slowdowns.",
      false, MacroPage::Data}},
    {"HY OAS",
     {"Junk-bond spread",
      "Extra yield investors demand on risky (high-yield) corporate bonds over safe government bonds. Wider = more "
      "fear about credit. Rising is shown orange.",
      true, MacroPage::Data}},
    {"VIX close",
     {"Fear gauge (VIX)",
      "Expected S&P 500 volatility over the next 30 days. Above about 30 usually means stress; below 15 means calm. "
      "Rising is shown orange (stress).",
      true, MacroPage::Risk}},
    {"Financial conditions",
     {"Financial conditions",
      "Chicago Fed NFCI: above zero means tighter than average financial conditions. Rising is shown orange.", true,
      MacroPage::Data}},
};

// Picks the colour from direction and meaning together. A missing, zero or NaN change has no
// direction and stays grey. Otherwise the test is true for a rise of an ordinary gauge or a fall
// of a stress gauge: Brent at +0.5 is green, Brent at -0.5 is orange, VIX at +1.2 is orange and
// VIX at -1.2 is green.
Rgba sign_colour(const GaugeDescriptor& d, const GaugeChange& c, const MacroPalette& pal) {
  if (!c.value || *c.value == 0 || std::isnan(*c.value)) return pal.weak_text;
  const bool up = *c.value > 0;
  return up != d.rising_is_stress ? pal.green : pal.orange;
}

// Paints one tile of fixed height at (l, t) and registers its hit area. `reference_ns` is the
// moment the age of the last observation is counted from; `c` may carry no value, and then the
// change line is left out and the sparkline turns grey.
float gauge_tile(MacroPainter& p, float l, float t, float w, const GaugeDescriptor& d, const MacroGauge& g,
                 const GaugeChange& c, int64_t reference_ns, const MacroPalette& pal) {
  // market_gauges_body reserves 92 points per tile when it places them, so the two numbers must
  // change together.
  constexpr float kH = 92;
  const std::array<float, 4> rect{l, t, w, kH};
  const float r = l + w, b = t + kH;
  const bool hovered =
      p.pointer && (*p.pointer)[0] >= l && (*p.pointer)[0] < r && (*p.pointer)[1] >= t && (*p.pointer)[1] < b;
  // Remembers where this tile's paint ops start, so that the clip further down touches these ops
  // and not those of earlier tiles.
  const size_t first = p.ops.size();
  p.fill(rect, pal.card_fill, 8);
  p.stroke(rect, hovered ? pal.blue : pal.card_border, hovered ? 1.5f : 1.0f, 8);
  p.text(l + 10, t + 8, d.label, kSmallPt, pal.weak_text);
  p.text(l + 10, t + 26, macro_format("{:.2f} {}", g.row.last_value, unit_short_label(g.row.unit)), 21.0f, pal.text);
  const Rgba sign = sign_colour(d, c, pal);
  if (c.value)
    p.text(l + 10, b - 8 - macro_line_height(kSmallPt),
           macro_format("{} {:+.2f} {}", move_arrow(*c.value), *c.value, unit_short_label(c.unit)), kSmallPt, sign);
  if (gauge_is_stale(g, reference_ns)) {
    const float sw = p.measure("STALE", kBadgeTextPt, FontFamily::Proportional);
    p.text(r - 8 - sw, t + 8, "STALE", kBadgeTextPt, pal.amber);
  }
  // A trail of fewer than two points has no direction to show, so it does not take the colour of
  // the change.
  const Rgba spark = !c.value || g.trail.size() < 2 ? pal.weak_text : sign;
  // The box is passed as left, top, right and bottom edges, unlike `rect`, which is x, y, width
  // and height. For a 200 wide tile at (0, 0) it runs from 100 to 192 across and from 58 to 80
  // down.
  macro_sparkline(p, {r - 8 - 0.46f * w, b - 34, r - 8, b - 12}, g.trail, spark, pal);
  // A long level or label never runs into the next tile.
  macro_clip_ops(p, first, rect);
  // The lines after this one adjust `p.hits.back()`, so no other hit may be added between them and
  // this call.
  p.hit(overview_link(d.opens), rect, market_gauge_tooltip(d, g, c));
  p.hits.back().tooltip_width = 360;
  p.hits.back().tooltip_heading = true;
  p.hits.back().hand = true;
  macro_link_control(p, d.label);  // Tab reaches the tile and Enter or Space opens, as a click does
  return kH;
}

}  // namespace

// Fits as many columns as the width allows, then stretches the tiles to fill it. With width 1000
// and 7 known gauges: floor(1008 / 184) = 5 columns, and (1000 - 32 - 2) / 5 = 193.2 per tile.
// With 2 known gauges there are 2 columns, and 495 is cut to 280.
GaugeLayout gauge_layout(float width, size_t known) {
  GaugeLayout out;
  const double c = std::floor((double(width) + 8) / 184);
  // A negative or NaN width gives no columns here, since converting such a double to size_t would
  // be undefined. The count is raised to 1 below, which also keeps the division for the tile width
  // away from zero.
  size_t cols = c > 0 ? size_t(c) : 0;
  cols = std::min(cols, std::max<size_t>(known, 1));
  out.columns = std::max<size_t>(cols, 1);
  // The 2 points held back keep rounding from pushing the last tile over the width, which would
  // make FlowRow wrap it onto a new line.
  const double w = (double(width) - 8 * double(out.columns - 1) - 2) / double(out.columns);
  // The lower bound takes effect only below a width of 172, where the single tile keeps 170 points
  // and is wider than the space given.
  out.tile_width = float(std::clamp(w, 170.0, 280.0));
  return out;
}

// Exact, case-sensitive lookup. An empty answer means the gauge is neither counted for the layout
// nor drawn.
std::optional<GaugeDescriptor> gauge_descriptor(std::string_view name) {
  for (const GaugeRow& g : kGauges)
    if (g.name == name) return g.d;
  return std::nullopt;
}

// Shortens the units that have a common sign; another unit comes back unchanged, so a new one
// still shows its full name.
std::string unit_short_label(std::string_view unit) {
  if (unit == "percent" || unit == "percentage points") return "%";
  if (unit == "index points") return "pts";
  if (unit == "USD per barrel") return "$";
  return std::string(unit);
}

// Stale means strictly older than the limit: an observation exactly 6 days old still passes.
// "Financial conditions" gets 18 days. With a reference of 0, which overview_page passes while
// there is no snapshot, the age of a period after 1970 is negative and the badge stays off.
bool gauge_is_stale(const MacroGauge& g, int64_t reference_ns) {
  const int64_t limit = (g.row.label == "Financial conditions" ? 18 : 6) * kNsPerDay;
  return reference_ns - g.row.last_period > limit;
}

// Gives more detail than the tile: four decimals and the full unit name. The percentile is stored
// as a fraction, so 0.87 prints as 87. Without a change value, the reason stands in its place.
std::string market_gauge_tooltip(const GaugeDescriptor& d, const MacroGauge& g, const GaugeChange& c) {
  const std::string change =
      c.value ? macro_format("{:+.4f} {}", *c.value, c.unit) : macro_format("Unavailable ({})", c.reason);
  return macro_format(
      "{}\n{}\nLevel {:.4f} {} observed {}\nPercentile {:.0f}th of the last {}\nChange: {}\n"
      "Source: {} (recorded lake)\nClick: open {}",
      d.label, d.help, g.row.last_value, g.row.unit, macro_date_text(g.row.last_period), g.row.percentile * 100,
      core::count_text(g.row.count, "recorded observation"), change, g.row.label, macro_rail_name(d.opens));
}

float market_gauges_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                         const MacroPalette& pal) {
  if (d.gauges.empty())
    return macro_unavailable_wrapped(p, x, y, width, d.lake_pending ? kLoadingLake : "no gauge series are recorded.",
                                     pal);
  // The layout needs the number of drawable tiles before the first is placed; counting gauges
  // without a descriptor would reserve columns that stay empty.
  size_t known = 0;
  for (const MacroGauge& g : d.gauges) known += gauge_descriptor(g.row.label).has_value();
  const GaugeLayout layout = gauge_layout(width, known);
  FlowRow row{x, y, width, 8, 8};
  for (size_t i = 0; i < d.gauges.size(); ++i) {
    const std::optional<GaugeDescriptor> desc = gauge_descriptor(d.gauges[i].row.label);
    if (!desc) continue;
    // Static because `c` below refers to it. Changes are paired with gauges by index, and a list
    // shorter than the gauges falls back to this entry.
    static const GaugeChange kNone{std::nullopt, "", "no change recorded"};
    const GaugeChange& c = i < d.gauge_changes.size() ? d.gauge_changes[i] : kNone;
    const auto at = row.place(layout.tile_width, 92);
    gauge_tile(p, at[0], at[1], layout.tile_width, *desc, d.gauges[i], c, d.reference_ns, pal);
  }
  return row.height();
}

float sectors_now_body(MacroPainter& p, float x, float y, float width, const OverviewData& d, const MacroPalette& pal) {
  if (!d.book) return macro_unavailable_wrapped(p, x, y, width, kLoadingLake, pal);
  const std::vector<macro::PriceEntry>& entries = d.book->entries;
  // Also true for a book with no entries, so an empty book gets the same message.
  if (std::none_of(entries.begin(), entries.end(), [](const macro::PriceEntry& e) { return e.has_close; }))
    return macro_unavailable_wrapped(p, x, y, width, "no sector ETF closes are recorded.", pal);
  // Three equal columns with 8 points between them: at width 920 each is 300 wide and they start
  // at 0, 308 and 616. Below 620 the columns stay at 200.
  const float cw = std::max((width - 20) / 3, 200.0f);
  // The number is the period index. It selects the lists here and travels in the hit ids, from
  // which overview_page_click reads it back.
  constexpr std::pair<std::string_view, size_t> kColumns[] = {{"1 week", 1}, {"1 month", 2}, {"3 months", 3}};
  float tallest = 0;
  for (size_t c = 0; c < 3; ++c) {
    const auto [title, period] = kColumns[c];
    // The ticker part of this id is left empty, which overview_page_click takes as opening the
    // page with no sector selected.
    const float cx = x + float(c) * (cw + 8);  // the toolkit's spacing across
    // Items of the column are placed one under the other, the toolkit's spacing down
    // (kLineGap) after each; the column ends at the bottom of its last item.
    overview_link_label(p, cx, y, title, 14.5f, macro_format("overview:sector::{}", uint64_t(period)),
                        "Open SECTORS at this period", pal);
    // `h` is where the next item starts and `bottom` is where the last one ended, both relative to
    // `y`.
    float bottom = macro_line_height(14.5f), h = bottom + kLineGap;
    const LeadersLaggards lists = sector_period_lists(entries, period);
    // Bars are scaled per column by its largest absolute return, but by no less than 0.5%. With
    // +4% and -2% the bars are full and half length; if the largest move is 0.1%, its bar is a
    // fifth. NaN returns are left out of the scale.
    double scale = 0.005;
    for (const auto* list : {&lists.leaders, &lists.laggards})
      for (const auto& [t, r] : *list)
        if (!std::isnan(r)) scale = std::max(scale, std::fabs(r));
    auto row = [&](const std::string& ticker, double r, std::string_view list) {
      bottom =
          h + macro_bar_row(p, cx, y + h, cw, std::min(std::fabs(r) / scale, 1.0), r >= 0 ? pal.green : pal.orange,
                            ticker, macro_format("{:+.1f}%", r * 100), 52, pal,
                            macro_format("overview:sector:{}:{}", ticker, uint64_t(period)),
                            macro_format("{}: {:+.2f}% price return. Click for the detail card.", ticker, r * 100));
      h = bottom + kLineGap;
      // Relies on macro_bar_row having just added the hit of this row.
      p.hits.back().hand = true;
      // Tab reaches the row and Enter or Space opens its sector, as a click does; a sector
      // can stand among both the leaders and the laggards, so the list is in its name.
      macro_link_control(p, macro_format("{} {} {}", ticker, title, list));
    };
    for (const auto& [t, r] : lists.leaders) row(t, r, "leading");
    h += 2;
    bottom = std::max(bottom, h);
    // Walked from the back, so the last entry of the list stands directly under the leaders.
    for (auto it = lists.laggards.rbegin(); it != lists.laggards.rend(); ++it) row(it->first, it->second, "lagging");
    tallest = std::max(tallest, bottom);
  }
  float h = tallest + kLineGap;
  h += macro_paint_wrapped(p, x, y + h, width,
                           "Top three and bottom three of 11 for each period. Price return, dividends excluded.",
                           kSmallPt, pal.weak_text);
  return h;
}

float overview_freshness_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                              const MacroPalette& pal) {
  if (d.freshness.empty())
    return macro_unavailable_wrapped(p, x, y, width, d.lake_pending ? kLoadingLake : "the lake holds no series.", pal);
  constexpr std::array<std::string_view, 5> kHead = {"Source", "Status", "Newest observation",
                                                     "Last pulled into the lake", "Series"};
  // The texts are built first because a column's width depends on all its cells. Rows keep the
  // order of `d.freshness`, which lets the paint loop use one index for both.
  std::vector<std::array<std::string, 5>> cells;
  for (const SourceFreshness& f : d.freshness)
    cells.push_back({f.source, std::string(freshness_status(f).first),
                     freshness_cell_text(f.newest_observation, d.reference_ns),
                     freshness_cell_text(f.last_pulled, d.reference_ns), macro_format("{}", f.series)});
  std::array<float, 5> col{};
  // The header and the source names are strong.
  for (size_t c = 0; c < 5; ++c) col[c] = p.measure(kHead[c], kBodyPt, FontFamily::Strong);
  // The status cell is painted as a badge, so it is measured at badge size with 14 points added
  // for the room around the text.
  for (const auto& row : cells)
    for (size_t c = 0; c < 5; ++c)
      col[c] = std::max(col[c], c == 1   ? p.measure(row[c], kBadgeTextPt, FontFamily::Proportional) + 14
                                : c == 0 ? p.measure(row[c], kBodyPt, FontFamily::Strong)
                                         : p.measure(row[c], kBodyPt, FontFamily::Proportional));
  const float row_h = macro_line_height(kBodyPt);
  float h = 0, cx = x;
  for (size_t c = 0; c < 5; ++c) {
    p.text(cx, y, kHead[c], kBodyPt, pal.weak_text, FontFamily::Strong);
    cx += col[c] + 18;
  }
  h += row_h + 6;
  for (size_t r = 0; r < cells.size(); ++r) {
    const SourceFreshness& f = d.freshness[r];
    cx = x;
    for (size_t c = 0; c < 5; ++c) {
      if (c == 0) {
        overview_link_label(p, cx, y + h, cells[r][c], kBodyPt, overview_link(MacroPage::Data), "Open DATA", pal);
      } else if (c == 1) {
        const auto [bw, bh] = macro_tone_badge(p, cx, y + h, cells[r][c], freshness_status(f).second, pal);
        p.hit(macro_format("overview:fresh:{}", f.source), {cx, y + h, bw, bh},
              macro_format("{} of {} series later than their normal publication delay; {} more than three times "
                           "later.",
                           f.late, f.series, f.very_late));
      } else {
        p.text(cx, y + h, cells[r][c], kBodyPt, pal.text);
      }
      cx += col[c] + 18;
    }
    h += row_h + 6;
  }
  // Takes off the gap that the loop added after the last row.
  return h - 6;
}

}  // namespace qx::macro_ui
