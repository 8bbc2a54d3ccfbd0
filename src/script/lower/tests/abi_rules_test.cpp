// What every module the compiler writes guarantees the host beyond passing
// the validator: no table, no indirect call, no br_table, no memory.grow, no
// read of the line register and no call cycle (read from wabt's disassembly);
// the source hash is the published XXH64 of the source and the compiler
// version; `qx_init` stores only the initial values the fills do not give;
// handle records exist only when a script reads a handle.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "golden.hpp"
#include "script/abi/ctx.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "wasm/instance.hpp"
#include "wasm/module.hpp"

namespace qx::script::lower {
namespace {

// The module's function of that name, or null.
const IrFunction* function_named(const IrModule& m, std::string_view name) {
  for (const IrFunction& f : m.functions)
    if (f.name == name) return &f;
  return nullptr;
}

using Bytes = std::vector<uint8_t>;

// Scripts that bring in runtime-library functions, kernels (also in branches,
// defs and blocks), texts, drawings, orders and price lookups.
const char* const kScripts[] = {
    "indicator \"K\"\ninput len = 3, min = 1, max = 50\nif close > open:\n    plot(sma(ema(close, len), 2))\n"
    "line, sig, hist = macd(close, 3, 5, 2)\nplot(hist)\ndef f(x) = rsi(x, 2) + highest(x, 3)\nplot(f(close))\n"
    "on trade t where t.size > 5:\n    log(\"avg {sma(t.price, 2):2} {close % 3}\")\nevery 1s:\n    if close > 1:\n"
    "        log(\"b {atr(2)}\")\n",
    "indicator \"T\"\nlog(\"close {close} up {close > open} n {close:2} t {bar_time} na {na}\")\nlog(\"a\" + "
    "str(close) + symbol)\nplot(2 ** 3 + close ** 0.5)\nplot(1 if in_time(\"09:00-10:00\", tz = \"Tokyo\") else 0)\n"
    "mark(close > open, \"Up {close}\")\nz = zone(low, high, \"range\", blue)\nray(close, \"last\", orange)\n",
    "strategy \"O\" with size = 1\nif close > open:\n    buy(stop_loss = 8 ticks, tag = \"a\")\nplot(risk_size(500, 8 "
    "ticks))\nplot(footprint.volume_at(close) + book.bid_size_at(close))\ncancel(\"a\")\n",
};

Bytes compile(const char* src) {
  FrontResult r = front_check(src);
  EXPECT_EQ(r.errors, 0) << src;
  auto lowered = module_lower(r.checked, r.tree, false);
  EXPECT_TRUE(lowered.has_value()) << src << (lowered ? "" : lowered.error());
  return lowered ? write_module(*lowered, r.checked, src, false) : Bytes{};
}

// wabt's objdump of the module with `args`.
std::string objdump(const Bytes& bytes, const std::string& args) {
  std::string path = test::temp_path("rules.wasm");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  int st = 0;
  std::string out = test::run_command("wasm-objdump " + args + " '" + path + "'", &st);
  std::remove(path.c_str());
  EXPECT_EQ(st, 0) << "wasm-objdump (Debian package wabt) failed: " << out;
  return out;
}

// The call graph from the disassembly: function index -> called indices.
std::map<uint32_t, std::set<uint32_t>> call_graph(const std::string& dis) {
  std::map<uint32_t, std::set<uint32_t>> g;
  const std::regex head(R"(^[0-9a-f]+ func\[(\d+)\])"), call(R"(\|\s+call (\d+))");
  std::istringstream in(dis);
  std::optional<uint32_t> at;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, head)) {
      at = uint32_t(std::stoul(m[1]));
      g[*at];
    } else if (at && std::regex_search(line, m, call)) {
      g[*at].insert(uint32_t(std::stoul(m[1])));
    }
  }
  return g;
}

// A function reached again while it is being walked closes a cycle.
bool has_cycle(const std::map<uint32_t, std::set<uint32_t>>& g) {
  std::map<uint32_t, int> state;  // 1 walking, 2 done
  std::function<bool(uint32_t)> walk = [&](uint32_t f) {
    if (state[f] == 1) return true;
    if (state[f] == 2) return false;
    state[f] = 1;
    if (auto it = g.find(f); it != g.end())
      for (uint32_t c : it->second)
        if (walk(c)) return true;
    state[f] = 2;
    return false;
  };
  for (const auto& [f, calls] : g)
    if (walk(f)) return true;
  return false;
}

