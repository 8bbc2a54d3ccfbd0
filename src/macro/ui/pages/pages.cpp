/*
 * Paints the bodies of the Macro pages and applies the clicks made on them. Drawing starts at
 * macro_page_body, which picks a page from the tab state; painters work down a running y and
 * return the height they used, so a caller places the next part by adding it. A card's frame is
 * slipped in beneath its contents afterwards. Clicks take the other path: hits registered while
 * painting carry string ids, and macro_page_click turns such an id into a state change that the
 * next draw reads. Pages that depend on workers poll them before painting, so a finished result
 * shows in the same frame.
 */
#include "macro/ui/pages/pages.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include "core/utf8.hpp"
#include "macro/ui/kit/text.hpp"

#include "macro/core/dates.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/pages/calendar/calendar.hpp"
#include "macro/ui/pages/glossary.hpp"
#include "macro/ui/pages/graph/page.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/pages/options/options_page.hpp"
#include "macro/ui/pages/overview/overview.hpp"
#include "macro/ui/pages/quotes/quotes_page.hpp"
#include "macro/ui/pages/regime/regime.hpp"
#include "macro/ui/pages/risk/risk.hpp"
#include "macro/ui/pages/sectors/sectors.hpp"
#include "macro/ui/pages/world/world.hpp"
#include "macro/ui/quotes/gate.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/workers/provenance.hpp"
#include "news/tags.hpp"

