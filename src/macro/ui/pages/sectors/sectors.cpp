/*
 * Paints the sector view from top to bottom: controls, heat table, detail card or hint, then the
 * rotation chart. Each part returns the height it used, so the next one starts below it. Each call
 * of sectors_page first starts or polls the model worker, then reads the live quotes, builds rows
 * and scales from the price book and refreshes the cached trails. Clicks come back as string ids
 * through sectors_page_click, which changes the view state and the selected ticker that the next
 * paint reads. Dot clicks look into the cached trails, so painting and clicking must count those
 * trails in the same way.
 */
#include "macro/ui/pages/sectors/sectors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/regime/regime.hpp"
#include "macro/ui/pages/regime/tables.hpp"
#include "macro/ui/pages/risk/cards.hpp"
#include "macro/ui/pages/sectors/detail.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

namespace {

// The braces take the trail length in weeks when sector_rotation_card formats the note.
constexpr std::string_view kRotationNote =
    "Trails: last {} weeks, one point per 5 sessions, newer = brighter. Needs 74 sessions of history; descriptive "
    "only, not a forecast.";

float card_title(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
                 const MacroPalette& pal) {
  const float tw = p.text(x, y, title, 15.5f, pal.text, FontFamily::Strong);
  if (!help.empty()) macro_help_ring(p, x + tw + 8, y + 2, "help:" + std::string(title), help, pal);
  return macro_line_height(15.5f) + 4;
}

// These colours must match the corner colours sector_rotation_card sets in its chart spec, or a
// dot would differ from the quadrant it lies in.
Rgba quadrant_colour(RotationQuadrant q, const MacroPalette& pal) {
  switch (q) {
    case RotationQuadrant::Leading:
      return pal.green;
    case RotationQuadrant::Weakening:
      return pal.amber;
    case RotationQuadrant::Lagging:
      return pal.orange;
    case RotationQuadrant::Improving:
      return pal.steel;
  }
  // Reached when q holds a value outside the four enumerators, which a uint8_t enum can carry.
  return pal.green;
}

// The pointer refers into the caller's span, so it lasts until the trail cache is refilled. Null
// means the ticker has no trail.
const RotationTrail* trail_of(std::span<const RotationTrail> trails, std::string_view ticker) {
  for (const auto& t : trails)
    if (t.ticker == ticker) return &t;
  return nullptr;
}

}  // namespace

// The trail must have a point, since back() on an empty vector is undefined; sector_rotation_card
// filters for that. Points run oldest first, so the last one is the current position and decides
// the colour and the detail text.
QuadrantSeries rotation_chart_series(const RotationTrail& t, const std::optional<std::string>& selected,
                                     const MacroPalette& pal) {
  QuadrantSeries s;
  s.name = t.ticker;
  for (const auto& pt : t.points) s.points.emplace_back(pt.rs, pt.momentum);
  const auto& last = t.points.back();
  const RotationQuadrant q = rotation_quadrant(last.rs, last.momentum);
  s.colour = quadrant_colour(q, pal);
  s.detail = std::string(rotation_quadrant_name(q)) + "\nRelative strength " + macro::format_fixed(last.rs, 1) +
             ", momentum " + macro::format_fixed(last.momentum, 1) + " on " + day_text(last.date) +
             "\nFormula: RS = 100 x (sector/SPY) / its trailing 63-session mean; momentum = 100 x RS / RS 10 sessions "
             "earlier\nTrail: " +
             std::to_string(t.points.size()) + " weekly points (n)";
  s.emphasised = selected && *selected == t.ticker;
  return s;
}

// Clamping happens while the value is still signed, so -1 becomes 2 instead of wrapping to a huge
// unsigned number; 40 becomes 26.
uint64_t rotation_trail_weeks_clamped(int64_t weeks) {
  return uint64_t(std::clamp<int64_t>(weeks, kTrailWeeksMin, kTrailWeeksMax));
}

