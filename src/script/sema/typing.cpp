#include "script/sema/typing.hpp"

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

constexpr uint32_t kScriptScope = 0xFFFFFFFFu;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string quoted(std::string_view s) {
  return "`" + std::string(s) + "`";
}

bool is_numberish(ValueKind k) {
  return k == ValueKind::Na || k == ValueKind::Number || k == ValueKind::Bool;
}

// Kinds whose sub-kind is part of the kind.
bool sub_matters(ValueKind k) {
  return k == ValueKind::Several || k == ValueKind::OptionName || k == ValueKind::Item;
}

bool same_kind(const ExprInfo& a, const ExprInfo& b) {
  if (a.kind != b.kind) return false;
  if (!sub_matters(a.kind)) return true;
  if (a.sub != b.sub) return false;
  // Tuples are told apart by their real size, not the byte of the sub-kind.
  return a.kind != ValueKind::Several || a.elements.size() == b.elements.size();
}

std::string_view item_example_field(uint8_t sub) {
  return sub == 1 ? "low" : "price";
}

std::string_view group_field_example(std::string_view g) {
  static const std::pair<std::string_view, std::string_view> kRows[] = {
      {"prev", "vwap"},      {"book", "bid"},      {"side", "buy"},
      {"timer", "missed"},   {"session", "vwap"},  {"account", "profit_today"},
      {"results", "profit"}, {"position", "size"}, {"footprint", "poc"},
      {"last_fill", "price"}};
  for (const auto& [name, ex] : kRows)
    if (name == g) return ex;
  return "delta(10s)";
}

