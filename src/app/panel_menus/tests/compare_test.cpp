// The Compare submenu and the removal of one instrument's lines or feeds, pressed
// by label in ImGui without a renderer.
#include <gtest/gtest.h>

#include "app/panel_menus/compare.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"
#include "sdk/docs/chart_sections.hpp"

namespace qx::app {
namespace {

using test::J;

const char* kTwo =
    R"({"compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"},)"
    R"({"instrument":7,"venue":"coinbase","symbol":"ETH-USD"}],)"
    R"("overlay_feeds":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"},{"instrument":5,"venue":"kraken","symbol":"XBT/USD"}]})";

std::vector<sdk::CompareOverlay> compare_of(const core::JsonValue& patch) {
  return *sdk::read_compare_settings(*core::json_object_get(patch, "compare"));
}

TEST(Compare, RemovingAnInstrumentsLinesOrFeeds) {
  const core::JsonValue s = J(kTwo);

  const core::JsonValue chart = remove_feed_entry("chart", s, 9);
  ASSERT_EQ(chart.obj.size(), 1u);
  EXPECT_EQ(chart.obj[0].key, "compare");
  const auto left = compare_of(chart);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].feed.instrument, 7u);
  const core::JsonValue dom = remove_feed_entry("dom", s, 9);
  ASSERT_EQ(dom.obj.size(), 1u);
  EXPECT_EQ(dom.obj[0].key, "overlay_feeds");
  EXPECT_EQ(dom.obj[0].value.arr.size(), 1u);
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
  click("% from start");
  EXPECT_EQ(compare_of(seen[0].patch).size(), 2u) << "an entry already in that mode still queues the list";
  click("Remove 1");
  ASSERT_EQ(compare_of(seen[0].patch).size(), 1u);
  EXPECT_EQ(compare_of(seen[0].patch)[0].feed.instrument, 9u);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace qx::app
