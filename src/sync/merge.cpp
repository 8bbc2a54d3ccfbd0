/*
 * Merges two JSON texts of one item into a single pretty-printed text, or returns nullopt to
 * decline. The entry point picks a strategy from the kind and id, parses both sides and passes
 * them to a helper that copies the base and adds what only the other side has. The result is
 * therefore a union: an entry removed on one side comes back if the other side still holds it. The
 * helpers share no state, and drawings are compared through their text without the id.
 */
#include "sync/merge.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/json.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {
namespace {

using core::JsonValue;

std::optional<JsonValue> parse_one(std::string_view text) {
  if (!text_is_utf8(text)) return std::nullopt;
  auto v = core::json_parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The object without the named members.
JsonValue without(const JsonValue& v, std::initializer_list<std::string_view> keys) {
  JsonValue out = JsonValue::object();
  for (const auto& m : v.obj)
    if (std::find(keys.begin(), keys.end(), m.key) == keys.end()) out.obj.push_back(m);
  return out;
}

const JsonValue* array_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = core::json_object_get(v, key);
  return m && m->is_array() ? m : nullptr;
}

std::optional<std::string> merge_watchlist(const JsonValue& base, const JsonValue& other) {
  const JsonValue* bs = array_member(base, "symbols");
  const JsonValue* os = array_member(other, "symbols");
  if (!bs || !os) return std::nullopt;
  std::unordered_set<std::string> seen;
  JsonValue merged = *bs;
  for (const auto& e : bs->arr) seen.insert(core::json_to_string(e));
  // Entries are equal when their compact JSON text is equal. The set also grows here, so repeats
  // inside the other list are dropped too: base [A, B] and other [B, C, C] give [A, B, C].
  for (const auto& e : os->arr)
    if (seen.insert(core::json_to_string(e)).second) merged.arr.push_back(e);
  JsonValue out = base;
  *core::json_object_get(out, "symbols") = std::move(merged);
  return core::json_to_string_pretty(out);
}

// A missing or non-integer counter reads as 1, the lowest value it can add to the final maximum.
int64_t next_id_of(const JsonValue& v) {
  const JsonValue* n = core::json_object_get(v, "next_id");
  const auto i = n ? core::json_as_i64(*n) : std::nullopt;
  return i ? *i : 1;
}

std::optional<int64_t> usable_id(const JsonValue& item) {
  const JsonValue* id = item.is_object() ? core::json_object_get(item, "id") : nullptr;
  return id ? core::json_as_i64(*id) : std::nullopt;
}

std::optional<std::string> merge_drawings(const JsonValue& base, const JsonValue& other) {
  const JsonValue* bi = array_member(base, "items");
  const JsonValue* oi = array_member(other, "items");
  if (!bi || !oi) return std::nullopt;
  std::unordered_set<std::string> seen;
  std::unordered_set<int64_t> used;
  // The largest id of the base, whatever its sign; 0 only when the base has none.
  std::optional<int64_t> largest;
  for (const auto& e : bi->arr) {
    seen.insert(drawing_identity_text(e));
    if (const auto id = usable_id(e)) {
      used.insert(*id);
      largest = std::max(largest.value_or(*id), *id);
    }
  }
  int64_t max = largest.value_or(0);
  JsonValue merged = *bi;
  // Base drawings keep their ids; only added ones may be renumbered. With base ids 1 and 5, a
  // different drawing that also has id 5 gets 6, and next_id becomes at least 7.
  for (const auto& e : oi->arr) {
    if (!seen.insert(drawing_identity_text(e)).second) continue;
    JsonValue copy = e;
    const auto id = usable_id(copy);
    // An id from the other side survives only if it is positive and unused so far; zero, negative,
    // missing or taken ids get a new one above the maximum.
    if (id && *id > 0 && !used.contains(*id)) {
      used.insert(*id);
      max = std::max(max, *id);
    } else {
      max = max == INT64_MAX ? max : max + 1;
      if (copy.is_object()) core::json_object_insert(copy, "id", JsonValue::integer(max));
      used.insert(max);
    }
    merged.arr.push_back(std::move(copy));
  }
  // The counter must not fall behind either side's stored value or the largest id in use, or a
  // later drawing could reuse an id. At INT64_MAX the increment is left out, as it would overflow.
  const int64_t next = std::max({next_id_of(base), next_id_of(other), max == INT64_MAX ? max : max + 1});
  JsonValue out = base;
  *core::json_object_get(out, "items") = std::move(merged);
  core::json_object_insert(out, "next_id", JsonValue::integer(next));
  return core::json_to_string_pretty(out);
}

// Works name by name inside each section, base winning: if both define "a" and only the other has
// "b", the result has the base's "a" plus "b". A section the base lacks, or holds as a non-object,
// is taken whole.
std::optional<std::string> merge_templates(const JsonValue& base, const JsonValue& other) {
  if (!base.is_object() || !other.is_object()) return std::nullopt;
  JsonValue out = base;
  for (std::string_view key : {"defaults", "named"}) {
    const JsonValue* o = core::json_object_get(other, key);
    if (!o || !o->is_object()) continue;
    JsonValue* r = core::json_object_get(out, key);
    if (r && r->is_object()) {
      for (const auto& m : o->obj)
        if (!core::json_object_get(*r, m.key)) r->obj.push_back(m);
    } else {
      core::json_object_insert(out, key, *o);
    }
  }
  return core::json_to_string_pretty(out);
}

}  // namespace

std::string drawing_identity_text(const JsonValue& v) {
  if (!v.is_object()) return core::json_to_string(v);
  return core::json_to_string(without(v, {"id"}));
}

std::optional<std::string> sync_merge_json(std::string_view id, SyncItemKind kind, std::string_view base,
                                           std::string_view other) {
  if (kind != SyncItemKind::Drawings && kind != SyncItemKind::Watchlist) return std::nullopt;
  auto b = parse_one(base);
  auto o = parse_one(other);
  if (!b || !o) return std::nullopt;
  if (kind == SyncItemKind::Watchlist) return merge_watchlist(*b, *o);
  // The templates file arrives with the Drawings kind, so only its id tells it apart from a
  // drawing set.
  if (id == "drawings/_templates.json") return merge_templates(*b, *o);
  return merge_drawings(*b, *o);
}

}  // namespace qx::sync
