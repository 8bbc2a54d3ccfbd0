// script_call and the host functions: what is written before a call, how
// failures are worded and on which line, the per-call limits, and the backlog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "script/abi/abi.hpp"
#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;
namespace abi = script::abi;

// Imported functions take the first function numbers, so in a module with these two the defined
// functions start at number 2.
const std::string kImports =
    "(import \"qx\" \"at_price\" (func $at_price (param i32 f64) (result f64)))"
    "(import \"qx\" \"seq\" (func $seq (param i32 i32) (result i32)))";

TEST(ScriptCall, WritesCtxWordsInputsAndEventAndRestoresReferences) {
  ScriptWat w;
  // The bar overwrites the last price and tick size; the event copies slot 0 of the event record to 0x45000.
  w.bar = "(f64.store (i32.const 0x1098) (f64.const 7)) (f64.store (i32.const 0x1340) (f64.const 7)) i32.const 0";
  // The payload is copied to a scratch address because the test can then tell that the script
  // itself saw the value during the call.
  w.event = "(f64.store (i32.const 0x45000) (f64.load (i32.const 0x2400))) i32.const 0";
  auto m = load(w, meta(",\"inputs\":[{\"default\":4},{\"default\":5}],\"handlers\":[{\"on\":\"trade\"}]"));
  // One value is given for two declared inputs. The second falls back to its manifest default, so
  // 0x2000 holds 9 and 0x2008 holds 5.
  auto s = instance(m, kStrategyLimits, {9.0});
  ASSERT_TRUE(s);
  auto mem = s->memory();
  ASSERT_TRUE(s->script_call(call_init(), nullptr));
  EXPECT_EQ(load_at<int32_t>(mem, 0x1000), 2);
  // The word at 0x1004 is written anew for the calls below: 6 for init, the caller's own word for
  // the bar, 4 for the event.
  EXPECT_EQ(load_at<int32_t>(mem, 0x1004), 6);
  EXPECT_EQ(load_at<double>(mem, 0x2000), 9.0);
  EXPECT_EQ(load_at<double>(mem, 0x2008), 5.0);
  // Offsets into ctx_area count from 0x1000 in module memory, so 0x98 here is the 0x1098 that the
  // bar overwrites and 0x340 is 0x1340.
  store_at(s->ctx_area(), 0x98, 100.0);
  store_at(s->ctx_area(), 0x340, 0.25);
  ASSERT_TRUE(s->script_call(call_bar(0x00020003), nullptr));
  EXPECT_EQ(load_at<int32_t>(mem, 0x1004), 0x00020003);
  // The script stored 7 in both places, so 100 and 0.25 show that the host put its values back
  // after the call. Distances in order requests are measured from this pair, and a script must not
  // be able to move it.
  EXPECT_EQ(load_at<double>(mem, 0x1098), 100.0);
  EXPECT_EQ(load_at<double>(mem, 0x1340), 0.25);
  store_at(std::span<uint8_t>(s->event_payload()), 0, 42.5);
  ASSERT_TRUE(s->script_call(call_event(0), nullptr));
  EXPECT_EQ(load_at<int32_t>(mem, 0x1004), 4);
  EXPECT_EQ(load_at<double>(mem, 0x45000), 42.5);
  // New inputs reach the module memory by the next call, here in time for the bar that follows.
  s->set_inputs(std::vector<double>{1.0});
  ASSERT_TRUE(s->script_call(call_bar(1), nullptr));
  EXPECT_EQ(load_at<double>(mem, 0x2000), 1.0);
  // Init, bar, event and the second bar make 4 calls.
  EXPECT_EQ(s->call_statistics().calls, 4u);
  EXPECT_GT(s->call_statistics().largest_fuel, 0u);
}

