/*
 * Draws the quote table in immediate mode and builds the cell texts, state labels and hover texts
 * it uses. The board first narrows the symbols to the rows that pass the view's filters, then
 * scans those rows for the colour scale, and only then paints the heading strip and one line per
 * row. Each row takes its freshness and its quote entry from the same board, with ages measured
 * against the caller's `now_ms`. Nothing is kept between calls, so a changed filter or quote shows
 * at the next draw.
 */
#include "macro/ui/pages/quotes/board.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/overview/card.hpp"

namespace qx::macro_ui {
namespace {

// The position in this list is the column index, shared with the tips below, the board's left and
// width tables and the "quotes:col:" hit ids, so a reordering has to be made in all of them. Index
// 9 is the one replaced by "Weight" in a holdings list.
constexpr std::array<std::string_view, 10> kHeadings = {"Symbol", "Last", "Chg",    "Chg %", "30 days",
                                                        "Bid",    "Ask",  "Volume", "State", "Quote time"};
constexpr std::array<std::string_view, 10> kHeadingTips = {
    "Ticker as Schwab names it. $ = cash index, / = futures root (front month).",
    "Last trade price (else mark, else the bid/ask middle).",
    "Price change since the previous close, in price units, as Schwab returned it.",
    "Percent change since the previous close (Schwab's own). Heat colour is scaled to the biggest mover in this table.",
    "Daily closes of the last 30 sessions, then the live price. Bluish green line = ended above where it started.",
    "Best bid.",
    "Best ask.",
    "Shares traded in today's session (not provided for indices).",
    "LIVE = polled recently while the market is open. CLOSED = market shut, quote frozen on purpose. STALE = market "
    "open but our poll is old. QUIET = open, but the last trade is old. NO DATA = never received.",
    "Venue quote time (ET). In a holdings list this column is the stock's weight in the ETF."};

// The pointer refers into the board's own map, so it is good only while that map is alive and
// unchanged. Null covers both a board without quotes and a symbol without an entry.
const macro::QuoteEntry* entry_of(const macro::QuoteBoard& board, std::string_view symbol) {
  if (!board.quotes) return nullptr;
  const auto it = board.quotes->entries.find(std::string(symbol));
  return it == board.quotes->entries.end() ? nullptr : &it->second;
}

// Touches only the bytes a to z, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string upper_ascii(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Last trade, else mark, else the middle of bid and ask.
std::optional<double> last_of(const feed_schwab::QuoteRow& r) {
  if (r.last) return r.last;
  if (r.mark) return r.mark;
  // Both sides are needed: bid 10.00 and ask 10.10 give 10.05, while a lone bid gives no price and
  // the cell shows "-".
  if (r.bid && r.ask) return (*r.bid + *r.ask) / 2;
  return std::nullopt;
}

}  // namespace

std::string quote_price_text(std::optional<double> v) {
  if (!v) return "-";
  // The magnitude picks the precision, so a negative value is treated like its positive twin: 12.5
  // becomes "12.500", 5432.1 becomes "5432.10".
  return macro_format(std::fabs(*v) >= 1000 ? "{:.2f}" : "{:.3f}", *v);
}

std::string quote_volume_text(std::optional<double> v) {
  if (!v) return "-";
  // Tested from the largest unit down, since a value of a billion would also pass the smaller
  // limits. 1,250,000 gives "1.25M", 45,300 gives "45.3K", 999 stays "999".
  if (*v >= 1e9) return macro_format("{:.2f}B", *v / 1e9);
  if (*v >= 1e6) return macro_format("{:.2f}M", *v / 1e6);
  if (*v >= 1000) return macro_format("{:.1f}K", *v / 1000);
  return macro_format("{:.0f}", *v);
}

// The board draws only the text of this pair and takes its colour from `quote_state_colour`, so a
// new kind needs a case in both switches. Without a default, a compiler that warns on unhandled
// enum values can point at the gap.
std::pair<MacroTone, std::string> quote_state_label(const macro::QuoteFreshness& f) {
  using K = macro::QuoteFreshnessKind;
  switch (f.kind) {
    case K::Live:
      return {MacroTone::Good, "LIVE"};
    case K::Quiet:
      return {MacroTone::Muted, upper_ascii(macro::quote_freshness_text(f))};
    case K::Stale:
      return {MacroTone::Alert, macro_format("STALE {}s", f.seconds)};
    case K::Closed:
      return {MacroTone::Muted, "CLOSED"};
    case K::NoData:
      break;
  }
  return {MacroTone::Caution, "NO DATA"};
}

Rgba quote_state_colour(const macro::QuoteFreshness& f, const MacroPalette& pal) {
  using K = macro::QuoteFreshnessKind;
  switch (f.kind) {
    case K::Live:
      return pal.green;
    case K::Stale:
      return pal.red;
    case K::NoData:
      return pal.amber;
    case K::Quiet:
    case K::Closed:
      break;
  }
  return pal.weak_text;
}

std::string quote_row_tooltip(const macro::QuoteEntry& e, int64_t now_ms) {
  const feed_schwab::QuoteRow& r = e.row;
  std::string head = "Schwab market-data quote";
  if (e.contract_symbol) head += macro_format(" (contract {})", *e.contract_symbol);
  // The poll age is an integer division that drops the fraction: 2,900 ms reads "2 s ago".
  // `now_ms` must come from the same clock as the entry's `updated_ms`.
  return macro_format(
      "{}\nvenue quote time {}\nlast trade {}\nreceived {} s ago (our poll)\nprevious close {}\nday range {} to {}\n"
      "change and % are Schwab's own (versus the previous close)\ntrail: last 30 daily closes (Schwab pricehistory, "
      "split-adjusted) then the live price",
      head, format_et_clock(r.quote_time), format_et_clock(r.trade_time), (now_ms - e.updated_ms) / 1000,
      quote_price_text(r.close), quote_price_text(r.low), quote_price_text(r.high));
}

std::string_view quote_column_tooltip(size_t column) {
  // An index past the last column gives an empty view instead of reading beyond the array.
  return column < kHeadingTips.size() ? kHeadingTips[column] : std::string_view();
}

bool quote_row_passes(std::string_view symbol, const QuotesViewState& v, const macro::QuoteBoard& board,
                      int64_t now_ms) {
  // Both sides are upper-cased and matched anywhere in the symbol, so "xl" keeps both XLE and XLF.
  // This test comes first, so the problems switch can only narrow the result further.
  if (!v.filter.empty() && upper_ascii(symbol).find(upper_ascii(v.filter)) == std::string::npos) return false;
  if (!v.only_problems) return true;
  if (!board.quotes) return true;  // every row has no data
  const macro::QuoteFreshness f =
      macro::quotes_lookup_symbol(*board.quotes, symbol, now_ms, int64_t(board.quote_interval_ms));
  // Quiet and closed rows are dropped here, because an old quote is expected in those states.
  return f.kind == macro::QuoteFreshnessKind::Stale || f.kind == macro::QuoteFreshnessKind::NoData;
}

float quote_board(MacroPainter& p, float x, float y, const macro::QuoteBoard& board,
                  std::span<const macro::UniverseSymbol> symbols, const QuotesViewState& v, int64_t now_ms,
                  bool holdings, const MacroPalette& pal) {
  // Holds pointers into the caller's span, so the symbols are not copied and must stay in place
  // during the call.
  std::vector<const macro::UniverseSymbol*> rows;
  for (const macro::UniverseSymbol& s : symbols)
    if (quote_row_passes(s.symbol, v, board, now_ms)) rows.push_back(&s);
  // With no row left, the headings are skipped too and the height is that of the single message
  // line.
  if (rows.empty()) {
    p.text(x, y, kBoardNoMatch, kSmallPt, pal.weak_text);
    return macro_line_height(kSmallPt);
  }
  const bool any_quote = board.quotes && !board.quotes->entries.empty();
  // The floor keeps a calm table from showing tiny moves at full heat: if the largest move is 0.2%
  // the scale stays 0.5, and with a -3.1% mover it becomes 3.1. Only the filtered rows count, so
  // changing the filter can recolour the rest.
  double scale = 0.5;
  if (any_quote)
    for (const auto* s : rows)
      if (const macro::QuoteEntry* e = entry_of(board, s->symbol); e && e->row.percent_change)
        if (!std::isnan(*e->row.percent_change)) scale = std::max(scale, std::fabs(*e->row.percent_change));

  // Heading strip.
  for (size_t c = 0; c < kHeadings.size(); ++c) {
    const std::string_view h = c == 9 && holdings ? std::string_view("Weight") : kHeadings[c];
    macro_text_anchored(p, x + kBoardColumnLeft[c] + kBoardColumnWidth[c] / 2, y + kBoardHeadHeight / 2, h, kSmallPt,
                        pal.weak_text, 1);
    p.hit(macro_format("quotes:col:{}", uint64_t(c)),
          {x + kBoardColumnLeft[c], y, kBoardColumnWidth[c], kBoardHeadHeight}, std::string(quote_column_tooltip(c)));
    // Applies to the hit just added, so it must directly follow the `hit` call.
    p.hits.back().tooltip_width = 360;
  }
  p.fill({x, y + kBoardHeadHeight - 1, kBoardWidth, 1}, pal.card_border);
  float top = y + kBoardHeadHeight + kBoardRowGap;

  const int64_t interval = int64_t(board.quote_interval_ms);
  std::vector<float> trail;
  for (const macro::UniverseSymbol* s : rows) {
    const float ym = top + kBoardRowHeight / 2;
    p.text(x + 6, ym - macro_line_height(13.0f) / 2, s->symbol, 13.0f, pal.text);
    const macro::QuoteFreshness f = board.quotes
                                        ? macro::quotes_lookup_symbol(*board.quotes, s->symbol, now_ms, interval)
                                        : macro::QuoteFreshness{};
    const macro::QuoteEntry* e = any_quote ? entry_of(board, s->symbol) : nullptr;
    const std::string state = quote_state_label(f).second;
    // A row without an entry still shows its symbol and state, and moves `top` by the same step
    // before `continue`, so the rows below keep their spacing.
    if (!e) {
      macro_text_anchored(p, x + 82, ym, kBoardNoQuote, kSmallPt, pal.amber, 0);
      macro_text_anchored(p, x + 698, ym, state, kBadgeTextPt, quote_state_colour(f, pal), 1);
      top += kBoardRowHeight + kBoardRowGap;
      continue;
    }
    const feed_schwab::QuoteRow& r = e->row;
    const std::optional<double> last = last_of(r);
    // The cells from here on sit at fixed offsets from `x`, while the headings follow the column
    // tables. Moving a column means changing both.
    macro_text_anchored(p, x + 154, ym, quote_price_text(last), 13.0f, pal.text, 2);
    const std::optional<double> pct = r.percent_change;
    // The sign of the percent change colours the price change as well; zero or a missing percent
    // gives the weak text colour.
    const Rgba sign = pct && *pct > 0 ? pal.green : pct && *pct < 0 ? pal.orange : pal.weak_text;
    macro_text_anchored(p, x + 224, ym, r.net_change ? macro_format("{:+.2f}", *r.net_change) : std::string("-"),
                        kSmallPt, sign, 2);
    if (pct) {
      const Rgba fill = macro_heat_colour(*pct, scale, pal);
      // The box is given as left, top, width and height: 234 plus half of 82 is 275, the x at
      // which the percent text is centred.
      p.fill({x + 234, top + 2, 82, 20}, fill, 3);
      macro_text_anchored(p, x + 275, ym, macro_format("{} {:+.2f}%", move_arrow(*pct), *pct), kSmallPt,
                          macro_text_on_fill(fill), 1);
    } else {
      macro_text_anchored(p, x + 275, ym, "n/a", 12.0f, pal.amber, 1);
    }
    // The buffer is reused across rows to save allocations; without the clear, a row would
    // continue the previous symbol's line.
    trail.clear();
    for (double c : e->daily_closes) trail.push_back(float(c));
    if (last) trail.push_back(float(*last));
    // This rectangle is given by its two corners, unlike the boxes passed to `fill`: 326 to 422
    // and 5 to 19 make a plot 96 wide and 14 tall.
    macro_sparkline(p, {x + 326, top + 5, x + 422, top + 19}, trail, std::nullopt, pal);
    macro_text_anchored(p, x + 498, ym, quote_price_text(r.bid), kSmallPt, pal.weak_text, 2);
    macro_text_anchored(p, x + 574, ym, quote_price_text(r.ask), kSmallPt, pal.weak_text, 2);
    macro_text_anchored(p, x + 648, ym, quote_volume_text(r.volume), kSmallPt, pal.weak_text, 2);
    macro_text_anchored(p, x + 698, ym, state, kBadgeTextPt, quote_state_colour(f, pal), 1);
    // The later of the quote and trade times is shown, so a recent trade counts even if the quote
    // is older.
    const std::string last_col = holdings && s->weight ? macro_format("{:.2f}%", *s->weight)
                                                       : format_et_clock(std::max(r.quote_time, r.trade_time));
    macro_text_anchored(p, x + 786, ym, last_col, 12.0f, pal.weak_text, 1);
    const std::array<float, 4> rect{x, top, kBoardWidth, kBoardRowHeight};
    // Only the row under the pointer is outlined and carries its hover text (built for
    // that row alone: a board of 166 rows is redrawn every frame).
    const bool hovered = p.pointer && (*p.pointer)[0] >= rect[0] && (*p.pointer)[0] < rect[0] + rect[2] &&
                         (*p.pointer)[1] >= rect[1] && (*p.pointer)[1] < rect[1] + rect[3];
    if (hovered) {
      p.stroke(rect, pal.card_border, 1, 2);
      p.hit(macro_format("quotes:row:{}", s->symbol), rect, quote_row_tooltip(*e, now_ms));
      p.hits.back().tooltip_width = 400;
    }
    top += kBoardRowHeight + kBoardRowGap;
  }
  // The loop leaves one gap after the last row, which is taken off here. The height is therefore
  // the heading plus, for each row, one gap and one row height.
  return top - kBoardRowGap - y;
}

}  // namespace qx::macro_ui
