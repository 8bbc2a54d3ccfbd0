// A strategy's inputs from its manifest, and the form rebuilt after a
// recompile: values carry over by name and kind only, inside the new bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/tester/tester_inputs.hpp"
#include "backtest/tests/recorded_day.hpp"

namespace qx::app {
namespace {

core::JsonValue parse(const std::string& text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : core::JsonValue::null();
}

TEST(TesterInputs, TheManifestsInputsAreReadWithTheirFallbacks) {
  struct Case {
    const char* inputs;  // the manifest's "inputs" member
    size_t count;
    uint64_t index;  // of the last entry
    InputKind kind;
    const char* name;
    const char* label;
    double default_value;
    bool has_min;
    size_t options;
    const char* unit;
  };
  const Case cases[] = {
      {R"({})", 0, 0, InputKind::Number, "", "", 0, false, 0, ""},
      {R"([{"i":3.0,"name":"a","type":"bool","default":1}])", 1, 3, InputKind::Bool, "a", "a", 1, false, 0, ""},
      {R"([{"i":3.5,"name":"a","label":"","type":"TEXT"}])", 1, 0, InputKind::Number, "a", "a", 0, false, 0, ""},
      {R"([{"i":-1},{"i":4096,"type":3}])", 2, 1, InputKind::Number, "", "", 0, false, 0, ""},
      {R"([{"i":0,"name":"c","label":"Choice","type":"text","options":["x",2,"y"]}])", 1, 0, InputKind::Choice, "c",
       "Choice", 0, false, 2, ""},
      {R"([{"type":"text"}])", 1, 0, InputKind::Choice, "", "", 0, false, 0, ""},
      {R"([{"name":"d","type":"duration","default":1e999,"min":"5","unit":"none"}])", 1, 0, InputKind::Duration, "d",
       "d", 0, false, 0, ""},
      {R"([{"name":"n","default":7,"min":2,"max":9,"unit":"ticks"}])", 1, 0, InputKind::Number, "n", "n", 7, true, 0,
       "ticks"},
      {R"([7,{"name":"s","type":"source"}])", 2, 1, InputKind::Source, "s", "s", 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    const auto entries = inputs_from_manifest(parse(std::string(R"({"inputs":)") + c.inputs + "}"));
    ASSERT_EQ(entries.size(), c.count);
    if (c.count == 0) continue;
    const InputEntry& e = entries.back();
    EXPECT_EQ(e.index, c.index);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.default_value, c.default_value);
    EXPECT_EQ(e.min.has_value(), c.has_min);
    EXPECT_EQ(e.options.size(), c.options);
    EXPECT_EQ(e.unit, c.unit);
  }
  EXPECT_TRUE(inputs_from_manifest(core::JsonValue::array()).empty());
  std::string many = R"({"inputs":[)";
  for (int i = 0; i < 5000; i++) many += i ? ",{}" : "{}";
  EXPECT_EQ(inputs_from_manifest(parse(many + "]}")).size(), kMaxInputs);
}

// The old form: fast = 120 (a sweep on it), slow = 25, mode = 1 as a Choice, on = 1.
InputsForm old_form() {
  InputsForm f;
  f.entries = inputs_from_manifest(parse(R"({"inputs":[
      {"i":0,"name":"fast","type":"number","default":9,"min":1,"max":200},
      {"i":1,"name":"slow","type":"number","default":21},
      {"i":2,"name":"mode","type":"text","options":["a","b"],"default":0},
      {"i":3,"name":"on","type":"bool","default":0}]})"));
  inputs_reset_to_defaults(f);
  f.values = {120, 25, 1, 1};
  f.sweeps[0] = SweepRange{10, 10, 100};
  return f;
}

TEST(TesterInputs, AFreshFormHoldsEveryInputAtItsDefaultWithoutRanges) {
  // Indices need not follow the order: values are stored by index, gaps hold 0.
  const InputsForm form = new_inputs_form(parse(R"({"inputs":[
      {"i":3,"name":"fast","type":"number","default":9,"min":1,"max":200},
      {"i":0,"name":"on","type":"bool","default":1},
      {"i":1,"name":"mode","type":"text","options":["a","b","c"],"default":2}]})"));
  ASSERT_EQ(form.entries.size(), 3u);
  EXPECT_EQ(form.entries[0].name, "fast");
  EXPECT_EQ(form.values, (std::vector<double>{1, 2, 0, 9}));
  EXPECT_EQ(form.sweeps, (std::vector<std::optional<SweepRange>>(3)));
  EXPECT_TRUE(new_inputs_form(core::JsonValue::object()).entries.empty());
}

