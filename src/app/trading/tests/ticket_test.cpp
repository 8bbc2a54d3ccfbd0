// The order ticket's rules: layout, text synchronisation, buttons, typed
// sizes and prices, quick sizes, bracket patch and the trades card.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/trading/ticket_model.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

core::Instrument inst(uint8_t price_exp, int64_t tick, uint8_t qty_exp) {
  core::Instrument i;
  i.id = 1;
  i.price_exp = price_exp;
  i.tick_units = tick;
  i.qty_exp = qty_exp;
  return i;
}

TEST(Ticket, CompactBelow300WideOr560High) {
  struct Row {
    float w, tab_h;
    bool extra;
    bool compact, take;
    float market, join, take_h, button;
  };
  const Row rows[] = {
      {299, 800, false, true, false, 36, 30, 28, 146}, {300, 560, false, false, true, 46, 40, 32, 147},
      {400, 559, false, true, false, 36, 30, 28, 197}, {299, 800, true, true, true, 36, 30, 28, 146},
      {70, 800, false, true, false, 36, 30, 28, 40},
  };
  for (const Row& r : rows) {
    const TicketLayout l = ticket_layout(r.w, r.tab_h, r.extra);
    EXPECT_EQ(l.compact, r.compact) << r.w << "x" << r.tab_h;
    EXPECT_EQ(l.take_and_limit, r.take) << r.w;
    EXPECT_EQ(l.market_h, r.market);
    EXPECT_EQ(l.join_h, r.join);
    EXPECT_EQ(l.take_h, r.take_h);
    EXPECT_EQ(l.limit_h, r.take_h);
    EXPECT_EQ(l.button_width, r.button) << r.w;
    EXPECT_EQ(l.spacing_y, r.compact ? 3 : 5);
  }
}

TEST(Ticket, FieldsFollowThePanelExceptWhileTyped) {
  const core::Instrument i = inst(2, 25, 3);
  TicketState st;
  TicketSpec spec;
  spec.quantity = 1500;
  st.quantity_text = "2.";
  ticket_sync_texts(st, spec, i, /*qty_focused=*/true, false);
  EXPECT_EQ(st.quantity_text, "2.") << "the user's typing is left alone";
  ticket_sync_texts(st, spec, i, false, false);
  EXPECT_EQ(st.quantity_text, "1.5");
  spec.limit_price = 12345;
  ticket_sync_texts(st, spec, i, false, false);
  EXPECT_EQ(st.price_text, "3086.25");
  spec.limit_price = 1'000'000;
  ticket_sync_texts(st, spec, i, false, false);
  EXPECT_EQ(st.price_text, "250000.00") << "no thousands separators in the box";
  spec.limit_price.reset();
  ticket_sync_texts(st, spec, i, false, true);
  EXPECT_EQ(st.price_text, "250000.00") << "focused";
  ticket_sync_texts(st, spec, i, false, false);
  EXPECT_EQ(st.price_text, "");
}

TEST(Ticket, ButtonsNeedASizeAndAPrice) {
  const core::Instrument i = inst(2, 1, 3);
  TicketSpec spec;
  spec.quantity = 1000;
  spec.best_bid = 10000;
  auto market = ticket_row_buttons(0, true, spec, i);
  EXPECT_EQ(market[0].label, "Buy Mkt");
  EXPECT_EQ(market[0].price_text, "~\xE2\x80\x94") << "tilde and em dash without an ask";
  EXPECT_FALSE(market[0].enabled);
  EXPECT_EQ(market[0].disabled_tooltip, "Nothing to price this from yet: the DOM is empty on that side.");
  EXPECT_TRUE(market[1].enabled);
  EXPECT_EQ(market[1].price_text, "~100.00");
  EXPECT_EQ(market[1].command, "ticket.sell_market");
  spec.fallback_price = 10001;
  market = ticket_row_buttons(0, false, spec, i);
  EXPECT_EQ(market[0].label, "Buy Market");
  EXPECT_TRUE(market[0].enabled) << "the fallback prices an empty side";
  EXPECT_EQ(market[0].price_text, "~100.01");
  const auto join = ticket_row_buttons(1, false, spec, i);
  EXPECT_EQ(join[0].command, "ticket.buy_bid");
  EXPECT_TRUE(join[0].enabled);
  EXPECT_FALSE(join[1].enabled) << "no fallback for limit orders";
  const auto take = ticket_row_buttons(2, false, spec, i);
  EXPECT_EQ(take[0].label, "Buy Ask");
  EXPECT_FALSE(take[0].enabled);
  EXPECT_EQ(take[1].command, "ticket.sell_bid");
  spec.quantity = 0;
  EXPECT_FALSE(ticket_row_buttons(0, false, spec, i)[1].enabled) << "no size";
  EXPECT_FALSE(ticket_limit_buttons(spec)[0].enabled);
  spec.quantity = 1;
  spec.limit_price = 5;
  EXPECT_TRUE(ticket_limit_buttons(spec)[1].enabled);
}

