// Statements of the bar body: assignments and stores, `if` chains, range and
// `while` loops with their iteration guard, `keep` first-run initialisation
// and plots.
#include <cmath>
#include <limits>

#include "script/lower/lowering.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<uint32_t> target(LowerCtx& lc, std::string_view name) {
  auto v = lc.resolve_name(name);
  if (!v) lc.refuse("the assignment to `" + std::string(name) + "`");
  return v;
}

ValueKind var_kind(const LowerCtx& lc, uint32_t v) {
  const ScriptVar* sv = lc.var(v);
  return sv ? sv->kind : ValueKind::Number;
}

void lower_assign(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  if (s.targets.size() == 1 && s.values.size() == 1) {
    auto v = target(lc, s.targets[0].name);
    if (!v) return;
    store_variable(lc, b, *v, lower_expr_as(lc, b, s.values[0], var_kind(lc, *v)));
    return;
  }
  // Every value is worked out before any target changes: `a, b = b, a` swaps.
  std::vector<std::pair<IrExpr, ValueKind>> values;
  if (s.values.size() == 1) {
    values = lower_multi_value(lc, b, s.values[0]);
  } else {
    std::vector<IrExpr> v = lower_operands(lc, b, s.values, std::nullopt);
    for (size_t i = 0; i < v.size(); i++) {
      const ExprInfo* in = lc.info(s.values[i]);
      values.emplace_back(std::move(v[i]), in ? in->kind : ValueKind::Number);
    }
  }
  std::vector<std::pair<uint32_t, ValueKind>> held;
  for (auto& [value, k] : values) {
    uint32_t local = ir_add_local(b.f, kind_type(k));
    b.emit(ir_set(local, std::move(value)));
    held.emplace_back(local, k);
  }
  for (size_t i = 0; i < s.targets.size() && i < held.size(); i++) {
    auto v = target(lc, s.targets[i].name);
    if (!v) return;
    store_variable(lc, b, *v, convert_value(b, ir_get(held[i].first), held[i].second, var_kind(lc, *v)));
  }
}

void lower_compound(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  auto v = target(lc, s.name);
  if (!v) return;
  ValueKind k = var_kind(lc, *v);
  IrExpr current = convert_value(b, variable_read(lc, b, *v), k, ValueKind::Number);
  IrExpr value = lower_expr_as(lc, b, s.value, ValueKind::Number);
  if (s.op == ArithOp::Rem) {
    lc.refuse("the compound assignment on line " + std::to_string(s.line));
    return;
  }
  IrExpr result = arith_apply(lc, b, s.op, std::move(current), std::move(value));
  store_variable(lc, b, *v, convert_value(b, std::move(result), ValueKind::Number, k));
}

// The iteration guard of one pass: past the limit the call ends with -3.
void guard_pass(FunctionBuilder& b, std::vector<IrInst>& list, uint32_t counter) {
  list.push_back(ir_set(counter, ir_bin(IrBinOp::IAdd, ir_get(counter), ir_i(1))));
  list.push_back(ir_if(ir_bin(IrBinOp::IGtS, ir_get(counter), ir_i(int32_t(abi::kLoopLimit))),
                       ir_stmts(ir_set(b.status, ir_i(int32_t(abi::Status::LoopLimit))), ir_br(b.exit_label))));
}

// The body of a loop, lowered with (break, continue) on the loop stack.
std::vector<IrInst> loop_body(LowerCtx& lc, FunctionBuilder& b, const std::vector<Stmt>& body, uint32_t brk,
                              uint32_t cont) {
  b.loops.emplace_back(brk, cont);
  b.loop_depth++;
  b.open();
  lower_statements(lc, b, body);
  std::vector<IrInst> out = b.close();
  b.loop_depth--;
  b.loops.pop_back();
  return out;
}

