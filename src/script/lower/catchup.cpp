// Indicator calls that may be skipped. A call inside an `if` branch or a def
// body keeps a ran-flag; after the top-level statement that holds it, a call
// that did not run is emitted once more on the same state, so it still sees
// every bar (or every event). Its arguments are then worked out from what is
// known at that point: names from their definitions, indicator calls as their
// last results.
#include <algorithm>

#include "script/ast/walk.hpp"
#include "script/lower/lowering.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;
constexpr size_t kMaxRecomputed = 256;
// Recomputations nest (a definition reads a name that is recomputed first);
// past this depth a name is read as it stands, so a long chain of names
// cannot exhaust the compiler's stack.
constexpr size_t kMaxRecomputeDepth = 16;

// The position of top-level statement `s` in the list of its function (the
// bar body's order or the block's body), or none for a nested statement.
std::optional<uint32_t> top_ordinal(const LowerCtx& lc, const FunctionBuilder& b, const Stmt& s) {
  if (b.blocks.size() != 1 || !b.returns.empty()) return std::nullopt;
  if (b.context == kContextBar) {
    const std::vector<Stmt>& all = lc.tree.body;
    if (all.empty() || &s < all.data() || &s >= all.data() + all.size()) return std::nullopt;
    const uint64_t at = uint64_t(&s - all.data());
    auto k = std::find(lc.checked.body_order.begin(), lc.checked.body_order.end(), at);
    if (k == lc.checked.body_order.end()) return std::nullopt;
    return uint32_t(k - lc.checked.body_order.begin());
  }
  if ((b.context != kContextEvent && b.context != kContextTimer) || !lc.block_scope) return std::nullopt;
  const BlockTables& t = lc.checked.blocks;
  const uint32_t n = b.context == kContextEvent ? *lc.block_scope : *lc.block_scope - kTimerScope;
  const size_t list = b.context == kContextEvent ? t.handlers.size() : t.timers.size();
  if (n >= list) return std::nullopt;
  const uint64_t stmt = b.context == kContextEvent ? t.handlers[n].stmt : t.timers[n].stmt;
  if (stmt >= lc.tree.body.size()) return std::nullopt;
  const std::vector<Stmt>& body = lc.tree.body[stmt].body;
  if (body.empty() || &s < body.data() || &s >= body.data() + body.size()) return std::nullopt;
  return uint32_t(&s - body.data());
}

// Whether the indicator call belongs to the function being built.
bool same_function(const LowerCtx& lc, const FunctionBuilder& b, const IndicatorCall& ic) {
  switch (b.context) {
    case kContextBar:
      return ic.block == BlockKind::Bar;
    case kContextEvent:
      return ic.block == BlockKind::On && lc.block_scope && ic.block_index == *lc.block_scope;
    case kContextTimer:
      return ic.block == BlockKind::Every && lc.block_scope && ic.block_index + kTimerScope == *lc.block_scope;
    default:
      return false;
  }
}

// Whether a definition can be worked out again without effects: its calls
// are indicator calls (their last results), built-ins, features and lookups.
bool recomputable(const LowerCtx& lc, uint32_t scope, ExprId root) {
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const Expr* x = lc.expr(stack.back());
    stack.pop_back();
    if (!x) return false;
    if (x->kind == ExprKind::Call) {
      auto it = lc.checked.plans.find(plan_key(scope, ExprId(x - lc.tree.exprs.data())));
      if (it == lc.checked.plans.end()) return false;
      CallPlan::Kind k = it->second.kind;
      if (k != CallPlan::Kind::Kernel && k != CallPlan::Kind::Builtin && k != CallPlan::Kind::Feature &&
          k != CallPlan::Kind::PriceLookup)
        return false;
    }
    for_each_child(*x, [&](ExprId c) { stack.push_back(c); });
  }
  return true;
}

// The instance emitted again on its state, its results copied to the locals
// of its first emission; the recomputed names come first.
std::vector<IrInst> emit_again(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const KernelCallRecord& rec) {
  const IndicatorCall& ic = lc.checked.indicator_calls[instance];
  const Expr* call = lc.expr(ic.call);
  if (!call) return {};
  const uint32_t caller = lc.scope;
  const StateReplay saved = lc.state_replay;
  const size_t inits = lc.inits.size();
  b.rec.hoisted.clear();
  b.rec.memo.clear();
  b.open();
  lc.scope = ic.body;
  lc.state_replay = StateReplay{nullptr, &rec.tokens, 0, false};
  b.rec.catch_up = true;
  std::vector<uint32_t> fresh = kernel_results(lc, b, instance, *call);
  b.rec.catch_up = false;
  lc.state_replay = saved;
  lc.inits.resize(inits);  // the state already has its initial values
  lc.scope = caller;
  for (size_t j = 0; j < fresh.size() && j < rec.results.size(); j++) b.emit(ir_set(rec.results[j], ir_get(fresh[j])));
  std::vector<IrInst> out = std::move(b.rec.hoisted);
  b.rec.hoisted.clear();
  b.rec.memo.clear();
  ir_append(out, b.close());
  return out;
}

}  // namespace

