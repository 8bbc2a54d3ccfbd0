// The heat settings object ("heat" of a chart's settings), 39 members written in
// this order: design (always 3), palette, contrast_auto, lo_pct, hi_pct, abs_lo,
// abs_hi, scale, gamma, dim, value, smoothing, size_cut, below ("hide" or "fade"),
// follow_price, keep_price, dots, bbo, step_by_column, overlay_opacity, volume,
// volume_stacked, volume_height, hist, hist_cumulative, hist_width, lots, lot_abs,
// lot_mult, dot_scale, dot_opacity, dot_labels, dot_min, mode, brightness, thickness,
// glow, chips, labels. Enumerations by name, flags as true or false, numbers as JSON
// numbers within inclusive ranges. An object without "design" that holds palette,
// contrast_auto, hist_width, dot_opacity and lot_mult was written before the current
// look existed and leaves the settings as they are; a "design" below 3 without "mode"
// derives the mode from the palette. A refused object changes nothing.
#include "sdk/docs/heat.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "sdk/docs/detail_read.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::sdk {

namespace {

using core::json_object_get;

// Each table lists its names in the declaration order of the matching enum in heat.hpp, because a
// name's index is cast straight to the enum and the writer indexes the table with the enum value.
// "bid_ask" sits at 3, which is HeatPalette::BidAsk. A new enumerator needs its name at the same
// position here.
constexpr std::string_view kPalettes[] = {"split", "thermal", "grayscale", "bid_ask", "color_blind"};
constexpr std::string_view kScales[] = {"linear", "sqrt", "log"};
constexpr std::string_view kHists[] = {"off", "bid", "ask", "both"};
constexpr std::string_view kLots[] = {"off", "absolute", "multiple"};
constexpr std::string_view kDotLabels[] = {"all", "big", "off"};

// A bound as plain decimal digits: "0.1", "5", "1000000000000".
std::string bound_text(double b) {
  // Fixed notation keeps a bound such as 1e12 as 1000000000000, where the default format would
  // pick the shorter 1e+12. The largest bound this file passes has 13 digits, well inside the 64
  // characters.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, b, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// An integer, or a float without a fraction inside the 64-bit range, that is below 3.
bool whole_number_below_3(const JsonValue& v) {
  // 2 and 2.0 both count, while 2.5, 3 and a text do not, so read_heat_settings derives no mode
  // for those.
  if (v.is_int()) return v.i < 3;
  if (!v.is_float() || !std::isfinite(v.f) || v.f != std::trunc(v.f)) return false;
  // The lower limit is exactly -2^63, the smallest 64-bit integer, so a whole float is judged by
  // the same range as an integer.
  return v.f >= -9223372036854775808.0 && v.f < 3;
}

// Binds one settings object so that read_heat_settings can name just a key and a target. It holds
// a reference, and text() hands out pointers into that object, so neither may outlive the
// document.
struct Reader {
  const JsonValue& o;

  // The inner optional separates absent from present: an absent member leaves `out` at the value
  // it already had, which is what lets a partial object change only what it names.
  std::expected<void, Msg> number(const char* key, double lo, double hi, double& out) const {
    auto d = heat_read_number(o, key, lo, hi);
    if (!d) return std::unexpected(d.error());
    if (*d) out = **d;
    return {};
  }

  std::expected<void, Msg> flag(const char* key, bool& out) const {
    auto b = heat_read_bool(o, key);
    if (!b) return std::unexpected(b.error());
    if (*b) out = **b;
    return {};
  }

  // A text member; none when absent, else "heat.<key> must be a string".
  std::expected<const std::string*, Msg> text(const char* key) const {
    const JsonValue* v = json_object_get(o, key);
    // A null pointer inside a successful result means absent, so callers test twice: first for the
    // error, then for the pointer.
    if (!v) return nullptr;
    if (!v->is_string()) return std::unexpected("heat." + std::string(key) + " must be a string");
    return &v->s;
  }
};

}  // namespace

std::expected<std::optional<double>, std::string> heat_read_number(const JsonValue& o, std::string_view key, double lo,
                                                                   double hi) {
  const JsonValue* v = json_object_get(o, key);
  if (!v) return std::nullopt;
  auto d = json_number(*v);
  if (!d) return std::unexpected("heat." + std::string(key) + " must be a number");
  // The finite test has to be there for NaN, which compares false against both bounds and would
  // otherwise pass as in range. Both bounds themselves are accepted.
  if (!std::isfinite(*d) || *d < lo || *d > hi)
    return std::unexpected("heat." + std::string(key) + " must be in " + bound_text(lo) + "..=" + bound_text(hi));
  return *d;
}

std::expected<std::optional<bool>, std::string> heat_read_bool(const JsonValue& o, std::string_view key) {
  const JsonValue* v = json_object_get(o, key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) return std::unexpected("heat." + std::string(key) + " must be true or false");
  return v->b;
}

std::expected<HeatScale, std::string> parse_heat_scale(std::string_view t) {
  // The cast relies on kScales following the order of HeatScale: "log" is found at 2, which is
  // HeatScale::Log.
  if (auto i = name_index(kScales, t)) return static_cast<HeatScale>(*i);
  return std::unexpected("unknown heat scale " + quoted(t) + " (linear, sqrt, log)");
}

std::expected<HeatHist, std::string> parse_heat_hist(std::string_view t) {
  if (auto i = name_index(kHists, t)) return static_cast<HeatHist>(*i);
  return std::unexpected("unknown order-book histogram " + quoted(t) + " (off, bid, ask, both)");
}

std::expected<HeatLots, std::string> parse_heat_lots(std::string_view t) {
  if (auto i = name_index(kLots, t)) return static_cast<HeatLots>(*i);
  return std::unexpected("unknown large-order mode " + quoted(t) + " (off, absolute, multiple)");
}

// Gives no message of its own, unlike the three parsers above. The caller answers an unknown name
// and a value that is not text with one and the same sentence.
std::optional<DotLabels> parse_dot_labels(std::string_view t) {
  if (auto i = name_index(kDotLabels, t)) return static_cast<DotLabels>(*i);
  return std::nullopt;
}

// Works on a copy: every member is checked and stored in `n`, and `s` is assigned only after the
// last check, so an early return at any point leaves the caller's record untouched. Order matters
// in two places: palette and size_cut must be read before the mode is derived from them, and the
// percent bounds are compared once both are in.
std::expected<void, std::string> read_heat_settings(HeatSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("heat must be an object");
  const JsonValue* design = json_object_get(v, "design");
  // Objects saved before the design member existed keep the current look.
  if (!design) {
    bool old = true;
    // All five members must be present for the object to count as old. If one is missing, the
    // object is read as a partial update instead.
    for (const char* k : {"palette", "contrast_auto", "hist_width", "dot_opacity", "lot_mult"})
      old = old && json_object_get(v, k);
    // Success without reading anything: the values of such an object are not even checked, so an
    // out-of-range number in it raises no error.
    if (old) return {};
  }
  const Reader r{v};
  // Starting from the current record rather than from defaults keeps members the object leaves
  // out, and also `extra`, which has no JSON form.
  HeatSettings n = s;
  {
    auto t = r.text("palette");
    if (!t) return std::unexpected(t.error());
    if (*t) {
      auto i = name_index(kPalettes, **t);
      if (!i) return std::unexpected("unknown heat palette " + quoted(**t));
      n.palette = static_cast<HeatPalette>(*i);
    }
  }
  QX_DOC_TRY(r.flag("contrast_auto", n.contrast_auto));
  QX_DOC_TRY(r.number("lo_pct", 0, 100, n.lo_pct));
  QX_DOC_TRY(r.number("hi_pct", 0, 100, n.hi_pct));
  QX_DOC_TRY(r.number("abs_lo", 0, 1e12, n.abs_lo));
  QX_DOC_TRY(r.number("abs_hi", 0, 1e12, n.abs_hi));
  {
    auto t = r.text("scale");
    if (!t) return std::unexpected(t.error());
    if (*t) {
      auto sc = parse_heat_scale(**t);
      if (!sc) return std::unexpected(sc.error());
      n.scale = *sc;
    }
  }
  QX_DOC_TRY(r.number("gamma", 0.1, 5, n.gamma));
  QX_DOC_TRY(r.number("dim", 0, 1, n.dim));
  // The type is tested together with the text, so a number or a flag here gets the same message as
  // an unknown word.
  if (const JsonValue* x = json_object_get(v, "value")) {
    if (x->is_string() && x->s == "max")
      n.value = HeatValue::Max;
    else if (x->is_string() && x->s == "last")
      n.value = HeatValue::Last;
    else
      return std::unexpected("heat.value must be \"max\" or \"last\"");
  }
  QX_DOC_TRY(r.number("smoothing", 0, 1, n.smoothing));
  QX_DOC_TRY(r.number("size_cut", 0, 1, n.size_cut));
  // The record holds a factor but the JSON holds a word: "hide" becomes 0 and "fade" becomes 0.3.
  // The writer only asks whether the factor is above 0, so another positive factor set elsewhere
  // is written as "fade" and reads back as 0.3.
  if (const JsonValue* x = json_object_get(v, "below")) {
    if (x->is_string() && x->s == "hide")
      n.below = 0.0;
    else if (x->is_string() && x->s == "fade")
      n.below = 0.3;
    else
      return std::unexpected("heat.below must be \"hide\" or \"fade\"");
  }
  QX_DOC_TRY(r.flag("follow_price", n.follow_price));
  QX_DOC_TRY(r.flag("keep_price", n.keep_price));
  QX_DOC_TRY(r.flag("dots", n.dots));
  QX_DOC_TRY(r.flag("bbo", n.bbo));
  QX_DOC_TRY(r.flag("step_by_column", n.step_by_column));
  QX_DOC_TRY(r.number("overlay_opacity", 0.05, 1, n.overlay_opacity));
  QX_DOC_TRY(r.flag("volume", n.volume));
  QX_DOC_TRY(r.flag("volume_stacked", n.volume_stacked));
  QX_DOC_TRY(r.number("volume_height", 10, 50, n.volume_height));
  {
    auto t = r.text("hist");
    if (!t) return std::unexpected(t.error());
    if (*t) {
      auto h = parse_heat_hist(**t);
      if (!h) return std::unexpected(h.error());
      n.hist = *h;
    }
  }
  QX_DOC_TRY(r.flag("hist_cumulative", n.hist_cumulative));
  QX_DOC_TRY(r.number("hist_width", 40, 400, n.hist_width));
  {
    auto t = r.text("lots");
    if (!t) return std::unexpected(t.error());
    if (*t) {
      auto l = parse_heat_lots(**t);
      if (!l) return std::unexpected(l.error());
      n.lots = *l;
    }
  }
  QX_DOC_TRY(r.number("lot_abs", 0, 1e9, n.lot_abs));
  QX_DOC_TRY(r.number("lot_mult", 1.1, 10000, n.lot_mult));
  QX_DOC_TRY(r.number("dot_scale", 0.25, 4, n.dot_scale));
  QX_DOC_TRY(r.number("dot_opacity", 0.1, 1, n.dot_opacity));
  if (const JsonValue* x = json_object_get(v, "dot_labels")) {
    // A value that is not a string is turned into an empty optional, so it falls into the same
    // refusal as an unknown name.
    auto d = x->is_string() ? parse_dot_labels(x->s) : std::nullopt;
    if (!d) return std::unexpected("heat.dot_labels must be \"all\", \"big\" or \"off\"");
    n.dot_labels = *d;
  }
  QX_DOC_TRY(r.number("dot_min", 0, 1e9, n.dot_min));
  // A "mode" member wins whatever "design" says. With neither member present, the mode in the
  // current record stays.
  if (const JsonValue* x = json_object_get(v, "mode")) {
    if (x->is_string() && x->s == "deep")
      n.mode = HeatMode::Deep;
    else if (x->is_string() && x->s == "classic")
      n.mode = HeatMode::Classic;
    else
      return std::unexpected("heat.mode must be \"deep\" or \"classic\"");
  } else if (design) {
    // Objects of earlier designs take the look their palette had then.
    if (whole_number_below_3(*design)) {
      // n.palette already reflects this object's palette, or the record's own when the object
      // names none. So {"design": 2, "palette": "thermal"} gives Classic, while {"design": 2} on a
      // Split record gives Deep.
      if (n.palette != HeatPalette::Split) {
        n.mode = HeatMode::Classic;
      } else {
        n.mode = HeatMode::Deep;
        const JsonValue* cut = json_object_get(v, "size_cut");
        auto c = cut ? json_number(*cut) : std::nullopt;
        // The deep look derived here gets a cut of 0.4 when the object names none or names 0. A
        // positive one such as 0.2, already stored above, is kept. A size_cut that is not a number
        // was refused earlier and cannot reach this point.
        if (!c || !(*c > 0)) n.size_cut = 0.4;
      }
    }
  }
  QX_DOC_TRY(r.number("brightness", 0.3, 2, n.brightness));
  QX_DOC_TRY(r.number("thickness", 0.5, 2, n.thickness));
  QX_DOC_TRY(r.number("glow", 0, 2, n.glow));
  QX_DOC_TRY(r.flag("chips", n.chips));
  QX_DOC_TRY(r.flag("labels", n.labels));
  // Compares the merged values, not just those in the object: {"hi_pct": 20} on a record whose
  // lo_pct is 25 is refused although 20 is within its own range. Equal bounds are refused too.
  if (!(n.lo_pct < n.hi_pct)) return std::unexpected("heat.hi_pct must be above heat.lo_pct");
  s = n;
  return {};
}

// Writes the full record, so reading the result does not depend on what the target held, apart
// from `extra`. Since "design" is 3 and "mode" is always written, neither the old-object shortcut
// nor the mode derivation applies when it is read back.
JsonValue write_heat_settings(const HeatSettings& s) {
  const auto str = [](std::string_view t) { return core::json_string_value(t); };
  const auto num = [](double d) { return JsonValue::floating(d); };
  const auto b = [](bool x) { return JsonValue::boolean(x); };
  const auto name = [&](std::span<const std::string_view> names, auto e) {
    // An enum value past the end of its table is held to the last name instead of reading outside
    // the array.
    return str(names[std::min<size_t>(static_cast<size_t>(e), names.size() - 1)]);
  };
  return json_object_from({
      {"design", JsonValue::integer(3)},
      {"palette", name(kPalettes, s.palette)},
      {"contrast_auto", b(s.contrast_auto)},
      {"lo_pct", num(s.lo_pct)},
      {"hi_pct", num(s.hi_pct)},
      {"abs_lo", num(s.abs_lo)},
      {"abs_hi", num(s.abs_hi)},
      {"scale", name(kScales, s.scale)},
      {"gamma", num(s.gamma)},
      {"dim", num(s.dim)},
      {"value", str(s.value == HeatValue::Last ? "last" : "max")},
      {"smoothing", num(s.smoothing)},
      {"size_cut", num(s.size_cut)},
      {"below", str(s.below > 0 ? "fade" : "hide")},
      {"follow_price", b(s.follow_price)},
      {"keep_price", b(s.keep_price)},
      {"dots", b(s.dots)},
      {"bbo", b(s.bbo)},
      {"step_by_column", b(s.step_by_column)},
      {"overlay_opacity", num(s.overlay_opacity)},
      {"volume", b(s.volume)},
      {"volume_stacked", b(s.volume_stacked)},
      {"volume_height", num(s.volume_height)},
      {"hist", name(kHists, s.hist)},
      {"hist_cumulative", b(s.hist_cumulative)},
      {"hist_width", num(s.hist_width)},
      {"lots", name(kLots, s.lots)},
      {"lot_abs", num(s.lot_abs)},
      {"lot_mult", num(s.lot_mult)},
      {"dot_scale", num(s.dot_scale)},
      {"dot_opacity", num(s.dot_opacity)},
      {"dot_labels", name(kDotLabels, s.dot_labels)},
      {"dot_min", num(s.dot_min)},
      {"mode", str(s.mode == HeatMode::Classic ? "classic" : "deep")},
      {"brightness", num(s.brightness)},
      {"thickness", num(s.thickness)},
      {"glow", num(s.glow)},
      {"chips", b(s.chips)},
      {"labels", b(s.labels)},
  });
}

}  // namespace qx::sdk
