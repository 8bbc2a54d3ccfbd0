#include "scene/candle/overlays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/nav/tests/alloc_counter.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kMin = 60'000'000'000;

core::Instrument instrument() {
  core::Instrument i;
  std::memcpy(i.symbol.bytes, "BTCUSDT", 7);
  i.symbol.len = 7;
  i.price_exp = 2;
  i.qty_exp = 0;
  return i;
}

std::vector<CandleBar> bars(size_t n, int64_t price = 10'000) {
  std::vector<CandleBar> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].index = i;
    out[i].open_ns = static_cast<int64_t>(i) * kMin;
    out[i].end_ns = out[i].open_ns + kMin;
    out[i].open = out[i].close = price;
    out[i].high = price + 2;
    out[i].low = price - 2;
  }
  return out;
}

struct Fixture {
  PanelScene scene;
  OverlaySlots slots;
  OverlayPane pane;
  OverlayState st;
  OverlayColors colors;
  std::vector<CandleBar> data = bars(100);
  Fixture() {
    scene_clear(scene, 1000, 600);
    slots = overlay_slots_alloc(scene);
    pane.plot = {0, 0, 900, 500};
    pane.scale = PriceScale{0, 500, 10'250, 1, 0, 0};  // 1 px per tick, 9750..10250
    pane.view.spacing = 9;
    pane.view.width = 900;
    pane.view.last = 99;
    pane.slot_px = 9;
    colors.background = 0xFF101010u;
    colors.value_text = 0xFFE0E0E0u;
    colors.buy = 0xFF00C000u;
    colors.sell = 0xFF0000C0u;
    colors.up = 0xFF20A020u;
    colors.down = 0xFF2020A0u;
    colors.size_hot_color = 0xFF00FFFFu;
  }
  void run() { candle_overlays_scene(st, pane, data, instrument(), colors, slots, scene); }
  std::string text(uint32_t slot) const {
    const TextRun& t = scene.texts[slot];
    return std::string(reinterpret_cast<const char*>(scene.text_bytes.data()) + t.text_off, t.text_len);
  }
};

TradeBubble bubble(int64_t t, int64_t price, int64_t size, bool buy = true) {
  return {t, price * 1000, size, buy ? size : 0, buy ? 0 : size};
}

TEST(Bubbles, AutomaticLimitKeepsThe260Largest) {
  Fixture f;
  f.st.settings.labels = 2;
  for (int i = 0; i < 261; ++i) f.st.bubbles.push_back(bubble(i * kMin / 4, 10'000, 100 + i));
  f.run();
  EXPECT_EQ(f.st.drawn.size(), 260u);
  for (const auto& d : f.st.drawn) EXPECT_GE(d.size, 101);
  f.st.bubbles.resize(260);
  f.run();
  EXPECT_EQ(f.st.drawn.size(), 260u);
  EXPECT_EQ(f.st.used_bubbles, 260u);
}

TEST(Bubbles, RadiiMergingAndHotSizes) {
  Fixture f;
  f.st.settings.labels = 2;
  f.st.bubbles = {bubble(10 * kMin, 10'000, 5)};
  f.run();
  ASSERT_EQ(f.st.drawn.size(), 1u);
  EXPECT_FLOAT_EQ(f.st.drawn[0].r, 13);
  f.st.bubbles = {bubble(10 * kMin, 10'000, 0)};
  f.run();
  EXPECT_FLOAT_EQ(f.st.drawn[0].r, 2.5f);
  // Opposite sides in one cell stay apart; the same side merges.
  f.st.settings.cluster = true;
  f.st.bubbles = {bubble(10 * kMin, 10'000, 4), bubble(10 * kMin, 10'000, 4, false), bubble(10 * kMin, 10'000, 6)};
  f.run();
  ASSERT_EQ(f.st.drawn.size(), 2u);
  EXPECT_EQ(f.st.drawn[0].size, 10);
  // Hot needs three non-zero sizes.
  f.st.settings.cluster = false;
  f.colors.size_hot_x = 2;
  f.st.bubbles = {bubble(1 * kMin, 10'000, 1), bubble(20 * kMin, 10'050, 100)};
  f.run();
  EXPECT_FALSE(f.st.drawn[1].hot);
  f.st.bubbles.push_back(bubble(40 * kMin, 10'100, 1));
  f.st.bubbles.push_back(bubble(60 * kMin, 10'150, 1));
  f.run();
  EXPECT_TRUE(f.st.drawn[1].hot);  // 100 >= ceil(2 x 25.75)
  EXPECT_FALSE(f.st.drawn[0].hot);
  EXPECT_EQ(f.scene.quads[f.slots.bubbles + 1].color & 0xFFFFFF, f.colors.size_hot_color & 0xFFFFFF);
}

TEST(Bubbles, LabelsBigOnlyAndAtMost512) {
  Fixture f;
  f.st.settings.labels = 1;
  f.st.bubbles = {bubble(1 * kMin, 9'800, 1), bubble(20 * kMin, 9'900, 2), bubble(40 * kMin, 10'000, 3),
                  bubble(60 * kMin, 10'100, 40)};
  f.run();
  // p75 is the size at index 3 of the sorted sizes: only 40 is big enough.
  EXPECT_EQ(f.st.used_labels, 1u);
  EXPECT_EQ(f.text(f.slots.bubble_texts), "40");
  f.st.settings.labels = 0;
  f.st.settings.min = 1;
  f.st.bubbles.clear();
  for (int i = 0; i < 700; ++i) f.st.bubbles.push_back(bubble(i * kMin / 8, 9'760 + (i % 40) * 12, 1 + i % 9));
  f.run();
  EXPECT_LE(f.st.used_labels, 512u);
}

TEST(Bubbles, SmallCircleGrowsToHoldItsLabel) {
  Fixture f;
  f.st.settings.labels = 0;
  f.st.settings.size = 0.3f;  // r between 1.5 and 3.9
  f.st.bubbles = {bubble(10 * kMin, 10'000, 12)};
  f.run();
  // "12" at 9 px needs 2 x (0.6021 x 9 + 0.01) / 1.72 = 6.31 px, within 17 px: the circle grows.
  EXPECT_NEAR(f.st.drawn[0].r, 2 * (0.6021f * 9 + 0.01f) / 1.72f, 1e-4);
  EXPECT_EQ(f.scene.texts[f.slots.bubble_texts].align, 1);
}

// A circle whose label is refused (it would cover the label of a larger bubble at the same
// spot) has still grown to the label's size: the growth comes with the choice of an inside
// label at the smallest font, before the boxes are compared.
TEST(Bubbles, ASmallCircleGrowsEvenWhenItsLabelIsRefused) {
  Fixture f;
  f.st.settings.labels = 0;
  f.st.settings.size = 0.3f;
  f.st.bubbles = {bubble(10 * kMin, 10'000, 1200), bubble(10 * kMin, 10'000, 12, false)};
  f.run();
  ASSERT_EQ(f.st.drawn.size(), 2u);
  EXPECT_EQ(f.st.used_labels, 1u) << "the smaller bubble's label would cover the larger one's";
  EXPECT_EQ(f.text(f.slots.bubble_texts), "1.2k");
  EXPECT_NEAR(f.st.drawn[0].r, 4 * (0.6021f * 9 + 0.01f) / 1.72f, 1e-4);
  EXPECT_NEAR(f.st.drawn[1].r, 2 * (0.6021f * 9 + 0.01f) / 1.72f, 1e-4);
}

TEST(Sweeps, LengthFollowsLevels) {
  Fixture f;
  f.st.sweeps = {{10 * kMin, 10'000, 1000, 1}, {20 * kMin, 10'000, 2, 2}, {30 * kMin, 20'000, 5, 1}};
  f.run();
  EXPECT_EQ(f.st.used_sweeps, 2u);
  const Line& a = f.scene.lines[f.slots.sweeps];
  EXPECT_FLOAT_EQ(a.p1[1] - a.p0[1], 250);
  const Line& b = f.scene.lines[f.slots.sweeps + 1];
  EXPECT_FLOAT_EQ(b.p1[1] - b.p0[1], 12);
  EXPECT_EQ(b.color, f.colors.sell);
}

// The setter keeps, of the last 64 records, those over two levels or more, in
// order, and stops at the first record that ends the list.
TEST(Sweeps, TheSetterKeepsSweepsOfTheLast64UpToTheEnd) {
  // Record i: time i, levels 2 + i % 3 except every fifth (1 level, not a sweep).
  const auto records = [](int n) {
    std::vector<SweepMark> v;
    for (int i = 0; i < n; ++i) v.push_back({i, 10'000, static_cast<uint16_t>(i % 5 == 0 ? 1 : 2 + i % 3), 1, 0});
    return v;
  };
  const auto times = [](const OverlayState& st) {
    std::vector<int64_t> t;
    for (const SweepMark& m : st.sweeps) t.push_back(m.time);
    return t;
  };
  // What is kept, written out plainly: the sweeps among records from..to-1.
  const auto expect = [](int from, int to) {
    std::vector<int64_t> t;
    for (int i = from; i < to; ++i)
      if (i % 5 != 0) t.push_back(i);
    return t;
  };
  struct Case {
    int n;       // records handed in
    int end_at;  // index whose end byte is 255; -1 none
    std::vector<int64_t> want;
  } cases[] = {
      {0, -1, {}},
      {10, -1, expect(0, 10)},
      {64, -1, expect(0, 64)},
      {100, -1, expect(36, 100)},  // only records among the last 64
      {100, 50, expect(36, 50)},   // the end record and all after it are dropped
      {100, 20, expect(36, 100)},  // an end before the last 64 is never seen
      {10, 0, {}},
  };
  OverlayState st;
  st.sweeps = {{1, 1, 9, 1, 0}};  // always replaced
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " records, end at " << c.end_at);
    std::vector<SweepMark> v = records(c.n);
    if (c.end_at >= 0) v[static_cast<size_t>(c.end_at)].end = 255;
    chart_set_trade_marks(st, v);
    EXPECT_EQ(times(st), c.want);
    for (const SweepMark& m : st.sweeps) EXPECT_GE(m.levels, 2);
  }
}

TEST(Icebergs, MarksClearWhenTheirPriceLeaves) {
  Fixture f;
  f.st.marks = {{10'000, 250, 7, 0}};
  f.run();
  EXPECT_EQ(f.text(f.slots.mark_texts), "\u25B2 ICEBERG 250 BTCUSDT 7x");
  EXPECT_GT(f.scene.lines[f.slots.mark_lines + 17].width, 0);
  f.st.marks[0].price = 20'000;
  f.run();
  EXPECT_EQ(f.text(f.slots.mark_texts), "");
  EXPECT_EQ(f.scene.lines[f.slots.mark_lines + 17].width, 0);
}

TEST(Icebergs, LevelsStayPickedAndLabelsAvoidCandles) {
  Fixture f;
  for (int i = 0; i < 12; ++i) f.st.levels.push_back({9'800 + i * 30, 5, 3, 255, 0});
  f.run();
  ASSERT_EQ(f.st.used_levels, 10u);
  // An earlier record appearing does not push out the levels already shown.
  f.st.levels.insert(f.st.levels.begin(), IcebergLevel{9'790, 1, 1, 255, 1});
  f.run();
  bool has_new = false;
  for (const auto& p : f.st.picks) has_new |= p.price == 9'790;
  EXPECT_FALSE(has_new);
  // Every spot blocked by candles: the full label on the right.
  Fixture g;
  g.data = bars(100, 10'000);
  for (auto& b : g.data) b.low = 9'700, b.high = 10'300;
  g.st.levels = {{10'000, 5, 3, 255, 0}};
  g.run();
  ASSERT_EQ(g.st.memos.size(), 1u);
  EXPECT_EQ(g.st.memos[0].variant, 0);
  EXPECT_TRUE(g.st.memos[0].right);
  EXPECT_EQ(g.text(g.slots.level_texts), "\u25B2 100.00  5 BTC  \u00D73");
}

TEST(Icebergs, ARetainedLabelHoldsForThreeSeconds) {
  Fixture f;
  f.data = bars(100, 9'000);  // candles far below: every spot fits
  f.st.levels = {{10'000, 5, 3, 255, 0}};
  f.st.now = 1'000'000'000;
  f.run();
  ASSERT_EQ(f.st.memos.size(), 1u);
  EXPECT_EQ(f.st.memos[0].variant, 0);
  // Candles now cover the right side; one second later the label stays.
  for (auto& b : f.data) b.low = 9'700, b.high = 10'300;
  f.st.now += 1'000'000'000;
  f.run();
  EXPECT_EQ(f.st.memos[0].chosen_at, 1'000'000'000);
  f.st.now += 2'100'000'000;
  f.run();
  EXPECT_EQ(f.st.memos[0].chosen_at, f.st.now);
}

// Candles far below one level at 10'000, but the last one spans it: the level's right
// side is covered.
void last_candle_spans_the_level(Fixture& f) {
  f.data = bars(101, 9'000);
  f.data[100].low = 9'700;
  f.data[100].high = 10'300;
  f.st.levels = {{10'000, 5, 3, 255, 0}};
}

// A candle is tested from its slot's left edge: the bar just past the last slot,
// centred beyond the plot's right edge, still blocks the right-hand labels.
TEST(Icebergs, ACandleCountsFromItsSlotsLeftEdge) {
  Fixture f;
  last_candle_spans_the_level(f);
  f.run();
  ASSERT_EQ(f.st.memos.size(), 1u);
  EXPECT_FALSE(f.st.memos[0].right);
  EXPECT_EQ(f.st.memos[0].variant, 0);
}

// A tester label at the right edge on the level's row: the level label goes to the left.
TEST(Icebergs, LevelLabelsKeepClearOfOtherLayersLabels) {
  Fixture f;
  f.data = bars(100, 9'000);  // candles far below: the right side fits
  f.st.levels = {{10'000, 5, 3, 255, 0}};
  f.run();
  ASSERT_EQ(f.st.memos.size(), 1u);
  EXPECT_TRUE(f.st.memos[0].right);
  Fixture g;
  g.data = f.data;
  g.st.levels = f.st.levels;
  const float y = 250;  // the level's row (1 px per tick from 10'250)
  const std::array<float, 4> position_label[] = {{700, y - 30, 896, y + 10}};
  g.pane.avoid = position_label;
  g.run();
  ASSERT_EQ(g.st.memos.size(), 1u);
  EXPECT_FALSE(g.st.memos[0].right);
  EXPECT_EQ(g.st.memos[0].variant, 0);
  EXPECT_EQ(g.scene.texts[g.slots.level_texts].align, 0);
}

// An iceberg mark's text stands at the plot's left a few ticks below a level whose
// right side the newest candle covers: the level's label does not go left over the
// mark's text.
TEST(Icebergs, LevelLabelsKeepClearOfTheMarksTexts) {
  Fixture f;
  last_candle_spans_the_level(f);
  f.run();
  ASSERT_EQ(f.st.memos.size(), 1u);
  ASSERT_FALSE(f.st.memos[0].right) << "alone, the label goes left";
  Fixture g;
  g.data = f.data;
  g.st.levels = f.st.levels;
  g.st.marks = {{9'995, 250, 7, 1}};
  g.run();
  EXPECT_EQ(g.text(g.slots.mark_texts), "\u25BC ICEBERG 250 BTCUSDT 7x");
  const TextRun& mark = g.scene.texts[g.slots.mark_texts];
  const float mark_left = mark.pos[0], mark_top = mark.pos[1] - mark.size_px / 2,
              mark_bottom = mark.pos[1] + mark.size_px / 2;
  const Quad& q = g.scene.quads[g.slots.level_boxes];
  ASSERT_GT(q.rect[2], 0);
  const bool apart = q.rect[0] >= mark_left + 150 || q.rect[1] >= mark_bottom || q.rect[1] + q.rect[3] <= mark_top;
  EXPECT_TRUE(apart) << "box " << q.rect[0] << "," << q.rect[1] << " " << q.rect[2] << "x" << q.rect[3]
                     << ", mark text " << mark_left << ", " << mark_top << ".." << mark_bottom;
  EXPECT_TRUE(g.st.memos[0].right) << "nowhere else fits: the full label on the right";
}

// A busy chart: ten levels a tick or two apart, bids and offers mixed. Their labels
// stack downwards from the top level so that no box covers another and every text
// stays inside its own box.
TEST(Icebergs, BusyLevelsLabelsNeverCoverEachOther) {
  Fixture f;
  f.data = bars(100, 9'000);  // candles far below: the labels may go anywhere
  for (int i = 0; i < 10; ++i)
    f.st.levels.push_back({10'000 + (i * 7) % 13, 1'000 + i, static_cast<uint32_t>(2 + i), 255, uint8_t(i % 2)});
  f.run();
  ASSERT_EQ(f.st.used_levels, 10u);
  struct Box {
    float left, top, right, bottom;
  };
  std::vector<Box> boxes;
  for (uint32_t j = 0; j < 10; ++j) {
    const Quad& q = f.scene.quads[f.slots.level_boxes + j];
    ASSERT_GT(q.rect[2], 0) << j;
    boxes.push_back({q.rect[0], q.rect[1], q.rect[0] + q.rect[2], q.rect[1] + q.rect[3]});
    const TextRun& t = f.scene.texts[f.slots.level_texts + j];
    EXPECT_GT(t.pos[1], q.rect[1]) << j;
    EXPECT_LT(t.pos[1], q.rect[1] + q.rect[3]) << j;
  }
  for (size_t a = 0; a < boxes.size(); ++a)
    for (size_t b = a + 1; b < boxes.size(); ++b) {
      const bool apart = boxes[a].right <= boxes[b].left || boxes[b].right <= boxes[a].left ||
                         boxes[a].bottom <= boxes[b].top || boxes[b].bottom <= boxes[a].top;
      EXPECT_TRUE(apart) << "boxes " << a << " and " << b;
    }
}

// A steady frame of every overlay (bubbles merged and labelled, sweeps, marks and
// levels with labels placed around candles) allocates nothing: the pass reuses the
// working lists it keeps.
TEST(Overlays, ASteadyFrameAllocatesNothing) {
  Fixture f;
  f.st.settings.cluster = true;
  f.st.settings.labels = 0;
  f.colors.size_hot_x = 2;
  for (int i = 0; i < 400; ++i)
    f.st.bubbles.push_back(
        bubble(static_cast<int64_t>(i % 100) * kMin + i, 9'900 + (i * 37) % 200, 1 + i % 23, i % 3 != 0));
  for (int i = 0; i < 10; ++i) f.st.sweeps.push_back({static_cast<int64_t>(i) * 5 * kMin, 10'000 + i, 3, 1, 0});
  for (int i = 0; i < 8; ++i) f.st.marks.push_back({9'850 + i * 40, 100 + i, 3, uint8_t(i % 2)});
  for (int i = 0; i < 12; ++i) f.st.levels.push_back({9'810 + i * 35, 5 + i, 3, 255, uint8_t(i % 2)});
  f.run();
  f.run();
  ASSERT_GT(f.st.used_bubbles, 0u);
  ASSERT_GT(f.st.used_labels, 0u);
  ASSERT_EQ(f.st.used_levels, 10u);
  const uint64_t before = g_news.load();
  f.st.now += 16'000'000;
  f.run();
  EXPECT_EQ(g_news.load(), before);
}

}  // namespace
}  // namespace qx::scene
