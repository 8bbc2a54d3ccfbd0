// Fuel metering, hostile modules and the embedding API.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "wasm_engine/tests/wat_fixture.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine {
namespace {

using test::wat2wasm;

// Null comes back in two cases. Text that doesn't assemble gives a silent null, while an engine
// refusal is also recorded as a failure with the error's text. Callers therefore check for null
// before they use the module.
std::shared_ptr<const Module> compile_wat(const std::string& text) {
  auto bytes = wat2wasm(text);
  if (!bytes) return nullptr;
  auto m = Module::compile(*bytes);
  EXPECT_TRUE(m.has_value()) << (m ? "" : error_text(m.error()));
  return m ? *m : nullptr;
}

// ASSERT_TRUE returns from the function it stands in, so this has to be expanded in the test body
// itself. Inside a helper it would leave only the helper and the test would run on.
#define NEED_WAT2WASM() \
  ASSERT_TRUE(test::have_tool("wat2wasm")) << "wat2wasm is missing: install the Debian package wabt"

// A constructor can't use the ASSERT macros, so a failed compile or instantiation shows only as a
// null `inst`. Each test has to check that before `call`, which dereferences it.
struct Fixture {
  Store store;
  Linker linker;
  Instance* inst = nullptr;
  explicit Fixture(const std::string& wat, StoreLimits limits = {}) : store(limits) {
    auto m = compile_wat(wat);
    if (!m) return;
    // Unlimited fuel here means that instantiation can't be what runs out. Tests set their own
    // budget afterwards, just before the call they measure.
    store.set_fuel(UINT64_MAX);
    auto i = linker.instantiate(store, m);
    EXPECT_TRUE(i.has_value()) << (i ? "" : error_text(i.error()));
    if (i) inst = *i;
  }
  // Fuel is not refilled here. Successive calls draw on what the last one left, so a test that
  // measures cost sets the fuel itself each time.
  Result<std::vector<Value>> call(const char* name, std::vector<Value> args = {}) {
    return store.call(inst->func(name), args);
  }
};

// --- fuel ----------------------------------------------------------------------

// Each pass of the loop runs global.get, i32.const, i32.add, global.set, br: 5 units.
const char* kSpin = R"((module
  (global $g (export "g") (mut i32) (i32.const 0))
  (func (export "spin")
    (loop $l
      (global.set $g (i32.add (global.get $g) (i32.const 1)))
      (br $l)))))";

// The budgets sit on both sides of the instruction that has a visible effect: 3 stops just before
// the first global.set, 4 runs it, 5 completes a pass, 9 reaches the second one. A fresh fixture
// per budget starts the global at 0 again.
TEST(Fuel, LoopTrapsAtTheExactInstruction) {
  NEED_WAT2WASM();
  for (uint64_t budget : {0ull, 1ull, 3ull, 4ull, 5ull, 9ull, 10ull, 12345ull, 1000003ull}) {
    Fixture f(kSpin);
    ASSERT_NE(f.inst, nullptr);
    f.store.set_fuel(budget);
    auto r = f.call("spin");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
    EXPECT_EQ(f.store.fuel(), 0u) << budget;
    // the global.set of pass k is instruction 5k + 4
    uint64_t sets = budget >= 4 ? (budget - 4) / 5 + 1 : 0;
    // Worked values: budget 3 gives 0 sets, 4 gives 1, 9 gives (9 - 4) / 5 + 1 = 2. Budgets under
    // 4 need their own case because the unsigned subtraction would wrap.
    EXPECT_EQ(uint64_t(f.inst->global("g")->bits), sets) << "budget " << budget;
  }
}

// run(n) costs 2 + 10 n: local.get, if, then per pass call (1) + $inc (4) + five loop instructions.
const char* kCalls = R"((module
  (global $g (export "g") (mut i32) (i32.const 0))
  (func $inc (global.set $g (i32.add (global.get $g) (i32.const 1))))
  (func (export "run") (param i32)
    local.get 0
    if
      loop
        call $inc
        local.get 0
        i32.const 1
        i32.sub
        local.tee 0
        br_if 0
      end
    end))
)";

