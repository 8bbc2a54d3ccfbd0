/*
 * Checks the step that turns IR functions into WebAssembly bytes, from three sides: the text of
 * each refusal, the exact bytes written, and the behaviour of the result. Functions are built with
 * the `ir_*` helpers, passed to `validate_function`, and then either written alone with
 * `write_function_body` or built into a whole module. Whole modules go to wabt's validator as an
 * outside opinion, and some also run on the engines of `engines.hpp` for comparison with the
 * interpreter. Function indices count imports first, so the order in which a test adds imports and
 * functions decides the numbers its calls use.
 */
#include "script/emit/function_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>

#include "script/emit/mini_module.hpp"
#include "script/ir/interp.hpp"
#include "script/kernels/kernel_function.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/rt/runtime.hpp"
#include "script/tests/runtime/engines.hpp"

namespace qx::script {
namespace {

using enum ValType;
using Bytes = std::vector<std::uint8_t>;

// wabt's own validator on a whole module; "" when it accepts it.
std::string wasm_validate(const Bytes& module) {
  // The `--version` probe runs first so that a missing tool gives an install hint, not a message
  // that reads like a rejected module.
  int st = 0;
  test::run_command("wasm-validate --version >/dev/null 2>&1", &st);
  if (st != 0) return "wasm-validate not found: install the Debian package wabt";
  std::string path = test::temp_path("fw.wasm");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the validator opens it. Giving it a name would leave it open, with bytes perhaps
  // still buffered, while the command below runs.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
  std::string out = test::run_command("wasm-validate '" + path + "' 2>&1", &st);
  // The output is already held in `out`, so the scratch file can go whether or not the module was
  // accepted.
  std::remove(path.c_str());
  return st == 0 ? "" : "wasm-validate: " + out;
}

// Makes a statement list of one, the form that the bodies of blocks, loops and ifs take. The
// statement is taken by value and moved on, so calls nest without copying trees.
std::vector<IrInst> one(IrInst s) {
  return ir_stmts(std::move(s));
}

// Import 0: (I32, F64) -> F64; function 1: () -> none.
IrModule callee_module() {
  IrModule m;
  m.imports.push_back({"qx", "imp", {I32, F64}, F64});
  // The one import holds index 0, so this function gets 1 and 2 is the first unknown index. The
  // refusal table and the byte checks have these numbers written in.
  add_function(m, new_ir_function("void_fn", {}, none));
  return m;
}

// Each row damages a function that is otherwise acceptable and expects the full error text,
// including the printed form of the offending expression. A change to the wording or to the debug
// format therefore shows up here.
TEST(ScriptFunctionWriter, EveryRefusalHasItsText) {
  struct Case {
    const char* name;
    // Result type of the function under test. The return rows depend on it: a bare return is
    // refused with F64, and a return with a value is refused with none.
    ValType result;
    std::function<void(IrFunction&)> build;
    const char* want;
  };
  // The builders start from local 0 as an I32 parameter and local 1 as an F64, so `ir_set(2, ...)`
  // is the first index out of range. Some rows also pin the order of checks: "binary lhs first"
  // has a wrong type on the left and an unknown local 99 on the right, and the left one must be
  // reported.
  const Case cases[] = {
      {"params", none, [](IrFunction& f) { f.locals = {}; }, "f: locals must start with the parameters"},
      {"param type", none,
       [](IrFunction& f) {
         // The count is right here but local 0 is F64 where the parameter is I32, so the check has
         // to compare types as well as length.
         f.locals = {F64, F64};
       },
       "f: locals must start with the parameters"},
      {"set index", none, [](IrFunction& f) { f.body.push_back(ir_set(2, ir_i(1))); }, "f: local out of range"},
      {"set type", none, [](IrFunction& f) { f.body.push_back(ir_set(0, ir_f(1.0))); },
       "f: set local: expected I32, found F64 in F(1.0)"},
      {"store address", none, [](IrFunction& f) { f.body.push_back(ir_store(F64, ir_f(0.5), 0, ir_f(1))); },
       "f: store address: expected I32, found F64 in F(0.5)"},
      {"store value", none, [](IrFunction& f) { f.body.push_back(ir_store(I64, ir_i(0), 8, ir_f(2e300))); },
       "f: store value: expected I64, found F64 in F(2e+300)"},
      {"store8 address", none, [](IrFunction& f) { f.body.push_back(ir_store8(ir_l(0), 0, ir_i(1))); },
       "f: store8 address: expected I32, found I64 in L(0)"},
      {"store8 value", none, [](IrFunction& f) { f.body.push_back(ir_store8(ir_i(0), 0, ir_get(1))); },
       "f: store8 value: expected I32, found F64 in Get(1)"},
      {"if condition", none, [](IrFunction& f) { f.body.push_back(ir_if(ir_l(-3), {})); },
       "f: if condition: expected I32, found I64 in L(-3)"},
      {"else checked", none, [](IrFunction& f) { f.body.push_back(ir_if(ir_i(1), {}, one(ir_set(0, ir_f(-0.0))))); },
       "f: set local: expected I32, found F64 in F(-0.0)"},
      {"br", none, [](IrFunction& f) { f.body.push_back(ir_block(2, one(ir_if(ir_i(1), one(ir_br(3)))))); },
       "f: br to label 3 not in scope"},
      {"br after block", none,
       [](IrFunction& f) {
         // The block is closed before the branch, so its label is gone again although it appeared
         // earlier in the same body.
         f.body.push_back(ir_block(4, {}));
         f.body.push_back(ir_br(4));
       },
       "f: br to label 4 not in scope"},
      {"br_if", none, [](IrFunction& f) { f.body.push_back(ir_loop(1, one(ir_br_if(7, ir_i(1))))); },
       "f: br_if to label 7 not in scope"},
      {"br_if condition", none, [](IrFunction& f) { f.body.push_back(ir_loop(7, one(ir_br_if(7, ir_f(0))))); },
       "f: br_if condition: expected I32, found F64 in F(0.0)"},
      {"return value", F64, [](IrFunction& f) { f.body.push_back(ir_return(ir_i(1))); },
       "f: return value: expected F64, found I32 in I(1)"},
      {"return missing", F64, [](IrFunction& f) { f.body.push_back(ir_return()); }, "f: return arity"},
      {"return extra", none, [](IrFunction& f) { f.body.push_back(ir_return(ir_i(1))); }, "f: return arity"},
      {"call unknown", none, [](IrFunction& f) { f.body.push_back(ir_call_stmt(9, {})); }, "f: unknown function 9"},
      {"call count", none, [](IrFunction& f) { f.body.push_back(ir_call_stmt(0, ir_args(ir_i(1)))); },
       "f: call with 1 arg, expected 2"},
      {"call argument", none, [](IrFunction& f) { f.body.push_back(ir_call_stmt(0, ir_args(ir_i(1), ir_i(2)))); },
       "f: argument: expected F64, found I32 in I(2)"},
      {"drop", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_get(7))); }, "f: local 7 out of range"},
      {"bulk memory", none, [](IrFunction& f) { f.body.push_back(ir_mem_copy(ir_i(0), ir_addr(8), ir_l(4))); },
       "f: bulk memory: expected I32, found I64 in L(4)"},
      {"fill", none, [](IrFunction& f) { f.body.push_back(ir_mem_fill(ir_i(0), ir_get(1), ir_i(4))); },
       "f: bulk memory: expected I32, found F64 in Get(1)"},
      {"load address", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_load(F64, ir_f(1), 0))); },
       "f: load address: expected I32, found F64 in F(1.0)"},
      {"load8 address", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_load8(ir_l(1), 0))); },
       "f: load8 address: expected I32, found I64 in L(1)"},
      {"unary", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_un(IrUnOp::FNeg, ir_i(1)))); },
       "f: unary operand: expected F64, found I32 in I(1)"},
      {"binary lhs first", none,
       [](IrFunction& f) { f.body.push_back(ir_drop(ir_bin(IrBinOp::FAdd, ir_i(1), ir_get(99)))); },
       "f: binary lhs: expected F64, found I32 in I(1)"},
      {"binary rhs", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_bin(IrBinOp::LShl, ir_l(1), ir_i(2)))); },
       "f: binary rhs: expected I64, found I32 in I(2)"},
      {"select arm", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_select(ir_f(1), ir_i(2), ir_i(1)))); },
       "f: select arm: expected F64, found I32 in I(2)"},
      {"select condition", none,
       [](IrFunction& f) { f.body.push_back(ir_drop(ir_select(ir_i(1), ir_i(2), ir_f(0.5)))); },
       "f: select condition: expected I32, found F64 in F(0.5)"},
      {"void as value", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_call(1, {}))); },
       "f: call to void function 1 used as a value"},
      {"call expr unknown", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_call(2, {}))); },
       "f: unknown function 2"},
      {"call expr count", none, [](IrFunction& f) { f.body.push_back(ir_drop(ir_call(1, ir_args(ir_i(0))))); },
       "f: call with 1 arg, expected 0"},
      {"nested debug form", none,
       [](IrFunction& f) {
         // All the inner operands are well typed, so the error arises at the set itself: `FAdd`
         // gives F64 and local 0 is I32. The message then has to print the whole tree, covering
         // the load, address, call and argument list forms.
         f.body.push_back(
             ir_set(0, ir_bin(IrBinOp::FAdd, ir_load(F64, ir_addr(4096), 8), ir_call(0, ir_args(ir_i(1), ir_f(2.0))))));
       },
       "f: set local: expected I32, found F64 in Bin(FAdd, Load(F64, Addr(4096), 8), Call(0, [I(1), F(2.0)]))"},
      {"select and unary forms", none,
       [](IrFunction& f) {
         // Both arms are I32, which makes the select valid in itself, and only its use for the F64
         // local 1 is refused.
         f.body.push_back(ir_set(1, ir_select(ir_load8(ir_i(3), 1), ir_un(IrUnOp::IEqz, ir_i(-1)), ir_get(0))));
       },
       "f: set local: expected F64, found I32 in Select(Load8(I(3), 1), Un(IEqz, I(-1)), Get(0))"},
      {"nesting", none,
       [](IrFunction& f) {
         std::vector<IrInst> body;
         // The `<=` makes one block more than the limit: with a limit of 1000, i runs from 0 to
         // 1000 and gives 1001 blocks. The innermost is empty, so the depth alone causes the
         // refusal.
         for (int i = 0; i <= int(kIrMaxNesting); ++i) body = one(ir_block(0, std::move(body)));
         f.body = std::move(body);
       },
       "f: statements nested deeper than 1000"},
  };
  IrModule m = callee_module();
  for (const Case& c : cases) {
    IrFunction f = new_ir_function("f", {I32}, c.result);
    // Added after the parameter, so it becomes local 1. It must come before `build`, since several
    // rows refer to that index and the first two replace the whole list of locals.
    ir_add_local(f, F64);
    c.build(f);
    auto r = validate_function(m, f);
    // A fatal check, because the next line reads `error()`, which exists only when validation
    // failed.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  // The validator's text names internals, so it reaches the user wrapped in a general sentence and
  // under one fixed code.
  EXPECT_EQ(internal_failure_text("f: return arity"), "the compiler failed on this script (internal: f: return arity)");
  EXPECT_EQ(kInternalFailureCode, "E999");

  // 1000 levels are still accepted, and written.
  IrFunction deep = new_ir_function("deep", {}, none);
  std::vector<IrInst> body = one(ir_br(0));
  // Exactly 1000 blocks around one branch, so the branch itself does not count as a level. All the
  // blocks share label 0, which shows that nested blocks may reuse a label.
  for (int i = 0; i < int(kIrMaxNesting); ++i) body = one(ir_block(0, std::move(body)));
  deep.body = std::move(body);
  EXPECT_TRUE(validate_function(m, deep).has_value());
}

