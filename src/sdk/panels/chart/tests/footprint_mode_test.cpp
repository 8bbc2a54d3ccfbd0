// The footprint mode's window, missing-bars request, book window and part choice.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "sdk/panels/chart/footprint_mode.hpp"

namespace qx::sdk {
namespace {

TEST(FootprintMode, WindowBounds) {
  struct Case {
    int64_t f, l;
    bool visible;
    int64_t first, end, start, stop;
  } cases[] = {
      {100, 109, true, 0, 1000, 64, 144},       // ten visible bars: a margin of 24 (76 down to 64)
      {100, 199, true, 0, 1000, 0, 304},        // a hundred: a margin of 100
      {2100, 2700, true, 0, 4000, 2496, 3312},  // more than 800 bars: the newest 800, in steps of 16
      {3000, 3500, true, 0, 4001, 3200, 4001},  // stop 4001 rounds up to 4016 but the snapshot ends first
      {0, 0, false, 50, 60, 50, 60},           {5, 9, true, 7, 3, 7, 7},  // an end before the first: empty at the first
  };
  for (const auto& c : cases) {
    const auto [a, b] = footprint_window_bounds(c.f, c.l, c.visible, c.first, c.end);
    EXPECT_EQ(a, c.start) << c.f << ".." << c.l;
    EXPECT_EQ(b, c.stop) << c.f << ".." << c.l;
    EXPECT_LE(b - a, kFootprintWindowMax + 16);
    EXPECT_EQ(a % 16 == 0 || a == c.first, true);
  }
  // A window that would span 2000..4000 keeps the 800 bars from 3200; with stop 4001 it starts at
  // floor(3201 / 16) * 16 = 3200 and its stop would round up to 4016 but the snapshot ends first.
  EXPECT_EQ(footprint_window_bounds(3000, 3999, true, 0, 4000), std::make_pair(int64_t(3200), int64_t(4000)));
  EXPECT_EQ(footprint_window_bounds(3000, 3999, true, 0, 4001), std::make_pair(int64_t(3200), int64_t(4001)));
}

TEST(FootprintMode, BookWindow) {
  BookWindowRequest r;
  book_window_request(r, 700, 100, 1000, 1100, false);
  EXPECT_EQ(r.ticks_per_row, 2);
  EXPECT_EQ(r.rows, 71);
  EXPECT_EQ(r.marker, 2);
  const int64_t g = 2 * (71 / 8);
  EXPECT_EQ(r.centre, g * (1050 / g) + g / 2);
  r.marker = 0;
  book_window_request(r, 700, 100, 1000, 1100, false);
  EXPECT_EQ(r.marker, 0) << "the same request is not sent again";
  BookWindowRequest z;
  book_window_request(z, std::nan(""), 100, 0, 0, false);
  EXPECT_EQ(z.ticks_per_row, 1);
  EXPECT_EQ(z.rows, 40 + 10 + 4);
  BookWindowRequest tiny;
  book_window_request(tiny, 10, 1e9, 0, 1e9, false);  // 1e-8 px per tick
  EXPECT_EQ(tiny.ticks_per_row, 20000);
  EXPECT_EQ(tiny.rows, 1);
}

TEST(FootprintMode, PartsRowsAndFollow) {
  const uint8_t kinds[] = {7, 11, 10, 1};
  auto p = footprint_extra_parts(true, true, true, kinds);
  EXPECT_EQ(p.heat, 1);
  EXPECT_EQ(p.trades, 2);
  EXPECT_EQ(p.book, 3);
  p = footprint_extra_parts(false, true, true, kinds);
  EXPECT_EQ(p.trades, -1) << "part 1 is a heat view, not trades";
  EXPECT_EQ(p.book, -1) << "part 2 is trades, not a book";
  const uint8_t short_list[] = {7};
  p = footprint_extra_parts(true, true, true, short_list);
  EXPECT_EQ(p.heat, -1);
  EXPECT_EQ(p.book, -1);

  EXPECT_EQ(footprint_acceptance_rows(0, 4, 1), 4u);
  EXPECT_EQ(footprint_acceptance_rows(3, 4, 1), 3u);
  EXPECT_EQ(footprint_acceptance_rows(3, 4, 5), 5u);
  EXPECT_EQ(footprint_acceptance_rows(0, 0, 0), 1u);

  scene::FootprintSettings fs;
  uint32_t chart = 1, fixed = 1;
  EXPECT_EQ(footprint_row_follow(fs, 5, true, chart, fixed), 5u);
  EXPECT_EQ(chart, 5u);
  EXPECT_EQ(fixed, 5u);
  fs.row_size = 3;
  EXPECT_EQ(footprint_row_follow(fs, 5, false, chart, fixed), 3u);
  EXPECT_EQ(chart, 5u);
}

// A plain cache: a map of bars by index.
class MapCache : public FootprintBarCache {
 public:
  std::map<int64_t, scene::FootprintColumn> bars;
  int inserts = 0, clears = 0;
  void clear() override {
    bars.clear();
    ++clears;
  }
  void insert(const scene::FootprintView& s) override {
    ++inserts;
    for (const auto& c : s.columns) bars[c.bar_index] = c;
  }
  std::optional<int64_t> first_key(int64_t a, int64_t b) const override {
    auto it = bars.lower_bound(a);
    if (it == bars.end() || it->first >= b) return std::nullopt;
    return it->first;
  }
  bool has(int64_t i) const override { return bars.count(i) != 0; }
  int64_t collect(int64_t from, int64_t end, FootprintWindow& out) const override {
    int64_t i = from;
    for (; i < end && bars.count(i); ++i) {
      auto c = bars.at(i);
      c.first_cell = 0;
      c.cell_count = 0;
      out.columns.push_back(c);
    }
    return i;
  }
  std::optional<int64_t> first_gap(int64_t a, int64_t b) const override {
    for (int64_t i = a; i < b; ++i)
      if (!bars.count(i)) return i;
    return std::nullopt;
  }
  void evict(int64_t) override {}
};

TEST(FootprintMode, HistoryWindowAndMissingBars) {
  MapCache cache;
  FootprintModeState st;
  std::vector<scene::FootprintColumn> cols;
  for (int64_t i = 900; i < 1000; ++i) {
    scene::FootprintColumn c;
    c.bar_index = i;
    cols.push_back(c);
  }
  scene::FootprintView snap;
  snap.range_first = 0;
  snap.range_end = 1000;
  snap.header = 1;
  snap.columns = cols;
  auto v = footprint_history_window(st, cache, snap, 9, 77, 980, 999, true);
  EXPECT_EQ(cache.inserts, 1);
  // Visible 980..999, margin 24: window [944, 1000); the cache holds 900.. so no gap there.
  ASSERT_EQ(v.columns.size(), 56u);
  EXPECT_EQ(v.columns.front().bar_index, 944);
  EXPECT_FALSE(st.missing.valid);
  // Scrolled back: bars before 900 are missing.
  v = footprint_history_window(st, cache, snap, 9, 77, 880, 899, true);
  EXPECT_EQ(cache.inserts, 1) << "the same snapshot is not fed again";
  ASSERT_TRUE(st.missing.valid);
  EXPECT_EQ(st.missing.first, 848);
  EXPECT_EQ(st.missing.end, 928);
  EXPECT_EQ(st.missing.view_id, 77u);
  EXPECT_EQ(v.columns.front().bar_index, 900);
  // The same window again: the cached result.
  const auto* before = v.columns.data();
  v = footprint_history_window(st, cache, snap, 9, 77, 880, 899, true);
  EXPECT_EQ(v.columns.data(), before);
  // Another series empties the cache.
  v = footprint_history_window(st, cache, snap, 10, 77, 980, 999, true);
  EXPECT_EQ(cache.clears, 2);  // the first snapshot started a series too
  EXPECT_EQ(cache.inserts, 2);
}

}  // namespace
}  // namespace qx::sdk

