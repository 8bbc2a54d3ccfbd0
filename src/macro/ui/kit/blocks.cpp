/*
 * Turns labels, values and text into shapes and hit areas on a painter, and answers sizes so the
 * caller can place what follows. Text is measured first, since widths, right alignment and
 * wrapping all rest on the painter's measure. Controls are not painted here: each adds a hit area
 * and then fills in its fields through `p.hits.back()`, so nothing may add another area between
 * those steps. Copy buttons share a map of click times keyed by scope, written by the click
 * handler and read on each paint. Wrapped paragraphs go through a cache held per thread.
 */
#include "macro/ui/kit/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

// The 14 and 2 added to the text's size are the 7 pt side and 1 pt top and bottom margins, so they
// must change together with the text's offset. At 11.5 pt the line height is round(14.95) = 15,
// which makes the badge 17 tall.
std::array<float, 2> macro_tone_badge(MacroPainter& p, float x, float y, std::string_view text, MacroTone tone,
                                      const MacroPalette& pal) {
  const Rgba c = macro_tone_colour(pal, tone);
  const float w = p.measure(text, kBadgeTextPt, FontFamily::Proportional) + 14.0f;
  const float h = macro_line_height(kBadgeTextPt) + 2.0f;
  p.fill({x, y, w, h}, macro_scale_colour(c, 0.18f), 9.0f);
  p.stroke({x, y, w, h}, macro_scale_colour(c, 0.8f), 1.0f, 9.0f);
  p.text(x + 7.0f, y + 1.0f, text, kBadgeTextPt, c);
  return {w, h};
}

float macro_unavailable_line(MacroPainter& p, float x, float y, std::string_view reason, const MacroPalette& pal) {
  const float badge_h = macro_line_height(kBadgeTextPt) + 2.0f, text_h = macro_line_height(13.0f);
  // The tallest of the three sets the row, so neither centring offset can go negative. Here badge
  // and text are both 17 tall, the row is 18, and each starts half a point down.
  const float h = std::max({kUnavailableRowHeight, badge_h, text_h});
  const float w = macro_tone_badge(p, x, y + (h - badge_h) / 2, "UNAVAILABLE", MacroTone::Caution, pal)[0];
  p.text(x + w + 8.0f, y + (h - text_h) / 2, reason, 13.0f, pal.amber);
  return h;
}

namespace {

// A scope never clicked has no entry and counts as not copied. The comparison is strict: a click
// at 10.0 s shows until just before 11.5 s. The map's transparent comparator lets the view be
// looked up without building a string.
bool copy_shows_copied(std::string_view scope, double now_s,
                       const std::map<std::string, double, std::less<>>& copied_at) {
  const auto at = copied_at.find(scope);
  return at != copied_at.end() && now_s - at->second < kCopiedSeconds;
}

}  // namespace

// Chooses its label by the same test as the painted button, so the two widths agree only when
// scope, time and map are the same in both calls.
float macro_copy_button_width(const MacroPainter& p, std::string_view scope, double now_s,
                              const std::map<std::string, double, std::less<>>& copied_at) {
  return p.measure(copy_shows_copied(scope, now_s, copied_at) ? "Copied" : "Copy", p.button_pt,
                   FontFamily::Proportional) +
         2 * p.button_pad_x;
}

