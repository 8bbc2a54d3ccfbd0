// The typer's expressions: literals, arithmetic, comparisons, conditions, history
// indexes, calls resolved to defs or builtins, and the value builtins folded.
#include "script/sema/typer.hpp"

#include "core/helpers.hpp"
#include "core/trim.hpp"

namespace qx::script::sema_detail {

// Types an expression tree with an explicit stack in place of recursion, so deep nesting does not
// use up the call stack. Each frame is met twice: first it pushes its children, later it is popped
// and typed from their results. `base` lets a check inside type_node call this function again, as
// check_event_call does: the inner loop stops at its own starting height and leaves the outer
// frames alone.
ExprInfo Typer::check_expr(const CheckContext& ctx, ExprId root) {
  const size_t base = stack_.size();
  stack_.push_back({root, ctx, false});
  while (stack_.size() > base) {
    if (!stack_.back().expanded) {
      Frame& top = stack_.back();
      top.expanded = true;
      // The text of mark(cond, "text") is built only when the condition holds, so it counts as
      // standing in a branch. The probe is the first unnamed argument: if that is itself text,
      // there is no condition and nothing is raised. It is read at this point, when earlier
      // siblings already have their results.
      if (top.raise || (top.probe != kNoArg && got(top.probe).kind != ValueKind::Text)) top.ctx.branches++;
      // A copy is needed because push_children grows `stack_`, which may move its frames and leave
      // `top` dangling.
      const Frame f = top;
      push_children(f);
      continue;
    }
    const Frame f = stack_.back();
    stack_.pop_back();
    // The frame is popped before typing, so a nested check_expr starts from a clean height.
    results_[f.id] = type_node(f.ctx, f.id);
    // `results_` has one place per expression id and is overwritten when the same expression is
    // typed again. The copy kept per body preserves what was found for that body.
    if (!f.ctx.def_definition && f.ctx.body < cs_.body_infos.size()) {
      BodyInfo& b = cs_.body_infos[f.ctx.body];
      // The first comparison must come before the subtraction, which would wrap round for an id
      // below `b.first`.
      if (f.id >= b.first && f.id - b.first < b.info.size()) b.info[f.id - b.first] = results_[f.id];
    }
  }
  return results_[root];
}

// Children are pushed last-first so they are typed in source order, each
// with the context its parent gives it.
void Typer::push_children(const Frame& f) {
  const Expr& e = tree_.exprs[f.id];
  std::vector<std::pair<ExprId, CheckContext>> kids;
  std::vector<std::pair<ExprId, bool>> conditional_text;  // per kid: its probe, or always raised
  // The context for operands that may not be evaluated at run time. Children copy their parent's
  // context, so the mark reaches everything nested below.
  CheckContext cond = f.ctx;
  cond.in_conditional = true;
  switch (e.kind) {
    case ExprKind::And:
    case ExprKind::Or:
      // The first operand of and/or is evaluated in any case and keeps the plain context; the
      // later ones may be skipped. In the same way the condition of ? : is plain and its two
      // branches are not.
      for (size_t i = 0; i < e.list.size(); i++) kids.emplace_back(e.list[i], i == 0 ? f.ctx : cond);
      break;
    case ExprKind::Cond:
      kids.emplace_back(e.a, f.ctx);
      kids.emplace_back(e.b, cond);
      kids.emplace_back(e.c, cond);
      break;
    case ExprKind::Call: {
      const Expr& callee = tree_.exprs[e.a];
      // A plain or dotted name is looked up by type_call and is not typed as a value. Any other
      // callee is, and it takes an entry in `conditional_text` too, so that list and `kids` keep
      // matching positions.
      if (callee.kind != ExprKind::Name && callee.kind != ExprKind::Member) {
        kids.emplace_back(e.a, f.ctx);
        conditional_text.emplace_back(kNoArg, false);
      }
      // The calendar reads take bare words (bar, time, known, high ...)
      // that only their own check understands.
      if (callee.kind == ExprKind::Member && tree_.exprs[callee.a].kind == ExprKind::Name)
        if (const BuiltinSpec* b = builtin_by_member(tree_.exprs[callee.a].name, callee.name);
            b && b->kind == BuiltinKind::ContextRead && (b->name == "event.at" || b->name == "events.next"))
          break;
      // Percent may be allowed in three ways: by the function's name, by the name of a parameter
      // reached by position, or by the name written at the argument.
      bool percent_call = callee.kind == ExprKind::Name && allows_percent(callee.name);
      // Order calls take brackets by position too (risk_size(50, 1 percent)).
      const BuiltinSpec* order = callee.kind == ExprKind::Name ? builtin_by_name(callee.name) : nullptr;
      ParamList order_params =
          order && order->kind == BuiltinKind::OrderCall ? builtin_params(order->name) : ParamList{};
      size_t position = 0;
      bool named_seen = false;
      // mark(cond, "text") and alert(cond, "text"): which argument is the text
      // that is built only when the condition holds.
      const BuiltinSpec* out = callee.kind == ExprKind::Name ? builtin_by_name(callee.name) : nullptr;
      const bool conditional =
          out && out->kind == BuiltinKind::OutputCall && (out->name == "mark" || out->name == "alert");
      std::optional<ExprId> first_plain;
      bool named_cond = false, named_text = false;
      for (const CallArg& a : e.args) {
        if (!a.name && !first_plain) first_plain = a.value;
        named_cond = named_cond || (a.name && *a.name == "cond");
        named_text = named_text || (a.name && *a.name == "text");
      }
      size_t plain_seen = 0;
      for (const CallArg& a : e.args) {
        std::pair<ExprId, bool> text_rule{kNoArg, false};
        if (conditional && !a.name) plain_seen++;
        // There are two ways to reach the text. With a named condition the text is certainly
        // conditional and is raised outright. Otherwise the first unnamed argument has to be
        // probed, because whether it is a condition or the text itself depends on its kind.
        if (conditional && a.name && *a.name == "text") {
          text_rule = named_cond ? std::pair{kNoArg, true} : std::pair{first_plain.value_or(kNoArg), false};
        } else if (conditional && !a.name && plain_seen == 2 && !named_text && !named_cond) {
          text_rule = {*first_plain, false};
        }
        conditional_text.push_back(text_rule);
        CheckContext ac = f.ctx;
        // Set before the positional test, so once a named argument has appeared no later one is
        // matched to a parameter by its position.
        named_seen = named_seen || a.name.has_value();
        const bool bracket_here =
            !named_seen && position < order_params.names.size() && allows_percent(order_params.names[position]);
        if (!a.name) position++;
        // The permission is assigned, not added to the inherited one. A call nested in a stop_loss
        // argument therefore does not pass it on to its own arguments unless its names allow it
        // too.
        ac.percent_allowed = percent_call || bracket_here || (a.name && allows_percent(*a.name));
        kids.emplace_back(a.value, ac);
      }
      break;
    }
    case ExprKind::Member:
      // A name before the dot is a group, a record or a loop item; the
      // member check reads it itself.
      if (tree_.exprs[e.a].kind != ExprKind::Name) kids.emplace_back(e.a, f.ctx);
      break;
    default:
      for_each_child(e, [&](ExprId c) { kids.emplace_back(c, f.ctx); });
      break;
  }
  // Walking backwards puts the first child on top of the stack. Kinds of nodes that fill no
  // `conditional_text` fall back to a rule that raises nothing.
  for (size_t i = kids.size(); i-- > 0;) {
    const auto [probe, raise] = i < conditional_text.size() ? conditional_text[i] : std::pair{kNoArg, false};
    stack_.push_back({kids[i].first, kids[i].second, false, probe, raise});
  }
}

// Types one node from the finished results of its children. Names before a dot and the arguments
// of the calendar reads were not pushed, so the member and event checks have to deal with those
// themselves.
ExprInfo Typer::type_node(const CheckContext& c, ExprId id) {
  const Expr& e = tree_.exprs[id];
  switch (e.kind) {
    case ExprKind::Number: {
      // A literal too large for a number was reported by the lexer.
      if (!std::isfinite(e.number)) return ExprInfo::error();
      ExprInfo x = ExprInfo::of(ValueKind::Number, kLevelConstant);
      x.constant = ExprConst::of_number(e.number);
      return x;
    }
    case ExprKind::Duration: {
      ExprInfo x = ExprInfo::of(ValueKind::Number, kLevelConstant, Unit::Duration);
      x.constant = ExprConst::of_number(e.number);
      return x;
    }
    case ExprKind::Color: {
      ExprInfo x = ExprInfo::of(ValueKind::Color, kLevelConstant);
      x.constant = ExprConst::of_color(e.color);
      return x;
    }
    case ExprKind::Bool: {
      ExprInfo x = ExprInfo::of(ValueKind::Bool, kLevelConstant);
      x.constant = ExprConst::of_bool(e.boolean);
      return x;
    }
    case ExprKind::Na:
      // The unknown unit lets `na` join with a value of any unit: in c ? price : na the result
      // keeps the unit of the price.
      return ExprInfo::of(ValueKind::Na, kLevelConstant, Unit::Unknown);
    case ExprKind::Text:
      return type_text(e);
    case ExprKind::Name:
      return resolve_name(c, e.name, e.span, true, false, id);
    case ExprKind::Arith:
      return type_arith(e);
    case ExprKind::Compare:
      return type_compare(c, e);
    case ExprKind::And:
    case ExprKind::Or:
      return type_logic(e);
    case ExprKind::Not: {
      const ExprInfo& a = got(e.a);
      check_condition(a, e.a);
      ExprInfo x = ExprInfo::of(ValueKind::Bool, a.level);
      // Folding is limited to true/false constants; for others the level is still taken over, but
      // no value is recorded.
      if (a.constant && a.constant->kind == ExprConst::Kind::Bool)
        x.constant = ExprConst::of_bool(a.constant->number == 0);
      return x;
    }
    case ExprKind::Neg:
    case ExprKind::Pos: {
      const ExprInfo& a = got(e.a);
      if (!expect_number("`-`", a, e.a) || a.kind == ValueKind::Unknown) return ExprInfo::error();
      // The sign does not touch the unit: minus a distance is still a distance.
      ExprInfo x = ExprInfo::of(ValueKind::Number, a.level, a.unit);
      if (a.constant)
        if (auto n = a.constant->as_number()) x.constant = ExprConst::of_number(e.kind == ExprKind::Neg ? -*n : *n);
      return x;
    }
    case ExprKind::Pow: {
      const ExprInfo& a = got(e.a);
      const ExprInfo& b = got(e.b);
      expect_number("`**`", a, e.a);
      expect_number("`**`", b, e.b);
      // A power has no unit and its level is at least per-script. So 2 ** 3 is not a constant
      // here, and is refused where one is required, such as a plot's width.
      return ExprInfo::of(ValueKind::Number, std::max<uint8_t>({a.level, b.level, kLevelPerScript}));
    }
    case ExprKind::Cond:
      return type_cond(e);
    case ExprKind::Call:
      return type_call(c, id, e);
    case ExprKind::Index:
      return type_index(c, id, e);
    case ExprKind::Member:
      return type_member(c, id, e);
    case ExprKind::WithUnit:
      return type_with_unit(c, e);
    case ExprKind::Tuple: {
      ExprInfo x = ExprInfo::of(ValueKind::Several, kLevelConstant);
      // The count is kept in eight bits; `elements` holds the full list, with the kind and unit of
      // each value.
      x.sub = static_cast<uint8_t>(e.list.size() & 0xFF);
      for (ExprId v : e.list) {
        const ExprInfo& a = got(v);
        x.level = std::max(x.level, a.level);
        x.elements.push_back(ElementType{a.kind, a.sub, a.unit});
      }
      return x;
    }
    case ExprKind::List:
      report("E019", e.span, "lists are only used for input options");
      return ExprInfo::error();
    case ExprKind::Error:
      return ExprInfo::error();
  }
  return ExprInfo::error();
}

// Joins the parts of a text literal. One interpolated value is enough to make the whole text
// per-bar and to drop the constant, so "{1}" is not usable as a title.
ExprInfo Typer::type_text(const Expr& e) {
  ExprInfo x = ExprInfo::of(ValueKind::Text, kLevelConstant);
  std::string joined;
  bool interpolated = false;
  for (const TextPart& p : e.parts) {
    if (!p.is_value) {
      joined += p.literal;
      continue;
    }
    interpolated = true;
    const ExprInfo& a = got(p.value);
    // This is a range test over the enum, so the kinds without a printable form have to stay next
    // to each other between Several and Nothing.
    if (a.kind >= ValueKind::Several && a.kind <= ValueKind::Nothing)
      report("E019", tree_.exprs[p.value].span,
             "{…} can show numbers, true/false, colors and text, not " + std::string(describe(a)));
  }
  // A literal is as long as its source line, so it always folds; only joins
  // with + are bounded.
  if (interpolated)
    x.level = kLevelPerBar;
  else
    x.constant = ExprConst::of_text(std::move(joined));
  return x;
}

// Types a whole chain such as a + b - c at once: `list` holds the operands and `ops` the operators
// between them. One text operand turns the chain into a text join; otherwise all operands must be
// numbers.
ExprInfo Typer::type_arith(const Expr& e) {
  bool any_text = false;
  for (ExprId v : e.list) any_text = any_text || got(v).kind == ValueKind::Text;
  if (any_text) {
    // Operator 0 is Add, the one operator that text allows. An Unknown operand passes, as it may
    // still turn out to be text.
    bool ok = std::all_of(e.ops.begin(), e.ops.end(), [](uint8_t op) { return op == 0; });
    for (ExprId v : e.list) {
      ValueKind k = got(v).kind;
      ok = ok && (k == ValueKind::Text || k == ValueKind::Unknown);
    }
    if (!ok) {
      report("E019", e.span, "text is joined with + to other text; for numbers use str(x) or {x}");
      return ExprInfo::error();
    }
    ExprInfo x = ExprInfo::of(ValueKind::Text, kLevelConstant);
    std::string joined;
    bool constant = true;
    for (ExprId v : e.list) {
      const ExprInfo& a = got(v);
      x.level = std::max(x.level, a.level);
      // Once an operand without a constant text is met, folding stops, but the loop goes on so
      // that the level covers the remaining operands.
      if (!a.constant || a.constant->kind != ExprConst::Kind::Text) {
        constant = false;
      } else if (constant) {
        joined += *a.constant->text;
        // Past the limit the value is dropped while the level stays as it was. A text can thus
        // have the constant level and no constant, and code that needs the text must test for the
        // value itself.
        if (joined.size() > kMaxFoldedText) constant = false;
      }
    }
    if (constant) x.constant = ExprConst::of_text(std::move(joined));
    return x;
  }
  bool bad = false;
  for (ExprId v : e.list) {
    const ExprInfo& a = got(v);
    // An operand that is not known yet makes the whole result unknown, which keeps the checks
    // above it quiet.
    if (a.kind == ValueKind::Unknown) return ExprInfo::error();
    if (!is_numberish(a.kind)) {
      report("E019", tree_.exprs[v].span, "arithmetic needs numbers, not " + std::string(describe(a)));
      bad = true;
    }
  }
  if (bad) return ExprInfo::error();
  const ExprInfo& first = got(e.list[0]);
  ExprInfo x = ExprInfo::of(ValueKind::Number, first.level, first.unit);
  // `na` takes part in folding as NaN, so a constant expression containing it folds to NaN instead
  // of staying unfolded.
  auto operand_value = [&](const ExprInfo& a) -> std::optional<double> {
    if (a.kind == ValueKind::Na) return kNaN;
    if (a.constant) return a.constant->as_number();
    return std::nullopt;
  };
  std::optional<double> value = operand_value(first);
  for (size_t i = 0; i < e.ops.size() && i + 1 < e.list.size(); i++) {
    const ExprInfo& b = got(e.list[i + 1]);
    const ArithOp op = static_cast<ArithOp>(e.ops[i]);
    // Operators are applied from left to right in list order; precedence is already settled by the
    // tree. Units combine step by step, so in a - b + c the unit of a - b meets that of c.
    x.unit = arith_unit(op, x.unit, b.unit);
    x.level = std::max(x.level, b.level);
    std::optional<double> r = operand_value(b);
    if (!value || !r) {
      // Once one operand has no value, the total stays empty for the rest of the chain. Unit and
      // level are still worked out.
      value.reset();
      continue;
    }
    switch (op) {
      case ArithOp::Add:
        *value = *value + *r;
        break;
      case ArithOp::Sub:
        *value = *value - *r;
        break;
      case ArithOp::Mul:
        *value = *value * *r;
        break;
      case ArithOp::Div:
        *value = *r == 0 ? kNaN : *value / *r;
        break;
      case ArithOp::Rem:
        *value = *r == 0 ? kNaN : eval_runtime_remainder(*value, *r);
        break;
    }
  }
  // Both tests are needed: a value may be present while an operand's level is above constant.
  if (value && x.level == kLevelConstant) x.constant = ExprConst::of_number(*value);
  return x;
}

// Text comparisons allowed: an order tag or a text input with a constant text.
bool Typer::text_pair_allowed(const ExprInfo& l, const ExprInfo& r, ExprId right) {
  auto constant_text = [](const ExprInfo& a) {
    return a.level == kLevelConstant && a.constant && a.constant->kind == ExprConst::Kind::Text;
  };
  // Either side may be the tag, but the other must be a constant text. A tag compared with a
  // second tag or with a computed text is not allowed.
  if ((l.origin.kind == OriginKind::OrderTag && constant_text(r)) ||
      (r.origin.kind == OriginKind::OrderTag && constant_text(l)))
    return true;
  const ExprInfo* input = l.origin.kind == OriginKind::Input ? &l : r.origin.kind == OriginKind::Input ? &r : nullptr;
  const ExprInfo* other = input == &l ? &r : &l;
  if (!input || !other->constant || other->constant->kind != ExprConst::Kind::Text) return false;
  if (input->origin.index < cs_.inputs.size()) {
    // A text missing from the input's options is reported here, yet the pair still counts as
    // allowed. Returning false would make type_compare add its general message on top.
    const ScriptInput& in = cs_.inputs[input->origin.index];
    const std::string& t = *other->constant->text;
    if (in.kind == InputKind::Text && std::find(in.options.begin(), in.options.end(), t) == in.options.end())
      report("E019", tree_.exprs[right].span, "\"" + t + "\" is not one of the input's options");
  }
  return true;
}

// W105: the side of an event compared with a side this event never has.
bool Typer::check_side_compare(const CheckContext& c, const ExprInfo& l, const ExprInfo& r, ExprId right, Span pair,
                               bool ne) {
  // Expects the event field in `l` and the named side in `r`; type_compare tries both orders.
  // Returns true only after a warning, so one pair cannot warn twice.
  if (c.block != BlockKind::On || c.block_index >= cs_.blocks.handlers.size()) return false;
  const ScriptHandler& h = cs_.blocks.handlers[c.block_index];
  if (!h.event || l.origin.kind != OriginKind::EventField || l.origin.marker != 0) return false;
  // The field is recognised by its slot in this event's record. A record without a side field ends
  // the check.
  const FieldSpec* side = event_field(h.event->record, "side");
  if (!side || side->slot != l.origin.index) return false;
  std::optional<double> v = r.constant ? r.constant->as_number() : std::nullopt;
  if (!v || r.origin.kind != OriginKind::NamedConstant) return false;
  // The constant's number alone does not prove that a side was meant, since another named constant
  // may have the same value. So the word is read from the source, with an optional "side." in
  // front, and must name a side of that very value.
  std::string_view word = core::trim_bytes(source(right), " ");
  if (word.starts_with("side.")) word.remove_prefix(5);
  auto n = side_constant_value(word);
  if (!n || *n != *v) return false;
  const RecordKind k = h.event->record;
  const bool buy_sell = k == RecordKind::Trade || k == RecordKind::AggressorOrder || k == RecordKind::Fill ||
                        k == RecordKind::OrderStatus;
  // Codes 1 and 2 belong to buy and sell, 3 and 4 to bid and ask. On a trade event, side == bid
  // falls through to the warning as always false, and side != bid as always true.
  if (buy_sell ? (*n == 1 || *n == 2) : (*n == 3 || *n == 4)) return false;
  report("W105", pair,
         std::string(h.event->name) + " sides are " + (buy_sell ? "buy or sell" : "bid or ask") +
             ": this comparison with " + std::string(word) + " is always " + (ne ? "true" : "false"),
         Severity::Warning);
  return true;
}

// Types a comparison or a chain of them; the result is true/false at the highest level among the
// operands. In a < b < c each neighbouring pair is checked separately, so one bad pair does not
// hide another.
ExprInfo Typer::type_compare(const CheckContext& c, const Expr& e) {
  ExprInfo x = ExprInfo::of(ValueKind::Bool, kLevelConstant);
  for (ExprId v : e.list) x.level = std::max(x.level, got(v).level);
  for (size_t i = 0; i < e.ops.size() && i + 1 < e.list.size(); i++) {
    const ExprInfo& l = got(e.list[i]);
    const ExprInfo& r = got(e.list[i + 1]);
    if (l.kind == ValueKind::Unknown || r.kind == ValueKind::Unknown) continue;
    const bool eq = e.ops[i] == static_cast<uint8_t>(CompareOp::Eq) || e.ops[i] == static_cast<uint8_t>(CompareOp::Ne);
    bool ok = false;
    if (is_numberish(l.kind)) {
      // `na` counts among the numbers here, so its comparison with a color needs its own case.
      // Colors have no order, which leaves them == and !=.
      ok = is_numberish(r.kind) || (l.kind == ValueKind::Na && r.kind == ValueKind::Color && eq);
    } else if (l.kind == ValueKind::Color) {
      ok = (r.kind == ValueKind::Na || r.kind == ValueKind::Color) && eq;
    } else if (l.kind == ValueKind::Text && r.kind == ValueKind::Text && eq) {
      ok = text_pair_allowed(l, r, e.list[i + 1]);
    }
    if (ok) {
      if (eq && reporting_) {
        const Span ls = tree_.exprs[e.list[i]].span, rs = tree_.exprs[e.list[i + 1]].span;
        // The pair's span runs from the earlier start to the later end, so the warning underlines
        // both operands whichever is the field.
        const Span pair{std::min(ls.start, rs.start), std::max(ls.end, rs.end)};
        const bool ne = e.ops[i] == static_cast<uint8_t>(CompareOp::Ne);
        // The second call swaps the operands to cover side.buy == trade.side, and is made only
        // when the first found nothing.
        if (!check_side_compare(c, l, r, e.list[i + 1], pair, ne)) check_side_compare(c, r, l, e.list[i], pair, ne);
      }
      continue;
    }
    const Span at = tree_.exprs[e.list[i + 1]].span;
    if (l.kind == ValueKind::Text || r.kind == ValueKind::Text)
      report("E019", at,
             "texts can only be compared: a text input == one of its options, or an order tag == \"a tag\"");
    else
      report("E019", at, "cannot compare " + std::string(describe(l)) + " with " + std::string(describe(r)));
  }
  // Folding covers a single comparison. A chain of constants keeps the constant level but gets no
  // value.
  if (e.ops.size() == 1 && e.list.size() == 2 && x.level == kLevelConstant) {
    auto num = [](const ExprInfo& a) -> std::optional<double> {
      if (a.kind == ValueKind::Na) return kNaN;
      if (a.constant) return a.constant->as_number();
      return std::nullopt;
    };
    auto a = num(got(e.list[0]));
    auto b = num(got(e.list[1]));
    if (a && b) {
      bool r = false;
      switch (static_cast<CompareOp>(e.ops[0])) {
        case CompareOp::Eq:
          r = *a == *b;
          break;
        case CompareOp::Ne:
          // With NaN on either side `!=` is false, although C++ would call it true. So x == na and
          // x != na both fold to false, and is_na is the way to test for a missing value.
          r = !std::isnan(*a) && !std::isnan(*b) && *a != *b;
          break;
        case CompareOp::Lt:
          r = *a < *b;
          break;
        case CompareOp::Le:
          r = *a <= *b;
          break;
        case CompareOp::Gt:
          r = *a > *b;
          break;
        case CompareOp::Ge:
          r = *a >= *b;
          break;
      }
      x.constant = ExprConst::of_bool(r);
    }
  }
  return x;
}

// Checks every operand, without stopping early at one that settles the result, so each mistake is
// reported.
ExprInfo Typer::type_logic(const Expr& e) {
  ExprInfo x = ExprInfo::of(ValueKind::Bool, kLevelConstant);
  bool all_constant = true;
  // The start value is the neutral one: true for `and`, false for `or`.
  bool acc = e.kind == ExprKind::And;
  for (ExprId v : e.list) {
    const ExprInfo& a = got(v);
    check_condition(a, v);
    x.level = std::max(x.level, a.level);
    std::optional<double> n = a.constant ? a.constant->as_number() : std::nullopt;
    if (!n) {
      // One operand without a value prevents folding, even where the others would decide: true or
      // x stays unfolded.
      all_constant = false;
      continue;
    }
    // NaN is tested separately because it is not equal to 0 and would otherwise count as true.
    bool t = *n != 0 && !std::isnan(*n);
    acc = e.kind == ExprKind::And ? (acc && t) : (acc || t);
  }
  if (all_constant && x.level == kLevelConstant) x.constant = ExprConst::of_bool(acc);
  return x;
}

// Finds the common kind of both branches first, then level, unit and value. The level 0 used while
// building the result is a placeholder that is replaced below.
ExprInfo Typer::type_cond(const Expr& e) {
  const ExprInfo& c = got(e.a);
  const ExprInfo& a = got(e.b);
  const ExprInfo& b = got(e.c);
  check_condition(c, e.a);
  ExprInfo x;
  if (same_kind(a, b)) {
    // Several values merged this way keep no element list: the branches may
    // differ in their elements' kinds, so they cannot be spread over names.
    x = ExprInfo::of(a.kind, 0);
    x.sub = a.sub;
  } else if (a.kind == ValueKind::Unknown || b.kind == ValueKind::Unknown) {
    return ExprInfo::error();
  } else if (a.kind == ValueKind::Na || b.kind == ValueKind::Na) {
    // When one side is `na`, the other decides the kind, so c ? red : na is a color.
    const ExprInfo& o = a.kind == ValueKind::Na ? b : a;
    x = ExprInfo::of(o.kind, 0);
    x.sub = o.sub;
  } else if (is_numberish(a.kind) && is_numberish(b.kind)) {
    x = ExprInfo::of(ValueKind::Number, 0);
  } else {
    report("E019", tree_.exprs[e.c].span,
           "both sides of ? : must be the same kind: " + std::string(describe(a)) + " and " + std::string(describe(b)));
    return ExprInfo::error();
  }
  // The condition's level counts as well: a choice between two constants by a per-bar condition is
  // itself per-bar.
  x.level = std::max({c.level, a.level, b.level});
  // An unknown unit gives way to the other side's. Two different known units leave a plain number.
  if (a.unit == b.unit)
    x.unit = a.unit;
  else if (a.unit == Unit::Unknown)
    x.unit = b.unit;
  else if (b.unit == Unit::Unknown)
    x.unit = a.unit;
  else
    x.unit = Unit::None;
  // Copies the chosen branch's constant. That may be empty, as when the branch is a bare `na`.
  if (x.level == kLevelConstant && c.constant && c.constant->kind == ExprConst::Kind::Bool)
    x.constant = c.constant->number != 0 ? a.constant : b.constant;
  return x;
}

// Attaches ticks, points or percent to a number.
ExprInfo Typer::type_with_unit(const CheckContext& c, const Expr& e) {
  const ExprInfo& a = got(e.a);
  if (!expect_number("a unit", a, e.a) || a.kind == ValueKind::Unknown) return ExprInfo::error();
  if (e.unit == PriceUnit::Percent) {
    // After this message the value still becomes a percent, so the surrounding checks see the unit
    // that was written.
    if (!c.percent_allowed)
      report("E017", e.span, "`percent` is only used in stop_loss, take_profit, trail and trail_after");
    ExprInfo x = ExprInfo::of(ValueKind::Number, a.level, Unit::Percent);
    x.constant = a.constant;
    return x;
  }
  if (a.unit != Unit::None && a.unit != Unit::Distance && a.unit != Unit::Unknown)
    report("E017", e.span,
           "`ticks`/`points` go on plain numbers or distances; this is a " + std::string(describe_unit(a.unit)));
  // Ticks raise the level to per-bar and drop the constant, while points keep both: 4 points is
  // the constant 4 as a distance, and 4 ticks has no value here.
  if (e.unit == PriceUnit::Ticks) return ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Distance);
  ExprInfo x = ExprInfo::of(ValueKind::Number, a.level, Unit::Distance);
  x.constant = a.constant;
  return x;
}

