// The typer's order calls: buy, sell, exit, order, cancel and risk_size, with their
// sizes, brackets, prices and the warnings about repeated orders.
#include "script/sema/typer.hpp"

#include "core/trim.hpp"

namespace qx::script::sema_detail {

// The node under any unary plus and minus signs.
ExprId Typer::under_signs(ExprId e) const {
  for (int guard = 0; guard < 4096; guard++) {
    const Expr& n = tree_.exprs[e];
    if (n.kind != ExprKind::Neg && n.kind != ExprKind::Pos) break;
    e = n.a;
  }
  return e;
}

// True when the argument is na (E018 in the reporting pass).
bool Typer::refuse_na_arg(ExprId arg, std::string_view param) {
  const ExprInfo& x = got(arg);
  const bool na = x.level == kLevelConstant &&
                  (x.kind == ValueKind::Na ||
                   (x.constant && x.constant->kind == ExprConst::Kind::Number && std::isnan(x.constant->number)));
  if (na)
    report("E018", tree_.exprs[arg].span, "`" + std::string(param) + " = na` has no value; leave the argument out");
  return na;
}

void Typer::check_order_size(ExprId arg) {
  const ExprInfo& x = got(arg);
  const Span at = tree_.exprs[arg].span;
  if (!expect_number("size", x, arg) || x.kind == ValueKind::Unknown) return;
  // A literal of the wrong unit is named, and its amount is still checked:
  // -5 ticks is neither a quantity nor above 0.
  if (is_duration_literal(arg) || is_distance_literal(arg))
    report("E017", at,
           std::string("`size` is a quantity (coins, contracts, shares), not a ") +
               (is_duration_literal(arg) ? "duration" : "distance"));
  if (x.level == kLevelConstant) {
    std::optional<double> v = x.kind == ValueKind::Na ? std::optional<double>(kNaN) : number_of(&x);
    if (v && !(*v > 0)) report("E018", at, "the order size must be above 0");
  } else if (x.level == kLevelPerScript) {
    std::optional<ArithTree> t = arith_tree(arg, 0);
    if (!t) return;
    const double first = eval_arith_tree(*t, InputPick::Default), second = eval_arith_tree(*t, InputPick::Min);
    std::optional<double> bad = !(first > 0)    ? std::optional<double>(first)
                                : !(second > 0) ? std::optional<double>(second)
                                                : std::nullopt;
    if (bad)
      report("E018", at, "the order size can be " + language_number(*bad) + " with these inputs; it must be above 0");
  }
}

// A bracket argument (stop_loss, take_profit, trail, trail_after): its unit
// code for the order record, with the warnings about plain numbers and prices.
uint32_t Typer::check_bracket_arg(ExprId arg, std::string_view param, bool risk_size) {
  const ExprInfo& x = got(arg);
  const Span at = tree_.exprs[arg].span;
  if (!expect_number(param, x, arg) || x.kind == ValueKind::Unknown) return kOrderBracketOther;
  const bool na = !risk_size && refuse_na_arg(arg, param);
  if (is_duration_literal(arg)) {
    report("E017", at, quoted(param) + " is a distance (8 ticks, 150 points, 1 percent), not a duration");
    return kOrderBracketOther;
  }
  const std::string t(source(arg));
  if (x.unit == Unit::Distance) return 0;
  if (x.unit == Unit::Percent) return kOrderBracketPercent;
  if (x.unit == Unit::Price) {
    if (!risk_size) warn_price_bracket(arg, param, t);
    return 0;
  }
  if (!na && reporting_) {
    std::string risk;
    double typed = 0;
    auto parsed = std::from_chars(t.data(), t.data() + t.size(), typed);
    std::optional<double> size = header_size_number();
    // Only a number written out has a risk to show: a name such as `inf` or
    // `nan` also parses, to a value that is no amount of money.
    if (size && parsed.ec == std::errc() && parsed.ptr == t.data() + t.size() && std::isfinite(typed)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f", typed * *size);
      risk = std::string(" (= ") + buf + " of risk at size " + language_number(*size) + ")";
    }
    Diagnostic* d = report("W102", at,
                           std::string(param) + " = " + t + " means a price move of " + t + risk + ". Write " + t +
                               " points, or stop_risk = " + t + " for " + t + " of money",
                           Severity::Warning);
    if (d) {
      d->fixes.push_back(FixIt{t + " points", {TextEdit{" points", at.end, at.end}}});
      size_t k = param == "stop_loss" ? text_.substr(0, at.start).rfind("stop_loss") : std::string_view::npos;
      if (k != std::string_view::npos)
        d->fixes.push_back(
            FixIt{"stop_risk = " + t + " (money)", {TextEdit{"stop_risk", uint32_t(k), uint32_t(k + param.size())}}});
    }
  }
  return kOrderBracketOther;
}

// W102 for a bracket given a price, unless the value is a computed distance
// (a product, quotient or remainder). A name is followed to the one expression
// that defines it, a plain variable's as well as a kept one's: `d = close * 0.01`
// is a distance, and calling it a price would offer the fix-it stop_loss_at = d,
// a stop near a price of zero.
void Typer::warn_price_bracket(ExprId arg, std::string_view param, const std::string& t) {
  if (!reporting_) return;
  ExprId e = under_signs(arg);
  const ExprInfo& x = got(e);
  if (tree_.exprs[e].kind == ExprKind::Name && x.origin.kind == OriginKind::Variable &&
      x.origin.index < cs_.vars.size() && cs_.vars[x.origin.index].definition)
    e = under_signs(*cs_.vars[x.origin.index].definition);
  const Expr& n = tree_.exprs[e];
  if (n.kind == ExprKind::Arith)
    for (uint8_t op : n.ops)
      if (op == uint8_t(ArithOp::Mul) || op == uint8_t(ArithOp::Div) || op == uint8_t(ArithOp::Rem)) return;
  const Span at = tree_.exprs[arg].span;
  const std::string p(param);
  if (param == "trail" || param == "trail_after") {
    report("W102", at,
           p + " = " + t + " is a price, so it would be " + t +
               " away from the entry. Write a distance, e.g. 8 ticks or 2 * atr(14)",
           Severity::Warning);
    return;
  }
  Diagnostic* d = report("W102", at,
                         p + " = " + t + " is a price, so the leg would be " + t +
                             " away from the entry. For a leg at that price write " + p + "_at = " + t +
                             "; for a distance write e.g. 8 ticks",
                         Severity::Warning);
  const size_t k = text_.substr(0, at.start).rfind(param);
  if (!d || k == std::string_view::npos) return;
  const std::string_view between = text_.substr(k + param.size(), at.start - k - param.size());
  if (core::trim_space_tab(between) == "=")
    d->fixes.push_back(FixIt{p + "_at = " + t, {TextEdit{p + "_at", uint32_t(k), uint32_t(k + param.size())}}});
}

// Prices and money: limit_at, stop_at, stop_loss_at, take_profit_at, stop_risk (and risk_size's money).
void Typer::check_price_arg(ExprId arg, std::string_view param) {
  const ExprInfo& x = got(arg);
  if (!expect_number(param, x, arg) || x.kind == ValueKind::Unknown) return;
  refuse_na_arg(arg, param);
  if (!is_duration_literal(arg) && !is_distance_literal(arg)) return;
  const std::string p(param);
  std::string msg;
  if (param == "stop_loss_at" || param == "take_profit_at")
    msg = quoted(param) + " is a price; for a distance from the entry use " + p.substr(0, p.size() - 3) + " = ...";
  else if (param == "stop_risk")
    msg = "`stop_risk` is money (stop_risk = 50 loses at most 50); for a distance use stop_loss = ...";
  else if (param == "limit_at" || param == "stop_at")
    msg = quoted(param) + " is a price, e.g. " + p + " = close - 2 ticks";
  if (!msg.empty()) report("E017", tree_.exprs[arg].span, msg);
}

uint32_t Typer::order_action(std::string_view name) {
  static constexpr std::pair<std::string_view, uint32_t> kActions[] = {
      {"go_long", 1}, {"go_short", 2},   {"exit", 3},   {"buy", 4},  {"sell", 5},
      {"cancel", 6},  {"cancel_all", 7}, {"reduce", 8}, {"order", 9}};
  for (const auto& [n, a] : kActions)
    if (n == name) return a;
  return 0;
}

// W101: order() in the bar body without a position check adds an order on every bar.
void Typer::warn_repeated_order(const CheckContext& c, const Expr& call, const BoundArgs& bound, ParamList params) {
  if (c.block != BlockKind::Bar || c.position_guard || c.def_definition || !reporting_) return;
  if (c.in_def && !c.outer_def_call) return;
  const Span place = c.in_def ? *c.outer_def_call : call.span;
  if (!w101_places_.insert(plan_key(place.start, place.end)).second) return;
  std::optional<double> size = header_size_number();
  const std::string amount = size ? language_number(*size) : "its size";
  std::string msg;
  if (c.in_def) {
    std::string_view head = text_.substr(place.start, place.end - place.start);
    head = core::trim_space_tab(head.substr(0, head.find('(')));
    msg = quoted(head) + " calls order(), which adds " + amount + " every bar while this is true; did you mean buy()?";
  } else {
    msg = "order() adds " + amount + " every bar while this is true; did you mean buy()?";
  }
  Diagnostic* d = report("W101", place, std::move(msg), Severity::Warning);
  if (!d) return;
  std::optional<TextEdit> drop_side;
  for (const CallArg& a : call.args) {
    std::optional<ExprId> side = bound_arg(bound, params, "side");
    if (!side || a.value != *side) continue;
    uint32_t from = a.name ? a.name_span.start : tree_.exprs[a.value].span.start;
    uint32_t to = tree_.exprs[a.value].span.end;
    size_t k = to;
    while (k < text_.size() && (text_[k] == ' ' || text_[k] == '\t')) k++;
    if (k < text_.size() && text_[k] == ',')
      while (to < text_.size() && (text_[to] == ',' || text_[to] == ' ')) to++;
    drop_side = TextEdit{"", from, to};
  }
  for (std::string_view with : {std::string_view("buy"), std::string_view("sell")}) {
    FixIt f{"Replace with " + std::string(with) + "()",
            {TextEdit{std::string(with), call.span.start, call.span.start + 5}}};
    if (drop_side) f.edits.push_back(*drop_side);
    d->fixes.push_back(std::move(f));
  }
}

// buy, sell, exit, go_long, go_short, reduce, order, cancel, cancel_all and
// risk_size: arguments, the order record and tag, and the warnings about
// sizes, brackets and repeated orders. The kind rule (E009) is checked with
// the whole script.
ExprInfo Typer::check_strategy_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
  const std::string_view name = b.name;
  const bool risk = name == "risk_size";
  ParamList params = builtin_params(name);
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  OrderCallRecord rec;
  rec.action = order_action(name);
  rec.line = line_of(e.span.start);
  for (size_t i = 0; i < params.names.size() && i < bound.slots.size(); i++) {
    if (!bound.slots[i].given) continue;
    const std::string_view p = params.names[i];
    const ExprId arg = bound.slots[i].value;
    const ExprInfo& x = got(arg);
    if (p == "tag") {
      const std::shared_ptr<const std::string>* text =
          x.constant && x.constant->kind == ExprConst::Kind::Text && x.constant->text ? &x.constant->text : nullptr;
      if (x.kind == ValueKind::Unknown) continue;
      if (!text || x.level != kLevelConstant) {
        report("E014", tree_.exprs[arg].span, "an order tag is a constant text, e.g. tag = \"breakout\"");
      } else if ((*text)->empty()) {
        report("E014", tree_.exprs[arg].span,
               "an order tag is a constant text that is not empty, e.g. tag = \"breakout\"");
      } else {
        auto it = std::find(cs_.tags.begin(), cs_.tags.end(), **text);
        if (it == cs_.tags.end()) it = cs_.tags.insert(cs_.tags.end(), **text);
        rec.tag = static_cast<uint32_t>(it - cs_.tags.begin()) + 1;
      }
    } else if (p == "size") {
      check_order_size(arg);
    } else if (p == "side") {
      // A fixed side must be buy or sell; one that varies is left to the running script.
      if (x.kind == ValueKind::Unknown) continue;
      expect_number("side", x, arg);
      if (x.level != kLevelConstant) continue;
      std::optional<double> v = x.kind == ValueKind::Na ? std::nullopt : number_of(&x);
      if (!v || (*v != 1 && *v != 2)) report("E019", tree_.exprs[arg].span, "order's side is side.buy or side.sell");
    } else if (allows_percent(p)) {
      const uint32_t code = check_bracket_arg(arg, p, risk);
      const uint32_t shift = p == "stop_loss" ? 0 : p == "take_profit" ? 2 : p == "trail" ? 4 : 6;
      rec.bracket_units |= code << shift;
    } else {
      check_price_arg(arg, p);
    }
  }
  std::vector<ExprId> slots;
  for (const ArgSlot& a : bound.slots) slots.push_back(a.given ? a.value : kNoArg);
  if (risk) {
    plan_builtin(c, id, std::move(slots));
    if (std::optional<ExprId> sl = bound_arg(bound, params, "stop_loss")) {
      const ExprInfo& x = got(*sl);
      if (x.kind != ValueKind::Unknown && x.unit == Unit::Percent)
        report("E017", tree_.exprs[*sl].span,
               "risk_size's stop_loss is a price distance: 8 ticks or 150 points (percent is only for bracket "
               "arguments)");
      else if (x.kind != ValueKind::Unknown && (x.unit == Unit::None || x.unit == Unit::Unknown))
        report("E017", tree_.exprs[*sl].span, "risk_size's stop_loss needs a unit: 8 ticks or 150 points");
    }
    ExprInfo r = ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Volume);
    r.origin = ValueOrigin{OriginKind::Computed, id, 0, 0};
    return r;
  }
  const bool entry = name == "buy" || name == "sell" || name == "go_long" || name == "go_short" || name == "order";
  if (entry && !bound_arg(bound, params, "size") && !header_has_size()) cs_.default_size = true;
  if (name == "order") warn_repeated_order(c, e, bound, params);
  if (!c.def_definition) {
    CallPlan plan;
    plan.kind = CallPlan::Kind::OrderCall;
    plan.index = static_cast<uint32_t>(cs_.order_calls.size());
    plan.args = std::move(slots);
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
    cs_.order_calls.push_back(rec);
  }
  if (!bound.ok) return ExprInfo::error();
  ExprInfo r = ExprInfo::of(ValueKind::Nothing, kLevelPerBar);
  r.origin = ValueOrigin{OriginKind::Computed, id, 0, 0};
  return r;
}

}  // namespace qx::script::sema_detail
