#pragma once
// What the iceberg card and a panel's settings body read from a panel's settings
// object and write back: the iceberg members with their bounds, the iceberg size
// in each panel's own quantity units, a chart's "latest:N" window, a DOM's
// "large_lot" size text and its centre choice, and the deep merge of patches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::shell {
struct SettingsStore;
}

namespace qx::app {

// Merges `source` into `target`: objects member by member (recursively), a missing member
// appended; anything else replaces the target.
void json_deep_merge(core::JsonValue& target, const core::JsonValue& source);

// A panel's iceberg settings ("show_iceberg" for a chart, "show_icebergs" for a DOM).
struct IcebergSettings {
  bool show = false;
  int64_t min_fills = 2;     // 1..1000
  int64_t min_qty = 0;       // quantity units of the panel's instrument, >= 0
  int64_t stay_ms = 120000;  // 1..86400 s
};
IcebergSettings read_iceberg_settings(std::string_view kind, const core::JsonValue& settings);
// Anything but the defaults, or a valid custom colour.
bool iceberg_differs(const IcebergSettings& s, const core::JsonValue& settings);
// The five members back to their defaults (the show switches stay).
core::JsonValue iceberg_reset_patch();
// Its two halves: which orders count (refills, size) and how they look (keep time, colours).
bool iceberg_counts_differ(const IcebergSettings& s);
bool iceberg_look_differs(const IcebergSettings& s, const core::JsonValue& settings);
core::JsonValue iceberg_counts_reset_patch();
core::JsonValue iceberg_look_reset_patch();
// "Minimum size" in one instrument's units: round(value × 10^qty_exp), at most 2^63 − 1,
// 0 for a value that is not a positive finite number.
int64_t iceberg_min_qty_units(double value, uint8_t qty_exp);
// The stored units as a size of the instrument.
double iceberg_min_qty_size(int64_t units, uint8_t qty_exp);

// A chart's "window" text "latest:N" (sign allowed); 200 for anything else.
int64_t chart_window_number(const core::JsonValue& settings);
std::string chart_window_text(int64_t n);

// A size typed for "large_lot" in units of 10^-qty_exp: sign, digits with at most one point,
// extra decimals only as zeros; none for anything else, an overflow or qty_exp above 18.
std::optional<int64_t> parse_large_lot(std::string_view text, uint8_t qty_exp);
// The units as the instrument's size, trailing zeros dropped ("1.5").
std::string format_large_lot(int64_t units, uint8_t qty_exp);

// A DOM's centre choice. "last" is on the last price; "manual" and "manual:<ticks>" mark no
// choice; anything else is the edge choice, whose value keeps the panel's own "band:N" and
// otherwise uses `band_pct` (the user's margin, `dom_edge_band`).
struct DomCenterChoice {
  std::string current;  // "last", the edge value, or empty for manual
  std::string edge;     // "band:<n>"
};
DomCenterChoice dom_center_choice(const core::JsonValue& settings, int64_t band_pct);
// The edge margin a DOM panel is switched to from another centring: the user's
// "dom.recenter_band_pct" (its default when not set; 20 when the value is not whole).
int64_t dom_edge_band(const shell::SettingsStore& settings);

}  // namespace qx::app
