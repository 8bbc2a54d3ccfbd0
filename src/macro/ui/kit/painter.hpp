#pragma once
// What a Macro view draws, as a list of plain shapes and texts. Views paint into a
// `MacroPainter`; the window layer replays the list with the toolkit, and headless
// tests read it (`macro_paint_dump` gives the small text form their goldens hold).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

enum class PaintKind : uint8_t { Fill = 0, Stroke = 1, Text = 2, Circle = 3, Line = 4, Polygon = 5, Bezier = 6 };
// Strong: the proportional family's bold face, for headings, header cells and other strong text.
// Monospace: the interface's monospace face, every glyph as wide as the next, for figures and
// for text whose columns are laid out with spaces (a report's table), so that a value stands
// under its column's heading.
enum class FontFamily : uint8_t { Proportional = 0, Monospace = 1, Strong = 2 };

struct PaintOp {
  PaintKind kind = PaintKind::Fill;
  std::array<float, 4> rect{};  // x, y, width, height (Circle: centre x, y, radius, line width)
  Rgba colour = 0;
  float radius = 0;  // corner radius; Stroke: also the line width in `size`
  float size = 0;    // Text: points; Stroke: line width
  FontFamily font = FontFamily::Proportional;
  std::string text;
  std::vector<std::array<float, 2>> points;  // Line: an open polyline, `size` wide; Polygon: a convex outline;
                                             // Bezier: the four points
  bool upward = false;                       // Text: turned a quarter left, reading upwards from x, y
  std::optional<std::array<float, 4>> clip;  // shown only inside this rectangle
};

enum class HitControl : uint8_t {
  Button = 0,
  CheckBox = 1,
  Selectable = 2,
  ComboBox = 3,
  CollapsingHeader = 4,
  Link = 5
};

// A clickable or hoverable area a view laid out, named so the window layer can
// route the toolkit's input back to the view's pure click handler.
struct HitArea {
  std::string id;
  std::array<float, 4> rect{};
  std::string tooltip;
  std::string copy;              // a click puts this on the clipboard (the copy button's card text)
  float tooltip_width = 420;     // the tooltip wraps at this many points
  float tooltip_min_width = 0;   // and is at least this wide
  bool tooltip_heading = false;  // the tooltip's first line is strong text (a name, a date)
  // Non-empty: the colour of each tooltip line after the heading, in order (a chart's
  // series each in its own colour); empty: every line in the text colour.
  std::vector<Rgba> tooltip_colours;
  bool hand = false;  // a link or a clickable tile: the pointer becomes a hand over it
  // Non-empty: the toolkit's own control with this label stands in the area (the window
  // layer draws it and takes its clicks, the keyboard's activation included): a standard
  // button, a check box, a selectable label, a combo box (`button` its closed text) or a
  // collapsing header (`button` its title, `on` while open; a click that folds or opens it
  // arrives as `id`), or a link the page paints itself (`button` its text; the control adds
  // only the keyboard's reach and press, and `on` lets a middle click open it too).
  std::string button;
  HitControl control = HitControl::Button;
  bool on = false;        // the check box is ticked; a button or selectable label is selected
  bool disabled = false;  // the control is drawn greyed and takes no click
  // A combo box's popup: its entries, shown selected at `chosen` (none when out of range);
  // a pick of entry i arrives as "<id>:<i>".
  std::vector<std::string> items;
  size_t chosen = SIZE_MAX;
  float text_pt = 0;  // a collapsing header's title size in points (0: the page's body size)
  FontFamily text_font = FontFamily::Proportional;  // and its face
  Rgba text_colour = 0;                             // and its colour (0: the text colour)
  // Reached by the keyboard alone (a row of a scroll area lying out of the area's view): the
  // pointer never meets it, and while it holds the focus the scroll area `reveal` is moved
  // to `reveal_offset`, which brings the row into view.
  bool keys_only = false;
  std::string reveal;
  float reveal_offset = 0;
};

// A scroll area's bar: the strip where the window layer places the toolkit's scroll
// bar (under the view of a sideways area, 0 high while the content fits; right of the
// view of an upright one), the view itself, where the wheel scrolls it, and the length
// of the content behind the view along the area's axis.
struct ScrollBarArea {
  std::string id;  // the area's identity, under which its offset is kept
  std::array<float, 4> rect{};
  float content = 0;
  bool vertical = false;
  std::array<float, 4> view{};
};

// Text width in points; the window layer measures with the real font, tests with a
// fixed advance per character.
using TextMeasure = float (*)(std::string_view text, float size, FontFamily font);
float macro_fixed_measure(std::string_view text, float size, FontFamily font);

