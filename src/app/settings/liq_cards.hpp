#pragma once
// The liquidation map and tick trace cards without drawing: the settings a chart
// shows (its "liq" or "tick_trace" over the defaults), whether a card differs, and
// the resets, which leave the on/off state as it is.
#include "core/json.hpp"
#include "scene/nav/liq_settings.hpp"

namespace qx::app {

// The chart's "liq" read over the defaults; the defaults when absent or refused.
scene::LiqSettings liq_card_settings(const core::JsonValue& settings);
// Unless the palette is aurora, the intensity within 1e-6 of 0.55 and top levels, smoothing and profile on.
bool liq_look_changed(const scene::LiqSettings& s);
// {"liq": twelve members back to their defaults}; no "on".
core::JsonValue liq_look_reset_patch();
// {"liq": {key: value}}.
core::JsonValue liq_patch(std::string_view key, core::JsonValue value);

}  // namespace qx::app

#include "scene/nav/tick_trace_settings.hpp"

namespace qx::app {

// The chart's "tick_trace" read over the defaults; the defaults when absent or refused.
scene::TickTraceSettings tick_trace_card_settings(const core::JsonValue& settings);
// Only while the trace is on: any other value unlike the defaults (a set colour counts).
bool tick_trace_changed(const scene::TickTraceSettings& s);
// {"tick_trace": the defaults without "on"}: the trace stays on or off as it was.
core::JsonValue tick_trace_reset_patch();

}  // namespace qx::app