// Block(break, [Loop(loop, [exit test, guard, head, Block(continue, body), step, Br(loop)])]).
void lower_range_loop(LowerCtx& lc, FunctionBuilder& b, std::optional<IrExpr> exit, std::vector<IrInst> head,
                      const std::vector<Stmt>& body, std::optional<IrInst> step) {
  uint32_t brk = b.label + 1, top = b.label + 2, cont = b.label + 3;
  b.label += 3;
  uint32_t counter = ir_add_local(b.f, I32);
  b.emit(ir_set(counter, ir_i(0)));
  std::vector<IrInst> list;
  if (exit) list.push_back(ir_br_if(brk, std::move(*exit)));
  guard_pass(b, list, counter);
  ir_append(list, std::move(head));
  list.push_back(ir_block(cont, loop_body(lc, b, body, brk, cont)));
  if (step) list.push_back(std::move(*step));
  list.push_back(ir_br(top));
  b.emit(ir_block(brk, ir_stmts(ir_loop(top, std::move(list)))));
}

void lower_for(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  if (!s.for_range) {
    lc.refuse("loops over sequences");
    return;
  }
  if (s.values.empty() || s.values.size() > 3) {
    lc.refuse("the range on line " + std::to_string(s.line));
    return;
  }
  std::vector<IrExpr> args = lower_operands(lc, b, s.values, ValueKind::Number);
  IrExpr start = ir_f(0.0), stop = ir_f(kNaN), step = ir_f(1.0);
  if (args.size() == 1) {
    stop = std::move(args[0]);
  } else {
    start = std::move(args[0]);
    stop = std::move(args[1]);
    if (args.size() == 3) step = std::move(args[2]);
  }
  uint32_t c = ir_add_local(b.f, F64), e = ir_add_local(b.f, F64), p = ir_add_local(b.f, F64);
  b.emit(ir_set(c, std::move(start)));
  b.emit(ir_set(e, std::move(stop)));
  b.emit(ir_set(p, std::move(step)));
  auto v = target(lc, s.name);
  if (!v) return;
  // Ends when the counter or the stop is `na`, when the step has reached the
  // stop in its direction, and at once for a step of 0 or `na`.
  IrExpr na =
      ir_bin(IrBinOp::IOr, ir_bin(IrBinOp::FNe, ir_get(c), ir_get(c)), ir_bin(IrBinOp::FNe, ir_get(e), ir_get(e)));
  IrExpr down =
      ir_select(ir_bin(IrBinOp::FLe, ir_get(c), ir_get(e)), ir_i(1), ir_bin(IrBinOp::FLt, ir_get(p), ir_f(0.0)));
  IrExpr ended = ir_select(ir_bin(IrBinOp::FGe, ir_get(c), ir_get(e)), std::move(down),
                           ir_bin(IrBinOp::FGt, ir_get(p), ir_f(0.0)));
  IrExpr exit = ir_bin(IrBinOp::IOr, std::move(na), std::move(ended));
  b.open();
  store_variable(lc, b, *v, convert_value(b, ir_get(c), ValueKind::Number, var_kind(lc, *v)));
  std::vector<IrInst> head = b.close();
  lower_range_loop(lc, b, std::move(exit), std::move(head), s.body,
                   ir_set(c, ir_bin(IrBinOp::FAdd, ir_get(c), ir_get(p))));
}

void lower_while(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  uint32_t brk = b.label + 1, top = b.label + 2, cont = b.label + 3;
  b.label += 3;
  uint32_t guard = ir_add_local(b.f, I32);
  b.emit(ir_set(guard, ir_i(0)));
  // The condition is tested at the top of every pass.
  b.open();
  IrExpr cond = lower_expr_as(lc, b, s.value, ValueKind::Bool);
  std::vector<IrInst> list = b.close();
  list.push_back(ir_br_if(brk, ir_un(IrUnOp::IEqz, std::move(cond))));
  guard_pass(b, list, guard);
  list.push_back(ir_block(cont, loop_body(lc, b, s.body, brk, cont)));
  list.push_back(ir_br(top));
  b.emit(ir_block(brk, ir_stmts(ir_loop(top, std::move(list)))));
}

// if a: A elif b: B else: C is If(a, [A], [If(b, [B], [C])]).
void lower_if_chain(LowerCtx& lc, FunctionBuilder& b, const Stmt& s, size_t branch) {
  const IfBranch& br = s.branches[branch];
  IrExpr cond = lower_expr_as(lc, b, br.cond, ValueKind::Bool);
  b.open();
  lower_statements(lc, b, br.body);
  std::vector<IrInst> then_list = b.close();
  b.open();
  if (branch + 1 < s.branches.size())
    lower_if_chain(lc, b, s, branch + 1);
  else if (s.else_body)
    lower_statements(lc, b, *s.else_body);
  std::vector<IrInst> else_list = b.close();
  b.emit(ir_if(std::move(cond), std::move(then_list), std::move(else_list)));
}

