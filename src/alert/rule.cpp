// Rule files: alerts/symbols/<file name of the symbol>.json, one per symbol that
// has at least one rule, written whole (temporary file, flush, rename).
//
//   { "version": 1,                      not looked at by the reader
//     "alerts": [ {                      one object per rule, in store order
//        "id": int, "name": text, "symbol": text, "label": text, "enabled": bool,
//        "cond": { "kind": "cross"|"above"|"below"|"bar"|"at_price"|"large_print"|"script"|"event",
//                  ...the kind's fields, see alert_kind_to_json },
//        "trigger": "once"|"every_time"|"once_per_bar", "bar_secs": 1..86400,
//        "cooldown_s": 0..86400, "decimals": 0..12, "note": text (<= 200 bytes),
//        "channels": {"toast","sound","desktop","webhook","push": bool},
//        "created_ns": int, "fired": int, "last_fired_ns": int,
//        "expires_ns": int (only when set), "stopped": text (only when not empty) } ] }
//
// A level is {"fixed": number} or {"drawing": int, "line": {"t0": int, "p0": number,
// "t1": int, "p1": number, "horizontal", "ext_left", "ext_right": bool}}.
// The reader never fails as a whole: a damaged file gives one message and no rules;
// a rule it cannot read, or whose id was already loaded, is skipped and counted.
// Unknown members are ignored and not written back. A file cut by a crash is
// impossible because files are only ever replaced by rename.
#include "alert/rule.hpp"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/helpers.hpp"
#include "core/json.hpp"
#include "shell/file_write.hpp"
#include "shell/names.hpp"

namespace qx::alert {

using core::JsonValue;

namespace {

// Whole numbers count as well, so a price written as 100 without a point reads as 100.0. A missing
// member or another type gives none.
std::optional<double> as_number(const JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_int()) return static_cast<double>(v->i);
  if (v->is_float()) return v->f;
  return std::nullopt;
}

// The comparison is negated on purpose: NaN fails every comparison, so it is refused together with
// both infinities. Testing for greater than DBL_MAX instead would let NaN through into levels and
// thresholds.
std::optional<double> as_finite(const JsonValue* v) {
  auto d = as_number(v);
  if (!d || !(std::fabs(*d) <= DBL_MAX)) return std::nullopt;
  return d;
}

// Accepts the null that get() hands over for a missing member, so callers can wrap the lookup
// directly and handle absent and unconvertible values in one test.
std::optional<int64_t> as_int(const JsonValue* v) {
  if (!v) return std::nullopt;
  return core::json_as_i64(*v);
}

// A member of the wrong type counts as missing. With "enabled": 0 the rule takes the fallback
// true, because 0 is a number and not a bool.
bool bool_or(const JsonValue* v, bool fallback) {
  return v && v->is_bool() ? v->b : fallback;
}

// False for a missing member or another type too, which lets the chained choices below end in
// their default instead of rejecting the rule.
bool text_is(const JsonValue* v, std::string_view s) {
  return v && v->is_string() && v->s == s;
}

// An empty object is treated like a missing one, so callers need a single test before they look up
// members.
bool nonempty_object(const JsonValue* v) {
  return v && v->is_object() && !v->obj.empty();
}

const JsonValue* get(const JsonValue& v, std::string_view k) {
  return core::json_object_get(v, k);
}

// Appends without looking for an earlier member of the same name, so each key must be put once per
// object. Members stay in the order of the calls.
void put(JsonValue& o, std::string_view k, JsonValue v) {
  o.obj.emplace_back(std::string(k), std::move(v));
}

// Cuts at the last UTF-8 character boundary at or before `max` bytes.
std::string cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // Reading s[n] is in range because the text is longer than max here. With max 200 and a
  // three-byte character on bytes 199 to 201, s[200] is a continuation byte, n steps back to 199,
  // and the whole character is left out.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// These words go into the rule files as well as into the user's texts. The reader matches "delta"
// exactly, so rewording them for display would change the file format.
std::string_view metric_text(AlertMetric m) {
  return m == AlertMetric::delta ? "delta" : "volume";
}
// File spelling, matched by read_metric_cmp. The wording for the user is separate, in cmp_words,
// and can change freely.
std::string_view cmp_text(AlertCmp c) {
  return c == AlertCmp::at_most ? "at_most" : "at_least";
}
std::string_view cmp_words(AlertCmp c) {
  return c == AlertCmp::at_most ? "drops to at most" : "reaches at least";
}

}  // namespace