// The first loop checks the total price of runs that finish, the second the exact instruction at
// which a run that is too long stops. Together they show that a callee's instructions come out of
// the same budget as its caller's.
TEST(Fuel, CallsAreChargedExactly) {
  NEED_WAT2WASM();
  Fixture f(kCalls);
  ASSERT_NE(f.inst, nullptr);
  for (int n : {0, 1, 7, 100}) {
    f.store.set_fuel(1'000'000);
    ASSERT_TRUE(f.call("run", {Value::i32(n)}).has_value());
    // With n = 0 the `if` skips the loop, leaving local.get and if. With n = 7 the cost is 2 + 70
    // = 72; `loop` and `end` cost nothing.
    EXPECT_EQ(1'000'000 - f.store.fuel(), uint64_t(n == 0 ? 2 : 2 + 10 * n)) << n;
  }
  for (uint64_t budget : {6ull, 7ull, 16ull, 17ull, 500ull, 1001ull}) {
    // The instance is reused for every budget and a global keeps its value after a trap, so
    // without this reset the counts would add up from one budget to the next.
    f.inst->global("g")->bits = 0;
    f.store.set_fuel(budget);
    // A full run of 1000 passes needs 10,002 units, so every budget in the list ends in a trap.
    auto r = f.call("run", {Value::i32(1000)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
    EXPECT_EQ(f.store.fuel(), 0u);
    // pass k's global.set is instruction 2 + 10k + 5
    uint64_t sets = budget >= 7 ? (budget - 7) / 10 + 1 : 0;
    // Budget 6 stops before the first set, 7 and 16 give 1, 17 gives 2, and 1001 gives 994 / 10 +
    // 1 = 100.
    EXPECT_EQ(uint64_t(f.inst->global("g")->bits), sets) << "budget " << budget;
  }
}

// A counted loop: 2 units for the global.set, 7 for the counter test and branch.
const char* kCounted = R"((module
  (global $g (export "g") (mut i32) (i32.const -1))
  (func (export "count") (param $n i32) (local $i i32)
    (loop $l
      (global.set $g (local.get $i))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))))
)";

