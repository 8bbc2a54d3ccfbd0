// The typing passes' driver: the passes over the script body, event blocks and defs, the
// census of assignments, the typer's messages and the statements; the units of arithmetic.
#include "script/sema/typing.hpp"

#include <cmath>

#include "core/helpers.hpp"
#include "script/sema/fold.hpp"
#include "script/sema/inputs.hpp"
#include "script/sema/typer.hpp"

namespace qx::script {

Unit arith_unit(ArithOp op, Unit l, Unit r) {
  const Unit lp = l == Unit::Unknown ? Unit::None : l;
  if (r == Unit::Unknown) return lp;
  using U = Unit;
  switch (op) {
    case ArithOp::Add:
      if (lp == U::Price && (r == U::Price || r == U::Distance)) return U::Price;
      if (lp == U::Distance && r == U::Price) return U::Price;
      if (lp == U::Distance && r == U::Distance) return U::Distance;
      if (lp == U::Time && (r == U::Duration || r == U::Time)) return U::Time;
      if (lp == U::Duration && r == U::Time) return U::Time;
      if (lp == U::Duration && r == U::Duration) return U::Duration;
      if (r == U::None) return lp;
      if (lp == U::None) return r;
      return lp == r ? lp : U::None;
    case ArithOp::Sub:
      if (lp == U::Price && r == U::Price) return U::Distance;
      if (lp == U::Price && r == U::Distance) return U::Price;
      if (lp == U::Time && r == U::Time) return U::Duration;
      if (lp == U::Time && r == U::Duration) return U::Time;
      if (r == U::None) return lp;
      if (lp == U::None) return r;
      return lp == r ? lp : U::None;
    case ArithOp::Mul:
      if (r == U::None) return lp;
      if (lp == U::None) return r;
      return U::None;
    case ArithOp::Div:
      if (r == U::None) return lp;
      if (lp == r) return U::Ratio;
      if (lp == U::Distance && r == U::Price) return U::Ratio;
      return U::None;
    case ArithOp::Rem:
      return r == U::None ? lp : U::None;
  }
  return U::None;
}

namespace {

// The constant a typed value folds to, in the form the declarations read.
TypedValue typed_value(const ExprInfo& x) {
  TypedValue t;
  t.failed = x.kind == ValueKind::Unknown;
  using K = ConstValue::Kind;
  if (x.kind == ValueKind::Na) t.value = ConstValue{K::Na, std::nan(""), 0, {}};
  if (!x.constant || x.level != kLevelConstant) return t;
  const ExprConst& c = *x.constant;
  switch (c.kind) {
    case ExprConst::Kind::Number:
      t.value = ConstValue{x.unit == Unit::Duration ? K::Duration : K::Number, c.number, 0, {}};
      break;
    case ExprConst::Kind::Bool:
      t.value = ConstValue{K::Bool, c.number, 0, {}};
      break;
    case ExprConst::Kind::Color:
      t.value = ConstValue{K::Color, 0, c.color, {}};
      break;
    case ExprConst::Kind::Text:
      t.value = ConstValue{K::Text, 0, 0, c.text ? *c.text : std::string()};
      break;
    case ExprConst::Kind::Option:
      break;
  }
  return t;
}

}  // namespace

}  // namespace qx::script

