// The typer's order-flow terms and indicator calls: their arguments fixed at load,
// result kinds and units, and the history each length asks for.
#include "script/sema/typer.hpp"

namespace qx::script::sema_detail {

// A constant out of a small set (a side); E012 otherwise.
std::optional<double> Typer::expect_constant_choice(ExprId arg, std::initializer_list<double> allowed,
                                                    const char* msg) {
  const ExprInfo& x = got(arg);
  // An Unknown kind ends the check without a report here, yet the caller still gets the empty
  // result and treats its call as invalid.
  if (x.kind == ValueKind::Unknown) return std::nullopt;
  // A value that is not constant leaves v empty, so it ends in the same E012 as a constant outside
  // the set.
  std::optional<double> v = x.level == kLevelConstant ? number_of(&x) : std::nullopt;
  if (v && std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return v;
  // Every caller's text already says a constant is wanted and which.
  report("E012", tree_.exprs[arg].span, msg);
  return std::nullopt;
}

// Only DurationMs and WholeNumber read the rule's min and max; the other kinds carry their own
// ranges, which is why a Size rule can be passed with 0, 0. NaN is refused by every kind, since it
// equals nothing and no comparison with it holds.
bool Typer::rule_accepts(const FeatureArgRule& r, double v) {
  const bool whole = std::floor(v) == v;
  switch (r.kind) {
    case FeatureArgKind::DurationMs:
    case FeatureArgKind::WholeNumber:
      return whole && v >= r.min && v <= r.max;
    case FeatureArgKind::PerPriceWindow:
      return whole && v >= 1 && v <= 60000;
    case FeatureArgKind::Size:
      // Zero is a valid size here, unlike an order's size. The finite test is needed because
      // infinity would pass v > 0.
      return v == 0 || (v > 0 && std::isfinite(v));
    case FeatureArgKind::TickCount:
      return whole && v >= 0 && v <= 1e9;
  }
  return false;
}

// A window, count, size or tick distance fixed when the script loads: a
// constant or exactly one input, within the rule's range.
std::optional<FlowValue> Typer::check_feature_arg(ExprId arg, std::string_view p, std::string_view f,
                                                  const FeatureArgRule& rule) {
  const Expr& n = tree_.exprs[arg];
  // For a tick count written with its unit, the number under the unit is examined instead of the
  // whole expression. So `8 ticks` and a plain 8 both give the value 8, and an input's name
  // followed by ticks still counts as an input.
  const bool ticks =
      rule.kind == FeatureArgKind::TickCount && n.kind == ExprKind::WithUnit && n.unit == PriceUnit::Ticks;
  const ExprInfo& x = got(ticks ? n.a : arg);
  const Span at = n.span;
  if (x.kind == ValueKind::Unknown) return std::nullopt;
  const std::string head = quoted(p) + " of " + quoted(f);
  // Both window kinds need the Duration unit; a plain 10 is refused rather than read as 10
  // milliseconds.
  const bool duration = rule.kind == FeatureArgKind::DurationMs || rule.kind == FeatureArgKind::PerPriceWindow;
  if (duration && x.unit != Unit::Duration) {
    report("E018", at, head + " is a duration, e.g. " + std::string(p) + " = 10s");
    return std::nullopt;
  }
  // A duration is held as a number of milliseconds, so without this test `levels = 1s` would pass
  // as 1000 levels.
  if ((rule.kind == FeatureArgKind::WholeNumber || rule.kind == FeatureArgKind::Size) && x.unit == Unit::Duration) {
    report("E018", at, head + " is a number, not a duration");
    return std::nullopt;
  }
  // A plain number is taken as ticks. One with any other known unit, such as a percent or a price,
  // cannot be counted in ticks and gets E017.
  if (rule.kind == FeatureArgKind::TickCount && !ticks && x.unit != Unit::None && x.unit != Unit::Unknown) {
    report("E017", at, feature_rule_text(p, f, rule));
    return std::nullopt;
  }
  // The origin must be the input itself, because a FlowValue holds either one number or one input
  // index. Arithmetic on an input has no place in it and gets E012, though length_rule accepts it
  // for indicator lengths.
  const bool input = x.level == kLevelPerScript && x.origin.kind == OriginKind::Input;
  std::optional<double> v = x.level == kLevelConstant ? number_of(&x) : std::nullopt;
  if (!input && !v) {
    report("E012", at,
           head + " must be a constant or the name of an input (it sets what the platform tracks for this script)");
    return std::nullopt;
  }
  // A whole per-price window above 60000 is reported as E012, and any other refused value as E018:
  // 90000 gives E012, while 0 or 0.5 gives E018.
  auto code_for = [&](double bad) {
    return rule.kind == FeatureArgKind::PerPriceWindow && std::floor(bad) == bad && bad > 60000 ? "E012" : "E018";
  };
  if (v) {
    if (rule_accepts(rule, *v)) return FlowValue{FlowValue::Kind::Constant, 0, *v};
    report(code_for(*v), at, feature_rule_text(p, f, rule));
    return std::nullopt;
  }
  if (x.origin.index >= cs_.inputs.size())
    return FlowValue{FlowValue::Kind::Input, static_cast<uint16_t>(x.origin.index), 0};
  const ScriptInput& in = cs_.inputs[x.origin.index];
  // The input's default, min and max must each pass the rule; a bound that is not set is skipped.
  // With a default of 10000 and a min of 0, a DurationMs rule starting at 1 accepts the default
  // and then reports that the input can be 0. Only the first failing value is reported.
  for (std::optional<double> t : {std::optional<double>(in.default_value), in.min, in.max}) {
    if (!t || rule_accepts(rule, *t)) continue;
    report(code_for(*t), at,
           feature_rule_text(p, f, rule) + " (the input " + quoted(in.name) + " can be " +
               (duration ? format_duration_ms(*t) : language_number(*t)) + ")");
    return std::nullopt;
  }
  return FlowValue{FlowValue::Kind::Input, static_cast<uint16_t>(x.origin.index), 0};
}

// Splits the call's name into source, side and field, adds the side and window arguments, and
// stores the result as a query in cs_.price_queries. The price `p` is not part of the query: it
// stays in the call's plan, so calls that differ only in `p` share one query.
ExprInfo Typer::check_price_lookup_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
  const std::string_view name = b.name;
  ParamList params = feature_params(name);
  // Binding is needed in every pass, but its errors belong only to the reporting one; otherwise
  // they go to this local sink and are dropped.
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
  PriceLookup q;
  q.name = std::string(name);
  const size_t dot = name.find('.');
  std::string_view field = name.substr(dot + 1);
  // The suffix is cut before the field is compared with anything: recent.delta_at leaves `delta`.
  if (field.ends_with("_at")) field.remove_suffix(3);
  q.source = name.starts_with("footprint.") ? "footprint" : name.starts_with("session.") ? "session" : "recent";
  Unit unit = Unit::Volume;
  bool side_arg = false;
  if (name.starts_with("book.")) {
    q.source = name.starts_with("book.iceberg_") ? "iceberg" : "book";
    // These four fields name their side themselves: `bid_size` becomes side `bid` and field
    // `size`, the 4 characters removed being the side and its underscore. The remaining book
    // fields take the side from an argument.
    if (field == "bid_size" || field == "ask_size" || field == "bid_orders" || field == "ask_orders") {
      q.side = std::string(field.substr(0, 3));
      field.remove_prefix(4);
    } else {
      side_arg = true;
      if (field.starts_with("iceberg_")) field.remove_prefix(8);
    }
  }
  q.field = std::string(field);
  // Tested after the prefixes are cut, so `bid_orders` has become `orders` by now and gets the
  // Count unit too.
  if (field == "trades" || field == "orders" || field == "refills") unit = Unit::Count;
  if (field == "imbalance") unit = Unit::None;
  // Failures are collected in this flag instead of returning at once, so a wrong side and a wrong
  // window are both reported in one pass.
  bool valid = bound.ok;
  if (side_arg) {
    std::optional<double> s = std::nullopt;
    if (auto sa = arg("side")) s = expect_constant_choice(*sa, {3, 4}, kSideMessage);
    // The two allowed side constants are 3 for bid and 4 for ask.
    if (s)
      q.side = *s == 3 ? "bid" : "ask";
    else
      valid = false;
  }
  // Ten seconds in milliseconds. It is set even when no window is given, so leaving `within` out
  // and writing `within = 10s` yield equal queries.
  q.window = FlowValue{FlowValue::Kind::Constant, 0, 10000};
  if (auto w = arg("within")) {
    // The two per-price lookups over recent trades accept at most one minute; the others accept up
    // to a day (86400000 ms).
    const bool per_price = name == "recent.delta_at" || name == "recent.volume_at";
    auto v = check_feature_arg(*w, "within", name,
                               per_price ? FeatureArgRule{FeatureArgKind::PerPriceWindow, 1, 60000}
                                         : FeatureArgRule{FeatureArgKind::DurationMs, 1, 86400000});
    if (v)
      q.window = *v;
    else
      valid = false;
  }
  // The result is ignored on purpose of flow: a `p` of the wrong kind is checked here but does not
  // clear `valid`.
  if (auto pa = arg("p")) expect_number(name, got(*pa), *pa);
  // The needs flags are only ever switched on here, and before the validity test, so even a call
  // that is then refused leaves its flag set.
  if (q.source == "footprint") cs_.needs.footprint = true;
  if (q.source == "session") cs_.needs.session = true;
  if (q.source == "book" || q.source == "iceberg") cs_.needs.order_book = cs_.needs.book_detail = true;
  if (!valid) return ExprInfo::error();
  // This counts calls, not distinct queries, so a repeated identical lookup still uses up the
  // limit. Passing the limit does not stop the call from getting its query and plan.
  if (++cs_.price_lookup_calls > kMaxPriceLookupCalls)
    report_limit_once("queries", e.span, "at most 256 per-price lookups (…_at calls) in one script");
  // The size stands for "no match": if the search finds nothing, it is also the position the new
  // query takes when it is appended.
  size_t index = cs_.price_queries.size();
  for (size_t i = 0; i < cs_.price_queries.size(); i++) {
    const PriceLookup& o = cs_.price_queries[i];
    // `kind` and `zone` are never set in this method, so they hold the defaults of a fresh
    // PriceLookup and an entry with other values there is not reused.
    if (o.kind == q.kind && o.zone == q.zone && o.name == q.name && o.source == q.source && o.field == q.field &&
        o.side == q.side && o.window == q.window) {
      index = i;
      break;
    }
  }
  if (index == cs_.price_queries.size()) cs_.price_queries.push_back(std::move(q));
  // While a def's own definition is being checked, the query is stored but no plan is. The plan's
  // key joins the body with the expression, so one expression checked in two bodies gets two
  // plans.
  if (!c.def_definition) {
    CallPlan plan;
    plan.kind = CallPlan::Kind::PriceLookup;
    plan.index = static_cast<uint32_t>(index);
    if (auto pa = arg("p")) plan.args.push_back(*pa);
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
  }
  return ExprInfo::of(ValueKind::Number, kLevelPerBar, unit);
}

// Turns an order-flow call into a FeatureRequest of kind, side and named parameters, and lets
// equal requests share one entry in cs_.features. All of its arguments are fixed at load, so the
// plan carries only the entry's index and no argument expressions.
ExprInfo Typer::check_feature_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
  const std::string_view name = b.name;
  ParamList params = feature_params(name);
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
  FeatureRequest req;
  req.kind = std::string(name);
  bool valid = bound.ok;
  Unit unit = Unit::Volume;
  // The default window in milliseconds: 10 s in general, 1 s for recent.speed and 30 s for the two
  // big-trade features.
  double window = 10000;
  const bool recent = name.starts_with("recent.");
  if (recent) {
    cs_.needs.recent_trades = true;
    if (name == "recent.trades" || name == "recent.big_trades") unit = Unit::Count;
    if (name == "recent.speed") {
      unit = Unit::None;
      window = 1000;
    }
    if (name == "recent.big_trades" || name == "recent.big_volume") {
      window = 30000;
      // Left out, `min` adds no parameter at all, so a call without it and one with `min = 0` are
      // two different requests.
      if (auto m = arg("min")) {
        if (auto v = check_feature_arg(*m, "min", name, FeatureArgRule{FeatureArgKind::Size, 0, 0}))
          req.params.push_back({"min", *v});
        else
          valid = false;
      }
    }
  } else {
    // Every name that does not start with `recent.` is handled as a book feature and must have a
    // side.
    cs_.needs.order_book = cs_.needs.book_detail = true;
    std::optional<double> s;
    if (auto sa = arg("side")) s = expect_constant_choice(*sa, {3, 4}, kSideMessage);
    if (s)
      req.side = *s == 3 ? "bid" : "ask";
    else
      valid = false;
    if (name == "book.wall") {
      unit = Unit::Price;
      if (auto m = arg("min_size")) {
        if (auto v = check_feature_arg(*m, "min_size", name, FeatureArgRule{FeatureArgKind::Size, 0, 0}))
          req.params.push_back({"min", *v});
        else
          valid = false;
      }
      // Without an argument the distance is 100 ticks, and it is always written into the request,
      // so `max_distance = 100 ticks` matches a call that leaves it out.
      FlowValue dist{FlowValue::Kind::Constant, 0, 100};
      if (auto d = arg("max_distance")) {
        auto v = check_feature_arg(*d, "max_distance", name, FeatureArgRule{FeatureArgKind::TickCount, 0, 1e9});
        if (!v) return ExprInfo::error();
        dist = *v;
      }
      req.params.push_back({"max_distance", dist});
    } else {
      FlowValue levels{FlowValue::Kind::Constant, 0, 10};
      if (auto l = arg("levels")) {
        // When the check fails, `levels` still holds its default of 10, but the cleared flag keeps
        // the request from being stored.
        if (auto v = check_feature_arg(*l, "levels", name, FeatureArgRule{FeatureArgKind::WholeNumber, 1, 1000}))
          levels = *v;
        else
          valid = false;
      }
      req.params.push_back({"levels", levels});
    }
  }
  // book.wall is the one feature without a time window; the others get `within_ms` as their last
  // parameter.
  if (name != "book.wall") {
    FlowValue w{FlowValue::Kind::Constant, 0, window};
    if (auto a = arg("within")) {
      auto v = check_feature_arg(*a, "within", name, FeatureArgRule{FeatureArgKind::DurationMs, 1, 86400000});
      if (!v) return ExprInfo::error();
      w = *v;
    }
    req.params.push_back({"within_ms", w});
  }
  if (!valid) return ExprInfo::error();
  size_t index = cs_.features.size();
  for (size_t i = 0; i < cs_.features.size(); i++) {
    const FeatureRequest& o = cs_.features[i];
    // The parameters are compared in the order they were added. That works because each name
    // always adds them in the same order; a new parameter must keep to one order, or equal calls
    // stop sharing an entry.
    if (o.kind == req.kind && o.side == req.side && o.params == req.params) {
      index = i;
      break;
    }
  }
  if (index == cs_.features.size()) {
    // The limit is tested only for a new request, so a call that matches an existing one still
    // works when the table is full. A refused call keeps its normal number type for the expression
    // around it, and returns before a plan is made because its index would lie past the end.
    if (cs_.features.size() >= kMaxFeatures) {
      report_limit_once("features", e.span, "at most 384 different order-flow features in one script");
      return ExprInfo::of(ValueKind::Number, kLevelPerBar, unit);
    }
    cs_.features.push_back(std::move(req));
  }
  if (!c.def_definition) {
    CallPlan plan;
    plan.kind = CallPlan::Kind::Feature;
    plan.index = static_cast<uint32_t>(index);
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
  }
  return ExprInfo::of(ValueKind::Number, kLevelPerBar, unit);
}

