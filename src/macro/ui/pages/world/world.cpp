/*
 * Lays out the World page from a background worker's result and handles the clicks on it. Each
 * frame world_page starts the first job once the lake is done, polls the worker, then paints from
 * top to bottom, each part answering the height that places the next. Controls are registered as
 * "world:..." hit ids; world_page_click parses these and changes only the worker slot, its
 * selection and the open flags in blocks_open, which the next frame reads. The ids, keys and
 * default open states are therefore written in both the painting and the click code and must stay
 * in step.
 */
#include "macro/ui/pages/world/world.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/time.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/world/map.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

namespace {

// Chokepoint series count in days while the line chart is given nanoseconds.
constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr float kLabelPt = 12.5f;
// The transit table's labels at the body size; the episode lines and link cards are
// monospace labels.
constexpr float kTablePt = kBodyPt;
constexpr float kReportPt = kMonoPt;

// Removes the prefix as often as it repeats. The prefix must not be empty, since an empty one
// matches forever. The result is a view into the caller's text.
std::string_view strip_leading(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::optional<double> change_pct(const macro::WorldRow& r) {
  // Written as !(x > 0) so that a NaN mean is refused along with zero and negative ones. With a
  // 7-day mean of 85 against 100 the answer is -15. A NaN mean_7d still passes through, which
  // chokepoint_traffic_colour checks for.
  if (!r.prior_28d_mean || !(*r.prior_28d_mean > 0)) return std::nullopt;
  return (r.mean_7d / *r.prior_28d_mean - 1) * 100;
}

// Each channel x 0.35 plus 0.5, truncated; alpha 89.
Rgba faded_disc(Rgba k) {
  // The added 0.5 turns the truncation into rounding: 102 gives 36.2 and so 36, where plain
  // truncation would give 35. The alpha of 89 is about the same 35% of 255.
  auto ch = [k](int i) { return uint8_t(std::clamp(float(rgba_channel(k, i)) * 0.35f + 0.5f, 0.0f, 255.0f)); };
  return rgba(ch(0), ch(1), ch(2), 89);
}

std::string_view chokepoint_name_of(std::string_view code) {
  for (const macro::ChokepointInfo& c : macro::chokepoint_table())
    if (c.code == code) return c.name;
  // An unknown code is shown as it stands. The view then borrows from the argument, so it must not
  // outlive it.
  return code;
}

// The text a marker's tooltip and the details panel show.
std::optional<std::string> marker_text(const WorldResult& w, WorldSelection sel) {
  const macro::PhysicalBundle& b = w.panel;
  // The index is checked here because a selection is stored without a check and may outlive the
  // result it was made on: after a reload there can be fewer rows. No text then means that there
  // is nothing to show for the selection.
  switch (sel.kind) {
    case WorldPick::Chokepoint:
      if (sel.index < b.world_rows.size()) return b.world_rows[sel.index].text;
      break;
    case WorldPick::Storm:
      if (sel.index < b.storms.size()) return b.storms[sel.index].text;
      break;
    case WorldPick::Nhc:
      if (b.nhc) return b.nhc->text;
      break;
    case WorldPick::Enso:
      if (b.oni) return b.oni->text;
      break;
    case WorldPick::None:
      break;
  }
  return std::nullopt;
}

// The kind travels as its number, and world_page_click reads both numbers back, accepting kinds 0
// to 3. A change to this format or to the range of WorldPick needs the same change there.
std::string pick_id(WorldSelection sel) {
  return macro_format("world:pick:{}:{}", int64_t(sel.kind), sel.index);
}

// The toolkit's standard button; answers its width.
float button(MacroPainter& p, float x, float y, std::string_view label, bool enabled, bool selected, std::string id,
             std::string tip) {
  return macro_standard_button(p, x, y, label, std::move(id), enabled, std::move(tip), selected)[0];
}

// Gives the width before the button is painted, because Flow has to know whether it fits on the
// line.
float button_width(const MacroPainter& p, std::string_view label) {
  return p.measure(label, p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x;
}

// Items laid left to right, onto a new line when the next does not fit.
struct Flow {
  // x and y are offsets from (x0, y0), and x already holds the 8 gap after the last item. With a
  // width of 200, items of 90 go to 0 and 98; the third would end at 286, so it starts a line that
  // is line_h + 6 lower.
  float x0, y0, width, line_h;
  float x = 0, y = 0;
  std::array<float, 2> place(float w) {
    // The test x > 0 keeps an item wider than the whole row on the line it starts, instead of
    // leaving an empty line above it.
    if (x > 0 && x + w > width) x = 0, y += line_h + 6;
    const std::array<float, 2> at{x0 + x, y0 + y};
    x += w + 8;
    return at;
  }
  float height() const { return y + line_h; }
};

// A stored choice wins over the default, so the fallback counts only until the first click on that
// header.
bool open_state(const MacroTabState& s, const std::string& key, bool fallback) {
  const auto it = s.blocks_open.find(key);
  return it != s.blocks_open.end() ? it->second : fallback;
}

// Multi-line text, each line wrapped with its leading blanks kept as an indent (report
// lines are laid out by them); a final line break adds no empty line. Answers the height.
float paint_lines(MacroPainter& p, float x, float y, float w, std::string_view text, float size, Rgba c,
                  FontFamily f = FontFamily::Proportional) {
  float h = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A line that is empty or all blanks gives npos here, which min turns into the line's length.
    // All of it is then removed, and the line adds one line height without painting.
    const size_t blanks = std::min(line.find_first_not_of(' '), line.size());
    const float indent = p.measure(line.substr(0, blanks), size, f);
    line.remove_prefix(blanks);
    if (line.empty())
      h += macro_line_height(size);
    else
      h += macro_paint_wrapped(p, x + indent, y + h, std::max(w - indent, 40.0f), line, size, c, f);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return h;
}

Rgba verdict_colour(macro::LinkVerdict v) {
  switch (v) {
    case macro::LinkVerdict::EstimatedLink:
      return kVerdictGreen;
    case macro::LinkVerdict::NotConfirmedOutOfSample:
      return kWorldNoteAmber;
    case macro::LinkVerdict::NoLinkFound:
      return kVerdictGrey;
    case macro::LinkVerdict::InsufficientSample:
    case macro::LinkVerdict::NoData:
      return kVerdictViolet;
  }
  // Reached only by a value outside the enumerators, which the switch leaves unhandled.
  return kVerdictViolet;
}

// Works in two passes, since a column's width is known only when all its texts have been measured:
// the cells are collected as text first, then measured, then painted. The header is row 0 of the
// cells, so cell row r shows rows[r - 1].
float transits_table(MacroPainter& p, float x, float y, const std::vector<macro::WorldRow>& rows,
                     const MacroPalette& pal) {
  struct Cell {
    std::string text;
    Rgba colour;
  };
  std::vector<std::array<Cell, 7>> cells;
  cells.push_back({Cell{"Chokepoint", pal.text},
                   {"Day", pal.text},
                   {"Vessels", pal.text},
                   {"Tankers", pal.text},
                   {"7-day mean", pal.text},
                   {"vs prior 28 days", pal.text},
                   {"365-day median", pal.text}});
  for (const macro::WorldRow& r : rows) {
    // Stays a dash when change_pct has no usable prior mean, so a missing comparison does not look
    // like a change of zero.
    Cell vs{"-", pal.text};
    if (const std::optional<double> c = change_pct(r))
      vs = {macro::format_fixed(*c, 1, true) + "%", *c > 0 ? pal.green : *c < 0 ? pal.orange : pal.weak_text};
    cells.push_back({Cell{std::string(r.name), pal.text},
                     {macro::format_day_iso(r.last_day), pal.text},
                     {macro::format_fixed(r.last_total, 0), pal.text},
                     {r.tankers ? macro::format_fixed(*r.tankers, 0) : "-", pal.text},
                     {macro::format_fixed(r.mean_7d, 1), pal.text},
                     vs,
                     {r.median_365d ? macro::format_fixed(*r.median_365d, 0) : "-", pal.text}});
  }
  // The header row is strong.
  const auto face = [](size_t r) { return r == 0 ? FontFamily::Strong : FontFamily::Proportional; };
  // Header cells are measured in the strong face they are painted in; measured in the plain one, a
  // wide heading could run into the next column.
  std::array<float, 7> col{};
  for (size_t r = 0; r < cells.size(); ++r)
    for (size_t c = 0; c < 7; ++c) col[c] = std::max(col[c], p.measure(cells[r][c].text, kTablePt, face(r)));
  const float row_h = macro_line_height(kTablePt) + 5;
  for (size_t r = 0; r < cells.size(); ++r) {
    float cx = x;
    const float ry = y + row_h * float(r);
    for (size_t c = 0; c < 7; ++c) {
      p.text(cx, ry, cells[r][c].text, kTablePt, cells[r][c].colour, face(r));
      // Only the name cell, across its full column width, carries the row's text as a tooltip.
      // world_page_click has no branch for this id, so a click on it changes nothing.
      if (r > 0 && c == 0)
        p.hit(macro_format("world:transit:{}", uint64_t(r - 1)), {cx, ry, col[0], row_h - 5}, rows[r - 1].text);
      cx += col[c] + 16;
    }
  }
  // The last row has no gap of 5 under it. The header is always there, so the count is at least 1.
  return row_h * float(cells.size()) - 5;
}

float collapses_body(MacroPainter& p, float x, float y, float w, const std::vector<macro::ChokepointEpisode>& eps,
                     const MacroPalette& pal) {
  if (eps.empty()) return macro_paint_wrapped(p, x, y, w, kWorldNoCollapse, kBodyPt, pal.text);
  float h = 0;
  auto pct = [](const std::optional<double>& v) { return v ? macro::format_fixed(*v, 1, true) + "%" : "n/a"; };
  for (const macro::ChokepointEpisode& e : eps) {
    const std::string line = macro_format(
        "{} from {}: base {}/day (90 days before), trough 7-day mean {}, latest {} on {}; {}; Brent over the same "
        "dates: {} by 28 days after the start, {} up to its last observation",
        chokepoint_name_of(e.code), macro::format_day_iso(e.start_day), macro::format_fixed(e.baseline_90d, 1),
        macro::format_fixed(e.min_7d, 1), macro::format_fixed(e.latest_7d, 1), macro::format_day_iso(e.last_day),
        e.recovery_day ? "recovered " + macro::format_day_iso(*e.recovery_day) : std::string("not recovered"),
        pct(e.brent_change_28d), pct(e.brent_change_to_latest));
    h += macro_paint_wrapped(p, x, y + h, w, line, kReportPt, pal.text, FontFamily::Monospace) + kLineGap;
  }
  // Takes off the gap after the last episode. This holds only because the empty list has returned
  // above; otherwise the height would be negative.
  return h - kLineGap;
}

float link_cards_body(MacroPainter& p, float x, float y, float w, const MacroTabState& s, const WorldResult& r,
                      std::span<const std::string> reports, const MacroPalette& pal) {
  // The method note (a plain label), then each card's header and open body, the page's item
  // spacing apart.
  float h = macro_paint_wrapped(p, x, y, w, kWorldLinkMethod, kBodyPt, pal.text);
  // reports[i] is the body of links[i]. Taking the shorter length keeps both reads in range when
  // the two lists differ.
  const size_t n = std::min(r.panel.links.size(), reports.size());
  for (size_t i = 0; i < n; ++i) {
    const macro::LinkResult& t = r.panel.links[i];
    // The click code rebuilds this key from the part of the hit id after "world:card:", so both
    // must end in the same link id.
    const std::string key = "world_card:" + std::string(t.id);
    const bool open = open_state(s, key, false);
    h += kLineGap;
    h += macro_collapsing_header(p, x, y + h, w, macro_format("{}  [{}]", t.label, link_verdict_label(t.verdict)), open,
                                 "world:card:" + std::string(t.id), kBodyPt, FontFamily::Proportional,
                                 verdict_colour(t.verdict));
    if (open)
      h += kLineGap +
           paint_lines(p, x + 18, y + h + kLineGap, w - 18, reports[i], kReportPt, pal.text, FontFamily::Monospace);
  }
  return h;
}

// The buttons row under the map: ENSO, the hurricane centre, one per chokepoint.
float feed_buttons(MacroPainter& p, float x, float y, float w, const WorldResult& r, WorldSelection sel,
                   const MacroPalette& pal) {
  Flow f{x, y, w, p.button_height};
  const macro::PhysicalBundle& b = r.panel;
  // Without a reading there is nothing to select, so a plain label takes the button's place in the
  // flow. A missing hurricane feed gets no item at all here; the map carries a note for it.
  if (!b.oni) {
    const std::string_view t = "ENSO: not recorded";
    const auto at = f.place(p.measure(t, kBodyPt, FontFamily::Proportional));
    // On the buttons' line as the toolkit centres a label on a frame.
    p.text(at[0], at[1] + (f.line_h - kBodyPt) / 2, t, kBodyPt, pal.text);
  } else {
    const std::string t =
        macro_format("ENSO ONI {} C ({}), season ending {}", macro::format_fixed(b.oni->value, 2, true),
                     enso_phase(b.oni->value), macro::format_day_iso(b.oni->day));
    const auto at = f.place(button_width(p, t));
    button(
        p, at[0], at[1], t, true, false, pick_id({WorldPick::Enso, 0}),
        "ENSO = El Nino / La Nina, a Pacific ocean pattern that shifts weather and crops. ONI above +0.5 = El Nino.");
  }
  if (b.nhc) {
    const std::string t = macro_format("NHC {} active ({} in Gulf)", macro::format_shortest(b.nhc->active),
                                       macro::format_shortest(b.nhc->gulf));
    const auto at = f.place(button_width(p, t));
    button(p, at[0], at[1], t, true, false, pick_id({WorldPick::Nhc, 0}),
           "US National Hurricane Center feed: active tropical storms at the last recorded retrieval.");
  }
  for (size_t i = 0; i < b.world_rows.size(); ++i) {
    const std::string t = chokepoint_button_text(b.world_rows[i]);
    const auto at = f.place(button_width(p, t));
    // The index i is the row's place in world_rows, the same one the map's markers use, so a click
    // on either selects the same chokepoint and this button shows as selected for both.
    const WorldSelection me{WorldPick::Chokepoint, i};
    button(p, at[0], at[1], t, true, sel == me, pick_id(me),
           "7-day mean versus the 28 days before. Click to open its card.");
  }
  return f.height();
}

float legend_row(MacroPainter& p, float x, float y, float w, Rgba text_colour, const MacroPalette& pal) {
  struct Entry {
    Rgba dot;
    std::string_view text;
  };
  // The wording repeats the limits in chokepoint_traffic_colour and must change with them. The
  // neutral dot also stands for chokepoints with no comparison.
  static constexpr Entry kEntries[] = {{kTrafficDownStrong, "traffic down 15% or more"},
                                       {kTrafficDown, "down 5 to 15%"},
                                       {kTrafficNeutral, "normal"},
                                       {kTrafficUp, "up 5% or more"}};
  Flow f{x, y, w, macro_line_height(kBodyPt)};
  const auto at = f.place(p.measure("Legend", kBodyPt, FontFamily::Strong));
  p.text(at[0], at[1], "Legend", kBodyPt, pal.text, FontFamily::Strong);
  for (const Entry& e : kEntries) {
    const float dw = p.measure("●", kBodyPt, FontFamily::Proportional);
    const auto q = f.place(dw + 4 + p.measure(e.text, kBodyPt, FontFamily::Proportional));
    p.text(q[0], q[1], "●", kBodyPt, e.dot);
    p.text(q[0] + dw + 4, q[1], e.text, kBodyPt, text_colour);
  }
  const std::string_view note =
      "Circle size = traffic vs its 365-day median; number = vessels on the latest day; amber box = Gulf of Mexico "
      "storm box.";
  const float nw = p.measure(note, kBodyPt, FontFamily::Proportional);
  // f.x already includes the gap after the last entry, so this is the same test Flow would make.
  // It is made here because a long note has to be wrapped over the full width, which Flow cannot
  // do.
  if (f.x + nw <= w) {
    const auto q = f.place(nw);
    p.text(q[0], q[1], note, kBodyPt, text_colour);
    return f.height();
  }
  // A note too long for what is left of the row starts the row's next line, 6 under it.
  const float above = f.height() + 6;
  return above + macro_paint_wrapped(p, x, y + above, w, note, kBodyPt, text_colour);
}

float details_panel(MacroPainter& p, float y, float width, const MacroTabState& s, const WorldResult& r,
                    WorldSelection sel, const std::optional<std::string>& text, std::string_view title,
                    const MacroPalette& pal, float x0) {
  // Remembers where the panel's painting begins. The card's height is known only after its content
  // is laid out, so the frame is built last and inserted at this place to lie behind the content.
  const size_t first = p.ops.size();
  const float x = x0 + kCardMargin, in = width - 2 * kCardMargin;
  float cy = y + kCardMargin;
  const float tw = p.text(x, cy, title, 15.5f, pal.text, FontFamily::Strong);
  macro_help_ring(p, x + tw + 8, cy + 2, "help:world_details", kWorldDetailsHint, pal);
  // The heading row ends with the copy button; 4 pt under the row.
  const float bh = macro_heading_copy_button(p, x, in, x + tw + 32, cy - 2, "world_details", text.value_or(""),
                                             s.ui_now_s, s.copied_at, pal);
  // The copy button starts 2 above the row and so reaches bh - 2 below its top; the taller of that
  // and the title's line sets the row's height.
  cy += std::max(macro_line_height(15.5f), bh - 2) + 4;
  const auto& rows = r.panel.world_rows;
  // A chokepoint index left over from a larger result fails here and falls to the plain branch,
  // which then shows the "none" text.
  const bool chokepoint = sel.kind == WorldPick::Chokepoint && sel.index < rows.size() && text;
  if (!chokepoint) {
    cy += paint_lines(p, x, cy, in, text ? std::string_view(*text) : kWorldDetailsNone, kBodyPt, pal.text);
  } else {
    const macro::WorldRow& row = rows[sel.index];
    const auto it = r.chokepoint_series.find(std::string(row.code));
    // A line needs two points. With fewer, the label, chart and note are all left out and the
    // detail text moves up.
    if (it != r.chokepoint_series.end() && it->second.size() >= 2) {
      const std::vector<WorldPoint>& pts = it->second;
      p.text(x, cy, macro_format("Vessels per day, last {} recorded days", uint64_t(pts.size())), kBodyPt, pal.text,
             FontFamily::Strong);
      // The label, the chart, its note and the detail text stand the page's spacing apart.
      cy += macro_line_height(kBodyPt) + kLineGap;
      std::vector<int64_t> dates;
      std::vector<float> values;
      dates.reserve(pts.size());
      values.reserve(pts.size());
      for (const WorldPoint& q : pts) dates.push_back(q.day * kNsPerDay), values.push_back(q.value);
      const LineSeries series[] = {{"vessels/day", values, pal.blue}};
      std::optional<float> median;
      if (row.median_365d) median = float(*row.median_365d);
      macro_line_chart(p, x, cy, std::min(in, 760.0f), 150, dates, series, median, "vessels", pal, "world:chart");
      cy += 150 + kLineGap;
      cy += macro_paint_wrapped(p, x, cy, in,
                                "Grey line = 365-day median. Counts are AIS-estimated and revised for about a week "
                                "after the day.",
                                kSmallPt, pal.weak_text) +
            kLineGap;
    }
    cy += paint_lines(p, x, cy, in, *text, kBodyPt, pal.text);
  }
  const float h = cy + kCardMargin - y;
  MacroPainter frame;
  macro_card_frame(frame, {x0, y, width, h}, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
  return h;
}

}  // namespace

float chokepoint_radius(const macro::WorldRow& r) {
  float radius = 13;
  if (r.median_365d && *r.median_365d > 0) {
    // A ratio of 1 gives 13, the same as a row with no median. The ratio is held to 0.2 to 2, so
    // the formula runs from 8.2 to 19, and the last clamp cuts the top to 18, reached at a ratio
    // of about 1.83.
    const double ratio = r.mean_7d / *r.median_365d;
    // NaN has to be tested for, because std::clamp hands it back unchanged and the circle would
    // get a NaN radius.
    if (!std::isnan(ratio)) radius = float(std::clamp(ratio, 0.2, 2.0) * 6 + 7);
  }
  return std::clamp(radius, 6.0f, 18.0f);
}

Rgba chokepoint_traffic_colour(const macro::WorldRow& r) {
  const std::optional<double> c = change_pct(r);
  if (!c || std::isnan(*c)) return kTrafficNeutral;
  // The stronger fall must be tested first, as -20 also passes the -5 test. The limits are
  // inclusive: -15 is strong, -5 is down, 5 is up and 4.9 is neutral.
  if (*c <= -15) return kTrafficDownStrong;
  if (*c <= -5) return kTrafficDown;
  if (*c >= 5) return kTrafficUp;
  return kTrafficNeutral;
}

std::string chokepoint_map_label(const macro::WorldRow& r) {
  // Shortened to keep map labels narrow: "Strait of Hormuz" with 42 vessels reads "Hormuz 42", and
  // "Bab el-Mandeb" loses its first part too.
  const std::string_view name = strip_leading(strip_leading(r.name, "Strait of "), "Bab el-");
  return std::string(name) + " " + macro::format_fixed(r.last_total, 0);
}

std::optional<std::string> world_details_text(const WorldResult& w, WorldSelection sel) {
  std::optional<std::string> text = marker_text(w, sel);
  if (!text || sel.kind != WorldPick::Chokepoint) return text;
  // Needs no bounds check: marker_text gives a chokepoint text only when the index is in range.
  const macro::WorldRow& row = w.panel.world_rows[sel.index];
  if (row.hypothesis_ids.empty()) return *text + "\nNo link card uses this chokepoint.";
  *text += "\nEstimated links from this chokepoint (not assertions):";
  // Links are listed in the order of the row's ids, not of the panel. An id with no link in the
  // panel adds no line, and the break takes the first match only.
  for (std::string_view id : row.hypothesis_ids)
    for (const macro::LinkResult& t : w.panel.links)
      if (t.id == id) {
        *text += macro_format("\n  {}: {}", t.label, link_verdict_label(t.verdict));
        break;
      }
  return text;
}

std::string world_details_title(const WorldResult& w, WorldSelection sel) {
  switch (sel.kind) {
    case WorldPick::Chokepoint:
      // Makes the same range check as marker_text, so a stale index gets the general title rather
      // than a read past the end.
      return sel.index < w.panel.world_rows.size() ? std::string(w.panel.world_rows[sel.index].name) : "Details";
    case WorldPick::Storm:
      return "Storm";
    case WorldPick::Nhc:
      return "NHC storm feed";
    case WorldPick::Enso:
      return "ENSO (El Nino / La Nina)";
    case WorldPick::None:
      break;
  }
  return "Details";
}

std::string storm_name(const macro::StormRow& s) {
  return s.second.empty() ? s.storm_id : s.second;
}

std::string_view enso_phase(double oni) {
  // Both limits are inclusive, so 0.5 already counts as El Nino and 0.49 is neutral. NaN fails
  // both tests and reads as neutral.
  if (oni >= 0.5) return "El Nino conditions";
  if (oni <= -0.5) return "La Nina conditions";
  return "neutral";
}

std::string chokepoint_button_text(const macro::WorldRow& r) {
  // The text has no decimals but the map colour uses the unrounded change, so a change of -14.6 is
  // coloured as the milder fall even where its text is rounded.
  const std::optional<double> c = change_pct(r);
  return std::string(strip_leading(r.name, "Strait of ")) + " " +
         (c ? macro::format_fixed(*c, 0, true) + "%" : std::string("n/a"));
}

std::optional<size_t> world_nearest_marker(std::span<const MapMarker> markers, float x, float y) {
  std::optional<size_t> best;
  // Starting from the radius makes it the limit as well: a marker exactly that far away is not
  // picked, and with none nearer, or no markers, the answer is empty.
  float best_d = kWorldPickRadius;
  for (size_t i = 0; i < markers.size(); ++i) {
    const float d = std::hypot(markers[i].centre[0] - x, markers[i].centre[1] - y);
    if (d < best_d) best = i, best_d = d;  // strictly nearer: the first of equals stays
  }
  return best;
}

std::array<float, 4> world_map_draw(MacroPainter& p, float x, float y, float width, const WorldResult& w,
                                    WorldSelection sel) {
  const std::array<float, 4> map = world_map_area(x, y, width);
  // All painting from here on is clipped to the map at the end, which cuts off the part of the
  // coastline above the top edge and labels near the sides.
  const size_t first = p.ops.size();
  world_map_paint_base(p, map);
  std::vector<MapMarker> markers;
  const macro::PhysicalBundle& b = w.panel;
  const float label_h = macro_line_height(kLabelPt);
  // Circles first, then every label on top, so that no ring runs through a label; a
  // storm's label goes above its ring when below it would cover a chokepoint's label.
  struct Label {
    std::string text;
    float left, top, width;
  };
  std::vector<Label> labels;
  for (size_t i = 0; i < b.world_rows.size(); ++i) {
    const macro::WorldRow& row = b.world_rows[i];
    const auto c = world_map_project(map, row.longitude, row.latitude);
    const float r = chokepoint_radius(row);
    const Rgba k = chokepoint_traffic_colour(row);
    p.fill({c[0] - r, c[1] - r, 2 * r, 2 * r}, faded_disc(k), r);
    p.circle(c[0], c[1], r, k, 1.5f);
    if (sel == WorldSelection{WorldPick::Chokepoint, i}) p.circle(c[0], c[1], r + 5, kSelectionRing, 2.0f);
    std::string label = chokepoint_map_label(row);
    const float tw = p.measure(label, kLabelPt, FontFamily::Proportional);
    // Centres the text 9 above the circle's top. Labels are only collected here and painted after
    // the storms.
    labels.push_back({std::move(label), c[0] - tw / 2, c[1] - 9 - r - label_h / 2, tw});
    markers.push_back({{WorldPick::Chokepoint, i}, c});
  }
  std::vector<std::pair<std::string, std::array<float, 2>>> storm_labels;
  for (size_t j = 0; j < b.storms.size(); ++j) {
    const macro::StormRow& s = b.storms[j];
    const auto c = world_map_project(map, s.longitude, s.latitude);
    p.circle(c[0], c[1], 9, kStormRed, 2.0f);
    p.line({{c[0] - 6, c[1]}, {c[0] + 6, c[1]}}, kStormRed, 1.5f);
    p.line({{c[0], c[1] - 6}, {c[0], c[1] + 6}}, kStormRed, 1.5f);
    std::string text = macro_format("{} {} kt", storm_name(s), macro::format_fixed(s.wind, 0));
    const float tw = p.measure(text, kLabelPt, FontFamily::Proportional);
    float ym = c[1] + 16;
    // Starts 16 under the storm's centre and moves to 16 above it on overlap with a label's plate,
    // which is 4 wider on each side and 1 taller above and below. Only chokepoint labels are
    // compared, so two storm labels can still overlap.
    for (const Label& l : labels)
      if (c[0] - tw / 2 < l.left + l.width + 4 && c[0] + tw / 2 > l.left - 4 &&
          ym - label_h / 2 < l.top + label_h + 1 && ym + label_h / 2 > l.top - 1)
        ym = c[1] - 16;
    storm_labels.push_back({std::move(text), {c[0], ym}});
    markers.push_back({{WorldPick::Storm, j}, c});
  }
  for (const Label& l : labels) {
    p.fill({l.left - 4, l.top - 1, l.width + 8, label_h + 2}, kMapLabelPlate, 3);
    p.text(l.left, l.top, l.text, kLabelPt, kMapLabelText);
  }
  for (const auto& [text, at] : storm_labels) macro_text_anchored(p, at[0], at[1], text, kLabelPt, kStormLabel, 1);
  const float x0 = map[0], y1 = map[1] + map[3];
  if (!b.nhc) {
    p.text(x0 + 8, y1 - 8 - macro_line_height(11), kWorldNoNhc, 11, kWorldNoteAmber, FontFamily::Monospace);
  } else if (b.storms.empty()) {
    p.text(x0 + 8, y1 - 8 - label_h,
           macro_format("NHC feed at {}: no active storms", core::format_timestamp_ns_utc(b.nhc->snapshot_ns)),
           kLabelPt, kTrafficNeutral);
    // Puts a marker near the note's text, so the feed can be picked on the map although no storm
    // is drawn.
    markers.push_back({{WorldPick::Nhc, 0}, {x0 + 60, y1 - 14}});
  }
  macro_clip_ops(p, first, map);
  // Registers a single hit over the whole map, carrying the id and tooltip of the marker nearest
  // the pointer. It is worked out anew each frame, and with no marker within reach the map has no
  // hit at all.
  if (p.pointer) {
    const auto [px, py] = *p.pointer;
    const bool over = px >= map[0] && py >= map[1] && px < map[0] + map[2] && py < map[1] + map[3];
    if (over)
      if (const std::optional<size_t> k = world_nearest_marker(markers, px, py))
        p.hit(pick_id(markers[*k].target), map, marker_text(w, markers[*k].target).value_or(""));
  }
  return map;
}

void macro_world_start(MacroTabState& s) {
  // The time is read once, when the job is started, and is 0 when no clock is set. The job itself
  // is copied into the lambda, so running it does not reach back into the tab state.
  const int64_t now = s.wall_now_ns ? s.wall_now_ns() : 0;
  world_worker_start(
      s.world, s.spawn, s.repaint, [job = s.world_job, now](const std::string& root) { return job(root, now); },
      analysis_lake_root(s));
}

float world_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // The started flag keeps this to one automatic start; without it each frame could start another
  // job. Later runs come from the reload button.
  if (macro_lake_done(s) && !s.world.started) macro_world_start(s);
  world_worker_poll(s.world);
  const WorldWorkerSlot& slot = s.world;
  const size_t first = p.ops.size();
  const float x = kCardMargin, in = width - 2 * kCardMargin;
  float y = kCardMargin;
  {  // reload row
    // A receiver in the slot means that a job is running: the button is disabled and the spinner
    // shown. An earlier result stays on the page meanwhile.
    const bool running = slot.rx.has_value();
    const float w = button(p, x, y, "Reload world", !running, false, "world:reload", {});
    if (running) macro_spinner(p, x + w + 16, y + p.button_height / 2, 7, pal);
    y += p.button_height + kLineGap;
  }
  // The error is shown apart from the result, so when the slot holds both, the page paints the
  // message above the data.
  if (slot.error) y += macro_paint_wrapped(p, x, y, in, *slot.error, kBodyPt, kWorldErrorRed) + kLineGap;
  if (!slot.result) {
    p.text(x, y, slot.rx ? kWorldReading : kWorldUnavailable, kBodyPt, pal.text);
    y += macro_line_height(kBodyPt);
  } else {
    const WorldResult& r = *slot.result;
    const macro::PhysicalBundle& b = r.panel;
    y += macro_paint_wrapped(
             p, x, y, in,
             macro_format("Built in {} ms from {}. LATEST VINTAGE: values are the newest "
                          "revision as retrieved (revision-biased). Coastlines are a coarse schematic.",
                          macro::format_fixed(b.build_ms, 0), core::count_text(b.panel_total, "stored row")),
             kBodyPt, pal.text) +
         kLineGap;
    for (size_t i = 0; i < b.notes.size() && i < 4; ++i)
      y += macro_paint_wrapped(p, x, y, in, "excluded: " + b.notes[i], kBodyPt, kWorldNoteAmber) + kLineGap;
    const std::array<float, 4> map = world_map_draw(p, x, y, in, r, slot.selection);
    y += map[3] + kLineGap;
    y += legend_row(p, x, y, in, pal.weak_text, pal) + kLineGap;
    const std::optional<std::string> text = world_details_text(r, slot.selection);
    y += feed_buttons(p, x, y, in, r, slot.selection, pal) + kLineGap;
    y += details_panel(p, y, in, s, r, slot.selection, text, world_details_title(r, slot.selection), pal, x) + kLineGap;
    const std::string titles[] = {
        macro_format("Chokepoint transits ({} recorded)", uint64_t(b.world_rows.size())),
        macro_format("Recorded traffic collapses ({}; descriptive, one episode proves nothing)",
                     uint64_t(b.episodes.size())),
        [&] {
          // Counted by the verdict's number, so the title holds only while estimated, not
          // confirmed and no link are 0, 1 and 2 in LinkVerdict. Higher values share the last
          // counter.
          uint64_t n[4] = {};
          for (const macro::LinkResult& t : b.links)
            ++n[std::min<size_t>(size_t(t.verdict), 3)];  // insufficient sample and no data together
          return macro_format(
              "Physical -> price link cards, ESTIMATED: {}, {} not confirmed, {} no link, {} insufficient/no data",
              core::count_text(n[0], "link", "link(s)"), n[1], n[2], n[3]);
        }()};
    // world_page_click works out these same defaults for the first click on a section; if the two
    // differed, that click could store the state already shown and seem to do nothing.
    const bool defaults[] = {true, !b.episodes.empty(), false};
    for (size_t k = 0; k < 3; ++k) {
      const bool open = open_state(s, macro_format("world_section:{}", uint64_t(k)), defaults[k]);
      // The toolkit's collapsing header, the title a plain label; the body the page's item
      // spacing under it.
      y += macro_collapsing_header(p, x, y, in, titles[k], open, macro_format("world:section:{}", uint64_t(k))) +
           kLineGap;
      if (!open) continue;
      if (k == 0)
        y += transits_table(p, x + 18, y, b.world_rows, pal);
      else if (k == 1)
        y += collapses_body(p, x + 18, y, in - 18, b.episodes, pal);
      else
        y += link_cards_body(p, x + 18, y, in - 18, s, r, slot.reports, pal);
      y += kLineGap;
    }
  }
  // As in details_panel, the frame can be sized only now and is inserted before the content's
  // first operation.
  const float h = y + kCardMargin;
  MacroPainter frame;
  macro_card_frame(frame, {0, 0, width, h}, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
  return h;
}

bool world_page_click(MacroTabState& s, std::string_view id) {
  if (!id.starts_with("world:")) return false;
  if (id == "world:reload") {
    // While a job runs the click is ignored, so no second one is started, but it still counts as
    // handled.
    if (!s.world.rx) macro_world_start(s);
    return true;
  }
  if (id.starts_with("world:pick:")) {
    const std::string_view rest = id.substr(11);
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    int64_t kind = 0;
    uint64_t index = 0;
    const std::string_view a = rest.substr(0, colon), c = rest.substr(colon + 1);
    // Both numbers must use up their whole part, so "2x" is refused, and the unsigned index
    // refuses "-1". For "world:pick:3:12" the kind is 3 and the index 12.
    const auto ra = std::from_chars(a.data(), a.data() + a.size(), kind);
    const auto rc = std::from_chars(c.data(), c.data() + c.size(), index);
    if (ra.ec != std::errc{} || ra.ptr != a.data() + a.size() || rc.ec != std::errc{} ||
        rc.ptr != c.data() + c.size() || kind < 0 || kind > 3)
      return false;
    // Only the kind is range-checked, which keeps the cast within the four accepted values. The
    // index is stored as given, and the functions that read the selection check it against the
    // current result.
    s.world.selection = {WorldPick(kind), index};
    return true;
  }
  if (id.starts_with("world:section:")) {
    const std::string key = "world_section:" + std::string(id.substr(14));
    const bool fallback =
        id.ends_with(":0") || (id.ends_with(":1") && s.world.result && !s.world.result->panel.episodes.empty());
    // Stores the opposite of what is shown now, not of what is stored. Section 2 has no entry at
    // first and is shown closed, so its first click stores true.
    s.blocks_open[key] = !open_state(s, key, fallback);
    return true;
  }
  if (id.starts_with("world:card:")) {
    const std::string key = "world_card:" + std::string(id.substr(11));
    s.blocks_open[key] = !open_state(s, key, false);
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
