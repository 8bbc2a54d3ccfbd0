/*
 * Draws the controls row and the heat table, and turns clicks on them into changes of the sort,
 * the period and the selected ticker. Drawing registers hit areas with string ids such as
 * "sectors:head:3" or "sectors:row:XLK", and sectors_table_click takes the same ids apart again,
 * so both sides must agree on their form. Columns are known by their index from 0 to 9 in the
 * headings, widths, tooltips and clicks, with 3 to 6 standing for periods 0 to 3. The draw
 * functions read the view state without changing it, and a click shows its effect at the next
 * paint.
 */
#include "macro/ui/pages/sectors/table.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

// The cells in draw_row are 27 high with a 1.5 margin above and below, which fills the row height
// of 30. Changing the row height means changing those literals too.
constexpr float kHeaderH = 26, kRowH = 30;
constexpr std::string_view kSpyName = "S&P 500 (benchmark)";
constexpr std::string_view kSource = "Source: yahoo, split-adjusted daily close, USD price return (dividends excluded)";
constexpr std::string_view kHelp =
    "Click a column heading to sort by it; click it again to reverse. Colour scales are per column, so the 1d column "
    "still shows contrast on a quiet day.";
constexpr std::string_view kNote =
    "Price return of the split-adjusted close, dividends excluded. Colour: bluish green gained, orange-red lost; the "
    "number is always printed. Hover a cell for dates, formula and sample size.";
constexpr std::string_view kEndDates =
    "SPY and the sectors end on different dates; rows without the date match show n/a.";

// The position in this list is the column number used by kHeadTips, sectors_column_widths,
// row_tooltip and sectors_header_click. Moving a heading means moving its counterpart in each of
// them.
constexpr std::string_view kHeadings[10] = {"Rank", "Sector", "Close",  "1d",       "5d",
                                            "21d",  "63d",    "vs SPY", "Trend 3m", "LIVE now"};
constexpr std::string_view kHeadTips[10] = {
    "Rank by 21-session price return among the 11 sectors (1 = best). Click to sort.",
    "ETF ticker and sector name. Click to sort alphabetically.",
    "Latest split-adjusted close in US dollars (price only, dividends excluded).",
    "Price return over the last 1 session. Click to show and sort by it.",
    "Price return over the last 5 sessions (about one week).",
    "Price return over the last 21 sessions (about one month).",
    "Price return over the last 63 sessions (about three months).",
    "Relative strength: the sector's return minus the S&P 500 (SPY) over the chosen period, same two dates. Positive = "
    "beating the market.",
    "Close price over the last 63 sessions, scaled to its own range.",
    "LIVE intraday move from the Schwab market-data feed: change since the previous close, as Schwab returned it, with "
    "the quote time. It keeps changing during the session and is NOT one of the daily-close columns: the 1d column is "
    "the last full close-to-close move."};

// The view points into r, so r must outlive it. It is empty when r holds a value.
std::string_view reason_of(const macro::PriceResult& r) {
  if (const std::string* s = std::get_if<std::string>(&r)) return *s;
  return {};
}

// "+1.234%" of a fraction, or "n/a (reason)".
std::string pct3_or_reason(const macro::PriceResult& r) {
  if (auto v = value_of(r)) return macro::format_fixed(*v * 100, 3, true) + "%";
  return "n/a (" + std::string(reason_of(r)) + ")";
}

