/*
 * Paints the Quotes page from top to bottom and turns its clicks into changes of the view state.
 * The page function passes the gate first, then takes one board copy and one instant and hands
 * both to the market card and the group cards, so what they show in a frame agrees. The painters
 * take the view state as const and answer the height they used, which the caller adds up to place
 * the next item. The click handler reads back ids that the painters registered as hit areas, so
 * the prefixes must match on both sides.
 */
#include "macro/ui/pages/quotes/quotes_page.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/quotes/gate.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/quotes/session.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/overview/card.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {
namespace {

constexpr std::string_view kCounterHelp =
    "Requests are limited by a local token bucket well under Schwab's own limit. 'Daily closes' counts the one-off "
    "history fetches that draw the 30-day trails.";
constexpr std::string_view kProblemsHelp =
    "'Only problems' keeps rows that are STALE (market open, our poll old) or have no data.";
constexpr std::string_view kHoldingsHelp =
    "Weights are from the issuer's daily holdings file (State Street), dated in the line below. Click a sector to "
    "open or close its list.";

// Answers the first group whose parent is the fund, or null when it has none, which the callers
// use to leave the fund out of the drill-down. The pointer is into `u` and lasts no longer than it
// does.
const macro::UniverseGroup* holdings_group(const macro::SymbolUniverse& u, std::string_view fund) {
  for (const macro::UniverseGroup& g : u.groups)
    if (g.parent && *g.parent == fund) return &g;
  return nullptr;
}

std::string meta_or_dash(const macro::SymbolUniverse& u, const char* key) {
  const auto it = u.meta.find(key);
  return it == u.meta.end() ? std::string("-") : it->second;
}

// Takes the quotes clock if one is set, else the tab's nanosecond clock cut to milliseconds, else
// 0: 1'500'000'999 ns gives 1'500 ms.
int64_t now_ms_of(const MacroTabState& s) {
  return s.quotes.wall_now_ms ? s.quotes.wall_now_ms() : s.wall_now_ns ? s.wall_now_ns() / 1'000'000 : 0;
}

// A tone badge placed in a wrapping row; its hit area carries the hover text.
void flow_badge(MacroPainter& p, FlowRow& row, std::string_view text, MacroTone tone, std::string id, std::string hover,
                const MacroPalette& pal) {
  // The badge is measured before it is placed, as the row needs the width to decide whether to
  // wrap. The 14 and 2 points around the text have to agree with the size macro_tone_badge paints,
  // or the hit area would not fit the badge.
  const float w = p.measure(text, kBadgeTextPt, FontFamily::Proportional) + 14.0f;
  const float h = macro_line_height(kBadgeTextPt) + 2.0f;
  const auto at = row.place(w, h);
  macro_tone_badge(p, at[0], at[1], text, tone, pal);
  if (!hover.empty()) p.hit(std::move(id), {at[0], at[1], w, h}, std::move(hover));
}

void flow_small(MacroPainter& p, FlowRow& row, std::string_view text, const MacroPalette& pal) {
  const float w = p.measure(text, kSmallPt, FontFamily::Proportional);
  const auto at = row.place(w, macro_line_height(kSmallPt));
  p.text(at[0], at[1] + 1, text, kSmallPt, pal.weak_text);
}

// A board in a horizontal scroll area named `id`: in a card narrower than the board it
// scrolls sideways under a bar instead of running past the card's edge.
float scrolled_board(MacroPainter& p, std::string id, float x, float y, float width, const macro::QuoteBoard& board,
                     std::span<const macro::UniverseSymbol> symbols, const QuotesViewState& v, int64_t now_ms,
                     bool holdings, const MacroPalette& pal) {
  // Looked up before `id` is moved into the end call. The board is painted shifted left by the
  // area's offset: at an offset of 100 the column at 162 stands at x + 62.
  const auto kept = v.scroll_x.find(id);
  const HScrollArea area = macro_hscroll_begin(p, x, y, width, kept == v.scroll_x.end() ? 0.0f : kept->second);
  const float h = quote_board(p, x - area.offset, y, board, symbols, v, now_ms, holdings, pal);
  return macro_hscroll_end(p, area, std::move(id), h);
}

}  // namespace

