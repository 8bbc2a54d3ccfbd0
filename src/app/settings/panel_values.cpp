/*
 * Reads a panel's settings JSON into bounded values and turns edits back into patch objects or
 * setting texts. The readers look members up through `member`, so a missing member or one of the
 * wrong type leaves a default in place. The defaults in `IcebergSettings`, the "differs" tests and
 * the reset patches hold the same numbers and have to change together. The number parsers collect
 * digits unsigned and check the range before they convert to a signed value.
 */
#include "app/settings/panel_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/settings/row_model.hpp"
#include "core/num.hpp"
#include "core/utf8.hpp"
#include "shell/settings.hpp"

namespace qx::app {

using core::JsonValue;

void json_deep_merge(JsonValue& target, const JsonValue& source) {
  // Null is a value like any other here: a null source replaces the target and deletes nothing. An
  // empty source object leaves an object target unchanged.
  if (!target.is_object() || !source.is_object()) {
    target = source;
    return;
  }
  for (const core::JsonMember& m : source.obj) {
    if (JsonValue* t = core::json_object_get(target, m.key))
      json_deep_merge(*t, m.value);
    else
      target.obj.emplace_back(m.key, m.value);
  }
}

namespace {

const JsonValue* member(const JsonValue& s, std::string_view key) {
  return s.is_object() ? core::json_object_get(s, key) : nullptr;
}

std::optional<int64_t> whole_member(const JsonValue& s, std::string_view key) {
  const JsonValue* v = member(s, key);
  return v ? json_whole(*v) : std::nullopt;
}

bool valid_color_member(const JsonValue& s, std::string_view key) {
  const JsonValue* v = member(s, key);
  return v && v->is_string() && parse_hex_color(v->s);
}

}  // namespace

IcebergSettings read_iceberg_settings(std::string_view kind, const JsonValue& settings) {
  IcebergSettings out;
  // Every kind other than "chart" reads "show_icebergs". A member that is not a bool leaves the
  // switch off.
  if (const JsonValue* v = member(settings, kind == "chart" ? "show_iceberg" : "show_icebergs"); v && v->is_bool())
    out.show = v->b;
  // Out-of-range numbers are pulled to the nearest bound, not dropped: 0 becomes 1 and 5000
  // becomes 1000.
  if (auto n = whole_member(settings, "iceberg_min_fills")) out.min_fills = std::clamp<int64_t>(*n, 1, 1000);
  if (auto n = whole_member(settings, "iceberg_min_qty")) out.min_qty = std::max<int64_t>(*n, 0);
  // Stored in seconds, kept in milliseconds. Clamping comes before the multiplication, so a huge
  // stored number cannot overflow it.
  if (auto n = whole_member(settings, "iceberg_stay_s")) out.stay_ms = std::clamp<int64_t>(*n, 1, 86400) * 1000;
  return out;
}

bool iceberg_counts_differ(const IcebergSettings& s) {
  return s.min_fills != 2 || s.min_qty != 0;
}

bool iceberg_look_differs(const IcebergSettings& s, const JsonValue& settings) {
  // The colours come from the JSON because `IcebergSettings` does not carry them. A text that does
  // not parse as a colour counts as no custom colour.
  return s.stay_ms != 120000 || valid_color_member(settings, "iceberg_color_buy") ||
         valid_color_member(settings, "iceberg_color_sell");
}

bool iceberg_differs(const IcebergSettings& s, const JsonValue& settings) {
  return iceberg_counts_differ(s) || iceberg_look_differs(s, settings);
}

JsonValue iceberg_counts_reset_patch() {
  JsonValue counts = JsonValue::object();
  counts.obj.emplace_back("iceberg_min_fills", JsonValue::integer(2));
  counts.obj.emplace_back("iceberg_min_qty", JsonValue::integer(0));
  return counts;
}

JsonValue iceberg_look_reset_patch() {
  JsonValue look = JsonValue::object();
  // In seconds: 120 reads back as the default `stay_ms` of 120000.
  look.obj.emplace_back("iceberg_stay_s", JsonValue::integer(120));
  look.obj.emplace_back("iceberg_color_buy", JsonValue::string(""));
  look.obj.emplace_back("iceberg_color_sell", JsonValue::string(""));
  return look;
}

JsonValue iceberg_reset_patch() {
  JsonValue counts = iceberg_counts_reset_patch();
  // The two halves share no key, so the merge just appends the look members after the counts.
  json_deep_merge(counts, iceberg_look_reset_patch());
  return counts;
}

int64_t iceberg_min_qty_units(double value, uint8_t qty_exp) {
  if (!std::isfinite(value) || value <= 0) return 0;
  // Halves round away from zero: 0.25 at qty_exp 1 is 2.5 units and gives 3, while at qty_exp 0 it
  // gives 0.
  const double units = std::round(value * std::pow(10.0, qty_exp));
  // The literal is 2^63, the first double too large for int64_t. Converting it or anything above,
  // infinity included, would be undefined, so those values stop here.
  if (units >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return int64_t(units);
}

double iceberg_min_qty_size(int64_t units, uint8_t qty_exp) {
  // Above 2^53 units a double can no longer hold every whole number, so the size may be slightly
  // rounded.
  return double(units) / std::pow(10.0, qty_exp);
}

int64_t chart_window_number(const JsonValue& settings) {
  constexpr int64_t kFallback = 200;
  const JsonValue* v = member(settings, "window");
  // 7 is the length of "latest:". Nothing is trimmed, so "latest: 50" falls back to 200 at the
  // blank.
  if (!v || !v->is_string() || v->s.size() < 7 || !v->s.starts_with("latest:")) return kFallback;
  std::string_view t = std::string_view(v->s).substr(7);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // Catches a bare "latest:" and a sign without digits.
  if (t.empty()) return kFallback;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return kFallback;
    // Keeps the next step inside 64 bits. The largest n let through can still end just above 2^63,
    // which the signed range check after the loop catches.
    if (n > (uint64_t(1) << 63) / 10) return kFallback;
    n = n * 10 + uint64_t(c - '0');
  }
  if (negative ? n > (uint64_t(1) << 63) : n > uint64_t(std::numeric_limits<int64_t>::max())) return kFallback;
  // Negating while unsigned lets a magnitude of 2^63 become the lowest int64_t without signed
  // overflow.
  return negative ? int64_t(0 - n) : int64_t(n);
}

std::string chart_window_text(int64_t n) {
  return "latest:" + std::to_string(n);
}

std::optional<int64_t> parse_large_lot(std::string_view t, uint8_t qty_exp) {
  // 10^18 is the largest power of ten an int64_t holds; at 19 decimals even a size of 1 would not
  // fit.
  if (qty_exp > 18) return std::nullopt;
  // White space of any kind around the number, as the full-width space an input method adds.
  t = core::trim_unicode_white(t);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  uint64_t acc = 0;
  unsigned decimals = 0, digits = 0;
  bool point = false;
  for (char c : t) {
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    ++digits;
    // Once qty_exp decimals are taken, further zeros are skipped without scaling. At qty_exp 2,
    // "1.500" gives 150 and "1.505" is refused.
    if (point && decimals == qty_exp) {
      if (c != '0') return std::nullopt;  // finer than the instrument's unit
      continue;
    }
    // Exact test that acc × 10 plus the digit still fits 64 bits, made before the multiplication
    // because unsigned overflow would wrap silently.
    if (acc > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) return std::nullopt;
    acc = acc * 10 + uint64_t(c - '0');
    if (point) ++decimals;
  }
  // Digits on either side of the point count, so ".5" and "5." pass, while a lone sign or point
  // does not.
  if (digits == 0) return std::nullopt;
  // Fills up the decimals that were not typed: "1.5" at qty_exp 3 arrives as 15 with one decimal
  // and leaves as 1500.
  for (unsigned i = decimals; i < qty_exp; ++i) {
    if (acc > std::numeric_limits<uint64_t>::max() / 10) return std::nullopt;
    acc *= 10;
  }
  if (negative) {
    if (acc > (uint64_t(1) << 63)) return std::nullopt;
    return int64_t(0 - acc);
  }
  if (acc > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return int64_t(acc);
}

std::string format_large_lot(int64_t units, uint8_t qty_exp) {
  return core::fixed_to_string_trimmed(units, qty_exp);
}

DomCenterChoice dom_center_choice(const JsonValue& settings, int64_t band_pct) {
  DomCenterChoice out;
  // Set for every outcome, so the edge choice has a value to offer even while "last" or manual is
  // current.
  out.edge = "band:" + std::to_string(band_pct);
  const JsonValue* v = member(settings, "center");
  const std::string text = v && v->is_string() ? v->s : std::string();
  if (text == "last") {
    out.current = "last";
  } else if (text == "manual" || text.starts_with("manual:")) {
    out.current.clear();
  } else {
    // Needs at least one character after "band:", but does not check that it is a number. A
    // missing or non-text "center" also lands in this branch and gets the `band_pct` edge.
    if (text.starts_with("band:") && text.size() > 5) out.edge = text;
    out.current = out.edge;
  }
  return out;
}

int64_t dom_edge_band(const shell::SettingsStore& settings) {
  const std::optional<JsonValue> v = shell::settings_get_value(settings, "dom.recenter_band_pct");
  if (!v) return 20;
  if (v->is_int()) return v->i;
  // The 9.2e18 limit lies just below 2^63, so the conversion to int64_t stays in range.
  if (v->is_number() && std::isfinite(v->f) && v->f == std::trunc(v->f) && std::abs(v->f) <= 9.2e18)
    return int64_t(v->f);
  return 20;
}

}  // namespace qx::app
