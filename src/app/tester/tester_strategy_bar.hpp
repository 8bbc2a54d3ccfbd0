#pragma once
// The tester's strategy row, tab row and cost fields (drawn App side, ui/): each
// draws and returns what the user chose; the tester window carries it out.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/strategies/strategy_file.hpp"

namespace qx::app {

// "Strategy", the picker (330 wide: the chosen file's caption, else "pick one"),
// "Open..." (queues "tester.open_file") and "Properties..." (queues "tester.props";
// enabled only for a chosen file that is ready; its hover names the key `keys`, the tester's
// (chord text, command id), give "tester.properties"). Returns the path picked this frame.
std::optional<std::string> tester_strategy_bar(const std::vector<StrategyEntry>& entries,
                                               const std::optional<std::string>& chosen,
                                               std::span<const std::pair<std::string, std::string>> keys,
                                               std::vector<std::string>& commands);
// Every entry's caption, selected when it is the chosen one, clickable only when
// ready; a click puts its path in `picked` (the last click of a frame wins).
void tester_strategy_picker_list(const std::vector<StrategyEntry>& entries, const std::optional<std::string>& chosen,
                                 std::optional<std::string>& picked);
// "Card" (0), "Settings" (1), "Inputs" (2); true when the tab changed.
bool tester_tab_selector(uint8_t& tab);
bool tester_tab_button(uint8_t& tab, uint8_t value, const char* label);
// "commission per side" and "slippage (ticks)", 60 wide each, greyed and not
// editable unless `enabled`; the texts are kept as typed.
void tester_cost_fields(bool enabled, std::string& commission, std::string& slippage);

}  // namespace qx::app
