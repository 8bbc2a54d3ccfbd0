// The market panel factories: each kind builds its panel or says why not.
#include <gtest/gtest.h>

#include "sdk/host/panel.hpp"
#include "sdk/panels/factories.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

using test::json;

// Runs the same contract over each factory: a good object builds, its written settings read back
// the same, and a wrong JSON type is refused with a fixed message.
TEST(PanelFactories, EachKindBuildsItsPanelOrGivesTheReadersMessage) {
  struct Case {
    PanelMade (*make)(const core::JsonValue&);
    const char* kind;
    const char* good;
    const char* refused;
  };
  const Case cases[] = {
      {make_dom_panel, "dom", R"({"instrument":3})", "DOM settings must be an object"},
      {make_tape_panel, "tape", R"({"instruments":[3]})", "tape settings must be an object"},
      {make_watchlist_panel, "watchlist", R"({"instruments":[3]})", "watchlist settings must be an object"}};
  for (const Case& c : cases) {
    PanelMade p = c.make(json(c.good));
    // ASSERT stops the test here, because the lines below dereference the panel.
    ASSERT_TRUE(p.has_value()) << c.kind << ": " << p.error();
    ASSERT_NE(*p, nullptr);
    EXPECT_EQ((*p)->kind(), c.kind);
    EXPECT_EQ((*p)->data_source().instruments, std::vector<uint32_t>{3});
    // The panel writes a settings object its own factory reads back unchanged.
    PanelMade again = c.make((*p)->settings_to_json());
    ASSERT_TRUE(again.has_value()) << again.error();
    // Compared as text, so a field lost or altered in the round trip shows up.
    EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), core::json_to_string((*p)->settings_to_json()));
    // An array is valid JSON but not an object, so it is the settings reader that refuses it.
    PanelMade bad = c.make(json("[1]"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), c.refused);
  }
  // An empty object has the right type but fails on its content.
  EXPECT_EQ(make_tape_panel(json("{}")).error(), "a tape needs at least one instrument");
}

}  // namespace
}  // namespace qx::sdk