// Session code 0 is regular trading and 1 extended hours; any other code reads as closed. The
// badge's views point to string literals, so they stay valid after the call.
SessionBadge quote_session_badge(int64_t now_ms) {
  switch (macro::us_equity_session(now_ms)) {
    case 0:
      return {"US STOCKS OPEN", MacroTone::Good, "Regular session 9:30 to 16:00 Eastern: quotes should be moving."};
    case 1:
      return {"US EXTENDED HOURS", MacroTone::Caution,
              "Pre-market or after-hours: thin trading, quotes can be quiet and option IV unreliable."};
    default:
      return {"US STOCKS CLOSED", MacroTone::Muted,
              "Market shut: quotes are frozen on purpose (the last price of the session), not stale."};
  }
}

float live_market_card(MacroPainter& p, float x, float y, float width, int64_t now_ms, const macro::QuoteBoard& board,
                       const QuotesViewState& v, const MacroPalette& pal) {
  // The connection line wraps with the page's item spacing, across and down.
  FlowRow row{x, y, width, kItemGapX, kLineGap};
  const SessionBadge session = quote_session_badge(now_ms);
  flow_badge(p, row, session.label, session.tone, "quotes:session", std::string(session.hover), pal);
  // Connected as the tab's quote status has it: the broker's flag, or a quote since the
  // flag last went false.
  const size_t quotes = board.quotes ? board.quotes->entries.size() : 0;
  const bool connected = macro::quote_board_connected(board);
  flow_badge(p, row, connected ? "SCHWAB CONNECTED" : "CONNECTING", connected ? MacroTone::Good : MacroTone::Info, {},
             {}, pal);
  if (board.status) flow_badge(p, row, *board.status, MacroTone::Caution, {}, {}, pal);
  flow_small(p, row,
             macro_format("{} in the last minute | poll every {} s | {} | daily closes {}/{}",
                          core::count_text(board.requests_last_minute, "request"), board.quote_interval_ms / 1000,
                          core::count_text(quotes, "symbol"), board.history_done, board.history_total),
             pal);
  // A last_poll_ms of 0 is taken as no poll yet; its age would otherwise be counted from 1970. The
  // age is cut to whole seconds, so 2'999 ms reads as 2 s.
  if (board.quotes && board.quotes->last_poll_ms > 0)
    flow_small(p, row,
               macro_format("last poll {} s ago, {:.0f} ms", (now_ms - board.quotes->last_poll_ms) / 1000,
                            board.quotes->last_poll_duration_ms),
               pal);
  {
    const auto at = row.place(16, 16);
    macro_help_ring(p, at[0], at[1], "help:quotes_counters", kCounterHelp, pal);
  }
  // Read after the last item is placed, since the row may have wrapped. From here on h is the
  // card's height so far, while y stays at the card's top.
  float h = row.height();
  if (board.quotes && !board.quotes->invalid_symbols.empty()) {
    std::string refused;
    for (const std::string& sym : board.quotes->invalid_symbols) refused += (refused.empty() ? "" : " ") + sym;
    h += kLineGap;
    h += macro_paint_wrapped(p, x, y + h, width, "Schwab refused: " + refused, kBodyPt, pal.amber);
  }
  h += 4;
  // The filter row: the text field (placed by the window layer), the switch and its help.
  const float rh = 22, ym = y + h + rh / 2;
  float cx = x + macro_text_anchored(p, x, ym, "Filter", kBodyPt, pal.text, 0) + 8;
  p.hit(std::string(kQuotesFilterField), {cx, y + h, kQuotesFilterWidth, rh});
  cx += kQuotesFilterWidth + kItemGapX;
  // A 15-point box centred on the row's middle line. The label starts 22 points in, and the hit
  // area runs from the box to the label's end, so a click on the words flips the switch too.
  const float bx = cx, by = ym - 7.5f;
  p.fill({bx, by, 15, 15}, v.only_problems ? pal.blue : pal.card_fill, 3);
  p.stroke({bx, by, 15, 15}, v.only_problems ? pal.blue : pal.weak_text, 1, 3);
  if (v.only_problems) p.line({{bx + 3.5f, by + 7.5f}, {bx + 6.5f, by + 11}, {bx + 12, by + 4}}, pal.card_fill, 2);
  const float lw = macro_text_anchored(p, bx + 22, ym, "only problems", kBodyPt, pal.text, 0);
  p.hit(std::string(kQuotesOnlyProblems), {bx, y + h, 22 + lw, rh});
  macro_link_control(p, "only problems");  // Tab reaches it and Space/Enter flips it, as a click does
  macro_help_ring(p, bx + 22 + lw + 8, ym - 8, "help:quotes_problems", kProblemsHelp, pal);
  return h + rh;
}

