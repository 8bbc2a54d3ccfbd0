// Child visits over the syntax tree, for walks that keep their own stack: a
// 30,000-step chain of members or calls must not become 30,000 stack frames.
#pragma once

#include "script/ast/ast.hpp"

namespace qx::script {

// Calls f(child) for every direct sub-expression of e, in source order.
template <class F>
void for_each_child(const Expr& e, F&& f) {
  switch (e.kind) {
    case ExprKind::Text:
      for (const TextPart& p : e.parts)
        if (p.is_value) f(p.value);
      break;
    case ExprKind::Arith:
    case ExprKind::Compare:
    case ExprKind::And:
    case ExprKind::Or:
    case ExprKind::Tuple:
    case ExprKind::List:
      for (ExprId x : e.list) f(x);
      break;
    case ExprKind::Not:
    case ExprKind::Neg:
    case ExprKind::Pos:
    case ExprKind::Member:
    case ExprKind::WithUnit:
      f(e.a);
      break;
    case ExprKind::Pow:
    case ExprKind::Index:
      f(e.a);
      f(e.b);
      break;
    case ExprKind::Cond:
      f(e.a);
      f(e.b);
      f(e.c);
      break;
    case ExprKind::Call:
      f(e.a);
      for (const CallArg& a : e.args) f(a.value);
      break;
    default:
      break;
  }
}

// Calls f(body) for every statement list a statement owns, in source order.
template <class F>
void for_each_body(const Stmt& s, F&& f) {
  for (const IfBranch& b : s.branches) f(b.body);
  if (s.else_body) f(*s.else_body);
  if (!s.body.empty()) f(s.body);
}

// Calls f(root) for every expression a statement holds itself (not those of
// the statements in its bodies), in source order.
template <class F>
void for_each_root(const Stmt& s, F&& f) {
  switch (s.kind) {
    case StmtKind::Assign:
    case StmtKind::Return:
      for (ExprId v : s.values) f(v);
      break;
    case StmtKind::If:
      for (const IfBranch& b : s.branches) f(b.cond);
      break;
    case StmtKind::For:
      if (s.for_range)
        for (ExprId v : s.values) f(v);
      else
        f(s.value);
      break;
    case StmtKind::Input:
      f(s.value);
      if (s.label) f(*s.label);
      for (const InputOption& o : s.options) f(o.value);
      break;
    case StmtKind::Def:
      for (const Param& p : s.params)
        if (p.default_value) f(*p.default_value);
      if (s.def_inline) f(s.value);
      break;
    case StmtKind::On:
      if (s.filter) f(*s.filter);
      break;
    case StmtKind::CompoundAssign:
    case StmtKind::ExprStmt:
    case StmtKind::While:
    case StmtKind::Keep:
    case StmtKind::Every:
    case StmtKind::Use:
      f(s.value);
      break;
    default:
      break;
  }
}

// Every statement under `top`, each before the statements of its bodies and
// those before its later siblings (source pre-order), without recursion.
template <class F>
void for_each_stmt(const std::vector<Stmt>& top, F&& f) {
  struct Frame {
    const std::vector<Stmt>* list;
    size_t next;
  };
  std::vector<Frame> stack{{&top, 0}};
  std::vector<const std::vector<Stmt>*> bodies;
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next == fr.list->size()) {
      stack.pop_back();
      continue;
    }
    const Stmt& s = (*fr.list)[fr.next++];
    f(s);
    bodies.clear();
    for_each_body(s, [&](const std::vector<Stmt>& b) { bodies.push_back(&b); });
    for (size_t i = bodies.size(); i-- > 0;) stack.push_back({bodies[i], 0});
  }
}

}  // namespace qx::script
