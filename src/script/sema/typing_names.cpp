// The typer's names: variables, bar values and inputs, their kinds merged across
// assignments, and def calls expanded with their parameters bound, with members (a.b).
#include "script/sema/typer.hpp"

#include "core/helpers.hpp"

namespace qx::script::sema_detail {

// Typing a variable also records that it was read. merge_var_kind asks for another pass only for
// variables already read, and warn_unread_block_vars reports those never read, so a lookup that
// isn't a real use must run with no_read_mark_ set.
ExprInfo Typer::var_info(uint32_t v) {
  ScriptVar& var = cs_.vars[v];
  if (!no_read_mark_) var.read = true;
  ExprInfo x = ExprInfo::of(var.kind, var.level, var.unit);
  x.sub = var.sub;
  x.constant = var.constant;
  // The origin carries the variable's index into cs_.vars; type_member uses it to get from a typed
  // name back to its loop item or zone handle.
  x.origin = ValueOrigin{OriginKind::Variable, v, 0, 0};
  return x;
}

// The row must be a reference into the builtin_vars() table, not a copy, because its index is
// worked out below by subtracting addresses. Using a bar value also switches on the need its
// feature group stands for; groups without a case leave cs_.needs as it was.
ExprInfo Typer::bar_value_info(const BuiltinVar& row, Span at) {
  // The error doesn't stop typing: the value keeps its normal kind, so the expression around it is
  // still checked.
  if (row.strategies_only && cs_.kind == ScriptKind::Indicator)
    report("E009", at, quoted(row.name) + " is only for strategies");
  switch (row.feature_group) {
    case 2:
      cs_.needs.footprint = true;
      break;
    case 3:
      cs_.needs.session = true;
      break;
    case 4:
      cs_.needs.previous_session = true;
      break;
    case 5:
      cs_.needs.order_book = true;
      break;
    case 6:
      cs_.needs.strategy_state = true;
      break;
    case 8:
      cs_.needs.events = true;
      break;
    default:
      break;
  }
  ValueKind k = row.value_kind == 1 ? ValueKind::Bool : row.value_kind == 2 ? ValueKind::Text : ValueKind::Number;
  ExprInfo x = ExprInfo::of(k, kLevelPerBar, static_cast<Unit>(row.unit));
  x.origin = ValueOrigin{OriginKind::BarValue, static_cast<uint32_t>(&row - builtin_vars().data()), 0, 0};
  return x;
}

ExprInfo Typer::input_info(uint16_t slot) {
  // A slot beyond the declared inputs still gets a type, a per-script number, and no origin is set
  // for it.
  if (slot >= cs_.inputs.size()) return ExprInfo::of(ValueKind::Number, kLevelPerScript);
  const ScriptInput& in = cs_.inputs[slot];
  ValueKind k = ValueKind::Number;
  uint8_t level = kLevelPerScript;
  switch (in.kind) {
    case InputKind::Bool:
      k = ValueKind::Bool;
      break;
    case InputKind::Color:
      k = ValueKind::Color;
      break;
    case InputKind::Text:
      k = ValueKind::Text;
      break;
    case InputKind::Source:
      // A source input differs from bar to bar, so it is the one input kind raised to the per-bar
      // level. It remains a number.
      level = kLevelPerBar;
      break;
    default:
      break;
  }
  ExprInfo x = ExprInfo::of(k, level, static_cast<Unit>(in.unit));
  x.origin = ValueOrigin{OriginKind::Input, slot, 0, 0};
  return x;
}

// The first match wins, so the order of the steps is the language's shadowing rule. A variable
// that exists but isn't yet marked in assigned_ is passed over for locals, and the search goes on
// to outer names. Failures report and return an error type, and a name whose kind isn't known yet
// gets a provisional one with changed_ set.
ExprInfo Typer::resolve_name(const CheckContext& c, const std::string& x, Span at, bool indicator_value,
                             bool must_exist, ExprId node) {
  // 1. Locals of the def or event block.
  if (c.local == LocalScope::Def) {
    if (auto v = find_var(ScopeKind::DefInstance, c.local_index, x); v && assigned_[*v]) return var_info(*v);
    // Parameters come after assigned locals. If a def assigns to a name that is also its
    // parameter, reads before that assignment find the parameter and reads after it find the
    // local.
    for (uint32_t p : scope_params(c))
      if (cs_.vars[p].name == x) return var_info(p);
  } else if (c.local == LocalScope::EventBlock) {
    if (auto v = find_var(ScopeKind::Block, c.local_index, x); v && assigned_[*v]) return var_info(*v);
  }
  // 2. The record of an `on` block is read by its fields.
  if (const auto& rec = record_name(c); rec && *rec == x) {
    report("E019", at, quoted(x) + " is the event record; use a field, e.g. " + x + ".price");
    return ExprInfo::error();
  }
  // 3. Names the bar body assigns.
  if (top_assigned_.count(x)) {
    // Outside the bar block the order of assignment is not checked: an event block may read a bar
    // variable whether or not assigned_ is set for it yet.
    auto v = find_var(ScopeKind::Bar, 0, x);
    if (c.block != BlockKind::Bar) {
      if (!v) {
        // The bar body assigns this name but its variable hasn't been declared yet. A per-bar
        // number stands in, and changed_ asks for another pass in which the real kind can be used.
        changed_ = true;
        return ExprInfo::of(ValueKind::Number, kLevelPerBar);
      }
      cs_.vars[*v].read_outside_bar = true;
      if (cs_.vars[*v].kind == ValueKind::Text)
        report("E019", at, quoted(x) + " is text made in the bar body; event blocks cannot read it");
      return var_info(*v);
    }
    // Inside a def the variable may be read before its assignment has been reached; in the bar
    // body itself it must already be assigned.
    if (v && (c.in_def || assigned_[*v])) return var_info(*v);
    if (!v && c.in_def) {
      changed_ = true;
      return ExprInfo::of(ValueKind::Number, kLevelPerBar);
    }
    // A bar variable that isn't set yet doesn't hide a built-in of the same name. In a script that
    // assigns close, a read of close above that assignment falls through to the bar value; a name
    // with no built-in behind it is an error here.
    if (!builtin_var_lookup(x) && !named_const_lookup(x)) {
      report("E020", at, quoted(x) + " is used before it is set; set it above this line");
      return ExprInfo::error();
    }
  }
  // 4. Keep variables, 5. inputs.
  if (auto it = keep_vars_.find(x); it != keep_vars_.end()) {
    // Bar-body reads of a keep variable leave this flag alone; only reads from on and every blocks
    // set it.
    if (c.block == BlockKind::On || c.block == BlockKind::Every) cs_.vars[it->second].read_outside_bar = true;
    return var_info(it->second);
  }
  if (auto it = cs_.input_slots.find(x); it != cs_.input_slots.end()) return input_info(it->second);
  // With must_exist the built-ins below are not tried. type_member passes it for the name before a
  // dot, which by then can only be something the script itself defined.
  if (must_exist) {
    report_unknown_name(at, x, true);
    return ExprInfo::error();
  }
  // 7. Bar values, 8. named constants.
  if (const BuiltinVar* row = builtin_var_lookup(x)) {
    // true_range and obv are kept by a kernel: a call without arguments.
    if (row->source == 7 && indicator_value)
      if (const KernelSpec* k = kernel_lookup(row->kernel)) {
        static const std::vector<CallArg> kNoArgs;
        return check_indicator_call(c, node, at, *k, kNoArgs);
      }
    return bar_value_info(*row, at);
  }
  if (const NamedConst* k = named_const_lookup(x)) {
    ExprInfo r;
    r.level = kLevelConstant;
    r.unit = Unit::None;
    // The origin's index is the constant's position in named_constants(), so k has to point into
    // that table.
    r.origin = ValueOrigin{OriginKind::NamedConstant, static_cast<uint32_t>(k - named_constants().data()), 0, 0};
    switch (k->kind) {
      case NamedConstKind::Color:
        r.kind = ValueKind::Color;
        r.constant = ExprConst::of_color(k->color);
        break;
      case NamedConstKind::Number:
        r.kind = ValueKind::Number;
        r.constant = ExprConst::of_number(k->number);
        break;
      case NamedConstKind::Option:
        r.kind = ValueKind::OptionName;
        r.sub = k->option_group;
        r.constant = ExprConst::of_option(k->option_value);
        break;
    }
    return r;
  }
  // 9. Groups, 10. functions, 11. unknown.
  if (is_group_name(x)) {
    report("E019", at,
           quoted(x) + " is a group of values; use a field, e.g. " + x + "." + std::string(group_field_example(x)));
    return ExprInfo::error();
  }
  if (builtin_by_name(x) || def_slots_.count(x)) {
    report("E019", at, quoted(x) + " is a function; call it: " + x + "(...)");
    return ExprInfo::error();
  }
  report_unknown_name(at, x, false);
  return ExprInfo::error();
}

void Typer::warn_shadowed_builtin(const std::string& x, Span at) {
  if (!reporting_) return;
  // Option names don't count as shadowed, since reusing one as a variable gives no warning. Bar
  // values, colours and numbers do.
  bool shadows = builtin_var_lookup(x) != nullptr;
  if (const NamedConst* k = named_const_lookup(x); k && k->kind != NamedConstKind::Option) shadows = true;
  if (!shadows) return;
  // Side words get their own advice because the value stays reachable through the side. prefix:
  // type_member resolves side.buy without looking at variables first.
  if (side_constant_value(x))
    report("W021", at, quoted(x) + " now means your variable in this script; write side." + x + " for the side",
           Severity::Warning);
  else
    report("W021", at,
           quoted(x) + " now means your variable in this script; rename it to keep the built-in " + quoted(x),
           Severity::Warning);
}

// Records that variable v now holds a value of x's kind.
void Typer::merge_var_kind(uint32_t v, const ExprInfo& x, Span at, bool definition) {
  // Computes the new kind, sub and unit in k, s and u first and writes them back at the end, so
  // that the old values can still be compared and quoted in messages. A kind that can't be
  // reconciled becomes Unknown, which later merges accept silently instead of reporting again.
  ScriptVar& var = cs_.vars[v];
  ValueKind k = var.kind;
  uint8_t s = var.sub;
  auto conflict = [&] {
    // Only the first conflict is saved. A second one would otherwise overwrite the last good type
    // with the Unknown that the first one left behind.
    if (!var.before_conflict) var.before_conflict = ElementType{var.kind, var.sub, var.unit};
    k = ValueKind::Unknown;
    s = 0;
  };
  auto cannot_hold = [&] {
    report("E019", at, quoted(var.name) + " cannot hold " + std::string(describe(x)));
    conflict();
  };
  ExprInfo cur = ExprInfo::of(var.kind, 0);
  cur.sub = var.sub;
  bool same = var.kind == x.kind && (!sub_matters(x.kind) || var.sub == x.sub);
  if (same) {
    // Matching kinds aren't enough: a list of several values, an option name or nothing can't be
    // stored in a variable even when the variable already has that kind.
    if (x.kind == ValueKind::Several || x.kind == ValueKind::OptionName || x.kind == ValueKind::Nothing) cannot_hold();
  } else if (var.kind == ValueKind::Unknown || x.kind == ValueKind::Unknown) {
    k = ValueKind::Unknown;
    s = 0;
  } else if (var.kind == ValueKind::Na) {
    if (x.kind == ValueKind::Several || x.kind == ValueKind::OptionName || x.kind == ValueKind::Nothing) {
      cannot_hold();
    } else {
      // A variable that has held nothing but na takes the first real kind it meets. After x = na,
      // then x = 5, x is a number; assigning na later leaves it a number.
      k = x.kind;
      s = x.sub;
    }
  } else if (x.kind == ValueKind::Na) {
    // keeps its kind
  } else if ((var.kind == ValueKind::Number && x.kind == ValueKind::Bool) ||
             (var.kind == ValueKind::Bool && x.kind == ValueKind::Number)) {
    // Numbers and bools mix into a number, in either order: x = 1 followed by x = close > open
    // leaves x a number.
    k = ValueKind::Number;
    s = 0;
  } else {
    report("E019", at,
           quoted(var.name) + " holds " + std::string(describe(cur)) + " but this gives it " +
               std::string(describe(x)) + "; use a different name");
    conflict();
  }
  Unit u = var.unit;
  // An unknown unit gives way to a known one, and two different known units cancel to None. Price
  // merged with Unknown stays Price, while Price merged with None becomes None.
  if (u != x.unit) u = u == Unit::Unknown ? x.unit : x.unit == Unit::Unknown ? u : Unit::None;
  // Expressions already typed from this variable used its old type, so a difference calls for
  // another pass, but only if something has read it. The sub is compared only for kinds where it
  // carries meaning.
  bool differs = k != var.kind || (sub_matters(k) && s != var.sub) || u != var.unit;
  // A conflict is undone at the next pass's start, so it asks for no pass.
  if (differs && var.read && !var.before_conflict) changed_ = true;
  var.kind = k;
  var.sub = s;
  var.unit = u;
  // A defining assignment hands over its level and constant, so a name given a constant can be
  // used as one. Any other assignment, and any assignment to a keep variable, makes the value per
  // bar and drops the constant, since the value may then change between bars.
  if (definition && var.scope_kind != ScopeKind::Keep) {
    var.level = x.level;
    var.constant = x.constant;
  } else {
    var.level = kLevelPerBar;
    var.constant.reset();
  }
}

// The refusals run first and return before anything is declared, so a rejected name leaves no
// variable behind. After that the scope decides: def local, event-block local or keep variable,
// and last the bar body.
void Typer::declare_name(const CheckContext& c, const std::string& x, Span at, const ExprInfo& v, bool definition,
                         std::optional<ExprId> value) {
  auto keep = keep_vars_.find(x);
  if (v.kind == ValueKind::Item && keep != keep_vars_.end()) {
    report("E019", at,
           quoted(x) + " is a keep variable; name the loop's item (" + std::string(describe(v)) + ") differently");
    return;
  }
  if (const auto& rec = record_name(c); rec && *rec == x) {
    report("E022", at, quoted(x) + " is this block's record; choose another name");
    return;
  }
  // A def may use an input's name for a local of its own; the bar body and event blocks may not.
  if (cs_.input_slots.count(x) && c.local != LocalScope::Def) {
    report("E022", at, quoted(x) + " is an input; inputs cannot be changed (use another name)");
    return;
  }
  // Only a definition stores its value expression; other assignments leave the earlier definition
  // in place.
  auto record_definition = [&](uint32_t var) {
    if (definition) cs_.vars[var].definition = value;
  };
  if (c.local == LocalScope::Def) {
    // A def can't assign to a script variable's name even as a local, so a def body has no way to
    // change the caller's variables.
    if (keep != keep_vars_.end() || top_assigned_.count(x)) {
      report("E022", at, "a def cannot change " + quoted(x) + " of the script; return the value instead");
      return;
    }
    uint32_t var = declare_var(ScopeKind::DefInstance, c.local_index, x, at);
    merge_var_kind(var, v, at, definition);
    record_definition(var);
    assigned_[var] = true;
    return;
  }
  if (c.local == LocalScope::EventBlock) {
    if (keep != keep_vars_.end()) {
      cs_.vars[keep->second].changed_in_block = true;
      // Passing false here, and for keep variables in the bar body below, means a keep variable
      // never takes over an assigned value's constant.
      merge_var_kind(keep->second, v, at, false);
      return;
    }
    if (top_assigned_.count(x)) {
      Diagnostic* d = report("E006", at,
                             quoted(x) +
                                 " belongs to the bar body; to change it in an event block, declare it with keep at "
                                 "the top and change it only in event blocks");
      // report may return null, so the note is added only when there is a diagnostic to hold it.
      if (d) d->note = "Event-block locals need a name the bar body does not use.";
      return;
    }
    // Every assignment of an event block's local warns, not only the first: each
    // one hides the built-in for the reads that follow it in the block.
    uint32_t var = declare_var(ScopeKind::Block, c.local_index, x, at);
    merge_var_kind(var, v, at, definition);
    record_definition(var);
    assigned_[var] = true;
    warn_shadowed_builtin(x, at);
    return;
  }
  if (keep != keep_vars_.end()) {
    cs_.vars[keep->second].changed_per_bar = true;
    merge_var_kind(keep->second, v, at, false);
    return;
  }
  // The size is taken before declare_var so that growth shows the variable is new. Together with
  // assigned_ this limits the bar body to one warning, at the first assignment; the check must
  // therefore come before assigned_ is set below.
  size_t before = cs_.vars.size();
  uint32_t var = declare_var(ScopeKind::Bar, 0, x, at);
  if (cs_.vars.size() != before || !assigned_[var]) warn_shadowed_builtin(x, at);
  merge_var_kind(var, v, at, definition);
  record_definition(var);
  assigned_[var] = true;
  cs_.vars[var].changed_per_bar = true;
}

// Locals of an event block that nothing reads are lost when the block ends;
// the usual intent is a keep variable.
void Typer::warn_unread_block_vars(uint32_t block) {
  // Relies on the read flags, so it is only meaningful once the whole block has been checked;
  // called earlier, it would report locals that are read further down.
  if (!reporting_) return;
  for (const ScriptVar& v : cs_.vars) {
    if (v.scope_kind != ScopeKind::Block || v.scope_id != block || v.read) continue;
    // The suggested keep line goes at the start of the line after the header. If the header ends
    // at offset 20 and the newline is at 20, the insertion point is 21. Start and end of the edit
    // are equal, so it inserts without replacing text.
    uint32_t from = tree_.header ? tree_.header->span.end : 0;
    size_t lf = text_.find('\n', from);
    uint32_t at = lf == std::string_view::npos ? static_cast<uint32_t>(text_.size()) : static_cast<uint32_t>(lf + 1);
    Diagnostic* d =
        report("W103", v.name_span,
               quoted(v.name) + " is set here but forgotten when this block ends; declare it with keep at the top",
               Severity::Warning);
    if (d)
      d->fixes.push_back(FixIt{"Declare keep " + v.name + " = na", {TextEdit{"keep " + v.name + " = na\n", at, at}}});
  }
}

// Each call of a def checks its body again in a scope of its own, with the
// parameters bound to this call's arguments.
ExprInfo Typer::check_def_call(const CheckContext& c, ExprId id, const Expr& e, uint32_t d) {
  // Works in order: bind the arguments, refuse recursion and oversized expansions, open a new
  // scope, check the body there, then merge its returns into the call's type. Argument types are
  // read with got, so the arguments must have been checked before this runs.
  const ScriptDef& def = cs_.defs[d];
  const Stmt& ds = tree_.body[def.stmt];
  std::vector<std::string_view> names;
  uint32_t required = 0;
  bool defaults_started = false;
  for (const Param& p : ds.params) {
    names.push_back(p.name);
    defaults_started = defaults_started || p.default_value.has_value();
    // Counts the parameters before the first default: for (a, b, c = 3) the result is 2.
    if (!defaults_started) required++;
  }
  // In passes that don't report, binding errors go to this throwaway sink; otherwise the same
  // mistake would be listed again for each pass.
  DiagSink quiet;
  BoundArgs bound =
      bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, def.name, e.span, ParamList{names, required}, e.args);
  if (!bound.ok) return ExprInfo::error();
  for (size_t i = 0; i < bound.slots.size(); i++) {
    if (!bound.slots[i].given) continue;
    const ExprInfo& a = got(bound.slots[i].value);
    if (a.kind == ValueKind::Item) {
      report("E019", tree_.exprs[bound.slots[i].value].span,
             std::string(describe(a)) + " cannot be passed to a def; pass its fields");
      return ExprInfo::error();
    }
  }
  // expanding_ holds the defs whose bodies are being checked right now. If f calls g and g calls
  // f, it contains f and g when f is met again, and the call is refused before a new scope is
  // opened.
  if (std::find(expanding_.begin(), expanding_.end(), d) != expanding_.end()) {
    report("E008", e.span,
           quoted(def.name) + " calls itself (directly or through other defs); recursion is not allowed");
    return ExprInfo::error();
  }
  const BodyInfo& caller = cs_.body_infos[c.body];
  if (caller.depth + 1 > kMaxDefDepth) {
    report_limit_once("defdepth", e.span, "defs call each other too deeply (limit 64)");
    return ExprInfo::error();
  }
  const Span def_span = ds.span;
  const uint64_t length = def_span.end - def_span.start;
  // Each call pays the def's full source length again, nested calls included: a def of 200 bytes
  // called three times costs 600. This bounds scripts whose defs multiply each other's calls,
  // which the depth limit alone would let through.
  if (cs_.body_infos.size() > kMaxScopes || expansion_size_ + length > kMaxExpansionBytes) {
    report_limit_once("instances", e.span,
                      "this script is too large after expanding its defs; call big defs fewer times");
    return ExprInfo::error();
  }
  expansion_size_ += length;
  // This is the index the push_back below will give the new scope, so nothing may be added to
  // body_infos in between.
  const uint32_t scope = static_cast<uint32_t>(cs_.body_infos.size());
  {
    BodyInfo inst;
    inst.first = def.expr_start;
    // One slot for each expression in the def's range, all starting as errors. With expr_start 40
    // and expr_end 52 there are 12 slots, and first = 40 maps expression ids onto them.
    inst.info.assign(def.expr_end > def.expr_start ? def.expr_end - def.expr_start : 0, ExprInfo::error());
    inst.parent = c.body;
    // An expansion met while a def is checked where it is written is checked
    // like any other, but nothing is lowered from it.
    inst.def = c.def_definition ? -1 : static_cast<int32_t>(d);
    inst.depth = caller.depth + 1;
    // Growing body_infos can move its elements, so the caller reference must not be used after
    // this point. Checking the body may add further scopes, which is why the code below looks the
    // scope up by index again.
    cs_.body_infos.push_back(std::move(inst));
  }
  // The body starts from the caller's context but gets its own locals, and loses the caller's
  // event record and its permission for percent values.
  CheckContext body = c;
  body.body = scope;
  body.local = LocalScope::Def;
  body.local_index = scope;
  body.scope_key = static_cast<uint32_t>(def.stmt);
  body.in_def = true;
  body.on_record = -1;
  // Nested expansions keep the span of the outermost call, the place in the script where the chain
  // began.
  if (!body.outer_def_call) body.outer_def_call = e.span;
  // Once set, the flag is handed down: a def called from a loop passes it to the defs it calls in
  // turn.
  body.loop_call = c.loop_call || c.loops != 0;
  body.percent_allowed = false;
  std::vector<uint32_t> params;
  for (size_t i = 0; i < ds.params.size(); i++) {
    const Param& p = ds.params[i];
    ExprInfo v;
    if (i < bound.slots.size() && bound.slots[i].given) {
      v = got(bound.slots[i].value);
    } else if (p.default_value) {
      // A default is checked in the new scope, with the body's context instead of the caller's.
      // One of Unknown kind isn't reported as non-constant.
      v = check_expr(body, *p.default_value);
      if (v.level != kLevelConstant && v.kind != ValueKind::Unknown)
        report("E012", tree_.exprs[*p.default_value].span, "a parameter's default is a constant");
    }
    params.push_back(declare_param(scope, p, v));
  }
  cs_.body_infos[scope].params = params;
  if (c.def_definition) definition_params_[scope] = params;
  expanding_.push_back(d);
  // returns_ is a stack with one entry for each def being expanded, so nested calls keep their
  // returns apart. The pushes here and the pops after the body must stay paired.
  returns_.emplace_back();
  if (ds.def_inline) {
    ExprInfo v = check_expr(body, ds.value);
    returns_.back().push_back(Return{shape_of({v}), ds.span});
  } else {
    for (const Stmt& st : ds.body) check_stmt(body, st);
  }
  std::vector<Return> rets = std::move(returns_.back());
  returns_.pop_back();
  expanding_.pop_back();
  merge_returns(def.name, scope, rets);
  BodyInfo& inst = cs_.body_infos[scope];
  // State and drawing spread to the enclosing scope, so a def that merely calls a stateful def
  // counts as stateful itself. The body must be fully checked before the flags are read.
  if (BodyInfo* up = flag_scope(c)) {
    up->uses_state = up->uses_state || inst.uses_state;
    up->draws_or_trades = up->draws_or_trades || inst.draws_or_trades;
  }
  // Reported, and the call is checked on: its state hint, plan and value stand as for any call.
  if (inst.draws_or_trades && c.in_conditional)
    report("E022", e.span,
           quoted(def.name) +
               " draws or trades, so it cannot be used inside ? : / and / or; call it on its own line or in an if");
  // Inside where, state is an error; in a branch outside defs it is only a hint. h001_ remembers
  // the call's id so that the hint appears once.
  if (inst.uses_state) {
    if (c.in_where)
      report("E007", e.span,
             quoted(def.name) + " keeps state per call and cannot be used in `where`; compute it inside the block");
    else if (c.branches != 0 && !c.in_def && reporting_ && h001_.insert(id).second)
      report("H001", e.span,
             quoted(def.name) +
                 " keeps state (it uses stateful functions); inside `if` they still see every bar (the call gets na "
                 "when this branch does not run). Move it above the `if` to make that clear.",
             Severity::Hint);
  }
  if (!c.def_definition) {
    CallPlan plan;
    plan.kind = CallPlan::Kind::Def;
    plan.index = scope;
    // Arguments are stored in parameter order, with kNoArg where the call left one out.
    for (const ArgSlot& a : bound.slots) plan.args.push_back(a.given ? a.value : kNoArg);
    plan.extra = bound.extra;
    // The key joins the calling scope with the expression id. The same call inside a def is
    // checked once per expansion of that def, and each expansion needs a plan pointing to its own
    // scope.
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
  }
  const std::vector<ElementType>& shape = cs_.body_infos[scope].shape;
  ExprInfo x;
  x.level = kLevelPerBar;
  x.origin = ValueOrigin{OriginKind::Computed, scope, 0, 0};
  if (!cs_.body_infos[scope].returns) {
    x.kind = ValueKind::Nothing;
    x.unit = Unit::None;
  } else if (shape.size() == 1) {
    // A def that returns nothing but na is typed as a number.
    x.kind = shape[0].kind == ValueKind::Na ? ValueKind::Number : shape[0].kind;
    x.sub = shape[0].sub;
    x.unit = shape[0].unit;
    // An inline def without state can keep a level below per bar, along with its constant, so such
    // a call can serve where a fixed value is required. The type of ds.value has to be read now,
    // before another expansion of the same def checks that expression again.
    if (ds.def_inline && !inst.uses_state) {
      const ExprInfo& v = got(ds.value);
      if (v.level <= kLevelPerScript) {
        x.level = v.level;
        x.constant = v.constant;
      }
    }
  } else {
    x.kind = ValueKind::Several;
    x.sub = static_cast<uint8_t>(shape.size() & 0xFF);
    x.elements = shape;
  }
  return x;
}

