// The manifest reader: the keys of `qx.meta` the host depends on, checked in a
// fixed order so that the first problem is the one reported, plus the event
// handlers (with their compiled filters) and timers.
#include <cmath>
#include <cstdio>

#include "core/hash.hpp"
#include "script/abi/abi.hpp"
#include "script/abi/events.hpp"
#include "wasm/detail/text.hpp"
#include "wasm/module.hpp"

namespace qx::wasm {
namespace {

using core::JsonValue;
using Err = std::unexpected<std::string>;

// The same cap serves each list and plain count. It also bounds positions: the last entry of a
// full list is 65535, which still fits the `uint16_t` index that handlers and timers store.
constexpr uint64_t kMaxListEntries = 65536;

std::string q(std::string_view key) {
  return "`" + std::string(key) + "`";
}

// Absent or null: empty; an array of at most 65536 entries; else a message.
std::expected<std::span<const JsonValue>, std::string> read_manifest_list(const JsonValue& m, std::string_view key) {
  const JsonValue* v = core::json_object_get(m, key);
  if (!v || v->is_null()) return std::span<const JsonValue>();
  if (!v->is_array()) return Err(q(key) + " must be a list");
  if (v->arr.size() > kMaxListEntries)
    return Err(q(key) + " has " + std::to_string(v->arr.size()) + " entries (at most 65536)");
  // The span views the array inside `m` and copies nothing, so the manifest value must outlive and
  // keep unchanged whatever is read through it.
  return std::span<const JsonValue>(v->arr);
}

// Accepts two spellings of the same fact: a list of three entries and the number 3 both give 3.
// Absent or null counts as 0.
std::expected<uint32_t, std::string> read_count_or_list(const JsonValue& m, std::string_view key) {
  const JsonValue* v = core::json_object_get(m, key);
  if (!v || v->is_null()) return 0u;
  if (v->is_array()) {
    auto l = read_manifest_list(m, key);
    if (!l) return Err(l.error());
    return uint32_t(l->size());
  }
  if (v->is_number()) {
    auto n = core::json_as_i64(*v);
    // A negative, oversized or non-integer number falls through to the shared message below, so
    // the narrowing cast only sees 0 to 65536.
    if (n && *n >= 0 && uint64_t(*n) <= kMaxListEntries) return uint32_t(*n);
  }
  return Err(q(key) + " must be a count or a list");
}

// Never fails, since a bad line number should not refuse a module: absent, non-integer or negative
// values give 0, and values past the 32-bit range are clamped, so 4294967296 becomes 4294967295.
uint32_t read_manifest_line(const JsonValue& entry) {
  const JsonValue* l = core::json_object_get(entry, "line");
  if (!l) return 0;
  auto n = core::json_as_i64(*l);
  if (!n || *n < 0) return 0;
  return *n > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(*n);
}

// Keeps one element per entry, with 0 where an entry has no usable line, so that position i here
// still belongs to entry i of the list.
std::vector<uint32_t> read_entry_lines(std::span<const JsonValue> entries) {
  std::vector<uint32_t> out;
  out.reserve(entries.size());
  for (const JsonValue& e : entries) out.push_back(read_manifest_line(e));
  return out;
}

// 16 hex digits, most significant first; none for absent or null.
std::expected<std::optional<uint64_t>, std::string> read_manifest_hash(const JsonValue& m, std::string_view key) {
  const JsonValue* v = core::json_object_get(m, key);
  if (!v || v->is_null()) return std::optional<uint64_t>();
  // `ok` also guards the loop: `s[i]` is read only once the value is known to be a string of
  // exactly 16 characters.
  bool ok = v->is_string() && v->s.size() == 16;
  uint64_t h = 0;
  for (size_t i = 0; ok && i < 16; i++) {
    char c = v->s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) ok = false;
    // Each digit pushes the earlier ones up four bits, so "00000000000000ff" gives 255. For a bad
    // digit the mask turns -1 into 15, but that value is discarded because `ok` is already false.
    h = (h << 4) | uint64_t(d & 15);
  }
  if (!ok) return Err(q(key) + " is not 16 hex digits");
  return std::optional<uint64_t>(h);
}

// Yields exactly one value per input, in list order. A default that is absent, not a number or not
// finite becomes 0.0 instead of an error, so positions stay aligned with the inputs.
std::vector<double> read_input_defaults(std::span<const JsonValue> inputs) {
  std::vector<double> out;
  out.reserve(inputs.size());
  for (const JsonValue& e : inputs) {
    double d = 0.0;
    const JsonValue* v = core::json_object_get(e, "default");
    if (v && v->is_int()) d = double(v->i);
    if (v && v->is_float()) d = v->f;
    out.push_back(std::isfinite(d) ? d : 0.0);
  }
  return out;
}

// The manifest's `layout` must be the host's memory map, key for key.
std::expected<void, std::string> read_layout(const JsonValue& m) {
  // Two passes make the match exact: the first refuses a manifest key the host does not know or
  // whose value differs, the second refuses a host key the manifest leaves out. Either pass alone
  // would let a partial map through.
  const JsonValue* layout = core::json_object_get(m, "layout");
  if (!layout || !layout->is_object()) return Err("`layout` is missing (the memory map of the ABI)");
  for (const core::JsonMember& mem : layout->obj) {
    const script::abi::LayoutEntry* host = nullptr;
    for (const auto& e : script::abi::kLayout)
      if (e.key == mem.key) host = &e;
    if (!host) return Err("`layout." + mem.key + "` is unknown to this host");
    auto n = core::json_as_i64(mem.value);
    if (!n || *n != int64_t(host->value))
      return Err("`layout." + mem.key + "` is " + core::json_to_string(mem.value) + " but this host uses " +
                 std::to_string(host->value) + " (incompatible memory map)");
  }
  for (const auto& e : script::abi::kLayout)
    if (!core::json_object_get(*layout, e.key)) return Err("`layout." + std::string(e.key) + "` is missing");
  return {};
}

// Indexes the table by the enum's value, the inverse of `event_kind_from_name`, which returns the
// row position. `Unknown` must be turned away before this is called, as `read_handlers` does.
const script::EventKindSpec& kind_spec(EventKind k) {
  return script::kEventKinds[size_t(k)];
}

// Resolves a filter field name for an event kind; false when it names nothing
// the host can compare.
bool resolve_field(EventKind ev, std::string_view name, FilterTerm& t) {
  // `t` is written only after the name has been found, so a false return leaves it as the caller
  // passed it.
  const script::EventKindSpec& spec = kind_spec(ev);
  if (spec.record == script::RecordKind::None) return false;
  // For a touch, `side` reads whether it was touched or crossed.
  if (ev == EventKind::Touch && name == "side") name = "kind";
  // The rename above changes only this by-value copy of the name; an error raised by `read_filter`
  // still quotes what the manifest said.
  const script::FieldSpec* f = script::event_field(spec.record, name);
  if (!f) return false;
  switch (f->form) {
    case script::FieldForm::Test:
      // The name itself implies a value to compare with, so `f->compare` is stored in the term
      // next to the slot.
      t.field_kind = FieldKind::Alias;
      t.alias_value = f->compare;
      break;
    case script::FieldForm::Plain:
      t.field_kind = f->type == script::FieldType::Bool ? FieldKind::Flag : FieldKind::Number;
      break;
    case script::FieldForm::Tag:  // the slot holds the tag's position, a number
      t.field_kind = FieldKind::Number;
      break;
    case script::FieldForm::Text:  // the text's length, a number
      t.field_kind = FieldKind::Number;
      break;
  }
  // Every form needs the slot, whatever kind the switch chose.
  t.slot = f->slot;
  return true;
}

// The position in `kOps` is cast straight to `Comparison`, so the two orders must agree: "<=" sits
// at position 3 and becomes `Comparison(3)`. Reordering either one alone would silently change
// what filters mean.
std::expected<Comparison, std::string> read_comparison(const JsonValue& v, const std::string& prefix) {
  static constexpr std::string_view kOps[] = {"==", "!=", "<", "<=", ">", ">="};
  if (v.is_string())
    for (size_t i = 0; i < 6; i++)
      if (v.s == kOps[i]) return Comparison(i);
  return Err(prefix + ": unknown comparison");
}

// Adds each term of one handler either to `h.terms` or to the `h.dropped_terms` count. The first
// malformed term ends the read; `h` may then be half filled, and the caller discards it.
std::expected<void, std::string> read_filter(EventKind ev, std::span<const JsonValue> terms, size_t index,
                                             HandlerSpec& h) {
  std::string prefix = "handlers[" + std::to_string(index) + "].filter";
  for (const JsonValue& term : terms) {
    if (!term.is_array() || term.arr.size() != 3) return Err(prefix + ": each term is [field, op, operand]");
    if (!term.arr[0].is_string()) return Err(prefix + ": field must be a name");
    auto cmp = read_comparison(term.arr[1], prefix);
    if (!cmp) return Err(cmp.error());
    // The operand is parsed before the field name is looked up, so a term with both wrong reports
    // the operand.
    auto op = read_operand(term.arr[2], prefix);
    if (!op) return Err(op.error());
    FilterTerm t;
    t.operand = *op;
    t.comparison = *cmp;
    // A term that cannot be evaluated (an event kind without fields, an absent
    // operand) is dropped and counted; a handler with a dropped term never passes.
    // A name that is no field of an event kind that has fields means the module was
    // built against another event table, so it is refused rather than run.
    const bool fields = kind_spec(ev).record != script::RecordKind::None;
    const bool resolved = fields && resolve_field(ev, term.arr[0].s, t);
    if (fields && !resolved)
      return Err(prefix + ": " + q(term.arr[0].s) + " is not a field of " + q(kind_spec(ev).name) + " events");
    // An absent operand is tested only after the name check above, so a null operand does not
    // excuse an unknown field name.
    if (op->kind == Operand::Kind::Absent || !resolved) {
      h.dropped_terms++;
      continue;
    }
    h.terms.push_back(t);
  }
  return {};
}

std::expected<void, std::string> read_handlers(const JsonValue& m, ManifestInfo& info) {
  auto list = read_manifest_list(m, "handlers");
  if (!list) return Err(list.error());
  for (size_t i = 0; i < list->size(); i++) {
    const JsonValue& e = (*list)[i];
    std::string at = "handlers[" + std::to_string(i) + "]";
    const JsonValue* on = core::json_object_get(e, "on");
    if (!on || !on->is_string()) return Err(at + ".on is missing");
    HandlerSpec h;
    h.event = event_kind_from_name(on->s);
    // This must come before `read_filter`, which looks up the event's table row through
    // `kind_spec`.
    if (h.event == EventKind::Unknown) return Err(at + ": unknown event " + q(on->s));
    std::span<const JsonValue> terms;
    if (e.is_object()) {
      auto f = read_manifest_list(e, "filter");
      if (!f) return Err(f.error());
      terms = *f;
    }
    if (auto r = read_filter(h.event, terms, i, h); !r) return Err(r.error());
    const JsonValue* quiet = core::json_object_get(e, "quiet_ms");
    // Absent or null leaves `quiet_period` at its initial value. Otherwise it takes the same
    // operand forms as a filter term, so the period can come from a script input.
    if (quiet && !quiet->is_null()) {
      auto op = read_operand(*quiet, at + ".quiet_ms");
      if (!op) return Err(op.error());
      h.quiet_period = *op;
    }
    h.line = read_manifest_line(e);
    const JsonValue* once = core::json_object_get(e, "once_per_episode");
    // Only a literal true switches this on; 1 or "true" reads as false without an error.
    h.once_per_episode = once && once->is_bool() && once->b;
    // The list cap keeps this cast lossless, and the index has the same 16-bit width as the
    // handler field that `call_event` packs into a call word.
    h.index = uint16_t(i);
    info.handlers.push_back(std::move(h));
  }
  return {};
}

std::expected<void, std::string> read_timers(const JsonValue& m, ManifestInfo& info) {
  auto list = read_manifest_list(m, "timers");
  if (!list) return Err(list.error());
  for (size_t i = 0; i < list->size(); i++) {
    const JsonValue& e = (*list)[i];
    const JsonValue* every = core::json_object_get(e, "every_ms");
    // Anything but an integer or float becomes NaN, so absent and wrongly typed periods fail the
    // same test as bad numbers.
    double ms = every && every->is_int() ? double(every->i) : every && every->is_float() ? every->f : NAN;
    // Zero, negatives, infinities and NaN are all refused, while a fraction such as 0.5 passes.
    if (!(std::isfinite(ms) && ms > 0))
      return Err("timers[" + std::to_string(i) + "].every_ms must be a positive number");
    info.timers.push_back(TimerSpec{ms, read_manifest_line(e), uint16_t(i)});
  }
  return {};
}

}  // namespace