std::vector<uint32_t> kernel_call(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const Expr& call) {
  auto known = b.rec.kernels.find(instance);
  // While catching up, a call inside the arguments gives what it gave last;
  // one not emitted in this function gives na.
  if (b.rec.catch_up) return known != b.rec.kernels.end() ? known->second.results : std::vector<uint32_t>{};
  if (instance >= lc.checked.indicator_calls.size()) {
    lc.refuse("an indicator call outside the checker's tables");
    return {};
  }
  const IndicatorCall& ic = lc.checked.indicator_calls[instance];
  // State is taken once per call: calls in blocks keep it in the event state,
  // which bar calls never roll back; a keep's first value is worked out in
  // the bar body and keeps its call's state with the bar state.
  // (Nested calls may add records meanwhile: elements stay put, iterators may not.)
  KernelCallRecord rec;
  const std::vector<uint32_t>* prior = known != b.rec.kernels.end() ? &known->second.tokens : nullptr;
  const StateReplay saved = lc.state_replay;
  if (prior)
    lc.state_replay = StateReplay{nullptr, prior, 0, false};
  else
    lc.state_replay = StateReplay{&rec.tokens, nullptr, 0, ic.block == BlockKind::On || ic.block == BlockKind::Every};
  rec.results = kernel_results(lc, b, instance, call);
  lc.state_replay = saved;
  if (rec.results.empty()) return {};
  if (prior) rec.tokens = *prior;
  if (ic.in_branch) {
    rec.ran = ir_add_local(b.f, I32);
    b.emit(ir_set(*rec.ran, ir_i(1)));
  }
  b.rec.kernels[instance] = rec;
  return rec.results;
}

void catch_up(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  if (b.rec.catch_up || b.rec.kernels.empty()) return;
  std::optional<uint32_t> ordinal = top_ordinal(lc, b, s);
  if (!ordinal) return;
  const std::vector<IndicatorCall>& calls = lc.checked.indicator_calls;
  for (uint32_t i = 0; i < calls.size(); i++) {
    const IndicatorCall& ic = calls[i];
    if (!ic.in_branch || ic.statement != *ordinal || !same_function(lc, b, ic)) continue;
    auto it = b.rec.kernels.find(i);
    if (it == b.rec.kernels.end() || !it->second.ran) continue;
    const KernelCallRecord rec = it->second;
    std::vector<IrInst> again = emit_again(lc, b, i, rec);
    b.emit(ir_if(ir_un(IrUnOp::IEqz, ir_get(*rec.ran)), std::move(again)));
  }
}

std::optional<IrExpr> recompute_name(LowerCtx& lc, FunctionBuilder& b, uint32_t var) {
  if (auto it = b.rec.memo.find(var); it != b.rec.memo.end()) return ir_get(it->second);
  const ScriptVar* v = lc.var(var);
  if (!v || !v->definition || b.rec.memo.size() >= kMaxRecomputed || b.rec.recomputing.size() >= kMaxRecomputeDepth)
    return std::nullopt;
  if (std::find(b.rec.recomputing.begin(), b.rec.recomputing.end(), var) != b.rec.recomputing.end())
    return std::nullopt;
  // Only names that live in this function's locals: not kept ones, not the
  // bar's names read from a block.
  const bool local = v->scope_kind == ScopeKind::DefInstance ||
                     (v->scope_kind == ScopeKind::Bar && b.context == kContextBar) ||
                     (v->scope_kind == ScopeKind::Block && !lc.keep_slot.contains(var));
  const uint32_t scope = v->scope_kind == ScopeKind::DefInstance ? v->scope_id : 0;
  if (!local || kind_type(v->kind) == I64 || !recomputable(lc, scope, *v->definition)) return std::nullopt;
  b.rec.recomputing.push_back(var);
  const uint32_t caller = lc.scope;
  lc.scope = scope;
  b.open();
  IrExpr value = lower_expr_as(lc, b, *v->definition, v->kind);
  const uint32_t held = ir_add_local(b.f, kind_type(v->kind));
  b.emit(ir_set(held, std::move(value)));
  ir_append(b.rec.hoisted, b.close());
  lc.scope = caller;
  b.rec.recomputing.pop_back();
  b.rec.memo.emplace(var, held);
  return ir_get(held);
}

}  // namespace qx::script::lower
