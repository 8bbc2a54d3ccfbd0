// Statements of the bar body: assignments and stores, `if` chains, range,
// sequence and `while` loops with their iteration guard, `keep` first-run
// initialisation and plots; after each top-level statement, the catch-up of
// indicator calls that did not run.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "script/lower/lowering.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;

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

// Whether any statement of the list calls function `fn`.
bool stmts_call(const std::vector<IrInst>& list, uint32_t fn) {
  std::vector<const IrExpr*> exprs;
  std::vector<const std::vector<IrInst>*> lists{&list};
  while (!lists.empty()) {
    const std::vector<IrInst>* l = lists.back();
    lists.pop_back();
    for (const IrInst& s : *l) {
      if (s.kind == IrInstKind::Call && s.num == fn) return true;
      for (const IrExprPtr* p : {&s.a, &s.b, &s.c})
        if (*p) exprs.push_back(p->get());
      for (const IrExpr& a : s.args) exprs.push_back(&a);
      lists.push_back(&s.body);
      lists.push_back(&s.else_body);
    }
  }
  while (!exprs.empty()) {
    const IrExpr* x = exprs.back();
    exprs.pop_back();
    if (x->kind == IrExprKind::Call && x->index == fn) return true;
    for (const IrExprPtr* p : {&x->a, &x->b, &x->c})
      if (*p) exprs.push_back(p->get());
    for (const IrExpr& a : x->args) exprs.push_back(&a);
  }
  return false;
}

// The checker's number of the sequence a loop goes over: its entry for this
// call node, or, for a loop in a def called from several places, the entry
// of this expansion (the checker meets the expansions in scope order).
std::optional<uint32_t> sequence_number(const LowerCtx& lc, ExprId call) {
  std::vector<uint32_t> entries;
  for (uint32_t i = 0; i < lc.checked.seqs.size(); i++)
    if (lc.checked.seqs[i].call == call) entries.push_back(i);
  if (entries.size() <= 1) return entries.empty() ? std::nullopt : std::optional<uint32_t>(entries[0]);
  std::vector<uint32_t> scopes;
  const std::vector<BodyInfo>& bodies = lc.checked.body_infos;
  for (uint32_t sc = 1; sc < bodies.size(); sc++) {
    const int32_t d = bodies[sc].def;
    if (d < 0 || size_t(d) >= lc.checked.defs.size()) continue;
    const ScriptDef& def = lc.checked.defs[size_t(d)];
    if (call >= def.expr_start && call < def.expr_end) scopes.push_back(sc);
  }
  auto at = std::find(scopes.begin(), scopes.end(), lc.scope);
  if (scopes.size() != entries.size() || at == scopes.end()) return std::nullopt;
  return entries[size_t(at - scopes.begin())];
}

}  // namespace

