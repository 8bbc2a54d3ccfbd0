// Account badges, chips, rows and empty texts.
#include <gtest/gtest.h>

#include "app/chrome/ui_style.hpp"
#include "app/trading/accounts.hpp"
#include "engine/api/orders.hpp"
#include "oms/digest.hpp"

namespace qx::app {
namespace {

// One tick is 0.01 (tick_units 1 at 2 decimals) and one size unit is 0.001, so 6500000 ticks read
// 65,000.00 and 1500 units read 1.5.
core::Instrument btc() {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text("BTC-USD");
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 3;
  return i;
}

TEST(AccountRows, BadgesAndChipsFollowTheRoute) {
  const RouteColors c;
  // After id and name the flags are real, armed, killed and turned on. Desk starts with all four
  // set, so the KILLED check proves a precedence and not merely a flag.
  std::vector<AccountSessionInfo> sessions = {{1, "Desk", true, true, true, true},
                                              {2, "Sim", false, false, false, true}};
  // Panels 10 and 11 are bound to the two sessions, 12 to an id that is not in the list and 13 to
  // session 1 under another kind. Panel 99 has no entry at all and falls back to the paper colour.
  PanelRoutes routes{{10, {1, 1}}, {11, {1, 2}}, {12, {1, 9}}, {13, {0, 1}}};
  EXPECT_EQ(route_account_badge(routes, sessions, 10, c).text, "KILLED") << "killed wins over armed";
  EXPECT_EQ(route_account_badge(routes, sessions, 10, c).color, c.live);
  EXPECT_EQ(route_account_badge(routes, sessions, 11, c).text, "SIM");
  EXPECT_EQ(route_account_badge(routes, sessions, 11, c).color, c.warning);
  EXPECT_EQ(route_account_badge(routes, sessions, 12, c).text, "PAPER") << "removed session";
  EXPECT_EQ(route_account_badge(routes, sessions, 13, c).text, "PAPER") << "other kind";
  EXPECT_EQ(route_account_badge(routes, sessions, 99, c).color, c.paper);
  // Flags are cleared one at a time from here: each step takes away the state that won before and
  // shows the next in line, KILLED, then LIVE, then REAL.
  sessions[0].killed = false;
  EXPECT_EQ(route_account_badge(routes, sessions, 10, c).text, "LIVE");
  sessions[0].armed = false;
  EXPECT_EQ(route_account_badge(routes, sessions, 10, c).text, "REAL");

  const uint32_t na = 0xFF00FFFFu;
  // Sets all the flags again, since the badge checks above cleared killed and armed. The chip goes
  // through the same states with the account's name added.
  sessions[0] = {1, "Desk", true, true, true, true};
  EXPECT_EQ(account_chip(routes, sessions, 10, na, c)->text, "KILLED  Desk");
  sessions[0].killed = false;
  EXPECT_EQ(account_chip(routes, sessions, 10, na, c)->text, "LIVE  Desk  (REAL MONEY)");
  sessions[0].real = false;
  EXPECT_EQ(account_chip(routes, sessions, 10, na, c)->text, "LIVE  Desk (simulated money)");
  sessions[0].armed = false;
  EXPECT_EQ(account_chip(routes, sessions, 10, na, c)->text, "SIM  Desk (not armed)");
  sessions[0].real = true;
  EXPECT_EQ(account_chip(routes, sessions, 10, na, c)->text, "Desk (real account, not armed)");
  EXPECT_EQ(account_chip(routes, sessions, 10, na, c)->color, na);
  EXPECT_EQ(account_chip(routes, sessions, 99, na, c)->text, "PAPER") << "sessions exist, none bound";
  EXPECT_FALSE(account_chip(routes, {}, 99, na, c)) << "no accounts: no chip";
}

// The badge colours come from the theme: paper in its blue (the informational accent, not
// the controls' accent that buttons use), the simulated broker in its amber, live in its red.
TEST(AccountRows, TheBadgeColoursAreTheThemesRedAmberAndBlue) {
  // Four different colours, so a badge wired to the wrong palette entry fails a check.
  ThemePalette pal;
  pal.negative = 0xFF6D61F0u;
  pal.status_pending = 0xFF49B9E9u;
  pal.info_accent = 0xFFFFB27Fu;
  pal.accent = 0xFFFF8D4Cu;
  const RouteColors c = route_colors(pal);
  EXPECT_EQ(c.live, pal.negative);
  EXPECT_EQ(c.warning, pal.status_pending);
  EXPECT_EQ(c.paper, pal.info_accent);
  EXPECT_NE(c.paper, pal.accent);
  const RouteColors defaults;
  // The bytes run alpha, blue, green, red, so the info accent 0xFFFFB27F is the #7FB2FF of the
  // message, and the default colours have to match it without a theme.
  EXPECT_EQ(c.paper, defaults.paper) << "#7FB2FF";
}

TEST(AccountRows, OrdersAndPositionsOfThePaperAccount) {
  engine::AccountSnapshot snap;
  oms::OrderRow o;
  o.id = 5;
  o.instrument_id = 1;
  o.qty = 1500;
  o.order_type = oms::OrderType::Market;
  o.state = oms::OrderState::Working;
  // push_back stores a copy, so `o` is changed and pushed again. Whatever is not set anew carries
  // over: the orders for instrument 77 still have quantity 1500 and side Sell.
  snap.orders.push_back(o);
  o.order_type = oms::OrderType::Stop;
  o.stop_price = 123456;
  o.side = oms::Side::Sell;
  snap.orders.push_back(o);
  o.instrument_id = 77;
  o.order_type = oms::OrderType::Limit;
  o.limit_price = 10;
  snap.orders.push_back(o);
  o.state = oms::OrderState::Filled;
  snap.orders.push_back(o);
  const core::Instrument list[] = {btc()};
  const AccountHeader h = account_header({}, {}, 1, RouteColors{});
  EXPECT_EQ(h.name, "Practice account");
  const auto rows = collect_account_rows(snap, h, list);
  ASSERT_EQ(rows.size(), 3u) << "finished orders give no row";
  EXPECT_EQ(rows[0].price, "-") << "market";
  EXPECT_EQ(rows[0].quantity, "1.5");
  EXPECT_EQ(rows[0].state, "Waiting");
  EXPECT_EQ(rows[1].price, "1,234.56") << "a stop shows its stop price";
  EXPECT_EQ(rows[1].type, "Stop");
  EXPECT_EQ(rows[1].side, "Sell");
  // Instrument 77 is not in the list, so its scale is unknown: the size falls back to raw units
  // and the price to "-", though a limit price of 10 was set.
  EXPECT_EQ(rows[2].symbol, "#77");
  EXPECT_EQ(rows[2].quantity, "1500");
  EXPECT_EQ(rows[2].price, "-");

  oms::OmsPositionSnapshot p;
  p.instrument_id = 1;
  p.position = -3000;
  // Cost is the signed size times the price in ticks, widened to 128 bits before multiplying.
  // Dividing -3000 * 10050 by -3000 gives 10050 ticks, the average of 100.50.
  p.cost = -3000 * __int128(10050);
  snap.positions.push_back(p);
  // A flat position is pushed as well; the single row expected below shows that it is left out.
  p.position = 0;
  snap.positions.push_back(p);
  const auto pos = collect_position_rows(snap, h, list, {{1, 10100}});
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0].side, "Short");
  EXPECT_EQ(pos[0].size, "3");
  EXPECT_EQ(pos[0].average, "100.50");
  EXPECT_EQ(pos[0].mark, "101.00");
}