// k drops only on trails that have points, because the chart numbers its dots after leaving out
// the empty ones. With trails A (empty), B and C, k = 1 passes B and answers C.
std::optional<std::string> rotation_dot_ticker(std::span<const RotationTrail> trails, size_t k) {
  for (const auto& t : trails)
    if (!t.points.empty() && k-- == 0) return t.ticker;
  return std::nullopt;
}

// weeks is only printed in the note; the trails arrive already cut to that length.
float sector_rotation_card(MacroPainter& p, float y, float width, uint64_t weeks, std::span<const RotationTrail> trails,
                           const std::optional<std::string>& selected, const MacroPalette& pal) {
  return macro_framed_card(p, y, width, pal, [&](float x, float cy, float w) {
    const float y0 = cy;
    cy += card_title(p, x, cy, kRotationTitle, kRotationHelp, pal);
    {
      // Trail length: the label, the drag field's slot, then the hint.
      const float rh = 22, ym = cy + rh / 2;
      const float cx = x + macro_text_anchored(p, x, ym, "Trail length", kBodyPt, pal.text, 0) + 8;
      p.hit(std::string(kTrailWeeksField), {cx, cy, kTrailWeeksFieldWidth, rh});
      macro_text_anchored(p, cx + kTrailWeeksFieldWidth + 8, ym, "Click a dot to open that sector.", kSmallPt,
                          pal.weak_text, 0);
      cy += rh + 6;
    }
    std::vector<QuadrantSeries> series;
    for (const auto& t : trails)
      if (!t.points.empty()) series.push_back(rotation_chart_series(t, selected, pal));
    if (series.empty()) return cy + macro_unavailable_line(p, x, cy, kRotationTooShort, pal) - y0;
    // The chart is 42% of the width, held between 260 and 420: a width of 500 gives 260, 800 gives
    // 336 and 1200 gives 420.
    const float h = std::min(std::max(0.42f * w, 260.0f), 420.0f);
    QuadrantChartSpec spec;
    spec.x_axis = "Relative strength vs SPY  (right = beating the market)";
    spec.y_axis = "Momentum  (up = improving)";
    // The chart's corner order differs from the RotationQuadrant order: index 1 is Improving here
    // but Weakening in the enum. Labels and colours must therefore be set in step and not indexed
    // by the enum.
    spec.labels[0] = "LEADING";
    spec.labels[1] = "IMPROVING";
    spec.labels[2] = "LAGGING";
    spec.labels[3] = "WEAKENING";
    spec.colours[0] = pal.green;
    spec.colours[1] = pal.steel;
    spec.colours[2] = pal.orange;
    spec.colours[3] = pal.amber;
    // The axes cross at 100, the same threshold rotation_quadrant uses, so a dot's colour agrees
    // with the corner it is drawn in.
    spec.cx = 100;
    spec.cy = 100;
    // sectors_page_click cuts this 12-character prefix off and reads the rest as the dot number;
    // change both together.
    quadrant_scatter_chart(p, x, cy, w, h, spec, series, pal, "sectors:dot:");
    cy += h + kLineGap;
    cy += macro_paint_wrapped(p, x, cy, w, macro_format(kRotationNote, weeks), kSmallPt, pal.weak_text);
    return cy - y0;
  });
}

