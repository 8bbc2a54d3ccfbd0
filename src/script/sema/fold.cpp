/*
 * Works out the value of an expression from its syntax tree alone, before anything is typed.
 * fold_constant visits the tree in post-order and keeps finished results on a value stack, from
 * which a parent takes its children's results and leaves one of its own; arithmetic nodes combine
 * theirs through arith. assigned_names gathers the names a caller can pass back in, so that a
 * script variable is not mistaken for a named colour or number of the same spelling. Nothing is
 * reported here: a failed fold shows only in the flags and the absent value.
 */
#include "script/sema/fold.hpp"

#include <cmath>
#include <vector>

#include "script/ast/walk.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script {

namespace {

using K = ConstValue::Kind;

// Bool also keeps its value in `number` but is left out, so true + 1 does not fold.
bool numeric(const ConstValue& v) {
  return v.kind == K::Number || v.kind == K::Duration;
}

std::optional<ConstValue> arith(ArithOp op, const ConstValue& x, const ConstValue& y) {
  // Constant texts joined with + are one constant text.
  if (x.kind == K::Text && y.kind == K::Text)
    return op == ArithOp::Add ? std::optional<ConstValue>(ConstValue{K::Text, 0, 0, x.text + y.text}) : std::nullopt;
  if (!numeric(x) || !numeric(y)) return std::nullopt;
  bool dx = x.kind == K::Duration, dy = y.kind == K::Duration;
  ConstValue r;
  switch (op) {
    case ArithOp::Add:
    case ArithOp::Sub:
      // A sum needs both sides of one kind: 2s + 500ms gives 2500 as a duration, while 2s + 1 is
      // refused.
      if (dx != dy) return std::nullopt;
      r.kind = x.kind;
      r.number = op == ArithOp::Add ? x.number + y.number : x.number - y.number;
      return r;
    case ArithOp::Mul:
      if (dx && dy) return std::nullopt;
      r.kind = dx || dy ? K::Duration : K::Number;
      r.number = x.number * y.number;
      return r;
    case ArithOp::Div:
      // 10s / 2s gives 10000 / 2000 = 5 as a plain number, and 10s / 4 gives 2500 as a duration. A
      // zero divisor is not refused, so the result can be infinite or not-a-number and users of
      // the value must test for that.
      if (dy && !dx) return std::nullopt;
      r.kind = dx && !dy ? K::Duration : K::Number;  // duration / duration is a plain ratio
      r.number = x.number / y.number;
      return r;
    case ArithOp::Rem:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The set ignores scope: a def parameter spelled like a named colour hides that colour from
// folding in the whole script, not just inside the def.
std::unordered_set<std::string> assigned_names(const SyntaxTree& tree) {
  std::unordered_set<std::string> names;
  for_each_stmt(tree.body, [&](const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Assign:
        for (const NameRef& t : s.targets) names.insert(t.name);
        break;
      case StmtKind::Def:
        for (const Param& p : s.params) names.insert(p.name);
        break;
      case StmtKind::CompoundAssign:
      case StmtKind::For:
      case StmtKind::Keep:
      case StmtKind::Input:
        names.insert(s.name);
        break;
      default:
        break;
    }
  });
  return names;
}

// A result with no value and neither flag set means the expression is surely not constant, as for
// a bar value or a text with {…}; `opaque` only means the folder cannot tell.
Folded fold_constant(const SyntaxTree& tree, ExprId root, const std::unordered_set<std::string>* assigned) {
  // Post-order with an explicit stack: every child is folded before its parent.
  std::vector<std::pair<ExprId, bool>> stack{{root, false}};
  std::vector<Folded> values;
  while (!stack.empty()) {
    // Copied rather than bound by reference, because the entry is popped next and the pushes below
    // may move the stack's storage.
    auto [id, children_done] = stack.back();
    stack.pop_back();
    const Expr& e = tree.exprs[id];
    if (!children_done) {
      stack.push_back({id, true});
      if (e.kind == ExprKind::Neg || e.kind == ExprKind::Pos) stack.push_back({e.a, false});
      // Operands are pushed last to first, so the first is folded first and the results land in
      // `values` from left to right.
      if (e.kind == ExprKind::Arith)
        for (size_t i = e.list.size(); i-- > 0;) stack.push_back({e.list[i], false});
      if (e.kind == ExprKind::Text)
        for (const TextPart& p : e.parts)
          if (p.is_value) stack.push_back({p.value, false});
      continue;
    }
    Folded r;
    switch (e.kind) {
      case ExprKind::Number:
        r.value = ConstValue{K::Number, e.number, 0, {}};
        break;
      case ExprKind::Duration:
        r.value = ConstValue{K::Duration, e.number, 0, {}};
        break;
      case ExprKind::Bool:
        r.value = ConstValue{K::Bool, e.boolean ? 1.0 : 0.0, 0, {}};
        break;
      case ExprKind::Na:
        r.value = ConstValue{K::Na, std::nan(""), 0, {}};
        break;
      case ExprKind::Color:
        r.value = ConstValue{K::Color, 0, e.color, {}};
        break;
      case ExprKind::Name: {
        // A name the script assigns means its variable; otherwise a named
        // colour or number is a constant and a bar value changes every bar.
        const NamedConst* c = nullptr;
        // Without an `assigned` set no name counts as shadowed.
        if (assigned && assigned->count(e.name))
          r.opaque = true;
        else if ((c = named_const_lookup(e.name)) && c->kind == NamedConstKind::Color)
          r.value = ConstValue{K::Color, 0, c->color, {}};
        else if (c && c->kind == NamedConstKind::Number)
          r.value = ConstValue{K::Number, c->number, 0, {}};
        else if (!builtin_var_lookup(e.name))
          r.opaque = true;
        break;
      }
      case ExprKind::Error:
        r.broken = true;
        break;
      case ExprKind::Text: {
        size_t n = 0;
        // Only the value parts were pushed as children, so exactly n results belong to this text.
        // They lie in reverse order, which does not matter because only their broken flags are
        // read.
        for (const TextPart& p : e.parts) n += p.is_value;
        // A text with {…} is built when the script runs: never a constant,
        // whatever its values are.
        for (size_t i = values.size() - n; i < values.size(); i++) r.broken = r.broken || values[i].broken;
        values.resize(values.size() - n);
        // Interpolated values are formatted when the script runs, so only a
        // text of plain pieces is a constant here.
        if (n == 0) {
          ConstValue v{K::Text, 0, 0, {}};
          for (const TextPart& p : e.parts) v.text += p.literal;
          r.value = std::move(v);
        }
        break;
      }
      case ExprKind::Neg:
      case ExprKind::Pos: {
        Folded x = std::move(values.back());
        values.pop_back();
        r.broken = x.broken;
        r.opaque = x.opaque;
        // Only numbers and durations take a sign; -na and a signed text become opaque.
        if (x.value && numeric(*x.value)) {
          r.value = *x.value;
          if (e.kind == ExprKind::Neg) r.value->number = -r.value->number;
        } else {
          r.opaque = true;
        }
        break;
      }
      case ExprKind::Arith: {
        size_t n = e.list.size();
        std::vector<Folded> xs(std::make_move_iterator(values.end() - static_cast<ptrdiff_t>(n)),
                               std::make_move_iterator(values.end()));
        values.resize(values.size() - n);
        for (const Folded& x : xs) {
          r.broken = r.broken || x.broken;
          r.opaque = r.opaque || x.opaque;
        }
        // Operators apply strictly from left to right: 10 - 2 - 3 becomes 8, then 5. The first
        // pair that does not fold empties the value and ends the loop.
        r.value = xs[0].value;
        for (size_t i = 1; r.value && i < n; i++)
          r.value = xs[i].value ? arith(static_cast<ArithOp>(e.ops[i - 1]), *r.value, *xs[i].value) : std::nullopt;
        // Mixed kinds and units (text joined by +, a duration plus a number)
        // are judged by the typing of expressions, not here.
        if (!r.value) r.opaque = true;
        break;
      }
      default:
        r.opaque = true;
        break;
    }
    values.push_back(std::move(r));
  }
  // Each node replaces its children's results with one, so the root's result is the only one left.
  return values.empty() ? Folded{} : std::move(values.back());
}

}  // namespace qx::script