TEST(ScriptCall, FaultTextsAndLines) {
  struct Case {
    const char* name;
    std::string bar;
    std::string text;
    ScriptFaultKind kind;
  } cases[] = {
      {"divide", "(i32.div_s (i32.const 1) (i32.const 0))", "line 77: the script stopped: integer divide by zero",
       ScriptFaultKind::Stopped},
      {"overflow", "(i32.div_s (i32.const 0x80000000) (i32.const -1))", "line 77: the script stopped: integer overflow",
       ScriptFaultKind::Stopped},
      {"conversion", "(i32.trunc_f64_s (f64.const nan))", "line 77: the script stopped: invalid conversion to integer",
       ScriptFaultKind::Stopped},
      {"bounds", "(i32.load (i32.const -1))", "line 77: the script stopped: out of bounds memory access",
       ScriptFaultKind::Stopped},
      {"line global wins", "(global.set $line (i32.const 12)) unreachable",
       "line 12: the script stopped at a check that failed (for example a setting outside its allowed range)",
       ScriptFaultKind::Stopped},
      {"code 7", "i32.const 7", "line 77: internal: the script returned the unknown code 7", ScriptFaultKind::Stopped},
      {"code -2", "i32.const -2", "line 77: too many outputs in one update", ScriptFaultKind::Outputs},
      {"code -3", "i32.const -3", "line 77: a loop ran too many times in one update", ScriptFaultKind::Limit},
  };
  for (const Case& c : cases) {
    ScriptWat w;
    w.bar = c.bar;
    // Function 3 is the bar (abi version, kind, init, bar): line 77 in the line table.
    auto s = instance(load(w, meta(), std::string("\x01\x03\x4D", 3)));
    ASSERT_TRUE(s);
    // The bar runs without an init call before it, and the expected faults are those of its own
    // body.
    auto r = s->script_call(call_bar(1), nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(script_fault_text(r.error()), c.text) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
  }
  ScriptWat timer;
  // The script never sets $line and no line table is passed, so the line of the fault comes from
  // the timer's manifest entry, 42.
  timer.timer = "unreachable";
  auto s = instance(load(timer, meta(",\"timers\":[{\"every_ms\":5,\"line\":42}]")));
  auto missing = s->script_call(call_timer(1), nullptr);
  EXPECT_EQ(missing.error(),
            (ScriptFault{"internal: timer 1 does not exist (the script has 1)", 0, ScriptFaultKind::Usage}));
  auto r = s->script_call(call_timer(0), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 42u);
}

TEST(HostFunctions, PriceLookups) {
  ScriptWat w;
  w.imports = kImports;
  // Lookup of query 0 at +inf, of query -1 at 1, of query 0 at 3.
  w.bar =
      "(f64.store (i32.const 0x45000) (call $at_price (i32.const 0) (f64.const inf)))"
      "(f64.store (i32.const 0x45008) (call $at_price (i32.const -1) (f64.const 1)))"
      "(f64.store (i32.const 0x45010) (call $at_price (i32.const 0) (f64.const 3))) i32.const 0";
  // An endless loop of valid lookups, meant to run into the count limit of one call.
  w.event = "(loop $l (drop (call $at_price (i32.const 0) (f64.const 1))) (br $l)) i32.const 0";
  // A lookup takes 50 fuel, so 65536 of them need 3276800. The second budget is raised to 10000000
  // to let the count limit end the loop before the fuel does.
  auto s = instance(load(w, meta(",\"price_queries\":1,\"handlers\":[{\"on\":\"trade\"}]")),
                    InstanceLimits{2000000, 10000000, 5000000, 512});
  FakeHooks hooks;
  ASSERT_TRUE(s->script_call(call_bar(1), &hooks));
  auto mem = s->memory();
  // An infinite price and an unknown query both give NaN, and neither reaches the hook. The third
  // lookup does, and the fake hook answers with twice the price: 2 × 3 = 6.
  EXPECT_TRUE(std::isnan(load_at<double>(mem, 0x45000)));
  EXPECT_TRUE(std::isnan(load_at<double>(mem, 0x45008)));
  EXPECT_EQ(load_at<double>(mem, 0x45010), 6.0);
  EXPECT_EQ(hooks.at_price_calls, 1u);
  auto totals = s->host_totals();
  // All three lookups are counted, including the two that the host answered itself.
  EXPECT_EQ(totals[0], 3u);
  EXPECT_EQ(totals[3], 1u);  // only the bad query is a miss
  auto r = s->script_call(call_event(0), &hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            (ScriptFault{"too many price lookups in one update (at most 65536)", 0, ScriptFaultKind::Limit}));
  // One call from the bar plus the 65536 allowed in the event; lookup 65537 faults before the hook
  // is reached. The bar's lookups do not use up the event's allowance, so the count starts again
  // with the call.
  EXPECT_EQ(hooks.at_price_calls, 1u + 65536u);
}

TEST(HostFunctions, SequencePages) {
  ScriptWat w;
  w.imports = kImports;
  // A negative start position gets an empty page instead of a fault: return value 0, no items, no
  // more pages and next position 0.
  w.bar = "(i32.store (i32.const 0x45000) (call $seq (i32.const 0) (i32.const -5))) i32.const 0";
  w.event = "(loop $l (drop (call $seq (i32.const 0) (i32.const 0))) (br $l)) i32.const 0";
  w.timer = "(drop (call $seq (i32.const 0) (i32.const 0))) i32.const 0";
  std::string m = meta(",\"seqs\":1,\"handlers\":[{\"on\":\"trade\"}],\"timers\":[{\"every_ms\":1}]");
  auto s = instance(load(w, m), InstanceLimits{2000000, 10000000, 5000000, 512});
  FakeHooks hooks;
  hooks.items = 10;
  // A stale count of 99 is planted first, so the 0 read below must have been written by the host
  // during the call.
  store_at<uint32_t>(s->memory(), abi::kSeqCountAddress, 99);
  ASSERT_TRUE(s->script_call(call_bar(1), &hooks));
  auto mem = s->memory();
  EXPECT_EQ(load_at<int32_t>(mem, 0x45000), 0);
  EXPECT_EQ(load_at<uint32_t>(mem, abi::kSeqCountAddress), 0u);
  EXPECT_EQ(load_at<uint32_t>(mem, abi::kSeqMoreAddress), 0u);
  EXPECT_EQ(load_at<int32_t>(mem, abi::kSeqNextAddress), 0);
  ASSERT_TRUE(s->script_call(call_timer(0), &hooks));
  // All 10 items fit in one page of 1024, so `more` is 0 and the next position is -1, the mark for
  // the end.
  EXPECT_EQ(load_at<uint32_t>(mem, abi::kSeqCountAddress), 10u);
  EXPECT_EQ(load_at<uint32_t>(mem, abi::kSeqMoreAddress), 0u);
  EXPECT_EQ(load_at<int32_t>(mem, abi::kSeqNextAddress), -1);
  // Items are 64 bytes apart and the fake hook puts the item number in the first field, so the
  // tenth item, at byte 64 × 9, starts with 9.
  EXPECT_EQ(load_at<double>(mem, abi::kSeqItemsAddress + 64 * 9), 9.0);
  // The event asks for the first page again and again, and request 257 is refused. Repeating the
  // same page counts as much as reading on.
  auto r = s->script_call(call_event(0), &hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ScriptFault{"too many sequence pages in one update (at most 256)", 0, ScriptFaultKind::Limit}));

  // A full page with too little fuel left for its records: the fuel fault, and the page is in memory.
  auto tight = instance(load(w, m), InstanceLimits{2000000, 5000, 5000000, 512});
  FakeHooks full;
  // With 5000 items the first page is full at 1024. The page words must then show that more follow
  // and that the next page starts at item 1024, although the call itself ran out of fuel.
  full.items = 5000;
  auto f = tight->script_call(call_timer(0), &full);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, ScriptFaultKind::Fuel);
  EXPECT_EQ(f.error().message, "the script ran too long in one update (its fuel budget of 5000 was used up)");
  EXPECT_EQ(load_at<uint32_t>(tight->memory(), abi::kSeqCountAddress), 1024u);
  EXPECT_EQ(load_at<uint32_t>(tight->memory(), abi::kSeqMoreAddress), 1u);
  EXPECT_EQ(load_at<int32_t>(tight->memory(), abi::kSeqNextAddress), 1024);
}

