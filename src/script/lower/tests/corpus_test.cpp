// The lowering's corpus: each script compiles to a module that wabt accepts
// with the strict feature set, our host loads and probes, and that writes the
// same out-buffer bytes under our host and under Node's WebAssembly over the
// same bars. A few scripts also check the values against figures worked out
// by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "script/abi/abi.hpp"
#include "script/abi/ctx.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "testdata.hpp"
#include "wasm/instance.hpp"
#include "wasm/module.hpp"

namespace qx::script::lower {
namespace {

using namespace harness;

// Bars that go up, down, stay flat (high == low) and repeat a forming call.
const Bar kBars[] = {
    {2, 100, 102, 99, 101, 10},          {1, 101, 103, 100, 102.5, 4}, {1, 101, 104, 100, 103, 6, 1},
    {2, 101, 104, 100, 103.25, 12, 4},   {2, 103, 103, 103, 103, 0},   {3, 103, 105, 98.5, 99, 30, 1},
    {2, 99, 99.25, 95, 95.125, 7, 2048}, {2, 95, 96, 94, 96, 1e6},
};
constexpr double kTick = 0.25;
// The event record of every event call: price, size, time, side (1 buy).
const double kEvent[] = {101.5, 7, 1000, 1};

// Every form the lowering accepts so far, each at least once (testdata/corpus).
const std::vector<testdata::CorpusScript>& corpus_scripts() {
  static const std::vector<testdata::CorpusScript> scripts = testdata::read_corpus("corpus");
  return scripts;
}

// The host's answers: query q at price p is 1000 q + p.
struct Lookups : wasm::ScriptHooks {
  double at_price(int32_t query, double price) override { return 1000.0 * query + price; }
  wasm::SeqPage seq(int32_t, int32_t, std::span<uint8_t>, uint32_t) override { return {}; }
};

// Each call as "status hex"; a call that ends with a status other than 0 ends the run.
std::string run_host(const Compiled& c, std::vector<std::string>* texts = nullptr) {
  auto loaded = wasm::load_script_module(c.bytes);
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : wasm::script_load_error_text(loaded.error()));
  if (!loaded) return "";
  auto inst = wasm::create_script_instance(*loaded, wasm::kStrategyLimits, input_defaults(c.front.checked));
  EXPECT_TRUE(inst.has_value());
  if (!inst) return "";
  wasm::ScriptInstance& in = **inst;
  std::string out;
  if (!in.script_call(wasm::call_init(), nullptr)) return "init failed\n";
  for (const Bar& b : kBars) {
    put_bar(in, b, kTick);
    Lookups hooks;
    // The bar call, then one event for the first `on` block and one tick of the first `every` block.
    std::vector<wasm::CallWord> calls = {wasm::call_bar(uint32_t(b.phase))};
    if (!c.front.checked.blocks.handlers.empty()) calls.push_back(wasm::call_event(0));
    if (!c.front.checked.blocks.timers.empty()) calls.push_back(wasm::call_timer(0));
    for (size_t n = 0; n < calls.size(); n++) {
      if (n > 0) std::memcpy(in.event_payload().data(), kEvent, sizeof kEvent);
      auto called = in.script_call(calls[n], &hooks);
      out += call_line(status_of(called), in.memory());
      if (!called) return out;
      auto taken = in.outputs();
      EXPECT_TRUE(taken.has_value()) << (taken ? "" : wasm::script_fault_text(taken.error()));
      if (taken && texts)
        for (const wasm::ScriptOutput& o : *taken) texts->push_back(std::string(o.text));
    }
  }
  return out;
}

// The same runs in one Node process, one module after another. The script
// knows nothing of our code.
std::vector<std::string> run_node(const std::vector<Compiled>& modules) {
  std::ostringstream js;
  js.precision(17);
  js << "const fs = require('fs');\n" << node_bars(kBars) << kNodeDump << "const runs = [";
  std::vector<std::string> paths;
  for (const Compiled& c : modules) {
    paths.push_back(write_temp(c.bytes, "corpus" + std::to_string(paths.size()) + ".wasm"));
    js << "['" << paths.back() << "', [";
    for (double v : input_defaults(c.front.checked)) js << v << ',';
    js << "], " << c.front.checked.price_queries.size() << ", " << c.front.checked.blocks.handlers.size() << ", "
       << c.front.checked.blocks.timers.size() << "],";
  }
  js << "];\nlet out = '';\n"
        "for (const [path, inputs, queries, handlers, timers] of runs) {\n"
        "  const m = new WebAssembly.Module(fs.readFileSync(path));\n"
        "  const at_price = (q, p) => q >= 0 && q < queries && isFinite(p) ? 1000 * q + p : NaN;\n"
        "  const e = new WebAssembly.Instance(m, {qx: {at_price}}).exports;\n"
        "  inputs.forEach((v, i) => new DataView(e.memory.buffer).setFloat64(0x2000 + 8 * i, v, true));\n"
        "  if (e.qx_init() !== 0) throw new Error('init');\n"
        "  run: for (const b of bars) {\n"
     << node_put_bar(kTick)
     << "    const calls = [() => e.qx_on_bar(b[0])];\n"
        "    if (handlers > 0) calls.push(() => e.qx_on_event(0));\n"
        "    if (timers > 0) calls.push(() => e.qx_on_timer(0));\n"
        "    for (const call of calls) {\n"
        "      const ev = new DataView(e.memory.buffer);\n";
  for (size_t i = 0; i < std::size(kEvent); i++)
    js << "      if (call !== calls[0]) ev.setFloat64(" << abi::kEventAddress + 8 * i << ", " << kEvent[i]
       << ", true);\n";
  js << "      const st = call();\n"
        "      out += dump(e, st);\n"
        "      if (st !== 0) break run;\n"
        "    }\n"
        "  }\n"
        "  out += 'end\\n';\n"
        "}\n"
        "process.stdout.write(out);\n";
  return node_runs(js.str(), paths);
}

// The out-buffer bytes of each call, read back from a run's dump.
std::vector<Bytes> out_buffers(const std::string& run) {
  std::vector<Bytes> calls;
  std::istringstream in(run);
  std::string status, hex;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    fields >> status >> hex;
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    calls.push_back(std::move(b));
  }
  return calls;
}