// An exact, case-sensitive scan; the row number found becomes the enum value, so the table and
// `EventKind` must keep the same order.
EventKind event_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < script::kEventKinds.size(); i++)
    if (script::kEventKinds[i].name == name) return EventKind(i);
  return EventKind::Unknown;
}

// A bare number, null, or an object with "input" or "const" is accepted; other shapes are errors.
// A number that is not finite gives a default `Operand{}` and no error.
std::expected<Operand, std::string> read_operand(const JsonValue& v, std::string_view prefix) {
  auto number = [](const JsonValue& n) {
    double d = n.is_int() ? double(n.i) : n.f;
    return std::isfinite(d) ? Operand{Operand::Kind::Const, d, 0} : Operand{};
  };
  if (v.is_number()) return number(v);
  if (v.is_null()) return Operand{};
  if (v.is_object()) {
    // "input" is looked at first and wins when an object carries both keys.
    if (const JsonValue* in = core::json_object_get(v, "input")) {
      auto n = core::json_as_i64(*in);
      // The highest index, 63, is the last element of the 64 input values an instance holds, and
      // it fits the `uint8_t` the operand stores.
      if (!n || *n < 0 || *n > 63) return Err(std::string(prefix) + ": input index out of range");
      return Operand{Operand::Kind::Input, 0.0, uint8_t(*n)};
    }
    // A "const" that is not a number also gives the default operand, which leaves the decision to
    // the caller.
    if (const JsonValue* c = core::json_object_get(v, "const")) return c->is_number() ? number(*c) : Operand{};
  }
  return Err(std::string(prefix) + ": operand must be {\"const\":..} or {\"input\":..}");
}

