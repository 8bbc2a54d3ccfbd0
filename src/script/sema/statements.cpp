/*
 * Checks where `break`, `continue`, `return` and lone colours may stand, walking nested statement
 * lists with an explicit stack instead of recursion. Each frame carries the context its statements
 * are judged by, and a nested body gets a new frame with that context adjusted.
 */
#include "script/sema/statements.hpp"

#include <vector>

namespace qx::script {

namespace {

struct Frame {
  // Points into the syntax tree, which must stay unchanged during the walk.
  const std::vector<Stmt>* list;
  size_t next;
  uint32_t loops;  // loops around this list within its body
  bool in_def;
};

void colour_alone(std::string_view text, const Expr& e, DiagSink& out) {
  std::string_view lit = text.substr(e.span.start, e.span.end - e.span.start);
  while (!lit.empty() && lit.front() == '#') lit.remove_prefix(1);
  std::string rest(lit);
  Diagnostic& d = diag_emit(out, Severity::Warning, "W104", e.span.start, e.span.end,
                            "a color by itself does nothing; to write a comment use // " + rest);
  // Replaces just the first character, the `#`, so `#e53935` becomes `// e53935`.
  d.fixes.push_back(FixIt{"Turn into // " + rest, {TextEdit{"// ", e.span.start, e.span.start + 1}}});
}

}  // namespace

void check_statement_rules(std::string_view text, const SyntaxTree& tree, DiagSink& out) {
  std::vector<Frame> stack{{&tree.body, 0, 0, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.list->size()) {
      stack.pop_back();
      continue;
    }
    const bool top = stack.size() == 1;
    const Stmt& s = (*f.list)[f.next++];
    // Copied out of the frame because push_back below may move the stack's storage and leave `f`
    // dangling.
    const uint32_t loops = f.loops;
    const bool in_def = f.in_def;
    switch (s.kind) {
      case StmtKind::Break:
      case StmtKind::Continue:
        if (loops == 0)
          diag_push(out, "E000", s.span.start, s.span.end, "`break`/`continue` only inside a for or while loop");
        break;
      case StmtKind::Return:
        if (!in_def) diag_push(out, "E013", s.span.start, s.span.end, "`return` is only used inside def");
        break;
      case StmtKind::ExprStmt:
        if (tree.exprs[s.value].kind == ExprKind::Color) colour_alone(text, tree.exprs[s.value], out);
        break;
      case StmtKind::If:
        if (s.else_body) stack.push_back({&*s.else_body, 0, loops, in_def});
        // Pushed in reverse, after the else body, so that the branches are popped in source order
        // and the else comes last.
        for (size_t i = s.branches.size(); i-- > 0;) stack.push_back({&s.branches[i].body, 0, loops, in_def});
        break;
      case StmtKind::For:
      case StmtKind::While:
        stack.push_back({&s.body, 0, loops + 1, in_def});
        break;
      // Bodies of their own, checked afresh; a def, `on` or `every` written
      // inside a block was refused by the parser and its body is not checked.
      case StmtKind::Def:
        // The loop count restarts at 0, so a `break` in a def needs a loop of its own.
        if (top) stack.push_back({&s.body, 0, 0, true});
        break;
      case StmtKind::On:
      case StmtKind::Every:
        if (top) stack.push_back({&s.body, 0, 0, false});
        break;
      default:
        break;
    }
  }
}

}  // namespace qx::script