TEST(ScriptAbiRules, ModulesKeepTheStrictFeatureSetAndHaveNoCallCycle) {
  // The cycle finder itself: a two-function cycle and a chain.
  EXPECT_TRUE(has_cycle({{0, {1}}, {1, {0}}}));
  EXPECT_FALSE(has_cycle({{0, {1, 2}}, {1, {2}}, {2, {}}}));
  for (const char* src : kScripts) {
    SCOPED_TRACE(src);
    Bytes bytes = compile(src);
    ASSERT_FALSE(bytes.empty());
    std::string dis = objdump(bytes, "-d");
    for (const char* op : {"call_indirect", "br_table", "memory.grow", "global.get", "table.", "return_call"})
      EXPECT_EQ(dis.find(op), std::string::npos) << op;
    auto g = call_graph(dis);
    EXPECT_GE(g.size(), 8u);
    size_t calls = 0;
    for (const auto& [f, c] : g) calls += c.size();
    EXPECT_GT(calls, 2u) << "the disassembly's calls were not read";
    EXPECT_FALSE(has_cycle(g));
  }
}

TEST(ScriptAbiRules, SourceHashIsThePublishedXxh64OfSourceAndVersion) {
  for (const char* src : kScripts) {
    Bytes bytes = compile(src);
    auto secs = test::module_sections(bytes);
    ASSERT_TRUE(secs.has_value()) << secs.error();
    std::string meta;
    for (const test::Section& s : *secs)
      if (s.name == "qx.meta") meta.assign(s.payload.begin(), s.payload.end());
    auto m = core::json_parse(meta);
    ASSERT_TRUE(m.has_value());
    const core::JsonValue* h = core::json_object_get(*m, "source_hash");
    ASSERT_NE(h, nullptr);
    const std::string text = std::string(src) + "0.1.0";
    char want[17];
    std::snprintf(want, sizeof want, "%016llx", (unsigned long long)XXH64(text.data(), text.size(), 0));
    EXPECT_EQ(h->s, want);
  }
}

// The fills of `qx_init` already give zero: only other initial values are stored.
TEST(ScriptAbiRules, InitStoresOnlyInitialValuesOtherThanZero) {
  FrontResult r = front_check("indicator \"I\"\nkeep n = close\nn += 1\nplot(sma(close, 3) + ema(close, 2) + n)\n");
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  const IrFunction* init = function_named(lowered->ir, "qx_init");
  ASSERT_NE(init, nullptr);
  size_t stored = 0;
  for (const IrInst& s : init->body) {
    if (s.kind != IrInstKind::Store || !s.b || s.a->kind != IrExprKind::I || s.a->imm != 0) continue;
    if (s.num < lowered->plan.a_start) continue;  // the out-buffer header
    stored++;
    if (s.b->kind == IrExprKind::I) EXPECT_NE(s.b->imm, 0);
    if (s.b->kind == IrExprKind::F) EXPECT_NE(std::bit_cast<uint64_t>(s.b->f), 0u);
  }
  EXPECT_GT(stored, 0u) << "the NaN starts of `n` and the averages are stored";
}

// A zone or ray whose handle is never read takes no state.
TEST(ScriptAbiRules, HandleRecordsOnlyWhenAHandleIsRead) {
  FrontResult r = front_check("indicator \"Z\"\nzone(low, high, \"range\")\nray(close, \"last\")\n");
  ASSERT_EQ(r.errors, 0);
  ASSERT_FALSE(r.checked.reads_zone_fields);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  EXPECT_EQ(lowered->plan.w_bytes, 0u);
  EXPECT_EQ(lowered->plan.event_bytes, 0u);
}

// The economic-event calendar needs host minor 2; every other script minor 1.
TEST(ScriptAbiRules, CalendarScriptsNeedHostMinorTwo) {
  for (auto [src, minor] : {std::pair{"indicator \"C\"\nplot(events.next())\n", 2},
                            {"indicator \"C\"\nplot(close)\n", 1},
                            {"indicator \"C\"\nplot(event.surprise)\n", 2}}) {
    FrontResult r = front_check(src);
    ASSERT_EQ(r.errors, 0) << src;
    core::JsonValue m = manifest_for_module(r.checked, MemoryPlan{}, std::nullopt, false);
    const core::JsonValue* got = core::json_object_get(m, "min_host_minor");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->i, minor) << src;
    const core::JsonValue* needs = core::json_object_get(m, "needs");
    ASSERT_NE(needs, nullptr);
    EXPECT_EQ(needs->obj.back().key == "events", minor == 2) << src;
  }
}

