// The golden module of the script ABI, run through the host: load and probe,
// the records of each entry point, the sequence pages, the price lookup at its
// fuel boundary, the faults it is built to raise, and byte-patched variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "script/abi/abi.hpp"
#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;
namespace abi = script::abi;

std::shared_ptr<const ScriptModule> golden_module() {
  auto bytes = golden();
  auto m = load_script_module(bytes);
  if (!m) ADD_FAILURE() << script_load_error_text(m.error());
  return m ? *m : nullptr;
}

// A bar's reference values: close 100, tick 0.25.
void fill_ctx(ScriptInstance& s, double close = 100.0, double tick = 0.25) {
  auto ctx = s.ctx_area();
  store_at(ctx, 0x98, close);
  store_at(ctx, 0x340, tick);
}

TEST(GoldenModule, LoadsWithItsManifest) {
  auto m = golden_module();
  ASSERT_TRUE(m);
  const ManifestInfo& i = m->manifest;
  EXPECT_EQ(i.kind, ScriptKind::Strategy);
  EXPECT_EQ(i.min_host_minor, 1u);
  EXPECT_EQ(i.name, "ABI golden");
  EXPECT_EQ(i.input_count, 1u);
  ASSERT_EQ(i.input_defaults.size(), 1u);
  EXPECT_EQ(i.input_defaults[0], 1.0);
  EXPECT_EQ(i.plots, 1u);
  EXPECT_EQ(i.plot_lines, std::vector<uint32_t>{2});
  EXPECT_EQ(i.marks, 1u);
  EXPECT_EQ(i.logs, 1u);
  EXPECT_EQ(i.tags, 1u);
  EXPECT_EQ(i.price_queries, 1u);
  EXPECT_EQ(i.seqs, 1u);
  ASSERT_EQ(i.handlers.size(), 1u);
  EXPECT_EQ(i.handlers[0].event, EventKind::Touch);
  ASSERT_EQ(i.handlers[0].terms.size(), 1u);
  EXPECT_EQ(i.handlers[0].terms[0].field_kind, FieldKind::Alias);
  EXPECT_EQ(i.handlers[0].terms[0].slot, 1);
  EXPECT_EQ(i.handlers[0].terms[0].alias_value, 1.0);
  EXPECT_EQ(i.handlers[0].line, 8u);
  ASSERT_EQ(i.timers.size(), 1u);
  EXPECT_EQ(i.timers[0].every_ms, 1000.0);
  EXPECT_EQ(i.timers[0].line, 9u);
  EXPECT_EQ(m->initial_pages, 5u);
  EXPECT_TRUE(m->entries.init && m->entries.on_bar && m->entries.on_event && m->entries.on_timer);
}

// An order request that leaves NaN in a field it does not give is refused: a field
// not given must be all zero bits.
TEST(GoldenModule, OrderRequestWithNaNInAFieldNotGivenIsRefused) {
  auto m = load_script_module(
      golden({{"f64.const 0\n      f64.store offset=24\n      local.get $addr\n      f64.const 2\n",
               "f64.const nan\n      f64.store offset=24\n      local.get $addr\n      f64.const 2\n"}}));
  ASSERT_TRUE(m);
  auto s = instance(*m);
  ASSERT_TRUE(s->script_call(call_init(), nullptr));
  ASSERT_TRUE(s->outputs());
  fill_ctx(*s);
  ASSERT_TRUE(s->script_call(call_bar(1), nullptr));
  auto out = s->outputs();
  ASSERT_FALSE(out);
  EXPECT_EQ(script_fault_text(out.error()), "line 6: order request 2: `stop_at` is not given but not zero");
  EXPECT_EQ(out.error().kind, ScriptFaultKind::Outputs);
}

