#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "script/ir/interp.hpp"
#include "script/ir/ir.hpp"
#include "script/tests/runtime/engines.hpp"
#include "script/emit/mini_module.hpp"

namespace qx::script {
namespace {

using test::Row;

IrValue of(ValType t, double d, std::int64_t i) {
  switch (t) {
    case ValType::F64:
      return IrValue::f64(d);
    case ValType::I64:
      return IrValue::i64(i);
    default:
      return IrValue::i32(std::int32_t(i));
  }
}

// Interesting operands per type, paired so that every op sees both signs, zeros,
// NaN, infinities, the integer extremes and shift counts past the width.
const double kF[] = {0.0,
                     -0.0,
                     1.5,
                     -2.5,
                     0.5,
                     2.5,
                     3.0,
                     1e300,
                     -1e300,
                     4294967296.5,
                     -2147483649.0,
                     9.3e18,
                     1.9e19,
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(),
                     5e-324};
const std::int64_t kI[] = {0,
                           1,
                           -1,
                           7,
                           -7,
                           31,
                           32,
                           33,
                           63,
                           64,
                           65,
                           std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max(),
                           std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max(),
                           0x123456789abcdefLL};

std::vector<Row> unary_rows(ValType t) {
  std::vector<Row> rows;
  for (std::size_t k = 0; k < std::size(kF); ++k) rows.push_back({of(t, kF[k], kI[k % std::size(kI)])});
  for (std::int64_t i : kI) rows.push_back({of(t, double(i), i)});
  return rows;
}
std::vector<Row> binary_rows(ValType t) {
  std::vector<Row> rows;
  for (std::size_t x = 0; x < std::size(kF); x += 2)
    for (std::size_t y = 0; y < std::size(kF); y += 3) rows.push_back({of(t, kF[x], 0), of(t, kF[y], 0)});
  for (std::int64_t x : kI)
    for (std::int64_t y : kI) rows.push_back({of(t, double(x), x), of(t, double(y), y)});
  return rows;
}

// Every operator as a one-line function, run on the three engines over the same operands.
TEST(ScriptIr, EveryOperatorAgreesOnThreeEngines) {
  IrModule m;
  std::vector<std::pair<std::string, std::vector<Row>>> cases;
  for (int op = 0; op < kIrUnOpCount; ++op) {
    auto t = un_op_types(IrUnOp(op));
    IrFunction f = new_ir_function("u" + std::to_string(op), {t.operand}, t.result);
    f.body.push_back(ir_return(ir_un(IrUnOp(op), ir_get(0))));
    add_function(m, std::move(f));
    cases.push_back({"u" + std::to_string(op), unary_rows(t.operand)});
  }
  for (int op = 0; op < kIrBinOpCount; ++op) {
    auto t = bin_op_types(IrBinOp(op));
    IrFunction f = new_ir_function("b" + std::to_string(op), {t.operand, t.operand}, t.result);
    f.body.push_back(ir_return(ir_bin(IrBinOp(op), ir_get(0), ir_get(1))));
    add_function(m, std::move(f));
    cases.push_back({"b" + std::to_string(op), binary_rows(t.operand)});
  }
  std::vector<test::Job> jobs;
  for (auto& [name, rows] : cases) jobs.push_back({name, std::move(rows)});
  test::expect_engines_agree(m, jobs);
}

std::optional<IrValue> run1(const IrModule& m, std::uint32_t fn, std::vector<IrValue> args, IrTrap* trap = nullptr,
                            IrMachine* machine = nullptr) {
  IrMachine local = ir_machine_for(m);
  IrMachine& mc = machine ? *machine : local;
  auto r = interp_call(mc, m, fn, args);
  if (!r) {
    if (trap) *trap = r.error();
    return std::nullopt;
  }
  return *r;
}

TEST(ScriptIr, InterpreterEdgeCases) {
  using enum IrBinOp;
  IrModule m;
  auto fn = [&](IrExpr e, ValType r) {
    IrFunction f = new_ir_function("f" + std::to_string(m.functions.size()), {}, r);
    f.body.push_back(ir_return(std::move(e)));
    return add_function(m, std::move(f));
  };
  auto divs = fn(ir_bin(IDivS, ir_i(std::numeric_limits<std::int32_t>::min()), ir_i(-1)), ValType::I32);
  auto rems = fn(ir_bin(IRemS, ir_i(std::numeric_limits<std::int32_t>::min()), ir_i(-1)), ValType::I32);
  auto load_ok = fn(ir_load(ValType::F64, ir_i(327672), 0), ValType::F64);
  auto load_bad = fn(ir_load(ValType::F64, ir_i(327670), 3), ValType::F64);
  auto sat1 = fn(ir_un(IrUnOp::IFromFS, ir_f(1e300)), ValType::I32);
  auto sat2 = fn(ir_un(IrUnOp::LFromFU, ir_f(-5.0)), ValType::I64);

  IrTrap trap{};
  EXPECT_FALSE(run1(m, divs, {}, &trap));
  EXPECT_EQ(trap, IrTrap::division);
  EXPECT_EQ(run1(m, rems, {})->as_i32(), 0);
  EXPECT_TRUE(run1(m, load_ok, {}).has_value());
  EXPECT_FALSE(run1(m, load_bad, {}, &trap));
  EXPECT_EQ(trap, IrTrap::memory);
  EXPECT_EQ(run1(m, sat1, {})->as_i32(), 2147483647);
  EXPECT_EQ(run1(m, sat2, {})->as_i64(), 0);

  // Falling off the end of a function with a result traps.
  IrFunction off = new_ir_function("off", {ValType::F64}, ValType::F64);
  off.body.push_back(ir_set(0, ir_f(1.0)));
  auto off_i = add_function(m, std::move(off));
  EXPECT_FALSE(run1(m, off_i, {IrValue::f64(2)}, &trap));
  EXPECT_EQ(trap, IrTrap::unreachable);

  // A value handed in with another type than its parameter reads as NaN for a
  // float and as zero for an integer, not as its bits reinterpreted.
  IrFunction echo_f = new_ir_function("echo_f", {ValType::F64}, ValType::F64);
  echo_f.body.push_back(ir_return(ir_get(0)));
  auto echo_f_i = add_function(m, std::move(echo_f));
  IrFunction echo_l = new_ir_function("echo_l", {ValType::I64, ValType::I32}, ValType::I64);
  echo_l.body.push_back(ir_return(ir_bin(LAdd, ir_get(0), ir_un(IrUnOp::LFromIS, ir_get(1)))));
  auto echo_l_i = add_function(m, std::move(echo_l));
  EXPECT_TRUE(std::isnan(run1(m, echo_f_i, {IrValue::i64(0x4004000000000000)})->as_f64()));
  EXPECT_EQ(run1(m, echo_f_i, {IrValue::f64(2.5)})->as_f64(), 2.5);
  EXPECT_EQ(run1(m, echo_l_i, {IrValue::f64(2.5), IrValue::i32(7)})->as_i64(), 7);
  EXPECT_EQ(run1(m, echo_l_i, {IrValue::i32(-1), IrValue::f64(1.0)})->as_i64(), 0);
  EXPECT_EQ(run1(m, echo_l_i, {IrValue::i64(40), IrValue::i32(2)})->as_i64(), 42);

  // Unbounded recursion: the 66th nested call traps.
  auto self = std::uint32_t(m.functions.size());
  IrFunction rec = new_ir_function("rec", {ValType::I32}, ValType::I32);
  rec.body.push_back(ir_store(ValType::I32, ir_i(0), 0, ir_get(0)));
  rec.body.push_back(ir_return(ir_call(self, ir_args(ir_bin(IAdd, ir_get(0), ir_i(1))))));
  add_function(m, std::move(rec));
  IrMachine mc = ir_machine_for(m);
  EXPECT_FALSE(run1(m, self, {IrValue::i32(1)}, &trap, &mc));
  EXPECT_EQ(trap, IrTrap::call_depth);
  EXPECT_EQ(mc.memory[0], 65);  // 65 calls ran their first statement
  EXPECT_EQ(mc.depth, 0u);

  // Fuel: each node and statement costs one.
  IrMachine fuel = ir_machine_for(m);
  fuel.fuel = 3;  // `Return` + `Un` + `F`
  EXPECT_TRUE(run1(m, sat1, {}, &trap, &fuel).has_value());
  fuel.fuel = 2;
  EXPECT_FALSE(run1(m, sat1, {}, &trap, &fuel));
  EXPECT_EQ(trap, IrTrap::fuel);

  // Imports cannot be called.
  IrModule with_import;
  with_import.imports.push_back({"qx", "at_price", {ValType::I32, ValType::F64}, ValType::F64});
  IrFunction call_imp = new_ir_function("ci", {}, ValType::F64);
  call_imp.body.push_back(ir_return(ir_call(0, ir_args(ir_i(0), ir_f(1)))));
  auto ci = add_function(with_import, std::move(call_imp));
  EXPECT_EQ(ci, 1u);
  EXPECT_FALSE(run1(with_import, ci, {}, &trap));
  EXPECT_EQ(trap, IrTrap::import);
}

// Control flow, memory and calls in one module run on three engines.
TEST(ScriptIr, ControlFlowAndMemoryAgree) {
  using enum IrBinOp;
  IrModule m;
  // bump(): mem[16] += 1, returns the new count.
  IrFunction bump = new_ir_function("bump", {}, ValType::I32);
  bump.body.push_back(ir_store(ValType::I32, ir_i(0), 16, ir_bin(IAdd, ir_load(ValType::I32, ir_i(0), 16), ir_i(1))));
  bump.body.push_back(ir_return(ir_load(ValType::I32, ir_i(0), 16)));
  auto bump_i = add_function(m, std::move(bump));

  // sel(c): both arms call bump, so the count grows by two whatever c is.
  IrFunction sel = new_ir_function("sel", {ValType::I32}, ValType::I32);
  sel.body.push_back(ir_drop(ir_select(ir_call(bump_i, {}), ir_call(bump_i, {}), ir_get(0))));
  sel.body.push_back(ir_return(ir_bin(IAdd, ir_bin(IMul, ir_load(ValType::I32, ir_i(0), 16), ir_i(10)),
                                      ir_select(ir_i(1), ir_i(2), ir_get(0)))));
  add_function(m, std::move(sel));

  // sum(n): a counted loop over 0..n-1 with a `Br` out of an `If` nested in the loop
  // (stop early at 50), a `Block` around it, and memory fill/copy of the low bytes.
  IrFunction sum = new_ir_function("sum", {ValType::I32}, ValType::I32);
  auto i = ir_add_local(sum, ValType::I32);
  auto acc = ir_add_local(sum, ValType::I32);
  std::vector<IrInst> loop_body;
  loop_body.push_back(ir_br_if(1, ir_bin(IGeS, ir_get(i), ir_get(0))));
  loop_body.push_back(ir_if(ir_bin(IEq, ir_get(i), ir_i(50)), [] {
    std::vector<IrInst> v;
    v.push_back(ir_br(1));
    return v;
  }()));
  loop_body.push_back(ir_set(acc, ir_bin(IAdd, ir_get(acc), ir_get(i))));
  loop_body.push_back(ir_set(i, ir_bin(IAdd, ir_get(i), ir_i(1))));
  loop_body.push_back(ir_br(2));
  std::vector<IrInst> block_body;
  block_body.push_back(ir_loop(2, std::move(loop_body)));
  sum.body.push_back(ir_block(1, std::move(block_body)));
  sum.body.push_back(ir_mem_fill(ir_addr(100), ir_i(0x1ab), ir_i(4)));
  sum.body.push_back(ir_mem_copy(ir_addr(102), ir_addr(100), ir_i(4)));
  sum.body.push_back(ir_store8(ir_addr(0x45000), 1, ir_i(0x1cd)));
  sum.body.push_back(ir_store8(ir_i(282624), 2, ir_i(0x2ef)));
  sum.body.push_back(ir_line(7));
  sum.body.push_back(
      ir_return(ir_bin(IAdd, ir_get(acc),
                       ir_bin(IAdd, ir_load(ValType::I32, ir_i(102), 0),
                              ir_bin(IAdd, ir_load8(ir_i(0x45000), 1), ir_load8(ir_addr(0x45000), 2))))));
  add_function(m, std::move(sum));

  // neg_mem(a): a store past the end traps.
  IrFunction oob = new_ir_function("oob", {ValType::I32}, ValType::none);
  oob.body.push_back(ir_store(ValType::I64, ir_get(0), 0, ir_l(1)));
  add_function(m, std::move(oob));

  const std::pair<const char*, std::vector<Row>> cases[] = {
      {"sel", {{IrValue::i32(0)}, {IrValue::i32(5)}, {IrValue::i32(-1)}}},
      {"sum", {{IrValue::i32(0)}, {IrValue::i32(10)}, {IrValue::i32(200)}}},
      {"oob", {{IrValue::i32(327672)}, {IrValue::i32(327673)}, {IrValue::i32(-8)}}},
  };
  std::vector<test::Job> jobs;
  for (const auto& [name, rows] : cases) jobs.push_back({name, rows});
  test::expect_engines_agree(m, jobs);
  // The interpreter's own results, spelled out.
  EXPECT_EQ(test::run_ir(m, "sel", {{IrValue::i32(0)}, {IrValue::i32(3)}}),
            (std::vector<std::string>{"i32:16", "i32:29"}));  // 2*10+2, then 4*10+1
  EXPECT_EQ(
      test::run_ir(m, "sum", {{IrValue::i32(10)}})[0], "i32:" + [] {
        char b[16];
        std::snprintf(b, sizeof b, "%x", 45 + 0xabababab + 0xcd + 0xef);
        return std::string(b);
      }());
  EXPECT_EQ(test::run_ir(m, "oob", {{IrValue::i32(327672)}, {IrValue::i32(327673)}}),
            (std::vector<std::string>{"none", "trap"}));
}

TEST(ScriptIr, LongChainsAreFreedWithoutDeepRecursion) {
  IrExpr e = ir_get(0);
  for (int i = 0; i < 100000; ++i) e = ir_bin(IrBinOp::FAdd, std::move(e), ir_f(1.0));
  IrExpr copy = ir_un(IrUnOp::FNeg, std::move(e));
  // Destroying `copy` must not use stack in proportion to its depth.
}

// Expressions nested far deeper than the machine stack could follow by recursion run
// in the interpreter and copy with ir_clone; each is checked against its value worked
// out by hand, and so is its copy.
TEST(ScriptIr, DeeplyNestedExpressionsRunAndCopy) {
  using enum IrBinOp;
  constexpr int kDepth = 100'000;  // even
  IrModule m;
  IrFunction id_fn = new_ir_function("id", {ValType::F64}, ValType::F64);
  id_fn.body.push_back(ir_return(ir_get(0)));
  const std::uint32_t id = add_function(m, std::move(id_fn));

  IrExpr left = ir_get(0);   // ((x + 1) + 1) ... : x + depth
  IrExpr right = ir_get(0);  // 1 - (1 - (... x)) : x for an even depth
  IrExpr neg = ir_get(0);    // - - ... x : x for an even depth
  IrExpr sel = ir_get(0);    // select(select(...), -1, 1) : always the nested arm
  IrExpr calls = ir_get(0);  // id(id(... x)) : one call active at a time
  for (int i = 0; i < kDepth; ++i) {
    left = ir_bin(FAdd, std::move(left), ir_f(1.0));
    right = ir_bin(FSub, ir_f(1.0), std::move(right));
    neg = ir_un(IrUnOp::FNeg, std::move(neg));
    sel = ir_select(std::move(sel), ir_f(-1.0), ir_i(1));
    calls = ir_call(id, ir_args(std::move(calls)));
  }
  struct Case {
    const char* what;
    IrExpr expr;
    double want;
  };
  std::vector<Case> cases;
  cases.push_back({"left chain", std::move(left), 2.5 + kDepth});
  cases.push_back({"right chain", std::move(right), 2.5});
  cases.push_back({"negations", std::move(neg), 2.5});
  cases.push_back({"selects", std::move(sel), 2.5});
  cases.push_back({"calls", std::move(calls), 2.5});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    IrFunction copy_fn = new_ir_function(std::string(c.what) + " copy", {ValType::F64}, ValType::F64);
    copy_fn.body.push_back(ir_return(ir_clone(c.expr)));
    IrFunction orig_fn = new_ir_function(c.what, {ValType::F64}, ValType::F64);
    orig_fn.body.push_back(ir_return(std::move(c.expr)));
    const std::uint32_t orig = add_function(m, std::move(orig_fn));
    const std::uint32_t copy = add_function(m, std::move(copy_fn));
    for (std::uint32_t fn : {orig, copy}) {
      IrTrap trap{};
      auto v = run1(m, fn, {IrValue::f64(2.5)}, &trap);
      ASSERT_TRUE(v) << "trap " << int(trap);
      EXPECT_EQ(v->as_f64(), c.want);
    }
  }