TEST(AccountRows, FillsEmptyTextsAndNotes) {
  const core::Instrument list[] = {btc()};
  const AccountHeader paper = account_header({}, {}, 1, RouteColors{});
  // Profit is in millionths, so 1'250'000 is 1.25. The time is in nanoseconds: 86'401.234 seconds
  // is one day and 1.234 seconds, and only the time of day is shown.
  FillRow r = fill_row({true, 1'250'000, 86'401'234'000'000, 2000, 6500000, 1, 1}, paper, list);
  EXPECT_EQ(r.pnl, "1.25") << "no plus sign on a gain";
  EXPECT_EQ(r.time, "00:00:01.234");
  EXPECT_EQ(r.price, "65,000.00");
  EXPECT_EQ(r.side, "Buy");
  r = fill_row({true, -500'000, 0, 2000, 0, 9, 2}, paper, list);
  EXPECT_EQ(r.pnl, "-0.50");
  EXPECT_EQ(r.symbol, "#9");
  EXPECT_EQ(r.price, "-");
  EXPECT_EQ(r.side, "Sell");
  EXPECT_EQ(empty_account_text("fills", paper), "No fills yet on Practice account since the app started.");
  EXPECT_EQ(empty_account_text("balances", paper), "The practice account has no balance yet.");
  EXPECT_FALSE(sending_note(paper));

  std::vector<AccountSessionInfo> s = {{1, "Desk", true, false, true, true}};
  const PanelRoutes routes{{1, {1, 1}}};
  AccountHeader live = account_header(routes, s, 1, RouteColors{});
  EXPECT_TRUE(sending_note(live)->starts_with("KILLED: "));
  s[0].killed = false;
  // The header is built again after every change to the session, so each check reads the new
  // flags.
  live = account_header(routes, s, 1, RouteColors{});
  EXPECT_TRUE(sending_note(live)->starts_with("View only: "));
  s[0].armed = true;
  live = account_header(routes, s, 1, RouteColors{});
  EXPECT_FALSE(sending_note(live));
  EXPECT_EQ(empty_account_text("balances", live), "Desk shows no balance.");
  s[0].turned_on = false;
  live = account_header(routes, s, 1, RouteColors{});
  EXPECT_EQ(empty_account_text("balances", live), "Desk: the balances are not known yet (syncing).");
  s[0].real = false;
  live = account_header(routes, s, 1, RouteColors{});
  EXPECT_EQ(empty_account_text("balances", live),
            "Desk is a test broker: it has no coin balances, only positions and profit and loss.");
  EXPECT_EQ(empty_account_text("orders", live), "Desk has no waiting orders.");
  // INT64_MAX millionths is 9,223,372,036,854.775807, which rounds to .78. Adding 1.00 more has to
  // stop there; a wrapped sum would read as a huge loss.
  const auto lines = paper_balance_lines(INT64_MAX, 1'000'000);
  EXPECT_EQ(lines[2].second, "+9,223,372,036,854.78") << "the sum saturates";
}

// A fill's fee reads like its profit, without the plus of a gain; none reads "-".
TEST(AccountRows, FillFeeTexts) {
  const core::Instrument list[] = {btc()};
  const AccountHeader paper = account_header({}, {}, 1, RouteColors{});
  struct Case {
    std::optional<int64_t> fee;
    const char* text;
  };
  // Fees are in millionths and round to the nearest hundredth, halves away from zero: 4'999 stays
  // 0.00 and 5'000 becomes 0.01. A fee of -4'999 rounds to nothing and must not keep its minus
  // sign.
  const Case cases[] = {{1'250'000, "1.25"}, {-500'000, "-0.50"}, {0, "0.00"},     {4'999, "0.00"},
                        {-4'999, "0.00"},    {-5'000, "-0.01"},   {5'000, "0.01"}, {std::nullopt, "-"}};
  for (const Case& c : cases) {
    FillRecord f{false, 0, 0, 2000, 6500000, 1, 1};
    f.fee = c.fee;
    const FillRow r = fill_row(f, paper, list);
    EXPECT_EQ(r.fee, c.text) << (c.fee ? *c.fee : -1);
    EXPECT_EQ(r.pnl, "-");
    EXPECT_EQ(r.badge, "PAPER");
    EXPECT_EQ(r.account, "Practice account");
  }
}

// A live account's fills: its fill records in their order, each with the symbol and
// side of its order; other records are skipped; an order the account forgot reads "-"
// with plain integers; a live fill has no fee.
TEST(AccountRows, LiveFillRowsFollowTheirOrders) {
  // A second grid, with ticks of 0.05 and size units of 0.01, shows that each fill is scaled by
  // its own order's instrument: 2001 ticks are 100.05 and 150 units are 1.5.
  core::Instrument eth = btc();
  eth.id = 2;
  eth.symbol = *core::symbol_from_text("ETH-USD");
  eth.tick_units = 5;
  eth.qty_exp = 2;
  const core::Instrument list[] = {btc(), eth};
  AccountRows rows;
  // An execution names only its order, so symbol and side come from this list. Order 99 is not in
  // it, and order 9 points to instrument 44, which the instrument list does not have.
  rows.known_orders = {{7, 1, oms::Side::Buy}, {8, 2, oms::Side::Sell}, {9, 44, oms::Side::Sell}};
  rows.executions = {
      {4, 8, 150, 2001, 3'723'004'000'000},  // 01:02:03.004
      {1, 7, 0, 0, 10},                      // working: skipped
      {4, 7, 2500, 6500000, 86'399'999'999'999},
      {4, 99, 3, 12, 0},  // the order is no longer known
      {5, 8, 0, 0, 20},   // cancelled: skipped
      {4, 9, 2, 0, 5},    // an instrument the engine does not have now
  };
  std::vector<AccountSessionInfo> s = {{1, "Sim desk", false, false, false, true}};
  const AccountHeader h = account_header({{3, {1, 1}}}, s, 3, RouteColors{});
  const std::vector<FillRow> out = live_fill_rows(rows, h, list);
  // Has to stop the test on a mismatch, since the loop below indexes `want` by the size of `out`.
  ASSERT_EQ(out.size(), 4u);
  struct Want {
    const char *time, *symbol, *size, *price, *side;
  };
  // The second time, 86'399.999999999 seconds, is cut to milliseconds; rounding it would give
  // midnight.
  const Want want[] = {{"01:02:03.004", "ETH-USD", "1.5", "100.05", "Sell"},
                       {"23:59:59.999", "BTC-USD", "2.5", "65,000.00", "Buy"},
                       {"00:00:00.000", "-", "3", "12", "-"},
                       {"00:00:00.000", "#44", "2", "-", "Sell"}};
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].time, want[i].time) << i;
    EXPECT_EQ(out[i].symbol, want[i].symbol) << i;
    EXPECT_EQ(out[i].quantity, want[i].size) << i;
    EXPECT_EQ(out[i].price, want[i].price) << i;
    EXPECT_EQ(out[i].side, want[i].side) << i;
    EXPECT_EQ(out[i].fee, "-") << i;
    EXPECT_EQ(out[i].pnl, "-") << i;
    EXPECT_EQ(out[i].badge, "SIM") << i;
    EXPECT_EQ(out[i].account, "Sim desk") << i;
  }
  EXPECT_TRUE(live_fill_rows(AccountRows{}, h, list).empty());
}

// A live order's state reads what its route is doing with it.
TEST(AccountRows, LiveOrderStatesFollowTheRoute) {
  const core::Instrument list[] = {btc()};
  std::vector<AccountSessionInfo> s = {{1, "Sim desk", false, false, false, true}};
  const AccountHeader h = account_header({{3, {1, 1}}}, s, 3, RouteColors{});
  // The fill count does not decide the wording: 5 filled reads Waiting in route state 1, Part
  // filled in 2 and Cancelling in 3. A change state of 2 turns the Waiting of route state 1 into
  // Changing.
  struct Case {
    uint8_t route_state, change_state;
    int64_t filled;
    const char* want;
  } cases[] = {{0, 0, 0, "Sending"},     {1, 0, 0, "Waiting"},    {1, 0, 5, "Waiting"},
               {2, 0, 5, "Part filled"}, {3, 0, 0, "Cancelling"}, {3, 0, 5, "Cancelling"},
               {4, 0, 0, "Changing"},    {1, 2, 0, "Changing"},   {5, 0, 0, "Checking"}};
  for (const Case& c : cases) {
    AccountRows rows;
    AccountOrderRow o;
    o.id = 7;
    o.instrument = 1;
    o.quantity = 1000;
    o.limit_price = 100;
    o.route_state = c.route_state;
    o.change_state = c.change_state;
    o.filled = c.filled;
    rows.orders.push_back(o);
    const std::vector<OrderRow> out = collect_session_order_rows(rows, h, list);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].state, c.want) << int(c.route_state) << " " << int(c.change_state) << " " << c.filled;
  }
}

