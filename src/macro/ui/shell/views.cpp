/*
 * Paints the shell's own parts of the tab, joins the intro card with the body of the shown page,
 * and turns clicks back into state changes. Painting fills a painter with drawing operations and
 * hit areas; the ids given there, such as "page:" plus a page id or "intro", are the strings the
 * click handler later takes apart, so both sides must change together. The page pass paints the
 * intro first because its height decides where the body starts. A click alters the shared tab
 * state, and the next pass draws from it.
 */
#include "macro/ui/shell/views.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"

namespace qx::macro_ui {
namespace {

// The 16.7 ms in the text is one frame at 60 a second: 1000 / 60 = 16.67.
constexpr std::string_view kDrawCostHelp =
    "CPU time inside the Macro draw (layout and shape building; excludes tessellation and GPU). 60 fps needs the "
    "whole frame under 16.7 ms. Full numbers in DATA.";
constexpr std::string_view kAboutTitle = "About this section: how to read it, colours, data, limits";

// "YYYY-MM-DD" of an instant in UTC.
std::string utc_date_text(int64_t ns) {
  constexpr int64_t kNsPerDay = 86'400'000'000'000;
  // Integer division cuts toward zero, so an instant before 1970 needs one day less to land on its
  // own date: for ns = -1 the quotient is 0 and the remainder -1, which gives day -1, 1969-12-31.
  const int64_t day = ns / kNsPerDay - (ns % kNsPerDay < 0 ? 1 : 0);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  macro::civil_from_day_number(day, y, m, d);
  return macro_format("{:04}-{:02}-{:02}", y, m, d);
}

// The title, with its badge to the right when both fit, else under it; answers the height.
float title_row(MacroPainter& p, float x, float y, float width, const MacroPageTexts& t,
                const std::optional<SectionBadge>& badge, const MacroPalette& pal) {
  const float title_h = macro_line_height(kIntroTitlePt);
  const float title_w = p.text(x, y, t.name, kIntroTitlePt, pal.text);
  if (!badge) return title_h;
  // The badge is painted once into a throwaway painter just to learn its size. The probe takes
  // over the real painter's text measure, or the size could differ from the badge painted below.
  MacroPainter probe;
  probe.measure = p.measure;
  const std::array<float, 2> size = macro_tone_badge(probe, 0, 0, badge->text, badge->tone, pal);
  constexpr float kGap = 10;
  // A title 200 wide and a badge 150 wide need 200 + 10 + 150 = 360, so at a width of exactly 360
  // the badge still stands beside the title; at 359 it drops below.
  const bool beside = title_w + kGap + size[0] <= width;
  const float bx = beside ? x + title_w + kGap : x;
  const float by = beside ? y + (title_h - size[1]) / 2 : y + title_h + 2;
  macro_tone_badge(p, bx, by, badge->text, badge->tone, pal);
  if (!badge->tooltip.empty()) p.hit("intro_badge", {bx, by, size[0], size[1]}, badge->tooltip);
  return beside ? title_h : title_h + 2 + size[1];
}

// One heading and its paragraph, wrapped to the column; answers the height.
float howto_paragraph(MacroPainter& p, float x, float y, float width, std::string_view heading, std::string_view text,
                      const MacroPalette& pal) {
  float h = 0;
  p.text(x, y, heading, kSmallPt, pal.blue);
  h += macro_line_height(kSmallPt);
  h += macro_paint_wrapped(p, x, y + h, width, text, kHowtoTextPt, pal.text);
  return h + 3;
}

// The four paragraphs: two columns on a wide page (reading and colours left, data and
// limits right), else one under the other; answers the height.
float howto_block(MacroPainter& p, float x, float y, float width, const MacroPageTexts& t, const MacroPalette& pal) {
  const std::pair<std::string_view, std::string_view> blocks[] = {{"How to read it", t.how_to_read},
                                                                  {"What the colours mean", t.colours},
                                                                  {"Where the data comes from", t.source},
                                                                  {"Confidence and limits", t.limits}};
  // The comparison is strict: a column of exactly 820 points still gets one column.
  const bool two = width > kHowtoTwoColumnsAbove;
  const float gap = two ? kCardMargin : 0;
  const float column = two ? (width - gap) / 2 : width;
  float col_h[2] = {0, 0};
  for (size_t i = 0; i < 4; ++i) {
    // With two columns, paragraphs 0 and 1 go left and 2 and 3 right, each under the height its
    // column has reached. With one column all four go to index 0, and the second height stays 0,
    // so the maximum below is the first.
    const size_t c = two && i >= 2 ? 1 : 0;
    const float cx = x + float(c) * (column + gap);
    col_h[c] += howto_paragraph(p, cx, y + col_h[c], column, blocks[i].first, blocks[i].second, pal);
  }
  return std::max(col_h[0], col_h[1]);
}

int64_t wall_now_ms(const MacroTabState& s) {
  // The quote state's millisecond clock goes first, so badge ages are taken on the clock the
  // quotes use; then the App's nanosecond clock cut to ms; with neither set, 0.
  return s.quotes.wall_now_ms ? s.quotes.wall_now_ms() : s.wall_now_ns ? s.wall_now_ns() / 1'000'000 : 0;
}

// The intro card: the title row, what the page is for, and the folding "About" block.
float intro_card(MacroPainter& p, const MacroTabState& s, float width, const MacroPalette& pal) {
  const MacroPageTexts& t = macro_page_texts(s.page);
  const float x = kCardMargin, inner = width - 2 * kCardMargin;
  // Remembers where the card's own operations begin, as the painter may already hold others that
  // must stay beneath the card.
  const size_t first = p.ops.size();
  float y = kCardMargin;
  const LakeSnapshot* snapshot = s.snapshot ? &*s.snapshot : nullptr;
  y += title_row(p, x, y, inner, t, section_title_badge(s.page, snapshot, s.quotes, wall_now_ms(s)), pal) + 2;
  y += macro_paint_wrapped(p, x, y, inner, t.what, kBodyPt, pal.text) + kLineGap;
  // The toolkit's collapsing header, its open state kept per page; Tab reaches it and Enter
  // or Space opens or closes it, as a click does.
  const bool open = s.intro_open[size_t(s.page)];
  y += macro_collapsing_header(p, x, y, inner, kAboutTitle, open, "intro", kHowtoTextPt, FontFamily::Proportional,
                               pal.blue);
  // The right side is worked out with the old y, so the block starts one gap under the header and
  // that gap is counted once in the card's height.
  if (open) y += kLineGap + howto_block(p, x, y + kLineGap, inner, t, pal);
  const float h = y + kCardMargin;
  // The frame goes under what the card holds.
  MacroPainter frame;
  // The frame needs the full height, known only after the contents are laid out, so it is painted
  // last into its own painter and then put in front of them.
  macro_card_frame(frame, {0, 0, width, h}, pal);
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
  return h;
}

}  // namespace

std::optional<SectionBadge> section_title_badge(MacroPage page, const LakeSnapshot* snapshot,
                                                const MacroQuotesState& quotes, int64_t now_ms) {
  if (page == MacroPage::Overview) {
    // Without a loaded lake there is no date to show, so the title stands alone.
    if (!snapshot) return std::nullopt;
    return SectionBadge{macro_format("recorded as of {}", utc_date_text(snapshot->as_of_ns)), MacroTone::Info, {}};
  }
  if (page != MacroPage::Sectors && page != MacroPage::Quotes && page != MacroPage::Options) return std::nullopt;
  // Each worker state except Live settles the badge by itself. Live says no more than that the
  // worker runs, so the code after the switch goes on to judge SPY's quote.
  const QuoteWorkerStatus status = macro_quotes_status(quotes);
  switch (status.kind) {
    case QuoteWorkerStatusKind::Off:
      return SectionBadge{"LIVE OFF", MacroTone::Muted, "Live market data is switched off."};
    case QuoteWorkerStatusKind::Starting:
    case QuoteWorkerStatusKind::Waiting:
      return SectionBadge{"LIVE: connecting", MacroTone::Info, {}};
    case QuoteWorkerStatusKind::Stopped:
      return SectionBadge{"LIVE: unavailable", MacroTone::Alert, status.text};
    case QuoteWorkerStatusKind::Live:
      break;
  }
  const QuoteSnapshot spy = quote_snapshot(int64_t(quotes.board.quote_interval_ms), quotes.board, "SPY", now_ms);
  if (spy.kind == 2) return SectionBadge{"LIVE: waiting for the first quote", MacroTone::Info, {}};
  const auto [tone, state] = quote_state_label(spy.freshness);
  // A "LIVE" label stands as it is; any other one is put after "LIVE feed", which tells a running
  // feed with an older quote from a fresh one.
  const std::string live = state == "LIVE" ? state : macro_format("LIVE feed {}", state);
  // The hover says when Schwab stamped SPY's quote and how late our poll received it.
  return SectionBadge{macro_format("{}  quote {}", live, format_et_clock(spy.market_time_ms)), tone,
                      quote_time_note(spy.market_time_ms > 0, spy.delay_s.value_or(0), spy.market_time_ms)};
}

float header_strip_layout(float width, float spacing, std::span<const StripItem> items,
                          std::span<std::array<float, 4>> rects) {
  float height = kHeaderStripMinHeight, right_w = 0;
  size_t right_n = 0;
  for (const StripItem& it : items) {
    height = std::max(height, it.height);
    // The gap is added before each right-hand item but the first, so two controls of 50 with
    // spacing 8 make 108, not 116.
    if (it.right) right_w += (right_n++ ? spacing : 0) + it.width;
  }
  float x = 0;
  bool left_any = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].right) continue;
    x += left_any ? spacing : 0;
    left_any = true;
    // An item 15 high in a strip of 18 has 3 points spare; half is 1.5, rounded down to y = 1.
    rects[i] = {x, std::floor((height - items[i].height) / 2), items[i].width, items[i].height};
    x += items[i].width;
  }
  // In a strip of 300 with a title of 100 and controls totalling 108, spacing 8, the controls
  // start at max(108, 192) = 192 and end at 300. In a strip of 150 it is max(108, 42) = 108, so
  // they run past the right end.
  x = std::max(left_any ? x + spacing : 0.0f, width - right_w);
  bool right_any = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].right) continue;
    x += right_any ? spacing : 0;
    right_any = true;
    rects[i] = {x, std::floor((height - items[i].height) / 2), items[i].width, items[i].height};
    x += items[i].width;
  }
  return height;
}