TEST(ScriptFunctionWriter, EncodingDetails) {
  IrModule m = callee_module();
  // Validates before writing, as the writer's input is meant to be a checked function. The second
  // validation supplies the message and runs only on failure, because GoogleTest evaluates
  // streamed text only then; on success there would be no error to read.
  auto body_of = [&](IrFunction& f, bool hashing = false) {
    EXPECT_TRUE(validate_function(m, f).has_value()) << validate_function(m, f).error();
    return write_function_body(m, f, hashing);
  };
  // A `Br` from an `If` to the enclosing block has depth 1; `Addr` and `I` write alike.
  IrFunction f = new_ir_function("f", {I32}, none);
  f.body.push_back(ir_block(9, one(ir_if(ir_get(0), one(ir_br(9))))));
  // Constants are signed LEB128, seven bits a byte with the lowest first: 0x45000 splits into
  // 0x00, 0x20 and 0x11, and the continuation bit on the first two gives 80 a0 11. For -1 the
  // single byte 7f is enough.
  f.body.push_back(ir_drop(ir_addr(0x45000)));
  f.body.push_back(ir_drop(ir_i(-1)));
  EXPECT_EQ(body_of(f), (Bytes{0x00,                                // no locals
                               0x02, 0x40, 0x20, 0x00, 0x04, 0x40,  // block, get 0, if
                               0x0c, 0x01, 0x0b, 0x0b,              // br 1, end, end
                               0x41, 0x80, 0xa0, 0x11, 0x1a,        // i32.const 0x45000, drop
                               0x41, 0x7f, 0x1a, 0x0b}));           // i32.const -1, drop, end

  // Locals as runs; a function with a result whose last statement is an `If`
  // returning on both branches still ends in `unreachable`.
  IrFunction g = new_ir_function("g", {F64}, F64);
  // The parameter is not declared again in the body. The four added locals make three runs, two
  // I32, one F64 and one I32, hence the count 03 followed by 02 7f, 01 7c, 01 7f; merging the last
  // I32 into the first run would change the local indices.
  for (ValType t : {I32, I32, F64, I32}) ir_add_local(g, t);
  g.body.push_back(ir_if(ir_get(1), one(ir_return(ir_f(0))), one(ir_return(ir_get(0)))));
  Bytes gb = body_of(g);
  EXPECT_EQ(Bytes(gb.begin(), gb.begin() + 7), (Bytes{0x03, 0x02, 0x7f, 0x01, 0x7c, 0x01, 0x7f}));
  // The `If` has no result type, so to WebAssembly the code after its `end` is reachable with an
  // empty stack. Without the `unreachable` (00) the function would lack its F64 result and be
  // rejected.
  EXPECT_EQ(Bytes(gb.end() - 6, gb.end()), (Bytes{0x20, 0x00, 0x0f, 0x0b, 0x00, 0x0b}));

  // Call statements drop a result only when there is one; lines vanish when hashing.
  IrFunction h = new_ir_function("h", {}, none);
  h.body.push_back(ir_call_stmt(0, ir_args(ir_i(1), ir_f(0))));
  h.body.push_back(ir_call_stmt(1, {}));
  h.body.push_back(ir_line(200));
  h.body.push_back(ir_return());
  Bytes hb = body_of(h);
  // Import 0 returns F64, so its call is followed by a drop (1a). Function 1 returns nothing, and
  // a drop after its call would pop from an empty stack.
  const Bytes call0 = {0x41, 0x01, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x1a, 0x10, 0x01};
  EXPECT_EQ(hb, [&] {
    Bytes b = {0x00};
    b.insert(b.end(), call0.begin(), call0.end());
    // The line statement becomes a store to global 0: `i32.const` 200, where 200 takes the two
    // bytes c8 01, then `global.set` 0.
    b.insert(b.end(), {0x41, 0xc8, 0x01, 0x24, 0x00, 0x0f, 0x0b});
    return b;
  }());
  // The store stays but the number is written as 0, so functions that differ only in their line
  // numbers give the same bytes.
  Bytes hh = body_of(h, true);
  EXPECT_EQ(Bytes(hh.end() - 6, hh.end()), (Bytes{0x41, 0x00, 0x24, 0x00, 0x0f, 0x0b}));

  // Ready-made bytes are written unchanged.
  IrFunction r = new_ir_function("r", {}, none);
  // The IR body is empty and would not produce the `nop` (01), so its presence shows that the
  // bytes came from `encoded`. This goes straight to the writer without `body_of`, as there is no
  // IR to check.
  r.encoded = std::make_shared<const Bytes>(Bytes{0x00, 0x01, 0x0b});
  EXPECT_EQ(write_function_body(m, r), (Bytes{0x00, 0x01, 0x0b}));
}

