// Builds the script manifest from the checker's result and the lowering's
// memory plan. The member order below is the format: readers rely on it.
#include "script/lower/manifest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/hash.hpp"
#include "script/abi/abi.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script::lower {
namespace {

using core::JsonMember;
using core::JsonValue;

// Lies just under 2^53 (about 9.007e15), so a whole double below it converts to int64 without
// losing a digit.
constexpr double kIntegerLimit = 9e15;
// 86,400,000 ms is 24 hours, the longest held_for bound that quiet_ms passes on.
constexpr double kMaxQuietMs = 86'400'000;
// Used whenever the filters of an absorption block do not give one usable lower bound.
constexpr int64_t kDefaultQuietMs = 5000;

// A text member. Script texts may hold bytes that are not UTF-8 (a string literal is
// taken as it stands); JSON must be UTF-8 and the host refuses anything else, so each
// invalid byte becomes U+FFFD instead of producing a manifest no host can read.
JsonValue text_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The top bits of the lead byte give the sequence length: 0xE2 >> 4 is 0xE, so 3 bytes. A
    // stray continuation byte (0x80..0xBF) or a byte from 0xF8 up gives 0, which marks it invalid.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The length is tested before any continuation byte is read, so a sequence cut off by the end
    // of the text is refused without reading past it.
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      // no overlong forms, no surrogates, nothing past U+10FFFF
      uint32_t cp = b & (0x7F >> n);
      // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, then 0x82, then
      // 0x20AC, which is the euro sign.
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused although its bit
      // pattern is well formed.
      ok = cp >= kMin[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Just one byte is skipped, so a valid character right after a bad byte is still found. A
      // bad sequence can therefore give several replacements: ED A0 80 (a surrogate) becomes three
      // U+FFFD.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return core::json_string_value(out);
}

// Appends members to an object in the order they are added.
struct Obj {
  JsonValue v = JsonValue::object();
  // Nothing looks for an existing key, so adding one twice would write two members. The result is
  // an lvalue even on a temporary, so `Obj()...v` copies the finished value before the temporary
  // dies.
  Obj& add(std::string_view key, JsonValue value) {
    v.obj.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  Obj& add(std::string_view key, std::string_view text) { return add(key, text_value(text)); }
  // Whole numbers come out as JSON integers through manifest_number: 20.0 is written as 20, 2.5 as
  // a floating value.
  Obj& num(std::string_view key, double x) { return add(key, manifest_number(x)); }
  Obj& integer(std::string_view key, int64_t x) { return add(key, JsonValue::integer(x)); }
};

// An array with one element per list entry, made by `make(index, entry)`.
template <class T, class F>
JsonValue array_of(const std::vector<T>& list, F make) {
  JsonValue a = JsonValue::array();
  a.arr.reserve(list.size());
  // The index handed to `make` is the position in the checker's list, and elements keep that
  // order. The `i`, `id` and `slot` members below therefore equal the element's place in its
  // array.
  for (size_t i = 0; i < list.size(); i++) a.arr.push_back(make(i, list[i]));
  return a;
}

// The number is the input's position in c.inputs, which is the `i` that inputs() writes for it.
JsonValue input_ref(uint16_t input) {
  return Obj().integer("input", input).v;
}

// A plain number for a constant, {"input": i} for an input.
JsonValue flow_value(const FlowValue& f) {
  // A value of kind None would come out as its plain number here, so features and price_queries
  // test for None first and leave the member out.
  return f.kind == FlowValue::Kind::Input ? input_ref(f.input) : manifest_number(f.value);
}

// {"const": x} or {"input": i}.
JsonValue operand(bool from_input, uint16_t input, double value) {
  return from_input ? input_ref(input) : Obj().num("const", value).v;
}

// The name of the option with that code in its group; "?" when there is none.
std::string_view option_name(uint8_t group, uint32_t code) {
  auto table = named_constants();
  // Entries past the first 68 are not searched, so an option placed later in the table would be
  // written as "?". The min keeps the loop inside a shorter table.
  size_t n = std::min<size_t>(table.size(), 68);
  for (size_t i = 0; i < n; i++) {
    const NamedConst& c = table[i];
    if (c.kind == NamedConstKind::Option && c.option_group == group && c.option_value == code) return c.name;
  }
  return "?";
}
// These must equal the option_group numbers in the named constants table; with a wrong one,
// option_name finds another group's word or "?".
constexpr uint8_t kGroupShapes = 0, kGroupPlotStyles = 2, kGroupLineStyles = 3, kGroupZoneRules = 4;

std::string_view unit_text(Unit u) {
  return unit_name(static_cast<uint8_t>(u));
}

// Marks and alerts keep "immediately" as code 1 of their `when`.
std::string_view when_text(uint8_t code) {
  return code == 1 ? "immediately" : "bar_close";
}

// For a named pane the view points into `p`, so it must be used while `p` lives; the callers copy
// it into the manifest at once. The return after the switch covers a value outside the enum.
std::string_view pane_text(const PlotPane& p) {
  switch (p.kind) {
    case PlotPane::Kind::Price:
      return "price";
    case PlotPane::Kind::New:
      return "new";
    case PlotPane::Kind::Named:
      return p.name;
  }
  return "price";
}

// Null when the option is absent, and the first one wins if a name occurs twice. The pointer goes
// into the vector and lasts as long as the vector is left unchanged.
const ScriptOption* find_option(const std::vector<ScriptOption>& options, std::string_view name) {
  for (const ScriptOption& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

// A literal or an input reference; a word counts as absent.
std::optional<JsonValue> number_option(const CheckedScript& c, std::string_view name) {
  const ScriptOption* o = find_option(c.header.options, name);
  if (!o || o->origin == ScriptOption::Origin::Choice || o->origin == ScriptOption::Origin::PaneText)
    return std::nullopt;
  // Everything that is neither a word nor an input is read through `number`, so a further
  // word-like origin would have to join the test above.
  return o->origin == ScriptOption::Origin::Input ? input_ref(o->input) : manifest_number(o->number);
}

JsonValue history(const CheckedScript& c) {
  double event_sessions = 4;
  const ScriptOption* s = find_option(c.header.options, "history_sessions");
  // Event sessions default to one fewer than a literal session count: 10 gives 9, and 0 gives 0
  // rather than -1. A count taken from an input has no value here, so the default stays 4, one
  // below the default of 5 sessions.
  if (s && s->origin == ScriptOption::Origin::Constant) event_sessions = std::max(s->number - 1, 0.0);
  Obj h;
  h.add("sessions", number_option(c, "history_sessions").value_or(manifest_number(5)));
  h.add("bars", number_option(c, "history_bars").value_or(manifest_number(0)));
  // An explicit history_event_sessions takes precedence over the number derived from the sessions.
  h.add("event_sessions", number_option(c, "history_event_sessions").value_or(manifest_number(event_sessions)));
  return h.v;
}

// Any one of these reads makes the script need book levels, which in needs() also switches
// `orders` on.
bool uses_book_levels(const CheckedScript& c) {
  if (c.needs.book_detail || c.blocks.uses_book_events) return true;
  for (const PriceLookup& q : c.price_queries)
    if (q.source == "book") return true;
  for (const FeatureRequest& f : c.features)
    if (f.kind.starts_with("book.")) return true;
  return false;
}

JsonValue needs(const CheckedScript& c) {
  bool levels = uses_book_levels(c);
  Obj n;
  n.add("trades", JsonValue::boolean(true));
  // The stronger need wins: a script that reads both the top of the book and its levels asks for
  // "levels".
  n.add("book", levels ? "levels" : c.needs.order_book ? "top" : "none");
  n.add("clock_ms", c.blocks.min_every_ms ? manifest_number(*c.blocks.min_every_ms) : JsonValue::null());
  n.add("orders", JsonValue::boolean(levels || c.needs.strategy_state || c.blocks.uses_order_events));
  n.add("footprint", JsonValue::boolean(c.needs.footprint));
  n.add("session", JsonValue::boolean(c.needs.session));
  n.add("prev", JsonValue::boolean(c.needs.previous_session));
  n.integer("naked_pocs", c.naked_pocs);
  n.add("bars", "chart");
  // Present only when true, unlike the other flags. The same flag raises min_host_minor to 2 in
  // manifest_build.
  if (c.needs.events) n.add("events", JsonValue::boolean(true));
  return n.v;
}

std::string_view input_type(InputKind k) {
  switch (k) {
    case InputKind::Number:
      return "number";
    case InputKind::Bool:
      return "bool";
    case InputKind::Color:
      return "color";
    case InputKind::Duration:
      return "duration";
    case InputKind::Source:
      return "source";
    case InputKind::Text:
      return "text";
  }
  return "number";
}

JsonValue inputs(const CheckedScript& c) {
  return array_of(c.inputs, [&](size_t i, const ScriptInput& in) {
    Obj o;
    o.integer("i", int64_t(i)).add("name", in.name).add("label", in.label).add("type", input_type(in.kind));
    // The default is numeric for every kind. For a source it is an index into kInputSources, and
    // the matching name is added below.
    o.num("default", in.default_value);
    if (in.kind == InputKind::Text) {
      JsonValue opts = JsonValue::array();
      for (const std::string& t : in.options) opts.arr.push_back(text_value(t));
      o.add("options", std::move(opts));
    }
    if (in.kind == InputKind::Source) {
      // The checker guarantees an index of 0..10; clamp rather than read past the table.
      size_t idx = std::min<size_t>(size_t(std::max(in.default_value, 0.0)), std::size(kInputSources) - 1);
      o.add("source", kInputSources[idx]);
    }
    // An unset limit leaves its member out instead of writing null.
    if (in.min) o.num("min", *in.min);
    if (in.max) o.num("max", *in.max);
    if (in.step) o.num("step", *in.step);
    if (in.group) o.add("group", *in.group);
    if (in.help) o.add("help", *in.help);
    o.add("unit", unit_name(in.unit));
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // JSON value would be copied.
    return std::move(o.v);
  });
}

JsonValue plots(const CheckedScript& c) {
  return array_of(c.plots, [&](size_t i, const PlotSpec& p) {
    Obj o;
    o.integer("i", int64_t(i)).add("title", p.title).integer("color", p.color);
    o.add("style", option_name(kGroupPlotStyles, p.style)).integer("width", p.width);
    o.add("pane", pane_text(p.pane)).add("unit", unit_text(p.unit)).integer("line", p.line);
    return std::move(o.v);
  });
}

JsonValue levels(const CheckedScript& c) {
  return array_of(c.levels, [&](size_t i, const LevelSpec& l) {
    Obj o;
    // A fixed level of 70 is written as {"const": 70}, one driven by input 2 as {"input": 2}.
    o.integer("i", int64_t(i)).add("title", l.title).add("value", operand(l.from_input, l.input, l.value));
    o.integer("color", l.color).add("style", option_name(kGroupLineStyles, l.style));
    return std::move(o.v);
  });
}

JsonValue shades(const CheckedScript& c) {
  JsonValue a = JsonValue::array();
  // The key tells which kind of item the index counts: {"level": 0} or {"plot": 3}. Shades have no
  // `i` of their own, just their place in the array.
  auto handle = [](const ShadeSpec::Handle& h) { return Obj().integer(h.level ? "level" : "plot", h.index).v; };
  for (const ShadeSpec& s : c.shades)
    a.arr.push_back(Obj().add("a", handle(s.a)).add("b", handle(s.b)).integer("color", s.color).v);
  return a;
}

JsonValue marks(const CheckedScript& c) {
  return array_of(c.marks, [&](size_t i, const DrawSpec& m) {
    // For marks, codes[0] holds the timing, codes[1] the shape and codes[2] the placement. Any
    // placement code other than 1 or 2 reads as "price".
    std::string_view at = m.codes[2] == 1 ? "above" : m.codes[2] == 2 ? "below" : "price";
    Obj o;
    o.integer("i", int64_t(i)).add("shape", option_name(kGroupShapes, m.codes[1])).add("at", at);
    o.add("when", when_text(m.codes[0])).integer("line", m.line);
    return std::move(o.v);
  });
}

JsonValue alerts(const CheckedScript& c) {
  return array_of(c.alerts, [&](size_t i, const DrawSpec& m) {
    Obj o;
    o.integer("i", int64_t(i)).add("when", when_text(m.codes[0]));
    // NaN in `b` stands for no interval. It has to become null because JSON has no way to write
    // NaN.
    o.add("every_ms", std::isnan(m.b) ? JsonValue::null() : manifest_number(m.b)).integer("line", m.line);
    return std::move(o.v);
  });
}

// Serves both zones and rays. `a` carries two meanings by its sign: -20 gives `until` the number
// 20, while 2 gives the name of rule code 2.
JsonValue zones(const std::vector<DrawSpec>& list) {
  return array_of(list, [&](size_t i, const DrawSpec& z) {
    // A rule code 1..4, or minus a number of bars.
    JsonValue until = z.a < 0 ? manifest_number(-z.a) : text_value(option_name(kGroupZoneRules, uint32_t(z.a)));
    Obj o;
    o.integer("i", int64_t(i)).add("until", std::move(until));
    o.add("style", option_name(kGroupLineStyles, z.codes[3])).integer("line", z.line);
    return std::move(o.v);
  });
}

// The quiet time of an absorption block, from its held_for lower bounds.
JsonValue quiet_ms(const CheckedScript& c, const ScriptHandler& h) {
  std::vector<double> literals;
  std::vector<uint16_t> refs;
  for (const HandlerFilter& f : h.filters) {
    // Only > and >= set a lower bound on the holding time; other operators say nothing about how
    // long to wait and are skipped.
    if (f.field != "held_for" || (f.op != ">" && f.op != ">=")) continue;
    if (f.from_input) {
      // An input used in two filters counts once, so it can still be the single reference that the
      // test below asks for.
      if (std::find(refs.begin(), refs.end(), f.input) == refs.end()) refs.push_back(f.input);
    } else if (std::isfinite(f.value)) {
      literals.push_back(f.value);
    }
  }
  // NaN fails the comparisons, so it is refused along with fractions, values under 1 ms and values
  // over a day.
  auto whole_in_range = [](double v) { return v >= 1 && v <= kMaxQuietMs && v == std::floor(v); };
  if (!literals.empty() && refs.empty()) {
    // The largest lower bound is the one that decides: 2000 and 3000 give 3000. If that largest
    // value is unusable, such as 2500.5, the result is 5000, even when a smaller bound would have
    // passed.
    double best = *std::max_element(literals.begin(), literals.end());
    return JsonValue::integer(whole_in_range(best) ? int64_t(best) : kDefaultQuietMs);
  }
  // The input's value is not known yet, so its default and any declared limits must all be usable
  // before a reference to it is written. The index test guards the lookup in c.inputs.
  if (literals.empty() && refs.size() == 1 && refs[0] < c.inputs.size()) {
    const ScriptInput& in = c.inputs[refs[0]];
    bool ok = whole_in_range(in.default_value) && (!in.min || whole_in_range(*in.min)) &&
              (!in.max || whole_in_range(*in.max));
    if (ok) return input_ref(refs[0]);
  }
  // Reached with no lower bound, with literals and inputs mixed, with two different inputs, or
  // with an input that failed the range test.
  return JsonValue::integer(kDefaultQuietMs);
}

JsonValue handlers(const CheckedScript& c) {
  return array_of(c.blocks.handlers, [&](size_t i, const ScriptHandler& h) {
    // A handler without an event gets an empty `on`. The view points into the event's own name,
    // which outlives this lambda call.
    std::string_view on = h.event ? h.event->name : "";
    JsonValue filter = JsonValue::array();
    for (const HandlerFilter& f : h.filters) {
      // Each filter is a three-element array, for example ["held_for", ">=", {"const": 2000}];
      // readers tell the parts apart by position.
      JsonValue term = JsonValue::array();
      term.arr.push_back(text_value(f.field));
      term.arr.push_back(text_value(f.op));
      term.arr.push_back(operand(f.from_input, f.input, f.value));
      filter.arr.push_back(std::move(term));
    }
    Obj o;
    o.integer("i", int64_t(i)).add("on", on).add("filter", std::move(filter)).integer("line", h.line);
    if (on == "absorption") o.add("once_per_episode", JsonValue::boolean(true)).add("quiet_ms", quiet_ms(c, h));
    return std::move(o.v);
  });
}

JsonValue timers(const CheckedScript& c) {
  return array_of(c.blocks.timers, [&](size_t i, const ScriptTimer& t) {
    return Obj().integer("i", int64_t(i)).num("every_ms", t.every_ms).integer("line", t.line).v;
  });
}

JsonValue features(const CheckedScript& c) {
  return array_of(c.features, [&](size_t i, const FeatureRequest& f) {
    Obj o;
    o.integer("slot", int64_t(i)).add("kind", f.kind);
    if (!f.side.empty()) o.add("side", f.side);
    for (const FeatureRequest::Param& p : f.params)
      if (p.value.kind != FlowValue::Kind::None) o.add(p.name, flow_value(p.value));
    return std::move(o.v);
  });
}

JsonValue price_queries(const CheckedScript& c) {
  return array_of(c.price_queries, [&](size_t i, const PriceLookup& q) {
    Obj o;
    // A lookup is named by what it reads (`book.size`), not by the call that asked
    // for it; its side and window follow as members of their own.
    const std::string kind = q.kind == PriceLookup::Kind::ZoneState ? q.name : q.source + "." + q.field;
    o.integer("id", int64_t(i)).add("kind", kind).add("table", q.source).add("field", q.field);
    if (!q.side.empty()) o.add("side", q.side);
    if (q.window.kind != FlowValue::Kind::None) o.add("within_ms", flow_value(q.window));
    // `site` holds the zone number of a zone state lookup; the other lookups have no such member.
    if (q.kind == PriceLookup::Kind::ZoneState) o.integer("site", int64_t(q.zone));
    return std::move(o.v);
  });
}

JsonValue text_list(std::initializer_list<std::string_view> names) {
  JsonValue a = JsonValue::array();
  for (std::string_view n : names) a.arr.push_back(text_value(n));
  return a;
}

JsonValue seqs(const CheckedScript& c) {
  return array_of(c.seqs, [&](size_t i, const SequenceLoop& s) {
    Obj o;
    o.integer("id", int64_t(i));
    // Code 0 is the footprint rows, 1 the stacked levels, and any other code falls to the naked
    // points of control. The record names further down branch on the same codes, so both places
    // must change together.
    switch (s.item_kind) {
      case 0:
        o.add("kind", "footprint.rows");
        break;
      case 1:
        o.add("kind", "footprint.stacked").add("side", s.side == 1 ? "buy" : s.side == 2 ? "sell" : "both");
        break;
      default:
        o.add("kind", "session.naked_pocs");
        break;
    }
    // A loop whose count is neither an input nor a constant has no `n` member.
    if (s.count_source == SequenceLoop::CountSource::Input) o.add("n", input_ref(s.input));
    if (s.count_source == SequenceLoop::CountSource::Constant) o.num("n", s.count_value);
    // The longest record has eight names, as many as the F64 locals that record_locals makes for a
    // loop item.
    if (s.item_kind == 0)
      o.add("record", text_list({"price", "volume", "delta", "buy", "sell", "trades", "largest", "imbalance"}));
    else if (s.item_kind == 1)
      o.add("record", text_list({"low", "high", "is_buy", "rows"}));
    else
      o.add("record", text_list({"price"}));
    o.integer("line", s.line);
    return std::move(o.v);
  });
}

JsonValue keep(const CheckedScript& c) {
  // Scope 0 and 1 are the results of keep_scope, so each name in keep_list lands in exactly one of
  // the two lists.
  auto list = [&](uint8_t scope) {
    JsonValue a = JsonValue::array();
    for (const std::string& n : keep_names(c, scope)) a.arr.push_back(text_value(n));
    return a;
  };
  return Obj().add("bar", list(0)).add("event", list(1)).v;
}

// A strategy option: a number, {"input": i} or a word; `fallback` when absent.
JsonValue option_or(const CheckedScript& c, std::string_view name, JsonValue fallback) {
  return header_option_value(c.header.options, name).value_or(std::move(fallback));
}

// A literal millisecond option; any other form gives the default.
double literal_ms(const CheckedScript& c, std::string_view name, double fallback) {
  // An option given as an input or a word also takes the fallback: stale_after bound to an input
  // is written as 10000.
  const ScriptOption* o = find_option(c.header.options, name);
  return o && o->origin == ScriptOption::Origin::Constant ? o->number : fallback;
}

JsonValue strategy(const CheckedScript& c) {
  JsonValue size = JsonValue::null();
  // A missing size stays null. A literal and a word share the `const` key, so readers must accept
  // a number or a text there.
  if (const ScriptOption* o = find_option(c.header.options, "size")) {
    if (o->origin == ScriptOption::Origin::Input)
      size = input_ref(o->input);
    else if (o->origin == ScriptOption::Origin::Constant)
      size = Obj().num("const", o->number).v;
    else
      size = Obj().add("const", o->text).v;
  }
  Obj s;
  s.add("size", std::move(size));
  s.add("max_position", option_or(c, "max_position", JsonValue::null()));
  s.add("max_orders_per_minute", option_or(c, "max_orders_per_minute", manifest_number(20)));
  s.add("max_loss_today", option_or(c, "max_loss_today", JsonValue::null()));
  s.add("allow", option_or(c, "allow", text_value("long")));
  const ScriptOption* lat = find_option(c.header.options, "latency");
  bool literal_latency = lat && lat->origin == ScriptOption::Origin::Constant;
  // The option is in milliseconds and the member in microseconds: 2 becomes 2000. A missing,
  // input-driven or word latency gives 500, half a millisecond.
  s.num("latency_us", literal_latency ? lat->number * 1000 : 500);
  s.add("on_fault", option_or(c, "on_fault", text_value("keep_protection")));
  s.add("on_stale", option_or(c, "on_stale", text_value("keep")));
  s.num("stale_after_ms", literal_ms(c, "stale_after", 10000));
  return s.v;
}

JsonValue settings(const CheckedScript& c) {
  // Options the script does not set are left out, with no default filled in here.
  Obj s;
  for (std::string_view name :
       {"big_size", "imbalance_ratio", "imbalance_min", "stacked", "footprint_rows", "value_area", "ib_minutes"})
    if (auto v = header_option_value(c.header.options, name)) s.add(name, std::move(*v));
  return s.v;
}

JsonValue layout() {
  Obj l;
  // Copies the ABI layout table in table order, so a change to that table changes each manifest
  // and with it the semantic hash.
  for (const auto& e : abi::kLayout) l.integer(e.key, e.value);
  return l.v;
}

JsonValue memory(const MemoryPlan& p) {
  Obj m;
  m.integer("w_bytes", p.w_bytes).integer("event_bytes", p.event_bytes).integer("ring_bytes", p.ring_bytes);
  m.integer("pages", p.pages).integer("heap", p.heap).integer("end", p.end);
  return m.v;
}

std::string_view watch_kind(uint8_t code) {
  // The codes come from watch_list: 0 for a bar variable, otherwise 1 plus keep_scope.
  return code == 0 ? "bar" : code == 1 ? "keep" : "event_keep";
}

std::string_view watch_type(ValueKind k) {
  return k == ValueKind::Color ? "color" : k == ValueKind::Bool ? "bool" : "number";
}

JsonValue watches(const CheckedScript& c) {
  JsonValue a = JsonValue::array();
  std::vector<WatchEntry> list = watch_list(c.vars);
  for (size_t i = 0; i < list.size(); i++) {
    const ScriptVar& v = c.vars[list[i].var];
    Obj o;
    // `i` is the position in the watch list, not the variable's number in c.vars; skipped
    // variables make the two differ.
    o.integer("i", int64_t(i)).add("name", v.name).add("kind", watch_kind(list[i].code));
    o.add("type", watch_type(v.kind)).add("unit", unit_text(v.unit));
    a.arr.push_back(std::move(o.v));
  }
  return a;
}

}  // namespace

uint8_t keep_scope(const ScriptVar& v) {
  // 1 means event state, 0 bar state. A block's own variable is always 1; a kept variable is 1
  // once some block changes it. A bar variable gives 0.
  return v.scope_kind == ScopeKind::Block || (v.scope_kind == ScopeKind::Keep && v.changed_in_block) ? 1 : 0;
}

JsonValue manifest_number(double v) {
  // The limit is tested before the cast, since converting an out-of-range double to int64 is
  // undefined. So 5.0 gives 5, while 2.5, 9e15 and NaN stay floating. Negative zero becomes plain
  // 0.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < kIntegerLimit) return JsonValue::integer(int64_t(v));
  return JsonValue::floating(v);
}

std::string hash_hex(uint64_t h) {
  // Sixteen digits and the terminator. Padding keeps the length fixed: 255 gives 00000000000000ff.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return std::string(buf, 16);
}

std::optional<JsonValue> header_option_value(const std::vector<ScriptOption>& options, std::string_view name) {
  const ScriptOption* o = find_option(options, name);
  if (!o) return std::nullopt;
  if (o->origin == ScriptOption::Origin::Input) return input_ref(o->input);
  if (o->origin == ScriptOption::Origin::Constant) return manifest_number(o->number);
  // Both word origins end here, unlike in number_option, which treats them as absent.
  return text_value(o->text);
}

std::vector<WatchEntry> watch_list(const std::vector<ScriptVar>& vars) {
  std::vector<WatchEntry> out;
  for (size_t i = 0; i < vars.size(); i++) {
    const ScriptVar& v = vars[i];
    // Compares the kind's number, so the order of ValueKind decides what can be watched:
    // reordering it changes this list. Names starting with # are left out too.
    if (static_cast<uint8_t>(v.kind) >= 4 || v.name.starts_with("#")) continue;
    // Bar variables get code 0 and kept ones 1 or 2. Variables of any other scope, such as those
    // local to a block, are not listed.
    if (v.scope_kind == ScopeKind::Bar)
      out.push_back({uint32_t(i), 0});
    else if (v.scope_kind == ScopeKind::Keep)
      out.push_back({uint32_t(i), uint8_t(1 + keep_scope(v))});
  }
  return out;
}

std::vector<std::string> keep_names(const CheckedScript& checked, uint8_t scope) {
  std::vector<std::string> out;
  for (uint32_t idx : checked.keep_list) {
    const ScriptVar& v = checked.vars[idx];
    if (keep_scope(v) == scope) out.push_back(v.name);
  }
  return out;
}

JsonValue manifest_build(const CheckedScript& c, const MemoryPlan& plan, std::optional<ManifestHashes> hashes) {
  Obj m;
  m.integer("vantle", 1).integer("edition", 1).add("compiler", kCompilerVersion);
  m.integer("min_host_minor", c.needs.events ? 2 : 1);
  // A hash cannot cover itself, so a build without `hashes` leaves both members out; that form can
  // be fed to manifest_semantic_hash.
  if (hashes) m.add("source_hash", hash_hex(hashes->source)).add("semantic_hash", hash_hex(hashes->semantic));
  m.add("kind", c.kind == ScriptKind::Strategy ? "strategy" : "indicator");
  m.add("name", c.header.name.value_or(""));
  m.add("update", c.header.update == UpdateMode::BarClose ? "bar_close" : "every_trade");
  m.add("pane", pane_text(c.pane)).integer("lookback", c.header.lookback);
  m.add("history", history(c)).add("needs", needs(c)).add("inputs", inputs(c));
  m.add("plots", plots(c)).add("levels", levels(c)).add("shades", shades(c)).add("marks", marks(c));
  m.add("alerts", alerts(c)).add("zones", zones(c.zones)).add("rays", zones(c.rays));
  JsonValue ladders = JsonValue::array();
  // A ladder carries nothing but its index, and logs are given as a bare count.
  for (size_t i = 0; i < c.ladders.size(); i++) ladders.arr.push_back(Obj().integer("i", int64_t(i)).v);
  m.add("ladders", std::move(ladders)).integer("logs", int64_t(c.logs.size()));
  m.add("handlers", handlers(c)).add("timers", timers(c)).add("features", features(c));
  m.add("price_queries", price_queries(c)).add("seqs", seqs(c));
  JsonValue tags = JsonValue::array();
  for (const std::string& t : c.tags) tags.arr.push_back(text_value(t));
  m.add("tags", std::move(tags)).add("keep", keep(c));
  if (c.kind == ScriptKind::Strategy) m.add("strategy", strategy(c));
  m.add("settings", settings(c)).add("layout", layout()).add("memory", memory(plan));
  return m.v;
}

JsonValue manifest_for_module(const CheckedScript& checked, const MemoryPlan& plan,
                              std::optional<ManifestHashes> hashes, bool debug) {
  JsonValue m = manifest_build(checked, plan, hashes);
  // Added before the lines are stripped, so the debug members also count in a semantic hash taken
  // over this manifest.
  if (debug) {
    m.obj.emplace_back("debug", JsonValue::boolean(true));
    m.obj.emplace_back("watches", watches(checked));
  }
  // Without hashes the result is the line-free form for hashing; with them the `line` members stay
  // for readers.
  if (!hashes) manifest_strip_lines(m);
  return m;
}

void manifest_strip_lines(JsonValue& value) {
  if (value.is_array()) {
    for (JsonValue& e : value.arr) manifest_strip_lines(e);
  } else if (value.is_object()) {
    // Drops members by key at every depth, so text values that read "line" are kept. Erasing first
    // avoids walking members that are about to go.
    std::erase_if(value.obj, [](const JsonMember& m) { return m.key == "line"; });
    for (JsonMember& m : value.obj) manifest_strip_lines(m.value);
  }
}

uint64_t manifest_source_hash(std::string_view source) {
  std::string bytes(source);
  // The version is part of the input, so the same source compiled by another compiler version gets
  // another hash. Any changed byte counts, even in white space.
  bytes += kCompilerVersion;
  return core::hash64_seeded(bytes, 0);
}

uint64_t manifest_semantic_hash(std::span<const uint8_t> code_payload, std::span<const HashedSegment> segments,
                                const JsonValue& line_free_manifest) {
  std::string bytes(reinterpret_cast<const char*>(code_payload.data()), code_payload.size());
  for (const HashedSegment& s : segments) {
    // The offset goes in as four bytes, lowest first (0x1234 as 34 12 00 00), whatever the byte
    // order of the machine. With it, equal bytes placed at another address hash differently.
    for (int k = 0; k < 4; k++) bytes.push_back(char((s.offset >> (8 * k)) & 0xFF));
    bytes.append(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size());
  }
  // The manifest is hashed as text, so member order and number format count; adding or moving a
  // member changes the hash of every script.
  bytes += core::json_to_string(line_free_manifest);
  return core::hash64_seeded(bytes, kSemanticHashSeed);
}

}  // namespace qx::script::lower