// x[k]: whether x has a history, how deep it must be kept and where.
ExprInfo Typer::type_index(const CheckContext& c, ExprId id, const Expr& e) {
  const ExprInfo& k = got(e.b);
  expect_number("`[...]`", k, e.b);
  // The header's lookback is the upper bound. It is also the depth used when k is not a constant,
  // since any k up to it may then occur.
  const uint32_t kept = cs_.header.lookback;
  uint32_t depth = kept;
  std::optional<double> kv = k.level == kLevelConstant && k.constant ? k.constant->as_number() : std::nullopt;
  if (kv) {
    // Written as !(k >= 0) so that NaN fails too. With lookback 500, x[20] asks for depth 20,
    // while x[600] is reported and uses 500.
    if (!(*kv >= 0) || !std::isfinite(*kv) || std::floor(*kv) != *kv) {
      report("E018", e.span, "x[k] looks back k bars: k is a whole number >= 0");
      depth = 0;
    } else if (*kv > kept) {
      report_lookback_too_far(e, kept, *kv);
      depth = kept;
    } else {
      depth = static_cast<uint32_t>(*kv);
    }
  }
  const ExprInfo& x = got(e.a);
  if (x.kind == ValueKind::Unknown) return ExprInfo::error();
  auto refuse = [&](const char* code, std::string msg) {
    report(code, e.span, std::move(msg));
    return ExprInfo::error();
  };
  if (x.origin.kind == OriginKind::BarValue && builtin_vars()[x.origin.index].source == 6)
    return refuse("E004", "the symbol has no history");
  if (x.kind == ValueKind::Text)
    return refuse("E004", "text has no history; x[k] works on numbers, true/false and colors");
  if (x.kind >= ValueKind::Several) return refuse("E004", "x[k] works on bar series, not " + std::string(describe(x)));
  std::optional<uint32_t> slot;
  bool expression = false;
  switch (x.origin.kind) {
    case OriginKind::Variable: {
      const ScriptVar& v = cs_.vars[x.origin.index];
      // A keep that event blocks assign can change between bars, so it has no single value per bar
      // to look back on.
      if (v.scope_kind == ScopeKind::Keep && block_assigned_.count(v.name))
        return refuse("E004", "x[k] works on bar series; this keep is changed by event blocks");
      if (v.scope_kind == ScopeKind::Block)
        return refuse("E004", "x[k] works on bar series; this is a variable of the event block");
      // Applies to a parameter of a def that is called from a loop or indexed in one: several loop
      // rounds within a bar would share its one history.
      if (v.scope_kind == ScopeKind::DefInstance && (c.loops != 0 || c.loop_call) && is_param(c, x.origin.index))
        return refuse("E007", "a def that looks back (x[k]) cannot be used inside a loop");
      slot = history_slot(HistorySlot::Source::Variable, x.origin.index, depth, x);
      break;
    }
    case OriginKind::Input:
      // An input above this level is not fixed for the run, so it is treated like any other
      // expression.
      if (x.level == kLevelPerScript) return refuse("E004", "an input is the same on every bar; drop the [k]");
      expression = true;
      break;
    case OriginKind::BarValue:
      slot = history_slot(HistorySlot::Source::BarValue, x.origin.index, depth, x);
      break;
    case OriginKind::EventField:
    case OriginKind::OrderTag:
      return refuse("E004", "x[k] works on bar series; records have no history");
    default:
      // This covers computed values and earlier lookbacks: in x[1][2] the inner result becomes the
      // expression whose history is kept.
      expression = true;
      break;
  }
  if (expression) {
    if (c.block == BlockKind::On || c.block == BlockKind::Every)
      return refuse("E004", "x[k] works on bar series; in event blocks only on bar data and bar-body variables");
    if (c.loops != 0)
      return refuse("E007",
                    "x[k] of an expression cannot be used inside a loop; assign it to a variable above the loop");
    // The expression's per-bar value is carried by a hidden variable; `#`
    // keeps it out of the script's own names.
    const std::string hidden = "#h" + std::to_string(c.body) + "." + std::to_string(id);
    // Body and expression id make the name unique, and the dot keeps them apart: body 1 with id 23
    // gives #h1.23, body 12 with id 3 gives #h12.3.
    uint32_t var = declare_var(ScopeKind::Bar, 0, hidden, e.span);
    ScriptVar& hv = cs_.vars[var];
    // A bare `na` has no kind to store, so its history is kept as numbers. The slot and the result
    // follow the same rule.
    hv.kind = x.kind == ValueKind::Na ? ValueKind::Number : x.kind;
    hv.sub = x.sub;
    hv.unit = x.unit;
    hv.level = kLevelPerBar;
    slot = history_slot(HistorySlot::Source::Variable, var, depth, x);
  }
  // A looked-back value is per-bar even when k and x are constant, and keeps the unit of x. The
  // origin records the slot, with a 1 beside it when a hidden variable carries the value.
  ExprInfo r = ExprInfo::of(x.kind == ValueKind::Na ? ValueKind::Number : x.kind, kLevelPerBar, x.unit);
  r.sub = x.sub;
  r.origin = ValueOrigin{OriginKind::LookBack, slot.value_or(0), expression ? 1u : 0u, 0};
  return r;
}

