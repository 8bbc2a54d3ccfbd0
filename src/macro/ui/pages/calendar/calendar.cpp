/*
 * Paints the calendar and news page as shapes and hit areas, and answers clicks on them. Each
 * paint starts the background worker if the lake is loaded and no run has begun, takes in its
 * result, then stacks the calendar card, the news heading, the filter row and the headlines, each
 * painter returning the height or position the next one needs. Clicks come back as the id strings
 * the painters registered, so both sides must agree on their spelling. The text builders further
 * down turn study figures and enum values into the wording of the tables and hover texts.
 */
#include "macro/ui/pages/calendar/calendar.hpp"

#include <cmath>
#include <cstdio>

#include "core/helpers.hpp"
#include "core/utf8.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {
namespace {

constexpr std::string_view kBuiltIn =
    "Built in {:.0f} ms. Dates: Federal Reserve and EIA pages (archived), documented rules, windows learned from "
    "recorded release days. Reactions: adjusted closes in the lake (latest vintage).";
// Filled by position at run time, so placeholders and the argument list in event_study_explanation
// must change together: a missing argument leaves raw pattern text in the tooltip instead of
// failing the build.
constexpr std::string_view kExplanation =
    "{} on {} event days ({} to {}), {} skipped (no close that day)\nMean {:+.3f}% , standard error {:.3f}, t "
    "{:+.2f}\nHit rate {:.0f}% (binomial z {:+.2f} vs 50%)\nMean |move| {:.3f}% against {:.3f}% on the symbol's other "
    "days in the same span\nMeasure: close-to-close log return of the adjusted close on the event day\nSigned bar: n "
    ">= {} and |t| >= {:.1f}; with this many cells a few |t| near 2 are chance. A near-zero signed mean is expected: "
    "no consensus forecast is recorded, so the sign is market direction, not surprise.\nSIZE test: Welch t of |move| "
    "on event days against {} ordinary days (no event of any type), t {:+.2f}, p {}, Holm-adjusted over every cell "
    "{}; bar {}. {}";
constexpr std::string_view kCorrelated =
    "cells of one event type share the same days across symbols, so they are correlated; the bars are heuristics, "
    "not exact error rates";
constexpr float kButtonH = 26;

// A held receiver means a run is in progress; the button is disabled on the same condition under
// which calendar_page_click refuses a reload. Returns the button's height, which the spinner does
// not change.
float reload_row(MacroPainter& p, float x, float y, const MacroTabState& s, const MacroPalette& pal) {
  const bool running = s.calendar.rx.has_value();
  constexpr std::string_view label = "Reload calendar";
  const auto [w, h] = macro_standard_button(p, x, y, label, "calendar:reload", !running);
  if (running) macro_spinner(p, x + w + 16, y + h / 2, 7, pal);
  return h;
}

std::vector<GridRow> calendar_rows(const macro::MacroEventCalendar& cal) {
  std::vector<GridRow> rows;
  rows.push_back(macro_grid_header({"date", "event", "time", "source of the date"}));
  for (const macro::UpcomingRelease& r : cal.upcoming) {
    // Both cases lack an exact day, so the date cell is coloured as a warning; a listed or
    // rule-based date keeps the default colour.
    const bool warn = r.basis == macro::ReleaseDateBasis::Window || r.basis == macro::ReleaseDateBasis::NoDate;
    GridRow row;
    row.push_back({calendar_date_cell(r.first_day, r.last_day), warn ? std::optional(kCalendarWarn) : std::nullopt,
                   std::nullopt, r.evidence});
    row.push_back({std::string(macro::macro_event_label(r.kind)), std::nullopt, std::nullopt, r.evidence});
    row.push_back({std::string(calendar_event_time(r.kind))});
    row.push_back({std::string(calendar_date_source(r.basis)), std::nullopt, std::nullopt, r.evidence});
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<GridRow> study_rows(const macro::MacroEventStudy& st) {
  std::vector<GridRow> rows;
  rows.push_back(macro_grid_header({"symbol", "n", "mean move %", "t (signed)", "hit rate", "|move| / ordinary days",
                                    "size t", "size p (Holm)", "signed reading", "size reading"}));
  for (const macro::ReactionStats& r : st.rows) {
    const std::array<std::string, 10> cells = event_study_cells(r);
    const std::string tip = event_study_explanation(r);
    GridRow row;
    // Column numbers follow the order of event_study_cells and of the header above, so inserting a
    // column means updating the tests on c here as well.
    for (size_t c = 0; c < cells.size(); ++c) {
      GridCell cell{cells[c]};
      if (c >= 2) cell.tooltip = tip;
      // The figures with the row's explanation are monospace; the symbol, the count and the
      // two readings plain labels.
      if (c >= 2 && c <= 7) cell.font = FontFamily::Monospace;
      if (c == 9 && r.verdict == macro::ReactionVerdict::MovesMore) cell.colour = kCalendarGreen;
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Like the other painters that stack blocks here, it works on an absolute y and returns only the
// height used, which the caller adds to its own position.
float study_body(MacroPainter& p, float x, float y0, float width, const macro::MacroEventStudy& st,
                 const MacroPalette& pal) {
  float y = y0;
  // The study's items one under the other, the page's item spacing apart.
  y += macro_small_text(p, x, y, width, macro_format("Dates: {}", st.source), pal) + kLineGap;
  y += macro_small_text(p, x, y, width, macro_format("Caveat: {}", st.caveat), pal) + kLineGap;
  const std::vector<GridRow> rows = study_rows(st);
  // The event kind is part of the grid id, which keeps the tables of several open sections apart.
  y += macro_grid(p, x, y, macro_format("cal_react:{}", uint64_t(st.kind)), rows, pal);
  if (!st.skipped.empty()) {
    std::string joined;
    for (const std::string& sym : st.skipped) joined += (joined.empty() ? "" : ", ") + sym;
    y += kLineGap + macro_small_text(p, x, y + kLineGap, width, macro_format("No recorded prices: {}", joined), pal);
  }
  return y - y0;
}

float calendar_body(MacroPainter& p, float x, float y0, float width, const MacroTabState& s, const MacroPalette& pal) {
  float y = y0;
  y += reload_row(p, x, y, s, pal) + kLineGap;
  if (s.calendar.error) y += macro_paint_wrapped(p, x, y, width, *s.calendar.error, kBodyPt, kCalendarError) + kLineGap;
  // An error above does not end the painting: if a calendar is also held, it is still shown below
  // the message. Without one, the text depends on whether a run is in progress.
  if (!s.calendar.calendar) {
    p.text(x, y, s.calendar.rx ? kCalendarRunning : kCalendarUnavailable, kBodyPt, pal.text);
    return y + macro_line_height(kBodyPt) - y0;
  }
  const macro::MacroEventCalendar& cal = *s.calendar.calendar;
  // The note, the warnings and the table one under the other, the page's item spacing apart.
  y += macro_small_text(p, x, y, width, macro_format(kBuiltIn, cal.elapsed_ms), pal) + kLineGap;
  for (size_t i = 0; i < cal.notes.size() && i < kCalendarNotesShown; ++i)
    y += macro_paint_wrapped(p, x, y, width, macro_format("note: {}", cal.notes[i]), kBodyPt, kCalendarWarn) + kLineGap;
  const std::vector<GridRow> rows = calendar_rows(cal);
  y += macro_grid(p, x, y, "cal_events", rows, pal) + kLineGap;
  for (const macro::MacroEventStudy& st : cal.studies) {
    const std::string key = macro_format("cal_table:{}", uint64_t(st.kind));
    // The default is handed to both the state lookup and the header, so the two must get the same
    // value; the Fomc section is the one that starts open.
    const bool by_default = st.kind == macro::MacroEventKind::Fomc;
    const bool open = macro_fold_open(s.blocks_open, key, by_default);
    // Each section, and an open one's study under its title, the page's item spacing apart.
    y += macro_fold_header(p, x, y, width, calendar_study_title(st), key, by_default, open, pal) + kLineGap;
    if (open) y += study_body(p, x + 16, y, width - 16, st, pal) + kLineGap;
  }
  // The gap goes before each note but the first, because the block above has already added its
  // own; the card therefore ends without a trailing gap.
  for (size_t i = 0; i < cal.method_notes.size(); ++i)
    y += (i ? kLineGap : 0) + macro_small_text(p, x, y + (i ? kLineGap : 0), width, cal.method_notes[i], pal);
  return y - y0;
}

}  // namespace

// The remainder of a negative day is negative in C++, hence the added 7: day -1 gives -1 + 7 + 4 =
// 10, and 10 mod 7 = 3, "Wed".
std::string_view calendar_weekday(int64_t day) {
  static constexpr std::string_view kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // (day + 4) mod 7 from Sunday, never negative: day 0 (1970-01-01) is a Thursday.
  return kNames[((day % 7) + 7 + 4) % 7];
}

std::string calendar_date_cell(int64_t first_day, int64_t last_day) {
  // Equal days, or a last day before the first, take the single-day form, which shows only
  // first_day.
  if (first_day < last_day)
    return macro_format("{} to {}", macro::format_day_iso(first_day), macro::format_day_iso(last_day));
  return macro_format("{} {}", calendar_weekday(first_day), macro::format_day_iso(first_day));
}

std::string_view calendar_event_time(macro::MacroEventKind kind) {
  switch (kind) {
    case macro::MacroEventKind::Fomc:
      return "14:00 ET";
    case macro::MacroEventKind::Cpi:
    case macro::MacroEventKind::Payrolls:
      return "08:30 ET";
    case macro::MacroEventKind::Eia:
      return "10:30 ET";
    case macro::MacroEventKind::Wasde:
      return "12:00 ET";
    case macro::MacroEventKind::Opec:
      break;
  }
  return "n/a";
}

// Without a default label the compiler can warn when a new basis is not handled. NoDate, and a
// value outside the enum, end at the final return; the other enum-to-text switches here are built
// the same way.
std::string_view calendar_date_source(macro::ReleaseDateBasis basis) {
  switch (basis) {
    case macro::ReleaseDateBasis::Listed:
      return "official page";
    case macro::ReleaseDateBasis::Rule:
      return "fixed rule";
    case macro::ReleaseDateBasis::Window:
      return "WINDOW (date unknown)";
    case macro::ReleaseDateBasis::NoDate:
      break;
  }
  return "NOT AVAILABLE";
}

std::string_view calendar_signed_reading(macro::ReactionTBand band) {
  switch (band) {
    case macro::ReactionTBand::FewEvents:
      return "n too small";
    case macro::ReactionTBand::Below2:
      return "no signed average move";
    case macro::ReactionTBand::From2:
      return "weak (chance-level in a table this size)";
    case macro::ReactionTBand::From3:
      break;
  }
  return "measured average move";
}

std::string_view calendar_size_reading(macro::ReactionVerdict verdict) {
  switch (verdict) {
    case macro::ReactionVerdict::NotTested:
      return "n too small";
    case macro::ReactionVerdict::NotSignificant:
      return "size not different";
    case macro::ReactionVerdict::MovesMore:
      return "LARGER than ordinary days";
    case macro::ReactionVerdict::MovesLess:
      break;
  }
  return "smaller than ordinary days";
}

std::string calendar_study_title(const macro::MacroEventStudy& st) {
  // A study without a span gets an empty range, so the title ends after the event count.
  const std::string range = st.span ? macro_format(" ({} to {})", macro::format_day_iso(st.span->first),
                                                   macro::format_day_iso(st.span->second))
                                    : std::string();
  return macro_format("{}: {}{}", macro::macro_event_label(st.kind), core::count_text(st.event_count, "past event"),
                      range);
}

// The C library writes an exponent with a sign and at least two digits; this drops the plus and
// the leading zeros. 0.00032 with one decimal is printed as "3.2e-04" and becomes "3.2e-4", while
// 1.0 goes from "1.0e+00" to "1.0e0", since the loop keeps the last digit. NaN and the infinities
// have no exponent to rewrite and are answered first.
std::string calendar_sci_text(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", decimals, v);
  std::string s(buf);
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  const bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

std::array<std::string, 10> event_study_cells(const macro::ReactionStats& r) {
  // A zero or NaN baseline fails the comparison and gives a NaN ratio, so the cell doesn't show an
  // infinite or made-up multiple.
  const double ratio = r.baseline_mean_abs > 0 ? r.mean_abs / r.baseline_mean_abs : std::nan("");
  return {r.label,
          macro_format("{}", r.events),
          macro_format("{:+.3f}", r.mean),
          macro_format("{:+.2f}", r.t_stat),
          macro_format("{:.0f}%", r.hit_rate * 100),
          macro_format("{:.2f}x", ratio),
          macro_format("{:+.1f}", r.welch_z),
          calendar_sci_text(r.p_adjusted, 1),
          std::string(calendar_signed_reading(r.t_band)),
          std::string(calendar_size_reading(r.verdict))};
}

std::string event_study_explanation(const macro::ReactionStats& r) {
  // With no events the divisor becomes 1, which keeps the z-score's square root finite.
  const double m = r.events == 0 ? 1.0 : double(r.events);
  // Under a fair coin the hit rate of m events has variance 0.25 / m. A rate of 0.6 over 100
  // events gives 0.1 / 0.05 = 2.
  const double z = (r.hit_rate - 0.5) / std::sqrt(0.25 / m);
  // The literal 3.0 is the |t| bar quoted in the text; it is not read from the code that assigns
  // the t bands, so the two have to be kept in step.
  return macro_format(kExplanation, r.label, r.events, macro::format_day_iso(r.first_day),
                      macro::format_day_iso(r.last_day), r.missing_days, r.mean, r.std_error, r.t_stat,
                      r.hit_rate * 100, z, r.mean_abs, r.baseline_mean_abs, macro::kMinReactionEvents, 3.0,
                      r.baseline_days, r.welch_z, calendar_sci_text(r.p_value, 2), calendar_sci_text(r.p_adjusted, 2),
                      macro::kReactionAlpha, kCorrelated);
}

std::string news_needle(std::string_view filter) {
  return macro_lower(core::trim_unicode_white(filter));
}

// Returns indices into the full list, not copies, so a filtered row keeps the number that its
// click id carries. Matching is by substring within a single tag: "oil" finds "Crude Oil".
std::vector<size_t> news_rows_shown(const std::vector<MacroNewsRow>& rows, std::string_view filter) {
  const std::string needle = news_needle(filter);
  std::vector<size_t> out;
  auto holds = [&](const std::vector<std::string>& list) {
    for (const std::string& t : list)
      if (macro_lower(t).find(needle) != std::string::npos) return true;
    return false;
  };
  // The scan stops once the limit is reached, so later matches are left out. An empty needle is
  // tested first and lets rows without tags through as well.
  for (size_t i = 0; i < rows.size() && out.size() < kNewsRowsShown; ++i)
    if (needle.empty() || holds(rows[i].countries) || holds(rows[i].sectors) || holds(rows[i].commodities))
      out.push_back(i);
  return out;
}

std::string news_count_text(const MacroNewsRows& news) {
  // The verb agrees with the tagged rows, not with the recorded items: 1 of 5 "carries", 2 of 5
  // "carry".
  const uint64_t tagged = news.rows.size();
  return macro_format("{} of {} {} a macro tag", tagged, core::count_text(news.items, "recorded item"),
                      core::count_noun(tagged, "carries", "carry"));
}

float calendar_page_top(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // This runs on every paint, so the started flag is what keeps a new job from being launched each
  // frame. The snapshot's lake root is preferred, so that the calendar reads the same lake as the
  // rest of the tab; a path is resolved only without a snapshot.
  if (macro_lake_done(s) && !s.calendar.started)
    calendar_worker_start(s.calendar, s.spawn, s.repaint, s.calendar_job,
                          s.snapshot ? s.snapshot->lake_root : lake_root_resolve(s.lake_root, s.lake_base),
                          s.wall_now_ns ? s.wall_now_ns() : 0);
  // Polling comes before painting, so a result that has arrived is shown in this same frame.
  calendar_worker_poll(s.calendar);
  // The card's height is known only after its body is painted, so the position of its first shape
  // is remembered and the frame is slipped in beneath the shapes from there on.
  const size_t first = p.ops.size();
  const float inner = width - 2 * kCardMargin;
  const float h = calendar_body(p, kCardMargin, kCardMargin, inner, s, pal) + 2 * kCardMargin;
  macro_frame_under(p, first, {0, 0, width, h}, pal);
  float y = h + kCardGap;
  p.line({{0, y}, {width, y}}, pal.card_border, 1);
  y += 6;
  const float tw = p.text(0, y, "NEWS", kBodyPt, pal.text, FontFamily::Strong);
  y += macro_paint_wrapped(p, tw + 10, y, width - tw - 10, kNewsHeadingNote, kBodyPt, pal.text);
  return y + 4;
}

float news_filter_row_paint(MacroPainter& p, float y, const MacroTabState& s, const MacroPalette& pal) {
  if (!s.news.list) return 0;  // the row belongs to a handed-over snapshot
  float x = p.text(0, y + 4, "Filter tag:", kBodyPt, pal.text) + 8;
  p.stroke({x, y, 160, kButtonH}, pal.card_border, 1, 3);
  p.text(x + 6, y + 4, s.news_filter, kBodyPt, pal.text);
  x += 168;
  p.text(x, y + 4, news_count_text(s.news), kBodyPt, pal.text);
  return kButtonH + 4;
}

// Paints from y = 0 in its own coordinates and returns the height used; calendar_news_page moves
// the result into place.
float calendar_page_news(MacroPainter& p, const MacroTabState& s, float width, const MacroPalette& pal) {
  if (!s.news.list) {
    p.text(0, 0, kNoNewsSnapshot, kBodyPt, pal.text);
    return macro_line_height(kBodyPt);
  }
  const std::vector<size_t> shown = news_rows_shown(s.news.rows, s.news_filter);
  if (shown.empty()) {
    p.text(0, 0, kNoHeadlineMatches, kBodyPt, pal.text);
    return macro_line_height(kBodyPt);
  }
  const float lh = macro_line_height(kBodyPt);
  float y = 0;
  for (size_t i : shown) {
    const MacroNewsRow& row = s.news.rows[i];
    // One wrapping row: the source, the headline (a link only for a plain web address),
    // then the tags.
    float x = 0;
    // Breaks the line before an item that would cross the right edge: at x = 250 in a width of
    // 300, an 80-wide item moves to the next line. An item at the start of a line is never moved,
    // so one wider than the page does not leave an empty line above it.
    auto place = [&](float w) {
      if (x > 0 && x + w > width) {
        x = 0;
        y += lh + 2;
      }
    };
    auto small_label = [&](const std::string& t) {
      const float w = p.measure(t, kSmallPt, FontFamily::Proportional);
      place(w);
      p.text(x, y + 1.5f, t, kSmallPt, pal.weak_text);
      x += w + 8;
    };
    small_label(macro_format("[{}]", row.source));
    // The check is an optional callback; while it is unset, headlines are painted as plain text
    // with no hit area.
    const bool openable = s.link_openable && s.link_openable(row.link);
    const float tw = p.measure(row.title, kBodyPt, FontFamily::Proportional);
    place(std::min(tw, width));
    p.text(x, y, row.title, kBodyPt, openable ? pal.blue : pal.text);
    if (openable) {
      p.line({{x, y + lh - 2}, {x + tw, y + lh - 2}}, pal.blue, 1);
      // The id carries the row's index in the unfiltered list, which calendar_page_click looks up
      // in the same list.
      p.hit(macro_format("news:open:{}", uint64_t(i)), {x, y, tw, lh}, row.link);
      macro_link_control(p, row.title, true);
    }
    x += tw + 8;
    for (const std::string& t : row.countries) small_label("#" + t);
    for (const std::string& t : row.sectors) small_label("@" + t);
    for (const std::string& t : row.commodities) small_label("$" + t);
    // Wrapping has already moved y to the row's last line, so one line height and a gap lead to
    // the next headline.
    y += lh + 6;
  }
  return y;
}

float calendar_news_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  float y = calendar_page_top(p, s, width, pal);
  y += news_filter_row_paint(p, y, s, pal);
  // The headlines go to a painter of their own because they are laid out from zero. It needs the
  // text measure before painting, as line breaking depends on it.
  MacroPainter news;
  news.measure = p.measure;
  const float h = calendar_page_news(news, s, width, pal);
  // A shape may keep its position in its rectangle or in its points, so both are shifted. The hit
  // areas must move by the same amount, or clicks would land on a different headline from the one
  // seen.
  for (PaintOp& o : news.ops) {
    o.rect[1] += y;
    for (auto& q : o.points) q[1] += y;
  }
  for (HitArea& a : news.hits) a.rect[1] += y;
  p.ops.insert(p.ops.end(), news.ops.begin(), news.ops.end());
  p.hits.insert(p.hits.end(), news.hits.begin(), news.hits.end());
  return y + h;
}

// Returns true when the click led to an action, and false for an unknown id or a refused one.
bool calendar_page_click(MacroTabState& s, std::string_view id) {
  if (id == "calendar:reload") {
    // A second run is refused while one is in progress. Unlike the automatic start, a reload
    // ignores the started flag, so it can be repeated after a run has ended.
    if (s.calendar.rx) return false;
    calendar_worker_start(s.calendar, s.spawn, s.repaint, s.calendar_job,
                          s.snapshot ? s.snapshot->lake_root : lake_root_resolve(s.lake_root, s.lake_base),
                          s.wall_now_ns ? s.wall_now_ns() : 0);
    return true;
  }
  if (id.starts_with("news:open:")) {
    // 10 is the length of "news:open:". The digits are then gathered one by one, so "12" goes from
    // 1 to 1 * 10 + 2 = 12, and another character rejects the id.
    const std::string_view num = id.substr(10);
    size_t i = 0;
    for (char c : num) {
      if (c < '0' || c > '9') return false;
      i = i * 10 + size_t(c - '0');
    }
    // The index was written when the page was painted, so it is checked against the rows held now;
    // an id without digits would otherwise pass as row 0.
    if (num.empty() || i >= s.news.rows.size()) return false;
    const std::string& link = s.news.rows[i].link;
    // A feed is outside input: only a plain web address reaches the system's opener.
    if (!s.link_openable || !s.link_openable(link) || !s.open_url) return false;
    s.open_url(link);
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
