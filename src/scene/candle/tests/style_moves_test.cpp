#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>

#include "scene/candle/candle_chart.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {

std::vector<CandleBar> bars(size_t n) {
  std::mt19937_64 rng(21);
  std::vector<CandleBar> out(n);
  int64_t price = 5'000;
  for (size_t i = 0; i < n; ++i) {
    CandleBar& b = out[i];
    b.index = i;
    b.open_ns = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 1'500'000'000;
    b.end_ns = b.open_ns + 1'500'000'000;
    b.open = price;
    price += static_cast<int64_t>(rng() % 41) - 20;
    b.close = price;
    b.high = std::max(b.open, b.close) + 3;
    b.low = std::min(b.open, b.close) - 3;
    b.volume = 1 + static_cast<int64_t>(rng() % 50);
    b.delta = static_cast<int64_t>(rng() % 21) - 10;
  }
  return out;
}

// Bricks of 10 ticks from the closes, one per bar that completes any.
std::vector<Brick> bricks_of(const std::vector<CandleBar>& data, int64_t box) {
  std::vector<Brick> out;
  int64_t base = data.front().close;
  for (const CandleBar& b : data) {
    const int64_t moved = (b.close - base) / box * box;
    if (moved != 0) {
      out.push_back({b.index, base, base + moved});
      base += moved;
    }
  }
  return out;
}

struct StyleCase {
  CandleChartState st = testing::candle_state(640, 400, 10, 0);
  PanelScene scene;
  std::vector<CandleBar> data = bars(70);
  std::vector<Brick> bricks;
  void go(uint8_t code) {
    st.chart_style = code;
    CandleChartInput in = testing::candle_ready(data);
    in.bricks = bricks;
    st.dirty = true;
    candle_chart_scene(st, in, core::Instrument{}, chart_style_from_theme(builtin_themes()[0], false), 0, scene);
  }
};

TEST(PriceMoveStyles, RenkoSeparatorsStopAtFifteen) {
  StyleCase r;
  r.st.box_ticks = 10;
  r.bricks = {{r.data.back().index, 5'000, 5'200}};  // 20 boxes
  r.go(18);
  const CandleLayout& l = *r.st.layout;
  uint32_t lines = 0;
  for (uint32_t i = 0; i < l.l_delta_cap; ++i) lines += r.scene.lines[l.l_delta + i].width > 0;
  EXPECT_EQ(lines, 15u);
}

TEST(PriceMoveStyles, LineBreakZeroReadsAsOneAndLabelsStopAt32) {
  StyleCase a, b;
  a.st.line_break = 0;
  b.st.line_break = 1;
  a.go(19);
  b.go(19);
  EXPECT_EQ(testing::scene_dump(a.scene), testing::scene_dump(b.scene));
  EXPECT_LE(a.st.style_times, 32u);
  EXPECT_GT(a.st.style_times, 0u);
}

TEST(PriceMoveStyles, PriceBubbleTimeLabelsAtMost32) {
  StyleCase r;
  r.st.view.spacing = 2;
  r.data = bars(600);
  r.go(22);
  EXPECT_GT(r.st.style_times, 0u);
  EXPECT_LE(r.st.style_times, 32u);
  // Bars 1.5 s apart at 2 px: labels every 90 x 1.5 / 2 = 67.5 s, so every 2 minutes.
  const std::string t = testing::text_of(r.scene, r.st.layout->t_style_times);
  EXPECT_EQ(t.size(), 5u) << t;
}

TEST(PriceMoveStyles, PointAndFigureBoxZeroIsOneTick) {
  StyleCase a, b;
  a.bricks = b.bricks = {{a.data[60].index, 4'990, 5'000}};
  a.st.box_ticks = 0;
  b.st.box_ticks = 1;
  a.go(21);
  b.go(21);
  EXPECT_EQ(testing::scene_dump(a.scene), testing::scene_dump(b.scene));
}

