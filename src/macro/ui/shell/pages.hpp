#pragma once
// The fourteen pages of the Macro tab: their order, the ids kept in links and in the
// window state, the six texts of each page's intro and the rail's names and hints.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::macro_ui {

enum class MacroPage : uint8_t {
  Overview = 0,
  Sectors = 1,
  Quotes = 2,
  Options = 3,
  Regime = 4,
  Risk = 5,
  World = 6,
  Graph = 7,
  CalendarNews = 8,
  Pools = 9,
  Signals = 10,
  Lab = 11,
  Data = 12,
  Glossary = 13,
};
inline constexpr size_t kMacroPageCount = 14;

struct MacroPageTexts {
  std::string_view name, what, how_to_read, colours, source, limits;
};

// Every page in order.
const std::array<MacroPage, kMacroPageCount>& macro_pages();
// "overview" ... "glossary".
std::string_view macro_page_id(MacroPage p);
// The page whose id is exactly `id` (case-sensitive), or none.
std::optional<MacroPage> macro_page_from_id(std::string_view id);
const MacroPageTexts& macro_page_texts(MacroPage p);
// The rail's upper-case name and one-line description.
std::string_view macro_rail_name(MacroPage p);
std::string_view macro_rail_description(MacroPage p);
// "Alt+1" ... "Alt+9", "Alt+0" for Pools, "" for the pages after it.
std::string_view macro_page_hint(MacroPage p);
// Overview to Options keep the live quote worker alive.
bool macro_page_is_market(MacroPage p);
MacroPage macro_page_next(MacroPage p);
MacroPage macro_page_previous(MacroPage p);

}  // namespace qx::macro_ui