// The kind and unit of an indicator's result; `source` is the unit of its
// first series argument.
ExprInfo Typer::indicator_result(std::string_view f, Unit source) {
  // The difference of two prices is a distance, while a difference in any other unit keeps that
  // unit: `change` of a price gives Distance, `change` of a volume gives Volume.
  const Unit dist = source == Unit::Price ? Unit::Distance : source;
  auto one = [](ValueKind k, Unit u) { return ExprInfo::of(k, kLevelPerBar, u); };
  auto several = [](std::initializer_list<ElementType> els) {
    ExprInfo x = ExprInfo::of(ValueKind::Several, kLevelPerBar);
    x.elements.assign(els);
    // `sub` repeats the number of elements, 3 for macd and 2 for stoch, so it must be set after
    // the elements are assigned.
    x.sub = static_cast<uint8_t>(x.elements.size());
    return x;
  };
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), f) != names.end();
  };
  if (in({"sma", "ema", "rma", "wma", "hma", "sum", "cum", "vwma", "dema", "tema", "lowest", "linreg", "highest",
          "value_when"}))
    return one(ValueKind::Number, source);
  if (in({"stdev", "change", "momentum"})) return one(ValueKind::Number, dist);
  if (in({"rsi", "cci", "mfi", "williams_r", "percent_rank"})) return one(ValueKind::Number, Unit::Oscillator);
  // These do not depend on the source unit: the result is a distance whatever the first series is.
  if (in({"atr", "true_range"})) return one(ValueKind::Number, Unit::Distance);
  if (f == "obv") return one(ValueKind::Number, Unit::Volume);
  if (in({"bars_since", "lowest_bars", "highest_bars"})) return one(ValueKind::Number, Unit::Count);
  if (f == "correlation") return one(ValueKind::Number, Unit::Ratio);
  if (in({"rising", "falling", "crosses", "crosses_above", "crosses_below"})) return one(ValueKind::Bool, Unit::None);
  const ElementType osc = element(ValueKind::Number, Unit::Oscillator);
  const ElementType price = element(ValueKind::Number, Unit::Price);
  if (f == "adx") return several({osc, osc, osc});
  if (f == "stoch") return several({osc, osc});
  if (f == "macd") {
    const ElementType d = element(ValueKind::Number, dist);
    // All three macd results are built from differences of averages, so on a price each is a
    // distance.
    return several({d, d, d});
  }
  if (f == "bollinger") {
    const ElementType src = element(ValueKind::Number, source);
    // Bollinger bands lie on the scale of their source, so they take its unit; the keltner and
    // donchian results below are prices regardless of the source.
    return several({src, src, src});
  }
  if (f == "keltner" || f == "donchian") return several({price, price, price});
  if (f == "supertrend") return several({price, element(ValueKind::Number, Unit::None)});
  // An indicator in none of the lists above is typed as a plain number without a unit.
  return one(ValueKind::Number, Unit::None);
}