// Three finished bars of the given open, high, low and close.
std::vector<CandleBar> finished_bars(const std::array<std::array<int64_t, 4>, 3>& ohlc) {
  std::vector<CandleBar> out = bars(3);
  for (size_t i = 0; i < 3; ++i) {
    CandleBar& b = out[i];
    b.open = ohlc[i][0], b.high = ohlc[i][1], b.low = ohlc[i][2], b.close = ohlc[i][3];
    b.forming = 0;
  }
  return out;
}

// Point-and-figure mark centres by column x: crosses from their lines (two per mark),
// rings from their outer circles.
struct PnfMarks {
  std::map<int, std::set<float>> crosses, rings;
};
PnfMarks pnf_marks(const StyleCase& r) {
  const CandleLayout& l = *r.st.layout;
  const uint32_t down = chart_style_from_theme(builtin_themes()[0], false).down;
  PnfMarks m;
  for (uint32_t i = 0; i < l.l_delta_cap; ++i) {
    const Line& ln = r.scene.lines[l.l_delta + i];
    if (ln.width > 0) m.crosses[int(std::lround((ln.p0[0] + ln.p1[0]) / 2))].insert((ln.p0[1] + ln.p1[1]) / 2);
  }
  for (uint32_t i = 0; i < l.q_delta_cap; ++i) {
    const Quad& q = r.scene.quads[l.q_delta + i];
    if (q.rect[2] > 0 && q.radius > 0 && q.color == down)
      m.rings[int(std::lround(q.rect[0] + q.rect[2] / 2))].insert(q.rect[1] + q.rect[3] / 2);
  }
  return m;
}

// Point and figure reads as its columns went: crosses for the rising columns, rings for
// the falling one between them, whatever a column's bar closed at against its open, one
// mark for every box of the column, centred on the box's middle (box 10, reversal 3: up
// 100-140 holds the boxes 100-110 to 130-140, down 130-100 the boxes 100-110 to 120-130,
// up 110-160 the boxes 110-120 to 150-160). So each column's first mark stands one box
// beyond the last mark of the column before it.
TEST(PriceMoveStyles, PointAndFigureColumnsAlternateOneBoxOff) {
  StyleCase r;
  r.st.box_ticks = 10;
  r.data = finished_bars({{{100, 145, 100, 112}, {110, 129, 95, 129}, {130, 162, 130, 131}}});
  r.bricks = {{0, 100, 140}, {1, 130, 100}, {2, 110, 160}};
  r.go(21);
  const auto [crosses, rings] = pnf_marks(r);
  ASSERT_EQ(crosses.size(), 2u);
  ASSERT_EQ(rings.size(), 1u);
  const std::set<float>& first = crosses.begin()->second;
  const std::set<float>& last = crosses.rbegin()->second;
  const std::set<float>& fall = rings.begin()->second;
  EXPECT_LT(crosses.begin()->first, rings.begin()->first);
  EXPECT_LT(rings.begin()->first, crosses.rbegin()->first);
  // Every mark at its box's middle; y grows downward, so a set runs from the top mark.
  const auto centres = [&](const std::set<float>& marks, int64_t top) {
    double want = price_scale_y(r.st.scale, static_cast<double>(top));
    for (const float y : marks) {
      if (std::fabs(y - want) >= 0.6) return false;
      want = price_scale_y(r.st.scale, static_cast<double>(top -= 10));
    }
    return true;
  };
  EXPECT_EQ(first.size(), 4u);  // 135 down to 105
  EXPECT_EQ(fall.size(), 3u);   // 125 down to 105
  EXPECT_EQ(last.size(), 5u);   // 155 down to 115
  EXPECT_TRUE(centres(first, 135));
  EXPECT_TRUE(centres(fall, 125));
  EXPECT_TRUE(centres(last, 155));
}