namespace qx::script::sema_detail {

// One walk over the script; messages are built only when reporting.
void Typer::pass(bool reporting) {
  reporting_ = reporting;
  changed_ = false;
  sink_ = DiagSink{};
  limit_reported_.clear();
  assigned_.assign(cs_.vars.size(), false);
  for (ScriptVar& v : cs_.vars) {
    v.read = v.changed_per_bar = v.changed_in_block = v.read_outside_bar = false;
    if (v.before_conflict) {
      v.kind = v.before_conflict->kind;
      v.sub = v.before_conflict->sub;
      v.unit = v.before_conflict->unit;
      v.before_conflict.reset();
    }
  }
  cs_.seqs.clear();
  cs_.plans.clear();
  cs_.history.clear();
  cs_.plots.clear();
  cs_.levels.clear();
  cs_.shades.clear();
  cs_.backgrounds.clear();
  cs_.candle_colors.clear();
  for (auto* l : {&cs_.marks, &cs_.alerts, &cs_.zones, &cs_.rays, &cs_.ladders}) l->clear();
  cs_.logs.clear();
  // The order tags stay from the pass before: a `where` filter in a block written above
  // the block that places a tag must still find that tag's number.
  cs_.price_queries.clear();
  cs_.features.clear();
  cs_.price_lookup_calls = 0;
  slot_index_.clear();
  expanding_.clear();
  returns_.clear();
  expansion_size_ = 0;
  cs_.indicator_calls.clear();
  h001_.clear();
  cs_.needs = DataNeeds{};
  cs_.places_orders = false;
  cs_.default_size = false;
  cs_.reads_zone_fields = cs_.reads_zone_state = false;
  cs_.order_calls.clear();
  w101_places_.clear();
  cs_.naked_pocs = 0;
  cs_.body_infos.resize(1);
  // The script body's table keeps its storage from pass to pass (and from compile to compile).
  std::vector<ExprInfo> table = std::move(cs_.body_infos[0].info);
  cs_.body_infos[0] = BodyInfo{};
  table.assign(tree_.exprs.size(), ExprInfo::error());
  cs_.body_infos[0].info = std::move(table);

  CheckContext bar;
  // The inputs first: their values are typed as the bar body's, so that a mistake
  // inside one (an unknown name) is reported as anywhere else.
  cs_.inputs = check_inputs(tree_, cs_.input_slots, assigned_names(tree_), sink_,
                            [&](ExprId id) { return typed_value(check_expr(bar, id)); });
  // The name suggestions view the input names: the list made again replaces the ones
  // they were taken from.
  value_candidates_.clear();
  value_candidates_vars_ = SIZE_MAX;
  nearest_memo_.clear();
  // The script name and the header's values are typed as script-level values (a name
  // the bar body sets is not "used before it is set" there; it is simply no constant).
  CheckContext header;
  header.block = BlockKind::ScriptLevel;
  cs_.header = check_header(tree_, cs_.input_slots, cs_.inputs, sink_,
                            [&](ExprId id) { return typed_value(check_expr(header, id)); });
  for (size_t k = 0; k < cs_.body_order.size(); k++) {
    bar.statement = static_cast<uint32_t>(k);
    check_stmt(bar, tree_.body[cs_.body_order[k]]);
  }
  // The `on` and `every` blocks in the order they are written: a keep that several
  // blocks change takes its kind from the one written first.
  const auto check_handler = [&](size_t n) {
    const ScriptHandler& h = cs_.blocks.handlers[n];
    const Stmt& s = tree_.body[h.stmt];
    CheckContext c = block_context(BlockKind::On, static_cast<uint32_t>(n), static_cast<uint32_t>(n), h.stmt);
    if (h.record) c.on_record = static_cast<int32_t>(n);
    if (s.filter) {
      CheckContext w = c;
      w.in_where = true;
      ExprInfo f = check_expr(w, *s.filter);
      check_condition(f, *s.filter);
      if (h.record) cs_.blocks.handlers[n].filters = derive_filters(h, *s.filter);
    }
    for (size_t k = 0; k < s.body.size(); k++) {
      c.statement = static_cast<uint32_t>(k);
      check_stmt(c, s.body[k]);
    }
    warn_unread_block_vars(c.local_index);
  };
  const auto check_timer = [&](size_t n) {
    if (cs_.blocks.timers[n].interval_typed_later) type_every_interval(cs_.blocks.timers[n]);
    const ScriptTimer& t = cs_.blocks.timers[n];
    CheckContext c =
        block_context(BlockKind::Every, static_cast<uint32_t>(n), kEveryScopeBase + static_cast<uint32_t>(n), t.stmt);
    const std::vector<Stmt>& body = tree_.body[t.stmt].body;
    for (size_t k = 0; k < body.size(); k++) {
      c.statement = static_cast<uint32_t>(k);
      check_stmt(c, body[k]);
    }
    warn_unread_block_vars(c.local_index);
  };
  const size_t handlers = cs_.blocks.handlers.size(), timers = cs_.blocks.timers.size();
  for (size_t hn = 0, tn = 0; hn < handlers || tn < timers;) {
    if (tn == timers || (hn < handlers && cs_.blocks.handlers[hn].stmt < cs_.blocks.timers[tn].stmt))
      check_handler(hn++);
    else
      check_timer(tn++);
  }
  for (uint32_t d = 0; d < cs_.defs.size(); d++) check_def(d);
  check_keep_values();
  if (cs_.reads_zone_state) add_zone_state_lookups();
}

// What a keep may hold across calls: no text (the text area starts over at
// every call, so a kept text would point at leftover bytes), and a keep that
// event blocks change starts from something known before the first bar.
void Typer::check_keep_values() {
  if (!reporting_ || cs_.keep_list.empty()) return;
  const BodyInfo& bar = cs_.body_infos[0];
  std::unordered_set<std::string_view> seen;
  for (uint64_t i : cs_.body_order) {
    const Stmt& s = tree_.body[i];
    if (s.kind != StmtKind::Keep || !seen.insert(s.name).second) continue;
    auto it = keep_vars_.find(s.name);
    if (it == keep_vars_.end()) continue;
    const ScriptVar& v = cs_.vars[it->second];
    if (v.kind == ValueKind::Text)
      report("E019", v.name_span, "`" + v.name + "` holds text; text is rebuilt every time and cannot be kept");
    if (!v.changed_in_block || s.value < bar.first || s.value - bar.first >= bar.info.size()) continue;
    const ExprInfo& start = bar.info[s.value - bar.first];
    if (start.kind != ValueKind::Unknown && start.level >= kLevelPerBar)
      report("E012", tree_.exprs[s.value].span, "a keep changed in event blocks starts from a constant or an input");
  }
}

// An `every` interval the folder could not judge alone (it names a variable
// or calls a function): only a constant duration is an interval; an input's
// default is not a constant, so `every d:` for an input d is refused too.
void Typer::type_every_interval(ScriptTimer& t) {
  const ExprId e = tree_.body[t.stmt].value;
  const ExprInfo x = check_expr(CheckContext{}, e);
  const Span at = tree_.exprs[e].span;
  double ms = 1000;
  if (x.kind == ValueKind::Unknown) {
    // an error inside the interval, reported where it is
  } else if (x.level != kLevelConstant || !x.constant || x.constant->kind != ExprConst::Kind::Number ||
             x.unit != Unit::Duration || !std::isfinite(x.constant->number)) {
    report("E011", at, "write a duration, e.g. every 5s");
  } else {
    ms = x.constant->number;
    if (!(ms >= 10 && ms <= 86400000.0 && std::fmod(ms, 10.0) == 0))
      report("E011", at, "every durations are multiples of 10ms, from 10ms to 1d");
  }
  t.every_ms = ms;
  std::optional<double> least;
  for (const ScriptTimer& other : cs_.blocks.timers) least = least ? std::min(*least, other.every_ms) : other.every_ms;
  cs_.blocks.min_every_ms = least;
}

const std::vector<uint32_t>& Typer::scope_params(const CheckContext& c) const {
  static const std::vector<uint32_t> kNone;
  if (c.def_definition) {
    auto it = definition_params_.find(c.local_index);
    return it == definition_params_.end() ? kNone : it->second;
  }
  return c.body < cs_.body_infos.size() ? cs_.body_infos[c.body].params : kNone;
}

// Which names are assigned where, and which exactly once outside any block.
void Typer::census() {
  std::unordered_map<std::string, std::pair<uint32_t, bool>> notes;
  std::unordered_set<std::string> top_names;
  auto note = [&](uint32_t scope, const std::string& name, bool nested) {
    auto& e = notes[scoped_name(scope, name)];
    e.first++;
    e.second = e.second || nested;
    if (scope == kScriptScope) top_names.insert(name);
  };
  struct W {
    const std::vector<Stmt>* list;
    size_t next;
    uint32_t depth;
  };
  auto walk = [&](const std::vector<Stmt>& list, uint32_t scope, uint32_t depth0, const Stmt* only) {
    std::vector<W> st;
    std::vector<Stmt> dummy;
    if (only) {
      // A single top-level statement of the bar body.
      st.push_back({nullptr, 0, depth0});
    } else {
      st.push_back({&list, 0, depth0});
    }
    auto visit = [&](const Stmt& s, uint32_t depth) {
      if (s.kind == StmtKind::Assign)
        for (const NameRef& t : s.targets) note(scope, t.name, s.targets.size() > 1 || depth > 0);
      else if (s.kind == StmtKind::CompoundAssign || s.kind == StmtKind::For)
        note(scope, s.name, true);
      for_each_body(s, [&](const std::vector<Stmt>& b) { st.push_back({&b, 0, depth + 1}); });
    };
    if (only) {
      st.clear();
      visit(*only, depth0);
    }
    while (!st.empty()) {
      W& w = st.back();
      if (w.next == w.list->size()) {
        st.pop_back();
        continue;
      }
      const Stmt& s = (*w.list)[w.next++];
      uint32_t depth = w.depth;
      visit(s, depth);
    }
  };
  static const std::vector<Stmt> kNone;
  for (uint64_t i : cs_.body_order) walk(kNone, kScriptScope, 0, &tree_.body[i]);
  for (size_t i = 0; i < tree_.body.size(); i++) {
    const Stmt& s = tree_.body[i];
    if ((s.kind == StmtKind::Def && !s.def_inline) || s.kind == StmtKind::On || s.kind == StmtKind::Every)
      walk(s.body, static_cast<uint32_t>(i), 0, nullptr);
    if (s.kind == StmtKind::On || s.kind == StmtKind::Every)
      for_each_stmt(s.body, [&](const Stmt& b) {
        if (b.kind == StmtKind::Assign)
          for (const NameRef& t : b.targets) block_assigned_.insert(t.name);
        else if (b.kind == StmtKind::CompoundAssign)
          block_assigned_.insert(b.name);
      });
  }
  for (const std::string& n : top_names)
    if (!keep_vars_.count(n)) top_assigned_.insert(n);
  for (const auto& [key, e] : notes)
    if (e.first == 1 && !e.second) single_assigned_.insert(key);
}

CheckContext Typer::block_context(BlockKind kind, uint32_t index, uint32_t scope_id, uint64_t stmt) const {
  CheckContext c;
  c.block = kind;
  c.block_index = index;
  c.local = LocalScope::EventBlock;
  c.local_index = scope_id;
  c.scope_key = static_cast<uint32_t>(stmt);
  return c;
}

// E020 with the nearest candidate, or the counterpart of a name from
// another script style. Suggestions cost a scan of every candidate, so they
// are left out once the message list is full.
void Typer::report_unknown_name(Span at, const std::string& name, bool functions) {
  if (!reporting_) return;
  std::optional<std::string_view> suggestion = foreign_name(name);
  if (!suggestion && sink_.kept.size() < kMaxDiagnostics) {
    if (functions) {
      // The script's own functions are all known before typing starts.
      if (function_candidates_.empty()) {
        for (const BuiltinSpec& b : builtin_table())
          if (b.name.find('.') == std::string_view::npos) function_candidates_.push_back(b.name);
        for (const ScriptDef& d : cs_.defs) function_candidates_.push_back(d.name);
      }
      suggestion = remembered_nearest(name, function_candidates_, true);
    } else {
      refresh_value_candidates();
      suggestion = remembered_nearest(name, value_candidates_, false);
    }
  }
  std::string msg = "unknown name " + quoted(name) + ".";
  if (suggestion) msg += " Did you mean " + quoted(*suggestion) + "?";
  Diagnostic* d = report("E020", at, std::move(msg));
  if (d && suggestion && suggestion->find(' ') == std::string_view::npos && *suggestion != "keep" &&
      *suggestion != "indicator")
    d->fixes.push_back(
        FixIt{"Replace with " + std::string(*suggestion), {TextEdit{std::string(*suggestion), at.start, at.end}}});
}

// The nearest candidate of a name, remembered: a misspelt name is usually
// written more than once, and each scan measures every candidate. What is
// remembered holds while the candidate list stays the one it was found in.
std::optional<std::string_view> Typer::remembered_nearest(const std::string& name,
                                                          const std::vector<std::string_view>& candidates,
                                                          bool functions) {
  const size_t list = functions ? SIZE_MAX : value_candidates_vars_;
  for (const NearestMemo& m : nearest_memo_)
    if (m.functions == functions && m.list == list && m.name == name) return m.nearest;
  std::optional<std::string_view> found = nearest_name(name, candidates, 2);
  if (nearest_memo_.size() >= 64) nearest_memo_.clear();
  nearest_memo_.push_back({name, functions, list, found});
  return found;
}

void Typer::refresh_value_candidates() {
  if (value_candidates_vars_ == cs_.vars.size()) return;
  value_candidates_.clear();
  for (const BuiltinVar& b : builtin_vars())
    if (b.name.find('.') == std::string_view::npos) value_candidates_.push_back(b.name);
  for (const NamedConst& c : named_constants()) value_candidates_.push_back(c.name);
  for (const ScriptVar& v : cs_.vars)
    if (v.scope_kind == ScopeKind::Bar || v.scope_kind == ScopeKind::Keep) value_candidates_.push_back(v.name);
  for (const ScriptInput& in : cs_.inputs) value_candidates_.push_back(in.name);
  value_candidates_vars_ = cs_.vars.size();
}

void Typer::check_stmt(const CheckContext& c, const Stmt& s) {
  switch (s.kind) {
    case StmtKind::Assign:
      check_assign(c, s);
      break;
    case StmtKind::CompoundAssign:
      check_compound(c, s);
      break;
    case StmtKind::ExprStmt:
      check_expr(c, s.value);
      break;
    case StmtKind::Return:
      check_return(c, s);
      break;
    case StmtKind::If:
      check_if(c, s);
      break;
    case StmtKind::For:
      check_for(c, s);
      break;
    case StmtKind::While: {
      CheckContext body = c;
      body.loops++;
      body.loop_depth++;
      check_condition(check_expr(body, s.value), s.value);
      for (const Stmt& b : s.body) check_stmt(body, b);
      break;
    }
    case StmtKind::Keep: {
      CheckContext sc = c;
      sc.block = BlockKind::ScriptLevel;
      ExprInfo v = check_expr(sc, s.value);
      if (auto it = keep_vars_.find(s.name); it != keep_vars_.end() && c.local == LocalScope::None) {
        cs_.vars[it->second].definition = s.value;
        merge_var_kind(it->second, v, s.name_span, false);
        assigned_[it->second] = true;
      }
      break;
    }
    default:
      break;
  }
}

void Typer::check_assign(const CheckContext& c, const Stmt& s) {
  if (s.targets.size() == 1 && s.values.size() == 1) {
    const NameRef& t = s.targets[0];
    ExprInfo v = check_expr(c, s.values[0]);
    if (v.kind == ValueKind::Several) {
      size_t n = v.elements.empty() ? v.sub : v.elements.size();
      report("E019", s.span, "this gives " + std::to_string(n) + " values; write a, b = ...");
      v = ExprInfo::error();
    } else if (v.kind == ValueKind::Item) {
      report("E019", s.span,
             std::string(describe(v)) + " cannot be copied to another name; read its fields where it is (e.g. " +
                 std::string(source(s.values[0])) + "." + std::string(item_example_field(v.sub)) + ")");
      v = ExprInfo::error();
    }
    declare_name(c, t.name, t.span, v, definition_allowed(c, t.name), s.values[0]);
    return;
  }
  std::vector<ExprInfo> values;
  for (ExprId e : s.values) values.push_back(check_expr(c, e));
  const size_t names = s.targets.size();
  if (values.size() == 1) {
    ExprInfo one = std::move(values[0]);
    values.clear();
    if (one.kind == ValueKind::Several) {
      for (const ElementType& el : one.elements) {
        ExprInfo x = ExprInfo::of(el.kind, kLevelPerBar, el.unit);
        x.sub = el.sub;
        values.push_back(std::move(x));
      }
    } else {
      if (one.kind != ValueKind::Unknown) report("E019", s.span, std::to_string(names) + " names but only one value");
      values.assign(names, ExprInfo::error());
    }
  }
  if (values.size() != names)
    report("E019", s.span, core::count_text(names, "name") + " but " + core::count_text(values.size(), "value"));
  for (size_t i = 0; i < names; i++)
    declare_name(c, s.targets[i].name, s.targets[i].span, i < values.size() ? values[i] : ExprInfo::error(), false,
                 std::nullopt);
}

void Typer::check_compound(const CheckContext& c, const Stmt& s) {
  ExprInfo v = check_expr(c, s.value);
  no_read_mark_ = true;
  ExprInfo t = resolve_name(c, s.name, s.name_span, false, true);
  no_read_mark_ = false;
  auto mark_read = [&] {
    if (t.origin.kind == OriginKind::Variable) cs_.vars[t.origin.index].read = true;
  };
  if (t.kind == ValueKind::Unknown) {
    mark_read();
    return;
  }
  if (is_numberish(t.kind) && (is_numberish(v.kind) || v.kind == ValueKind::Unknown)) {
    ExprInfo x = ExprInfo::of(ValueKind::Number, kLevelPerBar, arith_unit(s.op, t.unit, v.unit));
    declare_name(c, s.name, s.name_span, x, false, std::nullopt);
    mark_read();
    return;
  }
  static constexpr const char* kSigns[] = {"+", "-", "*", "/", "%"};
  report("E019", s.span, quoted(s.name) + " " + kSigns[static_cast<uint8_t>(s.op) % 5] + "= needs numbers");
}

void Typer::check_return(const CheckContext& c, const Stmt& s) {
  bool reported = false;
  std::vector<ExprInfo> values;
  for (ExprId e : s.values) {
    values.push_back(check_expr(c, e));
    const ExprInfo& v = values.back();
    if (c.in_def && !reported && v.kind == ValueKind::Item) {
      report("E019", s.span, "a def cannot return " + std::string(describe(v)) + "; return its fields");
      reported = true;
    }
  }
  if (c.in_def && !returns_.empty()) returns_.back().push_back(Return{shape_of(values), s.span});
}

// Whether an expression reads a member of the group `position`.
bool Typer::reads_position(ExprId root) {
  std::vector<ExprId> st{root};
  while (!st.empty()) {
    const Expr& e = tree_.exprs[st.back()];
    st.pop_back();
    if (e.kind == ExprKind::Member && tree_.exprs[e.a].kind == ExprKind::Name && tree_.exprs[e.a].name == "position")
      return true;
    for_each_child(e, [&](ExprId k) { st.push_back(k); });
  }
  return false;
}

void Typer::check_if(const CheckContext& c, const Stmt& s) {
  bool guard = c.position_guard;
  if (!guard)
    for (const IfBranch& b : s.branches)
      if (source(b.cond).find("position") != std::string_view::npos && reads_position(b.cond)) {
        guard = true;
        break;
      }
  CheckContext body = c;
  body.branches++;
  body.branch_depth++;
  body.position_guard = guard;
  for (size_t i = 0; i < s.branches.size(); i++) {
    const IfBranch& b = s.branches[i];
    check_condition(check_expr(i == 0 ? c : body, b.cond), b.cond);
    for (const Stmt& st : b.body) check_stmt(body, st);
  }
  if (s.else_body)
    for (const Stmt& st : *s.else_body) check_stmt(body, st);
}

void Typer::check_for(const CheckContext& c, const Stmt& s) {
  CheckContext body = c;
  body.loops++;
  body.loop_depth++;
  ExprInfo item = ExprInfo::of(ValueKind::Number, kLevelPerBar);
  if (s.for_range) {
    if (s.values.empty() || s.values.size() > 3)
      report("E018", s.span, "range takes 1 to 3 numbers: range(n), range(a, b), range(a, b, step)");
    for (ExprId v : s.values) expect_number("range", check_expr(c, v), v);
  } else {
    item = check_sequence(c, s.value);
  }
  declare_name(body, s.name, s.name_span, item, false, std::nullopt);
  for (const Stmt& b : s.body) check_stmt(body, b);
}

ExprInfo Typer::check_sequence(const CheckContext& c, ExprId id) {
  const Expr& e = tree_.exprs[id];
  const BuiltinSpec* b = nullptr;
  if (e.kind == ExprKind::Call) {
    const Expr& callee = tree_.exprs[e.a];
    if (callee.kind == ExprKind::Member && tree_.exprs[callee.a].kind == ExprKind::Name)
      b = builtin_by_member(tree_.exprs[callee.a].name, callee.name);
  }
  if (!b || b->kind != BuiltinKind::Sequence) {
    check_expr(c, id);
    report("E019", e.span,
           "a for loop goes over range(...) or a sequence: footprint.rows(), footprint.stacked(), "
           "session.naked_pocs()");
    return ExprInfo::error();
  }
  const uint8_t kind = sequence_item_kind(b->name).value_or(0);
  ParamList params = feature_params(b->name);
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, b->name, e.span, params, e.args);
  for (const CallArg& a : e.args) check_expr(c, a.value);
  SequenceLoop loop;
  loop.item_kind = kind;
  loop.call = id;
  loop.line = line_of(e.span.start);
  cs_.needs.footprint = cs_.needs.footprint || kind != 2;
  if (kind == 2) {
    loop.count_source = SequenceLoop::CountSource::Constant;
    loop.count_value = 5;
    double largest = 5;
    if (auto n = bound_arg(bound, params, "n")) {
      // The count is fixed when the script loads, as every feature's: a whole number from 1
      // to 50, or an input whose default and bounds all are.
      const std::optional<FlowValue> v =
          check_feature_arg(*n, "n", b->name, FeatureArgRule{FeatureArgKind::WholeNumber, 1, 50});
      if (!v) return ExprInfo::error();
      if (v->kind == FlowValue::Kind::Input) {
        loop.count_source = SequenceLoop::CountSource::Input;
        loop.input = v->input;
        largest = v->input < cs_.inputs.size() ? cs_.inputs[v->input].max.value_or(50) : 50;
      } else {
        loop.count_value = v->value;
        largest = v->value;
      }
    }
    largest = std::clamp(largest, 0.0, 4294967295.0);
    cs_.naked_pocs = std::max(cs_.naked_pocs, static_cast<uint32_t>(largest));
  } else if (kind == 1) {
    if (auto sd = bound_arg(bound, params, "side")) {
      const ExprInfo& x = got(*sd);
      std::optional<double> v = x.constant && x.level == kLevelConstant ? x.constant->as_number() : std::nullopt;
      if (x.kind == ValueKind::Unknown) return ExprInfo::error();
      if (!v || (*v != 1 && *v != 2 && *v != 5)) {
        report("E012", tree_.exprs[*sd].span, "the side of stacked runs is buy, sell or both (a constant)");
        return ExprInfo::error();
      }
      loop.side = *v == 5 ? 0 : static_cast<uint8_t>(*v);
    }
  }
  if (bound.ok && !c.def_definition) {
    if (cs_.seqs.size() >= kMaxSequenceLoops)
      report_limit_once("seqs", e.span, "at most 16 loops over sequences in one script");
    cs_.seqs.push_back(loop);
  }
  if (kind == 2) return ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Price);
  ExprInfo x = ExprInfo::of(ValueKind::Item, kLevelPerBar);
  x.sub = kind;
  return x;
}

