#include "script/sema/keeps.hpp"

#include <unordered_map>

#include "script/ast/walk.hpp"

namespace qx::script {

namespace {

bool changes(const Stmt& s, const std::string& name) {
  if (s.kind == StmtKind::CompoundAssign) return s.name == name;
  if (s.kind != StmtKind::Assign) return false;
  for (const NameRef& t : s.targets)
    if (t.name == name) return true;
  return false;
}

// Offset just after the first line feed at or after `from`, or the end of the text.
uint32_t after_line_end(std::string_view text, uint32_t from) {
  size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? static_cast<uint32_t>(text.size()) : static_cast<uint32_t>(lf + 1);
}

}  // namespace

void check_keep_changes(std::string_view text, const SyntaxTree& tree, const CheckedScript& cs, DiagSink& out) {
  if (cs.keep_list.empty()) return;
  for (uint32_t v : cs.keep_list) {
    const ScriptVar& var = cs.vars[v];
    // Per-bar changes: statements of the bar body at any depth.
    size_t per_bar = 0;
    std::vector<const Stmt*> top_changes;
    for (uint64_t i : cs.body_order) {
      const Stmt& s = tree.body[i];
      if (s.kind == StmtKind::Keep) continue;
      if (changes(s, var.name)) {
        per_bar++;
        top_changes.push_back(&s);
      }
      for_each_body(s, [&](const std::vector<Stmt>& body) {
        for_each_stmt(body, [&](const Stmt& n) { per_bar += changes(n, var.name); });
      });
    }
    bool in_events = false;
    for (const Stmt& s : tree.body) {
      if (s.kind != StmtKind::On && s.kind != StmtKind::Every) continue;
      for_each_stmt(s.body, [&](const Stmt& n) { in_events = in_events || changes(n, var.name); });
    }
    if (per_bar == 0 || !in_events) continue;

    // The keep statement gives the starting text.
    const Stmt* keep = nullptr;
    for (uint64_t i : cs.body_order)
      if (tree.body[i].kind == StmtKind::Keep && tree.body[i].name == var.name) {
        keep = &tree.body[i];
        break;
      }
    std::string start = "0";
    if (keep) {
      Span sp = tree.exprs[keep->value].span;
      start = std::string(text.substr(sp.start, sp.end - sp.start));
    }
    Diagnostic& d = diag_emit(out, Severity::Error, "E005", var.name_span.start, var.name_span.end,
                              "`" + var.name +
                                  "` is changed both per bar and in an event block. To count events per bar, reset "
                                  "it in `on bar_open` and change it only in event blocks");
    std::vector<TextEdit> edits;
    for (const Stmt* s : top_changes) {
      if (s->kind == StmtKind::Assign && s->targets.size() != 1) break;
      uint32_t line_start = s->span.start;
      while (line_start > 0 && text[line_start - 1] != '\n') line_start--;
      bool alone = true;
      for (uint32_t k = line_start; k < s->span.start; k++) alone = alone && (text[k] == ' ' || text[k] == '\t');
      if (!alone) break;
      edits.push_back(TextEdit{"", line_start, after_line_end(text, s->span.end)});
    }
    if (!edits.empty() && edits.size() == per_bar) {
      uint32_t at = after_line_end(text, var.name_span.end);
      edits.push_back(TextEdit{"on bar_open\n    " + var.name + " = " + start + "\n", at, at});
      d.fixes.push_back(FixIt{"Reset it in on bar_open and change it only in event blocks", std::move(edits)});
    } else {
      d.note = "Add at the top level:\non bar_open\n    " + var.name + " = " + start + "\nand remove the changes of `" +
               var.name + "` outside event blocks.";
    }
  }
}

}  // namespace qx::script
