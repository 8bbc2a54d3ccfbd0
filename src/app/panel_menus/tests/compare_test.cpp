// The Compare submenu and the removal of one instrument's lines or feeds, pressed
// by label in ImGui without a renderer.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/panel_menus/combine_venues.hpp"
#include "app/panel_menus/compare.hpp"
#include "app/panel_menus/events_menu.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"
#include "sdk/docs/chart_sections.hpp"

namespace qx::app {
namespace {

using test::J;

// Instrument 9 is in both lists, so removing it shows which list a panel kind edits. The lines
// carry no mode, which reads as percent.
const char* kTwo =
    R"({"compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"},)"
    R"({"instrument":7,"venue":"coinbase","symbol":"ETH-USD"}],)"
    R"("overlay_feeds":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"},{"instrument":5,"venue":"kraken","symbol":"XBT/USD"}]})";

// The patch must hold a readable "compare" list: both results are dereferenced unchecked. Going
// through the settings reader lets the tests look at parsed fields instead of JSON text.
std::vector<sdk::CompareOverlay> compare_of(const core::JsonValue& patch) {
  return *sdk::read_compare_settings(*core::json_object_get(patch, "compare"));
}

TEST(Compare, RemovingAnInstrumentsLinesOrFeeds) {
  const core::JsonValue s = J(kTwo);

  const core::JsonValue chart = remove_feed_entry("chart", s, 9);
  // The patch has a single key, so the chart's removal leaves the overlay feeds untouched, and the
  // DOM's leaves the compare lines.
  ASSERT_EQ(chart.obj.size(), 1u);
  EXPECT_EQ(chart.obj[0].key, "compare");
  const auto left = compare_of(chart);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].feed.instrument, 7u);
  const core::JsonValue dom = remove_feed_entry("dom", s, 9);
  ASSERT_EQ(dom.obj.size(), 1u);
  EXPECT_EQ(dom.obj[0].key, "overlay_feeds");
  EXPECT_EQ(dom.obj[0].value.arr.size(), 1u);
  // A missing list, or a value that is not an array, still gives a patch with an empty list rather
  // than one without the key.
  EXPECT_EQ(core::json_to_string(remove_feed_entry("chart", J("{}"), 3)), R"({"compare":[]})");
  EXPECT_EQ(core::json_to_string(remove_feed_entry("tape", J(R"({"overlay_feeds":5})"), 3)), R"({"overlay_feeds":[]})");
}

