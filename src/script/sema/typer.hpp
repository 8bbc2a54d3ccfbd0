// The checker's typer: one walk over the script typing every expression, with the state it
// keeps from pass to pass; its checks are defined in typing*.cpp, one file per kind of check.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "script/abi/events.hpp"
#include "script/ast/walk.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/sema/calls/binding.hpp"
#include "script/sema/lookups.hpp"
#include "script/sema/tables/tables.hpp"
#include "script/sema/typing.hpp"

namespace qx::script::sema_detail {

inline constexpr uint32_t kScriptScope = 0xFFFFFFFFu;
// NaN compares unequal even to itself, so a value set to this has to be tested with std::isnan,
// not with ==.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The result owns its characters, so it stays valid after the text behind `s` is gone.
inline std::string quoted(std::string_view s) {
  return "`" + std::string(s) + "`";
}

// The kinds that can be used as a number. Na counts because it is a missing number and Bool
// because it converts; Color, Text, tuples, handles and the rest do not. check_condition and
// expect_number both rest on this list, so a kind added here is accepted in conditions and in
// number arguments at once.
inline bool is_numberish(ValueKind k) {
  return k == ValueKind::Na || k == ValueKind::Number || k == ValueKind::Bool;
}

// Kinds whose sub-kind is part of the kind.
inline bool sub_matters(ValueKind k) {
  // For any other kind same_kind ignores the sub-kind, so two Number values with different `sub`
  // bytes are still the same kind.
  return k == ValueKind::Several || k == ValueKind::OptionName || k == ValueKind::Item;
}

// Compares kinds only: units, levels and constants may differ. Na and Number are different here
// although both pass is_numberish, so a caller that wants na to fit a number must handle that
// itself.
inline bool same_kind(const ExprInfo& a, const ExprInfo& b) {
  if (a.kind != b.kind) return false;
  if (!sub_matters(a.kind)) return true;
  // A differing byte settles it, but an equal one does not for tuples: lists of 2 and 258 elements
  // with the same `sub` are told apart by the size test below, provided both lists are filled.
  if (a.sub != b.sub) return false;
  // Tuples are told apart by their real size, not the byte of the sub-kind; a value
  // merged by ? : keeps no element list, so only its sub-kind can be compared.
  return a.kind != ValueKind::Several || a.elements.empty() || b.elements.empty() ||
         a.elements.size() == b.elements.size();
}

// Gives a field name that really exists for the item kind, for use as an example: `low` is in
// kRunFields and `price` in kRowFields. Renaming a field in those tables means changing it here
// too.
inline std::string_view item_example_field(uint8_t sub) {
  return sub == 1 ? "low" : "price";
}

// Gives one member to show as an example for a group. The returned view points at a string literal
// and so never dangles.
inline std::string_view group_field_example(std::string_view g) {
  static const std::pair<std::string_view, std::string_view> kRows[] = {
      {"prev", "vwap"},      {"book", "bid"},      {"side", "buy"},
      {"timer", "missed"},   {"session", "vwap"},  {"account", "profit_today"},
      {"results", "profit"}, {"position", "size"}, {"footprint", "poc"},
      {"last_fill", "price"}};
  for (const auto& [name, ex] : kRows)
    if (name == g) return ex;
  // Reached by a name without a row, such as `recent`, so a new group needs a row above unless
  // this call suits it as an example.
  return "delta(10s)";
}

// The match is exact and case-sensitive and covers the whole text: `session` is a group name,
// `session.vwap` is not.
inline bool is_group_name(std::string_view x) {
  static const std::string_view kGroups[] = {"prev",     "book",      "side",     "timer",   "event",
                                             "recent",   "events",    "session",  "account", "results",
                                             "position", "footprint", "last_fill"};
  return std::find(std::begin(kGroups), std::end(kGroups), x) != std::end(kGroups);
}

struct ItemField {
  std::string_view name;
  ValueKind kind;
  Unit unit;
};
// Fields of footprint rows (item kind 0) and stacked-imbalance runs (1).
inline constexpr ItemField kRowFields[] = {
    {"price", ValueKind::Number, Unit::Price},    {"volume", ValueKind::Number, Unit::Volume},
    {"delta", ValueKind::Number, Unit::Volume},   {"buy", ValueKind::Number, Unit::Volume},
    {"sell", ValueKind::Number, Unit::Volume},    {"trades", ValueKind::Number, Unit::Count},
    {"largest", ValueKind::Number, Unit::Volume}, {"imbalance", ValueKind::Number, Unit::None}};
inline constexpr ItemField kRunFields[] = {{"low", ValueKind::Number, Unit::Price},
                                           {"high", ValueKind::Number, Unit::Price},
                                           {"is_buy", ValueKind::Bool, Unit::None},
                                           {"is_sell", ValueKind::Bool, Unit::None},
                                           {"rows", ValueKind::Number, Unit::Count}};

// Takes the full dotted name and returns the item kind that kind_name expects as its sub-kind.
// Kind 0 is a real answer, so test whether the optional holds a value rather than the value
// itself.
inline std::optional<uint8_t> sequence_item_kind(std::string_view name) {
  if (name == "footprint.rows") return 0;
  if (name == "footprint.stacked") return 1;
  if (name == "session.naked_pocs") return 2;
  return std::nullopt;
}

// What one `return` of a def gives, with where it stands.
struct Return {
  std::vector<ElementType> shape;
  Span span;
};

// Messages are collected only while `reporting_` is on, so a pass can settle kinds without
// emitting anything, and changed() lets the caller see whether the pass altered something. The
// text, the tree and the CheckedScript are held by view or reference: they must outlive the typer,
// and the results of the walk go straight into the caller's CheckedScript.
class Typer {
 public:
  // The CheckedScript must already hold its variables, keep list and defs, because the name
  // indexes are built from them here. `results_` gets one entry per expression of the tree, which
  // is what makes indexing it by ExprId valid; the tree must not grow afterwards.
  Typer(std::string_view text, const SyntaxTree& tree, CheckedScript& cs)
      : text_(text), tree_(tree), cs_(cs), results_(tree.exprs.size()), line_starts_(line_starts(text)) {
    // Registers the variables that already exist, so that find_var can reach them by identity and
    // gets the same numbers that index `cs_.vars`.
    for (uint32_t v = 0; v < cs_.vars.size(); v++)
      ids_.emplace(identity(cs_.vars[v].scope_kind, cs_.vars[v].scope_id, cs_.vars[v].name), v);
    for (uint32_t v : cs_.keep_list) keep_vars_.emplace(cs_.vars[v].name, v);
    // emplace keeps the first entry for a key: if defs 0 and 2 shared a name, the name would go on
    // meaning def 0.
    for (uint32_t d = 0; d < cs_.defs.size(); d++) def_slots_.emplace(cs_.defs[d].name, d);
    census();
  }