// The balances: the practice account's three lines with "-" beside; a venue account's
// coins with their total, or the free amount when free and held do not add up.
TEST(AccountRows, BalanceRows) {
  const AccountHeader paper = account_header({}, {}, 1, RouteColors{});
  const std::vector<BalanceRow> p = paper_balance_rows(paper, 1'500'000, -2'000'000);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].label, "Realised today");
  EXPECT_EQ(p[1].values[0], "-2.00");
  EXPECT_EQ(p[2].label, "Profit and loss today");
  EXPECT_EQ(p[2].values[0], "-0.50");
  EXPECT_EQ(p[2].values[1], "-");
  EXPECT_EQ(p[2].values[2], "-");
  EXPECT_EQ(p[0].badge, "PAPER");
  // Each coin has a free amount, a held amount and its decimals, and `values` lists total, free,
  // held. BTC adds 1.5 and 0.5 to 2; the USDT sum passes INT64_MAX by one, so its total shows the
  // free amount; ETH keeps its row with a zero total.
  const CoinBalance coins[] = {{"BTC", 150'000'000, 50'000'000, 8}, {"USDT", INT64_MAX, 1, 2}, {"ETH", 0, 0, 8}};
  const std::vector<BalanceRow> v = venue_balance_rows(paper, coins);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].label, "BTC");
  EXPECT_EQ(v[0].values[0], "2");
  EXPECT_EQ(v[0].values[1], "1.5");
  EXPECT_EQ(v[0].values[2], "0.5");
  EXPECT_EQ(v[1].values[0], "92233720368547758.07") << "free alone when the sum overflows";
  EXPECT_EQ(v[1].values[2], "0.01");
  EXPECT_EQ(v[2].values[0], "0");
}

