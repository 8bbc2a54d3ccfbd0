#pragma once
// The drawing of the options chain window's body: the header row, heading, expiry row,
// summary, the two IV charts, the strike table, the payoff card and the recent and
// favourite contracts, and the small line chart they share. Takes only plain inputs, so
// the same code draws the window and the benchmarks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "app/chrome/ui_style.hpp"
#include "app/options/chain_view.hpp"
#include "app/options/contracts.hpp"

namespace qx::app {

// Theme colours (red in the lowest byte, as the toolkit packs them).
struct ChainColors {
  uint32_t text = 0xFFE2DCD8, weak = 0xFF908580, down = 0xFF5053EF, up = 0xFFA0C626, accent = 0xFFFF8D4C,
           gold = 0xFF49B9E9, chart_line = 0xFFFF8D4C, amber = 0xFF49B9E9, chart_fill = 0xFF231D1A;
};

// What the body asks of the window after drawing.
struct ChainRequests {
  std::optional<std::string> underlying;  // Load or Enter
  std::optional<std::string> open_contract;
  std::optional<std::string> favourite;
  bool again = false;  // the table is still settling: draw another frame at once
};

// The colours of a theme's palette.
ChainColors chain_colors_of(const ThemePalette& p);

void options_chain_body(OptionsChainState& s, const macro::ChainSnapshot* snap, const std::string* error,
                        const feed_schwab::SchwabStatus& status, const ContractLists& lists, const ChainColors& colors,
                        int64_t now_ms, ChainRequests& out);

// A 300 × 110 chart: title, the points joined in order, the y range, a marker at mark_x
// when mark_mode is 1 and it lies in the x range; "not enough data" below two points.
void paint_mini_line_chart(const char* title, std::span<const std::pair<double, double>> points, int mark_mode,
                           double mark_x, const ChainColors& colors);
// One line of text anchored at (x, y): h 0 left, 1 centre, 2 right; v 0 top, 1 centre,
// 2 bottom. Returns the rectangle it takes (min x, min y, max x, max y).
ImVec4 paint_text_aligned(ImDrawList* dl, ImVec2 at, int h, int v, std::string_view text, ImFont* font, float size,
                          uint32_t color);

}  // namespace qx::app
