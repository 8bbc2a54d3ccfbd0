/*
 * Checks the script's header line, its name and its options, and gathers the accepted ones into a
 * HeaderInfo. check_header runs one short-lived HeaderCheck, which looks each option up in
 * kOptions and sends it to choice() for a fixed word or to value() for a constant or an input.
 * Both return nothing when the option is refused, and the loop goes on, so one bad option does not
 * hide mistakes in the next. Inputs must be checked beforehand, since options refer to them by
 * slot. The update mode is settled last, once the options are known.
 */
#include "script/sema/header.hpp"

#include <cmath>
#include <string_view>

#include "script/sema/calls/binding.hpp"
#include "script/sema/fold.hpp"

namespace qx::script {

namespace {

// Choice rows go to choice(); the other three go to value(), which tests each kind by its own
// rule.
enum class OptKind : uint8_t { Choice, Value, Duration, Edition };

struct OptionRow {
  std::string_view name;
  bool strategy_only;
  OptKind kind;
  uint8_t group;             // option group of a choice
  std::string_view choices;  // as the refusal lists them
};

// The table drives lookup, refusals and spelling suggestions. A choice row's group must match a
// case in is_choice, and its `choices` text is only shown to the user, so a new choice has to be
// entered in both places.
constexpr OptionRow kOptions[] = {
    {"pane", false, OptKind::Choice, 6, "price, new, auto, \"a pane name\""},
    {"update", false, OptKind::Choice, 7, "every_trade, bar_close"},
    {"lookback", false, OptKind::Value, 0, ""},
    {"history_sessions", false, OptKind::Value, 0, ""},
    {"history_bars", false, OptKind::Value, 0, ""},
    {"history_event_sessions", false, OptKind::Value, 0, ""},
    {"big_size", false, OptKind::Value, 0, ""},
    {"imbalance_ratio", false, OptKind::Value, 0, ""},
    {"imbalance_min", false, OptKind::Value, 0, ""},
    {"stacked", false, OptKind::Value, 0, ""},
    {"footprint_rows", false, OptKind::Value, 0, ""},
    {"value_area", false, OptKind::Value, 0, ""},
    {"ib_minutes", false, OptKind::Value, 0, ""},
    {"size", true, OptKind::Value, 0, ""},
    {"max_position", true, OptKind::Value, 0, ""},
    {"max_orders_per_minute", true, OptKind::Value, 0, ""},
    {"max_loss_today", true, OptKind::Value, 0, ""},
    {"allow", true, OptKind::Choice, 8, "long, short, both"},
    {"latency", true, OptKind::Duration, 0, ""},
    {"on_fault", true, OptKind::Choice, 9, "keep_protection, exit, cancel_all"},
    {"on_stale", true, OptKind::Choice, 10, "keep, exit"},
    {"stale_after", true, OptKind::Duration, 0, ""},
    {"edition", false, OptKind::Edition, 0, ""},
};

// The names each choice option accepts.
bool is_choice(uint8_t group, std::string_view name) {
  // Group 6 lists only the bare words; a quoted pane name is accepted separately by choice().
  switch (group) {
    case 6:
      return name == "price" || name == "new" || name == "auto";
    case 7:
      return name == "every_trade" || name == "bar_close";
    case 8:
      return name == "long" || name == "short" || name == "both";
    case 9:
      return name == "keep_protection" || name == "exit" || name == "cancel_all";
    case 10:
      return name == "keep" || name == "exit";
  }
  return false;
}

const OptionRow* option_row(std::string_view name) {
  for (const OptionRow& r : kOptions)
    if (r.name == name) return &r;
  return nullptr;
}

// Holds references to the caller's tree, inputs, sink and typer, so an object must not outlive the
// check_header call that creates it.
class HeaderCheck {
 public:
  HeaderCheck(const SyntaxTree& tree, const std::unordered_map<std::string, uint16_t>& slots,
              const std::vector<ScriptInput>& inputs, DiagSink& out, const InputValueTyper& type_value)
      : tree_(tree),
        inputs_(slots),
        checked_inputs_(inputs),
        out_(out),
        type_value_(type_value),
        assigned_(assigned_names(tree)) {}

