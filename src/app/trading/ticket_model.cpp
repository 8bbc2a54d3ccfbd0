/*
 * Turns a panel's quotes, size and settings into the labels, texts, enabled flags and positions a
 * ticket draws, and turns typed text back into ticks, sizes and JSON patches. No function here
 * applies a patch or sends an order; they return values for the caller to use. Prices travel as
 * whole ticks and sizes as integer units, and become text only at the edge. What must last between
 * frames lives in TicketState, HoverTradesCache and CardRest, which the caller owns and passes in
 * again on the next call.
 */
#include "app/trading/ticket_model.hpp"

#include <algorithm>
#include <cmath>

#include "app/trading/numbers.hpp"
#include "core/trim.hpp"
#include "scene/format.hpp"
#include "sdk/panels/dom/dom_captions.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

constexpr const char* kDash = "\xE2\x80\x94";

std::string price_text(const core::Instrument& inst, int64_t ticks) {
  return format_fixed_product(inst.tick_units, inst.price_exp, ticks);
}

// A settings value read as a whole number of ticks of at least 1; none for any other value.
std::optional<int64_t> whole_ticks(const shell::SettingsStore& s, std::string_view key) {
  // Integers are taken as they are. A float counts only when it is finite and whole, so 20.0 gives
  // 20 and 2.5 gives none. The 9.2e18 bound stays below the int64 limit, which keeps the cast
  // defined.
  const auto v = shell::settings_get_value(s, key);
  if (!v) return std::nullopt;
  int64_t n = 0;
  if (v->is_int())
    n = v->i;
  else if (v->is_float() && std::isfinite(v->f) && std::trunc(v->f) == v->f && std::fabs(v->f) <= 9.2e18)
    n = static_cast<int64_t>(v->f);
  else
    return std::nullopt;
  // A stored 0 or -5 becomes 1 here; it does not fall back to the caller's default, which is used
  // only when this returns none.
  return std::max<int64_t>(n, 1);
}

}  // namespace

void ticket_sync_texts(TicketState& st, const TicketSpec& spec, const core::Instrument& inst, bool qty_focused,
                       bool price_focused) {
  // The comparison is with the value last copied, not with the text, so a text the user has
  // changed stays until the panel's own quantity changes. While the field has focus quantity_value
  // is left old on purpose: the difference remains and the first call after focus leaves writes
  // the text.
  if (spec.quantity != st.quantity_value && !qty_focused) {
    st.quantity_text = fixed_to_string_trimmed(inst.qty_exp, spec.quantity);
    st.quantity_value = spec.quantity;
  }
  // Presence is compared apart from the value because 0 is a valid tick price: going from no price
  // to a price of 0 must still refresh the box.
  const bool differs = spec.limit_price.has_value() != st.price_present ||
                       (spec.limit_price && st.price_present && *spec.limit_price != st.price);
  if (differs && !price_focused) {
    st.price_text = spec.limit_price ? strip_commas(price_text(inst, *spec.limit_price)) : std::string();
    st.price_present = spec.limit_price.has_value();
    st.price = spec.limit_price.value_or(0);
  }
}

TicketLayout ticket_layout(float width, float tab_height, bool extra_buttons) {
  TicketLayout l;
  // Either a narrow or a low tab is enough for the compact form; exactly 300 by 560 still gets the
  // full one.
  l.compact = width < 300 || tab_height < 560;
  // Two buttons share the width with a 6 point gap, the default spacing_x: a width of 306 gives
  // 150 each. Below a width of 86 the 40 point minimum wins and the pair is wider than the ticket.
  l.button_width = std::max(std::floor((width - 6) * 0.5f), 40.0f);
  l.spacing_y = l.compact ? 3 : 5;
  l.market_h = l.compact ? 36 : 46;
  l.join_h = l.compact ? 30 : 40;
  l.take_h = l.limit_h = l.compact ? 28 : 32;
  // The full layout shows these rows regardless; extra_buttons matters only in the compact one.
  l.take_and_limit = !l.compact || extra_buttons;
  return l;
}

