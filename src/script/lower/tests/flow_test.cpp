// Indicator calls that may be skipped (in branches, defs and blocks), loops
// over the host's sequences, and reads of handles, loop items, order tags and
// labels. Each script compiles to a module that wabt accepts with the strict
// feature set, our host loads and probes, and that writes the same out-buffer
// bytes under our host and under Node's WebAssembly, with the same bars,
// events, price answers and sequences on both sides. Values are checked
// against the same script written without the construct (an unconditional
// call, a plain loop) or against figures worked out by hand.
#include <gtest/gtest.h>

#include <pthread.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "golden.hpp"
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

// Rising, falling, a forming update and a replayed close.
const Bar kBars[] = {{2, 100, 102, 99, 101, 10}, {2, 101, 104, 100, 103, 6},  {1, 103, 105, 102, 104, 4},
                     {2, 103, 106, 102, 105, 9}, {2, 105, 105, 101, 102, 12}, {3, 102, 103, 98, 99, 30},
                     {2, 99, 101, 97, 100.5, 7}, {2, 100, 104, 100, 103.5, 8}};
constexpr double kTick = 0.25;
// The event record of every event call (slot 5 is a fill's tag number) and
// its label (a touch's), at 0x2430 and 0x2438.
const double kEventSlots[] = {101.5, 7, 1000, 1, 2, 2};
constexpr std::string_view kLabel = "zone A";
// Sequence q holds seq_length(q) items (from the fifth on, more than a loop
// may run through); field f of item n is n % 2 for f == 2, else 100 q + n / 4 + f.
const int kSeqLength[] = {2500, 3, 0, 5};
constexpr int kLongSeq = 150000;
int seq_length(int q) {
  return q < 4 ? kSeqLength[q] : kLongSeq;
}

double seq_field(int q, int n, int f) {
  return f == 2 ? double(n % 2) : 100.0 * q + n / 4.0 + f;
}
// Price answers: even queries (a handle's state) cycle 0..3 with the bar,
// odd ones (end prices) are the price plus the query number.
double answer(int q, double price, int bar) {
  return q % 2 == 0 ? double((q + bar) % 4) : price + q;
}

struct Hooks : wasm::ScriptHooks {
  int bar = 0;
  std::vector<std::pair<int, int>> fetched;  // (sequence, cursor) of every page asked for
  double at_price(int32_t q, double price) override { return answer(q, price, bar); }
  wasm::SeqPage seq(int32_t q, int32_t from, std::span<uint8_t> dest, uint32_t capacity) override {
    fetched.emplace_back(q, from);
    const int length = seq_length(q);
    const uint32_t count = uint32_t(std::clamp(length - from, 0, int(capacity)));
    for (uint32_t n = 0; n < count; n++)
      for (int f = 0; f < 8; f++) {
        double v = seq_field(q, from + int(n), f);
        std::memcpy(dest.data() + 64 * n + 8 * f, &v, 8);
      }
    return {count, from + int(count) >= length};
  }
};

// What one run gave: per call "status hex" lines, and from our host the
// plotted values of each bar call and every text written.
struct Outcome {
  std::string dump;
  std::vector<std::vector<double>> plots;
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> fetched;
};