// The plotted numbers of each call, read back from a run's dump.
std::vector<std::vector<double>> plotted(const std::string& run) {
  std::vector<std::vector<double>> calls;
  for (const Bytes& b : out_buffers(run)) {
    std::vector<double> values;
    for (size_t r = 16; r + 32 <= b.size(); r += 32) {
      if (b[r] != 1) continue;
      double v;
      std::memcpy(&v, b.data() + r + 8, 8);
      values.push_back(v);
    }
    calls.push_back(values);
  }
  return calls;
}

TEST(ScriptLowerCorpus, EveryScriptValidatesLoadsAndRunsTheSameInOurHostAndNode) {
  std::vector<Compiled> compiled;
  ASSERT_GT(corpus_scripts().size(), 50u) << "the corpus files are missing";
  for (const testdata::CorpusScript& s : corpus_scripts()) compiled.push_back(compile(s.source, s.debug));
  std::vector<std::string> node = run_node(compiled);
  ASSERT_EQ(node.size(), compiled.size());
  EXPECT_EQ(wabt_strict(compiled), "");
  for (size_t i = 0; i < compiled.size(); i++) {
    SCOPED_TRACE(corpus_scripts()[i].name + "\n" + corpus_scripts()[i].source);
    ASSERT_FALSE(compiled[i].bytes.empty());
    std::string host = run_host(compiled[i]);
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host, node[i]);
  }
}

// The corpus script with that name on its first line.
const char* corpus(std::string_view name) {
  for (const testdata::CorpusScript& s : corpus_scripts())
    if (s.source.find("\"" + std::string(name) + "\"") != std::string::npos) return s.source.c_str();
  ADD_FAILURE() << "no corpus script " << name;
  return "";
}