// Binds the arguments against the kernel's parameters, checks each by its kind, and records the
// call for the script. Number parameters become lookback lengths, the first series sets the
// result's unit, and the remaining kind is checked as a condition.
ExprInfo Typer::check_indicator_call(const CheckContext& c, ExprId call, Span s, const KernelSpec& k,
                                     const std::vector<CallArg>& args) {
  const std::string_view f = k.name;
  std::vector<std::string_view> names;
  uint32_t required = 0;
  for (const KernelParam& p : k.params) {
    // names[i] and k.params[i] must describe the same parameter, because the loop over the
    // arguments below walks both with one index.
    if (names.size() == 8) break;
    names.push_back(p.name);
    if (!p.default_value) required++;
  }
  ParamList params{names, required};
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, f, s, params, args, &k);
  Unit source = Unit::None;
  bool have_source = false;
  IndicatorCall rec;
  rec.kernel = k.row;
  for (size_t i = 0; i < names.size(); i++) {
    const KernelParam& p = k.params[i];
    const ArgSlot& slot = i < bound.slots.size() ? bound.slots[i] : ArgSlot{};
    // An occurrence of 0 is meaningful for value_when; every other number parameter starts at 1.
    const uint32_t minimum = (f == "value_when" && p.name == "occurrence") ? 0 : 1;
    // Each number parameter adds one length whether or not it is given, so rec.lengths keeps the
    // order of the number parameters with no gaps.
    if (p.kind == KernelParamKind::number) {
      LookbackLength len;
      len.minimum = minimum;
      if (slot.given) {
        len = length_rule(p.name, f, slot.value, minimum);
      } else {
        double d = p.default_value.value_or(1);
        // The clamp comes before the cast because converting a double outside the target's range
        // to an unsigned integer is undefined in C++.
        len.constant = len.max = static_cast<uint32_t>(std::clamp(d, 0.0, 4294967295.0));
      }
      rec.lengths.push_back(std::move(len));
      continue;
    }
    if (!slot.given) continue;
    const ExprInfo& a = got(slot.value);
    if (p.kind == KernelParamKind::series) {
      expect_number(f, a, slot.value);
      // Only the first given series sets the unit. With close first and volume second the source
      // is Price, and an Unknown unit counts as None without letting a later series replace it.
      if (!have_source) {
        source = a.unit == Unit::Unknown ? Unit::None : a.unit;
        have_source = true;
      }
    } else {
      check_condition(a, slot.value);
    }
  }
  // Placed after the loop so that the arguments that did bind are still checked when another one
  // is missing or wrong.
  if (!bound.ok) return ExprInfo::error();
  if (c.in_where)
    report("E007", s, quoted(f) + " keeps state per call and cannot be used in `where`; compute it inside the block");
  else if (c.loops != 0)
    report("E007", s,
           quoted(f) + " keeps its own history and cannot be used inside for/while; compute it above the loop");
  // The insert stands last in the condition, so a pass that does not report never marks the call
  // as seen. Once marked, the same call gets no second hint, however often it is checked.
  if (c.branches != 0 && !c.in_def && reporting_ && h001_.insert(call).second)
    report("H001", s,
           quoted(f) +
               " inside `if` still sees every bar (it gets na when this branch does not run). Move it above the "
               "`if` to make that clear.",
           Severity::Hint);
  ExprInfo x = indicator_result(f, source);
  // The origin and the plan both take the table's size as the index, so both must be set before
  // the record is appended at the end; after it they would point one entry too far.
  x.origin = ValueOrigin{OriginKind::IndicatorCall, static_cast<uint32_t>(cs_.indicator_calls.size()), 0, 0};
  if (!c.def_definition) {
    CallPlan plan;
    plan.kind = CallPlan::Kind::Kernel;
    plan.index = static_cast<uint32_t>(cs_.indicator_calls.size());
    cs_.plans[plan_key(c.body, call)] = std::move(plan);
    rec.block = c.block;
    rec.body = c.body;
    rec.call = call;
    // A call in a branch, or in a def (whose body may return before it), may not run on every pass.
    rec.in_branch = c.branches != 0 || c.in_def;
    rec.block_index = c.block_index;
    rec.statement = c.statement;
    rec.line = line_of(s.start);
    cs_.indicator_calls.push_back(std::move(rec));
  }
  return x;
}