#include "scene/style.hpp"
#include "sdk/panels/chart/heat_feed.hpp"

namespace qx::sdk {
namespace {

// One footprint chart frame by frame: 60 one-minute bars 1000 to 1059 in a 900 x 500 scene,
// the heat behind them switched on.
struct FootprintFrames {
  MapCache cache;
  FootprintModeState st;
  scene::FootprintState fp;
  scene::PanelScene scene;
  core::Instrument inst;
  scene::ChartStyle style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
  std::vector<scene::FootprintColumn> cols;
  std::vector<scene::FootprintViewCell> cells;
  scene::FootprintView snap;
  uint8_t kinds[2] = {7, 11};
  HeatFeed heat;
  HeatFrameInput heat_in;
  FootprintModeInput in;

  FootprintFrames() {
    scene.size[0] = 900;
    scene.size[1] = 500;
    scene.scale = 1;
    inst.id = 4;
    inst.symbol = *core::symbol_from_text("ES");
    for (int64_t i = 0; i < 60; ++i) {
      scene::FootprintColumn c;
      c.bar_index = 1000 + i;
      c.start_ns = i * 60'000'000'000;
      c.end_ns = c.start_ns + 60'000'000'000;
      c.open = c.low = 5000 + i % 7;
      c.close = c.high = c.open + 4;
      c.first_cell = uint32_t(cells.size());
      for (int64_t p = c.low; p <= c.high; ++p) {
        scene::FootprintViewCell cell;
        cell.price = p;
        cell.sold = 3 + p % 4;
        cell.bought = 2 + p % 5;
        cells.push_back(cell);
      }
      c.cell_count = uint32_t(cells.size()) - c.first_cell;
      cols.push_back(c);
    }
    snap.range_first = 900;
    snap.range_end = 1060;
    snap.header = 5;
    snap.columns = cols;
    snap.cells = cells;
    in.main = &snap;
    in.series_key = 1;
    in.part_kinds = kinds;
    in.heat_on = true;
    in.heat = &heat;
    in.heat_in = &heat_in;
  }
  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) footprint_mode_scene(st, fp, cache, in, inst, style, scene);
  }
};