// Finds or creates the history slot for a variable or bar value. All lookbacks on one source share
// a slot, so its number stays valid as more are added.
uint32_t Typer::history_slot(HistorySlot::Source source, uint32_t index, uint32_t depth, const ExprInfo& x) {
  // The source goes in the upper 32 bits and the index in the lower, so variable 5 and bar value 5
  // do not collide.
  const uint64_t key = (static_cast<uint64_t>(source) << 32) | index;
  // The candidate number is the present size of the list, which is right for a new slot because
  // the push follows at once. For a known key emplace changes nothing and returns the old number.
  auto [it, fresh] = slot_index_.emplace(key, static_cast<uint32_t>(cs_.history.size()));
  if (fresh) {
    HistorySlot h;
    h.source = source;
    h.index = index;
    h.depth = depth;
    h.kind = x.kind == ValueKind::Na ? ValueKind::Number : x.kind;
    h.sub = x.sub;
    cs_.history.push_back(h);
  } else {
    // The depth only grows: close[3] followed by close[10] leaves one slot of depth 10.
    cs_.history[it->second].depth = std::max(cs_.history[it->second].depth, depth);
  }
  return it->second;
}

// Reports a lookback beyond the header's limit and offers an edit that raises it.
void Typer::report_lookback_too_far(const Expr& e, uint32_t kept, double k) {
  const std::string ks = plain_number(k);
  Diagnostic* d = report("E023", e.span,
                         quoted(text_.substr(e.span.start, e.span.end - e.span.start)) +
                             " looks further back than this script keeps (" + core::count_text(kept, "bar") +
                             "). Add lookback = " + ks + " to the first line");
  // Without a diagnostic or a header line there is nothing to attach the edit to.
  if (!d || !tree_.header) return;
  // The edit is capped at the longest length allowed, and limiting the double first keeps the cast
  // in range. The message shows the k that was written.
  const std::string n = std::to_string(static_cast<uint32_t>(std::min<double>(k, kMaxLength)));
  const ScriptHeader& h = *tree_.header;
  for (const ScriptHeader::Option& o : h.options)
    if (o.key == "lookback") {
      // An existing lookback option has just its value replaced; a second option of the same name
      // is not added.
      const Span v = tree_.exprs[o.value].span;
      d->fixes.push_back(FixIt{"Set lookback = " + n, {TextEdit{n, v.start, v.end}}});
      return;
    }
  // The first option needs the word `with`, later ones a comma. Both are inserted at the end of
  // the header, by an edit whose start and end are equal.
  const std::string insert = h.options.empty() ? " with lookback = " + n : ", lookback = " + n;
  d->fixes.push_back(FixIt{"Add lookback = " + n, {TextEdit{insert, h.span.end, h.span.end}}});
}

