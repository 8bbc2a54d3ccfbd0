// The frame steps around the mode builders: working style, view animations,
// data clock, needs-data window, bar-count note and line collection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "engine/views/snapshot.hpp"
#include "sdk/panels/chart/panel_frame.hpp"

namespace qx::sdk {
namespace {

scene::TimeAxisView axis(int64_t bars, double spacing = 10, double width = 500) {
  scene::TimeAxisView v;
  v.first = kBarIdBias;
  v.last = kBarIdBias + bars - 1;
  v.spacing = spacing;
  v.width = width;
  v.min_spacing = 1;
  v.max_spacing = 400;
  return v;
}

TEST(ChartFrameTest, CustomBackgroundPicksLightOrDarkSet) {
  scene::ChartStyle theme{};
  theme.light = 0;
  theme.text = 1;
  scene::CandleAppearance look;
  look.use_theme = false;
  struct Case {
    uint32_t bg;
    uint8_t light;
    uint32_t text;
  } cases[] = {
      {0xFFFFFFFF, 1, 0xFF28231F},  // white: light set, text #1F2328
      {0xFF000000, 0, 1},           // black on a dark theme: unchanged
      {0xFFAAAAAA, 1, 0xFF28231F},  // grey 170 has luminance 0.402
      {0xFFA9A9A9, 0, 1},           // grey 169 has luminance 0.397
  };
  for (const Case& c : cases) {
    look.bg = c.bg;
    const scene::ChartStyle s = chart_working_style(theme, std::nullopt, std::nullopt, look);
    EXPECT_EQ(s.light, c.light) << std::hex << c.bg;
    EXPECT_EQ(s.text, c.text) << std::hex << c.bg;
    EXPECT_EQ(s.bg, c.bg);
  }
  theme.light = 1;
  look.bg = 0xFF000000;
  EXPECT_EQ(chart_working_style(theme, std::nullopt, std::nullopt, look).text, 0xFFE2DCD8u);  // dark set #D8DCE2

  look.bg = 0;
  look.grid_pct = 1;
  EXPECT_FLOAT_EQ(chart_working_style(theme, std::nullopt, std::nullopt, look).grid_alpha, 0.05f);
  look.grid_pct = 250;
  EXPECT_FLOAT_EQ(chart_working_style(theme, std::nullopt, std::nullopt, look).grid_alpha, 1.0f);
  look.use_theme = true;  // the theme wins, the optional candle colours still apply
  const scene::ChartStyle s = chart_working_style(theme, 0xFF00FF00u, std::nullopt, look);
  EXPECT_EQ(s.grid_alpha, theme.grid_alpha);
  EXPECT_EQ(s.up, 0xFF00FF00u);
  EXPECT_EQ(s.body_up, 0xFF00FF00u);
}

TEST(ChartFrameTest, LookCacheInvalidatesOnlyOnChange) {
  LookCache c;
  scene::CandleAppearance look;
  look.use_theme = false;
  EXPECT_TRUE(look_cache_update(c, look));
  EXPECT_FALSE(look_cache_update(c, look));
  look.up_wick = 5;
  EXPECT_TRUE(look_cache_update(c, look));
  look.use_theme = true;  // colours count as unset under the theme
  EXPECT_TRUE(look_cache_update(c, look));
  look.up_wick = 9;
  EXPECT_FALSE(look_cache_update(c, look));
}

TEST(ChartFrameTest, OffsetClamp) {
  scene::TimeAxisView one = axis(1);
  one.offset = -5;
  EXPECT_TRUE(clamp_time_offset(one));
  EXPECT_EQ(one.offset, 0);  // the single bar touches the right edge
  one.offset = 100;
  clamp_time_offset(one);
  EXPECT_EQ(one.offset, 49);  // ... or the left edge
  scene::TimeAxisView many = axis(1000);
  many.offset = -5000;
  clamp_time_offset(many);
  EXPECT_EQ(many.offset, -998);  // two bars stay visible
  many.offset = 1000;
  clamp_time_offset(many);
  EXPECT_EQ(many.offset, 48);
  scene::TimeAxisView none = axis(0);
  none.offset = 7;
  EXPECT_FALSE(clamp_time_offset(none));
}

// The fling's travel against a fine numeric integral of v x 0.997^t.
TEST(ChartFrameTest, FlingFollowsTheDecayAndStopsBelowTheThreshold) {
  scene::TimeAxisView v = axis(100'000, 10, 500);
  v.offset = -50'000;
  Fling f{true, -50'000, 300, 300, 1.0, NAN};
  double stopped = -1;
  for (double t = 0; t < 3000; t += 16) {
    fling_step(f, v, 1000 + t);
    if (t == 480) {
      double d = 0;
      for (int k = 0; k < 480'000; ++k) d += std::pow(0.997, k * 0.001 + 0.0005) * 0.001;
      EXPECT_NEAR(v.offset, -50'000 - d / 10, 1e-6);
    }
    if (!f.active) {
      stopped = t;
      break;
    }
  }
  EXPECT_GE(stopped, 1296);  // 0.997^t < 0.02 from t = 1302 ms on
  EXPECT_LE(stopped, 1312);

  scene::TimeAxisView edge = axis(100, 10, 500);  // a fling into the clamp ends there
  edge.offset = -97;
  Fling g{true, -97, 300, 300, 1.0, NAN};
  fling_step(g, edge, 0);
  fling_step(g, edge, 100);
  EXPECT_FALSE(g.active);
  EXPECT_EQ(edge.offset, -98);
}

// Fling, zoom and the offset clamp against a reference written in Python from
// the rules: the offset after a fling at given times, the spacing and offset
// of an anchored zoom step by step, and clamped offsets.
TEST(ChartFrameTest, AnimationsMatchAPythonReference) {
  const char* script = R"PY(
import math
def clamp_offset(n, w, s, o):
    if n < 1: return o
    m = min(n, 2)
    lo = m - n
    hi = max(lo, w / s - m)
    return min(max(o, lo), hi)
# fling: 400 bars, spacing 8, width 640, start offset -300, start x 500, release x 480, v = 1.5 px/ms
for t in (0, 16, 100, 333, 1000, 2000):
    d = 1.5 * (0.997 ** t - 1) / math.log(0.997)
    want = -300 + (500 - (480 + d)) / 8
    print("F", t, repr(clamp_offset(400, 640, 8, want)))
# zoom anchored at x 300 toward spacing 20 from 8, frames at these ms
s, o, last = 8.0, -50.0, None
for now in (0, 5, 21, 40, 200, 216):
    dt = 8.0 if last is None else min(max(now - last, 1.0), 100.0)
    a = 1 - math.exp(-dt / 70)
    new = s + a * (20 - s)
    if abs(20 - new) <= 0.002 * 20: new = 20.0
    u = 640 - 1 - 300
    b = round((o - u / s) * 1e6) / 1e6
    o = o + b - round((o - u / new) * 1e6) / 1e6
    s = new
    o = clamp_offset(400, 640, s, o)
    last = now
    print("Z", now, repr(s), repr(o))
for n, w, sp, off in ((1, 500, 10, -3), (1, 500, 10, 60), (2, 500, 10, -3), (1000, 500, 10, -5000), (1000, 500, 10, 70), (3, 10, 10, 5)):
    print("C", n, w, sp, off, repr(clamp_offset(n, w, sp, off)))
)PY";
  const std::string path = ::testing::TempDir() + "/chart_animation_ref.py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script, f);
  std::fclose(f);
  FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  std::istringstream in(text);
  std::string tag;
  int checked = 0;
  scene::TimeAxisView fv = axis(400, 8, 640);
  Fling fling{true, -300, 500, 480, 1.5, NAN};
  scene::TimeAxisView zv = axis(400, 8, 640);
  zv.offset = -50;
  ZoomEase zoom{1, 20, 300, NAN};
  while (in >> tag) {
    if (tag == "F") {
      double t, want;
      in >> t >> want;
      fling.active = true;
      fling_step(fling, fv, 1000 + t);
      EXPECT_NEAR(fv.offset, want, 1e-9) << "fling at " << t;
    } else if (tag == "Z") {
      double now, spacing, offset;
      in >> now >> spacing >> offset;
      zoom_step(zoom, zv, now);
      EXPECT_NEAR(zv.spacing, spacing, 1e-12) << "zoom at " << now;
      EXPECT_NEAR(zv.offset, offset, 1e-6) << "zoom at " << now;
    } else {
      int64_t n;
      double w, sp, off, want;
      in >> n >> w >> sp >> off >> want;
      scene::TimeAxisView v = axis(n, sp, w);
      v.offset = off;
      clamp_time_offset(v);
      EXPECT_DOUBLE_EQ(v.offset, want) << n << " " << off;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 18);
}

TEST(ChartFrameTest, ZoomEasesTowardTheTarget) {
  scene::TimeAxisView v = axis(1000, 10, 500);
  ZoomEase z{0, 20, 0, 1000};
  zoom_step(z, v, 1005);
  EXPECT_NEAR(v.spacing, 10 + 10 * (1 - std::exp(-5.0 / 70)), 1e-12);
  z.last_ms = 0;
  const double before = v.spacing;
  zoom_step(z, v, 500);  // a late step counts as 100 ms
  EXPECT_NEAR(v.spacing, before + (20 - before) * (1 - std::exp(-100.0 / 70)), 1e-12);
  for (int i = 0; i < 200 && z.state != 2; ++i) zoom_step(z, v, 600 + 16 * i);
  EXPECT_EQ(z.state, 2);
  EXPECT_EQ(v.spacing, 20);

  // Anchored: the bar under the anchor pixel stays under it.
  scene::TimeAxisView a = axis(1000, 10, 501);
  a.offset = -100;
  const double anchor = 200;
  const double bar_before = a.offset - (a.width - 1 - anchor) / a.spacing;
  ZoomEase za{1, 15, anchor, NAN};
  zoom_step(za, a, 0);
  const double bar_after = a.offset - (a.width - 1 - anchor) / a.spacing;
  EXPECT_NEAR(bar_after, bar_before, 1e-5);
}

TEST(ChartFrameTest, EaseToTheLiveEdge) {
  scene::TimeAxisView v = axis(1000, 10, 500);
  v.offset = -100;
  LiveEasing e{true, -100, INT64_MIN};
  ease_time_axis_to_live(e, &v, 1'000'000'000, 3.0, 10);  // target 3 + 500 x 0.1 / 10 = 8 bars
  EXPECT_EQ(v.offset, -100);
  ease_time_axis_to_live(e, &v, 1'100'000'000, 3.0, 10);
  EXPECT_DOUBLE_EQ(v.offset, -100 + 108 * 0.25);
  EXPECT_TRUE(e.running);
  ease_time_axis_to_live(e, &v, 1'400'000'000, 3.0, 10);
  EXPECT_DOUBLE_EQ(v.offset, 8);
  EXPECT_FALSE(e.running);
}

TEST(ChartFrameTest, DataClockOfReplayedViews) {
  engine::SnapshotHeader h;
  h.published_ns = 1000;
  h.market_time_ns = 50'000;
  h.replay_speed = 2000;
  EXPECT_EQ(view_data_time(&h, 1500), 51'000);
  EXPECT_EQ(view_data_time(&h, 500), 50'000);  // a clock behind the snapshot counts as no time
  h.replay_speed = 0;                          // live
  EXPECT_EQ(view_data_time(&h, 1500), 50'500);
  EXPECT_EQ(view_data_time(nullptr, 1500), 1500);
  h.replay_speed = 1000;
  h.market_time_ns = INT64_MAX - 10;
  EXPECT_EQ(view_data_time(&h, 1500), INT64_MAX);
}

// A held replay clock carries no time, whatever speed the header kept; live
// views run at real time and playing ones at their speed.
TEST(ChartFrameTest, DataClockStandsStillWhileTheReplayIsHeld) {
  struct Case {
    const char* name;
    uint32_t speed;
    uint16_t flags;
    int64_t want;  // at 1,500 for a view published at 1,000 with market time 50,000
  };
  for (const Case& c :
       {Case{"live", 0, 0, 50'500}, Case{"playing 1x", 1000, 0, 50'500}, Case{"playing 2x", 2000, 0, 51'000},
        Case{"held", 0, engine::kHeaderClockHeld, 50'000},
        Case{"held with a speed", 2000, engine::kHeaderClockHeld, 50'000},
        Case{"held outside its session", 0, engine::kHeaderClockHeld | engine::kHeaderOutsideSession, 50'000}}) {
    engine::SnapshotHeader h;
    h.published_ns = 1000;
    h.market_time_ns = 50'000;
    h.replay_speed = c.speed;
    h.flags = c.flags;
    EXPECT_EQ(view_data_time(&h, 1500), c.want) << c.name;
    EXPECT_EQ(view_data_time(&h, 1000), 50'000) << c.name;
  }
}

TEST(ChartFrameTest, NeedsWindowCommitsAtMostEvery70ms) {
  NeedsWindow w;
  const int64_t t0 = 5'000'000'000;
  needs_window_update(w, {10, 20}, std::pair<int64_t, int64_t>{1003, 1091}, true, true, t0);
  EXPECT_TRUE(w.bars_valid);
  EXPECT_EQ(w.commit_ns, t0);  // the first window at once
  EXPECT_EQ(w.lo, 1001);       // step 11: 1001 .. 1100
  EXPECT_EQ(w.hi, 1100);
  needs_window_update(w, {11, 21}, std::pair<int64_t, int64_t>{1003, 1091}, true, true, t0 + 30'000'000);
  EXPECT_TRUE(w.pending);
  EXPECT_EQ(w.first, 10);
  needs_window_update(w, {11, 21}, std::pair<int64_t, int64_t>{1003, 1091}, true, true, t0 + 70'000'000);
  EXPECT_FALSE(w.pending);
  EXPECT_EQ(w.first, 11);
  needs_window_update(w, {11, 21}, std::pair<int64_t, int64_t>{1003, 1091}, true, true, t0 + 71'000'000);
  EXPECT_FALSE(w.pending);
  EXPECT_EQ(w.commit_ns, t0 + 70'000'000);
  needs_window_update(w, {-1, 5}, std::nullopt, true, true, t0 + 80'000'000);
  EXPECT_TRUE(w.pending);  // negative first bar: the bar part becomes invalid, still a change
}

TEST(ChartFrameTest, BarCountNote) {
  BarCountNote n;
  note_bar_count(n, 7, {1, 100, 0}, 500);
  EXPECT_EQ(noted_bar_count(n, 7, {1, 100, 0}), 500u);
  note_bar_count(n, 7, {1, 100, 0}, 0);  // no count this frame keeps the note
  EXPECT_EQ(noted_bar_count(n, 7, {1, 100, 0}), 500u);
  EXPECT_EQ(noted_bar_count(n, 7, {1, 200, 0}), 0u);
  EXPECT_EQ(noted_bar_count(n, 8, {1, 100, 0}), 0u);
  note_bar_count(n, 7, {2, 5, 1000}, 30);
  EXPECT_EQ(noted_bar_count(n, 7, {2, 99, 1000}), 30u);  // volume bars compare only their size
  EXPECT_EQ(noted_bar_count(n, 7, {2, 5, 1001}), 0u);
  note_bar_count(n, 7, {7, 10, (int64_t{1} << 32) | 3}, 4);
  EXPECT_EQ(noted_bar_count(n, 7, {7, 10, 3}), 4u);  // reversal: low 32 bits
}

TEST(ChartFrameTest, LineCollectionCopiesOnlyChanges) {
  std::vector<std::vector<ChartLine>> outputs(31);
  std::vector<IndicatorLines> inds;
  for (size_t i = 0; i < outputs.size(); ++i) {
    outputs[i].push_back({{{1, 1.0}, {2, 2.0}}, "x", static_cast<uint32_t>(i), 0, 0, i < 2 ? uint8_t{1} : uint8_t{0}});
    inds.push_back({i == 0 ? "A" : "B", outputs[i]});
  }
  scene::CandleChartState st;
  LineCollector c;
  collect_line_series(c, st, inds, 1, {}, 0, {}, 0);
  EXPECT_EQ(st.series.size(), 30u);  // the 31st indicator is not collected
  EXPECT_TRUE(st.dirty);
  st.dirty = false;
  collect_line_series(c, st, inds, 2, {}, 0, {}, 0);
  EXPECT_FALSE(st.dirty);  // same content
  double nan1 = std::nan("1"), nan2 = std::nan("2");
  outputs[3][0].points[0].value = nan1;
  collect_line_series(c, st, inds, 3, {}, 0, {}, 0);
  EXPECT_TRUE(st.dirty);
  st.dirty = false;
  outputs[3][0].points[0].value = nan2;  // a NaN payload change is a change
  collect_line_series(c, st, inds, 4, {}, 0, {}, 0);
  EXPECT_TRUE(st.dirty);
  st.dirty = false;
  collect_line_series(c, st, inds, 4, {}, 0, {}, 0);  // no generation moved: skipped
  EXPECT_FALSE(st.dirty);
  const std::vector<ChartLine> compare{{{{1, 5.0}}, "ETH", 100, 0xFF, 0, 0}};
  collect_line_series(c, st, inds, 4, {}, 0, compare, 1);
  EXPECT_EQ(st.series.size(), 31u);
  EXPECT_TRUE(st.dirty);
  // A pane's series rewritten in place is read only once its generation moves.
  std::vector<ChartLine> pane{{{{1, 7.0}}, "Volume", 200, 0xFF, 0, 1}};
  st.dirty = false;
  collect_line_series(c, st, inds, 4, pane, 1, compare, 1);
  EXPECT_EQ(st.series.size(), 32u);
  EXPECT_TRUE(st.dirty);
  st.dirty = false;
  pane[0].points[0].value = 8.0;
  collect_line_series(c, st, inds, 4, pane, 1, compare, 1);
  EXPECT_FALSE(st.dirty) << "no generation moved";
  collect_line_series(c, st, inds, 4, pane, 2, compare, 1);
  EXPECT_TRUE(st.dirty);
  EXPECT_EQ(st.series[30].points[0].value, 8.0);

  const auto titles = pane_titles_from_indicators(std::span(inds).first(3));
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].kind, 1);
  EXPECT_EQ(titles[0].text, "A  B");
}

}  // namespace
}  // namespace qx::sdk