std::vector<ElementType> Typer::shape_of(const std::vector<ExprInfo>& values) {
  std::vector<ElementType> out;
  // A lone value that is itself several values is unpacked: returning a call that gives two values
  // counts as two, not one.
  if (values.size() == 1 && values[0].kind == ValueKind::Several) return values[0].elements;
  for (const ExprInfo& v : values) out.push_back(ElementType{v.kind, v.sub, v.unit});
  return out;
}

void Typer::merge_returns(const std::string& def, uint32_t scope, const std::vector<Return>& rets) {
  BodyInfo& inst = cs_.body_infos[scope];
  for (const Return& r : rets) {
    // A return without values adds no shape. If no return has one, inst.returns stays false and
    // the call is typed as Nothing.
    if (r.shape.empty()) continue;
    if (!inst.returns) {
      // The first return with values sets the shape. Later ones must match its count and can only
      // widen its kinds: 1 in one return and a bool in another give a number, and na takes the
      // other return's kind.
      inst.returns = true;
      inst.shape = r.shape;
      continue;
    }
    if (r.shape.size() != inst.shape.size()) {
      report("E019", r.span,
             quoted(def) + " returns " + core::count_text(r.shape.size(), "value") + " here but " +
                 std::to_string(inst.shape.size()) + " elsewhere");
      continue;
    }
    for (size_t i = 0; i < r.shape.size(); i++) {
      ElementType& f = inst.shape[i];
      const ElementType& n = r.shape[i];
      const bool same = f.kind == n.kind && (!sub_matters(f.kind) || f.sub == n.sub);
      if (same) {
      } else if (f.kind == ValueKind::Unknown || n.kind == ValueKind::Unknown) {
        f.kind = ValueKind::Unknown;
      } else if (f.kind == ValueKind::Na) {
        f.kind = n.kind;
        f.sub = n.sub;
      } else if (n.kind == ValueKind::Na) {
      } else if (is_numberish(f.kind) && is_numberish(n.kind)) {
        f.kind = ValueKind::Number;
      } else {
        report("E019", r.span,
               quoted(def) + " returns " + std::string(kind_name(n.kind, n.sub)) + " here but " +
                   std::string(kind_name(f.kind, f.sub)) + " elsewhere");
      }
      // Same rule as in merge_var_kind: unknown yields to known, and two different known units
      // become None.
      if (f.unit != n.unit) f.unit = f.unit == Unit::Unknown ? n.unit : n.unit == Unit::Unknown ? f.unit : Unit::None;
    }
  }
}

