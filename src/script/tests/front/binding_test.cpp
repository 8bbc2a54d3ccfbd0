// Argument binding and the pure helpers of the call checks.
#include <gtest/gtest.h>

#include "script/front.hpp"
#include "script/sema/calls/binding.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

struct Bound {
  BoundArgs args;
  std::string diags;
};

// Parses `call` as the value of an assignment and binds its arguments.
Bound bind(std::string_view call, std::string_view fn, ParamList params, const KernelSpec* kernel = nullptr) {
  std::string text = "indicator \"B\"\nx = " + std::string(call) + "\n";
  FrontResult r = testing::parse_only(text);  // the call checks are what is tested here
  EXPECT_EQ(r.errors, 0) << testing::dump_diags(r.diagnostics);
  const Expr& e = r.tree.exprs[r.tree.body.at(0).values.at(0)];
  EXPECT_EQ(e.kind, ExprKind::Call);
  // A separate sink holds the binding messages only; the parser's own stay in `r.diagnostics`.
  DiagSink sink;
  Bound b{bind_call_args(sink, r.tree.exprs, fn, e.span, params, e.args, kernel), {}};
  b.diags = testing::dump_diags(finish_diagnostics(std::move(sink), text));
  return b;
}

// Binding goes on after a mistake, and an argument it refuses fills no slot: in `book.wall(side =
// bid, 50)` the late plain 50 is reported and `min_size` still counts as missing. The messages are
// expected in order of position.
TEST(Binding, Messages) {
  struct Case {
    const char* call;
    // The same wrong name can be answered differently: `target` leads to `take_profit` for `buy`,
    // while for `reduce` the message lists what it takes.
    const char* fn;
    const char* diags;
  } cases[] = {
      {"pow(1, 2, 3, 4)", "pow",
       "E018 2:15 [28,29) `pow` takes at most 2 values\nE018 2:18 [31,32) `pow` takes at most 2 values\n"},
      {"book.wall(side = bid, 50)", "book.wall",
       "E018 2:5 [18,43) `book.wall` needs `min_size`: book.wall(bid, 50)\nE018 2:27 [40,42) write named arguments "
       "(x = ...) after the plain ones\n"},
      {"book.wall(bid, 50, min_size = 10)", "book.wall", "E018 2:24 [37,45) `min_size` is given twice\n"},
      {"buy(stoploss = 8 ticks)", "buy",
       "E018 2:9 [22,30) `buy` has no argument `stoploss`. Did you mean `stop_loss`?\n  fix \"Replace with "
       "stop_loss\": [22,30)=\"stop_loss\"\n"},
      {"buy(target = 2)", "buy",
       "E018 2:9 [22,28) `buy` has no argument `target`. Did you mean `take_profit`?\n  fix \"Replace with "
       "take_profit\": [22,28)=\"take_profit\"\n"},
      {"reduce(target = 2)", "reduce",
       "E018 2:5 [18,36) `reduce` needs `size`: reduce(0.01)\nE018 2:12 [25,31) `reduce` has no argument `target`. It "
       "takes: size\n"},
      {"exit(now = 1)", "exit", "E018 2:10 [23,26) `exit` has no argument `now`.\n"},
      {"mix(c = 1, c1 = 1, t = 1)", "mix",
       "E018 2:5 [18,43) `mix` needs `c2`: mix(red, green, 0.5)\nE018 2:9 [22,23) `mix` has no argument `c`. Did "
       "you mean `c1`?\n  fix \"Replace with c1\": [22,23)=\"c1\"\n"},
      {"plot()", "plot", "E018 2:5 [18,24) `plot` needs a value: plot(sma(close, 20), \"Average\", blue)\n"},
      {"clamp(1)", "clamp",
       "E018 2:5 [18,26) `clamp` needs `lo`: clamp(r, 0, 100)\nE018 2:5 [18,26) `clamp` needs `hi`: clamp(r, 0, "
       "100)\n"},
      {"log_text()", "log_text", "E018 2:5 [18,28) `log_text` needs a text\n"},
  };
  for (const Case& c : cases) {
    // A dot in the name marks a feature call, which has its own parameter lookup.
    ParamList p =
        std::string_view(c.fn).find('.') != std::string_view::npos ? feature_params(c.fn) : builtin_params(c.fn);
    Bound b = bind(c.call, c.fn, p);
    EXPECT_EQ(b.diags, c.diags) << c.call;
    // Each row has a message, so `ok` must be false throughout; the next test covers a call that
    // binds.
    EXPECT_EQ(b.args.ok, std::string(c.diags).empty()) << c.call;
  }
}

TEST(Binding, SlotsAndIndicatorLengths) {
  // The plain 2.5 goes to slot 0 and the named `d` to slot 1.
  Bound b = bind("round(2.5, d = 1)", "round", builtin_params("round"));
  EXPECT_TRUE(b.args.ok);
  ASSERT_EQ(b.args.slots.size(), 2u);
  EXPECT_TRUE(b.args.slots[0].given && b.args.slots[1].given);
  EXPECT_TRUE(bound_arg(b.args, builtin_params("round"), "d").has_value());
  EXPECT_FALSE(bound_arg(b.args, builtin_params("round"), "x2").has_value());

  const KernelSpec* sma = kernel_lookup("sma");
  ASSERT_NE(sma, nullptr);
  std::vector<std::string_view> names;
  for (const KernelParam& p : sma->params) names.push_back(p.name);
  // The second value is the number of required parameters; giving the full count makes both
  // omissions in `sma()` errors.
  ParamList p{names, static_cast<uint32_t>(names.size())};
  Bound missing = bind("sma()", "sma", p, sma);
  EXPECT_EQ(missing.diags,
            "E018 2:5 [18,23) `sma` needs a value: sma(close, 20)\nE018 2:5 [18,23) `sma` needs a length: sma(close, "
            "20)\n");
  EXPECT_EQ(missing.args.extra.size(), 0u);
}

