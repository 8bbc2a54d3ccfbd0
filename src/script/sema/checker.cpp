#include "script/sema/checker.hpp"

#include <optional>
#include <unordered_set>

#include "script/ast/walk.hpp"
#include "script/sema/calls/binding.hpp"
#include "script/sema/fold.hpp"
#include "script/sema/keeps.hpp"
#include "script/sema/statements.hpp"
#include "script/sema/tables/tables.hpp"
#include "script/sema/typing.hpp"

namespace qx::script {

std::string var_identity(ScopeKind kind, uint32_t scope_id, std::string_view name) {
  bool scoped = kind == ScopeKind::DefInstance || kind == ScopeKind::Block;
  return std::to_string(static_cast<uint32_t>(kind)) + ':' + (scoped ? std::to_string(scope_id) : "") + ':' +
         std::string(name);
}

uint32_t declare_script_var(std::vector<ScriptVar>& vars, std::unordered_map<std::string, uint32_t>& ids,
                            ScopeKind kind, uint32_t scope_id, const std::string& name, Span span) {
  auto [it, fresh] = ids.emplace(var_identity(kind, scope_id, name), static_cast<uint32_t>(vars.size()));
  if (fresh) {
    ScriptVar v;
    v.name = name;
    v.scope_kind = kind;
    v.scope_id = scope_id;
    v.name_span = span;
    vars.push_back(std::move(v));
  }
  return it->second;
}

namespace {

void declare_top_level(const SyntaxTree& tree, CheckedScript& cs, DiagSink& out) {
  std::unordered_map<std::string, uint32_t> var_ids;
  std::unordered_map<std::string, uint32_t> keep_vars;
  std::unordered_set<std::string> def_names;
  bool inputs_reported = false;
  for (size_t i = 0; i < tree.body.size(); i++) {
    const Stmt& s = tree.body[i];
    switch (s.kind) {
      case StmtKind::Input:
        if (cs.input_slots.count(s.name)) {
          diag_emit(out, Severity::Error, "E022", s.name_span.start, s.name_span.end,
                    "input `" + s.name + "` is declared twice");
        } else if (cs.input_slots.size() >= kMaxInputs) {
          if (!inputs_reported) diag_push(out, "E015", s.name_span.start, s.name_span.end, "at most 64 inputs");
          inputs_reported = true;
        } else {
          cs.input_slots.emplace(s.name, static_cast<uint16_t>(cs.input_slots.size()));
        }
        break;
      case StmtKind::Keep: {
        if (keep_vars.count(s.name)) {
          diag_emit(out, Severity::Error, "E022", s.name_span.start, s.name_span.end,
                    "`keep " + s.name + "` is declared twice");
          break;
        }
        uint32_t v = declare_script_var(cs.vars, var_ids, ScopeKind::Keep, 0, s.name, s.name_span);
        keep_vars.emplace(s.name, v);
        cs.keep_list.push_back(v);
        cs.body_order.push_back(i);
        break;
      }
      case StmtKind::Def: {
        const BuiltinSpec* b = builtin_by_name(s.name);
        if (b && b->kind != BuiltinKind::Later)
          diag_emit(out, Severity::Error, "E021", s.name_span.start, s.name_span.end,
                    "`" + s.name + "` is a built-in function, choose another name");
        if (!def_names.insert(s.name).second) {
          diag_emit(out, Severity::Error, "E022", s.name_span.start, s.name_span.end,
                    "`" + s.name + "` is defined twice");
          break;
        }
        cs.defs.push_back(ScriptDef{s.name, s.params, i, s.expr_start, s.expr_end});
        break;
      }
      case StmtKind::On:
      case StmtKind::Every:
      case StmtKind::Use:
      case StmtKind::HeaderStmt:
        break;
      default:
        cs.body_order.push_back(i);
        break;
    }
  }
}

// Decisions based on event.at(bar, by = time): that call places events where
// they are scheduled, which a live script cannot know yet. One forward pass:
// a name is tainted once a value that reads such a count is given to it.
class ScheduledTime {
 public:
  ScheduledTime(const SyntaxTree& tree, DiagSink& out) : tree_(tree), out_(out) {}

  void run() {
    std::vector<const Stmt*> all;
    for_each_stmt(tree_.body, [&](const Stmt& s) { all.push_back(&s); });
    for (const Stmt* s : all) {
      if (s->kind != StmtKind::Def) continue;
      bool tainted = false;
      if (s->def_inline) {
        tainted = reads(s->value);
      } else {
        for_each_stmt(s->body, [&](const Stmt& r) {
          if (r.kind != StmtKind::Return) return;
          for (ExprId v : r.values) tainted = tainted || reads(v);
        });
      }
      if (tainted) tainted_.insert(s->name);
    }
    for (const Stmt* s : all) statement(*s);
  }

 private:
  const SyntaxTree& tree_;
  DiagSink& out_;
  std::unordered_set<std::string> tainted_;
  std::vector<ExprId> stack_;

