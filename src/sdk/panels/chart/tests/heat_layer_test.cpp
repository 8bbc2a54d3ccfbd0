// The heat layer's inputs: level choice, maps, texel columns against a naive
// merge of the written grids, colour helpers and a steady second frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "sdk/panels/chart/heat_layer.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"

namespace qx::sdk {
namespace {

using test::HeatWriter;

TEST(HeatLayer, LevelAndMergeShift) {
  struct Case {
    int64_t column_ns, ticks;
    double ns_per_px, px_per_tick, width;
    int level, shift;
  } cases[] = {
      {100'000'000, 1, 3.6e12 / 1000, 1, 1000, 0, 5},  // an hour over 1000 px: 3.2 s texel columns
      {100'000'000, 1, 1e6, 0.3, 1000, 1, 0},          // 0.3 px rows: level 1 gives 1.2 px
      {100'000'000, 1, 1e6, 0.07, 1000, 2, 0},        {100'000'000, 1, 1e6, 0.001, 1000, 3, 0},
      {100'000'000, 4, 4e8, 0.25, 100, 0, 1},         {1, 1, 1e15, 1, 4096, 0, 12},  // nothing fits: the widest
  };
  for (const auto& c : cases) {
    const auto [l, s] = heat_pick_level(c.column_ns, c.ticks, c.ns_per_px, c.px_per_tick, c.width);
    EXPECT_EQ(l, c.level) << c.px_per_tick;
    EXPECT_EQ(s, c.shift) << c.ns_per_px;
  }
}

TEST(HeatLayer, PercentilesAndSmoothing) {
  std::array<uint64_t, kHeatBins> h{};
  EXPECT_FALSE(heat_hist_percentiles(h, 25, 99));
  h[10] = 2;
  auto p = heat_hist_percentiles(h, 50, 50);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->first, std::pow(2.0, 5.25) - 1);
  EXPECT_DOUBLE_EQ(p->second, p->first + 0.001);  // high raised above low