TEST(Ticket, TypedPricesAndSizesQueueOnlyRealChanges) {
  const core::Instrument i = inst(2, 25, 3);
  TicketSpec spec;
  EXPECT_FALSE(ticket_price_edit("", spec, i)) << "nothing to clear";
  spec.limit_price = 4;
  auto e = ticket_price_edit(" ", spec, i);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->ticks) << "an emptied box clears the price";
  EXPECT_FALSE(ticket_price_edit("1.00", spec, i)) << "the same price";
  EXPECT_FALSE(ticket_price_edit("1.10", spec, i)) << "between ticks";
  EXPECT_EQ(ticket_price_edit("1.25", spec, i)->ticks, 5);
  EXPECT_FALSE(ticket_size_edit("1", 1000, i)) << "same size";
  EXPECT_EQ(ticket_size_edit("1.25", 1000, i), 1250);
  EXPECT_FALSE(ticket_size_edit("1,250", 1000, i));
  EXPECT_EQ(core::json_to_string(order_size_patch("dom", 1250, " 1.25")), R"({"order_qty":1250,"order_size":" 1.25"})")
      << "the size text as typed";
  EXPECT_EQ(core::json_to_string(order_size_patch("chart", 1250, "1.25")), R"({"order_qty":1250})");
  EXPECT_EQ(core::json_to_string(ticket_price_patch(std::nullopt)), R"({"ticket_price":null})");
}

TEST(Ticket, QuickSizesSkipWhatDoesNotParse) {
  shell::SettingsStore s;
  auto q = quick_sizes(s, 3);
  ASSERT_EQ(q.size(), 4u) << "default 0.001 0.01 0.1 1";
  EXPECT_EQ(q[0], (std::pair<std::string, int64_t>{"0.001", 1}));
  s.overrides.push_back({"trading.quick_sizes", core::JsonValue::string("0.001, 0.01;0.1  1 abc 0.0001")});
  q = quick_sizes(s, 3);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[3].second, 1000);
}

TEST(Ticket, BracketDistancesAndPatch) {
  shell::SettingsStore s;
  EXPECT_EQ(bracket_ticks(s).stop, 20);
  EXPECT_EQ(bracket_ticks(s).target, 40);
  s.overrides.push_back({"trading.stop_ticks", core::JsonValue::integer(0)});
  s.overrides.push_back({"trading.target_ticks", core::JsonValue::floating(2.5)});
  EXPECT_EQ(bracket_ticks(s).stop, 1);
  EXPECT_EQ(bracket_ticks(s).target, 40);
  s.overrides[0].value = core::JsonValue::floating(2.5);
  s.overrides[1].value = core::JsonValue::floating(30.0);
  EXPECT_EQ(bracket_ticks(s).stop, 20);
  EXPECT_EQ(bracket_ticks(s).target, 30);
  EXPECT_EQ(bracket_label({20, 40}), "Stop and target (stop 20 / target 40 ticks)");
  EXPECT_EQ(core::json_to_string(bracket_patch({20, 40}, true)),
            R"({"bracket":{"stop_ticks":20,"targets":[{"ticks":40,"qty_bp":10000}]},"use_bracket":true})");
}