// Sets `scale` before the early return, so the caller gets 0.5 even with no quotes. The tiles'
// symbols are views into `g` and must not outlive it. Changes of 0.1, -2.5 and 1.2 come out as
// 1.2, 0.1, -2.5 with a scale of 2.5; with 0.1 and -0.2 the scale stays 0.5.
std::vector<HeatTile> quote_heat_tiles(const macro::UniverseGroup& g, const macro::QuoteBoard& board, double& scale) {
  std::vector<HeatTile> tiles;
  scale = 0.5;
  if (!board.quotes || board.quotes->entries.empty()) return tiles;
  for (const macro::UniverseSymbol& s : g.symbols) {
    const auto it = board.quotes->entries.find(s.symbol);
    if (it != board.quotes->entries.end() && it->second.row.percent_change)
      tiles.push_back({s.symbol, *it->second.row.percent_change});
  }
  // Compares order keys rather than the doubles themselves: a NaN compares false with everything,
  // which would break the strict ordering a sort requires.
  std::stable_sort(tiles.begin(), tiles.end(), [](const HeatTile& a, const HeatTile& b) {
    return macro::total_order_key(a.change) > macro::total_order_key(b.change);
  });
  for (const HeatTile& t : tiles)
    if (!std::isnan(t.change)) scale = std::max(scale, std::fabs(t.change));
  return tiles;
}