// a.b: an event field, a group member, a side word, a field of a loop's
// record or of a zone handle; anything else has no fields.
ExprInfo Typer::type_member(const CheckContext& c, ExprId id, const Expr& e) {
  // The order decides what a name before the dot means: the event record first, then side, then a
  // built-in group unless a variable has taken its name, and last a value held in a name.
  const Expr& obj = tree_.exprs[e.a];
  if (obj.kind != ExprKind::Name) {
    // An object of Unknown kind gets no message here, which keeps one mistake from being reported
    // twice.
    if (got(e.a).kind != ValueKind::Unknown)
      report("E019", e.span, "only records and groups like session. have fields");
    return ExprInfo::error();
  }
  const std::string& ns = obj.name;
  // The record of the `on` block.
  if (const auto& rec = record_name(c); rec && *rec == ns) {
    const ScriptHandler& h = cs_.blocks.handlers[static_cast<size_t>(c.on_record)];
    if (!h.event) return ExprInfo::error();
    const FieldSpec* f = event_field(h.event->record, e.name);
    if (!f) {
      std::vector<std::string_view> names;
      for (const FieldSpec& r : record_fields(h.event->record)) names.push_back(r.name);
      report("E020", e.name_span,
             quoted(ns) + " has no field " + quoted(e.name) + "." + did_you_mean(nearest_name(e.name, names, 2)) +
                 " Fields: " + joined(names));
      return ExprInfo::error();
    }
    // Tag fields read as text whatever their declared type; types other than bool and text read as
    // numbers.
    ValueKind k = f->type == FieldType::Bool                                ? ValueKind::Bool
                  : f->type == FieldType::Text || f->form == FieldForm::Tag ? ValueKind::Text
                                                                            : ValueKind::Number;
    ExprInfo x = ExprInfo::of(k, kLevelPerBar, static_cast<Unit>(f->unit));
    if (f->form == FieldForm::Tag)
      x.origin = ValueOrigin{OriginKind::OrderTag, f->slot, 0, 0};
    else
      x.origin = ValueOrigin{OriginKind::EventField, f->slot, f->form == FieldForm::Test ? 1u : 0u,
                             static_cast<double>(f->compare)};
    return x;
  }
  if (ns == "side") {
    if (auto v = side_constant_value(e.name)) {
      ExprInfo x = ExprInfo::of(ValueKind::Number, kLevelConstant);
      x.constant = ExprConst::of_number(*v);
      x.origin = ValueOrigin{OriginKind::NamedConstant, 0, 0, 0};
      if (const NamedConst* k = named_const_lookup(e.name))
        x.origin.index = static_cast<uint32_t>(k - named_constants().data());
      return x;
    }
    report("E020", e.name_span, "sides are side.buy, side.sell, side.bid, side.ask, side.both");
    return ExprInfo::error();
  }
  if (is_group_name(ns) && !local_or_script_var(c, ns)) {
    const std::string full = ns + "." + e.name;
    if (const BuiltinVar* row = builtin_var_lookup(full)) return bar_value_info(*row, e.span);
    if (builtin_by_name(full)) {
      report("E019", e.span, quoted(full) + " is a function; call it: " + full + "(...)");
      return ExprInfo::error();
    }
    // The member list serves only the message, so silent passes skip scanning both tables. Names
    // are compared without the group prefix, which is put back for the suggestion.
    if (reporting_) {
      const std::string prefix = ns + ".";
      std::vector<std::string_view> members;
      for (const BuiltinVar& v : builtin_vars())
        if (v.name.starts_with(prefix)) members.push_back(v.name.substr(prefix.size()));
      for (const BuiltinSpec& b : builtin_table())
        if (b.name.starts_with(prefix)) members.push_back(b.name.substr(prefix.size()));
      auto near = nearest_name(e.name, members, 2);
      report("E020", e.name_span,
             quoted(ns) + " has no " + quoted(e.name) + "." +
                 (near ? " Did you mean " + quoted(prefix + std::string(*near)) + "?" : std::string()));
    }
    return ExprInfo::error();
  }
  // A value held in a name: a loop's record, a zone handle, or nothing with fields.
  ExprInfo x = resolve_name(c, ns, obj.span, true, false, e.a);
  // The object was resolved here directly, so its type is stored by hand for later lookups of that
  // expression.
  results_[e.a] = x;
  if (x.kind == ValueKind::Unknown) return ExprInfo::error();
  // The origin's index points into cs_.vars only when the origin is a variable, so this must be
  // tested before the index is used.
  const bool held = x.origin.kind == OriginKind::Variable;
  if (x.kind == ValueKind::Item && held) {
    const ScriptVar& v = cs_.vars[x.origin.index];
    // An item belongs to its loop in the bar body, so on and every blocks can't read its fields.
    if (v.scope_kind == ScopeKind::Bar && (c.block == BlockKind::On || c.block == BlockKind::Every)) {
      report("E019", e.name_span, quoted(ns) + " is an item of a loop in the bar body; use it inside that loop");
      return ExprInfo::error();
    }
    std::span<const ItemField> fields = x.sub == 0   ? std::span<const ItemField>(kRowFields)
                                        : x.sub == 1 ? std::span<const ItemField>(kRunFields)
                                                     : std::span<const ItemField>();
    for (const ItemField& f : fields)
      if (f.name == e.name) return ExprInfo::of(f.kind, kLevelPerBar, f.unit);
    std::vector<std::string_view> names;
    for (const ItemField& f : fields) names.push_back(f.name);
    report("E020", e.name_span,
           quoted(ns) + " (" + std::string(describe(x)) + ") has no field " + quoted(e.name) + "." +
               did_you_mean(nearest_name(e.name, names, 2)) + " Fields: " + joined(names));
    return ExprInfo::error();
  }
  if (x.kind == ValueKind::ZoneHandle) {
    if (!held) return ExprInfo::error();
    // The order of these names matters: the first three are bools, the first four set
    // reads_zone_state, and the position is stored in the origin. Reading lo, at position 4, sets
    // reads_zone_fields alone.
    static constexpr std::string_view kZoneFields[] = {"active", "touched", "crossed", "price", "lo", "hi"};
    for (size_t i = 0; i < std::size(kZoneFields); i++)
      if (kZoneFields[i] == e.name) {
        cs_.reads_zone_fields = true;
        if (i < 4) cs_.reads_zone_state = true;  // active, touched, crossed, price come from the host
        ExprInfo r = i < 3 ? ExprInfo::of(ValueKind::Bool, kLevelPerBar)
                           : ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Price);
        r.origin = ValueOrigin{OriginKind::Computed, static_cast<uint32_t>(i), x.origin.index, 0};
        return r;
      }
    std::vector<std::string_view> names(std::begin(kZoneFields), std::end(kZoneFields));
    report("E020", e.name_span,
           "a zone handle has no " + quoted(e.name) + "." + did_you_mean(nearest_name(e.name, names, 2)) +
               " Fields: " + joined(names));
    return ExprInfo::error();
  }
  (void)id;
  report("E019", e.span, quoted(ns) + " is " + std::string(describe(x)) + "; it has no fields");
  return ExprInfo::error();
}

// Tells type_member whether a variable hides a group name. Only variables already assigned count,
// so the group stays readable above the assignment that takes over its name.
std::optional<uint32_t> Typer::local_or_script_var(const CheckContext& c, const std::string& x) const {
  if (c.local == LocalScope::Def) {
    if (auto v = find_var(ScopeKind::DefInstance, c.local_index, x); v && assigned_[*v]) return v;
  } else if (c.local == LocalScope::EventBlock) {
    if (auto v = find_var(ScopeKind::Block, c.local_index, x); v && assigned_[*v]) return v;
  }
  if (auto v = find_var(ScopeKind::Bar, 0, x); v && assigned_[*v]) return v;
  return std::nullopt;
}

}  // namespace qx::script::sema_detail