TEST(TesterInputs, ARebuildKeepsTheValuesWhoseNameStillMatches) {
  // The recompiled strategy: fast narrowed to 50 and moved, slow renamed,
  // mode now a number, on unchanged, a new input, and a second "on" that the
  // first of that name shadows.
  const InputsForm form = inputs_rebuilt(old_form(), parse(R"({"inputs":[
      {"i":0,"name":"on","type":"bool","default":0},
      {"i":1,"name":"fast","type":"number","default":9,"min":1,"max":50},
      {"i":2,"name":"slower","type":"number","default":30},
      {"i":3,"name":"mode","type":"number","default":4},
      {"i":4,"name":"new","type":"number","default":-2},
      {"i":5,"name":"on","type":"number","default":7}]})"));
  struct Case {
    const char* name;
    double value;
  };
  const Case cases[] = {
      {"on", 1},       // same name, at its new place
      {"fast", 50},    // held inside its new bounds; its range starts afresh
      {"slower", 30},  // renamed: its default
      {"mode", 1},     // another kind under the same name still takes the value
      {"new", -2},     // a new input: its default
      {"on", 7},       // only the first input of a name takes its value
  };
  ASSERT_EQ(form.entries.size(), std::size(cases));
  ASSERT_EQ(form.values.size(), 6u);
  ASSERT_EQ(form.sweeps.size(), 6u);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(form.entries[i].name, cases[i].name);
    EXPECT_EQ(form.values[form.entries[i].index], cases[i].value);
    EXPECT_FALSE(form.sweeps[i].has_value());
  }
  // A number value that lands on a choice is held to its options.
  InputsForm choice = inputs_rebuilt(old_form(), parse(R"({"inputs":[
      {"i":0,"name":"fast","type":"text","options":["x","y","z"],"default":0}]})"));
  EXPECT_EQ(choice.values, (std::vector<double>{2}));
  // A strategy without inputs any more gives an empty form.
  const InputsForm none = inputs_rebuilt(old_form(), parse(R"({"inputs":[]})"));
  EXPECT_TRUE(none.entries.empty());
  EXPECT_TRUE(none.values.empty());
}

// The manifests the compiler writes: a recompile that narrows one input and renames another.
// Values typed by name go in before a waiting saved inputs text, which so has
// the last word; both queues are emptied.
TEST(TesterInputs, QueuedValuesGoInBeforeAWaitingSavedInputsText) {
  struct Case {
    std::vector<std::pair<std::string, double>> values;
    std::optional<std::string> text;
    std::vector<double> want;
  };
  const Case cases[] = {
      {{{"fast", 30}, {"slow", 40}}, "fast=50\n", {50, 40}},
      {{{"fast", 30}}, std::nullopt, {30, 21}},
      {{}, "slow=22\n", {9, 22}},
  };
  for (const Case& c : cases) {
    InputsForm form = new_inputs_form(parse(R"({"inputs":[
        {"i":0,"name":"fast","type":"number","default":9,"min":1,"max":200},
        {"i":1,"name":"slow","type":"number","default":21}]})"));
    auto values = c.values;
    auto text = c.text;
    inputs_take_queued(form, values, text);
    EXPECT_EQ(form.values, c.want) << c.text.value_or("no text");
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(text);
  }
}

TEST(TesterInputs, ARecompiledStrategysInputsFollowItsNewManifest) {
  using backtest::testing::compile;
  auto v1 = compile(
      "strategy \"In\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = 200\ninput slow = 21, \"Slow\"\n"
      "if close > 0:\n    buy()\n");
  auto v2 = compile(
      "strategy \"In\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = 50\ninput slower = 30, \"Slower\"\n"
      "if close > 0:\n    buy()\n");
  ASSERT_TRUE(v1 && v2);
  InputsForm form;
  form.entries = inputs_from_manifest(v1->manifest_json);
  inputs_reset_to_defaults(form);
  ASSERT_EQ(form.entries.size(), 2u);
  EXPECT_EQ(form.entries[0].label, "Fast");
  EXPECT_EQ(form.entries[0].max, 200.0);
  EXPECT_EQ(form.values, (std::vector<double>{9, 21}));
  form.values = {120, 25};
  form = inputs_rebuilt(form, v2->manifest_json);
  ASSERT_EQ(form.entries.size(), 2u);
  EXPECT_EQ(form.entries[1].name, "slower");
  EXPECT_EQ(form.values, (std::vector<double>{50, 30}));
}

