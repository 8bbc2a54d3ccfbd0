/*
 * Converts each section of the chart settings between JSON and the struct that holds it, checking
 * names, ranges and counts on the way in. Readers that take a settings reference fill a local
 * value and assign it only after the last check, so a refused object leaves the caller's section
 * as it was. The other readers return a fresh value or a message, except the pane layout, which
 * drops bad entries instead of refusing. Names are stored as small codes, and a code is the
 * position of its name in a table, so reader and writer must agree on the order of that table.
 * Most writers cap a code before using it as an index. No state is kept between calls.
 */
#include "sdk/docs/chart_sections.hpp"

#include <algorithm>
#include <cmath>

#include "core/instrument.hpp"
#include "core/ladder.hpp"
#include "core/trim.hpp"
#include "scene/dom_helpers.hpp"
#include "scene/nav/hover_text.hpp"
#include "sdk/docs/detail_decimal.hpp"
#include "sdk/docs/detail_read.hpp"

namespace qx::sdk {

using detail::bool_into;
using detail::int_into;

using core::json_object_get;
using detail::parse_decimal;

// Position ties a name to its label in the next table: index 14 is "tick_line" here and "Every
// trade: line" there. Adding, removing or moving an entry in one table alone shifts each later
// pair. parse_chart_style does not read this table; it asks the scene library for the code.
const std::string_view kChartStyleNames[23] = {
    "candles",  "hollow",      "volume_candles", "bars",         "hlc_bars",     "high_low",
    "columns",  "heikin_ashi", "line",           "line_markers", "step",         "area",
    "hlc_area", "baseline",    "tick_line",      "tick_bubbles", "chains",       "range",
    "renko",    "line_break",  "kagi",           "point_figure", "price_bubbles"};
// Texts for people, in the order of kChartStyleNames. The wording can change freely, the order
// cannot.
const std::string_view kChartStyleLabels[23] = {"Candles",
                                                "Hollow candles",
                                                "Volume candles",
                                                "Bars",
                                                "HLC bars",
                                                "High-low",
                                                "Columns",
                                                "Heikin-Ashi",
                                                "Line",
                                                "Line with markers",
                                                "Step line",
                                                "Area",
                                                "HLC area",
                                                "Baseline",
                                                "Every trade: line",
                                                "Every trade with bubbles",
                                                "Buy and sell chains",
                                                "Range bars",
                                                "Renko",
                                                "Line break",
                                                "Kagi",
                                                "Point and figure",
                                                "Price line with trade bubbles (time)"};

namespace {

JsonValue str(std::string_view s) {
  return core::json_string_value(s);
}
JsonValue boolean(bool b) {
  return JsonValue::boolean(b);
}
JsonValue integer(int64_t i) {
  return JsonValue::integer(i);
}

// A name member: "<key> must be a string", or `unknown(text)` for a text not in `names`.
template <class F>
Done name_into(const JsonValue& o, std::string_view key, std::span<const std::string_view> names, uint8_t& out,
               F&& unknown) {
  // There are three outcomes: a failed read returns its own error, an absent member succeeds with
  // `out` untouched, and a text found in `names` stores its position. In `**r` the first star
  // opens the expected and the second the optional, so both tests must come before it.
  auto r = json_read_text(o, key);
  if (!r) return std::unexpected(r.error());
  if (!*r) return {};
  auto id = name_index(names, **r);
  if (!id) return std::unexpected(unknown(**r));
  out = *id;
  return {};
}

// A name member read through its parser; absent keeps `out`.
Done parse_into(const JsonValue& o, std::string_view key, std::expected<uint8_t, Msg> (*parse)(std::string_view),
                uint8_t& out) {
  // Same steps as name_into, but the wording of a refusal belongs to the parser, so a name is
  // refused in the same words wherever that parser is used.
  auto r = json_read_text(o, key);
  if (!r) return std::unexpected(r.error());
  if (!*r) return {};
  auto id = parse(**r);
  if (!id) return std::unexpected(id.error());
  out = *id;
  return {};
}

// Reads a member with two possible names into a bool. The current flag goes in as code 0 or 1, so
// an absent member hands it back unchanged. With parse_box_grow, "left" gives 0 and clears the
// flag, "centre" gives 1 and sets it. A table used here must hold just two names, since any code
// above 0 becomes true.
Done parse_flag_into(const JsonValue& o, std::string_view key, std::expected<uint8_t, Msg> (*parse)(std::string_view),
                     bool& out) {
  uint8_t v = out ? 1 : 0;
  QX_DOC_TRY(parse_into(o, key, parse, v));
  out = v != 0;
  return {};
}

// The code of `text` in `names`, or `message` followed by the quoted text and `tail`.
std::expected<uint8_t, Msg> named(std::span<const std::string_view> names, std::string_view text,
                                  std::string_view message, std::string_view tail = {}) {
  // The three parts are joined with nothing between them, so `message` has to end in a space and
  // `tail` has to begin with its own space or colon.
  if (auto id = name_index(names, text)) return *id;
  return std::unexpected(std::string(message) + quoted(std::string(text)) + std::string(tail));
}

}  // namespace

// A whole number is written as a floating value too: a width of 40 does not turn into a JSON
// integer.
JsonValue number_json(double v) {
  return JsonValue::floating(v);
}

// The test is on the optional, not on the number in it, so a colour whose value is 0 is still
// written as a colour text; only an unset one gives the empty text.
JsonValue color_or_empty(const std::optional<uint32_t>& c) {
  return str(c ? color_hex_text(*c) : "");
}

// The form candle_colors_to_json uses. read_candle_colors takes null as unset, so an unset colour
// survives being written and read back.
JsonValue color_or_null(const std::optional<uint32_t>& c) {
  return c ? str(color_hex_text(*c)) : JsonValue::null();
}

// --- chart type, style, line style, panes, pane layout ---------------------------

std::expected<uint8_t, Msg> parse_chart_type(std::string_view text) {
  // The accepted names are repeated by hand in the message below, so a change to kChartTypeNames
  // needs that text changed with it.
  if (auto id = name_index(kChartTypeNames, text)) return *id;
  return std::unexpected("unknown chart_type " + quoted(text) + " (candle, footprint, tpo, resting_orders)");
}

std::expected<uint8_t, Msg> parse_chart_style(std::string_view text) {
  // kUnknownChartStyle is the lookup's marker for "no such name". It is turned into an error here,
  // so callers never receive it as if it were a style.
  if (const uint8_t id = scene::chart_style_kind_from_name(text); id != scene::kUnknownChartStyle) return id;
  return std::unexpected("unknown chart_style " + quoted(text));
}

Done read_line_style(LineStyle& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("style must be an object");
  // The copy starts from the current style, so absent members keep their values. If line_break is
  // good and baseline_pct is 101, the function returns at the second one and the new line_break is
  // lost with the copy.
  LineStyle n = s;
  QX_DOC_TRY(bool_into(v, "color_by_delta", n.color_by_delta));
  QX_DOC_TRY(bool_into(v, "stats", n.stats));
  QX_DOC_TRY(int_into(v, "line_break", 1, 20, n.line_break));
  QX_DOC_TRY(int_into(v, "baseline_pct", 0, 100, n.baseline_pct));
  QX_DOC_TRY(name_into(v, "source", kLineSourceNames, n.source,
                       [](const std::string& t) { return "unknown line source " + quoted(t); }));
  s = n;
  return {};
}

JsonValue line_style_to_json(const LineStyle& s) {
  // The source code is capped at 6, so a larger stored value is written as the name at index 6
  // instead of being used as an index itself.
  return json_object_from({{"color_by_delta", boolean(s.color_by_delta)},
                           {"stats", boolean(s.stats)},
                           {"line_break", integer(s.line_break)},
                           {"baseline_pct", integer(s.baseline_pct)},
                           {"source", str(kLineSourceNames[std::min<size_t>(s.source, 6)])}});
}

std::expected<std::vector<uint8_t>, Msg> read_panes(const JsonValue& v) {
  const Msg array_msg = "panes must be an array of pane names";
  if (!v.is_array()) return std::unexpected(array_msg);
  // Types are checked over the whole array before any name is looked up. An array with an unknown
  // name first and a number second is therefore refused for its shape, not for the name.
  for (const JsonValue& e : v.arr)
    if (!e.is_string()) return std::unexpected(array_msg);
  std::vector<uint8_t> panes;
  for (const JsonValue& e : v.arr) {
    auto id = name_index(kPaneNames, e.s);
    if (!id) return std::unexpected("unknown pane " + quoted(e.s));
    // A repeated pane is dropped without an error and keeps its first position, so the order of
    // the result is the order of first mention.
    if (std::find(panes.begin(), panes.end(), *id) == panes.end()) panes.push_back(*id);
  }
  // Counted after repeats are gone: five entries with one repeat leave four panes and pass, while
  // five different panes are refused.
  if (panes.size() > 4) return std::unexpected("at most 4 panes");
  return panes;
}

// Keeps the stored order, as read_panes does. A code above 7 is written as the name at index 7.
JsonValue panes_to_json(const std::vector<uint8_t>& panes) {
  JsonValue a = JsonValue::array();
  for (uint8_t id : panes) a.arr.push_back(str(kPaneNames[std::min<size_t>(id, 7)]));
  return a;
}

// The forgiving reader of the group. It has no error to return: a value that is not an array gives
// an empty list, and an entry it can't use is skipped while the rest are still read.
std::vector<PaneWeight> read_pane_layout(const JsonValue& v) {
  std::vector<PaneWeight> out;
  if (!v.is_array()) return out;
  for (const JsonValue& e : v.arr) {
    if (!e.is_object()) continue;
    const JsonValue* id = json_object_get(e, "id");
    auto n = id ? core::json_as_i64(*id) : std::nullopt;
    // The id is narrowed to one byte when it is stored, so anything outside 0 to 255 has to be
    // skipped here or it would wrap onto another pane's id.
    if (!n || *n < 0 || *n > 255) continue;
    // The limit counts kept entries only, so skipped ones do not use up one of the 12 places. Once
    // the list is full, later entries are passed over.
    if (out.size() >= 12) continue;
    // The first entry for an id wins; a later weight for the same pane is ignored.
    if (std::any_of(out.begin(), out.end(), [&](const PaneWeight& p) { return p.id == *n; })) continue;
    const JsonValue* w = json_object_get(e, "w");
    // A missing weight, or one that is not a number, counts as 1, and the entry itself is kept.
    double wv = 1;
    if (w)
      if (auto x = json_number(*w)) wv = *x;
    float wf = static_cast<float>(wv);
    // Zero, negative and non-finite weights become 1, not the lower limit. Positive ones are
    // clamped: 0.01 becomes 0.05, 2.5 stays, 80 becomes 50. The finite test has to come first
    // because clamp would pass NaN through.
    wf = !(std::isfinite(wf) && wf > 0) ? 1.0f : std::clamp(wf, 0.05f, 50.0f);
    out.push_back({static_cast<uint8_t>(*n), wf});
  }
  return out;
}

JsonValue pane_layout_to_json(const std::vector<PaneWeight>& l) {
  JsonValue a = JsonValue::array();
  for (const PaneWeight& p : l)
    a.arr.push_back(json_object_from_pairs2({"id", integer(p.id)}, {"w", number_json(p.w)}));
  return a;
}

// --- profiles -----------------------------------------------------------------

std::expected<ProfileSpec, Msg> parse_profile_spec(std::string_view text) {
  // The plain names must match the whole text. "session:3" is not caught here; it goes on to the
  // colon forms, matches none of the names there and ends at the message.
  if (text == "current_bar") return ProfileSpec{kProfileCurrentBar, 0};
  if (text == "session") return ProfileSpec{kProfileSession, 0};
  if (text == "visible") return ProfileSpec{kProfileVisible, 0};
  const size_t colon = text.find(':');
  // A number that fails to parse or lies out of range does not return by itself. It drops out of
  // the branches to the one message at the end, which lists all the forms.
  if (colon != std::string_view::npos) {
    const std::string_view name = text.substr(0, colon), num = text.substr(colon + 1);
    if (name == "anchored") {
      if (auto v = parse_decimal<int64_t>(num)) return ProfileSpec{kProfileAnchored, *v};
    } else if (name == "composite" || name == "per_session") {
      // Both session counts share one range, 1 to 250: "composite:20" passes, "per_session:0" and
      // "composite:251" do not. Only the kind differs.
      auto v = parse_decimal<uint16_t>(num);
      if (v && *v >= 1 && *v <= 250)
        return ProfileSpec{name == "composite" ? kProfileComposite : kProfilePerSession, *v};
    } else if (name == "rolling") {
      auto v = parse_decimal<uint32_t>(num);
      // The parameter is in milliseconds, from 1 second to 7 days (7 x 24 x 3600 x 1000 =
      // 604800000), in whole seconds. 90000 is 90 seconds and passes; 1500 leaves 500 over and is
      // refused.
      if (v && *v >= 1000 && *v <= 604800000 && *v % 1000 == 0) return ProfileSpec{kProfileRolling, *v};
    }
  }
  return std::unexpected("profile " + quoted(text) +
                         ": expected \"current_bar\", \"session\", \"visible\", \"anchored:<ns>\", "
                         "\"composite:<sessions>\", \"per_session:<sessions>\" or \"rolling:<ms>\" (whole seconds, 1 s "
                         "to 7 days)");
}

// Undoes parse_profile_spec: a composite with parameter 20 becomes "composite:20" and parses back
// to the same spec. The first three kinds leave `param` out, which loses nothing because the
// parser sets it to 0 for them. Any kind without its own case is written as rolling, so a new kind
// needs a case here as well as a branch in the parser.
std::string profile_spec_text(const ProfileSpec& p) {
  switch (p.kind) {
    case kProfileCurrentBar:
      return "current_bar";
    case kProfileSession:
      return "session";
    case kProfileVisible:
      return "visible";
    case kProfileAnchored:
      return "anchored:" + std::to_string(p.param);
    case kProfileComposite:
      return "composite:" + std::to_string(p.param);
    case kProfilePerSession:
      return "per_session:" + std::to_string(p.param);
    default:
      return "rolling:" + std::to_string(p.param);
  }
}

// Keeps order and repeats: two equal specs give two columns. The first bad entry refuses the whole
// list.
std::expected<std::vector<ProfileSpec>, Msg> read_profiles(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected("profiles must be an array");
  if (v.arr.size() > kMaxProfiles) return std::unexpected("at most 8 profile columns");
  std::vector<ProfileSpec> list;
  for (const JsonValue& e : v.arr) {
    // An entry that is not a string is treated as an empty text. No form matches that, so it is
    // refused with the parser's usual message and needs no type check of its own.
    const std::string_view text = e.is_string() ? std::string_view(e.s) : std::string_view();
    auto p = parse_profile_spec(text);
    if (!p) return std::unexpected(p.error());
    if (p->kind == kProfileRolling)
      return std::unexpected("profile " + quoted(text) + " is not available yet (CHARTS CW2 / CW3)");
    list.push_back(*p);
  }
  return list;
}

JsonValue profiles_to_json(const std::vector<ProfileSpec>& list) {
  JsonValue a = JsonValue::array();
  for (const ProfileSpec& p : list) a.arr.push_back(str(profile_spec_text(p)));
  return a;
}

std::expected<uint8_t, Msg> read_profile_columns(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected("profile_columns must be an array of names");
  // Bit i stands for kProfileColumnNames[i], so the names at positions 0 and 1 give 1 | 2 = 3.
  // Repeats set the same bit again, and an empty array gives 0, which means no columns rather than
  // the default ones.
  uint8_t bits = 0;
  for (const JsonValue& e : v.arr) {
    auto id = e.is_string() ? name_index(kProfileColumnNames, e.s) : std::nullopt;
    // Prints the entry as JSON instead of as text, because it may be a number, an object or
    // anything else that is not a string.
    if (!id) return std::unexpected("unknown profile column " + core::json_to_string(e));
    bits |= static_cast<uint8_t>(1u << *id);
  }
  return bits;
}

// Goes through the table, not the list that was read, so the names come out in table order
// whatever order they came in.
JsonValue profile_columns_to_json(uint8_t bits) {
  JsonValue a = JsonValue::array();
  for (size_t i = 0; i < std::size(kProfileColumnNames); ++i)
    if (bits & (1u << i)) a.arr.push_back(str(kProfileColumnNames[i]));
  return a;
}

// Accepts a short list and repeats, and only checks that each id is from 0 to 7.
// complete_profile_order turns the result into a full order.
std::expected<std::vector<uint8_t>, Msg> read_profile_order(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected("profile_order must be an array");
  std::vector<uint8_t> ids;
  for (const JsonValue& e : v.arr) {
    auto n = core::json_as_i64(e);
    if (!n || *n < 0 || *n > 7) return std::unexpected("profile_order entries must be whole numbers from 0 to 7");
    ids.push_back(static_cast<uint8_t>(*n));
  }
  return ids;
}

// Builds an order that holds each id from 0 to 7 once: listed ids first, then the missing ones
// from low to high. {3, 1, 3} gives 3, 1, 0, 2, 4, 5, 6, 7. An empty list gives the plain order.
// `seen` is what keeps `n` from passing 8 when the input has repeats.
std::array<uint8_t, 8> complete_profile_order(const std::vector<uint8_t>& ids) {
  std::array<uint8_t, 8> out{};
  bool seen[8] = {};
  size_t n = 0;
  for (uint8_t id : ids)
    if (id < 8 && !seen[id]) seen[id] = true, out[n++] = id;
  for (uint8_t id = 0; id < 8; ++id)
    if (!seen[id]) out[n++] = id;
  return out;
}

// What is written depends on the number of profiles as well as on the order. The count is capped
// at 255 before it becomes a byte, because 256 would wrap to 0.
JsonValue profile_order_to_json(const std::array<uint8_t, 8>& order, size_t profile_count) {
  JsonValue a = JsonValue::array();
  const auto n = static_cast<uint8_t>(std::min<size_t>(profile_count, 255));
  for (uint8_t id : scene::profile_visible_order(order, n)) a.arr.push_back(integer(id));
  return a;
}

// --- price scale, drawing, events ------------------------------------------------

std::expected<PriceScaleSettings, Msg> read_price_scale(const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("price_scale must be an object");
  static constexpr std::string_view kModes[] = {"normal", "log", "percent", "indexed"};
  // Starts from the defaults and not from the chart's current scale, so an object with only
  // "inverted" also yields the default mode.
  PriceScaleSettings s;
  QX_DOC_TRY(name_into(v, "mode", kModes, s.mode, [](const std::string& t) {
    return "price_scale.mode " + quoted(t) + ": expected normal, log, percent or indexed";
  }));
  QX_DOC_TRY(bool_into(v, "inverted", s.inverted));
  return s;
}

// This table repeats the one in read_price_scale. The mode is stored as a position, so both need
// the same names in the same order, and the cap of 3 has to move if a name is added.
JsonValue price_scale_to_json(const PriceScaleSettings& s) {
  static constexpr std::string_view kModes[] = {"normal", "log", "percent", "indexed"};
  return json_object_from_pairs2({"mode", str(kModes[std::min<size_t>(s.mode, 3)])}, {"inverted", boolean(s.inverted)});
}

// Switches the mode and converts a manual range when the switch goes into or out of log. Returns
// true only in that case. Normal, percent and indexed count as one side, so going from normal to
// percent stores the new mode, leaves the range alone and returns false.
bool set_price_scale_mode(uint8_t& mode, ManualPriceRange& range, uint8_t new_mode) {
  // Taken before the next line overwrites `mode`, since afterwards the old mode is gone.
  const bool was_log = mode == 1, to_log = new_mode == 1;
  mode = new_mode;
  if (was_log == to_log) return false;
  if (range.usable) {
    if (to_log) {
      // A logarithm needs a lower bound above 0, and the range must not be empty or reversed. A
      // range of 100 to 1000 becomes about 4.605 to 6.908; one from -5 to 10 cannot be converted
      // and is marked unusable, with its bounds left as they were.
      if (range.lo > 0 && range.lo < range.hi) {
        range.lo = std::log(range.lo);
        range.hi = std::log(range.hi);
      } else {
        range.usable = false;
      }
    } else {
      // The bounds are logarithms while the mode is log, so exp brings them back to prices: 4.605
      // returns to about 100, apart from rounding.
      range.lo = std::exp(range.lo);
      range.hi = std::exp(range.hi);
    }
  }
  return true;
}

// Shared by the drawing reader and writer: off is 0, weak 1, strong 2.
static constexpr std::string_view kMagnetNames[] = {"off", "weak", "strong"};

Done read_drawing_settings(DrawingSwitches& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("drawing settings must be an object");
  DrawingSwitches n = s;
  if (const JsonValue* m = json_object_get(v, "magnet")) {
    auto id = m->is_string() ? name_index(kMagnetNames, m->s) : std::nullopt;
    if (!id) return std::unexpected("drawing.magnet must be off, weak or strong");
    n.magnet = *id;
  }
  // The pointers lead into the copy `n`, not into `s`. If "hidden" is good and "locked" is
  // refused, the new "hidden" is dropped along with the copy.
  for (auto [key, field] : {std::pair{"hidden", &n.hidden}, std::pair{"locked", &n.locked}}) {
    if (const JsonValue* b = json_object_get(v, key)) {
      if (!b->is_bool()) return std::unexpected("drawing." + std::string(key) + " must be true or false");
      *field = b->b;
    }
  }
  s = n;
  return {};
}

JsonValue drawing_settings_to_json(const DrawingSwitches& s) {
  return json_object_from({{"magnet", str(kMagnetNames[std::min<size_t>(s.magnet, 2)])},
                           {"hidden", boolean(s.hidden)},
                           {"locked", boolean(s.locked)}});
}

Done read_events_settings(EventsSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("events settings must be an object");
  EventsSettings n = s;
  // Puts "events." in front of the key in its message, and leaves `out` alone when the key is
  // absent.
  const auto flag = [&](const char* key, bool& out) -> Done {
    if (const JsonValue* b = json_object_get(v, key)) {
      if (!b->is_bool()) return std::unexpected("events." + std::string(key) + " must be true or false");
      out = b->b;
    }
    return {};
  };
  QX_DOC_TRY(flag("show", n.show));
  if (const JsonValue* t = json_object_get(v, "importance")) {
    if (!t->is_string()) return std::unexpected("events.importance must be text");
    // The codes rise with the name's strictness: all is 1, medium 2, big 3. They are not table
    // positions, so the writer maps them back by hand and writes any other code, 0 included, as
    // "all".
    if (t->s == "big")
      n.importance = 3;
    else if (t->s == "medium")
      n.importance = 2;
    else if (t->s == "all")
      n.importance = 1;
    else
      return std::unexpected("events.importance must be big, medium or all");
  }
  if (const JsonValue* t = json_object_get(v, "future")) {
    static constexpr std::string_view kFuture[] = {"none", "24h", "all"};
    if (!t->is_string()) return std::unexpected("events.future must be text");
    auto id = name_index(kFuture, t->s);
    if (!id) return std::unexpected("events.future must be none, 24h or all");
    n.future = *id;
  }
  QX_DOC_TRY(flag("upcoming_line", n.upcoming_line));
  // `range` is only the wording for the message; the test uses `lo` and `hi`. A changed limit has
  // to be changed in both places at the calls below.
  const auto px = [&](const char* key, double lo, double hi, const char* range, float& out) -> Done {
    if (const JsonValue* x = json_object_get(v, key)) {
      auto d = json_number(*x);
      if (!d) return std::unexpected("events." + std::string(key) + " must be a number");
      // Asks whether the value is inside and negates that, so NaN, which fails both comparisons,
      // is refused too. Both ends are allowed: a cluster_px of 2 or of 80 passes.
      if (!(*d >= lo && *d <= hi)) return std::unexpected("events." + std::string(key) + " must be " + range);
      out = static_cast<float>(*d);
    }
    return {};
  };
  QX_DOC_TRY(px("cluster_px", 2, 80, "2..=80", n.cluster_px));
  QX_DOC_TRY(px("lane_px", 8, 40, "8..=40", n.lane_px));
  if (const JsonValue* k = json_object_get(v, "kinds")) {
    // Any whole number is a number here, however large; only its size is then out of range.
    const bool whole = k->is_int() || (k->is_float() && std::isfinite(k->f) && k->f == std::trunc(k->f));
    if (!whole) return std::unexpected("events.kinds must be a number");
    const double d = k->is_int() ? static_cast<double>(k->i) : k->f;
    // The upper limit is the largest 32-bit unsigned value, so 4294967295 passes and 4294967296
    // does not. This has to stand before the casts below: a negative or larger integer would wrap,
    // and converting such a floating value is undefined in C++.
    if (d < 0 || d > 4294967295.0) return std::unexpected("events.kinds out of range");
    n.kinds = k->is_int() ? static_cast<uint32_t>(k->i) : static_cast<uint32_t>(d);
  }
  s = n;
  return {};
}

JsonValue events_settings_to_json(const EventsSettings& s) {
  // Must keep the order of the table of the same name in read_events_settings, where the position
  // becomes the stored code.
  static constexpr std::string_view kFuture[] = {"none", "24h", "all"};
  const std::string_view importance = s.importance == 2 ? "medium" : s.importance == 3 ? "big" : "all";
  return json_object_from({{"show", boolean(s.show)},
                           {"importance", str(importance)},
                           {"future", str(kFuture[std::min<size_t>(s.future, 2)])},
                           {"upcoming_line", boolean(s.upcoming_line)},
                           {"cluster_px", number_json(s.cluster_px)},
                           {"lane_px", number_json(s.lane_px)},
                           {"kinds", integer(s.kinds)}});
}

// --- bracket --------------------------------------------------------------------

std::expected<Bracket, Msg> read_bracket(const JsonValue& v) {
  // Starts from an empty bracket, so nothing carries over from one the chart already has.
  Bracket b;
  QX_DOC_TRY(int_into(v, "stop_ticks", 0, 1000000, b.stop_ticks));
  if (const JsonValue* t = json_object_get(v, "targets")) {
    if (!t->is_array()) return std::unexpected("targets must be an array");
    // The size check has to come before the loop, because the loop stores at `target_count` and
    // raises it without a bound of its own.
    if (t->arr.size() > 3) return std::unexpected("at most 3 targets");
    uint32_t sum = 0;
    for (const JsonValue& e : t->arr) {
      BracketTarget tg;
      // Presence is tested apart from the range, so a target that lacks a member is refused by
      // name. Both members are required in each target.
      if (!json_object_get(e, "ticks")) return std::unexpected("target ticks missing");
      QX_DOC_TRY(int_into(e, "ticks", 1, 1000000, tg.ticks));
      if (!json_object_get(e, "qty_bp")) return std::unexpected("target qty_bp missing");
      QX_DOC_TRY(int_into(e, "qty_bp", 1, 10000, tg.qty_bp));
      sum += tg.qty_bp;
      b.targets[b.target_count++] = tg;
    }
    // The shares are counted in parts of 10000 and must cover the whole quantity: 5000 + 3000 +
    // 2000 passes, while three times 3333 gives 9999 and is refused. A bracket without targets
    // skips the test, since its sum is 0.
    if (b.target_count > 0 && sum != 10000) return std::unexpected("target qty_bp must sum to 10000");
  }
  // An absent trail and a null one mean the same, no trail. If there is one, trail_ticks has to be
  // present, while trigger_ticks gets no such test.
  if (const JsonValue* t = json_object_get(v, "trail"); t && !t->is_null()) {
    BracketTrail tr;
    QX_DOC_TRY(int_into(*t, "trigger_ticks", 0, 1000000, tr.trigger_ticks));
    if (!json_object_get(*t, "trail_ticks")) return std::unexpected("trail_ticks missing");
    QX_DOC_TRY(int_into(*t, "trail_ticks", 1, 1000000, tr.trail_ticks));
    b.trail = tr;
  }
  // A trail alone is not enough. A stop of 0 counts as no stop, so a bracket with stop_ticks 0 and
  // an empty target list is refused even when it has a trail.
  if (b.stop_ticks == 0 && b.target_count == 0) return std::unexpected("a bracket needs a stop or a target");
  return b;
}

// Writes a missing trail as null, which read_bracket takes as absent, so a bracket can be read
// back from its own output. At most 3 targets are written, the same limit the reader sets.
JsonValue bracket_to_json(const Bracket& b) {
  JsonValue targets = JsonValue::array();
  for (size_t i = 0; i < std::min<size_t>(b.target_count, 3); ++i)
    targets.arr.push_back(json_object_from_pairs2({"ticks", integer(static_cast<int64_t>(b.targets[i].ticks))},
                                                  {"qty_bp", integer(b.targets[i].qty_bp)}));
  JsonValue trail =
      b.trail ? json_object_from_pairs2({"trigger_ticks", integer(static_cast<int64_t>(b.trail->trigger_ticks))},
                                        {"trail_ticks", integer(static_cast<int64_t>(b.trail->trail_ticks))})
              : JsonValue::null();
  return json_object_from({{"stop_ticks", integer(static_cast<int64_t>(b.stop_ticks))},
                           {"targets", std::move(targets)},
                           {"trail", std::move(trail)}});
}

JsonValue optional_bracket_to_json(const std::optional<Bracket>& b) {
  return b ? bracket_to_json(*b) : JsonValue::null();
}

// --- order-book overlay ---------------------------------------------------------

std::optional<uint8_t> parse_orderbook_placement(std::string_view text) {
  // Gives no message for an unknown name, only an empty result, so the wording of the refusal is
  // left to the caller.
  return name_index(kPlacementNames, text);
}

std::expected<uint8_t, Msg> parse_number_display(std::string_view t) {
  return named(kDisplayNames, t, "display ", ": expected \"number\", \"bar\" or \"both\"");
}

std::expected<uint8_t, Msg> parse_traded_side(std::string_view t) {
  return named(kSideNames, t, "side ", ": expected \"left\", \"right\" or \"toward_price\"");
}

std::expected<uint8_t, Msg> parse_traded_scale(std::string_view t) {
  return named(kScaleNames, t, "scale ", ": expected \"own\", \"shared\" or \"fixed\"");
}

// `what` is used only when the value is not an object. Refusals of single members carry the text
// of their own parser.
Done read_traded_style(TradedStyle& s, const JsonValue& v, std::string_view what) {
  if (!v.is_object()) return std::unexpected(std::string(what) + " must be an object");
  TradedStyle n = s;
  QX_DOC_TRY(parse_into(v, "sold_display", parse_number_display, n.sold_display));
  QX_DOC_TRY(parse_into(v, "bought_display", parse_number_display, n.bought_display));
  QX_DOC_TRY(parse_into(v, "side", parse_traded_side, n.side));
  QX_DOC_TRY(parse_into(v, "scale", parse_traded_scale, n.scale));
  for (auto [key, field] : {std::pair{"sold_color", &n.sold_color}, std::pair{"bought_color", &n.bought_color}}) {
    const JsonValue* c = json_object_get(v, key);
    if (!c) continue;
    // Null and an absent key differ here: absent keeps the current colour, null sets it to 0, the
    // value that traded_style_to_json writes as null again.
    if (c->is_null()) {
      *field = 0;
    } else if (c->is_string()) {
      auto rgba = parse_color_hex(c->s);
      if (!rgba) return std::unexpected(rgba.error());
      *field = *rgba;
    } else {
      return std::unexpected(std::string(key) + " must be a string or null");
    }
  }
  s = n;
  return {};
}

JsonValue traded_style_to_json(const TradedStyle& s) {
  const auto color = [](uint32_t c) { return c ? str(color_hex_text(c)) : JsonValue::null(); };
  return json_object_from_pairs6({"sold_display", str(kDisplayNames[std::min<size_t>(s.sold_display, 2)])},
                                 {"bought_display", str(kDisplayNames[std::min<size_t>(s.bought_display, 2)])},
                                 {"side", str(kSideNames[std::min<size_t>(s.side, 2)])},
                                 {"scale", str(kScaleNames[std::min<size_t>(s.scale, 2)])},
                                 {"sold_color", color(s.sold_color)}, {"bought_color", color(s.bought_color)});
}

std::expected<std::vector<uint8_t>, Msg> read_orderbook_columns(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected("orderbook_columns must be a list");
  std::vector<uint8_t> ids;
  for (const JsonValue& e : v.arr) {
    if (!e.is_string()) return std::unexpected("orderbook_columns must be names");
    const uint8_t id = core::dom_column_from_name(e.s);
    if (id == core::kDomColumnNone) return std::unexpected("orderbook_columns: unknown column " + quoted(e.s));
    ids.push_back(id);
  }
  // Runs on the finished list, because the number of columns and repeats can't be judged one entry
  // at a time. An unknown name is therefore reported before a wrong count, and a column that core
  // knows can still be refused here.
  if (!scene::check_orderbook_columns(ids))
    return std::unexpected(
        "orderbook_columns: one to eight different columns of bid_size, price, ask_size, volume, bid_traded, "
        "ask_traded, delta");
  return ids;
}

JsonValue orderbook_columns_to_json(const std::vector<uint8_t>& ids) {
  JsonValue a = JsonValue::array();
  for (uint8_t id : ids) a.arr.push_back(str(core::dom_column_name(id)));
  return a;
}

// Compares with a margin of half a unit, so a width that picked up a small fraction keeps its
// name: 219.6 is "medium". Exactly 0.5 away is already outside, so 219.5 is "custom". The three
// ranges lie far apart, and the order of the tests makes no difference.
std::string_view orderbook_size_name(float width) {
  if (std::fabs(width - 180.0f) < 0.5f) return "narrow";
  if (std::fabs(width - 220.0f) < 0.5f) return "medium";
  if (std::fabs(width - 340.0f) < 0.5f) return "wide";
  return "custom";
}

// --- footprint and TPO ----------------------------------------------------------

static constexpr std::string_view kFpModes[] = {"bid_ask", "delta", "volume"};
// The position of a name is its stored code, so moving one changes what existing settings mean in
// memory. The last entry also serves as the fallback: footprint_settings_to_json writes a code
// beyond the table as that name, which is "none" in this table and the next two.
static constexpr std::string_view kFpContents[] = {"bid_ask",       "delta",         "volume",        "trades",
                                                   "volume_delta",  "volume_trades", "centred_delta", "centred_bid_ask",
                                                   "average_trade", "largest_trade", "delta_pct",     "none"};
static constexpr std::string_view kFpVisuals[] = {"full_row",      "bid_ask_profile", "volume_profile",
                                                  "delta_profile", "trades_profile",  "pos_neg_delta_profile",
                                                  "none"};
static constexpr std::string_view kFpColorings[] = {
    "bars",  "delta", "volume_proportion", "bid_ask_proportion", "heat_volume", "heat_trades", "heat_delta",
    "solid", "none"};
static constexpr std::string_view kFpImbalances[] = {"off", "quiet", "strong"};
// This table and the next two belong to bools: false is the first name, true the second. The
// writer indexes them with the flag itself and no cap, so each has to keep two entries in this
// order.
static constexpr std::string_view kBoxSizes[] = {"delta", "fixed"};
static constexpr std::string_view kBoxScales[] = {"visible", "bar"};
static constexpr std::string_view kBoxGrows[] = {"left", "centre"};
// tpo_settings_to_json caps the codes of this table and the next two with a literal 2. A fourth
// name would be written as the third until that cap is raised.
static constexpr std::string_view kTpoDisplays[] = {"letters", "blocks", "split"};
static constexpr std::string_view kTpoColors[] = {"time", "single", "value_area"};
static constexpr std::string_view kCubeSizes[] = {"small", "medium", "large"};

// This and the parsers after it each tie one table to one message. That gives them the plain
// one-argument shape that parse_into and parse_flag_into take as a function pointer.
NameParse parse_footprint_mode(std::string_view t) {
  return named(kFpModes, t, "unknown footprint mode ");
}
NameParse parse_footprint_content(std::string_view t) {
  return named(kFpContents, t, "unknown footprint content ");
}
NameParse parse_footprint_visualization(std::string_view t) {
  return named(kFpVisuals, t, "unknown footprint visualization ");
}
NameParse parse_footprint_coloring(std::string_view t) {
  return named(kFpColorings, t, "unknown footprint coloring ");
}
NameParse parse_footprint_imbalance(std::string_view t) {
  return named(kFpImbalances, t, "unknown footprint imbalance ");
}
NameParse parse_box_size(std::string_view t) {
  return named(kBoxSizes, t, "unknown footprint box_size ");
}
NameParse parse_box_scale(std::string_view t) {
  return named(kBoxScales, t, "unknown footprint box_scale ");
}
NameParse parse_box_grow(std::string_view t) {
  return named(kBoxGrows, t, "unknown footprint box_grow ");
}
NameParse parse_tpo_display(std::string_view t) {
  return named(kTpoDisplays, t, "unknown tpo display ");
}
// The names in the tail are written out by hand and have to follow kTpoColors; the cube size
// parser below has the same arrangement with kCubeSizes.
NameParse parse_tpo_colors(std::string_view t) {
  return named(kTpoColors, t, "unknown tpo colors ", " (time, single, value_area)");
}
NameParse parse_cube_size(std::string_view t) {
  return named(kCubeSizes, t, "unknown cube size ", " (small, medium, large)");
}

Done read_footprint_settings(FootprintSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("footprint must be an object");
  // Works on a copy because the refusals are spread over the whole function: an unknown box_grow
  // near the end still has to undo everything read before it.
  FootprintSettings n = s;
  QX_DOC_TRY(parse_into(v, "mode", parse_footprint_mode, n.mode));
  QX_DOC_TRY(parse_into(v, "content", parse_footprint_content, n.content));
  QX_DOC_TRY(parse_into(v, "visualization", parse_footprint_visualization, n.visualization));
  QX_DOC_TRY(parse_into(v, "coloring", parse_footprint_coloring, n.coloring));
  QX_DOC_TRY(int_into(v, "imbalance_pct", 1, 1000000, n.imbalance_pct));
  QX_DOC_TRY(int_into(v, "imbalance_min_qty", 0, INT64_MAX, n.imbalance_min_qty));
  QX_DOC_TRY(int_into(v, "stacked_min", 1, 255, n.stacked_min));
  auto tpr = json_read_int_in_range(v, "ticks_per_row", 1, 1000000);
  if (!tpr) return std::unexpected(tpr.error());
  // The size of a fixed row; only "row_size" switches rows between automatic and fixed.
  if (*tpr) n.row_size = static_cast<uint32_t>(**tpr);
  // Read after ticks_per_row so that a number here wins: ticks_per_row 4 with row_size 10 ends as
  // fixed rows of 10. With row_size "auto" the 4 stays stored, ready for a later switch to fixed
  // rows. Without row_size the choice between automatic and fixed does not change.
  if (const JsonValue* r = json_object_get(v, "row_size")) {
    if (r->is_string()) {
      if (r->s != "auto") return std::unexpected("footprint.row_size must be \"auto\" or a number");
      n.auto_row = true;
    } else {
      auto i = core::json_as_i64(*r);
      if (!i || *i < 1 || *i > 1000000)
        return std::unexpected("footprint.row_size must be \"auto\" or an integer in 1..=1000000");
      n.row_size = static_cast<uint32_t>(*i);
      n.auto_row = false;
    }
  }
  QX_DOC_TRY(bool_into(v, "show_summary", n.show_summary));
  QX_DOC_TRY(bool_into(v, "spine", n.spine));
  QX_DOC_TRY(bool_into(v, "dim_wicks", n.dim_wicks));
  QX_DOC_TRY(bool_into(v, "footer", n.footer));
  QX_DOC_TRY(parse_into(v, "imbalance", parse_footprint_imbalance, n.imbalance));
  QX_DOC_TRY(bool_into(v, "developing", n.developing));
  QX_DOC_TRY(bool_into(v, "show_poc", n.show_poc));
  // These three are stored as flags, not codes: true stands for "fixed", "bar" and "centre" in
  // turn.
  QX_DOC_TRY(parse_flag_into(v, "box_size", parse_box_size, n.box_fixed));
  QX_DOC_TRY(parse_flag_into(v, "box_scale", parse_box_scale, n.box_bar));
  QX_DOC_TRY(parse_flag_into(v, "box_grow", parse_box_grow, n.box_centre));
  s = n;
  return {};
}

JsonValue footprint_settings_to_json(const FootprintSettings& s) {
  // Takes the cap from the size of the table it is given, so adding a name to a footprint table
  // needs no change here.
  const auto name = [](std::span<const std::string_view> names, uint8_t id) {
    return str(names[std::min<size_t>(id, names.size() - 1)]);
  };
  // A size of 0 is raised to 1, because read_footprint_settings refuses 0 and would otherwise turn
  // down the object written here.
  const uint32_t rows = std::max<uint32_t>(s.row_size, 1);
  // The row size is written even when rows are automatic: a stored size of 10 gives ticks_per_row
  // 10 beside row_size "auto". Reading that back restores both the switch and the size behind it.
  return json_object_from({{"mode", name(kFpModes, s.mode)},
                           {"content", name(kFpContents, s.content)},
                           {"visualization", name(kFpVisuals, s.visualization)},
                           {"coloring", name(kFpColorings, s.coloring)},
                           {"imbalance_pct", integer(s.imbalance_pct)},
                           {"imbalance_min_qty", integer(s.imbalance_min_qty)},
                           {"stacked_min", integer(s.stacked_min)},
                           {"ticks_per_row", integer(rows)},
                           {"row_size", s.auto_row ? str("auto") : integer(rows)},
                           {"show_summary", boolean(s.show_summary)},
                           {"spine", boolean(s.spine)},
                           {"dim_wicks", boolean(s.dim_wicks)},
                           {"imbalance", name(kFpImbalances, s.imbalance)},
                           {"footer", boolean(s.footer)},
                           {"developing", boolean(s.developing)},
                           {"show_poc", boolean(s.show_poc)},
                           {"box_size", str(kBoxSizes[s.box_fixed])},
                           {"box_scale", str(kBoxScales[s.box_bar])},
                           {"box_grow", str(kBoxGrows[s.box_centre])}});
}

Done read_tpo_settings(TpoSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("tpo must be an object");
  // Each member is checked on its own against fixed limits; none is compared with another. Absent
  // members keep what the copy took from `s`.
  TpoSettings n = s;
  QX_DOC_TRY(int_into(v, "period_min", 1, 65535, n.period_min));
  QX_DOC_TRY(int_into(v, "sessions", 1, 65535, n.sessions));
  QX_DOC_TRY(bool_into(v, "merge_sessions", n.merge_sessions));
  QX_DOC_TRY(int_into(v, "ib_periods", 1, 255, n.ib_periods));
  QX_DOC_TRY(int_into(v, "row_ticks", 1, 1000000, n.row_ticks));
  QX_DOC_TRY(int_into(v, "value_area_pct", 1, 100, n.value_area_pct));
  QX_DOC_TRY(parse_into(v, "display", parse_tpo_display, n.display));
  QX_DOC_TRY(bool_into(v, "developing", n.developing));
  QX_DOC_TRY(parse_into(v, "colors", parse_tpo_colors, n.colors));
  QX_DOC_TRY(parse_into(v, "cube_size", parse_cube_size, n.cube_size));
  QX_DOC_TRY(bool_into(v, "letters", n.letters));
  QX_DOC_TRY(bool_into(v, "show_poc", n.show_poc));
  QX_DOC_TRY(bool_into(v, "show_value_area", n.show_value_area));
  QX_DOC_TRY(bool_into(v, "show_ib", n.show_ib));
  QX_DOC_TRY(bool_into(v, "show_single_prints", n.show_single_prints));
  QX_DOC_TRY(bool_into(v, "show_poor", n.show_poor));
  QX_DOC_TRY(bool_into(v, "show_open_close", n.show_open_close));
  s = n;
  return {};
}

// The order below is the order in which members are written. The reader finds members by key and
// does not rely on it.
JsonValue tpo_settings_to_json(const TpoSettings& s) {
  return json_object_from({{"period_min", integer(s.period_min)},
                           {"sessions", integer(s.sessions)},
                           {"merge_sessions", boolean(s.merge_sessions)},
                           {"ib_periods", integer(s.ib_periods)},
                           {"row_ticks", integer(s.row_ticks)},
                           {"value_area_pct", integer(s.value_area_pct)},
                           {"display", str(kTpoDisplays[std::min<size_t>(s.display, 2)])},
                           {"developing", boolean(s.developing)},
                           {"colors", str(kTpoColors[std::min<size_t>(s.colors, 2)])},
                           {"letters", boolean(s.letters)},
                           {"cube_size", str(kCubeSizes[std::min<size_t>(s.cube_size, 2)])},
                           {"show_poc", boolean(s.show_poc)},
                           {"show_value_area", boolean(s.show_value_area)},
                           {"show_ib", boolean(s.show_ib)},
                           {"show_single_prints", boolean(s.show_single_prints)},
                           {"show_poor", boolean(s.show_poor)},
                           {"show_open_close", boolean(s.show_open_close)}});
}

// --- margins, candle colours, session profile -----------------------------------

Done read_margins(Margins& m, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("margins must be an object");
  // The copy also supplies the sides that are not in the object, so that the sum of left and right
  // can be checked when only one of them is sent.
  Margins n = m;
  for (auto [key, field] : {std::pair{"left", &n.left}, std::pair{"right", &n.right}, std::pair{"top", &n.top},
                            std::pair{"bottom", &n.bottom}}) {
    const JsonValue* x = json_object_get(v, key);
    if (!x) continue;
    auto d = json_number(*x);
    // The finite test is needed on its own: NaN is neither below 0 nor above 40, so the range test
    // that follows would let it through.
    if (!d || !std::isfinite(*d)) return std::unexpected("margins." + std::string(key) + " must be a number");
    if (*d < 0 || *d > 40) return std::unexpected("margins." + std::string(key) + " must be from 0 to 40 percent");
    *field = static_cast<float>(*d);
  }
  // A margin read above is at most 40, so two new sides reach 80 at most and pass. The test bites
  // when one side is kept from before: a kept right of 50 with a new left of 35 makes 85 and is
  // refused.
  if (n.left + n.right > 80.0f)
    return std::unexpected("margins.left and margins.right together must be at most 80 percent");
  m = n;
  return {};
}

JsonValue margins_to_json(const Margins& m) {
  return json_object_from_pairs4({"left", number_json(m.left)}, {"right", number_json(m.right)},
                                 {"top", number_json(m.top)}, {"bottom", number_json(m.bottom)});
}

Done read_candle_colors(CandleColors& c, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("colors must be an object");
  // Starts from default colours, not from `c`, so a read replaces the pair as a whole. An object
  // with only "up" puts "down" back to its default instead of keeping it.
  CandleColors n;
  for (auto [key, field] : {std::pair{"up", &n.up}, std::pair{"down", &n.down}}) {
    const JsonValue* x = json_object_get(v, key);
    if (!x || x->is_null()) continue;
    if (!x->is_string()) return std::unexpected("colors." + std::string(key) + " must be a color text or null");
    // Empty or blank text means no colour, just like null, and is caught before parse_color_hex
    // sees it.
    if (core::trim_ascii_white(x->s).empty()) continue;
    auto rgba = parse_color_hex(x->s);
    if (!rgba) return std::unexpected(rgba.error());
    *field = *rgba;
  }
  c = n;
  return {};
}

JsonValue candle_colors_to_json(const CandleColors& c) {
  return json_object_from_pairs2({"up", color_or_null(c.up)}, {"down", color_or_null(c.down)});
}

Done read_session_profile(SessionProfile& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("session_profile must be an object");
  // Unlike the candle colours, an absent member keeps its current value here, because the copy
  // starts from `s`.
  SessionProfile n = s;
  QX_DOC_TRY(int_into(v, "width_pct", 5, 100, n.width_pct));
  QX_DOC_TRY(bool_into(v, "poc", n.poc));
  QX_DOC_TRY(bool_into(v, "value_area", n.value_area));
  s = n;
  return {};
}

JsonValue session_profile_to_json(const SessionProfile& s) {
  return json_object_from({{"width_pct", integer(static_cast<int64_t>(s.width_pct))},
                           {"poc", boolean(s.poc)},
                           {"value_area", boolean(s.value_area)}});
}

// --- compare overlays -----------------------------------------------------------

bool operator==(const CompareOverlay& a, const CompareOverlay& b) {
  // Feeds are compared by instrument, venue and the characters of the symbol, together with the
  // overlay's own look. Two overlays of one instrument in different colours are not equal,
  // although read_compare_settings would refuse them in one list.
  return a.feed.instrument == b.feed.instrument && a.feed.venue == b.feed.venue &&
         a.feed.symbol.view() == b.feed.symbol.view() && a.color == b.color && a.mode == b.mode && a.side == b.side;
}

std::expected<std::vector<CompareOverlay>, Msg> read_compare_settings(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected("compare must be an array");
  // Checked before any entry is parsed, which also bounds the search for repeats further down.
  if (v.arr.size() > kMaxCompareOverlays)
    return std::unexpected("at most " + std::to_string(kMaxCompareOverlays) + " overlays");
  std::vector<CompareOverlay> list;
  for (const JsonValue& e : v.arr) {
    auto feed = core::parse_feed_ref(e);
    if (!feed) return std::unexpected(feed.error());
    CompareOverlay o;
    o.feed = *feed;
    // A mode that is absent or not a string leaves the default in place; only an unknown text is
    // refused. The side below follows the same rule.
    if (const JsonValue* m = json_object_get(e, "mode"); m && m->is_string()) {
      if (m->s == "percent")
        o.mode = 0;
      else if (m->s == "absolute")
        o.mode = 1;
      else
        return std::unexpected("compare mode " + quoted(m->s) + ": expected \"percent\" or \"absolute\"");
    }
    if (const JsonValue* s = json_object_get(e, "side"); s && s->is_string()) {
      if (s->s == "left")
        o.side = 0;
      else if (s->s == "right")
        o.side = 1;
      else
        return std::unexpected("compare side " + quoted(s->s) + ": expected \"left\" or \"right\"");
    }
    // Stricter than mode and side: absent and null leave the default colour, but any other value
    // that is not a string is refused.
    if (const JsonValue* c = json_object_get(e, "color"); c && !c->is_null()) {
      if (!c->is_string()) return std::unexpected("compare color must be a string or null");
      auto rgba = parse_color_hex(c->s);
      if (!rgba) return std::unexpected(rgba.error());
      o.color = *rgba;
    }
    // The instrument alone decides what counts as a repeat, so the same one with another mode,
    // side or colour is still refused. The list is refused as a whole rather than trimmed, unlike
    // repeated panes.
    for (const CompareOverlay& earlier : list)
      if (earlier.feed.instrument == o.feed.instrument)
        return std::unexpected("overlay " + std::to_string(o.feed.instrument) + " listed twice");
    list.push_back(o);
  }
  return list;
}

JsonValue compare_settings_to_json(const std::vector<CompareOverlay>& list) {
  JsonValue a = JsonValue::array();
  for (const CompareOverlay& o : list) {
    // The overlay's own members are appended to the feed's object, giving one flat object. The
    // reader depends on that: it takes the feed and the mode, side and colour from the same entry.
    JsonValue obj = core::feed_ref_to_json(o.feed);
    // Each name has a fallback: any mode other than 1 is written as "percent", and on the next
    // line any side other than 0 as "right". A colour of 0 is written as null.
    obj.obj.emplace_back("mode", str(o.mode == 1 ? "absolute" : "percent"));
    obj.obj.emplace_back("side", str(o.side == 0 ? "left" : "right"));
    obj.obj.emplace_back("color", o.color ? str(color_hex_text(o.color)) : JsonValue::null());
    a.arr.push_back(std::move(obj));
  }
  return a;
}

}  // namespace qx::sdk