std::array<TicketButton, 2> ticket_row_buttons(int row, bool compact, const TicketSpec& spec,
                                               const core::Instrument& inst) {
  const bool has_size = spec.quantity > 0;
  std::array<TicketButton, 2> b;
  b[0].buy = true;
  b[1].buy = false;
  std::optional<int64_t> buy_price, sell_price;
  if (row == 0) {
    b[0].label = compact ? "Buy Mkt" : "Buy Market";
    b[1].label = compact ? "Sell Mkt" : "Sell Market";
    b[0].command = "ticket.buy_market";
    b[1].command = "ticket.sell_market";
    // A market buy is priced from the ask and a market sell from the bid. Only this row uses
    // fallback_price, so with an empty book the market buttons can stay enabled while the join and
    // take buttons are not.
    buy_price = spec.best_ask ? spec.best_ask : spec.fallback_price;
    sell_price = spec.best_bid ? spec.best_bid : spec.fallback_price;
    b[0].tooltip = "Buys right now at the best price on offer (you pay the spread). A market order, filled at once.";
    b[1].tooltip =
        "Sells right now at the best price on offer (you give up the spread). A market order, filled at once.";
    b[0].price_text = "~" + (buy_price ? price_text(inst, *buy_price) : std::string(kDash));
    b[1].price_text = "~" + (sell_price ? price_text(inst, *sell_price) : std::string(kDash));
  } else {
    // Any row other than 0 and 1 is treated as the take row. With a bid of 100 and an ask of 101,
    // joining buys at 100 and sells at 101, while taking buys at 101 and sells at 100.
    const bool join = row == 1;
    b[0].label = join ? "Buy Bid" : "Buy Ask";
    b[1].label = join ? "Sell Ask" : "Sell Bid";
    b[0].command = join ? "ticket.buy_bid" : "ticket.buy_ask";
    b[1].command = join ? "ticket.sell_ask" : "ticket.sell_bid";
    buy_price = join ? spec.best_bid : spec.best_ask;
    sell_price = join ? spec.best_ask : spec.best_bid;
    if (join) {
      b[0].tooltip =
          "Buys with a limit order AT the best bid: you join the queue and wait to be filled. Passive: you do not pay "
          "the spread, but it may not fill.";
      b[1].tooltip =
          "Sells with a limit order AT the best ask: you join the queue and wait to be filled. Passive: you do not "
          "give up the spread, but it may not fill.";
    } else {
      b[0].tooltip =
          "Buys with a limit order at the best ask: it matches what is on offer right away (takes it), but never "
          "pays more than that price.";
      b[1].tooltip =
          "Sells with a limit order at the best bid: it matches what is wanted right away (takes it), but never "
          "sells for less than that price.";
    }
    b[0].price_text = buy_price ? price_text(inst, *buy_price) : std::string(kDash);
    b[1].price_text = sell_price ? price_text(inst, *sell_price) : std::string(kDash);
  }
  // Each side is judged alone: with a size set and only a bid present, row 1 enables the buy and
  // disables the sell.
  b[0].enabled = has_size && buy_price.has_value();
  b[1].enabled = has_size && sell_price.has_value();
  b[0].disabled_tooltip = b[1].disabled_tooltip = kNoPriceText;
  return b;
}

std::array<TicketButton, 2> ticket_limit_buttons(const TicketSpec& spec) {
  std::array<TicketButton, 2> b;
  // The values follow the field order of TicketButton. Several neighbouring fields are strings, so
  // reordering them there could still compile and put texts in the wrong place.
  b[0] = {"Buy limit",
          "",
          "ticket.buy_limit",
          true,
          false,
          "Buys with a limit order at the price in the box.",
          "Click a price in the DOM (or type one) first."};
  b[1] = {"Sell limit",
          "",
          "ticket.sell_limit",
          false,
          false,
          "Sells with a limit order at the price in the box.",
          "Click a price in the DOM (or type one) first."};
  b[0].enabled = b[1].enabled = spec.quantity > 0 && spec.limit_price.has_value();
  return b;
}