struct MacroPainter {
  std::vector<PaintOp> ops;
  std::vector<HitArea> hits;
  TextMeasure measure = macro_fixed_measure;
  // The soonest repaint a view asked for, in ns (0: none), so a timed label changes
  // back without input.
  int64_t repaint_after_ns = 0;
  void repaint_after(int64_t ns) {
    if (ns > 0 && (repaint_after_ns == 0 || ns < repaint_after_ns)) repaint_after_ns = ns;
  }
  // The pointer in the painter's coordinates while it is over the view, for the views
  // that draw hover marks themselves (crosshairs, nearest dots).
  std::optional<std::array<float, 2>> pointer;
  std::vector<ScrollBarArea> scroll_bars;
  // The UI clock in seconds (the toolkit's input time), which turns what spins.
  double now_s = 0;
  // The toolkit's standard button: its text size, the padding left and right of its
  // label, and its height (the window layer sets them from the current style).
  float button_pt = 14.5f;
  float button_pad_x = 8;
  float button_height = 24;
  // The toolkit's check box: a square as tall as a button, this gap, then its label.
  float check_gap = 4;

  void fill(std::array<float, 4> r, Rgba c, float radius = 0);
  void stroke(std::array<float, 4> r, Rgba c, float width, float radius = 0);
  void circle(float cx, float cy, float radius, Rgba c, float width);
  void line(std::vector<std::array<float, 2>> points, Rgba c, float width);
  // A filled convex polygon without an outline.
  void polygon(std::vector<std::array<float, 2>> points, Rgba c);
  // A cubic Bezier curve from p0 to p3 with control points p1 and p2, unfilled.
  void bezier(std::array<float, 2> p0, std::array<float, 2> p1, std::array<float, 2> p2, std::array<float, 2> p3,
              Rgba c, float width);
  // Left-top anchored text; returns its width.
  float text(float x, float y, std::string_view t, float size, Rgba c, FontFamily f = FontFamily::Proportional);
  // The same with its width already measured by the caller (measuring is the costly part).
  void text_measured(float x, float y, std::string_view t, float width, float size, Rgba c,
                     FontFamily f = FontFamily::Proportional);
  // Text turned a quarter left: it reads upwards, starting at (x, y).
  float text_upward(float x, float y, std::string_view t, float size, Rgba c);
  void hit(std::string id, std::array<float, 4> r, std::string tooltip = {});
};

// Cuts the ops from `first` on to `rect` (and to any cut they already have).
void macro_clip_ops(MacroPainter& p, size_t first, const std::array<float, 4>& rect);

inline constexpr float kScrollBarHeight = 12.0f;
inline constexpr float kScrollBarGap = 2.0f;  // between the view and its bar

// A horizontal scroll area at (x, y), `view` wide: `macro_hscroll_begin` answers where
// the content starts (x less the kept offset); paint it there, then `macro_hscroll_end`
// with its height cuts what was painted, and its hit areas, to the view, keeps the
// offset within 0 .. content - view (0 when the content fits) and, for content wider
// than the view, takes a bar strip below it. The pointer counts for the content only
// inside the view. Answers the area's height.
struct HScrollArea {
  float x = 0, y = 0, view = 0, offset = 0;
  size_t first_op = 0, first_hit = 0;
  std::optional<std::array<float, 2>> pointer;  // the painter's, restored at the end
};
HScrollArea macro_hscroll_begin(MacroPainter& p, float x, float y, float view, float offset);
float macro_hscroll_end(MacroPainter& p, const HScrollArea& a, std::string id, float content_height);

// An upright scroll area at (x, y), `width` wide and at most `max_height` high, kept
// scrolled down by `offset`: paint its content from `top()` on, then `macro_vscroll_end`
// with the content's height keeps the offset within 0 .. content - view, cuts what was
// painted (and its hit areas) to the view and, for content taller than the view, takes
// a bar strip right of it. The pointer counts for the content only inside the view.
// Answers the view's height.
struct VScrollArea {
  float x = 0, y = 0, width = 0, max_height = 0, offset = 0;
  size_t first_op = 0, first_hit = 0;
  std::optional<std::array<float, 2>> pointer;
  float top() const { return y - offset; }
};
VScrollArea macro_vscroll_begin(MacroPainter& p, float x, float y, float width, float max_height, float offset);
struct VScrollEnd {
  float height = 0;  // of the view
  float offset = 0;  // as kept
};
VScrollEnd macro_vscroll_end(MacroPainter& p, const VScrollArea& a, std::string id, float content_height);

// One line per op and hit ("text 12,6 14 #rrggbbaa OVERVIEW"), rounded to whole points.
std::string macro_paint_dump(const MacroPainter& p);
// The first hit area that holds the point, or nullptr.
const HitArea* macro_hit_at(const MacroPainter& p, float x, float y);

}  // namespace qx::macro_ui