// Items come page by page from the host: a used-up page fetches the next
// one, and the loop ends after a page that says no more follow, or an empty
// one. Only the fields the body reads are loaded. A loop nested in another,
// or whose body fetches pages itself, works on its own copy of each page; a
// nested loop whose first page held the whole sequence reuses that copy in
// later passes of the outer loop without asking the host again.
void lower_sequence_loop(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  std::optional<uint32_t> number = sequence_number(lc, s.value);
  std::optional<uint32_t> var = lc.resolve_name(s.name);
  if (!number || !var || !lc.seq) {
    lc.refuse("the loop over a sequence on line " + std::to_string(s.line));
    return;
  }
  const SequenceLoop& loop = lc.checked.seqs[*number];
  const bool nested = b.loop_depth > 0;
  const uint32_t cursor = ir_add_local(b.f, I32), index = ir_add_local(b.f, I32), count = ir_add_local(b.f, I32),
                 more = ir_add_local(b.f, I32), total = ir_add_local(b.f, I32);
  std::optional<uint32_t> cache, cached;
  if (nested) cache = ir_add_local(b.f, I32), cached = ir_add_local(b.f, I32);
  const uint32_t brk = b.label + 1, top = b.label + 2, cont = b.label + 3;
  b.label += 3;
  for (uint32_t l : {cursor, index, count, total}) b.emit(ir_set(l, ir_i(0)));
  b.emit(ir_set(more, ir_i(1)));
  if (nested)
    b.emit(ir_if(ir_bin(IrBinOp::IEq, ir_get(*cache), ir_i(1)),
                 ir_stmts(ir_set(count, ir_get(*cached)), ir_set(more, ir_i(0)))));
  const bool record = loop.item_kind != 2;
  std::array<uint32_t, 8> fields{};
  if (record) fields = record_locals(b, *var);
  const uint8_t before = b.rec.used_fields[*var];
  b.rec.used_fields[*var] = 0;
  std::vector<IrInst> body = loop_body(lc, b, s.body, brk, cont);
  const uint8_t used = b.rec.used_fields[*var];
  b.rec.used_fields[*var] = uint8_t(before | used);

  const bool own_page = nested || stmts_call(body, *lc.seq);
  const uint32_t base =
      own_page ? lc.take_state(abi::Region::Rings, abi::kSeqCap * abi::kSeqItemBytes) : abi::kSeqItemsAddress;
  std::vector<IrInst> fetch;
  fetch.push_back(ir_br_if(brk, ir_un(IrUnOp::IEqz, ir_get(more))));
  fetch.push_back(ir_set(cursor, ir_bin(IrBinOp::IAdd, ir_get(cursor), ir_get(count))));
  fetch.push_back(ir_set(index, ir_i(0)));
  fetch.push_back(ir_set(count, ir_call(*lc.seq, ir_args(ir_i(int32_t(*number)), ir_get(cursor)))));
  const int32_t cap = int32_t(abi::kSeqCap);
  fetch.push_back(ir_set(count, ir_select(ir_i(cap), ir_get(count), ir_bin(IrBinOp::IGtS, ir_get(count), ir_i(cap)))));
  fetch.push_back(ir_set(more, ir_load(I32, ir_i(0), abi::kSeqMoreAddress)));
  if (nested) {
    IrExpr whole =
        ir_bin(IrBinOp::IOr, ir_un(IrUnOp::IEqz, ir_get(more)), ir_bin(IrBinOp::ILeS, ir_get(count), ir_i(0)));
    fetch.push_back(ir_if(
        ir_un(IrUnOp::IEqz, ir_get(*cache)),
        ir_stmts(ir_set(*cache, ir_select(ir_i(1), ir_i(2), std::move(whole))),
                 ir_set(*cached, ir_select(ir_get(count), ir_i(0), ir_bin(IrBinOp::IGtS, ir_get(count), ir_i(0)))))));
  }
  fetch.push_back(ir_br_if(brk, ir_bin(IrBinOp::ILeS, ir_get(count), ir_i(0))));
  if (own_page)
    fetch.push_back(ir_mem_copy(ir_addr(base), ir_i(int32_t(abi::kSeqItemsAddress)),
                                ir_bin(IrBinOp::IMul, ir_get(count), ir_i(int32_t(abi::kSeqItemBytes)))));

  std::vector<IrInst> list;
  list.push_back(ir_if(ir_bin(IrBinOp::IGeS, ir_get(index), ir_get(count)), std::move(fetch)));
  guard_pass(b, list, total);
  IrExpr offset = ir_bin(IrBinOp::IMul, ir_get(index), ir_i(int32_t(abi::kSeqItemBytes)));
  if (!record) {
    b.open();
    store_variable(lc, b, *var,
                   convert_value(b, ir_load(F64, std::move(offset), base), ValueKind::Number, var_kind(lc, *var)));
    ir_append(list, b.close());
  } else if (std::popcount(used) == 1) {
    const uint32_t j = uint32_t(std::countr_zero(used));
    list.push_back(ir_set(fields[j], ir_load(F64, std::move(offset), base + 8 * j)));
  } else if (used != 0) {
    const uint32_t at = ir_add_local(b.f, I32);
    list.push_back(ir_set(at, std::move(offset)));
    for (uint32_t j = 0; j < 8; j++)
      if (used & (1u << j)) list.push_back(ir_set(fields[j], ir_load(F64, ir_get(at), base + 8 * j)));
  }
  list.push_back(ir_set(index, ir_bin(IrBinOp::IAdd, ir_get(index), ir_i(1))));
  list.push_back(ir_block(cont, std::move(body)));
  list.push_back(ir_br(top));
  b.emit(ir_block(brk, ir_stmts(ir_loop(top, std::move(list)))));
}

namespace {

void lower_for(LowerCtx& lc, FunctionBuilder& b, const Stmt& s) {
  if (!s.for_range) {
    lower_sequence_loop(lc, b, s);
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
  catch_up(lc, b, s);
}

void lower_statements(LowerCtx& lc, FunctionBuilder& b, const std::vector<Stmt>& list) {
  for (const Stmt& s : list) lower_statement(lc, b, s);
}

}  // namespace qx::script::lower