// One function per indicator whatever the number of calls, each call on its
// own state; the shared caches give the same module on every thread.
TEST(ScriptAbiRules, IndicatorFunctionsAreSharedBetweenCallsAndCompiles) {
  const char* src =
      "indicator \"S\"\ndef f(x) = sma(x, 4)\nplot(sma(close, 3))\nif close > open:\n    plot(sma(open, 3))\n"
      "plot(f(high))\nplot(ema(close, 2))\n";
  FrontResult r = front_check(src);
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  size_t sma = 0;
  for (const IrFunction& f : lowered->ir.functions)
    if (f.name == "k_sma") {
      sma++;
      EXPECT_TRUE(f.encoded) << "a kernel's body is written once and shared";
    }
  EXPECT_EQ(sma, 1u);
  // Three calls of sma and one of ema: four scalar states, the sma with the
  // longest window needing the most ring bytes.
  EXPECT_GE(lowered->plan.ring_bytes, 8u * (3 + 3 + 4));

  const std::vector<const char*> scripts = {src, kScripts[0], kScripts[2]};
  std::vector<Bytes> alone;
  for (const char* s : scripts) alone.push_back(compile(s));
  std::vector<std::vector<Bytes>> threaded(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < threaded.size(); t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; round++)
        for (size_t i = 0; i < scripts.size(); i++) {
          FrontResult fr = front_check(scripts[(i + t) % scripts.size()]);
          auto l = module_lower(fr.checked, fr.tree, false);
          threaded[t].push_back(l ? write_module(*l, fr.checked, scripts[(i + t) % scripts.size()], false) : Bytes{});
        }
    });
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < threaded.size(); t++)
    for (size_t k = 0; k < threaded[t].size(); k++)
      EXPECT_EQ(threaded[t][k], alone[(k % scripts.size() + t) % scripts.size()]) << t << "/" << k;
}

// A history series of lookback 3 keeps 4 values in the rings and its
// position and count words in the bar state; a script with price lookups
// imports only `at_price`, as function 0.
TEST(ScriptAbiRules, HistoryStateAndThePriceLookupImport) {
  FrontResult r = front_check("indicator \"H\"\nplot(close[3])\n");
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  EXPECT_EQ(lowered->plan.ring_bytes, 32u);
  EXPECT_EQ(lowered->plan.w_bytes, 16u);
  EXPECT_TRUE(lowered->ir.imports.empty());

  Bytes lookups = compile("indicator \"L\"\nplot(footprint.volume_at(close))\n");
  std::string x = objdump(lookups, "-j Import -x");
  EXPECT_NE(x.find("Import[1]:"), std::string::npos) << x;
  EXPECT_NE(x.find("func[0] sig=0 <qx.at_price> <- qx.at_price"), std::string::npos) << x;
}

// Runs a module whose plots each keep the highest high of the last 2 bars (its input
// n = 2) over four bars: every plot gives the same highs.
void expect_highs_of_two_bars(const Bytes& bytes, size_t plots) {
  auto loaded = wasm::load_script_module(bytes);
  ASSERT_TRUE(loaded.has_value()) << wasm::script_load_error_text(loaded.error());
  const double inputs[] = {2};
  auto inst = wasm::create_script_instance(*loaded, wasm::kStrategyLimits, inputs);
  ASSERT_TRUE(inst.has_value()) << wasm::script_load_error_text(inst.error());
  wasm::ScriptInstance& in = **inst;
  ASSERT_TRUE(in.script_call(wasm::call_init(), nullptr).has_value());
  const double highs[] = {5, 7, 6, 4};
  const double want[] = {std::nan(""), 7, 7, 6};
  for (size_t bar = 0; bar < std::size(highs); bar++) {
    std::memcpy(in.ctx_area().data() + ctx::high, &highs[bar], 8);
    auto called = in.script_call(wasm::call_bar(2), nullptr);
    ASSERT_TRUE(called.has_value()) << wasm::script_fault_text(called.error());
    auto outs = in.outputs();
    ASSERT_TRUE(outs.has_value()) << wasm::script_fault_text(outs.error());
    ASSERT_EQ(outs->size(), plots);
    for (const wasm::ScriptOutput& o : *outs)
      EXPECT_TRUE(o.record.a == want[bar] || (std::isnan(o.record.a) && std::isnan(want[bar])))
          << bar << ": " << o.record.a;
  }
}

// A length written as a long chain of terms over lines is computed from the input as the
// chain reads: highest(high, (n + 0 + 0 ...)) over 3 000 terms keeps n bars.
TEST(ScriptAbiRules, ALongLengthChainKeepsTheLengthItAddsUpTo) {
  std::string src = "indicator \"Chain\"\ninput n = 2, min = 1, max = 20\nplot(highest(high, (n";
  for (int i = 0; i < 3000; i++) src += i % 40 == 39 ? "\n+0" : "+0";
  src += ")))\n";
  FrontResult r = front_check(src);
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  expect_highs_of_two_bars(write_module(*lowered, r.checked, src, false), 1);
}