// Clears just the fields that are never saved; the firing count, the last firing time and the stop
// reason survive. The values repeat the member initialisers of AlertRule, so a change to one must
// be made in the other.
void alert_rule_reset(AlertRule& r) {
  r.check_bar = kNoBar;
  r.fired_bar = kNoBar;
  r.sum_bar = kNoBar;
  r.price_sum = 0.0;
  r.last_side = 0;
  r.last_met = 2;
}

// Leaves id 0, an empty name and creation time 0 for the caller to fill in.
AlertRule alert_rule_new(std::string_view symbol, std::string_view label, uint8_t decimals, AlertKind kind) {
  AlertRule r;
  r.symbol = std::string(symbol);
  r.label = std::string(label);
  r.decimals = decimals;
  // Worked out before kind is moved into the rule below; the trigger and the cool-down both depend
  // on it.
  const bool signal = kind.tag == AlertKindTag::script || kind.tag == AlertKindTag::event;
  r.trigger = signal ? AlertRepeat::every_time : AlertRepeat::once;
  r.cooldown_s = signal ? 0 : 10;
  r.kind = std::move(kind);
  return r;
}

// The match is exact, including case. An unknown word gives none, so that the caller picks the
// fallback; the file reader takes once.
std::optional<AlertRepeat> alert_repeat_parse(std::string_view t) {
  if (t == "once") return AlertRepeat::once;
  if (t == "every_time") return AlertRepeat::every_time;
  if (t == "once_per_bar") return AlertRepeat::once_per_bar;
  return std::nullopt;
}

// Inverse of alert_repeat_parse for the three named values. The default branch also catches a
// value outside the enum, so the writer puts out a word the reader knows.
std::string_view alert_repeat_text(AlertRepeat r) {
  switch (r) {
    case AlertRepeat::every_time:
      return "every_time";
    case AlertRepeat::once_per_bar:
      return "once_per_bar";
    default:
      return "once";
  }
}

std::string_view alert_kind_text(AlertKindTag tag) {
  // Indexed by the enum's number, so the order must follow AlertKindTag. These are also the "kind"
  // words in the files, which kind_from_json compares against.
  static constexpr std::string_view kNames[] = {"cross",    "above",       "below",  "bar",
                                                "at_price", "large_print", "script", "event"};
  const auto i = static_cast<size_t>(tag);
  // The bound is the table's length and has to grow with it. It keeps a tag outside the enum from
  // reading past the end.
  return i < 8 ? kNames[i] : "event";
}

std::optional<AlertLevel> alert_level_from_json(const JsonValue& v) {
  if (!nonempty_object(&v)) return std::nullopt;
  AlertLevel lv;
  // A numeric "fixed" wins even when a line is present too. If "fixed" is there but is not a
  // number, the line is tried; if it is a number but not finite, the whole level is refused.
  if (const JsonValue* f = get(v, "fixed"); f && f->is_number()) {
    auto p = as_finite(f);
    if (!p) return std::nullopt;
    lv.fixed = *p;
    return lv;
  }
  const JsonValue* line = get(v, "line");
  if (!nonempty_object(line)) return std::nullopt;
  lv.is_line = true;
  // Missing anchor times become 0, while both anchor prices are required, since a level without a
  // price could not be compared with anything.
  lv.t0 = as_int(get(*line, "t0")).value_or(0);
  lv.t1 = as_int(get(*line, "t1")).value_or(0);
  auto p0 = as_finite(get(*line, "p0"));
  auto p1 = as_finite(get(*line, "p1"));
  if (!p0 || !p1) return std::nullopt;
  lv.p0 = *p0;
  lv.p1 = *p1;
  lv.horizontal = bool_or(get(*line, "horizontal"), false);
  lv.ext_left = bool_or(get(*line, "ext_left"), false);
  lv.ext_right = bool_or(get(*line, "ext_right"), false);
  auto d = as_int(get(v, "drawing"));
  // The drawing id is required for a line, even though the anchors are stored beside it. A line
  // object alone is refused.
  if (!d) return std::nullopt;
  // Ids are unsigned, so a negative number is turned into 0 first. A plain cast would make -1 into
  // 18446744073709551615.
  lv.drawing = *d < 0 ? 0 : static_cast<uint64_t>(*d);
  return lv;
}

