#include "macro/ui/pages/pages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include "macro/ui/kit/text.hpp"

#include "macro/core/dates.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/pages/glossary.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/pages/sectors/sectors.hpp"
#include "macro/ui/shell/shell.hpp"

namespace qx::macro_ui {
namespace {

// A card frame painted under the shapes from `first` on (their height is known only
// once they are painted).
void frame_under(MacroPainter& p, size_t first, std::array<float, 4> rect, const MacroPalette& pal) {
  MacroPainter frame;
  macro_card_frame(frame, rect, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
}

// The help mark after a title: "?" in a 16 x 16 ring, the help as its hover text.
void macro_help_mark(MacroPainter& p, float x, float y, std::string_view title, std::string_view help,
                     const MacroPalette& pal) {
  p.circle(x + 8, y + 8, 7, pal.weak_text, 1);
  p.text(x + 5, y + 1, "?", 11.5f, pal.weak_text);
  p.hit(macro_format("help:{}", title), {x, y, 16, 16}, std::string(help));
}

// The fold mark of a section title: a chevron pointing down when open, right when closed.
void fold_mark(MacroPainter& p, float x, float y, bool open, const MacroPalette& pal) {
  if (open)
    p.line({{x + 1, y + 6}, {x + 5, y + 11}, {x + 9, y + 6}}, pal.weak_text, 1.5f);
  else
    p.line({{x + 3, y + 3}, {x + 8, y + 8}, {x + 3, y + 13}}, pal.weak_text, 1.5f);
}

constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr float kTitlePt = 15.5f;
constexpr size_t kSeriesRowsShown = 60;

// Paints one card at `y`: its title, then what `body` paints below it at the card's
// inner left; answers the card's height. The frame goes under the contents.
float card(MacroPainter& p, float y, float width, std::string_view title, const MacroPalette& pal,
           const std::function<float(MacroPainter&, float x, float y, float inner)>& body, std::string_view help = {}) {
  const size_t first = p.ops.size();
  float cy = y + kCardMargin;
  if (!title.empty()) {
    const float tw = p.text(kCardMargin, cy, title, kTitlePt, pal.text);
    if (!help.empty()) macro_help_mark(p, kCardMargin + tw + 8, cy + 2, title, help, pal);
    cy += macro_line_height(kTitlePt) + kLineGap;
  }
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

float frame_timer_body(MacroPainter& p, float x, float y, const MacroTabState& s, const MacroPalette& pal) {
  const std::vector<double> draws = s.draw_times_ms.copy(), frames = s.frame_intervals_ms.copy();
  const std::string lines[] = {
      macro_format("Draw cost      {}", draw_cost_line(draws)),
      macro_format("Frame interval {}", draw_cost_line(frames)),
      macro_format("Lake load      {}", s.snapshot ? ms_text(s.snapshot->total_ms) : std::string("-")),
      macro_format("First snapshot {}", ms_text(s.first_snapshot_ms)),
      macro_format("Live rows      {} merged", s.rows_merged),
  };
  float h = 0;
  for (const std::string& l : lines) {
    p.text(x, y + h, l, kMonoPt, pal.text, FontFamily::Monospace);
    h += macro_line_height(kMonoPt);
  }
  return h;
}

float freshness_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s, const MacroPalette& pal) {
  if (!s.snapshot || s.snapshot->freshness.empty())
    return macro_unavailable_line(p, x, y, "no source is recorded yet.", pal);
  const LakeSnapshot& snap = *s.snapshot;
  float h = 0;
  for (const SourceFreshness& f : snap.freshness) {
    std::optional<macro::Frequency> fastest;
    for (const RecordedSeriesRow& r : snap.series)
      if (r.source == f.source && r.frequency && (!fastest || uint8_t(*r.frequency) < uint8_t(*fastest)))
        fastest = r.frequency;
    const int64_t limit = freshness_limit_days(fastest);
    const int64_t age = std::max<int64_t>(0, (snap.as_of_ns - f.newest_period_end) / kNsPerDay);
    const Freshness state = freshness_of(age, limit);
    static constexpr std::string_view kBadge[] = {"FRESH", "LATE", "VERY LATE"};
    static constexpr MacroTone kTone[] = {MacroTone::Good, MacroTone::Caution, MacroTone::Alert};
    p.text(x, y + h + 1, f.source, kMonoPt, pal.text, FontFamily::Monospace);
    macro_tone_badge(p, x + 110, y + h, kBadge[size_t(state)], kTone[size_t(state)], pal);
    p.text(x + 210, y + h + 1,
           macro_format("newest {}  {} d old (late after {} d)  {} series", macro_date_text(f.newest_period_end), age,
                        limit, f.series),
           kMonoPt, pal.text, FontFamily::Monospace);
    h += 22;
  }
  (void)inner;
  return h;
}

float recorded_series_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s,
                           const MacroPalette& pal) {
  if (!s.snapshot || s.snapshot->series.empty()) {
    const std::string root = s.snapshot ? s.snapshot->lake_root : s.lake_root;
    return macro_unavailable_line(
        p, x, y, macro_format("No recorded data at {}. Import a source with qx-macro, then reload the lake.", root),
        pal);
  }
  const LakeSnapshot& snap = *s.snapshot;
  float h = 0;
  p.text(x, y, macro_format("{} series, {} files, {} stored rows", snap.series.size(), snap.files, snap.stored_rows),
         kBodyPt, pal.text);
  h += macro_line_height(kBodyPt) + 2;
  const std::vector<size_t> keep = recorded_series_filter(snap, s.series_filter);
  if (!s.series_filter.empty()) {
    p.text(x, y + h, macro_format("filter \"{}\": {} of {}", s.series_filter, keep.size(), snap.series.size()),
           kSmallPt, pal.weak_text);
    h += macro_line_height(kSmallPt);
  }
  const float cols[] = {0, 90, std::max(300.0f, inner * 0.55f), std::max(420.0f, inner * 0.72f),
                        std::max(500.0f, inner * 0.84f)};
  const std::string_view heads[] = {"source", "series", "latest", "rows", "unit"};
  for (size_t c = 0; c < 5; ++c) p.text(x + cols[c], y + h, heads[c], kSmallPt, pal.weak_text);
  h += macro_line_height(kSmallPt) + 2;
  for (size_t n = 0; n < keep.size() && n < kSeriesRowsShown; ++n) {
    const RecordedSeriesRow& r = snap.series[keep[n]];
    const std::string cells[] = {r.source, r.name, macro_value_text(r.latest), std::to_string(r.rows), r.unit};
    for (size_t c = 0; c < 5; ++c) {
      std::string cell = cells[c];
      const float room = (c + 1 < 5 ? cols[c + 1] : inner) - cols[c] - 8;
      while (cell.size() > 1 && p.measure(cell, kMonoPt, FontFamily::Monospace) > room) cell.pop_back();
      p.text(x + cols[c], y + h, cell, kMonoPt, pal.text, FontFamily::Monospace);
    }
    p.hit(macro_format("series:{}", keep[n]), {x, y + h, inner, macro_line_height(kMonoPt)},
          r.card.empty() ? macro_format("{} / {}", r.source, r.key) : r.card);
    h += macro_line_height(kMonoPt);
  }
  if (keep.size() > kSeriesRowsShown) {
    p.text(x, y + h, macro_format("and {} more: narrow the filter", keep.size() - kSeriesRowsShown), kSmallPt,
           pal.weak_text);
    h += macro_line_height(kSmallPt);
  }
  for (const std::string& note : snap.notes) {
    h += 2;
    h += small(p, x, y + h, inner, note, pal);
  }
  return h;
}

// Badges and a small detail on one row; answers the row height.
float finding_row(MacroPainter& p, float x, float y, float inner, std::string_view title, MacroTone tone,
                  std::string_view detail, const MacroPalette& pal) {
  const std::array<float, 2> b = macro_tone_badge(p, x, y, title, tone, pal);
  const float h = macro_paint_wrapped(p, x + b[0] + 8, y + 2, inner - b[0] - 8, detail, kSmallPt, pal.weak_text);
  return std::max(b[1], h + 2);
}

float schwab_compare_body(MacroPainter& p, float x, float y, float inner, const MacroTabState& s,
                          const MacroPalette& pal) {
  float h = 4;
  const std::array<float, 2> a = macro_tone_badge(p, x, y + h, "YAHOO IS PRIMARY", MacroTone::Info, pal);
  const std::array<float, 2> b = macro_tone_badge(p, x + a[0] + 6, y + h, "RECORDED 2026-11-02", MacroTone::Muted, pal);
  h += std::max(a[1], b[1]) + 4;
  for (const CompareFinding& f : kCompareFindings)
    h += finding_row(p, x, y + h, inner, f.title, f.tone, f.detail, pal) + 4;
  h += 2;
  const bool running = s.compare_rx.has_value();
  const std::string_view label = "Recompute from the lake";
  const float w = p.measure(label, kBodyPt, FontFamily::Proportional) + 20, bh = 26;
  p.fill({x, y + h, w, bh}, running ? macro_fade(pal.card_fill, 0.6f) : pal.card_fill, 4);
  p.stroke({x, y + h, w, bh}, running ? macro_fade(pal.card_border, 0.6f) : pal.blue, 1, 4);
  p.text(x + 10, y + h + 4, label, kBodyPt, running ? pal.weak_text : pal.text);
  if (running) {
    p.circle(x + w + 16, y + h + bh / 2, 7, pal.blue, 2);
    p.text(x + w + 30, y + h + 5, "comparing on a worker", kSmallPt, pal.weak_text);
  } else {
    p.hit("data:schwab_compare", {x, y + h, w, bh}, std::string(kCompareHover));
  }
  h += bh + kLineGap;
  if (!s.compare) return h;
  if (!*s.compare) return h + macro_unavailable_line(p, x, y + h, "comparison failed: " + s.compare->error(), pal);
  const CompareReport& r = **s.compare;
  std::string systematic;
  for (const CompareReport::Systematic& e : r.systematic)
    systematic += (systematic.empty() ? "" : ", ") + macro_format("{} {}d", e.symbol, e.days_over_1pct);
  h += macro_paint_wrapped(
      p, x, y + h, inner,
      macro_format("Recomputed now: {} symbols, {} common days, {} match, {} small offset, {} systematic ({}), {} "
                   "isolated days over 1%; {} s.",
                   r.symbols, r.common_days, uint64_t(r.matching.size()), uint64_t(r.small_offset.size()),
                   uint64_t(r.systematic.size()), systematic, r.isolated_days,
                   macro_format("{:.1f}", r.elapsed_ms / 1000)),
      kBodyPt, pal.text);
  for (const WorstPrint& w : r.worst_prints) {
    p.text(x, y + h,
           macro_format("worst: {} {} Schwab {} vs Yahoo {}", w.symbol, w.date, macro_format("{:.4f}", w.broker_close),
                        macro_format("{:.4f}", w.public_close)),
           kSmallPt, pal.weak_text);
    h += macro_line_height(kSmallPt);
  }
  return h;
}

// The latest change of each declared factor, or why there is none; closed at first.
float factor_vector_section(MacroPainter& p, float y, float width, const MacroTabState& s,
                            const macro::FactorBook& book, const MacroPalette& pal) {
  const bool open = report_block_open(s, "factor_vector", 0);
  const size_t first = p.ops.size();
  float cy = y + kCardMargin;
  fold_mark(p, kCardMargin, cy, open, pal);
  p.text(kCardMargin + 18, cy, macro_format("Factor vector ({} declared)", book.factor_specs.size()), kReportTitlePt,
         pal.text);
  p.hit("block:factor_vector:0", {0, y, width, macro_line_height(kReportTitlePt) + kCardMargin});
  cy += macro_line_height(kReportTitlePt);
  if (open) {
    cy += kLineGap;
    for (const macro::FactorOutcome& f : book.factor_results) {
      std::string value;
      if (const auto* c = std::get_if<macro::FactorChange>(&f.result))
        value = macro_format("{} {}", macro_format("{:.4f}", c->change), lab_unit_text(c->unit));
      p.text(kCardMargin, cy, f.label, kMonoPt, pal.text, FontFamily::Monospace);
      if (value.empty())
        macro_paint_wrapped(p, kCardMargin + 220, cy, width - 2 * kCardMargin - 220, std::get<std::string>(f.result),
                            kSmallPt, pal.weak_text);
      else
        p.text(kCardMargin + 220, cy, value, kMonoPt, pal.text, FontFamily::Monospace);
      cy += macro_line_height(kMonoPt);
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
  fold_mark(p, kCardMargin, cy, open, pal);
  p.text(kCardMargin + 18, cy, macro_format("Series wall ({} loaded)", uint64_t(s.wall.size())), kReportTitlePt,
         pal.text);
  p.hit("block:series_wall:0", {0, y, width, macro_line_height(kReportTitlePt) + kCardMargin});
  cy += macro_line_height(kReportTitlePt);
  if (open) {
    cy += kLineGap;
    p.text(kCardMargin, cy, macro_format("Series drawn {} of {}", s.wall_limit, uint64_t(s.wall.size())), kSmallPt,
           pal.text);
    cy += macro_line_height(kSmallPt);
    cy += macro_paint_wrapped(p, kCardMargin, cy, width - 2 * kCardMargin, kWallNote, kSmallPt, pal.weak_text) + 4;
    cy += series_wall_draw(p, kCardMargin, cy, width - 2 * kCardMargin, s.wall, s.wall_limit, pal);
  }
  const float h = cy + kCardMargin - y;
  frame_under(p, first, {0, y, width, h}, pal);
  return h;
}

float data_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // The comparison's answer, taken in without waiting.
  std::optional<CompareMessage> got;
  switch (macro_worker_poll(s.compare_rx, got)) {
    case PollOutcome::Ready:
      s.compare = std::move(got);
      break;
    case PollOutcome::Disconnected:
      s.compare = std::unexpected(std::string(kCompareEnded));
      break;
    case PollOutcome::Waiting:
      break;
  }
  float y = 0;
  y += card(
      p, y, width, "Frame timer and load", pal,
      [&](MacroPainter& q, float x, float cy, float) { return frame_timer_body(q, x, cy, s, pal); },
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
  if (s.book) y += kCardGap + factor_vector_section(p, y + kCardGap, width, s, *s.book, pal);
  if (!s.wall.empty()) y += kCardGap + series_wall_section(p, y + kCardGap, width, s, pal);
  return y;
}

float lab_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  float y = small(p, 0, 0, width, kLabNote, pal) + kCardGap;
  y += card(p, y, width, "Factor explorer", pal, [&](MacroPainter& q, float x, float cy, float in) {
    float h = 0;
    const size_t n = s.lab.catalogue ? s.lab.catalogue->rows.size() : 0;
    if (!s.lab.catalogue && !s.lab.catalogue_error) {
      q.text(x, cy,
             s.lab.catalogue_rx ? "Reading the series catalogue on the background worker"
                                : "Starts when the lake has been read",
             kSmallPt, pal.weak_text);
      return macro_line_height(kSmallPt);
    }
    q.text(x, cy, macro_format("{} series in the catalog", n), kBodyPt, pal.text);
    h += macro_line_height(kBodyPt) + 2;
    if (s.lab.catalogue_error) h += macro_unavailable_line(q, x, cy + h, *s.lab.catalogue_error, pal) + 2;
    if (s.lab.catalogue)
      for (const std::string& note : s.lab.catalogue->notes) h += macro_unavailable_line(q, x, cy + h, note, pal) + 2;
    const std::string lines[] = {
        macro_format("signal  x   {}  ({})", s.lab.signal_key, kExplorerTransforms[s.lab.x_transform % 3]),
        macro_format("response y  {}  ({})", s.lab.response_key, kExplorerTransforms[s.lab.y_transform % 3]),
        macro_format("{} windows, lags +-{}, {}", s.lab.weekly_windows ? "weekly" : "30-day", s.lab.max_lag,
                     s.lab.assume_delay ? macro_format("availability assumed period end + {} days", s.lab.assume_days)
                                        : std::string("stored publication times (strict)"))};
    for (const std::string& l : lines) {
      q.text(x, cy + h, l, kMonoPt, pal.text, FontFamily::Monospace);
      h += macro_line_height(kMonoPt);
    }
    if (s.lab.explore.rx) {
      h += kLineGap;
      q.circle(x + 7, cy + h + 8, 7, pal.blue, 2);
      q.text(x + 22, cy + h, "Searching lags on the background worker", kSmallPt, pal.weak_text);
      h += macro_line_height(kSmallPt);
    }
    (void)in;
    return h;
  });
  y += kCardGap;
  y += text_card_view(p, y, width, s, s.lab.explore.part, "lab_explore_block", pal);
  if (s.lab.explore.part.result || s.lab.explore.part.error) y += kCardGap;
  y += card(p, y, width, "Point-in-time replay", pal, [&](MacroPainter& q, float x, float cy, float in) {
    float h = macro_paint_wrapped(q, x, cy, in, kReplayNote, kSmallPt, pal.weak_text);
    if (s.lab.replay.rx) {
      h += kLineGap;
      q.circle(x + 7, cy + h + 8, 7, pal.blue, 2);
      q.text(x + 22, cy + h, macro_format("Replaying {} on the background worker", s.lab.replay_date), kSmallPt,
             pal.weak_text);
      h += macro_line_height(kSmallPt);
    }
    return h;
  });
  y += kCardGap;
  y += text_card_view(p, y, width, s, s.lab.replay.part, "lab_replay_block", pal);
  return y;
}

// A line of a report in the space it has: cut at a code point with "..." when too wide
// (the whole line is in the hover text). Monospace, so the width is linear in length.
std::string fit_line(const MacroPainter& p, std::string_view line, float size, float room, bool& cut) {
  cut = false;
  const float w = p.measure(line, size, FontFamily::Monospace);
  if (w <= room || w <= 0) return std::string(line);
  size_t points = 0;
  for (char c : line) points += (uint8_t(c) & 0xC0) != 0x80;
  const float per = w / float(std::max<size_t>(points, 1));
  const size_t keep = room > 3 * per ? size_t((room - 3 * per) / per) : 0;
  size_t n = 0, at = 0;
  for (; at < line.size(); ++at)
    if ((uint8_t(line[at]) & 0xC0) != 0x80 && n++ == keep) break;
  cut = true;
  return std::string(line.substr(0, at)) + "...";
}

float status_row(MacroPainter& p, float y, const AnalysisSlot& slot, const ReportPart& part, std::string_view label,
                 const MacroPalette& pal) {
  const bool running = slot.rx.has_value();
  const float w = p.measure(label, kBodyPt, FontFamily::Proportional) + 20, h = 26;
  p.fill({0, y, w, h}, running ? macro_fade(pal.card_fill, 0.6f) : pal.card_fill, 4);
  p.stroke({0, y, w, h}, running ? macro_fade(pal.card_border, 0.6f) : pal.blue, 1, 4);
  p.text(10, y + 4, label, kBodyPt, running ? pal.weak_text : pal.text);
  if (!running)
    p.hit("analysis:recompute", {0, y, w, h}, "Recompute both reports from the lake on the background worker");
  else if (!part.result)
    p.circle(w + 16, y + h / 2, 7, pal.blue, 2);
  return h;
}

}  // namespace

float series_wall_draw(MacroPainter& p, float x, float y, float width, std::span<const WallRow> items, uint64_t limit,
                       const MacroPalette& pal) {
  const size_t n = std::min<size_t>(limit, items.size());
  if (n == 0) return 0;
  const float w = std::max(width, kWallTileW);
  const size_t cols = std::max<size_t>(1, size_t(w / kWallTileW));
  const size_t rows = (n + cols - 1) / cols;
  std::vector<std::array<float, 2>> pts;
  for (size_t k = 0; k < n; ++k) {
    const WallRow& it = items[k];
    const float left = x + kWallTileW * float(k % cols), top = y + kWallTileH * float(k / cols);
    const float bottom = top + kWallTileH;
    const size_t m = it.values.size();
    const float span = std::max(it.max - it.min, 1.1920929e-7f);
    pts.clear();
    for (size_t i = 0; i < m && m >= 2; ++i)
      pts.push_back({left + 3 + float(i) * 60 / float(m - 1), bottom - 14 - (it.values[i] - it.min) * 20 / span});
    const bool up = m > 0 && it.values.back() >= it.values.front();
    p.line(pts, up ? rgba(90, 190, 130) : rgba(225, 100, 100), 1);
    p.text(left + 3, bottom - 4 - 9, it.name, 9.0f, pal.weak_text);
    const float first = m ? it.values.front() : 0, last = m ? it.values.back() : 0;
    p.hit(macro_format("wall:{}", uint64_t(k)), {left, top, kWallTileW, kWallTileH},
          macro_format("{}\n{}\nfirst {}, last {}, {} points, low {}, high {}", it.name, it.subtitle,
                       macro_format("{:.4f}", double(first)), macro_format("{:.4f}", double(last)), uint64_t(m),
                       macro_format("{:.4f}", double(it.min)), macro_format("{:.4f}", double(it.max))));
  }
  return kWallTileH * float(rows);
}

size_t report_open_count(std::string_view salt) {
  if (salt == "series_wall") return 1;
  if (salt == "factor_vector") return 0;
  if (salt == "pools_block") return 1;
  if (salt == "lab_replay_block") return 4;
  return 2;  // signals and the explorer
}

bool report_block_open(const MacroTabState& s, std::string_view salt, size_t i) {
  const auto it = s.blocks_open.find(macro_format("{}:{}", salt, i));
  return it != s.blocks_open.end() ? it->second : i < report_open_count(salt);
}

float text_card_view(MacroPainter& p, float y, float width, const MacroTabState& s, const ReportPart& part,
                     std::string_view salt, const MacroPalette& pal) {
  const float y0 = y;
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
    fold_mark(p, kCardMargin, cy, open, pal);
    p.text(kCardMargin + 18, cy, block.title, kReportTitlePt, pal.text);
    p.hit(macro_format("block:{}:{}", salt, i), {0, y, width, macro_line_height(kReportTitlePt) + kCardMargin});
    cy += macro_line_height(kReportTitlePt);
    if (open) {
      cy += kLineGap;
      for (const std::string& line : block.lines) {
        bool cut = false;
        const std::string shown = fit_line(p, line, kReportLinePt, inner, cut);
        p.text(kCardMargin, cy, shown, kReportLinePt, pal.text, FontFamily::Monospace);
        if (cut)
          p.hit(macro_format("line:{}:{}", salt, i), {kCardMargin, cy, inner, macro_line_height(kReportLinePt)}, line);
        cy += macro_line_height(kReportLinePt);
      }
    }
    const float h = cy + kCardMargin - y;
    frame_under(p, first, {0, y, width, h}, pal);
    y += h + 4;
  }
  return y - y0;
}

std::string analysis_lake_root(const MacroTabState& s) {
  return s.snapshot ? s.snapshot->lake_root : lake_root_resolve(s.lake_root, s.lake_base);
}

float analysis_page(MacroPainter& p, MacroTabState& s, AnalysisKind kind, float width, const MacroPalette& pal) {
  if (macro_lake_done(s) && !s.analysis.started)
    analysis_worker_start(s.analysis, s.spawn, s.repaint, analysis_lake_root(s), s.analysis_job);
  analysis_slot_poll(s.analysis);
  const bool pools = kind == AnalysisKind::Pools;
  const ReportPart& part = pools ? s.analysis.pools : s.analysis.signals;
  float y = status_row(p, 0, s.analysis, part, pools ? "Recompute pools" : "Recompute signals", pal) + kLineGap;
  // The waiting text only while there is nothing else to say: an error says it instead.
  if (!part.result && (s.analysis.rx || !part.error)) {
    const std::string_view wait = !s.analysis.rx ? kAnalysisIdle : pools ? kPoolsRunning : kSignalsRunning;
    p.text(0, y, wait, kSmallPt, pal.weak_text);
    y += macro_line_height(kSmallPt) + kLineGap;
  }
  y += text_card_view(p, y, width, s, part, pools ? "pools_block" : "signals_block", pal);
  return y;
}

namespace {

float glossary_page(MacroPainter& p, const MacroTabState& s, float width, const MacroPalette& pal) {
  return card(p, 0, width, "", pal, [&](MacroPainter& q, float x, float cy, float in) {
    float h = 0;
    const std::vector<const GlossaryTerm*> shown = glossary_matches(s.glossary_search);
    for (const GlossaryTerm* t : shown) {
      q.text(x, cy + h, t->term, kBodyPt, pal.blue);
      h += macro_line_height(kBodyPt);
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

int64_t freshness_limit_days(std::optional<macro::Frequency> f) {
  if (!f) return 60;
  switch (*f) {
    case macro::Frequency::Intraday:
      return 3;
    case macro::Frequency::Daily:
      return 6;
    case macro::Frequency::Weekly:
      return 12;
    case macro::Frequency::Monthly:
      return 50;
    case macro::Frequency::Quarterly:
      return 120;
    case macro::Frequency::Annual:
      return 400;
    case macro::Frequency::Irregular:
      return 400;
  }
  return 60;
}

Freshness freshness_of(int64_t age, int64_t limit) {
  if (age <= limit) return Freshness::Fresh;
  return age <= 2 * limit ? Freshness::Late : Freshness::VeryLate;
}

std::string macro_date_text(int64_t ns) {
  return macro::format_day_iso(ns >= 0 ? ns / kNsPerDay : -((-(ns + 1)) / kNsPerDay) - 1);
}

std::string macro_value_text(double v) {
  if (!std::isfinite(v)) return "n/a";
  return macro_format("{}", v);
}

std::vector<size_t> recorded_series_filter(const LakeSnapshot& snap, std::string_view filter) {
  const std::string f = macro_lower(filter);
  std::vector<size_t> out;
  for (size_t i = 0; i < snap.series.size(); ++i) {
    const RecordedSeriesRow& r = snap.series[i];
    if (f.empty() || macro_lower(r.source).find(f) != std::string::npos ||
        macro_lower(r.name).find(f) != std::string::npos || macro_lower(r.key).find(f) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

float macro_page_body(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  switch (s.page) {
    case MacroPage::Sectors:
      return sectors_page(p, s, width, pal);
    case MacroPage::Data:
      return data_page(p, s, width, pal);
    case MacroPage::Lab:
      lab_catalogue_frame(s.lab, macro_lake_done(s), s.snapshot ? s.snapshot->lake_root : s.lake_root, s.spawn,
                          s.lab_catalog_job);
      lab_slot_poll(s.lab.explore);
      lab_slot_poll(s.lab.replay);
      return lab_page(p, s, width, pal);
    case MacroPage::Pools:
      return analysis_page(p, s, AnalysisKind::Pools, width, pal);
    case MacroPage::Signals:
      return analysis_page(p, s, AnalysisKind::Signals, width, pal);
    case MacroPage::Glossary:
      return glossary_page(p, s, width, pal);
    default:
      return 0;
  }
}

bool macro_page_click(MacroTabState& s, std::string_view id) {
  if (sectors_page_click(s, id)) return true;
  if (id == "data:schwab_compare") {
    if (s.compare_rx) return false;
    const std::string root = analysis_lake_root(s);
    auto rx = macro_worker_start<CompareMessage>(
        s.spawn, "qx-macro-schwab-cmp", [root, job = s.compare_job] { return job(root); }, s.repaint);
    if (rx)
      s.compare_rx = std::move(*rx);
    else
      s.compare = std::unexpected(rx.error());
    return true;
  }
  if (id == "analysis:recompute") {
    if (s.analysis.rx) return false;
    analysis_worker_start(s.analysis, s.spawn, s.repaint, analysis_lake_root(s), s.analysis_job);
    return true;
  }
  if (id.starts_with("block:")) {
    const std::string_view rest = id.substr(6);
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    size_t i = 0;
    const std::string_view num = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), i);
    if (ec != std::errc{} || end != num.data() + num.size()) return false;
    const std::string_view salt = rest.substr(0, colon);
    s.blocks_open[std::string(id.substr(6))] = !report_block_open(s, salt, i);
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
