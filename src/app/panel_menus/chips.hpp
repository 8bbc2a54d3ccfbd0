#pragma once
// The chips over a chart: four bar-length chips (1m, 5m, 15m, 1H) and the row of
// overlay and indicator chips (open an overlay's card, switch it off; hide, show
// or remove an indicator, open the chart's list). They change nothing: what was
// chosen comes back, and the caller turns it into an action applied at once.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

// RGBA8, red in the lowest byte (ImGui's order).
struct ChipColors {
  uint32_t text = 0xFFFFFFFF, muted = 0xFF999999, raised = 0xFF333333, border = 0xFF555555, accent = 0xFFFFAA33;
};

struct BarLengthChip {
  const char* label;
  const char* hover;
  int64_t seconds;
};
inline constexpr BarLengthChip kBarLengthChips[] = {
    {"1m", "One-minute candles", 60},
    {"5m", "Five-minute candles", 300},
    {"15m", "Fifteen-minute candles", 900},
    {"1H", "One-hour candles", 3600},
};

// Draws the four chips in a row at the cursor; the chip clicked, when one was.
std::optional<shell::BarType> bar_length_chips(const shell::BarType& current, const ChipColors& colors);

// One overlay that is on: the patch that switches it off, the popover kind of
// its settings card, its label.
struct OverlayChip {
  core::JsonValue off_patch;
  uint8_t card = 0;
  std::string label;
};

struct ChipsOut {
  std::optional<uint8_t> popover;        // an overlay's card to open
  std::optional<core::JsonValue> patch;  // a settings patch for the chart
  bool open_indicators = false;          // the chart's indicators window
};

// Draws the overlay chips, then one chip per indicator or, when they would take
// too much room on a chart `chart_width` px wide, one "Indicators ({})" chip.
void draw_chart_chips(const std::vector<OverlayChip>& overlays, const std::vector<core::JsonValue>& indicators,
                      float chart_width, const ChipColors& colors, ChipsOut& out);

}  // namespace qx::app