namespace qx::macro_ui {
namespace {

// A card frame painted under the shapes from `first` on (their height is known only
// once they are painted).
void frame_under(MacroPainter& p, size_t first, std::array<float, 4> rect, const MacroPalette& pal) {
  // The frame is painted into a painter of its own and then spliced in at `first`, so it lies
  // below the contents while keeping its own order. The splice moves each op from `first` on, so
  // an op index above `first` that was saved earlier no longer points at the same shape.
  MacroPainter frame;
  macro_card_frame(frame, rect, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
}

constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr float kTitlePt = 15.5f;
// Rows of the recorded series in view: as many whole rows as fit 300 pt.
constexpr float kSeriesRowPitch = 30.0f;  // a row and the page's item spacing (6) under it
// At a pitch of 30 this is exactly ten rows, so an unscrolled list does not end in a cut row.
constexpr float kSeriesAreaMax = 300.0f;
constexpr float kSeriesItemGap = 8.0f;  // the toolkit's spacing between items of a row
// Used both to look up the kept offset in scroll_y and as the id given to macro_vscroll_end; the
// two must agree or the list would lose its scroll position.
constexpr std::string_view kSeriesScrollArea = "series_rows";
// Further load notes are folded into a single counted line, so a lake with many faults cannot push
// the series list far down the card.
constexpr size_t kFaultsShown = 6;
constexpr float kSeriesRowHeight = 24.0f;
constexpr std::string_view kRecordedUnitsNote =
    "Values use each series' dictionary unit; hover for evidence class, quality flags and batch. Latest-vintage rows "
    "(FRED history) are revision-biased and are not a true as-of.";
constexpr std::string_view kFrameWorkTip =
    "CPU time inside the Macro draw: layout and shape building. It excludes tessellation, GPU and presentation. 60 fps "
    "needs the whole frame under 16.7 ms.";
constexpr std::string_view kDrawIntervalTip =
    "Includes idle pacing (the tab repaints every 100 ms when nothing changes).";

// Paints one card at `y`: its title, then what `body` paints below it at the card's
// inner left; answers the card's height. The frame goes under the contents.
float card(MacroPainter& p, float y, float width, std::string_view title, const MacroPalette& pal,
           const std::function<float(MacroPainter&, float x, float y, float inner)>& body, std::string_view help = {}) {
  // Must be taken before the title is painted: everything from this index on ends up above the
  // frame.
  const size_t first = p.ops.size();
  float cy = y + kCardMargin;
  if (!title.empty()) {
    const float tw = p.text(kCardMargin, cy, title, kTitlePt, pal.text, FontFamily::Strong);
    // The ring's id is built from the title, so cards with help on the same page need different
    // titles to keep their ids apart.
    if (!help.empty()) macro_help_ring(p, kCardMargin + tw + 8, cy + 2, macro_format("help:{}", title), help, pal);
    // The section heading's 4 points of space, as on every Macro page.
    cy += macro_line_height(kTitlePt) + 4;
  }
  // The body gets an absolute y but returns a relative height, so cy stays absolute and the card's
  // start has to be subtracted below.
  cy += body(p, kCardMargin, cy, width - 2 * kCardMargin);
  const float h = cy + kCardMargin - y;
  frame_under(p, first, {0, y, width, h}, pal);
  return h;
}

float small(MacroPainter& p, float x, float y, float w, std::string_view t, const MacroPalette& pal) {
  return macro_paint_wrapped(p, x, y, w, t, kSmallPt, pal.weak_text);
}

std::string ms_text(std::optional<double> v) {
  return v ? macro_format("{:.0f} ms", *v) : std::string("-");
}

// Labels and controls laid left to right that wrap onto a new line when the card is
// narrow; each line is as tall as a control, its items centred on its middle, the
// page's item spacing between items and between lines.
struct WrapRow {
  // The painter must stay the first member: line_h is initialised from p.button_height, and
  // members are initialised in declaration order. The later x and y are offsets from x0 and y0,
  // not page coordinates.
  MacroPainter& p;
  float x0, y0, width;
  float x = 0, y = 0;
  float line_h = std::max(macro_line_height(kBodyPt), p.button_height);
  void place(float w) {
    // The test for x > 0 keeps an item wider than the whole row on its current empty line; without
    // it such an item would leave a blank line above itself. With a width of 300 and x at 250, an
    // item 80 wide would reach 330, so it starts the next line.
    if (x > 0 && x + w > width) {
      x = 0;
      y += line_h + kLineGap;
    }
  }
  void label(std::string_view t, const MacroPalette& pal, std::string_view tooltip = {}, std::string_view id = {}) {
    const float w = p.measure(t, kBodyPt, FontFamily::Proportional);
    place(w);
    // Centred as the toolkit centres a label on a control's frame: its glyphs are the
    // font's size tall, so that it reads on one line with the check box's label.
    p.text(x0 + x, y0 + y + (line_h - kBodyPt) / 2, t, kBodyPt, pal.text);
    // The hover area spans the whole line height rather than just the glyphs. The id matters only
    // together with a tooltip, since a label without one registers no hit.
    if (!tooltip.empty()) p.hit(std::string(id), {x0 + x, y0 + y, w, line_h}, std::string(tooltip));
    x += w + kItemGapX;
  }
  // The toolkit's check box.
  void check_box(std::string_view t, bool on, std::string id) {
    place(macro_check_box_width(p, t));
    x += macro_check_box(p, x0 + x, y0 + y + (line_h - p.button_height) / 2, t, on, std::move(id))[0] + kItemGapX;
  }
  // y is the top of the last line, so its height is added once more; a row with nothing in it
  // still counts as one line.
  float height() const { return y + line_h; }
};

float frame_timer_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s,
                       const MacroPalette& pal) {
  // The 4 points above the row are added again in the returned height; the two have to change
  // together.
  WrapRow row{p, x, y + 4, inner};
  const std::vector<double> work = s.draw_times_ms.copy(), interval = s.frame_intervals_ms.copy(),
                            merge = s.merge_times_ms.copy();
  const FrameStats a = frame_stats(work), b = frame_stats(interval), c = frame_stats(merge);
  if (a.count > 0)
    row.label(macro_format("Frame work p50 {:.2f} ms | p99 {:.2f} ms | max {:.2f} ms (last {})", a.p50, a.p99, a.max,
                           core::count_text(a.count, "draw")),
              pal, kFrameWorkTip, "tip:frame_work");
  else
    row.label("Frame work: collecting", pal);
  if (b.count > 0)
    row.label(macro_format("| draw interval p50 {:.1f} ms", b.p50), pal, kDrawIntervalTip, "tip:interval");
  row.check_box("Repaint every frame", s.repaint_every_frame, "data:repaint_every_frame");
  if (c.count > 0)
    row.label(macro_format("| factor recompute p50 {:.3f} ms, p99 {:.3f} ms ({}, {})", c.p50, c.p99,
                           core::count_text(c.count, "batch", "batches"), core::count_text(s.rows_merged, "row")),
              pal);
  // All three are needed, because both optional times are dereferenced below: the snapshot may be
  // loaded before a populated frame has been timed, and until then the line reads as loading.
  if (s.snapshot && s.first_snapshot_ms && s.first_drawn_ms) {
    const LakeSnapshot& snap = *s.snapshot;
    row.label(macro_format("| cold start: data ready {:.0f} ms, first populated frame {:.0f} ms after open (worker "
                           "{:.0f} ms: reads {:.0f}, book {:.0f}, wall {:.0f}, regime {:.0f})",
                           *s.first_snapshot_ms, *s.first_drawn_ms, snap.total_ms, snap.read_ms, snap.book_ms,
                           snap.wall_ms, snap.regime_ms),
              pal);
  } else {
    row.label("| cold start: loading", pal);
  }
  return 4 + row.height();
}

float freshness_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s, const MacroPalette& pal) {
  const int64_t ref = s.snapshot ? s.snapshot->as_of_ns : 0;
  // Six columns, each as wide as its widest cell plus 18 points; rows 6 points apart.
  std::vector<std::array<std::string, 6>> cells;
  // The header is row 0 of the table, which is why the painting loop below finds the source of row
  // r at s.freshness[r - 1].
  cells.push_back({"Source", "Status", "Newest observation", "Last pulled", "Series", "Late / very late"});
  for (const SourceFreshness& f : s.freshness)
    cells.push_back({f.source, std::string(freshness_status(f).first), freshness_cell_text(f.newest_observation, ref),
                     freshness_cell_text(f.last_pulled, ref), macro_format("{}", f.series),
                     macro_format("{} / {}", f.late, f.very_late)});
  // The header and the source names are strong.
  const auto face = [&](size_t r, size_t c) {
    return r == 0 || c == 0 ? FontFamily::Strong : FontFamily::Proportional;
  };
  // Widths are measured over all rows before anything is painted, so that the columns line up. The
  // face used for measuring has to match the one used for painting, hence the shared lambda.
  std::array<float, 6> col{};
  for (size_t r = 0; r < cells.size(); ++r)
    for (size_t c = 0; c < 6; ++c) {
      // Status cells are painted as badges, so they are measured at the badge's text size with 14
      // points added around the text. The header of that column is plain text and is measured like
      // the others.
      const float w = c == 1 && r != 0 ? p.measure(cells[r][c], kBadgeTextPt, FontFamily::Proportional) + 14
                                       : p.measure(cells[r][c], kBodyPt, face(r, c));
      col[c] = std::max(col[c], w);
    }
  const float row_h = macro_line_height(kBodyPt) + 6;
  float h = 0;
  for (size_t r = 0; r < cells.size(); ++r) {
    float cx = x;
    for (size_t c = 0; c < 6; ++c) {
      if (r == 0)
        p.text(cx, y + h, cells[r][c], kBodyPt, pal.weak_text, FontFamily::Strong);
      else if (c == 1)
        macro_tone_badge(p, cx, y + h, cells[r][c], freshness_status(s.freshness[r - 1]).second, pal);
      else
        p.text(cx, y + h, cells[r][c], kBodyPt, pal.text, face(r, c));
      cx += col[c] + 18;
    }
    h += row_h;
  }
  (void)inner;
  // Takes off the 6 points under the last row. The header row is there even without sources, so
  // the result cannot become negative.
  return h - 6;
}

float recorded_series_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s,
                           const MacroPalette& pal) {
  if (!s.snapshot) {
    p.text(x, y, "No lake snapshot loaded yet.", kBodyPt, pal.text);
    return macro_line_height(kBodyPt);
  }
  const LakeSnapshot& snap = *s.snapshot;
  float h = 0;
  h += small(p, x, y + h, inner,
             macro_format("Loaded lake: {} | recorded as-of {}", snap.lake_root, timestamp_text(snap.as_of_ns)), pal) +
       kLineGap;
  h += small(p, x, y + h, inner, kRecordedUnitsNote, pal) + kLineGap;
  const VixChange& vix = snap.vix_change;
  if (vix.available) {
    p.text(x, y + h, vix.text, kBodyPt, pal.text);
    p.hit("tip:vix_change",
          {x, y + h, p.measure(vix.text, kBodyPt, FontFamily::Proportional), macro_line_height(kBodyPt)}, vix.detail);
    h += macro_line_height(kBodyPt) + kLineGap;
  } else {
    h += macro_unavailable_line(p, x, y + h, vix.text, pal) + kLineGap;
  }
  h += small(p, x, y + h, inner,
             macro_format("{} series | {} in {} | lake load and aggregation {:.1f} ms", snap.series.size(),
                          core::count_text(snap.stored_rows, "stored row"), core::count_text(snap.files, "file"),
                          snap.total_ms),
             pal) +
       kLineGap;
  // With nine notes, six are painted here and the line below counts the other three.
  for (size_t i = 0; i < snap.notes.size() && i < kFaultsShown; ++i)
    h += macro_unavailable_line(p, x, y + h, snap.notes[i], pal) + kLineGap;
  if (snap.notes.size() > kFaultsShown) {
    p.text(x, y + h, "... and " + core::count_text(snap.notes.size() - kFaultsShown, "more fault"), kBodyPt, pal.text);
    h += macro_line_height(kBodyPt) + kLineGap;
  }
  if (snap.series.empty()) {
    h += macro_paint_wrapped(
        p, x, y + h, inner,
        macro_format("No recorded data at {}. Import a source with qx-macro, then reload the lake.", snap.lake_root),
        kBodyPt, pal.text);
    h += kLineGap;
  }
  {
    // The search row: the label, the text field's slot and, while there is a search
    // text, "clear".
    const float ym = y + h + kFieldRowHeight / 2;
    const float lw = macro_text_anchored(p, x, ym, "Find a series", kBodyPt, pal.text, 0, FontFamily::Strong);
    const float fx = x + lw + 8;
    // Only the field's rectangle is registered here and nothing is painted for it.
    // macro_page_click accepts this id without changing any state.
    p.hit(std::string(kSeriesFilterField), {fx, y + h, kSeriesFilterWidth, kFieldRowHeight});
    if (!s.series_filter.empty()) {
      macro_standard_button(p, fx + kSeriesFilterWidth + 8, ym - p.button_height / 2, "clear", "data:series_clear");
    }
    h += kFieldRowHeight + kLineGap;
  }
  // Holds positions in snap.series, not copies of rows, so it is valid only for this snapshot and
  // is rebuilt on each draw.
  const std::vector<size_t> keep = recorded_series_filter(snap, s.series_filter);
  h += small(p, x, y + h, inner, macro_format("{} of {} shown", keep.size(), snap.series.size()), pal) + kLineGap;
  // A scroll area at most 300 pt high; only the rows in view are laid out, each 24 pt
  // plus the page's 6 pt item spacing, so the extent is the matching rows times 30 pt.
  const float content = float(keep.size()) * kSeriesRowPitch;
  // A short list shrinks the area to its own height; with no match it is zero and the row loop
  // below does not run.
  const float view_h = std::min(content, kSeriesAreaMax);
  const auto kept = s.options.scroll_y.find(kSeriesScrollArea);
  // The kept offset can be too large once the search has shortened the list. Forty rows are 1200
  // points high and allow an offset of up to 900; if a search leaves twelve, the content is 360
  // and the offset is pulled back to 60. The inner max keeps the upper bound from going below
  // zero, which clamp requires.
  const float offset =
      std::clamp(kept == s.options.scroll_y.end() ? 0.0f : kept->second, 0.0f, std::max(0.0f, content - view_h));
  // Room for the scroll bar is taken from the width only when the rows do not all fit.
  const float area_w = content > view_h ? inner - kScrollBarGap - kScrollBarHeight : inner;
  const VScrollArea area = macro_vscroll_begin(p, x, y + h, area_w, kSeriesAreaMax, offset);
  // Rounds down while the end rounds up, so rows cut by either edge are still painted. An offset
  // of 45 with a view of 300 gives first 1 and end 12, that is rows 1 to 11.
  const size_t first = size_t(offset / kSeriesRowPitch);
  const size_t end = std::min(keep.size(), size_t(std::ceil((offset + view_h) / kSeriesRowPitch)));
  for (size_t n = first; n < end; ++n) {
    const RecordedSeriesRow& r = snap.series[keep[n]];
    // The position comes from the row's place in the whole filtered list, not from the first row
    // painted, so skipping rows does not move the others.
    const float ry = area.top() + float(n) * kSeriesRowPitch, ym = ry + kSeriesRowHeight / 2;
    // One row, left to right, each item centred on the row's middle.
    float cx = x;
    const std::array<float, 2> badge =
        macro_tone_badge(p, cx, ym - (macro_line_height(kBadgeTextPt) + 2) / 2, r.source, MacroTone::Muted, pal);
    cx += badge[0] + kSeriesItemGap;
    cx += macro_text_anchored(p, cx, ym, r.name, kBodyPt, pal.text, 0, FontFamily::Strong) + kSeriesItemGap;
    const std::string tip = r.card.empty() ? macro_format("{} / {}", r.source, r.key) : r.card;
    // The id uses the position in the snapshot rather than in the filtered list, so a series keeps
    // its id while the search text changes. The value, unit and count of a row share this id and
    // the same hover text.
    const std::string id = macro_format("series:{}", keep[n]);
    for (const auto& [text, colour] : {std::pair{macro_value_text(r.latest), pal.text}, std::pair{r.unit, pal.text},
                                       std::pair{macro_format("n={}", r.rows), pal.weak_text}}) {
      const float w = macro_text_anchored(p, cx, ym, text, kBodyPt, colour, 0);
      p.hit(id, {cx, ry, w, kSeriesRowHeight}, tip);
      cx += w + kSeriesItemGap;
    }
  }
  // Receives the height of all matching rows, not just the painted ones, so that the scroll range
  // covers the rows that were skipped.
  h += macro_vscroll_end(p, area, std::string(kSeriesScrollArea), content).height;
  return h;
}