// A call resolves to a def of the script, then to a builtin; builtin calls
// get the kind their family gives (the per-function checks refine them).
// A call whose result is not known yet is `Unknown`, which keeps every
// later check silent rather than guessing.
ExprInfo Typer::type_call(const CheckContext& c, ExprId id, const Expr& e) {
  const Expr& callee = tree_.exprs[e.a];
  std::string name;
  Span name_span = callee.span;
  if (callee.kind == ExprKind::Name) {
    name = callee.name;
  } else if (callee.kind == ExprKind::Member && tree_.exprs[callee.a].kind == ExprKind::Name &&
             is_group_name(tree_.exprs[callee.a].name)) {
    name = tree_.exprs[callee.a].name + "." + callee.name;
  } else {
    // A dotted callee was not typed beforehand, so it has no result to read and is reported
    // directly. Another callee of unknown kind stays silent.
    if (callee.kind == ExprKind::Member || got(e.a).kind != ValueKind::Unknown)
      report("E019", e.span, "only functions can be called");
    return ExprInfo::error();
  }
  // Defs are looked up first, so a def of the script takes the place of a builtin with the same
  // name.
  if (auto d = def_slots_.find(name); d != def_slots_.end()) return check_def_call(c, id, e, d->second);
  const BuiltinSpec* b = builtin_by_name(name);
  // Two table entries are called `log`; the arguments decide which is meant.
  if (b && name == "log") b = pick_log(e);
  if (!b) {
    if (name.find('.') != std::string::npos)
      report("E020", name_span, "unknown function " + quoted(name));
    else
      report_unknown_name(name_span, name, true);
    return ExprInfo::error();
  }
  // Drawings check their own place; orders may not hide in ? : either.
  if (b->kind == BuiltinKind::OrderCall && b->name != "risk_size") {
    // The flag is set before the place is checked, so a refused order still marks its scope as
    // trading. risk_size is exempt from both the flag and the conditional rule.
    if (BodyInfo* scope = flag_scope(c)) scope->draws_or_trades = true;
    if (!c.def_definition) cs_.places_orders = true;
    if (c.in_conditional) {
      report("E022", e.span,
             quoted(name) +
                 " draws or trades, so it cannot be used inside ? : / and / or; call it on its own line or in an if");
      return ExprInfo::error();
    }
  }
  if (b->kind == BuiltinKind::OrderCall) return check_strategy_call(c, id, e, *b);
  if (b->kind == BuiltinKind::PlotCall) return check_drawing_call(c, id, e, *b);
  if (b->kind == BuiltinKind::OutputCall) return check_output_call(c, id, e, *b);
  if (b->kind == BuiltinKind::KernelFn) {
    const KernelSpec* k = kernel_lookup(b->name);
    if (!k) return ExprInfo::error();
    // Marks the scope as one that uses state, before the arguments are checked.
    if (BodyInfo* scope = flag_scope(c)) scope->uses_state = true;
    return check_indicator_call(c, id, e.span, *k, e.args);
  }
  switch (b->kind) {
    case BuiltinKind::MathFn:
    case BuiltinKind::ColorFn:
    case BuiltinKind::TextFn:
    case BuiltinKind::TimeFn:
    case BuiltinKind::ContextRead:
      return check_value_builtin_call(c, id, e, *b);
    case BuiltinKind::AtPrice:
      return check_price_lookup_call(c, id, e, *b);
    case BuiltinKind::WindowValue:
      return check_feature_call(c, id, e, *b);
    case BuiltinKind::Sequence:
      report("E019", e.span,
             quoted(std::string(b->name) + "()") +
                 " is a list of records; go over it with a for loop: " + std::string(b->example));
      return ExprInfo::error();
    case BuiltinKind::Later:
      report("E900", name_span, quoted(name) + " " + std::string(b->note ? b->note : ""));
      return ExprInfo::error();
    default:
      return ExprInfo::error();
  }
}

