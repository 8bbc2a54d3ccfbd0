/*
 * Gathers the state of the tab into one set of data, paints it as a column of cards and answers
 * clicks on the cards' links. overview_page starts the world worker when the lake is ready, polls
 * it, fills an OverviewData with pointers into the tab state, and hands that to overview_cards.
 * Each card body paints from a given top and returns the height it used, which is how the next
 * card finds its place. Missing data turns into a spinner or a written reason inside its card, so
 * the other cards still paint. Links are text ids: painting writes them, and overview_page_click
 * parses them back into a page, a sector and a period.
 */
#include "macro/ui/pages/overview/overview.hpp"
#include "macro/ui/kit/grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/regime/engine.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/overview/card.hpp"
#include "macro/ui/pages/quotes/board.hpp"
#include "macro/ui/pages/world/world.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {
namespace {

// Label shown on the tile, then the symbol looked up on the quote board. The order here is the
// order of the tiles.
constexpr std::pair<std::string_view, std::string_view> kIndexRows[] = {
    {"S&P 500", "$SPX"}, {"Nasdaq 100", "$NDX"}, {"Dow", "$DJI"}, {"Russell 2000", "$RUT"},
    {"VIX", "$VIX"},     {"Crude oil", "/CL"},   {"Gold", "/GC"}, {"10y note", "/ZN"}};
// The order here is the order of the cells in the sector strip.
constexpr std::string_view kSectorSymbols[] = {"XLB", "XLC",  "XLE", "XLF", "XLI", "XLK",
                                               "XLP", "XLRE", "XLU", "XLV", "XLY"};

constexpr std::string_view kLiveTitle = "LIVE market (Schwab)";
constexpr std::string_view kLiveHelp =
    "Moves since the previous close, as the Schwab market-data feed returned them, with the quote time. LIVE numbers "
    "keep changing during the session and are not daily closes; the cards below use recorded daily data. Futures are "
    "the front month.";
constexpr std::string_view kMoodTitle = "Economy mood today";
constexpr std::string_view kMoodHelp =
    "Growth up or down, inflation up or down: four quadrants. This card shows the simple sign-rule reading from the "
    "latest published data.";
constexpr std::string_view kWorldTitle = "Physical world";
constexpr std::string_view kWorldHelp =
    "Biggest recent change in recorded ship traffic through key chokepoints, plus active Atlantic storms (IMF "
    "PortWatch, NHC).";
constexpr std::string_view kGaugesTitle = "Market gauges";
constexpr std::string_view kGaugesHelp =
    "Latest recorded level, change since the previous observation, and the last 90 observations. Orange = stress "
    "rising (VIX, junk spreads, financial conditions up); for the others bluish green = up. Click a tile to open the "
    "section that explains it.";
constexpr std::string_view kLeadersTitle = "Who is leading and lagging";
constexpr std::string_view kLeadersHelp =
    "Price return of the 11 sector ETFs over 1 week, 1 month and 3 months (5, 21 and 63 trading sessions). Click a "
    "row to open that sector.";
constexpr std::string_view kFreshTitle = "Data freshness";
constexpr std::string_view kFreshHelp =
    "When each source last published an observation and when the app last pulled it into the lake. Amber = later "
    "than its normal publication delay; red = much later. Stale data is flagged, never filled in.";

// Takes x, y, width and height. The right and bottom edges are outside, so a point on a border
// shared by two areas belongs to one of them. Without a pointer the answer is false.
bool pointer_in(const MacroPainter& p, std::array<float, 4> r) {
  return p.pointer && (*p.pointer)[0] >= r[0] && (*p.pointer)[0] < r[0] + r[2] && (*p.pointer)[1] >= r[1] &&
         (*p.pointer)[1] < r[1] + r[3];
}

// Text on a heat fill needs a colour picked for that fill. Without a finite change the caller's
// plain colour is used instead.
Rgba tile_ink(std::optional<double> change, Rgba fill, Rgba plain) {
  return change && std::isfinite(*change) ? macro_text_on_fill(fill) : plain;
}

// The index tiles, the newest quote line and the sector strip of a running feed.
float live_content(MacroPainter& p, float x, float y, float width, const OverviewQuotes& q, const MacroPalette& pal) {
  // Height used so far, relative to `y`; each block below paints at `y + h` and then adds its own
  // height.
  float h = 0;
  // `newest` covers the index and sector quotes, while `latest` points at an index row only,
  // because the badge takes its state and delay from that row. Kind 2 marks a symbol with no quote
  // yet, which takes no part in either.
  int64_t newest = 0;
  const IndexRow* latest = nullptr;
  for (const IndexRow& r : q.indices)
    if (r.quote.kind != 2) {
      newest = std::max(newest, r.quote.market_time_ms);
      // On equal times the later row of the list wins.
      if (!latest || r.quote.market_time_ms >= latest->quote.market_time_ms) latest = &r;
    }
  for (const SectorQuoteRow& r : q.sectors)
    if (r.quote.kind != 2) newest = std::max(newest, r.quote.market_time_ms);
  {
    float cx = x;
    // Null when no index has a quote; the badge is then left out and the time line starts at the
    // left edge.
    if (latest) {
      const auto [tone, text] = quote_state_label(latest->quote.freshness);
      const auto [bw, bh] = macro_tone_badge(p, cx, y + h, text, tone, pal);
      p.hit("overview:newest_badge", {cx, y + h, bw, bh},
            quote_time_note(latest->quote.market_time_ms > 0, latest->quote.delay_s.value_or(0),
                            latest->quote.market_time_ms));
      cx += bw + 8;
    }
    p.text(cx, y + h + 1, macro_format("newest quote {}", format_et_clock(newest)), kSmallPt, pal.weak_text);
    h += macro_line_height(kSmallPt) + 6;
  }
  // The largest index move in percent, but at least 0.5. On a quiet day a move of 0.2 is measured
  // against 0.5 and not against itself, so it is not coloured like a big one.
  double scale = 0.5;
  for (const IndexRow& r : q.indices)
    if (r.quote.kind != 2 && r.quote.pct_change && std::isfinite(*r.quote.pct_change))
      scale = std::max(scale, std::fabs(*r.quote.pct_change));
  // FlowRow places items from its own origin, so its height is added to `h` once the tiles are
  // done. At width 500 three tiles of 122 fit on a line: the fourth would end at 384 + 122 = 506
  // and wraps.
  FlowRow tiles{x, y + h, width, 6, 6};
  for (const IndexRow& r : q.indices) {
    const auto at = tiles.place(122, 66);
    const std::array<float, 4> rect{at[0], at[1], 122, 66};
    const bool quoted = r.quote.kind != 2;
    // A change left in a snapshot without a quote is dropped here, so the tile keeps the plain
    // card fill and shows no move.
    const std::optional<double> change = quoted ? r.quote.pct_change : std::nullopt;
    const Rgba fill = heat_tile_colour(change, scale, pal);
    const Rgba ink = tile_ink(change, fill, pal.text);
    p.fill(rect, fill, 6);
    if (pointer_in(p, rect))
      p.stroke(rect, pal.blue, 1.5f, 6);
    else
      p.stroke(rect, pal.card_border, 1, 6);
    p.text(at[0] + 8, at[1] + 6, r.label, 12.0f, ink);
    std::string hover;
    if (!quoted) {
      p.text(at[0] + 8, at[1] + 28, "Unavailable", 12.5f, pal.amber);
      hover = macro_format("{} ({}): no quote received yet. Click to open QUOTES.", r.label, r.symbol);
    } else {
      // A price is printed for kind 1 alone; another quoted kind shows a dash but can still show
      // its change.
      const std::string last = r.quote.kind == 1 ? macro_format("{:.2f}", r.quote.price) : std::string("-");
      p.text(at[0] + 8, at[1] + 22, last, 15.0f, ink, FontFamily::Monospace);
      const std::string move = change ? macro_format("{} {:+.2f}%", move_arrow(*change), *change) : std::string("n/a");
      p.text(at[0] + 8, at[1] + 66 - 5 - macro_line_height(12.0f), move, 12.0f, ink, FontFamily::Monospace);
      hover = macro_format(
          "{} ({})\nLIVE change since the previous close {}\n{}\nClick to open QUOTES.", r.label, r.symbol,
          change ? macro_format("{:+.3f}%", *change) : std::string("n/a"),
          quote_time_note(r.quote.market_time_ms > 0, r.quote.delay_s.value_or(0), r.quote.market_time_ms));
    }
    p.hit(overview_link(MacroPage::Quotes), rect, std::move(hover));
  }
  h += tiles.height() + kLineGap;
  // The sectors get a scale of their own. With VIX at -8% and the widest sector move at 0.8%, a
  // shared scale would measure the sectors against 8 and leave them nearly alike.
  double sector_scale = 0.5;
  for (const SectorQuoteRow& r : q.sectors)
    if (r.quote.kind != 2 && r.quote.pct_change && std::isfinite(*r.quote.pct_change))
      sector_scale = std::max(sector_scale, std::fabs(*r.quote.pct_change));
  FlowRow strip{x, y + h, width, 4, 4};
  {
    // The caption is the first item of the flow, so the sector cells line up after it and wrap
    // under it on a narrow card.
    const float w = p.measure("Sectors now:", kSmallPt, FontFamily::Proportional);
    const auto at = strip.place(w, 22);
    macro_text_anchored(p, at[0], at[1] + 11, "Sectors now:", kSmallPt, pal.weak_text, 0);
  }
  for (const SectorQuoteRow& r : q.sectors) {
    const auto at = strip.place(86, 22);
    const std::optional<double> change = r.quote.kind != 2 ? r.quote.pct_change : std::nullopt;
    const Rgba fill = heat_tile_colour(change, sector_scale, pal);
    p.fill({at[0], at[1], 86, 22}, fill, 4);
    const std::string text = change ? macro_format("{} {:+.1f}%", r.symbol, *change) : macro_format("{} n/a", r.symbol);
    // 43 and 11 are half of the cell's 86 by 22, so the text is anchored at the middle of the
    // cell.
    macro_text_anchored(p, at[0] + 43, at[1] + 11, text, 11.5f, tile_ink(change, fill, pal.weak_text), 1,
                        FontFamily::Monospace);
    p.hit(overview_link(MacroPage::Sectors), {at[0], at[1], 86, 22},
          macro_format("{}: LIVE change since the previous close. Click for the SECTORS section.", r.symbol));
  }
  h += strip.height() + kLineGap;
  // The link's line is added to the height first and the link is painted back up by the same
  // amount, so the returned height includes it.
  h += macro_line_height(13.0f);
  paint_link(p, x, y + h - macro_line_height(13.0f), "Open QUOTES >", 13.0f, overview_link(MacroPage::Quotes), pal);
  return h;
}

// Columns of the freshness grid: each as wide as its widest cell.
float text_w(const MacroPainter& p, std::string_view t, float size) {
  return p.measure(t, size, FontFamily::Proportional);
}

}  // namespace