void section_rail(MacroPainter& p, float width, MacroPage current, std::optional<MacroPage> hovered,
                  const Ring& draw_times, const MacroPalette& pal) {
  float y = 4;
  for (MacroPage page : macro_pages()) {
    const std::array<float, 4> row{0, y, width, kRailRowHeight};
    // The current page is tested first, so hovering over it does not change its fill.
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
    // Tab reaches the row and Enter or Space opens its section, as a click does.
    macro_link_control(p, macro_rail_name(page));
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
  // The body is painted from y = 0 in its own painter and moved down afterwards, so page code need
  // not know the intro's height. It needs the same text measure and clock as the real painter.
  MacroPainter body;
  body.measure = p.measure;
  body.now_s = p.now_s;
  const float h = macro_page_body(body, s, width, pal);
  // The body's wish for a later repaint lives in its own painter and would be lost with it.
  p.repaint_after(body.repaint_after_ns);
  for (PaintOp& o : body.ops) {
    // Both the rectangle and the point list hold positions, so both move by the intro's height.
    o.rect[1] += y;
    for (auto& q : o.points) q[1] += y;
    p.ops.push_back(std::move(o));
  }
  for (HitArea& a : body.hits) {
    a.rect[1] += y;
    p.hits.push_back(std::move(a));
  }
  for (ScrollBarArea& b : body.scroll_bars) {
    // The bar and the view it scrolls are separate rectangles and must move together.
    b.rect[1] += y;
    b.view[1] += y;
    p.scroll_bars.push_back(std::move(b));
  }
  return y + h + 24;
}

bool macro_view_click(MacroTabState& s, std::string_view id) {
  if (id.starts_with("page:")) {
    // An id with the prefix but no known page leaves the state as it was and answers false.
    if (std::optional<MacroPage> page = macro_page_from_id(id.substr(5))) {
      s.page = *page;
      s.page_changed = true;  // also for the page already shown
      return true;
    }
    return false;
  }
  if (id == "intro") {
    // The flag belongs to the page shown now, the same one the intro card reads, so other pages
    // keep theirs.
    bool& open = s.intro_open[size_t(s.page)];
    open = !open;
    return true;
  }
  if (id.starts_with("copy:")) {
    macro_copy_clicked(s.copied_at, id.substr(5), s.ui_now_s);
    return true;
  }
  // Ids the shell does not know go to the page code, whose answer is passed on.
  return macro_page_click(s, id);
}

}  // namespace qx::macro_ui