void Typer::plan_builtin(const CheckContext& c, ExprId id, std::vector<ExprId> args) {
  // As with drawings, a def that is checked where it is written gets no plan.
  if (c.def_definition) return;
  CallPlan plan;
  plan.kind = CallPlan::Kind::Builtin;
  plan.args = std::move(args);
  cs_.plans[plan_key(c.body, id)] = std::move(plan);
}

// Math, colour, text, time, event and book-depth calls: arguments, result
// kind, unit and level, and constants folded as the running script computes.
ExprInfo Typer::check_value_builtin_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
  const std::string_view name = b.name;
  const std::string fn(name);
  // These three take any number of values, so they skip the parameter binding used for the rest
  // and are handled before it.
  if (name == "min" || name == "max" || name == "avg") {
    bool named = std::any_of(e.args.begin(), e.args.end(), [](const CallArg& a) { return a.name.has_value(); });
    if (named) report("E018", e.span, quoted(fn) + " takes plain values: " + fn + "(a, b)");
    const size_t need = name == "avg" ? 1 : 2;
    if (e.args.size() < need) report("E018", e.span, quoted(fn) + " needs at least " + core::count_text(need, "value"));
    uint8_t level = kLevelConstant;
    Unit unit = Unit::Unknown;
    std::vector<double> values;
    bool all_constant = true;
    std::vector<ExprId> slots;
    for (const CallArg& a : e.args) {
      const ExprInfo& x = got(a.value);
      expect_number(name, x, a.value);
      level = std::max(level, x.level);
      // Values of one unit keep it and mixed units give None, which no later value can undo.
      // Unknown units are passed over, so min(price, na) is still a price.
      if (x.unit != Unit::Unknown) unit = unit == Unit::Unknown ? x.unit : unit == x.unit ? unit : Unit::None;
      std::optional<double> v = x.kind == ValueKind::Na ? std::optional<double>(kNaN) : number_of(&x);
      if (v && is_numberish(x.kind))
        values.push_back(*v);
      else
        all_constant = false;
      slots.push_back(a.value);
    }
    plan_builtin(c, id, std::move(slots));
    ExprInfo r = ExprInfo::of(ValueKind::Number, level, unit == Unit::Unknown ? Unit::None : unit);
    // An empty call has been reported above; folding it would give an infinity for min and max, or
    // divide zero by zero for avg.
    if (level == kLevelConstant && all_constant && !values.empty()) {
      double acc = name == "min"   ? std::numeric_limits<double>::infinity()
                   : name == "max" ? -std::numeric_limits<double>::infinity()
                                   : 0;
      bool nan = false;
      for (double v : values) {
        if (std::isnan(v)) nan = true;
        if (name == "min")
          acc = v < acc || (v == acc && !std::signbit(acc)) ? v : acc;
        else if (name == "max")
          acc = v > acc || (v == acc && std::signbit(acc)) ? v : acc;
        else
          acc += v;
      }
      if (name == "avg") acc /= static_cast<double>(values.size());
      // One NaN makes the whole result NaN. The flag is needed because comparisons with NaN are
      // false, so min and max would otherwise pass over it.
      r.constant = ExprConst::of_number(nan ? kNaN : acc);
    }
    return r;
  }
  if (name == "event.at" || name == "events.next") return check_event_call(c, id, e, name);
  ParamList params = builtin_params(name);
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  // `vals` and `nodes` run parallel to the parameters. An optional one that was left out is
  // nullptr in the first and kNoArg in the second, so each position has to be tested before use.
  std::vector<const ExprInfo*> vals;
  std::vector<ExprId> nodes;
  for (const ArgSlot& slot : bound.slots) {
    vals.push_back(slot.given ? &got(slot.value) : nullptr);
    nodes.push_back(slot.given ? slot.value : kNoArg);
  }
  if (!bound.ok) return ExprInfo::error();
  // The result is as changeable as its most changeable argument; several branches below replace
  // this level with their own.
  uint8_t base = kLevelConstant;
  for (const ExprInfo* v : vals)
    if (v) base = std::max(base, v->level);
  auto numbers_checked = [&](size_t from) {
    for (size_t i = from; i < vals.size(); i++)
      if (vals[i]) expect_number(name, *vals[i], nodes[i]);
  };
  auto unit_of_x = [&] { return vals.empty() || !vals[0] ? Unit::None : vals[0]->unit; };
  ExprInfo r = ExprInfo::of(ValueKind::Number, base);
  bool foldable = true;
  if (name == "abs" || name == "floor" || name == "ceil" || name == "round" || name == "clamp") {
    numbers_checked(0);
    r.unit = unit_of_x();
  } else if (name == "sqrt" || name == "exp" || name == "log" || name == "log10" || name == "sign" || name == "pow") {
    numbers_checked(0);
  } else if (name == "rgb") {
    numbers_checked(0);
    r.kind = ValueKind::Color;
  } else if (name == "fade" || name == "mix") {
    // The leading color arguments, one for fade and two for mix, are checked here, and the rest
    // must be numbers.
    const size_t colors = name == "fade" ? 1 : 2;
    for (size_t i = 0; i < colors && i < vals.size(); i++) {
      const ExprInfo* v = vals[i];
      if (v && v->kind != ValueKind::Na && v->kind != ValueKind::Color && v->kind != ValueKind::Unknown)
        report("E019", tree_.exprs[nodes[i]].span,
               quoted(fn) + " needs a color here, not " + std::string(describe(*v)));
    }
    numbers_checked(colors);
    r.kind = ValueKind::Color;
  } else if (name == "is_na") {
    r.kind = ValueKind::Bool;
  } else if (name == "str") {
    // str is per-bar even for a constant argument, so str(5) cannot serve where a constant text is
    // required.
    r = ExprInfo::of(ValueKind::Text, kLevelPerBar);
    // An option name stands only for itself where an argument takes one; it has no text of its own.
    if (!vals.empty() && vals[0] && vals[0]->kind == ValueKind::OptionName)
      report("E019", tree_.exprs[nodes[0]].span,
             "an option name is not a value; write it only as an argument that takes one");
    if (vals.size() > 1 && vals[1] && vals[1]->kind != ValueKind::Unknown) {
      std::optional<double> d = vals[1]->level == kLevelConstant ? number_of(vals[1]) : std::nullopt;
      if (!d || std::floor(*d) != *d || *d < 0 || *d > 10)
        report("E018", tree_.exprs[nodes[1]].span, "decimals is a constant from 0 to 10");
    }
    foldable = false;
  } else if (name == "since") {
    numbers_checked(0);
    r = ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Duration);
    foldable = false;
  } else if (name == "round_to_tick") {
    numbers_checked(0);
    r = ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Price);
    foldable = false;
  } else if (name == "in_time") {
    r = ExprInfo::of(ValueKind::Bool, kLevelPerBar);
    const ExprInfo* range = vals.empty() ? nullptr : vals[0];
    // The range must be readable now: text built with interpolation has no constant and is
    // reported like a badly written one.
    const bool ok = range && range->constant && range->constant->kind == ExprConst::Kind::Text &&
                    parse_time_range(*range->constant->text);
    if (!ok && !(range && range->kind == ValueKind::Unknown))
      report("E018", range ? tree_.exprs[nodes[0]].span : e.span,
             "write the time range as \"HH:MM-HH:MM\", e.g. in_time(\"13:30-20:00\")");
    if (vals.size() > 1 && vals[1] && vals[1]->kind != ValueKind::Unknown) {
      static constexpr std::string_view kZones[] = {"session", "UTC",       "New York", "Chicago",
                                                    "London",  "Frankfurt", "Tokyo",    "Sydney"};
      const ExprInfo* tz = vals[1];
      const bool known = tz->constant && tz->constant->kind == ExprConst::Kind::Text &&
                         std::find(std::begin(kZones), std::end(kZones), *tz->constant->text) != std::end(kZones);
      if (!known)
        report("E018", tree_.exprs[nodes[1]].span,
               "tz is one of \"session\", \"UTC\", \"New York\", \"Chicago\", \"London\", \"Frankfurt\", \"Tokyo\", "
               "\"Sydney\"");
    }
    foldable = false;
  } else if (name == "value_or") {
    const ExprInfo* x = vals.empty() ? nullptr : vals[0];
    // `na` as the first argument is treated as a number, so its fallback has to fit a number.
    ValueKind xk = x ? (x->kind == ValueKind::Na ? ValueKind::Number : x->kind) : ValueKind::Unknown;
    if (xk != ValueKind::Number && xk != ValueKind::Bool && xk != ValueKind::Color && xk != ValueKind::Unknown)
      report("E019", tree_.exprs[nodes[0]].span, "value_or works on numbers and colors");
    else if (vals.size() > 1 && vals[1] && x && !unify_fallback_type(xk, x->sub, vals[1]->kind, vals[1]->sub))
      report("E019", tree_.exprs[nodes[1]].span, "the fallback must be " + std::string(kind_name(xk, x->sub)) + " too");
    r = ExprInfo::of(xk, base, x ? x->unit : Unit::None);
    if (x) r.sub = x->sub;
  } else if (name.starts_with("book.")) {
    cs_.needs.order_book = true;
    const ExprInfo* n = vals.empty() ? nullptr : vals[0];
    std::optional<double> v = n && n->level == kLevelConstant ? number_of(n) : std::nullopt;
    // A missing n is reported at the call, a wrong one at the argument; an Unknown one passes
    // silently.
    if ((!v || (*v != 1 && *v != 5 && *v != 10)) && !(n && n->kind == ValueKind::Unknown))
      report("E012", n ? tree_.exprs[nodes[0]].span : e.span, "n is a constant: 1, 5 or 10");
    r = ExprInfo::of(ValueKind::Number, kLevelPerBar, name == "book.imbalance" ? Unit::Ratio : Unit::Volume);
    foldable = false;
  }
  plan_builtin(c, id, nodes);
  if (foldable && r.level == kLevelConstant) {
    if (auto v = fold_value(name, vals))
      r.constant = *v;
    else
      r.level = kLevelPerScript;  // fixed for the run, but not a constant here
  }
  return r;
}