  void pass(bool reporting);

  void check_keep_values();

  void type_every_interval(ScriptTimer& t);

  bool changed() const { return changed_; }
  // Moves the messages out instead of copying them, so call it once, after the last pass.
  DiagSink take_messages() { return std::move(sink_); }

 private:
  std::string_view text_;
  const SyntaxTree& tree_;
  CheckedScript& cs_;
  std::vector<ExprInfo> results_;  // the latest typing of every expression
  std::vector<uint32_t> line_starts_;
  DiagSink sink_;
  bool reporting_ = false;
  bool changed_ = false;
  bool no_read_mark_ = false;  // resolving the target of a compound assignment

  std::unordered_map<std::string, uint32_t> ids_;  // variable identity to number
  std::unordered_map<std::string, uint32_t> keep_vars_;
  std::unordered_map<std::string, uint32_t> def_slots_;
  std::unordered_set<std::string> top_assigned_;
  std::unordered_set<std::string> single_assigned_;  // scope key and name
  std::unordered_set<std::string> limit_reported_;
  // Runs parallel to `cs_.vars`, so it has to grow whenever a variable is added; declare_var does
  // that.
  std::vector<bool> assigned_;                         // per variable: assigned so far in this pass
  std::unordered_map<uint64_t, uint32_t> slot_index_;  // history slots by source
  std::unordered_set<std::string> block_assigned_;     // names assigned in `on` and `every` blocks
  std::vector<uint32_t> expanding_;                    // the defs being expanded, innermost last
  std::vector<std::vector<Return>> returns_;           // the returns met in each expansion
  uint64_t expansion_size_ = 0;                        // source bytes of the defs expanded in this pass
  std::unordered_map<uint32_t, std::vector<uint32_t>> definition_params_;  // per def checked where written
  std::unordered_set<ExprId> h001_;                                        // calls given the `if` hint in this pass
  std::unordered_set<uint64_t> w101_places_;                               // spans given the order() warning

