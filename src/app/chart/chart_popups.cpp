/*
 * Turns plain values into popup decisions without touching UI or application state: each function
 * works from its arguments and the constant tables here. Interval text is parsed by the scene
 * library and converted to a shell bar type, both for the live feedback and for Enter. The
 * placement and closing helpers take rectangles, points and flags and return a position or a yes
 * or no. A probe target's name picks a panel kind and a predicate, which is then tested against
 * the numbers of a hit.
 */
#include "app/chart/chart_popups.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/chart/bar_ladder.hpp"
#include "scene/nav/interval.hpp"

namespace qx::app {
namespace {

// Empty text counts as blank too, since all_of over no characters is true.
bool blank(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The position is the kind number: 0 is "profile", 7 is "dom". Inserting a name in the middle
// renumbers all that follow.
constexpr std::string_view kKindNames[kPopoverKinds] = {
    "profile",   "chart", "footprint",  "tpo",       "heatmap", "pane",     "chart_book", "dom",       "tape",
    "watchlist", "asset", "price_axis", "time_axis", "drawing", "icebergs", "liq_map",    "appearance"};

constexpr std::pair<std::string_view, std::string_view> kPresets[] = {
    {"liq", R"({"liq":{"on":true}})"},
    {"tpo", R"({"chart_type":"tpo"})"},
    {"pane", R"({"panes":["cvd_line"]})"},
    {"book", R"({"show_orderbook":true})"},
    {"profile", R"({"profiles":["current_bar","session"],"profile_columns":["delta","total"]})"},
    {"heatmap", R"({"chart_type":"resting_orders"})"},
    {"iceberg", R"({"show_iceberg":true})"},
    {"footprint", R"({"chart_type":"footprint"})"},
    {"acceptance", R"({"panes":["acceptance"]})"},
    {"acceptance_fp", R"({"chart_type":"footprint","panes":["acceptance"]})"},
    {"appearance_custom",
     R"({"appearance":{"use_theme":false,"up_body":"#1E90FF","down_body":"#FF8C00","up_wick":"#FFFFFF",)"
     R"("down_wick":"#FFD27F","up_border":"#0A4C99","bg":"#07101F","bg_bottom":"#1B0E2E","grid":"#3A4A66",)"
     R"("grid_pct":45,"crosshair":"#FFE14D","body_pct":55,"wick_px":2.0,"border_px":1.5}})"},
};

}  // namespace

// Sets at most one of label and warning; blank text sets neither, so an untouched field shows no
// complaint.
IntervalFeedback interval_feedback(std::string_view text) {
  IntervalFeedback f;
  auto r = scene::parse_interval(text);
  if (r)
    f.label = "= " + interval_label(interval_bar_type(*r));
  else if (!blank(text))
    f.warning = scene::interval_error_text(r.error());
  return f;
}

// Escape wins when both keys arrive together: the editor closes and nothing is chosen. Enter on
// text that doesn't parse keeps it open with the error.
void interval_editor_keys(IntervalEditor& e, bool enter, bool escape) {
  if (escape) {
    e.open = false;
    return;
  }
  if (!enter) return;
  auto r = scene::parse_interval(e.text);
  if (!r) {
    e.error = scene::interval_error_text(r.error());
    return;
  }
  e.chosen = interval_bar_type(*r);
  e.open = false;
}

shell::BarType interval_bar_type(const bars::BarType& t) {
  shell::BarType out;
  // The cast relies on both kind enumerations sharing their numbers; a number above 9 falls back
  // to 0.
  out.kind = static_cast<shell::BarKind>(t.kind <= 9 ? t.kind : 0);
  // Volume and delta bars keep their quantity beside the nanoseconds, not in `param`.
  const bool wide = t.kind == scene::kBarNanos || t.kind == 2 || t.kind == 3;  // nanoseconds, volume, delta
  // A negative quantity becomes 0 before the unsigned cast, which would otherwise turn -1 into a
  // huge value.
  out.value = wide ? uint64_t(std::max<int64_t>(t.param2, 0)) : t.param;
  if (t.kind == 7) out.reversal = uint32_t(uint64_t(t.param2) & 0xFFFFFFFFu);
  return out;
}

std::string interval_label(const shell::BarType& t) {
  return bar_type_menu_label(t);
}

std::string_view popover_kind_name(uint8_t kind) {
  return kind < kPopoverKinds ? kKindNames[kind] : std::string_view{};
}

// The near edge is applied last, so an oversized menu keeps its top left corner visible. With an
// area from 100, 400 wide, a 150-wide menu asked for at 450 lands at 350.
std::array<float, 2> menu_inside_area(std::array<float, 2> at, std::array<float, 2> size, std::array<float, 4> area) {
  std::array<float, 2> out{};
  for (int k = 0; k < 2; ++k) out[k] = std::max(std::min(at[k], area[k] + area[k + 2] - size[k]), area[k]);
  return out;
}

// `screen` holds left, top, right and bottom edges, unlike the x, y, width, height of
// menu_inside_area.
PopoverPlacement popover_place(std::array<float, 4> screen, float content_top, std::array<float, 2> click,
                               std::optional<std::array<float, 2>> offset,
                               std::optional<std::array<float, 2>> kind_position, std::array<float, 2> size) {
  const float left = screen[0], top = std::max(screen[1], content_top), right = screen[2], bottom = screen[3];
  PopoverPlacement p;
  p.anchor_x = click[0] + 6;
  p.anchor_y = std::max(click[1], top) + 6;
  std::array<float, 2> off{0, 0};
  // A given offset wins over the kind's position. That position is absolute, so the anchor is
  // subtracted here and cancels out when it is added back below.
  if (offset)
    off = *offset;
  else if (kind_position)
    off = {(*kind_position)[0] - p.anchor_x, (*kind_position)[1] - p.anchor_y};
  // Clamped inside; a window larger than the room is pinned to the left and top edges.
  p.x = std::max(left, std::min(p.anchor_x + off[0], right - size[0]));
  p.y = std::max(top, std::min(p.anchor_y + off[1], bottom - 4 - size[1]));
  // The 120 floor can exceed the room left in a very short window.
  p.max_height = std::max(120.0f, bottom - top - 16);
  return p;
}

// `u` is the distance below the reference, in price units or, on a logarithmic scale, in
// natural-log units. With 100 pixels below the offset, 10 pixels per unit and reference 200, the
// price is 190, or 210 when inverted. `px_per_unit` must not be zero.
double popover_price(double d_px, double top_offset, double px_per_unit, double reference, bool inverted,
                     bool logarithmic) {
  double u = (d_px - top_offset) / px_per_unit;
  if (inverted) u = -u;
  return logarithmic ? reference * std::exp(-u) : reference - u;
}

// `opened_earlier` keeps the press that opened the popover from closing it at once; an open popup
// shields it from outside presses.
bool popover_closes(bool rows_keep_open, bool escape, bool opened_earlier, bool press_outside, bool popup_open) {
  return !rows_keep_open || escape || (opened_earlier && press_outside && !popup_open);
}

std::string_view probe_panel_kind(std::string_view t) {
  if (t == "tape") return "tape";
  if (t == "dom_cell" || t == "dom_header" || t == "iceberg_dom" || t.starts_with("dom_col:")) return "dom";
  if (t == "watch_row" || t == "watch_header") return "watchlist";
  return "chart";
}

// Names must stay in step with probe_panel_kind, or a rule would be tested on the wrong kind of
// panel.
ProbePredicate probe_predicate(std::string_view t) {
  using R = ProbePredicate::Rule;
  if (t == "watch_header") return {R::WatchHeader};
  if (t == "watch_row") return {R::WatchRow};
  if (t == "tape") return {R::TapeRow};
  if (t == "dom_cell") return {R::DomPriceCell};
  if (t == "dom_header" || t == "iceberg_dom") return {R::DomHeader};
  if (t.starts_with("dom_col:")) {
    // "dom_col:N" wants the header of column N exactly (N as written, no sign or spaces).
    const std::string_view n = t.substr(8);
    uint64_t v = 0;
    // Three digits at most keep `v` from overflowing: "dom_col:12" gives 12, while "dom_col:05" is
    // refused below for its leading zero.
    bool ok = !n.empty() && n.size() <= 3;
    for (char c : n) ok = ok && c >= '0' && c <= '9', v = v * 10 + uint64_t(c - '0');
    if (!ok || (n.size() > 1 && n[0] == '0')) return {R::Never};
    return {R::DomColumnHeader, v};
  }
  if (t == "time_axis") return {R::TimeAxis};
  if (t == "price_axis") return {R::PriceAxis};
  if (t == "book") return {R::Book};
  if (t == "pane" || t == "acceptance" || t == "acceptance_fp") return {R::Pane};
  if (t == "profile") return {R::FirstProfile};
  return {R::Plot};
}

bool probe_predicate_holds(const ProbePredicate& p, uint32_t k, uint64_t sub, uint64_t second) {
  using R = ProbePredicate::Rule;
  switch (p.rule) {
    case R::WatchHeader:
      return k == 16;
    case R::WatchRow:
      return k == 13;
    case R::TapeRow:
      return k == 14;
    // A DOM's hit carries the price first, then the row and the column kind (its low byte).
    case R::DomPriceCell:
      return k == 2 && (second & 0xFF) == 4;
    case R::DomHeader:
      return k == 10;
    case R::DomColumnHeader:
      // Only the low byte is compared, so a wanted column above 255 never matches.
      return k == 10 && (second & 0xFF) == p.want;
    case R::TimeAxis:
      return k == 6;
    case R::PriceAxis:
      return k == 5;
    case R::Book:
      return k >= 22 && k <= 24;  // any part of the DOM on the chart: its rows, titles and edge
    case R::Pane:
      return k == 8 || k == 9;
    case R::FirstProfile:
      return k == 4 && sub == 0;  // the profile column with index 0
    case R::Plot:
      return k == 0 || k == 1 || k == 3 || k == 20;
    case R::Never:
      return false;
  }
  return false;
}

bool probe_hit_qualifies(std::string_view t, uint32_t k, uint64_t sub, uint64_t second) {
  return probe_predicate_holds(probe_predicate(t), k, sub, second);
}

std::optional<std::string_view> probe_chart_preset(std::string_view name) {
  for (const auto& [n, patch] : kPresets)
    if (n == name) return patch;
  return std::nullopt;
}

bool anchored_menu_closes(bool escape, bool pressed, bool over_menu, std::array<float, 2> press,
                          std::array<float, 2> anchor) {
  if (escape) return true;
  if (!pressed || over_menu) return false;
  // The two-point tolerance keeps the menu open for a press at its own anchor: one offset by (1,
  // 1) is about 1.4 away and stays, one 3 away closes it.
  return std::hypot(press[0] - anchor[0], press[1] - anchor[1]) > 2.0f;
}

}  // namespace qx::app