// The value of a foldable call whose arguments are all constants.
std::optional<ExprConst> Typer::fold_value(std::string_view name, const std::vector<const ExprInfo*>& vals) const {
  // An absent argument and `na` differ: the first gives nullopt, so the caller can use a default,
  // and the second gives NaN, which enters the calculation.
  auto num = [&](size_t i) -> std::optional<double> {
    if (i >= vals.size() || !vals[i]) return std::nullopt;
    if (vals[i]->kind == ValueKind::Na) return kNaN;
    return number_of(vals[i]);
  };
  auto color = [&](size_t i) -> std::optional<uint32_t> {
    if (i >= vals.size() || !vals[i]) return std::nullopt;
    // A missing color folds to 0, the same value check_color_arg gives it.
    if (vals[i]->kind == ValueKind::Na) return 0u;
    if (!vals[i]->constant || vals[i]->constant->kind != ExprConst::Kind::Color) return std::nullopt;
    return vals[i]->constant->color;
  };
  const auto x = num(0);
  if (name == "abs" && x) return ExprConst::of_number(std::fabs(*x));
  if (name == "ceil" && x) return ExprConst::of_number(std::ceil(*x));
  if (name == "floor" && x) return ExprConst::of_number(std::floor(*x));
  if (name == "sqrt" && x) return ExprConst::of_number(std::sqrt(*x));
  // NaN needs its own test, since both comparisons would fail and the result would be 0.
  if (name == "sign" && x) return ExprConst::of_number(std::isnan(*x) ? kNaN : *x > 0 ? 1.0 : *x < 0 ? -1.0 : 0.0);
  // Without a second argument the value is rounded to 0 decimals.
  if (name == "round" && x) return ExprConst::of_number(fold_rt_round(*x, num(1).value_or(0)));
  if (name == "clamp" && x) {
    auto lo = num(1), hi = num(2);
    if (!lo || !hi) return std::nullopt;
    if (std::isnan(*x) || std::isnan(*lo) || std::isnan(*hi)) return ExprConst::of_number(kNaN);
    // The lower bound is applied first and the upper last: clamp(7, 0, 5) passes 7 through and
    // then gives 5. With crossed bounds the upper one wins, so clamp(3, 5, 2) gives 5 and then 2.
    // The sign tests give ties between zeros a fixed result.
    double v = *x > *lo || (*x == *lo && !std::signbit(*x)) ? *x : *lo;
    v = v < *hi || (v == *hi && std::signbit(v)) ? v : *hi;
    return ExprConst::of_number(v);
  }
  if (name == "rgb") {
    auto r = num(0), g = num(1), b = num(2);
    if (!r || !g || !b) return std::nullopt;
    // The fourth argument is optional and counts as 100 when left out.
    return ExprConst::of_color(fold_rt_rgb(*r, *g, *b, num(3).value_or(100)));
  }
  if (name == "fade") {
    auto col = color(0);
    auto t = num(1);
    if (!col || !t) return std::nullopt;
    return ExprConst::of_color(fold_rt_fade(*col, *t));
  }
  if (name == "mix") {
    auto c1 = color(0), c2 = color(1);
    auto t = num(2);
    if (!c1 || !c2 || !t) return std::nullopt;
    return ExprConst::of_color(fold_rt_mix(*c1, *c2, *t));
  }
  return std::nullopt;
}

