#pragma once
// The DOM drawn on a chart, without drawing: its width choice and exact width, where it
// sits, its columns (one to eight different kinds of the seven a chart allows, else the
// default four) and the patches its two cards queue.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

// "narrow", "medium" or "wide" for a width within 0.5 px of 180, 220 or 340; else empty.
std::string_view orderbook_width_choice(double width);
// The width truncated toward zero, saturating; 0 for NaN.
int64_t orderbook_exact_width(double width);
// "right_edge" (also for anything unknown), "left_of_scale" or "before_columns".
std::string_view orderbook_placement(const core::JsonValue& settings);
// The column kinds shown, in order: the member's known names when they form a valid set, else
// bid_size, price, ask_size, volume.
std::vector<uint8_t> orderbook_column_set(const core::JsonValue& settings);
std::span<const uint8_t> orderbook_default_columns();
// A flip of one kind: taken out or appended; the set unchanged when the result is not valid.
std::vector<uint8_t> orderbook_toggle(const std::vector<uint8_t>& set, uint8_t kind);
// {"orderbook_columns": [names]}.
core::JsonValue orderbook_columns_patch(std::span<const uint8_t> set);
// The kinds a chart's DOM may show, in the card's order, with their titles and help.
struct OrderbookColumnRow {
  uint8_t kind;
  std::string_view title, help;
};
std::span<const OrderbookColumnRow> orderbook_column_rows();
// "DOM on the chart" offers its reset: inline, shown, and a width off 220 or a placement off the right edge.
bool dom_on_chart_changed(bool show, double width, std::string_view placement);

}  // namespace qx::app
