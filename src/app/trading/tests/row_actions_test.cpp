// The account tables' row buttons without a window: the grid reader against a
// Python decimal reference written from the rules (a table of cases and a
// seeded set), the typed price and size readers, Half and Close a size over
// positions, lots and typed sizes against a reference, the stop and target a
// position finds, every intent a button builds with its refusal text, and the
// typed texts kept per panel.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "app/trading/order_action.hpp"
#include "app/trading/row_actions.hpp"
#include "app/trading/tests/run_python.hpp"

namespace qx::app {
namespace {

using Kind = GridValue::Kind;

// Writes a grid result in the exact words the Python program prints, so the two sides can be
// compared as strings. For an off-grid value, steps is the lower neighbour: 64000.3 at one decimal
// is 640003, which divided by a step of 5 lies between 128000 and 128001.
std::string grid_text(const GridValue& g) {
  if (g.kind == Kind::Error) return "error";
  if (g.kind == Kind::Exact) return "exact " + std::to_string(g.steps);
  // Adding one can't overflow, because a value can only miss the grid when the step is at least 2,
  // which keeps steps well inside the 64-bit range.
  return "off " + std::to_string(g.steps) + " " + std::to_string(g.steps + 1);
}

// The grid reader by the rules: an optional sign (not alone), digits with at most one
// point, decimals past `d` only zeros, the digits below 2^64 before and after scaling,
// the signed value inside 64 bits, then divided by the step towards minus infinity.
constexpr const char* kGridReference = R"PY(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 200
def grid(step, d, t):
    if t == '' or d > 18 or step < 1:
        return 'error'
    neg = t[0] == '-'
    if t[0] in '+-':
        t = t[1:]
        if t == '':
            return 'error'
    if t.count('.') > 1 or any(c not in '0123456789.' for c in t) or not any(c.isdigit() for c in t):
        return 'error'
    whole, _, frac = t.partition('.')
    taken, rest = frac[:d], frac[d:]
    if rest.strip('0') != '':
        return 'error'
    digits = int(whole + taken) if whole + taken else 0
    if digits >= 2**64:
        return 'error'
    v = Decimal(digits).scaleb(d - len(taken))
    if v >= 2**64:
        return 'error'
    v = -int(v) if neg else int(v)
    if v < -2**63 or v > 2**63 - 1:
        return 'error'
    q, r = divmod(v, step)
    return 'exact %d' % q if r == 0 else 'off %d %d' % (q, q + 1)
def half(q, lot):
    q = abs(q)
    h = q // 2
    h -= h % lot
    return str(h) if lot <= h < q else 'none'
def close(q, lot, t):
    q = abs(q)
    s = min(q - q % lot, t - t % lot)
    return str(s) if s >= lot else 'none'
for line in sys.stdin:
    f = line.split()
    if f[0] == 'g':
        print(grid(int(f[1]), int(f[2]), '' if f[3] == '-' else bytes.fromhex(f[3]).decode('utf-8')))
    elif f[0] == 'h':
        print(half(int(f[1]), int(f[2])))
    else:
        print(close(int(f[1]), int(f[2]), int(f[3])))
)PY";

// The word for an empty answer must stay the same as the one half and close print in the Python
// program.
std::string opt_text(std::optional<int64_t> v) {
  return v ? std::to_string(*v) : "none";
}

// Each answer of ours with the reference's, line by line.
void expect_like_reference(const std::string& input, const std::vector<std::string>& got) {
  // The run's error output is part of this text, so a Python traceback or a failed start shows up
  // as lines that match no answer.
  std::istringstream ref(test::run_python(kGridReference, input, "qx_row_actions"));
  std::string line;
  size_t i = 0;
  for (; std::getline(ref, line); ++i) {
    // A reference that prints too many lines would index past the end of got. The assertion leaves
    // only this helper, not the calling test, but the test is still marked failed.
    ASSERT_LT(i, got.size()) << line;
    EXPECT_EQ(got[i], line) << "case " << i;
  }
  // The loop compares only the lines that came back, so an empty or shortened output would pass
  // unnoticed without this count.
  EXPECT_EQ(i, got.size()) << "the reference needs /usr/bin/python3";
}

TEST(RowActions, TheGridReaderFollowsTheReferenceOnCasesAndASeededSet) {
  struct Case {
    int64_t step;
    uint8_t decimals;
    const char* text;
    const char* want;
  };
  // The long numbers probe each limit separately. 1844674407370955161.6 at one decimal gives the
  // digits 2^64, refused as too many. 10 at 18 decimals is 10^19, which fits below 2^64 but not in
  // a signed 64-bit value. The last row is -1 after scaling, and floor division by 1000000 puts it
  // between -1 and 0.
  const Case cases[] = {
      {5, 1, "64000.5", "exact 128001"},
      {5, 1, "64000.25", "error"},  // a decimal past the price's one that is not 0
      {5, 1, "64000.50", "exact 128001"},
      {5, 1, "64000.3", "off 128000 128001"},
      {5, 1, "-0.3", "off -1 0"},  // towards minus infinity
      {5, 1, "-0.5", "exact -1"},
      {1, 2, "+1", "exact 100"},
      {1, 2, "-", "error"},
      {1, 2, "+", "error"},
      {1, 2, "", "error"},
      {1, 2, ".", "error"},
      {1, 2, "5.", "exact 500"},
      {1, 2, ".5", "exact 50"},
      {1, 2, "1.2.3", "error"},
      {1, 2, " 1", "error"},
      {1, 2, "1e3", "error"},
      {1, 2, "1,5", "error"},
      {1, 19, "1", "error"},
      {0, 2, "1", "error"},
      {1, 0, "9223372036854775807", "exact 9223372036854775807"},
      {1, 0, "9223372036854775808", "error"},
      {1, 0, "-9223372036854775808", "exact -9223372036854775808"},
      {1, 0, "-9223372036854775809", "error"},
      {1, 0, "18446744073709551616", "error"},
      {1, 1, "1844674407370955161.6", "error"},
      {1, 18, "9.223372036854775807", "exact 9223372036854775807"},
      {1, 18, "10", "error"},
      {7, 0, "00000000000000000000000000022", "off 3 4"},
      {1000000, 6, "-0.000001", "off -1 0"},
  };
  std::ostringstream input;
  std::vector<std::string> got;
  for (const Case& c : cases) {
    const std::string ours = grid_text(parse_decimal_on_grid(c.step, c.decimals, c.text));
    // These rows are checked against the hand-written answer here and against Python below, so a
    // rule misread in the reference would also show.
    EXPECT_EQ(ours, c.want) << "'" << c.text << "' step " << c.step << " at " << int(c.decimals);
    // Python splits its input line on white space, so a raw text with a space, or an empty one,
    // would shift the fields. Hex avoids that. The empty text travels as "-", which can't be
    // confused with a typed minus sign, sent as 2d.
    input << "g " << c.step << ' ' << int(c.decimals) << ' ' << test::hex_text(c.text) << '\n';
    got.push_back(ours);
  }
  // The standard fixes this generator's sequence, and the plain remainders below avoid the
  // library's distributions, whose results may differ between implementations. A failing case
  // number therefore names the same case on every run.
  std::mt19937_64 rng(20261229);
  // Two pieces sit on the limits, 2^64 - 1 and 2^63, so joining them with a sign, a point or more
  // digits lands on both sides of each overflow check.
  const std::vector<std::string> pieces = {"0", "1", "5", "9", "00", "12", "999999999", "18446744073709551615",
                                           ".", "-", "+", " ", ",",  "x",  "7",         "9223372036854775808"};
  // The final 0 is an invalid step, which must give an error whatever the text.
  const int64_t steps[] = {1, 2, 3, 5, 7, 10, 25, 1'000'000, 999'999'937, INT64_MAX, 0};
  for (int k = 0; k < 4000; ++k) {
    std::string t;
    // Zero pieces is possible too, and gives the empty text.
    const int n = int(rng() % 6);
    for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    // Decimals run from 0 to 20, so 19 and 20 reach the refusal above 18.
    const uint8_t d = uint8_t(rng() % 21);
    const int64_t step = steps[rng() % std::size(steps)];
    input << "g " << step << ' ' << int(d) << ' ' << test::hex_text(t) << '\n';
    got.push_back(grid_text(parse_decimal_on_grid(step, d, t)));
  }
  expect_like_reference(input.str(), got);
}

TEST(RowActions, HalfAndCloseASizeFollowTheReference) {
  constexpr int64_t kLot = 100;
  // Three lots: Half closes one, a typed ten lots closes the three; one lot has no half;
  // 1.5 lots has none while 2.5 lots closes one.
  EXPECT_EQ(half_size(3 * kLot, kLot), kLot);
  // The typed 1000 is capped at the 300 held.
  EXPECT_EQ(close_size(3 * kLot, kLot, 10 * kLot), 3 * kLot);
  // Half of 100 is 50, which rounds down to no whole lot, and 150 fails the same way with 75. For
  // 250 the half is 125, rounded down to 100.
  EXPECT_EQ(half_size(kLot, kLot), std::nullopt);
  EXPECT_EQ(half_size(150, kLot), std::nullopt);
  EXPECT_EQ(half_size(-250, kLot), kLot) << "a short position halves the same";
  EXPECT_EQ(close_size(3 * kLot, kLot, 99), std::nullopt) << "below one lot";
  // The magnitude 2^63 doesn't fit in int64_t, so a plain negation would overflow. The expected
  // 2^62 - 1 is half of INT64_MAX, one less than Python's unbounded integers would give, which is
  // why this case stays out of the reference set.
  EXPECT_EQ(half_size(INT64_MIN, 1), INT64_MAX / 2);
  std::ostringstream input;
  std::vector<std::string> got;
  std::mt19937_64 rng(66);
  // The largest lot exceeds every position and typed size drawn below, so it covers the answer
  // with nothing to close.
  const int64_t lots[] = {1, 2, 3, 10, 100, 1'000'000};
  for (int k = 0; k < 2000; ++k) {
    const int64_t lot = lots[rng() % std::size(lots)];
    const int64_t q = int64_t(rng() % 5000) - 2500, t = int64_t(rng() % 5000) + 1;
    // The skip comes before both the input and the answers are written, so the two lists stay
    // aligned.
    if (q == 0) continue;
    input << "h " << q << ' ' << lot << '\n';
    got.push_back(opt_text(half_size(q, lot)));
    input << "c " << q << ' ' << lot << ' ' << t << '\n';
    got.push_back(opt_text(close_size(q, lot, t)));
  }
  expect_like_reference(input.str(), got);
}

// The tests look instruments up by id, and the symbol is the same for all of them. With a
// price_exp of 1 and a tick of 5 units, one tick is 0.5, so 64000.5 becomes 640005 / 5 = 128001
// ticks. With a qty_exp of 3 and a lot of 100 units, one lot is 0.1.
core::Instrument instrument(uint32_t id, uint8_t price_exp, int64_t tick, uint8_t qty_exp, int64_t lot) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text("BTCUSDT");
  i.price_exp = price_exp;
  i.tick_units = tick;
  i.qty_exp = qty_exp;
  i.lot_units = lot;
  return i;
}

