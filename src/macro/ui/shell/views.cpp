#include "macro/ui/shell/views.hpp"

#include "macro/ui/kit/text.hpp"

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/pages/pages.hpp"

namespace qx::macro_ui {
namespace {

constexpr std::string_view kDrawCostHelp =
    "CPU time inside the Macro draw (layout and shape building; excludes tessellation and GPU). 60 fps needs the "
    "whole frame under 16.7 ms. Full numbers in DATA.";
constexpr std::string_view kAboutTitle = "About this section: how to read it, colours, data, limits";

// The intro card: name, what the page is for, and the folding "About" block.
float intro_card(MacroPainter& p, const MacroTabState& s, float width, const MacroPalette& pal) {
  const MacroPageTexts& t = macro_page_texts(s.page);
  const float x = kCardMargin, inner = width - 2 * kCardMargin;
  const size_t first = p.ops.size();
  float y = kCardMargin;
  p.text(x, y, t.name, 20.0f, pal.text);
  y += macro_line_height(20.0f) + 2;
  y += macro_paint_wrapped(p, x, y, inner, t.what, kBodyPt, pal.text) + kLineGap;
  const bool open = s.intro_open;
  const float tw = p.text(x, y, std::string(open ? "- " : "+ ") + std::string(kAboutTitle), kSmallPt, pal.weak_text);
  p.hit("intro", {x, y, tw, macro_line_height(kSmallPt)});
  y += macro_line_height(kSmallPt);
  if (open) {
    const std::pair<std::string_view, std::string_view> blocks[] = {{"How to read it", t.how_to_read},
                                                                    {"What the colours mean", t.colours},
                                                                    {"Where the data comes from", t.source},
                                                                    {"Confidence and limits", t.limits}};
    for (const auto& [title, body] : blocks) {
      y += kLineGap;
      p.text(x, y, title, kBodyPt, pal.blue);
      y += macro_line_height(kBodyPt);
      y += macro_paint_wrapped(p, x, y, inner, body, kSmallPt, pal.text);
    }
  }
  const float h = y + kCardMargin;
  // The frame goes under what the card holds.
  MacroPainter frame;
  macro_card_frame(frame, {0, 0, width, h}, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
  return h;
}

}  // namespace

void section_rail(MacroPainter& p, float width, MacroPage current, std::optional<MacroPage> hovered,
                  const Ring& draw_times, const MacroPalette& pal) {
  float y = 4;
  for (MacroPage page : macro_pages()) {
    const std::array<float, 4> row{0, y, width, kRailRowHeight};
    if (page == current) {
      p.fill(row, macro_fade(pal.blue, 0.2f), 6);
      p.fill({0, y, 3, kRailRowHeight}, pal.blue, 1);
    } else if (hovered == page) {
      p.fill(row, macro_fade(pal.card_border, 0.45f), 6);
    }
    p.text(12, y + 6, macro_rail_name(page), 14.0f, page == current ? pal.text : macro_fade(pal.text, 0.85f));
    p.text(12, y + 23, macro_rail_description(page), 11.5f, pal.weak_text);
    p.hit(macro_format("page:{}", macro_page_id(page)), row,
          macro_format("{}\n{}", macro_rail_description(page), macro_page_hint(page)));
    y += kRailRowHeight;
  }
  y += 8;
  p.fill({0, y, width, 1}, pal.card_border);
  y += 6;
  p.text(0, y, "Draw cost", 11.5f, pal.weak_text);
  y += macro_line_height(11.5f);
  const std::vector<double> samples = draw_times.copy();
  const float w = p.text(0, y, draw_cost_line(samples), 12.0f, pal.text);
  p.hit("draw_cost", {0, y, w, macro_line_height(12.0f)}, std::string(kDrawCostHelp));
  y += macro_line_height(12.0f) + 4;
  p.text(0, y, "Alt+Left / Alt+Right: sections", 11.0f, pal.weak_text);
}

float macro_tab_intro(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  return intro_card(p, s, width, pal) + kCardGap;
}

float macro_tab_paint(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  float y = macro_tab_intro(p, s, width, pal);
  MacroPainter body;
  body.measure = p.measure;
  body.now_s = p.now_s;
  const float h = macro_page_body(body, s, width, pal);
  p.repaint_after(body.repaint_after_ns);
  for (PaintOp& o : body.ops) {
    o.rect[1] += y;
    for (auto& q : o.points) q[1] += y;
    p.ops.push_back(std::move(o));
  }
  for (HitArea& a : body.hits) {
    a.rect[1] += y;
    p.hits.push_back(std::move(a));
  }
  return y + h + 24;
}

bool macro_view_click(MacroTabState& s, std::string_view id) {
  if (id.starts_with("page:")) {
    if (std::optional<MacroPage> page = macro_page_from_id(id.substr(5))) {
      s.page = *page;
      s.page_changed = true;  // also for the page already shown
      return true;
    }
    return false;
  }
  if (id == "intro") {
    s.intro_open = !s.intro_open;
    return true;
  }
  if (id.starts_with("copy:")) {
    macro_copy_clicked(s.copied_at, id.substr(5), s.ui_now_s);
    return true;
  }
  return macro_page_click(s, id);
}

}  // namespace qx::macro_ui
