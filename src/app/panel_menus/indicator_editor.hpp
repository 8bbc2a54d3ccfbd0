#pragma once
// The body of a chart's "Indicators" window: find catalogue indicators by typed
// words, add one ("Add", at most 10 per chart), remove one, and change its
// numbers by dragging or typing. It never changes the chart: each change is one
// settings patch {"indicators": <the whole new array>} queued for the panel, and
// the caller applies the queue after the window, in order (the last one wins).
#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

// The window's id text, before the panel id.
inline constexpr const char* kIndicatorsWindowId = "indicators-window";

// Draws into the current ImGui window. `search` is the caller's, kept between
// frames; `list` this frame's copy of the chart's "indicators".
void indicator_list_editor(std::string& search, const std::vector<core::JsonValue>& list,
                           std::vector<UiAction>& actions, uint64_t panel);

}  // namespace qx::app