TEST(RowActions, TypedPricesAreWholeTicksAboveZeroAndSizesRoundHalfUp) {
  const core::Instrument list[] = {instrument(7, 1, 5, 3, 100)};
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // This reader accepts the grouping comma and outer spaces that the grid reader refuses. It also
  // turns down values the grid reader would accept, namely zero and negative prices, and any price
  // between two ticks.
  const Case prices[] = {{"64,000.5", 128001},      {" 64000.5 ", 128001}, {"64000.25", std::nullopt},
                         {"64000.50", 128001},      {"0", std::nullopt},   {"-5", std::nullopt},
                         {"64000.3", std::nullopt}, {"abc", std::nullopt}};
  for (const Case& c : prices) EXPECT_EQ(parse_price_for_instrument(list, 7, c.text), c.want) << c.text;
  EXPECT_EQ(parse_price_for_instrument(list, 8, "64000.5"), std::nullopt) << "not in the list";
  // In "0,5" the comma acts as a decimal point, giving 500 units at three decimals. 1.2345 is
  // 1234.5 units and rounds up to 1235, which is not a whole number of lots, so lot rounding is
  // not done here. 0.0004 is 0.4 units yet gives 1: a positive size doesn't vanish to zero.
  const Case sizes[] = {{"0,5", 500},        {"0.0005", 1},        {"0.0004", 1},      {"1.2345", 1235},
                        {"0", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"1a", std::nullopt}};
  for (const Case& c : sizes) EXPECT_EQ(parse_size_for_instrument(list, 7, c.text), c.want) << c.text;
  EXPECT_EQ(instrument_lot(list, 7), 100);
  // A lot of 1 is neutral for an unknown instrument, since rounding down to it changes nothing.
  EXPECT_EQ(instrument_lot(list, 8), 1);
}

