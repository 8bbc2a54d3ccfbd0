// The checker's declaration phase: what survives duplicate and excess declarations.
#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "script/front.hpp"
#include "script/sema/tables/tables.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

TEST(Checker, DeclarationsKeepTheFirstOfEachName) {
  std::string text = "strategy \"D\" with size = 1\n";
  for (int i = 0; i < 66; i++) text += "input in" + std::to_string(i) + " = 1\n";
  text += "input in3 = 0\nkeep n = 0\nx = 1\nkeep n = 1\nkeep m = 2\ndef sma(x) = x\ndef sma(x) = x\ndef f() = 1\n";
  text += "on trade t:\n    pass\nevery 1s:\n    pass\nif x:\n    keep k = 1\n";
  FrontResult r = front_check(text);
  const CheckedScript& cs = r.checked;
  EXPECT_EQ(cs.kind, ScriptKind::Strategy);
  ASSERT_EQ(cs.input_slots.size(), 64u);
  EXPECT_EQ(cs.input_slots.at("in0"), 0);
  EXPECT_EQ(cs.input_slots.at("in3"), 3);
  EXPECT_EQ(cs.input_slots.at("in63"), 63);
  EXPECT_EQ(cs.input_slots.count("in64"), 0u);
  // n and m first; the keep inside `if` is not declared
  ASSERT_GE(cs.vars.size(), 2u);
  for (const ScriptVar& v : cs.vars) EXPECT_NE(v.name, "k");
  EXPECT_EQ(cs.vars[0].name, "n");
  EXPECT_EQ(cs.vars[1].name, "m");
  EXPECT_EQ(cs.vars[0].scope_kind, ScopeKind::Keep);
  EXPECT_EQ(cs.keep_list, (std::vector<uint32_t>{0, 1}));
  ASSERT_EQ(cs.defs.size(), 2u);  // the first sma, still recorded, and f
  EXPECT_EQ(cs.defs[0].name, "sma");
  EXPECT_EQ(cs.defs[1].name, "f");
  // keep n, x = 1, keep m and the if: the second keep n, inputs, defs and blocks are not body statements
  EXPECT_EQ(cs.body_order, (std::vector<uint64_t>{67, 68, 70, 76}));
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

TEST(Checker, EventAndTimerBlocks) {
  FrontResult r = front_check(
      "strategy \"B\" with size = 1\non trade:\n    pass\non iceberg i:\n    pass\non fill:\n    pass\n"
      "on session_end:\n    pass\nevery 2 * 1.5s - 500ms:\n    pass\nevery (1m):\n    pass\nevery close:\n    pass\n");
  EXPECT_EQ(r.errors, 1) << r.diagnostics.at(0).message;  // only `every close`
  const BlockTables& b = r.checked.blocks;
  ASSERT_EQ(b.handlers.size(), 4u);
  EXPECT_EQ(b.handlers[0].record, "trade");
  EXPECT_EQ(b.handlers[1].record, "i");
  EXPECT_EQ(b.handlers[1].event->name, "iceberg");
  EXPECT_EQ(b.handlers[3].record, std::nullopt);
  EXPECT_EQ(b.handlers[2].stmt, 2u);
  EXPECT_EQ(b.handlers[2].line, 6u);
  EXPECT_TRUE(b.uses_book_events);
  EXPECT_TRUE(b.uses_order_events);
  ASSERT_EQ(b.timers.size(), 3u);
  EXPECT_EQ(b.timers[0].every_ms, 2500);
  EXPECT_EQ(b.timers[1].every_ms, 60000);
  EXPECT_EQ(b.timers[2].every_ms, 1000);  // refused, recorded with one second
  EXPECT_EQ(b.min_every_ms, 1000);
}

// Intervals that name variables or call functions are decided by their typed
// value: a constant duration runs at that interval; anything else (an input
// too) is refused and recorded with one second, never run silently at it.
TEST(Checker, TimerIntervalsFromNamesAndCalls) {
  FrontResult r = front_check(
      "indicator \"T\"\ninput d = 5s\nstep = 3\nevery step * 1s:\n    pass\nevery max(2s, 3s) + 1s:\n    pass\n"
      "every d:\n    pass\n");
  ASSERT_EQ(r.errors, 1);
  EXPECT_EQ(r.diagnostics.at(0).message, "write a duration, e.g. every 5s");
  const BlockTables& b = r.checked.blocks;
  ASSERT_EQ(b.timers.size(), 3u);
  EXPECT_EQ(b.timers[0].every_ms, 3000);
  EXPECT_EQ(b.timers[1].every_ms, 4000);
  EXPECT_EQ(b.timers[2].every_ms, 1000);
  EXPECT_EQ(b.min_every_ms, 1000);
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

TEST(Checker, HeaderOptionsAreRecorded) {
  FrontResult r = front_check(
      "strategy \"My \\\"S\\\"\" with size = qty, lookback = 20000, pane = \"Volume\", allow = both, "
      "latency = 2ms, size = 3\ninput qty = 2, \"Quantity\", min = 1\n");
  ASSERT_EQ(r.errors, 1);  // the second size
  const HeaderInfo& h = r.checked.header;
  EXPECT_EQ(h.name, "My \"S\"");
  EXPECT_EQ(h.lookback, 20000u);
  EXPECT_EQ(h.update, UpdateMode::BarClose);
  ASSERT_EQ(h.options.size(), 5u);
  EXPECT_EQ(h.options[0].origin, ScriptOption::Origin::Input);
  EXPECT_EQ(h.options[0].input, 0);
  EXPECT_EQ(h.options[2].origin, ScriptOption::Origin::PaneText);
  EXPECT_EQ(h.options[2].text, "Volume");
  EXPECT_EQ(h.options[3].origin, ScriptOption::Origin::Choice);
  EXPECT_EQ(h.options[3].text, "both");
  EXPECT_EQ(h.options[4].number, 2.0);

  // Defaults: an indicator runs on every trade, a strategy at bar close; lookback 500.
  EXPECT_EQ(front_check("indicator \"I\"\n").checked.header.update, UpdateMode::EveryTrade);
  EXPECT_EQ(front_check("strategy \"S\"\n").checked.header.update, UpdateMode::BarClose);
  EXPECT_EQ(front_check("indicator \"I\" with update = bar_close\n").checked.header.update, UpdateMode::BarClose);
  EXPECT_EQ(front_check("indicator \"I\" with lookback = 0\n").checked.header.lookback, 500u);
  EXPECT_EQ(front_check("x = 1\n").checked.header.lookback, 500u);
}

// A script and the code and message of each diagnostic it gets, in order.
struct MessageCase {
  const char* text;
  const char* want;
};

void expect_messages(std::span<const MessageCase> cases) {
  for (const MessageCase& c : cases) {
    FrontResult r = front_check(c.text);
    std::string got;
    for (const Diagnostic& d : r.diagnostics) got += std::string(d.code) + " " + d.message + "\n";
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// The script name and the header's values are typed before they are judged: a
// misspelt name gets its own message with the suggestion, and a value whose
// typing failed is not refused a second time.
TEST(Checker, HeaderValuesAreTypedFirst) {
  const MessageCase cases[] = {
      {"indicator \"A\" with lookback = clse\nplot(close)\n", "E020 unknown name `clse`. Did you mean `close`?\n"},
      {"strategy \"S\" with size = foo\nbuy()\n", "E020 unknown name `foo`. Did you mean `low`?\n"},
      {"indicator \"A {foo}\"\nplot(close)\n",
       "E019 the script name must be a constant text (no {…})\nE020 unknown name `foo`. Did you mean `low`?\n"},
      {"indicator \"A\" with big_size = close\nplot(close)\n",
       "E012 `big_size` must be a constant or the name of an input\n"},
      {"indicator \"A\" with big_size = 2, lookback = 300\nplot(close)\n", ""},
  };
  expect_messages(cases);
  EXPECT_EQ(front_check("indicator \"A\" with lookback = clse\n").checked.header.options.size(), 0u);
  EXPECT_EQ(front_check("indicator \"A\" with big_size = 2, lookback = 300\n").checked.header.lookback, 300u);
}

// The header's values and an input's default and bounds fold as any other
// expression does: a remainder, true counted as 1, a comparison, a distance in
// points, a folded call; a division by zero is na, not an infinity.
TEST(Checker, DeclarationValuesFoldLikeExpressions) {
  const MessageCase cases[] = {
      {"strategy \"S\" with size = 10 / 0\nbuy()\n", "E018 the order size must be above 0\n"},
      {"strategy \"S\" with size = 10 % 0\nbuy()\n", "E018 the order size must be above 0\n"},
      {"strategy \"S\" with size = 7 % 2\nbuy()\n", ""},
      {"strategy \"S\" with size = round(2.5)\nbuy()\n", ""},
      {"indicator \"A\" with lookback = 1 + true\nplot(close)\n", ""},
      {"indicator \"A\" with history_bars = 5 points\nplot(close)\n", ""},
      {"indicator \"A\" with lookback = 2 ** 3\nplot(close)\n",
       "E012 `lookback` must be a constant or the name of an input\n"},
      {"indicator \"A\"\ninput n = 10 % 3\ninput b = 1 < 2\ninput m = 5, min = 1 + true\nplot(close)\n", ""},
      {"indicator \"A\"\ninput n = 2 ** 3\nplot(close)\n",
       "E012 an input's default must be a constant: a number, true/false, a color, a text, a duration or a source "
       "like close\n"},
  };
  expect_messages(cases);
  EXPECT_EQ(front_check("strategy \"S\" with size = 7 % 2\nbuy()\n").checked.header.options.at(0).number, 1.0);
  EXPECT_EQ(front_check("indicator \"A\" with lookback = 1 + true\n").checked.header.lookback, 2u);
  const FrontResult in =
      front_check("indicator \"A\"\ninput n = 10 % 3\ninput b = 1 < 2\ninput m = 5, min = 1 + true\n");
  ASSERT_EQ(in.checked.inputs.size(), 3u);
  EXPECT_EQ(in.checked.inputs[0].default_value, 1.0);
  EXPECT_EQ(in.checked.inputs[1].kind, InputKind::Bool);
  EXPECT_EQ(in.checked.inputs[1].default_value, 1.0);
  EXPECT_EQ(in.checked.inputs[2].min, 2.0);
  EXPECT_TRUE(std::isnan(front_check("indicator \"A\"\ninput k = 10 / 0\n").checked.inputs.at(0).default_value));
}

// The keyword `na` is no constant: a value option other than the size refuses it as
// it refuses any other non-constant, while a folded not-a-number is a number that is
// not positive.
TEST(Checker, HeaderNaIsNoConstant) {
  const MessageCase cases[] = {
      {"indicator \"A\" with big_size = na\nplot(close)\n",
       "E012 `big_size` must be a constant or the name of an input\n"},
      {"indicator \"A\" with lookback = na\nplot(close)\n",
       "E012 `lookback` must be a constant or the name of an input\n"},
      {"indicator \"A\" with big_size = na + 0\nplot(close)\n", "E018 `big_size` must be a positive number\n"},
      {"strategy \"S\" with size = na\nbuy()\n", "E018 the order size must be above 0\n"},
      {"indicator \"A\" with edition = na\nplot(close)\n", "E018 this compiler knows edition 1\n"},
  };
  expect_messages(cases);
  EXPECT_EQ(front_check("indicator \"A\" with big_size = na\n").checked.header.options.size(), 0u);
}

// An order size taken from an input names the offending default or min as the
// language writes a number: na, a zero without a sign, plain decimals.
TEST(Checker, SizeFromInputNamesItsNumberAsTheLanguageWritesIt) {
  const MessageCase cases[] = {
      {"strategy \"S\" with size = k\ninput k = 10 / 0\nbuy()\n",
       "E018 the order size can be na (input `k`); it must be above 0: give the input a min above 0\n"},
      {"strategy \"S\" with size = k\ninput k = -0\nbuy()\n",
       "E018 the order size can be 0 (input `k`); it must be above 0: give the input a min above 0\n"},
      {"strategy \"S\" with size = k\ninput k = 5, min = -1e20\nbuy()\n",
       "E018 the order size can be -100000000000000000000 (input `k`); it must be above 0: give the input a min above "
       "0\n"},
      {"strategy \"S\" with size = k\ninput k = 5, min = -0.000001\nbuy()\n",
       "E018 the order size can be -0.000001 (input `k`); it must be above 0: give the input a min above 0\n"},
      {"strategy \"S\" with size = k\ninput k = 0.25, min = 0\nbuy()\n",
       "E018 the order size can be 0 (input `k`); it must be above 0: give the input a min above 0\n"},
  };
  expect_messages(cases);
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

// Full-size scripts of the shapes that would make a careless checker slow
// (many keeps changed in many places, long taint chains, many blocks): each
// checks to completion with a bounded number of messages.
TEST(Checker, LargeScriptsCheckInOnePass) {
  std::string keeps = "indicator \"K\"\n", taint = "strategy \"T\" with size = 1\nx0 = event.at(bar, by = time)\n",
              blocks = "indicator \"B\"\n";
  for (int i = 0; keeps.size() < 60000; i++) {
    std::string n = "k" + std::to_string(i);
    keeps += "keep " + n + " = 0\n" + n + " += 1\non trade:\n    " + n + " += 1\n";
  }
  for (int i = 1; taint.size() < 60000; i++)
    taint +=
        "x" + std::to_string(i) + " = x" + std::to_string(i - 1) + " + 1\nif x" + std::to_string(i) + ":\n    pass\n";
  for (int i = 0; blocks.size() < 60000; i++) blocks += i % 2 ? "on trade:\n    pass\n" : "every 1s:\n    pass\n";
  for (const std::string* t : {&keeps, &taint}) {
    ASSERT_LE(t->size(), kMaxScriptBytes);
    FrontResult r = front_check(*t);
    EXPECT_GT(r.errors, 1000);
    EXPECT_EQ(r.diagnostics.size(), kMaxDiagnostics + 1);  // the limit, then the closing note
  }
  FrontResult r = front_check(blocks);
  ASSERT_EQ(r.diagnostics.size(), 2u);  // each block limit once
  EXPECT_EQ(r.diagnostics[0].message, "at most 8 every blocks");
  EXPECT_EQ(r.diagnostics[1].message, "at most 16 event blocks");
  EXPECT_EQ(r.checked.blocks.handlers.size(), kMaxHandlers);
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

TEST(Checker, InputRecords) {
  FrontResult r = front_check(
      "indicator \"I\"\ninput len = 14, \"Length\", min = 1, max = 200\ninput src = close\ninput t = 5s\n"
      "input c = red, group = \"Look\"\ninput mode = \"fade\", options = [\"trend\", \"fade\"]\ninput len = 3\n"
      "input flag = true\n");
  ASSERT_EQ(r.errors, 1);  // the second `len`
  const std::vector<ScriptInput>& in = r.checked.inputs;
  ASSERT_EQ(in.size(), 6u);
  EXPECT_EQ(in[0].label, "Length");
  EXPECT_EQ(in[0].min, 1.0);
  EXPECT_EQ(in[0].max, 200.0);
  EXPECT_EQ(in[0].default_value, 14.0);
  EXPECT_EQ(in[0].line, 2u);
  EXPECT_EQ(in[1].kind, InputKind::Source);
  EXPECT_EQ(in[1].default_value, 3.0);
  EXPECT_EQ(in[1].unit, 1);  // price
  EXPECT_EQ(in[1].label, "src");
  EXPECT_EQ(in[2].kind, InputKind::Duration);
  EXPECT_EQ(in[2].default_value, 5000.0);
  EXPECT_EQ(in[3].kind, InputKind::Color);
  EXPECT_EQ(in[3].default_value, static_cast<double>(named_const_lookup("red")->color));
  EXPECT_EQ(in[3].group, "Look");
  EXPECT_EQ(in[4].kind, InputKind::Text);
  EXPECT_EQ(in[4].options, (std::vector<std::string>{"trend", "fade"}));
  EXPECT_EQ(in[4].default_value, 1.0);
  EXPECT_EQ(in[5].kind, InputKind::Bool);
  EXPECT_EQ(in[5].name, "flag");
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

// What the lowering and the manifest read of order calls: one record per call
// with its action, tag number, bracket units and line; tags numbered by first
// use across the script; a plan per call.
TEST(Checker, OrderCallRecords) {
  const std::string text =
      "strategy \"T\"\n"
      "buy(tag = \"a\", stop_loss = 10s, take_profit = 1 percent)\n"
      "cancel(\"b\")\n"
      "sell(1, tag = \"a\", stop_loss = 8 ticks, trail = 2)\n"
      "exit()\n"
      "x = risk_size(50, 8 ticks)\n";
  FrontResult r = front_check(text);
  const CheckedScript& cs = r.checked;
  EXPECT_EQ(cs.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(cs.order_calls.size(), 4u);
  const OrderCallRecord& buy = cs.order_calls[0];
  EXPECT_EQ(buy.action, 4u);
  EXPECT_EQ(buy.tag, 1u);
  EXPECT_EQ(buy.bracket_units, 3u | (2u << 2));  // a duration counts as "other", percent is 2
  EXPECT_EQ(buy.line, 2u);
  EXPECT_EQ(cs.order_calls[1].action, 6u);
  EXPECT_EQ(cs.order_calls[1].tag, 2u);
  EXPECT_EQ(cs.order_calls[2].action, 5u);
  EXPECT_EQ(cs.order_calls[2].tag, 1u);
  EXPECT_EQ(cs.order_calls[2].bracket_units, 3u << 4);  // the plain-number trail
  EXPECT_EQ(cs.order_calls[3].action, 3u);
  EXPECT_EQ(cs.order_calls[3].line, 5u);
  EXPECT_TRUE(cs.places_orders);
  EXPECT_TRUE(cs.default_size);  // buy() without a size and no header size
  size_t order_plans = 0, builtin_plans = 0;
  for (const auto& [key, plan] : cs.plans) {
    if (plan.kind == CallPlan::Kind::OrderCall) {
      order_plans++;
      ASSERT_LT(plan.index, cs.order_calls.size());
    }
    builtin_plans += plan.kind == CallPlan::Kind::Builtin;
  }
  EXPECT_EQ(order_plans, 4u);
  EXPECT_GE(builtin_plans, 1u);  // risk_size
  // The pass model keeps one record per call, not one per pass.
  EXPECT_GE(cs.passes, 1u);

  FrontResult sized = front_check("strategy \"T\" with size = 1\nbuy()\n");
  EXPECT_FALSE(sized.checked.default_size);
  FrontResult none = front_check("indicator \"I\"\nx = risk_size(50, 8 ticks)\nplot(x)\n");
  EXPECT_FALSE(none.checked.places_orders);
  EXPECT_EQ(none.errors, 0);
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

std::string filter_text(const std::vector<HandlerFilter>& fs) {
  std::string s;
  for (const HandlerFilter& f : fs) {
    if (!s.empty()) s += "; ";
    s +=
        f.field + " " + f.op + " " + (f.from_input ? "input " + std::to_string(f.input) : std::to_string(int(f.value)));
  }
  return s;
}

// `where` conditions become the terms the host tests before running a block.
TEST(Checker, WhereConditionsGiveFilterTerms) {
  struct Case {
    const char* where;
    const char* want;
  };
  const Case cases[] = {
      {"on trade where trade.size >= 10 and trade.is_buy:", "size >= 10; is_buy == 1"},
      {"on trade t where t.size >= 10 and t.is_buy:", "size >= 10; is_buy == 1"},
      {"on trade where 10 <= trade.size:", "size >= 10"},
      {"on trade where trade.price == close:", ""},
      {"on trade where trade.size > n:", "size > input 0"},
      {"on trade where trade.size > close:", ""},
      {"on trade where not trade.is_sell:", "is_sell == 0"},
      {"on trade where 1 < trade.size < 5:", "size > 1; size < 5"},
      {"on fill where fill.tag == \"absorb\":", "tag == 2"},
      {"on fill where fill.tag == \"never\":", "tag == -1"},
      {"on fill where fill.tag == \"\":", "tag == 0"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("strategy \"F\" with size = 1\ninput n = 3, \"N\"\nbuy(tag = \"a\")\n") + c.where +
                       "\n    pass\ndef later():\n    sell(tag = \"absorb\")\nlater()\n";
    FrontResult r = front_check(text);
    ASSERT_EQ(r.checked.blocks.handlers.size(), 1u) << c.where;
    EXPECT_EQ(filter_text(r.checked.blocks.handlers[0].filters), c.want) << c.where;
  }
}

// A tag that only a block written further down places still names its order:
// the filter of an earlier block gets the tag's number, not "unknown".
TEST(Checker, WhereTagsPlacedByALaterBlockKeepTheirNumber) {
  FrontResult r = front_check(
      "strategy \"F\" with size = 1\nbuy(tag = \"a\")\non fill where fill.tag == \"late\":\n    pass\n"
      "every 1s:\n    sell(tag = \"late\")\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  ASSERT_EQ(r.checked.blocks.handlers.size(), 1u);
  EXPECT_EQ(filter_text(r.checked.blocks.handlers[0].filters), "tag == 2");
  EXPECT_EQ(r.checked.tags, (std::vector<std::string>{"a", "late"}));
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

// Reading a zone's state asks the host for the state and end price of every
// zone and ray; reading only its bounds asks for nothing.
TEST(Checker, ZoneStateReadsAddHostLookups) {
  const std::string head = "indicator \"Z\"\nz = zone(low, high)\nw = zone(low - 1, high + 1)\nr = ray(close)\n";
  FrontResult reads = front_check(head + "plot(z.touched ? 1 : 0)\nplot(r.price)\n");
  EXPECT_EQ(reads.errors, 0) << testing::dump_diags(reads.diagnostics);
  EXPECT_TRUE(reads.checked.reads_zone_state);
  std::string got;
  for (const PriceLookup& q : reads.checked.price_queries) {
    EXPECT_EQ(q.kind, PriceLookup::Kind::ZoneState);
    EXPECT_EQ(q.window.kind, FlowValue::Kind::None);
    got += q.source + " " + std::to_string(q.zone) + " " + q.field + " " + q.name + "\n";
  }
  EXPECT_EQ(got,
            "zone 0 state zone.state\nzone 0 end_price zone.end_price\n"
            "zone 1 state zone.state\nzone 1 end_price zone.end_price\n"
            "ray 0 state zone.state\nray 0 end_price zone.end_price\n");

  FrontResult bounds = front_check(head + "plot(z.lo)\n");
  EXPECT_TRUE(bounds.checked.reads_zone_fields);
  EXPECT_FALSE(bounds.checked.reads_zone_state);
  EXPECT_TRUE(bounds.checked.price_queries.empty());
}

// Each indicator call knows the top-level statement it stands in, so calls
// that may be skipped can be caught up statement by statement.
TEST(Checker, IndicatorCallsKnowTheirStatement) {
  FrontResult r = front_check(
      "indicator \"K\"\ndef f(x):\n    return sma(x, 3)\na = ema(close, 5)\nif close > open:\n    b = rsi(close, 14)\n"
      "plot(f(close))\nevery 1s:\n    c = ema(close, 3)\n    d = sma(close, 4)\n");
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  std::string got;
  for (const IndicatorCall& ic : r.checked.indicator_calls)
    got += std::to_string(int(ic.block)) + "/" + std::to_string(ic.block_index) + "/" + std::to_string(ic.statement) +
           (ic.in_branch ? " skip" : "") + "\n";
  // bar: ema at 0, rsi in the if at 1, sma through f at 2; the every block's calls at 0 and 1
  EXPECT_EQ(got, "0/0/0\n0/0/1 skip\n0/0/2 skip\n2/0/0\n2/0/1\n");
}

}  // namespace
}  // namespace qx::script

namespace qx::script {
namespace {

// One past each drawing limit gives exactly one message, however far past.
TEST(Checker, DrawingLimitsReportOnce) {
  struct Case {
    const char* line;
    int count;
    const char* message;
  };
  const Case cases[] = {
      {"plot(close)\n", 33, "at most 32 plots"},
      {"level(1)\n", 18, "at most 16 levels"},
      {"shade(p, q)\n", 10, "at most 8 shades"},
      {"mark(close > open)\n", 34, "at most 32 mark calls"},
  };
  for (const Case& c : cases) {
    std::string text = "indicator \"L\"\np = plot(open)\nq = plot(high)\n";
    for (int i = 0; i < c.count; i++) text += c.line;
    FrontResult r = front_check(text);
    int hits = 0;
    for (const Diagnostic& d : r.diagnostics) hits += d.message == c.message && d.code_text() == "E015";
    EXPECT_EQ(hits, 1) << c.line << testing::dump_diags(r.diagnostics);
  }
}

}  // namespace
}  // namespace qx::script