// A column record that starts and ends on the same price holds no box: nothing is drawn
// for it, and the columns on either side keep their boxes (box 10).
TEST(PriceMoveStyles, AColumnRecordWithoutABoxDrawsNothing) {
  StyleCase r;
  r.st.box_ticks = 10;
  r.data = finished_bars({{{100, 145, 95, 141}, {140, 141, 129, 131}, {131, 164, 131, 160}}});
  r.bricks = {{0, 100, 140}, {1, 130, 130}, {2, 140, 160}};
  r.go(21);
  const auto [crosses, rings] = pnf_marks(r);
  EXPECT_TRUE(rings.empty()) << "the record of no box is drawn";
  ASSERT_EQ(crosses.size(), 2u);
  EXPECT_EQ(crosses.begin()->second.size(), 4u);   // 100 to 140
  EXPECT_EQ(crosses.rbegin()->second.size(), 2u);  // 140 to 160
}

// A forming bar without a column shows the boxes its range covers so far, from the box
// under its low up to the box over its high, one mark a box at its middle, at half alpha, crosses when it closes at or
// above its open and rings when under it, whether or not a column stands before it (box 10).
TEST(PriceMoveStyles, TheFormingColumnSpansItsBarsRange) {
  const struct {
    const char* name;
    bool after_rise;              // a rising column 100-140 on the bar before
    std::array<int64_t, 4> ohlc;  // the forming bar
    bool crosses;
    int64_t top, bottom;  // the top of its highest box, the bottom of its lowest
  } cases[] = {
      {"first column, rising", false, {105, 133, 95, 128}, true, 140, 90},
      {"first column, falling", false, {128, 133, 95, 105}, false, 140, 90},
      {"falling after a rise", true, {135, 138, 101, 104}, false, 140, 100},
      {"rising after a rise", true, {130, 152, 128, 150}, true, 160, 120},
  };
  const uint32_t down = chart_style_from_theme(builtin_themes()[0], false).down;
  for (const auto& c : cases) {
    StyleCase r;
    r.st.box_ticks = 10;
    r.data = bars(2);
    r.data[0].open = 100, r.data[0].high = 170, r.data[0].low = 60, r.data[0].close = 141;  // all in view
    r.data[0].forming = 0;
    if (c.after_rise) r.bricks = {{r.data[0].index, 100, 140}};
    CandleBar& last = r.data.back();
    last.open = c.ohlc[0], last.high = c.ohlc[1], last.low = c.ohlc[2], last.close = c.ohlc[3];
    last.forming = 1;
    r.go(21);
    // The provisional marks are the ones at half alpha: two lines a cross, an outer circle a ring.
    const CandleLayout& l = *r.st.layout;
    std::set<float> crosses, rings;
    for (uint32_t i = 0; i < l.l_delta_cap; ++i) {
      const Line& ln = r.scene.lines[l.l_delta + i];
      if (ln.width > 0 && (ln.color >> 24) == 0x80) crosses.insert((ln.p0[1] + ln.p1[1]) / 2);
    }
    for (uint32_t i = 0; i < l.q_delta_cap; ++i) {
      const Quad& q = r.scene.quads[l.q_delta + i];
      if (q.rect[2] > 0 && q.radius > 0 && q.color == ((down & 0x00ffffffu) | 0x80000000u))
        rings.insert(q.rect[1] + q.rect[3] / 2);
    }
    const std::set<float>& marks = c.crosses ? crosses : rings;
    EXPECT_TRUE((c.crosses ? rings : crosses).empty()) << c.name;
    ASSERT_EQ(marks.size(), static_cast<size_t>((c.top - c.bottom) / 10)) << c.name;
    int64_t level = c.top - 5;  // y grows downward: the top box's middle first
    for (const float y : marks) {
      EXPECT_NEAR(y, price_scale_y(r.st.scale, static_cast<double>(level)), 0.6) << c.name << " " << level;
      level -= 10;
    }
  }
}

