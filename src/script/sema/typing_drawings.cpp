// The typer's drawing and output calls (plot, level, shade, mark, alert, zone, ...),
// the zone-state lookups and the host-side filters of `where` conditions.
#include "script/sema/typer.hpp"

namespace qx::script::sema_detail {

// Whether a drawing may stand here; E003 when not.
bool Typer::check_draw_place(const CheckContext& c, std::string_view name, Span at, bool top_level_only) {
  const char* why = nullptr;
  std::string msg;
  // The first rule that matches gives the message, so a plot in a loop inside an event block is
  // told about the block and not about the loop. The callers pass `top_level_only` as true for
  // level and shade; plot, background and candle_color may therefore stand in an `if`.
  if (c.in_def)
    msg = quoted(name) + " cannot be inside def; call it in the script body";
  else if (c.block == BlockKind::On || c.block == BlockKind::Every)
    msg = quoted(name) + " draws one value per bar; move it out of the event block into the script body";
  else if (c.loops != 0)
    msg = quoted(name) + " inside `for` would draw many values for one bar; move it out of the loop";
  else if (top_level_only && c.branches != 0)
    msg = quoted(name) + " is only allowed at the top level (not inside if)";
  (void)why;
  // An empty message means that no rule matched. After a refusal the caller still checks the
  // arguments, and uses this result to decide whether the drawing is recorded.
  if (msg.empty()) return true;
  report("E003", at, std::move(msg));
  return false;
}

// Sorts a color argument into three outcomes: `constant` holds a value known now, `dynamic` means
// a color computed while the script runs, and neither is set when the kind is unknown or wrong. A
// caller that reads `constant.value_or(0)` gets 0 in the last two cases.
Typer::ColorArg Typer::check_color_arg(ExprId arg) {
  const ExprInfo& x = got(arg);
  ColorArg r;
  if (x.kind == ValueKind::Na || x.kind == ValueKind::Color) {
    // Both the level and the folded value are tested, because an expression can have the constant
    // level and still carry no folded value. A constant `na` has no color of its own and becomes
    // 0.
    if (x.level == kLevelConstant && x.constant && x.constant->kind == ExprConst::Kind::Color)
      r.constant = x.constant->color;
    else if (x.level == kLevelConstant && x.kind == ValueKind::Na)
      r.constant = 0;
    else
      r.dynamic = true;
  } else if (x.kind != ValueKind::Unknown) {
    // An Unknown kind does not get here: it either was reported where it arose or may be settled
    // by a later pass, so a message now would be a guess.
    report("E019", tree_.exprs[arg].span,
           "a color is needed here (red, #26a69a, rgb(...)), not " + std::string(describe(x)));
  }
  return r;
}

// Gives the option code of an argument that must be one of the words of `group`, or nullopt when
// it is none of them. Callers supply their default with value_or, so a mistake still leaves a
// usable entry behind.
std::optional<uint8_t> Typer::check_option_arg(ExprId arg, uint8_t group, std::string_view param) {
  const ExprInfo& x = got(arg);
  if (x.kind == ValueKind::OptionName && x.sub == group && x.constant && x.constant->kind == ExprConst::Kind::Option)
    return x.constant->option;
  // The typed result may belong to another option group or to a variable of the same name. Looking
  // the bare word up in this parameter's own group lets the parameter decide what the word means.
  const Expr& n = tree_.exprs[arg];
  if (n.kind == ExprKind::Name)
    if (auto v = option_value_lookup(group, n.name)) return v;
  if (x.kind == ValueKind::Unknown) return std::nullopt;
  std::string words;
  // The message lists the words from the constants table, so a word added to the group there shows
  // up here without a change.
  for (const NamedConst& k : named_constants())
    if (k.kind == NamedConstKind::Option && k.option_group == group)
      words += (words.empty() ? "" : ", ") + std::string(k.name);
  report("E019", n.span, quoted(param) + " is one of: " + words);
  return std::nullopt;
}

// Returns the text of an argument that folded to a constant. Text with an interpolated value has
// no constant (see type_text), so it is refused even when the value in braces is a plain number.
std::optional<std::string> Typer::const_text_arg(ExprId arg, std::string_view what) {
  const ExprInfo& x = got(arg);
  if (x.kind == ValueKind::Text && x.constant && x.constant->text) return *x.constant->text;
  if (x.kind != ValueKind::Unknown)
    report("E019", tree_.exprs[arg].span, std::string(what) + " must be a constant text (no {…})");
  return std::nullopt;
}

// The pane of a plot that names none itself. A `pane` option in the script header wins: written as
// text it names a pane, as a word it selects new or price. Otherwise the unit decides, with prices
// going on the price pane and everything else on a new one.
PlotPane Typer::default_plot_pane(bool price) const {
  for (const ScriptOption& o : cs_.header.options) {
    if (o.name != "pane") continue;
    if (o.origin == ScriptOption::Origin::PaneText) return PlotPane{PlotPane::Kind::Named, o.text};
    if (o.text == "new") return PlotPane{PlotPane::Kind::New, {}};
    if (o.text == "price") return PlotPane{PlotPane::Kind::Price, {}};
  }
  return PlotPane{price ? PlotPane::Kind::Price : PlotPane::Kind::New, {}};
}

// The plan of a drawing or output call: its kind, its entry and the
// argument of each parameter (kNoArg where none was given).
void Typer::plan_drawing(const CheckContext& c, ExprId id, CallPlan::Kind kind, size_t index, const BoundArgs& bound,
                         bool cond_dropped) {
  // A def checked where it is written belongs to no call, so it leaves no plan. The bodies typed
  // for actual calls each get their own, because the key joins the body with the expression id.
  if (c.def_definition) return;
  CallPlan plan;
  plan.kind = kind;
  plan.index = static_cast<uint32_t>(index);
  // When the leading condition was left out, the slots begin at the second parameter. The empty
  // entry put in front keeps positions fixed: alert("hi") gives kNoArg first and the text second,
  // just as alert(cond, "hi") has its text second.
  if (cond_dropped) plan.args.push_back(kNoArg);
  for (const ArgSlot& a : bound.slots) plan.args.push_back(a.given ? a.value : kNoArg);
  // Assigning through the key replaces a plan that an earlier typing of the same call left there.
  cs_.plans[plan_key(c.body, id)] = std::move(plan);
}

// plot, level, shade, background and candle_color: each checked, placed
// and recorded for the lowering.
ExprInfo Typer::check_drawing_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
  const std::string_view name = b.name;
  ParamList params = builtin_params(name);
  // Binding mistakes of the silent passes go to this local sink and vanish with it; the reporting
  // pass binds again and sends them to the real one.
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
  const uint32_t line = line_of(e.span.start);
  // While a def is checked where it is written, its drawings are checked but not added to the
  // tables.
  const bool record = !c.def_definition;
  ExprInfo result = ExprInfo::of(ValueKind::Nothing, kLevelPerBar);
  CallPlan::Kind plan_kind = name == "plot"         ? CallPlan::Kind::Plot
                             : name == "level"      ? CallPlan::Kind::Level
                             : name == "shade"      ? CallPlan::Kind::Shade
                             : name == "background" ? CallPlan::Kind::Background
                                                    : CallPlan::Kind::CandleColor;
  // These sizes are read before anything is appended, so each is the index the new entry will get.
  // A shade's index is settled further down, after its entry is stored.
  size_t plan_index = name == "plot"           ? cs_.plots.size()
                      : name == "level"        ? cs_.levels.size()
                      : name == "background"   ? cs_.backgrounds.size()
                      : name == "candle_color" ? cs_.candle_colors.size()
                                               : 0;
  if (name == "plot") {
    const bool allowed = check_draw_place(c, name, e.span, false);
    PlotSpec p;
    p.line = line;
    if (auto v = arg("value")) {
      expect_number("plot", got(*v), *v);
      // The unit picks the default pane below. An unknown unit, such as that of `na`, is stored as
      // None and so leads to a new pane unless the header says otherwise.
      p.unit = got(*v).unit == Unit::Unknown ? Unit::None : got(*v).unit;
    }
    const size_t index = cs_.plots.size();
    // A title written as "" stays empty; only a missing or unreadable one is numbered.
    std::optional<std::string> title;
    if (auto t = arg("title")) title = const_text_arg(*t, "the plot title");
    // The number counts from one: the plot with index 2 is called "Plot 3" when it has no title.
    p.title = title ? std::move(*title) : "Plot " + std::to_string(index + 1);
    static constexpr uint32_t kPalette[] = {0x1e88e5, 0xfb8c00, 0x8e24aa, 0x43a047,
                                            0xe53935, 0x00897b, 0x9e9e9e, 0xec407a};
    // The palette repeats after eight plots, so index 8 has the same color as index 0.
    p.color = rgb(kPalette[index % 8]);
    if (auto col = arg("color")) {
      // With a color computed at run time, the palette color stays in `p.color` and
      // `dynamic_color` marks that the argument has to be evaluated.
      ColorArg ca = check_color_arg(*col);
      if (ca.constant) p.color = *ca.constant;
      p.dynamic_color = ca.dynamic;
    }
    if (auto st = arg("style")) p.style = check_option_arg(*st, 2, "style").value_or(1);
    if (auto w = arg("width")) {
      const ExprInfo& x = got(*w);
      std::optional<double> v = x.level == kLevelConstant && x.constant ? x.constant->as_number() : std::nullopt;
      // The range and the whole-number test come before the cast to uint8_t: 2.5 and 11 are both
      // refused, and the plot then keeps its default width.
      if (v && std::floor(*v) == *v && *v >= 1 && *v <= 10)
        p.width = static_cast<uint8_t>(*v);
      else if (x.kind != ValueKind::Unknown)
        report("E018", tree_.exprs[*w].span, "width is a constant from 1 to 10");
    }
    std::optional<PlotPane> pane;
    if (auto pn = arg("pane")) {
      // A quoted pane is a name and a bare word is an option. So pane = "price" makes a pane
      // called price, while pane = price selects the price pane.
      if (tree_.exprs[*pn].kind == ExprKind::Text) {
        if (auto t = const_text_arg(*pn, "the pane name")) {
          pane = PlotPane{PlotPane::Kind::Named, *t};
          p.pane_named = true;
        }
      } else if (auto o = check_option_arg(*pn, 6, "pane")) {
        if (*o == 1) pane = PlotPane{PlotPane::Kind::Price, {}};
        if (*o == 2) pane = PlotPane{PlotPane::Kind::New, {}};
      }
    }
    // `pane` is still empty when the argument is missing or was refused, and then the default rule
    // applies.
    p.pane = pane ? *pane : default_plot_pane(p.unit == Unit::Price);
    if (index >= kMaxPlots) report_limit_once("plots", e.span, "at most 32 plots");
    // Passing the limit is reported but does not stop the entry from being stored, so handles and
    // table positions stay in step.
    if (allowed && record) cs_.plots.push_back(std::move(p));
    result = ExprInfo::of(ValueKind::PlotHandle, kLevelConstant);
    // Plots and levels share one handle kind, told apart by sign. A plot's handle is its index,
    // from 0 upwards; a level's is -1 minus its index, so level 0 is -1 and level 2 is -3. The
    // shade branch below undoes this, and both sides must change together.
    result.constant = ExprConst::of_number(static_cast<double>(index));
  } else if (name == "level") {
    const bool allowed = check_draw_place(c, name, e.span, true);
    LevelSpec l;
    if (auto v = arg("value")) {
      const ExprInfo& x = got(*v);
      std::optional<double> n = x.constant ? x.constant->as_number() : std::nullopt;
      // Two forms are accepted: a folded constant, stored as a number, and a direct input, stored
      // by its index. An expression built on an input has another origin and is refused.
      if (x.level == kLevelConstant && n) {
        l.value = *n;
      } else if (x.level == kLevelPerScript && x.origin.kind == OriginKind::Input) {
        l.from_input = true;
        l.input = static_cast<uint16_t>(x.origin.index);
      } else if (x.kind != ValueKind::Unknown) {
        report("E012", tree_.exprs[*v].span, "a level's value is a constant or an input");
      }
    }
    const size_t index = cs_.levels.size();
    std::optional<std::string> title;
    if (auto t = arg("title")) title = const_text_arg(*t, "the level title");
    l.title = title ? std::move(*title) : "Level " + std::to_string(index + 1);
    l.color = rgb(0x9e9e9e);
    if (auto col = arg("color")) {
      const ExprInfo& x = got(*col);
      // This test comes first because check_color_arg accepts a run-time color without complaint,
      // while a level has no place to keep one.
      if ((x.kind == ValueKind::Color || x.kind == ValueKind::Na) && x.level != kLevelConstant) {
        report("E012", tree_.exprs[*col].span, "a level's color is a constant");
        l.color = 0;
      } else {
        l.color = check_color_arg(*col).constant.value_or(0);
      }
    }
    if (auto st = arg("style")) l.style = check_option_arg(*st, 3, "style").value_or(1);
    if (index >= kMaxLevels) report_limit_once("levels", e.span, "at most 16 levels");
    if (allowed && record) cs_.levels.push_back(std::move(l));
    result = ExprInfo::of(ValueKind::PlotHandle, kLevelConstant);
    result.constant = ExprConst::of_number(-1.0 - static_cast<double>(index));
  } else if (name == "shade") {
    const bool allowed = check_draw_place(c, name, e.span, true);
    ShadeSpec sh;
    // Counts the handles that could be decoded. A shade is stored only with both, so a table entry
    // has two real ends.
    int good = 0;
    auto handle = [&](std::string_view p, ShadeSpec::Handle& h) {
      auto v = arg(p);
      if (!v) return;
      const ExprInfo& x = got(*v);
      std::optional<double> n = x.constant ? x.constant->as_number() : std::nullopt;
      if (x.kind == ValueKind::PlotHandle && n) {
        // The sign tells a level from a plot: -3 gives level 2, and 4 gives plot 4. The clamp
        // keeps the value within uint32_t, since converting a double outside that range is
        // undefined in C++.
        h.level = *n < 0;
        double i = std::clamp(std::trunc(h.level ? -1.0 - *n : *n), 0.0, 4294967295.0);
        h.index = static_cast<uint32_t>(i);
        good++;
      } else if (x.kind != ValueKind::Unknown) {
        report("E019", tree_.exprs[*v].span, "shade needs two handles: p = plot(...), l = level(...)");
      }
    };
    handle("a", sh.a);
    handle("b", sh.b);
    if (auto col = arg("color")) {
      const ExprInfo& x = got(*col);
      if ((x.kind == ValueKind::Color || x.kind == ValueKind::Na) && x.level != kLevelConstant)
        report("E012", e.span, "a shade's color is a constant");
      else
        sh.color = check_color_arg(*col).constant.value_or(0);
    }
    if (cs_.shades.size() >= kMaxShades) report_limit_once("shades", e.span, "at most 8 shades");
    if (allowed && record && good == 2) cs_.shades.push_back(sh);
    // Here the index is taken after the push, so a second shade that was stored gets 1.
    plan_index = cs_.shades.empty() ? 0 : cs_.shades.size() - 1;
  } else {
    const bool allowed = check_draw_place(c, name, e.span, false);
    if (auto col = arg("color")) check_color_arg(*col);
    if (auto pn = arg("pane")) {
      if (tree_.exprs[*pn].kind == ExprKind::Text)
        const_text_arg(*pn, "the pane name");
      else
        check_option_arg(*pn, 6, "pane");
    }
    // These two tables keep just the source line; the color and pane arguments reach the later
    // stage through the plan.
    if (allowed && record) (name == "background" ? cs_.backgrounds : cs_.candle_colors).push_back(line);
  }
  // A call with bad arguments ends as an error without a plan, after its arguments have been
  // checked, so one run can report several mistakes.
  if (!bound.ok) return ExprInfo::error();
  if (BodyInfo* scope = flag_scope(c)) scope->draws_or_trades = true;
  plan_drawing(c, id, plan_kind, plan_index, bound);
  result.origin = ValueOrigin{OriginKind::Computed, id, 0, 0};
  return result;
}