  // Fuel is paid node by node as before: `Return`, then 2 x depth + 1 nodes.
  const std::uint32_t chain = id + 1;
  IrMachine fuel = ir_machine_for(m);
  fuel.fuel = 2 * kDepth + 2;
  EXPECT_TRUE(run1(m, chain, {IrValue::f64(0)}, nullptr, &fuel));
  fuel.fuel = 2 * kDepth + 1;
  IrTrap trap{};
  EXPECT_FALSE(run1(m, chain, {IrValue::f64(0)}, &trap, &fuel));
  EXPECT_EQ(trap, IrTrap::fuel);

  // A trap at the bottom of a deep tree ends the call; the machine runs on afterwards.
  IrExpr bad = ir_bin(IDivS, ir_i(1), ir_get(0));
  for (int i = 0; i < kDepth; ++i) bad = ir_bin(IAdd, ir_i(1), std::move(bad));
  IrFunction bad_fn = new_ir_function("bad", {ValType::I32}, ValType::I32);
  bad_fn.body.push_back(ir_return(std::move(bad)));
  const std::uint32_t bad_i = add_function(m, std::move(bad_fn));
  IrMachine mc = ir_machine_for(m);
  EXPECT_FALSE(run1(m, bad_i, {IrValue::i32(0)}, &trap, &mc));
  EXPECT_EQ(trap, IrTrap::division);
  auto good = run1(m, bad_i, {IrValue::i32(1)}, &trap, &mc);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->as_i32(), kDepth + 1);
  EXPECT_EQ(mc.depth, 0u);
}

}  // namespace
}  // namespace qx::script