TEST(HostFunctions, AThrowingHookFaultsTheScriptWithoutUnwinding) {
  // An exception from a hook must not pass through the frames of the running module. It is
  // expected back as an ordinary fault, so script_call returns normally.
  ScriptWat w;
  w.imports = kImports;
  w.bar = "(drop (call $at_price (i32.const 0) (f64.const 1))) i32.const 0";
  auto s = instance(load(w, meta(",\"price_queries\":1")));
  FakeHooks hooks;
  hooks.throw_in_at_price = true;
  auto r = s->script_call(call_bar(1), &hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "internal: the host panicked during the script call");
  EXPECT_EQ(r.error().kind, ScriptFaultKind::Stopped);
  // The panic is handed over once: the first take clears it and the second finds nothing.
  EXPECT_TRUE(s->take_host_panic());
  EXPECT_FALSE(s->take_host_panic());
}

// A bar that writes one log record whose text is the bar word's low byte as a letter.
ScriptWat logger() {
  ScriptWat w;
  // The slot address is 0x3010 plus 32 times the current slot count. Relative to it the kind is at
  // 0, the text offset at 24 (0x3028) and the text length at 28 (0x302C). Both counters are raised
  // last, because the addresses before them are computed from the old values. With $p = 1 the
  // letter is 96 + 1 = 97, "a".
  w.bar =
      "(i32.store8 (i32.add (i32.const 0x24000) (i32.load (i32.const 0x3004))) (i32.add (i32.const 96) (local.get $p)))"
      "(i32.store (i32.add (i32.const 0x3010) (i32.shl (i32.load (i32.const 0x3000)) (i32.const 5))) (i32.const 6))"
      "(i32.store (i32.add (i32.const 0x302C) (i32.shl (i32.load (i32.const 0x3000)) (i32.const 5))) (i32.const 1))"
      "(i32.store (i32.add (i32.const 0x3028) (i32.shl (i32.load (i32.const 0x3000)) (i32.const 5))) "
      "(i32.load (i32.const 0x3004)))"
      "(i32.store (i32.const 0x3000) (i32.add (i32.load (i32.const 0x3000)) (i32.const 1)))"
      "(i32.store (i32.const 0x3004) (i32.add (i32.load (i32.const 0x3004)) (i32.const 1))) i32.const 0";
  return w;
}