bool is_group_name(std::string_view x) {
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
constexpr ItemField kRowFields[] = {
    {"price", ValueKind::Number, Unit::Price},    {"volume", ValueKind::Number, Unit::Volume},
    {"delta", ValueKind::Number, Unit::Volume},   {"buy", ValueKind::Number, Unit::Volume},
    {"sell", ValueKind::Number, Unit::Volume},    {"trades", ValueKind::Number, Unit::Count},
    {"largest", ValueKind::Number, Unit::Volume}, {"imbalance", ValueKind::Number, Unit::None}};
constexpr ItemField kRunFields[] = {{"low", ValueKind::Number, Unit::Price},
                                    {"high", ValueKind::Number, Unit::Price},
                                    {"is_buy", ValueKind::Bool, Unit::None},
                                    {"is_sell", ValueKind::Bool, Unit::None},
                                    {"rows", ValueKind::Number, Unit::Count}};

std::optional<uint8_t> sequence_item_kind(std::string_view name) {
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

class Typer {
 public:
  Typer(std::string_view text, const SyntaxTree& tree, CheckedScript& cs)
      : text_(text), tree_(tree), cs_(cs), results_(tree.exprs.size()), line_starts_(line_starts(text)) {
    for (uint32_t v = 0; v < cs_.vars.size(); v++)
      ids_.emplace(identity(cs_.vars[v].scope_kind, cs_.vars[v].scope_id, cs_.vars[v].name), v);
    for (uint32_t v : cs_.keep_list) keep_vars_.emplace(cs_.vars[v].name, v);
    for (uint32_t d = 0; d < cs_.defs.size(); d++) def_slots_.emplace(cs_.defs[d].name, d);
    census();
  }

  // One walk over the script; messages are built only when reporting.
  void pass(bool reporting) {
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
    for (size_t k = 0; k < cs_.body_order.size(); k++) {
      bar.statement = static_cast<uint32_t>(k);
      check_stmt(bar, tree_.body[cs_.body_order[k]]);
    }
    for (size_t n = 0; n < cs_.blocks.handlers.size(); n++) {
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
    }
    for (size_t n = 0; n < cs_.blocks.timers.size(); n++) {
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
    }
    for (uint32_t d = 0; d < cs_.defs.size(); d++) check_def(d);
    check_keep_values();
    if (cs_.reads_zone_state) add_zone_state_lookups();
  }

  // What a keep may hold across calls: no text (the text area starts over at
  // every call, so a kept text would point at leftover bytes), and a keep that
  // event blocks change starts from something known before the first bar.
  void check_keep_values() {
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
  void type_every_interval(ScriptTimer& t) {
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
    for (const ScriptTimer& other : cs_.blocks.timers)
      least = least ? std::min(*least, other.every_ms) : other.every_ms;
    cs_.blocks.min_every_ms = least;
  }

  bool changed() const { return changed_; }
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
  std::vector<bool> assigned_;                         // per variable: assigned so far in this pass
  std::unordered_map<uint64_t, uint32_t> slot_index_;  // history slots by source
  std::unordered_set<std::string> block_assigned_;     // names assigned in `on` and `every` blocks
  std::vector<uint32_t> expanding_;                    // the defs being expanded, innermost last
  std::vector<std::vector<Return>> returns_;           // the returns met in each expansion
  uint64_t expansion_size_ = 0;                        // source bytes of the defs expanded in this pass
  std::unordered_map<uint32_t, std::vector<uint32_t>> definition_params_;  // per def checked where written
  std::unordered_set<ExprId> h001_;                                        // calls given the `if` hint in this pass
  std::unordered_set<uint64_t> w101_places_;                               // spans given the order() warning

  struct Frame {
    ExprId id;
    CheckContext ctx;
    bool expanded;
  };
  std::vector<Frame> stack_;
  std::vector<std::string_view> value_candidates_;
  std::vector<std::string_view> function_candidates_;
  struct NearestMemo {
    std::string name;
    bool functions = false;
    size_t list = 0;  // the value candidates' variable count it was found with
    std::optional<std::string_view> nearest;
  };
  std::vector<NearestMemo> nearest_memo_;
  size_t value_candidates_vars_ = SIZE_MAX;

  // ---- identities, census ----------------------------------------------------

  static std::string identity(ScopeKind kind, uint32_t scope_id, std::string_view name) {
    return var_identity(kind, scope_id, name);
  }
  static std::string scoped_name(uint32_t scope, std::string_view name) {
    return std::to_string(scope) + ':' + std::string(name);
  }

  const std::vector<uint32_t>& scope_params(const CheckContext& c) const {
    static const std::vector<uint32_t> kNone;
    if (c.def_definition) {
      auto it = definition_params_.find(c.local_index);
      return it == definition_params_.end() ? kNone : it->second;
    }
    return c.body < cs_.body_infos.size() ? cs_.body_infos[c.body].params : kNone;
  }

  std::optional<uint32_t> find_var(ScopeKind kind, uint32_t scope_id, std::string_view name) const {
    auto it = ids_.find(identity(kind, scope_id, name));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  uint32_t declare_var(ScopeKind kind, uint32_t scope_id, const std::string& name, Span span) {
    uint32_t v = declare_script_var(cs_.vars, ids_, kind, scope_id, name, span);
    assigned_.resize(cs_.vars.size(), false);
    return v;
  }

  // Which names are assigned where, and which exactly once outside any block.
  void census() {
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

  CheckContext block_context(BlockKind kind, uint32_t index, uint32_t scope_id, uint64_t stmt) const {
    CheckContext c;
    c.block = kind;
    c.block_index = index;
    c.local = LocalScope::EventBlock;
    c.local_index = scope_id;
    c.scope_key = static_cast<uint32_t>(stmt);
    return c;
  }

  // ---- diagnostics -----------------------------------------------------------

  Diagnostic* report(const char* code, Span at, std::string message, Severity sev = Severity::Error) {
    if (!reporting_) return nullptr;
    return &diag_emit(sink_, sev, code, at.start, at.end, std::move(message));
  }

  void report_limit_once(const std::string& key, Span at, std::string message) {
    if (!reporting_ || !limit_reported_.insert(key).second) return;
    report("E015", at, std::move(message));
  }

  std::string_view source(ExprId e) const {
    const Span s = tree_.exprs[e].span;
    return text_.substr(s.start, s.end - s.start);
  }

  uint32_t line_of(uint32_t offset) const {
    return static_cast<uint32_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) -
                                 line_starts_.begin());
  }

  // E020 with the nearest candidate, or the counterpart of a name from
  // another script style. Suggestions cost a scan of every candidate, so they
  // are left out once the message list is full.
  void report_unknown_name(Span at, const std::string& name, bool functions) {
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
  std::optional<std::string_view> remembered_nearest(const std::string& name,
                                                     const std::vector<std::string_view>& candidates, bool functions) {
    const size_t list = functions ? SIZE_MAX : value_candidates_vars_;
    for (const NearestMemo& m : nearest_memo_)
      if (m.functions == functions && m.list == list && m.name == name) return m.nearest;
    std::optional<std::string_view> found = nearest_name(name, candidates, 2);
    if (nearest_memo_.size() >= 64) nearest_memo_.clear();
    nearest_memo_.push_back({name, functions, list, found});
    return found;
  }

  void refresh_value_candidates() {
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

  // ---- small checks ----------------------------------------------------------

  void check_condition(const ExprInfo& x, ExprId e) {
    if (is_numberish(x.kind) || x.kind == ValueKind::Unknown) return;
    report("E019", tree_.exprs[e].span, "a condition must be true/false or a number, not " + std::string(describe(x)));
  }

  bool expect_number(std::string_view what, const ExprInfo& x, ExprId e) {
    if (is_numberish(x.kind) || x.kind == ValueKind::Unknown) return true;
    report("E019", tree_.exprs[e].span, std::string(what) + " needs a number here, not " + std::string(describe(x)));
    return false;
  }

  // ---- names -----------------------------------------------------------------

  ExprInfo var_info(uint32_t v) {
    ScriptVar& var = cs_.vars[v];
    if (!no_read_mark_) var.read = true;
    ExprInfo x = ExprInfo::of(var.kind, var.level, var.unit);
    x.sub = var.sub;
    x.constant = var.constant;
    x.origin = ValueOrigin{OriginKind::Variable, v, 0, 0};
    return x;
  }

  ExprInfo bar_value_info(const BuiltinVar& row, Span at) {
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

  ExprInfo input_info(uint16_t slot) {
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
        level = kLevelPerBar;
        break;
      default:
        break;
    }
    ExprInfo x = ExprInfo::of(k, level, static_cast<Unit>(in.unit));
    x.origin = ValueOrigin{OriginKind::Input, slot, 0, 0};
    return x;
  }

  const std::optional<std::string>& record_name(const CheckContext& c) const {
    static const std::optional<std::string> kNone;
    if (c.on_record < 0) return kNone;
    return cs_.blocks.handlers[static_cast<size_t>(c.on_record)].record;
  }

  ExprInfo resolve_name(const CheckContext& c, const std::string& x, Span at, bool indicator_value, bool must_exist,
                        ExprId node = 0) {
    // 1. Locals of the def or event block.
    if (c.local == LocalScope::Def) {
      if (auto v = find_var(ScopeKind::DefInstance, c.local_index, x); v && assigned_[*v]) return var_info(*v);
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
      auto v = find_var(ScopeKind::Bar, 0, x);
      if (c.block != BlockKind::Bar) {
        if (!v) {
          changed_ = true;
          return ExprInfo::of(ValueKind::Number, kLevelPerBar);
        }
        cs_.vars[*v].read_outside_bar = true;
        if (cs_.vars[*v].kind == ValueKind::Text)
          report("E019", at, quoted(x) + " is text made in the bar body; event blocks cannot read it");
        return var_info(*v);
      }
      if (v && (c.in_def || assigned_[*v])) return var_info(*v);
      if (!v && c.in_def) {
        changed_ = true;
        return ExprInfo::of(ValueKind::Number, kLevelPerBar);
      }
      if (!builtin_var_lookup(x) && !named_const_lookup(x)) {
        report("E020", at, quoted(x) + " is used before it is set; set it above this line");
        return ExprInfo::error();
      }
    }
    // 4. Keep variables, 5. inputs.
    if (auto it = keep_vars_.find(x); it != keep_vars_.end()) {
      if (c.block == BlockKind::On || c.block == BlockKind::Every) cs_.vars[it->second].read_outside_bar = true;
      return var_info(it->second);
    }
    if (auto it = cs_.input_slots.find(x); it != cs_.input_slots.end()) return input_info(it->second);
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

  void warn_shadowed_builtin(const std::string& x, Span at) {
    if (!reporting_) return;
    bool shadows = builtin_var_lookup(x) != nullptr;
    if (const NamedConst* k = named_const_lookup(x); k && k->kind != NamedConstKind::Option) shadows = true;
    if (!shadows) return;
    if (side_constant_value(x))
      report("W021", at, quoted(x) + " now means your variable in this script; write side." + x + " for the side",
             Severity::Warning);
    else
      report("W021", at,
             quoted(x) + " now means your variable in this script; rename it to keep the built-in " + quoted(x),
             Severity::Warning);
  }

  // Records that variable v now holds a value of x's kind.
  void merge_var_kind(uint32_t v, const ExprInfo& x, Span at, bool definition) {
    ScriptVar& var = cs_.vars[v];
    ValueKind k = var.kind;
    uint8_t s = var.sub;
    auto conflict = [&] {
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
      if (x.kind == ValueKind::Several || x.kind == ValueKind::OptionName || x.kind == ValueKind::Nothing)
        cannot_hold();
    } else if (var.kind == ValueKind::Unknown || x.kind == ValueKind::Unknown) {
      k = ValueKind::Unknown;
      s = 0;
    } else if (var.kind == ValueKind::Na) {
      if (x.kind == ValueKind::Several || x.kind == ValueKind::OptionName || x.kind == ValueKind::Nothing) {
        cannot_hold();
      } else {
        k = x.kind;
        s = x.sub;
      }
    } else if (x.kind == ValueKind::Na) {
      // keeps its kind
    } else if ((var.kind == ValueKind::Number && x.kind == ValueKind::Bool) ||
               (var.kind == ValueKind::Bool && x.kind == ValueKind::Number)) {
      k = ValueKind::Number;
      s = 0;
    } else {
      report("E019", at,
             quoted(var.name) + " holds " + std::string(describe(cur)) + " but this gives it " +
                 std::string(describe(x)) + "; use a different name");
      conflict();
    }
    Unit u = var.unit;
    if (u != x.unit) u = u == Unit::Unknown ? x.unit : x.unit == Unit::Unknown ? u : Unit::None;
    bool differs = k != var.kind || (sub_matters(k) && s != var.sub) || u != var.unit;
    // A conflict is undone at the next pass's start, so it asks for no pass.
    if (differs && var.read && !var.before_conflict) changed_ = true;
    var.kind = k;
    var.sub = s;
    var.unit = u;
    if (definition && var.scope_kind != ScopeKind::Keep) {
      var.level = x.level;
      var.constant = x.constant;
    } else {
      var.level = kLevelPerBar;
      var.constant.reset();
    }
  }

  void declare_name(const CheckContext& c, const std::string& x, Span at, const ExprInfo& v, bool definition,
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
    if (cs_.input_slots.count(x) && c.local != LocalScope::Def) {
      report("E022", at, quoted(x) + " is an input; inputs cannot be changed (use another name)");
      return;
    }
    auto record_definition = [&](uint32_t var) {
      if (definition) cs_.vars[var].definition = value;
    };
    if (c.local == LocalScope::Def) {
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
        merge_var_kind(keep->second, v, at, false);
        return;
      }
      if (top_assigned_.count(x)) {
        Diagnostic* d = report("E006", at,
                               quoted(x) +
                                   " belongs to the bar body; to change it in an event block, declare it with keep at "
                                   "the top and change it only in event blocks");
        if (d) d->note = "Event-block locals need a name the bar body does not use.";
        return;
      }
      uint32_t var = declare_var(ScopeKind::Block, c.local_index, x, at);
      merge_var_kind(var, v, at, definition);
      record_definition(var);
      if (!assigned_[var]) warn_shadowed_builtin(x, at);
      assigned_[var] = true;
      return;
    }
    if (keep != keep_vars_.end()) {
      cs_.vars[keep->second].changed_per_bar = true;
      merge_var_kind(keep->second, v, at, false);
      return;
    }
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
  void warn_unread_block_vars(uint32_t block) {
    if (!reporting_) return;
    for (const ScriptVar& v : cs_.vars) {
      if (v.scope_kind != ScopeKind::Block || v.scope_id != block || v.read) continue;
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

  // ---- expressions -----------------------------------------------------------

  ExprInfo check_expr(const CheckContext& ctx, ExprId root) {
    const size_t base = stack_.size();
    stack_.push_back({root, ctx, false});
    while (stack_.size() > base) {
      if (!stack_.back().expanded) {
        stack_.back().expanded = true;
        const Frame f = stack_.back();
        push_children(f);
        continue;
      }
      const Frame f = stack_.back();
      stack_.pop_back();
      results_[f.id] = type_node(f.ctx, f.id);
      if (!f.ctx.def_definition && f.ctx.body < cs_.body_infos.size()) {
        BodyInfo& b = cs_.body_infos[f.ctx.body];
        if (f.id >= b.first && f.id - b.first < b.info.size()) b.info[f.id - b.first] = results_[f.id];
      }
    }
    return results_[root];
  }

  // Children are pushed last-first so they are typed in source order, each
  // with the context its parent gives it.
  void push_children(const Frame& f) {
    const Expr& e = tree_.exprs[f.id];
    std::vector<std::pair<ExprId, CheckContext>> kids;
    CheckContext cond = f.ctx;
    cond.in_conditional = true;
    switch (e.kind) {
      case ExprKind::And:
      case ExprKind::Or:
        for (size_t i = 0; i < e.list.size(); i++) kids.emplace_back(e.list[i], i == 0 ? f.ctx : cond);
        break;
      case ExprKind::Cond:
        kids.emplace_back(e.a, f.ctx);
        kids.emplace_back(e.b, cond);
        kids.emplace_back(e.c, cond);
        break;
      case ExprKind::Call: {
        const Expr& callee = tree_.exprs[e.a];
        if (callee.kind != ExprKind::Name && callee.kind != ExprKind::Member) kids.emplace_back(e.a, f.ctx);
        // The calendar reads take bare words (bar, time, known, high ...)
        // that only their own check understands.
        if (callee.kind == ExprKind::Member && tree_.exprs[callee.a].kind == ExprKind::Name)
          if (const BuiltinSpec* b = builtin_by_member(tree_.exprs[callee.a].name, callee.name);
              b && b->kind == BuiltinKind::ContextRead && (b->name == "event.at" || b->name == "events.next"))
            break;
        bool percent_call = callee.kind == ExprKind::Name && allows_percent(callee.name);
        // Order calls take brackets by position too (risk_size(50, 1 percent)).
        const BuiltinSpec* order = callee.kind == ExprKind::Name ? builtin_by_name(callee.name) : nullptr;
        ParamList order_params =
            order && order->kind == BuiltinKind::OrderCall ? builtin_params(order->name) : ParamList{};
        size_t position = 0;
        bool named_seen = false;
        for (const CallArg& a : e.args) {
          CheckContext ac = f.ctx;
          named_seen = named_seen || a.name.has_value();
          const bool bracket_here =
              !named_seen && position < order_params.names.size() && allows_percent(order_params.names[position]);
          if (!a.name) position++;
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
    for (size_t i = kids.size(); i-- > 0;) stack_.push_back({kids[i].first, kids[i].second, false});
  }

  static bool allows_percent(std::string_view n) {
    return n == "stop_loss" || n == "take_profit" || n == "trail" || n == "trail_after";
  }

  const ExprInfo& got(ExprId id) const { return results_[id]; }

  ExprInfo type_node(const CheckContext& c, ExprId id) {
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
        if (a.constant && a.constant->kind == ExprConst::Kind::Bool)
          x.constant = ExprConst::of_bool(a.constant->number == 0);
        return x;
      }
      case ExprKind::Neg:
      case ExprKind::Pos: {
        const ExprInfo& a = got(e.a);
        if (!expect_number("`-`", a, e.a) || a.kind == ValueKind::Unknown) return ExprInfo::error();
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

  ExprInfo type_text(const Expr& e) {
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
      if (a.kind >= ValueKind::Several && a.kind <= ValueKind::Nothing)
        report("E019", tree_.exprs[p.value].span,
               "{…} can show numbers, true/false, colors and text, not " + std::string(describe(a)));
    }
    if (interpolated) {
      x.level = kLevelPerBar;
    } else if (joined.size() <= kMaxFoldedText) {
      x.constant = ExprConst::of_text(std::move(joined));
    }
    return x;
  }

  ExprInfo type_arith(const Expr& e) {
    bool any_text = false;
    for (ExprId v : e.list) any_text = any_text || got(v).kind == ValueKind::Text;
    if (any_text) {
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
        if (!a.constant || a.constant->kind != ExprConst::Kind::Text) {
          constant = false;
        } else if (constant) {
          joined += *a.constant->text;
          if (joined.size() > kMaxFoldedText) constant = false;
        }
      }
      if (constant) x.constant = ExprConst::of_text(std::move(joined));
      return x;
    }
    bool bad = false;
    for (ExprId v : e.list) {
      const ExprInfo& a = got(v);
      if (a.kind == ValueKind::Unknown) return ExprInfo::error();
      if (!is_numberish(a.kind)) {
        report("E019", tree_.exprs[v].span, "arithmetic needs numbers, not " + std::string(describe(a)));
        bad = true;
      }
    }
    if (bad) return ExprInfo::error();
    const ExprInfo& first = got(e.list[0]);
    ExprInfo x = ExprInfo::of(ValueKind::Number, first.level, first.unit);
    auto operand_value = [&](const ExprInfo& a) -> std::optional<double> {
      if (a.kind == ValueKind::Na) return kNaN;
      if (a.constant) return a.constant->as_number();
      return std::nullopt;
    };
    std::optional<double> value = operand_value(first);
    for (size_t i = 0; i < e.ops.size() && i + 1 < e.list.size(); i++) {
      const ExprInfo& b = got(e.list[i + 1]);
      const ArithOp op = static_cast<ArithOp>(e.ops[i]);
      x.unit = arith_unit(op, x.unit, b.unit);
      x.level = std::max(x.level, b.level);
      std::optional<double> r = operand_value(b);
      if (!value || !r) {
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
    if (value && x.level == kLevelConstant) x.constant = ExprConst::of_number(*value);
    return x;
  }

  // Text comparisons allowed: an order tag or a text input with a constant text.
  bool text_pair_allowed(const ExprInfo& l, const ExprInfo& r, ExprId right) {
    auto constant_text = [](const ExprInfo& a) {
      return a.level == kLevelConstant && a.constant && a.constant->kind == ExprConst::Kind::Text;
    };
    if ((l.origin.kind == OriginKind::OrderTag && constant_text(r)) ||
        (r.origin.kind == OriginKind::OrderTag && constant_text(l)))
      return true;
    const ExprInfo* input = l.origin.kind == OriginKind::Input ? &l : r.origin.kind == OriginKind::Input ? &r : nullptr;
    const ExprInfo* other = input == &l ? &r : &l;
    if (!input || !other->constant || other->constant->kind != ExprConst::Kind::Text) return false;
    if (input->origin.index < cs_.inputs.size()) {
      const ScriptInput& in = cs_.inputs[input->origin.index];
      const std::string& t = *other->constant->text;
      if (in.kind == InputKind::Text && std::find(in.options.begin(), in.options.end(), t) == in.options.end())
        report("E019", tree_.exprs[right].span, "\"" + t + "\" is not one of the input's options");
    }
    return true;
  }

  // W105: the side of an event compared with a side this event never has.
  bool check_side_compare(const CheckContext& c, const ExprInfo& l, const ExprInfo& r, ExprId right, Span pair,
                          bool ne) {
    if (c.block != BlockKind::On || c.block_index >= cs_.blocks.handlers.size()) return false;
    const ScriptHandler& h = cs_.blocks.handlers[c.block_index];
    if (!h.event || l.origin.kind != OriginKind::EventField || l.origin.marker != 0) return false;
    const FieldSpec* side = event_field(h.event->record, "side");
    if (!side || side->slot != l.origin.index) return false;
    std::optional<double> v = r.constant ? r.constant->as_number() : std::nullopt;
    if (!v || r.origin.kind != OriginKind::NamedConstant) return false;
    std::string_view word = source(right);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (word.starts_with("side.")) word.remove_prefix(5);
    auto n = side_constant_value(word);
    if (!n || *n != *v) return false;
    const RecordKind k = h.event->record;
    const bool buy_sell = k == RecordKind::Trade || k == RecordKind::AggressorOrder || k == RecordKind::Fill ||
                          k == RecordKind::OrderStatus;
    if (buy_sell ? (*n == 1 || *n == 2) : (*n == 3 || *n == 4)) return false;
    report("W105", pair,
           std::string(h.event->name) + " sides are " + (buy_sell ? "buy or sell" : "bid or ask") +
               ": this comparison with " + std::string(word) + " is always " + (ne ? "true" : "false"),
           Severity::Warning);
    return true;
  }

  ExprInfo type_compare(const CheckContext& c, const Expr& e) {
    ExprInfo x = ExprInfo::of(ValueKind::Bool, kLevelConstant);
    for (ExprId v : e.list) x.level = std::max(x.level, got(v).level);
    for (size_t i = 0; i < e.ops.size() && i + 1 < e.list.size(); i++) {
      const ExprInfo& l = got(e.list[i]);
      const ExprInfo& r = got(e.list[i + 1]);
      if (l.kind == ValueKind::Unknown || r.kind == ValueKind::Unknown) continue;
      const bool eq =
          e.ops[i] == static_cast<uint8_t>(CompareOp::Eq) || e.ops[i] == static_cast<uint8_t>(CompareOp::Ne);
      bool ok = false;
      if (is_numberish(l.kind)) {
        ok = is_numberish(r.kind) || (l.kind == ValueKind::Na && r.kind == ValueKind::Color && eq);
      } else if (l.kind == ValueKind::Color) {
        ok = (r.kind == ValueKind::Na || r.kind == ValueKind::Color) && eq;
      } else if (l.kind == ValueKind::Text && r.kind == ValueKind::Text && eq) {
        ok = text_pair_allowed(l, r, e.list[i + 1]);
      }
      if (ok) {
        if (eq && reporting_) {
          const Span ls = tree_.exprs[e.list[i]].span, rs = tree_.exprs[e.list[i + 1]].span;
          const Span pair{std::min(ls.start, rs.start), std::max(ls.end, rs.end)};
          const bool ne = e.ops[i] == static_cast<uint8_t>(CompareOp::Ne);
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

  ExprInfo type_logic(const Expr& e) {
    ExprInfo x = ExprInfo::of(ValueKind::Bool, kLevelConstant);
    bool all_constant = true;
    bool acc = e.kind == ExprKind::And;
    for (ExprId v : e.list) {
      const ExprInfo& a = got(v);
      check_condition(a, v);
      x.level = std::max(x.level, a.level);
      std::optional<double> n = a.constant ? a.constant->as_number() : std::nullopt;
      if (!n) {
        all_constant = false;
        continue;
      }
      bool t = *n != 0 && !std::isnan(*n);
      acc = e.kind == ExprKind::And ? (acc && t) : (acc || t);
    }
    if (all_constant && x.level == kLevelConstant) x.constant = ExprConst::of_bool(acc);
    return x;
  }

  ExprInfo type_cond(const Expr& e) {
    const ExprInfo& c = got(e.a);
    const ExprInfo& a = got(e.b);
    const ExprInfo& b = got(e.c);
    check_condition(c, e.a);
    ExprInfo x;
    if (same_kind(a, b)) {
      x = ExprInfo::of(a.kind, 0);
      x.sub = a.sub;
      x.elements = a.elements;  // equal in size; the first branch's element kinds stand for both
    } else if (a.kind == ValueKind::Unknown || b.kind == ValueKind::Unknown) {
      return ExprInfo::error();
    } else if (a.kind == ValueKind::Na || b.kind == ValueKind::Na) {
      const ExprInfo& o = a.kind == ValueKind::Na ? b : a;
      x = ExprInfo::of(o.kind, 0);
      x.sub = o.sub;
      x.elements = o.elements;
    } else if (is_numberish(a.kind) && is_numberish(b.kind)) {
      x = ExprInfo::of(ValueKind::Number, 0);
    } else {
      report(
          "E019", tree_.exprs[e.c].span,
          "both sides of ? : must be the same kind: " + std::string(describe(a)) + " and " + std::string(describe(b)));
      return ExprInfo::error();
    }
    x.level = std::max({c.level, a.level, b.level});
    if (a.unit == b.unit)
      x.unit = a.unit;
    else if (a.unit == Unit::Unknown)
      x.unit = b.unit;
    else if (b.unit == Unit::Unknown)
      x.unit = a.unit;
    else
      x.unit = Unit::None;
    if (x.level == kLevelConstant && c.constant && c.constant->kind == ExprConst::Kind::Bool)
      x.constant = c.constant->number != 0 ? a.constant : b.constant;
    return x;
  }

  ExprInfo type_with_unit(const CheckContext& c, const Expr& e) {
    const ExprInfo& a = got(e.a);
    if (!expect_number("a unit", a, e.a) || a.kind == ValueKind::Unknown) return ExprInfo::error();
    if (e.unit == PriceUnit::Percent) {
      if (!c.percent_allowed)
        report("E017", e.span, "`percent` is only used in stop_loss, take_profit, trail and trail_after");
      ExprInfo x = ExprInfo::of(ValueKind::Number, a.level, Unit::Percent);
      x.constant = a.constant;
      return x;
    }
    if (a.unit != Unit::None && a.unit != Unit::Distance && a.unit != Unit::Unknown)
      report("E017", e.span,
             "`ticks`/`points` go on plain numbers or distances; this is a " + std::string(describe_unit(a.unit)));
    if (e.unit == PriceUnit::Ticks) return ExprInfo::of(ValueKind::Number, kLevelPerBar, Unit::Distance);
    ExprInfo x = ExprInfo::of(ValueKind::Number, a.level, Unit::Distance);
    x.constant = a.constant;
    return x;
  }

  // x[k]: whether x has a history, how deep it must be kept and where.
  ExprInfo type_index(const CheckContext& c, ExprId id, const Expr& e) {
    const ExprInfo& k = got(e.b);
    expect_number("`[...]`", k, e.b);
    const uint32_t kept = cs_.header.lookback;
    uint32_t depth = kept;
    std::optional<double> kv = k.level == kLevelConstant && k.constant ? k.constant->as_number() : std::nullopt;
    if (kv) {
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
    if (x.kind >= ValueKind::Several)
      return refuse("E004", "x[k] works on bar series, not " + std::string(describe(x)));
    std::optional<uint32_t> slot;
    bool expression = false;
    switch (x.origin.kind) {
      case OriginKind::Variable: {
        const ScriptVar& v = cs_.vars[x.origin.index];
        if (v.scope_kind == ScopeKind::Keep && block_assigned_.count(v.name))
          return refuse("E004", "x[k] works on bar series; this keep is changed by event blocks");
        if (v.scope_kind == ScopeKind::Block)
          return refuse("E004", "x[k] works on bar series; this is a variable of the event block");
        if (v.scope_kind == ScopeKind::DefInstance && (c.loops != 0 || c.loop_call) && is_param(c, x.origin.index))
          return refuse("E007", "a def that looks back (x[k]) cannot be used inside a loop");
        slot = history_slot(HistorySlot::Source::Variable, x.origin.index, depth, x);
        break;
      }
      case OriginKind::Input:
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
      uint32_t var = declare_var(ScopeKind::Bar, 0, hidden, e.span);
      ScriptVar& hv = cs_.vars[var];
      hv.kind = x.kind == ValueKind::Na ? ValueKind::Number : x.kind;
      hv.sub = x.sub;
      hv.unit = x.unit;
      hv.level = kLevelPerBar;
      slot = history_slot(HistorySlot::Source::Variable, var, depth, x);
    }
    ExprInfo r = ExprInfo::of(x.kind == ValueKind::Na ? ValueKind::Number : x.kind, kLevelPerBar, x.unit);
    r.sub = x.sub;
    r.origin = ValueOrigin{OriginKind::LookBack, slot.value_or(0), expression ? 1u : 0u, 0};
    return r;
  }

  bool is_param(const CheckContext& c, uint32_t var) const {
    const auto& ps = scope_params(c);
    return std::find(ps.begin(), ps.end(), var) != ps.end();
  }

  uint32_t history_slot(HistorySlot::Source source, uint32_t index, uint32_t depth, const ExprInfo& x) {
    const uint64_t key = (static_cast<uint64_t>(source) << 32) | index;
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
      cs_.history[it->second].depth = std::max(cs_.history[it->second].depth, depth);
    }
    return it->second;
  }

  void report_lookback_too_far(const Expr& e, uint32_t kept, double k) {
    const std::string ks = plain_number(k);
    Diagnostic* d = report("E023", e.span,
                           quoted(text_.substr(e.span.start, e.span.end - e.span.start)) +
                               " looks further back than this script keeps (" + std::to_string(kept) +
                               " bars). Add lookback = " + ks + " to the first line");
    if (!d || !tree_.header) return;
    const std::string n = std::to_string(static_cast<uint32_t>(std::min<double>(k, kMaxLength)));
    const ScriptHeader& h = *tree_.header;
    for (const ScriptHeader::Option& o : h.options)
      if (o.key == "lookback") {
        const Span v = tree_.exprs[o.value].span;
        d->fixes.push_back(FixIt{"Set lookback = " + n, {TextEdit{n, v.start, v.end}}});
        return;
      }
    const std::string insert = h.options.empty() ? " with lookback = " + n : ", lookback = " + n;
    d->fixes.push_back(FixIt{"Add lookback = " + n, {TextEdit{insert, h.span.end, h.span.end}}});
  }

  // A call resolves to a def of the script, then to a builtin; builtin calls
  // get the kind their family gives (the per-function checks refine them).
  // A call whose result is not known yet is `Unknown`, which keeps every
  // later check silent rather than guessing.
  ExprInfo type_call(const CheckContext& c, ExprId id, const Expr& e) {
    const Expr& callee = tree_.exprs[e.a];
    std::string name;
    Span name_span = callee.span;
    if (callee.kind == ExprKind::Name) {
      name = callee.name;
    } else if (callee.kind == ExprKind::Member && tree_.exprs[callee.a].kind == ExprKind::Name &&
               is_group_name(tree_.exprs[callee.a].name)) {
      name = tree_.exprs[callee.a].name + "." + callee.name;
    } else {
      if (callee.kind == ExprKind::Member || got(e.a).kind != ValueKind::Unknown)
        report("E019", e.span, "only functions can be called");
      return ExprInfo::error();
    }
    if (auto d = def_slots_.find(name); d != def_slots_.end()) return check_def_call(c, id, e, d->second);
    const BuiltinSpec* b = builtin_by_name(name);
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
      if (!c.def_definition) {
        cs_.body_infos[c.body].draws_or_trades = true;
        cs_.places_orders = true;
      }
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
      if (!c.def_definition) cs_.body_infos[c.body].uses_state = true;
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
        // A first line such as study("X") was already reported as the header.
        if (tree_.header || tree_.body.empty() || tree_.body[0].span.start != e.span.start)
          report("E900", name_span, quoted(name) + " " + std::string(b->note ? b->note : ""));
        return ExprInfo::error();
      default:
        return ExprInfo::error();
    }
  }

  static std::optional<double> number_of(const ExprInfo* x) {
    if (!x || !x->constant) return std::nullopt;
    return x->constant->as_number();
  }

  void plan_builtin(const CheckContext& c, ExprId id, std::vector<ExprId> args = {}) {
    if (c.def_definition) return;
    CallPlan plan;
    plan.kind = CallPlan::Kind::Builtin;
    plan.args = std::move(args);
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
  }

  // Math, colour, text, time, event and book-depth calls: arguments, result
  // kind, unit and level, and constants folded as the running script computes.
  ExprInfo check_value_builtin_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
    const std::string_view name = b.name;
    const std::string fn(name);
    if (name == "min" || name == "max" || name == "avg") {
      bool named = std::any_of(e.args.begin(), e.args.end(), [](const CallArg& a) { return a.name.has_value(); });
      if (named) report("E018", e.span, quoted(fn) + " takes plain values: " + fn + "(a, b)");
      const size_t need = name == "avg" ? 1 : 2;
      if (e.args.size() < need)
        report("E018", e.span, quoted(fn) + " needs at least " + std::to_string(need) + " values");
      uint8_t level = kLevelConstant;
      Unit unit = Unit::Unknown;
      std::vector<double> values;
      bool all_constant = true;
      std::vector<ExprId> slots;
      for (const CallArg& a : e.args) {
        const ExprInfo& x = got(a.value);
        expect_number(name, x, a.value);
        level = std::max(level, x.level);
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
        r.constant = ExprConst::of_number(nan ? kNaN : acc);
      }
      return r;
    }
    if (name == "event.at" || name == "events.next") return check_event_call(c, id, e, name);
    ParamList params = builtin_params(name);
    DiagSink quiet;
    BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
    std::vector<const ExprInfo*> vals;
    std::vector<ExprId> nodes;
    for (const ArgSlot& slot : bound.slots) {
      vals.push_back(slot.given ? &got(slot.value) : nullptr);
      nodes.push_back(slot.given ? slot.value : kNoArg);
    }
    if (!bound.ok) return ExprInfo::error();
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
      r = ExprInfo::of(ValueKind::Text, kLevelPerBar);
      // An option name stands only for itself where an argument takes one; it has no text of its own.
      if (!vals.empty() && vals[0] && vals[0]->kind == ValueKind::OptionName)
        report("E019", tree_.exprs[nodes[0]].span,
               "an option name is not a value; write it only as an argument that takes one");
      if (vals.size() > 1 && vals[1]) {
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
      const bool ok = range && range->constant && range->constant->kind == ExprConst::Kind::Text &&
                      parse_time_range(*range->constant->text);
      if (!ok)
        report("E018", range ? tree_.exprs[nodes[0]].span : e.span,
               "write the time range as \"HH:MM-HH:MM\", e.g. in_time(\"13:30-20:00\")");
      if (vals.size() > 1 && vals[1]) {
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
      ValueKind xk = x ? (x->kind == ValueKind::Na ? ValueKind::Number : x->kind) : ValueKind::Unknown;
      if (xk != ValueKind::Number && xk != ValueKind::Bool && xk != ValueKind::Color && xk != ValueKind::Unknown)
        report("E019", tree_.exprs[nodes[0]].span, "value_or works on numbers and colors");
      else if (vals.size() > 1 && vals[1] && x && !unify_fallback_type(x->kind, x->sub, vals[1]->kind, vals[1]->sub))
        report("E019", tree_.exprs[nodes[1]].span,
               "the fallback must be " + std::string(kind_name(xk, x->sub)) + " too");
      r = ExprInfo::of(xk, base, x ? x->unit : Unit::None);
      if (x) r.sub = x->sub;
      foldable = false;
    } else if (name.starts_with("book.")) {
      cs_.needs.order_book = true;
      const ExprInfo* n = vals.empty() ? nullptr : vals[0];
      std::optional<double> v = n && n->level == kLevelConstant ? number_of(n) : std::nullopt;
      if (!v || (*v != 1 && *v != 5 && *v != 10))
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
  std::optional<ExprConst> fold_value(std::string_view name, const std::vector<const ExprInfo*>& vals) const {
    auto num = [&](size_t i) -> std::optional<double> {
      if (i >= vals.size() || !vals[i]) return std::nullopt;
      if (vals[i]->kind == ValueKind::Na) return kNaN;
      return number_of(vals[i]);
    };
    auto color = [&](size_t i) -> std::optional<uint32_t> {
      if (i >= vals.size() || !vals[i]) return std::nullopt;
      if (vals[i]->kind == ValueKind::Na) return 0u;
      if (!vals[i]->constant || vals[i]->constant->kind != ExprConst::Kind::Color) return std::nullopt;
      return vals[i]->constant->color;
    };
    const auto x = num(0);
    if (name == "abs" && x) return ExprConst::of_number(std::fabs(*x));
    if (name == "ceil" && x) return ExprConst::of_number(std::ceil(*x));
    if (name == "floor" && x) return ExprConst::of_number(std::floor(*x));
    if (name == "sqrt" && x) return ExprConst::of_number(std::sqrt(*x));
    if (name == "sign" && x) return ExprConst::of_number(std::isnan(*x) ? kNaN : *x > 0 ? 1.0 : *x < 0 ? -1.0 : 0.0);
    if (name == "round" && x) return ExprConst::of_number(fold_rt_round(*x, num(1).value_or(0)));
    if (name == "clamp" && x) {
      auto lo = num(1), hi = num(2);
      if (!lo || !hi) return std::nullopt;
      if (std::isnan(*x) || std::isnan(*lo) || std::isnan(*hi)) return ExprConst::of_number(kNaN);
      double v = *x > *lo || (*x == *lo && !std::signbit(*x)) ? *x : *lo;
      v = v < *hi || (v == *hi && std::signbit(v)) ? v : *hi;
      return ExprConst::of_number(v);
    }
    if (name == "rgb") {
      auto r = num(0), g = num(1), b = num(2);
      if (!r || !g || !b) return std::nullopt;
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
  ExprInfo check_event_call(const CheckContext& c, ExprId id, const Expr& e, std::string_view name) {
    static constexpr std::string_view kAt[] = {"bar", "by"};
    static constexpr std::string_view kNext[] = {"importance"};
    const bool at = name == "event.at";
    ParamList params = at ? ParamList{kAt, 1} : ParamList{kNext, 0};
    DiagSink quiet;
    BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
    for (ExprId x : bound.extra) check_expr(c, x);
    if (!bound.ok) return ExprInfo::error();
    cs_.needs.events = true;
    auto word = [&](ExprId n) -> std::string_view {
      const Expr& x = tree_.exprs[n];
      return x.kind == ExprKind::Name ? std::string_view(x.name) : std::string_view();
    };
    if (at) {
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
      bool ok = importance_level(word(*imp)).has_value();
      if (!ok) {
        ExprInfo x = check_expr(c, *imp);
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
  const BuiltinSpec* pick_log(const Expr& call) const {
    const BuiltinSpec* output = nullptr;
    const BuiltinSpec* math = nullptr;
    for (const BuiltinSpec& r : builtin_table())
      if (r.name == "log") (r.kind == BuiltinKind::OutputCall ? output : math) = &r;
    if (call.args.empty()) return output;
    const CallArg& first = call.args[0];
    if (first.name) return *first.name == "text" ? output : math;
    const ExprInfo& v = got(first.value);
    if (v.kind == ValueKind::Text) return output;
    if (v.kind == ValueKind::Unknown && expr_is_text(first.value)) return output;
    return math;
  }

  bool expr_is_text(ExprId id) const {
    const Expr& e = tree_.exprs[id];
    if (e.kind == ExprKind::Text) return true;
    if (e.kind == ExprKind::Arith)
      return std::any_of(e.list.begin(), e.list.end(), [&](ExprId x) { return tree_.exprs[x].kind == ExprKind::Text; });
    if (e.kind == ExprKind::Name)
      for (ScopeKind k : {ScopeKind::Bar, ScopeKind::Keep})
        if (auto v = find_var(k, 0, e.name); v && cs_.vars[*v].kind == ValueKind::Text) return true;
    return false;
  }

  // ---- drawings --------------------------------------------------------------

  static uint32_t rgb(uint32_t hex) {
    return ((hex >> 16) & 0xFF) | (hex & 0xFF00) | ((hex & 0xFF) << 16) | 0xFF000000u;
  }

  // Whether a drawing may stand here; E003 when not.
  bool check_draw_place(const CheckContext& c, std::string_view name, Span at, bool top_level_only) {
    const char* why = nullptr;
    std::string msg;
    if (c.in_def)
      msg = quoted(name) + " cannot be inside def; call it in the script body";
    else if (c.block == BlockKind::On || c.block == BlockKind::Every)
      msg = quoted(name) + " draws one value per bar; move it out of the event block into the script body";
    else if (c.loops != 0)
      msg = quoted(name) + " inside `for` would draw many values for one bar; move it out of the loop";
    else if (top_level_only && c.branches != 0)
      msg = quoted(name) + " is only allowed at the top level (not inside if)";
    (void)why;
    if (msg.empty()) return true;
    report("E003", at, std::move(msg));
    return false;
  }

  struct ColorArg {
    std::optional<uint32_t> constant;
    bool dynamic = false;
  };

  ColorArg check_color_arg(ExprId arg) {
    const ExprInfo& x = got(arg);
    ColorArg r;
    if (x.kind == ValueKind::Na || x.kind == ValueKind::Color) {
      if (x.level == kLevelConstant && x.constant && x.constant->kind == ExprConst::Kind::Color)
        r.constant = x.constant->color;
      else if (x.level == kLevelConstant && x.kind == ValueKind::Na)
        r.constant = 0;
      else
        r.dynamic = true;
    } else if (x.kind != ValueKind::Unknown) {
      report("E019", tree_.exprs[arg].span,
             "a color is needed here (red, #26a69a, rgb(...)), not " + std::string(describe(x)));
    }
    return r;
  }

  std::optional<uint8_t> check_option_arg(ExprId arg, uint8_t group, std::string_view param) {
    const ExprInfo& x = got(arg);
    if (x.kind == ValueKind::OptionName && x.sub == group && x.constant && x.constant->kind == ExprConst::Kind::Option)
      return x.constant->option;
    const Expr& n = tree_.exprs[arg];
    if (n.kind == ExprKind::Name)
      if (auto v = option_value_lookup(group, n.name)) return v;
    if (x.kind == ValueKind::Unknown) return std::nullopt;
    std::string words;
    for (const NamedConst& k : named_constants())
      if (k.kind == NamedConstKind::Option && k.option_group == group)
        words += (words.empty() ? "" : ", ") + std::string(k.name);
    report("E019", n.span, quoted(param) + " is one of: " + words);
    return std::nullopt;
  }

  std::optional<std::string> const_text_arg(ExprId arg, std::string_view what) {
    const ExprInfo& x = got(arg);
    if (x.kind == ValueKind::Text && x.constant && x.constant->text) return *x.constant->text;
    if (x.kind != ValueKind::Unknown)
      report("E019", tree_.exprs[arg].span, std::string(what) + " must be a constant text (no {…})");
    return std::nullopt;
  }

  PlotPane default_plot_pane(bool price) const {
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
  void plan_drawing(const CheckContext& c, ExprId id, CallPlan::Kind kind, size_t index, const BoundArgs& bound,
                    bool cond_dropped = false) {
    if (c.def_definition) return;
    CallPlan plan;
    plan.kind = kind;
    plan.index = static_cast<uint32_t>(index);
    if (cond_dropped) plan.args.push_back(kNoArg);
    for (const ArgSlot& a : bound.slots) plan.args.push_back(a.given ? a.value : kNoArg);
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
  }

  // plot, level, shade, background and candle_color: each checked, placed
  // and recorded for the lowering.
  ExprInfo check_drawing_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
    const std::string_view name = b.name;
    ParamList params = builtin_params(name);
    DiagSink quiet;
    BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
    auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
    const uint32_t line = line_of(e.span.start);
    const bool record = !c.def_definition;
    ExprInfo result = ExprInfo::of(ValueKind::Nothing, kLevelPerBar);
    CallPlan::Kind plan_kind = name == "plot"         ? CallPlan::Kind::Plot
                               : name == "level"      ? CallPlan::Kind::Level
                               : name == "shade"      ? CallPlan::Kind::Shade
                               : name == "background" ? CallPlan::Kind::Background
                                                      : CallPlan::Kind::CandleColor;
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
        p.unit = got(*v).unit == Unit::Unknown ? Unit::None : got(*v).unit;
      }
      const size_t index = cs_.plots.size();
      if (auto t = arg("title")) p.title = const_text_arg(*t, "the plot title").value_or("");
      if (p.title.empty()) p.title = "Plot " + std::to_string(index + 1);
      static constexpr uint32_t kPalette[] = {0x1e88e5, 0xfb8c00, 0x8e24aa, 0x43a047,
                                              0xe53935, 0x00897b, 0x9e9e9e, 0xec407a};
      p.color = rgb(kPalette[index % 8]);
      if (auto col = arg("color")) {
        ColorArg ca = check_color_arg(*col);
        if (ca.constant) p.color = *ca.constant;
        p.dynamic_color = ca.dynamic;
      }
      if (auto st = arg("style")) p.style = check_option_arg(*st, 2, "style").value_or(1);
      if (auto w = arg("width")) {
        const ExprInfo& x = got(*w);
        std::optional<double> v = x.level == kLevelConstant && x.constant ? x.constant->as_number() : std::nullopt;
        if (v && std::floor(*v) == *v && *v >= 1 && *v <= 10)
          p.width = static_cast<uint8_t>(*v);
        else
          report("E018", tree_.exprs[*w].span, "width is a constant from 1 to 10");
      }
      std::optional<PlotPane> pane;
      if (auto pn = arg("pane")) {
        if (tree_.exprs[*pn].kind == ExprKind::Text) {
          if (auto t = const_text_arg(*pn, "the pane name")) pane = PlotPane{PlotPane::Kind::Named, *t};
        } else if (auto o = check_option_arg(*pn, 6, "pane")) {
          if (*o == 1) pane = PlotPane{PlotPane::Kind::Price, {}};
          if (*o == 2) pane = PlotPane{PlotPane::Kind::New, {}};
        }
      }
      p.pane = pane ? *pane : default_plot_pane(p.unit == Unit::Price);
      if (index >= kMaxPlots) report_limit_once("plots", e.span, "at most 32 plots");
      if (allowed && record) cs_.plots.push_back(std::move(p));
      result = ExprInfo::of(ValueKind::PlotHandle, kLevelConstant);
      result.constant = ExprConst::of_number(static_cast<double>(index));
    } else if (name == "level") {
      const bool allowed = check_draw_place(c, name, e.span, true);
      LevelSpec l;
      if (auto v = arg("value")) {
        const ExprInfo& x = got(*v);
        std::optional<double> n = x.constant ? x.constant->as_number() : std::nullopt;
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
      if (auto t = arg("title")) l.title = const_text_arg(*t, "the level title").value_or("");
      if (l.title.empty()) l.title = "Level " + std::to_string(index + 1);
      l.color = rgb(0x9e9e9e);
      if (auto col = arg("color")) {
        const ExprInfo& x = got(*col);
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
      int good = 0;
      auto handle = [&](std::string_view p, ShadeSpec::Handle& h) {
        auto v = arg(p);
        if (!v) return;
        const ExprInfo& x = got(*v);
        std::optional<double> n = x.constant ? x.constant->as_number() : std::nullopt;
        if (x.kind == ValueKind::PlotHandle && n) {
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
      if (allowed && record) (name == "background" ? cs_.backgrounds : cs_.candle_colors).push_back(line);
    }
    if (!bound.ok) return ExprInfo::error();
    if (record) cs_.body_infos[c.body].draws_or_trades = true;
    plan_drawing(c, id, plan_kind, plan_index, bound);
    result.origin = ValueOrigin{OriginKind::Computed, id, 0, 0};
    return result;
  }

  void check_text_arg(ExprId arg) {
    const ExprInfo& x = got(arg);
    if (x.kind != ValueKind::Text && x.kind != ValueKind::Unknown)
      report("E019", tree_.exprs[arg].span, "a text is needed here (\"...\"), not " + std::string(describe(x)));
  }

  // mark, alert, output log, zone, ray and ladder: allowed anywhere, each
  // recorded with the event block it stands in.
  ExprInfo check_output_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
    const std::string_view name = b.name;
    ParamList params = builtin_params(name == "log" ? std::string_view("log_text") : name);
    // mark and alert take a leading condition unless the first value is text.
    const CallArg* first_plain = nullptr;
    bool cond_named = false;
    for (const CallArg& a : e.args) {
      if (!a.name && !first_plain) first_plain = &a;
      if (a.name && *a.name == "cond") cond_named = true;
    }
    const bool has_cond = name == "mark" || name == "alert";
    bool cond_dropped = false;
    if (has_cond &&
        ((!first_plain && !cond_named) || (first_plain && got(first_plain->value).kind == ValueKind::Text))) {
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
    d.b = std::numeric_limits<double>::quiet_NaN();
    ExprInfo result = ExprInfo::of(ValueKind::Nothing, kLevelPerBar);
    if (record) cs_.body_infos[c.body].draws_or_trades = true;
    if (name == "zone" || name == "ray") {
      if (c.in_conditional)
        report(
            "E022", e.span,
            quoted(name) + " draws, so it cannot be used inside ? : / and / or; call it on its own line or in an if");
    }
    if (has_cond) {
      if (auto cond = arg("cond")) check_condition(got(*cond), *cond);
      if (auto t = arg("text")) check_text_arg(*t);
      if (auto w = arg("when")) d.codes[0] = check_option_arg(*w, 5, "when").value_or(1) == 2 ? 1 : 0;
    }
    if (name == "mark") {
      d.codes[2] = 2;
      if (auto at = arg("at")) {
        const Expr& n = tree_.exprs[*at];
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
        if (x.level == kLevelConstant && x.unit == Unit::Duration && v)
          d.b = *v;
        else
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

  // ---- zone state ------------------------------------------------------------

  // A script that reads the state of its zones or rays asks the host for each
  // one's state and end price: zones first, then rays, each entry once.
  void add_zone_state_lookups() {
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
      for (uint32_t i = 0; i < count; i++) {
        ensure(family, i, "state", "zone.state");
        ensure(family, i, "end_price", "zone.end_price");
      }
    }
  }

  // ---- `where` filters -------------------------------------------------------

  // The terms of a `where` condition the host can test before it runs the
  // block: comparisons of one record field with a constant or an input, and
  // true/false fields on their own. Whatever gives no term is still tested by
  // the block itself, so a missing term never changes what the script does.
  std::vector<HandlerFilter> derive_filters(const ScriptHandler& h, ExprId root) const {
    std::vector<HandlerFilter> out;
    const RecordKind record = h.event ? h.event->record : RecordKind::None;
    auto field_of = [&](ExprId e) { return event_field_of_expr(record, got(e)); };
    const Expr& top = tree_.exprs[root];
    std::vector<ExprId> conjuncts = top.kind == ExprKind::And ? top.list : std::vector<ExprId>{root};
    static constexpr const char* kOps[] = {"==", "!=", "<", "<=", ">", ">="};
    for (ExprId cj : conjuncts) {
      const Expr& n = tree_.exprs[cj];
      if (n.kind == ExprKind::Compare) {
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
      t.field = std::string(f->name);
      t.op = kOps[derived ? 0 : 1];
      t.value = derived != negated ? 1 : 0;
      out.push_back(std::move(t));
    }
    return out;
  }

  // One compared pair: a term when exactly one side is a field.
  std::optional<HandlerFilter> compare_term(std::optional<FieldRef> left, ExprId right_id,
                                            std::optional<FieldRef> right, ExprId left_id, CompareOp op) const {
    static constexpr const char* kOps[] = {"==", "!=", "<", "<=", ">", ">="};
    if (left.has_value() == right.has_value()) return std::nullopt;
    ExprId operand = right_id;
    if (right) {
      left = right;
      operand = left_id;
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
    t.op = kOps[static_cast<uint8_t>(op)];
    const bool equality = op == CompareOp::Eq || op == CompareOp::Ne;
    if (f.kind == ValueKind::Bool) return std::nullopt;
    if (f.kind == ValueKind::Text || f.is_order_tag) {
      if (!equality || x.level != kLevelConstant || !x.constant || x.constant->kind != ExprConst::Kind::Text ||
          !x.constant->text)
        return std::nullopt;
      const std::string& text = *x.constant->text;
      auto it = std::find(cs_.tags.begin(), cs_.tags.end(), text);
      t.value = text.empty() ? 0 : it == cs_.tags.end() ? -1 : double(it - cs_.tags.begin() + 1);
      return t;
    }
    if (equality && f.unit == Unit::Price && x.unit == Unit::Price) return std::nullopt;
    if (x.level == kLevelConstant) {
      std::optional<double> v = number_of(&x);
      if (!v) return std::nullopt;
      t.value = *v;
      return t;
    }
    if (x.level == kLevelPerScript && x.origin.kind == OriginKind::Input && x.origin.index < cs_.inputs.size()) {
      InputKind k = cs_.inputs[x.origin.index].kind;
      if (k != InputKind::Number && k != InputKind::Bool && k != InputKind::Duration) return std::nullopt;
      t.from_input = true;
      t.input = static_cast<uint16_t>(x.origin.index);
      return t;
    }
    return std::nullopt;
  }

  // ---- order calls -----------------------------------------------------------

  // The node under any unary plus and minus signs.
  ExprId under_signs(ExprId e) const {
    for (int guard = 0; guard < 4096; guard++) {
      const Expr& n = tree_.exprs[e];
      if (n.kind != ExprKind::Neg && n.kind != ExprKind::Pos) break;
      e = n.a;
    }
    return e;
  }
  bool is_duration_literal(ExprId e) const { return tree_.exprs[under_signs(e)].kind == ExprKind::Duration; }
  bool is_distance_literal(ExprId e) const {
    const Expr& n = tree_.exprs[under_signs(e)];
    return n.kind == ExprKind::WithUnit && (n.unit == PriceUnit::Ticks || n.unit == PriceUnit::Points);
  }

  static std::string shortest_number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }

  // The header's `size` option when it is a constant number.
  std::optional<double> header_size_number() const {
    for (const ScriptOption& o : cs_.header.options)
      if (o.name == "size" && o.origin == ScriptOption::Origin::Constant) return o.number;
    return std::nullopt;
  }
  bool header_has_size() const {
    return std::any_of(cs_.header.options.begin(), cs_.header.options.end(),
                       [](const ScriptOption& o) { return o.name == "size"; });
  }

  // True when the argument is na (E018 in the reporting pass).
  bool refuse_na_arg(ExprId arg, std::string_view param) {
    const ExprInfo& x = got(arg);
    const bool na = x.level == kLevelConstant &&
                    (x.kind == ValueKind::Na ||
                     (x.constant && x.constant->kind == ExprConst::Kind::Number && std::isnan(x.constant->number)));
    if (na)
      report("E018", tree_.exprs[arg].span, "`" + std::string(param) + " = na` has no value; leave the argument out");
    return na;
  }

  void check_order_size(ExprId arg) {
    const ExprInfo& x = got(arg);
    const Span at = tree_.exprs[arg].span;
    if (!expect_number("size", x, arg) || x.kind == ValueKind::Unknown) return;
    if (is_duration_literal(arg) || is_distance_literal(arg)) {
      report("E017", at,
             std::string("`size` is a quantity (coins, contracts, shares), not a ") +
                 (is_duration_literal(arg) ? "duration" : "distance"));
      return;
    }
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
        report("E018", at, "the order size can be " + shortest_number(*bad) + " with these inputs; it must be above 0");
    }
  }

  // A bracket argument (stop_loss, take_profit, trail, trail_after): its unit
  // code for the order record, with the warnings about plain numbers and prices.
  uint32_t check_bracket_arg(ExprId arg, std::string_view param, bool risk_size) {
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
      if (size && parsed.ec == std::errc() && parsed.ptr == t.data() + t.size()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", typed * *size);
        risk = std::string(" (= ") + buf + " of risk at size " + shortest_number(*size) + ")";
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
  // (a product, quotient or remainder).
  void warn_price_bracket(ExprId arg, std::string_view param, const std::string& t) {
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
    std::string_view between = text_.substr(k + param.size(), at.start - k - param.size());
    while (!between.empty() && (between.front() == ' ' || between.front() == '\t')) between.remove_prefix(1);
    while (!between.empty() && (between.back() == ' ' || between.back() == '\t')) between.remove_suffix(1);
    if (between == "=")
      d->fixes.push_back(FixIt{p + "_at = " + t, {TextEdit{p + "_at", uint32_t(k), uint32_t(k + param.size())}}});
  }

  // Prices and money: limit_at, stop_at, stop_loss_at, take_profit_at, stop_risk (and risk_size's money).
  void check_price_arg(ExprId arg, std::string_view param) {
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

  static uint32_t order_action(std::string_view name) {
    static constexpr std::pair<std::string_view, uint32_t> kActions[] = {
        {"go_long", 1}, {"go_short", 2},   {"exit", 3},   {"buy", 4},  {"sell", 5},
        {"cancel", 6},  {"cancel_all", 7}, {"reduce", 8}, {"order", 9}};
    for (const auto& [n, a] : kActions)
      if (n == name) return a;
    return 0;
  }

  // W101: order() in the bar body without a position check adds an order on every bar.
  void warn_repeated_order(const CheckContext& c, const Expr& call, const BoundArgs& bound, ParamList params) {
    if (c.block != BlockKind::Bar || c.position_guard || c.def_definition || !reporting_) return;
    if (c.in_def && !c.outer_def_call) return;
    const Span place = c.in_def ? *c.outer_def_call : call.span;
    if (!w101_places_.insert(plan_key(place.start, place.end)).second) return;
    std::optional<double> size = header_size_number();
    const std::string amount = size ? shortest_number(*size) : "its size";
    std::string msg;
    if (c.in_def) {
      std::string_view head = text_.substr(place.start, place.end - place.start);
      head = head.substr(0, head.find('('));
      while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
      while (!head.empty() && (head.front() == ' ' || head.front() == '\t')) head.remove_prefix(1);
      msg =
          quoted(head) + " calls order(), which adds " + amount + " every bar while this is true; did you mean buy()?";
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
  ExprInfo check_strategy_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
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
        if (x.level != kLevelConstant) {
          expect_number("side", x, arg);
          continue;
        }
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

  // ---- order-flow terms ------------------------------------------------------

  // A constant out of a small set (a side); E012 otherwise.
  std::optional<double> expect_constant_choice(ExprId arg, std::initializer_list<double> allowed, const char* msg) {
    const ExprInfo& x = got(arg);
    if (x.kind == ValueKind::Unknown) return std::nullopt;
    std::optional<double> v = x.level == kLevelConstant ? number_of(&x) : std::nullopt;
    if (v && std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return v;
    report("E012", tree_.exprs[arg].span, std::string(msg) + (x.constant ? "" : " (a constant)"));
    return std::nullopt;
  }

  static bool rule_accepts(const FeatureArgRule& r, double v) {
    const bool whole = std::floor(v) == v;
    switch (r.kind) {
      case FeatureArgKind::DurationMs:
      case FeatureArgKind::WholeNumber:
        return whole && v >= r.min && v <= r.max;
      case FeatureArgKind::PerPriceWindow:
        return whole && v >= 1 && v <= 60000;
      case FeatureArgKind::Size:
        return v == 0 || (v > 0 && std::isfinite(v));
      case FeatureArgKind::TickCount:
        return whole && v >= 0 && v <= 1e9;
    }
    return false;
  }

  // A window, count, size or tick distance fixed when the script loads: a
  // constant or exactly one input, within the rule's range.
  std::optional<FlowValue> check_feature_arg(ExprId arg, std::string_view p, std::string_view f,
                                             const FeatureArgRule& rule) {
    const Expr& n = tree_.exprs[arg];
    const bool ticks =
        rule.kind == FeatureArgKind::TickCount && n.kind == ExprKind::WithUnit && n.unit == PriceUnit::Ticks;
    const ExprInfo& x = got(ticks ? n.a : arg);
    const Span at = n.span;
    if (x.kind == ValueKind::Unknown) return std::nullopt;
    const std::string head = quoted(p) + " of " + quoted(f);
    const bool duration = rule.kind == FeatureArgKind::DurationMs || rule.kind == FeatureArgKind::PerPriceWindow;
    if (duration && x.unit != Unit::Duration) {
      report("E018", at, head + " is a duration, e.g. " + std::string(p) + " = 10s");
      return std::nullopt;
    }
    if ((rule.kind == FeatureArgKind::WholeNumber || rule.kind == FeatureArgKind::Size) && x.unit == Unit::Duration) {
      report("E018", at, head + " is a number, not a duration");
      return std::nullopt;
    }
    if (rule.kind == FeatureArgKind::TickCount && !ticks && x.unit != Unit::None && x.unit != Unit::Unknown) {
      report("E017", at, feature_rule_text(p, f, rule));
      return std::nullopt;
    }
    const bool input = x.level == kLevelPerScript && x.origin.kind == OriginKind::Input;
    std::optional<double> v = x.level == kLevelConstant ? number_of(&x) : std::nullopt;
    if (!input && !v) {
      report("E012", at,
             head + " must be a constant or the name of an input (it sets what the platform tracks for this script)");
      return std::nullopt;
    }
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
    for (std::optional<double> t : {std::optional<double>(in.default_value), in.min, in.max}) {
      if (!t || rule_accepts(rule, *t)) continue;
      report(code_for(*t), at,
             feature_rule_text(p, f, rule) + " (the input " + quoted(in.name) + " can be " +
                 (duration ? format_duration_ms(*t) : plain_number(*t)) + ")");
      return std::nullopt;
    }
    return FlowValue{FlowValue::Kind::Input, static_cast<uint16_t>(x.origin.index), 0};
  }

  static constexpr const char* kSideMessage = "the side is bid or ask (a constant: bid, ask, side.bid, side.ask)";

  ExprInfo check_price_lookup_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
    const std::string_view name = b.name;
    ParamList params = feature_params(name);
    DiagSink quiet;
    BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
    auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
    PriceLookup q;
    q.name = std::string(name);
    const size_t dot = name.find('.');
    std::string_view field = name.substr(dot + 1);
    if (field.ends_with("_at")) field.remove_suffix(3);
    q.source = name.starts_with("footprint.") ? "footprint" : name.starts_with("session.") ? "session" : "recent";
    Unit unit = Unit::Volume;
    bool side_arg = false;
    if (name.starts_with("book.")) {
      q.source = name.starts_with("book.iceberg_") ? "iceberg" : "book";
      if (field == "bid_size" || field == "ask_size" || field == "bid_orders" || field == "ask_orders") {
        q.side = std::string(field.substr(0, 3));
        field.remove_prefix(4);
      } else {
        side_arg = true;
        if (field.starts_with("iceberg_")) field.remove_prefix(8);
      }
    }
    q.field = std::string(field);
    if (field == "trades" || field == "orders" || field == "refills") unit = Unit::Count;
    if (field == "imbalance") unit = Unit::None;
    bool valid = bound.ok;
    if (side_arg) {
      std::optional<double> s = std::nullopt;
      if (auto sa = arg("side")) s = expect_constant_choice(*sa, {3, 4}, kSideMessage);
      if (s)
        q.side = *s == 3 ? "bid" : "ask";
      else
        valid = false;
    }
    q.window = FlowValue{FlowValue::Kind::Constant, 0, 10000};
    if (auto w = arg("within")) {
      const bool per_price = name == "recent.delta_at" || name == "recent.volume_at";
      auto v = check_feature_arg(*w, "within", name,
                                 per_price ? FeatureArgRule{FeatureArgKind::PerPriceWindow, 1, 60000}
                                           : FeatureArgRule{FeatureArgKind::DurationMs, 1, 86400000});
      if (v)
        q.window = *v;
      else
        valid = false;
    }
    if (auto pa = arg("p")) expect_number(name, got(*pa), *pa);
    if (q.source == "footprint") cs_.needs.footprint = true;
    if (q.source == "session") cs_.needs.session = true;
    if (q.source == "book" || q.source == "iceberg") cs_.needs.order_book = cs_.needs.book_detail = true;
    if (!valid) return ExprInfo::error();
    if (++cs_.price_lookup_calls > kMaxPriceLookupCalls)
      report_limit_once("queries", e.span, "at most 256 per-price lookups (…_at calls) in one script");
    size_t index = cs_.price_queries.size();
    for (size_t i = 0; i < cs_.price_queries.size(); i++) {
      const PriceLookup& o = cs_.price_queries[i];
      if (o.kind == q.kind && o.zone == q.zone && o.name == q.name && o.source == q.source && o.field == q.field &&
          o.side == q.side && o.window == q.window) {
        index = i;
        break;
      }
    }
    if (index == cs_.price_queries.size()) cs_.price_queries.push_back(std::move(q));
    if (!c.def_definition) {
      CallPlan plan;
      plan.kind = CallPlan::Kind::PriceLookup;
      plan.index = static_cast<uint32_t>(index);
      if (auto pa = arg("p")) plan.args.push_back(*pa);
      cs_.plans[plan_key(c.body, id)] = std::move(plan);
    }
    return ExprInfo::of(ValueKind::Number, kLevelPerBar, unit);
  }

  ExprInfo check_feature_call(const CheckContext& c, ExprId id, const Expr& e, const BuiltinSpec& b) {
    const std::string_view name = b.name;
    ParamList params = feature_params(name);
    DiagSink quiet;
    BoundArgs bound = bind_call_args(reporting_ ? sink_ : quiet, tree_.exprs, name, e.span, params, e.args);
    auto arg = [&](std::string_view p) { return bound_arg(bound, params, p); };
    FeatureRequest req;
    req.kind = std::string(name);
    bool valid = bound.ok;
    Unit unit = Unit::Volume;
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
        if (auto m = arg("min")) {
          if (auto v = check_feature_arg(*m, "min", name, FeatureArgRule{FeatureArgKind::Size, 0, 0}))
            req.params.push_back({"min", *v});
          else
            valid = false;
        }
      }
    } else {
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
          if (auto v = check_feature_arg(*l, "levels", name, FeatureArgRule{FeatureArgKind::WholeNumber, 1, 1000}))
            levels = *v;
          else
            valid = false;
        }
        req.params.push_back({"levels", levels});
      }
    }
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
      if (o.kind == req.kind && o.side == req.side && o.params == req.params) {
        index = i;
        break;
      }
    }
    if (index == cs_.features.size()) {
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

  // ---- def expansion ---------------------------------------------------------

  // Each call of a def checks its body again in a scope of its own, with the
  // parameters bound to this call's arguments.
  ExprInfo check_def_call(const CheckContext& c, ExprId id, const Expr& e, uint32_t d) {
    const ScriptDef& def = cs_.defs[d];
    const Stmt& ds = tree_.body[def.stmt];
    // A def met while another def is checked where it is written is not
    // expanded there: its arguments are unknown.
    if (c.def_definition) return ExprInfo::error();
    std::vector<std::string_view> names;
    uint32_t required = 0;
    bool defaults_started = false;
    for (const Param& p : ds.params) {
      names.push_back(p.name);
      defaults_started = defaults_started || p.default_value.has_value();
      if (!defaults_started) required++;
    }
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
    if (cs_.body_infos.size() > kMaxScopes || expansion_size_ + length > kMaxExpansionBytes) {
      report_limit_once("instances", e.span,
                        "this script is too large after expanding its defs; call big defs fewer times");
      return ExprInfo::error();
    }
    expansion_size_ += length;
    const uint32_t scope = static_cast<uint32_t>(cs_.body_infos.size());
    {
      BodyInfo inst;
      inst.first = def.expr_start;
      inst.info.assign(def.expr_end > def.expr_start ? def.expr_end - def.expr_start : 0, ExprInfo::error());
      inst.parent = c.body;
      inst.def = static_cast<int32_t>(d);
      inst.depth = caller.depth + 1;
      cs_.body_infos.push_back(std::move(inst));
    }
    CheckContext body = c;
    body.body = scope;
    body.local = LocalScope::Def;
    body.local_index = scope;
    body.scope_key = static_cast<uint32_t>(def.stmt);
    body.in_def = true;
    body.on_record = -1;
    if (!body.outer_def_call) body.outer_def_call = e.span;
    body.loop_call = c.loop_call || c.loops != 0;
    body.percent_allowed = false;
    // A def that draws inside ? : is reported once, at its call.
    body.in_conditional = false;
    std::vector<uint32_t> params;
    for (size_t i = 0; i < ds.params.size(); i++) {
      const Param& p = ds.params[i];
      ExprInfo v;
      if (i < bound.slots.size() && bound.slots[i].given) {
        v = got(bound.slots[i].value);
      } else if (p.default_value) {
        v = check_expr(body, *p.default_value);
        if (v.level != kLevelConstant && v.kind != ValueKind::Unknown)
          report("E012", tree_.exprs[*p.default_value].span, "a parameter's default is a constant");
      }
      uint32_t var = declare_var(ScopeKind::DefInstance, scope, p.name, p.span);
      ScriptVar& pv = cs_.vars[var];
      pv.kind = v.kind;
      pv.sub = v.sub;
      pv.unit = v.unit;
      pv.level = v.level;
      pv.constant = v.constant;
      params.push_back(var);
    }
    cs_.body_infos[scope].params = params;
    expanding_.push_back(d);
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
    BodyInfo& up = cs_.body_infos[c.body];
    up.uses_state = up.uses_state || inst.uses_state;
    up.draws_or_trades = up.draws_or_trades || inst.draws_or_trades;
    if (inst.draws_or_trades && c.in_conditional) {
      report("E022", e.span,
             quoted(def.name) +
                 " draws or trades, so it cannot be used inside ? : / and / or; call it on its own line or in an if");
      return ExprInfo::error();
    }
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
    CallPlan plan;
    plan.kind = CallPlan::Kind::Def;
    plan.index = scope;
    for (const ArgSlot& a : bound.slots) plan.args.push_back(a.given ? a.value : kNoArg);
    plan.extra = bound.extra;
    cs_.plans[plan_key(c.body, id)] = std::move(plan);
    const std::vector<ElementType>& shape = cs_.body_infos[scope].shape;
    ExprInfo x;
    x.level = kLevelPerBar;
    x.origin = ValueOrigin{OriginKind::Computed, scope, 0, 0};
    if (!cs_.body_infos[scope].returns) {
      x.kind = ValueKind::Nothing;
      x.unit = Unit::None;
    } else if (shape.size() == 1) {
      x.kind = shape[0].kind == ValueKind::Na ? ValueKind::Number : shape[0].kind;
      x.sub = shape[0].sub;
      x.unit = shape[0].unit;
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

  static std::vector<ElementType> shape_of(const std::vector<ExprInfo>& values) {
    std::vector<ElementType> out;
    if (values.size() == 1 && values[0].kind == ValueKind::Several) return values[0].elements;
    for (const ExprInfo& v : values) out.push_back(ElementType{v.kind, v.sub, v.unit});
    return out;
  }

  void merge_returns(const std::string& def, uint32_t scope, const std::vector<Return>& rets) {
    BodyInfo& inst = cs_.body_infos[scope];
    for (const Return& r : rets) {
      if (r.shape.empty()) continue;
      if (!inst.returns) {
        inst.returns = true;
        inst.shape = r.shape;
        continue;
      }
      if (r.shape.size() != inst.shape.size()) {
        report("E019", r.span,
               quoted(def) + " returns " + std::to_string(r.shape.size()) + " values here but " +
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
        if (f.unit != n.unit) f.unit = f.unit == Unit::Unknown ? n.unit : n.unit == Unit::Unknown ? f.unit : Unit::None;
      }
    }
  }

  static std::string joined(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::string_view n : names) out += (out.empty() ? "" : " ") + std::string(n);
    return out;
  }
  static std::string did_you_mean(std::optional<std::string_view> s) {
    return s ? " Did you mean " + quoted(*s) + "?" : std::string();
  }

  // a.b: an event field, a group member, a side word, a field of a loop's
  // record or of a zone handle; anything else has no fields.
  ExprInfo type_member(const CheckContext& c, ExprId id, const Expr& e) {
    const Expr& obj = tree_.exprs[e.a];
    if (obj.kind != ExprKind::Name) {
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
    results_[e.a] = x;
    if (x.kind == ValueKind::Unknown) return ExprInfo::error();
    const bool held = x.origin.kind == OriginKind::Variable;
    if (x.kind == ValueKind::Item && held) {
      const ScriptVar& v = cs_.vars[x.origin.index];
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

  std::optional<uint32_t> local_or_script_var(const CheckContext& c, const std::string& x) const {
    if (c.local == LocalScope::Def) {
      if (auto v = find_var(ScopeKind::DefInstance, c.local_index, x); v && assigned_[*v]) return v;
    } else if (c.local == LocalScope::EventBlock) {
      if (auto v = find_var(ScopeKind::Block, c.local_index, x); v && assigned_[*v]) return v;
    }
    if (auto v = find_var(ScopeKind::Bar, 0, x); v && assigned_[*v]) return v;
    return std::nullopt;
  }

  // ---- indicator calls -------------------------------------------------------

  static ElementType element(ValueKind k, Unit u) { return ElementType{k, 0, u}; }

  // The kind and unit of an indicator's result; `source` is the unit of its
  // first series argument.
  static ExprInfo indicator_result(std::string_view f, Unit source) {
    const Unit dist = source == Unit::Price ? Unit::Distance : source;
    auto one = [](ValueKind k, Unit u) { return ExprInfo::of(k, kLevelPerBar, u); };
    auto several = [](std::initializer_list<ElementType> els) {
      ExprInfo x = ExprInfo::of(ValueKind::Several, kLevelPerBar);
      x.elements.assign(els);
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
      return several({d, d, d});
    }
    if (f == "bollinger") {
      const ElementType src = element(ValueKind::Number, source);
      return several({src, src, src});
    }
    if (f == "keltner" || f == "donchian") return several({price, price, price});
    if (f == "supertrend") return several({price, element(ValueKind::Number, Unit::None)});
    return one(ValueKind::Number, Unit::None);
  }

  ExprInfo check_indicator_call(const CheckContext& c, ExprId call, Span s, const KernelSpec& k,
                                const std::vector<CallArg>& args) {
    const std::string_view f = k.name;
    std::vector<std::string_view> names;
    uint32_t required = 0;
    for (const KernelParam& p : k.params) {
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
      const uint32_t minimum = (f == "value_when" && p.name == "occurrence") ? 0 : 1;
      if (p.kind == KernelParamKind::number) {
        LookbackLength len;
        len.minimum = minimum;
        if (slot.given) {
          len = length_rule(p.name, f, slot.value, minimum);
        } else {
          double d = p.default_value.value_or(1);
          len.constant = len.max = static_cast<uint32_t>(std::clamp(d, 0.0, 4294967295.0));
        }
        rec.lengths.push_back(std::move(len));
        continue;
      }
      if (!slot.given) continue;
      const ExprInfo& a = got(slot.value);
      if (p.kind == KernelParamKind::series) {
        expect_number(f, a, slot.value);
        if (!have_source) {
          source = a.unit == Unit::Unknown ? Unit::None : a.unit;
          have_source = true;
        }
      } else {
        check_condition(a, slot.value);
      }
    }
    if (!bound.ok) return ExprInfo::error();
    if (c.in_where)
      report("E007", s, quoted(f) + " keeps state per call and cannot be used in `where`; compute it inside the block");
    else if (c.loops != 0)
      report("E007", s,
             quoted(f) + " keeps its own history and cannot be used inside for/while; compute it above the loop");
    if (c.branches != 0 && !c.in_def && reporting_ && h001_.insert(call).second)
      report("H001", s,
             quoted(f) +
                 " inside `if` still sees every bar (it gets na when this branch does not run). Move it above the "
                 "`if` to make that clear.",
             Severity::Hint);
    ExprInfo x = indicator_result(f, source);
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
  LookbackLength length_rule(std::string_view p, std::string_view f, ExprId arg, uint32_t minimum) {
    LookbackLength len;
    len.minimum = minimum;
    const ExprInfo& x = got(arg);
    const Span at = tree_.exprs[arg].span;
    const std::string head = quoted(p) + " of " + quoted(f);
    if (x.kind == ValueKind::Unknown) return len;
    if (x.level == kLevelPerBar) {
      report("E012", at, head + " must be a constant or an input (it sets how much history the function keeps)");
      return len;
    }
    if (x.level == kLevelConstant) {
      std::optional<double> v = x.constant ? x.constant->as_number() : std::nullopt;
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
    const double a = eval_arith_tree(*tree, InputPick::Default);
    const double b = eval_arith_tree(*tree, InputPick::Min);
    const double c = eval_arith_tree(*tree, InputPick::Max);
    const double d = eval_arith_tree(*tree, InputPick::Largest);
    const double m = minimum;
    auto below = [&](double v) { return std::isnan(v) || std::trunc(v) < m; };
    if (below(a)) {
      if (!std::isfinite(a))
        report("E018", at, head + " is not a number with the default inputs");
      else
        report("E018", at,
               head + " is " + plain_number(std::trunc(a)) + " with the default inputs; it must be at least " +
                   std::to_string(minimum));
    } else if (below(b) || below(c)) {
      const double z = below(b) ? b : c;
      if (!std::isfinite(z))
        report("E018", at, head + " is not a number at the inputs' min or max; narrow the input's range");
      else
        report("E018", at,
               head + " can reach " + plain_number(std::trunc(z)) +
                   " within the inputs' min and max; it must be at least " + std::to_string(minimum) +
                   ": narrow the input's range");
    }
    const bool bounded = std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
    double largest = bounded ? std::max(std::floor(std::max({a, b, c, d})), m) : 0;
    if (!bounded || largest > kMaxLength)
      report("E018", at,
             head + " can reach " + (bounded ? plain_number(largest) : std::string("any value")) +
                 "; give the input a max of at most 20 000");
    len.tree = std::move(tree);
    len.is_constant = false;
    len.max = bounded ? static_cast<uint32_t>(std::clamp(largest, 0.0, double(kMaxLength))) : kMaxLength;
    return len;
  }

  // Length trees follow at most 32 steps: a step into a variable's
  // definition, an operand or a link of an operator chain, so evaluating a
  // tree never goes deep whatever the script.
  std::optional<ArithTree> arith_tree(ExprId e, uint32_t depth) {
    if (depth > 32) return std::nullopt;
    const ExprInfo& x = got(e);
    ArithTree t;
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
    if (x.origin.kind == OriginKind::Variable && x.origin.index < cs_.vars.size())
      if (const auto& def = cs_.vars[x.origin.index].definition) return arith_tree(*def, depth + 1);
    const Expr& n = tree_.exprs[e];
    switch (n.kind) {
      case ExprKind::Arith: {
        std::optional<ArithTree> acc = arith_tree(n.list[0], depth + 1);
        for (size_t i = 0; acc && i < n.ops.size() && i + 1 < n.list.size(); i++) {
          if (++depth > 32) return std::nullopt;
          std::optional<ArithTree> r = arith_tree(n.list[i + 1], depth + 1);
          if (!r) return std::nullopt;
          ArithTree bin;
          bin.node = ArithTree::Node::Bin;
          bin.op = static_cast<ArithOp>(n.ops[i]);
          bin.args.push_back(std::move(*acc));
          bin.args.push_back(std::move(*r));
          acc = std::move(bin);
        }
        return acc;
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

  enum class InputPick : uint8_t { Default, Min, Max, Largest };

  double input_value(uint16_t slot, InputPick pick) const {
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
        return in.max ? *in.max : std::max(in.default_value, static_cast<double>(cs_.header.lookback));
    }
    return kNaN;
  }

  double eval_arith_tree(const ArithTree& t, InputPick pick) const {
    switch (t.node) {
      case ArithTree::Node::Const:
        return t.value;
      case ArithTree::Node::Input:
        return input_value(t.input, pick);
      case ArithTree::Node::Neg:
        return -eval_arith_tree(t.args[0], pick);
      case ArithTree::Node::Bin: {
        const double a = eval_arith_tree(t.args[0], pick);
        const double b = eval_arith_tree(t.args[1], pick);
        switch (t.op) {
          case ArithOp::Add:
            return a + b;
          case ArithOp::Sub:
            return a - b;
          case ArithOp::Mul:
            return a * b;
          case ArithOp::Div:
            return b == 0 ? kNaN : a / b;
          case ArithOp::Rem:
            return b == 0 ? kNaN : eval_runtime_remainder(a, b);
        }
        return kNaN;
      }
      case ArithTree::Node::Call: {
        if (t.call == "min" || t.call == "max") {
          const bool is_min = t.call == "min";
          double r = is_min ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
          for (const ArithTree& a : t.args) {
            const double v = eval_arith_tree(a, pick);
            if (std::isnan(v)) return kNaN;
            r = is_min ? std::min(r, v) : std::max(r, v);
          }
          return r;
        }
        if (t.args.empty()) return kNaN;
        const double v = eval_arith_tree(t.args[0], pick);
        return t.call == "abs" ? std::fabs(v) : t.call == "ceil" ? std::ceil(v) : std::floor(v);
      }
    }
    return kNaN;
  }

  // ---- statements ------------------------------------------------------------

  bool definition_allowed(const CheckContext& c, const std::string& name) const {
    if (!single_assigned_.count(scoped_name(c.scope_key, name))) return false;
    return c.local == LocalScope::Def ? (c.loop_depth == 0 && c.branch_depth == 0) : (c.loops == 0 && c.branches == 0);
  }

  void check_stmt(const CheckContext& c, const Stmt& s) {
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

  void check_assign(const CheckContext& c, const Stmt& s) {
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
      report("E019", s.span, std::to_string(names) + " names but " + std::to_string(values.size()) + " values");
    for (size_t i = 0; i < names; i++)
      declare_name(c, s.targets[i].name, s.targets[i].span, i < values.size() ? values[i] : ExprInfo::error(), false,
                   std::nullopt);
  }

  void check_compound(const CheckContext& c, const Stmt& s) {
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

  void check_return(const CheckContext& c, const Stmt& s) {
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
    if (c.in_def && !c.def_definition && !returns_.empty()) returns_.back().push_back(Return{shape_of(values), s.span});
  }

  // Whether an expression reads a member of the group `position`.
  bool reads_position(ExprId root) {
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

  void check_if(const CheckContext& c, const Stmt& s) {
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

  void check_for(const CheckContext& c, const Stmt& s) {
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

  ExprInfo check_sequence(const CheckContext& c, ExprId id) {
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
        const ExprInfo& x = got(*n);
        std::optional<double> k = x.constant ? x.constant->as_number() : std::nullopt;
        if (x.kind == ValueKind::Unknown) return ExprInfo::error();
        if (x.origin.kind == OriginKind::Input && x.origin.index < cs_.inputs.size()) {
          loop.count_source = SequenceLoop::CountSource::Input;
          loop.input = static_cast<uint16_t>(x.origin.index);
          largest = cs_.inputs[x.origin.index].max.value_or(50);
        } else if (k && *k >= 1 && *k <= 50 && std::floor(*k) == *k) {
          loop.count_value = *k;
          largest = *k;
        } else {
          report("E018", tree_.exprs[*n].span,
                 feature_rule_text("n", b->name, FeatureArgRule{FeatureArgKind::WholeNumber, 1, 50}));
          return ExprInfo::error();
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
  void check_def(uint32_t d) {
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
    // What a parameter holds is known only at a call; here it is `Unknown`,
    // so the body is checked for what does not depend on the arguments.
    for (const Param& p : s.params) {
      if (p.default_value) check_expr(c, *p.default_value);
      uint32_t var = declare_var(ScopeKind::DefInstance, c.local_index, p.name, p.span);
      cs_.vars[var].kind = ValueKind::Unknown;
      cs_.vars[var].unit = Unit::Unknown;
      params.push_back(var);
    }
    if (s.def_inline) {
      check_expr(c, s.value);
      return;
    }
    for (const Stmt& b : s.body) check_stmt(c, b);
  }
};

}  // namespace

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