// The answered height has to cover what was painted, since the page places the next card by it. A
// folded group ends after its header; otherwise come the heat strip for two of the groups, the
// board, and for "sectors" the holdings lists.
float quote_group_card(MacroPainter& p, float x, float y, float width, bool collapsed, const macro::UniverseGroup& g,
                       const QuotesViewState& v, const macro::QuoteBoard& board, int64_t now_ms,
                       const macro::SymbolUniverse& u, const MacroPalette& pal) {
  // Header: the fold arrow and title (a click folds or opens from the next frame on),
  // and the symbol count.
  const std::string title = macro_format("{}  {}", collapsed ? "\xE2\x96\xB6" : "\xE2\x96\xBC", g.title);
  const float lh = macro_line_height(kHeadingPt);
  // A plain clickable label, not the strong section heading.
  const float tw = p.text(x, y, title, kHeadingPt, pal.text);
  p.hit("quotes:group:" + g.id, {x, y, tw, lh});
  // Tab reaches the title, Enter or Space folds it as a click does. The control is named by
  // the group, not by its fold arrow, so the focus stays on it when it folds or opens.
  macro_link_control(p, g.title);
  p.text(x + tw + kItemGapX, y + (lh - macro_line_height(kSmallPt)) / 2, core::count_text(g.symbols.size(), "symbol"),
         kSmallPt, pal.weak_text);
  float h = lh;
  if (collapsed) return h;
  h += 4;
  if (g.id == "broad" || g.id == "sectors") {
    double scale = 0.5;
    const std::vector<HeatTile> tiles = quote_heat_tiles(g, board, scale);
    FlowRow row{x, y + h, width, 4, 4};
    for (const HeatTile& t : tiles) {
      const auto at = row.place(80, 46);
      const Rgba fill = macro_heat_colour(t.change, scale, pal);
      const Rgba ink = macro_text_on_fill(fill);
      p.fill({at[0], at[1], 80, 46}, fill, 5);
      const float sw = p.measure(t.symbol, 13.0f, FontFamily::Proportional);
      p.text(at[0] + 40 - sw / 2, at[1] + 7, t.symbol, 13.0f, ink);
      const std::string move = macro_format("{} {:+.2f}%", move_arrow(t.change), t.change);
      const float mw = p.measure(move, 12.0f, FontFamily::Proportional);
      p.text(at[0] + 40 - mw / 2, at[1] + 46 - 6 - macro_line_height(12.0f), move, 12.0f, ink);
      p.hit(macro_format("quotes:tile:{}", t.symbol), {at[0], at[1], 80, 46},
            macro_format("{}: {:+.2f}% since the previous close (Schwab, live).", t.symbol, t.change));
    }
    if (!tiles.empty()) h += row.height();
    h += 4;
  }
  h += scrolled_board(p, "qts_" + g.id, x, y + h, width, board, g.symbols, v, now_ms, false, pal);
  if (g.id != "sectors") return h;
  h += 6;
  {
    const float sw = p.text(x, y + h, "Top 10 holdings of each sector ETF", 13.5f, pal.text);
    macro_help_ring(p, x + sw + 8, y + h + 1, "help:quotes_holdings", kHoldingsHelp, pal);
    h += macro_line_height(13.5f) + kLineGap;
  }
  // A wrapping row of buttons, the page's item spacing apart; every item of the drill-down
  // stands that spacing (kLineGap) under the one before it, beyond the stated spaces.
  FlowRow toggles{x, y + h, width, kItemGapX, kLineGap};
  for (const macro::UniverseSymbol& s : g.symbols) {
    // Funds without a holdings list get no button, as it would open nothing.
    if (!holdings_group(u, s.symbol)) continue;
    const float w = p.measure(s.symbol, p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x;
    const auto at = toggles.place(w, p.button_height);
    macro_standard_button(p, at[0], at[1], s.symbol, "quotes:holdings:" + s.symbol, true, {},
                          v.open_holdings.contains(s.symbol));
  }
  h += toggles.height();
  for (const macro::UniverseSymbol& s : g.symbols) {
    // Lists appear in the group's order, not the order in which they were opened. The lookup can
    // still answer null, because open_holdings may name a fund for which this universe has no
    // list.
    const macro::UniverseGroup* hg = v.open_holdings.contains(s.symbol) ? holdings_group(u, s.symbol) : nullptr;
    if (!hg) continue;
    h += 4;
    p.text(x, y + h, macro_format("{} top 10", s.symbol), 13.5f, pal.text);
    h += macro_line_height(13.5f) + kLineGap;
    h += scrolled_board(p, "qth_" + s.symbol, x, y + h, width, board, hg->symbols, v, now_ms, true, pal);
  }
  h += kLineGap;
  h += macro_paint_wrapped(
      p, x, y + h, width,
      macro_format("Holdings: {} as of {}. Universe config/macro/symbols.cfg [{}].", meta_or_dash(u, "holdings_source"),
                   meta_or_dash(u, "holdings_asof"), u.fingerprint),
      kSmallPt, pal.weak_text);
  return h;
}

float quotes_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  float gate_h = 0;
  // While the gate stands in the way, no board is read and the once-a-second repaint is not
  // requested here.
  if (!macro_quotes_gate(p, 0, 0, width, s.quotes, "The watchlist", pal, gate_h)) return gate_h;
  // Kept live at least once a second while shown.
  p.repaint_after(1'000'000'000);
  const macro::QuoteBoard board = macro_quote_board_cached(s.quotes);
  // A clock reading before 1970 is raised to 0.
  const int64_t now_ms = std::max<int64_t>(0, now_ms_of(s));
  float y = framed_card(p, 0, 0, width, pal, [&](float x, float cy, float w) {
    return live_market_card(p, x, cy, w, now_ms, board, s.quotes_view, pal);
  });
  // Without a group list the page ends with the board card: no gap, no footnote.
  if (!board.universe) return y;
  y += kCardGap;
  // A reference into the universe that the local board points to, so `board` has to stay alive
  // until the groups are painted.
  const macro::SymbolUniverse& u = *board.universe;
  for (const macro::UniverseGroup& g : u.groups) {
    if (g.parent) continue;  // holdings lists are drawn inside their fund's group
    const bool collapsed = s.quotes_view.collapsed_groups.contains(g.id);
    y += framed_card(p, 0, y, width, pal, [&](float x, float cy, float w) {
      return quote_group_card(p, x, cy, w, collapsed, g, s.quotes_view, board, now_ms, u, pal);
    });
    y += kCardGap;
  }
  y += macro_paint_wrapped(p, 0, y, width, kQuotesFootnote, kSmallPt, pal.weak_text);
  return y;
}

// Answers whether the id was one of the page's own switches; others, such as a heat tile or the
// gate's retry, give false and leave the view state alone.
bool quotes_page_click(MacroTabState& s, std::string_view id) {
  QuotesViewState& v = s.quotes_view;
  if (id == kQuotesOnlyProblems) {
    v.only_problems = !v.only_problems;
    return true;
  }
  // erase answers how many keys it removed, so 0 means the key was absent and it is added: a first
  // click on a group folds it, a second opens it again.
  auto toggle = [](std::set<std::string>& set, std::string_view key) {
    if (!set.erase(std::string(key))) set.insert(std::string(key));
    return true;
  };
  // 13 and 16 are the lengths of the two prefixes and have to change with them:
  // "quotes:group:broad" gives "broad".
  if (id.starts_with("quotes:group:")) return toggle(v.collapsed_groups, id.substr(13));
  if (id.starts_with("quotes:holdings:")) return toggle(v.open_holdings, id.substr(16));
  return false;
}

}  // namespace qx::macro_ui
