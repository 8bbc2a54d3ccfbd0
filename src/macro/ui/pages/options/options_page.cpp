/*
 * Paints the options tab from top to bottom and turns its clicks back into view state. A paint
 * passes the gate, takes one quote board, draws the picker, asks for a chain if one is due, then
 * lays out cards at a running `y` that grows by the height each one reports. Without a snapshot,
 * or without expiries in it, the paint ends early with a message. OptionsView carries state
 * between the two sides: the paint leaves slots in it for the toolkit fields, and a click changes
 * the symbol or expiry that the next paint reads.
 */
#include "macro/ui/pages/options/options_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/quotes/chain_series.hpp"
#include "macro/quotes/session.hpp"
#include "macro/quotes/universe.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/options/sections.hpp"
#include "macro/ui/quotes/gate.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

namespace {

constexpr std::string_view kPayoffHelp =
    "What a simple option combination would make or lose if the price moved now to a spot between -20% and +20% (each "
    "leg keeps its time to expiry), priced with Black-Scholes on the recorded smile. HYPOTHETICAL analytics: no order "
    "can be placed from this tab.";
constexpr std::string_view kPayoffCaption =
    "P&L versus spot now, each leg at its own time to expiry, priced with Black-Scholes at the recorded smile (nearest "
    "expiry, linear in strike). Bluish green = profit, orange-red = loss. Yellow = spot.";
constexpr std::string_view kPayoffUnavailable = "Unavailable for this choice (needs a later expiry for a calendar).";
constexpr std::string_view kIvNote =
    "IV is Schwab's own 'volatility' field in percent, as returned (outside regular hours the options can be priced "
    "off "
    "a stale underlying). Rate {:.3f}% ({}), dividend yield {:.3f}%.";
constexpr float kFieldH = 22;
constexpr float kStrikeFieldW = 110;

// Items laid left to right, wrapping onto a new line when the card is narrow.
struct Flow {
  MacroPainter& p;
  // `x0`, `y0` is the fixed origin of the block, while `x` and `y` below are offsets from it, so
  // `height()` is independent of where the block stands.
  float x0, y0, width;
  float line_h = kFieldH;
  float x = 0, y = 0, tallest = 0;
  // The next item's top-left corner for an item `w` x `h`.
  std::array<float, 2> place(float w, float h) {
    // The test on `x > 0` lets an item wider than the whole line stay on a fresh line instead of
    // leaving an empty one above it. With a width of 300, items of 120 and 150 take offsets 0 and
    // 128; an item of 16 would then end at 286 + 16 = 302, so it wraps to `y` = 28 (22 + 6).
    if (x > 0 && x + w > width) {
      x = 0;
      y += std::max(line_h, tallest) + 6;
      tallest = 0;
    }
    tallest = std::max(tallest, h);
    const std::array<float, 2> at{x0 + x, y0 + y};
    // The gap of 8 is added after the fit test, so a last item may end exactly at the right edge.
    x += w + 8;
    return at;
  }
  float height() const { return y + std::max(line_h, tallest); }
};

void flow_label(Flow& f, std::string_view t, float size, Rgba c, FontFamily face = FontFamily::Proportional) {
  // The item is at least one field high and its text is anchored at the middle, which keeps labels
  // level with the fields beside them.
  const float w = f.p.measure(t, size, face);
  const auto at = f.place(w, std::max(kFieldH, macro_line_height(size)));
  macro_text_anchored(f.p, at[0], at[1] + std::max(kFieldH, macro_line_height(size)) / 2, t, size, c, 0, face);
}

void flow_badge(Flow& f, std::string_view t, MacroTone tone, std::string id, std::string tip, const MacroPalette& pal) {
  // The 14 reserves room for the badge's side padding before it is drawn, since the flow has to
  // decide on wrapping first. The hit area then uses the width that the badge reports.
  const float w = f.p.measure(t, kBadgeTextPt, FontFamily::Proportional) + 14;
  const auto at = f.place(w, kFieldH);
  const auto [bw, bh] =
      macro_tone_badge(f.p, at[0], at[1] + (kFieldH - macro_line_height(kBadgeTextPt) - 2) / 2, t, tone, pal);
  f.p.hit(std::move(id), {at[0], at[1], bw, kFieldH}, std::move(tip));
  (void)bh;
}

float picker_card(MacroPainter& p, float y, float width, OptionsView& v, int64_t now_ms, const MacroPalette& pal) {
  // The callback receives the card's inner corner and width, and returns the height of its
  // content.
  return options_card(p, 0, y, width, pal, [&](float x, float cy, float w) {
    Flow f{p, x, cy, w};
    flow_label(f, "Underlying", kBodyPt, pal.text);
    // The fields themselves are not painted here. Room is reserved in the flow and the rectangle
    // is recorded in `v.widgets`, so the slot must have the same size as the placed item.
    auto at = f.place(120, kFieldH);
    v.widgets.push_back({OptionsWidgetKind::Underlying, {at[0], at[1], 120, kFieldH}});
    at = f.place(150, kFieldH);
    v.widgets.push_back({OptionsWidgetKind::Entry, {at[0], at[1], 150, kFieldH}});
    // The toolkit's standard button, as wide as its label needs, centred on the row as
    // the fields beside it are.
    const float bw = p.measure("Load chain", p.button_pt, FontFamily::Proportional) + 2 * p.button_pad_x;
    at = f.place(bw, kFieldH);
    macro_standard_button(p, at[0], at[1] + (kFieldH - p.button_height) / 2, "Load chain", "options:load");
    at = f.place(16, kFieldH);
    macro_help_ring(p, at[0], at[1] + 3, "help:options_picker", kPickerHelp, pal);
    // Indexed by the session code, so the order matters: 0 is open, 1 extended hours, 2 closed.
    static constexpr struct {
      std::string_view text;
      MacroTone tone;
      std::string_view tip;
    } kSessions[3] = {
        {"US STOCKS OPEN", MacroTone::Good, "Regular session 9:30 to 16:00 Eastern: quotes should be moving."},
        {"US EXTENDED HOURS", MacroTone::Caution,
         "Pre-market or after-hours: thin trading, quotes can be quiet and option IV unreliable."},
        {"US STOCKS CLOSED", MacroTone::Muted,
         "Market shut: quotes are frozen on purpose (the last price of the session), not stale."}};
    // A code above 2 is read as closed, which keeps the index inside the three entries.
    const auto& s = kSessions[std::min<uint8_t>(macro::us_equity_session(now_ms), 2)];
    flow_badge(f, s.text, s.tone, "options:session", std::string(s.tip), pal);
    return f.height();
  });
}

float status_card(MacroPainter& p, float y, float width, const macro::ChainSnapshot& c, const macro::QuoteBoard& board,
                  std::string_view symbol, int64_t now_ms, const MacroPalette& pal) {
  return options_card(p, 0, y, width, pal, [&](float x, float cy, float w) {
    Flow f{p, x, cy, w};
    flow_label(f, macro_format("{}  {:.2f}", c.chain.symbol, c.analysis.spot), 20, pal.text, FontFamily::Strong);
    // The age is an integer division, so a chain fetched 4,900 ms ago reads "4 s ago".
    flow_label(f,
               macro_format("Schwab chain fetched {} ({} s ago, {:.0f} ms) | {}, {}",
                            format_et_clock(c.chain.retrieved_at_ms), (now_ms - c.chain.retrieved_at_ms) / 1000,
                            c.chain.elapsed_ms, core::count_text(c.chain.contracts.size(), "contract"),
                            core::count_text(c.analysis.expiries.size(), "expiry", "expiries")),
               kSmallPt, pal.weak_text);
    // An absent outcome means that nothing was written for this snapshot; the row count is read
    // only in the other branch.
    if (!c.lake_outcome)
      flow_badge(f, "NOT RECORDED", MacroTone::Muted, "options:recorded",
                 "Outside the core set, or no lake: shown but not stored.", pal);
    else
      flow_badge(f, "RECORDED " + core::count_text(c.lake_outcome->rows_written, "row"), MacroTone::Good,
                 "options:recorded",
                 macro_format("Written to the lake partition schwab_opt (raw archived: {})",
                              std::string_view(c.lake_outcome->raw_archived ? "true" : "false")) +
                     ".",
                 pal);
    // An error can stand beside a snapshot: the chain fetched earlier stays on the page and the
    // badge tells that a later state of this symbol holds an error.
    if (board.chains)
      if (auto it = board.chains->errors.find(std::string(symbol)); it != board.chains->errors.end())
        flow_badge(f, it->second, MacroTone::Caution, "options:chain_error", {}, pal);
    // The note below the row, the page's item spacing under it.
    float h = f.height() + kLineGap;
    h += macro_paint_wrapped(
        p, x, cy + h, w,
        macro_format(kIvNote, c.analysis.rate_used, c.analysis.rate_source, c.analysis.dividend_yield_used), kSmallPt,
        pal.weak_text);
    return h;
  });
}

float payoff_section(MacroPainter& p, float x, float y, float width, OptionsView& v, const macro::ChainAnalysis& a,
                     const MacroPalette& pal) {
  float h = options_heading(p, x, y, "Structure payoff", kPayoffHelp, pal);
  // The badge returns its width and height; element 1, the height, moves the content below it.
  h += macro_tone_badge(p, x, y + h, "HYPOTHETICAL", MacroTone::Caution, pal)[1] + 6;
  {
    Flow f{p, x, y + h, width};
    auto at = f.place(320, kFieldH);
    v.widgets.push_back({OptionsWidgetKind::Strategy, {at[0], at[1], 320, kFieldH}});
    // Wide enough for a four-digit strike in the toolkit's six decimals.
    flow_label(f, "lower strike", kBodyPt, pal.text);
    at = f.place(kStrikeFieldW, kFieldH);
    v.widgets.push_back({OptionsWidgetKind::LowerStrike, {at[0], at[1], kStrikeFieldW, kFieldH}});
    flow_label(f, "upper strike", kBodyPt, pal.text);
    at = f.place(kStrikeFieldW, kFieldH);
    v.widgets.push_back({OptionsWidgetKind::UpperStrike, {at[0], at[1], kStrikeFieldW, kFieldH}});
    h += f.height() + 6;
  }
  // The strategy index is capped at 4 before the call. The expiry after the chosen one is passed
  // for every strategy, also when the chosen one is the last; a null result ends in the line
  // below.
  const std::optional<macro::OptionStrategy> st =
      macro::option_strategy_build(a, std::min<uint8_t>(v.strategy, 4), v.lower, v.upper, v.expiry, v.expiry + 1);
  // A curve needs two points to make a line. The fields above are already placed, so the user can
  // still change the choice that gave no result.
  if (!st || st->curve.size() < 2) return h + macro_unavailable_line(p, x, y + h, kPayoffUnavailable, pal);
  h += macro_paint_wrapped(p, x, y + h, width, options_payoff_summary(*st), kBodyPt, pal.text) + kLineGap;
  // A card 500 wide gets a chart of 460, and one 1000 wide gets the cap of 640.
  const float cw = std::clamp(width - 40, 300.0f, 640.0f);
  const ChartSeries s[] = {{st->curve, pal.green, false}};
  macro_xy_chart(p, x, y + h, cw, 190, s, ChartMarker{a.spot, pal.amber}, true, "spot", "P&L per share", kPayoffCaption,
                 pal, "options:chart:payoff");
  return h + 190;
}

// The pointer is borrowed from the board's snapshot, so it may be used only while something keeps
// that snapshot alive. Null means no chain store yet or no chain for this symbol.
const macro::ChainSnapshot* chain_of(const macro::QuoteBoard& board, std::string_view symbol) {
  if (!board.chains) return nullptr;
  const auto it = board.chains->snapshots.find(std::string(symbol));
  return it == board.chains->snapshots.end() ? nullptr : it->second.get();
}

}  // namespace