std::expected<ManifestInfo, std::string> read_manifest(const JsonValue& m, std::span<const uint8_t> module_bytes) {
  ManifestInfo info;
  // Checked ahead of the other keys, so a module made for a newer host gets the advice to update
  // and not a complaint about some key this host reads differently.
  if (const JsonValue* v = core::json_object_get(m, "min_host_minor"); v && !v->is_null()) {
    auto n = core::json_as_i64(*v);
    if (!n || *n < 0 || *n > int64_t(UINT32_MAX)) return Err("`min_host_minor` must be a non-negative integer");
    if (*n > int64_t(kHostMinor))
      return Err("made by a newer Ostrevo (needs host version " + std::to_string(*n) + ", this is 2); update the app");
    info.min_host_minor = uint32_t(*n);
  }
  const JsonValue* kind = core::json_object_get(m, "kind");
  if (!kind || !kind->is_string()) return Err("`kind` is missing");
  if (kind->s == "indicator")
    info.kind = ScriptKind::Indicator;
  else if (kind->s == "strategy")
    info.kind = ScriptKind::Strategy;
  else
    return Err("unknown script kind " + q(kind->s));
  if (auto r = read_layout(m); !r) return Err(r.error());
  if (const JsonValue* mem = core::json_object_get(m, "memory"); mem && mem->is_object()) {
    const JsonValue* heap = core::json_object_get(*mem, "heap");
    if (heap && !heap->is_null()) {
      auto n = core::json_as_i64(*heap);
      if (!n) return Err("`memory.heap` must be an address");
      // The comparison is signed, so a negative address is refused too. It prints as its 64-bit
      // pattern: -1 shows as 0xffffffffffffffff, 18 characters, well within the buffer.
      if (*n < int64_t(script::abi::kHeapAddress)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(uint64_t(*n)));
        return Err(std::string("`memory.heap` ") + buf +
                   " lies in the host areas (the script region starts at 0x45000)");
      }
    }
  }
  if (const JsonValue* name = core::json_object_get(m, "name"); name && name->is_string()) info.name = name->s;
  auto src = read_manifest_hash(m, "source_hash");
  if (!src) return Err(src.error());
  auto sem = read_manifest_hash(m, "semantic_hash");
  if (!sem) return Err(sem.error());
  // Without a `source_hash` key the module's own bytes are hashed, so this field ends up set
  // either way, whereas `semantic_hash` may stay empty.
  info.source_hash = src->value_or(core::hash64_seeded(module_bytes.data(), module_bytes.size(), 0));
  info.semantic_hash = *sem;

  auto inputs = read_manifest_list(m, "inputs");
  if (!inputs) return Err(inputs.error());
  // Tighter than the general list cap because an instance keeps its input values in a fixed array
  // of 64.
  if (inputs->size() > script::abi::kMaxInputs)
    return Err(std::to_string(inputs->size()) + " inputs (the inputs area holds 64)");
  info.input_count = uint32_t(inputs->size());
  info.input_defaults = read_input_defaults(*inputs);
  auto features = read_manifest_list(m, "features");
  if (!features) return Err(features.error());
  if (features->size() > 384) return Err(std::to_string(features->size()) + " features (the ctx block holds 384)");
  info.feature_count = uint32_t(features->size());

  // The spans are kept because the source lines are read from the same entries further down.
  // `kDrawn`, `counts` and `lines` run in parallel with this array: index 3 means zones in all of
  // them, so a new kind must be added at the same place in each.
  std::span<const JsonValue> lists[5];
  static constexpr std::string_view kDrawn[5] = {"plots", "marks", "alerts", "zones", "rays"};
  uint32_t* counts[5] = {&info.plots, &info.marks, &info.alerts, &info.zones, &info.rays};
  for (int i = 0; i < 5; i++) {
    auto l = read_manifest_list(m, kDrawn[i]);
    if (!l) return Err(l.error());
    lists[i] = *l;
    *counts[i] = uint32_t(l->size());
  }
  // Presence alone turns debug on: an empty list sets it with 0 watches, while an absent or null
  // key leaves it untouched.
  if (const JsonValue* w = core::json_object_get(m, "watches"); w && !w->is_null()) {
    auto l = read_manifest_list(m, "watches");
    if (!l) return Err(l.error());
    info.debug = true;
    info.watches = uint32_t(l->size());
  }
  // For these only the number is kept, so either a count or a list will do and no source lines are
  // collected.
  static constexpr std::string_view kCounted[5] = {"ladders", "logs", "tags", "price_queries", "seqs"};
  uint32_t* counted[5] = {&info.ladders, &info.logs, &info.tags, &info.price_queries, &info.seqs};
  for (int i = 0; i < 5; i++) {
    auto c = read_count_or_list(m, kCounted[i]);
    if (!c) return Err(c.error());
    *counted[i] = *c;
  }
  std::vector<uint32_t>* lines[5] = {&info.plot_lines, &info.mark_lines, &info.alert_lines, &info.zone_lines,
                                     &info.ray_lines};
  for (int i = 0; i < 5; i++) *lines[i] = read_entry_lines(lists[i]);
  // On failure here the partly filled `info` is dropped and only the message is returned, so
  // callers never see an incomplete manifest.
  if (auto r = read_handlers(m, info); !r) return Err(r.error());
  if (auto r = read_timers(m, info); !r) return Err(r.error());
  return info;
}

}  // namespace qx::wasm