// Builds the hover text of one cell. The numbers come from the price record, while the dates of a
// return are looked up in the book's close series.
std::string row_tooltip(size_t col, const macro::PriceEntry& e, bool spy, const SectorsViewState& v,
                        const SectorsTableInputs& in) {
  const std::string head = e.label + " " + (spy ? std::string(kSpyName) : e.title);
  const std::string close = e.has_close ? macro::format_fixed(e.last_close, 2) : "n/a";
  const std::string close_date = e.has_close ? day_text(e.last_date) : "n/a";
  // Without a book the series is empty, and the return columns then say there are not enough
  // observations.
  const auto series = in.book ? macro::factor_book_series(*in.book, "yahoo", sector_close_key(e.label))
                              : std::span<const macro::MacroObservation>{};
  switch (col) {
    case 0:
      return head + "\nRank " + (e.rank && !spy ? std::to_string(*e.rank) : "-") +
             " of 11 by 21-session return\nUnranked when the return is unavailable.";
    case 3:
    case 4:
    case 5:
    case 6: {
      const size_t k = col - 3;
      const uint64_t s = kSectorPeriodSessions[k];
      const size_t n = series.size();
      // A return over s sessions needs s + 1 closes. With 64 closes and s = 63 it runs from index
      // 0 to index 63; with 63 closes the test fails, which also keeps the unsigned n - s - 1 from
      // wrapping.
      const std::string dates = s < n ? "close " + macro::format_fixed(series[n - s - 1].value, 2) + " on " +
                                            day_text(series[n - s - 1].period_start) + " to close " +
                                            macro::format_fixed(series[n - 1].value, 2) + " on " +
                                            day_text(series[n - 1].period_start)
                                      : std::string("not enough observations");
      return head + "\nReturn over " + std::string(kSectorPeriodLong[k]) + ": " + pct3_or_reason(e.returns[k]) +
             "\nFormula: close(t) / close(t - " + std::to_string(s) + " sessions) - 1\n" + dates + "\n" +
             std::string(kSource) + "\nSample: " + core::count_text(e.closes, "observation") + " in the kept tail\n" +
             "Evidence class: " + e.evidence;
    }
    case 7: {
      // The period is capped at 3 before it indexes the four-element arrays.
      const size_t k = std::min<size_t>(v.period, 3);
      return head + "\nRelative strength over " + std::string(kSectorPeriodLong[k]) + ": " +
             pct3_or_reason(e.excess[k]) + "\nFormula: sector return minus SPY return over the same two dates\n" +
             std::string(kSource) + "\nEvidence class: " + e.evidence;
    }
    case 8:
      return head + "\nClose over the last 63 sessions, scaled to its own low and high.\n" + std::string(kSource);
    case 9: {
      const SectorLiveQuote* q = nullptr;
      if (in.live)
        if (auto it = in.live->quotes.find(e.label); it != in.live->quotes.end()) q = &it->second;
      if (q)
        return head + "\nLIVE change since the previous close: " +
               (q->change_pct ? macro::format_fixed(*q->change_pct, 3, true) + "%" : std::string("n/a")) +
               "\nSource: Schwab market data (read-only), as returned\n" +
               quote_time_note(q->time_known, q->delay_s, q->quote_ms) +
               "\nNot a daily-close number: compare the 1d column, which is the last full session.";
      // With no quote for the symbol, the feed's own status explains why. An empty status means
      // the feed is connected, so the text blames the one missing symbol.
      const std::string status = in.live && !in.live->status.empty()
                                     ? in.live->status
                                     : std::string("Schwab has not returned a quote for this symbol yet.");
      return head + "\nLIVE change: Unavailable. " + status;
    }
    default:  // Sector, Close and outside every column
      return head + "\nLatest close " + close + " on " + close_date + "\n" + std::string(kSource) +
             "\nSample: " + core::count_text(e.closes, "observation") + "\nClick to open the detail card.";
  }
}

}  // namespace

// The fixed parts add up to 698 (38 + 70 + 4 x 74 + 84 + 110 + 100). Spare width goes first to the
// sector column, from 170 up to 300, and the rest is split over the four returns, vs SPY and the
// trend, at most 90 each. A width of 1000 gives the sector 298 and the others nothing extra; 1200
// gives it 300 and the six others 33 each. Below 872 the columns stop shrinking, at 868 in total.
std::array<float, 10> sectors_column_widths(float width) {
  const float s = std::clamp(width - 4 - 698, 170.0f, 300.0f);
  const float e = std::clamp((width - 4 - 698 - s) / 6, 0.0f, 90.0f);
  return {38, s, 70, 74 + e, 74 + e, 74 + e, 74 + e, 84 + e, 110 + e, 100};
}

