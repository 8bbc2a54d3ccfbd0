// The scripted input commands' list readers and the chart filter.
#include "app/commands/command_helpers.hpp"

#include <gtest/gtest.h>

namespace qx::app {
namespace {

// Items that don't read as numbers, empty ones included, are dropped without ending the list, so
// "10, x, 20.5" still yields 20.5. ModifierFlags is ordered alt, ctrl, shift; an unknown name such
// as "meta" sets no flag.
TEST(CommandHelpers, NumberAndModifierLists) {
  EXPECT_EQ(parse_number_list("10, x, 20.5"), (std::vector<float>{10, 20.5f}));
  EXPECT_EQ(parse_number_list(" -3 ,,4e1"), (std::vector<float>{-3, 40}));
  EXPECT_TRUE(parse_number_list("").empty());
  EXPECT_EQ(parse_modifier_list("Ctrl+Shift"), (ModifierFlags{false, true, true}));
  EXPECT_EQ(parse_modifier_list("alt;meta"), (ModifierFlags{true, false, false}));
  EXPECT_EQ(parse_modifier_list(" ALT , ctrl "), (ModifierFlags{true, true, false}));
}

// Panels are picked by kind and keep their input order, so panels 2 and 4 remain.
TEST(CommandHelpers, SymbolsAndCharts) {
  EXPECT_EQ(symbol_to_string(*core::symbol_from_text("BTC-PERP")), "BTC-PERP");
  EXPECT_EQ(chart_panel_ids({{1, "dom"}, {2, "chart"}, {3, "tape"}, {4, "chart"}}), (std::vector<uint64_t>{2, 4}));
}

}  // namespace
}  // namespace qx::app