// The status stays empty while the feed is live. Otherwise it holds the text the table's tooltip
// shows for a symbol without a quote.
SectorsLive sectors_live_from_quotes(const MacroQuotesState& q, int64_t now_ms) {
  static constexpr std::string_view kLiveSymbols[] = {"XLB", "XLC",  "XLE", "XLF", "XLI", "XLK",
                                                      "XLP", "XLRE", "XLU", "XLV", "XLY", "SPY"};
  SectorsLive live;
  const QuoteWorkerStatus st = macro_quotes_status(q);
  switch (st.kind) {
    case QuoteWorkerStatusKind::Off:
      live.status = "live market data is switched off";
      break;
    case QuoteWorkerStatusKind::Starting:
    case QuoteWorkerStatusKind::Waiting:
      live.status = "connecting to Schwab market data";
      break;
    case QuoteWorkerStatusKind::Live:
      break;
    case QuoteWorkerStatusKind::Stopped:
      live.status = macro_format("Schwab market data is not available: {}", st.text);
      break;
  }
  const int64_t interval_ms = static_cast<int64_t>(q.board.quote_interval_ms);
  for (std::string_view symbol : kLiveSymbols) {
    const QuoteSnapshot snap = quote_snapshot(interval_ms, q.board, symbol, now_ms);
    // A skipped symbol gets no map entry at all, and the table then shows n/a for it.
    if (snap.kind == 2) continue;  // not on the board
    SectorLiveQuote l;
    l.change_pct = snap.pct_change;
    l.time_known = snap.market_time_ms > 0;
    l.delay_s = snap.delay_s.value_or(0);
    l.quote_ms = snap.market_time_ms;
    live.quotes.emplace(std::string(symbol), l);
  }
  return live;
}