// Turns the state of the worker into the text of the card. An empty answer covers two cases, still
// running and result ready; physical_world_body tells them apart by whether it also got a bundle.
// The running check comes first, so an earlier error is not shown during a new run.
std::string overview_world_note(const WorldWorkerSlot& w) {
  if (w.rx) return {};  // running: the card spins
  if (w.error) return *w.error;
  if (!w.result) return std::string(kWorldNotRecorded);
  return {};
}

// Takes one snapshot per listed symbol against the same `now_ms`, so ages on the page agree with
// each other. A symbol without a quote still gets its row, which keeps the tiles in fixed places.
OverviewQuotes overview_quotes(const MacroQuotesState& q, int64_t now_ms) {
  OverviewQuotes out;
  out.status = macro_quotes_status(q);
  const int64_t interval = int64_t(q.board.quote_interval_ms);
  for (const auto& [label, symbol] : kIndexRows)
    out.indices.push_back({label, symbol, quote_snapshot(interval, q.board, symbol, now_ms)});
  for (std::string_view symbol : kSectorSymbols)
    out.sectors.push_back({symbol, quote_snapshot(interval, q.board, symbol, now_ms)});
  return out;
}

// Returns exactly one entry per gauge, in the order of `gauges`. market_gauges_body pairs the two
// lists by index, so a gauge without a change must still add an entry, carrying a reason instead
// of a value.
std::vector<GaugeChange> overview_gauge_changes(std::span<const MacroGauge> gauges, const macro::FactorBook* book) {
  std::vector<GaugeChange> out;
  for (const MacroGauge& g : gauges) {
    GaugeChange c;
    c.unit = g.row.unit;
    c.reason = "no change recorded";
    // Without a book the default reason stays.
    if (book)
      for (const macro::FactorOutcome& o : book->factor_results)
        if (o.label == g.row.label) {
          if (const auto* ch = std::get_if<macro::FactorChange>(&o.result)) {
            c.value = ch->change;
            c.reason.clear();
          } else {
            // The result holds either a change or the text saying why there is none; that text
            // ends up in the hover of the tile.
            c.reason = std::get<std::string>(o.result);
          }
          // The first outcome with this label counts; later ones are ignored.
          break;
        }
    out.push_back(std::move(c));
  }
  return out;
}