  // An expression waiting on `stack_`. Using an explicit stack keeps deeply nested expressions
  // from using up the call stack. Each frame carries its own context by value, so one argument can
  // be checked as inside an `if` without affecting its siblings.
  struct Frame {
    ExprId id;
    CheckContext ctx;
    bool expanded;
    // The text of a mark or alert is only built when its condition holds, so
    // it is checked as inside an `if` once the call has a condition: always
    // (`raise`), or when the call's first plain argument turned out not to be
    // text (`probe`, typed before this frame is expanded).
    ExprId probe = kNoArg;
    bool raise = false;
  };
  std::vector<Frame> stack_;
  std::vector<std::string_view> value_candidates_;
  std::vector<std::string_view> function_candidates_;
  // An empty `nearest` is an answer as well: the search ran and found nothing close. `functions`
  // is part of the key because the same misspelt name can have a different neighbour among
  // functions than among values.
  struct NearestMemo {
    std::string name;
    bool functions = false;
    size_t list = 0;  // the value candidates' variable count it was found with
    std::optional<std::string_view> nearest;
  };
  std::vector<NearestMemo> nearest_memo_;
  // No real variable count equals SIZE_MAX, so the candidate list starts out as stale.
  size_t value_candidates_vars_ = SIZE_MAX;

  // ---- identities, census ----------------------------------------------------
  // (defined in typing.cpp)

  static std::string identity(ScopeKind kind, uint32_t scope_id, std::string_view name) {
    // The constructor and find_var both build their keys through this one call. A key made any
    // other way would miss entries in `ids_`.
    return var_identity(kind, scope_id, name);
  }
  // Scope 3 and `len` give `3:len`. The number ends at the first colon, so scope and name cannot
  // run together.
  static std::string scoped_name(uint32_t scope, std::string_view name) {
    return std::to_string(scope) + ':' + std::string(name);
  }

  const std::vector<uint32_t>& scope_params(const CheckContext& c) const;

  // Looks in exactly the scope given and does not fall back to an outer one. Variable 0 is valid,
  // hence the empty optional for a name that is not there.
  std::optional<uint32_t> find_var(ScopeKind kind, uint32_t scope_id, std::string_view name) const {
    auto it = ids_.find(identity(kind, scope_id, name));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  uint32_t declare_var(ScopeKind kind, uint32_t scope_id, const std::string& name, Span span) {
    uint32_t v = declare_script_var(cs_.vars, ids_, kind, scope_id, name, span);
    // Keeps the flags of the variables already known and starts a new one as not assigned. Without
    // it, reading the flag of a fresh variable would run past the end.
    assigned_.resize(cs_.vars.size(), false);
    return v;
  }

  // A def parameter of `scope` holding the value `v` (its kind, unit, level and constant).
  uint32_t declare_param(uint32_t scope, const Param& p, const ExprInfo& v) {
    const uint32_t var = declare_var(ScopeKind::DefInstance, scope, p.name, p.span);
    // Take this reference only after declaring: adding a variable can move the elements of
    // `cs_.vars`.
    ScriptVar& pv = cs_.vars[var];
    pv.kind = v.kind;
    pv.sub = v.sub;
    pv.unit = v.unit;
    pv.level = v.level;
    // Copying the constant lets a parameter called with 14 count as the constant 14 inside the
    // def. A value without a constant clears what an earlier declaration left.
    pv.constant = v.constant;
    return var;
  }

  void census();

  CheckContext block_context(BlockKind kind, uint32_t index, uint32_t scope_id, uint64_t stmt) const;

  // ---- diagnostics -----------------------------------------------------------
  // (defined in typing.cpp)

  Diagnostic* report(const char* code, Span at, std::string message, Severity sev = Severity::Error) {
    // Null in a quiet pass, so a caller that wants to add to the diagnostic must test the pointer
    // first.
    if (!reporting_) return nullptr;
    return &diag_emit(sink_, sev, code, at.start, at.end, std::move(message));
  }

  void report_limit_once(const std::string& key, Span at, std::string message) {
    // `reporting_` must be tested before the insert. The other way round a quiet pass would store
    // the key, and the reporting pass would then find it and say nothing.
    if (!reporting_ || !limit_reported_.insert(key).second) return;
    report("E015", at, std::move(message));
  }

  std::string_view source(ExprId e) const {
    // Spans are half-open: start 4 and end 9 give the five characters 4 to 8. The view points into
    // the script text.
    const Span s = tree_.exprs[e].span;
    return text_.substr(s.start, s.end - s.start);
  }

  uint32_t line_of(uint32_t offset) const {
    return static_cast<uint32_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) -
                                 line_starts_.begin());
  }

