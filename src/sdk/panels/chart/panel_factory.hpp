#pragma once
// Making a chart panel, for code that holds panels only through the panel
// interface (the application's panel host) and so need not see the chart.
#include <expected>
#include <memory>
#include <string>

#include "core/json.hpp"

namespace qx::sdk {

class Panel;
class IndicatorMaker;

// A chart panel (kind "chart") with its stored settings applied; the
// document's message when they are refused.
std::expected<std::unique_ptr<Panel>, std::string> chart_panel_from_settings(
    const core::JsonValue& settings, const IndicatorMaker* indicators = nullptr);

}  // namespace qx::sdk