// Figures worked out by hand for the bars above.
TEST(ScriptLowerCorpus, ValuesMatchFiguresWorkedOutByHand) {
  auto run = [](const char* src) { return plotted(run_host(compile({src}))); };
  const double nan = std::nan("");
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };

  auto range = run(corpus("Range"));  // (close - open) / (high - low); a flat bar gives na
  ASSERT_EQ(range.size(), std::size(kBars));
  EXPECT_DOUBLE_EQ(range[0][0], 1.0 / 3.0);
  EXPECT_TRUE(std::isnan(range[4][0]));

  auto loops = run(corpus("Range loop"));
  EXPECT_EQ(loops[0], (std::vector<double>{13.5, 531}));
  EXPECT_EQ(run(corpus("Empty ranges"))[0], std::vector<double>{0});
  EXPECT_EQ(run(corpus("Break"))[0], std::vector<double>{0 + 1 + 3 + 4 + 5});

  // A forming call counts but is rolled back; closing calls commit.
  std::vector<double> counts;
  for (auto& call : run(corpus("Count"))) counts.push_back(call[0]);
  EXPECT_EQ(counts, (std::vector<double>{1, 2, 2, 2, 3, 4, 5, 6}));

  auto first = run("indicator \"First\"\nkeep first = close\nplot(first)\n");
  for (auto& call : first) EXPECT_EQ(call[0], 101);

  auto compound = run(corpus("Compound"))[0];
  ASSERT_EQ(compound.size(), 3u);
  EXPECT_EQ(compound[0], (101.0 - 1) * 2 / 4);
  EXPECT_TRUE(std::isnan(compound[1]) && std::isnan(compound[2]));

  auto units = run(corpus("Units"))[0];
  EXPECT_EQ(units, (std::vector<double>{101 + 2 * kTick, 104, 5000}));

  // close 101, open 100: a price a quarter tick away is equal; chains evaluate every link.
  auto prices =
      run("indicator \"P\"\nplot(1 if close == close + 0.06 else 0)\nplot(1 if close == close + 0.125 "
          "else 0)\nplot(1 if 1 < 2 < 1 else 0)\n");
  EXPECT_EQ(prices[0], (std::vector<double>{1, 0, 0}));

  auto na_tests = run(corpus("Na"));
  EXPECT_TRUE(same(na_tests[0][2], nan));
  EXPECT_EQ(na_tests[0][0], 1);
  EXPECT_EQ(na_tests[3][0], 0);
  EXPECT_EQ(na_tests[3][2], 103.25);

  auto flags = run(corpus("Flags"));
  EXPECT_EQ(flags[1], (std::vector<double>{0, 0, 0}));  // phase 1 is a forming call
  EXPECT_EQ(flags[2], (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(flags[3], (std::vector<double>{1, 0, 1}));

  // Bar 0: open 100, high 102, low 99, close 101.
  auto math =
      run("indicator \"M\"\nplot(abs(open - close))\nplot(min(open, close, 103))\nplot(avg(1, 2, "
          "close))\nplot(floor(close / 3))\nplot(ceil(close / 3))\nplot(sign(open - close))\nplot(round(close "
          "/ 7, 2))\nplot(clamp(close, 100, 100.5))\nplot(pow(close, 2))\nplot(min(close, na))\n")[0];
  ASSERT_EQ(math.size(), 10u);
  EXPECT_EQ(math[0], 1);
  EXPECT_EQ(math[1], 100);
  EXPECT_DOUBLE_EQ(math[2], 104.0 / 3);
  EXPECT_EQ(math[3], 33);
  EXPECT_EQ(math[4], 34);
  EXPECT_EQ(math[5], -1);
  EXPECT_DOUBLE_EQ(math[6], 14.43);
  EXPECT_EQ(math[7], 100.5);
  EXPECT_EQ(math[8], 10201);
  EXPECT_TRUE(std::isnan(math[9]));

  auto helpers =
      run("indicator \"H\"\nx = na\nif close > 200:\n    x = close\nplot(value_or(x, 5))\nplot(value_or(x))\nplot(1 if "
          "is_na(x) else "
          "0)\nplot(round_to_tick(close + 0.1))\nplot(round_to_tick(100.125))\n")[0];
  EXPECT_EQ(helpers, (std::vector<double>{5, 0, 1, 101, 100.25}));

  auto lookups =
      run("indicator \"L\"\nplot(footprint.volume_at(close))\nplot(session.delta_at(high) + "
          "footprint.volume_at(low))\nplot(recent.delta_at(na))\n")[0];
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0], 101);
  EXPECT_EQ(lookups[1], 1000 + 102 + 99);
  EXPECT_TRUE(std::isnan(lookups[2]));

  // History: forming calls read the last closed bars and store nothing for good.
  const char* history = "indicator \"H\"\nplot(close[1])\nplot(close[3])\nplot((close + open)[1])\n";
  std::vector<std::vector<double>> past;
  for (auto& call : run(history)) past.push_back(call);
  ASSERT_EQ(past.size(), std::size(kBars));
  const double one[] = {nan, 101, 101, 101, 103.25, 103, 99, 95.125};
  const double three[] = {nan, nan, nan, nan, nan, 101, 103.25, 103};
  const double sum[] = {nan, 201, 201, 201, 204.25, 206, 202, 194.125};
  for (size_t i = 0; i < past.size(); i++) {
    EXPECT_TRUE(same(past[i][0], one[i])) << i << ": " << past[i][0];
    EXPECT_TRUE(same(past[i][1], three[i])) << i << ": " << past[i][1];
    EXPECT_TRUE(same(past[i][2], sum[i])) << i << ": " << past[i][2];
  }

  // Indicators keep their state in the bar state: forming calls see the last closed bars.
  const double two[] = {nan, 101.75, 102, 102.125, 103.125, 101, 97.0625, 95.5625};
  auto averages = run("indicator \"S\"\nplot(sma(close, 2))\n");
  ASSERT_EQ(averages.size(), std::size(two));
  for (size_t i = 0; i < averages.size(); i++) EXPECT_TRUE(same(averages[i][0], two[i])) << i << ": " << averages[i][0];

  // A length taken from an input outside its limits stops qx_init on the call's line.
  Compiled lengths = compile({"indicator \"L\"\ninput len = 3, min = 1, max = 50\nplot(sma(close, len))\n"});
  auto loaded = wasm::load_script_module(lengths.bytes);
  ASSERT_TRUE(loaded.has_value());
  const double too_long[] = {60};
  auto inst = wasm::create_script_instance(*loaded, wasm::kStrategyLimits, too_long);
  ASSERT_TRUE(inst.has_value());
  auto init = (*inst)->script_call(wasm::call_init(), nullptr);
  ASSERT_FALSE(init.has_value());
  EXPECT_EQ(init.error().line, 3u);

  // Defs expand in place: arguments first, defaults in the def, `return` leaves the body.
  auto defs = run(corpus("Defs"))[0];
  EXPECT_EQ(defs, (std::vector<double>{202, 3, 101.0 / 200, 100, 1, 1 + 3}));

  // Several values: a def's results in order, a tuple body, all set before any name changes.
  auto several = run(corpus("Several"))[0];
  ASSERT_EQ(several.size(), 5u);
  EXPECT_EQ(several[3], 303);
  EXPECT_EQ(several[4], 200);

  // Calendar values are the host's context fields: high-importance next event, then low, then the event at the bar.
  {
    Compiled cal = compile({corpus("Calendar")});
    auto loaded = wasm::load_script_module(cal.bytes);
    ASSERT_TRUE(loaded.has_value());
    auto inst = wasm::create_script_instance(*loaded, wasm::kStrategyLimits);
    ASSERT_TRUE(inst.has_value());
    wasm::ScriptInstance& in = **inst;
    ASSERT_TRUE(in.script_call(wasm::call_init(), nullptr).has_value());
    const std::pair<uint32_t, double> fields[] = {{0x3B0, 1}, {0x3B8, 2}, {0x3C0, 3}, {0x3C8, 4}, {0x3D0, 5}};
    for (auto [offset, v] : fields) std::memcpy(in.ctx_area().data() + offset, &v, 8);
    ASSERT_TRUE(in.script_call(wasm::call_bar(2), nullptr).has_value());
    auto outs = in.outputs();
    ASSERT_TRUE(outs.has_value());
    std::vector<double> got;
    for (const wasm::ScriptOutput& o : *outs) got.push_back(o.record.a);
    EXPECT_EQ(got, (std::vector<double>{3, 1, 4, 5}));
  }

  // Blocks: the `where` filter, event fields, a bar variable as the last bar call left it, a kept value.
  {
    std::vector<std::string> said;
    run_host(compile({corpus("Events")}), &said);
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said[0], "");  // the plot of the bar call
    EXPECT_EQ(said[1], "buy 102 last 101 x 0.5 total 1");
    EXPECT_EQ(said[2], "tick 101");
  }

  // The session clock reads 00:00; Tokyo is 09:00 at bar time 0.
  auto clock =
      run("indicator \"C\"\nplot(1 if in_time(\"09:00-10:00\") else 0)\nplot(1 if in_time(\"22:00-02:00\") "
          "else 0)\nplot(1 if in_time(\"08:00-12:00\", tz = \"Tokyo\") else 0)\nplot(1 if "
          "in_time(\"09:00-09:00\") else 0)\n")[0];
  EXPECT_EQ(clock, (std::vector<double>{0, 1, 1, 1}));

  // Texts: prices in the instrument's decimals (0 here), written decimals, true/false and na.
  std::vector<std::string> texts;
  run_host(compile({"indicator \"T\"\nlog(\"close {close} up {close > open} n {close:2} na {na}\")\nlog(\"a\" + "
                    "\"b\")\nmark(close > open, \"Up\")\n"}),
           &texts);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "close 101 up true n 101.00 na na");
  EXPECT_EQ(texts[1], "ab");
  EXPECT_EQ(texts[2], "Up");

  // A keep that blocks change lives outside the rolled-back bar state: each
  // event and timer builds on what the last one left, and a forming bar's
  // call does not undo them. Calls go bar, event, timer.
  auto kept = run(corpus("Event keep"));
  ASSERT_EQ(kept.size(), 3 * std::size(kBars));
  double n = 5;
  for (size_t i = 0; i < std::size(kBars); i++) {
    EXPECT_EQ(kept[3 * i], (std::vector<double>{n, i == 0 ? 0 : kEvent[1]})) << "bar " << i;
    n = (n + 1) * 2;
  }

  // An indicator call in a keep's first value runs once, on the first bar:
  // a one-bar average is that bar's close, a two-bar one has no value yet.
  for (const auto& call : run(corpus("Keep indicator"))) {
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], 101);
    EXPECT_TRUE(std::isnan(call[1]));
  }

  std::string limit = run_host(compile({corpus("Loop limit")}));
  EXPECT_EQ(limit.substr(0, 3), "-3 ") << limit;
}