JsonValue alert_level_to_json(const AlertLevel& lv) {
  JsonValue o = JsonValue::object();
  // Writes one form or the other, never both, because the reader would let "fixed" hide the line.
  if (!lv.is_line) {
    put(o, "fixed", JsonValue::floating(lv.fixed));
    return o;
  }
  put(o, "drawing", JsonValue::integer(static_cast<int64_t>(lv.drawing)));
  JsonValue l = JsonValue::object();
  put(l, "t0", JsonValue::integer(lv.t0));
  put(l, "p0", JsonValue::floating(lv.p0));
  put(l, "t1", JsonValue::integer(lv.t1));
  put(l, "p1", JsonValue::floating(lv.p1));
  put(l, "horizontal", JsonValue::boolean(lv.horizontal));
  put(l, "ext_left", JsonValue::boolean(lv.ext_left));
  put(l, "ext_right", JsonValue::boolean(lv.ext_right));
  put(o, "line", std::move(l));
  return o;
}

namespace {

// The caller must have checked that "kind" exists and is text: it is dereferenced here without a
// test. A missing required number or an unknown kind gives none, while unknown words for
// direction, side, metric or comparison fall back to a default.
std::optional<AlertKind> kind_from_json(const JsonValue& c) {
  AlertKind k;
  const JsonValue* kind = get(c, "kind");
  const std::string& t = kind->s;
  // Fills k.level only on success; false makes the caller reject the rule.
  auto read_level = [&]() -> bool {
    const JsonValue* lv = get(c, "level");
    if (!lv) return false;
    auto l = alert_level_from_json(*lv);
    if (!l) return false;
    k.level = *l;
    return true;
  };
  // Anything but "delta" means volume and anything but "at_most" means at_least, so a missing or
  // misspelt word does not cost the user the rule.
  auto read_metric_cmp = [&] {
    k.metric = text_is(get(c, "metric"), "delta") ? AlertMetric::delta : AlertMetric::volume;
    k.cmp = text_is(get(c, "cmp"), "at_most") ? AlertCmp::at_most : AlertCmp::at_least;
  };
  if (t == "cross" || t == "above" || t == "below") {
    k.tag = t == "cross" ? AlertKindTag::cross : t == "above" ? AlertKindTag::above : AlertKindTag::below;
    if (!read_level()) return std::nullopt;
    if (k.tag == AlertKindTag::cross) {
      const JsonValue* d = get(c, "dir");
      k.dir = text_is(d, "up") ? AlertDir::up : text_is(d, "down") ? AlertDir::down : AlertDir::any;
    }
  } else if (t == "bar") {
    k.tag = AlertKindTag::bar;
    read_metric_cmp();
    auto v = as_finite(get(c, "value"));
    if (!v) return std::nullopt;
    k.value = *v;
  } else if (t == "at_price") {
    k.tag = AlertKindTag::at_price;
    read_metric_cmp();
    auto p = as_finite(get(c, "price"));
    if (!p) return std::nullopt;
    k.price = *p;
    auto tol = as_finite(get(c, "tol"));
    // Keeps the tolerance from being negative: a missing, unusable or negative one becomes 0, so
    // -0.5 is read as 0.
    k.tol = tol && *tol > 0 ? *tol : 0.0;
    auto v = as_finite(get(c, "value"));
    if (!v) return std::nullopt;
    k.value = *v;
  } else if (t == "large_print") {
    k.tag = AlertKindTag::large_print;
    auto q = as_finite(get(c, "min_qty"));
    if (!q) return std::nullopt;
    k.min_qty = *q;
    const JsonValue* s = get(c, "side");
    k.side = text_is(s, "buy") ? AlertSide::buy : text_is(s, "sell") ? AlertSide::sell : AlertSide::any;
    // The presence of a usable near_price is what switches the near condition on. A near_tol
    // without it is ignored.
    if (auto np = as_finite(get(c, "near_price"))) {
      k.has_near = true;
      k.near_price = *np;
      auto nt = as_finite(get(c, "near_tol"));
      k.near_tol = nt && *nt > 0 ? *nt : 0.0;
    }
  } else if (t == "script") {
    k.tag = AlertKindTag::script;
    const JsonValue* s = get(c, "script");
    // With no name given the text stays empty, which stands for any script.
    if (s && s->is_string()) k.script = s->s;
  } else if (t == "event") {
    k.tag = AlertKindTag::event;
  } else {
    // A kind this reader does not know rejects the rule, and alert_rule_file_read then counts it
    // as skipped.
    return std::nullopt;
  }
  return k;
}

// Counterpart of kind_from_json: the member names and words must stay the same on both sides. Just
// the fields that belong to the tag are written, so leftovers in other fields are lost on saving.
JsonValue kind_to_json(const AlertKind& k) {
  JsonValue o = JsonValue::object();
  put(o, "kind", JsonValue::string(std::string(alert_kind_text(k.tag))));
  switch (k.tag) {
    case AlertKindTag::cross:
    case AlertKindTag::above:
    case AlertKindTag::below:
      put(o, "level", alert_level_to_json(k.level));
      if (k.tag == AlertKindTag::cross) {
        put(o, "dir", JsonValue::string(k.dir == AlertDir::up ? "up" : k.dir == AlertDir::down ? "down" : "any"));
      }
      break;
    case AlertKindTag::bar:
      put(o, "metric", JsonValue::string(std::string(metric_text(k.metric))));
      put(o, "cmp", JsonValue::string(std::string(cmp_text(k.cmp))));
      put(o, "value", JsonValue::floating(k.value));
      break;
    case AlertKindTag::at_price:
      put(o, "metric", JsonValue::string(std::string(metric_text(k.metric))));
      put(o, "price", JsonValue::floating(k.price));
      put(o, "tol", JsonValue::floating(k.tol));
      put(o, "cmp", JsonValue::string(std::string(cmp_text(k.cmp))));
      put(o, "value", JsonValue::floating(k.value));
      break;
    case AlertKindTag::large_print:
      put(o, "min_qty", JsonValue::floating(k.min_qty));
      put(o, "side", JsonValue::string(k.side == AlertSide::buy ? "buy" : k.side == AlertSide::sell ? "sell" : "any"));
      // Both members are left out when no near price is set. Writing near_price as 0 would make
      // the reader switch the condition on at price 0.
      if (k.has_near) {
        put(o, "near_price", JsonValue::floating(k.near_price));
        put(o, "near_tol", JsonValue::floating(k.near_tol));
      }
      break;
    case AlertKindTag::script:
      put(o, "script", JsonValue::string(k.script));
      break;
    case AlertKindTag::event:
      break;
  }
  return o;
}

}  // namespace