// The add, compare and branch of this loop are candidates for running as one combined step. The
// price must still be that of the separate instructions, and a budget that ends between them must
// stop there.
TEST(Fuel, FoldedInstructionsCountAsTheirParts) {
  NEED_WAT2WASM();
  Fixture f(kCounted);
  ASSERT_NE(f.inst, nullptr);
  f.store.set_fuel(10'000);
  ASSERT_TRUE(f.call("count", {Value::i32(50)}).has_value());
  EXPECT_EQ(10'000 - f.store.fuel(), 9u * 50);
  for (uint64_t budget : {1ull, 2ull, 8ull, 10ull, 11ull, 12ull, 17ull, 18ull, 19ull, 20ull, 448ull}) {
    // -1 marks that no pass has stored anything yet, since pass 0 stores a real 0. The cast gives
    // the 32-bit pattern of -1 without sign bits above it.
    f.inst->global("g")->bits = uint32_t(-1);
    f.store.set_fuel(budget);
    auto r = f.call("count", {Value::i32(50)});
    ASSERT_FALSE(r.has_value()) << budget;
    EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
    EXPECT_EQ(f.store.fuel(), 0u);
    // pass k stores k at instruction 9k + 2
    int64_t last = budget >= 2 ? int64_t((budget - 2) / 9) : -1;
    // Budget 1 leaves the -1, 2 and 10 give 0, 11 and 19 give 1, 20 gives 2. Budget 448 is two
    // units short of the full 450 and still sees the last store, 49, at instruction 443.
    EXPECT_EQ(f.inst->global("g")->get().as_i32(), last) << "budget " << budget;
  }
}

TEST(Fuel, HostFunctionsChargeTheSameBudget) {
  NEED_WAT2WASM();
  auto m = compile_wat(R"((module
    (import "qx" "at_price" (func $p (param i32 f64) (result f64)))
    (func (export "q") (result f64) (call $p (i32.const 1) (f64.const 2.5)))))");
  ASSERT_NE(m, nullptr);
  Linker linker;
  int calls = 0;
  // Arguments and results are raw 64-bit slots, so an f64 travels as its bits: it is wrapped in a
  // Value to be read and unwrapped through `.bits` to be returned. The types listed here have to
  // match the module's import.
  linker.define_func("qx", "at_price", {{ValType::I32, ValType::F64}, {ValType::F64}},
                     [&](Caller& c, const uint64_t* args, uint64_t* res) -> std::expected<void, WasmError> {
                       // The host checks the balance before it charges. Setting it to 0 on refusal
                       // leaves the store as the engine's own out-of-fuel trap does, so a caller
                       // can't tell the two apart by the fuel left.
                       if (c.fuel() <= 49) {
                         c.set_fuel(0);
                         return std::unexpected(host_trap(Trap::OutOfFuel));
                       }
                       c.consume_fuel(50);
                       calls++;
                       res[0] = Value::f64(Value{ValType::F64, args[1]}.as_f64() * 2).bits;
                       return {};
                     });
  Store store;
  store.set_fuel(1000);
  auto inst = linker.instantiate(store, m);
  ASSERT_TRUE(inst.has_value());
  auto r = store.call((*inst)->func("q"), {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_f64(), 5.0);
  EXPECT_EQ(store.fuel(), 1000u - 3 - 50);  // i32.const, f64.const, call + the host's 50
  // 3 units for the wasm side, then 49 left for the host: it refuses
  store.set_fuel(3 + 49);
  r = store.call((*inst)->func("q"), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
  EXPECT_EQ(store.fuel(), 0u);
  // 53 units pay for everything exactly. Reaching 0 is not a trap in itself; only an instruction
  // or host charge that can't be paid is.
  store.set_fuel(3 + 50);
  EXPECT_TRUE(store.call((*inst)->func("q"), {}).has_value());
  EXPECT_EQ(store.fuel(), 0u);
  // Three calls reached the host, but the refused one returned before the counter was raised.
  EXPECT_EQ(calls, 2);
}

const char* kBulk = R"((module
  (memory (export "memory") 1 4)
  (func (export "fill") (param i32 i32) (memory.fill (local.get 0) (i32.const 7) (local.get 1)))
  (func (export "copy") (param i32) (memory.copy (i32.const 0) (i32.const 100) (local.get 0)))
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))))";