TEST(AccountRows, PositionLabelOfTheDom) {
  core::Instrument i;
  i.tick_units = 1;
  // The average is cost by size, -300 by -3, so 100, and the size loses its sign to the word
  // SHORT. A gain has a plus sign here, unlike in the fill rows.
  EXPECT_EQ(position_label_text(-3, -300, 2'000'000, i), "SHORT 3 @ 100   +2.00");
}

// A killed account that is on and armed still closes out from its tables; it adds
// nothing. Off or not armed, nothing goes; the practice account sends both.
TEST(AccountRows, AKilledAccountStillClosesOut) {
  struct Case {
    bool on, armed, killed, close, add;
  };
  // The first row is the only one where the two answers differ: killed, it may close but not add.
  // The third and fourth rows are killed too, but unarmed or off, so they send nothing, though
  // they still get the KILLED note.
  const Case cases[] = {
      {true, true, true, true, false},   {true, true, false, true, true},     {true, false, true, false, false},
      {false, true, true, false, false}, {false, false, false, false, false},
  };
  const PanelRoutes routes{{1, {1, 1}}};
  for (const Case& c : cases) {
    // The struct lists `on` first, but the session takes it last, after real, armed and killed.
    std::vector<AccountSessionInfo> s = {{1, "Sim", false, c.armed, c.killed, c.on}};
    const AccountHeader h = account_header(routes, s, 1, RouteColors{});
    EXPECT_EQ(can_close_out(h), c.close) << c.on << c.armed << c.killed;
    EXPECT_EQ(can_add_exposure(h), c.add) << c.on << c.armed << c.killed;
    // The note above the tables says what the buttons do: closing orders still go.
    if (c.killed)
      EXPECT_EQ(sending_note(h),
                "KILLED: this account was stopped with the kill switch. It sends nothing but "
                "closing orders until you unkill it (Trade, Live trading).");
  }
  // With no route and no session the header is the practice account's, which none of these flags
  // limits.
  const AccountHeader paper = account_header({}, {}, 1, RouteColors{});
  EXPECT_TRUE(can_close_out(paper) && can_add_exposure(paper));
}

}  // namespace
}  // namespace qx::app