std::optional<PriceEdit> ticket_price_edit(std::string_view text, const TicketSpec& spec,
                                           const core::Instrument& inst) {
  const std::string_view t = core::trim_space_tab(text);
  // Two levels of "none" are in play: an empty outer optional means change nothing, while a
  // PriceEdit without ticks means clear the price. Blank text clears only when there is a price to
  // clear.
  if (t.empty()) {
    if (!spec.limit_price) return std::nullopt;
    return PriceEdit{std::nullopt};
  }
  auto ticks = parse_price_ticks(t, inst.price_exp, inst.tick_units);
  // An equal price counts as no edit, so leaving the box untouched does not lead to a needless
  // patch.
  if (!ticks || (spec.limit_price && *spec.limit_price == *ticks)) return std::nullopt;
  return PriceEdit{*ticks};
}

std::optional<int64_t> ticket_size_edit(std::string_view text, int64_t current, const core::Instrument& inst) {
  auto v = parse_size_text(text, inst.qty_exp);
  if (!v || *v == current) return std::nullopt;
  return *v;
}

core::JsonValue order_size_patch(std::string_view panel_kind, int64_t size, std::string_view size_text) {
  core::JsonValue p = core::JsonValue::object();
  p.obj.emplace_back("order_qty", core::JsonValue::integer(size));
  // The text is kept as the user typed it; whoever reads it back trims it.
  if (panel_kind == "dom") p.obj.emplace_back("order_size", core::JsonValue::string(std::string(size_text)));
  return p;
}

core::JsonValue ticket_price_patch(std::optional<int64_t> ticks) {
  core::JsonValue p = core::JsonValue::object();
  p.obj.emplace_back("ticket_price", ticks ? core::JsonValue::integer(*ticks) : core::JsonValue::null());
  return p;
}

std::vector<std::pair<std::string, int64_t>> quick_sizes(const shell::SettingsStore& settings, uint8_t qty_exp) {
  std::string list = "0.001 0.01 0.1 1";
  if (auto v = shell::settings_get_string(settings, "trading.quick_sizes")) list = *v;
  std::vector<std::pair<std::string, int64_t>> out;
  // Tokens that do not parse at this qty_exp are dropped, so the result may be shorter than the
  // list, or empty. The value is parsed before the token is moved into the result.
  for (std::string& token : split_size_list(list))
    if (auto v = parse_size_text(token, qty_exp)) out.emplace_back(std::move(token), *v);
  return out;
}

BracketTicks bracket_ticks(const shell::SettingsStore& settings) {
  BracketTicks b;
  // These defaults repeat the initial values in BracketTicks; change both together.
  b.stop = whole_ticks(settings, "trading.stop_ticks").value_or(20);
  b.target = whole_ticks(settings, "trading.target_ticks").value_or(40);
  return b;
}

std::string bracket_label(const BracketTicks& b) {
  return "Stop and target (stop " + i64_to_string(b.stop) + " / target " + i64_to_string(b.target) + " ticks)";
}

// The distances are written whether `on` is true or false, so a patch that switches the bracket
// off still carries them.
core::JsonValue bracket_patch(const BracketTicks& b, bool on) {
  core::JsonValue target = core::JsonValue::object();
  target.obj.emplace_back("ticks", core::JsonValue::integer(b.target));
  target.obj.emplace_back("qty_bp", core::JsonValue::integer(10000));
  core::JsonValue targets = core::JsonValue::array();
  targets.arr.push_back(std::move(target));
  core::JsonValue bracket = core::JsonValue::object();
  bracket.obj.emplace_back("stop_ticks", core::JsonValue::integer(b.stop));
  bracket.obj.emplace_back("targets", std::move(targets));
  core::JsonValue p = core::JsonValue::object();
  p.obj.emplace_back("bracket", std::move(bracket));
  p.obj.emplace_back("use_bracket", core::JsonValue::boolean(on));
  return p;
}

