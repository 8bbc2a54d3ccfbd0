/*
 * Turns the registered `input` statements of a script into ScriptInput records and reports bad
 * values as diagnostics while still producing a record for each. One InputCheck handles the whole
 * script: it reads the options of a statement, then the label, then the default, because a text
 * default is stored as an index into the options. Values are folded through typed_fold, which
 * remembers in failed_ the ones typing has reported, and error() stays silent on those.
 */
#include "script/sema/inputs.hpp"

#include "script/sema/fold.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script {

namespace {

using K = ConstValue::Kind;

class InputCheck {
 public:
  InputCheck(const SyntaxTree& tree, const std::unordered_set<std::string>& assigned, DiagSink& out,
             const InputValueTyper& type_value)
      : tree_(tree), assigned_(assigned), out_(out), type_value_(type_value) {}

  ScriptInput run(const Stmt& s) {
    ScriptInput in;
    in.name = s.name;
    in.label = s.name;
    in.name_span = s.name_span;
    in.line = s.line;
    const Expr& def = tree_.exprs[s.value];
    bool source = false;
    // A bare source name is matched before any folding, since a series is not a constant. `input
    // src = close` gets kind Source and default 3, the position of `close` in kInputSources.
    if (def.kind == ExprKind::Name) {
      for (size_t i = 0; i < std::size(kInputSources); i++)
        if (def.name == kInputSources[i]) {
          source = true;
          in.kind = InputKind::Source;
          in.default_value = static_cast<double>(i);
          if (const BuiltinVar* v = builtin_var_lookup(def.name)) in.unit = v->unit;
        }
    }
    bool has_options = false;
    // key() must stay on the left of `||`: with the operands swapped, the keys written after an
    // `options` list would be skipped unchecked.
    for (const InputOption& o : s.options) has_options = key(o, in) || has_options;
    if (s.label) {
      Folded f = typed_fold(*s.label);
      if (f.value && f.value->kind == K::Text)
        in.label = f.value->text;
      else if (decided(f))
        error(*s.label, "E019", "the input label must be a constant text, e.g. \"Length\"");
    }
    if (!source) default_value(s.value, has_options, in);
    // Equal bounds pass, and a bound without its partner is not compared. min = 10 with max = 5 is
    // reported, but both stay in the record.
    if (in.min && in.max && *in.min > *in.max)
      diag_push(out_, "E018", s.name_span.start, s.name_span.end, "min is larger than max");
    return in;
  }

 private:
  const SyntaxTree& tree_;
  const std::unordered_set<std::string>& assigned_;
  DiagSink& out_;
  const InputValueTyper& type_value_;
  std::unordered_set<ExprId> failed_;  // values whose typing reported already

  // Types the value first, so that a mistake inside it is reported once, by typing,
  // and takes the constant typing folds it to, as every other expression's.
  Folded typed_fold(ExprId id) {
    // The fold runs even with a typer, because it supplies the `broken` flag that decided() reads;
    // only the value is replaced by what typing made of it.
    Folded f = fold_constant(tree_, id, &assigned_);
    if (!type_value_) return f;
    TypedValue t = type_value_(id);
    if (t.failed) failed_.insert(id);
    f.value = std::move(t.value);
    return f;
  }
  // Whether a value that is not the constant asked for is to be reported: an input's
  // values are read before the script runs, so a call, a variable or a comparison is as
  // wrong as a constant of the other kind. A part the parser refused is reported already.
  static bool decided(const Folded& f) { return !f.broken; }

  void error(ExprId at, std::string_view code, std::string msg) {
    if (failed_.count(at)) return;
    Span sp = tree_.exprs[at].span;
    diag_emit(out_, Severity::Error, code, sp.start, sp.end, std::move(msg));
  }

  std::optional<std::string> const_text(ExprId id, const char* refusal) {
    Folded f = typed_fold(id);
    if (f.value && f.value->kind == K::Text) return f.value->text;
    if (decided(f)) error(id, "E019", refusal);
    return std::nullopt;
  }

