/*
 * Matches the arguments of a call to named parameters and supplies the lookups, number texts and
 * small parsers that go with it. A caller fetches a ParamList by name, hands it to bind_call_args,
 * then reads single values back through bound_arg with that same list. The lists come from
 * constant tables, and names that match no parameter go through the foreign-name table first and
 * an edit-distance search second to find a suggestion. Problems go to the DiagSink passed in,
 * while the parsers and lookups report nothing and return an empty result. No mutable state is
 * shared between calls.
 */
#include "script/sema/calls/binding.hpp"

#include <charconv>
#include <cmath>

#include "core/helpers.hpp"

namespace qx::script {

namespace {

using SV = std::string_view;

// Order matters in these arrays: plain arguments fill them from the left, so moving a name changes
// what existing scripts mean. Several rows can share one array, so an edit to kX reaches abs, sqrt
// and the other rows that use it.
constexpr SV kX[] = {"x"};
constexpr SV kPow[] = {"x", "y"};
constexpr SV kRound[] = {"x", "d"};
constexpr SV kClamp[] = {"x", "lo", "hi"};
constexpr SV kValueOr[] = {"x", "fallback"};
constexpr SV kStr[] = {"x", "decimals"};
constexpr SV kRgb[] = {"r", "g", "b", "opacity"};
constexpr SV kFade[] = {"color", "transparency"};
constexpr SV kMix[] = {"c1", "c2", "t"};
constexpr SV kInTime[] = {"range", "tz"};
constexpr SV kSince[] = {"t"};
constexpr SV kN[] = {"n"};
constexpr SV kPlot[] = {"value", "title", "color", "style", "width", "pane"};
constexpr SV kLevel[] = {"value", "title", "color", "style"};
constexpr SV kShade[] = {"a", "b", "color"};
constexpr SV kBackground[] = {"color", "pane"};
constexpr SV kColor[] = {"color"};
constexpr SV kMark[] = {"cond", "text", "at", "shape", "color", "when"};
constexpr SV kZone[] = {"lo", "hi", "label", "color", "until"};
constexpr SV kRay[] = {"price", "label", "color", "until", "style"};
constexpr SV kLadder[] = {"price", "text", "color"};
constexpr SV kAlert[] = {"cond", "text", "when", "every"};
constexpr SV kText[] = {"text"};
// check_order_size looks up "size" by this exact spelling here and in kOrder. Renaming it would
// make calls that give a size count as lacking one.
constexpr SV kEntry[] = {"size",           "limit_at", "stop_at",     "stop_loss", "take_profit", "stop_loss_at",
                         "take_profit_at", "trail",    "trail_after", "stop_risk", "tag"};
constexpr SV kOrder[] = {"side",         "size",           "limit_at", "stop_at",     "stop_loss", "take_profit",
                         "stop_loss_at", "take_profit_at", "trail",    "trail_after", "stop_risk", "tag"};
constexpr SV kSize[] = {"size"};
constexpr SV kTag[] = {"tag"};
constexpr SV kRiskSize[] = {"money", "stop_loss"};

// `required` counts from the left of `params`, so a mandatory parameter cannot stand after an
// optional one. With {"x", "d"} and 1, x must be given and d may be left out.
struct ParamRow {
  SV name;
  std::span<const SV> params;
  uint32_t required;
};

constexpr ParamRow kParamRows[] = {
    {"abs", kX, 1},
    {"ceil", kX, 1},
    {"exp", kX, 1},
    {"floor", kX, 1},
    {"is_na", kX, 1},
    {"log", kX, 1},
    {"log10", kX, 1},
    {"round_to_tick", kX, 1},
    {"sign", kX, 1},
    {"sqrt", kX, 1},
    {"pow", kPow, 2},
    {"round", kRound, 1},
    {"clamp", kClamp, 3},
    {"value_or", kValueOr, 1},
    {"str", kStr, 1},
    {"rgb", kRgb, 3},
    {"fade", kFade, 2},
    {"mix", kMix, 3},
    {"in_time", kInTime, 1},
    {"since", kSince, 1},
    {"book.bid_depth", kN, 1},
    {"book.ask_depth", kN, 1},
    {"book.imbalance", kN, 1},
    {"plot", kPlot, 1},
    {"level", kLevel, 1},
    {"shade", kShade, 3},
    {"background", kBackground, 1},
    {"candle_color", kColor, 1},
    {"mark", kMark, 2},
    {"zone", kZone, 2},
    {"ray", kRay, 1},
    {"ladder", kLadder, 2},
    {"alert", kAlert, 2},
    {"log_text", kText, 1},
    {"buy", kEntry, 0},
    {"sell", kEntry, 0},
    {"go_long", kEntry, 0},
    {"go_short", kEntry, 0},
    {"order", kOrder, 1},
    {"reduce", kSize, 1},
    {"cancel", kTag, 1},
    {"risk_size", kRiskSize, 2},
};

constexpr SV kWall[] = {"side", "min_size", "max_distance"};
constexpr SV kPulled[] = {"side", "levels", "within"};
constexpr SV kSideP[] = {"side", "p", "within"};
constexpr SV kSideP2[] = {"side", "p"};
constexpr SV kPWithin[] = {"p", "within"};
constexpr SV kMinWithin[] = {"min", "within"};
constexpr SV kSide[] = {"side"};
constexpr SV kWithin[] = {"within"};
constexpr SV kP[] = {"p"};

// A feature needs a row when the defaults in feature_params do not fit it. The empty
// footprint.rows row is such a case: without it the call would demand `p`.
constexpr ParamRow kFeatureRows[] = {
    {"book.wall", kWall, 2},
    {"book.pulled", kPulled, 1},
    {"book.stacked", kPulled, 1},
    {"book.pulled_at", kSideP, 2},
    {"book.stacked_at", kSideP, 2},
    {"book.iceberg_hidden_at", kSideP2, 2},
    {"book.iceberg_refills_at", kSideP2, 2},
    {"recent.delta_at", kPWithin, 1},
    {"recent.volume_at", kPWithin, 1},
    {"recent.big_trades", kMinWithin, 0},
    {"recent.big_volume", kMinWithin, 0},
    {"footprint.rows", {}, 0},
    {"footprint.stacked", kSide, 0},
    {"session.naked_pocs", kN, 0},
};

// Foreign names on the left, this language's on the right. Many pairs are too far apart for the
// edit-distance search: "profit" is five edits from "take_profit", while bind_call_args allows
// two.
constexpr std::pair<SV, SV> kForeign[] = {
    {"crossover", "crosses_above"},
    {"crossunder", "crosses_below"},
    {"barssince", "bars_since"},
    {"valuewhen", "value_when"},
    {"nz", "value_or"},
    {"stddev", "stdev"},
    {"hline", "level"},
    {"bgcolor", "background"},
    {"barcolor", "candle_color"},
    {"plotshape", "mark"},
    {"var", "keep"},
    {"varip", "keep"},
    {"bar_index", "bar_number"},
    {"study", "indicator"},
    {"close_position", "exit"},
    {"flatten", "exit"},
    {"stop_price", "stop_loss_at"},
    {"stoploss", "stop_loss"},
    {"target", "take_profit"},
    {"profit", "take_profit"},
    {"limit", "limit_at"},
};

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the scalar at s[i]; `len` gets its byte length (1 for a broken sequence).
uint32_t decode_at(SV s, size_t i, size_t& len) {
  unsigned char c = s[i];
  // The lead byte alone sets the length. A sequence that would run past the end falls back to one
  // byte below, so the loop never reads outside `s`.
  len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) {
    len = 1;
    return c;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E2 80 83 the lead gives 2, and the two following bytes make it 0x80 and then 0x2003.
  uint32_t cp = c & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Unicode white space removed from both ends.
SV trim(SV s) {
  size_t len = 0;
  while (!s.empty() && is_white_space(decode_at(s, 0, len))) s.remove_prefix(len);
  // UTF-8 has to be walked backwards here: step over continuation bytes (10xxxxxx), then once more
  // onto the lead byte. For "a" followed by E2 80 83, start goes from 4 to 2 and then to 1.
  for (;;) {
    size_t start = s.size();
    while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) start--;
    // Only continuation bytes, or nothing, are left, so there is no lead byte to find and the last
    // byte is tried by itself.
    if (start == 0)
      start = s.empty() ? 0 : s.size() - 1;
    else
      start--;
    // The decoded scalar must end exactly at the end of the text. Otherwise remove_suffix would
    // cut a different stretch than the one that was tested.
    if (s.empty() || !is_white_space(decode_at(s, start, len)) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

// Digits with at most one leading plus. Empty text, a lone "+", a minus, inner blanks and values
// above UINT32_MAX give none.
std::optional<uint32_t> parse_uint(SV s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

std::string plain_number(double v) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 places after it. 512 bytes hold both, which is why r.ec is not
  // checked.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string language_number(double v) {
  if (std::isnan(v)) return "na";
  // Negative zero compares equal to 0, so this replaces it with plain zero; to_chars would write
  // "-0".
  return plain_number(v == 0 ? 0.0 : v);
}

// The returned span points into the constant arrays above, so it stays valid for the whole run. An
// unknown name gives no parameters and none required.
ParamList builtin_params(std::string_view name) {
  for (const ParamRow& r : kParamRows)
    if (r.name == name) return {r.params, r.required};
  return {};
}

ParamList feature_params(std::string_view call_name) {
  for (const ParamRow& r : kFeatureRows)
    if (r.name == call_name) return {r.params, r.required};
  // Names without a row: anything under "recent." takes an optional `within`, and everything else
  // needs one `p`. A misspelt name also gets one of these lists, so a result here does not prove
  // that the feature exists.
  if (call_name.starts_with("recent.")) return {kWithin, 0};
  return {kP, 1};
}

std::optional<std::string_view> foreign_name(std::string_view name) {
  for (const auto& [foreign, native] : kForeign)
    if (foreign == name) return native;
  return std::nullopt;
}

std::optional<std::string_view> nearest_name(std::string_view name, std::span<const std::string_view> candidates,
                                             uint32_t bound) {
  std::optional<std::string_view> best;
  // Starting one above the bound lets the first candidate within reach win. It also means that d
  // == best_d can hold only once `best` is set, so reading *best there is valid.
  uint32_t best_d = bound + 1;
  const NameDistance from(name);
  for (std::string_view c : candidates) {
    uint32_t d = from.to(c, bound);
    if (d > bound) continue;
    if (d < best_d || (d == best_d && c < *best)) {
      best = c;
      best_d = d;
    }
  }
  return best;
}

// Each argument ends up either in one slot or in `extra`, so no value is lost when a call is
// wrong. For clamp(1, hi = 3, 2), x gets 1 and hi gets 3; the 2 goes to `extra` with a message,
// and lo is then reported as missing too.
BoundArgs bind_call_args(DiagSink& sink, const std::vector<Expr>& exprs, std::string_view fn, Span call_span,
                         ParamList params, const std::vector<CallArg>& args, const KernelSpec* kernel) {
  BoundArgs out;
  const size_t c = params.names.size();
  out.slots.resize(c);
  auto report = [&](Span at, std::string msg) -> Diagnostic& {
    out.ok = false;
    return diag_emit(sink, Severity::Error, "E018", at.start, at.end, std::move(msg));
  };
  bool named_seen = false;
  size_t plain = 0;
  for (const CallArg& a : args) {
    Span vspan = exprs[a.value].span;
    if (!a.name) {
      if (named_seen) {
        report(vspan, "write named arguments (x = ...) after the plain ones");
        out.extra.push_back(a.value);
      } else if (plain < c) {
        // Plain values stop binding after the first named one, so this slot cannot have been
        // filled already.
        out.slots[plain++] = {true, a.value};
      } else {
        report(vspan, "`" + std::string(fn) + "` takes at most " + core::count_text(c, "value"));
        out.extra.push_back(a.value);
      }
      continue;
    }
    // Set before the name is looked up, so an unknown or repeated name also ends the run of plain
    // arguments.
    named_seen = true;
    const std::string& n = *a.name;
    size_t k = 0;
    while (k < c && params.names[k] != n) k++;
    if (k < c) {
      if (!out.slots[k].given) {
        out.slots[k] = {true, a.value};
      } else {
        report(a.name_span, "`" + n + "` is given twice");
        out.extra.push_back(a.value);
      }
      continue;
    }
    std::optional<std::string_view> suggestion;
    // The translated name counts only if this call has such a parameter: `limit` suggests
    // `limit_at` for buy but not for plot.
    if (auto native = foreign_name(n); c > 0 && native) {
      for (std::string_view p : params.names)
        if (p == *native) suggestion = p;
    }
    if (!suggestion) suggestion = nearest_name(n, params.names, 2);
    std::string msg = "`" + std::string(fn) + "` has no argument `" + n + "`.";
    if (suggestion) {
      msg += " Did you mean `" + std::string(*suggestion) + "`?";
    } else if (c > 0) {
      msg += " It takes: ";
      for (size_t i = 0; i < c; i++) msg += (i ? ", " : "") + std::string(params.names[i]);
    }
    Diagnostic& d = report(a.name_span, std::move(msg));
    // The edit covers the name alone, leaving the value the user wrote as it is.
    if (suggestion)
      d.fixes.push_back(FixIt{"Replace with " + std::string(*suggestion),
                              {TextEdit{std::string(*suggestion), a.name_span.start, a.name_span.end}}});
    out.extra.push_back(a.value);
  }
  const BuiltinSpec* spec = builtin_by_name(fn);
  // Each missing parameter gets its own message, placed on the whole call because there is no
  // argument to point at.
  for (size_t i = 0; i < params.required && i < c; i++) {
    if (out.slots[i].given) continue;
    std::string_view p = params.names[i];
    std::string wanted;
    bool length = false;
    if (kernel)
      for (const KernelParam& kp : kernel->params)
        length = length || (kp.name == p && kp.kind == KernelParamKind::number);
    if (length)
      wanted = "a length";
    else if (p == "x" || p == "src" || p == "value")
      wanted = "a value";
    else if (p == "text")
      wanted = "a text";
    else
      wanted = "`" + std::string(p) + "`";
    std::string msg = "`" + std::string(fn) + "` needs " + wanted;
    if (spec) msg += ": " + std::string(spec->example);
    report(call_span, std::move(msg));
  }
  return out;
}

// Slots are matched by position, so `params` must be the list the call was bound with.
std::optional<ExprId> bound_arg(const BoundArgs& b, ParamList params, std::string_view name) {
  for (size_t i = 0; i < params.names.size() && i < b.slots.size(); i++)
    if (params.names[i] == name && b.slots[i].given) return b.slots[i].value;
  return std::nullopt;
}

// The lower limits matter for zero, which divides evenly by everything: it comes out as "0ms", not
// "0d". 90000 gives "90s" and 1500 gives "1500ms".
std::string format_duration_ms(double ms) {
  if (ms >= 86400000.0 && std::fmod(ms, 86400000.0) == 0) return plain_number(ms / 86400000.0) + "d";
  if (ms >= 1000.0 && std::fmod(ms, 1000.0) == 0) return plain_number(ms / 1000.0) + "s";
  return plain_number(ms) + "ms";
}

// Only DurationMs and WholeNumber read min and max; the other kinds have fixed wording, so
// changing their limits does not change the text.
std::string feature_rule_text(std::string_view param, std::string_view fn, const FeatureArgRule& rule) {
  std::string head = "`" + std::string(param) + "` of `" + std::string(fn) + "` ";
  switch (rule.kind) {
    case FeatureArgKind::DurationMs:
      return head + "is a duration from " + format_duration_ms(rule.min) + " to " + format_duration_ms(rule.max);
    case FeatureArgKind::PerPriceWindow:
      return head + "is a duration from 1ms to 60s: per-price windows are limited to 60s";
    case FeatureArgKind::WholeNumber:
      return head + "is a whole number from " + plain_number(rule.min) + " to " + plain_number(rule.max);
    case FeatureArgKind::Size:
      return head + "is a size of 0 or more";
    case FeatureArgKind::TickCount:
      return head + "counts price steps: write a whole number of ticks, e.g. 100 ticks";
  }
  return head;
}

std::optional<uint32_t> parse_clock_time(std::string_view text) {
  SV t = trim(text);
  size_t colon = t.find(':');
  if (colon == SV::npos) return std::nullopt;
  auto h = parse_uint(t.substr(0, colon));
  auto m = parse_uint(t.substr(colon + 1));
  // Hour 24 passes here so that 24:00 can be written; the total check below then refuses 24:01,
  // which would be 1441.
  if (!h || !m || *h > 24 || *m > 59) return std::nullopt;
  uint32_t total = *h * 60 + *m;
  if (total > 1440) return std::nullopt;
  return total;
}

std::optional<TimeRange> parse_time_range(std::string_view text) {
  size_t dash = text.find('-');
  if (dash == SV::npos) return std::nullopt;
  auto a = parse_clock_time(text.substr(0, dash));
  auto b = parse_clock_time(text.substr(dash + 1));
  if (!a || !b) return std::nullopt;
  // The two ends are not put in order: "22:00-02:00" gives 1320 and 120, so a caller has to expect
  // a start after the end.
  return TimeRange{*a, *b};
}

std::optional<uint8_t> importance_level(std::string_view word) {
  if (word == "low") return 1;
  if (word == "medium") return 2;
  if (word == "high") return 3;
  return std::nullopt;
}

std::optional<ValueKind> unify_fallback_type(ValueKind value, uint8_t value_sub, ValueKind fallback,
                                             uint8_t fallback_sub) {
  if (value == fallback) {
    // These kinds carry a subtype that must agree as well; for the others the subtype is ignored.
    bool with_sub = value == ValueKind::Several || value == ValueKind::OptionName || value == ValueKind::Item;
    if (with_sub && value_sub != fallback_sub) return std::nullopt;
    return value;
  }
  // Unknown on either side yields Unknown rather than a mismatch. Testing the value first makes
  // that hold even when the fallback is Na.
  if (value == ValueKind::Unknown) return ValueKind::Unknown;
  switch (fallback) {
    case ValueKind::Na:
      return value;
    case ValueKind::Number:
      // Bool and Number mix in either order and the result is Number.
      if (value == ValueKind::Bool) return ValueKind::Number;
      break;
    case ValueKind::Bool:
      if (value == ValueKind::Number) return ValueKind::Number;
      break;
    case ValueKind::Unknown:
      return ValueKind::Unknown;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace qx::script