// Required are a non-empty "cond" with a readable kind, an integer id and a text name. Everything
// else has a default or is clamped, so a hand-edited file loses as few rules as possible.
std::optional<AlertRule> alert_rule_from_json(const JsonValue& v) {
  if (!nonempty_object(&v)) return std::nullopt;
  const JsonValue* cond = get(v, "cond");
  if (!nonempty_object(cond)) return std::nullopt;
  const JsonValue* kind_name = get(*cond, "kind");
  // This check is the precondition of kind_from_json, so it must stay ahead of that call.
  if (!kind_name || !kind_name->is_string()) return std::nullopt;
  auto kind = kind_from_json(*cond);
  if (!kind) return std::nullopt;

  const JsonValue* sym = get(v, "symbol");
  const JsonValue* label = get(v, "label");
  uint8_t decimals = 2;
  // The clamp comes before the narrowing cast: 300 gives 12, whereas casting first would wrap it
  // to 44.
  if (auto d = as_int(get(v, "decimals"))) decimals = static_cast<uint8_t>(std::clamp<int64_t>(*d, 0, 12));
  // A rule without a text symbol goes under the global symbol. The defaults set by this call are
  // then overwritten below wherever the file format has its own.
  AlertRule r = alert_rule_new(sym && sym->is_string() ? std::string_view(sym->s) : kGlobalSymbol,
                               label && label->is_string() ? std::string_view(label->s) : std::string_view(), decimals,
                               std::move(*kind));

  auto id = as_int(get(v, "id"));
  if (!id) return std::nullopt;
  // Negative ids all become 0, so a second such rule is a duplicate to alert_rule_file_read and
  // gets skipped.
  r.id = *id < 0 ? 0 : static_cast<uint64_t>(*id);
  const JsonValue* name = get(v, "name");
  // The name must be present but may be empty; alert_rule_title then makes up a title from the
  // condition.
  if (!name || !name->is_string()) return std::nullopt;
  r.name = name->s;

  // A file's rules keep the file's own choices: missing members take the plain
  // defaults, not the ones a new script or event rule gets.
  r.enabled = bool_or(get(v, "enabled"), true);
  const JsonValue* trig = get(v, "trigger");
  // Set even when the member is missing. A script rule with neither "trigger" nor "cooldown_s"
  // ends up as once with 10 s, not the every_time with 0 s that alert_rule_new gave it.
  r.trigger = trig && trig->is_string() ? alert_repeat_parse(trig->s).value_or(AlertRepeat::once) : AlertRepeat::once;
  auto bs = as_int(get(v, "bar_secs"));
  // Never ends up below one second: 0 or a negative length reads as 1, and anything over a day as
  // 86400.
  r.bar_secs = bs ? static_cast<uint32_t>(std::clamp<int64_t>(*bs, 1, 86400)) : 60;
  auto cd = as_int(get(v, "cooldown_s"));
  r.cooldown_s = cd ? static_cast<uint32_t>(std::clamp<int64_t>(*cd, 0, 86400)) : 10;
  const JsonValue* note = get(v, "note");
  if (note && note->is_string()) r.note = cut_utf8(note->s, kMaxNoteBytes);
  // Without this object all channels stay on through the initialisers of AlertChannels, the same
  // result as an object with no members.
  if (const JsonValue* ch = get(v, "channels"); ch && ch->is_object()) {
    r.channels.toast = bool_or(get(*ch, "toast"), true);
    r.channels.sound = bool_or(get(*ch, "sound"), true);
    r.channels.desktop = bool_or(get(*ch, "desktop"), true);
    r.channels.webhook = bool_or(get(*ch, "webhook"), true);
    r.channels.push = bool_or(get(*ch, "push"), true);
  }
  r.created_ns = as_int(get(v, "created_ns")).value_or(0);
  auto fired = as_int(get(v, "fired")).value_or(0);
  // Limited to the field's 32 bits before the cast, so an oversized count sticks at the maximum
  // instead of wrapping to a small one.
  r.fired = static_cast<uint32_t>(std::clamp<int64_t>(fired, 0, UINT32_MAX));
  r.last_fired_ns = as_int(get(v, "last_fired_ns")).value_or(0);
  // Stays empty when the member is missing. A 0 in the file is a set value, not the absence of an
  // expiry.
  r.expires_ns = as_int(get(v, "expires_ns"));
  const JsonValue* st = get(v, "stopped");
  if (st && st->is_string()) r.stopped = st->s;
  return r;
}