// cx moves right by the width of each item drawn, so the items must be painted in reading order.
// The result is the row's height.
float sectors_controls(MacroPainter& p, float x, float y, const SectorsViewState& v, const MacroPalette& pal) {
  // The period labels are the toolkit's selectable labels (the chosen one shown selected,
  // reached with Tab like every control), so the row is at least a button tall.
  const float h = std::max(22.0f, p.button_height), ym = y + h / 2;
  float cx = x + macro_text_anchored(p, x, ym, "Period", kBodyPt, pal.text, 0) + kItemGapX;
  for (size_t k = 0; k < 4; ++k)
    cx += macro_selectable_label(p, cx, y + (h - p.button_height) / 2, kSectorPeriods[k],
                                 k == std::min<size_t>(v.period, 3), "sectors:period:" + std::to_string(k),
                                 "Price return over " + std::string(kSectorPeriodLong[k]))[0] +
          kItemGapX;
  cx += 12;
  cx += macro_text_anchored(p, cx, ym, "Find", kBodyPt, pal.text, 0) + kItemGapX;
  // Only a slot is reserved here, under the id by which the find field is known;
  // sectors_page_click consumes that id without acting on it.
  p.hit(std::string(kSectorsFindField), {cx, y, kSectorsFindWidth, h});
  cx += kSectorsFindWidth;
  // The clear button has a slot only while there is a filter, and the sort text after it shifts
  // right by the button's measured width.
  if (!v.filter.empty()) {
    const float bw = p.measure("clear", kButtonPt, FontFamily::Proportional) + 16;
    p.hit(std::string(kSectorsClearButton), {cx + kItemGapX, y, bw, h});
    cx += kItemGapX + bw;
  }
  cx += 12;
  cx += macro_text_anchored(p, cx, ym, "Sort", kBodyPt, pal.weak_text, 0) + kItemGapX;
  const std::string period(kSectorPeriods[std::min<size_t>(v.period, 3)]);
  std::string order;
  switch (v.sort) {
    case SectorSortColumn::Return:
      order = "return " + period;
      break;
    case SectorSortColumn::VsSpy:
      order = "vs SPY " + period;
      break;
    case SectorSortColumn::Ticker:
      order = "name";
      break;
    case SectorSortColumn::Rank:
      order = "21d rank";
      break;
  }
  // Completes the sort text, for example "return 21d high to low" or "name low to high".
  order += v.descending ? " high to low" : " low to high";
  cx += macro_text_anchored(p, cx, ym, order, kBodyPt, pal.weak_text, 0) + kItemGapX;
  macro_help_ring(p, cx, ym - 8, "sectors:help", kHelp, pal);
  return h;
}

