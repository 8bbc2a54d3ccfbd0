#pragma once
// Small helpers the command dispatcher and the dialogs share: the list readers of the
// scripted input commands, a symbol's text and the charts among panels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"

namespace qx::app {

// The numbers of a text split at ',' (each item trimmed); items that are not numbers are skipped.
std::vector<float> parse_number_list(std::string_view text);

struct ModifierFlags {
  bool alt = false, ctrl = false, shift = false;
  friend bool operator==(const ModifierFlags&, const ModifierFlags&) = default;
};
// "alt", "ctrl" and "shift" among the items split at ',', '+' and ';' (trimmed, any case).
ModifierFlags parse_modifier_list(std::string_view text);

// The symbol's text.
std::string symbol_to_string(const core::Symbol& s);

// The ids of the panels of kind "chart", in order.
struct PanelKindRef {
  uint64_t id = 0;
  std::string_view kind;
};
std::vector<uint64_t> chart_panel_ids(const std::vector<PanelKindRef>& panels);

}  // namespace qx::app