// The price is the instructions plus one unit for each whole 64 bytes. So 63 bytes add nothing, 64
// add 1, 6400 add 100, and growing by one page of 65,536 bytes adds 1024. Growing by 0 pages costs
// only its two instructions.
TEST(Fuel, BulkMemoryIsChargedByBytes) {
  NEED_WAT2WASM();
  Fixture f(kBulk);
  ASSERT_NE(f.inst, nullptr);
  struct Case {
    const char* fn;
    std::vector<Value> args;
    uint64_t cost;
  } cases[] = {
      {"fill", {Value::i32(0), Value::i32(0)}, 4},  // 3 + memory.fill
      {"fill", {Value::i32(0), Value::i32(63)}, 4},
      {"fill", {Value::i32(0), Value::i32(64)}, 5},
      {"fill", {Value::i32(0), Value::i32(65536)}, 4 + 1024},
      {"copy", {Value::i32(6400)}, 4 + 100},
      {"grow", {Value::i32(1)}, 2 + 1024},
      {"grow", {Value::i32(0)}, 2},
  };
  // All cases share one instance, so the one-page grow has already enlarged the memory when the
  // last case runs.
  for (auto& c : cases) {
    f.store.set_fuel(100'000);
    ASSERT_TRUE(f.call(c.fn, c.args).has_value()) << c.fn;
    EXPECT_EQ(100'000 - f.store.fuel(), c.cost) << c.fn << " " << c.args.back().as_i32();
  }
  // not enough fuel for the bytes: out of fuel, nothing written
  Fixture fresh(kBulk);
  // A second instance is needed because the cases above have already written 7s over byte 1000.
  ASSERT_NE(fresh.inst, nullptr);
  uint8_t b = 0;
  // Three units pay for the operands and leave 100. The fill covers 64,536 bytes, which is 1008
  // units, so it is refused as a whole. The remaining 100 are taken too, as the check for 0 below
  // shows.
  fresh.store.set_fuel(3 + 100);
  auto r = fresh.call("fill", {Value::i32(1000), Value::i32(65536 - 1000)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
  EXPECT_EQ(fresh.store.fuel(), 0u);
  // `b` already holds the expected 0, so the byte check means something only if this read
  // succeeded.
  ASSERT_TRUE(fresh.inst->memory()->read(1000, &b, 1));
  EXPECT_EQ(b, 0);
}

// Unlike running out of fuel, another trap must leave the unspent fuel in place. The faulting
// instruction is charged, and the i32.const and i32.add after it are not, even if the engine
// charges a whole run of instructions at once.
TEST(Fuel, LeftOverIsExactAfterOtherTraps) {
  NEED_WAT2WASM();
  Fixture f(R"((module
    (memory (export "memory") 1)
    (global (export "g") (mut i32) (i32.const 0))
    (func (export "div") (param i32) (result i32)
      (global.set 0 (i32.const 5))
      (i32.store (i32.const 8) (i32.const 77))
      (i32.add (i32.div_s (i32.const 10) (local.get 0)) (i32.const 1)))))");
  ASSERT_NE(f.inst, nullptr);
  f.store.set_fuel(1000);
  auto r = f.call("div", {Value::i32(0)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::DivideByZero);
  EXPECT_STREQ(trap_text(r.error().trap), "integer divide by zero");
  // i32.const, global.set, i32.const, i32.const, i32.store, i32.const, local.get, i32.div_s
  EXPECT_EQ(1000 - f.store.fuel(), 8u);
  // Writes made before the trap stay; nothing is rolled back.
  EXPECT_EQ(f.inst->global("g")->bits, 5u);
  uint32_t v = 0;
  ASSERT_TRUE(f.inst->memory()->read(8, &v, 4));
  EXPECT_EQ(v, 77u);
  f.store.set_fuel(1000);
  r = f.call("div", {Value::i32(2)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 6);
  // The same 8 instructions plus the final i32.const and i32.add, with the result 10 / 2 + 1 = 6.
  EXPECT_EQ(1000 - f.store.fuel(), 10u);
}

// --- hostile modules -------------------------------------------------------------

TEST(Hostile, DeepRecursionIsAStackTrap) {
  NEED_WAT2WASM();
  StoreLimits lim;
  lim.max_call_depth = 5000;
  lim.max_value_stack = 1 << 16;
  Fixture f(R"((module
    (func $f (export "f") (param i64) (result i64) (i64.add (call $f (local.get 0)) (i64.const 1)))
    (func $big (export "big") (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
      (call $big))))",
            lim);
  ASSERT_NE(f.inst, nullptr);
  for (const char* fn : {"f", "big"}) {
    // Fuel is out of the way, so only the stack limits can end these calls.
    f.store.set_fuel(UINT64_MAX);
    // `f` takes an i64 and `big` takes nothing, so the first letter picks the argument list.
    auto r = fn[0] == 'f' ? f.call(fn, {Value::i64(1)}) : f.call(fn);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().trap, Trap::StackExhausted) << fn;
    EXPECT_EQ(r.error().message, "call stack exhausted");
  }
  // the store is still usable after the trap
  EXPECT_EQ(f.call("f", {Value::i64(1)}).error().trap, Trap::StackExhausted);
}

// A module with one function declaring `groups` local groups of `count` i32 each.
std::vector<uint8_t> locals_module(std::vector<uint32_t> counts) {
  // Unsigned LEB128: seven bits a byte, lowest first, with the top bit set while more follow.
  // 50001 becomes D1 86 03. The do-while makes sure that 0 still gives one byte.
  auto leb = [](std::vector<uint8_t>& o, uint64_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      o.push_back(b | (v ? 0x80 : 0));
    } while (v);
  };
  std::vector<uint8_t> body;
  leb(body, counts.size());
  // A group is a count and a type, here 0x7F for i32, so a few bytes can claim billions of locals.
  for (uint32_t c : counts) leb(body, c), body.push_back(0x7F);
  body.push_back(0x0B);
  std::vector<uint8_t> code;
  leb(code, 1);
  leb(code, body.size());
  code.insert(code.end(), body.begin(), body.end());
  // The header, one type with no parameters or results, one function of that type, and the id 10
  // of the code section, whose size and content are appended next.
  std::vector<uint8_t> m = {0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10};
  leb(m, code.size());
  m.insert(m.end(), code.begin(), code.end());
  return m;
}

TEST(Hostile, HugeLocalCountsAreRefusedBeforeAllocation) {
  // Two groups of 0x80000000 add up to 2^32, which a 32-bit sum would wrap to 0, so the total has
  // to be kept in a wider type or checked as it grows.
  for (auto counts : {std::vector<uint32_t>{0xFFFFFFFFu}, std::vector<uint32_t>{0x80000000u, 0x80000000u},
                      std::vector<uint32_t>{50001}}) {
    auto r = Module::compile(locals_module(counts));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("too many locals"), std::string::npos) << r.error().message;
  }
  // Several ordinary groups are accepted, so the refusals above come from the size and not from
  // the hand-made layout.
  EXPECT_TRUE(Module::compile(locals_module({1000, 1000})).has_value());
}

TEST(Hostile, HugeDeclaredCountsAreMalformed) {
  // type section claiming 0xFFFFFFFF types in a 5-byte payload
  std::vector<uint8_t> m = {0, 'a', 's', 'm', 1, 0, 0, 0, 1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  auto r = Module::compile(m);
  ASSERT_FALSE(r.has_value());
  // The count alone uses up the five bytes of the section, so not one of the claimed types can
  // follow.
  EXPECT_EQ(r.error().kind, WasmErrorKind::Malformed);
}

TEST(Hostile, MemoryFillBeyondTheMemoryTraps) {
  NEED_WAT2WASM();
  StoreLimits lim;
  lim.max_memory_bytes = 2 * 65536;
  Fixture f(kBulk, lim);
  ASSERT_NE(f.inst, nullptr);
  f.store.set_fuel(1'000'000);
  // As an unsigned length, -1 is 4,294,967,295 bytes.
  auto r = f.call("fill", {Value::i32(0), Value::i32(-1)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::MemoryOutOfBounds);
  // The bytes alone would cost about 67 million units, far more than the budget, yet the trap is
  // the bounds one and fewer than 10 units are gone. The range must therefore be checked before
  // the bytes are charged.
  EXPECT_GT(f.store.fuel(), 1'000'000u - 10);
  // growth past the store's limit fails without trapping
  auto g = f.call("grow", {Value::i32(2)});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)[0].as_i32(), -1);
  // The refused growth changed nothing: one more page still fits the store's limit of two and
  // returns the old size, 1. The module's own maximum of 4 pages is not what stops it here.
  g = f.call("grow", {Value::i32(1)});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)[0].as_i32(), 1);
  EXPECT_EQ(f.inst->memory()->size, 2u * 65536);
  // a store that traps on refused growth
  lim.trap_on_grow_failure = true;
  Fixture t(kBulk, lim);
  ASSERT_NE(t.inst, nullptr);
  t.store.set_fuel(1'000'000);
  auto tr = t.call("grow", {Value::i32(2)});
  ASSERT_FALSE(tr.has_value());
  EXPECT_EQ(tr.error().trap, Trap::MemoryLimit);
  EXPECT_EQ(t.inst->memory()->size, 65536u);
}