float sectors_table_draw(MacroPainter& p, float x, float y0, float width, const SectorsViewState& v,
                         const std::optional<std::string>& selected, const SectorsTableInputs& in,
                         const MacroPalette& pal) {
  // Used as an index into arrays of four throughout the drawing, hence the cap.
  const size_t period = std::min<size_t>(v.period, 3);
  float y = y0;

  // Top line: the leaders and laggards of the period and the newest close's date.
  {
    const float lh = macro_line_height(kBodyPt);
    float cx = x;
    // Places one piece of text and starts a new line when it would pass the right edge. The test
    // cx > x lets a piece wider than the whole line stay where it is instead of leaving an empty
    // line above it. Smaller text is centred in the body line's height.
    auto put = [&](std::string_view t, float size, Rgba c, FontFamily f = FontFamily::Proportional) {
      const float w = p.measure(t, size, f);
      if (cx > x && cx + w > x + width) cx = x, y += lh;
      p.text_measured(cx, y + (lh - macro_line_height(size)) / 2, t, w, size, c, f);
      cx += w + 6;
    };
    put("Over " + std::string(kSectorPeriodLong[period]) + ":", kBodyPt, pal.text, FontFamily::Strong);
    auto pairs = [&](std::string_view word, const std::vector<std::pair<std::string, double>>& list) {
      put(word, kBodyPt, pal.text);
      for (const auto& [t, r] : list)
        put(t + " " + macro::format_fixed(r * 100, 1, true) + "%", kBodyPt, signed_colour(r, pal), FontFamily::Strong);
    };
    // An empty list with static lifetime lets both branches below yield a reference, so no list is
    // copied.
    static const std::vector<std::pair<std::string, double>> kNone;
    pairs("leading", in.lists ? in.lists->leaders : kNone);
    pairs("lagging", in.lists ? in.lists->laggards : kNone);
    if (in.newest_close) put("  latest close " + day_text(*in.newest_close), kSmallPt, pal.weak_text);
    y += lh + 2;
  }
  const macro::PriceEntry* spy = in.book && in.book->benchmark_entry ? &*in.book->benchmark_entry : nullptr;
  const std::optional<int64_t> spy_close =
      spy && spy->has_close ? std::optional<int64_t>(spy->last_date) : std::nullopt;
  // Two empty optionals are equal, so no closes at all gives no notice, while a missing SPY close
  // beside dated sector closes does.
  if (spy_close != in.newest_close) y += macro_unavailable_line(p, x, y, kEndDates, pal) + 4;
  y += 6;

  const auto w = sectors_column_widths(width);
  // Eleven edges bound ten columns: left[c + 1] is the right edge of column c, and left[10] is the
  // right edge of the table.
  std::array<float, 11> left{};
  left[0] = x;
  for (size_t c = 0; c < 10; ++c) left[c + 1] = left[c] + w[c];
  const float table_w = left[10] - x;

  // Header.
  for (size_t c = 0; c < 10; ++c) {
    std::string t(kHeadings[c]);
    Rgba colour = pal.weak_text;
    bool arrow = false;
    if (c == 0) arrow = v.sort == SectorSortColumn::Rank;
    if (c == 1) arrow = v.sort == SectorSortColumn::Ticker;
    if (c == 7) arrow = v.sort == SectorSortColumn::VsSpy;
    if (c == 0 || c == 1 || c == 7) colour = arrow ? pal.text : pal.weak_text;
    if (c >= 3 && c <= 6) {
      // Blue marks the period in use whatever the table is sorted by, because vs SPY follows that
      // period too. The arrow appears here only when the sort is by return.
      colour = c - 3 == period ? pal.blue : pal.weak_text;
      arrow = c - 3 == period && v.sort == SectorSortColumn::Return;
    }
    if (c == 9) colour = pal.blue;
    if (arrow) t += v.descending ? " \u25BC" : " \u25B2";
    macro_text_anchored(p, left[c] + w[c] / 2, y + kHeaderH / 2, t, 13, colour, 1);
    // Headings that do not sort get a hit area as well, since it carries their tooltip. The id
    // ends in a single digit, which is what sectors_table_click can read.
    p.hit("sectors:head:" + std::to_string(c), {left[c], y, w[c], kHeaderH}, std::string(kHeadTips[c]));
  }
  y += kHeaderH;
  p.line({{x, y}, {x + table_w, y}}, pal.card_border, 1);

  // Draws one row at the current y and moves y down by the row height, so the order of the calls
  // is the order on screen.
  auto draw_row = [&](const macro::PriceEntry& e, const SectorTableRow& r, bool is_spy) {
    const float top = y, ym = top + kRowH / 2;
    // The lower and right bounds are exclusive, so a pointer on the border of two rows lights up
    // just one. The highlight is painted first and stays behind the cells.
    if (p.pointer && (*p.pointer)[0] >= x && (*p.pointer)[0] < x + table_w && (*p.pointer)[1] >= top &&
        (*p.pointer)[1] < top + kRowH)
      p.fill({x, top, table_w, kRowH}, macro_fade(pal.card_border, 0.35f), 3);
    macro_text_anchored(p, left[0] + w[0] / 2, ym, r.rank && !is_spy ? std::to_string(*r.rank) : "-", 13, pal.weak_text,
                        1);
    const float tw = macro_text_anchored(p, left[1] + 6, ym, r.ticker, kBodyPt, pal.text, 0);
    macro_text_anchored(p, left[1] + 6 + tw + 6, ym, is_spy ? kSpyName : std::string_view(r.sector_name), 13,
                        pal.weak_text, 0);
    // Right-aligned, ending 8 short of the 1d column, so that the decimals line up.
    macro_text_anchored(p, left[3] - 8, ym, e.has_close ? macro::format_fixed(e.last_close, 2) : "n/a", 13, pal.text,
                        2);
    // Columns 3 to 6 read period_returns[c - 3]; column 7 reads the relative strength of the
    // chosen period.
    for (size_t c = 3; c <= 7; ++c) {
      const std::array<float, 4> cell{left[c] + 1.5f, top + 1.5f, w[c] - 3, 27};
      const bool rel = c == 7;
      const std::optional<double> val = rel ? r.relative_strength[period] : r.period_returns[c - 3];
      // SPY measured against itself is the reference, so no heat colour is used; its value merely
      // decides between "0 (ref)" and n/a.
      if (rel && is_spy) {
        macro_text_anchored(p, left[c] + w[c] / 2, ym, val ? "0 (ref)" : "n/a", 12.5f, val ? pal.weak_text : pal.amber,
                            1);
      } else if (val) {
        // Values are fractions here and become percent only in the printed text: 0.0123 shows as
        // +1.23%. The text colour is picked from the fill to stay readable on it.
        const Rgba fill = macro_heat_colour(*val, rel ? in.rs_scale : in.scales[c - 3], pal);
        p.fill(cell, fill, 3);
        macro_text_anchored(p, left[c] + w[c] / 2, ym, macro::format_fixed(*val * 100, 2, true) + "%", 13,
                            macro_text_on_fill(fill), 1);
      } else {
        macro_text_anchored(p, left[c] + w[c] / 2, ym, "n/a", 12.5f, pal.amber, 1);
      }
      // Drawn after the fill so that the outline of the chosen period is not covered.
      if (!rel && c - 3 == period) p.stroke(cell, pal.blue, 1.5f, 3);
    }
    if (in.book) {
      auto s = macro::factor_book_series(*in.book, "yahoo", sector_close_key(r.ticker));
      // Keeps the newest 63 closes, as the column's heading tip says; a shorter series is drawn
      // whole.
      if (s.size() > 63) s = s.subspan(s.size() - 63);
      std::vector<float> vals;
      vals.reserve(s.size());
      for (const auto& o : s) vals.push_back(float(o.value));
      macro_sparkline(p, {left[8] + 8, top + 6, left[9] - 8, top + 24}, vals, std::nullopt, pal);
    }
    const SectorLiveQuote* q = nullptr;
    if (in.live)
      if (auto it = in.live->quotes.find(r.ticker); it != in.live->quotes.end()) q = &it->second;
    // A quote can exist without a change, and then the cell shows n/a just as it does with no
    // quote.
    if (q && q->change_pct) {
      // This is already in percent, unlike the daily returns, so it is printed without multiplying
      // by 100 and coloured on live_scale.
      const double ch = *q->change_pct;
      const Rgba fill = macro_heat_colour(ch, in.live_scale, pal);
      p.fill({left[9] + 1.5f, top + 1.5f, w[9] - 3, 27}, fill, 3);
      const Rgba tc = macro_text_on_fill(fill);
      const char* arrow = ch > 0 ? "\u25B2" : ch < 0 ? "\u25BC" : "\u25AC";
      macro_text_anchored(p, left[9] + w[9] / 2, ym - 4.5f,
                          std::string(arrow) + " " + macro::format_fixed(ch, 2, true) + "%", 12.5f, tc, 1);
      // The quote time is a muted form of the main text: each colour channel is taken to 85% and
      // the alpha is 217 of 255, also about 85%. A channel of 240 becomes 204.
      const Rgba clock =
          rgba(uint8_t(std::round(rgba_channel(tc, 0) * 0.85)), uint8_t(std::round(rgba_channel(tc, 1) * 0.85)),
               uint8_t(std::round(rgba_channel(tc, 2) * 0.85)), 217);
      macro_text_anchored(p, left[9] + w[9] / 2, ym + 8, format_et_clock(q->quote_ms), 9, clock, 1);
    } else {
      macro_text_anchored(p, left[9] + w[9] / 2, ym, "n/a", 12, pal.amber, 1);
    }
    // Painted after all the cells so that the frame of the selected row lies on top.
    if (selected && *selected == r.ticker) p.stroke({x, top, table_w, kRowH}, pal.blue, 1.5f, 4);
    // The SPY id matches none of the branches in sectors_table_click, which consumes it without
    // selecting anything.
    const std::string id = is_spy ? std::string("sectors:spy") : "sectors:row:" + r.ticker;
    // Each cell has its own hit area so that its tooltip can differ, while the shared id makes a
    // click anywhere in the row act the same.
    for (size_t c = 0; c < 10; ++c) {
      p.hit(id, {left[c], top, w[c], kRowH}, row_tooltip(c, e, is_spy, v, in));
      // Relies on p.hit having just appended its entry at the end of hits.
      p.hits.back().tooltip_width = 380;
    }
    y += kRowH;
  };
  // SPY comes from the benchmark entry and not from in.rows, so it stands first whatever the sort
  // or filter.
  if (spy) {
    const SectorTableRow r = sector_row_from_record(*spy, 0);
    draw_row(*spy, r, true);
  }
  if (in.book)
    for (const auto& r : in.rows)
      if (r.source_index < in.book->entries.size()) draw_row(in.book->entries[r.source_index], r, false);
  y += 4;
  y += macro_paint_wrapped(p, x, y, width, kNote, kSmallPt, pal.weak_text);
  return y - y0;
}

