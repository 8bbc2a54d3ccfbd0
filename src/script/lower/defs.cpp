// Calls of the script's own defs, expanded in place: the arguments are
// worked out first, then bound to the parameters' locals, and the body runs
// in a block that `return` leaves with the result set.
#include <algorithm>

#include "script/lower/lowering.hpp"

namespace qx::script::lower {

namespace {

// The `def` statement of the def body `scope`, or none (refused) when the
// checker's tables do not hold it.
const Stmt* def_statement(LowerCtx& lc, uint32_t scope) {
  const std::vector<BodyInfo>& bodies = lc.checked.body_infos;
  if (scope == 0 || scope >= bodies.size() || bodies[scope].def < 0 ||
      size_t(bodies[scope].def) >= lc.checked.defs.size() ||
      lc.checked.defs[size_t(bodies[scope].def)].stmt >= lc.tree.body.size()) {
    lc.refuse("a def call outside the checker's tables");
    return nullptr;
  }
  return &lc.tree.body[lc.checked.defs[size_t(bodies[scope].def)].stmt];
}

}  // namespace

std::vector<std::pair<uint32_t, ValueKind>> def_results(LowerCtx& lc, FunctionBuilder& b, const CallPlan& plan) {
  const uint32_t scope = plan.index;
  const Stmt* found = def_statement(lc, scope);
  if (!found) return {};
  const BodyInfo& body = lc.checked.body_infos[scope];
  const ScriptDef& def = lc.checked.defs[size_t(body.def)];
  const Stmt& stmt = *found;
  const uint32_t caller = lc.scope;
  // Every argument is worked out (in the caller's scope; a default in the
  // def's) before any parameter changes, so an argument may call the same def.
  std::vector<std::pair<uint32_t, IrExpr>> bound;
  for (size_t i = 0; i < body.params.size(); i++) {
    const uint32_t var = body.params[i];
    const ScriptVar* v = lc.var(var);
    const ValueKind k = v ? v->kind : ValueKind::Number;
    IrExpr value;
    if (i < plan.args.size() && plan.args[i] != kNoArg) {
      value = lower_expr_as(lc, b, plan.args[i], k);
    } else if (i < def.params.size() && def.params[i].default_value) {
      lc.scope = scope;
      value = lower_expr_as(lc, b, *def.params[i].default_value, k);
      lc.scope = caller;
    } else {
      value = kind_na(k);
    }
    bound.emplace_back(var, spill_to_local(b, kind_type(k), std::move(value)));
  }
  for (auto& [var, value] : bound) store_variable(lc, b, var, std::move(value));
  // The def's own names start at `na` in every expansion.
  for (size_t i = 0; i < lc.checked.vars.size(); i++) {
    const ScriptVar& v = lc.checked.vars[i];
    if (v.scope_kind != ScopeKind::DefInstance || v.scope_id != scope) continue;
    if (std::find(body.params.begin(), body.params.end(), uint32_t(i)) != body.params.end()) continue;
    store_variable(lc, b, uint32_t(i), kind_na(v.kind));
  }
  ReturnTarget target;
  for (const ElementType& e : body.shape) {
    ValueKind k = e.kind == ValueKind::Na ? ValueKind::Number : e.kind;
    uint32_t local = ir_add_local(b.f, kind_type(k));
    b.emit(ir_set(local, kind_na(k)));
    target.locals.push_back(local);
    target.kinds.push_back(k);
  }
  target.label = ++b.label;
  b.open();
  lc.scope = scope;
  if (stmt.def_inline) {
    if (target.locals.size() > 1) {
      // The values go in order straight into the new result locals, which
      // nothing reads before the body ends; surplus values are dropped.
      std::vector<std::pair<IrExpr, ValueKind>> values = lower_multi_value(lc, b, stmt.value);
      for (size_t i = 0; i < target.locals.size() && i < values.size(); i++)
        b.emit(ir_set(target.locals[i],
                      convert_value(b, std::move(values[i].first), values[i].second, target.kinds[i])));
    } else if (!target.locals.empty()) {
      b.emit(ir_set(target.locals[0], lower_expr_as(lc, b, stmt.value, target.kinds[0])));
    } else {
      IrExpr e = lower_expr(lc, b, stmt.value);
      if (expr_has_call(e)) b.emit(ir_drop(std::move(e)));
    }
  } else {
    // `break` and `continue` in the body never reach loops around the call.
    std::vector<std::pair<uint32_t, uint32_t>> loops;
    std::swap(loops, b.loops);
    b.returns.push_back(target);
    lower_statements(lc, b, stmt.body);
    b.returns.pop_back();
    std::swap(loops, b.loops);
  }
  lc.scope = caller;
  std::vector<IrInst> expansion = b.close();
  b.emit(ir_block(target.label, std::move(expansion)));
  std::vector<std::pair<uint32_t, ValueKind>> out;
  for (size_t i = 0; i < target.locals.size(); i++) out.emplace_back(target.locals[i], target.kinds[i]);
  return out;
}

void set_results(FunctionBuilder& b, const ReturnTarget& t, std::vector<std::pair<IrExpr, ValueKind>> values) {
  // Every value is held before any result changes; surplus values are dropped.
  std::vector<std::pair<IrExpr, ValueKind>> held;
  for (auto& [value, kind] : values) held.emplace_back(spill_to_local(b, kind_type(kind), std::move(value)), kind);
  for (size_t i = 0; i < t.locals.size() && i < held.size(); i++)
    b.emit(ir_set(t.locals[i], convert_value(b, std::move(held[i].first), held[i].second, t.kinds[i])));
}

IrExpr lower_def_call(LowerCtx& lc, FunctionBuilder& b, const CallPlan& plan, const ExprInfo& in) {
  // In the argument of a call being caught up the def is not expanded again:
  // its statements may write records or place orders, which must happen only
  // where the call stands. An expression body is worked out in place, on what
  // its parameters hold from their last binding; a body of statements is na.
  if (b.rec.catch_up) {
    const Stmt* stmt = def_statement(lc, plan.index);
    if (!stmt || !stmt->def_inline) return kind_na(in.kind);
    const uint32_t caller = lc.scope;
    lc.scope = plan.index;
    IrExpr value = lower_expr_as(lc, b, stmt->value, in.kind);
    lc.scope = caller;
    return value;
  }
  auto results = def_results(lc, b, plan);
  if (results.empty()) return kind_na(in.kind);
  return convert_value(b, ir_get(results[0].first), results[0].second, in.kind);
}

}  // namespace qx::script::lower