// The order requests of each call, as (action, number, argument bits, tag,
// unit bits, side, the ten argument fields), read from the dumped out-buffer.
struct Request {
  uint32_t action = 0, number = 0, bits = 0, tag = 0, units = 0, side = 0;
  double field[10] = {};
};
std::vector<std::vector<Request>> requests(const std::string& run) {
  std::vector<std::vector<Request>> calls;
  for (const Bytes& b : out_buffers(run)) {
    std::vector<Request> got;
    for (size_t r = 16; r + 32 <= b.size();) {
      if (b[r] != 20 || r + 128 > b.size()) {
        r += 32;
        continue;
      }
      Request q;
      uint32_t word0;
      std::memcpy(&word0, b.data() + r, 4);
      q.number = word0 >> 16;
      std::memcpy(&q.action, b.data() + r + 4, 4);
      std::memcpy(q.field, b.data() + r + 8, 80);
      std::memcpy(&q.bits, b.data() + r + 88, 4);
      std::memcpy(&q.tag, b.data() + r + 92, 4);
      std::memcpy(&q.units, b.data() + r + 96, 4);
      q.side = b[r + 100];
      got.push_back(q);
      r += 128;
    }
    calls.push_back(got);
  }
  return calls;
}

// Order requests on the first bar (open 100, close 101, tick 0.25), worked out by hand.
TEST(ScriptLowerCorpus, OrderRequestsCarryTheirArgumentsAndDistances) {
  Compiled c = compile({corpus("Orders")});
  ASSERT_FALSE(c.bytes.empty());
  auto calls = requests(run_host(c));
  ASSERT_FALSE(calls.empty());
  const std::vector<Request>& r = calls[0];
  ASSERT_EQ(r.size(), 9u);  // the sell is not taken on a rising bar
  const std::vector<OrderCallRecord>& list = c.front.checked.order_calls;
  ASSERT_EQ(list.size(), 10u);
  auto nan = [](double v) { return std::isnan(v); };
  // buy(stop_loss = 8 ticks, take_profit = 16 ticks, tag = "absorb"): price distances, no size.
  EXPECT_EQ(r[0].action, 4u);
  EXPECT_EQ(r[0].number, 0u);
  EXPECT_EQ(r[0].bits, 0b11000u);
  EXPECT_EQ(r[0].field[0], 0.0);
  EXPECT_EQ(r[0].field[3], 2.0);
  EXPECT_EQ(r[0].field[4], 4.0);
  EXPECT_EQ(r[0].tag, 1u);
  EXPECT_EQ(r[0].units, list[0].bracket_units);
  // go_long(size = close - 100), go_short(close - 101): size 0 is unusable, reduce(0.01)
  EXPECT_EQ(r[1].action, 1u);
  EXPECT_EQ(r[1].number, 2u);
  EXPECT_EQ(r[1].bits, 1u);
  EXPECT_EQ(r[1].field[0], 1.0);
  EXPECT_EQ(r[2].action, 2u);
  EXPECT_EQ(r[2].bits, 1u);
  EXPECT_TRUE(nan(r[2].field[0]));
  EXPECT_EQ(r[3].action, 8u);
  EXPECT_EQ(r[3].field[0], 0.01);
  // order(side.sell, limit_at = close - 2 ticks)
  EXPECT_EQ(r[4].action, 9u);
  EXPECT_EQ(r[4].side, 2u);
  EXPECT_EQ(r[4].bits, 0b10u);
  EXPECT_EQ(r[4].field[1], 100.5);
  // order(close - 98, size = 1), side 3: an unknown side is a buy with an unusable size.
  EXPECT_EQ(r[5].side, 1u);
  EXPECT_EQ(r[5].bits, 1u);
  EXPECT_TRUE(nan(r[5].field[0]));
  // exit(), cancel("absorb"), cancel_all(): nothing but the action (and the tag).
  for (size_t i : {6u, 7u, 8u}) {
    EXPECT_EQ(r[i].bits, 0u);
    EXPECT_EQ(r[i].units, 0u);
    EXPECT_EQ(r[i].side, 0u);
  }
  EXPECT_EQ(r[6].action, 3u);
  EXPECT_EQ(r[6].tag, 0u);
  EXPECT_EQ(r[7].action, 6u);
  EXPECT_EQ(r[7].tag, 1u);
  EXPECT_EQ(r[8].action, 7u);
  EXPECT_EQ(r[8].number, 9u);

  // A falling bar takes the sell and not the buy.
  ASSERT_GE(calls.size(), 7u);
  ASSERT_EQ(calls[6].size(), 9u);
  EXPECT_EQ(calls[6][0].action, 5u);
  EXPECT_EQ(calls[6][0].bits, 0b10000011u);
  EXPECT_EQ(calls[6][0].field[0], 2.0);

  // A loop writes one request per pass that reaches the call.
  auto loop = requests(run_host(compile({corpus("Order loop")})));
  ASSERT_FALSE(loop.empty());
  ASSERT_EQ(loop[0].size(), 2u);
  EXPECT_EQ(loop[0][0].field[0], 1.0);
  EXPECT_EQ(loop[0][1].field[0], 3.0);

  // The event's tag slot (7 in the test event) names the seventh tag.
  std::vector<std::string> texts;
  run_host(compile({corpus("Order tags")}), &texts);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "seven"), 8);  // one event after each bar call
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "not six"), 8);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "other"), 0);

  // An empty text stands for no tag: the test event's fill has none.
  std::vector<std::string> fills;
  run_host(compile("strategy \"Untagged\" with size = 1\nbuy(1, tag = \"a\")\non fill f:\n    if f.tag == \"\":\n"
                   "        log(\"untagged\")\n    if f.tag != \"\":\n        log(\"tagged\")\n"
                   "    if f.tag == \"a\":\n        log(\"a\")\n"),
           &fills);
  EXPECT_EQ(std::count(fills.begin(), fills.end(), "untagged"), 8);
  EXPECT_EQ(std::count(fills.begin(), fills.end(), "tagged"), 0);
  EXPECT_EQ(std::count(fills.begin(), fills.end(), "a"), 0);

  // A def's order call writes one request per call site, each with its own number.
  auto def = requests(run_host(compile({corpus("Order def")})));
  ASSERT_FALSE(def.empty());
  ASSERT_EQ(def[0].size(), 2u);
  EXPECT_EQ(def[0][0].field[0], 1.0);
  EXPECT_EQ(def[0][1].field[0], 2.0);
  EXPECT_NE(def[0][0].number, def[0][1].number);
  EXPECT_EQ(def[0][1].tag, 1u);
}