// A missing change takes the fill of the card, which keeps "no data" apart from a change measured
// as zero.
Rgba heat_tile_colour(std::optional<double> change_pct, double scale, const MacroPalette& pal) {
  if (!change_pct) return pal.card_fill;
  return macro_heat_colour(*change_pct, scale, pal);
}

// The state of the feed decides how much is painted. Switched off and stopped show a message
// without tiles, connecting shows the spinner with the tiles under it, and live shows the tiles
// alone.
float live_market_card_body(MacroPainter& p, float x, float y, float width, const OverviewQuotes& q,
                            const MacroPalette& pal) {
  switch (q.status.kind) {
    case QuoteWorkerStatusKind::Off:
      return macro_unavailable_line(p, x, y, "Live market data is switched off here.", pal);
    case QuoteWorkerStatusKind::Stopped: {
      float h = macro_unavailable_wrapped(
          p, x, y, width, macro_format("Schwab market data is not available: {}. Open QUOTES to retry.", q.status.text),
          pal);
      h += kLineGap;
      // `h` already includes the gap under the message, so the link starts there and its line is
      // added on return.
      paint_link(p, x, y + h, "Open QUOTES >", 13.0f, overview_link(MacroPage::Quotes), pal);
      return h + macro_line_height(13.0f);
    }
    case QuoteWorkerStatusKind::Starting:
    case QuoteWorkerStatusKind::Waiting: {
      const float sh = paint_spinner(p, x, y, pal);
      macro_text_anchored(p, x + 24, y + sh / 2, "Connecting to Schwab market data (read-only).", kSmallPt,
                          pal.weak_text, 0);
      // Quotes already on the board stay visible while connecting, and symbols without one read
      // "Unavailable". The content moves down by the height of the spinner and one gap, and the
      // same amount is added to its height.
      return sh + kLineGap + live_content(p, x, y + sh + kLineGap, width, q, pal);
    }
    case QuoteWorkerStatusKind::Live:
      break;
  }
  return live_content(p, x, y, width, q, pal);
}