// Select(a, b, c) as written: the arms' local indices and the condition's bytes.
Bytes select_bytes(IrExpr cond, bool calls) {
  // Locals 1 and 2 are the arms, so 20 01 20 02 in the result means the written order and 20 02 20
  // 01 means swapped arms. With `calls` the first arm becomes a call of import 0, which is what
  // blocks the simplification.
  IrModule m = callee_module();
  IrFunction f = new_ir_function("s", {I32, F64, F64}, none);
  IrExpr a = calls ? ir_call(0, ir_args(ir_i(0), ir_get(1))) : ir_get(1);
  f.body.push_back(ir_drop(ir_select(std::move(a), ir_get(2), std::move(cond))));
  EXPECT_TRUE(validate_function(m, f).has_value());
  Bytes b = write_function_body(m, f);
  // The fixed cuts hold because all locals are parameters, making the locals count the single byte
  // 00, and because drop and end take one byte each.
  return Bytes(b.begin() + 1, b.end() - 2);  // without the locals count, drop and end
}

// WebAssembly's `select` takes the first arm when the condition is not zero, so a negated
// condition can be dropped by swapping the arms. Both arms are evaluated in written order, though,
// so a swap would also reverse their calls; with a call present nothing is rewritten.
TEST(ScriptFunctionWriter, SelectConditionsAreSimplifiedOnlyWithoutCalls) {
  using enum IrBinOp;
  // A factory and not a value, since building an expression moves its operands and each use needs
  // its own tree.
  auto ne0 = [] { return ir_bin(INe, ir_get(0), ir_i(0)); };
  // The spelled-out case: an `eqz` of `!= 0` swaps the arms once.
  EXPECT_EQ(select_bytes(ir_un(IrUnOp::IEqz, ne0()), false), (Bytes{0x20, 0x02, 0x20, 0x01, 0x20, 0x00, 0x1b}));
  // Comparing with zero for equality is a negation whichever side the zero is on, so the arms swap
  // here too.
  EXPECT_EQ(select_bytes(ir_bin(IEq, ir_i(0), ir_get(0)), false), (Bytes{0x20, 0x02, 0x20, 0x01, 0x20, 0x00, 0x1b}));
  // `0 != x` is true exactly when x is not zero, so x alone serves as the condition and the arms
  // stay.
  EXPECT_EQ(select_bytes(ir_bin(INe, ir_i(0), ir_get(0)), false), (Bytes{0x20, 0x01, 0x20, 0x02, 0x20, 0x00, 0x1b}));
  // Each `eqz` swaps the arms once, so two of them restore the order.
  EXPECT_EQ(select_bytes(ir_un(IrUnOp::IEqz, ir_un(IrUnOp::IEqz, ir_get(0))), false),
            (Bytes{0x20, 0x01, 0x20, 0x02, 0x20, 0x00, 0x1b}));
  // Both operands zero: the right one is the constant, the left one the condition.
  EXPECT_EQ(select_bytes(ir_bin(IEq, ir_i(0), ir_i(0)), false), (Bytes{0x20, 0x02, 0x20, 0x01, 0x41, 0x00, 0x1b}));
  // An arm holding a call keeps the arms in order and the condition as it stands.
  EXPECT_EQ(select_bytes(ir_un(IrUnOp::IEqz, ne0()), true),
            (Bytes{0x41, 0x00, 0x20, 0x01, 0x10, 0x00, 0x20, 0x02, 0x20, 0x00, 0x41, 0x00, 0x47, 0x45, 0x1b}));
}