JsonValue alert_rule_to_json(const AlertRule& r) {
  JsonValue o = JsonValue::object();
  // The most members a rule can have: fifteen that are written every time, plus the expiry and the
  // stop reason.
  o.obj.reserve(17);
  put(o, "id", JsonValue::integer(static_cast<int64_t>(r.id)));
  put(o, "name", JsonValue::string(r.name));
  put(o, "symbol", JsonValue::string(r.symbol));
  put(o, "label", JsonValue::string(r.label));
  put(o, "enabled", JsonValue::boolean(r.enabled));
  put(o, "cond", kind_to_json(r.kind));
  put(o, "trigger", JsonValue::string(std::string(alert_repeat_text(r.trigger))));
  put(o, "bar_secs", JsonValue::integer(r.bar_secs));
  put(o, "cooldown_s", JsonValue::integer(r.cooldown_s));
  put(o, "decimals", JsonValue::integer(r.decimals));
  put(o, "note", JsonValue::string(r.note));
  JsonValue ch = JsonValue::object();
  put(ch, "toast", JsonValue::boolean(r.channels.toast));
  put(ch, "sound", JsonValue::boolean(r.channels.sound));
  put(ch, "desktop", JsonValue::boolean(r.channels.desktop));
  put(ch, "webhook", JsonValue::boolean(r.channels.webhook));
  put(ch, "push", JsonValue::boolean(r.channels.push));
  put(o, "channels", std::move(ch));
  put(o, "created_ns", JsonValue::integer(r.created_ns));
  put(o, "fired", JsonValue::integer(r.fired));
  put(o, "last_fired_ns", JsonValue::integer(r.last_fired_ns));
  // Left out when unset, because the reader takes the member's presence to mean that the rule has
  // an expiry.
  if (r.expires_ns) put(o, "expires_ns", JsonValue::integer(*r.expires_ns));
  if (!r.stopped.empty()) put(o, "stopped", JsonValue::string(r.stopped));
  return o;
}

