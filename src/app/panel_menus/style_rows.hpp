#pragma once
// The candle style rows of a chart's strip (what a line follows, baseline and
// line-break numbers, colouring by buyers or sellers, panes under the chart, bar
// statistics) and its profile rows (which volume profiles are drawn, a profile
// started from a clicked candle, the profile columns). Every change is a queued
// settings patch for the panel or the candle-pick action.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

struct StyleRowInputs {
  std::string_view style;   // the candle style
  std::string_view source;  // "style"."source"
  int64_t baseline_pct = 50, line_break = 3;
  bool color_by_delta = false, stats = false;
  std::span<const std::string> panes;
};

// {"style": {key: value}} for the panel.
void queue_style_patch(uint64_t panel, std::string_view key, core::JsonValue value, std::vector<UiAction>& queue);
// The seven line sources, and the pane table's keys and labels in menu order.
std::span<const std::string_view> line_source_choices();
struct KeyLabel {
  std::string_view key, label, tip;
};
std::span<const KeyLabel> pane_choices();
std::span<const KeyLabel> profile_choices();
std::span<const KeyLabel> profile_column_choices();

// The list without `key`; when it was not there and fewer than `limit` remain, with it appended.
std::vector<std::string> toggled_list(std::span<const std::string> list, std::string_view key, size_t limit);
// At least 9 characters beginning "anchored:".
bool is_anchored_profile(std::string_view entry);
// "delta", then the table's columns in order: the clicked one when it was off, the others when on.
std::vector<std::string> toggled_columns(std::span<const std::string> columns, std::string_view key);

// The "Panes" menu's contents inside the open menu; true when a click queued a patch
// (the menu then closes).
bool pane_menu(uint64_t panel, std::span<const std::string> panes, std::vector<UiAction>& queue);
void candle_style_rows(uint64_t panel, const StyleRowInputs& in, std::vector<UiAction>& queue);
// `picking`: the App's candle pick is armed for this panel.
void profile_rows(uint64_t panel, std::span<const std::string> profiles, std::span<const std::string> columns,
                  bool picking, std::vector<UiAction>& queue);

}  // namespace qx::app