// The body is a lone branch, so the branch itself has to be charged or the loop would never end.
TEST(Hostile, InfiniteLoopEndsWithItsBudget) {
  NEED_WAT2WASM();
  Fixture f(R"((module (func (export "loop") (loop (br 0)))))");
  ASSERT_NE(f.inst, nullptr);
  f.store.set_fuel(2'000'000);
  auto r = f.call("loop");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
  EXPECT_EQ(r.error().message, "out of fuel");
  EXPECT_EQ(f.store.fuel(), 0u);
}

TEST(Hostile, HugeTablesStayWithinTheStoreLimits) {
  NEED_WAT2WASM();
  StoreLimits lim;
  lim.max_table_elements = 65536;
  {
    Store store(lim);
    auto m = compile_wat("(module (table 4294967295 funcref))");
    ASSERT_NE(m, nullptr);
    // The module compiles, since its declared size is only a number until now. The store's limit
    // is applied when the table would be created, and it reports the same trap as for memory.
    auto i = Linker{}.instantiate(store, m);
    ASSERT_FALSE(i.has_value());
    EXPECT_EQ(i.error().trap, Trap::MemoryLimit);
  }
  Fixture f(R"((module (table 10 funcref)
    (func (export "grow") (param i32) (result i32) (table.grow 0 (ref.null func) (local.get 0)))
    (func (export "fill") (param i32) (table.fill 0 (i32.const 0) (ref.null func) (local.get 0)))))",
            lim);
  ASSERT_NE(f.inst, nullptr);
  f.store.set_fuel(1'000'000);
  // The order matters: -1 asks for 4,294,967,295 more elements and fails, 65,526 on top of 10
  // reaches the limit of 65,536 exactly and returns the old size, and then even one more fails.
  EXPECT_EQ((*f.call("grow", {Value::i32(-1)}))[0].as_i32(), -1);
  EXPECT_EQ((*f.call("grow", {Value::i32(65526)}))[0].as_i32(), 10);
  EXPECT_EQ((*f.call("grow", {Value::i32(1)}))[0].as_i32(), -1);
  auto r = f.call("fill", {Value::i32(65537)});
  EXPECT_EQ(r.error().trap, Trap::TableOutOfBounds);
  EXPECT_STREQ(trap_text(Trap::TableOutOfBounds), "undefined element: out of bounds table access");
}