TEST(Ticket, PositionRowAndOneClick) {
  const core::Instrument i = inst(0, 1, 0);
  EXPECT_EQ(ticket_position_text(0, 0, 0, i), "Flat: no position");
  EXPECT_EQ(ticket_position_text(-3, -300, -1'500'000, i), "Short 3 @ 100   Open P&L -1.50");
  EXPECT_EQ(average_ticks(5, 2), 3) << "halves away from zero";
  EXPECT_EQ(average_ticks(-5, 2), -3);
  EXPECT_EQ(average_ticks(7, 3), 2);
  EXPECT_EQ(cancel_all_label(0), "Cancel all");
  EXPECT_EQ(cancel_all_label(3), "Cancel all (3)");
  shell::SettingsStore s;
  EXPECT_FALSE(one_click_on_without_consent(s, "PAPER")) << "the consent question decides";
  s.overrides.push_back({"trading.one_click_hint_off", core::JsonValue::boolean(true)});
  EXPECT_TRUE(one_click_on_without_consent(s, "PAPER"));
  EXPECT_TRUE(one_click_on_without_consent(s, "SIM"));
  EXPECT_FALSE(one_click_on_without_consent(s, "LIVE"));
}

// A panel that reports where its main area ends puts the badge, the label and the quick
// button 4 points above that end; otherwise the marks sit 6 points above the body's bottom
// and the button 6 above the inset kept under it.
TEST(Ticket, BodyMarksSitOnThePanelsBottomLine) {
  struct Row {
    float top, bottom;
    std::optional<float> reserve;
    float ppp, inset;
    float marks, button;
  };
  const Row rows[] = {
      {100, 500, 300.0f, 1, 22, 396, 396},  // a ladder whose rows end 300 px down
      {100, 500, 600.0f, 2, 22, 396, 396},  // the same on a display of two pixels a point
      {100, 500, 40.0f, 0, 22, 496, 496},   // the factor is at least 0.1
      {100, 500, std::nullopt, 1, 22, 494, 472}, {0, 300, std::nullopt, 2, 0, 294, 294},
  };
  for (const Row& r : rows) {
    const BodyMarkLines l = body_mark_lines(r.top, r.bottom, r.reserve, r.ppp, r.inset);
    EXPECT_FLOAT_EQ(l.marks, r.marks) << r.top << " " << r.bottom << " " << r.ppp;
    EXPECT_FLOAT_EQ(l.button, r.button) << r.top << " " << r.bottom << " " << r.ppp;
  }
}

TEST(Ticket, TradesCardRekeysThenListsAtMostSixTrades) {
  HoverTradesCache c;
  EXPECT_TRUE(hover_card_lines(c, 7, 100, 1, 0, 0).empty()) << "first frame rekeys";
  EXPECT_TRUE(c.present);
  EXPECT_TRUE(hover_card_lines(c, 7, 100, 1, 0, 0).empty()) << "count 0";
  c.trade_count = 10;
  for (int k = 0; k < 10; ++k) c.rows.push_back({86'401'234'567'000LL + k, 2, uint8_t(k % 3)});
  auto lines = hover_card_lines(c, 7, 100, 1, 0, 0);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "10 trades at this price today");
  EXPECT_EQ(lines[1], "00:00:01.234  2  traded");
  EXPECT_EQ(lines[2], "00:00:01.234  2  bought");
  EXPECT_EQ(lines[7], "Click for the full list");
  EXPECT_TRUE(hover_card_lines(c, 7, 100, 5, 0, 0).empty()) << "new ticks per row rekeys";
  c.trade_count = 1;
  EXPECT_EQ(hover_card_lines(c, 7, 100, 5, 0, 0)[0], "1 trade in this row today");
  EXPECT_EQ(format_time_of_day(-1'000'000), "23:59:59.999");
}