// Badges and a small detail on one row; answers the row height.
float finding_row(MacroPainter& p, float x, float y, float inner, std::string_view title, MacroTone tone,
                  std::string_view detail, const MacroPalette& pal) {
  const std::array<float, 2> b = macro_tone_badge(p, x, y, title, tone, pal);
  // The detail wraps in what the badge leaves of the width. It starts 2 points lower than the
  // badge, and those 2 points are counted again in the row height.
  const float h = macro_paint_wrapped(p, x + b[0] + 8, y + 2, inner - b[0] - 8, detail, kSmallPt, pal.weak_text);
  return std::max(b[1], h + 2);
}

float schwab_compare_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s,
                          const MacroPalette& pal) {
  float h = 4;
  const std::array<float, 2> a = macro_tone_badge(p, x, y + h, "YAHOO IS PRIMARY", MacroTone::Info, pal);
  const std::array<float, 2> b = macro_tone_badge(p, x + a[0] + 8, y + h, "RECORDED 2026-11-02", MacroTone::Muted, pal);
  h += std::max(a[1], b[1]) + 4;
  // The finding rows stand the page's 6 apart; the last is followed by the 6 points
  // above the action row.
  for (const CompareFinding& f : kCompareFindings)
    h += finding_row(p, x, y + h, inner, f.title, f.tone, f.detail, pal) + kLineGap;
  // An engaged receiver means that a comparison is running. The button is greyed here, and
  // macro_page_click checks the same receiver before it starts another one.
  const bool running = s.compare_rx.has_value();
  // Greyed while a comparison runs.
  const auto [w, bh] = macro_standard_button(p, x, y + h, "Recompute from the lake", "data:schwab_compare", !running,
                                             running ? std::string() : std::string(kCompareHover));
  if (running) {
    macro_spinner(p, x + w + 8 + 7, y + h + bh / 2, 7, pal);
    p.text(x + w + 8 + 14 + 8, y + h + (bh - macro_line_height(kSmallPt)) / 2, "comparing on a worker", kSmallPt,
           pal.weak_text);
  }
  h += bh + kLineGap;
  // s.compare has three states: empty before any comparison has ended, an error, or a report. The
  // findings above are constants and stay as they are whichever state this is in.
  if (!s.compare) return h;
  if (!*s.compare) return h + macro_unavailable_line(p, x, y + h, "comparison failed: " + s.compare->error(), pal);
  const CompareReport& r = **s.compare;
  std::string systematic;
  // Joins the symbols as in "ABC 12d, XYZ 3d"; the separator is put before each entry except the
  // first.
  for (const CompareReport::Systematic& e : r.systematic)
    systematic += (systematic.empty() ? "" : ", ") + macro_format("{} {}d", e.symbol, e.days_over_1pct);
  h += macro_paint_wrapped(
      p, x, y + h, inner,
      macro_format("Recomputed now: {}, {}, {} match, {} small offset, {} systematic ({}), {} over 1%; {} s.",
                   core::count_text(r.symbols, "symbol"), core::count_text(r.common_days, "common day"),
                   uint64_t(r.matching.size()), uint64_t(r.small_offset.size()), uint64_t(r.systematic.size()),
                   systematic, core::count_text(r.isolated_days, "isolated day", "isolated days"),
                   macro_format("{:.1f}", r.elapsed_ms / 1000)),
      kBodyPt, pal.text);
  for (const WorstPrint& w : r.worst_prints) {
    h += kLineGap;  // each label under the one before, the page's 6 apart
    p.text(x, y + h,
           macro_format("worst: {} {} Schwab {} vs Yahoo {}", w.symbol, w.date, macro_format("{:.4f}", w.broker_close),
                        macro_format("{:.4f}", w.public_close)),
           kSmallPt, pal.weak_text);
    h += macro_line_height(kSmallPt);
  }
  return h;
}