// --- refused features --------------------------------------------------------------

TEST(Features, RefusedProposalsNameTheFeature) {
  // `word` has to appear in the full error text, so that whoever sees the refusal learns which
  // feature the module needs.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* word;
  } cases[] = {
      // memory section with a shared memory (threads)
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 5, 4, 1, 3, 1, 2}, "threads"},
      // 64-bit memory
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 5, 3, 1, 4, 1}, "64-bit"},
      // two memories
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 5, 5, 2, 0, 1, 0, 1}, "multiple memories"},
      // a function type with a v128 parameter
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 5, 1, 0x60, 1, 0x7B, 0}, "SIMD"},
      // a body using an SIMD instruction (0xFD 12: v128.const)
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 6, 1, 4, 0, 0xFD, 12, 0x0B}, "SIMD"},
      // return_call
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 6, 1, 4, 0, 0x12, 0, 0x0B}, "tail calls"},
      // an atomic instruction
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 6, 1, 4, 0, 0xFE, 3, 0x0B}, "threads"},
      // try (exceptions)
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x60, 0, 0, 3, 2, 1, 0, 10, 7, 1, 5, 0, 0x06, 0x40, 0x0B, 0x0B},
       "exception"},
      // a GC struct type
      {{0, 'a', 's', 'm', 1, 0, 0, 0, 1, 4, 1, 0x5F, 0, 0}, "GC"},
  };
  for (auto& c : cases) {
    auto r = Module::compile(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.word;
    // Unsupported must be kept apart from Malformed. The v128.const case carries no 16-byte
    // constant, so the engine has to refuse at the opcode, before it looks for the operand.
    EXPECT_EQ(r.error().kind, WasmErrorKind::Unsupported) << c.word << ": " << r.error().message;
    EXPECT_NE(error_text(r.error()).find(c.word), std::string::npos) << error_text(r.error());
  }
}

// --- embedding API -------------------------------------------------------------------