float economy_mood_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                        const MacroPalette& pal) {
  float h = 0;
  // No snapshot yet: the reading is on its way. A failed run says why, never spins.
  // Either way the way to the Regime page stays under it.
  const auto* run = d.regime ? std::get_if<std::shared_ptr<const macro::RegimeRun>>(d.regime) : nullptr;
  // `run` is null both before the first snapshot and after a failed run, so `d.regime` must be
  // tested first: the next branch dereferences it to read the error text.
  if (!d.regime) {
    h += paint_spinner(p, x, y, pal);
  } else if (!run) {
    h += macro_unavailable_wrapped(p, x, y, width, std::get<std::string>(*d.regime), pal);
  } else if (const auto* why = std::get_if<std::string>(&(*run)->factors)) {
    // The run itself finished, but its factors hold a reason instead of a pair of values.
    h += macro_unavailable_wrapped(p, x, y, width, *why, pal);
  } else {
    const macro::FactorPair& f = std::get<macro::FactorPair>((*run)->factors);
    // This text is the key for both the colour and the sentence below. If regime_quadrant_text
    // changes its wording, the comparisons here must follow; a name that matches none gets the
    // last colour and an empty sentence.
    const std::string_view name = macro::regime_quadrant_text(f.quadrant);
    const Rgba colour = name == "Goldilocks"    ? pal.green
                        : name == "Reflation"   ? pal.steel
                        : name == "Stagflation" ? pal.orange
                                                : rgba(160, 140, 200);
    // The body's items stand the page's spacing apart: 8 across, 6 (kLineGap) down.
    p.text(x, y + h, name, 30.0f, colour);
    h += macro_line_height(30.0f) + kLineGap;
    std::string_view sentence;
    if (name == "Goldilocks")
      sentence = "Growth is speeding up while inflation is cooling: the friendliest mix for most assets.";
    else if (name == "Reflation")
      sentence = "Growth and inflation are both speeding up: a recovering or overheating economy.";
    else if (name == "Stagflation")
      sentence = "Growth is slowing while inflation is rising: the hardest mix for most assets.";
    else if (name == "Deflation")
      sentence = "Growth and inflation are both slowing: a cooling economy.";
    h += macro_paint_wrapped(p, x, y + h, width, sentence, kBodyPt, pal.text) + kLineGap;
    const std::string changes =
        macro_format("growth change {:+.2f} pp, inflation change {:+.2f} pp", f.growth.value, f.inflation.value);
    // p.text answers the painted width, which sizes the hover area to the words and not to the
    // whole card.
    const float cw = p.text(x, y + h, changes, kBodyPt, pal.weak_text);
    p.hit("overview:mood_changes", {x, y + h, cw, macro_line_height(kBodyPt)},
          "pp = percentage points, change of the 3-month nowcast. Sign rule: no probability attached.");
    h += macro_line_height(kBodyPt) + kLineGap;
    FlowRow badges{x, y + h, width, 8, kLineGap};
    const std::string_view vintage = f.latest_vintage ? "LATEST VINTAGE" : "AS PUBLISHED";
    // The badges are placed before they are painted, so their size is worked out in advance: text
    // height plus 2 here, text width plus 14 at each call. The hit areas use the same sizes.
    const float bh = macro_line_height(kBadgeTextPt) + 2;
    {
      const auto at = badges.place(p.measure(vintage, kBadgeTextPt, FontFamily::Proportional) + 14, bh);
      macro_tone_badge(p, at[0], at[1], vintage, f.latest_vintage ? MacroTone::Caution : MacroTone::Good, pal);
    }
    // The model's badge is optional. If the result holds something other than a summary, or there
    // are no probabilities, it is left out and the rest of the card stands.
    if (const auto* hmm = std::get_if<macro::HmmSummary>(&(*run)->hmm); hmm && !hmm->probabilities_now.empty()) {
      // Finds the most likely state. Because of `>=`, a tie goes to the later one: {0.4, 0.4, 0.2}
      // gives index 1, shown as "state 2 at 40%" since states are counted from 1 on screen.
      size_t best = 0;
      for (size_t i = 1; i < hmm->probabilities_now.size(); ++i)
        if (macro::total_order_key(hmm->probabilities_now[i]) >= macro::total_order_key(hmm->probabilities_now[best]))
          best = i;
      const std::string text =
          macro_format("HMM: state {} at {:.0f}%", uint64_t(best + 1), hmm->probabilities_now[best] * 100);
      const float w = p.measure(text, kBadgeTextPt, FontFamily::Proportional) + 14;
      const auto at = badges.place(w, bh);
      macro_tone_badge(p, at[0], at[1], text, MacroTone::Info, pal);
      // The descriptions can be fewer than the states; the hover then ends after the colon.
      p.hit("overview:hmm", {at[0], at[1], w, bh},
            macro_format("Hidden-Markov model's most likely state: {}",
                         best < hmm->descriptions.size() ? std::string_view(hmm->descriptions[best]) : ""));
    }
    h += badges.height() + kLineGap;
  }
  paint_link(p, x, y + h, "Open REGIME >", 13.0f, overview_link(MacroPage::Regime), pal);
  return h + macro_line_height(13.0f);
}

