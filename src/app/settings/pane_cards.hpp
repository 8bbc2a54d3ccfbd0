#pragma once
// The pane cards without drawing: the eight pane kinds under a chart with their
// labels, and the "panes" lists the switches and "Remove this pane" queue (at most
// four panes; names the cards do not know stay where they are).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

struct PaneKindInfo {
  std::string_view name;
  std::string_view label;
};
std::span<const PaneKindInfo> pane_kinds();
// The card title of a pane: its kind's label, else "Pane " and the 1-based index.
std::string pane_card_title(const std::optional<std::string>& kind, uint64_t index);
// The texts of the chart's "panes" array, in order.
std::vector<std::string> pane_list(const core::JsonValue& settings);
// The list after a kind's switch: every copy taken out, and appended when switched on while
// at most three remain.
std::vector<std::string> pane_toggle_list(const std::vector<std::string>& list, std::string_view kind, bool on);
// The list without every copy of the name.
std::vector<std::string> pane_remove_list(const std::vector<std::string>& list, std::string_view name);
// {"panes": [...]}.
core::JsonValue panes_patch(const std::vector<std::string>& list);
// "Remove this pane" of the acceptance pane: the chart's "panes" without every "acceptance" (other
// elements copied as they are); where none was listed, "acceptance" is added while at most three remain.
core::JsonValue acceptance_remove_patch(const core::JsonValue& settings);

}  // namespace qx::app