TEST(Api, TypedExportsGlobalsAndLimits) {
  NEED_WAT2WASM();
  auto m = compile_wat(R"((module
    (import "qx" "seq" (func (param i32 i32) (result i32)))
    (memory (export "memory") 5 512)
    (global (export "qx_line") (mut i32) (i32.const 0))
    (func (export "qx_on_bar") (param i32) (result i32) (global.set 0 (i32.const 42)) (unreachable))))");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->imports().size(), 1u);
  EXPECT_EQ(m->imports()[0].module, "qx");
  EXPECT_EQ(func_type_text(m->imports()[0].func), "[I32, I32] -> [I32]");
  ASSERT_NE(m->find_export("memory"), nullptr);
  EXPECT_EQ(m->find_export("memory")->memory.min, 5u);

  Linker linker;
  StoreLimits lim;
  // The failed link below must not use up this single place, or the instantiation after it would
  // be refused as well.
  lim.max_instances = 1;
  Store store(lim);
  // missing host function: a link error naming it
  auto bad = linker.instantiate(store, m);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, WasmErrorKind::Link);
  EXPECT_NE(bad.error().message.find("qx.seq"), std::string::npos);
  linker.define_func("qx", "seq", {{ValType::I32, ValType::I32}, {ValType::I32}},
                     [](Caller&, const uint64_t*, uint64_t* r) -> std::expected<void, WasmError> {
                       r[0] = 0;
                       return {};
                     });
  store.set_fuel(100);
  auto inst = linker.instantiate(store, m);
  ASSERT_TRUE(inst.has_value());
  auto second = linker.instantiate(store, m);  // one instance per store
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "this store allows 1 instance");

  // The signature is compared when the function is looked up, results included, so a mismatch is
  // reported before anything runs.
  auto wrong = typed_func(**inst, "qx_on_bar", {{ValType::I32}, {}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "export `qx_on_bar` has the signature [I32] -> [I32], expected [I32] -> []");
  auto fn = typed_func(**inst, "qx_on_bar", {{ValType::I32}, {ValType::I32}});
  ASSERT_TRUE(fn.has_value());
  auto r = store.call(*fn, std::vector<Value>{Value::i32(1)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::Unreachable);
  EXPECT_EQ((*inst)->global("qx_line")->get().as_i32(), 42);  // readable after the trap
  Memory* mem = (*inst)->memory();
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->size, 5u * 65536);
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_TRUE(mem->write(0x1000, buf, 4));
  // Four bytes starting two before the end would run past it by two, so the whole write is
  // refused.
  EXPECT_FALSE(mem->write(mem->size - 2, buf, 4));
  // This offset plus 4 wraps around to 2, so a bounds check that simply added them would let it
  // through.
  EXPECT_FALSE(mem->read(UINT64_MAX - 1, buf, 4));
}

TEST(Api, HostErrorsAndHostData) {
  NEED_WAT2WASM();
  auto m = compile_wat(R"((module
    (import "env" "h" (func $h (param i32) (result i32)))
    (memory (export "memory") 1)
    (func (export "f") (param i32) (result i32) (call $h (local.get 0)))))");
  ASSERT_NE(m, nullptr);
  int data = 7;
  Linker linker;
  // One callback covers both outcomes: argument 0 returns a host error, and any other argument
  // writes to the caller's memory and uses the host data.
  linker.define_func("env", "h", {{ValType::I32}, {ValType::I32}},
                     [](Caller& c, const uint64_t* a, uint64_t* r) -> std::expected<void, WasmError> {
                       if (a[0] == 0) return std::unexpected(host_error("too many price lookups in one update"));
                       uint8_t byte = 9;
                       if (!c.memory() || !c.memory()->write(0, &byte, 1))
                         return std::unexpected(host_error("no memory"));
                       // The argument is added to the int behind the host data pointer: 7 + 3 =
                       // 10. The cast to uint32_t keeps the upper half of the slot clear even for
                       // a negative sum.
                       r[0] = uint32_t(*static_cast<int*>(c.host_data()) + int(a[0]));
                       return {};
                     });
  // The callback reads `data` through this pointer during calls, so `data` has to outlive them.
  Store store({}, &data);
  store.set_fuel(1000);
  auto inst = linker.instantiate(store, m);
  ASSERT_TRUE(inst.has_value());
  auto r = store.call((*inst)->func("f"), std::vector<Value>{Value::i32(3)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 10);
  r = store.call((*inst)->func("f"), std::vector<Value>{Value::i32(0)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, WasmErrorKind::Host);
  EXPECT_EQ(r.error().message, "too many price lookups in one update");
  // an exception from a callback stops at the engine boundary
  Linker throwing;
  // The exception has to come back as a Host error that carries its text, not unwind through the
  // engine's frames. The repeated call further down shows that the store still works after it.
  throwing.define_func("env", "h", {{ValType::I32}, {ValType::I32}},
                       [](Caller&, const uint64_t*, uint64_t*) -> std::expected<void, WasmError> {
                         throw std::runtime_error("hook failed");
                       });
  Store other;
  other.set_fuel(1000);
  auto inst2 = throwing.instantiate(other, m);
  ASSERT_TRUE(inst2.has_value());
  auto t = other.call((*inst2)->func("f"), std::vector<Value>{Value::i32(1)});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, WasmErrorKind::Host);
  EXPECT_NE(t.error().message.find("hook failed"), std::string::npos);
  EXPECT_TRUE(other.call((*inst2)->func("f"), std::vector<Value>{Value::i32(1)}).error().kind == WasmErrorKind::Host);
  // a wrong argument type is refused before running
  EXPECT_EQ(store.call((*inst)->func("f"), std::vector<Value>{Value::i64(3)}).error().kind, WasmErrorKind::Usage);
}