TEST(Backlog, UntakenOutputsComeFirstWithTheirTexts) {
  auto s = instance(load(logger(), meta(",\"logs\":1")));
  ASSERT_TRUE(s);
  // Nobody takes the output of this call, so the host has to keep it when the next call starts.
  // Its record must still find its own letter afterwards, although both calls write into the same
  // buffer.
  ASSERT_TRUE(s->script_call(call_bar(1), nullptr));
  ASSERT_TRUE(s->script_call(call_bar(2), nullptr));
  auto out = s->outputs();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].text, "a");
  EXPECT_EQ((*out)[1].text, "b");
  auto again = s->outputs();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // The empty second take is counted as a take, but it adds nothing to the accepted records.
  EXPECT_EQ(s->output_statistics().takes, 2u);
  EXPECT_EQ(s->output_statistics().accepted, 2u);
}

TEST(Backlog, LimitsAndBadLeftovers) {
  ScriptWat idle;
  auto s = instance(load(idle, meta(",\"logs\":1")));
  ASSERT_TRUE(s);
  // Plays the part of the script: the idle module writes no records, so the test puts them in the
  // buffer between calls. The next script_call finds them there as untaken outputs.
  auto fill = [&](uint32_t slots) {
    auto mem = s->memory();
    for (uint32_t i = 0; i < slots; i++) {
      // Log number 0 is valid because the manifest declares one log, so these records pass the
      // check.
      OutputRecord r{6, 0, 0, 0, 0, 0, 10, 0};  // an empty text at offset 10
      std::memcpy(mem.data() + abi::kRecordsAddress + 32 * i, &r, 32);
    }
    store_at<uint32_t>(mem, abi::kOutCountAddress, slots);
  };
  for (int i = 0; i < 16; i++) {  // 16 × 4062 = 64992 slots wait in the backlog
    fill(4062);
    ASSERT_TRUE(s->script_call(call_bar(1), nullptr));
  }
  // 64992 + 600 = 65592 slots would exceed the 65536 that may wait, so the call is refused before
  // the script runs.
  fill(600);
  auto full = s->script_call(call_bar(1), nullptr);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, ScriptFaultKind::Usage);
  EXPECT_EQ(
      full.error().message,
      "internal: the outputs of earlier calls were not taken (at most 65536 record slots and 1024 KiB of text wait "
      "between two `outputs` calls); take them and call again");
  // A full backlog is the caller's mistake, so the instance stays usable and taking the outputs is
  // enough to go on.
  EXPECT_FALSE(s->fault());
  auto out = s->outputs();
  ASSERT_TRUE(out);
  // The refused call lost nothing: the take returns the 64992 slots of the backlog and then the
  // 600 still in the buffer.
  EXPECT_EQ(out->size(), 16u * 4062u + 600u);
  // An empty text points at nothing, so its offset comes back as written, 10, after the way
  // through the backlog.
  EXPECT_EQ((*out)[0].record.text_offset, 10u);
  EXPECT_EQ((*out)[0].record.text_length, 0u);
  // After the take the same buffer is carried without complaint.
  fill(600);
  ASSERT_TRUE(s->script_call(call_bar(1), nullptr));
  // A leftover that fails its check faults the instance before the next call runs.
  fill(1);
  // Byte 2 of a record is its 16-bit index field. With one log in the manifest, index 0 is the
  // sole valid number.
  store_at<uint16_t>(s->memory(), abi::kRecordsAddress + 2, 5);  // log number 5 does not exist
  auto bad = s->script_call(call_bar(1), nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            (ScriptFault{"output 0: `log` number 5 does not exist in this script", 0, ScriptFaultKind::Outputs}));
  // Once the instance is faulted, outputs() returns the same fault instead of checking the buffer
  // again.
  EXPECT_EQ(s->outputs().error(), bad.error());
}