// How much history a given length argument asks for: a constant, an input,
// or simple arithmetic of them, within its minimum and 20 000.
LookbackLength Typer::length_rule(std::string_view p, std::string_view f, ExprId arg, uint32_t minimum) {
  LookbackLength len;
  len.minimum = minimum;
  const ExprInfo& x = got(arg);
  const Span at = tree_.exprs[arg].span;
  const std::string head = quoted(p) + " of " + quoted(f);
  if (x.kind == ValueKind::Unknown) return len;
  // A length that changes from bar to bar is refused, since it decides how much history is kept.
  if (x.level == kLevelPerBar) {
    report("E012", at, head + " must be a constant or an input (it sets how much history the function keeps)");
    return len;
  }
  if (x.level == kLevelConstant) {
    std::optional<double> v = x.constant ? x.constant->as_number() : std::nullopt;
    // NaN fails the whole-number test, and a constant with a fraction such as 14.5 is refused
    // instead of rounded.
    if (v && std::floor(*v) == *v && *v <= kMaxLength && *v >= minimum) {
      len.constant = len.max = static_cast<uint32_t>(*v);
    } else {
      report("E018", at, head + " is a whole number from " + std::to_string(minimum) + " to 20 000");
    }
    return len;
  }
  std::optional<ArithTree> tree = arith_tree(arg, 0);
  if (!tree) {
    report("E012", at, head + " must be a constant, an input, or simple arithmetic of them");
    return len;
  }
  // The tree is evaluated with every input at its default, min, max and largest value in turn. The
  // first three are tested against the minimum, and all four against the upper limit.
  const double a = eval_arith_tree(*tree, InputPick::Default);
  const double b = eval_arith_tree(*tree, InputPick::Min);
  const double c = eval_arith_tree(*tree, InputPick::Max);
  const double d = eval_arith_tree(*tree, InputPick::Largest);
  const double m = minimum;
  // Lengths from inputs are cut to whole numbers, unlike constants: `len / 2` with len at 5 gives
  // 2.5, which counts as 2 and passes a minimum of 1. NaN fails every comparison, so it has to be
  // tested separately.
  auto below = [&](double v) { return std::isnan(v) || std::trunc(v) < m; };
  if (below(a)) {
    if (!std::isfinite(a))
      report("E018", at, head + " is not a number with the default inputs");
    else
      report("E018", at,
             head + " is " + language_number(std::trunc(a)) + " with the default inputs; it must be at least " +
                 std::to_string(minimum));
  } else if (below(b) || below(c)) {
    // With an input whose default is 14 and min is 0, a is 14 and passes, b is 0, and the report
    // says the length can reach 0.
    const double z = below(b) ? b : c;
    if (!std::isfinite(z))
      report("E018", at, head + " is not a number at the inputs' min or max; narrow the input's range");
    else
      report("E018", at,
             head + " can reach " + language_number(std::trunc(z)) +
                 " within the inputs' min and max; it must be at least " + std::to_string(minimum) +
                 ": narrow the input's range");
  }
  const bool bounded = std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
  // The four values are compared only when all are finite, because std::max gives an
  // order-dependent result once a NaN is among them.
  double largest = bounded ? std::max(std::floor(std::max({a, b, c, d})), m) : 0;
  if (!bounded || largest > kMaxLength)
    report("E018", at,
           head + " can reach " + (bounded ? plain_number(largest) : std::string("any value")) +
               "; give the input a max of at most 20 000");
  len.tree = std::move(tree);
  len.is_constant = false;
  // After a report the stored max still never exceeds kMaxLength, so an unbounded length is
  // recorded as that limit.
  len.max = bounded ? static_cast<uint32_t>(std::clamp(largest, 0.0, double(kMaxLength))) : kMaxLength;
  return len;
}

