/*
 * Builds expression trees and statements, copies and frees expressions, and tells which types an
 * operator takes and gives. Builders take their operands by value and move them into the new node,
 * so a tree grows from its leaves up and each node has one owner; using a subtree twice needs a
 * clone. Nothing here checks operand types, local indices or labels. Finished statements form the
 * body of a function, which gets its call index when it is added to a module.
 */
#include "script/ir/ir.hpp"

#include <utility>
#include <vector>

namespace qx::script {

IrOpTypes un_op_types(IrUnOp op) {
  using enum IrUnOp;
  using enum ValType;
  switch (op) {
    case FNeg:
    case FAbs:
    case FSqrt:
    case FFloor:
    case FCeil:
    case FTrunc:
    case FNearest:
      return {F64, F64};
    case IEqz:
    case IClz:
      return {I32, I32};
    // Tests give an I32 truth value whatever they test, so the operand and result types differ
    // here.
    case LEqz:
      return {I64, I32};
    case LClz:
      return {I64, I64};
    case FFromIS:
    case FFromIU:
      return {I32, F64};
    case FFromLS:
    case FFromLU:
    case FFromBits:
      return {I64, F64};
    case IFromFS:
    case IFromFU:
      return {F64, I32};
    case LFromFS:
    case LFromFU:
    case LBitsF:
      return {F64, I64};
    case IFromL:
      return {I64, I32};
    case LFromIS:
    case LFromIU:
      return {I32, I64};
  }
  // Reached only when a byte cast to IrUnOp matches no enumerator; each named operator returns
  // above.
  return {none, none};
}

// Classifies by numeric code, so the bounds must move with any enumerator that is inserted or
// reordered. `FCopysign` is 6 and still gives F64, while `FEq` is 7 and gives I32.
IrOpTypes bin_op_types(IrBinOp op) {
  auto c = static_cast<int>(op);
  using enum ValType;
  if (c <= 6) return {F64, F64};
  if (c <= 12) return {F64, I32};
  // Arithmetic (13 to 25) and comparisons (26 to 35) share one range because both give I32. The
  // I64 operators need a split: `LShrU` is 48 and gives I64, `LEq` is 49 and gives I32.
  if (c <= 35) return {I32, I32};
  if (c <= 48) return {I64, I64};
  return {I64, I32};
}

IrExpr::~IrExpr() {
  // A long chain (a script summing thousands of terms, or calls nested in call
  // arguments) would overflow the stack if each node freed its operands recursively:
  // move them onto a list instead, so that each is freed with nothing left below it.
  if (!a && !b && !c && args.empty()) return;
  std::vector<IrExpr> pending;
  auto take = [&](IrExpr& e) {
    for (IrExprPtr* p : {&e.a, &e.b, &e.c}) {
      if (!*p) continue;
      // Moving the node out leaves its operands null and its arguments empty, so the reset below
      // runs a destructor that returns at once.
      pending.push_back(std::move(**p));
      p->reset();
    }
    for (IrExpr& x : e.args) pending.push_back(std::move(x));
    e.args.clear();
  };
  take(*this);
  while (!pending.empty()) {
    // Taken off the list before its operands are added, since adding them may reallocate
    // `pending`. By the end of the pass `x` is hollow too.
    IrExpr x = std::move(pending.back());
    pending.pop_back();
    take(x);
  }
}

namespace {
IrExpr leaf(IrExprKind k) {
  IrExpr e;
  e.kind = k;
  return e;
}
IrExprPtr box(IrExpr e) {
  return std::make_unique<IrExpr>(std::move(e));
}
}  // namespace

IrExpr ir_f(double v) {
  IrExpr e = leaf(IrExprKind::F);
  e.type = ValType::F64;
  e.f = v;
  return e;
}
IrExpr ir_i(std::int32_t v) {
  IrExpr e = leaf(IrExprKind::I);
  // Sign-extended into the 64-bit field: -1 is stored as 64 one bits, not as 4294967295.
  e.imm = v;
  return e;
}
IrExpr ir_l(std::int64_t v) {
  IrExpr e = leaf(IrExprKind::L);
  e.type = ValType::I64;
  e.imm = v;
  return e;
}
IrExpr ir_addr(std::uint32_t address) {
  IrExpr e = leaf(IrExprKind::Addr);
  e.index = address;
  return e;
}
// `type` keeps its I32 default even for an F64 local; the real type is in the function's `locals`.
IrExpr ir_get(std::uint32_t local) {
  IrExpr e = leaf(IrExprKind::Get);
  e.index = local;
  return e;
}
IrExpr ir_load(ValType t, IrExpr address, std::uint32_t offset) {
  IrExpr e = leaf(IrExprKind::Load);
  e.type = t;
  e.index = offset;
  e.a = box(std::move(address));
  return e;
}
IrExpr ir_load8(IrExpr address, std::uint32_t offset) {
  IrExpr e = leaf(IrExprKind::Load8);
  e.index = offset;
  e.a = box(std::move(address));
  return e;
}
IrExpr ir_un(IrUnOp op, IrExpr a) {
  IrExpr e = leaf(IrExprKind::Un);
  // The byte has a meaning only together with `kind`: 3 is `FFloor` under `Un` but `FDiv` under
  // `Bin`.
  e.op = static_cast<std::uint8_t>(op);
  e.a = box(std::move(a));
  return e;
}
IrExpr ir_bin(IrBinOp op, IrExpr a, IrExpr b) {
  IrExpr e = leaf(IrExprKind::Bin);
  e.op = static_cast<std::uint8_t>(op);
  e.a = box(std::move(a));
  e.b = box(std::move(b));
  return e;
}
// The condition comes last, as in WebAssembly's `select`: nonzero picks `first`, and both arms are
// evaluated either way.
IrExpr ir_select(IrExpr first, IrExpr second, IrExpr cond) {
  IrExpr e = leaf(IrExprKind::Select);
  e.a = box(std::move(first));
  e.b = box(std::move(second));
  e.c = box(std::move(cond));
  return e;
}
IrExpr ir_call(std::uint32_t fn, std::vector<IrExpr> args) {
  IrExpr e = leaf(IrExprKind::Call);
  e.index = fn;
  e.args = std::move(args);
  return e;
}

IrExpr ir_clone(const IrExpr& src) {
  // With an explicit list of nodes still to fill in, so that copying a deeply nested
  // tree needs no machine stack in proportion to its depth.
  auto fields = [](const IrExpr& from) {
    IrExpr e;
    e.kind = from.kind;
    e.type = from.type;
    e.op = from.op;
    e.f = from.f;
    e.imm = from.imm;
    e.index = from.index;
    return e;
  };
  IrExpr root = fields(src);
  std::vector<std::pair<const IrExpr*, IrExpr*>> todo{{&src, &root}};
  while (!todo.empty()) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    if (from->a) to->a = box(fields(*from->a));
    if (from->b) to->b = box(fields(*from->b));
    if (from->c) to->c = box(fields(*from->c));
    to->args.reserve(from->args.size());
    for (const IrExpr& x : from->args) to->args.push_back(fields(x));
    // Pointers into `to->args` are taken only once it is complete.
    for (std::size_t i = 0; i < from->args.size(); ++i) todo.push_back({&from->args[i], &to->args[i]});
    // The boxed copies have fixed heap addresses, so these pointers stay valid while the rest of
    // the tree is filled in.
    if (from->a) todo.push_back({from->a.get(), to->a.get()});
    if (from->b) todo.push_back({from->b.get(), to->b.get()});
    if (from->c) todo.push_back({from->c.get(), to->c.get()});
  }
  return root;
}