TEST(InstanceLimitsCheck, RefusedLimits) {
  // The page limit is checked first, then the budgets, then the module's own pages.
  struct Case {
    std::string memory;  // the module's memory: initial and maximum pages
    // The last number is memory_pages. The row {1, 1, 0, 4} breaks two rules at once and must
    // report the pages, which fixes the order of the checks.
    InstanceLimits limits;
    const char* want;
  } cases[] = {
      {"5 512", {0, 1, 1, 512}, "invalid script limits: fuel budgets must be above 0"},
      {"5 512", {1, 0, 1, 512}, "invalid script limits: fuel budgets must be above 0"},
      {"5 512", {1, 1, 1, 4}, "invalid script limits: memory_pages must be 5..=65536 (got 4)"},
      {"5 512", {1, 1, 0, 4}, "invalid script limits: memory_pages must be 5..=65536 (got 4)"},
      {"5 512", {1, 1, 1, 65537}, "invalid script limits: memory_pages must be 5..=65536 (got 65537)"},
      {"5 512", {1, 1, 1, 5}, "(created)"},
      {"5 512", {1, 1, 1, 65536}, "(created)"},
      {"10 512", {1, 1, 1, 9}, "script cannot be started: the script starts with 10 pages of memory; the limit is 9"},
      {"10 512", {1, 1, 1, 10}, "(created)"},
  };
  for (const Case& c : cases) {
    ScriptWat w;
    w.memory = c.memory;
    // The instance is created directly here because the test needs the error value. The module's
    // starting pages alone are compared with the limit: "5 512" is created with a limit of 5
    // although its maximum is 512, and "10 512" needs at least 10.
    auto s = create_script_instance(load(w), c.limits);
    EXPECT_EQ(s ? "(created)" : script_load_error_text(s.error()), c.want) << c.memory << " " << c.limits.memory_pages;
  }
}

}  // namespace
}  // namespace qx::wasm