Outcome run_host(const Compiled& c, const wasm::InstanceLimits& limits = wasm::kStrategyLimits) {
  Outcome run;
  auto loaded = wasm::load_script_module(c.bytes);
  EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : wasm::script_load_error_text(loaded.error()));
  if (!loaded) return run;
  auto inst = wasm::create_script_instance(*loaded, limits, input_defaults(c.front.checked));
  EXPECT_TRUE(inst.has_value());
  if (!inst) return run;
  wasm::ScriptInstance& in = **inst;
  Hooks hooks;
  std::string out;
  auto call = [&](wasm::CallWord w, bool bar) {
    auto called = in.script_call(w, &hooks);
    out += call_line(status_of(called), in.memory());
    if (!called) return false;
    auto taken = in.outputs();
    EXPECT_TRUE(taken.has_value()) << (taken ? "" : wasm::script_fault_text(taken.error()));
    std::vector<double> plotted;
    if (taken)
      for (const wasm::ScriptOutput& o : *taken) {
        if (!o.is_order && o.record.kind == 1) plotted.push_back(o.record.a);
        if (!o.text.empty()) run.texts.emplace_back(o.text);
      }
    if (bar) run.plots.push_back(plotted);
    return true;
  };
  if (!in.script_call(wasm::call_init(), nullptr)) return run;
  for (const Bar& b : kBars) {
    put_bar(in, b, kTick);
    if (!call(wasm::call_bar(uint32_t(b.phase)), true)) break;
    bool ok = true;
    for (size_t n = 0; ok && n < c.front.checked.blocks.handlers.size(); n++) {
      auto ev = in.event_payload();
      std::memcpy(ev.data(), kEventSlots, sizeof kEventSlots);
      double len = double(kLabel.size());
      std::memcpy(ev.data() + 0x30, &len, 8);
      std::memcpy(ev.data() + 0x38, kLabel.data(), kLabel.size());
      ok = call(wasm::call_event(uint16_t(n)), false);
    }
    for (size_t n = 0; ok && n < c.front.checked.blocks.timers.size(); n++)
      ok = call(wasm::call_timer(uint16_t(n)), false);
    if (!ok) break;
    hooks.bar++;
  }
  run.dump = out;
  run.fetched = hooks.fetched;
  return run;
}

// The same runs in one Node process; its script knows nothing of our code.
std::vector<std::string> run_node(const std::vector<Compiled>& modules) {
  std::ostringstream js;
  js.precision(17);
  js << "const fs = require('fs');\n" << node_bars(kBars) << kNodeDump << "const slots = [";
  for (double v : kEventSlots) js << v << ',';
  js << "];\nconst label = '" << kLabel << "';\nconst lengths = [";
  for (int n : kSeqLength) js << n << ',';
  js << "];\nconst long = " << kLongSeq << ";\nconst runs = [";
  std::vector<std::string> paths;
  for (const Compiled& c : modules) {
    paths.push_back(write_temp(c.bytes, "flow" + std::to_string(paths.size()) + ".wasm"));
    js << "['" << paths.back() << "', [";
    for (double v : input_defaults(c.front.checked)) js << v << ',';
    js << "], " << c.front.checked.price_queries.size() << ", " << c.front.checked.seqs.size() << ", "
       << c.front.checked.blocks.handlers.size() << ", " << c.front.checked.blocks.timers.size() << "],";
  }
  js << "];\n"
        "let out = '';\n"
        "for (const [path, inputs, queries, seqs, handlers, timers] of runs) {\n"
        "  let e = null, bar = 0;\n"
        "  const dv = () => new DataView(e.memory.buffer);\n"
        "  const at_price = (q, p) => q >= 0 && q < queries && isFinite(p) ? (q % 2 === 0 ? (q + bar) % 4 : p + q) "
        ": NaN;\n"
        "  const head = (count, more, next) => { const d = dv(); d.setUint32(0x34000, count, true); "
        "d.setUint32(0x34004, more, true); d.setInt32(0x34008, next, true); };\n"
        "  const seq = (q, from) => {\n"
        "    if (q < 0 || q >= seqs || from < 0) { head(0, 0, 0); return 0; }\n"
        "    const n = q < 4 ? lengths[q] : long, count = Math.max(0, Math.min(n - from, 1024)), d = dv();\n"
        "    for (let i = 0; i < count; i++) for (let f = 0; f < 8; f++)\n"
        "      d.setFloat64(0x34010 + 64 * i + 8 * f, f === 2 ? (from + i) % 2 : 100 * q + (from + i) / 4 + f, true);\n"
        "    const last = from + count >= n;\n"
        "    head(count, last ? 0 : 1, last ? -1 : from + count);\n"
        "    return count;\n"
        "  };\n"
        "  e = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(path)), {qx: {at_price, "
        "seq}}).exports;\n"
        "  inputs.forEach((v, i) => dv().setFloat64(0x2000 + 8 * i, v, true));\n"
        "  if (e.qx_init() !== 0) throw new Error('init');\n"
        "  const ran = (st) => { out += dump(e, st); return st === 0; };\n"
        "  run: for (const b of bars) {\n"
     << node_put_bar(kTick)
     << "    if (!ran(e.qx_on_bar(b[0]))) break;\n"
        "    for (let n = 0; n < handlers; n++) {\n"
        "      const v = dv();\n"
        "      slots.forEach((x, i) => v.setFloat64(0x2400 + 8 * i, x, true));\n"
        "      v.setFloat64(0x2430, label.length, true);\n"
        "      new Uint8Array(e.memory.buffer).set(Buffer.from(label), 0x2438);\n"
        "      if (!ran(e.qx_on_event(n))) break run;\n"
        "    }\n"
        "    for (let n = 0; n < timers; n++) if (!ran(e.qx_on_timer(n))) break run;\n"
        "    bar++;\n"
        "  }\n"
        "  out += 'end\\n';\n"
        "}\n"
        "process.stdout.write(out);\n";
  return node_runs(js.str(), paths);
}