TEST(GoldenModule, BarWritesPlotMarkAndOrderAndReadsThreeSequencePages) {
  auto s = instance(golden_module());
  ASSERT_TRUE(s);
  FakeHooks hooks;
  hooks.items = 2500;
  ASSERT_TRUE(s->script_call(call_init(), &hooks));
  ASSERT_TRUE(s->outputs());
  fill_ctx(*s);
  auto r = s->script_call(call_bar(abi::kPhaseClosing), &hooks);
  ASSERT_TRUE(r) << script_fault_text(r.error());
  auto out = s->outputs();
  ASSERT_TRUE(out) << script_fault_text(out.error());
  ASSERT_EQ(out->size(), 3u);
  const ScriptOutput& plot = (*out)[0];
  EXPECT_FALSE(plot.is_order);
  EXPECT_EQ(plot.record.kind, uint8_t(OutputKind::Plot));
  EXPECT_EQ(plot.record.a, 100.0);
  const ScriptOutput& mark = (*out)[1];
  EXPECT_EQ(mark.record.kind, uint8_t(OutputKind::Mark));
  EXPECT_TRUE(std::isnan(mark.record.a));
  EXPECT_EQ(mark.text, "hi");
  const ScriptOutput& order = (*out)[2];
  ASSERT_TRUE(order.is_order);
  EXPECT_EQ(order.order.action, 1u);
  EXPECT_EQ(order.order.tag, 1u);
  EXPECT_EQ(order.order.size, 1.0);
  EXPECT_EQ(order.order.stop_loss, 2.0);
  EXPECT_EQ(order.order.argument_bits, 9u);
  EXPECT_EQ(order.order.unit_bits, 0u);
  // at_price(0, close) and the sum of item numbers 0..2499 over three pages.
  EXPECT_EQ(hooks.at_price_calls, 1u);
  EXPECT_EQ(hooks.seq_calls, 3u);
  auto mem = s->memory();
  EXPECT_EQ(load_at<double>(mem, 0x45108), 200.0);
  EXPECT_EQ(load_at<double>(mem, 0x45110), 2499.0 * 2500.0 / 2.0);
  EXPECT_EQ(load_at<uint32_t>(mem, abi::kSeqCountAddress), 452u);
  EXPECT_EQ(load_at<uint32_t>(mem, abi::kSeqMoreAddress), 0u);
  EXPECT_EQ(load_at<int32_t>(mem, abi::kSeqNextAddress), -1);
  auto totals = s->host_totals();
  EXPECT_EQ(totals[0], 1u);
  EXPECT_EQ(totals[1], 3u);
  EXPECT_EQ(totals[2], 2500u);
  // The host put back the reference values the script may have changed.
  EXPECT_EQ(load_at<double>(mem, 0x1098), 100.0);
  EXPECT_EQ(s->output_statistics().orders, 1u);
}

TEST(GoldenModule, TouchEventLogsTheLabel) {
  auto s = instance(golden_module());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->script_call(call_init(), nullptr));
  ASSERT_TRUE(s->outputs());
  auto ev = s->event_payload();
  store_at(std::span<uint8_t>(ev), 8 * 6, 7.0);
  std::memcpy(ev.data() + 0x38, "zone \xC3\xA9", 7);
  auto r = s->script_call(call_event(0), nullptr);
  ASSERT_TRUE(r) << script_fault_text(r.error());
  auto out = s->outputs();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].record.kind, uint8_t(OutputKind::Log));
  EXPECT_EQ((*out)[0].text, "zone \xC3\xA9");
  // A handler the script does not have is the caller's mistake and changes nothing.
  auto bad = s->script_call(call_event(1), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            (ScriptFault{"internal: event block 1 does not exist (the script has 1)", 0, ScriptFaultKind::Usage}));
  EXPECT_FALSE(s->fault());
  EXPECT_TRUE(s->script_call(call_event(0), nullptr));
}

TEST(GoldenModule, TimerRunsOutOfFuelAtItsLine) {
  auto s = instance(golden_module());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->script_call(call_init(), nullptr));
  auto r = s->script_call(call_timer(0), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(script_fault_text(r.error()),
            "line 9: the script ran too long in one update (its fuel budget of 200000 was used up)");
  EXPECT_EQ(r.error().kind, ScriptFaultKind::Fuel);
  EXPECT_EQ(s->call_statistics().last_fuel, 200000u);
  uint64_t calls = s->call_statistics().calls;
  auto again = s->script_call(call_bar(1), nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), r.error());
  EXPECT_EQ(s->call_statistics().calls, calls);
  EXPECT_FALSE(s->outputs());
}