float physical_world_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                          const MacroPalette& pal) {
  float h = 0;
  if (!d.world) {
    // No bundle and no note means the worker is still busy; a note is the reason why there is
    // nothing to show.
    h += d.world_note.empty() ? paint_spinner(p, x, y, pal)
                              : macro_unavailable_wrapped(p, x, y, width, d.world_note, pal);
  } else {
    const macro::PhysicalBundle& w = *d.world;
    // Points into the rows of the bundle, so no copy is made; null after the loop means that no
    // row could be compared.
    const macro::WorldRow* head = nullptr;
    double head_change = 0;
    for (const macro::WorldRow& r : w.world_rows) {
      // Written as a negated test so that NaN is refused along with zero and negative means; the
      // division below needs a positive mean.
      if (!r.prior_28d_mean || !(*r.prior_28d_mean > 0)) continue;
      // Change of the 7-day mean in percent: 60 ships a day against 80 before gives (0.75 - 1) *
      // 100 = -25.
      const double change = (r.mean_7d / *r.prior_28d_mean - 1) * 100;
      // The largest move in either direction wins, and a tie goes to the later row.
      if (!head || std::fabs(change) >= std::fabs(head_change)) head = &r, head_change = change;
    }
    if (!head) {
      h += macro_unavailable_wrapped(p, x, y, width, "no chokepoint has enough recorded days to compare.", pal);
    } else {
      // The order of the tests matters: -20 also meets the -5 test, so -15 has to be asked first.
      // Between -5 and +5 the headline stays grey, and -5 and +5 themselves are coloured.
      const Rgba colour = head_change <= -15  ? pal.orange
                          : head_change <= -5 ? pal.amber
                          : head_change >= 5  ? pal.green
                                              : pal.weak_text;
      const std::string headline = macro_format("{} traffic {:+.0f}%", head->name, head_change);
      const float hw = p.text(x, y, headline, 22.0f, colour, FontFamily::Strong);
      p.hit("overview:world_headline", {x, y, hw, macro_line_height(22.0f)}, head->text);
      h += macro_line_height(22.0f) + kLineGap;
      h += macro_paint_wrapped(p, x, y + h, width,
                               macro_format("7-day mean {:.0f} vessels/day versus {:.0f} over the 28 days before. "
                                            "Latest day {:.0f}.",
                                            head->mean_7d, *head->prior_28d_mean, head->last_total),
                               kBodyPt, pal.text);
    }
    // The body's items stand the page's spacing apart: 8 across, 6 (kLineGap) down.
    h += kLineGap;
    FlowRow badges{x, y + h, width, 8, kLineGap};
    const float bh = macro_line_height(kBadgeTextPt) + 2;
    // Measures, places and paints one badge. An empty hover text adds no hit area, so the id
    // passed with it is not used.
    auto badge = [&](std::string_view text, MacroTone tone, std::string id, std::string hover) {
      const float bw = p.measure(text, kBadgeTextPt, FontFamily::Proportional) + 14;
      const auto at = badges.place(bw, bh);
      macro_tone_badge(p, at[0], at[1], text, tone, pal);
      if (!hover.empty()) p.hit(std::move(id), {at[0], at[1], bw, bh}, std::move(hover));
    };
    for (size_t i = 0; i < w.storms.size(); ++i) {
      const macro::StormRow& s = w.storms[i];
      // The id carries the index and not the name, so two storms can't share a hit id. The storm's
      // full text is the hover.
      badge(macro_format("{} {:.0f} kt{}", storm_name(s), s.wind, s.in_gulf ? " (Gulf)" : ""), MacroTone::Alert,
            macro_format("overview:storm:{}", uint64_t(i)), s.text);
    }
    if (w.storms.empty()) badge("no active Atlantic storms", MacroTone::Muted, {}, {});
    if (w.oni) {
      const double v = w.oni->value;
      // Both limits are inclusive, and the phase is chosen before rounding: 0.5 is "El Nino",
      // while 0.46 is "neutral ENSO" although it prints as +0.5.
      const std::string_view phase = v >= 0.5 ? "El Nino" : v <= -0.5 ? "La Nina" : "neutral ENSO";
      badge(macro_format("{} {:+.1f}", phase, v), MacroTone::Info, "overview:enso", w.oni->text);
    }
    h += badges.height() + kLineGap;
    h += macro_paint_wrapped(p, x, y + h, width, "LATEST VINTAGE: newest revision of AIS-estimated counts.", kSmallPt,
                             pal.weak_text);
  }
  // Reached with or without a bundle, so the button keeps one gap from whatever stands above it.
  h += kLineGap;
  // The toolkit's standard button, usable in every state of the card.
  return h + macro_standard_button(p, x, y + h, "Open WORLD >", overview_link(MacroPage::World))[1];
}