std::array<float, 2> macro_standard_button(MacroPainter& p, float x, float y, std::string_view label, std::string id,
                                           bool enabled, std::string tooltip, bool selected) {
  const float w = p.measure(label, p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x, h = p.button_height;
  p.hit(std::move(id), {x, y, w, h}, std::move(tooltip));
  // The area just added becomes a button by getting a label. The label is copied because the view
  // may not outlive this call.
  p.hits.back().button = std::string(label);
  p.hits.back().disabled = !enabled;
  p.hits.back().on = selected;
  return {w, h};
}

// Added as an ordinary enabled button first, for the same size and fields; only the control kind
// is then changed.
std::array<float, 2> macro_selectable_label(MacroPainter& p, float x, float y, std::string_view label, bool selected,
                                            std::string id, std::string tooltip) {
  const auto size = macro_standard_button(p, x, y, label, std::move(id), true, std::move(tooltip), selected);
  p.hits.back().control = HitControl::Selectable;
  return size;
}

// Call this straight after adding the link's hit area: it changes whichever area is last and needs
// at least one to exist. The `on` field, a tick or a pressed state for other controls, carries the
// middle-click permission here.
void macro_link_control(MacroPainter& p, std::string_view text, bool middle_opens) {
  HitArea& a = p.hits.back();
  a.button = std::string(text);
  a.control = HitControl::Link;
  a.on = middle_opens;
}

// The box is a square as tall as a button, then come the gap and the label; no padding follows the
// label.
float macro_check_box_width(const MacroPainter& p, std::string_view label) {
  return p.button_height + p.check_gap + p.measure(label, p.button_pt, FontFamily::Proportional);
}

// The whole width goes into the hit area, so a click on the label counts like one on the box.
std::array<float, 2> macro_check_box(MacroPainter& p, float x, float y, std::string_view label, bool on,
                                     std::string id) {
  const float h = p.button_height, w = macro_check_box_width(p, label);
  p.hit(std::move(id), {x, y, w, h});
  HitArea& a = p.hits.back();
  a.button = std::string(label);
  a.control = HitControl::CheckBox;
  a.on = on;
  return {w, h};
}

float macro_combo_box_width(const MacroPainter& p, std::string_view text) {
  // The face's text with its padding, then the arrow's square, as tall as a button.
  return p.measure(text, p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x + p.button_height;
}

std::array<float, 2> macro_combo_box(MacroPainter& p, float x, float y, std::string_view text,
                                     std::vector<std::string> items, size_t chosen, std::string id) {
  const float h = p.button_height, w = macro_combo_box_width(p, text);
  p.hit(std::move(id), {x, y, w, h});
  HitArea& a = p.hits.back();
  a.button = std::string(text);
  a.control = HitControl::ComboBox;
  // The entries are moved into the hit area, which then owns them; `chosen` is an index into this
  // list.
  a.items = std::move(items);
  a.chosen = chosen;
  return {w, h};
}

// Label and width come from the same time and map, so the area fits the word shown in this frame.
CopyButton macro_copy_card_button(MacroPainter& p, float x, float y, std::string_view scope, std::string card_text,
                                  double now_s, const std::map<std::string, double, std::less<>>& copied_at,
                                  const MacroPalette&) {
  CopyButton b;
  b.copied = copy_shows_copied(scope, now_s, copied_at);
  const std::string_view label = b.copied ? "Copied" : "Copy";
  b.width = macro_copy_button_width(p, scope, now_s, copied_at);
  b.height = p.button_height;
  // The toolkit draws the button itself in this area, in the theme's button colours.
  p.hit(macro_format("copy:{}", scope), {x, y, b.width, b.height}, std::string(kCopyTip));
  p.hits.back().copy = std::move(card_text);
  p.hits.back().button = std::string(label);
  // Without this request the word could stay "Copied" until some other input caused a repaint.
  // Each repaint asks again while it shows: after a click at 0 s, frames at 0.4, 0.8 and 1.2 s
  // still say "Copied" and the one at 1.6 s says "Copy".
  if (b.copied) p.repaint_after(kCopiedRepaintNs);
  return b;
}

float macro_heading_copy_button(MacroPainter& p, float row_x, float row_width, float after, float y,
                                std::string_view scope, std::string card_text, double now_s,
                                const std::map<std::string, double, std::less<>>& copied_at, const MacroPalette& pal) {
  const float bw = macro_copy_button_width(p, scope, now_s, copied_at);
  // In a row from 12 that is 300 wide, a 50 pt button starts at 262. If the title ends at 280 it
  // starts there instead, giving up the right alignment rather than covering the title.
  const float bx = std::max(after, row_x + row_width - bw);
  return macro_copy_card_button(p, bx, y, scope, std::move(card_text), now_s, copied_at, pal).height;
}

// A second click overwrites the time, so the "Copied" period starts again from the latest click.
void macro_copy_clicked(std::map<std::string, double, std::less<>>& copied_at, std::string_view scope, double now_s) {
  copied_at.insert_or_assign(std::string(scope), now_s);
}

float macro_bar_row(MacroPainter& p, float x, float y, float width, double fraction, Rgba bar, std::string_view label,
                    std::string_view value, float label_width, const MacroPalette& pal, std::string hit_id,
                    std::string tooltip) {
  const float mid = y + kBarRowHeight / 2;
  p.text(x, mid - macro_line_height(13.0f) / 2, label, 13.0f, pal.text);
  const float left = x + label_width, right = x + width - 56;
  // A row too narrow for its label and the 56 pt value column gets a track of width zero rather
  // than a negative one. With `x` 0, width 300 and a label width of 100, the track runs from 100
  // to 244.
  const float track_w = std::max(0.0f, right - left);
  p.fill({left, y + 4, track_w, kBarRowHeight - 8}, macro_scale_colour(pal.card_border, 0.45f), 3);
  // NaN passes through `std::clamp` unchanged, so it is turned into 0 first and shows as an empty
  // track; infinities clamp to an end.
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  // Painted over the track with the same corners. A fraction of 0.25 on a 144 pt track fills 36
  // pt; zero adds no shape at all.
  if (f > 0) p.fill({left, y + 4, float(f) * track_w, kBarRowHeight - 8}, bar, 3);
  const float vw = p.measure(value, kSmallPt, FontFamily::Monospace);
  p.text(x + width - vw, mid - macro_line_height(kSmallPt) / 2, value, kSmallPt, pal.text, FontFamily::Monospace);
  // With an empty id the row takes no pointer input, and its tooltip is dropped.
  if (!hit_id.empty()) p.hit(std::move(hit_id), {x, y, width, kBarRowHeight}, std::move(tooltip));
  return kBarRowHeight;
}

// The fill comes first so that the outline, centred on the same edge, is not half covered by it.
void macro_card_frame(MacroPainter& p, std::array<float, 4> r, const MacroPalette& pal) {
  p.fill(r, pal.card_fill, kCardRadius);
  p.stroke(r, pal.card_border, 1.0f, kCardRadius);
}

namespace {

// Adds words to a line while the joined text still fits, measuring the whole candidate rather than
// summing word widths. Only spaces separate words; a newline is treated as part of a word. With
// room for five equal letters, "aa bb cc" gives "aa bb" and "cc". Empty text gives no lines.
std::vector<std::string> wrap_lines(const MacroPainter& p, std::string_view text, float size, float width,
                                    FontFamily f) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view word = text.substr(i, j - i);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    // The check for an empty line lets a word wider than the limit stand whole on its own line;
    // without it an empty line would be pushed ahead of that word.
    if (!line.empty() && p.measure(candidate, size, f) > width) {
      lines.push_back(std::move(line));
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    i = j + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The lines of the texts wrapped lately, so that a page repainted without a change
// does not measure its paragraphs word by word again every frame. A text's lines
// depend on the measure, the size, the width and the face; the width of a fixed probe
// line stands for the font behind the measure, so new fonts (another UI size) wrap
// afresh. Each painting thread keeps its own; emptied when it grows past its bound.
struct WrapKey {
  TextMeasure measure;
  float size, width, probe;
  FontFamily face;
  // An owned copy, since an entry outlives the caller's view.
  std::string text;
  bool operator==(const WrapKey&) const = default;
};
// Mixes the fields one after another, so swapping size and width changes the result. A collision
// costs only time, because the map still compares whole keys; a new field that affects wrapping
// must be in `WrapKey` for that comparison to see it.
struct WrapKeyHash {
  size_t operator()(const WrapKey& k) const {
    size_t h = std::hash<std::string>{}(k.text);
    for (const size_t v :
         {std::hash<const void*>{}(reinterpret_cast<const void*>(k.measure)), std::hash<float>{}(k.size),
          std::hash<float>{}(k.width), std::hash<float>{}(k.probe), size_t(k.face)})
      h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
  }
};
constexpr size_t kWrapsKept = 2048;
constexpr std::string_view kWrapProbe = "Wrap probe: the quick brown fox jumps over 0123456789 % $ ( )";

}  // namespace

std::vector<std::string> macro_wrap(const MacroPainter& p, std::string_view text, float size, float width,
                                    FontFamily f) {
  thread_local std::unordered_map<WrapKey, std::vector<std::string>, WrapKeyHash> kept;
  // The probe is measured on every call, even a hit, so a hit costs one measurement instead of one
  // for each word.
  WrapKey key{p.measure, size, width, p.measure(kWrapProbe, size, f), f, std::string(text)};
  if (const auto it = kept.find(key); it != kept.end()) return it->second;
  std::vector<std::string> lines = wrap_lines(p, text, size, width, f);
  // The whole map is dropped at the bound instead of tracking which entries are old. Clearing
  // before the insert keeps at most 2048 entries per thread, and paragraphs still in use are
  // simply wrapped again.
  if (kept.size() >= kWrapsKept) kept.clear();
  kept.emplace(std::move(key), lines);
  return lines;
}

// Line heights are whole points, so offsets from `y` do not drift: three lines at 14.5 pt advance
// 19 each and answer 57. Empty text paints nothing and answers 0.
float macro_paint_wrapped(MacroPainter& p, float x, float y, float width, std::string_view text, float size, Rgba c,
                          FontFamily f) {
  float h = 0;
  for (const std::string& l : macro_wrap(p, text, size, width, f)) {
    p.text(x, y + h, l, size, c, f);
    h += macro_line_height(size);
  }
  return h;
}

}  // namespace qx::macro_ui
