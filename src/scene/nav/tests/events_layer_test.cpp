#include "scene/nav/events_layer.hpp"

#include <gtest/gtest.h>

#include "scene/nav/tests/layer_test_util.hpp"

#include <array>
#include <string>
#include <vector>

namespace qx::scene {
namespace {

// Times are pixels here; a negative time cannot be placed.
std::optional<float> x_of(const void*, int64_t t) {
  if (t < 0) return std::nullopt;
  return static_cast<float>(t);
}

struct Events : ::testing::Test {
  PanelScene scene;
  EventsLayerState st;
  ChartStyle style{};
  EventLane lane{0, 200, 100, 0, 1, 12};

  void SetUp() override {
    scene_clear(scene, 300, 120);
    style.bg = 0xFF000000u;
    style.text = 0xFFFFFFFFu;
    style.accent_2 = 0xFF00A0FFu;
    style.panel = 0xFF202020u;
    st.settings.cluster_px = 8;
  }
  EventMark mark(int64_t t, uint8_t importance = 1, uint64_t id = 0, uint16_t count = 1) {
    EventMark e;
    e.time = t;
    e.importance = importance;
    e.id = id;
    e.count = count;
    e.tone = 2;
    return e;
  }
  void build(int64_t now = 0) { events_layer_build(st, scene, lane, style, now, nullptr, x_of); }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

TEST_F(Events, CrowdedMarksMergeAtTheFirstMarksX) {
  st.marks = {mark(10, 1, 1), mark(13, 2, 2), mark(16, 2, 3), mark(-5, 3, 9)};
  build();
  ASSERT_EQ(st.hover.size(), 1u);
  EXPECT_EQ(st.hover[0].x, 10.0f);
  EXPECT_EQ(st.hover[0].id, 2u);  // most important, earliest of equals
  EXPECT_EQ(text(st.block.labels), "+3");
  EXPECT_EQ(scene.texts[st.block.labels].pos[0], 10 + 4.5f + 3);

  st.marks = {mark(10), mark(17), mark(24), mark(31), mark(40, 1, 7, 0), mark(45, 1, 8, 5)};
  build();
  ASSERT_EQ(st.hover.size(), 3u);
  EXPECT_EQ(st.hover[0].x, 10.0f);
  EXPECT_EQ(st.hover[1].x, 24.0f);
  EXPECT_EQ(st.hover[2].x, 40.0f);
  EXPECT_EQ(text(st.block.labels + 2), "+6");  // a count of 0 counts as 1
  EXPECT_EQ(st.marks_drawn, 3u);

  st.marks = {mark(10)};
  build();
  EXPECT_EQ(st.marks_drawn, 1u);
  EXPECT_EQ(scene.quads[st.block.mark_quads + 5].rect[2], 0.0f);  // the second mark is gone
  EXPECT_EQ(scene.texts[st.block.labels].text_len, 0);
}

TEST_F(Events, MarkSizeFollowsImportanceWithinTheLane) {
  struct Case {
    float lane_px;
    uint8_t importance;
    float half;
  } cases[] = {{8, 0, 2.5f}, {8, 1, 3}, {8, 5, 3}, {40, 0, 2.5f}, {40, 5, 5.5f}};
  for (const Case& c : cases) {
    st.settings.lane_px = c.lane_px;
    st.marks = {mark(50, c.importance)};
    build();
    const Quad& q = scene.quads[st.block.mark_quads + 1];
    EXPECT_EQ(q.rect[2], 2 * c.half) << c.lane_px << " " << int(c.importance);
    EXPECT_EQ(q.rect[1] + q.rect[3] / 2, 100 - c.lane_px / 2);
  }
}

TEST_F(Events, UpcomingLineDashedAheadSolidOnceReached) {
  st.upcoming = 100;
  st.upcoming_label = "in 2h";
  build(50);
  // From plot top + 4 down to the lane top at 86: dashes of 6 every 11 px.
  EXPECT_EQ(st.lines_drawn, 8u);
  const Line& d = scene.lines[st.block.lines + 7];
  EXPECT_EQ(d.p0[1], 81.0f);
  EXPECT_EQ(d.p1[1], 86.0f);
  EXPECT_EQ(text(st.block.upcoming_label), "in 2h");
  EXPECT_EQ(scene.texts[st.block.upcoming_label].pos[0], 104.0f);
  build(100);
  EXPECT_EQ(st.lines_drawn, 1u);
  EXPECT_EQ(scene.lines[st.block.lines].p1[1], 86.0f);
  EXPECT_EQ(scene.lines[st.block.lines + 1].width, 0.0f);
  st.settings.upcoming_line = false;
  st.marks = {mark(30)};
  build(100);
  EXPECT_EQ(st.lines_drawn, 0u);
  EXPECT_EQ(scene.texts[st.block.upcoming_label].text_len, 0);
  EXPECT_EQ(st.marks_drawn, 1u);
}

// A plot whose top lies below the lane's top has no room for the line: the
// label stays hidden too, whether the event is ahead or reached.
TEST_F(Events, NoLineNoUpcomingLabel) {
  st.upcoming = 100;
  st.upcoming_label = "in 2h";
  lane.plot_top = 90;  // the line would start at 94, below the lane top at 86
  for (const int64_t now : {50, 100}) {
    build(now);
    EXPECT_EQ(st.lines_drawn, 0u) << now;
    EXPECT_EQ(scene.texts[st.block.upcoming_label].text_len, 0) << now;
  }
}

TEST_F(Events, LabelTooLongIsCutOnTheRoomierSide) {
  st.upcoming = 150;
  st.upcoming_label = std::string(60, 'W');
  build();
  const TextRun& r = scene.texts[st.block.upcoming_label];
  EXPECT_EQ(r.align, 2);  // 146 px on the left against 46 on the right
  EXPECT_GT(r.text_len, 1);
  EXPECT_LT(r.text_len, 60);
  EXPECT_LE(scene_text_width(text(st.block.upcoming_label), 12, false), 146.0f);
  st.upcoming_label = "W";
  lane.x1 = 152;
  lane.x0 = 148;
  build();
  EXPECT_EQ(text(st.block.upcoming_label), "W");
  st.upcoming.reset();
  build();  // nothing left to draw: everything hidden
  EXPECT_EQ(scene.texts[st.block.upcoming_label].text_len, 0);
  EXPECT_EQ(scene.quads[st.block.lane_quad].rect[2], 0.0f);
}

// The label stands beside the line just above the lane unless the chart already
// wrote text there (a footprint's bottom cells): then it rises past it, and with
// no free place along the line it stays hidden. Never on other text.
TEST_F(Events, UpcomingLabelNeverStandsOnOtherText) {
  const auto overlaps = [&](uint32_t a, uint32_t b) {
    const TextRun &p = scene.texts[a], &q = scene.texts[b];
    const auto span = [&](const TextRun& r, uint32_t slot) {
      const float w = scene_text_width(slot_text(scene, slot), r.size_px, r.font == 1);
      const float x0 = r.align == 0 ? r.pos[0] : r.align == 1 ? r.pos[0] - w / 2 : r.pos[0] - w;
      return std::array<float, 4>{x0, r.pos[1] - r.size_px / 2, x0 + w, r.pos[1] + r.size_px / 2};
    };
    const auto r = span(p, a), o = span(q, b);
    return r[0] < o[2] && o[0] < r[2] && r[1] < o[3] && o[1] < r[3];
  };
  const uint32_t cells = scene_alloc_text_slots(scene, 8, 16);
  st.upcoming = 100;
  st.upcoming_label = "FOMC 45 s ago";
  build(150);
  EXPECT_EQ(scene.texts[st.block.upcoming_label].pos[1], 77.0f);  // nothing there: just above the lane
  struct Case {
    std::vector<std::array<float, 2>> cells;  // centred "1234" cells, 10 px, at (x, y)
    bool shown;
    float y;  // the label's centre when shown
  } cases[] = {
      {{{20, 77}}, true, 77},              // a cell far left of the label leaves it in place
      {{{110, 77}}, true, 65},             // a bottom cell's number: the label rises above it
      {{{110, 77}, {110, 66}}, true, 54},  // two rows of cells: above both
      {{{150, 80}}, true, 68},             // a cell under the label's right part
      {{{110, 77}, {110, 66}, {110, 55}, {110, 44}, {110, 33}, {110, 22}, {110, 11}}, false, 0},  // no room
  };
  for (const Case& c : cases) {
    scene_hide_texts(scene, cells, cells + 8);
    for (size_t i = 0; i < c.cells.size(); ++i)
      scene_set_text(scene, cells + static_cast<uint32_t>(i), c.cells[i][0], c.cells[i][1], 0xFFFFFFFFu, 10, 1, false,
                     "1234");
    build(150);
    const TextRun& label = scene.texts[st.block.upcoming_label];
    ASSERT_EQ(label.text_len > 0, c.shown) << c.cells.size();
    if (!c.shown) continue;
    EXPECT_EQ(text(st.block.upcoming_label), "FOMC 45 s ago");
    EXPECT_EQ(label.pos[1], c.y) << c.cells[0][0];
    for (size_t i = 0; i < c.cells.size(); ++i)
      EXPECT_FALSE(overlaps(st.block.upcoming_label, cells + static_cast<uint32_t>(i))) << i;
  }
}

}  // namespace
}  // namespace qx::scene