TEST(Api, HostFunctionsMayCallBackIntoTheStore) {
  NEED_WAT2WASM();
  auto m = compile_wat(R"((module
    (import "env" "again" (func $again (param i32) (result i32)))
    (func (export "down") (param i32) (result i32)
      (if (result i32) (i32.eqz (local.get 0)) (then (i32.const 100))
        (else (i32.add (local.get 0) (call $again (i32.sub (local.get 0) (i32.const 1)))))))))");
  ASSERT_NE(m, nullptr);
  Function* down = nullptr;
  Linker linker;
  // `down` is captured by reference because it is still null here. The function exists only after
  // instantiation, and this module runs nothing before the first call.
  linker.define_func("env", "again", {{ValType::I32}, {ValType::I32}},
                     [&](Caller& c, const uint64_t* a, uint64_t* r) -> std::expected<void, WasmError> {
                       // The raw slots are passed straight on, and a trap from the inner call is
                       // returned unchanged, which is how it travels out through every level.
                       return c.store().call_raw(down, a, r);
                     });
  Store store;
  store.set_fuel(1'000'000);
  auto inst = linker.instantiate(store, m);
  ASSERT_TRUE(inst.has_value());
  down = (*inst)->func("down");
  auto r = store.call(down, std::vector<Value>{Value::i32(50)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 100 + 50 * 51 / 2);
  // a trap deep inside the nested calls reaches the outer caller, and the store stays usable
  store.set_fuel(300);
  r = store.call(down, std::vector<Value>{Value::i32(50)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, Trap::OutOfFuel);
  store.set_fuel(1'000'000);
  r = store.call(down, std::vector<Value>{Value::i32(3)});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].as_i32(), 106);
}

// The compiled module is shared and const, while fuel, instances and stacks belong to a store, so
// each thread makes its own store.
TEST(Api, ModulesAreSharedBetweenThreads) {
  NEED_WAT2WASM();
  auto m = compile_wat(R"((module (func (export "fac") (param i64) (result i64)
    (if (result i64) (i64.eqz (local.get 0)) (then (i64.const 1))
      (else (i64.mul (local.get 0) (call 0 (i64.sub (local.get 0) (i64.const 1)))))))))");
  ASSERT_NE(m, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      Store store;
      store.set_fuel(UINT64_MAX);
      auto inst = Linker{}.instantiate(store, m);
      if (!inst) return;
      for (int i = 0; i < 200; i++) {
        auto r = store.call((*inst)->func("fac"), std::vector<Value>{Value::i64(20)});
        // This is 20!, the largest factorial that fits a signed 64-bit integer. A thread that sees
        // anything else returns without being counted.
        if (!r || (*r)[0].as_i64() != 2432902008176640000LL) return;
      }
      ok++;
    });
  // The threads use `m` and `ok` by reference, so they have to finish before the count is read and
  // the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

}  // namespace
}  // namespace qx::wasm_engine
