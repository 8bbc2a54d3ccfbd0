#include "scene/candle/candle_chart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "scene/candle/tester.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {
using testing::text_of;
CandleChartState state(float w, float h) {
  return testing::candle_state(w, h, 8, 2);
}
CandleChartInput ready(const std::vector<CandleBar>& bars) {
  return testing::candle_ready(bars);
}

using testing::golden_compare;
using testing::scene_dump;

constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kT0 = 1'760'000'400'000'000'000;  // 2025-10-09 08:00 UTC

core::Instrument instrument(core::ZoneKind zone = core::ZoneKind::Utc) {
  core::Instrument i;
  i.id = 7;
  const char* sym = "BTCUSDT";
  i.symbol.len = static_cast<uint8_t>(std::strlen(sym));
  std::memcpy(i.symbol.bytes, sym, i.symbol.len);
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 0;
  i.point_value = 1'000'000;
  i.session.tz = zone;
  return i;
}

ChartStyle style() {
  ChartStyle s = chart_style_from_theme(builtin_themes()[0], false);
  return s;
}

std::vector<CandleBar> walk(size_t n, int64_t start = kT0, int64_t step = kMin, uint64_t seed = 7) {
  std::mt19937_64 rng(seed);
  std::vector<CandleBar> bars(n);
  int64_t price = 10'000;
  for (size_t i = 0; i < n; ++i) {
    CandleBar& b = bars[i];
    b.index = 1000 + i;
    b.open_ns = start + static_cast<int64_t>(i) * step;
    b.end_ns = b.open_ns + step;
    b.open = price;
    price += static_cast<int64_t>(rng() % 41) - 20;
    b.close = price;
    b.high = std::max(b.open, b.close) + static_cast<int64_t>(rng() % 12);
    b.low = std::min(b.open, b.close) - static_cast<int64_t>(rng() % 12);
    b.trades = 10 + static_cast<uint32_t>(rng() % 50);
    b.volume = 3 * b.trades;
    b.delta = b.close - b.open;
    b.delta_min = std::min<int64_t>(b.delta, 0) - static_cast<int64_t>(rng() % 5);
    b.delta_max = std::max<int64_t>(b.delta, 0) + static_cast<int64_t>(rng() % 5);
    b.cum_delta = (i > 0 ? bars[i - 1].cum_delta : 0) + b.delta;
  }
  return bars;
}

void clear_dirty(PanelScene& s) {
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  s.text_dirty.ranges.clear();
}

bool nothing_dirty(const PanelScene& s) {
  return s.quad_dirty.ranges.empty() && s.line_dirty.ranges.empty() && s.text_dirty.ranges.empty();
}

TEST(CandleChart, WaitingForDataShowsOnlyTheTextAndStaysStill) {
  CandleChartState st = state(800, 400);
  PanelScene scene;
  CandleChartInput in;
  in.status = 1;
  const ChartStyle sty = style();
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_EQ(scene.quads.size(), 1u);
  EXPECT_TRUE(scene.lines.empty());
  ASSERT_EQ(scene.texts.size(), 1u);
  EXPECT_EQ(text_of(scene, 0), "Waiting for data...");
  EXPECT_FLOAT_EQ(scene.texts[0].pos[0], 400);
  EXPECT_FLOAT_EQ(scene.texts[0].pos[1], 200);
  clear_dirty(scene);
  const uint64_t version = scene.version;
  candle_chart_scene(st, in, instrument(), sty, 5, scene);
  EXPECT_TRUE(nothing_dirty(scene));
  EXPECT_EQ(scene.version, version);
  // Ready but with no bars and no feed rows is still waiting.
  in.status = kCandleReady;
  candle_chart_scene(st, in, instrument(), sty, 6, scene);
  EXPECT_TRUE(nothing_dirty(scene));
}

TEST(CandleChart, SubPanesShrinkToLeaveTheMainPaneRoom) {
  CandleChartState st = state(600, 400);
  st.sub_panes = {100, 101};
  st.sub_pane_px = 120;
  ChartStyle sty = style();
  sty.row_px = 18;
  sty.text_scale = 1;
  const auto bars = walk(50);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_FLOAT_EQ(l.sub_unit, 102);
  EXPECT_FLOAT_EQ(l.main_h, 160);
  EXPECT_FLOAT_EQ(l.axis_top, 18 + 160 + 204);
  EXPECT_EQ(scene.under_lines, 64u + 2);
  EXPECT_EQ(scene.under_quads, 1u);
}

TEST(CandleChart, WeightTableOrdersSubPanesAndSplitsTheirHeight) {
  CandleChartState st = state(600, 2000);
  st.sub_panes = {100, 103};
  const std::pair<int, float> first[] = {{103, 2.0f}};
  pane_layout_set(st.panes, first);
  st.sub_pane_px = 150;
  const auto bars = walk(50);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_EQ(l.key.kinds[0], 103);
  EXPECT_EQ(l.key.kinds[1], 100);
  EXPECT_FLOAT_EQ(l.pane_splits[1], 200);  // 300 px block, weights 2 : 1
  EXPECT_FLOAT_EQ(l.pane_splits[2], 300);
  // Weights 1 and 3 over a 200 px block.
  st.sub_panes = {1, 2};
  const std::pair<int, float> second[] = {{1, 1.0f}, {2, 3.0f}};
  pane_layout_set(st.panes, second);
  st.sub_pane_px = 100;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_FLOAT_EQ(st.layout->pane_splits[1], 50);
  EXPECT_FLOAT_EQ(st.layout->pane_splits[2], 200);
}

TEST(CandleChart, GradientBackgroundUses48Bands) {
  CandleChartState st = state(480, 480);
  ChartStyle sty = style();
  sty.bg = 0xFF000000u;
  st.appearance.bg_bottom = 0xFF6000C0u;
  const auto bars = walk(20);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  EXPECT_EQ(st.layout->n_background, 48u);
  // The first band is mixed 1/96 toward the bottom colour.
  EXPECT_EQ(scene.quads[0].color, 0xFF010002u);
  EXPECT_FLOAT_EQ(scene.quads[0].rect[3], 10);
  EXPECT_EQ(scene.under_quads, 48u);
  st.appearance.bg_bottom = 0;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  EXPECT_EQ(st.layout->n_background, 1u);
}

