/*
 * Reports keep variables that are changed both in the bar body and in an `on` or `every` block.
 * One pass over the bar body and one over the event blocks collect the changes per variable, then
 * each keep is judged from its totals. The error carries an automatic edit only when each per-bar
 * change can be deleted as a whole line; otherwise it carries a note with the text to add.
 */
#include "script/sema/keeps.hpp"

#include <unordered_map>

#include "script/ast/walk.hpp"

namespace qx::script {

namespace {

// Offset just after the first line feed at or after `from`, or the end of the text.
uint32_t after_line_end(std::string_view text, uint32_t from) {
  size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? static_cast<uint32_t>(text.size()) : static_cast<uint32_t>(lf + 1);
}

}  // namespace

void check_keep_changes(std::string_view text, const SyntaxTree& tree, const CheckedScript& cs, DiagSink& out) {
  if (cs.keep_list.empty()) return;
  // One walk over the script for all keeps, so many keeps and many statements
  // cost their sum, not their product.
  struct Changes {
    // Counts nested changes too, while `top` holds only the direct ones. A difference between the
    // two means some change cannot be removed by the edit.
    size_t per_bar = 0;
    bool in_events = false;
    const Stmt* keep = nullptr;
    std::vector<const Stmt*> top;  // per-bar changes written directly in the bar body
  };
  // The keys are views of the names in `cs.vars`, so the map must not outlive `cs`.
  std::unordered_map<std::string_view, Changes> by_name;
  for (uint32_t v : cs.keep_list) by_name.emplace(cs.vars[v].name, Changes{});
  auto note_change = [&](const Stmt& s, auto&& fn) {
    if (s.kind == StmtKind::CompoundAssign) {
      if (auto it = by_name.find(s.name); it != by_name.end()) fn(it->second);
    } else if (s.kind == StmtKind::Assign) {
      for (const NameRef& t : s.targets)
        if (auto it = by_name.find(t.name); it != by_name.end()) fn(it->second);
    }
  };
  for (uint64_t i : cs.body_order) {
    const Stmt& s = tree.body[i];
    if (s.kind == StmtKind::Keep) {
      // Only the first keep statement of a name counts; its value becomes the reset value.
      if (auto it = by_name.find(s.name); it != by_name.end() && !it->second.keep) it->second.keep = &s;
      continue;
    }
    note_change(s, [&](Changes& c) {
      c.per_bar++;
      c.top.push_back(&s);
    });
    for_each_body(s, [&](const std::vector<Stmt>& body) {
      for_each_stmt(body, [&](const Stmt& n) { note_change(n, [](Changes& c) { c.per_bar++; }); });
    });
  }
  for (const Stmt& s : tree.body) {
    if (s.kind != StmtKind::On && s.kind != StmtKind::Every) continue;
    for_each_stmt(s.body, [&](const Stmt& n) { note_change(n, [](Changes& c) { c.in_events = true; }); });
  }
  for (uint32_t v : cs.keep_list) {
    const ScriptVar& var = cs.vars[v];
    const Changes& c = by_name.at(var.name);
    if (c.per_bar == 0 || !c.in_events) continue;
    // The start value is copied as source text, so it reads as the author wrote it; \"0\" stands
    // in when no keep statement was found.
    std::string start = "0";
    if (c.keep) {
      Span sp = tree.exprs[c.keep->value].span;
      start = std::string(text.substr(sp.start, sp.end - sp.start));
    }
    Diagnostic& d = diag_emit(out, Severity::Error, "E005", var.name_span.start, var.name_span.end,
                              "`" + var.name +
                                  "` is changed both per bar and in an event block. To count events per bar, reset "
                                  "it in `on bar_open` and change it only in event blocks");
    std::vector<TextEdit> edits;
    for (const Stmt* s : c.top) {
      // Deleting `a, b = f()` would also remove the change of the other variable, so the loop
      // stops and the edit is given up.
      if (s->kind == StmtKind::Assign && s->targets.size() != 1) break;
      uint32_t line_start = s->span.start;
      while (line_start > 0 && text[line_start - 1] != '\n') line_start--;
      bool alone = true;
      // Other text before the statement on its line would be deleted with it, so only spaces and
      // tabs are accepted.
      for (uint32_t k = line_start; k < s->span.start; k++) alone = alone && (text[k] == ' ' || text[k] == '\t');
      if (!alone) break;
      edits.push_back(TextEdit{"", line_start, after_line_end(text, s->span.end)});
    }
    // All or nothing: with one direct change and one inside an `if`, per_bar is 2 but there is one
    // edit, so the note is used.
    if (!edits.empty() && edits.size() == c.per_bar) {
      uint32_t at = after_line_end(text, var.name_span.end);
      // Equal start and end make this an insertion, placed on the line after the variable's
      // declaration.
      edits.push_back(TextEdit{"on bar_open\n    " + var.name + " = " + start + "\n", at, at});
      d.fixes.push_back(FixIt{"Reset it in on bar_open and change it only in event blocks", std::move(edits)});
    } else {
      d.note = "Add at the top level:\non bar_open\n    " + var.name + " = " + start + "\nand remove the changes of `" +
               var.name + "` outside event blocks.";
    }
  }
}

}  // namespace qx::script