std::string options_payoff_summary(const macro::OptionStrategy& s) {
  std::string be;
  // The separator is written only once `be` holds something: 98.5 and 103.25 give "98.50, 103.25",
  // and an empty list becomes "none".
  for (double b : s.break_evens) be += (be.empty() ? "" : ", ") + macro::format_fixed(b, 2);
  if (be.empty()) be = "none";
  // The contract figure is the share figure times 100, so a cost of 1.25 reads "+1.25 per share
  // (+125 per contract of 100)". The sign is forced, which sets a debit apart from a credit.
  return macro_format(
      "{}: cost {:+.2f} per share ({:+.0f} per contract of 100), max gain {:.2f}, max loss {:.2f} within spot "
      "-20%..+20%, breakevens {}",
      s.label, s.value_now, s.value_now * 100, s.max_pnl, s.min_pnl, be);
}

// Gives code outside this namespace block the same payoff section that the page's last card draws.
float options_payoff_section(MacroPainter& p, float x, float y, float width, OptionsView& v,
                             const macro::ChainAnalysis& a, const MacroPalette& pal) {
  return payoff_section(p, x, y, width, v, a, pal);
}

int64_t options_now_ms(const MacroTabState& s) {
  // The tab's clock counts nanoseconds and is cut down to whole milliseconds. With neither clock
  // set the result is 0.
  const int64_t ms = s.quotes.wall_now_ms ? s.quotes.wall_now_ms() : s.wall_now_ns ? s.wall_now_ns() / 1'000'000 : 0;
  return std::max<int64_t>(ms, 0);
}

