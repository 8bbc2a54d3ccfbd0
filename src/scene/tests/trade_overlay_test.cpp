#include "scene/trade_overlay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qx::scene {
namespace {

std::string text_of(const PanelScene& s, uint32_t slot) {
  const TextRun& r = s.texts[slot];
  return {reinterpret_cast<const char*>(s.text_bytes.data()) + r.text_off, r.text_len};
}

struct Fixture {
  PanelScene s;
  SceneBlock b;
  OverlayStyle st{10, 1, 0xFF202020u, 0xFFFFFFFFu, {0xFF00FF00u, 0xFF0000FFu}, {0xFF000000u, 0xFFFFFFFFu}};
  TradeOverlay o;
  Fixture() {
    scene_clear(s, 400, 300);
    o.plot = {0, 0, 100, 200};
  }
  void draw() { trade_overlay_scene(b, s, o, st, 1); }
  void clear_dirty() { s.quad_dirty.ranges.clear(), s.line_dirty.ranges.clear(), s.text_dirty.ranges.clear(); }
};

TEST(TradeOverlay, PriceLinesMarkersAndLabels) {
  Fixture f;
  PriceLineItem dashed{"", 50, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 1};
  f.o.lines = {dashed};
  f.draw();
  ASSERT_EQ(f.b.lines_used, 8u);
  EXPECT_EQ(f.s.lines[f.b.line_start + 1].p0[0], 13);
  EXPECT_EQ(f.s.lines[f.b.line_start + 7].p0[0], 91);
  EXPECT_EQ(f.s.lines[f.b.line_start + 7].p1[0], 99);

  // Two labels 3 pixels apart: the second box moves one box height down. F = 10, H = 15.
  f.o.lines = {{"A", 100, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0}, {"B", 103, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0}};
  f.draw();
  EXPECT_EQ(f.s.quads[f.b.quad_start].rect[1], 84);
  EXPECT_EQ(f.s.quads[f.b.quad_start + 1].rect[1], 102);  // its own start 87, moved by H
  EXPECT_EQ(f.b.lines_used, 2u);                          // the dashes of the earlier frame were hidden
  EXPECT_EQ(f.s.lines[f.b.line_start + 2].width, 0);

  // Above the plot: edge markers at the top, stacked.
  f.o.lines = {{"up", -5, 0, 1, 0xFFFFFFFFu, 0}, {"more", -9, 0, 1, 0xFFFFFFFFu, 0}};
  f.draw();
  EXPECT_EQ(text_of(f.s, f.b.text_start), "^ up");
  EXPECT_EQ(f.s.quads[f.b.quad_start].rect[1], 2);
  EXPECT_EQ(f.s.quads[f.b.quad_start + 1].rect[1], 17);
  EXPECT_EQ(f.b.lines_used, 0u);
}

TEST(TradeOverlay, BracketsZonesChipsAndNotice) {
  Fixture f;
  f.o.brackets = {{"far", 1, 50, 10, 60, 0xFFFFFFFFu}, {"near", 1, 50, 100, 120, 0xFFFFFFFFu}};
  f.draw();
  EXPECT_EQ(f.b.lines_used, 6u);
  EXPECT_EQ(f.b.texts_used, 1u);  // 20 = 2 x F apart: no label for the second
  EXPECT_EQ(text_of(f.s, f.b.text_start), "far");

  f.o.brackets.clear();
  f.o.zones = {{"z", 10, 20, 50, 30, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0}, {"off", 10, 190, 50, 30, 0, 1, 0, 0}};
  f.o.chips = {{"Buy", 5, 5, 30, 12, 1}};
  f.draw();
  EXPECT_EQ(f.b.lines_used, 4u);
  EXPECT_EQ(f.b.quads_used, 2u);
  EXPECT_EQ(f.s.quads[f.b.quad_start + 1].color, 0xFF00FF00u);

  std::string notice;
  for (int k = 0; k < 40; ++k) notice += "word" + std::to_string(k) + " ";
  f.o = TradeOverlay{};
  f.o.plot = {0, 0, 100, 200};
  f.o.notice = notice;
  f.draw();
  EXPECT_EQ(f.b.texts_used, 3u);
  EXPECT_EQ(text_of(f.s, f.b.text_start), "word0 word1");  // lines of at most 13 bytes
}

// The panel's own texts over the plot (a legend at its top left, chips under it, a tool
// button at the left edge): a label that would stand on them goes right past them while
// the plot has room beside them, else below them while it has room there, else stays.
// F = 10, H = 15; the label "A" is 15.8 wide from x 14.2, "^ A" 27.4 wide from x 4.
TEST(TradeOverlay, LabelsKeepClearOfThePanelsOwnTexts) {
  struct Case {
    const char* name;
    std::vector<PriceLineItem> lines;
    std::vector<Rect> keep_clear;
    std::vector<std::array<float, 2>> boxes;  // left, top
  };
  const PriceLineItem a{"A", 30, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0};
  const PriceLineItem b{"B", 60, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0};
  const Rect legend{0, 0, 90, 40};
  const std::vector<Case> cases = {
      {"clear of everything, just above its line", {a}, {}, {{14.2f, 14}}},
      {"on a wide legend: below it", {a}, {legend}, {{14.2f, 41}}},
      {"on a button at the left edge: right past it", {a}, {{0, 10, 40, 20}}, {{44, 14}}},
      {"below the legend on a wide chip row: below both", {a}, {legend, {10, 44, 80, 20}}, {{14.2f, 65}}},
      {"below the legend on a narrow chip: beside it", {a}, {legend, {10, 44, 40, 20}}, {{54, 41}}},
      {"no room below or beside: its own place", {a}, {{0, 0, 90, 190}}, {{14.2f, 14}}},
      {"a legend beside the label does not move it", {a}, {{40, 0, 60, 40}}, {{14.2f, 14}}},
      {"the next label stays clear of the moved one", {a, b}, {legend}, {{14.2f, 41}, {14.2f, 59}}},
      {"markers at the top edge stack below the legend",
       {{"A", -5, 0, 1, 0xFFFFFFFFu, 0}, {"B", -9, 0, 1, 0xFFFFFFFFu, 0}},
       {{0, 0, 100, 40}},
       {{4, 41}, {4, 56}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.o.lines = c.lines;
    f.o.keep_clear = c.keep_clear;
    f.draw();
    ASSERT_EQ(f.b.quads_used, c.boxes.size()) << c.name;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_FLOAT_EQ(f.s.quads[f.b.quad_start + i].rect[0], c.boxes[i][0]) << c.name;
      EXPECT_FLOAT_EQ(f.s.quads[f.b.quad_start + i].rect[1], c.boxes[i][1]) << c.name;
    }
  }
}

TEST(TradeOverlay, EmptyOverlayHidesAndRebuildReserves) {
  Fixture f;
  f.o.lines = {{"A", 100, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0}};
  f.draw();
  f.clear_dirty();
  f.draw();
  EXPECT_TRUE(f.s.quad_dirty.ranges.empty() && f.s.line_dirty.ranges.empty() && f.s.text_dirty.ranges.empty());
  f.o.lines.clear();
  f.draw();
  EXPECT_EQ(f.b.quads_used + f.b.lines_used + f.b.texts_used, 0u);
  EXPECT_EQ(f.s.texts[f.b.text_start].text_len, 0);
  f.clear_dirty();
  f.draw();
  EXPECT_TRUE(f.s.quad_dirty.ranges.empty() && f.s.line_dirty.ranges.empty() && f.s.text_dirty.ranges.empty());
  EXPECT_TRUE(f.b.valid);
  scene_clear(f.s, 400, 300);
  f.o.lines = {{"A", 100, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0}};
  f.draw();
  EXPECT_EQ(f.s.quads.size(), kOverlayQuads);
  EXPECT_EQ(f.s.lines.size(), kOverlayLines);
  EXPECT_EQ(f.s.texts.size(), kOverlayTexts);
}

}  // namespace
}  // namespace qx::scene