  void report_unknown_name(Span at, const std::string& name, bool functions);

  std::optional<std::string_view> remembered_nearest(const std::string& name,
                                                     const std::vector<std::string_view>& candidates, bool functions);

  void refresh_value_candidates();

  // ---- small checks ----------------------------------------------------------
  // (defined in typing.cpp)

  void check_condition(const ExprInfo& x, ExprId e) {
    // Unknown passes, so an expression whose kind is not settled draws no E019 here.
    if (is_numberish(x.kind) || x.kind == ValueKind::Unknown) return;
    report("E019", tree_.exprs[e].span, "a condition must be true/false or a number, not " + std::string(describe(x)));
  }

  // True does not promise a Number: Na, Bool and Unknown pass too. The answer is the same in a
  // quiet pass, where false comes back without a message.
  bool expect_number(std::string_view what, const ExprInfo& x, ExprId e) {
    if (is_numberish(x.kind) || x.kind == ValueKind::Unknown) return true;
    report("E019", tree_.exprs[e].span, std::string(what) + " needs a number here, not " + std::string(describe(x)));
    return false;
  }

  // ---- names -----------------------------------------------------------------
  // (defined in typing_names.cpp)

  ExprInfo var_info(uint32_t v);

  ExprInfo bar_value_info(const BuiltinVar& row, Span at);

  ExprInfo input_info(uint16_t slot);

  // The static empty value gives the no-record case something lasting to refer to. A negative
  // `on_record` means no record, and it has to be tested before the cast, which would turn -1 into
  // a huge index.
  const std::optional<std::string>& record_name(const CheckContext& c) const {
    static const std::optional<std::string> kNone;
    if (c.on_record < 0) return kNone;
    return cs_.blocks.handlers[static_cast<size_t>(c.on_record)].record;
  }

  ExprInfo resolve_name(const CheckContext& c, const std::string& x, Span at, bool indicator_value, bool must_exist,
                        ExprId node = 0);

  void warn_shadowed_builtin(const std::string& x, Span at);

  void merge_var_kind(uint32_t v, const ExprInfo& x, Span at, bool definition);

  void declare_name(const CheckContext& c, const std::string& x, Span at, const ExprInfo& v, bool definition,
                    std::optional<ExprId> value);

  void warn_unread_block_vars(uint32_t block);

  // ---- expressions -----------------------------------------------------------
  // (defined in typing_expressions.cpp)

  ExprInfo check_expr(const CheckContext& ctx, ExprId root);

  void push_children(const Frame& f);

  static bool allows_percent(std::string_view n) {
    return n == "stop_loss" || n == "take_profit" || n == "trail" || n == "trail_after";
  }

  // Returns what was stored last, so the expression must have been typed earlier in the current
  // walk; otherwise this is the typing of a previous pass. Typing the same expression again
  // overwrites its entry.
  const ExprInfo& got(ExprId id) const { return results_[id]; }

  // The scope whose "uses state" and "draws or trades" flags a call sets: the
  // scope being checked, except the script body while a def is checked where
  // it is written (that body is not the def's caller).
  BodyInfo* flag_scope(const CheckContext& c) {
    // Body 0 is the script body. Both this case and an index past the end give null, so callers
    // must test before setting a flag.
    if (c.def_definition && c.body == 0) return nullptr;
    return c.body < cs_.body_infos.size() ? &cs_.body_infos[c.body] : nullptr;
  }

  ExprInfo type_node(const CheckContext& c, ExprId id);

  ExprInfo type_text(const Expr& e);

  ExprInfo type_arith(const Expr& e);

  bool text_pair_allowed(const ExprInfo& l, const ExprInfo& r, ExprId right);

  bool check_side_compare(const CheckContext& c, const ExprInfo& l, const ExprInfo& r, ExprId right, Span pair,
                          bool ne);

  ExprInfo type_compare(const CheckContext& c, const Expr& e);

  ExprInfo type_logic(const Expr& e);

  ExprInfo type_cond(const Expr& e);

  ExprInfo type_with_unit(const CheckContext& c, const Expr& e);

  ExprInfo type_index(const CheckContext& c, ExprId id, const Expr& e);

  // Compares variable numbers, not names, so a script variable that shares its name with a
  // parameter is not taken for it.
  bool is_param(const CheckContext& c, uint32_t var) const {
    const auto& ps = scope_params(c);
    return std::find(ps.begin(), ps.end(), var) != ps.end();
  }