// The sign of qty carries the direction: positive is long, negative is short.
PositionRow position(uint32_t instrument, int64_t qty) {
  PositionRow p;
  p.instrument = instrument;
  p.qty = qty;
  return p;
}

// Side and type are the table's own words, and the search for a stop or target goes by them.
// price_ticks is the number that search hands back; the price and quantity texts are only filler.
OrderRow order(uint64_t id, uint32_t instrument, const char* side, const char* type, int64_t ticks) {
  OrderRow o;
  o.id = id;
  o.instrument = instrument;
  o.side = side;
  o.type = type;
  o.price_ticks = ticks;
  o.price = "1";
  o.quantity = "0.1";
  o.state = "Waiting";
  return o;
}

TEST(RowActions, APositionFindsTheFirstClosingStopAndTarget) {
  // For the long, order 1 is on the wrong side and order 2 belongs to another instrument, so 3 is
  // the first match, and 5 comes before the equal 6. For the short, only the buy stop 1 fits, and
  // no buy limit exists.
  const OrderRow orders[] = {order(1, 7, "Buy", "Stop", 10),   order(2, 8, "Sell", "Stop", 11),
                             order(3, 7, "Sell", "Stop", 12),  order(4, 7, "Sell", "Stop limit", 13),
                             order(5, 7, "Sell", "Limit", 14), order(6, 7, "Sell", "Limit", 15)};
  const ProtectionInfo longs = find_protection(orders, position(7, 300));
  EXPECT_TRUE(longs.stop.found);
  EXPECT_EQ(longs.stop.order_id, 3u) << "the first sell stop of the list";
  EXPECT_EQ(longs.stop.ticks, 12);
  EXPECT_EQ(longs.target.order_id, 5u);
  const ProtectionInfo shorts = find_protection(orders, position(7, -300));
  EXPECT_EQ(shorts.stop.order_id, 1u);
  EXPECT_FALSE(shorts.target.found);
  const core::Instrument list[] = {instrument(7, 1, 5, 3, 100)};
  // 12 ticks of 5 units are 60, shown as 6.0 at one decimal. Without the instrument that
  // conversion can't be made, hence the dash below.
  EXPECT_EQ(protection_label(list, 7, true, longs.stop), "Stop (now 6.0)");
  EXPECT_EQ(protection_label(list, 7, false, shorts.target), "Target (none yet)");
  EXPECT_EQ(protection_label(list, 9, true, longs.stop), "Stop (now -)") << "instrument not in the list";
}