TEST(TesterInputs, TheNextRunTakesNewInputsOnlyWhileNoRunIsGoing) {
  InputsForm form;
  form.entries = inputs_from_manifest(parse(R"({"inputs":[{"name":"a","default":2},{"name":"b","default":3}]})"));
  inputs_reset_to_defaults(form);
  form.values[0] = 5.5;
  form.sweeps[1] = SweepRange{1, 0.5, 9};
  struct Case {
    uint32_t candle;
    uint32_t stored;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{86400, 86400}, Case{100000, 86400}, Case{4294967295u, 86400}}) {
    SCOPED_TRACE(c.candle);
    NextRunInputs next;
    ASSERT_TRUE(tester_apply_run_inputs(false, next, form, RunCommonValues{}, c.candle).has_value());
    EXPECT_EQ(next.candle_seconds, c.stored);
    EXPECT_EQ(next.inputs.values, form.values);
    EXPECT_EQ(next.inputs.sweeps, form.sweeps);
    ASSERT_EQ(next.inputs.entries.size(), 2u);
  }
  // A run going keeps what it started with, candle length included.
  NextRunInputs next;
  ASSERT_TRUE(tester_apply_run_inputs(false, next, form, RunCommonValues{2.5, 1, false}, 30).has_value());
  InputsForm other = form;
  inputs_reset_to_defaults(other);
  const auto refused = tester_apply_run_inputs(true, next, other, RunCommonValues{}, 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kRunGoingInputsRefusal);
  EXPECT_EQ(next.candle_seconds, 30u);
  EXPECT_EQ(next.inputs.values, form.values);
  EXPECT_EQ(next.inputs.sweeps, form.sweeps);
  EXPECT_EQ(next.common, (RunCommonValues{2.5, 1, false}));
}

TEST(TesterInputs, TypedValuesAreHeldToTheirInputsKinds) {
  InputsForm f;
  const auto add = [&](std::string name, InputKind kind, double def, std::optional<double> min,
                       std::optional<double> max, size_t options) {
    InputEntry e;
    e.index = f.values.size();
    e.name = std::move(name);
    e.kind = kind;
    e.default_value = def;
    e.min = min;
    e.max = max;
    for (size_t i = 0; i < options; ++i) e.options.push_back("o" + std::to_string(i));
    f.entries.push_back(e);
    f.values.push_back(def);
  };
  add("len", InputKind::Number, 14, 2, 50, 0);
  add("mode", InputKind::Choice, 1, std::nullopt, std::nullopt, 3);
  add("empty", InputKind::Choice, 0, std::nullopt, std::nullopt, 0);
  add("on", InputKind::Bool, 1, std::nullopt, std::nullopt, 0);
  add("src", InputKind::Source, 3, std::nullopt, std::nullopt, 0);
  add("free", InputKind::Number, 0.5, std::nullopt, std::nullopt, 0);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double typed;
    size_t slot;
    double stored;
  };
  const Case cases[] = {
      {"len", 7.25, 0, 7.25}, {"len", 1, 0, 2},    {"len", 99, 0, 50},      {"len", inf, 0, 14},   {"mode", 7.6, 1, 2},
      {"mode", -3, 1, 0},     {"mode", 0.6, 1, 1}, {"empty", 5, 2, 0},      {"on", 0, 3, 0},       {"on", -0.2, 3, 1},
      {"src", 12.7, 4, 10},   {"src", 4.4, 4, 4},  {"free", -1e9, 5, -1e9}, {"free", NAN, 5, 0.5},
  };
  for (const Case& c : cases) {
    InputsForm g = f;
    tester_apply_input_values(g, {{c.name, c.typed}});
    EXPECT_EQ(g.values[c.slot], c.stored) << c.name << "=" << c.typed;
  }
  // An unknown name, and an input whose slot lies outside the values, change nothing.
  InputsForm g = f;
  g.entries[0].index = 99;
  tester_apply_input_values(g, {{"nothing", 3}, {"len", 30}});
  EXPECT_EQ(g.values, f.values);
}

}  // namespace
}  // namespace qx::app