// mark, alert, output log, zone, ray and ladder: allowed anywhere, each
// recorded with the event block it stands in.
ExprInfo Typer::check_output_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
  const std::string_view name = b.name;
  ParamList params = builtin_params(name == "log" ? std::string_view("log_text") : name);
  // mark and alert take a leading condition unless the first value is text.
  const CallArg* first_plain = nullptr;
  // A condition given by name counts as present even when no unnamed value is written, so
  // mark(cond = x, text = "hi") keeps its first parameter.
  bool cond_named = false;
  for (const CallArg& a : e.args) {
    if (!a.name && !first_plain) first_plain = &a;
    if (a.name && *a.name == "cond") cond_named = true;
  }
  const bool has_cond = name == "mark" || name == "alert";
  bool cond_dropped = false;
  if (has_cond && ((!first_plain && !cond_named) || (first_plain && got(first_plain->value).kind == ValueKind::Text))) {
    // Removing the first name shifts the unnamed arguments: in mark("hi") the text binds to `text`
    // and not to `cond`. The required count falls with it, or the binder would ask for one
    // argument too many.
    params.names = params.names.subspan(1);
    params.required = params.required > 0 ? params.required - 1 : 0;
    cond_dropped = true;
  }
  DiagSink quiet;
  BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
  auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
  const bool record = !c.def_definition;
  const CallPlan::Kind plan_kind = name == "mark"     ? CallPlan::Kind::Mark
                                   : name == "zone"   ? CallPlan::Kind::Zone
                                   : name == "ray"    ? CallPlan::Kind::Ray
                                   : name == "ladder" ? CallPlan::Kind::Ladder
                                   : name == "alert"  ? CallPlan::Kind::Alert
                                                      : CallPlan::Kind::Log;
  // Read before the entry is appended below, so it is the position the new entry takes.
  const size_t plan_index = name == "mark"     ? cs_.marks.size()
                            : name == "zone"   ? cs_.zones.size()
                            : name == "ray"    ? cs_.rays.size()
                            : name == "ladder" ? cs_.ladders.size()
                            : name == "alert"  ? cs_.alerts.size()
                                               : cs_.logs.size();
  DrawSpec d;
  d.in_block = c.block == BlockKind::On || c.block == BlockKind::Every;
  d.block = c.block_index;
  d.line = line_of(e.span.start);
  // NaN stands for "no interval given". Zero would not do, because it is itself a number.
  d.b = std::numeric_limits<double>::quiet_NaN();
  ExprInfo result = ExprInfo::of(ValueKind::Nothing, kLevelPerBar);
  if (BodyInfo* scope = flag_scope(c)) scope->draws_or_trades = true;
  // Zone and ray return a handle and so could be written as part of a larger expression. Inside a
  // conditional operand the drawing might be skipped, which is why that place is refused.
  if (name == "zone" || name == "ray") {
    if (c.in_conditional)
      report("E022", e.span,
             quoted(name) + " draws, so it cannot be used inside ? : / and / or; call it on its own line or in an if");
  }
  if (has_cond) {
    if (auto cond = arg("cond")) check_condition(got(*cond), *cond);
    if (auto t = arg("text")) check_text_arg(*t);
    // The option code is reduced to a flag: code 2 gives 1, and code 1 or a missing or refused
    // word gives 0.
    if (auto w = arg("when")) d.codes[0] = check_option_arg(*w, 5, "when").value_or(1) == 2 ? 1 : 0;
  }
  if (name == "mark") {
    d.codes[2] = 2;
    if (auto at = arg("at")) {
      const Expr& n = tree_.exprs[*at];
      // The bare words above and below are recognised before the argument is treated as a number.
      // A numeric position stores 0 in codes[2]; the actual value stays with the argument in the
      // plan.
      if (n.kind == ExprKind::Name && (n.name == "above" || n.name == "below")) {
        d.codes[2] = check_option_arg(*at, 1, "at").value_or(2);
      } else {
        expect_number("at", got(*at), *at);
        d.codes[2] = 0;
      }
    }
    d.codes[1] = 5;
    if (auto sh = arg("shape")) d.codes[1] = check_option_arg(*sh, 0, "shape").value_or(5);
    if (auto col = arg("color")) check_color_arg(*col);
    if (cs_.marks.size() >= kMaxMarks) report_limit_once("marks", e.span, "at most 32 mark calls");
    if (record) cs_.marks.push_back(d);
  } else if (name == "alert") {
    d.codes[1] = 5;
    d.codes[2] = 2;
    if (auto ev = arg("every")) {
      const ExprInfo& x = got(*ev);
      std::optional<double> v = x.constant ? x.constant->as_number() : std::nullopt;
      // The unit has to be a duration, so every = 30s is accepted and a bare every = 30 is
      // reported.
      if (x.level == kLevelConstant && x.unit == Unit::Duration && v)
        d.b = *v;
      else if (x.kind != ValueKind::Unknown)
        report("E018", tree_.exprs[*ev].span, "every is a constant duration, e.g. every = 30s");
    }
    if (record) cs_.alerts.push_back(d);
  } else if (name == "log") {
    if (auto t = arg("text")) check_text_arg(*t);
    if (record) cs_.logs.push_back(d.line);
  } else {
    const bool is_zone = name == "zone";
    static constexpr std::string_view kZoneNumbers[] = {"lo", "hi"};
    static constexpr std::string_view kPriceNumber[] = {"price"};
    // Zone checks `lo` and `hi`; ray and ladder share the single `price`.
    for (std::string_view p :
         is_zone ? std::span<const std::string_view>(kZoneNumbers) : std::span<const std::string_view>(kPriceNumber))
      if (auto v = arg(p)) expect_number(name, got(*v), *v);
    if (auto t = arg(name == "ladder" ? "text" : "label")) check_text_arg(*t);
    if (auto col = arg("color")) check_color_arg(*col);
    if (name == "ladder") {
      d.a = 1;
      if (record) cs_.ladders.push_back(d);
    } else {
      d.a = 1;
      if (auto u = arg("until")) {
        const Expr& n = tree_.exprs[*u];
        const ExprInfo& x = got(*u);
        std::optional<double> v = x.constant ? x.constant->as_number() : std::nullopt;
        // `d.a` holds two kinds of limit, split by sign: an option code is stored as it is and a
        // number of bars is negated, so until = 20 gives -20. Counts below 1 are refused, since 0
        // would have no sign to tell it by. Option words are tried before constants.
        if (n.kind == ExprKind::Name && option_value_lookup(4, n.name)) {
          d.a = check_option_arg(*u, 4, "until").value_or(1);
        } else if (x.level == kLevelConstant && v && std::isfinite(*v) && std::floor(*v) == *v && *v >= 1) {
          d.a = -*v;
        } else if (x.kind != ValueKind::Unknown) {
          report("E018", n.span, "until is touched, crossed, session_end, forever or a number of bars");
        }
      }
      if (name == "ray")
        if (auto st = arg("style")) d.codes[3] = check_option_arg(*st, 3, "style").value_or(1);
      // Zones and rays share one limit: after 20 zones and 12 rays, the next call of either sort
      // is reported.
      if (cs_.zones.size() + cs_.rays.size() >= kMaxZonesAndRays)
        report_limit_once("zones", e.span, "at most 32 zone and ray calls");
      if (record) (is_zone ? cs_.zones : cs_.rays).push_back(d);
      result = ExprInfo::of(ValueKind::ZoneHandle, kLevelPerBar);
    }
  }
  if (!bound.ok) return ExprInfo::error();
  plan_drawing(c, id, plan_kind, plan_index, bound, cond_dropped);
  return result;
}