// Division truncates toward zero and the remainder then decides the rounding: 7 / 2 leaves 3 rest
// 1, twice the rest reaches 2, so the result is 4; 7 / 3 stays 2. The divisor's magnitude is taken
// in 128 bits because negating INT64_MIN does not fit in 64.
int64_t average_ticks(__int128 cost, int64_t size) {
  if (size == 0) return 0;
  __int128 q = cost / size, r = cost % size;
  // Halves away from zero: compare twice the remainder with the divisor.
  const __int128 d = size < 0 ? -__int128(size) : __int128(size);
  const __int128 r2 = (r < 0 ? -r : r) * 2;
  // The direction comes from the signs of the operands, not from q, which may be 0: -1 / 2
  // truncates to 0 and must become -1.
  if (r2 >= d) q += ((cost < 0) != (size < 0)) ? -1 : 1;
  // A quotient outside the int64 range is held at the nearest limit, since narrowing it would give
  // an unrelated price.
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return int64_t(q);
}

std::string ticket_position_text(int64_t size, __int128 cost, int64_t pnl, const core::Instrument& inst) {
  if (size == 0) return "Flat: no position";
  char buf[96];
  // std::abs(INT64_MIN) is undefined, so that one size is shown as INT64_MAX.
  const int64_t mag = size == INT64_MIN ? INT64_MAX : std::abs(size);
  const size_t n = scene::scene_fmt_size_normal(mag, inst.qty_exp, false, buf, sizeof buf);
  std::string t = size > 0 ? "Long " : "Short ";
  t.append(buf, n);
  // Cost carries the sign of the size, so a short also shows a positive average: cost -201 over
  // size -2 rounds to 101 ticks.
  t += " @ " + price_text(inst, average_ticks(cost, size));
  t += "   Open P&L " + format_signed_money(pnl);
  return t;
}

std::string cancel_all_label(uint32_t working) {
  return working == 0 ? "Cancel all" : "Cancel all (" + std::to_string(working) + ")";
}

BodyMarkLines body_mark_lines(float body_top, float body_bottom, std::optional<float> bottom_reserve_px,
                              float pixels_per_point, float bottom_inset) {
  if (bottom_reserve_px) {
    // The reserve is in pixels and the result in points: top 100, reserve 600 and 2 pixels per
    // point give 100 + 300 - 4 = 396. The 0.1 floor prevents a division by zero.
    const float line = body_top + *bottom_reserve_px / std::max(pixels_per_point, 0.1f) - 4;
    return {line, line};
  }
  // With a bottom of 500 and an inset of 20 the marks stand at 494 and the button at 474.
  return {body_bottom - 6, body_bottom - (bottom_inset + 6)};
}

bool one_click_on_without_consent(const shell::SettingsStore& settings, std::string_view route_label) {
  // The setting alone is not enough: the label must match one of these two exactly, so any other
  // route still needs the question.
  return shell::settings_get_bool(settings, "trading.one_click_hint_off") &&
         (route_label == "SIM" || route_label == "PAPER");
}