// A folding section of the Data page: the toolkit's collapsing header in its own look,
// across the card's inner width; a click on it arrives as "block:<key>:0".
float data_section_header(MacroPainter& p, float y, float width, std::string_view title, std::string_view key,
                          bool open) {
  return macro_collapsing_header(p, kCardMargin, y, width - 2 * kCardMargin, title, open,
                                 macro_format("block:{}:0", key), p.button_pt);
}

// The latest change of each declared factor, or why there is none; closed at first.
float factor_vector_section(MacroPainter& p, float y, float width, const MacroTabState& s,
                            const macro::FactorBook& book, const MacroPalette& pal) {
  // When folded, only the header is painted, but the card frame is still drawn around it.
  const bool open = report_block_open(s, "factor_vector", 0);
  const size_t first = p.ops.size();
  float cy = y + kCardMargin;
  cy += data_section_header(p, cy, width, macro_format("Factor vector ({} declared)", book.factor_specs.size()),
                            "factor_vector", open);
  if (open) {
    cy += kLineGap;
    // Indexed by the mode number of a change, so the order of the texts has to follow those
    // numbers.
    static constexpr std::string_view kModes[] = {"recorded as-of", "available as-of (public releases and closes)",
                                                  "LATEST VINTAGE (revision-biased)"};
    // Rows one under the other, the page's item spacing apart; a reason that wraps makes
    // its row taller.
    for (size_t i = 0; i < book.factor_results.size(); ++i) {
      // An outcome holds either a change or a string saying why there is none, so the std::get in
      // the other branch cannot throw.
      const macro::FactorOutcome& f = book.factor_results[i];
      if (i > 0) cy += kLineGap;
      float row_h = std::max(macro_line_height(kMonoPt), 20.0f);
      // One row left to right: the name, then its value or the reason it has none.
      const float vx = kCardMargin + p.text(kCardMargin, cy, f.label, kBodyPt, pal.text, FontFamily::Strong) + 8;
      if (const auto* c = std::get_if<macro::FactorChange>(&f.result)) {
        const std::string value = macro_format("{:+.4f} {}", c->change, lab_unit_text(c->unit));
        p.text(vx, cy, value, kMonoPt, pal.text, FontFamily::Monospace);
        std::string batches = "[";
        // The first id is written without a comma, giving for example "[4, 9]"; a change without
        // batches reads "[]".
        for (size_t b = 0; b < c->batch_ids.size(); ++b) batches += macro_format(b ? ", {}" : "{}", c->batch_ids[b]);
        batches += "]";
        // Only the formula's first line goes into the hover text. Without a line break find
        // returns npos and substr takes the whole string. The view points into the book's string,
        // so it must not outlive this use.
        const std::string_view description = std::string_view(c->formula).substr(0, c->formula.find('\n'));
        // A mode number above 2 is shown with the last text instead of reading past the end of the
        // array.
        p.hit(macro_format("tip:factor:{}", i), {vx, cy, p.measure(value, kMonoPt, FontFamily::Monospace), row_h},
              macro_format("{}\nn={} window {} to {}\nas of {} ({})\nbatches {}", description, c->observations,
                           timestamp_text(c->previous_period_start), timestamp_text(c->last_period_start),
                           timestamp_text(c->cutoff), kModes[std::min<size_t>(c->mode, 2)], batches));
      } else {
        // The width is what remains up to the card's inner right edge, but at least 40 points:
        // after a very long label the reason runs past the edge rather than being wrapped at a
        // zero or negative width.
        row_h = std::max(row_h, macro_paint_wrapped(p, vx, cy, std::max(40.0f, width - kCardMargin - vx),
                                                    std::get<std::string>(f.result), kBodyPt, rgba(255, 255, 0)));
      }
      cy += row_h;
    }
  }
  const float h = cy + kCardMargin - y;
  frame_under(p, first, {0, y, width, h}, pal);
  return h;
}