// A script that reads the state of its zones or rays asks the host for each
// one's state and end price: zones first, then rays, each entry once.
void Typer::add_zone_state_lookups() {
  // Adds a lookup unless an equal one is in the list already, so calling this function again adds
  // nothing. The family is part of the comparison because zone 0 and ray 0 have the same index.
  auto ensure = [&](std::string_view family, uint32_t index, std::string_view member, std::string_view value) {
    PriceLookup q;
    q.kind = PriceLookup::Kind::ZoneState;
    q.zone = index;
    q.window = FlowValue{FlowValue::Kind::None, 0, 0};
    q.name = std::string(value);
    q.source = std::string(family);
    q.field = std::string(member);
    for (const PriceLookup& o : cs_.price_queries)
      if (o.kind == q.kind && o.zone == q.zone && o.source == q.source && o.field == q.field && o.name == q.name)
        return;
    cs_.price_queries.push_back(std::move(q));
  };
  for (std::string_view family : {std::string_view("zone"), std::string_view("ray")}) {
    const size_t count = family == "zone" ? cs_.zones.size() : cs_.rays.size();
    // The order is fixed: with two zones and one ray, six lookups follow one another, state before
    // end price for each entry.
    for (uint32_t i = 0; i < count; i++) {
      ensure(family, i, "state", "zone.state");
      ensure(family, i, "end_price", "zone.end_price");
    }
  }
}

