/*
 * Reads a script's manifest into the plan in two steps: handlers and timers come from the module's
 * typed manifest, the rest from its raw JSON, array by array. The entry readers start from a
 * default record and overwrite what they can read, so a bad entry still takes up its place in the
 * list. Words are matched against fixed lists, and the position found, sometimes shifted, becomes
 * the stored code; the order of those lists must therefore agree with the codes in the header.
 * Input values are resolved during the build, so a finished plan does not follow later changes to
 * them.
 */
#include "strat/plan.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "strat/feature_defs.hpp"
#include "wasm/detail/text.hpp"

namespace qx::strat {
namespace {

using core::JsonValue;

const JsonValue* member(const JsonValue& o, std::string_view key) {
  return core::json_object_get(o, key);
}

// The view points into the JSON value and is valid only as long as that text lives unchanged.
std::string_view text_of(const JsonValue& o, std::string_view key) {
  const JsonValue* v = member(o, key);
  return v && v->is_string() ? std::string_view(v->s) : std::string_view();
}

// Tells a missing or non-text member from an empty text; text_of returns the same for both.
bool has_text(const JsonValue& o, std::string_view key) {
  const JsonValue* v = member(o, key);
  return v && v->is_string();
}

// An integer, or a float without fraction within the i64 range.
std::optional<int64_t> integer_of(const JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_int()) return v->i;
  // NaN fails the floor comparison and infinity the range test. 2^63 itself is excluded because
  // the largest int64_t is one less.
  if (v->is_float() && v->f == std::floor(v->f) && v->f >= -0x1p63 && v->f < 0x1p63) return int64_t(v->f);
  return std::nullopt;
}

// Held to lo..hi and truncated; NaN takes lo.
uint32_t clamp_u32(double x, double lo) {
  // Written as a negation so that NaN, which compares false with everything, lands here too. With
  // lo = 1, 0.5 gives 1 and 2.9 gives 2.
  if (!(x >= lo)) return uint32_t(lo);
  if (x >= 4294967295.0) return 4294967295u;
  return uint32_t(x);
}

// Gives -1 for an unknown name. Callers that list an empty name first get 0 for a missing text and
// start their real words at 1.
int index_of(std::string_view name, std::initializer_list<std::string_view> names) {
  int i = 0;
  for (std::string_view n : names) {
    if (n == name) return i;
    i++;
  }
  return -1;
}

std::span<const JsonValue> array_of(const JsonValue& m, std::string_view key) {
  const JsonValue* v = member(m, key);
  if (!v || !v->is_array()) return {};
  return v->arr;
}

int side_of(const JsonValue& e) {
  return index_of(text_of(e, "side"), {"bid", "ask"});
}

PriceQueryPlan price_query(const JsonValue& e, std::span<const double> inputs) {
  PriceQueryPlan q;  // unreadable
  if (!e.is_object() || !has_text(e, "table") || !has_text(e, "field")) return q;
  const std::string_view table = text_of(e, "table"), field = text_of(e, "field");
  // Without a resolvable `within_ms` the whole query becomes unreadable; a negative window is held
  // to 0 ms instead.
  const auto window = [&]() -> std::optional<uint32_t> {
    const JsonValue* w = member(e, "within_ms");
    if (!w) return std::nullopt;
    auto x = resolve_operand(*w, inputs);
    if (!x) return std::nullopt;
    return clamp_u32(*x, 0);
  };
  // Filled in steps, while failures return the untouched `q`, so no half-filled record gets out.
  PriceQueryPlan out;
  // Must come before the general footprint branch, whose field list lacks `imbalance` and would
  // make it unreadable.
  if (table == "footprint" && field == "imbalance") return {9, 255, 0, 0};
  if (table == "footprint" || table == "session" || table == "recent") {
    const int f = index_of(field, {"volume", "delta", "buy", "sell", "trades", "largest"});
    if (f < 0) return q;
    // The table's position is the kind: `recent` with field `delta` and a 500 ms window gives kind
    // 2, arg 1, value 500.
    out.kind = uint8_t(index_of(table, {"footprint", "session", "recent"}));
    out.arg = uint8_t(f);
    if (out.kind == 2) {
      auto w = window();
      if (!w) return q;
      out.value = *w;
    }
    return out;
  }
  if (table == "book" || table == "iceberg") {
    const int f = table == "book" ? index_of(field, {"size", "orders", "pulled", "stacked"})
                                  : index_of(field, {"refills", "hidden"});
    if (f < 0) return q;
    const int side = side_of(e);
    if (side < 0) return q;
    // Book fields start at 3 and iceberg fields at 7: `pulled` is 3 + 2 = 5, `hidden` is 7 + 1 =
    // 8.
    out.kind = uint8_t((table == "book" ? 3 : 7) + f);
    out.arg = uint8_t(side);
    if (out.kind == 5 || out.kind == 6) {
      auto w = window();
      if (!w) return q;
      out.value = *w;
    }
    return out;
  }
  if (table == "ray" || table == "zone") {
    const int f = index_of(field, {"state", "end_price"});
    if (f < 0) return q;
    auto site = integer_of(member(e, "site"));
    // The site is stored in 16 bits, so a number outside that range is refused rather than
    // wrapped.
    if (!site || *site < 0 || *site > 65535) return q;
    return {uint8_t(10 + f), 0, uint16_t(*site), table == "ray" ? 1u : 0u};
  }
  return q;
}

SeqPlan seq(const JsonValue& e, std::span<const double> inputs) {
  // Reads as naked points of control with a count of 0, the same value that a valid entry with n =
  // 0 gives.
  const SeqPlan unreadable = 2;
  if (!e.is_object() || !has_text(e, "kind")) return unreadable;
  const std::string_view kind = text_of(e, "kind");
  if (kind == "footprint.rows") return 0;
  if (kind == "footprint.stacked") {
    const int side = index_of(text_of(e, "side"), {"sell", "buy"});
    // A missing or unknown side means both: 1 | 2 << 8 = 513. For `buy` the result is 257.
    return 1u | uint32_t(side < 0 ? 2 : side) << 8;
  }
  if (kind == "session.naked_pocs") {
    double n = 5;
    if (const JsonValue* v = member(e, "n"))
      if (auto x = resolve_operand(*v, inputs)) n = *x;
    // Held to the 16 bits of the count field. The default of 5 packs to 2 | 5 << 16 = 327682.
    const uint32_t count = n <= 0 ? 0 : n >= 65535 ? 65535 : uint32_t(n);
    return 2u | count << 16;
  }
  return unreadable;
}

// Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF; a missing or fractional colour gives 0.
uint32_t color_of(const JsonValue& e) {
  auto c = integer_of(member(e, "color"));
  return c ? uint32_t(uint64_t(*c)) : 0;
}

DrawingPlan drawing(const JsonValue& e) {
  DrawingPlan d;
  if (!e.is_object()) return d;
  if (const JsonValue* u = member(e, "until")) {
    if (u->is_number()) {
      d.until_kind = 4;
      d.until_value = clamp_u32(u->is_int() ? double(u->i) : u->f, 0);
    } else if (u->is_string()) {
      // An unknown word gives -1, raised to 0: the drawing then lasts until touched.
      d.until_kind = uint32_t(std::max(0, index_of(u->s, {"touched", "crossed", "session_end", "forever"})));
    }
  }
  d.style = uint8_t(std::max(0, index_of(text_of(e, "style"), {"", "solid", "dashed", "dotted"})));
  return d;
}

void read_plots(std::span<const JsonValue> list, std::vector<PlotPlan>& out) {
  std::vector<std::string> panes;
  for (size_t i = 0; i < list.size(); i++) {
    PlotPlan p;
    p.number = uint16_t(i);
    const JsonValue& e = list[i];
    if (e.is_object()) {
      p.title = short_name_of(text_of(e, "title"));
      p.color = color_of(e);
      const int style = index_of(text_of(e, "style"), {"line", "steps", "dots", "columns", "area"});
      p.style = uint8_t(style < 0 ? 1 : style + 1);
      // Clamped before narrowing to a byte: 0 becomes 1 and 300 becomes 255.
      if (auto w = integer_of(member(e, "width"))) p.width = uint8_t(std::clamp<int64_t>(*w, 1, 255));
      const JsonValue* pane = member(e, "pane");
      if (pane && !(pane->is_string() && pane->s == "price")) {
        // Panes are numbered by first appearance: `rsi`, `price`, `vol`, `rsi` give 1, 0, 2, 1.
        // Panes given as something other than text all share the one named `new`.
        const std::string name = pane->is_string() ? pane->s : "new";
        size_t at = 0;
        while (at < panes.size() && panes[at] != name) at++;
        if (at == panes.size()) panes.push_back(name);
        p.pane = uint8_t(std::min<size_t>(at + 1, 255));
      }
    }
    out.push_back(p);
  }
}

}  // namespace