// One script per form, named on its first line (testdata/flow).
const std::vector<testdata::CorpusScript>& flow_scripts() {
  static const std::vector<testdata::CorpusScript> scripts = testdata::read_corpus("flow");
  return scripts;
}

TEST(ScriptLowerFlow, EveryScriptValidatesLoadsAndRunsTheSameInOurHostAndNode) {
  std::vector<Compiled> compiled;
  ASSERT_GT(flow_scripts().size(), 15u) << "the corpus files are missing";
  for (const testdata::CorpusScript& s : flow_scripts()) compiled.push_back(compile(s.source));
  std::vector<std::string> node = run_node(compiled);
  ASSERT_EQ(node.size(), compiled.size());
  EXPECT_EQ(wabt_strict(compiled), "");
  for (size_t i = 0; i < compiled.size(); i++) {
    SCOPED_TRACE(flow_scripts()[i].name + "\n" + flow_scripts()[i].source);
    Outcome host = run_host(compiled[i]);
    EXPECT_FALSE(host.dump.empty());
    EXPECT_EQ(host.dump, node[i]);
  }
}

// The checker's own corpus: every script it accepts either lowers to a
// module that our host loads, or is refused with a reason. The fuzz target's
// seeds must all check and lower.
TEST(ScriptLowerFlow, CheckerCorpusAndFuzzSeedsLowerOrSayWhy) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is set by ctest";
  for (bool seeds : {false, true}) {
    std::string dir =
        std::string(root) + (seeds ? "/src/script/fuzz/corpus_script_lower_fuzz" : "/src/script/tests/front/corpus");
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    size_t lowered = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".vantle") continue;
      SCOPED_TRACE(entry.path().filename().string());
      std::ifstream in(entry.path(), std::ios::binary);
      std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      FrontResult r = front_check(src);
      EXPECT_TRUE(!seeds || r.errors == 0);
      if (r.errors != 0) continue;
      auto m = module_lower(r.checked, r.tree, false);
      EXPECT_TRUE(m || !seeds) << m.error();
      if (!m) {
        EXPECT_FALSE(m.error().empty());
        continue;
      }
      auto loaded = wasm::load_script_module(write_module(*m, r.checked, src, false));
      EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : wasm::script_load_error_text(loaded.error()));
      lowered++;
    }
    EXPECT_GT(lowered, 0u);
  }
}

