#pragma once
// The JSON form a chart saves for its tick trace settings ("tick_trace").
#include "core/json.hpp"
#include "scene/nav/tick_trace_settings.hpp"

namespace qx::scene {

// All sixteen members in their fixed order; colours as "#RRGGBBAA" or "" when unset.
core::JsonValue write_tick_trace_settings(const TickTraceSettings& s);

}  // namespace qx::scene