TEST(GoldenModule, InitAndPhaseFaults) {
  auto zero_size = instance(golden_module(), kStrategyLimits, {0.0});
  ASSERT_TRUE(zero_size);
  auto r = zero_size->script_call(call_init(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(script_fault_text(r.error()),
            "line 3: the script stopped at a check that failed (for example a setting outside its allowed range)");
  EXPECT_EQ(r.error().kind, ScriptFaultKind::Stopped);

  auto s = instance(golden_module());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->script_call(call_init(), nullptr));
  auto phase = s->script_call(call_bar(0), nullptr);
  ASSERT_FALSE(phase);
  EXPECT_EQ(phase.error(),
            (ScriptFault{"internal: the script refused the call (bad mode)", 0, ScriptFaultKind::Stopped}));
}

// Fuel spent before the bar's price lookup is fixed; find the smallest budget
// with which the lookup is served: 50 units are then left when it starts.
TEST(GoldenModule, PriceLookupAtExactlyItsFuelBoundary) {
  auto m = golden_module();
  ASSERT_TRUE(m);
  auto run = [&](uint64_t budget, FakeHooks& hooks) {
    auto s = instance(m, InstanceLimits{budget, 200000, 5000000, 512});
    EXPECT_TRUE(s->script_call(call_init(), nullptr));
    EXPECT_TRUE(s->outputs());
    fill_ctx(*s);
    return s->script_call(call_bar(1), &hooks);
  };
  uint64_t lo = 1, hi = 2000000;  // hooks called with hi, not with lo
  while (hi - lo > 1) {
    uint64_t mid = (lo + hi) / 2;
    FakeHooks h;
    run(mid, h);
    (h.at_price_calls ? hi : lo) = mid;
  }
  FakeHooks served, refused;
  auto at = run(hi, served);
  auto below = run(hi - 1, refused);
  EXPECT_EQ(served.at_price_calls, 1u);
  EXPECT_EQ(refused.at_price_calls, 0u);
  ASSERT_FALSE(below);
  EXPECT_EQ(script_fault_text(below.error()), "line 5: the script ran too long in one update (its fuel budget of " +
                                                  std::to_string(hi - 1) + " was used up)");
  // With exactly 50 left the lookup takes them all; the next instruction has none.
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().kind, ScriptFaultKind::Fuel);
  EXPECT_EQ(at.error().line, 5u);
}

TEST(GoldenModule, PatchedVariantsAreRefused) {
  // 513 pages at start: the memory section 01 01 05 80 04 becomes 01 01 81 04 81 04.
  Bytes pages =
      splice(golden(), {0x05, 0x05, 0x01, 0x01, 0x05, 0x80, 0x04}, {0x05, 0x06, 0x01, 0x01, 0x81, 0x04, 0x81, 0x04});
  EXPECT_EQ(refusal(pages), "script cannot be started: the script starts with 32 MiB of memory; the limit is 32 MiB");
  // A changed memory map in the manifest.
  Bytes wasm = golden();
  Bytes layout = splice(wasm, Bytes{'"', 's', 'e', 'q', '_', 'c', 'a', 'p', '"', ':', '1', '0', '2', '4'},
                        Bytes{'"', 's', 'e', 'q', '_', 'c', 'a', 'p', '"', ':', '1', '0', '2', '5'});
  EXPECT_EQ(refusal(layout),
            "script metadata (qx.meta): `layout.seq_cap` is 1025 but this host uses 1024 (incompatible memory map)");
  // A table and a function of 65 locals (defined function 0, function number 2 after the two imports).
  std::string locals;
  for (int i = 0; i < 65; i++) locals += " i32";
  Bytes table = golden({{"(memory (export \"memory\") 5 512)",
                         "(memory (export \"memory\") 5 512)\n(table 1 funcref)\n(func $big (local" + locals + "))"}});
  EXPECT_EQ(refusal(table),
            "not a valid script module: function 2 declares 65 locals and the module has a table (any function can be "
            "called through it any number of times); such a function may have at most 64 (every call zero-fills them, "
            "which fuel does not count)");
}

TEST(GoldenModule, InvertedMoreFlagStopsAfterTheFirstPage) {
  // i32.const 0x34004; i32.load; i32.eqz; br_if: drop the i32.eqz, so the loop ends while `more` is set.
  Bytes bytes = splice(golden(), {0x41, 0x84, 0x80, 0x0D, 0x28, 0x02, 0x00, 0x45},
                       {0x41, 0x84, 0x80, 0x0D, 0x28, 0x02, 0x00, 0x01});
  auto m = load_script_module(bytes);
  ASSERT_TRUE(m) << script_load_error_text(m.error());
  auto s = instance(*m);
  FakeHooks hooks;
  hooks.items = 2500;
  ASSERT_TRUE(s->script_call(call_init(), nullptr));
  ASSERT_TRUE(s->outputs());
  fill_ctx(*s);
  ASSERT_TRUE(s->script_call(call_bar(1), &hooks));
  EXPECT_EQ(hooks.seq_calls, 1u);
  EXPECT_EQ(load_at<double>(s->memory(), 0x45110), 1023.0 * 1024.0 / 2.0);
  EXPECT_EQ(load_at<uint32_t>(s->memory(), abi::kSeqMoreAddress), 1u);
  EXPECT_EQ(load_at<int32_t>(s->memory(), abi::kSeqNextAddress), 1024);
}

}  // namespace
}  // namespace qx::wasm