// Indicator state past 16 MiB of the rings region still lands in that
// region: every call keeps its own window and gives the same highs.
TEST(ScriptAbiRules, StateBeyondSixteenMebibytesStaysInItsRegion) {
  // Windows sized for 20000 bars, two of them used.
  std::string src = "indicator \"Deep\"\ninput n = 2, min = 1, max = 20000\n";
  for (int i = 0; i < 110; i++) src += "a" + std::to_string(i) + " = highest(high, n)\n";
  src += "plot(a0)\nplot(a54)\nplot(a109)\n";
  FrontResult r = front_check(src);
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  ASSERT_GT(lowered->plan.ring_bytes, 16u << 20);
  expect_highs_of_two_bars(write_module(*lowered, r.checked, src, false), 3);
}

}  // namespace
}  // namespace qx::script::lower

namespace qx::script::lower {
namespace {

void each_statement(const std::vector<IrInst>& list, const std::function<void(const IrInst&)>& fn) {
  for (const IrInst& s : list) {
    fn(s);
    each_statement(s.body, fn);
    each_statement(s.else_body, fn);
  }
}

// The bar fields an indicator reads on its own reach its function as locals
// set from the context record before the call.
TEST(ScriptAbiRules, ImplicitBarFieldsArePassedThroughLocals) {
  FrontResult r = front_check("indicator \"A\"\nplot(atr(2))\n");
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  const IrModule& m = lowered->ir;
  std::optional<uint32_t> k_atr;
  for (size_t i = 0; i < m.functions.size(); i++)
    if (m.functions[i].name == "k_atr") k_atr = uint32_t(m.imports.size() + i);
  ASSERT_TRUE(k_atr);
  const IrFunction* bar = function_named(m, "qx_on_bar");
  ASSERT_NE(bar, nullptr);
  std::map<uint32_t, uint32_t> loaded;  // local -> context address it was set from
  const IrExpr* call = nullptr;
  each_statement(bar->body, [&](const IrInst& s) {
    if (s.kind != IrInstKind::SetLocal || !s.a) return;
    if (s.a->kind == IrExprKind::Load && s.a->a && s.a->a->kind == IrExprKind::I && s.a->a->imm == 0)
      loaded[s.num] = s.a->index;
    if (s.a->kind == IrExprKind::Call && s.a->index == *k_atr) call = s.a.get();
  });
  ASSERT_NE(call, nullptr);
  ASSERT_GE(call->args.size(), 3u);
  const uint32_t want[] = {abi::kCtxAddress + ctx::high, abi::kCtxAddress + ctx::low, abi::kCtxAddress + ctx::close};
  for (size_t j = 0; j < 3; j++) {
    const IrExpr& a = call->args[call->args.size() - 3 + j];
    ASSERT_EQ(a.kind, IrExprKind::Get) << j;
    ASSERT_TRUE(loaded.contains(a.index)) << j;
    EXPECT_EQ(loaded[a.index], want[j]) << j;
  }
}

// A def whose expression gives several values sets them straight into its
// result locals, each of which starts at na; no copy comes between.
TEST(ScriptAbiRules, SeveralValuesOfADefGoStraightIntoItsResults) {
  FrontResult r = front_check("indicator \"M\"\ndef f(x) = (x + 1, x * 2)\na, b = f(close)\nplot(a)\nplot(b)\n");
  ASSERT_EQ(r.errors, 0);
  auto lowered = module_lower(r.checked, r.tree, false);
  ASSERT_TRUE(lowered.has_value()) << lowered.error();
  const IrFunction* bar = function_named(lowered->ir, "qx_on_bar");
  ASSERT_NE(bar, nullptr);
  std::set<uint32_t> started_na;
  int set_from_arithmetic = 0;
  each_statement(bar->body, [&](const IrInst& s) {
    if (s.kind != IrInstKind::SetLocal || !s.a) return;
    if (s.a->kind == IrExprKind::F && std::isnan(s.a->f)) started_na.insert(s.num);
    const bool arithmetic =
        s.a->kind == IrExprKind::Bin && (s.a->op == uint8_t(IrBinOp::FAdd) || s.a->op == uint8_t(IrBinOp::FMul));
    if (!arithmetic) return;
    set_from_arithmetic++;
    EXPECT_TRUE(started_na.contains(s.num)) << "local " << s.num << " is not a result";
  });
  EXPECT_EQ(set_from_arithmetic, 2);
}

}  // namespace
}  // namespace qx::script::lower