// A kept variable whose first value needs bar data takes it once, on the
// first bar; the first-run word rolls back with the bar state, so a forming
// bar works the value out again until a closing call commits it.
void lower_keep(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  auto it = lc.var_ids.find(var_identity(ScopeKind::Keep, 0, s.name));
  if (it == lc.var_ids.end()) {
    lc.refuse("the keep statement on line " + std::to_string(s.line));
    return;
  }
  auto word = lc.first_run.find(it->second);
  if (word == lc.first_run.end()) return;
  b.open();
  store_variable(lc, b, it->second, lower_expr_as(lc, b, s.value, var_kind(lc, it->second)));
  b.emit(ir_store(I32, ir_i(0), word->second, ir_i(1)));
  std::vector<IrInst> first = b.close();
  b.emit(ir_if(ir_un(IrUnOp::IEqz, ir_load(I32, ir_i(0), word->second)), std::move(first)));
}

// `return` in a def body: the results are set and the expansion's block is left.
void lower_return(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  if (b.returns.empty()) return;
  const ReturnTarget t = b.returns.back();
  if (s.values.size() == 1 && t.locals.size() == 1) {
    b.emit(ir_set(t.locals[0], lower_expr_as(lc, b, s.values[0], t.kinds[0])));
  } else if (s.values.size() == 1) {
    set_results(b, t, lower_multi_value(lc, b, s.values[0]));
  } else if (!s.values.empty()) {
    std::vector<IrExpr> v = lower_operands(lc, b, s.values, std::nullopt);
    std::vector<std::pair<IrExpr, ValueKind>> values;
    for (size_t i = 0; i < v.size(); i++) {
      const ExprInfo* in = lc.info(s.values[i]);
      values.emplace_back(std::move(v[i]), in ? in->kind : ValueKind::Number);
    }
    set_results(b, t, std::move(values));
  }
  b.emit(ir_br(t.label));
}

}  // namespace

void lower_statement(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  b.emit(ir_line(s.line));
  switch (s.kind) {
    case StmtKind::Assign:
      lower_assign(lc, b, s);
      break;
    case StmtKind::CompoundAssign:
      lower_compound(lc, b, s);
      break;
    case StmtKind::ExprStmt: {
      IrExpr e = lower_expr(lc, b, s.value);
      const ExprInfo* in = lc.info(s.value);
      bool leaf =
          e.kind == IrExprKind::F || e.kind == IrExprKind::I || e.kind == IrExprKind::L || e.kind == IrExprKind::Get;
      if (!leaf && in && in->kind != ValueKind::Nothing) b.emit(ir_drop(std::move(e)));
      break;
    }
    case StmtKind::Break:
    case StmtKind::Continue:
      if (!b.loops.empty()) b.emit(ir_br(s.kind == StmtKind::Break ? b.loops.back().first : b.loops.back().second));
      break;
    case StmtKind::If:
      if (!s.branches.empty()) lower_if_chain(lc, b, s, 0);
      break;
    case StmtKind::For:
      lower_for(lc, b, s);
      break;
    case StmtKind::While:
      lower_while(lc, b, s);
      break;
    case StmtKind::Keep:
      lower_keep(lc, b, s);
      break;
    case StmtKind::Return:
      lower_return(lc, b, s);
      break;
    case StmtKind::Pass:
    case StmtKind::Input:
    case StmtKind::Def:
    case StmtKind::Use:
    case StmtKind::HeaderStmt:
    case StmtKind::Invalid:
      break;
    case StmtKind::On:
    case StmtKind::Every:
      lc.refuse("event and every blocks");
      break;
  }
}

void lower_statements(LowerCtx& lc, FunctionBuilder& b, const std::vector<Stmt>& list) {
  for (const Stmt& s : list) lower_statement(lc, b, s);
}

}  // namespace qx::script::lower
