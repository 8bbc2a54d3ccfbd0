// The order road's rules as tables: when an action is asked first, the words
// of the question, the numbers in them (checked against Python's Decimal), the
// messages a paper action sends, the kill switch, the live checks and the
// trades-at-price scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "app/trading/live_commands.hpp"
#include "app/trading/order_action.hpp"
#include "app/trading/quotes.hpp"
#include "app/trading/tests/run_python.hpp"
#include "app/trading/trade_context.hpp"
#include "app/trading/trade_history.hpp"
#include "app/trading/trade_numbers.hpp"
#include "exec/live_worker.hpp"
#include "scene/format.hpp"

namespace qx::app {
namespace {

using K = OrderActionKind;

core::Instrument btc() {
  core::Instrument i;
  i.id = 1;
  i.symbol = *core::symbol_from_text("BTC-PERP");
  i.price_exp = 2;
  i.tick_units = 50;  // 0.50 a tick
  i.qty_exp = 4;
  i.lot_units = 10;
  return i;
}

// ---- when to ask: every combination against a plain reference

// The rule written out case by case, independent of the code under test.
bool reference_asks(int kind, std::optional<bool> confirm, bool confirm_live, AccountKind account, bool sent_before,
                    bool ack, bool outside, bool listed, bool* ack_flag, bool* note) {
  const bool confirmations_on = confirm.has_value() && *confirm;
  const bool paper = account == AccountKind::Paper;
  const bool exit_like = kind == 3 || kind == 4 || kind == 6 || kind == 10;
  bool ask;
  if (paper)
    ask = confirmations_on;
  else if (sent_before)
    ask = confirmations_on;
  else if (exit_like)
    ask = confirmations_on;
  else
    ask = true;
  *ack_flag = false;
  *note = false;
  if (account == AccountKind::Real) {
    const bool opens = kind == 0 || kind == 1 || kind == 2 || kind == 7 || kind == 8 || kind == 9;
    if (confirm_live && opens) ask = true;
    if (!confirmations_on && !ack) {
      ask = true;
      *ack_flag = true;
    }
    if ((kind == 3 || kind == 5 || kind == 9 || kind == 10) && outside) {
      ask = true;
      *note = true;
    }
    if ((kind == 6 || kind == 8) && listed) ask = true;
  }
  return ask;
}

TEST(ConfirmRule, EveryCombinationMatchesTheReference) {
  const std::optional<bool> confirms[] = {true, false, std::nullopt};
  const AccountKind accounts[] = {AccountKind::Paper, AccountKind::Simulated, AccountKind::Real};
  int asked = 0, total = 0;
  for (auto confirm : confirms)
    for (bool live : {false, true})
      for (AccountKind account : accounts)
        for (bool sent : {false, true})
          for (bool ack : {false, true})
            for (bool outside : {false, true})
              for (int kind = 0; kind <= 10; ++kind) {
                AccountFacts f;
                f.kind = account;
                f.live_session = account != AccountKind::Paper;
                f.sent_before = sent;
                f.one_click_ack = ack;
                f.names_outside = outside;
                f.instrument_listed = true;
                bool ack_flag = false, note = false;
                const bool want = reference_asks(kind, confirm, live, account, sent, ack, f.live_session && outside,
                                                 true, &ack_flag, &note);
                const ConfirmDecision d = order_confirm_decision(K(kind), {confirm, live}, f);
                SCOPED_TRACE(testing::Message() << "confirm " << (confirm ? int(*confirm) : -1) << " live " << live
                                                << " account " << int(account) << " sent " << sent << " ack " << ack
                                                << " outside " << outside << " kind " << kind);
                EXPECT_EQ(d.ask, want);
                EXPECT_EQ(d.ack_flag, ack_flag);
                EXPECT_EQ(d.outside_note, note);
                asked += d.ask;
                ++total;
              }
  EXPECT_EQ(total, 3 * 2 * 3 * 2 * 2 * 2 * 11);
  EXPECT_GT(asked, 0);
  EXPECT_LT(asked, total);
}

TEST(ConfirmRule, TheCasesUsersMeet) {
  AccountFacts paper;
  EXPECT_FALSE(order_confirm_decision(K::Place, {false, true}, paper).ask);  // one-click on: sent at once
  EXPECT_TRUE(order_confirm_decision(K::Place, {true, true}, paper).ask);
  EXPECT_FALSE(order_confirm_decision(K::Place, {std::nullopt, true}, paper).ask);  // no value means one-click
  AccountFacts sim;
  sim.kind = AccountKind::Simulated;
  sim.live_session = true;
  EXPECT_TRUE(order_confirm_decision(K::Place, {false, false}, sim).ask);  // first command of the session asks
  sim.sent_before = true;
  EXPECT_FALSE(order_confirm_decision(K::Place, {false, false}, sim).ask);
  AccountFacts real = sim;
  real.kind = AccountKind::Real;
  real.one_click_ack = true;
  EXPECT_TRUE(order_confirm_decision(K::Place, {false, true}, real).ask);
  EXPECT_TRUE(order_confirm_decision(K::Reverse, {false, true}, real).ask);
  EXPECT_FALSE(order_confirm_decision(K::Cancel, {false, true}, real).ask);
  real.one_click_ack = false;
  const ConfirmDecision d = order_confirm_decision(K::Cancel, {false, false}, real);
  EXPECT_TRUE(d.ask);
  EXPECT_TRUE(d.ack_flag);
  real.instrument_listed = sim.instrument_listed = true;
  EXPECT_TRUE(order_confirm_decision(K::Close, {true, false}, real).spot_sale_note);
  EXPECT_TRUE(order_confirm_decision(K::TakeOff, {true, false}, real).spot_sale_note);
  EXPECT_FALSE(order_confirm_decision(K::Close, {true, false}, sim).spot_sale_note);
  EXPECT_FALSE(order_confirm_decision(K::Cancel, {true, false}, real).spot_sale_note);
  EXPECT_TRUE(wanted_one_click(std::nullopt));
  EXPECT_FALSE(wanted_one_click(true));
  EXPECT_TRUE(wanted_one_click(false));
}

// ---- the words of the question

TEST(Question, GoldenTexts) {
  const std::vector<core::Instrument> list = {btc()};
  AccountRows rows;
  rows.positions.push_back({1, 25'000});  // long 2.5
  rows.positions.push_back({2, -3});      // short, instrument not in the list
  AccountOrderRow o;
  o.id = 77;
  o.instrument = 1;
  o.quantity = 5'000;
  o.limit_price = 130'001;
  o.type = oms::OrderType::Limit;
  o.side = oms::Side::Sell;
  rows.orders.push_back(o);
  AccountOrderRow stop_limit = o;  // the table shows its limit, so the question does too
  stop_limit.id = 80;
  stop_limit.type = oms::OrderType::StopLimit;
  stop_limit.side = oms::Side::Buy;
  stop_limit.limit_price = 130'002;
  stop_limit.stop_price = 129'000;
  rows.orders.push_back(stop_limit);
  AccountOrderRow unlisted = o;  // instrument not in the list: its scales are unknown
  unlisted.id = 81;
  unlisted.instrument = 9;
  unlisted.quantity = 5;
  unlisted.limit_price = 12'345;
  rows.orders.push_back(unlisted);

  auto action = [](K kind, auto fill) {
    OrderAction a;
    a.kind = kind;
    fill(a.intent);
    return a;
  };
  sdk::OrderRequest limit{5'000, 130'000, 0, 1, sdk::IntentOrderType::Limit, sdk::kSideBuy};
  struct Case {
    OrderAction a;
    const char* want;
  } cases[] = {
      {action(K::Place, [&](sdk::OrderIntent& i) { i.order = limit; }), "Buy 0.5 BTC-PERP at 65,000.00 or better"},
      {action(K::Place,
              [&](sdk::OrderIntent& i) {
                i.order = limit;
                i.order.type = sdk::IntentOrderType::Stop;
                i.order.trigger = 129'000;
                i.order.side = sdk::kSideSell;
              }),
       "Sell 0.5 BTC-PERP when the price reaches 64,500.00"},
      {action(K::Place,
              [&](sdk::OrderIntent& i) {
                i.order = limit;
                i.order.type = sdk::IntentOrderType::StopLimit;
                i.order.trigger = 129'000;
              }),
       "Buy 0.5 BTC-PERP when the price reaches 64,500.00, limit 65,000.00"},
      {action(K::Place,
              [&](sdk::OrderIntent& i) {
                i.order = limit;
                i.order.type = sdk::IntentOrderType::Market;
              }),
       "Buy 0.5 BTC-PERP at the market"},
      {action(K::PlaceBracket, [&](sdk::OrderIntent& i) { i.order = limit; }),
       "Buy 0.5 BTC-PERP at 65,000.00 or better with a stop and a target"},
      {action(K::Cancel, [](sdk::OrderIntent& i) { i.order_id = 77; }), "Cancel Sell 0.5 BTC-PERP, limit at 65,000.50"},
      {action(K::Cancel, [](sdk::OrderIntent& i) { i.order_id = 78; }), "Cancel this order"},
      {action(K::Cancel, [](sdk::OrderIntent& i) { i.order_id = 80; }),
       "Cancel Buy 0.5 BTC-PERP, stop limit at 65,001.00"},
      {action(K::Cancel, [](sdk::OrderIntent& i) { i.order_id = 81; }), "Cancel Sell 5 #9, limit"},
      {action(K::Change,
              [](sdk::OrderIntent& i) {
                i.change.order_id = 81;
                i.change.price = 12'400;
                i.change.quantity = 7;
              }),
       "Move Sell 5 #9, limit -> now at - -> now size 7"},
      {action(K::CancelAll, [](sdk::OrderIntent& i) { i.instrument = 1; }), "Cancel all BTC-PERP orders"},
      {action(K::CancelAll, [](sdk::OrderIntent&) {}), "Cancel all orders"},
      {action(K::Change,
              [](sdk::OrderIntent& i) {
                i.change.order_id = 77;
                i.change.price = 130'010;
              }),
       "Move Sell 0.5 BTC-PERP, limit at 65,000.50 -> now at 65,005.00"},
      {action(K::Change,
              [](sdk::OrderIntent& i) {
                i.change.order_id = 77;
                i.change.price = 130'010;
                i.also_change.push_back({78, std::nullopt, 130'010, std::nullopt});
              }),
       "Move Sell 0.5 BTC-PERP, limit at 65,000.50 -> now at 65,005.00 and 1 more order of that row"},
      {action(K::Change, [](sdk::OrderIntent& i) { i.change.order_id = 9; }), "Move this order"},
      // The exact quantity each exit sends: the whole position, twice it for a reverse.
      {action(K::Close, [](sdk::OrderIntent& i) { i.instrument = 1; }),
       "Close the whole BTC-PERP position (Sell 2.5 BTC-PERP at the market)"},
      {action(K::Reverse, [](sdk::OrderIntent& i) { i.instrument = 1; }),
       "Reverse the BTC-PERP position (Sell 5 BTC-PERP at the market)"},
      {action(K::TakeOff,
              [](sdk::OrderIntent& i) {
                i.instrument = 1;
                i.quantity = 10'000;
              }),
       "Take 1 BTC-PERP off (Sell 1 BTC-PERP at the market)"},
      {action(K::TakeOff,
              [](sdk::OrderIntent& i) {
                i.instrument = 1;
                i.quantity = 90'000;
              }),
       "Take 2.5 BTC-PERP off (Sell 2.5 BTC-PERP at the market)"},
      {action(K::Close, [](sdk::OrderIntent& i) { i.instrument = 3; }), "Close the whole #3 position"},
      {action(K::Close, [](sdk::OrderIntent& i) { i.instrument = 2; }), "Close the whole #2 position"},
      {action(K::Reverse, [](sdk::OrderIntent& i) { i.instrument = 2; }), "Reverse the #2 position"},
      {action(K::Protect,
              [](sdk::OrderIntent& i) { i.pair = {25'000, 128'000, 127'990, 132'000, 0, 1, sdk::kSideSell}; }),
       "Sell 2.5 BTC-PERP: stop at 64,000.00 (limit 63,995.00) and target at 66,000.00, linked. When one fills or "
       "is cancelled, the exchange takes the other away"},
      {action(K::CancelLeg, [](sdk::OrderIntent&) {}),
       "Cancel this leg of the linked stop and target and keep the other as a single order"},
  };
  for (const Case& c : cases) EXPECT_EQ(order_question_text(c.a.kind, c.a, list, rows, {}), c.want);
  ConfirmDecision outside;
  outside.outside_note = true;
  EXPECT_EQ(order_question_text(K::Cancel, cases[6].a, list, rows, outside),
            "Cancel this order. " + std::string(kOutsideNote));
  // An exit on a real account that holds a balance of the symbol says what it sells of it.
  ConfirmDecision spot;
  spot.spot_sale_note = true;
  rows.coins.push_back({"BTC-PERP", 12'000, 5'000, 4});
  const OrderAction close = action(K::Close, [](sdk::OrderIntent& i) { i.instrument = 1; });
  EXPECT_EQ(order_question_text(K::Close, close, list, rows, spot),
            "Close the whole BTC-PERP position (Sell 2.5 BTC-PERP at the market). This sells 1.2 BTC-PERP at the "
            "market price. It is the free part of your WHOLE balance of BTC-PERP (1.7 in total), which includes coins "
            "that were not bought in Ostrevo. 0.5 BTC-PERP are held by open orders and are not sold. Orders placed "
            "outside Ostrevo are not touched.");
  rows.coins.back().held = 0;
  OrderAction take = close;
  take.kind = K::TakeOff;
  take.intent.quantity = 10'000;
  EXPECT_EQ(order_question_text(K::TakeOff, take, list, rows, spot),
            "Take 1 BTC-PERP off (Sell 1 BTC-PERP at the market). This sells 1.2 BTC-PERP at the market price. It is "
            "the free part of your WHOLE balance of BTC-PERP (1.2 in total), which includes coins that were not bought "
            "in Ostrevo. Orders placed outside Ostrevo are not touched.");
  EXPECT_EQ(order_question_text(K::Close, close, list, rows, {}),
            "Close the whole BTC-PERP position (Sell 2.5 BTC-PERP at the market)")
      << "only a real account's exit carries the note";
  rows.coins.back().coin = "ETH";
  EXPECT_EQ(order_question_text(K::Close, close, list, rows, spot),
            "Close the whole BTC-PERP position (Sell 2.5 BTC-PERP at the market)")
      << "no balance of the symbol, no note";
  // An instrument missing from the list: no symbol, 2 price decimals, 8 size decimals.
  EXPECT_EQ(describe_new_order({}, sdk::OrderRequest{150'000'000, 12345, 0, 9, sdk::IntentOrderType::Limit, 1}),
            "Buy 1.5  at 123.45 or better");
}

TEST(Question, SpotSaleKeepsTheKeepUntouchedAmount) {
  // What an exit sells of a real account's balance: the free part, but never into the
  // amount the user keeps untouched; the keep and the held part are told.
  struct Case {
    CoinBalance coin;
    std::string want;
  };
  const std::string tail = " Orders placed outside Ostrevo are not touched.";
  const auto head = [](const char* sold, const char* total) {
    return "This sells " + std::string(sold) +
           " BTC at the market price. It is the free part of your WHOLE balance of "
           "BTC (" +
           total + " in total), which includes coins that were not bought in Ostrevo.";
  };
  const Case cases[] = {
      // total 2, free 1.5, keep 0.8: 1.2 may go.
      {{"BTC", 15'000, 5'000, 4, 20'000, 8'000},
       head("1.2", "2") +
           " 0.8 BTC stay untouched (your keep-untouched amount). 0.5 BTC are held by open orders and "
           "are not sold." +
           tail},
      // keep below what is held: all that is free goes.
      {{"BTC", 15'000, 5'000, 4, std::nullopt, 2'000},
       head("1.5", "2") +
           " 0.2 BTC stay untouched (your keep-untouched amount). 0.5 BTC are held by open orders and "
           "are not sold." +
           tail},
      // keep above the total: nothing is sold.
      {{"BTC", 15'000, 0, 4, std::nullopt, 30'000},
       head("0", "1.5") + " 3 BTC stay untouched (your keep-untouched amount)." + tail},
      // the venue's total stands over free + held.
      {{"BTC", 10'000, 0, 4, 40'000, 35'000},
       head("0.5", "4") + " 3.5 BTC stay untouched (your keep-untouched amount)." + tail},
      // no keep: no keep sentence.
      {{"BTC", 10'000, 0, 4, std::nullopt, 0}, head("1", "1") + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(spot_sale_note(c.coin), c.want) << c.want;
}

TEST(Question, AccountLines) {
  EXPECT_EQ(account_line(AccountKind::Paper), "Practice trading: no real money is used.");
  EXPECT_EQ(account_line(AccountKind::Simulated),
            "Simulated broker: it goes through the same safety checks as a real broker. No real money.");
}

// ---- numbers against Python's Decimal

std::string run_python(const std::string& program, const std::string& input) {
  return test::run_python(program, input, "qx_numbers");
}

// A price is the 64-bit product of ticks and tick units: a product past that range has no
// text, as (2^62, 0, 4) has none.
TEST(Numbers, PricesAndSizesAgreeWithPythonDecimal) {
  EXPECT_EQ(format_fixed_product(int64_t{1} << 62, 0, 4), "");
  EXPECT_EQ(format_fixed_product(int64_t{1} << 62, 0, -2), "-9,223,372,036,854,775,808");
  EXPECT_EQ(format_fixed_product(1, 2, 123456789), "1,234,567.89");
  EXPECT_EQ(format_fixed_product(25, 2, 4), "1.00");
  std::mt19937_64 rng(7);
  std::ostringstream input, ours;
  const int64_t edges[] = {0, 1, -1, 999, 1000, -1000, INT64_MAX, INT64_MIN, 123456789};
  for (int k = 0; k < 400; ++k) {
    const int64_t m = k < 9 ? (k % 2 ? 1 : 7) : int64_t(rng() % 100'000) + 1;
    const int64_t v = k < 9 ? edges[k] : int64_t(rng()) >> (rng() % 63);
    const int d = int(rng() % 19);
    input << m << ' ' << d << ' ' << v << '\n';
    core::Instrument i;
    i.qty_exp = uint8_t(d);
    ours << format_fixed_product(m, uint8_t(d), v) << ' ' << qty_text(i, v) << '\n';
  }
  const std::string reference = run_python(R"(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 100
for line in sys.stdin:
    m, d, v = (int(x) for x in line.split())
    exact = Decimal(m * v).scaleb(-d)
    price = '{:,.{}f}'.format(exact, d) if -2**63 <= m * v < 2**63 else ''
    size = '{:f}'.format(Decimal(v).scaleb(-d))
    if '.' in size:
        size = size.rstrip('0').rstrip('.')
    if size in ('-0', ''):
        size = '0'
    print(price, size)
)",
                                           input.str());
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(ours.str(), reference);
}

// ---- what a paper action sends

TEST(PaperMessages, EachKindAndEveryOrderOfAMovedRow) {
  OrderAction a;
  a.kind = K::Place;
  a.intent.order = {3, 0, 990, 1, sdk::IntentOrderType::Stop, sdk::kSideSell};
  auto m = paper_messages(a);
  ASSERT_EQ(m.size(), 1u);
  const auto& n = std::get<oms::MsgNew>(m[0]).request;
  EXPECT_EQ(n.order_type, oms::OrderType::Stop);
  EXPECT_EQ(n.stop_price, 990);
  EXPECT_EQ(n.side, oms::Side::Sell);
  EXPECT_EQ(n.qty, 3);

  a.kind = K::Change;
  a.intent.change = {5, std::nullopt, 101, std::nullopt};
  a.intent.also_change = {{6, std::nullopt, 101, std::nullopt}, {7, std::nullopt, 101, std::nullopt}};
  m = paper_messages(a);
  ASSERT_EQ(m.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::get<oms::MsgReplace>(m[k]).id, 5 + k);
    EXPECT_EQ(std::get<oms::MsgReplace>(m[k]).limit_price, 101);
  }

  a = {};
  a.kind = K::PlaceBracket;
  a.intent.order = {2, 100, 0, 1, sdk::IntentOrderType::Limit, sdk::kSideBuy};
  sdk::Bracket b;
  b.stop_ticks = 20;
  b.targets[0] = {40, 10000};
  b.target_count = 1;
  a.intent.bracket = b;
  m = paper_messages(a);
  const auto& br = std::get<oms::MsgNewBracket>(m.at(0));
  EXPECT_EQ(br.spec.stop_offset, 20);
  EXPECT_EQ(br.spec.targets[0].offset, 40);
  EXPECT_EQ(br.spec.target_count, 1);
  EXPECT_EQ(br.entry.limit_price, 100);

  a = {};
  a.kind = K::TakeOff;
  a.intent.instrument = 4;
  a.intent.quantity = 9;
  EXPECT_EQ(std::get<oms::MsgClosePart>(paper_messages(a).at(0)).qty, 9);
  a.kind = K::CancelAll;
  EXPECT_EQ(std::get<oms::MsgCancelAll>(paper_messages(a).at(0)).has_instrument, 1);
  a.kind = K::Reverse;
  EXPECT_EQ(std::get<oms::MsgReverse>(paper_messages(a).at(0)).instrument_id, 4u);
  // Every intent kind maps to its action kind.
  sdk::OrderIntent i;
  i.kind = sdk::IntentKind::ScaleOut;
  EXPECT_EQ(order_action_from_intent(i).kind, K::TakeOff);
  i.kind = sdk::IntentKind::CancelLeg;
  EXPECT_EQ(order_action_from_intent(i).kind, K::CancelLeg);
}

// ---- kill switch and live checks

TEST(LiveCommands, KillSwitchModesAndToast) {
  EXPECT_FALSE(kill_switch_plan({}).toast);
  const KillSessionFacts sim[] = {{1, false}};
  KillPlan p = kill_switch_plan(sim);
  EXPECT_EQ(p.presses, (std::vector<std::pair<uint16_t, uint8_t>>{{1, 2}}));
  EXPECT_EQ(*p.toast, "Kill switch pressed: cancelling everything and closing positions.");
  const KillSessionFacts both[] = {{1, false}, {2, true}};
  p = kill_switch_plan(both);
  EXPECT_EQ(p.presses, (std::vector<std::pair<uint16_t, uint8_t>>{{1, 2}, {2, 0}}));
  EXPECT_EQ(*p.toast, "Kill switch pressed: cancelling everything and closing positions.") << "the command's words";
  // The status bar's button says what a real account keeps.
  p = kill_switch_plan(both, true);
  EXPECT_EQ(p.presses, (std::vector<std::pair<uint16_t, uint8_t>>{{1, 2}, {2, 0}}));
  EXPECT_EQ(*p.toast, "Kill switch pressed: waiting orders are being cancelled.");
  EXPECT_EQ(*kill_switch_plan(sim, true).toast, "Kill switch pressed: cancelling everything and closing positions.");
}

TEST(LiveCommands, CheckOrders) {
  LiveCheckFacts f;
  f.last_price = 10'000;
  f.long_quantity = 7;
  auto stop = live_check_command("stop", std::nullopt, f);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->trigger_price, 9'800);
  EXPECT_EQ(stop->limit_price, 9'751);
  f.last_price = 50;
  auto pair = live_check_command("pair", "1", f);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->stop_price, 48);
  EXPECT_EQ(pair->stop_limit, 47);
  EXPECT_EQ(pair->target_price, 52);
  f.lot_units = 1000;
  auto buy = live_check_command("buy", "3", f);
  ASSERT_TRUE(buy);
  EXPECT_EQ(buy->quantity, 3000);
  // The lot count: an optional sign and 1 to 16 digits; anything else buys the default
  // quantity (one hundredth of a unit in whole lots, here one lot).
  const std::pair<const char*, int64_t> counts[] = {
      {"9999999999999999", INT64_MAX},  // 16 digits, saturating times the lot
      {"99999999999999999", 1000},      // 17 digits: not a lot count
      {"00000000000000005", 1000},      // 17 digits, even with leading zeros
      {"+5", 5000},
      {"-5", 1000},  // at least one lot
      {"0", 1000},
      {"+-5", 1000},
      {"+", 1000},
      {"-", 1000},
      {" 5", 1000},
      {"5x", 1000},
      {"", 1000},
  };
  for (const auto& [text, quantity] : counts) EXPECT_EQ(live_check_command("buy", text, f)->quantity, quantity) << text;
  EXPECT_FALSE(live_check_command("move", std::nullopt, f));
  f.long_quantity = 0;
  EXPECT_FALSE(live_check_command("target", std::nullopt, f));
  f.qty_exp = 4;
  f.lot_units = 7;
  EXPECT_EQ(live_check_command("buy", std::nullopt, f)->quantity, 98);  // a hundredth in whole lots
  EXPECT_FALSE(live_check_command("nonsense", std::nullopt, f));
  // The prepared limits are the simulated broker's defaults at the session's 8 decimals,
  // 10 whole units and 1 whole unit of any instrument, whatever its size exponent.
  EXPECT_EQ(prepared_limits(), (PreparedLimits{{1'000'000'000, 100'000'000, 1'000'000'000, 5},
                                               {100'000'000'000, 2'000'000'000'000, 200, 120, 50}}));
}

// ---- what a chart or ladder draws of the account

TEST(TradeContext, RolesPositionsAndNotices) {
  // Long 2 lots, last price 100 ticks.
  EXPECT_EQ(order_role(2, false, false, 105, 100), 2);  // sell above: target
  EXPECT_EQ(order_role(2, false, false, 95, 100), 3);   // sell below
  EXPECT_EQ(order_role(2, false, true, 200, 100), 1);   // a trigger order: stop, whatever its price
  EXPECT_EQ(order_role(2, true, false, 90, 100), 0);    // adds to the position
  EXPECT_EQ(order_role(-2, true, false, 95, 100), 2);
  EXPECT_EQ(order_role(-2, true, false, 105, 100), 3);
  EXPECT_EQ(order_role(-2, false, false, 105, 100), 0);
  EXPECT_EQ(order_role(2, false, false, 1, 0), 2) << "no last price: every closing order is a target";
  EXPECT_EQ(order_role(0, true, false, 1, 100), 0);
  EXPECT_EQ(order_role(0, false, false, 1, 100), 3);
  EXPECT_EQ(state_notice(true, false, "Sim"), "There is no position to protect.");
  EXPECT_EQ(state_notice(true, true, "Sim"), "");
  EXPECT_EQ(state_notice(false, false, "Main"), "The state of Main is not known right now (it is syncing).");

  core::Instrument i = btc();  // 0.50 a tick, 4 size decimals
  i.tick_units = 1;
  // A short keeps its size, average and profit (the magnitude decides, not the sign).
  ContextPosition p = broker_position(-1.5, 101.0, i, 10'000);
  EXPECT_EQ(p.kind, 1u);
  EXPECT_EQ(p.signed_size, -15'000);
  EXPECT_EQ(p.size, 15'000);
  EXPECT_DOUBLE_EQ(p.average, 10'100.0);
  EXPECT_EQ(p.profit, 1'500'000) << "short 1.5 from 101 to 100 gains 1.5";
  p = broker_position(2.0, 99.0, i, 10'000);
  EXPECT_EQ(p.profit, 2'000'000);
  p = broker_position(-1.5, std::nullopt, i, 10'000);
  EXPECT_EQ(p.kind, 0u);
  EXPECT_EQ(p.average, 0);
  EXPECT_EQ(broker_position(0, 1.0, i, 1).kind, 2u);
}

// The message a chart or ladder of an instrument shows: the newest active notice naming
// it; finished changes and other instruments' changes are not its message.
TEST(TradeContext, AccountMessageIsTheNewestActiveNoticeOfTheInstrument) {
  exec::LiveStatus st;
  EXPECT_EQ(account_message(st, 7), "") << "no notices";
  st.notices = {
      {"Protection updated.", 900, 1, 0, 1, 0, 7},                            // finished
      {"Updating protection: taking the old order away first.", 500, 2, 1, 0, 1, 7},
      {"Updating protection: placing the new order.", 800, 3, 1, 0, 1, 7},  // the newest of 7
      {"Updating protection: putting your order back.", 950, 4, 1, 0, 1, 9},
      {"Updating protection: the new order was refused.", 100, 5, 1, 0, 1, 7},
  };
  struct Case {
    uint32_t instrument;
    std::string message;
  };
  const Case cases[] = {
      {7, "Updating protection: placing the new order."},
      {9, "Updating protection: putting your order back."},
      {8, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(account_message(st, c.instrument), c.message) << c.instrument;
  // Two equally new: the later in the list.
  st.notices.push_back({"Updating protection: the new order was refused.", 800, 6, 1, 0, 1, 7});
  EXPECT_EQ(account_message(st, 7), "Updating protection: the new order was refused.");
}

// A live session's position carries its entry and the route's open profit; an
// entry that is not a price above 0 is unknown, the profit the route gives stands.
TEST(TradeContext, SessionPositionCarriesEntryAndProfit) {
  struct Case {
    AccountPositionRow row;
    double avg_entry;
    std::optional<int64_t> pnl;
    int64_t known, free;
  };
  const Case cases[] = {
      {{7, 20'000, 10'050, 1'000'000}, 10'050.0, 1'000'000, 20'000, 20'000},
      {{7, -15'000, 10'100, 1'500'000}, 10'100.0, 1'500'000, 15'000, 15'000},
      {{7, 5, 0, 0}, 0.0, 0, 5, 5},
      {{7, 3, -250, 40'000}, 0.0, 40'000, 3, 3},
      {{7, 2, 10'050.5, 1'000}, 10'050.5, 1'000, 2, 2},  // two fills a tick apart
      {{7, INT64_MIN, 3, -2}, 3.0, -2, INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    const sdk::OverlayPosition p = session_position(c.row);
    EXPECT_EQ(p.quantity, c.row.quantity);
    EXPECT_DOUBLE_EQ(p.avg_entry, c.avg_entry) << c.row.quantity;
    EXPECT_EQ(p.pnl, c.pnl) << c.row.quantity;
    EXPECT_EQ(p.cost_known_quantity, c.known) << c.row.quantity;
    EXPECT_EQ(p.free_quantity, c.free) << c.row.quantity;
  }
}

// A live account's caption reads its session's status: nothing before the route is
// seen, then the positions with their open profit, the limits and the two flags.
TEST(TradeContext, LiveCaptionStateFromTheSessionStatus) {
  exec::LiveStatus st;
  EXPECT_FALSE(live_caption_state(st)) << "no route seen: nothing is known";
  st.route_present = 1;
  st.positions.push_back({-15'000, 10'100.0, 10'000, 1'500'000, -15'000, 7});
  st.account_limits = {300'000'000, 100'000'000, 50'000'000, 5};  // 3 and 1 whole units
  struct Case {
    uint8_t armed, limits_set;
    const char* day;
  };
  const Case cases[] = {
      {0, 0, "Today $1.50  \xC2\xB7  limits not set  \xC2\xB7  NOT ARMED: orders are refused"},
      {0, 1,
       "Today $1.50  \xC2\xB7  Safety: at most 3, stops after losing $50.00  \xC2\xB7  NOT ARMED: orders are refused"},
      {1, 0, "Today $1.50  \xC2\xB7  limits not set"},
      {1, 1, "Today $1.50  \xC2\xB7  Safety: at most 3, stops after losing $50.00"},
  };
  core::Instrument i = btc();
  i.id = 7;
  for (const Case& c : cases) {
    st.armed = c.armed;
    st.limits_set = c.limits_set;
    const std::optional<sdk::LiveAccountState> s = live_caption_state(st);
    ASSERT_TRUE(s);
    const sdk::AccountCaption cap = sdk::account_state_caption("Sim", *s, i);
    EXPECT_EQ(cap.day, c.day) << int(c.armed) << int(c.limits_set);
    EXPECT_EQ(cap.position.rfind("Sim: you own -1.5 BTC", 0), 0u) << cap.position;
  }
}

// ---- market-data upkeep

TEST(TradesAtPrice, APopoverClickDropsTheResultsItAskedFor) {
  // Asked 0.5 s, 0.9 s, 0.9 s + 1 ns and 1 s before the click: the first two were the click's.
  const int64_t now = 10'000'000'000;
  std::vector<TradesAtPriceResult> list(4);
  const int64_t ago[] = {500'000'000, 900'000'000, 900'000'001, 1'000'000'000};
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].asked_ns = now - ago[i];
    list[i].count = i;
  }
  drop_results_of_this_click(list, now);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].count, 2u) << "the older ones stay, in order";
  EXPECT_EQ(list[1].count, 3u);
}

TEST(Quotes, TradesSeenSinceTheConnectionStarted) {
  TradesSeen seen;
  const uint32_t ids[] = {1, 2};
  trades_seen_start(seen, ids);
  EXPECT_EQ(seen.count, (std::map<uint32_t, uint64_t>{{1, 0}, {2, 0}})) << "known, with no trade yet";
  // Rows without a last trade count nothing; each row that brings trades counts one.
  struct Step {
    uint32_t id;
    bool traded;
    int64_t volume;
    uint64_t count1, count2;
  };
  const Step steps[] = {{1, false, 0, 0, 0}, {2, true, 5, 0, 1}, {2, true, 5, 0, 1},
                        {2, true, 9, 0, 2},  {1, true, 0, 1, 2}, {1, true, 0, 1, 2}};
  for (const Step& s : steps) {
    trades_seen_note(seen, s.id, s.traded, s.volume);
    EXPECT_EQ(seen.count[1], s.count1);
    EXPECT_EQ(seen.count[2], s.count2);
  }
  trades_seen_start(seen, ids);
  EXPECT_EQ(seen.count[2], 0u) << "a new connection starts again";
}

TEST(Quotes, PricesRowsFallbackAndRetention) {
  EXPECT_EQ(quote_price(std::nullopt, 100, 103), 101);
  EXPECT_EQ(quote_price(std::nullopt, -3, 0), -1) << "truncated towards zero";
  EXPECT_EQ(quote_price(7, 100, 103), 7);
  EXPECT_EQ(quote_price(std::nullopt, 100, std::nullopt), std::nullopt);

  auto obj = [](std::initializer_list<std::pair<const char*, core::JsonValue>> m) {
    core::JsonValue v = core::JsonValue::object();
    for (const auto& [k, x] : m) core::json_object_insert(v, k, x);
    return v;
  };
  EXPECT_TRUE(dom_rows_are_automatic(core::JsonValue::null()));
  EXPECT_TRUE(dom_rows_are_automatic(obj({})));
  EXPECT_FALSE(dom_rows_are_automatic(obj({{"auto_rows", core::JsonValue::boolean(false)}})));
  EXPECT_FALSE(dom_rows_are_automatic(obj({{"ticks_per_row", core::JsonValue::integer(7)}})));
  EXPECT_TRUE(dom_rows_are_automatic(
      obj({{"ticks_per_row", core::JsonValue::integer(7)}, {"auto_rows", core::JsonValue::boolean(true)}})));
  EXPECT_EQ(dom_rows_shown(obj({})), 40);
  EXPECT_EQ(dom_rows_shown(obj({{"rows", core::JsonValue::floating(30.0)}})), 30);
  EXPECT_EQ(dom_rows_shown(obj({{"rows", core::JsonValue::floating(30.5)}})), 40);
  EXPECT_EQ(dom_rows_shown(obj({{"rows", core::JsonValue::integer(-4)}})), 1);

  core::Instrument bin;
  bin.venue = core::VenueCode::Binance;
  bin.price_exp = 2;
  EXPECT_EQ(automatic_ticks_per_row(bin, 6'500'000, 40), 100u) << "s 65: step 100, cap 500";
  EXPECT_EQ(automatic_ticks_per_row(bin, 6'500'000, 30'000), 1u) << "cap 0 becomes 1";
  EXPECT_EQ(automatic_ticks_per_row(bin, 50'000, 40), 1u);
  core::Instrument practice = bin;
  practice.venue = core::VenueCode::Synth;
  EXPECT_EQ(automatic_ticks_per_row(practice, 6'500'000, 40), 1u);
  core::Instrument hl = bin;
  hl.venue = core::VenueCode::Hyperliquid;
  hl.price_exp = 1;  // 0.1 a tick: 65,000.0 is 650,000 ticks
  EXPECT_EQ(automatic_ticks_per_row(hl, 650'000, 40), 10u) << "floor 10^(4-4) / 0.1 = 10 beats the step of 10";

  EXPECT_EQ(binance_fallback_reason(std::nullopt, 1, 25'000'000'001),
            "Binance public data is not delivering (feed state: 1)");
  EXPECT_FALSE(binance_fallback_reason(std::nullopt, 1, 25'000'000'000));
  EXPECT_FALSE(binance_fallback_reason(std::nullopt, 0, 90'000'000'000));
  EXPECT_EQ(binance_fallback_reason("Binance is blocked here", 255, 0), "Binance is blocked here");
}

// ---- trades at a price

engine::FlowPostings postings(int64_t price, std::initializer_list<std::pair<int64_t, int64_t>> time_qty) {
  engine::FlowPostings p;
  p.price = price;
  for (auto [t, q] : time_qty) {
    flow::FlowPrint f;
    f.time = t;
    f.qty = q;
    p.rows.push_back(f);
    ++p.count;
    p.total += q;
  }
  return p;
}

TEST(TradesAtPrice, RowsRangesErrorsAndTheList) {
  std::vector<int64_t> asked;
  PostingsQuery q = [&](const engine::PostingsRequest& r) -> engine::ApiResult<engine::FlowPostings> {
    asked.push_back(r.price);
    if (r.price == 103) return std::unexpected(core::ApiError::timeout());
    if (r.price == 105) return std::unexpected(core::ApiError::unknown_instrument(7));
    if (r.price % 2) return std::unexpected(core::ApiError::no_data());
    return postings(r.price, {{r.price, r.price * 10}, {1, 1}});
  };
  TradesAtPriceResult r;
  r.request.query.price = 100;
  r.request.query.wanted = 3;
  r.request.query.mode = 1;  // largest first
  r.request.row_ticks = 0;   // counts as one price
  run_history_query(q, r, std::nullopt, 5);
  EXPECT_EQ(asked, (std::vector<int64_t>{100}));
  EXPECT_EQ(r.item_prices, (std::vector<int64_t>{100, 100}));
  EXPECT_EQ(r.count, 2u);

  asked.clear();
  r.request.row_ticks = 5000;
  r.request.query.price = 0;
  PostingsQuery none = [&](const engine::PostingsRequest& x) -> engine::ApiResult<engine::FlowPostings> {
    asked.push_back(x.price);
    return std::unexpected(core::ApiError::no_data());
  };
  run_history_query(none, r, std::nullopt, 5);
  EXPECT_EQ(asked.size(), 2000u);
  EXPECT_FALSE(r.cut);  // no data at all: empty lists, no error
  EXPECT_TRUE(r.items.empty());
  EXPECT_FALSE(r.error);

  // Cut to the known range; sorted largest first, three kept.
  asked.clear();
  r.request.query.price = 96;
  r.request.row_ticks = 8;
  run_history_query(q, r, std::pair<int64_t, int64_t>{102, 97}, 5);
  EXPECT_EQ(asked, (std::vector<int64_t>{97, 98, 99, 100, 101, 102}));
  EXPECT_EQ(r.item_prices, (std::vector<int64_t>{102, 100, 98}));
  EXPECT_EQ(r.total, 102 * 10 + 100 * 10 + 98 * 10 + 3);

  // An engine error at a price ends the scan, says so, and keeps the list, its counts
  // and its flag as the last answer left them (nothing of the failed scan).
  r.request.query.price = 100;
  const uint64_t count_before = r.count;
  run_history_query(q, r, std::nullopt, 5);
  EXPECT_EQ(r.error, std::optional<std::string>("Timeout"));
  EXPECT_EQ(r.item_prices, (std::vector<int64_t>{102, 100, 98}));
  EXPECT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.count, count_before);
  EXPECT_EQ(r.total, 102 * 10 + 100 * 10 + 98 * 10 + 3);
  // The error's whole text, with what it names.
  r.request.query.price = 104;
  r.request.row_ticks = 2;
  run_history_query(q, r, std::nullopt, 5);
  EXPECT_EQ(r.error, std::optional<std::string>("UnknownInstrument(InstrumentId(7))"));
  EXPECT_EQ(r.items.size(), 3u);
  // An answer after it clears the error and shows the new list.
  r.request.query.price = 98;
  r.request.row_ticks = 1;
  run_history_query(q, r, std::nullopt, 5);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.item_prices, (std::vector<int64_t>{98, 98}));
  r.request.row_ticks = 8;

  // A range wholly above the row: nothing asked, no data.
  asked.clear();
  run_history_query(q, r, std::pair<int64_t, int64_t>{500, 600}, 5);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(r.items.empty());
  EXPECT_FALSE(r.error);

  std::vector<TradesAtPriceResult> list;
  for (int64_t p : {1, 2, 3, 4, 2, 5}) {
    TradesAtPriceResult x;
    x.request.query.price = p;
    keep_history_result(list, x);
  }
  // Every answer opens a popup of its own, the same row's too; closed ones go.
  std::vector<int64_t> kept;
  for (const auto& x : list) kept.push_back(x.request.query.price);
  EXPECT_EQ(kept, (std::vector<int64_t>{1, 2, 3, 4, 2, 5}));
  EXPECT_NE(list[1].popup, list[4].popup);
  list[0].open = false;
  keep_history_result(list, list[1]);
  kept.clear();
  for (const auto& x : list) kept.push_back(x.request.query.price);
  EXPECT_EQ(kept, (std::vector<int64_t>{2, 3, 4, 2, 5, 2}));

  auto fmt = [](int64_t p) { return std::to_string(p); };
  EXPECT_EQ(trade_popup_texts(7, 1, fmt).title, "Trades at 7");
  EXPECT_EQ(trade_popup_texts(7, 5, fmt).title, "Trades from 7 to 11");
  EXPECT_EQ(trade_popup_texts(INT64_MAX - 1, 5, fmt).label,
            std::to_string(INT64_MAX - 1) + " to " + std::to_string(INT64_MAX));

  // Sizes in the number-detail form: short by default ("1.23k"), every digit in full.
  struct SizeCase {
    scene::NumberDetail mode;
    int64_t size;
    uint8_t qty_exp;
    const char* text;
  };
  const SizeCase sizes[] = {
      {scene::kDetailShort, 123'456'789'000, 8, "1.23k"},
      {scene::kDetailFull, 123'456'789'000, 8, "1234.56789"},
      {scene::kDetailShort, 50, 2, "0.5"},
  };
  const scene::NumberDetail was = scene::number_detail_mode();
  for (const SizeCase& c : sizes) {
    scene::set_number_detail_mode(c.mode);
    EXPECT_EQ(popup_size_text(c.size, c.qty_exp), c.text) << c.size;
  }
  scene::set_number_detail_mode(was);

  // The same price of another instrument is another popup.
  TradesAtPriceResult other;
  other.request.query.price = 5;
  other.request.query.instrument_id = 2;
  keep_history_result(list, other);
  EXPECT_EQ(list.size(), 7u);
  EXPECT_EQ(list.back().request.query.instrument_id, 2u);
}

// A popup's scan asks the day's trades in the popup's order and from its smallest size:
// with more trades at a price than one answer holds, "Largest first" is the day's largest,
// not the largest of the newest. A change while a scan is on its way asks again once it
// answers. The engine here is a plain list of the day's trades that filters, sorts and
// cuts as the order-flow query does.
TEST(TradesPopup, TheScanAsksInThePopupsOrderFromItsSmallestSize) {
  std::vector<flow::FlowPrint> day;
  for (int64_t t = 1; t <= 1500; ++t) {
    flow::FlowPrint f;
    f.time = f.ts_recv = t;
    f.trade_id = uint64_t(t);
    f.qty = t == 3 ? 1000 : t % 7 + 1;  // the day's largest is one of its oldest
    day.push_back(f);
  }
  const PostingsQuery engine = [&](const engine::PostingsRequest& r) -> engine::ApiResult<engine::FlowPostings> {
    engine::FlowPostings p;
    p.price = r.price;
    for (const flow::FlowPrint& f : day)
      if (f.qty >= r.min_qty) {
        p.rows.push_back(f);
        ++p.count;
        p.total += f.qty;
      }
    std::stable_sort(p.rows.begin(), p.rows.end(), [&](const flow::FlowPrint& a, const flow::FlowPrint& b) {
      if (r.mode == 1 && a.qty != b.qty) return a.qty > b.qty;
      if (r.mode == 2 && a.qty != b.qty) return a.qty < b.qty;
      return a.time > b.time;
    });
    if (p.rows.size() > r.wanted) p.rows.resize(r.wanted);
    return p;
  };
  const auto scan = [&](const TradesAtPriceResult& popup) {
    TradesAtPriceResult fresh;
    fresh.request = trades_at_price_request({}, 1, 100, 1, 1000, popup.sort, popup.min_size);
    run_history_query(engine, fresh, std::nullopt, 7);
    return fresh;
  };
  std::vector<TradesAtPriceResult> popups(1);
  popups[0].request = trades_at_price_request({}, 1, 100, 1, 1000);
  run_history_query(engine, popups[0], std::nullopt, 5);
  ASSERT_EQ(popups[0].items.size(), 1000u);
  EXPECT_EQ(popups[0].items[0].time, 1500);

  struct Case {
    uint8_t sort;
    int64_t min_size;
    int64_t first_qty, first_time;
    size_t rows;
    uint64_t count;
  };
  uint64_t five_up = 0;
  for (const flow::FlowPrint& f : day) five_up += f.qty >= 5;
  const Case cases[] = {
      {1, 0, 1000, 3, 1000, 1500},
      {2, 0, 1, 1498, 1000, 1500},
      {0, 500, 1000, 3, 1, 1},
      {0, 5, 0, 0, std::min<size_t>(five_up, 1000), five_up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sort " << int(c.sort) << " at least " << c.min_size);
    TradesAtPriceResult& p = popups[0];
    p.sort = c.sort;
    p.min_size = c.min_size;
    p.requery = true;  // as a click on an order or a new "At least" leaves it
    EXPECT_TRUE(history_refresh_due(p, p.answered_ns)) << "asked again at once";
    p.requery = false;  // the scan is on its way
    ASSERT_TRUE(refresh_history_result(popups, scan(p)));
    EXPECT_FALSE(p.requery);
    ASSERT_EQ(p.items.size(), c.rows);
    EXPECT_EQ(p.count, c.count);
    if (c.first_time != 0) {
      EXPECT_EQ(p.items[0].qty, c.first_qty);
      EXPECT_EQ(p.items[0].time, c.first_time);
    }
    for (const flow::FlowPrint& f : p.items) EXPECT_GE(f.qty, c.min_size);
  }

  // An answer to the earlier order, landing after the order changed, is shown until the
  // scan of the new order answers.
  TradesAtPriceResult& p = popups[0];
  const TradesAtPriceResult earlier = scan(p);
  p.sort = 1;
  p.min_size = 0;
  ASSERT_TRUE(refresh_history_result(popups, earlier));
  EXPECT_TRUE(p.requery);
  EXPECT_TRUE(history_refresh_due(p, p.answered_ns));
}

// The popup's "At least" box: the size in units at the instrument's decimals, or 0
// (every trade) for anything it cannot take.
// Prices in a trade popup: the instrument's ticks, or ticks of 1 at two decimals while
// the instrument is unknown; the form is the popup's own from the moment it was asked
// for, so its prices read the same once the connection is gone or changed.
TEST(TradesPopup, PricesKeepTheFormThePopupWasOpenedWith) {
  core::Instrument btc{};
  btc.id = 4;
  btc.tick_units = 50;
  btc.price_exp = 1;
  btc.qty_exp = 2;
  btc.symbol = *core::symbol_from_text("BTCUSD");
  const std::vector<core::Instrument> list{btc};
  TradesAtPriceRequest known, unknown;
  popup_price_form(known, list, 4);
  popup_price_form(unknown, list, 9);
  EXPECT_EQ(popup_price_text(known, 1'280'250), "6,401,250.0");
  EXPECT_EQ(popup_price_text(unknown, 6'500'000), "65,000.00");
  EXPECT_EQ(popup_price_text(unknown, 5), "0.05");
  EXPECT_EQ(popup_price_text(unknown, -125), "-1.25");

  // A refresh answered after the connection changed: the instrument is no longer in
  // the table, and the popup still shows its prices in the form it opened with.
  std::vector<TradesAtPriceResult> popups(1);
  popups[0].request = known;
  popups[0].request.query.instrument_id = 4;
  popups[0].request.query.price = 1'280'250;
  TradesAtPriceResult fresh;
  fresh.request.query = popups[0].request.query;
  popup_price_form(fresh.request, {}, 4);
  ASSERT_TRUE(refresh_history_result(popups, fresh));
  EXPECT_EQ(popup_price_text(popups[0].request, popups[0].request.query.price), "6,401,250.0");
  // Its symbol and size decimals stay too; an instrument unknown from the start has no
  // symbol and counts sizes at 8 decimals.
  popups[0].count = 3;
  popups[0].total = 150;
  EXPECT_EQ(trade_popup_header(popups[0], "6,401,250.0"), "BTCUSD 6,401,250.0: 3 trades today, 1.5 in total");
  TradesAtPriceResult unnamed;
  unnamed.request = unknown;
  unnamed.count = 3;
  unnamed.total = 150'000'000;
  unnamed.cut = true;
  EXPECT_EQ(trade_popup_header(unnamed, "65,000.00"),
            " 65,000.00: 3 trades today, 1.5 in total (some data may be missing)");
  EXPECT_EQ(trade_popup_texts(popups[0].request.query.price, 1,
                              [&](int64_t p) { return popup_price_text(popups[0].request, p); })
                .title,
            "Trades at 6,401,250.0");
}

// A popup's window keeps its identity (its place in the list, first price, rows,
// instrument) whole behind the longest title its prices can make.
TEST(TradesPopup, WindowNamesKeepTheWholeIdentity) {
  TradesAtPriceRequest a;
  a.query.price = INT64_MAX - 4;
  a.row_ticks = 5;
  a.query.instrument_id = 4'000'000'001u;
  TradesAtPriceRequest b = a;
  b.query.instrument_id = 4'000'000'002u;
  const std::string title =
      trade_popup_texts(a.query.price, a.row_ticks, [&](int64_t p) { return popup_price_text(a, p); }).title;
  EXPECT_EQ(title, "Trades from 92,233,720,368,547,758.03 to 92,233,720,368,547,758.07");
  const std::string name = trade_popup_window_name(title, 12, a);
  EXPECT_EQ(name.substr(title.size()), "###trades12_9223372036854775803_5_4000000001");
  EXPECT_NE(name, trade_popup_window_name(title, 12, b));
}

TEST(TradesPopup, AtLeastBoxAndExchangeNames) {
  struct Case {
    const char* text;
    uint8_t qty_exp;
    int64_t want;
  };
  const Case cases[] = {
      {"0.5", 2, 50},
      {"0.501", 2, 0},
      {"0.500", 2, 50},
      {" 2 ", 0, 2},
      {"\xC2\xA0" "0.5\xE3\x80\x80", 2, 50},  // no-break and ideographic spaces around it
      {"+1.25", 2, 125},
      {"-1", 2, 0},
      {"abc", 2, 0},
      {"", 2, 0},
      {".", 2, 0},
      {"0", 2, 0},
      {"0.001", 2, 0},
      {"1.2.3", 2, 0},
      {"99999999999999999999", 0, 0},
      {"5.", 1, 50},
      {".5", 1, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_at_least(c.text, c.qty_exp), c.want) << "'" << c.text << "'";
  EXPECT_EQ(trade_venue_text(22), "Binance (public data)");
  EXPECT_EQ(trade_venue_text(1), "practice data");
  EXPECT_EQ(trade_venue_text(99), "a feed");
}

TEST(TradeHistory, PopupsRefreshInPlaceAndSortTheirTrades) {
  std::vector<TradesAtPriceResult> list(2);
  list[0].request.query.price = 10;
  list[0].popup = 1;
  list[1].request.query.price = 11;
  list[1].popup = 2;
  list[1].sort = 2;
  list[1].answered_ns = 1'000;
  EXPECT_FALSE(history_refresh_due(list[1], 1'000 + kHistoryRefreshNs)) << "more than a second, not a second";
  EXPECT_TRUE(history_refresh_due(list[1], 1'000 + kHistoryRefreshNs + 1));
  EXPECT_TRUE(history_refresh_due(list[0], 0)) << "never answered: asked as soon as it can be";
  list[1].refreshing = true;
  EXPECT_FALSE(history_refresh_due(list[1], INT64_MAX)) << "one scan at a time";

  TradesAtPriceResult fresh;
  fresh.request.query.price = 11;
  fresh.popup = 2;
  fresh.count = 9;
  EXPECT_TRUE(refresh_history_result(list, fresh));
  EXPECT_EQ(list[1].count, 9u);
  EXPECT_EQ(list[1].sort, 2) << "the user's order stays";
  EXPECT_FALSE(list[1].refreshing);
  EXPECT_EQ(list[0].request.query.price, 10) << "the place stays";
  list[1].items.resize(3);
  list[1].item_prices = {11, 11, 11};
  list[1].total = 40;
  list[1].cut = true;
  TradesAtPriceResult failed;
  failed.popup = 2;
  failed.error = "The engine took too long to answer.";
  EXPECT_TRUE(refresh_history_result(list, failed));
  EXPECT_EQ(list[1].error, failed.error);
  EXPECT_EQ(list[1].items.size(), 3u) << "an engine error keeps the list shown";
  EXPECT_EQ(list[1].item_prices.size(), 3u);
  EXPECT_EQ(list[1].count, 9u);
  EXPECT_EQ(list[1].total, 40);
  EXPECT_TRUE(list[1].cut);
  fresh.count = 2;
  EXPECT_TRUE(refresh_history_result(list, fresh));
  EXPECT_FALSE(list[1].error) << "the next answer clears the text";
  EXPECT_EQ(list[1].count, 2u);
  EXPECT_TRUE(list[1].items.empty());
  list[0].open = false;
  fresh.request.query.price = 10;
  fresh.popup = 1;
  EXPECT_FALSE(refresh_history_result(list, fresh)) << "a closed popup is not brought back";

  std::vector<flow::FlowPrint> items(4);
  const int64_t times[] = {1, 4, 3, 2}, sizes[] = {5, 2, 5, 9};
  const uint8_t sides[] = {1, 2, 1, 0};
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].time = times[i];
    items[i].qty = sizes[i];
    items[i].side = sides[i];
  }
  EXPECT_EQ(trades_order(items, 0), (std::vector<size_t>{1, 2, 3, 0}));
  EXPECT_EQ(trades_order(items, 1), (std::vector<size_t>{3, 2, 0, 1})) << "equal sizes: newest first";
  EXPECT_EQ(trades_order(items, 2), (std::vector<size_t>{1, 2, 0, 3}));
  const TradesSummary s = trades_summary(items);
  EXPECT_EQ(s.bought, 10);
  EXPECT_EQ(s.sold, 2);
  EXPECT_EQ(s.largest, 9);
}

}  // namespace
}  // namespace qx::app