  uint32_t history_slot(HistorySlot::Source source, uint32_t index, uint32_t depth, const ExprInfo& x);

  void report_lookback_too_far(const Expr& e, uint32_t kept, double k);

  ExprInfo type_call(const CheckContext& c, ExprId id, const Expr& e);

  // Accepts null, so the result for an omitted argument can be passed straight in; it gives the
  // same empty answer as a value that is not constant.
  static std::optional<double> number_of(const ExprInfo* x) {
    if (!x || !x->constant) return std::nullopt;
    return x->constant->as_number();
  }

  void plan_builtin(const CheckContext& c, ExprId id, std::vector<ExprId> args = {});

  ExprInfo check_value_builtin_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b);

  std::optional<ExprConst> fold_value(std::string_view name, const std::vector<const ExprInfo*>& vals) const;

  ExprInfo check_event_call(const CheckContext& c, ExprId id, const Expr& e, std::string_view name);

  const BuiltinSpec* pick_log(const Expr& call) const;

  bool expr_is_text(ExprId id) const;

  // ---- drawings --------------------------------------------------------------
  // (defined in typing_drawings.cpp)

  static uint32_t rgb(uint32_t hex) {
    // Turns 0xRRGGBB into the byte order of NamedConst::color: red lowest, alpha highest. 0x336699
    // becomes 0xFF996633: red 33 moves down, green 66 stays, blue 99 moves up, and alpha is set to
    // opaque. Bits above the low 24 are dropped.
    return ((hex >> 16) & 0xFF) | (hex & 0xFF00) | ((hex & 0xFF) << 16) | 0xFF000000u;
  }

  bool check_draw_place(const CheckContext& c, std::string_view name, Span at, bool top_level_only);

  struct ColorArg {
    std::optional<uint32_t> constant;
    bool dynamic = false;
  };

  ColorArg check_color_arg(ExprId arg);

  std::optional<uint8_t> check_option_arg(ExprId arg, uint8_t group, std::string_view param);

  std::optional<std::string> const_text_arg(ExprId arg, std::string_view what);

  PlotPane default_plot_pane(bool price) const;

  void plan_drawing(const CheckContext& c, ExprId id, CallPlan::Kind kind, size_t index, const BoundArgs& bound,
                    bool cond_dropped = false);

  ExprInfo check_drawing_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b);

  // Reads the stored result, so the argument must be typed first. Unlike the number checks this
  // one refuses Na.
  void check_text_arg(ExprId arg) {
    const ExprInfo& x = got(arg);
    if (x.kind != ValueKind::Text && x.kind != ValueKind::Unknown)
      report("E019", tree_.exprs[arg].span, "a text is needed here (\"...\"), not " + std::string(describe(x)));
  }

  ExprInfo check_output_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b);

  // ---- zone state ------------------------------------------------------------
  // (defined in typing_drawings.cpp)

  void add_zone_state_lookups();

  // ---- `where` filters -------------------------------------------------------
  // (defined in typing_drawings.cpp)

  std::vector<HandlerFilter> derive_filters(const ScriptHandler& h, ExprId root) const;

  std::optional<HandlerFilter> compare_term(std::optional<FieldRef> left, ExprId right_id,
                                            std::optional<FieldRef> right, ExprId left_id, CompareOp op) const;

  // ---- order calls -----------------------------------------------------------
  // (defined in typing_orders.cpp)

  ExprId under_signs(ExprId e) const;
  bool is_duration_literal(ExprId e) const { return tree_.exprs[under_signs(e)].kind == ExprKind::Duration; }
  // Only ticks and points count as a distance; a literal with any other unit, such as a
  // percentage, gives false.
  bool is_distance_literal(ExprId e) const {
    const Expr& n = tree_.exprs[under_signs(e)];
    return n.kind == ExprKind::WithUnit && (n.unit == PriceUnit::Ticks || n.unit == PriceUnit::Points);
  }

  // The header's `size` option when it is a constant number.
  std::optional<double> header_size_number() const {
    // A `size` that is not constant is skipped, so an empty result can mean no size or one not
    // known here. header_has_size tells the two apart, as it accepts a `size` of any origin.
    for (const ScriptOption& o : cs_.header.options)
      if (o.name == "size" && o.origin == ScriptOption::Origin::Constant) return o.number;
    return std::nullopt;
  }
  bool header_has_size() const {
    return std::any_of(cs_.header.options.begin(), cs_.header.options.end(),
                       [](const ScriptOption& o) { return o.name == "size"; });
  }

  bool refuse_na_arg(ExprId arg, std::string_view param);

  void check_order_size(ExprId arg);

  uint32_t check_bracket_arg(ExprId arg, std::string_view param, bool risk_size);

  void warn_price_bracket(ExprId arg, std::string_view param, const std::string& t);

  void check_price_arg(ExprId arg, std::string_view param);

  static uint32_t order_action(std::string_view name);

  void warn_repeated_order(const CheckContext& c, const Expr& call, const BoundArgs& bound, ParamList params);

  ExprInfo check_strategy_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b);

  // ---- order-flow terms ------------------------------------------------------
  // (defined in typing_series.cpp)

  std::optional<double> expect_constant_choice(ExprId arg, std::initializer_list<double> allowed, const char* msg);

  static bool rule_accepts(const FeatureArgRule& r, double v);

  std::optional<FlowValue> check_feature_arg(ExprId arg, std::string_view p, std::string_view f,
                                             const FeatureArgRule& rule);

  static constexpr const char* kSideMessage = "the side is bid or ask (a constant: bid, ask, side.bid, side.ask)";

  ExprInfo check_price_lookup_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b);

  ExprInfo check_feature_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b);

  // ---- def expansion ---------------------------------------------------------
  // (defined in typing_names.cpp)

  ExprInfo check_def_call(const CheckContext& c, ExprId id, const Expr& e, uint32_t d);

  static std::vector<ElementType> shape_of(const std::vector<ExprInfo>& values);

  void merge_returns(const std::string& def, uint32_t scope, const std::vector<Return>& rets);

  static std::string joined(const std::vector<std::string_view>& names) {
    // The space goes in front of every name but the first, so `a`, `b` give `a b` without a
    // trailing space, and an empty list gives an empty string.
    std::string out;
    for (std::string_view n : names) out += (out.empty() ? "" : " ") + std::string(n);
    return out;
  }
  // Starts with a space so that it can be appended directly to a finished sentence; without a
  // suggestion it adds nothing, and callers need no branch.
  static std::string did_you_mean(std::optional<std::string_view> s) {
    return s ? " Did you mean " + quoted(*s) + "?" : std::string();
  }

  ExprInfo type_member(const CheckContext& c, ExprId id, const Expr& e);

  std::optional<uint32_t> local_or_script_var(const CheckContext& c, const std::string& x) const;

  // ---- indicator calls -------------------------------------------------------
  // (defined in typing_series.cpp)

  static ElementType element(ValueKind k, Unit u) { return ElementType{k, 0, u}; }

  static ExprInfo indicator_result(std::string_view f, Unit source);

  ExprInfo check_indicator_call(const CheckContext& c, ExprId call, Span s, const KernelSpec& k,
                                const std::vector<CallArg>& args);

  LookbackLength length_rule(std::string_view p, std::string_view f, ExprId arg, uint32_t minimum);

  std::optional<ArithTree> arith_tree(ExprId e, uint32_t depth);

  // Chooses which value an input contributes, so that the same ArithTree can be evaluated for
  // several settings of its inputs without being rebuilt.
  enum class InputPick : uint8_t { Default, Min, Max, Largest };

  double input_value(uint16_t slot, InputPick pick) const;

  double eval_arith_tree(const ArithTree& t, InputPick pick) const;

  // ---- statements ------------------------------------------------------------
  // (defined in typing.cpp)

  bool definition_allowed(const CheckContext& c, const std::string& name) const {
    // Being assigned once is not enough: inside a branch the assignment may be skipped and inside
    // a loop it may repeat, so the name would have no single fixed value. A name assigned once
    // within an `if` passes this line and is refused by the next.
    if (!single_assigned_.count(scoped_name(c.scope_key, name))) return false;
    // Defs and the other scopes are judged by different counters, so take care not to mix the two
    // pairs when changing either.
    return c.local == LocalScope::Def ? (c.loop_depth == 0 && c.branch_depth == 0) : (c.loops == 0 && c.branches == 0);
  }

  void check_stmt(const CheckContext& c, const Stmt& s);

  void check_assign(const CheckContext& c, const Stmt& s);

  void check_compound(const CheckContext& c, const Stmt& s);

  void check_return(const CheckContext& c, const Stmt& s);

  bool reads_position(ExprId root);

  void check_if(const CheckContext& c, const Stmt& s);

  void check_for(const CheckContext& c, const Stmt& s);

  ExprInfo check_sequence(const CheckContext& c, ExprId id);

  void check_def(uint32_t d);
};

}  // namespace qx::script::sema_detail