// Stacks the cards from y = 0 and returns the total height. `y` is the top of the next card, so
// each card has to be painted before the position of the one below is known.
float overview_cards(MacroPainter& p, float width, const OverviewData& d, const MacroPalette& pal) {
  // Frames a heading and a body as one card. The body gets the point under the heading and the
  // inner width; the sum of both heights goes back to framed_card, which adds the margins and lays
  // the frame under them.
  auto card = [&](float x, float y, float w, std::string_view title, std::string_view help, auto body) {
    return framed_card(p, x, y, w, pal, [&](float cx, float cy, float inner) {
      const float th = section_heading(p, cx, cy, title, help, pal);
      return th + body(cx, cy + th, inner);
    });
  };
  float y = card(0, 0, width, kLiveTitle, kLiveHelp,
                 [&](float x, float cy, float w) { return live_market_card_body(p, x, cy, w, d.quotes, pal); });
  y += kCardGap;
  auto mood = [&](float x, float cy, float w) { return economy_mood_body(p, x, cy, w, d, pal); };
  auto world = [&](float x, float cy, float w) { return physical_world_body(p, x, cy, w, d, pal); };
  // Side by side, the mood card takes 46% of the width left after a gap of 10. At a width of 1010
  // that is 460, and the world card starts at 470 and is 540 wide.
  if (width > kOverviewSideBySide) {
    const float mw = (width - 10) * 0.46f;
    const float a = card(0, y, mw, kMoodTitle, kMoodHelp, mood);
    const float b = card(mw + 10, y, width - mw - 10, kWorldTitle, kWorldHelp, world);
    // Each frame is only as tall as its own content, so the taller one decides where the next card
    // starts.
    y += std::max(a, b) + kCardGap;
  } else {
    // Stacked, the world card follows the mood card with no space between them.
    y += card(0, y, width, kMoodTitle, kMoodHelp, mood);
    y += card(0, y, width, kWorldTitle, kWorldHelp, world) + kCardGap;
  }
  y += card(0, y, width, kGaugesTitle, kGaugesHelp,
            [&](float x, float cy, float w) { return market_gauges_body(p, x, cy, w, d, pal); }) +
       kCardGap;
  y += card(0, y, width, kLeadersTitle, kLeadersHelp,
            [&](float x, float cy, float w) { return sectors_now_body(p, x, cy, w, d, pal); }) +
       kCardGap;
  y += card(0, y, width, kFreshTitle, kFreshHelp,
            [&](float x, float cy, float w) { return overview_freshness_body(p, x, cy, w, d, pal); });
  // No gap follows the last card, so the returned height ends at its frame.
  return y;
}