// The wall's section: a folding title with the number of rows loaded, the header note
// and the tiles.
float series_wall_section(MacroPainter& p, float y, float width, const MacroTabState& s, const MacroPalette& pal) {
  const bool open = report_block_open(s, "series_wall", 0);
  const size_t first = p.ops.size();
  float cy = y + kCardMargin;
  // Counts all the rows that are loaded; the limit set by the slider only affects how many are
  // drawn below.
  cy += data_section_header(p, cy, width, macro_format("Series wall ({} loaded)", uint64_t(s.wall.size())),
                            "series_wall", open);
  if (open) {
    cy += kLineGap;
    // The header row: "Series drawn", the slider's slot, then the note, which goes on
    // the next line when it does not fit beside them.
    const float inner = width - 2 * kCardMargin, ym = cy + kFieldRowHeight / 2;
    const float lw = macro_text_anchored(p, kCardMargin, ym, "Series drawn", kBodyPt, pal.text, 0);
    const float sx = kCardMargin + lw + 8;
    // As with the series search, this only registers the slider's rectangle.
    p.hit(std::string(kWallLimitField), {sx, cy, kWallLimitWidth, kFieldRowHeight});
    const float nx = sx + kWallLimitWidth + 8;
    // The row's lines, and the row and the tiles under it, stand the page's item spacing apart.
    if (nx + p.measure(kWallNote, kBodyPt, FontFamily::Proportional) <= kCardMargin + inner) {
      macro_text_anchored(p, nx, ym, kWallNote, kBodyPt, pal.weak_text, 0);
      cy += kFieldRowHeight + kLineGap;
    } else {
      cy += kFieldRowHeight + kLineGap;
      cy += macro_paint_wrapped(p, kCardMargin, cy, inner, kWallNote, kBodyPt, pal.weak_text) + kLineGap;
    }
    cy += series_wall_draw(p, kCardMargin, cy, width - 2 * kCardMargin, s.wall, s.wall_limit, pal);
  }
  const float h = cy + kCardMargin - y;
  frame_under(p, first, {0, y, width, h}, pal);
  return h;
}

// Takes the state mutable because it collects the comparison's result. That happens before the
// first card is painted, so the button and the report below agree on whether it has ended.
float data_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // The comparison's answer, taken in without waiting.
  std::optional<CompareMessage> got;
  // Ready stores the worker's message, which may itself be an error. Waiting touches nothing, so
  // an earlier comparison stays visible while a new one runs.
  switch (macro_worker_poll(s.compare_rx, got)) {
    case PollOutcome::Ready:
      s.compare = std::move(got);
      break;
    case PollOutcome::Disconnected:
      // A worker that ended without a message is stored as an error too, so the card says so
      // instead of showing no outcome.
      s.compare = std::unexpected(std::string(kCompareEnded));
      break;
    case PollOutcome::Waiting:
      break;
  }
  float y = 0;
  // The bodies capture by reference, which holds only because card calls them before it returns;
  // they must not be kept for later.
  y += card(
      p, y, width, "Frame timer and load", pal,
      [&](MacroPainter& q, float x, float cy, float in) { return frame_timer_body(q, x, cy, in, s, pal); },
      "How long the Macro tab spends drawing and how long the lake took to load. 60 fps needs the whole frame under "
      "16.7 ms.");
  y += kCardGap;
  y += card(p, y, width, "Freshness by source", pal,
            [&](MacroPainter& q, float x, float cy, float in) { return freshness_body(q, x, cy, in, s, pal); });
  y += kCardGap;
  y += card(
      p, y, width, "Schwab daily bars versus Yahoo (comparison)", pal,
      [&](MacroPainter& q, float x, float cy, float in) { return schwab_compare_body(q, x, cy, in, s, pal); },
      "Schwab and Yahoo both supply daily closes. Yahoo stays the primary price source for every pane; this card only "
      "shows how far Schwab agrees with it, so the owner can decide per symbol. The Schwab bars are a very large "
      "partition that the start-up snapshot does not open.");
  y += kCardGap;
  y += card(
      p, y, width, "Recorded series", pal,
      [&](MacroPainter& q, float x, float cy, float in) { return recorded_series_body(q, x, cy, in, s, pal); },
      "Every series in the lake with its latest value. Hover a row for the source, checksum, vintage, quality flags "
      "and sample size.");
  // The gap appears twice on purpose: once to place the section and once to move y past it, since
  // the section returns only its own height. Without a book neither the section nor its gap is
  // added.
  if (s.book) y += kCardGap + factor_vector_section(p, y + kCardGap, width, s, *s.book, pal);
  if (!s.wall.empty()) y += kCardGap + series_wall_section(p, y + kCardGap, width, s, pal);
  return y;
}

}  // namespace

// y grows downwards, so the open mark is a chevron whose tip at y + 11 lies below its ends at y +
// 6, while the closed one has its tip to the right at x + 8.
void macro_fold_mark(MacroPainter& p, float x, float y, bool open, const MacroPalette& pal) {
  if (open)
    p.line({{x + 1, y + 6}, {x + 5, y + 11}, {x + 9, y + 6}}, pal.weak_text, 1.5f);
  else
    p.line({{x + 3, y + 3}, {x + 8, y + 8}, {x + 3, y + 13}}, pal.weak_text, 1.5f);
}

float lab_note(MacroPainter& p, float width, const MacroPalette& pal) {
  return small(p, 0, 0, width, kLabNote, pal);
}

