#pragma once
// A panel's effective configuration: what a live panel reads, derived from its
// layout leaf. The layout keeps instruments as 1-based indexes into its
// instrument table, lets a linked panel take instrument and bar type from its
// link group and still carries older key spellings; the panel gets feed
// references that name venue and symbol, the resolved bar type and the
// current profile names. The stored leaf is never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::bars {
struct BarType;
}  // namespace qx::bars

namespace qx::shell {
struct DockLayout;
struct DockPanel;
struct InstrumentRef;
}  // namespace qx::shell

namespace qx::app {

// The effective configuration of one leaf of `layout`; never fails (what does not resolve is left out).
core::JsonValue panel_config_from_layout(const shell::DockLayout& layout, const shell::DockPanel& panel);

// Whether a chart's stored "builder" is already applied: `bars` is of the kind the preset
// picks (tick bars of 1 for "tick1"). A chart turns the preset into its bar type once;
// kept beside the bar type it made, the preset would be sized again, from no prices, at
// every start. The stored bar type is the chart's.
bool chart_builder_applied(const core::JsonValue& settings, const bars::BarType& bars);

// The current profile name of one older "delta_scopes" element, or none when it is not a usable scope.
std::optional<std::string> migrate_delta_scope_name(std::string_view text);
// The migrated names of every string element, in order.
std::vector<core::JsonValue> migrate_delta_scopes(const std::vector<core::JsonValue>& elements);

// The per-instrument key of table entry `index` (1-based): venue name and symbol joined; none for 0 or past the end.
std::optional<std::string> layout_instrument_key(const std::vector<shell::InstrumentRef>& table, uint64_t index);

}  // namespace qx::app