float options_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  OptionsView& v = s.options;
  // Cleared before the gate, so that a gated page leaves no field slots over from the paint
  // before.
  v.widgets.clear();
  float y = 0;
  // The gate's reason stands on the page itself, as on the Quotes page: no card.
  float gate_h = 0;
  if (!macro_quotes_gate(p, 0, 0, width, s.quotes, "The option chain", pal, gate_h)) return gate_h;
  // Asks for another paint even without input, because the chain's age, the session badge and a
  // newly arrived snapshot would otherwise stay as they were last drawn.
  p.repaint_after(1'000'000'000);
  // Held as a local for the whole paint: the `chain` pointer taken below is borrowed from it, and
  // all cards show the same state.
  const macro::QuoteBoard board = macro_quote_board_cached(s.quotes);
  const int64_t now_ms = options_now_ms(s);
  // The combo box items are rebuilt on each paint that gets here, and are empty while there is no
  // universe.
  v.core = board.universe ? macro::chain_core_symbols(board.universe->groups) : std::vector<std::string>{};

  y += picker_card(p, y, width, v, now_ms, pal) + kCardGap;
  // Runs on each paint past the gate and pushes only when the symbol or the worker's generation
  // differs from the last request. This is how a newly chosen symbol gets asked for.
  options_request_step(v, s.quotes);

  // Looked up by the chosen symbol, so after a change of underlying the old chain is not shown
  // under the new name.
  const macro::ChainSnapshot* chain = chain_of(board, v.symbol);
  // An error recorded for the symbol replaces the spinner, since waiting would mislead there.
  if (!chain) {
    if (board.chains)
      if (auto it = board.chains->errors.find(v.symbol); it != board.chains->errors.end())
        return y + macro_unavailable_line(p, 0, y, macro_format("{}: {}", v.symbol, it->second), pal);
    return y + options_card(p, 0, y, width, pal, [&](float x, float cy, float) {
             macro_spinner(p, x + kFieldH / 2, cy + kFieldH / 2, kFieldH / 2 - 2, pal);
             macro_text_anchored(
                 p, x + kFieldH + 8, cy + kFieldH / 2,
                 macro_format("{}: waiting for the first chain (scheduled within about a minute, or press Load chain)",
                              v.symbol),
                 kBodyPt, pal.text, 0);
             return kFieldH;
           });
  }
  const macro::ChainAnalysis& a = chain->analysis;
  y += status_card(p, y, width, *chain, board, v.symbol, now_ms, pal);
  // Without expiries the line is the next item under the head card; with them the card
  // gap follows once the expiry is settled.
  if (a.expiries.empty()) return y + kLineGap + macro_unavailable_line(p, 0, y + kLineGap, kNoExpiries, pal);
  y += kCardGap;
  // Must come before `a.expiries[v.expiry]` and the tables below. The index may come from a click
  // on a longer list, and the early return above ensures that there is at least one expiry to
  // clamp to.
  options_settle_expiry(v, a.expiries);

  Tiles30 tiles;
  tiles.atm_iv = macro::atm_iv_at_days(a.expiries, 30.0);
  tiles.skew = macro::skew25_at_days30(a.expiries);
  tiles.pc_volume = a.put_call_volume_ratio;
  tiles.pc_open_interest = a.put_call_oi_ratio;
  // An ATM IV of 20 % gives 20 x 0.2866 = 5.73 % of spot. Without an IV the tile stays
  // unavailable.
  if (tiles.atm_iv) tiles.one_sigma_pct = *tiles.atm_iv * kThirtyDaysRootYears;
  y += options_30d_tiles(p, 0, y, width, tiles, pal) + kCardGap;

  const macro::ExpiryStats& e = a.expiries[v.expiry];
  OptionsCharts charts;
  charts.chain = chain;
  charts.expiry = e.expiry;
  // The width of one chart card, not of the row: a page of 800 gives 640, and one of 1200 gives
  // about 389.
  charts.width = options_chart_width(width);
  charts.smile = options_smile_points(e);
  charts.term = options_term_points(a.expiries);
  if (width < kChartsRowWidth) {
    // Stacked, each card stretched to the page; the charts keep the card width rule.
    for (uint64_t kind = 0; kind < 3; ++kind) y += options_chart_card(p, 0, y, charts, kind, pal, width) + kCardGap;
  } else {
    y += options_chart_row(p, 0, y, charts, pal) + kCardGap;
  }

  // The scroll entry is created at 0 on first use and passed by reference, so the section's
  // clamped offset is stored back into the view.
  y += options_card(p, 0, y, width, pal,
                    [&](float x, float cy, float w) {
                      return options_expiry_section(p, x, cy, w, a.expiries, v.expiry,
                                                    v.scroll_y[std::string(kExpiryScrollArea)], pal);
                    }) +
       kCardGap;
  y += options_card(
           p, 0, y, width, pal,
           [&](float x, float cy, float w) { return options_chain_section(p, x, cy, w, v, *chain, pal, now_ms); }) +
       kCardGap;
  y += options_card(p, 0, y, width, pal,
                    [&](float x, float cy, float w) { return options_greeks_section(p, x, cy, w, a, pal); }) +
       kCardGap;
  // Needs the settled expiry, because the strikes are remembered per chain and expiry, and must
  // run before the payoff card reads `v.lower` and `v.upper`.
  options_payoff_strikes(v, chain->chain.symbol, a.spot);
  y += options_card(p, 0, y, width, pal,
                    [&](float x, float cy, float w) { return payoff_section(p, x, cy, w, v, a, pal); });
  // The last card adds no gap, so the height ends at its bottom edge.
  return y;
}

bool options_page_click(MacroTabState& s, std::string_view id) {
  if (!id.starts_with("options:")) return false;
  OptionsView& v = s.options;
  // The whole rest of the id must be a number: "options:expiry:3" gives 3, while an empty rest,
  // "3x" or "-1" gives nothing.
  auto number_after = [&](std::string_view prefix) -> std::optional<size_t> {
    if (!id.starts_with(prefix)) return std::nullopt;
    const std::string_view n = id.substr(prefix.size());
    size_t k = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), k);
    if (ec != std::errc{} || end != n.data() + n.size()) return std::nullopt;
    return k;
  };
  // False for a blank entry, since nothing changed then.
  if (id == "options:load") return options_load_chain(v, s.quotes);
  if (auto i = number_after("options:expiry:")) {
    // Stored without a range check, as the number of expiries is not known here;
    // `options_settle_expiry` brings it into range on the next paint that has a chain.
    v.expiry = *i;
    return true;
  }
  // Ids of tiles, badges and charts end here too: they serve tooltips and change no state.
  return false;
}

}  // namespace qx::macro_ui