TEST(FootprintMode, AFrameDrawsTheWindowTheHeatAndAsksForTheBook) {
  FootprintFrames t;
  auto& st = t.st;
  auto& fp = t.fp;
  auto& in = t.in;
  uint32_t chart_rows = 1;
  in.view_id = 42;
  in.dom_on = true;
  in.acceptance = true;
  in.chart_rows = &chart_rows;
  t.frames(3);
  EXPECT_FALSE(t.scene.quads.empty());
  EXPECT_TRUE(fp.acceptance_on);
  EXPECT_TRUE(fp.acceptance.message.empty());
  EXPECT_FALSE(st.missing.valid) << "the newest bars are all in the snapshot";
  // Scrolled back to the oldest bars: those before 1000 are asked for.
  fp.nav.enabled = false;
  fp.axis.offset = -55;
  t.frames();
  ASSERT_TRUE(st.missing.valid);
  EXPECT_EQ(st.missing.view_id, 42u);
  EXPECT_LT(st.missing.first, 1000);
  EXPECT_EQ(st.book.marker, 2);
  EXPECT_GE(st.book.ticks_per_row, 1);
  EXPECT_LE(st.book.rows, 400);
  // No heat stream yet: the layer is there but holds no history.
  EXPECT_FALSE(t.heat.history);
  // No snapshot: the acceptance pane waits for the footprint.
  in.main = nullptr;
  t.frames();
  EXPECT_EQ(fp.acceptance.message, scene::kAcceptanceWaitingText);
  // A footprint without a bar yet has no rows either: the pane still waits for it.
  const scene::FootprintView bare;
  in.main = &bare;
  t.frames();
  EXPECT_EQ(fp.acceptance.message, scene::kAcceptanceWaitingText);
}

// The ladder's book window measures the pane's whole price span: with a span S over a
// pane h px tall (h / S px per tick) just short of 7 px per tick, rows of two ticks would be
// under 14 px, so rows take three ticks, and the row count follows from h.
TEST(FootprintMode, TheBookWindowMeasuresTheWholePane) {
  FootprintFrames t;
  uint32_t chart_rows = 1;
  t.in.dom_on = true;
  t.in.chart_rows = &chart_rows;
  t.frames(2);
  ASSERT_TRUE(t.fp.has_layout);
  const double h = t.fp.layout.pane_h;
  ASSERT_GT(h, 100);
  t.fp.auto_fit = false;
  t.fp.price_lo = 5000;
  t.fp.price_hi = 5000 + (2 * h + 0.5) / 14;  // 14 / (h / S) = 2 + 0.5 / h
  t.frames();
  const double p = h / (t.fp.price_hi - t.fp.price_lo);
  ASSERT_GT(14 / p, 2.0);
  EXPECT_EQ(t.st.book.ticks_per_row, 3);
  const int64_t c = static_cast<int64_t>(std::ceil(h / (p * 3))) + 4;
  EXPECT_EQ(t.st.book.rows, std::min<int64_t>(c + c / 4 + 4, 400));
  EXPECT_EQ(t.st.book.marker, 2);
}