  HeatColourState::Smoothed s;
  heat_smooth(s, 2, true);
  EXPECT_EQ(s.v, 2);
  heat_smooth(s, 20, true);  // ln(21 / 3) < ln 8: the geometric mean
  EXPECT_NEAR(s.v, std::exp((std::log(21.0) + std::log(3.0)) / 2) - 1, 1e-12);
  s = {10, true};
  heat_smooth(s, 100, true);  // ln(101 / 11) > ln 8: a jump
  EXPECT_EQ(s.v, 100);
  s = {10, true};
  heat_smooth(s, 12, false);
  EXPECT_EQ(s.v, 12);
}

TEST(HeatLayer, PaletteTables) {
  const uint32_t bid[3] = {0xFF102030, 0xFF405060, 0xFF708090}, ask[3] = {0xFF000080, 0xFF0000C0, 0xFF0000FF};
  const uint32_t bg = 0xFFF0F0F0;
  auto [g, none] = heat_palette_tables(HeatPalette::Grayscale, true, bg, bid, ask);
  ASSERT_EQ(g.size(), 256u);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(g[0], bg);
  EXPECT_EQ(g[255], 0xFF1C1818u);  // #18181c, red lowest
  for (size_t i = 1; i < 256; ++i) EXPECT_LE(g[i] & 0xFF, g[i - 1] & 0xFF);
  auto [sb, sa] = heat_palette_tables(HeatPalette::Split, false, bg, bid, ask);
  ASSERT_EQ(sa.size(), 256u);
  EXPECT_EQ(sb[0] >> 24, 0u);  // transparent at the bottom
  EXPECT_EQ(sb[255], bid[2]);
  EXPECT_EQ(sa[255], ask[2]);
  const uint32_t at_055 = sb[size_t(std::lround(0.55 * 255))];
  EXPECT_NEAR(double(at_055 >> 24), 0.64 * 255, 3);
  auto [t, t2] = heat_palette_tables(HeatPalette::Thermal, false, bg, bid, ask);
  EXPECT_EQ(t[0], 0xFF160A08u);
  EXPECT_EQ(t[255], 0xFF141EE6u);
}

// The bid/ask palette's dark table starts at the middle colour scaled to 15 % and
// rounded per channel, then ramps linearly to it; the light one runs background, the
// three colours at 0.5, 0.8 and 1. Every entry is checked against a ramp written here.
TEST(HeatLayer, BidAskPaletteEntries) {
  const uint32_t bid[3] = {0xFF2040E0, 0xFF9AA626, 0xFF10F0A0}, ask[3] = {0xFF3050C0, 0xFF2050EF, 0xFF0000FF};
  const uint32_t bg = 0xFFF0E8E0;
  auto ch = [](uint32_t c, int k) { return double((c >> (8 * k)) & 0xFF); };
  auto ramp = [&](const std::vector<std::pair<double, std::array<double, 3>>>& stops, int i) {
    const double x = i / 255.0;
    size_t k = 0;
    while (k + 2 < stops.size() && x > stops[k + 1].first) ++k;
    const auto& [p0, a] = stops[k];
    const auto& [p1, b] = stops[k + 1];
    const double f = std::clamp((x - p0) / (p1 - p0), 0.0, 1.0);
    uint32_t out = 0xFF000000u;
    for (int j = 0; j < 3; ++j) out |= uint32_t(std::lround(a[j] + (b[j] - a[j]) * f)) << (8 * j);
    return out;
  };
  auto rgb = [&](uint32_t c) { return std::array<double, 3>{ch(c, 0), ch(c, 1), ch(c, 2)}; };
  for (const bool light : {false, true}) {
    const auto [tb, ta] = heat_palette_tables(HeatPalette::BidAsk, light, bg, bid, ask);
    ASSERT_EQ(tb.size(), 256u);
    ASSERT_EQ(ta.size(), 256u);
    for (int side = 0; side < 2; ++side) {
      const uint32_t(&c)[3] = side == 0 ? bid : ask;
      const std::vector<uint32_t>& got = side == 0 ? tb : ta;
      std::vector<std::pair<double, std::array<double, 3>>> stops;
      if (light) {
        stops = {{0, rgb(bg)}, {0.5, rgb(c[0])}, {0.8, rgb(c[1])}, {1, rgb(c[2])}};
      } else {
        std::array<double, 3> dim{};
        for (int j = 0; j < 3; ++j) dim[j] = std::round(ch(c[1], j) * 0.15);
        stops = {{0, dim}, {1, rgb(c[1])}};
      }
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(got[size_t(i)], ramp(stops, i)) << "light " << light << " side " << side << " entry " << i;
    }
  }
}

struct Axis {
  int64_t ns_per_px;
  double top;
};
std::pair<int64_t, int64_t> col_time(const void* c, int32_t i) {
  const auto& a = *static_cast<const Axis*>(c);
  return {int64_t(i) * a.ns_per_px, int64_t(i + 1) * a.ns_per_px};
}
std::pair<double, double> row_price(const void* c, int32_t i) {
  const auto& a = *static_cast<const Axis*>(c);
  return {a.top - i, a.top - i - 1};
}

// A 120 x 64 plot over the axis: 400 ms and one tick a pixel.
HeatLayerParams axis_params(const Axis& ax, const HeatSettings& st) {
  HeatLayerParams p;
  p.plot = {0, 0, 120, 64};
  p.col_time = col_time;
  p.col_ctx = &ax;
  p.row_price = row_price;
  p.row_ctx = &ax;
  p.ns_per_px = 4e8;
  p.px_per_tick = 1;
  p.settings = &st;
  return p;
}

TEST(HeatLayer, TexelColumnsEqualANaiveMergeAndASteadyFrameChangesNothing) {
  HeatWriter w(64, 1 << 16);
  std::mt19937_64 rng(4);
  for (int64_t c = 0; c < 200; ++c) w.column(c, c % 20 == 0, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 64, w.column_ns};
  for (int f = 0; f < 2; ++f) heat_history_ingest(h, ring, {1, 0, &g, 50});
  ASSERT_EQ(h->levels[0].columns.size(), 200u);

  HeatSettings st;
  Axis ax{400'000'000, 32};
  HeatLayerParams p = axis_params(ax, st);
  p.data_now = 200 * w.column_ns;
  p.unbounded = true;
  scene::HeatLayer layer;
  HeatLayerResult r;
  heat_build_layer(r, *h, layer, p);
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(r.shift, 1);
  EXPECT_TRUE(r.has_columns);
  EXPECT_FALSE(r.missing);
  EXPECT_EQ(r.oldest_start, 0);
  EXPECT_EQ(r.newest_end, 200 * w.column_ns);
  ASSERT_EQ(layer.xmap.size(), 120u);
  EXPECT_EQ(layer.xmap[3].first + layer.col_base, 6);
  EXPECT_EQ(layer.xmap[3].last + layer.col_base, 7);
  EXPECT_EQ(layer.xmap[119].first + layer.col_base, 99);  // right of the newest repeats the newest
  ASSERT_EQ(layer.ymap.size(), 64u);
  EXPECT_EQ(layer.ymap[0].first, 31);
  EXPECT_EQ(layer.ymap[0].last, 31);
  ASSERT_EQ(layer.pending.size(), 100u);
  for (const auto& col : layer.pending) {
    // The naive merge: the two history columns of this texel column.
    const auto& g0 = w.grids.at(col.col * 2);
    const auto& g1 = w.grids.at(col.col * 2 + 1);
    for (uint32_t x = 0; x < 64; ++x) {
      const uint32_t r = (x + 32) & 63;
      const uint16_t* t = layer.cells.data() + col.cell_off + x * 4;
      ASSERT_EQ(t[0], std::max(g0.max[0][r], g1.max[0][r])) << col.col << " " << x;
      ASSERT_EQ(t[1], std::max(g0.max[1][r], g1.max[1][r]));
      ASSERT_EQ(t[2], g1.last[0][r]);
      ASSERT_EQ(t[3], g1.last[1][r]);
    }
  }
  EXPECT_GT(layer.hi, layer.lo);
  ASSERT_TRUE(layer.deep);  // the default mode is deep
  // The renderer takes the uploads; an identical frame then builds nothing and changes nothing.
  layer.pending.clear();
  layer.cells.clear();
  const uint64_t v = layer.version;
  heat_build_layer(r, *h, layer, p);
  EXPECT_TRUE(layer.pending.empty());
  EXPECT_EQ(layer.version, v);
  // A new newest column rebuilds only the newest texel column.
  w.column(200, false, rng);
  heat_history_ingest(h, ring, {1, 0, &g, 50});
  heat_build_layer(r, *h, layer, p);
  ASSERT_EQ(layer.pending.size(), 1u);
  EXPECT_EQ(layer.pending[0].col, 100);
  EXPECT_GT(layer.version, v);
}

// A busy machine: the history receives several columns between two frames, so a frame
// often builds the newest texel column from the first of its two history columns, and
// every frame builds a single chunk. What the frames hand to the GPU, applied in order
// as the renderer writes its ring, ends with every texel column equal to the merge of
// all its history columns, for one to five history columns a frame.
TEST(HeatLayer, BusyFramesEndWithEveryTexelColumnComplete) {
  for (int per_frame = 1; per_frame <= 5; ++per_frame) {
    HeatWriter w(64, 1 << 16);
    std::mt19937_64 rng(11);
    auto ring = w.shared();
    std::unique_ptr<HeatHistory> h;
    HeatViewGeometry g{1, 64, w.column_ns};
    HeatSettings st;
    Axis ax{400'000'000, 32};
    HeatLayerParams p = axis_params(ax, st);
    p.budget_ns = 0;
    scene::HeatLayer layer;
    HeatLayerResult r;
    std::map<int64_t, std::vector<uint16_t>> texture;  // texel column id -> its cells, as last written
    const auto frame = [&] {
      heat_history_ingest(h, ring, {1, 0, &g, 50});
      heat_build_layer(r, *h, layer, p);
      for (const scene::HeatColumn& c : layer.pending)
        texture[c.col] =
            std::vector<uint16_t>(layer.cells.begin() + c.cell_off, layer.cells.begin() + c.cell_off + 256);
      layer.pending.clear();
      layer.cells.clear();
    };
    int64_t written = 0;
    while (written < 200) {
      for (int k = 0; k < per_frame && written < 200; ++k, ++written) w.column(written, written % 20 == 0, rng);
      frame();
    }
    for (int quiet = 0; quiet < 400 && r.missing; ++quiet) frame();
    ASSERT_FALSE(r.missing) << per_frame;
    ASSERT_EQ(r.shift, 1);
    for (int64_t id = 0; id < 100; ++id) {
      ASSERT_TRUE(texture.count(id)) << per_frame << " history columns a frame: texel column " << id << " never sent";
      const std::vector<uint16_t>& t = texture[id];
      const auto& g0 = w.grids.at(id * 2);
      const auto& g1 = w.grids.at(id * 2 + 1);
      for (uint32_t x = 0; x < 64; ++x) {
        const uint32_t row = (x + 32) & 63;
        ASSERT_EQ(t[x * 4 + 0], std::max(g0.max[0][row], g1.max[0][row]))
            << per_frame << " history columns a frame: texel column " << id << ", texel " << x;
        ASSERT_EQ(t[x * 4 + 1], std::max(g0.max[1][row], g1.max[1][row])) << per_frame << " " << id << " " << x;
        ASSERT_EQ(t[x * 4 + 2], g1.last[0][row]) << per_frame << " " << id << " " << x;
        ASSERT_EQ(t[x * 4 + 3], g1.last[1][row]) << per_frame << " " << id << " " << x;
      }
    }
  }
}

// A heat map held to the frames (a run on a held test clock) on the busiest machine, whose
// frame clock stands still: each build makes every stale texel column, and its colour pass
// runs at each frame the run counts and at no other, so what is drawn follows the counted
// frames and not the machine's pace nor the frames drawn while a script waits. Let go, the
// frame clock and the budget rule again.
TEST(HeatLayer, AHeatMapHeldToTheFramesBuildsWholeAndPassesEachFrame) {
  for (const bool held : {true, false}) {
    HeatWriter w(64, 1 << 16);
    std::mt19937_64 rng(5);
    for (int64_t c = 0; c < 200; ++c) w.column(c, c % 20 == 0, rng);
    auto ring = w.shared();
    std::unique_ptr<HeatHistory> h;
    HeatViewGeometry g{1, 64, w.column_ns};
    for (int f = 0; f < 2; ++f) heat_history_ingest(h, ring, {1, 0, &g, 50});
    ASSERT_TRUE(h);
    HeatSettings st;
    Axis ax{400'000'000, 32};
    HeatLayerParams p = axis_params(ax, st);
    p.data_now = 200 * w.column_ns;
    p.budget_ns = 0;
    p.now_ns = 5'000'000'000;
    scene::HeatLayer layer;
    HeatLayerResult r;
    heat_hold_to_frames(held ? 1'000'000'000 : 0);
    heat_held_frame(0);
    heat_build_layer(r, *h, layer, p);
    const size_t first_frame = layer.pending.size();
    std::vector<int64_t> passes{h->layer->colour.last_pass_ns};
    for (uint64_t f = 1; f < 4; ++f) {
      heat_held_frame(f);
      heat_build_layer(r, *h, layer, p);
      passes.push_back(h->layer->colour.last_pass_ns);
    }
    if (held) {
      EXPECT_EQ(first_frame, 100u) << "a held build makes every stale column";
      EXPECT_EQ(passes, (std::vector<int64_t>{1'000'000'000, 2'000'000'000, 3'000'000'000, 4'000'000'000}));
      // Frames drawn while the script waits are not counted: their builds run no pass, so
      // the colours do not hang on how many of them a wait drew.
      for (int f = 0; f < 5; ++f) heat_build_layer(r, *h, layer, p);
      EXPECT_EQ(h->layer->colour.last_pass_ns, 4'000'000'000);
      heat_held_frame(4);
      heat_build_layer(r, *h, layer, p);
      EXPECT_EQ(h->layer->colour.last_pass_ns, 5'000'000'000) << "the next counted frame passes again";
    } else {
      EXPECT_LT(first_frame, 100u) << "one chunk a frame on the busiest machine";
      EXPECT_EQ(passes, std::vector<int64_t>(4, p.now_ns)) << "no pass while the frame clock stands still";
    }
  }
  heat_held_frame(0);
}

TEST(HeatLayer, HoverCellReadsOneReplayedCell) {
  HeatWriter w(64, 1 << 12);
  std::mt19937_64 rng(8);
  for (int64_t c = 0; c < 30; ++c) w.column(c, c % 10 == 0, rng);
  auto ring = w.shared();
  std::unique_ptr<HeatHistory> h;
  HeatViewGeometry g{1, 64, w.column_ns};
  heat_history_ingest(h, ring, {1, 0, &g, 50});
  for (int64_t row = -32; row < 32; row += 7) {
    HeatHoverCell cell{17, row, 1, {}};
    heat_replay(h->levels[0], h->arrays, 17, 17, &cell, heat_hover_cell);
    ASSERT_TRUE(cell.sizes);
    const auto& gr = w.grids.at(17);
    const size_t r = size_t(row + 32);
    EXPECT_DOUBLE_EQ((*cell.sizes)[0], heat_size_decode(gr.max[0][r], 1));
    EXPECT_DOUBLE_EQ((*cell.sizes)[3], heat_size_decode(gr.last[1][r], 1));
  }
  HeatHoverCell outside{17, 500, 1, {}};
  heat_replay(h->levels[0], h->arrays, 17, 17, &outside, heat_hover_cell);
  EXPECT_FALSE(outside.sizes);
}

}  // namespace
}  // namespace qx::sdk
