// The chart type list: the style patches with their builders by the current bars,
// and the list pressed by label in ImGui without a renderer.
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/panel_menus/chart_type.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using shell::BarKind;
using shell::BarType;

// An unknown key records a failure and returns the first row, so the caller still gets a valid
// reference. ADD_FAILURE is used because gtest's ASSERT macros do not compile in a function that
// returns a value.
const ChartStyleRow& style(std::string_view key) {
  for (const ChartStyleRow& r : chart_style_rows())
    if (r.key == key) return r;
  ADD_FAILURE() << key;
  return chart_style_rows().front();
}

TEST(ChartType, StylePatchesAndTheirBuilders) {
  EXPECT_EQ(chart_style_rows().size(), 23u);
  struct Case {
    const char* key;
    BarType bars;
    const char* patch;
  };
  // A builder is added only when the style needs bars that the chart does not have. Tick bars of 1
  // already suit "tick_line", so its patch has no builder, while tick bars of 5 get "tick1".
  // "line_break" and "candles" leave the bars alone in these cases, even candles over Renko bars.
  const Case cases[] = {
      {"kagi", {BarKind::Renko, 5, 0}, R"({"chart_type":"candle","chart_style":"kagi","builder":"kagi"})"},
      {"range", {BarKind::Range, 20, 0}, R"({"chart_type":"candle","chart_style":"range"})"},
      {"range", {BarKind::Time, 60, 0}, R"({"chart_type":"candle","chart_style":"range","builder":"range"})"},
      {"tick_line", {BarKind::Tick, 1, 0}, R"({"chart_type":"candle","chart_style":"tick_line"})"},
      {"tick_line", {BarKind::Tick, 5, 0}, R"({"chart_type":"candle","chart_style":"tick_line","builder":"tick1"})"},
      {"chains", {BarKind::Time, 60, 0}, R"({"chart_type":"candle","chart_style":"chains","builder":"tick1"})"},
      {"point_figure", {BarKind::Pnf, 4, 3}, R"({"chart_type":"candle","chart_style":"point_figure"})"},
      {"point_figure",
       {BarKind::Time, 60, 0},
       R"({"chart_type":"candle","chart_style":"point_figure","builder":"pnf"})"},
      {"renko", {BarKind::Time, 60, 0}, R"({"chart_type":"candle","chart_style":"renko","builder":"renko"})"},
      {"line_break", {BarKind::Time, 60, 0}, R"({"chart_type":"candle","chart_style":"line_break"})"},
      {"candles", {BarKind::Renko, 5, 0}, R"({"chart_type":"candle","chart_style":"candles"})"},
  };
  // The patches are compared as text, so the order of the keys is checked too: type, style, then
  // builder.
  for (const Case& c : cases)
    EXPECT_EQ(core::json_to_string(chart_style_patch(style(c.key), c.bars)), c.patch) << c.key;
}

TEST(ChartType, TheListTicksTheCurrentTypeAndQueuesItsPatch) {
  std::string type = "footprint", chart_style = "renko";
  std::vector<UiAction> queue, seen;
  bool chosen = false;
  test::MenuFrames f(800, 1400);
  f.before = [&] { queue.clear(); };
  // The list is drawn again on later frames, so its result is collected with |=; a plain
  // assignment would let a frame without a click erase the true.
  f.draw = [&] { chosen |= chart_type_list(4, type, chart_style, {BarKind::Time, 60, 0}, queue); };
  f.idle();
  // The 26 rows are three more than the 23 styles. The TPO row pressed below is one of the extra
  // ones: its patch sets the chart type and leaves the style key out.
  EXPECT_EQ(f.count_prefix(""), 32u);  // 26 rows and 6 headings
  seen.clear();
  f.click("Candles", [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(core::json_to_string(seen[0].patch), R"({"chart_type":"candle","chart_style":"candles"})");
  EXPECT_TRUE(chosen);
  seen.clear();
  f.click("TPO (market profile)", [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(core::json_to_string(seen[0].patch), R"({"chart_type":"tpo"})");
  EXPECT_EQ(seen[0].panel, 4u);
}

// Each group of the list opens with a small strong heading, 11.5 points high, 8 px below
// the group above it (the first heading has no gap).
TEST(ChartType, GroupHeadingsAreSmallAndSetOff) {
  std::vector<UiAction> queue;
  float spacing = 0;
  test::MenuFrames f(800, 1400);
  f.before = [&] { queue.clear(); };
  f.draw = [&] {
    // The spacing is read while the frame is drawn, so the expected gaps follow the style really
    // in use.
    spacing = ImGui::GetStyle().ItemSpacing.y;
    chart_type_list(4, "candle", "candles", {BarKind::Time, 60, 0}, queue);
  };
  f.idle();
  const ControlRect* first = f.find("Bars and candles");
  ASSERT_NE(first, nullptr);
  EXPECT_FLOAT_EQ(first->y1 - first->y0, 11.5f);
  // Each heading is paired with the last row of the group above it. Adding a row at the end of a
  // group or reordering the groups means changing these pairs.
  const std::pair<const char*, const char*> headed[] = {{"Lines", "Heikin-Ashi"},
                                                        {"Price moves", "Price line with trade bubbles (time)"},
                                                        {"Order flow", "Point and figure"},
                                                        {"Profiles", "Footprint"},
                                                        {"Resting orders", "TPO (market profile)"}};
  for (const auto& [heading, above] : headed) {
    const ControlRect* h = f.find(heading);
    const ControlRect* a = f.find(above);
    ASSERT_NE(h, nullptr) << heading;
    ASSERT_NE(a, nullptr) << above;
    // With an item spacing of 4, for example, the gap checked below is 8 + 2 × 4 - 4 / 2 = 14 px.
    EXPECT_FLOAT_EQ(h->y1 - h->y0, 11.5f) << heading;
    // The row above reaches half the item spacing below its text; then the spacing, the
    // 8 px gap and the spacing again.
    EXPECT_FLOAT_EQ(h->y0 - a->y1, 8 + 2 * spacing - spacing / 2) << heading;
  }
}

}  // namespace
}  // namespace qx::app