// The trade bubbles over the footprint are sized against the largest trade of the list
// and take the chart's bubble size and opacity (kept within their ranges): a trade a
// hundredth of the largest is drawn near the smallest radius, not at the largest.
TEST(FootprintMode, TradeBubblesFollowTheLargestTradeAndTheChartsLook) {
  struct Case {
    float size, opacity;
    float rmax, strength;  // the largest bubble's radius, the newest bubble's strength
  } cases[] = {{1, 0.35f, 13, 0.35f}, {2, 0.8f, 26, 0.8f}, {9, 0.01f, 52, 0.05f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FootprintFrames t;
    uint8_t kinds[2] = {7, 10};
    t.in.part_kinds = kinds;
    t.in.heat_on = false;
    t.in.trades_on = true;
    t.in.bubble_size = c.size;
    t.in.bubble_opacity = c.opacity;
    // Three trades inside bar 1059 at its price, sizes 1, 100 and 25, newest last.
    const int64_t start = 59 * 60'000'000'000;
    const std::vector<scene::FootprintTrade> trades = {
        {start + 10'000'000'000, 5005'000, 1, 1, 0},
        {start + 20'000'000'000, 5005'000, 100, 0, 100},
        {start + 30'000'000'000, 5005'000, 25, 25, 0}};
    t.in.trades = trades;
    t.frames(2);
    EXPECT_EQ(t.fp.largest_bubble, 100);
    ASSERT_EQ(t.fp.bubbles_drawn, 3u);
    const uint32_t q = t.fp.layout.bubble_quads;
    const float rmin = std::max(std::clamp(c.size, 0.5f, 4.0f) * 2.5f, 1.5f);
    const float r[3] = {t.scene.quads[q].rect[2] / 2, t.scene.quads[q + 1].rect[2] / 2,
                        t.scene.quads[q + 2].rect[2] / 2};
    EXPECT_NEAR(r[0], rmin + 0.1f * (c.rmax - rmin), 1e-3);  // sqrt(1 / 100)
    EXPECT_NEAR(r[1], c.rmax, 1e-3);
    EXPECT_NEAR(r[2], rmin + 0.5f * (c.rmax - rmin), 1e-3);  // sqrt(25 / 100)
    const uint32_t alpha = t.scene.quads[q + 2].color >> 24;
    EXPECT_EQ(alpha, std::min<uint32_t>(uint32_t((t.style.body_up >> 24) * c.strength + 0.5f), 255));
  }
}

// The heat behind the footprint lies under every bar of the window but those marked not to
// draw: such a bar is left out and the bars after it are still there.
TEST(FootprintMode, TheHeatLeavesOutTheBarsNotToDraw) {
  struct Case {
    std::vector<int64_t> not_drawn;  // bar indexes with the state byte 2
  };
  const Case cases[] = {{{}}, {{1057}}, {{1056, 1059}}, {{1058, 1057}}, {{1040}}};
  for (const Case& c : cases) {
    FootprintFrames t;
    for (scene::FootprintColumn& col : t.cols)
      col.state = std::count(c.not_drawn.begin(), c.not_drawn.end(), col.bar_index) ? 2 : col.bar_index == 1059 ? 1 : 0;
    t.frames(3);
    const scene::FootprintState& fp = t.fp;
    const FootprintModeState& st = t.st;
    int64_t f = 0, l = -1;
    ASSERT_TRUE(footprint_visible_bars(fp.axis, f, l));
    std::vector<int64_t> want, got;
    for (int64_t b = std::max<int64_t>(f - 2, 1000); b <= std::min<int64_t>(l + 2, 1059); ++b)
      if (!std::count(c.not_drawn.begin(), c.not_drawn.end(), b)) want.push_back(b);
    for (const bars::Bar& b : st.heat_bars) got.push_back(int64_t(b.index));
    EXPECT_EQ(got, want) << c.not_drawn.size() << " bars not to draw";
    EXPECT_GE(want.size(), 3u) << "the marked bars lie in the window";
  }
}

}  // namespace
}  // namespace qx::sdk