TEST(CandleChart, CandleCapacityFollowsTheZoomLimitAndNeverShrinks) {
  CandleChartState st = state(1000, 500);
  st.view.min_spacing = 2;
  const auto bars = walk(10'000);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(st.layout->key.candle_cap, 512u);
  st.view.spacing = 30;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(st.layout->key.candle_cap, 512u);
  const auto few = walk(100);
  candle_chart_scene(st, ready(few), instrument(), style(), 0, scene);
  EXPECT_EQ(st.layout->key.candle_cap, 512u);
}

TEST(CandleChart, BodiesWicksAndBorders) {
  CandleChartState st = state(400, 400);
  st.view.spacing = 10;
  st.view.offset = 0;
  st.appearance.border_px = 1.5f;
  ChartStyle sty = style();
  sty.shade_up = 0xFF3264C8u;  // (200, 100, 50)
  sty.radius_large = 0;
  std::vector<CandleBar> bars = walk(3);
  bars[2].open = bars[2].close = 10'000;
  bars[2].low = 9'990;
  bars[2].high = 10'010;
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  const CandleLayout& l = *st.layout;
  const Quad& body = scene.quads[l.q_candles + 2 * 2 + 1];
  EXPECT_FLOAT_EQ(body.rect[2], 7);  // 70 % of 10 px
  EXPECT_EQ(body.color, 0xFF3264C8u);
  EXPECT_EQ(body.border_color, 0xFF1F3E7Cu);  // (124, 62, 31)
  EXPECT_FLOAT_EQ(body.border_w, 2);
  EXPECT_GE(body.rect[3], 1);
  const Quad& wick = scene.quads[l.q_candles + 2 * 2];
  EXPECT_FLOAT_EQ(wick.rect[2], 1);
  EXPECT_GT(wick.rect[3], body.rect[3]);
  // The last bar's slot ends one pixel left of the pane's right edge.
  EXPECT_FLOAT_EQ(st.drawn_x0 + 3 * st.drawn_spacing, l.pane_w - 1);

  // Narrow spacing turns borders off; percent 5 reads as 10, 200 as 100.
  st.view.spacing = 2;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  EXPECT_FLOAT_EQ(scene.quads[l.q_candles + 1].rect[2], 1);
  EXPECT_FLOAT_EQ(scene.quads[l.q_candles + 1].border_w, 0);
  st.view.spacing = 20;
  st.appearance.body_pct = 5;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  EXPECT_FLOAT_EQ(scene.quads[st.layout->q_candles + 1].rect[2], 2);
  st.appearance.body_pct = 200;
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  EXPECT_FLOAT_EQ(scene.quads[st.layout->q_candles + 1].rect[2], 20);
}

TEST(CandleChart, SteadyFramesRewriteNothingAndZoomOutClearsSurplusSlots) {
  CandleChartState st = state(800, 400);
  const auto bars = walk(300);
  PanelScene scene;
  const ChartStyle sty = style();
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  clear_dirty(scene);
  candle_chart_scene(st, ready(bars), instrument(), sty, 0, scene);
  EXPECT_TRUE(nothing_dirty(scene));
  // A new identity forces a full build, which still writes nothing that did not change.
  CandleChartInput in = ready(bars);
  in.identity[0] = 1;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_TRUE(nothing_dirty(scene));

  const uint32_t before = st.candle_count;
  st.view.spacing = 16;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_LT(st.candle_count, before);
  for (uint32_t i = st.candle_count; i < before; ++i) {
    EXPECT_EQ(scene.quads[st.layout->q_candles + 2 * i].rect[2], 0);
    EXPECT_EQ(scene.quads[st.layout->q_candles + 2 * i + 1].rect[2], 0);
  }
  // A line style keeps the candle quads empty but still lists the drawn bars.
  st.chart_style = 8;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_EQ(st.candle_count, 0u);
  EXPECT_FALSE(st.drawn_bars.empty());
}

TEST(CandleChart, PriceRangeRules) {
  CandleChartState st = state(600, 400);
  std::vector<CandleBar> bars = walk(10);
  for (CandleBar& b : bars) b.open = b.high = b.low = b.close = 10'000;
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_DOUBLE_EQ(st.price_range.first, 9'995);
  EXPECT_DOUBLE_EQ(st.price_range.second, 10'005);

  st.margins = {0.6f, 0.0f, 0.5f, 0.0f};
  st.dirty = true;  // the chart panel marks a settings change
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const double top = 0.6 * 0.9 / 1.1, bottom = 0.5 * 0.9 / 1.1;
  EXPECT_NEAR(st.price_range.first, 9'995 - bottom * 10 / 0.1, 1e-6);
  EXPECT_NEAR(st.price_range.second, 10'005 + top * 10 / 0.1, 1e-6);
}

TEST(CandleChart, GridStepsAndTheLastPriceTag) {
  CandleChartState st = state(600, 400 + 36);  // a 400 px main pane
  std::vector<CandleBar> bars = walk(10);
  bars[0].low = 10'000;
  bars[1].high = 10'400;
  for (CandleBar& b : bars) {
    b.open = b.close = 10'100;
    b.low = 10'050;
    b.high = 10'150;
  }
  bars[0].low = 10'000;
  bars[1].high = 10'400;
  PanelScene scene;
  CandleChartInput in = ready(bars);
  in.last_price = 10'125;
  ChartStyle sty = style();
  sty.row_px = 18;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_FLOAT_EQ(l.main_h, 400);
  // 1 px per tick: the step is 50 ticks, lines at 100.00, 100.50 ... 104.00.
  EXPECT_EQ(st.grid_count, 9u);
  EXPECT_EQ(text_of(scene, l.t_price + 0), "100.00");
  EXPECT_EQ(text_of(scene, l.t_price + 1), "100.50");
  // 101.00 and 101.50 lie 25 px from the tag at 101.25: far enough to stay.
  EXPECT_EQ(text_of(scene, l.t_price + 2), "101.00");
  EXPECT_EQ(text_of(scene, l.t_last), "101.25");
  EXPECT_EQ(scene.quads[l.q_last_box].rect[0], l.axis_x);
  // A last price within a label's band empties that label.
  in.last_price = 10'105;
  in.identity[0] = 1;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_EQ(text_of(scene, l.t_price + 2), "");
  // A label is emptied exactly when its band meets the tag's box as drawn (its top rounded
  // to the pixel: an odd box height puts it half a pixel off the price's y), last prices
  // stepping past the 101.00 line from both sides.
  ChartStyle odd = sty;
  odd.font_px = 13;
  for (int64_t d = -30; d <= 30; ++d) {
    in.last_price = 10'100 + d;
    in.identity[0] = 10 + d;
    candle_chart_scene(st, in, instrument(), odd, 0, scene);
    ASSERT_EQ(static_cast<int>(scene.quads[l.q_last_box].rect[3]) % 2, 1);
    const Quad& box = scene.quads[l.q_last_box];
    const double y = l.header_h + (10'400 - 10'100);
    const bool meets = y - l.font / 2 < box.rect[1] + box.rect[3] && y + l.font / 2 > box.rect[1];
    EXPECT_EQ(text_of(scene, l.t_price + 2).empty(), meets) << "last price " << 10'100 + d;
  }
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  // Outside the range: neither line nor tag.
  in.last_price = 20'000;
  in.identity[0] = 2;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_EQ(text_of(scene, l.t_last), "");
  EXPECT_EQ(scene.lines[l.l_last].width, 0);

  // A tiny pixel density would ask for hundreds of lines: never more than 64.
  bars[1].high = 10'000'000;
  in.identity[0] = 3;
  st.view.spacing = 3;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_LE(st.grid_count, 64u);
}

// The host's button over the price axis: a grid label whose band y ± font / 2 and width meet
// it is emptied, one just clear of it stays, and moving the button alone redraws the labels.
TEST(CandleChart, GridLabelsUnderTheHostsButtonAreLeftOut) {
  CandleChartState st = state(600, 400 + 36);
  std::vector<CandleBar> bars = walk(10);
  for (CandleBar& b : bars) {
    b.open = b.close = 10'100;
    b.low = 10'050;
    b.high = 10'150;
  }
  bars[0].low = 10'000;
  bars[1].high = 10'400;
  PanelScene scene;
  CandleChartInput in = ready(bars);
  ChartStyle sty = style();
  sty.row_px = 18;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_EQ(text_of(scene, l.t_price + 4), "102.00");
  const float y = l.header_h + (10'400 - 10'200), lx = l.axis_x + l.pad, half = l.font / 2;
  const float w = scene_text_width("102.00", l.font, true);
  struct Case {
    const char* what;
    Rect cover;
    bool left_out;
  };
  const Case cases[] = {
      {"over the label", {lx - 4, y - 10, 60, 20}, true},
      {"its top one pixel into the band", {lx, y + half - 1, 60, 20}, true},
      {"its top on the band's bottom edge", {lx, y + half, 60, 20}, false},
      {"its bottom one pixel into the band", {lx, y - half - 19, 60, 20}, true},
      {"its bottom on the band's top edge", {lx, y - half - 20, 60, 20}, false},
      {"ending one pixel into the text", {lx - 59, y - 10, 60, 20}, true},
      {"ending where the text starts", {lx - 60, y - 10, 60, 20}, false},
      {"starting one pixel before the text ends", {lx + w - 1, y - 10, 60, 20}, true},
      {"starting where the text ends", {lx + w, y - 10, 60, 20}, false},
  };
  for (const Case& c : cases) {
    scene.cover = c.cover;  // nothing else changes: the cover alone redraws the labels
    candle_chart_scene(st, in, instrument(), sty, 0, scene);
    EXPECT_EQ(text_of(scene, l.t_price + 4).empty(), c.left_out) << c.what;
    EXPECT_EQ(text_of(scene, l.t_price + 3), "101.50") << c.what;
    EXPECT_EQ(text_of(scene, l.t_price + 5), "102.50") << c.what;
    EXPECT_EQ(scene.lines[l.l_grid + 4].width, 1) << c.what;  // the grid line stays
  }
  scene.cover.reset();
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_EQ(text_of(scene, l.t_price + 4), "102.00");
  // The percent axis keeps clear of it too.
  st.scale_mode = kScalePercent;
  st.dirty = true;
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  ASSERT_GT(st.grid_count, 1u);
  const uint32_t k = st.grid_count / 2;
  ASSERT_EQ(text_of(scene, l.t_price + k).back(), '%');
  const float ly = scene.texts[l.t_price + k].pos[1];
  scene.cover = Rect{lx, ly - 2, 30, 4};
  candle_chart_scene(st, in, instrument(), sty, 0, scene);
  EXPECT_EQ(text_of(scene, l.t_price + k), "");
  EXPECT_FALSE(text_of(scene, l.t_price + k - 1).empty());
}

TEST(CandleChart, PercentAndIndexedAxes) {
  CandleChartState st = state(600, 400);
  const auto bars = walk(60);
  PanelScene scene;
  st.scale_mode = kScalePercent;
  CandleChartInput in = ready(bars);
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_GT(st.grid_count, 0u);
  for (uint32_t i = 0; i < st.grid_count; ++i) {
    const std::string t = text_of(scene, l.t_price + i);
    if (!t.empty()) {
      EXPECT_EQ(t.back(), '%') << t;
    }
  }
  st.scale_mode = kScaleIndexed;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  const std::string last = text_of(scene, st.layout->t_last);
  char want[32];
  std::snprintf(want, sizeof want, "%.2f", bars.back().close * 100.0 / static_cast<double>(st.ref_close));
  EXPECT_EQ(last, want);
}

TEST(CandleChart, StatusLineTexts) {
  const core::Instrument ny = instrument(core::ZoneKind::NewYork);
  CandleChartState st = state(800, 400);
  std::vector<CandleBar> bars = walk(3, 1'752'000'000'000'000'000);  // July 2025
  CandleChartInput in = ready(bars);
  EXPECT_EQ(textbuf_as_str(candle_status_text(st, in, ny)), "");
  st.history_notice = true;
  for (CandleBar& b : bars) b.trades = 0;
  EXPECT_EQ(textbuf_as_str(candle_status_text(st, in, ny)), "no earlier history: starts when the app opened ");
  bars[0].trades = 70;
  bars[2].trades = 50;
  // 2025-07-08 18:40 UTC is 14:40 in New York (daylight time).
  EXPECT_EQ(textbuf_as_str(candle_status_text(st, in, ny)), "history: last 120 trades, since 14:40 ");
  // Bars from 23:50 to 00:10 local: the day and month come first.
  const int64_t t = 1'751'932'200'000'000'000;  // 2025-07-07 23:50 UTC
  bars = walk(3, t, 10 * kMin);
  in = ready(bars);
  EXPECT_EQ(textbuf_as_str(candle_status_text(st, in, instrument())),
            std::string("history: last ") + std::to_string(bars[0].trades + bars[1].trades + bars[2].trades) +
                " trades, since 07 Jul 23:50 ");
  bars[1].flags = kBarEstimated;
  in.status_flags = kStatusClosed | kStatusMissedTrades | kStatusHistoryPartial | kStatusLoading;
  st.history_notice = false;
  EXPECT_EQ(textbuf_as_str(candle_status_text(st, in, instrument())),
            "estimated closed missed trades history partial loading");
  bars[0].flags = kBarExchangeCandle;
  EXPECT_EQ(textbuf_as_str(candle_status_text(st, in, instrument())),
            "exchange candles (no per-price trades) estimated closed missed trades history partial loading");
}

TEST(CandleChart, LongStatusLineKeepsItsEllipsisInTheSlot) {
  CandleChartState st = state(3000, 400);
  std::vector<CandleBar> bars = walk(30);
  bars[0].flags = kBarExchangeCandle | kBarEstimated;
  CandleChartInput in = ready(bars);
  in.status_flags = kStatusClosed | kStatusMissedTrades | kStatusHistoryPartial | kStatusLoading;
  PanelScene scene;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  const std::string shown = text_of(scene, st.layout->t_status);
  EXPECT_LE(shown.size(), 80u);
  EXPECT_EQ(shown.substr(shown.size() - 2), "..") << shown;
  EXPECT_EQ(scene.texts[st.layout->t_status].align, 2);
  // On a narrow chart the text is cut and never reaches the symbol.
  CandleChartState narrow = state(300, 400);
  candle_chart_scene(narrow, in, instrument(), style(), 0, scene);
  const std::string cut = text_of(scene, narrow.layout->t_status);
  EXPECT_EQ(cut.substr(cut.size() - 2), "..");
  const float w = scene_text_width(cut, narrow.layout->font, false);
  const float left = scene.texts[narrow.layout->t_status].pos[0] - w;
  EXPECT_GE(left, narrow.layout->pad + scene_text_width("BTCUSDT", narrow.layout->font, false));
}

// The status line is fitted with the advances and the width factor it is drawn with, so
// with the renderer's own font, or a larger text size, it still stops short of the symbol.
TEST(CandleChart, NarrowStatusLineNeverReachesTheSymbolWhateverTheFont) {
  std::array<uint16_t, 95> wide{};
  wide.fill(7000);
  struct Case {
    bool installed;
    float factor;
  } cases[] = {{false, 1.0f}, {true, 1.0f}, {false, 2.0f}, {true, 1.5f}};
  std::vector<CandleBar> bars = walk(30);
  bars[0].flags = kBarExchangeCandle | kBarEstimated;
  CandleChartInput in = ready(bars);
  in.status_flags = kStatusClosed | kStatusMissedTrades | kStatusHistoryPartial | kStatusLoading;
  for (const Case& c : cases) {
    set_text_advances(c.installed ? wide : std::array<uint16_t, 95>{});
    set_text_width_factor(c.factor);
    CandleChartState st = state(400, 400);
    PanelScene scene;
    candle_chart_scene(st, in, instrument(), style(), 0, scene);
    const std::string cut = text_of(scene, st.layout->t_status);
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut.substr(cut.size() - 2), "..") << c.installed << " " << c.factor;
    const float left = scene.texts[st.layout->t_status].pos[0] - scene_text_width(cut, st.layout->font, false);
    EXPECT_GE(left, st.layout->pad + scene_text_width("BTCUSDT", st.layout->font, false))
        << cut << " " << c.installed << " " << c.factor;
  }
  set_text_advances({});
  set_text_width_factor(1.0f);
}

TEST(CandleChart, BarProgressText) {
  CandleChartState st = state(800, 400);
  st.bar_progress = {120, 500, 0};
  const auto bars = walk(20);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(text_of(scene, st.layout->t_progress), "ticks 120 / 500 (380 to go)");
  st.bar_progress = {600, 500, 1};
  st.dirty = true;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(text_of(scene, st.layout->t_progress), "L1 600 / 500 (0 to go)");
}

TEST(CandleChart, TimeLabelSteps) {
  CandleChartState st = state(900, 400);
  st.view.spacing = 8;
  st.view.offset = 0;
  const auto bars = walk(100, 1'760'000'000'000'000'000 - 1'760'000'000'000'000'000 % (86'400 * 1'000'000'000LL));
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_GT(st.time_count, 0u);
  // Step ceil(90 / 8) = 12 bars: every labelled bar index is a multiple of 12.
  for (uint32_t k = 0; k < st.time_count; ++k) {
    const float x = scene.texts[l.t_time + k].pos[0];
    const double slot = (x - st.drawn_x0) / st.drawn_spacing - 0.5;
    const uint64_t index = st.drawn_bars[static_cast<size_t>(std::lround(slot))];
    EXPECT_EQ(index % 12, 0u);
    EXPECT_EQ(text_of(scene, l.t_time + k).size(), 5u);
  }
  // Over midnight: dates and a step of ceil(130 / 8) = 17.
  const int64_t midnight = kT0 - kT0 % (1440 * kMin);
  const auto night = walk(100, midnight - 50 * kMin);
  candle_chart_scene(st, ready(night), instrument(), style(), 0, scene);
  for (uint32_t k = 0; k < st.time_count; ++k) {
    const std::string t = text_of(scene, l.t_time + k);
    EXPECT_EQ(t.size(), 12u) << t;
  }
  // One-second bars over three minutes show seconds; 32 labels at most.
  const auto secs = walk(180, kT0, 1'000'000'000);
  st.view.spacing = 2;
  candle_chart_scene(st, ready(secs), instrument(), style(), 0, scene);
  EXPECT_EQ(text_of(scene, l.t_time).size(), 8u);
  st.view.spacing = 2;
  const auto many = walk(400, kT0, kMin);
  candle_chart_scene(st, ready(many), instrument(), style(), 0, scene);
  EXPECT_LE(st.time_count, 32u);
  // Bars that are not cut by the clock, several to a second (bricks in a fast market):
  // every twelfth bar is labelled as on any chart, even where two labels read the same second.
  const auto quick = walk(200, kT0, 50'000'000);
  st.view.spacing = 8;
  candle_chart_scene(st, ready(quick), instrument(), style(), 0, scene);
  uint32_t eligible = 0;
  for (uint32_t i = 0; i < st.visible_count; ++i) {
    const float x = static_cast<float>((i + 0.5) * st.drawn_spacing + st.drawn_x0);
    const float half = 0.5f * scene_text_width("00:00:00", l.font, false);
    eligible += quick[st.first_visible + i].index % 12 == 0 && x - half >= 0 && x + half <= l.axis_x + l.axis_w;
  }
  EXPECT_EQ(st.time_count, std::min(eligible, 32u));
  ASSERT_GT(st.time_count, 1u);
  for (uint32_t k = 0; k < st.time_count; ++k) {
    const float x = scene.texts[l.t_time + k].pos[0];
    const uint64_t index = st.drawn_bars[static_cast<size_t>(std::lround((x - st.drawn_x0) / st.drawn_spacing - 0.5))];
    EXPECT_EQ(index % 12, 0u) << k;
    EXPECT_EQ(text_of(scene, l.t_time + k).size(), 8u) << k;
  }
}

// With more than 32 bars on the step, the first 32 from the left are the labelled ones: a
// label of those left out at the left edge keeps its place, and the 33rd stays bare.
TEST(CandleChart, TimeLabelsStopAtTheFirst32BarsOnTheStep) {
  const auto bars = walk(700);  // one day, step ceil(90 / 8) = 12
  uint32_t cut_among_first = 0;
  for (int shift = 0; shift < 24; ++shift) {
    CandleChartState st = state(4200, 400);
    st.view.spacing = 8;
    st.view.offset = shift * 0.5;
    PanelScene scene;
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    const CandleLayout& l = *st.layout;
    const float half = 0.5f * scene_text_width("08:00", l.font, false);
    std::vector<uint64_t> want;
    uint32_t on_step = 0;
    for (uint32_t i = 0; i < st.visible_count; ++i) {
      const CandleBar& b = bars[st.first_visible + i];
      if (b.index % 12 != 0) continue;
      if (++on_step > 32) continue;
      const float x = static_cast<float>((i + 0.5) * st.drawn_spacing + st.drawn_x0);
      if (x - half >= l.pane_x && x + half <= l.axis_x + l.axis_w)
        want.push_back(b.index);
      else
        ++cut_among_first;
    }
    ASSERT_GT(on_step, 33u) << shift;
    std::vector<uint64_t> got;
    for (uint32_t k = 0; k < st.time_count; ++k) {
      const float x = scene.texts[l.t_time + k].pos[0];
      got.push_back(st.drawn_bars[static_cast<size_t>(std::lround((x - st.drawn_x0) / st.drawn_spacing - 0.5))]);
    }
    EXPECT_EQ(got, want) << shift;
  }
  EXPECT_GT(cut_among_first, 0u) << "some scroll cuts the first label at the left edge";
}

// A time label names the bar it is centred on: one that would be cut at the panel's left or
// right edge is left out, the others keep their bars (under the price axis the row goes on).
TEST(CandleChart, TimeLabelsNeverCutAtThePlotsEdges) {
  const auto bars = walk(300, kT0 - kT0 % (1440 * kMin) - 250 * kMin);  // over midnight: 12-byte dates
  uint32_t left_out = 0;
  for (int shift = 0; shift < 34; ++shift) {
    CandleChartState st = state(900, 400);
    st.view.spacing = 8;
    st.view.offset = shift * 0.5;
    PanelScene scene;
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    const CandleLayout& l = *st.layout;
    uint32_t eligible = 0;
    const float half = 0.5f * scene_text_width("04 Oct 22:54", l.font, false);
    for (uint32_t i = 0; i < st.visible_count; ++i) {
      const float x = static_cast<float>((i + 0.5) * st.drawn_spacing + st.drawn_x0);
      if (bars[st.first_visible + i].index % 17 != 0) continue;
      if (x - half >= 0 && x + half <= l.axis_x + l.axis_w)
        ++eligible;
      else
        ++left_out;
    }
    EXPECT_EQ(st.time_count, eligible) << shift;
    for (uint32_t k = 0; k < st.time_count; ++k) {
      const std::string t = text_of(scene, l.t_time + k);
      ASSERT_EQ(t.size(), 12u) << t;
      const float x = scene.texts[l.t_time + k].pos[0], w = scene_text_width(t, l.font, false);
      EXPECT_GE(x - w / 2, 0.0f) << t << " " << shift;
      EXPECT_LE(x + w / 2, l.axis_x + l.axis_w) << t << " " << shift;
    }
  }
  EXPECT_GT(left_out, 0u) << "some scroll puts a labelled bar at an edge";
}

TEST(CandleChart, NewYorkInJanuary) {
  // 2025-01-15 14:30 UTC is 09:30 in New York.
  const int64_t t = 1'736'951'400'000'000'000;
  const core::Instrument ny = instrument(core::ZoneKind::NewYork);
  TextBuf out;
  candle_time_label(t + candle_zone_offset_ns(ny.session, t), false, false, out);
  EXPECT_EQ(textbuf_as_str(out), "09:30");
}

TEST(CandleChart, TimeLabelsMatchTheZoneDatabase2007To2037) {
  const std::string script = testing::test_file("zone_ref.py");
  const std::string cmd = "/usr/bin/python3 " + script;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << "needs /usr/bin/python3 (package python3) with tzdata";
  char line[256];
  size_t checked = 0, wrong = 0;
  while (std::fgets(line, sizeof line, p)) {
    int kind = 0;
    long long secs = 0;
    char d[8], mon[8], hm[8], hms[16];
    if (std::sscanf(line, "%d %lld %7s %7s %7s %15s", &kind, &secs, d, mon, hm, hms) != 6) continue;
    core::SessionSpec session;
    session.tz = static_cast<core::ZoneKind>(kind);
    const int64_t utc = secs * 1'000'000'000LL;
    const int64_t local = utc + candle_zone_offset_ns(session, utc);
    TextBuf date, time;
    candle_time_label(local, true, false, date);
    candle_time_label(local, false, true, time);
    const std::string want_date = std::string(d) + " " + mon + " " + hm;
    ++checked;
    if (textbuf_as_str(date) != want_date || textbuf_as_str(time) != hms) {
      if (++wrong < 100)
        ADD_FAILURE() << "zone " << kind << " at " << secs << ": got " << textbuf_as_str(date) << " / "
                      << textbuf_as_str(time) << ", want " << want_date << " / " << hms;
    }
  }
  ASSERT_EQ(pclose(p), 0) << "zone_ref.py failed: needs python3 with zoneinfo and the tzdata package";
  EXPECT_GT(checked, 10'000u);
  EXPECT_EQ(wrong, 0u);
}

// Events sit in a lane above the time axis at their bar's x, and go when the list empties.
TEST(CandleChart, EventsLayerDrawsOverTheTimeAxis) {
  const auto bars = walk(60);
  CandleChartState st = state(800, 400);
  EventMark e;
  e.time = bars[40].open_ns;
  e.id = 7;
  e.importance = 1;
  st.events.marks = {e};
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_TRUE(st.events.block.valid);
  EXPECT_EQ(st.events.marks_drawn, 1u);
  ASSERT_EQ(st.events.hover.size(), 1u);
  const double want = time_axis_bar_x(st.view, l.pane_x, static_cast<int64_t>(bars[40].index)) - 0.5 * st.view.spacing;
  EXPECT_NEAR(st.events.hover[0].x, want, 0.01);
  EXPECT_FLOAT_EQ(st.events.lane_rect[3], l.axis_top);
  EXPECT_NE(scene.quads[st.events.block.lane_quad].rect[2], 0.0f);
  // A cheap update with no mark left clears the lane.
  st.events.marks.clear();
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(st.events.marks_drawn, 0u);
  EXPECT_EQ(scene.quads[st.events.block.lane_quad].rect[2], 0.0f);
}

// An event inside the forming bar, and one yet to come, stand by the bars' own length
// (the smallest step between the newest bars' starts), not by how far the forming bar
// has got: 15 s into a one-minute bar is a quarter of its slot, 10 minutes past its
// start is ten slots on, however few seconds of it have traded.
TEST(CandleChart, EventsInAndPastTheFormingBarStandByTheBarsLength) {
  constexpr int64_t kSec = 1'000'000'000;
  auto bars = walk(60);
  bars.back().forming = 1;
  bars.back().end_ns = bars.back().open_ns + 3 * kSec;  // its last trade so far
  CandleChartState st = state(800, 400);
  st.view.offset = 20;  // room right of the live bar
  PanelScene scene;
  struct Case {
    int64_t after_open;
    double slots_from_left_edge;
  };
  for (const Case c : {Case{15 * kSec, 0.25}, Case{10 * kMin, 10.0}, Case{90 * kSec, 1.5}}) {
    EventMark e;
    e.time = bars.back().open_ns + c.after_open;
    e.id = 9;
    e.importance = 1;
    st.events.marks = {e};
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    const CandleLayout& l = *st.layout;
    ASSERT_EQ(st.events.hover.size(), 1u) << c.after_open;
    const double left_edge =
        time_axis_bar_x(st.view, l.pane_x, static_cast<int64_t>(bars.back().index)) - 0.5 * st.view.spacing;
    EXPECT_NEAR(st.events.hover[0].x, left_edge + c.slots_from_left_edge * st.view.spacing, 0.01) << c.after_open;
  }
}

void test_clear_dirty(PanelScene& s) {
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  s.text_dirty.ranges.clear();
}

// The order-book block sits at the right edge and moves the price axis; its rows are
// redrawn on the cheap path too, since they come from the live book.
TEST(CandleChart, OrderBookBlockMovesTheAxisAndRedrawsOnCheapUpdates) {
  const auto bars = walk(60);
  CandleChartState st = state(800, 400);
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const float plain_axis = st.layout->axis_x, plain_pane = st.layout->pane_w;
  for (const uint8_t blocks : {0, 1}) {
    st.orderbook.width = 180;
    st.orderbook.kinds = {core::kDomBidSize, core::kDomPrice, core::kDomAskSize};
    st.orderbook.count = 3;
    st.orderbook.shown = 1;
    st.orderbook.blocks = blocks;
    st.book.enabled = 1;
    st.book.block_settings.style = 1;
    // Rows of a tenth of the visible range, so the block walks every row in view.
    const int64_t g = std::max<int64_t>((st.visible_high - st.visible_low) / 10, 1);
    st.book.grouping = static_cast<uint32_t>(g);
    const int64_t mid = (st.visible_high + st.visible_low) / 2 / g * g;
    st.book.rows = {BookRow{mid + g, 0, 7, 0, 0}, BookRow{mid, 9, 0, 0, 0}};
    const uint64_t version = scene.version;
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    const CandleLayout& l = *st.layout;
    EXPECT_NE(scene.version, version) << "the block's settings are part of the layout key";
    ASSERT_EQ(l.book.shown, 1);
    EXPECT_FLOAT_EQ(l.book.book_w, 180);
    EXPECT_FLOAT_EQ(l.axis_x, plain_axis - 180);
    EXPECT_FLOAT_EQ(l.pane_w, plain_pane - 180);
    EXPECT_EQ(text_of(scene, l.book_slots.header_texts), std::string(dom_column_title(core::kDomBidSize)));
    EXPECT_EQ(l.book_slots.block_quads != 0, blocks == 1);
    // A frame whose bars did not change still shows the book's new size.
    test_clear_dirty(scene);
    st.book.rows[1].bid_size = 12;
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    bool twelve = false;
    for (uint32_t i = 0; i < 8 * kBookMaxRows; ++i) twelve |= text_of(scene, l.book_slots.row_texts + i) == "12";
    EXPECT_TRUE(twelve);
    uint32_t block_quads = 0;
    for (uint32_t i = 0; blocks == 1 && i < kBookBlockQuads; ++i)
      block_quads += scene.quads[l.book_slots.block_quads + i].rect[2] > 0;
    EXPECT_EQ(block_quads > 0, blocks == 1) << "with the block layer the sizes also show as blocks";
    EXPECT_GT(scene.quad_dirty.ranges.size() + scene.text_dirty.ranges.size(), 0u);
    // The same frame again writes nothing.
    test_clear_dirty(scene);
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    EXPECT_TRUE(scene.quad_dirty.ranges.empty() && scene.line_dirty.ranges.empty() && scene.text_dirty.ranges.empty());
  }
}

// In full detail a thirteen-digit size shows whole in the order-book block, not cut
// to its first twelve digits, which would read as another number.
TEST(CandleChart, OrderBookBlockShowsLongSizesWhole) {
  const NumberDetail saved = number_detail_mode();
  set_number_detail_mode(kDetailFull);
  const auto bars = walk(60);
  CandleChartState st = state(800, 400);
  st.orderbook.width = 240;
  st.orderbook.kinds = {core::kDomBidSize, core::kDomPrice, core::kDomAskSize};
  st.orderbook.count = 3;
  st.orderbook.shown = 1;
  st.book.enabled = 1;
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const int64_t g = std::max<int64_t>((st.visible_high - st.visible_low) / 10, 1);
  st.book.grouping = static_cast<uint32_t>(g);
  const int64_t mid = (st.visible_high + st.visible_low) / 2 / g * g;
  st.book.rows = {BookRow{mid + g, 0, 7, 0, 0}, BookRow{mid, 1'234'567'890'123, 0, 0, 0}};
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  set_number_detail_mode(saved);
  const CandleLayout& l = *st.layout;
  ASSERT_EQ(l.book.shown, 1);
  bool whole = false;
  for (uint32_t i = 0; i < 8 * kBookMaxRows; ++i)
    whole |= text_of(scene, l.book_slots.row_texts + i) == "1234567890123";
  EXPECT_TRUE(whole);
}

// The liquidation map reserves its quads under the candles and its labels while it is on;
// switching it off lays the scene out without them and drops the image layer.
TEST(CandleChart, LiquidationMapReservesItsGroupsWhileOn) {
  const auto bars = walk(60);
  CandleChartState st = state(800, 400);
  st.liq.settings.on = true;
  st.liq.status = LiqStatus::Loading;
  PanelScene scene;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_EQ(l.key.liq_quads, kLiqQuads);
  EXPECT_EQ(l.q_liq, l.q_background + l.n_background) << "under everything but the background";
  EXPECT_LT(l.q_liq + kLiqQuads, l.q_candles + 1);
  EXPECT_EQ(text_of(scene, l.t_liq), "liq map: loading...");
  scene.image = std::make_unique<ImageLayer>();
  st.liq.settings.on = false;
  candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
  EXPECT_EQ(st.layout->key.liq_quads, 0u);
  EXPECT_EQ(st.layout->q_liq, 0u);
  EXPECT_FALSE(scene.image);
  EXPECT_FALSE(st.liq.status_shown);
}

// One acceptance bar per candle, keyed by the candle's index, with traded cells at every
// price of its range.
void acceptance_input(const std::vector<CandleBar>& bars, std::vector<AcceptanceInputBar>& abars,
                      std::vector<AcceptanceCell>& cells) {
  for (const CandleBar& b : bars) {
    AcceptanceInputBar a;
    a.open = b.open;
    a.close = b.close;
    a.start = a.end = static_cast<int64_t>(b.index);
    a.first_cell = static_cast<uint32_t>(cells.size());
    for (int64_t p = b.low; p <= b.high; ++p) cells.push_back({p, 5 + (p % 3), 4 + (p % 5)});
    a.cell_count = static_cast<uint32_t>(cells.size()) - a.first_cell;
    abars.push_back(a);
  }
}

// The acceptance sub-pane draws one bar per candle in its own band, on the candles' slots.
TEST(CandleChart, AcceptancePaneDrawsOnTheCandleSlots) {
  const auto bars = walk(40);
  std::vector<AcceptanceInputBar> abars;
  std::vector<AcceptanceCell> cells;
  acceptance_input(bars, abars, cells);
  CandleChartState st = state(800, 500);
  st.sub_panes = {kAcceptancePane};
  CandleChartInput in = ready(bars);
  in.acceptance_bars = abars;
  in.acceptance_cells = cells;
  PanelScene scene;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_EQ(l.acceptance_pane, 0);
  const float top = l.header_h + l.main_h, bottom = top + l.pane_splits[1];
  ASSERT_EQ(st.acceptance.hover.size(), st.visible_count);
  // The layer has the whole sub-pane: bars stand on its bottom less the layer's own pad,
  // and the ratio-1 line spans the pane's width.
  const float s = l.scale, pad = std::round(4 * s);
  uint32_t drawn = 0;
  for (uint32_t i = 0; i < kAcceptanceMaxBars; ++i) {
    const Quad& q = scene.quads[l.acceptance.quads + i];
    if (q.rect[2] <= 0) continue;
    ++drawn;
    for (const float v : q.rect) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(q.rect[1], top);
    EXPECT_NEAR(q.rect[1] + q.rect[3], bottom - pad, 1e-3) << i;
  }
  EXPECT_GT(drawn, 0u);
  const Quad& ref = scene.quads[l.acceptance.quads + kAcceptanceMaxBars];
  EXPECT_FLOAT_EQ(ref.rect[0], l.pane_x);
  EXPECT_FLOAT_EQ(ref.rect[2], l.pane_w);
  // Numbers start after the title's room: 46 s + pad + the width of 5.885 characters.
  const float limit = 46 * s + l.pad + (5.885f * l.font * text_width_factor() + 0.13f);
  EXPECT_FLOAT_EQ(st.acceptance.number_left_limit, limit);
  for (const AcceptanceHoverItem& h : st.acceptance.hover) {
    const int64_t index = static_cast<int64_t>(h.bar.start);
    EXPECT_NEAR(h.x, time_axis_bar_x(st.view, l.pane_x, index), 0.01) << index;
  }
  // A full build over the same data writes nothing.
  test_clear_dirty(scene);
  st.dirty = true;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  EXPECT_TRUE(scene.quad_dirty.ranges.empty() && scene.line_dirty.ranges.empty() && scene.text_dirty.ranges.empty());
}

// The acceptance pane says what it waits for while none of its bars is on screen, centred
// in the pane in the style's readable text colour (word 19 of the style record), and
// says nothing once its bars are drawn.
TEST(CandleChart, AcceptancePaneSaysWhatItWaitsFor) {
  const auto bars = walk(40);
  std::vector<AcceptanceInputBar> abars;
  std::vector<AcceptanceCell> cells;
  acceptance_input(bars, abars, cells);
  const ChartStyle look = style();
  uint32_t word19 = 0;
  std::memcpy(&word19, reinterpret_cast<const unsigned char*>(&look) + 19 * 4, 4);
  struct Case {
    const char* message;
    bool with_bars;
    const char* shown;
  } cases[] = {
      {"Acceptance: waiting for the footprint...", false, "Acceptance: waiting for the footprint..."},
      {"Acceptance: no trades to compare yet", false, "Acceptance: no trades to compare yet"},
      {"", false, ""},
      {"Acceptance: no trades to compare yet", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + (c.with_bars ? " with bars" : ""));
    CandleChartState st = state(800, 500);
    st.sub_panes = {kAcceptancePane};
    CandleChartInput in = ready(bars);
    if (c.with_bars) {
      in.acceptance_bars = abars;
      in.acceptance_cells = cells;
    }
    in.acceptance_message = c.message;
    PanelScene scene;
    candle_chart_scene(st, in, instrument(), look, 0, scene);
    const CandleLayout& l = *st.layout;
    ASSERT_EQ(l.acceptance_pane, 0);
    EXPECT_EQ(text_of(scene, l.acceptance.message), c.shown);
    if (*c.shown == 0) continue;
    const TextRun& t = scene.texts[l.acceptance.message];
    EXPECT_EQ(t.color, word19);
    EXPECT_EQ(t.align, 1);
    const float top = l.header_h + l.main_h + l.pane_splits[0], bottom = l.header_h + l.main_h + l.pane_splits[1];
    EXPECT_NEAR(t.pos[0], l.pane_x + l.pane_w / 2, 0.5f);
    EXPECT_NEAR(t.pos[1], (top + bottom) / 2, 0.5f);
  }
}

// ---- golden scene dumps ----

struct GoldenCase {
  const char* name;
  std::vector<uint8_t> panes;
  uint8_t mode;
  uint32_t gradient;
};

TEST(CandleChartGolden, PanesModesAndGradient) {
  const std::vector<GoldenCase> cases = {
      {"panes0", {}, kScalePrice, 0},
      {"panes1", {100}, kScalePrice, 0},
      {"panes2", {100, 101}, kScalePrice, 0},
      {"panes3", {100, 101, 102}, kScalePrice, 0},
      {"panes4", {100, 101, 102, 103, 104}, kScalePrice, 0},
      {"percent", {100}, kScalePercent, 0},
      {"indexed", {}, kScaleIndexed, 0},
      {"log", {}, kScaleLog, 0},
      {"gradient", {101}, kScalePrice, 0xFF402010u},
  };
  const auto bars = walk(120);
  for (const GoldenCase& c : cases) {
    CandleChartState st = state(640, 480);
    st.sub_panes = c.panes;
    st.scale_mode = c.mode;
    st.appearance.bg_bottom = c.gradient;
    st.history_notice = true;
    std::vector<PaneTitle> titles;
    for (uint8_t k = 100; k <= 104; ++k) titles.push_back({k, "Pane " + std::to_string(k)});
    candle_set_pane_titles(st, titles);
    PanelScene scene;
    candle_chart_scene(st, ready(bars), instrument(), style(), 0, scene);
    const std::string diff = golden_compare(std::string("candle_") + c.name, scene_dump(scene));
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

// Feed blocks stand right of the main pane in the chart's feed order, a gap apart; a
// feed that never had rows takes no room, and the blocks after it close up.
TEST(CandleChart, FeedBlocksFollowTheFeedOrderAndAMissingFeedTakesNoRoom) {
  const auto bars = walk(60);
  CandleChartState st = state(900, 520);
  st.feed_columns = 0x3F;
  st.feed_order = {2, 0, 1, 3, 4, 5, 6, 7};  // the 3..7 name no feed
  const int64_t rows[] = {9'950, 10'000, 10'050};
  std::vector<CandleFeed> feeds(3);
  feeds[0].row_prices = rows;
  feeds[2].row_prices = rows;  // feed 1 never had rows
  CandleChartInput in = ready(bars);
  in.feeds = feeds;
  PanelScene scene;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  ASSERT_TRUE(st.layout);
  const CandleLayout& l = *st.layout;
  const FeedBlock& first = l.feeds[2];
  const FeedBlock& second = l.feeds[0];
  const FeedBlock& missing = l.feeds[1];
  ASSERT_TRUE(first.present && second.present);
  EXPECT_FALSE(missing.present);
  EXPECT_EQ(missing.width, 0);
  ASSERT_GT(first.width, 0);
  const float gap = std::round(6 * l.scale);
  EXPECT_FLOAT_EQ(first.x, l.pane_x + l.pane_w + gap);
  EXPECT_FLOAT_EQ(second.x, first.x + first.width + gap);
  EXPECT_FLOAT_EQ(second.width, first.width);
  // The main pane leaves room for the two blocks that have rows, and no more.
  EXPECT_FLOAT_EQ(l.pane_w, l.axis_x - 2 * (gap + first.width));
  // The Net title of each shown block sits over its own Net column.
  EXPECT_EQ(text_of(scene, first.t_titles), "Net");
  EXPECT_FLOAT_EQ(scene.texts[first.t_titles].pos[0], first.x + first.net_w / 2);
  EXPECT_FLOAT_EQ(scene.texts[second.t_titles].pos[0], second.x + second.net_w / 2);
}

// A book placed before the columns stands next to the candles with the feed columns
// after it; placed left of the scale it stands after the feed columns. Either way the
// price axis and the room left for the candles are the same.
TEST(CandleChart, ABookBeforeTheColumnsStandsBetweenTheCandlesAndTheFeedBlocks) {
  const auto bars = walk(60);
  const int64_t rows[] = {9'950, 10'000, 10'050};
  std::vector<CandleFeed> feeds(2);
  feeds[0].row_prices = rows;
  feeds[1].row_prices = rows;
  CandleChartInput in = ready(bars);
  in.feeds = feeds;
  struct Case {
    uint8_t placement;
    bool book_first;
  };
  float axis = -1, pane = -1;
  for (const Case c : {Case{1, false}, Case{2, true}}) {
    CandleChartState st = state(1200, 520);
    st.feed_columns = 0x3F;
    st.orderbook.width = 180;
    st.orderbook.kinds = {core::kDomBidSize, core::kDomPrice, core::kDomAskSize};
    st.orderbook.count = 3;
    st.orderbook.placement = c.placement;
    st.orderbook.shown = 1;
    st.book.enabled = 1;
    PanelScene scene;
    candle_chart_scene(st, in, instrument(), style(), 0, scene);
    ASSERT_TRUE(st.layout);
    const CandleLayout& l = *st.layout;
    const float gap = std::round(6 * l.scale);
    const FeedBlock& a = l.feeds[0];
    const FeedBlock& b = l.feeds[1];
    ASSERT_TRUE(a.present && b.present);
    ASSERT_GT(a.width, 0);
    ASSERT_EQ(l.book.shown, 1);
    const float book_end = l.book.book_x + l.book.book_w;
    if (c.book_first) {
      EXPECT_FLOAT_EQ(l.book.book_x, l.pane_x + l.pane_w) << "placement " << int(c.placement);
      EXPECT_FLOAT_EQ(a.x, book_end + gap);
      EXPECT_FLOAT_EQ(b.x + b.width + gap, l.axis_x);
    } else {
      EXPECT_FLOAT_EQ(a.x, l.pane_x + l.pane_w + gap);
      EXPECT_FLOAT_EQ(b.x + b.width, l.book.book_x);
      EXPECT_FLOAT_EQ(book_end + gap, l.axis_x);
    }
    EXPECT_FLOAT_EQ(b.x, a.x + a.width + gap);
    // The book's columns, drawn and hit, follow the block.
    EXPECT_FLOAT_EQ(l.book.col_x[0], l.book.book_x);
    EXPECT_EQ(chart_book_column_at(l.book, l.book.book_x + 1).kind, core::kDomBidSize);
    EXPECT_FLOAT_EQ(scene.quads[l.book_slots.background].rect[0], l.book.book_x);
    if (axis < 0) {
      axis = l.axis_x;
      pane = l.pane_w;
    } else {
      EXPECT_FLOAT_EQ(l.axis_x, axis);
      EXPECT_FLOAT_EQ(l.pane_w, pane);
    }
  }
}

TEST(CandleChartGolden, SeriesFeedsAndBadge) {
  const auto bars = walk(120);
  CandleChartState st = state(900, 520);
  st.feed_columns = 0x3F;
  st.bar_progress = {42, 100, 0};
  st.active_pane = 100;
  IndicatorSeries avg;
  IndicatorSeries hist;
  hist.kind = 1;
  hist.pane = 100;
  IndicatorSeries dots;
  dots.kind = 2;
  dots.pane = 101;
  for (size_t i = 0; i < bars.size(); ++i) {
    const int64_t b = static_cast<int64_t>(bars[i].index);
    avg.points.push_back({b, static_cast<double>(bars[i].open + bars[i].close) / 2});
    hist.points.push_back({b, static_cast<double>(bars[i].close - bars[i].open)});
    dots.points.push_back({b, std::sin(static_cast<double>(i) / 7)});
  }
  st.series = {avg, hist, dots};
  const std::vector<PaneTitle> titles = {{100, "Change"}, {101, "Wave"}};
  candle_set_pane_titles(st, titles);
  const int64_t rows[] = {9'950, 10'000, 10'050};
  std::vector<CandleFeed> feeds(2);
  feeds[0].row_prices = rows;
  feeds[0].state = 4;
  feeds[1].row_prices = rows;
  CandleChartInput in = ready(bars);
  in.feeds = feeds;
  in.status_flags = kStatusLoading;
  PanelScene scene;
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  const std::string diff = golden_compare("candle_series_feeds", scene_dump(scene));
  EXPECT_TRUE(diff.empty()) << diff;
}

std::shared_ptr<JournalSnapshot> many_marks(size_t n, int64_t t0, int64_t step, uint64_t seed) {
  auto j = std::make_shared<JournalSnapshot>();
  const uint32_t text = j->add_text("sig");
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < n; ++i) {
    JournalRecord r;
    r.time = t0 + static_cast<int64_t>(i) * step;
    r.kind = journal_kind::kMark;
    r.side = static_cast<uint8_t>(1 + rng() % 2);
    r.price = 9'900 + static_cast<int64_t>(rng() % 200);
    r.text_id = (i % 5 == 0) ? text : 0;
    r.instrument = 7;
    j->records.push_back(r);
  }
  return j;
}

void golden_tester(const char* name, std::shared_ptr<const TesterJournal> journal, const std::vector<CandleBar>& bars) {
  CandleChartState st = state(800, 480);
  st.overlay = std::make_shared<PendingOverlaySlot>();
  pending_overlay_put(*st.overlay, tester_overlay_new());
  tester_overlay_set_source(*st.overlay->held, std::move(journal), instrument());
  PanelScene scene;
  CandleChartInput in = ready(bars);
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  const std::string diff = golden_compare(name, scene_dump(scene));
  EXPECT_TRUE(diff.empty()) << diff;
  // A steady frame copies nothing again.
  clear_dirty(scene);
  candle_chart_scene(st, in, instrument(), style(), 0, scene);
  EXPECT_TRUE(nothing_dirty(scene));
}

TEST(CandleChartGolden, TesterSampleJournal) {
  const auto bars = walk(90);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const CandleBar& b : bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
  golden_tester("tester_sample", overlay_sample_journal(instrument(), bars.front().open_ns, bars.back().end_ns, lo, hi),
                bars);
}

TEST(CandleChartGolden, TesterTenThousandMarks) {
  const auto bars = walk(90);
  golden_tester("tester_10000", many_marks(10'000, bars.front().open_ns, 90 * kMin / 10'000, 3), bars);
}

// One fill arriving while the view stands still: only what it touches is drawn again,
// and the outcome equals a chart built from scratch over the longer journal.
TEST(CandleChartTester, IncrementalBuildAfterOneFillEqualsAFullBuild) {
  const auto bars = walk(90);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const CandleBar& b : bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
  const auto sample = overlay_sample_journal(instrument(), bars.front().open_ns, bars.back().end_ns, lo, hi);
  // After the sample's open long, a second buy order is placed and then filled: the
  // position grows, that order's line ends and a fill mark appears.
  size_t entry = 0;
  for (size_t i = 0; i < sample->records.size(); ++i)
    if (sample->records[i].kind == journal_kind::kFill && sample->records[i].role == 1) entry = i;
  JournalRecord placed = sample->records[entry];
  placed.time = sample->records.back().time;
  placed.kind = journal_kind::kPlaced;
  placed.id = 9;
  JournalRecord filled = placed;
  filled.kind = journal_kind::kFill;
  const auto growing = std::make_shared<JournalSnapshot>(*sample);
  growing->records.push_back(placed);
  const auto longer = std::make_shared<JournalSnapshot>(*growing);
  longer->records.push_back(filled);

  const auto chart = [&](std::shared_ptr<JournalSnapshot> j, CandleChartState& st) {
    st = state(800, 480);
    st.overlay = std::make_shared<PendingOverlaySlot>();
    pending_overlay_put(*st.overlay, tester_overlay_new());
    tester_overlay_set_source(*st.overlay->held, std::move(j), instrument());
  };
  CandleChartState a, b;
  chart(growing, a);
  chart(longer, b);
  PanelScene sa, sb;
  const CandleChartInput in = ready(bars);
  candle_chart_scene(a, in, instrument(), style(), 0, sa);
  TesterOverlay& oa = *a.overlay->held;
  const std::vector<GroupSpan> before = oa.layer_groups;
  const size_t marks_before = oa.mark_hits.size();
  const uint64_t full_before = oa.full_builds;
  clear_dirty(sa);

  growing->records.push_back(filled);
  candle_chart_scene(a, in, instrument(), style(), 0, sa);
  candle_chart_scene(b, in, instrument(), style(), 0, sb);
  const TesterOverlay& ob = *b.overlay->held;
  EXPECT_EQ(oa.full_builds, full_before);
  EXPECT_EQ(oa.incremental_builds, 1u);
  EXPECT_GT(oa.groups_reused, 0u);

  const auto same_bytes = [](const auto& x, const auto& y) {
    using T = typename std::decay_t<decltype(x)>::value_type;
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
  };
  EXPECT_TRUE(same_bytes(oa.mark_lines, ob.mark_lines));
  EXPECT_TRUE(same_bytes(oa.layer_lines, ob.layer_lines));
  const auto same_hits = [](const std::vector<HitPoint>& x, const std::vector<HitPoint>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i].time != y[i].time || x[i].price != y[i].price || x[i].x != y[i].x || x[i].y != y[i].y ||
          x[i].kind != y[i].kind)
        return false;
    return true;
  };
  EXPECT_TRUE(same_hits(oa.mark_hits, ob.mark_hits));
  EXPECT_TRUE(same_hits(oa.layer_hits, ob.layer_hits));
  ASSERT_EQ(oa.layer_labels.size(), ob.layer_labels.size());
  for (size_t i = 0; i < oa.layer_labels.size(); ++i) {
    EXPECT_EQ(oa.layer_labels[i].view(), ob.layer_labels[i].view());
    EXPECT_EQ(oa.layer_labels[i].shown, ob.layer_labels[i].shown);
  }
  ASSERT_EQ(oa.mark_labels.size(), ob.mark_labels.size());
  for (size_t i = 0; i < oa.mark_labels.size(); ++i) EXPECT_EQ(oa.mark_labels[i].shown, ob.mark_labels[i].shown);
  EXPECT_EQ(scene_dump(sa), scene_dump(sb));

  // Groups that kept their item and their place wrote nothing into the scene.
  const CandleLayout& l = *a.layout;
  const auto dirty = [&](uint32_t from, uint32_t to) {
    for (const DirtyRange& r : sa.line_dirty.ranges)
      if (r.lo < to && from < r.hi) return true;
    return false;
  };
  size_t kept = 0;
  for (const GroupSpan& g : oa.layer_groups)
    for (const GroupSpan& o : before)
      if (o.key == g.key && o.version == g.version && o.lines_from == g.lines_from && o.lines_to == g.lines_to) {
        ++kept;
        EXPECT_FALSE(dirty(l.l_tester_layer + g.lines_from, l.l_tester_layer + g.lines_to)) << "group " << g.key;
      }
  EXPECT_GT(kept, 0u);
  // The old marks stay clean; only the new fill's slot was written.
  EXPECT_EQ(oa.mark_hits.size(), marks_before + 1);
  EXPECT_FALSE(dirty(l.l_tester_marks, l.l_tester_marks + 4 * static_cast<uint32_t>(marks_before)));
  EXPECT_TRUE(dirty(l.l_tester_marks + 4 * static_cast<uint32_t>(marks_before),
                    l.l_tester_marks + 4 * static_cast<uint32_t>(marks_before + 1)));
}

// Marks and fills arriving one after another while the view stands still: each incremental
// build places again only the labels that changed, and what shows equals a build from scratch.
TEST(CandleChartTester, IncrementalLabelPlacementEqualsAFullPlacement) {
  const auto bars = walk(90);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const CandleBar& b : bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
  const auto sample = overlay_sample_journal(instrument(), bars.front().open_ns, bars.back().end_ns, lo, hi);
  const auto growing = std::make_shared<JournalSnapshot>(*sample);
  const auto chart = [&](std::shared_ptr<JournalSnapshot> j, CandleChartState& st) {
    st = state(800, 480);
    st.overlay = std::make_shared<PendingOverlaySlot>();
    pending_overlay_put(*st.overlay, tester_overlay_new());
    tester_overlay_set_source(*st.overlay->held, std::move(j), instrument());
  };
  CandleChartState a;
  chart(growing, a);
  PanelScene sa;
  CandleChartInput in = ready(bars);
  in.clock_data_ns = bars.back().end_ns + 60 * kMin;  // the new records are not ahead of the data
  candle_chart_scene(a, in, instrument(), style(), 0, sa);
  TesterOverlay& oa = *a.overlay->held;
  std::mt19937_64 rng(11);
  int64_t t = 0;  // records earlier than the latest read are skipped: start after it
  for (const JournalRecord& r : sample->records) t = std::max(t, r.time);
  int64_t id = 100;
  uint64_t incremental = 0;
  for (int step = 0; step < 30; ++step) {
    t += 1'000'000;  // labels crowd one place, so each change moves others
    const int64_t price = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
    const uint8_t side = static_cast<uint8_t>(1 + rng() % 2);
    const auto add = [&](JournalRecord r) {
      r.instrument = instrument().id;
      growing->records.push_back(r);
    };
    if (rng() % 2) {
      const uint32_t text = growing->add_text(step % 3 ? "scale in" : "x");
      add(journal_record_make(t, journal_kind::kMark, ++id, price, 0, side, 0, text));
    } else {
      add(journal_record_make(t, journal_kind::kPlaced, ++id, price, 1, side));
      add(journal_record_make(t, journal_kind::kFill, id, price, 1, side));
    }
    const uint64_t placed_before = oa.label_placements, inc_before = oa.incremental_builds;
    candle_chart_scene(a, in, instrument(), style(), 0, sa);
    CandleChartState b;
    chart(std::make_shared<JournalSnapshot>(*growing), b);
    PanelScene sb;
    candle_chart_scene(b, in, instrument(), style(), 0, sb);
    const TesterOverlay& ob = *b.overlay->held;
    ASSERT_EQ(oa.layer_labels.size(), ob.layer_labels.size()) << step;
    for (size_t i = 0; i < oa.layer_labels.size(); ++i)
      EXPECT_EQ(oa.layer_labels[i].shown, ob.layer_labels[i].shown) << step << " layer " << i;
    ASSERT_EQ(oa.mark_labels.size(), ob.mark_labels.size()) << step;
    for (size_t i = 0; i < oa.mark_labels.size(); ++i)
      EXPECT_EQ(oa.mark_labels[i].shown, ob.mark_labels[i].shown) << step << " mark " << i;
    if (oa.incremental_builds > inc_before) {
      ++incremental;
      EXPECT_LT(oa.label_placements - placed_before, ob.label_placements) << step;
    }
  }
  EXPECT_GT(incremental, 10u);
}

}  // namespace
}  // namespace qx::scene