  // Needs a tree with a header, which check_header tests first.
  HeaderInfo run() {
    HeaderInfo info;
    const ScriptHeader& h = *tree_.header;
    bool strategy = h.kind == ScriptKind::Strategy;
    const Expr& name = tree_.exprs[h.name];
    // A name the parser could not read is skipped without a second report, and info.name keeps its
    // initial value.
    if (name.kind != ExprKind::Error) {
      bool failed = false;
      Folded f = typed_fold(h.name, failed);
      if (f.value && f.value->kind == ConstValue::Kind::Text)
        info.name = f.value->text;
      else if (!f.broken && !failed)
        error(name.span, "E019", "the script name must be a constant text (no {…})");
    }
    std::vector<std::string_view> seen;
    std::optional<std::string> update_choice;
    for (const ScriptHeader::Option& o : h.options) {
      bool repeated = false;
      for (std::string_view s : seen) repeated = repeated || s == o.key;
      if (repeated) {
        error(o.key_span, "E018", "`" + o.key + "` is given twice");
        continue;
      }
      // Recorded before the option is judged, so a repeat is reported as a repeat even when the
      // first one was unknown or refused. The first occurrence is the one that counts.
      seen.push_back(o.key);
      const OptionRow* row = option_row(o.key);
      if (!row) {
        unknown(o);
        continue;
      }
      if (row->strategy_only && !strategy) {
        error(o.key_span, "E009", "`" + o.key + "` is a strategy option; start the script with strategy \"Name\"");
        continue;
      }
      // An empty result means the option is dropped; the reason has been reported by then, here or
      // by an earlier stage.
      std::optional<ScriptOption> rec = row->kind == OptKind::Choice ? choice(*row, o) : value(*row, o, info);
      if (!rec) continue;
      // The text is copied out here because the next statement moves the record away.
      if (row->name == "update" && rec->origin == ScriptOption::Origin::Choice) update_choice = rec->text;
      info.options.push_back(std::move(*rec));
    }
    // Settled after the loop because the default depends on whether a valid `update` was met:
    // without one, a strategy runs on bar close and an indicator on every trade. A refused
    // `update` falls back to the same default.
    if (update_choice)
      info.update = *update_choice == "every_trade" ? UpdateMode::EveryTrade : UpdateMode::BarClose;
    else
      info.update = strategy ? UpdateMode::BarClose : UpdateMode::EveryTrade;
    return info;
  }

 private:
  const SyntaxTree& tree_;
  const std::unordered_map<std::string, uint16_t>& inputs_;
  const std::vector<ScriptInput>& checked_inputs_;
  DiagSink& out_;
  const InputValueTyper& type_value_;
  std::unordered_set<std::string> assigned_;

  // Types a value and folds it as typing does; `failed` when typing reported a
  // mistake inside it.
  Folded typed_fold(ExprId id, bool& failed) const {
    // The flags come from the plain fold, while the value is replaced by the typer's when there is
    // one. Typing may therefore supply a constant that the folder left opaque, or withdraw one it
    // found.
    Folded f = fold_constant(tree_, id, &assigned_);
    failed = false;
    if (!type_value_) return f;
    TypedValue t = type_value_(id);
    failed = t.failed;
    f.value = std::move(t.value);
    return f;
  }

  void error(Span at, std::string_view code, std::string msg) {
    diag_emit(out_, Severity::Error, code, at.start, at.end, std::move(msg));
  }

  void unknown(const ScriptHeader::Option& o) {
    // The search covers the whole table, so an indicator may be offered the name of a strategy
    // option. With no near match the message ends after the first sentence.
    const OptionRow* best =
        nearest_row(o.key, std::begin(kOptions), std::end(kOptions), [](const OptionRow& r) { return r.name; });
    std::string msg = "unknown option `" + o.key + "`.";
    if (best) msg += " Did you mean `" + std::string(best->name) + "`?";
    error(o.key_span, "E018", std::move(msg));
  }

  std::optional<ScriptOption> choice(const OptionRow& row, const ScriptHeader::Option& o) {
    const Expr& v = tree_.exprs[o.value];
    ScriptOption rec{o.key, ScriptOption::Origin::Choice, 0, 0, {}};
    // The word is compared by spelling before any folding, so `exit` or `price` is taken as the
    // choice even if the script has a variable of that name.
    if (v.kind == ExprKind::Name && is_choice(row.group, v.name)) {
      rec.text = v.name;
      return rec;
    }
    Folded f = fold_constant(tree_, o.value, &assigned_);
    // Only a text literal names a pane: "Delta" is taken, while "Del" + "ta" is refused although
    // it folds, because its node is arithmetic.
    if (row.name == "pane" && v.kind == ExprKind::Text && f.value && f.value->kind == ConstValue::Kind::Text) {
      rec.origin = ScriptOption::Origin::PaneText;
      rec.text = f.value->text;
      return rec;
    }
    if (!f.broken) error(v.span, "E018", "`" + o.key + "` is one of: " + std::string(row.choices));
    return std::nullopt;
  }