// event.at(bar, by = known | time) and events.next(importance): bare
// words the calendar understands.
ExprInfo Typer::check_event_call(const CheckContext& c, ExprId id, const Expr& e, std::string_view name) {
  static constexpr std::string_view kAt[] = {"bar", "by"};
  static constexpr std::string_view kNext[] = {"importance"};
  const bool at = name == "event.at";
  ParamList params = at ? ParamList{kAt, 1} : ParamList{kNext, 0};
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  // push_children skipped these arguments, so surplus ones are typed here; otherwise mistakes
  // inside them would go unreported.
  for (ExprId x : bound.extra) check_expr(c, x);
  if (!bound.ok) return ExprInfo::error();
  cs_.needs.events = true;
  // Reads the bare word straight from the tree without resolving it as a name. Anything other than
  // a name gives an empty view, which matches none of the words.
  auto word = [&](ExprId n) -> std::string_view {
    const Expr& x = tree_.exprs[n];
    return x.kind == ExprKind::Name ? std::string_view(x.name) : std::string_view();
  };
  if (at) {
    // A wrong argument is reported and then typed, so that errors within it appear as well.
    if (auto bar = bound_arg(bound, params, "bar"); bar && word(*bar) != "bar") {
      report("E018", tree_.exprs[*bar].span, "event.at takes the word bar: event.at(bar)");
      check_expr(c, *bar);
    }
    if (auto by = bound_arg(bound, params, "by"); by && word(*by) != "known" && word(*by) != "time") {
      report("E018", tree_.exprs[*by].span,
             "by is known (when the event became known, the default) or time (its own time, for drawing only)");
      check_expr(c, *by);
    }
    plan_builtin(c, id);
    return ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Count);
  }
  if (auto imp = bound_arg(bound, params, "importance")) {
    // The bare word is tried first. Only when that fails is the argument typed as an expression,
    // which must fold to a text naming a level or to 1, 2 or 3. So importance = 2 passes, and 2.5
    // or a per-bar value is reported.
    bool ok = importance_level(word(*imp)).has_value();
    if (!ok) {
      ExprInfo x = check_expr(c, *imp);
      if (x.kind == ValueKind::Unknown) ok = true;  // already reported
      if (x.level == kLevelConstant && x.constant) {
        if (x.constant->kind == ExprConst::Kind::Text)
          ok = importance_level(*x.constant->text).has_value();
        else if (auto v = x.constant->as_number())
          ok = std::floor(*v) == *v && *v >= 1 && *v <= 3;
      }
    }
    if (!ok)
      report("E012", tree_.exprs[*imp].span,
             "importance is one of low, medium, high (or 1, 2, 3), written out: events.next(importance = high)");
  }
  plan_builtin(c, id);
  return ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Duration);
}

