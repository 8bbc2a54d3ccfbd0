// Hostile scripts: each one ends with its own fault while another instance
// (the golden module) keeps running between and after them.
#include <gtest/gtest.h>

#include "script/abi/abi.hpp"
#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;

// One script that must fail, the limits it runs under and the exact fault expected. The limits
// also give the ceiling for the fuel check after the run.
struct Hostile {
  const char* name;
  ScriptWat module;
  InstanceLimits limits;
  bool take;  // the fault shows when the outputs are taken
  std::string text;
  ScriptFaultKind kind;
};

TEST(HostileScripts, EachFaultsAndOthersKeepRunning) {
  auto good = load_script_module(golden());
  ASSERT_TRUE(good);
  auto healthy = instance(*good);
  ASSERT_TRUE(healthy);
  ASSERT_TRUE(healthy->script_call(call_init(), nullptr));
  // Taking the outputs of init leaves nothing waiting, so the count of 3 in the loop below covers
  // one bar alone.
  ASSERT_TRUE(healthy->outputs());

  ScriptWat loop;
  loop.bar = "(loop $l (global.set $line (i32.const 7)) (br $l)) i32.const 0";
  ScriptWat recurse;
  // $r has no end condition. The expected text shows that the nesting limit stops it before the
  // fuel budget does.
  recurse.extra = "(func $r (param i32) (result i32) local.get 0 i32.const 1 i32.add call $r)";
  recurse.bar = "i32.const 0 call $r";
  ScriptWat grow;
  // No maximum is declared, so it is the host's page limit that stops the growth. 5 + 600 = 605
  // pages is above 512 pages (32 MiB at 64 KiB a page) and above the 160 pages (10 MiB) of the
  // second memory case.
  grow.memory = "5";
  grow.bar = "i32.const 600 memory.grow drop i32.const 0";
  ScriptWat flood;
  // The script just claims 5000 slots, above the 4096 allowed, without writing a record. The call
  // itself succeeds and the claim is refused when the outputs are read.
  flood.bar = "(i32.store (i32.const 0x3000) (i32.const 5000)) i32.const 0";
  ScriptWat text_flood;
  text_flood.bar = "(i32.store (i32.const 0x3004) (i32.const 70000)) i32.const 0";
  ScriptWat loop_guard;
  loop_guard.event = "i32.const -3";
  const Hostile cases[] = {
      {"endless loop", loop, kStrategyLimits, false,
       "line 7: the script ran too long in one update (its fuel budget of 2000000 was used up)", ScriptFaultKind::Fuel},
      {"deep recursion", recurse, kStrategyLimits, false, "the script's calls nest too deeply (stack overflow)",
       ScriptFaultKind::Stopped},
      {"memory growth", grow, kStrategyLimits, false, "the script needs more than 32 MiB of memory",
       ScriptFaultKind::Memory},
      {"small memory cap", grow, InstanceLimits{2000000, 200000, 5000000, 160}, false,
       "the script needs more than 10 MiB of memory", ScriptFaultKind::Memory},
      {"output flood", flood, kStrategyLimits, true, "too many outputs in one update", ScriptFaultKind::Outputs},
      {"text flood", text_flood, kStrategyLimits, true, "too much output text in one update (more than 64 KiB)",
       ScriptFaultKind::Outputs},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = instance(load(c.module), c.limits);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->script_call(call_init(), nullptr));
    auto r = s->script_call(call_bar(1), nullptr);
    std::expected<void, ScriptFault> seen = r;
    if (c.take) {
      // For these cases the call must pass first; a fault already raised here would mean the wrong
      // stage caught it.
      ASSERT_TRUE(r);
      auto out = s->outputs();
      ASSERT_FALSE(out);
      seen = std::unexpected(out.error());
    }
    ASSERT_FALSE(seen);
    EXPECT_EQ(script_fault_text(seen.error()), c.text);
    EXPECT_EQ(seen.error().kind, c.kind);
    // The fault stays on the instance after it was reported, also when outputs() found it.
    EXPECT_TRUE(s->fault());
    EXPECT_LE(s->call_statistics().last_fuel, c.limits.bar_fuel);
    // The healthy instance still runs its bar.
    FakeHooks hooks;
    hooks.items = 10;
    auto ctx = healthy->ctx_area();
    store_at(ctx, 0x98, 100.0);
    store_at(ctx, 0x340, 0.25);
    ASSERT_TRUE(healthy->script_call(call_bar(1), &hooks));
    auto out = healthy->outputs();
    ASSERT_TRUE(out);
    // Plot, mark and order of this one bar. The outputs have to be taken in every round, or the
    // next round would also return the earlier ones.
    EXPECT_EQ(out->size(), 3u);
  }
}

TEST(HostileScripts, HugeLocalCountsAreRefusedBeforeTheyRun) {
  ScriptWat w;
  w.extra = "(func $big (local i64) nop)";
  // The branch condition is 0, so $big would run once, but the refusal depends on the loop in the
  // code and not on how often it turns.
  w.bar = "(loop $l (call $big) (br_if $l (i32.const 0))) i32.const 0";
  Bytes base = with_sections(wat(w.text()), meta());
  // Defined functions: qx_abi_version, qx_kind, init, bar, event, timer, then $big (number 6).
  EXPECT_EQ(refusal(with_locals(base, 6, 40000)),
            "not a valid script module: function 6 declares 40000 locals and is called inside a loop; such a function "
            "may have at most 64 (every call zero-fills them, which fuel does not count)");
  // This count already fails WebAssembly validation, before the cost check can speak. The rest of
  // the message is the engine's wording, so the test compares the prefix alone.
  EXPECT_EQ(refusal(with_locals(base, 6, 3000000)).rfind("invalid WebAssembly: ", 0), 0u);
  EXPECT_EQ(refusal(with_locals(base, 6, 64)), "(loaded)");
}

}  // namespace
}  // namespace qx::wasm
