// The configuration of a panel the user adds, by kind.
#include "app/panels/new_panel.hpp"

#include <gtest/gtest.h>

namespace qx::app {
namespace {

// Builds a layout of `instruments` Binance markets (S0USDT, S1USDT, ...) and one DOM panel, id 4,
// on instrument 3. The panel is there even with a count of 0, when that number has no entry in the
// table.
shell::DockLayout layout_with(size_t instruments) {
  shell::DockLayout l;
  for (size_t i = 0; i < instruments; ++i) {
    shell::InstrumentRef r;
    r.venue = core::VenueCode::Binance;
    r.symbol = *core::symbol_from_text("S" + std::to_string(i) + "USDT");
    l.instruments.push_back(r);
  }
  shell::DockPanel p;
  p.id = 4;
  p.kind = "dom";
  core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(3));
  l.root = shell::DockNode::tabs({p}, 4);
  return l;
}

TEST(NewPanel, ConfigurationByKind) {
  const shell::DockLayout l = layout_with(5);
  struct Case {
    const char* kind;
    std::optional<uint64_t> focused;
    bool heat;
    const char* settings;
  } cases[] = {
      {"chart", std::nullopt, false,
       R"({"instrument":1,"bars":{"time":60},"delta_scopes":["current_bar","session"],"delta_columns":["total"]})"},
      {"chart", 4, true,
       R"({"instrument":3,"bars":{"time":60},"delta_scopes":["current_bar","session"],"delta_columns":["total"],"show_heat":true})"},
      {"tape", 4, false, R"({"instrument":3})"},
      {"watchlist", 4, false, R"({"instruments":[1,2,3,4,5]})"},
      {"orders", 4, false, R"({})"},
      {"something_new", std::nullopt, false, R"({"instrument":1})"},
  };
  for (const auto& c : cases) {
    // With panel 4 focused, a new chart or tape takes over its instrument 3; with nothing focused
    // it gets instrument 1.
    const shell::DockPanel p = new_panel_for_kind(l, c.focused, c.kind, c.heat);
    EXPECT_EQ(p.kind, c.kind);
    // One above the only id in use, 4.
    EXPECT_EQ(p.id, 5u);
    EXPECT_FALSE(p.link);
    // Compared as text, so the order of the members counts too.
    EXPECT_EQ(core::json_to_string(p.settings), c.settings) << c.kind;
  }
  // An empty table still gives the member, as an empty list.
  EXPECT_EQ(core::json_to_string(new_panel_for_kind(layout_with(0), std::nullopt, "watchlist", false).settings),
            R"({"instruments":[]})");
  // For a DOM only the member's presence is checked, not its value.
  EXPECT_TRUE(core::json_object_get(new_panel_for_kind(l, std::nullopt, "dom", false).settings, "instrument"));
}

}  // namespace
}  // namespace qx::app