TEST(RowActions, EachButtonBuildsItsIntentOrRefusesInTheSystemsWords) {
  const core::Instrument list[] = {instrument(7, 1, 5, 3, 100)};
  const PositionRow longs = position(7, 300), shorts = position(7, -300);
  // Close a size: ten lots close the three held; below a lot, nothing, letters are refused.
  auto c = close_size_intent(list, longs, "10");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, sdk::IntentKind::ScaleOut);
  EXPECT_EQ(c->quantity, 300);
  EXPECT_EQ(c->instrument, 7u);
  // 0.05 is a readable size of 50 units and fails only because it is below the lot of 100; the
  // others already fail in the size reader. The user sees the same sentence either way.
  for (const char* bad : {"0.05", "0", "-1", "abc", ""})
    EXPECT_EQ(close_size_intent(list, longs, bad).error(), kTypeSize) << bad;
  EXPECT_EQ(close_size_intent(list, position(9, 300), "1").error(), kTypeSize) << "instrument not in the list";

  // The stop line: Add on a short is a buy stop of the whole size; Move changes the found stop's trigger.
  ProtectionInfo none;
  auto add = protection_intent(list, shorts, none, true, "64,000.5");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->kind, sdk::IntentKind::PlaceOrder);
  EXPECT_EQ(add->order.side, sdk::kSideBuy);
  EXPECT_EQ(add->order.type, sdk::IntentOrderType::Stop);
  EXPECT_EQ(add->order.quantity, 300);
  EXPECT_EQ(add->order.trigger, 128001);
  // A plain stop carries its level in trigger alone; a target, below, carries it in price.
  EXPECT_EQ(add->order.price, 0);
  EXPECT_EQ(add->order.reduce_only, 1) << "a stop only closes";
  EXPECT_EQ(paper_messages(order_action_from_intent(*add)).size(), 1u);
  // The flag must survive the translation into the order message. Lost there, a stop that fires
  // after the position is gone could open a new one.
  EXPECT_EQ(std::get<oms::MsgNew>(paper_messages(order_action_from_intent(*add))[0]).request.reduce_only, 1);
  auto target = protection_intent(list, longs, none, false, "70000");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->order.side, sdk::kSideSell);
  EXPECT_EQ(target->order.type, sdk::IntentOrderType::Limit);
  EXPECT_EQ(target->order.price, 140000);
  EXPECT_EQ(target->order.reduce_only, 1) << "a target only closes";
  ProtectionInfo found;
  // The fields are found, order id and ticks. A found order is what turns the same call from
  // placing into changing.
  found.stop = {true, 41, 100};
  found.target = {true, 42, 200};
  auto move = protection_intent(list, longs, found, true, "60000");
  ASSERT_TRUE(move);
  EXPECT_EQ(move->kind, sdk::IntentKind::ChangeOrder);
  // OrderChange holds id, quantity, price and trigger in that order, and an empty optional marks a
  // value the user didn't change. 60000 is 600000 / 5 = 120000 ticks.
  EXPECT_EQ(move->change, (sdk::OrderChange{41, std::nullopt, std::nullopt, 120000}));
  auto move_target = protection_intent(list, longs, found, false, "70000");
  EXPECT_EQ(move_target->change, (sdk::OrderChange{42, std::nullopt, 140000, std::nullopt}));
  EXPECT_EQ(protection_intent(list, longs, found, true, "64000.25").error(), kTypePrice);
  EXPECT_EQ(protection_intent(list, longs, found, true, "0").error(), kTypePrice);

  // 150 is one and a half lots and passes unchanged: this builder gets no instrument list, so lot
  // rounding has to happen before it.
  EXPECT_EQ(close_part_intent(7, 150).quantity, 150);
  EXPECT_EQ(reverse_intent(7).kind, sdk::IntentKind::ReversePosition);
  EXPECT_EQ(flatten_intent(7).kind, sdk::IntentKind::ClosePosition);
  EXPECT_EQ(cancel_order_intent(9).order_id, 9u);
  EXPECT_EQ(cancel_all_intent().instrument, 0u);
}

