#pragma once
// A readable text form of a scene's visible primitives, compared with golden
// files under tests/golden (QX_UPDATE_GOLDEN=1 rewrites them).
#include <string>

#include <vector>

#include "scene/candle/candle_chart.hpp"
#include "scene/scene.hpp"

namespace qx::scene::testing {

std::string scene_dump(const PanelScene& s);
// Compares the dump with golden/<name>.txt; returns an empty string or the first difference.
std::string golden_compare(const std::string& name, const std::string& dump);
// Path of a file in this tests folder.
std::string test_file(const std::string& name);

// The text a slot shows now.
std::string text_of(const PanelScene& s, uint32_t slot);
// A chart state of the given size, bar spacing and scroll offset, sub-panes 100 px at scale 1.
CandleChartState candle_state(float w, float h, double spacing, double offset);
// An instrument with two price decimals, and the first built-in theme's chart style.
core::Instrument cents_instrument();
ChartStyle first_theme_style();
// Ready input over the bars, the data clock stopped at the last bar's end.
CandleChartInput candle_ready(const std::vector<CandleBar>& bars);

}  // namespace qx::scene::testing