// Builds the data anew on each call and paints it; apart from starting and polling the world
// worker, this function writes nothing to the tab state itself.
float overview_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // The clock of the quotes state comes first, then the tab's nanosecond clock divided down to
  // milliseconds. With neither set the time is 0.
  const int64_t now_ms = s.quotes.wall_now_ms ? s.quotes.wall_now_ms()
                         : s.wall_now_ns      ? s.wall_now_ns() / 1'000'000
                                              : 0;
  // The world card reads the World page's worker: started once the lake is read (once
  // per load), polled every frame.
  if (macro_lake_done(s) && !s.world.started) macro_world_start(s);
  // Polled before the world fields below are read, so a result picked up by this call is painted
  // in the same frame.
  world_worker_poll(s.world);
  const std::vector<GaugeChange> changes = overview_gauge_changes(s.gauges, s.book ? &*s.book : nullptr);
  OverviewData d;
  d.gauges = s.gauges;
  d.gauge_changes = changes;
  d.world_note = overview_world_note(s.world);
  d.world = s.world.result ? &s.world.result->panel : nullptr;
  d.freshness = s.freshness;
  d.quotes = overview_quotes(s.quotes, now_ms);
  d.book = s.book ? &*s.book : nullptr;
  d.regime = s.snapshot ? &s.snapshot->regime : nullptr;
  // Ages on the gauge and freshness cards are counted from the time of the snapshot, not from the
  // wall clock used for the quotes.
  d.reference_ns = s.snapshot ? s.snapshot->as_of_ns : 0;
  // Lets the cards say "loading the lake" before the first snapshot and "nothing recorded" after
  // it, although the lists are empty in both cases.
  d.lake_pending = !s.snapshot;
  return overview_cards(p, width, d, pal);
}