std::string format_time_of_day(int64_t ns) {
  constexpr int64_t kDay = 86'400'000'000'000;
  int64_t r = ns % kDay;
  // The remainder keeps the sign of ns, so times before the epoch are shifted into the day: -1 ms
  // reads 23:59:59.999. Parts below a millisecond are cut, not rounded.
  if (r < 0) r += kDay;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(r / 3'600'000'000'000),
                int(r % 3'600'000'000'000 / 60'000'000'000), int(r % 60'000'000'000 / 1'000'000'000),
                int(r % 1'000'000'000 / 1'000'000));
  return buf;
}

std::vector<std::string> hover_card_lines(HoverTradesCache& c, uint64_t panel, uint64_t row_key, uint32_t ticks_per_row,
                                          uint8_t size_decimals, uint8_t detail_mode) {
  // Widths 0 and 1 share one key, so switching between them does not empty the cache.
  const uint32_t tpr = std::max<uint32_t>(ticks_per_row, 1);
  // A new key drops the old row's trades at once and returns no lines, so one row's trades are
  // never shown for another. Lines come only from a later call with the same key, after
  // trade_count and rows have been filled.
  if (!c.present || c.panel != panel || c.row_key != row_key || c.ticks_per_row != tpr) {
    c.rows.clear();
    c.trade_count = 0;
    c.panel = panel;
    c.row_key = row_key;
    c.ticks_per_row = tpr;
    c.extra = 0;
    c.present = true;
    return {};
  }
  if (c.trade_count == 0) return {};
  std::vector<std::string> lines;
  lines.push_back(sdk::hover_trades_heading(c.trade_count, tpr));
  static constexpr const char* kWords[] = {"traded", "bought", "sold"};
  const auto mode = static_cast<scene::NumberDetail>(detail_mode <= 2 ? detail_mode : 0);
  // The heading uses the full trade_count, which may be larger than the six rows listed here.
  for (size_t i = 0; i < c.rows.size() && i < 6; ++i) {
    const HoverTradeRow& r = c.rows[i];
    char buf[96];
    const size_t n = scene::scene_fmt_size(mode, r.size, size_decimals, false, buf, sizeof buf);
    lines.push_back(format_time_of_day(r.time_ns) + "  " + std::string(buf, n) + "  " +
                    kWords[r.kind <= 2 ? r.kind : 0]);
  }
  lines.emplace_back("Click for the full list");
  return lines;
}

bool card_rest_step(CardRest& r, uint64_t panel, int64_t row, uint32_t ticks, float x, float y, int64_t now_ns) {
  // A restart makes the elapsed time 0, so the first call for a row returns false. The stored
  // position has no part in this test; the final comparison is strict, so exactly 350 ms is still
  // too early.
  if (!r.row || r.panel != panel || r.row != row || r.ticks != ticks) r.since = now_ns;
  r.row = row;
  r.ticks = ticks;
  r.panel = panel;
  r.at = {x, y};
  return now_ns - r.since > kTradesCardRestNs;
}

std::array<float, 2> fund_card_position(const std::array<float, 4>& panel, const std::array<float, 4>& anchor) {
  constexpr float kW = 364, kH = 250;
  // The card goes left of the anchor if it fits, else right of it, pulled back from the panel's
  // right edge. In a panel 1000 wide an anchor starting at 500 gives x = 130; one from 200 to 300
  // gives 306. In a panel too narrow for the card the left margin wins.
  float x = anchor[0] - kW - 6;
  if (x < panel[0] + 4) x = std::min(anchor[2] + 6, panel[2] - kW - 4);
  x = std::max(x, panel[0] + 4);
  const float top = panel[1] + 28;
  // The card's bottom lines up with the anchor's where there is room. The inner max keeps the
  // upper bound from falling below `top` in a low panel, because std::clamp is undefined with
  // crossed bounds.
  const float y = std::clamp(anchor[3] - kH, top, std::max(top, panel[3] - kH - 4));
  return {x, y};
}

std::optional<int64_t> chart_row_at(const scene::PriceScale& scale, float y, int64_t ticks_per_row) {
  const double at = scene::price_scale_value_at_y(scale, std::floor(y) + 0.5);
  // Checked before any tick is taken from the scale: a non-finite or huge price gives none.
  if (!std::isfinite(at) || std::fabs(at) > 1e15) return std::nullopt;
  const int64_t n = std::clamp<int64_t>(ticks_per_row, 1, 1'000'000);
  const int64_t tick = scene::price_scale_tick_at_row(scale, y);
  // Rounds down to a multiple of n on both sides of zero. With n = 5, tick 7 gives 5, -1 and -5
  // give -5, and -6 gives -10; plain division would put -1 in row 0. Adding 1 before negating
  // keeps exact multiples in their own row.
  return tick >= 0 ? tick / n * n : -((-(tick + 1)) / n + 1) * n;
}

}  // namespace qx::app