float lab_explore_report(MacroPainter& p, const MacroTabState& s, float y, float width, const MacroPalette& pal) {
  // The last text argument is the key of this report's fold states. report_open_count has no entry
  // of its own for it, so the first two blocks start open.
  return text_card_view(p, y, width, s, s.lab.explore.part, "lab_explore_block", pal);
}

float lab_replay_body(MacroPainter& p, const MacroTabState& s, float y, float width, const MacroPalette& pal) {
  const float h = macro_paint_wrapped(p, 0, y, width, kReplayNote, kBodyPt, pal.text) + kLineGap;
  // The report starts below the note, and its height is added to the note's, so the caller gets
  // the height of both.
  return h + text_card_view(p, y + h, width, s, s.lab.replay.part, "lab_replay_block", pal);
}

// Has to run before the reports are painted, as lab_page does; otherwise a finished job would only
// show in a later frame.
void lab_page_polls(MacroTabState& s) {
  // The catalogue is taken from the root of the loaded snapshot when there is one, so that it
  // describes the same lake as the other pages; before that the configured root is used.
  lab_catalogue_frame(s.lab, macro_lake_done(s), s.snapshot ? s.snapshot->lake_root : s.lake_root, s.spawn,
                      s.lab_catalog_job);
  lab_slot_poll(s.lab.explore);
  lab_slot_poll(s.lab.replay);
}

namespace {

// The page without its toolkit parts (the sections and their controls): the note and both
// reports.
float lab_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  lab_page_polls(s);
  float y = lab_note(p, width, pal) + kCardGap;
  y += lab_explore_report(p, s, y, width, pal) + kCardGap;
  return y + lab_replay_body(p, s, y, width, pal);
}

float status_row(MacroPainter& p, float y, const AnalysisSlot& slot, const ReportPart& part, std::string_view label,
                 const MacroPalette& pal) {
  // One slot serves both the pools and the signals page. Their buttons therefore share one id, and
  // a run started from either page greys both.
  const bool running = slot.rx.has_value();
  const auto [w, h] = macro_standard_button(p, 0, y, label, "analysis:recompute", !running);
  // The spinner is left out while an earlier result is still on the page; the greyed button is
  // then the only sign of a run.
  if (running && !part.result) macro_spinner(p, w + 16, y + h / 2, 7, pal);
  return h;
}

}  // namespace

// Draws the first `limit` rows as a grid of small line charts and returns the grid's height, which
// is a whole number of tile rows.
float series_wall_draw(MacroPainter& p, float x, float y, float width, std::span<const WallRow> items, uint64_t limit,
                       const MacroPalette& pal) {
  const size_t n = std::min<size_t>(limit, items.size());
  if (n == 0) return 0;
  // A width below one tile is raised to one, so the grid can be wider than the caller asked for
  // but has at least one column.
  const float w = std::max(width, kWallTileW);
  const size_t cols = std::max<size_t>(1, size_t(w / kWallTileW));
  // Division rounded up. A width of three and a half tiles gives 3 columns, and 7 series then take
  // (7 + 2) / 3 = 3 rows, the last with a single tile.
  const size_t rows = (n + cols - 1) / cols;
  const size_t first_op = p.ops.size();
  std::vector<std::array<float, 2>> pts;
  for (size_t k = 0; k < n; ++k) {
    const WallRow& it = items[k];
    const float left = x + kWallTileW * float(k % cols), top = y + kWallTileH * float(k / cols);
    const float bottom = top + kWallTileH;
    const size_t m = it.values.size();
    // A flat series has equal low and high; the tiny floor avoids a division by zero and the line
    // then runs along the bottom of its band.
    const float span = std::max(it.max - it.min, 1.1920929e-7f);
    pts.clear();
    // Needs two points, because m - 1 is the divisor. The band is 60 wide and 20 high: values 2,
    // 3, 4 with low 2 and high 4 land at 3, 33 and 63 from the left and at 14, 24 and 34 above the
    // tile's bottom.
    for (size_t i = 0; i < m && m >= 2; ++i)
      pts.push_back({left + 3 + float(i) * 60 / float(m - 1), bottom - 14 - (it.values[i] - it.min) * 20 / span});
    // A series that ends where it began counts as up. The check on m comes first because front and
    // back are undefined on an empty vector.
    const bool up = m > 0 && it.values.back() >= it.values.front();
    p.line(pts, up ? rgba(90, 190, 130) : rgba(225, 100, 100), 1);
    // The label's bottom-left corner 3 in from the tile's left and 4 up from its bottom.
    p.text(left + 3, bottom - 4 - macro_line_height(9.0f), it.name, 9.0f, pal.weak_text);
    // An empty series reports 0 for both, so its hover text can still be built; the point count
    // beside them tells that there is no data.
    const float first = m ? it.values.front() : 0, last = m ? it.values.back() : 0;
    p.hit(macro_format("wall:{}", uint64_t(k)), {left, top, kWallTileW, kWallTileH},
          macro_format("{}\n{}\nfirst {}, last {}, {}, low {}, high {}", it.name, it.subtitle,
                       macro_format("{:.4f}", double(first)), macro_format("{:.4f}", double(last)),
                       core::count_text(m, "point"), macro_format("{:.4f}", double(it.min)),
                       macro_format("{:.4f}", double(it.max))));
  }
  // A series outside its stored low and high may leave its band, never the wall.
  macro_clip_ops(p, first_op, {x, y, w, kWallTileH * float(rows)});
  return kWallTileH * float(rows);
}

// How many leading blocks of a report start open. For the two sections of the Data page, which
// have only block 0, this is simply open (1) or closed (0).
size_t report_open_count(std::string_view salt) {
  if (salt == "series_wall") return 1;
  if (salt == "factor_vector") return 0;
  if (salt == "pools_block") return 1;
  if (salt == "lab_replay_block") return 4;
  return 2;  // signals and the explorer
}

bool report_block_open(const MacroTabState& s, std::string_view salt, size_t i) {
  // The key has to be spelled exactly as in the click ids after "block:", because that remainder
  // is what macro_page_click stores. A stored choice wins over the default, even when it is
  // closed.
  const auto it = s.blocks_open.find(macro_format("{}:{}", salt, i));
  return it != s.blocks_open.end() ? it->second : i < report_open_count(salt);
}