// Length trees follow at most 32 steps down: into a variable's definition or
// into an operand. An operator chain is one step however many terms it has
// (a bracketed chain may run over thousands of lines): it is kept as one flat
// node, built, evaluated and released without going deeper.
std::optional<ArithTree> Typer::arith_tree(ExprId e, uint32_t depth) {
  // Stops runaway nesting. The empty result means "cannot be worked out": length_rule reports it
  // as E012, while check_order_size lets such a size pass without a report.
  if (depth > 32) return std::nullopt;
  const ExprInfo& x = got(e);
  ArithTree t;
  // A constant subexpression becomes a single node with its computed value, whatever its form, so
  // `2 * 7` is stored as 14.
  if (x.level == kLevelConstant) {
    std::optional<double> v = x.constant ? x.constant->as_number() : std::nullopt;
    if (!v) return std::nullopt;
    t.value = *v;
    return t;
  }
  if (x.origin.kind == OriginKind::Input) {
    t.node = ArithTree::Node::Input;
    t.input = static_cast<uint16_t>(x.origin.index);
    return t;
  }
  // A variable is replaced by its definition, so the finished tree refers only to constants and
  // inputs. One without a definition falls through to the switch, where a bare name yields
  // nothing.
  if (x.origin.kind == OriginKind::Variable && x.origin.index < cs_.vars.size())
    if (const auto& def = cs_.vars[x.origin.index].definition) return arith_tree(*def, depth + 1);
  const Expr& n = tree_.exprs[e];
  switch (n.kind) {
    case ExprKind::Arith: {
      if (n.list.empty() || n.ops.size() + 1 < n.list.size()) return std::nullopt;
      t.node = ArithTree::Node::Bin;
      t.args.reserve(n.list.size());
      for (size_t i = 0; i < n.list.size(); i++) {
        std::optional<ArithTree> r = arith_tree(n.list[i], depth + 1);
        if (!r) return std::nullopt;
        t.args.push_back(std::move(*r));
        // ops[i - 1] stands between operands i - 1 and i, so the first operand adds no operator.
        // This leaves one operator fewer than operands, which eval_arith_tree requires.
        if (i) t.ops.push_back(static_cast<ArithOp>(n.ops[i - 1]));
      }
      if (t.args.size() == 1) return std::move(t.args[0]);
      return t;
    }
    case ExprKind::Neg: {
      std::optional<ArithTree> a = arith_tree(n.a, depth + 1);
      if (!a) return std::nullopt;
      t.node = ArithTree::Node::Neg;
      t.args.push_back(std::move(*a));
      return t;
    }
    case ExprKind::Pos:
      return arith_tree(n.a, depth + 1);
    case ExprKind::Call: {
      const Expr& callee = tree_.exprs[n.a];
      static constexpr std::string_view kCalls[] = {"min", "max", "abs", "ceil", "floor"};
      if (callee.kind != ExprKind::Name) return std::nullopt;
      // Only these five functions can be evaluated from a tree; any other call makes the whole
      // expression unusable as a length.
      auto it = std::find(std::begin(kCalls), std::end(kCalls), callee.name);
      if (it == std::end(kCalls)) return std::nullopt;
      t.node = ArithTree::Node::Call;
      t.call = *it;
      for (const CallArg& a : n.args) {
        std::optional<ArithTree> sub = arith_tree(a.value, depth + 1);
        if (!sub) return std::nullopt;
        t.args.push_back(std::move(*sub));
      }
      return t;
    }
    default:
      return std::nullopt;
  }
}