// Keeps the order of the list. The pointers must not be null and must stay valid for the length of
// the call.
JsonValue alert_rules_file_json(const std::vector<const AlertRule*>& rules) {
  JsonValue o = JsonValue::object();
  put(o, "version", JsonValue::integer(1));
  JsonValue arr = JsonValue::array();
  arr.arr.reserve(rules.size());
  for (const AlertRule* r : rules) arr.arr.push_back(alert_rule_to_json(*r));
  put(o, "alerts", std::move(arr));
  return o;
}

std::string alert_rules_file_text(const std::vector<const AlertRule*>& rules) {
  std::string out;
  core::json_write_value(alert_rules_file_json(rules), out, true, 0);
  return out;
}

// Parses the whole text first and then takes the rules one by one, so a syntax error anywhere
// yields no rules, while a bad rule costs only itself. The id set is shared by the caller between
// files, which makes the first rule loaded with an id win.
AlertRuleFileRead alert_rule_file_read(std::string_view text, std::string_view display_name,
                                       std::unordered_set<uint64_t>& loaded_ids) {
  AlertRuleFileRead out;
  size_t pos = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  // Used only before the first rule is added, so a damaged file comes back with its message and an
  // empty list.
  auto damaged = [&](const core::JsonError& e) {
    out.message = "The alerts file " + std::string(display_name) + " is damaged (" + core::json_error_text(e) + ").";
    return out;
  };
  auto doc = core::json_parse_value(text, pos, 0);
  if (!doc) return damaged(doc.error());
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  // One value has been read and pos stands behind it. Any further text, such as a second object,
  // makes the whole file count as damaged.
  if (pos < text.size()) return damaged(core::JsonError{"trailing characters", pos});
  // Valid JSON of another shape is not reported as damage: it gives no rules and no message, as
  // does a missing or empty "alerts" list.
  if (!doc->is_object()) return out;
  const JsonValue* alerts = get(*doc, "alerts");
  if (!alerts || !alerts->is_array() || alerts->arr.empty()) return out;
  for (const JsonValue& el : alerts->arr) {
    auto r = alert_rule_from_json(el);
    // The order matters: the id is claimed only once the rule has been read. If two rules carry id
    // 5 and the first is unreadable, the second still loads; if both are readable, the second is
    // skipped.
    if (!r || !loaded_ids.insert(r->id).second) {
      ++out.skipped;
      continue;
    }
    out.rules.push_back(std::move(*r));
  }
  if (out.skipped > 0) {
    out.message = core::count_text(out.skipped, "alert", "alert(s)") + " in " + std::string(display_name) +
                  " could not be read and " + core::count_noun(out.skipped, "was", "were") + " skipped.";
  }
  return out;
}

AlertWriteResult write_file_atomically(const std::string& path, std::string_view bytes) {
  // One fixed temporary name per file and process: a crash leaves at most one
  // leftover per file, and the next save of the same file truncates it.
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  auto w = shell::write_file_through(path, tmp, bytes);
  if (!w) return std::unexpected(w.error().text);
  return {};
}

std::string alert_symbol_file_name(std::string_view symbol) {
  // The percent form keeps symbols that differ only in characters a file name
  // cannot hold apart. A leading "." would hide the file, and no symbol's name
  // is a lone "%", so the empty symbol takes that.
  std::string name;
  if (symbol.empty()) {
    name = "%";
  } else if (symbol.front() == '.') {
    // Only the leading dot is replaced by hand; the rest goes through the usual conversion. The
    // symbol ".X" gives "%2EX.json".
    name = "%2E" + shell::file_safe_name(symbol.substr(1));
  } else {
    name = shell::file_safe_name(symbol);
  }
  return name + ".json";
}