float text_card_view(MacroPainter& p, float y, float width, const MacroTabState& s, const ReportPart& part,
                     std::string_view salt, const MacroPalette& pal) {
  const float y0 = y;
  // An error does not end the painting: when the part also holds a result, the report follows
  // below the message.
  if (part.error) y += macro_paint_wrapped(p, 0, y, width, *part.error, kBodyPt, kReportErrorColour) + kLineGap;
  if (!part.result) return y - y0;
  p.text(0, y, macro_format("Built in {:.0f} ms.", part.result->build_ms), kBodyPt, pal.text);
  y += macro_line_height(kBodyPt) + kLineGap;
  const float inner = width - 2 * kCardMargin;
  for (size_t i = 0; i < part.result->blocks.size(); ++i) {
    const macro::CardSection& block = part.result->blocks[i];
    const bool open = report_block_open(s, salt, i);
    const size_t first = p.ops.size();
    float cy = y + kCardMargin;
    // The toolkit's collapsing header, its title in the strong face.
    cy += macro_collapsing_header(p, kCardMargin, cy, inner, block.title, open, macro_format("block:{}:{}", salt, i),
                                  kReportTitlePt, FontFamily::Strong);
    if (open) {
      cy += kLineGap;
      // Lines keep the worker's column layout: a long one is never wrapped or cut, the
      // block scrolls sideways instead. The offset is kept under the block's title as well
      // as its place, so a recomputed report with another block there starts at the left.
      const std::string id = macro_format("report:{}:{}:{}", salt, block.title, i);
      const auto kept = s.quotes_view.scroll_x.find(id);
      const HScrollArea area =
          macro_hscroll_begin(p, kCardMargin, cy, inner, kept != s.quotes_view.scroll_x.end() ? kept->second : 0);
      // The lines are painted first and their total height is passed to macro_hscroll_end
      // afterwards; the height that call returns is what moves cy on.
      float ly = cy;
      for (const std::string& line : block.lines) {
        // Each line of the block is shifted by the same offset, which keeps the worker's columns
        // aligned while scrolling.
        p.text(area.x - area.offset, ly, line, kReportLinePt, pal.text, FontFamily::Monospace);
        ly += macro_line_height(kReportLinePt);
      }
      cy += macro_hscroll_end(p, area, id, ly - cy);
    }
    const float h = cy + kCardMargin - y;
    frame_under(p, first, {0, y, width, h}, pal);
    // The 4 points between blocks also follow the last one and are part of the returned height.
    y += h + 4;
  }
  return y - y0;
}

// The loaded snapshot's root comes first, so that the analyses and the daily bar comparison read
// the lake that is on screen; without a snapshot the configured root is resolved.
std::string analysis_lake_root(const MacroTabState& s) {
  return s.snapshot ? s.snapshot->lake_root : lake_root_resolve(s.lake_root, s.lake_base);
}

float analysis_page(MacroPainter& p, MacroTabState& s, AnalysisKind kind, float width, const MacroPalette& pal) {
  // The reports are built from a lake that was read: a failed load starts nothing.
  if (s.snapshot && !s.analysis.started)
    analysis_worker_start(s.analysis, s.spawn, s.repaint, analysis_lake_root(s), s.analysis_job);
  // Polled before `part` is picked and painted, so a run that has just ended replaces the waiting
  // text in this frame.
  analysis_slot_poll(s.analysis);
  const bool pools = kind == AnalysisKind::Pools;
  const ReportPart& part = pools ? s.analysis.pools : s.analysis.signals;
  float y = status_row(p, 0, s.analysis, part, pools ? "Recompute pools" : "Recompute signals", pal) + kLineGap;
  if (!part.result) {
    // Without a receiver nothing is running, so the idle text is shown; otherwise the text names
    // the report this page waits for.
    const std::string_view wait = !s.analysis.rx ? kAnalysisIdle : pools ? kPoolsRunning : kSignalsRunning;
    p.text(0, y, wait, kBodyPt, pal.text);
    y += macro_line_height(kBodyPt) + kLineGap;
  }
  // Called even without a result, since it is what paints the error of a run that failed.
  y += text_card_view(p, y, width, s, part, pools ? "pools_block" : "signals_block", pal);
  return y;
}

namespace {

float glossary_page(MacroPainter& p, const MacroTabState& s, float width, const MacroPalette& pal) {
  // The empty title makes card skip its heading, so the search row stands at the top of the card.
  return card(p, 0, width, "", pal, [&](MacroPainter& q, float x, float cy, float in) {
    // The search row, then a gap of 6 points.
    const float ym = cy + kFieldRowHeight / 2;
    float fx = x + macro_text_anchored(q, x, ym, "Find a term", kBodyPt, pal.text, 0, FontFamily::Strong) + 8;
    q.hit(std::string(kGlossaryFindField), {fx, cy, kGlossaryFindWidth, kFieldRowHeight});
    fx += kGlossaryFindWidth + 8;
    // The clear button takes up space only while there is a search text. Its slot is sized from
    // the measured label plus 16 points; this painter draws nothing in it.
    if (!s.glossary_search.empty())
      q.hit(std::string(kGlossaryClearButton),
            {fx, cy, q.measure("clear", kButtonPt, FontFamily::Proportional) + 16, kFieldRowHeight});
    float h = kFieldRowHeight + 6;
    const std::vector<const GlossaryTerm*> shown = glossary_matches(s.glossary_search);
    for (const GlossaryTerm* t : shown) {
      q.text(x, cy + h, t->term, kBodyPt, pal.blue, FontFamily::Strong);
      // The definition is the next item below its term, the page's spacing under it.
      h += macro_line_height(kBodyPt) + kLineGap;
      h += macro_paint_wrapped(q, x, cy + h, in, t->definition, 14.0f, pal.text) + 5;
    }
    if (shown.empty()) {
      q.text(x, cy + h, "No term matches.", kSmallPt, pal.weak_text);
      h += macro_line_height(kSmallPt);
    }
    return h;
  });
}

}  // namespace

std::string freshness_cell_text(int64_t t, int64_t reference_ns) {
  // Age in days. Half a day reads "12 h ago", 3.2 days reads "3 d ago", and an instant later than
  // the reference gives a negative age, shown as "just now".
  const double age = double(reference_ns - t) / 86'400'000'000'000.0;
  std::string ago;
  if (age < 0)
    ago = "just now";
  else if (age < 1)
    ago = macro_format("{:.0f} h ago", age * 24);
  else
    ago = macro_format("{:.0f} d ago", age);
  return macro_format("{} ({})", macro_date_text(t), ago);
}