// The terms of a `where` condition the host can test before it runs the
// block: comparisons of one record field with a constant or an input, and
// true/false fields on their own. Whatever gives no term is still tested by
// the block itself, so a missing term never changes what the script does.
std::vector<HandlerFilter> Typer::derive_filters(const ScriptHandler& h, ExprId root) const {
  std::vector<HandlerFilter> out;
  const RecordKind record = h.event ? h.event->record : RecordKind::None;
  auto field_of = [&](ExprId e) { return event_field_of_expr(record, got(e)); };
  const Expr& top = tree_.exprs[root];
  // Only the operands of a top-level `and` are split. Each must hold for the whole to hold, so
  // each can be tested alone. An `or` stays one piece and gives no term here.
  std::vector<ExprId> conjuncts = top.kind == ExprKind::And ? top.list : std::vector<ExprId>{root};
  static constexpr const char* kOps[] = {"==", "!=", "<", "<=", ">", ">="};
  for (ExprId cj : conjuncts) {
    const Expr& n = tree_.exprs[cj];
    if (n.kind == ExprKind::Compare) {
      // A chain is taken pair by pair: 1 < size < 10 gives size > 1 and size < 10.
      for (size_t i = 0; i < n.ops.size() && i + 1 < n.list.size(); i++)
        if (auto term = compare_term(field_of(n.list[i]), n.list[i + 1], field_of(n.list[i + 1]), n.list[i],
                                     static_cast<CompareOp>(n.ops[i])))
          out.push_back(std::move(*term));
      continue;
    }
    const bool negated = n.kind == ExprKind::Not;
    const ExprId inner = negated ? n.a : cj;
    if (tree_.exprs[inner].kind != ExprKind::Member) continue;
    std::optional<FieldRef> f = field_of(inner);
    if (!f || f->kind != ValueKind::Bool) continue;
    const bool derived = f->marker != 0;
    // derived: name == 1 (not: == 0); plain: name != 0 (not: != 1)
    HandlerFilter t;
    // The four outcomes are: a derived field gives == 1, and negated == 0; a plain field gives !=
    // 0, and negated != 1.
    t.field = std::string(f->name);
    t.op = kOps[derived ? 0 : 1];
    t.value = derived != negated ? 1 : 0;
    out.push_back(std::move(t));
  }
  return out;
}

