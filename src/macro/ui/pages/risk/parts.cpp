/*
 * Supplies the Risk cards' shared pieces: fund labels, shock words and colours, the card heading
 * and the wrapping FlowRow. A FlowRow item is painted at once at the top of its line, and its
 * first positions in the painter's ops and hits lists are noted. When the line ends, flush uses
 * those positions to shift the finished shapes down until they are centred. The item methods
 * therefore share one order: place, note the list sizes, paint, placed. The last line is only
 * centred by finish, so a row has to end with it.
 */
#include "macro/ui/pages/risk/parts.hpp"

#include <algorithm>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

constexpr std::pair<std::string_view, std::string_view> kFunds[] = {
    {"XLB", "Materials"},   {"XLC", "Communication"}, {"XLE", "Energy"},       {"XLF", "Financials"},
    {"XLI", "Industrials"}, {"XLK", "Technology"},    {"XLP", "Staples"},      {"XLRE", "Real estate"},
    {"XLU", "Utilities"},   {"XLV", "Health care"},   {"XLY", "Discretionary"}};

constexpr float kGap = 8;

}  // namespace

std::string risk_sector_label(std::string_view ticker) {
  for (const auto& [t, name] : kFunds)
    if (t == ticker) return std::string(t) + " " + std::string(name);
  return std::string(ticker);
}

std::string_view shock_kind_text(uint8_t kind) {
  return kind == 0 ? "in fit range" : kind == 1 ? "TAIL SHOCK" : "EXTRAPOLATED";
}

Rgba shock_kind_colour(uint8_t kind, const MacroPalette& pal) {
  return kind == 0 ? pal.green : kind == 1 ? pal.amber : pal.red;
}

// cx walks along the row past the title and, when there is help, past the 16 wide ring and a gap.
// The copy button needs both a copy text and a clock with copied_at set.
float risk_card_heading(MacroPainter& p, float x, float y, float width, std::string_view title, std::string_view help,
                        const std::string* copy, std::string_view scope, const CopyClock& clock,
                        const MacroPalette& pal) {
  const float h = macro_line_height(kRiskHeadingPt);
  float cx = x + p.text(x, y, title, kRiskHeadingPt, pal.text, FontFamily::Strong) + kGap;
  if (!help.empty()) {
    macro_help_ring(p, cx, y + (h - 16) / 2, "help:" + std::string(title), help, pal);
    cx += 16 + kGap;
  }
  float height = h;
  if (copy && clock.copied_at) {
    // The button starts 2 above the row, so only the part below y counts: an answer of 24 adds 22
    // to the comparison.
    height = std::max(
        height,
        macro_heading_copy_button(p, x, width, cx, y - 2, scope, *copy, clock.now_s, *clock.copied_at, pal) - 2);
  }
  return height;
}

void risk_spinner(MacroPainter& p, float x, float ym, const MacroPalette& pal) {
  macro_spinner(p, x + 7, ym, 7, pal);
}

// May end the current line, which changes y_, so callers must read y_ after this call. With a
// width of 300 and x_ = 250, an item of 60 goes to a new line. An item wider than the whole row
// stays on an empty line, because a new one would give it no more room.
float FlowRow::place(float w) {
  if (x_ > 0 && x_ + w > width_) flush();
  return x0_ + x_;
}

// first_op and first_hit must be the list sizes from before the item was painted, or flush would
// leave some of its shapes behind. The gap is added here, so the next place already counts it.
void FlowRow::placed(size_t first_op, size_t first_hit, float w, float h) {
  line_.push_back({first_op, first_hit, h});
  line_h_ = std::max(line_h_, h);
  x_ += w + kGap;
}

void FlowRow::flush() {
  // Each item's shapes and hit areas run up to the next item's first ones.
  for (size_t k = 0; k < line_.size(); ++k) {
    const float dy = (line_h_ - line_[k].height) / 2;
    const size_t op_end = k + 1 < line_.size() ? line_[k + 1].first_op : p_.ops.size();
    const size_t hit_end = k + 1 < line_.size() ? line_[k + 1].first_hit : p_.hits.size();
    for (size_t i = line_[k].first_op; i < op_end; ++i) {
      // An op may carry its position in rect or in points, so both are shifted.
      p_.ops[i].rect[1] += dy;
      for (auto& q : p_.ops[i].points) q[1] += dy;
    }
    for (size_t i = line_[k].first_hit; i < hit_end; ++i) p_.hits[i].rect[1] += dy;
  }
  if (!line_.empty()) y_ += line_h_ + kLineGap;  // the page's item spacing between wrapped lines
  line_.clear();
  x_ = 0;
  line_h_ = 0;
}

void FlowRow::label(std::string_view text, float size, Rgba colour, std::string_view tooltip, std::string_view id) {
  text_item(text, size, colour, FontFamily::Proportional, tooltip, id);
}