// The two `log`s: the output line for no arguments, a `text` argument or a
// first argument that is text; the logarithm otherwise.
const BuiltinSpec* Typer::pick_log(const Expr& call) const {
  const BuiltinSpec* output = nullptr;
  const BuiltinSpec* math = nullptr;
  for (const BuiltinSpec& r : builtin_table())
    if (r.name == "log") (r.kind == BuiltinKind::OutputCall ? output : math) = &r;
  // Without arguments the output form is chosen, so the message about what is missing comes from
  // that one.
  if (call.args.empty()) return output;
  const CallArg& first = call.args[0];
  if (first.name) return *first.name == "text" ? output : math;
  const ExprInfo& v = got(first.value);
  if (v.kind == ValueKind::Text) return output;
  // In an early pass a variable may not have its kind yet. The look at the expression's form keeps
  // a text from being taken for a number in the meantime.
  if (v.kind == ValueKind::Unknown && expr_is_text(first.value)) return output;
  return math;
}

// A quick guess from the form of the expression, without typing it. It does not look into nested
// sums or calls, so false means no more than "not evidently text".
bool Typer::expr_is_text(ExprId id) const {
  const Expr& e = tree_.exprs[id];
  if (e.kind == ExprKind::Text) return true;
  if (e.kind == ExprKind::Arith)
    return std::any_of(e.list.begin(), e.list.end(), [&](ExprId x) { return tree_.exprs[x].kind == ExprKind::Text; });
  // Searches the script-wide variables, bar and keep, under scope id 0. Locals of event blocks and
  // defs are not found this way.
  if (e.kind == ExprKind::Name)
    for (ScopeKind k : {ScopeKind::Bar, ScopeKind::Keep})
      if (auto v = find_var(k, 0, e.name); v && cs_.vars[*v].kind == ValueKind::Text) return true;
  return false;
}

}  // namespace qx::script::sema_detail