// A column whose boxes are under a pixel (4,000 one-tick boxes over a 400-pixel plot)
// still stands: each mark takes as many boxes as make a pixel, rather than every box being
// left out and the chart drawing nothing.
TEST(PriceMoveStyles, PointAndFigureBoxesUnderAPixelStillDrawTheColumn) {
  StyleCase r;
  r.st.box_ticks = 1;
  r.bricks = {{r.data[60].index, 5'000, 9'000}};
  r.go(21);
  const CandleLayout& l = *r.st.layout;
  std::set<float> marks;
  for (uint32_t i = 0; i < l.l_delta_cap; ++i) {
    const Line& ln = r.scene.lines[l.l_delta + i];
    if (ln.width > 0) marks.insert((ln.p0[1] + ln.p1[1]) / 2);
  }
  EXPECT_GE(marks.size(), 100u);  // the column's height in marks of about a pixel
  ASSERT_FALSE(marks.empty());
  EXPECT_GT(*marks.rbegin() - *marks.begin(), 200.0f) << "the column spans the plot";
}

// Kagi and point and figure draw a provisional line or column for the last bar only while
// that bar is still forming, whatever its end time says against the data clock.
TEST(PriceMoveStyles, OnlyAFormingLastBarGetsAProvisionalDrawing) {
  const struct {
    uint8_t forming;
    int64_t end_after_clock_ns;  // the last bar's end time against the data clock
    bool provisional;
  } cases[] = {{1, -1'000'000'000, true}, {1, 1'000'000'000, true}, {0, 1'000'000'000, false}, {0, -1, false}};
  for (const auto& c : cases) {
    for (const uint8_t code : {uint8_t{20}, uint8_t{21}}) {
      StyleCase r;
      r.st.box_ticks = 10;
      CandleBar& last = r.data.back();
      last.open = 5'000, last.close = 5'040, last.high = 5'043, last.low = 4'997;
      last.forming = c.forming;
      const int64_t clock = last.open_ns + 500'000'000;
      last.end_ns = clock + c.end_after_clock_ns;
      r.bricks = {{r.data[60].index, 5'000, 5'020}};  // the last bar has none
      r.st.chart_style = code;
      CandleChartInput in = testing::candle_ready(r.data);
      in.bricks = r.bricks;
      in.clock_data_ns = clock;
      in.clock_wall_ns = 0;
      r.st.dirty = true;
      candle_chart_scene(r.st, in, core::Instrument{}, chart_style_from_theme(builtin_themes()[0], false), 0, r.scene);
      const CandleLayout& l = *r.st.layout;
      // The provisional drawing is the only one at half alpha.
      uint32_t half = 0;
      for (uint32_t i = 0; i < l.l_delta_cap; ++i) {
        const Line& ln = r.scene.lines[l.l_delta + i];
        if (ln.width > 0 && (ln.color >> 24) == 0x80) ++half;
      }
      for (uint32_t i = 0; i < l.q_delta_cap; ++i) {
        const Quad& q = r.scene.quads[l.q_delta + i];
        if (q.rect[2] > 0 && (q.color >> 24) == 0x80) ++half;
      }
      EXPECT_EQ(half > 0, c.provisional) << int(code) << " forming " << int(c.forming) << " end "
                                         << c.end_after_clock_ns;
    }
  }
}

TEST(PriceMoveStylesGolden, EveryStyleOnTheSameBars) {
  for (const auto& [code, name] : std::vector<std::pair<uint8_t, std::string>>{{15, "tick_bubbles"},
                                                                               {16, "chains"},
                                                                               {22, "price_bubbles"},
                                                                               {18, "renko"},
                                                                               {19, "line_break"},
                                                                               {20, "kagi"},
                                                                               {21, "point_figure"},
                                                                               {17, "range"}}) {
    StyleCase r;
    r.st.box_ticks = 10;
    r.bricks = bricks_of(r.data, 10);
    r.go(code);
    const std::string diff = testing::golden_compare("style_" + name, testing::scene_dump(r.scene));
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

}  // namespace
}  // namespace qx::scene