// Returns true when the id was one of this page's links and was carried out. Each id is parsed in
// full before anything is written, so a false answer leaves the state as it was.
bool overview_page_click(MacroTabState& s, std::string_view id) {
  if (id.starts_with("overview:page:")) {
    // 14 is the length of "overview:page:". An unknown page name is refused before the current
    // page changes.
    const std::optional<MacroPage> page = macro_page_from_id(id.substr(14));
    if (!page) return false;
    s.page = *page;
    s.page_changed = true;
    return true;
  }
  if (id.starts_with("overview:sector:")) {
    // 16 is the length of "overview:sector:". What remains is ticker, colon and period: "XLK:2"
    // selects XLK at period 2, and ":1" has an empty ticker.
    const std::string_view rest = id.substr(16);
    // Searches from the end, because the period is the last part.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    uint64_t period = 0;
    const std::string_view num = rest.substr(colon + 1);
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), period);
    // from_chars stops at the first character that is not a digit, so the end is checked too: "2x"
    // is refused, and so is an empty number.
    if (ec != std::errc{} || end != num.data() + num.size()) return false;
    const std::string_view ticker = rest.substr(0, colon);
    // An empty ticker comes from a column title, which opens the page without a sector; a
    // selection made earlier must then be cleared.
    if (ticker.empty())
      s.selected_sector.reset();
    else
      s.selected_sector = std::string(ticker);
    // Caps the period at 3, the highest index the overview's own links use. The comparison is made
    // on 64 bits, before the conversion to size_t, so a huge number becomes 3 and can't wrap to a
    // small one.
    s.sectors.period = size_t(std::min<uint64_t>(period, 3));
    s.page = MacroPage::Sectors;
    s.page_changed = true;
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