void sectors_header_click(SectorsViewState& v, size_t col) {
  SectorSortColumn key;
  switch (col) {
    case 0:
      key = SectorSortColumn::Rank;
      break;
    case 1:
      key = SectorSortColumn::Ticker;
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      v.period = col - 3;
      key = SectorSortColumn::Return;
      break;
    case 7:
      key = SectorSortColumn::VsSpy;
      break;
    default:
      return;  // Close, Trend 3m and LIVE now do not sort
  }
  if (v.sort == key) {
    v.descending = !v.descending;
  } else {
    v.sort = key;
    // A newly chosen column starts with its most useful end on top: highest first for return and
    // vs SPY, but A first for the ticker and rank 1 first for the rank.
    v.descending = key == SectorSortColumn::Return || key == SectorSortColumn::VsSpy;
  }
}

// Takes every id with the page's prefix and answers true even when it changes nothing, so it has
// to be the last handler asked.
bool sectors_table_click(SectorsViewState& v, std::optional<std::string>& selected, std::string_view id) {
  if (!id.starts_with("sectors:")) return false;
  id.remove_prefix(8);
  // Accepts exactly one digit, enough for ten columns and four periods; an empty text or "12"
  // gives none and the click has no effect.
  auto index = [](std::string_view s) -> std::optional<size_t> {
    if (s.size() != 1 || s[0] < '0' || s[0] > '9') return std::nullopt;
    return size_t(s[0] - '0');
  };
  if (id.starts_with("head:")) {
    if (auto c = index(id.substr(5))) sectors_header_click(v, *c);
  } else if (id.starts_with("period:")) {
    if (auto k = index(id.substr(7)); k && *k < 4) {
      v.period = *k;
      // Choosing a period puts the highest values first again when the sort depends on the period.
      // A sort by ticker or rank keeps its direction.
      if (v.sort == SectorSortColumn::Return || v.sort == SectorSortColumn::VsSpy) v.descending = true;
    }
  } else if (id.starts_with("row:")) {
    const std::string t(id.substr(4));
    // Clicking the selected row again clears the selection, which closes the detail card; another
    // row replaces it.
    if (selected && *selected == t)
      selected.reset();
    else
      selected = t;
  }
  return true;
}

}  // namespace qx::macro_ui