TEST(Compare, TheSubmenuQueuesItsPatchesAndCommands) {
  core::JsonValue settings = J("{}");
  std::vector<UiAction> queue, seen;
  bool closed = false;
  test::MenuFrames f;
  f.before = [&] { queue.clear(); };
  f.draw = [&] { closed |= compare_menu_contents(3, settings, queue); };
  const auto click = [&](std::string_view label) {
    seen.clear();
    closed = false;
    f.click(label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    EXPECT_EQ(seen.size(), 1u) << label;
  };
  f.idle();
  EXPECT_EQ(f.log.size(), 2u) << "only the two ways out without a line";
  click("Add a symbol or another exchange...");
  EXPECT_EQ(seen[0].text, "compare.add");
  // Adding a line needs the panel it goes to, while the data feeds window is opened without a
  // target.
  EXPECT_EQ(seen[0].target, std::optional<uint64_t>(3));
  EXPECT_TRUE(closed);
  click("Data feeds window...");
  EXPECT_EQ(seen[0].text, "feeds.panel");
  EXPECT_FALSE(seen[0].target);
  settings = J(kTwo);
  f.idle();
  EXPECT_FALSE(f.find("left")) << "percent lines have no side";
  // Only the first line's buttons are pressed: the others have the same labels below.
  click("own scale");
  EXPECT_EQ(compare_of(seen[0].patch)[0].mode, 1);
  EXPECT_FALSE(closed);
  // The test never applies the queued patches to `settings`, so the first line is still in percent
  // mode here in spite of the click on "own scale".
  click("% from start");
  EXPECT_EQ(compare_of(seen[0].patch).size(), 2u) << "an entry already in that mode still queues the list";
  // The number here is the position in the list, unlike the venue rows, where it is the
  // instrument. "Remove 1" drops the second line, instrument 7, and leaves instrument 9.
  click("Remove 1");
  ASSERT_EQ(compare_of(seen[0].patch).size(), 1u);
  EXPECT_EQ(compare_of(seen[0].patch)[0].feed.instrument, 9u);
  EXPECT_TRUE(closed);
}

// Each line's choices and its "Remove" stand in one row of the toolkit's interaction
// height, side by side on the same top.
TEST(Compare, ALinesChoicesFillOneRowOfTheInteractionHeight) {
  // The mode is absolute because a percent line has no "left" and "right" choices, and the row
  // would then be checked without them.
  const core::JsonValue settings =
      J(R"({"compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT","mode":"absolute"}]})");
  std::vector<UiAction> queue;
  float frame_h = 0;
  test::MenuFrames f;
  f.draw = [&] {
    frame_h = ImGui::GetFrameHeight();
    compare_menu_contents(3, settings, queue);
  };
  f.idle();
  const ControlRect* first = f.find("% from start");
  ASSERT_NE(first, nullptr);
  // Starts at the first choice's own left edge so that it passes its own check; after that, each
  // control must begin at or beyond the right edge of the one before.
  float right = first->x0;
  for (const char* label : {"% from start", "own scale", "left", "right", "Remove 0"}) {
    const ControlRect* r = f.find(label);
    ASSERT_NE(r, nullptr) << label;
    EXPECT_FLOAT_EQ(r->y1 - r->y0, frame_h) << label;
    EXPECT_FLOAT_EQ(r->y0, first->y0) << label;
    EXPECT_GE(r->x0, right) << label << " stands right of the one before";
    right = r->x1;
  }
}

// The strip's entries say on hover what they do, as buttons and as submenus inside a menu.
TEST(StripEntries, EachSaysWhatItDoesOnHover) {
  const core::JsonValue settings = J("{}");
  std::vector<UiAction> q;
  // `draw` is a std::function because each lambda has its own type. Its argument tells the entry
  // whether it stands inside a menu, where it is drawn as a submenu instead of a button.
  struct Case {
    const char* label;
    std::function<void(bool)> draw;
    const char* hover;
  } cases[] = {
      {"Compare", [&](bool m) { compare_submenu(3, settings, m, q); },
       "Draw another symbol, or another exchange's feed of this symbol, as a line over the candles: as percent change "
       "from the left edge, or on its own price scale"},
      {"Events", [&](bool m) { events_submenu(3, &settings, m, q); },
       "Marks on the time line for big news, such as the US jobs report"},
      {"Combine venues", [&](bool m) { tape_combine_venues_menu(3, settings, m, q); },
       "Optional: one tape of several exchanges, each trade tagged (off by default; each panel shows one exchange)"},
      {"Combine venues", [&](bool m) { dom_combine_venues_menu(3, settings, m, q); },
       "Optional: add other exchanges' sizes of this asset to this DOM (off by default; each panel shows one "
       "exchange)"},
  };
  for (const Case& c : cases)
    for (const bool in_menu : {false, true}) {
      test::MenuFrames f;
      bool opened = false;
      f.draw = [&] {
        if (!in_menu) return c.draw(false);
        // `exchange` returns the old flag and sets it, so the popup is opened on the first frame
        // only. BeginPopup then keeps it showing, and EndPopup may be called only when BeginPopup
        // returned true.
        if (!std::exchange(opened, true)) ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) {
          c.draw(true);
          ImGui::EndPopup();
        }
      };
      // The second run gives the popup time to settle, because ImGui needs a frame to measure a
      // window that has just appeared. The position read below would otherwise not be reliable.
      f.idle();
      f.idle();
      const ControlRect* r = f.find(c.label);
      ASSERT_NE(r, nullptr) << c.label;
      const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
      // The button stays up, so the entry is only hovered. ImGui finds the hovered window from the
      // layout of the frame before, hence the second frame at the same point.
      f.frame(x, y, false);
      f.frame(x, y, false);
      EXPECT_TRUE(f.find("hover:" + std::string(c.hover))) << c.label << (in_menu ? " in a menu" : "");
    }
}

}  // namespace
}  // namespace qx::app