// Works in two stages: a head that fills the rest of the current line, then the remainder wrapped
// at full width from the left edge.
void FlowRow::wrapped_label(std::string_view text, float size, Rgba colour) {
  const float lh = macro_line_height(size);
  std::string_view rest = text;
  if (x_ > 0) {
    // The words that fit in what is left of the current line go there.
    const std::vector<std::string> first = macro_wrap(p_, rest, size, width_ - x_);
    // Wrapping to a narrow rest can still give a first piece wider than the room; then the whole
    // text starts on a new line.
    if (first.empty() || p_.measure(first.front(), size, FontFamily::Proportional) > width_ - x_) {
      flush();
    } else {
      // The head is taken to be the exact start of rest, so its length tells how much was used;
      // the spaces at the break are skipped. If "alpha beta" fits from "alpha beta gamma", at goes
      // from 10 to 11 and "gamma" remains.
      size_t at = first.front().size();
      while (at < rest.size() && rest[at] == ' ') ++at;
      const std::string head = first.front();
      const bool whole = at >= rest.size();
      text_item(head, size, colour, FontFamily::Proportional, {}, {});
      if (whole) return;
      rest.remove_prefix(at);
      flush();
    }
  }
  const std::vector<std::string> lines = macro_wrap(p_, rest, size, width_);
  if (lines.empty()) return;
  // The full lines one under the other; the last one stays open for the items after it.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // No item is open at this point, so these lines are painted directly and no flush moves them.
    // They advance by the bare line height, without kLineGap.
    p_.text(x0_, y0_ + y_, lines[i], size, colour);
    y_ += lh;
  }
  text_item(lines.back(), size, colour, FontFamily::Proportional, {}, {});
}

void FlowRow::strong_label(std::string_view text, float size, Rgba colour) {
  text_item(text, size, colour, FontFamily::Strong, {}, {});
}

void FlowRow::text_item(std::string_view text, float size, Rgba colour, FontFamily face, std::string_view tooltip,
                        std::string_view id) {
  const float w = p_.measure(text, size, face), h = macro_line_height(size);
  const float x = place(w);
  const size_t o = p_.ops.size(), hi = p_.hits.size();
  p_.text_measured(x, y0_ + y_, text, w, size, colour, face);
  // A hit area is made only for a tooltip; an id alone has no effect.
  if (!tooltip.empty()) p_.hit(std::string(id), {x, y0_ + y_, w, h}, std::string(tooltip));
  placed(o, hi, w, h);
}

void FlowRow::badge(std::string_view text, MacroTone tone, const MacroPalette& pal) {
  // place needs the width before anything is painted, so it is worked out ahead; the size recorded
  // afterwards is the one the badge answers.
  const float w = p_.measure(text, kBadgeTextPt, FontFamily::Proportional) + 14;
  const float x = place(w);
  const size_t o = p_.ops.size(), hi = p_.hits.size();
  const auto [bw, bh] = macro_tone_badge(p_, x, y0_ + y_, text, tone, pal);
  placed(o, hi, bw, bh);
}

void FlowRow::button(std::string_view text, bool enabled, std::string_view id, std::string_view tooltip,
                     const MacroPalette& pal) {
  const float w = p_.measure(text, p_.button_pt, FontFamily::Proportional) + 2 * p_.button_pad_x;
  const float x = place(w), y = y0_ + y_;
  const size_t o = p_.ops.size(), hi = p_.hits.size();
  const auto [bw, bh] = macro_standard_button(p_, x, y, text, std::string(id), enabled, std::string(tooltip));
  placed(o, hi, bw, bh);
}

void FlowRow::selectable(std::string_view text, bool selected, std::string_view id, std::string_view tooltip,
                         const MacroPalette&) {
  const float w = p_.measure(text, p_.button_pt, FontFamily::Proportional) + 2 * p_.button_pad_x;
  const float x = place(w), y = y0_ + y_;
  const size_t o = p_.ops.size(), hi = p_.hits.size();
  const auto [bw, bh] = macro_selectable_label(p_, x, y, text, selected, std::string(id), std::string(tooltip));
  placed(o, hi, bw, bh);
}

void FlowRow::spinner(const MacroPalette& pal) {
  const float x = place(16);
  const size_t o = p_.ops.size(), hi = p_.hits.size();
  // The spinner is given its vertical middle, hence 8 within an item 16 high.
  risk_spinner(p_, x, y0_ + y_ + 8, pal);
  placed(o, hi, 16, 16);
}

void FlowRow::combo(std::string_view text, std::vector<std::string> items, size_t chosen, std::string_view id) {
  const float x = place(macro_combo_box_width(p_, text)), y = y0_ + y_;
  const size_t o = p_.ops.size(), hi = p_.hits.size();
  const auto [w, h] = macro_combo_box(p_, x, y, text, std::move(items), chosen, std::string(id));
  placed(o, hi, w, h);
}

float FlowRow::finish() {
  flush();
  // flush adds kLineGap after each line, so the last one is taken off: two lines of 20 with a gap
  // of 6 leave y_ at 52 and answer 46. A row without items answers 0.
  return y_ > 0 ? y_ - kLineGap : 0;
}

}  // namespace qx::macro_ui