// Each condition form of `Select`, with and without calls in the arms, run by the
// interpreter and the written module: the same values and the same order of calls.
TEST(ScriptFunctionWriter, SelectRunsAsTheInterpreterDoes) {
  using enum IrBinOp;
  IrModule m;
  // mark(k): log = log * 10 + k at address 16, returns k as F64.
  IrFunction mark = new_ir_function("mark", {I32}, F64);
  // Each call appends a decimal digit to the log: mark(1) then mark(2) leaves 12, the reverse
  // order leaves 21, and a skipped call leaves a single digit.
  mark.body.push_back(
      ir_store(I32, ir_i(0), 16, ir_bin(IAdd, ir_bin(IMul, ir_load(I32, ir_i(0), 16), ir_i(10)), ir_get(0))));
  mark.body.push_back(ir_return(ir_un(IrUnOp::FFromIS, ir_get(0))));
  auto mark_i = add_function(m, std::move(mark));
  using Cond = std::function<IrExpr()>;
  // The conditions are factories because each one is built twice, once for the plain arms and once
  // for the arms with calls.
  const std::pair<const char*, Cond> conds[] = {
      {"eqz", [] { return ir_un(IrUnOp::IEqz, ir_get(0)); }},
      {"eqz_ne", [] { return ir_un(IrUnOp::IEqz, ir_bin(INe, ir_get(0), ir_i(0))); }},
      {"eq_left", [] { return ir_bin(IEq, ir_i(0), ir_get(0)); }},
      {"ne_right", [] { return ir_bin(INe, ir_get(0), ir_i(0)); }},
      {"plain", [] { return ir_get(0); }},
  };
  std::vector<test::Job> jobs;
  // Besides 0 and 1, the value -7 checks that a condition counts as true for any nonzero value and
  // not just for 1.
  const std::vector<test::Row> rows = {{IrValue::i32(0)}, {IrValue::i32(1)}, {IrValue::i32(-7)}};
  for (const auto& [name, cond] : conds) {
    // Each condition adds its plain function first and the one with calls second, so results 0 and
    // 1 below are "eqz" and "eqz_calls". Reordering `conds` or these two values would shift those
    // indices.
    for (bool calls : {false, true}) {
      std::string fn = std::string(name) + (calls ? "_calls" : "");
      // Returns the selected value plus 100 times the call log, which starts at 0.
      IrFunction f = new_ir_function(fn, {I32}, F64);
      // Clearing the log in the function itself makes the result independent of what an earlier
      // row left at address 16.
      f.body.push_back(ir_store(I32, ir_i(0), 16, ir_i(0)));
      IrExpr a = calls ? ir_call(mark_i, ir_args(ir_i(1))) : ir_f(1);
      IrExpr b = calls ? ir_call(mark_i, ir_args(ir_i(2))) : ir_f(2);
      // The select is the left operand, so its calls run before the right operand loads the log.
      // With the operands exchanged the load would see 0.
      f.body.push_back(ir_return(ir_bin(FAdd, ir_select(std::move(a), std::move(b), cond()),
                                        ir_bin(FMul, ir_un(IrUnOp::FFromIS, ir_load(I32, ir_i(0), 16)), ir_f(100)))));
      ASSERT_TRUE(validate_function(m, f).has_value());
      add_function(m, std::move(f));
      jobs.push_back({fn, rows});
    }
  }
  EXPECT_EQ(wasm_validate(build_ir_module(m)), "");
  auto got = test::expect_engines_agree(m, jobs);
  // Fatal, because the lines below index into the list, which is empty when node is missing.
  ASSERT_EQ(got.size(), jobs.size());
  // eqz with calls: x = 0 picks mark(1), both run in order: 1 + 1200.
  EXPECT_EQ(got[1][0], test::value_text(F64, std::bit_cast<std::uint64_t>(1201.0)));
  // For x = 1 the `eqz` is false and the second arm wins, while the log is still 12 as both arms
  // ran: 2 + 1200.
  EXPECT_EQ(got[1][1], test::value_text(F64, std::bit_cast<std::uint64_t>(1202.0)));
  // Without calls the log stays 0, leaving just the first arm's 1.
  EXPECT_EQ(got[0][0], test::value_text(F64, std::bit_cast<std::uint64_t>(1.0)));
}