// An unknown slot gives NaN, which spreads through the arithmetic. Min and Max fall back to the
// default when that bound is not set.
double Typer::input_value(uint16_t slot, InputPick pick) const {
  if (slot >= cs_.inputs.size()) return kNaN;
  const ScriptInput& in = cs_.inputs[slot];
  switch (pick) {
    case InputPick::Default:
      return in.default_value;
    case InputPick::Min:
      return in.min.value_or(in.default_value);
    case InputPick::Max:
      return in.max.value_or(in.default_value);
    case InputPick::Largest:
      // Differs from Max only for an input without a max: with a default of 14 and a header
      // lookback of 500, Max gives 14 and Largest gives 500.
      return in.max ? *in.max : std::max(in.default_value, static_cast<double>(cs_.header.lookback));
  }
  return kNaN;
}

namespace {

double apply_arith(ArithOp op, double a, double b) {
  switch (op) {
    case ArithOp::Add:
      return a + b;
    case ArithOp::Sub:
      return a - b;
    case ArithOp::Mul:
      return a * b;
    case ArithOp::Div:
      // Plain floating-point division would give infinity for most zero divisors. NaN makes `100 /
      // len` at len 0 count as no number, and length_rule then refuses it.
      return b == 0 ? kNaN : a / b;
    case ArithOp::Rem:
      return b == 0 ? kNaN : eval_runtime_remainder(a, b);
  }
  return kNaN;
}

}  // namespace