  // Checks one key; true when it was a list of options.
  bool key(const InputOption& o, ScriptInput& in) {
    if (o.key == "min" || o.key == "max" || o.key == "step") {
      Folded f = typed_fold(o.value);
      // The reference picks the field to fill, so a key written twice keeps its last good value,
      // and a refused value leaves the field as it was.
      std::optional<double>& slot = o.key == "min" ? in.min : o.key == "max" ? in.max : in.step;
      if (f.value && (f.value->kind == K::Number || f.value->kind == K::Duration))
        slot = f.value->number;
      else if (decided(f))
        error(o.value, "E012", "`" + o.key + "` must be a number");
      return false;
    }
    if (o.key == "options") {
      const Expr& list = tree_.exprs[o.value];
      if (list.kind != ExprKind::List) {
        // Called only for its effect: a mistake inside a value that is not a list is still
        // reported by typing.
        typed_fold(o.value);
        if (list.kind != ExprKind::Error)
          error(o.value, "E019", "write the options as a list: options = [\"a\", \"b\"]");
        return false;
      }
      // A second `options` key replaces the first. Refused elements are left out, so the indexes
      // count accepted texts only: [\"a\", 3, \"b\"] puts \"b\" at 1.
      in.options.clear();
      for (ExprId el : list.list)
        if (auto t = const_text(el, "options are texts, e.g. options = [\"trend\", \"fade\"]"))
          in.options.push_back(*t);
      return true;
    }
    if (o.key == "group" || o.key == "help") {
      std::optional<std::string> t = const_text(o.value, "write a constant text");
      (o.key == "group" ? in.group : in.help) = std::move(t);
      return false;
    }
    typed_fold(o.value);
    static constexpr std::string_view kKeys[] = {"min", "max", "step", "options", "group", "help"};
    std::string msg = "unknown input key `" + o.key + "` (use min, max, step, options, group, help).";
    // The first key within two edits wins, not the nearest: `mix` is one edit from both `min` and
    // `max`, and gets `min`.
    for (std::string_view k : kKeys)
      if (edit_distance_bounded(o.key, k, 2) <= 2) {
        msg += " Did you mean `" + std::string(k) + "`?";
        break;
      }
    diag_emit(out_, Severity::Error, "E018", o.key_span.start, o.key_span.end, std::move(msg));
    return false;
  }

  void default_value(ExprId id, bool has_options, ScriptInput& in) {
    Folded f = typed_fold(id);
    if (failed_.count(id)) return;  // stays a number input with the default 0
    if (!f.value) {
      if (decided(f))
        error(id, "E012",
              "an input's default must be a constant: a number, true/false, a color, a text, a duration or a source "
              "like close");
      return;  // stays a number input with the default 0
    }
    const ConstValue& v = *f.value;
    // The kind of the constant decides the kind of the input, so `true` makes a Bool and a text
    // makes a Text. The record starts as a Number, which is why that case sets only the value.
    switch (v.kind) {
      case K::Number:
        in.default_value = v.number;
        break;
      case K::Duration:
        in.kind = InputKind::Duration;
        // 8 is \"duration\" in the list of unit_name.
        in.unit = 8;
        in.default_value = v.number;
        break;
      case K::Bool:
        in.kind = InputKind::Bool;
        in.default_value = v.number;
        break;
      case K::Color:
        in.kind = InputKind::Color;
        in.default_value = v.color;
        break;
      case K::Text: {
        in.kind = InputKind::Text;
        if (!has_options) {
          error(id, "E019", "a text input needs its choices: options = [\"a\", \"b\"]");
          // The default becomes the only choice, so that index 0 refers to an existing option
          // after the error.
          in.options = {v.text};
          in.default_value = 0;
          break;
        }
        // Finds the index of the default: with options \"trend\" and \"fade\", a default of
        // \"fade\" stores 1. Reaching the size means no match, and the first option is used
        // instead.
        size_t k = 0;
        while (k < in.options.size() && in.options[k] != v.text) k++;
        if (k == in.options.size()) {
          error(id, "E019", "the default must be one of the options");
          k = 0;
        }
        in.default_value = static_cast<double>(k);
        break;
      }
      case K::Na:
        error(id, "E012",
              "an input's default must be a constant: a number, true/false, a color, a text, a duration or a source "
              "like close");
        break;
    }
  }
};

}  // namespace

std::vector<ScriptInput> check_inputs(const SyntaxTree& tree, const std::unordered_map<std::string, uint16_t>& slots,
                                      const std::unordered_set<std::string>& assigned, DiagSink& out,
                                      const InputValueTyper& type_value) {
  std::vector<ScriptInput> inputs;
  InputCheck check(tree, assigned, out, type_value);
  for (const Stmt& s : tree.body) {
    if (s.kind != StmtKind::Input) continue;
    // Only the declaration the driver registered: a repeated name or an input
    // past the limit was reported there.
    auto it = slots.find(s.name);
    // A slot must equal the number of records made so far, which keeps slot and vector index the
    // same. With `a` at 0 and `b` at 1, a second `a` still maps to 0 while the size is 2, so it is
    // skipped.
    if (it == slots.end() || it->second != inputs.size()) continue;
    inputs.push_back(check.run(s));
  }
  return inputs;
}

}  // namespace qx::script