namespace {
IrInst inst(IrInstKind k) {
  IrInst s;
  s.kind = k;
  return s;
}
}  // namespace

IrInst ir_set(std::uint32_t local, IrExpr value) {
  IrInst s = inst(IrInstKind::SetLocal);
  s.num = local;
  s.a = box(std::move(value));
  return s;
}
IrInst ir_store(ValType t, IrExpr address, std::uint32_t offset, IrExpr value) {
  IrInst s = inst(IrInstKind::Store);
  s.type = t;
  s.num = offset;
  s.a = box(std::move(address));
  s.b = box(std::move(value));
  return s;
}
IrInst ir_store8(IrExpr address, std::uint32_t offset, IrExpr value) {
  IrInst s = inst(IrInstKind::Store8);
  s.num = offset;
  s.a = box(std::move(address));
  s.b = box(std::move(value));
  return s;
}
IrInst ir_if(IrExpr cond, std::vector<IrInst> then_list, std::vector<IrInst> else_list) {
  IrInst s = inst(IrInstKind::If);
  s.a = box(std::move(cond));
  s.body = std::move(then_list);
  s.else_body = std::move(else_list);
  return s;
}
IrInst ir_block(std::uint32_t label, std::vector<IrInst> body) {
  IrInst s = inst(IrInstKind::Block);
  s.num = label;
  s.body = std::move(body);
  return s;
}
// Differs from a Block only in `kind`. In WebAssembly a branch to a loop's label starts it again,
// while running off the end of its body leaves it.
IrInst ir_loop(std::uint32_t label, std::vector<IrInst> body) {
  IrInst s = inst(IrInstKind::Loop);
  s.num = label;
  s.body = std::move(body);
  return s;
}
IrInst ir_br(std::uint32_t label) {
  IrInst s = inst(IrInstKind::Br);
  s.num = label;
  return s;
}
IrInst ir_br_if(std::uint32_t label, IrExpr cond) {
  IrInst s = inst(IrInstKind::BrIf);
  s.num = label;
  s.a = box(std::move(cond));
  return s;
}
IrInst ir_return(std::optional<IrExpr> value) {
  IrInst s = inst(IrInstKind::Return);
  // With no value `a` stays null, so readers of a `Return` must test it first.
  if (value) s.a = box(std::move(*value));
  return s;
}
IrInst ir_call_stmt(std::uint32_t fn, std::vector<IrExpr> args) {
  IrInst s = inst(IrInstKind::Call);
  // A statement keeps the function index in `num`, whereas the call expression keeps it in
  // `index`.
  s.num = fn;
  s.args = std::move(args);
  return s;
}
IrInst ir_drop(IrExpr e) {
  IrInst s = inst(IrInstKind::Drop);
  s.a = box(std::move(e));
  return s;
}
IrInst ir_line(std::uint32_t line) {
  IrInst s = inst(IrInstKind::Line);
  s.num = line;
  return s;
}
IrInst ir_mem_copy(IrExpr dest, IrExpr src, IrExpr len) {
  IrInst s = inst(IrInstKind::MemCopy);
  s.a = box(std::move(dest));
  s.b = box(std::move(src));
  s.c = box(std::move(len));
  return s;
}
IrInst ir_mem_fill(IrExpr dest, IrExpr value, IrExpr len) {
  IrInst s = inst(IrInstKind::MemFill);
  s.a = box(std::move(dest));
  s.b = box(std::move(value));
  s.c = box(std::move(len));
  return s;
}
IrInst ir_unreachable() {
  return inst(IrInstKind::Unreachable);
}

void ir_append(std::vector<IrInst>& target, std::vector<IrInst>&& source) {
  target.reserve(target.size() + source.size());
  for (IrInst& s : source) target.push_back(std::move(s));
  // The loop leaves hollow statements behind; clearing them lets the caller fill `source` again.
  source.clear();
}

IrFunction new_ir_function(std::string name, std::vector<ValType> params, ValType result) {
  IrFunction f;
  f.name = std::move(name);
  // Must copy before the next line moves `params` away, or the locals would start empty.
  f.locals = params;
  f.params = std::move(params);
  f.result = result;
  return f;
}

// Parameters hold the first indices: with two parameters, the first local added is 2.
std::uint32_t ir_add_local(IrFunction& f, ValType t) {
  f.locals.push_back(t);
  return static_cast<std::uint32_t>(f.locals.size() - 1);
}

std::uint32_t add_function(IrModule& m, IrFunction f) {
  // Taken before the append: with 3 imports and 2 functions the new one is 5. Add all imports
  // first, since a later one would shift the indices already handed out.
  auto index = static_cast<std::uint32_t>(m.functions.size() + m.imports.size());
  m.functions.push_back(std::move(f));
  return index;
}

}  // namespace qx::script