// The corpus script with that name on its first line, run on our host.
Outcome run_named(std::string_view name) {
  for (const testdata::CorpusScript& s : flow_scripts())
    if (s.source.find("\"" + std::string(name) + "\"") != std::string::npos) return run_host(compile(s.source));
  ADD_FAILURE() << "no corpus script " << name;
  return {};
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A call that did not run on a bar is caught up after its statement, so when
// it runs it gives what the same call written outside the branch gives.
// Without the catch-up, the branch's average would have skipped bars.
TEST(ScriptLowerFlow, CallsInBranchesDefsAndBlocksSeeEveryBar) {
  struct Case {
    std::string_view name;
    size_t plot, twin;        // the caught-up value and the unconditional one
    bool (*ran)(const Bar&);  // when the branch holding the call runs
  };
  const Case cases[] = {
      {"Branch", 0, 1, [](const Bar& b) { return b.close > 102; }},
      {"Else", 0, 1, [](const Bar& b) { return b.close > b.open; }},
      {"Else", 0, 2, [](const Bar& b) { return b.close <= b.open && b.close > 100; }},
      {"Else", 0, 3, [](const Bar& b) { return b.close <= b.open && b.close <= 100; }},
      {"Recomputed", 0, 1, [](const Bar& b) { return b.close > b.open; }},
      {"Nested", 0, 1, [](const Bar& b) { return b.volume > 8; }},
      {"Several outputs", 0, 1, [](const Bar& b) { return b.close < b.open; }},
      {"Def state", 0, 1, [](const Bar& b) { return b.close > 102; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = run_named(c.name);
    ASSERT_EQ(run.plots.size(), std::size(kBars));
    size_t compared = 0;
    for (size_t i = 0; i < std::size(kBars); i++) {
      if (!c.ran(kBars[i])) continue;
      ASSERT_GT(run.plots[i].size(), c.twin);
      EXPECT_TRUE(same(run.plots[i][c.plot], run.plots[i][c.twin]))
          << "bar " << i << ": " << run.plots[i][c.plot] << " vs " << run.plots[i][c.twin];
      compared += !std::isnan(run.plots[i][c.twin]);
    }
    EXPECT_GT(compared, 0u);
  }
  // A chain of 300 names, each defined from the one before: the catch-up
  // recomputes the nearest ones and reads the rest as they stand (on this
  // pass they already hold this bar's values), and the compiler's stack
  // does not run out on the way.
  std::string chain = "indicator \"Chain\"\na0 = close\n";
  for (int i = 1; i < 300; i++) chain += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + " + 1\n";
  chain += "x = na\nif close > 102:\n    x = sma(a299, 2)\nplot(x)\nplot(sma(a299, 2))\n";
  Outcome long_chain = run_host(compile(chain));
  ASSERT_EQ(long_chain.plots.size(), std::size(kBars));
  for (size_t i = 0; i < std::size(kBars); i++)
    if (kBars[i].close > 102) {
      EXPECT_TRUE(same(long_chain.plots[i][0], long_chain.plots[i][1])) << "bar " << i;
    }

  // In an event block too: the branch's call (s) gives what the unconditional one (e) gives.
  Outcome events = run_named("Event catch-up");
  size_t matched = 0;
  for (size_t i = 0; i + 1 < events.texts.size(); i++)
    if (events.texts[i][0] == 's') {
      EXPECT_EQ(events.texts[i].substr(1), events.texts[i + 1].substr(1));
      matched++;
    }
  EXPECT_EQ(matched, 4u);  // the bars closing above 102
  // A call in an event block keeps its state in the event state, which bar
  // calls do not roll back: from the second event on, the average has two prices.
  Outcome blocks = run_named("Block state");
  EXPECT_EQ(std::count(blocks.texts.begin(), blocks.texts.end(), "avg 101.50"), std::ssize(kBars) - 1);
  EXPECT_EQ(std::count(blocks.texts.begin(), blocks.texts.end(), "tick"), std::ssize(kBars));
}

// While a skipped call is caught up, a def in its argument is not expanded
// again: an expression body is worked out in place on what its parameters
// last held, and a body of statements (which may write records or place
// orders) gives na and does not run, so it writes only on the bars where its
// branch ran.
TEST(ScriptLowerFlow, DefsInTheArgumentOfACaughtUpCallDoNotRunAgain) {
  Outcome run =
      run_host(compile("indicator \"Defs in a caught-up call\"\n"
                       "def twice(x) = x * 2\n"
                       "def noisy(x):\n"
                       "    log(\"noisy\")\n"
                       "    return x\n"
                       "a = na\n"
                       "b = na\n"
                       "if close > 102:\n"
                       "    a = sma(twice(close), 2)\n"
                       "    b = sma(noisy(close), 2)\n"
                       "plot(a)\n"
                       "plot(b)\n"));
  ASSERT_EQ(run.plots.size(), std::size(kBars));
  const auto ran = [](const Bar& b) { return b.close > 102; };
  EXPECT_EQ(std::count(run.texts.begin(), run.texts.end(), "noisy"),
            std::count_if(std::begin(kBars), std::end(kBars), ran));
  // The averages go over this bar and the last closed one on which the branch
  // ran (a forming update closes nothing): the na of a skipped bar leaves an
  // average alone, where a value worked out again would have entered it.
  std::optional<size_t> last;
  for (size_t i = 0; i < std::size(kBars); i++) {
    SCOPED_TRACE("bar " + std::to_string(i));
    ASSERT_EQ(run.plots[i].size(), 2u);
    if (!ran(kBars[i]) || !last) {
      EXPECT_TRUE(std::isnan(run.plots[i][0])) << run.plots[i][0];
      EXPECT_TRUE(std::isnan(run.plots[i][1])) << run.plots[i][1];
    } else {
      EXPECT_EQ(run.plots[i][0], kBars[i].close + kBars[*last].close);
      EXPECT_EQ(run.plots[i][1], (kBars[i].close + kBars[*last].close) / 2);
    }
    if (kBars[i].phase != 1 && ran(kBars[i])) last = i;
  }
}

// Sequence 0 holds 2,500 items, fetched in pages
// of 1,024 from cursors 0, 1,024 and 2,048.
TEST(ScriptLowerFlow, SequenceLoopsReadEveryPageAndOnlyTheFieldsUsed) {
  auto each_call = [](const Outcome& run, const std::vector<double>& want) {
    ASSERT_EQ(run.plots.size(), std::size(kBars));
    for (const std::vector<double>& p : run.plots) EXPECT_EQ(p, want);
  };
  Outcome rows = run_named("Rows");
  each_call(rows, {1250, 2500});
  std::vector<std::pair<int, int>> pages;
  for (size_t i = 0; i < std::size(kBars); i++) pages.insert(pages.end(), {{0, 0}, {0, 1024}, {0, 2048}});
  EXPECT_EQ(rows.fetched, pages);

  // price = n / 4: the loop breaks at the first price above 101; the second
  // loop goes over sequence 1 (three items).
  double a = 0;
  for (int n = 0; seq_field(0, n, 0) <= 101; n++) a += seq_field(0, n, 1) * seq_field(0, n, 7) - seq_field(0, n, 6);
  each_call(run_named("Row fields"), {a, 3});

  // Field 2 (n % 2) says a buying run: odd items add their rows; even ones are selling.
  double runs = 0;
  for (int n = 1; n < 2500; n += 2) runs += seq_field(0, n, 3);
  each_call(run_named("Runs"), {runs, 1250});
  each_call(run_named("Pocs"), {2499.0 * 2500 / 2 / 4});

  // The outer loop works on its own copy of each page, so the inner loop's
  // pages do not change the items it reads; inner loops whose sequence fits
  // in one page ask for it once per call, not once per outer pass.
  Outcome nested = run_named("Nested loops");
  double u = 0;
  for (int n = 0; seq_field(0, n, 0) <= 1; n++)
    for (int m = 0; m < 3; m++) u += seq_field(1, m, 0) - seq_field(0, n, 0);
  double t = 0;
  for (int i = 0; i < 3; i++)
    for (int n = 0; n < 5; n++) t += seq_field(3, n, 0);
  each_call(nested, {u, t});
  pages.clear();
  for (size_t i = 0; i < std::size(kBars); i++) pages.insert(pages.end(), {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  EXPECT_EQ(nested.fetched, pages);

  // Loads from the host's page: only field 2 for a body that reads `delta`, none for one that reads nothing.
  auto page_loads = [](const char* src) {
    FrontResult r = front_check(src);
    auto lowered = module_lower(r.checked, r.tree, false);
    EXPECT_TRUE(lowered.has_value());
    std::vector<uint32_t> offsets;
    if (!lowered) return offsets;
    std::vector<const IrExpr*> exprs;
    std::vector<const std::vector<IrInst>*> lists;
    for (const IrFunction& f : lowered->ir.functions)
      if (f.name == abi::kExportOnBar) lists.push_back(&f.body);
    while (!lists.empty()) {
      const std::vector<IrInst>* l = lists.back();
      lists.pop_back();
      for (const IrInst& st : *l) {
        for (const IrExprPtr* e : {&st.a, &st.b, &st.c})
          if (*e) exprs.push_back(e->get());
        lists.push_back(&st.body);
        lists.push_back(&st.else_body);
      }
    }
    while (!exprs.empty()) {
      const IrExpr* x = exprs.back();
      exprs.pop_back();
      if (x->kind == IrExprKind::Load && x->index >= abi::kSeqItemsAddress && x->index < abi::kHeapAddress)
        offsets.push_back(x->index - abi::kSeqItemsAddress);
      for (const IrExprPtr* e : {&x->a, &x->b, &x->c})
        if (*e) exprs.push_back(e->get());
      for (const IrExpr& arg : x->args) exprs.push_back(&arg);
    }
    return offsets;
  };
  EXPECT_EQ(page_loads("indicator \"D\"\ns = 0\nfor r in footprint.rows():\n    s += r.delta\nplot(s)\n"),
            std::vector<uint32_t>{16});
  EXPECT_EQ(page_loads("indicator \"N\"\ns = 0\nfor r in footprint.rows():\n    s += 1\nplot(s)\n"),
            std::vector<uint32_t>{});

  // A def called twice loops over its own sequence at each call: 0, then 1 (three items).
  each_call(run_named("Def sequence"), {1250, 1});
  // naked_pocs(k) with an input, then selling runs of sequence 1; the event's loop finds no rows.
  Outcome options = run_named("Sequence options");
  const double pocs = 2499.0 * 2500 / 2 / 4;
  each_call(options, {pocs, pocs + seq_field(1, 0, 3) + seq_field(1, 1, 3) + seq_field(1, 2, 3)});
  EXPECT_TRUE(options.texts.empty());

  double sells = 0;
  for (int n = 0; n < 2500; n++) sells += seq_field(0, n, 4);
  Outcome block = run_named("Sequence in block");
  char want[32];
  std::snprintf(want, sizeof want, "rows %.1f", sells);
  EXPECT_EQ(std::count(block.texts.begin(), block.texts.end(), want), std::ssize(kBars));
}

// The guard counts items over all pages: the 100,001st item of one run of a
// loop ends the call with -3, however the pages fall.
TEST(ScriptLowerFlow, SequenceLoopsStopAfter100000Items) {
  std::string src = "indicator \"Long\"\nn = 0\n";
  for (int q = 0; q < 5; q++) src += "for r in footprint.rows():\n    n += 1\n";
  src += "plot(n)\n";
  Outcome run = run_host(compile(src), wasm::InstanceLimits{100'000'000, 200'000, 5'000'000, 512});
  EXPECT_EQ(run.dump.substr(0, 3), "-3 ") << run.dump.substr(0, 80);
  ASSERT_FALSE(run.fetched.empty());
  EXPECT_EQ(run.fetched.back(), (std::pair<int, int>{4, 97 * 1024}));  // the page holding item 100,001
}

// A handle reads its prices from its record and its state and end price
// from the host's queries for it: zone 0 asks queries 0 (state) and 1 (end
// price), ray 0 queries 2 and 3. State answers cycle 0..3 with the bar.
TEST(ScriptLowerFlow, HandlesTagsAndLabelsReadWhatTheHostAndTheRecordHold) {
  Outcome handles = run_named("Handles");
  ASSERT_EQ(handles.plots.size(), std::size(kBars));
  for (size_t i = 0; i < std::size(kBars); i++) {
    const Bar& b = kBars[i];
    const int zone = int(i) % 4, ray = int(i + 2) % 4;
    const std::vector<double> want = {b.low,     b.high,      double(zone <= 1), double(zone == 2), double(zone == 3),
                                      b.low + 1, b.close + 3, double(ray == 2)};
    EXPECT_EQ(handles.plots[i], want) << "bar " << i;
  }
  // No handle: na prices, false states.
  Outcome none = run_named("No handle");
  ASSERT_EQ(none.plots.size(), std::size(kBars));
  for (const std::vector<double>& p : none.plots) {
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(std::isnan(p[1]) && std::isnan(p[3]));
    EXPECT_EQ(p[2], 0);
  }
  // The fill's slot holds 2: the second tag; the touch's label is the record's text.
  Outcome tags = run_named("Tags");
  for (const char* text : {"fill second", "second!", "touch zone A"})
    EXPECT_EQ(std::count(tags.texts.begin(), tags.texts.end(), text), std::ssize(kBars)) << text;
}

}  // namespace
}  // namespace qx::script::lower

namespace qx::script::lower {
namespace {
// A loop item read after a loop that found nothing is na, as every script value that
// was never set: its fields start at na at each call, not at the memory's zero.
TEST(ScriptLowerFlow, ALoopItemReadAfterAnEmptyLoopIsNa) {
  const Compiled c = compile(
      "indicator \"Empty rows\"\non trade:\n    for r in footprint.rows():\n        pass\n    log(\"p {r.price}\")\n");
  ASSERT_TRUE(c.front.diagnostics.empty() || c.front.diagnostics[0].severity != Severity::Error)
      << c.front.diagnostics[0].message;
  Outcome run = run_host(c);
  ASSERT_FALSE(run.texts.empty());
  for (const std::string& t : run.texts) EXPECT_EQ(t, "p na");
}
}  // namespace
}  // namespace qx::script::lower

namespace qx::script::lower {
namespace {
// The editor compiles on a thread of its own with the usual 8 MiB stack. A script that
// fills the size limit with a chain of names, each defined from the one before, and
// reads the last one in a branch's call still compiles there: the catch-up does not
// nest one recomputation per name of the chain.
TEST(ScriptLowerFlow, AChainOfNamesAsLongAsAScriptMayBeCompilesOnAnEightMiBStack) {
  std::string chain = "indicator \"Chain\"\na0 = close\n";
  int last = 0;
  while (chain.size() < 60 * 1024) {
    last++;
    chain += "a" + std::to_string(last) + " = a" + std::to_string(last - 1) + " + 1\n";
  }
  const std::string name = "a" + std::to_string(last);
  chain += "x = na\nif close > 102:\n    x = sma(" + name + ", 2)\nplot(x)\n";
  struct Job {
    const std::string* source;
    bool lowered = false;
  } job{&chain};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t(8) << 20), 0);
  pthread_t thread;
  const auto body = [](void* p) -> void* {
    Job& j = *static_cast<Job*>(p);
    const FrontResult front = front_check(*j.source);
    j.lowered = front.errors == 0 && module_lower(front.checked, front.tree, false).has_value();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(last, 3000);
  EXPECT_TRUE(job.lowered);
}
}  // namespace
}  // namespace qx::script::lower