// Steps back while the cut would split a character: after 30 ASCII bytes a two-byte character is
// dropped whole, leaving length 30. A 31-byte name fills the array without a terminator, so read
// it by its length.
ShortName short_name_of(std::string_view text) {
  ShortName n;
  size_t len = std::min<size_t>(text.size(), 31);
  while (len > 0 && !wasm::detail::utf8_boundary(reinterpret_cast<const uint8_t*>(text.data()), text.size(), len))
    len--;
  n.length = uint8_t(len);
  std::copy_n(text.data(), len, n.bytes.begin());
  return n;
}

RuntimePlan build_runtime_plan(const wasm::ScriptModule& module, std::span<const double> inputs,
                               std::optional<uint8_t> qty_exp) {
  RuntimePlan plan;
  for (const wasm::HandlerSpec& h : module.manifest.handlers) {
    HandlerPlan p;
    p.line = h.line;
    p.event = h.event;
    p.once_per_episode = h.once_per_episode;
    // Stays at 5000 when the operand is neither a constant nor an input. An input index past the
    // list gives NaN, which the clamp turns into 1 ms.
    double quiet = 5000;
    if (h.quiet_period.kind == wasm::Operand::Kind::Const)
      quiet = h.quiet_period.value;
    else if (h.quiet_period.kind == wasm::Operand::Kind::Input)
      quiet = h.quiet_period.input < inputs.size() ? inputs[h.quiet_period.input] : NAN;
    p.quiet_ms = clamp_u32(quiet, 1);
    plan.handlers.push_back(p);
  }
  for (const wasm::TimerSpec& t : module.manifest.timers) plan.timers.push_back(clamp_u32(t.every_ms, 1));

  const JsonValue& m = module.manifest_json;
  // Handlers and timers are already in the plan here, so they survive a manifest that is no JSON
  // object.
  if (!m.is_object()) return plan;
  plan.rerun_open_bar = text_of(m, "update") == "every_trade";
  if (const JsonValue* needs = member(m, "needs"); needs && needs->is_object()) {
    const std::string_view book = text_of(*needs, "book");
    plan.needs.book = book == "top" ? 1 : book == "levels" ? 2 : 0;
    const JsonValue* orders = member(*needs, "orders");
    const JsonValue* events = member(*needs, "events");
    plan.needs.orders = orders && orders->is_bool() && orders->b;
    plan.needs.events = events && events->is_bool() && events->b;
  }
  for (const JsonValue& e : array_of(m, "features"))
    plan.features.push_back(feature_spec_from_entry(e, inputs, qty_exp));
  for (const JsonValue& e : array_of(m, "price_queries")) plan.price_queries.push_back(price_query(e, inputs));
  for (const JsonValue& e : array_of(m, "seqs")) plan.seqs.push_back(seq(e, inputs));
  read_plots(array_of(m, "plots"), plan.plots);
  auto levels = array_of(m, "levels");
  for (size_t i = 0; i < levels.size(); i++) {
    LevelPlan l{uint16_t(i), NAN};
    // Just the form {"const": 70} gives 70; a bare 70 or an input reference leaves NaN.
    const JsonValue* v = levels[i].is_object() ? member(levels[i], "value") : nullptr;
    const JsonValue* c = v && v->is_object() ? member(*v, "const") : nullptr;
    if (c && c->is_number()) l.value = c->is_int() ? double(c->i) : c->f;
    plan.levels.push_back(l);
  }
  for (const JsonValue& e : array_of(m, "shades")) {
    ShadePlan s;
    if (e.is_object()) {
      const auto edge = [&](std::string_view key) -> uint16_t {
        const JsonValue* o = member(e, key);
        if (!o || !o->is_object()) return 0;
        // `level` is consulted only when there is no `plot` member, so `plot` wins if both are
        // given.
        const JsonValue* v = member(*o, "plot");
        if (!v) v = member(*o, "level");
        auto i = integer_of(v);
        return i ? uint16_t(uint64_t(*i)) : 0;
      };
      s.a = edge("a");
      s.b = edge("b");
      s.color = color_of(e);
    }
    plan.shades.push_back(s);
  }
  for (const JsonValue& e : array_of(m, "marks")) {
    MarkPlan k;
    if (e.is_object()) {
      k.immediate = text_of(e, "when") == "immediately";
      k.shape = uint8_t(
          std::max(0, index_of(text_of(e, "shape"), {"", "arrow_up", "arrow_down", "triangle_up", "triangle_down",
                                                     "circle", "square", "diamond", "cross", "flag", "dash"})));
      k.position = uint8_t(std::max(0, index_of(text_of(e, "at"), {"", "above", "below"})));
    }
    plan.marks.push_back(k);
  }
  for (const JsonValue& e : array_of(m, "alerts")) {
    AlertPlan a;
    if (e.is_object()) {
      const JsonValue* every = member(e, "every_ms");
      // Kept as a double without clamping; an input reference is not resolved here and leaves 0.
      if (every && every->is_number()) a.every_ms = every->is_int() ? double(every->i) : every->f;
      a.immediate = text_of(e, "when") == "immediately";
    }
    plan.alerts.push_back(a);
  }
  // Zones and rays share a reader but keep separate lists, so both are numbered from 0.
  for (const JsonValue& e : array_of(m, "zones")) plan.zones.push_back(drawing(e));
  for (const JsonValue& e : array_of(m, "rays")) plan.rays.push_back(drawing(e));
  // An entry that is no object gets an empty name, which keeps the later watches at their
  // positions.
  for (const JsonValue& e : array_of(m, "watches"))
    plan.watches.push_back(e.is_object() ? short_name_of(text_of(e, "name")) : ShortName{});
  return plan;
}

}  // namespace qx::strat