// Every operator, control flow and a very long chain: checked, written and accepted
// by wabt; the loop gives the interpreter's results on our engine.
TEST(ScriptFunctionWriter, WrittenFunctionsPassWasmValidate) {
  IrModule m;
  const std::vector<test::Row> i32_rows = {{IrValue::i32(0)}, {IrValue::i32(-1)}, {IrValue::i32(77)}};
  // Going by number up to the count takes in a newly added operator without a change here,
  // provided the enum's values stay contiguous from 0.
  for (int op = 0; op < kIrUnOpCount; ++op) {
    auto t = un_op_types(IrUnOp(op));
    IrFunction f = new_ir_function("u" + std::to_string(op), {t.operand}, t.result);
    f.body.push_back(ir_return(ir_un(IrUnOp(op), ir_get(0))));
    add_function(m, std::move(f));
  }
  for (int op = 0; op < kIrBinOpCount; ++op) {
    // Both operands share one type, but the result may have another, so it comes from the same
    // table.
    auto t = bin_op_types(IrBinOp(op));
    IrFunction f = new_ir_function("b" + std::to_string(op), {t.operand, t.operand}, t.result);
    f.body.push_back(ir_return(ir_bin(IrBinOp(op), ir_get(0), ir_get(1))));
    add_function(m, std::move(f));
  }
  // Loop with an early exit and bulk memory.
  IrFunction loop = new_ir_function("loop", {I32}, I32);
  auto acc = ir_add_local(loop, I32);
  std::vector<IrInst> body;
  // Label 1 is the block around the loop, so branching to it leaves the loop; label 2 is the loop
  // itself, so branching to it starts the next round.
  body.push_back(ir_br_if(1, ir_un(IrUnOp::IEqz, ir_get(0))));
  body.push_back(ir_set(acc, ir_bin(IrBinOp::IAdd, ir_get(acc), ir_get(0))));
  body.push_back(ir_set(0, ir_bin(IrBinOp::ISub, ir_get(0), ir_i(1))));
  // For 77 the sum 77 + 76 + ... first passes 1000 after 15 rounds, at 1050. For -1 it keeps
  // falling until I32 addition wraps to a positive number after 65536 rounds, so that row ends
  // only because the addition wraps.
  body.push_back(ir_if(ir_bin(IrBinOp::IGtS, ir_get(acc), ir_i(1000)), one(ir_br(1)), one(ir_br(2))));
  loop.body.push_back(ir_block(1, one(ir_loop(2, std::move(body)))));
  // The fill uses the low byte of the sum: 1050 is 0x41a, so bytes 64 to 66 become 1a. The copy
  // overlaps its source and sets byte 67 too, so the four bytes loaded below give 0x1a1a1a1a.
  loop.body.push_back(ir_mem_fill(ir_i(64), ir_get(acc), ir_i(3)));
  loop.body.push_back(ir_mem_copy(ir_i(65), ir_i(64), ir_i(3)));
  loop.body.push_back(ir_return(ir_load(I32, ir_i(64), 0)));
  add_function(m, std::move(loop));

  for (const IrFunction& f : m.functions) {
    auto r = validate_function(m, f);
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  Bytes module = build_ir_module(m);
  EXPECT_EQ(wasm_validate(module), "");
  // The operators' bits on three engines are compared over many operands by the IR tests.
  EXPECT_EQ(test::run_engine(m, "loop", i32_rows), test::run_ir(m, "loop", i32_rows));

  // A sum of 30000 terms, each side of a select, is checked and written without
  // deep recursion; wabt accepts it.
  IrModule big;
  IrFunction chain = new_ir_function("chain", {F64}, F64);
  constexpr int kTerms = 30000;  // deep enough for a recursive walk to need megabytes of stack
  // Each round wraps the earlier tree as the left operand, giving a tree 30000 levels deep. It is
  // called once per arm because a tree can be moved into only one place.
  auto sum = [] {
    IrExpr e = ir_get(0);
    for (int i = 0; i < kTerms; ++i) e = ir_bin(IrBinOp::FAdd, std::move(e), ir_f(1.0));
    return e;
  };
  chain.body.push_back(ir_return(ir_select(sum(), sum(), ir_un(IrUnOp::IEqz, ir_i(1)))));
  ASSERT_TRUE(validate_function(big, chain).has_value());
  add_function(big, std::move(chain));
  EXPECT_EQ(wasm_validate(build_ir_module(big)), "");
  // The same deep tree with the wrong result type makes the validator print it in full, so the
  // printing must cope with the depth as well. The three checks look at the outermost levels, the
  // innermost sum and the closing end of the text.
  IrFunction bad = new_ir_function("bad", {F64}, I32);
  bad.body.push_back(ir_return(sum()));
  auto r = validate_function(big, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("bad: return value: expected I32, found F64 in Bin(FAdd, Bin(FAdd, "));
  EXPECT_NE(r.error().find("Bin(FAdd, Bin(FAdd, Get(0), F(1.0)), F(1.0))"), std::string::npos);
  EXPECT_TRUE(r.error().ends_with(", F(1.0)), F(1.0))"));
}

// What the runtime library and the kernels emit is accepted as it stands.
TEST(ScriptFunctionWriter, RuntimeFunctionsAndKernelsPassTheCheck) {
  const IrModule& rt = prototype_module();
  for (const IrFunction& f : rt.functions) {
    auto r = validate_function(rt, f);
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  EXPECT_EQ(wasm_validate(build_ir_module(rt)), "");
  IrModule kernels;
  // All kernels go into one module before the first is checked, so a call by index is judged
  // against the complete list. The module has no imports, so a kernel that called an index beyond
  // that list would be refused.
  for (const KernelSpec& spec : kernel_table()) add_function(kernels, kernel_function(spec));
  for (const IrFunction& f : kernels.functions) {
    auto r = validate_function(kernels, f);
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  EXPECT_EQ(wasm_validate(build_ir_module(kernels)), "");
}

}  // namespace
}  // namespace qx::script