float sectors_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // The worker starts once the lake has loaded, and the started flag keeps later paints from
  // starting it again. Polling follows on every paint, before anything below reads s.model.
  if (macro_lake_done(s) && !s.model.started)
    model_worker_start(s.model, s.spawn, s.repaint, s.model_job, analysis_lake_root(s));
  model_worker_poll(s.model);
  // The quote clock in milliseconds comes first, then the nanosecond clock divided by a million,
  // then 0 when neither is set.
  const int64_t now_ms = s.quotes.wall_now_ms ? s.quotes.wall_now_ms()
                         : s.wall_now_ns      ? s.wall_now_ns() / 1'000'000
                                              : 0;
  const SectorsLive live = s.sectors_live ? s.sectors_live() : sectors_live_from_quotes(s.quotes, now_ms);

  float y = 0;
  // The two reasons for no table stand on the page itself, not in a card: while the lake
  // loads, its loading row (a spinner and the small note).
  if (!s.book) return y + macro_lake_loading_row(p, 0, y, pal);
  const macro::FactorBook& book = *s.book;
  const bool any_close =
      std::any_of(book.entries.begin(), book.entries.end(), [](const macro::PriceEntry& e) { return e.has_close; });
  if (!any_close) return y + macro_unavailable_line(p, 0, y, kSectorsNoCloses, pal);

  SectorsViewState& v = s.sectors;
  // Each row keeps the index of its record in book.entries, so rows and book must stay paired
  // until the table is drawn.
  const std::vector<SectorTableRow> rows = sector_rows_build(book.entries, v.filter, v.period, v.sort, v.descending);
  SectorsTableInputs in;
  // Scales come from the filtered rows, so a filter can change the colours. The four return
  // columns are painted together and each needs its own; relative strength is shown for the chosen
  // period alone.
  for (size_t k = 0; k < 4; ++k) in.scales[k] = sector_column_scale(rows, false, k);
  in.rs_scale = sector_column_scale(rows, true, v.period);
  std::optional<int64_t> newest;
  for (const auto& e : book.entries)
    if (e.has_close && (!newest || e.last_date > *newest)) newest = e.last_date;
  in.newest_close = newest;
  const LeadersLaggards lists = sector_period_lists(book.entries, v.period);
  // The inputs point at locals of this function, so they must not outlive this paint.
  in.lists = &lists;
  in.book = &book;
  in.rows = rows;
  in.live = &live;
  static constexpr std::string_view kLive[] = {"XLB", "XLC",  "XLE", "XLF", "XLI", "XLK",
                                               "XLP", "XLRE", "XLU", "XLV", "XLY", "SPY"};
  // Live changes are already in percent, so the floor is half a percent. Moves of +1.2 and -0.8
  // give a scale of 1.2, while a largest move of 0.1 stays at 0.5 and looks pale.
  in.live_scale = 0.5;
  for (std::string_view t : kLive)
    if (auto it = live.quotes.find(std::string(t)); it != live.quotes.end() && it->second.change_pct)
      in.live_scale = std::max(in.live_scale, std::fabs(*it->second.change_pct));

  // The period, find and sort row stands above the table's card, 6 pt over it.
  y += sectors_controls(p, 0, y, v, pal) + 6;
  y += macro_framed_card(p, y, width, pal, [&](float x, float cy, float w) {
    return sectors_table_draw(p, x, cy, w, v, s.selected_sector, in, pal);
  });
  y += kCardGap;

  // The lake generation is the cache key, so a new generation or another trail length recomputes
  // the trails. This must run before both the detail card and the chart, which share the result.
  const std::vector<RotationTrail>& trails =
      sector_rotation_entries(v.rotation, book.entries, book, s.lake_generation, v.rotation_tail_weeks);
  if (!s.selected_sector) {
    y += macro_paint_wrapped(p, 0, y, width, kSectorsHint, kSmallPt, pal.weak_text) + kCardGap;
  } else {
    // A selected ticker that matches no entry leaves e null, and no detail card is drawn.
    const macro::PriceEntry* e = nullptr;
    for (const auto& r : book.entries)
      if (r.label == *s.selected_sector) e = &r;
    if (e) {
      const AlignedCloses closes = spy_aligned_closes(book, e->label);
      const RotationTrail* trail = trail_of(trails, e->label);
      const std::string text = sector_detail_text(*e, trail, s.model.card ? &*s.model.card : nullptr);
      SectorPanels ctx;
      ctx.model = &s.model;
      // The regime history reads the sign rule's sector ranks of the snapshot's regime run
      // and the label the economy carries now; a failed run leaves the panel its reason.
      const auto* run =
          s.snapshot ? std::get_if<std::shared_ptr<const macro::RegimeRun>>(&s.snapshot->regime) : nullptr;
      // run is null without a snapshot or when the regime holds another alternative, and the
      // shared pointer behind it can be null too, so both are tested. The panel then borrows the
      // ranks from the run.
      if (run && *run) {
        ctx.rule_groups = &(*run)->ranks_by_quadrant;
        ctx.current_label = regime_current_label(**run, uint8_t(RegimeRankMethod::Rule));
      }
      const CopyClock clock{s.ui_now_s, &s.copied_at};
      y += macro_framed_card(p, y, width, pal, [&](float x, float cy, float w) {
        return sector_detail_card(p, x, cy, w, text, *e, trail, v, closes, ctx, clock, pal);
      });
    }
    y += kCardGap;
  }
  y += sector_rotation_card(p, y, width, v.rotation_tail_weeks, trails, s.selected_sector, pal);
  return y;
}

// True means the id was consumed, even if nothing changed; ids without the page's prefix are left
// to others.
bool sectors_page_click(MacroTabState& s, std::string_view id) {
  if (!id.starts_with("sectors:")) return false;
  if (id.starts_with("sectors:dot:")) {
    const std::string_view n = id.substr(12);
    size_t k = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), k);
    // The whole rest must be a number: "3x" or an empty rest selects nothing. Unlike a table row,
    // a dot does not toggle, so clicking the selected sector's dot keeps it selected.
    if (ec == std::errc{} && end == n.data() + n.size())
      if (auto t = rotation_dot_ticker(s.sectors.rotation.trails, k)) s.selected_sector = *t;
    return true;
  }
  // The toolkit's fields and button edit these.
  if (id == kTrailWeeksField || id == kSectorsFindField || id == kSectorsClearButton) return true;
  // The detail card is asked first because sectors_table_click claims every id that starts with
  // the page's prefix.
  if (sector_detail_click(s.sectors, s.selected_sector, id)) return true;
  return sectors_table_click(s.sectors, s.selected_sector, id);
}

}  // namespace qx::macro_ui