// An indicator call that may be skipped still sees every bar: where its
// branch runs it gives what the same call outside the branch gives.
TEST(ScriptLowerCorpus, SkippedIndicatorCallsCatchUpOnEveryBar) {
  auto run = [](const std::string& src) { return plotted(run_host(compile({src.c_str()}))); };
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  const double nan = std::nan("");
  // sma(close, 2) over the test bars, worked out by hand.
  const double two[] = {nan, 101.75, 102, 102.125, 103.125, 101, 97.0625, 95.5625};
  for (const char* cond : {"close > 102", "close < 100"}) {
    auto got = run(std::string("indicator \"B\"\nx = na\nif ") + cond + ":\n    x = sma(close, 2)\nplot(x)\n");
    ASSERT_EQ(got.size(), std::size(two));
    for (size_t i = 0; i < got.size(); i++) {
      const double c = kBars[i].close;
      const bool taken = std::string_view(cond) == "close > 102" ? c > 102 : c < 100;
      EXPECT_TRUE(same(got[i][0], taken ? two[i] : nan)) << cond << " bar " << i << ": " << got[i][0];
    }
  }
  // Each call site of a def has its own state: f(open) is not disturbed by f(close).
  const double opens[] = {nan, 100.5, 100.5, 100.5, 102, 103, 101, 97};
  auto defs = run(corpus("Kernel def"));
  ASSERT_EQ(defs.size(), std::size(two));
  for (size_t i = 0; i < defs.size(); i++) {
    EXPECT_TRUE(same(defs[i][0], two[i])) << i;
    EXPECT_TRUE(same(defs[i][1], opens[i])) << i;
  }
  // Branches, elif/else, nested calls, several outputs and defs with an early
  // return give, wherever they run, the values of the same calls made on every bar.
  const std::pair<const char*, const char*> pairs[] = {
      {corpus("Kernel else"),
       "indicator \"R\"\ns1 = sma(close, 2)\ne = ema(open, 2)\ns3 = sma(low, 3)\nh = highest(high, "
       "2)\nb = bars_since(close > open)\nplot(s1 if close > 103 else e - s3 if close > 100 else -h)\nif volume > "
       "5:\n    plot(b)\n"},
      {corpus("Kernel nested"),
       "indicator \"R\"\ninput len = 2, min = 1, max = 9\ns = sma(ema(close, 2), len)\nline, sig, hist = "
       "macd(close, 2, 3, 2)\nif close > 102:\n    plot(s)\n    plot(hist)\n"},
      {"indicator \"D\"\ndef g(x):\n    if x < 100:\n        return na\n    return ema(x, 3)\nplot(g(close))\n",
       "indicator \"R\"\ne = ema(close, 3)\nplot(na if close < 100 else e)\n"},
  };
  for (auto [script, reference] : pairs) {
    SCOPED_TRACE(script);
    auto got = run(script), want = run(reference);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_EQ(got[i].size(), want[i].size()) << i;
      for (size_t k = 0; k < got[i].size(); k++) EXPECT_TRUE(same(got[i][k], want[i][k])) << i << "/" << k;
    }
  }
  // Blocks keep their calls' state in the event state: it is never rolled
  // back, so a forming bar's event still counts; the else branch catches up.
  std::vector<std::string> branch, every;
  run_host(compile({"indicator \"E\"\nevery 1s:\n    if close > 102:\n        log(\"a\")\n    else:\n        "
                    "log(\"b {ema(close, 2):4}\")\n    log(\"{sma(close, 2):4}\")\nplot(close)\n"}),
           &branch);
  run_host(compile({"indicator \"E\"\nevery 1s:\n    e = ema(close, 2)\n    if close > 102:\n        "
                    "log(\"a\")\n    else:\n        log(\"b {e:4}\")\n    log(\"{sma(close, 2):4}\")\n"
                    "plot(close)\n"}),
           &every);
  EXPECT_EQ(branch, every);
  // Each bar: its plot, then the timer's two texts; the timer after bar 1
  // (forming) averages 101 and 102.5.
  ASSERT_GE(branch.size(), 6u);
  EXPECT_EQ(branch[1], "b na") << ::testing::PrintToString(branch);
  EXPECT_EQ(branch[4], "a");
  EXPECT_EQ(branch[5], "101.7500");
  // A mark's text is built only on the bars its condition holds; its indicator
  // still sees every bar.
  std::vector<std::string> in_text, before;
  run_host(compile({"indicator \"M\"\nmark(close > 102, \"{sma(close, 2):4}\")\nplot(close)\n"}), &in_text);
  run_host(compile({"indicator \"M\"\ns = sma(close, 2)\nmark(close > 102, \"{s:4}\")\nplot(close)\n"}), &before);
  EXPECT_EQ(in_text, before);
  EXPECT_FALSE(before.empty());
}