  bool reads(ExprId root) {
    stack_.assign(1, root);
    while (!stack_.empty()) {
      const Expr& e = tree_.exprs[stack_.back()];
      stack_.pop_back();
      if (e.kind == ExprKind::Name && tainted_.count(e.name)) return true;
      if (e.kind == ExprKind::Call && is_by_time_count(e)) return true;
      for_each_child(e, [&](ExprId c) { stack_.push_back(c); });
    }
    return false;
  }

  bool is_by_time_count(const Expr& call) const {
    const Expr& callee = tree_.exprs[call.a];
    if (callee.kind != ExprKind::Member || callee.name != "at") return false;
    const Expr& obj = tree_.exprs[callee.a];
    if (obj.kind != ExprKind::Name || obj.name != "event") return false;
    for (const CallArg& a : call.args) {
      if (!a.name || *a.name != "by") continue;
      const Expr& v = tree_.exprs[a.value];
      if (v.kind == ExprKind::Name && v.name == "time") return true;
    }
    return false;
  }

  void finding(Span at, const char* context) {
    diag_emit(out_, Severity::Error, "E022", at.start, at.end,
              std::string("event.at(bar, by = time) places events where they are scheduled, which a live script "
                          "cannot know yet, so it cannot decide ") +
                  context + ". Use event.at(bar) (when the event became known) to decide, and by = time only to draw");
  }

  void statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Assign:
        for (ExprId v : s.values)
          if (reads(v)) {
            for (const NameRef& t : s.targets) tainted_.insert(t.name);
            break;
          }
        break;
      case StmtKind::CompoundAssign:
      case StmtKind::Keep:
        if (reads(s.value)) tainted_.insert(s.name);
        break;
      case StmtKind::ExprStmt: {
        const Expr& e = tree_.exprs[s.value];
        if (e.kind != ExprKind::Call || !decides(tree_.exprs[e.a])) break;
        for (const CallArg& a : e.args)
          if (reads(a.value)) {
            finding(e.span, "an alert or an order");
            break;
          }
        break;
      }
      case StmtKind::If:
        for (const IfBranch& b : s.branches)
          if (reads(b.cond)) finding(tree_.exprs[b.cond].span, "a condition");
        break;
      case StmtKind::While:
        if (reads(s.value)) finding(tree_.exprs[s.value].span, "a condition");
        break;
      case StmtKind::On:
        if (s.filter && reads(*s.filter)) finding(tree_.exprs[*s.filter].span, "a condition");
        break;
      default:
        break;
    }
  }

  static bool decides(const Expr& callee) {
    if (callee.kind != ExprKind::Name) return false;
    static const std::unordered_set<std::string_view> kCalls = {"buy",    "sell",   "exit",    "alert",   "order",
                                                                "reduce", "cancel", "go_long", "go_short"};
    return kCalls.count(callee.name) != 0;
  }
};

// Every call of a builtin name, with the expression of the call, in source
// order of the statements that are checked (refused statements are skipped).
template <class F>
void for_each_builtin_call(const SyntaxTree& tree, F&& f) {
  std::vector<ExprId> stack;
  for_each_stmt(tree.body, [&](const Stmt& s) {
    if (s.kind == StmtKind::Invalid) return;
    for_each_root(s, [&](ExprId root) {
      stack.assign(1, root);
      while (!stack.empty()) {
        const Expr& e = tree.exprs[stack.back()];
        stack.pop_back();
        for_each_child(e, [&](ExprId c) { stack.push_back(c); });
        if (e.kind != ExprKind::Call || tree.exprs[e.a].kind != ExprKind::Name) continue;
        if (const BuiltinSpec* b = builtin_by_name(tree.exprs[e.a].name)) f(e, *b);
      }
    });
  });
}

// Whether any call in the tree, checked or not, names a builtin `pick` accepts:
// one pass in table order, far cheaper on a long script than the ordered walk
// it spares when nothing matches.
template <class Pick>
bool any_builtin_call(const SyntaxTree& tree, Pick&& pick) {
  for (const Expr& e : tree.exprs) {
    if (e.kind != ExprKind::Call || e.a >= tree.exprs.size() || tree.exprs[e.a].kind != ExprKind::Name) continue;
    if (const BuiltinSpec* b = builtin_by_name(tree.exprs[e.a].name); b && pick(*b)) return true;
  }
  return false;
}

bool places_order(const BuiltinSpec& b) {
  return b.kind == BuiltinKind::OrderCall && b.name != "risk_size";
}

bool may_lack_size(const BuiltinSpec& b) {
  std::string_view fn = b.name;
  return fn == "buy" || fn == "sell" || fn == "go_long" || fn == "go_short" || fn == "order";
}