// A def body is checked once per pass where it is written, with its
// parameters as locals; its results are not recorded (each call site gets
// its own typing).
void Typer::check_def(uint32_t d) {
  const ScriptDef& def = cs_.defs[d];
  const Stmt& s = tree_.body[def.stmt];
  CheckContext c;
  c.in_def = true;
  c.def_definition = true;
  c.local = LocalScope::Def;
  c.local_index = kDefinitionScopeBase + d;
  c.scope_key = static_cast<uint32_t>(def.stmt);
  std::vector<uint32_t>& params = definition_params_[c.local_index];
  params.clear();
  // A parameter with a default holds what its default is; one without holds what
  // a call passes, known only there: it is `Unknown`, so the body is checked for
  // what does not depend on it (taken as a per-bar number, a length of
  // `def f(n) = sma(close, n)` would be refused although every call passes one).
  for (const Param& p : s.params) {
    ExprInfo v = p.default_value ? check_expr(c, *p.default_value) : ExprInfo::of(ValueKind::Unknown, kLevelPerBar);
    if (!p.default_value) v.unit = Unit::Unknown;
    params.push_back(declare_param(c.local_index, p, v));
  }
  if (s.def_inline) {
    check_expr(c, s.value);
    return;
  }
  for (const Stmt& b : s.body) check_stmt(c, b);
}

}  // namespace qx::script::sema_detail

namespace qx::script {

using sema_detail::Typer;

void run_typing_passes(std::string_view text, const SyntaxTree& tree, CheckedScript& cs, DiagSink& out) {
  Typer t(text, tree, cs);
  uint32_t passes = 0;
  // Silent passes until nothing changes, then one that reports.
  do {
    t.pass(false);
    passes++;
  } while (t.changed() && passes < kMaxPasses - 1);
  t.pass(true);
  passes++;
  cs.passes = passes;
  for (ScriptVar& v : cs.vars) {
    if (v.kind == ValueKind::Na) v.kind = ValueKind::Number;
    if (v.unit == Unit::Unknown) v.unit = Unit::None;
  }
  diag_append(out, t.take_messages());
}

}  // namespace qx::script