// `true_range` and `obv` written bare are kernels called without arguments:
// the true range equals a one-bar average true range, bar by bar.
TEST(ScriptLowerCorpus, BareKernelNamesAreTheirKernels) {
  auto got = plotted(run_host(compile({"indicator \"B\"\nplot(true_range)\nplot(atr(1))\nplot(obv)\n"})));
  ASSERT_EQ(got.size(), std::size(kBars));
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].size(), 3u);
    EXPECT_TRUE((std::isnan(got[i][0]) && std::isnan(got[i][1])) || got[i][0] == got[i][1])
        << "bar " << i << ": " << got[i][0] << " vs " << got[i][1];
  }
  EXPECT_FALSE(std::isnan(got.back()[0]));
  EXPECT_FALSE(std::isnan(got.back()[2]));
}

// A def whose body returns one built-in call hands back that call's value:
// the single result takes the returned expression as it is, whatever kind of
// call it is, so `return abs(x)` is never na.
TEST(ScriptLowerCorpus, ADefReturningOneBuiltInCallGivesItsValue) {
  auto got =
      plotted(run_host(compile({"indicator \"R\"\ndef mag(x):\n    return abs(x)\nplot(mag(open - close))\n"
                                "def hi(a, b):\n    return max(a, b)\nplot(hi(open, close))\n"})));
  ASSERT_EQ(got.size(), std::size(kBars));
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_EQ(got[i].size(), 2u);
    EXPECT_EQ(got[i][0], std::fabs(kBars[i].open - kBars[i].close)) << "bar " << i;
    EXPECT_EQ(got[i][1], std::max(kBars[i].open, kBars[i].close)) << "bar " << i;
  }
}