std::string format_price_grouped(double x, uint8_t decimals) {
  char buf[400];
  // Formats the absolute value so that a minus sign is not counted as a digit when the commas are
  // placed.
  const int n = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), std::fabs(x));
  // snprintf returns the length it wanted, which can exceed the buffer when many decimals are
  // asked for, so the view is limited to what was stored. An error gives an empty text.
  std::string_view s(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
  // With 0 decimals there is no point, and the end of the text takes its place.
  const size_t point = std::min(s.find('.'), s.size());
  std::string out;
  out.reserve(s.size() + s.size() / 3 + 2);
  // The sign is added only if a non-zero digit is left after rounding: -0.004 with 2 decimals
  // gives "0.00", not "-0.00".
  if (std::signbit(x) && s.find_first_of("123456789") != std::string_view::npos) out.push_back('-');
  for (size_t i = 0; i < point; ++i) {
    // Counts digits back from the point. For 1234567.5 with 2 decimals the point is at 7, so
    // commas go in before digits 1 and 4, giving "1,234,567.50".
    if (i > 0 && (point - i) % 3 == 0) out.push_back(',');
    out.push_back(s[i]);
  }
  out.append(s.substr(point));
  return out;
}

std::string format_value_short(double x) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.4f", x);
  std::string s(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
  // Zeros are stripped only behind a decimal point. 1500.25 is printed as 1500.2500 and cut to
  // "1500.25"; 300.0000 loses its zeros and then the point, leaving "300".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// A sloping line has a different price at each moment, so it is named without one. For a
// horizontal line the first anchor's price is shown and the second is not looked at.
std::string alert_level_text(const AlertLevel& lv, uint8_t decimals) {
  if (!lv.is_line) return format_price_grouped(lv.fixed, decimals);
  if (lv.horizontal) return "the line at " + format_price_grouped(lv.p0, decimals);
  return "your trend line";
}

// Gives a phrase starting in lower case, because alert_rule_title puts the label in front of it.
// Prices use the rule's decimals and grouping, while volumes, deltas and quantities use the short
// form.
std::string alert_rule_text(const AlertKind& k, uint8_t decimals) {
  auto P = [&](double x) { return format_price_grouped(x, decimals); };
  std::string s;
  switch (k.tag) {
    case AlertKindTag::cross:
      s = "price ";
      s += k.dir == AlertDir::up ? "crosses up through" : k.dir == AlertDir::down ? "crosses down through" : "crosses";
      s += " " + alert_level_text(k.level, decimals);
      break;
    case AlertKindTag::above:
      s = "price gets to or above " + alert_level_text(k.level, decimals);
      break;
    case AlertKindTag::below:
      s = "price gets to or below " + alert_level_text(k.level, decimals);
      break;
    case AlertKindTag::bar:
      s = "bar " + std::string(metric_text(k.metric)) + " " + std::string(cmp_words(k.cmp)) + " " +
          format_value_short(k.value);
      break;
    case AlertKindTag::at_price:
      // For volume at 100 with tolerance 0.25, at least 500 and 2 decimals: "volume at 100.00 (+/-
      // 0.25) in a bar reaches at least 500".
      s = std::string(metric_text(k.metric)) + " at " + P(k.price) + " (+/- " + P(k.tol) + ") in a bar " +
          std::string(cmp_words(k.cmp)) + " " + format_value_short(k.value);
      break;
    case AlertKindTag::large_print:
      // A buy print of at least 50 near 100 with tolerance 0.5 and 2 decimals reads "a buy print
      // of 50+ near 100.00 (+/- 0.50)".
      s = "a ";
      s += k.side == AlertSide::buy ? "buy" : k.side == AlertSide::sell ? "sell" : "buy or sell";
      s += " print of " + format_value_short(k.min_qty) + "+";
      if (k.has_near) s += " near " + P(k.near_price) + " (+/- " + P(k.near_tol) + ")";
      break;
    case AlertKindTag::script:
      s = k.script.empty() ? std::string("a script raises an alert") : "script \"" + k.script + "\" raises an alert";
      break;
    case AlertKindTag::event:
      s = "a big economic event is near or released";
      break;
  }
  return s;
}

// The user's own name wins. Otherwise the title is built afresh on each call, so it follows later
// changes to the condition, for example "ABC price gets to or above 1,500.00".
std::string alert_rule_title(const AlertRule& r) {
  if (!r.name.empty()) return r.name;
  return r.label + " " + alert_rule_text(r.kind, r.decimals);
}

}  // namespace qx::alert