TEST(RowActions, ChangeTakesAPriceAndOrASizeAndRefusesEitherBad) {
  const core::Instrument list[] = {instrument(7, 1, 5, 3, 100)};
  struct Case {
    const char* type;
    const char* price;
    const char* size;
    std::optional<sdk::OrderChange> want;
  };
  // A blank field means no change, but both blank is refused. The price goes to trigger for a
  // plain stop and to price for a stop limit. One bad field refuses the whole change, so a good
  // size is never sent without the bad price typed beside it.
  const Case cases[] = {
      {"Limit", "64000.5", "", sdk::OrderChange{5, std::nullopt, 128001, std::nullopt}},
      {"Limit", " ", "0.2", sdk::OrderChange{5, 200, std::nullopt, std::nullopt}},
      {"Limit", "64000.5", "0.2", sdk::OrderChange{5, 200, 128001, std::nullopt}},
      {"Stop", "64000.5", "", sdk::OrderChange{5, std::nullopt, std::nullopt, 128001}},
      {"Stop limit", "64000.5", "", sdk::OrderChange{5, std::nullopt, 128001, std::nullopt}},
      {"Market", "64000.5", "0.2", sdk::OrderChange{5, 200, std::nullopt, std::nullopt}},  // no price field
      {"Market", "", "", std::nullopt},
      {"Limit", "", "", std::nullopt},
      {"Limit", "64000.25", "0.2", std::nullopt},  // off the tick grid, the size good
      {"Limit", "64000.5", "0", std::nullopt},
      {"Limit", "64000.5", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    const OrderRow o = order(5, 7, "Buy", c.type, 1);
    const auto got = change_order_intent(list, o, c.price, c.size);
    if (!c.want) {
      EXPECT_EQ(got.error(), kTypeChange) << c.type << " '" << c.price << "' '" << c.size << "'";
      continue;
    }
    ASSERT_TRUE(got) << c.type << " '" << c.price << "' '" << c.size << "'";
    EXPECT_EQ(got->kind, sdk::IntentKind::ChangeOrder);
    EXPECT_EQ(got->change, *c.want) << c.type << " '" << c.price << "' '" << c.size << "'";
  }
  OrderRow missing = order(5, 9, "Buy", "Limit", 1);
  // The size itself is fine, but without the instrument's decimals it can't be turned into units.
  EXPECT_EQ(change_order_intent(list, missing, "", "1").error(), kTypeChange) << "instrument not in the list";
}

TEST(RowActions, TheTablesTextsAndTheTypedTextsKeptPerPanel) {
  // The limit is inclusive: the column appears at exactly 640.
  EXPECT_FALSE(last_column_shown(639.5f));
  EXPECT_TRUE(last_column_shown(640.0f));
  OrderRow o = order(5, 7, "Buy", "Limit", 1);
  EXPECT_EQ(order_status_text(o), "Waiting");
  o.outside = true;
  EXPECT_EQ(order_status_text(o), "Waiting (placed outside Ostrevo)");

  RowActionTexts texts;
  // The entry comes back by reference and is written in place. Its key is panel, instrument and
  // field number, while a change entry goes by panel and order id.
  texts.field_text_entry(1, 7, 0) = "0.5";
  texts.field_text_entry(1, 7, 1) = "64000";
  texts.change_entry(1, 5).first = "1";
  EXPECT_EQ(texts.field_text_entry(2, 7, 0), "") << "another panel types its own";
  EXPECT_EQ(texts.field_text_entry(1, 8, 0), "") << "another instrument too";
  EXPECT_EQ(texts.change_entry(2, 5).first, "");
  // These are read again after lookups under other keys, which must not have disturbed what was
  // typed.
  EXPECT_EQ(texts.field_text_entry(1, 7, 0), "0.5");
  EXPECT_EQ(texts.field_text_entry(1, 7, 1), "64000");
  EXPECT_EQ(texts.change_entry(1, 5).first, "1");
}

}  // namespace
}  // namespace qx::app