// Forms no module can express stop the compile with a message of their
// own, not an internal fault; no module is written. The checker refuses what
// it can see; the lowering keeps the same refusal for anything that slips by.
TEST(ScriptLowerCorpus, FormsNoModuleCanExpressAreRefusedWithTheirMessage) {
  struct Case {
    const char* source;
    bool by_checker;
    const char* message;
  };
  const Case cases[] = {
      {"indicator \"P\"\nlog(str(immediately))\n", true,
       "an option name is not a value; write it only as an argument that takes one"},
      {"indicator \"P\"\nlog(\"{immediately}\")\n", true,
       "{…} can show numbers, true/false, colors and text, not an option name"},
  };
  for (const Case& c : cases) {
    FrontResult r = front_check(c.source);
    if (c.by_checker) {
      ASSERT_EQ(r.errors, 1) << c.source;
      EXPECT_EQ(r.diagnostics[0].message, c.message) << c.source;
      continue;
    }
    ASSERT_EQ(r.errors, 0) << c.source << (r.diagnostics.empty() ? "" : r.diagnostics[0].message);
    auto lowered = module_lower(r.checked, r.tree, false);
    ASSERT_FALSE(lowered.has_value()) << c.source;
    EXPECT_EQ(lowered.error(), c.message);
  }
}

}  // namespace
}  // namespace qx::script::lower