// One compared pair: a term when exactly one side is a field.
std::optional<HandlerFilter> Typer::compare_term(std::optional<FieldRef> left, ExprId right_id,
                                                 std::optional<FieldRef> right, ExprId left_id, CompareOp op) const {
  static constexpr const char* kOps[] = {"==", "!=", "<", "<=", ">", ">="};
  // Two fields, or none, cannot be written as one field against a fixed value.
  if (left.has_value() == right.has_value()) return std::nullopt;
  ExprId operand = right_id;
  if (right) {
    left = right;
    operand = left_id;
    // With the field on the right the pair is turned round and the operator mirrored, so 5 < size
    // becomes size > 5. Equal and not-equal read the same both ways.
    op = op == CompareOp::Lt   ? CompareOp::Gt
         : op == CompareOp::Gt ? CompareOp::Lt
         : op == CompareOp::Le ? CompareOp::Ge
         : op == CompareOp::Ge ? CompareOp::Le
                               : op;
  }
  const FieldRef& f = *left;
  const ExprInfo& x = got(operand);
  HandlerFilter t;
  t.field = std::string(f.name);
  // The operator's number indexes the table, so the strings must stay in the order of CompareOp.
  t.op = kOps[static_cast<uint8_t>(op)];
  const bool equality = op == CompareOp::Eq || op == CompareOp::Ne;
  if (f.kind == ValueKind::Bool) return std::nullopt;
  if (f.kind == ValueKind::Text || f.is_order_tag) {
    if (!equality || x.level != kLevelConstant || !x.constant || x.constant->kind != ExprConst::Kind::Text ||
        !x.constant->text)
      return std::nullopt;
    const std::string& text = *x.constant->text;
    auto it = std::find(cs_.tags.begin(), cs_.tags.end(), text);
    // Tags are compared by number: empty text is 0, the first known tag is 1, and a text outside
    // the list is -1, a number no listed tag has. With tags "a" and "b", the text "b" becomes 2.
    t.value = text.empty() ? 0 : it == cs_.tags.end() ? -1 : double(it - cs_.tags.begin() + 1);
    return t;
  }
  // Equality between two prices gives no term, which leaves that test to the block itself; the
  // ordering operators still pass.
  if (equality && f.unit == Unit::Price && x.unit == Unit::Price) return std::nullopt;
  if (x.level == kLevelConstant) {
    std::optional<double> v = number_of(&x);
    if (!v) return std::nullopt;
    t.value = *v;
    return t;
  }
  if (x.level == kLevelPerScript && x.origin.kind == OriginKind::Input && x.origin.index < cs_.inputs.size()) {
    InputKind k = cs_.inputs[x.origin.index].kind;
    // An input of another kind gives no term, because these three are the kinds accepted here as a
    // plain number to compare with.
    if (k != InputKind::Number && k != InputKind::Bool && k != InputKind::Duration) return std::nullopt;
    t.from_input = true;
    t.input = static_cast<uint16_t>(x.origin.index);
    return t;
  }
  return std::nullopt;
}

}  // namespace qx::script::sema_detail