TEST(Binding, Helpers) {
  EXPECT_EQ(builtin_params("log").names.size(), 1u);
  EXPECT_EQ(builtin_params("log_text").names[0], "text");
  EXPECT_TRUE(builtin_params("exit").names.empty());
  EXPECT_TRUE(builtin_params("min").names.empty());
  EXPECT_EQ(feature_params("recent.speed").names[0], "within");
  EXPECT_EQ(feature_params("footprint.volume_at").required, 1u);
  EXPECT_EQ(foreign_name("crossover"), "crosses_above");
  // Only whole names are translated: `cross` begins `crossover` but gives nothing.
  EXPECT_EQ(foreign_name("cross"), std::nullopt);
  // `abd` and `abc` are both one letter away from `abx`, so listing `abd` first shows that the
  // order of candidates does not decide. The last argument limits the distance: `qqqq` is four
  // edits from each candidate, beyond 2.
  const std::string_view cands[] = {"abd", "abc", "xyz"};
  EXPECT_EQ(nearest_name("abx", cands, 2), "abc");  // a tie sorts by bytes
  EXPECT_EQ(nearest_name("qqqq", cands, 2), std::nullopt);

  // The unit is chosen to avoid a fraction: 90000 is a minute and a half, so it prints as 90s, and
  // 1500 stays in milliseconds.
  EXPECT_EQ(format_duration_ms(172800000), "2d");
  EXPECT_EQ(format_duration_ms(90000), "90s");
  EXPECT_EQ(format_duration_ms(1500), "1500ms");
  EXPECT_EQ(format_duration_ms(1.5), "1.5ms");
  // The bounds are given in milliseconds but printed in seconds, so 3600000 reads 3600s.
  EXPECT_EQ(feature_rule_text("within", "recent.delta", {FeatureArgKind::DurationMs, 1000, 3600000}),
            "`within` of `recent.delta` is a duration from 1s to 3600s");
  EXPECT_EQ(feature_rule_text("n", "session.naked_pocs", {FeatureArgKind::WholeNumber, 1, 50}),
            "`n` of `session.naked_pocs` is a whole number from 1 to 50");

  struct Clock {
    // One literal below is split in two to end its `\xA0` escape, which would otherwise take the 9
    // as another hex digit.
    const char* text;
    // Minutes since midnight: 9 * 60 + 5 = 545. The top value is 1440 for 24:00, so 24:30 fails,
    // and a huge hour must be refused rather than wrap. Either part may carry a plus sign but
    // needs a digit.
    std::optional<uint32_t> minutes;
  } clocks[] = {{" 9:05 ", 545},
                {"+9:+05", 545},
                {"24:00", 1440},
                {"\xC2\xA0"
                 "9:05\xE3\x80\x80",
                 545},
                {"9", std::nullopt},
                {"9:60", std::nullopt},
                {"25:00", std::nullopt},
                {"24:30", std::nullopt},
                {"-1:00", std::nullopt},
                {"9:5a", std::nullopt},
                {"+:05", std::nullopt},
                {"99999999999:00", std::nullopt}};
  for (const Clock& c : clocks) EXPECT_EQ(parse_clock_time(c.text), c.minutes) << c.text;
  auto r = parse_time_range("13:30 - 20:00");
  ASSERT_TRUE(r);
  // 13 * 60 + 30 = 810, and the end is 20 * 60 = 1200; the blanks around the dash are ignored.
  EXPECT_EQ(r->start, 810u);
  EXPECT_EQ(r->end, 1200u);
  EXPECT_FALSE(parse_time_range("13:30"));

  EXPECT_EQ(importance_level("medium"), 2);
  // Capitals are not folded, so `High` is not a level.
  EXPECT_EQ(importance_level("High"), std::nullopt);

  // A boolean widens to a number, while a color and a number have no common type.
  EXPECT_EQ(unify_fallback_type(ValueKind::Bool, 0, ValueKind::Number, 0), ValueKind::Number);
  EXPECT_EQ(unify_fallback_type(ValueKind::Color, 0, ValueKind::Number, 0), std::nullopt);
  EXPECT_EQ(unify_fallback_type(ValueKind::Number, 0, ValueKind::Na, 0), ValueKind::Number);
  // For items the number after the kind must match as well.
  EXPECT_EQ(unify_fallback_type(ValueKind::Item, 0, ValueKind::Item, 1), std::nullopt);
  // An unknown type absorbs the other side instead of giving no result.
  EXPECT_EQ(unify_fallback_type(ValueKind::Unknown, 0, ValueKind::Color, 0), ValueKind::Unknown);
}

}  // namespace
}  // namespace qx::script