// Only strategies place orders; an indicator header is one word away.
void check_orders_in_indicator(const SyntaxTree& tree, DiagSink& out) {
  if (tree.header && tree.header->kind == ScriptKind::Strategy) return;
  if (!any_builtin_call(tree, places_order)) return;
  for_each_builtin_call(tree, [&](const Expr& call, const BuiltinSpec& b) {
    if (!places_order(b)) return;
    Diagnostic& d = diag_emit(out, Severity::Error, "E009", call.span.start, call.span.end,
                              "`" + std::string(b.name) +
                                  "()` places orders and is only for strategies; start the script with strategy "
                                  "\"Name\"");
    if (tree.header)
      d.fixes.push_back(
          FixIt{"Make it a strategy", {TextEdit{"strategy", tree.header->span.start, tree.header->span.start + 9}}});
  });
}

// A strategy needs an order size: in its header, or in every call that places
// an order without one of its own.
void check_order_size(const SyntaxTree& tree, DiagSink& out) {
  if (!tree.header || tree.header->kind != ScriptKind::Strategy) return;
  for (const ScriptHeader::Option& o : tree.header->options)
    if (o.key == "size") return;
  if (!any_builtin_call(tree, may_lack_size)) return;
  bool missing = false;
  DiagSink quiet;  // binding messages belong to the call checks
  for_each_builtin_call(tree, [&](const Expr& call, const BuiltinSpec& b) {
    std::string_view fn = b.name;
    if (missing || !may_lack_size(b)) return;
    ParamList params = builtin_params(fn);
    BoundArgs bound = bind_call_args(quiet, tree.exprs, fn, call.span, params, call.args);
    missing = !bound_arg(bound, params, "size").has_value();
  });
  if (!missing) return;
  const ScriptHeader& h = *tree.header;
  Diagnostic& d = diag_push(out, "E016", h.span.start, h.span.end,
                            "a strategy needs an order size. Add: size = 0.01 (the editor shows its value in money)");
  d.fixes.push_back(
      FixIt{"Add: size = 0.01",
            {TextEdit{h.options.empty() ? " with size = 0.01" : ", size = 0.01", h.span.end, h.span.end}}});
}

}  // namespace

namespace {

// The calling thread's reuse slot: the storage of the variable table and of
// the script body's expression table of its last compile, both emptied.
struct ReusedTables {
  std::vector<ScriptVar> vars;
  std::optional<std::vector<ExprInfo>> body_info;
};
thread_local std::optional<ReusedTables> t_reuse;

constexpr size_t kMaxReusedEntries = 65536;

// A fresh record over the storage the slot holds.
CheckedScript take_reused_record() {
  CheckedScript cs;
  if (!t_reuse) return cs;
  cs.vars = std::move(t_reuse->vars);
  if (t_reuse->body_info) {
    cs.body_infos.resize(1);
    cs.body_infos[0].info = std::move(*t_reuse->body_info);
  }
  t_reuse.reset();
  return cs;
}

}  // namespace

void checker_keep_for_reuse(CheckedScript&& record) {
  if (record.vars.capacity() > kMaxReusedEntries ||
      (!record.body_infos.empty() && record.body_infos[0].info.capacity() > kMaxReusedEntries))
    return;
  // Only the two tables' storage is kept, emptied now: the rest of the record,
  // and what its entries hold, goes back with the compile that made it rather
  // than with the next one (a fuzzer counts a compile that keeps more than it
  // gives back as a possible leak and runs it again).
  ReusedTables kept;
  kept.vars = std::move(record.vars);
  kept.vars.clear();
  if (!record.body_infos.empty()) {
    kept.body_info = std::move(record.body_infos[0].info);
    kept.body_info->clear();
  }
  t_reuse = std::move(kept);
}

CheckedScript check_script(std::string_view text, const SyntaxTree& tree, DiagSink& sink) {
  CheckedScript cs = take_reused_record();
  cs.kind = tree.header ? tree.header->kind : ScriptKind::Indicator;
  DiagSink declarations;
  declare_top_level(tree, cs, declarations);
  DiagSink pass;
  // The inputs and the header are read once before typing; the typing passes check
  // them again, with their values typed, and report.
  DiagSink untyped;
  cs.inputs = check_inputs(tree, cs.input_slots, assigned_names(tree), untyped);
  cs.header = check_header(tree, cs.input_slots, cs.inputs, untyped);
  cs.blocks = check_blocks(tree, cs.kind, pass);
  check_statement_rules(text, tree, pass);
  check_keep_changes(text, tree, cs, pass);
  run_typing_passes(text, tree, cs, pass);
  DiagSink late;
  check_orders_in_indicator(tree, late);
  check_order_size(tree, late);
  // Only a pane text written in a plot call counts: the header's pane text is every plot's
  // default, not a pane of their own.
  const bool named = std::any_of(cs.plots.begin(), cs.plots.end(), [](const PlotSpec& p) { return p.pane_named; });
  cs.pane = PlotPane{named ? PlotPane::Kind::New : PlotPane::Kind::Price, {}};
  if (text.find("by") != std::string_view::npos && text.find("event") != std::string_view::npos)
    ScheduledTime(tree, late).run();
  diag_append(sink, std::move(declarations));
  diag_append(sink, std::move(pass));
  diag_append(sink, std::move(late));
  return cs;
}

}  // namespace qx::script