// The trades card's wait on a held clock runs from when the row came under the pointer:
// moves within the row keep it; any other row starts it again, also one that a ladder
// re-centring on a moving price brings under a pointer that stands still.
TEST(Ticket, TradesCardWaitsForTheRowUnderThePointer) {
  struct Step {
    int64_t at_ms;
    uint64_t panel;
    int64_t row;
    uint32_t ticks;
    float x, y;
    bool due;
    int64_t since_ms;  // when the wait runs from after this step
    const char* what;
  } steps[] = {
      {0, 7, 100, 1, 40, 200, false, 0, "the pointer comes onto a row"},
      {200, 7, 100, 1, 44, 203, false, 0, "a move within the row keeps the wait"},
      {351, 7, 100, 1, 44, 203, true, 0, "the rest has run out: the card is due"},
      {450, 7, 101, 1, 44, 203, false, 450, "the ladder re-centres under the still pointer: the new row waits"},
      {801, 7, 101, 1, 44, 203, true, 450, "350 ms later its card is due"},
      {900, 7, 102, 1, 44, 218, false, 900, "a move onto another row waits again"},
      {1000, 7, 102, 5, 44, 218, false, 1000, "new ticks per row waits again"},
      {1351, 7, 102, 5, 44, 218, true, 1000, "and is due 350 ms later"},
      {1400, 8, 102, 5, 44, 218, false, 1400, "another panel waits again"},
  };
  CardRest rest;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(card_rest_step(rest, s.panel, s.row, s.ticks, s.x, s.y, s.at_ms * 1'000'000), s.due);
    EXPECT_EQ(rest.since, s.since_ms * 1'000'000);
    EXPECT_EQ(rest.row, std::optional<int64_t>(s.row)) << "the card follows the row under the pointer";
  }
}

TEST(Ticket, PinnedCardStaysInsideThePanel) {
  auto p = fund_card_position({0, 0, 1000, 800}, {100, 300, 120, 320});
  EXPECT_EQ(p[0], 126) << "to the right of an item near the left edge";
  EXPECT_EQ(p[1], 70);
  p = fund_card_position({0, 0, 1000, 200}, {600, 100, 620, 120});
  EXPECT_EQ(p[0], 230);
  EXPECT_EQ(p[1], 28) << "a short panel puts the card at its top + 28";
}

// The trades card lists the row the chart's crosshair stands in: the tick at the pixel row's
// centre rounded half up, so a pointer on the first pixel row below a row's edge is in the
// lower row (a scale 10 pixels a tick with tick 100 at the top: rows of tick 100 [-5, 5),
// of tick 99 [5, 15), ...).
TEST(Ticket, TradesCardTakesTheChartRowOfThePixelRowsCentre) {
  const scene::PriceScale scale{0, 400, 100, 10, 0, 0};
  const struct {
    float y;
    int64_t ticks_per_row;
    std::optional<int64_t> row;
  } cases[] = {
      {5.0f, 1, 99},   // the edge pixel row is the lower row's (its centre 5.5 is price 99.45)
      {4.2f, 1, 100},  // centre 4.5: price 99.55 rounds up to 100
      {5.9f, 1, 99},   {14.0f, 1, 99}, {15.0f, 1, 98}, {25.0f, 2, 96},  // centre 25.5: tick 97, in the row of 96 and 97
      {-6.0f, 1, 101},
  };
  for (const auto& c : cases) EXPECT_EQ(chart_row_at(scale, c.y, c.ticks_per_row), c.row) << c.y;
  const scene::PriceScale below{0, 400, -10, 10, 0, 0};
  EXPECT_EQ(chart_row_at(below, 5.0f, 1), -11);
  EXPECT_EQ(chart_row_at(below, 5.0f, 2), -12);
  EXPECT_EQ(chart_row_at(scene::PriceScale{0, 400, 1e16, 10, 0, 0}, 5.0f, 1), std::nullopt);
}

}  // namespace
}  // namespace qx::app