double Typer::eval_arith_tree(const ArithTree& t, InputPick pick) const {
  switch (t.node) {
    case ArithTree::Node::Const:
      return t.value;
    case ArithTree::Node::Input:
      return input_value(t.input, pick);
    case ArithTree::Node::Neg:
      return -eval_arith_tree(t.args[0], pick);
    case ArithTree::Node::Bin: {
      if (t.args.empty() || t.ops.size() + 1 != t.args.size()) return kNaN;
      double a = eval_arith_tree(t.args[0], pick);
      // Operators apply strictly from left to right: 10 - 4 - 3 goes 10, 6, 3. Any other grouping
      // must already be expressed by nested nodes.
      for (size_t i = 0; i < t.ops.size(); i++) a = apply_arith(t.ops[i], a, eval_arith_tree(t.args[i + 1], pick));
      return a;
    }
    case ArithTree::Node::Call: {
      if (t.call == "min" || t.call == "max") {
        const bool is_min = t.call == "min";
        double r = is_min ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        for (const ArithTree& a : t.args) {
          const double v = eval_arith_tree(a, pick);
          // std::min and std::max would keep r when v is NaN and so hide the bad argument; the
          // explicit test passes the NaN on.
          if (std::isnan(v)) return kNaN;
          r = is_min ? std::min(r, v) : std::max(r, v);
        }
        return r;
      }
      if (t.args.empty()) return kNaN;
      const double v = eval_arith_tree(t.args[0], pick);
      // arith_tree admits only five function names, so what is left after min, max, abs and ceil
      // is floor.
      return t.call == "abs" ? std::fabs(v) : t.call == "ceil" ? std::ceil(v) : std::floor(v);
    }
  }
  return kNaN;
}

}  // namespace qx::script::sema_detail
