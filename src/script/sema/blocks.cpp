/*
 * Collects the `on` and `every` blocks among a script's top-level statements into tables and
 * reports the faults it finds to the diagnostic sink. One pass in source order sends each
 * statement to its check, so the tables keep that order and refer to statements by their position
 * in the tree's body. Most faults do not stop an entry from being recorded; an unknown event or a
 * full table does.
 */
#include "script/sema/blocks.hpp"

#include <cmath>

#include "script/sema/fold.hpp"

namespace qx::script {

namespace {

// An unknown event is reported before the limit is tested, so it takes up no slot and is still
// named when the table is full.
void check_on(const Stmt& s, uint64_t index, ScriptKind kind, BlockTables& t, bool& limit_reported, DiagSink& out) {
  const EventKindSpec* ev = event_kind_index().find(s.name);
  if (!ev) {
    const EventKindSpec* best = nearest_row(s.name, kEventKinds.data(), kEventKinds.data() + kEventKinds.size(),
                                            [](const EventKindSpec& e) { return e.name; });
    std::string msg = "unknown event `" + s.name + "`.";
    if (best) msg += " Did you mean `" + std::string(best->name) + "`?";
    diag_emit(out, Severity::Error, "E020", s.name_span.start, s.name_span.end, std::move(msg));
    return;
  }
  if (t.handlers.size() >= kMaxHandlers) {
    if (!limit_reported) diag_push(out, "E015", s.span.start, s.span.end, "at most 16 event blocks");
    limit_reported = true;
    return;
  }
  // The handler is recorded even after this error, and the checks below still run for it.
  if (ev->strategy_only && kind != ScriptKind::Strategy)
    diag_emit(out, Severity::Error, "E009", s.name_span.start, s.name_span.end,
              "`on " + s.name + "` is only for strategies; start the script with strategy \"Name\"");
  ScriptHandler h;
  h.event = ev;
  h.stmt = index;
  h.line = s.line;
  if (ev->record == RecordKind::None) {
    if (s.binding)
      diag_emit(out, Severity::Error, "E018", s.binding->span.start, s.binding->span.end,
                "`on " + s.name + "` has no record; remove `" + s.binding->name + "`");
  } else {
    // Without a binding, the record goes by the event's own name.
    h.record = s.binding ? s.binding->name : s.name;
  }
  if (ev->from_book) t.uses_book_events = true;
  if (ev->record == RecordKind::Fill || ev->record == RecordKind::OrderStatus) t.uses_order_events = true;
  t.handlers.push_back(std::move(h));
}

// Below the limit a timer is added whatever the duration turns out to be. If no duration was
// folded, ms stays at 1000.
void check_every(const SyntaxTree& tree, const std::unordered_set<std::string>& assigned, const Stmt& s, uint64_t index,
                 BlockTables& t, bool& limit_reported, DiagSink& out) {
  if (t.timers.size() >= kMaxTimers) {
    if (!limit_reported) diag_push(out, "E015", s.span.start, s.span.end, "at most 8 every blocks");
    limit_reported = true;
    return;
  }
  Span at = tree.exprs[s.value].span;
  Folded f = fold_constant(tree, s.value, &assigned);
  double ms = 1000;
  bool later = false;
  if (f.broken) {
    // already reported by the parser
  } else if (f.opaque) {
    // An opaque value is no error here; the flag marks the timer's ms as not taken from the
    // script.
    later = true;
  } else if (!f.value || f.value->kind != ConstValue::Kind::Duration || !std::isfinite(f.value->number)) {
    diag_push(out, "E011", at.start, at.end, "write a duration, e.g. every 5s");
  } else {
    ms = f.value->number;
    // 5s is 5000 and passes, while 25ms leaves a remainder of 5 and is refused. A refused duration
    // still goes into the table with its own value.
    if (!(ms >= 10 && ms <= 86400000.0 && std::fmod(ms, 10.0) == 0))
      diag_push(out, "E011", at.start, at.end, "every durations are multiples of 10ms, from 10ms to 1d");
  }
  t.timers.push_back(ScriptTimer{index, ms, s.line, later});
  // The minimum covers all recorded timers, including those holding the default 1000, and stays
  // empty when there are none.
  t.min_every_ms = t.min_every_ms ? std::min(*t.min_every_ms, ms) : ms;
}

}  // namespace

BlockTables check_blocks(const SyntaxTree& tree, ScriptKind kind, DiagSink& out) {
  BlockTables t;
  // Each limit has its own flag, so it is reported once, at the first block over it.
  bool handlers_reported = false, timers_reported = false;
  std::optional<std::unordered_set<std::string>> assigned;  // only scripts with timers need it
  for (size_t i = 0; i < tree.body.size(); i++) {
    const Stmt& s = tree.body[i];
    if (s.kind == StmtKind::On) {
      check_on(s, i, kind, t, handlers_reported, out);
    } else if (s.kind == StmtKind::Every) {
      // The names are gathered at the first timer and reused for the rest.
      if (!assigned) assigned = assigned_names(tree);
      check_every(tree, *assigned, s, i, t, timers_reported, out);
    } else if (s.kind == StmtKind::Use) {
      // Every `use` line is refused, also one whose path did not parse (the path is then
      // the token where a text was wanted).
      const Span at = tree.exprs[s.value].span;
      diag_push(out, "E900", at.start, at.end,
                "`use` of other files comes in a later version; copy the def into this script");
    }
  }
  return t;
}

}  // namespace qx::script
