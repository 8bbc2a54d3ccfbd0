// Card buttons that come up under a resting pointer (the cards just drawn, a row that moved,
// a button that appeared) take the primary click completed over them, once; a drag that ends
// over them is no click.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/chart/chart_looks.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/tests/popover_frames.hpp"

namespace qx::app {
namespace {

using test::expect_patches;
using test::Popover;

// A primary click that completes while the pointer rests on "Center" centres the DOM once,
// even when the button was not there for the press (the card came up under the held
// button); a drag that ends there, or a release of another button, does nothing.
TEST(PopoverCards, AClickCompletedOverAnActionButtonActsWhereverItWasPressed) {
  Popover p(PopoverSection::Dom, "{}");
  p.kind = "dom";
  p.target.show_actions = true;
  p.idle();
  const RowItem* center = p.find("Center");
  ASSERT_TRUE(center);
  const float cx = (center->x0 + center->x1) / 2, cy = (center->y0 + center->y1) / 2;
  const auto centres = [&] {
    size_t n = 0;
    for (const UiAction& a : p.queued) n += a.kind == UiActionKind::PanelCommand && a.text == "dom.center";
    return n;
  };
  // Pressed while the card was not drawn, released once it is, the pointer still.
  p.target.show_actions = false;
  p.x = cx, p.y = cy;
  p.frame();
  p.down = true;
  p.frame();
  p.target.show_actions = true;
  p.down = false;
  p.frame();
  EXPECT_EQ(centres(), 1u) << "the toolkit saw no press on the button, the click still counts";
  p.idle();
  EXPECT_EQ(centres(), 1u) << "once";
  // The toolkit's own click counts once, not twice.
  p.queued.clear();
  ASSERT_TRUE(p.click("Center"));
  EXPECT_EQ(centres(), 1u);
  // A drag that ends over the button is no click.
  p.queued.clear();
  ASSERT_TRUE(p.drag_onto("Center", 200));
  EXPECT_EQ(centres(), 0u);
}

// The card buttons that come and go under a resting pointer (a column moved, a colour set, a
// theme deleted) take the click completed over them: the pointer rests where the button comes
// up, goes down while the cards are not there and comes up once they are.
TEST(PopoverCards, EveryCardButtonTakesAClickCompletedOverIt) {
  struct Case {
    PopoverSection section;
    const char* settings;
    const char* button;
    std::function<void(Popover&)> check;
    std::optional<core::VenueCode> venue = std::nullopt;
  };
  const auto patch = [](const char* want) {
    return [want](Popover& p) { expect_patches(p.take(), want, want); };
  };
  const char* two = R"({"profiles":["session","visible"]})";
  const char* swapped = R"({"profiles":["session","visible"],"profile_order":[1,0]})";
  const Case cases[] = {
      {PopoverSection::Profile, two, "Move right", patch("{\"profile_order\": [1, 0]}\n")},
      {PopoverSection::Profile, swapped, "Move left", patch("{\"profile_order\": [0, 1]}\n")},
      {PopoverSection::Profile, two, "Remove this column",
       patch("{\"profiles\": [\"visible\"], \"profile_order\": [0]}\n")},
      {PopoverSection::Profile, two, "Add another column",
       [](Popover& p) {
         p.idle();
         EXPECT_TRUE(p.find("Last 20 days")) << "the menu of new columns is open";
         EXPECT_TRUE(p.queued.empty());
       }},
      {PopoverSection::Look, R"({"appearance":{"use_theme":false,"up_body":"#101010"}})", "Theme",
       patch("{\"appearance\": {\"up_body\": \"\"}}\n")},
      {PopoverSection::Look, R"({"appearance":{"border_px":2}})", "Auto",
       patch("{\"appearance\": {\"border_px\": 0}}\n")},
      {PopoverSection::Look, R"({"appearance":{"up_body":"#101010"}})", "chip:Theme default",
       patch("{\"appearance\": {\"use_theme\": true}}\n")},
      {PopoverSection::Look, "{}", "delete:Mine",
       [](Popover& p) {
         EXPECT_TRUE(chart_looks_current().mine.empty()) << "the saved theme is deleted";
         EXPECT_TRUE(p.queued.empty());
       }},
      {PopoverSection::Chart, R"({"bars":"time:60"})", "Options chain (Schwab)",
       [](Popover& p) {
         ASSERT_EQ(p.queued.size(), 1u);
         EXPECT_EQ(p.queued[0].kind, UiActionKind::RunCommand);
         EXPECT_EQ(p.queued[0].text, "schwab.chain");
         p.queued.clear();
       },
       core::VenueCode::Schwab},
  };
  for (const Case& c : cases) {
    ChartLooks looks;
    looks.mine.push_back(SavedLook{"Mine", scene::CandleAppearance{}});
    chart_looks_replace(looks);
    Popover p(c.section, c.settings);
    p.venue = c.venue;
    p.idle();
    ASSERT_TRUE(p.find(c.button)) << c.button;
    EXPECT_FALSE(p.find(c.button)->disabled) << c.button;
    ASSERT_TRUE(p.click_as_it_comes_up(c.button));
    SCOPED_TRACE(c.button);
    c.check(p);
    p.idle();
    EXPECT_TRUE(p.queued.empty()) << c.button << ": once";
  }
  chart_looks_replace({});
}

// A venue entry and the request link that come up under a resting pointer take the click
// completed over them, as a click on them does.
TEST(PopoverCards, TheExchangeEntriesTakeAClickCompletedOverThem) {
  for (const char* item : {"venue:Binance.US", "link:Request a connection"}) {
    Popover p(PopoverSection::Asset, "{}");
    p.target.index = 2;
    p.asset_symbol = core::symbol_from_text("BTC-PERP");
    p.asset_venue = core::VenueCode(11);
    p.idle();
    ASSERT_TRUE(p.click_as_it_comes_up(item)) << item;
    ASSERT_EQ(p.queued.size(), 1u) << item;
    EXPECT_EQ(p.queued[0].text,
              std::string_view(item) == "venue:Binance.US" ? "venue.set.binanceus" : "connections.request");
  }
}

// A column arrow that comes up under a resting pointer (the rows moved under it) takes the
// click completed over it, as a click on it does; a drag that ends over it is no click.
TEST(PopoverCards, AColumnArrowTakesAClickCompletedOverIt) {
  struct Case {
    const char* arrow;
    const char* want;
  };
  const Case cases[] = {
      {"down:B", "{\"column_order\": [\"A\", \"C\", \"B\"]}\n"},
      {"up:B", "{\"column_order\": [\"B\", \"A\", \"C\"]}\n"},
      {"down:A", "{\"column_order\": [\"B\", \"A\", \"C\"]}\n"},
      {"up:C", "{\"column_order\": [\"A\", \"C\", \"B\"]}\n"},
  };
  for (const Case& c : cases) {
    Popover tape(PopoverSection::Tape, R"({"column_order":["A","B","C"]})");
    tape.idle();
    ASSERT_TRUE(tape.click_as_it_comes_up(c.arrow)) << c.arrow;
    expect_patches(tape.take(), c.want, c.arrow);
    tape.idle();
    EXPECT_EQ(tape.take(), "") << c.arrow << ": once";
    // Pressed away from the arrow and dragged onto it: no move.
    ASSERT_TRUE(tape.drag_onto(c.arrow));
    EXPECT_EQ(tape.take(), "") << c.arrow << ": a drag";
  }
}

// "Colors & contrast" outside a menu that comes up under a resting pointer opens on the click
// completed over it; a drag that ends over it opens nothing.
TEST(PopoverCards, TheColorsAndContrastButtonTakesAClickCompletedOverIt) {
  for (const bool drag : {false, true}) {
    Popover heat(PopoverSection::None, R"({"show_heat":true})");
    heat.draw = [&](std::vector<UiAction>& q) { colors_contrast_menu(7, heat.settings, true, "", q); };
    heat.idle();
    ASSERT_TRUE(drag ? heat.drag_onto("Colors & contrast") : heat.click_as_it_comes_up("Colors & contrast"));
    heat.idle();
    EXPECT_EQ(heat.find("Show orders") != nullptr, !drag) << (drag ? "a drag" : "a click");
  }
}

}  // namespace
}  // namespace qx::app