std::string macro_date_text(int64_t ns) {
  // Integer division rounds towards zero, which would put instants before 1970 on the wrong day,
  // so negatives are rounded down by hand: -1 ns gives day -1, and so does exactly minus one day.
  // Adding 1 before the sign change also keeps the smallest int64_t from overflowing.
  return macro::format_day_iso(ns >= 0 ? ns / kNsPerDay : -((-(ns + 1)) / kNsPerDay) - 1);
}

std::string macro_value_text(double v) {
  // Infinities and NaN get one plain text instead of the formatter's own spellings.
  if (!std::isfinite(v)) return "n/a";
  return macro_format("{}", v);
}

// Returns positions in snapshot order. A search text that is empty after trimming keeps every
// series, and otherwise a match in the source or in the name is enough.
std::vector<size_t> recorded_series_filter(const LakeSnapshot& snap, std::string_view filter) {
  // Unicode lower case on both sides, so "ÉNERGIE" finds "énergie"; ASCII texts (nearly
  // all) are compared in place without building their lower-case copy.
  const std::string f = news::news_lower(core::trim_unicode_white(filter));
  auto holds = [&f](std::string_view text) {
    // One byte of 0x80 or above means the text is not plain ASCII, and the byte loop below could
    // not lower its letters; only such texts pay for a lower-case copy.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return news::news_lower(text).find(f) != std::string::npos;
    if (f.size() > text.size()) return false;
    // The bound is written as a sum rather than as a difference of unsigned sizes, so it cannot
    // wrap around.
    for (size_t at = 0; at + f.size() <= text.size(); ++at) {
      size_t k = 0;
      while (k < f.size()) {
        char c = text[at + k];
        // Only the text is lowered here, since f was lowered once before the loop over the series.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != f[k]) break;
        ++k;
      }
      if (k == f.size()) return true;
    }
    return false;
  };
  std::vector<size_t> out;
  for (size_t i = 0; i < snap.series.size(); ++i) {
    const RecordedSeriesRow& r = snap.series[i];
    if (f.empty() || holds(r.source) || holds(r.name)) out.push_back(i);
  }
  return out;
}

// Returns the height of the page's contents; a page value without a case paints nothing and has
// height 0.
float macro_page_body(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  switch (s.page) {
    case MacroPage::Overview:
      return overview_page(p, s, width, pal);
    case MacroPage::Quotes:
      return quotes_page(p, s, width, pal);
    case MacroPage::Sectors:
      return sectors_page(p, s, width, pal);
    case MacroPage::Risk:
      return risk_page(p, s, width, pal);
    case MacroPage::Options:
      return options_page(p, s, width, pal);
    case MacroPage::Data:
      return data_page(p, s, width, pal);
    case MacroPage::Regime:
      return regime_page(p, s, width, pal);
    case MacroPage::CalendarNews:
      return calendar_news_page(p, s, width, pal);
    case MacroPage::Lab:
      return lab_page(p, s, width, pal);
    case MacroPage::Pools:
      return analysis_page(p, s, AnalysisKind::Pools, width, pal);
    case MacroPage::Signals:
      return analysis_page(p, s, AnalysisKind::Signals, width, pal);
    case MacroPage::Glossary:
      return glossary_page(p, s, width, pal);
    case MacroPage::World:
      return world_page(p, s, width, pal);
    case MacroPage::Graph:
      return graph_page(p, s, width, pal);
    default:
      return 0;
  }
}

// Answers whether the click was applied. False stands for an unknown id as well as for a request
// that is refused because its worker is still running.
bool macro_page_click(MacroTabState& s, std::string_view id) {
  if (id == "data:series_clear") {
    s.series_filter.clear();
    return true;
  }
  // The toolkit's fields and buttons edit these.
  if (id == kSeriesFilterField || id == kWallLimitField || id == kGlossaryFindField || id == kGlossaryClearButton)
    return true;
  if (id == "data:repaint_every_frame") {
    s.repaint_every_frame = !s.repaint_every_frame;
    return true;
  }
  // The handlers are tried in turn and the first that answers true ends the search. An id that two
  // pages both accept would therefore reach only the earlier one.
  if (sectors_page_click(s, id)) return true;
  if (world_page_click(s, id)) return true;
  if (risk_page_click(s, id)) return true;
  if (graph_page_click(s, id)) return true;
  if (options_page_click(s, id)) return true;
  if (macro_quotes_gate_click(s.quotes, id)) return true;
  if (overview_page_click(s, id) || quotes_page_click(s, id)) return true;
  if (macro_fold_click(s.blocks_open, id) || regime_page_click(s, id) || calendar_page_click(s, id)) return true;
  if (id == "data:schwab_compare") {
    // Starting again would replace the receiver of the running worker, and its answer would be
    // lost.
    if (s.compare_rx) return false;
    const std::string root = analysis_lake_root(s);
    // The root and the job are copied into the closure because it runs on a worker; it must not
    // hold references to the tab state, which the drawing side keeps changing.
    auto rx = macro_worker_start<CompareMessage>(
        s.spawn, "qx-macro-schwab-cmp", [root, job = s.compare_job] { return job(root); }, s.repaint);
    if (rx)
      s.compare_rx = std::move(*rx);
    else
      s.compare = std::unexpected(rx.error());
    return true;
  }
  if (id == "analysis:recompute") {
    // The same guard as for the comparison. An earlier run does not block a new one, so this also
    // serves to rebuild reports that already exist.
    if (s.analysis.rx) return false;
    analysis_worker_start(s.analysis, s.spawn, s.repaint, analysis_lake_root(s), s.analysis_job);
    return true;
  }
  if (id.starts_with("block:")) {
    const std::string_view rest = id.substr(6);
    // Splits at the last colon, because the number is the final part: "block:lab_replay_block:2"
    // gives the key "lab_replay_block" and block 2.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    size_t i = 0;
    const std::string_view num = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), i);
    // The whole remainder must be a number; an empty one, "2x" or a value too large for size_t is
    // refused before anything is stored.
    if (ec != std::errc{} || end != num.data() + num.size()) return false;
    const std::string_view salt = rest.substr(0, colon);
    // Flips what is currently shown rather than the stored value: a block that is open by default
    // and was not touched before is stored as closed on its first click.
    s.blocks_open[std::string(id.substr(6))] = !report_block_open(s, salt, i);
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