  // Returns the record of an input or constant option, or nothing once it is refused. It also
  // writes info.lookback, the one option value stored outside the option list besides the update
  // mode.
  std::optional<ScriptOption> value(const OptionRow& row, const ScriptHeader::Option& o, HeaderInfo& info) {
    const Expr& v = tree_.exprs[o.value];
    ScriptOption rec{o.key, ScriptOption::Origin::Constant, 0, 0, {}};
    if (v.kind == ExprKind::Name) {
      auto slot = inputs_.find(v.name);
      // A name that is an input is recorded by slot and not folded, since its value is not fixed
      // in the script. Other names go on to the constant path below.
      if (slot != inputs_.end()) {
        rec.origin = ScriptOption::Origin::Input;
        rec.input = slot->second;
        // A slot past the end of the checked inputs has no default or min to test, so the option
        // is recorded without the size test.
        if (row.name == "size" && slot->second < checked_inputs_.size())
          size_from_input(v, checked_inputs_[slot->second]);
        return rec;
      }
    }
    bool failed = false;
    Folded f = typed_fold(o.value, failed);
    // A value that is no constant (a call, a variable, a comparison) is refused below like
    // a constant of the wrong kind; a part the parser refused, or one whose typing found
    // a mistake, is reported already.
    if (f.broken || failed) return std::nullopt;
    using K = ConstValue::Kind;
    const std::optional<ConstValue>& c = f.value;
    bool number = c && (c->kind == K::Number || c->kind == K::Duration || c->kind == K::Na);
    // The 0 is only a filler when there is no number; the branches below test `number` or the kind
    // before x can be accepted.
    double x = number ? c->number : 0;
    if (row.kind == OptKind::Duration) {
      if (!c || c->kind != K::Duration) {
        error(v.span, "E018", "`" + o.key + "` is a duration, e.g. " + (row.name == "latency" ? "500us" : "10s"));
        return std::nullopt;
      }
    } else if (row.kind == OptKind::Edition) {
      if (!number || x != 1) {
        error(v.span, "E018", "this compiler knows edition 1");
        return std::nullopt;
      }
    } else if (row.name == "size") {
      if (!number) {
        error(v.span, "E012", "`size` must be a constant or the name of an input");
        return std::nullopt;
      }
      // Zero and not-a-number get their own message, so `size = 0` stops here and `size = -2` at
      // the next test.
      if (x == 0 || std::isnan(x)) {
        error(v.span, "E018", "the order size must be above 0");
        return std::nullopt;
      }
      if (x < 0 || std::isinf(x)) {
        error(v.span, "E018", "`size` must be a positive number");
        return std::nullopt;
      }
    } else {
      // The keyword `na` is no constant (a folded not-a-number, as `na + 0`, is one);
      // only `size` names it among its refusals.
      if (!number || c->kind == K::Na) {
        error(v.span, "E012", "`" + o.key + "` must be a constant or the name of an input");
        return std::nullopt;
      }
      // Written as a negated comparison so that not-a-number, which compares false, is refused
      // too. Zero passes.
      if (!(x >= 0) || std::isinf(x)) {
        error(v.span, "E018", "`" + o.key + "` must be a positive number");
        return std::nullopt;
      }
    }
    rec.number = x;
    if (row.name == "lookback") {
      // The range is tested before the cast, because converting a double that does not fit is
      // undefined. 50 is stored; 2.5 differs from its floor of 2 and is reported, leaving
      // info.lookback as it was.
      if (x >= 1 && x <= kMaxLookback && std::floor(x) == x)
        info.lookback = static_cast<uint32_t>(x);
      else
        error(v.span, "E018", "lookback is a whole number from 1 to 20 000");
    }
    return rec;
  }

  // Reports an order size input whose default or min is not above 0. The default is tested first
  // and only one value is named: default 2 with min 0 reports 0 from the min, while default -1
  // with min 0 reports -1.
  void size_from_input(const Expr& v, const ScriptInput& in) {
    std::optional<double> bad;
    if (!(in.default_value > 0))
      bad = in.default_value;
    else if (in.min && !(*in.min > 0))
      bad = in.min;
    if (bad)
      error(v.span, "E018",
            "the order size can be " + language_number(*bad) + " (input `" + v.name +
                "`); it must be above 0: give the input a min above 0");
  }
};

}  // namespace

HeaderInfo check_header(const SyntaxTree& tree, const std::unordered_map<std::string, uint16_t>& input_slots,
                        const std::vector<ScriptInput>& inputs, DiagSink& out, const InputValueTyper& type_value) {
  // Without a header the result is a plain HeaderInfo, and the choice of update mode by script
  // kind in run() does not take place.
  if (!tree.header) return HeaderInfo{};
  return HeaderCheck(tree, input_slots, inputs, out, type_value).run();
}

}  // namespace qx::script
