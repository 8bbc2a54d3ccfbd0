// The price-scale menu: its items' texts with the commands' chords, which item is
// drawn selected for each mode and inverted flag, and the command a click writes.
#include <gtest/gtest.h>

#include "app/panel_menus/price_scale_menu.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"
#include "app/tests/user_keymap.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

TEST(PriceScaleMenu, ItemsShowTheirChordsAndTheSelectedModes) {
  const std::vector<shell::KeyBinding> builtin = shell::keymap_builtin();
  const auto items = price_scale_items("normal", false, builtin);
  const char* texts[] = {"Auto (fit to screen)    (Alt+A)", "Logarithmic    (Alt+L)",  "Percent    (Alt+P)",
                         "Indexed to 100    (Alt+Shift+P)", "Invert scale    (Alt+I)", "Reset chart view    (Alt+R)"};
  const char* commands[] = {"chart.scale_auto",    "chart.scale_log",    "chart.scale_percent",
                            "chart.scale_indexed", "chart.scale_invert", "chart.reset_view"};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, texts[i]);
    EXPECT_EQ(items[i].command, commands[i]);
    EXPECT_EQ(items[i].separator_before, i == 5);
  }
  struct Case {
    const char* mode;
    bool inverted;
    std::array<bool, 6> selected;
  };
  const Case cases[] = {
      {"normal", false, {false, false, false, false, false, false}},
      {"log", true, {false, true, false, false, true, false}},
      {"percent", false, {false, false, true, false, false, false}},
      {"indexed", true, {false, false, false, true, true, false}},
      {"auto", false, {false, false, false, false, false, false}},  // an unknown mode selects nothing
      {"", false, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const auto got = price_scale_items(c.mode, c.inverted, builtin);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].selected, c.selected[i]) << c.mode << " item " << i;
  }
  // A command the table does not know, or an empty one, shows its bare label.
  EXPECT_EQ(command_item_text("Anything", "chart.no_such", builtin), "Anything");
  EXPECT_EQ(command_item_text("Anything", "", builtin), "Anything");
}

// Each item names the chord that runs its command under the user's keymap.json: a default
// the user has given to another command, or removed, is not shown beside it.
TEST(PriceScaleMenu, ItemsNameTheChordsOfTheUsersKeyMap) {
  const auto keys = test::user_keymap(R"({"Alt+L": "chart.scale_percent", "Ctrl+Alt+Shift+L": "chart.scale_log",)"
                                      R"( "Alt+A": "chart.scale_auto", "Alt+I": "chart.scale_invert",)"
                                      R"( "Alt+0": "chart.reset_view", "Alt+R": "chart.reset_view"})");
  const char* texts[] = {
      "Auto (fit to screen)    (Alt+A)",    // kept as the table has it
      "Logarithmic    (Ctrl+Alt+Shift+L)",  // rebound
      "Percent    (Alt+L)",                 // given the logarithmic scale's default
      "Indexed to 100",                     // the map binds it nothing
      "Invert scale    (Alt+I)",
      "Reset chart view    (Alt+R)",  // its default, still bound, before a chord listed first
  };
  const auto items = price_scale_items("normal", false, keys);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].text, texts[i]) << i;
  // The drawn menu takes the map too, and an item without a chord still runs its command.
  test::MenuFrames f;
  std::optional<std::string> command;
  f.draw = [&] { price_scale_menu("normal", false, keys, command); };
  f.click("Indexed to 100", [] {});
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, "chart.scale_indexed");
}

TEST(PriceScaleMenu, AClickWritesItsCommand) {
  test::MenuFrames f;
  std::optional<std::string> command;
  f.draw = [&] { price_scale_menu("log", false, shell::keymap_builtin(), command); };
  const std::pair<const char*, const char*> cases[] = {
      {"Auto (fit to screen)", "chart.scale_auto"}, {"Logarithmic", "chart.scale_log"},
      {"Percent", "chart.scale_percent"},           {"Indexed to 100", "chart.scale_indexed"},
      {"Invert scale", "chart.scale_invert"},       {"Reset chart view", "chart.reset_view"},
  };
  for (const auto& [label, want] : cases) {
    command.reset();
    f.click(label, [] {});
    ASSERT_TRUE(command) << label;
    EXPECT_EQ(*command, want);
  }
  command.reset();
  f.idle();
  EXPECT_FALSE(command) << "nothing clicked, nothing written";
}

}  // namespace
}  // namespace qx::app
